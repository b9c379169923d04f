// Money, percentages and share counts read from free text, and the three
// text forms in which amounts leave the tool.
#include <cmath>
#include <cstdlib>

#include "runtime/decimal.h"
#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/seed.h"
#include "tools/vevazizov_seed/terms/terms.h"

namespace vevazizov::seed_terms {

namespace {

// Free text becomes exact fractions and goes back to text only at the end. The parsers take a
// value's trimmed display form, check it against a full pattern, and pass the digits to frac_of,
// so no binary rounding enters the sums; input that does not fit raises a TermsError naming the
// label. The formatters convert to double just for printing, and short_m falls back on money for
// small amounts.
std::string display(const vove::Val& value) { return vove::strip(vove::pystr(value)); }

// The caret and dollar in the pattern do the anchoring at both ends, so a pattern without them
// would accept trailing text. out is written even when nothing matched.
bool whole_match(const std::string& pattern, const std::string& text, vove::re::Match* out = nullptr) {
  vove::re::Match m = vove::re::compile(pattern).match_at(vove::to_u32(text));
  if (out) *out = m;
  return m.matched;
}

std::string remove(std::string text, const std::string& what) { return vove::replace_all(std::move(text), what, ""); }

}  // namespace

vove::Fraction frac_of(const std::string& text) {
  return vove::Fraction::from_decimal(vove::Decimal::parse(seed::ascii_digits(text)));
}

vove::Fraction parse_money(const vove::Val& value, const std::string& label) {
  auto refuse = [&]() {
    return TermsError(label + " wants an amount like 500k, 1.5m or 1500000, got " + vove::repr(value));
  };
  std::string s = vove::lower(display(value));
  // A comma separates groups of three digits and nothing else: "1,5m" with a
  // decimal comma is refused instead of being read as fifteen million.
  if (s.find(',') != std::string::npos &&
      !whole_match("^\\d{1,3}(?:,\\d{3})+(?:\\.\\d+)?[kmb]?$", remove(remove(s, "$"), " ")))
    throw refuse();
  // Commas may go only now that their grouping has been checked; removed earlier, "1,5m" would
  // read as 15m.
  s = remove(remove(remove(s, ","), "$"), " ");
  vove::re::Match m;
  if (!whole_match("^(\\d+(?:\\.\\d+)?)([kmb]?)$", s, &m)) throw refuse();
  // "$1.5m" arrives as "1.5" and "m": 3/2 times 1000000 is exactly 1500000.
  vove::Fraction x = frac_of(m.group(1));
  const std::string scale = m.group(2);
  if (scale == "k") x = x * vove::Fraction(1000LL);
  if (scale == "m") x = x * vove::Fraction(1000000LL);
  if (scale == "b") x = x * vove::Fraction(1000000000LL);
  // The pattern admits no minus sign, so what this stops is zero, which later divisions by the
  // amount could not take.
  if (vove::cmp(x, vove::Fraction(0LL)) <= 0) throw TermsError(label + " must be more than zero");
  return x;
}

vove::Fraction parse_pct(const vove::Val& value, const std::string& label, const vove::Fraction& max) {
  const std::string s = display(value);
  const bool has_sign = !s.empty() && s.back() == '%';
  vove::re::Match m;
  if (!whole_match("^(\\d+(?:\\.\\d+)?)%?$", s, &m))
    throw TermsError(label + " wants a percentage like 20 or 20%, got " + vove::repr(value));
  vove::Fraction v = frac_of(m.group(1));
  // A bare 0.2 could mean 20% or 0.2%, so it is refused; with the sign, "0.5%" is accepted as
  // 1/200. A bare 0 or 1 passes.
  if (vove::cmp(v, vove::Fraction(0LL)) > 0 && vove::cmp(v, vove::Fraction(1LL)) < 0 && !has_sign)
    throw TermsError(label + ": write 20 for 20% (got " + s + ")");
  v = v / vove::Fraction(100LL);
  // v and max are both fractions of one here, so a max of 1/2 is shown as 50%.
  if (vove::cmp(v, vove::Fraction(0LL)) < 0 || vove::cmp(v, max) > 0)
    throw TermsError(label + " must be between 0 and " + (max * vove::Fraction(100LL)).trunc().str() + "%");
  return v;
}

// Separators are dropped without checking their grouping, so "1_000,000" is one million. Zero is
// accepted, but a decimal point is not.
vove::BigInt parse_shares(const vove::Val& value, const std::string& label) {
  const std::string s = remove(remove(display(value), ","), "_");
  if (!whole_match("^\\d+$", s))
    throw TermsError(label + " wants a whole number of shares, got " + vove::repr(value));
  return vove::BigInt::parse(seed::ascii_digits(s));
}

std::string money(const vove::Fraction& x) {
  // Cents appear only when the amount is not whole: 1500000 gives $1,500,000 and 1/2 gives $0.50.
  const bool whole = x.den == vove::BigInt(1LL);
  std::string text = "$";
  return text + vove::commas(vove::fmt_f(x.to_double(), whole ? 0 : 2));
}

std::string pct(const vove::Fraction& x) { return vove::fmt_f(x.to_double() * 100, 2) + "%"; }

std::string short_m(const vove::Fraction& x) {
  const double v = x.to_double();
  constexpr struct {
    double divisor;
    const char* suffix;
  } units[] = {{1, ""}, {1e3, "K"}, {1e6, "M"}, {1e9, "B"}};
  // This first choice uses the unrounded value; the loop below may still move it up, but not
  // beyond B.
  int u = v >= 1e9 ? 3 : v >= 1e6 ? 2 : v >= 1e3 ? 1 : 0;
  // The unit is settled after rounding, as the deck's short amounts are, so
  // that 999,999.999 reads $1M and never $1000K.
  while (u < 3 && std::strtod(vove::fmt_f(v / units[u].divisor, 2).c_str(), nullptr) >= 1000) ++u;
  if (u == 0) return money(x);
  // Two decimals are always printed, so stripping zeros stops at the point at the latest: "100.00"
  // becomes "100." and then "100", and 1500000 reads $1.5M.
  std::string t = vove::fmt_f(v / units[u].divisor, 2);
  while (!t.empty() && t.back() == '0') t.pop_back();
  while (!t.empty() && t.back() == '.') t.pop_back();
  return "$" + t + units[u].suffix;
}

}  // namespace vevazizov::seed_terms
