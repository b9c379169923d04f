// Runs the real binary's tools as an unprivileged user when the tests run as
// root, for tools that start Chromium (which refuses to run as root). The
// binary is copied to a folder that user can reach, since the build tree may
// lie below a private home folder; the tool itself is given no extra switch.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace closer_test {

struct Unprivileged {
  zt::TempDir home;  // the tool's HOME (Chromium keeps its profile there), writable by that user
  std::string bin;

  Unprivileged() {
    ::chmod(home.path.c_str(), 0777);
    bin = home.file("zolva-server");
    zt::write_file(bin, zt::read_file(zt::server_bin()));
    ::chmod(bin.c_str(), 0755);
  }

  // A working folder made by root that the tool must be able to write into.
  static void open_up(const std::string& dir) { ::chmod(dir.c_str(), 0777); }

  zt::CmdResult tool(const std::string& cwd, const std::vector<std::string>& words,
                     const std::vector<std::pair<std::string, std::string>>& env = {}) const {
    std::vector<std::string> argv;
    if (::geteuid() == 0) argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    argv.push_back(bin);
    argv.push_back("tool");
    argv.insert(argv.end(), words.begin(), words.end());
    zt::CmdOptions opt;
    opt.cwd = cwd;
    opt.env = env;
    opt.env.push_back({"HOME", home.path});
    opt.timeout_ms = 120000;
    return zt::run(argv, opt);
  }
};

}  // namespace closer_test
