// The 36-month engine: customers, orders, revenue, costs and cash month by
// month in exact decimals, the yearly and summary figures, the unit economics
// and the model value that becomes model.json.
#include <cstdio>

#include "tools/vevazizov_seed/model/model.h"

namespace vevazizov::seed_model {

// Projects 36 months from checked assumptions and packs the result into one JSON value. run_model
// calls validate, then runs a loop that carries customers, cash and the unrounded new-customer
// base from one month to the next and stores each month as a Row. Yearly sums, breakeven, burn and
// runway are read from those rows afterwards, so they agree with the monthly figures.
// unit_economics uses the assumptions alone. Where rounding happens affects the totals: most
// monthly amounts are rounded to cents and counts to whole numbers before later steps use them.
const vove::Decimal& CENT() {
  static const vove::Decimal cent = vove::Decimal::parse("0.01");
  return cent;
}

// Serves both as the number one and, through its zero exponent, as the pattern for quantizing to
// whole numbers.
const vove::Decimal& ONE() {
  static const vove::Decimal one(1LL);
  return one;
}

vove::Val fnum(const vove::Decimal& d) {
  if (d.is_finite() && vove::cmp(d, d.to_integral_value(vove::Rounding::HALF_EVEN)) == 0)
    return seed::int_val(d.to_int());
  return vove::Val(d.to_double());
}

// Rebuilds lists and objects at any depth, leaving out keys that start with an underscore. An
// empty key is kept, and testing for it first avoids looking at its first character.
vove::Val clean(const vove::Val& value) {
  if (value.is_list()) {
    vove::Val out = vove::Val::list();
    for (const vove::Val& v : *value.l) out.l->push_back(clean(v));
    return out;
  }
  if (value.is_dict()) {
    vove::Val out = vove::Val::dict();
    for (const auto& kv : value.d->items)
      if (kv.first.empty() || kv.first[0] != '_') out.d->set(kv.first, clean(kv.second));
    return out;
  }
  return value;
}

namespace {

const vove::Decimal& HUNDRED() {
  static const vove::Decimal h(100LL);
  return h;
}

// Ties round up, so 2.345 becomes 2.35.
vove::Decimal cents(const vove::Decimal& d) { return d.quantize(CENT(), vove::Rounding::HALF_UP); }
vove::BigInt whole(const vove::Decimal& d) { return d.quantize(ONE(), vove::Rounding::HALF_UP).to_int(); }
vove::Decimal dec(const vove::BigInt& n) { return vove::Decimal(n); }

// One month's results. Gross profit is revenue less cost of revenue, opex is payroll, marketing
// and other opex together, and net is gross profit less opex. These are built from amounts already
// in cents, so the columns add up exactly; gmv is not rounded.
struct Row {
  long long month = 0;
  std::string date;
  vove::BigInt new_customers, churned, customers, orders;
  vove::Decimal gmv, revenue, cost_of_revenue, gross_profit, payroll, marketing, other_opex, opex, net, cash;
};


}  // namespace

// With a price of 20, a take rate of 25, one cost of 10 percent plus 0.50 and 4 orders a month,
// revenue per order is 5, cost 2.50 and contribution 2.50, or 10 a month. Churn of 5 percent then
// gives an LTV of 200, and a CAC of 50 gives a ratio of 4 and a payback of 5 months.
vove::Val unit_economics(const A& a) {
  const vove::Decimal zero(0LL);
  vove::Decimal revenue = (a.price * a.take_rate_pct) / HUNDRED();
  vove::Decimal cost = zero;
  for (const Cost& c : a.cost_per_order) cost = cost + ((a.price * c.pct_of_price) / HUNDRED() + c.fixed);
  vove::Decimal contribution = revenue - cost;
  vove::Decimal per_month = contribution * a.orders_per_customer_month;
  vove::Decimal churn = a.churn_monthly_pct / HUNDRED();
  // Zero churn would mean dividing by zero, so LTV becomes null, and the ratio with it. A negative
  // contribution still gives a negative LTV but no payback.
  bool has_ltv = vove::cmp(churn, zero) > 0;
  vove::Decimal ltv = has_ltv ? per_month / churn : zero;
  bool has_ratio = has_ltv && vove::cmp(a.cac, zero) > 0;
  bool has_payback = vove::cmp(per_month, zero) > 0;
  return seed::obj({
      {"unit", vove::Val(a.unit)},
      {"price", fnum(a.price)},
      {"take_rate_pct", fnum(a.take_rate_pct)},
      {"revenue_per_order", fnum(revenue)},
      {"cost_per_order", fnum(cost)},
      {"contribution_per_order", fnum(contribution)},
      {"orders_per_customer_month", fnum(a.orders_per_customer_month)},
      {"contribution_per_customer_month", fnum(per_month)},
      {"churn_monthly_pct", fnum(a.churn_monthly_pct)},
      {"cac", fnum(a.cac)},
      {"ltv", has_ltv ? fnum(cents(ltv)) : vove::Val()},
      {"ltv_cac", has_ratio ? fnum(cents(ltv / a.cac)) : vove::Val()},
      {"cac_payback_months", has_payback ? fnum(cents(a.cac / per_month)) : vove::Val()},
  });
}

vove::Val run_model(const vove::Val& assumptions) {
  const A a = validate(assumptions);
  const vove::Decimal zero(0LL);
  vove::BigInt customers = whole(a.starting);
  vove::Decimal cash = a.cash_at_start;
  vove::Decimal new_base = a.new_month_1;
  std::vector<Row> rows;
  for (long long m = 1; m <= 36; ++m) {
    Row r;
    r.month = m;
    // Growth starts in month 2, and month 13 is the first to use the second rate. The base stays
    // unrounded so that slow growth adds up: 10 at 4 percent runs 10, 10.4, 10.816 and is reported
    // as 10, 10, 11, whereas rounding the base would hold it at 10.
    if (m >= 2) new_base = new_base * (ONE() + a.new_growth_pct[(m - 1) / 12] / HUNDRED());
    r.new_customers = whole(new_base);
    // Churn is taken from the customers carried in, before this month's new ones join: 100
    // customers at 5 percent with 10 new gives 5 churned and 105 at the end.
    r.churned = whole((dec(customers) * a.churn_monthly_pct) / HUNDRED());
    customers = customers - r.churned + r.new_customers;
    r.customers = customers;
    // Orders come from the month-end count, so new customers order in the month they join.
    r.orders = whole(dec(customers) * a.orders_per_customer_month);
    r.gmv = dec(r.orders) * a.price;
    r.revenue = cents((r.gmv * a.take_rate_pct) / HUNDRED());
    vove::Decimal cor = zero;
    for (const Cost& c : a.cost_per_order)
      cor = cor + dec(r.orders) * ((a.price * c.pct_of_price) / HUNDRED() + c.fixed);
    // The cost lines are summed unrounded and rounded once, which avoids a rounding difference for
    // each line.
    r.cost_of_revenue = cents(cor);
    r.gross_profit = r.revenue - r.cost_of_revenue;
    vove::Decimal pay = zero;
    // Both end months are paid: a role from month 3 to month 5 costs three months.
    for (const Role& role : a.payroll)
      if (role.start_month <= m && m <= role.end_month) pay = pay + role.monthly * role.count;
    r.payroll = cents(pay * (ONE() + a.payroll_overhead_pct / HUNDRED()));
    r.marketing = cents(dec(r.new_customers) * a.cac);
    vove::Decimal recurring = zero, once = zero;
    for (const Opex& o : a.opex)
      if (o.start_month <= m) recurring = recurring + o.monthly;
    for (const Once& o : a.one_off)
      if (o.month == m) once = once + o.cost;
    // A one-off cost appears in other opex in its own month only.
    r.other_opex = cents(recurring + once);
    r.opex = (r.payroll + r.marketing) + r.other_opex;
    r.net = r.gross_profit - r.opex;
    // The raise goes into cash but not net, so it changes runway without hiding burn or moving
    // breakeven. It counts within its own month, before that month's balance is tested.
    cash = (cash + r.net) + (m == a.raise_month ? a.raise : zero);
    r.cash = cash;
    // Counts calendar months from January of the start year, beginning at zero. With a start of
    // 2027-11, month 3 gives 3 + 11 - 2 = 12, which is 2028-01.
    long long i = m + a.start_month - 2;
    char date[48];
    std::snprintf(date, sizeof date, "%04lld-%02lld", a.start_year + i / 12, i % 12 + 1);
    r.date = date;
    rows.push_back(std::move(r));
  }

  vove::Decimal revenue_y[3] = {zero, zero, zero}, gmv_y[3] = {zero, zero, zero}, net_y[3] = {zero, zero, zero};
  for (const Row& r : rows) {
    size_t y = (r.month - 1) / 12;
    revenue_y[y] = revenue_y[y] + r.revenue;
    gmv_y[y] = gmv_y[y] + r.gmv;
    net_y[y] = net_y[y] + r.net;
  }
  long long breakeven = 0;
  // Walks back from month 36 while net is not negative, so breakeven is the month from which no
  // later loss follows. A profit in month 5 does not count if month 8 loses money. A loss in month
  // 36 leaves it at 0.
  for (long long m = 36; m >= 1 && vove::cmp(rows[m - 1].net, zero) >= 0; --m) breakeven = m;
  size_t worst = 0, low = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    // The strict comparison keeps the earliest month on a tie.
    if (vove::cmp(rows[i].net, rows[worst].net) < 0) worst = i;
    if (vove::cmp(rows[i].cash, rows[low].cash) < 0) low = i;
  }
  vove::Decimal peak_burn = vove::cmp(rows[worst].net, zero) < 0 ? -rows[worst].net : zero;
  bool burns = vove::cmp(peak_burn, zero) > 0;
  long long cash_out = 0;
  for (const Row& r : rows)
    if (vove::cmp(r.cash, zero) < 0) {
      cash_out = r.month;
      break;
    }
  // Runway counts the months before cash first drops below zero: 7 gives 6 and 1 gives 0. A
  // balance of exactly zero is not out of cash, and a later recovery does not extend the count.
  long long runway = cash_out ? cash_out - 1 : 36;
  vove::Decimal funds_total = zero;
  vove::Val funds = vove::Val::dict();
  for (const auto& [label, amount] : a.use_of_funds) {
    funds_total = funds_total + amount;
    funds.d->set(label, fnum(amount));
  }
  // The comparison is exact, and an empty list never matches, even with a raise of zero.
  bool funds_match = !a.use_of_funds.empty() && vove::cmp(funds_total, a.raise) == 0;

  vove::Val months = vove::Val::list();
  for (const Row& r : rows)
    months.l->push_back(seed::obj({
        {"month", vove::Val(r.month)},
        {"date", vove::Val(r.date)},
        {"new_customers", seed::int_val(r.new_customers)},
        {"churned", seed::int_val(r.churned)},
        {"customers", seed::int_val(r.customers)},
        {"orders", seed::int_val(r.orders)},
        {"gmv", fnum(r.gmv)},
        {"revenue", fnum(r.revenue)},
        {"cost_of_revenue", fnum(r.cost_of_revenue)},
        {"gross_profit", fnum(r.gross_profit)},
        {"payroll", fnum(r.payroll)},
        {"marketing", fnum(r.marketing)},
        {"other_opex", fnum(r.other_opex)},
        {"opex", fnum(r.opex)},
        {"net", fnum(r.net)},
        {"cash", fnum(r.cash)},
    }));
  // Months count from 1, so 0 can mean that the event did not happen, which is written as null.
  auto month_or_null = [](long long m) { return m ? vove::Val(m) : vove::Val(); };
  vove::Val summary = seed::obj({
      {"company", vove::Val(a.company)},
      {"currency", vove::Val(a.currency)},
      {"unit", vove::Val(a.unit)},
      {"months", vove::Val(36LL)},
      {"start_month", vove::Val(rows.front().date)},
      {"end_month", vove::Val(rows.back().date)},
      {"revenue_y1", fnum(revenue_y[0])},
      {"revenue_y2", fnum(revenue_y[1])},
      {"revenue_y3", fnum(revenue_y[2])},
      {"gmv_y1", fnum(gmv_y[0])},
      {"gmv_y2", fnum(gmv_y[1])},
      {"gmv_y3", fnum(gmv_y[2])},
      {"net_y1", fnum(net_y[0])},
      {"net_y2", fnum(net_y[1])},
      {"net_y3", fnum(net_y[2])},
      {"breakeven_month", month_or_null(breakeven)},
      {"breakeven_date", breakeven ? vove::Val(rows[breakeven - 1].date) : vove::Val()},
      {"peak_burn", fnum(peak_burn)},
      {"peak_burn_month", burns ? vove::Val(rows[worst].month) : vove::Val()},
      {"runway_months", vove::Val(runway)},
      {"cash_out_month", month_or_null(cash_out)},
      {"cash_low", fnum(rows[low].cash)},
      {"cash_low_month", vove::Val(rows[low].month)},
      {"cash_end", fnum(rows.back().cash)},
      {"customers_end", seed::int_val(rows.back().customers)},
      {"raise", fnum(a.raise)},
      {"raise_month", vove::Val(a.raise_month)},
      {"use_of_funds", funds},
      {"use_of_funds_total", fnum(funds_total)},
      {"funds_match", vove::Val(funds_match)},
  });
  // The assumptions are stored as they were supplied, apart from underscore keys; defaults filled
  // in by validate do not appear among them.
  return seed::obj({
      {"created_by", vove::Val("didu-duviz")},
      {"assumptions", clean(assumptions)},
      {"months", months},
      {"summary", summary},
      {"unit_economics", unit_economics(a)},
      {"note", vove::Val("Projections from your own assumptions: a plan, not a forecast. Not investment advice.")},
  });
}

}  // namespace vevazizov::seed_model
