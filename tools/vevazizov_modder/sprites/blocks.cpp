// BC1 and BC4 blocks: the decoders the SLD and VTF readers share, and the SLD
// writer's encoders (a principal-axis fit for colour, min/max for one channel).
// The encoders are specified in single precision with a fixed order of
// operations, so every block they write is the same on every build.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tools/vevazizov_modder/sprites/sprites.h"

namespace vevazizov::modder {

namespace {

// Turns 4x4 pixel blocks into 8-byte compressed blocks and back. The decoders rebuild a small
// palette from the two stored endpoints and look up each pixel's index in it; the encoders choose
// endpoints, build the matching palette and store the nearest entry for each pixel. The order of
// the two endpoints selects the palette mode, so the encoders arrange it on purpose and the
// decoders test it. No state survives a call, and the caller provides buffers of the full block
// size on both sides.
inline std::uint32_t u16le(const std::uint8_t* p) { return p[0] | static_cast<std::uint32_t>(p[1]) << 8; }
// Repeats the top bits in the freed low bits so both ends of the range stay exact: 31 gives 248 |
// 7 = 255, 0 stays 0, and 16 gives 128 | 4 = 132.
inline int expand5(int v) { return (v << 3) | (v >> 2); }
inline int expand6(int v) { return (v << 2) | (v >> 4); }

void unpack565(std::uint32_t c, int out[3]) {
  out[0] = expand5(static_cast<int>(c >> 11) & 31);
  out[1] = expand6(static_cast<int>(c >> 5) & 63);
  out[2] = expand5(static_cast<int>(c) & 31);
}

}  // namespace

namespace fmtutil {

// Writes 64 bytes, four per pixel. force_four ignores the endpoint order, as the colour half of a
// DXT3 or DXT5 block needs; without it, c0 <= c1 means three colours plus a transparent entry.
void bc1_decode(const std::uint8_t* block, std::uint8_t* out, bool force_four) {
  const std::uint32_t c0 = u16le(block), c1 = u16le(block + 2);
  int pal[4][4];
  unpack565(c0, pal[0]);
  unpack565(c1, pal[1]);
  pal[0][3] = pal[1][3] = 255;
  if (force_four || c0 > c1) {
    for (int k = 0; k < 3; ++k) {
      // Integer thirds round down: endpoints 255 and 0 give 170 and 85.
      pal[2][k] = (2 * pal[0][k] + pal[1][k]) / 3;
      pal[3][k] = (pal[0][k] + 2 * pal[1][k]) / 3;
    }
    pal[2][3] = pal[3][3] = 255;
  } else {
    for (int k = 0; k < 3; ++k) pal[2][k] = (pal[0][k] + pal[1][k]) / 2;
    pal[2][3] = 255;
    // Index 3 is transparent black in this mode, so its colour is zeroed along with its alpha.
    pal[3][0] = pal[3][1] = pal[3][2] = pal[3][3] = 0;
  }
  const std::uint32_t idx = block[4] | static_cast<std::uint32_t>(block[5]) << 8 |
                            static_cast<std::uint32_t>(block[6]) << 16 | static_cast<std::uint32_t>(block[7]) << 24;
  for (int i = 0; i < 16; ++i) {
    const int e = (idx >> (2 * i)) & 3;
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<std::uint8_t>(pal[e][k]);
  }
}

void bc4_decode(const std::uint8_t* block, std::uint8_t* out) {
  const int e0 = block[0], e1 = block[1];
  int pal[8] = {e0, e1, 0, 0, 0, 0, 0, 0};
  // e0 > e1 gives six steps between the endpoints (255 and 0 give 218 down to 36). Otherwise there
  // are four steps, and the last two entries are fixed at 0 and 255.
  if (e0 > e1) {
    for (int k = 2; k < 8; ++k) pal[k] = ((8 - k) * e0 + (k - 1) * e1) / 7;
  } else {
    for (int k = 2; k < 6; ++k) pal[k] = ((6 - k) * e0 + (k - 1) * e1) / 5;
    pal[6] = 0;
    pal[7] = 255;
  }
  std::uint64_t idx = 0;
  // The 3-bit indices cross byte borders (pixel 2 uses bits 6 to 8), so the six bytes are joined
  // into one 48-bit number first.
  for (int b = 0; b < 6; ++b) idx |= static_cast<std::uint64_t>(block[2 + b]) << (8 * b);
  for (int i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(pal[(idx >> (3 * i)) & 7]);
}

}  // namespace fmtutil

namespace sld {

void bc1_encode(const std::uint8_t* px, std::uint8_t* out) {
  bool opaque[16];
  int n = 0;
  bool any_transparent = false;
  float sum[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    // Transparent pixels are left out of the fit, so their hidden colours can't pull the endpoints
    // away from what is seen.
    opaque[i] = px[4 * i + 3] >= 128;
    if (!opaque[i]) {
      any_transparent = true;
      continue;
    }
    ++n;
    for (int k = 0; k < 3; ++k) sum[k] += static_cast<float>(px[4 * i + k]);
  }
  // A block with no opaque pixel divides by 1 instead of 0; its endpoints become 0 and each index
  // is 3.
  const float cnt = static_cast<float>(n < 1 ? 1 : n);
  const float m[3] = {sum[0] / cnt, sum[1] / cnt, sum[2] / cnt};
  float srr = 0, sgg = 0, sbb = 0, srg = 0, srb = 0, sgb = 0;
  for (int i = 0; i < 16; ++i) {
    if (!opaque[i]) continue;
    const float dr = static_cast<float>(px[4 * i]) - m[0];
    const float dg = static_cast<float>(px[4 * i + 1]) - m[1];
    const float db = static_cast<float>(px[4 * i + 2]) - m[2];
    srr += dr * dr;
    sgg += dg * dg;
    sbb += db * db;
    srg += dr * dg;
    srb += dr * db;
    sgb += dg * db;
  }
  float v[3] = {1, 1, 1};
  // Power iteration: multiplying by the covariance matrix again and again turns v towards the
  // direction in which the colours vary most. In a block of one colour the matrix is zero, the
  // small term in len prevents 0/0, and v becomes 0, so both endpoints fall on the mean.
  for (int it = 0; it < 8; ++it) {
    const float w0 = srr * v[0] + srg * v[1] + srb * v[2];
    const float w1 = srg * v[0] + sgg * v[1] + sgb * v[2];
    const float w2 = srb * v[0] + sgb * v[1] + sbb * v[2];
    const float len = std::sqrt(w0 * w0 + w1 * w1 + w2 * w2) + 0.000001f;
    v[0] = w0 / len;
    v[1] = w1 / len;
    v[2] = w2 / len;
  }
  float tmin = 0, tmax = 0;
  bool first = true;
  for (int i = 0; i < 16; ++i) {
    if (!opaque[i]) continue;
    const float t = (static_cast<float>(px[4 * i]) - m[0]) * v[0] + (static_cast<float>(px[4 * i + 1]) - m[1]) * v[1] +
                    (static_cast<float>(px[4 * i + 2]) - m[2]) * v[2];
    if (first || t < tmin) tmin = t;
    if (first || t > tmax) tmax = t;
    first = false;
  }
  auto endpoint = [&](float t) {
    int c[3];
    for (int k = 0; k < 3; ++k) {
      float x = m[k] + t * v[k];
      if (!(x >= 0)) x = 0;  // NaN cannot arise, but never let it reach the cast
      if (x > 255) x = 255;
      c[k] = static_cast<int>(x);
    }
    return static_cast<std::uint32_t>(((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
  };
  const std::uint32_t cp = endpoint(tmin), cq = endpoint(tmax);
  std::uint32_t c0, c1;
  // Transparency needs c0 <= c1 to get the three-colour mode; equal endpoints satisfy that too.
  if (any_transparent) {
    c0 = cp < cq ? cp : cq;
    c1 = cp < cq ? cq : cp;
  } else {
    c0 = cp > cq ? cp : cq;
    c1 = cp > cq ? cq : cp;
    // Equal endpoints would select the three-colour mode, so one is moved by a step. The wanted
    // colour stays available unchanged, as c0 normally, or as c1 when it is 0.
    if (c0 == c1) {
      if (c0 == 0)
        c0 = 1;
      else
        c1 = c0 - 1;
    }
  }
  int q0i[3], q1i[3];
  unpack565(c0, q0i);
  unpack565(c1, q1i);
  float q[4][3];
  int ncand;
  for (int k = 0; k < 3; ++k) {
    q[0][k] = static_cast<float>(q0i[k]);
    q[1][k] = static_cast<float>(q1i[k]);
  }
  if (c0 > c1) {
    for (int k = 0; k < 3; ++k) {
      q[2][k] = (2 * q[0][k] + q[1][k]) / 3;
      q[3][k] = (q[0][k] + 2 * q[1][k]) / 3;
    }
    ncand = 4;
  } else {
    for (int k = 0; k < 3; ++k) q[2][k] = (q[0][k] + q[1][k]) / 2;
    // Entry 3 is transparent in this mode, so opaque pixels may not choose it.
    ncand = 3;
  }
  std::uint32_t idx = 0;
  for (int i = 0; i < 16; ++i) {
    std::uint32_t best = 3;
    if (opaque[i]) {
      float bd = 0;
      best = 0;
      for (int k = 0; k < ncand; ++k) {
        const float dr = static_cast<float>(px[4 * i]) - q[k][0];
        const float dg = static_cast<float>(px[4 * i + 1]) - q[k][1];
        const float db = static_cast<float>(px[4 * i + 2]) - q[k][2];
        const float d = dr * dr + dg * dg + db * db;
        if (k == 0 || d < bd) {
          bd = d;
          best = static_cast<std::uint32_t>(k);
        }
      }
    }
    idx |= best << (2 * i);
  }
  out[0] = static_cast<std::uint8_t>(c0);
  out[1] = static_cast<std::uint8_t>(c0 >> 8);
  out[2] = static_cast<std::uint8_t>(c1);
  out[3] = static_cast<std::uint8_t>(c1 >> 8);
  for (int b = 0; b < 4; ++b) out[4 + b] = static_cast<std::uint8_t>(idx >> (8 * b));
}

void bc4_encode(const std::uint8_t* values, std::uint8_t* out) {
  int lo = 255, hi = 0;
  for (int i = 0; i < 16; ++i) {
    if (values[i] < lo) lo = values[i];
    if (values[i] > hi) hi = values[i];
  }
  // A flat block is widened by one to keep e0 > e1. The real value remains an endpoint: 100 is
  // stored as 101 and 100 with index 1, and 255 as 255 and 254 with index 0.
  if (hi == lo) {
    if (hi < 255)
      ++hi;
    else
      lo = 254;
  }
  const int e0 = hi, e1 = lo;
  int pal[8] = {e0, e1, 0, 0, 0, 0, 0, 0};
  for (int k = 2; k < 8; ++k) pal[k] = ((8 - k) * e0 + (k - 1) * e1) / 7;
  std::uint64_t idx = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0, bd = 1 << 30;
    for (int k = 0; k < 8; ++k) {
      const int d = std::abs(static_cast<int>(values[i]) - pal[k]);
      if (d < bd) {
        bd = d;
        best = k;
      }
    }
    idx |= static_cast<std::uint64_t>(best) << (3 * i);
  }
  out[0] = static_cast<std::uint8_t>(e0);
  out[1] = static_cast<std::uint8_t>(e1);
  for (int b = 0; b < 6; ++b) out[2 + b] = static_cast<std::uint8_t>(idx >> (8 * b));
}

}  // namespace sld

}  // namespace vevazizov::modder
