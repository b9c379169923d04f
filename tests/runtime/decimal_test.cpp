/*
 * Checks decimal arithmetic in two ways. Fixed cases pin edge results, signals, stored fields and
 * far exponents, and the last three tests run random operands through Python's decimal module and
 * compare the answers. Both sides turn a result into its text and a signal into "ERR " with its
 * message, so values and errors are compared alike. For this to hold, the Python context, the
 * order of rounding modes and the order of the joined answers must match the C++ side.
 */
#include "runtime/decimal.h"

#include <gtest/gtest.h>

#include <functional>

#include "py_oracle.h"

using vove::Decimal;
using vove::Rounding;

namespace {

// Parsing keeps all digits and does not round to 28; the operations do the rounding. Malformed
// text throws, as the "1x" case shows.
Decimal D(const char* t) { return Decimal::parse(t); }

// str() of the result, or "ERR " and the signal's message.
std::string res(const std::function<Decimal()>& f) {
  // Only DecimalError becomes text. Another exception, such as overflow_error, goes through and
  // fails the test. The "ERR " form must stay the same as in r() of PY_CONTEXT.
  try {
    return f().str();
  } catch (const vove::DecimalError& e) {
    return std::string("ERR ") + e.what();
  }
}

// Unlike res(), this also gives the error's type, and it drops the value of the operation.
std::string type_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const vove::DecimalError& e) {
    return e.type + " " + e.what();
  }
  return "no error";
}

// The order must match MODES in PY_CONTEXT, because the answers for the modes are joined and
// compared by position.
const Rounding ALL_MODES[] = {Rounding::HALF_EVEN, Rounding::HALF_UP, Rounding::HALF_DOWN, Rounding::UP,
                              Rounding::DOWN,      Rounding::CEILING, Rounding::FLOOR};

const char* PY_CONTEXT = R"(
import sys
from decimal import *
sys.set_int_max_str_digits(0)
setcontext(Context(prec=28, rounding=ROUND_HALF_EVEN, Emax=MAX_EMAX, Emin=MIN_EMIN,
                   traps=[InvalidOperation, DivisionByZero]))
MODES = [ROUND_HALF_EVEN, ROUND_HALF_UP, ROUND_HALF_DOWN, ROUND_UP, ROUND_DOWN, ROUND_CEILING, ROUND_FLOOR]
def r(f):
    try:
        return str(f())
    except (InvalidOperation, DivisionByZero) as e:
        return 'ERR ' + str(e)
def coeff_int(d):
    return int(''.join(map(str, d.as_tuple().digits)))
# The remainder however long the integer quotient is (Python refuses a
# quotient beyond the precision).
def rem(a, b):
    try:
        return str(a % b)
    except InvalidOperation as e:
        if 'DivisionImpossible' not in str(e):
            return 'ERR ' + str(e)
    ea, eb = a.as_tuple().exponent, b.as_tuple().exponent
    e = min(ea, eb)
    v = (coeff_int(a) * 10 ** (ea - e)) % (coeff_int(b) * 10 ** (eb - e))
    return str(getcontext().create_decimal(Decimal((a.as_tuple().sign, tuple(map(int, str(v))), e))))
)";

}  // namespace

TEST(Decimal, ArithmeticEdgeCases) {
  struct Case {
    // The results are computed while the table is built, and res() keeps a signal from one row
    // from ending the test. Each operation rounds by itself: 1/3 is cut to 28 threes first, so
    // times 3 it gives 28 nines, not 1. A remainder takes the dividend's sign, so -7 % 3 is -1 and
    // -4 % 2 is -0.
    std::string got, want;
  } cases[] = {
      {res([] { return D("0.1") + D("0.2"); }), "0.3"},
      {res([] { return D("1") + D("1E-30"); }), "1.000000000000000000000000000"},
      {res([] { return D("1") / D("3") * D("3"); }), "0.9999999999999999999999999999"},
      {res([] { return D("1") / D("3"); }), "0.3333333333333333333333333333"},
      {res([] { return D("2") / D("3"); }), "0.6666666666666666666666666667"},
      {res([] { return D("1") / D("8"); }), "0.125"},
      {res([] { return D("6") / D("2"); }), "3"},
      {res([] { return D("100") / D("4"); }), "25"},
      {res([] { return D("1.00") / D("4"); }), "0.25"},
      {res([] { return D("-0") + D("0"); }), "0"},
      {res([] { return D("-0") + D("-0"); }), "-0"},
      {res([] { return D("5") - D("5"); }), "0"},
      {res([] { return D("-1") * D("0"); }), "-0"},
      {res([] { return D("-4") % D("2"); }), "-0"},
      {res([] { return D("7") % D("-3"); }), "1"},
      {res([] { return D("-7") % D("3"); }), "-1"},
      {res([] { return D("5.5") % D("2"); }), "1.5"},
      {res([] { return D("1E+40") % D("3"); }), "1"},
      {res([] { return D("5") / D("-Infinity"); }), "-0E-1000000000"},
      {res([] { return D("12345678901234567890123456789012") % D("Infinity"); }),
       "1.234567890123456789012345679E+31"},
      {res([] { return D("-Infinity") * D("-2"); }), "Infinity"},
      {res([] { return D("Infinity") / D("0"); }), "Infinity"},
      {res([] { return D("Infinity") - D("-Infinity"); }), "Infinity"},
      // A NaN operand gives the positive NaN, whatever its sign.
      {res([] { return D("-NaN") + D("1"); }), "NaN"},
      {res([] { return D("2") * D("-NaN"); }), "NaN"},
      {res([] { return D("-NaN") / D("0"); }), "NaN"},
      {res([] { return D("-NaN") % D("0"); }), "NaN"},
      {res([] { return -D("-NaN"); }), "-NaN"},
      {res([] { return -D("0"); }), "0"},
      {res([] { return -D("-0"); }), "0"},
      {res([] { return -D("-Infinity"); }), "Infinity"},
      {res([] { return D("-NaN").abs(); }), "NaN"},
      {res([] { return D("-12345678901234567890123456789").abs(); }), "1.234567890123456789012345679E+28"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Decimal, SignalsCarryTypeAndMessage) {
  // Both strings have the same error type; only the condition in brackets differs. 0/0 and 0%0 are
  // "undefined", 1%0 is "invalid", and 1/0 has a type of its own.
  const std::string invalid = "decimal.InvalidOperation [<class 'decimal.InvalidOperation'>]";
  const std::string undefined = "decimal.InvalidOperation [<class 'decimal.DivisionUndefined'>]";
  EXPECT_EQ(type_of([] { D("1") / D("0"); }), "decimal.DivisionByZero [<class 'decimal.DivisionByZero'>]");
  EXPECT_EQ(type_of([] { D("-0.5") / D("-0"); }), "decimal.DivisionByZero [<class 'decimal.DivisionByZero'>]");
  EXPECT_EQ(type_of([] { D("0") / D("0"); }), undefined);
  EXPECT_EQ(type_of([] { D("0.0") % D("-0"); }), undefined);
  EXPECT_EQ(type_of([] { D("1") % D("0"); }), invalid);
  EXPECT_EQ(type_of([] { D("Infinity") % D("1"); }), invalid);
  EXPECT_EQ(type_of([] { D("Infinity") + D("-Infinity"); }), invalid);
  EXPECT_EQ(type_of([] { D("Infinity") - D("Infinity"); }), invalid);
  EXPECT_EQ(type_of([] { D("0") * D("-Infinity"); }), invalid);
  EXPECT_EQ(type_of([] { D("Infinity") / D("-Infinity"); }), invalid);
  // cmp() returns an int, which has no value for "unordered", so a NaN on either side raises, even
  // against another NaN.
  EXPECT_EQ(type_of([] { vove::cmp(D("NaN"), D("NaN")); }), invalid);
  EXPECT_EQ(type_of([] { vove::cmp(D("1"), D("NaN")); }), invalid);
  // At exponent 0 this value needs 31 digits, more than the precision of 28, so quantize refuses
  // it instead of rounding.
  EXPECT_EQ(type_of([] { D("1E+30").quantize(D("1"), Rounding::HALF_EVEN); }), invalid);
  EXPECT_EQ(type_of([] { D("Infinity").quantize(D("1"), Rounding::HALF_EVEN); }), invalid);
  EXPECT_EQ(type_of([] { D("1").quantize(D("-Infinity"), Rounding::HALF_EVEN); }), invalid);
  EXPECT_EQ(type_of([] { D("1x"); }), "decimal.InvalidOperation [<class 'decimal.ConversionSyntax'>]");
  // Tools raise it with their own types too.
  vove::DecimalError own("TypeError", "conversion from NoneType to Decimal is not supported");
  EXPECT_EQ(own.type, "TypeError");
  EXPECT_STREQ(own.what(), "conversion from NoneType to Decimal is not supported");
  // Code that catches std::runtime_error must see the same message as code that catches
  // DecimalError.
  const std::runtime_error& base = own;
  EXPECT_STREQ(base.what(), "conversion from NoneType to Decimal is not supported");
}

TEST(Decimal, QuantizeAndIntegralValues) {
  EXPECT_EQ(D("123.456").quantize(D("0.01"), Rounding::HALF_UP).str(), "123.46");
  EXPECT_EQ(D("2.5").quantize(D("1"), Rounding::HALF_EVEN).str(), "2");
  // These are true ties, as decimal digits are stored exactly: 2.675 goes up to the even 8, and
  // 2.665 goes down to the even 6.
  EXPECT_EQ(D("2.675").quantize(D("0.01"), Rounding::HALF_EVEN).str(), "2.68");
  EXPECT_EQ(D("2.665").quantize(D("0.01"), Rounding::HALF_EVEN).str(), "2.66");
  EXPECT_EQ(D("2.665").quantize(D("0.01"), Rounding::HALF_UP).str(), "2.67");
  EXPECT_EQ(D("-2.5").to_integral_value(Rounding::CEILING).str(), "-2");
  EXPECT_EQ(D("-2.5").to_integral_value(Rounding::FLOOR).str(), "-3");
  // The sign survives rounding to zero.
  EXPECT_EQ(D("-0.4").to_integral_value(Rounding::HALF_EVEN).str(), "-0");
  // A value with a positive exponent is already an integer and keeps its form, not being written
  // out as 100000.
  EXPECT_EQ(D("1E+5").to_integral_value(Rounding::FLOOR).str(), "1E+5");
  Decimal z = D("1").quantize(D("1E+30"), Rounding::HALF_EVEN);
  // 1 is far below half of 1E+30, so it rounds to zero, but the result still takes the requested
  // exponent.
  EXPECT_TRUE(z.coeff.is_zero());
  EXPECT_EQ(z.exp, 30);
  EXPECT_EQ(D("NaN").quantize(D("1"), Rounding::UP).str(), "NaN");
  // An infinity passes when both sides are infinite; the signal cases above show that a mix of
  // finite and infinite is refused.
  EXPECT_EQ(D("-Infinity").quantize(D("Infinity"), Rounding::UP).str(), "-Infinity");
  EXPECT_TRUE(D("3.000").is_integral());
  EXPECT_TRUE(D("1E+3").is_integral());
  EXPECT_FALSE(D("3.001").is_integral());
  EXPECT_FALSE(D("Infinity").is_integral());
  EXPECT_FALSE(D("NaN").is_integral());
}

TEST(Decimal, RoundingHelpers) {
  using vove::BigInt;
  // round_div divides by a power of ten and rounds: 125 with 1 is 12.5, which half-even takes to
  // 12, while 135 gives 14. The last argument says that the value is negative. It matters for the
  // directed modes, since the number passed is a magnitude: CEILING takes 0.00001 up to 1, but
  // takes its negative to 0.
  EXPECT_EQ(Decimal::round_div(BigInt(125), 1, Rounding::HALF_EVEN, false).str(), "12");
  EXPECT_EQ(Decimal::round_div(BigInt(135), 1, Rounding::HALF_EVEN, false).str(), "14");
  EXPECT_EQ(Decimal::round_div(BigInt(5), 1, Rounding::HALF_EVEN, false).str(), "0");
  EXPECT_EQ(Decimal::round_div(BigInt(5), 1, Rounding::HALF_DOWN, false).str(), "0");
  EXPECT_EQ(Decimal::round_div(BigInt(5), 1, Rounding::HALF_UP, false).str(), "1");
  EXPECT_EQ(Decimal::round_div(BigInt(1), 5, Rounding::CEILING, false).str(), "1");
  EXPECT_EQ(Decimal::round_div(BigInt(1), 5, Rounding::CEILING, true).str(), "0");
  EXPECT_EQ(Decimal::round_div(BigInt(1), 5, Rounding::FLOOR, true).str(), "1");
  // A negative power multiplies, so 12 with -3 is 12000 and nothing is rounded.
  EXPECT_EQ(Decimal::round_div(BigInt(12), -3, Rounding::DOWN, false).str(), "12000");
  // Rounding carries 999.5 to 1000, one digit too many, so the result is stored again with three
  // digits as 1.00E+3.
  EXPECT_EQ(D("999.5").round_digits(3).str(), "1.00E+3");
  EXPECT_EQ(D("-123.45").round_digits(4).str(), "-123.4");
  // signed_coeff gives the value as a signed count of units of the given power of ten: -1.5 in
  // thousandths is -1500. The sign of a negative zero is lost, because the integer zero has none.
  EXPECT_EQ(Decimal::signed_coeff(D("-1.5"), -3).str(), "-1500");
  EXPECT_EQ(Decimal::signed_coeff(D("-0.0"), -3).str(), "0");
  for (long long bad : {0LL, -1LL}) EXPECT_THROW(D("1.5").round_digits(bad), std::invalid_argument);
}

TEST(Decimal, NormalizeAndCompare) {
  // Zero has no last nonzero digit to stop at, so normalizing sets its exponent to 0 and keeps
  // just the sign.
  Decimal n = D("-0.000").normalize();
  EXPECT_TRUE(n.neg);
  EXPECT_EQ(n.exp, 0);
  EXPECT_EQ(n.str(), "-0");
  Decimal m = D("120.00").normalize();
  EXPECT_EQ(m.coeff.str(), "12");
  EXPECT_EQ(m.exp, 1);
  EXPECT_EQ(D("100").normalize().str(), "1E+2");
  EXPECT_EQ(D("1.200").normalize().str(), "1.2");
  EXPECT_EQ(D("1000000000000000000").normalize().str(), "1E+18");
  // normalize() also rounds to the precision: this 29-digit value comes back with 28 digits.
  EXPECT_EQ(D("12345678901234567890123456789").normalize().str(), "1.234567890123456789012345679E+28");
  EXPECT_EQ(vove::cmp(D("1.0"), D("1.00")), 0);
  EXPECT_EQ(vove::cmp(D("-0"), D("0")), 0);
  // Infinities are ordered outside finite values, however far the exponent goes, and two equal
  // infinities compare as equal.
  EXPECT_EQ(vove::cmp(D("-Infinity"), D("-1E+999999999")), -1);
  EXPECT_EQ(vove::cmp(D("Infinity"), D("Infinity")), 0);
  EXPECT_EQ(vove::cmp(D("1"), D("-Infinity")), 1);
  EXPECT_EQ(vove::cmp(D("-2"), D("-10")), 1);
  EXPECT_EQ(vove::cmp(D("9.99"), D("10")), -1);
  EXPECT_EQ(vove::cmp(D("0.00"), D("-1E-999999999")), 1);
}

TEST(Decimal, ConstructionFromIntegersAndFields) {
  EXPECT_EQ(Decimal(-42).str(), "-42");
  // The magnitude of INT64_MIN does not fit in a signed 64-bit integer, so plain negation would
  // overflow.
  EXPECT_EQ(Decimal(INT64_MIN).str(), "-9223372036854775808");
  EXPECT_EQ(Decimal().str(), "0");
  vove::BigInt big = vove::BigInt::parse("-123456789012345678901234567890123");
  Decimal d(big);
  EXPECT_EQ(d.str(), "-123456789012345678901234567890123");  // exact, not rounded
  // The sign is held in the Decimal's own neg flag, and the coefficient stays non-negative.
  EXPECT_FALSE(d.coeff.neg);
  EXPECT_EQ(Decimal::from_bigint(vove::BigInt(1), -2).str(), "0.01");
  EXPECT_EQ(Decimal(vove::BigInt(0), 3).str(), "0E+3");
  // The flag alone decides the sign: the minus of -15 is dropped, and the result is -1.5, not a
  // doubly negative value.
  Decimal f = Decimal::from_fields(Decimal::FINITE, true, vove::BigInt(-15), -1);
  EXPECT_EQ(f.str(), "-1.5");
  EXPECT_EQ(Decimal::from_fields(Decimal::INFINITE, true, vove::BigInt(), 0).str(), "-Infinity");
  Decimal copy = d;
  // Writing to a limb of the copy must leave the source as it was, so copies may not share digits.
  copy.coeff.limbs[0] = 7;
  EXPECT_EQ(d.str(), "-123456789012345678901234567890123");
}

// Amounts with exponents of up to 10^9 in magnitude never make the decimal
// operations build numbers of that many digits.
TEST(Decimal, FarExponentsStaySmall) {
  EXPECT_EQ((D("1E+999999999") + D("1")).str(), "1.000000000000000000000000000E+999999999");
  EXPECT_EQ((D("1") + D("1E-999999999")).str(), "1.000000000000000000000000000");
  EXPECT_EQ((D("1") - D("1E-999999999")).str(), "1.000000000000000000000000000");
  // The first operand already fills all 28 digits, so taking off a tiny amount rounds straight
  // back to it.
  EXPECT_EQ((D("1.000000000000000000000000001") - D("1E-999999999")).str(), "1.000000000000000000000000001");
  EXPECT_EQ((D("-1E+999999999") + D("1E-999999999")).str(), "-1.000000000000000000000000000E+999999999");
  EXPECT_EQ((D("0E-999999999") + D("5E+999999999")).str(), "5.000000000000000000000000000E+999999999");
  EXPECT_EQ((D("0E+999999999") + D("-5E-999999999")).str(), "-5E-999999999");
  EXPECT_EQ((D("0E+999999999") + D("-0E-999999999")).str(), "0E-999999999");
  EXPECT_EQ(vove::cmp(D("1E+999999999"), D("1")), 1);
  EXPECT_EQ(vove::cmp(D("-1E-999999999"), D("-1E-999999998")), 1);
  // Powers of ten modulo 7 repeat every six steps (3, 2, 6, 4, 5, 1). 999999999 leaves 3 when
  // divided by 6, so the remainder is the third one, 6.
  EXPECT_EQ((D("1E+999999999") % D("7")).str(), "6");
  EXPECT_EQ((D("-3E+999999999") % D("1234567890123456789")).str(), "-214718877021471888");
  EXPECT_EQ((D("5") % D("1E+999999999")).str(), "5");
  EXPECT_EQ((D("1E-999999999") % D("1E+999999999")).str(), "1E-999999999");
  EXPECT_EQ(type_of([] { D("1E+999999999").quantize(D("1"), Rounding::HALF_EVEN); }),
            "decimal.InvalidOperation [<class 'decimal.InvalidOperation'>]");
  // UP moves any nonzero rest away from zero, so even 1 becomes a whole unit of the huge exponent.
  EXPECT_EQ(D("1").quantize(D("1E+999999999"), Rounding::UP).str(), "1E+999999999");
  EXPECT_EQ(D("1E-999999999").to_integral_value(Rounding::CEILING).str(), "1");
  EXPECT_FALSE(D("1E-999999999").is_integral());
  // Results may go past the exponents used for the operands: 999999999 + 999999999, less one for
  // the leading digit of 1/3, is 1999999997.
  EXPECT_EQ((D("1E+999999999") / D("3E-999999999")).str(), "3.333333333333333333333333333E+1999999997");
  EXPECT_EQ((D("1E+999999999") * D("1E+999999999")).str(), "1E+1999999998");
  // Writing such a value out in full is refused with a clear error.
  EXPECT_THROW(D("1E+999999999").rescale(0, Rounding::HALF_EVEN), std::overflow_error);
  EXPECT_THROW(Decimal::signed_coeff(D("1E+999999999"), 0), std::overflow_error);
  EXPECT_THROW(Decimal::round_div(vove::BigInt(1), -999999999, Rounding::UP, false), std::overflow_error);
}

TEST(Decimal, ArithmeticMatchesPython) {
  zt_num::DigitGen gen(5150);
  std::vector<std::string> cases;
  for (int i = 0; i < 3000; ++i) {
    std::string a = zt_num::random_decimal(gen), b = zt_num::random_decimal(gen);
    // Each fifth case, if it has an exponent, reuses the digits of a with an exponent from -3 to
    // 3, which brings cancellation and near-equal comparisons that unrelated operands rarely give.
    // The cast comes before the subtraction so that the result can go below zero.
    if (i % 5 == 0 && a.find('E') != std::string::npos) b = a.substr(0, a.find('E')) + "E" + std::to_string(static_cast<long long>(gen.below(7)) - 3);  // close values
    cases.push_back(a + " " + b);
  }
  // compare_signal is used because it raises on NaN, as cmp() does; plain compare would return
  // NaN.
  std::string script = std::string(PY_CONTEXT) + R"(
for line in sys.stdin:
    a, b = map(Decimal, line.split())
    div = 'SKIP' if b.is_infinite() and a.is_finite() else r(lambda: a / b)
    out = [r(lambda: a + b), r(lambda: a - b), r(lambda: a * b), div, rem(a, b),
           r(lambda: int(a.compare_signal(b)))]
    print('|'.join(out))
)";
  auto answers = zt_num::py_answers(script, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    size_t sp = cases[i].find(' ');
    Decimal a = Decimal::parse(cases[i].substr(0, sp)), b = Decimal::parse(cases[i].substr(sp + 1));
    // A finite value over an infinity is left out on both sides, because Python takes the exponent
    // of that zero from the context's lowest exponent. ArithmeticEdgeCases pins the form used
    // here.
    std::string div = b.is_infinite() && a.is_finite() ? "SKIP" : res([&] { return a / b; });
    std::string c;
    // cmp() returns an int, not a Decimal, so res() can't wrap it; the catch builds the same "ERR
    // " text by hand.
    try {
      c = std::to_string(vove::cmp(a, b));
    } catch (const vove::DecimalError& e) {
      c = std::string("ERR ") + e.what();
    }
    // The order of the six parts is the order of out in the script.
    std::string got = res([&] { return a + b; }) + "|" + res([&] { return a - b; }) + "|" +
                      res([&] { return a * b; }) + "|" + div + "|" + res([&] { return a % b; }) + "|" + c;
    // Stops at the first mismatch, so one shared cause does not print thousands of failures.
    ASSERT_EQ(got, answers[i]) << "operands " << cases[i];
  }
}

TEST(Decimal, QuantizeMatchesPythonInEveryMode) {
  zt_num::DigitGen gen(99);
  std::vector<std::string> cases;
  for (int i = 0; i < 1500; ++i) {
    std::string a = zt_num::random_decimal(gen);
    // One case in four takes an exponent from -1500 to 1500, to reach results that are refused for
    // length or rounded away; the others stay within -20 to 20, near ordinary amounts.
    long long q = i % 4 == 0 ? static_cast<long long>(gen.below(3001)) - 1500
                             : static_cast<long long>(gen.below(41)) - 20;
    cases.push_back(a + " " + std::to_string(q));
  }
  std::string script = std::string(PY_CONTEXT) + R"(
for line in sys.stdin:
    a, q = line.split()
    a = Decimal(a); q = Decimal((0, (1,), int(q)))
    print('|'.join(r(lambda: a.quantize(q, rounding=m)) for m in MODES))
)";
  auto answers = zt_num::py_answers(script, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    size_t sp = cases[i].find(' ');
    Decimal a = Decimal::parse(cases[i].substr(0, sp));
    // Builds 1 times ten to the q, the same value as the script's Decimal((0, (1,), q)). Just its
    // exponent matters to quantize.
    Decimal q = Decimal::from_bigint(vove::BigInt(1), std::stoll(cases[i].substr(sp + 1)));
    std::string got;
    for (Rounding m : ALL_MODES) {
      if (!got.empty()) got += '|';
      got += res([&] { return a.quantize(q, m); });
    }
    ASSERT_EQ(got, answers[i]) << "case " << cases[i];
  }
}

TEST(Decimal, UnaryOperationsMatchPython) {
  zt_num::DigitGen gen(4711);
  std::vector<std::string> cases;
  for (int i = 0; i < 1500; ++i) cases.push_back(zt_num::random_decimal(gen));
  // is_finite() comes first so that NaN and the infinities give False without being compared.
  // create_decimal rounds to the context's 28 digits, which is what fix() is compared with.
  std::string script = std::string(PY_CONTEXT) + R"(
for line in sys.stdin:
    a = Decimal(line.strip())
    out = [r(lambda: a.to_integral_value(rounding=m)) for m in MODES]
    out += [r(lambda: a.normalize()), r(lambda: abs(a)), r(lambda: -a),
            str(a.is_finite() and a == a.to_integral_value()),
            r(lambda: getcontext().create_decimal(a))]
    print('|'.join(out))
)";
  auto answers = zt_num::py_answers(script, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    Decimal a = Decimal::parse(cases[i]);
    std::string got;
    // Each mode adds its own trailing "|", so the parts below follow directly.
    for (Rounding m : ALL_MODES) got += res([&] { return a.to_integral_value(m); }) + "|";
    got += res([&] { return a.normalize(); }) + "|" + res([&] { return a.abs(); }) + "|" + res([&] { return -a; }) +
           "|" + (a.is_integral() ? "True" : "False") + "|" + res([&] { return a.fix(); });
    ASSERT_EQ(got, answers[i]) << "case " << cases[i];
  }
}
