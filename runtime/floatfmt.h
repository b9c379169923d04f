// Conversions between doubles and text with Python 3's digits: repr(float),
// format(x, ".Nf"/"+.Nf"/".Ne"/".Ng"/"#.Ng"), round(x, n), int(str) and
// float(str). Every rounding works on the exact decimal value of the double,
// ties to even; nothing here depends on the process locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vove {

// A digit string (ASCII '0'..'9', no sign) with an exponent whose meaning
// depends on the producer: exact_decimal gives the scale (value = digits x
// 10^-exp, exp >= 0); sig_digits gives the decimal exponent of the first digit.
struct DigitsExp {
  std::string digits;
  int32_t exp = 0;
};

namespace detail {
// Non-negative integer in base 10^9 limbs, least significant first; empty is zero.
struct Big {
  std::vector<uint32_t> limbs;
};
void mul(Big& big, uint64_t m);  // m at most about 2^31
std::string dec(const Big& big);
// Decimal text (no sign, no spaces) to the nearest double; an overflow gives
// infinity and an underflow zero or a subnormal, like Python.
double read_decimal(std::string_view text);
}  // namespace detail

// repr(x): the shortest text that reads back to the same double.
std::string float_repr(double x);
// format(x, ".{prec}f"); fmt_fs adds an explicit "+" ("+.{prec}f").
std::string fmt_f(double x, int prec);
std::string fmt_fs(double x, int prec);
// format(x, ".{prec}e").
std::string fmt_e(double x, int prec);
// format(x, ".{prec}g"), or "#.{prec}g" with alt (trailing zeros kept).
std::string fmt_g(double x, int prec, bool alt = false);
// round(x, n) for n >= 0; NaN and infinities come back unchanged.
double round_n(double x, int n);

// Exact decimal digits and scale of abs(x); x finite.
DigitsExp exact_decimal(double x);
// abs(x) correctly rounded to n >= 1 significant digits (ties to even) and the
// exponent of its first digit; x finite and non-zero.
DigitsExp sig_digits(double x, int n);
// The integer `digits` divided by 10^k, rounded half to even.
std::string round_digits(const std::string& digits, uint64_t k);

// int(text) in base 10 within the signed 64-bit range (-2^63 excluded).
std::optional<long long> parse_int(const std::string& text);
// int(text) in base 10 with a magnitude of at most 10^14.
std::optional<long long> py_int(const std::string& text);
// float(text).
std::optional<double> parse_float(const std::string& text);

}  // namespace vove
