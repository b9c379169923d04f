// NFC and NFD speed of vove::uni::normalize against Python's
// unicodedata.normalize on the same 50 MB of mixed text (ASCII words,
// precomposed and decomposed Latin, Greek, Cyrillic, CJK, Hangul syllables
// and jamo, compatibility characters, emoji). A plain program: it writes the
// text to a temporary file, times both sides and prints MB/s.
//   ./normalize_bench [megabytes]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "runtime/unicodedata.h"

namespace {

std::string mixed_text(std::size_t bytes) {
  const std::vector<std::string> words = {
      "the ",   "server ",      "runs ",          "tools ",      "and ",        "caf\xC3\xA9 ",
      "na\xC3\xAFve ",          "M\xC3\xBCnchen ", "re\xCC\x81sume\xCC\x81 ",     "A\xCC\x8A ",
      "\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xBF\xCF\x82 ",  // Greek with tonos
      "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ",  // Cyrillic
      "\xE4\xBE\x8B\xE5\xAD\x90\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 ",
      "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 ",              // Hangul syllables
      "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB ",              // Hangul jamo
      "\xEF\xAC\x81le \xE2\x91\xA0 ",                       // compatibility characters
      "\xF0\x9F\x98\x80 ",      "x\xCC\xA3\xCC\x87 ", "\xE1\xBA\xA0\xCC\x82 ", "1234 ", "\n"};
  std::mt19937 rng(1);
  std::string out;
  out.reserve(bytes + 64);
  while (out.size() < bytes) out += words[rng() % words.size()];
  return out;
}

double seconds_best_of(int runs, const std::string& form, const std::string& text, std::size_t* out_size) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    std::string r = vove::uni::normalize(form, text);
    auto t1 = std::chrono::steady_clock::now();
    *out_size = r.size();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  std::string text = mixed_text(mb << 20);
  char path[] = "/tmp/normalize_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::perror("temporary file");
    return 1;
  }
  close(fd);
  double mbytes = static_cast<double>(text.size()) / (1 << 20);
  std::printf("text: %.1f MB of mixed text\n", mbytes);
  std::printf("%-6s %12s %12s\n", "form", "vove MB/s", "python MB/s");
  for (const char* form : {"NFC", "NFD", "NFKC"}) {
    std::size_t out_size = 0;
    double ours = seconds_best_of(3, form, text, &out_size);
    // The peer times only the call itself, best of three, on the same bytes.
    std::string cmd = std::string("python3 -c \"import sys,time,unicodedata as u\n"
                                  "s=open(sys.argv[1],encoding='utf-8').read()\nb=1e9\n"
                                  "for _ in range(3):\n t=time.perf_counter(); r=u.normalize('") +
                      form + "',s); b=min(b,time.perf_counter()-t)\nprint(b)\" " + path;
    double theirs = 0;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      if (std::fscanf(p, "%lf", &theirs) != 1) theirs = 0;
      pclose(p);
    }
    std::printf("%-6s %12.1f %12.1f\n", form, mbytes / ours, theirs > 0 ? mbytes / theirs : 0.0);
  }
  unlink(path);
  return 0;
}
