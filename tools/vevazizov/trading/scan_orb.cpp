// ridovuri-scanner/scan: the command line, and the opening-range breakout
// scan with its window, session bars, two stages and breakout test.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/daytrade.h"
#include "tools/vevazizov/trading/scanner.h"

namespace vevazizov::ridovuri_scanner {

using vove::Val;

namespace {

// All in microseconds: OPEN is 9:30 as time since midnight (34200 seconds) and BAR is five
// minutes.
constexpr int64_t DAY = 86400000000LL, MIN = 60000000LL, OPEN = 34200000000LL, BAR = 300000000LL;

// Returns minutes after midnight, so 10:15 gives 615. The pattern also matches 25:00, which is why
// hour and minute are checked again before use.
int parse_hhmm(const std::string& text, const std::string& option) {
  vove::re::Match m = vove::re::fullmatch(R"(\s*([0-9]{1,2}):([0-9]{2})\s*)", text);
  if (m.matched) {
    int h = std::stoi(m.group(1)), mi = std::stoi(m.group(2));
    if (h <= 23 && mi <= 59) return h * 60 + mi;
  }
  throw ScanError(option + " wants a New York time like 10:15");
}

// Takes New York wall time, not UTC. Minute 0 shows as 12:00 AM, 720 as 12:00 PM and 780 as 1:00
// PM, since hours 0 and 12 both print as 12.
std::string clock_label(int64_t t) {
  int64_t m = (t - day_of(t) * DAY) / MIN;
  int64_t h = m / 60;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d %s", (int)(h % 12 == 0 ? 12 : h % 12), (int)(m % 60), m < 720 ? "AM" : "PM");
  return buf;
}

// Settles which day to scan and the cut, the wall time by which a bar must have closed to count.
// given_day is set for an offline replay. When no breakout could be valid yet, or any more, it
// throws a message saying what to do instead.
std::pair<int64_t, int64_t> orb_window(int64_t now, const std::optional<int>& at, int64_t or_minutes, std::optional<int> nea,
                                       std::optional<int64_t> given_day) {
  int64_t local = wall(now);
  int64_t day = given_day ? *given_day : day_of(local);
  // The range is built from 5-minute bars and scan_orb() divides by 5, so other lengths would not
  // match whole bars.
  if (or_minutes < 5 || or_minutes > 120 || or_minutes % 5 != 0)
    throw ScanError("--or-minutes wants a multiple of 5 from 5 to 120 (15 is the classic)");
  auto [open, why] = ridovuri_alerts::trading_day(day);
  if (!open)
    throw ScanError("No session on " + ridovuri_exit::strf_day(day) + " (" + why +
                    "): the market is closed. Run orb on a trading day after the opening range, or replay a past day with --offline.");
  // session() is dereferenced without a test, so this must stay after the trading_day() check
  // above.
  int64_t close_min = ridovuri_alerts::session(day)->second;
  int64_t start = day * DAY, close = start + close_min * MIN;
  int64_t cut;
  if (at) {
    cut = start + (int64_t)*at * MIN;
    // Allows 59 seconds of lead, so --at 10:15 is accepted from 10:14:01 on. A replay skips the
    // test, since its day has nothing to do with the present clock.
    if (!given_day && cut > local + 59000000)
      throw ScanError("--at " + ridovuri_exit::hm(*at) + " is later than now (" + clock_label(local) + " ET).");
    if (*at > close_min)
      throw ScanError("--at " + ridovuri_exit::hm(*at) + " is after the " + clock_label(close) + " close on " + ridovuri_exit::strf_day(day) +
                      ".");
  } else {
    // Rounds the clock down to the whole minute, so 10:17:42 becomes 10:17; the second branch does
    // the same for negative times.
    cut = (local >= 0 ? local / MIN : -((-local + MIN - 1) / MIN)) * MIN;
    // The running clock is refused from the close on, while --at may name the closing minute
    // itself, so a finished session can still be scanned in full.
    if (cut >= close)
      throw ScanError("The market closed at " + clock_label(close) + " ET on " + ridovuri_exit::strf_day(day) +
                      ". Replay the session with --at 10:15.");
  }
  // With 15 minutes the range ends at 9:45 and the first bar that can break out closes at 9:50, so
  // a cut of 9:49 is refused.
  int64_t range_end = start + OPEN + or_minutes * MIN, first_close = range_end + BAR;
  if (cut < first_close)
    throw ScanError("It is " + clock_label(cut) + " ET: the " + std::to_string(or_minutes) + "-minute opening range runs 9:30 to " +
                    clock_label(range_end) + " and the first bar after it closes at " + clock_label(first_close) + ". Run orb again after " +
                    clock_label(first_close) + ".");
  // The last entry time itself is still allowed: with 15:30 (930 minutes) a cut at 15:30 passes
  // and one at 15:31 doesn't. This applies to --at as well as the clock.
  if (nea && (cut - start) / MIN > *nea)
    throw ScanError("It is " + clock_label(cut) + " ET, after " + ridovuri_exit::hm(*nea) +
                    ", your last time for new entries (no_entries_after): an opening-range breakout found now is expired. Run orb tomorrow "
                    "after " +
                    clock_label(first_close) + ", or replay today with --at 10:15.");
  return {day, cut};
}

// Picks the regular-session bars of one day that had closed by the cut. Keying the map by time
// sorts them and lets a later duplicate replace an earlier one.
std::vector<Bar> session_bars(const Series& s, int64_t day, int64_t cut) {
  auto sess = ridovuri_alerts::session(day);
  // Session lengths are in minutes after midnight; without a session for the day, the end falls
  // back to 16:00.
  int64_t end = sess ? sess->second * MIN : 57600000000LL;
  auto at = [](const std::optional<std::vector<std::optional<double>>>& col, size_t i) -> std::optional<double> {
    if (!col || col->empty() || i >= col->size()) return std::nullopt;
    return (*col)[i];
  };
  std::map<int64_t, Bar> bars;
  for (size_t i = 0; i < s.ts.size(); i++) {
    // A bar without a close is left out, which complete() then sees as a gap.
    if (i >= s.close.size() || !s.close[i]) continue;
    // Yahoo's timestamps are in seconds, while wall() wants microseconds.
    int64_t t = wall(s.ts[i] * 1000000);
    int64_t tod = t - day_of(t) * DAY;
    // A timestamp marks the start of its bar. At a cut of 10:15 the 10:10 bar counts because it
    // closes right then, and the 10:15 bar doesn't. Stamps off the 5-minute grid, such as
    // 10:12:30, are dropped too.
    if (day_of(t) != day || tod % MIN != 0 || (tod / MIN) % 5 != 0 || tod < OPEN || tod >= end || t + BAR > cut) continue;
    Bar b;
    b.t = t;
    b.close = *s.close[i];
    // Highs and lows may stay empty here, for orb_hit() to refuse, but a missing volume counts as
    // zero.
    b.high = at(s.high, i);
    b.low = at(s.low, i);
    b.volume = at(s.volume, i).value_or(0.0);
    bars[t] = b;
  }
  std::vector<Bar> out;
  for (auto& kv : bars) out.push_back(kv.second);
  return out;
}

// The bars from 9:30 that have closed by the cut, none missing and none off
// the 5-minute grid: an opening range with a gap would set too low a level.
bool complete(const std::vector<Bar>& bars, int64_t day, int64_t cut, int64_t d) {
  // At a cut of 10:15, 45 minutes have passed since the open, so 9 bars are expected. A cut before
  // the open gives a negative number, which fails the test against d.
  int64_t diff = cut - (day * DAY + OPEN);
  int64_t expected = diff >= 0 ? diff / BAR : -((-diff + BAR - 1) / BAR);
  // 570 is 9:30 in minutes, so a 16:00 close (960) caps the count at 78 bars, however late the
  // cut.
  if (auto sess = ridovuri_alerts::session(day)) expected = std::min<int64_t>(expected, (sess->second - 570) / 5);
  if (expected < d || (int64_t)bars.size() != expected) return false;
  // Besides the count, each bar must sit in its own slot. Callers depend on this: bars[k] starts k
  // * 5 minutes after 9:30.
  for (size_t k = 0; k < bars.size(); k++)
    if (bars[k].t != day * DAY + OPEN + (int64_t)k * BAR) return false;
  return true;
}

// The close time and symbol sit beside the row for sorting. The row has the time as text, where
// "10:05 AM" would sort before "9:50 AM".
struct Hit {
  Val row;
  int64_t close_time;
  std::string symbol;
};

// The first n bars set the range, and the first later bar to close above its high is the hit.
// There must be at least n bars, which complete() ensures. One missing high or low in the range
// means no hit, since the level would be a guess.
std::optional<Hit> orb_hit(const std::vector<Bar>& bars, size_t n, const std::string& symbol) {
  double hi = 0, lo = 0;
  for (size_t i = 0; i < n; i++) {
    if (!bars[i].high || !bars[i].low) return std::nullopt;
    if (i == 0 || *bars[i].high > hi) hi = *bars[i].high;
    if (i == 0 || *bars[i].low < lo) lo = *bars[i].low;
  }
  for (size_t k = n; k < bars.size(); k++) {
    // A close equal to the high is no breakout, and a NaN close fails this test too.
    if (!(bars[k].close > hi)) continue;
    const Bar& b = bars[k];
    int64_t tod = b.t - day_of(b.t) * DAY;
    char start[16];
    std::snprintf(start, sizeof start, "%02d:%02d", (int)(tod / MIN / 60), (int)(tod / MIN % 60));
    Val row = Val::dict();
    row.d->set("symbol", symbol);
    row.d->set("setups", vove::strlist({"orb"}));
    // This is the close of the breakout bar, not the latest price; the chart may have moved since.
    row.d->set("price", round2(b.close));
    row.d->set("at", clock_label(b.t + BAR));
    row.d->set("bar_start", std::string(start));
    // Counted from the 9:30 bar as 0, so with a 15-minute range the earliest possible hit has
    // index 3.
    row.d->set("bar_index", Val((long long)k));
    row.d->set("or_high", round2(hi));
    row.d->set("or_low", round2(lo));
    // How far the close is over the range high: 51 against 50 gives (1.02 - 1) * 100 = 2.
    row.d->set("pct_over", round2((b.close / hi - 1) * 100));
    return Hit{row, b.t + BAR, symbol};
  }
  return std::nullopt;
}

using Getter = std::function<Series(const std::string&)>;

struct OrbOut {
  std::vector<Val> hits;
  Counts counts;
  ErrorMap errors;
};

// Scans in two stages: closes alone narrow the list, then fetch loads a full chart for each
// candidate to test against real highs. An empty fetch, as in offline runs, tests the bars already
// loaded. A max_confirm of 0 lifts the cap on stage 2.
OrbOut scan_orb(const SeriesMap& charts, const std::vector<std::string>& symbols, int64_t day, int64_t cut, int64_t or_minutes,
                double min_price, int64_t min_volume, const Getter& fetch, int64_t max_confirm) {
  OrbOut out;
  // Listing the counters up front fixes their order and makes those that stay at zero appear in
  // the JSON.
  out.counts = {{"requested", (int64_t)symbols.size()}, {"fetched", 0},    {"unusable", 0},  {"illiquid", 0},
                {"scanned", 0},                         {"candidates", 0}, {"confirmed", 0}, {"unconfirmed", 0}};
  int64_t d = or_minutes / 5;
  struct C {
    std::string symbol;
    std::vector<Bar> bars;
    double dollar_volume;
  };
  std::vector<C> cands;
  for (const std::string& sym : symbols) {
    auto it = charts.find(sym);
    // Symbols without a chart add to requested but not to fetched; their reasons are in the
    // caller's error map.
    if (it == charts.end()) continue;
    const Series& s = it->second;
    bump(out.counts, "fetched") += 1;
    std::vector<Bar> bars = session_bars(s, day, cut);
    if (!complete(bars, day, cut, d)) {
      bump(out.counts, "unusable") += 1;
      continue;
    }
    double volume;
    if (s.volume && !s.volume->empty()) {
      // A compensated sum: c collects what rounding loses. Adding 1 twice to 1e16 leaves t
      // unchanged, but c reaches 2 and is added at the end.
      double t = 0, c = 0;
      for (const Bar& b : bars) {
        double x = b.volume, t2 = t + x;
        c += std::fabs(t) >= std::fabs(x) ? (t - t2) + x : (x - t2) + t;
        t = t2;
      }
      // With infinite volumes the correction turns into NaN, so it is used just when finite.
      volume = (c != 0 && std::isfinite(c)) ? t + c : t;
    } else {
      // Without a volume column the one figure in the chart's meta stands in. It isn't tied to the
      // cut, unlike the sum of bars above.
      Val v = vove::dget(s.meta, "regularMarketVolume", Val());
      volume = vove::truthy(v) ? vove::to_float(v) : 0.0;
    }
    double last = bars.back().close;
    if (min_price > last || (double)min_volume > volume) {
      bump(out.counts, "illiquid") += 1;
      continue;
    }
    bump(out.counts, "scanned") += 1;
    // A bar's high is at least its close, so the highest close in the range is at or below the
    // real level. Testing against it lets through some false candidates but loses no breakout.
    // With a top close of 10.20 and a high of 10.30, a later 10.25 is a candidate that stage 2
    // turns down.
    double top = bars[0].close;
    for (int64_t i = 1; i < d; i++) top = std::max(top, bars[i].close);
    bool cand = false;
    for (size_t k = d; k < bars.size(); k++) cand = cand || bars[k].close >= top;
    if (cand) cands.push_back({sym, bars, volume * last});
  }
  bump(out.counts, "candidates") = (int64_t)cands.size();
  // The cap exists to limit requests, so it doesn't apply without a fetch. The most traded by
  // dollar volume are checked first, and the number left out is taken before the list is cut.
  if (max_confirm != 0 && fetch && (int64_t)cands.size() > max_confirm) {
    std::stable_sort(cands.begin(), cands.end(), [](const C& a, const C& b) { return a.dollar_volume > b.dollar_volume; });
    bump(out.counts, "unconfirmed") = (int64_t)cands.size() - max_confirm;
    cands.resize(max_confirm);
  }
  std::vector<Hit> hits;
  for (const C& c : cands) {
    std::vector<Bar> bars = c.bars;
    if (fetch) {
      Series fresh;
      try {
        fresh = fetch(c.symbol);
      } catch (const ScanError& e) {
        // One failed chart is recorded and the scan goes on; the symbol then counts as neither
        // confirmed nor a hit.
        out.errors[c.symbol] = e.what();
        continue;
      }
      // The fresh chart goes through the same day and cut, so bars that closed between the two
      // stages don't get in.
      bars = session_bars(fresh, day, cut);
      if (!complete(bars, day, cut, d)) {
        out.errors[c.symbol] = "the v8 chart has a missing bar";
        continue;
      }
    }
    // Confirmed means that full bars were there to test, whether or not a breakout came of it.
    bump(out.counts, "confirmed") += 1;
    if (auto h = orb_hit(bars, (size_t)d, c.symbol)) hits.push_back(*h);
  }
  // Earliest breakout first, then by symbol, so the order doesn't depend on the dollar-volume sort
  // above.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.close_time != b.close_time) return a.close_time < b.close_time;
    return a.symbol < b.symbol;
  });
  for (const Hit& h : hits) out.hits.push_back(h.row);
  bump(out.counts, "hits") = (int64_t)out.hits.size();
  return out;
}

// The config is optional: no path, no file, or JSON that isn't an object all give an empty one.
// Text that isn't JSON stops the run, so a broken config isn't passed over.
Val read_config(const std::string& path) {
  if (path.empty() || !vove::exists(path)) return Val::dict();
  Val doc;
  try {
    doc = vove::loads(vove::read_text(path));
  } catch (const vove::PyErr& e) {
    throw ScanError(path + " is not valid JSON: " + e.what());
  }
  return doc.is_dict() ? doc : Val::dict();
}

// Reads without adding, unlike bump(); an unknown name gives 0.
int64_t counter(const Counts& c, const char* name) {
  for (const auto& kv : c)
    if (kv.first == name) return kv.second;
  return 0;
}

std::string sep(int64_t n) { return vove::commas(std::to_string(n)); }

}  // namespace

// Works out the window, gathers charts from disk or Yahoo, runs scan_orb(), then writes the
// watchlist and prints the report. Returns 0 when there are hits and 1 when there are none.
int cmd_orb(const Val& args) {
  auto start = std::chrono::steady_clock::now();
  int64_t now;
  try {
    now = ridovuri_alerts::parse_now(vove::get(args, "now", Val()));
  } catch (const ridovuri_alerts::AlertError& e) {
    // main() catches ScanError alone, so the alert error is passed on as one.
    throw ScanError(e.what());
  }
  std::optional<int> at;
  if (vove::truthy(vove::get(args, "at", Val()))) at = parse_hhmm(vove::S(args, "at"), "--at");
  Val config = read_config(vove::S(args, "config"));
  // --until comes first, then no_entries_after from the config, then 15:30.
  Val until = vove::orv(vove::get(args, "until", Val()), vove::orv(vove::dget(config, "no_entries_after", Val()), Val("15:30")));
  int nea = parse_hhmm(vove::pystr(until), "--until");
  int64_t or_minutes = vove::to_int(vove::get(args, "or_minutes", Val(15)));
  int64_t max_confirm = vove::to_int(vove::get(args, "max_confirm", Val(200)));
  int64_t min_volume = vove::to_int(vove::get(args, "min_volume", Val(0)));
  double min_price = finite_option(args, "min_price", "--min-price");
  bool offline = vove::truthy(vove::get(args, "offline", Val()));
  SeriesMap charts;
  ErrorMap errors;
  std::optional<std::vector<std::string>> offered;
  std::optional<int64_t> replay_day;
  if (offline) {
    auto loaded = load_offline(vove::S(args, "offline"));
    charts = std::move(loaded.first);
    errors = std::move(loaded.second);
    offered = keys_of(charts, errors);
    // Without --now, the replayed day is the newest one on which a loaded chart ends. The present
    // clock says nothing about that day, so --at has to supply the time.
    if (!vove::truthy(vove::get(args, "now", Val())) && !charts.empty()) {
      for (const auto& kv : charts)
        if (!kv.second.ts.empty()) {
          int64_t d = day_of(wall(kv.second.ts.back() * 1000000));
          if (!replay_day || d > *replay_day) replay_day = d;
        }
      if (replay_day && !at) throw ScanError("offline replay: give --at HH:MM or --now \"YYYY-MM-DD HH:MM\"");
    }
  }
  // The window is checked before any symbol is read or fetched, so a run at the wrong hour costs
  // no requests.
  auto [day, cut] = orb_window(now, at, or_minutes, nea, replay_day);
  std::vector<std::string> symbols = read_symbols(args, offered);
  size_t N = symbols.size();
  Getter getter;
  if (!offline) {
    // Uses the real clock, not --now, because what Yahoo still holds depends on the actual date.
    // Six days back is accepted, seven is not.
    int64_t today = day_of(wall(vove::now_us()));
    if (today - day >= 7)
      throw ScanError("Yahoo's free 5-minute history is short: replay " + ridovuri_alerts::day_iso(day) + " with --offline");
    std::string range = day == today ? "1d" : "5d";
    progress(args, "Stage 1: 5-minute closes for " + vove::commas(std::to_string(N)) + " symbols (" + std::to_string((N + 19) / 20) +
                       " spark requests)...");
    double pause = vove::to_float(vove::get(args, "pause", Val(0.3)));
    auto fetched = fetch_spark(symbols, range, "5m", pause, &args);
    charts = std::move(fetched.first);
    errors = std::move(fetched.second);
    // std::function may copy the lambda, and a captured plain number would be read-only inside it;
    // the shared pointer gives copies one running count.
    auto count = std::make_shared<int64_t>(0);
    // args is held by reference, so the getter must not outlive this call.
    getter = [&args, range, pause, count](const std::string& sym) {
      if (pause > 0 && (long long)(pause * 1000) > 0) std::this_thread::sleep_for(std::chrono::milliseconds((long long)(pause * 1000)));
      *count += 1;
      if (*count % 50 == 0) progress(args, "  stage 2: " + std::to_string(*count) + " v8 charts so far");
      return parse_chart_text(yahoo_get(chart_path(sym, range, "5m")), sym);
    };
  }
  OrbOut r = scan_orb(charts, symbols, day, cut, or_minutes, min_price, min_volume, getter, max_confirm);
  for (const auto& kv : r.errors) errors[kv.first] = kv.second;
  // Counts just the symbols of this scan, as an offline folder may hold errors for others.
  int64_t failed = 0;
  for (const std::string& s : symbols) failed += errors.count(s) ? 1 : 0;
  int64_t scanned = counter(r.counts, "scanned");
  int64_t tod = cut - day * DAY;
  char hmbuf[16];
  std::snprintf(hmbuf, sizeof hmbuf, "%02d:%02d", (int)(tod / MIN / 60), (int)(tod / MIN % 60));
  Val doc = base_doc("orb", now, ridovuri_alerts::day_iso(day) + " " + hmbuf + " ET", N, scanned, failed);
  doc.d->set("unconfirmed", Val((long long)counter(r.counts, "unconfirmed")));
  doc.d->set("source", "yahoo");
  doc.d->set("or_minutes", Val((long long)or_minutes));
  doc.d->set("interval", "5m");
  doc.d->set("filters", filters(args));
  doc.d->set("note", "A scan is a list of charts that match a rule, not a list of stocks to buy.");
  doc.d->set("hits", list_of(r.hits));
  if (offline) {
    // Stores the last part of the path, so trailing slashes go first or the name could be empty.
    // The size test keeps a lone "/" intact.
    std::string o = vove::S(args, "offline");
    while (o.size() > 1 && o.back() == '/') o.pop_back();
    doc.d->set("offline", vove::basename(o));
  }
  bool no_write = vove::B(args, "no_write");
  if (!no_write) write_json(vove::S(args, "out"), doc);
  size_t nh = r.hits.size();
  if (vove::B(args, "json")) {
    // Added after the file was written, so counts and seconds appear on stdout but not in the
    // watchlist.
    doc.d->set("counts", counts_val(r.counts));
    doc.d->set("seconds", round1(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()));
    vove::out(dump(doc, true));
    return nh == 0 ? 1 : 0;
  }
  int64_t fetched = counter(r.counts, "fetched"), illiquid = counter(r.counts, "illiquid"), cands = counter(r.counts, "candidates"),
          confirmed = counter(r.counts, "confirmed"), unconfirmed = counter(r.counts, "unconfirmed");
  vove::out("Opening-range breakout scan, " + ridovuri_exit::strf_day(day) + " " + clock_label(cut) + " ET: " + std::to_string(or_minutes) +
            "-minute range (9:30 to " + clock_label(day * DAY + OPEN + or_minutes * MIN) + "), 5-minute bars, Yahoo.\n");
  std::string line = "Fetched " + sep(fetched) + " of " + sep((int64_t)N) + " charts";
  if (failed > 0) line += " (" + sep(failed) + " failed or had no data)";
  line += "; " + sep(scanned) + " usable";
  if (illiquid > 0) line += " (" + sep(illiquid) + " under the price / volume floor)";
  line += "; " + sep(cands) + " candidates, " + sep(confirmed) + " confirmed with real highs and lows.";
  vove::out(line + "\n");
  if (unconfirmed > 0)
    vove::out("PARTIAL: " + sep(unconfirmed) + " more candidates were not checked (only the " + sep(max_confirm) +
              " most traded are; --max-confirm 0 checks all).\n");
  if (nh == 0) {
    vove::out("No chart closed above its opening-range high by " + clock_label(cut) + ".\n");
  } else {
    // When the cap left candidates out, the hits are a share of those checked. Otherwise the whole
    // scanned set is the base, since stage 1 ruled out the rest.
    vove::out(std::to_string(nh) + " of " + (unconfirmed > 0 ? "the " + sep(confirmed) + " checked" : sep(scanned)) +
              " charts closed above their opening-range high by " + clock_label(cut) + ":\n");
    int64_t show = vove::to_int(vove::get(args, "show", Val(50)));
    // A negative --show leaves that many off the end: with 10 hits, -3 prints 7 and -20 prints
    // none.
    size_t R = show >= 0 ? std::min<size_t>((size_t)show, nh) : (size_t)std::max<int64_t>((int64_t)nh + show, 0);
    for (size_t i = 0; i < R; i++) {
      const Val& h = r.hits[i];
      std::string pct = vove::fmt_f(vove::to_float(h.d->at("pct_over")), 2);
      if (pct[0] != '-') pct = "+" + pct;
      // A symbol as the watchlist or the directory gave it.
      vove::out("  " + lpad(G(h, "at"), 8) + "  " + rpad(vove::control_escape(G(h, "symbol")), 6) + " " + lpad(money(vove::to_float(h.d->at("price"))), 10) +
                "  range " + vove::commas(vove::fmt_f(vove::to_float(h.d->at("or_low")), 2)) + " to " +
                vove::commas(vove::fmt_f(vove::to_float(h.d->at("or_high")), 2)) + "  " + pct + "% over\n");
    }
    if (R < nh) vove::out("  ... and " + std::to_string(nh - R) + " more in the watchlist (--show N for more).\n");
  }
  if (!no_write)
    vove::out("Wrote " + vove::control_escape(vove::S(args, "out")) + " (mode orb, " + std::to_string(nh) + " hit" + (nh == 1 ? "" : "s") + ").\n");
  vove::out(
      "A scan is a list of charts that match a rule, not a list of stocks to buy. Next: pick one chart, then /dazizi-vuzo TICKER and "
      "/zidevo-zarar TICKER.\n");
  return nh == 0 ? 1 : 0;
}

namespace {

// Options shared by daily and orb. The volume floor is a parameter because daily starts at 1000000
// shares and orb at 0, where the volume covers just the bars up to the cut.
void scan_options(vove::Parser& p, long long min_volume) {
  p.groups.push_back({});
  vove::Arg& sy = p.opt({"--symbols"});
  sy.help = "comma-separated tickers instead of the universe";
  vove::Arg& wl = p.opt({"--watchlist"});
  wl.metavar = "FILE";
  wl.metavar_set = true;
  wl.help = "a watchlist.json (hits) or a text file of tickers";
  // back() is the group pushed at the top of this function, so no other group may be added in
  // between.
  p.groups.back().dests = {"symbols", "watchlist"};
  p.opt({"--universe"}).help = "symbol list, one SYMBOL|Name a line (default trader/universe.txt)";
  vove::Arg& lim = p.opt({"--limit"});
  lim.type = "int";
  lim.help = "scan only the first N symbols";
  p.opt({"--min-price"}).def_float(5.0).type = "float";
  p.opt({"--min-volume"}).def(min_volume).type = "int";
  vove::Arg& off = p.opt({"--offline"});
  off.metavar = "PATH";
  off.metavar_set = true;
  off.help = "fixture folder or file instead of the network";
  p.opt({"--now"}).help = "pretend it is this time (\"2026-10-19 10:15\" New York, or ...Z)";
  p.opt({"--out"}).def("trader/watchlist.json");
  p.opt({"--no-write"}).store_true();
  vove::Arg& pause = p.opt({"--pause"}).def_float(0.3);
  pause.type = "float";
  pause.help = "seconds between requests (0.3)";
  vove::Arg& show = p.opt({"--show"}).def(50);
  show.type = "int";
  show.help = "hits to print (all are written)";
  p.opt({"--quiet"}).store_true();
  p.opt({"--json"}).store_true();
}

}  // namespace

int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "scan";
  p.description = "Chart Scanner (razaze-durizer): daily setups and opening-range breakouts.";
  p.has_subcommand = true;
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  vove::Parser& uni = p.sub("universe");
  uni.help = "download Nasdaq Trader's lists -> trader/universe.txt";
  uni.opt({"--out"}).def("trader/universe.txt");
  vove::Arg& uoff = uni.opt({"--offline"});
  uoff.metavar = "DIR";
  uoff.metavar_set = true;
  uoff.help = "a folder with nasdaqlisted.txt and otherlisted.txt";
  uni.opt({"--no-write"}).store_true();
  uni.opt({"--pause"}).def_float(0.3).type = "float";
  uni.opt({"--json"}).store_true();
  vove::Parser& daily = p.sub("daily");
  daily.help = "pre-market setups from daily closes";
  scan_options(daily, 1000000);
  vove::Parser& orb = p.sub("orb");
  orb.help = "opening-range breakouts so far today";
  scan_options(orb, 0);
  orb.opt({"--or-minutes"}).def(15).type = "int";
  vove::Arg& mc = orb.opt({"--max-confirm"}).def(200);
  mc.type = "int";
  mc.help = "v8 charts to fetch in stage 2, most traded first (200; 0 = all)";
  orb.opt({"--at"}).help = "cut the clock at this New York time, HH:MM";
  orb.opt({"--until"}).help = "no new entries after HH:MM (default: config no_entries_after, 15:30)";
  orb.opt({"--config"}).def("trader/config.json");
  Val args = vove::parse_args(p, argv);
  std::string cmd = vove::S(args, "cmd");
  // A call without a subcommand prints the help and returns 1, which is why the parser is told not
  // to require one.
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, "scan")));
    return 1;
  }
  try {
    if (cmd == "universe") return cmd_universe(args);
    if (cmd == "daily") return cmd_daily(args);
    // orb is the one subcommand left once the other two are ruled out; a new one needs its own
    // test above this line.
    return cmd_orb(args);
  } catch (const ScanError& e) {
    // The message may hold file names or text from a server, so control characters are escaped
    // before it reaches the terminal. Exit code 1 also stands for a scan without hits; this line
    // on stderr tells them apart.
    vove::eprint("scan: " + vove::control_escape_text(e.what()));
    return 1;
  }
}

}  // namespace vevazizov::ridovuri_scanner

VEVAZIZOV_REG(reg_ridovuri_scanner, "ridovuri-scanner/scan", vevazizov::ridovuri_scanner::main);
