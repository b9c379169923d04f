// proposal-writer/proposal through the real binary: the drafted document, the
// option checks, and the record of a sending under the approval, placeholder
// and opt-out rules. A refusal leaves the pipeline byte for byte; a draft
// never changes it, and a proposal filled in by hand survives a new draft.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/tool_calls.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// Where on_pipe puts PIPE and expects to find it unchanged; one draft case and one record case
// point the tool at another file with --file instead.
const char* const FILE_PATH = "closer/pipeline.json";
// The file name is the slug of the contact's company: "Acme Bakery" gives acme-bakery. Bo has no
// company, so his document is named after him, bo-chan.md. Cases that supply a document by hand
// must use the name the tool will look for.
const char* const DOC = "closer/proposals/acme-bakery.md";

// Puts the tool in front of the words, so that the cases list only what differs between calls.
std::vector<std::string> prop(std::vector<std::string> words) {
  return zt::tool_args("proposal-writer/proposal", std::move(words));
}

// d1: Ann at call-booked, with a call note before her reply and an inbound
// call logged with a note; d2: Bo (no company) at won; d4: Di opted out; d5:
// Ed's address is suppressed.
const char* const PIPE = R"JSON({
  "version": 1,
  "me": {"name": "Mo Diaz", "company": "Studio", "value_line": "Pays for itself in three months."},
  "contacts": [
    {"id": "c1", "name": "Ann Lee", "company": "Acme Bakery", "email": "ann@acme.com"},
    {"id": "c2", "name": "Bo Chan", "company": "", "email": "bo@chan.io"},
    {"id": "c4", "name": "Di Fox", "company": "Difo", "email": "di@difo.org", "do_not_contact": true},
    {"id": "c5", "name": "Ed Yu", "company": "Edco", "email": "ed@edco.com"}
  ],
  "deals": [
    {"id": "d1", "contact_id": "c1", "title": "Site", "stage": "call-booked", "next_step": "Call"},
    {"id": "d2", "contact_id": "c2", "title": "Logo", "stage": "won"},
    {"id": "d4", "contact_id": "c4", "title": "Ads", "stage": "replied"},
    {"id": "d5", "contact_id": "c5", "title": "SEO", "stage": "replied"}
  ],
  "activities": [
    {"id": "a1", "date": "2026-10-02", "contact_id": "c1", "deal_id": "d1", "channel": "email", "type": "reply", "direction": "in", "subject": null, "text": "We lose bookings at night."},
    {"id": "a2", "date": "2026-10-01", "contact_id": "c1", "deal_id": "d1", "channel": "call", "type": "call", "direction": null, "subject": null, "text": "Budget about $4,500."},
    {"id": "a3", "date": "2026-10-03", "contact_id": "c1", "deal_id": "d1", "channel": "call", "type": "call", "direction": "in", "subject": null, "text": "Called back: wants it by Christmas."},
    {"id": "a4", "date": "2026-10-04", "contact_id": "c1", "deal_id": "d1", "channel": "email", "type": "opening", "direction": "out", "subject": "Hi", "text": "Our pitch", "approval": "yes"}
  ],
  "suppression": ["ed@edco.com"]
}
)JSON";

// Three options, the most the tool accepts. They cover the three price forms: setup with monthly,
// monthly alone because a setup of 0 is left out, and setup alone. The key "extra" must not
// disturb the draft.
const char* const OPTIONS = R"([
  {"name": "Starter", "includes": ["New website", "Booking page"], "setup": 2500, "monthly": 400, "recommended": true},
  {"name": "Care", "includes": ["Hosting"], "setup": 0, "monthly": 400},
  {"name": "Build", "includes": ["New website"], "setup": 6000, "extra": "ignored"}
])";

// What d1 and OPTIONS give for --today 2026-10-15. The offer is valid for 14 days, to October 29.
// The first year is setup plus twelve months: 2500 + 12 * 400 = 7300 for Starter, 12 * 400 = 4800
// for Care. The quotes run by date, so a2 of October 1 precedes a1 of October 2; a3, a call that
// is also inbound, is expected on two lines, and the outgoing a4 on none. With quotes present,
// just one placeholder remains.
const char* const DRAFTED =
    "# Proposal for Acme Bakery\n"
    "\n"
    "Prepared for Ann Lee by Mo Diaz, Studio. Valid until October 29, 2026.\n"
    "\n"
    "## Where you are today\n"
    "\n"
    "- Budget about $4,500.\n"
    "- We lose bookings at night.\n"
    "- Called back: wants it by Christmas.\n"
    "- Called back: wants it by Christmas.\n"
    "\n"
    "## What we'll do\n"
    "\n"
    "- [Zolva: 3 to 5 lines, what they get and by when]\n"
    "\n"
    "## Options\n"
    "\n"
    "| | Price | First year | Includes |\n"
    "| --- | --- | --- | --- |\n"
    "| Starter (recommended) | $2,500 setup + $400/month | $7,300 | New website; Booking page |\n"
    "| Care | $400/month | $4,800 | Hosting |\n"
    "| Build | $6,000 setup | $6,000 | New website |\n"
    "\n"
    "## What it pays back\n"
    "\n"
    "Pays for itself in three months.\n"
    "\n"
    "## Next step\n"
    "\n"
    "Reply with the option you want and I'll send the agreement the same day.\n";

// Names DOC, so it fits drafts for Acme Bakery alone; the case for Bo spells out its own line.
const std::string WROTE = std::string("Wrote ") + DOC + ". Fill every [Zolva: ...] from the call before it goes.\n";

// The draft as it looks once completed by hand. No placeholder is left, so record accepts it, and
// it differs from a fresh draft, so drafting again has to keep a copy.
std::string filled() {
  std::string s = DRAFTED;
  // Must match the text in DRAFTED to the letter: if find returned npos, replace would throw
  // std::out_of_range.
  const std::string ph = "[Zolva: 3 to 5 lines, what they get and by when]";
  s.replace(s.find(ph), ph.size(), "A new site and booking page by December 1.");
  return s;
}

// Builds a case that starts from PIPE and must end with it unchanged, which suits drafts and
// refusals but not a successful record. Files given by the caller are added to the pipeline.
CliCase on_pipe(const std::string& name, std::vector<std::string> args, zt::Expect out, zt::Expect err, int code,
                std::vector<std::pair<std::string, std::string>> files = {}) {
  files.insert(files.begin(), {FILE_PATH, PIPE});
  CliCase c{name, prop(std::move(args)), "", std::move(files), std::move(out), std::move(err), code};
  // Assigns the whole list, so a test that expects more files appends to files_after once it has
  // the case back.
  c.files_after = {{FILE_PATH, exact(PIPE)}};
  return c;
}

TEST(ProposalWriter, DraftsTheDocument) {
  // Both cases fix --today, because the valid-until date in the document is counted from it.
  std::vector<CliCase> cases = {
      on_pipe("three options, their words in date order",
              {"draft", "--deal", "d1", "--options", "o.json", "--today", "2026-10-15"}, exact(WROTE), exact(""), 0,
              {{"o.json", OPTIONS}}),
      on_pipe("no company: the name's slug, an empty title end, nothing said yet",
              {"draft", "--deal", "d2", "--options", "o.json", "--today", "2026-10-15"},
              exact("Wrote closer/proposals/bo-chan.md. Fill every [Zolva: ...] from the call before it goes.\n"),
              exact(""), 0, {{"o.json", R"([{"name": "Logo", "includes": ["Mark"], "setup": 399.99}])"}}),
  };
  // The expected documents are attached by position, so a case inserted ahead of these two would
  // have to shift the indexes here and below.
  cases[0].files_after.push_back({DOC, exact(DRAFTED)});
  // With no company the title stops after "for " while the file name falls back to the contact's
  // name. Without any activity on d2 the quotes give way to a placeholder of their own, which
  // leaves two to fill. The setup of 399.99 is shown rounded, as $400, in the price and in the
  // first year.
  cases[1].files_after.push_back(
      {"closer/proposals/bo-chan.md",
       exact("# Proposal for \n\nPrepared for Bo Chan by Mo Diaz, Studio. Valid until October 29, 2026.\n\n"
             "## Where you are today\n\n- [Zolva: their situation, in their own words, from the call]\n\n"
             "## What we'll do\n\n- [Zolva: 3 to 5 lines, what they get and by when]\n\n## Options\n\n"
             "| | Price | First year | Includes |\n| --- | --- | --- | --- |\n| Logo | $400 setup | $400 | Mark |\n\n"
             "## What it pays back\n\nPays for itself in three months.\n\n## Next step\n\n"
             "Reply with the option you want and I'll send the agreement the same day.\n")});
  // Another pipeline file without "me": None in the byline, no pay-back part,
  // and the document still goes to closer/proposals here.
  CliCase other{"a pipeline without me",
                prop({"--file", "other/p.json", "draft", "--deal", "d1", "--options", "o.json", "--today",
                      "2026-10-15"}),
                "",
                {{"other/p.json", R"({"contacts": [{"id": "c1", "name": "Ann Lee", "company": "Acme Bakery"}],
                    "deals": [{"id": "d1", "contact_id": "c1"}], "activities": []})"},
                 {"o.json", R"([{"name": "Care", "includes": ["Hosting"], "monthly": 50}])"}},
                exact(WROTE),
                exact(""),
                0};
  // Built without on_pipe, which would add the standard pipeline. Only the document is checked
  // here. Its single option has no setup, so the first year is 12 * 50 = 600, and "Next step"
  // follows the table directly.
  other.files_after = {{DOC, exact("# Proposal for Acme Bakery\n\nPrepared for Ann Lee by None, None. Valid until "
                                   "October 29, 2026.\n\n## Where you are today\n\n- [Zolva: their situation, in "
                                   "their own words, from the call]\n\n## What we'll do\n\n- [Zolva: 3 to 5 lines, "
                                   "what they get and by when]\n\n## Options\n\n| | Price | First year | Includes |\n"
                                   "| --- | --- | --- | --- |\n| Care | $50/month | $600 | Hosting |\n\n## Next step\n\n"
                                   "Reply with the option you want and I'll send the agreement the same day.\n")}};
  cases.push_back(other);
  zt::run_cli_cases(cases);
}

// Each bad option list must fail with its own message, exit code 1 and no document. The cases
// after the loop cover the errors that lie outside the options.
TEST(ProposalWriter, RefusesBadOptions) {
  struct Row {
    std::string name, options, err;
  };
  // Shared by the empty list and the list of four, which lie just outside the two ends of the
  // range.
  const std::string three = "Give 1 to 3 options. More than 3 makes it harder to say yes.\n";
  // Valid on its own, so that four copies of it can fail only for their number.
  const std::string one = R"({"name": "A", "includes": ["x"], "setup": 1})";
  // Values are judged by truth, not mere presence: the name 0 counts as missing, and a recommended
  // of 1 counts like true, which makes two recommendations. Setup -100 with monthly 50 adds up to
  // -50 and is refused, although its first year would come to 500. A null setup is not taken as 0
  // but ends in a TypeError.
  const std::vector<Row> rows = {
      {"none", "[]", three},
      {"four", "[" + one + "," + one + "," + one + "," + one + "]", three},
      {"a dict", "{}", "proposal-writer/proposal: TypeError: 'dict' object is not iterable\n"},
      {"no includes", R"([{"name": "Basic", "setup": 5}])", "Every option needs includes.\n"},
      {"empty includes", R"([{"name": "Basic", "includes": [], "setup": 5}])", "Every option needs includes.\n"},
      {"name 0", R"([{"name": 0, "includes": ["x"], "setup": 5}])", "Every option needs name.\n"},
      {"no price", R"([{"name": "Basic", "includes": ["x"]}])", "Option Basic needs a price (setup and/or monthly).\n"},
      {"zero prices", R"([{"name": "Basic", "includes": ["x"], "setup": 0, "monthly": 0}])",
       "Option Basic needs a price (setup and/or monthly).\n"},
      {"negative setup", R"([{"name": "Basic", "includes": ["x"], "setup": -100, "monthly": 50}])",
       "Option Basic needs a price (setup and/or monthly).\n"},
      {"NaN", R"([{"name": "Basic", "includes": ["x"], "setup": NaN}])",
       "Option Basic needs a price (setup and/or monthly).\n"},
      {"null setup", R"([{"name": "Basic", "includes": ["x"], "setup": null}])",
       "proposal-writer/proposal: TypeError: unsupported operand type(s) for +: 'int' and 'NoneType'\n"},
      {"two recommended", "[" + std::string(R"({"name": "A", "includes": ["x"], "setup": 1, "recommended": true},)") +
                              R"({"name": "B", "includes": ["x"], "setup": 1, "recommended": 1}])",
       "Recommend one option at most.\n"},
      {"an include that is no text", R"([{"name": "A", "includes": [5], "setup": 1}])",
       "proposal-writer/proposal: TypeError: expected string or bytes-like object, got 'int'\n"},
      {"byte-order mark", "\xEF\xBB\xBF[]", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)\n"},
  };
  std::vector<CliCase> cases;
  for (const Row& r : rows) {
    CliCase c = on_pipe(r.name, {"draft", "--deal", "d1", "--options", "o.json"}, exact(""), exact(r.err), 1,
                        {{"o.json", r.options}});
    // Not even the directory may appear, so the options have to be checked in full before anything
    // is created.
    c.files_after.push_back({"closer/proposals", zt::absent()});
    cases.push_back(c);
  }
  // No o.json is supplied, yet the message is about the deal: the deal is looked up before the
  // options are read. The next case names a known deal and so reaches the missing file.
  cases.push_back(on_pipe("unknown deal", {"draft", "--deal", "d9", "--options", "o.json"}, exact(""),
                          exact("No deal d9\n"), 1));
  cases.push_back(on_pipe("missing options file", {"draft", "--deal", "d1", "--options", "o.json"}, exact(""),
                          exact("[Errno 2] No such file or directory: 'o.json'\n"), 1));
  // Well formed but no day of the calendar. The options are good here, so the date is the one
  // thing left to fail.
  cases.push_back(on_pipe("bad today", {"draft", "--deal", "d1", "--options", "o.json", "--today", "2026-02-30"},
                          exact(""), exact("day is out of range for month\n"), 1, {{"o.json", OPTIONS}}));
  // Written out because on_pipe would supply the pipeline. The options file is missing as well,
  // and the missing pipeline must be reported first.
  cases.push_back({"no pipeline", prop({"draft", "--deal", "d1", "--options", "o.json"}), "", {}, exact(""),
                   exact("No closer/pipeline.json yet. Run: deals.py init\n"), 1});
  // Wrong usage exits with 2, unlike the refusals with 1. Only part of the message is pinned, so
  // the usage text around it may change.
  cases.push_back(on_pipe("usage", {"record", "--deal", "d1"}, exact(""),
                          contains("the following arguments are required: --approval, --at"), 2));
  zt::run_cli_cases(cases);
}

// Refusals by the sending rules and an unknown deal go to standard output, failures of the store
// or of reading the document to standard error; both exit with 1. Through on_pipe each case also
// checks that the pipeline stays as it was.
TEST(ProposalWriter, RecordRefusalsLeaveThePipeline) {
  const std::string drafted = DRAFTED;
  // The normal placeholder is already filled in, so the marker appended here is the only thing
  // left to refuse. The message is the same for both markers.
  std::string claude = filled();
  claude += "[Claude: check the price]\n";
  // The cases show the order of the checks. A question is refused before the unknown deal or the
  // time "x" is looked at. Di and Ed have finished documents, so only the contact rules can stop
  // them. The time "soon" passes all of these and fails on saving, where the new activity would be
  // a5, the next after a4. In the last case the priced line ends before a second cell, where the
  // price is expected.
  std::vector<CliCase> cases = {
      on_pipe("a question, even for an unknown deal", {"record", "--deal", "d9", "--approval", "yes?", "--at", "x"},
              exact("Not recorded: that is a question, not a yes.\n"), exact(""), 1),
      on_pipe("one yes per message", {"record", "--deal", "d1", "--approval", "yes to all", "--at", "2026-10-16"},
              exact("Not recorded: one yes per message: say yes to each one on its own.\n"), exact(""), 1),
      on_pipe("unknown deal", {"record", "--deal", "d9", "--approval", "yes", "--at", "2026-10-16"},
              exact("No deal d9\n"), exact(""), 1),
      on_pipe("nothing drafted", {"record", "--deal", "d1", "--approval", "yes", "--at", "2026-10-16"},
              exact("Not recorded: no proposal drafted for d1 yet.\n"), exact(""), 1),
      on_pipe("placeholder left", {"record", "--deal", "d1", "--approval", "yes", "--at", "2026-10-16"},
              exact("Not recorded: the proposal still has a [Zolva: ...] placeholder in it.\n"), exact(""), 1,
              {{DOC, drafted}}),
      on_pipe("the other marker", {"record", "--deal", "d1", "--approval", "yes", "--at", "2026-10-16"},
              exact("Not recorded: the proposal still has a [Zolva: ...] placeholder in it.\n"), exact(""), 1,
              {{DOC, claude}}),
      on_pipe("do not contact", {"record", "--deal", "d4", "--approval", "yes", "--at", "2026-10-16"},
              exact("Not recorded: Di Fox is do not contact.\n"), exact(""), 1,
              {{"closer/proposals/difo.md", "done"}}),
      on_pipe("suppressed address", {"record", "--deal", "d5", "--approval", "yes", "--at", "2026-10-16"},
              exact("Not recorded: Ed Yu is on the suppression list.\n"), exact(""), 1,
              {{"closer/proposals/edco.md", "done"}}),
      on_pipe("a time the store refuses", {"record", "--deal", "d1", "--approval", "yes", "--at", "soon"}, exact(""),
              exact("Not saved, the pipeline would be invalid:\n  activity a5 date 'soon' must be YYYY-MM-DD or "
                    "YYYY-MM-DDTHH:MM\n"),
              1, {{DOC, filled()}}),
      on_pipe("a stage the store does not know",
              {"--file", "odd.json", "record", "--deal", "d6", "--approval", "yes", "--at", "2026-10-16"}, exact(""),
              exact("'pending' is not in tuple\n"), 1,
              {{"closer/proposals/fayco.md", "| A | $5 | x |\n"},
               {"odd.json", R"({"contacts": [{"id": "c6", "name": "Fay Ng", "company": "Fayco"}],
                   "deals": [{"id": "d6", "contact_id": "c6", "stage": "pending"}], "activities": []})"}}),
      on_pipe("a priced line with too few cells", {"record", "--deal", "d1", "--approval", "yes", "--at", "2026-10-16"},
              exact(""), exact("proposal-writer/proposal: IndexError: list index out of range\n"), 1,
              {{DOC, "| $5\n"}}),
  };
  zt::run_cli_cases(cases);
}

// One directory carries the state from step to step, so the order of the steps matters: the second
// needs the filled document the first one recorded, and the third needs the plain draft the second
// one leaves.
TEST(ProposalWriter, RecordsTheSendingAndKeepsAFilledCopy) {
  zt::TempDir dir;
  zt::write_file(dir.file(FILE_PATH), PIPE);
  zt::write_file(dir.file("o.json"), OPTIONS);
  // Must be in place before the first step, since record refuses a deal with no document or with a
  // placeholder still in it.
  zt::write_file(dir.file(DOC), filled());
  // Expected after WROTE only when the document being replaced was changed by hand; the step that
  // drafts over a plain draft must print WROTE alone.
  const std::string kept = std::string("Your filled-in copy is kept as ") + DOC + ".bak.\n";
  // The capital in "Yes" is accepted and, as checked below, stored as typed. The last step brings
  // its own document for Bo with a single priced row, because none was drafted for him in this
  // directory.
  std::vector<CliCase> steps = {
      {"recorded", prop({"record", "--deal", "d1", "--approval", "Yes", "--at", "2026-10-29T15:00"}), "", {},
       exact("Logged: proposal sent to Ann Lee.\n"), exact(""), 0},
      // Drafting again replaces the filled proposal only after keeping it.
      {"draft over a filled copy", prop({"draft", "--deal", "d1", "--options", "o.json", "--today", "2026-10-15"}), "",
       {}, exact(WROTE + kept), exact(""), 0, {{DOC, exact(DRAFTED)}, {std::string(DOC) + ".bak", exact(filled())}}},
      // An untouched draft is simply replaced.
      {"draft over a draft", prop({"draft", "--deal", "d1", "--options", "o.json", "--today", "2026-10-15"}), "", {},
       exact(WROTE), exact(""), 0},
      {"a won deal keeps its stage", prop({"record", "--deal", "d2", "--approval", "yes", "--at", "2026-10-30"}), "",
       {{"closer/proposals/bo-chan.md", "# Proposal\n| Logo | $400 setup | $400 | Mark |\n"}},
       exact("Logged: proposal sent to Bo Chan.\n"), exact(""), 0},
  };
  zt::run_cli_cases(steps, dir.path);
  // Read after the last step, so it holds both recorded sendings and shows that the drafts in
  // between did not undo the first.
  const std::string after = zt::read_file(dir.file(FILE_PATH));
  // Recording moves d1 from call-booked to proposal and replaces its next step, naming the contact
  // by first name. The won deal d2 keeps its stage but still gains a next step. The file is
  // printed if the text is not found.
  EXPECT_NE(after.find(R"({
      "id": "d1",
      "contact_id": "c1",
      "title": "Site",
      "stage": "proposal",
      "next_step": "Ann picks an option"
    },
    {
      "id": "d2",
      "contact_id": "c2",
      "title": "Logo",
      "stage": "won",
      "next_step": "Bo picks an option"
    },)"),
            std::string::npos)
      << after;
  // The prices in the text are those of the recorded document: the second cell of each priced row,
  // joined by " / ", without the table's header. The attachment is the path of that document, and
  // the comma after the closing brace shows that another activity, Bo's, follows.
  EXPECT_NE(after.find(R"({
      "id": "a5",
      "date": "2026-10-29T15:00",
      "contact_id": "c1",
      "deal_id": "d1",
      "channel": "email",
      "type": "proposal",
      "direction": "out",
      "subject": "Proposal for Acme Bakery",
      "text": "Proposal sent: $2,500 setup + $400/month / $400/month / $6,000 setup",
      "approval": "Yes",
      "attachment": "closer/proposals/acme-bakery.md"
    },)"),
            std::string::npos)
      << after;
  // Bo's subject ends after "for " because he has no company; it does not come from the heading of
  // his document, which is just "# Proposal". One priced row gives one price and no separator.
  EXPECT_NE(after.find(R"("subject": "Proposal for ",
      "text": "Proposal sent: $400 setup",)"),
            std::string::npos)
      << after;
}

}  // namespace
