#include "runtime/decimal.h"

#include <algorithm>

namespace vove {

namespace {

[[noreturn]] void invalid_operation() {
  throw DecimalError("decimal.InvalidOperation", "[<class 'decimal.InvalidOperation'>]");
}

[[noreturn]] void division_undefined() {
  throw DecimalError("decimal.InvalidOperation", "[<class 'decimal.DivisionUndefined'>]");
}

[[noreturn]] void division_by_zero() {
  throw DecimalError("decimal.DivisionByZero", "[<class 'decimal.DivisionByZero'>]");
}

// c x 10^k (k >= 0) within the expansion limit.
BigInt scale_up(const BigInt& c, __int128 k) {
  if (c.is_zero() || k <= 0) return c;
  __int128 digits = c.digit_count() + k;
  Decimal::check_expansion(digits > Decimal::MAX_EXPANSION ? Decimal::MAX_EXPANSION + 1
                                                           : static_cast<int64_t>(digits));
  return c.mul_pow10(static_cast<int64_t>(k));
}

bool round_up(Rounding mode, int half_cmp, bool last_odd, bool negative) {
  switch (mode) {
    case Rounding::HALF_EVEN: return half_cmp > 0 || (half_cmp == 0 && last_odd);
    case Rounding::HALF_UP: return half_cmp >= 0;
    case Rounding::HALF_DOWN: return half_cmp > 0;
    case Rounding::UP: return true;
    case Rounding::DOWN: return false;
    case Rounding::CEILING: return !negative;
    case Rounding::FLOOR: return negative;
  }
  return false;
}

Decimal finite(bool negative, BigInt coeff, int64_t exp) {
  Decimal d;
  d.neg = negative;
  d.coeff = std::move(coeff);
  d.coeff.neg = false;
  d.exp = exp;
  return d;
}

// Position of the most significant digit (Python's "adjusted" exponent).
int64_t adjusted(const Decimal& d) { return d.exp + d.coeff.digit_count() - 1; }

// Magnitude order of two non-zero finite values without aligning exponents
// that lie far apart.
int cmp_mag(const Decimal& a, const Decimal& b) {
  int64_t aa = adjusted(a), ab = adjusted(b);
  if (aa != ab) return aa < ab ? -1 : 1;
  // Equal adjusted exponents: the gap is below the digit counts.
  int64_t e = std::min(a.exp, b.exp);
  return cmp_abs(a.coeff.mul_pow10(a.exp - e), b.coeff.mul_pow10(b.exp - e));
}

// coeff x 10^(exp - e) with d's sign, for a gap the caller has bounded.
BigInt aligned(const Decimal& d, int64_t e) {
  BigInt r = d.coeff.mul_pow10(d.exp - e);
  r.neg = d.neg && !r.is_zero();
  return r;
}

// Sum of two finite values, before the context rounding.
Decimal add_finite(const Decimal& a, const Decimal& b) {
  bool za = a.coeff.is_zero(), zb = b.coeff.is_zero();
  int64_t e = std::min(a.exp, b.exp);
  if (za && zb) return finite(a.neg && b.neg, BigInt(), e);
  if (za || zb) {
    // Adding an exact zero only lowers the exponent; below 29 places under
    // the other operand's exponent the 28-digit rounding drops what was added.
    const Decimal& x = za ? b : a;
    int64_t target = std::max(e, x.exp - Decimal::PREC - 1);
    return finite(x.neg, x.coeff.mul_pow10(x.exp - target), target);
  }
  // The operand with the larger exponent leads; the other, when it lies wholly
  // below the leader's rounding position, is replaced by a sticky 1 one place
  // lower, which rounds to the same 28 digits as the exact sum.
  const Decimal* hi = a.exp >= b.exp ? &a : &b;
  const Decimal* lo = a.exp >= b.exp ? &b : &a;
  Decimal sticky;
  int64_t hi_len = hi->coeff.digit_count();
  int64_t floor_exp = hi->exp + std::min<int64_t>(-1, hi_len - Decimal::PREC - 2);
  if (adjusted(*lo) < floor_exp) {
    sticky = finite(lo->neg, BigInt(1), floor_exp);
    lo = &sticky;
  }
  // Here the exponent gap is below lo's digit count plus 29.
  e = lo->exp;
  BigInt s = aligned(*hi, e) + aligned(*lo, e);
  bool negative = s.neg;
  if (s.is_zero()) negative = a.neg && b.neg;
  return finite(negative, s.abs(), e);
}

}  // namespace

void Decimal::check_expansion(int64_t digits) {
  if (digits > MAX_EXPANSION) {
    throw std::overflow_error("exact decimal result too large: more than " +
                              std::to_string(MAX_EXPANSION) + " digits");
  }
}

Decimal::Decimal(long long v) : neg(v < 0), coeff(v), exp(0) { coeff.neg = false; }

Decimal::Decimal(const BigInt& v, int64_t exponent) : neg(v.neg), coeff(v.abs()), exp(exponent) {}

Decimal Decimal::from_fields(int32_t k, bool negative, BigInt c, int64_t exponent) {
  Decimal d;
  d.kind = k;
  d.neg = negative;
  d.coeff = std::move(c);
  d.coeff.neg = false;
  d.exp = exponent;
  return d;
}

Decimal Decimal::infinity(bool negative) { return from_fields(INFINITE, negative, BigInt(), 0); }

Decimal Decimal::nan(bool negative) { return from_fields(NAN_KIND, negative, BigInt(), 0); }

BigInt Decimal::round_div(const BigInt& c, int64_t k, Rounding mode, bool negative) {
  if (k <= 0) return scale_up(c.abs(), -static_cast<__int128>(k));
  if (c.is_zero()) return BigInt();
  if (k > c.digit_count()) {
    // Everything is discarded and it is below half a unit of the kept place.
    return round_up(mode, -1, false, negative) ? BigInt(1) : BigInt();
  }
  auto [q, r] = BigInt::divmod_abs(c, BigInt::pow10(k));
  if (r.is_zero()) return q;
  int half_cmp = cmp_abs(r.mul_small(2), BigInt::pow10(k));
  if (round_up(mode, half_cmp, q.is_odd(), negative)) q = BigInt::add_abs(q, BigInt(1));
  return q;
}

BigInt Decimal::signed_coeff(const Decimal& d, int64_t e) {
  BigInt r = scale_up(d.coeff, static_cast<__int128>(d.exp) - e);
  r.neg = d.neg && !r.is_zero();
  return r;
}

Decimal Decimal::round_digits(int64_t n) const {
  if (n < 1) throw std::invalid_argument("the number of significant digits must be at least 1");
  if (kind != FINITE || coeff.is_zero()) return *this;
  int64_t len = coeff.digit_count();
  if (len <= n) return *this;
  Decimal r = *this;
  r.coeff = round_div(coeff, len - n, Rounding::HALF_EVEN, neg);
  r.exp = exp + (len - n);
  if (r.coeff.digit_count() > n) {
    r.coeff = BigInt::divmod_abs(r.coeff, BigInt(10)).first;
    r.exp += 1;
  }
  return r;
}

Decimal Decimal::fix() const { return kind == FINITE ? round_digits(PREC) : *this; }

Decimal Decimal::rescale(int64_t e, Rounding mode) const {
  if (kind != FINITE) return *this;
  Decimal r = *this;
  if (coeff.is_zero()) {
    r.exp = e;
    return r;
  }
  if (exp < e) {
    r.coeff = round_div(coeff, e - exp, mode, neg);
  } else {
    r.coeff = scale_up(coeff, static_cast<__int128>(exp) - e);
  }
  r.exp = e;
  return r;
}

Decimal Decimal::quantize(const Decimal& q, Rounding mode) const {
  if (kind == NAN_KIND || q.kind == NAN_KIND) return nan();
  if (kind == INFINITE) {
    if (q.kind == INFINITE) return *this;
    invalid_operation();
  }
  if (q.kind == INFINITE) invalid_operation();
  // A result longer than the precision is refused; decide that from the
  // digit count before scaling the coefficient up.
  if (!coeff.is_zero() && exp > q.exp &&
      coeff.digit_count() + (static_cast<__int128>(exp) - q.exp) > PREC) {
    invalid_operation();
  }
  Decimal r = rescale(q.exp, mode);
  if (r.coeff.digit_count() > PREC) invalid_operation();
  return r;
}

Decimal Decimal::to_integral_value(Rounding mode) const {
  if (kind != FINITE || exp >= 0) return *this;
  return rescale(0, mode);
}

bool Decimal::is_integral() const {
  if (kind != FINITE) return false;
  if (exp >= 0) return true;
  return cmp(to_integral_value(Rounding::HALF_EVEN), *this) == 0;
}

Decimal Decimal::normalize() const {
  if (kind != FINITE) return *this;
  Decimal r = fix();
  if (r.coeff.is_zero()) {
    r.exp = 0;
    return r;
  }
  // Strip whole zero limbs first, then single digits.
  size_t zero_limbs = 0;
  while (r.coeff.limbs[zero_limbs] == 0) ++zero_limbs;
  if (zero_limbs) {
    r.coeff.limbs.erase(r.coeff.limbs.begin(), r.coeff.limbs.begin() + zero_limbs);
    r.exp += 9 * static_cast<int64_t>(zero_limbs);
  }
  while (r.coeff.limbs[0] % 10 == 0) {
    r.coeff = BigInt::divmod_abs(r.coeff, BigInt(10)).first;
    r.exp += 1;
  }
  return r;
}

Decimal Decimal::abs() const {
  Decimal r = *this;
  r.neg = false;
  return r.fix();
}

Decimal Decimal::operator-() const {
  Decimal r = *this;
  if (kind == NAN_KIND) return r;
  if (kind == FINITE && coeff.is_zero()) {
    r.neg = false;
  } else {
    r.neg = !neg;
  }
  return r.fix();
}

int cmp(const Decimal& a, const Decimal& b) {
  if (a.kind == Decimal::NAN_KIND || b.kind == Decimal::NAN_KIND) invalid_operation();
  if (a.kind == Decimal::INFINITE || b.kind == Decimal::INFINITE) {
    int sa = a.kind == Decimal::INFINITE ? (a.neg ? -1 : 1) : 0;
    int sb = b.kind == Decimal::INFINITE ? (b.neg ? -1 : 1) : 0;
    if (sa == sb) return 0;
    return a.kind == Decimal::INFINITE ? sa : -sb;
  }
  bool za = a.coeff.is_zero(), zb = b.coeff.is_zero();
  if (za && zb) return 0;
  if (za) return b.neg ? 1 : -1;
  if (zb) return a.neg ? -1 : 1;
  if (a.neg != b.neg) return a.neg ? -1 : 1;
  int c = cmp_mag(a, b);
  return a.neg ? -c : c;
}

Decimal operator+(const Decimal& a, const Decimal& b) {
  if (a.is_nan() || b.is_nan()) return Decimal::nan();
  if (a.is_infinite()) {
    if (b.is_infinite() && b.neg != a.neg) invalid_operation();
    return a;
  }
  if (b.is_infinite()) return b;
  return add_finite(a, b).fix();
}

Decimal operator-(const Decimal& a, const Decimal& b) {
  Decimal nb = b;
  if (!b.is_nan()) nb.neg = !b.neg;
  return a + nb;
}

Decimal operator*(const Decimal& a, const Decimal& b) {
  if (a.is_nan() || b.is_nan()) return Decimal::nan();
  bool negative = a.neg != b.neg;
  if (a.is_finite() && b.is_finite()) {
    return finite(negative, a.coeff * b.coeff, a.exp + b.exp).fix();
  }
  if (a.is_zero() || b.is_zero()) invalid_operation();
  return Decimal::infinity(negative);
}

Decimal operator/(const Decimal& a, const Decimal& b) {
  if (a.is_nan() || b.is_nan()) return Decimal::nan();
  bool negative = a.neg != b.neg;
  if (a.is_infinite()) {
    if (b.is_infinite()) invalid_operation();
    return Decimal::infinity(negative);
  }
  if (b.is_infinite()) return finite(negative, BigInt(), -1000000000);
  if (b.coeff.is_zero()) {
    if (a.coeff.is_zero()) division_undefined();
    division_by_zero();
  }
  if (a.coeff.is_zero()) return finite(negative, BigInt(), a.exp - b.exp).fix();
  int64_t shift = b.coeff.digit_count() - a.coeff.digit_count() + Decimal::PREC + 1;
  std::pair<BigInt, BigInt> qr;
  if (shift >= 0) {
    qr = BigInt::divmod_abs(a.coeff.mul_pow10(shift), b.coeff);
  } else {
    qr = BigInt::divmod_abs(a.coeff, b.coeff.mul_pow10(-shift));
  }
  BigInt q = std::move(qr.first);
  int64_t e = a.exp - b.exp - shift;
  if (!qr.second.is_zero()) {
    // Inexact: a last digit of 0 or 5 would read as an exact value or an
    // exact tie at the final rounding, so nudge it.
    if (q.limbs[0] % 5 == 0) q = BigInt::add_abs(q, BigInt(1));
  } else {
    int64_t ideal = a.exp - b.exp;
    while (e < ideal && !q.is_zero() && q.limbs[0] % 10 == 0) {
      q = BigInt::divmod_abs(q, BigInt(10)).first;
      e += 1;
    }
  }
  return finite(negative, std::move(q), e).fix();
}

namespace {

// (base ^ e) mod m by squaring, for a remainder whose dividend has far more
// digits than the divisor.
BigInt pow_mod(BigInt base, int64_t e, const BigInt& m) {
  BigInt result = BigInt::divmod_abs(BigInt(1), m).second;
  base = BigInt::divmod_abs(base, m).second;
  while (e > 0) {
    if (e & 1) result = BigInt::divmod_abs(result * base, m).second;
    e >>= 1;
    if (e) base = BigInt::divmod_abs(base * base, m).second;
  }
  return result;
}

}  // namespace

Decimal operator%(const Decimal& a, const Decimal& b) {
  if (a.is_nan() || b.is_nan()) return Decimal::nan();
  if (a.is_infinite()) invalid_operation();
  if (b.is_infinite()) return a.fix();
  if (b.coeff.is_zero()) {
    if (a.coeff.is_zero()) division_undefined();
    invalid_operation();
  }
  int64_t e = std::min(a.exp, b.exp);
  BigInt r;
  if (a.coeff.is_zero()) {
    r = BigInt();
  } else if (a.exp >= b.exp) {
    // A = a.coeff x 10^gap may be vast; reduce it modulo B instead.
    int64_t gap = a.exp - b.exp;
    if (a.coeff.digit_count() + gap <= b.coeff.digit_count() + 64) {
      r = BigInt::divmod_abs(a.coeff.mul_pow10(gap), b.coeff).second;
    } else {
      BigInt p = pow_mod(BigInt(10), gap, b.coeff);
      r = BigInt::divmod_abs(a.coeff * p, b.coeff).second;
    }
  } else {
    // B = b.coeff x 10^gap: when it has more digits than A, A is the remainder.
    int64_t gap = b.exp - a.exp;
    if (a.coeff.digit_count() < b.coeff.digit_count() + static_cast<__int128>(gap)) {
      r = a.coeff;
    } else {
      r = BigInt::divmod_abs(a.coeff, b.coeff.mul_pow10(gap)).second;
    }
  }
  return finite(a.neg, std::move(r), e).fix();
}

}  // namespace vove
