// trader-rebalance/rebalance: bring the paper portfolio back to its target
// weights. Values the holdings, finds the positions that drifted outside the
// band and proposes sells first, then buys scaled to the cash above the buffer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/pysum.h"
#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/val.h"

namespace vevazizov::trader_rebalance {

using vove::ODict;
using vove::Val;

// Works out which holdings have drifted from their target weights and proposes market orders to
// bring them back; it places nothing. main reads the JSON files, parse_targets and price_table
// bring them to upper-case tickers and numbers, and plan values the account, sets dollar targets
// and builds the orders. Sells are settled before buys because the cash they would bring in pays
// for the buys. The resulting Plan is printed by report or plan_json, and main can write its
// orders to a file. A RebalanceError while reading or planning ends main with exit code 1 before
// that file is written.
struct RebalanceError : std::runtime_error {
  explicit RebalanceError(const std::string& m) : std::runtime_error(m) {}
};

// order holds the fields to be written out, side and usd repeat what plan and report need without
// looking into them.
struct Order {
  Val order;
  std::string side;
  double usd = 0;
};

// qty counts when whole is set: then the share count is taken as it stands and usd does not size
// the order.
struct Sell {
  std::string ticker;
  double usd = 0;
  double qty = 0;
  bool whole = false;
  std::string why;
};

// usd is the full shortfall to the target, before scaling to the free cash and the maximum order.
struct Buy {
  std::string ticker;
  double usd = 0;
  std::string why;
};

// The dollar fields are rounded to cents when plan ends, so they are for display and not for
// further sums. band stays as given.
struct Plan {
  double account_value = 0, cash = 0, cash_buffer = 0, cap = 0, band = 0, cash_after = 0;
  Val rows = Val::list();
  std::vector<Order> orders;
  std::vector<std::string> notes;
};

namespace {

// Neumaier's compensated sum, as Python's sum() of floats adds.
double csum(const std::vector<double>& xs) { return vove::py_sum(xs); }

std::string tick(const Val& v) { return vove::upper(vove::pystr(v)); }

// An absent ticker reads as 0; found tells that apart from a stored zero, which matters for
// prices.
double oget(const ODict& d, const std::string& key, bool* found = nullptr) {
  for (const auto& kv : d.items)
    if (kv.first == key) {
      if (found) *found = true;
      return kv.second;
    }
  if (found) *found = false;
  return 0.0;
}

// Expects text with a decimal point: 12.5000 gives 12.5 and 3.0000 gives 3, but a bare 100 would
// lose its zeros.
std::string strip_zeros(std::string t) {
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t.empty() ? "0" : t;
}

// A sell's share text never rounds up past what it describes: 3.99996 held
// must not be offered as "4", which the gate would read as a short sale.
std::string floor_qty(double x) {
  std::string t = vove::fmt_f(x, 4);
  // For 3.99996 the text 4.0000 is above the value, so it is cut to 3.9999 instead.
  if (std::isfinite(x) && vove::parse_float(t).value_or(x) > x) t = vove::fmt_f(std::floor(x * 10000) / 10000, 4);
  return strip_zeros(t);
}

// A whole band prints bare and another with two decimals: 5 gives 5, 2.5 gives 2.50.
std::string band_text(double band) {
  if (std::isfinite(band) && band == std::trunc(band)) return std::to_string((int64_t)band);
  return vove::fmt_f(band, 2);
}

// The sign is read from the rounded text, so zero and positive numbers get a plus.
std::string signed1(double x, int places) {
  std::string t = vove::fmt_f(x, places);
  return (!t.empty() && t[0] == '-') ? t : "+" + t;
}

}  // namespace

std::string money(double x) {
  // A tiny negative such as -0.001 rounds to zero and prints as $0, without a minus.
  std::string sign = x < -0.004 ? "-" : "";
  std::string digits = vove::commas(vove::fmt_f(std::fabs(x), 2));
  // Whole dollars lose their cents: 2000 prints as $2,000, while 1234.5 prints as $1,234.50.
  if (digits.size() >= 3 && digits.compare(digits.size() - 3, 3, ".00") == 0) digits.resize(digits.size() - 3);
  return sign + "$" + digits;
}

std::string fmt_qty(double x) { return strip_zeros(vove::fmt_f(x, 4)); }

// Keys that begin with an underscore, such as _usd, are working values of plan and are dropped
// here, so neither the JSON output nor the orders file carries them as order arguments.
Val clean(const std::vector<Order>& orders) {
  Val out = Val::list();
  for (const Order& o : orders) {
    Val d = Val::dict();
    if (o.order.is_dict())
      for (const auto& kv : o.order.d->items)
        if (kv.first.empty() || kv.first[0] != '_') d.d->set(kv.first, kv.second);
    out.l->push_back(d);
  }
  return out;
}

Val plan_json(const Plan& plan) {
  Val d = Val::dict();
  d.d->set("account_value", plan.account_value);
  d.d->set("cash", plan.cash);
  d.d->set("cash_buffer", plan.cash_buffer);
  d.d->set("cap", plan.cap);
  d.d->set("band", plan.band);
  d.d->set("rows", plan.rows);
  d.d->set("orders", clean(plan.orders));
  d.d->set("notes", vove::strlist(plan.notes));
  d.d->set("cash_after", plan.cash_after);
  return d;
}

// Takes a dict of ticker to weight or a list of entries, either bare or under "weights", and
// returns percentages that add up to 100. The weights need no particular scale: 3 and 1 become 75
// and 25.
ODict parse_targets(const Val& targets, const Val& blocked) {
  Val w = targets;
  if (targets.is_dict()) {
    if (targets.d->has("weights")) w = targets.d->at("weights");
  }
  Val list = w;
  if (w.is_dict()) {
    list = Val::list();
    // The dict form is turned into the list form, so one loop below handles both.
    for (const auto& kv : w.d->items) list.l->push_back(vove::obj({{"ticker", Val(kv.first)}, {"weight", kv.second}}));
  }
  std::set<std::string> block;
  // A text names one ticker; iterating it would block its letters.
  if (blocked.is_str()) {
    block.insert(vove::upper(blocked.s));
  } else {
    for (const Val& b : vove::iter(vove::truthy(blocked) ? blocked : Val::list())) block.insert(tick(b));
  }
  ODict totals;
  for (const Val& e : vove::iter(vove::truthy(list) ? list : Val::list())) {
    if (!e.is_dict()) throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(e) + "' object has no attribute 'get'");
    Val t = vove::orv(e.d->at("ticker"), vove::orv(e.d->at("symbol"), Val("")));
    std::string ticker = tick(t);
    Val wv = e.d->at("weight", Val(0));
    // A null, empty or zero weight counts as 0 and is dropped by the next test instead of failing
    // the conversion.
    double weight = vove::truthy(wv) ? vove::to_float(wv) : 0.0;
    // Written as a negated comparison so that NaN is dropped along with zero and negative weights.
    // Blocked tickers leave before the total is taken, so the others share the full 100.
    if (ticker.empty() || !(weight > 0.0) || block.count(ticker)) continue;
    // Entries for the same ticker add up, whatever their letter case.
    totals[ticker] += weight;
  }
  double total = csum(totals.values());
  // Also protects the division below.
  if (total == 0) throw RebalanceError("no target weights (run trader-rovodaz, or write trader/targets.json)");
  ODict out;
  for (const auto& kv : totals.items) out[kv.first] = (kv.second * 100) / total;
  return out;
}

// Returns shares per ticker. Several positions in one ticker are added together, and one without a
// ticker or symbol is passed over.
ODict holdings_of(const Val& portfolio) {
  Val p = vove::truthy(portfolio) ? portfolio : Val::dict();
  ODict out;
  for (const Val& pos : vove::iter(vove::dget(p, "positions", Val::list()))) {
    if (!pos.is_dict()) throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(pos) + "' object has no attribute 'get'");
    std::string ticker = tick(vove::orv(pos.d->at("ticker"), vove::orv(pos.d->at("symbol"), Val(""))));
    if (ticker.empty()) continue;
    Val q;
    bool present = false;
    // shares goes before qty. If shares is present but null, the lots are summed and qty is not
    // looked at.
    if (pos.d->has("shares")) {
      q = pos.d->at("shares");
      present = true;
    } else if (pos.d->has("qty")) {
      q = pos.d->at("qty");
      present = true;
    }
    double shares;
    if (present && !q.is_none()) {
      shares = vove::to_float(q);
    } else {
      // With no usable count on the position, its size is the sum of its lots; no lots gives 0.
      std::vector<double> xs;
      for (const Val& lot : vove::iter(vove::dget(pos, "lots", Val::list()))) xs.push_back(vove::to_float(vove::dget(lot, "shares", Val(0))));
      shares = csum(xs);
    }
    out[ticker] += shares;
  }
  return out;
}

// Percentages are of the whole account value and the order limits are in dollars. A max_order_usd
// of 0 means no upper limit.
Val defaults() {
  Val d = Val::dict();
  d.d->set("cash_buffer_pct", 10);
  d.d->set("max_position_pct", 25);
  d.d->set("max_order_usd", 2000);
  d.d->set("min_order_usd", 5);
  d.d->set("fractional", true);
  d.d->set("blocked", Val::list());
  d.d->set("rebalance_band_pct", 5);
  d.d->set("paper", true);
  return d;
}

// Splits the budget by weight and hands what exceeds the cap to the other tickers. With weights
// 60, 25, 15, budget 90 and cap 40, the first pass gives 54, 22.5, 13.5; the first ticker is fixed
// at 40 and the remaining 50 is split 31.25 and 18.75. If every ticker reaches the cap, the rest
// of the budget stays unassigned. Weights must be positive, as parse_targets leaves them.
ODict capped_targets(const ODict& weights, double budget, double cap) {
  ODict rest = weights, result;
  // The margin keeps an amount that equals the cap, apart from floating-point error, from being
  // treated as over it.
  double threshold = cap + 1e-9;
  // Each pass either ends the loop or removes at least one ticker, so it terminates. Another pass
  // is needed because the money handed on can push a further ticker over the cap.
  while (!rest.items.empty()) {
    double s = csum(rest.values());
    std::vector<double> amounts;
    for (const auto& kv : rest.items) amounts.push_back((kv.second * budget) / s);
    // Names are collected first and erased afterwards, since erasing in between would break the
    // match between amounts and rest by index.
    std::vector<std::string> over;
    for (size_t i = 0; i < rest.items.size(); i++)
      if (amounts[i] > threshold) over.push_back(rest.items[i].first);
    if (over.empty()) {
      for (size_t i = 0; i < rest.items.size(); i++) result[rest.items[i].first] = amounts[i];
      break;
    }
    for (const std::string& t : over) {
      result[t] = cap;
      rest.erase(t);
      budget -= cap;
    }
    if (budget <= 1e-9) {
      // The remaining tickers get an explicit zero instead of a share of a spent budget.
      for (const auto& kv : rest.items) result[kv.first] = 0;
      break;
    }
  }
  return result;
}

namespace {

// Settings that would trade the account away or spend past the cash are
// refused before anything is planned.
void check_settings(const Val& settings, std::optional<double> band_opt, double band) {
  // With falsy_zero, null or an empty value passes as 0, which suits the order limits. The
  // percentages are converted directly, so they have no such leniency.
  auto num = [&](const char* key, bool falsy_zero) {
    Val v = settings.d->at(key);
    if (falsy_zero && !vove::truthy(v)) return 0.0;
    return vove::to_float(v);
  };
  double maxpos = num("max_position_pct", false);
  // The negated range tests here and below refuse NaN too, which a plain test for being out of
  // range would let through.
  if (!(maxpos > 0 && maxpos <= 100))
    throw RebalanceError("max_position_pct must be above 0 and at most 100, got " + vove::repr(settings.d->at("max_position_pct")));
  double buffer = num("cash_buffer_pct", false);
  if (!(buffer >= 0 && buffer < 100))
    throw RebalanceError("cash_buffer_pct must be from 0 to below 100, got " + vove::repr(settings.d->at("cash_buffer_pct")));
  if (!(std::isfinite(band) && band >= 0)) {
    // The message names the place the bad value came from, the option or the config.
    if (band_opt) throw RebalanceError("--band must be a number from 0, got " + vove::repr(Val(band)));
    throw RebalanceError("rebalance_band_pct must be a number from 0, got " + vove::repr(settings.d->at("rebalance_band_pct")));
  }
  for (const char* key : {"max_order_usd", "min_order_usd"}) {
    double v = num(key, true);
    if (!(std::isfinite(v) && v >= 0)) throw RebalanceError(std::string(key) + " must be a number from 0, got " + vove::repr(settings.d->at(key)));
  }
}

bool price_ok(double p) { return std::isfinite(p) && p > 0; }

}  // namespace

// Expects targets in percent from parse_targets and upper-case tickers in prices. Bad settings,
// missing prices or an empty account throw before an order is built. The working figures stay
// unrounded until the results are stored.
Plan plan(const Val& portfolio, const ODict& prices, const ODict& targets, const Val& config, std::optional<double> band_opt,
          bool sell_untracked) {
  Val settings = defaults();
  if (config.is_dict()) {
    // The config overrides the defaults key by key, and a key set to null replaces its default as
    // well.
    for (const auto& kv : config.d->items) settings.d->set(kv.first, kv.second);
  } else if (vove::truthy(config)) {
    throw vove::PyErr("ValueError", "dictionary update sequence element #0 has the wrong length");
  }
  double band = band_opt ? *band_opt : vove::to_float(settings.d->at("rebalance_band_pct"));
  check_settings(settings, band_opt, band);

  Val p = vove::truthy(portfolio) ? portfolio : Val::dict();
  Val cash_v = vove::dget(p, "cash", Val(0));
  double cash = vove::truthy(cash_v) ? vove::to_float(cash_v) : 0.0;

  ODict holdings = holdings_of(portfolio);
  std::vector<std::string> tickers;
  for (const auto& kv : holdings.items) tickers.push_back(kv.first);
  // The list is the union of both sides: a target not yet held needs a row to be bought, and a
  // holding without a target still counts towards the account value.
  for (const auto& kv : targets.items)
    if (!holdings.has(kv.first)) tickers.push_back(kv.first);
  // Largest target first, ties by name. Holdings without a target weigh 0 and come last. The rows,
  // sells and buys all follow this order.
  std::stable_sort(tickers.begin(), tickers.end(), [&](const std::string& a, const std::string& b) {
    double wa = oget(targets, a), wb = oget(targets, b);
    if (wa != wb) return wa > wb;
    return a < b;
  });

  // Gathered in full before throwing, so one message names every ticker that needs a price.
  std::vector<std::string> missing;
  for (const std::string& t : tickers) {
    bool found = false;
    double pr = oget(prices, t, &found);
    // A price that is zero, negative or not a number would value the account
    // wrongly and make every drift meaningless: it counts as missing.
    if (!found || !price_ok(pr)) missing.push_back(t);
  }
  if (!missing.empty())
    throw RebalanceError("no price for " + vove::join(missing, ", ") + ": add to trader/prices.json (trader-alerts: alerts quote " +
                         vove::join(missing, " ") + " --write)");

  ODict values;
  for (const std::string& t : tickers) values[t] = oget(holdings, t) * oget(prices, t);
  double account = csum(values.values()) + cash;
  // Negative cash can bring this to zero or below too. The percentages further down divide by
  // account, so it must be positive from here on.
  if (account <= 0) throw RebalanceError("the account is empty: nothing to rebalance (davivo-rorevu sizes a first buy)");

  // Both limits are shares of the whole account, not of the cash: an account of 10,000 with the
  // defaults gives a buffer of 1,000 and a cap of 2,500 per stock.
  double buffer = (vove::to_float(settings.d->at("cash_buffer_pct")) * account) / 100;
  double cap = (vove::to_float(settings.d->at("max_position_pct")) * account) / 100;
  // The targets share out the account without its buffer, so target_pct is normally below the
  // given weight: 20% of 9,000 is 1,800, or 18% of an account of 10,000.
  ODict capped = capped_targets(targets, account - buffer, cap);

  bool fractional = vove::truthy(settings.d->at("fractional", Val(true)));
  Val minv = settings.d->at("min_order_usd"), maxv = settings.d->at("max_order_usd");
  double min_order = vove::truthy(minv) ? vove::to_float(minv) : 0.0;
  double max_order = vove::truthy(maxv) ? vove::to_float(maxv) : 0.0;

  Plan out;
  std::vector<Sell> sells;
  std::vector<Buy> buys;
  for (const std::string& t : tickers) {
    bool tracked = targets.has(t);
    double target_usd = oget(capped, t);
    double value = oget(values, t);
    // Drift is in percentage points of the account: 3,000 held in 10,000 against a target of 1,800
    // is 30 - 18 = 12.
    double cur = value * 100 / account, tgt = target_usd * 100 / account, drift = cur - tgt;
    Val row = Val::dict();
    row.d->set("ticker", t);
    row.d->set("shares", vove::round_n(oget(holdings, t), 6));
    row.d->set("price", oget(prices, t));
    row.d->set("value", vove::round_n(value, 2));
    row.d->set("current_pct", vove::round_n(cur, 2));
    row.d->set("target_pct", vove::round_n(tgt, 2));
    // Tiny drifts are stored as plain 0.0, since rounding a small negative would give -0.0 and
    // print with a minus.
    row.d->set("drift", std::fabs(drift) >= 0.005 ? vove::round_n(drift, 2) : 0.0);
    row.d->set("target_usd", vove::round_n(target_usd, 2));
    row.d->set("tracked", tracked);
    std::string action = "hold";
    if (tracked) {
      // A drift exactly at the band is left alone; the margin keeps floating-point error from
      // tipping it over.
      if (std::fabs(drift) > band + 1e-9) {
        std::string why = "drifted " + signed1(drift, 1) + " points from its " + vove::fmt_f(tgt, 1) + "% target (band " + band_text(band) + ")";
        // The trade aims at the target itself, not at the edge of the band.
        double shortfall = target_usd - value;
        if (shortfall < 0) {
          sells.push_back({t, -shortfall, 0, false, why});
          action = "sell";
        } else {
          buys.push_back({t, shortfall, why});
          action = "buy";
        }
      }
    } else if (sell_untracked && holdings.has(t) && oget(holdings, t) > 1e-9) {
      // whole makes the sell loop use the exact share count and leave out the maximum order, so
      // the position is not split over several runs.
      sells.push_back({t, value, oget(holdings, t), true, "not in your targets; selling the whole position (--sell-untracked)"});
      action = "sell all";
    } else {
      action = "untracked, left alone";
    }
    row.d->set("action", action);
    out.rows.l->push_back(row);
  }

  // Cash as it would stand once the proposed sells fill. Skipped sells add nothing, so the buys
  // cannot count on them.
  double running = cash;
  for (const Sell& s : sells) {
    double price = oget(prices, s.ticker);
    double want = s.usd;
    if (max_order != 0 && want > max_order + 1e-9 && !s.whole) {
      out.notes.push_back(s.ticker + " sell cut to your " + money(max_order) + " max order; run again after it fills");
      want = max_order;
    }
    double shares;
    if (s.whole) {
      shares = s.qty;
    } else {
      double raw = want / price;
      // Rounded down, to four decimals or to whole shares: 100 at a price of 30 gives 3.3333 or 3.
      // The small margin saves a quotient like 2.9999999999 from losing a share.
      shares = fractional ? std::floor(raw * 10000 + 1e-9) / 10000 : std::floor(raw + 1e-9);
    }
    // Rounding or the margin must not sell more than is held.
    shares = std::min(shares, oget(holdings, s.ticker));
    double amount = price * shares;
    // Tested after the rounding, so a sell that shrinks to no whole share ends here. The minimum
    // applies to whole positions as well.
    if (shares <= 1e-9 || amount < min_order - 1e-9) {
      out.notes.push_back(s.ticker + " sell of " + money(amount) + " is under your " + money(min_order) + " minimum order: skipped");
      continue;
    }
    Val d = Val::dict();
    d.d->set("symbol", s.ticker);
    d.d->set("side", "sell");
    d.d->set("qty", floor_qty(shares));
    d.d->set("type", "market");
    d.d->set("time_in_force", "day");
    d.d->set("why", s.why);
    d.d->set("_usd", vove::round_n(amount, 2));
    out.orders.push_back({d, "sell", vove::round_n(amount, 2)});
    // The proceeds are added unrounded, so cents do not build up an error over many sells.
    running += price * shares;
  }

  double scale = 1;
  if (!buys.empty()) {
    // The buffer is held back first; if the cash and proceeds do not cover it, nothing is free and
    // the result is 0, not negative.
    double free_cash = std::max(0.0, running - buffer);
    std::vector<double> wanted;
    for (const Buy& b : buys) wanted.push_back(b.usd);
    double total = csum(wanted);
    if (total > free_cash + 1e-9) {
      // All buys shrink by the same factor: 3,000 wanted with 1,500 free gives 0.5. With nothing
      // free the factor is 0, and each buy then ends up among the skipped ones.
      scale = total == 0 ? 0 : free_cash / total;
      out.notes.push_back("buys scaled to " + vove::fmt_f(100 * scale, 0) + "%: only " + money(free_cash) + " is free above your " +
                          money(buffer) + " cash buffer");
    }
  }
  for (const Buy& b : buys) {
    double price = oget(prices, b.ticker);
    // Scaling comes before the maximum order, and what the maximum cuts off is not passed on to
    // other buys.
    double want = b.usd * scale;
    if (max_order != 0 && want > max_order + 1e-9) {
      out.notes.push_back(b.ticker + " buy cut to your " + money(max_order) + " max order; run again after it fills");
      want = max_order;
    }
    if (fractional) {
      // Whole dollars, rounded down, so the buys together stay within the free cash: 749.60
      // becomes 749.
      double dollars = std::floor(want + 1e-9);
      // At least one dollar is required even when the minimum order is 0.
      if (dollars < min_order - 1e-9 || dollars < 1) {
        out.notes.push_back(b.ticker + " buy of " + money(dollars) + " is under your " + money(min_order) + " minimum order: skipped");
        continue;
      }
      Val d = Val::dict();
      d.d->set("symbol", b.ticker);
      d.d->set("side", "buy");
      // A fractional buy is given as a dollar amount, without a share count; report tells the two
      // kinds apart by this key.
      d.d->set("notional", std::to_string((int64_t)dollars));
      d.d->set("_usd", dollars);
      d.d->set("type", "market");
      d.d->set("time_in_force", "day");
      d.d->set("why", b.why);
      out.orders.push_back({d, "buy", dollars});
    } else {
      // 500 wanted at a price of 180 gives 2 shares, an order of 360. The rest stays in cash.
      double shares = std::floor(want / price + 1e-9);
      if (shares >= 1 && price * shares >= min_order - 1e-9) {
        Val d = Val::dict();
        d.d->set("symbol", b.ticker);
        d.d->set("side", "buy");
        d.d->set("qty", std::to_string((int64_t)shares));
        d.d->set("_usd", vove::round_n(price * shares, 2));
        d.d->set("type", "market");
        d.d->set("time_in_force", "day");
        d.d->set("why", b.why);
        out.orders.push_back({d, "buy", vove::round_n(price * shares, 2)});
      } else {
        out.notes.push_back(b.ticker + " buy of " + money(want) + " does not reach one whole share or your minimum: skipped");
      }
    }
  }

  // Rounded here and not earlier, so the sums above worked with full precision.
  out.account_value = vove::round_n(account, 2);
  out.cash = vove::round_n(cash, 2);
  out.cash_buffer = vove::round_n(buffer, 2);
  out.cap = vove::round_n(cap, 2);
  out.band = band;
  std::vector<double> bought;
  for (const Order& o : out.orders)
    if (o.side == "buy") bought.push_back(o.usd);
  // running already includes the sells, so just the buys are taken off.
  out.cash_after = vove::round_n(running - csum(bought), 2);
  return out;
}

// Formats the stored figures without working out the plan again, so the text agrees with the JSON
// output.
std::string report(const Plan& plan) {
  auto num = [](const Val& row, const char* key) { return vove::get(row, key, Val()).num(); };
  auto text = [](const Val& row, const char* key) {
    Val v = vove::get(row, key, Val());
    return v.is_none() ? std::string() : vove::pystr(v);
  };
  std::vector<std::string> lines;
  lines.push_back("Account " + money(plan.account_value) + " (cash " + money(plan.cash) + ", buffer " + money(plan.cash_buffer) + ", cap " +
                  money(plan.cap) + " per stock), band " + band_text(plan.band) + " points");
  lines.push_back("");
  lines.push_back(vove::ljust("ticker", 7) + " " + vove::rjust("shares", 10) + " " + vove::rjust("price", 10) + " " + vove::rjust("value", 11) +
                  " " + vove::rjust("now %", 9) + " " + vove::rjust("target %", 9) + " " + vove::rjust("drift", 8) + "  action");
  for (const Val& row : vove::iter(plan.rows)) {
    // The percentages are padded to 8 because the sign after them fills the ninth column of the
    // heading; both must change together.
    lines.push_back(vove::ljust(text(row, "ticker"), 7) + " " + vove::rjust(fmt_qty(num(row, "shares")), 10) + " " +
                    vove::rjust(money(num(row, "price")), 10) + " " + vove::rjust(money(num(row, "value")), 11) + " " +
                    vove::rjust(vove::fmt_f(num(row, "current_pct"), 2), 8) + "% " + vove::rjust(vove::fmt_f(num(row, "target_pct"), 2), 8) +
                    "% " + vove::rjust(signed1(num(row, "drift"), 2), 8) + "  " + text(row, "action"));
  }
  lines.push_back("");
  if (plan.orders.empty()) {
    lines.push_back("Nothing is outside the band. No trades.");
  } else {
    lines.push_back("Proposed orders, sells first (place_stock_order arguments, nothing has been placed):");
    for (const Order& o : plan.orders) {
      std::string amount = vove::has(o.order, "notional") ? "notional \"" + vove::S(o.order, "notional") + "\""
                                                          : "qty \"" + vove::S(o.order, "qty") + "\"";
      lines.push_back("  " + o.side + " " + vove::S(o.order, "symbol") + " " + amount + ", market, day  (about " + money(o.usd) + ")");
    }
    lines.push_back("Cash after, if all of them fill: about " + money(plan.cash_after) + ".");
  }
  for (const std::string& n : plan.notes) lines.push_back("Note: " + n);
  lines.push_back("");
  lines.push_back(
      "Selling can realize a taxable gain: check trader-tax (lots sell) first. Then viride-diro checks every order and trader-broker asks you "
      "yes or no for each one.");
  lines.push_back("Education and tooling, not financial advice.");
  return vove::join(lines, "\n");
}

// An empty path or a missing file gives None unless required is set. Broken JSON is an error even
// for an optional file, so a damaged config does not silently fall back to the defaults.
Val read_json(const std::string& path, const std::string& what, bool required) {
  if (!path.empty() && vove::exists(path)) {
    std::string text = vove::read_text(path);
    try {
      return vove::loads(text);
    } catch (const vove::JSONDecodeError& e) {
      throw RebalanceError(path + " is not valid JSON: " + e.what());
    }
  }
  if (required) throw RebalanceError("no " + what + " at " + path);
  return Val();
}

namespace {

// Accepts the prices under "prices" or as the top level of the file. Entries that are not numbers
// are left out, so a text such as "as_of" in a flat file does no harm, and a price given as text
// is reported by plan as missing.
ODict price_table(const Val& file) {
  Val src = vove::dget(file, "prices", file);
  if (!vove::truthy(src)) src = Val::dict();
  if (!src.is_dict()) throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(src) + "' object has no attribute 'items'");
  ODict out;
  for (const auto& kv : src.d->items) {
    const Val& v = kv.second;
    if (v.is_bool() || v.is_int() || v.is_float()) out[vove::upper(kv.first)] = v.num();
  }
  return out;
}

vove::DumpOpts json_opts() {
  vove::DumpOpts o;
  o.indent = 2;
  return o;
}

}  // namespace

// Returns 0 when there are orders to propose, and 1 both after a RebalanceError and when no order
// came out.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "rebalance";
  p.description = "Bring the portfolio back to its target weights (trader-rebalance).";
  p.opt({"--portfolio"}).def("trader/portfolio.json");
  p.opt({"--prices"}).def("trader/prices.json");
  p.opt({"--targets"}).def("trader/targets.json");
  p.opt({"--config"}).def("trader/config.json");
  vove::Arg& band = p.opt({"--band"});
  band.type = "float";
  band.help = "drift band in percentage points (default 5)";
  p.opt({"--sell-untracked"}).store_true().help = "sell holdings that are not in the targets";
  vove::Arg& w = p.opt({"--write"});
  // The path is optional: a bare --write takes the default file below.
  w.nargs = "?";
  w.cnst("trader/orders.json");
  w.metavar = "PATH";
  w.metavar_set = true;
  w.help = "write the proposals (default trader/orders.json)";
  p.opt({"--json"}).store_true();
  Val a = vove::parse_args(p, args);
  std::string write_path = vove::S(a, "write");
  Plan result;
  bool wrote = false;
  try {
    // Read first because the blocked list in it is needed to parse the targets.
    Val settings = read_json(vove::S(a, "config"), "config", false);
    if (!vove::truthy(settings)) settings = Val::dict();
    Val portfolio = read_json(vove::S(a, "portfolio"), "portfolio (your holdings and cash)", true);
    Val prices_file = read_json(vove::S(a, "prices"), "prices (trader-alerts: alerts quote --holdings --write)", true);
    ODict prices = price_table(prices_file);
    Val targets_file = read_json(vove::S(a, "targets"), "targets", true);
    ODict targets = parse_targets(targets_file, vove::dget(settings, "blocked", Val()));
    Val b = vove::get(a, "band", Val());
    std::optional<double> band_opt;
    // An absent option must stay distinct from a band of 0, which is valid; without the option
    // plan takes the band from the settings.
    if (!b.is_none()) band_opt = b.num();
    result = plan(portfolio, prices, targets, settings, band_opt, vove::B(a, "sell_untracked"));
    // With no orders nothing is written, and a file from an earlier run stays as it is.
    if (!write_path.empty() && !result.orders.empty()) {
      Val doc = Val::dict();
      doc.d->set("created_by", "trader-rebalance");
      doc.d->set("created_at", vove::now_local_iso());
      doc.d->set("status", "proposed");
      // A config without this key counts as paper trading.
      doc.d->set("paper", vove::truthy(settings.d->at("paper", Val(true))));
      doc.d->set("note", "Proposals only, sells first. Nothing is placed until viride-diro passes each order and you say yes to it in the chat.");
      doc.d->set("prices_as_of", prices_file.is_dict() && prices_file.d->has("as_of") ? prices_file.d->at("as_of") : Val(""));
      doc.d->set("orders", clean(result.orders));
      std::string dir = vove::dirname(write_path);
      // A bare file name has no folder to create.
      if (!dir.empty()) vove::makedirs(dir);
      // Through a temporary file and a rename: the gate and the tickets read
      // this file, and a half-written one would stop them.
      vove::write_replace(write_path, vove::dumps(doc, json_opts()) + "\n");
      wrote = true;
    }
  } catch (const RebalanceError& e) {
    vove::eprint("rebalance: " + vove::control_escape_text(e.what()));
    return 1;
  }
  if (vove::B(a, "json")) {
    vove::out(vove::dumps(plan_json(result), json_opts()) + "\n");
  } else {
    // Tickers and names as the portfolio and targets files give them.
    vove::out(vove::control_escape_text(report(result)) + "\n");
    // Left out in JSON mode, so that the output there remains a single JSON document.
    if (wrote)
      vove::out("Wrote " + std::to_string(result.orders.size()) + " proposed order(s) to " +
                vove::control_escape(write_path) + ".\n");
  }
  return result.orders.empty() ? 1 : 0;
}

}  // namespace vevazizov::trader_rebalance

VEVAZIZOV_REG(reg_trader_rebalance, "trader-rebalance/rebalance", vevazizov::trader_rebalance::main);
