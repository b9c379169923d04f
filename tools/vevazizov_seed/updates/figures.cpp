// The figures of the letters: rounding, dollar and metric texts, month
// names, net burn, runway and the month-over-month change.
#include <string_view>

#include "runtime/text.h"
#include "tools/vevazizov_seed/seed.h"
#include "tools/vevazizov_seed/updates/updates.h"

namespace vevazizov::seed_updates {

namespace {

constexpr std::string_view MONTH_NAMES[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};

// One times ten to the power e: rnd with 2 places passes -2 and so quantizes to steps of 0.01.
vove::Decimal exp10(int64_t e) { return vove::Decimal(vove::BigInt(1LL), e); }

bool whole(const vove::Decimal& d) { return !d.is_nan() && d.is_integral(); }

vove::Decimal zero() { return vove::Decimal(0LL); }

// Fixed notation with "," between groups of three digits of the integer part.
std::string grouped(const vove::Decimal& d) { return d.format(",f"); }

// The caller supplies holder to keep the value alive; the returned reference is valid only as long
// as holder is, and changes if holder is reused. This is why burn_of has a separate one for the
// previous month.
const vove::Val& entry_of(const vove::Val& by, const std::string& month, vove::Val& holder) {
  holder = vove::get(by, month);
  return holder;
}

}  // namespace

std::string trim(const vove::Decimal& d) { return seed_deck::trim(d); }

// Ties go away from zero: 0.25 at one place gives 0.3, and -0.25 gives -0.3.
vove::Decimal rnd(const vove::Decimal& d, int64_t places) { return d.quantize(exp10(-places), vove::Rounding::HALF_UP); }

// Cents appear only if the amount has a fraction: 7875 gives "$7,875" and 7875.5 gives
// "$7,875.50". The sign goes before the dollar sign and is taken after rounding, so -0.001 gives
// "$0.00" without a minus.
std::string money(const vove::Decimal& amount) {
  const vove::Decimal q = rnd(amount, whole(amount) ? 0 : 2);
  const bool neg = vove::cmp(q, zero()) < 0;
  return std::string(neg ? "-" : "") + "$" + grouped(q.abs());
}

// Below a million the full amount is shown. From there two decimals are kept, and one from ten
// million up: 1,234,567 gives "$1.23M" and 12,345,678 gives "$12.3M".
std::string short_money(const vove::Decimal& amount) {
  const vove::Decimal a = amount.abs();
  if (vove::cmp(a, vove::Decimal(1000000LL)) < 0) return money(amount);
  const int64_t places = vove::cmp(a, vove::Decimal(10000000LL)) < 0 ? 2 : 1;
  return "$" + trim(rnd(amount / vove::Decimal(1000000LL), places)) + "M";
}

// A unit other than "usd" and "pct" is shown as a plain number with grouped digits, which covers
// the default "count" from metric_rows.
std::string show(const vove::Val& value, const std::string& unit) {
  const vove::Decimal d = D(value, "a number");
  if (unit == "usd") return money(d);
  if (unit == "pct") return trim(rnd(d, 2)) + "%";
  if (whole(d)) return seed::commas(d.to_int());
  return grouped(d);
}

std::string month_name(const std::string& key) {
  const auto [y, m] = parse_month(key, "month");
  return std::string(MONTH_NAMES[m - 1]) + " " + std::to_string(y);
}

std::string short_month(const std::string& key) {
  const auto [y, m] = parse_month(key, "month");
  return std::string(MONTH_NAMES[m - 1].substr(0, 3)) + " " + std::to_string(y);
}

// The minus sign counts towards the width: -5 at width 4 gives "-005". A number that is already
// longer is not cut.
std::string pad(const vove::BigInt& n, size_t width) {
  std::string digits = n.digits();
  const bool neg = n.neg;
  const size_t used = digits.size() + (neg ? 1 : 0);
  if (used < width) digits.insert(0, width - used, '0');
  return (neg ? "-" : "") + digits;
}

// Counts months from year 0, so that crossing a year needs no special case. For "2025-01" and -1:
// 12 * 2025 + 0 - 1 = 24299, which divides into 2024 and 11, giving "2024-12". BigInt lets n be
// large, as when a tiny burn puts the end of the cash far away.
std::string add_months(const std::string& month, const vove::BigInt& n) {
  const auto [y, m] = parse_month(month, "month");
  const vove::BigInt t = vove::BigInt(12LL) * vove::BigInt((long long)y) + vove::BigInt((long long)(m - 1)) + n;
  const auto [q, r] = vove::divmod(t, vove::BigInt(12LL));
  return pad(q, 4) + "-" + pad(r + vove::BigInt(1LL), 2);
}

// A stored net_burn wins. Otherwise it is last month's cash plus new money minus this month's
// cash: 100,000 + 20,000 - 105,000 = 15,000. A negative result means cash grew. Empty if the
// month, the month before or either cash figure is missing; a missing money_in counts as zero.
std::optional<vove::Decimal> burn_of(const vove::Val& data, const std::string& month) {
  const vove::Val by = months_by_key(data);
  vove::Val holder;
  const vove::Val& entry = entry_of(by, month, holder);
  if (!vove::truthy(entry)) return std::nullopt;
  const vove::Val override_burn = vove::get(entry, "net_burn");
  if (entry.is_dict() && entry.d->has("net_burn") && !override_burn.is_none()) return D(override_burn, "a number");
  vove::Val prev_holder;
  const vove::Val& prev = entry_of(by, add_months(month, vove::BigInt(-1LL)), prev_holder);
  const vove::Val cash = vove::get(entry, "cash");
  if (cash.is_none() || !vove::truthy(prev)) return std::nullopt;
  const vove::Val prev_cash = vove::get(prev, "cash");
  if (prev_cash.is_none()) return std::nullopt;
  const vove::Val in = vove::get(entry, "money_in");
  return D(prev_cash, "a number") + (vove::truthy(in) ? D(in, "a number") : zero()) - D(cash, "a number");
}

// Averages the burn of up to three months ending with this one. With 90,000 in cash and burns of
// 10,000, 12,000 and 14,000, the average is 12,000 and 7.5 months are left; rounded up to 8, that
// takes "2025-06" to "2026-02".
Runway runway(const vove::Val& data, const std::string& month) {
  Runway r;
  const vove::Val entry = vove::get(months_by_key(data), month);
  const vove::Val cash = vove::get(entry, "cash");
  if (!cash.is_none()) r.cash = D(cash, "a number");
  r.burn = burn_of(data, month);
  std::vector<vove::Decimal> burns;
  for (long long i = 0; i < 3; ++i) {
    const std::optional<vove::Decimal> b = burn_of(data, add_months(month, vove::BigInt(-i)));
    // Stops at the first gap instead of skipping it, so the average covers consecutive months
    // ending with the requested one.
    if (!b) break;
    burns.push_back(*b);
  }
  if (!burns.empty()) {
    vove::Decimal sum = zero();
    for (const vove::Decimal& b : burns) sum = sum + b;
    r.avg_burn = sum / vove::Decimal((long long)burns.size());
    r.avg_months = int64_t(burns.size());
  }
  // A zero or negative average leaves months_left empty, since the cash is not running out; it
  // also keeps the division below from meeting a zero.
  if (r.cash && r.avg_burn && vove::cmp(*r.avg_burn, zero()) > 0) {
    const vove::Decimal q = *r.cash / *r.avg_burn;
    r.months_left = rnd(q, 1);
    r.end_month = add_months(month, q.to_integral_value(vove::Rounding::CEILING).to_int());
  }
  return r;
}

// The text and its sign: 7000 to 7875 is "up 12.5%" with 1. Percentages are compared in points, so
// 4.25 to 5.5 is "up 1.25 pts". No ratio exists from a previous zero, so that case gets words
// instead.
Change change(const vove::Val& cur, const vove::Val& prev, const std::string& unit) {
  if (prev.is_none()) return {"new this month", 0};
  const vove::Decimal c = D(cur, "a number"), p = D(prev, "a number");
  auto told = [](const vove::Decimal& d, const char* suffix) -> Change {
    // Tested on the rounded difference, so a move from 10,000 to 10,004, 0.04%, counts as flat.
    if (d.is_zero()) return {"flat", 0};
    const bool up = vove::cmp(d, zero()) > 0;
    return {std::string(up ? "up " : "down ") + trim(d.abs()) + suffix, up ? 1 : -1};
  };
  if (unit == "pct") return told(rnd(c - p, 2), " pts");
  if (p.is_zero()) return c.is_zero() ? Change{"flat", 0} : Change{"new this month", 0};
  // Divides by the size of the old value, so the sign follows the direction of the move: -100 to
  // -50 is up 50%.
  return told(rnd((c - p) / p.abs() * vove::Decimal(100LL), 1), "%");
}

// Reads the wording made by change: "up 12.5%" becomes "+12.5%", and other texts pass unchanged.
// The "up " and "down " prefixes there and here must stay the same.
std::string mom(const Change& c) {
  if (c.text.rfind("up ", 0) == 0 || c.text.rfind("down ", 0) == 0)
    return std::string(c.sign > 0 ? "+" : "-") + c.text.substr(c.text.find(' ') + 1);
  return c.text;
}

}  // namespace vevazizov::seed_updates
