// Folder cards (a PCSX2 folder card or the port's mc0 folder) as save
// sources, and writing saves to host folders: names, times, removal.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/saves/saves.h"

namespace vevazizov::console_memcard {

using console_common::cfmt;

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (the era rule).
long long days_from_civil(long long y, long long m, long long d) {
  // Years are counted from March so that a leap day falls at the end. January and February
  // therefore belong to the year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 for negative years makes the division
  // round down instead of toward zero.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  // March is month 0 here, and (153 * m + 2) / 5 gives the days before each month. January 1 has m
  // = 10, so 1532 / 5 = 306.
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 in this count: era 4 gives 584388 and the day within
  // the era is 135080, which leaves 0.
  return era * 146097 + doe - 719468;
}

// The reverse of days_from_civil, with the time of day added. The seconds must not be negative, or
// the remainder would give negative hours; FolderCard::entry clamps them first. 32400 gives
// 1970-01-01 09:00:00.
Tod tod_of_seconds(long long t) {
  long long days = t / 86400, s = t % 86400;
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  // Removes the leap days from the day count so that dividing by 365 gives the year within the
  // era.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  Tod out;
  out.day = doy - (153 * mp + 2) / 5 + 1;
  // Months 0 to 9 are March to December, and 10 and 11 are January and February, which need the
  // extra year added below.
  out.month = mp < 10 ? mp + 3 : mp - 9;
  out.year = yoe + era * 400 + (out.month <= 2);
  out.hour = s / 3600;
  out.minute = s / 60 % 60;
  out.second = s % 60;
  return out;
}

// Links are left out, so walking a folder card cannot leave it or run in circles. Sorting gives
// the same order whatever the host returns.
std::vector<std::string> listed_children(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& name : sorted_lower(console_common::listdir(dir)))
    if (!skip_host(name) && !is_link(vove::path_join(dir, name))) out.push_back(name);
  return out;
}

}  // namespace

bool is_link(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Names that live in a host folder but are not part of a card: emulator metadata, this tool's own
// temporary folders and desktop clutter. The match is case-sensitive.
bool skip_host(const std::string& n) {
  return vove::starts(n, "_pcsx2_") || vove::starts(n, ".console-") || vove::starts(n, "._") || n == ".DS_Store" ||
         n == "Thumbs.db" || n == "desktop.ini";
}

// Sorts by the lowered name but returns the original spelling; names equal apart from case keep
// their incoming order. std::move is only a cast here, so lower still reads the name before
// emplace_back takes it.
std::vector<std::string> sorted_lower(std::vector<std::string> names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  for (std::string& n : names) keyed.emplace_back(vove::lower(n), std::move(n));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

// Failure is reported through the exists flag, not an exception. Only regular files get a size
// from stat.
HostStat stat_of(const std::string& path) {
  HostStat h;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return h;
  h.exists = true;
  h.is_dir = S_ISDIR(st.st_mode);
  if (S_ISREG(st.st_mode)) h.size = st.st_size;
  h.mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
  h.mode = std::uint16_t(st.st_mode);
  return h;
}

// Gives the last component after resolving dots as text, without touching the disk: "mc0/SAVE/"
// gives "SAVE" and "a/b/.." gives "a".
std::string normpath_base(const std::string& path) {
  std::string p = path.empty() ? "." : path;
  // Lexical normalisation of a relative or absolute path.
  const bool abs = p[0] == '/';
  std::vector<std::string> parts;
  for (const std::string& piece : vove::split(p, "/")) {
    if (piece.empty() || piece == ".") continue;
    // ".." cancels the piece before it. With nothing to cancel, it is dropped in an absolute path,
    // as the root has no parent, and kept in a relative one.
    if (piece == ".." && !parts.empty() && parts.back() != "..") parts.pop_back();
    else if (piece == ".." && abs) continue;
    else parts.push_back(piece);
  }
  std::string text = (abs ? "/" : "") + vove::join(parts, "/");
  if (text.empty()) text = ".";
  while (text.size() >= 2 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  if (text.empty()) text = ".";
  return vove::basename(text);
}

std::string read_or_fail(const std::string& path) {
  try {
    return vove::read_text(path, false, true);
  } catch (const vove::OSError& e) {
    fail("cannot read " + path + ": " + e.reason);
  }
}

// Anything that exists and is not a folder is opened as a card image. Links are followed, so a
// link to a folder works as a folder card.
std::unique_ptr<Source> open_source(const std::string& path) {
  struct stat st{};
  const bool ok = ::stat(path.c_str(), &st) == 0;
  if (ok && S_ISDIR(st.st_mode)) return std::make_unique<FolderCard>(path);
  if (!ok) fail(path + " does not exist");
  return std::make_unique<Card>(path);
}

// Loose files in the root are returned beside the folders, so callers that want only saves must
// test the 0x20 mode bit.
std::vector<Entry> FolderCard::tree() {
  std::vector<Entry> out;
  for (const std::string& name : listed_children(root)) out.push_back(entry(vove::path_join(root, name), name, 0));
  return out;
}

// Builds the entry for a host path and, for a folder, everything below it. File contents are not
// read until read_file is called.
Entry FolderCard::entry(const std::string& path, const std::string& name, int depth) {
  const HostStat st = stat_of(path);
  // 2 is ENOENT. A path can vanish between listing and this call.
  if (!st.exists) throw vove::OSError(2, path);
  long long t = (long long)st.mtime;
  if (t <= 0) t = 0;
  Entry e;
  // Adds nine hours because card times are Japan time; stamp_path takes them off again. The
  // modification time also serves as the creation time.
  e.created = e.modified = tod_of_seconds(t + 32400);
  e.name = e.raw_name = name;
  e.host_path = path;
  if (!st.is_dir) {
    e.mode = 0x8497;
    e.size = std::uint64_t(st.size);
    return e;
  }
  e.mode = 0x8427;
  // Children are read for depths 0 to 7, so a folder at depth 8 comes out empty. This bounds the
  // recursion.
  if (depth <= 7)
    for (const std::string& child : listed_children(path))
      e.children.push_back(entry(vove::path_join(path, child), child, depth + 1));
  // A folder's size is its entry count, with 2 added for "." and "..".
  e.size = 2 + e.children.size();
  return e;
}

std::string FolderCard::read_file(const Entry& e) { return vove::read_text(e.host_path, false, true); }

// Writes raw bytes as a Python bytes literal, so unprintable names show up in messages: the bytes
// 41 01 give b'A\x01'. Double quotes are used only when the text has a single quote and no double
// one.
std::string brepr(const std::string& raw) {
  const bool dq = raw.find('\'') != std::string::npos && raw.find('"') == std::string::npos;
  const char q = dq ? '"' : '\'';
  std::string out = "b";
  out += q;
  for (unsigned char c : raw) {
    if (c == std::uint8_t(q) || c == '\\') out += '\\', out += char(c);
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c >= 0x20 && c <= 0x7E) out += char(c);
    else out += cfmt("\\x%02x", c);
  }
  out += q;
  return out;
}

// Returns the name unchanged or fails. Callers use the result as one path component, so separators
// and dot names must not get through.
std::string host_name(const std::string& raw) {
  if (raw.empty() || raw == "." || raw == "..") fail("empty or dot name");
  // A zero byte is stopped by the first test; strchr alone would also match it, against the
  // terminator. Bytes of 0x80 and up pass, so Japanese names are accepted.
  for (unsigned char c : raw)
    if (c < 0x20 || std::strchr("/\\:*?\"<>|", c))
      fail("name " + brepr(raw) + " has characters a host folder cannot hold");
  // The name field of a .psu header is 32 bytes, and 31 leaves room for a closing zero.
  if (raw.size() > 31) fail("name " + brepr(raw) + " is longer than 31 bytes");
  return raw;
}

// Sets the modification time from a card time. A date out of range leaves the path's time as it
// is, without an error.
void stamp_path(const std::string& path, const Tod& tod) {
  if (tod.year < 1 || tod.year > 9999) return;
  // Blank dates occur as zeros, so month 0 and day 0 are read as 1.
  const long long month = tod.month == 0 ? 1 : tod.month;
  if (month < 1 || month > 12) return;
  const long long day = tod.day == 0 ? 1 : tod.day;
  // Converts Japan time to UTC: 2000-01-01 09:00:00 gives 946684800, which is midnight UTC that
  // day.
  const long long t = days_from_civil(tod.year, month, day) * 86400 + tod.hour * 3600 + tod.minute * 60 + tod.second -
                      32400;
  if (t <= 0) return;
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = time_t(t);
  ts[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// Writes a folder and everything under it, and returns the number of files written, not folders. A
// child with an unusable name is noted in skipped and left out, along with its contents if it is a
// folder.
long long write_tree(Source& source, const Entry& entry, const std::string& dest, std::vector<std::string>& skipped) {
  vove::makedirs(dest);
  long long count = 0;
  for (const Entry& child : entry.children) {
    std::string host;
    try {
      host = host_name(child.raw_name);
    } catch (const console_common::InputError& e) {
      skipped.push_back("skipped " + vove::control_escape(entry.name) + "/" + brepr(child.raw_name) + ": " + e.what());
      continue;
    }
    const std::string path = vove::path_join(dest, host);
    if (child.mode & 0x20) {
      count += write_tree(source, child, path, skipped);
    } else {
      // A read failure here is not caught. It reaches cmd_export, which throws away the partial
      // copy.
      vove::write_text(path, source.read_file(child));
      stamp_path(path, child.modified);
      ++count;
    }
  }
  // Stamped after the children, since writing them changes the folder's own time.
  stamp_path(dest, entry.modified);
  return count;
}

// Removes a path of any kind. Errors are ignored and a missing path is fine, so callers get no
// sign that something stayed behind.
void rmtree(const std::string& path) {
  // A link is removed itself, never followed: emptying the folder a link
  // points at would reach far outside the card.
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  if (DIR* d = ::opendir(path.c_str())) {
    // The names are collected and the handle closed before anything is deleted, so the listing is
    // not disturbed and deep trees do not pile up open handles.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(d);
    for (const std::string& n : names) rmtree(path + "/" + n);
  }
  ::rmdir(path.c_str());
}

// Unlike rmtree, this throws on failure. If errno was left at 0, the error is reported as 2, no
// such file.
void remove_file(const std::string& path) {
  errno = 0;
  if (::remove(path.c_str()) == 0) return;
  throw vove::OSError(errno ? errno : 2, path);
}

// Year 0 stands for an unset time. Seconds are dropped, giving 16 characters such as "2004-03-15
// 13:26", which fills the column in cmd_ls.
std::string tod_text(const Tod& t) {
  if (t.year == 0) return "-";
  return cfmt("%04lld-%02lld-%02lld %02lld:%02lld", (long long)t.year, (long long)t.month, (long long)t.day,
              (long long)t.hour, (long long)t.minute);
}

}  // namespace vevazizov::console_memcard
