// The unit economics recomputed from the model's assumptions, the model's
// months rolled up into years, and the lookups the checks make in model.json.
#include "runtime/errors.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_plan {

namespace {

std::string tn(const vove::Val& v) { return vove::type_name(v); }

// A non-dict container raises the TypeError that Python raises for subscripting, while an absent
// key becomes a PlanError telling the user how to refresh model.json. A key that is present but
// null is returned as it is, and the D call around each use then refuses it.
vove::Val required(const vove::Val& d, const std::string& key) {
  if (!d.is_dict()) throw vove::PyErr("TypeError", "'" + tn(d) + "' object is not subscriptable");
  const vove::Val* v = d.d->get(key);
  if (!v) throw PlanError("model.json's assumptions have no " + vove::str_repr(key) + ": run model.py run --write again");
  return *v;
}

vove::Decimal dec(long long v) { return vove::Decimal(v); }

// Halves round away from zero, so 12.345 becomes 12.35. The result goes through fnum, so a whole
// amount such as 3.00 comes back as the integer 3.
vove::Val two_places(const vove::Decimal& d) {
  return fnum(d.quantize(vove::Decimal(vove::BigInt(1LL), -2), vove::Rounding::HALF_UP));
}

}  // namespace

// Every input passes through D, so amounts stored as text such as "$1,200" work too. With price
// 100, take rate 20, one cost of 5 percent plus 2 fixed, 2 orders a month, churn 5 and cac 130:
// revenue is 20, cost 7, contribution 13, monthly contribution 26, ltv 26 / 0.05 = 520, ltv_cac 4
// and payback 5 months.
vove::Val unit_economics(const vove::Val& a) {
  vove::Decimal price = D(required(a, "price"), "price");
  vove::Decimal take = D(required(a, "take_rate_pct"), "take_rate_pct");
  // An absent customers entry is replaced by an empty dict, so the next lines report the exact
  // missing key as a PlanError rather than a type error.
  vove::Val customers = pgo(a, "customers", vove::Val::dict());
  vove::Decimal opcm = D(required(customers, "orders_per_customer_month"), "orders_per_customer_month");
  vove::Decimal churn = D(required(customers, "churn_monthly_pct"), "churn_monthly_pct");
  vove::Decimal cac = D(required(a, "cac"), "cac");
  std::vector<vove::Val> costs;
  for (const vove::Val& item : seed::items_of(pgo(a, "cost_per_order", vove::Val::list()))) {
    vove::Decimal p = D(pget(item, "pct_of_price", vove::Val(0)), "pct_of_price");
    // A cost may have a percentage part, a fixed part or both, and an absent part counts as 0.
    vove::Decimal amount = price * p / dec(100) + D(pget(item, "fixed", vove::Val(0)), "fixed");
    std::string label = vove::pystr(pgo(item, "label", vove::Val("cost")));
    costs.push_back(seed::obj({{"label", vove::Val(label)}, {"amount", fnum(amount)}}));
  }
  vove::Decimal revenue = price * take / dec(100);
  vove::Decimal cost = dec(0);
  // The total is summed from the stored amounts, not from the decimals computed above, so it
  // agrees with the costs listed in the result even where fnum has turned an amount into a double.
  for (const vove::Val& c : costs) cost = cost + D(pget(c, "amount", vove::Val()), "a number");
  vove::Decimal contribution = revenue - cost;
  vove::Decimal per_month = contribution * opcm;
  std::optional<vove::Decimal> ltv, ltv_cac, payback;
  // Lifetime is one over the monthly churn fraction, so zero churn has no finite ltv. The value
  // stays unset, which also avoids a division by zero.
  if (vove::cmp(churn, dec(0)) > 0) ltv = per_month / (churn / dec(100));
  // The ratio uses the unrounded ltv and needs a positive cac as its divisor.
  if (ltv && vove::cmp(cac, dec(0)) > 0) ltv_cac = *ltv / cac;
  // When a customer brings in nothing or loses money each month, the acquisition cost is never
  // earned back, so there is no payback figure.
  if (vove::cmp(per_month, dec(0)) > 0) payback = cac / per_month;
  vove::Val unit_raw = pget(a, "unit", vove::Val());
  std::string units;
  if (vove::truthy(pget(a, "units", vove::Val()))) {
    units = vove::pystr(pget(a, "units", vove::Val()));
  } else {
    vove::Val u = vor(unit_raw, vove::Val("order"));
    // Only the built plural needs a text unit, because "s" is appended to it. When units is given,
    // a unit of another type is simply turned into text below.
    if (!u.is_str()) throw vove::PyErr("TypeError", "unsupported operand type(s) for +: '" + tn(u) + "' and 'str'");
    units = u.s + "s";
  }
  std::string unit = vove::pystr(vor(unit_raw, vove::Val("order")));
  // Rounding happens only here, after all the arithmetic, and a figure that could not be computed
  // becomes null.
  auto opt = [&](const std::optional<vove::Decimal>& d) { return d ? two_places(*d) : vove::Val(); };
  return seed::obj({{"unit", vove::Val(unit)},
                    {"units", vove::Val(units)},
                    {"price", fnum(price)},
                    {"take_rate_pct", fnum(take)},
                    {"revenue_per_order", fnum(revenue)},
                    {"cost_per_order", fnum(cost)},
                    {"costs", vove::Val::list(costs)},
                    {"contribution_per_order", fnum(contribution)},
                    {"orders_per_customer_month", fnum(opcm)},
                    {"contribution_per_customer_month", fnum(per_month)},
                    {"churn_monthly_pct", fnum(churn)},
                    {"cac", fnum(cac)},
                    {"ltv", opt(ltv)},
                    {"ltv_cac", opt(ltv_cac)},
                    {"cac_payback_months", opt(payback)}});
}

// A list is handed back whole and a string is split into items. Dicts and other types raise the
// errors Python gives when such a value is sliced.
std::vector<vove::Val> month_rows(const vove::Val& model) {
  vove::Val v = pgo(model, "months", vove::Val::list());
  if (v.is_list()) return *v.l;
  if (v.is_str()) return seed::items_of(v);
  if (v.is_dict()) throw vove::PyErr("TypeError", "unhashable type: 'slice'");
  throw vove::PyErr("TypeError", "'" + tn(v) + "' object is not subscriptable");
}

vove::Val years_of(const vove::Val& model) {
  std::vector<vove::Val> rows = month_rows(model);
  std::vector<vove::Val> years;
  static const char* const KEYS[] = {"orders", "gmv", "revenue", "gross_profit", "opex", "net"};
  // Only complete years are rolled up, and at most three of them: 30 months give two records, and
  // the last six months are left out.
  for (size_t y = 1; y <= 3 && rows.size() >= 12 * y; ++y) {
    vove::Val rec = seed::obj({{"year", vove::Val(static_cast<long long>(y))}});
    for (const char* k : KEYS) {
      vove::Decimal sum = dec(0);
      // Year 2 covers indexes 12 to 23. A month without the key adds 0, but a month that holds
      // null for it makes D throw.
      for (size_t i = 12 * (y - 1); i < 12 * y; ++i) sum = sum + D(pget(rows[i], k, vove::Val(0)), "a number");
      rec.d->set(k, fnum(sum));
    }
    // Cash and customers are balances, not flows, so the year takes them from its last month
    // instead of adding them up.
    const vove::Val& last = rows[12 * y - 1];
    rec.d->set("cash_end", fnum(D(pget(last, "cash", vove::Val(0)), "a number")));
    rec.d->set("customers_end", pget(last, "customers", vove::Val()));
    years.push_back(rec);
  }
  return vove::Val::list(years);
}

// Month numbers start at 1. A number outside the model's months gives null, and so does a month
// without a date.
vove::Val date_of(const vove::Val& model, const vove::Val& n) {
  std::vector<vove::Val> rows = month_rows(model);
  if (n.is_str() || n.is_list() || n.is_dict())
    throw vove::PyErr("TypeError", "'<' not supported between instances of 'int' and '" + tn(n) + "'");
  vove::Decimal x = seed::dec_of(n);
  if (vove::cmp(x, dec(0)) > 0 && vove::cmp(x, dec(static_cast<long long>(rows.size()))) <= 0) {
    // This check comes after the range test, so a float raises only when it falls within the
    // months. Out of range it gives null like an integer.
    if (n.is_float()) throw vove::PyErr("TypeError", "list indices must be integers or slices, not float");
    long long i = seed_model::small_int(x);
    return pget(rows[static_cast<size_t>(i - 1)], "date", vove::Val());
  }
  return vove::Val();
}

// Accepts a bare number or a dict that wraps one under "value". Null, booleans and text that is no
// number give an empty result instead of an error, so callers can treat the figure as unknown.
std::optional<vove::Decimal> num_or_value(vove::Val v) {
  if (v.is_dict()) v = pget(v, "value", vove::Val());
  if (v.is_none() || v.is_bool()) return std::nullopt;
  try {
    return D(v, "a number");
  } catch (const PlanError&) {
    return std::nullopt;
  }
}

// Follows a Python membership test followed by a lookup. For a dict, a key holding null counts as
// absent. A list or string that lacks the key answers false, but one that contains it throws,
// because the lookup by a text key would then fail.
bool mue_has(const vove::Val& record, const std::string& key) {
  switch (record.kind) {
    case vove::Val::DICT: {
      const vove::Val* v = record.d->get(key);
      return v && !v->is_none();
    }
    case vove::Val::LIST:
      for (const vove::Val& item : *record.l)
        if (item.is_str() && item.s == key)
          throw vove::PyErr("TypeError", "list indices must be integers or slices, not str");
      return false;
    case vove::Val::STR:
      if (record.s.find(key) != std::string::npos)
        throw vove::PyErr("TypeError", "string indices must be integers, not 'str'");
      return false;
    default:
      throw vove::PyErr("TypeError", "argument of type '" + tn(record) + "' is not iterable");
  }
}

}  // namespace vevazizov::seed_plan
