// The tax-lot tool's arithmetic: inputs, dates, lots and their terms, lot
// selection and the simulated sale, wash-sale rules, the recorded-sale log and
// harvest candidates. Nothing here prints.
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "runtime/pysum.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/tax.h"

namespace vevazizov::trader_tax {

using vove::Val;

// Turns a portfolio document, a price file, planned orders and a tax log into figures about
// selling lots. Inputs are loaded first, then lots_of builds a table of dated lots that the other
// steps read. Picking lots feeds the simulated sale, whose pieces feed the wash-sale check, whose
// entries decide how much of a loss is disallowed. The harvest search runs that whole chain per
// ticker and its candidates can become sell orders. Apart from write_json, which saves a file,
// record_sale is the step that changes its arguments: it edits the portfolio and log in memory and
// leaves saving to the caller.
const char* const DISCLAIMER =
    "Not tax advice: arithmetic on your lots. Wash-sale rules also count buys in your IRA, your spouse's accounts and other brokers, which "
    "this tool cannot see. Check with a tax professional before you act.";

namespace {

// Raised as a PyErr with Python's AttributeError wording, unlike the TaxError used for mistakes in
// the user's own data.
[[noreturn]] void no_attr(const Val& v, const char* what) {
  throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(v) + "' object has no attribute '" + what + "'");
}

// Guards the direct .d-> access that follows it at the call sites: a list or number where an
// object belongs stops here with an error instead of being read as a dictionary.
const Val& need_dict(const Val& v) {
  if (!v.is_dict()) no_attr(v, "get");
  return v;
}

std::string tick(const Val& v) { return vove::upper(vove::pystr(v)); }

// The "ticker" member wins and "symbol" is the fallback when it is missing or empty, so {"ticker":
// "", "symbol": "abc"} gives "ABC". With neither, the result is an empty string, which lots_of
// takes as a reason to skip the position.
std::string position_ticker(const Val& pos) {
  Val t = vove::orv(vove::dget(pos, "ticker", Val()), vove::orv(vove::dget(pos, "symbol", Val()), Val("")));
  return tick(t);
}

// The inverse of serial: date arithmetic is done on day numbers and brought back through here.
Date from_serial(long long s) {
  long long y;
  unsigned m, d;
  vove::civil_from_days(s, y, m, d);
  return Date{(int)y, (int)m, (int)d};
}

bool leap(int y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); }

// The same day one year on. The year after a leap year is never a leap year, so February 29 lands
// on February 28: 2024-02-29 gives 2025-02-28. Both term and long_term_on build on this, which
// keeps them in agreement.
Date anniversary(const Date& a) {
  Date n{a.year + 1, a.month, a.day};
  if (a.month == 2 && a.day == 29 && !leap(n.year)) n.day = 28;
  return n;
}

}  // namespace

// Share and cost totals that get compared with each other go through this one summation. harvest
// passes its total to pick_lots, which sums the same lots again, and two ways of adding could
// differ in the last digits.
double csum(const std::vector<double>& xs) { return vove::py_sum(xs); }

// The month must be 1 to 12, because it indexes the table directly. day checks the month before it
// calls this.
int mdays(int year, int month) {
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && leap(year)) return 29;
  return days[month - 1];
}

// A date as a count of days, so that windows and comparisons are plain integer arithmetic across
// month and year ends.
long long serial(const Date& d) { return vove::days_from_civil(d.year, d.month, d.day); }

// Zero padding makes the texts of four-digit years sort in date order.
std::string iso(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// Accepts YYYY-MM-DD and YYYYMMDD. Cutting to ten characters first lets a timestamp such as
// 2025-03-04T09:30 pass as its date. A short form such as 2025-3-4 is eight characters long and
// enters the compact branch, where its dash fails the digit test.
Date day(const Val& value) {
  std::string t = vove::cpslice(vove::pystr(value), 0, 10);
  // Throws and never returns a Date; the declared return type is there so that "return fail()"
  // compiles in this function.
  auto fail = [&]() -> Date { throw TaxError("not a date (YYYY-MM-DD): " + vove::repr(value)); };
  std::string y, m, d;
  if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
    y = t.substr(0, 4), m = t.substr(5, 2), d = t.substr(8, 2);
  } else if (t.size() == 8) {
    y = t.substr(0, 4), m = t.substr(4, 2), d = t.substr(6, 2);
  } else {
    return fail();
  }
  // The digits are tested before std::stoi runs, since stoi would accept a sign or a leading space
  // and would throw its own exception type on letters.
  for (const std::string* part : {&y, &m, &d})
    for (char c : *part)
      if (c < '0' || c > '9') return fail();
  Date out{std::stoi(y), std::stoi(m), std::stoi(d)};
  // The order of the tests matters: the month is known to be in range by the time mdays uses it as
  // an index. 2024-02-29 passes and 2025-02-29 is refused.
  if (out.year <= 0 || out.month < 1 || out.month > 12 || out.day < 1 || out.day > mdays(out.year, out.month)) return fail();
  return out;
}

// The sign goes before the dollar mark, so -12.5 becomes "-$12.50". The small threshold drops the
// sign from rounding dust: -0.003 prints as "$0.00".
std::string money(double x) {
  return std::string(x < -0.004 ? "-" : "") + "$" + vove::commas(vove::fmt_f(std::fabs(x), 2));
}

// Six decimals with the padding removed: 12.500000 becomes "12.5" and 10.000000 becomes "10". The
// decimal point stops the zero stripping, so the zeros of a whole number such as 10 survive.
std::string fmt_qty(double x) {
  std::string t = vove::fmt_f(x, 6);
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t.empty() ? "0" : t;
}

// Gives nothing both for an unknown ticker and for an unusable price, so callers have one case to
// handle. The match is exact, and inputs_ stores upper-case tickers, so the caller must pass upper
// case.
std::optional<double> price_of(const Prices& prices, const std::string& ticker) {
  std::optional<double> found;
  for (const auto& kv : prices)
    if (kv.first == ticker) found = kv.second;
  // A negative or non-finite price would fabricate losses (and NaN cash): it is
  // no price at all.
  if (found && !(std::isfinite(*found) && *found > 0)) found.reset();
  return found;
}

// "required" decides what happens when the file is absent or the path is empty: an error, or an
// empty Val. A file that exists but does not parse is an error either way, so a damaged optional
// file is not mistaken for a missing one.
Val read_json(const std::string& path, const std::string& what, bool required) {
  if (!path.empty() && vove::exists(path)) {
    std::string text = vove::read_text(path);
    try {
      return vove::loads(text);
    } catch (const vove::JSONDecodeError& e) {
      throw TaxError(path + " is not valid JSON: " + e.what());
    }
  }
  if (required) throw TaxError("no " + what + " at " + path);
  return Val();
}

std::string dump(const Val& value) {
  vove::DumpOpts o;
  o.indent = 2;
  return vove::dumps(value, o) + "\n";
}

void write_json(const std::string& path, const Val& value) {
  // A bare file name has no directory part, and then there is nothing to create.
  std::string dir = vove::dirname(path);
  if (!dir.empty()) vove::makedirs(dir);
  // Whole or not at all: the portfolio and the tax log are the only record
  // of the lots and the cash.
  vove::write_replace(path, dump(value));
}

// Only the portfolio has to exist. Prices, tax state and orders fall back to empty containers, so
// later steps can walk them without testing for absence.
Inputs inputs_(const Val& args) {
  Inputs in;
  in.portfolio = read_json(vove::S(args, "portfolio"), "portfolio (lots)", true);
  Val pf = read_json(vove::S(args, "prices"), "prices", false);
  if (!vove::truthy(pf)) pf = Val::dict();
  if (!pf.is_dict()) no_attr(pf, "get");
  // Two layouts are accepted: {"prices": {"ABC": 50}} and a flat {"ABC": 50}.
  Val src = pf.d->has("prices") ? pf.d->at("prices") : pf;
  if (!vove::truthy(src)) src = Val::dict();
  if (!src.is_dict()) no_attr(src, "items");
  for (const auto& kv : src.d->items) {
    const Val& v = kv.second;
    // Members that are not numbers are passed over, so text entries beside the prices in a flat
    // file do no harm.
    if (!(v.is_bool() || v.is_int() || v.is_float())) continue;
    std::string t = vove::upper(kv.first);
    bool done = false;
    // Tickers that differ only in case share one entry, and the later value wins: "abc": 10
    // followed by "ABC": 12 leaves a single price of 12.
    for (auto& p : in.prices)
      if (p.first == t) p.second = v.num(), done = true;
    if (!done) in.prices.emplace_back(t, v.num());
  }
  in.state = read_json(vove::S(args, "state"), "tax state", false);
  // A missing or empty tax state starts as an empty log, which gives record_sale a list to append
  // to.
  if (!vove::truthy(in.state)) in.state = vove::obj({{"realized", Val::list()}});
  Val of = read_json(vove::S(args, "orders"), "orders", false);
  if (!vove::truthy(of)) of = Val::dict();
  // The orders may be wrapped in an object under "orders" or be a bare list.
  Val ol = of.is_dict() ? of.d->at("orders", Val::list()) : of;
  in.orders = vove::iter(ol);
  Val t = vove::get(args, "today", Val());
  // A given date passes through the same parser as lot dates, so a malformed one is refused
  // instead of shifting the holding periods and wash windows.
  in.today = vove::truthy(t) ? day(t) : day(Val(vove::today_iso()));
  return in;
}

// ---- lots ----

LotTable lots_of(const Val& portfolio) {
  Val p = vove::truthy(portfolio) ? portfolio : Val::dict();
  LotTable table;
  for (const Val& pos : vove::iter(vove::dget(p, "positions", Val::list()))) {
    need_dict(pos);
    std::string ticker = position_ticker(pos);
    if (ticker.empty()) continue;
    std::vector<Lot> lots;
    // Numbers the entries in file order, starting at 1, for lots that have no id. It advances for
    // skipped entries too: if the first entry is empty, the second is still "ABC-2". record_sale
    // counts the same way, and a sale reaches the right lot only while the two agree.
    long n = 1;
    for (const Val& entry : vove::iter(vove::dget(pos, "lots", Val::list()))) {
      need_dict(entry);
      double shares = vove::to_float(entry.d->at("shares", Val(0)));
      double cost = vove::to_float(entry.d->at("cost", Val(0)));
      // Treats leftovers of floating-point arithmetic as sold out, and keeps the division by
      // shares on the next lines away from zero.
      if (shares > 1e-9) {
        Val id = entry.d->at("id");
        if (!vove::truthy(id)) id = Val(ticker + "-" + std::to_string(n));
        Date d = day(entry.d->at("date"));
        lots.push_back(Lot{id, d, shares, cost, cost / shares});
      }
      n++;
    }
    // Shares without lots have no cost or date, so no gain or term could be worked out, and the
    // run stops. A position with neither stays in the table with an empty lot list.
    if (lots.empty()) {
      Val sv = pos.d->at("shares");
      double s = vove::truthy(sv) ? vove::to_float(sv) : 0.0;
      if (s > 0) throw TaxError(ticker + " has shares but no lots; add its lots (date, shares, cost) to trader/portfolio.json");
    }
    // Oldest first, with the id text breaking ties so that the order does not depend on the file.
    // The "fifo" method in pick_lots takes this order as it stands and does not sort again.
    std::stable_sort(lots.begin(), lots.end(), [](const Lot& a, const Lot& b) {
      long long sa = serial(a.date), sb = serial(b.date);
      if (sa != sb) return sa < sb;
      return vove::pystr(a.id) < vove::pystr(b.id);
    });
    // Lots are sold and booked by id, and a holding is found by its ticker:
    // a repeat of either would make a sale reduce the wrong lots.
    for (const auto& kv : table)
      if (kv.first == ticker) throw TaxError(ticker + " is held in more than one position: merge them into one");
    // Ids are compared as text, so the number 7 and the string "7" count as a repeat. pick_lots
    // depends on this when it looks up ids typed by the user.
    for (size_t i = 0; i < lots.size(); i++)
      for (size_t j = 0; j < i; j++)
        if (vove::pystr(lots[i].id) == vove::pystr(lots[j].id))
          throw TaxError("lot id " + vove::pystr(lots[i].id) + " appears twice under " + ticker + ": give each lot its own id");
    table.emplace_back(ticker, std::move(lots));
  }
  return table;
}

// Long term starts the day after the anniversary. For a lot of 2024-03-10, a sale on 2025-03-10 is
// short and one on 2025-03-11 is long.
std::string term(const Date& acquired, const Date& sold) { return serial(sold) > serial(anniversary(acquired)) ? "long" : "short"; }

// The first day on which term answers "long". For a lot of 2024-02-29 that is 2025-03-01. A change
// to the comparison in term has to be matched here.
std::string long_term_on(const Date& acquired) { return iso(from_serial(serial(anniversary(acquired)) + 1)); }

// ---- sales ----

double held_sum(const std::vector<const Lot*>& lots) {
  std::vector<double> xs;
  for (const Lot* l : lots) xs.push_back(l->shares);
  return csum(xs);
}

// Returns which lots to sell and how much of each. The pointers refer to elements of the vector
// passed in, so that vector must stay alive and unchanged while the result is used.
std::vector<std::pair<const Lot*, double>> pick_lots(const std::vector<Lot>& lots, double shares, const std::string& method,
                                                     const std::vector<std::string>& ids) {
  std::vector<const Lot*> all;
  for (const Lot& l : lots) all.push_back(&l);
  double held = held_sum(all);
  // The small tolerance lets a full sale through when the two totals differ by rounding alone.
  if (shares > held + 1e-9) throw TaxError("selling " + fmt_qty(shares) + " shares but only " + fmt_qty(held) + " are held");
  std::vector<const Lot*> order;
  if (method == "fifo") {
    order = all;
  } else if (method == "hifo") {
    order = all;
    // The stable sort keeps lots of equal unit cost in their earlier order, so the older one is
    // sold first.
    std::stable_sort(order.begin(), order.end(), [](const Lot* a, const Lot* b) { return a->unit_cost > b->unit_cost; });
  } else if (method == "specific") {
    if (ids.empty()) throw TaxError("--method specific needs --lots ID,ID");
    // Requested ids are texts; a lot is named by the text of its id, so a
    // numeric id 7 is named by "7" (ids are unique as texts, see lots_of).
    std::vector<std::pair<std::string, const Lot*>> table;
    for (const Lot* l : all) {
      std::string key = vove::pystr(l->id);
      bool seen = false;
      for (auto& kv : table)
        if (kv.first == key) kv.second = l, seen = true;
      if (!seen) table.emplace_back(key, l);
    }
    std::vector<std::string> missing;
    // Unknown ids are collected before anything is thrown, so one message names them all next to
    // the ids that do exist.
    for (const std::string& id : ids) {
      bool found = false;
      for (const auto& kv : table) found = found || kv.first == id;
      if (!found) missing.push_back(id);
    }
    if (!missing.empty()) {
      std::vector<std::string> names;
      for (const auto& kv : table) names.push_back(kv.first);
      throw TaxError("no such lot: " + vove::join(missing, ", ") + " (lots: " + vove::join(names, ", ") + ")");
    }
    // Lots are sold in the order the ids were given. The search in "order" drops a repeated id,
    // which would otherwise count and sell the same lot twice.
    for (const std::string& id : ids)
      for (const auto& kv : table)
        if (kv.first == id && std::find(order.begin(), order.end(), kv.second) == order.end()) order.push_back(kv.second);
    // The earlier check covered the whole holding. This one is needed because the named lots can
    // hold less than that.
    double named = held_sum(order);
    if (shares > named + 1e-9) throw TaxError("the named lots hold fewer than " + fmt_qty(shares) + " shares");
  } else {
    throw TaxError("unknown method " + vove::repr(Val(method)) + " (fifo, hifo, specific)");
  }
  std::vector<std::pair<const Lot*, double>> out;
  double remaining = shares;
  // Takes whole lots until the last one, which may be split: 30 shares from lots of 20 and 25
  // gives 20 and 10.
  for (const Lot* l : order) {
    if (remaining <= 1e-9) break;
    double take = l->shares < remaining ? l->shares : remaining;
    out.emplace_back(l, take);
    remaining -= take;
  }
  return out;
}

// Works out a sale without changing the lots. The result carries the totals and one piece per lot
// touched; wash_check reads the pieces' ids and shares, and record_sale books them.
Val simulate_sale(const std::vector<Lot>& lots, double shares, double price, const Date& sold, const std::string& method,
                  const std::vector<std::string>& ids) {
  auto picks = pick_lots(lots, shares, method, ids);
  double proceeds = 0, basis = 0, shortg = 0, longg = 0;
  Val pieces = Val::list();
  for (const auto& [lot, taken] : picks) {
    // For example, 4 shares from a lot with a unit cost of 100, sold at 90, give a basis of 400,
    // proceeds of 360 and a gain of -40.
    double b = taken * lot->unit_cost, p = taken * price, g = p - b;
    std::string t = term(lot->date, sold);
    Val d = Val::dict();
    d.d->set("id", lot->id);
    d.d->set("acquired", iso(lot->date));
    // Rounding applies to the stored piece alone. The running totals below add the unrounded
    // amounts, so rounding does not build up over many lots.
    d.d->set("shares", vove::round_n(taken, 6));
    d.d->set("basis", vove::round_n(b, 2));
    d.d->set("proceeds", vove::round_n(p, 2));
    d.d->set("gain", vove::round_n(g, 2));
    d.d->set("term", t);
    pieces.l->push_back(d);
    (t == "long" ? longg : shortg) += g;
    proceeds += p;
    basis += b;
  }
  // The gain is taken from the two rounded totals so that the printed figures subtract exactly.
  // Proceeds of 100.004 and a basis of 50.006 show as 100.00 and 50.01, and the gain is 49.99, not
  // the 50.00 that the raw difference would round to.
  double rp = vove::round_n(proceeds, 2), rb = vove::round_n(basis, 2);
  Val out = Val::dict();
  out.d->set("proceeds", rp);
  out.d->set("basis", rb);
  out.d->set("short", vove::round_n(shortg, 2));
  out.d->set("long", vove::round_n(longg, 2));
  out.d->set("gain", vove::round_n(rp - rb, 2));
  out.d->set("lots", pieces);
  return out;
}

// ---- wash sales ----

namespace {

// Share classes that count as one security; each set in byte order.
constexpr std::array<std::array<std::string_view, 4>, 7> FAMILIES = {{
    {"GOOG", "GOOGL"},
    {"BRK-A", "BRK-B", "BRK.A", "BRK.B"},
    {"FOX", "FOXA"},
    {"NWS", "NWSA"},
    {"LLYVA", "LLYVK"},
    {"LEN", "LEN.B"},
    {"UA", "UAA"},
}};

bool in_family(const std::vector<std::string>& fam, const std::string& t) { return std::find(fam.begin(), fam.end(), t) != fam.end(); }

}  // namespace

// The result includes the ticker itself, and a ticker outside the table forms a family of one, so
// callers can test membership without a special case.
std::vector<std::string> family(const std::string& ticker) {
  std::string t = vove::upper(ticker);
  for (const auto& set : FAMILIES) {
    bool hit = false;
    // Rows shorter than four are filled with empty entries. Without the empty test, a blank ticker
    // would match the first padded row.
    for (std::string_view m : set) hit = hit || (!m.empty() && m == t);
    if (hit) {
      std::vector<std::string> out;
      for (std::string_view m : set)
        if (!m.empty()) out.emplace_back(m);
      return out;
    }
  }
  return {t};
}

std::vector<std::vector<std::string>> families_table() {
  std::vector<std::vector<std::string>> out;
  for (const auto& set : FAMILIES) {
    out.emplace_back();
    for (std::string_view m : set)
      if (!m.empty()) out.back().emplace_back(m);
  }
  return out;
}

std::string fam_str(const std::string& ticker) { return vove::join(family(ticker), "/"); }

// Day 31 is the first one outside the 30 days that wash_check looks ahead: a sale on 2025-03-10
// gives 2025-04-10.
std::string rebuy_date(const Date& sold) { return iso(from_serial(serial(sold) + 31)); }

// Reads the buy orders and works out their share counts. A buy whose size cannot be worked out is
// still returned, with its shares unset, so that it is not lost from the wash check.
std::vector<Buy> planned_buys(const std::vector<Val>& orders, const Prices& prices) {
  std::vector<Buy> out;
  for (const Val& o : orders) {
    std::string side = vove::lower(vove::pystr(vove::dget(o, "side", Val(""))));
    if (side != "buy") continue;
    Buy b;
    b.ticker = tick(vove::dget(o, "symbol", Val("")));
    Val qty = o.d->at("qty"), notional = o.d->at("notional");
    // A quantity takes precedence over a dollar amount, and a null quantity falls through to the
    // amount.
    if (o.d->has("qty") && !qty.is_none()) {
      b.shares = vove::to_float(qty);
    } else if (o.d->has("notional") && !notional.is_none()) {
      double n = vove::to_float(notional);
      // A notional of 1000 at a price of 50 gives 20 shares. With no usable price the count stays
      // unknown.
      if (std::optional<double> p = price_of(prices, b.ticker)) b.shares = n / *p;
    }
    out.push_back(b);
  }
  return out;
}

std::vector<Val> wash_check(const std::string& ticker, const Date& sold, const Val& sold_lots, const Val& portfolio,
                            const std::vector<Val>& orders, const Prices& prices) {
  return wash_check(ticker, sold, sold_lots, lots_of(portfolio), orders, prices);
}

// Lists what could replace the shares sold: family lots still held that were bought near the sale,
// then planned family buys. The table must describe the holding before the sale, because the sold
// shares are subtracted here.
std::vector<Val> wash_check(const std::string& ticker, const Date& sold, const Val& sold_lots, const LotTable& table,
                            const std::vector<Val>& orders, const Prices& prices) {
  std::vector<std::string> fam = family(ticker);
  std::vector<std::pair<std::string, double>> taken;
  for (const Val& e : vove::iter(sold_lots)) {
    // The key is the id's repr, built the same way for the held lots below, so a numeric id and a
    // text id stay distinct.
    std::string key = vove::repr(vove::dget(e, "id", Val()));
    double v = vove::to_float(vove::dget(e, "shares", Val()));
    bool seen = false;
    for (auto& kv : taken)
      if (kv.first == key) kv.second = v, seen = true;
    if (!seen) taken.emplace_back(key, v);
  }
  // Thirty days on both sides, ends included. A sale on 2025-03-31 covers 2025-03-01 through
  // 2025-04-30.
  long long lo = serial(sold) - 30, hi = serial(sold) + 30;
  std::vector<Val> out;
  for (const auto& [t, lots] : table) {
    if (!in_family(fam, t)) continue;
    for (const Lot& lot : lots) {
      std::string key = vove::repr(lot.id);
      double take = 0;
      for (const auto& kv : taken)
        if (kv.first == key) take = kv.second;
      // Only the unsold rest of a lot can be a replacement. A recent lot of 10 that is sold whole
      // leaves 0 and is not reported; selling 6 of it reports 4.
      double left = lot.shares - take;
      long long s = serial(lot.date);
      if (!(left > 1e-9) || s < lo || s > hi) continue;
      Val e = Val::dict();
      e.d->set("ticker", t);
      e.d->set("date", iso(lot.date));
      e.d->set("shares", vove::round_n(left, 6));
      e.d->set("source", "lot " + vove::pystr(lot.id) + " you still hold");
      out.push_back(e);
    }
  }
  for (const Buy& b : planned_buys(orders, prices)) {
    if (!in_family(fam, b.ticker)) continue;
    Val e = Val::dict();
    e.d->set("ticker", b.ticker);
    e.d->set("date", "planned");
    // A null here means the size is unknown, and disallowed then counts the whole loss.
    e.d->set("shares", b.shares ? Val(*b.shares) : Val());
    e.d->set("source", "a planned buy in trader/orders.json");
    out.push_back(e);
  }
  return out;
}

// The disallowed part of a loss as a positive amount, in proportion to the shares replaced and
// capped at the full loss. A loss of 200 on 100 shares with 30 replaced gives 0.3 * 200 = 60. A
// gain, or no wash entries, gives 0.
double disallowed(double gain, double shares, const std::vector<Val>& wash) {
  if (gain >= 0 || wash.empty()) return 0.0;
  std::vector<double> xs;
  for (const Val& e : wash) {
    Val s = vove::get(e, "shares", Val());
    // One replacement of unknown size is enough to assume that the full loss is disallowed.
    if (s.is_none()) return vove::round_n(-gain, 2);
    xs.push_back(vove::to_float(s));
  }
  if (shares == 0) return 0.0;
  double sum = 0;
  for (double x : xs) sum += x;
  return vove::round_n(std::min(1.0, sum / shares) * -gain, 2);
}

// The check from the buyer's side: which logged loss sales would a buy on this day wash? It looks
// back from the buy, so sales after buy_day are not returned.
std::vector<Val> recent_loss_sales(const std::string& ticker, const Date& buy_day, const Val& realized) {
  std::vector<std::string> fam = family(ticker);
  std::vector<Val> out;
  for (const Val& sale : vove::iter(vove::orv(realized, Val::list()))) {
    std::string sym = tick(vove::dget(sale, "symbol", Val("")));
    if (!in_family(fam, sym)) continue;
    if (!(vove::to_float(vove::dget(sale, "gain", Val(0))) < 0)) continue;
    // The date is parsed after the ticker and gain tests, so a malformed date fails the run only
    // on a loss sale of this family.
    long long s = serial(day(vove::dget(sale, "date", Val())));
    long long b = serial(buy_day);
    // Both ends count: a loss sale on 2025-03-01 matches buys from that day through 2025-03-31.
    if (s <= b && b <= s + 30) out.push_back(sale);
  }
  return out;
}

// ---- recording ----

void record_sale(Val& portfolio, const std::string& ticker, const Val& sale, const Date& date, double price, Val& state) {
  // Checked before anything changes, so a state file of the wrong shape
  // fails the run with both files untouched.
  if (!state.is_dict()) no_attr(state, "get");
  // When the log has no list yet, this is a fresh one. It is attached to the state near the end,
  // after the steps that can still throw.
  Val realized = state.d->at("realized", Val::list());
  if (state.d->has("realized") && !realized.is_list()) no_attr(realized, "append");
  std::string T = vove::upper(ticker);
  std::vector<std::pair<std::string, double>> sold;
  std::vector<double> sold_shares;
  for (const Val& piece : vove::iter(vove::get(sale, "lots", Val::list()))) {
    std::string key = vove::repr(vove::dget(piece, "id", Val()));
    double v = vove::to_float(vove::dget(piece, "shares", Val()));
    sold_shares.push_back(v);
    bool seen = false;
    for (auto& kv : sold)
      if (kv.first == key) kv.second = v, seen = true;
    if (!seen) sold.emplace_back(key, v);
  }
  need_dict(portfolio);
  Val positions = portfolio.d->at("positions", Val::list());
  for (const Val& pos : vove::iter(positions)) {
    need_dict(pos);
    if (position_ticker(pos) != T) continue;
    Val kept = Val::list();
    long n = 1;
    std::vector<double> left;
    for (const Val& lot : vove::iter(pos.d->at("lots", Val::list()))) {
      need_dict(lot);
      Val id = lot.d->at("id");
      // Rebuilds the generated id that lots_of gave this lot, so the sale's pieces find it. The id
      // is then written into the lot, because removing an earlier lot would otherwise renumber the
      // ones that remain.
      if (!vove::truthy(id)) id = Val(T + "-" + std::to_string(n));
      lot.d->set("id", id);
      n++;
      std::string key = vove::repr(id);
      for (const auto& kv : sold) {
        if (kv.first != key) continue;
        double h = vove::to_float(lot.d->at("shares"));
        double c = vove::to_float(lot.d->at("cost"));
        // The cost shrinks in proportion to the shares sold. For 10 shares costing 1000 with 4
        // sold, (1 - 0.4) * 1000 leaves 600, and the next line leaves 6 shares. Both old values
        // are read before either is overwritten.
        lot.d->set("cost", h != 0 ? vove::round_n((1 - kv.second / h) * c, 2) : 0.0);
        lot.d->set("shares", vove::round_n(h - kv.second, 6));
      }
      double s = vove::to_float(lot.d->at("shares"));
      if (s > 1e-9) {
        kept.l->push_back(lot);
        left.push_back(s);
      }
    }
    pos.d->set("lots", kept);
    pos.d->set("shares", left.empty() ? Val(0) : Val(vove::round_n(csum(left), 6)));
  }
  // A position that never carried a "shares" member is judged by its "qty"
  // and its lots, so a holding the tool did not sell is never dropped.
  Val still = Val::list();
  // This second pass covers the whole portfolio, so an emptied position of another ticker is
  // dropped as well.
  for (const Val& pos : vove::iter(positions)) {
    need_dict(pos);
    bool holds = false;
    if (pos.d->has("shares")) holds = vove::to_float(pos.d->at("shares")) > 1e-9;
    if (!holds && pos.d->has("qty") && !pos.d->at("qty").is_none()) holds = vove::to_float(pos.d->at("qty")) > 1e-9;
    if (!holds) {
      std::vector<double> xs;
      for (const Val& lot : vove::iter(vove::dget(pos, "lots", Val::list()))) xs.push_back(vove::to_float(vove::dget(lot, "shares", Val(0))));
      holds = csum(xs) > 1e-9;
    }
    if (holds) still.l->push_back(pos);
  }
  portfolio.d->set("positions", still);
  // Uses the rounded proceeds stored in the sale, so the cash moves by the same amount that the
  // log entry shows.
  portfolio.d->set("cash", vove::round_n(vove::to_float(portfolio.d->at("cash", Val(0))) + vove::to_float(vove::get(sale, "proceeds", Val())), 2));
  Val entry = Val::dict();
  entry.d->set("date", iso(date));
  entry.d->set("symbol", T);
  entry.d->set("shares", sold_shares.empty() ? Val(0) : Val(vove::round_n(csum(sold_shares), 6)));
  entry.d->set("price", price);
  for (const char* k : {"proceeds", "basis", "gain", "short", "long"}) entry.d->set(k, vove::get(sale, k, Val()));
  // simulate_sale does not set this member. A caller that wants the disallowed amount logged must
  // add it to the sale beforehand; otherwise 0.0 is stored.
  entry.d->set("wash_disallowed", vove::get(sale, "wash_disallowed", Val(0.0)));
  entry.d->set("lots", vove::get(sale, "lots", Val()));
  if (!state.d->has("realized")) state.d->set("realized", realized);
  realized.l->push_back(entry);
}

// ---- harvesting ----

std::vector<Val> harvest(const Val& portfolio, const Prices& prices, const Date& today, double min_loss, double min_pct,
                         const std::vector<Val>& buy_orders) {
  // The lots are read once: every candidate's wash check walks the same
  // table, in the portfolio's own order.
  const LotTable held = lots_of(portfolio);
  // A sorted copy gives candidates in ticker order, while "held" keeps the portfolio's order for
  // the wash entries.
  LotTable table = held;
  std::stable_sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Val> out;
  for (const auto& [ticker, lots] : table) {
    std::optional<double> price = price_of(prices, ticker);
    if (!price || lots.empty()) continue;
    // Lots count as losing when they are worth over half a cent less than their cost, which leaves
    // out differences that are only rounding.
    std::vector<const Lot*> losing;
    for (const Lot& l : lots)
      if (l.cost - 0.005 > l.shares * *price) losing.push_back(&l);
    if (losing.empty()) continue;
    std::vector<double> ss, cs;
    for (const Lot* l : losing) ss.push_back(l->shares), cs.push_back(l->cost);
    double S = csum(ss), C = csum(cs);
    // Negative for a loss. 10 shares costing 1000 at a price of 90 give -100 and a pct of -10.
    double loss = S * *price - C;
    double pct = C != 0 ? loss * 100 / C : 0;
    // Both limits are given as positive numbers and both must be met: with 50 and 5, the loss of
    // 100 at 10 percent stays in.
    if (min_loss > -loss || min_pct > -pct) continue;
    std::vector<std::string> ids;
    // Passed as text because pick_lots matches requested ids by their text.
    for (const Lot* l : losing) ids.push_back(vove::pystr(l->id));
    Val sale = simulate_sale(lots, S, *price, today, "specific", ids);
    Val pieces = vove::get(sale, "lots", Val());
    std::vector<Val> wash = wash_check(ticker, today, pieces, held, buy_orders, prices);
    bool fifo_same = true;
    // True when the losing lots are exactly the first ones in the list, which is what an
    // oldest-first sale of the same size would take. There are never more losing lots than lots,
    // so the index stays in range.
    for (size_t i = 0; i < losing.size(); i++) fifo_same = fifo_same && vove::repr(lots[i].id) == vove::repr(losing[i]->id);
    Val ids_v = Val::list();
    for (const Lot* l : losing) ids_v.l->push_back(l->id);
    Val c = Val::dict();
    c.d->set("ticker", ticker);
    c.d->set("price", *price);
    c.d->set("shares", vove::round_n(S, 6));
    c.d->set("lots", ids_v);
    c.d->set("all_lots", losing.size() == lots.size());
    c.d->set("fifo_same", fifo_same);
    c.d->set("loss", vove::round_n(loss, 2));
    c.d->set("pct", vove::round_n(pct, 2));
    c.d->set("short", vove::get(sale, "short", Val()));
    c.d->set("long", vove::get(sale, "long", Val()));
    c.d->set("wash", Val::list(wash));
    c.d->set("disallowed", disallowed(loss, S, wash));
    c.d->set("rebuy_on_or_after", rebuy_date(today));
    out.push_back(c);
  }
  // Largest loss first, since losses are negative. Equal losses keep their ticker order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Val& a, const Val& b) { return vove::to_float(a.d->at("loss")) < vove::to_float(b.d->at("loss")); });
  return out;
}

std::string join_ids(const Val& ids) {
  std::vector<std::string> parts;
  for (const Val& v : vove::iter(ids)) parts.push_back(vove::pystr(v));
  return vove::join(parts, ", ");
}

// Turns candidates into market sell proposals. A candidate with wash entries is left out unless
// the caller asks for it, because some or all of its loss would be disallowed.
std::vector<Val> harvest_orders(const std::vector<Val>& candidates, bool include_wash) {
  std::vector<Val> out;
  for (const Val& c : candidates) {
    if (!vove::iter(vove::get(c, "wash", Val::list())).empty() && !include_wash) continue;
    std::string why = "tax-loss harvest proposal: sell lots " + join_ids(vove::get(c, "lots", Val())) + " for an estimated " +
                      money(vove::to_float(vove::get(c, "loss", Val()))) + " loss (" + money(vove::to_float(vove::get(c, "short", Val()))) +
                      " short term, " + money(vove::to_float(vove::get(c, "long", Val()))) + " long term). Do not buy " +
                      fam_str(vove::S(c, "ticker")) + " again before " + vove::S(c, "rebuy_on_or_after") + " (wash sale). Not tax advice.";
    // A missing or non-boolean flag is treated as "not the same", so the warning about naming lots
    // to the broker is added in case of doubt.
    Val fs = vove::get(c, "fifo_same", Val());
    if (!(fs.is_bool() && fs.b))
      why += " These are not your oldest lots: tell your broker to sell these specific lots, or it may sell by FIFO and realize a different result.";
    Val o = Val::dict();
    o.d->set("symbol", vove::get(c, "ticker", Val()));
    o.d->set("side", "sell");
    o.d->set("qty", fmt_qty(vove::get(c, "shares", Val()).num()));
    o.d->set("type", "market");
    o.d->set("time_in_force", "day");
    o.d->set("why", why);
    out.push_back(o);
  }
  return out;
}

}  // namespace vevazizov::trader_tax
