// One founder's fundraising in one seed folder, through the real binary:
// investors imported from CSV and JSON, cleaned, merged, ranked and shown;
// intros drafted, batched, approved with a yes, listed in the outbox and
// logged as sent; follow-ups come due and are drafted; replies are sorted and
// recorded, also from an inbox file; a reply is drafted in the thread; a call
// is booked; the funnel is exact.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::contains;
using zt::exact;

// The config gives no check range, so ranking derives $75K-$750K from the 1.5M raise. The startup
// and founder names come back later in subjects, senders and signatures.
const char* const CONFIG =
    R"({"startup": {"name": "Acme", "one_liner": "Payroll for vet clinics.", "raise": "1.5M", "stage": "seed",
                    "sector": "fintech; payroll", "geography": "US"},
        "founder": {"name": "Ana Lee", "email": "ana@acme.io", "company_address": "1 Main St, Austin TX"}})";
// Each "===" line starts the section for one kind of mail, and names in braces are filled in when
// it is drafted. Follow-ups build their subject from the intro's, so they read as answers in the
// same thread.
const char* const TEMPLATE =
    "=== intro ===\nSubject: {startup} x {firm}\n\nHi {first_name},\n\n{personal_line}\n\nWe build "
    "{one_liner_sentence}, raising {raise}.\n\n{optout}\n\n{signature}\n"
    "=== followup 1 ===\nSubject: Re: {intro_subject}\n\nHi {first_name}, a note on my mail of {intro_day}. "
    "{extra}\n\n{optout}\n\n{signature}\n"
    "=== followup 2 ===\nSubject: Re: {intro_subject}\n\n{ask}\n\n{optout}\n\n{signature}\n";
// The first row is complete and must be imported. The second holds a phone number in its notes, so
// it must be refused without taking the first row down with it.
const char* const CSV =
    "Name,Firm,Email Address,Stage,Check Size,Sectors,Geo,Source,Last Deal,Last Deal Date,Personal Line,Notes\n"
    "Tobi Rask,Rask Capital,tobi@rask.vc,seed,250K-1M,Fintech; Payroll,US,https://rask.vc/team,Paystack seed,"
    "2024-04-10,Your Paystack seed showed how payroll rails for small businesses can scale.,\n"
    "Mia Chen,Chen Ventures,mia@chen.vc,series b,5M-10M,Biotech,EU,https://chen.vc,,,,cell +1 415 555 1234\n";
// The first entry has no address, so it can only meet the imported row by name and firm; its new
// link brings that row to 2 sources. The second entry is new and has the personal line that a
// draft needs.
const char* const JSON =
    R"([{"name": "Tobi Rask", "firm": "Rask Capital", "sources": ["https://rask.vc/blog"], "warm_intro": "yes"},
        {"name": "Ola Ade", "firm": "Ade Fund", "email": "ola@ade.vc", "stage": "pre-seed; seed", "check": "100K-500K",
         "sectors": ["fintech"], "geo": "US", "sources": ["https://ade.vc"],
         "last_deal": "Flutterwave angel round", "last_deal_date": "2024-01-15",
         "personal_line": "Your Flutterwave angel check in 2016 is why we think payroll in Lagos can work."}])";

// The steps share one folder and each builds on the files left by those before it, so their order
// matters and a failure early on tends to bring down later steps. Dated steps pass --today, which
// keeps due dates and daily counts independent of the clock.
TEST(SeedFundraising, FromTheInvestorListToABookedCall) {
  zt::TempDir work;
  zt::write_file(work.file("seed/config.json"), CONFIG);
  zt::write_file(work.file("seed/template.txt"), TEMPLATE);
  zt::write_file(work.file("investors.csv"), CSV);
  zt::write_file(work.file("more.json"), JSON);
  const std::string inv = "ridu-vurevaded/investors", closer = "reda-dezede/closer";
  // The import exits with 1 because a row was refused, yet the good row is saved: the next step
  // reports it as updated, not added. Ranking has to write its result before drafting, and the two
  // drafts made here are what the batch below collects.
  zt::run_cli_cases(
      {
          {.name = "import csv", .args = {inv, "import", "investors.csv", "--today", "2024-06-30"},
           .out = contains("Refused: row 3 (Mia Chen): notes holds what looks like a phone number"),
           .exit_code = 1},
          {.name = "import json merges", .args = {inv, "import", "more.json", "--today", "2024-06-30"},
           .out = contains("Updated Tobi Rask (tobi-rask), 2 sources.\nAdded Ola Ade (ola-ade), 1 source.\n"
                           "Wrote seed/investors.json: 2 investors. Next: investors.py rank --write.\n")},
          {.name = "rank", .args = {inv, "rank", "--write", "--today", "2024-06-30"},
           .out = contains("Investor fit for a $1.5M seed round in US, sectors fintech, payroll; checks of "
                           "$75K-$750K wanted\n")},
          {.name = "show", .args = {inv, "show", "tobi-rask"},
           .out = contains("Tobi Rask, role ?, Rask Capital (tobi-rask)\n")},
          {.name = "draft", .args = {closer, "draft", "--today", "2024-07-01"},
           .out = contains("Drafted 2 intros from Ana Lee <ana@acme.io>, Mon 2024-07-01. Nothing is sent.\n")},
      },
      work.path);
  // The batch id printed by batch goes into approve.
  zt::CmdResult batch = zt::run_tool({closer, "batch", "--json", "--today", "2024-07-01"}, [&] {
    // The tool finds its seed folder relative to the working directory, so this run must start in
    // the same folder as the cases.
    zt::CmdOptions o;
    o.cwd = work.path;
    return o;
  }());
  // Asserts stop the test here, since without a batch id no later step can work. The tool's error
  // output is added to the failure message.
  ASSERT_EQ(batch.exit_code, 0) << batch.err;
  const size_t at = batch.out.find("\"batch\": \"");
  ASSERT_NE(at, std::string::npos);
  // The search text is 10 characters long, so the id starts at + 10, and it is taken as 8
  // characters. A change in the id's length or in the JSON spacing breaks this line.
  const std::string id = batch.out.substr(at + 10, 8);
  // The refused reply and the failed log come before their good versions to show that they leave
  // nothing behind: the batch can still be approved, and both intros can still be logged as sent.
  // The intros go out on 1 July and follow-ups fall due on 4 July, so one is due on the 5th. The
  // out-of-office answer moves it to 16 July, the day after the return. In the final status that
  // answer isn't counted as a reply, so 1 of 2 sent gives 50%, and the one mail waiting for a yes
  // is the drafted reply, as the follow-up is void.
  zt::run_cli_cases(
      {
          {.name = "a partial yes is no yes",
           .args = {closer, "approve", "--batch", id, "--reply", "yes, just the first one", "--today", "2024-07-01"},
           .out = contains("Not recorded: the reply has a condition or a change in it (just): ask again"), .exit_code = 1},
          {.name = "approve", .args = {closer, "approve", "--batch", id, "--reply", "Yes, send both", "--today",
                                       "2024-07-01"},
           .out = contains("Recorded your yes for batch " + id + ": 2 emails (2 of today's 20 cold emails).\n")},
          {.name = "outbox", .args = {closer, "outbox"}, .out = contains("2 approved emails, not sent yet:\n")},
          {.name = "one id fails: nothing logged",
           .args = {closer, "log", "--id", "tobi-rask,nobody", "--event", "sent", "--today", "2024-07-01"},
           .err = exact("closer.py: nobody is not in the pipeline (draft them first)\n"), .exit_code = 1},
          {.name = "sent", .args = {closer, "log", "--id", "tobi-rask,ola-ade", "--event", "sent", "--today",
                                    "2024-07-01"},
           .out = contains("tobi-rask: intro sent Mon 2024-07-01. Next follow-up due 2024-07-04.\n")},
          {.name = "due", .args = {closer, "due", "--today", "2024-07-05"}, .out = contains("Follow-ups due Fri 2024-07-05")},
          {.name = "followup", .args = {closer, "followup", "--id", "ola-ade", "--today", "2024-07-05"},
           .out = contains("Drafted follow-up 1 of 2 for Ola Ade (ola-ade)")},
          {.name = "inbox", .args = {closer, "inbox", "--text", "Happy to chat, Thursday works.", "--from",
                                     "Tobi <tobi@rask.vc>", "--write", "--today", "2024-07-05"},
           .out = contains("recorded: tobi-rask: Interested, status interested.")},
          {.name = "inbox file", .args = {closer, "inbox", "--file", "replies.json", "--write", "--today", "2024-07-05"},
           .files = {{"replies.json", R"({"replies": [{"from": "Ola Ade <ola@ade.vc>", "subject": "Automatic reply",
                                                      "text": "I am out of office until July 15th."}]})"}},
           .out = contains("  recorded: ola-ade: out of office until 2024-07-15. Status stays sent, next follow-up "
                           "2024-07-16. The waiting follow-up (outreach/ola-ade-2.eml) is void; it is drafted again "
                           "when it is due.\n")},
          {.name = "reply", .args = {closer, "reply", "--id", "tobi-rask", "--body", "Thursday works. Talk soon.",
                                     "--today", "2024-07-05"},
           .out = contains("Drafted a reply to Tobi Rask -> seed/outreach/tobi-rask-2.eml\n  Thursday works. Talk "
                           "soon.\n\n  Ana Lee\n"),
           .files_after = {{"seed/outreach/tobi-rask-2.eml", contains("Subject: Re: Acme x Rask Capital\r\n")}}},
          {.name = "book", .args = {closer, "book", "--id", "tobi-rask", "--start", "2024-07-11 10:00", "--link",
                                    "https://meet.google.com/abc-defg-hij", "--stamp", "2024-07-05T12:00:00Z",
                                    "--today", "2024-07-05"},
           .out = contains("Booked: Tobi Rask (Rask Capital), Thursday, July 11, 2024, 10:00 AM to 10:30 AM "
                           "America/New_York (UTC-04:00).\n"),
           .files_after = {{"seed/calls/tobi-rask.ics", contains("BEGIN:VCALENDAR")}}},
          {.name = "status", .args = {closer, "status", "--today", "2024-07-05"},
           .out = exact("Acme outreach, Fri 2024-07-05\n"
                        "  drafted        2\n"
                        "  sent           2\n"
                        "  replied        1  (50% of sent)\n"
                        "  interested     1\n"
                        "  booked         1\n"
                        "  waiting for a yes: 1   approved, not sent: 0   follow-ups due today: 0\n"
                        "  call: Tobi Rask (Rask Capital) 2024-07-11 10:00 America/New_York\n")},
      },
      work.path);
}

}  // namespace
