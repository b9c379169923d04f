// A whole sales flow in one working folder, through the real binary: a new
// pipeline, contacts and deals, stage moves, mail and calls logged, a batch of
// mail synced twice, then the board, a deal, the timeline and the forecast,
// a win-back of the lost deal and a research brief.
#include <dirent.h>
#include <gtest/gtest.h>

#include <set>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/tool_calls.h"

namespace {

using zt::CliCase;
using zt::exact;

// This helper and the three after it put the tool's name in front of its arguments, so a step
// reads like the command a user would type.
std::vector<std::string> deals(std::vector<std::string> words) {
  return zt::tool_args("pipeline/deals", std::move(words));
}
std::vector<std::string> log(std::vector<std::string> words) {
  return zt::tool_args("record-keeper/log", std::move(words));
}
// The win-back steps sit on either side of a limit of 180 days. The deal is lost on 2025-03-06, so
// on 2025-09-01 it is 179 days old and listed as LATER, and on 2025-09-02 it is READY. Once the
// win-back is recorded, the December listing says NEVER.
std::vector<std::string> winback(std::vector<std::string> words) {
  return zt::tool_args("win-back/winback", std::move(words));
}
// In the first forecast the one open deal is worth $12,000 at the proposal chance of 50%, giving
// $6,000 as likely. The win on 2025-03-26 moves the whole amount to "Won so far" and leaves the
// other figures at $0.
std::vector<std::string> forecast(std::vector<std::string> words) {
  return zt::tool_args("forecaster/forecast", std::move(words));
}

// One step: its command and everything it prints on standard output.
CliCase step(const std::string& name, std::vector<std::string> args, const std::string& out,
             std::vector<std::pair<std::string, std::string>> files = {}) {
  return {name, std::move(args), "", std::move(files), exact(out), exact("")};
}

// Each message tests one rule of the sync. The first is the sent copy of a mail already logged by
// hand, with seconds the log does not have. The second comes from Ann's address in other capitals
// and must still find her. The third goes to Bo, written with a display name. The last is from a
// stranger and has no text. That makes two logged, one already known and one address ignored.
const char* const MAIL = R"([
  {"date": "2025-03-02T09:00:12", "from": "Mo Diaz <mo@studio.io>", "to": ["ann@acme.com"],
   "subject": "Intro and two ideas", "text": "Two ideas for the site."},
  {"date": "2025-03-03T10:00:00", "from": "Ann Lee <Ann@Acme.com>", "to": ["mo@studio.io"],
   "subject": "Re: Intro and two ideas", "text": "Can we talk Thursday?"},
  {"date": "2025-03-03T11:00:00", "from": "mo@studio.io", "to": ["Bo <bo@borealis.io>"],
   "subject": "SEO audit", "text": "Findings attached."},
  {"date": "2025-03-03T12:00:00", "from": "x@y.org", "to": ["mo@studio.io"], "subject": "Offer"}
])";

// Closes both forecasts, as the flow never has more than two closed deals.
const char* const STANDARD = "  Based on: standard stage chances (fewer than 10 closed deals of your own).\n";

// The steps form one story and depend on their order: each run starts from the files that earlier
// runs left in the folder, so dropping or moving a step changes the output expected later. Steps
// whose result depends on the day are given it through --today or --at, which keeps the clock out
// of the expected text.
TEST(SalesFlow, FromNewPipelineToForecast) {
  zt::TempDir dir;
  // The first contact is saved without --id, so the tool builds one from the name and the company:
  // "Ann Lee" and "Acme Corp" give this id. Later steps use it to refer to her.
  const std::string ann = "ann-lee-acme-corp";
  // Some figures come from several steps. The call on 2025-03-05 is the deal's last activity, so
  // on 2025-03-25 it has been quiet for 20 days, and its close date of 2025-03-20 has passed.
  // Created on 2025-03-01 and won on 2025-03-26, it took 25 days. With Bo's deal lost, the win
  // rate goes from 0 of 1 to 1 of 2, or 50%. The second sync finds all three known messages
  // already logged, so repeating it adds nothing.
  std::vector<CliCase> steps = {
      step("init", deals({"init", "--name", "Mo Diaz", "--company", "Studio", "--email", "Mo@Studio.io", "--address",
                          "1 Main St"}),
           "Created closer/pipeline.json\n"),
      step("first contact",
           deals({"contact", "--name", "Ann Lee", "--company", "Acme Corp", "--email", "ann@acme.com"}),
           "Saved contact " + ann + "\n"),
      step("second contact", deals({"contact", "--id", "bo", "--name", "Bo Chan", "--email", "bo@borealis.io"}),
           "Saved contact bo\n"),
      step("first deal", deals({"deal", "--id", "acme-site", "--contact", ann, "--title", "Acme website redesign",
                                "--value", "12000", "--close", "2025-03-20", "--next", "send proposal", "--today",
                                "2025-03-01"}),
           "Saved deal acme-site\n"),
      step("second deal", deals({"deal", "--id", "bo-seo", "--contact", "bo", "--title", "SEO audit", "--value", "1500",
                                 "--close", "2025-03-28", "--next", "book a call", "--today", "2025-03-01"}),
           "Saved deal bo-seo\n"),
      step("contacted", deals({"move", "--deal", "acme-site", "--stage", "contacted", "--today", "2025-03-02"}),
           "Acme website redesign is now contacted\n"),
      // A stage note is not an opening, so the first e-mail still is one.
      step("first mail by hand", log({"log", "--contact", ann, "--channel", "email", "--direction", "out", "--subject",
                                      "Intro and two ideas", "--text", "Two ideas for the site.", "--approval", "yes",
                                      "--at", "2025-03-02T09:00"}),
           "Logged email opening for Ann Lee\n"),
      // The sent copy of that mail is recognised; the reply and the mail to Bo are new.
      step("sync", log({"sync", "--emails", "mail.json"}),
           "Logged 2 emails, 1 already logged.\n"
           "  2025-03-03T10:00 in Re: Intro and two ideas\n"
           "  2025-03-03T11:00 out SEO audit\n"
           "Not contacts yet (ignored): x@y.org\n",
           {{"mail.json", MAIL}}),
      step("sync again", log({"sync", "--emails", "mail.json"}),
           "Logged 0 emails, 3 already logged.\nNot contacts yet (ignored): x@y.org\n"),
      step("proposal", deals({"move", "--deal", "acme-site", "--stage", "proposal", "--today", "2025-03-04"}),
           "Acme website redesign is now proposal\n"),
      step("call", log({"call", "--contact", ann, "--minutes", "30", "--notes-file", "call.md", "--at",
                        "2025-03-05T14:00"}),
           "Logged the call and saved notes to closer/calls/2025-03-05-acme-corp.md\n",
           {{"call.md", "# Thursday call\n- Wants a fixed price\n- Budget approved\n"}}),
      step("lost", deals({"move", "--deal", "bo-seo", "--stage", "lost", "--reason", "went with another agency",
                          "--today", "2025-03-06"}),
           "SEO audit is now lost\n"),
      step("board", deals({"board", "--today", "2025-03-25"}),
           "PROPOSAL (1, $12,000)\n"
           "  Acme website redesign        Acme Corp                $12,000  next: send proposal  [quiet 20 days]\n"
           "\n"
           "Open: $12,000 across 1 deals. Won to date: $0.\n"),
      step("show", deals({"show", "--deal", "acme-site"}),
           "Acme website redesign  [proposal]  $12,000\n"
           "Ann Lee, Acme Corp  ann@acme.com\n"
           "next: send proposal   close: 2025-03-20\n"
           "\n"
           "  2025-03-02    note     lead -> contacted\n"
           "  2025-03-02T09:00 -> email    Intro and two ideas\n"
           "  2025-03-03T10:00 <- email    Re: Intro and two ideas\n"
           "  2025-03-04    note     contacted -> proposal\n"
           "  2025-03-05T14:00    call     Call, 30 min. Wants a fixed price Budget approved\n"),
      step("timeline", log({"timeline", "--contact", ann}),
           "Ann Lee, Acme Corp\n"
           "  2025-03-02          note     stage     lead -> contacted\n"
           "  2025-03-02T09:00 -> email    opening   Intro and two ideas: Two ideas for the site.\n"
           "  2025-03-03T10:00 <- email    reply     Re: Intro and two ideas: Can we talk Thursday?\n"
           "  2025-03-04          note     stage     contacted -> proposal\n"
           "  2025-03-05T14:00    call     call      Call, 30 min. Wants a fixed price Budget approved\n"),
      step("forecast", forecast({"month", "--today", "2025-03-25"}),
           std::string("2025-03 forecast\n"
                       "  Won so far:  $0\n"
                       "  Commit:      $0  (contracts out)\n"
                       "  Likely:      $6,000  (weighted)\n"
                       "  Best case:   $12,000  (everything closing this month)\n"
                       "    Acme website redesign          proposal        $12,000 x  50% =    $6,000  "
                       "close 2025-03-20\n") +
               STANDARD),
      step("rates", forecast({"rates"}), "Won 0, lost 1: 0% win rate. Too few to trust yet.\n"),
      step("health", forecast({"health", "--today", "2025-03-25"}),
           "acme-site                close date 2025-03-20 has passed: move it or close the deal\n"
           "acme-site                quiet for 20 days\n"),
      step("valid file", deals({"validate"}), "OK\n"),
      step("won", deals({"move", "--deal", "acme-site", "--stage", "won", "--today", "2025-03-26"}),
           "Acme website redesign is now won\n"),
      step("forecast after the win", forecast({"month", "--today", "2025-03-26"}),
           std::string("2025-03 forecast\n"
                       "  Won so far:  $12,000\n"
                       "  Commit:      $0  (contracts out)\n"
                       "  Likely:      $0  (weighted)\n"
                       "  Best case:   $0  (everything closing this month)\n") +
               STANDARD),
      step("rates after the win", forecast({"rates"}),
           "Won 1, lost 1: 50% win rate. Too few to trust yet.\nA won deal takes 25 days on average.\n"),
      step("empty board", deals({"board", "--today", "2025-03-26"}),
           "\nOpen: $0 across 0 deals. Won to date: $12,000.\n"),
      step("nothing left to fix", forecast({"health", "--today", "2025-03-26"}),
           "Every open deal has a close date in the future and recent activity.\n"),
      step("not yet worth a win-back", winback({"list", "--today", "2025-09-01"}),
           "LATER  SEO audit                      lost 2025-03-06 (went with another agency); try from 2025-09-02\n"),
      step("a win-back for the lost deal", winback({"list", "--today", "2025-09-02"}),
           "READY  SEO audit                      lost 180 days ago: went with another agency\n"),
      step("its draft", winback({"draft", "--deal", "bo-seo", "--today", "2025-09-02"}),
           "To: bo@borealis.io\nSubject: How's it going, Bo?\n\nHi Bo, hope the project with the other team went "
           "well. If anything is still on your list, I'm around. If not, no reply needed.\n\nMo\n"),
      step("sent and recorded", winback({"record", "--deal", "bo-seo", "--text", "Hi Bo, hope it went well.",
                                         "--approval", "yes", "--at", "2025-09-02T10:00"}),
           "Logged the win-back. The deal is open again; if they don't reply, that's the end of it.\n"),
      step("only one", winback({"list", "--today", "2025-12-01"}),
           "NEVER  SEO audit                      a win-back already went on 2025-09-02 with no reply: one is the "
           "limit\n"),
  };
  // A brief before the next call with Ann, from her company's saved site.
  CliCase brief = step("research brief", {"researcher/brief", "build", "--contact", ann, "--url", "acme.example"},
                       "Wrote closer/research/" + ann + ".md from 1 pages.\n",
                       {{"pages/acme.example.html", "<title>Acme Corp</title><h1>Anvils</h1>"}});
  // step() takes no environment, so it is set here. With these variables the brief reads its page
  // from the "pages" folder, where the step's own file stands in for acme.example, and no network
  // is needed.
  brief.env = {{"ZOLVA_TOOL_OFFLINE", "1"}, {"ZOLVA_TOOL_PAGES", "pages"}};
  // It goes last because it needs the contact saved at the start; the directory check below
  // expects the "research" folder it makes.
  steps.push_back(brief);
  // All steps share this folder. The checks after it look at the files left behind, which the
  // printed output cannot vouch for.
  zt::run_cli_cases(steps, dir.path);
  // The saved notes keep their heading and list marks, while the timeline shows them flattened to
  // one line without the heading. The header lines come from the contact, --at and --minutes, and
  // the "T" in the time becomes a space.
  EXPECT_EQ(zt::read_file(dir.file("closer/calls/2025-03-05-acme-corp.md")),
            "# Call: Ann Lee, Acme Corp\n\n- When: 2025-03-05 14:00\n- Length: 30 min\n\n"
            "# Thursday call\n- Wants a fixed price\n- Budget approved\n");
  // Every save renamed its temporary file into place: nothing else is left
  // but the lock that runs changing the pipeline take turns on.
  std::set<std::string> left;
  // If the folder cannot be opened the set stays empty, and the comparison below fails instead of
  // the test crashing.
  if (DIR* d = ::opendir(dir.file("closer").c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") left.insert(e->d_name);
    ::closedir(d);
  }
  // A set makes the check independent of the order in which the directory is read. It must match
  // exactly, so one stray temporary file is enough to fail it.
  EXPECT_EQ(left, (std::set<std::string>{"calls", "pipeline.json", "pipeline.json.lock", "research"}));
  // Only the start of the brief is compared, up to the site title taken from the saved page, so
  // later sections may change without breaking this test.
  EXPECT_NE(zt::read_file(dir.file("closer/research/" + ann + ".md"))
                .find("# Brief: Acme Corp\n\nPrepared for the call with Ann Lee (contact).\n\n## The business\n\n"
                      "- Site title: Acme Corp\n"),
            std::string::npos);
}

}  // namespace
