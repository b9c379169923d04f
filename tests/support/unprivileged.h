// Runs programs as an unprivileged user when the tests run as root: the real
// binary's tools that start Chromium, and headless Chromium itself (which
// refuses to run as root). The binary is copied to a folder that user can
// reach, since the build tree may lie below a private home folder; the tool
// itself is given no extra switch.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace zt {

struct Unprivileged {
  zt::TempDir home;  // the program's HOME (Chromium keeps its profile there), writable by that user
  std::string bin;

  Unprivileged() {
    ::chmod(home.path.c_str(), 0777);
    bin = home.file("zolva-server");
    zt::write_file(bin, zt::read_file(zt::server_bin()));
    ::chmod(bin.c_str(), 0755);
  }

  // A working folder made by root that the program must be able to write into.
  static void open_up(const std::string& dir) { ::chmod(dir.c_str(), 0777); }

  // argv as that user (argv[0] found through PATH), with HOME set to `home`.
  zt::CmdResult run(const std::string& cwd, const std::vector<std::string>& words,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) const {
    std::vector<std::string> argv;
    if (::geteuid() == 0) argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    argv.insert(argv.end(), words.begin(), words.end());
    zt::CmdOptions opt;
    opt.cwd = cwd;
    opt.env = env;
    opt.env.push_back({"HOME", home.path});
    opt.timeout_ms = 120000;
    return zt::run(argv, opt);
  }

  zt::CmdResult tool(const std::string& cwd, const std::vector<std::string>& words,
                     const std::vector<std::pair<std::string, std::string>>& env = {}) const {
    std::vector<std::string> argv = {bin, "tool"};
    argv.insert(argv.end(), words.begin(), words.end());
    return run(cwd, argv, env);
  }

  // Headless Chromium opens the address, lets the page's scripts run (their
  // requests included) for up to budget_ms of the page's time, and prints the
  // page's document as it then stands. `flags` go before the address, e.g.
  // "--host-resolver-rules=MAP name.test 127.0.0.1".
  // The page's time keeps pace with the wall clock while a request or a media
  // load is under way, so on a loaded machine a small budget runs out before
  // the scripts do; once nothing is pending it jumps straight to the end, so a
  // page that has finished costs no more under a large budget.
  zt::CmdResult chromium_dom(const std::string& url, const std::vector<std::string>& flags = {},
                             int budget_ms = 90000) const {
    std::vector<std::string> argv = {"chromium", "--headless", "--disable-gpu", "--no-first-run",
                                     "--virtual-time-budget=" + std::to_string(budget_ms), "--dump-dom"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(url);
    return run(home.path, argv);
  }
};

}  // namespace zt
