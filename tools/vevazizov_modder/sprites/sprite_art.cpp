// Recolouring sprites: pixel art with a limited palette and an outline,
// snapping to a reference's palette, and player-colour masks. The float
// steps are single precision as written, so pixels match on every build.
#include <algorithm>
#include <cmath>

#include "runtime/out.h"
#include "runtime/errors.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/sprites/sprites.h"

namespace vevazizov::modder::sprite {

namespace {

// The negated test also sends NaN to 0. Both limits are handled before the cast because converting
// a float outside the target's range is undefined. In between, the fraction is cut off: 3.9 gives
// 3.
std::uint8_t cap_trunc(float v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint8_t>(v);
}

// Divides by 255 and rounds to nearest using shifts alone: 127 gives 0 and 128 gives 1. It is
// meant for products of two bytes.
inline std::uint32_t div255(std::uint32_t v) { return (v + ((v + 128) >> 8) + 128) >> 8; }

}  // namespace

img::Image add_outline(const img::Image& im, const Colour& colour) {
  img::Image o = im;
  // Reads the source while the loop writes to the copy. If it read the copy, freshly painted
  // outline pixels would count as art and the outline would spread.
  auto alpha = [&](std::int64_t x, std::int64_t y) { return im.px[static_cast<std::size_t>((y * im.w + x) * 4 + 3)]; };
  for (std::int64_t y = 0; y < im.h; ++y)
    for (std::int64_t x = 0; x < im.w; ++x) {
      // Only fully transparent pixels can become outline, so faint edge pixels of the art are
      // kept.
      if (alpha(x, y) != 0) continue;
      const bool edge = (x + 1 < im.w && alpha(x + 1, y)) || (x > 0 && alpha(x - 1, y)) ||
                        (y + 1 < im.h && alpha(x, y + 1)) || (y > 0 && alpha(x, y - 1));
      if (!edge) continue;
      std::uint8_t* p = &o.px[static_cast<std::size_t>((y * im.w + x) * 4)];
      for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(colour[k]);
    }
  return o;
}

img::Image pixelate(const img::Image& im, std::int64_t W, std::int64_t H, int colours, std::optional<Colour> outline,
                    int threshold) {
  img::Image t = trim(im, 0);
  // The smaller ratio keeps the proportions and fits both sides: trimmed art of 100x50 in a 32x32
  // frame gets 0.32 and becomes 32x16. The lower bound of 1 below keeps very thin art from
  // rounding to nothing.
  const double s =
      std::min(static_cast<double>(W) / static_cast<double>(t.w), static_cast<double>(H) / static_cast<double>(t.h));
  const std::int64_t nw = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::nearbyint(t.w * s)));
  const std::int64_t nh = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::nearbyint(t.h * s)));
  // Colours are multiplied by alpha before the box average, so that the hidden colour of
  // transparent pixels does not bleed into the edges. The loop after the resize divides it out
  // again.
  for (std::size_t i = 0; i < t.px.size(); i += 4) {
    const float f = static_cast<float>(t.px[i + 3]) / 255.0f;
    for (int k = 0; k < 3; ++k) t.px[i + k] = cap_trunc(static_cast<float>(t.px[i + k]) * f);
  }
  img::Image r = img::resize(t, nw, nh, img::BOX);
  for (std::size_t i = 0; i < r.px.size(); i += 4) {
    const std::uint8_t a = r.px[i + 3];
    for (int k = 0; k < 3; ++k)
      r.px[i + k] = a == 0 ? 0 : cap_trunc(static_cast<float>(r.px[i + k]) * 255.0f / static_cast<float>(a));
    // Alpha becomes all or nothing, but only after it has served as the divisor above.
    r.px[i + 3] = a >= threshold ? 255 : 0;
  }
  // Quantising comes before the outline, so the outline keeps its exact colour and takes none of
  // the palette's places.
  if (colours != 0) img::quantize_mediancut(r, colours);
  if (outline) r = add_outline(r, *outline);
  img::Image o(W, H);
  // Centres the art, with an odd spare pixel going right or down: 29 wide in 32 leaves 1 on the
  // left and 2 on the right.
  const std::int64_t x0 = (W - r.w) >> 1, y0 = (H - r.h) >> 1;
  for (std::int64_t y = 0; y < r.h; ++y) {
    const std::int64_t yy = y0 + y;
    if (yy < 0 || yy >= H) continue;
    for (std::int64_t x = 0; x < r.w; ++x) {
      const std::int64_t xx = x0 + x;
      if (xx < 0 || xx >= W) continue;
      const std::uint8_t* s_ = &r.px[static_cast<std::size_t>((y * r.w + x) * 4)];
      std::uint8_t* c = &o.px[static_cast<std::size_t>((yy * W + xx) * 4)];
      const std::uint32_t a = s_[3];
      for (int k = 0; k < 4; ++k) c[k] = static_cast<std::uint8_t>(div255(c[k] * (255 - a) + s_[k] * a));
    }
  }
  return o;
}

Palette palette_from(const img::Image& ref, std::int64_t max) {
  Palette out;
  auto colors = img::getcolors(ref);
  if (!colors) return out;
  // Most used colours first. Equal counts are ordered by the packed value, so the palette does not
  // depend on the order getcolors returns.
  std::sort(colors->begin(), colors->end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second > b.second;
  });
  for (const auto& [count, c] : *colors) {
    // The low byte is alpha. Fully transparent entries are skipped before the limit is tested and
    // so use up none of it.
    if ((c & 0xFF) == 0) continue;
    if (static_cast<std::int64_t>(out.size()) >= max) break;
    out.push_back({static_cast<int>(c >> 24), static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF)});
  }
  return out;
}

img::Image snap_palette(img::Image im, const Palette& palette) {
  if (palette.empty()) die("the reference image has no opaque colours");
  for (std::size_t i = 0; i < im.px.size(); i += 4) {
    std::int64_t best = -1;
    std::size_t bi = 0;
    for (std::size_t k = 0; k < palette.size(); ++k) {
      std::int64_t d = 0;
      for (int c = 0; c < 3; ++c) {
        const std::int64_t e = static_cast<std::int64_t>(im.px[i + c]) - palette[k][c];
        d += e * e;
      }
      // The strict comparison keeps the earlier entry on a tie. With palette_from's order that is
      // the more common colour.
      if (best < 0 || d < best) best = d, bi = k;
    }
    for (int c = 0; c < 3; ++c) im.px[i + c] = static_cast<std::uint8_t>(palette[bi][c]);
  }
  return im;
}

std::pair<img::Image, img::Gray> team_mask(const img::Image& im, const std::string& hue, float sat_floor,
                                           float value_floor) {
  img::Image o = im;
  img::Gray mask{im.w, im.h, img::Bytes(im.px.size() / 4, 0)};
  for (std::size_t i = 0; i < o.px.size(); i += 4) {
    std::uint8_t* p = &o.px[i];
    const float r = static_cast<float>(p[0]) / 255.0f, g = static_cast<float>(p[1]) / 255.0f,
                b = static_cast<float>(p[2]) / 255.0f;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    bool sel;
    // Each hue is a set of ratios between channels, so it holds at any brightness. Names other
    // than these three fall through to the magenta test.
    if (hue == "blue")
      sel = b >= 1.25f * r && b >= 0.9f * g;
    else if (hue == "red")
      sel = r >= 1.4f * g && r >= 1.4f * b;
    else if (hue == "green")
      sel = g >= 1.1f * b && g >= 1.25f * r;
    else
      sel = r >= 1.4f * g && b >= 1.4f * g;
    // The small addend avoids 0/0 on black pixels.
    const float sat = (mx - mn) / (mx + 0.000001f);
    // A soft ramp instead of a hard cut: with a floor of 0.25 the weight is 0 up to saturation
    // 0.25, 0.5 at 0.425 and 1 from 0.60.
    const float w = std::clamp((sat - sat_floor) / 0.35f, 0.0f, 1.0f);
    const float X = sel && p[3] != 0 && mx > value_floor ? w : 0.0f;
    const float L = std::clamp(1.15f * (0.3f * p[0] + 0.59f * p[1] + 0.11f * p[2]), 0.0f, 255.0f);
    // Fades the selected pixel towards its brightened grey L by the same weight X that goes into
    // the mask. L must be worked out first, as this loop overwrites the channels it is made from.
    for (int k = 0; k < 3; ++k) p[k] = cap_trunc(static_cast<float>(p[k]) * (1 - X) + L * X);
    mask.px[i / 4] = static_cast<std::uint8_t>(X * 255.0f);
  }
  return {o, mask};
}

}  // namespace vevazizov::modder::sprite
