// Small fixtures shared by the qv tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "runtime/errors.h"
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

// The "qv: ..." line a failing call prints, and that it ended the run with 1.
inline std::string failure(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  int code = -1;
  try {
    f();
  } catch (const vove::Exit& e) {
    code = e.code;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1) << err;
  return err;
}

// "W H\n" and the RGBA bytes in hex, as python reads the PNG.
inline std::string pixels(const std::string& path) {
  return zt::run({"python3", fixtures(), "png-read", path}).out;
}

}  // namespace qvt
