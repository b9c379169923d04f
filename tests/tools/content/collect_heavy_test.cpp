// Collections merged into by many runs at once (--append) through the real
// binary: every run's post stays, and a run that finds the collection held
// past its wait is refused with the collection as it was.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

const char* const TOOL = "master-virality/collect";

TEST(CollectAtOnce, EveryAppendedPostStays) {
  constexpr int kRuns = 24;
  // Runs are numbered from 1; run i appends post k = i - 1.
  std::vector<std::pair<std::string, std::string>> inputs;
  for (int k = 0; k < kRuns; ++k) {
    const std::string n = std::to_string(k);
    inputs.emplace_back("in" + n + ".txt",
                        "@bob | " + std::to_string(100 + k) + " | Hook number " + n + " | https://b.com/" + n + "\n");
  }
  zt::run_parallel_cases(
      {{.name = "posts appended",
        .files = inputs,
        .args = [](int i) {
          return std::vector<std::string>{TOOL, "in" + std::to_string(i - 1) + ".txt", "--append", "-o", "posts.json", "--quiet"};
        },
        .state = "posts.json",
        .record = [](int i) { return "\"https://b.com/" + std::to_string(i - 1) + "\""; }}},
      kRuns);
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
