// Parse and dump speed of the server's Json against nlohmann-json, on the
// shapes the server handles most: a long chat request, a provider stream
// chunk, a large statistics file and a project file tree.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "server/json.h"

namespace {

std::string chat_request() {
  std::string s = "{\"mode\":\"coding\",\"language\":\"auto\",\"messages\":[";
  for (int i = 0; i < 24; ++i) {
    if (i) s += ',';
    s += "{\"role\":\"";
    s += i % 2 ? "assistant" : "user";
    s += "\",\"content\":\"";
    for (int k = 0; k < 400; ++k) s += "Line of text with \\\"quotes\\\", tabs\\t and \\u00e9 accents. ";
    s += "\"}";
  }
  s += "],\"files\":true,\"max_tokens\":4096}";
  return s;
}

std::string stream_chunk() {
  return "{\"id\":\"chatcmpl-123\",\"object\":\"chat.completion.chunk\",\"created\":1733000000,"
         "\"model\":\"some/model:free\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\" the\"},"
         "\"finish_reason\":null}]}";
}

std::string stats_file() {
  std::string s = "{";
  for (int i = 0; i < 20000; ++i) {
    if (i) s += ',';
    s += "\"provider" + std::to_string(i % 40) + ":model-" + std::to_string(i) +
         "\":{\"ok\":" + std::to_string(i * 7 % 1000) + ",\"fail\":" + std::to_string(i % 13) +
         ",\"avg_ms\":" + std::to_string(1234.5 + i) + ",\"last\":1733000000123,\"reason\":\"quota exceeded\"}";
  }
  return s + "}";
}

std::string file_tree() {
  std::string s = "{\"files\":[";
  for (int i = 0; i < 3000; ++i) {
    if (i) s += ',';
    s += "{\"path\":\"src/module" + std::to_string(i / 50) + "/file" + std::to_string(i) +
         ".ts\",\"size\":" + std::to_string(i * 37) + ",\"dir\":false}";
  }
  return s + "],\"truncated\":false}";
}

const std::string& doc(int which) {
  static const std::string docs[] = {chat_request(), stream_chunk(), stats_file(), file_tree()};
  return docs[which];
}

const char* kNames[] = {"chat_request", "stream_chunk", "stats_file", "file_tree"};

void BM_ParseZolva(benchmark::State& st) {
  const std::string& d = doc(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(parse_json(d));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * d.size()));
  st.SetLabel(kNames[st.range(0)]);
}

void BM_ParseNlohmann(benchmark::State& st) {
  const std::string& d = doc(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(d));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * d.size()));
  st.SetLabel(kNames[st.range(0)]);
}

void BM_DumpZolva(benchmark::State& st) {
  const std::string& d = doc(static_cast<int>(st.range(0)));
  Json v = parse_json(d);
  for (auto _ : st) benchmark::DoNotOptimize(dump_json(v));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * d.size()));
  st.SetLabel(kNames[st.range(0)]);
}

void BM_DumpNlohmann(benchmark::State& st) {
  const std::string& d = doc(static_cast<int>(st.range(0)));
  nlohmann::json v = nlohmann::json::parse(d);
  for (auto _ : st) benchmark::DoNotOptimize(v.dump());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * d.size()));
  st.SetLabel(kNames[st.range(0)]);
}

// How fast a hostile body of nothing but '[' is refused.
void BM_RefuseDeepNesting(benchmark::State& st) {
  const std::string d(12000000, '[');
  for (auto _ : st) {
    try {
      parse_json(d);
    } catch (const std::exception&) {
    }
  }
}

BENCHMARK(BM_ParseZolva)->DenseRange(0, 3);
BENCHMARK(BM_ParseNlohmann)->DenseRange(0, 3);
BENCHMARK(BM_DumpZolva)->DenseRange(0, 3);
BENCHMARK(BM_DumpNlohmann)->DenseRange(0, 3);
BENCHMARK(BM_RefuseDeepNesting);

}  // namespace

BENCHMARK_MAIN();
