// Collections merged into by many runs at once (--append) through the real
// binary: every run's post stays, and a run that finds the collection held
// past its wait is refused with the collection as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/overlap.h"

namespace {

const char* const TOOL = "master-virality/collect";

TEST(CollectAtOnce, EveryAppendedPostStays) {
  constexpr int kRuns = 24;
  zt::TempDir work;
  std::vector<std::vector<std::string>> runs;
  for (int k = 0; k < kRuns; ++k) {
    const std::string n = std::to_string(k);
    zt::write_file(work.file("in" + n + ".txt"), "@bob | " + std::to_string(100 + k) + " | Hook number " + n +
                                                     " | https://b.com/" + n + "\n");
    runs.push_back({TOOL, "in" + n + ".txt", "--append", "-o", "posts.json", "--quiet"});
  }
  zt::CmdOptions o;
  o.cwd = work.path;
  const std::vector<zt::CmdResult> results = zt::run_tools_at_once(runs, o);
  const std::string posts = zt::read_file(work.file("posts.json"));
  int kept = 0;
  for (int k = 0; k < kRuns; ++k) {
    EXPECT_EQ(results[k].exit_code, 0) << "run " << k << ": " << results[k].err;
    kept += posts.find("\"https://b.com/" + std::to_string(k) + "\"") != std::string::npos;
  }
  EXPECT_EQ(kept, kRuns) << posts;
}

TEST(CollectAtOnce, AHeldCollectionIsBusy) {
  zt::TempDir work;
  const std::string before = R"([{"channel": "@ann", "hook": "Stop doing this", "views": 10}])";
  zt::write_file(work.file("posts.json"), before);
  zt::write_file(work.file("new.txt"), "@bob | 50 | Bob's hook | https://b.com/1\n");
  const zt::HeldLock held(work.file("posts.json"));
  zt::CmdOptions o;
  o.cwd = work.path;
  const zt::CmdResult r = zt::run_tool({TOOL, "new.txt", "--append", "-o", "posts.json", "--quiet"}, o);
  EXPECT_EQ(r.err, "posts.json is busy: another collect run is writing it; try again\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(zt::read_file(work.file("posts.json")), before);
}

}  // namespace
