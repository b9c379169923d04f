// Python 3 as an oracle for the number types: a script reads one case per
// line on standard input and prints one answer per line.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/harness.h"

namespace zt_num {

inline std::vector<std::string> py_answers(const std::string& script,
                                           const std::vector<std::string>& cases) {
  zt::CmdOptions opt;
  for (const auto& c : cases) opt.stdin_data += c + "\n";
  opt.timeout_ms = 120000;
  zt::CmdResult r = zt::run({"python3", "-c", script}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t nl = r.out.find('\n', start);
    if (nl == std::string::npos) nl = r.out.size();
    lines.push_back(r.out.substr(start, nl - start));
    start = nl + 1;
  }
  EXPECT_EQ(lines.size(), cases.size()) << r.err;
  lines.resize(cases.size());
  return lines;
}

// Decimal digit strings whose lengths spread over the limb and algorithm
// boundaries (one limb, a few limbs, Karatsuba sizes).
struct DigitGen {
  std::mt19937_64 rng;
  explicit DigitGen(uint64_t seed) : rng(seed) {}

  uint64_t below(uint64_t n) { return rng() % n; }

  std::string digits(size_t len) {
    std::string s;
    int style = static_cast<int>(below(8));
    for (size_t i = 0; i < len; ++i) {
      char c;
      if (style == 0) c = '9';                                  // all nines
      else if (style == 1) c = i == 0 ? '1' : '0';              // a power of ten
      else if (style == 2) c = below(4) ? '0' : '1' + static_cast<char>(below(9));  // sparse
      else c = static_cast<char>('0' + below(10));
      s.push_back(c);
    }
    if (!s.empty() && s[0] == '0') s[0] = '1' + static_cast<char>(below(9));
    return s;
  }

  size_t length(size_t max_len) {
    switch (below(6)) {
      case 0: return 1 + below(9);
      case 1: return 1 + below(20);
      case 2: return 8 + below(3) + 9 * below(4);  // near limb edges
      case 3: return 1 + below(60);
      case 4: return 1 + below(400);
      default: return 1 + below(max_len);
    }
  }

  std::string integer(size_t max_len) {
    std::string s = below(12) == 0 ? "0" : digits(length(max_len));
    return below(2) ? "-" + s : s;
  }
};

}  // namespace zt_num
