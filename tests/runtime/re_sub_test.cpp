// Substitution: replacement templates, their errors, counts, and replacement
// by a function of the match.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"

namespace {

namespace re = vove::re;

// Each row runs a whole substitution, so it covers reading the template, finding the matches and
// copying the text between them.
TEST(ReSub, Templates) {
  struct Case {
    std::string pattern, repl, text;
    int count;
    std::string want;
  };
  // A group that took no part expands to nothing, so "(a)|b" on "ab" gives "[a][]". Empty matches
  // count: "x*" matches at 0, 1, 2 and 3 of "abc". Two digits form one reference, so "\\10\\1" is
  // group 10 and then group 1, while a leading zero starts an octal code: "\\0777" is character
  // 63, a question mark, and then a 7. Escaped characters that are not ASCII letters or digits
  // keep their backslash, except that a doubled backslash gives one. A count of zero or less
  // replaces every match.
  const Case cases[] = {
      {"(a)|b", "[\\1]", "ab", 0, "[a][]"},
      {"x*", "-", "abc", 0, "-a-b-c-"},
      {"b", "<\\g<0>>", "abc", 0, "a<b>c"},
      {"b", "\\0", "abc", 0, std::string("a\0c", 3)},
      {"b", "\\012\\0777", "abc", 0, "a\n?7c"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "\\10\\1", "abcdefghij", 0, "ja"},
      {"(?P<w>\\w+) (?P<v>\\w+)", "\\g<v> \\g<w>", "hello world", 0, "world hello"},
      {"(?P<1a>x)", "\\g<1a>!", "x", 0, "x!"},
      {"(a)", "\\g<001>", "a", 0, "a"},
      {"a", "\\\\", "a", 0, "\\"},
      {"a", "\\a\\b\\f\\n\\r\\t\\v", "a", 0, "\a\b\f\n\r\t\v"},
      {"a", "\\&\\-\\\xC3\xA9", "a", 0, "\\&\\-\\\xC3\xA9"},
      {"a", "x", "aaa", 1, "xaa"},
      {"a", "x", "aaa", 2, "xxa"},
      {"a", "x", "aaa", 0, "xxx"},
      {"a", "x", "aaa", -3, "xxx"},
      {"", "-", "", 0, "-"},
      {"\\s+", " ", "a \t\n b\xE3\x80\x80" "c", 0, "a b c"},
      {"(\\d+)-(\\d+)", "\\2/\\1", "10-20, 3-4", 0, "20/10, 4/3"},
      {"\xC3\xA9", "e", "caf\xC3\xA9 \xC3\xA9t\xC3\xA9", 0, "cafe ete"},
      {"(q)", "\\1", "abc", 0, "abc"},  // no match: the text comes back unchanged
  };
  for (const Case& c : cases)
    EXPECT_EQ(re::compile(c.pattern, 0).sub(c.repl, c.text, c.count), c.want)
        << c.pattern << " " << vove::str_repr(c.repl);
}

TEST(ReSub, SubnCountsReplacements) {
  struct Case {
    std::string pattern, text;
    int count;
    std::string want;
    int made;
  };
  // The number made follows the limit: "banana" has three matches, but a count of 2 stops after
  // two. Empty matches are counted as well, so "x*" on "ab" makes three, and an empty pattern on
  // empty text makes one.
  const Case cases[] = {
      {"a", "banana", 0, "bXnXnX", 3},
      {"a", "banana", 2, "bXnXna", 2},
      {"x*", "ab", 0, "XaXbX", 3},
      {"z", "banana", 0, "banana", 0},
      {"", "", 0, "X", 1},
  };
  for (const Case& c : cases) {
    auto [text, made] = re::compile(c.pattern, 0).subn("X", c.text, c.count);
    EXPECT_EQ(text, c.want) << c.pattern;
    EXPECT_EQ(made, c.made) << c.pattern;
  }
}

TEST(ReSub, TemplateErrors) {
  struct Case {
    std::string pattern, repl, message;
  };
  // Both digits of "\\10" belong to the reference even with only two groups; it does not fall back
  // to group 1 and a 0. Numbers are reported as written, leading zeros included, and the long run
  // of zeros is still read as 2. A name that is not all digits, such as "1a", is looked up as a
  // name.
  const Case cases[] = {
      {"a", "x\\", "bad escape (end of pattern)"},
      {"a", "\\1", "invalid group reference 1"},
      {"(a)(b)", "\\10", "invalid group reference 10"},
      {"(a)(b)", "\\g<99>", "invalid group reference 99"},
      {"(a)", "\\g<000000000000000000002>", "invalid group reference 000000000000000000002"},
      {"(a)", "\\g", "missing <"},
      {"(a)", "\\gx", "missing <"},
      {"(a)", "\\g<", "missing >, unterminated name"},
      {"(a)", "\\g<1", "missing >, unterminated name"},
      {"(a)", "\\g<>", "unknown group name ''"},
      {"(a)", "\\g<n>", "unknown group name 'n'"},
      {"(a)", "\\g<1a>", "unknown group name '1a'"},
      {"(a)", "\\q", "bad escape \\q"},
      {"(a)", "\\G", "bad escape \\G"},
  };
  for (const Case& c : cases) {
    try {
      // The error comes before any replacement, also when nothing matches.
      re::compile(c.pattern, 0).sub(c.repl, "zzz", 0);
      ADD_FAILURE() << "no error for " << c.repl;
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, "re.error");
      EXPECT_EQ(std::string(e.what()), c.message) << c.repl;
    }
  }
  // Parsing resolves names to numbers, so x becomes group 1 in the items. An item with group -1 is
  // literal text; group 0 stands for the whole match.
  const re::Regex& two = re::compile("(?P<x>a)(b)", 0);
  std::vector<re::TemplateItem> items = two.parse_template("<\\g<x>\\2\\g<0>>");
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].literal, "<");
  EXPECT_EQ(items[0].group, -1);
  EXPECT_EQ(items[1].group, 1);
  EXPECT_EQ(items[2].group, 2);
  EXPECT_EQ(items[3].group, 0);
  EXPECT_EQ(items[4].literal, ">");
  EXPECT_TRUE(two.parse_template("").empty());
}

TEST(ReSub, FunctionReplacements) {
  const re::Regex& num = re::compile("\\d+", 0);
  std::vector<std::string> seen;
  // The function receives each match in text order, and its result is inserted as it is, without
  // being read as a template.
  std::string out = num.sub_fn(
      [&](const re::Match& m) {
        seen.push_back(m.group(0));
        return std::to_string(std::stoi(m.group(0)) * 2);
      },
      "a1 b22 c333", 0);
  EXPECT_EQ(out, "a2 b44 c666");
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "22", "333"}));

  seen.clear();
  // Records every call, so that the size check below can tell whether the function ran for a match
  // beyond the limit.
  auto upper = [&](const re::Match& m) {
    seen.push_back(m.group(0));
    return vove::upper(m.group(0));
  };
  EXPECT_EQ(re::compile("\\w+", 0).sub_fn(upper, "ab cd ef", 2), "AB CD ef");
  EXPECT_EQ(seen.size(), 2u);  // called once per replacement, no more

  // Positions and groups reach the function; empty matches are replaced too.
  EXPECT_EQ(re::compile("(x)?", 0).sub_fn(
                [](const re::Match& m) { return "[" + std::to_string(m.start()) + m.group(1) + "]"; }, "ax", 0),
            "[0]a[1x][2]");

  // An error in the function passes through, and no result is produced.
  const re::Regex& any = re::compile(".", 0);
  // The explicit return type is needed: a body that only throws would otherwise be deduced as
  // returning void.
  EXPECT_THROW(any.sub_fn([](const re::Match&) -> std::string { throw vove::PyErr("KeyError", "'k'"); }, "ab", 0),
               vove::PyErr);
  // Exceptions outside the runtime's own type must also arrive unchanged, not wrapped in PyErr.
  EXPECT_THROW(any.sub_fn([](const re::Match&) -> std::string { throw std::runtime_error("x"); }, "ab", 0),
               std::runtime_error);
  // A const function object works as well.
  const auto star = [](const re::Match&) { return std::string("*"); };
  // The same compiled pattern still works after two calls that ended in an exception.
  EXPECT_EQ(any.sub_fn(star, "ab", 0), "**");
}

}  // namespace
