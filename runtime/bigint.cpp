/*
 * Implements signed integers of any size as a sign flag and a magnitude of base 10^9 limbs, lowest
 * limb first, so that decimal text converts nine digits at a time. The helpers in the unnamed
 * namespace work on bare magnitudes; the operators pick one by the signs and sizes of their
 * operands and set the sign of the result. Zero is an empty limb vector with neg false, and no
 * magnitude ends in a high zero limb. The comparisons and size checks depend on that form, which
 * make restores after raw limb work.
 */
#include "runtime/bigint.h"

#include <algorithm>
#include <stdexcept>

namespace vove {

namespace {

using Limbs = std::vector<uint32_t>;
// Kept in 64 bits so that expressions mixing it with 32-bit limbs widen before they multiply.
constexpr uint64_t B = BigInt::BASE;
constexpr uint32_t POW10[10] = {1,      10,      100,      1000,      10000,
                                100000, 1000000, 10000000, 100000000, 1000000000};

// Below this many limbs in the shorter factor, the quadratic product beats
// the recursion of Karatsuba.
constexpr size_t KARATSUBA_MIN = 48;

void trim(Limbs& v) {
  while (!v.empty() && v.back() == 0) v.pop_back();
}

size_t trimmed_len(const uint32_t* p, size_t n) {
  while (n > 0 && p[n - 1] == 0) --n;
  return n;
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Both inputs must be free of high zero limbs, because a difference in length decides without
// looking at the values.
int cmp_limbs(const uint32_t* a, size_t na, const uint32_t* b, size_t nb) {
  if (na != nb) return na < nb ? -1 : 1;
  for (size_t i = na; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// out[0..n) += a[0..na) (na <= n); returns the carry out of limb n-1.
uint32_t add_into(uint32_t* out, size_t n, const uint32_t* a, size_t na) {
  uint32_t carry = 0;
  size_t i = 0;
  for (; i < na; ++i) {
    // The largest sum is 2 x 999999999 + 1 = 1999999999, which still fits 32 bits.
    uint32_t s = out[i] + a[i] + carry;
    carry = s >= B;
    out[i] = carry ? s - static_cast<uint32_t>(B) : s;
  }
  // Past the end of a only the carry is left, so the loop stops as soon as a limb absorbs it.
  for (; carry && i < n; ++i) {
    uint32_t s = out[i] + 1;
    carry = s >= B;
    out[i] = carry ? 0 : s;
  }
  return carry;
}

// out[0..n) -= a[0..na) (na <= n, out >= a).
void sub_into(uint32_t* out, size_t n, const uint32_t* a, size_t na) {
  uint32_t borrow = 0;
  size_t i = 0;
  for (; i < na; ++i) {
    int64_t d = static_cast<int64_t>(out[i]) - a[i] - borrow;
    borrow = d < 0;
    out[i] = static_cast<uint32_t>(borrow ? d + static_cast<int64_t>(B) : d);
  }
  for (; borrow && i < n; ++i) {
    // Borrowing from a zero limb leaves 999999999 and passes the borrow on, as 1000 - 1 does with
    // decimal digits.
    if (out[i] == 0) {
      out[i] = static_cast<uint32_t>(B - 1);
    } else {
      --out[i];
      borrow = 0;
    }
  }
}

// out[0..na+nb) = a x b, column by column: a column is a dot product of a
// with b reversed; products (each below 10^18) are summed 16 at a time in 64
// bits, which the compiler turns into vector code, then in 128 bits, and the
// column is split into limb and carry once.
void mul_school(const uint32_t* a, size_t na, const uint32_t* b, size_t nb, uint32_t* out) {
  uint32_t rb_small[64];
  std::vector<uint32_t> rb_big;
  uint32_t* rb = rb_small;
  if (nb > 64) {
    rb_big.resize(nb);
    rb = rb_big.data();
  }
  for (size_t j = 0; j < nb; ++j) rb[j] = b[nb - 1 - j];
  unsigned __int128 acc = 0;
  size_t n = na + nb;
  for (size_t k = 0; k + 1 < n; ++k) {
    // lo and hi bound i so that both i < na and k - i < nb hold. With na = 3 and nb = 2, column 2
    // pairs a[1] with b[1] and a[2] with b[0].
    size_t lo = k >= nb ? k - nb + 1 : 0;
    size_t hi = std::min(k, na - 1);
    // a[i] pairs with b[k - i] = rb[nb - 1 - k + i]
    const uint32_t* x = a + lo;
    const uint32_t* y = rb + (nb - 1 - k + lo);
    size_t len = hi - lo + 1;
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
      uint64_t s = 0;
      // Sixteen products stay below 1.6 x 10^19, under the 64-bit limit of about 1.84 x 10^19; a
      // block of 19 could overflow.
      for (size_t j = 0; j < 16; ++j) s += static_cast<uint64_t>(x[i + j]) * y[i + j];
      acc += s;
    }
    uint64_t s = 0;
    for (; i < len; ++i) s += static_cast<uint64_t>(x[i]) * y[i];
    acc += s;
    // Split acc = h x 2^64 + l without a 128-bit division:
    // 2^64 = 18446744073 x 10^9 + 709551616.
    uint64_t h = static_cast<uint64_t>(acc >> 64);
    uint64_t l = static_cast<uint64_t>(acc);
    uint64_t lq = l / B, lr = l % B;
    // h is tiny here, since mul_into sends this function a shorter factor of fewer than 48 limbs,
    // so t can't overflow.
    uint64_t t = h * 709551616ull + lr;
    out[k] = static_cast<uint32_t>(t % B);
    acc = static_cast<unsigned __int128>(h) * 18446744073ull + lq + t / B;
  }
  // The carry out of the last column is the top limb. It may be zero, so callers trim the product.
  out[n - 1] = static_cast<uint32_t>(acc);
}

// Declared ahead because mul_karatsuba and mul_into call each other.
void mul_into(const uint32_t* a, size_t na, const uint32_t* b, size_t nb, uint32_t* out);

// Karatsuba step for nb <= na < 2 nb: with m = na / 2,
// a x b = z2 B^2m + ((a0 + a1)(b0 + b1) - z0 - z2) B^m + z0.
void mul_karatsuba(const uint32_t* a, size_t na, const uint32_t* b, size_t nb, uint32_t* out) {
  // na < 2 nb makes m smaller than nb, so b has at least one limb in its upper half.
  size_t m = na / 2;
  size_t n = na + nb;
  // The product of the low halves may be skipped or come out shorter than 2m limbs, and the limbs
  // it leaves must read as zero.
  std::fill(out, out + n, 0u);
  size_t a0n = trimmed_len(a, m), b0n = trimmed_len(b, m);
  if (a0n && b0n) mul_into(a, a0n, b, b0n, out);
  // The upper halves need no trimming: they end in the top limbs of a and b, which are not zero.
  mul_into(a + m, na - m, b + m, nb - m, out + 2 * m);

  // One limb more than the longer half leaves room for the carry of the sum.
  Limbs sa(std::max(m, na - m) + 1, 0), sb(std::max(m, nb - m) + 1, 0);
  std::copy(a + m, a + na, sa.begin());
  add_into(sa.data(), sa.size(), a, a0n);
  std::copy(b + m, b + nb, sb.begin());
  add_into(sb.data(), sb.size(), b, b0n);
  size_t san = trimmed_len(sa.data(), sa.size()), sbn = trimmed_len(sb.data(), sb.size());
  Limbs p(san + sbn, 0);
  mul_into(sa.data(), san, sb.data(), sbn, p.data());
  // z0 and z2 are read from out, so both subtractions must come before the middle term is added
  // over them. The product of the sums is at least z0 + z2, as sub_into requires.
  sub_into(p.data(), p.size(), out, trimmed_len(out, 2 * m));
  sub_into(p.data(), p.size(), out + 2 * m, trimmed_len(out + 2 * m, n - 2 * m));
  add_into(out + m, n - m, p.data(), trimmed_len(p.data(), p.size()));
}

// out[0..na+nb) = a x b (both without high zero limbs, both non-empty).
void mul_into(const uint32_t* a, size_t na, const uint32_t* b, size_t nb, uint32_t* out) {
  if (na < nb) {
    std::swap(a, b);
    std::swap(na, nb);
  }
  if (nb < KARATSUBA_MIN) {
    mul_school(a, na, b, nb, out);
    return;
  }
  // From na = 2 nb on, the split point na / 2 would lie at or past the end of b.
  if (na < 2 * nb) {
    mul_karatsuba(a, na, b, nb, out);
    return;
  }
  // Unbalanced: multiply b by slices of a of b's length and add them up.
  std::fill(out, out + na + nb, 0u);
  Limbs part(2 * nb);
  for (size_t off = 0; off < na; off += nb) {
    size_t len = std::min(nb, na - off);
    // A slice from the middle of a can have high zero limbs, which mul_into does not accept.
    size_t tl = trimmed_len(a + off, len);
    if (tl == 0) continue;
    mul_into(a + off, tl, b, nb, part.data());
    // part is reused for each slice, so the length is limited to the tl + nb limbs just written;
    // anything above may be left from an earlier slice.
    add_into(out + off, na + nb - off, part.data(), trimmed_len(part.data(), tl + nb));
  }
}

// Quotient of a magnitude by one limb d (> 0), remainder returned.
uint32_t div_small(Limbs& v, uint32_t d) {
  uint64_t r = 0;
  for (size_t i = v.size(); i-- > 0;) {
    // r is below d, so the quotient fits one limb. For 7000000005 / 2 the top limb 7 gives 3 with
    // r = 1, then 1000000005 gives 500000002 with remainder 1.
    uint64_t cur = r * B + v[i];
    v[i] = static_cast<uint32_t>(cur / d);
    r = cur % d;
  }
  trim(v);
  return static_cast<uint32_t>(r);
}

Limbs mul_small_limbs(const Limbs& v, uint32_t m) {
  Limbs out;
  if (v.empty() || m == 0) return out;
  out.resize(v.size());
  uint64_t carry = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    uint64_t t = static_cast<uint64_t>(v[i]) * m + carry;
    out[i] = static_cast<uint32_t>(t % B);
    carry = t / B;
  }
  // The carry is below m, but m can be any 32-bit value, so the carry may need two limbs.
  while (carry) {
    out.push_back(static_cast<uint32_t>(carry % B));
    carry /= B;
  }
  return out;
}

// Long division of magnitudes (u >= v, v with at least two limbs), one
// quotient limb per step estimated from the top limbs of a normalised divisor
// and corrected at most twice, so a step costs one pass over the divisor.
std::pair<Limbs, Limbs> div_long(const Limbs& u0, const Limbs& v0) {
  // Scaling both numbers by d leaves the quotient unchanged and brings the divisor's top limb to
  // at least about B / 2, which keeps the estimates close. A top limb of 4 gives d = 200000000 and
  // becomes at least 800000000. The divisor gains no limb.
  uint32_t d = static_cast<uint32_t>(B / (static_cast<uint64_t>(v0.back()) + 1));
  Limbs u = mul_small_limbs(u0, d), v = mul_small_limbs(v0, d);
  size_t n = v.size();
  // The extra high limb, often zero, gives the first step a u[j + n] to read.
  u.resize(u0.size() + 1, 0);
  size_t m = u.size() - n - 1;
  Limbs q(m + 1, 0);
  uint64_t vt = v[n - 1], vs = v[n - 2];
  for (size_t j = m + 1; j-- > 0;) {
    uint64_t num = static_cast<uint64_t>(u[j + n]) * B + u[j + n - 1];
    uint64_t qhat = num / vt, rhat = num % vt;
    // The second divisor limb exposes most estimates that are too large. Once rhat reaches B the
    // right side is at least B^2, which qhat * vs can't exceed, so the loop ends.
    while (qhat >= B || qhat * vs > rhat * B + u[j + n - 2]) {
      --qhat;
      rhat += vt;
      if (rhat >= B) break;
    }
    // u[j .. j+n] -= qhat x v
    uint64_t carry = 0;
    int64_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
      uint64_t p = qhat * v[i] + carry;
      carry = p / B;
      int64_t t = static_cast<int64_t>(u[i + j]) - static_cast<int64_t>(p % B) - borrow;
      borrow = t < 0;
      u[i + j] = static_cast<uint32_t>(borrow ? t + static_cast<int64_t>(B) : t);
    }
    int64_t t = static_cast<int64_t>(u[j + n]) - static_cast<int64_t>(carry) - borrow;
    // A negative top limb means that more was subtracted than u held.
    if (t < 0) {
      // qhat was one too large: add v back; the carry out cancels the borrow.
      u[j + n] = static_cast<uint32_t>(t + static_cast<int64_t>(B));
      --qhat;
      uint32_t c = 0;
      for (size_t i = 0; i < n; ++i) {
        uint32_t s = u[i + j] + v[i] + c;
        c = s >= B;
        u[i + j] = c ? s - static_cast<uint32_t>(B) : s;
      }
      u[j + n] = static_cast<uint32_t>((u[j + n] + c) % B);
    } else {
      u[j + n] = static_cast<uint32_t>(t);
    }
    q[j] = static_cast<uint32_t>(qhat);
  }
  trim(q);
  u.resize(n);
  trim(u);
  // The remainder was scaled by d too; dividing it out is exact.
  div_small(u, d);
  return {std::move(q), std::move(u)};
}

// Brings a raw result into canonical form. Trimming comes before the sign is set, so a result of
// zero drops a requested minus.
BigInt make(Limbs v, bool negative) {
  BigInt r;
  trim(v);
  r.limbs = std::move(v);
  r.neg = negative && !r.limbs.empty();
  return r;
}

int digits_of_limb(uint32_t x) {
  int n = 1;
  while (n < 10 && x >= POW10[n]) ++n;
  return n;
}

}  // namespace

BigInt::BigInt(long long v) {
  neg = v < 0;
  // Negating as unsigned also works for the lowest long long, whose magnitude no long long can
  // hold.
  uint64_t m = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  while (m) {
    limbs.push_back(static_cast<uint32_t>(m % B));
    m /= B;
  }
}

BigInt BigInt::parse(const std::string& text) {
  size_t i = 0, n = text.size();
  while (i < n && is_ws(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;
  while (i < n) {
    char c = text[i];
    // An underscore must stand between two digits: "1_000" reads as 1000, while "_1", "1_" and
    // "1__0" stop the loop early and are rejected below.
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      ++i;
    } else if (c == '_' && !digits.empty() && i + 1 < n && text[i + 1] >= '0' && text[i + 1] <= '9') {
      ++i;
    } else {
      break;
    }
  }
  while (i < n && is_ws(text[i])) ++i;
  // Fails on text without digits and on anything left after the trailing white space.
  if (digits.empty() || i != n) {
    throw std::invalid_argument("invalid literal for int() with base 10: '" + text + "'");
  }
  return from_digits(digits, negative);
}

// Expects digits only and does not check them; parse has done so. Cuts groups of nine from the
// right, so "1234567890123" gives the limbs 567890123 and 1234.
BigInt BigInt::from_digits(std::string_view digits, bool negative) {
  size_t start = 0;
  while (start < digits.size() && digits[start] == '0') ++start;
  std::string_view d = digits.substr(start);
  Limbs v;
  v.reserve(d.size() / 9 + 1);
  for (size_t end = d.size(); end > 0;) {
    size_t begin = end >= 9 ? end - 9 : 0;
    uint32_t limb = 0;
    for (size_t k = begin; k < end; ++k) limb = limb * 10 + static_cast<uint32_t>(d[k] - '0');
    v.push_back(limb);
    end = begin;
  }
  return make(std::move(v), negative);
}

std::string BigInt::digits() const {
  if (limbs.empty()) return "0";
  // The top limb is printed without leading zeros, while each lower one fills nine places: limbs
  // {5, 1} give "1000000005".
  std::string s = std::to_string(limbs.back());
  size_t top = s.size();
  s.resize(top + 9 * (limbs.size() - 1));
  char* p = s.data() + top;
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    uint32_t x = limbs[i];
    for (int k = 8; k >= 0; --k) {
      p[k] = static_cast<char>('0' + x % 10);
      x /= 10;
    }
    p += 9;
  }
  return s;
}

std::string BigInt::str() const {
  std::string s = digits();
  if (neg) s.insert(s.begin(), '-');
  return s;
}

long long BigInt::to_ll() const {
  static const BigInt max_ll(9223372036854775807LL);
  // Checking the magnitude first keeps the sum below from overflowing. The accepted range is
  // symmetric, from -(2^63 - 1) to 2^63 - 1.
  if (cmp_abs(*this, max_ll) > 0) {
    throw std::overflow_error("Python int too large to convert to C long");
  }
  long long v = 0;
  for (size_t i = limbs.size(); i-- > 0;) v = v * static_cast<long long>(B) + limbs[i];
  return neg ? -v : v;
}

BigInt BigInt::pow10(long long n) {
  BigInt r(1);
  if (n <= 0) return r;
  return r.mul_pow10(n);
}

BigInt BigInt::mul_pow10(int64_t k) const {
  if (limbs.empty() || k <= 0) return *this;
  // Each nine powers of ten are one zero limb at the low end, and the rest is a small
  // multiplication. 7 with k = 11 becomes the limbs {0, 700}.
  size_t shift = static_cast<size_t>(k / 9);
  Limbs v(shift, 0);
  Limbs hi = mul_small_limbs(limbs, POW10[k % 9]);
  v.insert(v.end(), hi.begin(), hi.end());
  return make(std::move(v), neg);
}

BigInt BigInt::mul_small(uint32_t m) const { return make(mul_small_limbs(limbs, m), neg); }

BigInt BigInt::abs() const { return make(limbs, false); }

int64_t BigInt::digit_count() const {
  // Zero counts as no digits here, although digits() prints "0".
  if (limbs.empty()) return 0;
  return 9 * static_cast<int64_t>(limbs.size() - 1) + digits_of_limb(limbs.back());
}

BigInt BigInt::add_abs(const BigInt& a, const BigInt& b) {
  const Limbs& x = a.limbs.size() >= b.limbs.size() ? a.limbs : b.limbs;
  const Limbs& y = a.limbs.size() >= b.limbs.size() ? b.limbs : a.limbs;
  // The spare limb takes the final carry; make trims it when it stays zero.
  Limbs v(x.size() + 1, 0);
  std::copy(x.begin(), x.end(), v.begin());
  add_into(v.data(), v.size(), y.data(), y.size());
  return make(std::move(v), false);
}

// Needs |a| >= |b| and ignores both signs; callers compare first.
BigInt BigInt::sub_abs(const BigInt& a, const BigInt& b) {
  Limbs v = a.limbs;
  sub_into(v.data(), v.size(), b.limbs.data(), b.limbs.size());
  return make(std::move(v), false);
}

std::pair<BigInt, BigInt> BigInt::divmod_abs(const BigInt& a, const BigInt& b) {
  if (b.limbs.empty()) throw std::domain_error("division by zero");
  if (cmp_abs(a, b) < 0) return {BigInt(), a.abs()};
  // div_long reads the divisor's top two limbs, so a single-limb divisor is handled here.
  if (b.limbs.size() == 1) {
    Limbs q = a.limbs;
    uint32_t r = div_small(q, b.limbs[0]);
    return {make(std::move(q), false), BigInt(static_cast<long long>(r))};
  }
  auto [q, r] = div_long(a.limbs, b.limbs);
  return {make(std::move(q), false), make(std::move(r), false)};
}

BigInt operator+(const BigInt& a, const BigInt& b) {
  if (a.neg == b.neg) {
    BigInt r = BigInt::add_abs(a, b);
    r.neg = a.neg && !r.is_zero();
    return r;
  }
  // With opposite signs the smaller magnitude is taken from the larger, whose sign the result
  // keeps. Equal magnitudes give zero, which must not be negative.
  bool b_larger = cmp_abs(b, a) > 0;
  BigInt r = b_larger ? BigInt::sub_abs(b, a) : BigInt::sub_abs(a, b);
  r.neg = (b_larger ? b.neg : a.neg) && !r.is_zero();
  return r;
}

BigInt operator-(const BigInt& a) {
  BigInt r = a;
  r.neg = !a.neg && !a.is_zero();
  return r;
}

BigInt operator-(const BigInt& a, const BigInt& b) { return a + (-b); }

BigInt operator*(const BigInt& a, const BigInt& b) {
  // mul_into requires both factors to be non-empty, and zero has no limbs.
  if (a.is_zero() || b.is_zero()) return BigInt();
  Limbs v(a.limbs.size() + b.limbs.size());
  mul_into(a.limbs.data(), a.limbs.size(), b.limbs.data(), b.limbs.size(), v.data());
  return make(std::move(v), a.neg != b.neg);
}

// Rounds the quotient down and gives the remainder the divisor's sign, as Python does. For -7 and
// 2 the magnitudes give 3 and 1, corrected to -4 and 1; for 7 and -2 the result is -4 and -1.
std::pair<BigInt, BigInt> divmod(const BigInt& a, const BigInt& b) {
  auto [q, r] = BigInt::divmod_abs(a, b);
  if (a.neg != b.neg && !a.is_zero()) {
    q = -q;
    if (!r.is_zero()) {
      q = q - BigInt(1);
      // The remainder is below |b|, which sub_abs needs; the sign of b plays no part.
      r = BigInt::sub_abs(b, r);
    }
  }
  if (b.neg) r = -r;
  return {std::move(q), std::move(r)};
}

// Euclid's algorithm on magnitudes, so the result is not negative. If a is smaller than b, the
// first round just swaps them; if one is zero, the other's magnitude is returned.
BigInt gcd(BigInt a, BigInt b) {
  a.neg = false;
  b.neg = false;
  while (!b.is_zero()) {
    BigInt r = BigInt::divmod_abs(a, b).second;
    a = std::move(b);
    b = std::move(r);
  }
  return a;
}

int cmp_abs(const BigInt& a, const BigInt& b) {
  return cmp_limbs(a.limbs.data(), a.limbs.size(), b.limbs.data(), b.limbs.size());
}

int cmp(const BigInt& a, const BigInt& b) {
  // Differing signs settle the order at once, which relies on zero not being marked negative.
  if (a.neg != b.neg) return a.neg ? -1 : 1;
  int c = cmp_abs(a, b);
  return a.neg ? -c : c;
}

// Comparing the fields is enough because each value has a single canonical form.
bool operator==(const BigInt& a, const BigInt& b) { return a.neg == b.neg && a.limbs == b.limbs; }

std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) {
  int c = cmp(a, b);
  return c < 0 ? std::strong_ordering::less
               : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace vove
