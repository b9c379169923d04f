// Python 3 as an oracle for the number types: a script reads one case per
// line on standard input and prints one answer per line.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/python_oracle.h"

namespace zt_num {

inline std::vector<std::string> py_answers(const std::string& script,
                                           const std::vector<std::string>& cases) {
  std::string input;
  for (const auto& c : cases) input += c + "\n";
  zt::PythonRun r = zt::python_lines(script, input, 120000);
  EXPECT_EQ(r.lines.size(), cases.size()) << r.err;
  r.lines.resize(cases.size());
  return r.lines;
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

// Decimal texts: mostly money-like sizes, some long coefficients, exponents
// near each other and far apart, zeros of both signs and the infinities.
inline std::string random_decimal(DigitGen& g, bool specials = true) {
  uint64_t pick = g.below(40);
  std::string sign = g.below(2) ? "-" : "";
  if (specials && pick == 0) return sign + "Infinity";
  if (specials && pick == 1) return "NaN";
  std::string coeff = pick < 4 ? std::string(1 + g.below(3), '0') : g.digits(g.length(pick < 10 ? 80 : 35));
  long long exp;
  switch (g.below(8)) {
    case 0: exp = static_cast<long long>(g.below(2001)) - 1000; break;
    case 1: exp = static_cast<long long>(g.below(61)) - 50; break;
    default: exp = static_cast<long long>(g.below(21)) - 12; break;
  }
  return sign + coeff + "E" + std::to_string(exp);
}

}  // namespace zt_num
