// The software rasteriser: a supersampled z-buffer pass with near-plane
// clipping and alpha tests, deferred shading of the nearest fragment (sun
// with soft shadows, ambient, emission), the sRGB resolve; and the sun's
// depth map with its percentage-closer soft shadows.
#include <cmath>
#include <cstring>
#include <limits>

#include "tools/vevazizov_modder/models/models.h"

namespace vevazizov::modder::r3d {

namespace {

// Turns triangles into pixels in two stages that share one coverage routine. The frame pass first
// records, per sample, the nearest triangle and its barycentric weights, then shades each covered
// sample once and averages the samples into pixels. The sun's depth map must be built before it is
// queried; the frame pass and the ground shadow pass both query it through the same visibility
// test. World positions and normals come in separately from the scene, three per triangle in the
// order of its vertices.
constexpr float kInf = std::numeric_limits<float>::infinity();

inline double dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 sub(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 cross(const V3& a, const V3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double len(const V3& a) { return std::sqrt(dot(a, a)); }

// The coverage rule, shared by the frame and the shadow map. Geometry that is
// not finite is skipped, and the bounds are clamped in double before they
// become integers.
template <class F>
inline void raster(double x0, double y0, double x1, double y1, double x2, double y2, int width, int height, F&& f) {
  if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) &&
        std::isfinite(y2)))
    return;
  // Twice the signed area. Dividing the weights by it cancels the sign, so both windings give
  // positive weights inside. For (0,0), (4,0), (0,4) it is 16, and the sample at (0.5, 0.5) gets
  // the weights 0.75, 0.125, 0.125.
  const double area = (y2 - y0) * (x1 - x0) - (y1 - y0) * (x2 - x0);
  if (!(std::fabs(area) > 1e-12)) return;
  const double minx = std::min(x0, std::min(x1, x2)), maxx = std::max(x0, std::max(x1, x2));
  const double miny = std::min(y0, std::min(y1, y2)), maxy = std::max(y0, std::max(y1, y2));
  if (maxx < 0 || maxy < 0 || minx > width || miny > height) return;
  const int c0 = static_cast<int>(std::max(0.0, std::floor(minx)));
  const int c1 = static_cast<int>(std::min(static_cast<double>(width - 1), std::ceil(maxx)));
  const int r0 = static_cast<int>(std::max(0.0, std::floor(miny)));
  const int r1 = static_cast<int>(std::min(static_cast<double>(height - 1), std::ceil(maxy)));
  for (int y = r0; y <= r1; ++y) {
    const double py = y + 0.5;
    for (int x = c0; x <= c1; ++x) {
      const double px = x + 0.5;
      const double w0 = ((x1 - px) * (y2 - py) - (y1 - py) * (x2 - px)) / area;
      // The small tolerance keeps samples lying on an edge shared by two triangles, so rounding
      // opens no crack there; both triangles may then report the sample.
      if (w0 < -1e-9) continue;
      const double w1 = ((x2 - px) * (y0 - py) - (x0 - px) * (y2 - py)) / area;
      if (w1 < -1e-9) continue;
      const double w2 = 1 - w0 - w1;
      if (w2 < -1e-9) continue;
      f(x, y, w0, w1, w2);
    }
  }
}

inline int floor_i(double v) {
  // Only called with finite values bounded by the map's extent plus 96.
  return static_cast<int>(std::floor(v));
}

// Linear light to an sRGB byte: 0.5 becomes 188. The negated test also sends NaN to 0.
std::uint8_t encode(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  if (e < 0) return 0;
  return static_cast<std::uint8_t>(std::lround(std::min(e, 1.0) * 255));
}

}  // namespace

void raster_tri(double x0, double y0, double x1, double y1, double x2, double y2, int width, int height,
                const std::function<void(int, int, double, double, double)>& f) {
  raster(x0, y0, x1, y1, x2, y2, width, height, f);
}

double sample_hash(std::uint32_t h) {
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  // Both shifted parts fit in 24 bits, so the quotient stays below 1. The result depends on the
  // seed alone, which keeps the patterns identical from run to run.
  return static_cast<double>((h >> 8) ^ (h >> 23)) * (1.0 / 16777216.0);
}

img::Image render_main(const Scene& scene, const std::vector<V3>& pos, const std::vector<V3>& nrm, const Cam& cam,
                       const Light& light, const ShadowMap* map, const Target& target) {
  img::Image out(target.w, target.h);
  if (target.w <= 0 || target.h <= 0) return out;
  const int ss = std::max(1, target.ss);
  const int W = target.w * ss, H = target.h * ss;
  const std::size_t N = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  std::vector<float> depth(N, kInf), b1(N, 0.0f), b2(N, 0.0f);
  // -1 marks a sample that no triangle covers. Only two weights are stored; the third follows from
  // their sum being 1.
  std::vector<std::int32_t> id(N, -1);

  struct CV {
    double x, y, z;
    double w[3];
  };
  const std::size_t ntri = scene.tri_mat.size();
  for (std::size_t t = 0; t < ntri; ++t) {
    CV c[3];
    for (int k = 0; k < 3; ++k) {
      const V3 d = sub(pos[3 * t + static_cast<std::size_t>(k)], cam.eye);
      // Camera-space coordinates, plus each corner's weights in the original triangle, so that
      // clipped vertices can still address the original attributes.
      c[k] = {dot(d, cam.right), dot(d, cam.up), dot(d, cam.fwd), {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0}};
    }
    // Cutting a triangle with one plane leaves at most four vertices.
    CV poly[4];
    int np = 0;
    if (cam.persp) {
      for (int e = 0; e < 3; ++e) {
        const CV& s = c[e];
        const CV& en = c[(e + 1) % 3];
        const bool ks = s.z >= cam.near, ke = en.z >= cam.near;
        if (ks && np < 4) poly[np++] = s;
        if (ks != ke && np < 4) {
          // The point where the edge meets the near plane: with near = 1, s.z = 0.5 and en.z =
          // 2.5, f is 0.25. Without the cut, vertices at or behind the eye would reach the
          // division by z below.
          const double f = (cam.near - s.z) / (en.z - s.z);
          CV m;
          m.x = s.x + (en.x - s.x) * f;
          m.y = s.y + (en.y - s.y) * f;
          m.z = s.z + (en.z - s.z) * f;
          for (int k = 0; k < 3; ++k) m.w[k] = s.w[k] + (en.w[k] - s.w[k]) * f;
          poly[np++] = m;
        }
      }
      if (np < 3) continue;
    } else {
      poly[0] = c[0], poly[1] = c[1], poly[2] = c[2];
      np = 3;
    }
    double sx[4], sy[4];
    for (int k = 0; k < np; ++k) {
      if (cam.persp) {
        sx[k] = cam.cx + cam.scale * poly[k].x / poly[k].z;
        // Subtracted because image rows run downwards while the camera's up axis points up.
        sy[k] = cam.cy - cam.scale * poly[k].y / poly[k].z;
      } else {
        sx[k] = cam.cx + cam.scale * poly[k].x;
        sy[k] = cam.cy - cam.scale * poly[k].y;
      }
    }
    const Mat& mat = scene.mats[static_cast<std::size_t>(scene.tri_mat[t])];
    const Tex* btex = mat.base_tex >= 0 ? &scene.texs[static_cast<std::size_t>(mat.base_tex)] : nullptr;
    const Vtx* vt = &scene.verts[3 * t];
    // Fans the polygon from vertex 0: a quad becomes (0, 1, 2) and (0, 2, 3).
    for (int k = 1; k + 1 < np; ++k) {
      const CV* pv[3] = {&poly[0], &poly[k], &poly[k + 1]};
      raster(sx[0], sy[0], sx[k], sy[k], sx[k + 1], sy[k + 1], W, H, [&](int x, int y, double s0, double s1, double s2) {
        double d, q0 = s0, q1 = s1, q2 = s2;
        if (cam.persp) {
          // Screen weights are not linear in space under perspective, but 1/z is. Halfway between
          // corners at depths 1 and 3, q is 2/3, so the depth is 1.5 and the weights are 0.75 and
          // 0.25.
          const double a0 = s0 / pv[0]->z, a1 = s1 / pv[1]->z, a2 = s2 / pv[2]->z;
          const double q = a0 + a1 + a2;
          d = 1 / q;
          q0 = a0 / q, q1 = a1 / q, q2 = a2 / q;
        } else {
          d = s0 * pv[0]->z + s1 * pv[1]->z + s2 * pv[2]->z;
        }
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x);
        // A tie keeps the fragment already stored, and a NaN depth is dropped.
        if (!(d < static_cast<double>(depth[at]))) return;
        double a[3];
        for (int j = 0; j < 3; ++j) a[j] = q0 * pv[0]->w[j] + q1 * pv[1]->w[j] + q2 * pv[2]->w[j];
        // Alpha is decided before the buffers are written, so a rejected fragment leaves whatever
        // lies behind it visible.
        if (mat.alpha_mode != 0) {
          double ta = 1;
          if (btex) {
            const double u = a[0] * vt[0].uv[0] + a[1] * vt[1].uv[0] + a[2] * vt[2].uv[0];
            const double v = a[0] * vt[0].uv[1] + a[1] * vt[1].uv[1] + a[2] * vt[2].uv[1];
            float s[4];
            btex->sample(u, v, s);
            ta = s[3];
          }
          const double alpha =
              (a[0] * vt[0].rgba[3] + a[1] * vt[1].rgba[3] + a[2] * vt[2].rgba[3]) * ta * static_cast<double>(mat.base[3]);
          if (mat.alpha_mode == 1) {
            if (static_cast<double>(mat.alpha_cutoff) > alpha) return;
          } else {
            const std::uint32_t ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y),
                                ut = static_cast<std::uint32_t>(t);
            const std::uint32_t seed = (ux * 0x9E3779B1u) ^ (uy * 0x85EBCA77u + 0xC1CF3FC3u) ^ (ut * 0xC2B2AE3Du + 0x4823032Du);
            // Blending by chance: a fragment of alpha 0.25 survives in about a quarter of the
            // samples, and averaging the samples yields the mix without sorting triangles. The
            // triangle number in the seed gives overlapping layers different patterns.
            if (sample_hash(seed) > alpha) return;
          }
        }
        depth[at] = static_cast<float>(d);
        id[at] = static_cast<std::int32_t>(t);
        b1[at] = static_cast<float>(a[1]);
        b2[at] = static_cast<float>(a[2]);
      });
    }
  }

  V3 L{0, 0, -1};
  const double dl = len(light.dir);
  // L points towards the sun, against light.dir. The fallback for a zero direction matches the one
  // in ShadowMap::build.
  if (dl >= 1e-20) L = {-light.dir.x / dl, -light.dir.y / dl, -light.dir.z / dl};
  const std::size_t pixels = static_cast<std::size_t>(target.w) * static_cast<std::size_t>(target.h);
  std::vector<double> acc(pixels * 4, 0.0);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x);
      const std::int32_t t = id[at];
      if (t < 0) continue;
      const std::size_t tt = static_cast<std::size_t>(t);
      const double B1 = b1[at], B2 = b2[at], B0 = 1 - B1 - B2;
      const V3& P0 = pos[3 * tt];
      const V3& P1 = pos[3 * tt + 1];
      const V3& P2 = pos[3 * tt + 2];
      V3 N;
      if (scene.tri_flat[tt]) {
        // Taken from the positions passed in, so flat faces follow the posed geometry.
        N = cross(sub(P1, P0), sub(P2, P0));
      } else {
        const V3& N0 = nrm[3 * tt];
        const V3& N1 = nrm[3 * tt + 1];
        const V3& N2 = nrm[3 * tt + 2];
        N = {B0 * N0.x + B1 * N1.x + B2 * N2.x, B0 * N0.y + B1 * N1.y + B2 * N2.y, B0 * N0.z + B1 * N1.z + B2 * N2.z};
      }
      const double nl = len(N);
      N = nl > 1e-20 ? V3{N.x / nl, N.y / nl, N.z / nl} : V3{0, 0, 1};
      const V3 P{B0 * P0.x + B1 * P1.x + B2 * P2.x, B0 * P0.y + B1 * P1.y + B2 * P2.y, B0 * P0.z + B1 * P1.z + B2 * P2.z};
      V3 Vd;
      if (cam.persp) {
        Vd = sub(P, cam.eye);
        const double vl = len(Vd);
        Vd = vl > 1e-20 ? V3{Vd.x / vl, Vd.y / vl, Vd.z / vl} : V3{0, 0, 1};
      } else {
        Vd = cam.fwd;
      }
      // Turns the normal towards the viewer, so both sides of a surface are lit; the shadow test
      // below gets the turned normal too.
      if (dot(N, Vd) > 0) N = {-N.x, -N.y, -N.z};
      const Vtx* vt = &scene.verts[3 * tt];
      const double u = B0 * vt[0].uv[0] + B1 * vt[1].uv[0] + B2 * vt[2].uv[0];
      const double v = B0 * vt[0].uv[1] + B1 * vt[1].uv[1] + B2 * vt[2].uv[1];
      const Mat& mat = scene.mats[static_cast<std::size_t>(scene.tri_mat[tt])];
      float T[4] = {1, 1, 1, 1};
      if (mat.base_tex >= 0) scene.texs[static_cast<std::size_t>(mat.base_tex)].sample(u, v, T);
      double col[3];
      for (int ch = 0; ch < 3; ++ch)
        col[ch] = (B0 * vt[0].rgba[ch] + B1 * vt[1].rgba[ch] + B2 * vt[2].rgba[ch]) * static_cast<double>(mat.base[ch]) *
                  static_cast<double>(T[ch]);
      if (!mat.unlit) {
        const double ndl = dot(N, L);
        double vis = 1;
        // Samples facing away from the sun get no sunlight anyway, so the costly lookup is skipped
        // for them.
        if (map && ndl > 0 && light.shadow) {
          const std::uint32_t ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
          // A separate rotation of the shadow pattern for each sample trades banding for fine
          // noise, which supersampling averages out.
          const double rho = sample_hash((uy * 0x85EBCA77u + 0xC1CF3FC3u) ^ (ux * 0x9E3779B1u) ^ 0x9B05C6D8u) * 6.2831853;
          vis = map->vis(P, N, light.angle, rho);
        }
        // Visibility scales the sun term only; ambient light reaches shadowed samples in full.
        const double k = light.sun / M_PI * std::max(ndl, 0.0) * vis + light.ambient;
        for (double& c : col) c *= k;
      }
      float E[4] = {1, 1, 1, 1};
      if (mat.emissive_tex >= 0) scene.texs[static_cast<std::size_t>(mat.emissive_tex)].sample(u, v, E);
      // Added after lighting, so emission is neither shaded nor shadowed and also applies to unlit
      // materials.
      for (int ch = 0; ch < 3; ++ch) col[ch] += static_cast<double>(mat.emissive[ch]) * static_cast<double>(E[ch]);
      double* a = &acc[4 * (static_cast<std::size_t>(y / ss) * static_cast<std::size_t>(target.w) + static_cast<std::size_t>(x / ss))];
      a[0] += col[0];
      a[1] += col[1];
      a[2] += col[2];
      a[3] += 1;
    }
  }
  const double S = static_cast<double>(ss) * ss;
  for (std::size_t p = 0; p < pixels; ++p) {
    const double* a = &acc[4 * p];
    std::uint8_t* o = &out.px[4 * p];
    // n counts the covered samples and c is their share of the pixel.
    const double n = a[3], c = n / S;
    if (target.opaque) {
      for (int ch = 0; ch < 3; ++ch) o[ch] = encode(target.bg[static_cast<std::size_t>(ch)] * (1 - c) + a[ch] / S);
      o[3] = 255;
    } else if (n > 0) {
      // Dividing by n instead of S gives straight alpha: with one of four samples covered, the
      // colour keeps its full strength and alpha becomes 64.
      for (int ch = 0; ch < 3; ++ch) o[ch] = encode(a[ch] / n);
      o[3] = static_cast<std::uint8_t>(std::lround(std::min(c, 1.0) * 255));
    }
  }
  return out;
}

void ShadowMap::build(const std::vector<V3>& pos, const Light& light, int sz) {
  const double dl = len(light.dir);
  dir = dl > 1e-20 ? V3{light.dir.x / dl, light.dir.y / dl, light.dir.z / dl} : V3{0, 0, 1};
  // The helper axis must not be nearly parallel to dir, or the cross product below would shrink
  // towards zero.
  const V3 A = dl > 1e-20 && std::fabs(dir.z) < 0.95 ? V3{0, 0, 1} : V3{1, 0, 0};
  right = cross(A, dir);
  const double rl = len(right);
  right = rl > 1e-20 ? V3{right.x / rl, right.y / rl, right.z / rl} : V3{0, 0, 1};
  up = cross(dir, right);
  zmin = 1e300;
  double rmin = 1e300, rmax = -1e300, umin = 1e300, umax = -1e300;
  for (const V3& p : pos) {
    zmin = std::min(zmin, dot(p, dir));
    const double r = dot(p, right), u = dot(p, up);
    rmin = std::min(rmin, r), rmax = std::max(rmax, r);
    umin = std::min(umin, u), umax = std::max(umax, u);
  }
  if (pos.empty() || sz <= 0) {
    // Size 0 is the mark of an empty map: vis then reports full light and render_shadow draws
    // nothing.
    size = 0;
    depth.clear();
    return;
  }
  size = sz;
  // A square around the larger extent with 2% spare on each side; the floor keeps texel above zero
  // when all points coincide. Extents of 10 and 6 give a side of 10.4.
  const double E = std::max(std::max(rmax - rmin, umax - umin), 1e-6) * 1.04;
  texel = E / size;
  ox = (rmin + rmax) / 2 - E / 2;
  oy = (umin + umax) / 2 - E / 2;
  depth.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), kInf);
  for (std::size_t t = 0; t + 2 < pos.size(); t += 3) {
    double u[3], v[3], d[3];
    for (int k = 0; k < 3; ++k) {
      const V3& p = pos[t + static_cast<std::size_t>(k)];
      // Texel units, so the map's cells are the sample grid of raster.
      u[k] = (dot(p, right) - ox) / texel;
      v[k] = (dot(p, up) - oy) / texel;
      d[k] = dot(p, dir);
    }
    raster(u[0], v[0], u[1], v[1], u[2], v[2], size, size, [&](int x, int y, double w0, double w1, double w2) {
      // The projection is parallel, so depth is linear across the triangle and needs no
      // perspective correction.
      const float z = static_cast<float>(w0 * d[0] + w1 * d[1] + w2 * d[2]);
      float& s = depth[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)];
      if (z < s) s = z;
    });
  }
}

// Returns the lit share, 0 to 1, in two rounds: the first finds the mean depth of the blockers
// near p, the second filters the map over a disc sized by their distance. It expects a unit normal
// n and an angle in radians; rot turns both sample patterns.
double ShadowMap::vis(V3 p, V3 n, double angle, double rot) const {
  if (size < 1) return 1;
  // The floor keeps the slope finite for surfaces edge-on to the light.
  const double c = std::max(-dot(n, dir), 0.001);
  const double s = std::sqrt(std::max(1 - c * c, 0.0));
  const double slope = s / c;
  // Lifts the point off its surface by 1.5 texels, so that the surface's own depth entries do not
  // shadow it.
  const V3 q{p.x + n.x * 1.5 * texel, p.y + n.y * 1.5 * texel, p.z + n.z * 1.5 * texel};
  const double z = dot(q, dir);
  const double u = (dot(q, right) - ox) / texel, v = (dot(q, up) - oy) / texel;
  const double t = std::tan(angle);
  // The widest reach of the light cone, measured from the point up to the nearest geometry in the
  // map: a depth gap of 2, a tangent of 0.1 and texels of 0.01 give 20 texels. The upper limit
  // bounds how far lookups stray.
  double R = (z - zmin) * t / texel;
  R = R < 1 ? 1 : std::min(R, 96.0);
  // The depth tolerance grows with the slope, since one texel then spans more depth; it stops at
  // five texels, because a larger one would detach shadows from their casters.
  const double b = slope < 4 ? (1 + slope) * texel : 5 * texel;
  const double test = z - b;
  // A search disc that misses the map cannot meet a blocker. Leaving here also keeps the
  // coordinates small enough for the integer conversion in floor_i.
  if (!(u >= -R && v >= -R && u <= size + R && v <= size + R) || !std::isfinite(test) || !std::isfinite(R)) return 1;
  auto at = [&](double x, double y) -> double {
    const int ix = floor_i(x), iy = floor_i(y);
    // Infinite depth outside the map never counts as a blocker.
    if (ix < 0 || iy < 0 || ix >= size || iy >= size) return std::numeric_limits<double>::infinity();
    return depth[static_cast<std::size_t>(iy) * static_cast<std::size_t>(size) + static_cast<std::size_t>(ix)];
  };
  int blockers = 0;
  double sum = 0;
  for (int i = 0; i < 16; ++i) {
    const double phi = i * 2.3999632297286535 + rot;
    // The square root spreads the 16 points evenly by area, from about 0.18 R to 0.98 R; without
    // it they would crowd at the centre.
    const double r = std::sqrt((i + 0.5) * 0.0625) * R;
    const double d = at(u + r * std::cos(phi), v + r * std::sin(phi));
    if (d < test) ++blockers, sum += d;
  }
  // Nothing in front, so the second round is skipped.
  if (blockers == 0) return 1;
  // The penumbra widens with the gap between point and blockers: a gap of 0.5, a tangent of 0.1
  // and texels of 0.01 give a radius of 5 texels. A caster touching the surface falls to the
  // minimum, a nearly hard edge.
  double P = t * (z - sum / blockers) / texel;
  P = P < 0.6 ? 0.6 : std::min(P, 96.0);
  if (!std::isfinite(P)) P = 0.6;
  int lit = 0;
  for (int j = 0; j < 24; ++j) {
    const double phi = j * 2.3999632297286535 + rot + 0.5;
    const double r = std::sqrt((j + 0.5) / 24) * P;
    // Negated so that equal depths count as lit.
    if (!(test > at(u + r * std::cos(phi), v + r * std::sin(phi)))) ++lit;
  }
  return lit / 24.0;
}

// Draws only the shadow cast on the ground plane z = 0, as coverage in the alpha channel, to be
// laid over a background. The map must have been built from the same light.
img::Image render_shadow(const Cam& cam, const Light& light, const ShadowMap& map, const Target& target) {
  img::Image out(target.w, target.h);
  if (target.w <= 0 || target.h <= 0) return out;
  const double dl = len(light.dir);
  // The sun's strength on level ground; a light that does not point downwards gives 0 and leaves
  // the image as constructed.
  const double g = std::max(dl > 1e-20 ? -light.dir.z / dl : -1.0, 0.0) * light.sun / M_PI;
  if (!(g > 0) || map.size <= 0) return out;
  // The share of the ground's light that a full shadow removes. With the sun straight overhead at
  // 4 and ambient 0.9, g is about 1.27 and k about 0.59; black at that alpha darkens the ground to
  // its ambient level.
  const double k = g / (light.ambient + g);
  const int ss = std::max(1, target.ss);
  const int W = target.w * ss, H = target.h * ss;
  std::vector<double> acc(static_cast<std::size_t>(target.w) * static_cast<std::size_t>(target.h), 0.0);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      // Undoes the projection of render_main, so the shadow lines up with a frame drawn with the
      // same camera and target.
      const double a = (x + 0.5 - cam.cx) / cam.scale, b = (cam.cy - (y + 0.5)) / cam.scale;
      V3 start, d;
      if (cam.persp) {
        start = cam.eye;
        d = {cam.fwd.x + a * cam.right.x + b * cam.up.x, cam.fwd.y + a * cam.right.y + b * cam.up.y,
             cam.fwd.z + a * cam.right.z + b * cam.up.z};
        const double l = len(d);
        if (!(l > 1e-20)) continue;
        d = {d.x / l, d.y / l, d.z / l};
        // Level or rising rays are skipped, which also keeps the division by d.z below well
        // defined.
        if (!(d.z < -1e-9)) continue;
      } else {
        start = {cam.eye.x + a * cam.right.x + b * cam.up.x, cam.eye.y + a * cam.right.y + b * cam.up.y,
                 cam.eye.z + a * cam.right.z + b * cam.up.z};
        d = cam.fwd;
        if (!(d.z < -1e-9)) continue;
      }
      const double tau = -start.z / d.z;
      // The ground lies behind the start of the ray, or the ray starts on it.
      if (!(tau > 0)) continue;
      const V3 G{start.x + tau * d.x, start.y + tau * d.y, start.z + tau * d.z};
      const std::uint32_t ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
      const double rot = sample_hash((uy * 0x85EBCA77u + 0xC1CF3FC3u) ^ (ux * 0x9E3779B1u) ^ 0xA5D07FCCu) * 6.2831853;
      acc[static_cast<std::size_t>(y / ss) * static_cast<std::size_t>(target.w) + static_cast<std::size_t>(x / ss)] +=
          (1 - map.vis(G, {0, 0, 1}, light.angle, rot)) * k;
    }
  }
  const double S = static_cast<double>(ss) * ss;
  // Samples that missed the ground added nothing but still count in S, so they lighten the pixel's
  // shadow.
  for (std::size_t p = 0; p < acc.size(); ++p)
    out.px[4 * p + 3] = static_cast<std::uint8_t>(std::lround(std::clamp(acc[p] / S, 0.0, 1.0) * 255));
  return out;
}

}  // namespace vevazizov::modder::r3d
