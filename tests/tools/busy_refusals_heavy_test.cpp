// A state file whose lock another run keeps past the wait: each tool that
// would change it refuses with its own error, naming the file, and writes
// nothing. The tools all wait at once, so the test takes one wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::absent;
using zt::exact;

// Only the part of the refusal that the tools share. Each case puts its tool's own prefix in
// front, such as "lots: ", or none for the sales pipeline, and the exact match covers the closing
// newline too.
std::string busy(const std::string& path) { return path + " is busy: another run is writing it; try again\n"; }

TEST(StateLocks, ALockHeldPastTheWaitIsRefused) {
  zt::TempDir dir;
  const std::string run = dir.file("run");
  // The locks stay held as long as this vector lives, so it is declared at test scope and outlasts
  // the run of the cases below.
  std::vector<zt::HeldLock> held;
  for (const char* state : {"closer/pipeline.json", "roduvi/pipeline.json", "trader/alerts.json", "trader/portfolio.json",
                            "trader/state/news.json", "run/arena.json"}) {
    // The lock is a file of its own beside the state file. The state file is never created here,
    // so finding it absent afterwards shows that no tool wrote it. HeldLock is given the state
    // file's path, without ".lock".
    zt::write_file(dir.file(state) + ".lock", "");
    held.emplace_back(dir.file(state));
  }
  // Ten cases share six locks: five of them wait on roduvi/pipeline.json, and its absence is
  // checked once, in the job-hunt case. The exit code is the tool's own, 1 or 2. Most messages
  // name the file relative to the directory, but the arena's has the full path although its --dir
  // is relative.
  const std::vector<zt::CliCase> cases = {
      {.name = "sales pipeline",
       .args = {"pipeline/deals", "contact", "--id", "c1", "--name", "N"},
       .err = exact(busy("closer/pipeline.json")),
       .exit_code = 1,
       .files_after = {{"closer/pipeline.json", absent()}}},
      {.name = "job-hunt pipeline",
       .args = {"roduvi-tracker/pipeline", "add-role", "--company", "Co", "--title", "PM"},
       .err = exact("pipeline: " + busy("roduvi/pipeline.json")),
       .exit_code = 2,
       .files_after = {{"roduvi/pipeline.json", absent()}}},
      {.name = "follow-ups",
       .args = {"roduvi-followup/followup", "reply", "--contact", "ann", "--channel", "email", "--text", "hi"},
       .err = exact("followup: " + busy("roduvi/pipeline.json")),
       .exit_code = 2},
      {.name = "outreach",
       .args = {"roduvi-connector/outreach", "contact", "add", "--name", "Bo"},
       .err = exact("error: " + busy("roduvi/pipeline.json")),
       .exit_code = 1},
      {.name = "scout pick",
       .args = {"roduvi-scout/jobs", "pick", "j1", "--jobs", "jobs.json"},
       .files = {{"jobs.json", R"({"jobs": []})"}},
       .err = exact("pick: " + busy("roduvi/pipeline.json")),
       .exit_code = 2},
      {.name = "application records",
       .args = {"roduvi-apply/answers", "draft", "--role", "r1", "--form-url", "u"},
       .err = exact("error: " + busy("roduvi/pipeline.json")),
       .exit_code = 2},
      {.name = "arena",
       .args = {"arena/bracket", "record", "--dir", "run", "r1-m01", "a001"},
       .err = exact("error: " + busy(run + "/arena.json")),
       .exit_code = 2,
       .files_after = {{"run/arena.json", absent()}}},
      {.name = "alert rules",
       .args = {"trader-alerts/alerts", "add", "--symbol", "AAPL", "--above", "1"},
       .err = exact("alerts: " + busy("trader/alerts.json")),
       .exit_code = 1,
       .files_after = {{"trader/alerts.json", absent()}}},
      {.name = "news state",
       .args = {"dazizi-vuzo/news", "--tickers", "AAPL", "--offline", "off", "--no-sec"},
       .out = zt::any(),
       .err = exact("news: " + busy("trader/state/news.json")),
       .exit_code = 2,
       .files_after = {{"trader/state/news.json", absent()}}},
      {.name = "tax lots",
       .args = {"trader-tax/lots", "sell", "KO", "1", "--record"},
       .err = exact("lots: " + busy("trader/portfolio.json")),
       .exit_code = 1,
       .files_after = {{"trader/portfolio.json", absent()}}},
  };
  // The cases run in the one directory where the locks are held, so a tool that wrote in spite of
  // its lock would also show there.
  zt::run_cli_cases_at_once(cases, dir.path);
}

}  // namespace
