// 3D model tools: the shared vectors, matrices and textures of the software
// renderer (`r3d`), and the GLB writer of the Blitz3D build (`b3d`).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::modder {

namespace r3d {

struct V3 {
  double x = 0, y = 0, z = 0;
};

// Row-major 4x4 acting on column vectors: element (r, c) is m[4r + c], the
// translation sits in m[3], m[7], m[11], and A * B applies B first.
struct M4 {
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
M4 operator*(const M4& a, const M4& b);
// The inverse by Gauss-Jordan elimination; the identity for a singular matrix.
M4 inverse(const M4& m);

// 256 linear values of the sRGB-encoded bytes, filled once on first use.
const std::array<float, 256>& srgb_lut();

struct Tex {
  std::int64_t w = 0;
  std::int64_t h = 0;
  std::vector<std::uint8_t> px;  // RGBA8, top row first, colours as stored
  bool repeat_s = false;
  bool repeat_t = false;
  bool mirror_s = false;
  bool mirror_t = false;
  // Bilinear between texel centres: linear RGB (through the sRGB table) and
  // alpha at (u, v), (0, 0) the top-left corner. Opaque white without texels.
  void sample(double u, double v, float* out) const;
};

}  // namespace r3d

namespace b3d {

// The binary buffer, buffer views and accessors of one GLB file. A copy
// copies the buffer and shares the two lists (vove values), so of a writer
// and its copies only one may go on adding entries.
struct GlbWriter {
  std::string bin;
  vove::Val views = vove::Val::list();
  vove::Val accessors = vove::Val::list();

  static void f32(std::string& out, double value);
  std::int64_t view(const std::string& data, std::int64_t target);
  std::int64_t accessor(const std::string& data, std::int64_t component_type, std::int64_t count,
                        const std::string& type, std::int64_t target, const std::optional<std::vector<double>>& min,
                        const std::optional<std::vector<double>>& max);
  std::string finish(vove::Val doc);
};

}  // namespace b3d

}  // namespace vevazizov::modder
