#include "runtime/pysum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The figures Python's sum() of floats gives for these lists since it
// compensates (3.12 on; this machine's 3.11 still adds plainly).
TEST(PySum, CompensatesAsPythonsSumDoes) {
  EXPECT_EQ(vove::py_sum(std::vector<double>(10, 0.1)), 1.0);
  EXPECT_EQ(vove::py_sum({1e100, 1.0, -1e100}), 1.0);
  EXPECT_EQ(vove::py_sum({0.1, 0.2, 0.3}), 0.6);
  EXPECT_EQ(vove::py_sum({}), 0.0);
  // A correction that is not finite is left out, as Python leaves it.
  EXPECT_TRUE(std::isinf(vove::py_sum({1e308, 1e308})));
  EXPECT_TRUE(std::isnan(vove::py_sum({INFINITY, -INFINITY})));
  const double xs[] = {1e16, 1, -1e16};
  EXPECT_EQ(vove::py_sum(xs, 3), 1.0);
}

}  // namespace
