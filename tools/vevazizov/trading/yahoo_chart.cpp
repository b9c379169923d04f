// Intraday charts of the day-trading tools: the Yahoo chart download with its
// two hosts and rate-limit retry, the reader of saved answers, and the exit
// planner's chart of one session with its average true range.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/text.h"
#include "runtime/zlib.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/daytrade.h"

namespace vevazizov::ridovuri_yahoo {

using vove::Val;

namespace {

// The two API hosts, primary first; ZOLVA_YAHOO_HOSTS ("primary,secondary")
// replaces them.
std::pair<std::string, std::string> hosts() {
  std::string a = "query2.finance.yahoo.com", b = "query1.finance.yahoo.com";
  if (const char* env = std::getenv("ZOLVA_YAHOO_HOSTS"); env && *env) {
    std::vector<std::string> parts;
    for (const std::string& h : vove::split(env, ","))
      if (!vove::strip(h).empty()) parts.push_back(vove::strip(h));
    // Both hosts are replaced together or not at all: a single entry leaves the defaults, and
    // entries after the second are ignored.
    if (parts.size() >= 2) a = parts[0], b = parts[1];
  }
  return {a, b};
}

}  // namespace

// Moves to the second host only after a connection failure, a repeated 429 or a server error;
// other answers settle the matter at once. Failures come back in the result, not as exceptions.
Got fetch(const std::string& path, double pause, int timeout) {
  std::string reason = "no answer";
  auto [primary, secondary] = hosts();
  for (const std::string& host : {primary, secondary}) {
    std::string url = "https://" + host + path;
    // The error messages show the address without its query part.
    std::string shown = url.substr(0, url.find('?'));
    // Set anew for each host, so a call makes at most four requests, two to each.
    bool retry = true;
    for (;;) {
      HttpResp r;
      std::vector<std::string> headers = {"User-Agent: Mozilla/5.0 (compatible; ZolvaTrader/2.0; +https://zolva.dev/tools/trading)",
                                          "Accept: application/json"};
      // If the network is off or no client is installed, nothing is sent, and r goes through the
      // same failure test as a real answer.
      if (!net_off(r)) {
        if (!http_hook())
          r.error = "this build has no network client for pack tools (run it through Z.O.L.V.A AI)";
        else
          r = http_hook()(url, headers, timeout, nullptr);
      }
      // An error text counts as a connection failure only below status 400; above that the status
      // decides what happens.
      if (r.status == 0 || (r.status < 400 && !r.error.empty())) {
        reason = "could not connect: " + (r.error.empty() ? std::string("no response") : r.error);
        break;
      }
      if (r.status < 400) return {true, vove::decode_utf8_replace(r.body), ""};
      // A 404 with a body is passed on as a success, because the body can explain the failure;
      // load_chart reads the description from it.
      if (r.status == 404) {
        if (r.body.empty()) return {false, "", "Yahoo has no chart at " + shown + " (HTTP 404)"};
        return {true, vove::decode_utf8_replace(r.body), ""};
      }
      reason = "HTTP " + std::to_string(r.status);
      // The first 429 waits for the pause, given in seconds, and asks the same host again. The
      // second one leaves the loop for the other host.
      if (r.status == 429 && retry) {
        if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds((long long)(pause * 1000)));
        retry = false;
        continue;
      }
      if (r.status == 429 || r.status >= 500) break;
      return {false, "", "Yahoo answered HTTP " + std::to_string(r.status) + " for " + shown};
    }
  }
  return {false, "", "Yahoo did not answer (" + reason + " on query2 and query1): wait a minute and try again"};
}

// The ending must be a lower-case ".gz" for the file to be unpacked. Newlines are translated after
// unpacking, and invalid UTF-8 is replaced rather than refused.
std::string read_text_any(const std::string& path) {
  if (path.size() >= 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
    std::string raw = vove::read_text(path, false, true);
    return vove::decode_utf8_replace(vove::translate_newlines(vove::zip::gunzip(raw)));
  }
  return vove::read_text(path);
}

std::string url_symbol(const std::string& symbol) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte, and the unsigned type keeps both hex indexes within 0 to 15. "^ABC" stays
  // as it is, while "A/B" becomes "A%2FB".
  for (unsigned char c : symbol) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '^' || c == '=';
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool file_symbol_ok(const std::string& symbol) {
  return symbol.find('/') == std::string::npos && symbol.find('\\') == std::string::npos && symbol != ".." && symbol != ".";
}

// A missing or short column gives none for that position, so columns of unequal length cause no
// failure. A quote that is no dictionary throws.
Val column(const Val& quote, const std::string& key, size_t i) {
  if (!quote.is_dict()) throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(quote) + "' object has no attribute 'get'");
  Val col = vove::orv(quote.d->at(key), Val::list());
  if (col.is_list() && col.l->size() > i) return (*col.l)[i];
  return Val();
}

}  // namespace vevazizov::ridovuri_yahoo

namespace vevazizov::ridovuri_exit {

using vove::Val;

namespace {

// In microseconds, whereas bar times are in seconds and have to be multiplied by 1000000 before
// they meet these.
constexpr int64_t HOUR = 3600000000LL, DAY = 86400000000LL;

// Shifts an instant to Eastern clock time, so that dividing by DAY gives the local date and
// session minutes can be added to a local midnight.
int64_t wall(int64_t t) { return t + ridovuri_alerts::eastern_offset(t) * HOUR; }

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

[[noreturn]] void unexpected(const std::string& symbol) { throw PlanError("Yahoo returned something unexpected for " + symbol); }

}  // namespace

// A non-empty offline path means no network use; both sources then go through the same checks.
// Problems with the source or the answer's outer structure become PlanError, while missing bar
// data merely leaves fewer bars.
Chart load_chart(const std::string& symbol, const std::string& interval, std::optional<int64_t> day, const std::string& offline) {
  // Class shares are written with a dash in the request and in file names: "abc.b" becomes
  // "ABC-B".
  std::string ysym = vove::replace_all(vove::upper(symbol), ".", "-");
  std::string text;
  if (!offline.empty()) {
    std::string path = offline;
    if (vove::is_dir(path)) {
      // A symbol that holds a path separator would name a file outside the folder.
      if (!ridovuri_yahoo::file_symbol_ok(ysym)) throw PlanError("no offline file " + vove::path_join(path, ysym + ".json"));
      path = vove::path_join(path, ysym + ".json");
      // In a folder the plain file is preferred and the packed one is the fallback, so a "no
      // offline file" message there names the .gz path.
      if (!vove::exists(path)) path += ".gz";
    }
    if (!vove::exists(path)) throw PlanError("no offline file " + path);
    try {
      text = ridovuri_yahoo::read_text_any(path);
    } catch (const std::exception& e) {
      throw PlanError("could not read " + path + ": " + e.what());
    }
  } else {
    int64_t now = (vove::now_us() / 1000000) * 1000000;
    // Counted in New York calendar days; with no day given it is 0, meaning today.
    int64_t age = day ? ny_day(now) - *day : 0;
    // Picks a range reaching back far enough: age 0 asks for 1d, 1 to 6 for 5d, 7 to 28 for 1mo,
    // and older days for 60d.
    std::string range = age < 1 ? "1d" : age < 7 ? "5d" : age < 29 ? "1mo" : "60d";
    if (interval == "1m" && age > 6) throw PlanError("Yahoo keeps 1-minute bars for about a week");
    text = ridovuri_yahoo::get<PlanError>(
        "/v8/finance/chart/" + ridovuri_yahoo::url_symbol(ysym) + "?range=" + range + "&interval=" + ridovuri_yahoo::url_symbol(interval), 5.0,
        20);
  }
  Val doc;
  try {
    doc = vove::loads(text);
  } catch (const vove::PyErr&) {
    unexpected(symbol);
  }
  if (!doc.is_dict() || !doc.d->has("chart")) unexpected(symbol);
  Val ch = doc.d->at("chart");
  if (!ch.is_dict() || !ch.d->has("result")) unexpected(symbol);
  Val result = ch.d->at("result");
  // An empty result is an answer without data, not a malformed one, so the service's own
  // description is shown when there is one.
  if (!vove::truthy(result)) {
    Val err = vove::orv(ch.d->at("error"), Val::dict());
    Val desc = vove::get(err, "description", Val());
    throw PlanError("Yahoo has no data for " + symbol + ": " + (vove::truthy(desc) ? vove::pystr(desc) : std::string("unknown ticker")));
  }
  Val res = Val::dict();
  if (result.is_list()) res = vove::orv((*result.l)[0], Val::dict());
  Val meta = vove::orv(vove::dget(res, "meta", Val()), Val::dict());
  Val msym = vove::dget(meta, "symbol", Val());
  // An answer that names no symbol is accepted as the requested one; a different name is refused,
  // so a misnamed file cannot supply another ticker's prices.
  std::string found = vove::upper(vove::truthy(msym) ? vove::pystr(msym) : ysym);
  if (found != ysym) throw PlanError("the chart file holds " + vove::pystr(msym) + ", not " + symbol);
  Val quote = Val::dict();
  Val ind = vove::dget(res, "indicators", Val());
  if (vove::truthy(ind)) {
    Val q = vove::dget(ind, "quote", Val());
    if (q.is_list() && !q.l->empty()) quote = vove::orv((*q.l)[0], Val::dict());
  }
  Chart c;
  c.market_time = vove::dget(meta, "regularMarketTime", Val());
  Val times = vove::orv(vove::dget(res, "timestamp", Val()), Val::list());
  if (times.is_list()) {
    for (size_t i = 0; i < times.l->size(); i++) {
      Val t = (*times.l)[i];
      Val close = ridovuri_yahoo::column(quote, "close", i);
      // A bar without a time or a close is dropped. A missing high or low is replaced by the
      // close, so the bar stays usable.
      if (t.is_none() || close.is_none()) continue;
      Val hi = ridovuri_yahoo::column(quote, "high", i), lo = ridovuri_yahoo::column(quote, "low", i);
      if (hi.is_none()) hi = close;
      if (lo.is_none()) lo = close;
      c.bars.push_back(Bar{vove::to_int(t), vove::to_float(hi), vove::to_float(lo), vove::to_float(close)});
    }
  }
  return c;
}

// Keeps the finished bars of one day's regular session, in time order. A day without a session
// gives an empty list.
std::vector<Bar> session_bars(const Chart& chart, int64_t day, const std::string& interval, const Val& upper, std::optional<int64_t> cutoff) {
  // Every interval other than "1m" is treated as five minutes.
  int64_t step = interval == "1m" ? 60 : 300;
  auto s = ridovuri_alerts::session(day);
  if (!s) return {};
  int64_t open = day * DAY + s->first * 60000000LL, close = day * DAY + s->second * 60000000LL;
  // An explicit cutoff wins over the chart's own market time; with neither, no bar is dropped as
  // unfinished.
  std::optional<int64_t> cut;
  if (cutoff)
    cut = wall(*cutoff);
  else if (vove::truthy(chart.market_time))
    cut = wall(vove::to_int(chart.market_time) * 1000000);
  std::optional<double> up;
  if (!upper.is_none()) up = vove::to_float(upper);
  // Keyed by position in the session, which sorts the bars and lets a later bar for the same slot
  // replace an earlier one.
  std::map<int64_t, Bar> kept;
  for (const Bar& b : chart.bars) {
    // Drops bars that do not start on a whole step, such as a latest price stamped at 10:02:17.
    if (b.t % step != 0) continue;
    int64_t start = wall(b.t * 1000000);
    if (floor_div(start, DAY) != day || start < open || start >= close) continue;
    // A bar counts only once its whole span has passed: a five-minute bar from 10:00 needs a cut
    // of 10:05 or later.
    if (cut && start + step * 1000000 > *cut) continue;
    // The opening bar is 0. With a 9:30 open, the five-minute bar at 10:00 is number 6, and the
    // upper limit includes its own number.
    int64_t index = (start - open) / (step * 1000000);
    if (up && (double)index > *up) continue;
    kept[index] = b;
  }
  std::vector<Bar> out;
  for (const auto& kv : kept) out.push_back(kv.second);
  return out;
}

// Returns how many true ranges were averaged and their mean. With no bars the count is 0 and the
// mean is not a number, so the count has to be checked first.
std::pair<int, double> atr_of(const std::vector<Bar>& bars, int n) {
  std::vector<double> tr;
  for (size_t i = 0; i < bars.size(); i++) {
    double r = bars[i].high - bars[i].low;
    if (i > 0) {
      // A gap from the previous close widens the range: after a close of 10, a bar from 11 to 12
      // counts 2, not 1. The first bar has no earlier close and uses high minus low.
      double pc = bars[i - 1].close;
      double a = std::fabs(bars[i].high - pc), b = std::fabs(bars[i].low - pc);
      if (a > r) r = a;
      if (b > r) r = b;
    }
    tr.push_back(r);
  }
  // Ranges are computed for all bars before the last n are taken, so with 20 bars and n of 14 the
  // first one averaged still knows its previous close.
  size_t from = tr.size() > (size_t)n ? tr.size() - n : 0;
  // Compensated summation: c collects the low digits lost in each addition, taken from whichever
  // operand is smaller, and is added back at the end if it is finite.
  double s = 0.0, c = 0.0;
  for (size_t i = from; i < tr.size(); i++) {
    double x = tr[i], t = s + x;
    if (std::fabs(s) >= std::fabs(x))
      c += (s - t) + x;
    else
      c += (x - t) + s;
    s = t;
  }
  if (c != 0.0 && std::isfinite(c)) s += c;
  int len = (int)(tr.size() - from);
  return {len, s / len};
}

}  // namespace vevazizov::ridovuri_exit
