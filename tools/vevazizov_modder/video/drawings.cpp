// The graphics of a showcase video, drawn built in at the output size: the
// title chip, the hook text, the counter badge and the title cards. Lengths
// are given for a 1080-line frame and scaled to the output height.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/video/video.h"

namespace vevazizov::modder::video {

namespace {

// Converts lengths for 1080 lines into output pixels, with halves going to the even number. At 720
// lines, R(84) is 56 and R(50) is 33.
struct Scale {
  double s;
  long long R(double v) const { return static_cast<long long>(std::nearbyint(v * s)); }
};

// The whole slice has to parse: "1G" stops at the G and is refused, as is an empty slice. The
// error has the wording of Python's int().
int hex_slice(const std::string& slice) {
  if (!slice.empty()) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(slice.c_str(), &end, 16);
    if (end && *end == '\0' && end != slice.c_str()) return static_cast<int>(v);
  }
  throw vove::PyErr("ValueError", "invalid literal for int() with base 16: " + vove::repr(vove::Val(slice)));
}

void save_rgba(const img::Image& im, const std::string& out) {
  img::save_bytes_as(out, img::encode_png_raw(im.w, im.h, 6, im.px));
}

// Narrows the channels to bytes so that a pixel can be written with one four-byte copy.
std::array<std::uint8_t, 4> bytes_of(const Rgba& c) {
  return {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]), static_cast<std::uint8_t>(c[2]),
          static_cast<std::uint8_t>(c[3])};
}

// A filled rectangle with rounded corners; pixels replaced, not blended.
void rounded(img::Image& im, long long left, long long top, long long right, long long bottom, long long cap,
             const Rgba& c) {
  // The radius is cap, reduced to half the shorter side: a box 100 by 20 with cap 16 gets 10. A
  // reversed box ends up with 0 rather than a negative radius.
  long long r = std::min(bottom - top, right - left) / 2;
  r = std::max(0LL, std::min(r, cap));
  const auto col = bytes_of(c);
  // right and bottom belong to the shape, hence the limits of im.w - 1 and im.h - 1. Clipping lets
  // a shape hang over the frame without writing outside the pixel buffer.
  const long long x0 = std::max(left, 0LL), x1 = std::min<long long>(right, im.w - 1);
  const long long y0 = std::max(top, 0LL), y1 = std::min<long long>(bottom, im.h - 1);
  for (long long y = y0; y <= y1; ++y)
    for (long long x = x0; x <= x1; ++x) {
      // cx and cy become the centre of the nearest corner circle. Both flags are set only inside
      // the four corner squares; elsewhere the pixel is filled without a distance test.
      long long cx = -1, cy = -1;
      bool hx = false, hy = false;
      if (x < left + r) cx = left + r, hx = true;
      else if (x > right - r) cx = right - r, hx = true;
      if (y < top + r) cy = top + r, hy = true;
      else if (y > bottom - r) cy = bottom - r, hy = true;
      // The limit r * (r + 1) is a little wider than r * r and gives a fuller curve. With r = 10,
      // a pixel 10 across and 3 down from the centre has 109, which passes 110 but would fail 100.
      if (hx && hy && (x - cx) * (x - cx) + (y - cy) * (y - cy) > r * (r + 1)) continue;
      std::memcpy(&im.px[static_cast<std::size_t>((y * im.w + x) * 4)], col.data(), 4);
    }
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// C++ division cuts towards zero, while this rounds down: -3 by 2 gives -2, not -1. The callers
// centre things with it, and the difference goes negative when the content is larger than its
// space.
long long floordiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

// Reads RRGGBB or RRGGBBAA after stripping leading "#" signs, and uses def when the value is
// falsy. Six digits mean opaque; "#0A0D12E0" has alpha 224. The short form "#FFF" is refused,
// because its third slice is empty and hex_slice throws.
Rgba rgba(const vove::Val& v, const std::string& def) {
  std::string t = vove::truthy(v) ? vove::pystr(v) : def;
  std::size_t i = 0;
  while (i < t.size() && t[i] == '#') ++i;
  t = t.substr(i);
  // The bounds test comes first because substr throws when the start lies beyond the end of the
  // string.
  auto slice = [&](std::size_t at) { return at < t.size() ? t.substr(at, 2) : std::string(); };
  Rgba c;
  c[0] = hex_slice(slice(0));
  c[1] = hex_slice(slice(2));
  c[2] = hex_slice(slice(4));
  c[3] = t.size() >= 8 ? hex_slice(slice(6)) : 255;
  return c;
}

// Draws on a transparent canvas of the full output size, so the chip's position is already part of
// the image. The return value is the chip's left edge in output pixels.
long long title_chip(const std::string& title, const std::string& credit, long long W, long long H,
                     const vove::Val& theme, const std::string& out) {
  const Scale S{static_cast<double>(H) / 1080.0};
  const img::SizedFont tf = font("title", S.R(50));
  const img::SizedFont cf = font("mono", S.R(30));
  // Without a credit the gap is zero too, so the chip closes one pad after the title.
  const long long pad = S.R(30), bar = S.R(8), gap = credit.empty() ? 0 : S.R(22);
  const double tw = img::textlength(tf, title);
  const double cw = credit.empty() ? 0 : img::textlength(cf, credit);
  // Measured up from the bottom edge: at 1080 lines the chip runs from 926 to 1010.
  const long long ch = S.R(84), x0 = S.R(64), yb = H - S.R(70), yt = yb - ch;
  const Rgba chip = rgba(jg(theme, "chip"), "#0A0D12E0");
  const Rgba accent = rgba(jg(theme, "accent"), "#B6FF3B");
  const Rgba text = rgba(jg(theme, "text"), "#FFFFFF");
  img::Image im(W, H);
  if (ch >= 0) {
    // Padding, bar, title, gap, credit and padding again, cut to whole pixels after adding. A
    // title 300 wide with no credit gives 30 + 8 + 300 + 30 = 368 at 1080 lines.
    const long long w = static_cast<long long>(static_cast<double>(pad + bar) + tw + static_cast<double>(gap) + cw +
                                               static_cast<double>(pad));
    rounded(im, x0, yt, x0 + w, yb, S.R(16), chip);
    // The accent shape is drawn wider than the bar so that its left corners can follow the chip's
    // curve. At 1080 lines it covers 64 to 82, and the loop below puts the chip colour back from
    // 72 on, leaving a bar with a straight right side. The order matters, and because pixels are
    // replaced, the translucent chip colour does not build up.
    rounded(im, x0, yt, x0 + bar + S.R(10), yb, S.R(16), accent);
  }
  const auto cc = bytes_of(chip);
  for (long long y = std::max(0LL, yt); y <= std::min(H - 1, yb); ++y)
    for (long long x = std::max(0LL, x0 + bar); x <= std::min(W - 1, x0 + bar + S.R(10)); ++x)
      std::memcpy(&im.px[static_cast<std::size_t>((y * W + x) * 4)], cc.data(), 4);
  auto b = img::getbbox(tf, "Ag");
  // Centres the box of "Ag" rather than of the title itself, so titles with and without descenders
  // share one height. With b[1] = 12, b[3] = 60 and ch = 84, the text is placed at yt + 6 and its
  // box has 18 pixels above and below.
  const double ty = static_cast<double>(yt - b[1] + floordiv(ch - b[3] + b[1], 2));
  const double tx = static_cast<double>(x0 + bar + pad);
  img::draw_text(im, tx, ty, title, tf, text, false);
  if (!credit.empty()) {
    b = img::getbbox(cf, "@g");
    const double cy = static_cast<double>(yt - b[1] + floordiv(ch - b[3] + b[1], 2));
    img::draw_text(im, tx + tw + static_cast<double>(gap), cy, credit, cf, accent, false);
  }
  save_rgba(im, out);
  return x0;
}

// Centres the lines as a block, with size given for 1080 lines. Letters and shadow are drawn on
// separate layers so that the blur can soften the shadow alone.
void hook_text(const std::string& text, long long W, long long H, const vove::Val& theme, const std::string& out,
               double size) {
  const Scale S{static_cast<double>(H) / 1080.0};
  const img::SizedFont f = font("title", static_cast<long long>(std::nearbyint(finite(size, "hook_size") * S.s)));
  const std::vector<std::string> lines = vove::split(text, "\n", -1);
  const long long lh = static_cast<long long>(std::nearbyint(f.size * 1.08));
  img::Image layer(W, H), shadow(W, H);
  // Two lines of 108 in a 1080-line frame start at 432. Text taller than the frame gives a
  // negative start and runs over equally at top and bottom.
  long long y = floordiv(H - static_cast<long long>(lines.size()) * lh, 2);
  const long long off = S.R(6);
  const Rgba colour = rgba(jg(theme, "text"), "#FFFFFF");
  for (const std::string& line : lines) {
    const double x = (static_cast<double>(W) - img::textlength(f, line)) * 0.5;
    img::draw_text(shadow, x, static_cast<double>(y + off), line, f, {0, 0, 0, 200}, false);
    img::draw_text(layer, x, static_cast<double>(y), line, f, colour, false);
    y += lh;
  }
  // The blurred shadow is the base and the sharp letters go on top; the other way round the shadow
  // would darken them.
  img::Image out_im = img::gaussian_blur(shadow, static_cast<double>(S.R(14)), 3);
  img::alpha_composite_at(out_im, layer, 0, 0);
  save_rgba(out_im, out);
}

void badge(const std::string& text, long long W, long long H, const vove::Val& theme, const std::string& out) {
  const Scale S{static_cast<double>(H) / 1080.0};
  const img::SizedFont f = font("mono", S.R(26));
  const double tw = img::textlength(f, text);
  const long long x0 = S.R(64), y0 = S.R(56), bh = S.R(46);
  img::Image im(W, H);
  if (bh >= 0) {
    // The 28 is twice the 14 pixel inset of the text, which leaves equal margins. At 1080 lines,
    // text 100 wide runs from 78 to 178 inside a box from 64 to 192.
    const long long xe = static_cast<long long>(static_cast<double>(S.R(28)) + tw + static_cast<double>(x0));
    rounded(im, x0, y0, xe, y0 + bh, S.R(10), rgba(jg(theme, "chip"), "#0A0D12E0"));
  }
  img::draw_text(im, static_cast<double>(x0 + S.R(14)), static_cast<double>(y0 + S.R(8)), text, f,
                 rgba(jg(theme, "accent"), "#B6FF3B"), false);
  save_rgba(im, out);
}

// Builds a whole frame rather than an overlay: background first, then the blocks are measured,
// then drawn from top to bottom.
void card(const vove::Val& cd, long long W, long long H, const vove::Val& theme, const std::string& out) {
  const Scale S{static_cast<double>(H) / 1080.0};
  const vove::Val bg = jg(cd, "bg", vove::Val("#05070A"));
  img::Image pic;
  // A string that names an existing file is used as a picture. Anything else is taken as a colour,
  // so rgba throws if its text is not hex.
  if (bg.is_str() && exists(bg.s)) {
    img::Image src = img::load(bg.s);
    // Makes the picture opaque, so transparent areas in the source cannot show through in the
    // card.
    for (std::size_t i = 3; i < src.px.size(); i += 4) src.px[i] = 255;
    // The larger ratio makes the picture cover the frame, and the excess is cropped evenly. A 1000
    // by 1000 source for 1920 by 1080 grows to 1920 by 1920, and 420 rows are skipped at the top.
    const double f = std::max(static_cast<double>(W) / static_cast<double>(src.w),
                              static_cast<double>(H) / static_cast<double>(src.h));
    const long long nw = static_cast<long long>(std::nearbyint(static_cast<double>(src.w) * f));
    const long long nh = static_cast<long long>(std::nearbyint(f * static_cast<double>(src.h)));
    const img::Image r = img::resize(src, nw, nh, img::LANCZOS);
    pic = img::Image(std::max(W, 0LL), std::max(H, 0LL));
    const long long ox = floordiv(nw - W, 2), oy = floordiv(nh - H, 2);
    for (long long y = 0; y < pic.h; ++y)
      for (long long x = 0; x < pic.w; ++x) {
        const long long sx = x + ox, sy = y + oy;
        if (sx < 0 || sy < 0 || sx >= r.w || sy >= r.h) continue;
        std::memcpy(&pic.px[static_cast<std::size_t>((y * pic.w + x) * 4)],
                    &r.px[static_cast<std::size_t>((sy * r.w + sx) * 4)], 4);
      }
    double dim = finite(num_of(jg(cd, "dim", vove::Val(0.45)), 0), "dim");
    dim = std::clamp(dim, 0.0, 1.0);
    if (dim != 0) {
      // Darkens the picture so that text stays readable: the default 0.45 gives a black layer with
      // alpha 114.
      const img::Image layer(W, H, {0, 0, 0, static_cast<std::uint8_t>(static_cast<long long>(dim * 255) & 0xFF)});
      img::alpha_composite_at(pic, layer, 0, 0);
    }
  } else {
    const Rgba base = rgba(bg, "#FFFFFF");
    pic = img::Image(W, H, bytes_of(base));
    // The glow is an accent-coloured ellipse on its own layer, so the blur spreads it before it is
    // blended over the flat colour.
    img::Image glow(W, H);
    const Rgba acc = rgba(jg(theme, "accent"), "#B6FF3B");
    const double x0 = 0.2 * W, x1 = 0.8 * W, y0 = 0.05 * H, y1 = 0.95 * H;
    const double rx = (x1 - x0 + 1) / 2, ry = (y1 - y0 + 1) / 2, cx = (x0 + x1 + 1) / 2, cy = (y0 + y1 + 1) / 2;
    if (rx > 0 && ry > 0) {
      const std::array<std::uint8_t, 4> g = {static_cast<std::uint8_t>(acc[0]), static_cast<std::uint8_t>(acc[1]),
                                             static_cast<std::uint8_t>(acc[2]), 46};
      for (long long y = std::max(0LL, static_cast<long long>(std::floor(y0)));
           y <= std::min(H - 1, static_cast<long long>(std::ceil(y1))); ++y)
        for (long long x = std::max(0LL, static_cast<long long>(std::floor(x0)));
             x <= std::min(W - 1, static_cast<long long>(std::ceil(x1))); ++x) {
          // Tests the centre of the pixel, scaled by the two radii, so that the ellipse becomes a
          // unit circle.
          const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
          if (dx * dx + dy * dy <= 1) std::memcpy(&glow.px[static_cast<std::size_t>((y * W + x) * 4)], g.data(), 4);
        }
    }
    glow = img::gaussian_blur(glow, static_cast<double>(S.R(220)), 3);
    img::alpha_composite_at(pic, glow, 0, 0);
  }
  const vove::Val tv = jg(cd, "title"), sv = jg(cd, "sub");
  const std::string title = vove::truthy(tv) ? vove::pystr(tv) : "";
  const std::string sub = vove::truthy(sv) ? vove::pystr(sv) : "";
  // Reads a size for 1080 lines and scales it. The default covers a missing key, while an explicit
  // null counts as 0.
  auto sized = [&](const char* key, double def) {
    return static_cast<long long>(
        std::nearbyint(finite(num_of(jg(cd, key, vove::Val(def)), 0), key) * S.s));
  };
  const img::SizedFont tf = font("title", sized("size", 104));
  const img::SizedFont sf = font("body", sized("sub_size", 44));
  // One row of the card: kind 0 is the logo, 1 a line of the title and 2 the subtitle. Rows are
  // collected before drawing because the vertical centre depends on their total height.
  struct Block {
    int kind;
    img::Image image;
    std::string text;
    long long height;
  };
  std::vector<Block> blocks;
  bool logo = false;
  const vove::Val lv = jg(cd, "logo");
  if (vove::truthy(lv) && exists(vove::pystr(lv))) {
    const img::Image li = img::load(vove::pystr(lv));
    const long long lh = sized("logo_height", 150);
    const long long lw = static_cast<long long>(
        std::nearbyint(static_cast<double>(lh) * static_cast<double>(li.w) / static_cast<double>(li.h)));
    blocks.push_back({0, img::resize(li, lw, lh, img::LANCZOS), "", lh});
    logo = true;
  }
  if (!title.empty())
    for (const std::string& line : vove::split(title, "\n", -1))
      blocks.push_back({1, {}, line, static_cast<long long>(std::nearbyint(tf.size * 1.12))});
  if (!sub.empty()) blocks.push_back({2, {}, sub, static_cast<long long>(std::nearbyint(sf.size * 1.6))});
  // The extra 30 is the gap under the logo, added again when the logo is drawn, so the two must
  // stay equal. At 1080 lines, rows of 150, 116 and 70 make 366 and start at 357.
  long long total = logo ? S.R(30) : 0;
  for (const Block& b : blocks) total += b.height;
  double y = static_cast<double>(H - total) * 0.5;
  // The subtitle colour falls back from the card's own to the theme's accent, and to the built-in
  // green when rgba gets neither.
  const vove::Val sc = vove::truthy(jg(cd, "sub_color")) ? jg(cd, "sub_color") : jg(theme, "accent");
  const Rgba text = rgba(jg(theme, "text"), "#FFFFFF");
  for (const Block& b : blocks) {
    if (b.kind == 0) {
      img::alpha_composite_at(pic, b.image, static_cast<long long>((static_cast<double>(W - b.image.w)) * 0.5),
                              static_cast<long long>(y));
      y += static_cast<double>(b.height + S.R(30));
    } else if (b.kind == 1) {
      img::draw_text(pic, (static_cast<double>(W) - img::textlength(tf, b.text)) * 0.5, y, b.text, tf, text, false);
      y += static_cast<double>(b.height);
    } else {
      // The subtitle sits 10 lower than its row to set it off from the title. The row height of
      // 1.6 times the font size leaves room for this, so y does not count it.
      img::draw_text(pic, (static_cast<double>(W) - img::textlength(sf, b.text)) * 0.5, y + static_cast<double>(S.R(10)),
                     b.text, sf, rgba(sc, "#B6FF3B"), false);
      y += static_cast<double>(b.height);
    }
  }
  img::save_rgb(pic, out);
}

}  // namespace vevazizov::modder::video
