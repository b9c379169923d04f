// The site checker's scan of a stylesheet for url() and @import references,
// on a 4 MiB sheet with 100,000 references and an unclosed comment at its end,
// against the same sheet cut to a tenth: the time should grow linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "tools/vevazizov_master/site/site.h"

namespace {

std::string sheet(int refs, size_t bytes) {
  std::string css;
  for (int i = 0; i < refs; ++i) {
    css += ".c" + std::to_string(i) + " { background: url(\"img/a" + std::to_string(i) + ".png\") no-repeat; }\n";
    if (i % 100 == 0) css += "@import 'more" + std::to_string(i) + ".css';\n/* a note */\n";
  }
  while (css.size() < bytes) css += "/* padding padding padding padding */\n";
  return css + "/* never closed";
}

void BM_CssUrls(benchmark::State& state) {
  const std::string css = sheet(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  size_t found = 0;
  for (auto _ : state) {
    found = vevazizov::master_sitecheck::css_urls(css).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["refs"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * css.size()));
}
BENCHMARK(BM_CssUrls)->Args({10000, 419430})->Args({50000, 2097152})->Args({100000, 4194304})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
