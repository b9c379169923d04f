// The scout's value conversions, formatters and JSON files as functions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/scout/scout.h"

namespace {

using namespace vevazizov::seed_scout;

// Turns an exception into text for comparison. The specific types come before std::exception
// because the first matching handler wins, and the "error: " prefix marks an exception that
// carries no Python type name.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  } catch (const ScoutError& e) {
    return "ScoutError " + std::to_string(e.code) + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
  return "";
}

TEST(ScoutValues, IntegerConversions) {
  // Text may have outer spaces, underscores between digits and non-ASCII decimal digits, here
  // Arabic-Indic 4 and 2. Floats are cut towards zero, so -2.9 gives -2, and integers beyond 64
  // bits keep their digits.
  const std::vector<std::pair<vove::Val, std::string>> good = {
      {vove::Val(" 42 "), "42"},   {vove::Val("1_000"), "1000"}, {vove::Val("\xD9\xA4\xD9\xA2"), "42"},
      {vove::Val(true), "1"},      {vove::Val(2.9), "2"},        {vove::Val(-2.9), "-2"},
      {vove::loads("123456789012345678901234567890"), "123456789012345678901234567890"},
  };
  for (const auto& [v, text] : good) EXPECT_EQ(int_str(py_int_val(v)), text) << text;
  // Text must spell an integer: "4.0" fails although the float 2.9 above converts.
  const std::vector<std::pair<vove::Val, std::string>> bad = {
      {vove::Val("4.0"), "ValueError: invalid literal for int() with base 10: '4.0'"},
      {vove::Val(""), "ValueError: invalid literal for int() with base 10: ''"},
      {vove::Val(), "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"},
      {vove::loads("[]"), "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'list'"},
      {vove::Val(std::nan("")), "ValueError: cannot convert float NaN to integer"},
      {vove::Val(-HUGE_VAL), "OverflowError: cannot convert float infinity to integer"},
  };
  for (const auto& [v, text] : bad) EXPECT_EQ(error_of([&] { py_int_val(v); }), text);
  EXPECT_EQ(I(vove::loads(R"({"n": -5})"), "n"), -5);
  EXPECT_EQ(error_of([] { I(vove::loads(R"({"n": 9223372036854775808})"), "n"); }),
            "error: Python int too large to convert to C long");
  EXPECT_EQ(int_str(vove::BigInt::parse("-0")), "0");
  EXPECT_EQ(int_str(vove::BigInt(-5LL)), "-5");
}

TEST(ScoutValues, Formatters) {
  // The fraction is dropped towards zero, and -0.5 prints as "0" with no minus sign.
  const std::vector<std::pair<vove::Val, std::string>> d = {
      {vove::Val(4.7), "4"}, {vove::Val(-0.5), "0"}, {vove::Val(-3.9), "-3"}, {vove::Val(true), "1"}};
  for (const auto& [v, text] : d) EXPECT_EQ(pct_d(v), text) << text;
  EXPECT_EQ(error_of([] { pct_d(vove::Val("12")); }), "TypeError: %d format: a real number is required, not str");
  EXPECT_EQ(error_of([] { pct_d(vove::Val(std::nan(""))); }), "ValueError: cannot convert float NaN to integer");
  // The plural ending depends on numeric equality with 1, so 1.0 and true count as singular while
  // the text "1" does not.
  for (const vove::Val& one : {vove::Val(1LL), vove::Val(1.0), vove::Val(true)}) EXPECT_EQ(star_s(one), "");
  for (const vove::Val& other : {vove::Val(0LL), vove::Val(2LL), vove::Val(0.5), vove::Val(), vove::Val("1")})
    EXPECT_EQ(star_s(other), "s");
  // A space becomes a plus, and a non-ASCII letter is escaped byte by byte from its UTF-8 form.
  EXPECT_EQ(quote_plus("a b&c/\xC3\xA9"), "a+b%26c%2F%C3%A9");
  EXPECT_EQ(quote_plus("-._~AZaz09"), "-._~AZaz09");
  EXPECT_EQ(fmt_int(vove::Val(1234567LL)), "1,234,567");
  EXPECT_EQ(fmt_int(vove::Val(-1000LL)), "-1,000");
  // Grouping is for integers; a float gives "?" even when it is whole.
  EXPECT_EQ(fmt_int(vove::Val(12.0)), "?");
  EXPECT_EQ(fmt_int(vove::Val()), "?");
  EXPECT_EQ(error_of([] { num_f(vove::Val("4.5")); }), "TypeError: must be real number, not str");
  // The name is cut at a colon or at a dash with spaces around it, then trimmed. When both occur
  // the dash decides, so "Notes: Daily - Plan" keeps its colon.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"  Tally Pond: Planner  ", "Tally Pond"}, {"A \xE2\x80\x93 B - C", "A"}, {"Plain Name ", "Plain Name"},
      {": Leading", ""}, {"Notes: Daily - Plan", "Notes: Daily"}};
  for (const auto& [in, out] : names) EXPECT_EQ(short_name(in), out) << in;
  EXPECT_EQ(rating1(vove::Val("3.96")).f, 4.0);
  EXPECT_EQ(rating1(vove::Val(4.25)).f, 4.3);
  // The results fit adding half a tenth and then cutting towards zero: -12.6 + 0.5 = -12.1, which
  // gives -12 tenths. Rounding to nearest would give -1.3.
  EXPECT_EQ(rating1(vove::Val(-1.26)).f, -1.2);
  EXPECT_TRUE(rating1(vove::Val()).is_none());
  std::vector<vove::Val> five = {vove::Val(1LL), vove::Val(2LL), vove::Val(3LL), vove::Val(4LL), vove::Val(5LL)};
  // The count works like a Python slice end: -2 drops the last two of five and leaves 3, -9 stops
  // at 0 and 99 stops at 5.
  const std::vector<std::pair<long long, size_t>> cuts = {{2, 2}, {0, 0}, {-2, 3}, {-9, 0}, {99, 5}};
  for (const auto& [n, size] : cuts) EXPECT_EQ(head(five, n).size(), size) << n;
  EXPECT_EQ(error_of([] { oget(vove::loads("[]"), "k"); }), "AttributeError: 'list' object has no attribute 'get'");
  EXPECT_EQ(error_of([] { at(vove::loads("{}"), "k"); }), "KeyError: 'k'");
  EXPECT_EQ(error_of([] { at(vove::Val(), "k"); }), "TypeError: 'NoneType' object is not subscriptable");
}

TEST(ScoutValues, JsonFiles) {
  zt::TempDir dir;
  const std::string path = dir.file("a/b/c.json");
  // The folders a and b do not exist yet, so write_json has to create them.
  write_json(path, vove::loads(R"({"name": "Caf\u00e9", "n": [1, {}], "e": []})"));
  // Empty containers stay on one line, non-ASCII text is written as raw UTF-8, and the file ends
  // with a newline.
  EXPECT_EQ(zt::read_file(path), "{\n  \"name\": \"Caf\xC3\xA9\",\n  \"n\": [\n    1,\n    {}\n  ],\n  \"e\": []\n}\n");
  EXPECT_EQ(read_json(path, "x").d->get("name")->s, "Caf\xC3\xA9");
  EXPECT_EQ(error_of([&] { read_json(dir.file("none.json"), "reviews file"); }),
            "ScoutError 1: no reviews file at " + dir.file("none.json"));
  write_json(dir.file("bom.json"), vove::Val(1LL));
  // A byte order mark makes otherwise valid JSON fail. Comparing rfind(prefix, 0) with 0 tests
  // just the start of the message, so the parser's detail may vary.
  zt::write_file(dir.file("bom.json"), "\xEF\xBB\xBF{}");
  EXPECT_EQ(error_of([&] { read_json(dir.file("bom.json"), "x"); }).rfind("ScoutError 2: " + dir.file("bom.json") +
                                                                          " is not valid JSON: ", 0),
            0u);
  // The byte FF cannot occur in UTF-8, so this checks that undecodable input is also reported with
  // code 2.
  zt::write_file(dir.file("bad.json"), "{\"a\": \"\xFF\"}");
  EXPECT_EQ(error_of([&] { read_json(dir.file("bad.json"), "x"); }).rfind("ScoutError 2: ", 0), 0u);
}

}  // namespace
