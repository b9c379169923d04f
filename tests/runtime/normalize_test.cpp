// Unicode normalisation: the tables' shape, the telling cases, the whole
// NormalizationTest of Unicode 15.1 (data/normalization_test.txt, written by
// the table generator) and random mixed text against Python's unicodedata.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "py_oracle.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "runtime/unicodedata.h"
#include "support/harness.h"
#include "support/hex_text.h"

namespace {

using vove::uni::normalize;

// Builds UTF-8 from bare code point numbers, so cases can name marks and unassigned values that
// would be unreadable as literals.
std::string u8(std::initializer_list<std::uint32_t> cps) { return vove::uni::from_u32(cps); }

// Writes text as uppercase hex code points of at least four digits with single spaces between, so
// "A" followed by U+030A gives "0041 030A". The Python script below prints the same format, and
// the two are compared as strings. The buffer holds a space, up to eight digits and the
// terminator.
std::string hex_cps(const std::string& text) {
  std::string out;
  char buf[16];
  for (std::uint32_t c : vove::uni::to_u32(text)) {
    snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", c);
    out += buf;
  }
  return out;
}

// Pins the layout that the lookups rely on: sorted rows, a densely packed pool and known totals. A
// regenerated table with different contents has to change these numbers too.
TEST(Normalize, TablesHaveTheirShape) {
  using namespace vove::uni::data;
  EXPECT_EQ(DEC[0][0], 0xA0u);
  EXPECT_EQ(DEC[std::size(DEC) - 1][0], 0x2FA1Du);
  std::size_t canonical = 0, pool = 0;
  std::map<std::uint32_t, int> lengths;
  for (std::size_t i = 0; i < std::size(DEC); ++i) {
    if (i) {
      // Strictly ascending, so a code point has at most one row.
      EXPECT_LT(DEC[i - 1][0], DEC[i][0]);
    }
    // The second column packs three things: bits 0 to 19 are the offset into POOL, bits 20 to 24
    // the length, and bit 25 marks a compatibility mapping. The bits above must be zero.
    std::uint32_t info = DEC[i][1];
    EXPECT_EQ(info >> 26, 0u);
    EXPECT_EQ(info & 0xFFFFF, pool) << "entries share no pool space and keep their order";
    // Five bits allow lengths up to 31; the longest mapping counted below has 18 code points.
    std::uint32_t n = (info >> 20) & 31;
    pool += n;
    ++lengths[n];
    if (!(info & (1u << 25))) ++canonical;
  }
  // The running sum has reached the end of the pool, so no tail is left unreferenced. With the
  // lengths below that is 3683 + 2*1674 + 3*411 + 4*67 + 5*16 + 6*3 + 7 + 8 + 18 = 8663.
  EXPECT_EQ(pool, std::size(POOL));
  EXPECT_EQ(canonical, 2061u);
  EXPECT_EQ(lengths, (std::map<std::uint32_t, int>{
                         {1, 3683}, {2, 1674}, {3, 411}, {4, 67}, {5, 16}, {6, 3}, {7, 1}, {8, 1}, {18, 1}}));
  // A CCC row is first code point, last code point and combining class, both ends included.
  EXPECT_EQ(CCC[0][0], 0x300u);
  EXPECT_EQ(CCC[0][1], 0x314u);
  EXPECT_EQ(CCC[0][2], 230u);
  EXPECT_EQ(CCC[std::size(CCC) - 1][0], 0x1E94Au);
  EXPECT_EQ(CCC[std::size(CCC) - 1][2], 7u);
  for (std::size_t i = 1; i < std::size(CCC); ++i) {
    EXPECT_LE(CCC[i][0], CCC[i][1]);
    // Maximal runs: touching ranges differ in class.
    EXPECT_TRUE(CCC[i - 1][1] + 1 < CCC[i][0] || CCC[i - 1][2] != CCC[i][2]) << i;
  }
  std::set<std::uint32_t> excl(std::begin(EXCL), std::end(EXCL));
  // Going through a set makes this a count of distinct exclusions, so a repeated entry could not
  // make up for a lost one.
  EXPECT_EQ(excl.size(), 81u);
  EXPECT_TRUE(excl.count(0x958) && excl.count(0xFB4E) && excl.count(0x2ADC) && excl.count(0x1D1C0));
}

TEST(Normalize, CompositionMapHoldsThePrimaryComposites) {
  // Every canonical pair that composes back to its code point is one entry of
  // the map; exactly 941 of them.
  using namespace vove::uni::data;
  int pairs = 0;
  for (const auto& row : DEC) {
    std::uint32_t n = (row[1] >> 20) & 31;
    // Compatibility mappings and canonical ones of another length are passed over: a singleton
    // such as U+212B has no pair to compose from.
    if ((row[1] & (1u << 25)) || n != 2) continue;
    const std::uint32_t* m = POOL + (row[1] & 0xFFFFF);
    // compose_pair gives 0 for a pair that does not compose. No row has code point 0, so excluded
    // pairs simply drop out of the count.
    if (vove::uni::compose_pair(m[0], m[1]) == row[0]) ++pairs;
  }
  EXPECT_EQ(pairs, 941);
  EXPECT_EQ(vove::uni::compose_pair('A', 0x30A), 0xC5u);
  EXPECT_EQ(vove::uni::compose_pair(0x915, 0x93C), 0u);    // excluded
  EXPECT_EQ(vove::uni::compose_pair(0x308, 0x301), 0u);    // U+0344 is a non-starter decomposition
  // Hangul follows arithmetic: 0xAC00 + (L * 21 + V) * 28 + T, with L, V and T counted from
  // 0x1100, 0x1161 and 0x11A7. Here all three are 0; in the next line T is 1.
  EXPECT_EQ(vove::uni::compose_pair(0x1100, 0x1161), 0xAC00u);
  EXPECT_EQ(vove::uni::compose_pair(0xAC00, 0x11A8), 0xAC01u);
  EXPECT_EQ(vove::uni::compose_pair(0xAC01, 0x11A8), 0u);  // already has a trailing consonant
  EXPECT_EQ(vove::uni::compose_pair(0xAC00, 0x11A7), 0u);  // not a real trailing consonant
  // The last L and V without a trailing consonant: (18 * 21 + 20) * 28 = 0x2B88, which gives
  // 0xD788, 27 below the last syllable.
  EXPECT_EQ(vove::uni::compose_pair(0x1112, 0x1175), 0xD7A3u - 27);
}

// Each row isolates one rule. For a, U+0301, U+0316 the classes are 230 and 220, so ordering puts
// U+0316 first; it does not block U+0301, since its class is lower, and NFC yields U+00E1 U+0316.
// In e, U+0302, U+0302 the second mark has the class of the first and finds no composite with
// U+00EA, so it stays.
TEST(Normalize, TellingCases) {
  struct Case {
    const char* form;
    std::string in, out;
  };
  const std::string a_ring = u8({0xC5});
  const Case cases[] = {
      {"NFD", a_ring, u8({'A', 0x30A})},
      {"NFC", u8({'A', 0x30A}), a_ring},
      {"NFC", u8({0x212B}), a_ring},  // singleton
      {"NFKC", u8({0xFB01}), "fi"},
      {"NFC", u8({0xFB01}), u8({0xFB01})},
      {"NFKC", u8({0x2100}), "a/c"},
      {"NFKD", u8({0x2100}), "a/c"},
      {"NFD", u8({0xD55C}), u8({0x1112, 0x1161, 0x11AB})},
      {"NFC", u8({0x1112, 0x1161, 0x11AB}), u8({0xD55C})},
      {"NFC", u8({0x1100, 0x1161}), u8({0xAC00})},
      {"NFD", u8({'a', 0x301, 0x316}), u8({'a', 0x316, 0x301})},
      {"NFC", u8({'a', 0x301, 0x316}), u8({0xE1, 0x316})},
      {"NFD", u8({0x958}), u8({0x915, 0x93C})},
      {"NFC", u8({0x958}), u8({0x915, 0x93C})},
      {"NFC", u8({0x344}), u8({0x308, 0x301})},
      {"NFKD", u8({0xFDFA}), u8({0x635, 0x644, 0x649, ' ', 0x627, 0x644, 0x644, 0x647, ' ', 0x639,
                                                 0x644, 0x64A, 0x647, ' ', 0x648, 0x633, 0x644, 0x645})},
      // Marks before the first starter stay; equal classes keep their order.
      {"NFC", u8({0x301, 'a'}), u8({0x301, 'a'})},
      {"NFD", u8({'a', 0x301, 0x300}), u8({'a', 0x301, 0x300})},
      {"NFC", u8({'a', 0x301, 0x300}), u8({0xE1, 0x300})},
      // A blocked mark does not compose; an unblocked later one does.
      {"NFC", u8({'a', 0x323, 0x302}), u8({0x1EAD})},
      {"NFC", u8({'e', 0x302, 0x302}), u8({0xEA, 0x302})},
      // Invalid UTF-8 is read as Latin-1.
      {"NFC", "\xFF", "\xC3\xBF"},
      {"NFD", "\xFF", "y\xCC\x88"},
      {"NFD", "\xE9", "e\xCC\x81"},
      {"NFC", "a\x80z", "a\xC2\x80z"},
      {"NFC", "\xC3", "\xC3\x83"},       // a lead byte cut by the end of the text
      {"NFC", "\xF8\x41", "\xC3\xB8\x41"},  // never a lead byte
      {"NFC", "", ""},
      {"NFKC", "plain ASCII stays", "plain ASCII stays"},
  };
  // Both sides go through hex_cps so that a mismatch prints code points instead of marks drawn
  // over each other.
  for (const auto& c : cases) EXPECT_EQ(hex_cps(normalize(c.form, c.in)), hex_cps(c.out)) << c.form << " " << hex_cps(c.in);
}

// Form names must match exactly: wrong case, a trailing space, a cut name and a wrong last letter
// each have to throw.
TEST(Normalize, UnknownFormsAreRefused) {
  for (const char* form : {"nfc", "NFKC ", "", "NF", "NFDC", "NFKX"}) {
    try {
      normalize(form, "x");
      // Reached only when normalize returns instead of throwing; an exception of another type
      // leaves the handler below and fails the test as well.
      ADD_FAILURE() << form;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "invalid normalization form");
    }
  }
}

// Turns one column of the data file into UTF-8: "0044 0307" becomes two code points. Any run of
// white space separates them, and a blank field gives an empty string.
std::string from_hex_field(const std::string& field) {
  std::vector<std::uint32_t> cps;
  std::istringstream in(field);
  std::string h;
  while (in >> h) cps.push_back(static_cast<std::uint32_t>(std::stoul(h, nullptr, 16)));
  return vove::uni::from_u32(cps);
}

TEST(Normalize, ConformanceWithTheUnicodeTestData) {
  std::ifstream f(std::string(zt::source_dir()) + "/tests/runtime/data/normalization_test.txt");
  ASSERT_TRUE(f) << "normalization_test.txt";
  std::string line, part;
  // Collects the source characters of part 1, which the sweep at the end has to leave out because
  // they may change under some form.
  std::set<std::uint32_t> part1;
  int cases = 0;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A part header applies to the lines after it until the next header.
    if (line[0] == '@') {
      part = line;
      continue;
    }
    std::vector<std::string> c;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, ';')) c.push_back(from_hex_field(field));
    // Five columns are used: source, NFC, NFD, NFKC and NFKD. Further fields on the line are split
    // off too but ignored.
    ASSERT_GE(c.size(), 5u) << line;
    ++cases;
    if (part == "@Part1") part1.insert(vove::uni::to_u32(c[0])[0]);
    // The invariants the data file states for its five columns.
    for (int i : {0, 1, 2}) {
      EXPECT_EQ(hex_cps(normalize("NFC", c[i])), hex_cps(c[1])) << line;
      EXPECT_EQ(hex_cps(normalize("NFD", c[i])), hex_cps(c[2])) << line;
    }
    // The compatibility columns are already folded, so even the canonical forms lead to columns
    // four and five, not back to two and three.
    for (int i : {3, 4}) {
      EXPECT_EQ(hex_cps(normalize("NFC", c[i])), hex_cps(c[3])) << line;
      EXPECT_EQ(hex_cps(normalize("NFD", c[i])), hex_cps(c[4])) << line;
    }
    for (int i : {0, 1, 2, 3, 4}) {
      EXPECT_EQ(hex_cps(normalize("NFKC", c[i])), hex_cps(c[3])) << line;
      EXPECT_EQ(hex_cps(normalize("NFKD", c[i])), hex_cps(c[4])) << line;
    }
    if (HasFailure()) return;  // one broken line says enough
  }
  // Keeps a truncated or nearly empty data file from passing with hardly any cases.
  EXPECT_GT(cases, 19000);
  // Every code point outside part 1 is its own normal form in all four.
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (part1.count(cp)) continue;
    std::string s = vove::utf8(cp);
    for (const char* form : {"NFC", "NFD", "NFKC", "NFKD"})
      ASSERT_EQ(normalize(form, s), s) << form << " U+" << std::hex << cp;
  }
}

// Checks the lookup against a plain walk over the ranges. Both cp and r only move forward, which
// works because the ranges ascend. The sweep runs a little past 0x10FFFF, where the class must be
// 0.
TEST(Normalize, CombiningClassOfEveryCodePoint) {
  using vove::uni::data::CCC;
  std::size_t r = 0;
  for (std::uint32_t cp = 0; cp <= 0x110010; ++cp) {
    while (r < std::size(CCC) && CCC[r][1] < cp) ++r;
    // Row r is now the first one ending at or after cp, so cp belongs to it exactly when the row
    // has started: 0x2FF gives 0, 0x300 gives 230.
    std::uint32_t want = r < std::size(CCC) && CCC[r][0] <= cp ? CCC[r][2] : 0;
    ASSERT_EQ(vove::uni::combining_class(cp), want) << std::hex << cp;
  }
}

TEST(Normalize, WholeTextAndPieceByPieceAgree) {
  // normalize works through the text in independent segments; the steps
  // applied to the whole text at once must give the same, for random bytes
  // (invalid UTF-8 included) and random runs of interesting characters.
  const std::uint32_t interesting[] = {'a', 'A', 'e', ' ', 0xC5, 0xE9, 0x300, 0x301, 0x316, 0x323, 0x344, 0x345,
                                       0x958, 0x93C, 0x915, 0x1100, 0x1161, 0x11A8, 0xAC00, 0xAC01, 0xD55C, 0x212B,
                                       0xFB01, 0x2100, 0x1E0A, 0x0F73, 0x0F71, 0x0F72, 0x0F80, 0xB47, 0xB3E, 0x1D15E,
                                       0x1D165, 0x3099, 0x304B, 0x110000, 0x1FFFFF, 0xD800, 0x0CD5, 0x0CC6};
  // A fixed seed makes a failing round come back on the next run.
  std::mt19937 rng(99);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // Odd rounds take up to 15 raw bytes, even rounds up to 11 chosen code points; either may be
    // empty.
    if (i % 2) {
      for (std::size_t n = rng() % 16; n > 0; --n) text.push_back(static_cast<char>(rng() % 256));
    } else {
      std::vector<std::uint32_t> cps(rng() % 12);
      for (auto& c : cps) c = interesting[rng() % std::size(interesting)];
      text = vove::uni::from_u32(cps);
    }
    for (const char* form : {"NFC", "NFD", "NFKC", "NFKD"}) {
      std::vector<std::uint32_t> all;
      // The third letter is K in NFKC and NFKD alone, and it selects the compatibility mappings.
      for (std::uint32_t c : vove::uni::to_u32(text)) vove::uni::decompose(c, form[2] == 'K', all);
      // Ordering has to come before composition, which judges whether a mark is blocked by the
      // classes standing before it.
      vove::uni::canonical_order(all);
      // For the three-letter names form[3] is the terminating zero, so NFC is recognised by its
      // third letter and NFKC by its fourth.
      if (form[3] == 'C' || form[2] == 'C') vove::uni::compose(all);
      ASSERT_EQ(zt_hex::to_hex(normalize(form, text)), zt_hex::to_hex(vove::uni::from_u32(all)))
          << form << " " << zt_hex::to_hex(text);
    }
  }
}

TEST(Normalize, RandomTextAgreesWithPython) {
  // Python's unicodedata holds Unicode 14; normalisation data of characters
  // assigned then has not changed since, so text drawn from them must agree.
  // The pool mixes starters that compose, marks of many classes, Hangul in
  // both forms, compatibility characters and plain ASCII.
  std::vector<std::uint32_t> pool;
  // Every seventh character gives 14 ASCII entries, enough to mix in without crowding out the
  // marks.
  for (std::uint32_t c = 0x20; c < 0x7F; c += 7) pool.push_back(c);
  for (std::uint32_t c = 0xA0; c < 0x250; ++c) pool.push_back(c);
  for (std::uint32_t c = 0x300; c < 0x370; ++c) pool.push_back(c);
  for (std::uint32_t c : {0x591u, 0x5B0u, 0x5C4u, 0x610u, 0x64Bu, 0x670u, 0x93Cu, 0x94Du, 0x9BCu, 0x9BEu, 0x9C7u,
                          0x9D7u, 0xB3Eu, 0xB47u, 0xB56u, 0xB57u, 0xBC6u, 0xBBEu, 0xBD7u, 0xCC6u, 0xCC2u, 0xCD5u,
                          0xE38u, 0xE48u, 0xF71u, 0xF72u, 0xF80u, 0x1B05u, 0x1B35u, 0x3099u, 0x309Au, 0x304Bu,
                          0x30A6u, 0x1100u, 0x1101u, 0x1161u, 0x1162u, 0x11A8u, 0x11A7u, 0x11C2u, 0xAC00u, 0xAC01u,
                          0xD7A3u, 0x1E00u, 0x1E9Bu, 0x1EA0u, 0x1F00u, 0x1F80u, 0x1FC1u, 0x2126u, 0x212Bu, 0x2100u,
                          0x2460u, 0x3300u, 0xF900u, 0xFB01u, 0xFB1Du, 0xFDFAu, 0xFF21u, 0xFF76u, 0xFF9Eu, 0x1D15Eu,
                          0x1D165u, 0x1D16Du, 0x1D400u, 0x2F800u, 0x0958u, 0x0344u, 0x0F73u, 0x0F75u, 0x0F81u})
    pool.push_back(c);
  std::mt19937 rng(20240115);
  // The same text in two shapes: cases holds the lines sent to Python, texts the UTF-8 given to
  // normalize. Equal indexes belong together.
  std::vector<std::string> cases;
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    // At least one code point, so no case becomes a blank line.
    std::vector<std::uint32_t> cps(1 + rng() % 12);
    for (auto& c : cps) c = pool[rng() % pool.size()];
    std::string hex;
    for (std::uint32_t c : cps) {
      if (!hex.empty()) hex += ' ';
      // Decimal despite the variable's name, because the script reads each number with int(x).
      hex += std::to_string(c);
    }
    cases.push_back(hex);
    texts.push_back(vove::uni::from_u32(cps));
  }
  // Answers each input line with one line: the four forms in the order of the loop below, joined
  // by '|'.
  const char* script = R"(
import sys, unicodedata
for line in sys.stdin:
    s = "".join(chr(int(x)) for x in line.split())
    print("|".join(" ".join("%04X" % ord(c) for c in unicodedata.normalize(f, s))
                   for f in ("NFC", "NFD", "NFKC", "NFKD")))
)";
  auto answers = zt_num::py_answers(script, cases);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string mine;
    for (const char* f : {"NFC", "NFD", "NFKC", "NFKD"}) {
      // The std::string makes this a comparison of text; two const char pointers would be compared
      // by address.
      if (f != std::string("NFC")) mine += '|';
      mine += hex_cps(normalize(f, texts[i]));
    }
    ASSERT_EQ(mine, answers[i]) << hex_cps(texts[i]);
  }
}

}  // namespace
