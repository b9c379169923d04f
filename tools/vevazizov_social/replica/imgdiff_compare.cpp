// Screenshot comparison: both screens brought to one width, aligned at the
// top, compared pixel by pixel or by edge density on a grid of square cells;
// differing cells are joined into 4-connected regions reported in the
// original's own pixels.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "runtime/floatfmt.h"
#include "tools/vevazizov_social/replica.h"
#include "tools/vevazizov_social/replica/replica_tools.h"

namespace vevazizov::rp_imgdiff {

using vove::Val;

namespace {

using Grey = std::vector<std::vector<int32_t>>;

// A connected group of grid cells. r0 to r1 and q0 to q1 are the first and last row and column,
// both inclusive; cells counts the members and can be less than the area of that box.
struct Region {
  int64_t r0, q0, r1, q1, cells;
};

[[noreturn]] void float_div_zero() { throw vove::PyErr("ZeroDivisionError", "float division by zero"); }

// Rounds through the decimal text, so the JSON shows one decimal; values that are not finite are
// passed through.
double round1(double x) {
  if (!std::isfinite(x)) return x;
  return std::strtod(vove::fmt_f(x, 1).c_str(), nullptr);
}

// Converts the first count rows, which must exist, since rows is indexed without a check;
// compare() passes the smaller of the two heights.
Grey gray(const Rows& rows, int64_t count) {
  Grey out;
  out.reserve(size_t(count));
  for (int64_t y = 0; y < count; ++y) {
    const auto& row = rows[size_t(y)];
    std::vector<int32_t> g(row.size());
    // The weights add up to 1000, so the result stays within 0 to 255. The division cuts off: pure
    // green gives 149685 / 1000 = 149.
    for (size_t x = 0; x < row.size(); ++x) g[x] = (299 * row[x].r + 587 * row[x].g + 114 * row[x].b) / 1000;
    out.push_back(std::move(g));
  }
  return out;
}

// Marks a pixel when its steps to the right and lower neighbours together exceed the threshold.
// All rows must be as wide as the first.
Grey edges(const Grey& grey, int32_t threshold) {
  Grey out;
  if (grey.empty()) return out;
  const size_t w0 = grey[0].size(), n = grey.size();
  out.reserve(n);
  for (size_t y = 0; y < n; ++y) {
    std::vector<int32_t> e(w0);
    for (size_t x = 0; x < w0; ++x) {
      const int32_t here = grey[y][x];
      // At the right and bottom borders the missing neighbour counts as equal, so the image border
      // itself makes no edge.
      const int32_t right = x + 1 < w0 ? grey[y][x + 1] : here;
      const int32_t below = y + 1 < n ? grey[y + 1][x] : here;
      // For 100 with 130 to the right and 85 below, the sum is 30 + 15 = 45, an edge at threshold
      // 40. A sum of exactly 40 is not.
      e[x] = std::abs(right - here) + std::abs(below - here) > threshold ? 1 : 0;
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Flood fill with its own stack instead of recursion, so a large region cannot exhaust the call
// stack. Cells that touch only at a corner belong to different regions.
std::vector<Region> regions_of(const std::vector<std::vector<bool>>& grid, int64_t rows, int64_t cols) {
  std::vector<std::vector<bool>> seen(size_t(rows), std::vector<bool>(size_t(std::max<int64_t>(cols, 0))));
  std::vector<Region> out;
  std::vector<std::pair<int64_t, int64_t>> stack;
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t q = 0; q < cols; ++q) {
      if (!grid[r][q] || seen[r][q]) continue;
      seen[r][q] = true;
      stack.push_back({r, q});
      Region g{r, q, r, q, 0};
      while (!stack.empty()) {
        const auto [cr, cq] = stack.back();
        stack.pop_back();
        ++g.cells;
        g.r0 = std::min(g.r0, cr);
        g.r1 = std::max(g.r1, cr);
        g.q0 = std::min(g.q0, cq);
        g.q1 = std::max(g.q1, cq);
        const int64_t nb[4][2] = {{cr + 1, cq}, {cr - 1, cq}, {cr, cq + 1}, {cr, cq - 1}};
        for (const auto& n : nb) {
          // The bounds must be tested before the next line indexes grid and seen.
          if (n[0] < 0 || n[0] >= rows || n[1] < 0 || n[1] >= cols) continue;
          if (!grid[n[0]][n[1]] || seen[n[0]][n[1]]) continue;
          // Marked when pushed, not when popped; otherwise a cell with two neighbours in the
          // region could be pushed twice and counted twice.
          seen[n[0]][n[1]] = true;
          stack.push_back({n[0], n[1]});
        }
      }
      out.push_back(g);
    }
  // The stable sort keeps regions of equal size in scan order, from the top row down and from left
  // to right.
  std::stable_sort(out.begin(), out.end(), [](const Region& a, const Region& b) { return a.cells > b.cells; });
  return out;
}

}  // namespace

int64_t floordiv(int64_t a, int64_t b) {
  if (b == 0) throw vove::PyErr("ZeroDivisionError", "integer division or modulo by zero");
  int64_t q = a / b;
  // C++ division cuts towards zero, so a result with a remainder and differing signs is lowered by
  // one: -7 / 2 is first -3, then -4.
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// Picks one source pixel for each target pixel, without blending. Going from 4 columns to 2 takes
// columns 0 and 2. The index lists are computed once and used for the whole image.
Rows resize(const Rows& rows, int64_t width, int64_t height, int64_t new_width, int64_t new_height) {
  std::vector<int64_t> xs, ys;
  for (int64_t i = 0; i < new_width; ++i)
    xs.push_back(std::min(width - 1, int64_t(double(i * width) / double(new_width))));
  for (int64_t j = 0; j < new_height; ++j)
    ys.push_back(std::min(height - 1, int64_t(double(j * height) / double(new_height))));
  auto bad = [] { throw vove::PyErr("IndexError", "list index out of range"); };
  Rows out;
  out.reserve(ys.size());
  for (int64_t y : ys) {
    // Catches images whose rows do not match the stated size. A height of 0 gives the index -1 and
    // ends here too.
    if (y < 0 || y >= int64_t(rows.size())) bad();
    const auto& src = rows[size_t(y)];
    std::vector<RGB> row;
    row.reserve(xs.size());
    for (int64_t x : xs) {
      if (x < 0 || x >= int64_t(src.size())) bad();
      row.push_back(src[size_t(x)]);
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Scales the height by the same factor as the width: 1170 by 2532 at width 480 becomes 1038.77, so
// 1039 rows. The height never falls below one row.
Img to_width(const Img& img, int64_t width) {
  if (img.width == width) return img;
  if (img.width == 0) float_div_zero();
  const double h = std::nearbyint(double(img.height * width) / double(img.width));
  const int64_t nh = std::max<int64_t>(1, int64_t(h));
  Img out;
  out.width = width;
  out.height = nh;
  out.rows = resize(img.rows, img.width, img.height, width, nh);
  return out;
}

// Names the place by the middle of the region's box as a fraction of the grid. Rows 0 to 3 of 10
// give 3 * 0.5 / 9 = 0.17, so top. With fewer than two rows or columns the fraction is set to 0.5,
// which avoids dividing by zero.
std::string where(int64_t first_row, int64_t first_col, int64_t last_row, int64_t last_col, int64_t rows,
                  int64_t cols) {
  const double fv = rows < 2 ? 0.5 : double(first_row + last_row) * 0.5 / double(rows - 1);
  const double fh = cols < 2 ? 0.5 : double(first_col + last_col) * 0.5 / double(cols - 1);
  const char* v = fv < 0.34 ? "top" : fv > 0.66 ? "bottom" : "middle";
  const char* h = fh < 0.34 ? "left" : fh > 0.66 ? "right" : "centre";
  return std::string(v) + " " + h;
}

// Returns the record and the diff image, which has the compared size. The two modes differ in how
// they score and in which grid cells they flag; regions and verdict are then derived in the same
// way.
std::pair<Val, Rows> compare(const Img& original, const Img& clone, const std::string& mode, int64_t width,
                             int64_t cols, int64_t tolerance, int32_t edge_threshold) {
  // The smallest of the three widths, so neither screenshot is ever widened.
  const int64_t w = std::min({original.width, clone.width, width});
  const Img a = to_width(original, w);
  const Img b = to_width(clone, w);
  // Rows below the shorter image are not scored; the taller one shows up only in height_delta_pct.
  const int64_t H = std::min(a.height, b.height);
  const double delta = a.height == 0 ? 0.0 : double(b.height - a.height) / double(a.height) * 100;
  // Must come before s is computed below, which divides by w.
  if (w == 0) float_div_zero();

  const Grey grey_a = gray(a.rows, H);
  const size_t wu = size_t(std::max<int64_t>(w, 0));
  Rows diff(size_t(H), std::vector<RGB>(wu, RGB{}));
  for (int64_t y = 0; y < H; ++y)
    for (size_t x = 0; x < wu; ++x) {
      // The background is the original in pale grey, from 200 up to 200 + 51 = 251, which fits a
      // byte and leaves the red marks visible.
      const auto v = uint8_t(200 + grey_a[y][x] / 5);
      diff[y][x] = {v, v, v};
    }

  Val rec = rp::sdict({{"mode", Val(mode)},
                       {"original", rp::sdict({{"width", Val(original.width)}, {"height", Val(original.height)}})},
                       {"clone", rp::sdict({{"width", Val(clone.width)}, {"height", Val(clone.height)}})},
                       {"compared_at", rp::sdict({{"width", Val(w)}, {"height", Val(H)}})},
                       {"height_delta_pct", Val(round1(delta))}});
  // Leads from compared pixels back to the original's pixels: 1170 / 480 = 2.4375.
  const double s = double(original.width) / double(w);

  // The grid: square cells of c compared pixels; columns past cols·c lie in no cell.
  auto grid_setup = [&](int64_t& c, int64_t& R) {
    // A width of 480 with 12 columns gives cells of 40 pixels; a height of 1039 then gives 26
    // rows, the last one 39 pixels high. More columns than pixels give cells of one pixel, and a
    // column count of 0 raises the division error.
    c = std::max<int64_t>(1, floordiv(w, cols));
    R = int64_t(std::ceil(double(H) / double(c)));
    R = std::max<int64_t>(R, 0);
  };
  int64_t c = 1, R = 0;
  std::vector<std::vector<bool>> grid;
  // Cuts a cell at the image's borders and returns its area. It reads c by reference, so
  // grid_setup() has to run first. A column beyond the right border gives an area of 0 or less,
  // which both callers skip.
  auto span = [&](int64_t r, int64_t q, int64_t& y0, int64_t& y1, int64_t& x0, int64_t& x1) {
    y0 = r * c;
    y1 = std::min((r + 1) * c, H);
    x0 = q * c;
    x1 = std::min((q + 1) * c, w);
    return (y1 - y0) * (x1 - x0);
  };
  double score;
  if (mode == "pixel") {
    std::vector<std::vector<bool>> changed(size_t(H), std::vector<bool>(wu, false));
    int64_t count = 0;
    for (int64_t y = 0; y < H; ++y)
      for (size_t x = 0; x < wu; ++x) {
        const RGB& p = a.rows[y][x];
        const RGB& q = b.rows[y][x];
        const int64_t d = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
        // The largest difference of the three channels decides: at tolerance 24, a difference of
        // 24 is ignored and 25 counts.
        if (d > tolerance) {
          diff[y][x] = {220, 30, 30};
          changed[y][x] = true;
          ++count;
        }
      }
    rec.d->set("changed_pixels", Val(count));
    grid_setup(c, R);
    const int64_t gc = std::max<int64_t>(cols, 0);
    grid.assign(size_t(R), std::vector<bool>(size_t(gc)));
    for (int64_t r = 0; r < R; ++r)
      for (int64_t q = 0; q < gc; ++q) {
        int64_t y0, y1, x0, x1;
        const int64_t n = span(r, q, y0, y1, x0, x1);
        if (n <= 0) continue;
        int64_t k = 0;
        for (int64_t y = y0; y < y1; ++y)
          for (int64_t x = x0; x < x1; ++x) k += changed[y][x];
        // A cell is flagged above 2% changed pixels; in a full cell of 40 by 40 that takes at
        // least 33 of 1600.
        if (double(k) / double(n) > 0.02) grid[r][q] = true;
      }
    int64_t N = H * w;
    // With no pixels to compare, count is 0 as well, and this gives a score of 100 instead of 0 /
    // 0.
    if (N == 0) N = 1;
    score = (1 - double(count) / double(N)) * 100;
  } else {
    const Grey ea = edges(grey_a, edge_threshold);
    const Grey eb = edges(gray(b.rows, H), edge_threshold);
    grid_setup(c, R);
    const int64_t gc = std::max<int64_t>(cols, 0);
    grid.assign(size_t(R), std::vector<bool>(size_t(gc)));
    double sum = 0;
    int64_t scored = 0;
    for (int64_t r = 0; r < R; ++r)
      for (int64_t q = 0; q < gc; ++q) {
        int64_t y0, y1, x0, x1;
        const int64_t n = span(r, q, y0, y1, x0, x1);
        if (n <= 0) continue;
        int64_t sa = 0, sb = 0;
        for (int64_t y = y0; y < y1; ++y)
          for (int64_t x = x0; x < x1; ++x) {
            sa += ea[y][x];
            sb += eb[y][x];
          }
        const double da = double(sa) / double(n), db = double(sb) / double(n);
        const double m = std::max(da, db);
        // Cells almost without edges in both images say nothing about the layout and are left out
        // of the average. This also keeps m from being 0 in the division below.
        if (m < 0.01) continue;
        // Compares how many edges a cell has, not where they are. Densities 0.10 and 0.04 give 1 -
        // 0.06 / 0.10 = 0.4, which is flagged; equal densities give 1, and a cell with edges in
        // one image only gives 0.
        const double sigma = 1 - std::fabs(da - db) / m;
        sum += sigma;
        ++scored;
        if (sigma < 0.6) {
          grid[r][q] = true;
          for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = x0; x < x1; ++x) {
              // The pixel is still grey, since it belongs to just one cell, so its red value
              // stands for all three channels. 230 becomes 255, 76, 76.
              const int v = diff[y][x].r;
              const auto third = uint8_t(v / 3);
              diff[y][x] = {uint8_t(std::min(v + 30, 255)), third, third};
            }
        }
      }
    // The mean over the scored cells in percent; two images without enough edges anywhere count as
    // equal.
    score = scored == 0 ? 100.0 : sum * 100 / double(scored);
  }

  Val regions = Val::list();
  for (const Region& g : regions_of(grid, R, cols)) {
    // With cells of 40 pixels and a scale of 2.4375, column 2 starts at 80 * 2.4375 = 195 in the
    // original.
    const auto x = int64_t(double(g.q0 * c) * s);
    const auto y = int64_t(double(g.r0 * c) * s);
    // Whole cells can reach past the image, above all in the last row, so width and height are
    // limited to what is left of the original.
    const int64_t rw = std::min(original.width - x, int64_t(double((g.q1 - g.q0 + 1) * c) * s));
    const int64_t rh = std::min(original.height - y, int64_t(double((g.r1 - g.r0 + 1) * c) * s));
    regions.l->push_back(rp::sdict({{"x", Val(x)},
                                    {"y", Val(y)},
                                    {"w", Val(rw)},
                                    {"h", Val(rh)},
                                    {"cells", Val(g.cells)},
                                    {"where", Val(where(g.r0, g.q0, g.r1, g.q1, R, cols))}}));
  }
  // Decided on the unrounded score: 89.96 is close, although it is stored as 90.0.
  const char* verdict = score >= 90 ? "matches" : score >= 75 ? "close" : score >= 50 ? "partly" : "different";
  rec.d->set("score", Val(round1(score)));
  rec.d->set("verdict", Val(verdict));
  rec.d->set("regions", regions);
  // The braces build a pair, so without the move the whole image would be copied.
  return {rec, std::move(diff)};
}

}  // namespace vevazizov::rp_imgdiff
