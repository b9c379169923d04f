// Printable strings with their offsets, in ASCII, UTF-16LE and Shift-JIS,
// read chunk by chunk with a carried tail so that a string split across two
// reads is found whole. The passes work on the read buffer in place and
// allocate only for the rows they keep: a data file of gigabytes holds tens
// of millions of candidate runs.
#include <algorithm>
#include <cstring>
#include <queue>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/cp932.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/datascan/datascan.h"

namespace vevazizov::datascan {

using console_common::cfmt;

namespace {

constexpr const char* kPassNames[3] = {"ascii", "utf16le", "sjis"};
enum Pass { Ascii = 0, Utf16 = 1, Sjis = 2 };

inline bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }
inline bool sjis_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF); }
inline bool sjis_trail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }
inline bool sjis_single(unsigned char c) { return printable(c) || (c >= 0xA1 && c <= 0xDF); }

bool tail_byte(int pass, unsigned char c) {
  if (printable(c)) return true;
  if (pass == Utf16) return c == 0x00;
  if (pass == Sjis) return c >= 0x81 && c <= 0xFC;
  return false;
}

int pass_of(const std::string& encoding) { return encoding == "ascii" ? Ascii : encoding == "sjis" ? Sjis : Utf16; }

std::string lower_full(const std::string& text) {
  std::vector<std::uint32_t> cps = vove::ucase_detail::u32(text);
  std::string out;
  for (std::size_t i = 0; i < cps.size(); ++i) vove::ucase_detail::lower_at(out, cps, i);
  return out;
}

// Calls f(start, length, may_decode) for each run of the buffer, in order.
// may_decode is false for a Shift-JIS run that the decoder is sure to reject
// (a half-width katakana, or fewer than two double-byte characters), so the
// caller need not look at it again.
template <class F>
void each_run(const unsigned char* d, std::uint64_t size, int pass, std::int64_t min, F f) {
  if (pass == Sjis) {
    std::uint64_t i = 0;
    while (i < size) {
      std::uint64_t j = i;
      bool katakana = false;
      int pairs = 0;
      while (j < size) {
        const unsigned char c = d[j];
        if (printable(c)) {
          ++j;
        } else if (c >= 0xA1 && c <= 0xDF) {
          katakana = true;
          ++j;
        } else if (sjis_lead(c) && j + 1 < size && sjis_trail(d[j + 1])) {
          ++pairs;
          j += 2;
        } else {
          break;
        }
      }
      if (j == i) {
        ++i;
      } else {
        f(i, j - i, !katakana && pairs >= 2);
        i = j;
      }
    }
    return;
  }
  const bool wide = pass == Utf16;
  const std::uint64_t umin = min < 0 ? 0 : std::uint64_t(min);
#if defined(__SSE2__)
  if (!wide && umin > 0) {
    // With a minimum above zero the ASCII runs are the maximal stretches of
    // printable bytes of at least that length: found 64 bytes at a time
    // from a bit mask of printable bytes, where a byte-by-byte walk would
    // stumble on every unpredictable printable/unprintable change.
    const __m128i lo = _mm_set1_epi8(0x1F), hi = _mm_set1_epi8(0x7F);
    bool in_run = false;
    std::uint64_t run_start = 0;
    for (std::uint64_t blk = 0; blk < size; blk += 64) {
      const std::uint64_t n = std::min<std::uint64_t>(64, size - blk);
      std::uint64_t m = 0;
      if (n == 64) {
        for (int k = 0; k < 4; ++k) {
          const __m128i v = _mm_loadu_si128((const __m128i*)(d + blk + 16 * k));
          const __m128i pr = _mm_and_si128(_mm_cmpgt_epi8(v, lo), _mm_cmplt_epi8(v, hi));
          m |= std::uint64_t(std::uint16_t(_mm_movemask_epi8(pr))) << (16 * k);
        }
      } else {
        for (std::uint64_t k = 0; k < n; ++k)
          if (printable(d[blk + k])) m |= std::uint64_t(1) << k;
      }
      const std::uint64_t prev = in_run ? 1 : 0;
      std::uint64_t edges = (m ^ ((m << 1) | prev));
      if (n < 64) edges &= (std::uint64_t(1) << n) - 1;
      while (edges) {
        const int bit = __builtin_ctzll(edges);
        edges &= edges - 1;
        const std::uint64_t at = blk + std::uint64_t(bit);
        if ((m >> bit) & 1) {
          in_run = true;
          run_start = at;
        } else {
          in_run = false;
          if (at - run_start >= umin) f(run_start, at - run_start, true);
        }
      }
    }
    if (in_run && size - run_start >= umin) f(run_start, size - run_start, true);
    return;
  }
#endif
  std::uint64_t p = 0;
  while (p <= size) {
    // No unit can start where the next byte is not 0x00: with a minimum
    // above zero such places record nothing, so the walk jumps to the next
    // zero byte.
    if (wide && umin > 0 && p + 1 < size && d[p + 1] != 0) {
      const void* z = std::memchr(d + p + 1, 0, size - p - 1);
      p = z ? std::uint64_t((const unsigned char*)z - d) - 1 : size;
      continue;
    }
    std::uint64_t c = 0;
    if (!wide) {
      while (p + c < size && printable(d[p + c])) ++c;
    } else {
      while (p + 2 * c + 1 < size && printable(d[p + 2 * c]) && d[p + 2 * c + 1] == 0) ++c;
    }
    if (c < umin) {
      p += c == 0 ? 1 : (wide ? 2 * c : c);
    } else if (c == 0) {
      f(p, 0, true);
      p += 1;
    } else {
      f(p, wide ? 2 * c : c, true);
      p += wide ? 2 * c : c;
    }
  }
}

// The text of a run, or false when the pass rejects it.
bool decode_into(int pass, const unsigned char* b, std::size_t n, std::int64_t min, std::string& out) {
  out.clear();
  if (pass == Utf16) {
    out.reserve(n / 2 + 1);
    for (std::size_t i = 0; i < n; i += 2) out += char(b[i]);
    return true;
  }
  if (pass == Ascii) {
    out.assign((const char*)b, n);
    return true;
  }
  std::int64_t total = 0, wide = 0, kana = 0;
  for (std::size_t i = 0; i < n;) {
    unsigned char c = b[i];
    std::uint32_t cp;
    if (c < 0x80) {
      cp = c;
      ++i;
    } else if (c >= 0xA1 && c <= 0xDF) {
      return false;  // half-width katakana: outside the accepted ranges
    } else {
      if (i + 1 >= n) return false;
      unsigned char t = b[i + 1];
      int row = (c >= 0x81 && c <= 0x9F) ? c - 0x81 : (c >= 0xE0 && c <= 0xFC) ? c - 0xC1 : -1;
      if (row < 0 || t < 0x40 || t > 0xFC) return false;
      cp = vove::cp932::DBCS[row][t - 0x40];
      if (!cp) return false;
      i += 2;
    }
    ++total;
    if (cp >= 0x80) {
      ++wide;
      const bool full = cp >= 0xFF01 && cp <= 0xFF5E, jp = cp >= 0x3000 && cp <= 0x30FF, han = cp >= 0x4E00 && cp <= 0x9FFF;
      if (!full && !jp && !han) return false;
      if (full || jp) ++kana;
    }
    vove::append_utf8(out, cp);
  }
  return wide >= 2 && total >= min && 2 * wide >= total && 2 * kana >= wide;
}

}  // namespace

std::vector<std::pair<std::uint64_t, std::uint64_t>> find_runs(const std::string& data, const std::string& encoding,
                                                              std::int64_t min) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  each_run((const unsigned char*)data.data(), data.size(), pass_of(encoding), min,
           [&](std::uint64_t s, std::uint64_t n, bool) { runs.push_back({s, n}); });
  return runs;
}

std::optional<std::string> decode_run(const std::string& encoding, const std::string& bytes, std::int64_t min) {
  std::string out;
  if (!decode_into(pass_of(encoding), (const unsigned char*)bytes.data(), bytes.size(), min, out)) return std::nullopt;
  return out;
}

void iter_strings(const std::string& path, std::int64_t min, const std::string& encoding,
                  void (*take)(void* user, StrRow&& row), void* user) {
  std::vector<int> passes;
  if (encoding == "ascii") passes = {Ascii};
  else if (encoding == "utf16le") passes = {Utf16};
  else if (encoding == "sjis") passes = {Sjis};
  else if (encoding == "all") passes = {Ascii, Utf16, Sjis};
  BinFile f(path);
  std::string text;
  for (int pass : passes) {
    f.seek(0);
    std::string carry, buffer;
    std::int64_t base = 0;
    for (;;) {
      std::string piece = f.read(chunk());
      buffer.assign(carry);
      buffer += piece;
      if (buffer.empty()) break;
      std::int64_t cut = std::int64_t(buffer.size());
      if (!piece.empty()) {
        const std::int64_t floor = std::max<std::int64_t>(0, std::int64_t(buffer.size()) - 1048576);
        while (cut > floor && tail_byte(pass, (unsigned char)buffer[std::size_t(cut - 1)])) --cut;
      }
      const unsigned char* d = (const unsigned char*)buffer.data();
      const bool last = piece.empty();
      bool stop = false;
      each_run(d, buffer.size(), pass, min, [&](std::uint64_t start, std::uint64_t len, bool may_decode) {
        if (stop) return;
        if (!last && std::int64_t(start) >= cut) {
          stop = true;
          return;
        }
        if (!may_decode) return;
        len = std::min<std::uint64_t>(len, buffer.size() - std::min<std::uint64_t>(start, buffer.size()));
        if (decode_into(pass, d + start, std::size_t(len), min, text))
          take(user, StrRow{base + std::int64_t(start), pass, std::move(text)});
      });
      if (last) break;
      carry.assign(buffer, std::size_t(cut), std::string::npos);
      base += cut;
    }
  }
}

namespace {

struct Collect {
  std::string needle;
  std::int64_t max = 0;
  std::int64_t kept = 0;
  std::uint64_t seq = 0;
  // With a positive --max only the first max rows by (offset, pass) can be
  // shown: a bounded heap holds them and the rest are only counted, so a
  // file of gigabytes cannot fill memory with rows.
  struct Item {
    std::int64_t offset;
    int pass;
    std::uint64_t seq;
    std::string text;
    bool operator<(const Item& o) const {
      if (offset != o.offset) return offset < o.offset;
      if (pass != o.pass) return pass < o.pass;
      return seq < o.seq;
    }
  };
  std::priority_queue<Item> heap;
  std::vector<Item> all;
};

void collect(void* user, StrRow&& row) {
  Collect& c = *static_cast<Collect*>(user);
  if (!c.needle.empty() && lower_full(row.text).find(c.needle) == std::string::npos) return;
  ++c.kept;
  Collect::Item it{row.offset, row.pass, c.seq++, std::move(row.text)};
  if (c.max > 0) {
    if (std::int64_t(c.heap.size()) < c.max) {
      c.heap.push(std::move(it));
    } else if (it < c.heap.top()) {
      c.heap.pop();
      c.heap.push(std::move(it));
    }
  } else {
    c.all.push_back(std::move(it));
  }
}

void put_hex08(std::string& out, std::int64_t v) {
  static const char digits[] = "0123456789abcdef";
  char tmp[17];
  int n = 0;
  std::uint64_t u = std::uint64_t(v);
  do {
    tmp[n++] = digits[u & 15];
    u >>= 4;
  } while (u);
  for (int k = n; k < 8; ++k) out += '0';
  while (n) out += tmp[--n];
}

}  // namespace

int cmd_strings(const vove::Val& args) {
  const std::string file = vove::S(args, "file");
  need_file(file);
  const std::int64_t min = vove::to_int(vove::get(args, "min"));
  if (min < 0) throw ToolError("--min must be 0 or more");
  const std::string encoding = vove::S(args, "encoding"), grep = vove::S(args, "grep");
  Collect c;
  if (!grep.empty()) c.needle = lower_full(grep);
  c.max = vove::to_int(vove::get(args, "max"));
  iter_strings(file, min, encoding, collect, &c);
  std::vector<Collect::Item> rows;
  if (c.max > 0) {
    while (!c.heap.empty()) {
      rows.push_back(std::move(const_cast<Collect::Item&>(c.heap.top())));
      c.heap.pop();
    }
    std::reverse(rows.begin(), rows.end());
  } else {
    rows = std::move(c.all);
    // Each pass delivers its rows by offset, pass after pass: merging the
    // passes in order is the stable sort by offset.
    auto by_offset = [](const Collect::Item& a, const Collect::Item& b) { return a.offset < b.offset; };
    auto pass_end = [&](int pass) {
      return std::partition_point(rows.begin(), rows.end(), [&](const Collect::Item& r) { return r.pass <= pass; });
    };
    if (!std::is_sorted(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.pass < b.pass; })) {
      std::stable_sort(rows.begin(), rows.end(), by_offset);
    } else {
      std::inplace_merge(rows.begin(), pass_end(0), pass_end(1), by_offset);
      std::inplace_merge(rows.begin(), pass_end(1), rows.end(), by_offset);
    }
    if (c.max < 0) rows.resize(std::size_t(std::max<std::int64_t>(0, std::int64_t(rows.size()) + c.max)));
  }
  const std::int64_t shown = std::int64_t(rows.size());
  if (vove::truthy(vove::get(args, "json"))) {
    std::vector<vove::Val> out;
    for (auto& r : rows)
      out.push_back(console_common::dict_of({{"offset", (long long)r.offset}, {"encoding", kPassNames[r.pass]}, {"text", r.text}}));
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    o.terminal = true;
    vove::print(vove::dumps(vove::Val::list(out), o));
    return 0;
  }
  std::string line;
  for (const auto& r : rows) {
    line.assign("0x");
    put_hex08(line, r.offset);
    line += "  ";
    if (encoding != "ascii") {
      line += kPassNames[r.pass];
      line.append(std::size_t(8 - std::strlen(kPassNames[r.pass])), ' ');
    }
    // What the file holds, which may be anything.
    line += vove::control_escape(r.text);
    line += '\n';
    vove::out(line);
  }
  if (shown < c.kept) vove::print(cfmt("... %zu more (raise --max)", std::size_t(c.kept - shown)));
  return 0;
}

}  // namespace vevazizov::datascan
