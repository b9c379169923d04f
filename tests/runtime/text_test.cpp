// Code-point text operations: tables of Python 3 str behaviour, the piece
// rule on invalid UTF-8, and the quoted form.
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <random>

#include "runtime/errors.h"
#include "support/harness.h"
#include "support/python_oracle.h"
#include "support/hex_text.h"

namespace {

using Strs = std::vector<std::string>;
using vove::utf8;

// Concatenation by appending: g++ 12 warns falsely about `"lit" + std::string`.
template <typename... T>
std::string cat(const T&... parts) {
  // The fold below appends the parts from left to right, so literals and strings can be mixed in
  // one call. A literal reaches append as a plain char pointer and so ends at its first NUL.
  std::string out;
  (out.append(parts), ...);
  return out;
}

// A piece is one byte that is no continuation byte plus the continuation bytes after it, whether
// or not they make up a full sequence. No byte is dropped or replaced: in each row the pieces
// joined give the input back.
TEST(Text, CpsCutsPiecesIncludingInvalidBytes) {
  struct Case { std::string in; Strs want; };
  // Literals such as "\x80\x81" "a" are written in two parts because a hex escape takes all the
  // hex digits that follow it; joined, the letter would become part of the escape.
  const Case cases[] = {
      {"", {}},
      {"ab", {"a", "b"}},
      {"a\xC3\xA9z", {"a", "\xC3\xA9", "z"}},
      {"\xF0\x9F\x98\x80!", {"\xF0\x9F\x98\x80", "!"}},
      // A leading continuation byte makes a piece with the ones after it.
      {"\x80\x81" "a", {"\x80\x81", "a"}},
      // A stray lead byte keeps the continuation bytes that follow it.
      {"\xE4\x80" "b\xFF", {"\xE4\x80", "b", "\xFF"}},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::cps(c.in), c.want) << vove::str_repr(c.in);
}

TEST(Text, CplenCountsNonContinuationBytes) {
  EXPECT_EQ(vove::cplen(""), 0u);
  EXPECT_EQ(vove::cplen("abc"), 3u);
  // Nine bytes, of which C3, E4 and F0 are not continuation bytes, hence 3.
  EXPECT_EQ(vove::cplen("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), 3u);
  // The two 0x80 bytes count for nothing here, while cps makes a piece of such a leading run. On
  // text that starts with continuation bytes cplen is therefore one less than the number of
  // pieces.
  EXPECT_EQ(vove::cplen("\x80\x80x"), 1u);  // the count rule, not the piece rule
}

TEST(Text, CpsliceFollowsPythonSlices) {
  const std::string two = "\xC3\xA9z";  // "éz"
  struct Case { std::string in; long long start, stop; std::string want; };
  // A negative index has the length added, then both ends are held within 0 and the length. For
  // "hello", -3 and -1 become 2 and 4, giving "ll"; -99 and -98 are still below 0 after adding 5,
  // so both become 0 and the slice is empty. A start at or past the stop gives an empty text, not
  // an error.
  const Case cases[] = {
      {two, -3, 2, two},
      {two, 0, -1, "\xC3\xA9"},
      {two, 1, 99, "z"},
      {two, 5, 9, ""},
      {two, 1, 1, ""},
      {two, 2, 1, ""},
      {"hello", -3, -1, "ll"},
      {"hello", -99, -98, ""},
      {"", 0, 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::cpslice(c.in, c.start, c.stop), c.want) << c.start << ":" << c.stop;
}

TEST(Text, PaddingCountsCodePoints) {
  // The letter takes two bytes but counts as one, so a width of 3 adds two spaces; counting bytes
  // would add only one.
  EXPECT_EQ(vove::ljust("\xC3\xA9", 3), "\xC3\xA9  ");
  EXPECT_EQ(vove::rjust("\xC3\xA9", 3), "  \xC3\xA9");
  // A text as wide as the width or wider comes back whole: padding never cuts.
  EXPECT_EQ(vove::ljust("abcd", 2), "abcd");
  EXPECT_EQ(vove::rjust("abcd", 4), "abcd");
  EXPECT_EQ(vove::ljust("", 2), "  ");
}

TEST(Text, StripUsesPythonWhitespace) {
  // The first three are whitespace to Python's str; U+200B is not, in spite of its name, so the
  // row that uses it must come back unchanged from both functions.
  const std::string nbsp = utf8(0xA0), ideo = utf8(0x3000), nel = utf8(0x85), zwsp = utf8(0x200B);
  struct Case { std::string in, strip, rstrip; };
  // The third member keeps the whitespace on the left. The row with 0x1C, 0x1D and 0x1F covers the
  // separator controls, which Python strips although C's isspace does not count them in the "C"
  // locale.
  const Case cases[] = {
      {"", "", ""},
      {" \t\n\r\v\f", "", ""},
      {cat(nbsp, "a b", ideo), "a b", cat(nbsp, "a b")},
      {cat(nel, "x", nel), "x", cat(nel, "x")},
      {cat(zwsp, "x", zwsp), cat(zwsp, "x", zwsp), cat(zwsp, "x", zwsp)},
      {"\x1c\x1f" "a\x1d", "a", "\x1c\x1f" "a"},
      {cat(utf8(0x2000), utf8(0x200A), "q", utf8(0x202F), utf8(0x205F)), "q", cat(utf8(0x2000), utf8(0x200A), "q")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vove::strip(c.in), c.strip) << vove::str_repr(c.in);
    EXPECT_EQ(vove::rstrip(c.in), c.rstrip) << vove::str_repr(c.in);
  }
}

TEST(Text, SplitKeepsEmptyElements) {
  struct Case { std::string in, sep; int max; Strs want; };
  // The limit counts cuts, not elements: 1 on "a,b,c,d" gives two elements, the last holding the
  // uncut rest, and 0 gives the text whole. A negative limit, -5 as well as -1, means no limit.
  // The empty text gives one empty element, where split_ws gives none.
  const Case cases[] = {
      {"", ",", -1, {""}},
      {",", ",", -1, {"", ""}},
      {"a,,b,", ",", -1, {"a", "", "b", ""}},
      {"a,b,c,d", ",", 1, {"a", "b,c,d"}},
      {"a,b,c,d", ",", 0, {"a,b,c,d"}},
      {"a,b,c,d", ",", 2, {"a", "b", "c,d"}},
      {"a<>b<>", "<>", -5, {"a", "b", ""}},
      {"x\xC3\xA9y\xC3\xA9", "\xC3\xA9", -1, {"x", "y", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::split(c.in, c.sep, c.max), c.want) << c.in;
}

TEST(Text, SplitRejectsEmptySeparator) {
  try {
    // The result is not needed, only the throw. If the call returns, FAIL records the failure and
    // leaves the test; if it throws, the handler can compare both the Python type name and the
    // message.
    vove::split("abc", "", -1);
    FAIL() << "no error";
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(e.type, "ValueError");
    EXPECT_STREQ(e.what(), "empty separator");
  }
}

TEST(Text, SplitWsTakesRunsOfNonWhitespace) {
  struct Case { std::string in; Strs want; };
  // Whitespace at the ends and runs of it between words yield no empty elements, so a blank text
  // gives an empty list. U+200B does not separate, in line with strip.
  const Case cases[] = {
      {"", {}},
      {" \t \n", {}},
      {"  a  b\tc\n", {"a", "b", "c"}},
      {cat("a", utf8(0x3000), "b", utf8(0xA0), utf8(0x85), "c"), {"a", "b", "c"}},
      {cat("a", utf8(0x200B), "b"), {cat("a", utf8(0x200B), "b")}},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::split_ws(c.in), c.want) << vove::str_repr(c.in);
}

TEST(Text, SplitlinesFollowsPythonBreaks) {
  struct Case { std::string in; Strs want; };
  // A break ends a line and does not start another, so "\n" is one empty line and "tail" needs no
  // break at all. "\r\n" is taken as one break but "\n\r" as two, which is why "\r\r\n" gives two
  // empty lines: "\r", then "\r\n". 0x1F is whitespace to strip but no line break.
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\vb\fc\x1c" "d\x1d" "e\x1e" "f", {"a", "b", "c", "d", "e", "f"}},
      {cat("a", utf8(0x85), "b", utf8(0x2028), "c", utf8(0x2029)), {"a", "b", "c"}},
      {"a\x1f" "b", {"a\x1f" "b"}},
      {"tail", {"tail"}},
      {"\r\r\n", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::splitlines(c.in), c.want) << vove::str_repr(c.in);
}

// One header line out of any text: breaks and the blanks beside them become
// one space; texts without a break are kept as they are, blanks included.
TEST(Text, HeaderLineJoinsLinesWithOneSpace) {
  struct Case { std::string in, want; };
  // A run of breaks and blanks at either end leaves nothing behind: "a \n\n  b\n" becomes "a b",
  // with no space for the last break. In the Bcc row the break that would have begun a second
  // header is gone, so its text stays part of the first one's value.
  const Case cases[] = {
      {"", ""},
      {" plain  text ", " plain  text "},
      {"Hello\r\nBcc: boss@x.example", "Hello Bcc: boss@x.example"},
      {"a \n\n  b\n", "a b"},
      {"\r\nlead", "lead"},
      {cat("a", utf8(0x2028), "b\vc\x1d" "d", utf8(0x85), "e"), "a b c d e"},
      {"tab\tstays", "tab\tstays"},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::header_line(c.in), c.want) << vove::str_repr(c.in);
}

// Python's bytes.splitlines, with and without the line ends; the expected
// lists are python3's.
TEST(Text, BytesSplitlinesBreaksOnlyAtLineFeedAndReturn) {
  // The last member holds the lines with their ends. Joined, those lines must give the input back
  // byte for byte.
  struct Case { std::string in; Strs want, kept; };
  const Case cases[] = {
      {"", {}, {}},
      {"\n", {""}, {"\n"}},
      {"tail", {"tail"}, {"tail"}},
      {"a\n", {"a"}, {"a\n"}},
      {"a\nb", {"a", "b"}, {"a\n", "b"}},
      {"a\r\nb\r\n", {"a", "b"}, {"a\r\n", "b\r\n"}},
      {"\r\r\n", {"", ""}, {"\r", "\r\n"}},
      {"\n\r", {"", ""}, {"\n", "\r"}},
      {"a\rb", {"a", "b"}, {"a\r", "b"}},
      {"a\n\n", {"a", ""}, {"a\n", "\n"}},
      {"\r", {""}, {"\r"}},
      // str's other breaks are plain bytes here.
      {"x\fy\vz\x1c\x85", {"x\fy\vz\x1c\x85"}, {"x\fy\vz\x1c\x85"}},
      {cat(utf8(0x2028), "end"), {cat(utf8(0x2028), "end")}, {cat(utf8(0x2028), "end")}},
      {"caf\xC3\xA9\r\n\n\xFF", {"caf\xC3\xA9", "", "\xFF"}, {"caf\xC3\xA9\r\n", "\n", "\xFF"}},
  };
  for (const auto& c : cases) {
    // Without the second argument the line ends are dropped.
    EXPECT_EQ(vove::bytes_splitlines(c.in), c.want) << vove::str_repr(c.in);
    EXPECT_EQ(vove::bytes_splitlines(c.in, true), c.kept) << vove::str_repr(c.in);
  }
}

TEST(Text, JoinStartsReplace) {
  // The separator goes between elements only, so no elements give an empty text and one element
  // gets none. An empty element still has its separators on both sides, hence "a--b" below.
  EXPECT_EQ(vove::join({}, ", "), "");
  EXPECT_EQ(vove::join({"a"}, ", "), "a");
  EXPECT_EQ(vove::join({"a", "", "b"}, "-"), "a--b");
  EXPECT_EQ(vevazizov::vexmo::join({"x", "y"}, "/"), "x/y");
  EXPECT_TRUE(vove::starts("abc", ""));
  EXPECT_TRUE(vove::starts("abc", "ab"));
  // A prefix longer than the text is a plain false, so callers need not check lengths first.
  EXPECT_FALSE(vove::starts("ab", "abc"));
  EXPECT_FALSE(vove::starts("abc", "b"));

  struct Case { std::string in, old, repl, want; };
  // The search runs from left to right and goes on after the match it replaced, so "aaaa" holds
  // two matches of "aa", not three. An empty search text changes nothing, unlike Python's replace,
  // which would put the X around each character.
  const Case cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},  // inserted text is never searched again
      {"abcabc", "", "X", "abcabc"},
      {"aaaa", "aa", "b", "bb"},
      {"xyz", "q", "r", "xyz"},
      {"a.b.c", ".", "", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::replace_all(c.in, c.old, c.repl), c.want);
}

TEST(Text, CommasGroupsTheIntegerPart) {
  struct Case { std::string in, want; };
  // Digits are grouped by threes back from the decimal point, or from the end if there is none:
  // the eight digits of "12345678" leave a first group of two. The sign is no digit, so "-123"
  // gets no comma after it, and the fraction is never grouped.
  const Case cases[] = {
      {"", ""},         {"1", "1"},           {"123", "123"},           {"1234", "1,234"},
      {"-1234", "-1,234"}, {"1234567.891011", "1,234,567.891011"}, {"-123456.5", "-123,456.5"},
      {"-123", "-123"}, {"12345678", "12,345,678"}, {".5", ".5"},     {"-", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::commas(c.in), c.want) << c.in;
}

TEST(Text, Utf8AndCodePointVectors) {
  EXPECT_EQ(utf8(0x41), "A");
  EXPECT_EQ(utf8(0xE9), "\xC3\xA9");
  EXPECT_EQ(utf8(0x4E2D), "\xE4\xB8\xAD");
  EXPECT_EQ(utf8(0x1F600), "\xF0\x9F\x98\x80");
  // A surrogate is written in the ordinary three-byte form, which a strict UTF-8 decoder such as
  // Python's refuses.
  EXPECT_EQ(utf8(0xD800), "\xED\xA0\x80");  // no range check

  const std::string s = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  const std::vector<std::uint32_t> want = {0x61, 0xE9, 0x4E2D, 0x1F600};
  EXPECT_EQ(vove::to_u32(s), want);
  EXPECT_EQ(vove::ucase_detail::u32(s), want);
  EXPECT_EQ(vevazizov::vexmo::u32s(s), want);
  // The range is half open and counts code points. A stop past the end is cut to the size, and a
  // start past the stop gives an empty text.
  EXPECT_EQ(vove::from_u32(want, 0, 99), s);
  EXPECT_EQ(vove::from_u32(want, 1, 3), "\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(vove::from_u32(want, 3, 2), "");
  EXPECT_EQ(vove::from_u32(want), s);

  // On invalid input the two decoders differ: a stray continuation byte starts
  // a four-byte sequence for to_u32 but is a piece of its own for u32.
  const std::string bad = "\x80" "abc";
  // The low six bits of 'a', 'b' and 'c' are 0x21, 0x22 and 0x23; 0x80 itself adds nothing to the
  // top bits. Three good letters are thus swallowed into one value.
  EXPECT_EQ(vove::to_u32(bad), (std::vector<std::uint32_t>{(0u << 18) | (0x21u << 12) | (0x22u << 6) | 0x23u}));
  EXPECT_EQ(vove::ucase_detail::u32(bad), (std::vector<std::uint32_t>{0x80, 'a', 'b', 'c'}));
  // A sequence cut by the end of the text is decoded by its cut length.
  EXPECT_EQ(vove::to_u32("\xE4\xB8"), (std::vector<std::uint32_t>{((0xE4u & 0x1F) << 6) | 0x38u}));
  // With a single byte left the byte stands for itself. The two-byte cut above uses the two-byte
  // formula instead: 4 << 6 | 0x38 is 0x138.
  EXPECT_EQ(vove::to_u32("\xC3"), (std::vector<std::uint32_t>{0xC3}));
}

TEST(Text, PyWordTable) {
  struct Case { std::uint32_t cp; bool want; };
  // Several rows sit beside a neighbour with the other answer, to hold the edges of the table:
  // 0x2102 is a letter and 0x2103 a symbol, 0x2139 is in and 0x213A out. Numeric signs such as
  // 0xB2 and 0xBD count as word characters, and so does 0x378, although it is unassigned.
  const Case cases[] = {
      {'a', true},    {'Z', true},    {'5', true},    {'_', true},    {'-', false},   {' ', false},
      {0xE9, true},   {0x3A9, true},  {0x4E00, true}, {0xD7, false},  {0x2014, false}, {0x3001, false},
      {0x1F600, false}, {0xAA, true}, {0xB2, true},   {0xBD, true},   {0xBF, false},  {0xA0, false},
      {0x2102, true}, {0x2103, false}, {0x2126, true}, {0x2139, true}, {0x213A, false}, {0xFF3F, true},
      {0xFF3B, false}, {0xFF10, true}, {0xFF1A, false}, {0x060C, false}, {0x0660, true}, {0x0378, true},
      {0x3000, false}, {0x3005, true}, {0xE000, false}, {0xFEFF, false}, {0x1FB00, true}, {0x85, false},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::py_word(c.cp), c.want) << std::hex << c.cp;
}

TEST(Text, StrReprQuotesAndEscapes) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"a\\b", "'a\\\\b'"},
      {"\t\n\r", "'\\t\\n\\r'"},
      {std::string("\0\x01\x1b\x7f", 4), "'\\x00\\x01\\x1b\\x7f'"},
      {cat(utf8(0x85), utf8(0xA0), utf8(0xAD)), "'\\x85\\xa0\\xad'"},
      {cat(utf8(0x200B), utf8(0x2028), utf8(0xFEFF), utf8(0x1680), utf8(0x180E)), "'\\u200b\\u2028\\ufeff\\u1680\\u180e'"},
      {cat(utf8(0xD800), utf8(0xE000), utf8(0xF8FF), utf8(0xFFFE)), "'\\ud800\\ue000\\uf8ff\\ufffe'"},
      {cat(utf8(0xE0001), utf8(0xF0000), utf8(0x10FFFF)), "'\\U000e0001\\U000f0000\\U0010ffff'"},
      {cat(utf8(0xE9), utf8(0x4E2D), utf8(0x1F600), utf8(0x378)), cat("'", utf8(0xE9), utf8(0x4E2D), utf8(0x1F600), utf8(0x378), "'")},
      {cat(utf8(0xA1), utf8(0xFFFD)), cat("'", utf8(0xA1), utf8(0xFFFD), "'")},
      // Invalid bytes: a lone 0xFF decodes to U+00FF and is copied as it is;
      // a leading continuation byte 0x85 is U+0085 and escaped.
      {"\xFF", "'\xFF'"},
      {"\x85", "'\\x85'"},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::str_repr(c.in), c.want);
}

}  // namespace

namespace {

constexpr auto& hex = zt_hex::to_hex;

// Must write a list exactly as L does in the Python script below, since the two outputs are
// compared as text.
std::string hex_list(const std::vector<std::string>& xs) {
  std::string out = "[";
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) out += ',';
    out += hex(xs[i]);
  }
  out += ']';
  return out;
}

// Python's str methods on generated valid UTF-8: the characters are chosen so
// that Python's printable test agrees with the quoted form's fixed rule.
TEST(TextPython, GeneratedTextsMatchStrMethods) {
  // Space and comma stand twice so that the splits have more to cut. No surrogate may be added:
  // utf8 would encode it, but decode() in the script would raise an error.
  const std::uint32_t pool[] = {'a', 'b', 'Z', '0', ' ', ' ', ',', ',', '\'', '"', '\\', '\t', '\n', '\r', 0x0B,
                                0x0C, 0x1C, 0x1F, 0x00, 0x1B, 0x7F, 0x85, 0xA0, 0xAD, 0xE9, 0x3A3, 0x4E2D,
                                0x1F600, 0x200B, 0x2028, 0x2029, 0x3000, 0x1680, 0xFEFF, 0xE0001, 0x2014};
  // The fixed seed, with % in place of a library distribution, gives the same texts on each run
  // and platform, so a failing case can be repeated.
  std::mt19937 rng(99);
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    std::string t;
    // Lengths run from 0 to 9, so empty texts occur too.
    int n = static_cast<int>(rng() % 10);
    for (int k = 0; k < n; ++k) t += utf8(pool[rng() % std::size(pool)]);
    texts.push_back(t);
  }
  std::string input;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The slice start runs from -3 to 3 and the split limit from -1 to 3. As 7 and 5 share no
    // factor, 35 texts in a row meet all the pairs.
    input += std::to_string(static_cast<int>(i % 7) - 3);
    input += ' ';
    input += std::to_string(static_cast<int>(i % 5) - 1);
    input += ' ';
    // An empty field would vanish in the script's line.split() and leave two values for three
    // names. The dash is no hex digit, so it cannot be taken for a text.
    input += hex(texts[i]).empty() ? "-" : hex(texts[i]);
    input += '\n';
  }
  const char* script =
      "import sys\n"
      "H = lambda s: s.encode('utf-8').hex()\n"
      "L = lambda xs: '[' + ','.join(H(x) for x in xs) + ']'\n"
      "for line in sys.stdin:\n"
      "    a, m, t = line.split()\n"
      "    a, m = int(a), int(m)\n"
      "    t = '' if t == '-' else bytes.fromhex(t).decode()\n"
      "    print(H(t.strip()), H(t.rstrip()), L(t.split()), L(t.splitlines()), L(t.split(',', m)),\n"
      "          H(t[a:a + 4]), H(t[a:]), H(t.ljust(6)), H(t.rjust(6)), H(repr(t)), len(t))\n";
  std::vector<std::string> rows = zt::python_lines(script, input).lines;
  // Stops here if the script gave too few rows, as rows[i] below would read past the end.
  ASSERT_EQ(rows.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    // Both numbers must be worked out as they were for the input, or the two sides would cut at
    // different places.
    const long long a = static_cast<long long>(i % 7) - 3;
    const int m = static_cast<int>(i % 5) - 1;
    // The fields follow the order of the script's print, with one space between them as print puts
    // there.
    std::string ours = cat(hex(vove::strip(t)), " ", hex(vove::rstrip(t)), " ", hex_list(vove::split_ws(t)), " ",
                           hex_list(vove::splitlines(t)), " ", hex_list(vove::split(t, ",", m)), " ");
    // INT64_MAX stands for the open end of t[a:]. With a start of -3 the other slice stops at 1,
    // so a negative start meets a positive stop.
    ours += cat(hex(vove::cpslice(t, a, a + 4)), " ",
                hex(vove::cpslice(t, a, INT64_MAX)), " ", hex(vove::ljust(t, 6)), " ", hex(vove::rjust(t, 6)), " ",
                hex(vove::str_repr(t)), " ", std::to_string(vove::cplen(t)));
    EXPECT_EQ(ours, rows[i]) << vove::str_repr(t);
  }
}

}  // namespace
