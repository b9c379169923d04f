// Unicode case mapping and property tables: the telling rows and edge cases,
// and every code point against Python 3.11's answers (Unicode 14) recorded in
// data/unicode_py14.txt, leaving out the code points whose data changed since.
#include "runtime/unicode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "runtime/text.h"
#include "support/harness.h"

namespace {

using vove::utf8;
// The last code point, itself included in the loops below; tables indexed by code point therefore
// need kMax + 1 entries.
constexpr std::uint32_t kMax = 0x10FFFF;

template <typename... T>
std::string cat(const T&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

// map_full appends to its first argument, so starting from an empty string leaves just the mapping
// of cp.
std::string full(std::uint32_t cp, int which) {
  std::string out;
  vove::ucase_detail::map_full(out, cp, which);
  return out;
}

TEST(Unicode, TellingRowsOfTheTables) {
  using namespace vove::ucase;
  EXPECT_EQ(CASED[0][0], 0x41u);
  EXPECT_EQ(CASED[0][1], 0x5Au);
  EXPECT_EQ(CASED[1][0], 0x61u);
  EXPECT_EQ(CASED[2][0], 0xAAu);
  EXPECT_EQ(CASED[2][1], 0xAAu);
  EXPECT_EQ(TITLE[0][0], 0x1C5u);
  EXPECT_EQ(TITLE[1][0], 0x1C8u);
  EXPECT_EQ(TITLE[2][0], 0x1CBu);
  // Sorted and disjoint, every range table.
  auto check = [](const std::uint32_t(*t)[2], std::size_t n, const char* name) {
    // The strict test on neighbours asks for a gap of at least one code point. After 0x41-0x5A a
    // run may start at 0x61, since 0x5B < 0x61, but one starting at 0x5B would fail: it should
    // have been merged into the first.
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_LE(t[i][0], t[i][1]) << name << " " << i;
      if (i) {
        EXPECT_LT(t[i - 1][1] + 1, t[i][0]) << name << " " << i;  // maximal runs
      }
    }
  };
  check(CASED, std::size(CASED), "CASED");
  check(CASE_IGNORABLE, std::size(CASE_IGNORABLE), "CASE_IGNORABLE");
  check(LOWER, std::size(LOWER), "LOWER");
  check(UPPER, std::size(UPPER), "UPPER");
  check(ALPHA, std::size(ALPHA), "ALPHA");
  check(NUMERIC, std::size(NUMERIC), "NUMERIC");
  // Strictly rising keys rule out duplicate rows as well as misplaced ones.
  for (std::size_t i = 1; i < std::size(SIMPLE); ++i) EXPECT_LT(SIMPLE[i - 1][0], SIMPLE[i][0]);
  for (std::size_t i = 1; i < std::size(SPECIAL); ++i) EXPECT_LT(SPECIAL[i - 1][0], SPECIAL[i][0]);
}

TEST(Unicode, FullMappings) {
  using vove::ucase_detail::Lower;
  using vove::ucase_detail::Title;
  using vove::ucase_detail::Upper;
  struct Case { std::uint32_t cp; int which; std::string want; };
  // A code point without a mapping comes back as itself, and so does 0x110000, which lies past the
  // last code point. One code point may grow into several: 0xDF becomes two letters, and its title
  // form differs from its upper form.
  const Case cases[] = {
      {0xDF, Upper, "SS"},
      {0xDF, Title, "Ss"},
      {0xDF, Lower, utf8(0xDF)},
      {0x130, Lower, cat("i", utf8(0x307))},
      {0x131, Upper, "I"},
      {0x149, Upper, cat(utf8(0x2BC), "N")},
      {0x1F80, Title, utf8(0x1F88)},
      {0x1F80, Upper, cat(utf8(0x1F08), utf8(0x399))},
      {0xFB00, Upper, "FF"},
      {0x1C6, Title, utf8(0x1C5)},
      {0x1C6, Upper, utf8(0x1C4)},
      {0x1C4, 2, utf8(0x1C5)},  // the tools pass the mapping as an int
      {0x1C5, Lower, utf8(0x1C6)},
      {0x212A, Lower, "k"},
      {0x1E9E, Lower, utf8(0xDF)},
      {0x3C2, Upper, utf8(0x3A3)},
      {0x10D50, Upper, utf8(0x10D50)},  // Unicode 16, so no mapping here
      {0x10D50, Lower, utf8(0x10D50)},
      {0x2603, Title, utf8(0x2603)},
      {0x110000, Lower, utf8(0x110000)},
  };
  for (const auto& c : cases) EXPECT_EQ(full(c.cp, c.which), c.want) << std::hex << c.cp << " " << c.which;
  std::string out;
  // The zero in the middle slot writes nothing, not a NUL byte, so two characters come out of
  // three slots.
  vove::ucase_detail::put(out, 0x46, 0, 0x66);
  EXPECT_EQ(out, "Ff");
}

TEST(Unicode, TextCaseFunctions) {
  const std::string S = utf8(0x3A3), s = utf8(0x3C3), fs = utf8(0x3C2), A = utf8(0x391), a = utf8(0x3B1);
  struct Case { std::string in, lower, upper, title; };
  // Lower-case sigma depends on its neighbours: it takes the final form when a cased letter comes
  // before it and none follows. In the row with "' x" the apostrophe is looked through and the
  // space ends the word, so the sigma is still final. A lone sigma has no letter before it and
  // stays ordinary. Title case starts a new word after an apostrophe or a digit, hence "They'Re
  // 3Rd-Rate".
  const Case cases[] = {
      {"", "", "", ""},
      {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE", "Stra\xC3\x9F" "e"},
      {"\xC3\x9F", "\xC3\x9F", "SS", "Ss"},
      {S, s, S, S},
      {cat(A, S), cat(a, fs), cat(A, S), cat(A, fs)},
      {cat(A, S, "' x"), cat(a, fs, "' x"), cat(A, S, "' X"), cat(A, fs, "' X")},
      {cat(A, S, A), cat(a, s, a), cat(A, S, A), cat(A, s, a)},
      {cat(" ", S, A), cat(" ", s, a), cat(" ", S, A), cat(" ", S, a)},
      {"they're 3rd-rate", "they're 3rd-rate", "THEY'RE 3RD-RATE", "They'Re 3Rd-Rate"},
      {"\xC7\x86" "ungla", "\xC7\x86" "ungla", "\xC7\x84" "UNGLA", "\xC7\x85" "ungla"},
      {"\xC4\xB0stanbul", cat("i", utf8(0x307), "stanbul"), "\xC4\xB0STANBUL", "\xC4\xB0stanbul"},
      {"\xEF\xAC\x80" "ort", "\xEF\xAC\x80" "ort", "FFORT", "Ffort"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vove::lower(c.in), c.lower) << c.in;
    EXPECT_EQ(vove::upper(c.in), c.upper) << c.in;
    EXPECT_EQ(vove::title(c.in), c.title) << c.in;
  }
  // A stray byte is a piece of its own, decoded by its length: 0xFF is read
  // as U+00FF and mapped like it.
  EXPECT_EQ(vove::upper("a\xFF" "b"), cat("A", utf8(0x178), "B"));
}

TEST(Unicode, TextClassTests) {
  struct Case { std::string in; bool digit, up, low; };
  // The upper and lower tests skip characters without case but need at least one cased letter, so
  // "ABC 1!" is upper while "123" is neither. The empty string fails all three.
  const Case cases[] = {
      {"", false, false, false},
      {"123", true, false, false},
      {"\xC2\xB2", true, false, false},   // superscript two
      {"\xC2\xBD", false, false, false},  // one half: numeric, not a digit
      {"\xD9\xA1\xD9\xA2", true, false, false},
      {"ABC 1!", false, true, false},
      {"abc 1!", false, false, true},
      {"Abc", false, false, false},
      {"\xC7\x85", false, false, false},  // a title-case letter is neither
      {"\xC7\x84" "X", false, true, false},
      {"\xCA\xB0", false, false, true},   // modifier letter small h: Lowercase
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vove::isdigit_str(c.in), c.digit) << c.in;
    EXPECT_EQ(vove::isupper_str(c.in), c.up) << c.in;
    EXPECT_EQ(vove::islower_str(c.in), c.low) << c.in;
  }
}

TEST(Unicode, CategoryTable) {
  using vove::uni::category;
  EXPECT_STREQ(vove::uni::data::CAT_NAMES[0], "Cn");
  EXPECT_STREQ(vove::uni::data::CAT_NAMES[29], "Co");
  // The first run has to start at 0, so that each code point has a run beginning at or before it.
  EXPECT_EQ(vove::uni::data::CAT[0].first, 0u);
  EXPECT_STREQ(category(0), "Cc");
  EXPECT_STREQ(category('A'), "Lu");
  EXPECT_STREQ(category(0x378), "Cn");
  EXPECT_STREQ(category(0x661), "Nd");
  EXPECT_STREQ(category(0x200B), "Cf");
  EXPECT_STREQ(category(0xD800), "Cs");
  EXPECT_STREQ(category(0xF0000), "Co");
  EXPECT_STREQ(category(0x2EBF0), "Lo");  // CJK Extension I, new in 15.1
  EXPECT_STREQ(category(0x31EF), "So");   // new in 15.1
  EXPECT_STREQ(category(0x10FFFF), "Cn");
  EXPECT_STREQ(category(0x110000), "Cn");
  EXPECT_STREQ(category(0xFFFFFFFF), "Cn");
}

// ---------------------------------------------------------------------------
// Python's answers for every code point.

std::uint32_t hexnum(const std::string& s) { return static_cast<std::uint32_t>(std::stoul(s, nullptr, 16)); }

// Turns pairs of hex digits back into bytes. An empty field is written as "-", because reading
// with >> skips blanks and a truly empty field would shift the ones after it. A single digit left
// at the end is ignored.
std::string unhex(const std::string& s) {
  std::string out;
  if (s == "-") return out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

struct Oracle {
  std::vector<bool> excluded = std::vector<bool>(kMax + 1);
  // Lower, upper and title text, in that order. A code point that is not a key maps to itself.
  std::map<std::uint32_t, std::array<std::string, 3>> maps;
  std::map<std::string, std::vector<bool>> props;
  // Start of a run and its category, which holds until the next entry's start. The entries keep
  // the order of the data file, and the category test walks them forward, so the file must list
  // them in rising order.
  std::vector<std::pair<std::uint32_t, std::string>> cats;
  struct Text { std::string in, lower, upper, title; bool up, low; };
  std::vector<Text> texts;
  std::map<std::uint32_t, std::vector<std::uint32_t>> extra;
};

// Reads the data file on the first call and shares the result between the tests. The check on the
// stream does not stop the caller: with the file missing the tables stay empty, which is why the
// tests assert sizes or entries before they compare.
const Oracle& oracle() {
  static const Oracle o = [] {
    Oracle o;
    std::ifstream f(std::string(zt::source_dir()) + "/tests/runtime/data/unicode_py14.txt");
    EXPECT_TRUE(f.good());
    std::string line;
    while (std::getline(f, line)) {
      std::istringstream in(line);
      std::string kind, a, b, c, d, e, g;
      in >> kind;
      if (kind == "x") {
        in >> a >> b;
        for (std::uint32_t cp = hexnum(a); cp <= hexnum(b); ++cp) o.excluded[cp] = true;
      } else if (kind == "m") {
        in >> a >> b >> c >> d;
        o.maps[hexnum(a)] = {unhex(b), unhex(c), unhex(d)};
      } else if (kind == "p") {
        in >> a >> b >> c;
        // A property may have many ranges. The first one creates the vector at full size, all
        // false, and later ones set more bits in the same vector.
        auto& v = o.props[a];
        if (v.empty()) v.resize(kMax + 1);
        for (std::uint32_t cp = hexnum(b); cp <= hexnum(c); ++cp) v[cp] = true;
      } else if (kind == "c") {
        in >> a >> b;
        o.cats.emplace_back(hexnum(a), b);
      } else if (kind == "s") {
        in >> a >> b >> c >> d >> e >> g;
        o.texts.push_back({unhex(a), unhex(b), unhex(c), unhex(d), e == "1", g == "1"});
      } else if (kind == "e") {
        in >> a;
        // The number of values varies from row to row, so the rest of the line is read until it
        // runs out.
        auto& v = o.extra[hexnum(a)];
        while (in >> b) v.push_back(hexnum(b));
      }
    }
    return o;
  }();
  return o;
}

TEST(UnicodePython, MappingsOfEveryCodePoint) {
  const Oracle& o = oracle();
  // Since a missing entry means "unchanged", a truncated file would give wrong expectations for
  // thousands of letters; this stops the test before that.
  ASSERT_GT(o.maps.size(), 2800u);
  int checked = 0;
  for (std::uint32_t cp = 0; cp <= kMax; ++cp) {
    if (o.excluded[cp]) continue;
    const std::string c = utf8(cp);
    auto it = o.maps.find(cp);
    // These bind to c or to the stored text without copying; both outlive the comparisons.
    const std::string& lo = it == o.maps.end() ? c : it->second[0];
    const std::string& up = it == o.maps.end() ? c : it->second[1];
    const std::string& ti = it == o.maps.end() ? c : it->second[2];
    EXPECT_EQ(vove::lower(c), lo) << std::hex << cp;
    EXPECT_EQ(vove::upper(c), up) << std::hex << cp;
    EXPECT_EQ(vove::title(c), ti) << std::hex << cp;
    ++checked;
  }
  // There are 1,114,112 code points, so this fails if the file excludes more than about 114,000 of
  // them and hollows out the test.
  EXPECT_GT(checked, 1000000);
}

TEST(UnicodePython, PropertiesOfEveryCodePoint) {
  using namespace vove::ucase;
  const Oracle& o = oracle();
  struct Prop { const char* name; bool (*ours)(std::uint32_t); };
  // Where a table exists it is asked directly. "space" and "linebreak" are judged by behaviour
  // instead: a space must vanish under both strip and split_ws, and a line break alone must split
  // into one empty line. "digit" has to agree in the table and in isdigit_str.
  const Prop props[] = {
      {"alpha", [](std::uint32_t c) { return in(ALPHA, c); }},
      {"decimal", [](std::uint32_t c) { return in(DECIMAL, c); }},
      {"digit", [](std::uint32_t c) { return in(DIGIT, c) && vove::isdigit_str(utf8(c)); }},
      {"numeric", [](std::uint32_t c) { return in(NUMERIC, c); }},
      {"upper", [](std::uint32_t c) { return in(UPPER, c); }},
      {"lower", [](std::uint32_t c) { return in(LOWER, c); }},
      {"title", [](std::uint32_t c) { return in(TITLE, c); }},
      {"cased", [](std::uint32_t c) { return in(CASED, c); }},
      {"ignorable", [](std::uint32_t c) { return in(CASE_IGNORABLE, c); }},
      {"space", [](std::uint32_t c) { return vove::strip(utf8(c)).empty() && vove::split_ws(utf8(c)).empty(); }},
      {"linebreak", [](std::uint32_t c) { return vove::splitlines(utf8(c)) == std::vector<std::string>{""}; }},
  };
  for (const auto& p : props) {
    auto it = o.props.find(p.name);
    ASSERT_NE(it, o.props.end()) << p.name;
    // Ten mismatches per property are enough to show a pattern; without the limit a shifted table
    // could print a failure for a huge number of code points.
    int wrong = 0;
    for (std::uint32_t cp = 0; cp <= kMax && wrong < 10; ++cp) {
      if (o.excluded[cp]) continue;
      if (p.ours(cp) != it->second[cp]) {
        ADD_FAILURE() << p.name << " differs at U+" << std::hex << cp;
        ++wrong;
      }
    }
  }
  // str.isupper / str.islower of one character follow the same tables.
  for (std::uint32_t cp = 0; cp <= kMax; cp += 1) {
    if (o.excluded[cp]) continue;
    // For a single character the string test is true just when it has that one case, so title-case
    // letters such as U+01C5 are neither upper nor lower.
    bool up = o.props.at("upper")[cp] && !o.props.at("lower")[cp] && !o.props.at("title")[cp];
    bool low = o.props.at("lower")[cp] && !o.props.at("upper")[cp] && !o.props.at("title")[cp];
    ASSERT_EQ(vove::isupper_str(utf8(cp)), up) << std::hex << cp;
    ASSERT_EQ(vove::islower_str(utf8(cp)), low) << std::hex << cp;
  }
}

TEST(UnicodePython, CategoryOfEveryCodePoint) {
  const Oracle& o = oracle();
  ASSERT_FALSE(o.cats.empty());
  // Index of the run that holds cp. It only moves forward, as cp does, and the last run extends to
  // kMax.
  std::size_t run = 0;
  int wrong = 0;
  for (std::uint32_t cp = 0; cp <= kMax && wrong < 10; ++cp) {
    while (run + 1 < o.cats.size() && o.cats[run + 1].first <= cp) ++run;
    if (o.excluded[cp]) continue;
    if (o.cats[run].second != vove::uni::category(cp)) {
      ADD_FAILURE() << "category of U+" << std::hex << cp << ": " << vove::uni::category(cp) << " want "
                    << o.cats[run].second;
      ++wrong;
    }
  }
}

TEST(UnicodePython, GeneratedTexts) {
  const Oracle& o = oracle();
  ASSERT_GE(o.texts.size(), 500u);
  for (const auto& t : o.texts) {
    EXPECT_EQ(vove::lower(t.in), t.lower) << vove::str_repr(t.in);
    EXPECT_EQ(vove::upper(t.in), t.upper) << vove::str_repr(t.in);
    EXPECT_EQ(vove::title(t.in), t.title) << vove::str_repr(t.in);
    EXPECT_EQ(vove::isupper_str(t.in), t.up) << vove::str_repr(t.in);
    EXPECT_EQ(vove::islower_str(t.in), t.low) << vove::str_repr(t.in);
  }
}

TEST(UnicodePython, ExtraCasesEqualTheReModule) {
  const Oracle& o = oracle();
  // Equal sizes, together with finding each of our rows in the oracle, also show that no row of
  // the oracle is absent from our table.
  ASSERT_EQ(o.extra.size(), std::size(vove::ucase::EXTRA_CASES));
  for (const auto& row : vove::ucase::EXTRA_CASES) {
    auto it = o.extra.find(row[0]);
    ASSERT_NE(it, o.extra.end()) << std::hex << row[0];
    // A row is the code point followed by up to two others; a zero marks an unused slot and is
    // left out, so the list can be compared with the oracle's.
    std::vector<std::uint32_t> ours;
    for (int k = 1; k < 3; ++k)
      if (row[k]) ours.push_back(row[k]);
    EXPECT_EQ(ours, it->second) << std::hex << row[0];
  }
}

}  // namespace
