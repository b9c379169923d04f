// Exact rational numbers with the behaviour of Python's fractions.Fraction.
#pragma once

#include "runtime/bigint.h"

namespace vove {

struct Decimal;

// Always reduced: den > 0 and gcd(|num|, den) = 1; zero is 0/1.
struct Fraction {
  BigInt num;
  BigInt den = BigInt(1);

  Fraction() = default;
  Fraction(long long v);
  template <class T>
    requires std::is_floating_point_v<T>
  Fraction(T) = delete;
  Fraction(const BigInt& v);
  // n/d reduced; std::domain_error "Fraction(<n>, 0)" when d is zero.
  Fraction(BigInt n, BigInt d);

  void norm();
  // The exact value of a finite decimal; std::invalid_argument
  // "cannot convert <str(d)> to Fraction" for infinity and NaN.
  static Fraction from_decimal(const Decimal& d);

  Fraction& operator+=(const Fraction& f);
  Fraction& operator/=(const Fraction& f);

  double to_double() const;
  BigInt trunc() const;
  BigInt round_half_even() const;
};

Fraction operator+(const Fraction& a, const Fraction& b);
Fraction operator-(const Fraction& a, const Fraction& b);
Fraction operator*(const Fraction& a, const Fraction& b);
Fraction operator/(const Fraction& a, const Fraction& b);
int cmp(const Fraction& a, const Fraction& b);

}  // namespace vove
