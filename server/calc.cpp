// Recursive-descent calculator. The 300-byte limit bounds the recursion depth;
// the exponent bound and the range rule keep every value small enough that
// nothing overflows unnoticed.
#include "server/calc.h"

#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr size_t k_max_length = 300;
constexpr double k_max_magnitude = 1e100;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Numbers read and operator results pass through here. The isfinite test also stops NaN, which
// compares false with the limit and would otherwise get by.
double in_range(double v) {
  if (!std::isfinite(v) || std::fabs(v) > k_max_magnitude) fail("Result is outside the supported range.");
  return v;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Numbers are read in the "C" locale whatever the process locale is, so a
// decimal point is always ".".
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

void Calculator::skip_ws() {
  while (pos < text.size() && is_space(text[pos])) ++pos;
}

// Takes token if it comes next after white space. pos stays within text.size(), so compare cannot
// throw, and near the end it sees a shorter piece that does not match. A failed match still leaves
// the white space skipped.
bool Calculator::match(const char* token) {
  skip_ws();
  size_t n = std::char_traits<char>::length(token);
  if (text.compare(pos, n, token) == 0 && pos + n <= text.size()) {
    pos += n;
    return true;
  }
  return false;
}

double Calculator::evaluate() {
  if (text.empty() || text.size() > k_max_length) fail("Enter an expression up to 300 characters.");
  pos = 0;
  double v = expression();
  skip_ws();
  if (pos < text.size()) fail("Use numbers, parentheses, and +, -, *, /, //, %, or **.");
  return in_range(v);
}

double Calculator::expression() {
  double v = term();
  for (;;) {
    if (match("+")) {
      v = in_range(v + term());
    } else if (match("-")) {
      v = in_range(v - term());
    } else {
      return v;
    }
  }
}

double Calculator::term() {
  double v = unary();
  for (;;) {
    // The longer token is tried first, or 7//2 would be read as a division followed by a stray
    // slash; here it gives floor(3.5) = 3. A lone * is unambiguous because unary has already taken
    // any **.
    if (match("//")) {
      double r = unary();
      if (r == 0) fail("Division by zero is undefined.");
      v = in_range(std::floor(v / r));
    } else if (match("*")) {
      v = in_range(v * unary());
    } else if (match("/")) {
      double r = unary();
      if (r == 0) fail("Division by zero is undefined.");
      v = in_range(v / r);
    } else if (match("%")) {
      double r = unary();
      if (r == 0) fail("Division by zero is undefined.");
      v = in_range(std::fmod(v, r));
    } else {
      return v;
    }
  }
}

// Power binds tighter than a sign on its left and groups from the right: -2**2 is -(2**2) = -4,
// and 2**3**2 is 2**9 = 512. The exponent is itself a unary, so 2**-1 gives 0.5.
double Calculator::unary() {
  while (match("+")) {
  }
  if (match("-")) return in_range(-unary());
  double base = primary();
  if (!match("**")) return base;
  double exponent = unary();
  if (std::fabs(exponent) > 12) fail("For safety, exponents must be between -12 and 12.");
  // (-8)**0.5 gives NaN and 0**-1 gives infinity; in_range refuses both.
  return in_range(std::pow(base, exponent));
}

double Calculator::primary() {
  skip_ws();
  if (match("(")) {
    double v = expression();
    if (!match(")")) fail("Missing closing parenthesis.");
    return v;
  }
  if (pos >= text.size()) fail("Expected a number.");
  const char* start = text.c_str() + pos;
  char* end = nullptr;
  double v = strtod_l(start, &end, c_locale());
  if (end == start) fail("Only basic arithmetic is allowed; functions and variables are disabled.");
  pos += static_cast<size_t>(end - start);
  return in_range(v);
}

std::string format_number(double x) {
  // Below 9e15 a double still holds each integer exactly (2^53 is about 9.007e15), and the cast to
  // long long fits.
  if (std::fabs(x) < 9e15) {
    double nearest = std::round(x);  // halves away from zero
    if (std::fabs(x - nearest) < 1e-12) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(nearest));
      return buf;
    }
  }
  char buf[64];
  // Twelve significant digits hide binary rounding: 0.1+0.2 prints as 0.3.
  std::snprintf(buf, sizeof buf, "%.12g", x);
  return buf;
}
