// The daily setup scan: completed daily closes, the five setup rules with
// Wilder's RSI, the liquidity filter and the watchlist report.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string_view>

#include "runtime/pysum.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/daytrade.h"
#include "tools/vevazizov/trading/scanner.h"

namespace vevazizov::ridovuri_scanner {

using vove::Val;

namespace {

// One day in microseconds, the unit of the wall-clock times here.
constexpr int64_t DAY = 86400000000LL;

struct Setup {
  std::string_view key, label;
};
// The keys must equal the strings find_setups pushes: a key missing here would be printed raw by
// label_of and left out of the summary counts. The order is that of the summary line.
constexpr std::array<Setup, 5> SETUPS = {{{"breakout_20d", "20-day closing-high breakout"},
                                          {"bull_flag", "bull flag"},
                                          {"reclaim_ma20", "reclaimed the 20-day average"},
                                          {"oversold", "oversold (RSI under 30)"},
                                          {"oversold_bounce", "oversold bounce"}}};

double csum(const double* xs, size_t n) { return vove::py_sum(xs, n); }

std::string label_of(const std::string& key) {
  for (const Setup& s : SETUPS)
    if (s.key == key) return std::string(s.label);
  return key;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> setups_table() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Setup& s : SETUPS) out.emplace_back(s.key, s.label);
  return out;
}

// Gives one close per day in ascending order, leaving out a day that is still trading.
std::vector<std::pair<int64_t, double>> daily_closes(const Series& s, int64_t now) {
  int64_t t = wall(now);
  int64_t today = day_of(t);
  bool today_counts = true;
  // The session's second value is minutes after midnight: a close at 960 is 16:00, or 57600000000
  // microseconds. On a day without a session the flag stays true.
  if (auto sess = ridovuri_alerts::session(today)) today_counts = t - today * DAY >= sess->second * 60000000LL;
  std::map<int64_t, double> days;
  size_t n = std::min(s.ts.size(), s.close.size());
  for (size_t i = 0; i < n; i++) {
    if (!s.close[i]) continue;
    // Chart timestamps are in seconds, so they are scaled to microseconds before the conversion to
    // a wall-clock day.
    int64_t d = day_of(wall(s.ts[i] * 1000000));
    if (d > today || (d == today && !today_counts)) continue;
    // A later sample of the same day replaces an earlier one, so the last non-empty value stands
    // as the close.
    days[d] = *s.close[i];
  }
  return {days.begin(), days.end()};
}

// Wilder's RSI over p changes, which takes p + 1 prices; fewer give no value. p must be above
// zero.
std::optional<double> rsi(const std::vector<double>& v, size_t p) {
  if (v.size() < p + 1) return std::nullopt;
  std::vector<double> gains, losses;
  for (size_t i = 1; i < v.size(); i++) {
    double up = v[i] - v[i - 1], down = v[i - 1] - v[i];
    gains.push_back(up > 0 ? up : 0);
    losses.push_back(down > 0 ? down : 0);
  }
  // The plain average of the first p changes is the seed. With exactly p + 1 prices it is also the
  // final average, as the loop below does not run.
  double ag = csum(gains.data(), p) / p, al = csum(losses.data(), p) / p;
  for (size_t i = p; i < gains.size(); i++) {
    // The old average weighs p - 1 parts and the new change one: for p = 14, an average gain of 1
    // followed by a day without gain falls to 13/14, about 0.93.
    ag = (ag * (p - 1) + gains[i]) / p;
    al = (al * (p - 1) + losses[i]) / p;
  }
  // Avoids a division by zero when there were no losses; a completely flat series also ends up
  // here.
  if (al == 0) return 100.0;
  // An average gain of 1 against an average loss of 3 gives 100 - 100 / 1.333, which is 25.
  return 100 - 100 / (ag / al + 1);
}

struct SetupOut {
  std::vector<std::string> setups;
  std::optional<double> rsi_last, rsi_prev;
};

// Needs at least 21 closes, oldest first; with fewer the unsigned n - 21 wraps round and reads
// outside the vector. scan_daily guarantees 30. The rules are independent, so one chart can meet
// several.
SetupOut find_setups(const std::vector<double>& c) {
  size_t n = c.size();
  SetupOut out;
  // The 20 closes before the last one, which is itself left out so that it can exceed them. With n
  // = 30 these are indices 9 to 28.
  double high20 = *std::max_element(c.begin() + (n - 21), c.begin() + (n - 1));
  // The two windows are one day apart, so each close is compared with the average that ends on its
  // own day.
  double avg20 = csum(c.data() + (n - 20), 20) / 20, avg20_prev = csum(c.data() + (n - 21), 20) / 20;
  out.rsi_last = rsi(c, 14);
  out.rsi_prev = rsi(std::vector<double>(c.begin(), c.end() - 1), 14);
  double last = c[n - 1], prev = c[n - 2];
  if (last > high20) out.setups.push_back("breakout_20d");
  double lo5 = *std::min_element(c.end() - 5, c.end()), hi5 = *std::max_element(c.end() - 5, c.end());
  // A rise of over 10% in the ten days before the last five closes, then those five within 5% of
  // the last close. For example 100 to 112, then a range of 110 to 114 ending at 113: 12% up, and
  // 4 / 113 is about 3.5%.
  if (c[n - 6] / c[n - 16] - 1 > 0.1 && (hi5 - lo5) / last < 0.05) out.setups.push_back("bull_flag");
  if (prev < avg20_prev && last > avg20) out.setups.push_back("reclaim_ma20");
  if (out.rsi_last && *out.rsi_last < 30) out.setups.push_back("oversold");
  // Looks at the RSI one day earlier, so it can appear together with "oversold" when today's value
  // is still under 30.
  if (out.rsi_prev && *out.rsi_prev < 30 && last > prev) out.setups.push_back("oversold_bounce");
  return out;
}

namespace {

struct DailyOut {
  std::vector<Val> hits;
  Counts counts;
  std::optional<int64_t> close_day;
};

// Each fetched chart ends in exactly one of illiquid, short or scanned, so those three add up to
// fetched. Symbols without a chart count only as requested.
DailyOut scan_daily(const SeriesMap& charts, const std::vector<std::string>& symbols, int64_t now, double min_price, int64_t min_volume) {
  DailyOut out;
  out.counts = {{"requested", (int64_t)symbols.size()}, {"fetched", 0}, {"illiquid", 0}, {"short", 0}, {"scanned", 0}};
  std::map<int64_t, int64_t> day_count;
  struct H {
    Val row;
    double key;
    std::string symbol;
  };
  std::vector<H> hs;
  for (const std::string& sym : symbols) {
    auto it = charts.find(sym);
    if (it == charts.end()) continue;
    const Series& s = it->second;
    bump(out.counts, "fetched") += 1;
    auto closes = daily_closes(s, now);
    Val price = vove::dget(s.meta, "regularMarketPrice", Val());
    // Without a quoted price the last completed close stands in. If there is none either, the
    // chart counts as illiquid.
    if (price.is_none() && !closes.empty()) price = Val(closes.back().second);
    Val volume = vove::dget(s.meta, "regularMarketVolume", Val());
    bool illiquid = price.is_none() || min_price > vove::to_float(price);
    // A minimum volume of zero switches this test off, and a chart with no volume then passes.
    // Otherwise a missing volume fails.
    if (!illiquid && min_volume > 0) illiquid = volume.is_none() || (double)min_volume > vove::to_float(volume);
    if (illiquid) {
      bump(out.counts, "illiquid") += 1;
      continue;
    }
    // Comes after the liquidity test, so a thin chart with a short history is counted as illiquid.
    // The limit also covers what find_setups needs.
    if (closes.size() < 30) {
      bump(out.counts, "short") += 1;
      continue;
    }
    bump(out.counts, "scanned") += 1;
    day_count[closes.back().first] += 1;
    std::vector<double> values;
    for (const auto& kv : closes) values.push_back(kv.second);
    SetupOut so = find_setups(values);
    if (so.setups.empty()) continue;
    Val row = Val::dict();
    row.d->set("symbol", sym);
    row.d->set("setups", vove::strlist(so.setups));
    // The row carries the rounded daily close, which may differ from the quoted price used by the
    // filter above.
    double p = round2(closes.back().second);
    row.d->set("price", p);
    row.d->set("close_date", ridovuri_alerts::day_iso(closes.back().first));
    row.d->set("rsi", so.rsi_last ? Val(round1(*so.rsi_last)) : Val());
    Val vol;
    if (volume.is_int())
      vol = volume;
    else if (!volume.is_none())
      vol = Val((long long)std::trunc(vove::to_float(volume)));
    row.d->set("volume", vol);
    // The key is negative price times volume, so an ascending sort puts the most traded first. An
    // unknown volume counts as zero and goes to the end; equal keys are ordered by symbol.
    hs.push_back({row, -p * (vol.is_none() ? 0.0 : vol.num()), sym});
  }
  std::stable_sort(hs.begin(), hs.end(), [](const H& a, const H& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.symbol < b.symbol;
  });
  for (const H& h : hs) out.hits.push_back(h.row);
  bump(out.counts, "hits") = (int64_t)out.hits.size();
  std::optional<int64_t> best;
  // Picks the last close date shared by the most scanned charts. Days come in ascending order, so
  // the >= gives a tie to the later day.
  for (const auto& kv : day_count)
    if (!best || kv.second >= day_count[*best]) best = kv.first;
  out.close_day = best;
  return out;
}

int64_t counter(const Counts& c, const char* name) {
  for (const auto& kv : c)
    if (kv.first == name) return kv.second;
  return 0;
}

// A negative show leaves that many rows off the end: -3 with 10 hits shows 7, and -12 shows none.
size_t rows_shown(int64_t show, size_t hits) {
  if (show >= 0) return std::min<size_t>((size_t)show, hits);
  int64_t r = (int64_t)hits + show;
  return r > 0 ? (size_t)r : 0;
}

}  // namespace

// Returns 0 when at least one chart matched and 1 when none did, in both output modes.
int cmd_daily(const Val& args) {
  auto start = std::chrono::steady_clock::now();
  int64_t now;
  try {
    now = ridovuri_alerts::parse_now(vove::get(args, "now", Val()));
  } catch (const ridovuri_alerts::AlertError& e) {
    throw ScanError(e.what());
  }
  double min_price = finite_option(args, "min_price", "--min-price");
  int64_t min_volume = vove::to_int(vove::get(args, "min_volume", Val(0)));
  bool offline = vove::truthy(vove::get(args, "offline", Val()));
  SeriesMap charts;
  std::optional<std::vector<std::string>> offered;
  if (offline) {
    auto [s, e] = load_offline(vove::S(args, "offline"));
    charts = std::move(s);
    // Offline, the saved charts and the second value from load_offline supply the symbols offered
    // to read_symbols. It must follow the move above, because it reads charts.
    offered = keys_of(charts, e);
  }
  std::vector<std::string> symbols = read_symbols(args, offered);
  size_t N = symbols.size();
  if (!offline) {
    // The request count is rounded up to batches of 20: 45 symbols make 3.
    progress(args, "Fetching daily closes for " + vove::commas(std::to_string(N)) + " symbols (" + std::to_string((N + 19) / 20) +
                       " spark requests)...");
    charts = fetch_spark(symbols, "3mo", "1d", vove::to_float(vove::get(args, "pause", Val(0.3))), &args).first;
  }
  DailyOut r = scan_daily(charts, symbols, now, min_price, min_volume);
  int64_t fetched = counter(r.counts, "fetched"), scanned = counter(r.counts, "scanned");
  std::optional<std::string> as_of;
  if (r.close_day) as_of = ridovuri_alerts::day_iso(*r.close_day) + " close";
  Val doc = base_doc("daily", now, as_of, N, scanned, (int64_t)N - fetched);
  doc.d->set("source", "yahoo");
  doc.d->set("filters", filters(args));
  doc.d->set("note", "A scan is a list of charts that match a rule, not a list of stocks to buy.");
  doc.d->set("hits", list_of(r.hits));
  if (offline) {
    // Trailing slashes would hide the last path component; a lone "/" is kept. Only that last
    // component goes into the document.
    std::string o = vove::S(args, "offline");
    while (o.size() > 1 && o.back() == '/') o.pop_back();
    doc.d->set("offline", vove::basename(o));
  }
  bool no_write = vove::B(args, "no_write");
  // Written before the counts and seconds are added, so those two appear only in the printed JSON.
  if (!no_write) write_json(vove::S(args, "out"), doc);
  if (vove::B(args, "json")) {
    doc.d->set("counts", counts_val(r.counts));
    doc.d->set("seconds", round1(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()));
    vove::out(dump(doc, true));
    return r.hits.empty() ? 1 : 0;
  }
  int64_t t = wall(now);
  int64_t minutes = (t - day_of(t) * DAY) / 60000000;
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d", (int)(minutes / 60), (int)(minutes % 60));
  vove::out("Daily scan, " + ridovuri_exit::strf_day(day_of(t)) + " " + clock + " ET, closes through " +
            (r.close_day ? ridovuri_alerts::day_iso(*r.close_day) : std::string("nothing")) + " (Yahoo spark, daily closes only).\n");
  int64_t illiquid = counter(r.counts, "illiquid"), shortn = counter(r.counts, "short");
  // A whole-dollar floor prints without decimals: 5 gives "5" and 2.5 gives "2.50".
  std::string floor_text = min_price == std::trunc(min_price) ? std::to_string((long long)min_price) : vove::fmt_f(min_price, 2);
  std::string line = "Fetched " + vove::commas(std::to_string(fetched)) + " of " + vove::commas(std::to_string(N)) + " charts";
  if (fetched != (int64_t)N) line += " (" + vove::commas(std::to_string((int64_t)N - fetched)) + " failed or had no data)";
  // Passing the filter includes the charts with too little history, so this number is scanned plus
  // short.
  line += ". " + vove::commas(std::to_string(fetched - illiquid)) + " passed the liquidity filter ($" + floor_text + "+ and " +
          vove::commas(std::to_string(min_volume)) + "+ shares)";
  if (shortn > 0) line += ", " + std::to_string(shortn) + " had under 30 days";
  line += "; " + vove::commas(std::to_string(scanned)) + " scanned.";
  vove::out(line + "\n");
  size_t nh = r.hits.size();
  if (nh == 0) {
    vove::out("No setups.\n");
  } else {
    std::vector<std::string> parts;
    for (const Setup& s : SETUPS) {
      // Counts charts per setup. A chart with two setups is counted under both, so the parts can
      // add up to more than the number of hits.
      int k = 0;
      for (const Val& h : r.hits)
        for (const Val& key : vove::iter(h.d->at("setups"))) k += key.s == s.key;
      if (k > 0) parts.push_back(std::to_string(k) + " " + std::string(s.label));
    }
    vove::out(std::to_string(nh) + " chart" + (nh == 1 ? "" : "s") + " matched a setup: " + vove::join(parts, ", ") + ".\n");
    vove::out("Most traded first (price x volume):\n");
    size_t R = rows_shown(vove::to_int(vove::get(args, "show", Val(50))), nh);
    for (size_t i = 0; i < R; i++) {
      const Val& h = r.hits[i];
      std::vector<std::string> labels;
      for (const Val& k : vove::iter(h.d->at("setups"))) labels.push_back(label_of(k.s));
      // A symbol as the watchlist or the directory gave it.
      vove::out("  " + rpad(vove::control_escape(G(h, "symbol")), 6) + " " + lpad(money(h.d->at("price").num()), 10) + "  RSI " +
                lpad(vove::fmt_f(vove::to_float(h.d->at("rsi")), 1), 5) + "  " + vove::join(labels, ", ") + "\n");
    }
    if (R < nh) vove::out("  ... and " + std::to_string(nh - R) + " more in the watchlist (--show N for more).\n");
  }
  if (!no_write)
    vove::out("Wrote " + vove::control_escape(vove::S(args, "out")) + " (mode daily, " + std::to_string(nh) + " hit" + (nh == 1 ? "" : "s") + ").\n");
  vove::out("A scan is a list of charts that match a rule, not a list of stocks to buy. Next: pick one chart, then /dazizi-vuzo TICKER.\n");
  return nh == 0 ? 1 : 0;
}

}  // namespace vevazizov::ridovuri_scanner
