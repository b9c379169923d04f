// Pixel operations of the qv image library: flips and turns, affine
// resampling, box and Lanczos resizing in fixed point, colour counts, median
// cut, box-approximated Gaussian blur and alpha compositing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "runtime/floatfmt.h"
#include "tools/vevazizov_modder/img.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder::img {

namespace {

inline std::uint8_t* at(Image& im, std::int64_t x, std::int64_t y) {
  return &im.px[static_cast<std::size_t>((y * im.w + x) * 4)];
}
inline const std::uint8_t* at(const Image& im, std::int64_t x, std::int64_t y) {
  return &im.px[static_cast<std::size_t>((y * im.w + x) * 4)];
}

double round15(double v) { return std::strtod(vove::fmt_f(v, 15).c_str(), nullptr); }

// Every new canvas keeps to the decoder's bound, so a requested size cannot
// ask for tens of gigabytes.
void check_canvas(std::int64_t w, std::int64_t h) {
  if (w > 0 && h > 0 &&
      (static_cast<std::uint64_t>(w) > kMaxPixels || static_cast<std::uint64_t>(h) > kMaxPixels ||
       static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxPixels))
    die("image too large");
}

}  // namespace

Image flip(const Image& im) {
  Image o(im.w, im.h);
  for (std::int64_t y = 0; y < im.h && im.w > 0; ++y) std::memcpy(at(o, 0, im.h - 1 - y), at(im, 0, y), im.w * 4);
  return o;
}

Image mirror(const Image& im) {
  Image o(im.w, im.h);
  for (std::int64_t y = 0; y < im.h && im.w > 0; ++y)
    for (std::int64_t x = 0; x < im.w; ++x) std::memcpy(at(o, im.w - 1 - x, y), at(im, x, y), 4);
  return o;
}

Image transpose_rot(const Image& im, int op) {
  if (op == 2) {
    Image o(im.w, im.h);
    for (std::int64_t y = 0; y < im.h && im.w > 0; ++y)
      for (std::int64_t x = 0; x < im.w; ++x) std::memcpy(at(o, im.w - 1 - x, im.h - 1 - y), at(im, x, y), 4);
    return o;
  }
  Image o(im.h, im.w);
  if (im.w < 1 || im.h < 1) return o;
  for (std::int64_t y = 0; y < im.h; ++y)
    for (std::int64_t x = 0; x < im.w; ++x) {
      if (op == 1) std::memcpy(at(o, y, im.w - 1 - x), at(im, x, y), 4);
      else std::memcpy(at(o, im.h - 1 - y, x), at(im, x, y), 4);
    }
  return o;
}

Image affine_nearest(const Image& im, std::int64_t ow, std::int64_t oh, const Affine& m) {
  check_canvas(ow, oh);
  Image o(ow, oh);
  if (ow < 1 || oh < 1) return o;
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
  auto idx = [](double v) -> std::int64_t { return v < 0 ? -1 : static_cast<std::int64_t>(v); };
  auto inside = [&](std::int64_t sx, std::int64_t sy) { return sx >= 0 && sy >= 0 && sx < im.w && sy < im.h; };
  if (b == 0 && d == 0) {
    std::vector<std::int64_t> cols(static_cast<std::size_t>(ow));
    double u = 0.5 * a + c;
    for (std::int64_t x = 0; x < ow; ++x, u += a) cols[x] = idx(u);
    double v = 0.5 * e + f;
    for (std::int64_t y = 0; y < oh; ++y, v += e) {
      std::int64_t sy = idx(v);
      if (sy < 0 || sy >= im.h) continue;
      for (std::int64_t x = 0; x < ow; ++x)
        if (inside(cols[x], sy)) std::memcpy(at(o, x, y), at(im, cols[x], sy), 4);
    }
    return o;
  }
  double rx = 0.5 * a + (0.5 * b + c), ry = 0.5 * d + (0.5 * e + f);
  for (std::int64_t y = 0; y < oh; ++y, rx += b, ry += e) {
    double u = rx, v = ry;
    for (std::int64_t x = 0; x < ow; ++x, u += a, v += d) {
      std::int64_t sx = idx(u), sy = idx(v);
      if (inside(sx, sy)) std::memcpy(at(o, x, y), at(im, sx, sy), 4);
    }
  }
  return o;
}

Image rotate(const Image& im, double degrees, bool expand) {
  double ang = std::fmod(degrees, 360.0);
  if (ang < 0) ang += 360.0;
  if (ang == 0) return im;
  if (ang == 180) return transpose_rot(im, 2);
  if ((ang == 90 || ang == 270) && (expand || im.w == im.h)) return transpose_rot(im, ang == 90 ? 1 : 3);
  const double t = ang * (-3.141592653589793) / 180.0;
  double a = round15(std::cos(t)), b = round15(std::sin(t)), d = round15(-std::sin(t)), e = round15(std::cos(t));
  double c = 0, f = 0;
  const double w = static_cast<double>(im.w), h = static_cast<double>(im.h);
  const double cx = w * 0.5, cy = h * 0.5;
  c = a * (-cx) + b * (-cy) + 0 + cx;
  f = d * (-cx) + e * (-cy) + 0 + cy;
  std::int64_t nw = im.w, nh = im.h;
  if (expand) {
    const double xs[4] = {0, w, w, 0}, ys[4] = {0, 0, h, h};
    double minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
    for (int k = 0; k < 4; ++k) {
      double X = a * xs[k] + b * ys[k] + c, Y = d * xs[k] + e * ys[k] + f;
      minx = std::min(minx, X), maxx = std::max(maxx, X), miny = std::min(miny, Y), maxy = std::max(maxy, Y);
    }
    nw = static_cast<std::int64_t>(std::ceil(maxx) - std::floor(minx));
    nh = static_cast<std::int64_t>(std::ceil(maxy) - std::floor(miny));
    const double tx = (static_cast<double>(nw) - w) * (-0.5), ty = (static_cast<double>(nh) - h) * (-0.5);
    c = c + (a * tx + b * ty);
    f = f + (d * tx + e * ty);
  }
  return affine_nearest(im, nw, nh, {a, b, c, d, e, f});
}

double f_box(double x) { return x > -0.5 && x <= 0.5 ? 1.0 : 0.0; }

double f_lanczos(double x) {
  if (!(x >= -3 && x < 3)) return 0.0;
  auto sinc = [](double v) {
    if (v == 0) return 1.0;
    const double pv = 3.141592653589793 * v;
    return std::sin(pv) / pv;
  };
  return sinc(x) * sinc(x / 3);
}

Coeffs precompute(std::int64_t in, std::int64_t out, double support, double (*kernel)(double)) {
  Coeffs c;
  const double scale = static_cast<double>(in) / static_cast<double>(out);
  const double filterscale = std::max(1.0, scale);
  const double s = support * filterscale;
  c.ksize = static_cast<int>(std::ceil(s)) * 2 + 1;
  c.xmin.resize(static_cast<std::size_t>(out));
  c.count.resize(static_cast<std::size_t>(out));
  c.weights.assign(static_cast<std::size_t>(out) * c.ksize, 0);
  std::vector<double> w(static_cast<std::size_t>(c.ksize));
  for (std::int64_t i = 0; i < out; ++i) {
    const double center = (static_cast<double>(i) + 0.5) * scale;
    std::int64_t xmin = static_cast<std::int64_t>(center - s + 0.5);
    if (xmin < 0) xmin = 0;
    std::int64_t xmax = static_cast<std::int64_t>(center + s + 0.5);
    if (xmax > in) xmax = in;
    std::int64_t count = xmax - xmin;
    c.xmin[i] = static_cast<int>(xmin);
    c.count[i] = static_cast<int>(count);
    if (count <= 0) continue;
    count = std::min<std::int64_t>(count, c.ksize);
    double sum = 0;
    for (std::int64_t j = 0; j < count; ++j) {
      w[j] = kernel((static_cast<double>(xmin + j) - center + 0.5) * (1.0 / filterscale));
      sum += w[j];
    }
    for (std::int64_t j = 0; j < count; ++j) {
      double v = sum != 0 ? w[j] / sum : w[j];
      c.weights[i * c.ksize + j] =
          static_cast<int>(v >= 0 ? std::trunc(v * 4194304 + 0.5) : std::trunc(v * 4194304 - 0.5));
    }
  }
  return c;
}

Image resample_pass(const Image& im, std::int64_t ow, std::int64_t oh, bool horizontal, double support,
                    double (*kernel)(double)) {
  check_canvas(ow, oh);
  Image o(ow, oh);
  if (ow < 1 || oh < 1) return o;
  const Coeffs c = horizontal ? precompute(im.w, ow, support, kernel) : precompute(im.h, oh, support, kernel);
  auto clip = [](std::int64_t acc) -> std::uint8_t {
    if (acc > 1073741823) return 255;
    if (acc <= 0) return 0;
    return static_cast<std::uint8_t>(acc >> 22);
  };
  for (std::int64_t y = 0; y < oh; ++y)
    for (std::int64_t x = 0; x < ow; ++x) {
      const std::int64_t i = horizontal ? x : y;
      const int n = std::min(c.count[i], c.ksize);
      std::uint8_t* dst = at(o, x, y);
      if (n <= 0) continue;
      std::int64_t acc[4] = {1 << 21, 1 << 21, 1 << 21, 1 << 21};
      for (int j = 0; j < n; ++j) {
        const std::int64_t wgt = c.weights[i * c.ksize + j];
        const std::uint8_t* s = horizontal ? at(im, c.xmin[i] + j, y) : at(im, x, c.xmin[i] + j);
        for (int k = 0; k < 4; ++k) acc[k] += wgt * s[k];
      }
      for (int k = 0; k < 4; ++k) dst[k] = clip(acc[k]);
    }
  return o;
}

Image resize(const Image& im, std::int64_t w, std::int64_t h, Filter f) {
  if (w < 1 || h < 1) die("height and width must be > 0");
  check_canvas(w, h);
  if (w == im.w && h == im.h) return im;
  if (f == NEAREST)
    return affine_nearest(im, w, h, {static_cast<double>(im.w) / w, 0, 0, 0, static_cast<double>(im.h) / h, 0});
  const double support = f == BOX ? 0.5 : 3.0;
  auto kernel = f == BOX ? f_box : f_lanczos;
  Image cur = im;
  for (std::size_t i = 0; i + 4 <= cur.px.size(); i += 4) {
    const int a = cur.px[i + 3];
    for (int k = 0; k < 3; ++k) {
      const int t = cur.px[i + k] * a;
      cur.px[i + k] = static_cast<std::uint8_t>((t + ((t + 128) >> 8) + 128) >> 8);
    }
  }
  if (w != cur.w) cur = resample_pass(cur, w, cur.h, true, support, kernel);
  if (h != cur.h) cur = resample_pass(cur, w, h, false, support, kernel);
  for (std::size_t i = 0; i + 4 <= cur.px.size(); i += 4) {
    const int a = cur.px[i + 3];
    if (a == 0 || a == 255) continue;
    for (int k = 0; k < 3; ++k) cur.px[i + k] = static_cast<std::uint8_t>(std::min(255, cur.px[i + k] * 255 / a));
  }
  return cur;
}

std::optional<std::vector<std::pair<std::int64_t, std::uint32_t>>> getcolors(const Image& im) {
  std::unordered_map<std::uint32_t, std::int64_t> m;
  for (std::size_t i = 0; i + 4 <= im.px.size(); i += 4) {
    const std::uint32_t v = static_cast<std::uint32_t>(im.px[i]) << 24 | im.px[i + 1] << 16 | im.px[i + 2] << 8 |
                            im.px[i + 3];
    ++m[v];
    if (m.size() > (1u << 20)) return std::nullopt;
  }
  std::vector<std::pair<std::int64_t, std::uint32_t>> out;
  out.reserve(m.size());
  for (auto& [c, n] : m) out.emplace_back(n, c);
  return out;
}

std::string tup(const std::vector<std::int64_t>& v) {
  std::string s = "(";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + ")";
}

void quantize_mediancut(Image& im, int n) {
  struct Ent {
    std::uint8_t c[3];
    std::int64_t count;
  };
  struct BoxR {
    std::size_t lo, hi;
  };
  std::unordered_map<std::uint32_t, std::int64_t> counts;
  for (std::size_t i = 0; i + 4 <= im.px.size(); i += 4)
    ++counts[static_cast<std::uint32_t>(im.px[i]) << 16 | im.px[i + 1] << 8 | im.px[i + 2]];
  if (counts.empty()) return;
  std::vector<Ent> ents;
  for (auto& [k, c] : counts)
    ents.push_back({{static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)}, c});
  std::sort(ents.begin(), ents.end(), [](const Ent& a, const Ent& b) {
    return std::lexicographical_compare(a.c, a.c + 3, b.c, b.c + 3);
  });
  std::vector<BoxR> boxes = {{0, ents.size()}};
  auto range = [&](const BoxR& b, int ch, int& lo, int& hi) {
    lo = 255, hi = 0;
    for (std::size_t i = b.lo; i < b.hi; ++i) lo = std::min<int>(lo, ents[i].c[ch]), hi = std::max<int>(hi, ents[i].c[ch]);
  };
  while (n >= 2 && static_cast<int>(boxes.size()) < n) {
    long long best_vol = -1;
    int best = -1;
    for (std::size_t bi = 0; bi < boxes.size(); ++bi) {
      if (boxes[bi].hi - boxes[bi].lo < 2) continue;
      long long vol = 1;
      for (int ch = 0; ch < 3; ++ch) {
        int lo, hi;
        range(boxes[bi], ch, lo, hi);
        vol *= hi - lo + 1;
      }
      if (vol > best_vol) best_vol = vol, best = static_cast<int>(bi);
    }
    if (best < 0) break;
    BoxR& b = boxes[best];
    int ch = 0, lo, hi;
    range(b, 0, lo, hi);
    int span = hi - lo;
    for (int k = 1; k < 3; ++k) {
      range(b, k, lo, hi);
      if (hi - lo > span) span = hi - lo, ch = k;
    }
    std::stable_sort(ents.begin() + b.lo, ents.begin() + b.hi,
                     [ch](const Ent& x, const Ent& y) { return x.c[ch] < y.c[ch]; });
    std::int64_t total = 0;
    for (std::size_t i = b.lo; i < b.hi; ++i) total += ents[i].count;
    std::size_t split = b.hi;
    std::int64_t run = 0;
    for (std::size_t i = b.lo; i < b.hi; ++i) {
      run += ents[i].count;
      if (2 * run >= total) {
        split = i + 1;
        break;
      }
    }
    split = std::clamp(split, b.lo + 1, b.hi - 1);
    BoxR nb{split, b.hi};
    b.hi = split;
    boxes.push_back(nb);
  }
  std::unordered_map<std::uint32_t, std::uint32_t> map;
  for (const BoxR& b : boxes) {
    double sum[3] = {0, 0, 0};
    std::int64_t t = 0;
    for (std::size_t i = b.lo; i < b.hi; ++i) {
      for (int k = 0; k < 3; ++k) sum[k] += static_cast<double>(ents[i].c[k]) * static_cast<double>(ents[i].count);
      t += ents[i].count;
    }
    if (t < 1) t = 1;
    std::uint32_t col = 0;
    for (int k = 0; k < 3; ++k) {
      double v = std::floor(sum[k] / static_cast<double>(t) + 0.5);
      col = col << 8 | static_cast<std::uint32_t>(std::min(255.0, v));
    }
    for (std::size_t i = b.lo; i < b.hi; ++i)
      map[static_cast<std::uint32_t>(ents[i].c[0]) << 16 | ents[i].c[1] << 8 | ents[i].c[2]] = col;
  }
  for (std::size_t i = 0; i + 4 <= im.px.size(); i += 4) {
    std::uint32_t col = map[static_cast<std::uint32_t>(im.px[i]) << 16 | im.px[i + 1] << 8 | im.px[i + 2]];
    im.px[i] = static_cast<std::uint8_t>(col >> 16);
    im.px[i + 1] = static_cast<std::uint8_t>(col >> 8);
    im.px[i + 2] = static_cast<std::uint8_t>(col);
  }
}

void box_line(const std::uint8_t* src, std::uint8_t* dst, std::int64_t length, std::uint64_t stride, double r) {
  if (length < 1) return;
  std::vector<int> line(static_cast<std::size_t>(length));
  for (std::int64_t i = 0; i < length; ++i) line[i] = src[i * stride];
  // A radius past the line's length reads only clamped ends: the same sums,
  // without walking millions of them per sample.
  std::int64_t ir = static_cast<std::int64_t>(r);
  const std::int64_t ww = static_cast<std::int64_t>(16777216.0 / (2 * r + 1));
  const std::int64_t fw = (16777216 - (2 * ir + 1) * ww) / 2;
  auto s = [&](std::int64_t i) { return line[std::clamp<std::int64_t>(i, 0, length - 1)]; };
  std::int64_t sum = 0;
  if (ir >= length) {
    // Every window spans the line: its sum is closed-form.
    const std::int64_t first = line[0], last = line[length - 1];
    std::int64_t inner = 0;
    for (std::int64_t i = 0; i < length; ++i) inner += line[i];
    for (std::int64_t i = 0; i < length; ++i) {
      // samples i-ir .. i+ir: (ir - i) clamped to first, the whole line, (i + ir - length + 1) clamped to last
      const std::int64_t lo_extra = ir - i, hi_extra = i + ir - (length - 1);
      sum = lo_extra * first + inner + hi_extra * last;
      std::int64_t v = (ww * sum + fw * (first + last) + 8388608) >> 24;
      dst[i * stride] = static_cast<std::uint8_t>(std::min<std::int64_t>(255, v));
    }
    return;
  }
  for (std::int64_t k = -ir; k <= ir; ++k) sum += s(k);
  for (std::int64_t i = 0; i < length; ++i) {
    std::int64_t v = (ww * sum + fw * (s(i - ir - 1) + s(i + ir + 1)) + 8388608) >> 24;
    dst[i * stride] = static_cast<std::uint8_t>(std::min<std::int64_t>(255, v));
    sum += s(i + ir + 1) - s(i - ir);
  }
}

Image gaussian_blur(const Image& im, double sigma, int passes) {
  if (sigma <= 0 || passes < 1 || im.w < 1 || im.h < 1) return im;
  const double v = sigma * sigma / passes;
  const double l = std::floor((std::sqrt(12 * v + 1) - 1) * 0.5);
  const double r = (l * (l + 1) - 3 * v) * (2 * l + 1) / ((v - (l + 1) * (l + 1)) * 6) + l;
  Image cur = im;
  for (int p = 0; p < passes; ++p) {
    Image next(cur.w, cur.h);
    for (std::int64_t y = 0; y < cur.h; ++y)
      for (int k = 0; k < 4; ++k) box_line(at(cur, 0, y) + k, at(next, 0, y) + k, cur.w, 4, r);
    cur = std::move(next);
  }
  for (int p = 0; p < passes; ++p) {
    Image next(cur.w, cur.h);
    for (std::int64_t x = 0; x < cur.w; ++x)
      for (int k = 0; k < 4; ++k)
        box_line(at(cur, x, 0) + k, at(next, x, 0) + k, cur.h, static_cast<std::uint64_t>(cur.w) * 4, r);
    cur = std::move(next);
  }
  return cur;
}

void alpha_composite_at(Image& t, const Image& s, std::int64_t x, std::int64_t y) {
  const std::int64_t x0 = std::max<std::int64_t>(0, x), y0 = std::max<std::int64_t>(0, y);
  const std::int64_t x1 = std::min(t.w, x + s.w), y1 = std::min(t.h, y + s.h);
  for (std::int64_t ty = y0; ty < y1; ++ty)
    for (std::int64_t tx = x0; tx < x1; ++tx) {
      const std::uint8_t* sp = at(s, tx - x, ty - y);
      std::uint8_t* dp = at(t, tx, ty);
      const std::int64_t sa = sp[3];
      if (sa == 0) continue;
      const std::int64_t da = dp[3];
      const std::int64_t outa255 = sa * 255 + da * (255 - sa);
      const std::int64_t coef1 = sa * 8323200 / outa255;
      const std::int64_t coef2 = 32640 - coef1;
      for (int k = 0; k < 3; ++k) {
        const std::int64_t v = sp[k] * coef1 + dp[k] * coef2;
        dp[k] = static_cast<std::uint8_t>((v + 16384 + ((v + 16384) >> 8)) >> 15);
      }
      dp[3] = static_cast<std::uint8_t>((outa255 + 128 + ((outa255 + 128) >> 8)) >> 8);
    }
}

}  // namespace vevazizov::modder::img
