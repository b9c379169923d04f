// roduvi-tracker/pipeline through the real binary: the command line, loading
// failures, the schema check, the role and contact commands and their
// refusals (which leave the file byte for byte as it was), and the reports.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "jobhunt_fixtures.h"

namespace {

using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

// A constexpr pointer to the fixture function, which keeps the case tables short. Its parameter
// type is known, so a call can still take a brace list.
constexpr auto P = jobhunt_test::pipeline;

// The path the tool uses when no --file is given, which is also why it appears in the expected
// messages below.
const std::string F = "roduvi/pipeline.json";
// These are the exact bytes `init` must write: two-space indentation, this key order and a final
// newline. Other cases use the same text as a valid starting file.
const std::string EMPTY = "{\n  \"roles\": [],\n  \"contacts\": [],\n  \"threads\": []\n}\n";

// One role in stage applied, one contact and a thread, as a user might keep them.
const std::string SMALL = R"({
  "roles": [
    {"id": "r1", "company": "Acme", "title": "Backend Engineer", "url": null, "stage": "applied",
     "applied": "2025-03-03", "next_step": null, "next_date": null, "notes": "2025-03-03: added as applied"}
  ],
  "contacts": [
    {"id": "sam", "name": "Sam", "role": null, "company": "Acme", "linkedin": null, "email": "sam@acme.io",
     "email_confidence": 0.9, "source": null, "notes": ""}
  ],
  "threads": [
    {"contact_id": "sam", "role_id": "r1", "channel": "email", "messages": [], "status": "drafted",
     "next_followup": null}
  ],
  "_mine": [1, 2]
}
)";

// A file that already holds an error: every change is refused until mended.
const std::string BROKEN = R"({"roles": [{"id": "r1", "company": "Acme", "title": "Dev", "stage": "Applied"}],
 "contacts": [], "threads": []})";

// Bad command lines and files that cannot be loaded end with exit code 2.
TEST(JobPipeline, CommandLineAndLoading) {
  // It is matched with contains(), so whatever the parser prints around this line does not matter.
  const std::string usage_tail = "pipeline add-role: error: argument --stage: invalid choice: 'Applied'";
  // Dates are checked in two steps: "2025-3-01" fails on its form, "2025-02-30" on the calendar.
  // Blanks and a time are tolerated, so " 2024-02-29T09:30:00Z " is read as a day that exists in a
  // leap year. When --file is given twice, the later one counts and x.json is never created. In
  // the last case a null `roles` is treated as an empty list, the existing keys keep their places
  // and the missing `threads` is added at the end.
  std::vector<CliCase> cases = {
      {"no subcommand prints help", P({}), "", {}, contains("create an empty pipeline"), exact(""), 2},
      {"init", P({"init"}), "", {}, exact("Created roduvi/pipeline.json (roles, contacts, threads: all empty)\n"),
       exact(""), 0, {{F, exact(EMPTY)}}},
      {"init into new folders", P({"--file", "a/b/p.json", "init"}), "", {},
       exact("Created a/b/p.json (roles, contacts, threads: all empty)\n"), exact(""), 0, {{"a/b/p.json", exact(EMPTY)}}},
      {"file after the subcommand wins", P({"--file", "x.json", "init", "--file", "y.json"}), "", {},
       exact("Created y.json (roles, contacts, threads: all empty)\n"), exact(""), 0,
       {{"y.json", exact(EMPTY)}, {"x.json", absent()}}},
      {"init twice", P({"init"}), "", {{F, SMALL}}, exact(""),
       exact("pipeline: roduvi/pipeline.json already exists; nothing changed\n"), 2, {{F, exact(SMALL)}}},
      {"missing file", P({"show", "r1"}), "", {}, exact(""),
       exact("pipeline: no pipeline at roduvi/pipeline.json (run: revizezo.re init)\n"), 2},
      {"not JSON", P({"summary"}), "", {{F, ""}}, exact(""),
       exact("pipeline: roduvi/pipeline.json is not valid JSON: Expecting value: line 1 column 1 (char 0)\n"), 2},
      {"byte-order mark", P({"validate"}), "", {{F, "\xEF\xBB\xBF{}"}}, exact(""),
       contains("is not valid JSON: Unexpected UTF-8 BOM"), 2},
      {"not an object", P({"next"}), "", {{F, "[]"}}, exact(""),
       exact("pipeline: roduvi/pipeline.json must hold a JSON object with roles, contacts and threads\n"), 2},
      {"choice is case-sensitive", P({"add-role", "--company", "A", "--title", "B", "--stage", "Applied"}), "", {},
       exact(""), contains(usage_tail), 2, {{F, absent()}}},
      {"bad today", P({"next", "--today", "2025-3-01"}), "", {{F, EMPTY}}, exact(""),
       exact("pipeline: --today must be YYYY-MM-DD, got '2025-3-01'\n"), 2},
      {"unreal today", P({"next", "--today", "2025-02-30"}), "", {{F, EMPTY}}, exact(""),
       exact("pipeline: --today is not a real date: '2025-02-30'\n"), 2},
      {"today with time and blanks", P({"next", "--today", " 2024-02-29T09:30:00Z "}), "", {{F, EMPTY}},
       exact("Nothing scheduled in the next 7 days.\n")},
      {"contacts-only file keeps its key order", P({"add-role", "--company", "A", "--title", "B", "--today", "2025-01-02"}),
       "", {{F, "{\"contacts\": [], \"roles\": null}"}}, exact("Added role a-b: A, B (saved)\n"), exact(""), 0,
       {{F, exact("{\n  \"contacts\": [],\n  \"roles\": [\n    {\n      \"id\": \"a-b\",\n      \"company\": \"A\",\n"
                  "      \"title\": \"B\",\n      \"url\": null,\n      \"stage\": \"saved\",\n      \"applied\": null,\n"
                  "      \"next_step\": null,\n      \"next_date\": null,\n"
                  "      \"notes\": \"2025-01-02: added as saved\"\n    }\n  ],\n  \"threads\": []\n}\n")}}},
  };
  // No folder is passed, so a case sees just the files it lists. That is why "missing file" finds
  // no pipeline although earlier cases ran `init`.
  zt::run_cli_cases(cases);
}

// The exit code separates two kinds of refusal. 1 with a message on stdout means there was nothing
// to do, as for a duplicate or an empty update; 2 with a message on stderr means the request was
// wrong.
TEST(JobPipeline, RefusalsLeaveTheFileAsItWas) {
  // The whole pipeline is checked with the change applied before anything is saved. The two blanks
  // at the end are the indentation of the first error in the list that follows.
  const std::string invalid = "pipeline: the change would leave the pipeline invalid:\n  ";
  // Duplicates are found by company and title without regard to case, so "ACME" and "backend
  // engineer" match r1. --force permits a second entry of the same name but never a taken id. An
  // empty --notes adds nothing, while an empty --title clears a required field and fails the
  // check. A confidence of 150 is an error, whereas 85 in the Validate test is taken for a percent
  // and draws a warning. The BROKEN file shows that a bad role also blocks an unrelated new
  // contact.
  std::vector<CliCase> cases = {
      {"duplicate by name in other case", P({"add-role", "--company", "ACME", "--title", "backend engineer"}), "",
       {{F, SMALL}}, exact("Already in the pipeline as r1 (stage applied). Use --force to add a second one.\n"),
       exact(""), 1, {{F, exact(SMALL)}}},
      {"taken id", P({"add-role", "--company", "B", "--title", "C", "--id", "r1"}), "", {{F, SMALL}}, exact(""),
       exact("pipeline: id 'r1' is taken\n"), 2, {{F, exact(SMALL)}}},
      {"bad applied date", P({"add-role", "--company", "B", "--title", "C", "--applied", "2025-02-30"}), "",
       {{F, SMALL}}, exact(""),
       exact(invalid + "role b-c: applied must be YYYY-MM-DD, got '2025-02-30'\n"), 2, {{F, exact(SMALL)}}},
      {"unknown role", P({"move", "r9", "screen"}), "", {{F, SMALL}}, exact(""),
       exact("pipeline: no role with id 'r9'\n"), 2, {{F, exact(SMALL)}}},
      {"nothing to change", P({"update-role", "r1", "--notes", ""}), "", {{F, SMALL}},
       exact("Nothing to change.\n"), exact(""), 1, {{F, exact(SMALL)}}},
      {"emptied title", P({"update-role", "r1", "--title", ""}), "", {{F, SMALL}}, exact(""),
       exact(invalid + "role r1: title is required\n"), 2, {{F, exact(SMALL)}}},
      {"bad email", P({"add-contact", "--name", "Bo", "--company", "Acme", "--email", "bo@acme"}), "", {{F, SMALL}},
       exact(""), exact(invalid + "contact bo-acme: email 'bo@acme' is not an email address\n"), 2,
       {{F, exact(SMALL)}}},
      {"confidence over 100", P({"add-contact", "--name", "Bo", "--company", "Acme", "--email-confidence", "150"}),
       "", {{F, SMALL}}, exact(""),
       exact(invalid + "contact bo-acme: email_confidence must be from 0 to 1, got 150.0\n"), 2, {{F, exact(SMALL)}}},
      {"duplicate contact", P({"add-contact", "--name", "SAM", "--company", "acme"}), "", {{F, SMALL}},
       exact("Already in the pipeline as sam. Use --force to add a second one.\n"), exact(""), 1, {{F, exact(SMALL)}}},
      {"taken contact id even with force", P({"add-contact", "--name", "X", "--company", "Y", "--id", "sam", "--force"}),
       "", {{F, SMALL}}, exact(""), exact("pipeline: id 'sam' is taken\n"), 2, {{F, exact(SMALL)}}},
      {"unknown contact", P({"update-contact", "nobody", "--role", "CTO"}), "", {{F, SMALL}}, exact(""),
       exact("pipeline: no contact with id 'nobody'\n"), 2, {{F, exact(SMALL)}}},
      {"hand-made error blocks every change", P({"add-contact", "--name", "X", "--company", "Y"}), "", {{F, BROKEN}},
       exact(""),
       exact(invalid +
             "role r1: stage must be one of saved, applied, screen, interview, onsite, offer, rejected, withdrawn, "
             "got 'Applied'\n"),
       2, {{F, exact(BROKEN)}}},
      {"unhashable id is a runtime error",
       P({"add-role", "--company", "B", "--title", "C"}), "",
       {{F, R"({"roles": [{"id": [1], "company": "A", "title": "T"}], "contacts": [], "threads": []})"}}, exact(""),
       exact("roduvi-tracker/pipeline: TypeError: unhashable type: 'list'\n"), 1},
  };
  // Each case writes its own starting file, so the cases can be reordered or removed freely.
  zt::run_cli_cases(cases);
}

// `validate` reports everything it finds, errors before warnings, and errors alone make it exit
// with 1.
TEST(JobPipeline, Validate) {
  // Each entry breaks several rules at once. Both roles without an id read as the same empty id,
  // so the second is also reported as a duplicate. The second message is dated 2025-03-01, before
  // the 2025-03-03 of the first. An empty draft counts as a draft without text and also as no
  // draft for the approval beside it, so it appears once as an error and once as a warning.
  const std::string mixed = R"({"roles": [
      {"id": "r1", "company": "Acme", "title": "Dev", "stage": "interview", "url": "acme.io/jobs"},
      {"company": "B", "title": "C", "stage": "saved"},
      {"company": "D", "title": "E", "stage": "saved"}],
    "contacts": [{"id": "c1", "name": "Zoë", "company": "Acme", "email": "zoe@acme.io", "email_confidence": 85,
                  "linkedin": "https://example.org/zoe", "do_not_contact": null}],
    "threads": [{"contact_id": "c1", "role_id": "r2", "status": "booked", "messages": [
        {"date": "2025-03-03", "direction": "out", "text": "hi"},
        {"date": "2025-03-01 09:30", "direction": "in", "text": "yo", "mood": "good"}],
      "next_followup": "2025-03-09", "draft": {}, "approval": {"reply": "yes"}}],
    "owner": "me"})";
  // Entries are named by their id where they have one and by their position in the list otherwise,
  // as in "role r1" and "roles[1]". The order of the lines is part of the check.
  const std::string text =
      "ERROR  roles[1]: id is required\n"
      "ERROR  roles[2]: id is required\n"
      "ERROR  roles[2]: duplicate id\n"
      "ERROR  contact c1: do_not_contact must be true or false\n"
      "ERROR  threads[0]: role_id 'r2' is not in roles\n"
      "ERROR  threads[0]: channel is required (email, linkedin, ...)\n"
      "ERROR  threads[0]: draft.text is required\n"
      "WARN   extra top-level field 'owner' (kept)\n"
      "WARN   role r1: url should start with https://\n"
      "WARN   role r1: stage interview but no applied date\n"
      "WARN   contact c1: email_confidence 85 looks like a percent; use 0 to 1\n"
      "WARN   contact c1: linkedin should be a linkedin.com URL\n"
      "WARN   threads[0].messages[1]: messages are out of date order\n"
      "WARN   threads[0].messages[1]: extra field 'mood' (kept)\n"
      "WARN   threads[0]: next_followup on a booked thread (stop rules: nothing more is sent)\n"
      "WARN   threads[0]: an approval with no draft (it went out or was dropped)\n";
  // Warnings alone leave "ok" true. SMALL passes without a remark although it has the extra key
  // `_mine`, while `owner` and `z` are reported. " Verified " is recognised despite its blanks and
  // capital letter, yet quoted as typed, and an empty source counts as none. A list as an id is
  // not reported as a schema error: it stops the run with a TypeError. Missing lists are accepted,
  // as the file with contacts alone shows, but a list of the wrong kind is an error.
  std::vector<CliCase> cases = {
      {"fresh file", P({"validate"}), "", {{F, EMPTY}},
       exact("OK: roduvi/pipeline.json matches the pipeline schema (0 roles, 0 contacts, 0 threads)\n")},
      {"small file with its own key", P({"validate"}), "", {{F, SMALL}},
       exact("OK: roduvi/pipeline.json matches the pipeline schema (1 role, 1 contact, 1 thread)\n")},
      {"errors and warnings", P({"validate"}), "", {{F, mixed}}, exact(text), exact(""), 1},
      {"json escapes", P({"validate", "--json"}), "",
       {{F, R"({"roles": [], "contacts": [], "threads": [], "ünï": 1})"}},
       exact("{\n  \"ok\": true,\n  \"errors\": [],\n  \"warnings\": [\n"
             "    \"extra top-level field '\\u00fcn\\u00ef' (kept)\"\n  ]\n}\n")},
      {"a published address needs its page", P({"validate"}), "",
       {{F, R"({"contacts": [{"id": "c", "name": "N", "company": "C", "email": "n@c.io", "email_confidence": " Verified ",
                "source": ""}, {"id": "d", "name": "M", "company": "C", "email": "m@c.io", "email_confidence": "sure"}]})"}},
       exact("ERROR  contact c: email_confidence ' Verified ' needs the public page where the address is published in "
             "'source' (a URL); otherwise it is a guess\n"
             "ERROR  contact d: email_confidence must be one of published, high, medium, low, unknown or a number from 0 "
             "to 1, got 'sure'\n"),
       exact(""), 1},
      {"an id that is a list", P({"validate"}), "", {{F, R"({"roles": [{"id": ["x"], "company": "A", "title": "T"}]})"}},
       exact(""), exact("roduvi-tracker/pipeline: TypeError: unhashable type: 'list'\n"), 1},
      {"lists of the wrong kind", P({"validate", "--json"}), "", {{F, R"({"roles": {}, "contacts": "x", "z": 1})"}},
       exact("{\n  \"ok\": false,\n  \"errors\": [\n    \"roles must be a list\",\n    \"contacts must be a list\"\n"
             "  ],\n  \"warnings\": [\n    \"extra top-level field 'z' (kept)\"\n  ]\n}\n"),
       exact(""), 1},
  };
  // The cases are independent here too, each with its own file in its own folder.
  zt::run_cli_cases(cases);
}

// The JSON below contains a closing parenthesis followed by a quote, in the HYPERLINK title, which
// would end a plain raw string. The J in its delimiters prevents that.
TEST(JobPipeline, ReportsOnTheSameFile) {
  // The example week: a quiet role, one with an overdue step, a closed one,
  // a contact and a thread that belongs to no role.
  const std::string week = R"J({"roles": [
      {"id": "r1", "company": "Beta Labs", "title": "Data Analyst", "stage": "saved"},
      {"id": "r2", "company": "Acme", "title": "Backend Engineer", "stage": "applied", "applied": "2025-03-03",
       "next_step": "send take-home", "next_date": "2025-03-07"},
      {"id": "r3", "company": "Gamma, Inc", "title": "=HYPERLINK(\"x\")", "stage": "rejected",
       "notes": "2025-01-05: first call\nsaid \"no\""}],
    "contacts": [{"id": "sam", "name": "Sam", "company": "Acme"}],
    "threads": [{"contact_id": "sam", "channel": "email", "status": "sent", "next_followup": "2025-03-10",
      "messages": [{"date": "2025-03-01", "direction": "out", "text": "hi"}]},
      {"contact_id": "ghost", "channel": "linkedin", "status": "closed", "next_followup": "2025-03-08", "messages": []}]})J";
  // The reports only read, so the same week can serve nearly all of the cases.
  const std::vector<std::pair<std::string, std::string>> files = {{F, week}};
  // This fixes today at 2025-03-10 for the summary and `next` cases. The `stale` cases give
  // --today instead, and the exports and `show` print nothing that depends on the day.
  const std::vector<std::pair<std::string, std::string>> env = {{"ZOLVA_TOOL_NOW", "2025-03-10T12:00:00"}};
  // On 2025-03-10 the step of 2025-03-07 is overdue and stays listed even with --days 0. The
  // follow-up of 2025-03-08 does not appear, because its thread is closed. r3 is rejected, so 2 of
  // the 3 roles are active. From 2025-03-03 to 2025-03-20 is 17 days, more than the 7 asked for,
  // so r2 is stale by then. In the CSV a leading "=" gets an apostrophe so that a spreadsheet
  // shows it as text, inner quotes are doubled, and rows end in \r\n while the line break inside
  // the notes remains \n.
  std::vector<CliCase> cases = {
      {"summary", P({"summary"}), "", files,
       exact("Pipeline on 2025-03-10: 3 roles (2 active, 1 applied), 1 contact\n\nBy stage:\n  saved      1\n"
             "  applied    1\n  rejected   1\n\nConversations: 1 sent, 1 closed\n\nNext 7 days:\n"
             "  2025-03-07 OVERDUE  Acme, Backend Engineer: send take-home\n  2025-03-10  follow up with Sam (email)\n\n"
             "Stale (no activity and nothing scheduled):\n  r1 (Beta Labs, saved): never touched\n"),
       exact(""), 0, {}, env},
      {"summary json", P({"summary", "--json", "--stale-days", "30"}), "", files,
       contains("  \"stale\": [\n    {\n      \"id\": \"r1\",\n      \"company\": \"Beta Labs\",\n"
                "      \"title\": \"Data Analyst\",\n      \"stage\": \"saved\",\n      \"last_activity\": null,\n"
                "      \"idle_days\": null\n    }\n  ]\n}\n"),
       exact(""), 0, {}, env},
      {"next", P({"next", "--days", "0"}), "", files,
       exact("2025-03-07 OVERDUE  Acme, Backend Engineer: send take-home\n"
             "2025-03-10 TODAY    follow up with Sam (email)\n"),
       exact(""), 0, {}, env},
      {"stale", P({"stale", "--days", "7", "--today", "2025-03-20"}), "", files,
       exact("r1  Beta Labs, Data Analyst  [saved]  never touched\n"
             "r2  Acme, Backend Engineer  [applied]  last activity 2025-03-03 (17 days)\n")},
      {"nothing stale", P({"stale", "--today", "2025-03-04", "--days", "30"}), "", {{F, EMPTY}},
       exact("Nothing stale: every active role moved in the last 30 days or has a next step scheduled.\n")},
      {"export roles keeps formulas as text", P({"export"}), "", files,
       exact("id,company,title,url,stage,applied,next_step,next_date,notes\r\n"
             "r1,Beta Labs,Data Analyst,,saved,,,,\r\n"
             "r2,Acme,Backend Engineer,,applied,2025-03-03,send take-home,2025-03-07,\r\n"
             "r3,\"Gamma, Inc\",\"'=HYPERLINK(\"\"x\"\")\",,rejected,,,,\"2025-01-05: first call\nsaid \"\"no\"\"\"\r\n")},
      {"export threads to a new folder", P({"export", "--what", "threads", "--out", "out/t.csv"}), "", files,
       exact("Wrote out/t.csv (2 threads)\n"), exact(""), 0,
       {{"out/t.csv", exact("contact_id,role_id,channel,status,next_followup,messages,first_date,last_date,"
                            "last_direction\r\nsam,,email,sent,2025-03-10,1,2025-03-01,2025-03-01,out\r\n"
                            "ghost,,linkedin,closed,2025-03-08,0,,,\r\n")}}},
      {"show contact with threads", P({"show", "sam"}), "", files, contains("{\n  \"contact\": {\n    \"id\": \"sam\""),
       exact("")},
      {"show unknown", P({"show", "nope"}), "", files, exact(""),
       exact("pipeline: no role or contact with id 'nope'\n"), 2},
  };
  // Every case starts from the files in its own row, so the CSV written by one export is not there
  // for the next case.
  zt::run_cli_cases(cases);
}

// The steps build on each other in one folder. The first add also shows that a role can be added
// without running `init`.
TEST(JobPipeline, ChangesAndNotes) {
  zt::TempDir dir;
  // Builds a case that lists no input files, so the pipeline of the previous step is kept, and
  // that demands an empty stderr. The arguments are taken by value and moved on into the case.
  auto step = [](std::string name, std::vector<std::string> args, std::string out) {
    return CliCase{std::move(name), P(std::move(args)), "", {}, exact(std::move(out)), exact("")};
  };
  // The "ü" is not a Latin letter for the id and becomes a hyphen, giving z-rich-ag-data-lead; the
  // forced twin, equal but for its case, gets -2. When --next-step and --clear-next come together,
  // both are reported. A move to rejected keeps a next step given in the same command. The
  // confidence with full-width digits is accepted as a number, and the following update clears it
  // with an empty value.
  std::vector<CliCase> steps = {
      step("add", {"add-role", "--company", "Zürich AG", "--title", "Data Lead", "--notes", "from a friend  ",
                   "--today", "2025-03-01"},
           "Added role z-rich-ag-data-lead: Zürich AG, Data Lead (saved)\n"),
      step("forced twin", {"add-role", "--company", "zürich ag", "--title", "DATA LEAD", "--force", "--stage",
                           "screen", "--today", "2025-03-02"},
           "Added role z-rich-ag-data-lead-2: zürich ag, DATA LEAD (screen)\n"),
      step("update", {"update-role", "z-rich-ag-data-lead", "--next-step", "call", "--url", "https://z.ch/1",
                      "--clear-next", "--notes", "ping  ", "--today", "2025-03-04"},
           "Updated z-rich-ag-data-lead: url, next_step, next step cleared, notes\n"),
      step("move to rejected keeps a given step", {"move", "z-rich-ag-data-lead-2", "rejected", "--next-step",
                                                    "thank them", "--next-date", "2025-03-09", "--today", "2025-03-05"},
           "Moved z-rich-ag-data-lead-2: screen -> rejected\n"),
      step("contact", {"add-contact", "--name", "Ann Lee", "--company", "Zürich AG", "--email", "ann@z.ch",
                       "--email-confidence", "０.８", "--source", "https://z.ch/team"},
           "Added contact ann-lee-z-rich-ag: Ann Lee, Zürich AG\n"),
      step("contact update", {"update-contact", "ann-lee-z-rich-ag", "--email-confidence", "", "--role", "",
                              "--notes", "met at meetup", "--today", "2025-03-06"},
           "Updated ann-lee-z-rich-ag: role, email_confidence, notes\n"),
  };
  // The shared folder is needed here for the steps and for the file read afterwards.
  zt::run_cli_cases(steps, dir.path);
  const std::string file = zt::read_file(dir.path + "/" + F);
  // The user's own note comes first without a date and loses its trailing blanks; the later lines
  // follow in the order they were made. The doubled backslash stands for the two characters \n as
  // they appear in the JSON text.
  EXPECT_NE(file.find("\"notes\": \"from a friend\\n2025-03-01: added as saved\\n2025-03-04: ping\""), std::string::npos)
      << file;
  // Adding the twin directly at stage screen also sets its applied date to the day of the command,
  // and no other step uses 2025-03-02.
  EXPECT_NE(file.find("\"applied\": \"2025-03-02\""), std::string::npos);
  // Matching both keys in one string ties the date to its step in the same role. It relies on the
  // saved key order and the indentation.
  EXPECT_NE(file.find("\"next_step\": \"thank them\",\n      \"next_date\": \"2025-03-09\""), std::string::npos);
  // An empty --role is stored as null, not as an empty string. The company in the match ties it to
  // this contact.
  EXPECT_NE(file.find("\"role\": null,\n      \"company\": \"Zürich AG\""), std::string::npos);
  // An empty value clears the confidence that the previous step had set.
  EXPECT_NE(file.find("\"email_confidence\": null"), std::string::npos);
  // A first note starts without a line break, and an update dates it, unlike the note given when a
  // role is added.
  EXPECT_NE(file.find("\"notes\": \"2025-03-06: met at meetup\""), std::string::npos);
  // No temporary file is left beside the pipeline, only its lock.
  EXPECT_EQ(zt::run({"ls", "-A", dir.path + "/roduvi"}).out, "pipeline.json\npipeline.json.lock\n");
}

}  // namespace
