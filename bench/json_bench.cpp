// Parse and dump speed of the server's Json against nlohmann-json and
// simdjson's DOM, on the shapes the server handles most: a long chat request,
// a provider stream chunk, a large statistics file and a project file tree.
// Each parse also reports the heap it keeps per member (every object member
// and array element).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simdjson.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "server/base/base.h"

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

// The statistics file as the server itself writes it: members in key order.
std::string stats_file_as_written() { return dump_json(parse_json(stats_file())); }

const std::string& doc(int which) {
  static const std::string docs[] = {chat_request(), stream_chunk(), stats_file(), file_tree(),
                                     stats_file_as_written()};
  return docs[which];
}

const char* kNames[] = {"chat_request", "stream_chunk", "stats_file", "file_tree", "stats_file_sorted"};

// Object members plus array elements: every value but the root.
size_t members_of(const Json& v) {
  size_t n = 0;
  if (v.is_array()) {
    for (const Json& e : v.as_array()) n += 1 + members_of(e);
  } else if (v.is_object()) {
    for (const auto& [k, e] : v.as_object()) n += 1 + members_of(e);
  }
  return n;
}

size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Heap bytes that `make` leaves allocated while its results live, per member.
// Small documents are made many times over, so that the allocator's caches of
// freed blocks do not hide what one copy holds. The copies are made on a
// thread of their own, whose caches (the allocator's and the reader's cache
// of freed member lists) start empty, so no block freed by the timed loop is
// taken for free.
template <class Make>
double heap_per_member(Make make, size_t members, size_t copies = 0) {
  if (members == 0) return 0;
  if (copies == 0) copies = std::max<size_t>(1, 200000 / members);
  double per_member = 0;
  std::thread([&] {
    std::vector<decltype(make())> kept;
    kept.reserve(copies);
    const size_t before = heap_in_use();
    for (size_t i = 0; i < copies; ++i) kept.push_back(make());
    const size_t after = heap_in_use();
    benchmark::DoNotOptimize(kept);
    per_member = static_cast<double>(after - before) / static_cast<double>(copies * members);
  }).join();
  return per_member;
}

void BM_ParseZolva(benchmark::State& st) {
  const std::string& d = doc(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(parse_json(d));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * d.size()));
  st.SetLabel(kNames[st.range(0)]);
  const size_t members = members_of(parse_json(d));
  st.counters["members"] = static_cast<double>(members);
  st.counters["heap_per_member"] = heap_per_member([&] { return parse_json(d); }, members);
}

void BM_ParseNlohmann(benchmark::State& st) {
  const std::string& d = doc(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(d));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * d.size()));
  st.SetLabel(kNames[st.range(0)]);
  const size_t members = members_of(parse_json(d));
  st.counters["heap_per_member"] = heap_per_member([&] { return nlohmann::json::parse(d); }, members);
}

// simdjson's DOM parse as its documentation shows it: one parser reused over
// the documents, the text padded once beforehand. Its memory is that of one
// parser that has read the document (its buffers grow with the text).
void BM_ParseSimdjson(benchmark::State& st) {
  const std::string& d = doc(static_cast<int>(st.range(0)));
  const simdjson::padded_string padded(d);
  simdjson::dom::parser parser;
  for (auto _ : st) {
    simdjson::dom::element e;
    if (parser.parse(padded).get(e) != simdjson::SUCCESS) st.SkipWithError("simdjson refused the document");
    benchmark::DoNotOptimize(e);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * d.size()));
  st.SetLabel(kNames[st.range(0)]);
  const size_t members = members_of(parse_json(d));
  st.counters["heap_per_member"] = heap_per_member(
      [&] {
        auto p = std::make_unique<simdjson::dom::parser>();
        simdjson::dom::element e;
        const auto error = p->parse(padded).get(e);
        benchmark::DoNotOptimize(error);
        return p;
      },
      members, 1);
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

BENCHMARK(BM_ParseZolva)->DenseRange(0, 4);
BENCHMARK(BM_ParseNlohmann)->DenseRange(0, 4);
BENCHMARK(BM_ParseSimdjson)->DenseRange(0, 4);
BENCHMARK(BM_DumpZolva)->DenseRange(0, 3);
BENCHMARK(BM_DumpNlohmann)->DenseRange(0, 3);
BENCHMARK(BM_RefuseDeepNesting);

}  // namespace

BENCHMARK_MAIN();
