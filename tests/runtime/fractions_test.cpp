/*
 * Checks exact rational arithmetic in two ways: small tables of worked results, and 1500 generated
 * cases compared with Python's Fraction. Values are compared as "num/den" text, so a wrong sign or
 * an unreduced pair shows up as a differing string. Failures are checked by exception type or
 * exact message. The generated test writes its operands as text, gives the same lines to Python
 * and to the C++ code, and compares one line of results per case.
 */
#include "runtime/fractions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "py_oracle.h"
#include "runtime/decimal.h"

using vove::BigInt;
using vove::Decimal;
using vove::Fraction;

namespace {

// Prints the stored terms without reducing them, so the expected strings also pin down lowest
// terms and a sign held by the numerator.
std::string text(const Fraction& f) { return f.num.str() + "/" + f.den.str(); }

Fraction F(long long n, long long d) { return Fraction(BigInt(n), BigInt(d)); }

// The text must contain a slash: without one, slash + 1 wraps to 0 and both terms would be parsed
// from the whole string.
Fraction from_text(const std::string& t) {
  size_t slash = t.find('/');
  return Fraction(BigInt::parse(t.substr(0, slash)), BigInt::parse(t.substr(slash + 1)));
}

// The fallback text makes a missing throw fail the string comparison with a readable value.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(Fraction, NormalisedOnConstruction) {
  EXPECT_EQ(text(F(6, -4)), "-3/2");
  EXPECT_EQ(text(F(0, -5)), "0/1");
  EXPECT_EQ(text(F(-12, -18)), "2/3");
  EXPECT_EQ(text(Fraction(7)), "7/1");
  EXPECT_EQ(text(Fraction(BigInt::parse("-100000000000000000000"))), "-100000000000000000000/1");
  EXPECT_EQ(text(Fraction()), "0/1");
  EXPECT_EQ(error_of([] { F(7, 0); }), "Fraction(7, 0)");
  EXPECT_THROW(F(-7, 0), std::domain_error);
}

TEST(Fraction, Arithmetic) {
  EXPECT_EQ(text(F(1, 3) + F(1, 6)), "1/2");
  EXPECT_EQ(text(F(1, 2) - F(1, 2)), "0/1");
  EXPECT_EQ(text(F(2, 3) * F(3, 2)), "1/1");
  EXPECT_EQ(text(F(3, 4) / F(-3, 8)), "-2/1");
  Fraction f = F(1, 4);
  f += F(1, 4);
  EXPECT_EQ(text(f), "1/2");
  f /= F(1, 3);
  EXPECT_EQ(text(f), "3/2");
  // Cross-multiplying 3/4 by the inverse of 0/1 gives 3 * 1 over 4 * 0, which is where the 3 and
  // the 0 in the message come from.
  EXPECT_EQ(error_of([] { F(3, 4) / Fraction(0); }), "Fraction(3, 0)");
  EXPECT_EQ(error_of([] {
              Fraction g = F(-5, 6);
              g /= Fraction(0);
            }),
            "Fraction(-5, 0)");
}

TEST(Fraction, CompareAndRound) {
  // 0.333 is exactly 333/1000, and 1 * 1000 exceeds 333 * 3 = 999, so 1/3 is the larger.
  EXPECT_EQ(vove::cmp(F(1, 3), Fraction::from_decimal(Decimal::parse("0.333"))), 1);
  EXPECT_EQ(vove::cmp(F(-1, 2), F(-2, 4)), 0);
  EXPECT_EQ(vove::cmp(F(-1, 2), F(1, 3)), -1);
  struct Case {
    // Ties go to the even neighbour: 5/2 gives 2 but 7/2 gives 4. Truncation drops toward zero, so
    // -7/2 gives -3.
    long long n, d;
    const char *rounded, *truncated;
  } cases[] = {{3, 2, "2", "1"},   {5, 2, "2", "2"},    {7, 2, "4", "3"},    {-5, 2, "-2", "-2"},
               {-7, 2, "-4", "-3"}, {1, 2, "0", "0"},   {-1, 2, "0", "0"},   {-1, 3, "0", "0"},
               {-2, 3, "-1", "0"},  {10, 1, "10", "10"}, {0, 1, "0", "0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(F(c.n, c.d).round_half_even().str(), c.rounded) << c.n << "/" << c.d;
    EXPECT_EQ(F(c.n, c.d).trunc().str(), c.truncated) << c.n << "/" << c.d;
    // The sign is a separate flag, so -1/3 cut down to zero must lose it too.
    EXPECT_FALSE(F(c.n, c.d).trunc().neg && F(c.n, c.d).trunc().is_zero());
  }
}

TEST(Fraction, FromDecimal) {
  EXPECT_EQ(text(Fraction::from_decimal(Decimal::parse("2.500"))), "5/2");
  EXPECT_EQ(text(Fraction::from_decimal(Decimal::parse("-0.00"))), "0/1");
  EXPECT_EQ(text(Fraction::from_decimal(Decimal::parse("1E+3"))), "1000/1");
  EXPECT_EQ(text(Fraction::from_decimal(Decimal::parse("-1.25"))), "-5/4");
  EXPECT_EQ(error_of([] { Fraction::from_decimal(Decimal::parse("-Infinity")); }),
            "cannot convert -Infinity to Fraction");
  EXPECT_EQ(error_of([] { Fraction::from_decimal(Decimal::parse("NaN")); }), "cannot convert NaN to Fraction");
  EXPECT_THROW(Fraction::from_decimal(Decimal::parse("1E-999999999")), std::overflow_error);
  EXPECT_THROW(Fraction::from_decimal(Decimal::parse("1E+999999999")), std::overflow_error);
}

TEST(Fraction, ToDouble) {
  EXPECT_EQ(F(1, 3).to_double(), 0.3333333333333333);
  EXPECT_EQ(F(2, 3).to_double(), 0.6666666666666666);
  EXPECT_EQ(F(-1, 8).to_double(), -0.125);
  EXPECT_EQ(Fraction(0).to_double(), 0.0);
  // 0.0 == -0.0 holds, so only the sign bit can rule out a negative zero.
  EXPECT_FALSE(std::signbit(Fraction(0).to_double()));
  // 60-digit terms still go through a 40- or 41-digit quotient.
  Fraction big(BigInt::parse("123456789012345678901234567890123456789012345678901234567890"),
               BigInt::parse("987654321098765432109876543210987654321098765432109876543211"));
  EXPECT_EQ(big.to_double(), 0.1249999988609375);
  EXPECT_EQ(Fraction(BigInt::pow10(400)).to_double(), INFINITY);
  EXPECT_EQ(Fraction(BigInt(1), BigInt::pow10(400)).to_double(), 0.0);
}

TEST(Fraction, MatchesPython) {
  zt_num::DigitGen gen(8086);
  std::vector<std::string> cases;
  auto frac = [&] {
    std::string d = gen.integer(60);
    // A zero denominator would throw in both languages, so it is replaced.
    if (d == "0" || d == "-0") d = "7";
    return gen.integer(60) + "/" + d;
  };
  for (int i = 0; i < 1500; ++i) {
    std::string dec = zt_num::random_decimal(gen, false);
    // Large positive exponents expand into that many digits, so "3E+250" becomes "1.5"; negative
    // exponents are left alone.
    if (dec.find("E-") == std::string::npos && dec.find("E") != std::string::npos &&
        std::stoll(dec.substr(dec.find('E') + 1)) > 200) {
      dec = "1.5";
    }
    cases.push_back(frac() + " " + (i % 10 == 0 ? "0/1" : frac()) + " " + dec);
  }
  // The nine printed fields must keep the order in which got is built below. 'Z' stands for a
  // division by zero, and an overflowing float becomes an infinity, as to_double gives.
  const char* script = R"(
import sys, struct, math
from fractions import Fraction
from decimal import Decimal
sys.set_int_max_str_digits(0)
def t(f): return '%d/%d' % (f.numerator, f.denominator)
for line in sys.stdin:
    a, b, d = line.split()
    a = Fraction(*map(int, a.split('/'))); b = Fraction(*map(int, b.split('/')))
    q = t(a / b) if b else 'Z'
    c = (a > b) - (a < b)
    try:
        x = float(a)
    except OverflowError:
        x = math.inf if a > 0 else -math.inf
    bits = struct.unpack('<Q', struct.pack('<d', x))[0]
    print(t(a + b), t(a - b), t(a * b), q, c, bits, round(a), math.trunc(a), t(Fraction(Decimal(d))))
)";
  auto answers = zt_num::py_answers(script, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    size_t s1 = cases[i].find(' '), s2 = cases[i].find(' ', s1 + 1);
    Fraction a = from_text(cases[i].substr(0, s1)), b = from_text(cases[i].substr(s1 + 1, s2 - s1 - 1));
    Decimal d = Decimal::parse(cases[i].substr(s2 + 1));
    double x = a.to_double();
    uint64_t bits;
    // Comparing bit patterns catches a last-place rounding error or a wrong zero sign.
    std::memcpy(&bits, &x, sizeof bits);
    std::string got = text(a + b) + " " + text(a - b) + " " + text(a * b) + " " +
                      (b.num.is_zero() ? "Z" : text(a / b)) + " " + std::to_string(vove::cmp(a, b)) + " " +
                      std::to_string(bits) + " " + a.round_half_even().str() + " " + a.trunc().str() + " " +
                      text(Fraction::from_decimal(d));
    ASSERT_EQ(got, answers[i]) << "case " << cases[i];
  }
}
