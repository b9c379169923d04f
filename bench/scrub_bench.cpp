// The report scrubber on large reports: a realistic mix (log lines with home
// paths, e-mail addresses, keys, signed tokens, header lines and long
// hashes) and hostile shapes that a backtracking engine handles badly (one
// run of letters, "a@" repeated, "eyJ" repeated, keywords followed by
// endless separators). Each at 1 MB and 10 MB, so the two can be compared
// for linear time.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "server/quality/quality.h"

namespace {

std::string repeat_to(const std::string& unit, size_t n) {
  std::string s;
  s.reserve(n + unit.size());
  while (s.size() < n) s += unit;
  s.resize(n);
  return s;
}

std::string mixed(size_t n) {
  const char* lines[] = {
      "2026-12-18T01:02:03Z error in /home/alice/work/app/src/main.cpp:120: cannot open file\n",
      "Authorization: Bearer sk-proj-abcdefghijklmnopqrstuvwxyz0123456789ABCD\n",
      "contact bob.smith+zolva@mail.example.co.uk for C:\\Users\\Bob\\AppData\\Local\\x\n",
      "token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U\n",
      "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 ok\n",
      "plain text of a user's message, with nothing secret in it at all, just words.\n",
      "git clone https://ann:hunter22@git.example.org/team/repo.git\n",
  };
  std::mt19937 rng(7);
  std::string s;
  s.reserve(n + 200);
  while (s.size() < n) s += lines[rng() % 7];
  s.resize(n);
  return s;
}

std::string shape(int kind, size_t n) {
  switch (kind) {
    case 0: return mixed(n);
    case 1: return std::string(n, 'a');
    case 2: return repeat_to("a@", n);
    case 3: return repeat_to("eyJ", n);
    default: return "token" + repeat_to(":", n);
  }
}

void BM_scrub(benchmark::State& state) {
  const std::string text = shape(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(scrub_report(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  const char* names[] = {"mixed", "letters", "a@", "eyJ", "token:::"};
  state.SetLabel(names[state.range(0)]);
}

}  // namespace

BENCHMARK(BM_scrub)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1 << 20, 10 << 20}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
