// console-backend/stubs: the command line, the scan command, and the handler
// and syscall look-ups.
#include <algorithm>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_console/backend/backend.h"
#include "tools/vevazizov_console/common.h"

namespace vevazizov::console_stubs {

using console_common::cfmt;
using console_common::dict_of;
using vove::Val;

namespace {

// Non-negative numbers print as plain hex; a negative one prints its signed form and then its low
// 32 bits, so -26 gives "-0x1A (0xFFFFFFE6)". The negation is done on the unsigned value because
// negating INT64_MIN as a signed number would overflow.
std::string number_text(std::int64_t n) {
  if (n >= 0) return cfmt("0x%llX", (long long)n);
  return cfmt("-0x%llX (0x%08llX)", (unsigned long long)(0 - std::uint64_t(n)),
              (unsigned long long)(std::uint64_t(n) & 0xFFFFFFFFULL));
}

// Distance from zero as an unsigned value, used as the sort key for a handler's numbers; INT64_MIN
// gives 2^63 without signed overflow.
std::uint64_t magnitude(std::int64_t n) { return n < 0 ? 0 - std::uint64_t(n) : std::uint64_t(n); }

// The second argument records whether --repo was given at all, so that scan and syscall can run
// without a checkout. cmd_handlers passes true directly because its --repo is required.
Knowledge knowledge_of(const Val& args) {
  const Val repo = vove::get(args, "repo");
  return Knowledge(vove::S(args, "repo"), !repo.is_none());
}

// A negative syscall number would read as an option: move it behind "--".
std::vector<std::string> prepass(const std::vector<std::string>& args) {
  // Only the syscall command takes a number, so other command lines pass through unchanged. A "--"
  // already typed by the user is also left alone.
  if (args.empty() || args[0] != "syscall") return args;
  if (std::find(args.begin(), args.end(), "--") != args.end()) return args;
  // Matches a single dash followed by hex digits, with or without 0x, such as -26 or -0x1A. Long
  // options like --json cannot match, since their second character is a dash.
  const vove::re::Regex& neg = vove::re::compile("^-(0[xX])?[0-9A-Fa-f]+$");
  std::size_t hits = 0, at = 0;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (neg.search(vove::to_u32(args[i])).matched) ++hits, at = i;
  // With two or more matches it is unclear which one is the number, so the arguments stay as typed
  // and the parser decides.
  if (hits != 1) return args;
  // The number goes last because everything after "--" is positional: "syscall -0x1A --json"
  // becomes "syscall --json -- -0x1A", and --json is still read as an option.
  std::vector<std::string> out{"syscall"};
  for (std::size_t i = 1; i < args.size(); ++i)
    if (i != at) out.push_back(args[i]);
  out.push_back("--");
  out.push_back(args[at]);
  return out;
}

}  // namespace

// Orders names without regard to case and breaks ties by their raw bytes, so "Abs" comes before
// "abs" and the order does not depend on the input.
bool lower_less(const std::string& a, const std::string& b) {
  const std::string la = vove::lower(a), lb = vove::lower(b);
  if (la != lb) return la < lb;
  return a < b;
}

// The exit code carries the result: 0 when the report has no issues and 1 when it has some. guard
// adds 2 for refused input.
int cmd_scan(const Val& args) {
  const Knowledge k = knowledge_of(args);
  std::vector<std::string> logs;
  for (const Val& v : vove::iter(vove::get(args, "logs"))) logs.push_back(v.is_str() ? v.s : vove::pystr(v));
  const Val report = build_report(logs, k);
  // --json wins if both format flags are given, and --limit affects the text form only.
  if (vove::B(args, "json")) console_common::print_json(report);
  else if (vove::B(args, "markdown")) print_markdown(report);
  else print_text(report, vove::to_int(vove::get(args, "limit", Val(25))));
  return vove::get(report, "issues").l->empty() ? 0 : 1;
}

// Turns the dispatcher's number-to-handler cases into handler-to-numbers, builds one row per name
// and group, then filters the rows and prints them as JSON or as a table. The exit code is 0 even
// when no row passes the filters.
int cmd_handlers(const Val& args) {
  const Knowledge k(vove::S(args, "repo"), true);
  std::vector<std::string> seen;
  std::map<std::string, std::vector<std::int64_t>> numbers;
  for (const auto& [n, h] : k.dispatch.cases) {
    // The test must come before numbers[h], which creates the entry. It keeps each handler once in
    // seen, however many numbers lead to it.
    if (!numbers.count(h)) seen.push_back(h);
    numbers[h].push_back(n);
  }
  struct Row {
    std::string name, kind;
  };
  std::vector<Row> rows;
  auto add_sorted = [&](std::vector<std::string> names, const char* kind) {
    std::stable_sort(names.begin(), names.end(), lower_less);
    for (const std::string& n : names) rows.push_back({n, kind});
  };
  // Rows are grouped as syscalls, stubs, then dispatch-only, and sorted by name within each group.
  // A name present in both of the first two sets gets a row in each.
  add_sorted({k.syscalls.begin(), k.syscalls.end()}, "syscall");
  add_sorted({k.stubs.begin(), k.stubs.end()}, "stub");
  // Handlers that a dispatch case names but neither set contains; without this group they would be
  // missing from the listing.
  std::vector<std::string> only;
  for (const std::string& h : seen)
    if (!k.syscalls.count(h) && !k.stubs.count(h)) only.push_back(h);
  add_sorted(only, "dispatch-only");

  const std::string grep = vove::S(args, "grep");
  const std::string kind = vove::S(args, "kind").empty() ? "all" : vove::S(args, "kind");
  const bool todo_only = vove::B(args, "todo");
  Val list = Val::list();
  std::vector<std::string> lines;
  for (const Row& r : rows) {
    // Both sides are lowered, so the match ignores case; an empty filter lets every name through.
    if (!grep.empty() && vove::lower(r.name).find(vove::lower(grep)) == std::string::npos) continue;
    if (kind != "all" && r.kind != kind) continue;
    const bool todo = k.todo.count(r.name) > 0;
    if (todo_only && !todo) continue;
    std::vector<std::int64_t> nums = numbers.count(r.name) ? numbers[r.name] : std::vector<std::int64_t>{};
    // Sorting by magnitude puts -0x1A between 0x19 and 0x1B instead of ahead of all positive
    // numbers. The stable sort keeps dispatch order when a number and its negative both occur.
    std::stable_sort(nums.begin(), nums.end(),
                     [](std::int64_t a, std::int64_t b) { return magnitude(a) < magnitude(b); });
    std::vector<std::string> texts;
    for (std::int64_t n : nums) texts.push_back(number_text(n));
    auto def = k.defs.find(r.name);
    // Stays null when no definition was found for the name; the table then shows "-".
    const Val file = def != k.defs.end() ? Val(std::string(RT) + def->second) : Val();
    list.l->push_back(dict_of({{"name", Val(r.name)},
                               {"kind", Val(r.kind)},
                               {"numbers", console_common::str_list(texts)},
                               {"file", file},
                               {"todo", Val(todo)}}));
    lines.push_back(cfmt("%-34s %-13s %-28s ", r.name.c_str(), r.kind.c_str(),
                         texts.empty() ? "-" : vove::join(texts, ", ").c_str()) +
                    (file.is_none() ? std::string("-") : file.s) + (todo ? "  (TODO)" : ""));
  }
  if (vove::B(args, "json")) {
    console_common::print_json(list);
    return 0;
  }
  // Handler names are read out of the runtime's sources: control bytes escaped.
  for (const std::string& l : lines) vove::print(vove::control_escape(l));
  console_common::say(cfmt("%zu handler(s)", lines.size()) + (grep.empty() ? "" : " matching " + vove::str_repr(grep)));
  return 0;
}

// Looks one number up in the built-in table and, with --repo, in the runtime's dispatcher. The
// exit code is 1 only when neither knows it.
int cmd_syscall(const Val& args) {
  const std::int64_t parsed = parse_int(vove::S(args, "number"));
  const Knowledge k = knowledge_of(args);
  // Keeps the low 32 bits and sign-extends them, so 0xFFFFFFE6 and -0x1A both become -26 and find
  // the same entry.
  const std::int64_t n = std::int64_t(std::int32_t(std::uint32_t(std::uint64_t(parsed))));
  const auto [builtin, dispatched] = k.syscall_name(n);
  const std::string display = number_text(n);
  if (vove::B(args, "json")) {
    console_common::print_json(dict_of({{"number", Val((long long)n)},
                                        {"display", Val(display)},
                                        {"builtin_name", builtin.empty() ? Val() : Val(builtin)},
                                        {"dispatcher", dispatched.empty() ? Val() : Val(dispatched)},
                                        {"repo", k.has_repo ? Val(k.root) : Val()}}));
  } else {
    console_common::say("Syscall      " + display);
    console_common::say("Standard     " + (builtin.empty() ? std::string("not in the built-in table")
                                                           : builtin + " (built-in EE kernel table)"));
    // The three cases must stay apart: without a checkout an empty dispatched name says nothing
    // about the runtime, while with one it means there is no case.
    if (!k.has_repo) vove::print("Runtime      pass --repo <PS2Recomp> to check Dispatcher.cpp");
    else if (!dispatched.empty())
      console_common::say("Runtime      dispatched to " + dispatched + " in Dispatcher.cpp");
    else vove::print("Runtime      no case in Dispatcher.cpp: the runtime logs [Syscall TODO] and returns 0");
  }
  return builtin.empty() && dispatched.empty() ? 1 : 0;
}

int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "stubs";
  p.description =
      "Turn PS2Recomp runtime logs into ranked backend fixes; list the runtime's handlers and syscalls.";
  p.has_subcommand = true;
  p.subcommand_required = true;
  p.subcommand_dest = "cmd";
  p.subcommand_metavar = "COMMAND";
  // Returns a reference to the new subparser so that the options added below land in it and not in
  // the top-level parser.
  auto sub = [&](const char* name, const char* help) -> vove::Parser& {
    vove::Parser& s = p.sub(name, "");
    s.help = help;
    return s;
  };
  auto repo_opt = [](vove::Parser& s, const char* help) -> vove::Arg& {
    vove::Arg& a = s.opt({"--repo"});
    a.metavar = "PATH";
    a.metavar_set = true;
    a.help = help;
    return a;
  };
  vove::Parser& scan = sub("scan", "parse runtime logs and suggest the fix tool for each issue");
  vove::Arg& logs = scan.pos("logs");
  logs.nargs = "+";
  logs.help = "runtime log files (stdout+stderr of ps2EntryRunner)";
  repo_opt(scan, "PS2Recomp checkout: real handler names and syscall numbers");
  scan.opt({"--json"}).store_true().help = "machine-readable output";
  scan.opt({"--markdown"}).store_true().help = "a table to paste into console/STATE.md";
  // This default, the help text and the fallback in cmd_scan all say 25 and should change
  // together.
  vove::Arg& limit = scan.opt({"--limit"}).def(25);
  limit.type = "int";
  limit.help = "issues to print in text mode (default 25)";

  vove::Parser& handlers = sub("handlers", "list runtime handlers, their syscall numbers and files");
  vove::Arg& hrepo = repo_opt(handlers, "PS2Recomp checkout");
  hrepo.required = true;
  hrepo.required_set = true;
  vove::Arg& kind = handlers.opt({"--kind"}).def("all");
  kind.choices = {"all", "syscall", "stub", "dispatch-only"};
  vove::Arg& grep = handlers.opt({"--grep"});
  grep.metavar = "TEXT";
  grep.metavar_set = true;
  grep.help = "only names containing TEXT (case-insensitive)";
  handlers.opt({"--todo"}).store_true().help = "only handlers that are still TODO_NAMED stubs";
  handlers.opt({"--json"}).store_true().help = "machine-readable output";

  vove::Parser& sys = sub("syscall", "name an EE kernel syscall number (0x3C, 60, -0x1A, 0xFFFFFFE6)");
  sys.pos("number").help = "the syscall number";
  repo_opt(sys, "PS2Recomp checkout: also check Dispatcher.cpp");
  sys.opt({"--json"}).store_true().help = "machine-readable output";

  // Parsing happens outside guard, so only an InputError raised by a command is reported with the
  // "stubs:" prefix.
  const Val args = vove::parse_args(p, prepass(argv));
  const std::string cmd = vove::S(args, "cmd");
  return console_common::guard("stubs", [&]() -> int {
    if (cmd == "handlers") return cmd_handlers(args);
    if (cmd == "scan") return cmd_scan(args);
    // A subcommand is required and just three are declared, so what is left here is syscall. A new
    // subcommand needs its own test above this line.
    return cmd_syscall(args);
  });
}

}  // namespace vevazizov::console_stubs

VEVAZIZOV_REG(reg_stubs, "console-backend/stubs", vevazizov::console_stubs::main);
