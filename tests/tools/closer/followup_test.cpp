// follow-up/followup through the real binary: the due report, drafts from the
// template file, recording what went out under the approval and stop rules,
// replies and stops, and the texts and exit codes of every refusal. A refusal
// leaves the pipeline byte for byte as it was.
#include <gtest/gtest.h>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/tool_calls.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

const char* const FILE_PATH = "closer/pipeline.json";

// ann: opened Monday 2025-01-06 with a subject, due on the 9th; bo: nothing
// sent and no address; cy: replied on the 9th, one deal contacted and one
// lead; di: a won deal; ed: "DO NOT CONTACT" in the notes; fay: opened the 8th.
const char* const PIPE = R"JSON({
  "version": 1,
  "me": {"name": "Mo Diaz", "company": "Studio", "email": "mo@studio.io", "address": "1 Main St"},
  "contacts": [
    {"id": "ann", "name": "Ann Lee", "company": "Acme", "email": "ann@acme.com", "notes": ""},
    {"id": "bo", "name": "Bo Chan", "notes": ""},
    {"id": "cy", "name": "Cy Ray", "company": "Cyco", "email": "Cy@Cyco.io", "notes": "met at expo"},
    {"id": "di", "name": "Di Fox", "company": "Difo", "email": "di@difo.org"},
    {"id": "ed", "name": "Ed Yu", "company": "Edco", "email": "ed@edco.com", "notes": "DO NOT CONTACT since 2025-01-02"},
    {"id": "fay", "name": "Fay Ng", "company": "Fayco", "email": "fay@fayco.com"}
  ],
  "deals": [
    {"id": "acme-site", "contact_id": "ann", "title": "Site", "stage": "contacted", "value": 900, "next_step": "Follow-up 1"},
    {"id": "cyco-seo", "contact_id": "cy", "title": "SEO", "stage": "contacted", "value": 500, "next_step": "Follow-up 1"},
    {"id": "cyco-ads", "contact_id": "cy", "title": "Ads", "stage": "lead", "value": 300, "next_step": "Pitch ads"},
    {"id": "difo-logo", "contact_id": "di", "title": "Logo", "stage": "won", "value": 100}
  ],
  "activities": [
    {"id": "a1", "date": "2025-01-06", "contact_id": "ann", "deal_id": "acme-site", "channel": "email", "type": "opening", "direction": "out", "subject": "Quick question", "text": "Hi Ann", "approval": "yes"},
    {"id": "a2", "date": "2025-01-06", "contact_id": "cy", "deal_id": "cyco-seo", "channel": "email", "type": "opening", "direction": "out", "subject": null, "text": "Hi Cy", "approval": "yes"},
    {"id": "a3", "date": "2025-01-09T08:30", "contact_id": "cy", "deal_id": "cyco-seo", "channel": "email", "type": "reply", "direction": "in", "subject": null, "text": "Can we talk next week?"},
    {"id": "a4", "date": "2025-01-08", "contact_id": "fay", "deal_id": null, "channel": "email", "type": "opening", "direction": "out", "subject": "Hello", "text": "Hi Fay", "approval": "yes"}
  ],
  "suppression": ["old@list.com"]
}
)JSON";

// Key order matters: the templates listing and the Try list for an unknown template follow it.
// confirm-time carries near misses of a placeholder: { first} and {x-y} are left as they stand,
// while {{first}} has its inner part filled and comes out as {Cy}. The last name has 20
// characters, more than the 14 the listing pads names to, so it is printed whole with one space
// after it.
const char* const TEMPLATES = R"JSON({
  "followup-1": {"subject": "Following up, {first}", "body": "Hi {first},\n\nJust checking in about {hook}.\n\n{me}, {my_company}", "use": "first nudge"},
  "followup-2": {"subject": "Still keen, {first}?", "body": "Hi {first}, one more idea for {company}: {hook}.\n{me}", "use": "second nudge"},
  "followup-3": {"subject": "Last note", "body": "Hi {first}, closing the loop.\n{me}", "use": "last nudge"},
  "confirm-time": {"subject": "Time for {company}", "body": "Hi {first}, does {hook} work? { first} {x-y} {{first}}\n{me}", "use": "they replied"},
  "a-very-long-template": {"subject": "x", "body": "{hook} and {hook} for {company} from {my_company}", "use": "for tests"}
}
)JSON";

std::vector<std::string> fu(std::vector<std::string> words) {
  return zt::tool_args("follow-up/followup", std::move(words));
}

// The folder is relative, which puts the templates at skill/templates.json inside the case's own
// folder and makes that path show up in the error when the file isn't there. due and stop also run
// without it.
const std::vector<std::pair<std::string, std::string>> ENV = {{"ZOLVA_SKILL_DIR", "skill"}};

// A case on the fixture: pipeline and templates before, and (unless it is
// meant to write) the pipeline unchanged after.
CliCase on_fixture(const std::string& name, std::vector<std::string> args, zt::Expect out, zt::Expect err,
                   int code) {
  CliCase c{name, fu(std::move(args)), "", {{FILE_PATH, PIPE}, {"skill/templates.json", TEMPLATES}},
            std::move(out), std::move(err), code};
  // The comparison is on the raw text, so even a rewrite with the same data in another layout
  // would fail. It also covers the calls that succeed, such as due, templates and draft, which may
  // read the pipeline but not save it.
  c.files_after = {{FILE_PATH, exact(PIPE)}};
  c.env = ENV;
  return c;
}

// Each contact stands in one section, and every section ends with a blank line, the last one too.
// Ann was opened on Monday the 6th, plus two days is the 8th, so on the 9th she is due; Fay,
// opened on the 8th, waits until the 10th. Cy's reply has a time in the log but only its day is
// printed, and Bo, who has no company, shows as None. Story starts from the same text.
const char* const DUE_9TH =
    "DUE NOW\n"
    "  Ann Lee (Acme): follow-up 1 of 3\n"
    "\n"
    "YOUR TURN (they replied)\n"
    "  Cy Ray (Cyco): they replied 2025-01-09: Can we talk next week?\n"
    "\n"
    "WAITING\n"
    "  Fay Ng (Fayco): follow-up 1 of 3 is due 2025-01-10\n"
    "\n"
    "BOOKED\n"
    "  Di Fox (Difo): customer: deal won, nothing to chase\n"
    "\n"
    "NOT STARTED\n"
    "  Bo Chan (None): no opening email yet (/prospector sends it)\n"
    "\n"
    "STOPPED\n"
    "  Ed Yu (Edco): do not contact\n"
    "\n";

// Drafts for a numbered follow-up take Re: and the opening's subject instead of the template's,
// while confirm-time keeps its own. {me} gives only the first name, Mo from Mo Diaz. A value that
// is missing turns into a [fill: ...] marker and is named once at the end: Bo's draft has the hook
// twice and no company, and the closing line reads company, hook.
TEST(FollowupTool, ReportsDraftsAndListings) {
  const std::string no_pipe = "No closer/pipeline.json yet. Run: deals.py init\n";
  // A draft case without --today is one whose outcome doesn't hang on the date: a stop, a booking,
  // a template named for someone not started, an unknown contact or a missing argument. Messages
  // the tool words itself are printed plain, while an error that escapes it gets the tool's name
  // and the error type in front. Both exit with 1; a usage error exits with 2.
  std::vector<CliCase> cases = {
      on_fixture("due on the 9th", {"due", "--today", "2025-01-09"}, exact(DUE_9TH), exact(""), 0),
      on_fixture("templates in file order, long name whole", {"templates"},
                 exact("followup-1     first nudge\nfollowup-2     second nudge\nfollowup-3     last nudge\n"
                       "confirm-time   they replied\na-very-long-template for tests\n"),
                 exact(""), 0),
      on_fixture("draft in the opening's thread",
                 {"draft", "--contact", "ann", "--hook", "the booking page", "--today", "2025-01-09"},
                 exact("To: ann@acme.com\nSubject: Re: Quick question\n\nHi Ann,\n\nJust checking in about the "
                       "booking page.\n\nMo, Studio\n"),
                 exact(""), 0),
      on_fixture("a waiting contact is drafted before its day", {"draft", "--contact", "fay", "--today", "2025-01-09"},
                 exact("To: fay@fayco.com\nSubject: Re: Hello\n\nHi Fay,\n\nJust checking in about [fill: hook].\n\n"
                       "Mo, Studio\n\nFill before it can go: hook\n"),
                 exact(""), 0),
      on_fixture("a reply gets confirm-time; odd braces stay",
                 {"draft", "--contact", "cy", "--today", "2025-01-09", "--hook", "Tuesday at 3pm"},
                 exact("To: Cy@Cyco.io\nSubject: Time for Cyco\n\nHi Cy, does Tuesday at 3pm work? { first} {x-y} "
                       "{Cy}\nMo\n"),
                 exact(""), 0),
      on_fixture("a given template for a contact not started",
                 {"draft", "--contact", "bo", "--template", "a-very-long-template"},
                 exact("To: None\nSubject: x\n\n[fill: hook] and [fill: hook] for [fill: company] from Studio\n\n"
                       "Fill before it can go: company, hook\n"),
                 exact(""), 0),
      on_fixture("nothing to follow up", {"draft", "--contact", "bo", "--today", "2025-01-09"}, exact(""),
                 exact("Nothing to follow up with Bo Chan yet (no opening email yet (/prospector sends it)).\n"), 1),
      on_fixture("booked even with a template", {"draft", "--contact", "di", "--template", "followup-1"}, exact(""),
                 exact("No draft: Di Fox already booked a call.\n"), 1),
      on_fixture("stopped", {"draft", "--contact", "ed"}, exact(""),
                 exact("No draft: Ed Yu is stopped (do not contact).\n"), 1),
      on_fixture("window passed", {"draft", "--contact", "ann", "--today", "2025-03-01"}, exact(""),
                 exact("No draft: Ann Lee is stopped (30 days since the opening with no reply).\n"), 1),
      on_fixture("unknown template",
                 {"draft", "--contact", "ann", "--template", "nope", "--today", "2025-01-09"}, exact(""),
                 exact("No template nope. Try: followup-1, followup-2, followup-3, confirm-time, "
                       "a-very-long-template\n"),
                 1),
      on_fixture("unknown contact", {"draft", "--contact", "zed"}, exact(""), exact("No contact zed\n"), 1),
      on_fixture("bad --today goes to the runner", {"due", "--today", "2025-02-30"}, exact(""),
                 exact("follow-up/followup: ValueError: day is out of range for month\n"), 1),
      on_fixture("usage error", {"draft"}, exact(""), contains("followup.py draft: error: the following arguments "
                                                               "are required: --contact\n"),
                 2),
  };
  // Without a pipeline: only the listing works.
  cases.push_back({"no pipeline: due", fu({"due"}), "", {}, exact(""), exact(no_pipe), 1, {}, ENV});
  // The listing needs only the template file, and absent checks that it doesn't create a pipeline
  // on the way.
  cases.push_back({"no pipeline: templates", fu({"templates"}), "", {{"skill/templates.json", TEMPLATES}},
                   contains("followup-1     first nudge\n"), exact(""), 0, {{FILE_PATH, zt::absent()}}, ENV});
  // The listing has no fallback: a missing template file ends the run with the plain file error.
  cases.push_back({"no template file", fu({"templates"}), "", {}, exact(""),
                   exact("follow-up/followup: OSError: [Errno 2] No such file or directory: 'skill/templates.json'\n"),
                   1, {}, ENV});
  // With no contacts there are no sections, so not even a heading is printed and the call still
  // succeeds.
  cases.push_back({"empty pipeline lists nothing", fu({"due"}), "",
                   {{FILE_PATH, R"({"me": {}, "contacts": [], "deals": [], "activities": [], "suppression": []})"}},
                   exact(""), exact(""), 0});
  zt::run_cli_cases(cases);
}

// A hand-edited or imported pipeline can hold line breaks in an address or a
// subject: the draft's header lines keep them out, so no line of the stored
// text becomes a header (or a calendar property) of its own.
TEST(FollowupTool, DraftHeadersTakeNoLineBreak) {
  std::string pipe = PIPE;
  // Replaces the first match only. The assertion has to come before replace, which throws when at
  // is npos. As ASSERT returns from the lambda alone, the test goes on after a failed swap and
  // reports the rest too.
  const auto swap = [&pipe](const std::string& from, const std::string& to) {
    const size_t at = pipe.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    pipe.replace(at, from.size(), to);
  };
  // In a raw literal the \r\n stays as JSON escapes and becomes a real line break only when the
  // tool loads the file. The quotes are part of the search text, so the whole value is replaced.
  swap(R"("ann@acme.com")", R"("eve@evil.example\r\nATTENDEE:mailto:x@evil.example")");
  // The break inside turns into one space and the one at the end disappears, which leaves a single
  // Subject line starting with Re: Hello Bcc:.
  swap(R"("subject": "Quick question")", R"("subject": "Hello\r\nBcc: boss@x.example\n")");
  // Reaches a header by another way: the company fills {company} in the subject of confirm-time.
  swap(R"("company": "Cyco")", R"("company": "Cyco\nBcc: boss@x.example")");
  // The hook has a line break too, and the expected body keeps it: only the To and Subject lines
  // are flattened.
  CliCase ann{"the address and the opening subject", fu({"draft", "--contact", "ann", "--hook", "a\nb", "--today",
                                                        "2025-01-09"}),
              "", {{FILE_PATH, pipe}, {"skill/templates.json", TEMPLATES}},
              exact("To: eve@evil.example ATTENDEE:mailto:x@evil.example\nSubject: Re: Hello Bcc: boss@x.example\n\n"
                    "Hi Ann,\n\nJust checking in about a\nb.\n\nMo, Studio\n"),
              exact(""), 0};
  ann.env = ENV;
  // Only the head of the draft is compared, up to the blank line that ends it; Cy's full body is
  // covered in the case with odd braces.
  CliCase cy{"a company in a template subject", fu({"draft", "--contact", "cy", "--today", "2025-01-09", "--hook", "x"}),
             "", {{FILE_PATH, pipe}, {"skill/templates.json", TEMPLATES}},
             contains("To: Cy@Cyco.io\nSubject: Time for Cyco Bcc: boss@x.example\n\n"), exact(""), 0};
  cy.env = ENV;
  zt::run_cli_cases({ann, cy});
}

TEST(FollowupTool, RefusedRecordsLeaveThePipeline) {
  auto rec = [](const std::string& name, const std::string& contact, const std::string& text,
                const std::string& approval, const std::string& out) {
    // These refusals are answers and go to stdout with exit code 1; an unknown contact, missing
    // text or a bad time goes to stderr instead. The fixed time puts each call on the 9th, when
    // Ann is due and Fay is not.
    return on_fixture(name,
                      {"record", "--contact", contact, "--text", text, "--approval", approval, "--at",
                       "2025-01-09T10:00"},
                      exact(out), exact(""), 1);
  };
  // The rows pin the order of the checks. Approval comes first: zed with an ok is told about the
  // approval, and only with a yes that there is no such contact. A yes fails if it is a question,
  // has a condition or covers several messages. The stop rules come before the fill marker: Ed's
  // text has one, yet he is refused as stopped. The time written with a space gets through day
  // parsing and fails only when the store checks the record, named a5 because the fixture ends at
  // a4.
  std::vector<CliCase> cases = {
      rec("not a yes", "ann", "hi", "ok", "Not recorded: only an explicit 'yes' sends a message (got 'ok').\n"),
      rec("a question", "ann", "hi", "yes?", "Not recorded: that is a question, not a yes.\n"),
      rec("blank approval", "ann", "hi", "  ", "Not recorded: no reply.\n"),
      rec("empty approval", "ann", "hi", "", "Not recorded: no reply.\n"),
      rec("bulk yes", "ann", "hi", "yes to all of them",
          "Not recorded: one yes per message: say yes to each one on its own.\n"),
      rec("conditional yes", "ann", "hi", "yes but change the subject",
          "Not recorded: that yes has a condition in it; ask again.\n"),
      rec("approval before the contact", "zed", "hi", "ok",
          "Not recorded: only an explicit 'yes' sends a message (got 'ok').\n"),
      rec("waiting", "fay", "hi", "yes", "Not recorded: a stop rule applies (waiting: follow-up 1 of 3 is due "
                                         "2025-01-10).\n"),
      rec("not started", "bo", "hi", "yes",
          "Not recorded: a stop rule applies (not-started: no opening email yet (/prospector sends it)).\n"),
      rec("stopped wins over a fill marker", "ed", "Hi [fill: first]", "yes",
          "Not recorded: a stop rule applies (stopped: do not contact).\n"),
      rec("fill marker", "ann", "Hi [fill: first]", "yes",
          "Not recorded: the message still has a [fill: ...] in it.\n"),
      on_fixture("no text", {"record", "--contact", "ann", "--approval", "yes", "--at", "2025-01-09T10:00"}, exact(""),
                 exact("Give --text or --text-file: exactly what went out.\n"), 1),
      on_fixture("unknown contact",
                 {"record", "--contact", "zed", "--text", "x", "--approval", "yes", "--at", "2025-01-09T10:00"},
                 exact(""), exact("No contact zed\n"), 1),
      on_fixture("bad time", {"record", "--contact", "ann", "--text", "x", "--approval", "yes", "--at", "soon"},
                 exact(""), exact("follow-up/followup: ValueError: Invalid isoformat string: 'soon'\n"), 1),
      on_fixture("time the store refuses",
                 {"record", "--contact", "ann", "--text", "x", "--approval", "yes", "--at", "2025-01-09 10:00"},
                 exact(""),
                 exact("Not saved, the pipeline would be invalid:\n  activity a5 date '2025-01-09 10:00' must be "
                       "YYYY-MM-DD or YYYY-MM-DDTHH:MM\n"),
                 1),
      on_fixture("reply for an unknown contact", {"reply", "--contact", "zed", "--text", "hi"}, exact(""),
                 exact("No contact zed\n"), 1),
      on_fixture("stop for an unknown contact", {"stop", "--contact", "zed"}, exact(""), exact("No contact zed\n"), 1),
  };
  // When both are given, --text-file wins. Its blanks are trimmed away, so nothing is left to
  // record, and the tool doesn't fall back to the hi in --text.
  CliCase ws = on_fixture("text file of blanks beats --text",
                          {"record", "--contact", "ann", "--text", "hi", "--text-file", "sent.txt", "--approval",
                           "yes", "--at", "2025-01-09T10:00"},
                          exact(""), exact("Give --text or --text-file: exactly what went out.\n"), 1);
  ws.files.push_back({"sent.txt", " \n\t\n"});
  cases.push_back(ws);
  zt::run_cli_cases(cases);
}

// One write on the fixture: what the tool prints, and the pipeline's records
// afterwards (in their printed form) that the step must have produced.
struct Write {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  std::vector<std::string> records;  // "activities[-1]", "deals[0]", "contacts[2]", "suppression"
  // Matched to records by position, so both lists need the same length. The text is the record as
  // repr prints it, which also fixes the order of its keys and which keys are left out.
  std::vector<std::string> want;
  std::vector<std::pair<std::string, std::string>> files = {};
};

vove::Val pick(const vove::Val& p, const std::string& where) {
  const size_t b = where.find('[');
  const vove::Val list = vove::get(p, where.substr(0, b));
  if (b == std::string::npos) return list;
  // stol stops at the closing bracket, so activities[-1] gives -1. A negative index counts from
  // the end: with five activities -1 becomes 4, the last. Nothing checks the range, so the entry
  // has to exist.
  long i = std::stol(where.substr(b + 1));
  if (i < 0) i += long(list.l->size());
  return (*list.l)[size_t(i)];
}

// Each write gets a folder of its own with a fresh copy of the fixture, so the first new activity
// is a5 in every case and the order of the cases doesn't matter.
void run_writes(const std::vector<Write>& writes) {
  for (const Write& w : writes) {
    zt::TempDir dir;
    zt::write_file(dir.file(FILE_PATH), PIPE);
    zt::write_file(dir.file("skill/templates.json"), TEMPLATES);
    // files_after stays empty, since the pipeline is meant to change; the saved records are
    // compared below instead.
    CliCase c{w.name, fu(w.args), "", w.files, exact(w.out), exact(""), 0, {}, ENV};
    zt::run_cli_cases({c}, dir.path);
    const vove::Val saved = vove::loads(zt::read_file(dir.file(FILE_PATH)));
    for (size_t i = 0; i < w.records.size(); i++)
      EXPECT_EQ(vove::repr(pick(saved, w.records[i])), w.want[i]) << "case '" << w.name << "' " << w.records[i];
  }
}

// A record's type depends on where the contact stood: Ann was due, so hers is a followup, while Cy
// had replied and gets a reply, which uses up no follow-up. It goes on the contact's first open
// deal, cyco-seo and not cyco-ads. With --today and no --at the time is 09:00. An empty --subject
// counts as none, and since Cy's opening had a null subject only Re: is left. The approval is
// stored as it was typed, and the text from the file is trimmed.
TEST(FollowupTool, RecordsRepliesAndStops) {
  // A no logs the reply as a5 and then one stage record for each of Cy's open deals, a6 and a7,
  // dated by day only. The last reads lead -> lost, so the deal doesn't pass through replied
  // first, and the contact itself stays as it was. A removal goes further: it adds the note and
  // the do_not_contact flag and puts the address in suppression in small letters, while the
  // contact's own email keeps its capitals. Bo has no address, so his stop leaves the list alone.
  run_writes({
      {"follow-up 1, next skips the weekend",
       {"record", "--contact", "ann", "--text", "Hi Ann, checking in", "--approval", "Yes, send it", "--at",
        "2025-01-09T10:00"},
       "Follow-up 1 of 3 logged. Next is due 2025-01-13.\n",
       {"activities[-1]"},
       {"{'id': 'a5', 'date': '2025-01-09T10:00', 'contact_id': 'ann', 'deal_id': 'acme-site', 'channel': 'email', "
        "'type': 'followup', 'direction': 'out', 'subject': 'Re: Quick question', 'text': 'Hi Ann, checking in', "
        "'approval': 'Yes, send it'}"}},
      {"answer to a reply, time from --today, text from a file, first open deal",
       {"record", "--contact", "cy", "--text", "ignored", "--text-file", "sent.txt", "--approval", "yes", "--today",
        "2025-01-09", "--subject", ""},
       "Logged your reply to Cy Ray.\n",
       {"activities[-1]"},
       {"{'id': 'a5', 'date': '2025-01-09T09:00', 'contact_id': 'cy', 'deal_id': 'cyco-seo', 'channel': 'email', "
        "'type': 'reply', 'direction': 'out', 'subject': 'Re:', 'text': 'Tuesday works', 'approval': 'yes'}"},
       {{"sent.txt", "\n  Tuesday works \r\n"}}},
      {"a given subject is stored as given",
       {"record", "--contact", "ann", "--text", "x", "--approval", "y", "--at", "2025-01-09", "--subject", "New"},
       "Follow-up 1 of 3 logged. Next is due 2025-01-13.\n",
       {"activities[-1]"},
       {"{'id': 'a5', 'date': '2025-01-09', 'contact_id': 'ann', 'deal_id': 'acme-site', 'channel': 'email', "
        "'type': 'followup', 'direction': 'out', 'subject': 'New', 'text': 'x', 'approval': 'y'}"}},
      {"reply with a time moves early deals to replied",
       {"reply", "--contact", "cy", "--text", "Tuesday at 3pm works for me", "--at", "2025-01-09T11:00"},
       "Cy Ray replied with a time. Your turn: confirm it, then /scheduler books it.\n",
       {"activities[-1]", "deals[1]", "deals[2]"},
       {"{'id': 'a5', 'date': '2025-01-09T11:00', 'contact_id': 'cy', 'deal_id': 'cyco-seo', 'channel': 'email', "
        "'type': 'reply', 'direction': 'in', 'subject': None, 'text': 'Tuesday at 3pm works for me'}",
        "{'id': 'cyco-seo', 'contact_id': 'cy', 'title': 'SEO', 'stage': 'replied', 'value': 500, 'next_step': "
        "'Answer Cy'}",
        "{'id': 'cyco-ads', 'contact_id': 'cy', 'title': 'Ads', 'stage': 'replied', 'value': 300, 'next_step': "
        "'Answer Cy'}"}},
      {"reply without a time", {"reply", "--contact", "bo", "--text", "Can we talk next week?", "--at", "2025-01-09"},
       "Bo Chan replied. Your turn: answer them (template confirm-time, or write it).\n",
       {"activities[-1]"},
       {"{'id': 'a5', 'date': '2025-01-09', 'contact_id': 'bo', 'deal_id': None, 'channel': 'email', 'type': "
        "'reply', 'direction': 'in', 'subject': None, 'text': 'Can we talk next week?'}"}},
      {"a no closes every open deal",
       {"reply", "--contact", "cy", "--text", "Not interested, thanks", "--at", "2025-01-10T11:00"},
       "Cy Ray said no. Every follow-up to them is stopped. (heard: \"Not interested\")\n",
       {"deals[1]", "activities[-1]", "contacts[2]"},
       {"{'id': 'cyco-seo', 'contact_id': 'cy', 'title': 'SEO', 'stage': 'lost', 'value': 500, 'next_step': None, "
        "'lost_reason': 'said no: Not interested, thanks'}",
        "{'id': 'a7', 'date': '2025-01-10', 'contact_id': 'cy', 'deal_id': 'cyco-ads', 'channel': 'note', 'type': "
        "'stage', 'direction': None, 'subject': None, 'text': 'lead -> lost: said no: Not interested, thanks'}",
        "{'id': 'cy', 'name': 'Cy Ray', 'company': 'Cyco', 'email': 'Cy@Cyco.io', 'notes': 'met at expo'}"}},
      {"a removal stops for good",
       {"reply", "--contact", "cy", "--text", "please remove me from your list", "--at", "2025-01-10T12:00"},
       "Cy Ray asked to be removed. Stopped forever and added to suppression. (heard: \"remove me\")\n",
       {"contacts[2]", "suppression", "deals[2]"},
       {"{'id': 'cy', 'name': 'Cy Ray', 'company': 'Cyco', 'email': 'Cy@Cyco.io', 'notes': 'met at expo DO NOT "
        "CONTACT since 2025-01-10: please remove me from your list', 'do_not_contact': True}",
        "['old@list.com', 'cy@cyco.io']",
        "{'id': 'cyco-ads', 'contact_id': 'cy', 'title': 'Ads', 'stage': 'lost', 'value': 300, 'next_step': None, "
        "'lost_reason': 'unsubscribed'}"}},
      {"stop without said, no address", {"stop", "--contact", "bo", "--today", "2025-01-11"},
       "Bo Chan is do not contact, forever.\n",
       {"contacts[1]", "suppression"},
       {"{'id': 'bo', 'name': 'Bo Chan', 'notes': 'DO NOT CONTACT since 2025-01-11', 'do_not_contact': True}",
        "['old@list.com']"}},
  });
}

TEST(FollowupTool, StopKeepsAnOptOutWithoutASuppressionList) {
  // A hand-made pipeline without the list still records the opt-out.
  zt::TempDir dir;
  zt::write_file(dir.file(FILE_PATH),
                 R"({"me": {}, "contacts": [{"id": "ann", "name": "Ann", "email": "Ann@X.io"}], "deals": [],
                     "activities": []})");
  zt::run_cli_cases({{"stop", fu({"stop", "--contact", "ann", "--said", "spam", "--today", "2025-01-02"}), "", {},
                      exact("Ann is do not contact, forever.\n"), exact("")}},
                    dir.path);
  const vove::Val saved = vove::loads(zt::read_file(dir.file(FILE_PATH)));
  // The list is created by the call, with the address in lower case although the contact has it in
  // mixed case.
  EXPECT_EQ(vove::repr(vove::get(saved, "suppression")), "['ann@x.io']");
}

// The sequence carried through one working folder: due, drafted, recorded,
// answered, replied to and stopped.
TEST(FollowupTool, Story) {
  // One folder for all steps: each call works on the pipeline that the calls before it saved, so
  // the steps can't be reordered or run alone.
  zt::TempDir dir;
  zt::write_file(dir.file(FILE_PATH), PIPE);
  zt::write_file(dir.file("skill/templates.json"), TEMPLATES);
  // No files are given per step, as writing the fixture again would wipe what the earlier steps
  // logged. The one refusal in the story is printed on stdout, so stderr is expected empty
  // throughout.
  auto step = [](const std::string& name, std::vector<std::string> args, const std::string& out, int code = 0) {
    CliCase c{name, fu(std::move(args)), "", {}, exact(out), exact(""), code};
    c.env = ENV;
    return c;
  };
  // The first follow-up on Thursday the 9th puts the second on Monday the 13th, so the try on the
  // 10th is refused and logs nothing. From the 13th four days give Friday the 17th for the third
  // and last. Ann's reply on the 20th opens your turn although the limit is reached, and our
  // answer is logged as a reply, not as a fourth follow-up. Once it is sent the limit applies
  // again, so she ends under STOPPED. YOUR TURN and WAITING have no one left and drop out of the
  // report.
  zt::run_cli_cases(
      {
          step("due", {"due", "--today", "2025-01-09"}, DUE_9TH),
          step("first follow-up",
               {"record", "--contact", "ann", "--text", "Checking in", "--approval", "yes", "--at", "2025-01-09T10:00"},
               "Follow-up 1 of 3 logged. Next is due 2025-01-13.\n"),
          step("second one too early",
               {"record", "--contact", "ann", "--text", "Again", "--approval", "yes", "--at", "2025-01-10T10:00"},
               "Not recorded: a stop rule applies (waiting: follow-up 2 of 3 is due 2025-01-13).\n", 1),
          step("draft of the second", {"draft", "--contact", "ann", "--hook", "ads", "--today", "2025-01-13"},
               "To: ann@acme.com\nSubject: Re: Quick question\n\nHi Ann, one more idea for Acme: ads.\nMo\n"),
          step("second on its day",
               {"record", "--contact", "ann", "--text", "One more idea", "--approval", "yes", "--at", "2025-01-13"},
               "Follow-up 2 of 3 logged. Next is due 2025-01-17.\n"),
          step("third",
               {"record", "--contact", "ann", "--text", "Last note", "--approval", "yes", "--at", "2025-01-17"},
               "Follow-up 3 of 3 logged. That was the last one.\n"),
          step("they answer at last", {"reply", "--contact", "ann", "--text", "Thursday 10am works", "--at",
                                       "2025-01-20T08:00"},
               "Ann Lee replied with a time. Your turn: confirm it, then /scheduler books it.\n"),
          step("our answer",
               {"record", "--contact", "ann", "--text", "See you Thursday", "--approval", "yes", "--at",
                "2025-01-20T09:00"},
               "Logged your reply to Ann Lee.\n"),
          step("cy says stop", {"reply", "--contact", "cy", "--text", "Stop emailing me", "--at", "2025-01-20T10:00"},
               "Cy Ray asked to be removed. Stopped forever and added to suppression. (heard: \"Stop emailing\")\n"),
          step("due after", {"due", "--today", "2025-01-20"},
               "DUE NOW\n  Fay Ng (Fayco): follow-up 1 of 3\n\nBOOKED\n  Di Fox (Difo): customer: deal won, "
               "nothing to chase\n\nNOT STARTED\n  Bo Chan (None): no opening email yet (/prospector sends it)\n\n"
               "STOPPED\n  Ann Lee (Acme): 3 follow-ups sent, no reply: that is the limit\n  Cy Ray (Cyco): do not "
               "contact\n  Ed Yu (Edco): do not contact\n\n"),
      },
      dir.path);
}

}  // namespace
