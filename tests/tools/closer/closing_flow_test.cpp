// The closing half of a sales flow in one working folder, through the real
// binary: a reply with a time, the call booked and its invitation read back by
// a calendar library, the call coached and reviewed, a proposal drafted,
// filled and sent, the agreement drafted, printed to PDF by the real Chromium,
// sent and signed, and the deal shown won.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/unprivileged.h"

namespace {

using zt::CliCase;
using zt::exact;

// Takes one deal from an empty folder to won by running the sales tools one after another and
// comparing what each prints. The steps share a temporary folder, and later ones read what earlier
// ones left under closer/, so their order cannot be changed freely. They run in three batches;
// between these the test reads the invitation with a calendar library, fills in the proposal by
// hand and prints the agreement as another user. These variables go to each tool run, and their
// fixed clock and time zone are what make exact dates in the expected text possible.
const std::vector<std::pair<std::string, std::string>> PINNED = {{"ZOLVA_TOOL_NOW", "2026-10-02T10:30:00"},
                                                                 {"TZ", "UTC"},
                                                                 {"ZOLVA_SKILL_DIR", "skill"}};

// Expects the whole of standard output to match and standard error to be empty, and leaves the
// exit code at its default. Files given here remain in the shared folder, so a later step can use
// them without listing them again, as the booking does with busy.json.
CliCase step(const std::string& name, std::vector<std::string> args, const std::string& out,
             std::vector<std::pair<std::string, std::string>> files = {}) {
  CliCase c{name, std::move(args), "", std::move(files), exact(out), exact("")};
  c.env = PINNED;
  return c;
}

// A refusal by these tools is expected on standard output with exit code 1, so only the code
// differs from a normal step.
CliCase refused(const std::string& name, std::vector<std::string> args, const std::string& out) {
  CliCase c = step(name, std::move(args), out);
  c.exit_code = 1;
  return c;
}

// Saved as skill/objections.json, in the folder that ZOLVA_SKILL_DIR names. The {price} mark must
// come out as "[your price]" in the coaching text.
const char* const OBJECTIONS = R"({
  "price": {"hear": ["too expensive", "over budget"], "label": "Price objection",
            "say": "Fair. The Starter plan is {price} and pays back in a season. Which part matters most?",
            "why": "Tie the price to what it pays back."}
})";

// The expected review can be worked out from these lines. "You" speaks 9 + 10 + 5 = 24 words and
// Ann 10 + 9 + 6 = 25, so the share is 24 of 49, or 49%. Two of the lines by "You" contain a
// question. "too expensive" matches a phrase in OBJECTIONS, so changing the wording here changes
// the output of both coach steps.
const char* const CAPTIONS =
    "[00:01] You: Thanks for making time, Ann. What made you reply?\n"
    "[00:02] Ann: We lose bookings at night and the site is slow.\n"
    "[00:05] Ann: Honestly a full rebuild sounds too expensive for us.\n"
    "[00:09] You: What would it be worth to fill those evening slots?\n"
    "[00:12] Ann: Sounds good. What's the next step?\n"
    "[00:14] You: I'll send the proposal tomorrow.\n";

// The second option has no monthly fee, so its part of the logged summary must read "$6,000 setup"
// with nothing after it. The deal's value of 7300 equals the first option over a year: 2500 + 12 *
// 400.
const char* const OPTIONS = R"([
  {"name": "Starter", "includes": ["New website", "Online booking"], "setup": 2500, "monthly": 400,
   "recommended": true},
  {"name": "Full build", "includes": ["New website", "Online booking", "Ads"], "setup": 6000}
])";

// Parsing with a separate library checks that the file is a valid calendar and not merely the text
// the tool meant to write. A missing event or field raises an exception, which shows up as a
// nonzero exit code.
const char* const ICS_READER = R"PY(
import sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
ev = [c for c in cal.walk() if c.name == 'VEVENT'][0]
print(cal['METHOD'], str(ev['SUMMARY']), ev['DTSTART'].params['TZID'], ev['DTSTART'].to_ical().decode(),
      ev['DTEND'].to_ical().decode(), ev['DTSTAMP'].to_ical().decode(), str(ev['ORGANIZER']), str(ev['ATTENDEE']),
      ev['ATTENDEE'].params['CN'])
)PY";

// The dates hang together: the reply is logged on Friday 2026-10-02, so "Next Tuesday at 3pm" must
// be read as 2026-10-06T15:00, and that start is then used for the booking, the invitation and the
// name of the .ics file. Moving the fixed clock would mean reworking all of these.
TEST(ClosingFlow, FromAReplyToASignedAgreement) {
  zt::TempDir dir;
  zt::write_file(dir.file("skill/objections.json"), OBJECTIONS);
  const std::string booked = "Ann Lee replied with a time. Your turn: confirm it, then /scheduler books it.";
  // The free slots show two edges. A 60-minute call at 09:30 ends exactly when the 10:30 busy time
  // begins and is still offered, as is 01:00 PM, when that busy time ends. The second busy entry
  // starts at 15:00 with offset -05:00, which is 15:00 in Chicago in October, so it has no length
  // and 03:00 PM stays open. The two refused steps must leave things as they were, because a
  // similar command succeeds later.
  std::vector<CliCase> steps = {
      step("init", {"pipeline/deals", "init", "--name", "Mo Diaz", "--company", "Studio", "--email", "mo@studio.io",
                    "--address", "1 Main St"},
           "Created closer/pipeline.json\n"),
      step("contact", {"pipeline/deals", "contact", "--id", "ann", "--name", "Ann Lee", "--company", "Acme Bakery",
                       "--email", "ann@acme.com"},
           "Saved contact ann\n"),
      step("deal", {"pipeline/deals", "deal", "--id", "acme-site", "--contact", "ann", "--title", "Acme website",
                    "--value", "7300", "--close", "2026-11-30", "--next", "book a call", "--today", "2026-10-01"},
           "Saved deal acme-site\n"),
      step("opening", {"record-keeper/log", "log", "--contact", "ann", "--channel", "email", "--direction", "out",
                       "--subject", "Evening bookings", "--text", "Two ideas for your evening bookings.", "--approval",
                       "yes", "--at", "2026-10-01T09:00"},
           "Logged email opening for Ann Lee\n"),
      step("reply with a time", {"follow-up/followup", "reply", "--contact", "ann", "--text",
                                 "Sounds useful. Next Tuesday at 3pm works for a call.", "--at", "2026-10-02T10:00"},
           booked + "\n"),
      step("read the time", {"scheduler/slots", "parse", "--text", "Sounds useful. Next Tuesday at 3pm works for a call."},
           "2026-10-06T15:00 (Tuesday October 06, 03:00 PM)\n"),
      step("open slots that Tuesday", {"scheduler/slots", "free", "--busy", "busy.json", "--from", "2026-10-06",
                                       "--days", "1", "--length", "60"},
           "Tue Oct 06  09:00 AM\nTue Oct 06  09:30 AM\nTue Oct 06  01:00 PM\nTue Oct 06  01:30 PM\n"
           "Tue Oct 06  02:00 PM\nTue Oct 06  02:30 PM\nTue Oct 06  03:00 PM\nTue Oct 06  03:30 PM\n",
           {{"busy.json", R"([{"start": "2026-10-06T10:30", "end": "2026-10-06T13:00"},
                               {"start": "2026-10-06T15:00:00-05:00", "end": "2026-10-06T15:00"}])"}}),
      refused("no booking on a maybe",
              {"scheduler/slots", "book", "--contact", "ann", "--start", "2026-10-06T15:00", "--approval", "maybe?"},
              "Not booked: that is a question, not a yes.\n"),
      step("booked", {"scheduler/slots", "book", "--contact", "ann", "--start", "2026-10-06T15:00", "--approval", "yes",
                      "--busy", "busy.json"},
           "Booked Ann Lee for Tue Oct 06 15:00. /researcher can prep the brief now.\n"),
      step("invite", {"scheduler/slots", "invite", "--contact", "ann", "--start", "2026-10-06T15:00"},
           "Wrote closer/invites/2026-10-06-ann.ics\n"),
      step("coach the call", {"sales-coach/coach", "listen", "--captions", "call.txt", "--me", "You"},
           std::string(60, '-') + "\nPrice objection  (Ann: \"Honestly a full rebuild sounds too expensive for us.\")\n"
           "Say this next: Fair. The Starter plan is [your price] and pays back in a season. Which part matters "
           "most?\n  Tie the price to what it pays back.\n" + std::string(60, '-') + "\n" + std::string(60, '-') +
           "\nBuying signal  (Ann: \"Sounds good. What's the next step?\")\nSay this next: Great. The next step is a "
           "short agreement. Want me to send that over today?\n  They are asking how to buy. Stop selling and agree "
           "the next step.\n" + std::string(60, '-') + "\n",
           {{"call.txt", CAPTIONS}}),
      step("review the call", {"sales-coach/coach", "review", "--captions", "call.txt"},
           "You talked 49% of the time.\nYou asked 2 questions.\n"
           "Objection (price): Honestly a full rebuild sounds too expensive for us.\n"
           "Buying signal: Sounds good. What's the next step?\nNext step agreed: yes\n"),
      step("call notes", {"record-keeper/log", "call", "--contact", "ann", "--minutes", "30", "--notes-file", "notes.md",
                          "--at", "2026-10-06T15:30"},
           "Logged the call and saved notes to closer/calls/2026-10-06-acme-bakery.md\n",
           {{"notes.md", "Loses evening bookings. Budget $2,500 up front, $400 a month is fine.\n"}}),
      step("proposal drafted", {"proposal-writer/proposal", "draft", "--deal", "acme-site", "--options", "options.json",
                                "--today", "2026-10-07"},
           "Wrote closer/proposals/acme-bakery.md. Fill every [Zolva: ...] from the call before it goes.\n",
           {{"options.json", OPTIONS}}),
      refused("not sent with a placeholder",
              {"proposal-writer/proposal", "record", "--deal", "acme-site", "--approval", "yes", "--at",
               "2026-10-07T11:00"},
              "Not recorded: the proposal still has a [Zolva: ...] placeholder in it.\n"),
  };
  // Passing the folder keeps the files for the next batches and for the direct reads below.
  zt::run_cli_cases(steps, dir.path);

  // The invitation as a calendar reads it.
  zt::CmdResult ics = zt::run({"/usr/bin/python3", "-c", ICS_READER, dir.file("closer/invites/2026-10-06-ann.ics")});
  EXPECT_EQ(ics.exit_code, 0) << ics.err;
  // The start is 15:00 in America/Chicago even though TZ is UTC, and the call lasts 30 minutes
  // although the slots were listed for 60. The stamp 20261002T103000Z is the fixed clock read as
  // UTC.
  EXPECT_EQ(ics.out,
            "REQUEST Acme Bakery x Studio America/Chicago 20261006T150000 20261006T153000 20261002T103000Z "
            "mailto:mo@studio.io mailto:ann@acme.com Ann Lee\n");

  // The user writes the plan of work into the proposal.
  const std::string proposal = dir.file("closer/proposals/acme-bakery.md");
  std::string text = zt::read_file(proposal);
  const std::string ph = "[Zolva: 3 to 5 lines, what they get and by when]";
  // The placeholder has to match the draft letter for letter. The test stops here if it does not,
  // since replacing at npos would throw and hide the cause; the message prints the draft instead.
  ASSERT_NE(text.find(ph), std::string::npos) << text;
  text.replace(text.find(ph), ph.size(), "A fast new site with online booking, live by November 15.");
  // Goes back to the same path, because the record command below checks the file on disk for
  // placeholders.
  zt::write_file(proposal, text);

  // The first step repeats the exact command that was refused before, and now it must pass: the
  // filled placeholder is the only thing that changed. The services and fee texts given to the
  // draft are searched for in the PDF later.
  steps = {
      step("proposal sent", {"proposal-writer/proposal", "record", "--deal", "acme-site", "--approval", "yes", "--at",
                             "2026-10-07T11:00"},
           "Logged: proposal sent to Ann Lee.\n"),
      step("agreement drafted", {"contract-writer/contract", "draft", "--deal", "acme-site", "--services",
                                 "A new website with online booking.", "--fee",
                                 "$2,500 setup, then $400 a month", "--term", "12 months, then monthly.", "--launch",
                                 "Live by November 15, 2026."},
           "Wrote closer/contracts/acme-bakery-agreement.md and closer/contracts/acme-bakery-agreement.html\n"
           "A template, not legal advice. Read it, then: contract.py pdf, and send only on a yes.\n"),
  };
  zt::run_cli_cases(steps, dir.path);

  // The real Chromium prints the agreement; it will not run as root.
  zt::Unprivileged user;
  user.open_up(dir.path);
  // The contracts folder appears with the agreement draft, so it can be opened to the other user
  // only after the second batch.
  user.open_up(dir.file("closer/contracts"));
  // This run does not go through step(), so the fixed variables have to be passed by hand.
  zt::CmdResult pdf = user.tool(dir.path, {"contract-writer/contract", "pdf", "--deal", "acme-site"}, PINNED);
  ASSERT_EQ(pdf.exit_code, 0) << pdf.out << pdf.err;
  EXPECT_EQ(pdf.out, "Wrote closer/contracts/acme-bakery-agreement.pdf\n");
  // The dash makes pdftotext write to standard output, so no extra text file is left in the
  // folder.
  zt::CmdResult read = zt::run({"pdftotext", dir.file("closer/contracts/acme-bakery-agreement.pdf"), "-"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  // Looks for fragments and not the whole text, as the layout of a printed page is not fixed. Each
  // fragment must still come out on one line, or the search misses it. "October 2, 2026" comes
  // from the fixed clock, since the draft was given no date.
  for (const char* want : {"Services Agreement", "Studio and Acme Bakery", "October 2, 2026", "1. Services",
                           "A new website with online booking.", "$2,500 setup, then $400 a month", "5. Payment",
                           "Ann Lee, Acme Bakery: ______________________ Date: ________"})
    EXPECT_NE(read.out.find(want), std::string::npos) << want << "\n--- got:\n" << read.out;

  // The history gathers what the earlier steps logged. The meeting carries 2026-10-02T10:30, the
  // fixed time at which it was booked, not the time of the call. The call notes are cut off in the
  // middle of "a month". Signing also moves the close date from 2026-11-30 to 2026-10-12, the day
  // passed with --today.
  steps = {
      step("agreement sent", {"contract-writer/contract", "record", "--deal", "acme-site", "--approval", "yes", "--at",
                              "2026-10-08T09:00"},
           "Logged: agreement sent to Ann Lee. Deal is contract-sent.\n"),
      step("signed", {"contract-writer/contract", "signed", "--deal", "acme-site", "--today", "2026-10-12"},
           "Acme website is won.\n"),
      step("the deal", {"pipeline/deals", "show", "--deal", "acme-site"},
           "Acme website  [won]  $7,300\n"
           "Ann Lee, Acme Bakery  ann@acme.com\n"
           "next: Kickoff   close: 2026-10-12\n"
           "\n"
           "  2026-10-01T09:00 -> email    Evening bookings\n"
           "  2026-10-02T10:00 <- email    Sounds useful. Next Tuesday at 3pm works for a call.\n"
           "  2026-10-02T10:30 -> meeting  Acme Bakery x Studio\n"
           "  2026-10-06T15:30    call     Call, 30 min. Loses evening bookings. Budget $2,500 up front, $400 a m\n"
           "  2026-10-07T11:00 -> email    Proposal for Acme Bakery\n"
           "  2026-10-08T09:00 -> email    Your agreement with Studio\n"
           "  2026-10-12    note     contract-sent -> won\n"),
      step("valid file", {"pipeline/deals", "validate"}, "OK\n"),
  };
  zt::run_cli_cases(steps, dir.path);
  // The raw file is read because the listing above shows neither the summary of the proposal nor
  // the attachment.
  const std::string pipeline = zt::read_file(dir.file("closer/pipeline.json"));
  // Depends on the exact layout of the JSON, including the space after the colon and the comma
  // that says another key follows.
  EXPECT_NE(pipeline.find(R"("text": "Proposal sent: $2,500 setup + $400/month / $6,000 setup",)"), std::string::npos)
      << pipeline;
  // The attachment on record is the printed PDF, not the .md or .html draft.
  EXPECT_NE(pipeline.find(R"("attachment": "closer/contracts/acme-bakery-agreement.pdf")"), std::string::npos)
      << pipeline;
}

}  // namespace
