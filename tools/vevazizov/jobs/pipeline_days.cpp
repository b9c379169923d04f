// Working days and option reading of the pipeline tool.
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/text.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_tracker.h"

namespace vevazizov::roduvi_tracker {

using vove::Val;

// Reads options and turns day values into day numbers for the commands. parse_day throws on a bad
// value, while day_or_none gives an empty result, so it suits stored fields that may be blank.
Val opt(const Val& args, const char* name) { return vove::get(args, name, Val()); }

int64_t today_from(const Val& value) {
  // A missing or empty --today falls back to the current date.
  if (vove::truthy(value)) return parse_day(value, "--today");
  return parse_day(Val(vove::today_iso()), "date");
}

int64_t parse_day(const Val& value, const std::string& what) {
  std::string why;
  std::optional<int64_t> day = roduvi_followup::day_value(value, what, why);
  if (!day) throw PipelineError(why);
  return *day;
}

bool stamp_match(const std::string& text, bool allow_time) {
  if (roduvi_followup::stamp(text, allow_time)) return true;
  // One trailing line feed is tolerated, and only one is dropped before the second try.
  if (!text.empty() && text.back() == '\n')
    return roduvi_followup::stamp(text.substr(0, text.size() - 1), allow_time).has_value();
  return false;
}

std::optional<int64_t> day_or_none(const Val& v) { return roduvi_followup::day_or_none(v); }

}  // namespace vevazizov::roduvi_tracker
