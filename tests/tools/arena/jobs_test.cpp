// The arena tool's job half: the next step, briefs from the skill's
// templates, prompt files and waves, inline briefs, saved replies, the
// verdict decision and the collection of verdicts, through the real binary
// and on the functions themselves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/tool.h"
#include "support/cli_cases.h"
#include "tools/vevazizov_arena/arena.h"

namespace {

using vove::Val;
using zt::contains;
using zt::exact;
namespace ar = vevazizov::arena;

std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("arena: ") + e.what();
  }
  return "";
}

std::string block(const std::string& name, const std::string& body) {
  return "<!-- template:" + name + " -->\n```text\n" + body + "\n```\n<!-- /template:" + name + " -->\n\n";
}

// Templates that use every placeholder of their kind.
std::string skill_md() {
  return "# Arena\n\nProse around the blocks is ignored.\n\n" +
         block("competitor",
               "You are {{agent}} of {{n}} in {{arena_dir}}.\nTask: {{task}}\n{{baseline_note}}\n"
               "Card: {{reasoning_name}} ({{reasoning_how}}) / {{workflow_name}} ({{workflow_how}}) / "
               "{{strategy_name}} ({{strategy_how}})\nRubric: {{rubric}}\nWrite to {{out}}") +
         block("attacker",
               "{{agent}} ({{reasoning_name}}) attacks {{target}} in {{match}}, round {{round}}.\n"
               "Yours: {{own_solution}}\nTheirs: {{target_solution}}\nWrite to {{out}}") +
         block("defender",
               "{{agent}} answers {{attacker}} in {{match}}, round {{round}}.\nAttacks: {{attacks}}\n"
               "Yours: {{own_solution}}\nWrite {{defense_out}} and {{solution_out}}") +
         block("judge",
               "Judge {{match}} of round {{round}}: {{first}} against {{second}}.\n"
               "{{first}}: {{first_solution}} {{first_defense}} {{first_attacks}}\n"
               "{{second}}: {{second_solution}} {{second_defense}} {{second_attacks}}\nRubric: {{rubric}}\n"
               "Write to {{out}}") +
         block("final", "After {{rounds}} round(s): {{x_solution}} or {{y_solution}}?\nWrite to {{out}}");
}

std::string catalogue() {
  auto list = [](const char* p, int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
      std::string k = std::to_string(i);
      out += std::string(i ? ", " : "") + "{\"id\": \"" + p + k + "\", \"name\": \"" + char(p[0] - 32) + " " + k +
             "\", \"how\": \"do " + p + " " + k + "\"}";
    }
    return out + "]";
  };
  return "{\"reasoning\": " + list("r", 4) + ", \"workflows\": " + list("w", 4) + ", \"strategies\": " +
         list("s", 4) + "}";
}

// A skill folder and a working folder; the tool runs in the working folder.
struct Arena {
  zt::TempDir tmp;
  std::string skill;
  zt::CmdOptions opt;
  Arena() {
    skill = tmp.file("skill");
    zt::write_file(skill + "/strategies.json", catalogue());
    zt::write_file(skill + "/rubric.md", "# How to judge\n");
    zt::write_file(skill + "/SKILL.md", skill_md());
    opt.cwd = tmp.path;
    opt.env = {{"ZOLVA_SKILL_DIR", skill}, {"ZOLVA_TOOL_NOW", "2026-03-04T05:06:07"}, {"TZ", "UTC"}};
  }
  zt::CmdResult tool(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "arena/bracket");
    zt::CmdOptions o = opt;
    o.stdin_data = input;
    return zt::run_tool(args, o);
  }
  std::string cmd(const std::string& words) {
    return std::string("\"") + zt::server_bin() + "\" tool --skill-dir \"" + skill + "\" arena/bracket " + words;
  }
  Val state(const std::string& run) { return vove::loads(zt::read_file(run + "/arena.json")); }
};

std::string scores(double c, double m, double s, double r, double l) {
  auto f = [](double x) { return vove::dumps(Val(x)); };
  return "{\"correctness\": " + f(c) + ", \"completeness\": " + f(m) + ", \"specificity\": " + f(s) +
         ", \"robustness\": " + f(r) + ", \"clarity\": " + f(l) + "}";
}

// ---------------------------------------------------------------- decision

TEST(ArenaVerdict, WeightedTotalsAndFlags) {
  EXPECT_EQ(vove::dumps(ar::weighted_total(vove::loads(scores(8, 7, 6, 5, 9)))), "69.5");
  struct Case {
    const char* side;
    const char* total;
  };
  const std::vector<Case> cases = {
      {R"({"correctness": 11, "completeness": -3, "specificity": "7.5", "robustness": " 10 ", "clarity": 0})",
       "61.25"},
      {R"({"correctness": 3.333, "completeness": 0, "specificity": 0, "robustness": 0, "clarity": 0})", "10.0"},
      {R"({"correctness": 10, "completeness": 10, "specificity": 10, "robustness": 10, "clarity": 10})", "100.0"},
      {R"({"correctness": 1e400, "completeness": 1, "specificity": 1, "robustness": 1, "clarity": 1})", "null"},
      {R"({"correctness": NaN, "completeness": 10, "specificity": 10, "robustness": 10, "clarity": 10})", "null"},
      {R"({"correctness": "nan", "completeness": 10, "specificity": 10, "robustness": 10, "clarity": 10})",
       "null"},
      {R"({"correctness": "-inf", "completeness": 1, "specificity": 1, "robustness": 1, "clarity": 1})", "null"},
      {R"({"correctness": true, "completeness": 1, "specificity": 1, "robustness": 1, "clarity": 1})", "null"},
      {R"({"correctness": "seven", "completeness": 1, "specificity": 1, "robustness": 1, "clarity": 1})", "null"},
      {R"({"Correctness": 5, "completeness": 1, "specificity": 1, "robustness": 1, "clarity": 1})", "null"},
      {R"({"correctness": [], "completeness": 1, "specificity": 1, "robustness": 1, "clarity": 1})", "null"},
      {R"({"correctness": 123456789012345678901234567890, "completeness": 0, "specificity": 0,
           "robustness": 0, "clarity": 0})", "30.0"},
      {R"({"correctness": "\u0665", "completeness": 0, "specificity": 0, "robustness": 0, "clarity": 0.5})",
       "15.5"},
      {R"([1, 2])", "null"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vove::dumps(ar::weighted_total(vove::loads(c.side))), c.total) << c.side;

  for (const char* yes : {"true", "1", "\" YeS \"", "\"true\"", "\"1\"", "0.5", "NaN", "[0]", "{\"a\": 1}",
                          "123456789012345678901234567890"})
    EXPECT_TRUE(ar::truthy_word(vove::loads(yes))) << yes;
  for (const char* no : {"null", "false", "0", "0.0", "\"0\"", "\"false\"", "\"no\"", "\"y\"", "\"\"", "[]", "{}"})
    EXPECT_FALSE(ar::truthy_word(vove::loads(no))) << no;

  EXPECT_TRUE(ar::word_in("a001", "a001 wins"));
  EXPECT_FALSE(ar::word_in("a001", "a0011 wins"));
  EXPECT_FALSE(ar::word_in("a001", "A001 wins"));
  EXPECT_TRUE(ar::word_in("x", "clearly x."));
  EXPECT_TRUE(ar::word_in("a.b", "a.b"));
  EXPECT_FALSE(ar::word_in("a.b", "axb"));
  EXPECT_EQ(vove::dumps(ar::lower_keys(vove::loads(R"({" A1 ": 1, "b": [2], "a1": 3, "\u03a3": 4})"))),
            R"({"a1": 3, "b": [2], "\u03c3": 4})");
}

TEST(ArenaVerdict, Decisions) {
  const std::string hi = scores(9, 9, 9, 9, 9), lo = scores(5, 5, 5, 5, 5);
  struct Case {
    std::string name, verdict, winner, scores, reason;
  };
  const std::vector<Case> cases = {
      {"scores decide", "{\"scores\": {\"a1\": " + hi + ", \"b2\": " + lo + "}}", "a1",
       R"({"a1": 90.0, "b2": 50.0})", ""},
      {"scores outrank the pick", "{\"scores\": {\"a1\": " + lo + ", \"b2\": " + hi + "}, \"winner\": \"a1\"}",
       "b2", R"({"a1": 50.0, "b2": 90.0})", "judge picked a1 but its own scores favour b2, so the scores win"},
      {"side names folded, the later key wins",
       "{\"scores\": {\" A1 \": " + lo + ", \"B2\": " + lo + ", \"b2\": " + hi + "}}", "b2",
       R"({"a1": 50.0, "b2": 90.0})", ""},
      {"fatal side loses", "{\"scores\": {\"a1\": " + scores(9, 9, 9, 9, 9).insert(1, "\"fatal\": \" Yes \", ") +
           ", \"b2\": " + lo + "}}", "b2", R"({"a1": 90.0, "b2": 50.0})", ""},
      {"both fatal: totals", "{\"scores\": {\"a1\": " + hi.substr(0, hi.size() - 1) + ", \"fatal\": 1}, \"b2\": " +
           lo.substr(0, lo.size() - 1) + ", \"fatal\": true}}}", "a1", R"({"a1": 90.0, "b2": 50.0})", ""},
      {"not fatal: y", "{\"scores\": {\"a1\": " + lo + ", \"b2\": " + hi.substr(0, hi.size() - 1) +
           ", \"fatal\": \"y\"}}}", "b2", R"({"a1": 50.0, "b2": 90.0})", ""},
      {"tie: fewer standing", "{\"scores\": {\"a1\": " + lo + ", \"b2\": " + lo +
           "}, \"standing\": {\"A1\": [1], \"b2\": []}}", "b2", R"({"a1": 50.0, "b2": 50.0})", ""},
      {"tie: standing missing for one side, correctness",
       "{\"scores\": {\"a1\": " + scores(6, 5, 5, 5, 0) + ", \"b2\": " + scores(5, 5, 5, 5, 3) +
           "}, \"standing\": {\"a1\": [1, 2]}}", "a1", R"({"a1": 48.0, "b2": 48.0})", ""},
      {"tie: the pick", "{\"scores\": {\"a1\": " + lo + ", \"b2\": " + lo + "}, \"winner\": \"B2 is better\"}", "b2",
       R"({"a1": 50.0, "b2": 50.0})", ""},
      {"incomplete: the pick", "{\"scores\": {\"a1\": {\"correctness\": 9}, \"b2\": " + lo +
           "}, \"winner\": \"a1\"}", "a1", R"({"a1": null, "b2": 50.0})", "scores incomplete, used the judge's pick"},
      {"scores as a list", "{\"scores\": [1], \"winner\": \"b2\"}", "b2", R"({"a1": null, "b2": null})",
       "scores incomplete, used the judge's pick"},
      {"a NaN score does not win", "{\"scores\": {\"a1\": " + scores(9, 9, 9, 9, NAN) + ", \"b2\": " + lo +
           "}, \"winner\": \"b2\"}", "b2", R"({"a1": null, "b2": 50.0})", "scores incomplete, used the judge's pick"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ar::Decision d = ar::decide(vove::loads(c.verdict), "a1", "b2");
    EXPECT_EQ(d.winner, c.winner) << c.name;
    EXPECT_EQ(vove::dumps(d.scores), c.scores) << c.name;
    EXPECT_EQ(d.reason, c.reason) << c.name;
  }
  struct Refusal {
    std::string verdict, message;
  };
  const std::vector<Refusal> refusals = {
      {"[1]", "verdict is not a JSON object"},
      {"\"text\"", "verdict is not a JSON object"},
      {"null", "verdict is not a JSON object"},
      {"{\"winner\": \"a1 and b2\"}", "verdict has neither complete scores nor a clear winner"},
      {"{\"winner\": \"a12\"}", "verdict has neither complete scores nor a clear winner"},
      {"{\"scores\": {\"a1\": " + scores(NAN, 9, 9, 9, 9) + ", \"b2\": " + lo + "}}",
       "verdict has neither complete scores nor a clear winner"},
      {"{\"scores\": {\"a1\": " + lo + ", \"b2\": " + lo + "}}", "exact tie and the judge did not pick a winner"},
  };
  for (const Refusal& r : refusals)
    EXPECT_EQ(failure([&] { ar::decide(vove::loads(r.verdict), "a1", "b2"); }), "arena: " + r.message) << r.verdict;
}

TEST(ArenaVerdict, JsonDugOutOfAReply) {
  EXPECT_EQ(vove::dumps(ar::extract_json("  [1, 2]\n")), "[1, 2]");
  EXPECT_EQ(vove::dumps(ar::extract_json("Here it is:\n{\"winner\": \"x\"}\nThanks.")), R"({"winner": "x"})");
  EXPECT_EQ(vove::dumps(ar::extract_json("\xef\xbb\xbf{\"a\": 1}")), R"({"a": 1})");
  EXPECT_EQ(vove::dumps(ar::extract_json("{\"a\": 1} {\"b\": 2}")), "null");
  EXPECT_EQ(vove::dumps(ar::extract_json("} {\"a\": 1}")), R"({"a": 1})");
  EXPECT_EQ(vove::dumps(ar::extract_json("no json } here {")), "null");
  EXPECT_EQ(vove::dumps(ar::extract_json("")), "null");
  EXPECT_EQ(vove::dumps(ar::str_list(vove::loads("[1, \"b\", null, 2.5, [3]]"), 4)), R"(["1", "b", "None", "2.5"])");
  EXPECT_EQ(vove::dumps(ar::str_list(vove::loads("\"abc\""), 10)), "[]");
}

}  // namespace
