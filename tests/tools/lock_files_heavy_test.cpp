// Many runs at once on one pipeline whose lock or name is not the plain
// case: a lock file of another user that this one may only read, half the
// runs reaching the pipeline through a symbolic link, and a link re-aimed
// between two pipelines while the runs go through it. Every run must take
// its turn, so every role is kept in the one file it was added to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/unprivileged.h"

namespace {

using Words = std::vector<std::string>;

std::string n(int i) { return std::to_string(i); }

Words add_role(int i, const std::string& file) {
  return {"roduvi-tracker/pipeline", "--file", file, "add-role", "--company", "Co" + n(i), "--title", "PM"};
}

std::size_t roles_kept(const std::string& pipeline, int runs) {
  std::size_t found = 0;
  for (int i = 1; i <= runs; ++i) found += pipeline.find("\"company\": \"Co" + n(i) + "\"") != std::string::npos;
  return found;
}

TEST(LockFileRuns, AnotherUsersReadableLockStillSerialisesTheRuns) {
  zt::Unprivileged user;
  zt::TempDir dir;
  zt::Unprivileged::open_up(dir.path);
  ASSERT_EQ(::mkdir(dir.file("roduvi").c_str(), 0777), 0);
  zt::Unprivileged::open_up(dir.file("roduvi"));
  // Made by the tests' user (root): to the tool's user, another user's file.
  zt::write_file(dir.file("roduvi/pipeline.json.lock"), "");
  ASSERT_EQ(::chmod(dir.file("roduvi/pipeline.json.lock").c_str(), 0644), 0);
  std::vector<Words> runs;
  for (int i = 1; i <= 24; ++i) runs.push_back(add_role(i, "roduvi/pipeline.json"));
  const std::vector<zt::CmdResult> results = zt::run_tools_at_once(runs, user.tool_options(dir.path));
  for (std::size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i].exit_code, 0) << "run " << i + 1 << ": " << results[i].err;
  const std::string pipeline = zt::read_file(dir.file("roduvi/pipeline.json"));
  EXPECT_EQ(roles_kept(pipeline, 24), 24u) << pipeline;
}

TEST(LockFileRuns, RunsThroughALinkAndThroughTheNameShareOneFile) {
  zt::TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("roduvi").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("roduvi/pipeline.json", dir.file("pipe.json").c_str()), 0);
  const zt::CmdResult first = zt::run_tool({"roduvi-tracker/pipeline", "init"}, {.cwd = dir.path});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  std::vector<Words> runs;
  for (int i = 1; i <= 24; ++i) runs.push_back(add_role(i, i % 2 ? "pipe.json" : "roduvi/pipeline.json"));
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  const std::vector<zt::CmdResult> results = zt::run_tools_at_once(runs, opt);
  for (std::size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i].exit_code, 0) << "run " << i + 1 << ": " << results[i].err;
  struct stat st{};
  ASSERT_EQ(::lstat(dir.file("pipe.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  const std::string pipeline = zt::read_file(dir.file("roduvi/pipeline.json"));
  EXPECT_EQ(roles_kept(pipeline, 24), 24u) << pipeline;
}

// The link is swapped with another (RENAME_EXCHANGE) over and over while
// the runs go through it, so it points at one pipeline or the other from
// one moment to the next. Each run reads and saves the pipeline its lock was
// taken on: no role is lost between the two, none is saved twice, and both
// links stay links.
TEST(LockFileRuns, ALinkReAimedDuringTheRunsLosesNoUpdate) {
  zt::TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("store").c_str(), 0755), 0);
  const std::string empty = "{\"roles\": [], \"contacts\": [], \"threads\": []}\n";
  zt::write_file(dir.file("store/a.json"), empty);
  zt::write_file(dir.file("store/b.json"), empty);
  ASSERT_EQ(::symlink("store/a.json", dir.file("pipe.json").c_str()), 0);
  ASSERT_EQ(::symlink("store/b.json", dir.file("other.json").c_str()), 0);
  constexpr int kRuns = 40;
  std::vector<Words> runs;
  for (int i = 1; i <= kRuns; ++i) runs.push_back(add_role(i, "pipe.json"));
  std::atomic<bool> done{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done && std::chrono::steady_clock::now() < until) {
      if (::renameat2(AT_FDCWD, dir.file("pipe.json").c_str(), AT_FDCWD, dir.file("other.json").c_str(),
                      RENAME_EXCHANGE) != 0)
        break;
      ++swaps;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  const std::vector<zt::CmdResult> results = zt::run_tools_at_once(runs, opt);
  done = true;
  swapper.join();
  ASSERT_GT(swaps.load(), 0) << "the links were never swapped";
  for (std::size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i].exit_code, 0) << "run " << i + 1 << ": " << results[i].err;
  struct stat st{};
  for (const char* link : {"pipe.json", "other.json"}) {
    ASSERT_EQ(::lstat(dir.file(link).c_str(), &st), 0) << link;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " was replaced by a file";
  }
  const std::string a = zt::read_file(dir.file("store/a.json"));
  const std::string b = zt::read_file(dir.file("store/b.json"));
  int lost = 0, twice = 0;
  for (int i = 1; i <= kRuns; ++i) {
    const std::string role = "\"company\": \"Co" + n(i) + "\"";
    const bool in_a = a.find(role) != std::string::npos, in_b = b.find(role) != std::string::npos;
    lost += !in_a && !in_b;
    twice += in_a && in_b;
  }
  EXPECT_EQ(lost, 0) << a << b;
  EXPECT_EQ(twice, 0) << a << b;
}

}  // namespace
