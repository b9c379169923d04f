// Many runs at once on one pipeline whose lock or name is not the plain
// case: a lock file of another user that this one may only read, and half
// the runs reaching the pipeline through a symbolic link. Every run must
// take its turn, so every role is kept in the one file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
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

}  // namespace
