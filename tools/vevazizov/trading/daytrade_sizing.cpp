// One long day trade sized by its stop-out loss and the share limits, the
// bracket order it becomes, and the plan report.
#include <cmath>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/budget.h"

namespace vevazizov::ridovuri_budget {

using trader_budget::money;
using trader_budget::num_;
using vove::Val;

namespace {

// One limit on the share count: usd is the money it allows and per is what each share uses up. For
// the max loss, per is the risk per share; for the other limits it is the entry price. how is the
// sum in words for the report.
struct Lim {
  std::string name;
  double usd = 0, per = 0;
  int64_t shares = 0;
  std::string how;
};

std::string pt(double x) { return vove::fmt_f(round2(x), 2); }

std::string text_of(const Val& v) { return v.is_str() ? v.s : std::string(); }

// Anything that is not an integer is shown as 0.
std::string count_of(const Val& v) { return std::to_string(v.is_int() ? v.i : 0); }

}  // namespace

// Rounds half a cent up, not to even. The 1e-9 helps values stored just below the half: 1.005 x
// 100 comes out slightly under 100.5, yet the result is 1.01.
double round2(double x) { return std::floor(x * 100 + 0.5 + 1e-9) / 100; }

// Rounds to the nearest cent before the cast. 0.29 x 100 is slightly under 29 in floating point,
// and cutting it off would lose a cent.
int64_t cents(double x) {
  double c = std::nearbyint(x * 100);
  // Out-of-range or NaN amounts become no cents rather than undefined casts.
  if (!(std::fabs(c) < 9.0e18)) return 0;
  return (int64_t)c;
}

// Sizes one long trade by the smallest of its limits. Input that cannot be sized throws SizeError.
// A sound plan that allows no order still returns the full record, with the reason under
// "refusal", so that plan_report can show the limits behind it.
Val size_trade(const Val& plan, const Val& config, std::optional<double> budget_o, std::optional<double> limit,
               std::optional<double> live, std::optional<double> cash, const std::string& today) {
  // The user's settings are laid over the defaults, so a key missing from the config still has its
  // default value in the lookups below.
  Val cfg = defaults();
  if (vove::truthy(config)) update(cfg, config);
  if (!plan.is_dict()) throw SizeError("the plan is not a JSON object");
  // Trimmed and upper-cased like the blocked entries further down, so the two compare equal
  // whatever case the user typed.
  std::string sym = vove::upper(vove::strip(vove::pystr(vove::orv(vove::get(plan, "symbol"), Val("")))));
  if (sym.empty()) throw SizeError("the plan has no symbol (run vedudi-dido)");
  std::string side = vove::lower(vove::strip(vove::pystr(vove::orv(vove::get(plan, "side"), Val("buy")))));
  if (side != "buy") throw SizeError("this pack sizes long (buy) day trades only; the plan says " + vove::repr(Val(side)));
  Val date = vove::get(plan, "date");
  // The date is checked only when both sides are known: a caller that passes an empty today, or a
  // plan without a date, skips it.
  if (!today.empty() && vove::truthy(date) && vove::pystr(date) != today)
    throw SizeError("the plan is for " + vove::pystr(date) + " and today is " + today +
                    " in New York: make a new plan with vedudi-dido");
  double px[3];
  const char* names[3] = {"entry", "stop", "target"};
  for (int i = 0; i < 3; i++) {
    std::optional<double> v = trader_budget::float_of(vove::get(plan, names[i]), false);
    // A NaN or infinite level is no level: it would pass every later test.
    if (!v || !(*v > 0) || !std::isfinite(*v))
      throw SizeError(std::string("the plan needs a positive ") + names[i] +
                      " (run vedudi-dido); a bracket order needs entry, stop and target");
    px[i] = *v;
  }
  std::set<std::string> blocked;
  Val bl = vove::orv(vove::dget(cfg, "blocked"), Val::list());
  // A single string is taken as one ticker; iterating over it would split it into letters.
  std::vector<Val> items = bl.is_str() ? std::vector<Val>{bl} : vove::iter(bl);
  for (const Val& b : items) blocked.insert(vove::upper(vove::strip(vove::pystr(b))));
  if (blocked.count(sym)) throw SizeError(sym + " is on your blocked list");
  double budget = budget_o ? *budget_o : vove::to_float(vove::orv(vove::dget(cfg, "budget"), Val(0)));
  if (!(budget > 0) || !std::isfinite(budget))
    throw SizeError("no budget: pass --budget or set \"budget\" in trader/config.json");
  double cbp = vove::to_float(vove::orv(vove::dget(cfg, "cash_buffer_pct"), Val(0)));
  if (!(0 <= cbp && cbp < 100)) throw SizeError("cash_buffer_pct must be between 0 and 100");
  // A limit price comes first. Otherwise the higher of the live price and the plan's entry is
  // used, so a price that has already risen counts in both the cost and the risk per share. With a
  // live price of 50.10 and a plan at 50.00, sizing uses 50.10; when they are equal, the source is
  // given as the plan.
  double entry;
  std::string from;
  if (limit) {
    entry = round2(*limit);
    from = "limit";
  } else if (live) {
    double a = round2(*live), b = round2(px[0]);
    if (a > b) {
      entry = a;
      from = "price";
    } else {
      entry = b;
      from = "plan";
    }
  } else {
    entry = round2(px[0]);
    from = "plan";
  }
  double stop = round2(px[1]), target = round2(px[2]);
  // Compared after rounding, so a stop less than a cent below the entry can end up equal to it and
  // be refused.
  if (stop >= entry)
    throw SizeError("the stop " + pt(stop) + " is not below the entry " + pt(entry) + "; a long trade needs its stop underneath");
  if (entry >= target)
    throw SizeError("the target " + pt(target) + " is not above the entry " + pt(entry) +
                    ": the move has already happened. Skip it or make a new plan with vedudi-dido");
  // R is the risk and W the reward per share, in whole cents. The two tests above put the stop
  // below the entry and the target above it, so for ordinary prices both are at least 1 and R can
  // be divided by later.
  int64_t R = cents(entry - stop), W = cents(target - entry);
  double rps = (double)R / 100;
  double buffer = vove::round_n(budget * cbp / 100, 2);
  double available = budget - buffer;
  std::string label = "budget " + money(budget) + " minus the " + money(buffer) + " cash buffer";
  // A NaN cash is no cash figure at all.
  if (cash && std::isfinite(*cash) && (budget - buffer) - 0.005 > *cash - buffer) {
    // Applies when the cash on hand is below the budget by more than half a cent. The same buffer
    // still comes off: a budget of 10000 with a buffer of 1000 and 4000 in cash leaves 3000, not
    // 9000.
    available = *cash - buffer;
    label = "cash " + money(*cash) + " in trader/portfolio.json minus the " + money(buffer) + " buffer";
  }
  available = vove::round_n(available, 2);
  // The order of the entries matters: when two limits allow the same number of shares, the first
  // one is named as the binding limit.
  std::vector<Lim> lims;
  std::optional<double> max_loss_cfg = trader_budget::float_of(vove::dget(cfg, "max_loss_per_trade_usd"), false);
  // A max loss of zero, like an unset one, means no such limit rather than no shares. The position
  // cap and max order work the same way.
  if (max_loss_cfg && *max_loss_cfg != 0)
    lims.push_back({"max loss", *max_loss_cfg, rps, 0, money(*max_loss_cfg) + " max loss / " + pt(rps) + " risk a share"});
  std::optional<double> mpp = trader_budget::float_of(vove::dget(cfg, "max_position_pct"), false);
  if (mpp && *mpp != 0) {
    // A share of the whole budget, before the cash buffer comes off.
    double usd = vove::round_n(budget * *mpp / 100, 2);
    lims.push_back({"position cap", usd, entry, 0,
                    num_(*mpp) + "% of " + money(budget) + " = " + money(usd) + " / " + pt(entry)});
  }
  std::optional<double> mo = trader_budget::float_of(vove::dget(cfg, "max_order_usd"), false);
  if (mo && *mo != 0) lims.push_back({"max order", *mo, entry, 0, money(*mo) + " / " + pt(entry)});
  // Cash below the buffer counts as zero, which gives zero shares. This limit is added in every
  // case, so the list is never empty and the minimum below always has a value.
  double cash_usd = available < 0 ? 0.0 : available;
  lims.push_back({"cash", cash_usd, entry, 0, label + " = " + money(cash_usd) + " / " + pt(entry)});
  int64_t m = INT64_MAX;
  // Divides in whole cents, so a floating-point error cannot add or lose a share. A max loss of
  // 100 with a risk of 0.50 gives 10000 / 50 = 200 shares; 2500 at 50.10 gives 250000 / 5010 = 49,
  // with the remainder cut off. Amounts under one cent give no shares, which also prevents a
  // division by zero.
  for (Lim& l : lims) {
    int64_t U = cents(l.usd), P = cents(l.per);
    l.shares = (U < 1 || P < 1) ? 0 : U / P;
    m = std::min(m, l.shares);
  }
  int64_t qty = m < 0 ? 0 : m;
  std::string bound;
  for (const Lim& l : lims)
    if (l.shares == qty) {
      bound = l.name;
      break;
    }
  const Lim* bl_lim = nullptr;
  for (const Lim& l : lims)
    if (l.name == bound) bl_lim = &l;
  double cost = vove::round_n((double)qty * entry, 2);
  // Multiplied in whole cents first, so the loss shown is exactly the share count times the risk
  // per share.
  double at_risk = vove::round_n((double)(R * qty) / 100, 2);
  // Stays none when the trade can go ahead. The tests form one chain, so only the first reason
  // that applies is given: no shares affordable, then too little reward, then too small an order.
  Val refusal;
  std::optional<double> min_rr = trader_budget::float_of(vove::dget(cfg, "min_reward_risk"), false);
  if (m <= 0 && bound == "max loss") {
    // The max loss gets its own text because the remedy differs: a closer stop lowers the risk per
    // share, while a share price that is too high cannot be planned away.
    refusal = Val("one share risks " + money(rps) + " (entry " + pt(entry) + " minus stop " + pt(stop) +
                  "), more than your " + money(max_loss_cfg.value_or(0)) +
                  " max loss per trade. No order. Skip this trade, or plan a closer stop with vedudi-dido.");
  } else if (m <= 0) {
    refusal = Val("one share of " + sym + " costs " + money(entry) + ", more than your " + bound + " limit (" +
                  (bl_lim ? bl_lim->how : std::string()) + "). No order.");
  } else if (min_rr && *min_rr != 0 && *min_rr * (double)R - 1e-9 > (double)W) {
    // The test above multiplies the minimum by the risk instead of comparing a rounded ratio. With
    // a minimum of 2, a risk of 50 cents and a reward of 90, it compares 100 with 90 and refuses
    // at 1.80. The tolerance lets a ratio exactly at the minimum pass.
    refusal = Val("reward:risk " + vove::fmt_f((double)W / (double)R, 2) + " (target " + pt(target) + ", entry " + pt(entry) +
                  ", stop " + pt(stop) + ") is under your minimum " + num_(*min_rr) +
                  ", so viride-diro would block it. No order. Skip it, or make a new plan with vedudi-dido.");
  } else {
    double min_order = vove::to_float(vove::orv(vove::dget(cfg, "min_order_usd"), Val(0)));
    // The half-cent margin lets an order that costs exactly the minimum through.
    if (min_order - 0.005 > cost)
      refusal = Val(std::to_string(qty) + " share" + (qty == 1 ? "" : "s") + " of " + sym + " is " + money(cost) +
                    ", under your " + money(min_order) + " minimum order. No order.");
  }
  Val limits = Val::list();
  for (const Lim& l : lims)
    limits.l->push_back(vove::obj({{"name", Val(l.name)},
                                   {"usd", Val(l.usd)},
                                   {"per", Val(l.per)},
                                   {"shares", Val((long long)l.shares)},
                                   {"how", Val(l.how)},
                                   {"binds", Val(l.name == bound)}}));
  // A flat-by time in the plan wins over the one in the settings.
  Val fb = vove::truthy(vove::get(plan, "flat_by")) ? vove::get(plan, "flat_by") : vove::dget(cfg, "flat_by");
  return vove::obj({{"symbol", Val(sym)},
                    {"side", Val("buy")},
                    {"setup", vove::get(plan, "setup", Val(""))},
                    {"date", vove::get(plan, "date")},
                    {"entry_time", vove::get(plan, "entry_time", Val(""))},
                    {"entry_plan", Val(round2(px[0]))},
                    {"entry", Val(entry)},
                    {"entry_from", Val(from)},
                    {"stop", Val(stop)},
                    {"target", Val(target)},
                    {"risk_per_share", Val(rps)},
                    {"reward_risk", Val(vove::round_n((double)W / (double)R, 2))},
                    {"stop_label", vove::get(plan, "stop_label", Val(""))},
                    {"target_label", vove::get(plan, "target_label", Val(""))},
                    {"budget", Val(budget)},
                    {"cash_buffer_pct", Val(cbp)},
                    {"cash_buffer", Val(buffer)},
                    {"cash_available", Val(cash_usd)},
                    {"max_loss_per_trade_usd", max_loss_cfg ? Val(*max_loss_cfg) : Val()},
                    {"limits", limits},
                    {"qty", Val((long long)qty)},
                    {"bound_by", Val(bound)},
                    {"cost", Val(cost)},
                    {"max_loss", Val(at_risk)},
                    {"flat_by", fb},
                    {"order_type", Val(limit ? "limit" : "market")},
                    {"refusal", refusal}});
}

// Known setup codes become words. Other text is shown as it stands, and an empty or missing setup
// gives the caller's fallback.
std::string setup_word(const Val& setup, const char* fallback) {
  if (setup.is_str()) {
    if (setup.s == "orb") return "opening-range breakout";
    if (setup.s == "flag") return "flag";
    if (setup.s == "bounce") return "oversold bounce";
  }
  return vove::truthy(setup) ? vove::pystr(setup) : std::string(fallback);
}

// Builds the order arguments from the record that size_trade returns. A refusal or a count of zero
// gives none, which plan_report reads as no order. The quantity and the prices are written as
// text, the prices with two decimals.
Val bracket_order(const Val& t) {
  Val q = vove::get(t, "qty");
  int64_t qty = q.is_int() ? q.i : 0;
  if (vove::truthy(vove::get(t, "refusal")) || qty <= 0) return Val();
  auto price = [&](const char* k) { return pt(vove::get(t, k).num()); };
  std::string bound = text_of(vove::get(t, "bound_by"));
  // Turns the limit's internal name into words for the reason line; the position cap and max order
  // names are used as they are.
  std::string phrase = bound == "cash" ? "cash after the buffer"
                       : bound == "max loss"
                           ? money(vove::to_float(vove::orv(vove::get(t, "max_loss_per_trade_usd"), Val(0)))) +
                                 " max loss per trade"
                           : bound;
  std::string n = std::to_string(qty);
  std::string why = setup_word(vove::get(t, "setup"), "day trade") + " on " + text_of(vove::get(t, "symbol")) + ": " + n +
                    " shares, bound by your " + phrase + " (" + n + " x " + price("risk_per_share") + " = " +
                    money(vove::get(t, "max_loss").num()) + " at the stop)";
  Val o = Val::dict();
  o.d->set("symbol", vove::get(t, "symbol"));
  o.d->set("side", "buy");
  o.d->set("qty", n);
  o.d->set("type", vove::get(t, "order_type"));
  o.d->set("time_in_force", "day");
  // Only a limit order carries this price. A market order was sized at the entry but does not
  // promise to fill there.
  if (text_of(vove::get(t, "order_type")) == "limit") o.d->set("limit_price", price("entry"));
  o.d->set("order_class", "bracket");
  o.d->set("take_profit_limit_price", price("target"));
  o.d->set("stop_loss_stop_price", price("stop"));
  o.d->set("why", why);
  // The levels and times behind the order travel with it, so a later step can see the plan without
  // the sizing record.
  Val plan = Val::dict();
  for (const char* k : {"entry", "stop", "target", "risk_per_share", "max_loss", "setup", "entry_time", "flat_by"})
    plan.d->set(k, vove::get(t, k));
  o.d->set("plan", plan);
  return o;
}

// Puts the sizing record t and the order made from it into text. The limits table is printed
// either way; only the last part depends on whether there is an order.
std::string plan_report(const Val& t, const Val& order, const std::vector<std::string>& notes) {
  auto price = [&](const char* k) { return pt(vove::get(t, k).num()); };
  auto str = [&](const char* k) { return vove::pystr(vove::get(t, k)); };
  std::vector<std::string> lines;
  std::string head = text_of(vove::get(t, "symbol")) + " buy, " + setup_word(vove::get(t, "setup"), "setup") + ", entry " +
                     price("entry_plan");
  if (vove::truthy(vove::get(t, "entry_time"))) head += " at " + str("entry_time");
  lines.push_back(head);
  std::string stops = "Stop " + price("stop");
  if (vove::truthy(vove::get(t, "stop_label"))) stops += ": " + str("stop_label");
  stops += ". Target " + price("target");
  if (vove::truthy(vove::get(t, "target_label"))) stops += ": " + str("target_label");
  lines.push_back(stops + ".");
  for (const std::string& n : notes) lines.push_back(n);
  // Any source other than "price" or "plan" is taken as the user's limit, the only other value
  // size_trade sets.
  std::string from = text_of(vove::get(t, "entry_from"));
  std::string source = from == "price"  ? "the latest price, above the plan's entry"
                       : from == "plan" ? "the plan's entry"
                                        : "your limit price";
  lines.push_back("Sized at " + price("entry") + " (" + source + "). Risk " + price("risk_per_share") + " a share (entry " +
                  price("entry") + " minus stop " + price("stop") + "). Reward:risk " +
                  vove::fmt_f(vove::get(t, "reward_risk").num(), 2) + ".");
  lines.push_back("");
  lines.push_back("Limits (whole shares; the smallest one wins):");
  Val limits = vove::get(t, "limits");
  if (limits.is_list())
    for (const Val& l : *limits.l) {
      Val binds = vove::get(l, "binds");
      // The names, sums and counts are padded to fixed widths so the rows line up. The arrow marks
      // the single limit that size_trade named as binding, even when another allows the same
      // count.
      lines.push_back("  " + vove::ljust(text_of(vove::get(l, "name")), 13) + " " + vove::ljust(text_of(vove::get(l, "how")), 58) +
                      " " + vove::rjust(count_of(vove::get(l, "shares")), 3) + " shares" +
                      (binds.kind == Val::BOOL && binds.b ? "  <- binds" : ""));
    }
  lines.push_back("");
  if (!order.is_none()) {
    lines.push_back("Size: " + count_of(vove::get(t, "qty")) + " shares of " + text_of(vove::get(t, "symbol")) + " = " +
                    money(vove::get(t, "cost").num()) + " at " + price("entry") + ". Max loss at the stop: " +
                    count_of(vove::get(t, "qty")) + " x " + price("risk_per_share") + " = " +
                    money(vove::get(t, "max_loss").num()) + ".");
    lines.push_back("A stop is an order, not a promise: in a fast market it can fill below " + price("stop") + ".");
    lines.push_back("");
    lines.push_back("Proposed bracket order (place_stock_order arguments, nothing has been placed):");
    // The limit price is read from the order, where it is already text, so the line shows exactly
    // what would be sent.
    std::string kind = text_of(vove::get(order, "type")) == "limit"
                           ? "limit " + text_of(vove::get(order, "limit_price"))
                           : std::string("market");
    lines.push_back("  buy " + text_of(vove::get(order, "qty")) + " " + text_of(vove::get(order, "symbol")) + ", " + kind +
                    ", day, take-profit " + text_of(vove::get(order, "take_profit_limit_price")) + ", stop-loss " +
                    text_of(vove::get(order, "stop_loss_stop_price")));
    if (vove::truthy(vove::get(t, "flat_by")))
      lines.push_back("Flat by " + str("flat_by") +
                      " New York: anything still open then gets closed (trader-alerts rings, trader-broker flatten).");
    lines.push_back("");
    lines.push_back("Next: viride-diro checks it, then trader-broker asks you yes or no.");
    lines.push_back("Education and tooling, not financial advice.");
  } else {
    // The refusal already is a full sentence, so it is added without further punctuation.
    lines.push_back("No order: " + text_of(vove::get(t, "refusal")));
    lines.push_back("Education and tooling, not financial advice.");
  }
  return vove::join(lines, "\n");
}

}  // namespace vevazizov::ridovuri_budget
