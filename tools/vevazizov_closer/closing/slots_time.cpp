// The scheduler's time core: a time said in words, open slots in the working
// week, the busy file, and the few layouts every time is shown in. Times are
// naive wall-clock microseconds: the local time the user and the prospect talk
// about, never shifted by a zone.
#include <algorithm>

#include "runtime/consttab.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/closing/closing.h"

namespace vevazizov::closer_slots {

using vove::Val;

// Does the date arithmetic for call times, on two scales: whole days counted from the start of
// 1970, and microseconds made by multiplying those days by DAY and adding the time of day. Phrases
// are read with regular expressions that settle the day first and then the hour. Slots are found
// by stepping through office hours and dropping the starts that overlap a busy interval. Parsing
// and formatting share the weekday arithmetic, in which Monday is 0. Impossible dates and
// malformed text raise errors, while a phrase without a clear time is reported through a flag.
constexpr const char* DAYS_WORDS[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
// The order matters: a word's position here is compared directly with weekday(), where Monday is
// 0.
const vove::StrList DAYS = DAYS_WORDS;
constexpr const char* MONTHS_WORDS[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
// A position here plus one is the month number.
const vove::StrList MONTHS = MONTHS_WORDS;
const char* const DATE_RE = "\\b(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\\.?\\s+(\\d{1,2})\\b";
// Group 2 is the day's stem and may be longer than three letters, as in "thurs"; index_of cuts it
// to three before the lookup.
const char* const DAY_RE = "\\b(next\\s+)?(mon|tues?|wed(?:nes)?|thu(?:rs?)?|fri|sat(?:ur)?|sun)(?:day)?\\b";
const char* const NOON_RE = "\\b(noon|midday)\\b";
// The groups are hour, minutes and am/pm marker. The end is a lookahead and not \b, because \b
// does not match between the dot of "p.m." and a following space.
const char* const TIME_RE = "\\b(?:at\\s+)?(\\d{1,2})(?::(\\d{2}))?\\s*(am|pm|a\\.m\\.|p\\.m\\.)?(?=\\W|$)";

namespace {

const char* const A[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const B[] = {"January", "February", "March",     "April",   "May",      "June",
                         "July",    "August",   "September", "October", "November", "December"};
// Lengths for a common year; make_date handles the 29th of February itself.
const int ML[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Rounds down, where C++ division rounds toward zero. One microsecond before 1970 must fall on day
// -1 at 23:59:59; plain division would give day 0 and a negative time.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// Day 0 was a Thursday, hence the 3. The second +7 and %7 keep days before 1970 in range: day -4
// gives -1, then 6, a Sunday.
std::int64_t weekday(std::int64_t day) { return ((day + 3) % 7 + 7) % 7; }

// int() of a run of decimal digits, any script's digits included (\d takes them).
std::int64_t digits_value(const std::string& text) {
  std::int64_t n = 0;
  for (std::uint32_t cp : vove::to_u32(text)) {
    std::int64_t v = 0;
    for (const auto& range : vove::ucase::DECIMAL) {
      if (cp >= range[0] && cp <= range[1]) {
        // Relies on each range starting at a zero digit; the % 10 also handles a range that holds
        // several runs of ten.
        v = std::int64_t(cp - range[0]) % 10;
        break;
      }
    }
    n = n * 10 + v;
  }
  return n;
}

// The place of a word's first three letters in a table. Case folding lets a
// few non-ASCII letters (a long s) match the patterns; they name nothing.
std::int64_t index_of(vove::StrList table, const std::string& word) {
  const std::string head = vove::cpslice(word, 0, 3);
  const auto it = std::find(table.begin(), table.end(), head);
  // As a ValueError this reaches the user as a message with exit code 1, not as a wrong day or
  // month.
  if (it == table.end()) throw vove::PyErr("ValueError", vove::str_repr(head) + " is not in list");
  return it - table.begin();
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::string two(std::int64_t n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

// Returns a day count, not a Time. The month is checked first because it indexes ML on the next
// line.
std::int64_t make_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (month < 1 || month > 12) throw vove::PyErr("ValueError", "month must be in 1..12");
  const std::int64_t len = month == 2 && leap(year) ? 29 : ML[month - 1];
  if (day < 1 || day > len) throw vove::PyErr("ValueError", "day is out of range for month");
  return vove::days_from_civil(year, month, day);
}

// Needs both a day and an hour; if either is missing it returns false, and the time beside it
// means nothing. For the day, a written date wins over "tomorrow", then "today" and its variants,
// then a weekday name.
std::pair<Time, bool> parse_when(const std::string& text, std::int64_t today) {
  // Match positions count code points, so the text is held as code points for the splice below to
  // cut at the right places.
  std::vector<std::uint32_t> t = vove::to_u32(vove::lower(text));
  long long ty;
  unsigned tm, td;
  vove::civil_from_days(today, ty, tm, td);

  std::int64_t day = 0;
  const vove::re::Match date = vove::re::compile(DATE_RE, vove::re::IGNORECASE).search(t);
  if (date.matched) {
    const std::int64_t month = 1 + index_of(MONTHS, date.group(1));
    const std::int64_t dom = digits_value(date.group(2));
    std::int64_t year = ty;
    // A date already past this year means next year. On March 10, "march 9" goes to the next year
    // and "march 10" stays today.
    if (month < std::int64_t(tm) || (month == std::int64_t(tm) && dom < std::int64_t(td))) ++year;
    day = make_date(year, month, dom);
    // The day of the month must not be read as an hour below.
    std::vector<std::uint32_t> rest(t.begin(), t.begin() + date.start());
    // The space keeps the words on either side of the removed date from running together.
    rest.push_back(' ');
    rest.insert(rest.end(), t.begin() + date.end(), t.end());
    t = std::move(rest);
  } else if (vove::re::compile("\\btomorrow\\b").search(t).matched) {
    day = today + 1;
  } else if (vove::re::compile("\\btoday\\b|\\bthis afternoon\\b|\\bthis morning\\b").search(t).matched) {
    day = today;
  } else if (const vove::re::Match wd = vove::re::compile(DAY_RE, vove::re::IGNORECASE).search(t); wd.matched) {
    // Counts forward to the named day. On a Wednesday (2), "mon" (0) gives -2, which wraps to 5
    // days ahead.
    std::int64_t ahead = ((index_of(DAYS, wd.group(2)) - weekday(today)) % 7 + 7) % 7;
    // Naming today's own weekday means the one a week later; for today the speaker has to say
    // "today".
    if (ahead == 0) ahead = 7;
    day = today + ahead;
  } else {
    return {0, false};
  }

  // -1 marks "no hour yet", because 0 is a real result for 12 am.
  std::int64_t hour = -1, minute = 0;
  if (vove::re::compile(NOON_RE, vove::re::IGNORECASE).search(t).matched) {
    hour = 12;
  } else {
    for (const vove::re::Match& m : vove::re::compile(TIME_RE, vove::re::IGNORECASE).finditer(t)) {
      const std::int64_t h = digits_value(m.group(1));
      const std::string mins = m.group(2);
      const std::int64_t mi = mins.empty() ? 0 : digits_value(mins);
      const std::string marker = vove::replace_all(m.group(3), ".", "");
      if (h > 12 || mi > 59) continue;
      // A bare number is not taken as a time unless it has a marker, minutes or a leading "at". In
      // "2 calls at 3" the 2 is passed over and the 3 is used.
      if (marker.empty() && !vove::starts(vove::strip(m.group(0)), "at") && mins.empty()) continue;
      hour = h;
      minute = mi;
      // 12 pm stays 12 and 12 am becomes 0. With no marker, 1 to 7 are taken as afternoon, so "at
      // 3" is 15:00 while "at 9" stays 9:00.
      if (marker == "pm" && hour < 12)
        hour += 12;
      else if (marker == "am" && hour == 12)
        hour = 0;
      else if (marker.empty() && hour >= 1 && hour <= 7)
        hour += 12;
      break;
    }
    if (hour < 0) return {0, false};
  }
  return {day * DAY + hour * HOUR + minute * MINUTE, true};
}

// Ends are exclusive: a busy hour from 10:00 to 11:00 leaves 9:30-10:00 and 11:00-11:30 free. Each
// interval is tested, so the list needs no order and may overlap itself.
bool blocked(const Busy& busy, Time start, Time end) {
  // An interval that does not end after it starts blocks nothing, even one
  // that lies inside the span.
  for (const auto& [s, e] : busy)
    if (s < e && s < end && start < e) return true;
  return false;
}

// Walks `days` calendar days from `start` and returns the open starts in time order, at most
// `max_count`. Weekend days are skipped but still counted, so five days from a Friday cover only
// three working days.
std::vector<Time> free_slots(const Busy& busy, std::int64_t start, std::int64_t days, std::int64_t length,
                             std::int64_t step, std::int64_t max_count) {
  std::vector<Time> out;
  // A step of zero or less would never move the inner loop toward closing time.
  if (max_count <= 0 || step <= 0) return out;
  for (std::int64_t d = start; d < start + days && std::int64_t(out.size()) < max_count; ++d) {
    if (weekday(d) >= 5) continue;
    const Time close = d * DAY + 17 * HOUR;
    // The call must end by 17:00, not merely start before it. With 45 minutes and a 30-minute step
    // the last start is 16:00, since 16:30 would run to 17:15.
    for (Time c = d * DAY + 9 * HOUR; c + length * MINUTE <= close && std::int64_t(out.size()) < max_count;
         c += step * MINUTE) {
      if (!blocked(busy, c, c + length * MINUTE)) out.push_back(c);
    }
  }
  return out;
}

// Returns the clock time as written and drops any offset: a text ending in T14:30+02:00 gives
// 14:30.
Time dt_fromiso(const std::string& text) {
  std::string cut = text;
  if (text.size() > 10) {
    // The search starts after the ten characters of YYYY-MM-DD, so the hyphens of the date are not
    // taken for an offset.
    const std::size_t at = text.find_first_of("+-Z", 10);
    if (at != std::string::npos) cut = text.substr(0, at);
  }
  // The full text is parsed as well as the cut one, so a malformed offset is refused and not
  // silently trimmed away.
  const std::optional<long long> whole = vove::fromiso_us(text);
  const std::optional<long long> wall = vove::fromiso_us(cut);
  if (!whole || !wall) throw vove::PyErr("ValueError", "Invalid isoformat string: " + vove::str_repr(text));
  return *wall;
}

// Expects entries with string `start` and `end` values; other keys are ignored, and one bad entry
// fails the whole load. The order of the two times is not checked here, as blocked skips an
// interval that does not end after it starts.
Busy load_busy(const std::string& path) {
  const Val doc = vove::loads(vove::read_text(path, false, false));
  Busy out;
  for (const Val& item : closer::lst(doc)) {
    const bool is_dict = item.is_dict();
    if (!is_dict || !item.d->has("start")) throw vove::PyErr("KeyError", "'start'");
    if (!item.d->has("end")) throw vove::PyErr("KeyError", "'end'");
    const Val start = item.d->at("start");
    const Val end = item.d->at("end");
    if (!start.is_str() || !end.is_str()) throw vove::PyErr("TypeError", "fromisoformat: argument must be str");
    out.emplace_back(dt_fromiso(start.s), dt_fromiso(end.s));
  }
  return out;
}

// Handles just the codes in the switch, with English names whatever the locale. An unknown code is
// copied with its percent sign, and so is a lone percent at the end.
std::string strf(Time t, const std::string& format) {
  // Rounding down keeps the seconds below between 0 and 86399, also for times before 1970.
  const std::int64_t day = floor_div(t, DAY);
  const std::int64_t secs = (t - day * DAY) / 1000000;
  long long y;
  unsigned mo, d;
  vove::civil_from_days(day, y, mo, d);
  const std::int64_t wd = weekday(day), h = secs / 3600, mi = secs / 60 % 60, s = secs % 60;
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    const char c = format[++i];
    switch (c) {
      case 'A': out += A[wd]; break;
      case 'a': out += std::string(A[wd]).substr(0, 3); break;
      case 'B': out += B[mo - 1]; break;
      case 'b': out += std::string(B[mo - 1]).substr(0, 3); break;
      case 'd': out += two(d); break;
      case 'm': out += two(mo); break;
      case 'Y': {
        std::string ys = std::to_string(y < 0 ? -y : y);
        while (ys.size() < 4) ys = "0" + ys;
        out += (y < 0 ? "-" : "") + ys;
        break;
      }
      case 'H': out += two(h); break;
      // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 01.
      case 'I': out += two(h % 12 == 0 ? 12 : h % 12); break;
      case 'M': out += two(mi); break;
      case 'S': out += two(s); break;
      case 'p': out += h < 12 ? "AM" : "PM"; break;
      case '%': out += '%'; break;
      default:
        out += '%';
        out += c;
    }
  }
  return out;
}

}  // namespace vevazizov::closer_slots
