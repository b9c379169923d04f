// Dates as day numbers (days since 1970-01-01) and times as microseconds since
// 1970-01-01T00:00:00 UTC, both on the proleptic Gregorian calendar, with the
// text forms of Python's datetime and email.utils. No time-zone database:
// offsets come from the text only.
#pragma once

#include <optional>
#include <string>

namespace vove {

// Year 1..9999, month 1..12, day within the month.
bool valid_ymd(long long y, long long m, long long d);
// datetime.date(y, m, d) as a day number; raises ValueError as Python does.
long long py_date(long long y, long long m, long long d);
// The day number of a year, month and day, checking nothing (any year).
long long days_from_civil(long long y, long long m, long long d);
// Year, month and day of a day number (any sign, proleptic Gregorian).
void civil_from_days(long long days, long long& y, unsigned& m, unsigned& d);
// "YYYY-MM-DD" of a day number.
std::string date_iso(long long days);
// Microseconds since 1970-01-01T00:00:00 UTC now. ZOLVA_TOOL_NOW (an ISO date
// or date-time as fromiso_us reads it) pins it, and with it the two below.
long long now_us();
// Today's date in the local time zone, "YYYY-MM-DD".
std::string today_iso();
// The local time now, "YYYY-MM-DDTHH:MM:SS".
std::string now_local_iso();
// Microseconds of a broken-down time whose zone lies `offset` seconds east of
// UTC. Checks nothing.
long long make_us(long long y, long long mo, long long d, long long h, long long mi, long long s,
                  long long us, long long offset);
// isoformat() of an aware UTC time: "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00".
std::string iso_utc(long long us);
// "YYYY-MM-DD HH:MM UTC".
std::string utc_hm(long long us);
// datetime.fromisoformat(text) converted to UTC (no offset reads as UTC).
std::optional<long long> fromiso_us(const std::string& text);
// email.utils.parsedate_to_datetime(text) converted to UTC (no zone reads as UTC).
std::optional<long long> parsedate_us(const std::string& text);

}  // namespace vove
