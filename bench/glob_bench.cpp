// The agent's glob over a generated project of 60,000 files against find(1)
// with the equivalent test, both in one run over the same tree: ours walks
// the project (the walk every project listing uses) and matches each path
// with the compiled glob; find walks and tests names itself. Also the
// matching alone over the 60,000 paths held in memory. Median of several
// runs, taking turns so that a change in the machine's load falls on both.
//
//   glob_bench [files=60000] [runs=7]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/engine/tools.h"
#include "server/ide/search.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 60,000 empty files: 600 folders of 100 files below src/ and lib/, with a
// mix of extensions, test files and index files.
void generate(const std::string& root, int files) {
  const char* exts[] = {".js", ".ts", ".py", ".md", ".json", ".c", ".h", ".txt"};
  for (int f = 0; f < files; ++f) {
    const int folder = f / 100;
    std::string dir = root + (folder % 2 ? "/lib/m" : "/src/part") + std::to_string(folder / 2) + "/sub" +
                      std::to_string(folder % 3);
    if (f % 100 == 0) fs::create_directories(dir);
    if (f % 100 == 0) {
      std::ofstream(dir + (folder % 4 < 2 ? "/index.js" : "/index.ts"));
      continue;
    }
    std::string name = f % 7 == 0 ? "case" + std::to_string(f) + ".test" : "file" + std::to_string(f);
    std::ofstream(dir + "/" + name + exts[f % 8]);
  }
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

size_t glob_walk(const std::string& root, const eng::GlobPattern& g) {
  size_t n = 0;
  walk_project_files(root, 1000000, [&](const WalkFile& f) {
    if (g.matches(f.rel)) ++n;
    return true;
  });
  return n;
}

size_t count_lines(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return 0;
  size_t n = 0;
  int c;
  while ((c = fgetc(p)) != EOF)
    if (c == '\n') ++n;
  pclose(p);
  return n;
}

struct Case {
  const char* pattern;
  std::string find;  // a shell command printing one line per match
};

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 60000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  char tmpl[] = "/tmp/zolva_glob_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string root = std::string(tmpl) + "/p";
  Clock::time_point t0 = Clock::now();
  generate(root, files);
  std::printf("generated %d files in %.0f ms\n", files, ms_since(t0));

  std::vector<std::string> paths;
  walk_project_files(root, 1000000, [&](const WalkFile& f) {
    paths.push_back(f.rel);
    return true;
  });

  const std::vector<Case> cases = {
      {"*.js", "find " + root + " -type f -name '*.js'"},
      // find's "*" also crosses "/"; the tree has no deeper files these
      // would take, so the counts agree. Both look at every path.
      {"src/**/*.test.js", "find " + root + " -type f -path '" + root + "/src/*.test.js'"},
      {"lib/*/*/index.{js,ts}", "find " + root + " -type f \\( -path '" + root + "/lib/*/*/index.js' -o -path '" +
                                    root + "/lib/*/*/index.ts' \\)"},
  };
  std::printf("\n%zu paths, median of %d runs\n\n| pattern | matches | glob (walk + match) | find | match only |\n"
              "|---|---|---|---|---|\n",
              paths.size(), runs);
  for (const Case& c : cases) {
    eng::GlobPattern g = eng::compile_glob(c.pattern);
    const size_t want = count_lines(c.find + " 2>/dev/null");
    std::vector<double> ours, find, only;
    size_t got = 0;
    for (int r = 0; r < runs; ++r) {
      t0 = Clock::now();
      got = glob_walk(root, g);
      ours.push_back(ms_since(t0));
      t0 = Clock::now();
      count_lines(c.find + " 2>/dev/null");
      find.push_back(ms_since(t0));
      t0 = Clock::now();
      size_t n = 0;
      for (const std::string& p : paths) n += g.matches(p);
      only.push_back(ms_since(t0));
      if (n != got) std::printf("matching alone found another number!\n");
    }
    if (got != want) std::printf("find found %zu, glob %zu!\n", want, got);
    std::printf("| %s | %zu | %.1f ms | %.1f ms | %.1f ms |\n", c.pattern, got, median(ours), median(find),
                median(only));
  }
  if (!std::getenv("ZOLVA_BENCH_KEEP")) fs::remove_all(tmpl);
  return 0;
}
