// Character sets and classes, case folding, the compiled expression with its
// per-thread cache, and the translation of the node tree into the matcher's
// program together with the search aids derived from it.
#include <algorithm>
#include <array>
#include <map>

#include "runtime/re_impl.h"
#include "runtime/text.h"
#include "runtime/unicode.h"

namespace vove::re {

namespace detail {
namespace {

const std::uint32_t* simple_row(std::uint32_t c) {
  const auto* end = ucase::SIMPLE + std::size(ucase::SIMPLE);
  const auto* it = std::lower_bound(ucase::SIMPLE, end, c,
                                    [](const std::uint32_t(&e)[4], std::uint32_t v) { return e[0] < v; });
  return it != end && (*it)[0] == c ? *it : nullptr;
}

// Simple lowercase of the Basic Multilingual Plane, looked up on every
// case-insensitive comparison, so it is a flat table built once.
const std::vector<std::uint32_t>& bmp_lower() {
  static const std::vector<std::uint32_t> table = [] {
    std::vector<std::uint32_t> t(0x10000);
    for (std::uint32_t c = 0; c < 0x10000; ++c) t[c] = c;
    for (const auto& row : ucase::SIMPLE)
      if (row[0] < 0x10000) t[row[0]] = row[1];
    return t;
  }();
  return table;
}

}  // namespace

std::uint32_t simple_lower(std::uint32_t c) {
  if (c < 0x10000) return bmp_lower()[c];
  const std::uint32_t* r = simple_row(c);
  return r ? r[1] : c;
}

std::uint32_t simple_upper(std::uint32_t c) {
  const std::uint32_t* r = simple_row(c);
  return r ? r[2] : c;
}

std::uint32_t fold(std::uint32_t c, bool ascii) {
  if (ascii) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return simple_lower(c);
}

bool extra_cases(std::uint32_t c, std::uint32_t out[2]) {
  const auto* end = ucase::EXTRA_CASES + std::size(ucase::EXTRA_CASES);
  const auto* it = std::lower_bound(ucase::EXTRA_CASES, end, c,
                                    [](const std::uint32_t(&e)[3], std::uint32_t v) { return e[0] < v; });
  if (it == end || (*it)[0] != c) return false;
  out[0] = (*it)[1];
  out[1] = (*it)[2];
  return true;
}

namespace {
thread_local std::uint64_t t_step_limit = 0;
thread_local std::size_t t_stack_limit = 0;
}  // namespace
void set_step_limit(std::uint64_t steps) { t_step_limit = steps; }
std::uint64_t step_limit() { return t_step_limit; }
void set_stack_limit(std::size_t records) { t_stack_limit = records; }
std::size_t stack_limit() { return t_stack_limit; }

}  // namespace detail

namespace {

bool cased(std::uint32_t c) { return detail::simple_lower(c) != c || detail::simple_upper(c) != c; }
bool ascii_letter(std::uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool unicode_space(std::uint32_t c) {
  return (c >= 9 && c <= 13) || (c >= 28 && c <= 32) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool unicode_word_slow(std::uint32_t c) {
  return c == '_' || ucase::in(ucase::ALPHA, c) || ucase::in(ucase::DECIMAL, c) || ucase::in(ucase::DIGIT, c) ||
         ucase::in(ucase::NUMERIC, c);
}

const std::array<bool, 256>& latin1_word() {
  static const std::array<bool, 256> t = [] {
    std::array<bool, 256> a{};
    for (std::uint32_t c = 0; c < 256; ++c) a[c] = unicode_word_slow(c);
    return a;
  }();
  return t;
}

void set_bit(Set& s, std::uint32_t f) { s.bitmap[f >> 6] |= std::uint64_t{1} << (f & 63); }

// Marks a folded BMP image and, outside ascii mode, its extra equivalents.
void mark(Set& s, std::uint32_t f) {
  set_bit(s, f);
  if (s.ascii) return;
  std::uint32_t extra[2];
  if (detail::extra_cases(f, extra))
    for (std::uint32_t e : extra)
      if (e && e < 0x10000) set_bit(s, e);
}

}  // namespace

bool word_char(std::uint32_t c, bool ascii) {
  if (c < 256) return ascii ? (c < 128 && latin1_word()[c]) : latin1_word()[c];
  return !ascii && unicode_word_slow(c);
}

bool cat_test(char cat, std::uint32_t c, bool ascii) {
  switch (cat) {
    case 'd': return ascii ? c >= '0' && c <= '9' : (c < 128 ? c >= '0' && c <= '9' : ucase::in(ucase::DECIMAL, c));
    case 'D': return !cat_test('d', c, ascii);
    case 's': return ascii ? (c >= 9 && c <= 13) || c == 32 : unicode_space(c);
    case 'S': return !cat_test('s', c, ascii);
    case 'w': return word_char(c, ascii);
    case 'W': return !word_char(c, ascii);
    default: return false;
  }
}

void compile_set(Set& s) {
  if (!s.icase) return;
  s.bitmap.assign(1024, 0);
  for (const auto& [lo, hi] : s.ranges) {
    if (lo == hi) {
      std::uint32_t f = detail::fold(lo, s.ascii);
      if (f > 0xFFFF) {
        s.wide_chars.push_back(f);
      } else {
        mark(s, f);
      }
      if (!s.folded) s.folded = s.ascii ? ascii_letter(lo) : cased(f);
      continue;
    }
    bool wide = false;
    for (std::uint32_t c = lo;; ++c) {
      std::uint32_t f = detail::fold(c, s.ascii);
      if (f > 0xFFFF) {
        s.wide_ranges.emplace_back(lo, hi);
        s.folded = true;
        wide = true;
        break;
      }
      mark(s, f);
      if (c == hi) break;
    }
    if (!wide && !s.folded) {
      for (std::uint32_t c = lo;; ++c) {
        if (s.ascii ? ascii_letter(c) : cased(c)) {
          s.folded = true;
          break;
        }
        if (c == hi) break;
      }
    }
  }
}

bool set_test(const Set& s, std::uint32_t c) {
  bool hit = false;
  if (s.icase && s.folded) {
    std::uint32_t f = detail::fold(c, s.ascii);
    if (f <= 0xFFFF && (s.bitmap[f >> 6] >> (f & 63) & 1)) {
      hit = true;
    } else if (std::find(s.wide_chars.begin(), s.wide_chars.end(), f) != s.wide_chars.end()) {
      hit = true;
    } else {
      std::uint32_t u = detail::simple_upper(f);
      for (const auto& [lo, hi] : s.wide_ranges)
        if ((f >= lo && f <= hi) || (u >= lo && u <= hi)) {
          hit = true;
          break;
        }
      if (!hit)
        for (char cat : s.cats)
          if (cat_test(cat, f, s.ascii)) {
            hit = true;
            break;
          }
    }
  } else {
    for (const auto& [lo, hi] : s.ranges)
      if (c >= lo && c <= hi) {
        hit = true;
        break;
      }
    if (!hit)
      for (char cat : s.cats)
        if (cat_test(cat, c, s.ascii)) {
          hit = true;
          break;
        }
  }
  return hit != s.negated;
}

namespace {

bool leaf_test(const Leaf& t, std::uint32_t c) {
  switch (t.kind) {
    case T_CHAR: return c == t.ch;
    case T_FOLD: {
      std::uint32_t f = detail::fold(c, t.ascii);
      for (int i = 0; i < t.nalt; ++i)
        if (f == t.alt[i]) return true;
      return false;
    }
    case T_ANY: return true;
    case T_ANYNL: return c != '\n';
    case T_SET: return set_test(*t.set, c);
    case T_UNION: return false;  // never a leaf
  }
  return false;
}

}  // namespace

bool test_wide(const Test& t, std::uint32_t c) {
  if (t.kind != T_UNION) return leaf_test(t, c);
  if (c < 256) return t.tbl[c];
  if (t.wide_any) return true;
  for (const Leaf& u : t.subs)
    if (leaf_test(u, c)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Program builder.

namespace {

// Whether a leaf may pass some code point of 256 or above (true when unsure).
bool may_pass_wide(const Leaf& t) {
  switch (t.kind) {
    case T_CHAR: return t.ch >= 256;
    case T_FOLD:
      if (!t.ascii) return true;  // a wide code point may fold onto a Latin-1 one
      for (int i = 0; i < t.nalt; ++i)
        if (t.alt[i] >= 256) return true;
      return false;
    case T_SET: {
      const Set& s = *t.set;
      if (s.negated || s.icase || !s.cats.empty()) return true;
      for (const auto& r : s.ranges)
        if (r.second >= 256) return true;
      return false;
    }
    default: return true;
  }
}

// Whether a test passes every code point of 256 or above.
bool passes_all_wide(const Test& t) {
  switch (t.kind) {
    case T_ANY:
    case T_ANYNL: return true;
    case T_UNION: return t.wide_any;
    case T_SET: {
      const Set& s = *t.set;
      if (!s.negated || (s.icase && s.folded) || !s.cats.empty()) return false;
      for (const auto& r : s.ranges)
        if (r.second >= 256) return false;
      return true;
    }
    default: return false;
  }
}

bool same_leaf(const Leaf& a, const Leaf& b) {
  if (a.kind != b.kind || a.ascii != b.ascii || a.ch != b.ch || a.nalt != b.nalt || a.set != b.set) return false;
  for (int i = 0; i < a.nalt; ++i)
    if (a.alt[i] != b.alt[i]) return false;
  return true;
}

// Adds a member to a union's wide part: any dot makes it pass every wide code
// point, a member that passes none is left out, duplicates are kept once.
void add_wide_member(Test& u, const Leaf& m) {
  if (m.kind == T_ANY || m.kind == T_ANYNL) {
    u.wide_any = true;
    u.subs.clear();
    return;
  }
  if (u.wide_any || !may_pass_wide(m)) return;
  for (const Leaf& have : u.subs)
    if (same_leaf(have, m)) return;
  u.subs.push_back(m);
}

void finish_test(Test& t) {
  // The answers for the first 256 code points come from the slow test
  // itself, so the table can never disagree with it (a union fills its own).
  if (t.kind != T_UNION)
    for (std::uint32_t c = 0; c < 256; ++c) t.tbl[c] = leaf_test(t, c);
  int fails = 0;
  for (std::uint32_t c = 0; c < 256; ++c)
    if (!t.tbl[c]) {
      ++fails;
      t.but = static_cast<std::uint8_t>(c);
    }
  t.all_but = fails == 1 && passes_all_wide(t);
}

// A filter union with more distinct wide members than this passes every wide
// code point instead, so that each filter stays small however many branches
// it stands for.
constexpr std::size_t kFilterMembers = 16;

struct Builder {
  Prog& pg;
  // Single tests of literals, shared by every place that tests the same
  // literal: a list of many words repeats few letters.
  std::map<std::array<std::uint32_t, 5>, std::uint32_t> lit_tests;
  // Per instruction: the filter test of the branches an I_ALT leaves for
  // later (kNoFilter: they can match empty), once known.
  std::vector<std::uint32_t> rest;
  // Visit marks of first_set: the mark of the current walk.
  mutable std::vector<std::uint32_t> seen;
  mutable std::uint32_t walk = 0;
  // Per test: its answers below 256 as bits, once asked for.
  std::vector<std::unique_ptr<std::array<std::uint64_t, 4>>> test_bits;

  static constexpr std::uint32_t kUnknown = UINT32_MAX;
  static constexpr std::uint32_t kNoFilter = UINT32_MAX - 1;

  explicit Builder(Prog& p) : pg(p) {}

  std::uint32_t emit(InstOp op, std::uint32_t a = 0, std::uint8_t f = 0) {
    pg.code.push_back(Inst{op, f, a});
    return static_cast<std::uint32_t>(pg.code.size() - 1);
  }
  std::uint32_t here() const { return static_cast<std::uint32_t>(pg.code.size()); }

  static Leaf leaf_of(const Node* n) {
    Leaf t;
    if (n->op == Op::Lit) {
      if (n->nfold == 0) {
        t.kind = T_CHAR;
        t.ch = n->ch;
      } else {
        t.kind = T_FOLD;
        t.ascii = n->flags & ASCII;
        t.nalt = n->nfold;
        for (int i = 0; i < n->nfold; ++i) t.alt[i] = n->fold[i];
      }
    } else if (n->op == Op::Any) {
      t.kind = (n->flags & DOTALL) ? T_ANY : T_ANYNL;
    } else {
      t.kind = T_SET;
      t.set = n->set.get();
    }
    return t;
  }

  static Test test_of(const Node* n) {
    Test t;
    if (n->op == Op::Group) {
      t.kind = T_UNION;
      for (const auto& b : n->branches) {
        Leaf m = leaf_of(b[0]);
        for (std::uint32_t c = 0; c < 256; ++c) t.tbl[c] = t.tbl[c] || leaf_test(m, c);
        add_wide_member(t, m);
      }
    } else {
      static_cast<Leaf&>(t) = leaf_of(n);
    }
    finish_test(t);
    return t;
  }

  // A new test of its own (runs of a counting loop need consecutive ones).
  std::uint32_t new_test(const Node* n) {
    pg.tests.push_back(test_of(n));
    return static_cast<std::uint32_t>(pg.tests.size() - 1);
  }

  std::uint32_t make_test(const Node* n) {
    if (n->op != Op::Lit) return new_test(n);
    std::array<std::uint32_t, 5> key{n->ch, static_cast<std::uint32_t>(n->nfold), n->fold[0], n->fold[1],
                                     n->fold[2]};
    if (n->nfold) key[0] = (n->flags & ASCII) ? 1 : 0;
    auto [it, added] = lit_tests.try_emplace(key, 0);
    if (added) it->second = new_test(n);
    return it->second;
  }

  // Consumes exactly one code point and captures nothing: a Lit, Any or In
  // node, or a non-capturing group whose every branch is one such node.
  static bool single(const Node* n) {
    if (n->op == Op::Lit || n->op == Op::Any || n->op == Op::In) return true;
    if (n->op != Op::Group || n->group != 0 || n->branches.size() < 2) return false;
    for (const auto& b : n->branches)
      if (b.size() != 1 || !(b[0]->op == Op::Lit || b[0]->op == Op::Any || b[0]->op == Op::In)) return false;
    return true;
  }

  // A repeat whose every iteration is a fixed run of single-code-point tests
  // (optionally wrapped in one group) runs as a counting loop.
  static bool fixed_run(const Node* child) {
    if (single(child)) return true;
    if (child->op != Op::Group || child->branches.size() != 1 || child->branches[0].empty()) return false;
    for (const Node* n : child->branches[0])
      if (!single(n)) return false;
    return true;
  }

  void list(const std::vector<Node*>& nodes) {
    for (const Node* n : nodes) node(n);
  }

  // Alternatives that all continue at one place; used by groups and looks.
  void branches(const std::vector<std::vector<Node*>>& br) {
    std::vector<std::uint32_t> jumps;
    for (std::size_t i = 0; i < br.size(); ++i) {
      if (i + 1 < br.size()) {
        std::uint32_t alt = emit(I_ALT);
        list(br[i]);
        jumps.push_back(emit(I_JMP));
        pg.code[alt].a = here();
      } else {
        list(br[i]);
      }
    }
    for (std::uint32_t j : jumps) pg.code[j].a = here();
  }

  void node(const Node* n) {
    bool multi = n->flags & MULTILINE;
    std::uint8_t ascii = (n->flags & ASCII) ? 1 : 0;
    if (single(n)) {
      emit(I_TEST, make_test(n));
      return;
    }
    switch (n->op) {
      case Op::Lit:
      case Op::Any:
      case Op::In:
        return;  // tests, emitted above
      case Op::Bol: emit(multi ? I_BOLM : I_BOL); return;
      case Op::Eol: emit(multi ? I_EOLM : I_EOL); return;
      case Op::BeginText: emit(I_BEGIN); return;
      case Op::EndText: emit(I_END); return;
      case Op::Boundary: emit(I_BOUND, 0, ascii); return;
      case Op::NonBoundary: emit(I_NBOUND, 0, ascii); return;
      case Op::Group:
        if (n->group > 0) emit(I_OPEN, static_cast<std::uint32_t>(n->group));
        branches(n->branches);
        if (n->group > 0) emit(I_CLOSE, static_cast<std::uint32_t>(n->group));
        return;
      case Op::BackRef: {
        std::uint8_t f = ((n->flags & IGNORECASE) ? 1 : 0) | (ascii ? 2 : 0);
        emit(I_BREF, static_cast<std::uint32_t>(n->group), f);
        pg.has_bref = true;
        return;
      }
      case Op::Repeat: repeat(n); return;
      case Op::Look: look(n); return;
    }
  }

  void repeat(const Node* n) {
    Rep r;
    r.min = n->min;
    r.max = n->max;
    r.lazy = n->lazy;
    std::uint32_t idx = static_cast<std::uint32_t>(pg.reps.size());
    pg.reps.push_back(r);
    if (fixed_run(n->child)) {
      const Node* c = n->child;
      std::uint32_t t0 = 0, w = 0;
      std::int32_t cap = 0;
      if (single(c)) {
        t0 = make_test(c);
        w = 1;
      } else {
        cap = c->group;
        for (const Node* m : c->branches[0]) {
          std::uint32_t t = new_test(m);
          if (w++ == 0) t0 = t;
        }
      }
      emit(I_REP1, idx);
      pg.reps[idx].t0 = t0;
      pg.reps[idx].w = w;
      pg.reps[idx].cap = cap;
      pg.reps[idx].exit = here();
      return;
    }
    emit(I_RSTART, idx);
    pg.reps[idx].body = here();
    node(n->child);
    emit(I_RSTEP, idx);
    pg.reps[idx].exit = here();
  }

  static bool has_capture(const Node* n) {
    if (n->op == Op::Group && n->group > 0) return true;
    if (n->op == Op::Repeat) return has_capture(n->child);
    for (const auto& b : n->branches)
      for (const Node* m : b)
        if (has_capture(m)) return true;
    return false;
  }

  void look(const Node* n) {
    Look l;
    l.negative = n->negative;
    l.behind = n->behind;
    l.width = n->width;
    l.captures = has_capture(n);
    std::uint32_t idx = static_cast<std::uint32_t>(pg.looks.size());
    pg.looks.push_back(l);
    emit(I_LSTART, idx);
    pg.looks[idx].body = here();
    branches(n->branches);
    emit(I_LEND);
    pg.looks[idx].exit = here();
  }

  // The instruction reached from pc through steps that cannot fail.
  std::uint32_t skip_silent(std::uint32_t pc) const {
    while (pc < pg.code.size()) {
      const Inst& in = pg.code[pc];
      if (in.op == I_OPEN || in.op == I_CLOSE) ++pc;
      else if (in.op == I_JMP) pc = in.a;
      else break;
    }
    return pc;
  }

  void follow_literals() {
    for (std::size_t pc = 0; pc < pg.code.size(); ++pc) {
      if (pg.code[pc].op != I_REP1) continue;
      Rep& r = pg.reps[pg.code[pc].a];
      std::uint32_t nx = skip_silent(r.exit);
      if (nx < pg.code.size() && pg.code[nx].op == I_TEST && pg.tests[pg.code[nx].a].kind == T_CHAR) {
        r.has_follow = true;
        r.follow = pg.tests[pg.code[nx].a].ch;
      }
    }
  }

  // The tests that can consume the first code point matched from pc; false
  // when the code from pc can match empty or begin with a back-reference.
  // An I_ALT whose later branches already have a filter contributes that
  // filter instead of a walk through them: a list of n alternatives then
  // costs n short walks, not n walks over all that follow.
  bool first_set(std::uint32_t from, std::vector<std::uint32_t>& firsts) const {
    new_walk();
    std::vector<std::uint32_t> todo{from};
    bool ok = true;
    while (ok && !todo.empty()) {
      std::uint32_t pc = todo.back();
      todo.pop_back();
      if (pc >= pg.code.size() || seen[pc] == walk) continue;
      seen[pc] = walk;
      const Inst& in = pg.code[pc];
      switch (in.op) {
        case I_TEST:
          firsts.push_back(in.a);
          break;
        case I_ALT: {
          todo.push_back(pc + 1);
          const std::uint32_t known = pc < rest.size() ? rest[pc] : kUnknown;
          if (known == kNoFilter) ok = false;  // the later branches can match empty
          else if (known != kUnknown) firsts.push_back(known);
          else todo.push_back(in.a);
          break;
        }
        case I_JMP:
          todo.push_back(in.a);
          break;
        case I_REP1: {
          const Rep& r = pg.reps[in.a];
          if (r.max == 0) {
            todo.push_back(r.exit);
            break;
          }
          firsts.push_back(r.t0);
          if (r.min == 0) todo.push_back(r.exit);
          break;
        }
        case I_RSTART:
        case I_RSTEP: {
          const Rep& r = pg.reps[in.a];
          todo.push_back(r.body);
          todo.push_back(r.exit);
          break;
        }
        case I_LSTART:
          todo.push_back(pg.looks[in.a].exit);
          break;
        case I_BREF:
        case I_MATCH:
        case I_LEND:
          ok = false;
          break;
        default:  // anchors, group marks: consume nothing
          todo.push_back(pc + 1);
          break;
      }
    }
    return ok && !firsts.empty();
  }

  // One test that passes what any of the tests passes (or more, for code
  // points of 256 and above); a single test stands for itself.
  std::uint32_t filter_of(std::vector<std::uint32_t>& firsts) {
    std::sort(firsts.begin(), firsts.end());
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
    if (firsts.size() == 1) return firsts[0];
    Test u;
    u.kind = T_UNION;
    for (std::uint32_t f : firsts) {
      const Test& t = pg.tests[f];
      for (std::uint32_t c = 0; c < 256; ++c) u.tbl[c] = u.tbl[c] || t.tbl[c];
      if (t.kind == T_UNION) {
        if (t.wide_any) add_wide_member(u, Leaf{T_ANY});
        for (const Leaf& m : t.subs) add_wide_member(u, m);
      } else {
        add_wide_member(u, t);
      }
      if (u.subs.size() > kFilterMembers) add_wide_member(u, Leaf{T_ANY});
    }
    finish_test(u);
    pg.tests.push_back(std::move(u));
    return static_cast<std::uint32_t>(pg.tests.size() - 1);
  }

  // An alternative is pushed only when the code point at hand can begin one
  // of the remaining branches. Later alternatives come first, so that each
  // filter is built from the branch after it and that branch's own filter.
  void alt_filters() {
    rest.assign(pg.code.size(), kUnknown);
    for (std::size_t pc = pg.code.size(); pc-- > 0;) {
      if (pg.code[pc].op != I_ALT) continue;
      std::vector<std::uint32_t> firsts;
      if (!first_set(pg.code[pc].a, firsts)) {
        rest[pc] = kNoFilter;
        continue;
      }
      const std::uint32_t f = filter_of(firsts);
      rest[pc] = f;
      pg.code[pc].b = f;
    }
  }

  void search_aids() {
    std::uint32_t pc0 = 0;
    while (pc0 < pg.code.size() && pg.code[pc0].op == I_OPEN) ++pc0;
    InstOp op0 = pg.code[pc0].op;
    if (op0 == I_BEGIN || op0 == I_BOL) pg.anchor = 1;
    else if (op0 == I_BOLM) pg.anchor = 2;

    for (std::uint32_t pc = pc0; pc < pg.code.size();) {
      const Inst& in = pg.code[pc];
      if (in.op == I_OPEN || in.op == I_CLOSE) {
        ++pc;
      } else if (in.op == I_TEST && pg.tests[in.a].kind == T_CHAR) {
        pg.prefix.push_back(pg.tests[in.a].ch);
        ++pc;
      } else {
        break;
      }
    }

    bool narrow = true;
    for (std::uint32_t c : pg.prefix) narrow = narrow && c < 256;
    if (narrow)
      for (std::uint32_t c : pg.prefix) pg.prefix8 += static_cast<char>(c);
    for (std::uint32_t c : pg.prefix) pg.prefix_utf8 += utf8(c);

    if (op0 == I_REP1 && !pg.has_bref) {
      const Rep& r = pg.reps[pg.code[pc0].a];
      if (r.max == -1 && r.w == 1 && r.cap == 0) {
        pg.lead_run = true;
        pg.lead_test = r.t0;
        pg.lead_min = r.min;
      }
    }

    std::vector<std::uint32_t> firsts;
    if (!first_set(0, firsts)) return;
    bool all = true;
    for (std::uint32_t c = 0; c < 256 && all; ++c) {
      bool hit = false;
      for (std::uint32_t t : firsts)
        if (pg.tests[t].tbl[c]) {
          hit = true;
          break;
        }
      all = hit;
    }
    if (all) return;
    pg.first_test = filter_of(firsts);
    pg.has_filter = true;
    pair_tables();
  }

  // Starts a walk of first_set or first_pcs: a fresh visit mark.
  void new_walk() const {
    if (seen.size() < pg.code.size() + 1) seen.assign(pg.code.size() + 1, 0);
    if (++walk == 0) {
      std::fill(seen.begin(), seen.end(), 0);
      walk = 1;
    }
  }

  // The test instructions that can consume the first code point matched
  // from pc; false when that code point can be taken otherwise (a counting
  // loop, a back-reference) or the code from pc can match empty.
  bool first_pcs(std::uint32_t from, std::vector<std::uint32_t>& pcs) const {
    new_walk();
    std::vector<std::uint32_t> todo{from};
    while (!todo.empty()) {
      const std::uint32_t pc = todo.back();
      todo.pop_back();
      if (pc >= pg.code.size() || seen[pc] == walk) continue;
      seen[pc] = walk;
      const Inst& in = pg.code[pc];
      switch (in.op) {
        case I_TEST:
          pcs.push_back(pc);
          break;
        case I_ALT:
          todo.push_back(pc + 1);
          todo.push_back(in.a);
          break;
        case I_JMP:
          todo.push_back(in.a);
          break;
        case I_REP1:
          if (pg.reps[in.a].max != 0) return false;
          todo.push_back(pg.reps[in.a].exit);
          break;
        case I_RSTART:
        case I_RSTEP: {
          const Rep& r = pg.reps[in.a];
          todo.push_back(r.body);
          todo.push_back(r.exit);
          break;
        }
        case I_LSTART:
          todo.push_back(pg.looks[in.a].exit);
          break;
        case I_BREF:
        case I_MATCH:
        case I_LEND:
          return false;
        default:  // anchors, group marks: consume nothing
          todo.push_back(pc + 1);
          break;
      }
    }
    return !pcs.empty();
  }

  // The 256 bits of a test's answers below 256, built once per test.
  const std::array<std::uint64_t, 4>& bits_of(std::uint32_t test) {
    if (test_bits.size() < pg.tests.size()) test_bits.resize(pg.tests.size());
    if (!test_bits[test]) {
      std::array<std::uint64_t, 4> b{};
      for (std::uint32_t c = 0; c < 256; ++c)
        if (pg.tests[test].tbl[c]) b[c >> 6] |= std::uint64_t{1} << (c & 63);
      test_bits[test] = std::make_unique<std::array<std::uint64_t, 4>>(b);
    }
    return *test_bits[test];
  }

  // Adds to rows (256 rows of 256 bits): for every code point below 256
  // that the test at pc accepts, the code points below 256 that can come
  // after it. False when the code after pc can end the match.
  bool add_next(std::uint32_t pc, std::vector<std::uint64_t>& rows) {
    std::vector<std::uint32_t> next_tests;
    if (!first_set(pc + 1, next_tests)) return false;
    std::array<std::uint64_t, 4> next{};
    for (std::uint32_t t : next_tests) {
      const auto& b = bits_of(t);
      for (int w = 0; w < 4; ++w) next[w] |= b[w];
    }
    const auto& here = bits_of(pg.code[pc].a);
    for (int w = 0; w < 4; ++w)
      for (std::uint64_t m = here[w]; m; m &= m - 1) {
        const std::uint32_t c = static_cast<std::uint32_t>(w * 64 + __builtin_ctzll(m));
        for (int k = 0; k < 4; ++k) rows[c * 4 + k] |= next[k];
      }
    return true;
  }

  // What can take the code point after each first one, and after each
  // second one what can take the third; each kept only when every match
  // reaches that far.
  void pair_tables() {
    std::vector<std::uint32_t> pcs;
    if (!first_pcs(0, pcs)) return;
    std::vector<std::uint64_t> seconds(256 * 4, 0), thirds(256 * 4, 0);
    bool with_thirds = true;
    for (std::uint32_t pc : pcs) {
      if (!add_next(pc, seconds)) return;
      if (!with_thirds) continue;
      std::vector<std::uint32_t> second_pcs;
      with_thirds = first_pcs(pc + 1, second_pcs);
      for (std::size_t k = 0; k < second_pcs.size() && with_thirds; ++k) with_thirds = add_next(second_pcs[k], thirds);
    }
    const Test& ft = pg.tests[pg.first_test];
    for (std::uint32_t c = 0; c < 128; ++c) {
      if (ft.tbl[c]) pg.first_nib[c & 15] |= static_cast<std::uint8_t>(1u << (c >> 4));
      bool second = false;
      for (std::uint32_t r = 0; r < 256 && !second; ++r) second = (seconds[r * 4 + (c >> 6)] >> (c & 63)) & 1;
      if (second) pg.second_nib[c & 15] |= static_cast<std::uint8_t>(1u << (c >> 4));
    }
    pg.second_tbl = std::move(seconds);
    pg.has_pairs = true;
    if (with_thirds) pg.third_tbl = std::move(thirds);
  }
};

}  // namespace

std::unique_ptr<const Prog> build_prog(const Regex& re) {
  auto pg = std::make_unique<Prog>();
  Builder b(*pg);
  b.list(re.top);
  b.emit(I_MATCH);
  b.follow_literals();
  b.alt_filters();
  b.search_aids();
  return pg;
}

// ---------------------------------------------------------------------------
// Compiled expression and cache.

Regex::Regex(const std::string& text, int flags_in) : pattern(to_u32(text)) {
  Parser p(pattern, flags_in);
  int f = flags_in;
  top = p.parse_all(f);
  nodes = std::move(p.owned);
  groups = p.groups;
  names = std::move(p.names);
  flags = f;
  if (!top.empty() && top[0]->op == Op::Lit && top[0]->nfold == 0) {
    lit_first = true;
    first = top[0]->ch;
  }
  prog = build_prog(*this);
}

Regex::~Regex() = default;

namespace {

struct Cache {
  std::map<std::pair<std::string, int>, std::unique_ptr<Regex>> map;
  // Tools compile the same pattern in a loop; the last hit skips the lookup.
  const std::string* last_key = nullptr;
  int last_flags = 0;
  const Regex* last = nullptr;
};

thread_local Cache t_cache;

}  // namespace

const Regex& compile(const std::string& pattern, int flags) {
  Cache& c = t_cache;
  if (c.last && c.last_flags == flags && *c.last_key == pattern) return *c.last;
  auto it = c.map.try_emplace({pattern, flags}).first;
  if (!it->second) it->second = std::make_unique<Regex>(pattern, flags);
  c.last_key = &it->first.first;
  c.last_flags = flags;
  c.last = it->second.get();
  return *c.last;
}

}  // namespace vove::re
