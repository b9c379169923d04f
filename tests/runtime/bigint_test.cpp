/*
 * Checks big integer arithmetic and its text form against the behaviour of Python's int. Fixed
 * tables cover signs, zero, error messages and the places where a number gains a limb; a limb
 * holds nine decimal digits, lowest limb first. Generated cases are sent as lines to a Python
 * script, and answer i is compared with the result for case i, so a script must print exactly one
 * line for each case. Most values enter through parse and leave through str, so a fault in either
 * can show up as an arithmetic failure.
 */
#include "runtime/bigint.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "py_oracle.h"

using vove::BigInt;

namespace {

// Folds success and refusal into one string, so that a table or loop can compare both the same
// way. Only invalid_argument is caught; another exception type fails the test.
std::string parse_result(const std::string& text) {
  try {
    return BigInt::parse(text).str();
  } catch (const std::invalid_argument& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace

// Covers outer white space, a sign, leading zeros and single underscores between digits. 999999999
// and 1000000000 are the largest one-limb value and the smallest that needs two.
TEST(BigInt, ParseAcceptsPythonIntSyntax) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {" \t-1_000\r\n", "-1000"},
      {"0", "0"},
      {"-0", "0"},
      {"+00012", "12"},
      {"1_2_3", "123"},
      {"999999999", "999999999"},
      {"1000000000", "1000000000"},
      {"-123456789012345678901234567890", "-123456789012345678901234567890"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_result(c.text), c.want) << c.text;
  // The flag is read directly, since the printed "0" alone would not prove that it is clear.
  EXPECT_FALSE(BigInt::parse("-0").neg);
}

TEST(BigInt, ParseRejectsOtherTextQuotingItAsGiven) {
  const char* bad[] = {"1__0", "_1", "1_", "-", "+", "", "12a", "1 2", "0x10", "5\f", "\v5", " ", "--1", "1.0"};
  for (const char* t : bad) {
    // The message must quote the text untrimmed, so a lone space appears between the quotes.
    EXPECT_EQ(parse_result(t), std::string("error: invalid literal for int() with base 10: '") + t + "'") << t;
  }
}

TEST(BigInt, TextLimbsAndSmallConversions) {
  BigInt g = BigInt::pow10(9);
  // The limbs are in base 1000000000 with the lowest first: 0 + 1 * 1000000000.
  ASSERT_EQ(g.limbs, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(g.str(), "1000000000");
  EXPECT_EQ(BigInt(-5).str(), "-5");
  EXPECT_EQ(BigInt(-5).digits(), "5");
  EXPECT_EQ(BigInt().str(), "0");
  // Zero is stored as no limbs at all, not as one limb of 0.
  EXPECT_EQ(BigInt(0).limbs.size(), 0u);
  EXPECT_EQ(BigInt::pow10(0).str(), "1");
  // A negative exponent is treated like 0 and gives 1, not a fraction or an error.
  EXPECT_EQ(BigInt::pow10(-3).str(), "1");
  EXPECT_EQ(BigInt::pow10(17).str(), "100000000000000000");
  EXPECT_EQ(BigInt::from_digits("000", true).str(), "0");
  EXPECT_FALSE(BigInt::from_digits("000", true).neg);
  EXPECT_EQ(BigInt::from_digits("", false).str(), "0");
  EXPECT_EQ(BigInt::from_digits("0001234567890", true).str(), "-1234567890");
  // The magnitude of INT64_MIN doesn't fit in a signed 64-bit integer, so a plain negation during
  // construction would overflow.
  EXPECT_EQ(BigInt(INT64_MIN).str(), "-9223372036854775808");
  EXPECT_EQ(BigInt(7).mul_small(0).str(), "0");
  // The largest limb times the largest 32-bit factor: 999999999 * 4294967295 =
  // 4294967290705032705, which needs a 64-bit intermediate. The sign of the number is kept.
  EXPECT_EQ(BigInt(-999999999).mul_small(4294967295u).str(), "-4294967290705032705");
  EXPECT_EQ(BigInt::from_digits("12345678901234567890", false).digit_count(), 20);
}

// The accepted range is symmetric, from -INT64_MAX to INT64_MAX; a magnitude of
// 9223372036854775808 throws with either sign.
TEST(BigInt, ToLongLongStopsAtTheSignedRange) {
  EXPECT_EQ(BigInt::parse("9223372036854775807").to_ll(), INT64_MAX);
  EXPECT_EQ(BigInt::parse("-9223372036854775807").to_ll(), -INT64_MAX);
  EXPECT_EQ(BigInt(-42).to_ll(), -42);
  for (const char* t : {"9223372036854775808", "-9223372036854775808", "1000000000000000000000"}) {
    try {
      BigInt::parse(t).to_ll();
      // Reached only if to_ll returned instead of throwing.
      ADD_FAILURE() << t;
    } catch (const std::overflow_error& e) {
      EXPECT_STREQ(e.what(), "Python int too large to convert to C long");
    }
  }
}

// Zero has one form, with neg false. Each operation here could otherwise carry a sign over from an
// operand into a zero result.
TEST(BigInt, ZeroResultsAreNeverNegative) {
  BigInt a = BigInt::parse("-123456789123456789");
  BigInt s = a + (-a);
  EXPECT_TRUE(s.is_zero());
  EXPECT_FALSE(s.neg);
  BigInt p = BigInt(-3) * BigInt(0);
  EXPECT_FALSE(p.neg);
  EXPECT_FALSE((BigInt(5) - BigInt(5)).neg);
  EXPECT_FALSE((-BigInt(0)).neg);
  EXPECT_FALSE(vove::divmod(BigInt(0), BigInt(-5)).second.neg);
}

TEST(BigInt, DivmodFloorsLikePython) {
  struct Case {
    // The quotient rounds down and the remainder takes the divisor's sign. For -7 and 2, cutting
    // towards zero would give -3 and -1; rounding down gives -4 and 1, and -4 * 2 + 1 = -7.
    long long a, b, q, r;
  } cases[] = {{-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {-6, 3, -2, 0}, {7, 2, 3, 1}, {0, -3, 0, 0}};
  for (const auto& c : cases) {
    auto [q, r] = vove::divmod(BigInt(c.a), BigInt(c.b));
    EXPECT_EQ(q.to_ll(), c.q) << c.a << " " << c.b;
    EXPECT_EQ(r.to_ll(), c.r) << c.a << " " << c.b;
  }
  // A dividend smaller than the divisor gives quotient 0 and comes back whole as the remainder.
  auto [q, r] = BigInt::divmod_abs(BigInt(5), BigInt(7));
  EXPECT_EQ(q.str(), "0");
  EXPECT_EQ(r.str(), "5");
  // A one-limb divisor whose running remainder is near the limb size.
  auto [q2, r2] = BigInt::divmod_abs(BigInt::parse("999999998999999999"), BigInt(999999999));
  // The top limb 999999998 is below the divisor, so it becomes the running remainder. The next
  // step divides 999999998 * 1000000000 + 999999999 by 999999999, which gives 999999999 and leaves
  // 999999998.
  EXPECT_EQ(q2.str(), "999999999");
  EXPECT_EQ(r2.str(), "999999998");
  auto [q3, r3] = BigInt::divmod_abs(BigInt::parse("123456789012345678901234567890"), BigInt::parse("987654321098"));
  EXPECT_EQ(q3.str(), "124999998861034375");
  EXPECT_EQ(r3.str(), "14568824140");
}

// Dividends and divisors whose first estimated quotient limb is one too large,
// so the step has to add the divisor back.
TEST(BigInt, DivisionCorrectsOverestimatedQuotientLimbs) {
  const char* pairs[][2] = {
      {"500000001999999999000000001645445036", "999999999999999998571353946"},
      {"943918708000000000000000001999999998", "2000000000000000002"},
      {"2216924802000000002000000002", "2000000000000000002"},
      {"999999999999999999000000001", "499999999999999999999999999"},
      {"500000000500000000073463588", "2000000002000000001"},
      {"999999998999999999088746907000000002", "500000001000000002859089778"},
  };
  for (auto& p : pairs) {
    BigInt a = BigInt::parse(p[0]), b = BigInt::parse(p[1]);
    auto [q, r] = BigInt::divmod_abs(a, b);
    // No expected quotients are needed: q * b + r = a together with 0 <= r < b allows just one
    // pair.
    EXPECT_EQ((q * b + r).str(), a.str()) << p[0] << " / " << p[1];
    EXPECT_TRUE(r < b && !r.neg) << p[0] << " / " << p[1];
  }
}

TEST(BigInt, DivisionByZeroThrows) {
  // The unary plus turns both lambdas into plain function pointers; without it they would have
  // different types and could not share the list. Zero divided by zero must throw too.
  for (auto f : {+[] { BigInt::divmod_abs(BigInt(1), BigInt(0)); }, +[] { vove::divmod(BigInt(0), BigInt(0)); }}) {
    try {
      f();
      ADD_FAILURE();
    } catch (const std::domain_error& e) {
      EXPECT_STREQ(e.what(), "division by zero");
    }
  }
}

TEST(BigInt, GcdOfMagnitudes) {
  // The result is never negative, whatever the signs. With one zero operand it is the other's
  // magnitude, and with two it is 0.
  EXPECT_EQ(vove::gcd(BigInt(-12), BigInt(18)).str(), "6");
  EXPECT_EQ(vove::gcd(BigInt(0), BigInt(-5)).str(), "5");
  EXPECT_EQ(vove::gcd(BigInt(-5), BigInt(0)).str(), "5");
  EXPECT_EQ(vove::gcd(BigInt(0), BigInt(0)).str(), "0");
}

TEST(BigInt, ComparisonBySignThenMagnitude) {
  // The list must stay strictly ascending, because the expected answers come from comparing
  // positions. Its values lie around limb borders, where a longer magnitude means a larger
  // positive but a smaller negative number.
  std::vector<BigInt> ordered = {BigInt::parse("-10000000000000000000"), BigInt(-1000000000), BigInt(-999999999),
                                 BigInt(-1), BigInt(0), BigInt(1), BigInt(999999999),
                                 BigInt(1000000000), BigInt::parse("10000000000000000000")};
  for (size_t i = 0; i < ordered.size(); ++i) {
    for (size_t j = 0; j < ordered.size(); ++j) {
      int want = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(vove::cmp(ordered[i], ordered[j]), want) << i << " " << j;
      EXPECT_EQ(ordered[i] < ordered[j], i < j);
      EXPECT_EQ(ordered[i] == ordered[j], i == j);
    }
  }
  // cmp_abs ignores signs, so -7 ranks above 5.
  EXPECT_EQ(vove::cmp_abs(BigInt(-7), BigInt(5)), 1);
  EXPECT_TRUE(BigInt(3) == 3);
  EXPECT_TRUE(BigInt(-3) < 0);
}

// Sums, differences, products, floor division and gcd of generated integers
// against Python's int.
TEST(BigInt, ArithmeticMatchesPython) {
  zt_num::DigitGen gen(20240611);
  std::vector<std::string> cases;
  // Every third case draws its second operand with the same bound as the first, the others with a
  // much lower one, which mixes short and long quotients.
  for (int i = 0; i < 1500; ++i) cases.push_back(gen.integer(1200) + " " + gen.integer(i % 3 ? 60 : 1200));
  // Quotient-limb corrections: divisors with a small or a full top limb.
  for (int i = 0; i < 200; ++i) {
    std::string top = i % 2 ? "1" : "999999999";
    // The tail is a multiple of nine digits and so fills whole limbs, leaving top alone in the
    // highest limb: either 1 or 999999999.
    std::string b = top + gen.digits(9 * (1 + gen.below(5)));
    std::string q = gen.digits(1 + gen.below(50));
    // The script turns this into a = b * q + (b - 1), so the division must give q back with the
    // largest remainder possible. With b = 10 and q = 3, a is 39.
    cases.push_back("MUL " + b + " " + q);
  }
  // Each line is either a MUL case or a plain pair. When b is 0, Z stands in for the quotient and
  // the remainder, and the C++ side has to write the same text.
  const char* script = R"(
import sys, math
sys.set_int_max_str_digits(0)
for line in sys.stdin:
    p = line.split()
    if p[0] == 'MUL':
        b = int(p[1]); a = b * int(p[2]) + b - 1
        q, r = divmod(a, b)
        print(a, b, q, r)
        continue
    a, b = int(p[0]), int(p[1])
    if b == 0:
        print(a + b, a - b, a * b, 'Z', 'Z', math.gcd(a, b))
    else:
        q, r = divmod(a, b)
        print(a + b, a - b, a * b, q, r, math.gcd(a, b))
)";
  auto answers = zt_num::py_answers(script, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string want = answers[i];
    std::string got;
    const std::string& c = cases[i];
    // The dividend exists only in Python's answer, so a and b are parsed from there; the check is
    // then on q and r and on both operands surviving parse and str.
    if (c.rfind("MUL ", 0) == 0) {
      size_t sp = want.find(' ');
      size_t sp2 = want.find(' ', sp + 1);
      BigInt a = BigInt::parse(want.substr(0, sp));
      BigInt b = BigInt::parse(want.substr(sp + 1, sp2 - sp - 1));
      auto [q, r] = vove::divmod(a, b);
      got = a.str() + " " + b.str() + " " + q.str() + " " + r.str();
    } else {
      size_t sp = c.find(' ');
      BigInt a = BigInt::parse(c.substr(0, sp));
      BigInt b = BigInt::parse(c.substr(sp + 1));
      got = (a + b).str() + " " + (a - b).str() + " " + (a * b).str() + " ";
      if (b.is_zero()) {
        got += "Z Z ";
      } else {
        auto [q, r] = vove::divmod(a, b);
        got += q.str() + " " + r.str() + " ";
      }
      got += vove::gcd(a, b).str();
    }
    ASSERT_EQ(got, want) << "case " << c;
  }
}

// Products and quotients of numbers of tens of thousands of digits, where the
// recursive multiplication and the long division do all the work.
TEST(BigInt, LargeProductsAndQuotientsMatchPython) {
  zt_num::DigitGen gen(77);
  std::vector<std::string> cases;
  const size_t sizes[][2] = {{50000, 50000}, {30000, 700}, {12345, 9999}, {20000, 361}, {4000, 3990},
                             {800, 799},     {5000, 1000}, {2000, 500},   {9000, 4400}, {433, 433}};
  for (auto [la, lb] : sizes) {
    // Shifting the lengths by k moves them off limb borders and can change which operand is
    // longer: 800 and 799 become 799 and 800, then 798 and 801.
    for (int k = 0; k < 3; ++k) cases.push_back(gen.digits(la - k) + " " + gen.digits(lb + k));
  }
  // Runs of nines fill the limbs with their largest value, which puts the most strain on carries.
  cases.push_back(std::string(20000, '9') + " " + std::string(9000, '9'));
  // Python limits the length of conversions between int and text by default, so the limit is
  // lifted for numbers this long. The dividend a * b + a has quotient a + a // b and remainder a %
  // b: for 7 and 3, 28 gives 9 and 1.
  const char* script = R"(
import sys
sys.set_int_max_str_digits(0)
for line in sys.stdin:
    a, b = map(int, line.split())
    q, r = divmod(a * b + a, b)
    print(a * b, q, r)
)";
  auto answers = zt_num::py_answers(script, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    size_t sp = cases[i].find(' ');
    BigInt a = BigInt::parse(cases[i].substr(0, sp));
    BigInt b = BigInt::parse(cases[i].substr(sp + 1));
    BigInt p = a * b;
    // The dividend must follow the same formula as the script. It is built from p, so a wrong
    // product usually spoils the quotient as well.
    auto [q, r] = vove::divmod(p + a, b);
    ASSERT_EQ(p.str() + " " + q.str() + " " + r.str(), answers[i]) << "case " << i;
  }
}
