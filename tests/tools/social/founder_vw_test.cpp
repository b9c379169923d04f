// The price-sensitivity tool: reading price answers from answer files and
// CSV, the grid and the crossings of the curves, the medians, the report and
// the JSON result.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_social/founder/founder.h"

namespace {

namespace vw = vevazizov::founder::vw;
using vove::Val;
using zt::contains;
using zt::exact;

// Each row holds one person's answers in the order too cheap, cheap, expensive, too expensive, and
// does not decrease from left to right. Five rows is the smallest number analyse accepts, so
// taking one away turns the result into an error.
const std::vector<vw::Row> EXAMPLE = {{5, 10, 20, 30}, {6, 12, 22, 32}, {7, 14, 24, 34}, {8, 16, 26, 36}, {9, 18, 28, 38}};

// Comparing Python's text for the float shows the value to its last digit and also tells 12.0 from
// 12. A dash stands for no value.
std::string opt_text(const vw::Opt& o) { return o.has ? vove::pystr(Val(o.value)) : "-"; }

// Dollar signs, thousands commas and outer spaces are removed, and the result is a float. Bools,
// zero, negatives and NaN give no value. Infinity is above zero and passes here; the analysis is
// what refuses it later.
TEST(FounderPriceAnswers, NumbersFromAnyForm) {
  const std::vector<std::pair<Val, std::string>> cases = {
      {Val("$1,299.00"), "1299.0"}, {Val(" 12 "), "12.0"}, {Val(12), "12.0"},   {Val(12.5), "12.5"},
      {Val("12 USD"), "-"},         {Val(""), "-"},         {Val(), "-"},         {Val(true), "-"},
      {Val(0), "-"},                {Val("-3"), "-"},       {Val("nan"), "-"},    {Val("inf"), "inf"},
      {Val("1_000"), "1000.0"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(opt_text(vw::num_of(v)), want) << vove::repr(v);
}

TEST(FounderPriceAnswers, FolderAndCsv) {
  const zt::TempDir dir;
  auto answer = [&](const std::string& name, const std::string& prices) {
    zt::write_file(dir.file("answers/" + name), "{\"id\": \"x\", " + prices + "}");
  };
  // One price is written as "$1,299" to show that answer files go through the same number reading
  // as above.
  const std::string ok = R"("price_too_cheap": 5, "price_cheap": "$1,299", "price_expensive": 2000, "price_too_expensive": 3000)";
  // Only P001.json of these five is read. The hidden name, the upper-case extension and the other
  // endings are passed over, and they do not add to the dropped count either.
  answer("P001.json", ok);
  answer(".P002.json", ok);
  answer("P003.JSON", ok);
  answer("notes.txt", ok);
  answer("a.json.bak", ok);
  // The files from here on match the name pattern, so each is kept or counted. P005 is kept
  // because equal prices are still in order. The five dropped are P004 (out of order), P006 (a
  // price of 0), P007 (a price missing), P008 (starts with a byte order mark) and P009 (not JSON).
  answer("P004.json", R"("price_too_cheap": 10, "price_cheap": 8, "price_expensive": 20, "price_too_expensive": 30)");
  answer("P005.json", R"("price_too_cheap": 10, "price_cheap": 10, "price_expensive": 10, "price_too_expensive": 10)");
  answer("P006.json", R"("price_too_cheap": 1, "price_cheap": 2, "price_expensive": 0, "price_too_expensive": 4)");
  answer("P007.json", R"("price_too_cheap": 1, "price_cheap": 2, "price_too_expensive": 4)");
  zt::write_file(dir.file("answers/P008.json"), "\xEF\xBB\xBF{}");
  zt::write_file(dir.file("answers/P009.json"), "{not json");
  // The start value of -1 cannot be a real count, so it shows that read sets the variable itself.
  // Later calls reuse it and expect 1, not a running total.
  long long dropped = -1;
  std::vector<vw::Row> rows = vw::read(dir.file("answers"), dropped);
  ASSERT_EQ(rows.size(), 2u);
  // Rows come in file name order: P001 first, then P005.
  EXPECT_EQ(rows[0].cheap, 1299.0);
  EXPECT_EQ(rows[1].too_expensive, 10.0);
  EXPECT_EQ(dropped, 5);

  // The first row lacks a price and is dropped. The second has an extra fifth cell, which is
  // ignored. The empty line is neither a row nor a dropped answer.
  zt::write_file(dir.file("a.csv"), "too_cheap,cheap,expensive,too_expensive\n5,,20,30\n5,7,20,30,99\n\n1,2,3,4\n");
  rows = vw::read(dir.file("a.csv"), dropped);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(dropped, 1);
  // The price_ prefix belongs to the answer files. In a CSV these headers are not recognised, so
  // the row has no prices and counts as dropped.
  zt::write_file(dir.file("p.csv"), "price_too_cheap,price_cheap,price_expensive,price_too_expensive\n1,2,3,4\n");
  EXPECT_EQ(vw::read(dir.file("p.csv"), dropped).size(), 0u);
  EXPECT_EQ(dropped, 1);
  // The byte order mark stays attached to the first header, so too_cheap is not found and the row
  // is not kept.
  zt::write_file(dir.file("b.csv"), "\xEF\xBB\xBFtoo_cheap,cheap,expensive,too_expensive\n1,2,3,4\n");
  EXPECT_EQ(vw::read(dir.file("b.csv"), dropped).size(), 0u);
  // A folder whose name ends in .csv is still read as a folder, so the folder test has to come
  // before the extension test.
  zt::write_file(dir.file("dir.csv/P001.json"), "{\"price_too_cheap\": 1, \"price_cheap\": 2, \"price_expensive\": 3, "
                                                "\"price_too_expensive\": 4}");
  EXPECT_EQ(vw::read(dir.file("dir.csv"), dropped).size(), 1u);
  // The extension must be lower case, and this file is refused by its name before its content
  // matters.
  zt::write_file(dir.file("A.CSV"), "x");
  try {
    vw::read(dir.file("A.CSV"), dropped);
    ADD_FAILURE();
  } catch (const vw::PricingError& e) {
    EXPECT_EQ(std::string(e.what()), "give the panel's answers folder or a .csv");
  }
}

TEST(FounderPriceAnalysis, PointsAndMedians) {
  vw::Res r = vw::analyse(EXAMPLE);
  // The points lie a little beyond 9, 18 and 28, the highest too-cheap, cheap and expensive
  // answers: there the falling curve reaches 0 while the other curve is still at 0.
  EXPECT_EQ(opt_text(r.pmc) + " " + opt_text(r.opp) + " " + opt_text(r.ipp) + " " + opt_text(r.pme),
            "9.08 9.08 18.04 28.04");
  EXPECT_EQ(r.median[0], 7);
  EXPECT_EQ(r.median[3], 34);
  // With every price equal there is no range to cross in, so all four points are absent, but the
  // medians are still worked out.
  r = vw::analyse(std::vector<vw::Row>(5, vw::Row{10, 10, 10, 10}));
  EXPECT_EQ(opt_text(r.pmc) + opt_text(r.opp) + opt_text(r.ipp) + opt_text(r.pme), "----");
  EXPECT_EQ(r.median[1], 10);
  // An even count takes the upper middle answer.
  std::vector<vw::Row> six = EXAMPLE;
  six.push_back({10, 20, 30, 40});
  // The sorted cheap answers are 10, 12, 14, 16, 18, 20; position 6 / 2 = 3, counted from 0, holds
  // 16. An averaged median would be 15.
  EXPECT_EQ(vw::analyse(six).median[1], 16);
  // Identical rows cross just past the first grid price.
  r = vw::analyse(std::vector<vw::Row>(5, vw::Row{1, 2, 3, 4}));
  EXPECT_EQ(opt_text(r.pmc), "1.01");
  try {
    vw::analyse({EXAMPLE.begin(), EXAMPLE.begin() + 4});
    ADD_FAILURE();
  } catch (const vw::PricingError& e) {
    EXPECT_EQ(std::string(e.what()), "need at least 5 complete answers (got 4)");
  }
  // Infinity can't be reached by stepping. At 1e17 neighbouring doubles are 16 apart, so adding a
  // small step leaves the price where it was. Both must be refused up front, or the loop over the
  // grid would not finish.
  for (const vw::Row& bad : {vw::Row{1, 2, 3, HUGE_VAL}, vw::Row{1e17, 1e17, 1e17, 1e17}}) {
    std::vector<vw::Row> rows(5, bad);
    try {
      vw::analyse(rows);
      ADD_FAILURE();
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type + ": " + e.what(), "MemoryError: the price grid never ends (an answer is too large)");
    }
  }
}

// The rows repeat EXAMPLE, so the two have to change together, and REPORT with them. Extra lines
// go after the final newline and need their own line ends.
std::string example_csv(const std::string& extra = "") {
  return "too_cheap,cheap,expensive,too_expensive\n5,10,20,30\n6,12,22,32\n7,14,24,34\n8,16,26,36\n9,18,28,38\n" + extra;
}

// The acceptable range runs from PMC to PME. The text ends with a newline because the price
// sentence, when there is one, follows after a blank line.
const std::string REPORT =
    "# Price sensitivity\n"
    "\n"
    "5 complete answers. Simulated buyers: use this to pick what to test, not as the final word.\n"
    "\n"
    "| point | price | what it means |\n"
    "| --- | ---: | --- |\n"
    "| PMC | $9.08 | below this, too many think it is too cheap to be good |\n"
    "| OPP | $9.08 | as many say too cheap as too expensive: the least resistance |\n"
    "| IPP | $18.04 | as many call it a bargain as call it expensive |\n"
    "| PME | $28.04 | above this, too many say it is too expensive to buy |\n"
    "\n"
    "**Acceptable range: $9.08 to $28.04.**\n"
    "\n"
    "Median answers: too cheap $7.00, a bargain $14.00, getting expensive $24.00, too expensive $34.00.\n";

TEST(FounderPriceTool, CommandLine) {
  const std::string tool = "founder-pricing/van_westendorp";
  const std::pair<std::string, std::string> csv{"a.csv", example_csv()};
  // The range includes its ends, so 9.08 is inside. In the dropped case one added row is out of
  // order and the other lacks a price, which leaves the five good ones. Equal prices give no
  // range, so --price adds no sentence. An answer file that is not valid JSON is dropped, but one
  // holding a list parses and then fails on the lookup, ending with exit code 1. The infinite
  // answer also passes the reader and stops in the analysis.
  zt::run_cli_cases({
      {.name = "the report", .args = {tool, "a.csv"}, .files = {csv}, .out = exact(REPORT), .err = exact("")},
      {.name = "a price above the range",
       .args = {tool, "a.csv", "--price", "30"},
       .files = {csv},
       .out = exact(REPORT + "\nYour current price, $30.00, is **above** the acceptable range.\n")},
      {.name = "a price at the lower end is inside",
       .args = {tool, "a.csv", "--price", "9.08"},
       .files = {csv},
       .out = contains("is **inside** the acceptable range.\n")},
      {.name = "a price below",
       .args = {tool, "a.csv", "--price", "5"},
       .files = {csv},
       .out = contains("Your current price, $5.00, is **below** the acceptable range.\n")},
      {.name = "json ignores --price and --out",
       .args = {tool, "a.csv", "--json", "--price", "3", "--out", "r.md"},
       .files = {csv},
       .out = exact("{\n \"n\": 5,\n \"points\": {\n  \"PMC\": 9.08,\n  \"PME\": 28.04,\n  \"OPP\": 9.08,\n"
                    "  \"IPP\": 18.04\n },\n \"range\": [\n  9.08,\n  28.04\n ],\n \"median\": {\n  \"too_cheap\": 7.0,\n"
                    "  \"cheap\": 14.0,\n  \"expensive\": 24.0,\n  \"too_expensive\": 34.0\n },\n \"dropped\": 0\n}\n"),
       .files_after = {{"r.md", zt::absent()}}},
      {.name = "dropped answers are counted",
       .args = {tool, "d.csv", "--out", "r.md"},
       .files = {{"d.csv", example_csv("10,8,20,30\n1,2,,4\n")}},
       .out = exact("wrote r.md\n"),
       .files_after = {{"r.md", contains("5 complete answers, 2 dropped (incomplete or out of order). Simulated")}}},
      {.name = "one price for everything: no points, no price line",
       .args = {tool, "s.csv", "--price", "10"},
       .files = {{"s.csv", "too_cheap,cheap,expensive,too_expensive\n"
                               "10,10,10,10\n10,10,10,10\n10,10,10,10\n10,10,10,10\n10,10,10,10\n"}},
       .out = contains("| PME | n/a |"),
       .err = exact("")},
      {.name = "a source that is neither",
       .args = {tool, "a.txt"},
       .files = {{"a.txt", "x"}},
       .err = exact("error: give the panel's answers folder or a .csv\n"),
       .exit_code = 2},
      {.name = "a missing csv",
       .args = {tool, "none.csv"},
       .err = exact("error: [Errno 2] No such file or directory: 'none.csv'\n"),
       .exit_code = 2},
      {.name = "too few answers",
       .args = {tool, "f.csv"},
       .files = {{"f.csv", "too_cheap,cheap,expensive,too_expensive\n1,2,3,4\n1,2,3,4\n1,2,3,4\n1,2,3,4\n"}},
       .err = exact("error: need at least 5 complete answers (got 4)\n"),
       .exit_code = 2},
      {.name = "an infinite answer ends in the runner",
       .args = {tool, "i.csv"},
       .files = {{"i.csv", example_csv("1,2,3,inf\n")}},
       .out = exact(""),
       .err = exact("founder-pricing/van_westendorp: MemoryError: the price grid never ends (an answer is too "
                    "large)\n"),
       .exit_code = 1},
      {.name = "an answer file that is no object ends in the runner",
       .args = {tool, "answers"},
       .files = {{"answers/P001.json", "[1]"}},
       .err = exact("founder-pricing/van_westendorp: AttributeError: 'list' object has no attribute 'get'\n"),
       .exit_code = 1},
      {.name = "a price that is no number is a usage error",
       .args = {tool, "a.csv", "--price", "cheap"},
       .files = {csv},
       .err = contains("van_westendorp: error: argument --price: invalid float value: 'cheap'"),
       .exit_code = 2},
  });
}

}  // namespace
