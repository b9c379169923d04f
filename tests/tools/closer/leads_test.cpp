// prospector/leads through the real binary, on replayed pages: audit, rank,
// add, draft and record, the story from a lead list to the follow-up report,
// and every refusal with the pipeline left byte for byte.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/tool_calls.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

const char* const FILE_PATH = "closer/pipeline.json";

std::vector<std::string> pl(std::vector<std::string> words) {
  return zt::tool_args("prospector/leads", std::move(words));
}

// The page and skill directories are relative, so they are found only when the tool runs in the
// directory that holds the files written for the case.
const std::vector<std::pair<std::string, std::string>> ENV = {
    {"ZOLVA_TOOL_OFFLINE", "1"}, {"ZOLVA_TOOL_PAGES", "pages"}, {"ZOLVA_SKILL_DIR", "skill"}};

// Saved home pages: a dentist with nothing, a bakery with everything it
// needs, a spa that is slow, and no page at all for the gym.
const std::vector<std::pair<std::string, std::string>> SITE = {
    {"pages/smile.example.html",
     "<html><head><TITLE>\n  Bright   Smile &amp; Co\n</TITLE></head><body>Family dentist.</body></html>\n"},
    {"pages/bakery.example.html",
     "<html><head><meta name=\"viewport\" content=\"width=device-width\"><title>Blue Door Bakery</title>\n"
     "<script src=\"https://www.googleadservices.com/pagead/conversion.js\"></script></head>\n"
     "<body>Order online at toasttab.com. 120 reviews.</body></html>\n"},
    {"pages/slow.example.html", "<html><meta name=\"viewport\" content=\"x\"><p>Book now. Reviews. AW-1234567</p>\n"},
    {"pages/slow.example.secs", "4.6"},
    {"leads.csv",
     "\xef\xbb\xbfname,website,type,who,email,offer\n"
     "Bright Smile Dental,smile.example,Family Dentistry,Dana Park,Dana@Smile.example,\n"
     "Blue Door Bakery,https://bakery.example/,Bakery,,hello@bakery.example,Site refresh\n"
     "Slow Spa,slow.example,Day spa,Sam Lee,sam@slow.example,\n"
     "Gone Gym,gone.example,Gym,Gil,,\n"},
    {"skill/openers.json",
     R"({"no-booking": {"subject": "Booking for {short}",
                  "body": "Hi {first},\n\n{company} has no online booking. I do {offer}.\n\n{me}"},
  "generic": {"subject": "Idea for {company}", "body": "Hi {first},\n\nAn idea: {offer}. [fill: your name] [fill: proof]\n\n{me}"}})"},
    {"skill/templates.json",
     R"({"followup-1": {"subject": "x", "body": "Hi {first}, following up.", "use": "first nudge"}})"},
};

// The end of a drafted email. The sender's name, company and address are the ones the init step
// stores, so they must match its arguments.
const char* const FOOTER =
    "\n\n--\nMo Diaz, Studio\n1 Main St, Springfield\nNot interested? Reply \"no thanks\" and I won't email again.\n";

TEST(ProspectTool, FromLeadListToFollowUp) {
  // One directory serves the whole story. Each step reads what earlier ones left there, such as
  // closer/leads.json from rank and the pipeline from init, so the steps can't be reordered or run
  // alone.
  zt::TempDir dir;
  for (const auto& [rel, text] : SITE) zt::write_file(dir.file(rel), text);
  // Builds one step with the shared environment. By default it expects exit code 0 and nothing on
  // standard error, so an unexpected warning fails the step.
  auto step = [](const std::string& name, std::vector<std::string> args, zt::Expect out, zt::Expect err = exact(""),
                 int code = 0) {
    CliCase c{name, std::move(args), "", {}, std::move(out), std::move(err), code};
    c.env = ENV;
    return c;
  };
  zt::run_cli_cases(
      {
          step("audit a saved page", pl({"audit", "smile.example", "--type", "Family Dentistry"}),
               exact("smile.example  (0.2 s)\n  gap: No online booking\n  gap: Site not mobile-friendly\n  gap: No "
                     "Google Ads tag on the site\n  gap: No reviews on site\n")),
          step("audit a page that has it all", pl({"audit", "https://bakery.example/", "--type", "Bakery"}),
               exact("https://bakery.example/  (0.2 s)\n  no gaps found\n")),
          step("audit without a page", pl({"audit", "gone.example"}),
               exact("gone.example  could not load: <urlopen error [Errno -2] Name or service not known>\n  gap: No "
                     "website found\n")),
          step("rank without a pipeline", pl({"rank", "--csv", "leads.csv", "--wait", "0", "--offer", "Booking setup"}),
               exact("  9  Bright Smile Dental            Dana Park            No online booking\n"
                     "  4  Gone Gym                       Gil                  No website found\n"
                     "  2  Slow Spa                       Sam Lee              Site loads in 5 s\n"
                     "  0  Blue Door Bakery                                    -\n"
                     "Saved 4 leads to closer/leads.json\n"),
               exact("  checked Bright Smile Dental\n  checked Blue Door Bakery\n  checked Slow Spa\n  checked Gone "
                     "Gym\n")),
          step("add before the pipeline exists", pl({"add"}), exact(""),
               exact("No closer/pipeline.json yet. Run: deals.py init\n"), 1),
          step("init", {"pipeline/deals", "init", "--name", "Mo Diaz", "--company", "Studio", "--email",
                        "mo@studio.io", "--address", "1 Main St, Springfield"},
               exact("Created closer/pipeline.json\n")),
          step("add all, a lead without who gets its own deal id",
               pl({"add", "--top", "4", "--value", "2500", "--today", "2025-01-06"}),
               exact("Added 4 leads: dana-bright-smile-dental, gil-gone-gym, sam-slow-spa, blue-door-bakery\n")),
          step("add again skips them", pl({"add", "--top", "-1", "--today", "2025-01-06"}),
               exact("Added 0 leads: \n  skipped Bright Smile Dental: already on the board\n  skipped Gone Gym: "
                     "already on the board\n  skipped Slow Spa: already on the board\n")),
          step("draft from the first gap's template", pl({"draft", "--contact", "dana-bright-smile-dental"}),
               exact("To: dana@smile.example\nSubject: Booking for Bright Smile\n\nHi Dana,\n\nBright Smile Dental has "
                     "no online booking. I do [fill: offer].\n\nMo" +
                     std::string(FOOTER) + "\nFill before it can go: offer\n")),
          step("draft from generic, the forced kind named", pl({"draft", "--contact", "sam-slow-spa", "--gap",
                                                                "no-ads", "--offer", "Ads"}),
               exact("To: sam@slow.example\nSubject: Idea for Slow Spa\n\nHi Sam,\n\nAn idea: Ads. [fill: your name] "
                     "[fill: proof]\n\nMo" +
                     std::string(FOOTER) + "\nFill before it can go: proof\n")),
          step("no address", pl({"draft", "--contact", "gil-gone-gym"}), exact(""),
               exact("Gil has no email address. Find one published on their site, or call.\n"), 1),
          step("record the opening",
               pl({"record", "--contact", "dana-bright-smile-dental", "--text", "Hi Dana", "--approval",
                   "yes please send", "--at", "2025-01-06T09:00", "--subject", "Booking for Bright Smile"}),
               exact("Opening to Dana Park logged (1 of 50 today). /follow-up has it now.\n")),
          step("one opening per contact", pl({"draft", "--contact", "dana-bright-smile-dental"}), exact(""),
               exact("Dana Park already got an opening email. /follow-up takes it from here.\n"), 1),
          step("the follow-up tool has it", {"follow-up/followup", "due", "--today", "2025-01-08"},
               exact("DUE NOW\n  Dana Park (Bright Smile Dental): follow-up 1 of 3\n\nNOT STARTED\n"
                     "  Blue Door Bakery (Blue Door Bakery): no opening email yet (/prospector sends it)\n"
                     "  Gil (Gone Gym): no opening email yet (/prospector sends it)\n"
                     "  Sam Lee (Slow Spa): no opening email yet (/prospector sends it)\n\n")),
          step("and the deal moved on", {"pipeline/deals", "show", "--deal", "bright-smile-dental"},
               contains("contacted")),
      },
      dir.path);
  // Recording the opening must also move the deal on. The console output of the record step
  // doesn't show the new next step, so it is looked up in the saved file.
  EXPECT_NE(zt::read_file(dir.file("closer/pipeline.json")).find("\"next_step\": \"Follow-up 1 (/follow-up)\""),
            std::string::npos);
  // A lead without a person gets its contact id from the company alone, which is also how deal ids
  // are made. The "-deal" ending keeps the two apart; compare dana-bright-smile-dental, whose deal
  // is plain bright-smile-dental.
  EXPECT_NE(zt::read_file(dir.file("closer/pipeline.json")).find("\"id\": \"blue-door-bakery-deal\""),
            std::string::npos);
}

// A pipeline with `openings` openings already logged on 2025-01-06.
std::string fixture(int openings) {
  // Stays empty for zero openings, which leaves a valid empty list in the JSON below.
  std::string acts;
  // The hour is "0" followed by i % 10, so it runs from 00 to 09 and stays a valid time for any
  // count. Times repeat, but the ids a1, a2 and so on don't. All fall on one day, which is what
  // the daily cap counts.
  for (int i = 1; i <= openings; i++)
    acts += std::string(i > 1 ? ",\n" : "") + R"({"id": "a)" + std::to_string(i) + R"(", "date": "2025-01-06T0)" +
            std::to_string(i % 10) + R"(:00", "contact_id": "old", "channel": "email", "type": "opening", "direction": "out", "approval": "yes"})";
  // Each contact stands for one outcome. "ann" is suppressed through an address stored in another
  // letter case than the suppression list, "bo" carries the flag, and "cy" may be written to. "cy"
  // has a won deal in front of a new one, so an opening has to pick the right deal. `me` has no
  // address, which the postal address refusal relies on.
  return R"({"me": {"name": "Mo Diaz"},
  "contacts": [{"id": "old", "name": "Old Lead", "email": "old@x.io"},
    {"id": "ann", "name": "Ann Lee", "email": "ANN@Acme.io"},
    {"id": "bo", "name": "Bo Chan", "email": "bo@x.io", "do_not_contact": true},
    {"id": "cy", "name": "Cy Ray", "email": "cy@cy.io"}],
  "deals": [{"id": "cy-won", "contact_id": "cy", "stage": "won"}, {"id": "cy-new", "contact_id": "cy", "stage": "lead", "next_step": "x"}],
  "activities": [)" + acts + R"(],
  "suppression": ["ann@acme.io"]})";
}

// Line breaks in a stored address or company never add a header line.
TEST(ProspectTool, DraftHeadersTakeNoLineBreak) {
  // In this raw string the \r\n are JSON escapes, which become real line breaks only when the tool
  // parses the file. The fake Bcc line would then start a header of its own if it were printed
  // unchanged.
  const std::string pipe = R"({"me": {"name": "Mo Diaz", "address": "1 Main St"},
  "contacts": [{"id": "cy", "name": "Cy Ray", "company": "Cy\r\nCo", "email": "cy@cy.io\r\nBcc: boss@x.example"}],
  "deals": [], "activities": [], "suppression": []})";
  // Each line break pair comes out as a single space, so the Bcc text stays harmlessly inside the
  // To line and the subject remains one line.
  CliCase c{"draft", pl({"draft", "--contact", "cy"}), "",
            {{FILE_PATH, pipe}, {"skill/openers.json", R"({"generic": {"subject": "Idea for {company}", "body": "Hi"}})"}},
            contains("To: cy@cy.io Bcc: boss@x.example\nSubject: Idea for Cy Co\n\nHi"), exact(""), 0};
  c.env = ENV;
  zt::run_cli_cases({c});
}

TEST(ProspectTool, RefusalsLeaveThePipeline) {
  const std::string p0 = fixture(0);
  // Builds a refused call on the given pipeline, or on fixture(0) if none is given. The template
  // file has only the kind "x", and the lead file is an empty list, so a case can reach a later
  // check only by way of those.
  auto on = [&](const std::string& name, std::vector<std::string> args, zt::Expect out, zt::Expect err, int code,
                const std::string& pipeline = "") {
    const std::string text = pipeline.empty() ? fixture(0) : pipeline;
    CliCase c{name, pl(std::move(args)), "", {{FILE_PATH, text},
               {"skill/openers.json", R"({"x": {"subject": "s", "body": "b"}})"},
               {"closer/leads.json", "[]"}},
              std::move(out), std::move(err), code};
    // The file must hold the same bytes afterwards. Even a rewrite with equal content but other
    // spacing would fail, since the fixture isn't laid out the way the tool saves it.
    c.files_after = {{FILE_PATH, exact(text)}};
    c.env = ENV;
    return c;
  };
  // A refused record prints its reason on standard output and still exits with 1. The same "No
  // contact zed" from draft goes to standard error instead.
  auto rec = [&](const std::string& name, const std::string& contact, const std::string& text,
                 const std::string& approval, const std::string& out, const std::string& pipeline = "") {
    return on(name, {"record", "--contact", contact, "--text", text, "--approval", approval, "--at", "2025-01-06T15:00"},
              exact(out), exact(""), 1, pipeline);
  };
  // Some cases pin the order of the checks. With the unknown contact "zed" and the approval "ok",
  // the approval is what gets reported. The draft for "cy" lacks both a generic template and a
  // postal address and fails on the template, while "--gap x" finds its template and gets as far
  // as the address. The NaN value is refused although the lead list is empty. A missing required
  // option is a usage error with exit code 2.
  zt::run_cli_cases({
      rec("a question", "cy", "hi", "yes?", "Not recorded: that is a question, not a yes.\n"),
      rec("approval before contact", "zed", "hi", "ok",
          "Not recorded: only an explicit 'yes' sends a message (got 'ok').\n"),
      rec("bulk", "cy", "hi", "yes, all of them", "Not recorded: one yes per message: say yes to each one on its own.\n"),
      rec("unknown contact", "zed", "hi", "yes", "No contact zed\n"),
      rec("suppressed address", "ann", "hi", "yes", "Not recorded: Ann Lee is do not contact.\n"),
      rec("flag", "bo", "hi", "yes", "Not recorded: Bo Chan is do not contact.\n"),
      rec("fill marker", "cy", "Hi [fill:", "yes", "Not recorded: the message still has a [fill: ...] in it.\n"),
      rec("the cap", "cy", "hi", "yes", "Not recorded: 50 opening emails today is the cap. Send the rest tomorrow.\n",
          fixture(50)),
      on("no text", {"record", "--contact", "cy", "--approval", "yes", "--at", "2025-01-06"}, exact(""),
         exact("Give --text or --text-file: exactly what went out.\n"), 1),
      on("draft: unknown", {"draft", "--contact", "zed"}, exact(""), exact("No contact zed\n"), 1),
      on("draft: suppressed", {"draft", "--contact", "ann"}, exact(""), exact("Ann Lee is do not contact. No email.\n"),
         1),
      on("draft: no generic template", {"draft", "--contact", "cy"}, exact(""),
         exact("prospector/leads: KeyError: 'generic'\n"), 1),
      on("draft: no postal address", {"draft", "--contact", "old", "--gap", "x"}, exact(""),
         exact("No postal address in closer/pipeline.json (me.address). US law (CAN-SPAM) needs one in every "
               "commercial email. Add it: deals.py init or edit me.address.\n"),
         1),
      on("add: no lead file", {"add", "--leads", "nope.json"}, exact(""),
         exact("[Errno 2] No such file or directory: 'nope.json'\n"), 1),
      on("add: a NaN value", {"add", "--value", "nan"}, exact(""),
         exact("prospector/leads: ValueError: cannot convert float NaN to integer\n"), 1),
      on("usage", {"record", "--contact", "cy"}, exact(""),
         contains("leads.py record: error: the following arguments are required: --approval, --at\n"), 2),
  });
  // All rows are checked before the first fetch, so no "checked" line appears and no lead file is
  // left behind. The row is printed the way Python shows a dictionary.
  CliCase bad{"rank: a row without a website stops before any fetch", pl({"rank", "--csv", "bad.csv"}), "",
              {{"bad.csv", "name,website\nAcme Dental,\n"}}, exact(""),
              exact("Every row needs website (row: {'name': 'Acme Dental', 'website': ''})\n"), 1,
              {{"closer/leads.json", zt::absent()}}, ENV};
  // With 49 openings logged this one is still allowed and makes 50; the cap case above starts from
  // 50 and is refused. The new deal must become "contacted" and its old next step be replaced,
  // although the won deal of the same contact comes first in the list. The raw string needs the X
  // delimiter because the next step ends in a parenthesis and a quote, which would close a plain
  // one.
  CliCase fiftieth{"the fiftieth opening of the day", pl({"record", "--contact", "cy", "--text", "hi", "--approval",
                                                          "yes", "--at", "2025-01-06"}),
                   "", {{FILE_PATH, fixture(49)}}, exact("Opening to Cy Ray logged (50 of 50 today). /follow-up has it now.\n"),
                   exact(""), 0,
                   {{FILE_PATH, contains(R"X({
      "id": "cy-new",
      "contact_id": "cy",
      "stage": "contacted",
      "next_step": "Follow-up 1 (/follow-up)"
    })X")}}};
  zt::run_cli_cases({bad, fiftieth});
}

}  // namespace
