/*
 * Gives a named time zone's offset from UTC, in seconds, at a moment in UTC microseconds, from the
 * system's TZif files. The first request for a zone parses its file into transition and type
 * tables plus the footer's POSIX rule, and the result stays in a cache guarded by a mutex. A
 * lookup then takes the offset from the tables by binary search, or computes it from the rule once
 * the last transition is reached.
 */
#include "runtime/zoneinfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "runtime/datetime.h"

namespace vove {
namespace {

// A POSIX TZ rule of a footer ("EST5EDT,M3.2.0,M11.1.0"), offsets east of UTC.
struct Rule {
  // Set only after the whole footer has parsed; a rule abandoned halfway keeps false, and
  // zone_offset then ignores it.
  bool ok = false;
  long long std_off = 0, dst_off = 0;
  bool has_dst = false;
  // Each change: kind 'M' (month, week, weekday), 'J' (1..365, no leap day)
  // or 'N' (0..365); secs is the local time of day of the change.
  struct When {
    char kind = 'M';
    int m = 0, w = 0, d = 0, n = 0;
    long long secs = 7200;
  } start, end;
};

// times and idx run in parallel, as do offs and dst. load_zone refuses any idx value outside the
// types and any file without a type, so offs[idx[k]] and offs[0] exist.
struct Zone {
  std::vector<long long> times;  // transition moments, seconds
  std::vector<int> idx;          // type of each transition
  std::vector<long long> offs;   // offset of each type
  std::vector<bool> dst;
  Rule rule;
};

// Rounds toward minus infinity, where C++ division rounds toward zero: -1 / 86400 gives -1, so a
// moment just before 1970 falls on the previous day.
long long floor_div(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

long long be(const unsigned char* p, int n) {
  unsigned long long v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | p[i];
  // Four-byte values are signed and need widening through int32_t: FF FF B9 B0 becomes -18000, not
  // 4294949296.
  if (n == 4) return (int32_t)(uint32_t)v;
  return (long long)v;
}

// Reads the name of a TZ rule: letters, or anything between < and >.
bool tz_name(const std::string& s, size_t& i) {
  if (i < s.size() && s[i] == '<') {
    size_t e = s.find('>', i);
    if (e == std::string::npos) return false;
    i = e + 1;
    return true;
  }
  size_t b = i;
  while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) i++;
  return i - b >= 3;
}

// [+-]hh[:mm[:ss]] as seconds.
bool tz_secs(const std::string& s, size_t& i, long long& out, bool sign_ok) {
  int sign = 1;
  if (sign_ok && i < s.size() && (s[i] == '+' || s[i] == '-')) sign = s[i++] == '-' ? -1 : 1;
  long long parts[3] = {0, 0, 0};
  for (int k = 0; k < 3; k++) {
    if (k > 0) {
      if (i >= s.size() || s[i] != ':') break;
      i++;
    }
    size_t b = i;
    long long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - b < 3) v = v * 10 + (s[i++] - '0');
    if (i == b) return false;
    parts[k] = v;
  }
  out = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
  return true;
}

// Parses one change and leaves i just after it, at the comma or the end. "M3.2.0/3" gives month 3,
// week 2, weekday 0 and secs 10800; without the slash part the change is at 02:00.
bool tz_when(const std::string& s, size_t& i, Rule::When& w) {
  auto num = [&](int& v) {
    size_t b = i;
    v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - b < 4) v = v * 10 + (s[i++] - '0');
    return i > b;
  };
  if (i < s.size() && s[i] == 'M') {
    i++;
    w.kind = 'M';
    if (!num(w.m) || i >= s.size() || s[i++] != '.' || !num(w.w) || i >= s.size() || s[i++] != '.' ||
        !num(w.d))
      return false;
    if (w.m < 1 || w.m > 12 || w.w < 1 || w.w > 5 || w.d > 6) return false;
  } else if (i < s.size() && s[i] == 'J') {
    i++;
    w.kind = 'J';
    if (!num(w.n) || w.n < 1 || w.n > 365) return false;
  } else {
    w.kind = 'N';
    if (!num(w.n) || w.n > 365) return false;
  }
  w.secs = 7200;
  if (i < s.size() && s[i] == '/') {
    i++;
    if (!tz_secs(s, i, w.secs, true)) return false;
  }
  return true;
}

Rule parse_rule(const std::string& s) {
  Rule r;
  size_t i = 0;
  long long west = 0;
  if (!tz_name(s, i) || !tz_secs(s, i, west, true)) return r;
  // POSIX counts offsets westward, so "EST5" becomes -18000 here. Daylight time defaults to one
  // hour more, -14400, unless the footer gives its own offset.
  r.std_off = -west;
  r.dst_off = r.std_off + 3600;
  if (i == s.size()) {
    r.ok = true;
    return r;
  }
  if (!tz_name(s, i)) return r;
  r.has_dst = true;
  if (i < s.size() && s[i] != ',') {
    long long dwest = 0;
    if (!tz_secs(s, i, dwest, true)) return r;
    r.dst_off = -dwest;
  }
  if (i >= s.size() || s[i++] != ',' || !tz_when(s, i, r.start) || i >= s.size() || s[i++] != ',' ||
      !tz_when(s, i, r.end) || i != s.size())
    return r;
  r.ok = true;
  return r;
}

// The day number of a change in year y.
long long when_day(const Rule::When& w, long long y) {
  if (w.kind == 'J') {
    long long d = days_from_civil(y, 1, 1) + w.n - 1;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // J numbering skips 29 February, so J60 is 1 March in every year; in a leap year 59 days after
    // 1 January is still 29 February.
    if (leap && w.n >= 60) d++;
    return d;
  }
  if (w.kind == 'N') return days_from_civil(y, 1, 1) + w.n;
  long long first = days_from_civil(y, w.m, 1);
  // Day 0, 1970-01-01, was a Thursday, hence the 4; adding 7 before the second remainder keeps
  // days before 1970 in 0..6.
  long long wd = ((first + 4) % 7 + 7) % 7;  // 0 = Sunday
  // For M3.2.0 in 2024, 1 March is a Friday (5), so the first Sunday is 2 days on, 3 March, and
  // week 2 gives 10 March.
  long long d = first + ((w.d - wd) % 7 + 7) % 7 + (w.w - 1) * 7;
  // Week 5 stands for the last such weekday and can overshoot the month: M11.5.0 in 2024 lands on
  // 1 December and steps back to 24 November.
  long long next = w.m == 12 ? days_from_civil(y + 1, 1, 1) : days_from_civil(y, w.m + 1, 1);
  while (d >= next) d -= 7;
  return d;
}

long long rule_offset(const Rule& r, long long t) {
  if (!r.has_dst) return r.std_off;
  long long y;
  unsigned m, d;
  civil_from_days(floor_div(t + r.std_off, 86400), y, m, d);
  // The start is told in standard time and the end in daylight time, so each subtracts a different
  // offset. With EST5EDT, 02:00 means 07:00 UTC at the start but 06:00 UTC at the end.
  long long on = when_day(r.start, y) * 86400 + r.start.secs - r.std_off;
  long long off = when_day(r.end, y) * 86400 + r.end.secs - r.dst_off;
  // When the start falls later in the year than the end, as in the southern hemisphere, daylight
  // time spans New Year and is everything outside the gap between them.
  bool in_dst = on < off ? (t >= on && t < off) : !(t >= off && t < on);
  return in_dst ? r.dst_off : r.std_off;
}

bool load_zone(const std::string& name, Zone& z) {
  // A zone name never climbs out of the database folder.
  if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos) return false;
  const char* dir = std::getenv("TZDIR");
  std::string path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, (size_t)n);
    if (data.size() > (1u << 20)) break;  // real zone files are a few KiB
  }
  ::close(fd);
  if (data.size() < 44 || data.size() > (1u << 20) || data.compare(0, 4, "TZif") != 0) return false;
  const unsigned char* p = (const unsigned char*)data.data();
  auto counts = [&](size_t at, long long c[6]) {
    for (int k = 0; k < 6; k++) c[k] = be(p + at + 20 + 4 * k, 4);
  };
  long long c[6];
  counts(0, c);
  // Length of the first data block, whose times take 4 bytes. From version 2 on it is skipped for
  // a second header and block with 8-byte times.
  size_t size1 = c[3] * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0];
  size_t at = 44;
  int tsize = 4;
  if (data[4] >= '2') {
    size_t h2 = 44 + size1;
    if (h2 + 44 > data.size() || data.compare(h2, 4, "TZif") != 0) return false;
    counts(h2, c);
    at = h2 + 44;
    tsize = 8;
  }
  long long isut = c[0], isstd = c[1], leap = c[2], timecnt = c[3], typecnt = c[4], charcnt = c[5];
  if (typecnt < 1 || timecnt < 0 || timecnt > 100000 || typecnt > 256) return false;
  size_t need = timecnt * (tsize + 1) + typecnt * 6 + charcnt + leap * (tsize + 4) + isstd + isut;
  if (at + need > data.size()) return false;
  for (long long k = 0; k < timecnt; k++) z.times.push_back(be(p + at + k * tsize, tsize));
  size_t ip = at + timecnt * tsize;
  for (long long k = 0; k < timecnt; k++) {
    if (p[ip + k] >= typecnt) return false;
    z.idx.push_back(p[ip + k]);
  }
  size_t tp = ip + timecnt;
  for (long long k = 0; k < typecnt; k++) {
    // A type record is 6 bytes: a 4-byte offset, the daylight flag, and an abbreviation index that
    // is not used here.
    z.offs.push_back(be(p + tp + 6 * k, 4));
    z.dst.push_back(p[tp + 6 * k + 4] != 0);
  }
  if (tsize == 8) {
    size_t f = at + need;
    if (f < data.size() && data[f] == '\n') {
      size_t e = data.find('\n', f + 1);
      if (e != std::string::npos) z.rule = parse_rule(data.substr(f + 1, e - f - 1));
    }
  }
  return true;
}

}  // namespace

std::optional<long long> zone_offset(const std::string& zone, long long utc_us) {
  static std::mutex mu;
  static std::map<std::string, std::optional<Zone>> cache;
  const Zone* z = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(zone);
    if (it == cache.end()) {
      Zone fresh;
      std::optional<Zone> got;
      if (load_zone(zone, fresh)) got = std::move(fresh);
      // Failed loads are cached as empty too, so an unknown name is not looked up on disk again.
      it = cache.emplace(zone, std::move(got)).first;
    }
    if (!it->second) return std::nullopt;
    // Used after the lock is released: map nodes do not move on insertion, and entries are never
    // changed or erased.
    z = &*it->second;
  }
  long long t = floor_div(utc_us, 1000000);
  if (z->times.empty() || t < z->times.front()) {
    if (z->times.empty() && z->rule.ok) return rule_offset(z->rule, t);
    // Before the first change: the first standard-time type, as zoneinfo does.
    for (size_t k = 0; k < z->offs.size(); k++)
      if (!z->dst[k]) return z->offs[k];
    return z->offs[0];
  }
  if (t >= z->times.back() && z->rule.ok) return rule_offset(z->rule, t);
  // The last transition at or before t; one exactly at t already counts. The check against front()
  // above guarantees that one exists, so the subtraction cannot go below zero.
  size_t k = std::upper_bound(z->times.begin(), z->times.end(), t) - z->times.begin() - 1;
  return z->offs[z->idx[k]];
}

}  // namespace vove
