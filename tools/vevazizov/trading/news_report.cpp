// The day-trading news tool's price line per ticker (the day's chart), and
// the plain-text report of both news tools.
#include <algorithm>
#include <cmath>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/news.h"

namespace vevazizov::news {

using vove::Val;

namespace {

double two_dec(double x) {
  if (!std::isfinite(x)) return x;
  return *vove::parse_float(vove::fmt_f(x, 2));
}

std::string text_or_empty(const Val& v) { return v.is_str() ? v.s : std::string(); }

// Gives an empty vector for anything but a list. An element that is no string becomes an empty
// text, so the count stays the same.
std::vector<std::string> texts(const Val& v) {
  std::vector<std::string> out;
  if (v.is_list())
    for (const Val& el : *v.l) out.push_back(text_or_empty(el));
  return out;
}

// A seconds count that fits microseconds in 64 bits; anything else is no time.
std::optional<long long> market_time(const Val& v) {
  // Null and zero count as no time, so a chart without a usable time prints no clock instead of
  // one from 1970.
  if (!vove::truthy(v)) return std::nullopt;
  double secs;
  if (v.is_bool())
    secs = 1;
  else if (v.is_int() || v.is_float())
    secs = v.num();
  else
    return std::nullopt;
  double us = std::nearbyint(secs * 1e6);
  // The bound lies just under the largest 64-bit value, about 9.22e18, so the cast below is
  // defined. NaN and infinity are caught by the first test.
  if (!std::isfinite(us) || us >= 9.2e18 || us <= -9.2e18) return std::nullopt;
  return static_cast<long long>(us);
}

// Shifts the instant by the Eastern offset in hours and then cuts hours and minutes out of the ISO
// text. With an offset of -4, 14:30 UTC reads "10:30".
std::string hm_et(long long t) {
  std::string s = vove::iso_utc(t + static_cast<long long>(ridovuri_alerts::eastern_offset(t)) * 3600000000LL);
  return s.substr(11, 5);
}

}  // namespace

std::string chart_url(const std::string& host, const std::string& symbol) {
  return "https://" + host + "/v8/finance/chart/" + q(symbol) + "?range=1d&interval=5m";
}

// Fails in two ways: with a NewsError for a body or price that can't be used, and with a PyErr
// when "meta" is no object. collect_moves catches both, so a caller that handles only NewsError is
// not enough.
Move parse_chart(const std::string& body, const std::string& ticker) {
  const std::string unusable = "chart for " + ticker + " is not usable";
  Val doc;
  try {
    doc = vove::loads(body);
  } catch (const vove::JSONDecodeError&) {
    throw NewsError(unusable);
  }
  Val cur = doc;
  for (const char* key : {"chart", "result"}) {
    if (!cur.is_dict() || !cur.d->has(key)) throw NewsError(unusable);
    cur = cur.d->at(key);
  }
  // Only the first result is read, so an empty list has to stop here, before front().
  if (!cur.is_list() || cur.l->empty()) throw NewsError(unusable);
  Val first = cur.l->front();
  if (!first.is_dict() || !first.d->has("meta")) throw NewsError(unusable);
  Val meta = first.d->at("meta");
  if (!meta.is_dict()) {
    const char* kind = meta.is_list() ? "list" : meta.is_str() ? "str" : "object";
    throw vove::PyErr("AttributeError", std::string("'") + kind + "' object has no attribute 'get'");
  }
  Val price = meta.d->at("regularMarketPrice");
  // chartPreviousClose is preferred; previousClose steps in when the former is null or zero.
  Val prev = vove::orv(meta.d->at("chartPreviousClose"), meta.d->at("previousClose"));
  const std::string no_price = "chart for " + ticker + " has no price";
  if (!vove::truthy(price) || !vove::truthy(prev)) throw NewsError(no_price);
  double p = vove::to_float(price), c = vove::to_float(prev);
  // A "nan" text reads as a number; a price that is no number is no price.
  if (!std::isfinite(p) || !std::isfinite(c)) throw NewsError(no_price);
  Move m;
  m.ticker = ticker;
  m.price = two_dec(p);
  m.prev_close = two_dec(c);
  // Computed from the unrounded prices. For 10.014 against 10.006 this gives 0.08, while the
  // rounded prices, both 10.01, would give 0.
  m.pct = two_dec((p / c - 1) * 100);
  m.time_us = market_time(meta.d->at("regularMarketTime"));
  return m;
}

// Each ticker counts as one tried source, even when a second host is asked. Failures become notes
// and the ticker gets no Move, so the result can be shorter than the watch list.
std::vector<Move> collect_moves(Fetcher& fetcher, const WatchList& watch, std::vector<std::string>& notes,
                                Sources* sources) {
  Sources local;
  Sources& src = sources ? *sources : local;
  std::vector<std::string> tickers;
  for (const auto& [t, n] : watch) tickers.push_back(t);
  std::sort(tickers.begin(), tickers.end());
  std::vector<std::string> hosts = chart_hosts();
  // Matched against the text of the fetcher's error, so the two have to agree on the wording:
  // "HTTP 503" leads to the second host, "HTTP 404" does not.
  const vove::re::Regex& retry = vove::re::compile(R"(HTTP (429|5\d\d))");
  std::vector<Move> moves;
  for (const std::string& t : tickers) {
    std::string name = "chart-" + t + ".json";
    std::string sym = yahoo_symbol(t);
    ++src.tried;
    try {
      std::string body;
      try {
        body = fetcher.get(chart_url(hosts.front(), sym), name, false);
      } catch (const NewsError& e) {
        if (!fetcher.offline.empty() || hosts.size() < 2 ||
            !retry.search(vove::ucase_detail::u32(e.what())).matched)
          throw;
        // An error from this second request, like the rethrow above, leaves the inner handler and
        // lands in the outer catch, which makes the note.
        body = fetcher.get(chart_url(hosts[1], sym), name, false);
      }
      moves.push_back(parse_chart(body, t));
    } catch (const NewsError& e) {
      std::string msg = e.what();
      // An offline directory without a chart for this ticker is no failure. The count is taken
      // back, so that it weighs neither way when run asks whether any source was read. The test
      // depends on the words "no file" in the error.
      if (!fetcher.offline.empty() && msg.find("no file") != std::string::npos) {
        --src.tried;
        continue;
      }
      ++src.failed;
      notes.push_back("price for " + t + ": " + msg);
    } catch (const vove::PyErr&) {
      // One odd chart costs only its own line.
      ++src.failed;
      notes.push_back("price for " + t + ": chart for " + t + " is not usable");
    }
  }
  return moves;
}

std::vector<std::string> render_moves(const std::vector<Move>& moves, double move_pct) {
  std::vector<std::string> lines;
  for (const Move& m : moves) {
    std::string pct = vove::fmt_f(m.pct, 2);
    // Only a leading minus suppresses the plus sign, so an unchanged price shows "+0.00%".
    std::string line = vove::ljust(m.ticker, 6) + " " + vove::commas(vove::fmt_f(m.price, 2)) + " " +
                       (pct.empty() || pct[0] == '-' ? "" : "+") + pct + "% vs yesterday's close " +
                       vove::commas(vove::fmt_f(m.prev_close, 2));
    if (m.time_us) line += " at " + hm_et(*m.time_us) + " ET";
    line += "  ";
    // The size of the move counts, not its direction: at a limit of 3, both 3.00 and -3.50 are
    // flagged. json_doc applies the same test for "moving".
    if (std::fabs(m.pct) >= move_pct) line += "MOVING";
    lines.push_back(line);
  }
  return lines;
}

// The date is cut out after the shift, so it is the Eastern one: 02:00 UTC with an offset of -5
// shows 21:00 of the day before.
std::string et_hm(long long t) {
  std::string s = vove::iso_utc(t + static_cast<long long>(ridovuri_alerts::eastern_offset(t)) * 3600000000LL);
  return s.substr(0, 10) + " " + s.substr(11, 5) + " ET";
}

// Builds the price lines (day tool only), two lines per item, the notes and the closing line, in
// that order. Times are Eastern for the day tool and UTC for the other.
std::string render(const Twin& tw, const std::vector<Item>& items, const std::vector<std::string>& notes,
                   long long now, const std::vector<Move>& moves, double move_pct, bool nothing_read) {
  auto when = [&](long long t) { return tw.day ? et_hm(t) : vove::utc_hm(t); };
  std::vector<std::string> lines;
  if (tw.day) {
    std::vector<std::string> price_lines = render_moves(moves, move_pct);
    if (!price_lines.empty()) {
      lines = price_lines;
      lines.push_back("");
    }
  }
  // Separates a quiet run from one in which each source failed, since both end up with no items.
  if (items.empty()) lines.push_back(nothing_read ? "No source could be read." : "Nothing new.");
  for (const Item& it : items) {
    const Val& f = it.fields;
    std::vector<std::string> touches = texts(vove::get(f, "touches"));
    std::string who = touches.empty() ? text_or_empty(vove::get(f, "ticker")) : vove::join(touches, ",");
    // Headlines carry no "important" field, so only filings can get the "!". The space in its
    // place keeps the columns aligned.
    lines.push_back(std::string(vove::truthy(vove::get(f, "important")) ? "!" : " ") + " " +
                    (it.time_us ? when(*it.time_us) : "time unknown") + "  " + vove::ljust(who, 11) + " " +
                    vove::ljust(text_or_empty(vove::get(f, "source")), 13) + " " +
                    text_or_empty(vove::get(f, "title")));
    std::vector<std::string> parts;
    std::vector<std::string> tags = texts(vove::get(f, "tags"));
    if (!tags.empty()) parts.push_back("tags: " + vove::join(tags, ", "));
    parts.push_back(text_or_empty(vove::get(f, "link")));
    lines.push_back("      " + vove::join(parts, "  "));
  }
  for (const std::string& n : notes) lines.push_back("note: " + n);
  lines.push_back("Checked " + when(now) +
                  ". Headlines are leads, not facts; open the story before acting. Not financial advice.");
  // Headlines, sources and links are the feeds' words: each line is printed
  // with its control bytes escaped.
  for (std::string& line : lines) line = vove::control_escape(line);
  return vove::join(lines, "\n") + "\n";
}

}  // namespace vevazizov::news
