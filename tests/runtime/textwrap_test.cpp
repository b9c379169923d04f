// Text wrapping: chunking and filling against Python's textwrap, a table of
// the edge cases, and the widths below 1.
#include "runtime/textwrap.h"

#include <gtest/gtest.h>

#include <random>

#include "runtime/errors.h"
#include "runtime/text.h"
#include "support/harness.h"
#include "support/python_oracle.h"
#include "support/hex_text.h"

namespace {

using Strs = std::vector<std::string>;
using vove::ap::tw::chunks;
using vove::ap::tw::wrap;

TEST(TextWrap, EdgeCases) {
  struct Case { std::string in; int width; Strs chunks, lines; };
  // A hyphen ends a chunk only between longer runs of letters: "well-known" splits, while "x-yz"
  // and "3-4" stay whole. A chunk wider than the line is cut to fill the room left: "abc-" leaves
  // 2 of 6, so "de" joins it. If a hyphen lies within that room the cut comes after it, hence "x-"
  // and not "x-y". Blanks at the start of the text are kept if a word shares their line, as in "
  // l"; at later line edges they are dropped.
  const Case cases[] = {
      {"", 3, {}, {}},
      {"   ", 3, {"   "}, {}},
      {"abcdefghij", 4, {"abcdefghij"}, {"abcd", "efgh", "ij"}},
      {"abc-defghij", 6, {"abc-", "defghij"}, {"abc-de", "fghij"}},
      // A space chunk that fills the line stays when a long word follows.
      {"ab cdefghijkl", 3, {"ab", " ", "cdefghijkl"}, {"ab ", "cde", "fgh", "ijk", "l"}},
      {"well-known fact", 5, {"well-", "known", " ", "fact"}, {"well-", "known", "fact"}},
      {"a-b-c d", 1, {"a-b-c", " ", "d"}, {"a", "-", "b", "-", "c", "d"}},
      {"3-4 x", 2, {"3-4", " ", "x"}, {"3-", "4", "x"}},
      {"x-yz abc", 3, {"x-yz", " ", "abc"}, {"x-", "yz", "abc"}},
      {"foo--bar baz", 4, {"foo", "--", "bar", " ", "baz"}, {"foo", "--", "bar", "baz"}},
      {"foo -- bar", 4, {"foo", " ", "--", " ", "bar"}, {"foo", "--", "bar"}},
      {"---abc", 2, {"---abc"}, {"--", "-a", "bc"}},
      {"  lead", 3, {"  ", "lead"}, {"  l", "ead"}},
      {"Hello, world--indeed.", 8, {"Hello,", " ", "world", "--", "indeed."}, {"Hello,", "world--", "indeed."}},
      {"ab-cd-ef", 1, {"ab-", "cd-", "ef"}, {"a", "b", "-", "c", "d", "-", "e", "f"}},
      // Widths count code points.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 x", 10,
       {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", " ", "x"},
       {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "x"}},
      // Every multi-byte character is a letter here, so a dash after an em
      // dash still breaks like one after a word.
      {"a\xE2\x80\x94--b", 9, {"a\xE2\x80\x94", "--", "b"}, {"a\xE2\x80\x94--b"}},
      // Tabs and newlines are ordinary characters for the chunking.
      {"a\tb c", 3, {"a\tb", " ", "c"}, {"a\tb", "c"}},
  };
  for (const auto& c : cases) {
    // The chunks hold the whole input, blanks included; blanks are lost only in wrap. A row that
    // fails on both lines therefore points to the chunking first.
    EXPECT_EQ(chunks(c.in), c.chunks) << vove::str_repr(c.in);
    EXPECT_EQ(wrap(c.in, c.width), c.lines) << vove::str_repr(c.in) << " " << c.width;
  }
}

TEST(TextWrap, WidthZeroPutsOneCodePointOnEachLine) {
  // Zero behaves as a width of 1 and does not loop or fail, whereas Python's textwrap raises
  // ValueError for it.
  EXPECT_EQ(wrap("ab c", 0), (Strs{"a", "b", "c"}));
  // The leading blanks vanish here, as no word can share a line with them.
  EXPECT_EQ(wrap("  ab", 0), (Strs{"a", "b"}));
  EXPECT_EQ(wrap("\xC3\xA9-x", 0), (Strs{"\xC3\xA9", "-", "x"}));
  EXPECT_EQ(wrap("", 0), Strs{});
}

TEST(TextWrap, NegativeWidthIsRefused) {
  for (int w : {-1, -7}) {
    // The empty text is among these because the width must be refused before the text is looked
    // at, even when there is nothing to wrap.
    for (const char* text : {"", "   abc", "abc def"}) {
      try {
        wrap(text, w);
        // ADD_FAILURE does not leave the test, so the remaining widths and texts are still tried.
        ADD_FAILURE() << "no error for width " << w;
      } catch (const vove::PyErr& e) {
        EXPECT_EQ(e.type, "ValueError");
        EXPECT_EQ(std::string(e.what()), "invalid width " + std::to_string(w) + " (must be > 0)");
      }
    }
  }
}

constexpr auto& hex = zt_hex::to_hex;

// Texts of words that exercise every chunking rule; only the space as
// whitespace and only letters beyond ASCII, where Python agrees by design.
std::vector<std::string> generated_texts(int count) {
  const char* words[] = {"a", "I", "to", "the", "word", "wrapping", "supercalifragilistic", "well-known",
                         "state-of-the-art", "a-b", "ab-cd", "x-y-z", "3-4", "pre-2020", "foo--bar", "--",
                         "---", "-", "-dash", "dash-", "end.", "\"quoted\"", "it's", "Hi!", "what?", "a,b",
                         "caf\xC3\xA9", "na\xC3\xAFve", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                         "\xC3\xA9t\xC3\xA9-d\xC3\xA9j\xC3\xA0", "12345678901234", "under_score", "&", "x.--y",
                         "long-hyphenated-compound-word-here", "AB--CD", "q", "1-a-b"};
  // The texts depend on the seed and on the order of the draws below: one more draw, or one moved,
  // changes the texts after it.
  std::mt19937 rng(4242);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string t;
    // At least one word, so no text is empty or blank and the script's line.split() finds both of
    // its fields.
    int n = 1 + static_cast<int>(rng() % 12);
    if (rng() % 6 == 0) t.append(1 + rng() % 3, ' ');
    for (int k = 0; k < n; ++k) {
      if (k) t.append(rng() % 5 == 0 ? 2 : 1, ' ');
      t += words[rng() % std::size(words)];
      // Gluing without a space makes seams the list itself lacks, such as "dash-" followed by
      // "--".
      if (rng() % 9 == 0) t += words[rng() % std::size(words)];  // glued words
    }
    if (rng() % 7 == 0) t += ' ';
    out.push_back(t);
  }
  return out;
}

TEST(TextWrapPython, GeneratedTextsMatchTextwrap) {
  const std::vector<std::string> texts = generated_texts(400);
  std::string input;
  std::vector<int> widths;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Widths run from 1 to 24, so with 400 texts each is used at least 16 times. Zero is left out
    // because Python refuses it.
    int w = 1 + static_cast<int>(i % 24);
    widths.push_back(w);
    input += std::to_string(w);
    input += ' ';
    input += hex(texts[i]);
    input += '\n';
  }
  // One line per case: the chunks, a tab, the lines; each as hex joined by ",".
  const char* script =
      "import sys, textwrap\n"
      "W = textwrap.TextWrapper()\n"
      "h = lambda xs: ','.join(x.encode().hex() for x in xs)\n"
      "for line in sys.stdin:\n"
      "    w, t = line.split()\n"
      "    t = bytes.fromhex(t).decode()\n"
      "    print(h(W._split(t)) + '\\t' + h(textwrap.wrap(t, int(w))))\n";
  // The script calls TextWrapper's internal _split, which gives the chunks before any filling;
  // wrap gives the filled lines.
  std::vector<std::string> rows = zt::python_lines(script, input).lines;
  ASSERT_EQ(rows.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Hex digits and commas hold no tab, so the one tab in a row parts it into exactly two halves.
    std::vector<std::string> halves = vove::split(rows[i], "\t");
    ASSERT_EQ(halves.size(), 2u);
    // Has to write a list as h does in the script: hex joined by commas, with no brackets.
    auto joined = [](const Strs& xs) {
      std::string out;
      for (std::size_t k = 0; k < xs.size(); ++k) {
        if (k) out += ',';
        out += hex(xs[k]);
      }
      return out;
    };
    EXPECT_EQ(joined(chunks(texts[i])), halves[0]) << vove::str_repr(texts[i]);
    EXPECT_EQ(joined(wrap(texts[i], widths[i])), halves[1]) << vove::str_repr(texts[i]) << " " << widths[i];
  }
}

}  // namespace
