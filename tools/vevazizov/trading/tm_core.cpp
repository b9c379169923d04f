// The trade plan replay's core: clock texts and typed members, the checked
// plan, five-minute sessions and the replay pool, the seeded simulation, the
// history replay of the opening-range rule and the verdict.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "runtime/pysum.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/pyrandom.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/daytrade.h"
#include "tools/vevazizov/trading/timemachine.h"

namespace vevazizov::ridovuri_timemachine {

using vove::Val;

namespace {

// Instants in this code are counted in microseconds, so both constants are too: 3600 and 86400
// seconds times 1000000.
constexpr int64_t HOUR = 3600000000LL, DAY = 86400000000LL;

// C++ division cuts toward zero, which would put instants before the epoch and negative minutes in
// the wrong day or hour. When there is a remainder and the signs differ, the quotient goes one
// lower: -5 / 60 gives -1, not 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table directly, so it must be 1 to 12. date_fromiso tests the month before
// it calls this, in the same short-circuit condition.
int month_days(int64_t y, int64_t m) {
  static constexpr int D[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : D[m - 1];
}

}  // namespace

// Infinities and NaN pass through untouched; finite values alone reach the rounding routine.
double round_to(double x, int n) { return std::isfinite(x) ? vove::round_n(x, n) : x; }

double csum(const std::vector<double>& xs) { return vove::py_sum(xs); }

// ---- clock texts, dates and typed members ----

int parse_clock(const Val& value, const std::string& name) {
  // A null or otherwise falsy value becomes empty text, which cannot match the pattern, so it ends
  // in the same message as a badly written time.
  std::string text = vove::truthy(value) ? vove::pystr(value) : "";
  vove::re::Match m = vove::re::fullmatch(R"(\s*([0-9]{1,2}):([0-9]{2})\s*(?:([AaPp])\.?\s*[Mm]\.?)?\s*)", text);
  if (!m.matched) throw TMError(name + " wants a New York time like 10:15 AM or 15:55, not " + vove::repr(value));
  int hour = std::stoi(m.group(1)), minute = std::stoi(m.group(2));
  std::string mark = vove::lower(m.group(3));
  // An AM or PM mark limits the hour to 1 to 12. Without a mark 0 to 23 is accepted, so "15:55"
  // passes and "15:55 PM" does not.
  if (minute > 59 || hour > 23 || (!mark.empty() && (hour < 1 || hour > 12)))
    throw TMError(name + " " + vove::repr(value) + " is not a clock time");
  // 12 PM stays 12 and 12 AM becomes 0. With no mark, hours 1 to 8 are taken as afternoon, since
  // the session runs from 9:30 to 16:00: "3:55" gives 15:55, or 955 minutes, while "9:35" stays in
  // the morning as 575.
  if (mark == "p" && hour != 12)
    hour += 12;
  else if (mark == "a" && hour == 12)
    hour = 0;
  else if (mark.empty() && hour >= 1 && hour <= 8)
    hour += 12;
  return hour * 60 + minute;
}

// Takes minutes since midnight and also copes with negative ones, because normalize_plan prints
// the refused entry_bar through it. For -5 the hour is -1 and the rest 55, shown as 11:55 AM.
std::string clock12(int64_t m) {
  int64_t h = floor_div(m, 60), r = m - 60 * h;
  int64_t shown = ((h % 12) + 12) % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld %s", (long long)(shown == 0 ? 12 : shown), (long long)r, 60 * h < 720 ? "AM" : "PM");
  return buf;
}

std::string clock24(int64_t m) {
  int64_t h = floor_div(m, 60);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", (long long)h, (long long)(m - 60 * h));
  return buf;
}

// The text must have a two-digit hour, since the minutes are read from the fourth character on.
// "15:55" gives 955 and then "3:55 PM"; a missing value counts as 16:00.
std::string until12(const Val& d) {
  Val u = vove::dget(d, "until", Val());
  std::string s = vove::truthy(u) ? vove::pystr(u) : "16:00";
  return clock12(std::stoi(s.substr(0, 2)) * 60 + std::stoi(s.substr(3)));
}

// Returns a day number, or nothing when the text is no real date. Calendar dates are tried first,
// then the ISO week form; each is accepted with or without its dashes.
std::optional<int64_t> date_fromiso(const std::string& text) {
  vove::re::Match m = vove::re::fullmatch("([0-9]{4})-?([0-9]{2})-?([0-9]{2})", text);
  if (m.matched) {
    // The pattern lets each dash be left out on its own, so the lengths settle it: ten characters
    // with both dashes or eight with none. "2026-1019" matches the pattern but is refused here.
    bool ext = text.size() == 10 && text[4] == '-' && text[7] == '-';
    bool basic = text.size() == 8 && text.find('-') == std::string::npos;
    if (!ext && !basic) return std::nullopt;
    int64_t y = std::stoll(m.group(1)), mo = std::stoll(m.group(2)), d = std::stoll(m.group(3));
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > month_days(y, mo)) return std::nullopt;
    return vove::days_from_civil(y, mo, d);
  }
  m = vove::re::fullmatch("([0-9]{4})-?W([0-9]{2})(?:-?([0-9]))?", text);
  if (!m.matched) return std::nullopt;
  bool ext = text.size() >= 5 && text[4] == '-';
  // With a weekday given, a text that has the first dash needs the second too: "2026-W43-1"
  // passes, "2026-W431" does not.
  if (m.start(3) >= 0) {
    if (text.size() >= 10) {
      if ((text[8] == '-') != ext) return std::nullopt;
    } else if (ext) {
      return std::nullopt;
    }
  }
  // A week without a weekday means its Monday.
  int64_t y = std::stoll(m.group(1)), w = std::stoll(m.group(2)), wd = m.start(3) >= 0 ? std::stoll(m.group(3)) : 1;
  int64_t jan1 = vove::days_from_civil(y, 1, 1);
  // Day 0 is 1 January 1970, a Thursday, hence the shift by 3. The second modulo keeps the result
  // in 0 to 6 for years before 1970, where the first one can be negative.
  int64_t jan1_wd = ((jan1 + 3) % 7 + 7) % 7;  // 0 = Monday
  // A year has 53 ISO weeks when it begins on a Thursday, or on a Wednesday in a leap year.
  int64_t weeks = (jan1_wd == 3 || (jan1_wd == 2 && leap(y))) ? 53 : 52;
  if (y < 1 || wd < 1 || wd > 7 || w < 1 || w > weeks) return std::nullopt;
  // The Monday of the week holding the year's first Thursday.
  int64_t monday1 = jan1 - jan1_wd + (jan1_wd <= 3 ? 0 : 7);
  // For 2026-W43-1: 1 January 2026 is a Thursday, so week 1 starts three days earlier, on 29
  // December 2025. Adding 7 * 42 days lands on 19 October 2026.
  return monday1 + 7 * (w - 1) + (wd - 1);
}

// The default stands in for a missing or null member alone; a stored 0 is returned as 0.
double fget(const Val& d, const std::string& key, double def) {
  Val v = vove::dget(d, key, Val());
  return v.is_none() ? def : vove::to_float(v);
}

// Unlike fget, a stored 0 also falls back here, to 1.0. The verdict then works with a break-even
// share of one half.
double r_at(const Val& d) {
  Val v = vove::dget(d, "r_at_target", Val());
  return vove::truthy(v) ? vove::to_float(v) : 1.0;
}

std::string G(const Val& d, const std::string& key) {
  Val v = vove::dget(d, key, Val());
  return v.is_str() ? v.s : vove::pystr(v);
}

int64_t I(const Val& d, const std::string& key) { return vove::to_int(vove::dget(d, key, Val())); }

// ---- the plan ----

namespace {

// Turns both failures, text that is no number and a number that is no price, into a TMError naming
// the member. The test is written as a negated "finite and above zero" so that NaN fails it as
// well.
double num_(const Val& value, const std::string& name) {
  double x;
  try {
    x = vove::to_float(value);
  } catch (const vove::PyErr&) {
    throw TMError("the plan needs a number for " + name + ", got " + vove::repr(value));
  }
  if (!(std::isfinite(x) && x > 0)) throw TMError("the plan's " + name + " must be a positive price, got " + vove::repr(value));
  return x;
}

}  // namespace

// Checks a plan from either source of load_plan and builds a new dict with the derived members.
// The order matters: prices are compared before the risk is divided by, and the entry time is
// turned into a bar number before it is compared with entry_bar. The flags route sets neither
// entry_bar nor flat_by, so an absent key has to read as null.
Val normalize_plan(const Val& plan, const std::string& source) {
  auto at = [&](const char* k) { return plan.d->at(k); };
  std::string symbol = vove::upper(vove::strip(vove::truthy(at("symbol")) ? vove::pystr(at("symbol")) : ""));
  if (!vove::re::fullmatch(R"([A-Z][A-Z0-9.\-]{0,9})", symbol).matched)
    throw TMError("the plan needs a ticker symbol, got " + vove::repr(at("symbol")));
  std::string side = vove::lower(vove::truthy(at("side")) ? vove::pystr(at("side")) : "buy");
  if (side != "buy" && side != "sell") throw TMError("side must be buy or sell, got " + vove::repr(at("side")));
  std::string interval = vove::truthy(at("interval")) ? vove::pystr(at("interval")) : "5m";
  if (interval != "5m")
    throw TMError("5-minute bars only (the plan says " + interval +
                  "): Yahoo keeps 60 days of 5-min bars but only about 7 days of 1-min bars, too few sessions for a fair replay pool");
  std::optional<int64_t> day = date_fromiso(vove::truthy(at("date")) ? vove::pystr(at("date")) : "");
  if (!day) throw TMError("the plan needs a date like 2026-10-19, got " + vove::repr(at("date")));
  double entry = num_(at("entry"), "entry"), stop = num_(at("stop"), "stop"), target = num_(at("target"), "target");
  bool buy = side == "buy";
  // The strict order of the three prices makes both risk and reward greater than zero, which the
  // divisions by risk below and in simulate depend on.
  if (buy && !(stop < entry && entry < target))
    throw TMError("a buy needs stop < entry < target (got stop " + vove::pystr(Val(stop)) + ", entry " + vove::pystr(Val(entry)) +
                  ", target " + vove::pystr(Val(target)) + ")");
  if (!buy && !(target < entry && entry < stop))
    throw TMError("a sell needs target < entry < stop (got target " + vove::pystr(Val(target)) + ", entry " + vove::pystr(Val(entry)) +
                  ", stop " + vove::pystr(Val(stop)) + ")");
  std::optional<int64_t> time_bar;
  if (vove::truthy(at("entry_time"))) {
    int m = parse_clock(at("entry_time"), "entry_time");
    if (m % 5 != 0)
      throw TMError("entry_time " + vove::pystr(at("entry_time")) + " is not on the 5-minute grid (use the bar's close, e.g. 10:15 AM)");
    // Bars are numbered from 0 at 9:30 (minute 570), while the plan names a bar by its close,
    // hence the minus one. 10:15 AM is minute 615: 45 / 5 - 1 = bar 8. Times before the first
    // close come out negative and are refused by the range check below.
    time_bar = (m - 570) / 5 - 1;
  }
  int64_t entry_bar;
  Val eb = at("entry_bar");
  if (!eb.is_none()) {
    int64_t n;
    try {
      n = vove::to_int(eb);
    } catch (const vove::PyErr&) {
      throw TMError("entry_bar must be a bar number, got " + vove::repr(eb));
    }
    // When a plan gives both the number and the time they must name the same bar; neither one
    // silently wins.
    if (time_bar && n != *time_bar)
      throw TMError("the plan disagrees with itself: entry_bar " + std::to_string(n) + " but entry_time " + vove::pystr(at("entry_time")) +
                    " is bar " + std::to_string(*time_bar));
    entry_bar = n;
  } else {
    if (!time_bar) throw TMError("the plan needs entry_time (the entry bar's close, e.g. 10:15 AM) or entry_bar");
    entry_bar = *time_bar;
  }
  // A session has bars 0 to 77. Bar 76 closes at minute 76 * 5 + 575 = 955, 3:55 PM, and leaves
  // just bar 77 to replay, so it is the last entry allowed.
  if (entry_bar < 0 || entry_bar > 76)
    throw TMError("the entry must close between 9:35 AM and 3:55 PM to leave bars to replay (got " + clock12(entry_bar * 5 + 575) + ")");
  Val orng = vove::truthy(at("opening_range")) ? at("opening_range") : Val::dict();
  // A missing minutes member means 15. An opening_range that is not a dict gets the same 15, and
  // nothing of it is carried into the result.
  Val mv = orng.is_dict() && orng.d->has("minutes") ? orng.d->at("minutes") : Val(15);
  int64_t minutes;
  try {
    minutes = vove::to_int(mv);
  } catch (const vove::PyErr&) {
    throw TMError("opening_range.minutes must be a number");
  }
  // Whole bars only, and at least one bar must follow the range: the largest value that passes is
  // 385 minutes, or 77 of the 78 bars.
  if (minutes < 5 || minutes > 389 || minutes % 5 != 0) throw TMError("opening_range.minutes must be a multiple of 5 (got " + std::to_string(minutes) + ")");
  double risk = buy ? entry - stop : stop - entry;
  Val out = Val::dict();
  out.d->set("symbol", symbol);
  out.d->set("side", side);
  out.d->set("date", ridovuri_alerts::day_iso(*day));
  out.d->set("setup", vove::truthy(at("setup")) ? vove::pystr(at("setup")) : "orb");
  out.d->set("entry", entry);
  out.d->set("entry_time", clock12(entry_bar * 5 + 575));
  out.d->set("entry_bar", Val((long long)entry_bar));
  out.d->set("stop", stop);
  out.d->set("target", target);
  out.d->set("risk_per_share", round_to(risk, 2));
  // Reward over risk, computed from the unrounded risk. A buy at 100 with stop 98 and target 105
  // risks 2 to gain 5, so 2.5.
  out.d->set("target_r", round_to((buy ? target - entry : entry - target) / risk, 2));
  Val orr = Val::dict();
  if (orng.is_dict())
    for (const auto& kv : orng.d->items) orr.d->set(kv.first, kv.second);
  // Set after the copy, so the checked whole number replaces whatever form the plan had, while its
  // other opening range members stay.
  orr.d->set("minutes", Val((long long)minutes));
  out.d->set("opening_range", orr);
  // "auto" is not a stop rule in itself; resolve_rule later works out which rule the plan's stop
  // fits.
  out.d->set("stop_rule", vove::truthy(at("stop_rule")) ? vove::pystr(at("stop_rule")) : "auto");
  out.d->set("interval", "5m");
  out.d->set("flat_by", at("flat_by"));
  out.d->set("from", source);
  return out;
}

// A symbol in the arguments wins over the plan file, which is then not read. Both routes end in
// normalize_plan, with "flags" or the path recorded as the source.
Val load_plan(const Val& args, int64_t now) {
  if (vove::truthy(vove::get(args, "symbol", Val()))) {
    std::vector<std::string> missing;
    // Only null counts as missing, so a price of 0 gets past here and is refused by num_ with a
    // clearer message. All absent flags are collected first and named together.
    for (const char* k : {"entry", "stop", "target", "entry_time"})
      if (vove::get(args, k, Val()).is_none()) missing.push_back("--" + vove::replace_all(k, "_", "-"));
    if (!missing.empty()) throw TMError("with --symbol also give " + vove::join(missing, ", "));
    Val p = Val::dict();
    p.d->set("symbol", vove::get(args, "symbol", Val()));
    p.d->set("side", vove::get(args, "side", Val()));
    Val date = vove::get(args, "date", Val());
    // With no date given, the plan is for today in New York: now is shifted by the eastern offset
    // in hours and cut down to a whole day, so a late evening there does not become the next UTC
    // day.
    p.d->set("date", vove::truthy(date) ? date : Val(ridovuri_alerts::day_iso(floor_div(now + ridovuri_alerts::eastern_offset(now) * HOUR, DAY))));
    for (const char* k : {"entry", "stop", "target", "entry_time", "setup"}) p.d->set(k, vove::get(args, k, Val()));
    p.d->set("opening_range", vove::obj({{"minutes", vove::get(args, "or_minutes", Val())}}));
    p.d->set("stop_rule", vove::get(args, "stop_rule", Val()));
    p.d->set("interval", "5m");
    return normalize_plan(p, "flags");
  }
  std::string path = vove::S(args, "plan");
  if (!vove::exists(path))
    throw TMError("no plan at " + path + ": run /vedudi-dido first, or pass --symbol --date --entry --stop --target --entry-time");
  Val doc;
  try {
    doc = vove::loads(vove::read_text(path));
  } catch (const vove::PyErr& e) {
    throw TMError(path + " is not valid JSON: " + e.what());
  }
  if (!doc.is_dict()) throw TMError(path + " is not a plan");
  return normalize_plan(doc, path);
}

// ---- five-minute sessions ----

std::string read_offline(const std::string& path, const std::string& symbol) {
  std::string S = vove::upper(symbol), p = path;
  // For a directory the file is chosen by symbol, and plain JSON comes before the gzipped one when
  // both exist. Otherwise the path is used as given, whatever symbol its name has.
  if (vove::is_dir(path)) {
    // The plan's symbol pattern has no path separator; check again all the same.
    std::string a = vove::path_join(path, S + "-60d5m.json"), b = vove::path_join(path, S + "-60d5m.json.gz");
    if (ridovuri_yahoo::file_symbol_ok(S) && vove::exists(a))
      p = a;
    else if (ridovuri_yahoo::file_symbol_ok(S) && vove::exists(b))
      p = b;
    else
      throw TMError("no " + S + "-60d5m.json(.gz) in " + path);
  }
  if (!vove::exists(p)) throw TMError("no offline chart file " + p);
  try {
    return ridovuri_yahoo::read_text_any(p);
  } catch (const std::exception& e) {
    throw TMError("could not read " + p + ": " + e.what());
  }
}

std::string fetch_chart(const std::string& symbol) {
  std::string S = vove::upper(symbol);
  std::string primary = "query2.finance.yahoo.com", secondary = "query1.finance.yahoo.com";
  if (const char* env = std::getenv("ZOLVA_YAHOO_HOSTS"); env && *env) {
    std::vector<std::string> parts;
    for (const std::string& h : vove::split(env, ","))
      if (!vove::strip(h).empty()) parts.push_back(vove::strip(h));
    // The environment variable takes effect only with at least two non-blank hosts, because the
    // retry below needs a pair. A single host leaves the defaults in place, and entries after the
    // second are ignored.
    if (parts.size() >= 2) primary = parts[0], secondary = parts[1];
  }
  // Yahoo writes share classes with a dash, so BRK.B is asked for as BRK-B.
  std::string path = "/v8/finance/chart/" + ridovuri_yahoo::url_symbol(vove::replace_all(S, ".", "-")) + "?range=60d&interval=5m";
  int64_t remembered = 0;
  bool first_host = true;
  for (const std::string& host : {primary, secondary}) {
    if (!first_host) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    first_host = false;
    // The second attempt on a host follows a 429 alone. With both hosts rate limiting, that is
    // four requests with waits of 5, 0.5 and 5 seconds between them.
    for (int attempt = 0; attempt < 2; attempt++) {
      HttpResp r = http_get("https://" + host + path,
                            {"User-Agent: Mozilla/5.0 (compatible; ZolvaTrader/2.0; +https://zolva.dev/tools/trading)", "Accept: application/json"}, 20);
      // A failed connection ends the whole fetch at once; the second host is tried only after a
      // 429 or a server error.
      if (r.status == 0 || (r.status < 400 && !r.error.empty()))
        throw TMError("could not reach Yahoo: " + (r.error.empty() ? std::string("no response") : r.error));
      if (r.status < 400) return vove::decode_utf8_replace(r.body);
      if (r.status == 429 && attempt == 0) {
        remembered = 429;
        std::this_thread::sleep_for(std::chrono::seconds(5));
        continue;
      }
      // A repeated 429 or a 5xx gives up on this host and moves to the next. Other client errors,
      // such as 404, are thrown below, since they concern the request and not the host.
      if (r.status == 429 || r.status >= 500) {
        remembered = r.status;
        break;
      }
      if (r.status == 404) throw TMError("Yahoo has no chart for " + S + " (HTTP 404): check the ticker");
      throw TMError("Yahoo answered HTTP " + std::to_string(r.status) + " for " + S);
    }
  }
  // Reached only when both hosts were given up, so remembered holds the status from the second
  // one: 429 and then 503 reports 503.
  if (remembered == 429) throw TMError("Yahoo is rate limiting (HTTP 429). Wait a minute and run it again.");
  throw TMError("Yahoo answered HTTP " + std::to_string(remembered) + " for " + S + " on both hosts. Try again later.");
}

Val chart_result(const std::string& text, const std::string& symbol) {
  std::string S = vove::upper(symbol);
  Val doc;
  try {
    doc = vove::loads(text);
  } catch (const vove::PyErr&) {
    throw TMError("Yahoo returned something that is not JSON for " + S);
  }
  if (!doc.is_dict() || !doc.d->at("chart").is_dict()) throw TMError("Yahoo returned something unexpected for " + S);
  Val ch = doc.d->at("chart");
  Val res = ch.d->at("result");
  // The first result is the chart. A filled result that is not a list becomes an empty dict, from
  // which parse_bars makes no bars.
  if (vove::truthy(res)) return res.is_list() ? (*res.l)[0] : Val::dict();
  Val err = vove::orv(ch.d->at("error"), Val::dict());
  throw TMError("Yahoo has no data for " + S + ": " + vove::pystr(vove::orv(vove::dget(err, "description", Val()), Val("unknown ticker"))));
}

// Turns the chart's parallel arrays into bars of regular New York hours. Each rejected row is
// counted once in dropped, under the first test it fails, so the order of the tests decides the
// counts. Bars are appended to the vector the caller passes in.
void parse_bars(const Val& result, int64_t cutoff_us, Val& meta, std::vector<TBar>& bars, Dropped& dropped) {
  meta = vove::orv(vove::dget(result, "meta", Val()), Val::dict());
  Val times = vove::orv(vove::dget(result, "timestamp", Val()), Val::list());
  Val ind = vove::orv(vove::dget(result, "indicators", Val()), Val::dict());
  Val quote = vove::dget(ind, "quote", Val());
  Val q0 = quote.is_list() && !quote.l->empty() ? vove::orv((*quote.l)[0], Val::dict()) : Val::dict();
  Val series[5];
  const char* names[5] = {"open", "high", "low", "close", "volume"};
  for (int i = 0; i < 5; i++) series[i] = vove::orv(vove::dget(q0, names[i], Val()), Val::list());
  Val mt = vove::dget(meta, "regularMarketTime", Val());
  // The quote's own market time can only pull the cutoff earlier. It is in seconds and the cutoff
  // in microseconds.
  if (mt.is_bool() || mt.is_int() || mt.is_float()) cutoff_us = std::min(cutoff_us, (int64_t)vove::to_int(mt) * 1000000);
  // Keyed by start second, so the bars come out in time order even when the rows do not, and a
  // repeated timestamp keeps its last usable row.
  std::map<int64_t, TBar> by_time;
  if (times.is_list()) {
    for (size_t k = 0; k < times.l->size(); k++) {
      Val t = (*times.l)[k];
      Val v[5];
      // A series shorter than the timestamps reads as null at its end. A null price drops the row
      // below; a null volume just becomes 0.
      for (int i = 0; i < 5; i++) v[i] = series[i].is_list() && series[i].l->size() > k ? (*series[i].l)[k] : Val();
      if (t.is_none() || v[0].is_none() || v[1].is_none() || v[2].is_none() || v[3].is_none()) {
        dropped.no_price++;
        continue;
      }
      int64_t s = vove::to_int(t);
      if (s % 300 != 0) {
        dropped.off_grid++;
        continue;
      }
      int64_t start = s * 1000000, local = start + ridovuri_alerts::eastern_offset(start) * HOUR;
      int64_t dayno = floor_div(local, DAY), tod = local - dayno * DAY;
      // Keeps starts from 9:30 up to but not including 16:00, in microseconds since New York
      // midnight, so the slot below falls in 0 to 77.
      if (tod < 34200000000LL || tod >= 57600000000LL) {
        dropped.outside_hours++;
        continue;
      }
      // A bar counts only once its five minutes are over. With a cutoff of 10:02 the bar from
      // 10:00 is dropped and the one from 9:55, which ends at 10:00, is kept.
      if (start + 300000000 > cutoff_us) {
        dropped.not_complete++;
        continue;
      }
      int64_t minute = tod / 60000000;
      TBar b;
      b.day = ridovuri_alerts::day_iso(dayno);
      b.slot = (minute - 570) / 5;
      b.hhmm = clock24(minute);
      b.open = vove::to_float(v[0]);
      b.high = vove::to_float(v[1]);
      b.low = vove::to_float(v[2]);
      b.close = vove::to_float(v[3]);
      b.volume = vove::truthy(v[4]) ? vove::to_float(v[4]) : 0.0;
      by_time[s] = b;
    }
  }
  for (auto& kv : by_time) bars.push_back(kv.second);
}

Sessions split_sessions(const std::vector<TBar>& bars) {
  Sessions s;
  for (const TBar& b : bars) s[b.day][b.slot] = b;
  return s;
}

std::pair<FullSessions, std::vector<Short>> full_sessions(const Sessions& sessions, const std::string& before) {
  FullSessions full;
  std::vector<Short> shorts;
  for (const auto& [day, slots] : sessions) {
    // Dates are compared as text, which works because year, month and day have fixed widths in
    // that order. The given day itself is excluded, so the replayed day cannot feed its own pool.
    if (!(day < before)) continue;
    // 9:30 to 16:00 is 390 minutes, or 78 bars. build_pool and history_replay index the vector by
    // slot, so a session with a gap would shift its later bars; it is reported as short instead.
    if (slots.size() == 78) {
      std::vector<TBar> v;
      for (const auto& kv : slots) v.push_back(kv.second);
      full.emplace_back(day, std::move(v));
    } else {
      shorts.push_back({day, (int64_t)slots.size()});
    }
  }
  return {full, shorts};
}

// Stores each bar as ratios to the close before it, so sessions at different price levels can be
// mixed. After a close of 100, a bar of 100.5, 101, 99, 100.2 becomes 1.005, 1.01, 0.99, 1.002.
// Slot 0 has no earlier bar in its session and stays empty, which keeps overnight gaps out.
Pool build_pool(const FullSessions& full) {
  Pool pool(78);
  for (const auto& [day, bars] : full)
    for (int s = 1; s < 78; s++) {
      double p = bars[s - 1].close;
      pool[s].push_back({bars[s].open / p, bars[s].high / p, bars[s].low / p, bars[s].close / p});
    }
  return pool;
}

// Slots 0 to n - 1 must all be present; resolve_rule checks that before it calls.
std::pair<double, double> opening_range(const SlotMap& session, int64_t n) {
  double hi = session.at(0).high, lo = session.at(0).low;
  for (int64_t i = 1; i < n; i++) {
    hi = std::max(hi, session.at(i).high);
    lo = std::min(lo, session.at(i).low);
  }
  return {hi, lo};
}

std::string utc_z(int64_t us) {
  int64_t secs = floor_div(us, 1000000), days = floor_div(secs, 86400), rest = secs - days * 86400;
  long long y;
  unsigned m, d;
  vove::civil_from_days(days, y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", y, m, d, (int)(rest / 3600), (int)(rest / 60 % 60), (int)(rest % 60));
  return buf;
}

// ---- simulation ----

namespace {

Val flist(const std::vector<double>& values) {
  std::vector<Val> items;
  items.reserve(values.size());
  for (double v : values) items.emplace_back(v);
  return Val::list(std::move(items));
}

// Picks an element by position with no interpolation: for 2000 values and q 0.05 it is index 100.
// The values must be sorted ascending and not empty, as n - 1 would wrap around for none.
double quantile(const std::vector<double>& sorted, double q) {
  size_t n = sorted.size();
  size_t pos = (size_t)(q * (double)n);
  return sorted[std::min(n - 1, pos)];
}

int bit_length(uint64_t n) {
  int k = 0;
  for (; n; n >>= 1) ++k;
  return k;
}

// random._randbelow(n) for n below 2^32, with n's bit length worked out once:
// each attempt takes the top k bits of one 32-bit output.
inline uint32_t below(vove::PyRandom& rng, uint32_t n, int k) {
  // Redrawing values of n or more keeps every result equally likely, where a modulo would favour
  // the low ones. For n = 5, k is 3: draws of 0 to 4 are kept, 5 to 7 are thrown back. n must be
  // at least 1, because k = 0 would shift by 32.
  uint32_t r = rng.genrand_uint32() >> (32 - k);
  while (r >= n) r = rng.genrand_uint32() >> (32 - k);
  return r;
}

// The draws of one replayed bar: the source slot within the window, then a
// past session at that slot. Sizes and bit lengths are fixed per run.
struct Drawer {
  // Held by reference, so the pool must outlive the drawer and must not change, or the bit lengths
  // in k no longer fit.
  const Pool& pool;
  int window;
  uint32_t wn;
  int wk;
  std::array<int, 78> k{};
  Drawer(const Pool& p, int w) : pool(p), window(w), wn((uint32_t)(2 * w + 1)), wk(bit_length((uint64_t)(2 * w + 1))) {
    for (int s = 0; s < 78; s++) k[s] = bit_length(pool[s].size());
  }
  const std::array<double, 4>& operator()(vove::PyRandom& rng, int j) const {
    int src = j;
    // A window of 2 gives wn = 5 and offsets of -2 to +2. The clamp to 1 to 77 avoids the empty
    // slot 0 and makes the edge slots likelier: for j = 77, three of the five offsets land on 77.
    // With window 0 no random number is spent here.
    if (window > 0) src = std::min(77, std::max(1, j + (int)below(rng, wn, wk) - window));
    const auto& list = pool[src];
    // All four ratios come from one real past bar, so its high, low and close stay consistent with
    // each other.
    return list[below(rng, (uint32_t)list.size(), k[src])];
  }
};

}  // namespace

// Each replay chains random past bars from the entry to last_bar and notes which level was touched
// first: outcome 0 is neither, 1 the target, 2 the stop. replays must be positive and the pool
// filled in each slot that can be drawn. The same arguments give the same result, as all chance
// comes from the seed.
Val simulate(const Pool& pool, double entry, double stop, double target, int entry_bar, int last_bar, int64_t replays, int64_t seed,
             int window, const std::string& side) {
  bool is_long = side == "buy";
  double risk = is_long ? entry - stop : stop - entry, reward = is_long ? target - entry : entry - target;
  double r_target = round_to(reward / risk, 4);
  vove::PyRandom a(seed);
  Drawer draw(pool, window);
  std::vector<uint8_t> outcome((size_t)replays);
  std::vector<double> ends((size_t)replays);
  Val samples = Val::list();
  for (int64_t i = 0; i < replays; i++) {
    double price = entry;
    uint8_t out = 0;
    bool sample = i < 160;
    std::vector<double> path;
    if (sample) path.push_back(entry);
    for (int j = entry_bar + 1; j <= last_bar; j++) {
      // Bars are drawn on to last_bar even after the outcome is settled. That gives each replay a
      // closing price, and the random sequence does not depend on the stop or target.
      const auto& q = draw(a, j);
      if (out == 0) {
        double hi = price * q[1], lo = price * q[2];
        // The stop is tested first in both directions. A bar that touches both levels does not
        // tell which came first, so it counts as a stop.
        if (is_long) {
          if (stop >= lo)
            out = 2;
          else if (hi >= target)
            out = 1;
        } else {
          if (hi >= stop)
            out = 2;
          else if (lo <= target)
            out = 1;
        }
      }
      price = price * q[3];
      if (sample) path.push_back(round_to(price, 2));
    }
    outcome[i] = out;
    ends[i] = price;
    if (sample) samples.l->push_back(flist(path));
  }
  int64_t counts[3] = {0, 0, 0}, green = 0;
  std::vector<double> rs((size_t)replays);
  for (int64_t i = 0; i < replays; i++) {
    counts[outcome[i]]++;
    bool up = is_long ? ends[i] > entry : ends[i] < entry;
    // A stopped replay is not green even if its price later ends on the winning side.
    if (outcome[i] == 1 || (outcome[i] == 0 && up)) green++;
    // Results in units of the risk: -1 for a stop, the full reward for a target, else the move to
    // the last close. With entry 100 and stop 98, a long that ends at 101 scores 0.5.
    rs[i] = outcome[i] == 2 ? -1.0 : outcome[i] == 1 ? r_target : (is_long ? (ends[i] - entry) / risk : (entry - ends[i]) / risk);
  }
  double n = (double)replays;
  // These are prices at the last bar for all replays, also those that hit a level earlier, so the
  // closing quantiles describe the market and not the exits.
  std::vector<double> sorted = ends;
  std::sort(sorted.begin(), sorted.end());
  Val out = Val::dict();
  out.d->set("replays", Val((long long)replays));
  out.d->set("seed", Val((long long)seed));
  out.d->set("window", Val((long long)window));
  out.d->set("bars_left", Val((long long)(last_bar - entry_bar)));
  out.d->set("p_target", round_to((double)counts[1] / n, 4));
  out.d->set("p_stop", round_to((double)counts[2] / n, 4));
  out.d->set("p_neither", round_to((double)counts[0] / n, 4));
  out.d->set("p_green", round_to((double)green / n, 4));
  out.d->set("median_close", round_to(quantile(sorted, 0.5), 2));
  out.d->set("p5_close", round_to(quantile(sorted, 0.05), 2));
  out.d->set("p95_close", round_to(quantile(sorted, 0.95), 2));
  out.d->set("avg_R", round_to(csum(rs) / n, 3));
  out.d->set("r_at_target", r_target);
  out.d->set("band_paths", 2000);
  // The fan: 2000 paths from a second generator with the same seed.
  vove::PyRandom b(seed);
  // One more than the bars left: column 0 is the entry itself, so the first band row holds the
  // entry price five times.
  int points = last_bar - entry_bar + 1;
  std::vector<double> grid((size_t)2000 * points);
  // Same seed, same draw order: path p here follows the same prices as replay p above. The count
  // stays 2000 however many replays were asked for.
  for (int p = 0; p < 2000; p++) {
    double price = entry;
    grid[(size_t)p * points] = price;
    for (int j = entry_bar + 1; j <= last_bar; j++) {
      price = price * draw(b, j)[3];
      grid[(size_t)p * points + (j - entry_bar)] = price;
    }
  }
  Val bands = Val::list();
  std::vector<double> col(2000);
  for (int k = 0; k < points; k++) {
    for (int p = 0; p < 2000; p++) col[p] = grid[(size_t)p * points + k];
    std::sort(col.begin(), col.end());
    Val row = Val::list();
    for (double q : {0.05, 0.25, 0.5, 0.75, 0.95}) row.l->push_back(round_to(quantile(col, q), 2));
    bands.l->push_back(row);
  }
  out.d->set("bands", bands);
  out.d->set("sample_paths", samples);
  // The histogram spans the 1st to the 99th percentile, so a few extreme ends cannot squeeze the
  // rest into one bin. Its counts need not add up to the number of replays.
  double lo = quantile(sorted, 0.01), hi = quantile(sorted, 0.99), width = (hi - lo) / 24;
  std::vector<int64_t> bins(24, 0);
  for (double v : ends) {
    // When both percentiles are equal the width is 0, and everything goes into bin 0 instead of
    // being divided by zero.
    int64_t bin = width > 0 ? (int64_t)((v - lo) / width) : 0;
    if (bin >= 0 && bin <= 23) bins[bin]++;
  }
  Val hist = Val::dict();
  hist.d->set("lo", round_to(lo, 2));
  hist.d->set("hi", round_to(hi, 2));
  Val bl = Val::list();
  for (int64_t c : bins) bl.l->push_back(Val((long long)c));
  hist.d->set("bins", bl);
  out.d->set("hist", hist);
  return out;
}

double rule_stop(const Val& rule, double range_high, double range_low, double fill, bool is_long) {
  std::string sr = vove::pystr(vove::get(rule, "stop_rule", Val()));
  double base;
  // Either name means the far side of the range for the trade's direction: the low for a long, the
  // high for a short.
  if (sr == "or_low" || sr == "or_high") {
    base = is_long ? range_low : range_high;
  } else if (sr == "or_mid") {
    base = (range_high + range_low) * 0.5;
  } else {
    double p = vove::to_float(vove::get(rule, "stop_pct", Val()));
    base = is_long ? (1 - p / 100) * fill : (1 + p / 100) * fill;
  }
  // Rounding to four decimals first removes binary noise that could push floor or ceil a whole
  // cent off. The stop then moves to the cent away from the trade: a base of 100.685 gives 100.68
  // for a long and 100.69 for a short.
  double c = round_to(base * 100, 4);
  return (is_long ? std::floor(c) : std::ceil(c)) / 100;
}

// ---- history ----

Val resolve_rule(const Val& plan, const SlotMap& day_bars) {
  // Only the opening-range setup has a rule that can be replayed over history; for others the
  // result is null.
  if (vove::lower(vove::pystr(vove::get(plan, "setup", Val()))) != "orb") return Val();
  bool is_long = vove::pystr(vove::get(plan, "side", Val())) == "buy";
  int64_t minutes = vove::to_int(vove::get(vove::get(plan, "opening_range", Val()), "minutes", Val()));
  int64_t n = minutes / 5;
  Val rule = Val::dict();
  rule.d->set("setup", "orb");
  rule.d->set("or_minutes", Val((long long)minutes));
  rule.d->set("stop_rule", vove::get(plan, "stop_rule", Val()));
  rule.d->set("target_r", vove::get(plan, "target_r", Val()));
  // The plan's risk as a percentage of its entry, which lets a fixed stop be carried to days at
  // other prices: 2 on 100 becomes 2.0.
  rule.d->set("stop_pct", round_to(vove::to_float(vove::get(plan, "risk_per_share", Val())) * 100 / vove::to_float(vove::get(plan, "entry", Val())), 4));
  std::string far = is_long ? "or_low" : "or_high";
  std::string sr = vove::pystr(rule.d->at("stop_rule"));
  double stop = vove::to_float(vove::get(plan, "stop", Val()));
  // Has to round as rule_stop does, or the comparison below would miss stops that came from the
  // same rule.
  auto cents = [&](double x) {
    double c = round_to(x * 100, 4);
    return (is_long ? std::floor(c) : std::ceil(c)) / 100;
  };
  if (sr == "or_mid" || sr == far) {
  } else if (sr == "auto") {
    // For "auto" the plan's stop is compared with the range of its own day, the midpoint first and
    // then the far side. With a range of 99 to 101, a buy stop at 100 gives or_mid and one at 99
    // gives or_low. If range bars are missing or nothing matches, it stays a percentage.
    bool all = true;
    for (int64_t i = 0; i < n; i++) all = all && day_bars.count(i);
    sr = "pct";
    if (all && n > 0) {
      auto [hi, lo] = opening_range(day_bars, n);
      if (std::fabs(cents((hi + lo) * 0.5) - stop) < 0.005)
        sr = "or_mid";
      else if (std::fabs(cents(is_long ? lo : hi) - stop) < 0.005)
        sr = far;
    }
  } else {
    // Other names, the near side of the range among them, are replaced by the percentage distance.
    sr = "pct";
  }
  rule.d->set("stop_rule", sr);
  if (sr != "pct") rule.d->erase("stop_pct");
  return rule;
}

// Plays the resolved rule on real past sessions, at most one trade each. Bars are indexed by slot,
// so the sessions must be the full ones from full_sessions.
Val history_replay(const FullSessions& sessions, const Val& rule, int64_t last_bar, const std::string& side) {
  bool is_long = side == "buy";
  int64_t n = vove::to_int(vove::get(rule, "or_minutes", Val())) / 5;
  double target_r = vove::to_float(vove::get(rule, "target_r", Val()));
  int64_t counts_target = 0, counts_stop = 0, counts_close = 0, green = 0;
  std::vector<double> rs;
  Val trades = Val::list();
  for (const auto& [day, bars] : sessions) {
    double hi = bars[0].high, lo = bars[0].low;
    for (int64_t i = 1; i < n; i++) hi = std::max(hi, bars[i].high), lo = std::min(lo, bars[i].low);
    if (n > last_bar) continue;
    int64_t e = -1;
    // The entry is the first bar that closes strictly beyond the range; a high or low that only
    // pokes through does not trigger.
    for (int64_t b = n; b <= last_bar; b++)
      if (is_long ? bars[b].close > hi : bars[b].close < lo) {
        e = b;
        break;
      }
    if (e < 0) continue;
    double fill = round_to(bars[e].close, 2);
    double stop = rule_stop(rule, hi, lo, fill, is_long);
    double risk = is_long ? fill - stop : stop - fill;
    // A stop at or beyond the fill leaves nothing to divide by, so the session is skipped and not
    // counted as triggered.
    if (!(risk > 0)) continue;
    double target = round_to(is_long ? fill + risk * target_r : fill - risk * target_r, 2);
    std::string outcome = "close";
    // Starts one bar after the entry, because the fill is that bar's close and its high and low
    // came before it. As in simulate, the stop wins a bar that touches both levels.
    for (int64_t j = e + 1; j <= last_bar && j <= 77; j++) {
      if (is_long ? stop >= bars[j].low : bars[j].high >= stop) {
        outcome = "stop";
        break;
      }
      if (is_long ? bars[j].high >= target : bars[j].low <= target) {
        outcome = "target";
        break;
      }
    }
    double r;
    if (outcome == "stop")
      r = -1;
    else if (outcome == "target")
      r = is_long ? (target - fill) / risk : (fill - target) / risk;
    else
      r = is_long ? (bars[last_bar].close - fill) / risk : (fill - bars[last_bar].close) / risk;
    r = round_to(r, 2);
    // Minute at which the entry bar closes: bar 3 gives 575 + 15 = 590, shown as 9:50 AM.
    int64_t m = 575 + 5 * e, h = m / 60;
    char t[32];
    std::snprintf(t, sizeof t, "%lld:%02lld %s", (long long)(h % 12 == 0 ? 12 : h % 12), (long long)(m - 60 * h), h < 12 ? "AM" : "PM");
    Val tr = Val::dict();
    tr.d->set("date", day);
    tr.d->set("time", std::string(t));
    tr.d->set("entry", fill);
    tr.d->set("stop", stop);
    tr.d->set("target", target);
    tr.d->set("outcome", outcome);
    tr.d->set("R", r);
    trades.l->push_back(tr);
    (outcome == "stop" ? counts_stop : outcome == "target" ? counts_target : counts_close)++;
    // Judged on the R rounded to two decimals, so a gain of 0.004 R is 0 and not green.
    if (r > 0) green++;
    rs.push_back(r);
  }
  Val out = Val::dict();
  out.d->set("sessions", Val((long long)sessions.size()));
  out.d->set("triggered", Val((long long)rs.size()));
  out.d->set("target", Val((long long)counts_target));
  out.d->set("stop", Val((long long)counts_stop));
  out.d->set("close", Val((long long)counts_close));
  out.d->set("green", Val((long long)green));
  // The average covers triggered sessions only, and is null rather than 0 when there were none.
  out.d->set("avg_R", rs.empty() ? Val() : Val(round_to(csum(rs) / (double)rs.size(), 3)));
  out.d->set("rule", rule);
  out.d->set("trades", trades);
  return out;
}

// ---- verdict ----

std::string verdict(const Val& sim) {
  double pt = fget(sim, "p_target", 0), ps = fget(sim, "p_stop", 0), r = r_at(sim);
  std::string U = until12(sim);
  double hit = pt + ps;
  // Also protects the division by hit just below.
  if (hit <= 0) return "No replay reached the target or the stop by " + U + ": the price at " + U + " decides every one.";
  // A win pays r and a loss costs 1, so break-even needs a share of 1 / (r + 1) among the replays
  // that hit a level. With r = 2, 30 % target and 45 % stop, the share is 0.4 against 0.333: an
  // edge of 0.067, which leans toward the target.
  double share = pt / hit, breakeven = 1 / (r + 1), edge = share - breakeven, d = std::fabs(r - 1);
  std::string head;
  if (std::fabs(edge) < 0.05)
    head = d < 0.005 ? "Close to a coin flip" : "Close to break-even";
  else if (std::fabs(edge) < 0.15)
    head = edge > 0 ? "Leans toward the target" : "Leans toward the stop";
  else
    head = edge > 0 ? "Strongly toward the target" : "Strongly toward the stop";
  std::string odds = "target first " + vove::fmt_f(pt * 100, 1) + " % vs stop first " + vove::fmt_f(ps * 100, 1) + " %";
  // At 1R break-even is one half and the two odds can be compared directly, so the longer
  // explanation is left out.
  if (d < 0.005) return head + ": " + odds + ".";
  return head + ": at " + vove::fmt_g(round_to(r, 2), 6) + "R the target has to come first in " + vove::fmt_f(breakeven * 100, 0) +
         " % of the replays that hit one side; it did in " + vove::fmt_f(share * 100, 0) + " % (" + odds + ").";
}

std::vector<std::string> verdict_notes(const Val& sim) {
  std::vector<std::string> notes;
  double pt = fget(sim, "p_target", 0), ps = fget(sim, "p_stop", 0), pn = fget(sim, "p_neither", 0), r = r_at(sim);
  double hit = pt + ps;
  // Nothing to add here: verdict already says that the closing price decides every replay.
  if (hit <= 0) return notes;
  std::string U = until12(sim);
  if (pn > 0.4) notes.push_back(vove::fmt_f(pn * 100, 1) + " % of the replays hit neither by " + U + "; the price at " + U + " decides those.");
  double edge = pt / hit - 1 / (r + 1);
  Val avg = vove::dget(sim, "avg_R", Val());
  // Uses the same 0.05 limit as verdict, so a contradiction is mentioned only when the headline
  // leans to a side.
  if (std::fabs(edge) >= 0.05 && !avg.is_none()) {
    double a = vove::to_float(avg);
    // The edge ignores replays that hit neither level, while average R includes them, so the two
    // can differ in sign.
    if (a != 0 && ((a > 0 && edge < 0) || (a < 0 && edge > 0))) {
      std::string A = vove::fmt_f(a, 3);
      if (A[0] != '-') A = "+" + A;
      notes.push_back("Average R is " + A + " all the same: the replays that hit neither pull it the other way.");
    }
  }
  return notes;
}

}  // namespace vevazizov::ridovuri_timemachine
