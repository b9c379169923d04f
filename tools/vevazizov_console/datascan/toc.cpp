// Tables of contents of archives without a magic number: a fixed set of
// layouts tried at the first header positions, each plausible reading scored
// by alignment, tight packing, coverage and how close it starts and ends to
// the table and the file's end.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/datascan/datascan.h"

namespace vevazizov::datascan {

using console_common::cfmt;

std::int64_t pymod(std::int64_t a, std::int64_t b) {
  if (b == 0) throw vove::PyErr("ZeroDivisionError", "integer modulo by zero");
  if (b == -1) return 0;
  std::int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

double round_text(double x, int digits) {
  if (!std::isfinite(x)) return x;
  return std::strtod(vove::fmt_f(x, digits).c_str(), nullptr);
}

std::string human(std::int64_t n) {
  if (n <= 1023) return cfmt("%lld B", (long long)n);
  double k = double(n) / 1024;
  if (k < 1024) return cfmt("%.1f %s", k, "KB");
  k /= 1024;
  if (k < 1024) return cfmt("%.1f %s", k, "MB");
  return cfmt("%.1f GB", k / 1024);
}

std::optional<Pairs> read_pairs(const std::string& head, std::int64_t at, std::int64_t n, std::int64_t off_scale,
                                std::int64_t size_scale, std::int64_t min_start, std::int64_t limit) {
  Pairs out;
  out.reserve(std::size_t(n));
  for (std::int64_t i = 0; i < n; ++i) {
    std::int64_t off = u32(head, at + 8 * i) * off_scale, size = u32(head, at + 8 * i + 4) * size_scale;
    if (off || size) {
      if (off < min_start) return std::nullopt;
      min_start = off + size;
      if (min_start > limit) return std::nullopt;
    }
    out.push_back({off, size});
  }
  return out;
}

std::optional<std::vector<std::int64_t>> read_offsets(const std::string& head, std::int64_t at, std::int64_t n,
                                                      std::int64_t scale, std::int64_t min, std::int64_t max) {
  std::vector<std::int64_t> out;
  out.reserve(std::size_t(n));
  for (std::int64_t i = 0; i < n; ++i) {
    std::int64_t v = scale * u32(head, at + 4 * i);
    if (v < min || v > max) return std::nullopt;
    min = v;
    out.push_back(v);
  }
  return out;
}

std::optional<Score> score_of(const Pairs& entries, std::int64_t table_end, std::int64_t size, double weight) {
  Pairs live;
  for (const auto& e : entries)
    if (e.first || e.second) live.push_back(e);
  if (size - table_end <= 0 || live.size() < 2) return std::nullopt;
  std::int64_t prev_end = table_end, prev_off = table_end;
  std::int64_t zero = 0, total = 0;
  for (const auto& e : live) {
    if (e.first < table_end || e.first < prev_end || e.first < prev_off || e.first + e.second > size)
      return std::nullopt;
    prev_end = e.first + e.second;
    prev_off = e.first;
    if (e.second == 0) ++zero;
    total += e.second;
  }
  if (2 * zero > std::int64_t(live.size())) return std::nullopt;
  Score s;
  s.alignment = 1;
  for (std::int64_t a : {2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2}) {
    bool ok = true;
    for (const auto& e : live)
      if (pymod(e.first, a) != 0) {
        ok = false;
        break;
      }
    if (ok) {
      s.alignment = a;
      break;
    }
  }
  s.coverage = std::min(1.0, double(total) / double(size - table_end));
  std::int64_t tight = 0;
  for (std::size_t i = 1; i < live.size(); ++i) {
    std::int64_t gap = live[i].first - (live[i - 1].first + live[i - 1].second);
    if (gap < std::max<std::int64_t>(16, s.alignment)) ++tight;
  }
  double align_pts = s.alignment >= 16 ? 0.2 : (s.alignment == 4 || s.alignment == 8) ? 0.12 : 0.06;
  auto near = [](std::int64_t d) { return d < 2048 ? 0.15 : d < 65536 ? 0.075 : 0.0; };
  double lead = near(live.front().first - table_end);
  double tail = near(size - (live.back().first + live.back().second));
  double factor = live.size() == 2 ? 0.75 : live.size() == 3 ? 0.9 : 1.0;
  double score = ((align_pts + (double(tight) / double(live.size() - 1) * 0.2 + 0.3 * s.coverage)) + lead + tail) *
                 factor * weight;
  s.score = round_text(score, 3);
  return s;
}

namespace {

Pairs from_offsets(const std::vector<std::int64_t>& offs, std::int64_t end_value, bool& negative) {
  Pairs out;
  negative = false;
  for (std::size_t k = 1; k <= offs.size(); ++k) {
    std::int64_t next = k < offs.size() ? offs[k] : end_value;
    std::int64_t sz = next - offs[k - 1];
    if (sz < 0) negative = true;
    out.push_back({offs[k - 1], sz});
  }
  return out;
}

}  // namespace

std::vector<Cand> detect_toc(const std::string& head, std::int64_t size, std::size_t limit) {
  std::vector<Cand> cands;
  const std::int64_t hl = std::int64_t(head.size());
  auto add = [&](const char* kind, std::int64_t h, std::int64_t count_at, std::int64_t table_at, std::int64_t n,
                 std::int64_t os, std::int64_t ss, bool sentinel, std::int64_t table_end, Pairs entries, double weight) {
    auto sc = score_of(entries, table_end, size, weight);
    if (!sc) return;
    Cand c;
    c.kind = kind;
    c.header = h;
    c.count_at = count_at;
    c.table_at = table_at;
    c.n = n;
    c.off_scale = os;
    c.size_scale = ss;
    c.sentinel = sentinel;
    c.table_end = table_end;
    c.score = sc->score;
    c.alignment = sc->alignment;
    c.coverage = round_text(sc->coverage, 3);
    c.entries = std::move(entries);
    cands.push_back(std::move(c));
  };
  for (std::int64_t h : {0, 4, 8, 12, 16}) {
    if (h + 4 > hl) break;
    std::int64_t n = u32(head, h);
    if (n != 0 && n <= 65536) {
      std::int64_t tend = h + 4 + n * 8;
      if (tend <= hl)
        for (std::int64_t os : {1, 2048})
          for (std::int64_t ss : {1, 2048}) {
            auto e = read_pairs(head, h + 4, n, os, ss, tend, size);
            if (e && !e->empty()) add("count+pairs", h, h, h + 4, n, os, ss, false, tend, std::move(*e), 1.0);
          }
      tend = h + 4 + n * 4;
      if (tend <= hl)
        for (std::int64_t os : {1, 2048}) {
          auto offs = read_offsets(head, h + 4, n, os, tend, size);
          if (!offs) continue;
          for (bool sentinel : {false, true}) {
            std::int64_t end_value = size, te = tend;
            if (sentinel) {
              if (tend + 4 > hl) continue;
              std::int64_t s = u32(head, tend) * os;
              if (s > size || offs->empty()) continue;
              te = tend + 4;
              if (s < offs->back()) continue;
              end_value = s;
            }
            bool neg;
            Pairs e = from_offsets(*offs, end_value, neg);
            if (neg) continue;
            add("count+offsets", h, h, h + 4, n, os, 1, sentinel, te, std::move(e), 0.85);
          }
        }
    }
    if (h + 8 <= hl) {
      for (std::int64_t scale : {1, 2048}) {
        std::int64_t first = u32(head, h) * scale;
        if (first <= h || first > size) continue;
        for (int width : {8, 4}) {
          std::int64_t m = (first - h) / width;
          if (m < 2 || m > 65536 || h + width * m > hl) continue;
          std::int64_t tend = h + width * m;
          while (m > 0) {
            bool zero = width == 8 ? (u32(head, h + 8 * (m - 1)) == 0 && u32(head, h + 8 * (m - 1) + 4) == 0)
                                   : u32(head, h + 4 * (m - 1)) == 0;
            if (!zero) break;
            --m;
          }
          if (width == 8) {
            auto e = read_pairs(head, h, m, scale, 1, tend, size);
            if (!e || e->size() < 2) continue;
            std::int64_t np = std::int64_t(e->size());
            add("pairs", h, -1, h, np, scale, 1, false, tend, std::move(*e), 0.9);
          } else {
            auto offs = read_offsets(head, h, m, scale, tend, size);
            if (!offs || offs->size() < 2) continue;
            bool neg;
            Pairs e = from_offsets(*offs, size, neg);
            if (neg) continue;
            add("offsets", h, -1, h, std::int64_t(offs->size()), scale, 1, false, tend, std::move(e), 0.8);
          }
        }
      }
    }
  }
  std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.header != b.header) return a.header < b.header;
    return a.kind < b.kind;
  });
  if (cands.size() > limit) cands.resize(limit);
  return cands;
}

vove::Val cand_val(const Cand& c, bool full) {
  std::vector<std::pair<std::string, vove::Val>> p = {
      {"kind", c.kind},
      {"header", (long long)c.header},
      {"count_at", c.count_at < 0 ? vove::Val() : vove::Val((long long)c.count_at)},
      {"table_at", (long long)c.table_at},
      {"n", (long long)c.n},
      {"off_scale", (long long)c.off_scale},
      {"size_scale", (long long)c.size_scale},
      {"sentinel", c.sentinel},
      {"table_end", (long long)c.table_end},
      {"score", c.score}};
  if (full) {
    p.push_back({"alignment", (long long)c.alignment});
    p.push_back({"coverage", c.coverage});
  }
  return console_common::dict_of(p);
}

}  // namespace vevazizov::datascan
