// ffmpeg's version, filters, filter options and encoders, each asked once per
// process and kept in one record.
#include <sys/utsname.h>

#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_edit/media.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_mk {

// A function-local static, created on first use and shared by the queries below. Each one looks
// here before starting ffmpeg.
Cache& cache() {
  static Cache c;
  return c;
}

// The separate version_checked flag lets an unreadable version be remembered as well, so ffmpeg is
// not started again for it.
std::optional<std::pair<int32_t, int32_t>> ffmpeg_version() {
  Cache& c = cache();
  if (c.version_checked) return c.parsed_version;
  Run r = run({find_binary("ffmpeg", "EDIT_FFMPEG"), "-hide_banner", "-version"}, "", true, PROBE_SECONDS);
  std::vector<std::string> lines = splitlines(r.out);
  const std::string line = lines.empty() ? "" : lines[0];
  // The optional "n" accepts both "version 7.0.2", read as 7 and 0, and "version n6.1", read as 6
  // and 1. A build label without such a number gives no version, though its line is still kept.
  vove::re::Match m = vove::re::search("version\\s+n?(\\d+)\\.(\\d+)", line);
  if (m.matched) {
    // Version numbers beyond 32 bits are never printed; they count as no version.
    const std::string a = vevazizov::master::ascii_digits(m.group(1)), b = vevazizov::master::ascii_digits(m.group(2));
    // Nine digits make at most 999999999, which fits an int32_t, so neither stol nor the cast can
    // overflow.
    if (a.size() <= 9 && b.size() <= 9) c.parsed_version = std::make_pair(int32_t(std::stol(a)), int32_t(std::stol(b)));
  }
  c.version_line = line;
  c.version_checked = true;
  return c.parsed_version;
}

// The set is kept in an optional, so an empty answer also counts as asked. The returned reference
// points into the cache.
const std::set<std::string>& ffmpeg_filters() {
  Cache& c = cache();
  if (c.filter_names) return *c.filter_names;
  Run r = run({find_binary("ffmpeg", "EDIT_FFMPEG"), "-hide_banner", "-filters"}, "", true, PROBE_SECONDS);
  std::set<std::string> names;
  // A filter line has two or three flag characters, the name, then its inputs and outputs joined
  // by "->", as in "TSC scale V->V". Requiring the arrow keeps out the legend lines above the
  // list.
  const vove::re::Regex& re = vove::re::compile("^\\s*[A-Z.|]{2,3}\\s+(\\S+)\\s+\\S*->\\S*");
  for (const std::string& line : splitlines(r.out)) {
    vove::re::Match m = re.match_at(vove::to_u32(line), 0, false, false);
    if (m.matched) names.insert(m.group(1));
  }
  c.filter_names = std::move(names);
  return *c.filter_names;
}

// Cached separately for each filter name, including names for which no options are found.
const std::set<std::string>& filter_options(const std::string& name) {
  Cache& c = cache();
  auto it = c.options_by_filter.find(name);
  if (it != c.options_by_filter.end()) return it->second;
  Run r = run({find_binary("ffmpeg", "EDIT_FFMPEG"), "-hide_banner", "-h", "filter=" + name}, "", false, PROBE_SECONDS);
  std::set<std::string> opts;
  // An option line is indented by at least two spaces and has its type in angle brackets after the
  // name, so "  w  <string>" gives "w".
  for (const std::string& o : vove::re::compile("^\\s{2,}([a-z_0-9]+)\\s+<", 8).findall(r.out)) opts.insert(o);
  return c.options_by_filter.emplace(name, std::move(opts)).first->second;
}

const std::set<std::string>& ffmpeg_encoders() {
  Cache& c = cache();
  if (c.encoder_names) return *c.encoder_names;
  Run r = run({find_binary("ffmpeg", "EDIT_FFMPEG"), "-hide_banner", "-encoders"}, "", true, PROBE_SECONDS);
  std::set<std::string> names;
  // The flag column is six characters wide and begins with V, A or S for video, audio or subtitle.
  // "V....D libx264" gives "libx264".
  for (const std::string& e : vove::re::compile("^\\s*[VAS][A-Z.]{5}\\s+(\\S+)", 8).findall(r.out)) names.insert(e);
  c.encoder_names = std::move(names);
  return *c.encoder_names;
}

// Joins system name and kernel release, for example "Linux-6.8.0", or gives "unknown" if uname
// fails.
std::string platform_terse() {
  struct utsname u;
  if (uname(&u) != 0) return "unknown";
  return std::string(u.sysname) + "-" + u.release;
}

}  // namespace vevazizov::master_mk
