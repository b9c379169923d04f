// The preview server started for one test: the real binary on a port the
// system picks, its banner and request log in one file, stopped with the test.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/harness.h"

struct Running {
  std::string log;
  pid_t pid = -1;
  int port = 0;
  Running(const std::string& dir, std::vector<std::string> extra, const std::string& log_file) : log(log_file) {
    std::vector<std::string> argv = {zt::server_bin(), "tool", "razeru-vidor/serve", "--port", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(dir);
    pid = zt::start_background(
        argv, log, 20000, [&] { return zt::read_file(log).find("Ctrl+C to stop.") != std::string::npos; },
        "serve");
    const std::string text = zt::read_file(log);
    const size_t at = text.find("127.0.0.1:");
    port = std::stoi(text.substr(at + 10));
  }
  ~Running() { zt::stop_background(pid); }
  std::string output() const { return zt::read_file(log); }
  // Ctrl+C: the exit status.
  int interrupt() {
    kill(pid, SIGINT);
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
};
