// Pattern parser: Python's `re` syntax over code points into a node tree, with
// Python's error texts. Recursive descent that never backtracks over the
// pattern; group nesting is bounded so a hostile pattern cannot exhaust the
// native stack.
#include <string>

#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"

namespace vove::re {

namespace {

// Deeper patterns are refused: the parser, the width computation and the
// program builder each recurse once per level (Python's own parser gives up
// near the same depth).
constexpr int kMaxDepth = 500;
// Fits in int32_t, so the cast in quantifier_body_at loses nothing, and v * 10 + 9 stays far
// inside int64_t before it is capped.
constexpr std::int64_t kBoundCap = 1000000000;

// Gives 0 for any other character, so callers also use it to test whether a character is a flag
// letter.
int flag_value(std::uint32_t c) {
  switch (c) {
    case 'a': return ASCII;
    case 'i': return IGNORECASE;
    case 'L': return LOCALE;
    case 'm': return MULTILINE;
    case 's': return DOTALL;
    case 'u': return UNICODE;
    case 'x': return VERBOSE;
    default: return 0;
  }
}

bool is_digit(std::uint32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(std::uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex_value(std::uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

bool verbose_space(std::uint32_t c) {
  return (c >= 9 && c <= 13) || (c >= 28 && c <= 32) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// quantify refuses to repeat these. Lookarounds are not among them, so they may take a quantifier.
bool is_anchor(Op op) {
  return op == Op::Bol || op == Op::Eol || op == Op::BeginText || op == Op::EndText || op == Op::Boundary ||
         op == Op::NonBoundary;
}

}  // namespace

// Always throws. Callers rely on that: in atom, the case for '*' would otherwise run on into the
// one for '{'.
void error(const std::string& message) { throw PyErr("re.error", message); }

// The parser owns the node and the tree holds plain pointers, which stay valid when the owned
// vector grows. The flags are copied at creation, which is how a scoped (?i:...) affects only the
// nodes made inside it.
Node* Parser::mk(Op op) {
  owned.push_back(std::make_unique<Node>());
  Node* n = owned.back().get();
  n->op = op;
  n->flags = flags;
  return n;
}

std::vector<Node*> Parser::parse_all(int& flags_out) {
  global_flags();
  std::vector<std::vector<Node*>> br = alternation();
  // alternation stops only at the end or at a ')', so anything left over here is a ')' without its
  // opening.
  if (pos < pat.size()) error("unbalanced parenthesis at position " + std::to_string(pos));
  flags_out = flags;
  if (br.size() == 1) return std::move(br[0]);
  // Several top-level branches need one node to hold them; it gets number 0 and does not raise the
  // group count.
  Node* g = mk(Op::Group);
  g->group = 0;
  g->branches = std::move(br);
  return {g};
}

// Takes any run of leading groups such as (?i)(?ms). pos moves only once the closing ')' is seen,
// so (?i:a) or (?:a) is left whole for paren.
void Parser::global_flags() {
  while (pos + 2 < pat.size() && pat[pos] == '(' && pat[pos + 1] == '?') {
    std::size_t p = pos + 2;
    int add = 0;
    while (p < pat.size() && flag_value(pat[p])) add |= flag_value(pat[p++]);
    if (p == pos + 2 || p >= pat.size() || pat[p] != ')') return;
    flags |= add;
    pos = p + 1;
  }
}

// Leaves a closing ')' for the caller. Branches may be empty: "a|" gives two, the second without
// nodes.
std::vector<std::vector<Node*>> Parser::alternation() {
  std::vector<std::vector<Node*>> br;
  br.push_back(sequence());
  while (at('|')) {
    ++pos;
    br.push_back(sequence());
  }
  return br;
}

std::vector<Node*> Parser::sequence() {
  std::vector<Node*> out;
  for (;;) {
    skip_verbose();
    if (pos >= pat.size() || at(')') || at('|')) break;
    Node* a = atom();
    // A (?#...) comment yields no node, so there is nothing to add or quantify.
    if (!a) continue;
    // Under VERBOSE, space may stand between an item and its quantifier, so "a +" repeats the a.
    skip_verbose();
    out.push_back(quantify(a));
  }
  return out;
}

// A quantifier body at p (which holds '{'): {m} {m,} {,n} {m,n} {,} with ASCII
// digits. Bounds saturate instead of overflowing.
bool Parser::quantifier_body_at(std::size_t p, std::size_t* end, std::int32_t* lo, std::int32_t* hi) const {
  // Moves nothing in the parser; the caller sets pos from *end if it accepts the body. Any of the
  // out pointers may be null when only the test is wanted.
  std::size_t q = p + 1;
  auto number = [&](bool& any) {
    std::int64_t v = 0;
    any = false;
    while (q < pat.size() && is_digit(pat[q])) {
      v = v * 10 + (pat[q] - '0');
      // Capping at each digit keeps long digit runs from overflowing, while q still moves past all
      // of them.
      if (v > kBoundCap) v = kBoundCap;
      any = true;
      ++q;
    }
    return static_cast<std::int32_t>(v);
  };
  bool has_lo = false, has_hi = false;
  std::int32_t m = number(has_lo);
  if (q >= pat.size()) return false;
  std::int32_t a, b;
  if (pat[q] == '}') {
    if (!has_lo) return false;
    a = b = m;
  } else if (pat[q] == ',') {
    ++q;
    std::int32_t x = number(has_hi);
    if (q >= pat.size() || pat[q] != '}') return false;
    // A missing lower bound is 0 and a missing upper one is -1, meaning unbounded: {,5} gives 0
    // and 5, {3,} gives 3 and -1.
    a = has_lo ? m : 0;
    b = has_hi ? x : -1;
  } else {
    return false;
  }
  if (end) *end = q + 1;
  if (lo) *lo = a;
  if (hi) *hi = b;
  return true;
}

// Reads one item and leaves its quantifier to quantify. The result is null for a comment group.
Node* Parser::atom() {
  std::size_t start = pos;
  std::uint32_t c = pat[pos++];
  switch (c) {
    case '(':
      return paren();
    case '[':
      return parse_set();
    case '.':
      return mk(Op::Any);
    case '^':
      return mk(Op::Bol);
    case '$':
      return mk(Op::Eol);
    case '*':
    case '+':
    case '?':
      error("nothing to repeat at position " + std::to_string(start));
    case '{':
      // A valid body such as {2} has no item before it here and is an error; any other '{' is an
      // ordinary character, as in "{x".
      if (quantifier_body_at(start, nullptr, nullptr, nullptr))
        error("nothing to repeat at position " + std::to_string(start));
      return lit('{');
    case '\\':
      break;
    default:
      return lit(c);
  }
  if (pos >= pat.size()) error("bad escape (end of pattern)");
  std::uint32_t d = pat[pos];
  // These must be taken before escape_char, which reads \b only as a set member and rejects the
  // other three letters.
  switch (d) {
    case 'A': ++pos; return mk(Op::BeginText);
    case 'Z': ++pos; return mk(Op::EndText);
    case 'b': ++pos; return mk(Op::Boundary);
    case 'B': ++pos; return mk(Op::NonBoundary);
    default: break;
  }
  if (d >= '1' && d <= '9') {
    ++pos;
    std::int32_t num = static_cast<std::int32_t>(d - '0');
    // At most two digits are read, so \123 is group 12 followed by a literal 3. The count covers
    // groups opened so far, which rules out forward references.
    if (pos < pat.size() && is_digit(pat[pos])) num = num * 10 + static_cast<std::int32_t>(pat[pos++] - '0');
    if (num > groups) error("invalid group reference " + std::to_string(num));
    Node* n = mk(Op::BackRef);
    n->group = num;
    return n;
  }
  std::uint32_t cp = 0;
  char cat = 0;
  if (escape_char(false, cp, cat)) return lit(cp);
  // A class such as \d becomes a set with one category, so it is matched and repeated like a
  // bracketed set.
  auto set = std::make_shared<Set>();
  set->icase = flags & IGNORECASE;
  set->ascii = flags & ASCII;
  set->cats.push_back(cat);
  compile_set(*set);
  Node* n = mk(Op::In);
  n->set = std::move(set);
  return n;
}

Node* Parser::quantify(Node* item) {
  if (pos >= pat.size()) return item;
  std::uint32_t c = pat[pos];
  std::int32_t lo, hi;
  if (c == '*') {
    lo = 0, hi = -1, ++pos;
  } else if (c == '+') {
    lo = 1, hi = -1, ++pos;
  } else if (c == '?') {
    lo = 0, hi = 1, ++pos;
  } else if (c == '{') {
    std::size_t end;
    // Not a quantifier, so '{' stays unread and becomes a literal in the next atom.
    if (!quantifier_body_at(pos, &end, &lo, &hi)) return item;
    if (hi != -1 && hi < lo) error("min repeat greater than max repeat");
    pos = end;
  } else {
    return item;
  }
  // Checked only once a real quantifier has been read, so that "^{x" still parses.
  if (is_anchor(item->op)) error("nothing to repeat");
  bool lazy = false;
  // The '?' must follow directly. Under VERBOSE, "a* ?" does not make the repeat lazy but ends in
  // the multiple repeat error below.
  if (at('?')) {
    lazy = true;
    ++pos;
  } else if (at('+')) {
    error("possessive quantifiers are not supported");
  }
  Node* r = mk(Op::Repeat);
  r->child = item;
  r->min = lo;
  r->max = hi;
  r->lazy = lazy;
  // True when the body always takes exactly one code point.
  r->single = item->op == Op::Lit || item->op == Op::Any || item->op == Op::In;
  skip_verbose();
  // Refuses stacked quantifiers such as a** or a{2}{3}. A '{' without a valid body is let through
  // as a literal.
  if (pos < pat.size()) {
    std::uint32_t d = pat[pos];
    if (d == '*' || d == '+' || d == '?' || (d == '{' && quantifier_body_at(pos, nullptr, nullptr, nullptr)))
      error("multiple repeat");
  }
  return r;
}

Node* Parser::parse_set() {
  auto set = std::make_shared<Set>();
  set->icase = flags & IGNORECASE;
  set->ascii = flags & ASCII;
  if (at('^')) {
    set->negated = true;
    ++pos;
  }
  // A ']' in first place, also after '^', is a member: []a] holds ']' and 'a'.
  bool first = true;
  for (;;) {
    if (pos >= pat.size()) error("unterminated character set");
    std::uint32_t c = pat[pos];
    if (c == ']' && !first) {
      ++pos;
      break;
    }
    first = false;
    std::uint32_t lo;
    if (c == '\\') {
      ++pos;
      if (pos >= pat.size()) error("bad escape (end of pattern)");
      char cat = 0;
      // A category cannot start a range, so it is stored and the range test below is passed over.
      if (!escape_char(true, lo, cat)) {
        set->cats.push_back(cat);
        continue;
      }
    } else {
      lo = c;
      ++pos;
    }
    // A '-' right before the closing ']' is a plain member, so [a-] holds 'a' and '-'.
    if (pos + 1 < pat.size() && pat[pos] == '-' && pat[pos + 1] != ']') {
      ++pos;
      std::uint32_t hi;
      if (pat[pos] == '\\') {
        ++pos;
        if (pos >= pat.size()) error("bad escape (end of pattern)");
        char cat = 0;
        if (!escape_char(true, hi, cat)) error("bad character range");
      } else {
        hi = pat[pos++];
      }
      if (hi < lo) error("bad character range");
      set->ranges.emplace_back(lo, hi);
    } else {
      // A single character is stored as a range of one, so compile_set finds all of them in one
      // list.
      set->ranges.emplace_back(lo, lo);
    }
  }
  compile_set(*set);
  Node* n = mk(Op::In);
  n->set = std::move(set);
  return n;
}

// ch keeps the character as written and fold the lowered form with its extra case variants.
// Without IGNORECASE, or for a character without case, nfold is not set here.
Node* Parser::lit(std::uint32_t c) {
  Node* n = mk(Op::Lit);
  n->ch = c;
  if (!(flags & IGNORECASE)) return n;
  if (flags & ASCII) {
    if (is_ascii_letter(c)) {
      // Setting bit 0x20 lowers an ASCII letter: 'K' is 0x4B and becomes 0x6B, 'k'.
      n->fold[0] = c | 0x20;
      n->nfold = 1;
    }
    return n;
  }
  std::uint32_t lower = detail::simple_lower(c);
  if (lower == c && detail::simple_upper(c) == c) return n;
  n->fold[0] = lower;
  n->nfold = 1;
  std::uint32_t extra[2];
  if (detail::extra_cases(lower, extra)) {
    // Zero marks an unused slot. With the lowered form in front, fold needs room for three
    // entries.
    for (std::uint32_t e : extra)
      if (e) n->fold[n->nfold++] = e;
  }
  return n;
}

Node* Parser::paren() {
  if (!at('?')) {
    Node* g = mk(Op::Group);
    // The number is taken before the body is read, so groups count by their opening parenthesis:
    // in ((a)b) the outer one is 1 and the inner one 2.
    g->group = ++groups;
    group_body(g);
    return g;
  }
  ++pos;
  if (pos >= pat.size()) error("unexpected end of pattern");
  std::uint32_t c = pat[pos];
  if (c == ':') {
    ++pos;
    Node* g = mk(Op::Group);
    group_body(g);
    return g;
  }
  if (c == '=' || c == '!') {
    ++pos;
    Node* l = mk(Op::Look);
    l->negative = c == '!';
    group_body(l);
    return l;
  }
  if (c == '<') {
    ++pos;
    if (!at('=') && !at('!')) error("unknown extension ?<");
    Node* l = mk(Op::Look);
    l->negative = pat[pos] == '!';
    l->behind = true;
    ++pos;
    group_body(l);
    // -2 means no branch measured yet, distinct from the -1 that width returns for a varying
    // length. (?<=ab|cd) gets width 2, while (?<=a|bc) is refused because 2 differs from 1.
    std::int32_t w = -2;
    for (const auto& b : l->branches) {
      std::int32_t bw = width(b);
      if (bw < 0 || (w != -2 && bw != w)) error("look-behind requires fixed-width pattern");
      w = bw;
    }
    l->width = w;
    return l;
  }
  if (c == 'P') {
    ++pos;
    if (at('<')) {
      ++pos;
      std::string name = name_until('>');
      Node* g = mk(Op::Group);
      g->group = ++groups;
      names[name] = g->group;
      group_body(g);
      return g;
    }
    if (at('=')) {
      ++pos;
      std::string name = name_until(')');
      auto it = names.find(name);
      // Names are entered as their groups open, so a reference must come after the opening of its
      // group.
      if (it == names.end()) error("unknown group name '" + name + "'");
      Node* n = mk(Op::BackRef);
      n->group = it->second;
      return n;
    }
    error("unknown extension ?P");
  }
  if (c == '#') {
    while (pos < pat.size() && pat[pos] != ')') ++pos;
    if (pos >= pat.size()) error("missing ), unterminated comment");
    ++pos;
    // The comment ends at the first ')', with no way to escape one; null tells sequence to add
    // nothing.
    return nullptr;
  }
  if (c == '-' || flag_value(c)) {
    // Letters before '-' are added and those after it removed, so (?i-s:...) sets i and clears s.
    // Removal is applied last and wins if a letter is on both sides.
    int add = 0, remove = 0;
    bool minus = false;
    for (;;) {
      if (pos >= pat.size()) error("missing :");
      std::uint32_t d = pat[pos];
      if (d == '-') {
        minus = true;
      } else if (flag_value(d)) {
        (minus ? remove : add) |= flag_value(d);
      } else if (d == ':') {
        ++pos;
        break;
      } else if (d == ')') {
        // Bare flag groups are accepted only by global_flags, which parse_all runs before anything
        // else.
        error("global flags not at the start of the expression");
      } else {
        error("missing :");
      }
      ++pos;
    }
    std::int32_t old = flags;
    flags = (old | add) & ~remove;
    Node* g = mk(Op::Group);
    group_body(g);
    // Restored after the closing parenthesis, so the flags hold for the body alone.
    flags = old;
    return g;
  }
  error("unknown extension ?" + utf8(c));
}

// Starts at the character after the backslash, which the caller must have checked exists. Returns
// true with a code point in cp, or false with a class letter in cat.
bool Parser::escape_char(bool in_set, std::uint32_t& cp, char& cat) {
  std::uint32_t c = pat[pos++];
  switch (c) {
    case '0': {
      std::uint32_t v = 0;
      // Up to two octal digits may follow the 0: \012 is 1 * 8 + 2 = 10, and \08 is code point 0
      // followed by a literal 8.
      for (int k = 0; k < 2 && pos < pat.size() && pat[pos] >= '0' && pat[pos] <= '7'; ++k) v = v * 8 + (pat[pos++] - '0');
      cp = v;
      return true;
    }
    case 'a': cp = 7; return true;
    case 'f': cp = 12; return true;
    case 'n': cp = 10; return true;
    case 'r': cp = 13; return true;
    case 't': cp = 9; return true;
    case 'v': cp = 11; return true;
    case 'x':
    case 'u':
    case 'U':
      cp = hex(c == 'x' ? 2 : c == 'u' ? 4 : 8);
      return true;
    case 'd':
    case 'D':
    case 's':
    case 'S':
    case 'w':
    case 'W':
      cat = static_cast<char>(c);
      return false;
    default:
      break;
  }
  if (c == 'b' && in_set) {
    cp = 8;
    return true;
  }
  // Unknown letters and digits are errors. Anything else stands for itself, which is what lets the
  // output of escape() parse back to the original text.
  if (is_ascii_letter(c) || is_digit(c)) error("bad escape \\" + std::string(1, static_cast<char>(c)));
  cp = c;
  return true;
}

// Exactly count digits are required. Eight of them can exceed the Unicode range, hence the check
// after the loop.
std::uint32_t Parser::hex(int count) {
  std::uint64_t v = 0;
  for (int k = 0; k < count; ++k) {
    int h = pos < pat.size() ? hex_value(pat[pos]) : -1;
    if (h < 0) error("incomplete escape");
    v = v * 16 + static_cast<std::uint64_t>(h);
    ++pos;
  }
  if (v > 0x10FFFF) error("bad escape");
  return static_cast<std::uint32_t>(v);
}

void Parser::group_body(Node* node) {
  // Counted before the recursion, so the limit stops the descent itself. The depth is not restored
  // on error, as the exception ends the parse.
  if (++depth > kMaxDepth) error("too many nested groups");
  node->branches = alternation();
  --depth;
  // alternation has stopped at ')' or at the end of the pattern, so a failure here means the group
  // was never closed.
  if (!at(')')) error("missing ), unterminated subpattern");
  ++pos;
}

std::string Parser::name_until(std::uint32_t terminator) {
  std::string name;
  while (pos < pat.size() && pat[pos] != terminator) name += utf8(pat[pos++]);
  if (pos >= pat.size()) error("missing " + std::string(1, static_cast<char>(terminator)));
  ++pos;
  return name;
}

// Returns the number of code points the list always takes, or -1 if that can vary.
std::int32_t Parser::width(const std::vector<Node*>& list) {
  // Wider than this counts as no fixed width; it also keeps the sums exact.
  constexpr std::int64_t kWide = INT32_MAX;
  std::int64_t sum = 0;
  for (const Node* n : list) {
    std::int64_t w = 0;
    switch (n->op) {
      case Op::Lit:
      case Op::Any:
      case Op::In:
        w = 1;
        break;
      case Op::Group: {
        w = -2;
        for (const auto& b : n->branches) {
          std::int64_t bw = width(b);
          // All branches must agree: (?:ab|cd) is 2 wide, (?:a|bc) has no fixed width.
          if (bw < 0 || (w != -2 && bw != w)) return -1;
          w = bw;
        }
        if (w == -2) w = 0;
        break;
      }
      case Op::Repeat: {
        if (n->min != n->max) return -1;
        std::int64_t cw = width({n->child});
        if (cw < 0) return -1;
        // cw is at most INT32_MAX and min at most kBoundCap, so the product stays within int64_t
        // and the check on the sum sees its true value.
        w = cw * n->min;
        break;
      }
      // The length depends on what the group captured, so it is unknown here.
      case Op::BackRef:
        return -1;
      // Anchors and lookarounds take no text.
      default:
        w = 0;
        break;
    }
    sum += w;
    if (sum > kWide) return -1;
  }
  return static_cast<std::int32_t>(sum);
}

void Parser::skip_verbose() {
  // Tests the current flags, so it works inside (?x:...) and stops at its end. parse_set never
  // calls this, so spaces and # in a set are members.
  if (!(flags & VERBOSE)) return;
  while (pos < pat.size()) {
    if (verbose_space(pat[pos])) {
      // Also takes the newline that ends a # comment, since the inner loop stops in front of it.
      ++pos;
    } else if (pat[pos] == '#') {
      while (pos < pat.size() && pat[pos] != '\n') ++pos;
    } else {
      break;
    }
  }
}

}  // namespace vove::re
