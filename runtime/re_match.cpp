// The backtracking matcher. Choice points and undo records live on a heap
// stack: a failure pops records until it reaches a choice point, undoing every
// capture and repeat counter set since, which is what returning false through
// a chain of continuations does, without one native frame per step.
#include <cstring>

#include "runtime/errors.h"
#include "runtime/re_impl.h"
#include "runtime/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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

template <>
std::string MatcherT<std::uint8_t>::text_of(std::int64_t s, std::int64_t e) const {
  if (ascii) return std::string(reinterpret_cast<const char*>(t + s), static_cast<std::size_t>(e - s));
  std::string out;
  out.reserve(static_cast<std::size_t>(e - s));
  for (std::int64_t i = s; i < e; ++i) {
    std::uint8_t c = t[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

template <typename Ch>
Match MatcherT<Ch>::result() const {
  Match m;
  m.matched = true;
  m.spans = spans;
  m.texts.reserve(spans.size() / 2);
  for (std::size_t g = 0; g < spans.size(); g += 2) {
    if (spans[g] < 0) m.texts.emplace_back();
    else m.texts.push_back(text_of(spans[g], spans[g + 1]));
  }
  return m;
}

template <typename Ch>
bool MatcherT<Ch>::match_at(std::int64_t pos, bool no_empty, bool must_end) {
  if (pos < 0 || pos > n) return false;
  return run(pos, no_empty, must_end);
}

// Whether the code points after a first one c (below 256) at i can continue
// a match, by the program's pair and triple tables: 1 yes (or not known), 0
// no, -1 no match can begin at i or later (too few code points are left).
template <typename Ch>
[[gnu::always_inline]] inline int next_allow(const Prog& pg, const Ch* t, std::int64_t n, std::int64_t i,
                                             std::uint32_t c) {
  if (!pg.has_pairs) return 1;
  if (i + 1 >= n) return -1;
  const std::uint32_t c2 = t[i + 1];
  if (c2 >= 256) return 1;
  if (!((pg.second_tbl[c * 4 + (c2 >> 6)] >> (c2 & 63)) & 1)) return 0;
  if (pg.third_tbl.empty()) return 1;
  if (i + 2 >= n) return -1;
  const std::uint32_t c3 = t[i + 2];
  return c3 >= 256 || ((pg.third_tbl[c2 * 4 + (c3 >> 6)] >> (c3 & 63)) & 1) ? 1 : 0;
}

template <typename Ch>
std::int64_t MatcherT<Ch>::next_candidate(std::int64_t i) const {
  if (!pg.prefix.empty()) {
    const std::int64_t len = static_cast<std::int64_t>(pg.prefix.size());
    for (;;) {
      i = find_ch(t, i, n, pg.prefix[0]);
      if (i + len > n) return -1;
      bool same = true;
      for (std::int64_t k = 1; k < len && same; ++k) same = t[i + k] == pg.prefix[static_cast<std::size_t>(k)];
      // A prefix of one code point says nothing about the next ones; the
      // tables do (a "<" is common in a page, "<m" much less so).
      if (same && len == 1 && pg.prefix[0] < 256) {
        const int allow = next_allow(pg, t, n, i, pg.prefix[0]);
        if (allow < 0) return -1;
        same = allow == 1;
      }
      if (same) return i;
      ++i;
    }
  }
  if (pg.has_pairs) {
    const std::uint64_t* seconds = pg.second_tbl.data();
    const std::uint64_t* thirds = pg.third_tbl.empty() ? nullptr : pg.third_tbl.data();
    for (; i + 1 < n; ++i) {
      const std::uint32_t c = t[i];
      if (c < 256) {
        if (!pg.first_tbl[c]) continue;
        const std::uint32_t c2 = t[i + 1];
        if (c2 >= 256) return i;
        if (!((seconds[c * 4 + (c2 >> 6)] >> (c2 & 63)) & 1)) continue;
        if (!thirds) return i;
        if (i + 2 >= n) return -1;
        const std::uint32_t c3 = t[i + 2];
        if (c3 >= 256 || ((thirds[c2 * 4 + (c3 >> 6)] >> (c3 & 63)) & 1)) return i;
        continue;
      }
      for (std::uint32_t k : pg.first_tests)
        if (test_wide(pg.tests[k], c)) return i;
    }
    return -1;  // every match needs a second code point
  }
  if (pg.has_filter) {
    for (; i < n; ++i) {
      std::uint32_t c = t[i];
      if (c < 256) {
        if (pg.first_tbl[c]) return i;
        continue;
      }
      for (std::uint32_t k : pg.first_tests)
        if (test_wide(pg.tests[k], c)) return i;
    }
    return -1;
  }
  return i;
}

template <typename Ch>
bool MatcherT<Ch>::search(std::int64_t start, bool no_empty_at_start) {
  if (start < 0 || start > n) return false;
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
          same = std::memcmp(t + s, t + pos, sizeof(Ch) * static_cast<std::size_t>(len)) == 0;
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
struct Spare {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t cap = 0;
};
thread_local Spare t_spare;
// Larger buffers are not kept between calls.
constexpr std::size_t kKeepNarrow = std::size_t{256} << 20;

}  // namespace

NarrowBuf::NarrowBuf() : data(std::move(t_spare.data)), cap(t_spare.cap) { t_spare.cap = 0; }

NarrowBuf::~NarrowBuf() {
  if (data && cap <= kKeepNarrow && cap > t_spare.cap) {
    t_spare.data = std::move(data);
    t_spare.cap = cap;
  }
}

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
  auto ascii8 = [&](std::size_t i) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    return (w & 0x8080808080808080ULL) == 0;
  };
  std::size_t i = 0;
  while (i + 8 <= n && ascii8(i)) i += 8;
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
  while (i < n) {
    if (i + 8 <= n && ascii8(i)) {
      std::memcpy(o + k, s + i, 8);
      i += 8;
      k += 8;
      continue;
    }
    unsigned char b = s[i];
    if (b < 0x80) {
      o[k++] = b;
      ++i;
      continue;
    }
    std::size_t len = (b >= 0xC0 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : 4;
    if (len > n - i) len = n - i;
    std::uint32_t cp;
    if (len == 1) cp = b;
    else if (len == 2) cp = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
    else return false;
    if (cp > 0xFF) return false;
    o[k++] = static_cast<std::uint8_t>(cp);
    i += len;
  }
  *view = o;
  *size = static_cast<std::int64_t>(k);
  return true;
}

}  // namespace vove::re
