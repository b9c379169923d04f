// Time zones from the system's tz database (TZif files under TZDIR, else
// /usr/share/zoneinfo), read as Python's zoneinfo reads them: the transition
// table, then the POSIX TZ rule of the file's footer for later instants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vove::tz {

// One POSIX TZ rule ("EST5EDT,M3.2.0,M11.1.0"); offsets in seconds east of UTC.
struct PosixRule {
  std::int64_t std_offset = 0;
  std::int64_t dst_offset = 0;
  bool has_dst = false;
  // Transition dates: kind 'M' (month, week, weekday), 'J' (1..365, no leap
  // day) or 'D' (0..365); time of day in local seconds.
  struct When {
    char kind = 'M';
    int month = 0, week = 0, weekday = 0, day = 0;
    std::int64_t time = 7200;
  } start, end;
};

struct Zone {
  std::string name;
  std::vector<std::int64_t> transitions;   // UTC seconds, rising
  std::vector<std::int32_t> offsets;       // offset after each transition
  std::int32_t initial_offset = 0;         // before the first transition
  std::optional<PosixRule> footer;
};

// The zone of that name, or nothing when the name is not a plain zone name
// ("Europe/Paris"), the file is missing, too large or not a TZif file.
std::optional<Zone> load(const std::string& name);
// Parses a POSIX TZ text; nothing when it is malformed.
std::optional<PosixRule> parse_posix(const std::string& text);
// Offset in seconds east of UTC in force at the UTC instant t.
std::int64_t offset_at(const Zone& zone, std::int64_t t);
std::int64_t rule_offset(const PosixRule& rule, std::int64_t t);
// The zone of that name loaded once per process (thread-safe); null when
// `load` gives nothing. The pointer stays valid until the process ends.
const Zone* cached(const std::string& name);

}  // namespace vove::tz

namespace vove {

// Seconds east of UTC in `zone` at the moment `utc_us` (microseconds since
// 1970-01-01T00:00:00 UTC); nothing when the zone's file is missing, too big
// or unreadable.
std::optional<long long> zone_offset(const std::string& zone, long long utc_us);

}  // namespace vove
