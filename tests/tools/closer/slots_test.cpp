// scheduler/slots through the real binary: times said in words, free slots
// around a busy file, calendar invites read back by python3's icalendar, and
// booking under the approval, opt-out and busy rules. A refusal leaves the
// pipeline byte for byte as it was.
#include <gtest/gtest.h>

#include <regex>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/tool_calls.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// Relative to the directory a case runs in. The same string seeds the file, names it in the check
// after the run and reads it back, so it has to stay the path the tool uses when no --file is
// given.
const char* const FILE_PATH = "closer/pipeline.json";
// Pins the clock: the booking's default time and the invite's DTSTAMP.
const std::vector<std::pair<std::string, std::string>> PINNED = {{"ZOLVA_TOOL_NOW", "2026-03-10T08:05:09"},
                                                                 {"TZ", "UTC"}};

// The tool's name goes in front of the words, so the subcommand sits at index 1 of the list that
// comes back. ListsFreeSlots counts on these positions when it swaps one file name.
std::vector<std::string> slots(std::vector<std::string> words) {
  return zt::tool_args("scheduler/slots", std::move(words));
}

// c1 replied on a deal; c2's name and company hold what would break an invite
// line; c3 has no address and only a won deal; c4 opted out; c5's address is
// suppressed; c6 has a deal at proposal.
const char* const PIPE = R"JSON({
  "version": 1,
  "me": {"name": "Mo Diaz", "company": "Studio", "email": "mo@studio.io", "timezone": "Europe/Berlin"},
  "contacts": [
    {"id": "c1", "name": "Ann Lee", "company": "Acme Bakery", "email": "ann@acme.com"},
    {"id": "c2", "name": "Park, Dana: Sales", "company": "Park;Co\r\nATTENDEE:mailto:evil@x.com", "email": "dana@park.io"},
    {"id": "c3", "name": "Cy Ray", "company": ""},
    {"id": "c4", "name": "Di Fox", "company": "Difo", "email": "di@difo.org", "do_not_contact": true},
    {"id": "c5", "name": "Ed Yu", "company": "Edco", "email": "Ed@Edco.com"},
    {"id": "c6", "name": "Fay Ng", "company": "Fayco", "email": "fay@fayco.com"}
  ],
  "deals": [
    {"id": "d1", "contact_id": "c1", "title": "Site", "stage": "replied", "next_step": "Answer Ann"},
    {"id": "d3", "contact_id": "c3", "title": "Logo", "stage": "won"},
    {"id": "d6", "contact_id": "c6", "title": "Ads", "stage": "proposal", "next_step": "Fay picks"}
  ],
  "activities": [],
  "suppression": ["ed@edco.com"]
}
)JSON";

// Builds a case that starts with PIPE on disk and must end with the same bytes there. That fits
// refusals; a booking that succeeds would fail the files_after check, so BookingRecordsTheCall
// builds its steps without this helper.
CliCase on_pipe(const std::string& name, std::vector<std::string> args, zt::Expect out, zt::Expect err, int code,
                std::vector<std::pair<std::string, std::string>> files = {}) {
  files.insert(files.begin(), {FILE_PATH, PIPE});
  CliCase c{name, slots(std::move(args)), "", std::move(files), std::move(out), std::move(err), code};
  // The whole text is compared, so a refusal that merely saved the same data again with other
  // spacing or key order would fail too.
  c.files_after = {{FILE_PATH, exact(PIPE)}};
  // Several cases pass no --at, and a fixed clock keeps them from depending on the day the tests
  // run.
  c.env = PINNED;
  return c;
}

// Each row brings its own --today. 2026-03-10 is a Tuesday, and a weekday name means the next such
// day after today, so "tuesday 3pm" gives March 17 and not March 10. A bare hour is read as a
// likely meeting time: 8 stays 08:00, while 7 becomes 19:00 even after "this morning".
TEST(Scheduler, ParsesTimesSaidInWords) {
  struct Row {
    std::string text, today, out;
    int code;
  };
  // Text without a usable day and time gets an answer, not an error: it goes to stdout with exit
  // code 1 and leaves stderr empty. The impossible dates further down do the reverse.
  const std::string none = "No clear time in that. Ask them.\n";
  // A day without a time ("today") or a time without a day ("3pm") is not enough. A month and day
  // without a year take the next such date, today included: "Mar 5" seen from March 6 is in 2027,
  // seen from March 5 still in 2026. 12am is 00:00 and 12pm is 12:00; "in 2 weeks" does not move
  // the Friday, and 14:00 is turned down although 0:15 is read.
  const std::vector<Row> rows = {
      {"next Tuesday at 3pm", "2026-03-10", "2026-03-17T15:00 (Tuesday March 17, 03:00 PM)\n", 0},
      {"tuesday 3pm", "2026-03-10", "2026-03-17T15:00 (Tuesday March 17, 03:00 PM)\n", 0},
      {"Friday 10:30", "2026-03-10", "2026-03-13T10:30 (Friday March 13, 10:30 AM)\n", 0},
      {"tomorrow at noon", "2026-03-10", "2026-03-11T12:00 (Wednesday March 11, 12:00 PM)\n", 0},
      {"Thurs at 8", "2026-03-10", "2026-03-12T08:00 (Thursday March 12, 08:00 AM)\n", 0},
      {"wednesday at 7", "2026-03-10", "2026-03-11T19:00 (Wednesday March 11, 07:00 PM)\n", 0},
      {"this morning at 7", "2026-03-10", "2026-03-10T19:00 (Tuesday March 10, 07:00 PM)\n", 0},
      {"today", "2026-03-10", none, 1},
      {"3pm", "2026-03-10", none, 1},
      {"friday at 14:00", "2026-03-10", none, 1},
      {"sometime soon", "2026-03-10", none, 1},
      {"Mar 5 at 2pm", "2026-03-06", "2027-03-05T14:00 (Friday March 05, 02:00 PM)\n", 0},
      {"Mar 5 at 2pm", "2026-03-05", "2026-03-05T14:00 (Thursday March 05, 02:00 PM)\n", 0},
      {"March 3 10am", "2026-03-01", "2026-03-03T10:00 (Tuesday March 03, 10:00 AM)\n", 0},
      {"friday in 2 weeks at 3pm", "2026-03-10", "2026-03-13T15:00 (Friday March 13, 03:00 PM)\n", 0},
      {"monday 12am", "2026-03-10", "2026-03-16T00:00 (Monday March 16, 12:00 AM)\n", 0},
      {"monday 12pm", "2026-03-10", "2026-03-16T12:00 (Monday March 16, 12:00 PM)\n", 0},
      {"monday 12 p.m.", "2026-03-10", "2026-03-16T12:00 (Monday March 16, 12:00 PM)\n", 0},
      {"monday 0:15", "2026-03-10", "2026-03-16T00:15 (Monday March 16, 12:15 AM)\n", 0},
      {"Dec 31 at 9am", "2026-12-31", "2026-12-31T09:00 (Thursday December 31, 09:00 AM)\n", 0},
  };
  std::vector<CliCase> cases;
  // The date is part of the case name because "Mar 5 at 2pm" occurs twice with different days.
  for (const Row& r : rows)
    cases.push_back({r.text + " on " + r.today, slots({"parse", "--text", r.text, "--today", r.today}), "", {},
                     exact(r.out), exact(""), r.code});
  // Neither 2026 nor 2027 has a February 29, so the date fails whether or not the year rolls
  // forward. The reason goes to stderr.
  cases.push_back({"impossible date", slots({"parse", "--text", "feb 29 at 10am", "--today", "2026-03-10"}), "", {},
                   exact(""), exact("day is out of range for month\n"), 1});
  // This word gets as far as the lookup of day names and fails there, so the expected result is
  // the lookup's error on stderr and not the "No clear time" answer.
  cases.push_back({"a folded letter names no day", slots({"parse", "--text", "\xC5\xBFun at 3", "--today", "2026-03-10"}),
                   "", {}, exact(""), exact("'\xC5\xBFun' is not in list\n"), 1});
  // A malformed --today is found when the date is built, after the arguments were accepted, hence
  // exit code 1 and not the 2 of a usage error.
  cases.push_back({"bad today", slots({"parse", "--text", "friday at 3", "--today", "2026-13-01"}), "", {}, exact(""),
                   exact("month must be in 1..12\n"), 1});
  // Without --today the pinned clock decides (a Tuesday).
  CliCase pinned{"today from the clock", slots({"parse", "--text", "tomorrow at 9:15"}), "", {},
                 exact("2026-03-11T09:15 (Wednesday March 11, 09:15 AM)\n"), exact(""), 0};
  // The rows above need no fixed clock since they pass --today; this case does not, and would
  // change its answer daily without it.
  pinned.env = PINNED;
  cases.push_back(pinned);
  // Only the part of stderr that names the missing argument is fixed, so other usage text around
  // it may change freely.
  cases.push_back({"usage", slots({"parse"}), "", {}, exact(""),
                   contains("slots.py parse: error: the following arguments are required: --text"), 2});
  zt::run_cli_cases(cases);
}

// 2026-03-16 is a Monday. The cases together show the defaults: slots of 30 minutes, starting
// every half hour from 09:00, inside a day that ends at 17:00, and at most eight of them. With
// nothing busy, the eight run out at 12:30 PM, before the day does.
TEST(Scheduler, ListsFreeSlots) {
  // Two cases share this list, so input that should block nothing is held to the same output as an
  // empty busy file.
  const std::string monday =
      "Mon Mar 16  09:00 AM\nMon Mar 16  09:30 AM\nMon Mar 16  10:00 AM\nMon Mar 16  10:30 AM\n"
      "Mon Mar 16  11:00 AM\nMon Mar 16  11:30 AM\nMon Mar 16  12:00 PM\nMon Mar 16  12:30 PM\n";
  // Writes the given text as busy.json and runs free on it. The text goes in unchecked, which lets
  // the later cases pass broken JSON or entries of the wrong shape.
  auto free = [](const std::string& name, const std::string& busy, std::vector<std::string> extra, zt::Expect out,
                 zt::Expect err = exact(""), int code = 0) {
    std::vector<std::string> args = {"free", "--busy", "busy.json", "--from", "2026-03-16"};
    // The extra words come last so that they can override: when an option appears twice the later
    // one counts. The weekend case relies on it, as its second --from replaces the Monday with
    // Saturday 2026-03-14.
    args.insert(args.end(), extra.begin(), extra.end());
    return CliCase{name, slots(args), "", {{"busy.json", busy}}, std::move(out), std::move(err), code};
  };
  // With a meeting from 10:15 to 10:45, an hour from 09:30, 10:00 or 10:30 would overlap it, so
  // the list jumps from 09:00 to 11:00. Had the offsets counted, the meeting would begin at 08:15
  // UTC and take the 09:00 slot as well. A length of 480 minutes just fills 09:00 to 17:00, and
  // 481 fits nowhere. Bad values and missing files print the bare message, while type and key
  // errors carry the tool's name and the error's type.
  std::vector<CliCase> cases = {
      free("no busy times: eight on the Monday", "[]", {}, exact(monday)),
      free("busy all morning", R"([{"start": "2026-03-16T09:00", "end": "2026-03-16T12:00", "what": "x"}])",
           {"--days", "1"},
           exact("Mon Mar 16  12:00 PM\nMon Mar 16  12:30 PM\nMon Mar 16  01:00 PM\nMon Mar 16  01:30 PM\n"
                 "Mon Mar 16  02:00 PM\nMon Mar 16  02:30 PM\nMon Mar 16  03:00 PM\nMon Mar 16  03:30 PM\n")),
      free("an hour around a short meeting; offsets dropped",
           R"([{"start": "2026-03-16T10:15+02:00", "end": "2026-03-16T10:45Z"}])", {"--length", "60", "--days", "1"},
           exact("Mon Mar 16  09:00 AM\nMon Mar 16  11:00 AM\nMon Mar 16  11:30 AM\nMon Mar 16  12:00 PM\n"
                 "Mon Mar 16  12:30 PM\nMon Mar 16  01:00 PM\nMon Mar 16  01:30 PM\nMon Mar 16  02:00 PM\n")),
      free("an empty and a reversed interval block nothing",
           R"([{"start": "2026-03-16T09:10", "end": "2026-03-16T09:10"},
               {"start": "2026-03-16T10:20", "end": "2026-03-16T10:00"}])",
           {"--days", "1"}, exact(monday)),
      free("a whole working day", "[]", {"--length", "480", "--days", "2"},
           exact("Mon Mar 16  09:00 AM\nTue Mar 17  09:00 AM\n")),
      free("longer than a working day", "[]", {"--length", "481"}, exact("")),
      free("weekend only", "[]", {"--from", "2026-03-14", "--days", "2"}, exact("")),
      free("no days", "[]", {"--days", "0"}, exact("")),
      free("missing busy file", "[]", {}, exact(""), exact("[Errno 2] No such file or directory: 'nope.json'\n"), 1),
      free("busy file not JSON", "{", {}, exact(""),
           contains("Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"), 1),
      free("busy file not a list", R"({"start": "2026-03-16"})", {}, exact(""),
           exact("scheduler/slots: TypeError: 'dict' object is not iterable\n"), 1),
      free("entry without start", R"([{"end": "2026-03-16"}])", {}, exact(""),
           exact("scheduler/slots: KeyError: 'start'\n"), 1),
      free("entry without end", R"([{"start": "2026-03-16"}])", {}, exact(""),
           exact("scheduler/slots: KeyError: 'end'\n"), 1),
      free("a time that is no text", R"([{"start": 5, "end": "2026-03-16"}])", {}, exact(""),
           exact("scheduler/slots: TypeError: fromisoformat: argument must be str\n"), 1),
      free("offset out of range", R"([{"start": "2026-03-10T15:00+25:00", "end": "2026-03-16"}])", {}, exact(""),
           exact("Invalid isoformat string: '2026-03-10T15:00+25:00'\n"), 1),
      free("bad from", "[]", {"--from", "2026-02-30"}, exact(""), exact("day is out of range for month\n"), 1),
      free("days not a number", "[]", {"--days", "x"}, exact(""),
           contains("argument --days: invalid int value: 'x'"), 2),
  };
  // Index 8 is the "missing busy file" case and args[3] is the value after --busy. Adding or
  // moving a case above it shifts the index, and the wrong case would then lose its file.
  cases[8].args[3] = "nope.json";
  zt::run_cli_cases(cases);
}

// Each case asks for something that must not happen. Refusals by rule are printed on stdout and
// failures such as an unknown contact on stderr, both with exit code 1. Some cases break two rules
// at once to fix the order: the contact and the busy file are read before the approval is judged,
// and the approval is judged before the busy times.
TEST(Scheduler, BookingRefusalsLeaveThePipeline) {
  // An otherwise acceptable booking, so that a case using it can only be refused for its contact
  // or its busy file.
  const std::vector<std::string> at3 = {"--start", "2026-03-17T15:30", "--approval", "yes", "--at", "2026-03-10T09:00"};
  // Joins the subcommand, the words of the case and an optional shared tail. Cases that need
  // another start or approval spell theirs out and leave the tail off.
  auto book = [&](std::vector<std::string> head, std::vector<std::string> tail = {}) {
    std::vector<std::string> args = {"book"};
    args.insert(args.end(), head.begin(), head.end());
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  // A booking at 15:30 falls inside this hour. In the first case the busy rule would refuse as
  // well, so its message shows that the approval was looked at first.
  const std::string busy = R"([{"start": "2026-03-17T15:00", "end": "2026-03-17T16:00"}])";
  // c5's address is written with capitals and the suppression entry without, so the match has to
  // ignore case. The "Tuesday" given as --at gets past the booking rules and is stopped by the
  // check of the whole pipeline before saving, which is why the message names activity a1 although
  // no such activity reaches the file.
  std::vector<CliCase> cases = {
      on_pipe("a question is no yes, even when busy too",
              book({"--contact", "c1", "--start", "2026-03-17T15:30", "--approval", "yes?", "--busy", "busy.json"}),
              exact("Not booked: that is a question, not a yes.\n"), exact(""), 1, {{"busy.json", busy}}),
      on_pipe("a yes with a condition", book({"--contact", "c1", "--start", "2026-03-17T15:30", "--approval",
                                              "yes but later"}),
              exact("Not booked: that yes has a condition in it; ask again.\n"), exact(""), 1),
      on_pipe("do not contact", book({"--contact", "c4"}, at3), exact("Not booked: Di Fox is do not contact.\n"),
              exact(""), 1),
      on_pipe("suppressed address", book({"--contact", "c5"}, at3),
              exact("Not booked: Ed Yu is on the suppression list.\n"), exact(""), 1),
      on_pipe("busy then", book({"--contact", "c1", "--busy", "busy.json"}, at3),
              exact("Not booked: you are busy then. Run free for open slots.\n"), exact(""), 1,
              {{"busy.json", busy}}),
      on_pipe("unknown contact before the approval",
              book({"--contact", "c9", "--start", "2026-03-17T15:30", "--approval", "no"}), exact(""),
              exact("No contact c9\n"), 1),
      on_pipe("bad start", book({"--contact", "c1", "--start", "2026-03-17 at 3", "--approval", "yes"}), exact(""),
              exact("Invalid isoformat string: '2026-03-17 at 3'\n"), 1),
      on_pipe("unreadable busy file before the approval",
              book({"--contact", "c1", "--start", "2026-03-17T15:30", "--approval", "no", "--busy", "nope.json"}),
              exact(""), exact("[Errno 2] No such file or directory: 'nope.json'\n"), 1),
      on_pipe("an at the store refuses", book({"--contact", "c1", "--start", "2026-03-17T15:30", "--approval", "yes",
                                               "--at", "Tuesday"}),
              exact(""),
              exact("Not saved, the pipeline would be invalid:\n  activity a1 date 'Tuesday' must be YYYY-MM-DD or "
                    "YYYY-MM-DDTHH:MM\n"),
              1),
      on_pipe("no invite for someone who opted out", {"invite", "--contact", "c4", "--start", "2026-03-17T15:00"},
              exact("No invite: Di Fox is do not contact.\n"), exact(""), 1),
      on_pipe("no invite for an unknown contact", {"invite", "--contact", "c9", "--start", "2026-03-17T15:00"},
              exact(""), exact("No contact c9\n"), 1),
  };
  // The last two cases are the invite refusals, and neither may leave an invites directory behind.
  // Both lines address cases from the end, so they have to run before another case is appended.
  cases.back().files_after.push_back({"closer/invites", zt::absent()});
  cases[cases.size() - 2].files_after.push_back({"closer/invites", zt::absent()});
  // Built without on_pipe, which would put a pipeline in place. Booking does not create the file;
  // it names the command that does.
  CliCase missing{"no pipeline yet", slots({"book", "--contact", "c1", "--start", "2026-03-17T15:00", "--approval",
                                            "yes"}),
                  "", {}, exact(""), exact("No closer/pipeline.json yet. Run: deals.py init\n"), 1};
  cases.push_back(missing);
  zt::run_cli_cases(cases);
}

// The pipeline after one booking: c1's replied deal moves to call-booked.
TEST(Scheduler, BookingRecordsTheCall) {
  // One directory serves all four bookings, so each step works on the pipeline the step before it
  // saved.
  zt::TempDir dir;
  // Written once here and not per step, as seeding it again would wipe out the earlier bookings.
  zt::write_file(dir.file(FILE_PATH), PIPE);
  // Ends at 16:00, exactly when the first booking starts. Touching is not overlapping, so that
  // booking goes through.
  const std::string busy = R"([{"start": "2026-03-17T15:00", "end": "2026-03-17T16:00"}])";
  // The order matters, because activity ids are handed out in turn: the checks below expect the
  // first step as a1 and the third as a3. Between them the steps cover a deal that moves on, a
  // deal already past that stage, a contact with no open deal and a company name holding a line
  // break.
  std::vector<CliCase> steps = {
      {"a start as the busy time ends", slots({"book", "--contact", "c1", "--start", "2026-03-17T16:00", "--minutes",
                                               "45", "--approval", "Yes", "--busy", "busy.json", "--at", ""}),
       "", {{"busy.json", busy}}, exact("Booked Ann Lee for Tue Mar 17 16:00. /researcher can prep the brief now.\n"),
       exact(""), 0},
      {"a deal at proposal keeps its stage",
       slots({"book", "--contact", "c6", "--start", "2026-03-18T10:00+02:00", "--approval", "yes", "--at",
              "2026-03-10T09:30"}),
       "", {}, exact("Booked Fay Ng for Wed Mar 18 10:00. /researcher can prep the brief now.\n"), exact(""), 0},
      {"only a won deal: no deal id", slots({"book", "--contact", "c3", "--start", "2026-03-19T11:00", "--approval",
                                             "yes", "--at", "2026-03-10T09:45"}),
       "", {}, exact("Booked Cy Ray for Thu Mar 19 11:00. /researcher can prep the brief now.\n"), exact(""), 0},
      {"a company with a line break", slots({"book", "--contact", "c2", "--start", "2026-03-20T11:00", "--approval",
                                             "yes", "--at", "2026-03-10T10:00"}),
       "", {}, exact("Booked Park, Dana: Sales for Fri Mar 20 11:00. /researcher can prep the brief now.\n"), exact(""),
       0},
  };
  for (CliCase& c : steps) c.env = PINNED;
  // Passing the directory makes the cases share it.
  zt::run_cli_cases(steps, dir.path);
  const std::string after = zt::read_file(dir.file(FILE_PATH));
  // Both the stage and the next step change: "replied" becomes "call-booked" and "Answer Ann"
  // gives way to the call. The search text includes the indentation, so the layout of the saved
  // JSON is fixed along with its values.
  EXPECT_NE(after.find(R"({
      "id": "d1",
      "contact_id": "c1",
      "title": "Site",
      "stage": "call-booked",
      "next_step": "Call Tue Mar 17, 16:00"
    })"),
            std::string::npos)
      << after;
  // A booking must not pull a deal back from proposal to call-booked, yet its next step is still
  // replaced. The start was given as 10:00+02:00 and is kept as 10:00, with the offset dropped.
  EXPECT_NE(after.find(R"("stage": "proposal",
      "next_step": "Call Wed Mar 18, 10:00")"),
            std::string::npos)
      << after;
  // The date is the pinned clock cut to the minute, 08:05:09 becoming 08:05. The approval is
  // stored as typed, with its capital, and 45 minutes from 16:00 give the 16:45 in the text.
  EXPECT_NE(after.find(R"("activities": [
    {
      "id": "a1",
      "date": "2026-03-10T08:05",
      "contact_id": "c1",
      "deal_id": "d1",
      "channel": "meeting",
      "type": "meeting",
      "direction": "out",
      "subject": "Acme Bakery x Studio",
      "text": "Booked Tue Mar 17, 16:00-16:45",
      "approval": "Yes",
      "when": "2026-03-17T16:00"
    },)"),
            std::string::npos)
      << after;
  // A won deal is closed, so the activity is tied to no deal and deal_id is null. The company is
  // empty and the contact's name takes its place in the subject. Without --minutes the call lasts
  // 30 minutes, 11:00 to 11:30.
  EXPECT_NE(after.find(R"("id": "a3",
      "date": "2026-03-10T09:45",
      "contact_id": "c3",
      "deal_id": null,
      "channel": "meeting",
      "type": "meeting",
      "direction": "out",
      "subject": "Cy Ray x Studio",
      "text": "Booked Thu Mar 19, 11:00-11:30",)"),
            std::string::npos)
      << after;
  // The subject stays on one line wherever it is used as a header.
  EXPECT_NE(after.find(R"("subject": "Park;Co  ATTENDEE:mailto:evil@x.com x Studio",)"), std::string::npos) << after;
}

// Reads an invite back with python3's icalendar (Debian's, beside the system
// python3) and prints what a calendar would take from it.
const char* const ICS_READER = R"PY(
import sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
events = [c for c in cal.walk() if c.name == 'VEVENT']
print(len(events), cal['METHOD'])
ev = events[0]
print('SUMMARY', repr(str(ev['SUMMARY'])))
print('LOCATION', repr(str(ev['LOCATION'])))
print('START', ev['DTSTART'].params['TZID'], ev['DTSTART'].to_ical().decode())
print('END', ev['DTEND'].to_ical().decode())
print('STAMP', ev['DTSTAMP'].to_ical().decode())
org = ev['ORGANIZER']
print('ORGANIZER', repr(str(org)), repr(str(org.params.get('CN'))))
att = ev.get('ATTENDEE')
atts = att if isinstance(att, list) else ([att] if att is not None else [])
for a in atts:
    print('ATTENDEE', repr(str(a)), repr(str(a.params.get('CN'))), a.params.get('RSVP'))
)PY";

// With -c the script text is not part of sys.argv's file arguments, so the path arrives as
// argv[1]. The full path to python3 picks the system one, where the icalendar package is expected.
std::string read_ics(const std::string& path) {
  zt::CmdResult r = zt::run({"/usr/bin/python3", "-c", ICS_READER, path});
  // A failed run is reported with Python's own error text. The function still returns what was
  // printed, so the caller's comparison fails as well and shows how far the reader came.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Each invite is checked as text, and the first two are also read by an independent parser: the
// text check fixes escaping and line ends, the parser shows that those escapes turn back into the
// intended values.
TEST(Scheduler, InvitesReadBackByACalendar) {
  zt::TempDir dir;
  zt::write_file(dir.file(FILE_PATH), PIPE);
  // The working directory makes the relative pipeline and invite paths land in the temporary
  // directory, and the pinned clock fixes DTSTAMP.
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  opt.env = PINNED;

  // The offset is dropped and 15:00 is taken as Berlin time. Berlin is at +01:00 on that date, so
  // converting the +02:00 would have given 14:00 instead.
  zt::CmdResult r = zt::run_tool({"scheduler/slots", "invite", "--contact", "c1", "--start", "2026-03-17T15:00+02:00",
                                  "--minutes", "45"},
                                 opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The file name is the start date followed by the contact id.
  EXPECT_EQ(r.out, "Wrote closer/invites/2026-03-17-c1.ics\n");
  const std::string text = zt::read_file(dir.file("closer/invites/2026-03-17-c1.ics"));
  // The UID is random; everything else is fixed by the pipeline and the clock.
  const std::regex uid("UID:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}@scheduler\\.zolva\\.local\r\n");
  std::smatch m;
  // An ASSERT, since the comparison below is built from the match's prefix and suffix and means
  // nothing without a match.
  ASSERT_TRUE(std::regex_search(text, m, uid)) << text;
  // Text before and after the UID line joined together, which covers every other byte of the file,
  // CRLF line ends included. 15:00 plus 45 minutes gives the DTEND of 15:45.
  EXPECT_EQ(std::string(m.prefix()) + std::string(m.suffix()),
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Zolva//Sales scheduler 1.0//EN\r\nMETHOD:REQUEST\r\n"
            "BEGIN:VEVENT\r\nDTSTAMP:20260310T080509Z\r\n"
            "DTSTART;TZID=Europe/Berlin:20260317T150000\r\nDTEND;TZID=Europe/Berlin:20260317T154500\r\n"
            "SUMMARY:Acme Bakery x Studio\r\nLOCATION:Google Meet\r\nORGANIZER;CN=Mo Diaz:mailto:mo@studio.io\r\n"
            "ATTENDEE;CN=Ann Lee;RSVP=TRUE:mailto:ann@acme.com\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  EXPECT_EQ(read_ics(dir.file("closer/invites/2026-03-17-c1.ics")),
            "1 REQUEST\nSUMMARY 'Acme Bakery x Studio'\nLOCATION 'Google Meet'\n"
            "START Europe/Berlin 20260317T150000\nEND 20260317T154500\nSTAMP 20260310T080509Z\n"
            "ORGANIZER 'mailto:mo@studio.io' 'Mo Diaz'\nATTENDEE 'mailto:ann@acme.com' 'Ann Lee' TRUE\n");

  // A name with ":" and "," and a company with a line break stay inside their
  // own values: one attendee, the whole name, the whole title.
  r = zt::run_tool({"scheduler/slots", "invite", "--contact", "c2", "--start", "2026-03-18T09:00"}, opt);
  EXPECT_EQ(r.out, "Wrote closer/invites/2026-03-18-c2.ics\n");
  const std::string c2 = zt::read_file(dir.file("closer/invites/2026-03-18-c2.ics"));
  // In a text value the semicolon gets a backslash and the line break becomes a backslash and an
  // n. Left raw, the break would start a new line that a calendar reads as a second attendee.
  EXPECT_NE(c2.find("SUMMARY:Park\\;Co\\nATTENDEE:mailto:evil@x.com x Studio\r\n"), std::string::npos) << c2;
  // A parameter value follows another rule than the summary: it is put in double quotes, because a
  // bare comma or colon would end it early.
  EXPECT_NE(c2.find("ATTENDEE;CN=\"Park, Dana: Sales\";RSVP=TRUE:mailto:dana@park.io\r\n"), std::string::npos) << c2;
  // The break is back inside the title, where Python's repr shows it as \n, and a single ATTENDEE
  // line is printed. With no --minutes the end is 30 minutes after the start.
  EXPECT_EQ(read_ics(dir.file("closer/invites/2026-03-18-c2.ics")),
            "1 REQUEST\nSUMMARY 'Park;Co\\nATTENDEE:mailto:evil@x.com x Studio'\nLOCATION 'Google Meet'\n"
            "START Europe/Berlin 20260318T090000\nEND 20260318T093000\nSTAMP 20260310T080509Z\n"
            "ORGANIZER 'mailto:mo@studio.io' 'Mo Diaz'\n"
            "ATTENDEE 'mailto:dana@park.io' 'Park, Dana: Sales' TRUE\n");

  // No address: no attendee; no "me": the default zone and an empty organizer.
  zt::write_file(dir.file("other.json"),
                 R"({"version": 1, "contacts": [{"id": "c3", "name": "Cy Ray", "company": "Cyco"}], "deals": [],
                     "activities": [], "suppression": []})");
  // --file belongs to the tool as a whole and stands before the subcommand. The invite still goes
  // to closer/invites, whatever pipeline it was made from.
  r = zt::run_tool({"scheduler/slots", "--file", "other.json", "invite", "--contact", "c3", "--start",
                    "2026-03-19T11:00"},
                   opt);
  EXPECT_EQ(r.out, "Wrote closer/invites/2026-03-19-c3.ics\n");
  const std::string c3 = zt::read_file(dir.file("closer/invites/2026-03-19-c3.ics"));
  // The text runs straight from ORGANIZER to END:VEVENT, which proves that no ATTENDEE line stands
  // between them. "me" fills the missing company of the sender in the title.
  EXPECT_NE(c3.find("DTSTART;TZID=America/Chicago:20260319T110000\r\nDTEND;TZID=America/Chicago:20260319T113000\r\n"
                    "SUMMARY:Cyco x me\r\nLOCATION:Google Meet\r\nORGANIZER;CN=:mailto:\r\nEND:VEVENT\r\n"),
            std::string::npos)
      << c3;
  // Writing an invite never touches the pipeline.
  EXPECT_EQ(zt::read_file(dir.file(FILE_PATH)), PIPE);
}

}  // namespace
