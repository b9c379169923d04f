/*
 * Checks the conversions between text, calendar dates and counts from 1970-01-01, in days for
 * py_date and date_iso and in UTC microseconds for the rest. Both text readers give an optional
 * that is empty when the text is refused. They run first over a file of Python's answers and then
 * over hand-picked edge cases, some of which differ from Python on purpose. The expected times are
 * built with make_us, whose own results are pinned in the IsoForms test.
 */
#include "runtime/datetime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "runtime/errors.h"

namespace {

// One day in microseconds, 86,400,000,000. The LL suffix matters because the product does not fit
// in 32 bits.
const long long kDay = 86400LL * 1000000;

// Undoes the escaping in the case file, whose columns are split at tabs: a backslash and t give a
// tab, and a backslash before another character gives that character. A single backslash at the
// very end is kept as it is.
std::string unesc(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Python 3.11's fromisoformat and parsedate_to_datetime over generated texts
// (tests/runtime/data/gen_dates.py).
TEST(Dates, MatchPythonOnGeneratedTexts) {
  std::ifstream in(std::string(ZOLVA_SOURCE_DIR) + "/tests/runtime/data/dates_cases.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The text column lies between the first and the last tab. A line with one tab or none makes
    // both positions equal, which the assertion stops before the substr calls use them.
    size_t a = line.find('\t'), b = line.rfind('\t');
    ASSERT_NE(a, b);
    std::string kind = line.substr(0, a), text = unesc(line.substr(a + 1, b - a - 1)),
                want = line.substr(b + 1);
    auto got = kind == "iso" ? vove::fromiso_us(text) : vove::parsedate_us(text);
    // "!" is the file's mark for a refused text, so refusals and values compare as plain strings.
    std::string g = got ? std::to_string(*got) : "!";
    EXPECT_EQ(g, want) << kind << " [" << text << "]";
    n++;
  }
  // Guards against a file that is cut short and would otherwise pass with few cases.
  EXPECT_GT(n, 2000);
}

TEST(Dates, DayNumbers) {
  EXPECT_EQ(vove::py_date(1970, 1, 1), 0);
  EXPECT_EQ(vove::py_date(1, 1, 1), -719162);
  EXPECT_EQ(vove::py_date(9999, 12, 31), 2932896);
  EXPECT_EQ(vove::py_date(2024, 2, 29), 19782);
  EXPECT_EQ(vove::date_iso(19782), "2024-02-29");
  EXPECT_EQ(vove::date_iso(-1), "1969-12-31");
  EXPECT_EQ(vove::date_iso(-719162), "0001-01-01");
  EXPECT_EQ(vove::date_iso(2932896), "9999-12-31");
  // Days all over the supported range convert back to themselves.
  for (long long d = -719162; d <= 2932896; d += 3) {
    // The fixed positions work because date_iso pads the year to four digits, as in "0001-01-01".
    // The step of 3 stops short of the last day, which is pinned above.
    std::string iso = vove::date_iso(d);
    long long y = std::stoll(iso.substr(0, 4)), m = std::stoll(iso.substr(5, 2)),
              dd = std::stoll(iso.substr(8, 2));
    ASSERT_TRUE(vove::valid_ymd(y, m, dd)) << iso;
    ASSERT_EQ(vove::py_date(y, m, dd), d) << iso;
  }
}

// Rows with several bad parts fix the order of the checks: year, then month, then day. So
// 10000-13-40 reports the year and 2024-0-40 the month.
TEST(Dates, PyDateErrors) {
  struct Case {
    long long y, m, d;
    const char* msg;
  } cases[] = {
      {2023, 2, 29, "day is out of range for month"}, {0, 1, 1, "year 0 is out of range"},
      {10000, 13, 40, "year 10000 is out of range"},  {2024, 13, 1, "month must be in 1..12"},
      {2024, 0, 40, "month must be in 1..12"},        {2024, 4, 31, "day is out of range for month"},
      {2024, 4, 0, "day is out of range for month"},
  };
  for (const auto& c : cases) {
    try {
      vove::py_date(c.y, c.m, c.d);
      ADD_FAILURE() << c.msg;
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(std::string(e.type), "ValueError");
      EXPECT_STREQ(e.what(), c.msg);
    }
  }
  // 2000 is a leap year because 400 divides it; 1900 is divisible by 100 but not by 400.
  EXPECT_TRUE(vove::valid_ymd(2000, 2, 29));
  EXPECT_FALSE(vove::valid_ymd(1900, 2, 29));
  EXPECT_FALSE(vove::valid_ymd(2024, 1, 32));
}

TEST(Dates, IsoForms) {
  EXPECT_EQ(vove::iso_utc(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(vove::iso_utc(1), "1970-01-01T00:00:00.000001+00:00");
  // Negative times must round down, not towards zero: one microsecond before the epoch belongs to
  // the previous day.
  EXPECT_EQ(vove::iso_utc(-1), "1969-12-31T23:59:59.999999+00:00");
  EXPECT_EQ(vove::iso_utc(-kDay), "1969-12-31T00:00:00+00:00");
  EXPECT_EQ(vove::utc_hm(0), "1970-01-01 00:00 UTC");
  EXPECT_EQ(vove::utc_hm(1), "1970-01-01 00:00 UTC");
  long long t = vove::make_us(2024, 2, 29, 11, 30, 59, 123, 0);
  EXPECT_EQ(vove::iso_utc(t), "2024-02-29T11:30:59.000123+00:00");
  EXPECT_EQ(vove::utc_hm(t), "2024-02-29 11:30 UTC");
  // The last argument is the zone's offset in seconds and is subtracted: 01:00 at +3600 is 00:00
  // UTC.
  EXPECT_EQ(vove::make_us(1970, 1, 1, 1, 0, 0, 0, 3600), 0);
  EXPECT_EQ(vove::iso_utc(vove::make_us(1, 1, 1, 0, 0, 0, 0, 0)), "0001-01-01T00:00:00+00:00");

  std::string today = vove::today_iso();
  ASSERT_EQ(today.size(), 10u);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  // The day may turn between the two readings; then the later one is a day on.
  if (today != buf) {
    // today was read first, so if midnight fell in between, tm holds the next day and one day less
    // must give today. tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    EXPECT_EQ(vove::date_iso(vove::py_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) - 1), today);
  }
}

TEST(Dates, FromIsoEdgeCases) {
  long long mar1 = vove::make_us(2024, 3, 1, 0, 0, 0, 0, 0);
  const long long H = 3600LL * 1000000, M = 60LL * 1000000;
  // An offset is taken off the local time: 10:30 at +05:30 is 05:00, and at -01:00:30 it is
  // 11:30:30. Fraction digits past the sixth are cut, not rounded, so .1234567 gives 123456. As -1
  // marks a refusal, the table can't hold the time one microsecond before the epoch.
  struct Case {
    const char* text;
    long long want;  // -1: rejected
  } cases[] = {
      {"2024-03-01", mar1},
      {"20240301", mar1},
      {"2024-03-01T10", mar1 + 10 * H},
      {"2024-03-01 10:30", mar1 + 10 * H + 30 * M},
      {"2024-03-01T1030", mar1 + 10 * H + 30 * M},
      {"2024-03-01T10:30:15.5Z", mar1 + 10 * H + 30 * M + 15500000},
      {"2024-03-01T10:30+05:30", mar1 + 5 * H},
      {"2024-03-01X10:30", mar1 + 10 * H + 30 * M},
      {"2024-03-01T10:30:00.1234567", mar1 + 10 * H + 30 * M + 123456},
      // Where this reader is wider than Python 3.11: hour 24 as the end of
      // the day, and a fraction after the hour or the minutes.
      {"2024-03-01T24:00", mar1 + kDay},
      {"2024-03-01T24:00:00.000", mar1 + kDay},
      {"2024-03-01T10.5", mar1 + 10 * H + 500000},
      {"2024-03-01T10:30,25", mar1 + 10 * H + 30 * M + 250000},
      {"2024-03-01T10:30:00+0530", mar1 + 5 * H},
      {"2024-03-01T10:30:00-01:00:30", mar1 + 11 * H + 30 * M + 30 * 1000000},
      {"2024-03-01T1", -1},
      {"2024-02-30", -1},
      {"2024-03-01T25:00", -1},
      {"2024-03-01T24:00:01", -1},
      {"2024-03-01T24:00:00.5", -1},
      {"2024-03-01T10:30 ", -1},
      {"2024-03-01T10:30:15.", -1},
      {"2024-03-01T10:30+24:00", -1},
      {"2024-03-01T10:30+05:60", -1},
      {"2024-03-01T10:30+05:30:00.5", -1},
      {"2024-03-01T10:30Zx", -1},
      {"2024-W10-1", -1},
      {"2024-3-1", -1},
      {"", -1},
      {"0000-01-01", -1},
  };
  for (const auto& c : cases) {
    auto got = vove::fromiso_us(c.text);
    if (c.want == -1) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      // An assertion, because the next line would dereference an empty optional.
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

TEST(Dates, ParseDateEdgeCases) {
  long long mar1 = vove::make_us(2024, 3, 1, 0, 0, 0, 0, 0);
  const long long H = 3600LL * 1000000, M = 60LL * 1000000;
  // Named zones work like offsets: EST is five hours behind, so 10:30 becomes 15:30. A two-digit
  // year 24 reads as 2024 and 99 as 1999. Hour 24 is refused here, though fromiso_us takes it. Two
  // literals are split after a hex escape because the escape would otherwise swallow the digits
  // that follow.
  struct Case {
    const char* text;
    long long want;  // -1: rejected
  } cases[] = {
      {"Fri, 01 Mar 2024 10:30:00 +0100", mar1 + 9 * H + 30 * M},
      {"1 Mar 24 10:30 GMT", mar1 + 10 * H + 30 * M},
      {"Friday, 01-Mar-99 10:30:00 GMT", vove::make_us(1999, 3, 1, 10, 30, 0, 0, 0)},
      {"01-Mar-99 10:30:00", -1},
      {"Mar 1 2024 10:30", mar1 + 10 * H + 30 * M},
      {"1 Mar 2024 10:30 -0000", mar1 + 10 * H + 30 * M},
      {"1 Mar 2024 10:30 EST", mar1 + 15 * H + 30 * M},
      {"1 Mar 2024 10.30.15 pdt", mar1 + 17 * H + 30 * M + 15 * 1000000},
      {"1 Mar 2024 10:30-0130", mar1 + 12 * H},
      {"1 Foo 2024 10:30", -1},
      {"1 Mar 2024 24:00", -1},
      {"", -1},
      // Unicode whitespace separates words; the zone is upper-cased with
      // full case mapping, so a long s reads as S.
      {"1\xe3\x80\x80Mar 2024\xc2\xa0"
       "10:30 E\xc5\xbfT",
       mar1 + 15 * H + 30 * M},
      // A year that starts with a non-ASCII digit is not a year to swap.
      {"1 Mar \xc2\xb2"
       "4 10:30 2024",
       -1},
  };
  for (const auto& c : cases) {
    auto got = vove::parsedate_us(c.text);
    if (c.want == -1) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

}  // namespace
