// The matcher against a model: a plain recursive walk of the node tree in
// continuation-passing style, written as directly as possible from the
// matching rules (captures set when a group's body ends and undone when the
// rest fails, the empty-iteration rule, look-around bodies matched once). The
// engine runs the same semantics on a heap stack; on generated patterns,
// including the forms python3 cannot judge (empty iterations, references to
// open groups, quantified look-arounds), both must give the same spans, and the
// string operations the same texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/re.h"
#include "re_gen.h"
#include "runtime/text.h"

namespace {

namespace re = vove::re;
using re::Node;
using re::Op;

struct Budget {};  // the model gave up on an exponential case

// Matching state for one start position. Each matching call takes a continuation k that stands for
// the rest of the pattern: true from k means the whole match is done and the spans stay as set,
// false sends the walk back to try its next choice. The text is held by reference and must outlive
// the model.
struct Model {
  const std::vector<std::uint32_t>& t;
  std::size_t n;
  // A start and end for each group, -1 while unset. Slots 0 and 1 belong to the whole match and
  // are filled in by model_search, not by the walk.
  std::vector<std::int64_t> spans;
  long steps = 0;
  using K = std::function<bool(std::size_t)>;

  Model(const std::vector<std::uint32_t>& text, int groups)
      : t(text), n(text.size()), spans(2 * (static_cast<std::size_t>(groups) + 1), -1) {}

  // Tests one code point without a bounds check, so callers must first make sure that pos < n.
  bool one(const Node* nd, std::size_t pos) const {
    std::uint32_t c = t[pos];
    switch (nd->op) {
      case Op::In: return re::set_test(*nd->set, c);
      case Op::Any: return (nd->flags & re::DOTALL) || c != '\n';
      case Op::Lit: {
        // Without fold values the literal compares exactly; otherwise the text's code point is
        // folded and must equal one of the listed values.
        if (nd->nfold == 0) return c == nd->ch;
        std::uint32_t f = re::detail::fold(c, nd->flags & re::ASCII);
        for (int i = 0; i < nd->nfold; ++i)
          if (f == nd->fold[i]) return true;
        return false;
      }
      default: return false;
    }
  }

  bool word_at(std::size_t pos, bool ascii) const { return re::cat_test('w', t[pos], ascii); }

  // Chains the list through continuations: for two one-character nodes at 0, the first calls back
  // with 1, which runs the second, which calls k(2). When a later node fails, false returns into
  // the earlier one, which can then try another length or branch.
  bool seq(const std::vector<Node*>& list, std::size_t i, std::size_t p, const K& k) {
    if (i == list.size()) return k(p);
    return node(list[i], p, [&, i](std::size_t e) { return seq(list, i + 1, e, k); });
  }

  bool node(const Node* nd, std::size_t pos, const K& k) {
    // Counts node visits for one start position. The exception unwinds the whole search, and
    // check_model then drops that text instead of comparing a partial result.
    if (++steps > 300000) throw Budget{};
    bool ascii = nd->flags & re::ASCII;
    switch (nd->op) {
      case Op::Lit:
      case Op::Any:
      case Op::In:
        return pos < n && one(nd, pos) && k(pos + 1);
      case Op::Bol:
        return (pos == 0 || ((nd->flags & re::MULTILINE) && t[pos - 1] == '\n')) && k(pos);
      case Op::Eol:
        // Holds at the end, before a final newline, and with MULTILINE before any newline. On
        // "a\n" both 1 and 2 qualify.
        return (pos == n || (pos + 1 == n && t[pos] == '\n') || ((nd->flags & re::MULTILINE) && t[pos] == '\n')) &&
               k(pos);
      case Op::BeginText: return pos == 0 && k(pos);
      case Op::EndText: return pos == n && k(pos);
      case Op::Boundary:
      case Op::NonBoundary: {
        // On an empty text neither \b nor \B matches, so this test must come before the comparison
        // below, which would let \B succeed.
        if (n == 0) return false;
        bool before = pos > 0 && word_at(pos - 1, ascii);
        bool after = pos < n && word_at(pos, ascii);
        return ((before != after) == (nd->op == Op::Boundary)) && k(pos);
      }
      case Op::Group: {
        const std::size_t g = static_cast<std::size_t>(nd->group);
        // Runs when the body has ended at e. The span is written before the rest runs, so later
        // back-references see it, and the old pair is put back if the rest fails. While the body
        // is still running, a reference to this group sees the previous iteration's span, or -1.
        auto close = [&](std::size_t e) {
          std::int64_t s0 = spans[2 * g], e0 = spans[2 * g + 1];
          spans[2 * g] = static_cast<std::int64_t>(pos);
          spans[2 * g + 1] = static_cast<std::int64_t>(e);
          if (k(e)) return true;
          spans[2 * g] = s0;
          spans[2 * g + 1] = e0;
          return false;
        };
        for (const auto& br : nd->branches) {
          // Group number 0 records no span, so its body continues straight into k.
          bool ok = g > 0 ? (br.empty() ? close(pos) : seq(br, 0, pos, close)) : (br.empty() ? k(pos) : seq(br, 0, pos, k));
          if (ok) return true;
        }
        return false;
      }
      case Op::Repeat: return repeat(nd, pos, k);
      case Op::BackRef: {
        const std::size_t g = static_cast<std::size_t>(nd->group);
        // A reference to an unset group fails; one to a group that matched empty succeeds without
        // consuming anything.
        if (spans[2 * g] < 0) return false;
        std::size_t s = static_cast<std::size_t>(spans[2 * g]);
        std::size_t len = static_cast<std::size_t>(spans[2 * g + 1]) - s;
        if (pos + len > n) return false;
        if (len == 0) return k(pos);
        bool icase = nd->flags & re::IGNORECASE;
        for (std::size_t i = 0; i < len; ++i) {
          std::uint32_t a = t[s + i], b = t[pos + i];
          if (icase ? re::detail::fold(a, ascii) != re::detail::fold(b, ascii) : a != b) return false;
        }
        return k(pos + len);
      }
      case Op::Look: {
        // The body's last continuation returns without running k, so captures survive a successful
        // body and a later failure cannot re-enter it for another way to match. A positive look
        // keeps those captures for k and undoes them if k fails; a negative one restores them
        // before k runs.
        std::vector<std::int64_t> copy = spans;
        bool found = false;
        for (const auto& br : nd->branches) {
          if (!nd->behind) {
            found = br.empty() || seq(br, 0, pos, [](std::size_t) { return true; });
          } else if (pos >= static_cast<std::size_t>(nd->width)) {
            // A look-behind starts width code points back and must end exactly at pos: width 2 at
            // pos 5 starts at 3. Too near the start of the text no branch is tried, so found stays
            // false and a negative look-behind succeeds.
            std::size_t from = pos - static_cast<std::size_t>(nd->width);
            found = br.empty() ? nd->width == 0 : seq(br, 0, from, [pos](std::size_t p) { return p == pos; });
          }
          if (found) break;
        }
        if (nd->negative) {
          spans = copy;
          return !found && k(pos);
        }
        if (found && k(pos)) return true;
        spans = copy;
        return false;
      }
    }
    return false;
  }

  bool repeat(const Node* nd, std::size_t pos, const K& k) {
    const std::int64_t min = nd->min, max = nd->max;
    // A single body takes one code point per iteration, so a count is enough and no recursion per
    // iteration is needed.
    if (nd->single) {
      std::size_t avail = n - pos;
      if (max != -1 && static_cast<std::int64_t>(avail) > max) avail = static_cast<std::size_t>(max);
      if (nd->lazy) {
        // Offers the shortest count first and takes one more code point when k fails. Testing i ==
        // avail first keeps the read inside the text.
        for (std::size_t i = 0;; ++i) {
          if (static_cast<std::int64_t>(i) >= min && k(pos + i)) return true;
          if (i == avail || !one(nd->child, pos + i)) return false;
        }
      }
      std::size_t c = 0;
      while (c < avail && one(nd->child, pos + c)) ++c;
      if (static_cast<std::int64_t>(c) < min) return false;
      // Gives back one code point at a time. For a{2,3} on "aaaa" avail is capped at 3, so k is
      // tried at 3, then 2. Testing against min before the decrement keeps the unsigned w from
      // wrapping at 0.
      for (std::size_t w = c;; --w) {
        if (k(pos + w)) return true;
        if (static_cast<std::int64_t>(w) == min) return false;
      }
    }
    // Declared before step because the two call each other: iter runs the body once, and step
    // decides what follows it.
    std::function<bool(std::size_t, std::int64_t)> iter;
    auto step = [&](std::size_t s, std::int64_t c, std::size_t e) -> bool {
      // An iteration that consumed nothing is refused once min is met, or the loop would never
      // end. For (a?)* on "b" the first iteration is empty with c = 0 and min = 0, so it is
      // refused, the group's span is undone and zero iterations match.
      if (e == s && c >= min) return false;
      std::int64_t c1 = c + 1;
      bool full = max != -1 && c1 >= max;
      if (nd->lazy) {
        if (c1 < min) return !full && iter(e, c1);
        if (k(e)) return true;
        return !full && iter(e, c1);
      }
      // Greedy order: another iteration first, then the rest, provided the minimum has been
      // reached.
      if (!full && iter(e, c1)) return true;
      return c1 >= min && k(e);
    };
    iter = [&](std::size_t p, std::int64_t c) { return node(nd->child, p, [&, p, c](std::size_t e) { return step(p, c, e); }); };
    if (nd->lazy) {
      if (min > 0) return iter(pos, 0);
      return k(pos) || (max != 0 && iter(pos, 0));
    }
    if (max != 0 && iter(pos, 0)) return true;
    return min <= 0 && k(pos);
  }
};

// The model's search: every start in turn, with the first-literal filter.
bool model_search(const re::Regex& r, const std::vector<std::uint32_t>& text, std::size_t start, bool no_empty,
                  std::vector<std::int64_t>& out) {
  // The end of the text is a start too, so that empty matches there are found.
  for (std::size_t i = start; i <= text.size(); ++i) {
    if (r.lit_first && (i == text.size() || text[i] != r.first)) continue;
    // A fresh model for each start, so neither captures nor the step count carry over from a
    // failed one.
    Model m(text, r.groups);
    std::size_t end = 0;
    bool ne = no_empty && i == start;
    bool ok = m.seq(r.top, 0, i, [&](std::size_t e) {
      // Returning false, not ending the search, lets the walk backtrack to a non-empty match at
      // the same start, as with "|a" on "a".
      if (ne && e == i) return false;
      end = e;
      return true;
    });
    if (ok) {
      out = m.spans;
      out[0] = static_cast<std::int64_t>(i);
      out[1] = static_cast<std::int64_t>(end);
      return true;
    }
  }
  return false;
}

std::string model_all(const re::Regex& r, const std::vector<std::uint32_t>& text) {
  std::string s;
  std::size_t pos = 0;
  bool no_empty = false;
  std::vector<std::int64_t> sp;
  while (pos <= text.size() && model_search(r, text, pos, no_empty, sp)) {
    for (std::int64_t v : sp) s += std::to_string(v) + ",";
    s += "|";
    // The next search resumes at this match's end, and after an empty match it refuses another
    // empty one there. So a* on "baa" gives "0,0,|1,3,|3,3,|".
    no_empty = sp[0] == sp[1];
    pos = static_cast<std::size_t>(sp[1]);
  }
  return s;
}

// Writes the same format as model_all, so that one string comparison covers all matches and
// groups.
std::string engine_all(const re::Regex& r, const std::vector<std::uint32_t>& text) {
  std::string s;
  for (const re::Match& m : r.finditer(text)) {
    for (std::int64_t v : m.spans) s += std::to_string(v) + ",";
    s += "|";
  }
  return s;
}

void check_model(std::uint64_t seed, int count) {
  zt_re::Gen g(seed);
  g.python = false;
  // Zero is listed twice, giving unflagged patterns two of the seven slots.
  const int flag_choices[] = {0, 0, re::IGNORECASE, re::MULTILINE, re::DOTALL, re::ASCII, re::IGNORECASE | re::ASCII};
  int compared = 0, shown = 0;
  for (int i = 0; i < count; ++i) {
    std::string p = g.pattern();
    int flags = flag_choices[g.below(static_cast<int>(std::size(flag_choices)))];
    const re::Regex* r;
    try {
      r = &re::compile(p, flags);
    } catch (const vove::PyErr&) {
      // A generated pattern that does not compile is skipped; whether it should compile is not
      // judged here.
      continue;
    }
    for (int k = 0; k < 5; ++k) {
      std::string text = g.text();
      std::vector<std::uint32_t> cps = vove::to_u32(text);
      std::string want;
      try {
        want = model_all(*r, cps);
      } catch (const Budget&) {
        continue;
      }
      ++compared;
      std::string got = engine_all(*r, cps);
      // The counter rises on each mismatch but only the first ten are printed, so the final check
      // on shown still sees them all.
      if (got != want && shown++ < 10)
        ADD_FAILURE() << "pattern " << vove::str_repr(p) << " flags " << flags << " text " << vove::str_repr(text)
                      << "\n model  " << want << "\n engine " << got;
      // The string operations match one-byte subjects in place or narrowed;
      // they must find what the code-point form finds.
      std::vector<std::string> texts;
      // findall returns group 1 when the pattern has groups, else the whole match.
      for (const re::Match& m : r->finditer(cps)) texts.push_back(m.group(r->groups > 0 ? 1 : 0));
      if (r->findall(text) != texts && shown++ < 10)
        ADD_FAILURE() << "findall differs: pattern " << vove::str_repr(p) << " text " << vove::str_repr(text);
    }
  }
  EXPECT_EQ(shown, 0);
  // Five texts are drawn per compiled pattern, and more than three per requested pattern must be
  // compared: over 9000 of at most 15000 for a count of 3000. Otherwise skipped patterns and
  // exhausted budgets could let the test pass with little checked.
  EXPECT_GT(compared, count * 3);
}

TEST(ReModel, EngineAgreesWithTreeWalk1) { check_model(11, 3000); }
TEST(ReModel, EngineAgreesWithTreeWalk2) { check_model(12, 3000); }
TEST(ReModel, EngineAgreesWithTreeWalk3) { check_model(13, 3000); }

}  // namespace
