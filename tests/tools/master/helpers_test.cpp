// The content tools' value helpers against Python: exact means, float parsing
// of Unicode digits, path splitting and stripping, with the error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/val.h"
#include "support/python_oracle.h"
#include "support/tool_calls.h"
#include "tools/vevazizov_master/master.h"

namespace {

using namespace vevazizov::master;
using vove::Val;

using zt::failure;

TEST(MasterHelpers, StatMeanMatchesPython) {
  // The first set needs an exact sum: adding 1.0 to 1e16 in doubles is lost to rounding, so a
  // plain loop would give 0 where the true mean is one third.
  std::vector<std::vector<double>> sets = {{1e16, 1.0, -1e16}, {1.0, 2.0, 4.0}, {0.1, 0.2, 0.3}, {7.25},
                                           {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1},
                                           {3.3, -2.2e-5, 1e-300, 123456.789}};
  std::string input;
  for (auto& s : sets) {
    // float_repr writes the shortest text that reads back as the same double, so Python averages
    // exactly the same values. Each set takes one line.
    for (double x : s) input += vove::float_repr(x) + " ";
    input += "\n";
  }
  auto py = zt::python_lines(
      "import sys,statistics\nfor l in sys.stdin.read().split('\\n')[:-1]:\n"
      "  print(repr(statistics.mean([float(x) for x in l.split()])))",
      input);
  // The loop below indexes the output by set number, so a missing python3 line must stop the test
  // here.
  ASSERT_EQ(py.lines.size(), sets.size());
  // Comparing the repr texts asks for the identical double, with no tolerance.
  for (size_t i = 0; i < sets.size(); ++i) EXPECT_EQ(vove::float_repr(stat_mean(sets[i])), py.lines[i]) << i;
  EXPECT_TRUE(std::isnan(stat_mean({1.0, std::numeric_limits<double>::infinity()})));
  // A running sum beyond the double range gives NaN (statistics would use fractions).
  EXPECT_TRUE(std::isnan(stat_mean({1e308, 1e308, -1e308})));
  EXPECT_EQ(failure([] { stat_mean({}); }), "statistics.StatisticsError: mean requires at least one data point");
  EXPECT_EQ(int_mean({1, 2}), 1.5);
  // The mean is 40 / 8 = 5 and the squared deviations add up to 32. Dividing by all 8 values gives
  // 4 and a root of 2; dividing by 7, as for a sample, would give about 2.14.
  EXPECT_EQ(int_pstdev({2, 4, 4, 4, 5, 5, 7, 9}), 2.0);
  EXPECT_EQ(int_pstdev({5}), 0.0);
  EXPECT_EQ(failure([] { int_pstdev({}); }), "statistics.StatisticsError: pstdev requires at least one data point");
}

// key_eq follows Python's dictionary keys: 1, 1.0 and True are one key, while the string "1" and
// None match no number.
TEST(MasterHelpers, KeysIterationAndTypes) {
  const Val one(1), onef(1.0), yes(true), s1("1"), none, big = Val::bigint("123456789012345678901234567890");
  EXPECT_TRUE(key_eq(one, onef));
  EXPECT_TRUE(key_eq(one, yes));
  EXPECT_TRUE(key_eq(onef, yes));
  EXPECT_FALSE(key_eq(s1, one));
  EXPECT_TRUE(key_eq(none, none));
  EXPECT_FALSE(key_eq(none, Val(0)));
  EXPECT_TRUE(key_eq(big, Val::bigint("123456789012345678901234567890")));
  // The float is the double nearest to the big integer but not equal to it. Converting the integer
  // to a double first would wrongly make them match.
  EXPECT_FALSE(key_eq(big, Val(1.2345678901234568e29)));
  EXPECT_FALSE(key_eq(Val(std::nan("")), Val(std::nan(""))));
  // The text is six bytes long but five characters, so iteration goes by code point.
  EXPECT_EQ(iterate(Val("h\xc3\xa9llo")).size(), 5u);
  EXPECT_EQ(failure([] { iterate(Val()); }), "TypeError: 'NoneType' object is not iterable");
  EXPECT_EQ(failure([] { iterate(Val(3.5)); }), "TypeError: 'float' object is not iterable");
  EXPECT_EQ(failure([] { need_hashable(Val::list()); }), "TypeError: unhashable type: 'list'");
  EXPECT_EQ(failure([] { as_dict(Val(2)); }), "AttributeError: 'int' object has no attribute 'get'");
  EXPECT_EQ(failure([] { re_text(Val()); }), "TypeError: expected string or bytes-like object, got 'NoneType'");
  // Index 1 is the last argument and nothing follows it, which must raise an error instead of
  // reading past the end.
  EXPECT_EQ(failure([] { arg_after({"a", "b"}, 1); }), "IndexError: list index out of range");
  EXPECT_EQ(arg_after({"a", "b"}, 0), "b");
}

TEST(MasterHelpers, DigitsAndFloats) {
  EXPECT_EQ(ascii_digits("\xd9\xa3\xd9\xa4"), "34");        // Arabic-Indic three, four
  EXPECT_EQ(ascii_digits("\xf0\x9d\x9f\x9f"), "7");         // double-struck seven
  // The literal is split because a hex escape takes in all hex digits that follow, and the 0 would
  // become part of it.
  EXPECT_EQ(ascii_digits("\xef\xbc\x99" "0"), "90");        // fullwidth nine
  EXPECT_EQ(py_float(" 1_000.5 "), 1000.5);
  EXPECT_EQ(py_float("-Infinity"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(py_float("\xd9\xa1\xd9\xa2"), 12.0);
  // A single underscore between digits is accepted, as in 1_000.5 above, but a doubled one is not.
  EXPECT_EQ(failure([] { py_float("1__0"); }), "ValueError: could not convert string to float: '1__0'");
  // The digits alone would convert, but the Arabic decimal separator between them does not. The
  // message quotes the original bytes, not the half-converted text.
  EXPECT_EQ(failure([] { py_float("\xd9\xa1\xd9\xab\xd9\xa5"); }),
            "ValueError: could not convert string to float: '\xd9\xa1\xd9\xab\xd9\xa5'");
}

TEST(MasterHelpers, TextAndPathsMatchPython) {
  // A carriage return followed by a newline counts as one break and a lone one as a break of its
  // own, so the three characters after c give two newlines.
  EXPECT_EQ(universal_newlines("a\r\nb\rc\r\r\nd"), "a\nb\nc\n\nd");
  EXPECT_EQ(strip_chars("xxhixx", "x"), "hi");
  EXPECT_EQ(strip_chars("xxhixx", ""), "xxhixx");
  EXPECT_EQ(strip_chars("\xc3\xa9" "a\xc3\xa9", "\xc3\xa9"), "a");
  EXPECT_EQ(strip_chars("xx", "x"), "");
  EXPECT_EQ(lstrip_ws("\xc2\xa0\xe3\x80\x80x "), "x ");
  // The zero-width space is not whitespace to Python, so it stays, unlike the no-break and
  // ideographic spaces above.
  EXPECT_EQ(lstrip_ws("\xe2\x80\x8bx"), "\xe2\x80\x8bx");
  // The list leans on leading dots, which do not start an extension, and on dots in directory
  // names, which must not count.
  std::vector<std::string> paths = {"archive.tar.gz", "noext", "a.b/c", "...x", ".bashrc", "a/..b",
                                    "x..y", "dir.d/file", "a/b.tar.gz", "/", "", "a.", "..", "a/.b.c"};
  std::string in;
  for (auto& p : paths) in += p + "\n";
  auto py = zt::python_lines(
      "import sys,posixpath\nfor l in sys.stdin.read().split('\\n')[:-1]:\n  r,e=posixpath.splitext(l); print(r+'|'+e)",
      in);
  ASSERT_EQ(py.lines.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    auto [r, e] = splitext(paths[i]);
    EXPECT_EQ(r + "|" + e, py.lines[i]) << paths[i];
  }
  // A space in the phrase matches any run of whitespace, so a phrase broken across two lines is
  // still found. Other special characters are escaped, as the hyphen below shows.
  EXPECT_EQ(slop_pattern("game changer"), "\\bgame\\s+changer\\b");
  EXPECT_EQ(slop_pattern("a-b"), "\\ba\\-b\\b");
}

}  // namespace
