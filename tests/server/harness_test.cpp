#include <gtest/gtest.h>

#include "support/harness.h"

TEST(Harness, RunsCommandsWithInputFilesAndExitCodes) {
  zt::TempDir dir;
  zt::write_file(dir.file("a/b.txt"), "hello");
  EXPECT_EQ(zt::read_file(dir.file("a/b.txt")), "hello");

  zt::CmdOptions opt;
  opt.stdin_data = "xyz";
  opt.cwd = dir.path;
  auto r = zt::run({"sh", "-c", "cat; cat a/b.txt >&2; exit 3"}, opt);
  EXPECT_EQ(r.out, "xyz");
  EXPECT_EQ(r.err, "hello");
  EXPECT_EQ(r.exit_code, 3);
}

TEST(Harness, FreePortIsALoopbackPort) {
  int p = zt::free_port();
  EXPECT_GT(p, 0);
  EXPECT_LT(p, 65536);
}
