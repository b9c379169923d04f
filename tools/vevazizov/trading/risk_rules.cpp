// The trader check: every order of a batch against format, asset, price,
// size, cash, position, short, duplicate and daily-limit rules, with cash and
// holdings carried from order to order as if the passed ones had filled.
#include <cmath>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/budget.h"
#include "tools/vevazizov/trading/risk.h"

namespace vevazizov::trader_risk {

using vove::Val;

namespace {

using trader_budget::oget;

// The false flag lets non-finite numbers through, so each use of fl in check is followed by an
// isfinite test.
std::optional<double> fl(const Val& v) { return trader_budget::float_of(v, false); }
double cents(double x) { return trader_budget::round2(x); }
double nsum(const std::vector<double>& xs) { return trader_budget::fsum(xs); }

}  // namespace

// Adds a line to reasons for each broken rule instead of stopping at the first, so one run shows
// the trader everything to mend. check passes sym, side, typ and tif already stripped and cased;
// the raw fields are read from o again for the amounts and for the messages.
void format_rules(const Val& o, const std::string& sym, const std::string& side, const std::string& typ,
                  const std::string& tif, const std::vector<const char*>& amount_fields,
                  std::vector<std::string>& reasons, std::vector<std::string>& warns) {
  auto g = [&](const char* k) { return vove::dget(o, k); };
  Val qty_v = g("qty"), notional_v = g("notional");
  if (sym.empty()) reasons.push_back("format: no symbol");
  if (side != "buy" && side != "sell") reasons.push_back("format: side must be buy or sell, got " + vove::repr(g("side")));
  // The two flags are equal when both amounts are missing and also when both are given. With qty 5
  // and notional 100 it compares false with false, so the order is refused.
  if (qty_v.is_none() == notional_v.is_none()) reasons.push_back("format: give exactly one of qty or notional");
  for (const char* key : amount_fields) {
    Val v = g(key);
    // A missing amount is no fault here; the limit_price and stop_price tests further down demand
    // the ones an order type needs.
    if (v.is_none()) continue;
    // "nan" converts but is no amount: it would pass every size test.
    std::optional<double> f = trader_budget::float_of(v, true);
    // Written as a negated "greater than" so that zero, negatives and anything unordered all fail.
    if (!f || !(*f > 0))
      reasons.push_back(std::string("format: ") + key + " must be a positive number, got " + vove::repr(v));
    else if (!v.is_str())
      warns.push_back(std::string("send ") + key + " as a string (\"" + vove::pystr(v) +
                      "\"), the way place_stock_order types it");
  }
  if (!TYPES.count(typ)) reasons.push_back("format: unknown order type " + vove::str_repr(typ));
  if (!TIFS.count(tif)) reasons.push_back("format: unknown time_in_force " + vove::str_repr(tif));
  // check fills in market and day when the fields are absent, so a bare notional order meets this
  // rule.
  if (!notional_v.is_none() && !(typ == "market" && tif == "day"))
    reasons.push_back("format: a notional (dollar) order must be a market order with time_in_force day");
  if ((typ == "limit" || typ == "stop_limit") && g("limit_price").is_none())
    reasons.push_back("format: a " + typ + " order needs a limit_price");
  if ((typ == "stop" || typ == "stop_limit") && g("stop_price").is_none())
    reasons.push_back("format: a " + typ + " order needs a stop_price");
}

// An empty symbol returns at once because format_rules has already reported it.
void asset_rules(const std::string& sym, const Val& cfg, std::vector<std::string>& reasons,
                 std::vector<std::string>& warns) {
  if (sym.empty()) return;
  // The option test runs before the ticker test, on a copy without spaces, so a contract symbol
  // padded with spaces is still recognised. With options allowed the order gets a warning only,
  // and the ticker test is skipped.
  if (occ(vove::replace_all(sym, " ", ""))) {
    if (vove::truthy(cfg.d->at("allow_options")))
      warns.push_back("option order: options can lose 100% of what you pay");
    else
      reasons.push_back("asset: " + sym + " is an option contract; options are off (\"allow_options\": false)");
  } else if (!stock_ticker(sym)) {
    reasons.push_back("asset: " + sym + " does not look like a US stock or ETF ticker; this pack trades stocks and ETFs only");
  }
}

void size_rules(double value, const Val& cfg, std::vector<std::string>& out) {
  auto C = [&](const char* k) { return cfg.d->at(k); };
  double mn = vove::to_float(vove::orv(C("min_order_usd"), Val(0)));
  if (mn - 0.005 > value)
    out.push_back("size: " + money(value) + " is under your " + money(vove::to_float(C("min_order_usd"))) +
                  " minimum order");
  // A maximum of null or 0 means there is no upper bound.
  if (vove::truthy(C("max_order_usd")) && value > vove::to_float(C("max_order_usd")) + 0.005)
    out.push_back("size: " + money(value) + " is over your " + money(vove::to_float(C("max_order_usd"))) +
                  " max order");
}

// Tests one buy against the cash and holdings left by the passed orders before it. The caller
// works out equity and buffer in dollars from that same running account.
void buy_rules(const std::string& sym, double value, double cash, double held_value, double equity, double buffer,
               const Val& cfg, std::vector<std::string>& out) {
  auto C = [&](const char* k) { return cfg.d->at(k); };
  double after = cash - value;
  // At most one cash reason is given. With 1000 in cash, margin off and a buffer of 100, an order
  // of 1100 is reported as margin, while one of 950 leaves 50 and is reported against the buffer.
  if (after < -0.005 && !vove::truthy(C("allow_margin")))
    out.push_back("cash: needs " + money(value) + " but only " + money(cash) +
                  " cash; that would be margin (borrowed money)");
  else if (after < buffer - 0.005)
    out.push_back("cash: leaves " + money(std::max(0.0, after)) + " cash, under your " +
                  pct_text(vove::to_float(C("cash_buffer_pct"))) + "% buffer of " + money(buffer));
  double nv = value + held_value;
  // The cap covers what is already held plus this order. With equity 10000, a 20% cap and 1500
  // held, buying 600 makes 2100, above 2000, and is reported as 21.0%. The equity test also guards
  // the division in the message.
  double cap = vove::to_float(vove::orv(C("max_position_pct"), Val(100)));
  if (equity > 0 && nv > cap * equity / 100 + 0.005)
    out.push_back("position: " + sym + " would be " + money(nv) + ", " + vove::fmt_f(nv * 100 / equity, 1) +
                  "% of the " + money(equity) + " account, over your " +
                  pct_text(vove::to_float(C("max_position_pct"))) + "% cap");
}

// passed must be the count before this order, and seen must not yet hold this order's key; both
// are read before the key is added at the end.
void batch_rules(const std::string& sym, const std::string& side, Sides& seen, const Sides& placed, long long n_placed,
                 long long passed, const Val& cfg, std::vector<std::string>& out) {
  // The key is symbol and side together, so a buy and a sell of the same symbol are not duplicates
  // of each other.
  if (seen.count({sym, side})) out.push_back("duplicate: a second " + side + " " + sym + " in this batch");
  if (placed.count({sym, side})) out.push_back("duplicate: a " + side + " " + sym + " was already placed today");
  long long lim = vove::to_int(vove::orv(cfg.d->at("max_orders_per_day"), Val(0)));
  // With a limit of 10, 8 placed today and 2 passed in this batch, the next order is refused.
  // Blocked orders do not use up the allowance, and a limit of 0 turns the rule off.
  if (lim != 0 && n_placed + passed >= lim)
    out.push_back("daily limit: " + std::to_string(n_placed) + " placed today plus " + std::to_string(passed) +
                  " passed earlier in this batch, your limit is " + std::to_string(lim) + " a day");
  // The key is stored even when the order was blocked, so a repeat of a blocked order still counts
  // as a duplicate.
  seen.insert({sym, side});
}

// Builds the keys in the casing check uses, upper for the symbol and lower for the side, so that
// batch_rules can look them up directly. Records whose side is not a string are skipped.
std::set<std::pair<std::string, std::string>> placed_sides(const std::vector<Val>& placed) {
  std::set<std::pair<std::string, std::string>> keys;
  for (const Val& r : placed) {
    Val s = vove::dget(r, "side");
    if (s.is_str())
      keys.insert({vove::upper(vove::pystr(vove::dget(r, "symbol", Val("")))), vove::lower(vove::strip(s.s))});
  }
  return keys;
}

// The rule functions read settings with at(), so a key they use needs a default here or in
// account_defaults.
Val defaults() {
  Val cfg = trader_budget::account_defaults();
  trader_budget::update(cfg, vove::obj({{"max_orders_per_day", Val(10)},
                                        {"paper", Val(true)},
                                        {"blocked", Val::list()},
                                        {"allow_options", Val(false)},
                                        {"allow_margin", Val(false)},
                                        {"allow_short", Val(false)}}));
  return cfg;
}

// Runs the batch in order and returns one result per order plus totals. The order of the batch
// matters: a passed sell raises the cash that a later buy may spend, and a blocked order changes
// neither cash nor holdings.
Val check(const std::vector<Val>& orders, const Val& config, const Val& portfolio, const Val& prices,
          const Val& broker_log, std::string today) {
  Val cfg = defaults();
  if (vove::truthy(config)) trader_budget::update(cfg, config);
  auto C = [&](const char* k) { return cfg.d->at(k); };
  vove::ODict px;
  Val pm = vove::orv(prices, Val::dict());
  if (!pm.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(pm) + "' object has no attribute 'items'");
  for (const auto& [k, v] : pm.d->items) {
    std::optional<double> f = fl(v);
    // A NaN or infinite price would make every comparison false and let
    // orders through unmeasured.
    if (!f || *f == 0 || !std::isfinite(*f)) continue;
    // Keys are upper-cased to match sym below. If two keys differ only in case, the later one
    // wins.
    px[vove::upper(k)] = *f;
  }
  if (today.empty()) today = vove::today_iso();
  std::vector<std::string> notes;
  // The account is valued with px, so the price table has to be complete before this call.
  Acct acct = account(cfg, portfolio, px, notes);
  std::set<std::string> blocked = trader_budget::blocked_set(C("blocked"));
  std::vector<Val> placed = placed_today(broker_log, today);
  long long n_placed = (long long)placed.size();
  std::set<std::pair<std::string, std::string>> placed_keys = placed_sides(placed), seen_keys;
  bool paper = paper_of(cfg);
  if (!paper) notes.push_back("LIVE account (\"paper\": false): these orders use real money");
  Val results = Val::list();
  long long passed = 0;
  int index = 0;
  for (const Val& o : orders) {
    index++;
    std::vector<std::string> reasons, warns;
    auto g = [&](const char* k, const Val& d = Val()) { return vove::dget(o, k, d); };
    std::string sym = vove::upper(vove::strip(vove::pystr(g("symbol", Val("")))));
    std::string side = vove::lower(vove::strip(vove::pystr(g("side", Val("")))));
    std::string typ = vove::lower(vove::strip(vove::pystr(g("type", Val("market")))));
    std::string tif = vove::lower(vove::strip(vove::pystr(g("time_in_force", Val("day")))));
    Val qty_v = g("qty"), notional_v = g("notional");
    format_rules(o, sym, side, typ, tif, {"qty", "notional", "limit_price", "stop_price"}, reasons, warns);
    if (vove::truthy(g("extended_hours")) && !(typ == "limit" && tif == "day"))
      reasons.push_back("format: extended hours needs a limit order with time_in_force day");
    // Only a warning, because the rules here read just the top-level fields of the order and do
    // not measure its legs.
    if (vove::truthy(g("order_class")) || vove::truthy(g("advanced_instructions"))) {
      Val label = vove::truthy(g("order_class")) ? g("order_class") : Val("advanced_instructions");
      warns.push_back("advanced order (" + vove::pystr(label) + "): check every leg before you say yes");
    }
    asset_rules(sym, cfg, reasons, warns);
    if (blocked.count(sym)) reasons.push_back("blocked: " + sym + " is on your blocked list");
    // Picks the price used to size the order: the stop price for a stop, the limit price for a
    // limit or stop_limit, and the price table for the rest. A missing or non-finite order price
    // also falls back to the table.
    std::optional<double> ref;
    if (typ == "stop")
      ref = fl(g("stop_price"));
    else if (typ == "limit" || typ == "stop_limit")
      ref = fl(g("limit_price"));
    if (ref && !std::isfinite(*ref)) ref.reset();
    if (!ref) {
      bool has = false;
      double p = oget(px, sym, &has);
      if (has) ref = p;
    }
    std::optional<double> n = fl(notional_v), q = fl(qty_v);
    if (n && !std::isfinite(*n)) n.reset();
    if (q && !std::isfinite(*q)) q.reset();
    std::optional<double> dollars;
    // A usable notional is taken as the value directly; otherwise the value is price times shares,
    // so 10 shares with a limit of 25 count as 250. A share order without a price is refused
    // because the money rules could not measure it.
    if (!notional_v.is_none() && n && *n != 0) {
      dollars = *n;
    } else if (!qty_v.is_none() && q && *q != 0) {
      if (ref && *ref != 0)
        dollars = *ref * *q;
      else
        reasons.push_back("price: no price for " + sym + " to size a " + vove::pystr(qty_v) +
                          "-share order; add it to trader/prices.json (trader-alerts: alerts quote " + sym + " --write)");
    }
    if (dollars) size_rules(*dollars, cfg, reasons);
    double held_shares = oget(acct.shares, sym), held_value = oget(acct.value, sym);
    // Recomputed for each order from the carried account. A passed buy moves money from cash to
    // holdings and leaves equity the same, so the buffer and the position cap keep their base.
    double equity = acct.cash + nsum(acct.value.values());
    double buffer = vove::to_float(vove::orv(C("cash_buffer_pct"), Val(0))) * equity / 100;
    if (dollars && side == "buy") buy_rules(sym, *dollars, acct.cash, held_value, equity, buffer, cfg, reasons);
    // A share order is compared in shares and a dollar order in dollars, each with a small
    // tolerance for rounding. Without a usable amount, the sell counts as over only when nothing
    // is held.
    if (side == "sell" && !sym.empty()) {
      bool over;
      if (!qty_v.is_none() && q && *q != 0)
        over = *q > held_shares + 1e-9;
      else if (dollars)
        over = *dollars > held_value + 0.005;
      else
        over = !(held_shares > 0);
      if (over && !vove::truthy(C("allow_short")))
        reasons.push_back("short: selling more " + sym + " than you hold (" + shares_text(held_shares) +
                          " shares); short selling is off");
    }
    // Called for blocked orders too, so that their symbol and side are remembered.
    batch_rules(sym, side, seen_keys, placed_keys, n_placed, passed, cfg, reasons);
    // Only reasons block an order; warnings never change the verdict.
    bool pass = reasons.empty();
    // Books the passed order as if it had filled at ref. Buying 10 shares with a limit of 20 takes
    // 200 from cash and adds 200 and 10 shares to the holding.
    if (pass && dollars) {
      if (side == "buy") {
        acct.cash -= *dollars;
        acct.value[sym] = held_value + *dollars;
        if (ref && *ref != 0) acct.shares[sym] = held_shares + *dollars / *ref;
      } else if (side == "sell") {
        acct.cash += *dollars;
        // A sale priced above the holding's valuation would push the value below zero. Selling 10
        // shares valued at 1000 with a limit of 110 adds 1100 to cash and leaves the value at 0,
        // not -100.
        acct.value[sym] = std::max(0.0, held_value - *dollars);
        if (!qty_v.is_none())
          acct.shares[sym] = held_shares - q.value_or(0);
        else if (ref && *ref != 0)
          acct.shares[sym] = held_shares - *dollars / *ref;
      }
    }
    std::string amount;
    if (!notional_v.is_none()) {
      double nn = (n && *n != 0) ? *n : 0;
      amount = money(nn);
    } else {
      amount = vove::pystr(qty_v) + " shares";
    }
    Val rs = Val::list(), ws = Val::list();
    for (const std::string& r : reasons) rs.l->push_back(Val(r));
    for (const std::string& w : warns) ws.l->push_back(Val(w));
    // value_usd is null when the order could not be sized. The fingerprint is taken from the order
    // as given, not from the normalised fields.
    results.l->push_back(vove::obj({{"index", Val(index)},
                                    {"symbol", Val(sym)},
                                    {"side", Val(side)},
                                    {"amount", Val(amount)},
                                    {"value_usd", dollars ? Val(cents(*dollars)) : Val()},
                                    {"fingerprint", Val(fingerprint(o))},
                                    {"verdict", Val(pass ? "PASS" : "BLOCK")},
                                    {"reasons", rs},
                                    {"warnings", ws}}));
    // Raised after batch_rules has run, so an order does not count against its own daily limit.
    if (pass) passed++;
  }
  Val nt = Val::list();
  for (const std::string& s : notes) nt.l->push_back(Val(s));
  return vove::obj({{"date", Val(today)},
                    {"paper", Val(paper)},
                    {"results", results},
                    {"pass", Val(passed)},
                    {"block", Val((long long)results.l->size() - passed)},
                    {"warnings", nt},
                    {"cash_after", Val(cents(acct.cash))}});
}

// Turns the result of check into plain text: account warnings first, then one line per order, then
// the totals. Under an order, "-" marks a reason and "~" a warning.
std::string report(const Val& result) {
  std::vector<std::string> lines;
  Val warns = vove::get(result, "warnings", Val::list());
  for (const Val& w : vove::iter(warns)) lines.push_back("WARNING: " + vove::pystr(w));
  if (!lines.empty()) lines.push_back("");
  for (const Val& r : vove::iter(vove::get(result, "results", Val::list()))) {
    // Padding to five characters lines PASS up with BLOCK.
    lines.push_back(vove::ljust(vove::S(r, "verdict"), 5) + " #" + vove::pystr(vove::get(r, "index")) + " " +
                    vove::S(r, "side") + " " + vove::S(r, "symbol") + " " + vove::S(r, "amount"));
    for (const Val& x : vove::iter(vove::get(r, "reasons", Val::list()))) lines.push_back("        - " + vove::pystr(x));
    for (const Val& x : vove::iter(vove::get(r, "warnings", Val::list()))) lines.push_back("        ~ " + vove::pystr(x));
  }
  lines.push_back("");
  Val block = vove::get(result, "block");
  // The closing advice depends on the blocked count alone, so an empty batch gets the "passed"
  // wording.
  bool blocked = vove::truthy(block);
  lines.push_back(vove::pystr(vove::get(result, "pass")) + " passed, " + vove::pystr(block) +
                  " blocked. Cash after the passed orders: " + money(vove::get(result, "cash_after").num()) + " (" +
                  (vove::B(result, "paper") ? "paper" : "LIVE") + " account).");
  lines.push_back(blocked ? "Blocked orders do not go to the broker. Fix the order or your rules, then check again."
                          : "Every order passed. trader-broker still asks you yes or no for each one.");
  lines.push_back("Education and tooling, not financial advice.");
  return vove::join(lines, "\n");
}

}  // namespace vevazizov::trader_risk
