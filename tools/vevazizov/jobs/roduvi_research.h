// The company research tool roduvi-research/brief: what the other job-hunt
// tools share of it (the forgiving JSON file reader and today's local day)
// and the pieces its own tests reach.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/val.h"

namespace vevazizov::roduvi_research {

// The parsed JSON of path when it names a regular file (links followed), else
// a copy of def. Bad JSON raises the runtime's decode error.
vove::Val load_json(const std::string& path, const vove::Val& def);
// Today's local date as days since 1970-01-01.
std::int64_t today_days_local();
// d.get(key, def) of a dict; AttributeError naming "get" for any other kind,
// so a member holding null where a dict belongs stops the run.
vove::Val pget(const vove::Val& value, const std::string& key, const vove::Val& def);

}  // namespace vevazizov::roduvi_research
