// Cost of the guards the run loop asks before each call, on the longest
// commands they meet: the 22 danger rules over a 20,000-byte command (the
// IDE's limit) with no match, so every rule reads the whole command, and
// with line feeds, which makes them read it twice; the read-only judgement
// of a 1 MB command. Inputs are generated.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "server/engine/tools.h"

namespace {

std::string long_command(bool lines) {
  std::string s;
  while (s.size() < 20000) s += lines ? "npm run build --workspace pkg\n" : "npm run build --workspace pkg && ";
  return s.substr(0, 20000);
}

void BM_RiskyOneLine(benchmark::State& state) {
  unsetenv("ZOLVA_ALLOW_RISKY");
  const std::string cmd = long_command(false);
  for (auto _ : state) benchmark::DoNotOptimize(eng::risky_command(cmd));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(cmd.size()));
}
BENCHMARK(BM_RiskyOneLine);

void BM_RiskyManyLines(benchmark::State& state) {
  unsetenv("ZOLVA_ALLOW_RISKY");
  const std::string cmd = long_command(true);
  for (auto _ : state) benchmark::DoNotOptimize(eng::risky_command(cmd));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(cmd.size()));
}
BENCHMARK(BM_RiskyManyLines);

void BM_RiskyShort(benchmark::State& state) {
  unsetenv("ZOLVA_ALLOW_RISKY");
  const std::string cmd = "npm test -- --watch=false";
  for (auto _ : state) benchmark::DoNotOptimize(eng::risky_command(cmd));
}
BENCHMARK(BM_RiskyShort);

void BM_ReadonlyMegabyte(benchmark::State& state) {
  const std::string cmd = "grep -rn " + std::string(1 << 20, 'a') + " src";
  for (auto _ : state) benchmark::DoNotOptimize(eng::readonly_bash(cmd));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(cmd.size()));
}
BENCHMARK(BM_ReadonlyMegabyte);

}  // namespace

BENCHMARK_MAIN();
