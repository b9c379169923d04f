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
  // Words put before every program run, e.g. the test network's nsenter
  // command (support/test_net.h).
  std::vector<std::string> prefix;

  Unprivileged() {
    ::chmod(home.path.c_str(), 0777);
    bin = home.file("zolva-server");
    zt::copy_file(zt::server_bin(), bin);
    ::chmod(bin.c_str(), 0755);
  }

  // A working folder made by root that the program must be able to write into.
  static void open_up(const std::string& dir) { ::chmod(dir.c_str(), 0777); }

  // argv as that user (argv[0] found through PATH), with HOME set to `home`.
  zt::CmdResult run(const std::string& cwd, const std::vector<std::string>& words,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) const {
    std::vector<std::string> argv = prefix;
    if (::geteuid() == 0) argv.insert(argv.end(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    argv.insert(argv.end(), words.begin(), words.end());
    zt::CmdOptions opt;
    opt.cwd = cwd;
    opt.env = env;
    opt.env.push_back({"HOME", home.path});
    opt.timeout_ms = 120000;
    return zt::run(argv, opt);
  }

  // Options under which zt::run_tool (and the runners built on it) start
  // the tool as that user in cwd, with HOME set to `home`.
  zt::CmdOptions tool_options(const std::string& cwd) const {
    zt::CmdOptions opt;
    if (::geteuid() == 0) opt.prefix = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    opt.bin = bin;
    opt.cwd = cwd;
    opt.env.push_back({"HOME", home.path});
    opt.timeout_ms = 120000;
    return opt;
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
  // The page's clock stands still only while a request waits for its answer's
  // head; otherwise it jumps ahead to the next timer or to the budget's end. A
  // page that waits for a response body, or for a media element, can see its
  // budget end at once on a loaded machine: such pages use chromium_dom_until.
  zt::CmdResult chromium_dom(const std::string& url, const std::vector<std::string>& flags = {},
                             int budget_ms = 10000) const {
    std::vector<std::string> argv = {"chromium", "--headless", "--disable-gpu", "--no-first-run",
                                     "--virtual-time-budget=" + std::to_string(budget_ms), "--dump-dom"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(url);
    return run(home.path, argv);
  }

  // Headless Chromium opens the address and prints the page's document as
  // soon as `condition` (a JavaScript expression, tried every 50 ms of real
  // time) holds, or after timeout_ms (exit code 3) as it then stands. Driven
  // over Chromium's DevTools pipe, so nothing runs ahead of the page's work.
  zt::CmdResult chromium_dom_until(const std::string& url, const std::string& condition, int timeout_ms,
                                   const std::vector<std::string>& flags = {}) const {
    const std::string script = home.file("chromium_until.py");
    if (!zt::file_exists(script)) {
      zt::write_file(script, zt::read_file(std::string(zt::source_dir()) + "/tests/support/chromium_until.py"));
      ::chmod(script.c_str(), 0755);
    }
    // The system interpreter: a per-user one on PATH may be out of that user's reach.
    std::vector<std::string> argv = {"/usr/bin/python3", script, url, condition, std::to_string(timeout_ms)};
    argv.insert(argv.end(), flags.begin(), flags.end());
    return run(home.path, argv);
  }
};

}  // namespace zt
