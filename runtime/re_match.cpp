// The backtracking matcher. Choice points and undo records live on a heap
// stack: a failure pops records until it reaches a choice point, undoing every
// capture and repeat counter set since, which is what returning false through
// a chain of continuations does, without one native frame per step.
#include <algorithm>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/re_impl.h"
#include "runtime/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#include <tmmintrin.h>
#endif

namespace vove::re {

namespace {

enum BtKind : std::uint32_t {
  K_CHOICE,   // b = pc, p = pos
  K_SPAN,     // group a's span was (p, q)
  K_OPEN,     // group a's body start was p
  K_REGS,     // repeat a had b finished iterations, the current one began at p
  K_REXIT,    // as K_REGS, then leave repeat a at q
  K_RBODY,    // run an iteration of repeat a from p with b iterations finished
  K_REP1G,    // greedy loop of repeat a from p, q iterations being tried
  K_REP1L,    // lazy loop of repeat a from p, q iterations being tried
  K_LOOK,     // look-around a entered at p; spans copied at arena q (-1: none); b = outer look
  K_RESTORE,  // spans copied at arena q come back
};

// About 1.5 GiB of backtracking records, and 512 MiB of span copies. A match
// that needs more raises instead of reporting a false "no match".
constexpr std::size_t kMaxBt = std::size_t{64} << 20;
constexpr std::size_t kMaxArena = std::size_t{64} << 20;

[[noreturn]] void too_deep() {
  throw PyErr("MemoryError", "The regular expression needs more backtracking memory than allowed.");
}

[[noreturn]] void too_long() {
  throw PyErr("RuntimeError", "The regular expression match took more steps than allowed.");
}

// Reusable backtracking stacks: a match in a callback of another match takes
// its own, and a thread that matches in a loop allocates once.
thread_local std::vector<std::vector<Bt>> t_pool;

// First index at or after i where p[index] == c, or n.
std::int64_t find_ch(const std::uint8_t* p, std::int64_t i, std::int64_t n, std::uint32_t c) {
  if (c > 0xFF || i >= n) return n;
  const void* hit = std::memchr(p + i, static_cast<int>(c), static_cast<std::size_t>(n - i));
  return hit ? static_cast<const std::uint8_t*>(hit) - p : n;
}

std::int64_t find_ch(const std::uint32_t* p, std::int64_t i, std::int64_t n, std::uint32_t c) {
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi32(static_cast<int>(c));
  while (i + 16 <= n) {
    __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), needle);
    __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 4)), needle);
    __m128i d = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8)), needle);
    __m128i e = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 12)), needle);
    __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(d, e));
    if (_mm_movemask_epi8(any)) break;
    i += 16;
  }
#endif
  while (i < n && p[i] != c) ++i;
  return i;
}

// Whether the k bytes at a and b agree; prefixes are short, a call to
// memcmp costs more than the loop.
inline bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::int64_t k) {
  for (std::int64_t j = 0; j < k; ++j)
    if (a[j] != b[j]) return false;
  return true;
}

// First index at or after i where the bytes p (two or more) begin, or -1.
// Sixteen starts at a time are kept only when both the first and the last
// byte of p are in place: a common first letter ("h" of "http") then costs
// nothing, where a search for it alone would stop at every one.
std::int64_t find_bytes(const std::uint8_t* t, std::int64_t i, std::int64_t n, const std::string& p) {
  const std::int64_t len = static_cast<std::int64_t>(p.size());
  const auto* q = reinterpret_cast<const std::uint8_t*>(p.data());
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(static_cast<char>(q[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(q[len - 1]));
  auto both = [&](std::int64_t k) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k + len - 1));
    return _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last));
  };
  auto check = [&](std::int64_t k, unsigned mask) -> std::int64_t {
    while (mask) {
      const std::int64_t at = k + __builtin_ctz(mask);
      if (same_bytes(t + at + 1, q + 1, len - 2)) return at;
      mask &= mask - 1;
    }
    return -1;
  };
  // Sixty-four starts per step while nothing is in sight, then sixteen.
  while (i + len - 1 + 64 <= n) {
    const __m128i m0 = both(i), m1 = both(i + 16), m2 = both(i + 32), m3 = both(i + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3)))) {
      const __m128i ms[4] = {m0, m1, m2, m3};
      for (int k = 0; k < 4; ++k) {
        const std::int64_t at = check(i + 16 * k, static_cast<unsigned>(_mm_movemask_epi8(ms[k])));
        if (at >= 0) return at;
      }
    }
    i += 64;
  }
  while (i + len - 1 + 16 <= n) {
    const std::int64_t at = check(i, static_cast<unsigned>(_mm_movemask_epi8(both(i))));
    if (at >= 0) return at;
    i += 16;
  }
#endif
  for (; i + len <= n; ++i)
    if (t[i] == q[0] && same_bytes(t + i + 1, q + 1, len - 1)) return i;
  return -1;
}

// First index at or after i where the bytes p (one or more) begin, or -1.
// memchr finds a rare first byte fastest; once it has stopped at a few that
// lead nowhere, the first and the last byte are searched for together, in
// this call and (through *pairs) in the later ones of the same scan.
std::int64_t find_text(const std::uint8_t* t, std::int64_t i, std::int64_t n, const std::string& p,
                       bool* pairs = nullptr) {
  const std::int64_t len = static_cast<std::int64_t>(p.size());
  const auto* q = reinterpret_cast<const std::uint8_t*>(p.data());
  for (int missed = 0;; ++missed) {
    if (len > 1 && (missed == 4 || (pairs && *pairs))) {
      if (pairs) *pairs = true;
      return find_bytes(t, i, n, p);
    }
    i = find_ch(t, i, n, q[0]);
    if (i + len > n) return -1;
    if (same_bytes(t + i + 1, q + 1, len - 1)) return i;
    ++i;
  }
}

// Whether to_u32 reads the text piece by piece as a strict UTF-8 reader does
// (every piece a shortest form below 0x110000), so that a run of code points
// occurs in it exactly where the bytes of their UTF-8 form do.
bool well_formed(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  auto cont = [&](std::size_t k) { return (s[k] & 0xC0) == 0x80; };
  while (i < n) {
#if defined(__SSE2__)
    // Past the ASCII bytes sixteen at a time, up to the next other one.
    if (i + 16 <= n) {
      const unsigned mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))));
      if (mask == 0) {
        i += 16;
        continue;
      }
      i += static_cast<unsigned>(__builtin_ctz(mask));
    }
#endif
    const unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (i + 1 >= n || !cont(i + 1)) return false;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (i + 2 >= n || !cont(i + 1) || !cont(i + 2) || (b == 0xE0 && s[i + 1] < 0xA0)) return false;
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (i + 3 >= n || !cont(i + 1) || !cont(i + 2) || !cont(i + 3) || (b == 0xF0 && s[i + 1] < 0x90) ||
          (b == 0xF4 && s[i + 1] > 0x8F))
        return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

template <typename Ch>
MatcherT<Ch>::MatcherT(const Regex& r, const Ch* text, std::int64_t size) : re(r), pg(*r.prog), t(text), n(size) {
  std::size_t g = static_cast<std::size_t>(r.groups) + 1;
  spans.assign(2 * g, -1);
  open.assign(g, -1);
  rcount.assign(pg.reps.size(), 0);
  rstart.assign(pg.reps.size(), 0);
  if (!t_pool.empty()) {
    bt = std::move(t_pool.back());
    t_pool.pop_back();
  }
}

template <>
MatcherT<std::uint32_t>::MatcherT(const Regex& r, const std::vector<std::uint32_t>& text)
    : MatcherT(r, text.data(), static_cast<std::int64_t>(text.size())) {
  wide = &text;
}

template <typename Ch>
MatcherT<Ch>::~MatcherT() {
  bt.clear();
  // Keep modest stacks for reuse; a huge one goes back to the system.
  if (bt.capacity() <= (std::size_t{1} << 16) && t_pool.size() < 8) t_pool.push_back(std::move(bt));
}

template <>
std::string MatcherT<std::uint32_t>::text_of(std::int64_t s, std::int64_t e) const {
  return from_u32(*wide, static_cast<std::uint64_t>(s), static_cast<std::uint64_t>(e));
}

std::string narrow_text(const std::uint8_t* p, std::int64_t count, bool ascii) {
  if (count <= 0) return std::string();
  if (ascii) return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(count));
  // Most pieces of a subject that is not all ASCII still are: look for a
  // byte from 0x80 on eight at a time, and copy when there is none.
  std::uint64_t any = 0;
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  for (; i < count; ++i) any |= p[i];
  if (!(any & 0x8080808080808080ULL))
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(count));
  std::size_t high = 0;
  for (i = 0; i < count; ++i) high += p[i] >> 7;
  std::string out(static_cast<std::size_t>(count) + high, '\0');
  char* o = out.data();
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint8_t c = p[i];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

template <>
std::string MatcherT<std::uint8_t>::text_of(std::int64_t s, std::int64_t e) const {
  return narrow_text(t + s, e - s, ascii);
}

std::string Subject::text(std::int64_t s, std::int64_t e) const {
  s -= base;
  e -= base;
  if (s < 0 || e > size || s >= e) return std::string();
  if (bytes) return narrow_text(bytes.get() + s, e - s, ascii);
  return from_u32(wide, static_cast<std::uint64_t>(s), static_cast<std::uint64_t>(e));
}

template <typename Ch>
Match MatcherT<Ch>::result() const {
  // Groups inside a look-around may lie outside group 0.
  std::int64_t lo = spans[0], hi = spans[1];
  for (std::size_t g = 2; g < spans.size(); g += 2) {
    if (spans[g] < 0) continue;
    lo = std::min(lo, spans[g]);
    hi = std::max(hi, spans[g + 1]);
  }
  auto s = std::make_shared<Subject>();
  s->base = lo;
  s->size = hi - lo;
  if constexpr (sizeof(Ch) == 1) {
    s->cap = static_cast<std::size_t>(s->size) + 1;
    s->bytes.reset(new std::uint8_t[s->cap]);
    std::memcpy(s->bytes.get(), t + lo, static_cast<std::size_t>(s->size));
    s->ascii = ascii;
  } else {
    s->wide.assign(t + lo, t + hi);
  }
  Match m;
  m.matched = true;
  m.spans = spans;
  m.subject = std::move(s);
  return m;
}

template <typename Ch>
bool MatcherT<Ch>::match_at(std::int64_t pos, bool no_empty, bool must_end) {
  if (never || pos < 0 || pos > n) return false;
  return run(pos, no_empty, must_end);
}

namespace {

// Whether the code points after a first one (below 256) at i can go on with
// a match, by the program's pair and triple tables: 1 yes (or not known), 0
// no, -1 no match can begin at i or later (too few code points are left).
template <typename Ch>
[[gnu::always_inline]] inline int next_allow(const Prog& pg, const Ch* t, std::int64_t n, std::int64_t i,
                                             std::uint32_t c) {
  if (i + 1 >= n) return -1;
  const std::uint32_t c2 = t[i + 1];
  if (c2 >= 256) return 1;
  if (!((pg.second_tbl[c * 4 + (c2 >> 6)] >> (c2 & 63)) & 1)) return 0;
  if (pg.third_tbl.empty()) return 1;
  if (i + 2 >= n) return -1;
  const std::uint32_t c3 = t[i + 2];
  return c3 >= 256 || ((pg.third_tbl[c2 * 4 + (c3 >> 6)] >> (c3 & 63)) & 1) ? 1 : 0;
}

#if defined(__x86_64__)
// The bytes of v that are members of the ASCII set of nibble table tbl (see
// Prog::first_nib), or 0x80 and above, as 0xFF.
__attribute__((target("ssse3"))) inline __m128i nib_members(__m128i v, __m128i tbl) {
  const __m128i low = _mm_set1_epi8(0x0F);
  const __m128i hi_bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i rows = _mm_shuffle_epi8(tbl, _mm_and_si128(v, low));
  const __m128i bit = _mm_shuffle_epi8(hi_bit, _mm_and_si128(_mm_srli_epi16(v, 4), low));
  const __m128i zero = _mm_setzero_si128();
  const __m128i out = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_and_si128(rows, bit), zero), _mm_set1_epi8(-1));
  return _mm_or_si128(out, _mm_cmplt_epi8(v, zero));
}

// First i at or after from (with i + 17 < n) where the byte at i may begin a
// match and the byte after it may follow one, sixteen starts at a time; the
// candidates are checked exactly by check(i). Returns where the scan stopped
// (a start that check accepted, or the first one it did not reach) and
// whether check accepted it.
template <typename Check>
__attribute__((target("ssse3"))) std::int64_t pair_scan(const Prog& pg, const std::uint8_t* t, std::int64_t i,
                                                        std::int64_t n, bool* found, Check&& check) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pg.first_nib));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pg.second_nib));
  for (; i + 18 <= n; i += 16) {
    const __m128i a = nib_members(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)), first);
    const __m128i b = nib_members(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + 1)), second);
    for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(a, b))); m; m &= m - 1) {
      const std::int64_t at = i + __builtin_ctz(m);
      if (check(at)) {
        *found = true;
        return at;
      }
    }
  }
  *found = false;
  return i;
}

// As nib_members, thirty-two bytes at a time (the table in both halves).
__attribute__((target("avx2"))) inline __m256i nib_members32(__m256i v, __m256i tbl) {
  const __m256i low = _mm256_set1_epi8(0x0F);
  const __m256i hi_bit = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32,
                                          64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i rows = _mm256_shuffle_epi8(tbl, _mm256_and_si256(v, low));
  const __m256i bit = _mm256_shuffle_epi8(hi_bit, _mm256_and_si256(_mm256_srli_epi16(v, 4), low));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i out = _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_and_si256(rows, bit), zero), _mm256_set1_epi8(-1));
  return _mm256_or_si256(out, _mm256_cmpgt_epi8(zero, v));
}

// pair_scan, thirty-two starts at a time (with i + 33 < n).
template <typename Check>
__attribute__((target("avx2"))) std::int64_t pair_scan32(const Prog& pg, const std::uint8_t* t, std::int64_t i,
                                                         std::int64_t n, bool* found, Check&& check) {
  const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pg.first_nib));
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pg.second_nib));
  const __m256i first = _mm256_broadcastsi128_si256(f);
  const __m256i second = _mm256_broadcastsi128_si256(s);
  for (; i + 34 <= n; i += 32) {
    const __m256i a = nib_members32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i)), first);
    const __m256i b = nib_members32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + 1)), second);
    for (unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(a, b))); m; m &= m - 1) {
      const std::int64_t at = i + __builtin_ctz(m);
      if (check(at)) {
        *found = true;
        return at;
      }
    }
  }
  *found = false;
  return i;
}

// The processor's features, asked of cpuid when a pattern first needs them.
// __builtin_cpu_supports would link libgcc's feature probe, a constructor that
// every run of the executable (every tool run) pays for before main.
bool has_ssse3() {
  static const bool yes = [] {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3);
  }();
  return yes;
}

bool has_avx2() {
  static const bool yes = [] {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    // The system must save the vector registers' upper halves (XCR0 bits 1 and 2).
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) != 6) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
  }();
  return yes;
}
#endif

}  // namespace

template <typename Ch>
std::int64_t MatcherT<Ch>::next_candidate(std::int64_t i) const {
#if defined(__x86_64__)
  if constexpr (sizeof(Ch) == 1) {
    if (pg.has_pairs && pg.prefix.size() <= 1 && has_ssse3()) {
      const Test& ft = pg.tests[pg.first_test];
      const std::uint64_t* seconds = pg.second_tbl.data();
      const std::uint64_t* thirds = pg.third_tbl.empty() ? nullptr : pg.third_tbl.data();
      auto check = [&](std::int64_t at) {
        const std::uint32_t c = t[at], c2 = t[at + 1];
        if (!ft.tbl[c] || !((seconds[c * 4 + (c2 >> 6)] >> (c2 & 63)) & 1)) return false;
        if (!thirds) return true;
        const std::uint32_t c3 = t[at + 2];  // at + 2 < n in both scans
        return ((thirds[c2 * 4 + (c3 >> 6)] >> (c3 & 63)) & 1) != 0;
      };
      bool found = false;
      if (has_avx2()) {
        i = pair_scan32(pg, t, i, n, &found, check);
        if (found) return i;
      }
      i = pair_scan(pg, t, i, n, &found, check);
      if (found) return i;
      // The last few starts below, one at a time.
    }
  }
#endif
  if (pg.prefix.size() == 1 && pg.has_pairs && pg.prefix[0] < 256) {
    // A prefix of one code point says nothing of the next ones; the tables
    // do (a "<" is common in a page, "<m" much less so).
    const std::uint32_t c = pg.prefix[0];
    for (;;) {
      i = find_ch(t, i, n, c);
      if (i >= n) return -1;
      const int allow = next_allow(pg, t, n, i, c);
      if (allow < 0) return -1;
      if (allow > 0) return i;
      ++i;
    }
  }
  if (!pg.prefix.empty()) {
    const std::int64_t len = static_cast<std::int64_t>(pg.prefix.size());
    if constexpr (sizeof(Ch) == 1) {
      // A code point of 256 or above never occurs in a one-byte subject.
      if (pg.prefix8.size() != pg.prefix.size()) return -1;
      return find_text(t, i, n, pg.prefix8, &pair_search);
    }
    for (;;) {
      i = find_ch(t, i, n, pg.prefix[0]);
      if (i + len > n) return -1;
      bool same = true;
      for (std::int64_t k = 1; k < len && same; ++k) same = t[i + k] == pg.prefix[static_cast<std::size_t>(k)];
      if (same) return i;
      ++i;
    }
  }
  if (pg.has_pairs) {
    // The first code point by the filter, then the next ones by the tables;
    // loading the second only after the first passed keeps a pattern whose
    // first code points are rare as fast as the filter alone.
    const Test& ft = pg.tests[pg.first_test];
    const std::uint64_t* seconds = pg.second_tbl.data();
    const std::uint64_t* thirds = pg.third_tbl.empty() ? nullptr : pg.third_tbl.data();
    for (; i + 1 < n; ++i) {
      const std::uint32_t c = t[i];
      if (c < 256) {
        if (!ft.tbl[c]) continue;
        const std::uint32_t c2 = t[i + 1];
        if (c2 >= 256) return i;
        if (!((seconds[c * 4 + (c2 >> 6)] >> (c2 & 63)) & 1)) continue;
        if (!thirds) return i;
        if (i + 2 >= n) return -1;
        const std::uint32_t c3 = t[i + 2];
        if (c3 >= 256 || ((thirds[c2 * 4 + (c3 >> 6)] >> (c3 & 63)) & 1)) return i;
        continue;
      }
      if (test_wide(ft, c)) return i;
    }
    return -1;  // every match needs a second code point
  }
  if (pg.has_filter) {
    const Test& ft = pg.tests[pg.first_test];
    for (; i < n; ++i)
      if (test_char(ft, t[i])) return i;
    return -1;
  }
  return i;
}

template <typename Ch>
bool MatcherT<Ch>::search(std::int64_t start, bool no_empty_at_start) {
  if (never || start < 0 || start > n) return false;
  if (pg.anchor == 1) return start == 0 && run(0, no_empty_at_start, false);
  for (std::int64_t i = start; i <= n; ++i) {
    if (pg.anchor == 2) {
      if (i > 0 && t[i - 1] != '\n') {
        i = find_ch(t, i, n, '\n');
        if (i >= n) return false;
        ++i;
      }
      if ((!pg.prefix.empty() || pg.has_filter) && next_candidate(i) != i) continue;
    } else {
      i = next_candidate(i);
      if (i < 0) return false;
    }
    if (run(i, no_empty_at_start && i == start, false)) return true;
    if (pg.lead_run) {
      // Every start inside the run that begins at i was already answered.
      const Test& lt = pg.tests[pg.lead_test];
      std::int64_t e = i;
      while (e < n && test_char(lt, t[e])) ++e;
      if (e > i) i = e;
    }
  }
  return false;
}

template <typename Ch>
bool MatcherT<Ch>::run(const std::int64_t start, bool no_empty, bool must_end) {
  const Inst* code = pg.code.data();
  const std::uint64_t limit = detail::step_limit();
  const std::size_t max_bt = detail::stack_limit() ? detail::stack_limit() : kMaxBt;
  std::fill(spans.begin(), spans.end(), -1);
  bt.clear();
  arena.clear();
  cur_look = UINT32_MAX;
  std::uint32_t pc = 0;
  std::int64_t pos = start;

  auto push = [&](std::uint32_t kind, std::uint32_t a, std::uint32_t b, std::int64_t p, std::int64_t q) {
    if (bt.size() >= max_bt) too_deep();
    bt.push_back(Bt{kind | (a << 8), b, p, q});
  };
  // Iterations of a counting loop: does the run of tests match at p?
  auto iter_ok = [&](const Rep& r, std::int64_t p) {
    if (p + r.w > n) return false;
    for (std::uint32_t k = 0; k < r.w; ++k)
      if (!test_char(pg.tests[r.t0 + k], t[p + k])) return false;
    return true;
  };
  auto follow_ok = [&](const Rep& r, std::int64_t p) { return !r.has_follow || (p < n && t[p] == r.follow); };
  auto set_cap = [&](const Rep& r, std::int64_t base, std::int64_t k) {
    if (!r.cap || k == 0) return;
    std::size_t g = static_cast<std::size_t>(r.cap);
    push(K_SPAN, r.cap, 0, spans[2 * g], spans[2 * g + 1]);
    spans[2 * g] = base + (k - 1) * r.w;
    spans[2 * g + 1] = base + k * r.w;
  };
  auto loop_avail = [&](const Rep& r, std::int64_t base) {
    std::int64_t avail = r.w == 1 ? n - base : (n - base) / r.w;
    if (r.max >= 0 && avail > r.max) avail = r.max;
    return avail;
  };
  // Lazy loop from base with i iterations done (and their tests passed): the
  // first count from i on that the follow check allows, or -1.
  auto lazy_next = [&](const Rep& r, std::int64_t base, std::int64_t i, std::int64_t avail) -> std::int64_t {
    while (!follow_ok(r, base + i * r.w)) {
      if (i == avail || !iter_ok(r, base + i * r.w)) return -1;
      ++i;
    }
    return i;
  };

  for (;;) {
    if (limit && ++steps > limit) too_long();
    const Inst& in = code[pc];
    switch (in.op) {
      case I_TEST:
        if (pos < n && test_char(pg.tests[in.a], t[pos])) {
          ++pos;
          ++pc;
          continue;
        }
        break;
      case I_BOL:
        if (pos == 0) { ++pc; continue; }
        break;
      case I_BOLM:
        if (pos == 0 || t[pos - 1] == '\n') { ++pc; continue; }
        break;
      case I_EOL:
        if (pos == n || (pos == n - 1 && t[pos] == '\n')) { ++pc; continue; }
        break;
      case I_EOLM:
        if (pos == n || t[pos] == '\n') { ++pc; continue; }
        break;
      case I_BEGIN:
        if (pos == 0) { ++pc; continue; }
        break;
      case I_END:
        if (pos == n) { ++pc; continue; }
        break;
      case I_BOUND:
      case I_NBOUND: {
        if (n == 0) break;
        bool before = pos > 0 && word_char(t[pos - 1], in.f);
        bool after = pos < n && word_char(t[pos], in.f);
        if ((before != after) == (in.op == I_BOUND)) { ++pc; continue; }
        break;
      }
      case I_ALT:
        if (in.b == UINT32_MAX || (pos < n && test_char(pg.tests[in.b], t[pos]))) push(K_CHOICE, 0, in.a, pos, 0);
        ++pc;
        continue;
      case I_JMP:
        pc = in.a;
        continue;
      case I_OPEN:
        push(K_OPEN, in.a, 0, open[in.a], 0);
        open[in.a] = pos;
        ++pc;
        continue;
      case I_CLOSE:
        push(K_SPAN, in.a, 0, spans[2 * in.a], spans[2 * in.a + 1]);
        spans[2 * in.a] = open[in.a];
        spans[2 * in.a + 1] = pos;
        ++pc;
        continue;
      case I_REP1: {
        const Rep& r = pg.reps[in.a];
        std::int64_t avail = loop_avail(r, pos);
        if (!r.lazy) {
          std::int64_t c = 0;
          if (r.w == 1) {
            const Test& ts = pg.tests[r.t0];
            if (ts.kind == T_ANY) {
              c = avail;
            } else if (ts.all_but) {
              c = find_ch(t + pos, 0, avail, ts.but);
            } else {
              const Ch* s = t + pos;
              while (c < avail) {
                std::uint32_t ch = s[c];
                if (ch < 256 ? !ts.tbl[ch] : !test_wide(ts, ch)) break;
                ++c;
              }
            }
          } else {
            while (c < avail && iter_ok(r, pos + c * r.w)) ++c;
          }
          std::int64_t k = c;
          while (k >= r.min && !follow_ok(r, pos + k * r.w)) --k;
          if (k < r.min) break;
          if (k > r.min) push(K_REP1G, in.a, 0, pos, k);
          set_cap(r, pos, k);
          pos += k * r.w;
          pc = r.exit;
          continue;
        }
        if (r.min > avail) break;
        bool ok = true;
        for (std::int64_t i = 0; i < r.min && ok; ++i) ok = iter_ok(r, pos + i * r.w);
        if (!ok) break;
        std::int64_t i = lazy_next(r, pos, r.min, avail);
        if (i < 0) break;
        if (i < avail) push(K_REP1L, in.a, 0, pos, i);
        set_cap(r, pos, i);
        pos += i * r.w;
        pc = r.exit;
        continue;
      }
      // A repeat's counters matter only while one of its iterations runs, so
      // one record per iteration both restores them and holds the choice to
      // leave the repeat (greedy) or to run one more iteration (lazy).
      case I_RSTART: {
        const Rep& r = pg.reps[in.a];
        if (r.lazy && r.min <= 0) {
          if (r.max != 0) push(K_RBODY, in.a, 0, pos, 0);
          pc = r.exit;
          continue;
        }
        if (!r.lazy && r.max == 0) {
          if (r.min <= 0) { pc = r.exit; continue; }
          break;
        }
        push(!r.lazy && r.min <= 0 ? K_REXIT : K_REGS, in.a, static_cast<std::uint32_t>(rcount[in.a]),
             rstart[in.a], pos);
        rcount[in.a] = 0;
        rstart[in.a] = pos;
        pc = r.body;
        continue;
      }
      case I_RSTEP: {
        const Rep& r = pg.reps[in.a];
        std::int64_t c = rcount[in.a];
        if (pos == rstart[in.a] && c >= r.min) break;  // an empty iteration after the minimum
        std::int64_t c1 = c + 1;
        bool full = r.max != -1 && c1 >= r.max;
        if (!r.lazy) {
          if (!full) {
            push(c1 >= r.min ? K_REXIT : K_REGS, in.a, static_cast<std::uint32_t>(c), rstart[in.a], pos);
            rcount[in.a] = c1;
            rstart[in.a] = pos;
            pc = r.body;
            continue;
          }
          if (c1 >= r.min) { pc = r.exit; continue; }
          break;
        }
        if (c1 < r.min) {
          if (full) break;
          push(K_REGS, in.a, static_cast<std::uint32_t>(c), rstart[in.a], 0);
          rcount[in.a] = c1;
          rstart[in.a] = pos;
          pc = r.body;
          continue;
        }
        if (!full) push(K_RBODY, in.a, static_cast<std::uint32_t>(c1), pos, 0);
        pc = r.exit;
        continue;
      }
      case I_BREF: {
        std::int64_t s = spans[2 * in.a], e = spans[2 * in.a + 1];
        if (s < 0) break;
        std::int64_t len = e - s;
        if (pos + len > n) break;
        bool same = true;
        if (in.f & 1) {
          bool ascii = in.f & 2;
          for (std::int64_t i = 0; i < len && same; ++i)
            same = detail::fold(t[s + i], ascii) == detail::fold(t[pos + i], ascii);
        } else {
          // An empty text has no buffer at all; memcmp may not see its null.
          same = len == 0 || std::memcmp(t + s, t + pos, sizeof(Ch) * static_cast<std::size_t>(len)) == 0;
        }
        if (!same) break;
        pos += len;
        ++pc;
        continue;
      }
      case I_LSTART: {
        const Look& l = pg.looks[in.a];
        if (l.behind && pos < l.width) {
          if (l.negative) { pc = l.exit; continue; }
          break;
        }
        std::int64_t off = -1;
        if (l.captures) {
          off = static_cast<std::int64_t>(arena.size());
          if (arena.size() + spans.size() > kMaxArena) too_deep();
          arena.insert(arena.end(), spans.begin(), spans.end());
        }
        push(K_LOOK, in.a, cur_look, pos, off);
        cur_look = static_cast<std::uint32_t>(bt.size() - 1);
        if (l.behind) pos -= l.width;
        pc = l.body;
        continue;
      }
      case I_LEND: {
        const std::uint32_t li = cur_look;
        const Bt lb = bt[li];
        const Look& l = pg.looks[lb.ka >> 8];
        if (l.behind && pos != lb.p) break;
        // The body matched: its other ways are never tried.
        bt.resize(li);
        cur_look = lb.b;
        if (l.negative) {
          if (lb.q >= 0) {
            std::copy(arena.begin() + lb.q, arena.begin() + lb.q + static_cast<std::int64_t>(spans.size()),
                      spans.begin());
            arena.resize(static_cast<std::size_t>(lb.q));
          }
          break;
        }
        if (lb.q >= 0) {
          arena.resize(static_cast<std::size_t>(lb.q) + spans.size());
          push(K_RESTORE, 0, 0, 0, lb.q);
        }
        pos = lb.p;
        pc = l.exit;
        continue;
      }
      case I_MATCH:
        if ((no_empty && pos == start) || (must_end && pos != n)) break;
        end = pos;
        spans[0] = start;
        spans[1] = pos;
        return true;
    }

    // Failure: undo records down to the next choice point and resume there.
    for (;;) {
      if (bt.empty()) return false;
      if (limit && ++steps > limit) too_long();
      const Bt e = bt.back();
      bt.pop_back();
      const std::uint32_t a = e.ka >> 8;
      bool resumed = false;
      switch (static_cast<BtKind>(e.ka & 0xFF)) {
        case K_CHOICE:
          pc = e.b;
          pos = e.p;
          resumed = true;
          break;
        case K_SPAN:
          spans[2 * a] = e.p;
          spans[2 * a + 1] = e.q;
          break;
        case K_OPEN:
          open[a] = e.p;
          break;
        case K_REGS:
          rcount[a] = e.b;
          rstart[a] = e.p;
          break;
        case K_REXIT:
          rcount[a] = e.b;
          rstart[a] = e.p;
          pos = e.q;
          pc = pg.reps[a].exit;
          resumed = true;
          break;
        case K_RBODY:
          push(K_REGS, a, static_cast<std::uint32_t>(rcount[a]), rstart[a], 0);
          rcount[a] = e.b;
          rstart[a] = e.p;
          pos = e.p;
          pc = pg.reps[a].body;
          resumed = true;
          break;
        case K_REP1G: {
          const Rep& r = pg.reps[a];
          std::int64_t k = e.q - 1;
          while (k >= r.min && !follow_ok(r, e.p + k * r.w)) --k;
          if (k < r.min) break;
          if (k > r.min) push(K_REP1G, a, 0, e.p, k);
          set_cap(r, e.p, k);
          pos = e.p + k * r.w;
          pc = r.exit;
          resumed = true;
          break;
        }
        case K_REP1L: {
          const Rep& r = pg.reps[a];
          std::int64_t avail = loop_avail(r, e.p);
          std::int64_t i = e.q;
          if (i == avail || !iter_ok(r, e.p + i * r.w)) break;
          i = lazy_next(r, e.p, i + 1, avail);
          if (i < 0) break;
          if (i < avail) push(K_REP1L, a, 0, e.p, i);
          set_cap(r, e.p, i);
          pos = e.p + i * r.w;
          pc = r.exit;
          resumed = true;
          break;
        }
        case K_LOOK: {
          // The body failed every way.
          cur_look = e.b;
          if (e.q >= 0) arena.resize(static_cast<std::size_t>(e.q));
          const Look& l = pg.looks[a];
          if (l.negative) {
            pos = e.p;
            pc = l.exit;
            resumed = true;
          }
          break;
        }
        case K_RESTORE:
          std::copy(arena.begin() + e.q, arena.begin() + e.q + static_cast<std::int64_t>(spans.size()),
                    spans.begin());
          arena.resize(static_cast<std::size_t>(e.q));
          break;
      }
      if (resumed) break;
    }
  }
}

template struct MatcherT<std::uint8_t>;
template struct MatcherT<std::uint32_t>;

namespace {

// The spare of the thread; a nested subject finds it taken and allocates.
// Plain values, so that a subject released after the thread's objects are
// gone (a match kept in a static) can still tell, and frees its buffer itself.
thread_local std::uint8_t* t_spare = nullptr;
thread_local std::size_t t_spare_cap = 0;
thread_local bool t_spare_gone = false;
struct SpareOwner {
  ~SpareOwner() {
    delete[] t_spare;
    t_spare = nullptr;
    t_spare_cap = 0;
    t_spare_gone = true;
  }
};
thread_local SpareOwner t_spare_owner;
// Larger buffers are not kept between calls.
constexpr std::size_t kKeepNarrow = std::size_t{256} << 20;

}  // namespace

void keep_spare(std::unique_ptr<std::uint8_t[]> data, std::size_t cap) {
  if (!data || t_spare_gone || cap > kKeepNarrow || cap <= t_spare_cap) return;
  (void)&t_spare_owner;  // registers the owner, which frees the spare when the thread ends
  delete[] t_spare;
  t_spare = data.release();
  t_spare_cap = cap;
}

NarrowBuf::NarrowBuf() : data(t_spare), cap(t_spare_cap) {
  t_spare = nullptr;
  t_spare_cap = 0;
}

NarrowBuf::~NarrowBuf() { keep_spare(std::move(data), cap); }

Subject::~Subject() { keep_spare(std::move(bytes), cap); }

std::uint8_t* NarrowBuf::get(std::size_t n) {
  if (!data || cap < n) {
    data.reset();
    data.reset(new std::uint8_t[n ? n : 1]);
    cap = n;
  }
  return data.get();
}

bool narrow_subject(const std::string& text, NarrowBuf& buf, const std::uint8_t** view, std::int64_t* size) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  while (i + 64 <= n) {
    const __m128i* p = reinterpret_cast<const __m128i*>(s + i);
    __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                               _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
    if (_mm_movemask_epi8(any)) break;
    i += 64;
  }
#endif
  while (i < n && s[i] < 0x80) ++i;
  if (i == n) {
    *view = s;
    *size = static_cast<std::int64_t>(n);
    return true;
  }
  // Pieces as to_u32 cuts them: a lead byte below 0xC4 followed by one more
  // byte, or a lone byte at the very end, stays below 256; anything else
  // needs the wide form.
  std::uint8_t* o = buf.get(n);  // every byte used is written first
  std::memcpy(o, s, i);
  std::size_t k = i;
  // The piece at i, whose first byte is 0x80 or above.
  auto piece = [&]() {
    const unsigned char b = s[i];
    std::size_t len = (b >= 0xC0 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : 4;
    if (len > n - i) len = n - i;
    std::uint32_t cp;
    if (len == 1) cp = b;
    else if (len == 2) cp = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
    else return false;
    if (cp > 0xFF) return false;
    o[k++] = static_cast<std::uint8_t>(cp);
    i += len;
    return true;
  };
#if defined(__SSE2__)
  // Sixteen bytes at a time: all of them when they are ASCII, else the ASCII
  // ones before the first piece, then that piece. k never passes i, so the
  // whole store stays inside the buffer.
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k), v);
    if (mask == 0) {
      i += 16;
      k += 16;
      continue;
    }
    const unsigned ascii = static_cast<unsigned>(__builtin_ctz(mask));
    i += ascii;
    k += ascii;
    if (!piece()) return false;
  }
#endif
  while (i < n) {
    if (s[i] < 0x80) {
      o[k++] = s[i++];
    } else if (!piece()) {
      return false;
    }
  }
  *view = o;
  *size = static_cast<std::int64_t>(k);
  return true;
}

bool cannot_match(const Prog& pg, const std::string& text) {
  if (pg.prefix_utf8.empty()) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int64_t>(text.size());
  return find_text(s, 0, n, pg.prefix_utf8) < 0 && well_formed(s, text.size());
}

}  // namespace vove::re
