// TrueType text for the qv image library: the font tables read directly
// (glyf outlines, cmap formats 4 and 12, hmtx advances) and a signed-area
// rasteriser. Every read of the font is bounded: a damaged file gives wrong
// shapes, never a read outside it, a hang or runaway memory.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/files.h"
#include "runtime/text.h"
#include "tools/vevazizov_modder/img.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder::img {

namespace {

// Points and components one glyph may produce, composites included.
constexpr std::int64_t kGlyphBudget = 65536;
using M = std::array<double, 6>;

}  // namespace

// Font values are big-endian, so the bytes 12 34 (hex) give 0x1234. A byte past the end reads as
// 0, which lets callers pass offsets taken straight from the font.
std::uint32_t Font::u16(std::uint64_t pos) const {
  auto b = [&](std::uint64_t p) -> std::uint32_t { return p < data.size() ? static_cast<std::uint8_t>(data[p]) : 0; };
  return b(pos) << 8 | b(pos + 1);
}
// The cast through 16 bits restores the sign: 0xFFFE becomes -2.
int Font::s16(std::uint64_t pos) const { return static_cast<std::int16_t>(static_cast<std::uint16_t>(u16(pos))); }
std::uint32_t Font::u32(std::uint64_t pos) const { return u16(pos) << 16 | u16(pos + 2); }

// Walks the table directory, which starts at byte 12 with 16 bytes per record, and returns the
// offset stored 8 bytes into the matching record. Zero means not found, since the file header
// occupies that position. The offset is not compared with the file size; later reads past the end
// simply give zeros.
std::uint64_t Font::table(const char* tag) const {
  const std::uint32_t n = u16(4);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t rec = 12 + 16ull * i;
    // Records past the end of the file are not records.
    if (rec + 16 > data.size()) break;
    if (std::memcmp(data.data() + rec, tag, 4) == 0) return u32(rec + 8);
  }
  return 0;
}

// Sets the offsets and metrics that glyph, span, outline and advance rely on, so it must succeed
// before they are used. After a false return the fields may be only partly filled.
bool Font::load(const std::string& path) {
  data = slurp(path);
  // Fewer than 12 bytes cannot hold the header, and a collection (ttcf) starts with a different
  // header that leads to several fonts.
  if (data.size() <= 11 || data.compare(0, 4, "ttcf") == 0) return false;
  const std::uint64_t head = table("head"), hhea = table("hhea"), maxp = table("maxp");
  cmap = table("cmap");
  glyf = table("glyf");
  loca = table("loca");
  hmtx = table("hmtx");
  if (!head || !hhea || !maxp || !cmap || !glyf || !loca || !hmtx) return false;
  units_per_em = static_cast<int>(u16(head + 18));
  loca_format = s16(head + 50);
  num_glyphs = static_cast<int>(u16(maxp + 4));
  ascender = s16(hhea + 4);
  num_hmetrics = static_cast<int>(u16(hhea + 34));
  const std::uint64_t os2 = table("OS/2");
  // Bit 7 of the OS/2 selection flags, in the low byte at offset 63, asks for the typographic
  // ascender at offset 68 in place of the hhea one.
  if (os2 && os2 + 63 < data.size() && (static_cast<std::uint8_t>(data[os2 + 63]) & 0x80)) ascender = s16(os2 + 68);
  const std::uint32_t nsub = u16(cmap + 2);
  if (nsub == 0) return false;
  std::uint64_t f4 = 0, f12 = 0;
  for (std::uint32_t i = 0; i < nsub; ++i) {
    const std::uint64_t rec = cmap + 4 + 8ull * i;
    if (rec + 8 > data.size()) break;
    const std::uint32_t plat = u16(rec), enc = u16(rec + 2);
    const std::uint64_t sub = cmap + u32(rec + 4);
    const std::uint32_t fmt = u16(sub);
    // When several subtables of one format qualify, the last in the file wins.
    if (fmt == 4 && (plat == 0 || (plat == 3 && (enc == 0 || enc == 1)))) f4 = sub;
    if (fmt == 12 && (plat == 0 || (plat == 3 && enc == 10))) f12 = sub;
  }
  // From here on cmap points at the chosen subtable, not at the table start, and glyph() depends
  // on that. Format 12 is preferred because it reaches code points above 0xFFFF, which format 4
  // cannot hold.
  if (f12) cmap = f12, cmap_format = 12;
  else if (f4) cmap = f4, cmap_format = 4;
  else return false;
  // truetype() divides by units_per_em, so a zero has to fail the load.
  return units_per_em > 0;
}

// Maps a code point to a glyph index by a linear scan of the groups or segments; 0 is the font's
// missing-glyph entry.
std::uint32_t Font::glyph(std::uint32_t cp) const {
  if (cmap_format == 12) {
    std::uint64_t groups = u32(cmap + 12);
    // A count larger than the file could hold would loop billions of times
    // per character.
    const std::uint64_t room = data.size() > cmap + 16 ? (data.size() - cmap - 16) / 12 : 0;
    groups = std::min(groups, room);
    for (std::uint64_t g = 0; g < groups; ++g) {
      const std::uint64_t at = cmap + 16 + 12 * g;
      const std::uint32_t start = u32(at), end = u32(at + 4);
      // Glyph numbers run in step with the code points: a group from 0x1F600 with first glyph 500
      // gives 502 for 0x1F602.
      if (start <= cp && cp <= end) return u32(at + 8) + cp - start;
    }
    return 0;
  }
  if (cp > 0xFFFF) return 0;
  const std::uint64_t segx2 = u16(cmap + 6);
  // Format 4 keeps four parallel arrays of segx2 bytes. Two padding bytes follow the end codes,
  // hence 14 for the first array and 16 for the others.
  const std::uint64_t ends = cmap + 14, starts = cmap + 16 + segx2, deltas = cmap + 16 + 2 * segx2,
                      ranges = cmap + 16 + 3 * segx2;
  for (std::uint64_t s = 0; s < segx2 / 2; ++s) {
    // Segments are sorted by end code, so the first one that ends at or after cp is the sole
    // candidate. If it starts after cp, the character lies in a gap.
    if (u16(ends + 2 * s) < cp) continue;
    const std::uint32_t start = u16(starts + 2 * s);
    if (start > cp) return 0;
    const std::uint32_t delta = u16(deltas + 2 * s);
    const std::uint64_t ro_pos = ranges + 2 * s;
    const std::uint32_t ro = u16(ro_pos);
    // The delta works modulo 65536 and so can act as a negative number: cp 65 with delta 0xFFC0
    // sums to 65537 and gives glyph 1.
    if (ro == 0) return (cp + delta) & 0xFFFF;
    // The range offset counts bytes from its own place in the file, not from the start of the
    // subtable.
    const std::uint32_t v = u16(ro_pos + ro + 2 * (cp - start));
    return v == 0 ? 0 : (v + delta) & 0xFFFF;
  }
  return 0;
}

// The file range of one outline, from two neighbouring loca entries. Equal ends mean a glyph
// without an outline, such as a space, and an index out of range gives the same empty result.
std::pair<std::uint64_t, std::uint64_t> Font::span(std::uint32_t g) const {
  if (g >= static_cast<std::uint32_t>(std::max(0, num_glyphs))) return {0, 0};
  std::uint64_t a, b;
  if (loca_format) {
    a = u32(loca + 4ull * g);
    b = u32(loca + 4ull * g + 4);
  } else {
    // The short format stores offsets halved, so an entry of 150 means byte 300 of glyf.
    a = 2ull * u16(loca + 2ull * g);
    b = 2ull * u16(loca + 2ull * g + 2);
  }
  return {glyf + a, glyf + b};
}

// Appends the glyph's contours to out, with m applied: x' = m0*x + m2*y + m4 and y' = m1*x + m3*y
// + m5. Composite glyphs recurse, and the whole tree shares the top call's budget. The depth limit
// stops a glyph that includes itself; the budget stops wide trees that stay shallow.
void Font::outline(std::uint32_t g, Contours& out, const M& m, int depth, std::int64_t* budget) const {
  std::int64_t own = kGlyphBudget;
  if (!budget) budget = &own;
  auto [start, end] = span(g);
  if (start >= end || depth >= 9 || *budget <= 0) return;
  const int nc = s16(start);
  if (nc < 0) {
    std::uint64_t p = start + 10;
    while (true) {
      // Each component costs one unit even if its outline is empty, so a long chain of empty
      // components still ends.
      if (--*budget <= 0 || p >= data.size()) return;
      const std::uint32_t flags = u16(p) & 0xFF;
      const std::uint32_t child = u16(p + 2);
      double dx = 0, dy = 0;
      if (flags & 0x01) {
        if (flags & 0x02) dx = s16(p + 4), dy = s16(p + 6);
        p += 8;
      } else {
        if (flags & 0x02)
          dx = static_cast<std::int8_t>(static_cast<std::uint8_t>(p + 4 < data.size() ? data[p + 4] : 0)),
          dy = static_cast<std::int8_t>(static_cast<std::uint8_t>(p + 5 < data.size() ? data[p + 5] : 0));
        p += 6;
      }
      double a = 1, b = 0, c = 0, d = 1;
      if (flags & 0x08) {
        // Scales are 2.14 fixed point: 16384 is 1.0 and 8192 is 0.5.
        a = d = s16(p) / 16384.0;
        p += 2;
      } else if (flags & 0x40) {
        a = s16(p) / 16384.0;
        d = s16(p + 2) / 16384.0;
        p += 4;
      } else if (flags & 0x80) {
        a = s16(p) / 16384.0;
        b = s16(p + 2) / 16384.0;
        c = s16(p + 4) / 16384.0;
        d = s16(p + 6) / 16384.0;
        p += 8;
      }
      // A child point goes through the component's own matrix first and then through m. The offset
      // is transformed by m alone, so the component's scale does not change it.
      M cm = {a * m[0] + b * m[2], a * m[1] + b * m[3], c * m[0] + d * m[2],
              c * m[1] + d * m[3], m[4] + dx * m[0] + dy * m[2], m[5] + dx * m[1] + dy * m[3]};
      outline(child, out, cm, depth + 1, budget);
      // Bit 0x20 says that another component record follows.
      if (!(flags & 0x20)) return;
    }
  }
  std::vector<std::uint32_t> ends(static_cast<std::size_t>(nc));
  for (int i = 0; i < nc; ++i) ends[i] = u16(start + 10 + 2ull * i);
  // The last contour's end index fixes the point count, so an end of 11 means 12 points. It is
  // checked against the budget before the arrays are sized.
  const std::uint64_t npts = nc ? static_cast<std::uint64_t>(ends.back()) + 1 : 0;
  if (static_cast<std::int64_t>(npts) > *budget) return;
  *budget -= static_cast<std::int64_t>(npts);
  std::uint64_t p = start + 10 + 2ull * nc;
  const std::uint32_t ilen = u16(p);
  // Skips the hinting instructions, which are not run; the flags start right after them.
  p += 2 + ilen;
  auto byte = [&](std::uint64_t q) -> std::uint32_t { return q < data.size() ? static_cast<std::uint8_t>(data[q]) : 0; };
  std::vector<std::uint8_t> fl;
  fl.reserve(npts);
  while (fl.size() < npts) {
    std::uint8_t f = static_cast<std::uint8_t>(byte(p++));
    fl.push_back(f);
    // Bit 0x08 means the next byte says how many more points share this flag. The run is cut at
    // npts so that a bad count cannot grow the list.
    if (f & 0x08) {
      std::uint32_t rep = byte(p++);
      for (std::uint32_t k = 0; k < rep && fl.size() < npts; ++k) fl.push_back(f);
    }
  }
  std::vector<double> xs(npts), ys(npts);
  double v = 0;
  for (std::uint64_t i = 0; i < npts; ++i) {
    // Coordinates are stored as differences from the previous point. With 0x02 the step is one
    // byte and 0x10 gives its sign: byte 50 is +50 with flag 0x12 and -50 with flag 0x02. Without
    // 0x02, 0x10 means no change and its absence means a signed 16-bit step.
    if (fl[i] & 0x02) {
      double dv = byte(p++);
      v += (fl[i] & 0x10) ? dv : -dv;
    } else if (!(fl[i] & 0x10)) {
      v += s16(p);
      p += 2;
    }
    xs[i] = v;
  }
  v = 0;
  // The y steps follow the whole x list, so this pass has to start where the x pass left p. Bits
  // 0x04 and 0x20 take the roles of 0x02 and 0x10.
  for (std::uint64_t i = 0; i < npts; ++i) {
    if (fl[i] & 0x04) {
      double dv = byte(p++);
      v += (fl[i] & 0x20) ? dv : -dv;
    } else if (!(fl[i] & 0x20)) {
      v += s16(p);
      p += 2;
    }
    ys[i] = v;
  }
  std::uint64_t from = 0;
  for (int i = 0; i < nc; ++i) {
    // Ends other than the last were not checked and may exceed the point count or run backwards,
    // so the range is clamped and an empty contour is dropped.
    const std::uint64_t to = std::min<std::uint64_t>(ends[i], npts ? npts - 1 : 0);
    std::vector<Pt> ct;
    for (std::uint64_t k = from; k <= to && k < npts && from <= ends[i]; ++k)
      ct.push_back({m[0] * xs[k] + m[2] * ys[k] + m[4], m[1] * xs[k] + m[3] * ys[k] + m[5], (fl[k] & 1) != 0});
    if (!ct.empty()) out.push_back(std::move(ct));
    from = static_cast<std::uint64_t>(ends[i]) + 1;
  }
}

int Font::advance(std::uint32_t g) const {
  if (num_hmetrics < 1) return 0;
  // Glyphs past the last full entry share its advance, as monospaced fonts use to store a single
  // width.
  return static_cast<int>(u16(hmtx + 4ull * std::min<std::uint64_t>(g, num_hmetrics - 1)));
}

// The accumulator has one row and four cells more than the image because line() also writes to the
// cell right of an edge, which for the last column belongs to the next row.
Raster::Raster(std::int64_t w_, std::int64_t h_) : w(w_), h(h_), acc(static_cast<std::size_t>(w_ * (h_ + 1) + 4), 0.f) {}

// Adds one edge to the accumulator. In each row it crosses, it deposits its signed height, split
// between cells so that a running sum from the left gives the covered area. Downward edges count
// positive, upward ones negative.
void Raster::line(double x0, double y0, double x1, double y1) {
  if (std::fabs(y0 - y1) <= 1e-9) return;
  double dir = 1;
  if (!(y0 < y1)) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    dir = -1;
  }
  const std::int64_t r0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(y0)));
  const std::int64_t r1 = std::min<std::int64_t>(h, static_cast<std::int64_t>(std::ceil(y1)));
  const double dxdy = (x1 - x0) / (y1 - y0);
  double x = x0;
  // Moves the start along the slope to row 0 when the part above the image is skipped.
  if (y0 < 0) x = x0 - y0 * dxdy;
  auto add = [&](std::int64_t cell, double v) {
    if (cell >= 0 && static_cast<std::size_t>(cell) < acc.size())
      acc[static_cast<std::size_t>(cell)] = static_cast<float>(acc[static_cast<std::size_t>(cell)] + v);
  };
  const double wd = static_cast<double>(w);
  for (std::int64_t r = r0; r < r1; ++r) {
    const double dy = std::min(y1, static_cast<double>(r + 1)) - std::max(y0, static_cast<double>(r));
    const double xnext = x + dxdy * dy;
    const double d = dy * dir;
    const double lo = std::clamp(std::min(x, xnext), 0.0, wd - 1);
    const double hi = std::clamp(std::max(x, xnext), 0.0, wd - 1 + 0.999);
    const std::int64_t i0 = static_cast<std::int64_t>(std::floor(lo)), i1 = static_cast<std::int64_t>(std::ceil(hi));
    const std::int64_t row = r * w;
    // The edge stays within one pixel column here. A full-height edge at x = 2.25 puts 0.75 in
    // cell 2 and 0.25 in cell 3, so the sum is 0.75 at pixel 2 and 1 from pixel 3 on.
    if (i1 <= i0 + 1) {
      const double xm = (std::clamp(x, 0.0, wd) + std::clamp(xnext, 0.0, wd)) / 2 - static_cast<double>(i0);
      add(row + i0, d - d * xm);
      add(row + i0 + 1, d * xm);
    } else {
      // The edge crosses several columns, and the shares must still total d. Going from x = 0 to 2
      // over a full row gives 0.25, 0.5 and 0.25.
      const double s = 1 / (hi - lo);
      const double f0 = lo - static_cast<double>(i0);
      const double a0 = 0.5 * s * (1 - f0) * (1 - f0);
      const double am = 0.5 * s * (hi - static_cast<double>(i1) + 1) * (hi - static_cast<double>(i1) + 1);
      add(row + i0, d * a0);
      if (i1 == i0 + 2) {
        add(row + i0 + 1, d * (1 - a0 - am));
      } else {
        // a1 is the running share up to the second cell and a2 the share up to cell i1 - 2; the
        // cells between them gain s each.
        const double a1 = s * (1.5 - f0);
        add(row + i0 + 1, d * (a1 - a0));
        for (std::int64_t k = i0 + 2; k <= i1 - 2; ++k) add(row + k, d * s);
        const double a2 = a1 + static_cast<double>(i1 - i0 - 3) * s;
        add(row + i1 - 1, d * (1 - a2 - am));
      }
      add(row + i1, d * am);
    }
    x = xnext;
  }
}

// Turns the deposits into 0..255 coverage. The sum is not reset between rows: closed contours
// deposit zero in total per row, so an open contour would smear into the rows below.
Bytes Raster::coverage() const {
  Bytes out(static_cast<std::size_t>(w * h));
  double sum = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    sum += acc[i];
    // The absolute value makes contour direction irrelevant, and the cap covers overlaps that sum
    // past 1. A sum of 0.5 becomes 128.
    out[i] = static_cast<std::uint8_t>(std::trunc(std::min(std::fabs(sum), 1.0) * 255 + 0.5));
  }
  return out;
}

// Parsed fonts by path, kept until the program ends, so a font file changed meanwhile is not read
// again.
std::map<std::string, std::shared_ptr<Font>>& font_cache() {
  static std::map<std::string, std::shared_ptr<Font>> c;
  return c;
}

SizedFont truetype(const std::string& path, int size) {
  auto& c = font_cache();
  auto it = c.find(path);
  if (it == c.end()) {
    auto f = std::make_shared<Font>();
    if (!f->load(path)) die("cannot open font " + path + " (a TrueType .ttf with glyf outlines is needed)");
    it = c.emplace(path, f).first;
  }
  SizedFont s;
  s.font = it->second;
  s.size = size;
  s.scale = static_cast<double>(size) / s.font->units_per_em;
  // The tiny subtraction stops rounding noise from adding a pixel: a product a hair above 19 still
  // gives 19, not 20.
  s.ascent = static_cast<std::int64_t>(
      std::ceil(static_cast<double>(size) / s.font->units_per_em * s.font->ascender - 1e-9));
  return s;
}

std::vector<std::uint32_t> codepoints(const std::string& text) { return vove::to_u32(vove::decode_utf8_replace(text)); }

// Feeds contours to the raster as straight edges, flattening the quadratic curves. Each contour
// must end exactly where it began, because coverage() relies on closed shapes.
void fill_contours(Raster& r, const Font::Contours& contours) {
  for (const auto& ct : contours) {
    const std::size_t n = ct.size();
    if (n < 2) continue;
    std::size_t si = n;
    for (std::size_t i = 0; i < n; ++i)
      if (ct[i].on) {
        si = i;
        break;
      }
    double sx, sy;
    // With no on-curve point, the start is the implied one midway between points 0 and 1. The loop
    // then begins at point 1 and leaves point 0 as the control of the closing curve.
    if (si == n) {
      sx = (ct[0].x + ct[1].x) / 2, sy = (ct[0].y + ct[1].y) / 2;
      si = 0;
    } else {
      sx = ct[si].x, sy = ct[si].y;
    }
    double px = sx, py = sy;
    bool pending = false;
    double cx = 0, cy = 0;
    auto curve = [&](double x0, double y0, double x1, double y1, double x2, double y2) {
      const double dx = x0 - 2 * x1 + x2, dy = y0 - 2 * y1 + y2;
      const double devsq = dx * dx + dy * dy;
      if (devsq < 0.333) {
        r.line(x0, y0, x2, y2);
        return;
      }
      // The step count grows with the fourth root of the squared bend: devsq = 27 gives the fourth
      // root of 81, which is 3, plus 1, so 4 pieces.
      const int steps = static_cast<int>(std::floor(std::sqrt(std::sqrt(3 * devsq)))) + 1;
      double lx = x0, ly = y0;
      for (int k = 1; k <= steps; ++k) {
        double t = static_cast<double>(k) / steps;
        double nx = t * t * x2 + ((1 - t) * (1 - t) * x0 + 2 * (1 - t) * t * x1);
        double ny = t * t * y2 + ((1 - t) * (1 - t) * y0 + 2 * (1 - t) * t * y1);
        // The exact end point replaces the computed one so that rounding leaves no gap before the
        // next edge.
        if (k == steps) nx = x2, ny = y2;
        r.line(lx, ly, nx, ny);
        lx = nx, ly = ny;
      }
    };
    for (std::size_t k = 1; k <= n; ++k) {
      const Font::Pt& p = ct[(si + k) % n];
      if (p.on) {
        if (pending) curve(px, py, cx, cy, p.x, p.y);
        else r.line(px, py, p.x, p.y);
        pending = false;
        px = p.x, py = p.y;
      } else if (pending) {
        // Two control points in a row imply an on-curve point midway: (0,0) and (10,0) give (5,0).
        const double mx = (cx + p.x) / 2, my = (cy + p.y) / 2;
        curve(px, py, cx, cy, mx, my);
        px = mx, py = my;
        cx = p.x, cy = p.y;
      } else {
        pending = true;
        cx = p.x, cy = p.y;
      }
    }
    if (pending) curve(px, py, cx, cy, sx, sy);
    else if (px != sx || py != sy) r.line(px, py, sx, sy);
  }
}

namespace {

// Whole-pixel advances keep the pen on the pixel grid, and measuring and drawing share this
// rounding.
double rounded_advance(const SizedFont& f, std::uint32_t g) {
  return std::nearbyint(f.font->advance(g) * f.scale);
}

}  // namespace

// Draws text with the top of the line at y; the baseline lies f.ascent below. Glyph coverage is
// gathered in one mask first and the colour is applied once at the end.
void draw_text(Image& im, double x, double y, const std::string& text, const SizedFont& f, std::array<int, 4> colour,
               bool keep_alpha) {
  if (im.w < 1 || im.h < 1) return;
  Bytes mask(static_cast<std::size_t>(im.w * im.h), 0);
  std::int64_t pen = 0;
  for (std::uint32_t cp : codepoints(text)) {
    const std::uint32_t g = f.font->glyph(cp);
    Font::Contours cs;
    // The negative scale flips y, since fonts count upwards and images downwards.
    f.font->outline(g, cs, {f.scale, 0, 0, -f.scale, x + static_cast<double>(pen), y + static_cast<double>(f.ascent)}, 0);
    if (!cs.empty()) {
      double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
      for (auto& c : cs)
        for (auto& p : c) minx = std::min(minx, p.x), miny = std::min(miny, p.y), maxx = std::max(maxx, p.x), maxy = std::max(maxy, p.y);
      // Leaves a margin around the glyph so that line() does not clamp its edges: x from 10.3 to
      // 17.6 gives left 9, bw 9 and a raster 11 wide.
      const double left = std::floor(minx) - 1, top = std::floor(miny) - 1;
      const double bw = std::ceil(maxx) - left, bh = std::ceil(maxy) - top;
      // Bounds the raster's memory; a larger glyph is left out, but the pen still moves on.
      if (bw <= 8190 && bh <= 8190) {
        for (auto& c : cs)
          for (auto& p : c) p.x -= left, p.y -= top;
        const std::int64_t rw = static_cast<std::int64_t>(bw) + 2, rh = static_cast<std::int64_t>(bh) + 2;
        Raster r(rw, rh);
        fill_contours(r, cs);
        Bytes cov = r.coverage();
        const std::int64_t L = static_cast<std::int64_t>(left), T = static_cast<std::int64_t>(top);
        for (std::int64_t yy = 0; yy < rh; ++yy) {
          const std::int64_t iy = T + yy;
          if (iy < 0 || iy >= im.h) continue;
          for (std::int64_t xx = 0; xx < rw; ++xx) {
            const std::int64_t ix = L + xx;
            if (ix < 0 || ix >= im.w) continue;
            std::uint8_t& mv = mask[static_cast<std::size_t>(iy * im.w + ix)];
            // Taking the maximum keeps overlapping glyphs from darkening the shared pixels twice.
            mv = std::max(mv, cov[static_cast<std::size_t>(yy * rw + xx)]);
          }
        }
      }
    }
    pen += static_cast<std::int64_t>(rounded_advance(f, g));
  }
  // Division by 255 rounded to nearest, in integers: 127 gives 0, 128 gives 1 and 65025 gives 255.
  auto div255 = [](int t) { return (t + ((t + 128) >> 8) + 128) >> 8; };
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const int m = mask[i];
    if (!m) continue;
    std::uint8_t* p = &im.px[i * 4];
    if (keep_alpha) {
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(div255(p[k] * (255 - m) + colour[k] * m));
    } else {
      const int a = p[3];
      // The old colour counts only as far as it was opaque. On a clear pixel wo is 0, so with m =
      // 128 and an opaque colour the pixel takes the pure text colour and alpha 128.
      const int wo = ((255 - m) * a) / 255;
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(div255(p[k] * wo + colour[k] * (255 - wo)));
      p[3] = static_cast<std::uint8_t>(div255(m * colour[3] + (255 - m) * a));
    }
  }
}

double textlength(const SizedFont& f, const std::string& text) {
  double total = 0;
  for (std::uint32_t cp : codepoints(text))
    if (cp != 0x0A) total += rounded_advance(f, f.font->glyph(cp));
  return total;
}

// Left, top, right and bottom for text drawn at (0, 0). Curve control points count too, so the box
// can be larger than the ink.
std::array<std::int64_t, 4> getbbox(const SizedFont& f, const std::string& text) {
  std::int64_t pen = 0;
  double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  bool any = false;
  for (std::uint32_t cp : codepoints(text)) {
    const std::uint32_t g = f.font->glyph(cp);
    Font::Contours cs;
    f.font->outline(g, cs, {f.scale, 0, 0, -f.scale, static_cast<double>(pen), static_cast<double>(f.ascent)}, 0);
    for (auto& c : cs)
      for (auto& p : c) {
        any = true;
        minx = std::min(minx, p.x), miny = std::min(miny, p.y), maxx = std::max(maxx, p.x), maxy = std::max(maxy, p.y);
      }
    pen += static_cast<std::int64_t>(rounded_advance(f, g));
  }
  if (!any) return {0, 0, pen, 0};
  // The right side is at least the pen position, so trailing spaces widen the box.
  return {static_cast<std::int64_t>(std::floor(minx)), static_cast<std::int64_t>(std::floor(miny)),
          std::max(static_cast<std::int64_t>(std::ceil(maxx)), pen), static_cast<std::int64_t>(std::ceil(maxy))};
}

}  // namespace vevazizov::modder::img
