// The readers of what language servers and MCP servers write, fed as a pipe
// feeds them (reads of 64 KiB) at 4 MB and 16 MB, so the two can be compared
// for linear time: many small frames, a header that never ends, one body over
// many reads, a read full of line feeds and a line that never ends.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/ext/ext.h"

namespace {

constexpr size_t kRead = 65536;

std::string repeat_to(const std::string& prefix, const std::string& unit, size_t n) {
  std::string s = prefix;
  s.reserve(n + unit.size());
  while (s.size() < n) s += unit;
  return s;
}

void frames(benchmark::State& state, const std::string& prefix, const std::string& unit) {
  const std::string in = repeat_to(prefix, unit, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    LspFramer framer;
    std::vector<std::string> bodies;
    for (size_t at = 0; at < in.size(); at += kRead) framer.feed(in.data() + at, std::min(kRead, in.size() - at), bodies);
    benchmark::DoNotOptimize(bodies.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void lines(benchmark::State& state, const std::string& unit) {
  const std::string in = repeat_to("", unit, static_cast<size_t>(state.range(0)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  for (auto _ : state) {
    McpConn conn;
    conn.type = "stdio";
    Json result;
    for (size_t at = 0; at < in.size(); at += kRead) {
      conn.read_buf.append(in, at, std::min(kRead, in.size() - at));
      mcp_take_answer(conn, 3, result, deadline);
    }
    benchmark::DoNotOptimize(conn.unread());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_LspSmallFrames(benchmark::State& s) { frames(s, "", "Content-Length: 2\r\n\r\n{}"); }
void BM_LspHeaderNeverEnds(benchmark::State& s) { frames(s, "", "x"); }
void BM_LspOneBodyOverManyReads(benchmark::State& s) { frames(s, "Content-Length: 63999000\r\n\r\n", "y"); }
void BM_McpLineFeeds(benchmark::State& s) { lines(s, "\n"); }
void BM_McpLineNeverEnds(benchmark::State& s) { lines(s, "a"); }

BENCHMARK(BM_LspSmallFrames)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LspHeaderNeverEnds)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LspOneBodyOverManyReads)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpLineFeeds)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpLineNeverEnds)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
