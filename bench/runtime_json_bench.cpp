// The tool runtime's JSON reader and writer on a ~20 MB document, and the
// shortest float form and float parsing on 1,000,000 doubles. The document is
// written by bench/runtime_json_bench.py --write, which also gives Python's
// figures on the same input; its path comes from ZOLVA_JSON_DOC
// (default /tmp/zolva_json_bench.json).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "runtime/floatfmt.h"
#include "runtime/json.h"

namespace {

const std::string& doc_text() {
  static std::string text = [] {
    const char* p = std::getenv("ZOLVA_JSON_DOC");
    std::ifstream in(p ? p : "/tmp/zolva_json_bench.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  return text;
}

const vove::Val& doc_val() {
  static vove::Val v = vove::loads(doc_text());
  return v;
}

const std::vector<double>& doubles() {
  static std::vector<double> ds = [] {
    std::vector<double> out;
    uint64_t s = 0x9E3779B97F4A7C15ull;
    while (out.size() < 1000000) {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      double d;
      std::memcpy(&d, &s, sizeof d);
      if (std::isfinite(d)) out.push_back(d);
    }
    return out;
  }();
  return ds;
}

void BM_loads(benchmark::State& st) {
  const std::string& text = doc_text();
  if (text.empty()) {
    st.SkipWithError("no document: run bench/runtime_json_bench.py --write first");
    return;
  }
  for (auto _ : st) benchmark::DoNotOptimize(vove::loads(text));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_loads)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_dumps(benchmark::State& st) {
  if (doc_text().empty()) {
    st.SkipWithError("no document");
    return;
  }
  const vove::Val& v = doc_val();
  vove::DumpOpts o{int32_t(st.range(0)), false, true, false, false};
  for (auto _ : st) benchmark::DoNotOptimize(vove::dumps(v, o));
}
BENCHMARK(BM_dumps)->Arg(-1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_float_repr(benchmark::State& st) {
  const auto& ds = doubles();
  for (auto _ : st) {
    size_t total = 0;
    for (double d : ds) total += vove::float_repr(d).size();
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_float_repr)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_parse_float(benchmark::State& st) {
  std::vector<std::string> texts;
  for (double d : doubles()) texts.push_back(vove::float_repr(d));
  for (auto _ : st) {
    double sum = 0;
    for (const auto& t : texts) sum += *vove::parse_float(t);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_parse_float)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
