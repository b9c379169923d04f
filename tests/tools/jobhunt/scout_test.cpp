// roduvi-scout/jobs through the real binary with saved board answers
// (--offline): the command line, its refusals, a board whose posting cannot
// be read, the JSON output, pick into the pipeline, and the boards listing.
#include <gtest/gtest.h>

#include "jobhunt_fixtures.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using jobhunt_test::scout;
using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Points the scout at the relative directory where FILES puts boards.json. The empty catalogue
// case sets it with no file written there, so a missing catalogue counts as empty, not as an
// error.
const std::vector<std::pair<std::string, std::string>> ENV = {{"ZOLVA_SKILL_DIR", "skill"}};

// Two catalogue boards with one saved answer apiece, found under the name type-token.json. Beta's
// createdAt is in milliseconds: 1741132800000 / 86400000 is day 20152, which is 2025-03-05. The
// Nulls answer is valid JSON, but its null job list cannot be iterated, so it reaches the reader
// and fails there, not in the parser.
const std::vector<std::pair<std::string, std::string>> FILES = {
    {"skill/boards.json", R"({"boards": [{"company": "Beta", "type": "lever", "token": "betaco"},
       {"company": "Nulls", "type": "greenhouse", "token": "nullco"}]})"},
    {"roduvi/profile.json", R"({"target_roles": ["Data Engineer"], "skills": ["SQL"]})"},
    {"saved/lever-betaco.json", R"([{"id": "b-1", "text": "Data Engineer", "categories": {"location": "Zürich"},
       "descriptionPlain": "SQL daily", "hostedUrl": "https://jobs.example/b-1", "createdAt": 1741132800000}])"},
    {"saved/greenhouse-nullco.json", R"({"jobs": null})"},
};

TEST(Scout, CommandLineAndRefusals) {
  // Exit status separates two kinds of failure: 2 for a bad command line or a missing file the
  // user has to supply, 1 for an exception that ended the run, reported as its type and message.
  // The last case reads its boards and profile normally, but "soon" gives no date, so the
  // posting's age cannot be computed and the run ends before roduvi/jobs.json is written.
  std::vector<CliCase> cases = {
      {"no subcommand", scout({}), "", {}, contains("fetch, filter, score, write roduvi/jobs.json"), exact(""), 2},
      {"pick needs ids", scout({"pick"}), "", {}, exact(""), contains("the following arguments are required: ids"), 2},
      {"days must be a number", scout({"search", "--days", "week"}), "", {}, exact(""),
       contains("argument --days: invalid int value: 'week'"), 2},
      {"bad board value", scout({"search", "--board", "Acme = greenhouse:acme"}), "", {}, exact(""),
       exact("error: --board wants Company=greenhouse|lever|ashby:token, got 'Acme = greenhouse:[token]'\n"), 2},
      {"no profile", scout({"search"}), "", {}, exact(""),
       exact("search: no roduvi/profile.json. Copy skills/roduvi-apply/profile.example.json to roduvi/profile.json and "
             "fill in your own details first.\n"),
       2, {{"roduvi/jobs.json", absent()}}},
      {"profile not an object", scout({"search"}), "", {{"roduvi/profile.json", "[1]"}}, exact(""),
       exact("roduvi-scout/jobs: AttributeError: 'list' object has no attribute 'get'\n"), 1},
      {"catalogue not JSON", scout({"boards"}), "", {{"skill/boards.json", "{"}}, exact(""),
       contains("roduvi-scout/jobs: json.decoder.JSONDecodeError: Expecting property name"), 1, {}, ENV},
      {"empty catalogue", scout({"boards"}), "", {}, exact("Verified None. Re-check any time with `jobs check`.\n"), exact(""),
       0, {}, ENV},
      {"no jobs file", scout({"pick", "x"}), "", {}, exact(""),
       exact("pick: no roduvi/jobs.json yet. Run `jobs search` first.\n"), 2},
      {"bad today stops before the file", scout({"search", "--offline", "saved", "--today", "soon", "--any-title"}), "",
       FILES, exact(""), exact("roduvi-scout/jobs: TypeError: unsupported operand type(s) for -: 'NoneType' and "
                               "'datetime.date'\n"),
       1, {{"roduvi/jobs.json", absent()}}, ENV},
  };
  // No shared directory is passed, and the cases rely on starting apart: the empty catalogue case
  // would fail if it still saw the broken boards.json written for the case before it.
  zt::run_cli_cases(cases);
}

// The order of the steps matters. Search writes roduvi/jobs.json, pick reads the job back from it
// by id, and the two checks reuse the catalogue and saved answers that only the first step
// supplies.
TEST(Scout, OfflineSearchJsonAndPick) {
  zt::TempDir dir;
  // Compared as a whole, so key order, indentation, the unescaped ü and the final newline are
  // fixed too. Nulls stays in the board list although it gave no job, and scanned is 1. The
  // posting id b-1 loses its hyphen at the end of the job id. The posting is 5 days old, from
  // 2025-03-05 to 2025-03-10.
  const std::string jobs_file =
      "{\n  \"as_of\": \"2025-03-10\",\n  \"scanned\": 1,\n  \"matched\": 1,\n  \"boards\": [\n    \"Beta\",\n"
      "    \"Nulls\"\n  ],\n  \"manual\": [],\n  \"jobs\": [\n    {\n      \"id\": \"beta-data-engineer-b1\",\n"
      "      \"company\": \"Beta\",\n      \"title\": \"Data Engineer\",\n      \"location\": \"Zürich\",\n"
      "      \"url\": \"https://jobs.example/b-1\",\n      \"source\": \"lever\",\n      \"posted\": \"2025-03-05\",\n"
      "      \"score\": 82,\n      \"why\": \"title matches Data Engineer; 1 of your skills in the posting: SQL; posted 5 "
      "days ago; note: Zürich is outside your locations\",\n      \"remote\": false,\n      \"pay\": null\n    }\n  ]\n}\n";
  // The note about the unreadable board is expected in the printed JSON but is not part of the
  // file, and it leaves the exit status at 0. Pick takes both next_date and the date in front of
  // the note from its own --today. In the checks, a --board value replaces the catalogue, so Nulls
  // is not tried; without it Nulls fails for want of a file, and that one failure makes the exit
  // status 1.
  std::vector<CliCase> steps = {
      {"search with one unreadable board", scout({"search", "--offline", "saved", "--today", "2025-03-10", "--json"}), "",
       FILES, contains("  \"notes\": [\n    \"Nulls (greenhouse [token]): TypeError: 'NoneType' object is not iterable\"\n"
                       "  ]\n}\n"),
       exact(""), 0, {{"roduvi/jobs.json", exact(jobs_file)}}, ENV},
      {"pick into a new pipeline", scout({"pick", "beta-data-engineer-b1", "--today", "2025-03-11"}), "", {},
       exact("added beta-data-engineer-b1 (stage: saved)\n"), exact(""), 0,
       {{"roduvi/pipeline.json",
         exact("{\n  \"roles\": [\n    {\n      \"id\": \"beta-data-engineer-b1\",\n      \"company\": \"Beta\",\n"
               "      \"title\": \"Data Engineer\",\n      \"url\": \"https://jobs.example/b-1\",\n"
               "      \"stage\": \"saved\",\n      \"applied\": null,\n      \"next_step\": \"Research the company "
               "(/roduvi-research) and tailor the resume (/roduvi-resume)\",\n      \"next_date\": \"2025-03-11\",\n"
               "      \"notes\": \"2025-03-11: Scout fit 82: title matches Data Engineer; 1 of your skills in the posting: "
               "SQL; posted 5 days ago; note: Zürich is outside your locations\"\n    }\n  ],\n  \"contacts\": [],\n"
               "  \"threads\": []\n}\n")}}},
      {"offline check", scout({"check", "--offline", "saved", "--board", "Beta=lever:betaco"}), "", {},
       exact("ok  lever [token]      has postings\n"), exact(""), 0, {}, ENV},
      {"no file for the check", scout({"check", "--offline", "saved"}), "", {},
       exact("ok  lever [token]      has postings\nFAIL Nulls greenhouse [token]: offline: no file "
             "greenhouse-board-[token].json\n"),
       exact(""), 1, {}, ENV},
  };
  // Passing the directory is what lets a later step see the files an earlier one left.
  zt::run_cli_cases(steps, dir.path);
}

}  // namespace
