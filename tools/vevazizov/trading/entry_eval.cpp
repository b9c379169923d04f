// The entry timer's judgement of one setup: the intraday chart, the clock
// texts, the options, the evaluation of the session's bars against the
// opening range or a level, and the description and saved document of it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/daytrade.h"
#include "tools/vevazizov/trading/entry.h"
#include "tools/vevazizov/trading/news.h"
#include "tools/vevazizov/trading/scanner.h"

namespace vevazizov::ridovuri_entry {

using vove::Val;

namespace {

// All three are in microseconds, the unit of every moment and wall time here. Yahoo's bar stamps
// are in seconds and are multiplied up before they meet these.
constexpr int64_t HOUR = 3600000000LL, DAY = 86400000000LL, MIN = 60000000LL;

// C++ division drops the fraction towards zero, so -1 / DAY would give day 0. Stepping down when
// the signs differ and a remainder is left gives -1, which keeps a time before 1970 on its own
// day.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

// Since the division floors, the result lies from 0 up to but not including DAY, for negative
// times too.
int64_t tod(int64_t t) { return t - floor_div(t, DAY) * DAY; }

std::string hhmm(int64_t t) {
  int64_t m = tod(t) / MIN;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", (int)(m / 60), (int)(m % 60));
  return buf;
}

// Hours 0 and 12 both print as 12: minute 5 of the day gives "12:05 AM" and minute 815 gives "1:35
// PM".
std::string clock12(int64_t t) {
  int64_t m = tod(t) / MIN, h = m / 60;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%d:%02d %s", (int)(h % 12 == 0 ? 12 : h % 12), (int)(m % 60), m < 720 ? "AM" : "PM");
  return buf;
}

std::string min_hhmm(int64_t minutes) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", (int)(minutes / 60), (int)(minutes % 60));
  return buf;
}

// Adding 0.0 turns a negative zero into a plain one, so -0.001 is stored as 0.0 and not as -0.0.
// NaN and infinities pass through unrounded.
double c2(double x) {
  if (!std::isfinite(x)) return x;
  return vove::round_n(x, 2) + 0.0;
}

std::string f2(double x) { return vove::fmt_f(x, 2); }

// The start is 24-hour text and the close 12-hour text. describe prints both as they stand, apart
// from stripping the start's leading zero.
Val bar_record(const Bar& b) {
  Val d = Val::dict();
  d.d->set("bar_start", hhmm(b.ny_start));
  d.d->set("closes", clock12(b.ny_end));
  d.d->set("price", c2(b.close));
  return d;
}

}  // namespace

// The result is a New York wall time held as if it were UTC, so day_of and tod read the local date
// and clock straight from it. It is no longer an instant: passing it through ny again would shift
// it twice.
int64_t ny(int64_t moment) { return moment + ridovuri_alerts::eastern_offset(moment) * HOUR; }
// Days are counted from 1970-01-01, and day * DAY is that day's midnight in the same wall time.
int64_t day_of(int64_t wall_time) { return floor_div(wall_time, DAY); }

// ---- chart ----

namespace {

// A folder is searched by ticker, while a path to a single file is taken whatever its name;
// get_chart then checks which symbol the file holds.
std::string offline_file(const std::string& offline, const std::string& ticker) {
  if (vove::is_dir(offline)) {
    // A ticker holding a path separator would name a file outside the folder.
    if (ridovuri_yahoo::file_symbol_ok(ticker)) {
      std::string y = news::yahoo_symbol(ticker);
      // The ticker as typed goes before Yahoo's spelling of it, and a plain file before a gzipped
      // one; the first that exists wins.
      for (const std::string& name : {ticker + ".json", ticker + ".json.gz", y + ".json", y + ".json.gz"}) {
        std::string p = vove::path_join(offline, name);
        if (vove::exists(p)) return p;
      }
    }
    throw EntryError("no offline file for " + ticker + " in " + offline + " (want " + ticker + ".json)");
  }
  if (vove::exists(offline)) return offline;
  throw EntryError("no offline file " + offline);
}

// Picks the shortest range that still reaches the wanted day. Ten days back gives "1mo" for
// 5-minute bars but an error for 1-minute bars. Today and any later day ask for "1d".
std::string chart_range(int64_t day, int64_t today, const std::string& interval) {
  int64_t back = today - day;
  if (back <= 0) return "1d";
  if (back <= 6) return "5d";
  if (interval == "1m") throw EntryError("Yahoo keeps 1-minute bars for about a week: use --interval 5m for " + ridovuri_alerts::day_iso(day));
  if (back <= 28) return "1mo";
  if (back <= 58) return "60d";
  throw EntryError("Yahoo keeps 5-minute bars for about 60 days: " + ridovuri_alerts::day_iso(day) + " is too far back");
}

}  // namespace

// A broken outer shape or an empty result throws, but missing parts inside the result become empty
// values. A chart with no bars is therefore returned normally, and evaluate reports the lack of
// data.
Chart parse_chart(const std::string& text, const std::string& ticker) {
  Val doc;
  try {
    doc = vove::loads(text);
  } catch (const std::exception&) {
    throw EntryError("Yahoo returned something unexpected for " + ticker);
  }
  Val ch = vove::get(doc, "chart", Val());
  if (!doc.is_dict() || !doc.d->has("chart") || !ch.is_dict() || !ch.d->has("result"))
    throw EntryError("Yahoo returned something unexpected for " + ticker);
  Val res = ch.d->at("result");
  // An empty or null result is how an unknown ticker shows up, with the cause beside it under
  // "error".
  if (!vove::truthy(res)) {
    Val err = vove::orv(ch.d->at("error"), Val::dict());
    throw EntryError("Yahoo has no data for " + ticker + ": " + vove::pystr(vove::orv(vove::dget(err, "description", Val()), Val("unknown ticker"))));
  }
  Val r0 = Val::dict();
  // The truth test above has turned away an empty list, so a list here has a first element.
  if (res.is_list()) r0 = vove::orv((*res.l)[0], Val::dict());
  Val meta = vove::orv(vove::dget(r0, "meta", Val()), Val::dict());
  Val ind = vove::orv(vove::dget(r0, "indicators", Val()), Val::dict());
  Val quotes = vove::dget(ind, "quote", Val());
  Val q = quotes.is_list() && !quotes.l->empty() ? vove::orv((*quotes.l)[0], Val::dict()) : Val::dict();
  Chart c;
  c.symbol = vove::upper(vove::pystr(vove::orv(vove::dget(meta, "symbol", Val()), Val(ticker))));
  c.meta = meta;
  c.prev_close = vove::orv(vove::dget(meta, "previousClose", Val()), vove::dget(meta, "chartPreviousClose", Val()));
  c.market_time = vove::dget(meta, "regularMarketTime", Val());
  Val stamps = vove::orv(vove::dget(r0, "timestamp", Val()), Val::list());
  if (stamps.is_list()) {
    for (size_t i = 0; i < stamps.l->size(); i++) {
      Val t = (*stamps.l)[i], cl = ridovuri_yahoo::column(q, "close", i);
      // A row without a stamp or a close is dropped. Other gaps are filled: a row with close 10.50
      // and a null high gets 10.50 as its high, so a gap never enters the range as zero.
      if (t.is_none() || cl.is_none()) continue;
      Val o = ridovuri_yahoo::column(q, "open", i), h = ridovuri_yahoo::column(q, "high", i), l = ridovuri_yahoo::column(q, "low", i),
          v = ridovuri_yahoo::column(q, "volume", i);
      Bar b;
      b.time = vove::to_int(t);
      b.open = vove::to_float(o.is_none() ? cl : o);
      b.high = vove::to_float(h.is_none() ? cl : h);
      b.low = vove::to_float(l.is_none() ? cl : l);
      b.close = vove::to_float(cl);
      // A missing volume counts as 0, which lowers the range's mean volume when the bar lies in
      // the opening range.
      b.volume = vove::truthy(v) ? vove::to_int(v) : 0;
      c.bars.push_back(b);
    }
  }
  return c;
}

Chart get_chart(std::string ticker, const std::string& interval, std::optional<int64_t> day, const std::string& offline,
                std::optional<int64_t> today) {
  ticker = vove::upper(ticker);
  std::string text;
  if (!offline.empty()) {
    std::string path = offline_file(offline, ticker);
    try {
      text = ridovuri_yahoo::read_text_any(path);
    } catch (const std::exception& e) {
      throw EntryError("could not read " + path + ": " + e.what());
    }
  } else {
    // "Today" is the New York date, which late in the evening there is still the day before the
    // UTC one.
    int64_t td = today ? *today : day_of(ny((vove::now_us() / 1000000) * 1000000));
    std::string range = chart_range(day ? *day : td, td, interval);
    text = ridovuri_yahoo::get<EntryError>("/v8/finance/chart/" + ridovuri_yahoo::url_symbol(news::yahoo_symbol(ticker)) + "?range=" + range +
                                               "&interval=" + ridovuri_yahoo::url_symbol(interval),
                                           5.0, 20);
  }
  Chart c = parse_chart(text, ticker);
  // The chart carries Yahoo's spelling, so the ticker is converted before the two are compared.
  // This stops an offline file of another stock from being judged under this name.
  if (c.symbol != news::yahoo_symbol(ticker)) throw EntryError("the chart file holds " + c.symbol + ", not " + ticker);
  Val gran = vove::dget(c.meta, "dataGranularity", Val());
  // Five-minute bars read as 1-minute ones would pass evaluate's grid test and count as closed
  // after one minute, four too early. A chart that does not state its granularity is let through.
  if (vove::truthy(gran) && !(gran.is_str() && gran.s == interval))
    throw EntryError(ticker + " has " + vove::pystr(gran) + " bars, not " + interval + ": use --interval " + vove::pystr(gran));
  return c;
}

// ---- clock texts ----

int parse_hhmm(const Val& value, const std::string& label) {
  try {
    // The exit planner does the parsing; its error is turned into the timer's own type so that
    // callers have one kind to catch.
    return ridovuri_exit::parse_hhmm(value, label);
  } catch (const ridovuri_exit::PlanError&) {
    throw EntryError(label + " wants a New York time like 15:30, not " + vove::repr(value));
  }
}

std::string hms(int64_t t) {
  int64_t r = tod(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", (long long)(r / HOUR), (long long)(r / MIN % 60), (long long)(r / 1000000 % 60));
  return buf;
}

// The fixed width matters: describe compares two of these texts as strings and cuts the clock out
// from position 11.
std::string ymd_hms(int64_t t) { return ridovuri_alerts::day_iso(day_of(t)) + " " + hms(t); }

// No leading zero on the hour, for use in sentences: "9:35". Texts that hhmm_m reads back must
// come from hhmm or min_hhmm instead.
std::string short_(int64_t t) {
  int64_t m = tod(t) / MIN;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d:%02d", (int)(m / 60), (int)(m % 60));
  return buf;
}

// The search starts with the day after the given one and gives up after 15 days, leaving the
// result empty.
std::optional<std::string> next_open(int64_t day) {
  for (int k = 1; k <= 15; k++)
    if (ridovuri_alerts::session(day + k)) return ridovuri_alerts::day_iso(day + k) + " 09:30";
  return std::nullopt;
}

// Takes fixed positions, so the hour needs two digits: "09:35" gives 575, while "9:35" would be
// misread as 545.
int hhmm_m(const std::string& text) { return std::stoi(text.substr(0, 2)) * 60 + std::stoi(text.substr(3, 2)); }

double Fv(const Val& record, const char* key) { return vove::to_float(vove::get(record, key, Val())); }

// ---- options ----

Val read_config(const std::string& path) {
  // These defaults hold when the path is empty, the file does not exist, or a key is missing or
  // empty in it.
  Val cfg = vove::obj({{"no_entries_before", Val("09:45")}, {"no_entries_after", Val("15:30")}});
  if (!path.empty() && vove::exists(path)) {
    Val doc;
    try {
      doc = vove::loads(vove::read_text(path));
    } catch (const vove::PyErr& e) {
      throw EntryError(path + " is not valid JSON: " + e.what());
    }
    for (const char* key : {"no_entries_before", "no_entries_after"}) {
      Val v = vove::dget(doc, key, Val());
      if (vove::truthy(v)) cfg.d->set(key, v);
    }
  }
  // Checked at load, so a bad time in the config is reported by its key before any chart is
  // judged. The texts are kept, and evaluate parses them again for the minutes.
  for (const char* key : {"no_entries_before", "no_entries_after"}) parse_hhmm(cfg.d->at(key), key);
  return cfg;
}

Opts opts_of(const Val& args, const Val& config) {
  std::string side = vove::S(args, "side");
  if (side == "short" || side == "sell") throw EntryError("v2 plans longs only: no short entries. Watch for a buy (--side buy) instead.");
  Val level = vove::get(args, "level", Val()), mvx = vove::get(args, "min_volume_x", Val());
  if (vove::S(args, "setup") == "orb" && !level.is_none()) throw EntryError("--level is for --setup level (an orb's level is its range high)");
  // A NaN passes a test of "at most 0" and the setup could then never trigger.
  if (!mvx.is_none() && !(vove::to_float(mvx) > 0 && std::isfinite(vove::to_float(mvx)))) throw EntryError("--min-volume-x must be above 0");
  // The finite test matters here as well: no close is above a NaN or an infinite level, so the
  // setup would wait all day.
  if (!level.is_none() && !(vove::to_float(level) > 0 && std::isfinite(vove::to_float(level)))) throw EntryError("--level must be a price above 0");
  Opts o;
  o.setup = vove::S(args, "setup");
  o.interval = vove::S(args, "interval");
  o.or_minutes = vove::to_int(vove::get(args, "or_minutes", Val(15)));
  o.level = level;
  // Left unset when the option is missing, and evaluate then applies no volume test.
  if (!mvx.is_none()) o.min_volume_x = vove::to_float(mvx);
  o.config = config;
  return o;
}

std::string setup_name(const Val& record) {
  if (ridovuri_scanner::G(record, "setup") == "orb")
    return "opening-range breakout (" + std::to_string(vove::to_int(vove::get(record, "or_minutes", Val()))) + "-minute range)";
  // A level record may have no level yet: evaluate fills it in only after its closed-day and
  // pre-open returns, so the name must do without a price there.
  if (!vove::get(record, "level", Val()).is_none()) return "close above $" + f2(Fv(record, "level"));
  return "close above a level";
}

// ---- evaluation ----

Res evaluate(const Chart& chart, int64_t now, const Opts& opts) {
  Val config = vove::truthy(opts.config) ? opts.config : read_config("");
  if (opts.interval != "5m" && opts.interval != "1m") throw EntryError("--interval is 5m or 1m");
  int64_t step = opts.interval == "1m" ? 60 : 300;
  // The range must end on a bar boundary. With 5-minute bars, 15 minutes is 900 seconds, or 3
  // bars; 7 minutes is 420 seconds, which leaves 120 over and is refused. With 1-minute bars 7 is
  // fine.
  if (opts.or_minutes <= 0 || (opts.or_minutes * 60) % step != 0)
    throw EntryError("--or-minutes must be a whole number of " + opts.interval + " bars");
  int64_t rb = opts.or_minutes * 60 / step;
  if (opts.setup == "level") {
    if (opts.level.is_none()) throw EntryError("--setup level needs --level PRICE (for example a 20-day high)");
  } else if (opts.setup != "orb") {
    throw EntryError("--setup is orb or level");
  }
  bool orb = opts.setup == "orb";
  // From here two clocks run side by side: w, start and the ny_ fields of bars are New York wall
  // time, while now, b.time and the market time are real instants. Compare like with like, or the
  // result is hours off.
  int64_t w = ny(now), day = day_of(w), start = day * DAY;
  Res res;
  Val& d = res.fields;
  // A null status keeps the one already set, which is "waiting" from the start.
  auto set_phase = [&](const char* status, const char* phase, const std::string& reason) {
    if (status) d.d->set("status", status);
    d.d->set("phase", phase);
    d.d->set("reason", reason);
  };
  d.d->set("symbol", chart.symbol);
  d.d->set("setup", opts.setup);
  d.d->set("side", "buy");
  d.d->set("date", ridovuri_alerts::day_iso(day));
  d.d->set("interval", opts.interval);
  d.d->set("or_minutes", Val((long long)opts.or_minutes));
  d.d->set("now", ymd_hms(w));
  d.d->set("status", "waiting");
  d.d->set("phase", "");
  d.d->set("reason", "");
  // Set to null up front so that an early return still leaves every one of these keys in the
  // record.
  for (const char* k : {"opening_range", "level", "trigger", "last", "forming"}) d.d->set(k, Val());
  d.d->set("min_volume_x", opts.min_volume_x ? Val(*opts.min_volume_x) : Val());
  d.d->set("prev_close", chart.prev_close);
  std::string iso = ridovuri_alerts::day_iso(day);
  // describe adds a warning about the holiday list when this is false.
  d.d->set("calendar_known", vove::starts(iso, "2026-") || vove::starts(iso, "2027-"));
  bool have_mt = vove::truthy(chart.market_time);
  // The 0 only stands in for a missing last-trade time; look at have_mt before relying on it.
  int64_t mt_us = have_mt ? vove::to_int(chart.market_time) * 1000000 : 0;
  d.d->set("data_time", have_mt ? Val(ymd_hms(ny(mt_us))) : Val());
  auto [open_day, why] = ridovuri_alerts::trading_day(day);
  if (!open_day) {
    d.d->set("status", "no-data");
    d.d->set("phase", "closed");
    d.d->set("reason", "the NYSE is closed today (" + why + ")");
    auto nx = next_open(day);
    d.d->set("next_open", nx ? Val(*nx) : Val());
    return res;
  }
  // The session is dereferenced unchecked, which leans on the closed-day return above.
  auto sess = *ridovuri_alerts::session(day);
  int neb = parse_hhmm(config.d->at("no_entries_before"), "no_entries_before");
  int nea = parse_hhmm(config.d->at("no_entries_after"), "no_entries_after");
  int64_t open_t = start + sess.first * MIN, close_t = start + sess.second * MIN, earliest = start + neb * MIN;
  int64_t cutoff;
  if (nea < sess.second) {
    cutoff = start + nea * MIN;
  } else {
    // On a short day a cutoff at or past the close moves to keep its distance from a 16:00 close.
    // With 15:30 (930) and a 13:00 close (780), 930 + 780 - 960 = 750, which is 12:30. A cutoff
    // already before the short close stays where it is.
    int64_t moved = start + (nea + sess.second - 960) * MIN;
    cutoff = tod(moved) <= 570 * MIN ? close_t : moved;
  }
  d.d->set("opens", min_hhmm(sess.first));
  d.d->set("closes", min_hhmm(sess.second));
  Val early;
  for (const auto& row : ridovuri_alerts::NYSE_EARLY_CLOSE)
    if (iso == row.first) early = Val(row.second);
  d.d->set("early_close", early);
  d.d->set("no_entries_before", hhmm(earliest));
  d.d->set("no_entries_after", hhmm(cutoff));
  // Keyed by slot, so the bars come out in time order, and of two rows for one slot the later in
  // the chart wins.
  std::map<int64_t, Bar> kept;
  for (const Bar& b : chart.bars) {
    // A stamp off the bar grid, such as 9:37:12, is not the start of a bar. Testing it in UTC
    // works because New York's offset is a whole number of hours.
    if (b.time % step != 0) continue;
    int64_t s = ny(b.time * 1000000);
    // The longer ranges bring other days along, and rows outside the regular session are dropped
    // too.
    if (day_of(s) != day || s < open_t || s >= close_t) continue;
    Bar k = b;
    k.ny_start = s;
    k.ny_end = s + step * 1000000;
    // Slots count from the open: with 5-minute bars 9:30 is 0 and 9:45 is 3. A missing bar leaves
    // a gap and does not renumber the ones after it.
    k.slot = (s - open_t) / (step * 1000000);
    kept[k.slot] = k;
  }
  int64_t last_index = kept.empty() ? -1 : kept.rbegin()->first;
  int64_t now_s = now / 1000000;
  std::optional<int64_t> lag_end;
  for (const auto& [slot, b] : kept) {
    int64_t end_s = b.time + step;
    // Judged by the given moment, not by the chart's end, so bars later than now in a saved chart
    // cannot influence the result. Only a bar that has already started is shown as forming.
    if (end_s > now_s) {
      if (b.ny_start <= w) d.d->set("forming", bar_record(b));
      continue;
    }
    // The clock says this bar is over, but its last trades may not have arrived. It counts if
    // there is no last-trade time to check, the last trade is at or past its end, a later bar
    // exists, or a minute has gone by. A bar ending 9:40:00 with a last trade at 9:39:50 is held
    // back at 9:40:20 and counts from 9:41:00.
    if (chart.market_time.is_none() || vove::to_float(chart.market_time) >= (double)end_s || slot < last_index || end_s <= now_s - 60) {
      res.bars.push_back(b);
    } else {
      d.d->set("forming", bar_record(b));
      // Remembered so that the expiry test further down does not give up while this bar is still
      // owed.
      lag_end = b.ny_end;
      d.d->set("lag_note", "Yahoo's last trade is " + hms(ny(mt_us)) + ", before the " + short_(b.ny_start) +
                               " bar's close: it counts once Yahoo catches up (a minute at most)");
    }
  }
  d.d->set("bars_closed", Val((long long)res.bars.size()));
  int64_t range_end = open_t + opts.or_minutes * MIN;
  if (w < open_t) {
    std::string reason = "the NYSE opens at 9:30";
    if (orb) reason += " and the " + std::to_string(opts.or_minutes) + "-minute range is set at " + short_(range_end);
    set_phase(nullptr, "pre-open", reason);
    return res;
  }
  std::vector<const Bar*> range;
  for (const Bar& b : res.bars)
    if (b.slot < rb) range.push_back(&b);
  // Stays empty when no range bar has closed, and then hi and lo are meaningless zeros.
  std::optional<double> mean;
  double hi = 0, lo = 0;
  if (!range.empty()) {
    hi = range[0]->high, lo = range[0]->low;
    int64_t vol = 0;
    for (const Bar* b : range) {
      hi = std::max(hi, b->high);
      lo = std::min(lo, b->low);
      vol += b->volume;
    }
    // The mean is per bar: volumes of 900, 600 and 300 give 600, so a later bar of 1200 trades at
    // 2.00x.
    mean = (double)vol / (double)range.size();
    Val r = Val::dict();
    r.d->set("high", c2(hi));
    r.d->set("low", c2(lo));
    r.d->set("minutes", Val((long long)opts.or_minutes));
    r.d->set("bars", Val((long long)range.size()));
    r.d->set("of", Val((long long)rb));
    // Goes by the clock alone; whether bars are missing shows in "bars" against "of".
    r.d->set("complete", w >= range_end);
    r.d->set("avg_volume", Val((long long)std::nearbyint(*mean)));
    d.d->set("opening_range", r);
  }
  double level;
  if (orb) {
    if (w < range_end) {
      set_phase(nullptr, "forming",
                std::to_string(range.size()) + " of " + std::to_string(rb) + " range bars closed; the range is set at " + short_(range_end));
      return res;
    }
    if (range.empty()) {
      set_phase("no-data", "open", "Yahoo sent no bars for the opening range");
      return res;
    }
    // A range with a missing bar would set too low a level and give a false
    // trigger: the scanner refuses such a chart, and so does the timer.
    if ((int64_t)range.size() < rb) {
      set_phase("no-data", "open",
                "Yahoo sent " + std::to_string(range.size()) + " of " + std::to_string(rb) + " bars for the opening range");
      return res;
    }
    // The unrounded high is what closes are compared with; only the recorded level is rounded to
    // cents.
    level = hi;
  } else {
    level = vove::to_float(opts.level);
  }
  d.d->set("level", c2(level));
  // The bars that make the range cannot break it, so an orb starts at slot rb, which is 3 for 15
  // minutes of 5-minute bars. A plain level can be broken from the first bar.
  int64_t first_index = orb ? rb : 0;
  // A minimum of 0 counts as no minimum. When one is set but the range has no volume to compare
  // with, no bar can trigger.
  bool min_vol = opts.min_volume_x && *opts.min_volume_x != 0;
  bool vref = mean && *mean != 0;
  const Bar* trig = nullptr;
  std::set<int64_t> refused;
  for (const Bar& b : res.bars) {
    // Both limits apply to the bar's close time and include it: with 9:45 and 15:30, the 9:40 bar
    // that closes at 9:45 may trigger, and so may the one closing at 15:30. A close equal to the
    // level is not above it.
    if (b.slot < first_index || b.ny_end < earliest || b.ny_end > cutoff || !(b.close > level)) continue;
    double vx = vref ? (double)b.volume / *mean : 0;
    if (!min_vol || (vref && *opts.min_volume_x <= vx)) {
      // The first bar that qualifies is the trigger, and later ones never replace it. The pointer
      // goes into res.bars, so nothing may be added to that list after this.
      trig = &b;
      break;
    }
    // Kept so the waiting reason can say that the volume, not the price, held the bar back.
    refused.insert(b.slot);
  }
  if (!res.bars.empty()) {
    const Bar& l = res.bars.back();
    Val last = Val::dict();
    last.d->set("bar_start", hhmm(l.ny_start));
    last.d->set("close", c2(l.close));
    last.d->set("vs_level_pct", c2((l.close / level - 1) * 100));
    d.d->set("last", last);
  }
  std::string what = orb ? "the range high" : "the level";
  if (trig) {
    // A trigger stays a trigger on every later run that day, even after the close; minutes_since
    // is what shows its age.
    set_phase("triggered", w < close_t ? "open" : "after-close", "the " + short_(trig->ny_start) + " bar closed above " + what);
    Val t = Val::dict();
    t.d->set("time", clock12(trig->ny_end));
    t.d->set("close_time", hhmm(trig->ny_end));
    t.d->set("bar_start", hhmm(trig->ny_start));
    t.d->set("bar_index", Val((long long)trig->slot));
    t.d->set("price", c2(trig->close));
    // The raw close, next to the price rounded to cents.
    t.d->set("close", trig->close);
    t.d->set("volume", Val((long long)trig->volume));
    t.d->set("volume_x", vref ? Val(c2((double)trig->volume / *mean)) : Val());
    t.d->set("pct_over", c2((trig->close / level - 1) * 100));
    d.d->set("trigger", t);
    d.d->set("minutes_since", Val((long long)floor_div(w - trig->ny_end, MIN)));
    // Turns the wall time back into an instant by trying daylight time first. A bar closing at
    // 9:50 ends at 13:50 UTC in summer; if the offset there is not -4, it is 14:50 UTC.
    int64_t end_instant = trig->ny_end + 4 * HOUR;
    if (ridovuri_alerts::eastern_offset(end_instant) != -4) end_instant = trig->ny_end + 5 * HOUR;
    // Such a bar counted because a minute had passed or a later bar existed, not because Yahoo had
    // confirmed its close.
    if (have_mt && mt_us < end_instant)
      d.d->set("data_note", "Yahoo's last trade is " + hms(ny(mt_us)) + ", before this bar closed: its close can still move a cent or two");
    return res;
  }
  // Only a level setup gets this far without closed bars, as an orb has already left at the range
  // checks.
  if (res.bars.empty()) {
    set_phase("no-data", "open", "Yahoo sent no bars for " + iso + " yet");
    return res;
  }
  // A bar held back for lag may still trigger if it closed by the cutoff. At 15:30:10, with the
  // 15:25 bar owed, the setup keeps waiting instead of expiring.
  if (w < cutoff || (lag_end && *lag_end <= cutoff)) {
    const Bar& l = res.bars.back();
    std::string reason;
    // A close above the level without a trigger needs explaining, so too little volume and too
    // early an hour come before the plain distance to the level.
    if (l.close > level && refused.count(l.slot)) {
      double vx = vref ? (double)l.volume / *mean : 0;
      reason = "the " + short_(l.ny_start) + " bar closed above at $" + f2(l.close) + " but on " + f2(vx) + "x the range's volume, under your " +
               f2(*opts.min_volume_x) + "x";
    } else if (l.close > level && l.ny_end < earliest) {
      reason = "the " + short_(l.ny_start) + " bar closed above at $" + f2(l.close) + ", but no entries before " + short_(earliest) + " (config)";
    } else {
      reason = "last close $" + f2(l.close) + " (" + short_(l.ny_start) + " bar), $" + f2(std::fabs(level - l.close)) + " " +
               (level - l.close >= 0 ? "under" : "over") + " " + (orb ? "the range high $" : "the level $") + f2(level) + " (" +
               vove::fmt_fs((l.close / level - 1) * 100, 2) + "%)";
    }
    set_phase(nullptr, "open", reason);
    return res;
  }
  std::string reason = "no " + std::string(orb ? "close above the range high $" : "close above $") + f2(level) + " by " + short_(cutoff) +
                       ", the last time for a new entry";
  if (sess.second != 960) reason += " (1:00 p.m. early close today)";
  set_phase("expired", w < close_t ? "after-cutoff" : "after-close", reason);
  return res;
}

// ---- description and document ----

std::vector<std::string> describe(const Res& res) {
  using ridovuri_scanner::G;
  const Val& r = res.fields;
  // Missing, null, zero and empty all read as false. A trigger 0 minutes old thus gives since = 0
  // by the default.
  auto T = [&](const char* k) { return vove::truthy(vove::dget(r, k, Val())); };
  int64_t now = vove::fromiso_us(G(r, "now")).value_or(0);
  int64_t day = day_of(now);
  int64_t m = (now - day * DAY) / MIN;
  std::string bars = G(r, "interval") == "5m" ? "5-minute" : "1-minute";
  int64_t bar_minutes = G(r, "interval") == "1m" ? 1 : 5;
  static constexpr std::pair<const char*, const char*> PHASE[] = {
      {"pre-open", "NOT OPEN YET"}, {"forming", "RANGE FORMING"}, {"closed", "MARKET CLOSED"}};
  static constexpr std::pair<const char*, const char*> LABEL[] = {
      {"triggered", "TRIGGERED"}, {"waiting", "WAITING"}, {"expired", "EXPIRED"}, {"no-data", "NO DATA"}};
  std::string phase = G(r, "phase"), status = G(r, "status"), banner;
  for (const auto& [k, v] : PHASE)
    if (phase == k) banner = v;
  // The three phases above outrank the status: a holiday has status "no-data" but reads MARKET
  // CLOSED. Phases without a banner of their own, such as "open", fall through to the status.
  if (banner.empty())
    for (const auto& [k, v] : LABEL)
      if (status == k) banner = v;
  if (banner.empty()) banner = vove::upper(status);
  int64_t since = T("minutes_since") ? vove::to_int(vove::dget(r, "minutes_since", Val())) : 0;
  // Late means more than one bar's length after the close: with 5-minute bars, 5 minutes is still
  // in time and 6 is late.
  bool late = since > bar_minutes;
  std::vector<std::string> lines;
  char hm[16];
  std::snprintf(hm, sizeof hm, "%02d:%02d", (int)(m / 60), (int)(m % 60));
  std::string head = G(r, "symbol") + "  " + ridovuri_exit::strf_day(day) + " " + hm + " ET  " + setup_name(r) + " on " + bars +
                     " bars (Yahoo, free, can lag)";
  if (T("data_time")) {
    std::string dt = G(r, "data_time");
    // Left out when the data is from another day or runs past "now", as it can when a saved chart
    // is judged at an earlier moment.
    if (dt <= G(r, "now") && dt.substr(0, 10) == G(r, "date")) head += ", data to " + dt.substr(std::min<size_t>(11, dt.size()));
  }
  lines.push_back(head);
  if (T("opening_range")) {
    Val o = vove::dget(r, "opening_range", Val());
    int s = hhmm_m(G(r, "opens"));
    int64_t n = vove::to_int(vove::get(o, "minutes", Val()));
    char a[16], b[16];
    std::snprintf(a, sizeof a, "%d:%02d", s / 60, s % 60);
    // The end is worked out from the open: 570 + 15 = 585 prints as 9:45.
    std::snprintf(b, sizeof b, "%d:%02d", (int)((s + n) / 60), (int)((s + n) % 60));
    lines.push_back(std::string("Opening range ") + a + "-" + b + ": high $" + f2(Fv(o, "high")) + ", low $" + f2(Fv(o, "low")) + " (" +
                    std::to_string(vove::to_int(vove::get(o, "bars", Val()))) + " of " + std::to_string(vove::to_int(vove::get(o, "of", Val()))) +
                    " bars" + (vove::B(o, "complete") ? "" : ", still forming") + ").");
  }
  if (!T("trigger")) {
    lines.push_back(banner + "  " + G(r, "reason") + ".");
    // A lagging bar is also stored under "forming", though its time is up, so its note replaces
    // the still-forming line.
    bool lag = T("lag_note") && status == "waiting";
    if (lag) lines.push_back(G(r, "lag_note") + ".");
    if (!lag && T("forming") && status == "waiting" && (phase == "forming" || phase == "open")) {
      Val f = vove::dget(r, "forming", Val());
      std::string bs = G(f, "bar_start");
      size_t z = bs.find_first_not_of('0');
      bs = z == std::string::npos ? "" : bs.substr(z);
      lines.push_back("The " + bs + " bar is still forming ($" + f2(Fv(f, "price")) + " so far, closes " + G(f, "closes") +
                      "); it does not count until it closes.");
    }
    if (status == "expired") lines.push_back("No entry on this setup today. Nothing was placed.");
    if (T("next_open")) lines.push_back("Next open: " + G(r, "next_open") + " New York.");
  } else {
    Val t = vove::dget(r, "trigger", Val());
    int k = hhmm_m(G(t, "bar_start"));
    char kb[16];
    std::snprintf(kb, sizeof kb, "%d:%02d", k / 60, k % 60);
    std::string p = f2(Fv(t, "pct_over"));
    if (!p.empty() && p[0] != '-') p = "+" + p;
    std::string v;
    // The volume ratio is mentioned only when a minimum was asked for.
    if (T("min_volume_x") && vove::truthy(vove::get(t, "volume_x", Val()))) v = ", " + f2(Fv(t, "volume_x")) + "x the range's volume";
    lines.push_back("TRIGGERED " + G(t, "time") + " at $" + f2(Fv(t, "price")) + ": the " + kb + " bar (bar " +
                    std::to_string(vove::to_int(vove::get(t, "bar_index", Val()))) + ") closed above " +
                    (G(r, "setup") == "orb" ? "the range high" : "the level") + " $" + f2(Fv(r, "level")) + " (" + p + "%" + v + ").");
    if (late && T("last")) {
      Val l = vove::dget(r, "last", Val());
      lines.push_back("That was " + std::to_string(since) + " minutes ago; the last close is $" + f2(Fv(l, "close")) + " (" + G(l, "bar_start") +
                      " bar). A late entry is a different trade: the price, the stop distance and the odds have moved.");
    }
    if (T("data_note")) lines.push_back(G(r, "data_note") + ".");
    lines.push_back(late ? "Nothing was placed." : "This is the moment to get in, if you take the trade. Nothing was placed.");
    lines.push_back("Next: set the stop and target BEFORE you buy: /vedudi-dido (exit plan --from trader/entry.json).");
  }
  if (T("early_close"))
    lines.push_back("Early close today at 1:00 p.m. (" + G(r, "early_close") + "): no new entries after " + G(r, "no_entries_after") + ".");
  if (!T("calendar_known")) lines.push_back("Holiday list covers 2026 and 2027 only: check nyse.com for this date.");
  return lines;
}

// Lifts the trigger's fields to the top level. Without a trigger they are null, so a reader has to
// go by the status first.
Val entry_doc(const Res& res, int64_t t) {
  const Val& r = res.fields;
  Val trig = vove::orv(vove::get(r, "trigger", Val()), Val::dict());
  Val range = vove::get(r, "opening_range", Val());
  Val d = Val::dict();
  d.d->set("created_by", "zidevo-zarar");
  for (const char* k : {"symbol", "setup"}) d.d->set(k, vove::get(r, k, Val()));
  d.d->set("side", "buy");
  for (const char* k : {"date", "status"}) d.d->set(k, vove::get(r, k, Val()));
  for (const char* k : {"time", "bar_start", "bar_index", "price"}) d.d->set(k, vove::dget(trig, k, Val()));
  for (const char* k : {"level", "interval"}) d.d->set(k, vove::get(r, k, Val()));
  // Stays null without a range, but the key is written either way.
  Val orr;
  if (vove::truthy(range)) {
    orr = Val::dict();
    for (const char* k : {"high", "low", "minutes"}) orr.d->set(k, vove::get(range, k, Val()));
  }
  d.d->set("opening_range", orr);
  d.d->set("source", "yahoo");
  d.d->set("checked_at", ridovuri_alerts::strf(t, true));
  d.d->set("reason", vove::get(r, "reason", Val()));
  return d;
}

std::string dump(const Val& doc, bool terminal) {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  o.terminal = terminal;
  return vove::dumps(doc, o) + "\n";
}

void write_json(const std::string& path, const Val& doc) {
  std::string dir = vove::dirname(path);
  // A bare file name has no folder part, so there is nothing to create.
  if (!dir.empty()) vove::makedirs(dir);
  // Whole or not at all: the exit planner plans from this file.
  vove::write_replace(path, dump(doc));
}

}  // namespace vevazizov::ridovuri_entry
