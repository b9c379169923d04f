/*
 * Turns doubles into text and text into numbers. The fixed and scientific formatters start from
 * exact_decimal, which expands a double into its complete decimal digits, and cut that string in
 * round_digits, so a result is never rounded from an already rounded one. sig_digits builds on
 * both for fmt_e, and fmt_g uses its exponent to choose between fmt_f and fmt_e. float_repr
 * instead takes its digits from std::to_chars and only lays them out. round_n and parse_float
 * share read_decimal for the way back; the integer parsers share int_syntax.
 */
#include "runtime/floatfmt.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <stdexcept>

#include "runtime/text.h"

namespace vove {

namespace detail {

static const uint32_t kBase = 1000000000u;

// Schoolbook multiplication by one small factor, in place, from the lowest limb up. An empty
// number is zero and stays empty.
void mul(Big& big, uint64_t m) {
  if (big.limbs.empty()) return;
  uint64_t carry = 0;
  for (uint32_t& limb : big.limbs) {
    // A limb is below 10^9 and the carry never exceeds m, so v is at most 10^9 * m, about 2.1 *
    // 10^18 for m = 2^31, well inside 64 bits.
    uint64_t v = uint64_t(limb) * m + carry;
    limb = uint32_t(v % kBase);
    carry = v / kBase;
  }
  // The last limb pushed is non-zero, so a non-zero m keeps the top limb non-zero, which dec
  // needs.
  while (carry != 0) {
    big.limbs.push_back(uint32_t(carry % kBase));
    carry /= kBase;
  }
}

std::string dec(const Big& big) {
  if (big.limbs.empty()) return "0";
  // Only the top limb is printed without padding. Lower limbs need all nine places: limbs {5, 1}
  // give "1" and "000000005", that is 1000000005.
  std::string out = std::to_string(big.limbs.back());
  char buf[16];
  for (size_t i = big.limbs.size() - 1; i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%09u", unsigned(big.limbs[i]));
    out += buf;
  }
  return out;
}

double read_decimal(std::string_view text) {
  double v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  // from_chars ignores the locale and accepts a leading minus, which round_n passes for negative
  // values, but not a leading plus.
  auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (r.ec == std::errc() && r.ptr == e) return v;
  // from_chars leaves overflow and underflow unconverted; strtod in the C
  // locale gives the infinity, zero or subnormal that Python gives.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  // strtod_l needs a terminating NUL, which a string_view does not promise, hence the copy.
  std::string z(text);
  return strtod_l(z.c_str(), nullptr, c_locale);
}

}  // namespace detail

// Writes abs(x) as m * 2^b with m odd. For negative b this equals m * 5^-b / 10^-b, so the digits
// are m * 5^-b and the scale is -b. For 0.375 = 3 * 2^-3 that is 3 * 125, giving "375" with exp 3.
DigitsExp exact_decimal(double x) {
  if (!std::isfinite(x)) throw std::invalid_argument("exact_decimal of a non-finite value");
  DigitsExp r;
  // Zero must leave here: the loop that halves m below would never end on it.
  if (x == 0) {
    r.digits.push_back('0');
    return r;
  }
  int e = 0;
  double fr = std::frexp(std::fabs(x), &e);
  // The fraction lies in [0.5, 1), so scaling by 2^53 gives an exact integer below 2^53.
  // Subnormals come out of frexp normalised and take the same path.
  uint64_t m = uint64_t(std::ldexp(fr, 53));
  int b = e - 53;
  // Dropping factors of two keeps the scale as small as possible, so 0.5 becomes "5" with exp 1
  // and has no trailing zeros.
  while ((m & 1) == 0) {
    m >>= 1;
    b++;
  }
  detail::Big big;
  big.limbs.push_back(uint32_t(m % detail::kBase));
  big.limbs.push_back(uint32_t(m / detail::kBase % detail::kBase));
  big.limbs.push_back(uint32_t(m / (uint64_t(detail::kBase) * detail::kBase)));
  while (!big.limbs.empty() && big.limbs.back() == 0) big.limbs.pop_back();
  if (b < 0) {
    int r5 = -b;
    // 5^13 is the largest power of five that mul can take, as 5^14 is over 2^31. The smallest
    // subnormal, 2^-1074, takes 82 such steps and a last one of 5^8.
    while (r5 >= 13) {
      detail::mul(big, 1220703125u);  // 5^13
      r5 -= 13;
    }
    if (r5 > 0) {
      uint64_t p = 1;
      for (int i = 0; i < r5; i++) p *= 5;
      detail::mul(big, p);
    }
    r.exp = -b;
  } else {
    int r2 = b;
    while (r2 >= 30) {
      detail::mul(big, uint64_t(1) << 30);
      r2 -= 30;
    }
    if (r2 > 0) detail::mul(big, uint64_t(1) << r2);
    r.exp = 0;
  }
  r.digits = detail::dec(big);
  return r;
}

// Drops the last k digits and rounds what remains. The result can be one digit longer than the
// kept part: "999" with k = 1 gives "100", so callers must allow for the extra digit.
std::string round_digits(const std::string& digits, uint64_t k) {
  if (k == 0) return digits;
  // With more places dropped than there are digits, the quotient is below 0.1 and rounds to zero.
  if (k > digits.size()) return "0";
  std::string head = digits.substr(0, digits.size() - k);
  const char* tail = digits.data() + head.size();
  bool up;
  if (tail[0] > '5') {
    up = true;
  } else if (tail[0] < '5') {
    up = false;
  } else {
    // A 5 is a tie only if nothing but zeros follow it. On a tie the last kept digit decides: "25"
    // with k = 1 gives "2" and "35" gives "4".
    bool rest_zero = true;
    for (uint64_t i = 1; i < k; i++) {
      if (tail[i] != '0') {
        rest_zero = false;
        break;
      }
    }
    if (!rest_zero)
      up = true;
    else
      up = !head.empty() && ((head.back() - '0') & 1);
  }
  // When every digit is dropped the kept part counts as 0, which is even: "50" with k = 2 gives
  // "0", "51" gives "1".
  if (head.empty()) head.push_back('0');
  if (up) {
    // Trailing nines turn to zeros as the carry moves left; if it passes the first digit, a new 1
    // goes in front.
    size_t i = head.size();
    while (i > 0 && head[i - 1] == '9') head[--i] = '0';
    if (i == 0)
      head.insert(head.begin(), '1');
    else
      head[i - 1]++;
  }
  return head;
}

DigitsExp sig_digits(double x, int n) {
  if (!std::isfinite(x) || x == 0 || n < 1)
    throw std::invalid_argument("sig_digits needs a finite non-zero value and n >= 1");
  DigitsExp d = exact_decimal(x);
  int64_t len = int64_t(d.digits.size());
  DigitsExp r;
  // The digits form an integer of len places scaled by 10^-d.exp. For 1234.5 they are "12345" with
  // scale 1, so the first digit has exponent 5 - 1 - 1 = 3.
  r.exp = int32_t(len - 1 - d.exp);
  if (n >= len) {
    r.digits = d.digits;
    r.digits.append(size_t(n - len), '0');
  } else {
    r.digits = round_digits(d.digits, uint64_t(len - n));
    // Rounding up all nines yields n + 1 digits, the last a zero. 99.5 with n = 2 gives "100",
    // which becomes "10" with the exponent raised from 1 to 2.
    if (int64_t(r.digits.size()) == n + 1) {
      r.digits.pop_back();
      r.exp++;
    }
  }
  return r;
}

static void append_exponent(std::string& out, int exp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "e%c%02d", exp >= 0 ? '+' : '-', exp >= 0 ? exp : -exp);
  out += buf;
}

std::string float_repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // -0.0 compares equal to zero, so only signbit can tell the two apart.
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  // The shortest digits that read back (nearest to the exact value among
  // equally short ones) are those of Python's repr; to_chars finds them. Its
  // scientific text ("d.ddde+XX", two exponent digits at least) is already
  // Python's exponent form.
  char buf[64];
  // One byte stays free in front so that the exponent form can take its minus sign without moving
  // the text.
  char* b = buf + 1;
  auto res = std::to_chars(b, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  *res.ptr = '\0';
  const char* e = std::strchr(b, 'e');
  int exp = std::atoi(e + 1);
  // Fixed notation covers exponents -4 to 15, so 1e15 prints in full and 1e16 as "1e+16".
  if (exp < -4 || exp > 15) {
    if (x < 0) *--b = '-';
    return std::string(b, res.ptr);
  }
  char digits[32];
  int nd = 0;
  for (const char* p = b; p < e; p++) {
    if (*p != '.') digits[nd++] = *p;
  }
  char out[64];
  int n = 0;
  if (x < 0) out[n++] = '-';
  // 0.00123 has digits "123" and exp -3, so two zeros go between the point and the digits.
  if (exp < 0) {
    out[n++] = '0';
    out[n++] = '.';
    for (int k = 0; k < -exp - 1; k++) out[n++] = '0';
    for (int k = 0; k < nd; k++) out[n++] = digits[k];
  } else if (exp + 1 < nd) {
    // The point falls inside the digits: 12.5 has digits "125" and exp 1, so it goes before index
    // 2.
    for (int k = 0; k < nd; k++) {
      if (k == exp + 1) out[n++] = '.';
      out[n++] = digits[k];
    }
  } else {
    // Whole numbers are filled up with zeros and end in ".0": 1200 has digits "12" and exp 3, so
    // two zeros follow.
    for (int k = 0; k < nd; k++) out[n++] = digits[k];
    for (int k = 0; k < exp + 1 - nd; k++) out[n++] = '0';
    out[n++] = '.';
    out[n++] = '0';
  }
  return std::string(out, size_t(n));
}

std::string fmt_f(double x, int prec) {
  if (prec < 0) throw std::invalid_argument("fmt_f needs a precision >= 0");
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  DigitsExp d = exact_decimal(x);
  std::string s;
  if (prec < d.exp) {
    // From here s is the value times 10^prec as an integer, without point or sign.
    s = round_digits(d.digits, uint64_t(d.exp - prec));
  } else {
    s = d.digits;
    s.append(size_t(prec - d.exp), '0');
  }
  // Guarantees a digit before the point. 0.0625 with prec 2 rounds to "6", is padded to "006" and
  // becomes "0.06".
  if (s.size() < size_t(prec) + 1) s.insert(0, size_t(prec) + 1 - s.size(), '0');
  if (prec > 0) s.insert(s.size() - size_t(prec), 1, '.');
  // The sign comes from x and not from the rounded digits, so -0.001 with prec 2 gives "-0.00".
  if (std::signbit(x)) s.insert(s.begin(), '-');
  return s;
}

std::string fmt_fs(double x, int prec) {
  std::string s = fmt_f(x, prec);
  // Anything without a minus gets the plus, including "+nan" and "+inf".
  if (!s.empty() && s[0] != '-') s.insert(s.begin(), '+');
  return s;
}

std::string fmt_e(double x, int prec) {
  if (prec < 0) throw std::invalid_argument("fmt_e needs a precision >= 0");
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  DigitsExp d;
  // sig_digits refuses zero, so its digits are filled in by hand with exponent 0.
  if (x != 0) {
    d = sig_digits(x, prec + 1);
  } else {
    d.digits.assign(size_t(prec) + 1, '0');
    d.exp = 0;
  }
  std::string out;
  if (std::signbit(x)) out += '-';
  out += d.digits[0];
  if (prec > 0) {
    out += '.';
    out.append(d.digits, 1, std::string::npos);
  }
  append_exponent(out, d.exp);
  return out;
}

std::string fmt_g(double x, int prec, bool alt) {
  if (prec < 0) throw std::invalid_argument("fmt_g needs a precision >= 0");
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  int p = prec == 0 ? 1 : prec;
  // The exponent must be taken after rounding. 99.5 with p = 2 rounds to 1.0 * 10^2, so exp is 2,
  // not below p, and the result is "1e+02".
  int exp = x == 0 ? 0 : sig_digits(x, p).exp;
  std::string text = (exp >= -4 && exp < p) ? fmt_f(x, p - 1 - exp) : fmt_e(x, p - 1);
  if (alt) return text;
  size_t epos = text.find('e');
  std::string head = text.substr(0, epos);
  std::string tail = epos == std::string::npos ? std::string() : text.substr(epos);
  // Zeros are stripped only behind a point; those of a plain "100" carry value. The exponent was
  // split off first so that its zeros survive.
  if (head.find('.') != std::string::npos) {
    while (!head.empty() && head.back() == '0') head.pop_back();
    if (!head.empty() && head.back() == '.') head.pop_back();
  }
  return head + tail;
}

// Rounds through text, so the decision rests on the exact value: 2.675 is stored slightly below
// its decimal form and gives 2.67 for n = 2. A negative n makes fmt_f throw if x is finite.
double round_n(double x, int n) {
  if (!std::isfinite(x)) return x;
  return detail::read_decimal(fmt_f(x, n));
}

// Optional sign, then ASCII digits with single "_" between digits. Gives the
// digits without underscores in `digits`; false for any other text.
static bool int_syntax(const std::string& t, bool& neg, std::string& digits) {
  size_t i = 0;
  neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    neg = t[i] == '-';
    i++;
  }
  digits.clear();
  // An underscore needs a digit on both sides, so "_1", "1_" and "1__0" are refused.
  bool prev_digit = false;
  for (; i < t.size(); i++) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      prev_digit = true;
    } else if (c == '_' && prev_digit && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') {
      prev_digit = false;
    } else {
      return false;
    }
  }
  return !digits.empty();
}

std::optional<long long> parse_int(const std::string& text) {
  std::string t = strip(text);
  bool neg;
  std::string digits;
  if (!int_syntax(t, neg, digits)) return std::nullopt;
  // The magnitude is checked before the sign is applied, so -2^63 is out.
  uint64_t v = 0;
  for (char c : digits) {
    uint64_t d = uint64_t(c - '0');
    // Tests v * 10 + d > INT64_MAX without computing it. At v = 922337203685477580 a next digit 7
    // passes and 8 is refused.
    if (v > (uint64_t(INT64_MAX) - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  long long r = (long long)v;
  return neg ? -r : r;
}

std::optional<long long> py_int(const std::string& text) {
  std::string t = strip(text);
  bool neg;
  std::string digits;
  if (!int_syntax(t, neg, digits)) return std::nullopt;
  const long long limit = 100000000000000LL;  // 10^14
  long long v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    // Checking after each digit keeps v at 10^14 or less before the next multiplication, so it
    // cannot overflow however long the text is. 10^14 itself is accepted.
    if (v > limit) return std::nullopt;
  }
  return neg ? -v : v;
}

// lower_word must already be lower case, as only the first argument is folded.
static bool ieq(std::string_view a, const char* lower_word) {
  size_t n = std::strlen(lower_word);
  if (a.size() != n) return false;
  for (size_t k = 0; k < n; k++) {
    char c = a[k];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != lower_word[k]) return false;
  }
  return true;
}

std::optional<double> parse_float(const std::string& text) {
  // Most texts have nothing to strip: a first and last byte that are plain
  // ASCII and no whitespace.
  std::string_view t(text);
  // Declared outside the branch because t may point into it until the function returns.
  std::string stripped;
  auto plain = [](char c) { return (unsigned char)c > 0x20 && (unsigned char)c < 0x80; };
  if (t.empty() || !plain(t.front()) || !plain(t.back())) {
    stripped = strip(text);
    t = stripped;
  }
  if (t.empty()) return std::nullopt;
  // Python lower-cases the text first. No code point outside ASCII has a
  // lower-case form that this grammar accepts (only U+0130 and U+212A map to
  // ASCII letters at all, "i" + U+0307 and "k"), so any non-ASCII byte
  // rejects the text and ASCII case folding is the whole mapping.
  size_t i = 0;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    i = 1;
  }
  if (i == t.size()) return std::nullopt;
  std::string_view rest = t.substr(i);
  if (ieq(rest, "inf") || ieq(rest, "infinity")) return neg ? -HUGE_VAL : HUGE_VAL;
  if (ieq(rest, "nan")) return std::nan("");
  // One pass checks the whole grammar before any conversion, as read_decimal does not report bad
  // text. mant_digit demands a digit before the exponent, so "5." and ".5" pass but "." does not.
  bool digit = false, dot = false, exp = false, mant_digit = false, underscore = false;
  char last = 0;
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t k = 0; k < rest.size(); k++) {
    char c = rest[k];
    if (is_digit(c)) {
      digit = true;
      if (!exp) mant_digit = true;
    } else if (c == '.') {
      if (dot || exp) return std::nullopt;
      dot = true;
    } else if (c == 'e' || c == 'E') {
      if (exp || !digit) return std::nullopt;
      exp = true;
      // The exponent sign is consumed together with the "e", so a sign anywhere else ends in the
      // rejecting branch.
      if (k + 1 < rest.size() && (rest[k + 1] == '+' || rest[k + 1] == '-')) c = rest[++k];
      if (k + 1 >= rest.size()) return std::nullopt;
    } else if (c == '_') {
      if (k == 0 || !is_digit(rest[k - 1]) || k + 1 >= rest.size() || !is_digit(rest[k + 1]))
        return std::nullopt;
      underscore = true;
      continue;
    } else {
      return std::nullopt;  // also every byte of a non-ASCII character
    }
    last = c;
  }
  if (!digit || !mant_digit) return std::nullopt;
  if (last == 'e' || last == 'E' || last == '+' || last == '-') return std::nullopt;
  double v;
  if (underscore) {
    std::string got;
    got.reserve(rest.size());
    for (char c : rest) {
      if (c != '_') got += c;
    }
    v = detail::read_decimal(got);
  } else {
    v = detail::read_decimal(rest);
  }
  // The sign goes on last, so "-0" gives -0.0 and an overflow gives negative infinity.
  return neg ? -v : v;
}

}  // namespace vove
