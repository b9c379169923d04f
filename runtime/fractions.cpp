/*
 * Does exact arithmetic on integer pairs. The operators cross-multiply without reducing and pass
 * the pair to the two-argument constructor, which rejects a zero denominator and calls norm to
 * restore the reduced form. Whole numbers skip that step, as a denominator of 1 is already
 * reduced. to_double, trunc and round_half_even leave the type by integer division.
 */
#include "runtime/fractions.h"

#include <stdexcept>

#include "runtime/decimal.h"

namespace vove {

Fraction::Fraction(long long v) : num(v), den(1) {}

Fraction::Fraction(const BigInt& v) : num(v), den(1) {}

Fraction::Fraction(BigInt n, BigInt d) : num(std::move(n)), den(std::move(d)) {
  if (den.is_zero()) throw std::domain_error("Fraction(" + num.str() + ", 0)");
  norm();
}

void Fraction::norm() {
  // The sign moves to the numerator first; trunc, cmp and the rounding rely on a positive
  // denominator.
  if (den.neg) {
    num = -num;
    den = -den;
  }
  if (num.is_zero()) {
    den = BigInt(1);
    return;
  }
  BigInt g = gcd(num, den);
  if (!g.is_zero() && !(g.limbs.size() == 1 && g.limbs[0] == 1)) {
    num = divmod(num, g).first;
    den = divmod(den, g).first;
  }
}

Fraction Fraction::from_decimal(const Decimal& d) {
  if (!d.is_finite()) throw std::invalid_argument("cannot convert " + d.str() + " to Fraction");
  BigInt n = d.coeff;
  // Zero must not carry a sign, even when the decimal is a negative zero.
  n.neg = d.neg && !n.is_zero();
  if (d.exp < 0) {
    Decimal::check_expansion(-d.exp);
    return Fraction(std::move(n), BigInt::pow10(-d.exp));
  }
  Decimal::check_expansion(d.coeff.digit_count() + d.exp);
  return Fraction(n.mul_pow10(d.exp));
}

Fraction operator+(const Fraction& a, const Fraction& b) {
  return Fraction(a.num * b.den + b.num * a.den, a.den * b.den);
}

Fraction operator-(const Fraction& a, const Fraction& b) {
  return Fraction(a.num * b.den - b.num * a.den, a.den * b.den);
}

Fraction operator*(const Fraction& a, const Fraction& b) {
  return Fraction(a.num * b.num, a.den * b.den);
}

Fraction operator/(const Fraction& a, const Fraction& b) {
  BigInt n = a.num * b.den;
  if (b.num.is_zero()) throw std::domain_error("Fraction(" + n.str() + ", 0)");
  // A negative divisor makes this denominator negative, which norm then flips.
  return Fraction(std::move(n), a.den * b.num);
}

Fraction& Fraction::operator+=(const Fraction& f) { return *this = *this + f; }

Fraction& Fraction::operator/=(const Fraction& f) { return *this = *this / f; }

// Cross-multiplying keeps the order because both denominators are positive.
int cmp(const Fraction& a, const Fraction& b) { return cmp(a.num * b.den, b.num * a.den); }

double Fraction::to_double() const {
  if (num.is_zero()) return 0.0;
  // The value truncated to 40 or 41 significant digits, read back correctly
  // rounded: the digits beyond cannot move the nearest double.
  int64_t k = den.digit_count() - num.digit_count() + 40;
  // q is the magnitude times 10^k, so the decimal below gets exponent -k and the sign is applied
  // at the end.
  BigInt q = k >= 0 ? BigInt::divmod_abs(num.mul_pow10(k), den).first
                    : BigInt::divmod_abs(num, den.mul_pow10(-k)).first;
  return Decimal(q, -k).to_double() * (num.neg ? -1.0 : 1.0);
}

BigInt Fraction::trunc() const {
  BigInt q = BigInt::divmod_abs(num, den).first;
  // The division works on magnitudes, so -7/2 gives 3 and then -3.
  q.neg = num.neg && !q.is_zero();
  return q;
}

BigInt Fraction::round_half_even() const {
  auto [q, r] = divmod(num, den);
  // Compares twice the remainder with den to avoid halving. The correction only goes upward, which
  // suits a floored quotient: -7/2 as q = -4, r = 1 is a tie, and the even -4 stays.
  int c = cmp_abs(r.mul_small(2), den);
  if (c > 0 || (c == 0 && q.is_odd())) q = q + BigInt(1);
  return q;
}

}  // namespace vove
