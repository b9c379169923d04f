// Many runs of the job-hunt tools at once on one state file, as several
// agents working for one user would start them: each run adds a record of its
// own, and every record is still there when all have ended. (That the files
// are written owner-only is checked in private_files_test.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using Words = std::vector<std::string>;

// The fixtures, the command lines and the expected records all build their numbers here, so run 7
// asks for r7 and looks for text ending in the same digits.
std::string n(int i) { return std::to_string(i); }
// Day i of May 2025.
std::string may(int i) { return std::string("2025-05-") + (i < 10 ? "0" : "") + n(i); }

// A pipeline of 24 saved roles r1 to r24 and one contact, ann.
std::string pipeline_of_roles() {
  // Each raw string stops just before the number so that n(i) can be spliced in. For i = 2 the
  // piece begins `, {"id": "r2"`. The comma goes in front of each role but the first, because JSON
  // allows none after the last.
  std::string roles;
  for (int i = 1; i <= 24; ++i)
    roles += std::string(i > 1 ? ", " : "") + R"({"id": "r)" + n(i) +
             R"(", "company": "Acme", "title": "PM", "stage": "saved", "notes": ""})";
  // The contact ann is there for the replies case, where all runs write to her; the threads start
  // empty, so any reply found later came from a run.
  return R"({"roles": [)" + roles +
         R"(], "contacts": [{"id": "ann", "name": "Ann", "company": "Acme", "notes": ""}], "threads": []})";
}

// A scout result of 24 listings j1 to j24.
std::string jobs_file() {
  // Only the id and the url differ between listings. The pick case finds its record by the url, so
  // that must stay unique to each listing.
  std::string jobs;
  for (int i = 1; i <= 24; ++i)
    jobs += std::string(i > 1 ? ", " : "") + R"({"id": "j)" + n(i) +
            R"(", "company": "Beta", "title": "Data Engineer", "url": "https://jobs.example/)" + n(i) +
            R"(", "score": 80, "why": "title matches"})";
  // The date is one day before the --today given to the pick runs.
  return R"({"as_of": "2025-03-10", "jobs": [)" + jobs + "]}";
}

// There is a single question, q1, so all runs log an answer to the same question in the same
// session file, and only the answer text tells their records apart.
const char* const BANK = R"({"sources": {"hb": {"publisher": "Blue Harbor", "url": "https://hb.example/careers"}},
 "companies": {"blueharborlabs": {"name": "Blue Harbor Labs", "rules": "Two stories per value.", "loop": []}},
 "questions": [{"id": "q1", "company": "blueharborlabs", "round": "Onsite", "question": "Tell me about a launch.",
   "tests": "ownership", "source": "hb", "basis": "official"}]})";

// The digits 151252 inside the series id are those of the --soc 15-1252 argument. The runs read
// this same reply offline and differ only in --occupation, which is what makes each benchmark
// distinct.
const char* const BLS = R"({"status": "REQUEST_SUCCEEDED", "responseTime": 10, "message": [], "Results": {"series": [
 {"seriesID": "OEUN000000000000015125213", "data": [{"year": "2025", "value": "145,000"}]}]}})";

// A run that saved from a stale read would drop what another had just added, and that run's text
// would then be missing from the shared state file. Run numbers have to stay within 1 to 24 for
// the cases that name r or j ids, since the fixtures hold no others; may(i) gives real dates up to
// 31.
TEST(JobHuntStateLocks, ParallelRunsKeepEveryRecord) {
  const std::string pipe = "roduvi/pipeline.json";
  // In each case, args(i) is the command line of run i and record(i) the text it must leave in the
  // state file. That text carries on past the number, to a closing quote or " (SOC", so "Co1" is
  // not found by mistake inside "Co10". Cases without a seeded pipeline also make the runs compete
  // to create it.
  zt::run_parallel_cases({
      {.name = "roles added to a pipeline not made yet",
       .args = [](int i) { return Words{"roduvi-tracker/pipeline", "add-role", "--company", "Co" + n(i), "--title", "PM"}; },
       .state = pipe,
       .record = [](int i) { return "\"company\": \"Co" + n(i) + "\""; }},
      {.name = "contacts added",
       .files = {{pipe, pipeline_of_roles()}},
       .args = [](int i) { return Words{"roduvi-tracker/pipeline", "add-contact", "--name", "Person " + n(i), "--company", "Acme"}; },
       .state = pipe,
       .record = [](int i) { return "\"name\": \"Person " + n(i) + "\""; }},
      {.name = "roles moved",
       .files = {{pipe, pipeline_of_roles()}},
       .args = [](int i) { return Words{"roduvi-tracker/pipeline", "move", "r" + n(i), "applied", "--next-date", may(i)}; },
       .state = pipe,
       .record = [](int i) { return "\"next_date\": \"" + may(i) + "\""; }},
      {.name = "replies logged",
       .files = {{pipe, pipeline_of_roles()}},
       .args = [](int i) { return Words{"roduvi-followup/followup", "reply", "--contact", "ann", "--channel", "email", "--text", "reply " + n(i), "--today", "2025-03-01"}; },
       .state = pipe,
       .record = [](int i) { return "\"reply " + n(i) + "\""; }},
      {.name = "outreach contacts added",
       .args = [](int i) { return Words{"roduvi-connector/outreach", "contact", "add", "--name", "Person " + n(i), "--company", "Acme"}; },
       .state = pipe,
       .record = [](int i) { return "\"name\": \"Person " + n(i) + "\""; }},
      {.name = "listings picked",
       .files = {{"roduvi/jobs.json", jobs_file()}},
       .args = [](int i) { return Words{"roduvi-scout/jobs", "pick", "j" + n(i), "--today", "2025-03-11"}; },
       .state = pipe,
       .record = [](int i) { return "\"url\": \"https://jobs.example/" + n(i) + "\""; }},
      {.name = "application drafts recorded",
       .files = {{pipe, pipeline_of_roles()}},
       .args = [](int i) { return Words{"roduvi-apply/answers", "draft", "--role", "r" + n(i), "--form-url", "https://acme.example/" + n(i), "--today", "2025-03-01"}; },
       .state = pipe,
       .record = [](int i) { return "\"form_url\": \"https://acme.example/" + n(i) + "\""; }},
      {.name = "practice answers logged",
       .files = {{"skill/questions.json", BANK}},
       .args = [](int i) { return Words{"roduvi-interview/star", "log", "--session", "prep/s.json", "--question", "q1", "--text", "Answer number " + n(i) + ".", "--today", "2025-03-04"}; },
       .state = "prep/s.json",
       .record = [](int i) { return "\"answer\": \"Answer number " + n(i) + ".\""; },
       .env = {{"ZOLVA_SKILL_DIR", "skill"}}},
      {.name = "benchmarks added",
       .files = {{"bls.json", BLS}},
       .args = [](int i) { return Words{"roduvi-salary/offer", "bls", "--soc", "15-1252", "--offline", "bls.json", "--occupation", "Role " + n(i), "--out", "bench/b.json"}; },
       .state = "bench/b.json",
       .record = [](int i) { return "Role " + n(i) + " (SOC"; }},
  });
}

}  // namespace
