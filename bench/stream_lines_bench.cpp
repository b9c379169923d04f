// Line splitting of the two event-stream readers (a provider's stream_write
// and OpenCode's opencode_write) over the shapes that hurt a reader which
// searches its whole buffer again, or moves it, after every read: one long
// line arriving in small reads (at two sizes, so the two show whether the
// cost grows linearly), and many short lines in one read. The lines are
// comments and keep-alives, which the readers skip, so only the splitting
// is timed; bytes per second are reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "server/llm/llm.h"

namespace {

// A line of `size` bytes without its line feed, then the feed.
std::string long_line(size_t size) { return ": " + std::string(size - 3, 'x') + "\n"; }

// `count` keep-alive lines.
std::string many_lines(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += ": keep-alive " + std::to_string(i) + "\n";
  return s;
}

template <class Feed>
void feed_in_reads(benchmark::State& state, const std::string& body, size_t read, Feed feed) {
  for (auto _ : state) {
    for (size_t at = 0; at < body.size(); at += read) {
      const size_t n = std::min(read, body.size() - at);
      if (feed(body.data() + at, n) != n) state.SkipWithError("the reader stopped");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void provider(benchmark::State& state, const std::string& body, size_t read) {
  feed_in_reads(state, body, read, [](const char* p, size_t n) {
    static StreamState st;
    return stream_write(const_cast<char*>(p), 1, n, &st);
  });
}

void opencode(benchmark::State& state, const std::string& body, size_t read) {
  feed_in_reads(state, body, read, [](const char* p, size_t n) {
    static OpenCodeStream st;
    return opencode_write(const_cast<char*>(p), 1, n, &st);
  });
}

void BM_ProviderLongLine(benchmark::State& state) {
  provider(state, long_line(static_cast<size_t>(state.range(0))), 1024);
}
void BM_OpenCodeLongLine(benchmark::State& state) {
  opencode(state, long_line(static_cast<size_t>(state.range(0))), 1024);
}
void BM_ProviderManyLinesOneRead(benchmark::State& state) {
  const std::string body = many_lines(static_cast<size_t>(state.range(0)));
  provider(state, body, body.size());
}
void BM_OpenCodeManyLinesOneRead(benchmark::State& state) {
  const std::string body = many_lines(static_cast<size_t>(state.range(0)));
  opencode(state, body, body.size());
}

BENCHMARK(BM_ProviderLongLine)->Arg(256 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCodeLongLine)->Arg(256 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProviderManyLinesOneRead)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCodeManyLinesOneRead)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
