/*
 * Checks how vove::Decimal reads text, prints it, formats it and converts to and from doubles and
 * integers. Fixed tables pin the cases that matter by hand, and generated cases are then compared
 * with Python's decimal module. Small helpers turn a result or its error into one string, so
 * failures are compared like any other output. The generated tests gather all their cases first,
 * send them to one Python script as lines, and match answer i to case i, so a case must stay on
 * one line and both sides must keep the same order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "py_oracle.h"
#include "runtime/decimal.h"

using vove::Decimal;

namespace {

// The error text has the shape that the Python script below prints, "ERR ", the type, a space and
// the message, so a refusal on both sides compares equal. Another kind of exception is not caught
// and fails the test.
std::string parsed(const std::string& text) {
  try {
    return Decimal::parse(text).str();
  } catch (const vove::DecimalError& e) {
    return "ERR " + e.type + " " + e.what();
  }
}

// Only a bad spec becomes text here. std::overflow_error, thrown for results that are too long,
// passes through, so the size limit tests call format directly.
std::string formatted(const Decimal& d, const std::string& spec) {
  try {
    return d.format(spec);
  } catch (const std::invalid_argument& e) {
    return std::string("ERR ") + e.what();
  }
}

// Comparing bits as integers tells -0.0 from 0.0, which == does not, and shows a result that is
// off in its last bit.
uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Put in front of each script. The InvalidOperation trap makes a bad text raise instead of
// yielding NaN, which the except clause in the parsing script relies on. Setting the digit limit
// to 0 lifts Python's cap on turning long integers into text.
const char* PY_CONTEXT = R"(
import sys, struct
from decimal import *
sys.set_int_max_str_digits(0)
setcontext(Context(prec=28, rounding=ROUND_HALF_EVEN, Emax=MAX_EMAX, Emin=MIN_EMIN,
                   traps=[InvalidOperation, DivisionByZero]))
)";

const std::string SYNTAX = "ERR decimal.InvalidOperation [<class 'decimal.ConversionSyntax'>]";

}  // namespace

// Underscores are accepted only between two digits, and only ASCII blanks are stripped: \x1c and
// the no-break space are errors. A signalling NaN comes back as a plain NaN with its sign kept,
// and the exponent 1000000000 is refused where 999999999 is read.
TEST(DecimalText, ParseTable) {
  struct Case {
    const char* text;
    const char* want;  // str() of the result, or "" for a syntax error
  } cases[] = {
      {" 1.50 ", "1.50"},     {"1_000", "1000"},        {"\v\f1\t\r\n", "1"},  {"+Inf", "Infinity"},
      {"-infinity", "-Infinity"}, {"NaN", "NaN"},       {"sNaN", "NaN"},       {"-snan", "-NaN"},
      {"1e999999999", "1E+999999999"}, {"1E-999999999", "1E-999999999"}, {".5", "0.5"},
      {"5.", "5"},            {"-0", "-0"},             {"0001e-0003", "0.001"}, {"1e1_0", "1E+10"},
      {"1_2.3_4e-1_0", "1.234E-9"}, {"1e5", "1E+5"},    {"-0.00", "-0.00"},
      {"_1", ""},  {"1__0", ""},  {"1_", ""},   {"1._5", ""},  {"+_1", ""},  {"1_e5", ""},  {"nan1", ""},
      {"infinite", ""}, {"-", ""}, {".", ""},   {"", ""},      {"   ", ""},  {"1 000", ""}, {"1e1000000000", ""},
      {"e5", ""},  {"1e", ""},    {"1e+", ""},  {"1.2.3", ""}, {"1e5x", ""}, {"1e5.0", ""}, {"0x10", ""},
      {"+-1", ""}, {"1\x1c", ""}, {"\xc2\xa0" "1", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsed(c.text), *c.want ? std::string(c.want) : SYNTAX) << "text '" << c.text << "'";
  }
  // Trailing zeros live in the coefficient and exponent: "1.50" is 150 with exponent -2, not 15
  // with -1, and "1e5" stays 1 with exponent 5 instead of growing to 100000.
  Decimal d = Decimal::parse(" 1.50 ");
  EXPECT_EQ(d.coeff.str(), "150");
  EXPECT_EQ(d.exp, -2);
  Decimal e = Decimal::parse("1e5");
  EXPECT_EQ(e.coeff.str(), "1");
  EXPECT_EQ(e.exp, 5);
  // Zero keeps its sign in a flag of its own, as the coefficient 0 cannot carry one.
  EXPECT_TRUE(Decimal::parse("-0").neg);
  EXPECT_EQ(Decimal::parse("5.").exp, 0);
}

// Plain notation needs an exponent of at most 0 and a first digit no further right than the sixth
// decimal place: 0.000001 is written out, one place smaller becomes 1E-7. Zero follows the same
// rule, hence 0E-7 and 0E+2.
TEST(DecimalText, StrForms) {
  struct Case {
    Decimal d;
    const char* want;
  } cases[] = {
      {Decimal::parse("123.4500"), "123.4500"},
      {Decimal::from_bigint(vove::BigInt(1), 2), "1E+2"},
      {Decimal::parse("0.000001"), "0.000001"},
      {Decimal::parse("0.0000001"), "1E-7"},
      {Decimal::from_bigint(vove::BigInt(0), -7), "0E-7"},
      {Decimal::parse("-0.00"), "-0.00"},
      {Decimal::from_bigint(vove::BigInt(12345), -2), "123.45"},
      {Decimal::parse("1.2E+5"), "1.2E+5"},
      {Decimal::parse("2.50"), "2.50"},
      {Decimal::parse("-Infinity"), "-Infinity"},
      {Decimal::parse("-NaN"), "-NaN"},
      {Decimal::from_bigint(vove::BigInt(0), 2), "0E+2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.d.str(), c.want);
}

// A spec is an optional comma, an optional precision and an optional f, F or %, in that order.
// Without a type letter the precision counts significant digits, so 123.456 with ".2" gives
// 1.2E+2. Ties go to the even digit: 0.125 as ".0%" is 12.5, printed as 12%.
TEST(DecimalText, FormatTable) {
  struct Case {
    const char* value;
    const char* spec;
    const char* want;
  } cases[] = {
      {"1234.5678", ",.2f", "1,234.57"},
      {"-0.5", ".0f", "-0"},
      {"0.125", ".2%", "12.50%"},
      {"0.5", "%", "50%"},
      {"1E+3", "", "1E+3"},
      {"123.456", ".2", "1.2E+2"},
      {"1E+40", ".2f", "10000000000000000000000000000000000000000.00"},
      {"-1234567.891", ",.2f", "-1,234,567.89"},
      {"-Infinity", "F", "-INFINITY"},
      {"NaN", "F", "NAN"},
      {"-NaN", ".1%", "-NaN%"},
      {"Infinity", ",.2f", "Infinity"},
      {"0.125", ".0%", "12%"},
      {"1.50", "f", "1.50"},
      {"-1234.5", ",f", "-1,234.5"},
      {"0E+2", "f", "0"},
      {"0E+2", "", "0E+2"},
      {"123", ",", "123"},
      {"1234", ",", "1,234"},
      {"1.5", ".f", "ERR Format specifier missing precision"},
      {"1.5", ".", "ERR Format specifier missing precision"},
      {"1.5", ",.%", "ERR Format specifier missing precision"},
      {"1.5", ">10", "ERR unsupported Decimal format: >10"},
      {"1.5", ".2e", "ERR unsupported Decimal format: .2e"},
      {"1.5", "f,", "ERR unsupported Decimal format: f,"},
      {"1.5", ",,", "ERR unsupported Decimal format: ,,"},
      {"1.5", "+.2f", "ERR unsupported Decimal format: +.2f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatted(Decimal::parse(c.value), c.spec), c.want) << c.value << " spec '" << c.spec << "'";
  }
}

TEST(DecimalText, FormatRefusesTextsOfMoreThanAMillionDigits) {
  // One digit, the point and 999999 decimals make 1000001 characters but exactly a million digits,
  // the most allowed; one more decimal is refused.
  EXPECT_EQ(Decimal::parse("1").format(".999999f").size(), 1000001u);
  EXPECT_THROW(Decimal::parse("1").format(".1000000f"), std::overflow_error);
  // This precision does not fit in 64 bits, so it must be caught as too large and not wrap round
  // to a small number.
  EXPECT_THROW(Decimal::parse("1").format(".99999999999999999999999f"), std::overflow_error);
  EXPECT_THROW(Decimal::parse("1E+999999999").format(".2f"), std::overflow_error);
  EXPECT_THROW(Decimal::parse("1E+999999999").format(",f"), std::overflow_error);
  EXPECT_THROW(Decimal::parse("-1E-999999999").format("%"), std::overflow_error);
  // A huge exponent alone is no reason to refuse. These results stay short because they keep the
  // exponent, round the value away, or are zero.
  EXPECT_EQ(Decimal::parse("1E+999999999").format(""), "1E+999999999");
  EXPECT_EQ(Decimal::parse("1E-999999999").format(".2f"), "0.00");
  EXPECT_EQ(Decimal::parse("1E+999999999").format(".2"), "1E+999999999");
  EXPECT_EQ(Decimal::parse("0E+999999999").format(".2f"), "0.00");
  try {
    Decimal::parse("1E+999999999").format("f");
  } catch (const std::overflow_error& e) {
    EXPECT_STREQ(e.what(), "exact decimal result too large: more than 1000000 digits");
  }
}

TEST(DecimalText, DoublesAndIntegers) {
  // The conversion is exact: the double nearest to 0.1 is slightly above it, and all its digits
  // are shown.
  EXPECT_EQ(Decimal::from_double(0.1).str(), "0.1000000000000000055511151231257827021181583404541015625");
  EXPECT_EQ(Decimal::from_double(2.5).str(), "2.5");
  EXPECT_EQ(Decimal::from_double(1e22).str(), "10000000000000000000000");
  EXPECT_EQ(Decimal::from_double(-0.0).str(), "-0");
  EXPECT_EQ(Decimal::from_double(0.5).str(), "0.5");
  EXPECT_EQ(Decimal::from_double(4.0).str(), "4");
  EXPECT_EQ(Decimal::from_double(-INFINITY).str(), "-Infinity");
  // A NaN from a double loses its sign, while one parsed from "-NaN" keeps it, also through
  // to_double.
  EXPECT_EQ(Decimal::from_double(-NAN).str(), "NaN");
  EXPECT_EQ(Decimal::from_double(5e-324).str().substr(0, 12), "4.9406564584");
  EXPECT_EQ(Decimal::parse("0.1").to_double(), 0.1);
  EXPECT_EQ(Decimal::parse("-Infinity").to_double(), -INFINITY);
  EXPECT_TRUE(std::isnan(Decimal::parse("NaN").to_double()));
  EXPECT_TRUE(std::signbit(Decimal::parse("-NaN").to_double()));
  EXPECT_FALSE(std::signbit(Decimal::parse("NaN").to_double()));
  EXPECT_EQ(Decimal::parse("1E+999999999").to_double(), INFINITY);
  // -0.0 == 0.0 holds, so the sign needs the separate check on the next line.
  EXPECT_EQ(Decimal::parse("-1E-999999999").to_double(), 0.0);
  EXPECT_TRUE(std::signbit(Decimal::parse("-1E-999999999").to_double()));
  // Conversion cuts towards zero, and a result of zero must not be left marked negative.
  EXPECT_EQ(Decimal::parse("-0.5").to_int().str(), "0");
  EXPECT_FALSE(Decimal::parse("-0.5").to_int().neg);
  EXPECT_EQ(Decimal::parse("-3.99").to_int().str(), "-3");
  EXPECT_EQ(Decimal::parse("1E+3").to_int().str(), "1000");
  EXPECT_EQ(Decimal::parse("1E-999999999").to_int().str(), "0");
  EXPECT_THROW(Decimal::parse("1E+999999999").to_int(), std::overflow_error);
  // Infinity and NaN raise different exception types, matching Python's OverflowError and
  // ValueError. ADD_FAILURE fails the test if nothing is thrown.
  try {
    Decimal::parse("-Infinity").to_int();
    ADD_FAILURE();
  } catch (const std::overflow_error& e) {
    EXPECT_STREQ(e.what(), "cannot convert Infinity to integer");
  }
  try {
    Decimal::parse("NaN").to_int();
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "cannot convert NaN to integer");
  }
}

// Texts assembled from sign, digits, point and exponent, some of them broken.
TEST(DecimalText, ParseMatchesPython) {
  zt_num::DigitGen gen(31337);
  // Underscores go in only before a digit that follows another, so none ends up first, last or
  // doubled. At least one digit is needed, since d[0] may be overwritten to get a leading zero.
  auto digits_with_underscores = [&](size_t n) {
    std::string d = gen.digits(n);
    if (gen.below(2)) d[0] = '0';
    std::string out;
    for (size_t i = 0; i < d.size(); ++i) {
      if (i > 0 && gen.below(8) == 0) out.push_back('_');
      out.push_back(d[i]);
    }
    return out;
  };
  const char* ws[] = {"", "", "", " ", "\t", "\n ", "\r\v\f"};
  const char junk[] = " .+-x9_.";
  std::vector<std::string> cases;
  for (int i = 0; i < 3000; ++i) {
    std::string t = ws[gen.below(7)];
    if (gen.below(3) == 0) t += gen.below(2) ? "-" : "+";
    if (gen.below(40) == 0) {
      // No "snan" here: Python prints it as sNaN, where this parser gives NaN.
      const char* words[] = {"inf", "INFINITY", "Inf", "nan", "NaN", "iNfInItY"};
      t += words[gen.below(6)];
    } else {
      if (gen.below(6)) t += digits_with_underscores(gen.length(40));
      if (gen.below(3) == 0) t += ".";
      if (gen.below(3) == 0) t += digits_with_underscores(gen.length(40));
      if (gen.below(3) == 0) {
        t += gen.below(2) ? "e" : "E";
        if (gen.below(2)) t += gen.below(2) ? "-" : "+";
        // At most eight digits, so even with a 9 inserted below the exponent stays within nine.
        if (gen.below(10)) t += digits_with_underscores(1 + gen.below(8));
      }
    }
    t += ws[gen.below(7)];
    if (gen.below(6) == 0 && !t.empty()) t.insert(gen.below(t.size() + 1), 1, junk[gen.below(8)]);
    // Python is looser than this parser about underscores next to other
    // characters; those texts are covered by the table above.
    bool loose_underscore = false;
    // A text is kept only if each underscore has a digit on both sides: "1_2" stays, "1_.5" is
    // dropped.
    for (size_t k = 0; k < t.size(); ++k) {
      if (t[k] == '_' && (k == 0 || k + 1 == t.size() || !isdigit(static_cast<unsigned char>(t[k - 1])) ||
                          !isdigit(static_cast<unsigned char>(t[k + 1])))) {
        loose_underscore = true;
      }
    }
    if (!loose_underscore) cases.push_back(t);
  }
  std::vector<std::string> escaped;
  for (const auto& c : cases) {
    std::string e;
    // A raw line feed would split one case into two lines and shift every later answer.
    for (char ch : c) e += ch == '\n' ? "\\n" : ch == '\r' ? "\\r" : ch == '\\' ? "\\\\" : std::string(1, ch);
    escaped.push_back(e);
  }
  // line[:-1] removes just the line feed; strip() would also take the blanks being tested.
  std::string script = std::string(PY_CONTEXT) + R"(
for line in sys.stdin:
    t = line[:-1].replace('\\n', '\n').replace('\\r', '\r')
    try:
        print(str(Decimal(t)))
    except InvalidOperation as e:
        print('ERR decimal.InvalidOperation ' + str(e))
)";
  auto answers = zt_num::py_answers(script, escaped);
  for (size_t i = 0; i < cases.size(); ++i) ASSERT_EQ(parsed(cases[i]), answers[i]) << "text '" << escaped[i] << "'";
}

TEST(DecimalText, FormatMatchesPython) {
  zt_num::DigitGen gen(2718);
  const char* specs[] = {"",    ",",   ".2f",  ",.2f", ".0f", "f",   ",f",  "F",   "%",    ".1%",
                         ".0%", ",.3%", ".3",  ",.5",  ".0",  ".1",  ".10f", ".28f", ",.0f", ".50"};
  std::vector<std::string> cases;
  for (int i = 0; i < 800; ++i) {
    std::string v = zt_num::random_decimal(gen);
    for (const char* s : specs) {
      // The table above pins INFINITY and NAN for F; these are not compared with Python.
      if (!std::strcmp(s, "F") && (v.find("Inf") != std::string::npos || v == "NaN")) continue;
      cases.push_back(v + " " + s);
    }
  }
  // Splitting on a single space keeps an empty spec as an empty field, which a bare split() would
  // lose.
  std::string script = std::string(PY_CONTEXT) + R"(
for line in sys.stdin:
    v, spec = (line[:-1] + ' ').split(' ')[:2]
    print(format(Decimal(v), spec))
)";
  auto answers = zt_num::py_answers(script, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    size_t sp = cases[i].find(' ');
    ASSERT_EQ(formatted(Decimal::parse(cases[i].substr(0, sp)), cases[i].substr(sp + 1)), answers[i])
        << "case " << cases[i];
  }
}

TEST(DecimalText, DoubleAndIntegerConversionsMatchPython) {
  zt_num::DigitGen gen(1618);
  std::vector<std::string> cases;
  for (int i = 0; i < 1500; ++i) {
    uint64_t b = gen.rng();
    double x;
    std::memcpy(&x, &b, sizeof x);
    // Gives hundredths from -10000.00 to 9999.99. The signed cast comes first, as an unsigned
    // subtraction would wrap.
    if (i % 3 == 0) x = static_cast<double>(static_cast<int64_t>(gen.below(2000000)) - 1000000) / 100.0;
    // Replaces the value above when both conditions hold. Exponents from -1100 to 999 reach
    // subnormals and zero at one end and infinity at the other.
    if (i % 7 == 0) x = std::ldexp(static_cast<double>(gen.below(1u << 30)), static_cast<int>(gen.below(2100)) - 1100);
    if (std::isnan(x)) continue;
    // The bits travel as an integer, so no decimal rounding can alter the double on its way to
    // Python.
    cases.push_back("F " + std::to_string(bits_of(x)));
  }
  for (int i = 0; i < 1500; ++i) {
    // These values must be finite, as int(d) and to_int() both raise on NaN and infinity.
    std::string v = zt_num::random_decimal(gen, false);
    cases.push_back("D " + v);
  }
  std::string script = std::string(PY_CONTEXT) + R"(
for line in sys.stdin:
    kind, v = line.split()
    if kind == 'F':
        x = struct.unpack('<d', struct.pack('<Q', int(v)))[0]
        print(str(Decimal(x)))
    else:
        d = Decimal(v)
        print(struct.unpack('<Q', struct.pack('<d', float(d)))[0], int(d))
)";
  auto answers = zt_num::py_answers(script, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string v = cases[i].substr(2);
    std::string got;
    if (cases[i][0] == 'F') {
      uint64_t b = std::stoull(v);
      double x;
      std::memcpy(&x, &b, sizeof x);
      got = Decimal::from_double(x).str();
    } else {
      Decimal d = Decimal::parse(v);
      got = std::to_string(bits_of(d.to_double())) + " " + d.to_int().str();
    }
    ASSERT_EQ(got, answers[i]) << "case " << cases[i];
  }
}
