// Meeting invitations (.ics) and the meeting start with its time zone: the
// zone's offsets come from the zone table and its three daylight rules alone,
// so a booking reads the same on every machine, whatever its tz data.
#include <cstdio>
#include <map>
#include <memory>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

namespace {

// Truncating division leaves a negative remainder for times before 1970, so the step below borrows
// a day: t = -1 gives day 0 and sec -1, which become day -1 and 86399, or 23:59:59 on 1969-12-31.
void split_time(std::int64_t t, long long& y, unsigned& m, unsigned& d, int& hh, int& mm, int& ss) {
  std::int64_t day = t / 86400, sec = t % 86400;
  if (sec < 0) sec += 86400, --day;
  vove::civil_from_days(day, y, m, d);
  hh = static_cast<int>(sec / 3600);
  mm = static_cast<int>(sec % 3600 / 60);
  ss = static_cast<int>(sec % 60);
}

// Values written into the file unescaped must stay on their content line.
const std::string& raw_value(const std::string& field, const std::string& v) {
  // Bytes are compared as unsigned char, so UTF-8 bytes from 0x80 up pass. With a signed char they
  // would be negative and fall under 0x20.
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F)
      throw CloserError("the " + field + " of the invitation holds a line break or a control character: " +
                        vove::str_repr(v));
  return v;
}

// Floor division by hand, since C++ rounds toward zero: t = -1 must land on day -1, not on day 0.
long long day_of(std::int64_t t) { return t >= 0 ? t / 86400 : -((-t + 86399) / 86400); }
// Day 0 is a Thursday, hence the +3. The second % 7 brings days before 1970 back into 0..6.
long long weekday(long long day) { return ((day + 3) % 7 + 7) % 7; }  // 0 Monday

// Steps from the 1st to the first Sunday (0 to 6 days on), then adds whole weeks. 2026-03-01 is a
// Sunday, so n = 2 gives March 8.
long long nth_sunday(long long y, int month, int n) {
  long long first = seed::make_day(y, month, 1);
  long long d = first + (6 - weekday(first) + 7) % 7;
  return d + 7LL * (n - 1);
}

// Counts back from the 31st, so it holds only for months with 31 days; the callers pass March and
// October. 2026-03-31 is a Tuesday (1), so it goes back 2 days to March 29.
long long last_sunday(long long y, int month) {
  long long d = seed::make_day(y, month, 31);
  return d - (weekday(d) + 1) % 7;
}

// Gives the offset in minutes east of UTC that is in force at the UTC instant t. The year is taken
// from the UTC date; near New Year this does no harm, as no rule switches there.
std::int32_t rule_offset(const Zone& z, std::int64_t t) {
  const std::int32_t s = z.standard;
  if (z.rule.empty()) return s;
  long long y;
  unsigned m, d;
  vove::civil_from_days(day_of(t), y, m, d);
  // Turns an hour of the zone's standard time on a given day into a UTC instant; s is in minutes,
  // so it is scaled by 60.
  auto std_at = [&](long long day, int hour) { return day * 86400 + hour * 3600LL - s * 60LL; };
  bool dst;
  if (z.rule == "us") {
    // The autumn change comes at 2:00 daylight time, which is 1:00 standard, hence the hour 1. For
    // New York in 2026 daylight time runs from March 8 07:00 UTC to November 1 06:00 UTC.
    dst = t >= std_at(nth_sunday(y, 3, 2), 2) && t < std_at(nth_sunday(y, 11, 1), 1);
  } else if (z.rule == "eu") {
    // European zones change together at 01:00 UTC, so the zone's own offset plays no part here.
    dst = t >= last_sunday(y, 3) * 86400 + 3600 && t < last_sunday(y, 10) * 86400 + 3600;
  } else {
    // Southern summer spans New Year, so the test is an "or" of the two ends of the year, not a
    // range. Every rule name other than "us" and "eu" ends up here, so a new rule needs its own
    // branch above.
    dst = t < std_at(nth_sunday(y, 4, 1), 2) || t >= std_at(nth_sunday(y, 10, 1), 2);
  }
  return dst ? s + 60 : s;
}

}  // namespace

// Each entry holds the standard offset in minutes east of UTC and the daylight rule; an empty rule
// means the offset stays the same all year, as for Phoenix. Half-hour zones fit because the unit
// is minutes: Kolkata is 330.
constexpr auto ZONE_TABLE = vove::name_table<Zone>({
    {"UTC", {0, ""}},
    {"Europe/London", {0, "eu"}},
    {"Europe/Dublin", {0, "eu"}},
    {"Europe/Lisbon", {0, "eu"}},
    {"Europe/Paris", {60, "eu"}},
    {"Europe/Berlin", {60, "eu"}},
    {"Europe/Madrid", {60, "eu"}},
    {"Europe/Amsterdam", {60, "eu"}},
    {"Europe/Stockholm", {60, "eu"}},
    {"Europe/Zurich", {60, "eu"}},
    {"Europe/Rome", {60, "eu"}},
    {"Europe/Athens", {120, "eu"}},
    {"Europe/Helsinki", {120, "eu"}},
    {"America/New_York", {-300, "us"}},
    {"America/Toronto", {-300, "us"}},
    {"America/Detroit", {-300, "us"}},
    {"America/Chicago", {-360, "us"}},
    {"America/Denver", {-420, "us"}},
    {"America/Phoenix", {-420, ""}},
    {"America/Los_Angeles", {-480, "us"}},
    {"America/Vancouver", {-480, "us"}},
    {"America/Anchorage", {-540, "us"}},
    {"Pacific/Honolulu", {-600, ""}},
    {"America/Mexico_City", {-360, ""}},
    {"America/Sao_Paulo", {-180, ""}},
    {"Asia/Dubai", {240, ""}},
    {"Asia/Kolkata", {330, ""}},
    {"Asia/Singapore", {480, ""}},
    {"Asia/Shanghai", {480, ""}},
    {"Asia/Hong_Kong", {480, ""}},
    {"Asia/Tokyo", {540, ""}},
    {"Australia/Sydney", {600, "au"}},
    {"Australia/Melbourne", {600, "au"}},
    {"Australia/Brisbane", {600, ""}},
    {"Pacific/Kiritimati", {840, ""}},
    {"Pacific/Pago_Pago", {-660, ""}},
});
const vove::NameView<Zone> ZONES = ZONE_TABLE;

// Keys must be upper case, because zone_name uppercases its input before the lookup, and each
// value must be a name in ZONE_TABLE. EST and EDT both lead to New York: the date, not the
// abbreviation, decides the offset.
constexpr auto ZONE_ALIAS_TABLE = vove::name_table<const char*>({
    {"ET", "America/New_York"},
    {"EST", "America/New_York"},
    {"EDT", "America/New_York"},
    {"CT", "America/Chicago"},
    {"CST", "America/Chicago"},
    {"CDT", "America/Chicago"},
    {"MT", "America/Denver"},
    {"PT", "America/Los_Angeles"},
    {"PST", "America/Los_Angeles"},
    {"PDT", "America/Los_Angeles"},
    {"GMT", "UTC"},
    {"Z", "UTC"},
});
const vove::NameView<const char*> ZONE_ALIASES = ZONE_ALIAS_TABLE;

// Escapes a TEXT value so that its separators and line breaks can't be taken for the file's own
// structure.
std::string ics_text(const std::string& text) {
  // The backslash has to go first; later it would double the backslashes added for ';' and ','. So
  // a;b\c becomes a\;b\\c.
  std::string s = vove::replace_all(text, "\\", "\\\\");
  s = vove::replace_all(s, ";", "\\;");
  s = vove::replace_all(s, ",", "\\,");
  // CRLF is joined into one LF before the loop, or a single break would come out as two \n
  // escapes.
  s = vove::replace_all(s, "\r\n", "\n");
  // A lone CR would end the content line in some readers; it is a line
  // break of the text like LF. Other control characters are not valid TEXT.
  std::string out;
  for (unsigned char c : s) {
    if (c == '\n' || c == '\r')
      out += "\\n";
    else if ((c < 0x20 && c != '\t') || c == 0x7F)
      continue;
    else
      out += static_cast<char>(c);
  }
  return out;
}

// Prepares a parameter value such as a CN. Backslash escapes are not used here: a double quote is
// replaced by an apostrophe, as a quoted value can't contain one.
std::string ics_param(const std::string& text) {
  std::string s;
  for (unsigned char c : vove::replace_all(text, "\"", "'"))
    if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') s += static_cast<char>(c);
  s = ws_join(s);
  // A colon, semicolon or comma would end the value early, so such text is put in quotes: Doe,
  // Jane becomes "Doe, Jane".
  if (vove::re::compile("[:;,]").search(vove::to_u32(s)).matched) return "\"" + s + "\"";
  return s;
}

// Folds a content line into pieces of at most 75 bytes, cutting between code points so that a
// UTF-8 sequence is never split. The last piece gets no line end; build_ics adds it.
std::string ics_fold(const std::string& line) {
  std::vector<std::string> pieces{""};
  size_t count = 0;
  for (const std::string& cp : vove::cps(line)) {
    if (count + cp.size() > 75) {
      // The leading space marks a continuation line and counts toward its 75 bytes, hence count =
      // 1. An ASCII line of 80 characters becomes 75 characters, then a space and 5 more.
      pieces.push_back(" ");
      count = 1;
    }
    pieces.back() += cp;
    count += cp.size();
  }
  return vove::join(pieces, "\r\n");
}

std::string utc_stamp(std::int64_t t) { return dt_str(t, "%04lld%02u%02uT%02d%02d%02dZ"); }

// The pattern must take one long long, two unsigned and three int values in this order, since
// snprintf can't check a pattern passed at run time. Output beyond 63 characters is cut off.
std::string dt_str(std::int64_t t, const char* pattern) {
  long long y;
  unsigned m, d;
  int hh, mm, ss;
  split_time(t, y, m, d, hh, mm, ss);
  char buf[64];
  snprintf(buf, sizeof buf, pattern, y, m, d, hh, mm, ss);
  return buf;
}

// Reads t as it stands, with no zone applied, so a caller wanting local time must add the offset
// first. Hour 0 prints as 12 AM and hour 12 as 12 PM.
std::string human_time(std::int64_t t) {
  long long y;
  unsigned m, d;
  int hh, mm, ss;
  split_time(t, y, m, d, hh, mm, ss);
  char buf[32];
  snprintf(buf, sizeof buf, "%d:%02d %s", hh % 12 == 0 ? 12 : hh % 12, mm, hh < 12 ? "AM" : "PM");
  return buf;
}

std::int64_t parse_stamp(const vove::Val& value) {
  if (!vove::truthy(value)) {
    // With no value given the current time is used, rounded down to whole seconds, also for clocks
    // set before 1970.
    long long us = vove::now_us();
    return us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
  }
  std::string text = vove::strip(seed_plan::str_of(value, "strip"));
  const vove::re::Regex& rx =
      vove::re::compile("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2})(?::(\\d{2}))?Z$");
  vove::re::Match m = rx.search(vove::to_u32(text));
  if (!m.matched) throw CloserError("--stamp wants a UTC time like 2026-11-02T15:04:00Z");
  // A group that took no part in the match counts as 0, so the seconds may be left out.
  auto num = [&](int g) { return m.start(g) >= 0 ? std::stoll(seed::ascii_digits(m.group(g))) : 0LL; };
  long long day = vove::py_date(num(1), num(2), num(3));
  // The pattern checks only the number of digits, so 99:99 gets this far and the ranges have to be
  // tested here.
  if (num(4) > 23) throw vove::PyErr("ValueError", "hour must be in 0..23");
  if (num(5) > 59) throw vove::PyErr("ValueError", "minute must be in 0..59");
  if (num(6) > 59) throw vove::PyErr("ValueError", "second must be in 0..59");
  return day * 86400 + num(4) * 3600 + num(5) * 60 + num(6);
}

// Builds the whole invitation as unfolded content lines, then folds them in one pass. Free text
// goes through ics_text, names through ics_param, and values that are written as they are through
// raw_value, which throws before any output is returned.
std::string build_ics(const std::string& uid, std::int64_t sequence, std::int64_t stamp, std::int64_t start,
                      std::int64_t end, const std::string& summary, const std::string& description,
                      const std::string& location, const std::string& url, const Person& organizer,
                      const Person& attendee, const std::string& zone_label) {
  std::vector<std::string> L = {"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Zolva//reda-dezede 1.0//EN",
                                "CALSCALE:GREGORIAN", "METHOD:REQUEST"};
  // Only real zone names are written. A label such as UTC-05:00 from parse_start has no slash and
  // is left out; the instants are in UTC and don't depend on it.
  if (zone_label.find('/') != std::string::npos || zone_label == "UTC")
    L.push_back("X-WR-TIMEZONE:" + raw_value("zone label", zone_label));
  L.push_back("BEGIN:VEVENT");
  L.push_back("UID:" + raw_value("uid", uid));
  L.push_back("SEQUENCE:" + std::to_string(sequence));
  L.push_back("DTSTAMP:" + utc_stamp(stamp));
  L.push_back("DTSTART:" + utc_stamp(start));
  L.push_back("DTEND:" + utc_stamp(end));
  L.push_back("SUMMARY:" + ics_text(summary));
  L.push_back("DESCRIPTION:" + ics_text(description));
  L.push_back("LOCATION:" + ics_text(location));
  if (!url.empty()) L.push_back("URL:" + raw_value("url", url));
  const std::string org_mail = raw_value("organizer's address", organizer.email);
  L.push_back("ORGANIZER;CN=" + ics_param(organizer.name) + ":mailto:" + org_mail);
  L.push_back("ATTENDEE;CN=" + ics_param(attendee.name) +
              ";CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:" +
              raw_value("attendee's address", attendee.email));
  // The organizer is also listed as an attendee, as chair and already accepted, so only the guest
  // is asked for a reply.
  L.push_back("ATTENDEE;CN=" + ics_param(organizer.name) + ";CUTYPE=INDIVIDUAL;ROLE=CHAIR;PARTSTAT=ACCEPTED:mailto:" +
              org_mail);
  // The alarm is nested inside the event, so its lines must stay between BEGIN:VALARM and
  // END:VALARM and before END:VEVENT. The second DESCRIPTION is the text the reminder shows, ten
  // minutes before the start.
  for (const char* l : {"STATUS:CONFIRMED", "TRANSP:OPAQUE", "BEGIN:VALARM", "ACTION:DISPLAY"}) L.push_back(l);
  L.push_back("DESCRIPTION:" + ics_text(summary));
  for (const char* l : {"TRIGGER:-PT10M", "END:VALARM", "END:VEVENT", "END:VCALENDAR"}) L.push_back(l);
  std::string out;
  // Folding comes after escaping, because escapes add bytes that count toward the limit. Every
  // line, the last one too, ends in CRLF.
  for (const std::string& l : L) out += ics_fold(l) + "\r\n";
  return out;
}

long long parse_day_s(const std::string& text, const std::string& option) { return parse_day(vove::Val(text), option); }

// Turns user input into a table name: " et " is stripped, uppercased, found as an alias and
// becomes America/New_York. When no alias matches, the stripped text is looked up in its original
// case.
std::string zone_name(const std::string& text) {
  std::string name = vove::strip(text);
  auto alias = ZONE_ALIASES.find(vove::upper(name));
  if (alias != ZONE_ALIASES.end()) name = alias->second;
  if (ZONES.count(name)) return name;
  std::vector<std::string> names;
  for (const auto& kv : ZONES) names.push_back(kv.first);
  throw CloserError("unknown time zone " + vove::str_repr(text) + ". Use one of: " + vove::join(names, ", ") +
                    ", or give the start with an offset, like 2026-11-05T10:00-05:00");
}

// Takes a full table name, as zone_name returns it; aliases are not resolved here.
std::int32_t zone_offset(const std::string& zone, std::int64_t t) { return rule_offset(ZONES.at(zone), t); }

// Finds the UTC instant of a wall-clock time by trying each offset the zone can have and keeping
// those that rule_offset confirms at the resulting instant. Returns that instant and its offset in
// minutes.
std::pair<std::int64_t, std::int32_t> local_to_utc(std::int64_t local, const std::string& zone) {
  const Zone& z = ZONES.at(zone);
  std::vector<std::int32_t> cands;
  auto add = [&](std::int32_t c) {
    for (std::int32_t x : cands)
      if (x == c) return;
    cands.push_back(c);
  };
  if (!z.rule.empty()) add(z.standard + 60);
  add(z.standard);
  std::optional<std::pair<std::int64_t, std::int32_t>> best;
  for (std::int32_t c : cands) {
    std::int64_t u = local - c * 60LL;
    // In New York on 2026-03-08, 02:30 fails both ways: -240 gives 06:30 UTC, where -300 still
    // holds, and -300 gives 07:30 UTC, where -240 already does. No candidate is left and the error
    // below is thrown.
    if (zone_offset(zone, u) != c) continue;
    // When clocks go back a time occurs twice, and the earlier instant wins: 01:30 in New York on
    // 2026-11-01 becomes 05:30 UTC, still daylight time, not 06:30 UTC.
    if (!best || u < best->first || (u == best->first && c < best->second)) best = std::make_pair(u, c);
  }
  if (!best)
    throw CloserError(dt_str(local, "%04lld-%02u-%02u %02d:%02d:%02d") + " does not exist in " + zone +
                      ": the clocks jump forward that night");
  return *best;
}

// Reads the start in one of three forms: with Z, with a numeric offset, or bare. Only the bare
// form looks at tz, so an unknown zone there goes unnoticed when the start carries its own offset.
StartTime parse_start(const vove::Val& value, const std::string& tz) {
  std::string text = vove::strip(vove::truthy(value) ? vove::pystr(value) : "");
  const vove::re::Regex& rx = vove::re::compile(
      "^(\\d{4}-\\d{2}-\\d{2})[ T](\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\s*(Z|[+-]\\d{2}:?\\d{2})?$");
  vove::re::Match m = rx.search(vove::to_u32(text));
  if (!m.matched) throw CloserError("--start wants a time like \"2026-11-05 10:00\" (in --tz) or 2026-11-05T15:00Z");
  long long day = parse_day_s(m.group(1), "--start");
  auto num = [&](int g) { return m.start(g) >= 0 ? std::stoll(seed::ascii_digits(m.group(g))) : 0LL; };
  long long h = num(2), mi = num(3), s = num(4);
  if (h > 23 || mi > 59 || s > 59) throw CloserError("--start: " + text + " is not a real time");
  StartTime st;
  // The wall-clock time counted in seconds as if it were UTC; each branch below subtracts its
  // offset to get the real instant.
  st.local = day * 86400 + h * 3600 + mi * 60 + s;
  std::string des = m.start(5) >= 0 ? m.group(5) : "";
  if (des == "Z") {
    st.utc = st.local;
    st.label = "UTC";
    st.offset = 0;
  } else if (!des.empty()) {
    std::vector<std::string> c = vove::cps(seed::ascii_digits(des));
    int hours = std::stoi(c[1] + c[2]);
    // Minutes are read from the end, so +0530 and +05:30 give the same result with or without the
    // colon.
    int minutes = std::stoi(c[c.size() - 2] + c[c.size() - 1]);
    // An offset beyond any clock's (+99:99) would move the call by days.
    if (hours > 23 || minutes > 59) throw CloserError("--start: " + text + " is not a real time");
    int off = hours * 60 + minutes;
    // The sign is applied to the total, not to the hours alone: -03:30 is -210 minutes, and the
    // UTC time is 3.5 hours later than the local one.
    if (c[0] == "-") off = -off;
    st.offset = off;
    st.utc = st.local - off * 60LL;
    if (off == 0) {
      st.label = "UTC";
    } else {
      char buf[32];
      // The label is built from the absolute value; dividing -210 directly would give a minus sign
      // in the minutes as well.
      int a = off < 0 ? -off : off;
      snprintf(buf, sizeof buf, "%s%02d:%02d", off < 0 ? "-" : "+", a / 60, a % 60);
      st.label = std::string("UTC") + buf;
    }
  } else {
    std::string zone = zone_name(tz);
    // For 2026-11-05 10:00 in America/New_York this gives an offset of -300 and 15:00 UTC.
    auto [u, off] = local_to_utc(st.local, zone);
    st.utc = u;
    st.offset = off;
    st.label = zone;
  }
  return st;
}

}  // namespace vevazizov::seed_closer
