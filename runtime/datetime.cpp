/*
 * Converts between calendar fields, text and two integer scales, days and microseconds.
 * days_from_civil and civil_from_days are inverses, and the other conversions are built on them.
 * The two parsers check their fields before handing them to make_us, which subtracts the zone
 * offset; the formatters go the other way. The clock functions start from now_us, so a pinned time
 * reaches them all.
 */
#include "runtime/datetime.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"

namespace vove {

static bool leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m in 1..12, since it indexes the table directly; callers check the month first.
static int month_days(long long y, long long m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

bool valid_ymd(long long y, long long m, long long d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12) return false;
  return d >= 1 && d <= month_days(y, m);
}

// Day number of a date by 400-year eras of years that begin on 1 March.
long long days_from_civil(long long y, long long m, long long d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month offsets the same in every year.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: year -1 gives era
  // -1 and year-of-era 399.
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  // Months count from March as 0, and (153 * month + 2) / 5 is the number of days before each. For
  // 1970-01-01 the year is 1969 and the month 10, so doy is 306, doe 135080, and 4 * 146097 +
  // 135080 - 719468 is 0.
  long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, so the last day of a leap cycle stays in its
  // own year: doe 146096 becomes 145999 and gives 399, not 400.
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  d = unsigned(doy - (153 * mp + 2) / 5 + 1);
  m = unsigned(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

long long py_date(long long y, long long m, long long d) {
  if (y < 1 || y > 9999) throw PyErr("ValueError", "year " + std::to_string(y) + " is out of range");
  if (m < 1 || m > 12) throw PyErr("ValueError", "month must be in 1..12");
  if (d < 1 || d > month_days(y, m)) throw PyErr("ValueError", "day is out of range for month");
  return days_from_civil(y, m, d);
}

std::string date_iso(long long days) {
  long long y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", y, m, d);
  return buf;
}

long long now_us() {
  // Tests pin the clock so that every default time a tool prints or stores
  // can be compared exactly; an unreadable pin leaves the real clock.
  if (const char* pin = std::getenv("ZOLVA_TOOL_NOW"); pin && *pin) {
    if (std::optional<long long> us = fromiso_us(pin)) return *us;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

std::string now_local_iso() {
  long long us = now_us();
  // Rounds down for times before 1970: -1 microsecond belongs to second -1, where plain division
  // would give 0.
  std::time_t now = std::time_t(us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000));
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

std::string today_iso() { return now_local_iso().substr(0, 10); }

long long make_us(long long y, long long mo, long long d, long long h, long long mi, long long s,
                  long long us, long long offset) {
  // The offset is subtracted because zones east of UTC are ahead: 12:00 at 7200 seconds is 10:00
  // UTC. Hour 24 simply carries into the next day.
  return (days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset) * 1000000 + us;
}

static long long floor_div(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

std::string iso_utc(long long us) {
  // Floor division keeps the fraction and the second of the day non-negative. For us = -1 the
  // parts are second -1, fraction 999999, day -1 and second of day 86399, which prints as
  // 1969-12-31T23:59:59.999999.
  long long secs = floor_div(us, 1000000);
  long long frac = us - secs * 1000000;
  long long days = floor_div(secs, 86400);
  long long sod = secs - days * 86400;
  long long y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  int hh = int(sod / 3600), mm = int(sod / 60 % 60), ss = int(sod % 60);
  char buf[80];
  if (frac == 0)
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d+00:00", y, m, d, hh, mm, ss);
  else
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%06lld+00:00", y, m, d, hh, mm, ss, frac);
  return buf;
}

std::string utc_hm(long long us) {
  std::string t = iso_utc(us);
  return t.substr(0, 10) + " " + t.substr(11, 5) + " UTC";
}

// The value of `n` ASCII digits at `pos`, or -1 when they are not all there.
static long long digits_at(const std::string& t, size_t pos, size_t n) {
  // This bound lets callers probe past the end of the text and read -1 as "no digits here".
  if (pos + n > t.size()) return -1;
  long long v = 0;
  for (size_t i = pos; i < pos + n; i++) {
    if (t[i] < '0' || t[i] > '9') return -1;
    v = v * 10 + (t[i] - '0');
  }
  return v;
}

std::optional<long long> fromiso_us(const std::string& t) {
  const size_t n = t.size();
  long long y, mo, d;
  size_t p;
  if (n >= 10 && t[4] == '-' && t[7] == '-') {
    y = digits_at(t, 0, 4);
    mo = digits_at(t, 5, 2);
    d = digits_at(t, 8, 2);
    p = 10;
  } else {
    if (n < 8) return std::nullopt;
    y = digits_at(t, 0, 4);
    mo = digits_at(t, 4, 2);
    d = digits_at(t, 6, 2);
    p = 8;
  }
  // Rejecting -1 here covers missing digits, so the date fields are valid from this point on.
  if (y < 0 || mo < 0 || d < 0 || !valid_ymd(y, mo, d)) return std::nullopt;
  if (p == n) return make_us(y, mo, d, 0, 0, 0, 0, 0);
  // Any single byte separates the date from the time.
  long long h = digits_at(t, p + 1, 2);
  if (h < 0) return std::nullopt;
  size_t q = p + 3;
  long long mi = 0, s = 0, us = 0;
  if (q < n && t[q] == ':') {
    mi = digits_at(t, q + 1, 2);
    if (mi < 0) return std::nullopt;
    q += 3;
    if (q < n && t[q] == ':') {
      s = digits_at(t, q + 1, 2);
      if (s < 0) return std::nullopt;
      q += 3;
    }
  } else if (digits_at(t, q, 2) >= 0) {
    // The compact form without colons: "1230" is 12:30, and two more digits are seconds.
    mi = digits_at(t, q, 2);
    q += 2;
    if (digits_at(t, q, 2) >= 0) {
      s = digits_at(t, q, 2);
      q += 2;
    }
  }
  if (q < n && (t[q] == '.' || t[q] == ',')) {
    size_t b = ++q;
    while (q < n && t[q] >= '0' && t[q] <= '9') q++;
    if (q == b) return std::nullopt;
    // Truncated to microseconds, never rounded.
    std::string f = t.substr(b, q - b) + "000000";
    // The six zeros added above guarantee enough digits: ".5" becomes "5000000" and reads as
    // 500000.
    us = digits_at(f, 0, 6);
  }
  long long offset = 0;
  if (q < n) {
    if (t[q] == 'Z') {
      q++;
    } else if (t[q] == '+' || t[q] == '-') {
      long long sign = t[q] == '-' ? -1 : 1;
      long long oh = digits_at(t, q + 1, 2), om = 0, os = 0;
      if (oh < 0) return std::nullopt;
      q += 3;
      if (q < n && t[q] == ':') {
        om = digits_at(t, q + 1, 2);
        if (om < 0) return std::nullopt;
        q += 3;
        if (q < n && t[q] == ':') {
          os = digits_at(t, q + 1, 2);
          if (os < 0) return std::nullopt;
          q += 3;
        }
      } else if (digits_at(t, q, 2) >= 0) {
        om = digits_at(t, q, 2);
        q += 2;
      }
      if (oh >= 24 || om >= 60 || os >= 60) return std::nullopt;
      // The sign covers the whole offset: "-05:30" is -19800 seconds, which make_us turns into a
      // later UTC time.
      offset = sign * (oh * 3600 + om * 60 + os);
    } else {
      return std::nullopt;
    }
    if (q != n) return std::nullopt;
  }
  if (h > 24 || mi > 59 || s > 59) return std::nullopt;
  // Hour 24 is accepted only as exact midnight, meaning the start of the next day.
  if (h == 24 && (mi != 0 || s != 0 || us != 0)) return std::nullopt;
  return make_us(y, mo, d, h, mi, s, us, offset);
}

static const char* const kDayNames[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
static const char* const kMonthNames[] = {
    "jan", "feb",  "mar",  "apr",    "may",       "jun",      "jul",      "aug",
    "sep", "oct",  "nov",  "dec",    "january",   "february", "march",    "april",
    "may", "june", "july", "august", "september", "october",  "november", "december"};

// Returns 1 to 12, or 0 for an unknown word, which must already be lower case. Full names sit
// twelve places after the short ones, so "january" at index 12 gives 1.
static int month_of(const std::string& word) {
  for (int i = 0; i < 24; i++) {
    if (word == kMonthNames[i]) return i < 12 ? i + 1 : i - 11;
  }
  return 0;
}

// Values are written as hours and minutes, not seconds: -500 is five hours west. parsedate_us
// converts them together with numeric zones.
static const std::map<std::string, long long>& zone_table() {
  static const std::map<std::string, long long> zones = {
      {"UT", 0},     {"UTC", 0},    {"GMT", 0},    {"Z", 0},      {"AST", -400},
      {"ADT", -300}, {"EST", -500}, {"EDT", -400}, {"CST", -600}, {"CDT", -500},
      {"MST", -700}, {"MDT", -600}, {"PST", -800}, {"PDT", -700}};
  return zones;
}

static void drop_trailing_comma(std::string& w) {
  if (!w.empty() && w.back() == ',') w.pop_back();
}

// Sorts the words into day, month, year, time and zone, swapping them when the order differs, and
// converts to numbers only afterwards.
std::optional<long long> parsedate_us(const std::string& text) {
  std::vector<std::string> w = split_ws(text);
  if (w.empty()) return std::nullopt;
  bool day_name = false;
  std::string first = lower(w[0]);
  for (const char* dn : kDayNames) day_name = day_name || first == dn;
  if (!w[0].empty() && (w[0].back() == ',' || day_name)) {
    w.erase(w.begin());
  } else {
    // A day name glued to the date is cut off: "Thu,01" becomes "01".
    size_t c = w[0].rfind(',');
    if (c != std::string::npos) w[0] = w[0].substr(c + 1);
  }
  // Handles "01-Jan-1970 00:00:00 GMT", whose three words become the usual five.
  if (w.size() == 3) {
    std::vector<std::string> parts = split(w[0], "-", -1);
    if (parts.size() == 3) {
      parts.push_back(w[1]);
      parts.push_back(w[2]);
      w = parts;
    }
  }
  // With four words the zone may be attached to the time: "12:00:00+0200" is split at the sign.
  // Otherwise an empty zone is added, so five words exist below.
  if (w.size() == 4) {
    const std::string s = w[3];
    size_t i = s.find('+');
    if (i == std::string::npos) i = s.find('-');
    if (i != std::string::npos && i > 0) {
      w[3] = s.substr(0, i);
      w.push_back(s.substr(i));
    } else {
      w.push_back("");
    }
  }
  if (w.size() < 5) return std::nullopt;
  std::string dd = w[0], mm = w[1], yy = w[2], tm = w[3], tz = w[4];
  if (dd.empty() || mm.empty() || yy.empty()) return std::nullopt;
  int month = month_of(lower(mm));
  if (month == 0) {
    std::string former_day = dd;
    dd = mm;
    month = month_of(lower(former_day));
    if (month == 0) return std::nullopt;
  }
  drop_trailing_comma(dd);
  size_t colon = yy.find(':');
  // A colon in the year's place means the time came first. "Thu Jan 1 00:00:00 GMT 1970" has the
  // time there and GMT in the time's place; this swap leaves GMT as the year, and the digit test
  // below then exchanges it with the zone, 1970.
  if (colon != std::string::npos && colon > 0) std::swap(yy, tm);
  drop_trailing_comma(yy);
  if (yy.empty()) return std::nullopt;
  // Python tests the first character with str.isdigit(), which takes every
  // Unicode digit; such a year then fails to convert instead of swapping.
  if (!isdigit_str(cps(yy)[0])) std::swap(yy, tz);
  drop_trailing_comma(tm);
  std::vector<std::string> hms = split(tm, ":", -1);
  if (hms.size() == 2) {
    hms.push_back("0");
  } else if (hms.size() != 3) {
    // Accepts dots in place of colons, as in "12.30.00".
    if (hms.size() != 1 || tm.find('.') == std::string::npos) return std::nullopt;
    hms = split(tm, ".", -1);
    if (hms.size() == 2)
      hms.push_back("0");
    else if (hms.size() != 3)
      return std::nullopt;
  }
  auto year = py_int(yy), day = py_int(dd), hh = py_int(hms[0]), mi = py_int(hms[1]), ss = py_int(hms[2]);
  if (!year || !day || !hh || !mi || !ss) return std::nullopt;
  long long y = *year;
  // Two-digit years split at 68: 68 is 2068 and 69 is 1969.
  if (y < 100) y += y > 68 ? 1900 : 2000;
  long long offset = 0;
  std::string zone = upper(tz);
  auto z = zone_table().find(zone);
  std::optional<long long> zn;
  if (z != zone_table().end()) {
    zn = z->second;
  } else {
    zn = py_int(zone);
    // "-0000" says the zone is unknown.
    if (zn && *zn == 0 && !zone.empty() && zone[0] == '-') zn.reset();
  }
  if (zn) {
    long long a = *zn < 0 ? -*zn : *zn;
    // Splits the magnitude and then restores the sign: -330 is 3 hours and 30 minutes, so -12600
    // seconds. A zone that gave no number leaves the offset at 0.
    offset = (*zn < 0 ? -1 : 1) * (a / 100 * 3600 + a % 100 * 60);
  }
  if (!valid_ymd(y, month, *day)) return std::nullopt;
  // Unlike fromiso_us, hour 24 is refused here.
  if (*hh < 0 || *hh > 23 || *mi < 0 || *mi > 59 || *ss < 0 || *ss > 59) return std::nullopt;
  if (offset <= -86400 || offset >= 86400) return std::nullopt;
  return make_us(y, month, *day, *hh, *mi, *ss, 0, offset);
}

}  // namespace vove
