// The in-process call of the server's own API: a worker thread, a socket
// pair and the router for each call. Measured on a route that answers at
// once (an unknown path: 404) and on the session list with 100 saved
// sessions, from one thread and from eight at once (several agent runs).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "server/base/base.h"
#include "server/engine/engine.h"

namespace {

const std::string& data_folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/zolva-call-bench-XXXXXX";
    std::string d = mkdtemp(tmpl);
    setenv("ZOLVA_DATA_DIR", d.c_str(), 1);
    for (int i = 0; i < 100; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "a%010d", i);
      write_file_private(eng::session_file(id), R"({"project":"p","title":"t","updated":)" + std::to_string(i) + "}");
    }
    return d;
  }();
  return dir;
}

void BM_CallNotFound(benchmark::State& state) {
  data_folder();
  for (auto _ : state) {
    eng::CallResult r = eng::call("/api/nope", Json(JsonObject{}));
    if (r.status != 404) state.SkipWithError("unexpected status");
  }
}
BENCHMARK(BM_CallNotFound)->Threads(1)->Threads(8)->UseRealTime();

void BM_CallSessionList(benchmark::State& state) {
  data_folder();
  for (auto _ : state) {
    eng::CallResult r = eng::call("/api/agent/list", Json(JsonObject{}));
    if (r.status != 200) state.SkipWithError("unexpected status");
  }
}
BENCHMARK(BM_CallSessionList)->Threads(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
