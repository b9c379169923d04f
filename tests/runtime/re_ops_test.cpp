// Match operations: match_at, search, finditer, findall, findall_groups,
// split, group, escape and the one-call forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"

namespace {

namespace re = vove::re;
using Strs = std::vector<std::string>;

// Turns a literal into the code-point form, so a test can pick that overload; passing the string
// itself picks the text one.
std::vector<std::uint32_t> cps(const std::string& s) { return vove::to_u32(s); }

TEST(ReOps, MatchSearchAndFullmatch) {
  struct Case {
    std::string pattern;
    std::string text;
    int flags;
    std::string match, search, full;  // group 0, or "-" for no match
  };
  // In the last row $ holds before the final newline, so match and search give "abc", but that
  // match ends at 3 of 4 and fullmatch fails. In the ^b row match fails because it tries position
  // 0 alone, while search reaches the second line.
  const Case cases[] = {
      {"a|ab", "ab", 0, "a", "a", "ab"},  // fullmatch refuses the first branch
      {"b+", "abbb", 0, "-", "bbb", "-"},
      {"", "abc", 0, "", "", "-"},
      {"", "", 0, "", "", ""},
      {"x*", "", 0, "", "", ""},
      {"\\d+", "a1b22", 0, "-", "1", "-"},
      {"(?i)\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 0, "\xC3\x89T\xC3\x89", "\xC3\x89T\xC3\x89",
       "\xC3\x89T\xC3\x89"},
      {"\xE4\xB8\xAD.", "x\xE4\xB8\xAD\xF0\x9F\x98\x80", 0, "-", "\xE4\xB8\xAD\xF0\x9F\x98\x80", "-"},
      {"^b", "a\nb", re::MULTILINE, "-", "b", "-"},
      {"a.c$", "abc\n", 0, "abc", "abc", "-"},
  };
  // group(0) is "" for a failed match as well as for an empty one, so the "-" is what tells them
  // apart.
  auto show = [](const re::Match& m) { return m.matched ? m.group(0) : std::string("-"); };
  for (const Case& c : cases) {
    EXPECT_EQ(show(re::match(c.pattern, c.text, c.flags)), c.match) << c.pattern;
    EXPECT_EQ(show(re::search(c.pattern, c.text, c.flags)), c.search) << c.pattern;
    EXPECT_EQ(show(re::fullmatch(c.pattern, c.text, c.flags)), c.full) << c.pattern;
  }
}

TEST(ReOps, PositionsAndStartArguments) {
  const re::Regex& r = re::compile("b", 0);
  // The letter b stands at 1 and 3, which the expected spans below rely on.
  std::vector<std::uint32_t> t = cps("abab");
  EXPECT_EQ(r.search(t, 2).spans, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(r.search(t).spans, (std::vector<std::int64_t>{1, 2}));  // the tools' two-argument form
  EXPECT_FALSE(r.search(t, 5).matched);  // beyond the text: no match, no error
  // Position 4 is the end of the text and still a valid start, but "b" needs a code point there.
  EXPECT_FALSE(r.search(t, 4).matched);
  // match_at tries the given position alone, so it succeeds at 3 and fails at 2 although a "b"
  // follows.
  EXPECT_TRUE(r.match_at(t, 3).matched);
  EXPECT_FALSE(r.match_at(t, 2).matched);
  EXPECT_FALSE(r.match_at(t, 9).matched);

  const re::Regex& e = re::compile("x*", 0);
  EXPECT_TRUE(e.match_at(t, 4).matched);                  // at the end, an empty match
  EXPECT_FALSE(e.match_at(t, 4, true).matched);           // unless refused
  EXPECT_FALSE(e.match_at(t, 1, false, true).matched);    // must reach the end
  // The empty match is refused at 1, so the search moves on and accepts the one at 2.
  EXPECT_EQ(e.search(t, 1, true).spans, (std::vector<std::int64_t>{2, 2}));  // refused at the start only
  const re::Regex& anchored = re::compile("^a", 0);
  // A start argument does not move the beginning of the text: the "a" at 2 still fails ^. With
  // (?m), below, the position after the newline does qualify.
  EXPECT_FALSE(anchored.search(t, 1).matched);
  EXPECT_TRUE(re::compile("(?m)^a", 0).search(cps("b\na"), 1).matched);

  re::Match m = re::search("(a)(x)?(b)", "zab");
  ASSERT_TRUE(m.matched);
  // Group 2 took no part, so its pair is -1, -1 while its text is "". Only the spans tell an unset
  // group from one that matched empty.
  EXPECT_EQ(m.spans, (std::vector<std::int64_t>{1, 3, 1, 2, -1, -1, 2, 3}));
  EXPECT_EQ(m.texts(), (Strs{"ab", "a", "", "b"}));
  EXPECT_EQ(m.group(2), "");
  // A group number out of range gives "", not an error.
  EXPECT_EQ(m.group(5), "");
  EXPECT_EQ(m.group(-1), "");
  EXPECT_EQ(m.start(3), 2);
  EXPECT_EQ(m.end(), 3);
  re::Match none = re::search("q", "zab");
  EXPECT_FALSE(none.matched);
  // A failed match has no spans at all, not even -1 pairs, so check matched before indexing them.
  EXPECT_TRUE(none.spans.empty());
  EXPECT_TRUE(none.texts().empty());
  EXPECT_EQ(none.group(1), "");
  EXPECT_EQ(none.group(0), "");
}

TEST(ReOps, FinditerFindallAndGroups) {
  // Flattens the start and end of group 0 for each match, leaving the other groups out.
  auto spans = [](const std::string& p, const std::string& t) {
    std::vector<std::int64_t> out;
    for (const re::Match& m : re::compile(p, 0).finditer(cps(t))) {
      out.push_back(m.spans[0]);
      out.push_back(m.spans[1]);
    }
    return out;
  };
  // The empty match at 0 bars a second one there, so the search goes on to 1..3. That match is not
  // empty, so an empty one at its end, 3, is allowed.
  EXPECT_EQ(spans("a*", "baa"), (std::vector<std::int64_t>{0, 0, 1, 3, 3, 3}));
  EXPECT_EQ(spans("", "ab"), (std::vector<std::int64_t>{0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(spans("\\b", "ab cd"), (std::vector<std::int64_t>{0, 0, 2, 2, 3, 3, 5, 5}));
  // The first branch takes 0..1; at 1 it fails and the empty branch matches, and the same happens
  // at 2.
  EXPECT_EQ(spans("a|", "ab"), (std::vector<std::int64_t>{0, 1, 1, 1, 2, 2}));
  EXPECT_TRUE(spans("x", "").empty());

  struct Case {
    std::string pattern, text;
    Strs all;
  };
  // With groups, findall lists group 1 alone: (a)(b) on "abab" gives "a" twice, and a group that
  // took no part gives "".
  const Case cases[] = {
      {"\\d+", "a1b22", {"1", "22"}},
      {"(a)(b)", "abab", {"a", "a"}},
      {"(a)|b", "ab", {"a", ""}},
      {"(?:a)(b)?", "aab", {"", "b"}},
      {"[\\w.+-]+@[\\w-]+\\.[\\w.-]+", "mail a.b@x.org, c@d.io!", {"a.b@x.org", "c@d.io"}},
      {"\\w+", "d\xC3\xA9j\xC3\xA0 vu, na\xC3\xAFve", {"d\xC3\xA9j\xC3\xA0", "vu", "na\xC3\xAFve"}},
      {"", "ab", {"", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(re::compile(c.pattern, 0).findall(c.text), c.all) << c.pattern;

  EXPECT_EQ(re::compile("(a)(b)", 0).findall_groups("abab"), (std::vector<Strs>{{"a", "b"}, {"a", "b"}}));
  EXPECT_EQ(re::compile("(\\w)=(\\d)?", 0).findall_groups("a=1 b="), (std::vector<Strs>{{"a", "1"}, {"b", ""}}));
  // Each match yields a list of its groups from 1 up, so a pattern without groups yields one empty
  // list per match.
  EXPECT_EQ(re::compile("x", 0).findall_groups("xx"), (std::vector<Strs>{{}, {}}));
}

TEST(ReOps, FinditerFindsAsTheLoopAdvancesAndKeepsItsText) {
  const re::Regex& r = re::compile("(\\w)(\\d)?\\w*", 0);
  // The text is a temporary: the range keeps its own copy, and so does every
  // match copied out of the loop.
  std::vector<re::Match> kept;
  for (const re::Match& m : r.finditer(std::string("caf\xC3\xA9 x1 \xE4\xB8\xAD\xE6\x96\x87 q"))) kept.push_back(m);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].texts(), (Strs{"caf\xC3\xA9", "c", ""}));
  EXPECT_EQ(kept[1].texts(), (Strs{"x1", "x", "1"}));
  EXPECT_EQ(kept[2].group(0), "\xE4\xB8\xAD\xE6\x96\x87");
  // Spans count code points, not bytes: "q" is at 11 here, though it is byte 16 of the UTF-8 text.
  EXPECT_EQ(kept[3].spans, (std::vector<std::int64_t>{11, 12, 11, 12, -1, -1}));

  // The same over code points, ASCII, and as a list.
  std::vector<re::Match> all = r.finditer(cps("ab c7"));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].texts(), (Strs{"c7", "c", "7"}));
  std::vector<re::Match> ascii = r.finditer(std::string("ab c7"));
  ASSERT_EQ(ascii.size(), 2u);
  // The byte and code-point forms must report the same positions.
  EXPECT_EQ(ascii[0].spans, all[0].spans);
  EXPECT_EQ(ascii[0].group(0), "ab");

  // One pass: what the iterator shows is replaced as it advances.
  re::Matches range = r.finditer(std::string("a b"));
  re::Matches::iterator it = range.begin();
  // A copy taken before the iterator advances; a reference would show the next match after ++it.
  re::Match first = *it;
  ++it;
  EXPECT_EQ(first.group(0), "a");
  EXPECT_EQ(it->group(0), "b");
  ++it;
  EXPECT_TRUE(it == range.end());
  // Calling begin() on a used-up range does not start it again.
  EXPECT_TRUE(range.begin() == range.end());

  // No match at all, the literal absent from the text, an empty text.
  EXPECT_TRUE(re::compile("zz", 0).finditer(std::string("caf\xC3\xA9 a")).begin() ==
              re::compile("zz", 0).finditer(std::string()).end());
  std::vector<re::Match> none = re::compile("zz", 0).finditer(std::string("caf\xC3\xA9"));
  EXPECT_TRUE(none.empty());
  std::vector<re::Match> empties = re::compile("x*", 0).finditer(std::string());
  // An empty text still has one start position, 0, where x* matches once.
  ASSERT_EQ(empties.size(), 1u);
  EXPECT_EQ(empties[0].group(0), "");
}

TEST(ReOps, Split) {
  struct Case {
    std::string pattern, text;
    // 0 sets no limit, and the -1 row expects the same result as 0.
    int maxsplit;
    Strs want;
  };
  // Each match cuts the text and adds its groups between the pieces. For (x)|b on "ab" the pieces
  // are "a" and "", with a "" between them for the unset group. Empty matches cut too: x* on "abc"
  // matches at 0, 1, 2 and 3, which leaves an empty piece at both ends.
  const Case cases[] = {
      {"\\b", "a b", 0, {"", "a", " ", "b", ""}},
      {"(\\d)", "a1b2c", 0, {"a", "1", "b", "2", "c"}},
      {"(\\d)", "a1b2c", 1, {"a", "1", "b2c"}},
      {"(\\d)", "a1b2c", -1, {"a", "1", "b", "2", "c"}},
      {"(x)|b", "ab", 0, {"a", "", ""}},
      {"\\s*,\\s*", "a , b,c ,d", 0, {"a", "b", "c", "d"}},
      {"x*", "abc", 0, {"", "a", "b", "c", ""}},
      {",", "", 0, {""}},
      {",", ",", 0, {"", ""}},
      {"", "ab", 0, {"", "a", "b", ""}},
      {"\xC3\xA9", "a\xC3\xA9" "b\xC3\xA9", 0, {"a", "b", ""}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(re::compile(c.pattern, 0).split(c.text, c.maxsplit), c.want) << c.pattern << " " << c.maxsplit;
}

TEST(ReOps, Escape) {
  struct Case {
    std::string in, want;
  };
  // Pattern syntax and whitespace gain a backslash; other punctuation and non-ASCII bytes stay as
  // they are. The row with a NUL gives its length, as a string built from the bare literal would
  // stop at the NUL.
  const Case cases[] = {
      {"a.b c", "a\\.b\\ c"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"()[]{}?*+-|^$\\.&~# \t\n\r\v\f", "\\(\\)\\[\\]\\{\\}\\?\\*\\+\\-\\|\\^\\$\\\\\\.\\&\\~\\#\\ \\\t\\\n\\\r\\\v\\\f"},
      {"a_b,c:d!\"'%/<>=@`;", "a_b,c:d!\"'%/<>=@`;"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(re::escape(c.in), c.want) << vove::str_repr(c.in);
  // An escaped text matches itself literally.
  const std::string odd = "1+1=2? (yes) [x] {3} a|b ^$ \\d \xE4\xB8\xAD";
  EXPECT_TRUE(re::fullmatch(re::escape(odd), odd).matched);
  // VERBOSE drops plain whitespace from a pattern, so this passes only if the spaces were escaped.
  EXPECT_TRUE(re::fullmatch(re::escape(odd), odd, re::VERBOSE).matched);
}

// The decoding rule of subjects, written out plainly: the lead byte gives the
// length (1, 2, 3, else 4), cut at the end of the text, bits taken unchecked.
std::vector<std::uint32_t> plain_decode(const std::string& s) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned b = static_cast<unsigned char>(s[i]);
    // Stray continuation bytes, 0x80 to 0xBF, fall into the last case and count as four-byte
    // leads, as do 0xF0 and above.
    std::size_t len = b < 0x80 ? 1 : b >= 0xC0 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : 4;
    // The cut length also picks the formula below. A "\x80" with only "a" after it is cut from 4
    // to 2 and decodes as (0 << 6) | 0x21, which is 0x21.
    len = std::min(len, s.size() - i);
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended where char is
    // signed.
    auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
    // "\xC1\xA1" gives (1 << 6) | 0x21 = 0x61, the letter "a", although no such byte is in the
    // text.
    std::uint32_t cp = len == 1   ? at(0)
                       : len == 2 ? ((at(0) & 0x1F) << 6) | (at(1) & 0x3F)
                       : len == 3 ? ((at(0) & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F)
                                  : ((at(0) & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

TEST(ReOps, SubjectsOfAnyBytesDecodeAlike) {
  // ASCII subjects are matched in place, others narrowed to one byte per code
  // point when they can be, else decoded whole: all three must see the same
  // code points, invalid bytes included.
  std::mt19937 rng(5);
  // ("\xC1\xA1" and "\xC1\xA2" read as "a" and "b": a literal that is not
  // in the bytes can still be in the code points.)
  const char* const parts[] = {"a", "b", " ", "\n", "\xC3\xA9", "\xC2\x80", "\xC3", "\xC4\x80", "\xE4\xB8\xAD",
                               "\xF0\x9F\x98\x80", "\x80", "\xBF", "\xFF", "\xC0\x41", "\xE0\x80\x80", "12345678",
                               "\xC1\xA1", "\xC1\xA2"};
  // DOTALL lets the dot take newlines as well, so findall returns one string per code point.
  const re::Regex& dot = re::compile(".", re::DOTALL);
  const re::Regex& word = re::compile("(\\w)\\w*", 0);
  const re::Regex& ab = re::compile("ab", 0);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Between 0 and 23 parts, so the empty text comes up too.
    int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) text += parts[rng() % std::size(parts)];
    std::vector<std::uint32_t> want = plain_decode(text);
    // Checked first, because the comparisons below use these code points as the reference subject.
    ASSERT_EQ(vove::to_u32(text), want) << vove::str_repr(text);
    std::vector<std::string> each;
    // Matched text is expected re-encoded from code points, not sliced from the subject: the bytes
    // "\xC1\xA1" must come back as "a".
    for (std::uint32_t c : want) each.push_back(vove::utf8(c));
    ASSERT_EQ(dot.findall(text), each) << vove::str_repr(text);
    std::vector<std::string> firsts, firsts_in_place;
    std::vector<std::vector<std::int64_t>> spans, spans_in_place;
    // The code-point form sets the expected groups and spans; the string form must then repeat
    // them.
    for (const re::Match& m : word.finditer(want)) {
      firsts.push_back(m.group(1));
      spans.push_back(m.spans);
    }
    for (const re::Match& m : word.finditer(text)) {
      firsts_in_place.push_back(m.group(1));
      spans_in_place.push_back(m.spans);
    }
    ASSERT_EQ(word.findall(text), firsts) << vove::str_repr(text);
    ASSERT_EQ(firsts_in_place, firsts) << vove::str_repr(text);
    ASSERT_EQ(spans_in_place, spans) << vove::str_repr(text);
    // Replacing each code point with itself must return the whole text, re-encoded in the same
    // way.
    ASSERT_EQ(dot.sub("\\g<0>", text, 0), vove::from_u32(want)) << vove::str_repr(text);

    // "ab" over the code points, replaced by "-".
    std::vector<std::uint32_t> replaced;
    std::size_t found = 0;
    // A plain left-to-right scan that steps past each pair it finds, as sub does. Its count also
    // fixes the sizes expected of findall and split, where n cuts leave n + 1 pieces.
    for (std::size_t i = 0; i < want.size();) {
      if (i + 1 < want.size() && want[i] == 'a' && want[i + 1] == 'b') {
        replaced.push_back('-');
        ++found;
        i += 2;
      } else {
        replaced.push_back(want[i++]);
      }
    }
    ASSERT_EQ(ab.sub("-", text, 0), vove::from_u32(replaced)) << vove::str_repr(text);
    ASSERT_EQ(ab.findall(text).size(), found) << vove::str_repr(text);
    ASSERT_EQ(ab.split(text, 0).size(), found + 1) << vove::str_repr(text);
    ASSERT_EQ(re::search("ab", text).matched, found > 0) << vove::str_repr(text);
    std::size_t iterated = 0;
    // Counts a match only if its text reads "ab", so a wrong group text makes the total fall
    // short.
    for (const re::Match& m : ab.finditer(text)) iterated += m.group(0) == "ab";
    ASSERT_EQ(iterated, found) << vove::str_repr(text);
  }
}

TEST(ReOps, OneCallFormsRaiseForBadPatterns) {
  // The three functions share one signature, so one loop covers them. Calls through a pointer get
  // no default arguments, hence the explicit flags below.
  for (auto fn : {&re::match, &re::fullmatch, &re::search}) {
    try {
      fn("a(", "a", 0);
      // Reached only when the call returns normally, so a pattern accepted by mistake fails the
      // test.
      ADD_FAILURE() << "no error";
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, "re.error");
      EXPECT_STREQ(e.what(), "missing ), unterminated subpattern");
    }
  }
}

}  // namespace
