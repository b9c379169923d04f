// rizadad-udizivu/state: the porting project's memory. detect and init start
// a project; show, set, phase, log, design and strike keep STATE.md current.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/state.h"

namespace vevazizov::console_state {

using console_common::cfmt;
using console_common::InputError;
using vove::Val;

namespace {

// The commands that start, read and edit a project's STATE.md, plus the parser that chooses
// between them. main runs the chosen command inside guard, and the InputErrors thrown here leave
// through it. The editing commands share one path: find the state file, read it for update, change
// the text in memory, call check_editable, then write the whole text back, in most cases with a
// new log line. cmd_detect writes nothing, and cmd_init fills the template from the same detect
// record that cmd_detect prints.
bool lexists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// Cuts at the last slash or backslash: "/g/console/STATE.md" gives "/g/console". A name without a
// separator gives the empty text, and a file directly under the root gives the root itself instead
// of an empty text.
std::string parent_of(const std::string& p) {
  size_t k = p.find_last_of("/\\");
  if (k == std::string::npos) return "";
  if (k == 0) return p.substr(0, 1);
  return p.substr(0, k);
}

// A path put into a command line the user or the agent pastes into a shell:
// single quotes keep every character literal ($, backquotes, double quotes).
std::string shell_quote(const std::string& s) { return "'" + vove::replace_all(s, "'", "'\\''") + "'"; }

// None, an empty string and an empty list all print as "-". A number is not tested for emptiness,
// so a count of 0 still prints as a value.
std::string value_text(const Val& v) {
  if (v.is_none()) return "-";
  if (v.is_str() && v.s.empty()) return "-";
  if (v.is_list() && v.l->empty()) return "-";
  return vove::pystr(v);
}

// An empty list joins to the empty text, which value_text then shows as "-".
std::string joined(const Val& list) {
  std::vector<std::string> parts;
  for (const Val& x : vove::iter(list)) parts.push_back(vove::pystr(x));
  return vove::join(parts, ", ");
}

// cmd_init writes this next to STATE.md, so the patterns apply inside the console folder. The two
// SL and SC patterns cover boot files with names like SLUS_203.12, the form cmd_init derives from
// a serial.
const char* const GITIGNORE =
    "# Written by rizadad-udizivu state. Game data, and anything derived from it, stays on this machine.\n"
    "# Only your own patches, overrides, notes and art belong in a repository.\n"
    "disc/\noutput/\ntextures/\naudio/\nlevels/\nsaves/\nruns/\ndist/\n"
    "*.iso\n*.bin\n*.img\n*.mdf\n*.nrg\n*.chd\n*.cso\n*.elf\n*.irx\n"
    "SL??_*\nSC??_*\n";

}  // namespace

// The exit code is 0 even when things were not found; the findings are in the output. With --json
// the raw record is printed and the closing "Not found" hint is skipped.
int cmd_detect(const Val& args) {
  Val rec = detect(vove::S(args, "workspace"), vove::S(args, "ps2recomp"));
  if (vove::B(args, "json")) {
    console_common::print_json(rec);
    return 0;
  }
  auto g = [&](const char* k) { return vove::get(rec, k); };
  auto row = [](const std::string& label, const Val& v) {
    console_common::say(vove::ljust(label, 22) + " " + value_text(v));
  };
  row("Game workspace", g("workspace"));
  row("State file", Val(vove::path_join(vove::S(rec, "console_dir"), "STATE.md") +
                        (vove::B(rec, "state_exists") ? " (exists)" : " (not yet)")));
  row("Host", g("host"));
  row("Extracted disc", g("disc_dir"));
  // The full path is preferred; the bare file name is shown when the ELF is known by name but was
  // not located.
  row("Boot ELF", vove::truthy(g("elf_path")) ? g("elf_path") : g("elf_name"));
  // A serial can be known while its region is not. The region is tested first, and the word None
  // is printed in that case.
  row("Serial", vove::truthy(g("serial"))
                    ? Val(vove::S(rec, "serial") + " (" + (g("region").is_none() ? "None" : vove::S(rec, "region")) +
                          ")")
                    : Val());
  row("Disc images", Val(joined(g("disc_images"))));
  row("TOML configs", Val(joined(g("tomls"))));
  row("Ghidra maps", Val(joined(g("ghidra_csvs"))));
  row("Generated C++", g("recomp_output"));
  row("PS2Recomp", g("ps2recomp"));
  row("Build dir", g("build_dir"));
  row("Generator", g("generator"));
  row("C++ compiler", g("compiler"));
  row("Build type", g("build_type"));
  row("ps2_recomp", g("ps2_recomp"));
  row("ps2_analyzer", g("ps2_analyzer"));
  row("ps2EntryRunner", g("runner_exe"));
  row("Runner .cpp files", g("runner_cpp_count"));
  std::vector<std::string> tools;
  // The record maps each tool name to its path, and an entry with an empty path means the tool was
  // not found. The names are sorted so that the row does not depend on the order of the record.
  Val t = g("tools");
  if (t.is_dict())
    for (const auto& [name, path] : t.d->items)
      if (vove::truthy(path)) tools.push_back(name);
  std::sort(tools.begin(), tools.end());
  row("Tools on PATH", Val(vove::join(tools, ", ")));
  for (const Val& n : vove::iter(g("notes"))) console_common::say("Note: " + vove::pystr(n));
  std::vector<std::string> missing;
  // Four entries lead to a question for the user. The other rows may stay at "-" without being
  // listed as missing.
  for (const char* k : {"disc_dir", "elf_path", "ps2recomp", "build_dir"})
    if (!vove::truthy(g(k))) missing.push_back(k);
  if (!missing.empty())
    console_common::say("Not found: " + vove::join(missing, ", ") +
                        ". Ask the user once, then record it with `state set`.");
  return 0;
}

// Both the runner and the ELF must be known, otherwise there is no command at all, not half of
// one. The result has the form '/g/runner' '/g/disc/SLUS_203.12', each path quoted on its own so
// that blanks in it do not split the argument.
std::optional<std::string> runner_cmd_for(const Val& record) {
  Val exe = vove::get(record, "runner_exe"), elf = vove::get(record, "elf_path");
  if (!vove::truthy(exe) || !vove::truthy(elf)) return std::nullopt;
  return shell_quote(vove::pystr(exe)) + " " + shell_quote(vove::pystr(elf));
}

int cmd_init(const Val& args) {
  const std::string ws_opt = vove::S(args, "workspace");
  // Without --workspace the file goes under the current folder, with no call to find_state, so a
  // new project starts where the user stands.
  const std::string state = ws_opt.empty()
                                ? vove::path_join(vove::path_join(console_common::abspath("."), "console"), "STATE.md")
                                : find_state(ws_opt);
  // lstat does not follow links, so a symbolic link at this path counts as existing even when its
  // target is gone. Pending normal output is flushed before the direct write to stderr, which
  // keeps the two in order.
  if (lexists(state)) {
    vove::flush();
    std::fprintf(stderr, "%s: %s already exists; read it (`state show`) instead of starting over\n", "state",
                 vove::control_escape(state).c_str());
    return 1;
  }
  // The state file sits two levels below the workspace: "/g/console/STATE.md" gives the console
  // folder "/g/console" and the workspace "/g".
  const std::string cdir = parent_of(state);
  const std::string ws = parent_of(cdir);
  Val rec = detect(ws, vove::S(args, "ps2recomp"));
  const std::string tpath = template_path("STATE.md");
  auto tmpl = read_text(tpath);
  if (!tmpl) throw InputError("the template " + tpath + " is missing: reinstall the skill");

  std::optional<std::string> serial;
  std::string raw = vove::S(args, "serial");
  // A serial from the command line wins over the detected one. Both then pass through the same
  // pattern, so a malformed detected serial stops init as well.
  if (raw.empty() && vove::truthy(vove::get(rec, "serial"))) raw = vove::S(rec, "serial");
  if (!raw.empty()) {
    // Accepts the common spellings and brings them to one form: "slus_203.12" splits into "slus",
    // "203" and "12" and becomes "SLUS-20312". The slices further down rely on this fixed layout
    // of four letters, a hyphen and five digits.
    vove::re::Match m = vove::re::compile(R"(^([A-Za-z]{4})[-_ ]?(\d{3})\.?(\d{2})$)")
                            .match_at(vove::to_u32(vove::strip(raw)), 0);
    if (!m.matched) throw InputError(vove::str_repr(raw) + " is not a PS2 serial (expected like SLUS-20312)");
    serial = vove::upper(m.group(1)) + "-" + m.group(2) + m.group(3);
  }
  auto text_or = [&](const char* k) {
    Val v = vove::get(rec, k);
    return vove::truthy(v) ? vove::pystr(v) : std::string(NOT_SET);
  };
  // Detection can list several files. The template has room for one, so the first entry is taken.
  auto first_of = [&](const char* k) {
    Val v = vove::get(rec, k);
    return v.is_list() && !v.l->empty() ? vove::pystr(v.l->front()) : std::string(NOT_SET);
  };
  std::string region = NOT_SET, elf_name = NOT_SET;
  if (serial) {
    // The four letters of the serial select the region. A prefix that region_of does not know
    // gives "unknown prefix" instead of NOT_SET, because a serial was in fact given.
    auto r = region_of(vove::cpslice(*serial, 0, 4));
    region = r ? *r : "unknown prefix";
  }
  // A detected file name is taken as it is. Otherwise it is built from the serial: "SLUS-20312" is
  // cut into "SLUS", "203" and "12", giving "SLUS_203.12". The last slice ends far past the text,
  // which means up to its end.
  if (vove::truthy(vove::get(rec, "elf_name")))
    elf_name = vove::S(rec, "elf_name");
  else if (serial)
    elf_name = vove::cpslice(*serial, 0, 4) + "_" + vove::cpslice(*serial, 5, 8) + "." +
               vove::cpslice(*serial, 8, 0x40000000);
  // The count is tested for none further down, not for truth, so zero runner files is recorded as
  // 0 and not as unset.
  Val count = vove::get(rec, "runner_cpp_count");
  auto rc = runner_cmd_for(rec);
  const std::string game = vove::S(args, "game");
  // The names are the template's placeholders without their braces, and in lower case they are
  // also what the "Still unknown" list prints. A placeholder added to the template needs an entry
  // here. The phase text has the same format that cmd_phase writes later.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"TITLE", game.empty() ? NOT_SET : game},
      {"SERIAL", serial ? *serial : NOT_SET},
      {"REGION", region},
      {"ELF_NAME", elf_name},
      {"WORKSPACE", ws},
      {"CONSOLE_DIR", vove::path_join(ws, "console")},
      {"DISC_IMAGE", first_of("disc_images")},
      {"DISC_DIR", text_or("disc_dir")},
      {"ELF_PATH", text_or("elf_path")},
      {"PS2RECOMP", text_or("ps2recomp")},
      {"TOML", first_of("tomls")},
      {"GHIDRA_CSV", first_of("ghidra_csvs")},
      {"RECOMP_OUTPUT", text_or("recomp_output")},
      {"HOST", vove::S(rec, "host")},
      {"BUILD_DIR", text_or("build_dir")},
      {"GENERATOR", text_or("generator")},
      {"COMPILER", text_or("compiler")},
      {"BUILD_TYPE", text_or("build_type")},
      {"RUNNER_EXE", text_or("runner_exe")},
      {"RUNNER_CPP_COUNT", count.is_none() ? std::string(NOT_SET) : vove::pystr(count)},
      {"PHASE", cfmt("%s (%d of 5: %s)", PHASES[0].name, 0, PHASES[0].title)},
      {"RUNNER_CMD", rc ? *rc : "(not set: record it with `state set runner_cmd \"...\"`)"},
  };
  std::string text = *tmpl;
  for (const auto& [k, v] : pairs) text = vove::replace_all(text, "{{" + k + "}}", v);
  // A placeholder in capitals and underscores that no pair filled stops init, so a template and a
  // table that have drifted apart do not produce a half-filled state file.
  std::vector<std::string> left = vove::re::compile(R"(\{\{[A-Z_]+\}\})").findall(text);
  if (!left.empty()) {
    std::sort(left.begin(), left.end());
    // unique removes neighbouring duplicates and no others, so the sort must come first. A
    // placeholder used twice is then named once.
    left.erase(std::unique(left.begin(), left.end()), left.end());
    throw InputError("template placeholders left unfilled: " + vove::join(left, ", "));
  }
  text = add_log(text, "state file created by state init");
  // The first change on disk. The serial, the template and the placeholders have been checked by
  // now, so a failure in one of them leaves no console folder behind.
  vove::makedirs(cdir);
  write_state(state, text);
  const std::string gi = vove::path_join(cdir, ".gitignore");
  bool gi_written = false;
  // An existing .gitignore, even a dangling link, is left alone so that the user's own rules
  // survive.
  if (!lexists(gi)) {
    write_text(gi, GITIGNORE);
    gi_written = true;
  }
  std::vector<std::string> unknown;
  // Values equal to NOT_SET are reported as unknown. Fields with a text of their own, such as the
  // hint for a missing runner command, do not match and are left out.
  for (const auto& [k, v] : pairs)
    if (v == NOT_SET) unknown.push_back(vove::lower(k));
  if (vove::B(args, "json")) {
    console_common::print_json(console_common::dict_of({{"state", Val(state)},
                                                        {"gitignore_written", Val(gi_written)},
                                                        {"unknown", console_common::str_list(unknown)}}));
    return 0;
  }
  console_common::say("Created " + state);
  if (gi_written)
    console_common::say("Created " + gi + " (keeps disc/, output/ and other game-derived folders out of git)");
  if (!unknown.empty()) {
    console_common::say("Still unknown: " + vove::join(unknown, ", "));
    vove::print("Ask the user once, then record each with `state set <key> <value>`.");
  }
  return 0;
}

// Reads without taking the state for update, since nothing is written. The options have an order:
// --json wins over --section, and --section wins over the trimmed view.
int cmd_show(const Val& args) {
  const std::string path = find_state(vove::S(args, "workspace"));
  const std::string text = read_state(path);
  if (vove::B(args, "json")) {
    Val f = get_fields(text);
    // The fields dictionary is extended with the file's path and the open strikes, so one JSON
    // object carries the whole state.
    f.d->set("state", Val(path));
    f.d->set("strikes", strikes_of(text));
    console_common::print_json(f);
    return 0;
  }
  // Section bounds count code points, not bytes, so the slices are taken from the decoded text.
  // With byte offsets, one accented letter before a section would shift each later cut.
  const auto cps = vove::to_u32(text);
  Val section = vove::get(args, "section");
  if (section.is_str()) {
    auto b = section_bounds(text, section.s);
    if (!b) throw InputError("no section " + vove::str_repr(section.s) + " in " + path);
    // The bounds hold the heading's start, the body's start and the section's end. Slicing from
    // the first to the last prints the heading too, while the log trimming below starts at the
    // body.
    std::string s = vove::from_u32(cps, std::uint64_t(std::get<0>(*b)), std::uint64_t(std::get<2>(*b)));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    console_common::say(s);
    return 0;
  }
  auto b = section_bounds(text, "Session log");
  if (b && !vove::B(args, "all")) {
    auto [hs, bs, se] = *b;
    (void)hs;
    std::string body = vove::from_u32(cps, std::uint64_t(bs), std::uint64_t(se));
    while (!body.empty() && body.back() == '\n') body.pop_back();
    std::vector<std::string> lines;
    // Blank lines are dropped before counting, so the limit applies to real entries.
    for (const std::string& l : vove::split(body, "\n"))
      if (!vove::strip(l).empty()) lines.push_back(l);
    long long n = vove::to_int(vove::get(args, "log_lines", Val(15)));
    std::vector<std::string> keep;
    // The limit is capped at the number of lines, because stepping back further would leave the
    // vector. With 40 lines and a limit of 15 the last 15 stay and 25 are reported as hidden; with
    // 3 lines all stay. Zero or a negative limit hides them all.
    if (n > 0) keep.assign(lines.end() - std::min<long long>(n, (long long)lines.size()), lines.end());
    // The output is put together from the text before the log's body, the hidden count, the kept
    // lines and the text after the section, so sections that follow the log are still shown.
    std::string out = vove::from_u32(cps, 0, std::uint64_t(bs));
    if (keep.size() < lines.size())
      out += cfmt("(%zu earlier log lines hidden; --all shows them)\n", lines.size() - keep.size());
    if (!keep.empty()) out += vove::join(keep, "\n") + "\n";
    out += vove::from_u32(cps, std::uint64_t(se));
    // The state file is the user's own text, read as it is: its lines kept,
    // nothing in it driving the terminal.
    vove::out(vove::control_escape_text(out));
    return 0;
  }
  vove::out(vove::control_escape_text(text));
  return 0;
}

int cmd_set(const Val& args) {
  const std::string given = vove::S(args, "key");
  std::string key;
  // Field names are accepted in any case and with hyphens: "Build-Dir" becomes "build_dir". The
  // original spelling stays in given for the error message.
  const auto cps = vove::ucase_detail::u32(given);
  for (size_t i = 0; i < cps.size(); ++i) vove::ucase_detail::lower_at(key, cps, i);
  key = vove::replace_all(key, "-", "_");
  const auto names = settable();
  if (std::find(names.begin(), names.end(), key) == names.end())
    throw InputError("unknown field " + vove::str_repr(given) + "; fields: " + vove::join(names, ", "));
  const std::string path = find_state(vove::S(args, "workspace"));
  // The lock that comes with the text stays in scope until the function returns, so it outlives
  // the write. Reading again outside it could lose a change made in between.
  auto [lock, text] = read_state_for_update(path);
  // A runner command may span several lines, so its ends alone are trimmed. Other values go
  // through join_ws, which keeps a field on one line.
  std::string value = key == "runner_cmd" ? vove::strip(vove::S(args, "value")) : join_ws(vove::S(args, "value"));
  if (value.empty()) throw InputError("empty value for " + key);
  // A line of three backquotes inside the command would close the block
  // early: later reads would see only its first part.
  if (key == "runner_cmd" && value.find("\n```") != std::string::npos)
    throw InputError("the runner command cannot hold a line that starts with ```");
  check_editable(path);
  text = set_field(text, key, value);
  // Of the fields set here, the runner command alone leaves a log line.
  if (key == "runner_cmd") text = add_log(text, "active runner command set");
  write_state(path, text);
  console_common::say(key + " = " + value);
  return 0;
}

int cmd_phase(const Val& args) {
  // The number indexes PHASES directly from here on, so parse_phase must have rejected bad input
  // before it returns. It runs first, before the state file is looked up.
  const int n = parse_phase(vove::S(args, "phase"));
  const std::string path = find_state(vove::S(args, "workspace"));
  auto [lock, text] = read_state_for_update(path);
  // The old phase is taken before the text changes, as the closing message names it.
  Val old = vove::get(get_fields(text), "phase");
  const std::string value = cfmt("%s (%d of 5: %s)", PHASES[n].name, n, PHASES[n].title);
  check_editable(path);
  text = set_field(text, "phase", value);
  text = add_log(text, std::string("phase -> ") + PHASES[n].name);
  // The field and its log line go out in one write, so the file does not show a new phase without
  // the matching entry.
  write_state(path, text);
  console_common::say("Phase: " + value + " (was " + (old.is_str() && !old.s.empty() ? old.s : "unset") + ")");
  console_common::say(std::string("Done when: ") + PHASES[n].done_when + ".");
  return 0;
}

int cmd_log(const Val& args) {
  std::vector<std::string> words;
  // The message may come as several unquoted words, which are put back together with blanks. A
  // message of blanks alone is refused before the state file is touched.
  for (const Val& w : vove::iter(vove::get(args, "message"))) words.push_back(vove::pystr(w));
  const std::string msg = vove::join(words, " ");
  if (vove::strip(msg).empty()) throw InputError("empty log line");
  const std::string path = find_state(vove::S(args, "workspace"));
  auto [lock, text] = read_state_for_update(path);
  check_editable(path);
  write_state(path, add_log(text, msg));
  console_common::say("Logged: " + join_ws(msg));
  return 0;
}

int cmd_design(const Val& args) {
  const std::string path = find_state(vove::S(args, "workspace"));
  auto [lock, text] = read_state_for_update(path);
  Val f = get_fields(text);
  const std::string target = vove::path_join(parent_of(path), "design.md");
  struct stat st{};
  // An existing design.md is the user's work, so the command stops with 1 and writes neither file.
  if (::stat(target.c_str(), &st) == 0) {
    vove::flush();
    std::fprintf(stderr, "%s: %s already exists; edit it instead\n", "state", vove::control_escape(target).c_str());
    return 1;
  }
  const std::string tpath = template_path("design.md");
  auto tmpl = read_text(tpath);
  if (!tmpl) throw vove::OSError(ENOENT, tpath);
  // A title or serial that is missing from the state appears as NOT_SET, so the document can be
  // created before either is known.
  auto or_not_set = [&](const char* k) {
    std::string v = vove::S(f, k);
    return v.empty() ? std::string(NOT_SET) : v;
  };
  std::string doc = vove::replace_all(*tmpl, "{{TITLE}}", or_not_set("title"));
  doc = vove::replace_all(doc, "{{SERIAL}}", or_not_set("serial"));
  // Asked before design.md is written. If the state file were refused afterwards, the document
  // would exist without its log line, and the next run would stop at the check above.
  check_editable(path);
  // Written whole or not at all: a half-written design.md would block the
  // next run ("already exists") with a broken document.
  vove::write_replace(target, doc);
  write_state(path, add_log(text, "design.md created"));
  console_common::say("Created " + target);
  return 0;
}

int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "state";
  p.description = "Keep console/STATE.md: the project memory every /console-* skill reads first.";
  p.has_subcommand = true;
  p.subcommand_dest = "cmd";
  p.subcommand_metavar = "COMMAND";
  // Gives every subcommand its --workspace option and returns a reference to the parser, so each
  // block below adds just its own arguments.
  auto sub = [&](const char* name, const std::string& help) -> vove::Parser& {
    vove::Parser& s = p.sub(name);
    s.help = help;
    vove::Arg& w = s.opt({"--workspace"});
    w.metavar = "PATH";
    w.metavar_set = true;
    w.help = "game workspace that holds console/ (default: search up from here)";
    return s;
  };
  auto json = [](vove::Parser& s, const char* help) { s.opt({"--json"}).store_true().help = help; };
  {
    vove::Parser& s = sub("detect", "report what can be found without asking");
    vove::Arg& r = s.opt({"--ps2recomp"});
    r.metavar = "PATH";
    r.metavar_set = true;
    r.help = "the PS2Recomp checkout, if you know it";
    json(s, "machine-readable output");
  }
  {
    vove::Parser& s = sub("init", "create console/STATE.md (refuses to overwrite)");
    s.opt({"--game"}).help = "the game's title as it shipped";
    s.opt({"--serial"}).help = "disc serial, e.g. SLUS-20312";
    vove::Arg& r = s.opt({"--ps2recomp"});
    r.metavar = "PATH";
    r.metavar_set = true;
    r.help = "the PS2Recomp checkout";
    json(s, "machine-readable output");
  }
  sub("design", "create console/design.md from the template");
  {
    vove::Parser& s = sub("show", "print the state (session log trimmed)");
    s.opt({"--section"}).help = "print one section, e.g. 'Crashes' or 'Active runner command'";
    // The same 15 is the fallback in cmd_show, and the help text names it too. Change the three
    // together.
    vove::Arg& n = s.opt({"--log-lines"}).def(15);
    n.type = "int";
    n.help = "session log lines to show (default 15)";
    s.opt({"--all"}).store_true().help = "print the whole file";
    json(s, "fields, phase, runner command and strikes as JSON");
  }
  {
    vove::Parser& s = sub("set", "record one field: " + vove::join(settable(), ", "));
    s.pos("key").help = "field name, e.g. runner_cmd, build_dir, title";
    s.pos("value").help = "the value (quote it)";
  }
  {
    vove::Parser& s = sub("phase", "move to a phase and log it");
    s.pos("phase").help =
        "PHASE_SETUP, PHASE_EXTRACT, PHASE_FUNCTION_MAP, PHASE_RECOMPILE, PHASE_BUILD_RUN, PHASE_IO_MENUS, or 0..5";
  }
  {
    vove::Parser& s = sub("log", "append a dated line to the session log");
    vove::Arg& m = s.pos("message");
    m.nargs = "+";
    m.help = "what happened, in one line";
  }
  {
    vove::Parser& s = sub("strike", "circuit breaker: count a failed fix (stop at 3)");
    // Optional for the parser because --list needs no problem name; cmd_strike checks for it in
    // the other cases.
    vove::Arg& k = s.pos("key");
    k.nargs = "?";
    k.help = "the problem, e.g. \"PC 0x00123456 hang\"";
    vove::Arg& n = s.pos("note");
    n.nargs = "?";
    n.help = "what was tried this time";
    s.opt({"--clear"}).store_true().help = "the problem is fixed: remove its line";
    s.opt({"--list"}).store_true().help = "show open problems and their strikes";
  }
  Val args = vove::parse_args(p, argv);
  const std::string cmd = vove::S(args, "cmd");
  // Parsing has finished before guard starts, so guard covers the command itself. A name that
  // matches none of the comparisons ends in cmd_strike.
  return console_common::guard("state", [&]() -> int {
    if (cmd == "detect") return cmd_detect(args);
    if (cmd == "init") return cmd_init(args);
    if (cmd == "design") return cmd_design(args);
    if (cmd == "show") return cmd_show(args);
    if (cmd == "set") return cmd_set(args);
    if (cmd == "phase") return cmd_phase(args);
    if (cmd == "log") return cmd_log(args);
    return cmd_strike(args);
  });
}

}  // namespace vevazizov::console_state

VEVAZIZOV_REG(reg_state, "rizadad-udizivu/state", vevazizov::console_state::main);
