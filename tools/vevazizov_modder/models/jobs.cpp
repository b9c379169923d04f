// The frame renderers' thread pool: one job per frame, at most as many
// threads as the memory budget and the processors allow.
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "runtime/floatfmt.h"
#include "tools/vevazizov_modder/models/models.h"

namespace vevazizov::modder::r3d {

// Splits work into indexed jobs: one function picks a thread count, the other runs the jobs on the
// count it is given. Workers draw indices from one shared atomic counter, so no index runs twice,
// but jobs may finish in any order. The first exception ends further draws and reaches the caller
// once every thread has joined; jobs already running still finish.
int default_threads(std::size_t bytes_per_job) {
  const char* env = std::getenv("QV_RENDER_THREADS");
  if (env && *env) {
    const std::optional<long long> v = vove::py_int(env);
    if (v && *v > 0) return static_cast<int>(std::min<long long>(*v, 64));
  }
  unsigned hw = std::thread::hardware_concurrency();
  if (hw == 0) hw = 1;
  const std::size_t b = bytes_per_job == 0 ? 1 : bytes_per_job;
  constexpr std::size_t budget = 805306368;  // 768 MiB for all jobs in flight
  // At 100 MiB per job the budget allows 7 jobs; the processor count and the cap of 16 can only
  // lower that.
  std::size_t m = b > budget ? 1 : budget / b;
  if (m == 0) m = 1;
  std::size_t r = std::min<std::size_t>(m, hw);
  if (r < 2) r = 1;
  return static_cast<int>(std::min<std::size_t>(r, 16));
}

void parallel_jobs(std::size_t job_count, int threads, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::exception_ptr first;
  auto worker = [&] {
    while (!stop.load()) {
      const std::size_t i = next.fetch_add(1);
      if (i >= job_count) break;
      // An exception leaving a thread's function would terminate the process, so it is stored
      // here.
      try {
        job(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mu);
        if (!first) first = std::current_exception();
        stop.exchange(true);
        break;
      }
    }
  };
  long long t = static_cast<long long>(std::min<std::size_t>(job_count, 64));
  if (static_cast<long long>(threads) < t) t = threads;
  // Zero or negative counts also run on the calling thread.
  if (t <= 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(t));
    for (long long k = 0; k < t; ++k) pool.emplace_back(worker);
    for (std::thread& th : pool) th.join();
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace vevazizov::modder::r3d
