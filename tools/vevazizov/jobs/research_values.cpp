// Small helpers of the research tool that the application-answers tool uses
// as well: reading an optional JSON file and today's local day.
#include <sys/stat.h>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "tools/vevazizov/jobs/roduvi_research.h"

namespace vevazizov::roduvi_research {

using vove::Val;

Val load_json(const std::string& path, const Val& def) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return def;
  return vove::loads(vove::read_text(path));
}

std::int64_t today_days_local() {
  const std::string t = vove::today_iso();
  return vove::py_date(std::stoll(t.substr(0, 4)), std::stoll(t.substr(5, 2)), std::stoll(t.substr(8, 2)));
}

Val pget(const Val& value, const std::string& key, const Val& def) {
  if (!value.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(value) + "' object has no attribute 'get'");
  return value.d->at(key, def);
}

}  // namespace vevazizov::roduvi_research
