// The tz database reader: POSIX TZ rules, TZif files of the system, and the
// names it refuses to look up.
#include <gtest/gtest.h>

#include "runtime/datetime.h"
#include "runtime/tzfile.h"
#include "support/harness.h"

namespace {

namespace tz = vove::tz;

// Seconds since the epoch for a UTC date and time given to the minute: whole days times 86400,
// plus the rest. Nothing is range-checked here, so pass real dates.
long long utc(long long y, long long m, long long d, long long h, long long mi) {
  return vove::days_from_civil(y, m, d) * 86400 + h * 3600 + mi * 60;
}

TEST(TzFile, PosixRules) {
  // POSIX counts offsets as positive to the west, while rule_offset answers in seconds east, so
  // EST5 gives -18000. A change with no time given falls at 02:00 local: 07:00 UTC in March under
  // EST, 06:00 UTC in November under EDT.
  auto ny = tz::parse_posix("EST5EDT,M3.2.0,M11.1.0");
  ASSERT_TRUE(ny);
  EXPECT_EQ(tz::rule_offset(*ny, utc(2040, 3, 11, 6, 59)), -5 * 3600);  // 01:59 EST
  EXPECT_EQ(tz::rule_offset(*ny, utc(2040, 3, 11, 7, 0)), -4 * 3600);   // 03:00 EDT
  EXPECT_EQ(tz::rule_offset(*ny, utc(2040, 11, 4, 5, 59)), -4 * 3600);  // 01:59 EDT
  EXPECT_EQ(tz::rule_offset(*ny, utc(2040, 11, 4, 6, 0)), -5 * 3600);   // 01:00 EST again
  // Summer time spans the new year here: the start rule (October) comes after the end rule
  // (April), so January must get 11 hours and July 10.
  auto syd = tz::parse_posix("AEST-10AEDT,M10.1.0,M4.1.0/3");
  ASSERT_TRUE(syd);
  EXPECT_EQ(tz::rule_offset(*syd, utc(2040, 1, 15, 0, 0)), 11 * 3600);
  EXPECT_EQ(tz::rule_offset(*syd, utc(2040, 7, 15, 0, 0)), 10 * 3600);
  auto india = tz::parse_posix("<+0530>-5:30");
  ASSERT_TRUE(india);
  EXPECT_EQ(tz::rule_offset(*india, 0), 5 * 3600 + 1800);
  auto julian = tz::parse_posix("XST3XDT,J60/2,J300/2");
  ASSERT_TRUE(julian);
  EXPECT_EQ(julian->start.kind, 'J');
  // In turn: nothing at all, a name too short, no offset, month 13, a start without an end, and
  // text left over after the last rule.
  for (const char* bad : {"", "E5", "EST", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.2.0", "EST5EDT,M3.2.0,M11.1.0x"})
    EXPECT_FALSE(tz::parse_posix(bad)) << bad;
}

TEST(TzFile, SystemZonesAndRefusedNames) {
  auto paris = tz::load("Europe/Paris");
  ASSERT_TRUE(paris);
  EXPECT_EQ(tz::offset_at(*paris, utc(2026, 7, 1, 12, 0)), 7200);
  EXPECT_EQ(tz::offset_at(*paris, utc(2026, 1, 1, 12, 0)), 3600);
  EXPECT_EQ(tz::offset_at(*paris, utc(2100, 7, 1, 12, 0)), 7200);  // past the table: the footer rule
  auto utc_zone = tz::load("UTC");
  ASSERT_TRUE(utc_zone);
  EXPECT_EQ(tz::offset_at(*utc_zone, 0), 0);
  for (const char* bad : {"../../etc/passwd", "/etc/passwd", "", "No/Such_Zone", "Europe/Paris\n"})
    EXPECT_FALSE(tz::load(bad)) << bad;
  // A file that is not TZif is not a zone.
  zt::TempDir dir;
  zt::write_file(dir.file("Fake/Zone"), "not a tz file");
  // The environment belongs to the whole process, so the variable is removed again below; later
  // tests need the system's zones.
  setenv("TZDIR", dir.path.c_str(), 1);
  EXPECT_FALSE(tz::load("Fake/Zone"));
  unsetenv("TZDIR");
}

// The optional is dereferenced unchecked, so pass only text that fromiso_us can parse.
long long at(const char* iso) { return *vove::fromiso_us(iso); }

TEST(ZoneOffset, NewYorkAcrossItsRules) {
  struct Row {
    const char* utc;
    long long offset;
  };
  // The first six rows pair the last second before a change with the change itself, so a
  // comparison that is off by one shows up.
  const Row rows[] = {
      {"2026-03-08T06:59:59", -18000}, {"2026-03-08T07:00:00", -14400},  // the transitions of the file
      {"2026-11-01T05:59:59", -14400}, {"2026-11-01T06:00:00", -18000},
      {"2006-04-02T06:59:59", -18000}, {"2006-04-02T07:00:00", -14400},  // the rule before 2007
      {"2090-03-12T07:00:00", -14400}, {"2090-11-05T05:59:59", -14400},  // the footer's rule, far ahead
      {"2090-11-05T06:00:00", -18000}, {"2090-01-01T00:00:00", -18000},
  };
  for (const Row& r : rows) {
    std::optional<long long> off = vove::zone_offset("America/New_York", at(r.utc));
    ASSERT_TRUE(off.has_value()) << r.utc;
    EXPECT_EQ(*off, r.offset) << r.utc;
  }
  EXPECT_EQ(vove::zone_offset("UTC", at("2026-06-01T00:00:00")), 0);
}

TEST(ZoneOffset, UnknownAndHostileNames) {
  EXPECT_FALSE(vove::zone_offset("Nowhere/Atlantis", 0).has_value());
  EXPECT_FALSE(vove::zone_offset("../../etc/passwd", 0).has_value());
  EXPECT_FALSE(vove::zone_offset("/etc/passwd", 0).has_value());
  EXPECT_FALSE(vove::zone_offset("", 0).has_value());
}

}  // namespace
