// Decimal from and to text, doubles and integers.
#include <cmath>
#include <cstring>

#include "runtime/decimal.h"
#include "runtime/floatfmt.h"

namespace vove {

namespace {

// The exception type is InvalidOperation while the text names ConversionSyntax, because Python's
// decimal reports bad text as that condition under the InvalidOperation signal.
[[noreturn]] void conversion_syntax() {
  throw DecimalError("decimal.InvalidOperation", "[<class 'decimal.ConversionSyntax'>]");
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares the whole rest of s from `from`, so "inf" does not match the start of "infinity". The
// caller must keep from <= s.size(), since the subtraction is unsigned, and give word in lower
// case.
bool equals_lower(const std::string& s, size_t from, const char* word) {
  size_t n = std::strlen(word);
  if (s.size() - from != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (lower(s[from + i]) != word[i]) return false;
  }
  return true;
}

// Integer part and fraction of the digits D with the point after `dot` digits
// (negative: -dot zeros after the point first).
void place_point(const std::string& d, int64_t dot, std::string& int_part, std::string& frac) {
  int64_t len = static_cast<int64_t>(d.size());
  if (dot <= 0) {
    int_part.assign(1, '0');
    frac.assign(static_cast<size_t>(-dot), '0');
    // With d = "5" and dot = -2 the parts are "0" and "005", which read as 0.005.
    frac += d;
  } else if (dot >= len) {
    int_part = d + std::string(static_cast<size_t>(dot - len), '0');
    frac.clear();
  } else {
    int_part = d.substr(0, static_cast<size_t>(dot));
    frac = d.substr(static_cast<size_t>(dot));
  }
}

std::string exponent_suffix(int64_t e) {
  if (e == 0) return "";
  return std::string("E") + (e > 0 ? "+" : "-") + std::to_string(e > 0 ? e : -e);
}

std::string group_thousands(const std::string& s) {
  std::string out;
  size_t n = s.size();
  out.reserve(n + n / 3);
  for (size_t i = 0; i < n; ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three, so "1234567" gets
    // one before index 1 and one before index 4. The input must be bare digits, as a sign would be
    // counted too.
    if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

Decimal Decimal::parse(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  if (b == e) conversion_syntax();
  std::string s;
  s.reserve(e - b);
  for (size_t i = b; i < e; ++i) {
    if (text[i] == '_') {
      // An underscore must stand between two digits of the original text, so "1_000" passes while
      // "1__0", "_1" and "1_.5" fail. The two end tests come first to keep the neighbour reads
      // inside the trimmed range.
      if (i == b || i + 1 == e || !is_digit(text[i - 1]) || !is_digit(text[i + 1])) conversion_syntax();
      continue;
    }
    s.push_back(text[i]);
  }
  size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  if (equals_lower(s, i, "infinity") || equals_lower(s, i, "inf")) return infinity(negative);
  // A signalling NaN becomes the same value as a quiet one. A NaN followed by digits matches
  // neither word and fails below for want of a leading digit.
  if (equals_lower(s, i, "nan") || equals_lower(s, i, "snan")) return nan(negative);

  std::string digits;
  bool point = false;
  int64_t frac_digits = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (is_digit(c)) {
      digits.push_back(c);
      if (point) ++frac_digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "e5" do not.
  if (digits.empty()) conversion_syntax();
  int64_t exp_part = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_neg = s[i++] == '-';
    if (i == s.size() || !is_digit(s[i])) conversion_syntax();
    for (; i < s.size() && is_digit(s[i]); ++i) {
      exp_part = exp_part * 10 + (s[i] - '0');
      // Testing after each digit limits the exponent to 999999999 and stops exp_part long before
      // it could overflow.
      if (exp_part >= 1000000000) conversion_syntax();
    }
    if (exp_neg) exp_part = -exp_part;
  }
  if (i != s.size()) conversion_syntax();
  Decimal d;
  d.neg = negative;
  d.coeff = BigInt::from_digits(digits, false);
  // "1.50e3" gives coefficient 150 and exponent 3 - 2 = 1. Nothing is rounded to the context, and
  // trailing zeros stay significant: "1.50" is 150 with exponent -2.
  d.exp = exp_part - frac_digits;
  return d;
}

// Gives the exact binary value, not the shortest text that reads back, so 0.1 yields a long
// coefficient. Negative zero keeps its sign; a NaN's sign is dropped.
Decimal Decimal::from_double(double x) {
  if (std::isnan(x)) return nan();
  bool negative = std::signbit(x);
  if (std::isinf(x)) return infinity(negative);
  Decimal d;
  d.neg = negative;
  if (x == 0) return d;
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int biased = static_cast<int>((bits >> 52) & 0x7ff);
  int k;
  // Subnormals have no implicit leading bit and share one fixed exponent; other values get bit 52
  // set, and x = m x 2^k holds in both cases.
  if (biased == 0) {
    k = -1074;
  } else {
    m |= uint64_t{1} << 52;
    k = biased - 1075;
  }
  // Removing factors of two keeps the decimal expansion as short as possible. For 0.5, m = 2^52
  // and k = -53 reduce to m = 1 and k = -1, giving 5 x 10^-1. Whole numbers below 2^53 end with k
  // = 0.
  while (k < 0 && (m & 1) == 0) {
    m >>= 1;
    ++k;
  }
  BigInt c(static_cast<long long>(m));
  if (k < 0) {
    // m / 2^s = m x 5^s / 10^s
    int s = -k;
    // 5^13 is the largest power of five that fits in 32 bits; at most twelve factors are left for
    // p, which therefore fits as well.
    for (; s >= 13; s -= 13) c = c.mul_small(1220703125u);  // 5^13
    uint32_t p = 1;
    for (; s > 0; --s) p *= 5;
    d.coeff = c.mul_small(p);
    d.exp = k;
  } else {
    int s = k;
    for (; s >= 31; s -= 31) c = c.mul_small(uint32_t{1} << 31);
    d.coeff = c.mul_small(uint32_t{1} << s);
    d.exp = 0;
  }
  return d;
}

std::string Decimal::str() const {
  std::string sign = neg ? "-" : "";
  if (kind == NAN_KIND) return sign + "NaN";
  if (kind == INFINITE) return sign + "Infinity";
  std::string d = coeff.digits();
  int64_t left = exp + static_cast<int64_t>(d.size());
  // Plain notation is used when the exponent is not positive and at most five zeros follow the
  // point before the first digit; otherwise one digit stands before the point. 123 x 10^-8 has
  // left = -5 and prints 0.00000123, while 123 x 10^-9 has left = -6 and prints 1.23E-7.
  int64_t dot = (exp <= 0 && left > -6) ? left : 1;
  std::string int_part, frac;
  place_point(d, dot, int_part, frac);
  std::string out = sign + int_part;
  if (!frac.empty()) out += "." + frac;
  return out + exponent_suffix(left - dot);
}

// Accepts an optional comma, an optional precision and an optional f, F or %, in that order;
// anything else throws std::invalid_argument.
std::string Decimal::format(const std::string& spec) const {
  size_t i = 0, n = spec.size();
  bool group = false;
  if (i < n && spec[i] == ',') {
    group = true;
    ++i;
  }
  bool has_prec = false;
  int64_t prec = 0;
  if (i < n && spec[i] == '.') {
    ++i;
    if (i == n || !is_digit(spec[i])) throw std::invalid_argument("Format specifier missing precision");
    has_prec = true;
    for (; i < n && is_digit(spec[i]); ++i) {
      // Beyond this the text could never be written anyway; the expansion
      // limit reports it.
      if (prec < 1000000000000000LL) prec = prec * 10 + (spec[i] - '0');
    }
  }
  char type = 0;
  if (i < n && (spec[i] == 'f' || spec[i] == 'F' || spec[i] == '%')) type = spec[i++];
  if (i != n) throw std::invalid_argument("unsupported Decimal format: " + spec);

  std::string sign = neg ? "-" : "";
  if (kind != FINITE) {
    std::string body = kind == NAN_KIND ? (type == 'F' ? "NAN" : "NaN")
                                        : (type == 'F' ? "INFINITY" : "Infinity");
    return sign + body + (type == '%' ? "%" : "");
  }
  Decimal v = *this;
  if (type == '%') v.exp += 2;
  if (has_prec) {
    if (type) {
      // With a type the precision counts decimals; without one it counts significant digits, and 0
      // is treated as 1.
      v = v.rescale(-prec, Rounding::HALF_EVEN);
    } else if (v.coeff.digit_count() > std::max<int64_t>(prec, 1)) {
      v = v.round_digits(std::max<int64_t>(prec, 1));
    }
  }
  // Without this, zero with exponent 3 would be written in fixed form as 0000.
  if (type && v.coeff.is_zero() && v.exp > 0) v = v.rescale(0, Rounding::HALF_EVEN);

  std::string d = v.coeff.digits();
  int64_t len = static_cast<int64_t>(d.size());
  // The sums are made in 128 bits because an extreme exponent plus the length could overflow 64.
  __int128 left = static_cast<__int128>(v.exp) + len;
  __int128 dot = left;
  if (!type && !(v.exp <= 0 && left > -6)) dot = 1;
  __int128 text_digits = dot <= 0 ? -dot + len : (dot > len ? dot : len);
  // The size is checked before place_point allocates the zeros. Capping the argument at one past
  // the limit lets it narrow to 64 bits without wrapping and still be refused.
  check_expansion(text_digits > MAX_EXPANSION ? MAX_EXPANSION + 1 : static_cast<int64_t>(text_digits));
  std::string int_part, frac;
  place_point(d, static_cast<int64_t>(dot), int_part, frac);
  // Only the integer part is grouped: 1234567.891 with ",.2f" becomes 1,234,567.89.
  if (group) int_part = group_thousands(int_part);
  std::string out = sign + int_part;
  if (!frac.empty()) out += "." + frac;
  if (!type) out += exponent_suffix(static_cast<int64_t>(left - dot));
  if (type == '%') out += "%";
  return out;
}

double Decimal::to_double() const {
  if (kind == INFINITE) return neg ? -HUGE_VAL : HUGE_VAL;
  if (kind == NAN_KIND) return std::copysign(std::nan(""), neg ? -1.0 : 1.0);
  Decimal mag = *this;
  mag.neg = false;
  // The conversion goes through the text form of the magnitude; putting the sign back afterwards
  // makes negative zero come out as -0.0.
  double v = detail::read_decimal(mag.str());
  return neg ? -v : v;
}

BigInt Decimal::to_int() const {
  if (kind == INFINITE) throw std::overflow_error("cannot convert Infinity to integer");
  if (kind == NAN_KIND) throw std::invalid_argument("cannot convert NaN to integer");
  BigInt r;
  if (exp >= 0) {
    r = round_div(coeff, -exp, Rounding::DOWN, neg);
  } else if (exp >= -coeff.digit_count()) {
    r = round_div(coeff, -exp, Rounding::DOWN, neg);
  }
  // Truncation can turn -0.5 into zero, which must not carry a sign.
  r.neg = neg && !r.is_zero();
  return r;
}

}  // namespace vove
