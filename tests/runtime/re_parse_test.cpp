// Pattern parser: error texts and positions, flags, the node tree of the
// edge cases, and the case alternatives of literals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"

namespace {

namespace re = vove::re;
using re::Node;
using re::Op;

// Compiles the pattern by constructing a Regex directly and returns the text of the error. An
// empty result means that the pattern compiled. Exceptions other than PyErr are not caught here,
// so they fail the calling test.
std::string error_of(const std::string& pattern, int flags = 0) {
  try {
    re::Regex r(pattern, flags);
  } catch (const vove::PyErr& e) {
    // A non-fatal check, so a wrong type is reported and the message is still returned for the
    // caller to compare.
    EXPECT_EQ(e.type, "re.error") << pattern;
    return e.what();
  }
  return "";
}

// Every row compares the whole text. Some errors end in a position and others have none, so adding
// or dropping the suffix for one of them breaks its row.
TEST(ReParse, ErrorsHaveThePythonTexts) {
  struct Case {
    std::string pattern;
    int flags;
    std::string message;
  };
  // Positions are zero-based offsets into the pattern: in "(?:?)" the second question mark is at
  // 3, and in "(?#c)*" the star is at 5 because the comment still counts. The order of checks
  // shows too: "^{2,1}" reports the reversed bounds, although an anchor cannot be repeated at all.
  // References must follow their group, so "\\1(a)" and "(?P=n)(?P<n>a)" fail. Global flags must
  // be the very first characters; even whitespace that verbose mode skips, as in "(?x) (?i)a",
  // makes them late.
  const Case cases[] = {
      {"a)", 0, "unbalanced parenthesis at position 1"},
      {"(a))b", 0, "unbalanced parenthesis at position 3"},
      {"*a", 0, "nothing to repeat at position 0"},
      {"a|+", 0, "nothing to repeat at position 2"},
      {"(?", 0, "unexpected end of pattern"},
      {"(?:?)", 0, "nothing to repeat at position 3"},
      {"{3}", 0, "nothing to repeat at position 0"},
      {"x|{1,}", 0, "nothing to repeat at position 2"},
      {"(?#c)*", 0, "nothing to repeat at position 5"},
      {"^*", 0, "nothing to repeat"},
      {"$+", 0, "nothing to repeat"},
      {"\\b{2}", 0, "nothing to repeat"},
      {"\\A?", 0, "nothing to repeat"},
      {"a**", 0, "multiple repeat"},
      {"a{2}{3}", 0, "multiple repeat"},
      {"a*?+", 0, "multiple repeat"},
      {"a* ?", re::VERBOSE, "multiple repeat"},
      {"a*+", 0, "possessive quantifiers are not supported"},
      {"a{1,2}+", 0, "possessive quantifiers are not supported"},
      {"x{2,1}", 0, "min repeat greater than max repeat"},
      {"^{2,1}", 0, "min repeat greater than max repeat"},
      {"a\\", 0, "bad escape (end of pattern)"},
      {"[a\\", 0, "bad escape (end of pattern)"},
      {"\\q", 0, "bad escape \\q"},
      {"\\8", 0, "invalid group reference 8"},
      {"[\\A]", 0, "bad escape \\A"},
      {"[\\Z]", 0, "bad escape \\Z"},
      {"[\\B]", 0, "bad escape \\B"},
      {"[\\1]", 0, "bad escape \\1"},
      {"\\N{DIGIT ONE}", 0, "bad escape \\N"},
      {"\\x4", 0, "incomplete escape"},
      {"\\u12g4", 0, "incomplete escape"},
      {"[\\U0001F6]", 0, "incomplete escape"},
      {"\\U00110000", 0, "bad escape"},
      {"(a)\\2", 0, "invalid group reference 2"},
      {"\\1(a)", 0, "invalid group reference 1"},
      {"(?P=n)(?P<n>a)", 0, "unknown group name 'n'"},
      {"(?P<n", 0, "missing >"},
      {"(?P=n", 0, "missing )"},
      {"(a", 0, "missing ), unterminated subpattern"},
      {"((a)|b", 0, "missing ), unterminated subpattern"},
      {"(?=a", 0, "missing ), unterminated subpattern"},
      {"(?#abc", 0, "missing ), unterminated comment"},
      {"(?i", 0, "missing :"},
      {"(?i=a)", 0, "missing :"},
      {"(?-i", 0, "missing :"},
      {"(?i)a(?s)b", 0, "global flags not at the start of the expression"},
      {"(?-i)a", 0, "global flags not at the start of the expression"},
      {"(?i-s)a", 0, "global flags not at the start of the expression"},
      {" (?i)a", re::VERBOSE, "global flags not at the start of the expression"},
      {"(?x) (?i)a", 0, "global flags not at the start of the expression"},
      {"(?<=ab|c)", 0, "look-behind requires fixed-width pattern"},
      {"(?<=a*)", 0, "look-behind requires fixed-width pattern"},
      {"(a)(?<!\\1)", 0, "look-behind requires fixed-width pattern"},
      {"(?<=a{1,2})", 0, "look-behind requires fixed-width pattern"},
      {"(?>a)", 0, "unknown extension ?>"},
      {"(?(1)a|b)", 0, "unknown extension ?("},
      {"(?Px)", 0, "unknown extension ?P"},
      {"(?<n>a)", 0, "unknown extension ?<"},
      {"(?\xC3\xA9)", 0, "unknown extension ?\xC3\xA9"},
      {"[z-a]", 0, "bad character range"},
      {"[a-\\d]", 0, "bad character range"},
      {"[a", 0, "unterminated character set"},
      {"[]", 0, "unterminated character set"},
      {"[^]", 0, "unterminated character set"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.pattern, c.flags), c.message) << c.pattern;
}

// The limit is 500 levels of nesting, checked from both sides: 500 compile and match, and one more
// pair of parentheses is refused. The first pattern goes far beyond it, with 100000 levels.
TEST(ReParse, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
  std::string deep(100000, '(');
  deep += std::string(100000, ')');
  EXPECT_EQ(error_of(deep), "too many nested groups");
  // Depths up to 500 stay fine, as they do in Python.
  std::string fine = std::string(500, '(') + "a" + std::string(500, ')');
  EXPECT_EQ(error_of(fine), "");
  EXPECT_TRUE(re::fullmatch(fine, "a").matched);
  // Wrapping the accepted pattern once more gives level 501, the first that is refused.
  EXPECT_EQ(error_of("(" + fine + ")"), "too many nested groups");
  // Builds 499 nested repeated groups, so the innermost look-ahead sits at level 500, exactly the
  // limit. The only c outside a look-ahead is in the innermost group, so to consume the last
  // letter of "aaac" the matcher has to go down through all the levels.
  std::string reps;
  for (int i = 0; i < 499; ++i) reps += "(?:a|(?=c)";  // the look-ahead is one level deeper
  reps += "c";
  for (int i = 0; i < 499; ++i) reps += ")*";
  EXPECT_TRUE(re::fullmatch(reps, "aaac").matched);
}

// These are the accepted neighbours of the refused forms above; a stricter parser would break
// them.
TEST(ReParse, ValidEdgeFormsCompile) {
  // Braces that form no valid count, as in "x{a}", are text. "a{2}?" is a lazy repeat, not a
  // multiple one. A group may refer to itself while still open, as in "(a\\1)", and a name may be
  // defined twice. A closing bracket placed first in a set is a member, so "[]a]" is complete
  // while "[]" is not. A look-ahead may be repeated, unlike the anchor in "^*".
  const char* const ok[] = {"", "a|", "()", "x{}", "x{a}", "x{1,x}", "x{", "x{,}", "x{,3}", "}", "]", "a{2}?",
                            "(a\\1)", "(?P<n>a)(?P<n>b)(?P=n)", "(?P<>a)", "(?i)(?s)ab", "(?i-s:a)", "(?-i:a)",
                            "(?s-s:a)", "[]a]", "[^]a]", "[a-]", "[\\d-z]", "[\\b]", "\\0", "\\012", "(?#)a",
                            "(?<=a{2})", "(?<=)", "(?<=\\b)a", "(?=a)*", "(a)\\1*"};
  for (const char* p : ok) EXPECT_EQ(error_of(p), "") << p;
}

// Callers keep this reference, or node pointers taken from it, beyond the statement that made the
// call, so the compiled Regex must outlive the call.
const re::Regex& rx(const std::string& p, int flags = 0) { return re::compile(p, flags); }

TEST(ReParse, TreeOfEdgeCases) {
  EXPECT_TRUE(rx("").top.empty());

  // A top-level alternation becomes one Group node numbered 0, whereas the capturing "()" below
  // takes number 1. The empty alternative is kept as an empty branch; dropping it would stop "a|"
  // from matching empty text.
  const re::Regex& alt = rx("a|");
  ASSERT_EQ(alt.top.size(), 1u);
  EXPECT_EQ(alt.top[0]->op, Op::Group);
  EXPECT_EQ(alt.top[0]->group, 0);
  ASSERT_EQ(alt.top[0]->branches.size(), 2u);
  EXPECT_TRUE(alt.top[0]->branches[1].empty());

  const re::Regex& empty_group = rx("()");
  ASSERT_EQ(empty_group.top.size(), 1u);
  EXPECT_EQ(empty_group.top[0]->group, 1);
  ASSERT_EQ(empty_group.top[0]->branches.size(), 1u);
  EXPECT_TRUE(empty_group.top[0]->branches[0].empty());
  EXPECT_EQ(empty_group.groups, 1);

  // A max of -1 means no upper bound. The single flag is true when the body is one literal, set or
  // dot, and false for "(?:x)*", although that group holds just one character.
  struct Rep {
    std::string pattern;
    int min, max;
    bool lazy, single;
  };
  // Counts above 1000000000 are clamped to it, which keeps them within an int: "x{99999999999}"
  // gets that value for both bounds, while "x{5,99999999999}?" keeps its minimum of 5. A missing
  // lower bound is 0, so "x{,}" equals "x*".
  const Rep reps[] = {
      {"x*", 0, -1, false, true},      {"x+?", 1, -1, true, true},  {"x?", 0, 1, false, true},
      {"x{,3}", 0, 3, false, true},    {"x{2,}", 2, -1, false, true}, {"x{,}", 0, -1, false, true},
      {"x{3}", 3, 3, false, true},     {"(?:x)*", 0, -1, false, false},
      {"x{99999999999}", 1000000000, 1000000000, false, true},
      {"x{5,99999999999}?", 5, 1000000000, true, true},
      {"[ab]{2}", 2, 2, false, true},  {".*", 0, -1, false, true},
  };
  for (const Rep& c : reps) {
    const re::Regex& r = rx(c.pattern);
    // Fatal, because the next line reads the first node.
    ASSERT_EQ(r.top.size(), 1u) << c.pattern;
    const Node* n = r.top[0];
    ASSERT_EQ(n->op, Op::Repeat) << c.pattern;
    EXPECT_EQ(n->min, c.min) << c.pattern;
    EXPECT_EQ(n->max, c.max) << c.pattern;
    EXPECT_EQ(n->lazy, c.lazy) << c.pattern;
    EXPECT_EQ(n->single, c.single) << c.pattern;
  }

  // x{} and x{a} are literal text.
  const re::Regex& brace = rx("x{}");
  ASSERT_EQ(brace.top.size(), 3u);
  EXPECT_EQ(brace.top[1]->ch, static_cast<std::uint32_t>('{'));

  // \123 with twelve groups: a reference to 12, then the literal 3.
  const re::Regex& refs = rx("(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)\\123");
  // Twelve groups at indexes 0 to 11, then the reference and the literal make 14 nodes.
  ASSERT_EQ(refs.top.size(), 14u);
  EXPECT_EQ(refs.top[12]->op, Op::BackRef);
  EXPECT_EQ(refs.top[12]->group, 12);
  EXPECT_EQ(refs.top[13]->ch, static_cast<std::uint32_t>('3'));

  EXPECT_EQ(rx("\\0").top[0]->ch, 0u);
  // Digits after a leading zero are octal: 1 * 8 + 2 = 10. In the next check 7 * 8 + 7 = 63.
  EXPECT_EQ(rx("\\012").top[0]->ch, 10u);
  EXPECT_EQ(rx("\\0777").top[0]->ch, 63u);  // two more digits at most, then '7'
  // Each escape makes one literal node that holds a code point, not UTF-8 bytes, so index 2 is the
  // third escape.
  EXPECT_EQ(rx("\\x41\\u00e9\\U0001F600").top[2]->ch, 0x1F600u);

  const re::Regex& named = rx("(?P<n>a)(?P<n>b)(?P=n)");
  // The later definition of a repeated name wins, and the reference that follows resolves to group
  // 2.
  EXPECT_EQ(named.names.at("n"), 2);
  EXPECT_EQ(named.top[2]->op, Op::BackRef);
  EXPECT_EQ(named.top[2]->group, 2);

  EXPECT_EQ(rx("(?<=a{2})").top[0]->width, 2);
  // Alternatives may differ in form as long as their widths agree: "ab" and "[cd]." both take 2
  // characters. In the next pattern 2 * 3 = 6, and the word boundary adds nothing.
  EXPECT_EQ(rx("(?<=ab|[cd].)").top[0]->width, 2);
  EXPECT_EQ(rx("(?<!(?:ab){3}\\b)").top[0]->width, 6);

  // Verbose: whitespace and comments between items are skipped, and a
  // quantifier after whitespace still applies.
  const re::Regex& v = rx("a b # note\n c *", re::VERBOSE);
  ASSERT_EQ(v.top.size(), 3u);
  EXPECT_EQ(v.top[2]->op, Op::Repeat);
  // Unicode whitespace counts too; inside a set it does not.
  EXPECT_EQ(rx("a\xE3\x80\x80" "b", re::VERBOSE).top.size(), 2u);
  EXPECT_TRUE(re::fullmatch("[ ]", " ", re::VERBOSE).matched);
}

TEST(ReParse, FlagsInlineScopedAndGlobal) {
  // Inline global flags end up in the same mask as flags passed as an argument.
  EXPECT_EQ(rx("(?i)(?s)ab").flags, re::IGNORECASE | re::DOTALL);
  EXPECT_EQ(rx("(?aiLmsux)").flags, 2 | 4 | 8 | 16 | 32 | 64 | 256);
  EXPECT_EQ(rx("ab", re::MULTILINE).flags, re::MULTILINE);
  // A scoped group reaches only the nodes inside it.
  const re::Regex& scoped = rx("a(?i-s:b.)c");
  EXPECT_EQ(scoped.top[0]->flags, 0);
  // The first node of the group's only branch, the literal b. Each node carries the flags in force
  // where it stands, so the scope has already ended for the c after the group.
  const Node* inner = scoped.top[1]->branches[0][0];
  EXPECT_EQ(inner->flags, re::IGNORECASE);
  EXPECT_EQ(scoped.top[2]->flags, 0);

  struct Case {
    std::string pattern;
    int flags;
    std::string text;
    bool full;
  };
  // The pairs differ by one letter's case: "a(?i:b)c" takes "aBc" but not "aBC", since c lies
  // outside the scope. In "(?s:.)(?-s:.)" the first dot takes a newline and the second cannot.
  const Case cases[] = {
      {"(?i)abc", 0, "ABC", true},
      {"a(?i:b)c", 0, "aBc", true},
      {"a(?i:b)c", 0, "aBC", false},
      {"(?i)a(?-i:b)c", 0, "AbC", true},
      {"(?i)a(?-i:b)c", 0, "ABC", false},
      {"(?s).", 0, "\n", true},
      {"(?s:.)(?-s:.)", 0, "\n\n", false},
      {"(?m)a$\nb", 0, "a\nb", true},
      {"(?x) a b c ", 0, "abc", true},
      {"(?a)\\w", 0, "\xC3\xA9", false},
      {"\\w", 0, "\xC3\xA9", true},
      {"(?u)\\w", 0, "\xC3\xA9", true},
      {"(?L)a", 0, "a", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(re::fullmatch(c.pattern, c.text, c.flags).matched, c.full) << c.pattern << " " << vove::str_repr(c.text);
}

TEST(ReParse, CaseAlternativesOfLiterals) {
  struct Case {
    std::string pattern;
    int flags;
    std::vector<std::uint32_t> fold;
  };
  // The lists leave out upper-case forms: "s" and "S" both give s and 0x17F, and the Kelvin sign
  // gives just k. Literals without case variants, or compiled without IGNORECASE, have an empty
  // list. ASCII removes alternatives outside its range, so s loses 0x17F and the accented capital
  // has none.
  const Case cases[] = {
      {"s", re::IGNORECASE, {'s', 0x17F}},
      {"S", re::IGNORECASE, {'s', 0x17F}},
      {"K", re::IGNORECASE, {'k'}},
      {"\xE2\x84\xAA", re::IGNORECASE, {'k'}},  // Kelvin sign
      {"i", re::IGNORECASE, {'i', 0x131}},
      {"\xCE\xA3", re::IGNORECASE, {0x3C3, 0x3C2}},  // capital sigma
      {"\xCE\xB9", re::IGNORECASE, {0x3B9, 0x345, 0x1FBE}},
      {"7", re::IGNORECASE, {}},
      {"_", re::IGNORECASE, {}},
      {"a", 0, {}},
      {"K", re::IGNORECASE | re::ASCII, {'k'}},
      {"\xC3\x89", re::IGNORECASE | re::ASCII, {}},
      {"s", re::IGNORECASE | re::ASCII, {'s'}},
  };
  for (const Case& c : cases) {
    const Node* n = rx(c.pattern, c.flags).top[0];
    ASSERT_EQ(n->op, Op::Lit);
    // The alternatives are a pointer with a count, copied here so that vectors can be compared.
    // The order of the entries matters too.
    std::vector<std::uint32_t> got(n->fold, n->fold + n->nfold);
    EXPECT_EQ(got, c.fold) << c.pattern << " flags " << c.flags;
  }
}

}  // namespace
