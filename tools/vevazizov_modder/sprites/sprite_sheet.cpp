// Arranging and multiplying sprites: sheets and slicing, small idle
// animations, tiling textures, tiled and checkerboard previews, and the
// integer source-over shared with the SLD preview.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/sprites/sprites.h"

namespace vevazizov::modder::sprite {

namespace {

// Pastes src with its top-left corner at (dx, dy), its pixels replacing the
// canvas's, clipped to the canvas.
void paste(img::Image& dst, const img::Image& src, std::int64_t dx, std::int64_t dy) {
  for (std::int64_t y = 0; y < src.h; ++y) {
    const std::int64_t yy = dy + y;
    if (yy < 0 || yy >= dst.h) continue;
    // The visible span of source columns: 8 columns pasted at dx = -3 on a canvas 4 wide give x0 =
    // 3 and x1 = 7, so 4 pixels land from canvas column 0. slice_sheet relies on negative offsets
    // to cut frames out.
    const std::int64_t x0 = std::max<std::int64_t>(0, -dx), x1 = std::min(src.w, dst.w - dx);
    // Without overlap x1 - x0 would be zero or negative, and a negative length cast to size_t
    // would be enormous.
    if (x1 <= x0) continue;
    std::memcpy(&dst.px[static_cast<std::size_t>((yy * dst.w + dx + x0) * 4)],
                &src.px[static_cast<std::size_t>((y * src.w + x0) * 4)], static_cast<std::size_t>((x1 - x0) * 4));
  }
}

// Remainder in 0..m-1 for positive m. The plain operator keeps the sign of a, so -1 % 5 is -1
// where this gives 4.
std::int64_t mod(std::int64_t a, std::int64_t m) { return ((a % m) + m) % m; }

}  // namespace

void over(std::uint8_t* d, const std::uint8_t* s) {
  const std::uint32_t sa = s[3], da = d[3];
  // A clear source leaves the target alone. It also keeps the division below from meeting outa =
  // 0, which needs both alphas to be 0.
  if (sa == 0) return;
  const std::uint32_t outa = sa * 255 + (255 - sa) * da;
  // The colour weights are fixed-point shares that add up to 32640 = 255 * 128. Alpha 128 over an
  // opaque pixel gives outa = 65025, coef1 = 16384 and coef2 = 16256. The largest product, 255 *
  // 8323200, still fits in 32 bits.
  const std::uint32_t coef1 = sa * 8323200u / outa, coef2 = 32640u - coef1;
  for (int k = 0; k < 3; ++k) {
    const std::uint32_t v = s[k] * coef1 + d[k] * coef2;
    // Divides by 32640 with rounding, using shifts only. White at alpha 128 over opaque black has
    // v = 4177920 and comes out as 128.
    d[k] = static_cast<std::uint8_t>((v + 16384 + ((v + 16384) >> 8)) >> 15);
  }
  // outa is the resulting alpha times 255, and this is the rounded division by 255: 65025 gives
  // 255.
  d[3] = static_cast<std::uint8_t>(((outa + 128) + ((outa + 128) >> 8)) >> 8);
}

// Every cell has the size of the widest and the tallest frame. Frames fill the rows from left to
// right, and smaller ones sit in the top-left corner of their cell.
img::Image sheet(const std::vector<img::Image>& frames, std::int64_t cols, std::int64_t pad, bool vertical) {
  std::int64_t cw = 0, ch = 0;
  for (const img::Image& f : frames) cw = std::max(cw, f.w), ch = std::max(ch, f.h);
  const std::int64_t n = static_cast<std::int64_t>(frames.size());
  // vertical overrides cols, and cols = 0 puts all frames in one row.
  std::int64_t c = vertical ? 1 : cols != 0 ? cols : n;
  if (c == 0) c = 1;  // no frames and no columns: an empty sheet
  // Rounds n / c up by negating a floor division: 5 frames in 2 columns give -5 / 2 = -2, lowered
  // to -3 for the remainder, hence 3 rows.
  const std::int64_t r = -((-n) / c - ((-n) % c != 0 && ((-n) < 0) != (c < 0) ? 1 : 0));
  // pad lies between cells only, so the last one is taken off: 3 columns of 16 with pad 2 are 52
  // wide.
  img::Image o(c * (cw + pad) - pad, r * (ch + pad) - pad);
  for (std::int64_t i = 0; i < n; ++i) paste(o, frames[static_cast<std::size_t>(i)], (i % c) * (cw + pad), (i / c) * (ch + pad));
  return o;
}

std::vector<img::Image> slice_sheet(const img::Image& sh, std::int64_t fw, std::int64_t fh, std::int64_t pad) {
  // These sums are the loop steps below; a step of zero or less would never reach the end of the
  // sheet.
  if (fw + pad <= 0 || fh + pad <= 0) die("frame size plus pad must be positive");
  std::vector<img::Image> out;
  if (sh.h < fh) return out;
  // Only whole frames are cut. A sheet 50 wide with fw 16 and pad 2 yields x = 0 and 18; the next
  // start, 36, is past 34, so the remaining columns are dropped.
  for (std::int64_t y = 0; y <= sh.h - fh; y += fh + pad)
    for (std::int64_t x = 0; x <= sh.w - fw; x += fw + pad) {
      img::Image f(std::max<std::int64_t>(fw, 0), std::max<std::int64_t>(fh, 0));
      paste(f, sh, -x, -y);
      // Cells without a visible pixel are left out, such as the unused end of a last row.
      // Positions in the result therefore need not match cell numbers.
      bool any = false;
      for (std::size_t i = 3; i < f.px.size(); i += 4)
        if (f.px[i]) {
          any = true;
          break;
        }
      if (any) out.push_back(std::move(f));
    }
  return out;
}

// Each kind derives its frames from the unchanged im, not from the frame before. An unknown kind
// or n below 1 gives an empty list.
std::vector<img::Image> simple_frames(const img::Image& im, std::int64_t n, const std::string& kind) {
  std::vector<img::Image> out;
  const std::int64_t w = im.w, h = im.h;
  for (std::int64_t i = 0; i < n; ++i) {
    if (kind == "bob") {
      static constexpr int dys[4] = {0, -1, 0, 1};
      // Rows wrap around instead of being lost: with dy = -1 row y is read from y + 1, and the old
      // top row appears at the bottom.
      const int dy = dys[i % 4];
      img::Image f(w, h);
      for (std::int64_t y = 0; y < h; ++y)
        std::memcpy(&f.px[static_cast<std::size_t>(y * w * 4)], &im.px[static_cast<std::size_t>(mod(y - dy, h) * w * 4)],
                    static_cast<std::size_t>(w * 4));
      out.push_back(std::move(f));
    } else if (kind == "squash") {
      // Width is multiplied by g and height divided by it, so the area stays about the same:
      // 100x100 becomes 92x109 in odd frames and 108x93 in even ones after the first.
      const double g = i == 0 ? 1.0 : i % 2 == 1 ? 1 - 0.08 : 1 + 0.08;
      const std::int64_t nw = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(w) * g));
      const std::int64_t nh = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(h) / g));
      const img::Image r = img::resize(im, nw, nh, img::NEAREST);
      img::Image f(w, h);
      // Centred across and aligned to the bottom edge, so the sprite stays on the ground and a
      // taller frame loses rows at the top.
      paste(f, r, (w - nw) >> 1, h - nh);
      out.push_back(std::move(f));
    } else if (kind == "wobble") {
      static constexpr double angles[4] = {0, -5, 0, 5};
      out.push_back(img::rotate(im, angles[i % 4], false));
    } else if (kind == "flash") {
      img::Image f = im;
      if (i % 2 == 1)
        for (std::size_t k = 0; k < f.px.size(); k += 4)
          for (int c = 0; c < 3; ++c) {
            const float v = static_cast<float>(f.px[k + c]) * 1.35f;
            // Odd frames are brightened with the fraction cut off and a cap at 255: 10 becomes 13
            // and 200 becomes 255. Alpha is not touched.
            f.px[k + c] = v <= 0 ? 0 : v >= 255 ? 255 : static_cast<std::uint8_t>(v);
          }
      out.push_back(std::move(f));
    }
  }
  return out;
}

img::Image seamless(const img::Image& im, double blend) {
  const std::int64_t W = im.w, H = im.h;
  img::Image o(W, H);
  for (std::int64_t y = 0; y < H; ++y)
    for (std::int64_t x = 0; x < W; ++x) {
      const std::uint8_t* s = &im.px[static_cast<std::size_t>((y * W + x) * 4)];
      // The same image moved by half its size with wrap-around. For W = 8 the edge columns 0 and 7
      // read columns 4 and 3, which are neighbours in the source, so the copy meets itself when
      // tiled.
      const std::uint8_t* f = &im.px[static_cast<std::size_t>((mod(y - H / 2, H) * W + mod(x - W / 2, W)) * 4)];
      const double wy = static_cast<double>(std::min(y, H - 1 - y)) / (static_cast<double>(H) * blend);
      const double wx = static_cast<double>(std::min(x, W - 1 - x)) / (static_cast<double>(W) * blend);
      // Weight of the original: 0 on the edge, rising to 1 at blend times the side. With H = 100
      // and blend 0.25, row 5 gives 0.2 and row 25 gives 1. Taking the smaller weight lets the
      // nearer edge decide.
      const double C = std::clamp(std::min(wy, wx), 0.0, 1.0);
      std::uint8_t* d = &o.px[static_cast<std::size_t>((y * W + x) * 4)];
      for (int k = 0; k < 4; ++k) {
        const double v = s[k] * C + f[k] * (1 - C);
        d[k] = v <= 0 ? 0 : v >= 255 ? 255 : static_cast<std::uint8_t>(v);
      }
    }
  return o;
}

img::Image tile_preview(const img::Image& im, std::int64_t n) {
  if (n <= 0) return img::Image(0, 0);
  img::Image o(n * im.w, n * im.h);
  for (std::int64_t r = 0; r < n; ++r)
    for (std::int64_t c = 0; c < n; ++c) paste(o, im, c * im.w, r * im.h);
  return o;
}

img::Image preview(const img::Image& im, std::int64_t scale, std::int64_t cell) {
  const img::Image up = img::resize(im, scale * im.w, scale * im.h, img::NEAREST);
  img::Image o(up.w, up.h, {200, 200, 200, 255});
  // The squares grow with the zoom: cell 4 at scale 8 gives 16 pixels, while scale 1 keeps 4
  // because the factor does not go below 1.
  const std::int64_t d = cell * std::max<std::int64_t>(1, scale / 2);
  for (std::int64_t y = 0; y < o.h; ++y)
    for (std::int64_t x = 0; x < o.w; ++x) {
      std::uint8_t* p = &o.px[static_cast<std::size_t>((y * o.w + x) * 4)];
      if ((y / d + x / d) % 2 == 1) p[0] = p[1] = p[2] = 150;
      // The board is opaque, so the blended result keeps alpha 255 everywhere.
      over(p, &up.px[static_cast<std::size_t>((y * o.w + x) * 4)]);
    }
  return o;
}

}  // namespace vevazizov::modder::sprite
