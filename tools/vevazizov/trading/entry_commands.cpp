// ridovuri-entry/entry: check a setup once, watch it bar by bar until it
// triggers or expires, or check every hit of the scanner's watchlist.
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
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/daytrade.h"
#include "tools/vevazizov/trading/entry.h"
#include "tools/vevazizov/trading/scanner.h"

namespace vevazizov::ridovuri_entry {

using ridovuri_scanner::G;
using vove::Val;

namespace {

// Times in this file are int64 microseconds, in two scales: real moments as now() returns them,
// and New York wall time as ny() returns it. The two must not be compared with each other.
constexpr int64_t HOUR = 3600000000LL, DAY = 86400000000LL, MIN = 60000000LL;

std::string f(double x) { return vove::fmt_f(x, 2); }

// Drops the fraction of a second but stays in microseconds, so 12.7 s becomes 12000000.
int64_t clock_s() { return (vove::now_us() / 1000000) * 1000000; }

// Under the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int64_t round_even(double x) { return (int64_t)std::nearbyint(x); }

// Expects New York wall time, since it subtracts that day's midnight. 9:35 is minute 575, which
// splits into 575 / 60 = 9 and 575 % 60 = 35.
std::string hm_unpadded(int64_t t) {
  int64_t m = (t - day_of(t) * DAY) / MIN;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d:%02d", (int)(m / 60), (int)(m % 60));
  return buf;
}

}  // namespace

// Builds the one-line note for a closed bar. The order of the cases matters: bars inside the
// opening range come first, then the trigger bar, and only then the comparison with the level.
std::string bar_line(const Bar& bar, const Res& res) {
  const Val& r = res.fields;
  Val range = vove::orv(vove::get(r, "opening_range", Val()), Val::dict());
  Val level = vove::get(r, "level", Val()), trigger = vove::get(r, "trigger", Val());
  // Stays 0 when there is no opening range, so the range case below cannot match a slot counted
  // from 0.
  int64_t of = vove::truthy(vove::get(range, "of", Val())) ? vove::to_int(vove::get(range, "of", Val())) : 0;
  bool orb = G(r, "setup") == "orb";
  std::string note;
  if (orb && bar.slot < of) {
    double lo = 0, hi = 0;
    bool any = false;
    // Uses only bars up to this one, so when several bars are printed in one pass each line shows
    // the range as it stood at that bar. The first bar seeds both values; starting from 0 would
    // pin the low at 0.
    for (const Bar& b : res.bars)
      if (b.slot <= bar.slot) {
        lo = any ? std::min(lo, b.low) : b.low;
        hi = any ? std::max(hi, b.high) : b.high;
        any = true;
      }
    // With a range of 3 bars, slots 0 and 1 show the running range and slot 2 announces the final
    // one.
    if (bar.slot == of - 1)
      note = "opening range set: high $" + f(Fv(range, "high")) + ", low $" + f(Fv(range, "low"));
    else
      note = "range so far $" + f(lo) + " to $" + f(hi);
  } else if (vove::truthy(trigger) && vove::to_int(vove::get(trigger, "bar_index", Val())) == bar.slot) {
    std::string p = f(Fv(trigger, "pct_over"));
    if (!p.empty() && p[0] != '-') p = "+" + p;
    note = "TRIGGERED: closed above $" + f(vove::to_float(level)) + " (" + p + "%). Get in now if you take it: " + G(trigger, "time") + ", $" +
           f(Fv(trigger, "price"));
  } else if (level.is_none()) {
    // Has to come before the comparisons below, which convert the level to a number.
    note = "";
  } else if (bar.close > vove::to_float(level)) {
    note = "above $" + f(vove::to_float(level));
    // An absent or zero average volume goes to the else branch, which also keeps the division
    // below from dividing by zero. The time-of-day note is therefore given only when there is no
    // volume test to make.
    if (vove::truthy(vove::get(r, "min_volume_x", Val())) && vove::truthy(vove::get(range, "avg_volume", Val()))) {
      // A bar of 150000 against an average of 100000 is 1.50x, which a minimum of 2 reports as
      // under 2.00x.
      double ratio = (double)bar.volume / vove::to_float(vove::get(range, "avg_volume", Val()));
      double minimum = Fv(r, "min_volume_x");
      if (ratio < minimum) note += ", but volume " + f(ratio) + "x is under " + f(minimum) + "x";
    } else {
      int m = parse_hhmm(vove::get(r, "no_entries_before", Val()), "x");
      // Compares the bar's end, not its start: a bar ending exactly at the cutoff gets no note.
      if (bar.ny_end < day_of(bar.ny_start) * DAY + m * MIN) note += ", but no entries before " + G(r, "no_entries_before");
    }
  } else {
    // A close equal to the level lands here too and reads as $0.00 under it.
    note = "$" + f(vove::to_float(level) - bar.close) + " under $" + f(vove::to_float(level));
  }
  std::string t = hm_unpadded(bar.ny_start);
  // Pads to five characters so that 9:35 lines up with 10:05.
  if (t.size() < 5) t = std::string(5 - t.size(), ' ') + t;
  return t + " bar  closed $" + f(bar.close) + "  " + note;
}

// Runs passes until there is a trigger, an expiry, the until time, a closed day or too many failed
// reads. Each pass that goes on sets wake, and the top of the loop sleeps until then. The clock,
// sleep and fetch are passed in, so the same loop serves live watching and replay. The code is 0
// only for a trigger; the result is empty when the day is closed or reads kept failing.
std::pair<int, std::optional<Res>> watch_loop(const std::function<Chart(int64_t)>& fetch, const std::function<int64_t()>& now,
                                              const std::function<void(double)>& sleep, const std::function<void(const std::string&)>& print,
                                              const Opts& opts, double every, std::optional<int64_t> until, int max_failures,
                                              const std::function<void(const Res&, int64_t)>& on_result) {
  int64_t bar_us = (opts.interval == "1m" ? 60 : 300) * 1000000LL;
  int64_t bar_s = bar_us / 1000000;
  int64_t poll_us = round_even(every * 1000000);
  // On the scale of now(), whereas et, open, close and until are New York wall time. Durations may
  // cross between the two, absolute times may not.
  int64_t wake = 0;
  bool wake_set = false, announced = false, first = true;
  // Slot of the newest bar already printed; -1 lets slot 0 count as new.
  int64_t last_shown = -1;
  int failures = 0;
  for (;;) {
    int64_t t = now();
    if (wake_set && t < wake) {
      // Sleeps in slices of at most `every` seconds and reads the clock again after each. With 200
      // s left and every = 30 that is six slices of 30 s and one of 20 s. The 1 s floor prevents a
      // busy loop.
      sleep(std::max(std::min((double)(wake - t) / 1000000, every), 1.0));
      continue;
    }
    // Worked out again on each pass, so a loop still running after midnight uses the new day's
    // session.
    int64_t et = ny(t), day = day_of(et), day_start = day * DAY;
    auto sess = ridovuri_alerts::session(day);
    if (!sess) {
      print(ridovuri_alerts::day_iso(day) + ": market closed today (" + ridovuri_alerts::trading_day(day).second + "). Nothing to watch.");
      return {1, std::nullopt};
    }
    // The session gives opening and closing as minutes after midnight: 570 means 9:30, and with 5m
    // bars the first close is then 9:35.
    int64_t open = day_start + sess->first * MIN, first_close = open + bar_us;
    // No chart is fetched until the first bar has closed.
    if (et < first_close) {
      if (!announced) {
        int64_t m = (et - day_start) / MIN;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02d:%02d", (int)(m / 60), (int)(m % 60));
        print(std::string(buf) + " ET  " + (et < open ? "not open yet" : "open, no bar closed yet") +
              ": watching from the first bar's close at " + hm_unpadded(first_close) + ".");
        announced = true;
      }
      // Turns the New York opening into a real moment. Summer time is four hours behind UTC, so
      // 9:30 becomes 13:30; if the offset at that moment is not -4, winter time applies and it
      // becomes 14:30.
      int64_t u = open + 4 * HOUR;
      if (ridovuri_alerts::eastern_offset(u) != -4) u = open + 5 * HOUR;
      // Two seconds past the first bar's close, so 13:35:02 UTC for a 9:30 summer opening with 5m
      // bars.
      wake = u + bar_us + 2000000;
      wake_set = true;
      continue;
    }
    int64_t close = day_start + sess->second * MIN;
    Chart chart;
    try {
      // Only EntryError counts as a failed read; other exceptions leave the loop.
      chart = fetch(t);
    } catch (const EntryError& e) {
      print(hms(et) + " ET  could not read bars: " + e.what());
      failures++;
      // A good pass resets the count, so only failures in a row add up. With a limit of 5, four
      // are retried after `every` seconds and the fifth ends the watch.
      if (failures < max_failures) {
        wake = t + poll_us;
        wake_set = true;
        continue;
      }
      print("Stopping after " + std::to_string(failures) + " failed reads in a row.");
      return {1, std::nullopt};
    }
    Res res = evaluate(chart, t, opts);
    const Val& r = res.fields;
    // Must hold at least one line, because the first pass prints lines[0] directly.
    std::vector<std::string> lines = describe(res);
    bool triggered = vove::truthy(vove::get(r, "trigger", Val()));
    const std::vector<Bar>& bars = res.bars;
    // The first pass prints the headline, the opening range and just the newest bar rather than
    // the whole session so far. When it has already triggered the bar line is left out, as the
    // trigger lines below cover it.
    if (first) {
      print(lines[0]);
      if (lines.size() >= 2 && vove::starts(lines[1], "Opening range")) print(lines[1]);
      if (!bars.empty() && !triggered) print(bar_line(bars.back(), res));
      last_shown = bars.empty() ? -1 : bars.back().slot;
    } else {
      // Prints every bar not shown yet, so two bars that arrive in one fetch both get a line.
      for (const Bar& b : bars)
        if (b.slot > last_shown) {
          print(bar_line(b, res));
          last_shown = b.slot;
        }
    }
    std::string status = G(r, "status");
    if (status == "triggered") {
      // Skips what has been printed already: the opening range, and after the first pass the
      // TRIGGERED line, which bar_line gave for the trigger bar.
      for (size_t i = 1; i < lines.size(); i++) {
        if (vove::starts(lines[i], "Opening range")) continue;
        if (vove::starts(lines[i], "TRIGGERED") && !first) continue;
        print(lines[i]);
      }
      // The callback may be empty, and it runs only on a trigger.
      if (on_result) on_result(res, t);
      return {0, res};
    }
    // The market close ends the watch even if the status does not say expired; the fallback text
    // serves when there is no reason.
    if (status == "expired" || et >= close) {
      std::string reason = G(r, "reason");
      print("EXPIRED  " + (reason.empty() ? std::string("the market closed without a trigger") : reason) + ".");
      return {1, res};
    }
    // Checked after the trigger, so a trigger found on this same pass still wins.
    if (until && et >= *until) {
      print("Stopped at --until " + hm_unpadded(*until) + " without a trigger. " + G(r, "reason") + ".");
      return {1, res};
    }
    int64_t to_close = close - et;
    // Number of bars completed since the opening, which is also the slot of the bar now forming.
    // At 9:47 with 5m bars, 1020 s / 300 gives 3, so the newest closed bar is slot 2.
    int64_t k = ((et - open) / 1000000) / bar_s;
    double s = every;
    // If the newest closed bar is already here, sleep until the forming one closes plus two
    // seconds: at 9:47:00 that is 9:50:02, or 182 s. Otherwise the feed is behind and the loop
    // polls again after `every` seconds.
    if (!bars.empty() && bars.back().slot >= k - 1) s = (double)((k + 1) * bar_us + open - et + 2000000) / 1000000;
    Val nv = vove::get(r, "no_entries_after", Val());
    int cut_min = parse_hhmm(vove::truthy(nv) ? nv : Val("15:30"), "cutoff");
    // Shortens the sleep so a pass falls on the until time, and on the entry cutoff below. Both
    // count only while still ahead: a past time would make s negative, and the 1 s floor would
    // then poll every second.
    if (until && *until > et) s = std::min(s, (double)(*until - et) / 1000000);
    if (day_start + cut_min * MIN > et) s = std::min(s, (double)(day_start + cut_min * MIN - et) / 1000000);
    // Never sleeps past the market close, except for the 1 s floor.
    s = std::max(std::min(s, (double)to_close / 1000000), 1.0);
    wake = t + round_even(s * 1000000);
    wake_set = true;
    first = false;
    failures = 0;
  }
}

// Needs seven cells. The first six are padded to the widths in W and the last is left as it is; a
// longer cell is not cut and pushes the rest to the right.
std::string table_row(const std::vector<std::string>& cells) {
  static constexpr size_t W[] = {6, 9, 8, 8, 9, 9};
  std::string out;
  for (size_t i = 0; i < 6; i++) {
    std::string c = cells[i];
    // Counts code points rather than bytes, so non-ASCII text is not padded too little.
    size_t n = vove::cps(c).size();
    if (n < W[i]) c += std::string(W[i] - n, ' ');
    out += c + "  ";
  }
  return out + cells[6];
}

namespace {

// Empty when --now was not given. A PlanError is turned into an EntryError, the only type main
// catches.
std::optional<int64_t> now_arg(const Val& args) {
  Val v = vove::get(args, "now", Val());
  if (!vove::truthy(v)) return std::nullopt;
  try {
    return ridovuri_exit::parse_now(v);
  } catch (const ridovuri_exit::PlanError& e) {
    throw EntryError(e.what());
  }
}

// Returns the chart together with the moment to evaluate it at, so that the two belong together.
std::pair<Chart, int64_t> load_(const Val& args, const std::string& symbol, std::optional<int64_t> now) {
  int64_t today = day_of(ny(clock_s()));
  std::string offline = vove::S(args, "offline"), interval = vove::S(args, "interval");
  if (!offline.empty() && !now) {
    Chart c = get_chart(symbol, interval, std::nullopt, offline, std::nullopt);
    // A saved chart without --now is judged at its own market time, given in seconds and scaled to
    // microseconds here, rather than at today's clock.
    int64_t moment = vove::truthy(c.market_time) ? vove::to_int(c.market_time) * 1000000 : clock_s();
    return {c, moment};
  }
  int64_t moment = now ? *now : clock_s();
  return {get_chart(symbol, interval, day_of(ny(moment)), offline, today), moment};
}

// Exits with 0 only for a trigger, so scripts can test the status.
int cmd_check(const Val& args) {
  Opts opts = opts_of(args, read_config(vove::S(args, "config")));
  std::string symbol = vove::upper(vove::S(args, "symbol"));
  auto [chart, moment] = load_(args, symbol, now_arg(args));
  Res res = evaluate(chart, moment, opts);
  std::string path = vove::S(args, "write");
  // Written whatever the status is, unlike in watch, which writes only on a trigger.
  if (!path.empty()) write_json(path, entry_doc(res, moment));
  std::string status = G(res.fields, "status");
  if (vove::B(args, "json")) {
    vove::out(dump(res.fields, true));
  } else {
    // The symbol as typed, and what the chart's service answered.
    for (const std::string& l : describe(res)) vove::out(vove::control_escape(l) + "\n");
    if (!path.empty()) vove::out("Wrote " + vove::control_escape(path) + " (status " + status + ").\n");
  }
  return status == "triggered" ? 0 : 1;
}

int cmd_watch(const Val& args) {
  Opts opts = opts_of(args, read_config(vove::S(args, "config")));
  std::string symbol = vove::upper(vove::S(args, "symbol"));
  double every = vove::to_float(vove::get(args, "every", Val(30.0)));
  // The negated test also rejects NaN, which compares false with everything; isfinite rejects
  // infinity.
  if (!(every > 0) || !std::isfinite(every)) throw EntryError("--every must be above 0 seconds");
  std::optional<int64_t> now = now_arg(args);
  std::string offline = vove::S(args, "offline");
  int64_t today = day_of(ny(clock_s()));
  // A simulated clock on a live feed would ask Yahoo for every bar of the day
  // back to back, and run ahead of the bars that exist.
  if (now && offline.empty() && day_of(ny(*now)) == today)
    throw EntryError("--now replays a past day; for today leave out --now, or replay with --offline");
  std::function<int64_t()> clock;
  std::function<void(double)> sleep;
  if (offline.empty() && !now) {
    clock = [] { return clock_s(); };
    sleep = [](double s) {
      if (s > 0) {
        long long ms = (long long)(s * 1000);
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
    };
  } else {
    // Simulated time, shared by the two functions below: sleep moves it forward instead of
    // waiting, so a replay runs through the day at once. It starts at --now or at the saved
    // chart's own moment.
    auto shared = std::make_shared<int64_t>(now ? *now : load_(args, symbol, std::nullopt).second);
    clock = [shared] { return *shared; };
    sleep = [shared](double s) {
      // Rounds to whole seconds but advances by at least one, so the loop makes progress: 0.4 adds
      // 1 s and 182 adds 182 s.
      int64_t r = (int64_t)std::nearbyint(s);
      *shared += (r < 2 ? 1 : r) * 1000000LL;
    };
  }
  std::string interval = vove::S(args, "interval");
  std::optional<int64_t> until;
  if (vove::truthy(vove::get(args, "until", Val()))) {
    int64_t t = clock();
    int m = parse_hhmm(vove::get(args, "until", Val()), "--until");
    // Placed on the clock's own day, so in a replay it falls on the replayed day. It is New York
    // wall time, as watch_loop expects.
    until = day_of(ny(t)) * DAY + m * MIN;
  }
  std::string out = vove::S(args, "out");
  // A past day's chart is complete: it is downloaded once and every pass
  // reads the same one.
  auto cached = std::make_shared<std::optional<Chart>>();
  bool reuse = !offline.empty() || now;
  auto fetch = [=](int64_t t) {
    if (reuse && cached->has_value()) return **cached;
    Chart c = get_chart(symbol, interval, day_of(ny(t)), offline, today);
    // Reached only if the read succeeded, so a failed one leaves the cache empty and the next pass
    // tries again.
    if (reuse) *cached = c;
    return c;
  };
  // Each line names the symbol and may quote the chart service's error.
  auto say = [](const std::string& line) {
    vove::out(vove::control_escape(line) + "\n");
    vove::flush();
  };
  // Captures by reference, which holds because watch_loop returns before this function does.
  auto on_trigger = [&](const Res& res, int64_t t) {
    write_json(out, entry_doc(res, t));
    vove::out("Wrote " + vove::control_escape(out) + ".\n");
    vove::flush();
  };
  return watch_loop(fetch, clock, sleep, say, opts, every, until, 5, on_trigger).first;
}

// Evaluates the hits one after another and keeps an EntryError as that hit's row, so one bad
// symbol does not stop the rest. Exits with 0 if at least one has triggered.
int cmd_watchlist(const Val& args) {
  Opts opts = opts_of(args, read_config(vove::S(args, "config")));
  std::string path = vove::S(args, "watchlist"), offline = vove::S(args, "offline");
  if (!vove::exists(path)) throw EntryError("no watchlist at " + path + ": run /razaze-durizer first (it writes the hits there)");
  Val doc;
  try {
    doc = vove::loads(vove::read_text(path));
  } catch (const vove::PyErr& e) {
    throw EntryError(path + " is not valid JSON: " + e.what());
  }
  Val hits = vove::orv(vove::dget(doc, "hits", Val()), Val::list());
  std::vector<Val> taken;
  // Entries that are not objects or have no symbol are skipped; if nothing is left, that is
  // reported as no hits.
  if (hits.is_list())
    for (const Val& h : *hits.l)
      if (h.is_dict() && vove::truthy(h.d->at("symbol"))) taken.push_back(h);
  if (taken.empty()) throw EntryError("no hits in " + path + ": the scanner found nothing to watch");
  if (!offline.empty() && !vove::is_dir(offline)) throw EntryError("watchlist --offline wants a folder of <TICKER>.json files");
  std::optional<int64_t> now = now_arg(args);
  struct Row {
    std::string symbol;
    std::optional<Res> res;
    std::string error;
  };
  std::vector<Row> rows;
  for (size_t i = 0; i < taken.size(); i++) {
    std::string symbol = vove::upper(vove::pystr(taken[i].d->at("symbol")));
    // A copy for each hit, so a level taken from one does not carry over to the next. A level
    // given with --level takes precedence over the hit's own.
    Opts o = opts;
    if (o.setup == "level" && o.level.is_none()) o.level = taken[i].d->at("level");
    try {
      // Thrown inside the try so that it becomes this row's error.
      if (o.setup == "level" && o.level.is_none()) throw EntryError("needs a level: --level PRICE or a \"level\" in the watchlist");
      // Spaces out live downloads by half a second; the first hit and offline runs do not wait.
      if (i > 0 && offline.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      auto [chart, moment] = load_(args, symbol, now);
      rows.push_back({symbol, evaluate(chart, moment, o), ""});
    } catch (const EntryError& e) {
      rows.push_back({symbol, std::nullopt, e.what()});
    }
  }
  int triggered = 0;
  for (const Row& r : rows) triggered += r.res && G(r.res->fields, "status") == "triggered";
  if (vove::B(args, "json")) {
    Val list = Val::list();
    for (const Row& r : rows) {
      Val d = Val::dict();
      // Each entry has all three keys, with either result or error set to none.
      d.d->set("symbol", r.symbol);
      d.d->set("result", r.res ? r.res->fields : Val());
      d.d->set("error", r.res ? Val() : Val(r.error));
      list.l->push_back(d);
    }
    vove::out(dump(list, true));
    return triggered > 0 ? 0 : 1;
  }
  vove::out(table_row({"SYMBOL", "STATUS", "TIME", "PRICE", "LEVEL", "LAST", "VS LEVEL"}) + "\n");
  static constexpr std::pair<const char*, const char*> SHORT[] = {{"pre-open", "not open"}, {"forming", "forming"}, {"closed", "closed"}};
  for (const Row& row : rows) {
    if (!row.res) {
      std::string s = row.symbol;
      size_t n = vove::cps(s).size();
      if (n < 6) s += std::string(6 - n, ' ');
      vove::out(vove::control_escape(s + "  error: " + row.error) + "\n");
      continue;
    }
    const Val& d = row.res->fields;
    Val trig = vove::orv(vove::get(d, "trigger", Val()), Val::dict()), last = vove::orv(vove::get(d, "last", Val()), Val::dict());
    std::string status = G(d, "status"), label = status;
    if (status == "triggered") {
      label = "triggered";
    } else {
      // Shows the phase instead of the status where the table has a short form; otherwise the
      // status stays.
      for (const auto& [k, v] : SHORT)
        if (G(d, "phase") == k) label = v;
    }
    // Nine is the width of the STATUS column, so a longer status cannot shift the columns after
    // it.
    label = vove::cpslice(label, 0, 9);
    std::string vs = "-";
    if (!vove::get(last, "vs_level_pct", Val()).is_none()) {
      vs = f(Fv(last, "vs_level_pct"));
      if (!vs.empty() && vs[0] != '-') vs = "+" + vs;
      vs += "%";
    }
    // trig and last fall back to empty dicts above, so absent values show as a dash.
    vove::out(table_row({vove::control_escape(row.symbol), label, vove::truthy(vove::get(trig, "time", Val())) ? G(trig, "time") : "-",
                         trig.d->empty() ? "-" : "$" + f(Fv(trig, "price")),
                         vove::get(d, "level", Val()).is_none() ? "-" : "$" + f(Fv(d, "level")),
                         last.d->empty() ? "-" : "$" + f(Fv(last, "close")), vs}) +
              "\n");
  }
  vove::out(std::to_string(triggered) + " of " + std::to_string(rows.size()) +
            " triggered. Pick one, then: entry check <TICKER> --write, and /vedudi-dido.\n");
  vove::out("Free Yahoo bars, unofficial and can lag. Nothing was placed.\n");
  return triggered > 0 ? 0 : 1;
}

void shared_opts(vove::Parser& p) {
  p.opt({"--setup"}).def("orb").choices = {"orb", "level"};
  vove::Arg& orm = p.opt({"--or-minutes"}).def(15);
  orm.type = "int";
  orm.help = "opening range length (default 15)";
  p.opt({"--interval"}).def("5m").choices = {"5m", "1m"};
  vove::Arg& lv = p.opt({"--level"});
  lv.type = "float";
  lv.help = "the price to close above (--setup level)";
  vove::Arg& mv = p.opt({"--min-volume-x"});
  mv.type = "float";
  mv.help = "trigger bar volume vs the range bars' average";
  vove::Arg& side = p.opt({"--side"}).def("buy");
  side.choices = {"buy", "long", "sell", "short"};
  side.help = "v2: buy only";
  p.opt({"--now"}).help = "pretend it is this New York time, e.g. \"2026-10-19 10:15\"";
  vove::Arg& off = p.opt({"--offline"});
  off.metavar = "PATH";
  off.metavar_set = true;
  off.help = "saved Yahoo chart JSON (.json/.json.gz) or a folder";
  p.opt({"--config"}).def("trader/config.json");
}

}  // namespace

int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "entry";
  p.description = "Entry Timer (zidevo-zarar): watches a setup bar by bar.";
  p.has_subcommand = true;
  // Left optional so that a call without a subcommand reaches the help text below and returns 1.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  vove::Parser& check = p.sub("check");
  check.help = "the setup's status right now";
  check.pos("symbol");
  shared_opts(check);
  vove::Arg& w = check.opt({"--write"});
  // The path is optional: a bare --write takes the constant below, and without the option
  // cmd_check writes nothing.
  w.nargs = "?";
  w.cnst("trader/entry.json");
  w.metavar = "PATH";
  w.metavar_set = true;
  w.help = "save the result (default trader/entry.json)";
  check.opt({"--json"}).store_true();
  vove::Parser& watch = p.sub("watch");
  watch.help = "poll bar by bar until it triggers or expires";
  watch.pos("symbol");
  shared_opts(watch);
  vove::Arg& every = watch.opt({"--every"}).def_float(30.0);
  every.type = "float";
  every.help = "seconds between polls while Yahoo is behind";
  watch.opt({"--until"}).help = "stop at this New York time (HH:MM)";
  watch.opt({"--out"}).def("trader/entry.json").help = "where a trigger is written";
  vove::Parser& wl = p.sub("watchlist");
  wl.help = "check every hit in trader/watchlist.json";
  shared_opts(wl);
  wl.opt({"--watchlist"}).def("trader/watchlist.json");
  wl.opt({"--json"}).store_true();
  Val args = vove::parse_args(p, argv);
  std::string cmd = vove::S(args, "cmd");
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, "entry")));
    return 1;
  }
  try {
    if (cmd == "check") return cmd_check(args);
    if (cmd == "watch") return cmd_watch(args);
    // The parser has just three subcommands, so what remains here is watchlist.
    return cmd_watchlist(args);
  } catch (const EntryError& e) {
    vove::eprint("entry: " + vove::control_escape_text(e.what()));
    return 1;
  }
}

}  // namespace vevazizov::ridovuri_entry

VEVAZIZOV_REG(reg_ridovuri_entry, "ridovuri-entry/entry", vevazizov::ridovuri_entry::main);
