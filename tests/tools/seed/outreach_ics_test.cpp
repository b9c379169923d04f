// Calendar invitations and meeting times: the exact .ics lines, the start
// options, and zone offsets across years checked against python3's zoneinfo.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "runtime/errors.h"
#include "runtime/text.h"
#include "support/python_oracle.h"
#include "tools/vevazizov_seed/outreach.h"

namespace {

namespace sc = vevazizov::seed_closer;
using vove::Val;

// Like its namesake for formatting, but it also catches CloserError, which gets a fixed prefix
// while a PyErr brings its own type name. Tests of numeric results wrap them in to_string to pass
// through here.
std::string outcome(const std::function<std::string()>& f) {
  try {
    return f();
  } catch (const sc::CloserError& e) {
    return std::string("CloserError: ") + e.what();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
}

TEST(OutreachIcs, InvitationText) {
  // The arguments carry the awkward characters on purpose: comma, semicolon and backslash in the
  // summary, both kinds of line break in the description, double quotes and doubled spaces in one
  // name, a comma in the other.
  const std::string ics = sc::build_ics(
      "book-7@acme.io", 2, 1790000000, 1793370000, 1793371800, "Intro, pricing; Q&A \\ notes", "Line one\r\nLine two\nthree",
      "", "https://meet.example/abc", {"The  \"Seed\"  Fund", "ana@acme.io"}, {"Fund, Partner", "bo@fund.vc"},
      "America/New_York");
  // Times are written in UTC even though the meeting's zone is New York; the zone shows up just in
  // X-WR-TIMEZONE. The organizer is listed a second time as an attendee who has already accepted.
  // Double quotes in a name become single ones, and the name with a comma is put in quotes. Both
  // ATTENDEE lines break after exactly 75 bytes, and the space that opens the next line belongs to
  // the fold, not to the value.
  EXPECT_EQ(ics,
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Zolva//reda-dezede 1.0//EN\r\nCALSCALE:GREGORIAN\r\n"
            "METHOD:REQUEST\r\nX-WR-TIMEZONE:America/New_York\r\nBEGIN:VEVENT\r\nUID:book-7@acme.io\r\nSEQUENCE:2\r\n"
            "DTSTAMP:20260921T141320Z\r\nDTSTART:20261030T142000Z\r\nDTEND:20261030T145000Z\r\n"
            "SUMMARY:Intro\\, pricing\\; Q&A \\\\ notes\r\nDESCRIPTION:Line one\\nLine two\\nthree\r\nLOCATION:\r\n"
            "URL:https://meet.example/abc\r\nORGANIZER;CN=The 'Seed' Fund:mailto:ana@acme.io\r\n"
            "ATTENDEE;CN=\"Fund, Partner\";CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT\r\n"
            " =NEEDS-ACTION;RSVP=TRUE:mailto:bo@fund.vc\r\n"
            "ATTENDEE;CN=The 'Seed' Fund;CUTYPE=INDIVIDUAL;ROLE=CHAIR;PARTSTAT=ACCEPTED:\r\n mailto:ana@acme.io\r\n"
            "STATUS:CONFIRMED\r\nTRANSP:OPAQUE\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
            "DESCRIPTION:Intro\\, pricing\\; Q&A \\\\ notes\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  // An empty url leaves out its line, whereas the empty location above kept its own. A
  // fixed-offset label such as UTC-05:00 is no zone name, so X-WR-TIMEZONE goes too; plain UTC
  // keeps it.
  const std::string no_url = sc::build_ics("u", 0, 0, 0, 0, "s", "", "", "", {"A", "a@x"}, {"B", "b@y"}, "UTC-05:00");
  EXPECT_EQ(no_url.find("URL:"), std::string::npos);
  EXPECT_EQ(no_url.find("X-WR-TIMEZONE"), std::string::npos);
  EXPECT_NE(sc::build_ics("u", 0, 0, 0, 0, "s", "", "", "", {"A", "a@x"}, {"B", "b@y"}, "UTC").find("X-WR-TIMEZONE:UTC\r\n"),
            std::string::npos);
  // Values written raw may not smuggle in another content line; text values
  // turn a lone CR into a line break and lose other controls.
  EXPECT_EQ(outcome([] {
              return sc::build_ics("u\r\nATTENDEE:mailto:evil@x", 0, 0, 0, 0, "s", "", "", "", {"A", "a@x"}, {"B", "b@y"},
                                   "UTC");
            }),
            "CloserError: the uid of the invitation holds a line break or a control character: "
            "'u\\r\\nATTENDEE:mailto:evil@x'");
  // A single trailing line break is enough for the url to be refused. Just the start of the
  // message is compared, enough to show which field it names.
  EXPECT_EQ(outcome([] {
              return sc::build_ics("u", 0, 0, 0, 0, "s", "", "", "https://x\n", {"A", "a@x"}, {"B", "b@y"}, "UTC");
            }).substr(0, 24),
            "CloserError: the url of ");
  // The literal is split because "\x01c" would be read as one escape.
  EXPECT_EQ(sc::ics_text("a\rb\x01" "c"), "a\\nbc");
  // In a parameter a line break becomes a space, unlike in a text value, where it becomes an
  // escaped \n.
  EXPECT_EQ(sc::ics_param("Fund\r\nPartner"), "Fund Partner");

  // The limit is 75 bytes before the line break: 75 stay whole, and the 76th moves to a new line
  // after one space.
  EXPECT_EQ(sc::ics_fold(std::string(75, 'a')), std::string(75, 'a'));
  EXPECT_EQ(sc::ics_fold(std::string(76, 'a')), std::string(75, 'a') + "\r\n a");
  std::string e40;
  for (int i = 0; i < 40; ++i) e40 += "\xC3\xA9";
  // A fold may not cut a two-byte letter. "X:" and 36 letters take 74 bytes and a 37th would end
  // at 76, so the line breaks at 74 and the last four letters follow.
  EXPECT_EQ(sc::ics_fold("X:" + e40), "X:" + e40.substr(0, 72) + "\r\n " + e40.substr(72));
  EXPECT_EQ(sc::utc_stamp(0), "19700101T000000Z");
  // Times before 1970 must round down to the day before; rounding toward zero would put second -1
  // on January 1.
  EXPECT_EQ(sc::utc_stamp(-1), "19691231T235959Z");
  // The argument counts seconds since midnight. Hour 0 reads as 12 AM and hour 12 as 12 PM, and
  // leftover seconds are cut, not rounded: 86399 stays at 11:59 PM.
  EXPECT_EQ(sc::human_time(0), "12:00 AM");
  EXPECT_EQ(sc::human_time(12 * 3600 + 1800), "12:30 PM");
  EXPECT_EQ(sc::human_time(13 * 3600 + 300), "1:05 PM");
  EXPECT_EQ(sc::human_time(86399), "11:59 PM");
  // Seconds may be left out, but the T and the Z may not, as the next cases show. A stamp of the
  // right form with an impossible hour or day gives a ValueError instead of the usage message.
  EXPECT_EQ(sc::parse_stamp(Val("2026-11-02T15:04Z")), 1793631840);
  for (const char* bad : {"2026-11-02 15:04:00Z", "2026-11-02T15:04:00"})
    EXPECT_EQ(outcome([&] { return std::to_string(sc::parse_stamp(Val(bad))); }),
              "CloserError: --stamp wants a UTC time like 2026-11-02T15:04:00Z");
  EXPECT_EQ(outcome([] { return std::to_string(sc::parse_stamp(Val("2026-11-02T24:00:00Z"))); }),
            "ValueError: hour must be in 0..23");
  EXPECT_EQ(outcome([] { return std::to_string(sc::parse_stamp(Val("2026-02-30T10:00:00Z"))); }),
            "ValueError: day is out of range for month");
  EXPECT_EQ(outcome([] { return std::to_string(sc::parse_stamp(Val(5))); }),
            "AttributeError: 'int' object has no attribute 'strip'");
}

TEST(OutreachZones, StartOptions) {
  // Joins the three results in one string: UTC seconds, the zone's label, and the offset from UTC
  // in minutes.
  auto start = [](const std::string& s, const std::string& tz) {
    return outcome([&] {
      sc::StartTime st = sc::parse_start(Val(s), tz);
      return std::to_string(st.utc) + " " + st.label + " " + std::to_string(st.offset);
    });
  };
  // November 5 falls after the end of daylight time, so ET is -300 minutes and 10:00 there is
  // 15:00 UTC.
  EXPECT_EQ(start("2026-11-05 10:00", "ET"), "1793890800 America/New_York -300");
  // A zone written in the time itself wins, and --tz is then not even checked: the made-up name
  // passes.
  EXPECT_EQ(start("2026-11-05T15:00Z", "Mars/Base"), "1793890800 UTC 0");
  EXPECT_EQ(start("2026-11-05T10:00-05:00", ""), "1793890800 UTC-05:00 -300");
  EXPECT_EQ(start("2026-11-05 10:00 -0500", ""), "1793890800 UTC-05:00 -300");
  // A zero offset of either sign gets the plain label UTC, not UTC+00:00.
  EXPECT_EQ(start("2026-11-05 10:00+00:00", ""), "1793872800 UTC 0");
  EXPECT_EQ(start("2026-11-05 10:00-00:00", ""), "1793872800 UTC 0");
  // Offsets are subtracted to reach UTC: 10:00 at +05:30 is 04:30 UTC, 19,800 seconds before the
  // line above.
  EXPECT_EQ(start("2026-11-05 10:00+05:30", ""), "1793853000 UTC+05:30 330");
  EXPECT_EQ(start("2026-11-05 9:05", "UTC"), "1793869500 UTC 0");
  // Decimal digits outside ASCII are read as digits: the result equals 10:00 UTC on 2026-11-05.
  EXPECT_EQ(start("\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA6-11-05 10:00", "UTC"), "1793872800 UTC 0");
  // The hour may have one digit, the minute needs two, and T and Z must be capitals. A text that
  // fits the form but names no real date or time gets its own message below.
  const std::string form = "CloserError: --start wants a time like \"2026-11-05 10:00\" (in --tz) or 2026-11-05T15:00Z";
  for (const char* bad : {"2026-11-05 09:5", "2026-11-05t10:00", "2026-11-05 10:00z", ""})
    EXPECT_EQ(start(bad, "UTC"), form) << bad;
  EXPECT_EQ(start("2026-11-05 24:00", "UTC"), "CloserError: --start: 2026-11-05 24:00 is not a real time");
  EXPECT_EQ(start("2026-02-29 10:00", "UTC"), "CloserError: --start: 2026-02-29 is not a real date");
  EXPECT_EQ(start("2026-11-05 10:00", " pst "), "1793901600 America/Los_Angeles -480");
  EXPECT_EQ(start("2026-11-05 10:00", "gmt"), "1793872800 UTC 0");
  EXPECT_EQ(start("2026-11-05 10:00", "z"), "1793872800 UTC 0");
  // The message goes on to list the zones, so comparing its first 60 characters keeps this line
  // valid when the table grows.
  EXPECT_EQ(start("2026-11-05 10:00", "utc").substr(0, 60),
            "CloserError: unknown time zone 'utc'. Use one of: America/An");
  EXPECT_EQ(start("2026-03-08 02:30", "America/New_York"),
            "CloserError: 2026-03-08 02:30:00 does not exist in America/New_York: the clocks jump forward that night");
  // 01:30 happens twice that night, and the first one, still in daylight time, is taken: -240
  // minutes, so 05:30 UTC.
  EXPECT_EQ(start("2026-11-01 01:30", "America/New_York"), "1793511000 America/New_York -240");
  // The table's rules stand for every year, also where history differed:
  // daylight time from the second Sunday of March before 2007, none in Sao
  // Paulo in 2015.
  EXPECT_EQ(start("2005-03-20 10:00", "America/New_York"), "1111327200 America/New_York -240");
  EXPECT_EQ(start("2015-01-15 12:00", "America/Sao_Paulo"), "1421334000 America/Sao_Paulo -180");
  EXPECT_EQ(start("2026-03-29 01:30", "Europe/London").substr(0, 45), "CloserError: 2026-03-29 01:30:00 does not exi");
  EXPECT_EQ(start("2026-10-04 02:30", "Australia/Sydney").substr(0, 45), "CloserError: 2026-10-04 02:30:00 does not exi");
  // South of the equator daylight time ends in April. This repeated hour also resolves to its
  // first pass, +660.
  EXPECT_EQ(start("2026-04-05 02:30", "Australia/Sydney"), "1775316600 Australia/Sydney 660");
}

// Every zone of the table at times around its changes, over several years,
// against python3's zoneinfo; a local time that does not exist must be refused.
TEST(OutreachZones, AgreeWithZoneinfo) {
  // Zones come from the table itself, so a new entry is tested at once. If its rules changed
  // within the tested years, it also needs a line in the map below.
  std::vector<std::string> zones;
  for (const auto& kv : sc::ZONES) zones.push_back(kv.first);
  // The rules are today's; history agrees with them only from the year the
  // zone took them up (or dropped daylight time), so earlier years are left
  // out for those zones.
  const std::map<std::string, int> since = {
      {"America/New_York", 2007},    {"America/Toronto", 2007},  {"America/Detroit", 2007},
      {"America/Chicago", 2007},     {"America/Denver", 2007},   {"America/Los_Angeles", 2007},
      {"America/Vancouver", 2007},   {"America/Anchorage", 2007}, {"Australia/Sydney", 2008},
      {"Australia/Melbourne", 2008}, {"America/Sao_Paulo", 2020}, {"America/Mexico_City", 2023}};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& z : zones)
    for (int year : {2005, 2015, 2026, 2027, 2031, 2037, 2045}) {
      if (since.count(z) && year < since.at(z)) continue;
      // The dates sit on and around the change days, and the times on both sides of the hour that
      // is skipped or repeated: 75 local times for each zone and year.
      for (const char* md : {"01-15", "03-08", "03-10", "03-14", "03-29", "03-31", "04-02", "04-05", "07-01", "10-04",
                             "10-25", "10-27", "11-01", "11-03", "12-31"})
        for (const char* hm : {"00:30", "01:30", "02:30", "03:30", "12:00"})
          pairs.emplace_back(z, std::to_string(year) + "-" + md + " " + hm);
    }
  std::string input;
  for (const auto& [z, l] : pairs) input += z + "\t" + l + "\n";
  // fold=0 picks the first of two equal local times, the same choice parse_start makes. A skipped
  // time is found by a trip to UTC and back: it returns shifted, so it differs from what went in,
  // and the script prints "gap" for it.
  const std::string script = R"(
import sys, datetime, zoneinfo
U = datetime.timezone.utc
for line in sys.stdin.read().split("\n")[:-1]:
    z, l = line.split("\t")
    tz = zoneinfo.ZoneInfo(z)
    naive = datetime.datetime.strptime(l, "%Y-%m-%d %H:%M")
    a = naive.replace(tzinfo=tz, fold=0)
    back = a.astimezone(U).astimezone(tz).replace(tzinfo=None)
    if back != naive:
        print("gap")
        continue
    off = int(a.utcoffset().total_seconds() // 60)
    print(int(a.timestamp()), off)
)";
  zt::PythonRun py = zt::python_lines(script, input, 60000);
  // Stops before the loop, which reads py.lines[k] in step with the pairs.
  ASSERT_EQ(py.lines.size(), pairs.size()) << py.err;
  size_t k = 0, gaps = 0;
  for (const auto& [z, l] : pairs) {
    std::string mine = outcome([&] {
      sc::StartTime st = sc::parse_start(Val(l), z);
      return std::to_string(st.utc) + " " + std::to_string(st.offset);
    });
    // In a gap there is no right number to compare, so the check is that the refusal gives its
    // reason.
    if (py.lines[k] == "gap") {
      ++gaps;
      EXPECT_NE(mine.find("the clocks jump forward that night"), std::string::npos) << z << " " << l;
    } else {
      EXPECT_EQ(mine, py.lines[k]) << z << " " << l;
    }
    ++k;
  }
  // Without at least one gap the refusal branch would pass untested, for example if the dates
  // above were changed.
  EXPECT_GT(gaps, 0u);
}

}  // namespace
