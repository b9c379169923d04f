// Small fixtures shared by the qv tests.
#pragma once

#include <cstddef>
#include <string>

#include "support/harness.h"

namespace qvt {

// The generator script of the qv fixtures (fake installs, PNGs, fonts).
inline std::string fixtures() { return std::string(zt::source_dir()) + "/tests/tools/modder/fixtures.py"; }

// n bytes that do not deflate, from a small linear congruential generator;
// the same seed gives the same bytes.
inline std::string noise(std::size_t n, unsigned seed) {
  std::string b(n, '\0');
  for (char& c : b) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  return b;
}

}  // namespace qvt
