// ig-reel/beats: a Reel script as a fixed-width beat sheet, or the beat
// analysis as JSON.
#include <cmath>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace vevazizov::ig_beats {

using vove::Val;

std::string tc(double t) {
  double s = std::fmod(t, 60.0);
  double m = (t - s) / 60.0;
  if (s != 0 && s < 0) s += 60, m -= 1;
  if (s == 0) s = 0.0;
  if (m != 0) m = std::floor(m) + (m - std::floor(m) > 0.5 ? 1 : 0);
  // An endless start (a near-zero rate) has no minute count; py_trunc refuses
  // it with Python's error instead of converting garbage.
  return std::to_string(vevazizov::ig::py_trunc(m)) + ":" + vevazizov::ig::pad0(vove::fmt_f(s, 1), 4);
}

void render(const Val& r) {
  const std::string SEP = " \xc2\xb7 ";
  auto f1 = [](const Val& v) { return vove::fmt_f(vove::to_float(v), 1); };
  std::string h = "BEAT SHEET " + SEP + " " + vove::pystr(vove::get(r, "total_words")) + " words " + SEP + " ~" +
                  f1(vove::get(r, "total_seconds")) + "s at " + vove::pystr(vove::get(r, "wpm")) + " wpm";
  const Val target = vove::get(r, "target");
  if (vove::truthy(target)) h += " " + SEP + " target " + vove::pystr(target) + "s";
  const size_t width = std::max<size_t>(72, vove::cplen(h));
  // Every line is made before the first is printed, so a start that cannot be
  // shown stops the sheet before any of it is out.
  std::vector<std::string> lines = {"", h, std::string(width, '=')};
  for (const Val& b : vove::iter(vove::get(r, "beats"))) {
    lines.push_back("  " + tc(vove::to_float(vove::get(b, "start"))) + "  " +
                    vove::rjust(f1(vove::get(b, "dur")), 4) + "s  " + vove::ljust(vove::S(b, "label"), 8) +
                    vove::S(b, "text"));
    for (const Val& f : vove::iter(vove::get(b, "flags"))) lines.push_back(std::string(25, ' ') + "^ " + f.s);
  }
  lines.push_back(std::string(width, '-'));
  for (const Val& n : vove::iter(vove::get(r, "notes"))) lines.push_back("  - " + n.s);
  lines.push_back("");
  for (const std::string& l : lines) vove::print(vove::control_escape_text(l));
}

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "beats";
  p.description = "Time a Reel script into a beat sheet.";
  master::input_arg(p, "script file, or - for stdin");
  vove::Arg& wpm = p.opt({"--wpm"}).def(165);
  wpm.type = "float";
  wpm.help = "speaking rate (default 165)";
  vove::Arg& target = p.opt({"--target"});
  target.type = "float";
  target.help = "target length in seconds";
  p.opt({"--json"}).store_true();
  const Val a = vove::parse_args(p, args);
  const std::string path = vove::S(a, "input");
  const std::string text = master::read_input(path);
  const Val result = analyse(text, vove::get(a, "wpm"), vove::get(a, "target"));
  if (result.is_none()) {
    vove::eprint("empty script");
    return 2;
  }
  if (vove::B(a, "json")) {
    yt::print_json(result, 2, true);
  } else {
    render(result);
  }
  return 0;
}

}  // namespace vevazizov::ig_beats

VEVAZIZOV_REG(reg_beats, "ig-reel/beats", vevazizov::ig_beats::main);
