// Tool runs that overlap, for the tests of files that several runs read,
// change and write back at once: runs started together, and the lock that
// another run holds while it changes a file.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstddef>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace zt {

// Runs each argument list as `zolva-server tool <args...>`, one process
// each, all let go together; the results in the order of the lists, once
// every run has ended.
inline std::vector<CmdResult> run_tools_at_once(const std::vector<std::vector<std::string>>& runs,
                                                const CmdOptions& opt = {}) {
  std::vector<CmdResult> results(runs.size());
  std::latch start(static_cast<std::ptrdiff_t>(runs.size()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < runs.size(); ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = run_tool(runs[i], opt);
    });
  for (std::thread& t : threads) t.join();
  return results;
}

// The lock on "<path>.lock" that a run holds while it changes the file at
// path, taken as a run takes it and held until this goes.
struct HeldLock {
  explicit HeldLock(const std::string& path) : fd(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
  }
  ~HeldLock() {
    if (fd >= 0) ::close(fd);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  int fd;
};

}  // namespace zt
