// Day numbers and the value arithmetic of the earnings reader: integers stay
// integers while every operand is one, a missing value gives no ratio, and
// ratios are percentages rounded to one decimal.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/analyst.h"

namespace vevazizov::trader_analyst {

using vove::Val;

namespace {

// Converts dates to day numbers and back, and does the arithmetic on Val numbers. dnum and diso
// share one count in which 0000-03-01 is day 0, so two dnum results can be subtracted to get days.
// vsum and vsub stay in 64-bit integers while the operands pass small_int, and otherwise go
// through numeric as doubles, where a non-number counts as 0.0. margin and pct return None when
// there is no usable base, which callers must tell apart from a ratio of zero.
bool small_int(const Val& v) { return v.is_int() && v.s.empty(); }

double numeric(const Val& v) {
  if (v.is_bool() || v.is_int() || v.is_float()) return v.num();
  return 0.0;
}

// C++ division cuts toward zero, but the 400-year eras need rounding down: for -1 and 400 the
// quotient 0 is lowered to -1, which keeps the remainder within the era positive.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

Val round1(double x) { return Val(vove::round_n(x, 1)); }

}  // namespace

// Accepts YYYY-MM-DD or YYYYMMDD with a real calendar day, and throws a ValueError for anything
// else, including an empty text.
std::int64_t dnum(const std::string& text) {
  auto bad = [&]() -> std::int64_t {
    throw vove::PyErr("ValueError", "Invalid isoformat string: " + vove::str_repr(text));
  };
  std::size_t yi = 0, mi = 0, di = 0;
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    mi = 5, di = 8;
  } else if (text.size() == 8) {
    mi = 4, di = 6;
  } else {
    return bad();
  }
  auto digits = [&](std::size_t at, std::size_t n, std::int64_t& out) {
    out = 0;
    for (std::size_t k = at; k < at + n; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
      out = out * 10 + (text[k] - '0');
    }
    return true;
  };
  std::int64_t y = 0, m = 0, d = 0;
  if (!digits(yi, 4, y) || !digits(mi, 2, m) || !digits(di, 2, d)) return bad();
  static constexpr int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be checked before it is used as an index into days_in.
  if (y < 1 || m < 1 || m > 12 || d < 1) return bad();
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const int month_len = days_in[m - 1] + ((m == 2 && leap) ? 1 : 0);
  if (d > month_len) return bad();
  // The year is counted from March, which puts the leap day last; January and February therefore
  // belong to the year before.
  if (m <= 2) --y;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - 400 * era;
  const std::int64_t mp = m >= 3 ? m - 3 : m + 9;
  // Days since 1 March. For 1 January mp is 10, and (153 * 10 + 2) / 5 gives 306, the days from
  // March through December.
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  // Each 400-year era has 146097 days, so 2000-03-01 is 5 * 146097 = 730485.
  return 146097 * era + doe;
}

std::string diso(std::int64_t n) {
  const std::int64_t era = floor_div(n, 146097);
  const std::int64_t doe = n - era * 146097;
  // Takes out the leap days before dividing by 365. On the era's last day, 146096, this is (146096
  // - 100 + 4 - 1) / 365 = 399; without the correction it would be 400, a year too far.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

Val vsum(const std::vector<Val>& values) {
  std::int64_t total = 0;
  std::size_t k = 0;
  // Adds integers exactly up to the first value that is not one; if that never comes, the result
  // is an integer, and an empty list gives 0.
  for (; k < values.size() && small_int(values[k]); ++k) total += values[k].i;
  if (k == values.size()) return Val(static_cast<long long>(total));
  std::vector<double> xs;
  xs.reserve(values.size() - k + 1);
  xs.push_back(static_cast<double>(total));
  for (; k < values.size(); ++k) xs.push_back(numeric(values[k]));
  double s = 0.0, c = 0.0;
  for (double x : xs) {
    const double t = s + x;
    // Compensated summation: c collects the low digits lost in each addition. For 1e16, 1.0 and
    // -1e16 the running sum ends at 0 but c holds 1, so the result is 1.
    if (std::fabs(x) <= std::fabs(s)) {
      c += (s - t) + x;
    } else {
      c += (x - t) + s;
    }
    s = t;
  }
  // Once a sum reaches infinity c becomes NaN, and adding it would spoil the infinite total.
  if (c != 0.0 && std::isfinite(c)) s += c;
  return Val(s);
}

Val vsub(const Val& a, const Val& b) {
  if (small_int(a) && small_int(b)) return Val(static_cast<long long>(a.i - b.i));
  return Val(numeric(a) - numeric(b));
}

// A whole of zero or None gives None, which also keeps the division off zero. 30 of 80 gives 37.5.
Val margin(const Val& part, const Val& whole) {
  if (part.is_none() || !vove::truthy(whole)) return Val();
  return round1(numeric(part) * 100.0 / numeric(whole));
}

Val pct(const Val& now, const Val& old) {
  if (now.is_none() || old.is_none() || !vove::truthy(old)) return Val();
  if ((old.is_int() || old.is_float()) && numeric(old) == 0.0) return Val();
  if (old.is_str() || old.is_list() || old.is_dict()) return Val();
  const double base = old.is_bool() ? 1.0 : numeric(old);
  // Dividing by the size of the base keeps the sign meaning up or down when the base is negative:
  // from -50 to -25 is +50.0, not -50.0.
  return round1(numeric(vsub(now, old)) * 100.0 / std::fabs(base));
}

Val vround(const Val& value, int n) {
  // Rounds through decimal text, so the result is the float that the printed digits parse to.
  // Integers, None, NaN and the infinities come back unchanged.
  if (value.is_float() && std::isfinite(value.f)) return Val(*vove::parse_float(vove::fmt_f(value.f, n)));
  return value;
}

}  // namespace vevazizov::trader_analyst
