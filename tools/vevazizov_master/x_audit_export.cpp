// Reading an X analytics export: columns found by their header names, number
// and date cells (a strptime of the export's date forms), and a post as JSON.
#include <cstdio>
#include <cstdlib>

#include "runtime/consttab.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace vevazizov::x_audit {

using vove::PyErr;
using vove::Val;

namespace {

// Built on first use: only the tool that reads it pays for it.
const std::vector<std::pair<std::string, std::vector<std::string>>>& FIELDS() {
  // Aliases are written as normalise leaves a header, lower case without punctuation, and stand in
  // order of preference. Field order matters too: a column claimed by an earlier field is closed
  // to the looser match of later ones. The table is allocated once and not freed, so it has no
  // destructor to run at exit.
  static const auto& t = *new std::vector<std::pair<std::string, std::vector<std::string>>>{
      {"text", {"post text", "tweet text", "text", "content"}},
      {"link", {"post link", "tweet permalink", "permalink", "url", "link"}},
      {"date", {"date", "time", "created at", "created"}},
      {"impressions", {"impressions", "views"}},
      {"engagements", {"engagements"}},
      {"likes", {"likes", "favorites"}},
      {"replies", {"replies"}},
      {"reposts", {"reposts", "retweets"}},
      {"bookmarks", {"bookmarks"}},
      {"shares", {"shares"}},
      {"follows", {"new follows", "follows"}},
      {"visits", {"profile visits", "user profile clicks"}},
  };
  return t;
}

// Lower case because strptime lowers the matched month before comparing.
const char* const ABMON[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
// Starts on Monday; weekday() computes its index to suit.
const char* const DAY_NAMES[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Lowers the header, drops anything but letters a to z, digits and spaces, then trims.
// "created_at" becomes "createdat", which equals no alias but still begins with "created", so the
// looser match can find it.
std::string normalise(const std::string& header) {
  return vove::strip(vove::re::compile("[^a-z0-9 ]").sub("", vove::lower(header)));
}

// The length test comes first because h.size() - a.size() would wrap around for a shorter header.
bool starts_or_ends(const std::string& h, const std::string& a) {
  return h.size() >= a.size() && (h.compare(0, a.size(), a) == 0 || h.compare(h.size() - a.size(), a.size(), a) == 0);
}

// Reports a named group as absent both when the pattern has no such name and when the group took
// no part in the match. *present is written on each call, so callers can reuse one flag.
std::string group(const vove::re::Regex& rx, const vove::re::Match& m, const char* name, bool* present) {
  auto it = rx.names.find(name);
  *present = it != rx.names.end() && m.start(it->second) >= 0;
  return *present ? m.group(it->second) : "";
}

// Microseconds since 1970. With an offset the value is moved to UTC, so 12:00 at +02:00 counts as
// 10:00; without one the clock time is taken as it stands.
int64_t epoch_us(const DT& d) {
  const int64_t days = vove::days_from_civil(d.year, d.month, d.day);
  int64_t us = days * 86400000000LL + ((d.hour * 60 + d.minute) * 60 + d.second) * 1000000LL + d.microsecond;
  return d.aware ? us - d.offset_us : us;
}

// Pads on the right because the digits are a decimal fraction: "5" means half a second and becomes
// 500000 microseconds, not 5.
std::string pad6(std::string digits) {
  while (digits.size() < 6) digits += '0';
  return digits;
}

}  // namespace

// The numeric fields read from each row, and also the order in which post_val writes them.
constexpr const char* NUMS_WORDS[] = {"impressions", "engagements", "likes",   "replies", "reposts",
                                      "bookmarks",   "shares",      "follows", "visits"};
const vove::StrList NUMS = NUMS_WORDS;

// read_date takes the first format that fits, so order decides ambiguous dates: 03/04/2025 is read
// month first as March 4, while 25/12/2025 fails as a month and reaches the day-first form at the
// end. The Z in two of these formats is a literal letter; only %z sets an offset.
constexpr const char* DATE_FORMATS_WORDS[] = {
    "%a, %b %d, %Y",      "%Y-%m-%d %H:%M %z", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S.%fZ",
    "%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%d",          "%m/%d/%Y %H:%M",    "%m/%d/%Y",
    "%b %d, %Y",          "%d/%m/%Y"};
const vove::StrList DATE_FORMATS = DATE_FORMATS_WORDS;

// Maps each known field to a column index. An exact alias match is tried first, then a column that
// begins or ends with an alias and is not yet taken, as "Tweet impressions" does for impressions.
// Fields with no column are left out of the map.
ColumnMap map_columns(const std::vector<std::string>& headers) {
  std::vector<std::string> norm;
  for (const std::string& h : headers) norm.push_back(normalise(h));
  ColumnMap map;
  auto held = [&](int64_t idx) {
    for (const auto& [f, i] : map)
      if (i == idx) return true;
    return false;
  };
  for (const auto& [field, aliases] : FIELDS()) {
    int64_t found = -1;
    // Aliases are the outer loop, so the preferred alias wins over column position: "Post text" in
    // the last column beats "Text" in the first. Among equal headers the leftmost is used.
    for (const std::string& a : aliases) {
      for (size_t i = 0; i < norm.size() && found < 0; ++i)
        if (norm[i] == a) found = int64_t(i);
      if (found >= 0) break;
    }
    if (found < 0) {
      for (size_t i = 0; i < norm.size() && found < 0; ++i) {
        bool fits = false;
        for (const std::string& a : aliases) fits = fits || starts_or_ends(norm[i], a);
        // Without the held test one column could be given to two fields through a loose match.
        if (fits && !held(int64_t(i))) found = int64_t(i);
      }
    }
    if (found >= 0) map.push_back({field, found});
  }
  return map;
}

// Commas are dropped as thousands separators, so "1,234" gives 1234. Only a ValueError means "not
// a number" and gives an empty result; other errors go on to the caller.
std::optional<double> to_num(const std::string& cell) {
  try {
    return master::py_float(vove::replace_all(vove::strip(cell), ",", ""));
  } catch (const PyErr& e) {
    if (e.type != "ValueError") throw;
    return std::nullopt;
  }
}

// The \d of the patterns may match digits of other scripts, which strtoll does not read, so they
// become ASCII first. Trimming covers the space-padded day that %d allows.
int64_t to_int(const std::string& text) {
  return std::strtoll(master::ascii_digits(vove::strip(text)).c_str(), nullptr, 10);
}

// Builds a pattern with one named group per directive, which strptime then reads by name. Within a
// group the two-digit alternatives come before the single digit, so "12" is tried as 12 before 1.
std::string fmt_regex(const std::string& format) {
  std::string out;
  const std::vector<uint32_t> f = vove::to_u32(format);
  for (size_t i = 0; i < f.size(); ++i) {
    const uint32_t c = f[i];
    if (c == '%' && i + 1 < f.size()) {
      const uint32_t d = f[++i];
      switch (d) {
        case 'Y': out += "(?P<Y>\\d\\d\\d\\d)"; break;
        case 'm': out += "(?P<m>1[0-2]|0[1-9]|[1-9])"; break;
        case 'b': out += "(?P<b>jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)"; break;
        case 'd': out += "(?P<d>3[0-1]|[1-2]\\d|0[1-9]|[1-9]| [1-9])"; break;
        case 'a': out += "(?P<a>mon|tue|wed|thu|fri|sat|sun)"; break;
        case 'H': out += "(?P<H>2[0-3]|[0-1]\\d|\\d)"; break;
        case 'M': out += "(?P<M>[0-5]\\d|\\d)"; break;
        case 'S': out += "(?P<S>6[0-1]|[0-5]\\d|\\d)"; break;
        case 'f': out += "(?P<f>[0-9]{1,6})"; break;
        case 'z': out += "(?P<z>[+-]\\d\\d:?[0-5]\\d(:?[0-5]\\d(\\.\\d{1,6})?)?|Z)"; break;
        // A directive not listed stands for its own character, so "%%" matches a percent sign.
        default: out += vove::re::escape(vove::utf8(d));
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      while (i + 1 < f.size() && (f[i + 1] == ' ' || f[i + 1] == '\t' || f[i + 1] == '\n')) ++i;
      // A run of blanks in the format matches one or more whitespace characters, so a doubled
      // space in the cell is still accepted.
      out += "\\s+";
    } else {
      out += vove::re::escape(vove::utf8(c));
    }
  }
  return out;
}

// Needs a month from 1 to 12, as it indexes the table directly. Years divisible by 100 are leap
// only when divisible by 400: 2000 has a February 29, 1900 does not.
int64_t month_len(int64_t year, int64_t month) {
  static const int64_t LEN[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : LEN[month - 1];
}

// Empty when the text does not fit the format or names an impossible date or offset. A weekday
// name matched by %a has to be a real one but is not compared with the date.
std::optional<DT> strptime(const std::string& text, const std::string& format) {
  const vove::re::Regex& rx = vove::re::compile(fmt_regex(format), vove::re::IGNORECASE);
  const std::vector<uint32_t> cps = vove::to_u32(text);
  const vove::re::Match m = rx.match_at(cps);
  // The match must reach the end of the text. Otherwise "%Y-%m-%d" would accept "2025-01-05 10:00"
  // and silently lose the time.
  if (!m.matched || m.end(0) != int64_t(cps.size())) return std::nullopt;
  DT dt;
  bool has = false;
  std::string g;
  if (g = group(rx, m, "Y", &has); has) dt.year = to_int(g);
  if (g = group(rx, m, "m", &has); has) dt.month = to_int(g);
  if (g = group(rx, m, "d", &has); has) dt.day = to_int(g);
  if (g = group(rx, m, "H", &has); has) dt.hour = to_int(g);
  if (g = group(rx, m, "M", &has); has) dt.minute = to_int(g);
  if (g = group(rx, m, "S", &has); has) dt.second = to_int(g);
  if (g = group(rx, m, "b", &has); has) {
    const std::string l = vove::lower(g);
    for (int k = 0; k < 12; ++k)
      if (l == ABMON[k]) dt.month = k + 1;
  }
  if (g = group(rx, m, "f", &has); has) dt.microsecond = to_int(pad6(g));
  if (std::string z = group(rx, m, "z", &has); has) {
    if (z == "Z") {
      dt.aware = true;
      dt.offset_us = 0;
    } else if (z == "z") {
      return std::nullopt;
    } else {
      // Positions count code points: digits of other scripts become ASCII first.
      z = master::ascii_digits(z);
      // Removes the colons to reach fixed positions: "+05:30:15" becomes "+0530:15" and then
      // "+053015", with hours at 1, minutes at 3 and seconds at 5.
      if (z.size() > 3 && z[3] == ':') z.erase(3, 1);
      if (z.size() > 5) {
        if (z[5] != ':') return std::nullopt;
        z.erase(5, 1);
      }
      const int64_t hours = to_int(z.substr(1, 2)), minutes = to_int(z.substr(3, 2));
      int64_t seconds = 0, fraction = 0;
      if (z.size() > 5) {
        const std::string s = z.substr(5, 2);
        if (!vove::re::fullmatch("\\d+", s).matched) return std::nullopt;
        seconds = to_int(s);
      }
      // Index 7 holds the decimal point, so the fraction starts at 8: "+053015.25" adds 250000
      // microseconds.
      if (z.size() > 8) fraction = to_int(pad6(z.substr(8)));
      int64_t off = (hours * 3600 + minutes * 60 + seconds) * 1000000 + fraction;
      // The sign is applied to the whole sum, so "-03:30" is minus 12600 seconds and not minus
      // three hours plus thirty minutes.
      if (z[0] == '-') off = -off;
      // An offset has to be shorter than 24 hours in either direction.
      if (off > 86399999999LL || off < -86399999999LL) return std::nullopt;
      dt.aware = true;
      dt.offset_us = off;
    }
  }
  // The patterns let through day 31 in any month and seconds of 60 and 61, and those are refused
  // here. The month range is tested before month_len uses it as an index.
  if (dt.year < 1 || dt.year > 9999 || dt.month < 1 || dt.month > 12 || dt.day < 1 ||
      dt.day > month_len(dt.year, dt.month) || dt.second >= 60)
    return std::nullopt;
  return dt;
}

// Tries the formats in their listed order and stops at the first that fits; empty when none does.
std::optional<DT> read_date(const std::string& cell) {
  const std::string s = vove::strip(cell);
  for (const std::string f : DATE_FORMATS)
    if (auto d = strptime(s, f)) return d;
  return std::nullopt;
}

std::string weekday(const DT& dt) {
  // Day 0, 1970-01-01, was a Thursday, which is index 3 in DAY_NAMES. The second modulo below
  // keeps dates before 1970 from giving a negative index: 1969-12-31 is -1 + 3 = 2, a Wednesday.
  const int64_t days = vove::days_from_civil(dt.year, dt.month, dt.day) + 3;
  return DAY_NAMES[((days % 7) + 7) % 7];
}

// A date with an offset and one without have no common scale, so comparing them throws a TypeError
// instead of guessing a zone.
bool dt_less(const DT& a, const DT& b) {
  if (a.aware != b.aware) throw PyErr("TypeError", "can't compare offset-naive and offset-aware datetimes");
  return epoch_us(a) < epoch_us(b);
}

std::string isoformat(const DT& dt) {
  char buf[96];
  snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", (long long)dt.year, (long long)dt.month,
           (long long)dt.day, (long long)dt.hour, (long long)dt.minute, (long long)dt.second);
  std::string s = buf;
  if (dt.microsecond != 0) {
    snprintf(buf, sizeof buf, ".%06lld", (long long)dt.microsecond);
    s += buf;
  }
  if (dt.aware) {
    // Works on the magnitude and prints the sign apart, since dividing a negative offset would put
    // a minus on each part. An offset of -12600 seconds prints as "-03:30".
    const int64_t u = dt.offset_us < 0 ? -dt.offset_us : dt.offset_us;
    snprintf(buf, sizeof buf, "%s%02lld:%02lld", dt.offset_us < 0 ? "-" : "+", (long long)(u / 3600000000LL),
             (long long)((u / 60000000LL) % 60));
    s += buf;
    const int64_t secs = (u / 1000000) % 60, rest = u % 1000000;
    // Seconds are also printed when only a fraction is left, because the fraction needs them
    // before it.
    if (secs != 0 || rest != 0) {
      snprintf(buf, sizeof buf, ":%02lld", (long long)secs);
      s += buf;
    }
    if (rest != 0) {
      snprintf(buf, sizeof buf, ".%06lld", (long long)rest);
      s += buf;
    }
  }
  return s;
}

// Writes unread numbers, dates and weekdays as null, which keeps them distinct from a real 0 or an
// empty text.
Val post_val(const Post& p) {
  Val d = Val::dict();
  for (const std::string n : NUMS) {
    auto it = p.nums.find(n);
    d.d->set(n, it != p.nums.end() && it->second ? Val(*it->second) : Val());
  }
  d.d->set("text", Val(p.text));
  d.d->set("link", Val(p.link));
  d.d->set("date", p.dt ? Val(isoformat(*p.dt)) : Val());
  d.d->set("er", Val(p.er));
  d.d->set("replies_1k", Val(p.replies_1k));
  d.d->set("shares_1k", Val(p.shares_1k));
  d.d->set("bookmarks_1k", Val(p.bookmarks_1k));
  d.d->set("follows_1k", Val(p.follows_1k));
  d.d->set("hook", Val(p.hook));
  d.d->set("formula", p.formula);
  d.d->set("has_tco", Val(p.has_tco));
  d.d->set("length", Val(p.length));
  d.d->set("weekday", p.weekday ? Val(*p.weekday) : Val());
  return d;
}

}  // namespace vevazizov::x_audit
