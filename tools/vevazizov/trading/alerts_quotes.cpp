// Delayed quotes: the GET with its failure texts, the Stooq CSV and Yahoo chart
// sources, offline saved answers, gathering for a ticker list, and the merged
// prices document the other trading tools read.
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "runtime/csv.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/text.h"
#include "runtime/zlib.h"
#include "tools/vevazizov/trading/alerts_core.h"

namespace vevazizov::alerts_core {

using vove::Val;

namespace {

// Saved answers are a few KiB; anything far larger is not a quote.
constexpr long long MAX_OFFLINE = 8 << 20;

// The two twins send different version numbers, so a server can tell which tool made a request.
std::string user_agent(const Twin& tw) {
  return std::string("Mozilla/5.0 (compatible; ZolvaTrader/") + (tw.day ? "2.0" : "1.0") +
         "; +https://zolva.dev/tools/trading)";
}

// Failure texts show a URL through this, so the query string stays out of them. The split always
// yields a first piece, and a URL without "?" comes back whole.
std::string before_query(const std::string& url) { return vove::split(url, "?")[0]; }

std::string host_of(const std::string& url) {
  std::vector<std::string> parts = vove::split(url, "/");
  return parts.size() >= 3 ? parts[2] : url;
}

// The request, and the failure when no answer came at all.
vevazizov::HttpResp get_raw(const Twin& tw, const std::string& url, long timeout) {
  std::vector<std::string> headers = {"User-Agent: " + user_agent(tw), "Accept: */*"};
  return vevazizov::http_get(url, headers, timeout);
}

// Throws through the twin's own error type. The transport's error text is used when there is one,
// and "no response" otherwise.
[[noreturn]] void unreachable(const Twin& tw, const std::string& url, const vevazizov::HttpResp& r) {
  tw.fail("could not reach " + host_of(url) + ": " + (r.error.empty() ? "no response" : r.error));
}

// Folds the answer into a code and a body. A status of 400 or more keeps its own code and body for
// the caller to judge, and any other nonzero status without a transport error is reported as 200,
// so callers need to compare with 200 alone. Status 0, or an error beside a lower status, throws
// here and never reaches the caller.
std::pair<long long, std::string> get_(const Twin& tw, const std::string& url, long timeout) {
  vevazizov::HttpResp r = get_raw(tw, url, timeout);
  if (r.status >= 400) return {r.status, r.body};
  if (r.status != 0 && r.error.empty()) return {200, r.body};
  unreachable(tw, url, r);
}

// One attempt at one address: any code but 200 becomes the twin's error, with the query cut from
// the URL shown.
std::string fetch(const Twin& tw, const std::string& url, long timeout) {
  auto [code, body] = get_(tw, url, timeout);
  if (code != 200) tw.fail(before_query(url) + " answered HTTP " + std::to_string(code));
  return body;
}

// Walks the hosts in order until one gives a usable answer. Only a 429 or a 5xx moves on to the
// next host; another refusal ends the loop, and a host that gives no answer at all throws inside
// get_. If nothing was usable, the error names the last URL tried and its code.
std::string fetch_yahoo(const Twin& tw, const std::string& ticker, long timeout) {
  std::string last_url;
  long long last = 0;
  for (const std::string& host : yahoo_hosts()) {
    std::string url = yahoo_url(ticker, host);
    auto res = get_(tw, url, timeout);
    // A rate-limited host gets one more try after two seconds. If the second answer is 429 as
    // well, the test at the end of the loop moves on to the next host.
    if (res.first == 429) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      res = get_(tw, url, timeout);
    }
    if (res.first == 200) return res.second;
    // A 404 whose body looks like a JSON object is handed back as text, because parse_yahoo can
    // take the service's own description out of it. Failing here would reduce that to a bare HTTP
    // code.
    if (res.first == 404 && vove::starts(vove::strip(res.second), "{")) return res.second;
    last_url = url;
    last = res.first;
    if (!(res.first >= 500 || res.first == 429)) break;
  }
  tw.fail(before_query(last_url) + " answered HTTP " + std::to_string(last));
}

// Percent-encodes every byte a URL path or query value could read as syntax.
std::string url_part(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned because isalnum needs a non-negative value and the hex lookup
  // needs an index from 0 to 15. For example "&" is 0x26, so the high half gives "2", the low half
  // gives "6", and the output is "%26".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '~' || c == '-' || c == '^' || c == '=') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The links on the way judged as a read judges them: a refused one raises,
// never passes for a missing file.
bool regular_file(const std::string& path, long long* size = nullptr) {
  // A missing file, a folder or a device gives false. The size is written only on success, so a
  // caller may read it only after a true result.
  struct stat st {};
  if (::stat(vove::locked_target(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = st.st_size;
  return true;
}

// Stands in for the network when an offline folder is given. It looks for source-TICKER.csv or
// .json first, and only the day-trading tool then tries the same name with .gz. The size is
// checked before the file is read, so an oversized one is never loaded.
std::string offline_text(const Twin& tw, const std::string& offline, const std::string& source,
                         const std::string& ticker) {
  std::string path = vove::path_join(offline, source + "-" + ticker + (source == "stooq" ? ".csv" : ".json"));
  long long size = 0;
  if (regular_file(path, &size)) {
    if (size > MAX_OFFLINE) tw.fail("offline quote file " + path + " is larger than 8 MiB");
    return vove::read_text(path, false, false);
  }
  if (!tw.day || !regular_file(path + ".gz", &size)) tw.fail("no offline quote file " + path);
  if (size > MAX_OFFLINE) tw.fail(path + ".gz: larger than 8 MiB");
  std::string raw;
  try {
    // The file limit covers only the compressed bytes, so the unpacked size has its own cap of
    // eight times that, 64 MiB. An unpacking error is rethrown as the twin's error with the file
    // name in front.
    raw = vove::zip::gunzip(vove::read_text(path + ".gz", false, true), (uint64_t)MAX_OFFLINE * 8);
  } catch (const std::exception& e) {
    tw.fail(path + ".gz: " + e.what());
  }
  std::string out;
  out.reserve(raw.size());
  // Turns CRLF and lone CR into LF in the unpacked text: "a\r\nb\rc" becomes "a\nb\nc". The extra
  // step over "\n" keeps a CRLF from turning into two line ends.
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] == '\r') {
      out += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') i++;
    } else {
      out += raw[i];
    }
  }
  return out;
}

[[noreturn]] void unexpected(const Twin& tw, const std::string& ticker) {
  tw.fail("Yahoo returned something unexpected for " + ticker);
}

}  // namespace

// Accepts 1 to 32 characters from a fixed set without "/", "?" or "&", so a ticker cannot add a
// path segment or a query field. get_quotes applies it before a ticker reaches a URL or a file
// name, and rules_from_plan applies it to a plan's symbol.
bool ticker_ok(const std::string& t) {
  if (t.empty() || t.size() > 32) return false;
  for (unsigned char c : t)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '^' || c == '=' || c == '_')) return false;
  return true;
}

// ZOLVA_YAHOO_HOSTS may hold a comma-separated list, from which blank entries are dropped: "a, ,b"
// gives two hosts. The defaults step in when nothing is left, so the list is never empty and
// get_quotes can take its last element without a check.
std::vector<std::string> yahoo_hosts() {
  const char* env = std::getenv("ZOLVA_YAHOO_HOSTS");
  std::vector<std::string> hosts;
  if (env && *env)
    for (const std::string& h : vove::split(env, ","))
      if (!vove::strip(h).empty()) hosts.push_back(vove::strip(h));
  if (hosts.empty()) hosts = {"query1.finance.yahoo.com", "query2.finance.yahoo.com"};
  return hosts;
}

// Share classes are written with a dash here, so BRK.B is requested as brk-b.us. ZOLVA_STOOQ_HOST
// replaces the host when it is set and not empty.
std::string stooq_url(const std::string& ticker) {
  const char* env = std::getenv("ZOLVA_STOOQ_HOST");
  std::string host = env && *env ? env : "stooq.com";
  std::string sym = vove::replace_all(vove::lower(ticker), ".", "-");
  return "https://" + host + "/q/l/?s=" + url_part(sym) + ".us&f=sd2t2ohlcv&h&e=csv";
}

// Uses the same dot-to-dash change as the Stooq address but in upper case, so brk.b is requested
// as BRK-B.
std::string yahoo_url(const std::string& ticker, const std::string& host) {
  std::string sym = vove::replace_all(vove::upper(ticker), ".", "-");
  return "https://" + host + "/v8/finance/chart/" + url_part(sym) + "?range=1d&interval=1d";
}

// Reads only the first data row. Header names are trimmed and lowercased first, so the lookups
// depend neither on column order nor on letter case.
Val parse_stooq(const Twin& tw, const std::string& text, const std::string& ticker) {
  vove::CsvDict cd = vove::csv_dicts(vove::strip(text));
  if (cd.rows.empty()) tw.fail("Stooq returned no rows for " + ticker);
  vove::Dict row;
  for (const auto& [key, cell] : cd.rows[0]) {
    if (!key || key->empty()) continue;
    row.set(vove::lower(vove::strip(*key)), Val(cell.is_none() ? std::string() : vove::strip(vove::pystr(cell))));
  }
  auto col = [&](const std::string& k) {
    const Val* v = row.get(k);
    return v ? v->s : std::string();
  };
  std::string close = col("close");
  // A missing close column reads as empty text, so it fails here just as "N/D" does. The price
  // conversion further down relies on this check having run.
  if (close.empty() || vove::upper(close) == "N/D") tw.fail("Stooq has no data for " + ticker + " (check the ticker)");
  // Open, high and low are optional: text that does not parse as a number becomes null, and the
  // quote is still used.
  auto num = [&](const std::string& k) -> Val {
    std::optional<double> f = vove::parse_float(col(k));
    return f ? Val(*f) : Val();
  };
  Val q = Val::dict();
  q.d->set("symbol", vove::upper(ticker));
  q.d->set("price", vove::to_float(Val(close)));
  q.d->set("open", num("open"));
  q.d->set("high", num("high"));
  q.d->set("low", num("low"));
  // This source supplies no previous close. A pct_move rule without its own ref therefore measures
  // from the day's open.
  q.d->set("prev_close", Val());
  // Stripping after the join removes the stray space left when either the date or the time is
  // missing.
  q.d->set("time", vove::strip(col("date") + " " + col("time")));
  q.d->set("source", "stooq");
  return q;
}

// Checks the shape of the answer from the outside in, then builds a record with the keys
// parse_stooq uses, plus the currency. Broken JSON or a missing chart or result is "unexpected",
// while an empty result is reported with the service's own description.
Val parse_yahoo(const Twin& tw, const std::string& text, const std::string& ticker) {
  Val doc;
  try {
    doc = vove::loads(text);
  } catch (const vove::JSONDecodeError&) {
    unexpected(tw, ticker);
  }
  if (!doc.is_dict() || !doc.d->has("chart")) unexpected(tw, ticker);
  Val chart = vove::get(doc, "chart");
  if (!chart.is_dict() || !chart.d->has("result")) unexpected(tw, ticker);
  Val result = vove::get(chart, "result");
  if (!vove::truthy(result)) {
    Val c = vove::orv(vove::get(doc, "chart"), Val::dict());
    Val err = vove::orv(vove::dget(c, "error"), Val::dict());
    Val desc = vove::dget(err, "description", Val("unknown ticker"));
    tw.fail("Yahoo has no data for " + ticker + ": " + vove::pystr(desc));
  }
  // A result that is not a list becomes an empty dict, which then fails on the missing price
  // below.
  Val res = (result.is_list() && !result.l->empty()) ? (*result.l)[0] : Val::dict();
  Val meta = vove::dget(res, "meta", Val::dict());
  Val price = vove::dget(meta, "regularMarketPrice");
  if (price.is_none()) tw.fail("Yahoo has no price for " + ticker);
  std::string time;
  Val rmt = vove::dget(meta, "regularMarketTime");
  if (vove::truthy(rmt)) {
    double secs = vove::to_float(rmt);
    double us = std::nearbyint(secs * 1000000.0);
    // This test must come before the cast, since converting a non-finite or out-of-range double to
    // long long is undefined. The bound of 9e18 lies just under the type's maximum of about
    // 9.22e18.
    if (!std::isfinite(us) || std::fabs(us) > 9e18) tw.fail("Yahoo returned something unexpected for " + ticker);
    // Drops the fraction of a second: 1700000000.6 becomes 1700000000600000 microseconds and then
    // 1700000000 whole seconds.
    long long whole = floor_div((long long)us, 1000000);
    time = trader_alerts::strf(whole * 1000000, true);
  }
  Val ind = vove::dget(res, "indicators", Val::dict());
  Val quote = vove::dget(ind, "quote");
  Val block = Val::dict();
  if (vove::truthy(quote)) {
    if (quote.is_list())
      block = (*quote.l)[0];
    else
      block = Val::dict();  // a quote member of another shape carries no bars
  }
  Val opens = vove::orv(vove::dget(block, "open"), Val::list());
  Val open;
  // The twins choose differently from the bars. For opens of [null, 10, 11] the day-trading tool
  // stops at the first value, 10, while the trading tool runs on to the last, 11. With nothing but
  // nulls the open stays null.
  for (const Val& o : vove::iter(opens)) {
    if (o.is_none()) continue;
    open = o;
    if (tw.day) break;
  }
  Val q = Val::dict();
  q.d->set("symbol", vove::upper(ticker));
  q.d->set("price", vove::to_float(price));
  q.d->set("open", open);
  q.d->set("high", vove::dget(meta, "regularMarketDayHigh"));
  q.d->set("low", vove::dget(meta, "regularMarketDayLow"));
  q.d->set("prev_close", vove::orv(vove::dget(meta, "previousClose"), vove::dget(meta, "chartPreviousClose")));
  q.d->set("time", time);
  q.d->set("currency", vove::dget(meta, "currency"));
  q.d->set("source", "yahoo");
  return q;
}

// Keeps the first occurrence of each ticker in its original order and drops empty ones. The
// comparison is case-sensitive, so "aapl" and "AAPL" both stay here and are merged only in
// get_quotes.
std::vector<std::string> dedupe(const std::vector<std::string>& tickers) {
  std::vector<std::string> out;
  for (const std::string& t : tickers) {
    if (t.empty()) continue;
    bool seen = false;
    for (const std::string& k : out)
      if (k == t) {
        seen = true;
        break;
      }
    if (!seen) out.push_back(t);
  }
  return out;
}

// An empty result is what tells get_quotes to use the network.
std::string offline_of(const Val& args) {
  Val v = vove::get(args, "offline");
  if (!vove::truthy(v)) return "";
  return vove::S(args, "offline");
}

// Handles each ticker on its own: a twin error adds a line to errors and the loop goes on, so one
// bad ticker does not lose the others. Exceptions of other types are not caught and end the whole
// call.
Quotes get_quotes(const Twin& tw, const std::vector<std::string>& tickers, const std::string& source,
                  const std::string& offline, double delay) {
  Quotes q;
  if (tickers.empty()) return q;
  // The delay is in seconds and is cut to whole milliseconds, so 0.25 gives 250 and anything under
  // 0.001 gives no pause.
  long long pause = (long long)(delay * 1000);
  // Each twin throws its own AlertError type, so both are turned into this local one and a single
  // handler at the end of the loop records them.
  struct Fail : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  for (size_t i = 0; i < tickers.size(); i++) {
    std::string T = vove::upper(tickers[i]);
    try {
      std::string text;
      try {
        // A ticker comes from files other tools wrote; one that could change
        // a request's path or reach outside the offline folder never goes out.
        if (!ticker_ok(T)) tw.fail("not a ticker: " + vove::str_repr(T));
        if (!offline.empty()) {
          text = offline_text(tw, offline, source, T);
        } else {
          if (i > 0 && delay > 0 && pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
          if (source == "stooq")
            text = fetch(tw, stooq_url(T), 20);
          else if (tw.day)
            text = fetch_yahoo(tw, T, 20);
          else
            text = fetch(tw, yahoo_url(T, yahoo_hosts().back()), 20);
        }
      } catch (const trader_alerts::AlertError& e) {
        throw Fail(e.what());
      } catch (const ridovuri_alerts::AlertError& e) {
        throw Fail(e.what());
      }
      Val rec;
      try {
        rec = source == "stooq" ? parse_stooq(tw, text, T) : parse_yahoo(tw, text, T);
      } catch (const trader_alerts::AlertError& e) {
        throw Fail(e.what());
      } catch (const ridovuri_alerts::AlertError& e) {
        throw Fail(e.what());
      }
      bool replaced = false;
      // A ticker met again after uppercasing overwrites its earlier record in place, so there is
      // one entry per symbol and the order of first appearance is kept.
      for (auto& [k, v] : q.quotes)
        if (k == T) {
          v = rec;
          replaced = true;
          break;
        }
      if (!replaced) q.quotes.emplace_back(T, rec);
    } catch (const Fail& e) {
      q.errors.push_back(e.what());
    }
  }
  return q;
}

// Starts from the prices already in the file and lays the new quotes over them, so tickers not
// asked for this time keep their old entries. A missing file gives a fresh document. Nothing is
// written here; the caller gets the value back.
Val prices_doc(const Twin& tw, const std::string& path, const Quotes& q, long long now, const std::string& source) {
  Val old = Val::dict();
  if (regular_file(path)) {
    // A prices file that cannot be read or parsed holds other tickers' prices:
    // stop rather than start empty and write them away.
    std::string text = vove::read_text(path, false, false);
    try {
      old = vove::loads(text);
    } catch (const vove::JSONDecodeError& e) {
      tw.fail(path + " is not valid JSON: " + e.what() + " (left as it is; move it aside to start afresh)");
    }
  }
  Val prices = Val::dict(), detail = Val::dict();
  Val op = vove::dget(old, "prices", Val::dict());
  Val od = vove::dget(old, "detail", Val::dict());
  // A section of the old document that is not an object is ignored, and that section starts empty.
  if (op.is_dict()) *prices.d = *op.d;
  if (od.is_dict()) *detail.d = *od.d;
  std::string stamp = trader_alerts::strf(now, true);
  for (const auto& [t, rec] : q.quotes) {
    prices.d->set(t, vove::get(rec, "price"));
    Val d = Val::dict();
    d.d->set("prev_close", vove::dget(rec, "prev_close"));
    d.d->set("time", vove::dget(rec, "time"));
    d.d->set("source", vove::dget(rec, "source"));
    // as_of moves forward on every run, even for tickers carried over from earlier ones. This
    // stamp keeps the time at which that one price was read.
    if (tw.day) d.d->set("fetched", stamp);
    detail.d->set(t, d);
  }
  std::string note = "Delayed quotes for alerts and sizing checks. Your broker's price is the one that fills.";
  if (tw.day) note += " detail.fetched is when each price was read.";
  Val doc = Val::dict();
  doc.d->set("as_of", stamp);
  doc.d->set("source", source);
  doc.d->set("note", note);
  doc.d->set("prices", prices);
  doc.d->set("detail", detail);
  return doc;
}

}  // namespace vevazizov::alerts_core
