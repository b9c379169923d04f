// Decimal floating point with the behaviour of Python's decimal module under a
// fixed context: 28 significant digits, ties to even, no exponent limits, and
// InvalidOperation and DivisionByZero raised as DecimalError.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "runtime/bigint.h"

namespace vove {

enum class Rounding : int {
  HALF_EVEN = 0,
  HALF_UP = 1,
  HALF_DOWN = 2,
  UP = 3,
  DOWN = 4,
  CEILING = 5,
  FLOOR = 6,
};

// A decimal signal; what() is Python's text ("[<class 'decimal.DivisionByZero'>]"),
// `type` the exception class name ("decimal.DivisionByZero"). Tools also raise
// it with other types (e.g. "TypeError" for a value that is not a number).
struct DecimalError : std::runtime_error {
  std::string type;
  DecimalError(std::string type_name, const std::string& message)
      : std::runtime_error(message), type(std::move(type_name)) {}
};

struct Decimal {
  static constexpr int FINITE = 0, INFINITE = 1, NAN_KIND = 2;
  static constexpr int PREC = 28;
  // No result written out in full (format, to_int, a rescale, an exact
  // fraction) may have more digits than this; beyond it std::overflow_error.
  // Exponents reach 10^9, so without a bound one amount read from a file
  // could ask for a billion digits.
  static constexpr int64_t MAX_EXPANSION = 1000000;
  static void check_expansion(int64_t digits);

  int32_t kind = FINITE;
  bool neg = false;
  BigInt coeff;     // magnitude; its own sign is always false
  int64_t exp = 0;  // 0 for infinity and NaN

  Decimal() = default;
  Decimal(long long v);
  // Use from_double: an implicit conversion would drop the fraction.
  template <class T>
    requires std::is_floating_point_v<T>
  Decimal(T) = delete;
  // v x 10^exp exactly (not rounded to the context).
  explicit Decimal(const BigInt& v, int64_t exponent = 0);
  static Decimal from_bigint(const BigInt& v, int64_t exponent = 0) { return Decimal(v, exponent); }
  // A value made from its fields as they are (coeff taken as a magnitude).
  static Decimal from_fields(int32_t kind, bool negative, BigInt coeff, int64_t exponent);
  static Decimal infinity(bool negative);
  static Decimal nan(bool negative = false);

  bool is_finite() const { return kind == FINITE; }
  bool is_infinite() const { return kind == INFINITE; }
  bool is_nan() const { return kind == NAN_KIND; }
  bool is_zero() const { return kind == FINITE && coeff.is_zero(); }

  // c / 10^k rounded by mode (the sign, for CEILING and FLOOR, by negative);
  // c x 10^-k when k <= 0.
  static BigInt round_div(const BigInt& c, int64_t k, Rounding mode, bool negative);
  // The finite d as a signed integer in units of 10^e (e <= d.exp).
  static BigInt signed_coeff(const Decimal& d, int64_t e);

  Decimal round_digits(int64_t n) const;  // n >= 1, else std::invalid_argument
  Decimal fix() const;
  Decimal rescale(int64_t e, Rounding mode) const;
  Decimal quantize(const Decimal& q, Rounding mode) const;
  Decimal to_integral_value(Rounding mode) const;
  bool is_integral() const;
  Decimal normalize() const;
  Decimal abs() const;
  Decimal operator-() const;

  // Text forms and conversions.
  static Decimal parse(const std::string& text);
  static Decimal from_double(double x);
  std::string str() const;
  std::string format(const std::string& spec) const;
  double to_double() const;
  BigInt to_int() const;
};

int cmp(const Decimal& a, const Decimal& b);
Decimal operator+(const Decimal& a, const Decimal& b);
Decimal operator-(const Decimal& a, const Decimal& b);
Decimal operator*(const Decimal& a, const Decimal& b);
Decimal operator/(const Decimal& a, const Decimal& b);
Decimal operator%(const Decimal& a, const Decimal& b);

}  // namespace vove
