// Python's sum() of floats: Neumaier's compensated sum, the correction added
// at the end only when it is finite. Tools that reproduce Python's figures
// add their floats through it.
#pragma once

#include <cstddef>
#include <vector>

namespace vove {

double py_sum(const double* xs, std::size_t n);
inline double py_sum(const std::vector<double>& xs) { return py_sum(xs.data(), xs.size()); }

}  // namespace vove
