// The fork chain helper (fork_chain.cpp, built beside the tests) as a test
// starts it and tells whether any link of it is left.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/harness.h"

namespace zt {

// A shell command that starts a chain in the background, its output and
// input away from the caller's, holding lock_file while any link lives.
// `program` is the helper as the command's shell reaches it; `deep_links`
// above 0 makes it a chain of that many sleeping processes, each the parent
// of the next, that is whole once fork_chain_ready(lock_file).
inline std::string fork_chain_command(const std::string& lock_file, int seconds,
                                      const std::string& program = ZOLVA_FORK_CHAIN, int deep_links = 0) {
  return "'" + program + "' " + std::to_string(seconds) + " '" + lock_file + "'" +
         (deep_links > 0 ? " deep " + std::to_string(deep_links) : std::string()) + " </dev/null >/dev/null 2>&1 &";
}

// The helper copied into dir (as "fork-chain"), where a box that shows dir
// runs it: the build folder may not be there for the box (a box has a /tmp
// of its own, and a checkout may lie under /tmp). The copy's path.
inline std::string fork_chain_into(const std::string& dir) {
  const std::string to = dir + "/fork-chain";
  copy_file(ZOLVA_FORK_CHAIN, to);
  chmod(to.c_str(), 0755);
  return to;
}

// Whether every link of a deep chain started with lock_file is there.
inline bool fork_chain_ready(const std::string& lock_file) { return access((lock_file + ".ready").c_str(), F_OK) == 0; }

// The links of a deep chain started with lock_file so far (0 before the
// first has written its count).
inline long fork_chain_depth(const std::string& lock_file) {
  return std::strtol(read_file(lock_file + ".depth").c_str(), nullptr, 10);
}

// Waits until the deep chain started with lock_file is whole, for as long as
// it keeps growing: each link forks the next only once it has had its turn on
// a processor, which a loaded machine (a sanitizer run, the whole suite at
// once) stretches to tens of milliseconds a link. False when it stood still
// for stall_ms, or max_ms passed; a chain must live longer than max_ms.
inline bool fork_chain_grows_whole(const std::string& lock_file, int stall_ms = 20000, int max_ms = 480000) {
  using Clock = std::chrono::steady_clock;
  const auto give_up = Clock::now() + std::chrono::milliseconds(max_ms);
  long depth = -1;
  auto grew = Clock::now();
  while (!fork_chain_ready(lock_file)) {
    const auto now = Clock::now();
    const long d = fork_chain_depth(lock_file);
    if (d != depth) {
      depth = d;
      grew = now;
    }
    if (now >= give_up || now - grew >= std::chrono::milliseconds(stall_ms)) return fork_chain_ready(lock_file);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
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
