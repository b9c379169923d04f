// The backtracking matcher: priority order, captures, repeats, back-references,
// look-arounds and anchors; matches as deep as long texts; the bounds that
// raise instead of reporting a false "no match".
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"

namespace {

namespace re = vove::re;
using Spans = std::vector<std::vector<std::int64_t>>;

Spans all_spans(const std::string& pattern, const std::string& text, int flags = 0) {
  Spans out;
  for (const re::Match& m : re::compile(pattern, flags).finditer(vove::to_u32(text))) out.push_back(m.spans);
  return out;
}

TEST(ReMatch, PriorityCapturesAndRepeats) {
  struct Case {
    std::string pattern;
    int flags;
    std::string text;
    Spans want;  // every match, every group
  };
  const int I = re::IGNORECASE, M = re::MULTILINE;
  const Case cases[] = {
      {"(a|ab)c", 0, "abc", {{0, 3, 0, 2}}},
      {"(a|ab)(c|bcd)", 0, "abcd", {{0, 4, 0, 1, 1, 4}}},
      {"(a)*", 0, "aaa", {{0, 3, 2, 3}, {3, 3, -1, -1}}},
      {"(a)|b", 0, "b", {{0, 1, -1, -1}}},
      {"(a*)*", 0, "b", {{0, 0, -1, -1}, {1, 1, -1, -1}}},
      {"(a?)*", 0, "b", {{0, 0, -1, -1}, {1, 1, -1, -1}}},
      {"(a|)*", 0, "aab", {{0, 2, 1, 2}, {2, 2, -1, -1}, {3, 3, -1, -1}}},
      {"(?:a?){3}", 0, "", {{0, 0}}},
      {"(a?){2}b", 0, "b", {{0, 1, 0, 0}}},
      {"x*?y", 0, "xxy", {{0, 3}}},
      {"x*y", 0, "xxxz", {}},
      {"a{2,3}", 0, "aaaaaaa", {{0, 3}, {3, 6}}},
      {"a{2,3}?", 0, "aaaaa", {{0, 2}, {2, 4}}},
      {"(?:ab){2,}?c", 0, "abababc", {{0, 7}}},
      {"(ab|a)+?b", 0, "abab", {{0, 4, 2, 3}}},
      {"(a+)+b", 0, "aaab", {{0, 4, 0, 3}}},
      {"(ab)*x", 0, "ababx", {{0, 5, 2, 4}}},
      {"(ab){0}", 0, "ab", {{0, 0, -1, -1}, {1, 1, -1, -1}, {2, 2, -1, -1}}},
      {"(?:(a)|b)*", 0, "ab", {{0, 2, 0, 1}, {2, 2, -1, -1}}},
      {"(?:(a)|(b))+", 0, "ab", {{0, 2, 0, 1, 1, 2}}},
      {"(a)\\1", I, "aA", {{0, 2, 0, 1}}},
      {"(a)?\\1", 0, "b", {}},
      {"(a\\1)", 0, "aa", {}},
      // An empty group repeated over an empty text compares no characters.
      {"()\\1", 0, "", {{0, 0, 0, 0}}},
      {"(a)|\\1", 0, "ba", {{1, 2, 1, 2}}},
      {"(?P<q>['\"]).*?(?P=q)", 0, "say 'hi' \"x\"", {{4, 8, 4, 5}, {9, 12, 9, 10}}},
      {"(?<=ab)c", 0, "abc", {{2, 3}}},
      {"(?<!a)b", 0, "ab", {}},
      {"(?<!a)b", 0, "cb", {{1, 2}}},
      {"(?<![^,])\\w", 0, "a,b", {{0, 1}, {2, 3}}},
      {"(?<=(a))b", 0, "ab", {{1, 2, 0, 1}}},
      {"(?=(a))a", 0, "a", {{0, 1, 0, 1}}},
      {"(?!(a))b", 0, "b", {{0, 1, -1, -1}}},
      {"(?=(a+))a*b\\1", 0, "baaabac", {{3, 6, 3, 4}}},
      {"(?=(\\w+))\\w", 0, "ab", {{0, 1, 0, 2}, {1, 2, 1, 2}}},
      {"(?=a|ab)..c", 0, "abc", {{0, 3}}},  // the body is matched once; the rest still backtracks
      {"(?:(?=(ab))|a)+", 0, "ab", {{0, 1, 0, 2}}},  // the empty first iteration counts toward the minimum
      {"^", M, "a\nb\n", {{0, 0}, {2, 2}, {4, 4}}},
      {"$", 0, "a\n", {{1, 1}, {2, 2}}},
      {"$", M, "a\nb", {{1, 1}, {3, 3}}},
      {"a$", 0, "a\na", {{2, 3}}},
      {"\\Aa|a\\Z", 0, "aaa", {{0, 1}, {2, 3}}},
      {"\\b", 0, "", {}},
      {"\\B", 0, "", {}},
      {"\\b", 0, "a", {{0, 0}, {1, 1}}},
      {"\\B", 0, "a", {}},
      {"\\B", 0, "ab", {{1, 1}}},
      {"\\b\\w", 0, "\xC3\xA9t\xC3\xA9 x", {{0, 1}, {4, 5}}},
      {"\\b\\w", re::ASCII, "\xC3\xA9t\xC3\xA9 x", {{1, 2}, {4, 5}}},
      {"i", I, "Ii\xC4\xB1\xC4\xB0", {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
      {".", 0, "a\nb", {{0, 1}, {2, 3}}},
      {".", re::DOTALL, "a\n", {{0, 1}, {1, 2}}},
      {"[^a]+", 0, "\xF0\x9F\x98\x80\xC3\xA9" "a", {{0, 2}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(all_spans(c.pattern, c.text, c.flags), c.want) << c.pattern << " on " << vove::str_repr(c.text);
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The search skips start positions by the first two or three code points a
// match can begin with; every match must still be found, at the ends of the
// text, across case folds outside Latin-1, and where a branch is too short
// for the tables.
TEST(ReMatch, SearchSkipsOnlyWhereNoMatchCanBegin) {
  struct Case {
    std::string pattern;
    int flags;
    std::string text;
    Spans want;
  };
  const int I = re::IGNORECASE;
  const Case cases[] = {
      {"testimonial|reviews|trustindex", I, "text tex te t REVIEWS", {{14, 21}}},
      {"testimonial|reviews", I, "xre", {}},
      {"testimonial|reviews", I, "xte", {}},
      {"abc|xyz", 0, "ab", {}},
      {"abc|xyz", 0, "abxyz", {{2, 5}}},
      {"abc|xyz", 0, "xyabc", {{2, 5}}},
      {"ses|kat", I, "\u017fe\u017f \u212aat", {{0, 3}, {4, 7}}},
      {"st|x", I, "s\u017ft", {{1, 3}}},
      {"ab|c", 0, "xxc", {{2, 3}}},
      {"ab?c|d", 0, "acd", {{0, 2}, {2, 3}}},
      {"a(?=b)bc|zz", 0, "abc", {{0, 3}}},
      {"a\\bc|zz", 0, "a\\bc", {}},
      {"a[0-9]+x|q", 0, "a12x q", {{0, 4}, {5, 6}}},
      {"<meta[^>]+v>|<b", I, "<<a <MeTa x v> <B", {{4, 14}, {15, 17}}},
      {"<mx", 0, "<m", {}},
      {"<m|<", 0, "x<", {{1, 2}}},
      {"(ab)+c|zz", 0, "abababc", {{0, 7, 4, 6}}},
      {"\\bord\\w*", I, "words, ORDERS order", {{7, 13}, {14, 19}}},
  };
  for (const Case& c : cases) EXPECT_EQ(all_spans(c.pattern, c.text, c.flags), c.want) << c.pattern << " on " << c.text;
}

// The same skips over the pair and triple tables, through both subject
// forms (32-bit code points, and the UTF-8 text matched in place or one byte
// per code point): every match, with every group, must still be found.
TEST(ReMatch, PairTablesSkipOnlyWhereNoMatchCanBegin) {
  struct Case {
    std::string pattern;
    int flags;
    std::string text;
    Spans want;
  };
  const int I = re::IGNORECASE, M = re::MULTILINE;
  const Case cases[] = {
      // Alternations of different lengths: the third table is only kept when
      // every branch reaches three code points.
      {"abc|de", 0, "xdeabcab", {{1, 3}, {3, 6}}},
      {"abc|xbd", 0, "xbcabdxbd", {{6, 9}}},
      {"ab|ac", 0, "aaacab", {{2, 4}, {4, 6}}},
      {"a(?:b|cd)e", 0, "abeacdeace", {{0, 3}, {3, 7}}},
      // Matches at the very end of the text, and texts too short for a match.
      {"abc", 0, "xxab", {}},
      {"ab", 0, "xxab", {{2, 4}}},
      {"ab", 0, "a", {}},
      {"abc", 0, "", {}},
      // Optional parts and repeats first or second.
      {"a?bc", 0, "xbcabc", {{1, 3}, {3, 6}}},
      {"ab?c", 0, "acabcabbc", {{0, 2}, {2, 5}}},
      {"ab*c", 0, "acabbbc", {{0, 2}, {2, 7}}},
      {"a[0-9]{2,}z", 0, "a1z a12z", {{4, 8}}},
      {"(?:ab){2}c|q", 0, "ababcq", {{0, 5}, {5, 6}}},
      {"(ab)*c", 0, "xabcc", {{1, 4, 1, 3}, {4, 5, -1, -1}}},
      // Empty-matchable patterns and empty branches: no tables at all.
      {"x*", 0, "ab", {{0, 0}, {1, 1}, {2, 2}}},
      {"(?:ab|)cd", 0, "cdabcd", {{0, 2}, {2, 6}}},
      {"ab|", 0, "xab", {{0, 0}, {1, 3}, {3, 3}}},
      // Anchors and boundaries between the code points of a match.
      {"^ab|cd$", M, "ab\ncd\nab", {{0, 2}, {3, 5}, {6, 8}}},
      {"a\\bc|a\\Bb", 0, "ab a c", {{0, 2}}},
      {"\\bab\\b", 0, "ab cab ab", {{0, 2}, {7, 9}}},
      {"ab\\Z", 0, "abxab", {{3, 5}}},
      // Look-arounds before, between and after the consumed code points.
      {"(?<=a)bc|zz", 0, "abcbc", {{1, 3}}},
      {"(?<!a)bc", 0, "abcbc", {{3, 5}}},
      {"a(?=c)", 0, "abac", {{2, 3}}},
      {"a(?!b)\\w", 0, "abac", {{2, 4}}},
      {"a(?=b)bc|zz", 0, "ababc", {{2, 5}}},
      // Back-references.
      {"(a)\\1b", 0, "aab", {{0, 3, 0, 1}}},
      {"(a|b)\\1c", I, "abbcAAc", {{1, 4, 1, 2}, {4, 7, 4, 5}}},
      // Case-insensitive, in ASCII and Latin-1, and folds from outside it.
      {"ord", I, "wOrD ORD", {{1, 4}, {5, 8}}},
      {"\xC3\xA9t\xC3\xA9", I, "x\xC3\x89T\xC3\x89", {{1, 4}}},
      {"ka", I, "\xE2\x84\xAA" "A kA", {{0, 2}, {3, 5}}},
      {"ss", I, "s\xC5\xBF S", {{0, 2}}},
      {"reviews|testimonial", I, "TeXt TESTIMONIAL Reviews", {{5, 16}, {17, 24}}},
      // Code points of 256 and above first, second or third.
      {"a.c", 0, "a\xE4\xB8\x80" "c", {{0, 3}}},
      {"\xE4\xB8\x80" "b|ab", 0, "a\xE4\xB8\x80" "b", {{1, 3}}},
      {"ab.", 0, "aab\xF0\x9F\x98\x80", {{1, 4}}},
      {"[^x]bc", 0, "\xC3\xA9" "bc", {{0, 3}}},
      // A one-code-point literal prefix ("<") checked by the tables.
      {"<meta[^>]+v>", I, "<<m <meta v> <MeTa x v>", {{4, 12}, {13, 23}}},
      {"<a|<bc", 0, "<b <a <bc", {{3, 5}, {6, 9}}},
      {"<ab", 0, "x<a", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(all_spans(c.pattern, c.text, c.flags), c.want) << c.pattern << " on " << vove::str_repr(c.text);
    Spans in_place;
    for (const re::Match& m : re::compile(c.pattern, c.flags).finditer(c.text)) in_place.push_back(m.spans);
    EXPECT_EQ(in_place, c.want) << c.pattern << " on " << vove::str_repr(c.text) << " (UTF-8 subject)";
  }
}

// Long random texts over the letters the patterns use: every match that
// finditer finds (over the byte form, sixteen starts at a time, or the
// 32-bit form when a wide code point is present) is the one an attempt at
// every position in turn finds.
TEST(ReMatch, PairTablesAgreeWithAnAttemptAtEveryPosition) {
  const int I = re::IGNORECASE;
  const std::pair<std::string, int> patterns[] = {
      {"abc|de", 0},        {"ab|ac", 0},         {"a(?:b|cd)e", 0},  {"ab?c", 0},       {"a[bc]+d", 0},
      {"(?<=a)bc", 0},      {"a(?!b)\\w", 0},     {"(a|b)\\1c", I},   {"\\bab\\b", 0},   {"^ab|cd$", re::MULTILINE},
      {"<me[^>]+>", I},     {"<a|<bc", 0},        {"tea|test|et", I}, {"ba\\b", I},      {"[ab]c[de]", I},
      {"c\xC3\xA9" "a", I}, {"a.c", 0},           {"\\w\\we", 0},     {"x*", 0},         {"(?:ab|)cd", 0},
  };
  const std::string letters[] = {"a", "b", "c", "d", "e", "A", "B", "E", "<", ">", "m", "M", " ", "\n",
                                 "t", "s", "T", "\xC3\xA9", "\xC3\x89"};
  std::mt19937 rng(11);
  for (const auto& [pattern, flags] : patterns) {
    const re::Regex& rx = re::compile(pattern, flags);
    for (int round = 0; round < 40; ++round) {
      std::string text;
      const int len = 20 + static_cast<int>(rng() % 300);
      for (int k = 0; k < len; ++k) text += letters[rng() % std::size(letters)];
      if (round % 4 == 3) text += "\xE4\xB8\x80" "ab";  // a wide code point: the 32-bit form
      const std::vector<std::uint32_t> cps = vove::to_u32(text);
      Spans want;
      std::int64_t pos = 0;
      bool no_empty = false;
      while (pos <= static_cast<std::int64_t>(cps.size())) {
        re::Match m;
        for (std::int64_t p = pos; p <= static_cast<std::int64_t>(cps.size()) && !m.matched; ++p)
          m = rx.match_at(cps, static_cast<std::size_t>(p), no_empty && p == pos);
        if (!m.matched) break;
        want.push_back(m.spans);
        no_empty = m.spans[0] == m.spans[1];
        pos = m.spans[1];
      }
      Spans got;
      for (const re::Match& m : rx.finditer(text)) got.push_back(m.spans);
      ASSERT_EQ(got, want) << pattern << " on " << vove::str_repr(text);
    }
  }
}

TEST(ReMatch, DeepMatchesOnLongTextsSucceed) {
  const std::string ab = repeat("ab", 5 * 1000 * 1000);  // 10 MB
  const std::vector<std::uint32_t> cps = vove::to_u32(ab);
  const std::vector<std::uint32_t> two_mb(cps.begin(), cps.begin() + 2 * 1000 * 1000);
  struct Case {
    std::string pattern;
    const std::vector<std::uint32_t>* text;
  };
  const Case cases[] = {
      {"(?:ab)*", &cps},
      {"(ab)*", &cps},
      {"(?:ab)*?$", &cps},
      {"(?:a|b)*", &cps},
      {"(?:ab|cd)*", &cps},
      {"(?:ab)+(?<=b)", &cps},
      // One to three records per code point: a shorter text keeps the test's
      // memory modest.
      {"(?:[ab](?=[ab]|$))*", &two_mb},
      {"(?:(a)|b)*c|(?:ab)*", &two_mb},
      {"(?:(?:(a)|b)(?!x))*?$", &two_mb},
  };
  for (const Case& c : cases) {
    re::Match m = re::compile(c.pattern, 0).match_at(*c.text, 0, false, false);
    ASSERT_TRUE(m.matched) << c.pattern;
    EXPECT_EQ(m.spans[1], static_cast<std::int64_t>(c.text->size())) << c.pattern;
  }
  const std::int64_t n = static_cast<std::int64_t>(cps.size());
  re::Match cap = re::compile("(ab)*", 0).match_at(cps, 0);
  EXPECT_EQ(cap.spans[2], n - 2);
  EXPECT_EQ(cap.group(1), "ab");
  // The greedy loop backs off across the whole text to find the last "b".
  const std::string tail = repeat("a", 3 * 1000 * 1000) + "b" + repeat("a", 3 * 1000 * 1000);
  EXPECT_EQ(re::search("a*b", tail).spans[1], 3000001);
  EXPECT_EQ(re::search("(?:a|c)*b", tail).spans[1], 3000001);
  EXPECT_EQ(re::compile("a+", 0).subn("", tail, 0), std::make_pair(std::string("b"), 2));
}

// A "match any of these words" list of 20,000 alternatives. Compiling one used
// to copy the first-character tests of every later branch at each branch, so
// time and memory grew with the square of the count: this list ran out of
// memory. The matches are those of the list tried in order at each position
// (the first word listed wins, "w4" before "w40"), with and without case.
TEST(ReMatch, TwentyThousandAlternativesCompileAndMatchInListOrder) {
  std::vector<std::string> words;
  for (int i = 0; i < 20000; ++i) {
    const std::string num = std::to_string(i);
    if (i % 4 == 0) {
      words.push_back("w" + num);  // beginnings shared: "w4" before "w40"
    } else if (i % 8 == 1) {
      words.push_back("\xCE\xBB" + num);  // a wide first letter
    } else if (i % 8 == 5) {
      words.push_back(vove::utf8(0x4E00 + static_cast<std::uint32_t>(i % 500)) + num);  // many wide first letters
    } else if (i % 4 == 2) {
      words.push_back("caf\xC3\xA9" + std::to_string(i % 97));  // Latin-1, listed many times
    } else {
      words.push_back(std::string(1, static_cast<char>('a' + i % 26)) + "\xE4\xB8\xAD" + std::to_string(i % 300));
    }
  }
  std::string pattern;
  for (const std::string& w : words) pattern += (pattern.empty() ? "" : "|") + w;

  std::mt19937 rng(11);
  std::string text;
  const char* fillers[] = {" ", ", ", "--", "\n", "", "x", "\xCE\xBB", "\xE4\xB8\xAD", "\xE4\xB8\x80"};
  for (int k = 0; k < 400; ++k) {
    text += words[rng() % words.size()];
    text += fillers[rng() % std::size(fillers)];
  }
  text += words.back();

  // The list tried in order at each position, on code points; `fold` lowers
  // the text's ASCII letters first.
  auto model = [&](const std::string& subject, bool fold) {
    const std::vector<std::uint32_t> original = vove::to_u32(subject);
    std::vector<std::uint32_t> t = original;
    if (fold)
      for (std::uint32_t& c : t) c = c >= 'A' && c <= 'Z' ? c + 32 : c;
    std::vector<std::vector<std::uint32_t>> ws;
    for (const std::string& w : words) ws.push_back(vove::to_u32(w));
    std::vector<std::string> out;
    for (std::size_t p = 0; p < t.size();) {
      const std::vector<std::uint32_t>* hit = nullptr;
      for (const auto& w : ws)
        if (p + w.size() <= t.size() && std::equal(w.begin(), w.end(), t.begin() + static_cast<std::ptrdiff_t>(p))) {
          hit = &w;
          break;
        }
      if (!hit) {
        ++p;
        continue;
      }
      out.push_back(vove::from_u32(original, p, p + hit->size()));
      p += hit->size();
    }
    return out;
  };

  const std::vector<std::string> want = model(text, false);
  ASSERT_GT(want.size(), 400u);
  EXPECT_EQ(re::compile(pattern, 0).findall(text), want);
  EXPECT_EQ(re::compile("(" + pattern + ")", 0).findall(text), want);

  std::string upper = text;
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  EXPECT_EQ(re::compile(pattern, re::IGNORECASE).findall(upper), model(upper, true));
  EXPECT_EQ(re::compile(pattern, 0).findall(upper), model(upper, false));  // case counts without the flag
}

TEST(ReMatch, BoundsRaiseInsteadOfFailingQuietly) {
  const std::vector<std::uint32_t> cps = vove::to_u32(repeat("ab", 100000));
  re::detail::set_stack_limit(1000);
  try {
    re::compile("(?:ab|cd)*", 0).match_at(cps, 0);
    ADD_FAILURE() << "no error";
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(e.type, "MemoryError");
  }
  re::detail::set_stack_limit(0);
  EXPECT_EQ(re::compile("(?:ab|cd)*", 0).match_at(cps, 0).spans[1], 200000);

  // Exponential backtracking runs to its end unless a step bound is set.
  const std::string as(24, 'a');
  EXPECT_FALSE(re::search("(a|aa)*c", as).matched);
  re::detail::set_step_limit(10000);
  try {
    re::search("(a*)*b", as + as);
    ADD_FAILURE() << "no error";
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(e.type, "RuntimeError");
  }
  re::detail::set_step_limit(0);
  EXPECT_FALSE(re::search("(a*)*b", std::string(20, 'a')).matched);
}

}  // namespace
