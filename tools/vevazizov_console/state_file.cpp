// console/STATE.md: finding it, reading it as LF text, the pure edits of its
// field lines, runner block and sections, and replacing it whole.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "runtime/datetime.h"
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

using console_common::InputError;
using vove::Val;

// Treats console/STATE.md as plain text whose Markdown lines are the data. The text is read with
// LF line ends, changed by functions that return a new string, and written back whole by
// write_state. This table links each key to its label in the file; get_fields and set_field build
// their patterns from it, so changing a label makes lines in existing files stop matching. A
// command that saves should read through read_state_for_update and keep the result alive until
// write_state is done, because it holds the lock.
constexpr std::pair<const char*, const char*> FIELDS_ROWS[] = {
    {"title", "Title"},
    {"serial", "Serial"},
    {"region", "Region"},
    {"elf_name", "Boot ELF name"},
    {"workspace", "Game workspace"},
    {"console_dir", "Console folder"},
    {"disc_image", "Disc image"},
    {"disc_dir", "Extracted disc (cdRoot)"},
    {"elf_path", "Boot ELF path"},
    {"ps2recomp", "PS2Recomp checkout"},
    {"toml", "Recompiler config (TOML)"},
    {"ghidra_csv", "Ghidra function map (CSV)"},
    {"recomp_output", "Generated C++ (TOML output)"},
    {"host", "Host"},
    {"build_dir", "Build dir"},
    {"generator", "Generator"},
    {"compiler", "C++ compiler"},
    {"build_type", "Build type"},
    {"runner_exe", "Runner executable"},
    {"runner_cpp_count", "Runner .cpp count (count only, never list)"},
    {"phase", "Phase"},
};
const std::span<const std::pair<const char*, const char*>> FIELDS = FIELDS_ROWS;

// The position in this array is the phase number that parse_phase returns, so reordering would
// change the meaning of a typed number. The count 6 and the limit 5 in parse_phase must change
// along with it.
const Phase PHASES[6] = {
    {"PHASE_SETUP", "toolchain",
     "PS2Recomp builds here (ps2_recomp, ps2_analyzer, ps2EntryRunner) and both workspaces are recorded"},
    {"PHASE_EXTRACT", "disc and ELF",
     "the disc is extracted (console/disc), the boot ELF is found, elf info is recorded and console/design.md is "
     "started"},
    {"PHASE_FUNCTION_MAP", "function map",
     "Ghidra exported the function map (or ps2_analyzer wrote a TOML) and the TOML is in console/"},
    {"PHASE_RECOMPILE", "recompile",
     "ps2_recomp finished, its report is read (unhandled instructions, warnings, errors) and the generated files are "
     "in the runtime"},
    {"PHASE_BUILD_RUN", "build and boot",
     "ps2EntryRunner builds with exit code 0 and the run gets past boot (first file reads or first frames)"},
    {"PHASE_IO_MENUS", "I/O and menus",
     "the game reads its files, reaches its menus and takes input; temporary ret0/ret1 stubs are replaced by real "
     "code"},
};

const char* const NOT_SET = "(not set)";

namespace {

// locked_target can throw OSError for a path it refuses. find_state catches that for the folders
// it searches, while read_state lets it through.
bool is_regular(const std::string& p) {
  struct stat st{};
  return ::stat(vove::locked_target(p).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The root is its own parent: "/a" gives "/", and "/" gives "/" again, which is how the loop in
// find_state knows it is at the top. A name without a separator gives an empty string.
std::string parent_of(const std::string& p) {
  size_t k = p.find_last_of("/\\");
  if (k == std::string::npos) return "";
  if (k == 0) return p.substr(0, 1);
  return p.substr(0, k);
}

std::string cwd_text() { return console_common::abspath("."); }

}  // namespace

std::string find_state(const std::string& start) {
  // A folder named by the user is taken as it is, with no search above it and no check that the
  // file exists; read_state reports a missing one.
  if (!start.empty())
    return vove::path_join(vove::path_join(console_common::abspath(start), "console"), "STATE.md");
  const std::string cwd = cwd_text();
  // A folder above the working one that another user's link may not lead
  // through (a shared /tmp) holds no state of this user's: the search goes
  // on past it, as the system's own look would. A path the user named, and
  // the working folder's own, are still refused when read.
  auto state_at = [](const std::string& p) {
    try {
      return is_regular(p);
    } catch (const vove::OSError&) {
      return false;
    }
  };
  std::string cur = cwd;
  for (;;) {
    std::string cand = vove::path_join(vove::path_join(cur, "console"), "STATE.md");
    std::string found;
    if (state_at(cand)) {
      // The second test serves a start inside the console folder. From /p/console/sub the search
      // tries /p/console/sub/console, then /p/console/console, and then finds /p/console/STATE.md.
      found = cand;
    } else if (vove::basename(cur) == "console" && state_at(vove::path_join(cur, "STATE.md"))) {
      found = vove::path_join(cur, "STATE.md");
    }
    if (!found.empty()) {
      // An edit from a folder outside the project would otherwise change an
      // ancestor's memory file without a word: name the file it uses.
      if (cur != cwd)
        vove::eprint("state: using " + vove::control_escape(found) + " (found above the working folder)");
      return found;
    }
    std::string parent = parent_of(cur);
    // Nothing was found up to the root. The path under the working folder is returned though no
    // file is there, so that a later error names the place where one is expected.
    if (parent == cur || parent.empty())
      return vove::path_join(vove::path_join(cwd, "console"), "STATE.md");
    cur = parent;
  }
}

std::string newlines_u(const std::string& text) { return console_common::text_u(text, false); }

// Returns nothing when the file cannot be read, leaving the caller to find the cause in errno.
// Invalid UTF-8 is replaced, not refused, and line ends become LF because the patterns in this
// file match on "\n".
std::optional<std::string> read_text(const std::string& path) {
  std::string bytes;
  try {
    bytes = vove::read_text(path, false, true);
  } catch (const vove::PyErr&) {
    return std::nullopt;
  }
  return newlines_u(vove::decode_utf8_replace(bytes));
}

std::string read_state(const std::string& path) {
  if (!is_regular(path)) throw InputError("no state file at " + path + ": run `state init` first");
  // Cleared so that an error left by an earlier call is not reported as the cause. If the read
  // fails without setting errno, EACCES stands in.
  errno = 0;
  auto t = read_text(path);
  if (!t) throw vove::OSError(errno ? errno : EACCES, path);
  return *t;
}

StateUpdate read_state_for_update(const std::string& path, bool saves) {
  StateUpdate u;
  // Locking after the read would let another command save in between, and this one would then
  // write its older copy over those lines.
  if (saves) u.lock = vove::lock_for_update<InputError>(path, false, "state command");
  u.text = read_state(path);
  return u;
}

void check_editable(const std::string& path) {
  std::string bytes;
  try {
    // Reads the raw bytes again, because in the text from read_state bad bytes are already
    // replaced and can no longer be noticed.
    bytes = vove::read_text(path, false, true);
  } catch (const vove::PyErr&) {
    return;  // read_state has already reported what is wrong with the file
  }
  if (auto err = vove::utf8_decode_error(bytes))
    throw InputError(path + " is not valid UTF-8 (" + *err +
                     "); fix it by hand first, an edit would replace those bytes everywhere in the file");
}

void write_text(const std::string& path, const std::string& text) { vove::write_text(path, text); }

void write_state(const std::string& path, const std::string& text) {
  // A temporary file of this run's own: two overlapping runs never rename
  // each other's half-written file into place.
  vove::write_replace(path, text);
}

std::string template_path(const std::string& name) {
  return console_common::abspath(vevazizov::skill_file("templates/" + name));
}

// Line breaks count as white space too: "a\n b" becomes "a b". add_log depends on this, since a
// line break in an entry could start a new line or even a heading inside the log.
std::string join_ws(const std::string& text) { return vove::join(vove::split_ws(text), " "); }

// The positions count code points, so they fit only the to_u32 form of the same text, not its
// UTF-8 bytes.
std::optional<std::tuple<std::int64_t, std::int64_t, std::int64_t>> section_bounds(const std::string& text,
                                                                                 const std::string& name) {
  const auto cps = vove::to_u32(text);
  // The heading matches without regard to case and may have more text after the name, so "Log"
  // also finds "## Logbook". It must end in a newline.
  const auto& head = vove::re::compile("^## " + vove::re::escape(name) + "[^\n]*\n",
                                       vove::re::IGNORECASE | vove::re::MULTILINE);
  vove::re::Match m = head.search(cps, 0);
  if (!m.matched) return std::nullopt;
  // Only two hashes and a space end the section; a "### " heading stays part of the body.
  const auto& next = vove::re::compile("^## ", vove::re::MULTILINE);
  vove::re::Match n = next.search(cps, size_t(m.end()));
  std::int64_t end = n.matched ? n.start() : std::int64_t(cps.size());
  return std::make_tuple(m.start(), m.end(), end);
}

namespace {
std::string rstrip_lf(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}
}  // namespace

std::string append_to_section(const std::string& text, const std::string& name, const std::string& line) {
  std::string t = text;
  auto b = section_bounds(t, name);
  if (!b) {
    t = rstrip_lf(t) + "\n\n## " + name + "\n";
    // The bounds have to be taken again because the text has changed. The added heading ends in a
    // newline, so this search finds it and b can be used below.
    b = section_bounds(t, name);
  }
  auto [hs, bs, se] = *b;
  (void)hs;
  const auto cps = vove::to_u32(t);
  // Trailing blank lines are dropped before the new line goes in, so repeated appends stay
  // together. Adding y to A in "## A\nx\n\n## B\n" gives "## A\nx\ny\n\n## B\n".
  std::string body = rstrip_lf(vove::from_u32(cps, std::uint64_t(bs), std::uint64_t(se)));
  std::string nb = body;
  if (!body.empty()) nb += "\n";
  nb += line + "\n";
  // A blank line is put back only when another section follows; at the end of the file one newline
  // is enough.
  if (std::uint64_t(se) < cps.size()) nb += "\n";
  return vove::from_u32(cps, 0, std::uint64_t(bs)) + nb + vove::from_u32(cps, std::uint64_t(se));
}

std::string now_stamp() {
  std::string iso = vove::now_local_iso();
  // Takes the ten characters of the date and the five of hours and minutes, dropping the T between
  // them and the seconds.
  return iso.substr(0, 10) + " " + iso.substr(11, 5);
}

std::string add_log(const std::string& text, const std::string& line) {
  return append_to_section(text, "Session log", "- " + now_stamp() + "  " + join_ws(line));
}

Val get_fields(const std::string& text) {
  Val d = Val::dict();
  const auto cps = vove::to_u32(text);
  for (const auto& [key, label] : FIELDS) {
    const auto& re = vove::re::compile("^- " + vove::re::escape(label) + ": (.*)$", vove::re::MULTILINE);
    vove::re::Match m = re.search(cps, 0);
    // A missing line gives None and a line with nothing after the colon and space gives an empty
    // string, so the two stay distinct. The first matching line counts.
    d.d->set(key, m.matched ? Val(vove::strip(m.group(1))) : Val());
  }
  // The lazy group ends at the first closing fence. DOTALL lets it span several lines, so a
  // command may be longer than one.
  const auto& block = vove::re::compile("## Active runner command\n```\n(.*?)\n```", vove::re::DOTALL);
  vove::re::Match m = block.search(cps, 0);
  d.d->set("runner_cmd", m.matched ? Val(m.group(1)) : Val());
  return d;
}

std::string set_field(const std::string& text, const std::string& key, const std::string& value) {
  if (key == "runner_cmd") {
    const auto& re = vove::re::compile("(## Active runner command\n```\n)(.*?)(\n```)", vove::re::DOTALL);
    // Searched first because a substitution without a match would return the text unchanged and
    // the edit would be lost in silence.
    if (!re.search(vove::to_u32(text), 0).matched)
      throw InputError("STATE.md has no 'Active runner command' block");
    // The replacement comes from a function, so backslashes in the value, as in a Windows path,
    // are not read as group references. The fences in groups 1 and 3 are put back as they were.
    return re.sub_fn([&](const vove::re::Match& m) { return m.group(1) + value + m.group(3); }, text, 1);
  }
  // A key not in the table is used as the label itself, so "Title" works like "title"; if no such
  // line exists, the error below names it.
  std::string label = key;
  for (const auto& [k, l] : FIELDS)
    if (k == key) label = l;
  const auto& re = vove::re::compile("^- " + vove::re::escape(label) + ": .*$", vove::re::MULTILINE);
  if (!re.search(vove::to_u32(text), 0).matched) throw InputError("STATE.md has no '- " + label + ":' line");
  return re.sub_fn([&](const vove::re::Match&) { return "- " + label + ": " + value; }, text, 1);
}

// phase is in the table but is not offered here. runner_cmd is added by hand because it lives in a
// fenced block and not in a field line.
std::vector<std::string> settable() {
  std::vector<std::string> out;
  for (const auto& [k, l] : FIELDS)
    if (std::string_view(k) != "phase") out.push_back(k);
  out.push_back("runner_cmd");
  return out;
}

namespace {
bool in_table(std::uint32_t cp, const std::uint32_t (*t)[2], size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (cp >= t[i][0] && cp <= t[i][1]) return true;
  return false;
}
}  // namespace

// Expects text already checked to be digits, as parse_phase does: other characters count as 0, so
// "1x2" would give 102. Decimal digits of other scripts are accepted.
std::int64_t int_of(const std::string& text) {
  std::int64_t v = 0;
  const std::int64_t cap = 1000000000000000LL;
  for (std::uint32_t cp : vove::ucase_detail::u32(text)) {
    std::int64_t d = 0;
    for (const auto& r : vove::ucase::DECIMAL)
      if (cp >= r[0] && cp <= r[1]) {
        // A range may hold several runs of ten digits, each starting with its zero, hence the
        // remainder.
        d = std::int64_t((cp - r[0]) % 10);
        break;
      }
    v = v * 10 + d;
    // Capping at each step keeps the next multiplication by ten inside 64 bits, however long the
    // text is.
    if (v > cap) v = cap;
  }
  return v;
}

// Accepts a number from 0 to 5 or a name in either case, with or without its prefix: "build_run"
// becomes "PHASE_BUILD_RUN" and returns 4.
int parse_phase(const std::string& text) {
  std::string t;
  for (std::uint32_t cp : vove::ucase_detail::u32(vove::strip(text))) vove::ucase_detail::map_full(t, cp, 1);
  const auto cps = vove::ucase_detail::u32(t);
  bool all_digits = !cps.empty();
  for (std::uint32_t cp : cps)
    if (!in_table(cp, vove::ucase::DIGIT, 83)) all_digits = false;
  if (all_digits) {
    // Some characters are digits but not decimal ones, such as a superscript two; they are refused
    // here instead of being read as 0 by int_of.
    for (std::uint32_t cp : cps)
      if (!in_table(cp, vove::ucase::DECIMAL, 64))
        throw vove::PyErr("ValueError", "invalid literal for int() with base 10: " + vove::str_repr(t));
    std::int64_t n = int_of(t);
    // A larger number is not refused at once: "7" goes on as the name "PHASE_7", matches nothing
    // and ends in the error that lists the valid names.
    if (n <= 5) return int(n);
  }
  if (!vove::starts(t, "PHASE_")) t = "PHASE_" + t;
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    if (t == PHASES[i].name) return i;
    names.push_back(PHASES[i].name);
  }
  throw InputError("unknown phase " + vove::str_repr(text) + ": use one of " + vove::join(names, ", ") +
                   " (or 0..5)");
}

}  // namespace vevazizov::console_state
