/*
 * Checks number formatting and parsing against Python's results. Generated tables supply the bulk
 * cases, and small hand-written tables pin ties, carries, signed zeros, infinities and NaN.
 * Doubles travel through the formatting table as hexadecimal bit patterns, so an input never
 * depends on the decimal parsing being tested. Another test needs no table: it searches for the
 * shortest round-tripping digits itself and compares them with the repr text. The exact-decimal,
 * digit-rounding and big-number helpers are also called directly.
 */
#include "runtime/floatfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "data_table.h"

namespace {

// Copies the bytes because reading a uint64_t through a double pointer would break the aliasing
// rules.
double from_bits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

using zt_data::read_table;

// Undoes the escaping of the table's text column. A lone backslash at the very end is copied as it
// is, since the bound check fails there.
std::string unesc(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      if (c == 't')
        out += '\t';
      else if (c == '\\')
        out += '\\';
      else if (c == 'x') {
        out += "\xc2\xa0";  // only \xa0 is written by the generator
        // Steps over the two hex digits; the loop's own increment then moves past the last of
        // them.
        i += 2;
      }
    } else {
      out += s[i];
    }
  }
  return out;
}

// Python 3.11 results for ~1800 doubles (tests/runtime/data/gen_floatfmt.py).
TEST(FloatFmt, MatchesPythonOnGeneratedDoubles) {
  auto rows = read_table("floatfmt_cases.txt");
  // A lower bound on the row count keeps an empty or cut-off table from passing without checking
  // anything.
  ASSERT_GT(rows.size(), 1000u);
  for (const auto& r : rows) {
    // Must be an ASSERT: the code below indexes up to r[13], so a short row has to end the test
    // here.
    ASSERT_EQ(r.size(), 14u);
    double x = from_bits(std::stoull(r[0], nullptr, 16));
    SCOPED_TRACE(r[0] + " " + r[1]);
    EXPECT_EQ(vove::float_repr(x), r[1]);
    // A "-" in column 2 means the row has no fixed-notation results, so columns 2 to 5 are skipped
    // together.
    if (r[2] != "-") {
      EXPECT_EQ(vove::fmt_f(x, 0), r[2]);
      EXPECT_EQ(vove::fmt_f(x, 2), r[3]);
      EXPECT_EQ(vove::fmt_f(x, 3), r[4]);
      EXPECT_EQ(vove::fmt_fs(x, 2), r[5]);
    }
    EXPECT_EQ(vove::fmt_e(x, 0), r[6]);
    EXPECT_EQ(vove::fmt_e(x, 3), r[7]);
    EXPECT_EQ(vove::fmt_g(x, 1, false), r[8]);
    EXPECT_EQ(vove::fmt_g(x, 3, false), r[9]);
    EXPECT_EQ(vove::fmt_g(x, 6, false), r[10]);
    EXPECT_EQ(vove::fmt_g(x, 6, true), r[11]);
    EXPECT_EQ(vove::fmt_g(x, 1, true), r[12]);
    if (r[13] != "-") {
      // Comparing the rounded value as text tells -0.0 from 0.0 and lets NaN match, neither of
      // which == on doubles would do.
      EXPECT_EQ(vove::float_repr(vove::round_n(x, 2)), r[13]);
    }
  }
}

// Pins where repr changes notation: 1e15 and 0.0001 stay positional, while 1e16 and 0.00001 take
// an exponent. 9007199254740993 is 2^53 + 1, which no double holds, so the literal itself already
// becomes ...992.
TEST(FloatFmt, ReprEdgeCases) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {120, "120.0"},
      {123.25, "123.25"},
      {9007199254740993.0, "9007199254740992.0"},
      {0.00001, "1e-05"},
      {0.0001, "0.0001"},
      {1.5e-5, "1.5e-05"},
      {1e-300, "1e-300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
      {std::nan(""), "nan"},
      // Powers of two whose lower neighbour is closer: Python's repr keeps
      // the shortest text, 16 digits.
      {std::ldexp(1.0, -24), "5.960464477539063e-08"},
      {std::ldexp(1.0, -44), "5.684341886080802e-14"},
      {std::ldexp(1.0, 89), "6.189700196426902e+26"},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::float_repr(c.x), c.want) << c.want;
}

// The shortest digits agree with the step-by-step search over correctly
// rounded candidates, except for powers of two, where that search can miss a
// 16-digit text that is not the correctly rounded one.
TEST(FloatFmt, ReprAgreesWithCandidateSearch) {
  uint64_t state = 88172645463325252ull;
  // A xorshift generator: the fixed non-zero seed gives the same bit patterns on each run, and the
  // state can never become zero.
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int n = 0; n < 20000; n++) {
    double x = from_bits(next());
    // Random bits can form NaN or infinity, and sig_digits throws for NaN and for zero.
    if (!std::isfinite(x) || x == 0) continue;
    std::string want;
    // Tries 1, 2, 3... significant digits and stops at the first text that reads back as |x|. 17
    // digits always identify a double, so k == 17 is accepted without relying on the comparison.
    for (int k = 1; k <= 17; k++) {
      auto d = vove::sig_digits(x, k);
      // Here exp is the power of ten of the first digit, so digits "1000" with exp 1 become
      // "1.000e1". The text carries no sign, hence the fabs in the comparison.
      std::string t = d.digits.substr(0, 1) + "." + d.digits.substr(1) + "e" + std::to_string(d.exp);
      if (vove::detail::read_decimal(t) == std::fabs(x) || k == 17) {
        while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
        want = d.digits;
        break;
      }
    }
    std::string got = vove::fmt_e(x, 16);  // only for its exponent
    std::string r = vove::float_repr(x);
    std::string digits;
    // Without an 'e', find returns npos and substr takes the whole text. The exponent must be cut
    // off, or its digits would be mixed in with the significant ones.
    for (char c : r.substr(0, r.find('e'))) {
      if (c >= '0' && c <= '9') digits += c;
    }
    // Reduces the repr text to bare significant digits: "0.0012" gives "00012" and then "12", and
    // "120.0" gives "1200" and then "12". The min keeps erase in range if no non-zero digit is
    // found.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int e;
    // frexp scales the magnitude into [0.5, 1), and exactly 0.5 comes out only for a power of two.
    bool pow2 = std::frexp(std::fabs(x), &e) == 0.5;
    if (!pow2) {
      EXPECT_EQ(digits, want) << r << " " << got;
    }
    // Powers of two skip the digit comparison but must still round-trip.
    EXPECT_EQ(vove::detail::read_decimal(r[0] == '-' ? r.substr(1) : r), std::fabs(x)) << r;
  }
}

TEST(FloatFmt, FixedEdgeCases) {
  struct Case {
    double x;
    int prec;
    const char* want;
  } cases[] = {
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {2.5, 0, "2"},
      {-0.5, 0, "-0"},
      {1e-7, 3, "0.000"},
      {2.675, 2, "2.67"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {-0.0, 2, "-0.00"},
      {-0.001, 2, "-0.00"},
      {1e22, 2, "10000000000000000000000.00"},
      {123.456, 1, "123.5"},
      {std::nan(""), 2, "nan"},
      {-HUGE_VAL, 3, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::fmt_f(c.x, c.prec), c.want) << c.want;
  EXPECT_EQ(vove::fmt_fs(1.5, 2), "+1.50");
  EXPECT_EQ(vove::fmt_fs(0, 2), "+0.00");
  EXPECT_EQ(vove::fmt_fs(-1.5, 1), "-1.5");
  EXPECT_EQ(vove::fmt_fs(std::nan(""), 2), "+nan");
  EXPECT_EQ(vove::fmt_fs(HUGE_VAL, 2), "+inf");
  // The whole exact expansion of the smallest subnormal is printed.
  std::string tiny = vove::fmt_f(5e-324, 1074);
  // 5e-324 is 2^-1074, which has exactly 1074 decimals; "0." adds two characters.
  EXPECT_EQ(tiny.size(), 1076u);
  EXPECT_EQ(tiny.substr(tiny.size() - 5), "65625");
}

TEST(FloatFmt, ExponentAndGeneralEdgeCases) {
  EXPECT_EQ(vove::fmt_e(12345.678, 2), "1.23e+04");
  EXPECT_EQ(vove::fmt_e(0, 3), "0.000e+00");
  EXPECT_EQ(vove::fmt_e(-0.0, 1), "-0.0e+00");
  EXPECT_EQ(vove::fmt_e(5, 0), "5e+00");
  // The carry from rounding 9.9996 to four digits lengthens the number, so the exponent has to go
  // up by one.
  EXPECT_EQ(vove::fmt_e(9.9996, 3), "1.000e+01");
  EXPECT_EQ(vove::fmt_e(1e-300, 1), "1.0e-300");
  struct Case {
    double x;
    // Counts significant digits, with 0 acting as 1. The notation is chosen from the exponent
    // after rounding: 99999.5 at 5 digits rounds to 100000, whose exponent 5 is no longer below
    // the precision, so "1e+05" results.
    int prec;
    // When set, trailing zeros are kept: 1.0 at precision 6 gives "1.00000" instead of "1".
    bool alt;
    const char* want;
  } cases[] = {
      {1.0, 6, false, "1"},
      {0.0, 6, false, "0"},
      {-0.0, 6, false, "-0"},
      {1234567.0, 6, false, "1.23457e+06"},
      {100000.0, 6, false, "100000"},
      {1e-5, 6, false, "1e-05"},
      {0.0001, 6, false, "0.0001"},
      {0.00001234, 3, false, "1.23e-05"},
      {123456, 3, false, "1.23e+05"},
      {9.999, 3, false, "10"},
      {99999.5, 5, false, "1e+05"},
      {1.0, 6, true, "1.00000"},
      // The alternate form adds no point where the fixed or exponent text has none.
      {100000.0, 6, true, "100000"},
      {123456.0, 1, true, "1e+05"},
      {0.5, 0, false, "0.5"},
      {std::nan(""), 3, false, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::fmt_g(c.x, c.prec, c.alt), c.want) << c.want;
}

TEST(FloatFmt, RoundN) {
  EXPECT_EQ(vove::round_n(2.675, 2), 2.67);
  EXPECT_EQ(vove::round_n(0.125, 2), 0.12);
  double z = vove::round_n(-0.001, 2);
  EXPECT_EQ(z, 0.0);
  // -0.0 == 0.0 holds, so the lost or kept sign shows only through signbit.
  EXPECT_TRUE(std::signbit(z));
  EXPECT_EQ(vove::round_n(HUGE_VAL, 2), HUGE_VAL);
  EXPECT_TRUE(std::isnan(vove::round_n(std::nan(""), 2)));
  EXPECT_EQ(vove::round_n(1234.5, 0), 1234.0);
}

TEST(FloatFmt, ExactPieces) {
  auto d = vove::exact_decimal(0.1);
  EXPECT_EQ(d.digits, "1000000000000000055511151231257827021181583404541015625");
  // For exact_decimal, exp counts the digits after the decimal point: 2.5 is "25" with exp 1. The
  // sign is dropped, and so are leading zeros.
  EXPECT_EQ(d.exp, 55);
  d = vove::exact_decimal(-2.5);
  EXPECT_EQ(d.digits, "25");
  EXPECT_EQ(d.exp, 1);
  d = vove::exact_decimal(1e22);
  EXPECT_EQ(d.digits, "10000000000000000000000");
  EXPECT_EQ(d.exp, 0);
  d = vove::exact_decimal(0.0);
  EXPECT_EQ(d.digits, "0");
  EXPECT_EQ(d.exp, 0);
  d = vove::exact_decimal(std::ldexp(1.0, 1023));
  EXPECT_EQ(d.digits.size(), 308u);
  EXPECT_EQ(d.digits.substr(0, 6), "898846");

  d = vove::sig_digits(9.9996, 4);
  EXPECT_EQ(d.digits, "1000");
  // sig_digits uses exp differently from exact_decimal: it is the power of ten of the first digit,
  // so 0.00123 has exp -3. Digits are padded with zeros to the requested count.
  EXPECT_EQ(d.exp, 1);
  d = vove::sig_digits(0.00123, 5);
  EXPECT_EQ(d.digits, "12300");
  EXPECT_EQ(d.exp, -3);

  struct Case {
    const char* digits;
    // How many trailing digits to drop, rounding half to even. "125" less one digit is a tie and
    // gives "12", but "1251" less two is above half and gives "13". "999" carries into "100", and
    // dropping more digits than exist gives "0".
    uint64_t k;
    const char* want;
  } cases[] = {
      {"12345", 0, "12345"}, {"125", 1, "12"}, {"135", 1, "14"},    {"1251", 2, "13"},
      {"5", 1, "0"},         {"15", 1, "2"},   {"999", 1, "100"},   {"99", 2, "1"},
      {"49", 2, "0"},        {"123", 4, "0"},  {"1250000", 6, "1"}, {"2500000", 6, "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::round_digits(c.digits, c.k), c.want) << c.digits;

  vove::detail::Big big;
  vove::detail::mul(big, 7);
  EXPECT_EQ(vove::detail::dec(big), "0");
  // Limbs are base 10^9 with the lowest first, so this is 1 * 10^9 + 999999999 = 1999999999.
  big.limbs = {999999999u, 1u};
  vove::detail::mul(big, 1000000000u);
  EXPECT_EQ(vove::detail::dec(big), "1999999999000000000");
}

// A precision of 0 is valid for the fmt functions, but sig_digits needs at least one digit. NaN
// and infinity, which fmt_f prints as words, are refused by these digit-level helpers.
TEST(FloatFmt, PreconditionsAreRejected) {
  EXPECT_THROW(vove::fmt_f(1.0, -1), std::invalid_argument);
  EXPECT_THROW(vove::fmt_e(1.0, -1), std::invalid_argument);
  EXPECT_THROW(vove::fmt_g(1.0, -1, false), std::invalid_argument);
  EXPECT_THROW(vove::sig_digits(0.0, 3), std::invalid_argument);
  EXPECT_THROW(vove::sig_digits(std::nan(""), 3), std::invalid_argument);
  EXPECT_THROW(vove::sig_digits(1.0, 0), std::invalid_argument);
  EXPECT_THROW(vove::exact_decimal(HUGE_VAL), std::invalid_argument);
}

// Python 3.11's float() and int() over generated texts (gen_floatfmt.py).
TEST(NumParse, MatchesPythonOnGeneratedTexts) {
  auto rows = read_table("numparse_cases.txt");
  ASSERT_GT(rows.size(), 2000u);
  // Columns are the escaped text, the expected float repr and the expected integer; "!" marks a
  // text that the parser must refuse.
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 3u);
    std::string text = unesc(r[0]);
    SCOPED_TRACE("[" + text + "]");
    auto f = vove::parse_float(text);
    if (r[1] == "!") {
      EXPECT_FALSE(f.has_value());
    } else {
      // ASSERT rather than EXPECT, because dereferencing an empty optional on the next line would
      // be undefined.
      ASSERT_TRUE(f.has_value());
      EXPECT_EQ(vove::float_repr(*f), r[1]);
    }
    auto i = vove::parse_int(text);
    if (r[2] == "!") {
      EXPECT_FALSE(i.has_value());
    } else {
      ASSERT_TRUE(i.has_value());
      EXPECT_EQ(std::to_string(*i), r[2]);
    }
  }
}

TEST(NumParse, IntEdgeCases) {
  EXPECT_EQ(vove::parse_int(" -42 "), -42);
  EXPECT_EQ(vove::parse_int("1_000"), 1000);
  // The literal is split because a hex escape takes in every hex digit that follows: "\x807" would
  // be read as one escape.
  EXPECT_EQ(vove::parse_int("\xe3\x80\x80"
                            "7\xc2\x85"),
            7);  // U+3000, U+0085 strip
  EXPECT_EQ(vove::parse_int("9223372036854775807"), INT64_MAX);
  // Out-of-range values are refused instead of wrapped, and so is -9223372036854775808, although
  // int64_t can hold it. An underscore is accepted only between two digits, and "\xd9\xa1", a
  // non-ASCII digit, is refused.
  for (const char* bad : {"+", "", "4 2", "1.0", "9223372036854775808", "-9223372036854775808", "\xd9\xa1",
                          "1__0", "_1", "1_", "0x10", "- 1"})
    EXPECT_FALSE(vove::parse_int(bad).has_value()) << bad;

  // py_int has a narrower range than parse_int: 10^14 is accepted with either sign, and one more
  // is refused.
  EXPECT_EQ(vove::py_int("100000000000000"), 100000000000000LL);
  EXPECT_EQ(vove::py_int("-100000000000000"), -100000000000000LL);
  EXPECT_EQ(vove::py_int(" 0_42 "), 42);
  for (const char* bad : {"100000000000001", "", "-", "12a", "99999999999999999999999"})
    EXPECT_FALSE(vove::py_int(bad).has_value()) << bad;
}

TEST(NumParse, FloatEdgeCases) {
  auto nan = vove::parse_float("-nan");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  // The minus of "-nan" is accepted but leaves no sign on the result.
  EXPECT_FALSE(std::signbit(*nan));
  EXPECT_EQ(vove::parse_float("+.5e-3"), 0.0005);
  EXPECT_EQ(vove::parse_float(" INF "), HUGE_VAL);
  EXPECT_EQ(vove::parse_float("-Infinity"), -HUGE_VAL);
  // A well-formed number outside the range of double still parses: too large gives infinity, too
  // small gives zero. 4e-324 rounds up to the smallest subnormal.
  EXPECT_EQ(vove::parse_float("1e400"), HUGE_VAL);
  EXPECT_EQ(vove::parse_float("-1e400"), -HUGE_VAL);
  EXPECT_EQ(vove::parse_float("1e-400"), 0.0);
  EXPECT_EQ(vove::parse_float("4e-324"), 5e-324);
  EXPECT_EQ(vove::parse_float("1_000.5"), 1000.5);
  EXPECT_EQ(vove::parse_float(".5"), 0.5);
  EXPECT_EQ(vove::parse_float("5."), 5.0);
  EXPECT_EQ(vove::parse_float("1E5"), 1e5);
  EXPECT_EQ(vove::parse_float("1e5_0"), 1e50);
  EXPECT_EQ(vove::parse_float("\xc2\xa0"
                              "2.5\t"),
            2.5);
  // Underscores must have a digit on both sides, so "1._5" fails while "1e5_0" above passes.
  // "\xc4\xb0nf" starts with a dotted capital I (U+0130), which must not count as the "i" of
  // "inf".
  for (const char* bad : {".", "-", "", "1__0", "_1", "1_", "1._5", "e5", "1e", "1e+", "0x10", "1.2.3", ".e5",
                          "\xd9\xa1", "\xc4\xb0nf", "in f", "nan1", "1e5.0"})
    EXPECT_FALSE(vove::parse_float(bad).has_value()) << bad;
}

}  // namespace
