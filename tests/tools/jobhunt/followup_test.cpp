// roduvi-followup/followup through the real binary: the command line, the
// refusals that leave the pipeline byte for byte as it was, drafting and the
// due report in text and JSON.
#include <gtest/gtest.h>

#include "jobhunt_fixtures.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using jobhunt_test::followup;
using zt::CliCase;
using zt::contains;
using zt::exact;

// The rows use this one path both to lay the pipeline in and to check it afterwards. It is
// relative to the folder the binary runs in, and the "no pipeline at" message below spells out the
// same path, so the two must change together.
const std::string F = "roduvi/pipeline.json";

// Ann got an opening on 2025-03-01; Bo said no; Cy replied; a role waits for a check-in.
const std::string PIPE = R"({
  "roles": [{"id": "r1", "company": "Acme", "title": "Backend Engineer", "stage": "applied", "applied": "2025-02-20"},
            {"id": "r2", "company": "Beta", "title": "Ops Lead", "stage": "applied", "applied": "2025-02-20"}],
  "contacts": [
    {"id": "ann", "name": "Ann Lee", "company": "Acme", "notes": ""},
    {"id": "bo", "name": "Bo", "company": "Beta", "notes": "2025-01-01: Do Not Contact"},
    {"id": "cy", "name": "Cyrille Émond", "company": "Gamma"}],
  "threads": [
    {"contact_id": "ann", "role_id": "r1", "channel": "email", "status": "sent", "next_followup": null,
     "messages": [{"date": "2025-03-01", "direction": "out", "text": "Hello"}]},
    {"contact_id": "cy", "role_id": null, "channel": "linkedin", "status": "replied", "next_followup": null,
     "messages": [{"date": "2025-03-01", "direction": "out", "text": "Hi"},
                  {"date": "2025-03-03T10:00", "direction": "in", "text": "Happy to chat Tuesday 3pm"}]},
    {"contact_id": "bo", "role_id": null, "channel": "email", "status": "sent", "next_followup": null,
     "messages": [{"date": "2025-02-01", "direction": "out", "text": "Hi"}]}]
}
)";

// The exit code and the stream together say which kind of refusal a row expects. Bad arguments or
// unknown ids end with 2 and a "followup:" line on stderr. A record that the rules turn down ends
// with 1 and "Not recorded:" on stdout, because that is an answer to the user and not a usage
// error. A pipeline of the wrong JSON type ends with 1 and the error's type on stderr.
TEST(Followup, CommandLineAndRefusals) {
  // Points the tool at the folder where the rows put templates.json. The templates and draft rows
  // pass it; the due, record, reply and stop rows leave it out and must reach their result without
  // it.
  const std::vector<std::pair<std::string, std::string>> env = {{"ZOLVA_SKILL_DIR", "skill"}};
  // The usual starting folder: a pipeline plus the templates. Rows about a missing pipeline, or
  // one that is a list, lay in their own files instead.
  const std::vector<std::pair<std::string, std::string>> files = {{F, PIPE}, {"skill/templates.json", jobhunt_test::TEMPLATES}};
  // Compares the whole text of the pipeline, so a refusal that merely wrote the same data back
  // with other spacing or key order would fail too.
  const std::vector<std::pair<std::string, zt::Expect>> same = {{F, exact(PIPE)}};
  // Several rows break two rules at once to pin which check comes first. The template name is
  // checked before the contact: "hello" with "nobody" reports the template. The approval is
  // checked before the contact: "zed" with an empty approval reports the missing reply. A plain
  // yes does not help for Bo, whose mark is read from his notes. The stop rule counts from Ann's
  // opening: 2025-03-01 to 2025-03-30 is 29 days. For --today, 2024-02-30 has the right shape but
  // is no real day, so its message differs from the one for 05/03/2024.
  std::vector<CliCase> cases = {
      {"no subcommand", followup({}), "", {}, contains("what is due today"), exact(""), 2},
      {"templates need no pipeline", followup({"templates"}), "", {{"skill/templates.json", jobhunt_test::TEMPLATES}},
       exact("nudge-1                3 days after the opening\nnudge-2                7 days after nudge-1\n"
             "confirm-time           they offered a time\nthank-you              after an interview\n"
             "application-check-in   \n"),
       exact(""), 0, {}, env},
      {"missing pipeline", followup({"due"}), "", {}, exact(""),
       exact("followup: no pipeline at roduvi/pipeline.json (roduvi-tracker: pipeline init)\n"), 2},
      {"unreal today", followup({"due", "--today", "2024-02-30"}), "", files, exact(""),
       exact("followup: --today is not a real date: '2024-02-30'\n"), 2},
      {"not a stamp", followup({"due", "--today", "05/03/2024"}), "", files, exact(""),
       exact("followup: --today must be YYYY-MM-DD, got '05/03/2024'\n"), 2},
      {"a list is no pipeline", followup({"due"}), "", {{F, "[]"}}, exact(""),
       exact("roduvi-followup/followup: AttributeError: 'list' object has no attribute 'get'\n"), 1},
      {"draft needs someone", followup({"draft", "--template", "nudge-1"}), "", files, exact(""),
       exact("followup: give --contact or --role\n"), 2, same, env},
      {"unknown template", followup({"draft", "--template", "hello", "--contact", "nobody"}), "", files, exact(""),
       exact("followup: no template 'hello' (have: application-check-in, confirm-time, nudge-1, nudge-2, thank-you)\n"),
       2, same, env},
      {"nothing for a do-not-contact", followup({"draft", "--template", "thank-you", "--contact", "bo"}), "", files,
       exact(""), exact("followup: Bo marked do not contact: nothing is drafted for them, ever\n"), 2, same, env},
      {"batch yes", followup({"record", "--contact", "ann", "--channel", "email", "--text", "x", "--approval",
                              "yes, send them all", "--today", "2025-03-04"}),
       "", files, exact("Not recorded: one yes covers one message; ask again for each. Ask again, for this one message.\n"),
       exact(""), 1, same},
      {"approval before contact", followup({"record", "--contact", "zed", "--channel", "email", "--text", "x",
                                            "--approval", ""}),
       "", files, exact("Not recorded: no reply recorded. Ask again, for this one message.\n"), exact(""), 1, same},
      {"said no wins", followup({"record", "--contact", "bo", "--channel", "email", "--text", "x", "--approval", "yes"}),
       "", files, exact("Not recorded: Bo marked do not contact. Nothing more goes to them.\n"), exact(""), 1, same},
      {"blank message", followup({"record", "--contact", "ann", "--channel", "email", "--text", "  ", "--approval",
                                  "yes", "--today", "2025-03-04"}),
       "", files, exact("Not recorded: the message text is empty.\n"), exact(""), 1, same},
      {"stop rule", followup({"record", "--contact", "ann", "--channel", "email", "--text", "x", "--approval", "yes",
                              "--today", "2025-03-30"}),
       "", files, exact("Not recorded: stop rule, 29 days of silence since 2025-03-01: let it go.\n"), exact(""), 1, same},
      {"mistyped role", followup({"record", "--contact", "ann", "--channel", "email", "--text", "x", "--approval", "yes",
                                  "--role", "r9", "--today", "2025-03-04"}),
       "", files, exact(""), exact("followup: no role with id 'r9' in the pipeline\n"), 2, same},
      {"empty reply", followup({"reply", "--contact", "ann", "--channel", "email", "--text", ""}), "", files, exact(""),
       exact("followup: give --text or --text-file\n"), 2, same},
      {"unknown contact stop", followup({"stop", "--contact", "zed"}), "", files, exact(""),
       exact("followup: no contact with id 'zed' in the pipeline\n"), 2, same},
  };
  // No folder is passed, so the rows are written to stand alone: each lists the files it needs and
  // relies on nothing an earlier row left behind. SessionStory in the interview tests passes a
  // folder because its rows do build on each other.
  zt::run_cli_cases(cases);
}

// Runs the report and the drafts over the same pipeline. Most rows fix --today, since the result
// depends on the distance in days; the two draft rows without it expect text that holds no date
// taken from the clock.
TEST(Followup, DueAndDrafts) {
  // Only the draft rows pass this, as they fill in a template; the due rows name templates in
  // their hints without needing the file.
  const std::vector<std::pair<std::string, std::string>> env = {{"ZOLVA_SKILL_DIR", "skill"}};
  // The profile supplies the sender's name when a draft has no --me: the nudge-1 rows sign as
  // "Mo", taken from "Mo Diaz". The rows with --me show the name given on the command line
  // instead.
  const std::vector<std::pair<std::string, std::string>> files = {
      {F, PIPE}, {"skill/templates.json", jobhunt_test::TEMPLATES}, {"roduvi/profile.json", R"({"name": "Mo Diaz"})"}};
  // Ann is due because 2025-03-01 plus 3 days is 2025-03-04. The Beta role shows 12 days, from
  // 2025-02-20 to 2025-03-04, and counts as having no contact although Bo works there, because he
  // is marked do not contact. In drafts, a value that is not known stays visible as [fill: ...]
  // and is listed again at the end in alphabetical order. Line breaks in a subject become one
  // space, so that it cannot start a second header line, while the hook keeps its line break in
  // the body. Braces that are not slots, such as {Odd} and {}, stay as written.
  std::vector<CliCase> cases = {
      {"due", followup({"due", "--today", "2025-03-04"}), "", files,
       exact("Follow-ups for 2025-03-04 (drafts only: nothing goes out without your yes)\n\nDUE NOW\n"
             "  Ann Lee (Acme) by email: follow-up 1 of 2: opened 2025-03-01, no reply\n"
             "    draft it: followup draft --contact ann --template nudge-1\n\nYOUR TURN (they replied)\n"
             "  Cyrille Émond (Gamma) by linkedin: they replied on 2025-03-03: answer them (no follow-up rules apply)\n"
             "    draft it: followup draft --contact cy --template confirm-time (if they offered a time)\n\n"
             "STOPPED (stop rules)\n  Bo (Beta): marked do not contact: never message again\n\n"
             "APPLICATIONS AND NEXT STEPS\n"
             "  Beta, Ops Lead: applied 2025-02-20 (12 days, no news) and no contact at Beta yet: "
             "/roduvi-connector finds the hiring manager\n"),
       exact(""), 0, {{F, exact(PIPE)}}},
      {"due json escapes", followup({"due", "--json", "--today", "2025-03-04"}), "", files,
       contains("\"name\": \"Cyrille \\u00c9mond\",\n      \"company\": \"Gamma\"\n    },"), exact("")},
      {"nothing due", followup({"due", "--today", "2025-03-04"}), "", {{F, R"({"contacts": [{"id": "x", "name": "X"}]})"}},
       exact("Follow-ups for 2025-03-04 (drafts only: nothing goes out without your yes)\n\n"
             "Nothing due. Every thread is waiting on its date or closed.\n")},
      {"nudge from the profile name", followup({"draft", "--template", "nudge-1", "--contact", "ann", "--subject",
                                                "Backend role", "--today", "2025-03-04"}),
       "", files,
       exact("DRAFT (nudge-1). Show it to the user; it goes out only after their yes.\n\nSubject: Re: Backend role\n\n"
             "Hi Ann,\n\nFollowing up on the Backend Engineer role at Acme (applied February 20). [fill: hook]\n\nMo\n\n"
             "Fill in before showing: hook\n"),
       exact(""), 0, {}, env},
      {"a subject with line breaks stays one header line",
       followup({"draft", "--template", "nudge-1", "--contact", "ann", "--subject", "Backend role\r\nBcc: boss@x.example",
                 "--hook", "Two\nlines", "--today", "2025-03-04"}),
       "", files,
       exact("DRAFT (nudge-1). Show it to the user; it goes out only after their yes.\n\n"
             "Subject: Re: Backend role Bcc: boss@x.example\n\n"
             "Hi Ann,\n\nFollowing up on the Backend Engineer role at Acme (applied February 20). Two\nlines\n\nMo\n"),
       exact(""), 0, {}, env},
      {"confirm time keeps odd braces", followup({"draft", "--template", "confirm-time", "--contact", "cy", "--day",
                                                  "Tuesday 3pm", "--me", "Mo", "--json"}),
       "", files,
       exact("{\n  \"template\": \"confirm-time\",\n  \"use\": \"they offered a time\",\n"
             "  \"subject\": \"Re: [fill: subject]\",\n  \"body\": \"Hi Cyrille, Tuesday 3pm works. {Odd} {} {x1}\",\n"
             "  \"missing\": [\n    \"subject\"\n  ]\n}\n"),
       exact(""), 0, {}, env},
      {"nudge for a stopped contact", followup({"draft", "--template", "nudge-2", "--contact", "ann", "--today",
                                                "2025-03-25"}),
       "", files, exact(""), exact("followup: stop rule for Ann Lee: 24 days of silence since 2025-03-01: let it go\n"), 2,
       {}, env},
      {"role only", followup({"draft", "--template", "nudge-2", "--role", "r1", "--me", "Mo Diaz"}), "", files,
       exact("DRAFT (nudge-2). Show it to the user; it goes out only after their yes.\n\nSubject: Re: [fill: subject]\n\n"
             "Hi [fill: first], one last note. [fill: one new line]\nMo Diaz\n\n"
             "Fill in before showing: first, one new line, subject\n"),
       exact(""), 0, {}, env},
  };
  // The first due row also compares the pipeline afterwards, so the report has to be read-only.
  // The draft rows pass an empty list of expected files and check only the output and the exit
  // code.
  zt::run_cli_cases(cases);
}

}  // namespace
