// Compiling a pattern of many alternatives ("w00000|w00001|...", a "match any of these
// words" list) against python3's re.compile: time and peak memory per size.
// Each size compiles in a fresh process, so the peak resident size it adds is
// its own; python3 runs the same pattern the same way.
//
//   re_compile_bench [alternatives...]     default 1000 4000 10000 20000
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/re.h"
#include "runtime/text.h"

namespace {

namespace re = vove::re;

// Word i is "w" and five digits, so that no word is the start of another and
// the leftmost match is the whole word searched for.
std::string word(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "w%05d", i);
  return buf;
}

std::string words(int n) {
  std::string p;
  for (int i = 0; i < n; ++i) {
    if (i) p += '|';
    p += word(i);
  }
  return p;
}

long max_rss_kb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// The child: compile once, check that the last word is found, print "ms kb".
int one(int n) {
  const std::string pattern = words(n);
  const std::string last = word(n - 1);
  const std::string text = "none of these, then " + last + ".";
  const long before = max_rss_kb();
  const auto t0 = std::chrono::steady_clock::now();
  re::Regex r(pattern);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const long after = max_rss_kb();
  const re::Match m = r.search(vove::to_u32(text));
  if (m.group(0) != last) {
    std::fprintf(stderr, "wrong match for %d alternatives\n", n);
    return 1;
  }
  std::printf("%.1f %ld\n", ms, after - before);
  return 0;
}

const char* const kPython = R"PY(
import re, resource, sys, time
n = int(sys.argv[1])
p = "|".join("w%05d" % i for i in range(n))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t = time.perf_counter()
r = re.compile(p)
ms = (time.perf_counter() - t) * 1000
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
assert r.search("then w%05d." % (n - 1)).group(0) == "w%05d" % (n - 1)
print("%.1f %d" % (ms, after - before))
)PY";

bool run_line(const std::string& cmd, double* ms, long* kb) {
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return false;
  bool ok = std::fscanf(f, "%lf %ld", ms, kb) == 2;
  return pclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--one") return one(std::atoi(argv[2]));
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 4000, 10000, 20000};

  char script[] = "/tmp/re_compile_bench_XXXXXX";
  int fd = mkstemp(script);
  if (fd < 0 || write(fd, kPython, std::char_traits<char>::length(kPython)) < 0) return 1;
  close(fd);
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return 1;
  self[len] = 0;

  std::printf("| alternatives | vove ms | vove peak MB | CPython ms | CPython peak MB |\n|---|---|---|---|---|\n");
  for (int n : sizes) {
    // Best time of three runs; the peak is the same each time.
    double ours = 1e18, py = 1e18, ms = 0;
    long ours_kb = 0, py_kb = 0, kb = 0;
    bool ok = true, py_ok = true;
    for (int k = 0; k < 3; ++k) {
      if (run_line(std::string(self) + " --one " + std::to_string(n), &ms, &kb)) {
        ours = std::min(ours, ms);
        ours_kb = std::max(ours_kb, kb);
      } else {
        ok = false;
      }
      if (run_line("python3 " + std::string(script) + " " + std::to_string(n), &ms, &kb)) {
        py = std::min(py, ms);
        py_kb = std::max(py_kb, kb);
      } else {
        py_ok = false;
      }
    }
    auto shown = [](bool good, double v) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1f", v);
      return good ? std::string(buf) : std::string("failed");
    };
    std::printf("| %d | %s | %.1f | %s | %.1f |\n", n, shown(ok, ours).c_str(), ours_kb / 1024.0,
                shown(py_ok, py).c_str(), py_kb / 1024.0);
    std::fflush(stdout);
  }
  unlink(script);
  return 0;
}
