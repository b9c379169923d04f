// Offsets of named time zones ("America/New_York") from the system's time-zone
// database (TZif files under /usr/share/zoneinfo, or TZDIR), the way Python's
// zoneinfo reads them: the transitions of the file, then the POSIX rule of its
// footer for moments after the last transition.
#pragma once

#include <optional>
#include <string>

namespace vove {

// Seconds east of UTC in `zone` at the moment `utc_us` (microseconds since
// 1970-01-01T00:00:00 UTC); nothing when the zone's file is missing, too big
// or unreadable. Each zone's file is read once per process.
std::optional<long long> zone_offset(const std::string& zone, long long utc_us);

}  // namespace vove
