// An isolated copy of a 20,000-file project without git (the plain route:
// walk, copy, start manifest with a hash of every file, blob store) against
// `cp -a` of the same tree. Each run starts from an empty engine folder so
// no blob is already stored. Reports the median wall time of several runs.
//
//   isolation_bench [files=20000] [runs=5]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "server/engine/engine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Source-like files of 200 to 6,000 bytes in 200 folders.
void generate(const std::string& root, int files) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> size(200, 6000);
  for (int i = 0; i < files; ++i) {
    const std::string dir = root + "/pkg" + std::to_string(i % 200);
    fs::create_directories(dir);
    std::ofstream out(dir + "/file" + std::to_string(i) + ".js");
    int n = size(rng);
    std::string line = "export const value" + std::to_string(i) + " = " + std::to_string(rng()) + ";\n";
    for (int w = 0; w < n; w += static_cast<int>(line.size())) out << line;
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  char tmpl[] = "/tmp/zolva-isolation-bench-XXXXXX";
  const std::string data = mkdtemp(tmpl);
  setenv("ZOLVA_DATA_DIR", data.c_str(), 1);
  generate(data + "/projects/proj", files);
  std::vector<double> ours, cp;
  for (int r = 0; r < runs; ++r) {
    std::error_code ec;
    fs::remove_all(data + "/.zolva_engine", ec);
    bench::run_quiet({"sync"});
    eng::Session s;
    s.id = "a0000000000";
    s.base = "proj";
    s.isolated = true;
    std::string err;
    auto t0 = Clock::now();
    const std::string name = eng::fork_project(s, err);
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (name.empty()) {
      std::fprintf(stderr, "fork failed: %s\n", err.c_str());
      return 1;
    }
    fs::remove_all(data + "/projects/" + name, ec);
    bench::run_quiet({"sync"});
    t0 = Clock::now();
    bench::run_quiet({"cp", "-a", data + "/projects/proj", data + "/projects/cp-copy"});
    cp.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    fs::remove_all(data + "/projects/cp-copy", ec);
  }
  const double a = median(ours), b = median(cp);
  std::printf("files=%d runs=%d  isolated copy: %.0f ms  cp -a: %.0f ms  ratio: %.2f\n", files, runs, a, b, a / b);
  std::error_code ec;
  fs::remove_all(data, ec);
  return 0;
}
