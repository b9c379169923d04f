// Finding the sprite in an image: its bounding box, the flat background's
// colour from the corners, the border flood fill that clears it, trimming,
// fitting into a frame and the one-line report of `qv sprite info`.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "runtime/floatfmt.h"
#include "tools/vevazizov_modder/sprites/sprites.h"

namespace vevazizov::modder::sprite {

namespace {

// Half-open pixel box: l and t are inside it, r and b are one past the last visible column and
// row, so r - l and b - t are its width and height.
struct Bbox {
  std::int64_t l, t, r, b;
};

// Counts a pixel as visible when its alpha is not 0, however faint it is. Yields no box for an
// image that is empty or wholly transparent, and each caller settles that case for itself.
std::optional<Bbox> bbox_of(const img::Image& im) {
  std::int64_t l = -1, t = -1, r = -1, b = -1;
  for (std::int64_t y = 0; y < im.h; ++y)
    for (std::int64_t x = 0; x < im.w; ++x) {
      if (im.px[static_cast<std::size_t>((y * im.w + x) * 4 + 3)] == 0) continue;
      if (l < 0 || x < l) l = x;
      if (x > r) r = x;
      // Rows are scanned from the top, so the first hit fixes t and the latest hit is b. Columns
      // need real comparisons because each row starts again at x = 0.
      if (t < 0) t = y;
      b = y;
    }
  if (l < 0) return std::nullopt;
  // The +1 turns inclusive maxima into exclusive ends: a lone visible pixel at (3, 5) gives {3, 5,
  // 4, 6}, a 1x1 box.
  return Bbox{l, t, r + 1, b + 1};
}

// Copies the w x h area of src at (sx, sy) into dst at (dx, dy), clipped to
// both images.
void blit(img::Image& dst, const img::Image& src, std::int64_t sx, std::int64_t sy, std::int64_t dx, std::int64_t dy,
          std::int64_t w, std::int64_t h) {
  for (std::int64_t y = 0; y < h; ++y) {
    const std::int64_t syy = sy + y, dyy = dy + y;
    if (syy < 0 || syy >= src.h || dyy < 0 || dyy >= dst.h) continue;
    for (std::int64_t x = 0; x < w; ++x) {
      const std::int64_t sxx = sx + x, dxx = dx + x;
      if (sxx < 0 || sxx >= src.w || dxx < 0 || dxx >= dst.w) continue;
      // All four bytes are replaced, alpha included, with no blending. Target pixels outside the
      // copied area keep what they had.
      std::memcpy(&dst.px[static_cast<std::size_t>((dyy * dst.w + dxx) * 4)],
                  &src.px[static_cast<std::size_t>((syy * src.w + sxx) * 4)], 4);
    }
  }
}

// In the default rounding mode ties go to the even number: 2.5 becomes 2 and 3.5 becomes 4.
std::int64_t round_even(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

}  // namespace

// Unlike trim, this shrinks a wholly transparent image to its top-left pixel and turns an empty
// one into 1x1, so the result has no zero side.
img::Image crop_bbox(const img::Image& im) {
  if (im.h < 1 || im.w < 1) return img::Image(1, 1);
  const Bbox b = bbox_of(im).value_or(Bbox{0, 0, 1, 1});
  img::Image o(b.r - b.l, b.b - b.t);
  blit(o, im, b.l, b.t, 0, 0, o.w, o.h);
  return o;
}

// Takes the median of each channel over the four b x b corner blocks, so a few stray pixels in a
// corner do not shift the result. Channels are sorted separately, so the colour may be one that no
// pixel has.
Rgb border_color(const img::Image& im, int b) {
  // Nothing to sample (a block of no size, or no pixels): black.
  if (b < 1 || im.w < 1 || im.h < 1) return {0, 0, 0};
  const std::int64_t corners[4][2] = {{0, 0}, {im.w - b, 0}, {0, im.h - b}, {im.w - b, im.h - b}};
  std::vector<int> ch[3];
  for (auto& c : corners)
    for (std::int64_t i = 0; i < b; ++i)
      for (std::int64_t j = 0; j < b; ++j) {
        std::int64_t x = c[0] + i, y = c[1] + j;
        // In an image narrower than b the right-hand corners start below 0. They wrap once from
        // the far edge and are then clamped: with w = 3 and b = 4, x = -1 becomes 2; with w = 1, x
        // = -3 becomes -2 and then 0.
        if (x < 0) x += im.w;
        if (y < 0) y += im.h;
        x = std::clamp<std::int64_t>(x, 0, im.w - 1);
        y = std::clamp<std::int64_t>(y, 0, im.h - 1);
        const std::uint8_t* p = &im.px[static_cast<std::size_t>((y * im.w + x) * 4)];
        for (int k = 0; k < 3; ++k) ch[k].push_back(p[k]);
      }
  Rgb out;
  for (int k = 0; k < 3; ++k) {
    std::sort(ch[k].begin(), ch[k].end());
    // The count is even, so this is the upper of the two middle values: for b = 4 it is index 32
    // of 64.
    out[k] = ch[k][ch[k].size() / 2];
  }
  return out;
}

img::Image cutout(img::Image im, int tol, std::optional<Colour> bg, std::optional<std::int64_t> grey, int spread,
                  bool holes, double keep_top) {
  if (!im.px.empty()) {
    std::uint8_t amin = 255;
    for (std::size_t i = 3; i < im.px.size(); i += 4) amin = std::min(amin, im.px[i]);
    // An alpha of 249 or less somewhere means the image already carries transparency, so it is
    // only cropped and the remaining settings, keep_top included, have no effect. An explicit bg
    // forces the fill anyway.
    if (amin <= 249 && !bg) return crop_bbox(im);
  }
  double kh = static_cast<double>(im.h) * keep_top;
  // The command line refuses a keep-top that is not finite; other callers
  // get the same bound instead of an undefined conversion.
  if (!(kh >= 1)) kh = 0;
  if (kh > static_cast<double>(img::kMaxPixels)) kh = static_cast<double>(img::kMaxPixels);
  const std::int64_t H = static_cast<std::int64_t>(kh), W = im.w;
  img::Image k(W, H);
  // keep_top is a fraction of the height, so 0.75 of 100 rows keeps the top 75. Above 1 it asks
  // for more rows than im has, hence the min.
  blit(k, im, 0, 0, 0, 0, W, std::min(H, im.h));
  // Sampled from k, not im, so the lower corners are those of the kept part. The fourth component
  // of bg is not used.
  const Rgb bgc = bg ? Rgb{(*bg)[0], (*bg)[1], (*bg)[2]} : border_color(k, 4);
  auto matches = [&](const std::uint8_t* p) {
    // The three channel differences are summed and held against 3 * tol: with tol 10 one channel
    // may be off by 30 if the other two match exactly.
    const int d = std::abs(p[0] - bgc[0]) + std::abs(p[1] - bgc[1]) + std::abs(p[2] - bgc[2]);
    if (d <= 3 * tol) return true;
    if (grey) {
      const int mn = std::min({p[0], p[1], p[2]}), mx = std::max({p[0], p[1], p[2]});
      // Second way to match, for near-neutral light pixels: with grey 200 and spread 12, (210,
      // 205, 215) passes because its minimum is 205 and its channels differ by 10.
      if (mn >= *grey && mx - mn < spread) return true;
    }
    return false;
  };
  if (W > 0 && H > 0) {
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(W * H), 0);
    std::deque<std::pair<std::int64_t, std::int64_t>> q;
    // The fill starts from the whole outline. Corners are queued more than once, and seen drops
    // the repeats.
    for (std::int64_t x = 0; x < W; ++x) q.emplace_back(x, 0), q.emplace_back(x, H - 1);
    for (std::int64_t y = 0; y < H; ++y) q.emplace_back(0, y), q.emplace_back(W - 1, y);
    while (!q.empty()) {
      auto [x, y] = q.front();
      q.pop_front();
      if (x < 0 || y < 0 || x >= W || y >= H) continue;
      const std::size_t i = static_cast<std::size_t>(y * W + x);
      if (seen[i]) continue;
      // Marked before the colour test, so a sprite pixel reached from several sides is tested
      // once.
      seen[i] = 1;
      std::uint8_t* p = &k.px[4 * i];
      // A pixel that does not match queues no neighbours, so background enclosed by the sprite
      // survives unless holes is set.
      if (!matches(p)) continue;
      p[3] = 0;
      // Only the four side neighbours are followed, so the fill cannot slip through a diagonal
      // step in an outline.
      const std::int64_t nb[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
      for (auto& n : nb)
        if (n[0] >= 0 && n[1] >= 0 && n[0] < W && n[1] < H && !seen[static_cast<std::size_t>(n[1] * W + n[0])])
          q.emplace_back(n[0], n[1]);
    }
    // Clears matching pixels wherever they are, so details inside the sprite that share the
    // background colour go too.
    if (holes)
      for (std::size_t i = 0; i < seen.size(); ++i)
        if (k.px[4 * i + 3] != 0 && matches(&k.px[4 * i])) k.px[4 * i + 3] = 0;
  }
  return crop_bbox(k);
}

img::Image trim(const img::Image& im, std::int64_t pad) {
  if (im.h < 1) return im;
  const auto b = bbox_of(im);
  // With nothing visible the image comes back at its full size and pad is not applied.
  if (!b) return im;
  img::Image crop(b->r - b->l, b->b - b->t);
  blit(crop, im, b->l, b->t, 0, 0, crop.w, crop.h);
  if (pad == 0) return crop;
  // pad is added on each side: a 10x6 crop with pad 2 becomes 14x10, with the crop at (2, 2).
  img::Image o(crop.w + 2 * pad, crop.h + 2 * pad);
  blit(o, crop, 0, 0, pad, pad, crop.w, crop.h);
  return o;
}

img::Image fit(const img::Image& im, std::int64_t W, std::int64_t H, const std::string& anchor, bool smooth,
               bool upscale) {
  // Transparent margins go first, so the scale is worked out from the visible part alone.
  const img::Image t = trim(im, 0);
  // The smaller ratio keeps the proportions and fits both sides: 20x10 into 64x64 gives min(3.2,
  // 6.4) = 3.2, hence 64x32.
  double s = std::min(static_cast<double>(W) / static_cast<double>(t.w), static_cast<double>(H) / static_cast<double>(t.h));
  if (!upscale) s = std::min(s, 1.0);
  // The floor of 1 keeps thin sprites alive: 100x1 into 10x10 scales by 0.1, and the height of 0.1
  // would round to 0.
  const std::int64_t nw = std::max<std::int64_t>(1, round_even(static_cast<double>(t.w) * s));
  const std::int64_t nh = std::max<std::int64_t>(1, round_even(static_cast<double>(t.h) * s));
  const img::Image r = img::resize(t, nw, nh, smooth ? img::LANCZOS : img::NEAREST);
  img::Image o(W, H);
  const std::int64_t x = (W - nw) >> 1;
  // Text other than "top" or "bottom" centres vertically. An odd remainder leaves the extra row
  // below: 5 spare rows put 2 above.
  const std::int64_t y = anchor == "top" ? 0 : anchor == "bottom" ? H - nh : (H - nh) >> 1;
  blit(o, r, 0, 0, x, y, r.w, r.h);
  return o;
}

std::string info(const img::Image& im) {
  long long hist[256] = {};
  for (std::size_t i = 3; i < im.px.size(); i += 4) ++hist[im.px[i]];
  const double total = static_cast<double>(im.w * im.h);
  long long op = 0;
  // Opaque starts at 250, the same limit cutout uses to decide that an image has no transparency
  // yet. Alpha 0 is clear, and 1 to 249 makes up the partial share.
  for (int a = 250; a < 256; ++a) op += hist[a];
  const double opaque = static_cast<double>(op) / total, clear = static_cast<double>(hist[0]) / total;
  const double partial = 1 - opaque - clear;
  auto r3 = [](double v) {
    // An image without pixels divides 0 by 0 above, so NaN can arrive here and is printed without
    // the rounding step.
    if (!std::isfinite(v)) return vove::float_repr(v);
    return vove::float_repr(vove::parse_float(vove::fmt_f(v, 3)).value_or(v));
  };
  std::string colors;
  if (auto c = img::getcolors(im))
    colors = std::to_string(c->size());
  else
    colors = "'>1M'";
  const auto b = bbox_of(im);
  const std::string bbox = b ? img::tup({b->l, b->t, b->r, b->b}) : "None";
  const Rgb cc = border_color(im, 4);
  return "{'size': " + img::tup({im.w, im.h}) + ", 'bbox': " + bbox + ", 'opaque': " + r3(opaque) +
         ", 'clear': " + r3(clear) + ", 'partial': " + r3(partial) + ", 'colors': " + colors +
         ", 'corner_color': " + img::tup({cc[0], cc[1], cc[2]}) + "}";
}

}  // namespace vevazizov::modder::sprite
