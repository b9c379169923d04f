// The collector's value parsers: counts such as "1.2M views", durations such
// as "12:34" or "PT1M30S", and dates from timestamps, compact and ISO forms and
// the common written forms; each gives None for a cell it cannot read.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_collect {

using vove::PyErr;
using vove::Val;

// Group 1 is the number and group 2 the unit, and parse_count reads them by those positions. A
// separator must stand between digits, so "1,234" and "1 234" fit while "12," does not.
const char* const COUNT_RE = "^(\\d+(?:[.,\\s]\\d+)*)\\s*(k|m|b|bn|mil|million|thousand|billion)?$";

namespace {

// The ASCII characters Python's str.strip() removes: tab to carriage return, the separators 28 to
// 31, and the blank.
bool ascii_space(unsigned char c) { return (c >= 9 && c <= 13) || (c >= 28 && c <= 32); }

bool cont(char b) { return ((unsigned char)b & 0xC0) == 0x80; }

// The code point of the piece s[i, j) as the runtime's text functions read it:
// a lead byte and the continuation bytes after it, marker bits unchecked.
uint32_t piece_cp(const std::string& s, size_t i, size_t j) {
  auto b = [&](size_t k) { return uint32_t((unsigned char)s[i + k]); };
  const size_t n = j - i;
  if (n == 1) return b(0);
  // For the no-break space, bytes C2 A0, this gives (2 << 6) | 32 = 160, which is U+00A0.
  if (n == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (n == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

}  // namespace

std::string strip_text(const std::string& text) {
  if (text.empty()) return text;
  const unsigned char a = (unsigned char)text.front(), b = (unsigned char)text.back();
  // A non-ASCII byte at either end may belong to a wide white-space character, so only two plain
  // ASCII ends settle the answer here.
  if (a < 0x80 && b < 0x80 && !ascii_space(a) && !ascii_space(b)) return text;
  // vove::strip's answer from the two ends only: it decodes every piece, and
  // the collector strips whole pasted files of many megabytes.
  const size_t n = text.size();
  size_t lo = 0;
  while (lo < n) {
    size_t j = lo + 1;
    while (j < n && cont(text[j])) ++j;
    if (!master::py_space(piece_cp(text, lo, j))) break;
    lo = j;
  }
  // Returning here for all-white text also guarantees that the backward loop below meets a piece
  // that is not white space, at lo at the latest, so hi never falls to lo.
  if (lo == n) return std::string();
  size_t hi = n;
  for (;;) {
    // The last piece before hi starts at its last byte that is no
    // continuation byte, or at lo, whose piece is not white space.
    size_t k = hi - 1;
    while (k > lo && cont(text[k])) --k;
    if (!master::py_space(piece_cp(text, k, hi))) break;
    hi = k;
  }
  return text.substr(lo, hi - lo);
}

// One byte outside ASCII sends the whole text to vove::lower, since changing only A to Z would
// leave other capitals as they are.
std::string lower_text(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return vove::lower(text);
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

namespace {

bool matches(const std::string& pattern, const std::string& text, int flags = 0) {
  return vove::re::match(pattern, text, flags).matched;
}

// Every count and duration pattern is matched against this lower-cased, stripped form, which is
// why they spell units and words in small letters only.
std::string text_of(const Val& v) { return lower_text(strip_text(vove::pystr(v))); }

size_t count_of(const std::string& s, char c) { return size_t(std::count(s.begin(), s.end(), c)); }

// The characters to drop are compared byte by byte, so they must be ASCII; a multi-byte character
// in the list would tear other characters apart.
std::string without(std::string s, const std::string& chars) {
  s.erase(std::remove_if(s.begin(), s.end(), [&](char c) { return chars.find(c) != std::string::npos; }), s.end());
  return s;
}

}  // namespace

// Decimal digits of other scripts become 0 to 9 and the rest is kept, so that a number accepted by
// \d can then be read by the float parser.
std::string ascii_num(const std::string& s) {
  std::string out;
  for (uint32_t cp : vove::to_u32(s)) {
    if (cp > 127 && vove::ucase::in(vove::ucase::DECIMAL, cp))
      out += master::ascii_digits(vove::utf8(cp));
    else
      vove::append_utf8(out, cp);
  }
  return out;
}

std::optional<double> float_of(const std::string& s) { return vove::parse_float(ascii_num(s)); }

// Expects a non-empty run of ASCII digits. Leading zeros go but the last digit stays, so "000"
// gives 0. Up to 18 digits surely fit a long long; longer runs are kept as a big integer's text.
Val int_of_digits(const std::string& s) {
  size_t p = 0;
  while (p + 1 < s.size() && s[p] == '0') ++p;
  const std::string d = s.substr(p);
  if (d.size() > 18) return Val::bigint(d);
  return Val((long long)std::stoll(d));
}

Val round_to_int(double x) {
  if (std::isnan(x)) throw PyErr("ValueError", "cannot convert float NaN to integer");
  if (std::isinf(x)) throw PyErr("OverflowError", "cannot convert float infinity to integer");
  // Under the default rounding mode a tie goes to the even neighbour, as in Python's round: 2.5
  // gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(x);
  // The bound lies a little under 2^63, so the cast cannot overflow; larger values pass through
  // their decimal text instead.
  if (std::fabs(r) < 9e18) return Val((long long)r);
  return Val::bigint(vove::fmt_f(x, 0));
}

namespace {

// Returns i itself when no digit stands there, which the callers use to detect an empty run.
size_t digits_from(const std::string& t, size_t i) {
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  return i;
}

// Two more shapes of an ASCII count cell, read by hand with the answers of
// the expressions in parse_count: digits grouped by "," or "." ("12,345",
// "1.234.567"), and a number with a k, m or b unit, alone or before " views"
// ("12.3k views", "1.2m"). Nothing for any other text.
std::optional<Val> common_count(const std::string& t) {
  const size_t first = digits_from(t, 0);
  if (first == 0) return std::nullopt;
  // A first group of more than three digits is not grouping, so "1234,567" is left to the
  // expressions.
  if (first <= 3 && first < t.size() && (t[first] == ',' || t[first] == '.')) {
    const char sep = t[first];
    std::string digits = t.substr(0, first);
    size_t i = first;
    while (i < t.size() && t[i] == sep) {
      const size_t end = digits_from(t, i + 1);
      // In "1.2m" the group after the point has one digit, so the loop stops, i falls short of the
      // end, and the text is tried below as a decimal with a unit.
      if (end - i - 1 != 3) break;
      digits.append(t, i + 1, 3);
      i = end;
    }
    if (i == t.size()) return int_of_digits(digits);
  }
  size_t i = first;
  if (i < t.size() && t[i] == '.') {
    const size_t end = digits_from(t, i + 1);
    if (end == i + 1) return std::nullopt;
    i = end;
  }
  // A decimal without a unit, such as "12.5", is refused here and goes on to the expressions in
  // parse_count.
  if (i >= t.size() || (t[i] != 'k' && t[i] != 'm' && t[i] != 'b')) return std::nullopt;
  const double mult = t[i] == 'k' ? 1000 : (t[i] == 'm' ? 1000000 : 1000000000);
  // Whatever follows the unit letter must be nothing or " views"; "1.2million" leaves "illion" and
  // takes the slower road.
  const std::string rest = t.substr(i + 1);
  if (!rest.empty() && rest != " views") return std::nullopt;
  const std::optional<double> f = float_of(t.substr(0, i));
  if (!f) return std::nullopt;
  return round_to_int(*f * mult);
}

}  // namespace

Val parse_count(const Val& v) {
  if (v.is_none() || v.is_bool()) return Val();
  if (v.is_int()) {
    // A big integer carries its decimal text in s, so its sign is read from the first character;
    // otherwise i holds the value.
    if (v.s.empty() ? v.i < 0 : v.s[0] == '-') return Val();
    return v;
  }
  if (v.is_float()) {
    // Positive infinity passes this test, and round_to_int then raises OverflowError rather than
    // giving None.
    if (std::isnan(v.f) || v.f < 0) return Val();
    return round_to_int(v.f);
  }
  std::string t = text_of(v);
  // A cell of plain digits is the common case: its value, exactly as the
  // float road below would give it (every integer of 15 digits is a double).
  if (!t.empty() && t.size() <= 15 && t.find_first_not_of("0123456789") == std::string::npos)
    return Val((long long)std::stoll(t));
  if (auto common = common_count(t)) return *common;
  t = vove::re::compile(
          "\\b(views?|plays?|likes?|comments?|shares?|saves?|reactions?|followers?|subscribers?|subs)\\b")
          .sub("", t);
  t = without(t, "+~");
  // Removing a word can leave a blank behind ("12 views" becomes "12 "), so the text is stripped
  // again before the anchored match.
  t = strip_text(vove::replace_all(t, "\xc2\xa0", " "));
  if (t.empty() || t == "-" || t == "n/a" || t == "na" || t == "none" || t == "null" || t == "?") return Val();
  const vove::re::Match m = vove::re::match(COUNT_RE, t);
  if (!m.matched) return Val();
  std::string n = without(m.group(1), " ");
  const std::string unit = m.group(2);
  double mult = 1;
  if (unit == "k" || unit == "thousand") mult = 1000;
  if (unit == "m" || unit == "mil" || unit == "million") mult = 1000000;
  if (unit == "b" || unit == "bn" || unit == "billion") mult = 1000000000;
  if (mult == 1) {
    // The back reference demands the same separator throughout, so "1,234,567" is read as 1234567
    // while "1,234.567" falls through to the float reading.
    if (matches("^\\d{1,3}([.,])\\d{3}(\\1\\d{3})*$", n))
      return int_of_digits(master::ascii_digits(without(n, ".,")));
    std::optional<double> f;
    // One or two digits after a lone comma make it a decimal comma: "12,5" is 12.5, which rounds
    // to 12.
    if (matches("^\\d+,\\d{1,2}$", n))
      f = float_of(vove::replace_all(n, ",", "."));
    else
      f = float_of(without(n, ","));
    if (!f) return Val();
    return round_to_int(*f);
  }
  // With a unit, the comma's role depends on its company. Beside a point it groups digits:
  // "1,234.5k" is 1234.5 × 1000 = 1234500.
  const size_t commas = count_of(n, ',');
  if (commas >= 1 && n.find('.') != std::string::npos) {
    n = without(n, ",");
  } else if (commas == 1) {
    const std::string after = n.substr(n.find(',') + 1);
    // "1,2k" has one digit after the comma and gives 1200; "1,234k" has three, so the comma is
    // dropped and the result is 1234000.
    n = vove::cplen(after) <= 2 ? vove::replace_all(n, ",", ".") : without(n, ",");
  } else if (commas > 1) {
    n = without(n, ",");
  }
  const std::optional<double> f = float_of(n);
  if (!f) return Val();
  return round_to_int(*f * mult);
}

namespace {

bool dig(char c) { return c >= '0' && c <= '9'; }

// The clock form "^\d+(?::\d{1,2}){1,2}(?:\.\d+)?$" read by hand for ASCII
// text (a duration column holds it on every row); nothing for anything else,
// which then takes the expressions' road.
std::optional<double> ascii_clock(const std::string& t) {
  size_t i = 0;
  while (i < t.size() && dig(t[i])) ++i;
  if (i == 0) return std::nullopt;
  int groups = 0;
  // At most two groups are taken; a third ":" stays unread and fails the end-of-text test below.
  while (i < t.size() && t[i] == ':' && groups < 2) {
    size_t j = i + 1;
    while (j < t.size() && dig(t[j]) && j - i <= 2) ++j;
    if (j == i + 1) return std::nullopt;
    // The scan above stops after two digits, so a further digit means a group too long for the
    // clock form.
    if (j < t.size() && dig(t[j])) return std::nullopt;
    i = j;
    ++groups;
  }
  if (groups == 0) return std::nullopt;
  if (i < t.size() && t[i] == '.') {
    size_t j = i + 1;
    while (j < t.size() && dig(t[j])) ++j;
    if (j == i + 1) return std::nullopt;
    i = j;
  }
  if (i != t.size()) return std::nullopt;
  std::vector<double> parts;
  // The checks above leave only digits, with perhaps a fraction in the last part, so each piece is
  // a readable number.
  for (const std::string& p : vove::split(t, ":")) parts.push_back(*vove::parse_float(p));
  while (parts.size() < 3) parts.insert(parts.begin(), 0.0);
  // Missing leading parts were filled with zeros: "12:34" becomes 0, 12, 34 and gives 754 seconds,
  // and "1:02:03.5" gives 3723.5.
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

}  // namespace

// Expects hours, minutes and seconds in groups 1 to 3, and a group that took no part counts as
// zero: "pt1m30s" gives 60 + 30 = 90.
double hms(const vove::re::Match& m) {
  auto whole = [&](int g) {
    const std::string t = m.group(g);
    return m.start(g) < 0 || t.empty() ? 0.0 : *vove::parse_float(master::ascii_digits(t));
  };
  const double h = whole(1), mi = whole(2);
  const double s = m.start(3) < 0 ? 0.0 : float_of(m.group(3)).value_or(0.0);
  return h * 3600 + mi * 60 + s;
}

Val parse_duration(const Val& v) {
  if (v.is_none() || v.is_bool()) return Val();
  if (v.is_int() || v.is_float()) {
    const double x = v.num();
    if (std::isnan(x) || x < 0) return Val();
    return Val(x);
  }
  const std::string t = text_of(v);
  if (t.empty()) return Val();
  if (auto clock = ascii_clock(t)) return Val(*clock);
  // Every part of the two unit patterns is optional, so a bare "pt" matches too; at least one
  // group must have taken part for the match to count.
  auto took_part = [](const vove::re::Match& m) { return m.start(1) >= 0 || m.start(2) >= 0 || m.start(3) >= 0; };
  vove::re::Match m = vove::re::match("^pt(?:(\\d+)h)?(?:(\\d+)m)?(?:(\\d+(?:\\.\\d+)?)s)?$", t);
  if (m.matched && took_part(m)) return Val(hms(m));
  // ASCII clocks have already returned, so this serves clocks written with other decimal digits,
  // which float_of converts.
  if (matches("^\\d+(?::\\d{1,2}){1,2}(?:\\.\\d+)?$", t)) {
    std::vector<double> parts;
    for (const std::string& p : vove::split(t, ":")) parts.push_back(float_of(p).value_or(0.0));
    while (parts.size() < 3) parts.insert(parts.begin(), 0.0);
    return Val(parts[0] * 3600 + parts[1] * 60 + parts[2]);
  }
  // Takes spelled or short units with optional blanks: "2 hours 5 min" gives 7200 + 300 = 7500.
  m = vove::re::match(
      "^(?:(\\d+)\\s*h(?:ours?|rs?)?)?\\s*(?:(\\d+)\\s*m(?:in(?:utes?|s)?)?)?\\s*(?:(\\d+(?:\\.\\d+)?)\\s*s(?:ec(?:onds?|s)?)?)?$",
      t);
  if (m.matched && took_part(m)) return Val(hms(m));
  const std::optional<double> f = float_of(t);
  if (!f) return Val();
  return Val(*f);
}

// The month must be 1 to 12, as it indexes the table directly. 2000 is a leap year and 1900 is
// not.
int month_days(long long year, int month) {
  static const int D[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return D[month - 1];
}

// Turns the format into an expression with one group per directive and records the directive
// letters in order, so group g + 1 belongs to order[g]. It knows %b, %B, %d, %m and %Y, and a
// format needs a month, because month_days has no entry for the initial 0.
std::optional<std::string> strptime_ymd(const std::string& text, const std::string& format) {
  static const std::vector<std::string> ABBR = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  static const std::vector<std::string> FULL = {"january", "february", "march",     "april",   "may",      "june",
                                                "july",    "august",   "september", "october", "november", "december"};
  std::string pattern;
  std::vector<char> order;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      const char d = format[++i];
      order.push_back(d);
      if (d == 'b') pattern += "(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)";
      if (d == 'B') pattern += "(september|february|november|december|january|october|august|march|april|june|july|may)";
      if (d == 'd') pattern += "(3[01]|[12]\\d|0[1-9]|[1-9]| [1-9])";
      if (d == 'm') pattern += "(1[0-2]|0[1-9]|[1-9])";
      if (d == 'Y') pattern += "(\\d\\d\\d\\d)";
    } else if (format[i] == ' ') {
      pattern += "\\s+";
    } else {
      pattern += vove::re::escape(std::string(1, format[i]));
    }
  }
  const vove::re::Match m =
      vove::re::compile(pattern, vove::re::IGNORECASE).match_at(vove::to_u32(text), 0, false, true);
  if (!m.matched) return std::nullopt;
  long long y = 0, mo = 0, d = 0;
  for (size_t g = 0; g < order.size(); ++g) {
    const std::string part = m.group(int(g) + 1);
    if (order[g] == 'b' || order[g] == 'B') {
      const auto& table = order[g] == 'b' ? ABBR : FULL;
      auto it = std::find(table.begin(), table.end(), vove::lower(part));
      if (it == table.end()) return std::nullopt;
      mo = (it - table.begin()) + 1;
    } else {
      // The day may have matched with a padding blank, which is stripped before the conversion.
      const long long n = std::stoll(master::ascii_digits(vove::strip(part)));
      if (order[g] == 'd') d = n;
      if (order[g] == 'm') mo = n;
      if (order[g] == 'Y') y = n;
    }
  }
  // The patterns bound a day only by 31, so the calendar check comes here: "02/30/2024" is
  // refused.
  if (y < 1 || y > 9999 || d > month_days(y, int(mo))) return std::nullopt;
  char buf[64];
  snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", y, mo, d);
  return std::string(buf);
}

std::string utc_day(long long seconds) {
  long long days = seconds / 86400;
  // Division truncates toward zero, so times before 1970 need one day less: -1 second gives day
  // -1, 1969-12-31.
  if (seconds % 86400 != 0 && seconds < 0) --days;
  long long y;
  unsigned mo, d;
  vove::civil_from_days(days, y, mo, d);
  // The limit is the largest 32-bit int plus 1900, the greatest year a C struct tm can hold. It is
  // tested before the range 1 to 9999 so that such years raise OSError, not ValueError.
  if (y > 2147485547LL) throw PyErr("OSError", "[Errno 75] Value too large for defined data type");
  if (y < 1 || y > 9999) throw PyErr("ValueError", "year " + std::to_string(y) + " is out of range");
  char buf[64];
  snprintf(buf, sizeof buf, "%04lld-%02u-%02u", y, mo, d);
  return buf;
}

long long timestamp_seconds(double x) {
  // Written as a negated range so that NaN is caught too; the upper bound is excluded because 2^63
  // does not fit a long long.
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
    throw PyErr("OverflowError", "timestamp out of range for platform time_t");
  const double ip = std::trunc(x);
  // Rounding the fraction to microseconds can reach a whole second: 1.9999999 gives 1000000, which
  // carries to 2. A negative fraction moves down instead, so -0.5 gives -1.
  const double us = std::nearbyint((x - ip) * 1e6);
  long long r = (long long)ip;
  if (us >= 1e6) ++r;
  if (us < 0) --r;
  return r;
}

namespace {

Val date_of_text(const std::string& raw) {
  // "YYYY-MM-DD" and anything after it, in ASCII digits: the ISO rule's
  // answer without the expressions (an eight-digit text is never this shape).
  if (raw.size() >= 10 && dig(raw[0]) && dig(raw[1]) && dig(raw[2]) && dig(raw[3]) && raw[4] == '-' && dig(raw[5]) &&
      dig(raw[6]) && raw[7] == '-' && dig(raw[8]) && dig(raw[9]))
    return Val(raw.substr(0, 10));
  std::string t = raw;
  // "20240131" becomes "2024-01-31" and then meets the ISO rule below. The slices count code
  // points because \d may match digits wider than a byte.
  if (matches("^\\d{8}$", t)) t = vove::cpslice(t, 0, 4) + "-" + vove::cpslice(t, 4, 6) + "-" + vove::cpslice(t, 6, 8);
  const vove::re::Match m = vove::re::match("^(\\d{4})-(\\d{2})-(\\d{2})", t);
  if (m.matched) return Val(m.group(1) + "-" + m.group(2) + "-" + m.group(3));
  // Month-first comes before day-first, so "03/04/2024" is 2024-03-04; "25/12/2024" fails as
  // month-first and is then read as 2024-12-25.
  for (const char* f : {"%b %d, %Y", "%B %d, %Y", "%d %b %Y", "%d %B %Y", "%m/%d/%Y", "%d/%m/%Y", "%Y/%m/%d"})
    if (auto r = strptime_ymd(t, f)) return Val(*r);
  return Val();
}

}  // namespace

Val parse_date(const Val& v) {
  if (v.is_none() || v.is_bool()) return Val();
  if (v.is_str() && v.s.empty()) return Val();
  if (v.is_int() && v.s.empty()) {
    // Integers above 100000000 and up to 100000000000 are seconds since 1970. Larger ones drop to
    // the millisecond rule below.
    if (v.i > 100000000LL && v.i <= 100000000000LL) return Val(utc_day(v.i));
    // Small integers are read as text, which lets 20240131 stand for a compact date instead of a
    // moment in 1970.
    if (v.i <= 100000000LL) return date_of_text(std::to_string(v.i));
  }
  if (v.is_int() || v.is_float()) {
    double x = v.num();
    // Values this large are milliseconds: 1700000000000 becomes 1700000000 seconds, which is
    // 2023-11-14.
    if (x > 100000000000.0) x /= 1000;
    if (x > 100000000.0) return Val(utc_day(timestamp_seconds(x)));
    // NaN fails both comparisons above, so it is caught here before the integer cast, which is
    // undefined for it.
    if (std::isnan(x)) throw PyErr("ValueError", "cannot convert float NaN to integer");
    if (x < 0) return Val();
    return date_of_text(std::to_string((long long)x));
  }
  // The text keeps its case, since strptime_ymd ignores case when it matches month names.
  return date_of_text(strip_text(vove::pystr(v)));
}

}  // namespace vevazizov::master_collect
