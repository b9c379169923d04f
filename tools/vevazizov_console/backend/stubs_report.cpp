// The scan report: one issue per group in order of first appearance, with its
// advice and milestones; printed as text or as a Markdown status table.
#include <algorithm>

#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/backend/backend.h"
#include "tools/vevazizov_console/common.h"

namespace vevazizov::console_stubs {

using console_common::cfmt;
using console_common::dict_of;
using vove::Val;

namespace {

// A known address prints with at least eight digits, so 0x100008 becomes "0x00100008"; an unknown
// one becomes a null Val, which keeps it apart from a real address of zero.
Val hex_or_null(bool has, std::int64_t v) { return has ? Val(cfmt("0x%08llX", (long long)v)) : Val(); }
Val str_or_null(const std::string& s) { return s.empty() ? Val() : Val(s); }

// Anything but a list counts as empty, so callers can dereference the list pointer after seeing a
// nonzero length.
std::size_t list_len(const Val& v) { return v.is_list() ? v.l->size() : 0; }

std::string text_or_dash(const Val& v, const char* key) {
  const std::string s = vove::S(v, key);
  return s.empty() ? "-" : s;
}

}  // namespace

// One Scan reads the logs in the order given, so the same problem in two logs merges into one
// issue, and ranks depend on the order of the paths. An InputError from Scan::read passes through
// here, and no partial report is returned.
Val build_report(const std::vector<std::string>& logs, const Knowledge& knowledge) {
  Scan scan;
  for (const std::string& log : logs) scan.read(log);
  Val issues = Val::list();
  for (const Group& g : scan.groups) {
    std::int64_t calls = 1;
    // The counters come from different kinds of log line that may describe the same calls, so the
    // largest is taken and not the sum: warn=3 with hits=50 gives 50. A group without counters,
    // such as a stub known just from its suppression line, starts at 1.
    if (!g.counts.empty()) {
      calls = g.counts[0].second;
      for (const auto& kv : g.counts) calls = std::max(calls, kv.second);
    }
    const Advice advice = advise(g, knowledge);
    // The rank is taken before the issue is appended, hence the plus one: the first issue sees an
    // empty list and gets rank 1.
    Val issue = dict_of({{"rank", Val((long long)issues.l->size() + 1)},
                         {"kind", Val(g.kind)},
                         {"what", Val(label(g))},
                         {"calls", Val((long long)calls)},
                         {"first", Val(g.first)},
                         {"first_pc", hex_or_null(g.has_pc, g.first_pc)},
                         {"first_ra", hex_or_null(g.has_ra, g.first_ra)},
                         {"fix_tool", Val(advice.fix_tool)},
                         {"where", Val(advice.where)},
                         {"how", Val(advice.how)},
                         {"example", Val(g.example)}});
    if (g.kind == "syscall") {
      const auto [builtin, dispatcher] = knowledge.syscall_name(g.number);
      issue.d->set("syscall", dict_of({{"number", Val((long long)g.number)},
                                       {"builtin_name", str_or_null(builtin)},
                                       {"dispatcher", str_or_null(dispatcher)}}));
    }
    if (g.kind == "stub") {
      // On MIPS a linking jump returns past itself and its delay slot, eight bytes on, so RA
      // 0x00100010 gives call site 0x00100008. The arithmetic is unsigned and masked to 32 bits.
      // Both flags are tested so that two unset addresses don't count as equal.
      if (g.has_pc && g.has_ra && g.first_pc == g.first_ra)
        issue.d->set("how", Val(advice.how + cfmt(" The logged PC equals RA because the generated wrapper sets pc = "
                                                  "ra before the handler runs: the call site is RA-8 (0x%08llX).",
                                                  (unsigned long long)((std::uint64_t(g.first_pc) - 8) & 0xFFFFFFFFULL))));
      issue.d->set("ended_run", Val(g.ended_run));
      // Once warnings are suppressed the log no longer shows further calls, so the count gets a
      // floor of one above the limit: 5 warnings with a limit of 5 report 6 calls, while a larger
      // count stays as it is.
      if (g.suppressed) {
        issue.d->set("suppressed_after", Val((long long)g.suppressed_after));
        issue.d->set("calls", Val((long long)std::max(calls, g.suppressed_after + 1)));
      }
    }
    // Null means that no line for this address stated whether it lies in a code region, which
    // differs from a logged "no".
    if (g.kind == "missing") issue.d->set("code_region", g.has_code_region ? Val(g.code_region) : Val());
    issues.l->push_back(issue);
  }
  const Milestones& m = scan.milestones;
  Val modules = Val::list();
  for (const Module& mod : m.modules)
    modules.l->push_back(dict_of({{"op", Val(mod.op)}, {"id", Val((long long)mod.id)}, {"path", Val(mod.path)}}));
  // The null for ended_with means no fatal line was seen; a fatal line with an empty message gives
  // an empty string instead. print_text prints no ending in either case.
  Val milestones = dict_of({{"argv_boot", Val(m.argv_boot)},
                            {"elf_entry", hex_or_null(m.elf_loaded, m.elf_entry)},
                            {"overrides_applied", console_common::str_list(m.overrides_applied)},
                            {"modules", modules},
                            {"ended_with", m.fatal ? Val(m.ended_with) : Val()}});
  return dict_of({{"logs", console_common::str_list(scan.logs)},
                  {"lines", Val((long long)scan.lines)},
                  {"repo", knowledge.has_repo ? Val(knowledge.root) : Val()},
                  {"issues", issues},
                  {"milestones", milestones}});
}

// Works purely from the dictionary that build_report returns, so the key names in the two
// functions must change together.
void print_text(const Val& report, long long limit) {
  const Val logs = vove::get(report, "logs");
  const Val repo = vove::get(report, "repo");
  console_common::say(
      cfmt("Read %lld lines from %zu log(s)", (long long)vove::to_int(vove::get(report, "lines")), list_len(logs)) +
      (repo.is_none() ? std::string("; no --repo: built-in table and name guesses")
                      : "; handler names from " + vove::S(report, "repo")));
  const Val ms = vove::get(report, "milestones");
  std::vector<std::string> pieces;
  if (vove::B(ms, "argv_boot")) pieces.push_back("argv boot path");
  if (!vove::get(ms, "elf_entry").is_none()) pieces.push_back("ELF loaded, entry " + vove::S(ms, "elf_entry"));
  const Val applied = vove::get(ms, "overrides_applied");
  if (list_len(applied)) {
    std::vector<std::string> names;
    for (const Val& v : *applied.l) names.push_back(v.is_str() ? v.s : vove::pystr(v));
    pieces.push_back("overrides applied: " + vove::join(names, ", "));
  }
  if (list_len(vove::get(ms, "modules")))
    pieces.push_back(cfmt("%zu IOP module loads", list_len(vove::get(ms, "modules"))));
  // Handler names in the pieces come from the logs, so the joined line is escaped as a whole
  // before printing.
  vove::print(vove::control_escape("Boot: " + (pieces.empty() ? std::string("no boot milestones seen")
                                                             : vove::join(pieces, "; "))));
  if (!vove::get(ms, "ended_with").is_none() && !vove::S(ms, "ended_with").empty())
    vove::print(vove::control_escape("Run ended with: " + vove::S(ms, "ended_with")));
  const Val issues = vove::get(report, "issues");
  const std::size_t total = list_len(issues);
  // The boot lines are already out at this point, so a run without issues still shows how far it
  // got.
  if (total == 0) {
    vove::print("No stubs, syscalls, missing functions or IOP gaps in these logs.");
    return;
  }
  vove::print(cfmt("%zu issue(s), in the order they first appeared (fix the first one first):", total));
  // A negative limit drops that many issues from the end: with 10 issues, 3 shows 3, -3 shows 7,
  // and -12 gives -2, which is then raised to 0.
  long long shown = limit >= 0 ? std::min<long long>(limit, (long long)total) : (long long)total + limit;
  if (shown < 0) shown = 0;
  for (long long i = 0; i < shown; ++i) {
    const Val& it = (*issues.l)[std::size_t(i)];
    vove::print("");
    const long long calls = vove::to_int(vove::get(it, "calls"));
    std::string line = cfmt("%lld. ", (long long)vove::to_int(vove::get(it, "rank"))) + vove::S(it, "kind") + ": " +
                       vove::S(it, "what") + cfmt("  (%lld call", calls) + (calls == 1 ? "" : "s") + ", first at " +
                       vove::S(it, "first") + ")";
    if (vove::B(it, "ended_run")) line += "  [ended the run]";
    // What an issue names is the logs' words: printed with control bytes escaped.
    vove::print(vove::control_escape(line));
    // One known address is enough for this line; the other then shows as a dash.
    if (!vove::get(it, "first_pc").is_none() || !vove::get(it, "first_ra").is_none())
      vove::print(vove::control_escape("   PC " + text_or_dash(it, "first_pc") + "  RA " + text_or_dash(it, "first_ra")));
    vove::print(vove::control_escape("   Fix tool: " + vove::S(it, "fix_tool") + "  ->  " + vove::S(it, "where")));
    vove::print(vove::control_escape("   " + vove::S(it, "how")));
  }
  if ((long long)total > shown) vove::print(cfmt("\n... %lld more (use --limit or --json)", (long long)total - shown));
}

// Takes no limit, so each issue gets a row. Free text goes through md_cell because a raw pipe
// would split the row; the kind is one of the scanner's fixed words and the addresses are
// formatted hex, so they are joined directly.
void print_markdown(const Val& report) {
  vove::print("| # | Kind | What | Calls | First PC | First RA | Fix tool | Where | Status |");
  vove::print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |");
  const Val issues = vove::get(report, "issues");
  // The header is already printed, so a report without an issue list still gives a table with no
  // rows.
  if (!issues.is_list()) return;
  for (const Val& it : *issues.l)
    vove::print(vove::control_escape(
        cfmt("| %lld | ", (long long)vove::to_int(vove::get(it, "rank"))) + vove::S(it, "kind") + " | " +
        md_cell(vove::S(it, "what")) + cfmt(" | %lld | ", (long long)vove::to_int(vove::get(it, "calls"))) +
        text_or_dash(it, "first_pc") + " | " + text_or_dash(it, "first_ra") + " | " + md_cell(vove::S(it, "fix_tool")) +
        " | " + md_cell(vove::S(it, "where")) + " | open |"));
}

}  // namespace vevazizov::console_stubs
