// Reader of TZif files (RFC 8536) and of the POSIX TZ rules in their footers.
#include "runtime/tzfile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"

namespace vove::tz {

namespace {

// A TZif file is a few kilobytes; anything far larger is not one.
constexpr std::int64_t MAX_FILE = 1 << 20;

// Builds the value from n bytes, highest first; the caller must have checked that pos + n lies
// within s. Four-byte values are sign-extended, so the bytes FF FF F1 F0 give -3600.
std::int64_t be(const std::string& s, size_t pos, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(s[pos + i]);
  if (n == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return static_cast<std::int64_t>(v);
}

// `load` appends the name to the zone folder, so an absolute name or one with a character outside
// this set is refused before a path is built.
bool plain_name(const std::string& n) {
  if (n.empty() || n[0] == '/' || n.size() > 255) return false;
  for (char c : n)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
          c == '-' || c == '+'))
      return false;
  return n.find("..") == std::string::npos;
}

// [+-]hh[:mm[:ss]] in seconds.
bool read_hms(const std::string& s, size_t& i, std::int64_t& out) {
  // The sign holds for the whole value, not just the hours: "-3:30" gives -(3 * 3600 + 30 * 60) =
  // -12600.
  int sign = 1;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) sign = s[i++] == '-' ? -1 : 1;
  std::int64_t parts[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (i >= s.size() || s[i] != ':') break;
      ++i;
    }
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') parts[k] = parts[k] * 10 + (s[i++] - '0');
    // Each part needs one to three digits, so a lone sign or a trailing colon fails. Three digits
    // leave room for rule times beyond one day, such as 167 hours.
    if (i == start || i - start > 3) return false;
  }
  out = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
  return true;
}

// Steps over a zone abbreviation without keeping it. The form in angle brackets may hold digits
// and signs, as in "<+0330>-3:30", which the bare form cannot.
bool read_name(const std::string& s, size_t& i) {
  if (i < s.size() && s[i] == '<') {
    size_t close = s.find('>', i);
    if (close == std::string::npos) return false;
    i = close + 1;
    return true;
  }
  size_t start = i;
  while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
  return i - start >= 3;
}

// Starts at the comma before a date and leaves i just after the date, so `parse_posix` can call it
// twice in a row. On failure w may be half filled.
bool read_when(const std::string& s, size_t& i, PosixRule::When& w) {
  if (i >= s.size() || s[i] != ',') return false;
  ++i;
  auto num = [&](int& v) {
    size_t start = i;
    v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    return i > start;
  };
  if (i < s.size() && s[i] == 'M') {
    ++i;
    w.kind = 'M';
    // Each `s[i++]` both tests the dot and steps over it, so the bounds test has to stand before
    // it.
    if (!num(w.month) || i >= s.size() || s[i++] != '.' || !num(w.week) || i >= s.size() || s[i++] != '.' ||
        !num(w.weekday))
      return false;
    if (w.month < 1 || w.month > 12 || w.week < 1 || w.week > 5 || w.weekday > 6) return false;
  } else if (i < s.size() && s[i] == 'J') {
    ++i;
    w.kind = 'J';
    if (!num(w.day) || w.day < 1 || w.day > 365) return false;
  } else {
    w.kind = 'D';
    if (!num(w.day) || w.day > 365) return false;
  }
  // Without "/time" the change happens at 02:00 local time.
  w.time = 7200;
  if (i < s.size() && s[i] == '/') {
    ++i;
    if (!read_hms(s, i, w.time)) return false;
  }
  return true;
}

bool leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Local seconds (as if UTC) of a rule's transition in year y.
std::int64_t when_local(const PosixRule::When& w, long long y) {
  long long day;
  if (w.kind == 'M') {
    long long first = vove::days_from_civil(y, w.month, 1);
    // Day 0, 1970-01-01, was a Thursday, hence the + 4. The second modulo keeps the result in 0..6
    // for days before 1970.
    long long wd_first = ((first + 4) % 7 + 7) % 7;  // 0 Sunday
    // For M3.2.0 in 2024, 1 March is a Friday (5), so the first Sunday is 2 days on and the second
    // 9 days on: 10 March.
    day = first + (w.weekday - wd_first + 7) % 7 + 7LL * (w.week - 1);
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Week 5 means the last such weekday, which may overshoot the month. For M10.5.0 in 2024 the
    // sum is 33 days after 1 October; one step back gives 27 October.
    int mlen = w.month == 2 && leap(y) ? 29 : len[w.month - 1];
    while (day >= first + mlen) day -= 7;
  } else if (w.kind == 'J') {
    day = vove::days_from_civil(y, 1, 1) + w.day - 1;
    // Kind 'J' never counts 29 February: day 60 is 1 March in every year, so leap years need one
    // day more from there on.
    if (leap(y) && w.day >= 60) ++day;
  } else {
    // Kind 'D' counts from 0 and includes 29 February, so day 59 is that date in a leap year and 1
    // March otherwise.
    day = vove::days_from_civil(y, 1, 1) + w.day;
  }
  return day * 86400 + w.time;
}

}  // namespace

// One index runs through the text, and each helper leaves it after what it has read: name, offset,
// then optionally the daylight name, its offset and the two dates.
std::optional<PosixRule> parse_posix(const std::string& s) {
  PosixRule r;
  size_t i = 0;
  if (!read_name(s, i)) return std::nullopt;
  std::int64_t off;
  if (!read_hms(s, i, off)) return std::nullopt;
  // POSIX counts hours west of Greenwich as positive, the opposite of this struct: "EST5" becomes
  // -18000.
  r.std_offset = -off;
  if (i == s.size()) return r;
  if (!read_name(s, i)) return std::nullopt;
  r.has_dst = true;
  // Daylight time is one hour ahead unless the text gives its own offset, so "EST5EDT" gets
  // -14400.
  r.dst_offset = r.std_offset + 3600;
  if (i < s.size() && s[i] != ',') {
    if (!read_hms(s, i, off)) return std::nullopt;
    r.dst_offset = -off;
  }
  if (i == s.size()) {
    // No dates given: the customary United States rule.
    r.start = {'M', 3, 2, 0, 0, 7200};
    r.end = {'M', 11, 1, 0, 0, 7200};
    return r;
  }
  // Text left over after the second date makes the whole rule malformed.
  if (!read_when(s, i, r.start) || !read_when(s, i, r.end) || i != s.size()) return std::nullopt;
  return r;
}

std::int64_t rule_offset(const PosixRule& r, std::int64_t t) {
  if (!r.has_dst) return r.std_offset;
  long long y;
  unsigned m, d;
  // The year is that of the local standard-time date. Division truncates towards zero, so a
  // negative remainder needs one day less.
  long long day = (t + r.std_offset) / 86400;
  if ((t + r.std_offset) % 86400 < 0) --day;
  vove::civil_from_days(day, y, m, d);
  // Each date is in the local time in force just before the change: standard time for the start,
  // daylight time for the end. With EST5EDT, 02:00 means 07:00 UTC in March but 06:00 UTC in
  // November.
  std::int64_t start = when_local(r.start, y) - r.std_offset;
  std::int64_t end = when_local(r.end, y) - r.dst_offset;
  // In the southern hemisphere the start falls later in the year than the end, so daylight time
  // covers both ends of the year. The start instant counts as daylight time, the end instant does
  // not.
  bool dst = start < end ? (t >= start && t < end) : (t < end || t >= start);
  return dst ? r.dst_offset : r.std_offset;
}

std::optional<Zone> load(const std::string& name) {
  if (!plain_name(name)) return std::nullopt;
  const char* dir = std::getenv("TZDIR");
  std::string path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
  struct stat st;
  // Checked before reading, so a folder such as "Europe" or an oversized file is never read.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_FILE) return std::nullopt;
  std::string data;
  try {
    data = vove::read_text(path, false, true);
  } catch (const vove::PyErr&) {
    return std::nullopt;
  }
  auto header = [&](size_t pos, std::int64_t c[6]) {
    if (pos + 44 > data.size() || data.compare(pos, 4, "TZif") != 0) return false;
    // The counts are, in order: UT indicators, standard-time indicators, leap seconds,
    // transitions, types and abbreviation bytes. Negative ones are refused because sizes and
    // positions are computed from them.
    for (int k = 0; k < 6; ++k) c[k] = be(data, pos + 20 + 4 * k, 4);
    for (int k = 0; k < 6; ++k)
      if (c[k] < 0) return false;
    return true;
  };
  std::int64_t c[6];
  if (!header(0, c)) return std::nullopt;
  const char version = data[4];
  int tsize = 4;
  size_t pos = 0;
  auto block_size = [&](const std::int64_t cc[6], int ts) {
    return static_cast<std::int64_t>(cc[3] * ts + cc[3] + cc[4] * 6 + cc[5] + cc[2] * (ts + 4) + cc[1] + cc[0]);
  };
  if (version >= '2') {
    // From version 2 on, a second header and block with 64-bit times follow the first block, which
    // is only measured here to be skipped.
    size_t second = 44 + static_cast<size_t>(block_size(c, 4));
    if (!header(second, c)) return std::nullopt;
    pos = second;
    tsize = 8;
  }
  size_t p = pos + 44;
  // The table reads below have no bounds checks of their own; they rely on this test of the whole
  // block.
  if (p + static_cast<size_t>(block_size(c, tsize)) > data.size()) return std::nullopt;
  const std::int64_t timecnt = c[3], typecnt = c[4];
  if (typecnt < 1) return std::nullopt;
  Zone z;
  z.name = name;
  std::vector<std::int64_t> times(static_cast<size_t>(timecnt));
  for (std::int64_t k = 0; k < timecnt; ++k) times[static_cast<size_t>(k)] = be(data, p + static_cast<size_t>(k) * tsize, tsize);
  p += static_cast<size_t>(timecnt) * tsize;
  std::vector<int> idx(static_cast<size_t>(timecnt));
  for (std::int64_t k = 0; k < timecnt; ++k) idx[static_cast<size_t>(k)] = static_cast<unsigned char>(data[p + static_cast<size_t>(k)]);
  p += static_cast<size_t>(timecnt);
  std::vector<std::int32_t> utoff(static_cast<size_t>(typecnt));
  std::vector<bool> isdst(static_cast<size_t>(typecnt));
  for (std::int64_t k = 0; k < typecnt; ++k) {
    // A type record has 6 bytes: a 4-byte offset, the daylight flag and an abbreviation index,
    // which is not used here.
    utoff[static_cast<size_t>(k)] = static_cast<std::int32_t>(be(data, p + static_cast<size_t>(k) * 6, 4));
    isdst[static_cast<size_t>(k)] = data[p + static_cast<size_t>(k) * 6 + 4] != 0;
  }
  // Skips the rest of the block, so p lands on the newline that opens the footer.
  p += static_cast<size_t>(typecnt) * 6 + static_cast<size_t>(c[5]) + static_cast<size_t>(c[2]) * (tsize + 4) +
       static_cast<size_t>(c[1] + c[0]);
  // Must come before the offsets are filled, where these indices are used on `utoff` unchecked.
  for (int i : idx)
    if (i >= typecnt) return std::nullopt;
  z.transitions = times;
  for (int i : idx) z.offsets.push_back(utoff[static_cast<size_t>(i)]);
  // Before the first transition: the first standard-time type.
  z.initial_offset = utoff[0];
  for (std::int64_t k = 0; k < typecnt; ++k)
    if (!isdst[static_cast<size_t>(k)]) {
      z.initial_offset = utoff[static_cast<size_t>(k)];
      break;
    }
  // The footer stands between two newlines. When it is absent or malformed the zone still loads,
  // only without a rule.
  if (version >= '2' && p < data.size() && data[p] == '\n') {
    size_t end = data.find('\n', p + 1);
    if (end != std::string::npos) z.footer = parse_posix(data.substr(p + 1, end - p - 1));
  }
  return z;
}

std::int64_t offset_at(const Zone& z, std::int64_t t) {
  if (z.transitions.empty()) return z.footer ? rule_offset(*z.footer, t) : z.initial_offset;
  if (t < z.transitions.front()) return z.initial_offset;
  // From the last transition on the footer's rule decides; without one, the search below ends at
  // the last offset.
  if (t >= z.transitions.back() && z.footer) return rule_offset(*z.footer, t);
  size_t lo = 0, hi = z.transitions.size();
  // Keeps transitions[lo] <= t, and t < transitions[hi] while hi is inside the table, so the list
  // has to be rising.
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    (z.transitions[mid] <= t ? lo : hi) = mid;
  }
  return z.offsets[lo];
}

const Zone* cached(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<Zone>> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(name);
  if (it == cache.end()) {
    std::optional<Zone> z = load(name);
    // A failed load is stored as null, so the file is not tried again. Entries are never replaced
    // or removed, which lets callers use the pointer after the lock is released.
    it = cache.emplace(name, z ? std::make_unique<Zone>(std::move(*z)) : nullptr).first;
  }
  return it->second.get();
}

}  // namespace vove::tz

namespace vove {

std::optional<long long> zone_offset(const std::string& zone, long long utc_us) {
  const tz::Zone* z = tz::cached(zone);
  if (!z) return std::nullopt;
  long long t = utc_us / 1000000;
  // Rounds down, not towards zero: -1 microsecond belongs to second -1, not to second 0.
  if (utc_us % 1000000 < 0) --t;
  return tz::offset_at(*z, t);
}

}  // namespace vove
