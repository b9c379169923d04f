// The scheduler's time core on its own: the strftime subset, the date and
// date-time constructors with their error texts, and the busy test.
#include <gtest/gtest.h>

#include "closer_util.h"
#include "tools/vevazizov_closer/closing/closing.h"

namespace {

namespace cs = vevazizov::closer_slots;
using closer_test::failure;

// 2026-03-10 is day 20522; 1969-12-31 is day -1.
constexpr cs::Time T0 = 20522 * cs::DAY;

// Times count microseconds from 1970-01-01, so the 9000000 in the third row is 9 seconds and
// prints as 13:07:09.
TEST(SchedulerTime, FormatsTimes) {
  struct Row {
    cs::Time t;
    std::string format, want;
  };
  // An unknown code such as %q and a lone % at the end are kept as they are. One minute before the
  // epoch has to round down to day -1, not toward zero, to give 23:59 on a Wednesday. Year 33 is
  // padded to four digits.
  const std::vector<Row> rows = {
      {T0 + 5 * cs::MINUTE, "%I:%M %p", "12:05 AM"},
      {T0 + 12 * cs::HOUR, "%I:%M %p", "12:00 PM"},
      {T0 + 13 * cs::HOUR + 7 * cs::MINUTE + 9000000, "%H:%M:%S %I%p", "13:07:09 01PM"},
      {T0, "%A %a %B %b %d %m %Y", "Tuesday Tue March Mar 10 03 2026"},
      {T0, "%q stays, 100%% and a last %", "%q stays, 100% and a last %"},
      {-cs::MINUTE, "%Y-%m-%dT%H:%M %A", "1969-12-31T23:59 Wednesday"},
      {cs::make_date(33, 1, 2) * cs::DAY, "%Y-%m-%d", "0033-01-02"},
  };
  for (const Row& r : rows) EXPECT_EQ(cs::strf(r.t, r.format), r.want) << r.format;
}

TEST(SchedulerTime, ReadsDatesAndTimes) {
  // The offset is read but not applied: three different zones give the same 15:00.
  EXPECT_EQ(cs::dt_fromiso("2026-03-10T15:00:00+02:00"), T0 + 15 * cs::HOUR);
  EXPECT_EQ(cs::dt_fromiso("2026-03-10T15:00Z"), T0 + 15 * cs::HOUR);
  EXPECT_EQ(cs::dt_fromiso("2026-03-10T15:00-05:30"), T0 + 15 * cs::HOUR);
  EXPECT_EQ(cs::dt_fromiso("2026-03-10"), T0);
  EXPECT_EQ(cs::make_date(2026, 3, 10), 20522);
  EXPECT_EQ(cs::make_date(2028, 2, 29), cs::make_date(2028, 3, 1) - 1);
  struct Row {
    std::function<void()> f;
    std::string want;
  };
  // The month is checked before the day, so 13 and 40 together report the month. Text that holds
  // single quotes is shown in double quotes, as Python's repr does.
  const std::vector<Row> rows = {
      {[] { cs::dt_fromiso("2026-03-10T15:00+25:00"); },
       "ValueError: Invalid isoformat string: '2026-03-10T15:00+25:00'"},
      {[] { cs::dt_fromiso("Tuesday 'at' 3"); }, "ValueError: Invalid isoformat string: \"Tuesday 'at' 3\""},
      {[] { cs::make_date(2026, 13, 40); }, "ValueError: month must be in 1..12"},
      {[] { cs::make_date(2026, 2, 29); }, "ValueError: day is out of range for month"},
      {[] { cs::make_date(2026, 4, 0); }, "ValueError: day is out of range for month"},
  };
  for (const Row& r : rows) EXPECT_EQ(failure(r.f), r.want);
}

TEST(SchedulerTime, BusyIntervalsAreHalfOpen) {
  const cs::Busy busy = {{T0 + 15 * cs::HOUR, T0 + 16 * cs::HOUR}};
  // Only the end touches the busy hour's end here; the start at 15:30 lies inside it.
  EXPECT_TRUE(cs::blocked(busy, T0 + 15 * cs::HOUR + 30 * cs::MINUTE, T0 + 16 * cs::HOUR));
  EXPECT_FALSE(cs::blocked(busy, T0 + 16 * cs::HOUR, T0 + 17 * cs::HOUR));
  EXPECT_FALSE(cs::blocked(busy, T0 + 14 * cs::HOUR, T0 + 15 * cs::HOUR));
  // An empty interval blocks nothing, even in the middle of the span asked about.
  EXPECT_FALSE(cs::blocked({{T0 + 15 * cs::HOUR, T0 + 15 * cs::HOUR}}, T0, T0 + cs::DAY));
  // Slots never look past the days given and skip weekends; the count stops early.
  EXPECT_EQ(cs::free_slots({}, 20522, 1, 30, 30, 3),
            (std::vector<cs::Time>{T0 + 9 * cs::HOUR, T0 + 9 * cs::HOUR + 30 * cs::MINUTE, T0 + 10 * cs::HOUR}));
  EXPECT_TRUE(cs::free_slots({}, 20522, 5, 30, 30, 0).empty());
  // Day 20526 is Saturday 2026-03-14. Three days reach Monday, day 20526 + 2, whose eight working
  // hours hold a single 480-minute slot.
  EXPECT_EQ(cs::free_slots({}, 20526, 3, 480, 30, 8), (std::vector<cs::Time>{(20526 + 2) * cs::DAY + 9 * cs::HOUR}));
}

}  // namespace
