// Year, month and day of a day number, and the way back through py_date.
#include <gtest/gtest.h>

#include "runtime/datetime.h"

namespace {

TEST(CivilFromDays, KnownDaysAndRoundTrip) {
  struct Case {
    long long days;
    long long y;
    unsigned m, d;
  };
  const Case cases[] = {
      {0, 1970, 1, 1},      {-1, 1969, 12, 31},  {20154, 2025, 3, 7},     {-719162, 1, 1, 1},
      {2932896, 9999, 12, 31}, {11016, 2000, 2, 29}, {-25567, 1900, 1, 1},
  };
  for (const Case& c : cases) {
    long long y = 0;
    unsigned m = 0, d = 0;
    vove::civil_from_days(c.days, y, m, d);
    EXPECT_EQ(y, c.y) << c.days;
    EXPECT_EQ(m, c.m) << c.days;
    EXPECT_EQ(d, c.d) << c.days;
  }
  // Every day of four centuries around the epoch comes back through py_date.
  for (long long day = -80000; day <= 80000; day++) {
    long long y = 0;
    unsigned m = 0, d = 0;
    vove::civil_from_days(day, y, m, d);
    ASSERT_EQ(vove::py_date(y, m, d), day);
  }
}

}  // namespace
