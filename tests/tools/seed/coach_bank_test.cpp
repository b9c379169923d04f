// The question bank shipped as the coach's skill data, through the real
// binary: every template fills from a full seed folder, a seeded drill
// repeats itself and visits the categories in the bank's order, the agenda
// asks three of its questions, and grade shows a question by its id.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

const char* const TOOL = "veve-rizuv/coach";

// Points into the source tree, so the tests read the same questions.json that the tool is given
// through ZOLVA_SKILL_DIR. Editing the bank can therefore break the exact texts expected below.
std::string skill_dir() { return std::string(zt::source_dir()) + "/tools/vevazizov_seed/coach/skill"; }

vove::Val bank() { return vove::loads(zt::read_file(skill_dir() + "/questions.json")); }

// A seed folder in which every field a template can name is known.
void full_seed(const zt::TempDir& work) {
  // The figures in these files agree with each other, so keep them in step when changing one: the
  // three uses of funds (700000 + 500000 + 300000) add up to the raise of 1500000.
  zt::write_file(work.file("seed/config.json"),
                 R"({"startup": {"name": "Zaruzur", "raise": 1500000, "instrument": "SAFE",
                     "one_liner": "Dog walks on demand", "customers": "dog owners", "provider": "walker"}})");
  zt::write_file(work.file("seed/competitors.json"),
                 R"({"apps": [{"name": "Rover", "ratings": 500, "rating": 4.1, "weak_point": "no-shows",
                               "weak_point_count": 3, "low_reviews": 10},
                              {"name": "Wag", "ratings": 9000, "rating": 3.9, "weak_point": "price",
                               "weak_point_count": 2, "low_reviews": 5}]})");
  // The unit economics follow from one another: 20% of a price of 25 is 5 per order, less a cost
  // of 1.8 leaves 3.2, and an ltv of 180 over a cac of 40 is 4.5.
  zt::write_file(work.file("seed/model.json"),
                 R"({"summary": {"breakeven_month": 22, "runway_months": 20, "peak_burn": 85000, "revenue_y1": 240000,
                                 "revenue_y3": 3100000,
                                 "use_of_funds": {"engineering": 700000, "sales": 500000, "ops": 300000}},
                     "unit_economics": {"take_rate_pct": 20, "unit": "walk", "price": 25, "revenue_per_order": 5,
                                        "contribution_per_order": 3.2, "cost_per_order": 1.8, "ltv": 180, "cac": 40,
                                        "ltv_cac": 4.5, "cac_payback_months": 5}})");
  // The som is 10% of the sam: 2600000 of 26000000. The tam of 852000000 is what the agenda test
  // expects to read as $852M.
  zt::write_file(work.file("seed/market.json"),
                 R"({"tam": 852000000, "sam": 26000000, "som": 2600000, "som_share_pct": 10, "som_years": 5,
                     "inputs": [{"kind": "assumption", "level": "sam", "unit": "%",
                                 "name": "share of owners in cities", "value": 31}]})");
  zt::write_file(work.file("seed/investors.json"),
                 R"({"investors": [{"id": "jane-doe", "name": "Jane Doe", "firm": "Acme VC", "role": "Partner",
                                    "last_relevant_deal": {"what": "Barkly's seed"}, "check_min": 250000,
                                    "check_max": 1000000}]})");
  // The id must equal the one in investors.json, since it is the only thing that ties the two
  // records together.
  zt::write_file(work.file("seed/pipeline.json"), R"({"investors": [{"id": "jane-doe", "status": "booked"}]})");
}

// Runs the tool with the temporary folder as working directory, because it looks for seed/
// relative to where it is started. The arguments come by value, so putting the tool's name in
// front leaves the caller's vector untouched and the same list can be run twice.
zt::CmdResult coach(const zt::TempDir& work, std::vector<std::string> args) {
  args.insert(args.begin(), TOOL);
  zt::CmdOptions o;
  o.cwd = work.path;
  o.env = {{"ZOLVA_SKILL_DIR", skill_dir()}};
  return zt::run_tool(args, o);
}

// Returns the questions by value, as the parsed document they sit in ends with this function. A
// non-zero exit is recorded with the tool's stderr, but parsing still goes ahead.
std::vector<vove::Val> drilled(const zt::CmdResult& r) {
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const vove::Val doc = vove::loads(r.out);
  return *vove::get(doc, "questions").l;
}

// Asks for 50, the most that --n accepts, to get the whole bank in one drill. The bank must
// therefore hold no more than 50 questions for the size check to pass.
TEST(CoachBank, EveryTemplateFillsFromAFullSeedFolder) {
  zt::TempDir work;
  full_seed(work);
  const vove::Val b = bank();
  const std::vector<vove::Val> picked = drilled(coach(work, {"drill", "--n", "50", "--investor", "jane-doe", "--json"}));
  // A question whose template names an unknown field is left out of the drill, so a missing seed
  // value shows up here as a smaller count. The check stops the test, as the loop would say little
  // about a partial list.
  ASSERT_EQ(picked.size(), b.d->at("questions").l->size());
  std::set<std::string> ids;
  for (const vove::Val& q : picked) {
    ids.insert(vove::S(q, "id"));
    // Either brace left in the text means a placeholder was not filled. The hint is a template of
    // its own and gets the same check.
    EXPECT_EQ(vove::S(q, "q").find_first_of("{}"), std::string::npos) << vove::S(q, "q");
    EXPECT_EQ(vove::S(q, "hint").find_first_of("{}"), std::string::npos) << vove::S(q, "hint");
    EXPECT_FALSE(vove::S(q, "tests").empty()) << vove::S(q, "id");
    EXPECT_FALSE(vove::S(q, "strong").empty()) << vove::S(q, "id");
  }
  // The set drops repeats, so equal sizes mean that no id was picked twice.
  EXPECT_EQ(ids.size(), picked.size());

  // With nothing known but the three fields that are always there, the
  // questions that need the founder's numbers drop out and the rest remain.
  zt::TempDir bare;
  // No --investor here, because a bare folder has no investor list to look one up in. The floor of
  // ten is a lower bound, not the exact number, so questions can be added to the bank without
  // touching it.
  const std::vector<vove::Val> generic = drilled(coach(bare, {"drill", "--n", "50", "--json"}));
  EXPECT_GE(generic.size(), 10u);
  for (const vove::Val& q : generic) EXPECT_EQ(vove::S(q, "q").find_first_of("{}"), std::string::npos);
}

TEST(CoachBank, SeededDrillAgendaAndGrade) {
  zt::TempDir work;
  full_seed(work);
  // The seed fixes the order and the investor is found through the seed folder. Both runs below
  // use this one list, so the comparison covers the whole JSON output and not just the ids.
  const std::vector<std::string> drill = {"drill", "--n", "10", "--seed", "7", "--investor", "jane-doe", "--json"};
  const zt::CmdResult first = coach(work, drill);
  const std::vector<vove::Val> picked = drilled(first);
  EXPECT_EQ(coach(work, drill).out, first.out);
  // One question of each category in turn, in the bank's order.
  const vove::Val b = bank();
  // Must stop the test on a mismatch: the loop below indexes the bank's categories by the same
  // position. Ten picks stay within the first round only while the bank has at least ten
  // categories.
  ASSERT_EQ(picked.size(), 10u);
  for (std::size_t i = 0; i < picked.size(); ++i)
    EXPECT_EQ(vove::S(picked[i], "category"), vove::pystr(b.d->at("categories").l->at(i)));

  // No --seed is passed, yet the three questions are compared word for word, so the unseeded
  // choice has to be the same on each run. They arrive filled in and joined by " / ".
  const zt::CmdResult agenda = coach(work, {"agenda", "--investor", "jane-doe", "--minutes", "30"});
  EXPECT_EQ(agenda.exit_code, 0) << agenda.err;
  EXPECT_NE(agenda.out.find("Be ready for: You say the market is $852M. How did you get to that number? / What do "
                            "dog owners do today without Zaruzur, and what does it cost them? / Dog walks on demand: "
                            "show me the moment a customer gets value.\n"),
            std::string::npos)
      << agenda.out;

  // The seed folder knows the tam, but grade is expected to print the placeholder {tam} as it
  // stands, unlike drill and agenda, which fill it. The exit code is not checked here; stderr is
  // added to the failure text instead.
  const zt::CmdResult grade =
      coach(work, {"grade", "--answer", "Bottom-up: 2.1M urban dog owners pay $400 a year.", "--question", "market-size"});
  EXPECT_NE(grade.out.find("Question market-size: You say the market is {tam}. How did you get to that number?\n"
                           "  A strong answer has: a bottom-up count: how many buyers, what each pays a year, and where "
                           "the count comes from.\n"),
            std::string::npos)
      << grade.out << grade.err;
}

// The read-me's walk through the coach, in a folder without a seed folder:
// the drill's text shows no question ids, its JSON does, grade takes that id
// and shows the bank's question as the bank stores it, template and all, and
// an id that is only the end of one is refused.
TEST(CoachBank, TheReadMeTourWorksAsWritten) {
  // Only the skill folder is set. With no config to read, the customers field falls back to
  // "users", which is why the drill text says "for users" while grade shows {customers}.
  zt::CmdOptions base;
  base.env = {{"ZOLVA_SKILL_DIR", skill_dir()}};
  // Chosen to pass all five checks. It is one sentence of 19 words, so the length and
  // first-sentence lines report the same figure, and the four specifics fit March, 2024, EU and
  // 40,000. Rewording it changes the expected output below.
  const std::string answer =
      "Since March 2024 the new EU rule lets 40,000 clinics share records, and incumbents need two years to rebuild.";
  // The first two cases share a seed and a count, so the JSON must name a question that the text
  // listed: market-why-now is its first entry. All three questions count as tailored without a
  // seed folder, since a field filled from its default still counts. The last case drops the front
  // of that id and must get an error and no output.
  zt::run_cli_cases(
      {
          {.name = "drill as text",
           .args = {TOOL, "drill", "--n", "3", "--seed", "7"},
           .out = zt::exact(
               "Pitch drill: 3 questions, 3 tailored to your numbers\n"
               " 1. [market] Why now? What changed that makes this possible for users today?\n"
               "    They are checking: timing: a shift in technology, rules or behaviour. Strong: one concrete change, "
               "dated, and why incumbents cannot use it as fast.\n"
               " 2. [problem] Why would users switch this quarter rather than next year?\n"
               "    They are checking: urgency: a must-have, not a nice-to-have. Strong: a trigger event and how often "
               "it happens.\n"
               " 3. [product] What does your company get better at with every customer that a copy would not have?\n"
               "    They are checking: defensibility that grows with use. Strong: the data, network or workflow that "
               "compounds, with a number.\n"
               "Answer out loud in under 60 seconds, then: coach.py grade --answer \"...\" --question ID\n"),
           .err = zt::exact("")},
          {.name = "drill as JSON names the ids",
           .args = {TOOL, "drill", "--n", "3", "--seed", "7", "--json"},
           .out = zt::contains("      \"id\": \"market-why-now\",\n      \"category\": \"market\",\n"),
           .err = zt::exact("")},
          {.name = "grade by that id",
           .args = {TOOL, "grade", "--question", "market-why-now", "--answer", answer},
           .out = zt::exact("Question market-why-now: Why now? What changed that makes this possible for {customers} "
                            "today?\n"
                            "  A strong answer has: one concrete change, dated, and why incumbents cannot use it as "
                            "fast.\n"
                            "Score 100/100\n"
                            "  [x] length        19 words, about 8 seconds spoken\n"
                            "  [x] a number      it has a number\n"
                            "  [x] no hedging    no hedging words\n"
                            "  [x] specific      4 specifics (numbers and names)\n"
                            "  [x] answer first  the first sentence is 19 words\n"
                            "Strong. Say it out loud twice more.\n"),
           .err = zt::exact("")},
          {.name = "an id's tail is no id",
           .args = {TOOL, "grade", "--question", "why-now", "--answer", answer},
           .out = zt::exact(""),
           .err = zt::exact("coach.py: no question 'why-now' in the bank\n"),
           .exit_code = 2},
      },
      "", base);
}

}  // namespace
