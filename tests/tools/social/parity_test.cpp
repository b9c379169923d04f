// The parity tool: the matrix reader and scorer, screenshot scores folded in,
// the report in both forms, and the command line's exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "tools/vevazizov_social/replica/replica_tools.h"

namespace {

namespace pa = vevazizov::rp_parity;
using vove::Val;
using zt::contains;
using zt::exact;

const std::string MATRIX =
    "Feature,Area ,PRIORITY,Original,Clone,Notes\n"
    "Sign in,Login,must,yes,yes,\n"
    "Reset,Login,should,,partial,needs mail\n"
    "Feed,Feed,could,yes,no,\n"
    "   ,x,must,,yes,\n"
    "Dark mode,,urgent,,Maybe,\n"
    "Widgets,,Bogus,no,skip,\n"
    "Watch,,could,yes,skip,\n";

// Sign in earns 3 of 3, Reset 1 of 2, Feed 0 of 1 and Dark mode 0 of 1, so 4 of 7 points give
// 57.1. Widgets (original "no") and Watch (clone "skip") stay out of the sum, and the odd priority
// of Widgets raises no problem line. Among the missing, Dark mode stands before Feed although its
// row comes later, so file order does not settle that tie.
const std::string REPORT =
    "Parity: 57.1 / 100\n"
    "\n"
    "features 57.1  (4 counted, must-haves 1 of 1 done)\n"
    "\n"
    "By area, weakest first\n"
    "- Feed                           0.0  (1 features)\n"
    "- (no area)                      0.0  (1 features)\n"
    "- Login                         80.0  (2 features)\n"
    "\n"
    "Missing, in build order\n"
    "- [should] Login: Reset, partial  (needs mail)\n"
    "- [could] -: Dark mode, Maybe\n"
    "- [could] Feed: Feed, no\n"
    "\n"
    "Left out on purpose (not scored)\n"
    "- Watch: no reason given, add one\n"
    "\n"
    "Yours, not in the original (not scored)\n"
    "- Widgets\n"
    "\n"
    "Fix in the matrix\n"
    "- line 6: priority 'urgent' is not must/should/could, counted as could\n"
    "- line 6: clone 'Maybe' is not yes/partial/no/skip, counted as no\n";

// The text must hold a JSON array, because the list pointer is dereferenced without a check. The
// rows are returned by value, so they outlive the local parsed list.
std::vector<Val> rows_of(const std::string& json) {
  const Val list = vove::loads(json);
  return *list.l;
}

TEST(ParityScore, WeightsCreditsAreasAndBuildOrder) {
  // Login has must/yes and should/partial, Feed could/no: 4 of 6 points.
  Val rec = pa::score(rows_of(R"([
    {"feature": "A", "area": "Login", "priority": "must", "clone": "yes", "line": 2},
    {"feature": "B", "area": "Login", "priority": "should", "clone": "partial", "line": 3},
    {"feature": "C", "area": "Feed", "priority": "could", "clone": "no", "line": 4}])"));
  // Comparing the whole dump also pins the key order, the one-decimal rounding and the empty
  // string for absent notes. Login earns 3 + 1 of 5 points, hence 80.0, and Feed comes ahead of it
  // because the weaker area is listed first.
  EXPECT_EQ(vove::dumps(rec, {}),
            "{\"feature_score\": 66.7, \"counted\": 3, \"must_have_done\": 1, \"must_have_total\": 1, "
            "\"by_area\": [{\"area\": \"Feed\", \"score\": 0.0, \"features\": 1}, {\"area\": \"Login\", \"score\": "
            "80.0, \"features\": 2}], \"missing\": [{\"feature\": \"B\", \"area\": \"Login\", \"priority\": "
            "\"should\", \"clone\": \"partial\", \"notes\": \"\"}, {\"feature\": \"C\", \"area\": \"Feed\", "
            "\"priority\": \"could\", \"clone\": \"no\", \"notes\": \"\"}], \"skipped\": [], \"extras\": [], "
            "\"problems\": []}");
  // 0.5 * 100 / 8 = 6.25 rounds to even: 6.2.
  std::string eight = "[";
  // Only the first of the eight rows earns half a point, and the comma goes before each later row
  // to keep the array valid.
  for (int i = 0; i < 8; ++i)
    eight += std::string(i ? "," : "") + R"({"feature": "f", "priority": "could", "clone": ")" +
             (i ? "no" : "partial") + R"(", "line": 2})";
  // Rounding halves up would give 6.3 and fail here.
  EXPECT_EQ(vove::get(pa::score(rows_of(eight + "]")), "feature_score").f, 6.2);
  // Two musts: the one with less credit comes first; neither is done.
  rec = pa::score(rows_of(R"([{"feature": "P", "priority": "MUST", "clone": "partial", "line": 2},
                             {"feature": "N", "priority": "p0", "clone": "", "line": 3}])"));
  // P is written first in the input, so finding N in front shows that credit decides the order
  // between equal priorities. An empty clone earns less than "partial".
  EXPECT_EQ(vove::S((*vove::get(rec, "missing").l)[0], "feature"), "N");
  // Both "MUST" and "p0" have to be read as must for the total to reach 2.
  EXPECT_EQ(vove::get(rec, "must_have_total").i, 2);
  EXPECT_EQ(vove::get(rec, "must_have_done").i, 0);
}

TEST(ParityScore, BriefsAndValueHelpers) {
  struct Case {
    std::string row, priority, clone;
  };
  // A numeric weight stands in for a priority: 3 gives must, 2.0 gives should and 0 gives could.
  // An unknown word such as "soon" falls back to could. A missing clone becomes "no", while an
  // unknown one such as "x" is kept as written, so that a report can quote it.
  const std::vector<Case> cases = {
      {R"({"weight": 3})", "must", "no"},          {R"({"weight": 2.0})", "should", "no"},
      {R"({"weight": 0, "clone": "x"})", "could", "x"}, {R"({"weight": true})", "could", "no"},
      {R"({"priority": "P0"})", "must", "no"},     {R"({"priority": "Should"})", "should", "no"},
      {R"({"priority": "soon"})", "could", "no"},
  };
  for (const Case& c : cases) {
    const Val b = pa::brief(vove::loads(c.row));
    EXPECT_EQ(vove::S(b, "priority"), c.priority) << c.row;
    EXPECT_EQ(vove::S(b, "clone"), c.clone) << c.row;
  }
  // On a list the test is for a whole element, on a string for a substring. That is why "the
  // score" holds "score" but the list with "scores" does not, and a number among the elements is
  // merely unequal rather than an error.
  EXPECT_TRUE(pa::contains(vove::loads(R"(["score"])"), "score"));
  EXPECT_TRUE(pa::contains(Val("the score"), "score"));
  EXPECT_FALSE(pa::contains(vove::loads(R"([1, "scores"])"), "score"));
  EXPECT_EQ(pa::py_float_val(Val("87.5")), 87.5);
  EXPECT_EQ(pa::py_float_val(Val(true)), 1.0);
  // The value picks the function under test: none goes to py_float_val, the integer to contains.
  // The casts to void give both arms of the conditional one type.
  for (const auto& [v, msg] : std::vector<std::pair<Val, std::string>>{
           {Val(), "float() argument must be a string or a real number, not 'NoneType'"},
           {Val(3), "argument of type 'int' is not iterable"}}) {
    try {
      v.is_none() ? (void)pa::py_float_val(v) : (void)pa::contains(v, "score");
      // Reached when the call did not throw; without it a missing error would pass unnoticed.
      ADD_FAILURE() << msg;
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, "TypeError");
      EXPECT_EQ(std::string(e.what()), msg);
    }
  }
}

TEST(ParityScore, CombineWithScreens) {
  Val rec = vove::loads(R"({"feature_score": 85.0})");
  rec = pa::combine(rec, {vove::loads(R"({"file": "a", "score": 70.0})"), vove::loads(R"({"file": "b", "score": 90.0})")});
  EXPECT_EQ(vove::get(rec, "layout_score").f, 80.0);
  // Features weigh 0.8 and layout 0.2: 0.8 * 85 + 0.2 * 80 = 84.0. The layout score is the plain
  // mean of the screens, (70 + 90) / 2.
  EXPECT_EQ(vove::get(rec, "overall").f, 84.0);
  // The overall figure uses the unrounded mean.
  rec = pa::combine(vove::loads(R"({"feature_score": 50.0})"), {vove::loads(R"({"score": 72.46})")});
  EXPECT_EQ(vove::get(rec, "layout_score").f, 72.5);
  EXPECT_EQ(vove::get(rec, "overall").f, 54.5);
  rec = pa::combine(vove::loads(R"({"feature_score": 50.0})"), {vove::loads(R"({"score": NaN})")});
  // NaN is the one floating-point value unequal to itself, so this checks that a NaN screen score
  // carries through to the overall figure instead of raising an error.
  EXPECT_NE(vove::get(rec, "overall").f, vove::get(rec, "overall").f);
}

// Two kinds of failure are told apart by prefix and exit code. Bad input the tool handles itself
// prints "parity: ..." and exits with 2, as do usage errors. A Python-style error it does not
// handle reaches the runner, which prints the full tool name and exits with 1. A score below the
// gate also exits with 1, but after the report is printed.
TEST(ParityTool, CommandLine) {
  const std::pair<std::string, std::string> m{"m.csv", MATRIX};
  // The clone's file name is what the screen list shows for this one, so it appears as c1.png and
  // not as v1.json.
  const std::pair<std::string, std::string> v1{"v1.json", R"({"score": 70.0, "files": {"clone": "c1.png"}})"};
  // The score is text on purpose and must be converted to 60.0. With no "files" entry the screen
  // is listed under its own path.
  const std::pair<std::string, std::string> v2{"v2.json", R"({"score": "60", "mode": "pixel"})"};
  // With both screens the layout is (70 + 60) / 2 = 65.0 and the overall figure 0.8 * 57.1 + 0.2 *
  // 65 = 58.7. A screen named twice is kept twice. --json wins over --markdown, and --visual
  // without values adds no layout score. A matrix holding just a header scores 0.0 rather than
  // dividing by zero. The gate fails a score strictly below it: 50.0 fails 50.1 but passes 50. The
  // area, original and notes columns may be absent, as g.csv shows.
  zt::run_cli_cases({
      {.name = "text report", .args = {"replica-diff/parity", "m.csv"}, .files = {m}, .out = exact(REPORT)},
      {.name = "markdown report with screens, weakest screen first",
       .args = {"replica-diff/parity", "m.csv", "--markdown", "--visual", "v1.json", "v2.json"},
       .files = {m, v1, v2},
       .out = contains("## Parity: 58.7 / 100\n\nfeatures 57.1  (4 counted, must-haves 1 of 1 done)\n"
                       "layout   65.0  (2 screens compared)\n\n## By area, weakest first\n"),
       .err = exact("")},
      {.name = "screens listed by score",
       .args = {"replica-diff/parity", "m.csv", "--visual", "v1.json", "v2.json", "v1.json"},
       .files = {m, v1, v2},
       .out = contains("\nScreens\n- v2.json                                   60.0\n"
                       "- c1.png                                    70.0\n- c1.png                                    70.0\n")},
      {.name = "json without screens: overall equals the feature score",
       .args = {"replica-diff/parity", "--json", "--markdown", "h.csv", "--visual"},
       .files = {{"h.csv", "feature,priority,clone\n"}},
       .out = exact("{\n  \"feature_score\": 0.0,\n  \"counted\": 0,\n  \"must_have_done\": 0,\n"
                    "  \"must_have_total\": 0,\n  \"by_area\": [],\n  \"missing\": [],\n  \"skipped\": [],\n"
                    "  \"extras\": [],\n  \"problems\": [],\n  \"overall\": 0.0\n}\n")},
      {.name = "must-haves open and the gate",
       .args = {"replica-diff/parity", "g.csv", "--fail-under", "50.1"},
       .files = {{"g.csv", "feature,priority,clone\na,must,partial\n"}},
       .out = contains("features 50.0  (1 counted, must-haves 0 of 1 done)\n\n"
                       "Not shippable yet: 1 must-have features are not done.\n"),
       .exit_code = 1},
      {.name = "a score equal to the gate passes",
       .args = {"replica-diff/parity", "g.csv", "--fail-under", "50", "--json"},
       .files = {{"g.csv", "feature,priority,clone\na,must,partial\n"}},
       .out = contains("\"overall\": 50.0\n")},
      {.name = "a missing matrix",
       .args = {"replica-diff/parity", "nope.csv"},
       .out = exact(""),
       .err = exact("parity: [Errno 2] No such file or directory: 'nope.csv'\n"),
       .exit_code = 2},
      {.name = "an empty matrix (a byte order mark only)",
       .args = {"replica-diff/parity", "e.csv"},
       .files = {{"e.csv", "\xEF\xBB\xBF"}},
       .err = exact("parity: e.csv is empty\n"),
       .exit_code = 2},
      {.name = "the first missing column is named",
       .args = {"replica-diff/parity", "c.csv"},
       .files = {{"c.csv", "feature,area\nx,y\n"}},
       .err = exact("parity: c.csv has no 'priority' column. Columns needed: feature, area, priority, original, "
                    "clone, notes\n"),
       .exit_code = 2},
      {.name = "a row longer than the header ends in the runner",
       .args = {"replica-diff/parity", "t.csv"},
       .files = {{"t.csv", "feature,priority,clone\na,must,yes,\n"}},
       .out = exact(""),
       .err = exact("replica-diff/parity: AttributeError: 'list' object has no attribute 'strip'\n"),
       .exit_code = 1},
      {.name = "a quoted field left open ends in the runner",
       .args = {"replica-diff/parity", "q.csv"},
       .files = {{"q.csv", "feature,priority,clone\n\"a,must,yes\n"}},
       .err = exact("replica-diff/parity: _csv.Error: unexpected end of data\n"),
       .exit_code = 1},
      {.name = "a screen file that is no comparison prints no report",
       .args = {"replica-diff/parity", "m.csv", "--visual", "x.json"},
       .files = {m, {"x.json", "{\"scores\": 1}"}},
       .out = exact(""),
       .err = exact("parity: x.json is not imgdiff.py --json output\n"),
       .exit_code = 2},
      {.name = "a screen file with a byte order mark is not JSON",
       .args = {"replica-diff/parity", "m.csv", "--visual", "b.json"},
       .files = {m, {"b.json", "\xEF\xBB\xBF{\"score\": 1}"}},
       .err = exact("parity: Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)\n"),
       .exit_code = 2},
      {.name = "a list holding \"score\" ends in the runner",
       .args = {"replica-diff/parity", "m.csv", "--visual", "l.json"},
       .files = {m, {"l.json", "[\"score\"]"}},
       .err = exact("replica-diff/parity: AttributeError: 'list' object has no attribute 'get'\n"),
       .exit_code = 1},
      {.name = "a screen score that is no number",
       .args = {"replica-diff/parity", "m.csv", "--visual", "n.json"},
       .files = {m, {"n.json", "{\"score\": \"high\"}"}},
       .err = exact("parity: could not convert string to float: 'high'\n"),
       .exit_code = 2},
      {.name = "a gate that is no number is a usage error",
       .args = {"replica-diff/parity", "m.csv", "--fail-under", "lots"},
       .files = {m},
       .err = contains("parity: error: argument --fail-under: invalid float value: 'lots'"),
       .exit_code = 2},
  });
}

}  // namespace
