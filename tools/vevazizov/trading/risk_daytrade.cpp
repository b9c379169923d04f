// The day-trade check: a planned entry needs a stop, its loss at the stop is
// held against a per-trade and a per-day limit, entries wait for the window,
// and limits guard new risk only (an exit is never blocked by one).
#include <algorithm>
#include <cmath>
#include <tuple>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/budget.h"
#include "tools/vevazizov/trading/risk.h"

namespace vevazizov::ridovuri_risk {

using trader_budget::oget;
using trader_risk::money;
using trader_risk::pct_text;
using trader_risk::RiskError;
using trader_risk::shares_text;
using trader_risk::stock_ticker;
using vove::Val;

namespace {

constexpr long long DAY_US = 86400000000LL;

long long fdiv(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

// A number that converts and is finite; anything else counts as missing, so
// that a NaN can never slip past a comparison.
std::optional<double> fl(const Val& v) { return trader_budget::float_of(v, true); }

std::string hm(long long m) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", m / 60, m % 60);
  return buf;
}

std::string two(double x) { return vove::fmt_f(x, 2); }

double round2(double x) { return trader_budget::round2(x); }
double nsum(const std::vector<double>& xs) { return trader_budget::fsum(xs); }

Val text_list(const std::vector<std::string>& xs) {
  Val l = Val::list();
  for (const std::string& s : xs) l.l->push_back(Val(s));
  return l;
}

// Whole cents of a price distance, rounded up: a stop a fraction of a cent
// further away must not be priced as the nearer cent.
int64_t risk_cents_of(double d) {
  double r = std::fabs(d) * 100;
  if (!std::isfinite(r) || r > 9e15) return 0;
  double n = std::nearbyint(r);
  if (std::fabs(r - n) < 1e-6) return (int64_t)n;
  return (int64_t)std::ceil(r);
}

}  // namespace

Val defaults() {
  return vove::obj({{"budget", Val()},
                    {"cash_buffer_pct", Val(10)},
                    {"max_position_pct", Val(75)},
                    {"max_order_usd", Val(4000)},
                    {"min_order_usd", Val(5)},
                    {"max_loss_per_trade_usd", Val(50)},
                    {"max_daily_loss_usd", Val(150)},
                    {"max_trades_per_day", Val(3)},
                    {"max_orders_per_day", Val(10)},
                    {"min_reward_risk", Val(1.0)},
                    {"require_stop", Val(true)},
                    {"no_entries_before", Val("09:45")},
                    {"no_entries_after", Val("15:30")},
                    {"flat_by", Val("15:55")},
                    {"paper", Val(true)},
                    {"blocked", Val::list()},
                    {"allow_options", Val(false)},
                    {"allow_margin", Val(false)},
                    {"allow_short", Val(false)},
                    {"pdt_guard", Val(false)}});
}

std::string ref_words(const std::string& key) {
  static const std::map<std::string, std::string> m = {{"plan", "the plan's entry"},
                                                       {"price", "the latest price"},
                                                       {"limit", "the limit price"},
                                                       {"stop price", "the stop price"},
                                                       {"stale price", "an old price"}};
  auto it = m.find(key);
  return it == m.end() ? key : it->second;
}

std::optional<long long> hhmm(const Val& value, const std::string& name) {
  if (value.is_none() || (value.is_bool() && !value.b) || (value.is_int() && value.i == 0) ||
      (value.is_float() && value.f == 0.0) || (value.is_str() && value.s.empty()))
    return std::nullopt;
  std::string t = vove::strip(vove::pystr(value));
  size_t c = t.find(':');
  bool ok = c != std::string::npos && c >= 1 && c <= 2 && t.size() == c + 3;
  if (ok)
    for (size_t i = 0; i < t.size(); i++)
      if (i != c && (t[i] < '0' || t[i] > '9')) ok = false;
  long long h = 0, m = 0;
  if (ok) {
    h = std::atoll(t.substr(0, c).c_str());
    m = std::atoll(t.substr(c + 1).c_str());
    ok = h <= 23 && t[c + 1] <= '5';
  }
  if (!ok) throw RiskError(name + " must be a New York time like \"09:45\", got " + vove::repr(value));
  return h * 60 + m;
}

std::pair<std::vector<std::string>, std::vector<std::string>> window_check(long long T, const Val& cfg) {
  static const char* const DAYS[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  std::optional<long long> before = hhmm(vove::dget(cfg, "no_entries_before"), "no_entries_before");
  std::optional<long long> after = hhmm(vove::dget(cfg, "no_entries_after"), "no_entries_after");
  std::vector<std::string> blocks, notes;
  if (!before && !after) return {blocks, notes};
  long long day = fdiv(T, DAY_US);
  long long tod = T - day * DAY_US;
  long long minute = tod / 60000000LL;
  std::string iso = trader_alerts::day_iso(day);
  std::string year = iso.substr(0, iso.size() - 6);
  if (year != "2026" && year != "2027")
    notes.push_back("the holiday list covers 2026 and 2027 only: check https://www.nyse.com/markets/hours-calendars for " + iso);
  std::string now_text = std::string(DAYS[((day + 3) % 7 + 7) % 7]) + " " + trader_alerts::strf(T, false);
  auto [trading, reason] = trader_alerts::trading_day(day);
  if (!trading) {
    blocks.push_back("window: the market is closed today (" + reason + ", " + now_text + " New York)");
    return {blocks, notes};
  }
  long long close = 960;
  std::string occasion;
  for (const auto& row : trader_alerts::NYSE_EARLY_CLOSE)
    if (row.first == iso) {
      close = 780;
      occasion = row.second;
      break;
    }
  if (minute < 570 || tod >= close * 60000000LL) {
    blocks.push_back("window: the market is closed (" + now_text + " New York; the session is 09:30 to " + hm(close) + ")");
    return {blocks, notes};
  }
  if (close == 780 && after) {
    after = ((*after - 180) % 1440 + 1440) % 1440;
    notes.push_back("early close at 1:00 p.m. today (" + occasion + "): no new entries after " + hm(*after));
  }
  if (before && minute < *before) {
    blocks.push_back("window: no new entries before " + hm(*before) + " New York (it is " + hm(minute) + ")");
    return {blocks, notes};
  }
  if (after && *after < minute)
    blocks.push_back("window: no new entries after " + hm(*after) + " New York (it is " + hm(minute) + ")");
  return {blocks, notes};
}

long long iso_day(const std::string& text) {
  std::optional<long long> us;
  if (text.size() == 10) us = vove::fromiso_us(text);
  if (!us) throw vove::PyErr("ValueError", "Invalid isoformat string: " + vove::str_repr(text));
  return fdiv(*us, DAY_US);
}

std::vector<std::string> business_days(long long d, int n) {
  std::vector<std::string> out;
  for (long long k = d; k > d - 40 && (int)out.size() < n; k--)
    if (trader_alerts::trading_day(k).first) out.push_back(trader_alerts::day_iso(k));
  return out;
}

bool rec_is_entry(const Val& rec) {
  Val kind = vove::dget(rec, "kind");
  if (vove::truthy(kind)) return kind.is_str() && kind.s == "entry";
  return vove::lower(vove::pystr(vove::dget(rec, "side", Val("")))) == "buy";
}

std::pair<long long, std::vector<std::string>> day_trades(const Val& broker_log, const std::string& today) {
  std::vector<std::string> days = business_days(iso_day(today), 5);
  std::set<std::string> window(days.begin(), days.end());
  Val log = vove::truthy(broker_log) ? broker_log : Val::dict();
  std::map<std::pair<std::string, std::string>, std::set<std::string>> groups;
  for (const Val& r : vove::iter(vove::dget(log, "orders", Val::list()))) {
    Val st = vove::dget(r, "status");
    if (!st.is_str() || (st.s != "placed" && st.s != "filled")) continue;
    std::string day = rec_day(r);
    if (!window.count(day)) continue;
    std::string sym = vove::upper(vove::pystr(vove::dget(r, "symbol", Val(""))));
    auto& g = groups[{day, sym}];
    g.insert(vove::lower(vove::pystr(vove::dget(r, "side", Val("")))));
    if (day == today && st.s == "placed" && rec_is_entry(r)) g.insert("pending");
  }
  std::vector<std::string> labels;
  for (const auto& [key, marks] : groups)
    if ((marks.count("buy") && marks.count("sell")) || (key.first == today && marks.count("pending")))
      labels.push_back(key.first + " " + key.second);
  std::sort(labels.begin(), labels.end());
  return {(long long)labels.size(), labels};
}

std::string report(const Val& result) {
  auto text = [](const Val& v) { return v.is_str() ? v.s : std::string(); };
  auto integer = [](const Val& v) { return std::to_string(v.is_int() ? v.i : 0); };
  std::vector<std::string> lines;
  Val warns = vove::get(result, "warnings", Val::list());
  for (const Val& w : vove::iter(warns)) lines.push_back("WARNING: " + text(w));
  if (!lines.empty()) lines.push_back("");
  for (const Val& r : vove::iter(vove::get(result, "results", Val::list()))) {
    lines.push_back(vove::ljust(text(vove::get(r, "verdict")), 5) + " #" + integer(vove::get(r, "index")) + " " +
                    text(vove::get(r, "side")) + " " + text(vove::get(r, "symbol")) + " " + text(vove::get(r, "amount")) +
                    ", " + text(vove::get(r, "kind")));
    for (const Val& x : vove::iter(vove::get(r, "info", Val::list()))) lines.push_back("          " + text(x));
    for (const Val& x : vove::iter(vove::get(r, "reasons", Val::list()))) lines.push_back("        - " + text(x));
    for (const Val& x : vove::iter(vove::get(r, "warnings", Val::list()))) lines.push_back("        ~ " + text(x));
  }
  lines.push_back("");
  // The check writes the count of blocked orders under "block".
  Val block = vove::get(result, "block");
  long long blocked = block.is_int() ? block.i : 0;
  Val paper = vove::get(result, "paper");
  lines.push_back(integer(vove::get(result, "pass")) + " passed, " + std::to_string(blocked) + " blocked at " +
                  text(vove::get(result, "now_new_york")) + " New York. Cash after the passed orders: " +
                  money(vove::get(result, "cash_after").num()) + " (" + (paper.is_bool() && paper.b ? "paper" : "LIVE") +
                  " account).");
  lines.push_back(blocked != 0 ? "Blocked orders do not go to the broker. Fix the order or your rules, then check again."
                               : "Every order passed. trader-broker still asks you yes or no for each one.");
  lines.push_back("Education and tooling, not financial advice.");
  return vove::join(lines, "\n");
}

Val check(const std::vector<Val>& orders, const Val& cfg_arg, const Val& portfolio, const vove::ODict& prices,
          const Val& state, std::string today, long long now, const std::optional<PriceTimes>& price_times) {
  static const std::vector<const char*> PRICE_FIELDS = {"qty",        "notional",           "limit_price",
                                                        "stop_price", "take_profit_limit_price", "stop_loss_stop_price",
                                                        "stop_loss_limit_price"};
  Val cfg = defaults();
  if (vove::truthy(cfg_arg)) trader_budget::update(cfg, cfg_arg);
  auto C = [&](const char* k) { return cfg.d->at(k); };
  vove::ODict px;
  for (const auto& [s, p] : prices.items)
    if (p != 0.0 && std::isfinite(p)) px[vove::upper(s)] = p;
  long long now_local = now + (long long)ridovuri_alerts::eastern_offset(now) * 3600000000LL;
  if (today.empty()) today = trader_alerts::day_iso(fdiv(now_local, DAY_US));
  std::vector<std::string> notes;
  trader_risk::Acct acct = trader_risk::account(cfg, portfolio, px, notes);
  std::set<std::string> blocked = trader_budget::blocked_set(C("blocked"));
  std::vector<Val> placed = trader_risk::placed_today(state, today);
  long long n_placed = (long long)placed.size();
  long long n_entries_today = 0;
  double at_risk_today = 0;
  for (const Val& r : placed) {
    if (!rec_is_entry(r)) continue;
    n_entries_today++;
    std::optional<double> ml = fl(vove::dget(r, "max_loss"));
    if (ml)
      at_risk_today += *ml;
    else
      notes.push_back("an entry placed today (" + vove::pystr(vove::dget(r, "side")) + " " +
                      vove::pystr(vove::dget(r, "symbol")) + ") has no max loss in the log; not counted in the daily loss");
  }
  std::set<std::pair<std::string, std::string>> placed_keys = trader_risk::placed_sides(placed), seen_keys;
  auto window = window_check(now_local, cfg);
  bool pdt_guard = vove::truthy(C("pdt_guard"));
  long long dt_count = 0;
  std::vector<std::string> dt_list;
  if (pdt_guard) std::tie(dt_count, dt_list) = day_trades(state, today);
  bool paper = trader_risk::paper_of(cfg);
  if (!paper) notes.push_back("LIVE account (\"paper\": false): these orders use real money");
  for (const std::string& n : window.second) notes.push_back(n);
  bool pdt_full = pdt_guard && dt_count >= 3;
  auto price_of = [&](const std::string& sym, double& price) {
    bool has = false;
    double p = oget(px, sym, &has);
    if (!has) return false;
    if (price_times) {
      auto it = price_times->find(sym);
      if (it == price_times->end() || !it->second) return false;
      double age = (double)(now - *it->second) / 1000000.0;
      if (!(age >= -60 && age <= 900)) return false;
    }
    price = p;
    return true;
  };
  Val results = Val::list();
  long long passed = 0, passed_entries = 0;
  double batch_risk = 0;
  int index = 0;
  for (const Val& o : orders) {
    auto g = [&](const char* k, const Val& d = Val()) { return vove::dget(o, k, d); };
    std::string sym = vove::upper(vove::strip(vove::pystr(g("symbol", Val("")))));
    std::string side = vove::lower(vove::strip(vove::pystr(g("side", Val("")))));
    std::string typ = vove::lower(vove::strip(vove::pystr(g("type", Val("market")))));
    std::string tif = vove::lower(vove::strip(vove::pystr(g("time_in_force", Val("day")))));
    Val qty_v = g("qty"), notional_v = g("notional");
    Val plan = g("plan").is_dict() ? g("plan") : Val::dict();
    std::string order_class = vove::lower(vove::strip(vove::pystr(vove::orv(g("order_class"), Val("")))));
    bool is_bracket = order_class == "bracket" ||
                      (order_class.empty() && (!g("take_profit_limit_price").is_none() || !g("stop_loss_stop_price").is_none()));
    std::vector<std::string> reasons, eb, warnings, info;
    index++;
    trader_risk::format_rules(o, sym, side, typ, tif, PRICE_FIELDS, reasons, warnings);
    if (vove::truthy(g("extended_hours")) && !(typ == "limit" && (tif == "day" || tif == "gtc")))
      reasons.push_back("format: extended hours needs a limit order with time_in_force day or gtc");
    if (!g("stop_loss_limit_price").is_none() && g("stop_loss_stop_price").is_none())
      reasons.push_back("format: stop_loss_limit_price needs a stop_loss_stop_price");
    std::optional<double> qf = fl(qty_v);
    if (is_bracket) {
      if (qf) {
        if (!notional_v.is_none())
          reasons.push_back("format: a bracket order needs a whole-share qty, not a notional amount");
        else if (std::fabs(*qf - std::nearbyint(*qf)) > 1e-9)
          reasons.push_back("format: a bracket order takes whole shares only, got qty " + vove::repr(qty_v));
      } else if (!notional_v.is_none()) {
        reasons.push_back("format: a bracket order needs a whole-share qty, not a notional amount");
      }
      if (tif != "day" && tif != "gtc")
        reasons.push_back("format: a bracket order needs time_in_force day or gtc, got " + vove::str_repr(tif));
      if (g("take_profit_limit_price").is_none() || g("stop_loss_stop_price").is_none())
        reasons.push_back("format: a bracket order needs both take_profit_limit_price and stop_loss_stop_price");
    } else if (!order_class.empty() || vove::truthy(g("advanced_instructions"))) {
      warnings.push_back("advanced order (" + (order_class.empty() ? std::string("advanced_instructions") : order_class) +
                         "): check every leg before you say yes");
    }
    trader_risk::asset_rules(sym, cfg, reasons, warnings);
    // Entry price.
    std::optional<double> plan_entry = fl(plan.d->at("entry"));
    bool has_plan_entry = plan_entry && *plan_entry != 0;
    double price = 0;
    bool price_ok = price_of(sym, price);
    bool has_price = price_ok && price != 0;
    std::optional<double> entry;
    std::string entry_ref;
    if (typ == "stop") {
      entry = fl(g("stop_price"));
      entry_ref = "stop price";
    } else if (typ == "limit" || typ == "stop_limit") {
      entry = fl(g("limit_price"));
      entry_ref = "limit";
    }
    if (!entry) {
      entry_ref.clear();
      std::optional<double> best;
      if (has_plan_entry) {
        best = *plan_entry;
        entry_ref = "plan";
      }
      if (has_price && (!best || price > *best)) {
        best = price;
        entry_ref = "price";
      }
      if (best) {
        entry = std::trunc(*best * 100 + 0.5 + 1e-9) / 100;
      } else {
        bool has = false;
        double p = oget(px, sym, &has);
        if (has) {
          entry = p;
          entry_ref = "stale price";
        }
      }
    }
    bool entry_ok = entry && *entry != 0;
    if (has_price && entry_ref == "price" && has_plan_entry && price > *plan_entry + 0.005)
      info.push_back(sym + " last " + two(*entry) + " is above the plan's entry " + two(*plan_entry) +
                     ": the risk is measured from " + two(*entry));
    bool px_has = false;
    oget(px, sym, &px_has);
    if (has_plan_entry && !price_ok && px_has && price_times && typ == "market")
      warnings.push_back("the " + sym + " price in trader/prices.json is older than 15 minutes: not used");
    // Value, holding and intent.
    std::optional<double> nf = fl(notional_v);
    bool qty_ok = qf.has_value();
    double qty = qf.value_or(0);
    double order_value = 0;
    bool value_known = false;
    if (!notional_v.is_none() && nf && *nf != 0) {
      order_value = *nf;
      value_known = true;
    } else if (qty_ok) {
      value_known = qty != 0 && entry_ok;
      if (value_known) order_value = *entry * qty;
    }
    double held = oget(acct.shares, sym), held_value = oget(acct.value, sym);
    std::string intent = "entry";
    if (side == "sell" && held > 1e-9 &&
        (qty_ok ? held + 1e-9 >= qty : (value_known && held_value + 0.005 >= order_value)))
      intent = "exit";
    else if (side == "buy" && held < -1e-9 && qty_ok && 1e-9 - held >= qty)
      intent = "exit";
    if (intent == "entry" && !value_known && qty_ok && qty != 0)
      eb.push_back("price: no price for " + sym + " to size a " + vove::pystr(qty_v) +
                   "-share order; add it to trader/prices.json (trader-alerts: alerts quote " + sym + " --write)");
    // An entry measured from a price of unknown age could pass every limit on
    // a figure from days ago.
    if (intent == "entry" && entry_ref == "stale price")
      eb.push_back("price: the " + sym + " price in trader/prices.json is older than 15 minutes; get a fresh quote "
                   "(trader-alerts: alerts quote " + sym + " --write)");
    if (blocked.count(sym)) eb.push_back("blocked: " + sym + " is on your blocked list");
    if (value_known) trader_risk::size_rules(order_value, cfg, eb);
    double equity = nsum(acct.value.values()) + acct.cash;
    double buffer = vove::to_float(vove::orv(C("cash_buffer_pct"), Val(0))) * equity / 100;
    if (value_known && side == "buy" && intent == "entry")
      trader_risk::buy_rules(sym, order_value, acct.cash, held_value, equity, buffer, cfg, eb);
    if (side == "sell" && !sym.empty() && intent == "entry") {
      bool over = qty_ok ? qty > held + 1e-9 : value_known ? order_value > held_value + 0.005 : held <= 0;
      if (over && !vove::truthy(C("allow_short")))
        reasons.push_back("short: selling more " + sym + " than you hold (" + shares_text(held) +
                          " shares); short selling is off. If you bought it, record the fill first (ticket fill)");
    }
    bool stop_ok = false, target_ok = false, max_loss_known = false, rr_known = false;
    double stop = 0, target = 0, risk_per_share = 0, max_loss = 0, reward_risk = 0;
    if (intent == "entry" && (side == "buy" || side == "sell")) {
      bool is_buy = side == "buy";
      std::optional<double> bracket_stop = fl(g("stop_loss_stop_price"));
      std::optional<double> plan_stop = fl(plan.d->at("stop"));
      bool stop_from_plan = !(bracket_stop && *bracket_stop != 0);
      if (!stop_from_plan) {
        stop = *bracket_stop;
        stop_ok = true;
      } else if (plan_stop) {
        stop = *plan_stop;
        stop_ok = true;
      }
      bool has_stop = stop_ok && stop != 0;
      std::optional<double> tp = fl(g("take_profit_limit_price"));
      if (tp && *tp != 0) {
        target = *tp;
        target_ok = true;
      } else if (std::optional<double> pt = fl(plan.d->at("target"))) {
        target = *pt;
        target_ok = true;
      }
      bool target_known = target_ok && target != 0;
      if (stop_from_plan && has_stop)
        warnings.push_back("the stop " + two(*plan_stop) +
                           " is in the plan only, not at the broker: set a stop alert (trader-alerts: alerts add --from-plan)");
      if (!stop_from_plan && plan_stop && *plan_stop != 0 && std::fabs(*bracket_stop - *plan_stop) > 0.005)
        warnings.push_back("the bracket stop " + two(*bracket_stop) + " differs from the plan's stop " + two(*plan_stop) +
                           ": the bracket's is the one the broker uses");
      std::optional<double> mlim = fl(C("max_loss_per_trade_usd"));
      std::optional<double> min_rr = fl(C("min_reward_risk"));
      bool rr_required = min_rr && *min_rr != 0;
      if (!has_stop) {
        Val rs = C("require_stop");
        if (!cfg.d->has("require_stop") || vove::truthy(rs))
          eb.push_back("stop: no stop. Every entry needs one (\"require_stop\": true): a bracket stop_loss_stop_price, "
                       "from vedudi-dido and davivo-rorevu");
        else
          warnings.push_back("no stop: the max loss is not capped, so it is not counted in the daily loss");
      } else if (entry_ok) {
        if (is_buy ? stop >= *entry - 0.005 : stop <= *entry + 0.005) {
          eb.push_back("stop: the stop " + two(stop) + " must be " + (is_buy ? "below" : "above") + " the entry " +
                       two(*entry) + " for a " + side);
        } else {
          double risk_shares = qty_ok ? qty : (value_known ? order_value : 0) / *entry;
          int64_t rc = risk_cents_of(*entry - stop);
          risk_per_share = (double)rc / 100;
          max_loss = round2(risk_shares * risk_per_share);
          max_loss_known = true;
          if (mlim && *mlim != 0 && max_loss > *mlim + 0.005)
            eb.push_back("loss: " + shares_text(risk_shares) + " shares x " + two(risk_per_share) + " risk a share = " +
                         money(max_loss) + " at the stop, over your " + money(*mlim) + " max loss per trade");
          if (!target_known) {
            if (rr_required)
              eb.push_back("reward:risk: no target to measure it against (min_reward_risk " + shares_text(*min_rr) + ")");
          } else if (is_buy ? target <= *entry + 0.005 : target >= *entry - 0.005) {
            eb.push_back("target: the target " + two(target) + " must be " + (is_buy ? "above" : "below") + " the entry " +
                         two(*entry) + " for a " + side);
          } else if (rc != 0) {
            double wc = std::nearbyint(std::fabs(target - *entry) * 100);
            reward_risk = round2(wc / (double)rc);
            rr_known = true;
            if (rr_required && *min_rr - 1e-9 > reward_risk)
              eb.push_back("reward:risk: " + two(reward_risk) + " (target " + two(target) + ", entry " + two(*entry) +
                           ", stop " + two(stop) + ") is under your minimum " + shares_text(*min_rr));
          }
        }
      }
      std::optional<double> dl = fl(C("max_daily_loss_usd"));
      bool dl_on = dl && *dl != 0;
      if (dl_on && max_loss_known) {
        double total = at_risk_today + batch_risk + max_loss;
        if (total > *dl + 0.005)
          eb.push_back("daily loss: " + money(at_risk_today + batch_risk) + " already at risk today plus " + money(max_loss) +
                       " for this one = " + money(total) + ", over your " + money(*dl) + " daily loss limit");
      }
      long long tlim = vove::to_int(vove::orv(C("max_trades_per_day"), Val(0)));
      long long entries = n_entries_today + passed_entries;
      if (tlim != 0 && entries >= tlim)
        eb.push_back("trades: " + std::to_string(n_entries_today) + " entries placed today plus " +
                     std::to_string(passed_entries) + " passed earlier in this batch, your limit is " +
                     std::to_string(tlim) + " a day");
      for (const std::string& w : window.first) eb.push_back(w);
      if (pdt_full)
        eb.push_back("pdt: " + std::to_string(dt_count) + " day trades in the last 5 business days (" +
                     vove::join(dt_list, ", ") +
                     "); a 4th trips the pattern-day-trader rule your broker applies (\"pdt_guard\": true)");
      if (has_stop && entry_ok && max_loss_known && risk_per_share != 0) {
        info.push_back("entry " + two(*entry) + " (" + ref_words(entry_ref) + "), stop " + two(stop) + ", target " +
                       (target_known ? two(target) : std::string("none")) + ": risk " + two(risk_per_share) + " a share");
        std::string line = "max loss " + money(max_loss);
        if (mlim && *mlim != 0) line += " (limit " + money(*mlim) + ")";
        line += ", reward:risk " + (rr_known ? two(reward_risk) : std::string("n/a"));
        if (min_rr && *min_rr != 0) line += " (min " + shares_text(*min_rr) + ")";
        info.push_back(line);
      }
      if (tlim != 0 || dl_on)
        info.push_back("today before this: " + std::to_string(entries) + " of " +
                       (tlim != 0 ? std::to_string(tlim) : std::string("unlimited")) + " trades, " +
                       money(at_risk_today + batch_risk) + " of " + (dl_on ? money(*dl) : std::string("no limit on")) +
                       " daily loss");
    }
    trader_risk::batch_rules(sym, side, seen_keys, placed_keys, n_placed, passed, cfg, eb);
    if (intent == "entry")
      for (const std::string& m : eb) reasons.push_back(m);
    else
      for (const std::string& m : eb) warnings.push_back("exit, not blocked: " + m);
    bool pass = reasons.empty();
    if (pass) {
      if (intent == "entry" && (side == "buy" || side == "sell")) {
        passed_entries++;
        if (max_loss_known) batch_risk += max_loss;
      }
      if (side == "buy" || side == "sell") {
        double sign = side == "buy" ? 1 : -1;
        if (value_known) {
          acct.cash -= sign * order_value;
          double now_value = oget(acct.value, sym);
          acct.value[sym] = side == "buy" ? now_value + order_value : std::max(0.0, now_value - order_value);
        }
        if (qty_ok)
          acct.shares[sym] = held + sign * qty;
        else if (entry_ok && value_known)
          acct.shares[sym] = held + sign * order_value / *entry;
      }
      passed++;
    }
    std::string amount = !notional_v.is_none() ? money(nf && *nf != 0 ? *nf : 0) : vove::pystr(qty_v) + " shares";
    results.l->push_back(vove::obj({{"index", Val(index)},
                                    {"symbol", Val(sym)},
                                    {"side", Val(side)},
                                    {"kind", Val(intent)},
                                    {"amount", Val(amount)},
                                    {"value_usd", value_known ? Val(round2(order_value)) : Val()},
                                    {"entry_ref", entry_ok ? Val(round2(*entry)) : Val()},
                                    {"entry_ref_from", entry_ref.empty() ? Val() : Val(entry_ref)},
                                    {"stop", stop_ok ? Val(stop) : Val()},
                                    {"target", target_ok ? Val(target) : Val()},
                                    {"risk_per_share", max_loss_known ? Val(risk_per_share) : Val()},
                                    {"max_loss", max_loss_known ? Val(max_loss) : Val()},
                                    {"reward_risk", rr_known ? Val(reward_risk) : Val()},
                                    {"fingerprint", Val(trader_risk::fingerprint(o))},
                                    {"verdict", Val(pass ? "PASS" : "BLOCK")},
                                    {"reasons", text_list(reasons)},
                                    {"warnings", text_list(warnings)},
                                    {"info", text_list(info)}}));
  }
  Val today_rec = vove::obj({{"orders_placed", Val(n_placed)},
                             {"entries_placed", Val(n_entries_today)},
                             {"loss_at_risk", Val(round2(at_risk_today))},
                             {"day_trades_5d", pdt_guard ? Val(dt_count) : Val()}});
  return vove::obj({{"date", Val(today)},
                    {"now_new_york", Val(trader_alerts::strf(now_local, false))},
                    {"paper", Val(paper)},
                    {"results", results},
                    {"pass", Val(passed)},
                    {"block", Val((long long)results.l->size() - passed)},
                    {"warnings", text_list(notes)},
                    {"cash_after", Val(round2(acct.cash))},
                    {"today", today_rec}});
}

}  // namespace vevazizov::ridovuri_risk
