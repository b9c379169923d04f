// The numeric core every 3D unit shares: matrix product and inverse, and
// filtered texture lookups in linear light.
#include <cmath>

#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/models/models.h"

namespace vevazizov::modder::r3d {

// Holds the matrix, colour and texture arithmetic that works on plain values, with the sRGB table
// as the one piece of shared state. A texture lookup turns (u, v) into four neighbouring texels
// through the edge rule, decodes their colours through the table and blends them by distance. The
// matrix functions return new values and leave their arguments alone.
M4 operator*(const M4& a, const M4& b) {
  M4 o;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[4 * r + k] * b.m[4 * k + c];
      o.m[4 * r + c] = s;
    }
  return o;
}

M4 inverse(const M4& m) {
  double a[4][8];
  // The left half starts as m, the right half as the identity; once the left is reduced to the
  // identity, the right holds the inverse.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) a[r][c] = c < 4 ? m.m[4 * r + c] : (c - 4 == r ? 1.0 : 0.0);
  for (int c = 0; c < 4; ++c) {
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    // Also a NaN pivot: no inverse can come of it.
    if (!(std::fabs(a[p][c]) >= 1e-300)) return M4{};
    if (p != c)
      for (int k = 0; k < 8; ++k) std::swap(a[c][k], a[p][k]);
    // Copied first, because the loop overwrites a[c][c] itself; f below is a copy for the same
    // reason.
    const double piv = a[c][c];
    for (int k = 0; k < 8; ++k) a[c][k] /= piv;
    for (int r = 0; r < 4; ++r) {
      if (r == c || a[r][c] == 0) continue;
      const double f = a[r][c];
      for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
    }
  }
  M4 o;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) o.m[4 * r + c] = a[r][c + 4];
  return o;
}

const std::array<float, 256>& srgb_lut() {
  // A function-local static is initialised once even when several render threads arrive together.
  static const std::array<float, 256> lut = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      t[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return lut;
}

namespace {

// Needs n > 0, and repeat wins over mirror. With n = 4, index -1 gives 3 when repeating, 0 when
// mirroring or clamping; index 5 gives 1, 2 and 3.
std::int64_t wrap(std::int64_t i, std::int64_t n, bool repeat, bool mirror) {
  if (repeat) {
    std::int64_t r = i % n;
    return r < 0 ? r + n : r;
  }
  if (mirror) {
    std::int64_t m = i % (2 * n);
    if (m < 0) m += 2 * n;
    return m < n ? m : 2 * n - 1 - m;
  }
  return i < 0 ? 0 : i > n - 1 ? n - 1 : i;
}

}  // namespace

void Tex::sample(double u, double v, float* out) const {
  if (w <= 0 || h <= 0) {
    out[0] = out[1] = out[2] = out[3] = 1.0f;
    return;
  }
  // The half texel puts texel centres on whole numbers: w = 4 and u = 0.5 give x = 1.5, an even
  // mix of columns 1 and 2.
  const double x = u * static_cast<double>(w) - 0.5, y = v * static_cast<double>(h) - 0.5;
  const double fxf = std::floor(x), fyf = std::floor(y);
  // Coordinates far outside the texture (or not numbers) are held to a range
  // where the integer conversion is defined; wrapping makes them equivalent.
  auto to_i = [](double f) -> std::int64_t {
    if (!(f > -4e18)) return -4000000000000000000LL;
    if (f > 4e18) return 4000000000000000000LL;
    return static_cast<std::int64_t>(f);
  };
  const std::int64_t x0 = to_i(fxf), y0 = to_i(fyf);
  const double fx = x - fxf, fy = y - fyf;
  const std::int64_t i0 = wrap(x0, w, repeat_s, mirror_s), i1 = wrap(x0 + 1, w, repeat_s, mirror_s);
  const std::int64_t j0 = wrap(y0, h, repeat_t, mirror_t), j1 = wrap(y0 + 1, h, repeat_t, mirror_t);
  const auto& lut = srgb_lut();
  const std::uint8_t* t[4] = {&px[static_cast<std::size_t>((j0 * w + i0) * 4)], &px[static_cast<std::size_t>((j0 * w + i1) * 4)],
                              &px[static_cast<std::size_t>((j1 * w + i0) * 4)], &px[static_cast<std::size_t>((j1 * w + i1) * 4)]};
  const double wt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  for (int c = 0; c < 4; ++c) {
    double s = 0;
    // Alpha is already linear, so it skips the table.
    for (int k = 0; k < 4; ++k) s += static_cast<double>(c < 3 ? lut[t[k][c]] : t[k][3] / 255.0f) * wt[k];
    out[c] = static_cast<float>(s);
  }
}

}  // namespace vevazizov::modder::r3d

namespace vevazizov::modder::r3d {

std::string b64encode(const std::string& bytes) { return b64(bytes); }

}  // namespace vevazizov::modder::r3d
