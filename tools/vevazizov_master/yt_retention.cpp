// yt-retention/retention: reads YouTube Studio's audience-retention export and
// names the hook leak, the cliffs and the slide, with what was said at each
// cliff when a transcript is given.
#include <algorithm>
#include <cmath>
#include <optional>

#include "runtime/csv.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace vevazizov::yt_retention {

using vove::PyErr;
using vove::Val;

const char* const DOC =
    "retention - read a YouTube Studio audience-retention export and find the leaks.\n"
    "\n"
    "    zolva-server tool yt-retention/retention retention.csv\n"
    "    zolva-server tool yt-retention/retention retention.csv --transcript transcript.srt   # names what was "
    "said at each drop\n"
    "    zolva-server tool yt-retention/retention retention.csv --json\n"
    "\n"
    "Get the file from Studio: Analytics -> a video -> Engagement -> the audience-retention chart ->\n"
    "the download icon -> \"Audience retention\". Two columns, a position (percent or seconds) and a\n"
    "percentage still watching.\n"
    "\n"
    "It reports three things, because they are three different problems with three different fixes:\n"
    "  HOOK LEAK    what you lost in the first 30 seconds\n"
    "  CLIFFS       single steep drops - a specific moment people left at\n"
    "  SLIDE        the steady bleed rate across the flat middle\n"
    "\n"
    "With --transcript it prints what you were saying at each cliff, which is the only version of this\n"
    "report you can act on without scrubbing the video yourself.\n";

// Takes the first two cells of each row that read as numbers, as position and share still
// watching. Percent signs and commas are removed first, so "1,045.5" becomes 1045.5. A header row
// yields no numbers and drops out without special treatment.
std::vector<std::pair<double, double>> load_csv(const std::string& path) {
  const std::string text = vove::read_text_utf8(path, true, true, true);
  std::vector<std::pair<double, double>> points;
  for (const std::vector<std::string>& row : vove::csv_rows(text, ',')) {
    std::vector<double> nums;
    for (const std::string& cell : row) {
      const std::string t = vove::replace_all(vove::replace_all(vove::strip(cell), "%", ""), ",", "");
      try {
        nums.push_back(master::py_float(t));
      } catch (const PyErr& e) {
        // A ValueError only means that the cell is not a number, and the cell is skipped; any
        // other error is passed on.
        if (e.type != "ValueError") throw;
      }
      if (nums.size() >= 2) break;
    }
    if (nums.size() >= 2) points.push_back({nums[0], nums[1]});
  }
  return points;
}

namespace {

// One steep drop as it is reported, with rounded values. The time in seconds stays empty when
// positions are percentages and no duration was given.
struct Cliff {
  double from, to, lost;
  std::optional<double> at_seconds;
};

// Descending order that never puts a NaN ahead: -1, 0, 1 as x is below,
// equal to or above y, a NaN being below everything.
int cmp(double x, double y) {
  // Two NaNs count as equal, so that comparing them in either order gives the same answer, as the
  // sort requires.
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? -1 : 1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

int main(const std::vector<std::string>& argv) {
  const auto [args, json] = master::take_flag(argv, "--json");
  const std::optional<std::string> transcript = master::option_value(args, "--transcript");
  std::vector<std::string> pos;
  // The transcript's own path is left out, so that it cannot be taken for the csv when it comes
  // first.
  for (const std::string& a : args)
    if (!vove::starts(a, "--") && !(transcript && a == *transcript)) pos.push_back(a);
  if (pos.empty() || !vove::exists(pos[0])) {
    vove::print(vove::control_escape_text(DOC));
    return 1;
  }
  const std::string& path = pos[0];
  const std::vector<std::pair<double, double>> pts = load_csv(path);
  // Fewer than eight usable rows end the run with exit code 1, so everything below can read the
  // first and last point without checking.
  if (pts.size() < 8) {
    vove::print("could not read at least 8 data points from that csv");
    return 1;
  }
  double x_max = pts[0].first;
  for (const auto& p : pts) x_max = std::max(x_max, p.first);
  // The unit is worked out from the data: if the largest position is at most 100.5 the column is
  // read as percentages, otherwise as seconds.
  const bool percent = x_max <= 100.5;
  std::optional<double> duration;
  if (const std::optional<std::string> d_arg = master::option_value(args, "--duration")) {
    const double d = master::py_float(*d_arg);
    // A duration of zero is treated as not given, because the length of the opening is found by
    // dividing by it.
    if (d != 0) duration = d;
  }
  // Losses are measured from the first point's value; if that is zero, 100 stands in for it.
  const double base = pts[0].second == 0 ? 100.0 : pts[0].second;
  // The opening is 30 seconds, expressed in the unit of the positions. For a 600-second video in
  // percentages that is 30 / 600 * 100 = 5; without a duration the first 10 percent are used.
  const double hook_end = !percent ? 30.0 : (duration ? 30 / *duration * 100 : 10.0);
  std::optional<double> low;
  // The leak is measured to the lowest point in the opening, not the last one. Values of 100, 82,
  // 70 and 74 give a loss of 30, which is "leaking". If no point lies in the opening the loss is
  // 0.
  for (const auto& p : pts)
    if (p.first <= hook_end && (!low || p.second < *low)) low = p.second;
  const double loss = base - (low ? *low : base);
  const std::string verdict = loss < 25 ? "healthy" : (loss < 40 ? "leaking" : "severe");

  // One entry for each pair of neighbouring points. A fall from 80 to 74 between positions 10 and
  // 12 loses 6 at a rate of 3 per unit; a rise gives a negative rate.
  std::vector<Drop> drops;
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    const double width = pts[i + 1].first - pts[i].first;
    const double lost = pts[i].second - pts[i + 1].second;
    // Two points at the same position would divide by zero, so their loss is used as the rate
    // unchanged.
    drops.push_back({lost / (width == 0 ? 1.0 : width), pts[i].first, pts[i + 1].first, lost});
  }
  // The steepest rate comes first, and equal rates go to the later position. The cliffs below rely
  // on this order.
  std::stable_sort(drops.begin(), drops.end(), [](const Drop& a, const Drop& b) {
    if (int c = cmp(a.rate, b.rate)) return c > 0;
    if (int c = cmp(a.from, b.from)) return c > 0;
    if (int c = cmp(a.to, b.to)) return c > 0;
    return cmp(a.lost, b.lost) > 0;
  });
  std::vector<Cliff> cliffs;
  // Only the five steepest drops are considered, and those that lost 0.8 or less are left out
  // without a replacement. The loop goes on past them because the order is by rate: a narrow drop
  // can be steep and lose little, with a larger one after it.
  for (size_t k = 0; k < drops.size() && k < 5; ++k) {
    const Drop& d = drops[k];
    if (!(d.lost > 0.8)) continue;
    Cliff c{vove::round_n(d.from, 2), vove::round_n(d.to, 2), vove::round_n(d.lost, 2), std::nullopt};
    // Positions in seconds are used directly; percentages need the duration, so 25 percent of 600
    // seconds becomes 150.0. Without it the cliff has no time and cannot be matched to the
    // transcript.
    if (!percent)
      c.at_seconds = vove::round_n(d.from, 1);
    else if (duration)
      c.at_seconds = vove::round_n(d.from / 100 * *duration, 1);
    cliffs.push_back(c);
  }
  // The slide is the plain mean of the rates of all drops that start after the opening, cliffs
  // included. With none there it is 0.
  std::vector<double> rates;
  for (const Drop& d : drops)
    if (d.from > hook_end) rates.push_back(d.rate);
  const double slide = rates.empty() ? 0.0 : master::py_sum(rates) / double(rates.size());

  // What was said is stored under the cliff's start position as text. The report looks it up by
  // the same formatting, so both places must change together.
  vove::Dict said;
  if (transcript && !transcript->empty() && vove::exists(*transcript)) {
    const std::vector<yt_deadair::Cue> cues = yt_deadair::load(*transcript);
    for (const Cliff& c : cliffs) {
      if (!c.at_seconds) continue;
      const double t = *c.at_seconds;
      std::vector<std::string> near;
      for (const auto& q : cues)
        if (q.start <= t + 4 && q.end >= t - 4) near.push_back(q.text);
      said.set(vove::float_repr(c.from), Val(vove::cpslice(vove::join(near, " "), 0, 140)));
    }
  } else if (transcript) {
    // A mistyped transcript path would otherwise leave a report that looks
    // complete but quotes nothing.
    vove::eprint("no transcript at " + vove::str_repr(*transcript) + " - the cliffs are shown without what was said");
  }

  if (json) {
    Val list = Val::list();
    // A cliff without a known time still gets its "at_seconds" key, with an empty value, so every
    // entry has the same fields.
    for (const Cliff& c : cliffs)
      list.l->push_back(yt::dict_of({{"from", c.from},
                                     {"to", c.to},
                                     {"lost", c.lost},
                                     {"at_seconds", c.at_seconds ? Val(*c.at_seconds) : Val()}}));
    Val said_v = Val::dict();
    *said_v.d = said;
    // The healthy, leaking or severe verdict is not part of the JSON; a script gets the number in
    // "hook_leak" and has to judge it itself.
    yt::print_json(yt::dict_of({{"points", int64_t(pts.size())},
                                {"start", base},
                                {"hook_leak", vove::round_n(loss, 2)},
                                {"end", pts.back().second},
                                {"cliffs", list},
                                {"slide_per_unit", rates.empty() ? Val(0) : Val(vove::round_n(slide, 3))},
                                {"said", said_v}}),
                   1);
    return 0;
  }
  vove::print("");
  vove::print(vove::control_escape_text("  " + path + "   " + std::to_string(pts.size()) + " points   " + vove::fmt_f(pts[0].second, 1) +
              "% -> " + vove::fmt_f(pts.back().second, 1) + "%"));
  vove::print("");
  vove::print(vove::control_escape_text("  HOOK LEAK   " + vove::fmt_f(loss, 1) + "% lost in the opening   [" + verdict + "]"));
  vove::print("              under 25 is healthy for this length. Fix the first line before anything else.");
  vove::print("");
  vove::print("  CLIFFS      the moments people actually left");
  for (const Cliff& c : cliffs) {
    // Shows the time in whole seconds with an "s" when it is known, otherwise the bare position.
    const std::string when = c.at_seconds ? vove::fmt_f(*c.at_seconds, 0) + "s" : vove::float_repr(c.from);
    std::string line = "    -" + vove::rjust(vove::fmt_f(c.lost, 1), 5) + "%  at " + vove::rjust(when, 8);
    // The quotation is added only if at least one cliff was matched against a transcript, so a run
    // without one prints no empty quotes.
    if (!said.empty()) line += "   \"" + said.at(vove::float_repr(c.from), Val("")).s + "\"";
    vove::print(vove::control_escape_text(line));
  }
  if (cliffs.empty()) vove::print("    none steeper than 0.8% - the loss is all slide, not moments");
  vove::print("");
  vove::print(vove::control_escape_text("  SLIDE       " + vove::fmt_f(slide, 3) + "% per unit across the middle"));
  vove::print("              a flat slide is pacing, not content. Cut the middle, do not rewrite it.");
  vove::print("");
  return 0;
}

}  // namespace vevazizov::yt_retention

// Registers main under the name that DOC shows in its usage lines.
VEVAZIZOV_REG(reg_retention, "yt-retention/retention", vevazizov::yt_retention::main);
