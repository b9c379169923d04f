// replica-diff/imgdiff: compares a screenshot of the original app with the
// same screen of the clone, prints a scored report or the result as JSON,
// optionally writes a diff image, and gates on --fail-under.
#include <cmath>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_social/replica.h"
#include "tools/vevazizov_social/replica/replica_tools.h"

namespace vevazizov::rp_imgdiff {

using vove::Val;

// Formats the record that compare() returns, and relies on its keys and on its regions being
// sorted by size. The result has no line feed at the end; the caller adds it.
std::string render_text(const Val& result, const std::string& original, const std::string& clone) {
  std::vector<std::string> lines;
  lines.push_back("  " + original + " vs " + clone);
  const double score = vove::get(result, "score").num();
  // Scales the score to a bar of 24 characters: 90.0 gives 21.6, so 22 marks and 2 dots.
  const auto n = int64_t(std::nearbyint(score / 100 * 24));
  // A negative count cast to size_t would ask for a huge string, hence the lower bound of 0 on
  // both parts.
  const std::string bar = std::string(size_t(std::max<int64_t>(0, n)), '#') +
                          std::string(size_t(std::max<int64_t>(0, 24 - n)), '.');
  lines.push_back("  " + vove::ljust(vove::upper(vove::S(result, "mode")), 6) + " " + bar + "  " +
                  vove::rjust(vove::fmt_f(score, 1), 5) + "  " + vove::upper(vove::S(result, "verdict")));
  const double delta = vove::get(result, "height_delta_pct").num();
  // Smaller height differences are not mentioned. The sign comes from clone minus original at the
  // common width: 800 against 1000 rows is +25, printed as 25% taller.
  if (std::fabs(delta) >= 5.0)
    lines.push_back("  height: the clone is " + vove::fmt_f(std::fabs(delta), 0) + "% " +
                    (delta > 0 ? "taller" : "shorter") + " than the original");
  const Val regions = vove::get(result, "regions");
  if (!regions.is_list() || regions.l->empty()) {
    lines.push_back("  no differing regions");
  } else {
    lines.push_back("  where they differ (original's pixels, biggest first):");
    size_t shown = 0;
    for (const Val& r : *regions.l) {
      // At most eight regions are printed; the JSON output has them all.
      if (shown++ == 8) break;
      lines.push_back("    " + vove::ljust(vove::S(r, "where"), 14) + " x=" + std::to_string(vove::get(r, "x").i) +
                      " y=" + std::to_string(vove::get(r, "y").i) + " w=" + std::to_string(vove::get(r, "w").i) +
                      " h=" + std::to_string(vove::get(r, "h").i));
    }
  }
  return vove::join(lines, "\n");
}

// Returns 2 if an image cannot be read, 1 if the score is below --fail-under, and 0 otherwise.
int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "imgdiff";
  parser.description = "Screenshot diff for replica-diff. Standard library only.";
  parser.pos("original").help = "screenshot of the original app (PNG)";
  parser.pos("clone").help = "the same screen in your clone (PNG)";
  vove::Arg& mode = parser.opt({"--mode"}).def("layout");
  mode.choices = {"layout", "pixel"};
  vove::Arg& width = parser.opt({"--width"}).def(480);
  width.type = "int";
  width.help = "compare at this width (default 480)";
  vove::Arg& cols = parser.opt({"--cols"}).def(12);
  cols.type = "int";
  cols.help = "grid columns (default 12)";
  vove::Arg& tol = parser.opt({"--tolerance"}).def(24);
  tol.type = "int";
  tol.help = "pixel mode: per-channel difference ignored (default 24)";
  parser.opt({"--out"}).help = "write a diff image here (PNG)";
  parser.opt({"--json"}).store_true().help = "print JSON instead of text";
  vove::Arg& fail = parser.opt({"--fail-under"});
  fail.type = "float";
  fail.help = "exit 1 when the score is below this";
  const Val args = vove::parse_args(parser, argv);

  const std::string original = vove::S(args, "original"), clone = vove::S(args, "clone");
  const std::string out = vove::S(args, "out");
  Img a, b;
  try {
    a = read_png(original);
    b = read_png(clone);
  } catch (const vove::PyErr& e) {
    // Only a bad PNG, a file error or a failed decompression becomes a message with exit code 2;
    // other errors pass on.
    if (e.type != "PngError" && e.type != "OSError" && e.type != "zlib.error") throw;
    vove::eprint(std::string("imgdiff: ") + e.what());
    return 2;
  }
  // The final 40 is the edge threshold, which compare() uses in layout mode only; --tolerance in
  // turn matters only in pixel mode.
  auto [rec, diff] = compare(a, b, vove::S(args, "mode"), vove::get(args, "width").i, vove::get(args, "cols").i,
                             vove::get(args, "tolerance").i, 40);
  rec.d->set("files", rp::sdict({{"original", Val(original)}, {"clone", Val(clone)}}));
  if (!out.empty()) {
    // The diff has the compared size, not that of either screenshot, so the size must be taken
    // from the record.
    const Val at = vove::get(rec, "compared_at");
    write_png(out, vove::get(at, "width").i, vove::get(at, "height").i, diff);
    // Set before the record is printed, so that the JSON names the image, and after the write, so
    // that a write that throws leaves no such entry.
    rec.d->set("diff_image", Val(out));
  }
  if (vove::B(args, "json")) {
    rp::print_json(rec);
  } else {
    vove::out(vove::control_escape_text(render_text(rec, original, clone) + "\n"));
    if (!out.empty()) vove::out(vove::control_escape_text("  diff image: " + out + "\n"));
  }
  // Without --fail-under the score never affects the exit code.
  const Val threshold = vove::get(args, "fail_under");
  if (threshold.is_none()) return 0;
  // Uses the recorded score, which has one decimal: 89.96 is stored as 90.0 and passes a limit of
  // 90. A score equal to the limit passes.
  return vove::get(rec, "score").num() < threshold.num() ? 1 : 0;
}

}  // namespace vevazizov::rp_imgdiff
