// The day-trading clock: --now, dates and clock times typed by the user, the
// texts the tools print for them, and the time by which a day trade is flat.
#include <array>
#include <cstdio>
#include <string_view>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/daytrade.h"

namespace vevazizov::ridovuri_exit {

using vove::Val;

namespace {

constexpr int64_t HOUR = 3600000000LL, DAY = 86400000000LL;

// Integer division in C++ cuts toward zero, which would put moments shortly before 1970 on day 0.
// Rounding down puts them on day -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

// Drops the fraction of a second.
int64_t clock_now() { return (vove::now_us() / 1000000) * 1000000; }

int to_i(const std::string& digits) { return std::stoi(digits); }

}  // namespace

// Shifts the moment to New York wall time before cutting it into days. With an offset of -4 hours,
// 02:00 UTC is 22:00 the evening before and counts as that earlier day.
int64_t ny_day(int64_t moment) {
  return floor_div(moment + ridovuri_alerts::eastern_offset(moment) * HOUR, DAY);
}

// An empty value means the current time. Otherwise it accepts a date and time, a bare clock time
// for today, an " ET" ending in either case, or a value with its own UTC offset.
int64_t parse_now(const Val& v) {
  if (!vove::truthy(v)) return clock_now();
  std::string s = vove::strip(vove::pystr(v));
  std::string up = vove::upper(s);
  if (up.size() >= 3 && up.compare(up.size() - 3, 3, " ET") == 0) s = vove::strip(vove::cpslice(s, 0, (int64_t)vove::cplen(s) - 3));
  if (vove::re::fullmatch("[0-9]{1,2}:[0-9]{2}", s).matched)
    s = ridovuri_alerts::day_iso(ny_day(clock_now())) + " " + (s.size() < 5 ? "0" + s : s);
  s = vove::replace_all(s, "Z", "+00:00");
  std::optional<long long> t = vove::fromiso_us(s);
  if (!t) throw PlanError("--now wants a New York time like \"2026-10-19 10:15\" (or ...Z for UTC)");
  bool own_offset = false;
  if (s.size() >= 10) {
    // The search for an offset sign starts behind the date, so the hyphens in "2026-10-19" are not
    // taken for one. A date without hyphens is two characters shorter, hence 9 rather than 11.
    size_t from = (s.size() > 4 && s[4] == '-') ? 11 : 9;
    for (size_t i = from; i < s.size(); i++) own_offset = own_offset || s[i] == '+' || s[i] == '-';
  }
  if (own_offset) return *t;
  // Without an offset, t is New York wall time read as if it were UTC. 10:15 becomes 14:15 UTC if
  // that moment is on the -4 offset, else 15:15. In the autumn hour that occurs twice, this picks
  // the first occurrence.
  return ridovuri_alerts::eastern_offset(*t + 4 * HOUR) == -4 ? *t + 4 * HOUR : *t + 5 * HOUR;
}

// Takes only the ten-character date form; anything else, even a valid date with a time, gives the
// ValueError.
int64_t iso_day(const Val& v) {
  std::string s = vove::pystr(v);
  std::optional<long long> t;
  if (vove::cplen(s) == 10) t = vove::fromiso_us(s);
  if (!t) throw vove::PyErr("ValueError", "Invalid isoformat string: " + vove::str_repr(s));
  return floor_div(*t, DAY);
}

// With AM or PM the hour must be 1 to 12; without it the time is read on the 24-hour clock.
int parse_clock(const Val& v, const std::string& what) {
  std::string msg = what + " wants a time like 10:15 AM, not " + vove::repr(v);
  vove::re::Match m = vove::re::fullmatch(R"(\s*([0-9]{1,2}):([0-9]{2})\s*([AaPp][Mm])?\s*)", vove::pystr(v));
  if (!m.matched) throw PlanError(msg);
  int h = to_i(m.group(1)), mi = to_i(m.group(2));
  if (m.start(3) >= 0) {
    if (h < 1 || h > 12) throw PlanError(msg);
    // Makes 12 into 0 before PM adds twelve, so 12:05 AM is minute 5 and 12:30 PM is minute 750.
    h %= 12;
    if (vove::upper(m.group(3)) == "PM") h += 12;
  }
  if (h <= 23 && mi < 60) return h * 60 + mi;
  throw PlanError(msg);
}

// The 24-hour form only, with no AM or PM: 15:55 gives 955.
int parse_hhmm(const Val& v, const std::string& what) {
  vove::re::Match m = vove::re::fullmatch(R"(\s*([0-9]{1,2}):([0-9]{2})\s*)", vove::pystr(v));
  if (m.matched) {
    int h = to_i(m.group(1)), mi = to_i(m.group(2));
    if (h <= 23 && mi <= 59) return h * 60 + mi;
  }
  throw PlanError(what + " wants a New York time like 15:55, not " + vove::repr(v));
}

std::string hm(int minutes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
  return buf;
}

std::string ampm(int minutes) {
  int h = minutes / 60;
  int shown = h % 12 == 0 ? 12 : h % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d %s", shown, minutes - 60 * h, minutes < 720 ? "AM" : "PM");
  return buf;
}

std::string strf_day(int64_t day) {
  static constexpr std::array<std::string_view, 7> W = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  // Day 0, 1 January 1970, was a Thursday, which is index 3 in this list that starts on Monday.
  // The second modulo keeps the index from going negative for earlier days.
  int64_t i = ((day + 3) % 7 + 7) % 7;
  return std::string(W[i]) + " " + ridovuri_alerts::day_iso(day);
}

// The option wins over the config, and 15:55 applies when neither is set. A time from the option
// is never moved, only refused; a configured one can move on an early-close day.
std::pair<std::string, std::string> resolve_flat_by(int64_t day, const Val& flat_by_option, const Val& config,
                                                    std::optional<int> entry_minutes) {
  Val configured = vove::dget(config, "flat_by", Val());
  bool from_option = vove::truthy(flat_by_option);
  Val raw = from_option ? flat_by_option : (vove::truthy(configured) ? configured : Val("15:55"));
  int fb = parse_hhmm(raw, from_option ? "--flat-by" : "flat_by");
  std::string note;
  // On a day without a session there is no close to compare with, so only the entry test below
  // applies.
  if (auto s = ridovuri_alerts::session(day)) {
    int close = (int)s->second;
    if (fb >= close) {
      if (from_option)
        throw PlanError("--flat-by " + hm(fb) + " is at or after the " + ampm(close) + " close on " + ridovuri_alerts::day_iso(day));
      if (close < 960) {
        // Keeps the same distance to the close as on a normal day. With a close at 780 (1:00
        // p.m.), 15:55 or minute 955 moves back 180 minutes to 775, which is 12:55.
        fb -= 960 - close;
        std::string iso = ridovuri_alerts::day_iso(day), name;
        for (const auto& row : ridovuri_alerts::NYSE_EARLY_CLOSE)
          if (iso == row.first) name = row.second;
        note = "moved up for the 1:00 p.m. early close (" + name + ")";
      }
      // A configured time that still lies at or after the close would leave
      // the position open overnight: refused like the option.
      if (fb >= close)
        throw PlanError("flat_by " + hm(fb) + " is at or after the " + ampm(close) + " close on " + ridovuri_alerts::day_iso(day));
    }
  }
  if (entry_minutes && *entry_minutes >= fb)
    throw PlanError("the entry at " + ampm(*entry_minutes) + " is at or after your flat-by " + hm(fb) + ": there is no time left to hold it");
  return {hm(fb), note};
}

}  // namespace vevazizov::ridovuri_exit
