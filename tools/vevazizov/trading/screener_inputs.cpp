// The screener's inputs: metrics rows from a JSON or CSV file with a
// normalised ticker each, and current prices joined from the quotes file.
#include <sys/stat.h>

#include <cmath>
#include <unordered_map>

#include "runtime/csv.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/screener.h"

namespace vevazizov::trader_screener {

using vove::Val;

namespace {

// The length test comes first: without it the unsigned subtraction would wrap for a text shorter
// than the tail.
bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "1,234" or "-12,345,678": digits grouped by three with commas, nothing else.
bool thousands(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  // One sign at most is dropped, so "--1,234" fails at the digit test below.
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  const std::size_t first = t.find(',');
  // The leading group holds one to three digits. A text without a comma is refused too, so callers
  // ask only when there is one.
  if (first == std::string_view::npos || first == 0 || first > 3) return false;
  for (std::size_t k = 0; k < first; ++k)
    if (!is_digit(t[k])) return false;
  std::size_t at = first;
  while (at < t.size()) {
    // Each further group is a comma and exactly three digits. In "1,234,567" `at` goes 1, 5, 9 and
    // ends at the length; "1,5" fails as 1 + 4 > 3, and "1,2345" fails because the "5" stands
    // where a comma must be.
    if (t[at] != ',' || at + 4 > t.size()) return false;
    for (std::size_t k = at + 1; k < at + 4; ++k)
      if (!is_digit(t[k])) return false;
    at += 4;
  }
  return true;
}

// A bool counts as a number here; None and text do not, so test this before calling num().
bool number(const Val& v) { return v.is_bool() || v.is_int() || v.is_float(); }

}  // namespace

// Gives None for a missing-value marker, a float for text that reads as a number, and otherwise
// the stripped text itself, so bad input stays visible instead of turning into zero. "$1,234.50"
// becomes 1234.5.
Val to_number(const Val& value) {
  if (value.is_none() || number(value)) return value;
  const std::string s = vove::strip(vove::pystr(value));
  const std::string low = vove::lower(s);
  if (s.empty() || low == "na" || low == "n/a" || low == "none" || low == "null" || low == "-") return Val();
  std::string t;
  // A percent sign is dropped without scaling: "12%" becomes 12, not 0.12.
  for (char c : s)
    if (c != '$' && c != '%') t += c;
  if (t.find(',') != std::string::npos) {
    // Commas count only as thousands separators: a decimal comma ("1,5")
    // would otherwise read as a number ten times too large.
    const std::size_t point = t.find('.');
    // With no point, `point` is npos and the head is the whole text.
    const std::string head = t.substr(0, point);
    // A comma after the point, as in "1.234,5", is not thousands grouping, so the value stays
    // text.
    if (point != std::string::npos && t.find(',', point) != std::string::npos) return Val(s);
    // Dropping the sign from "1,234 %" leaves a space at the end, which would otherwise spoil the
    // last group's check.
    if (!thousands(vove::rstrip(head))) return Val(s);
    std::string plain;
    for (char c : t)
      if (c != ',') plain += c;
    t = plain;
  }
  if (const auto x = vove::parse_float(t)) return Val(*x);
  return Val(s);
}

// Fills a fresh dict, so that keys set on the copy later do not appear in the source dict.
// Anything but a dict throws.
Val dict_copy(const Val& value) {
  if (value.is_dict()) {
    Val out = Val::dict();
    *out.d = *value.d;
    return out;
  }
  if (value.is_str() || value.is_list())
    throw vove::PyErr("ValueError", "dictionary update sequence element #0 has length 1; 2 is required");
  throw vove::PyErr("TypeError", std::string("'") + vove::type_name(value) + "' object is not iterable");
}

std::vector<Val> load_metrics(const std::string& path) {
  struct stat st {};
  // A folder or other non-regular file gets the same message as a missing one.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw ScreenError("no such file: " + path);
  std::vector<Val> rows;
  if (ends_with(vove::lower(path), ".csv")) {
    const vove::CsvDict table = vove::csv_dicts(vove::read_text(path, true, true));
    rows.reserve(table.rows.size());
    for (const vove::CsvRecord& rec : table.rows) {
      Val row = Val::dict();
      // Header names are stripped so that " pe" and "pe" are one key; a cell without a header name
      // goes under the empty key. Cells become numbers here, while JSON values keep the types they
      // came with.
      for (const auto& [name, cell] : rec) row.d->set(name ? vove::strip(*name) : std::string(), to_number(cell));
      rows.push_back(std::move(row));
    }
  } else {
    Val doc;
    try {
      doc = vove::loads(vove::read_text(path, false, false));
    } catch (const vove::JSONDecodeError& e) {
      throw ScreenError(path + " is not valid JSON: " + e.what());
    }
    // "companies" wins over "rows" when both are there, even if it is not a list, which the next
    // check then refuses.
    if (doc.is_dict()) doc = doc.d->has("companies") ? doc.d->at("companies") : doc.d->at("rows");
    if (!doc.is_list()) throw ScreenError(path + ": expected a list of companies or {\"companies\": [...]}");
    rows.reserve(doc.l->size());
    for (const Val& el : *doc.l) rows.push_back(dict_copy(el));
  }
  std::size_t n = 0;
  for (Val& row : rows) {
    ++n;
    Val t = row.d->at("ticker");
    // "symbol" is a fallback for an absent or empty "ticker". The result is stored in upper case
    // under "ticker", the form add_prices looks up.
    if (!vove::truthy(t)) t = row.d->at("symbol");
    const std::string ticker = vove::upper(vove::strip(vove::truthy(t) ? vove::pystr(t) : std::string()));
    if (ticker.empty()) throw ScreenError("company #" + std::to_string(n) + " has no ticker");
    row.d->set("ticker", Val(ticker));
  }
  return rows;
}

// Changes the rows in place and returns the file's "as_of". The rows must already have the
// upper-case tickers that load_metrics sets, since quotes are matched on them exactly.
Val add_prices(std::vector<Val>& rows, const std::string& path) {
  const Val doc = vove::loads(vove::read_text(path, false, false));
  if (!doc.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(doc) + "' object has no attribute 'get'");
  // The quotes may sit under "prices" or be the top-level dict itself.
  Val prices = doc.d->has("prices") ? doc.d->at("prices") : doc;
  if (!vove::truthy(prices)) prices = Val::dict();
  if (!prices.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(prices) + "' object has no attribute 'items'");
  std::unordered_map<std::string, Val> quotes;
  // Keys that differ only in case fall together, and the last one read wins.
  for (const auto& [key, value] : prices.d->items) quotes[vove::upper(key)] = value;
  for (Val& row : rows) {
    // A row without a quote becomes None here and is skipped below, keeping whatever price and
    // ratios it came with.
    const auto hit = quotes.find(vove::S(row, "ticker"));
    const Val q = to_number(hit == quotes.end() ? Val() : hit->second);
    // A zero, negative or non-finite quote is no price.
    if (!number(q) || !(q.num() > 0) || !std::isfinite(q.num())) continue;
    row.d->set("price", q);
    const Val e = to_number(row.d->at("eps_ttm"));
    // Every ratio is replaced with the new price, so that an old P/E never
    // stands beside earnings that have turned into a loss.
    if (number(e)) {
      // At a price of 50, earnings of 2.5 give a yield of 5.0 and a P/E of 20.0; earnings of -2
      // give a yield of -4.0 and no P/E.
      row.d->set("earnings_yield", Val(vove::round_n(e.num() * 100.0 / q.num(), 2)));
      row.d->set("pe", e.num() > 0 ? Val(vove::round_n(q.num() / e.num(), 1)) : Val());
    } else {
      row.d->set("earnings_yield", Val());
      row.d->set("pe", Val());
    }
  }
  return doc.d->at("as_of");
}

}  // namespace vevazizov::trader_screener
