// Exact decimals of the exit planner: stops, targets and risk never pass
// through floating point, so a stop floored to the cent stays under the entry.
#include "tools/vevazizov/trading/exit_dec.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/daytrade.h"

namespace vevazizov::ridovuri_exit {

namespace {

// 10 to the 18th is the largest power of ten an int64_t holds, so a larger shift is refused.
int64_t pow10(int d) {
  if (d < 0 || d > 18) too_big();
  int64_t p = 1;
  while (d-- > 0) p *= 10;
  return p;
}

int64_t mul_ck(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) too_big();
  return r;
}

int64_t add_ck(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) too_big();
  return r;
}

// Only ever raises the scale, which loses nothing: 1.5 is 15 at scale 1 and 1500 at scale 3. A
// lower target scale would end in too_big.
Dec up_to(Dec d, int32_t scale) {
  if (scale == d.scale) return d;
  return Dec{mul_ck(d.c, pow10(scale - d.scale)), scale};
}

// Once the scales agree, the coefficients can be added or compared as plain integers.
void align(Dec& a, Dec& b) {
  if (a.scale < b.scale)
    a = up_to(a, b.scale);
  else if (b.scale < a.scale)
    b = up_to(b, a.scale);
}

}  // namespace

void too_big() { throw PlanError("a number has too many digits to plan with"); }

// Text that is no number gives an empty result, while one too large for 64 bits throws, so D can
// report the two differently.
std::optional<Dec> parse_dec(const std::string& text) {
  std::string s = vove::strip(text);
  size_t i = 0, n = s.size();
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= n) return std::nullopt;
  auto digit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  int64_t coef = 0;
  int64_t frac = 0, ndigits = 0;
  bool point = false;
  while (i < n) {
    char ch = s[i];
    if (ch >= '0' && ch <= '9') {
      coef = add_ck(mul_ck(coef, 10), ch - '0');
      ndigits++;
      if (point) frac++;
      i++;
    } else if (ch == '.' && !point) {
      point = true;
      i++;
    } else if (ch == '_' && i > 0 && digit(i - 1) && digit(i + 1)) {
      i++;
    } else {
      break;
    }
  }
  if (ndigits == 0) return std::nullopt;
  int64_t exp = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    bool eneg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    if (!digit(i)) return std::nullopt;
    while (digit(i)) {
      exp = exp * 10 + (s[i] - '0');
      // The cap keeps a long run of exponent digits from overflowing.
      if (exp > 100000) exp = 100000;
      i++;
    }
    if (eneg) exp = -exp;
  }
  if (i != n) return std::nullopt;
  // "1.25e1" has coefficient 125, two decimals and exponent 1, so its scale is 1 and it reads
  // 12.5. A negative scale is multiplied out below: "5e3" becomes 5000 at scale 0.
  int64_t scale = frac - exp;
  if (scale > 1000) return std::nullopt;
  if (scale < 0) {
    if (coef == 0) return Dec{0, 0};
    if (scale < -18) too_big();
    coef = mul_ck(coef, pow10((int)-scale));
    scale = 0;
  }
  return Dec{neg ? -coef : coef, (int32_t)scale};
}

Dec D(const vove::Val& value, const std::string& label) {
  std::string t;
  // A float goes through its printed form, so 0.1 is taken as those digits and not as its binary
  // expansion. Other values may carry dollar signs and commas: "$1,234.50" gives 1234.50.
  if (value.is_float()) {
    t = vove::repr(value);
  } else {
    t = vove::strip(vove::pystr(value));
    size_t k = 0;
    while (k < t.size() && t[k] == '$') k++;
    t = vove::replace_all(t.substr(k), ",", "");
  }
  std::optional<Dec> d = parse_dec(t);
  if (!d) throw PlanError(label + " is not a number: " + vove::repr(value));
  return *d;
}

Dec quant(Dec d, int places, Round mode) {
  if (d.scale == places) return d;
  if (d.scale < places) return up_to(d, places);
  int64_t p = pow10(d.scale - places);
  // Division cuts towards zero, and each mode then corrects it. To two places, -1.235 starts at
  // -1.23; FLOOR and HALF_UP both make it -1.24. HALF_EVEN takes 1.225 to 1.22 and 1.235 to 1.24.
  int64_t q = d.c / p, r = d.c % p;
  int64_t sign = d.c < 0 ? -1 : 1;
  int64_t ar = r < 0 ? -r : r;
  if (r != 0) {
    if (mode == HALF_UP) {
      if ((__int128)ar * 2 >= p) q += sign;
    } else if (mode == FLOOR) {
      if (d.c < 0) q -= 1;
    } else {
      __int128 twice = (__int128)ar * 2;
      if (twice > p || (twice == p && (q % 2 != 0))) q += sign;
    }
  }
  return Dec{q, places};
}

Dec cents(const vove::Val& value) { return quant(D(value, "a number"), 2, HALF_UP); }

Dec add(Dec a, Dec b) {
  align(a, b);
  return Dec{add_ck(a.c, b.c), a.scale};
}

Dec sub(Dec a, Dec b) {
  align(a, b);
  int64_t r;
  if (__builtin_sub_overflow(a.c, b.c, &r)) too_big();
  return Dec{r, a.scale};
}

Dec mul(Dec a, Dec b) { return Dec{mul_ck(a.c, b.c), a.scale + b.scale}; }

Dec half(Dec a) {
  if (a.c % 2 == 0) return Dec{a.c / 2, a.scale};
  // An odd coefficient is halved as times 5 over 10, which stays exact: 1.25 becomes 625 at scale
  // 3, or 0.625.
  return Dec{mul_ck(a.c, 5), a.scale + 1};
}

int cmp(Dec a, Dec b) {
  align(a, b);
  return a.c < b.c ? -1 : a.c > b.c ? 1 : 0;
}

std::string to_str(Dec d) {
  // Adding 1 before negating keeps the smallest int64_t, which has no positive twin, from
  // overflowing.
  uint64_t mag = d.c < 0 ? (uint64_t)(-(d.c + 1)) + 1 : (uint64_t)d.c;
  std::string digits = std::to_string(mag);
  if (d.scale > 0) {
    // Pads so a digit stands before the point: 5 at scale 2 becomes "005", then "0.05".
    if ((int64_t)digits.size() <= d.scale) digits = std::string(d.scale + 1 - digits.size(), '0') + digits;
    digits.insert(digits.size() - d.scale, ".");
  }
  return (d.c < 0 ? "-" : "") + digits;
}

std::string plain(Dec d) {
  if (d.c == 0) return "0";
  std::string t = to_str(d);
  // Zeros are trimmed only after a point, so 100 keeps its own.
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  return t;
}

std::string money(Dec d) { return "$" + vove::commas(to_str(quant(d, 2, HALF_EVEN))); }

double to_double(Dec d) { return vove::parse_float(to_str(d)).value_or(0.0); }

std::string ratio(Dec d) {
  std::string t = vove::fmt_f(to_double(d), 2);
  // Drops one zero at most: 2.50 reads "2.5" and 2.00 reads "2.0".
  if (!t.empty() && t.back() == '0') t.pop_back();
  return t;
}

Dec ratio_q(Dec a, Dec b, int64_t k) {
  align(a, b);
  if (b.c == 0) throw vove::PyErr("decimal.DivisionByZero", "[<class 'decimal.DivisionByZero'>]");
  // The result is a * k / b to two places, with halves rounded away from zero. For 1.00, 0.30 and
  // k = 2, 20000 / 30 is 666 with 20 left over, which rounds to 6.67.
  int64_t num = mul_ck(mul_ck(a.c, k), 100);
  __int128 q = (__int128)num / b.c, r = (__int128)num % b.c;
  __int128 ar = r < 0 ? -r : r, ab = b.c < 0 ? -(__int128)b.c : (__int128)b.c;
  if (r != 0 && ar * 2 >= ab) q += ((num < 0) != (b.c < 0)) ? -1 : 1;
  return Dec{(int64_t)q, 2};
}

std::string r_label(Dec r) {
  static constexpr std::array<std::string_view, 6> WORDS = {"", "one", "two", "three", "four", "five"};
  std::string t = plain(r);
  std::string word = t;
  Dec whole = quant(r, 0, FLOOR);
  // Only whole multiples from 1 to 5 get a word: 2.0 gives "2R (two times the risk)" and 2.5 gives
  // "2.5R (2.5 times the risk)".
  if (cmp(whole, r) == 0 && whole.c >= 1 && whole.c <= 5) word = std::string(WORDS[whole.c]);
  return t + "R (" + word + " times the risk)";
}

}  // namespace vevazizov::ridovuri_exit
