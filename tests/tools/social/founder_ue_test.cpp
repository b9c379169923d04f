// The founder tools' value helpers and the unit-economics tool: analysis
// edge cases (compensated sums, payback, flags, refusals), the JSON document
// and the Markdown report through the real binary.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "tools/vevazizov_social/founder/founder.h"

namespace {

namespace fo = vevazizov::founder;
namespace ue = vevazizov::founder::ue;
using vove::Val;
using zt::contains;
using zt::exact;

// The parser takes NaN and Infinity as bare words, as Python's json module does. The price cases
// further down rely on that to get such values into a document.
Val J(const std::string& text) { return vove::loads(text); }

// Type and text must both match exactly, so the messages are part of what the tests fix. The
// handler takes vove::PyErr; an exception unrelated to it leaves the helper and fails the whole
// test. A missing error is recorded by ADD_FAILURE and the test goes on.
void expect_error(const std::function<void()>& f, const std::string& type, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no error, expected " << message;
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(e.type, type) << message;
    EXPECT_EQ(std::string(e.what()), message);
  }
}

// The helpers follow Python's rules for mixed types, so each expectation is what the matching
// Python expression gives, apart from a few limits of these helpers noted below.
TEST(FounderValues, PythonOperationsAndTheirErrors) {
  // Membership depends on the container. An empty string is found in any string, even an empty
  // one, while a list compares whole elements, so the text "1" does not match the number 1.
  EXPECT_TRUE(fo::contains(Val(""), ""));
  EXPECT_FALSE(fo::contains(J("[1]"), "1"));
  EXPECT_EQ(fo::idx_i(J("[1, 2, 3]"), -1).i, 3);
  // Length counts characters, not bytes: the text is 6 bytes in UTF-8 because the accented letter
  // takes two, yet the answer is 5.
  EXPECT_EQ(fo::pylen(Val("caf\xc3\xa9s")), 5);
  // A two-character string is a valid pair, so "bc" gives key b and value c. A repeated key keeps
  // its first position and takes the last value, which is why a comes first with 3.
  EXPECT_EQ(vove::dumps(fo::dict_of(J(R"([["a", 1], "bc", ["a", 3]])")), {}), "{\"a\": 3, \"b\": \"c\"}");
  const Val doc = J(R"({"l": [1]})");
  // A deep copy has its own inner list, so pushing to the copy leaves the source at one element.
  // By contrast, idx hands back a Val that shares the list, and the push through it further down
  // makes the source two long.
  const Val copy = fo::deep(doc);
  copy.d->get("l")->l->push_back(Val(2));
  EXPECT_EQ(doc.d->get("l")->l->size(), 1u);
  fo::idx(doc, "l").l->push_back(Val(2));
  EXPECT_EQ(doc.d->get("l")->l->size(), 2u);
  // A bool compares as a number, so true is 1 and less than 2. Comparisons with NaN are false, so
  // code must not read a false ge as proof of less than.
  EXPECT_TRUE(fo::lt(Val(true), Val(2)));
  EXPECT_FALSE(fo::ge(Val(NAN), Val(1)));
  EXPECT_TRUE(fo::ge(Val("a"), Val("a")));
  // Numbers match by value across int and float, but a string does not match a number. Two
  // separate empty lists do not match either, although Python's == would call them equal.
  EXPECT_TRUE(fo::key_eq(Val(1), Val(1.0)));
  EXPECT_FALSE(fo::key_eq(Val("1"), Val(1)));
  EXPECT_TRUE(fo::key_eq(Val(), Val()));
  EXPECT_FALSE(fo::key_eq(J("[]"), J("[]")));
  // Text may carry outer spaces and underscores between digits. A float is cut towards zero, so
  // -3.9 gives -3 and not -4.
  EXPECT_EQ(fo::py_int(Val(" 42 ")), 42);
  EXPECT_EQ(fo::py_int(Val("4_2")), 42);
  EXPECT_EQ(fo::py_int(Val(-3.9)), -3);
  // The accepted range stops short of the 64-bit limit of about 9.223e18: 9.1e18 converts, while
  // -9.2e18 is refused with an OverflowError further down.
  EXPECT_EQ(fo::float_to_int(9.1e18), 9100000000000000000LL);
  // The fraction is dropped before printing, so -0.5 becomes a plain 0 with no minus sign. 1e20
  // does not fit in 64 bits and still has to come out with all its digits.
  EXPECT_EQ(fo::pct_d(Val(-0.5)), "0");
  EXPECT_EQ(fo::pct_d(Val(1e20)), "100000000000000000000");
  EXPECT_EQ(fo::pct_d(Val(true)), "1");
  // Grouping applies to the whole part, and a float keeps Python's shortest form: 100.0 keeps its
  // .0, and 1e16 switches to an exponent, which leaves nothing to group.
  EXPECT_EQ(fo::fmt_comma(Val(1234567)), "1,234,567");
  EXPECT_EQ(fo::fmt_comma(Val(-1234.5)), "-1,234.5");
  EXPECT_EQ(fo::fmt_comma(Val(1e16)), "1e+16");
  EXPECT_EQ(fo::fmt_comma(Val(100.0)), "100.0");

  expect_error([] { fo::contains(Val(3), "x"); }, "TypeError", "argument of type 'int' is not iterable");
  // The KeyError text is the repr of the key, which explains the inner quotes here and their
  // absence for the integer key 0 below.
  expect_error([] { fo::idx(J("{}"), "price"); }, "KeyError", "'price'");
  expect_error([] { fo::idx(Val(), "price"); }, "TypeError", "'NoneType' object is not subscriptable");
  expect_error([] { fo::idx(Val("s"), "k"); }, "TypeError", "string indices must be integers, not 'str'");
  // The two index errors sit right at the edges: 3 is the first position past three elements, and
  // -4 is one step before the start of a three-character string.
  expect_error([] { fo::idx_i(J("[1, 2, 3]"), 3); }, "IndexError", "list index out of range");
  expect_error([] { fo::idx_i(Val("abc"), -4); }, "IndexError", "string index out of range");
  // JSON object keys are strings, so the integer 0 does not find the key "0".
  expect_error([] { fo::idx_i(J(R"({"0": 1})"), 0); }, "KeyError", "0");
  expect_error([] { fo::fget(J("[]"), "k", Val()); }, "AttributeError", "'list' object has no attribute 'get'");
  expect_error([] { fo::pylen(Val(1.5)); }, "TypeError", "object of type 'float' has no len()");
  expect_error([] { fo::iter_of(Val()); }, "TypeError", "'NoneType' object is not iterable");
  // The three refusals follow the checks on one element: it must be a sequence, must have length
  // 2, and must start with a string. The last is a limit of these helpers, since a Python dict
  // takes 1 as a key.
  expect_error([] { fo::dict_of(J("[1]")); }, "TypeError",
               "cannot convert dictionary update sequence element #0 to a sequence");
  expect_error([] { fo::dict_of(J("[[1]]")); }, "ValueError",
               "dictionary update sequence element #0 has length 1; 2 is required");
  expect_error([] { fo::dict_of(J("[[1, 2]]")); }, "TypeError", "keys that are not strings are not supported here");
  expect_error([] { fo::lt(Val("a"), Val(1)); }, "TypeError", "'<' not supported between instances of 'str' and 'int'");
  // Python can order two lists; lt refuses them with the message Python uses for types that have
  // no order.
  expect_error([] { fo::lt(J("[]"), J("[]")); }, "TypeError",
               "'<' not supported between instances of 'list' and 'list'");
  expect_error([] { fo::hashable(J("{}")); }, "TypeError", "unhashable type: 'dict'");
  expect_error([] { fo::concat_str(Val(1), "x"); }, "TypeError", "unsupported operand type(s) for +: 'int' and 'str'");
  // Text with a decimal point is refused, although a float value such as -3.9 is accepted and cut.
  expect_error([] { fo::py_int(Val("4.2")); }, "ValueError", "invalid literal for int() with base 10: '4.2'");
  expect_error([] { fo::py_int(Val()); }, "TypeError",
               "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'");
  expect_error([] { fo::float_to_int(-9.2e18); }, "OverflowError", "int too large for this build");
  expect_error([] { fo::float_to_int(NAN); }, "ValueError", "cannot convert float NaN to integer");
  expect_error([] { fo::float_to_int(INFINITY); }, "OverflowError", "cannot convert float infinity to integer");
  expect_error([] { fo::pct_d(Val("3")); }, "TypeError", "%d format: a real number is required, not str");
  expect_error([] { fo::fmt_comma(Val("x")); }, "ValueError", "Cannot specify ',' with 's'.");
  expect_error([] { fo::fmt_comma(Val()); }, "TypeError", "unsupported format string passed to NoneType.__format__");
}

TEST(FounderUnitEconomics, CompensatedSumsAndMoney) {
  // Adding 1 to 1e16 is lost in a double, since neighbours there are 2 apart, so a plain running
  // sum ends at 0. The compensated sum carries the lost part along and gives 1.
  EXPECT_EQ(ue::fsum({1e16, 1, -1e16, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1.0);
  // Ten plain additions of 0.1 end at 0.9999999999999999, so this exact comparison with 1.0 fails
  // without compensation.
  EXPECT_EQ(ue::fsum({0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0, 0}), 1.0);
  // Halves round to the even dollar: 1234.5 goes down to 1,234 and 1235.5 up to 1,236. The report
  // figures further down depend on this.
  EXPECT_EQ(ue::whole(1234.5), "$1,234");
  EXPECT_EQ(ue::whole(1235.5), "$1,236");
  EXPECT_EQ(ue::whole(-2500000), "-$2,500,000");
  // The sign comes from the amount before rounding, so -0.4 prints as -$0. Negative zero is not
  // below zero and gets no sign.
  EXPECT_EQ(ue::whole(-0.4), "-$0");
  EXPECT_EQ(ue::whole(-0.0), "$0");
  EXPECT_EQ(ue::money(1234.5), "$1,234.50");
  EXPECT_EQ(ue::money(-0.001), "-$0.00");
  // Money formats the float directly and can show nan or inf. The whole-dollar form has to convert
  // to an integer first, so NaN raises an error there.
  EXPECT_EQ(ue::money(NAN), "$nan");
  EXPECT_EQ(ue::money(-INFINITY), "-$inf");
  expect_error([] { ue::whole(NAN); }, "ValueError", "cannot convert float NaN to integer");
}

TEST(FounderUnitEconomics, AnalysisEdgeCases) {
  // Profits of 1e16, 1, -1e16 and nine zeros: the compensated year is 1.
  ue::A a = ue::analyse(J(R"({"price": 1, "days_per_month": 1, "startup": [{"cost": 1}],
      "ramp_per_day": [1e16, 1, -1e16, 0, 0, 0, 0, 0, 0, 0, 0, 0]})"), false, 0, 1.0);
  // With price 1, one day a month and no costs, each month's profit equals its ramp value. A plain
  // sum of the year would give 0 here.
  EXPECT_EQ(a.year1_profit, 1.0);
  // Without plan_per_day the plan is taken from the last month of the ramp, which is 0 here, and
  // not from its highest value.
  EXPECT_EQ(a.plan_per_day, 0.0);
  // Startup 0 and a first month with profit 0 is earned back in month 1.
  a = ue::analyse(J(R"({"price": 2, "variable": [{"cost": 1}], "fixed_monthly": [{"cost": 30}],
      "plan_per_day": 1})"), false, 0, 1.0);
  // One unit a day over the default 30 days brings in 30 of contribution against 30 of fixed cost.
  // The running total is exactly 0, and reaching 0 counts as earned back. It does not drop below
  // 0, so no cash is needed.
  EXPECT_EQ(a.payback_month, 1);
  EXPECT_EQ(a.cash_needed, 0.0);
  EXPECT_EQ(a.breakeven_per_day, 1.0);
  // Price equal to the variable cost, capacity 40, unit box.
  a = ue::analyse(J(R"({"price": "1.5", "unit": "box", "variable": [{"cost": 1.5}], "plan_per_day": 50,
      "capacity_per_day": 40, "fixed_monthly": [{"cost": 1234.5}]})"), false, 0, 1.0);
  // The price given as text is read as 1.5, so the contribution is 0 and no volume can cover the
  // fixed costs. Break-even is then infinity and not a division error.
  EXPECT_TRUE(std::isinf(a.breakeven_per_day));
  // The comparison covers the order of the flags as well as their text. The yearly loss is twelve
  // times the fixed cost, 12 x 1,234.5 = 14,814, since the contribution is 0. Infinity counts as
  // above the capacity of 40, so that flag appears too.
  EXPECT_EQ(a.flags, (std::vector<std::string>{
                         "Each unit loses money before rent and salaries: the price is below the variable cost.",
                         "Break-even needs inf boxs a day but capacity is 40.",
                         "The plan (50 a day) is above capacity (40).",
                         "Year 1 loses money on operations (-$14,814).",
                         "The startup spend is not earned back within year 1."}));
  // A plan of 0 and no ramp: no error, margin minus infinity.
  a = ue::analyse(J(R"({"price": 2, "plan_per_day": 0, "ramp_per_day": null})"), false, 0, 1.0);
  // No sales means no revenue to divide by, so the margin is set to minus infinity. A plan of 0
  // counts as given, and a null ramp counts as absent.
  EXPECT_TRUE(std::isinf(a.margin_at_plan) && a.margin_at_plan < 0);
  // The volume multiplies the plan and every ramp value.
  a = ue::analyse(J(R"({"price": 2, "plan_per_day": 10, "ramp_per_day": [1,1,1,1,1,1,1,1,1,1,1,4]})"), false, 0, 0.5);
  // The explicit plan of 10 wins over the last ramp value and becomes 5, while the last month goes
  // from 4 to 2.
  EXPECT_EQ(a.plan_per_day, 5.0);
  EXPECT_EQ(a.months.back().per_day, 2.0);

  struct Bad {
    std::string doc, message;
  };
  // The first document has several mistakes, and the missing price is reported first. NaN fails
  // the above-zero test, while Infinity passes it and is caught by the separate finite test. Item
  // positions in messages count from 0. A string given as the variable list is walked character by
  // character, so its first character is the item that lacks a cost.
  const std::vector<Bad> bad = {
      {R"({"plan_per_day": "x", "variable": 5})", "'price' is missing"},
      {R"({"price": 0, "plan_per_day": 1})", "price must be above zero"},
      {R"({"price": NaN, "plan_per_day": 1})", "price must be above zero"},
      {R"({"price": "nan", "plan_per_day": 1})", "price must be above zero"},
      {R"({"price": Infinity, "plan_per_day": 1})", "price must be a finite number"},
      {R"({"price": 3})", "give 'plan_per_day' or 'ramp_per_day' (12 numbers)"},
      {R"({"price": 3, "ramp_per_day": [1,2,3,4,5,6,7,8,9,10,11]})",
       "'ramp_per_day' needs 12 numbers, one per month (got 11)"},
      {R"({"price": 3, "plan_per_day": 1, "variable": [{"cost": 1}, {"cost": 1}, {"label": "x"}]})",
       "variable[2] needs a 'cost'"},
      {R"({"price": 3, "plan_per_day": 1, "variable": [{"cost": "abc"}]})",
       "variable[0].cost is not a number: 'abc'"},
      {R"({"price": 3, "plan_per_day": 1, "startup": [{"cost": null}]})", "startup[0].cost is not a number: None"},
      {R"({"price": 3, "plan_per_day": 1, "variable": "abc"})", "variable[0] needs a 'cost'"},
  };
  for (const Bad& b : bad) {
    try {
      ue::analyse(J(b.doc), false, 0, 1.0);
      ADD_FAILURE() << b.doc;
    } catch (const ue::NumbersError& e) {
      EXPECT_EQ(std::string(e.what()), b.message) << b.doc;
    }
  }
  // A value of the wrong shape raises a Python-style error and not NumbersError. The difference
  // shows on the command line: NumbersError ends with exit code 2 and an "error:" line, the others
  // with exit code 1 and the tool's name.
  expect_error([] { ue::analyse(J(R"({"price": 3, "plan_per_day": 1, "fixed_monthly": 5})"), false, 0, 1.0); },
               "TypeError", "'int' object is not iterable");
  expect_error([] { ue::analyse(J(R"({"price": 3, "plan_per_day": 1, "days_per_month": 0})"), false, 0, 1.0); },
               "ZeroDivisionError", "float division by zero");
  expect_error([] { ue::sensitivity(J(R"({"price": 3, "plan_per_day": 1, "variable": null})")); }, "TypeError",
               "'NoneType' object is not iterable");
}

// The unit costs add up to 1.25, leaving 3.25 of each 4.50 sale, and the fixed costs to 1,299.50.
// Two entries have no label, so the report must name them "cost". The plan is absent and comes
// from the last ramp month, 80. The escaped letter in the name has to come out as UTF-8.
const std::string NUMBERS = R"({"business": "Caf\u00e9 Uno", "unit": "cup", "price": 4.5,
 "variable": [{"label": "beans", "cost": 0.6}, {"label": "milk", "cost": 0.4}, {"cost": 0.25}],
 "fixed_monthly": [{"label": "rent", "cost": 1200}, {"cost": 99.5}],
 "startup": [{"label": "machine", "cost": 6000}],
 "ramp_per_day": [20, 30, 40, 50, 60, 70, 80, 80, 80, 80, 80, 80], "capacity_per_day": 150})";

const std::string REPORT = R"(# Unit economics: Café Uno

Every number below comes from the input file. Nothing is looked up or guessed.

## One cup

| line | per cup |
| --- | ---: |
| Price | $4.50 |
| beans | -$0.60 |
| milk | -$0.40 |
| cost | -$0.25 |
| **Contribution** (what each cup leaves to pay the fixed costs) | **$3.25** (72%) |

## The margin that matters

Fixed costs: $1,300 a month (rent $1,200, cost $100).

- **Break-even: 14 cups a day.** Below that you lose money every month.
- **Profit margin at your plan** (80 a day): **60%** of every sale, after every cost.
- Capacity: 150 a day.

## Year 1, month by month

| month | cups a day | revenue | profit | cumulative (after $6,000 startup) |
| ---: | ---: | ---: | ---: | ---: |
| 1 | 20 | $2,700 | $650 | -$5,350 |
| 2 | 30 | $4,050 | $1,626 | -$3,724 |
| 3 | 40 | $5,400 | $2,600 | -$1,124 |
| 4 | 50 | $6,750 | $3,576 | $2,452 |
| 5 | 60 | $8,100 | $4,550 | $7,002 |
| 6 | 70 | $9,450 | $5,526 | $12,528 |
| 7 | 80 | $10,800 | $6,500 | $19,028 |
| 8 | 80 | $10,800 | $6,500 | $25,529 |
| 9 | 80 | $10,800 | $6,500 | $32,030 |
| 10 | 80 | $10,800 | $6,500 | $38,530 |
| 11 | 80 | $10,800 | $6,500 | $45,030 |
| 12 | 80 | $10,800 | $6,500 | $51,531 |

- **Year 1 operating profit: $57,531** on $101,250 of revenue.
- After the $6,000 startup spend: $51,531.
- Startup money earned back: month 4.
- Cash you need before it pays for itself: **$6,000**.

## What if

| scenario | margin at plan | break-even a day | year 1 profit |
| --- | ---: | ---: | ---: |
| Base plan | 60% | 14 | $57,531 |
| Price -10% | 56% | 16 | $47,406 |
| Volume -20% | 57% | 14 | $42,906 |
| Unit costs +15% | 56% | 15 | $53,312 |

No red flags in these numbers. They are only as good as the inputs: check every cost against a real quote.
)";

TEST(FounderUnitEconomics, CommandLine) {
  const std::pair<std::string, std::string> n{"numbers.json", NUMBERS};
  // Price and unit cost are equal, so break-even is infinite, which JSON cannot express and the
  // tool writes as null. The business value 0 is falsy and tests the fallback name.
  const std::pair<std::string, std::string> lossy{
      "l.json", R"({"price": 1, "variable": [{"cost": 1}], "plan_per_day": 3, "business": 0})"};
  // Bad input that the tool recognises ends with exit code 2, and Python-style errors that reach
  // the runner end with 1. The two cases with a number as the ramp differ in what touches it
  // first: a volume of 2 has to walk the ramp to scale it, so it fails as not iterable, while
  // without a volume the check for twelve entries asks for its length. Half the volume turns the
  // plan of 80 into 40.0 and leaves the contribution at 3.25.
  zt::run_cli_cases({
      {.name = "the report", .args = {"founder-cfo/unit_economics", "numbers.json"}, .files = {n}, .out = exact(REPORT)},
      {.name = "the report to a file",
       .args = {"founder-cfo/unit_economics", "numbers.json", "--out", "r.md"},
       .files = {n},
       .out = exact("wrote r.md\n"),
       .files_after = {{"r.md", exact(REPORT)}}},
      {.name = "json with a what-if volume, UTF-8 kept, --out ignored",
       .args = {"founder-cfo/unit_economics", "numbers.json", "--json", "--volume", "0.5", "--out", "x.md"},
       .files = {n},
       .out = contains("{\n \"business\": \"Caf\xc3\xa9 Uno\",\n \"unit\": \"cup\",\n \"price\": 4.5,\n"
                       " \"variable_per_unit\": 1.25,\n \"contribution\": 3.25,\n"
                       " \"contribution_pct\": 0.7222222222222222,\n \"fixed_monthly\": 1299.5,\n"
                       " \"startup\": 6000.0,\n \"plan_per_day\": 40.0,\n"),
       .files_after = {{"x.md", zt::absent()}}},
      {.name = "no break-even and no payback are null",
       .args = {"founder-cfo/unit_economics", "l.json", "--json"},
       .files = {lossy},
       .out = contains(" \"breakeven_per_day\": null,\n \"capacity_per_day\": null,\n")},
      {.name = "a falsy business name reads your business",
       .args = {"founder-cfo/unit_economics", "l.json"},
       .files = {lossy},
       .out = contains("# Unit economics: your business\n")},
      {.name = "a what-if price on a document without one",
       .args = {"founder-cfo/unit_economics", "p.json", "--price", "9.5", "--json"},
       .files = {{"p.json", R"({"plan_per_day": 1})"}},
       .out = contains(" \"price\": 9.5,\n")},
      {.name = "a what-if price of 0",
       .args = {"founder-cfo/unit_economics", "numbers.json", "--price", "0"},
       .files = {n},
       .out = exact(""),
       .err = exact("error: price must be above zero\n"),
       .exit_code = 2},
      {.name = "a what-if price that is not a number",
       .args = {"founder-cfo/unit_economics", "numbers.json", "--price", "nan"},
       .files = {n},
       .err = exact("error: price must be above zero\n"),
       .exit_code = 2},
      {.name = "an infinite what-if price",
       .args = {"founder-cfo/unit_economics", "numbers.json", "--price", "inf"},
       .files = {n},
       .err = exact("error: price must be a finite number\n"),
       .exit_code = 2},
      {.name = "a missing file",
       .args = {"founder-cfo/unit_economics", "nope/numbers.json"},
       .err = exact("error: no such file: nope/numbers.json\n"),
       .exit_code = 2},
      {.name = "invalid JSON",
       .args = {"founder-cfo/unit_economics", "b.json"},
       .files = {{"b.json", "{"}},
       .err = exact("error: b.json is not valid JSON: Expecting property name enclosed in double quotes: line 1 "
                    "column 2 (char 1)\n"),
       .exit_code = 2},
      {.name = "a volume over a ramp that is a number",
       .args = {"founder-cfo/unit_economics", "r.json", "--volume", "2"},
       .files = {{"r.json", R"({"price": 2, "ramp_per_day": 5})"}},
       .err = exact("founder-cfo/unit_economics: TypeError: 'int' object is not iterable\n"),
       .exit_code = 1},
      {.name = "a ramp that is a number without a volume",
       .args = {"founder-cfo/unit_economics", "r.json"},
       .files = {{"r.json", R"({"price": 2, "ramp_per_day": 5})"}},
       .err = exact("founder-cfo/unit_economics: TypeError: object of type 'int' has no len()\n"),
       .exit_code = 1},
      {.name = "an --out in a missing folder",
       .args = {"founder-cfo/unit_economics", "numbers.json", "--out", "no/r.md"},
       .files = {n},
       .out = exact(""),
       .err = exact("founder-cfo/unit_economics: OSError: [Errno 2] No such file or directory: 'no/r.md'\n"),
       .exit_code = 1},
  });
}

}  // namespace
