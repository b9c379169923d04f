// IDE services: what other folders use of terminals, app processes and runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// One app server of a project. Written by the app's own threads and read by
// the app proxy and the idle cleanup, hence atomic.
struct AppProc {
  std::atomic<bool> exited{false};
  std::atomic<int> port{0};
  std::atomic<int> listening{0};           // port seen listening; 0 until seen
  std::atomic<int64_t> started_ms{0};      // wall clock, ms since the epoch
  std::atomic<int64_t> last_use_s{0};      // monotonic clock, whole seconds
};

// Project name to its app process.
extern std::map<std::string, std::shared_ptr<AppProc>> g_procs;
extern std::mutex g_procs_mutex;

// Absolute path of ".zolva_home" in the data directory, the home folder of
// child processes; created when missing, computed once per process.
const std::string& ide_home();
