// The run tool's child process (private to the run tool).
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/vevazizov_console/run.h"

namespace vevazizov::console_run {

// The runner calls setsid, so pid is also its process group id and killpg(pid) reaches the group.
struct Child {
  int pid = -1;
  int fd = -1;
  // Once true, status is final and pid must not be waited for again.
  bool reaped = false;
  int status = 0;

  void start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::optional<std::string>& cwd, const std::string& name);
  // Returns false at end of output or on a read error; a mere timeout returns true.
  bool read_some(int timeout_ms, const std::function<void(const char*, std::size_t)>& callback);
  void kill_tree();
  std::int64_t wait();
};

struct SigGuard {
  struct sigaction old[3];
  SigGuard();
  ~SigGuard();
  SigGuard(const SigGuard&) = delete;
  SigGuard& operator=(const SigGuard&) = delete;
};

void on_sigint(int);
std::int64_t decode_status(int status);

}  // namespace vevazizov::console_run
