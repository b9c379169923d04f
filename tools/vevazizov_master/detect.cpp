// The machine-text detection panel's shared pieces.
#include <algorithm>
#include <cmath>

#include "runtime/errors.h"
#include "tools/vevazizov_master/content.h"

namespace vevazizov::master_detect {

std::string bar(double pct, int width) {
  // nearbyint rounds half to even under the default rounding mode, as round() does in Python.
  const double n = std::nearbyint(double(width) * (pct / 100.0));
  if (std::isnan(n)) throw vove::PyErr("ValueError", "cannot convert float NaN to integer");
  if (std::fabs(n) > 1e9) throw vove::PyErr("OverflowError", "cannot fit 'int' into an index-sized integer");
  const long long hashes = (long long)std::max(n, 0.0);
  const long long dots = (long long)std::max(double(width) - n, 0.0);
  return std::string(size_t(hashes), '#') + std::string(size_t(dots), '.');
}

}  // namespace vevazizov::master_detect
