// ridovuri-timemachine/timemachine: replays one planned day trade against the
// ticker's own last 60 days of five-minute bars, writes the verdict, the
// report or JSON, the saved result and an ASCII fan chart.
#include <algorithm>
#include <cmath>
#include <set>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/timemachine.h"

namespace vevazizov::ridovuri_timemachine {

using vove::Val;

namespace {

// A day listed here closes at 13:00 in time_machine; a day that is not listed is taken to run
// until 16:00. The dates are compared as text, so they must keep the YYYY-MM-DD form.
constexpr std::pair<const char*, const char*> EARLY_CLOSE[] = {
    {"2026-11-27", "day after Thanksgiving"}, {"2026-12-24", "Christmas Eve"}, {"2027-11-26", "day after Thanksgiving"}};

bool early_close(const std::string& day) {
  for (const auto& [d, name] : EARLY_CLOSE)
    if (day == d) return true;
  return false;
}

std::string f2(double x) { return vove::fmt_f(x, 2); }

// Gives positive values and zero a plus sign, so 0.25 reads "+0.250"; negative values bring their
// own sign.
std::string signed3(double x) {
  std::string t = vove::fmt_f(x, 3);
  return t[0] == '-' ? t : "+" + t;
}

// Takes a fraction, not a percentage: 0.4567 gives "45.7 %".
std::string pct(double x) { return vove::fmt_f(x * 100, 1) + " %"; }

std::string general(double x) { return vove::fmt_g(x, 6, false); }

}  // namespace

std::vector<std::pair<std::string, std::string>> early_close_table() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [d, name] : EARLY_CLOSE) out.emplace_back(d, name);
  return out;
}

// Turns chart text and a normalized plan into the result document that report, render_chart and
// the saved file share. Input is checked first, then bars are grouped into sessions, full earlier
// sessions form the pool, and the simulation and the history replay run on them. Unusable input
// throws TMError. The plan must already hold the members read with at(), such as symbol, entry_bar
// and date.
Val time_machine(const std::string& chart_text, const Val& plan, int64_t now, int64_t replays, int64_t seed, int64_t window, const Val& until,
                 const std::string& source) {
  if (replays < 1 || replays > 1000000) throw TMError("--replays must be between 1 and 1,000,000");
  if (window < 0 || window > 10) throw TMError("--window must be between 0 and 10 bars");
  std::string symbol = vove::pystr(plan.d->at("symbol"));
  Val result = chart_result(chart_text, symbol);
  Val meta;
  std::vector<TBar> bars;
  Dropped dropped;
  parse_bars(result, now, meta, bars, dropped);
  Val ms = vove::dget(meta, "symbol", Val());
  std::string chart_symbol = vove::truthy(ms) ? vove::upper(vove::pystr(ms)) : "";
  // Dots in the plan's symbol are compared as hyphens, the way the chart data writes them: ABC.B
  // in the plan matches ABC-B in the data. Data that names no symbol passes without this test.
  if (!chart_symbol.empty() && chart_symbol != vove::replace_all(symbol, ".", "-"))
    throw TMError("the data is for " + chart_symbol + " but the plan is for " + symbol);
  Val gran = vove::dget(meta, "dataGranularity", Val());
  // A missing granularity is accepted; a stated one must be the text "5m", because the slot
  // arithmetic below counts in five-minute steps.
  if (vove::truthy(gran) && !(gran.is_str() && gran.s == "5m"))
    throw TMError("the data has " + vove::pystr(gran) + " bars; the time machine needs 5-minute bars");
  if (bars.empty()) throw TMError("no complete 5-minute bars for " + symbol + " in the data");
  int64_t entry_bar = vove::to_int(plan.d->at("entry_bar"));
  std::string day = vove::pystr(plan.d->at("date")), entry_time = vove::pystr(plan.d->at("entry_time"));
  bool early = early_close(day);
  // Times are minutes after midnight: 570 is 9:30, 780 is 13:00 and 960 is 16:00.
  int64_t close = early ? 780 : 960;
  int64_t until_minute = until.is_none() ? close : parse_clock(until, "--until");
  if ((until_minute - 570) % 5 != 0 || until_minute > close)
    throw TMError("--until must be on the 5-minute grid and no later than " + clock12(close) + (early ? " (an early close)" : ""));
  // Counts the bars from 9:30 to the end time. An end at 16:00 gives (960 - 570) / 5 = 78 bars, so
  // the last one has index 77.
  int64_t n = (until_minute - 570) / 5;
  // An end before 9:30 is rounded down to a negative count: 565 gives -((5 + 4) / 5) = -1 and a
  // last_bar of -2. The next test then refuses it for an entry bar of 0 or later.
  if ((until_minute - 570) < 0) n = -((570 - until_minute + 4) / 5);
  int64_t last_bar = n - 1;
  if (last_bar <= entry_bar)
    throw TMError("--until " + clock12(until_minute) + " leaves nothing to replay after the " + entry_time + " entry");
  Sessions sessions = split_sessions(bars);
  SlotMap day_bars;
  if (sessions.count(day)) day_bars = sessions.at(day);
  // The entry happens at the close of its bar, so that bar must be in the data. Bar 8 starts at
  // 570 + 40 = 610, which is 10:10, and closes at 10:15. SlotMap is ordered by slot, so rbegin()
  // names the latest bar there is.
  if (!day_bars.count(entry_bar)) {
    std::string reason = day_bars.empty() ? "no bars for that day" : "the data stops at the " + day_bars.rbegin()->second.hhmm + " bar";
    throw TMError("the entry is not in the data: no complete " + clock24(570 + 5 * entry_bar) + " bar (closing " + entry_time + ") on " + day +
                  " for " + symbol + " (" + reason + ")");
  }
  double entry = vove::to_float(plan.d->at("entry")), stop = vove::to_float(plan.d->at("stop")), target = vove::to_float(plan.d->at("target"));
  const TBar& eb = day_bars.at(entry_bar);
  Val warnings = Val::list();
  // An entry outside the bar's range, with one cent of slack on each side, gives a warning and not
  // an error. The negated form also warns if a comparison involves NaN.
  if (!(entry >= eb.low - 0.01 && entry <= eb.high + 0.01))
    warnings.l->push_back(Val("the plan's entry " + f2(entry) + " is outside that bar's range " + f2(eb.low) + " to " + f2(eb.high)));
  // The plan's day is passed as the bound so that the replays draw on sessions before it;
  // otherwise the outcome of the day itself could leak into its own forecast.
  auto [full, shorts] = full_sessions(sessions, day);
  // This test must come before the pool is used: full.front() and full.back() below need at least
  // one session.
  if (full.size() < 20)
    throw TMError("only " + std::to_string(full.size()) + " full session(s) of " + symbol + " before " + day +
                  " in the data; the time machine needs at least 20");
  Pool pool = build_pool(full);
  std::string side = vove::pystr(plan.d->at("side"));
  Val mc = simulate(pool, entry, stop, target, (int)entry_bar, (int)last_bar, replays, seed, (int)window, side);
  mc.d->set("until", clock24(until_minute));
  mc.d->set("pool_sessions", Val((long long)full.size()));
  mc.d->set("pool_from", full.front().first);
  mc.d->set("pool_to", full.back().first);
  Val times = Val::list();
  // One label for each bar close from the entry to the end, matching the bands by index in
  // render_chart. With entry bar 8 and n = 78 there are 70 labels: the first is 575 + 40 = 615, or
  // 10:15, and the last is 960, or 16:00.
  for (int64_t k = 0; k < n - entry_bar; k++) times.l->push_back(Val(clock24(575 + 5 * entry_bar + 5 * k)));
  mc.d->set("band_times", times);
  Val rule = resolve_rule(plan, day_bars);
  Val doc_plan = Val::dict();
  // Null members of the plan are left out of the result.
  for (const auto& kv : plan.d->items)
    if (!kv.second.is_none()) doc_plan.d->set(kv.first, kv.second);
  Val history;
  if (!rule.is_none()) {
    // The rule chosen by resolve_rule replaces the plan's own stop_rule, so a reader sees which
    // one was replayed and not "auto".
    doc_plan.d->set("stop_rule", rule.d->at("stop_rule"));
    history = history_replay(full, rule, last_bar, side);
  } else {
    // With no rule to replay, the history keeps its main members, with zero triggers and a null
    // rule, and adds a note. report recognizes this case by the null rule and prints the note.
    history = Val::dict();
    history.d->set("sessions", Val((long long)full.size()));
    history.d->set("triggered", 0);
    history.d->set("rule", Val());
    history.d->set("trades", Val::list());
    history.d->set("note", "skipped: the history replay knows the opening-range breakout (orb) only, this plan's setup is " +
                               vove::repr(plan.d->at("setup")));
  }
  Val data = Val::dict();
  // The name found in the data is preferred; the plan's symbol steps in when the data gives none.
  data.d->set("symbol", chart_symbol.empty() ? symbol : chart_symbol);
  data.d->set("interval", "5m");
  data.d->set("range", "60d");
  data.d->set("last_bar", bars.back().day + " " + bars.back().hhmm + " ET");
  Val dr = Val::dict();
  dr.d->set("no_price", Val((long long)dropped.no_price));
  dr.d->set("off_grid", Val((long long)dropped.off_grid));
  dr.d->set("not_complete", Val((long long)dropped.not_complete));
  dr.d->set("outside_hours", Val((long long)dropped.outside_hours));
  data.d->set("dropped", dr);
  Val sl = Val::list();
  for (const Short& s : shorts) sl.l->push_back(vove::obj({{"date", Val(s.date)}, {"bars", Val((long long)s.bars)}}));
  data.d->set("short_sessions_left_out", sl);
  Val doc = Val::dict();
  doc.d->set("created_by", "raredo-rivadorevav");
  // The stamp is the same now that was used to cut off the bars, so a pretended --now shows up
  // here as well.
  doc.d->set("created_at", utc_z(now));
  doc.d->set("source", source);
  doc.d->set("data", data);
  doc.d->set("plan", doc_plan);
  doc.d->set("mc", mc);
  doc.d->set("history", history);
  doc.d->set("verdict", verdict(mc));
  doc.d->set("verdict_notes", vove::strlist(verdict_notes(mc)));
  doc.d->set("warnings", warnings);
  doc.d->set("note", "A simulation built from " + symbol + "'s own last " + std::to_string(full.size()) +
                         " full sessions. It is not a prediction: earnings, news and halts can do things those sessions never did. Same "
                         "seed, same numbers.");
  return doc;
}

// Pads by characters, not bytes: UTF-8 continuation bytes, those of the form 10xxxxxx, are not
// counted. Text that is already wide enough comes back uncut.
std::string ljust(const std::string& text, size_t width) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n >= width ? text : text + std::string(width - n, ' ');
}

// Formats the document and computes no results of its own. Numbers are read with a default of 0,
// so a missing member would print as zero.
std::vector<std::string> report(const Val& result) {
  Val plan = vove::get(result, "plan", Val()), mc = vove::get(result, "mc", Val()), history = vove::get(result, "history", Val()),
      data = vove::get(result, "data", Val());
  bool buy = G(plan, "side") == "buy";
  std::string clock = until12(mc);
  std::string weekday;
  if (auto d = date_fromiso(G(plan, "date"))) {
    static constexpr const char* DAYS[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    // The date is a count of days from 1970-01-01, a Thursday, so day 0 gives index 3. The second
    // modulo keeps the index from 0 to 6 for earlier dates: day -1 gives 2, Wednesday.
    weekday = DAYS[((*d + 3) % 7 + 7) % 7];
  }
  std::vector<std::string> lines;
  lines.push_back(G(plan, "symbol") + " " + G(plan, "side") + ", " + weekday + " " + G(plan, "date") + ": entry " + f2(fget(plan, "entry", 0)) +
                  " at " + G(plan, "entry_time") + " (bar " + std::to_string(I(plan, "entry_bar")) + "), stop " + f2(fget(plan, "stop", 0)) +
                  ", target " + f2(fget(plan, "target", 0)) + " (" + general(fget(plan, "target_r", 0)) + "R, risk " +
                  f2(fget(plan, "risk_per_share", 0)) + " a share).");
  lines.push_back(vove::commas(std::to_string(I(mc, "replays"))) + " replays of the rest of the session, " + G(plan, "entry_time") + " to " + clock +
                  " (" + std::to_string(I(mc, "bars_left")) + " five-minute bars), seed " + std::to_string(I(mc, "seed")) + ".");
  lines.push_back("Each bar is drawn whole from " + G(plan, "symbol") + "'s own 5-min bars at the same time of day (+-" +
                  std::to_string(I(mc, "window")) + " bars) over its last " + std::to_string(I(mc, "pool_sessions")) + " full sessions (" +
                  G(mc, "pool_from") + " to " + G(mc, "pool_to") + ").");
  lines.push_back("");
  lines.push_back("  target first   " + pct(fget(mc, "p_target", 0)));
  lines.push_back("  stop first     " + pct(fget(mc, "p_stop", 0)));
  lines.push_back("  neither        " + ljust(pct(fget(mc, "p_neither", 0)), 8) + " still open at " + clock);
  lines.push_back("  green          " + ljust(pct(fget(mc, "p_green", 0)), 8) + " target first, or " + (buy ? "above" : "below") +
                  " the entry at " + clock);
  lines.push_back("");
  lines.push_back("  Price at " + clock + ": median " + f2(fget(mc, "median_close", 0)) + ", 90 % of replays between " + f2(fget(mc, "p5_close", 0)) +
                  " and " + f2(fget(mc, "p95_close", 0)) + ".");
  lines.push_back("  Average R: " + signed3(fget(mc, "avg_R", 0)) + " (R = the " + f2(fget(plan, "risk_per_share", 0)) + " risk: +" +
                  general(fget(mc, "r_at_target", 0)) + "R at the target, -1R at the stop).");
  lines.push_back("");
  Val rule = vove::dget(history, "rule", Val());
  // A rule in the history means that a replay took place. Its stop_rule picks the wording;
  // anything other than the three opening-range stops is described by stop_pct.
  if (vove::truthy(rule)) {
    std::string sr = G(rule, "stop_rule"), wording;
    if (sr == "or_high")
      wording = "opening-range high";
    else if (sr == "or_mid")
      wording = "opening-range midpoint";
    else if (sr == "or_low")
      wording = "opening-range low";
    else
      wording = f2(fget(rule, "stop_pct", 0)) + " % from the entry";
    // Zero triggers count as false, so a rule that did not fire gets its own sentence and no
    // meaningless average.
    if (vove::truthy(vove::dget(history, "triggered", Val())))
      lines.push_back("History: the same rule (" + std::to_string(I(rule, "or_minutes")) + "-min opening range, stop at the " + wording + ", " +
                      general(fget(rule, "target_r", 0)) + "R target) on each of those " + std::to_string(I(history, "sessions")) +
                      " real sessions fired " + std::to_string(I(history, "triggered")) + " times: " + std::to_string(I(history, "target")) +
                      " target, " + std::to_string(I(history, "stop")) + " stop, " + std::to_string(I(history, "close")) +
                      " neither. Average R " + signed3(fget(history, "avg_R", 0)) + ".");
    else
      lines.push_back("History: the same rule never fired in those " + std::to_string(I(history, "sessions")) + " sessions.");
  } else if (history.is_dict() && history.d->has("note")) {
    lines.push_back("History: " + G(history, "note"));
  } else {
    lines.push_back("History: skipped.");
  }
  lines.push_back("");
  lines.push_back(G(result, "verdict"));
  Val notes = vove::dget(result, "verdict_notes", Val());
  if (notes.is_list())
    for (const Val& v : *notes.l) lines.push_back(vove::pystr(v));
  lines.push_back("");
  Val warnings = vove::dget(result, "warnings", Val());
  if (warnings.is_list())
    for (const Val& v : *warnings.l) lines.push_back("Note: " + vove::pystr(v) + ".");
  Val shorts = vove::dget(data, "short_sessions_left_out", Val());
  if (vove::truthy(shorts)) {
    std::vector<std::string> dates;
    for (const Val& s : vove::iter(shorts)) dates.push_back(G(s, "date"));
    lines.push_back("Left out " + std::to_string(dates.size()) + " short session(s) (half days or gaps): " + vove::join(dates, ", ") + ".");
  }
  // The seed is repeated at the end because the same seed with the same data and settings gives
  // the same replays.
  lines.push_back(G(result, "note") + " Repeat this run with --seed " + std::to_string(I(mc, "seed")) + ".");
  return lines;
}

// Draws one column per band and one line per row. A band holds five prices from low to high: the
// outer pair spans 90 % of the paths, the inner pair the middle half, and the third is the median.
// rows must be at least 2, because the scale divides by rows - 1.
std::vector<std::string> render_chart(const Val& doc, int rows) {
  Val plan = vove::get(doc, "plan", Val()), mc = vove::get(doc, "mc", Val());
  double entry = fget(plan, "entry", 0), stop = fget(plan, "stop", 0), target = fget(plan, "target", 0);
  std::vector<std::array<double, 5>> bands;
  for (const Val& b : vove::iter(vove::orv(vove::get(mc, "bands", Val()), Val::list()))) {
    std::array<double, 5> a{};
    std::vector<Val> items = vove::iter(b);
    for (size_t i = 0; i < 5 && i < items.size(); i++) a[i] = vove::to_float(items[i]);
    bands.push_back(a);
  }
  std::vector<std::string> times;
  for (const Val& t : vove::iter(vove::orv(vove::get(mc, "band_times", Val()), Val::list()))) times.push_back(vove::pystr(t));
  int C = (int)bands.size(), R = rows;
  // The scale takes in the stop, the target and the outer band edges, so they have a place on the
  // chart. A margin of 4 % is added at both ends.
  double lo = std::min(stop, target), hi = std::max(stop, target);
  for (const auto& b : bands) lo = std::min(lo, b[0]), hi = std::max(hi, b[4]);
  double pad = (hi - lo) * 0.04;
  // When the high and the low are equal, the margin would be zero and so would step; one cent
  // keeps the division in row() valid.
  if (pad == 0) pad = 0.01;
  double top = hi + pad, step = (hi - lo + 2 * pad) / (R - 1);
  // Maps a price to a line, with 0 at the top. For a range of 98 to 102 and 17 rows, top is 102.16
  // and step is 4.32 / 16 = 0.27, so 102 lands on row 1 and 98 on row 15. The result is clamped so
  // that it can index the grid.
  auto row = [&](double p) {
    double r = std::nearbyint((top - p) / step);
    return (int)std::max(0.0, std::min((double)(R - 1), r));
  };
  std::vector<std::string> grid(R, std::string(C, ' '));
  for (int k = 0; k < C; k++) {
    const auto& b = bands[k];
    // Painted from the outside in: the dots first, then the colons over them, then the median.
    // Another order would hide the inner marks. The loops run from the high price to the low one
    // because higher prices have smaller row numbers.
    for (int i = row(b[4]); i <= row(b[0]); i++) grid[i][k] = '.';
    for (int i = row(b[3]); i <= row(b[1]); i++) grid[i][k] = ':';
    grid[row(b[2])][k] = '*';
  }
  std::vector<std::pair<int, std::string>> labels = {{row(target), "target"}};
  // A row has space for one label. If stop and target share a row, the stop's name is kept, and
  // the entry is named only if its row is still free.
  if (row(stop) == labels[0].first)
    labels[0].second = "stop";
  else
    labels.push_back({row(stop), "stop"});
  bool entry_free = true;
  for (const auto& l : labels) entry_free = entry_free && l.first != row(entry);
  if (entry_free) labels.push_back({row(entry), "entry"});
  // The dashes fill blanks only, so the stop and target lines do not cover the paths.
  for (int r : {row(target), row(stop)})
    for (char& c : grid[r])
      if (c == ' ') c = '-';
  std::vector<std::string> lines;
  // A result that does not state the number of paths is shown with 2000.
  int64_t paths = vove::dget(mc, "band_paths", Val()).is_none() ? 2000 : I(mc, "band_paths");
  lines.push_back(G(plan, "symbol") + " " + G(plan, "date") + ", " + vove::commas(std::to_string(paths)) + " replay paths from the " +
                  G(plan, "entry_time") + " entry (seed " + std::to_string(I(mc, "seed")) + ")");
  for (int i = 0; i < R; i++) {
    std::string label;
    for (const auto& l : labels)
      if (l.first == i) {
        label = l.second;
        break;
      }
    // A labelled row prints the exact stop, entry or target and not the row's own price. In the
    // example of 98 to 102, row 15 stands for 98.11 but prints 98.00.
    double price = label == "stop" ? stop : label == "entry" ? entry : label == "target" ? target : top - i * step;
    std::string prefix;
    // Besides the labelled rows, just the first and the last carry a price. Both kinds of prefix
    // are eleven characters wide for prices of up to nine characters, which keeps the columns in
    // line.
    if (!label.empty() || i == 0 || i == R - 1) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%9s |", f2(price).c_str());
      prefix = buf;
    } else {
      prefix = std::string(10, ' ') + "|";
    }
    lines.push_back(prefix + grid[i] + (label.empty() ? "" : "  " + label));
  }
  lines.push_back(std::string(10, ' ') + "+" + std::string(C, '-'));
  std::string axis(C, ' ');
  // Time labels go under the first, the middle and the last column. The set merges them when a
  // narrow chart makes them coincide.
  std::set<int> cols = {0, C / 2, C > 0 ? C - 1 : 0};
  for (int k : cols) {
    if (k >= (int)times.size()) continue;
    const std::string& t = times[k];
    // Turns 24-hour text into 12-hour text: "13:05" becomes 1:05, and hours 0 and 12 both become
    // 12.
    int h = std::atoi(t.substr(0, 2).c_str());
    std::string label = std::to_string(h % 12 == 0 ? 12 : h % 12) + ":" + (t.size() > 3 ? t.substr(3) : "");
    // A label too close to the right edge moves left: with 70 columns, "4:00" for column 69 starts
    // at 66. The axis grows if the chart is narrower than the label.
    int pos = std::max(0, std::min(k, C - (int)label.size()));
    if ((size_t)pos + label.size() > axis.size()) axis.resize(pos + label.size(), ' ');
    axis.replace(pos, label.size(), label);
  }
  lines.push_back(std::string(11, ' ') + axis);
  lines.push_back("* median   : middle half of the paths   . 90 % of the paths   - stop and target");
  return lines;
}

namespace {

vove::DumpOpts opts(int indent) {
  vove::DumpOpts o;
  o.indent = indent;
  o.ensure_ascii = false;
  return o;
}

// Shared by both commands. The plan is loaded before the chart, so a plan that is refused costs no
// network call.
Val compute(const Val& args) {
  int64_t now;
  try {
    now = ridovuri_alerts::parse_now(vove::get(args, "now", Val()));
  } catch (const ridovuri_alerts::AlertError& e) {
    // main turns TMError into a short message, so a bad --now is passed on as that type.
    throw TMError(e.what());
  }
  Val plan = load_plan(args, now);
  std::string symbol = vove::pystr(plan.d->at("symbol"));
  std::string text, source;
  if (vove::truthy(vove::get(args, "offline", Val()))) {
    text = read_offline(vove::S(args, "offline"), symbol);
    source = "offline";
  } else {
    text = fetch_chart(symbol);
    source = "yahoo";
  }
  // These fallbacks repeat the defaults declared in shared(); change both together.
  return time_machine(text, plan, now, vove::to_int(vove::get(args, "replays", Val(10000))), vove::to_int(vove::get(args, "seed", Val(19))),
                      vove::to_int(vove::get(args, "window", Val(2))), vove::get(args, "until", Val()), source);
}

void write_doc(const std::string& path, const Val& doc) {
  // A bare file name has no folder part, and then there is nothing to create.
  std::string dir = vove::dirname(path);
  if (!dir.empty()) vove::makedirs(dir);
  // Through a temporary file: "chart --from" reads this result back.
  vove::write_replace(path, vove::dumps(doc, opts(1)) + "\n");
}

int cmd_run(const Val& args) {
  Val doc = compute(args);
  std::string path = vove::S(args, "write");
  // Saving comes before printing, so --write also works together with --json and the file exists
  // by the time "Wrote" is printed.
  if (vove::truthy(vove::get(args, "write", Val()))) write_doc(path, doc);
  if (vove::B(args, "json")) {
    Val printed = Val::dict();
    for (const auto& kv : doc.d->items) {
      if (kv.first == "mc" && kv.second.is_dict()) {
        Val mc = Val::dict();
        // The sample paths are left out of the printed JSON but stay in the saved file, which was
        // written from the whole document.
        for (const auto& m : kv.second.d->items)
          if (m.first != "sample_paths") mc.d->set(m.first, m.second);
        printed.d->set("mc", mc);
      } else {
        printed.d->set(kv.first, kv.second);
      }
    }
    vove::DumpOpts o = opts(2);
    o.terminal = true;
    vove::out(vove::dumps(printed, o) + "\n");
    return 0;
  }
  // The report quotes the plan file (its symbol, its labels).
  vove::out(vove::control_escape_text(vove::join(report(doc), "\n")) + "\n");
  if (vove::truthy(vove::get(args, "write", Val()))) vove::out("Wrote " + vove::control_escape(path) + ".\n");
  vove::out("Next: /davivo-rorevu sizes it to your budget and your max loss per trade.\n");
  return 0;
}

// Draws either a saved result or a fresh one. With --from, the plan flags, --replays and --seed
// have no effect, because compute is not called.
int cmd_chart(const Val& args) {
  Val doc;
  if (vove::truthy(vove::get(args, "from_file", Val()))) {
    std::string path = vove::S(args, "from_file");
    if (!vove::exists(path)) throw TMError("no " + path + ": run `timemachine run --write` first");
    try {
      doc = vove::loads(vove::read_text(path));
    } catch (const vove::PyErr&) {
      throw TMError(path + " is not a time machine result");
    }
    Val mc = vove::get(doc, "mc", Val());
    // The chart needs the bands and the plan, so JSON that parses but lacks them gets the same
    // message as a file that does not parse.
    if (!doc.is_dict() || !mc.is_dict() || !vove::get(mc, "bands", Val()).is_list() || !doc.d->has("plan"))
      throw TMError(path + " is not a time machine result");
  } else {
    doc = compute(args);
  }
  // The text may come from a saved file or a plan, so control characters in it are escaped before
  // it reaches the terminal.
  vove::out(vove::control_escape_text(vove::join(render_chart(doc, 17), "\n")) + "\n");
  std::vector<std::string> block;
  // A saved result without a verdict can still be drawn; its line is left empty.
  block.push_back(doc.d->has("verdict") ? G(doc, "verdict") : "");
  Val notes = doc.d->at("verdict_notes");
  if (notes.is_list())
    for (const Val& v : *notes.l) block.push_back(vove::pystr(v));
  vove::out(vove::control_escape_text(vove::join(block, "\n")) + "\n");
  return 0;
}

// Both subcommands take these options, because both may call compute. An option that compute or
// load_plan reads belongs here, or one of the commands would lack it.
void shared(vove::Parser& p) {
  p.opt({"--plan"}).def("trader/plan.json").help = "the plan from vedudi-dido";
  p.opt({"--symbol"}).help = "or give the plan as flags: ticker";
  p.opt({"--side"}).def("buy").choices = {"buy", "sell"};
  p.opt({"--date"}).help = "the plan's day, YYYY-MM-DD (default today, New York)";
  p.opt({"--entry"}).type = "float";
  p.opt({"--stop"}).type = "float";
  p.opt({"--target"}).type = "float";
  p.opt({"--entry-time"}).help = "the entry bar's close, e.g. \"10:15 AM\"";
  p.opt({"--setup"}).def("orb");
  p.opt({"--or-minutes"}).def(15).type = "int";
  // The default "auto" leaves the choice of stop to the code that resolves the plan's rule.
  p.opt({"--stop-rule"}).def("auto").choices = {"auto", "or_mid", "or_low", "or_high", "pct"};
  p.opt({"--replays"}).def(10000).type = "int";
  p.opt({"--seed"}).def(19).type = "int";
  vove::Arg& w = p.opt({"--window"}).def(2);
  w.type = "int";
  w.help = "draw from the same time of day +- this many bars";
  p.opt({"--until"}).help = "end each replay at this time (default 16:00, the close)";
  vove::Arg& off = p.opt({"--offline"});
  off.metavar = "FILE";
  off.metavar_set = true;
  off.help = "a saved Yahoo chart JSON (.json or .json.gz), no network";
  p.opt({"--now"}).help = "pretend it is this time (\"2026-10-19 10:15\" New York, or ISO with Z)";
}

}  // namespace

// Builds the parser, runs one subcommand and returns the exit status: 0 when it succeeds, 1 for a
// missing subcommand or a TMError. Other exceptions pass through to the caller.
int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "timemachine";
  p.description = "Time Machine: replay a planned day trade (raredo-rivadorevav).";
  p.has_subcommand = true;
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  vove::Parser& run = p.sub("run");
  run.help = "replay the plan: 10,000 simulated sessions plus the history";
  shared(run);
  run.opt({"--json"}).store_true();
  vove::Arg& w = run.opt({"--write"});
  // The value is optional: --write alone saves to the constant below, --write PATH saves to PATH,
  // and without the flag nothing is saved. The --from option of chart works the same way.
  w.nargs = "?";
  w.cnst("trader/timemachine.json");
  w.metavar = "PATH";
  w.metavar_set = true;
  w.help = "save the result (default trader/timemachine.json)";
  vove::Parser& chart = p.sub("chart");
  chart.help = "ASCII fan chart of the replays";
  shared(chart);
  vove::Arg& from = chart.opt({"--from"});
  // The value is stored as from_file, the name that cmd_chart looks up.
  from.dest = "from_file";
  from.nargs = "?";
  from.cnst("trader/timemachine.json");
  from.metavar = "PATH";
  from.metavar_set = true;
  from.help = "draw a saved result instead of running again";
  Val args = vove::parse_args(p, argv);
  std::string cmd = vove::S(args, "cmd");
  // Subcommands are optional for the parser so that a bare call gets here and prints the help
  // text.
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, "timemachine")));
    return 1;
  }
  try {
    if (cmd == "run") return cmd_run(args);
    // The parser defines two subcommands, so what is not "run" is "chart". A third one would need
    // its own test before this line.
    return cmd_chart(args);
  } catch (const TMError& e) {
    vove::eprint("timemachine: " + vove::control_escape_text(e.what()));
    return 1;
  }
}

}  // namespace vevazizov::ridovuri_timemachine

// Ties the tool's name to the main above, which is an ordinary function in its namespace and not
// the entry point of the program.
VEVAZIZOV_REG(reg_ridovuri_timemachine, "ridovuri-timemachine/timemachine", vevazizov::ridovuri_timemachine::main);
