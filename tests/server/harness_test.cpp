#include <gtest/gtest-spi.h>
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

// A tool that dies of undefined behaviour in a sanitizer build exits 1, as a
// tool refusing its input does; the report on its error output fails the test
// even where a case expects that exit and ignores the text.
TEST(Harness, ASanitizerReportOnAChildsErrorOutputFailsTheTest) {
#if defined(ZOLVA_ASAN)
  EXPECT_NONFATAL_FAILURE(
      zt::run({"sh", "-c", "echo 'x.cpp:1:2: runtime error: signed integer overflow' >&2; exit 1"}),
      "runtime error: signed integer overflow");
  EXPECT_NONFATAL_FAILURE(zt::run({"sh", "-c", "echo '==1==ERROR: AddressSanitizer: heap-use-after-free' >&2"}),
                          "AddressSanitizer: heap-use-after-free");
  auto clean = zt::run({"sh", "-c", "echo 'a runtime error in the script' >&2; exit 1"});
  EXPECT_EQ(clean.exit_code, 1);
#else
  GTEST_SKIP() << "only the AddressSanitizer build, where the undefined-behaviour checker runs, looks for reports";
#endif
}
