// Paths, file facts, day numbers, digits, trimming, word counts and the items
// of a value: the small helpers that every seed tool calls.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/fspath.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed {

// These helpers stand between the seed tools and the system, and mostly share no state. Path
// helpers work on text, except that abspath asks for the working directory; the file helpers query
// the disk and either throw an OSError or, for listings, return what they could read. Dates are
// reduced to day counts from 1970-01-01 so that they can be subtracted. The text helpers feed each
// other: nwords counts the pieces that squash leaves. The help printer flushes pending output
// first, so the order on screen holds, and returns 2 for use as an exit status.
int help_exit(vove::Parser& parser) {
  vove::flush();
  vove::out(vove::ap::help_text(vove::ap::norm(parser, parser.prog)));
  return 2;
}

void print_error(const char* prefix, const char* message) { vove::eprint(std::string(prefix) + message); }

namespace fs = std::filesystem;

// An absolute b does not replace a, so callers test for that first, as abspath does.
std::string join_path(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

std::string abspath(const std::string& path) {
  std::string p = path.empty() ? "." : path;
  if (p[0] != '/') {
    char buf[PATH_MAX];
    // An empty result is the only sign that the working directory could not be read.
    if (!::getcwd(buf, sizeof buf)) return "";
    p = join_path(buf, p);
  }
  // Normalising is purely textual: links are not followed and the path need not exist. From /srv,
  // "a/../b/" becomes "/srv/b/", and the loop below then drops the slash but keeps a lone "/".
  std::string out = vove::fspath(p).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

static std::string u8name(const fs::path& path) { return path.filename().string(); }

// Appends bare names to the caller's lists. A directory that cannot be opened adds nothing and
// raises no error, so it looks like an empty one.
void list_dir(const std::string& path, std::vector<std::string>& dirs, std::vector<std::string>& files) {
  std::error_code ec;
  fs::directory_iterator it(vove::fspath(path), ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code tec;
      // is_directory follows links and asks the disk only when the listing
      // gave no usable type; a broken link reads as "not found".
      bool dir = it->is_directory(tec);
      (dir && !tec ? dirs : files).push_back(u8name(it->path()));
    }
  }
  // The system lists entries in no fixed order; sorting by bytes makes runs repeatable. Names
  // already in the lists are sorted in with the new ones.
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
}

std::string splitext_root(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name;
  // Leading dots do not start an extension: ".profile" comes back whole, while "a.tar.gz" gives
  // "a.tar". The argument should be a bare name, since a dot in a directory part would count too.
  size_t lead = name.find_first_not_of('.');
  if (lead == std::string::npos || lead >= dot) return name;
  return name.substr(0, dot);
}

long long mtime_utc_day(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw vove::OSError(errno ? errno : ENOENT, path);
  long long s = st.st_mtim.tv_sec;
  long long day = s / 86400;
  // Division truncates toward zero, so times before 1970 need a step down: second -1 gives 0 with
  // remainder -1 and must be day -1.
  if (s % 86400 < 0) --day;
  return day;
}

std::uint64_t file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw vove::OSError(errno ? errno : ENOENT, path);
  // The size is meaningful here only for regular files, so directories and devices are reported as
  // errors instead of returning a number.
  if (S_ISDIR(st.st_mode)) throw vove::OSError(EISDIR, path);
  if (!S_ISREG(st.st_mode)) throw vove::OSError(ENOTSUP, path);
  return static_cast<std::uint64_t>(st.st_size);
}

long long make_day(long long year, long long month, long long day) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // belong to the year before.
  long long y = month <= 2 ? year - 1 : year;
  // Subtracting 399 makes the division round down for negative years, so that yoe stays within 0
  // to 399.
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves the origin to 1970-01-01. For that date
  // y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

long long today_days() {
  std::string t = vove::today_iso();
  // The fields are read at fixed positions, so the text must have the form YYYY-MM-DD.
  return make_day(std::stoll(t.substr(0, 4)), std::stoll(t.substr(5, 2)), std::stoll(t.substr(8, 2)));
}

long long today_utc_days() {
  long long us = vove::now_us();
  long long day = us / 86400000000LL;
  if (us % 86400000000LL < 0) --day;
  return day;
}

// Turns decimal digits of other scripts into 0 to 9 so that the number parsers can read them, and
// leaves other characters alone. Plain ASCII text returns early without being split.
std::string ascii_digits(const std::string& text) {
  bool any = false;
  for (unsigned char c : text)
    if (c >= 0x80) any = true;
  if (!any) return text;
  std::vector<std::string> pieces = vove::cps(text);
  bool changed = false;
  for (std::string& p : pieces) {
    if (p.size() < 2) continue;
    unsigned char c0 = static_cast<unsigned char>(p[0]);
    std::uint32_t cp;
    if (c0 >= 0xF0 && p.size() >= 4)
      cp = ((c0 & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    else if (c0 >= 0xE0 && p.size() >= 3)
      cp = ((c0 & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    else if (c0 >= 0xC0)
      cp = ((c0 & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    else
      continue;
    if (cp < 128) continue;
    // Binary search for the last range that starts at or below cp; whether cp also lies before
    // that range's end is tested afterwards. The bound 63 is tied to the size of the table and
    // must change with it.
    int lo = 0, hi = 63, found = -1;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      if (vove::ucase::DECIMAL[mid][0] <= cp) {
        found = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    if (found >= 0 && cp <= vove::ucase::DECIMAL[found][1]) {
      // The remainder by ten lets one range hold several runs of digits. For U+0663 in a range
      // starting at U+0660 it gives 3.
      p = std::string(1, static_cast<char>('0' + (cp - vove::ucase::DECIMAL[found][0]) % 10));
      changed = true;
    }
  }
  if (!changed) return text;
  std::string out;
  out.reserve(text.size());
  for (const std::string& p : pieces) out += p;
  return out;
}

// chars is a set, not a prefix or suffix, and it is matched byte by byte, so a multi-byte
// character in it would match parts of others.
std::string strip_chars(const std::string& text, const std::string& chars) {
  if (chars.empty()) return text;
  size_t a = text.find_first_not_of(chars);
  if (a == std::string::npos) return "";
  size_t b = text.find_last_not_of(chars);
  return text.substr(a, b - a + 1);
}

std::string squash(const std::string& text) {
  std::string s = vove::re::compile("\\s+").sub(" ", text);
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

long long nwords(const std::string& text) {
  long long n = 0;
  // Empty pieces are skipped so that blank text, which squash reduces to nothing, counts as 0
  // words.
  for (const std::string& w : vove::split(squash(text), " "))
    if (!w.empty()) ++n;
  return n;
}

std::vector<vove::Val> items_of(const vove::Val& value) {
  std::vector<vove::Val> out;
  switch (value.kind) {
    case vove::Val::NONE:
      break;
    case vove::Val::LIST:
      out = *value.l;
      break;
    case vove::Val::DICT:
      // As in Python, iterating a dictionary gives its keys, not its values.
      for (const auto& kv : value.d->items) out.emplace_back(kv.first);
      break;
    case vove::Val::STR:
      for (std::string& c : vove::cps(value.s)) out.emplace_back(std::move(c));
      break;
    default:
      throw vove::PyErr("TypeError", std::string("'") + vove::type_name(value) + "' object is not iterable");
  }
  return out;
}

vove::Val obj(std::vector<std::pair<std::string, vove::Val>> pairs) {
  vove::Val d = vove::Val::dict();
  for (auto& kv : pairs) d.d->set(kv.first, std::move(kv.second));
  return d;
}

}  // namespace vevazizov::seed
