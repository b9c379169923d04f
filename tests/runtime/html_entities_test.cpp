// Character references: the named table, numeric values, html.unescape's
// rules (with python3 as the oracle on generated text) and html.escape.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "markup_oracle.h"
#include "runtime/html.h"
#include "runtime/text.h"

namespace {

using vove::utf8;
// Taken from the array itself, so the shape test below notices an added or lost row.
constexpr std::size_t kEntities = sizeof vove::html5::ENTITIES / sizeof vove::html5::ENTITIES[0];

// The comma fold appends the parts from left to right; each must be something std::string::append
// takes as a single argument.
template <typename... T>
std::string cat(const T&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

TEST(HtmlEntities, TableIsSortedWithTheKnownShape) {
  ASSERT_EQ(kEntities, 2231u);
  std::size_t semi = 0, legacy = 0, pairs = 0;
  for (std::size_t i = 0; i < kEntities; ++i) {
    const auto& e = vove::html5::ENTITIES[i];
    // Strictly less also rules out duplicate names, and strcmp compares as unsigned bytes, the
    // order the Python list is sorted into in the next test.
    if (i) {
      EXPECT_LT(std::strcmp(vove::html5::ENTITIES[i - 1].name, e.name), 0) << e.name;
    }
    std::size_t len = std::strlen(e.name);
    if (e.name[len - 1] == ';') {
      ++semi;
    } else {
      ++legacy;
      // Every legacy name also exists with its ";" and the same value.
      std::string full = cat(std::string(e.name), ";");
      const auto* twin = vove::html_detail::find_entity(full.data(), full.size());
      // Has to stop the test here, because the next line dereferences twin.
      ASSERT_NE(twin, nullptr) << e.name;
      EXPECT_EQ(twin->cp1, e.cp1);
    }
    // A zero cp2 means the name stands for a single code point.
    if (e.cp2) ++pairs;
  }
  // Every name falls in one of the first two groups, so 2125 + 106 must give the 2231 rows; the
  // pairs are counted across both.
  EXPECT_EQ(semi, 2125u);
  EXPECT_EQ(legacy, 106u);
  EXPECT_EQ(pairs, 93u);
}

TEST(HtmlEntities, TableEqualsPythonsList) {
  // Prints one row per name, with its code points in hex, sorted by encoded bytes to match the
  // table's order. The single input line "go" only makes the loop run once; its content is not
  // used.
  const char* script =
      "import html.entities\n"
      "for line in sys.stdin:\n"
      "    t = html.entities.html5\n"
      "    E('\\n'.join('%s %s' % (k, ' '.join('%X' % ord(c) for c in t[k])) for k in sorted(t, key=str.encode)))\n";
  std::string want = zt_markup::py_each(script, {"go"})[0];
  std::string ours;
  char buf[32];
  for (std::size_t i = 0; i < kEntities; ++i) {
    const auto& e = vove::html5::ENTITIES[i];
    if (i) ours += '\n';
    ours += e.name;
    // The same "name HEX HEX" layout as the script, so both lists can be compared as one string.
    std::snprintf(buf, sizeof buf, " %X", e.cp1);
    ours += buf;
    if (e.cp2) {
      std::snprintf(buf, sizeof buf, " %X", e.cp2);
      ours += buf;
    }
  }
  EXPECT_EQ(ours, want);
}

TEST(HtmlEntities, ExactLookupDistinguishesTheSemicolon) {
  struct Case { const char* name; std::uint32_t cp1, cp2; };
  // The semicolon is part of the key: "amp" and "amp;" are separate entries. Case counts too,
  // since "AMP" is found while "Amp;" below is not.
  const Case found[] = {
      {"amp;", '&', 0}, {"amp", '&', 0}, {"AMP", '&', 0}, {"NotEqualTilde;", 0x2242, 0x338},
      {"CounterClockwiseContourIntegral;", 0x2233, 0}, {"nbsp", 0xA0, 0}, {"AElig", 0xC6, 0},
  };
  for (const auto& c : found) {
    const auto* e = vove::html_detail::find_entity(c.name, std::strlen(c.name));
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->cp1, c.cp1) << c.name;
    EXPECT_EQ(e->cp2, c.cp2) << c.name;
  }
  for (const char* name : {"Amp;", "ampx", "", "am", "amp;;", "notit;", "CounterClockwiseContourIntegral;x"})
    EXPECT_EQ(vove::html_detail::find_entity(name, std::strlen(name)), nullptr) << name;
  // The length counts the NUL, so the name is four bytes long; a comparison that stopped at the
  // terminator would wrongly match "amp".
  EXPECT_EQ(vove::html_detail::find_entity("amp\0", 4), nullptr);
  // Both code points are written: U+2242 as E2 89 82, then U+0338 as CC B8.
  EXPECT_EQ(vove::html_detail::ent_text(*vove::html_detail::find_entity("NotEqualTilde;", 14)),
            "\xE2\x89\x82\xCC\xB8");
}

TEST(HtmlEntities, NumericValues) {
  struct Case { std::uint64_t n; std::string want; };
  // Zero, surrogates and values above 0x10FFFF become U+FFFD. Most control characters and the
  // noncharacters vanish, while tab, newline, form feed and carriage return stay. 0x80 to 0x9F
  // follow Windows-1252, so 0x80 gives U+20AC, and 0x81, which has no mapping there, stays itself.
  const Case cases[] = {
      {13, "\r"}, {0, utf8(0xFFFD)}, {0x80, utf8(0x20AC)}, {0x81, utf8(0x81)}, {0x8D, utf8(0x8D)},
      {0x8F, utf8(0x8F)}, {0x90, utf8(0x90)}, {0x9D, utf8(0x9D)}, {0x9F, utf8(0x178)}, {0x99, utf8(0x2122)},
      {0xD800, utf8(0xFFFD)}, {0xDFFF, utf8(0xFFFD)}, {0x110000, utf8(0xFFFD)}, {~0ULL, utf8(0xFFFD)},
      {1, ""}, {8, ""}, {11, ""}, {14, ""}, {0x1F, ""}, {0x7F, ""}, {0xFDD0, ""}, {0xFDEF, ""},
      {0xFFFE, ""}, {0xFFFF, ""}, {0x1FFFE, ""}, {0x10FFFF, ""},
      {9, "\t"}, {10, "\n"}, {12, "\f"}, {32, " "}, {0xA0, utf8(0xA0)}, {0xFDCF, utf8(0xFDCF)},
      {0xFDF0, utf8(0xFDF0)}, {0x10FFFD, utf8(0x10FFFD)},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::html_detail::charref(c.n), c.want) << c.n;
  // The Windows-1252 row for every byte of 0x80..0x9F, checked against the
  // codec for the 27 bytes it defines.
  const std::string cp1252 =
      "\xE2\x82\xAC\xC2\x81\xE2\x80\x9A\xC6\x92\xE2\x80\x9E\xE2\x80\xA6\xE2\x80\xA0\xE2\x80\xA1"
      "\xCB\x86\xE2\x80\xB0\xC5\xA0\xE2\x80\xB9\xC5\x92\xC2\x8D\xC5\xBD\xC2\x8F"
      "\xC2\x90\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA2\xE2\x80\x93\xE2\x80\x94"
      "\xCB\x9C\xE2\x84\xA2\xC5\xA1\xE2\x80\xBA\xC5\x93\xC2\x9D\xC5\xBE\xC5\xB8";
  std::string ours;
  for (std::uint64_t n = 0x80; n <= 0x9F; ++n) ours += vove::html_detail::charref(n);
  EXPECT_EQ(ours, cp1252);
}

TEST(HtmlEntities, UnescapeRules) {
  const std::string a40(40, 'q');
  struct Case { std::string in, want; };
  // A name without an exact match falls back to its longest known prefix: "&notit;" has no entry,
  // so "not" is replaced and "it;" stays, while "&notin;" matches whole. Digits end at the first
  // character that doesn't fit, so "&#65x" gives "Ax". Output is not scanned again, which is why
  // "&ampamp;" yields "&amp;" and not "&".
  const Case cases[] = {
      {"", ""},
      {"no ampersand \xC3\xA9", "no ampersand \xC3\xA9"},
      {"bad \xFF\xC3 utf8", "bad \xFF\xC3 utf8"},
      {"&", "&"}, {"a & b", "a & b"}, {"&;", "&;"}, {"&#;", "&#;"}, {"&#x;", "&#x;"}, {"&#xyz", "&#xyz"},
      {"&#", "&#"}, {"&#x", "&#x"}, {"x&", "x&"},
      {"&#65;", "A"}, {"&#x41;", "A"}, {"&#X41", "A"}, {"&#0065", "A"}, {"&#65x", "Ax"}, {"&#x41g", "Ag"},
      {"&#65;;", "A;"},
      {"&#0;", utf8(0xFFFD)}, {"&#13;", "\r"}, {"&#128;", utf8(0x20AC)}, {"&#129;", utf8(0x81)},
      {"&#x1;", ""}, {"&#11;", ""}, {"&#127;", ""}, {"&#xFFFF;", ""},
      {"&#xD800;", utf8(0xFFFD)}, {"&#1114112;", utf8(0xFFFD)}, {"&#99999999999999999999;", utf8(0xFFFD)},
      {"&#x0000000000000000041;", "A"},
      {"&amp;", "&"}, {"&amp", "&"}, {"&AMP;", "&"}, {"&Amp;", "&Amp;"}, {"&ampx", "&x"}, {"&ampfoo;", "&foo;"},
      {"&lt;&gt;", "<>"}, {"&nbsp", utf8(0xA0)}, {"&notit;", cat(utf8(0xAC), "it;")}, {"&notin;", utf8(0x2209)},
      {"&NotEqualTilde;", cat(utf8(0x2242), utf8(0x338))},
      {"&am;", "&am;"}, {"&a", "&a"}, {"&ampamp;", "&amp;"},
      {"&amp\r;", "&\r;"},  // a carriage return may sit inside a name
      {cat("&", a40), cat("&", a40)},
      {cat("&amp", a40), cat("&", a40)},  // the 32-letter name still has the prefix
      {cat("&", std::string(29, 'x'), "amp;"), cat("&", std::string(29, 'x'), "amp;")},
      {"&CounterClockwiseContourIntegral;", utf8(0x2233)},
      {"&CounterClockwiseContourIntegralX;", "&CounterClockwiseContourIntegralX;"},
      {"caf\xC3\xA9 &eacute; \xF0\x9F\x98\x80", "caf\xC3\xA9 \xC3\xA9 \xF0\x9F\x98\x80"},
      {"&\xC3\xA9;", "&\xC3\xA9;"},
      {"&#x10FFFF;&#x10FFFD", utf8(0x10FFFD)},
      {"&amp&lt", "&<"}, {"&&amp;", "&&"}, {"&#&#65;", "&#A"},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::html_unescape(c.in), c.want) << vove::str_repr(c.in);
}

// Generated text full of near-references, compared with python3.
TEST(HtmlEntities, UnescapeMatchesPythonOnGeneratedText) {
  // The engine's sequence is fixed by the standard and only % is applied to it, so the same cases
  // come up on every platform.
  std::mt19937 rng(1401);
  const std::vector<std::string> atoms = {
      "&", "#", "x", "X", ";", "0", "1", "9", "a", "f", "g", "amp", "lt", "not", "in", "it", "nbsp", "copy",
      "AElig", "eacute", "NotEqualTilde", "CounterClockwiseContourIntegral", " ", "\t", "\n", "\r", "<",
      "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "12", "128", "x80", "xD800", "1114111", "0000",
      "99999999", "FFFE", "fdd0", "7f", "13", "0", "=", "zz"};
  std::vector<std::string> cases;
  for (int i = 0; i < 4000; ++i) {
    std::string s;
    int len = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < len; ++k) {
      const std::string& a = atoms[rng() % atoms.size()];
      // About one atom in three gets an extra "&", so references often start in the middle of
      // other text or run into each other.
      if (rng() % 3 == 0) s += '&';
      s += a;
    }
    cases.push_back(s);
  }
  // Lengths 31, 32 and 33 straddle the 32-letter limit on a name.
  cases.push_back(cat("&", std::string(31, 'a'), ";"));
  cases.push_back(cat("&", std::string(32, 'a'), ";"));
  cases.push_back(cat("&", std::string(33, 'a'), ";"));
  // The atoms include newlines, so a case can't travel as a plain line; D(line) gives back its
  // bytes.
  std::vector<std::string> want =
      zt_markup::py_each("import html\nfor line in sys.stdin: E(html.unescape(D(line).decode()))\n", cases);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(vove::html_unescape(cases[i]), want[i]) << vove::str_repr(cases[i]);
}

TEST(HtmlEntities, EscapeMatchesPython) {
  const std::vector<std::string> cases = {"", "plain", "a&b<c>d\"e'f", "&amp;", "\xC3\xA9<\xE4\xB8\xAD>", "'\"'"};
  // Each answer holds both forms, with and without quote escaping, joined by "|", which none of
  // the inputs contains.
  std::vector<std::string> want = zt_markup::py_each(
      "import html\nfor line in sys.stdin:\n    s = D(line).decode()\n    E(html.escape(s) + '|' + html.escape(s, False))\n",
      cases);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(cat(vove::html_escape(cases[i]), "|", vove::html_escape(cases[i], false)), want[i]) << cases[i];
}

}  // namespace
