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

// The shared profitable business. Unit costs of 0.6, 0.4 and 0.25 add up to 1.25, leaving 3.25 of
// the 4.5 price, and fixed costs are 1299.50 a month. Two entries carry no label, so the totals
// have to work without one. The ramp sums to 750 cups a day over its twelve months. Changing a
// number here changes the expected text in several tests below.
const std::string NUMBERS = R"({"business": "Caf\u00e9 Uno", "unit": "cup", "price": 4.5,
 "variable": [{"label": "beans", "cost": 0.6}, {"label": "milk", "cost": 0.4}, {"cost": 0.25}],
 "fixed_monthly": [{"label": "rent", "cost": 1200}, {"cost": 99.5}],
 "startup": [{"label": "machine", "cost": 6000}],
 "ramp_per_day": [20, 30, 40, 50, 60, 70, 80, 80, 80, 80, 80, 80], "capacity_per_day": 150})";

// The counts agree with the rate: 12 of 40 is 0.3, and 12 buys plus 28 passes is 40. That puts it
// above the usual bar of 0.25 and below the 0.5 used in one command line case.
const std::string PANEL = R"({"buy_rate": 0.3, "buys": 12, "answered": 40, "passes": 28})";

// Flattens a verdict so one comparison covers the word, the order of the checks, each pass or fail
// mark and the wording. A verdict with no checks comes out as the word alone.
std::string lines_of(const pl::Verdict& v) {
  std::string out = v.word;
  for (const auto& [passed, line] : v.checks) out += std::string("\n") + (passed ? "+ " : "- ") + line;
  return out;
}

// The steps share one folder and overwrite its two input files as they go, so each expectation
// depends on the writes before it and the order matters.
TEST(FounderPlanVerdict, LinesAndWord) {
  const zt::TempDir dir;
  EXPECT_EQ(lines_of(pl::verdict(dir.path, 0.25)), "Incomplete");
  // A numbers file holding only white space counts as no numbers at all rather than as broken
  // JSON.
  zt::write_file(dir.file("numbers.json"), " \n\n ");
  zt::write_file(dir.file("panel/results.json"), PANEL);
  // The panel is judged even when there are no numbers, but a passing panel check cannot lift the
  // word above Incomplete.
  EXPECT_EQ(lines_of(pl::verdict(dir.path, 0.25)),
            "Incomplete\n+ 12 of 40 simulated buyers buy (30%, the bar is 25%).");
  zt::write_file(dir.file("numbers.json"), NUMBERS);
  // With months of 30 days, 750 x 30 x 3.25 is 73,125, and twelve months of fixed costs take off
  // 15,594, which gives 57,531. Break-even is 1299.50 / (3.25 x 30) = 13.3 cups, rounded up to 14
  // because 13 would not cover the costs. The contribution is 3.25 / 4.5, or 72%.
  EXPECT_EQ(lines_of(pl::verdict(dir.path, 0.25)),
            "Profitable\n+ Each cup earns $3.25 before fixed costs (72% contribution).\n"
            "+ Year 1 operating profit: $57,531.\n+ Break-even is 14 cups a day against a capacity of 150.\n"
            "+ 12 of 40 simulated buyers buy (30%, the bar is 25%).");
  // The bar: equality passes, just below fails.
  EXPECT_EQ(pl::verdict(dir.path, 0.3).word, "Profitable");
  // 1 of 4 is exactly 0.25, yet the stored rate is 0.2499. The check must fail, which shows that
  // the verdict compares the stored rate and does not work it out again from the counts.
  zt::write_file(dir.file("panel/results.json"), R"({"buy_rate": 0.2499, "buys": 1, "answered": 4})");
  // The panel check comes last in the list, hence back(). Its text rounds 0.2499 to 25%, so a
  // failing line can show the same percentage as the bar; the comparison uses the unrounded rate.
  EXPECT_EQ(pl::verdict(dir.path, 0.25).checks.back().second, "1 of 4 simulated buyers buy (25%, the bar is 25%).");
  EXPECT_EQ(pl::verdict(dir.path, 0.25).word, "Not yet");
  // A unit that earns nothing never breaks even.
  zt::write_file(dir.file("numbers.json"),
                 R"({"price": 1, "variable": [{"cost": 1}], "fixed_monthly": [{"cost": 10}], "plan_per_day": 5,
                     "capacity_per_day": "40"})");
  // An empty results file drops the panel line from the verdict instead of raising an error.
  zt::write_file(dir.file("panel/results.json"), "");
  // Price and cost are both 1, so the margin is zero, and zero counts as a failed check. No sale
  // offsets the fixed costs, so the year loses 12 x 10 = 120. The capacity was given as the text
  // "40" and is still read as a number.
  EXPECT_EQ(lines_of(pl::verdict(dir.path, 0.25)),
            "Not yet\n- Each unit LOSES $-0.00 before fixed costs.\n- Year 1 operating LOSS: $120.\n"
            "- Break-even is never reached units a day against a capacity of 40.");
  std::string text = "kept";
  // A missing file is reported through the return value, and the caller's string keeps what it
  // held.
  EXPECT_FALSE(pl::read_strip(dir.file("none.md"), text));
  EXPECT_EQ(text, "kept");
}

TEST(FounderPlanVerdict, RefusedInputs) {
  // Each case pairs one file and its content with the full error text, type included. The two
  // panel cases have no numbers file beside them, so they also show that the panel is read and its
  // fields are used when the numbers are absent.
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
    // A new folder for each case keeps one bad file from causing the next case's error.
    const zt::TempDir dir;
    zt::write_file(dir.file(file.first), file.second);
    try {
      pl::verdict(dir.path, 0.25);
      // Reached only when verdict returns normally; without it, an input that was wrongly accepted
      // would pass unnoticed.
      ADD_FAILURE() << want;
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type + ": " + e.what(), want);
    }
  }
  // The leading title goes, each remaining line that starts with # gains one more, and the
  // trailing newlines are cut. The test is the first character only, so #tag becomes ##tag
  // although it has no space after the mark. The extra level lets a section file sit under the
  // plan's own ## headings.
  EXPECT_EQ(pl::strip_h1("# Title\n## Part\ntext\n#tag\n\n"), "### Part\ntext\n##tag");
  // A first line with two marks is not a title, so it is kept and pushed down a level like the
  // others.
  EXPECT_EQ(pl::strip_h1("## Not a title\nx"), "### Not a title\nx");
}

// The closing note of a compiled plan, kept once because both full-text cases below end with it.
const std::string PLAN_TAIL =
    "_The panel is simulated buyers and the numbers are projections from your inputs. Confirm demand with real "
    "customers and costs with real quotes before you spend. Not financial, legal or tax advice._\n";

TEST(FounderPlanTool, CompileAndCheck) {
  const std::string tool = "founder-plan/compile";
  // The list for a folder with no section files, in the plan's section order. The idea is not in
  // it: a plan without an idea file simply leaves that section out.
  const std::string not_done =
      "## Not done yet\n\n- Summary: run /founder-plan\n- What the board said: run /founder-board\n"
      "- The competition: run /founder-competitors\n- The buyer panel: run /founder-consumer\n"
      "- Pricing: run /founder-pricing\n- The offer: run /founder-offer\n- The numbers: run /founder-cfo\n"
      "- Marketing: run /founder-marketing\n- Brand: run /founder-brand\n- Operations: run /founder-ops\n"
      "- Launch plan: run /founder-launch\n\n";
  // Exit code 1 covers both a check whose verdict is not Profitable and an error that reaches the
  // runner, while 2 means the business folder is missing. Numbers without a panel can still be
  // Profitable. A blank pricing.md counts as not done, and numbers.json alone does not fill the
  // numbers section. In the full plan, startup money returns in month 4: the running profit is
  // 4,876.50 after month 3 and 8,452 after month 4, against 6,000 spent.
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

namespace {

// The founder steps in one business folder: the panel is dealt, answered and
// tallied, its answer files feed the price tool, and the plan is compiled
// from the numbers and the tally.
TEST(FounderStory, PanelPricesAndPlan) {
  // All the tools run in this one folder and pass their results on through files, so the steps
  // below cannot be reordered.
  const zt::TempDir dir;
  zt::write_file(dir.file("customer.json"),
                 R"({"business": "Uno", "target": "commuters",
                     "segments": [{"name": "Office workers", "income": [40000, 90000]}],
                     "behaviours": [{"name": "Loyal regular"}], "objections": ["Too expensive"]})");
  zt::write_file(dir.file("founder/pitch.md"), "Cold brew at the station, $4.50.");
  zt::write_file(dir.file("founder/numbers.json"), NUMBERS);
  zt::write_file(dir.file("founder/idea.md"), "# Uno\nA cold brew cart.\n");
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  // Standard input is set on every call, to empty by default, because opt is shared and a buyer's
  // reply would otherwise be fed to the next command too.
  auto run = [&](std::vector<std::string> args, const std::string& input = "") {
    opt.stdin_data = input;
    return zt::run_tool(args, opt);
  };
  const std::string panel = "founder-consumer/panel";
  zt::CmdResult r = run({panel, "--dir", "founder/panel", "init", "--customer", "customer.json", "--pitch",
                         "founder/pitch.md", "--n", "6", "--seed", "3"});
  // The later steps need the dealt panel, so a failure here stops the test instead of setting off
  // a string of misleading ones.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "dealt 6 buyers (seed 3) into founder/panel. Next: panel prompts\n");
  r = run({panel, "--dir", "founder/panel", "prompts", "--wave", "4"});
  // 59 is the exact length of this header with its newline, so it must change with the wording.
  // Six briefs at four to a wave make two waves.
  EXPECT_EQ(r.out.substr(0, 59), "6 briefs in 2 waves of up to 4. Launch one wave at a time:\n");
  // One row per buyer, in the order too cheap, cheap, expensive, too expensive. A usable row rises
  // from left to right; the last one starts at 9 and then falls to 3.
  const int prices[6][4] = {{2, 3, 5, 7}, {2, 4, 6, 8}, {1, 3, 5, 6}, {3, 4, 6, 9}, {2, 3, 4, 5}, {9, 3, 4, 5}};
  for (int i = 0; i < 6; ++i) {
    // The fixed "P00" prefix gives three-digit ids only while there are fewer than ten buyers.
    const std::string id = "P00" + std::to_string(i + 1);
    // The reply opens with a line of chat before the JSON, which save has to get past. The first
    // two buyers say yes, and purchases run from 2 to 7.
    const std::string reply = "Sure.\n{\"id\": \"" + id + "\", \"buys\": " + (i < 2 ? "true" : "false") +
                              ", \"purchases_first_month\": " + std::to_string(i + 2) +
                              ", \"reason_code\": \"" + (i < 2 ? "habit" : "price") + "\", \"reason\": \"r" +
                              std::to_string(i) + "\", \"price_too_cheap\": " + std::to_string(prices[i][0]) +
                              ", \"price_cheap\": " + std::to_string(prices[i][1]) + ", \"price_expensive\": " +
                              std::to_string(prices[i][2]) + ", \"price_too_expensive\": " +
                              std::to_string(prices[i][3]) + "}\n";
    r = run({panel, "--dir", "founder/panel", "save", id}, reply);
    EXPECT_EQ(r.out, "saved founder/panel/answers/" + id + ".json\n") << r.err;
  }
  // The same command that listed the briefs now finds no buyer left to ask, which confirms that
  // all six saved answers count as valid, including the one with disordered prices.
  r = run({panel, "--dir", "founder/panel", "prompts"});
  EXPECT_EQ(r.out, "every buyer has a valid answer. Next: panel tally\n");
  r = run({panel, "--dir", "founder/panel", "tally"});
  EXPECT_EQ(r.out, "2 buy \xc2\xb7 4 pass (33%). Wrote founder/panel/results.md\n");
  // The average covers buyers only: (2 + 3) / 2 = 2.5, where all six answers would give 4.5. The
  // tally counts six sets of prices because it asks only whether all four are there, not whether
  // they rise.
  EXPECT_NE(zt::read_file(dir.file("founder/panel/results.md"))
                .find("Buyers say they would buy **2.5 times** in the first month on average.\n\n"
                      "6 buyers gave all four price answers."),
            std::string::npos);

  // The sixth answer has its prices out of order, so the price tool drops it.
  r = run({"founder-pricing/van_westendorp", "founder/panel/answers", "--out", "founder/pricing.md"});
  // The output path is the file the plan compiler reads for its pricing section, which is how this
  // result reaches the plan below.
  EXPECT_EQ(r.out, "wrote founder/pricing.md\n") << r.err;
  EXPECT_NE(zt::read_file(dir.file("founder/pricing.md"))
                .find("5 complete answers, 1 dropped (incomplete or out of order). Simulated buyers"),
            std::string::npos);

  // 2 of 6 buy: 33% clears the default bar of 25%.
  r = run({"founder-plan/compile", "--check"});
  // No --dir is given, so the compiler uses its default folder, founder, where the earlier steps
  // left their files.
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  \xe2\x9c\x93 2 of 6 simulated buyers buy (33%, the bar is 25%).\n"), std::string::npos);
  r = run({"founder-plan/compile"});
  EXPECT_EQ(r.out, "Verdict: Profitable. Wrote founder/business-plan.md\n");
  const std::string plan = zt::read_file(dir.file("founder/business-plan.md"));
  // rfind with position 0 tests that the plan starts with this text. The title is Uno, from
  // idea.md, and not the business name in the numbers, so the idea's heading wins when both exist.
  EXPECT_EQ(plan.rfind("# Uno \xc2\xb7 Business plan\n\n**Verdict: Profitable**\n\n- \xe2\x9c\x93 Each cup earns", 0), 0u);
  // This row comes from the tally's counts, while the section checked next is the text of
  // results.md with its own title removed.
  EXPECT_NE(plan.find("| Buyer panel | 2 buy \xc2\xb7 4 pass |\n"), std::string::npos);
  EXPECT_NE(plan.find("## The buyer panel\n\n**2 buy \xc2\xb7 4 pass** (33% buy) out of 6 simulated buyers."),
            std::string::npos);
  EXPECT_NE(plan.find("## Pricing\n\n5 complete answers, 1 dropped"), std::string::npos);
  // No step wrote a summary, so it heads the list; the pricing and panel sections were filled by
  // the tools run above.
  EXPECT_NE(plan.find("## Not done yet\n\n- Summary: run /founder-plan\n"), std::string::npos);
}

}  // namespace
