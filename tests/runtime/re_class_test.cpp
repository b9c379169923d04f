// Sets, class escapes, case folding, the compiled expression's first-literal
// filter and the per-thread compile cache.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"

namespace {

namespace re = vove::re;
using vove::utf8;

struct One {
  std::string pattern;
  int flags;
  std::uint32_t cp;
  bool match;
};

void check_single(const One* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const One& c = cases[i];
    EXPECT_EQ(re::fullmatch(c.pattern, utf8(c.cp), c.flags).matched, c.match)
        << c.pattern << " flags " << c.flags << " U+" << std::hex << c.cp;
  }
}

TEST(ReClass, SetsWithAndWithoutIgnoreCase) {
  const int I = re::IGNORECASE, A = re::ASCII;
  const One cases[] = {
      {"[a-z]", 0, 'K', false},
      {"[a-z]", I, 'K', true},
      {"[a-z]", I, 0x212A, true},  // Kelvin sign folds to k
      {"[a-z]", I, 0x17F, true},   // long s through the extra equivalents of s
      {"[a-z]", I, 0x131, true},   // dotless i, likewise
      {"[a-z]", I, 0x130, true},   // capital I with dot: simple lowercase is i
      {"[k]", I | A, 'K', true},
      {"[k]", I | A, 0x212A, false},
      {"[s]", I | A, 0x17F, false},
      {"[^a]", I, 'A', false},
      {"[^a]", I, 'b', true},
      {"[0-9]", I, '5', true},
      {"[0-9]", I, 'a', false},
      {"[\xCE\xA3]", I, 0x3C2, true},  // final sigma
      {"[\xCF\x82]", I, 0x3A3, true},
      {"[a\\U0001F600]", I, 0x1F600, true},
      {"[a\\U0001F600]", I, 'A', true},
      {"[\\U0001F600]", I, 0x1F600, true},  // uncased: stays unfolded, tested on its ranges
      {"[\\U0001F600-\\U0001F64F]", I, 0x1F610, true},
      {"[\\U0001F600-\\U0001F64F]", I, 'a', false},
      {"[\\U00010400]", I, 0x10428, true},  // Deseret: cased above the BMP
      {"[\\U00010428]", I, 0x10400, true},
      {"[\\U00010400-\\U00010410]", I, 0x10430, true},
      {"[\\U00010400-\\U00010410]", I, 0x10440, false},
      {"[\\uFF00-\\U00010500]", I, 0x10428, true},  // a range that reaches past the BMP is kept whole
      {"[]a]", 0, ']', true},
      {"[^]a]", 0, ']', false},
      {"[a-]", 0, '-', true},
      {"[\\d-z]", 0, '-', true},
      {"[\\d-z]", 0, 'z', true},
      {"[\\d-z]", 0, 'y', false},
      {"[\\b]", 0, 8, true},
      {"[\\x00-\\x1f]", 0, 0x1f, true},
      {"[^\\W\\d]", 0, 'a', true},
      {"[^\\W\\d]", 0, '5', false},
      {"[\\s\\d]", A, 0x663, false},
      {"[\\s\\d]", 0, 0x663, true},
  };
  check_single(cases, std::size(cases));

  auto set_of = [](const std::string& p, int f) { return re::compile(p, f).top[0]->set; };
  EXPECT_FALSE(set_of("[0-9]", I)->folded);
  EXPECT_FALSE(set_of("[\\U0001F600]", I)->folded);
  EXPECT_TRUE(set_of("[\\U0001F600-\\U0001F64F]", I)->folded);
  EXPECT_EQ(set_of("[\\U0001F600-\\U0001F64F]", I)->wide_ranges.size(), 1u);
  EXPECT_TRUE(set_of("[a-z]", I)->folded);
  EXPECT_TRUE(set_of("[a-z]", 0)->bitmap.empty());  // only ignore case compiles a set
}

TEST(ReClass, ClassEscapesUnicodeAndAscii) {
  const int A = re::ASCII;
  const One cases[] = {
      {"\\w", 0, '_', true},
      {"\\w", 0, 0xE9, true},        // é
      {"\\w", 0, 0x4E2D, true},      // a CJK ideograph
      {"\\w", 0, 0x663, true},       // Arabic-Indic three
      {"\\w", 0, 0xB2, true},        // superscript two: a digit
      {"\\w", 0, 0x2155, true},      // vulgar fraction: numeric
      {"\\w", 0, 0x301, false},      // combining acute: a mark, not a word character here
      {"\\w", A, 0xE9, false},
      {"\\w", A, 'z', true},
      {"\\W", A, 0xE9, true},
      {"\\d", 0, 0x663, true},
      {"\\d", A, 0x663, false},
      {"\\d", 0, 0xB2, false},       // a digit but not decimal
      {"\\D", 0, 'x', true},
      {"\\s", 0, 0x1C, true},
      {"\\s", 0, 0x1F, true},
      {"\\s", 0, 0x85, true},
      {"\\s", 0, 0xA0, true},
      {"\\s", 0, 0x3000, true},
      {"\\s", 0, 0x200B, false},
      {"\\s", A, 0x1C, false},
      {"\\s", A, 0x85, false},
      {"\\s", A, 0x0B, true},
      {"\\S", 0, 0x2028, false},
      {"\\w", re::IGNORECASE, 0x212A, true},
  };
  check_single(cases, std::size(cases));
  for (char cat : {'d', 's', 'w'}) {
    // Upper-case letters are the exact complements.
    for (std::uint32_t c : {0u, 32u, 48u, 95u, 0xE9u, 0x663u, 0x3000u, 0x1F600u}) {
      EXPECT_NE(re::cat_test(cat, c, false), re::cat_test(static_cast<char>(cat - 32), c, false));
      EXPECT_NE(re::cat_test(cat, c, true), re::cat_test(static_cast<char>(cat - 32), c, true));
    }
  }
  EXPECT_FALSE(re::cat_test('x', 'a', false));
}

TEST(ReClass, IgnoreCaseLiteralsAndBackReferences) {
  const int I = re::IGNORECASE;
  const One cases[] = {
      {"i", I, 'I', true},      {"i", I, 'i', true},   {"i", I, 0x131, true}, {"i", I, 0x130, true},
      {"k", I, 0x212A, true},   {"s", I, 0x17F, true}, {"\xC3\xA9", I, 0xC9, true},
      {"\xC3\x9F", I, 's', false},  // sharp s: no full folding
      {"k", I | re::ASCII, 0x212A, false},
  };
  check_single(cases, std::size(cases));
  // Back-references fold with the simple lowercase only: the long s is not
  // equal to s there, although the literal s matches it.
  EXPECT_TRUE(re::fullmatch("(a)\\1", "aA", I).matched);
  EXPECT_TRUE(re::fullmatch("(\xC3\xA9)\\1", "\xC3\xA9\xC3\x89", I).matched);
  EXPECT_FALSE(re::fullmatch("(s)\\1", "s\xC5\xBF", I).matched);
  EXPECT_FALSE(re::fullmatch("(a)\\1", "aA").matched);
}

TEST(ReClass, FirstLiteralFilter) {
  const re::Regex& exact = re::compile("abc", 0);
  EXPECT_TRUE(exact.lit_first);
  EXPECT_EQ(exact.first, static_cast<std::uint32_t>('a'));
  EXPECT_FALSE(re::compile("abc", re::IGNORECASE).lit_first);
  EXPECT_TRUE(re::compile("1bc", re::IGNORECASE).lit_first);  // an uncased literal keeps it
  for (const char* p : {"a*bc", "(a)bc", "a|b", "[a]bc", ".bc", ""}) EXPECT_FALSE(re::compile(p, 0).lit_first) << p;
}

TEST(ReClass, CacheReturnsOneObjectPerKeyAndRepeatsErrors) {
  const re::Regex& a = re::compile("a+b", 0);
  EXPECT_EQ(&a, &re::compile("a+b", 0));
  EXPECT_NE(&a, &re::compile("a+b", re::IGNORECASE));
  EXPECT_NE(&a, &re::compile("a+b ", 0));
  EXPECT_NE(&a, &re::compile("(?:a)+b", 0));
  for (int i = 0; i < 3; ++i) {
    try {
      re::compile("(a", 0);
      ADD_FAILURE() << "no error";
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, "re.error");
      EXPECT_STREQ(e.what(), "missing ), unterminated subpattern");
    }
  }
  // The cache is per thread: another thread builds its own expression.
  const re::Regex* other = nullptr;
  std::thread th([&] { other = &re::compile("a+b", 0); });
  th.join();
  EXPECT_NE(other, &a);
  // An expression serves nested matches: a replacement function that matches
  // with the same expression again.
  const re::Regex& w = re::compile("\\w+", 0);
  std::string out = w.sub_fn([&](const re::Match& m) { return std::to_string(w.findall(m.group(0) + " x").size()); },
                             "ab cd", 0);
  EXPECT_EQ(out, "2 2");
}

}  // namespace
