// A whole job hunt in one working folder, through the real binary: a new
// pipeline with a role and contacts, the scout searching stand-in boards of
// every format it reads (inside the private test network), scoring and adding
// listings, follow-ups coming due, drafted, recorded and stopped by a reply,
// then the pipeline's reports, and refusals that leave the file as it was.
#include <gtest/gtest.h>

#include "jobhunt_fixtures.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"

namespace {

using jobhunt_test::followup;
using jobhunt_test::pipeline;
using jobhunt_test::scout;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Relative to the working folder of the test. The refusal cases use it as it stands, while direct
// reads put dir.path in front.
const std::string F = "roduvi/pipeline.json";
// The next step shown for the two roles picked from the search. It is due on the day of the pick,
// 2025-03-10, so the later reports list it as overdue. A change to the tool's wording has to be
// made here once and not in each expected text.
const std::string RESEARCH = "Research the company (/roduvi-research) and tailor the resume (/roduvi-resume)";

// There is one working board for each feed type, and three that differ on purpose. Kappa has no
// page in site(), so it answers 404. Omega's page holds a location of the wrong type. Zeta has no
// feed and is only listed for a manual search. The tokens must match the paths in site(), and the
// hosts must match the list given to TestNet.
const char* const BOARDS = R"({"verified": "2025-03-01", "boards": [
 {"company": "Acme", "type": "greenhouse", "token": "acmeco"},
 {"company": "Kappa", "type": "greenhouse", "token": "kappaco"},
 {"company": "Beta", "type": "lever", "token": "betaco"},
 {"company": "Omega", "type": "lever", "token": "omegaco"},
 {"company": "Gamma", "type": "ashby", "token": "gammaco"},
 {"company": "Delta", "type": "workday", "token": "delta", "host": "delta.wd1.example", "tenant": "delta", "site": "Careers"},
 {"company": "Eps", "type": "eightfold", "token": "eps", "host": "eps.example", "domain": "eps.com"},
 {"company": "Zeta", "type": "careers", "careers": "https://zeta.example/jobs", "why_manual": "no feed", "route": "search the site"}]})";

// These values steer the expected search report. "intern" drops Acme's second listing although its
// title also matches a target role. The matched skills are printed in the order of this list, so
// Beta shows "SQL, Python" although its posting names Python first. The floor of 140000 is
// compared with the top of a range: Beta's $130,000 to $160,000 still clears it.
const char* const PROFILE = R"({"target_roles": ["Backend Engineer", "Data Engineer"],
 "skills": ["Go", "Kubernetes", "SQL", "Python"], "locations": ["San Francisco, CA"], "years_experience": 6,
 "salary_floor": 140000, "dream_companies": [], "exclude_titles": ["intern"]})";

// What the stand-in boards answer, one format each, plus a board that is gone
// (404) and one whose posting the readers cannot take.
std::string site() {
  // Wraps a board's answer as a page for the test network. The body is JSON that must travel as a
  // string inside another JSON document, so it is escaped once more. Only quotes, backslashes and
  // newlines are handled, so a body with a tab or another control character would need more cases
  // here.
  auto page = [](const std::string& body) {
    std::string esc;
    for (char c : body) {
      // Adds just the backslash; the character itself follows at the end of the loop.
      if (c == '"' || c == '\\') esc += '\\';
      // A raw newline is not allowed inside a JSON string, so it is written as a backslash and an
      // n, and the append below is skipped.
      if (c == '\n') {
        esc += "\\n";
        continue;
      }
      esc += c;
    }
    return R"({"type": "application/json", "body": ")" + esc + "\"}";
  };
  // The first listing has an empty "content", so its skills and pay can only come from the page of
  // the single posting, gh_one. The en dash in its title is printed as a plain hyphen. Its place
  // is Oakland, yet the report counts it as in San Francisco, the location in the profile. The
  // second listing is scanned but filtered out by its title.
  const std::string gh_list = R"({"jobs": [
   {"id": 4012345, "title": "Senior Backend Engineer – Payments", "location": {"name": "Oakland, CA"},
    "offices": [{"name": "Bay Area"}], "absolute_url": "https://boards.example/acme/4012345",
    "first_published": "2025-03-05T10:00:00Z", "content": ""},
   {"id": 4012346, "title": "Backend Engineer Intern", "location": {"name": "Remote"},
    "absolute_url": "https://boards.example/acme/4012346", "updated_at": "2025-03-01"}]})";
  // The text is escaped twice: "&amp;amp;" becomes "&amp;" after one pass and "&" after the next,
  // and the tags appear only after the first. The pay range stands in the text alone, so the
  // reported $150,000 to $190,000 proves that the description was decoded and read.
  const std::string gh_one = R"({"id": 4012345, "content": "&lt;p&gt;We use Go, Kubernetes &amp;amp; SQL.&lt;/p&gt;&lt;p&gt;Pay: $150,000 - $190,000&lt;/p&gt;"})";
  // This feed is a bare array, not an object with a list inside. "createdAt" is in milliseconds:
  // 1741132800000 is 2025-03-05 in UTC, the date that the report shows.
  const std::string lever = R"([{"id": "b-1", "text": "Data Engineer", "categories": {"location": "Remote - US"},
    "workplaceType": "remote", "descriptionPlain": "Python and SQL pipelines. 3+ years",
    "hostedUrl": "https://jobs.example/beta/b-1", "createdAt": 1741132800000,
    "salaryRange": {"min": 130000, "max": 160000, "currency": "USD", "interval": "per-year-salary"}}])";
  // The location is a number where text is expected. The search has to turn this into a note for
  // Omega and go on with the other boards. The expected note has the wording of a Python
  // AttributeError.
  const std::string omega = R"([{"id": "o-1", "text": "Backend Engineer", "categories": {"location": 5}}])";
  // The second location is shown only as "(+1 more)" after Berlin. The listing with "isListed"
  // false is not even counted: the six scanned are two from Acme and one each from Beta, Delta,
  // Eps and Gamma.
  const std::string ashby = R"({"jobs": [{"id": "g1", "title": "Backend Engineer", "location": "Berlin",
    "secondaryLocations": [{"location": "Paris"}], "workplaceType": "Hybrid", "descriptionPlain": "Go services",
    "jobUrl": "https://jobs.example/gamma/g1", "publishedAt": "2025-02-01T00:00:00Z"},
    {"id": "g2", "title": "Data Engineer", "isListed": false}]})";
  // "2 Locations" names no place, so the report takes it from the path: "US-CA-San-Francisco"
  // becomes "US, CA, San Francisco (+1 more)". The end of the path, JR1234, goes into the
  // listing's id. The age is given only as "30+ days", so no date can be printed.
  const std::string workday = R"({"total": 1, "jobPostings": [{"title": "Data Engineer",
    "externalPath": "/job/US-CA-San-Francisco/Data-Engineer_JR1234", "locationsText": "2 Locations",
    "postedOn": "Posted 30+ Days Ago"}]})";
  // Here the time is in seconds, not milliseconds: 1741046400 is 2025-03-04 in UTC. The title
  // comes from "posting_name", and the place is printed with spaces after its commas.
  const std::string eightfold = R"({"count": 1, "positions": [{"id": 777, "posting_name": "Backend Engineer",
    "locations": ["Seattle,WA,US"], "t_create": 1741046400}]})";
  // Maps each host to its paths and each path to a page. Acme needs three: the list, the single
  // posting with the description, and the board itself, whose name the "check" command prints.
  // Leaving out a path is how a board fails, as with kappaco.
  return "{\"boards-api.greenhouse.io\": {\"/v1/boards/acmeco/jobs\": " + page(gh_list) +
         ", \"/v1/boards/acmeco/jobs/4012345\": " + page(gh_one) + ", \"/v1/boards/acmeco\": " +
         page(R"({"name": "Acme"})") + "}, \"api.lever.co\": {\"/v0/postings/betaco\": " + page(lever) +
         ", \"/v0/postings/omegaco\": " + page(omega) + "}, \"api.ashbyhq.com\": {\"/posting-api/job-board/gammaco\": " +
         page(ashby) + "}, \"delta.wd1.example\": {\"/wday/cxs/delta/Careers/jobs\": " + page(workday) +
         "}, \"eps.example\": {\"/api/apply/v2/jobs\": " + page(eightfold) + "}}";
}

// The cases share one folder and build on each other, so their order matters: a pick needs the
// saved search, a nudge needs a recorded opening, and the refusals need Ann's earlier no. Dated
// steps pass --today, so that the expected days do not depend on the clock.
TEST(JobhuntStory, FromEmptyFolderToStoppedThread) {
  std::string why;
  // A machine that cannot set up the private network skips the test with the reason, instead of
  // failing it.
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  // The five hosts are the ones that the automatic boards use. Zeta's host is not among them, as a
  // manual board is printed and not fetched.
  zt::TestNet net({"boards-api.greenhouse.io", "api.lever.co", "api.ashbyhq.com", "delta.wd1.example", "eps.example"},
                  site());
  zt::TempDir dir;
  // The path is relative to the working folder, where the first step places skill/boards.json and
  // skill/templates.json. Each case needs this setting, so both helpers that build cases pass it
  // on.
  const std::vector<std::pair<std::string, std::string>> env = {{"ZOLVA_SKILL_DIR", "skill"}};
  // Builds one case that must succeed unless a code is given. Only "init" passes files; the later
  // steps work on what the tool has written since.
  auto step = [&](std::string name, std::vector<std::string> args, zt::Expect out, int code = 0,
                  std::vector<std::pair<std::string, std::string>> files = {}) {
    // Standard error must be empty in every step, even where the exit code is 1: a failed board
    // check and a repeated pick report on standard output.
    return CliCase{std::move(name), std::move(args), "", std::move(files), std::move(out), exact(""), code, {}, env};
  };
  // The dates follow one schedule: the opening to Raj on 2025-03-10 sets a follow-up three days
  // later, and the nudge on 2025-03-13 sets the last one seven days later, on 2025-03-20. Ann's
  // text holds "Not Hiring" inside a polite sentence, which is enough to close her threads.
  // Messages also count as activity on the role they belong to: on 2025-03-30 Lumen is 16 days old
  // because of her reply on 2025-03-14, while Beta, without any message, is 20 days old since its
  // pick.
  std::vector<CliCase> steps = {
      step("init", pipeline({"init"}), exact("Created roduvi/pipeline.json (roles, contacts, threads: all empty)\n"), 0,
           {{"skill/boards.json", BOARDS}, {"skill/templates.json", jobhunt_test::TEMPLATES},
            {"roduvi/profile.json", PROFILE}}),
      step("own role", pipeline({"add-role", "--company", "Lumen", "--title", "Platform Engineer", "--stage", "applied",
                                 "--applied", "2025-02-20", "--url", "https://lumen.example/jobs/7", "--today",
                                 "2025-02-20"}),
           exact("Added role lumen-platform-engineer: Lumen, Platform Engineer (applied)\n")),
      step("contact at Lumen", pipeline({"add-contact", "--name", "Ann Lee", "--company", "Lumen", "--email",
                                         "ann@lumen.example", "--email-confidence", "published", "--source",
                                         "https://lumen.example/team"}),
           exact("Added contact ann-lee-lumen: Ann Lee, Lumen\n")),
      step("contact at Acme", pipeline({"add-contact", "--name", "Raj Patel", "--company", "Acme", "--email",
                                        "raj@acme.example", "--email-confidence", "0.6"}),
           exact("Added contact raj-patel-acme: Raj Patel, Acme\n")),
      step("boards, tokens hidden", scout({"boards"}),
           exact("auto    Acme        greenhouse [token]\nauto    Kappa       greenhouse [token]\nauto    Beta        lever      [token]\n"
                 "auto    Omega       lever      [token]\nauto    Gamma       ashby      [token]\n"
                 "auto    Delta       workday    [token]\nauto    Eps         eightfold  [token]\n"
                 "manual  Zeta        https://zeta.example/jobs\n        why: no feed\n        route: search the site\n"
                 "Verified 2025-03-01. Re-check any time with `jobs check`.\n")),
      step("check", scout({"check", "--company", "Acme", "--company", "Kappa", "--company", "Nope"}),
           exact("ok  greenhouse [token]      board name: Acme\n"
                 "FAIL Kappa greenhouse [token]: HTTP 404 for https://boards-api.greenhouse.io/v1/boards/[token]\n"
                 "unknown company Nope: add it with --board 'Name=greenhouse:token'\n"),
           1),
      step("search every board", scout({"search", "--all", "--today", "2025-03-10"}), exact(
          "Scanned 6 listings on 7 boards on 2025-03-10: 5 match your titles and filters.\n"
          " 1.  92  Acme, Senior Backend Engineer - Payments  (Oakland, CA)  2025-03-05\n"
          "         title matches Backend Engineer; 3 of your skills in the posting: Go, Kubernetes, SQL; in San Francisco, "
          "CA, one of your locations; pays $150,000 to $190,000, clears your $140,000 floor; posted 5 days ago\n"
          "         https://boards.example/acme/4012345   id: acme-senior-backend-engineer-payments-4012345\n"
          " 2.  85  Beta, Data Engineer  (Remote - US)  2025-03-05\n"
          "         title matches Data Engineer; 2 of your skills in the posting: SQL, Python; remote (Remote - US); pays "
          "$130,000 to $160,000, clears your $140,000 floor; posted 5 days ago\n"
          "         https://jobs.example/beta/b-1   id: beta-data-engineer-b1\n"
          " 3.  75  Delta, Data Engineer  (US, CA, San Francisco (+1 more))  30+ days ago\n"
          "         title matches Data Engineer; in San Francisco, CA, one of your locations; posted 30+ days ago; note: "
          "the feed has no description, skills not checked: open the posting\n"
          "         https://delta.wd1.example/Careers/job/US-CA-San-Francisco/Data-Engineer_JR1234   id: "
          "delta-data-engineer-jr1234\n"
          " 4.  62  Eps, Backend Engineer  (Seattle, WA, US)  2025-03-04\n"
          "         title matches Backend Engineer; posted 6 days ago; note: the feed has no description, skills not "
          "checked: open the posting; note: Seattle, WA, US is outside your locations\n"
          "         https://eps.example/careers/job/777   id: eps-backend-engineer-777\n"
          " 5.  56  Gamma, Backend Engineer  (Berlin (+1 more))  2025-02-01\n"
          "         title matches Backend Engineer; 1 of your skills in the posting: Go; note: Berlin (+1 more) is outside "
          "your locations; note: posted 37 days ago\n"
          "         https://jobs.example/gamma/g1   id: gamma-backend-engineer-g1\n"
          "Manual: Zeta. no feed search the site https://zeta.example/jobs\n"
          "note: Kappa (greenhouse [token]): HTTP 404 for https://boards-api.greenhouse.io/v1/boards/[token]/jobs\n"
          "note: Omega (lever [token]): AttributeError: 'int' object has no attribute 'lower'\n"
          "Saved to roduvi/jobs.json. Add the ones you want to the pipeline: jobs pick <id> ...\n"
          "Fit scores rank listings against your profile; they are not a prediction of an offer.\n")),
      step("pick two", scout({"pick", "acme-senior-backend-engineer-payments-4012345", "beta-data-engineer-b1",
                              "eps-nope", "--today", "2025-03-10"}),
           exact("added acme-senior-backend-engineer-payments-4012345 (stage: saved)\n"
                 "added beta-data-engineer-b1 (stage: saved)\nskipped eps-nope: not in jobs.json\n")),
      step("picked again", scout({"pick", "beta-data-engineer-b1", "--today", "2025-03-11"}),
           exact("skipped beta-data-engineer-b1: already in the pipeline\n"), 1),
      step("opening to Ann", followup({"record", "--contact", "ann-lee-lumen", "--channel", "email", "--role",
                                       "lumen-platform-engineer", "--text", "Hi Ann, I applied for the platform role.",
                                       "--approval", "yes", "--today", "2025-03-03"}),
           exact("Recorded the first message to Ann Lee by email on 2025-03-03 (next follow-up 2025-03-06).\n")),
      step("opening to Raj", followup({"record", "--contact", "raj-patel-acme", "--channel", "email", "--role",
                                       "acme-senior-backend-engineer-payments-4012345", "--text", "Hi Raj",
                                       "--approval", "Yes, send it.", "--today", "2025-03-10"}),
           exact("Recorded the first message to Raj Patel by email on 2025-03-10 (next follow-up 2025-03-13).\n")),
      step("due", followup({"due", "--today", "2025-03-13"}),
           exact("Follow-ups for 2025-03-13 (drafts only: nothing goes out without your yes)\n\nDUE NOW\n"
                 "  Ann Lee (Lumen) by email: follow-up 1 of 2: opened 2025-03-03, no reply\n"
                 "    draft it: followup draft --contact ann-lee-lumen --template nudge-1\n"
                 "  Raj Patel (Acme) by email: follow-up 1 of 2: opened 2025-03-10, no reply\n"
                 "    draft it: followup draft --contact raj-patel-acme --template nudge-1\n\n"
                 "APPLICATIONS AND NEXT STEPS\n"
                 "  Acme, Senior Backend Engineer - Payments: " + RESEARCH +
                 " was due 2025-03-10 (3 days ago): do it or update the step in the tracker\n"
                 "  Beta, Data Engineer: " + RESEARCH +
                 " was due 2025-03-10 (3 days ago): do it or update the step in the tracker\n")),
      step("draft the nudge", followup({"draft", "--contact", "raj-patel-acme", "--template", "nudge-1", "--me",
                                        "Mo Diaz", "--subject", "Backend role", "--hook",
                                        "I shipped a payments ledger in Go last year.", "--today", "2025-03-13"}),
           exact("DRAFT (nudge-1). Show it to the user; it goes out only after their yes.\n\n"
                 "Subject: Re: Backend role\n\nHi Raj,\n\nFollowing up on the Senior Backend Engineer - Payments role at "
                 "Acme (applied [fill: applied]). I shipped a payments ledger in Go last year.\n\nMo\n\n"
                 "Fill in before showing: applied\n")),
      step("record the nudge", followup({"record", "--contact", "raj-patel-acme", "--channel", "email", "--text",
                                         "Hi Raj, following up.", "--approval", "y", "--today", "2025-03-13"}),
           exact("Recorded the follow-up 1 of 2 to Raj Patel by email on 2025-03-13 (next follow-up 2025-03-20).\n")),
      step("Ann declines", followup({"reply", "--contact", "ann-lee-lumen", "--channel", "email", "--text",
                                     "Thanks, but we are Not Hiring right now.", "--today", "2025-03-14"}),
           exact("Logged. Ann Lee said no (read from \"Not Hiring\"): every thread with them is closed for good. "
                 "Thank them once only if you want to, then stop.\n")),
      step("due after the no", followup({"due", "--today", "2025-03-14"}),
           exact("Follow-ups for 2025-03-14 (drafts only: nothing goes out without your yes)\n\nWAITING\n"
                 "  Raj Patel (Acme) by email: follow-up 2 of 2 due 2025-03-20\n\nSTOPPED (stop rules)\n"
                 "  Ann Lee (Lumen): said no (email thread declined): never message again\n\n"
                 "APPLICATIONS AND NEXT STEPS\n"
                 "  Acme, Senior Backend Engineer - Payments: " + RESEARCH +
                 " was due 2025-03-10 (4 days ago): do it or update the step in the tracker\n"
                 "  Beta, Data Engineer: " + RESEARCH +
                 " was due 2025-03-10 (4 days ago): do it or update the step in the tracker\n")),
      step("summary", pipeline({"summary", "--today", "2025-03-14"}),
           exact("Pipeline on 2025-03-14: 3 roles (3 active, 1 applied), 2 contacts\n\nBy stage:\n  saved      2\n"
                 "  applied    1\n\nConversations: 1 sent, 1 declined\n\nNext 7 days:\n"
                 "  2025-03-10 OVERDUE  Acme, Senior Backend Engineer - Payments: " + RESEARCH + "\n"
                 "  2025-03-10 OVERDUE  Beta, Data Engineer: " + RESEARCH + "\n"
                 "  2025-03-20  follow up with Raj Patel (email)\n")),
      step("stale", pipeline({"stale", "--today", "2025-03-30"}),
           exact("beta-data-engineer-b1  Beta, Data Engineer  [saved]  last activity 2025-03-10 (20 days)\n"
                 "acme-senior-backend-engineer-payments-4012345  Acme, Senior Backend Engineer - Payments  [saved]  "
                 "last activity 2025-03-13 (17 days)\n"
                 "lumen-platform-engineer  Lumen, Platform Engineer  [applied]  last activity 2025-03-14 (16 days)\n")),
      step("next", pipeline({"next", "--today", "2025-03-14"}),
           exact("2025-03-10 OVERDUE  Acme, Senior Backend Engineer - Payments: " + RESEARCH + "\n"
                 "2025-03-10 OVERDUE  Beta, Data Engineer: " + RESEARCH + "\n"
                 "2025-03-20          follow up with Raj Patel (email)\n")),
      step("show", pipeline({"show", "raj-patel-acme"}),
           exact("{\n  \"contact\": {\n    \"id\": \"raj-patel-acme\",\n    \"name\": \"Raj Patel\",\n"
                 "    \"role\": null,\n    \"company\": \"Acme\",\n    \"linkedin\": null,\n"
                 "    \"email\": \"raj@acme.example\",\n    \"email_confidence\": 0.6,\n    \"source\": null,\n"
                 "    \"notes\": \"\"\n  },\n  \"threads\": [\n    {\n      \"contact_id\": \"raj-patel-acme\",\n"
                 "      \"role_id\": \"acme-senior-backend-engineer-payments-4012345\",\n      \"channel\": \"email\",\n"
                 "      \"messages\": [\n        {\n          \"date\": \"2025-03-10\",\n"
                 "          \"direction\": \"out\",\n          \"text\": \"Hi Raj\"\n        },\n        {\n"
                 "          \"date\": \"2025-03-13\",\n          \"direction\": \"out\",\n"
                 "          \"text\": \"Hi Raj, following up.\"\n        }\n      ],\n      \"status\": \"sent\",\n"
                 "      \"next_followup\": \"2025-03-20\"\n    }\n  ]\n}\n")),
      step("export threads", pipeline({"export", "--what", "threads"}),
           exact("contact_id,role_id,channel,status,next_followup,messages,first_date,last_date,last_direction\r\n"
                 "ann-lee-lumen,lumen-platform-engineer,email,declined,,2,2025-03-03,2025-03-14,in\r\n"
                 "raj-patel-acme,acme-senior-backend-engineer-payments-4012345,email,sent,2025-03-20,2,2025-03-10,"
                 "2025-03-13,out\r\n")),
      step("validate", pipeline({"validate"}),
           exact("OK: roduvi/pipeline.json matches the pipeline schema (3 roles, 2 contacts, 2 threads)\n")),
  };
  // Runs through the test network because "check" and "search" fetch from the boards. The later
  // groups of cases only touch files, so they run without it.
  net.run_cases(steps, dir.path);

  // What the boards were asked: the scout's own User-Agent, and the Workday
  // search as a JSON body.
  const std::string asked = net.requests_json();
  // The full log is printed on failure, since a failed search for a substring would not show what
  // was sent instead.
  EXPECT_NE(asked.find("job scout"), std::string::npos) << asked;
  // The request body is itself a string inside the JSON log, so its quotes carry a backslash
  // there. The raw literal has to contain those backslashes, and the spacing after colons and
  // commas has to match too.
  EXPECT_NE(asked.find(R"({\"appliedFacets\": {}, \"limit\": 20, \"offset\": 0, \"searchText\": \"Backend Engineer\"})"),
            std::string::npos)
      << asked;

  // Every refusal leaves the pipeline byte for byte as it was.
  const std::string before = zt::read_file(dir.path + "/" + F);
  // The snapshot is taken once, after the steps above, and each refusal is compared with it. A
  // case that did change the file would therefore make the following ones fail as well.
  const std::vector<std::pair<std::string, zt::Expect>> same = {{F, exact(before)}};
  // Builds a case that must leave the pipeline file untouched. Two kinds occur: with code 1 the
  // tool declines and says so on standard output, with code 2 it reports an error on standard
  // error. The caller therefore passes both texts.
  auto refused = [&](std::string name, std::vector<std::string> args, zt::Expect out, zt::Expect err, int code) {
    return CliCase{std::move(name), std::move(args), "", {}, std::move(out), std::move(err), code, same, env};
  };
  // Each case is close to something accepted earlier. "yes to both" is refused where "Yes, send
  // it." and "y" were taken, as it covers more than one message. The role is recognised despite
  // lower case and a plain hyphen in place of the en dash. The move to month 13 is checked before
  // saving, so the new stage is not kept either.
  std::vector<CliCase> refusals = {
      refused("no yes for two", followup({"record", "--contact", "raj-patel-acme", "--channel", "email", "--text", "x",
                                          "--approval", "yes to both", "--today", "2025-03-20"}),
              exact("Not recorded: one yes covers one message; ask again for each. Ask again, for this one message.\n"),
              exact(""), 1),
      refused("nothing to Ann again", followup({"record", "--contact", "ann-lee-lumen", "--channel", "email", "--text",
                                                "x", "--approval", "yes", "--today", "2025-03-20"}),
              exact("Not recorded: Ann Lee said no (email thread declined). Nothing more goes to them.\n"), exact(""), 1),
      refused("no draft for Ann", followup({"draft", "--contact", "ann-lee-lumen", "--template", "thank-you"}), exact(""),
              exact("followup: Ann Lee said no (email thread declined): nothing is drafted for them, ever\n"), 2),
      refused("role tracked", pipeline({"add-role", "--company", "acme", "--title", "senior backend engineer - payments"}),
              exact("Already in the pipeline as acme-senior-backend-engineer-payments-4012345 (stage saved). Use --force "
                    "to add a second one.\n"),
              exact(""), 1),
      refused("bad move", pipeline({"move", "beta-data-engineer-b1", "screen", "--next-date", "2025-13-01"}), exact(""),
              exact("pipeline: the change would leave the pipeline invalid:\n  role beta-data-engineer-b1: next_date must "
                    "be YYYY-MM-DD, got '2025-13-01'\n"),
              2),
      refused("pick nothing new", scout({"pick", "acme-senior-backend-engineer-payments-4012345", "--today",
                                         "2025-03-20"}),
              exact("skipped acme-senior-backend-engineer-payments-4012345: already in the pipeline\n"), exact(""), 1),
  };
  // Needs no network: even the pick works from the listings saved by the search.
  zt::run_cli_cases(refusals, dir.path);

  // Raj asks to stop: every thread with him is closed and nothing is due.
  std::vector<CliCase> end = {
      step("stop", followup({"stop", "--contact", "raj-patel-acme", "--said", "Please stop emailing me", "--today",
                             "2025-03-16"}),
           exact("Raj Patel is marked do not contact. 1 thread(s) closed. Nothing will be drafted for them again.\n")),
      step("due at the end", followup({"due", "--today", "2025-03-20"}), contains(
           "\nSTOPPED (stop rules)\n  Ann Lee (Lumen): said no (email thread declined): never message again\n"
           "  Raj Patel (Acme): marked do not contact: never message again\n")),
      step("still valid", pipeline({"validate"}),
           exact("OK: roduvi/pipeline.json matches the pipeline schema (3 roles, 2 contacts, 2 threads)\n")),
  };
  // Due is asked for 2025-03-20, the very day of Raj's second follow-up, so only the stop on
  // 2025-03-16 keeps him off the list of messages to send. Closing a thread does not delete it,
  // which is why "validate" still counts two. The due report is matched in part, just for its
  // section on stopped contacts.
  zt::run_cli_cases(end, dir.path);
  // The request is also kept in the file as a dated note, with the day passed by --today, so the
  // reason stays readable next to the closed thread.
  EXPECT_NE(zt::read_file(dir.path + "/" + F).find("2025-03-16: DO NOT CONTACT (asked to stop). Honour forever."),
            std::string::npos);
}

}  // namespace
