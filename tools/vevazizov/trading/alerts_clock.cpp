// The New York market clock: offsets, dates, the exchange calendar, sessions,
// the moment of a --now value and the market-status object.
#include <cstdio>
#include <cstdlib>

#include "runtime/datetime.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/alerts_core.h"

namespace vevazizov::alerts_core {

using vove::Val;

const char* const EXCHANGE_SITE = "https://www.nyse.com/markets/hours-calendars";

// C++ division truncates toward zero, so a negative quotient with a remainder is moved down by
// one: -1 / 86400 gives 0 and becomes -1. That puts a moment just before 1970 on the day before,
// not on day 0.
long long floor_div(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

namespace {

constexpr long long DAY_US = 86400000000LL;
constexpr long long HOUR_US = 3600000000LL;

}  // namespace

// The United States rule since 2007: second Sunday of March 07:00 UTC to the
// first Sunday of November 06:00 UTC. Used when the zone database is missing.
int us_rule_offset(long long t) {
  // The year is taken from the UTC date. Around New Year that may differ from the New York year,
  // but both switch dates lie months away, so the answer is the same.
  long long d = floor_div(t, DAY_US);
  long long y;
  unsigned m, dd;
  vove::civil_from_days(d, y, m, dd);
  // Day 0 was a Thursday, and (0 + 3) % 7 = 3 with Monday as 0. The second modulo keeps days
  // before 1970 within 0 to 6. A Sunday has wd 6 and is returned unchanged; a Monday moves on six
  // days.
  auto first_sunday_on_or_after = [](long long day) {
    long long wd = ((day + 3) % 7 + 7) % 7;  // 0 = Monday
    return day + (6 - wd);
  };
  // March 8 is the earliest date a second Sunday can have, November 1 the earliest for a first
  // Sunday. In 2026 both dates are Sundays themselves.
  long long s = first_sunday_on_or_after(vove::days_from_civil(y, 3, 8));
  long long e = first_sunday_on_or_after(vove::days_from_civil(y, 11, 1));
  // Both switches happen at 02:00 local time: 7 hours after UTC midnight in March, while -5 still
  // holds, and 6 hours in November, while -4 does. The first instant of summer time already gives
  // -4, and the end instant gives -5.
  if (s * DAY_US + 25200000000LL <= t && t < e * DAY_US + 21600000000LL) return -4;
  return -5;
}

long long parse_now(const Twin& tw, const Val& v) {
  if (!vove::truthy(v)) {
    long long us = vove::now_us();
    return us / 1000000 * 1000000;
  }
  // Z is rewritten as a numeric offset, so the sign search further down treats UTC like any other
  // offset.
  std::string text = vove::replace_all(vove::strip(vove::pystr(v)), "Z", "+00:00");
  std::optional<long long> r = vove::fromiso_us(text);
  if (!r) {
    if (tw.day) tw.fail("--now wants a time like \"2026-10-19 10:15\" (New York) or ...Z (UTC)");
    tw.fail("--now wants an ISO time like 2026-10-13T09:31 (New York) or ...Z (UTC)");
  }
  // The search starts behind the date and its separator, or the hyphens of the date would pass for
  // an offset: position 11 for "2026-10-19 10:15", 9 for a compact date such as "20261019T1015". A
  // bare date is too short to search and counts as New York time.
  size_t from = (text.size() >= 10 && text[4] == '-') ? 11 : 9;
  if (text.size() > from && text.find_first_of("+-", from) != std::string::npos) return *r;
  // Without an offset, r is the wall time counted as if it were UTC. Summer time is tried first:
  // 10:15 in October gives 14:15 UTC, where -4 holds, and is returned. 10:15 in January fails that
  // test and becomes 15:15 UTC. The repeated 01:30 in November resolves to its first pass, and the
  // skipped 02:30 in March lands on 03:30 summer time.
  long long a = *r + 4 * HOUR_US;
  if (trader_alerts::eastern_offset(a) == -4) return a;
  return *r + 5 * HOUR_US;
}

std::optional<long long> hhmm(const Val& v) {
  if (!vove::truthy(v)) return std::nullopt;
  std::string text = vove::strip(vove::pystr(v));
  size_t c = text.find(':');
  if (text.empty() || c == std::string::npos) return std::nullopt;
  std::string h = text.substr(0, c), m = text.substr(c + 1);
  auto digits = [](const std::string& s) {
    if (s.empty()) return false;
    for (char ch : s)
      if (ch < '0' || ch > '9') return false;
    return true;
  };
  // The minute needs exactly two digits with the first at most 5, so it stays within 00 to 59.
  // Text with seconds fails here too, because its second colon is no digit.
  if (!digits(h) || !digits(m) || h.size() > 2 || m.size() != 2 || m[0] > '5') return std::nullopt;
  long long hv = std::atoll(h.c_str());
  // A one-digit hour cannot pass 9, so just the two-digit form needs the limit. "9:35" gives 575,
  // and "24:00" is refused.
  if (h.size() == 2 && hv > 23) return std::nullopt;
  return hv * 60 + std::atoll(m.c_str());
}

bool ymd_text(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  if (s.size() != 10) return false;
  for (size_t i = 0; i < 10; i++) {
    if (i == 4 || i == 7) {
      if (s[i] != '-') return false;
    } else if (s[i] < '0' || s[i] > '9') {
      return false;
    }
  }
  return true;
}

// The exit status is 0 while the exchange is open and 1 while it is closed, in JSON and text form
// alike, so a script can test it without reading the output.
int cmd_clock(const Twin& tw, const Val& args) {
  long long now = parse_now(tw, vove::get(args, "now"));
  Val st = trader_alerts::market_status(now);
  if (vove::truthy(vove::get(args, "json"))) {
    vove::DumpOpts o;
    o.indent = 2;
    vove::out(vove::dumps(st, o) + "\n");
  } else {
    bool open = vove::B(st, "open");
    vove::out("New York " + vove::S(st, "now_new_york") + " (" + vove::S(st, "weekday") + "): NYSE " +
              (open ? "OPEN" : "closed") + ", " + vove::S(st, "reason") + ".\n");
    // market_status sets "opens" and "closes" on trading days alone; a weekend or holiday prints
    // no session line.
    if (vove::truthy(vove::dget(st, "opens"))) {
      std::string line = "Today's session: " + vove::S(st, "opens") + " to " + vove::S(st, "closes");
      Val ec = vove::get(st, "early_close");
      if (ec.is_str() && !ec.s.empty()) line += " (early close: " + ec.s + ")";
      vove::out(line + ".\n");
    }
    if (!open && vove::truthy(vove::dget(st, "next_open")))
      vove::out("Next open: " + vove::S(st, "next_open") + " New York.\n");
    if (!vove::B(st, "calendar_known"))
      vove::out(std::string("Holiday list covers 2026 and 2027 only: check ") + EXCHANGE_SITE +
                " for this date.\n");
  }
  return vove::B(st, "open") ? 0 : 1;
}

}  // namespace vevazizov::alerts_core

namespace vevazizov::trader_alerts {

using vove::Val;
using alerts_core::floor_div;

// Dates are matched as text against day_iso, so rows must keep the YYYY-MM-DD form. Adding a year
// also means widening the calendar_known test in market_status and the messages that name the
// covered years.
constexpr DayRow HOLIDAY_ROWS[] = {
    {"2026-01-01", "New Year's Day"},
    {"2026-01-19", "Martin Luther King, Jr. Day"},
    {"2026-02-16", "Washington's Birthday"},
    {"2026-04-03", "Good Friday"},
    {"2026-05-25", "Memorial Day"},
    {"2026-06-19", "Juneteenth National Independence Day"},
    {"2026-07-03", "Independence Day (observed)"},
    {"2026-09-07", "Labor Day"},
    {"2026-11-26", "Thanksgiving Day"},
    {"2026-12-25", "Christmas Day"},
    {"2027-01-01", "New Year's Day"},
    {"2027-01-18", "Martin Luther King, Jr. Day"},
    {"2027-02-15", "Washington's Birthday"},
    {"2027-03-26", "Good Friday"},
    {"2027-05-31", "Memorial Day"},
    {"2027-06-18", "Juneteenth National Independence Day (observed)"},
    {"2027-07-05", "Independence Day (observed)"},
    {"2027-09-06", "Labor Day"},
    {"2027-11-25", "Thanksgiving Day"},
    {"2027-12-24", "Christmas Day (observed)"},
};

constexpr DayRow EARLY_CLOSE_ROWS[] = {
    {"2026-11-27", "day after Thanksgiving"},
    {"2026-12-24", "Christmas Eve"},
    {"2027-11-26", "day after Thanksgiving"},
};

const DayTable NYSE_HOLIDAYS = HOLIDAY_ROWS;
const DayTable NYSE_EARLY_CLOSE = EARLY_CLOSE_ROWS;

// Today's United States rule for every year: the clock's answers depend on
// its arguments alone, never on the tz data of the machine it runs on.
int eastern_offset(long long t) { return alerts_core::us_rule_offset(t); }

std::string day_iso(long long day) { return vove::date_iso(day); }

// The flag changes only the layout, not the time, so a caller wanting New York time must add the
// offset first, as market_status does. Flooring keeps sod within 0 to 86399 even for negative t:
// -1 gives 1969-12-31T23:59:59Z.
std::string strf(long long t, bool flag) {
  long long secs = floor_div(t, 1000000);
  long long day = floor_div(secs, 86400);
  long long sod = secs - day * 86400;
  long long y;
  unsigned m, d;
  vove::civil_from_days(day, y, m, d);
  char buf[80];
  if (flag)
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", y, m, d, int(sod / 3600),
                  int(sod / 60 % 60), int(sod % 60));
  else
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d", y, m, d, int(sod / 3600), int(sod / 60 % 60));
  return buf;
}

// The text is the reason shown for a closed day and is empty for a trading day. Weekends are
// settled before the table is searched.
std::pair<bool, std::string> trading_day(long long day) {
  long long wd = ((day + 3) % 7 + 7) % 7;
  if (wd >= 5) return {false, "weekend"};
  std::string iso = day_iso(day);
  for (const auto& row : NYSE_HOLIDAYS)
    if (row.first == iso) return {false, std::string("NYSE holiday: ") + row.second};
  return {true, ""};
}

// The pair holds minutes after New York midnight: 570 is 09:30, CLOSE_M is 16:00 and EARLY_M is
// 13:00. A closed day gives nothing.
std::optional<std::pair<long long, long long>> session(long long day) {
  if (!trading_day(day).first) return std::nullopt;
  std::string iso = day_iso(day);
  for (const auto& row : NYSE_EARLY_CLOSE)
    if (row.first == iso) return std::make_pair(570LL, EARLY_M);
  return std::make_pair(570LL, CLOSE_M);
}

long long parse_now(const Val& v) { return alerts_core::parse_now(alerts_core::TRADER, v); }

Val market_status(long long t) {
  static const char* const DAYS[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  const long long DAY_US = 86400000000LL;
  // n is New York wall time on the same microsecond scale. The day, the weekday and the time of
  // day below must come from n, not t, or late evenings would fall on the next date.
  long long n = t + (long long)eastern_offset(t) * 3600000000LL;
  long long day = floor_div(n, DAY_US);
  auto [trading, reason] = trading_day(day);
  std::string iso = day_iso(day);
  Val early;
  for (const auto& row : NYSE_EARLY_CLOSE)
    if (row.first == iso) {
      early = Val(row.second);
      break;
    }
  long long y;
  unsigned mo, d;
  vove::civil_from_days(day, y, mo, d);
  Val st = Val::dict();
  st.d->set("now_new_york", strf(n, false));
  st.d->set("date", iso);
  st.d->set("weekday", DAYS[((day + 3) % 7 + 7) % 7]);
  st.d->set("calendar_known", y == 2026 || y == 2027);
  st.d->set("open", false);
  st.d->set("reason", reason);
  st.d->set("early_close", early);
  auto s = session(day);
  long long x = n - day * DAY_US;
  auto hm = [](long long m) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", m / 60, m % 60);
    return std::string(buf);
  };
  // On a closed day the reason from trading_day stands; on a trading day one of the three cases
  // replaces it. The open counts as inside the session and the close as outside: 09:30:00 is open,
  // 16:00:00 is after the close.
  if (s) {
    st.d->set("opens", hm(s->first));
    st.d->set("closes", hm(s->second));
    if (x < s->first * 60000000LL) {
      st.d->set("reason", "before the open");
    } else if (x < s->second * 60000000LL) {
      st.d->set("open", true);
      st.d->set("reason", "regular session");
    } else {
      st.d->set("reason", "after the close");
    }
  }
  // Today qualifies only before its own open. After the close on Thursday 2026-07-02 the scan
  // passes the Friday holiday and the weekend and stops at 2026-07-06. Every session starts at
  // minute 570, which is why 09:30 can be fixed text.
  long long g = (s && x < s->first * 60000000LL) ? day : day + 1;
  for (long long k = g; k <= g + 14; k++)
    if (session(k)) {
      st.d->set("next_open", day_iso(k) + " 09:30");
      break;
    }
  return st;
}

}  // namespace vevazizov::trader_alerts

namespace vevazizov::ridovuri_alerts {

// The twin passed on affects just the wording when --now cannot be read; the time rules are
// shared.
long long parse_now(const vove::Val& v) { return alerts_core::parse_now(alerts_core::DAY, v); }
std::optional<long long> hhmm(const vove::Val& v) { return alerts_core::hhmm(v); }
bool ymd_text(std::string s) { return alerts_core::ymd_text(std::move(s)); }

}  // namespace vevazizov::ridovuri_alerts
