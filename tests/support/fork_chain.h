// The fork chain helper (fork_chain.cpp, built beside the tests) as a test
// starts it and tells whether any link of it is left.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace zt {

// A shell command that starts a chain in the background, its output and
// input away from the caller's, holding lock_file while any link lives.
inline std::string fork_chain_command(const std::string& lock_file, int seconds) {
  return std::string(ZOLVA_FORK_CHAIN) + " " + std::to_string(seconds) + " '" + lock_file +
         "' </dev/null >/dev/null 2>&1 &";
}

// Whether some link of the chain holding lock_file lives (false before the
// chain has made the file).
inline bool fork_chain_lives(const std::string& lock_file) {
  const int fd = open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// Waits up to wait_ms until fork_chain_lives(lock_file) is `lives`; whether
// it came to that.
inline bool fork_chain_comes_to(const std::string& lock_file, bool lives, int wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (fork_chain_lives(lock_file) == lives) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace zt
