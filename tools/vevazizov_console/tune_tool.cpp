// console-physics/tune: the command line, and the scan and fps reports over
// the float search (the patch planner is in tune_patch.cpp).
#include <cmath>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/tune.h"

namespace vevazizov::console_tune {

using console_common::a08;
using console_common::cfmt;
using console_common::InputError;
using vove::Val;

namespace {

// cmd_fps uses these lines in two ways: printed one by one in the text report, and joined with
// single spaces into one JSON string, so they must read as a paragraph without trailing spaces.
// The size is written out: if an entry is removed and the 6 stays, the last slot is a null pointer
// that both uses would turn into a string.
const char* const FPS_CAVEAT[6] = {
    "These are candidates, not answers. Many games pace frames with a vsync count (wait 2 vsyncs = 30 fps),",
    "an integer the scan cannot see: look in Ghidra for the loop that waits on vsync (sceGsSyncV, a vsync",
    "semaphore) and the number it waits for.",
    "A 60 fps unlock also needs the game's logic to scale by the frame time: if movement, physics or",
    "animation are counted per frame, doubling the frame rate doubles the game speed. Change one",
    "candidate at a time and test in PCSX2 first (tune.py patch), then bake it in with /vovadev-oda."};


}  // namespace

// Shared by cmd_scan and cmd_fps. The title line needs the totals before the first hit is shown,
// so the list is walked twice. show_target adds the label of the matched target, which helps
// cmd_fps with its eight targets and would be noise for the single target of cmd_scan.
void print_hits(const Elf& elf, const std::vector<Hit>& hits, const std::string& title, bool show_target) {
  size_t data = 0;
  // The comparison adds 1 or 0. Whatever is not "data" counts as built in code, matching the else
  // branch below: 7 hits with 3 in data give "3 in data, 4 built in code".
  for (const Hit& h : hits) data += h.kind == "data";
  console_common::say(title + cfmt(": %zu in data, %zu built in code", data, hits.size() - data));
  for (const Hit& h : hits) {
    const std::string suffix = show_target ? "  [" + h.target + "]" : "";
    if (h.kind == "data") {
      // Where a hit lies is named by the ELF's own symbols and sections:
      // control bytes escaped.
      console_common::say("\nDATA  " + a08(h.addr) + "  " + vove::ljust(vove::control_escape(h.where), 22) + " " +
                          fmt(h.value) + " (" + a08(h.bits) + ")" + vove::control_escape(suffix));
      if (h.read_by.empty()) {
        vove::print("      read by: nothing found by lui or $gp addressing (check xrefs in Ghidra)");
      } else {
        // At most six readers are spelled out and the rest are counted. With 9 readers the line
        // lists 6 and ends in "and 3 more"; with exactly 6 nothing is added.
        std::vector<std::string> parts;
        for (size_t i = 0; i < h.read_by.size() && i < 6; ++i)
          parts.push_back(h.read_by[i].insn + " at " + a08(h.read_by[i].at) + " (" + h.read_by[i].via + ")");
        console_common::say("      read by: " + vove::join(parts, ", ") +
                            (h.read_by.size() > 6 ? cfmt(" and %zu more", h.read_by.size() - 6) : ""));
      }
    } else {
      // A negative lo means that a single lui makes the whole constant. Otherwise lo_op names the
      // second instruction, which supplies the low half.
      console_common::say("\nCODE  " + a08(h.addr) + "  " + vove::ljust(vove::control_escape(h.where), 22) + " " +
                          fmt(h.value) + " (" + a08(h.bits) + ") built by " +
                          (h.lo >= 0 ? "lui + " + h.lo_op : std::string("lui")) +
                          cfmt(", then mtc1 into $f%d", h.freg) + vove::control_escape(suffix));
      // The lines around the hit come from context(), and they are escaped here because they can
      // carry text taken from the ELF.
      for (const std::string& l : context(elf, h, 2, 2)) console_common::say("      " + vove::control_escape(l));
    }
  }
}

// No hits give an empty list, not null, so readers of the JSON can loop over "hits" without a
// check.
Val hits_json(const std::vector<Hit>& hits) {
  Val l = Val::list();
  for (const Hit& h : hits) l.l->push_back(hit_json(h));
  return l;
}

// Checks the value and tolerance before the ELF is opened, so bad input fails early. Both output
// modes return 0 when something was found and 1 when nothing was, which is what the epilog in main
// promises.
int cmd_scan(const Val& args) {
  const double value = vove::to_float(vove::get(args, "value"));
  check_value(value);
  Val t = vove::get(args, "tol");
  // The default is 0.1% of the magnitude with a floor of 1e-6. For 9.8 that is 0.0098; for 0 the
  // percentage would be 0, and the floor keeps a small window open. fabs keeps the tolerance
  // positive for a negative value such as -9.8.
  const double tol = t.is_none() ? std::max(1e-6, std::fabs(value) * 0.001) : vove::to_float(t);
  if (tol < 0) throw InputError("--tol must be zero or more");
  const Elf elf(vove::S(args, "elf"));
  const long long limit = vove::to_int(vove::get(args, "limit"));
  const std::vector<Hit> hits = search(elf, {Target{fmt(value), value, tol}}, limit);
  if (vove::B(args, "json")) {
    // Needed here just for the $gp value, which becomes null in the JSON when the analysis has
    // none.
    const Analysis& a = analyze(elf);
    console_common::print_json(console_common::dict_of({{"elf", Val(elf.name)},
                                                        {"value", Val(value)},
                                                        {"tol", Val(tol)},
                                                        {"gp", a.gp ? Val(a08(*a.gp)) : Val()},
                                                        {"hits", hits_json(hits)}}));
    return hits.empty() ? 1 : 0;
  }
  print_hits(elf, hits, fmt(value) + " (+/- " + fmt(tol) + ") in " + elf.name, false);
  if (hits.empty()) {
    console_common::say(
        "\nNothing. Try a wider --tol, the value in other units (9.8 m/s2 may be 980 cm/s2, 0.98 per frame, or "
        "9.8/60), or find it while playing with PCSX2's memory search.");
    return 1;
  }
  // The list reaching the limit is the sign that the search may have stopped early, so exactly 50
  // hits at limit 50 also print this. A limit of zero or less prints no such line.
  if (limit > 0 && (long long)hits.size() >= limit) vove::print(cfmt("\n(first %lld shown: --limit to see more)", limit));
  console_common::say("\nNext: try one in PCSX2:  tune.py patch " + elf.name + " --addr <address> --float <new value>");
  return 0;
}

int cmd_fps(const Val& args) {
  const Elf elf(vove::S(args, "elf"));
  // The labels become the target names that print_hits shows in brackets. The frame times are in
  // seconds, and each has its rate in the table as well, since a game may store either form.
  const std::pair<const char*, double> rows[] = {{"1/60 s, one NTSC frame", 1.0 / 60}, {"1/30 s, a 30 fps frame", 1.0 / 30},
                                                 {"60 per second", 60.0},            {"30 per second", 30.0},
                                                 {"1/50 s, one PAL frame", 0.02},    {"1/25 s, a 25 fps PAL frame", 0.04},
                                                 {"50 per second (PAL)", 50.0},      {"25 per second (PAL)", 25.0}};
  std::vector<Target> targets;
  // The window is 0.5% to both sides. Around 60 that is 59.7 to 60.3, so the NTSC rate 59.94 is
  // found too; around 30 it is 29.85 to 30.15, which takes in 29.97. The windows of neighbouring
  // rows do not overlap.
  for (const auto& [label, v] : rows) targets.push_back(Target{label, v, std::fabs(v) * 0.005});
  const std::vector<Hit> hits = search(elf, targets, vove::to_int(vove::get(args, "limit")));
  if (vove::B(args, "json")) {
    std::vector<std::string> lines(std::begin(FPS_CAVEAT), std::end(FPS_CAVEAT));
    console_common::print_json(console_common::dict_of(
        {{"elf", Val(elf.name)}, {"hits", hits_json(hits)}, {"caveat", Val(vove::join(lines, " "))}}));
    // An empty result still prints complete JSON with the caveat; the exit code alone marks it as
    // nothing found.
    return hits.empty() ? 1 : 0;
  }
  print_hits(elf, hits, "Frame-timing candidates in " + elf.name, true);
  vove::print("");
  // Printed without hits as well, because a game that counts vsyncs has no such float and the
  // advice then matters most.
  for (const char* l : FPS_CAVEAT) console_common::say(l);
  return hits.empty() ? 1 : 0;
}

// Builds the parser for the three subcommands and hands over to dispatch. The option names
// declared here are the keys the cmd_ functions read from args, without the dashes, so the two
// must be renamed together.
int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "tune";
  p.description =
      "Find the float32 numbers that decide how a PS2 game moves (speed, gravity, grip, jump height, frame rate) and "
      "print the patches to change them.";
  p.epilog = "Exit codes: 0 ok, 1 nothing found or an approximation was used, 2 bad input.";
  vove::Parser& scan = p.sub("scan");
  scan.help = "find a float value in data and in lui/ori/mtc1 code";
  scan.pos("elf").help = "the game's main ELF";
  vove::Arg& v = console_common::required_opt(scan, "--value");
  v.type = "float";
  v.help = "the number to look for, e.g. 9.8";
  vove::Arg& tol = scan.opt({"--tol"});
  tol.type = "float";
  tol.help = "absolute tolerance (default 0.1% of the value)";
  vove::Arg& lim = scan.opt({"--limit"}).def(50);
  lim.type = "int";
  lim.help = "most hits to show (default 50)";
  scan.opt({"--json"}).store_true().help = "machine-readable output";
  vove::Parser& fps = p.sub("fps");
  fps.help = "list frame-timing candidates (1/60, 1/30, 60, 30, PAL 50/25)";
  fps.pos("elf").help = "the game's main ELF";
  // A separate default from the one in scan: one search here covers eight targets, so more hits
  // are expected.
  vove::Arg& fl = fps.opt({"--limit"}).def(100);
  fl.type = "int";
  fl.help = "most hits to show (default 100)";
  fps.opt({"--json"}).store_true().help = "machine-readable output";

  vove::Parser& patch = p.sub("patch");
  patch.help = "print pnach + TOML/override lines that set a new float value";
  patch.pos("elf").help = "the game's main ELF";
  vove::Arg& addr = console_common::required_opt(patch, "--addr");
  addr.help = "a data float, or the lui / ori / addiu of a constant (hex)";
  vove::Arg& fl32 = console_common::required_opt(patch, "--float");
  fl32.type = "float";
  fl32.help = "the new value, e.g. 12.5";
  vove::Arg& place = patch.opt({"--place"});
  place.type = "int";
  place.choices = {"0", "1", "2"};
  place.help = "pnach place (default 0 for data, 1 for code)";
  // Without this flag the patch command may round, which the epilog's exit code 1 reports as an
  // approximation.
  patch.opt({"--exact"}).store_true().help = "refuse instead of rounding when a lone lui cannot hold the value";
  patch.opt({"--json"}).store_true().help = "machine-readable output";

  // guard surrounds the command call, so an InputError thrown in a command is reported under the
  // "tune: error" prefix. Names other than fps and scan fall through to cmd_patch, so a new
  // subcommand needs its own test before that last line.
  return console_common::dispatch(p, argv, [](const std::string& cmd, const Val& args) {
    return console_common::guard("tune: error", [&]() -> int {
      if (cmd == "fps") return cmd_fps(args);
      if (cmd == "scan") return cmd_scan(args);
      return cmd_patch(args);
    });
  });
}

}  // namespace vevazizov::console_tune

// Ties main to the tool path by which the runtime finds it.
VEVAZIZOV_REG(reg_tune, "console-physics/tune", vevazizov::console_tune::main);
