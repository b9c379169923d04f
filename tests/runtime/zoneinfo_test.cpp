// Zone offsets from the system's time-zone database.
#include <gtest/gtest.h>

#include "runtime/datetime.h"
#include "runtime/zoneinfo.h"

namespace {

// The result is dereferenced unchecked, so pass only text that fromiso_us can parse.
long long at(const char* iso) { return *vove::fromiso_us(iso); }

TEST(ZoneInfo, NewYorkAcrossItsRules) {
  struct Row {
    const char* utc;
    long long offset;
  };
  // Offsets are seconds east of UTC: -18000 is five hours behind, -14400 four. Paired rows sit one
  // second apart on both sides of a change, so 06:59:59 UTC is still 01:59:59 local and the next
  // second is 03:00:00.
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
  // An empty optional never equals 0, so this also proves that the zone was found.
  EXPECT_EQ(vove::zone_offset("UTC", at("2026-06-01T00:00:00")), 0);
}

TEST(ZoneInfo, UnknownAndHostileNames) {
  EXPECT_FALSE(vove::zone_offset("Nowhere/Atlantis", 0).has_value());
  // Path-like names must end like an unknown zone, with an empty result.
  EXPECT_FALSE(vove::zone_offset("../../etc/passwd", 0).has_value());
  EXPECT_FALSE(vove::zone_offset("/etc/passwd", 0).has_value());
  EXPECT_FALSE(vove::zone_offset("", 0).has_value());
}

}  // namespace
