// The New York market clock through both alerts tools: normal days, early
// closes, holidays, weekends, years outside the holiday table, daylight-saving
// switches and unreadable --now values.
#include <gtest/gtest.h>

#include "support/cli_cases.h"

namespace {

using zt::CliCase;
using zt::exact;

// Puts the subcommand ahead of the options, because --json and --now belong to it and are refused
// before it. The tool argument is only the prefix: "trader" becomes "trader-alerts/alerts".
std::vector<std::string> clock(const std::string& tool, std::vector<std::string> more) {
  std::vector<std::string> a = {tool + "-alerts/alerts", "clock"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// Both tools are used in turn against the same expectations, except for an unreadable --now, where
// each has its own message. A closed market is told by exit code 1 as well as by the text, so
// scripts can rely on either.
TEST(AlertsClock, SessionsHolidaysAndEarlyCloses) {
  // The session includes 09:30 and excludes its closing time. The next open skips weekends and
  // holidays together: after Thursday 2026-12-24 come Christmas, Saturday and Sunday, which leaves
  // Monday the 28th. Times ending in Z are converted first, so 2027-12-31T23:00:00Z is 18:00 in
  // New York, and the following open already lies outside the covered years. The pinned time
  // 14:15:42.5Z gives 10:15, with the seconds cut off. A well-formed date that does not exist,
  // 2026-02-30, is refused like any other unreadable value.
  zt::run_cli_cases({
      {.name = "regular session",
       .args = clock("trader", {"--now", "2026-10-13 10:15"}),
       .out = exact("New York 2026-10-13 10:15 (Tuesday): NYSE OPEN, regular session.\n"
                    "Today's session: 09:30 to 16:00.\n"),
       .err = exact("")},
      {.name = "before the open",
       .args = clock("trader", {"--now", "2026-10-13 08:00"}),
       .out = exact("New York 2026-10-13 08:00 (Tuesday): NYSE closed, before the open.\n"
                    "Today's session: 09:30 to 16:00.\nNext open: 2026-10-13 09:30 New York.\n"),
       .exit_code = 1},
      {.name = "09:30 exactly is open",
       .args = clock("trader", {"--now", "2026-10-13T09:30:00"}),
       .out = exact("New York 2026-10-13 09:30 (Tuesday): NYSE OPEN, regular session.\n"
                    "Today's session: 09:30 to 16:00.\n")},
      {.name = "16:00 exactly is after the close",
       .args = clock("ridovuri", {"--now", "2026-10-13 16:00"}),
       .out = exact("New York 2026-10-13 16:00 (Tuesday): NYSE closed, after the close.\n"
                    "Today's session: 09:30 to 16:00.\nNext open: 2026-10-14 09:30 New York.\n"),
       .exit_code = 1},
      {.name = "early close, after it",
       .args = clock("trader", {"--now", "2026-11-27 14:00"}),
       .out = exact("New York 2026-11-27 14:00 (Friday): NYSE closed, after the close.\n"
                    "Today's session: 09:30 to 13:00 (early close: day after Thanksgiving).\n"
                    "Next open: 2026-11-30 09:30 New York.\n"),
       .exit_code = 1},
      {.name = "Christmas Eve then a holiday and a weekend",
       .args = clock("ridovuri", {"--now", "2026-12-24 13:30"}),
       .out = exact("New York 2026-12-24 13:30 (Thursday): NYSE closed, after the close.\n"
                    "Today's session: 09:30 to 13:00 (early close: Christmas Eve).\n"
                    "Next open: 2026-12-28 09:30 New York.\n"),
       .exit_code = 1},
      {.name = "weekend",
       .args = clock("trader", {"--now", "2026-10-17 12:00"}),
       .out = exact("New York 2026-10-17 12:00 (Saturday): NYSE closed, weekend.\n"
                    "Next open: 2026-10-19 09:30 New York.\n"),
       .exit_code = 1},
      {.name = "weekend before a holiday Monday",
       .args = clock("trader", {"--now", "2027-01-16 12:00"}),
       .out = exact("New York 2027-01-16 12:00 (Saturday): NYSE closed, weekend.\n"
                    "Next open: 2027-01-19 09:30 New York.\n"),
       .exit_code = 1},
      {.name = "holiday",
       .args = clock("trader", {"--now", "2026-11-26 12:00"}),
       .out = exact("New York 2026-11-26 12:00 (Thursday): NYSE closed, NYSE holiday: Thanksgiving Day.\n"
                    "Next open: 2026-11-27 09:30 New York.\n"),
       .exit_code = 1},
      {.name = "outside the holiday table",
       .args = clock("trader", {"--now", "2028-03-01 10:00"}),
       .out = exact("New York 2028-03-01 10:00 (Wednesday): NYSE OPEN, regular session.\n"
                    "Today's session: 09:30 to 16:00.\n"
                    "Holiday list covers 2026 and 2027 only: check https://www.nyse.com/markets/hours-calendars "
                    "for this date.\n")},
      {.name = "JSON form",
       .args = clock("trader", {"--now", "2026-10-13 10:15", "--json"}),
       .out = exact(R"({
  "now_new_york": "2026-10-13 10:15",
  "date": "2026-10-13",
  "weekday": "Tuesday",
  "calendar_known": true,
  "open": true,
  "reason": "regular session",
  "early_close": null,
  "opens": "09:30",
  "closes": "16:00",
  "next_open": "2026-10-14 09:30"
}
)")},
      {.name = "JSON after the close of the last covered day",
       .args = clock("ridovuri", {"--json", "--now", "2027-12-31T23:00:00Z"}),
       .out = exact(R"({
  "now_new_york": "2027-12-31 18:00",
  "date": "2027-12-31",
  "weekday": "Friday",
  "calendar_known": true,
  "open": false,
  "reason": "after the close",
  "early_close": null,
  "opens": "09:30",
  "closes": "16:00",
  "next_open": "2028-01-03 09:30"
}
)"),
       .exit_code = 1},
      {.name = "the clock itself, pinned",
       .args = clock("trader", {}),
       .out = exact("New York 2026-10-19 10:15 (Monday): NYSE OPEN, regular session.\n"
                    "Today's session: 09:30 to 16:00.\n"),
       .env = {{"ZOLVA_TOOL_NOW", "2026-10-19T14:15:42.5Z"}}},
      {.name = "unreadable --now, trading tool",
       .args = clock("trader", {"--now", "yesterday"}),
       .out = exact(""),
       .err = exact("alerts: --now wants an ISO time like 2026-10-13T09:31 (New York) or ...Z (UTC)\n"),
       .exit_code = 1},
      {.name = "unreadable --now, day-trading tool",
       .args = clock("ridovuri", {"--now", "2026-02-30"}),
       .err = exact("alerts: --now wants a time like \"2026-10-19 10:15\" (New York) or ...Z (UTC)\n"),
       .exit_code = 1},
      {.name = "no subcommand prints the help and fails",
       .args = {"trader-alerts/alerts"},
       .out = zt::contains("usage: alerts [-h] {clock,quote,check,add,list,reset} ...\n"),
       .exit_code = 1},
      {.name = "options belong to the subcommands",
       .args = {"trader-alerts/alerts", "--json", "clock"},
       .err = zt::contains("alerts: error: unrecognized arguments: --json"),
       .exit_code = 2},
  });
}

// The New York offset around the switches, seen through the wall time the
// clock prints for UTC moments.
TEST(AlertsClock, DaylightSavingSwitches) {
  // A moment in UTC and the New York wall time expected for it; the tool prints no seconds, so
  // 06:59:59 ends as 01:59.
  struct Row {
    const char* utc;
    const char* ny;
  };
  // The pairs sit on both sides of each switch. On 2026-03-08, 06:59:59Z is still five hours
  // behind and gives 01:59, and one second later the offset is four hours and gives 03:00. In
  // November 05:59:59Z gives 01:59 and 06:00:00Z falls back to 01:00. The 1999 row follows from
  // the same rule: daylight time lasts to the first Sunday in November, so 06:30Z on October 31 is
  // 02:30.
  const Row rows[] = {
      {"2026-03-08T06:59:59Z", "2026-03-08 01:59"}, {"2026-03-08T07:00:00Z", "2026-03-08 03:00"},
      {"2026-11-01T05:59:59Z", "2026-11-01 01:59"}, {"2026-11-01T06:00:00Z", "2026-11-01 01:00"},
      {"2027-03-14T07:00:00Z", "2027-03-14 03:00"}, {"2027-11-07T06:00:00Z", "2027-11-07 01:00"},
      {"2031-07-01T12:00:00Z", "2031-07-01 08:00"}, {"2031-01-01T12:00:00Z", "2031-01-01 07:00"},
      // One rule for every year, whatever the machine's tz data says of the
      // past: before 2007 daylight time began in April, here in March.
      {"2005-03-20T12:00:00Z", "2005-03-20 08:00"}, {"2005-03-13T06:59:59Z", "2005-03-13 01:59"},
      {"2005-03-13T07:00:00Z", "2005-03-13 03:00"}, {"1999-10-31T06:30:00Z", "1999-10-31 02:30"},
  };
  for (const Row& r : rows) {
    // The exit code is left unchecked on purpose of the data: many of these moments fall on a
    // Sunday or at night, when a closed market ends the run with 1.
    zt::CmdResult res = zt::run_tool({"trader-alerts/alerts", "clock", "--json", "--now", r.utc});
    // The search includes the key and both quotes, so the whole value must match and next_open
    // cannot satisfy it by chance.
    EXPECT_NE(res.out.find(std::string("\"now_new_york\": \"") + r.ny + "\""), std::string::npos) << r.utc << "\n"
                                                                                                   << res.out;
  }
  // Wall times that do not exist move forward; doubled ones take daylight time.
  zt::CmdResult gap = zt::run_tool({"trader-alerts/alerts", "clock", "--json", "--now", "2026-03-08 02:30"});
  // 02:30 is skipped on that night. Read with the winter offset of five hours it is 07:30Z, and
  // that moment prints as 03:30 in daylight time.
  EXPECT_NE(gap.out.find("\"now_new_york\": \"2026-03-08 03:30\""), std::string::npos) << gap.out;
  // 05:30Z less four hours is 01:30, the first of the two passes through that hour. The second, at
  // 06:30Z, has the same wall time, and the output names no offset to tell them apart.
  zt::CmdResult twice = zt::run_tool({"trader-alerts/alerts", "clock", "--json", "--now", "2026-11-01T05:30:00Z"});
  EXPECT_NE(twice.out.find("\"now_new_york\": \"2026-11-01 01:30\""), std::string::npos) << twice.out;
}

}  // namespace
