// One model turn as the run thread sees it: the stream reader framing a
// turn's event stream delivered in small deltas, and the live preview that
// parses the partial reply again on every progress call (at most one per
// 250 ms), at the sizes a turn reaches: 32 KB for an 8,000-token answer and
// 1 MB for a runaway one.
#include <benchmark/benchmark.h>

#include <string>

#include "server/engine/turns.h"

namespace {

std::string event(const std::string& delta) {
  std::string e = "data: {\"delta\":";
  e += json_escape(delta);
  e += "}\n\n";
  return e;
}

// A turn as a coding model writes it: prose, a C sample, a tool call.
std::string turn_text(size_t size) {
  const std::string unit =
      "The parser reads the header before it checks the length, so a short input runs past the end.\n\n"
      "```c\nstatic int read_header(const uint8_t *p, size_t n) {\n  if (n < 8) return -1;\n  return 0;\n}\n```\n"
      "```tool\n{\"tool\":\"edit_file\",\"path\":\"src/m.c\",\"old_text\":\"return 0;\",\"new_text\":\"return 1;\"}\n```\n";
  std::string t;
  while (t.size() + unit.size() <= size) t += unit;
  t.append(size - t.size(), '.');
  return t;
}

// The body of the chat stream for a text, 16 bytes per delta, cut into
// pieces of 1 KB as a socket hands them over.
std::vector<std::string> stream_pieces(const std::string& text) {
  std::string body;
  for (size_t i = 0; i < text.size(); i += 16) body += event(text.substr(i, 16));
  body += "data: {\"done\":true,\"model\":\"m\"}\n\n";
  std::vector<std::string> pieces;
  for (size_t i = 0; i < body.size(); i += 1024) pieces.push_back(body.substr(i, 1024));
  return pieces;
}

void BM_StreamReader(benchmark::State& state) {
  const std::string text = turn_text(static_cast<size_t>(state.range(0)));
  const std::vector<std::string> pieces = stream_pieces(text);
  size_t bytes = 0;
  for (const auto& p : pieces) bytes += p.size();
  for (auto _ : state) {
    eng::TurnResult t;
    eng::StreamReader r(t, nullptr);
    for (const auto& p : pieces) r.feed(p);
    benchmark::DoNotOptimize(t.text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_StreamReader)->Arg(32 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_LivePreview(benchmark::State& state) {
  const std::string partial = turn_text(static_cast<size_t>(state.range(0))) + "\n```tool\n{\"tool\":\"write_file\"";
  eng::Session s;
  for (auto _ : state) eng::set_live(s, partial);
  state.SetBytesProcessed(static_cast<int64_t>(partial.size()) * state.iterations());
}
BENCHMARK(BM_LivePreview)->Arg(32 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
