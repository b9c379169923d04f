// The plan compiler: the verdict from the numbers and the panel tally, the
// heading-level fitting of section files, business-plan.md and --check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_social/founder/founder.h"

namespace {

namespace pl = vevazizov::founder::plan;
using zt::contains;
using zt::exact;

const std::string NUMBERS = R"({"business": "Caf\u00e9 Uno", "unit": "cup", "price": 4.5,
 "variable": [{"label": "beans", "cost": 0.6}, {"label": "milk", "cost": 0.4}, {"cost": 0.25}],
 "fixed_monthly": [{"label": "rent", "cost": 1200}, {"cost": 99.5}],
 "startup": [{"label": "machine", "cost": 6000}],
 "ramp_per_day": [20, 30, 40, 50, 60, 70, 80, 80, 80, 80, 80, 80], "capacity_per_day": 150})";

const std::string PANEL = R"({"buy_rate": 0.3, "buys": 12, "answered": 40, "passes": 28})";

std::string lines_of(const pl::Verdict& v) {
  std::string out = v.word;
  for (const auto& [passed, line] : v.checks) out += std::string("\n") + (passed ? "+ " : "- ") + line;
  return out;
}

TEST(FounderPlanVerdict, LinesAndWord) {
  const zt::TempDir dir;
  EXPECT_EQ(lines_of(pl::verdict(dir.path, 0.25)), "Incomplete");
  zt::write_file(dir.file("numbers.json"), " \n\n ");
  zt::write_file(dir.file("panel/results.json"), PANEL);
  EXPECT_EQ(lines_of(pl::verdict(dir.path, 0.25)),
            "Incomplete\n+ 12 of 40 simulated buyers buy (30%, the bar is 25%).");
  zt::write_file(dir.file("numbers.json"), NUMBERS);
  EXPECT_EQ(lines_of(pl::verdict(dir.path, 0.25)),
            "Profitable\n+ Each cup earns $3.25 before fixed costs (72% contribution).\n"
            "+ Year 1 operating profit: $57,531.\n+ Break-even is 14 cups a day against a capacity of 150.\n"
            "+ 12 of 40 simulated buyers buy (30%, the bar is 25%).");
  // The bar: equality passes, just below fails.
  EXPECT_EQ(pl::verdict(dir.path, 0.3).word, "Profitable");
  zt::write_file(dir.file("panel/results.json"), R"({"buy_rate": 0.2499, "buys": 1, "answered": 4})");
  EXPECT_EQ(pl::verdict(dir.path, 0.25).checks.back().second, "1 of 4 simulated buyers buy (25%, the bar is 25%).");
  EXPECT_EQ(pl::verdict(dir.path, 0.25).word, "Not yet");
  // A unit that earns nothing never breaks even.
  zt::write_file(dir.file("numbers.json"),
                 R"({"price": 1, "variable": [{"cost": 1}], "fixed_monthly": [{"cost": 10}], "plan_per_day": 5,
                     "capacity_per_day": "40"})");
  zt::write_file(dir.file("panel/results.json"), "");
  EXPECT_EQ(lines_of(pl::verdict(dir.path, 0.25)),
            "Not yet\n- Each unit LOSES $-0.00 before fixed costs.\n- Year 1 operating LOSS: $120.\n"
            "- Break-even is never reached units a day against a capacity of 40.");
  std::string text = "kept";
  EXPECT_FALSE(pl::read_strip(dir.file("none.md"), text));
  EXPECT_EQ(text, "kept");
}

TEST(FounderPlanVerdict, RefusedInputs) {
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{"numbers.json", R"({"price": 0, "plan_per_day": 1})"},
       "founder_unit_economics.NumbersError: price must be above zero"},
      {{"numbers.json", "\xEF\xBB\xBF{}"}, "json.decoder.JSONDecodeError: Unexpected UTF-8 BOM (decode using utf-8-sig): "
                                            "line 1 column 1 (char 0)"},
      {{"panel/results.json", R"({"buy_rate": "0.3", "buys": 1, "answered": 2})"},
       "TypeError: '>=' not supported between instances of 'str' and 'float'"},
      {{"panel/results.json", R"({"buys": 1})"}, "KeyError: 'buy_rate'"},
  };
  for (const auto& [file, want] : cases) {
    const zt::TempDir dir;
    zt::write_file(dir.file(file.first), file.second);
    try {
      pl::verdict(dir.path, 0.25);
      ADD_FAILURE() << want;
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type + ": " + e.what(), want);
    }
  }
  EXPECT_EQ(pl::strip_h1("# Title\n## Part\ntext\n#tag\n\n"), "### Part\ntext\n##tag");
  EXPECT_EQ(pl::strip_h1("## Not a title\nx"), "### Not a title\nx");
}

const std::string PLAN_TAIL =
    "_The panel is simulated buyers and the numbers are projections from your inputs. Confirm demand with real "
    "customers and costs with real quotes before you spend. Not financial, legal or tax advice._\n";

TEST(FounderPlanTool, CompileAndCheck) {
  const std::string tool = "founder-plan/compile";
  const std::string not_done =
      "## Not done yet\n\n- Summary: run /founder-plan\n- What the board said: run /founder-board\n"
      "- The competition: run /founder-competitors\n- The buyer panel: run /founder-consumer\n"
      "- Pricing: run /founder-pricing\n- The offer: run /founder-offer\n- The numbers: run /founder-cfo\n"
      "- Marketing: run /founder-marketing\n- Brand: run /founder-brand\n- Operations: run /founder-ops\n"
      "- Launch plan: run /founder-launch\n\n";
  zt::run_cli_cases({
      {.name = "an empty business folder",
       .args = {tool},
       .files = {{"founder/.keep", ""}},
       .out = exact("Verdict: Incomplete. Wrote founder/business-plan.md\n"),
       .files_after = {{"founder/business-plan.md",
                        exact("# Your business \xc2\xb7 Business plan\n\n**Verdict: Incomplete**\n\n"
                              "- No numbers yet. Run /founder-cfo, then compile again.\n\n" +
                              not_done + PLAN_TAIL)}}},
      {.name = "check of an empty folder",
       .args = {tool, "--check"},
       .files = {{"founder/.keep", ""}},
       .out = exact("Verdict: Incomplete\n"),
       .exit_code = 1,
       .files_after = {{"founder/business-plan.md", zt::absent()}}},
      {.name = "no business folder",
       .args = {tool, "--dir", "biz"},
       .out = exact(""),
       .err = exact("error: no biz/ folder here. Run the other founder skills first.\n"),
       .exit_code = 2},
      {.name = "a profitable plan with its sections",
       .args = {tool, "--dir", "b", "--out", "plan.md"},
       .files = {{"b/numbers.json", NUMBERS},
                 {"b/panel/results.json", PANEL},
                 {"b/idea.md", "#  Uno Coffee  \n\nA cart.\n## Why\nBecause.\n"},
                 {"b/summary.md", "# Summary\nGood.\n"},
                 {"b/pricing.md", "  \n"},
                 {"b/panel/results.md", "# Buyer panel: x\n**12 buy**\n## By segment\n"}},
       .out = exact("Verdict: Profitable. Wrote plan.md\n"),
       .files_after = {{"plan.md",
                        exact("# Uno Coffee \xc2\xb7 Business plan\n\n**Verdict: Profitable**\n\n"
                              "- \xe2\x9c\x93 Each cup earns $3.25 before fixed costs (72% contribution).\n"
                              "- \xe2\x9c\x93 Year 1 operating profit: $57,531.\n"
                              "- \xe2\x9c\x93 Break-even is 14 cups a day against a capacity of 150.\n"
                              "- \xe2\x9c\x93 12 of 40 simulated buyers buy (30%, the bar is 25%).\n\n"
                              "| key number | |\n| --- | ---: |\n| Price | $4.50 a cup |\n"
                              "| Profit margin at plan | 60% per cup |\n| Break-even | 14 cups a day |\n"
                              "| Year 1 operating profit | $57,531 |\n| Startup spend | $6,000 |\n"
                              "| Cash needed before it pays for itself | $6,000 |\n"
                              "| Startup money earned back | month 4 |\n| Buyer panel | 12 buy \xc2\xb7 28 pass |\n\n"
                              "## The idea\n\nA cart.\n### Why\nBecause.\n\n"
                              "## Summary\n\nGood.\n\n"
                              "## The buyer panel\n\n**12 buy**\n### By segment\n\n"
                              "## Not done yet\n\n- What the board said: run /founder-board\n"
                              "- The competition: run /founder-competitors\n- Pricing: run /founder-pricing\n"
                              "- The offer: run /founder-offer\n- The numbers: run /founder-cfo\n"
                              "- Marketing: run /founder-marketing\n- Brand: run /founder-brand\n"
                              "- Operations: run /founder-ops\n- Launch plan: run /founder-launch\n\n" +
                              PLAN_TAIL)}}},
      {.name = "check of a profitable folder writes nothing",
       .args = {tool, "--dir", "b", "--check"},
       .files = {{"b/numbers.json", NUMBERS}, {"b/panel/results.json", PANEL}},
       .out = exact("Verdict: Profitable\n  \xe2\x9c\x93 Each cup earns $3.25 before fixed costs (72% contribution).\n"
                    "  \xe2\x9c\x93 Year 1 operating profit: $57,531.\n"
                    "  \xe2\x9c\x93 Break-even is 14 cups a day against a capacity of 150.\n"
                    "  \xe2\x9c\x93 12 of 40 simulated buyers buy (30%, the bar is 25%).\n"),
       .files_after = {{"b/business-plan.md", zt::absent()}}},
      {.name = "a higher bar fails the check",
       .args = {tool, "--dir", "b", "--check", "--min-buy-rate", "0.5"},
       .files = {{"b/numbers.json", NUMBERS}, {"b/panel/results.json", PANEL}},
       .out = contains("Verdict: Not yet\n"),
       .exit_code = 1},
      {.name = "the title from the numbers when the idea has none",
       .args = {tool, "--dir", "b"},
       .files = {{"b/numbers.json", NUMBERS}, {"b/idea.md", "## Sketch\nx\n"}},
       .out = exact("Verdict: Profitable. Wrote b/business-plan.md\n"),
       .files_after = {{"b/business-plan.md", contains("# Caf\xc3\xa9 Uno \xc2\xb7 Business plan\n")},
                       {"b/business-plan.md", contains("## The idea\n\n### Sketch\nx\n\n")}}},
      {.name = "numbers the analysis refuses end in the runner",
       .args = {tool, "--dir", "b"},
       .files = {{"b/numbers.json", R"({"price": -1, "plan_per_day": 1})"}},
       .err = exact("founder-plan/compile: founder_unit_economics.NumbersError: price must be above zero\n"),
       .exit_code = 1,
       .files_after = {{"b/business-plan.md", zt::absent()}}},
      {.name = "an output folder that does not exist",
       .args = {tool, "--dir", "b", "--out", "no/plan.md"},
       .files = {{"b/.keep", ""}},
       .err = contains("founder-plan/compile: OSError: [Errno 2] No such file or directory"),
       .exit_code = 1},
  });
}

}  // namespace
