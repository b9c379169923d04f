// Text search over a generated project of 20,000 files: the "search" handler
// (called directly on a socket pair, so HTTP parsing is not counted) on all
// cores and forced onto one thread, against grep -rn (one thread) and
// ripgrep (all cores) on the same tree with matching options. Queries are
// chosen to stay under the 2,000-hit limit, so every program reads the whole
// tree. Reports the median wall time of several runs, the runs of the four
// taking turns so that a change in the machine's load falls on all of them.
//
//   search_bench [files=20000] [runs=5]
//
// With ZOLVA_BENCH_KEEP set the generated tree is left in place (its path is
// printed first), for profiling or comparing answers.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "server/base/base.h"
#include "server/ide/ide.h"
#include "server/ide/search.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 20,000 files of about 40 lines each in 100 folders; rare words are planted
// so that each query finds a few hundred lines.
void generate(const std::string& root, int files) {
  std::mt19937 rng(42);
  std::vector<std::string> vocab;
  const char* syllables[] = {"ka", "lo", "mi", "ren", "ta", "vo", "shi", "por", "en", "du", "qua", "ber"};
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    int n = 2 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k) w += syllables[rng() % std::size(syllables)];
    vocab.push_back(w);
  }
  for (int f = 0; f < files; ++f) {
    const std::string dir = root + "/src" + std::to_string(f % 100);
    if (f < 100) fs::create_directories(dir);
    std::ofstream out(dir + "/file" + std::to_string(f) + ".txt");
    for (int line = 0; line < 40; ++line) {
      std::string text;
      int words = 4 + static_cast<int>(rng() % 10);
      for (int w = 0; w < words; ++w) {
        unsigned r = rng() % 20000;
        if (r == 0) text += "Zephyrine " + std::to_string(rng() % 1000);
        else if (r < 3) text += "cat";
        else if (r < 6) text += "concat";
        else text += vocab[rng() % vocab.size()];
        text += ' ';
      }
      out << text << '\n';
    }
  }
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One call of the handler; returns the number of matches it answered.
int run_ours(const std::string& dir, const std::string& body_text) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  std::string reply;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
  });
  ide_search(sv[0], dir, parse_json(body_text));
  close(sv[0]);
  reader.join();
  close(sv[1]);
  size_t body = reply.find("\r\n\r\n");
  if (body == std::string::npos) return -1;
  Json answer = parse_json(reply.substr(body + 4));
  return static_cast<int>(answer.get("matches")->number_or(-1));
}


struct Query {
  const char* name;
  const char* body;
  std::vector<std::string> grep;
  std::vector<std::string> rg;
};

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  char tmpl[] = "/tmp/zolva_search_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = std::string(tmpl) + "/p";
  Clock::time_point t0 = Clock::now();
  generate(dir, files);
  std::printf("generated %d files in %.0f ms under %s\n", files, ms_since(t0), dir.c_str());

  const std::vector<Query> queries = {
      {"plain, any case", R"({"query":"zephyrine"})", {"grep", "-rniF", "zephyrine", dir},
       {"rg", "-niF", "--no-ignore", "--hidden", "zephyrine", dir}},
      {"plain, exact case", R"({"query":"Zephyrine","case":true})", {"grep", "-rnF", "Zephyrine", dir},
       {"rg", "-nF", "--no-ignore", "--hidden", "Zephyrine", dir}},
      {"whole word", R"({"query":"cat","word":true})", {"grep", "-rniwF", "cat", dir},
       {"rg", "-niwF", "--no-ignore", "--hidden", "cat", dir}},
      {"pattern", R"({"query":"zeph[a-z]+ne\\s+9\\d","regex":true})", {"grep", "-rniE", "zeph[a-z]+ne\\s+9[0-9]", dir},
       {"rg", "-ni", "--no-ignore", "--hidden", "zeph[a-z]+ne\\s+9\\d", dir}},
      {"pattern, leading class", R"({"query":"[a-z]+ine 99","regex":true})", {"grep", "-rniE", "[a-z]+ine 99", dir},
       {"rg", "-ni", "--no-ignore", "--hidden", "[a-z]+ine 99", dir}},
  };

  std::printf("\n%u threads, median of %d runs\n", WalkThreads().count, runs);
  std::printf("\n| query | matches | search | search, one thread | grep -rn | ripgrep | ripgrep / search |\n"
              "|---|---|---|---|---|---|---|\n");
  for (const Query& q : queries) {
    std::vector<double> ours, single, grep, rg;
    int matches = 0;
    bool have_grep = true, have_rg = true;
    run_ours(dir, q.body);  // warms the page cache
    for (int r = 0; r < runs; ++r) {
      t0 = Clock::now();
      matches = run_ours(dir, q.body);
      ours.push_back(ms_since(t0));
      set_walk_threads(1);
      t0 = Clock::now();
      if (run_ours(dir, q.body) != matches) std::printf("one thread found another number of matches!\n");
      single.push_back(ms_since(t0));
      set_walk_threads(0);
      t0 = Clock::now();
      have_grep = bench::run_quiet(q.grep, 1) && have_grep;
      grep.push_back(ms_since(t0));
      t0 = Clock::now();
      have_rg = bench::run_quiet(q.rg, 1) && have_rg;
      rg.push_back(ms_since(t0));
    }
    auto cell = [](bool have, const std::vector<double>& v) {
      return have ? std::to_string(static_cast<int>(median(v) + 0.5)) + " ms" : std::string("n/a");
    };
    char ratio[32] = "n/a";
    if (have_rg) std::snprintf(ratio, sizeof ratio, "%.2f", median(rg) / median(ours));
    std::printf("| %s | %d | %d ms | %d ms | %s | %s | %s |\n", q.name, matches, static_cast<int>(median(ours) + 0.5),
                static_cast<int>(median(single) + 0.5), cell(have_grep, grep).c_str(), cell(have_rg, rg).c_str(),
                ratio);
  }
  if (!std::getenv("ZOLVA_BENCH_KEEP")) fs::remove_all(tmpl);
  return 0;
}
