// A folder with links of every kind beside one outside it, for the tests of
// lookups below a folder and of the changes made through them.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "runtime/beneath.h"
#include "support/harness.h"

namespace beneath_layout {

namespace fs = std::filesystem;

inline std::string read_fd(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Runs body once with openat2 and once with the walk alone.
template <typename F>
void both_ways(F body) {
  for (bool kernel : {true, false}) {
    SCOPED_TRACE(kernel ? "openat2" : "walk");
    vove::beneath_allow_openat2(kernel);
    body();
  }
  vove::beneath_allow_openat2(true);
}

// proj/ with links of every kind, and outside/ beside it with a secret.
struct Layout {
  zt::TempDir tmp;
  std::string proj, outside;
  vove::BeneathRoot root;
  Layout() : proj(tmp.file("proj")), outside(tmp.file("outside")) {
    zt::write_file(proj + "/a.txt", "A");
    zt::write_file(proj + "/sub/inner.txt", "INNER");
    zt::write_file(outside + "/secret.txt", "SECRET");
    const std::string canon = fs::canonical(proj).native();
    fs::create_symlink("sub/inner.txt", proj + "/link-in");
    fs::create_directory_symlink("sub", proj + "/dir-link");
    fs::create_symlink(canon + "/sub/inner.txt", proj + "/abs-in");
    fs::create_directory_symlink(canon, proj + "/self");
    fs::create_symlink("../proj/a.txt", proj + "/dotdot-back");
    fs::create_directory_symlink("../outside", proj + "/out");
    fs::create_symlink(outside + "/secret.txt", proj + "/abs-out");
    fs::create_symlink("../../outside/secret.txt", proj + "/sub/up");
    fs::create_symlink("/proc/self/root" + outside + "/secret.txt", proj + "/magic");
    fs::create_symlink("loop", proj + "/loop");
    fs::create_symlink("sub/new.txt", proj + "/dangling-in");
    fs::create_symlink(outside + "/planted.txt", proj + "/dangling-out");
    EXPECT_TRUE(vove::beneath_root(root, proj));
  }
};

}  // namespace beneath_layout
