// How a test waits for a tool to end by a signal (its own crash or one sent
// to it) and checks the way it ended, core included where one is written.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "support/sanitizers.h"

namespace zt {

// Words for env(1) before a tool that a test ends by a signal or crashes:
// under AddressSanitizer the tool then meets its signals as a plain build
// does. The sanitizer otherwise takes over the faults (a report, then exit
// status 1 instead of the signal) and turns core files off at start-up. Added
// to the run's own options, so every other report still goes where the run
// reads them; none elsewhere.
inline std::vector<std::string> plain_signal_env() {
  if (!kAddressSanitizer) return {};
  const char* now = std::getenv("ASAN_OPTIONS");
  std::string options = now && *now ? std::string(now) + ":" : std::string();
  options +=
      "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:handle_sigtrap=0:"
      "disable_coredump=0";
  return {"ASAN_OPTIONS=" + options};
}

// Whether a core the kernel writes lands in the crashing process's folder
// (a plain core_pattern) and this user may raise the core size limit.
inline bool cores_written() {
  std::ifstream in("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(in, pattern);
  if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos) return false;
  rlimit lim{};
  return getrlimit(RLIMIT_CORE, &lim) == 0 && lim.rlim_max == RLIM_INFINITY;
}

// Reaps the tool started in the background by the deadline and expects it
// ended by `sig`, with a core when `core`. One still running then is a
// failure (`what`: `not_ended`) and is stopped, so no test leaves it behind.
inline void expect_ended_by(pid_t tool, int sig, bool core, std::chrono::steady_clock::time_point deadline,
                            const std::string& what, const char* not_ended) {
  int status = 0;
  pid_t w = 0;
  while ((w = waitpid(tool, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (w != tool) {
    ADD_FAILURE() << what << ": " << not_ended;
    stop_background(tool);
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << what << ": status " << status;
    if (core) {
      EXPECT_TRUE(WCOREDUMP(status)) << what << ": no core, status " << status;
    }
  }
}

}  // namespace zt
