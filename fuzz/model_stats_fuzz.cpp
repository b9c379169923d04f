// The route statistics file, model_stats.json, as whatever left it in the data
// folder: the input is the file. It is read as the first use after start-up
// reads it, then the next counts are made (an answer and a failure of every
// stored route, and of one route never seen), the candidates are ranked, and
// the table is written and read back.
// Every record must stay within what the server itself writes (0 to 40
// attempts, no more answers than attempts, no negative count, duration or
// time), whatever numbers the file held, and must come back from the file it
// wrote as it went in. Counts that overflow show under UBSan.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/llm/llm.h"

namespace {

// A record has at most this many routes' worth of work per input, so one
// input with thousands of ids stays quick.
constexpr size_t kMaxRoutes = 64;

[[noreturn]] void fail(const std::string& id, const char* why) {
  std::fprintf(stderr, "model_stats_fuzz: %s: %s\n", id.c_str(), why);
  std::abort();
}

const std::string& folder() {
  static const std::string* dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zolva-stats-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) fail("-", "cannot make the data folder");
    std::atexit([] {
      unlink((folder() + "/model_stats.json").c_str());
      rmdir(folder().c_str());
    });
    return new std::string(pattern);
  }();
  return *dir;
}

void check(const std::string& id, const ModelStat& s) {
  if (s.n < 0 || s.n > 40) fail(id, "attempts outside 0..40");
  if (s.ok < 0 || s.ok > s.n) fail(id, "answers outside 0..attempts");
  if (s.fails_in_row < 0) fail(id, "a negative failure count");
  if (!std::isfinite(s.ewma_ms) || s.ewma_ms < 0) fail(id, "an answer time that is no duration");
  if (s.last_at < 0 || s.last_ok_at < 0) fail(id, "a time before the epoch");
}

void reset() {
  g_mstat.clear();
  g_mstat_loaded = false;
  g_mstat_saved = 0;
}

void run(const std::string& file) {
  const std::string path = folder() + "/model_stats.json";
  {
    FILE* f = std::fopen(path.c_str(), "wbe");
    if (!f) fail("-", "cannot write the file");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  {
    std::lock_guard<std::mutex> lock(g_mstat_mu);
    reset();
    model_stats_load_locked();
    for (const auto& [id, s] : g_mstat) check(id, s);
  }

  std::vector<Route> routes;
  for (const auto& [id, s] : g_mstat) {
    if (routes.size() == kMaxRoutes) break;
    Route r;
    r.id = id;
    routes.push_back(r);
  }
  Route fresh;
  fresh.id = "never-seen";
  routes.push_back(fresh);
  for (const Route& r : routes) {
    model_stats_record(r.id, true, 0);
    model_stats_record(r.id, false, 1);
    model_stats_record(r.id, false, 900000);
  }
  model_stats_reorder(routes, 0);

  std::string written;
  std::map<std::string, ModelStat> kept;
  {
    std::lock_guard<std::mutex> lock(g_mstat_mu);
    for (const auto& [id, s] : g_mstat) check(id, s);
    kept = g_mstat;
    written = dump_json(model_stats_json_locked());
  }
  {
    FILE* f = std::fopen(path.c_str(), "wbe");
    if (!f) fail("-", "cannot write the file");
    std::fwrite(written.data(), 1, written.size(), f);
    std::fclose(f);
  }
  std::lock_guard<std::mutex> lock(g_mstat_mu);
  reset();
  model_stats_load_locked();
  if (g_mstat.size() != kept.size()) fail("-", "the written table reads back with other routes");
  for (const auto& [id, s] : kept) {
    auto it = g_mstat.find(id);
    if (it == g_mstat.end()) fail(id, "a route lost in the written table");
    const ModelStat& t = it->second;
    if (t.n != s.n || t.ok != s.ok || t.fails_in_row != s.fails_in_row || t.last_at != s.last_at ||
        t.last_ok_at != s.last_ok_at || t.ewma_ms != std::round(s.ewma_ms))
      fail(id, "the written record reads back otherwise");
  }
  reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // The data folder is this target's only while an input runs: other targets
  // replayed in the same process keep theirs.
  const char* before = std::getenv("ZOLVA_DATA_DIR");
  const std::string saved = before ? before : "";
  setenv("ZOLVA_DATA_DIR", folder().c_str(), 1);
  run(std::string(reinterpret_cast<const char*>(data), size));
  if (before) setenv("ZOLVA_DATA_DIR", saved.c_str(), 1);
  else unsetenv("ZOLVA_DATA_DIR");
  return 0;
}
