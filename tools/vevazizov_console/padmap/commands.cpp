// The check, gen, install and restore subcommands and the listings of the
// presets and the DualShock 2 report table.
#include <sys/stat.h>

#include <ctime>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/padmap/padmap.h"
#include "tools/vevazizov_console/targets/targets.h"

namespace vevazizov::padmap {

using console_common::cfmt;
using console_common::dict_of;
using console_common::str_list;

// Carries out the pad mapping commands and prints the listings. Checking and generating share one
// path: load_resolved and validate fill the same error and warning lists, which check reports and
// gen uses to refuse a broken mapping. install puts a generated file into a checkout after backing
// up the one there, and restore copies the stock backup made by install over it again. Unusable
// arguments or files end in a UsageError.
int cmd_check(const vove::Val& args) {
  std::vector<std::string> errors, warnings;
  std::string label;
  Resolved r = load_resolved(args, errors, warnings, label);
  validate(r, errors, warnings);
  // Stays None unless a script was given and parsed, and both output forms rely on that.
  vove::Val summary;
  const std::string script = vove::S(args, "script");
  if (!script.empty()) {
    std::string text;
    // An unreadable script ends the command, whereas a parse error below joins the other errors,
    // so the mapping's own problems are still reported.
    if (!read_utf8(script, text)) throw UsageError("no such file: " + script);
    try {
      std::vector<ScriptLine> lines = parse_script(text);
      // An empty script has no last line to ask for a frame, so last_frame is None and back() is
      // not called.
      summary = dict_of({{"path", script},
                         {"lines", (long long)lines.size()},
                         {"last_frame", lines.empty() ? vove::Val() : vove::Val((long long)lines.back().frame)}});
    } catch (const ScriptError& e) {
      errors.push_back("script " + script + ": " + e.what());
    }
  }
  // Errors always fail the check. Warnings do so just with --strict, and they are listed either
  // way.
  const bool ok = errors.empty() && (warnings.empty() || !flag(args, "strict"));
  if (flag(args, "json")) {
    vove::DumpOpts o;
    o.indent = 2;
    vove::print(vove::dumps(dict_of({{"ok", ok},
                                     {"source", label},
                                     {"layout", r.layout},
                                     {"errors", str_list(errors)},
                                     {"warnings", str_list(warnings)},
                                     {"script", summary}}),
                            o));
    // Same exit code as the text form, so a script can switch to JSON without changing its test.
    return ok ? 0 : 1;
  }
  console_common::say("checked " + label + " (layout " + r.layout + ")");
  for (const std::string& e : errors) console_common::say("  ERROR   " + e);
  for (const std::string& w : warnings) console_common::say("  warning " + w);
  if (!summary.is_none())
    console_common::say("  script " + script + ": " + std::to_string(vove::get(summary, "lines").i) +
                        " lines, last change at frame " + vove::pystr(vove::get(summary, "last_frame")));
  vove::print(ok ? "  OK: every DS2 button is bound" : "  NOT OK");
  return ok ? 0 : 1;
}

int cmd_gen(const vove::Val& args) {
  std::vector<std::string> errors, warnings;
  std::string label;
  Resolved r = load_resolved(args, errors, warnings, label);
  validate(r, errors, warnings);
  // Generation stops before any output is produced, so an existing file at --out is left alone.
  // Standard output is flushed first to keep its text ahead of the error lines.
  if (!errors.empty()) {
    vove::flush();
    for (const std::string& e : errors) vove::eprint("error: " + vove::control_escape(e));
    throw UsageError(label + " has " + std::to_string(errors.size()) +
                     " problem(s); fix them (padmap.py check) and run gen again");
  }
  const bool replay = flag(args, "replay");
  const std::string code = generate_cpp(r, replay, label);
  const std::string out = vove::S(args, "out");
  // With "-" the code alone goes to standard output, so it can be piped. The warnings and install
  // hints are left out for that reason.
  if (out == "-") {
    vove::out(code);
    return 0;
  }
  write_text_py(out, code);
  for (const std::string& w : warnings) console_common::say("warning: " + w);
  std::size_t lines = 0;
  // Adds 1 for each newline, as the comparison converts to 0 or 1.
  for (char c : code) lines += c == '\n';
  console_common::say("wrote " + out + " (" + std::to_string(lines) + " lines, layout " + r.layout +
                      (replay ? ", input replay + record" : "") + ")");
  console_common::say("install: padmap.py install --repo <your PS2Recomp checkout> --from " + out);
  vove::print("then rebuild incrementally: cmake --build <your build dir>");
  return 0;
}

// Both files are examined before anything is written. The source must carry the generator's marker
// and define readState, and the checkout's own file must still define readState too.
int cmd_install(const vove::Val& args) {
  const std::string dest = repo_pad_path(vove::S(args, "repo")), source = vove::S(args, "source");
  std::string text;
  if (!read_utf8(source, text)) throw UsageError("no such file: " + source + " (run padmap.py gen first)");
  if (text.find(MARKER) == std::string::npos || text.find("PSPadBackend::readState") == std::string::npos)
    throw UsageError(source + " was not written by padmap.py gen; refusing to install it");
  const std::string current = console_common::text_u(vove::read_text(dest, false, true), false);
  if (current.find("PSPadBackend::readState") == std::string::npos)
    throw UsageError(dest + " does not define PSPadBackend::readState; this checkout's pad layer changed, read it before "
                            "replacing it");
  const std::string backups = vove::S(args, "backups");
  py_makedirs(backups);
  struct stat st;
  const std::string orig = vove::path_join(backups, "ps2_pad.cpp.orig");
  // The .orig copy is made once, and just from a file without the marker. Otherwise a generated
  // mapping could be stored as the stock file and restore would bring back the wrong thing. lstat
  // lets even a dangling link count as an existing backup.
  if (current.find(MARKER) == std::string::npos && ::lstat(orig.c_str(), &st) != 0) {
    targets::copy2(dest, orig);
    console_common::say("backed up the stock file to " + orig);
  } else {
    // The stamp is in UTC and takes 16 characters plus the terminator, well within the buffer. Its
    // fields run from year to second, so names sort by time.
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    // Two installs in one second must not share a backup: the later one
    // would replace the earlier copy.
    std::string backup = vove::path_join(backups, std::string("ps2_pad.cpp.") + stamp + ".bak");
    // Counts up until a name is free: the plain stamp first, then "-2", "-3" and so on.
    for (int n = 2; ::lstat(backup.c_str(), &st) == 0; ++n)
      backup = vove::path_join(backups, std::string("ps2_pad.cpp.") + stamp + "-" + std::to_string(n) + ".bak");
    targets::copy2(dest, backup);
    console_common::say("backed up the current file to " + backup);
  }
  // Leaving an identical file unwritten keeps its modification time, so the next build has no
  // reason to compile it again.
  if (current == text) {
    console_common::say(dest + " is already this mapping; nothing to do");
    return 0;
  }
  // The backup above must have succeeded by now, because this overwrites the checkout's file.
  targets::write_whole(dest, text);
  console_common::say("installed " + source + " -> " + dest);
  vove::print("rebuild incrementally: cmake --build <your build dir> (one .cpp, no headers changed)");
  return 0;
}

int cmd_restore(const vove::Val& args) {
  const std::string dest = repo_pad_path(vove::S(args, "repo"));
  const std::string backup = vove::path_join(vove::S(args, "backups"), "ps2_pad.cpp.orig");
  struct stat st;
  // Uses the .orig copy alone; the time-stamped .bak files are for copying back by hand. The
  // mapping being replaced is not backed up here.
  if (::stat(backup.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    targets::copy2(backup, dest);
    console_common::say("restored the stock ps2_pad.cpp from " + backup);
    return 0;
  }
  throw UsageError("no backup at " + backup);
}

namespace {
// Gives the button's name as printed on that preset's pad, or the raylib name itself when the
// preset has no label for it.
std::string label_of(const Preset& p, const std::string& source) {
  for (const auto& [k, v] : *p.labels)
    if (k == source) return v;
  return source;
}
// An unknown name falls back to the first preset without an error, so callers that care must check
// the name first. The list must not be empty.
const Preset& preset_named(const std::string& name) {
  for (const Preset& p : presets())
    if (p.name == name) return p;
  return presets()[0];
}
}  // namespace

void print_presets(const std::vector<std::string>& names, bool json) {
  if (json) {
    // The keyboard bindings sit beside the presets, not inside them, because they are the same for
    // each one.
    vove::Val top = dict_of({{"keyboard", named_dict(keyboard_default())}});
    for (const std::string& n : names) {
      const Preset& p = preset_named(n);
      vove::Val buttons = vove::Val::dict();
      // Walks ds2_order instead of the preset's own table, so the buttons appear in the same order
      // for every preset.
      for (const std::string& b : ds2_order()) {
        std::vector<vove::Val> items;
        for (const std::string& s : nref(*p.buttons, b)) items.push_back(dict_of({{"raylib", s}, {"label", label_of(p, s)}}));
        buttons.d->set(b, vove::Val::list(items));
      }
      top.d->set(p.name, dict_of({{"title", p.title}, {"notes", p.note}, {"gamepad", p.gamepad}, {"buttons", buttons}}));
    }
    vove::DumpOpts o;
    o.indent = 2;
    vove::print(vove::dumps(top, o));
    return;
  }
  for (const std::string& n : names) {
    const Preset& p = preset_named(n);
    console_common::say(p.name + ": " + p.title);
    console_common::say("  " + p.note);
    // The text form skips the button list for a preset that ignores gamepads; the JSON form above
    // still includes it.
    if (p.gamepad == "none") {
      vove::print("  gamepads ignored; keyboard below");
    } else {
      for (const std::string& b : ds2_order()) {
        std::vector<std::string> items;
        for (const std::string& s : nref(*p.buttons, b)) items.push_back(label_of(p, s) + " (" + s + ")");
        // %-9s pads the name to nine columns so the arrows line up; a longer name is not cut, it
        // just pushes the arrow right.
        console_common::say(cfmt("  %-9s <- %s", b.c_str(), vove::join(items, ", ").c_str()));
      }
    }
    vove::print("");
  }
  vove::print("keyboard (every preset, works next to a pad unless keyboard_always is false):");
  for (const auto& [name, keys] : keyboard_default())
    console_common::say(cfmt("  %-13s <- %s", name.c_str(), vove::join(keys, ", ").c_str()));
}

void print_table(bool json) {
  // Both forms are built from these rows, so a change to the table shows up in each.
  vove::Val rows = table_rows();
  if (json) {
    vove::DumpOpts o;
    o.indent = 2;
    // active_low tells the reader that a cleared bit means pressed: with nothing held the mask is
    // 0xFFFF, and pressing the button on bit 3 gives 0xFFF7.
    vove::print(vove::dumps(dict_of({{"buttons", rows},
                                     {"sticks", dict_of({{"data[4]", "RX"},
                                                         {"data[5]", "RY"},
                                                         {"data[6]", "LX"},
                                                         {"data[7]", "LY"},
                                                         {"centre", "0x80"},
                                                         {"range", "0x00 (left/up) to 0xFF (right/down)"}})},
                                     {"active_low", true}}),
                            o));
    return;
  }
  vove::print("DualShock 2 report (32 bytes) as PS2Recomp's PSPadBackend::readState fills it");
  vove::print("  data[0] = 0x01, data[1] = 0x73 (analog), buttons ACTIVE-LOW: 0 = pressed, 0xFFFF = none");
  vove::print("");
  // The column widths repeat those of the row format below, so change the two together. The one
  // difference is bit, a number in the rows and a heading here.
  console_common::say(
      cfmt("  %-9s %-7s %-8s %-4s %-32s %s", "button", "mask", "byte", "bit", "raylib (default)", "keyboard"));
  for (const vove::Val& r : *rows.l)
    console_common::say(cfmt("  %-9s %-7s %-8s %-4lld %-32s %s", vove::S(r, "button").c_str(),
                             vove::S(r, "mask").c_str(), vove::S(r, "byte").c_str(), (long long)vove::get(r, "bit").i,
                             vove::S(r, "raylib").c_str(), vove::S(r, "keyboard").c_str()));
  vove::print("");
  vove::print("  sticks: data[4] RX, data[5] RY, data[6] LX, data[7] LY; 0x80 centre,");
  vove::print("          0x00 = full left/up, 0xFF = full right/down");
}

}  // namespace vevazizov::padmap
