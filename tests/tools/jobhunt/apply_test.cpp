// roduvi-apply/answers through the real binary: the command line and its
// refusals, one question, a whole form with its saved result, the checklist,
// and an application's story from draft to the user's own submission.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/cli_cases.h"
#include "support/tool_calls.h"

namespace {

using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Puts the tool's name in front of the words through zt::tool_args, so a case lists only the
// subcommand and its options.
std::vector<std::string> ans(std::vector<std::string> w) { return zt::tool_args("roduvi-apply/answers", std::move(w)); }

const std::string PROFILE_PATH = "roduvi/profile.json";
// Each value feeds a case below: the phone answers "Mobile phone", needs_sponsorship false becomes
// "No" on the form, and gender comes back as sensitive even when it matches an option. Relocation
// is a JSON true and not text, which the two options cases depend on: against Yes and No it
// matches nothing, and with an empty option list it is returned as true.
const std::string PROFILE =
    R"({"name": "Ada Lovelace", "phone": "+1 555", "resume_path": "cv.pdf",
        "work_authorization": {"authorized": true, "needs_sponsorship": false},
        "answers": {"relocation": true}, "self_identification": {"gender": "Woman"}})";
// Expected both when the profile file is absent and when it holds only JSON null.
const std::string NO_PROFILE =
    "error: no roduvi/profile.json: copy skills/roduvi-apply/profile.example.json there and fill it in with the "
    "user's own answers\n";
// One role is still at saved and can move forward, the other is already at interview and must be
// refused by both draft and submitted.
const std::string PIPE = R"({"roles": [{"id": "acme-pm", "company": "Acme, Inc.", "stage": "saved"},
                                        {"id": "late", "company": "Late", "stage": "interview"}]})";
// Ends just before the quoted words. Each case appends what the user was said to have written, in
// single quotes, and the newline.
const std::string REFUSED =
    "error: record it only after the user says they submitted it themselves (for example \"I submitted it\"); got ";

// Covers one command per case, each with its own starting files. Exit code 0 means the question
// was answered from the profile. Code 1 means the user has to act, as for an ask or sensitive
// status, or that a Python-style exception ended the run, as for broken profile JSON. Code 2 is a
// usage error or a deliberate refusal with its own message.
TEST(ApplyCli, CommandLineAndRefusals) {
  // Shared by the cases that need a valid profile and nothing else.
  const std::vector<std::pair<std::string, std::string>> prof = {{PROFILE_PATH, PROFILE}};
  // Cases that start from this pipeline also expect exact(PIPE) afterwards, so a refused command
  // must leave the file byte for byte as it was. The tool writes indented JSON, so even saving the
  // same data again would show up as a change.
  const std::vector<std::pair<std::string, std::string>> pipe = {{"roduvi/pipeline.json", PIPE}};
  // The order of checks shows in several rows. With no subcommand the usage text appears although
  // the profile is broken, so the profile is not parsed first. A checklist for an unknown role
  // complains about the role and not about the absent profile. For dates the shape is checked
  // before the value: 2026-1-5 fails the shape and exits 2, while 2026-13-05 has the right shape
  // and fails later as a ValueError with exit 1.
  std::vector<CliCase> cases = {
      {"no subcommand", ans({}), "", {{PROFILE_PATH, "{"}},
       contains("usage: answers [-h] [--profile PROFILE] [--pipeline PIPELINE]\n"), exact(""), 2},
      {"answer needs a profile", ans({"answer", "--question", "Phone"}), "", {}, exact(""), exact(NO_PROFILE), 2},
      {"fill needs a profile", ans({"fill", "--questions", "f.json"}), "", {{PROFILE_PATH, "null"}}, exact(""),
       exact(NO_PROFILE), 2},
      {"questions missing", ans({"fill", "--questions", "f.json"}), "", prof, exact(""),
       exact("error: f.json must be a JSON list of questions\n"), 2},
      {"questions not a list", ans({"fill", "--questions", "f.json"}), "", {{PROFILE_PATH, PROFILE}, {"f.json", "{}"}},
       exact(""), exact("error: f.json must be a JSON list of questions\n"), 2},
      {"bad profile json", ans({"answer", "--question", "Phone"}), "", {{PROFILE_PATH, "{"}}, exact(""),
       exact("roduvi-apply/answers: json.decoder.JSONDecodeError: Expecting property name enclosed in double quotes: line 1 "
             "column 2 (char 1)\n"),
       1},
      {"question required", ans({"answer"}), "", prof, exact(""),
       contains("answers answer: error: the following arguments are required: --question\n"), 2},
      {"answer filled", ans({"answer", "--question", "Mobile phone"}), "", prof,
       exact("{\n  \"label\": \"Mobile phone\",\n  \"key\": \"phone\",\n  \"answer\": \"+1 555\",\n  \"status\": "
             "\"filled\",\n  \"source\": \"profile.phone\",\n  \"note\": null,\n  \"required\": false\n}\n"),
       exact(""), 0},
      {"answer asks for an unclear fit", ans({"answer", "--question", "Why are you an excellent fit?"}), "", prof,
       contains("\"key\": null,\n  \"answer\": null,\n  \"status\": \"ask\""), exact(""), 1},
      {"options override", ans({"answer", "--question", "Relocate?", "--options", "Yes", "No"}), "", prof,
       contains("\"note\": \"the saved answer True matches none of the options ['Yes', 'No']: ask the user\""),
       exact(""), 1},
      {"empty options override", ans({"answer", "--question", "Relocate?", "--options"}), "", prof,
       contains("\"answer\": true,\n  \"status\": \"filled\""), exact(""), 0},
      {"sensitive exits 1", ans({"answer", "--question", "Gender", "--options", "Man", "Woman"}), "", prof,
       contains("\"answer\": \"Woman\",\n  \"status\": \"sensitive\""), exact(""), 1},
      {"checklist without a profile or pipeline", ans({"checklist", "--role", "x"}), "", {}, exact(""),
       exact("error: no role x in the pipeline (add it with /roduvi-scout pick or /roduvi-tracker)\n"), 2, {},
       {}},
      {"pipeline holding a list", ans({"checklist", "--role", "x"}), "", {{"roduvi/pipeline.json", "[1]"}}, exact(""),
       exact("roduvi-apply/answers: AttributeError: 'list' object has no attribute 'setdefault'\n"), 1},
      {"short date", ans({"draft", "--role", "acme-pm", "--form-url", "u", "--today", "2026-1-5"}), "", pipe,
       exact(""), exact("error: dates are YYYY-MM-DD\n"), 2, {{"roduvi/pipeline.json", exact(PIPE)}}},
      {"month 13", ans({"submitted", "--role", "acme-pm", "--confirm", "sent", "--date", "2026-13-05"}), "", pipe,
       exact(""), exact("roduvi-apply/answers: ValueError: month must be in 1..12\n"), 1,
       {{"roduvi/pipeline.json", exact(PIPE)}}},
      {"draft past saved", ans({"draft", "--role", "late", "--form-url", "u"}), "", pipe, exact(""),
       exact("error: late is already at stage interview\n"), 2, {{"roduvi/pipeline.json", exact(PIPE)}}},
      {"submission never moves a stage back", ans({"submitted", "--role", "late", "--confirm", "I submitted it"}), "",
       pipe, exact(""), exact("error: late is already at stage interview\n"), 2,
       {{"roduvi/pipeline.json", exact(PIPE)}}},
      {"a denial is not a submission", ans({"submitted", "--role", "acme-pm", "--confirm", "not submitted yet"}), "",
       pipe, exact(""), exact(REFUSED + "'not submitted yet'\n"), 2, {{"roduvi/pipeline.json", exact(PIPE)}}},
      {"future words refused", ans({"submitted", "--role", "acme-pm", "--confirm", "I will submit it"}), "", pipe,
       exact(""), exact(REFUSED + "'I will submit it'\n"), 2, {{"roduvi/pipeline.json", exact(PIPE)}}},
  };
  // No folder is passed, so these cases must not rely on files left by one another, unlike the
  // story in the next test.
  zt::run_cli_cases(cases);
}

// Runs the commands in one folder, where each step reads what the earlier ones left: fill saves
// the answers, draft records them on the role, submitted moves the stage, and the last checklist
// sees it all. The cases can't be reordered or run alone.
TEST(ApplyCli, FillSaveAndChecklistStory) {
  const zt::TempDir tmp;
  const std::string w = tmp.path;
  zt::write_file(w + "/" + PROFILE_PATH, PROFILE);
  // The warm intro is found through contact 7. Its company differs from the role's only in case,
  // and the thread's contact_id 7.0 has to equal the integer id 7. The reply from contact 8
  // belongs to another company.
  zt::write_file(w + "/roduvi/pipeline.json",
                 R"({"roles": [{"id": "acme-pm", "company": "Acme, Inc.", "stage": "saved"}],
                     "contacts": [{"id": 7, "company": "ACME, INC."}, {"id": 8, "company": "Other"}],
                     "threads": [{"contact_id": 8, "status": "replied"}, {"contact_id": 7.0, "status": "booked"}]})");
  // Questions may be bare strings or objects with options, and the form mixes both. The Yes and No
  // options are what the saved false for sponsorship is matched against.
  zt::write_file(w + "/form.json",
                 R"(["Full name", {"label": "Will you require sponsorship?", "options": ["Yes", "No"], "required": true},
                     "Cover letter"])");
  // Labels are padded to one width so that answers line up, which is why the Cover letter row ends
  // in spaces although it has no answer. The totals agree with the counts saved by --out, which
  // name only the statuses that occurred: 2 filled and 1 role-specific.
  const std::string sheet =
      "fill  Full name                                               Ada Lovelace\n"
      "fill  Will you require sponsorship?                           No\n"
      "ROLE  Cover letter                                            \n"
      "      write it for this role with /roduvi-cover, from the research brief; never generic\n"
      "2 filled from the profile, 0 to ask the user, 0 for the user alone, 1 written for this role.\n"
      "Fill only the 'fill' rows. Stop before Submit: the user reviews and submits.\n";
  // An open item carries a hint in brackets after two spaces, and a ticked one that hint is
  // dropped from. Two items are ticked before any command has run, because the profile and the
  // seeded contacts already settle them. The company file name comes from "Acme, Inc.": small
  // letters, with the punctuation and space between the words reduced to one hyphen, giving
  // acme-inc.
  const std::string open_list =
      "[ ] Resume tailored for this role  (/roduvi-resume writes roduvi/resumes/acme-pm.md)\n"
      "[ ] Cover letter written  (/roduvi-cover writes roduvi/covers/acme-pm.md (skip if the form has no place for "
      "one))\n"
      "[ ] Company researched  (/roduvi-research writes roduvi/companies/acme-inc.md)\n"
      "[x] Work authorization answered in the profile\n"
      "[ ] Form answers prepared, nothing left to ask  (answers.py fill --questions <form.json> --out "
      "roduvi/applications/acme-pm.json)\n"
      "[x] Warm intro (optional): the hiring manager replied or a chat is booked\n"
      "[ ] Form filled in the browser and saved as a draft, not submitted  (answers.py draft --role acme-pm "
      "--form-url <url>)\n"
      "[ ] The user reviewed and submitted it themselves  (answers.py submitted --role acme-pm --confirm \"...\")\n";
  // The cover letter still to be written does not hold back the saved result, which is ready and
  // exits 0. Without --role the JSON form has a null role_id. On submission the draft's saved
  // date, form URL and answers path are kept, and a second line is added to the notes. The
  // follow-up date is 7 days after 2026-12-28: three days reach 31 December and four more give
  // 2027-01-04, so the sum also crosses a year.
  std::vector<CliCase> story = {
      {"checklist before", ans({"checklist", "--role", "acme-pm"}), "", {}, exact(open_list), exact(""), 1},
      {"fill and save", ans({"fill", "--questions", "form.json", "--role", "acme-pm", "--out",
                             "roduvi/applications/acme-pm.json"}),
       "", {}, exact(sheet), exact(""), 0,
       {{"roduvi/applications/acme-pm.json", contains("\"counts\": {\n    \"filled\": 2,\n    \"role-specific\": 1\n  "
                                                      "},\n  \"ready\": true\n}\n")}}},
      {"fill as json", ans({"fill", "--questions", "form.json", "--json"}), "", {},
       contains("{\n  \"role_id\": null,\n  \"questions\": [\n"), exact(""), 0},
      {"draft", ans({"draft", "--role", "acme-pm", "--form-url", "https://acme.example/apply", "--answers",
                     "roduvi/applications/acme-pm.json", "--today", "2026-12-28"}),
       "", {},
       exact("Recorded as a draft, not submitted. The form is filled in the user's browser: they review it and "
             "click Submit themselves.\n"),
       exact(""), 0},
      {"submitted", ans({"submitted", "--role", "acme-pm", "--confirm", "I submitted it", "--date", "2026-12-28"}), "",
       {}, exact("Stage: applied on 2026-12-28. Next: a polite follow-up after 7 days if nothing comes back.\n"),
       exact(""), 0,
       {{"roduvi/pipeline.json",
         contains("\"stage\": \"applied\",\n      \"application\": {\n        \"status\": \"submitted\",\n        "
                  "\"saved\": \"2026-12-28\",\n        \"form_url\": \"https://acme.example/apply\",\n        "
                  "\"answers\": \"roduvi/applications/acme-pm.json\",\n        \"confirmed\": \"I submitted it\"\n"
                  "      },\n      \"next_step\": \"Follow up if nothing in 7 days (/roduvi-followup)\",\n      "
                  "\"next_date\": \"2027-01-04\",\n      \"notes\": \"2026-12-28: Application filled and saved as a "
                  "draft, not submitted (https://acme.example/apply)\\n2026-12-28: Application submitted by the user "
                  "(I submitted it)\",\n      \"applied\": \"2026-12-28\"")}}},
  };
  // Passing w keeps every case in the seeded folder, so files written by one are there for the
  // next.
  zt::run_cli_cases(story, w);
  // One letter of content is enough to tick these three items, so the checklist does not judge
  // what the documents say. The paths are the ones named in the hints of the first checklist.
  for (const char* f : {"roduvi/resumes/acme-pm.md", "roduvi/covers/acme-pm.md", "roduvi/companies/acme-inc.md"})
    zt::write_file(w + "/" + f, "x");
  // The application's status is now submitted and no longer draft, so the draft line is shown open
  // with its hint, and the command still exits 0.
  std::vector<CliCase> after = {
      {"checklist after", ans({"checklist", "--role", "acme-pm"}), "", {},
       exact("[x] Resume tailored for this role\n[x] Cover letter written\n[x] Company researched\n"
             "[x] Work authorization answered in the profile\n[x] Form answers prepared, nothing left to ask\n"
             "[x] Warm intro (optional): the hiring manager replied or a chat is booked\n"
             "[ ] Form filled in the browser and saved as a draft, not submitted  (answers.py draft --role acme-pm "
             "--form-url <url>)\n"
             "[x] The user reviewed and submitted it themselves\n"),
       exact(""), 0},
  };
  // This has to run after the three documents are written and in the same folder, since it also
  // depends on the saved answers and the applied stage.
  zt::run_cli_cases(after, w);
  // Fill results and the pipeline hold self-identification and private notes: owner-only files.
  for (const char* f : {"/roduvi/applications/acme-pm.json", "/roduvi/pipeline.json"}) {
    struct stat st {};
    // An assertion that stops the test, because the mode in st means nothing if the file could not
    // be read.
    ASSERT_EQ(::stat((w + f).c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: a regular file with mode
    // 0100600 gives 0600, which is read and write for the owner and nothing for others. The
    // pipeline existed before the tool rewrote it, so both a new and a replaced file are covered.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

// Checks items that are decided by unusual data. A stage of interview ticks the submission
// although no application was recorded, and a thread that is only sent does not count as a warm
// intro.
TEST(ApplyCli, ChecklistEdges) {
  const std::string pipe = R"({"roles": [{"id": "r", "company": "\u00dc\u00dc", "stage": "interview"}],
                               "threads": [{"role_id": "r", "status": "sent"}]})";
  // Says whether the user is authorized but not whether sponsorship is needed, and the checklist
  // keeps the item open.
  const std::string wa = R"({"work_authorization": {"authorized": false}})";
  // In the first case a saved result without a questions list still counts as prepared, while in
  // the last a single question with status ask keeps that item open. The --workspace case finds
  // its resume under ws but its role in roduvi/pipeline.json, so the option moves the documents
  // and not the pipeline.
  std::vector<CliCase> cases = {
      {"brief named company when the name keeps no letter", ans({"checklist", "--role", "r"}), "",
       {{"roduvi/pipeline.json", pipe}, {PROFILE_PATH, wa}, {"roduvi/companies/company.md", "x"},
        {"roduvi/applications/r.json", "{\"x\": 1}"}},
       exact("[ ] Resume tailored for this role  (/roduvi-resume writes roduvi/resumes/r.md)\n"
             "[ ] Cover letter written  (/roduvi-cover writes roduvi/covers/r.md (skip if the form has no place for "
             "one))\n"
             "[x] Company researched\n"
             "[ ] Work authorization answered in the profile  (set work_authorization in roduvi/profile.json)\n"
             "[x] Form answers prepared, nothing left to ask\n"
             "[ ] Warm intro (optional): the hiring manager replied or a chat is booked  (/roduvi-connector)\n"
             "[ ] Form filled in the browser and saved as a draft, not submitted  (answers.py draft --role r "
             "--form-url <url>)\n"
             "[x] The user reviewed and submitted it themselves\n"),
       exact(""), 1},
      {"an empty fill result is not prepared", ans({"--workspace", "ws", "checklist", "--role", "r"}), "",
       {{"roduvi/pipeline.json", pipe}, {"ws/applications/r.json", "[]"}, {"ws/resumes/r.md", "x"}},
       contains("[x] Resume tailored for this role\n"), exact(""), 1},
      {"a question still to ask", ans({"checklist", "--role", "r"}), "",
       {{"roduvi/pipeline.json", pipe}, {"roduvi/applications/r.json", R"({"questions": [{"status": "ask"}]})"}},
       contains("[ ] Form answers prepared, nothing left to ask  ("), exact(""), 1},
  };
  zt::run_cli_cases(cases);
}

}  // namespace
