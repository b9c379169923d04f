// A confined program (a reader, the analyser's programs, a checker) found
// through a symbolic link runs in the box as it does outside, wherever the
// link and its target lie: in the box's own /tmp, the hidden data
// directory, or a folder the box sees; it keeps the name it was found by.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/ide/capture.h"
#include "server/ide/ide.h"
#include "support/harness.h"
#include "unix_listeners.h"

namespace {

TEST(SandboxProgramLink, AProgramFoundThroughALinkRunsAsFound) {
  std::string why;
  if (sandbox_tool(&why).empty()) GTEST_SKIP() << "No sandbox on this machine: " << why;
  zt::TempDir data;
  setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
  zt::TempDir seen{ide_test::seen_by_the_box()};
  zt::TempDir tmp{"/tmp"};
  const std::string dir = data.file("projects/p");
  std::filesystem::create_directories(dir);
  const std::string script = "#!/bin/sh\necho \"ran as ${0##*/}\"\n";
  for (const std::string& target : {seen.file("real-tool.sh"), tmp.file("hidden/real-tool.sh")}) {
    zt::write_file(target, script);
    chmod(target.c_str(), 0755);
  }
  struct Case {
    const char* name;
    std::string link;
    std::string target;
  } cases[] = {
      {"a link in the box's own /tmp", tmp.file("bin/tool"), seen.file("real-tool.sh")},
      {"a link in the hidden data directory", data.file("tools/bin/tool"), seen.file("real-tool.sh")},
      {"a link the box sees, to a file in /tmp", seen.file("bin/tool"), tmp.file("hidden/real-tool.sh")},
      {"a link to a link, both in /tmp", tmp.file("chain/tool"), tmp.file("bin/tool")},
      {"a linked folder in /tmp", tmp.file("linked-bin/tool"), ""},
  };
  std::filesystem::create_directories(tmp.file("bin"));
  std::filesystem::create_directories(data.file("tools/bin"));
  std::filesystem::create_directories(seen.file("bin"));
  std::filesystem::create_directories(tmp.file("chain"));
  ASSERT_EQ(symlink(tmp.file("bin").c_str(), tmp.file("linked-bin").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.target.empty()) {
      ASSERT_EQ(symlink(c.target.c_str(), c.link.c_str()), 0);
    }
    for (const char* cover : {"0", "1"}) {
      setenv("ZOLVA_SANDBOX_UNIX_COVER", cover, 1);
      std::string err;
      const std::vector<std::string> argv = confine_argv(dir, false, {c.link}, 10, err);
      ASSERT_FALSE(argv.empty()) << err;
      const Captured r = run_capture(argv, dir, {}, 30, 100000, nullptr, -1, true);
      EXPECT_EQ(r.out, "ran as tool\n") << r.err;
      EXPECT_EQ(r.code, 0);
    }
  }
  unsetenv("ZOLVA_SANDBOX_UNIX_COVER");
  // A link to what is not a regular executable is left to fail as outside.
  ASSERT_EQ(symlink(seen.path.c_str(), tmp.file("bin/folder").c_str()), 0);
  std::string err;
  const std::vector<std::string> argv = confine_argv(dir, false, {tmp.file("bin/folder")}, 10, err);
  ASSERT_FALSE(argv.empty()) << err;
  const Captured r = run_capture(argv, dir, {}, 30, 100000, nullptr, -1, true);
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
