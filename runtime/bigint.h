// Arbitrary-precision signed integers with Python int semantics, the
// coefficient type of Decimal and the numerator/denominator type of Fraction.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vove {

// Magnitude in base 10^9, least significant limb first. Kept invariants: no
// most-significant zero limb; zero has no limbs and is never negative.
struct BigInt {
  bool neg = false;
  std::vector<uint32_t> limbs;

  static constexpr uint32_t BASE = 1000000000u;

  BigInt() = default;
  BigInt(long long v);
  // A double would be truncated silently; Decimal::from_double is exact.
  template <class T>
    requires std::is_floating_point_v<T>
  BigInt(T) = delete;

  // int(text): throws std::invalid_argument
  // "invalid literal for int() with base 10: '<text>'".
  static BigInt parse(const std::string& text);
  // The value of ASCII digits with a sign; no validation.
  static BigInt from_digits(std::string_view digits, bool negative);

  std::string str() const;
  std::string digits() const;  // str() without the "-"
  // Throws std::overflow_error "Python int too large to convert to C long".
  long long to_ll() const;

  static BigInt pow10(long long n);  // 10^n; 1 when n <= 0
  BigInt mul_small(uint32_t m) const;
  static BigInt add_abs(const BigInt& a, const BigInt& b);
  static BigInt sub_abs(const BigInt& a, const BigInt& b);  // needs |a| >= |b|
  // (|a| div |b|, |a| mod |b|); std::domain_error "division by zero".
  static std::pair<BigInt, BigInt> divmod_abs(const BigInt& a, const BigInt& b);

  bool is_zero() const { return limbs.empty(); }
  bool is_odd() const { return !limbs.empty() && (limbs[0] & 1u); }
  // Number of decimal digits of the magnitude; 0 for zero.
  int64_t digit_count() const;
  BigInt abs() const;
  // this x 10^k for k >= 0, by moving limbs (linear in the result's size).
  BigInt mul_pow10(int64_t k) const;
};

BigInt operator+(const BigInt& a, const BigInt& b);
BigInt operator-(const BigInt& a, const BigInt& b);
BigInt operator*(const BigInt& a, const BigInt& b);
BigInt operator-(const BigInt& a);

// Floor division like Python's divmod: the remainder takes the sign of b.
std::pair<BigInt, BigInt> divmod(const BigInt& a, const BigInt& b);
BigInt gcd(BigInt a, BigInt b);

// -1, 0 or 1: by value, and by magnitude only.
int cmp(const BigInt& a, const BigInt& b);
int cmp_abs(const BigInt& a, const BigInt& b);
bool operator==(const BigInt& a, const BigInt& b);
std::strong_ordering operator<=>(const BigInt& a, const BigInt& b);

}  // namespace vove
