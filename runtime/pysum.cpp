/*
 * Sums doubles in order, gathering each addition's rounding error separately.
 */
#include "runtime/pysum.h"

#include <cmath>

namespace vove {

double py_sum(const double* xs, std::size_t n) {
  double s = 0.0, c = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = xs[i], t = s + x;
    // With s = 1e16 and x = 1, t stays 1e16 and c gains the lost 1.
    c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
    s = t;
  }
  // An infinite x turns c into NaN, which would spoil an infinite s.
  return (c != 0.0 && std::isfinite(c)) ? s + c : s;
}

}  // namespace vove
