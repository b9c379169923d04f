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
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "support/cli_cases.h"
#include "support/tool_calls.h"
#include "tools/vevazizov_arena/arena.h"

namespace {

using vove::Val;
using zt::contains;
using zt::exact;
using zt::failure;
namespace ar = vevazizov::arena;

// Wraps a body in the exact frame the template loader looks for: an opening marker, a text fence,
// the body, the closing fence and a closing marker with the same name. The trailing blank line
// lets blocks be joined by plain concatenation, as skill_md does, without one frame running into
// the next.
std::string block(const std::string& name, const std::string& body) {
  return "<!-- template:" + name + " -->\n```text\n" + body + "\n```\n<!-- /template:" + name + " -->\n\n";
}

// Templates that use every placeholder of their kind.
std::string skill_md() {
  // The expected briefs in the tests below are written out from these bodies word for word, so a
  // change of wording or of a line break here has to be made there too. The heading and the prose
  // line in front check that text outside the markers does not reach a template.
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

// Builds strategies.json with four entries in each of three lists. The prefix letter gives the id,
// its upper-case form the name: list("r", 4) starts with id "r0", name "R 0" and how "do r 0". The
// oracle script of the tournament reads the same file, so both sides draw from identical lists.
std::string catalogue() {
  auto list = [](const char* p, int n) {
    std::string out = "[";
    // Subtracting 32 turns a lower-case ASCII letter into its capital, so the prefixes must stay
    // within a to z.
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
  // The skill folder and the run folders of a test all lie under this one temporary folder, and
  // the members are built in this order: the constructor needs tmp before it can work out the path
  // of skill.
  zt::TempDir tmp;
  std::string skill;
  zt::CmdOptions opt;
  // The three skill files must exist before the first call of the tool. The clock and the time
  // zone are pinned through the environment so that output does not depend on when or where the
  // test runs, and the working folder makes relative arguments such as "--dir run" land inside
  // tmp.
  Arena() {
    skill = tmp.file("skill");
    zt::write_file(skill + "/strategies.json", catalogue());
    zt::write_file(skill + "/rubric.md", "# How to judge\n");
    zt::write_file(skill + "/SKILL.md", skill_md());
    opt.cwd = tmp.path;
    opt.env = {{"ZOLVA_SKILL_DIR", skill}, {"ZOLVA_TOOL_NOW", "2026-03-04T05:06:07"}, {"TZ", "UTC"}};
  }
  // Works on a copy of opt, so the standard input given to one call does not leak into the next.
  // The tool name is put in front, which lets callers pass only the subcommand and its arguments.
  zt::CmdResult tool(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "arena/bracket");
    zt::CmdOptions o = opt;
    o.stdin_data = input;
    return zt::run_tool(args, o);
  }
  // The command line the tool prints when it tells the user what to run next. It must match the
  // printed text byte for byte, quotes included. The skill folder appears in it because these runs
  // name one in the environment; ArenaReplies sets none and expects the shorter form.
  std::string cmd(const std::string& words) {
    return std::string("\"") + zt::server_bin() + "\" tool --skill-dir \"" + skill + "\" arena/bracket " + words;
  }
  // Parses the state file afresh on each call. A Val fetched before a tool call therefore does not
  // show what that call wrote, and tests have to fetch it again.
  Val state(const std::string& run) { return vove::loads(zt::read_file(run + "/arena.json")); }
};

// One side's score object, in the order correctness, completeness, specificity, robustness,
// clarity. Numbers go through the JSON writer so that NAN comes out as a token the reader takes
// back, which a plain std::to_string would not promise.
std::string scores(double c, double m, double s, double r, double l) {
  auto f = [](double x) { return vove::dumps(Val(x)); };
  return "{\"correctness\": " + f(c) + ", \"completeness\": " + f(m) + ", \"specificity\": " + f(s) +
         ", \"robustness\": " + f(r) + ", \"clarity\": " + f(l) + "}";
}

// ---------------------------------------------------------------- decision

TEST(ArenaVerdict, WeightedTotalsAndFlags) {
  // The expected totals in this test pin the weights at 3, 2.5, 1.5, 2 and 1, which sum to 10, so
  // marks of 10 throughout give 100. Here 8*3 + 7*2.5 + 6*1.5 + 5*2 + 9*1 = 24 + 17.5 + 9 + 10 + 9
  // = 69.5.
  EXPECT_EQ(vove::dumps(ar::weighted_total(vove::loads(scores(8, 7, 6, 5, 9)))), "69.5");
  struct Case {
    const char* side;
    const char* total;
  };
  // Marks are clamped to 0..10 before weighting and numeric strings count, blanks around them
  // ignored: the first row is 10*3 + 0 + 7.5*1.5 + 10*2 + 0 = 61.25. The second row gives 9.999,
  // which rounds to 10.0. A finite but huge integer is clamped to 10, while an infinity, a NaN, a
  // boolean, a word, a list or a missing key makes the whole total null. Key names are
  // case-sensitive here, so "Correctness" counts as missing.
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

  // Two rules meet here. A string is true only as "yes", "true" or "1" after trimming and folding
  // case, so "y" and "0" are false although they are not empty. Other values follow Python's truth
  // test: NaN and [0] are true, 0.0 and {} are false.
  for (const char* yes : {"true", "1", "\" YeS \"", "\"true\"", "\"1\"", "0.5", "NaN", "[0]", "{\"a\": 1}",
                          "123456789012345678901234567890"})
    EXPECT_TRUE(ar::truthy_word(vove::loads(yes))) << yes;
  for (const char* no : {"null", "false", "0", "0.0", "\"0\"", "\"false\"", "\"no\"", "\"y\"", "\"\"", "[]", "{}"})
    EXPECT_FALSE(ar::truthy_word(vove::loads(no))) << no;

  // The name has to stand as a whole word, so a001 is not found in a0011. The match is
  // case-sensitive, which means a caller that wants "B2" to match b2 must fold the text first. The
  // dot in a.b is literal, not a wildcard.
  EXPECT_TRUE(ar::word_in("a001", "a001 wins"));
  EXPECT_FALSE(ar::word_in("a001", "a0011 wins"));
  EXPECT_FALSE(ar::word_in("a001", "A001 wins"));
  EXPECT_TRUE(ar::word_in("x", "clearly x."));
  EXPECT_TRUE(ar::word_in("a.b", "a.b"));
  EXPECT_FALSE(ar::word_in("a.b", "axb"));
  // Keys are trimmed as well as lowered. When two keys fold to the same name, the later value
  // replaces the earlier one but the entry keeps its first place: " A1 " and "a1" give one "a1"
  // with value 3, still in front of "b". Folding covers letters outside ASCII too.
  EXPECT_EQ(vove::dumps(ar::lower_keys(vove::loads(R"({" A1 ": 1, "b": [2], "a1": 3, "\u03a3": 4})"))),
            R"({"a1": 3, "b": [2], "\u03c3": 4})");
}

TEST(ArenaVerdict, Decisions) {
  // With the weights summing to 10, five equal marks give ten times the mark, so hi totals 90 and
  // lo totals 50.
  const std::string hi = scores(9, 9, 9, 9, 9), lo = scores(5, 5, 5, 5, 5);
  struct Case {
    std::string name, verdict, winner, scores, reason;
  };
  // The rows follow the order in which a verdict is settled. A fatal flag on just one side loses
  // outright; otherwise the higher total wins, even over the judge's stated pick. On equal totals
  // the fewer standing attacks decide, then the higher correctness, then the pick. Without two
  // complete totals only the pick is left. The standing tie-break needs a list for both sides:
  // with a1's alone, the 48 to 48 row falls through to correctness, 6 against 5. Flags are spliced
  // in by cutting off the closing brace of hi or lo.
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
    // The same two side names serve each row, and keys and picks in the verdict are folded before
    // they are compared with them. So "B2 is better" is accepted as a pick for b2.
    ar::Decision d = ar::decide(vove::loads(c.verdict), "a1", "b2");
    EXPECT_EQ(d.winner, c.winner) << c.name;
    EXPECT_EQ(vove::dumps(d.scores), c.scores) << c.name;
    EXPECT_EQ(d.reason, c.reason) << c.name;
  }
  struct Refusal {
    std::string verdict, message;
  };
  // A pick must name exactly one side: "a1 and b2" names both and "a12" names neither. An exact
  // tie without a pick has its own message, because there the scores were complete and only the
  // choice is lacking.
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
  // decide reports these cases by throwing, so the side names and the verdict come back from a
  // normal return only when a winner exists.
  for (const Refusal& r : refusals)
    EXPECT_EQ(failure([&] { ar::decide(vove::loads(r.verdict), "a1", "b2"); }), "error: " + r.message) << r.verdict;
}

TEST(ArenaVerdict, JsonDugOutOfAReply) {
  // A reply that is JSON as a whole is taken as it is, lists included. Otherwise an object is dug
  // out of the prose around it, and a byte order mark in front does no harm.
  EXPECT_EQ(vove::dumps(ar::extract_json("  [1, 2]\n")), "[1, 2]");
  EXPECT_EQ(vove::dumps(ar::extract_json("Here it is:\n{\"winner\": \"x\"}\nThanks.")), R"({"winner": "x"})");
  EXPECT_EQ(vove::dumps(ar::extract_json("\xef\xbb\xbf{\"a\": 1}")), R"({"a": 1})");
  // Two objects in a row are ambiguous and yield null, not the first one. The collect test relies
  // on this to get an unreadable verdict. A stray closing brace ahead of the object, as in the
  // next line, is tolerated.
  EXPECT_EQ(vove::dumps(ar::extract_json("{\"a\": 1} {\"b\": 2}")), "null");
  EXPECT_EQ(vove::dumps(ar::extract_json("} {\"a\": 1}")), R"({"a": 1})");
  EXPECT_EQ(vove::dumps(ar::extract_json("no json } here {")), "null");
  EXPECT_EQ(vove::dumps(ar::extract_json("")), "null");
  // Items become text the way Python's str would write them, so null turns into "None". The second
  // argument caps the number of items: with 4, the fifth item [3] is dropped. Anything that is not
  // a list gives an empty list, so a string is not split into letters.
  EXPECT_EQ(vove::dumps(ar::str_list(vove::loads("[1, \"b\", null, 2.5, [3]]"), 4)), R"(["1", "b", "None", "2.5"])");
  EXPECT_EQ(vove::dumps(ar::str_list(vove::loads("\"abc\""), 10)), "[]");
}

// ---------------------------------------------------------------- briefs

TEST(ArenaBriefs, TemplatesTaskAndFilling) {
  zt::TempDir tmp;
  // The loader finds SKILL.md through this process-wide setting, so the test points it at its own
  // folder and puts the old value back afterwards. The copy in saved is needed because skill is a
  // reference to the setting itself.
  std::string& skill = vevazizov::skill_dir_ref();
  const std::string saved = skill;
  skill = tmp.path;
  auto templates_of = [&](const std::string& md) {
    zt::write_file(tmp.file("SKILL.md"), md);
    return failure([] { ar::load_templates(); });
  };
  // The missing names are listed in a fixed order, competitor first, whatever the file contains.
  EXPECT_EQ(templates_of("# nothing\n"),
            "error: SKILL.md is missing prompt templates: competitor, attacker, defender, judge, final");
  // The other four required blocks, so that in the next two cases only the competitor template can
  // be reported missing. In the first its name is capitalised, in the second the closing marker
  // carries another name; neither counts as a competitor block.
  std::string four = block("attacker", "a") + block("defender", "d") + block("judge", "j") + block("final", "f");
  EXPECT_EQ(templates_of("<!-- template:Competitor -->\n```text\nc\n```\n<!-- /template:Competitor -->\n" + four),
            "error: SKILL.md is missing prompt templates: competitor");
  EXPECT_EQ(templates_of("<!-- template:competitor -->\n```text\nc\n```\n<!-- /template:judge -->\n" + four),
            "error: SKILL.md is missing prompt templates: competitor");
  // The later of two blocks wins; CR LF line ends read as LF; a blank first
  // line stays; a fenced block inside a body is part of it; other names stay.
  std::string md = block("competitor", "old") + four + block("extra", "e") +
                   "<!-- template:competitor -->\r\n\r\n```text\r\n\r\nnew\r\n```\r\ninner\r\n```\r\n   "
                   "<!-- /template:competitor -->\r\n";
  zt::write_file(tmp.file("SKILL.md"), md);
  ar::Templates t = ar::load_templates();
  // Six entries: the five required names plus "extra". The second competitor block replaced the
  // text of the first but kept its place, which is why it is found at index 0 and not at the end.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0], (std::pair<std::string, std::string>("competitor", "\nnew\n```\ninner")));
  EXPECT_EQ(t[5].first, "extra");
  // Reading the skill file is strict about UTF-8: a single invalid byte is an error here. Saved
  // replies and the answers copied for the final get a replacement character instead.
  zt::write_file(tmp.file("SKILL.md"), "\xff" + md);
  EXPECT_NE(failure([] { ar::load_templates(); }).find("UnicodeDecodeError"), std::string::npos);
  skill = saved;

  ar::Values v = {{"a", "{{b}}"}, {"b", "B"}, {"unused", "u"}};
  // Filling is a single pass. The value of a is itself "{{b}}" and stays so in the result, which
  // keeps braces in a user's task text from being expanded. Only names set directly between the
  // double braces count, so "{{ b }}" with blanks is left alone, and values that no placeholder
  // asks for are ignored.
  EXPECT_EQ(ar::fill("{{{a}}} {{ b }} {a-b} {{b}}{{b}}", v), "{{{b}}} {{ b }} {a-b} BB");
  // All missing names are gathered before the failure, each listed once and in alphabetical order,
  // so zeta, used twice, comes after alpha.
  EXPECT_EQ(failure([&] { ar::fill("{{zeta}} {{alpha}} {{zeta}} {{b}}", v); }),
            "error: no value for placeholder(s): alpha, zeta");

  Val state = vove::loads(R"({"dir": ")" + tmp.path + R"("})");
  zt::write_file(tmp.file("task.md"), "line one\nline two \n\n\n");
  // Only line ends are taken off the end of the task, not blanks: the space after "two" survives.
  // A file of nothing but line ends gives an empty task, not an error.
  EXPECT_EQ(ar::read_task(state), "line one\nline two ");
  zt::write_file(tmp.file("task.md"), "\n\n");
  EXPECT_EQ(ar::read_task(state), "");
  ar::Values card;
  ar::card_values(card, vove::loads(R"({"reasoning": {"name": 7, "how": [1, "x"]},
      "workflow": {"name": "W", "how": null}, "strategy": {"name": 2.5, "how": true}})"));
  // Card fields of any JSON type are turned into text as Python would print them: [1, "x"] becomes
  // [1, 'x'], null becomes None and true becomes True.
  EXPECT_EQ(card, (ar::Values{{"reasoning_name", "7"}, {"reasoning_how", "[1, 'x']"}, {"workflow_name", "W"},
                              {"workflow_how", "None"}, {"strategy_name", "2.5"}, {"strategy_how", "True"}}));
}

TEST(ArenaBriefs, EveryJobKindRendersItsValues) {
  zt::TempDir tmp;
  const std::string R = tmp.path;
  const std::string card = R"({"reasoning": {"name": "RN", "how": "RH"}, "workflow": {"name": "WN", "how": "WH"},
      "strategy": {"name": "SN", "how": "SH"}})";
  // The single round has n = 3 on purpose. Paths and job ids follow n, so files belong in r3,
  // while the closing brief counts the entries of the rounds list and says 1. An empty string for
  // has_baseline must read as false.
  Val state = vove::loads(R"({"dir": ")" + R + R"(", "agents_n": 2, "has_baseline": "", "champion": null,
      "final": null, "agents": {"a1": {"card": )" + card + R"(, "solution": "/s/a1.md"},
      "a2": {"card": )" + card + R"(, "solution": "/s/a2.md"}},
      "rounds": [{"n": 3, "closed": false, "matches": [{"id": "r3-m1", "a": "a1", "b": "a2", "winner": null}]}]})");
  // Cuts the raw bodies out of skill_md by their markers instead of calling the loader, so
  // rendering is checked without the skill folder setting. The order of the names matters, since
  // the test later overwrites the competitor template as t[0].
  ar::Templates t;
  for (const char* name : {"competitor", "attacker", "defender", "judge", "final"}) {
    std::string md = skill_md();
    std::string open = std::string("<!-- template:") + name + " -->\n```text\n";
    size_t a = md.find(open) + open.size();
    t.emplace_back(name, md.substr(a, md.find("\n```\n<!-- /template:" + std::string(name), a) - a));
  }
  // Looks the job up by id and renders it against the current state and templates. Both are
  // captured by reference, so the edits further down take effect on the next call.
  auto render = [&](const std::string& id) { return ar::render_job(state, ar::find_job(state, id).second, t, "T"); };
  EXPECT_EQ(render("a1.spawn"), "You are a1 of 2 in " + R + ".\nTask: T\n"
                                "There is no earlier answer to beat. Start from the task.\n"
                                "Card: RN (RH) / WN (WH) / SN (SH)\nRubric: " + R + "/rubric.md\nWrite to " + R +
                                "/r0/a1.md");
  // An attack id names the attacker, so the target is the other side of the match. Agents'
  // solution paths come straight from the state and may lie outside the run folder.
  EXPECT_EQ(render("r3-m1.a2.attack"), "a2 (RN) attacks a1 in r3-m1, round 3.\nYours: /s/a2.md\nTheirs: /s/a1.md\n"
                                       "Write to " + R + "/r3/r3-m1.a2.attack.md");
  // The defender reads the file written by the opponent: a1 defends against r3-m1.a2.attack.md.
  // Two outputs are named because a defense and a revised solution are separate files.
  EXPECT_EQ(render("r3-m1.a1.defend"), "a1 answers a2 in r3-m1, round 3.\nAttacks: " + R +
                                       "/r3/r3-m1.a2.attack.md\nYours: /s/a1.md\nWrite " + R +
                                       "/r3/r3-m1.a1.defense.md and " + R + "/r3/r3-m1.a1.solution.md");
  // Each side is listed with its own solution and defense but with the attacks made on it, so a1's
  // line ends in a2's attack file. Swapping the two would have the judge weigh each side against
  // its own attacks.
  EXPECT_EQ(render("r3-m1.judge"),
            "Judge r3-m1 of round 3: a1 against a2.\na1: " + R + "/r3/r3-m1.a1.solution.md " + R +
                "/r3/r3-m1.a1.defense.md " + R + "/r3/r3-m1.a2.attack.md\na2: " + R + "/r3/r3-m1.a2.solution.md " +
                R + "/r3/r3-m1.a2.defense.md " + R + "/r3/r3-m1.a1.attack.md\nRubric: " + R + "/rubric.md\n"
                "Write to " + R + "/r3/r3-m1.verdict.json");
  // The competitor template has no round: a template that asks for one is
  // refused with the names it lacks.
  t[0].second = "{{round}} {{match}} {{agent}}";
  EXPECT_EQ(failure([&] { render("a1.spawn"); }), "error: no value for placeholder(s): match, round");
  // Flips the note of the spawn brief. The template is cut down to that one placeholder so that
  // the comparison covers the note alone.
  ar::put(state, "has_baseline", Val(true));
  t[0].second = "{{baseline_note}}";
  EXPECT_EQ(render("a2.spawn"), "The user already got an answer to this task and was NOT satisfied with it. It is at " +
                                    R + "/baseline.md. Read it first and work out exactly why it fell short. Then "
                                    "beat it. Do not just polish it: the winner of this arena is compared with that "
                                    "answer at the end.");
  // The closing comparison becomes an open job only once the state has a champion and a final
  // entry without a result. The round is closed as well, as it would be by then.
  ar::put(state, "champion", Val("a1"));
  ar::put(state, "final", vove::loads(R"({"X": "baseline", "Y": "champion", "result": null})"));
  ar::put(ar::item(ar::item(state, "rounds"), std::uint64_t(0)), "closed", Val(true));
  EXPECT_EQ(render("final.judge"), "After 1 round(s): " + R + "/final/X.md or " + R + "/final/Y.md?\nWrite to " + R +
                                       "/final.verdict.json");
}

// ---------------------------------------------------------------- replies

// A run with two competitors in round 1; "dir" names another place, as in
// a copied run folder, and the tool works in the folder it loaded.
std::string two_agent_state() {
  // The two solution paths point at files that do not exist, which the save and check tests do not
  // need. The "dir" value is false on purpose: output under it would show that the tool trusted
  // the stored path instead of the folder given on the command line.
  const std::string card = R"({"reasoning": {"name": "RN", "how": "RH"}, "workflow": {"name": "WN", "how": "WH"},
      "strategy": {"name": "SN", "how": "SH"}})";
  return R"({"dir": "/elsewhere/run", "agents_n": 2, "wave": 10, "has_baseline": false, "champion": null,
      "final": null, "agents": {"a1": {"card": )" + card + R"(, "solution": "/s/a1.md"},
      "a2": {"card": )" + card + R"(, "solution": "/s/a2.md"}},
      "rounds": [{"n": 1, "alive": ["a1", "a2"], "closed": false, "bye": null,
                  "matches": [{"id": "r1-m1", "a": "a1", "b": "a2", "winner": null}]}]})";
}

TEST(ArenaReplies, SaveAndCheck) {
  // The command as printed when no skill folder was named, hence without the --skill-dir part that
  // Arena::cmd expects.
  const std::string next = std::string("\"") + zt::server_bin() + "\" tool arena/bracket next";
  // The same refusal covers a missing marker, a marker with a single "=" and an empty part. It is
  // raised before anything is written, so a refused reply leaves neither the defense nor the
  // solution behind.
  const std::string refused_defender =
      "error: a defender reply needs both parts: a line \"=== DEFENSE ===\", the defense, a line \"=== SOLUTION "
      "===\", the revised solution. Re-run that job with the brief from show\n";
  // The file argument is relative to the case's working folder, or "-" for standard input. The run
  // folder is named explicitly because these cases have no earlier init to point to one.
  auto save = [](const std::string& job, const std::string& file) {
    return std::vector<std::string>{"arena/bracket", "save", job, file, "--dir", "run"};
  };
  const std::string attack = "run/r1/r1-m1.a1.attack.md", defense = "run/r1/r1-m1.a1.defense.md",
                    solution = "run/r1/r1-m1.a1.solution.md";
  // What is saved is a cleaned form of the reply. CR LF and lone CR become LF, wholly empty lines
  // at the start go, blanks at the end go and one newline is added. A first line holding only
  // blanks is kept, so "\n\n  \n  first\n" is saved as "  \n  first\n". No-break spaces and byte
  // order marks are trimmed at the end only, and an invalid byte becomes U+FFFD. Job ids are
  // trimmed and matched without regard to case, and an unknown id is refused before the reply file
  // is opened.
  std::vector<zt::CliCase> cases = {
      {.name = "blank reply", .args = save("r1-m1.a1.attack", "reply.txt"), .files = {{"reply.txt", "\n \t\n\n"}},
       .err = exact("error: the reply is empty. Re-run that job\n"), .exit_code = 2,
       .files_after = {{attack, zt::absent()}}},
      {.name = "one letter", .args = save("r1-m1.a1.attack", "reply.txt"), .files = {{"reply.txt", "x"}},
       .out = contains("/run/r1/r1-m1.a1.attack.md\nthen: " + next + "\n"),
       .files_after = {{attack, exact("x\n")}}},
      {.name = "saved under a loose id",
       .args = save(" R1-M1.Judge ", "reply.txt"), .files = {{"reply.txt", "{}"}},
       .out = contains("saved r1-m1.judge: /"), .files_after = {{"run/r1/r1-m1.verdict.json", exact("{}\n")}}},
      {.name = "line ends", .args = save("a1.spawn", "reply.txt"), .files = {{"reply.txt", "a\r\nb\rc\r\n"}},
       .files_after = {{"run/r0/a1.md", exact("a\nb\nc\n")}}},
      {.name = "leading empty lines only", .args = save("a1.spawn", "reply.txt"),
       .files = {{"reply.txt", "\n\n  \n  first\n"}}, .files_after = {{"run/r0/a1.md", exact("  \n  first\n")}}},
      {.name = "no-break spaces and a mark go, U+0085 stays", .args = save("a1.spawn", "reply.txt"),
       .files = {{"reply.txt", "x\xc2\x85 \xc2\xa0\xef\xbb\xbf\n"}},
       .files_after = {{"run/r0/a1.md", exact("x\xc2\x85\n")}}},
      {.name = "a mark at the start stays", .args = save("a1.spawn", "reply.txt"),
       .files = {{"reply.txt", "\xef\xbb\xbfx"}}, .files_after = {{"run/r0/a1.md", exact("\xef\xbb\xbfx\n")}}},
      {.name = "standard input, invalid byte", .args = save("a2.spawn", "-"), .stdin_data = "ok \xff\r\n",
       .files_after = {{"run/r0/a2.md", exact("ok \xef\xbf\xbd\n")}}},
      {.name = "defender in four lines", .args = save("r1-m1.a1.defend", "reply.txt"),
       .files = {{"reply.txt", "=== DEFENSE ===\nheld\n=== REVISED SOLUTION ===\nbetter\n"}},
       .out = contains("/run/r1/r1-m1.a1.defense.md, /"),
       .files_after = {{defense, exact("held\n")}, {solution, exact("better\n")}}},
      {.name = "defender markers in lower case without blanks", .args = save("r1-m1.a1.defend", "reply.txt"),
       .files = {{"reply.txt", "Sure, here:\n  ==defense==  \n\n  d1\nd2 \n==solution==\n\n\ns1\n\n"}},
       .files_after = {{defense, exact("\n  d1\nd2\n")}, {solution, exact("s1\n")}}},
      {.name = "second markers stay where they fall", .args = save("r1-m1.a1.defend", "reply.txt"),
       .files = {{"reply.txt", "=== DEFENSE ===\nd\n=== DEFENSE ===\n== SOLUTION ==\ns\n=== SOLUTION ===\nt"}},
       .files_after = {{defense, exact("d\n=== DEFENSE ===\n")}, {solution, exact("s\n=== SOLUTION ===\nt\n")}}},
      {.name = "single = markers", .args = save("r1-m1.a1.defend", "reply.txt"),
       .files = {{"reply.txt", "=DEFENSE=\nd\n=SOLUTION=\ns\n"}}, .err = exact(refused_defender), .exit_code = 2,
       .files_after = {{defense, zt::absent()}}},
      {.name = "blank solution", .args = save("r1-m1.a1.defend", "reply.txt"),
       .files = {{"reply.txt", "=== DEFENSE ===\nd\n=== SOLUTION ===\n \t \n"}}, .err = exact(refused_defender),
       .exit_code = 2, .files_after = {{defense, zt::absent()}, {solution, zt::absent()}}},
      {.name = "unknown job", .args = save("r1-m9.judge", "missing.txt"),
       .err = exact("error: no open job called 'r1-m9.judge'. " + next + " shows what is open\n"), .exit_code = 2},
      {.name = "reply file missing", .args = save("a1.spawn", "missing.txt"),
       .err = contains("No such file or directory"), .exit_code = 1},
      {.name = "check: nothing written yet", .args = {"arena/bracket", "check", "defend", "--dir", "run"},
       .files = {{"run/r1/r1-m1.a1.defense.md", "d\n"}, {"run/r1/r1-m1.a2.solution.md", ""}},
       .out = contains("defend: 0 of 2 job(s) done\n  missing r1-m1.a1.defend            /"), .exit_code = 1},
      {.name = "check: a phase without jobs", .args = {"arena/bracket", "check", "final", "--dir", "run"},
       .out = exact("final: 0 of 0 job(s) done\n")},
      {.name = "check: not a phase", .args = {"arena/bracket", "check", "duel", "--dir", "run"},
       .err = contains("invalid choice: 'duel'"), .exit_code = 2},
  };
  // Every case starts from the same state. It is added here rather than in each row, and the
  // folder "run" exists only because of this file.
  for (zt::CliCase& c : cases) c.files.emplace_back("run/arena.json", two_agent_state());
  zt::run_cli_cases(cases);

  // The missing line names only the outputs that are not there.
  zt::TempDir tmp;
  // One of a1's two outputs is there; a2 has just an empty solution file, and an empty file counts
  // as not written. So a1 lacks one path and a2 both. The id is padded to 26 characters plus one
  // blank: r1-m1.a1.defend has 15 characters and is followed by 12 blanks.
  zt::write_file(tmp.file("run/arena.json"), two_agent_state());
  zt::write_file(tmp.file("run/r1/r1-m1.a1.defense.md"), "d\n");
  zt::write_file(tmp.file("run/r1/r1-m1.a2.solution.md"), "");
  zt::CmdOptions opt;
  opt.cwd = tmp.path;
  zt::CmdResult r = zt::run_tool({"arena/bracket", "check", "defend", "--dir", "run"}, opt);
  const std::string R = tmp.file("run");
  EXPECT_EQ(r.out, "defend: 0 of 2 job(s) done\n"
                   "  missing r1-m1.a1.defend            " + R + "/r1/r1-m1.a1.solution.md\n"
                   "  missing r1-m1.a2.defend            " + R + "/r1/r1-m1.a2.defense.md, " + R +
                       "/r1/r1-m1.a2.solution.md\n");
  EXPECT_EQ(r.exit_code, 1);
  // With all four outputs filled the phase is complete and the exit code turns from 1 to 0, so a
  // script can wait on check without reading its text.
  zt::write_file(tmp.file("run/r1/r1-m1.a1.solution.md"), "s\n");
  zt::write_file(tmp.file("run/r1/r1-m1.a2.defense.md"), "d\n");
  zt::write_file(tmp.file("run/r1/r1-m1.a2.solution.md"), "s\n");
  r = zt::run_tool({"arena/bracket", "check", "defend", "--dir", "run"}, opt);
  EXPECT_EQ(r.out, "defend: 2 of 2 job(s) done\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(vove::loads(zt::read_file(R + "/arena.json")).d->at("dir").s, "/elsewhere/run");  // only read
}

// ---------------------------------------------------------------- prompts and show

// A run of n competitors a01.. with the given wave size, rounds and extras.
std::string many_state(int n, int wave, const std::string& rounds, const std::string& extra = "") {
  // Ids are zero-padded to two digits, a01 to a99, where the tool's own init uses three, such as
  // a001. The rounds argument is a complete JSON list, while extra is pasted in before the closing
  // brace and must begin with a comma. The solution paths start with "SOL/" so that a test can
  // find one and replace it with a real path.
  std::string agents;
  for (int i = 1; i <= n; ++i) {
    std::string id = (i < 10 ? "a0" : "a") + std::to_string(i);
    agents += std::string(i > 1 ? ", " : "") + "\"" + id +
              R"(": {"card": {"reasoning": {"name": "RN", "how": "RH"}, "workflow": {"name": "WN", "how": "WH"},
                "strategy": {"name": "SN", "how": "SH"}}, "solution": "SOL/)" + id + "\"}";
  }
  return R"({"dir": "/elsewhere", "agents_n": )" + std::to_string(n) + R"(, "wave": )" + std::to_string(wave) +
         R"(, "has_baseline": false, "agents": {)" + agents + "}, \"rounds\": " + rounds + extra + "}";
}

TEST(ArenaPrompts, WavesFilesAndInstructions) {
  Arena t;
  const std::string R = t.tmp.file("run");
  zt::write_file(R + "/arena.json", many_state(10, 4, "[]", R"(, "champion": null, "final": null)"));
  zt::write_file(R + "/task.md", "Do it.\n");
  // No round is open, so there is no judge job. The command says so and must not leave an empty
  // prompts folder behind.
  zt::CmdResult r = t.tool({"prompts", "judge", "--dir", "run"});
  EXPECT_EQ(r.out, "nothing to run for judge right now. " + t.cmd("next") + "\n");
  EXPECT_FALSE(zt::file_exists(R + "/prompts"));
  // The output of a03 exists, so nine of ten jobs are pending. At four to a wave that makes waves
  // of 4, 4 and 1, three in all.
  zt::write_file(R + "/r0/a03.md", "done\n");
  r = t.tool({"prompts", "spawn", "--dir", "run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string expected = "round 0, spawn: 10 job(s), 9 still to run, 3 wave(s) of up to 4\n";
  int k = 0;
  // Rebuilds the listing by counting only pending jobs in k, so the skipped a03 leaves no gap:
  // wave 1 is a01, a02, a04 and a05. Ids are padded to 26 characters plus one blank, so a01.spawn,
  // with 9 characters, gets 18 blanks.
  for (int i = 1; i <= 10; ++i) {
    if (i == 3) continue;
    if (k % 4 == 0) expected += "wave " + std::to_string(k / 4 + 1) + "\n";
    std::string id = (i < 10 ? "a0" : "a") + std::to_string(i) + ".spawn";
    expected += "  " + id + std::string(26 - id.size() + 1, ' ') + R + "/prompts/r0/" + id + ".md\n";
    ++k;
  }
  expected += "\nEach job is one task tool call, description \"arena <job id>\".\n"
              "  A sub-agent that can read and write files (a CLI agent such as \"claude\" or \"opencode\"): prompt "
              "\"Read <prompt path> and follow it exactly. It is your whole brief.\"\n"
              "  The built-in sub-agent cannot open files: run " + t.cmd("show <job id>") +
              ", give its whole output as the prompt, write the reply to a file, then run " +
              t.cmd("save <job id> <file>") + ".\n"
              "A wave is a batch of jobs. Finish every job in it before the next wave.\n"
              "then: " + t.cmd("next") + "\n";
  EXPECT_EQ(r.out, expected);
  // Every job's brief is written, the finished one too, with a final newline;
  // every agent gets an empty scratch folder.
  EXPECT_EQ(zt::read_file(R + "/prompts/r0/a03.spawn.md").substr(0, 23), "You are a03 of 10 in " + R.substr(0, 2));
  EXPECT_EQ(zt::read_file(R + "/prompts/r0/a10.spawn.md").back(), '\n');
  EXPECT_TRUE(vove::is_dir(R + "/scratch/a07"));
  EXPECT_EQ(vove::loads(zt::read_file(R + "/arena.json")).d->at("dir").s, "/elsewhere");

  // Everything done: the briefs are written again, no waves are listed.
  for (int i = 1; i <= 10; ++i) zt::write_file(R + "/r0/a" + (i < 10 ? "0" : "") + std::to_string(i) + ".md", "x");
  ::unlink((R + "/prompts/r0/a05.spawn.md").c_str());
  r = t.tool({"prompts", "spawn", "--dir", "run"});
  EXPECT_EQ(r.out, "round 0, spawn: 10 job(s), 0 still to run, 0 wave(s) of up to 4\nthen: " + t.cmd("next") + "\n");
  EXPECT_TRUE(zt::file_exists(R + "/prompts/r0/a05.spawn.md"));

  // A template without its value stops the run; nothing is printed.
  zt::write_file(t.skill + "/SKILL.md", skill_md() + block("competitor", "{{round}}"));
  r = t.tool({"prompts", "spawn", "--dir", "run"});
  EXPECT_EQ(r.err, "error: no value for placeholder(s): round\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code, 2);
}

TEST(ArenaPrompts, FinalCopiesBothAnswers) {
  Arena t;
  const std::string R = t.tmp.file("run");
  // X stands for the baseline and Y for the champion. The copies carry only these letters as
  // names, so the brief does not tell the judge which answer is which.
  zt::write_file(R + "/arena.json",
                 many_state(2, 10, R"([{"n": 1, "closed": true, "matches": []}])",
                            R"(, "champion": "a02", "final": {"X": "baseline", "Y": "champion", "result": null})"));
  std::string state = zt::read_file(R + "/arena.json");
  // Seven is the length of "SOL/a02". The placeholder is exchanged for a real file because
  // preparing the final reads the champion's solution from the path in the state.
  state.replace(state.find("SOL/a02"), 7, R + "/r1/best.md");
  zt::write_file(R + "/arena.json", state);
  zt::write_file(R + "/r1/best.md", "champion\r\nanswer\r");
  zt::write_file(R + "/baseline.md", "old \xff answer\n");
  zt::write_file(R + "/task.md", "T");
  zt::CmdResult r = t.tool({"prompts", "final", "--dir", "run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "final, final: 1 job(s), 1 still to run, 1 wave(s) of up to 10");
  // Copies are normalised, not taken byte for byte: the invalid byte turns into U+FFFD, and CR LF
  // as well as a lone CR turn into LF.
  EXPECT_EQ(zt::read_file(R + "/final/X.md"), "old \xef\xbf\xbd answer\n");
  EXPECT_EQ(zt::read_file(R + "/final/Y.md"), "champion\nanswer\n");
  EXPECT_EQ(zt::read_file(R + "/prompts/final/final.judge.md"),
            "After 1 round(s): " + R + "/final/X.md or " + R + "/final/Y.md?\nWrite to " + R +
                "/final.verdict.json\n");
  // Without a baseline in the run folder the copy fails through the runner.
  ::unlink((R + "/baseline.md").c_str());
  r = t.tool({"prompts", "final", "--dir", "run"});
  // A failed file operation ends with exit code 1, whereas the tool's own refusals, such as the
  // missing placeholder above, end with 2.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

TEST(ArenaShow, BriefWithTheRunFilesItNames) {
  Arena t;
  const std::string R = t.tmp.file("run");
  zt::write_file(R + "/arena.json", two_agent_state());
  zt::write_file(R + "/task.md", "T\n");
  // Exactly as long as the paste limit of 24000 characters. The file wide.md has as many
  // characters but twice the bytes, so it would be cut if the limit counted bytes; a2.md, two
  // characters longer, is cut.
  const std::string big(24000, 'x');
  std::string wide;
  for (int i = 0; i < 24000; ++i) wide += "\xc3\xa9";
  zt::write_file(R + "/r0/a1.md", "first\n\n");
  zt::write_file(R + "/r0/a1.md.bak", "backup");
  zt::write_file(R + "/r0/a2.md", big + "y\n");
  zt::write_file(R + "/notes/wide.md", wide);
  zt::write_file(R + "/notes/exact.md", big);
  zt::write_file(R + "/notes/empty.md", "");
  zt::write_file(R + "/deep/prompts/kept.md", "deep\n");
  zt::write_file(R + "/scratch/a1/note.md", "scratch");
  zt::write_file(R + "/prompts/other.md", "prompt");
  zt::write_file(R + "/r1/r1-m1.a1.attack.md", "old attack");
  // A link back to the run folder makes a cycle. The walk over the run's files must still end, and
  // no file may be pasted a second time under a path through the link.
  ASSERT_EQ(::symlink(R.c_str(), (R + "/deep/loop").c_str()), 0);
  // A brief edited by hand is shown as it stands; it names files in another
  // order than the folder walk finds them, one twice, and the job's own
  // output and prompt.
  const std::string prompt = R + "/prompts/r1/r1-m1.a1.attack.md";
  // What gets pasted is any run file whose full path occurs in the brief, ordered by first
  // occurrence and taken once. So r0/a1.md is included merely as the beginning of r0/a1.md.bak.
  // Left out are empty files, the scratch folder, the top-level prompts folder and the job's own
  // output. A folder called prompts deeper down, as in deep/prompts, is not excluded.
  zt::write_file(prompt, "Read " + R + "/notes/wide.md, " + R + "/r0/a2.md and " + R + "/r0/a1.md.bak, then " + R +
                             "/notes/wide.md again. Also " + R + "/notes/empty.md, " + R + "/scratch/a1/note.md, " +
                             R + "/prompts/other.md, " + R + "/deep/prompts/kept.md and " + R + "/notes/exact.md.\n"
                             "Write " + R + "/r1/r1-m1.a1.attack.md (brief: " + prompt + ")\n");
  zt::CmdResult r = t.tool({"show", "R1-M1.A1.ATTACK", "--dir", "run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string brief = zt::read_file(prompt);
  // The brief loses its final newline before the appendix is added. Each pasted text is closed by
  // an END line that starts on a line of its own; a newline is added only where the text does not
  // already end in one, so "deep\n" gains none and "backup" gains one.
  std::string expected =
      brief.substr(0, brief.size() - 1) +
      "\n\n---\nHOW TO ANSWER IN THIS SETTING\n\n"
      "You cannot open or write files here. The files this brief tells you to read are pasted below, each under its "
      "full path; treat them as those files. Where the brief says to keep notes in a scratch folder, keep them in "
      "your head. This replaces the brief's last step: do not reply with a DONE line, your reply is the file "
      "itself.\n"
      "Reply with exactly what the brief says to write to " + R + "/r1/r1-m1.a1.attack.md, and nothing else. The "
      "orchestrator saves your reply to that file.\n"
      "\n===== FILE " + R + "/notes/wide.md =====\n" + wide + "\n===== END wide.md =====\n"
      "\n===== FILE " + R + "/r0/a2.md =====\n" + big +
      "\n[... cut here: the file is 24002 characters, the first 24000 are shown ...]\n===== END a2.md =====\n";
  // a1.md and its backup copy share a position and keep the walk's order.
  const std::string a1 = "\n===== FILE " + R + "/r0/a1.md =====\nfirst\n\n===== END a1.md =====\n";
  const std::string bak = "\n===== FILE " + R + "/r0/a1.md.bak =====\nbackup\n===== END a1.md.bak =====\n";
  const std::string rest = "\n===== FILE " + R + "/deep/prompts/kept.md =====\ndeep\n===== END kept.md =====\n"
                           "\n===== FILE " + R + "/notes/exact.md =====\n" + big + "\n===== END exact.md =====\n";
  // Both orders are accepted for the two files that share a position, since the order in which a
  // folder lists its entries is up to the file system. The message works out the first differing
  // character, because printing two texts of this size would hide the difference.
  EXPECT_TRUE(r.out == expected + a1 + bak + rest || r.out == expected + bak + a1 + rest)
      << [&] {
           std::string e = expected + a1 + bak + rest;
           size_t i = 0;
           while (i < e.size() && i < r.out.size() && e[i] == r.out[i]) ++i;
           return "first difference at " + std::to_string(i) + ": got [" + r.out.substr(i, 200) + "] wanted [" +
                  e.substr(i, 200) + "]";
         }();
  // Pasted contents would be followed by a line end, so this finds the contents of
  // scratch/a1/note.md but not the path or the words "scratch folder", which the output does
  // contain.
  EXPECT_EQ(r.out.find("scratch\n"), std::string::npos);

  // Without its prompt file the brief is rendered afresh; a defender gets
  // the two-part reply protocol.
  r = t.tool({"show", "r1-m1.a2.defend", "--dir", "run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n---\n")),
            "a2 answers a1 in r1-m1, round 1.\nAttacks: " + R + "/r1/r1-m1.a1.attack.md\nYours: /s/a2.md\nWrite " +
                R + "/r1/r1-m1.a2.defense.md and " + R + "/r1/r1-m1.a2.solution.md");
  EXPECT_NE(r.out.find("Reply in two parts, in this order, each starting with its marker on a line of its own:\n"
                       "=== DEFENSE ===\n(what the brief says to write to " + R + "/r1/r1-m1.a2.defense.md)\n"
                       "=== SOLUTION ===\n(the complete revised solution the brief says to write to " + R +
                       "/r1/r1-m1.a2.solution.md)\nNothing before the first marker. The orchestrator saves each part "
                       "to its file.\n\n===== FILE " + R + "/r1/r1-m1.a1.attack.md =====\nold attack\n"),
            std::string::npos)
      << r.out;
  // Showing a brief does not create its prompt file, so a later show still renders from the
  // current templates.
  EXPECT_FALSE(zt::file_exists(R + "/prompts/r1/r1-m1.a2.defend.md"));
  r = t.tool({"show", "r1-m1.a3.defend", "--dir", "run"});
  EXPECT_EQ(r.err, "error: no open job called 'r1-m1.a3.defend'. " + t.cmd("next") + " shows what is open\n");
}

// ---------------------------------------------------------------- collect

TEST(ArenaCollect, RoundVerdictsRecordedMissingAndSetAside) {
  Arena t;
  const std::string R = t.tmp.file("run");
  // Three open matches, each to meet a different fate: r1-m1 gets a verdict wrapped in prose,
  // r1-m2 an empty file and r1-m3 two objects in a row.
  zt::write_file(R + "/arena.json",
                 many_state(6, 10, R"([{"n": 1, "alive": ["a01", "a02", "a03", "a04", "a05", "a06"], "bye": null,
                    "closed": false, "matches": [{"id": "r1-m1", "a": "a01", "b": "a02", "winner": null},
                    {"id": "r1-m2", "a": "a03", "b": "a04", "winner": null},
                    {"id": "r1-m3", "a": "a05", "b": "a06", "winner": null}]}])",
                            R"(, "champion": null, "final": null)"));
  // Twelve numbers and a reason of 500 characters go in. The record keeps ten entries, turned into
  // strings, and 400 characters of the reason.
  std::string survived = "[";
  for (int i = 0; i < 12; ++i) survived += std::string(i ? ", " : "") + std::to_string(i);
  survived += "]";
  const std::string reason(500, 'r');
  zt::write_file(R + "/r1/r1-m1.verdict.json",
                 "\xef\xbb\xbfMy verdict:\n{\"scores\": {\"a01\": " + scores(8, 7, 6, 5, 9) + ", \"a02\": " +
                     scores(6, 6, 6, 6, 6) + "}, \"winner\": \"a02\", \"reason\": \"" + reason +
                     "\", \"survived\": " + survived + "}\nDone.");
  zt::write_file(R + "/r1/r1-m2.verdict.json", "");
  zt::write_file(R + "/r1/r1-m3.verdict.json", "{\"winner\": \"a05\"} {\"winner\": \"a06\"}");
  // An older file under the set-aside name must be replaced, not block the move of the new one.
  zt::write_file(R + "/r1/r1-m3.verdict.json.unreadable", "older");
  zt::CmdResult r = t.tool({"collect", "--dir", "run"});
  // An empty verdict file counts as missing, not as unreadable. The recorded line drops a trailing
  // ".0", so 60.0 prints as 60 while the state keeps 60.0. One good verdict is recorded even
  // though the others fail, and the exit code is 1 because judges have to run again.
  EXPECT_EQ(r.out, "  r1-m1      recorded   a01 beat a02, 69.5 to 60. judge picked a02 but its own scores favour a01, "
                   "so the scores win\n"
                   "  r1-m2      missing    \n"
                   "  r1-m3      unreadable verdict is not a JSON object\n"
                   "round 1: 1 of 3 match(es) recorded\n"
                   "2 verdict(s) missing or unreadable. Re-run those judges: " + t.cmd("next") + "\n");
  EXPECT_EQ(r.exit_code, 1);
  // Only the unreadable verdict is moved aside. With it gone, next sees no output for that judge
  // and offers the job again. The readable one stays where it is.
  EXPECT_FALSE(zt::file_exists(R + "/r1/r1-m3.verdict.json"));
  EXPECT_EQ(zt::read_file(R + "/r1/r1-m3.verdict.json.unreadable"), "{\"winner\": \"a05\"} {\"winner\": \"a06\"}");
  EXPECT_TRUE(zt::file_exists(R + "/r1/r1-m1.verdict.json"));
  Val state = t.state(R);
  // A command that writes the state also replaces the stored "/elsewhere" with the folder it
  // worked in. Commands that only read, such as check and prompts, leave the old value.
  EXPECT_EQ(state.d->at("dir").s, R);
  Val m1 = (*(*state.d->at("rounds").l)[0].d->at("matches").l)[0];
  EXPECT_EQ(vove::dumps(m1), R"({"id": "r1-m1", "a": "a01", "b": "a02", "winner": "a01", "loser": "a02", "reason": ")" +
                                 std::string(400, 'r') +
                                 R"(", "survived": ["0", "1", "2", "3", "4", "5", "6", "7", "8", "9"], )"
                                 R"("scores": {"a01": 69.5, "a02": 60.0}, "source": "judge"})");

  // The judges run again: a verdict naming one side over incomplete scores,
  // with a survived that is not a list.
  zt::write_file(R + "/r1/r1-m2.verdict.json", "{\"scores\": {\"a03\": {}}, \"winner\": \" A04 \", \"survived\": "
                                               "\"all\", \"reason\": 0}");
  zt::write_file(R + "/r1/r1-m3.verdict.json", "{\"scores\": {\"a05\": " + scores(10, 10, 10, 10, 10) +
                                               ", \"a06\": " + scores(1, 1, 1, 1, 1) + "}}");
  r = t.tool({"collect", "--dir", "run"});
  // Only the matches that were still open are listed, so r1-m1 is not judged twice. The last line
  // counts the whole round, which is why it says 3 of 3 after two new results.
  EXPECT_EQ(r.out, "  r1-m2      recorded   a04 beat a03, ? to ?. scores incomplete, used the judge's pick\n"
                   "  r1-m3      recorded   a05 beat a06, 100 to 10\n"
                   "round 1: 3 of 3 match(es) recorded\n"
                   "then: " + t.cmd("next") + "\n");
  EXPECT_EQ(r.exit_code, 0);
  state = t.state(R);
  Val m2 = (*(*state.d->at("rounds").l)[0].d->at("matches").l)[1];
  // A survived value that is not a list is stored as an empty one, and a reason of 0 as null. The
  // note about incomplete scores belongs to the printed line and does not stand in for the judge's
  // reason.
  EXPECT_EQ(vove::dumps(m2.d->at("survived")), "[]");
  EXPECT_EQ(vove::dumps(m2.d->at("reason")), "null");
  // Nothing is left to record, so the state file must come out of the next call unchanged byte for
  // byte.
  const std::string saved = zt::read_file(R + "/arena.json");
  r = t.tool({"collect", "--dir", "run"});
  EXPECT_EQ(r.out, "nothing to collect. " + t.cmd("next") + "\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(zt::read_file(R + "/arena.json"), saved);
}

TEST(ArenaCollect, FinalComparison) {
  Arena t;
  const std::string R = t.tmp.file("run");
  const std::string closed = R"([{"n": 1, "closed": true, "matches": []}])";
  zt::write_file(R + "/arena.json",
                 many_state(2, 10, closed,
                            R"(, "champion": "a02", "final": {"X": "baseline", "Y": "champion", "result": null})"));
  zt::CmdResult r = t.tool({"collect", "--dir", "run"});
  EXPECT_EQ(r.out, "  final      missing    \n1 verdict(s) missing or unreadable. Re-run those judges: " +
                       t.cmd("next") + "\n");
  EXPECT_EQ(r.exit_code, 1);
  // Only one side is scored and no winner is named, so nothing can be decided. The file is set
  // aside in the same way as a match verdict.
  zt::write_file(R + "/final.verdict.json", "{\"scores\": {\"x\": " + scores(5, 5, 5, 5, 5) + "}}");
  r = t.tool({"collect", "--dir", "run"});
  EXPECT_EQ(r.out, "  final      unreadable verdict has neither complete scores nor a clear winner\n"
                   "1 verdict(s) missing or unreadable. Re-run those judges: " + t.cmd("next") + "\n");
  EXPECT_TRUE(zt::file_exists(R + "/final.verdict.json.unreadable"));
  // The sides of the final are the labels x and y, again in any case. The label y stands for the
  // champion in this state, so its 70 against 50 becomes champion_total and the result names the
  // champion, not the letter. A "fixed" that is not a list is stored as an empty list.
  zt::write_file(R + "/final.verdict.json", "{\"scores\": {\"X\": " + scores(5, 5, 5, 5, 5) + ", \"y\": " +
                                                scores(7, 7, 7, 7, 7) + "}, \"winner\": \"y\", \"fixed\": \"no\"}");
  r = t.tool({"collect", "--dir", "run"});
  EXPECT_EQ(r.out, "  final      recorded   champion is better.\nthen: " + t.cmd("next") + "\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(vove::dumps(t.state(R).d->at("final")),
            R"({"X": "baseline", "Y": "champion", "result": {"better": "champion", "champion_total": 70.0, )"
            R"("baseline_total": 50.0, "reason": "", "fixed": []}})");
  EXPECT_EQ(t.tool({"collect", "--dir", "run"}).out, "nothing to collect. " + t.cmd("next") + "\n");
  // A champion without a baseline has nothing to collect either.
  zt::write_file(R + "/arena.json", many_state(2, 10, closed, R"(, "champion": "a02", "final": null)"));
  EXPECT_EQ(t.tool({"collect", "--dir", "run"}).out, "nothing to collect. " + t.cmd("next") + "\n");
}

// ---------------------------------------------------------------- next

TEST(ArenaNext, StepsOfAHandMadeRun) {
  Arena t;
  const std::string R = t.tmp.file("run");
  // Each call overwrites the whole state but leaves the other files in the run folder, so the
  // steps below advance mainly by adding outputs. Joining both streams lets the last case look for
  // an error text with the same helper.
  auto next = [&](const std::string& rounds, const std::string& extra) {
    zt::write_file(R + "/arena.json", many_state(2, 3, rounds, extra));
    zt::CmdResult r = t.tool({"next", "--dir", "run"});
    return r.out + r.err;
  };
  // Both variants have the same single match and differ only in its winner: with null the round
  // still waits for a verdict, with a01 it is ready to advance.
  const std::string open_round = R"([{"n": 1, "alive": ["a01", "a02"], "closed": false,
      "matches": [{"id": "r1-m1", "a": "a01", "b": "a02", "winner": null}]}])";
  const std::string decided = R"([{"n": 1, "alive": ["a01", "a02"], "closed": false,
      "matches": [{"id": "r1-m1", "a": "a01", "b": "a02", "winner": "a01"}]}])";
  const std::string no_champion = R"(, "champion": null, "final": null)";
  zt::write_file(R + "/r0/a01.md", "s");
  // An empty solution is not a finished job, so one of two spawns is still pending. Spawning comes
  // first even though the state already holds an open round.
  zt::write_file(R + "/r0/a02.md", "");
  EXPECT_EQ(next(open_round, no_champion),
            "spawn: 2 competitors, then 1 round(s)\nNEXT: spawn. 1 of 2 job(s) to run.\n  1. " +
                t.cmd("prompts spawn") + "\n  2. launch the jobs it lists, one wave of 3 at a time\n  3. " +
                t.cmd("next") + "\n");
  zt::write_file(R + "/r0/a02.md", "s");
  // Comparing the result of rfind at position 0 with 0 is a test of the beginning only; the
  // numbered instructions that follow are already checked in full above.
  EXPECT_EQ(next(open_round, no_champion).rfind("round 1 of 1, 2 alive\nNEXT: attack. 2 of 2 job(s) to run.\n", 0), 0u);
  for (const char* f : {"r1-m1.a01.attack.md", "r1-m1.a02.attack.md", "r1-m1.a01.defense.md",
                        "r1-m1.a01.solution.md", "r1-m1.a02.defense.md", "r1-m1.a02.solution.md"})
    zt::write_file(R + "/r1/" + f, "x");
  EXPECT_EQ(next(open_round, no_champion).rfind("round 1 of 1, 2 alive\nNEXT: judge. 1 of 1 job(s) to run.\n", 0), 0u);
  // The content does not matter at this point: next looks at whether the verdict is there, and
  // reading it is left to collect.
  zt::write_file(R + "/r1/r1-m1.verdict.json", "{}");
  EXPECT_EQ(next(open_round, no_champion), "round 1 of 1, 2 alive\nNEXT: collect. Every verdict for this step is on "
                                           "disk.\n  " + t.cmd("collect") + "\n");
  EXPECT_EQ(next(decided, no_champion),
            "round 1 of 1, 2 alive\nNEXT: advance. Every match in round 1 has a winner.\n  " + t.cmd("advance") + "\n");
  const std::string closed = R"([{"n": 1, "closed": true, "matches": []}])";
  const std::string final_open = R"(, "champion": "a01", "final": {"X": "champion", "Y": "baseline", "result": null})";
  EXPECT_EQ(next(closed, final_open), "champion: a01 after 1 round(s)\nNEXT: final. 1 of 1 job(s) to run.\n  1. " +
                                          t.cmd("prompts final") + "\n  2. launch the jobs it lists, one wave of 3 at "
                                          "a time\n  3. " + t.cmd("next") + "\n");
  zt::write_file(R + "/final.verdict.json", "{}");
  EXPECT_EQ(next(closed, final_open), "champion: a01 after 1 round(s)\nNEXT: collect. Every verdict for this step is "
                                      "on disk.\n  " + t.cmd("collect") + "\n");
  // Any non-empty result ends the run. So does a state without a "final" entry at all, as in the
  // next case, where there was no earlier answer to compare with.
  EXPECT_EQ(next(closed, R"(, "champion": "a01", "final": {"X": "champion", "Y": "baseline", "result": {"a": 1}})"),
            "champion: a01 after 1 round(s)\nDONE. " + t.cmd("winner") + "\n");
  EXPECT_EQ(next(closed, R"(, "champion": "a01")"), "champion: a01 after 1 round(s)\nDONE. " + t.cmd("winner") + "\n");
  // A state the tool never writes: no champion and no open round.
  EXPECT_NE(next(closed, no_champion).find("TypeError: 'NoneType' object is not subscriptable"), std::string::npos);
}

// ---------------------------------------------------------------- a whole tournament

// The pairing of a round and the final's labels as python3's random module
// makes them from the run's seed.
Val python_round(const Arena& t, const Val& state, long long n, const Val& alive) {
  // The pairing depends on how many byes each agent already has, so those counts go to the script
  // along with the seed, the round number and the agents still alive. The comparison needs a
  // python3 on the path; a failing script is reported with its error output.
  Val byes = Val::dict();
  for (const auto& kv : state.d->at("agents").d->items) byes.d->set(kv.first, kv.second.d->at("byes"));
  zt::CmdResult py = zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/arena/arena_oracle.py",
                              t.skill + "/strategies.json", vove::pystr(state.d->at("agents_n")),
                              vove::pystr(state.d->at("seed")), vove::dumps(byes), std::to_string(n),
                              vove::dumps(alive)});
  EXPECT_EQ(py.exit_code, 0) << py.err;
  return vove::loads(py.out);
}

void expect_round_like_python(const Arena& t, const Val& state) {
  // Looks at the newest round only, so it has to be called right after the round is drawn, before
  // another one is appended. Each match is reduced to id and sides, because winners and scores are
  // not part of the draw. The order of the two sides counts as well.
  const Val& last = state.d->at("rounds").l->back();
  Val want = python_round(t, state, last.d->at("n").i, last.d->at("alive"));
  Val got = Val::list();
  for (const Val& m : *last.d->at("matches").l)
    got.l->push_back(vove::strlist({m.d->at("id").s, m.d->at("a").s, m.d->at("b").s}));
  EXPECT_EQ(vove::dumps(got), vove::dumps(want.d->at("matches"))) << "round " << last.d->at("n").i;
  EXPECT_EQ(vove::dumps(last.d->at("bye")), vove::dumps(want.d->at("bye")));
}

// The jobs listed by "prompts": the id and prompt of every line of a wave.
std::vector<std::pair<std::string, std::string>> listed_jobs(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> jobs;
  // The instructions below the waves also contain lines indented by two blanks. The flag is
  // dropped at the first line that is neither a wave heading nor indented, so those are not taken
  // for jobs.
  bool in_wave = false;
  for (const std::string& line : vove::split(out, "\n")) {
    if (line.rfind("wave ", 0) == 0) {
      in_wave = true;
    } else if (in_wave && line.rfind("  ", 0) == 0) {
      // The id runs from column 2 to the next blank and the path from the last blank to the end.
      // That holds however wide the padding is, as long as neither contains a blank.
      size_t end = line.find(' ', 2);
      jobs.emplace_back(line.substr(2, end - 2), line.substr(line.rfind(' ') + 1));
    } else {
      in_wave = false;
    }
  }
  return jobs;
}

TEST(ArenaTournament, SevenCompetitorsThroughEveryJobToTheFinal) {
  Arena t;
  zt::write_file(t.tmp.file("task.txt"), "Name the best caf\xc3\xa9.\n");
  zt::write_file(t.tmp.file("old.md"), "The old answer.\n");
  // Without --dir, init picks the run folder itself and records its path in .arena/LATEST. The
  // later commands in this test name no folder either and find the run that way.
  zt::CmdResult r = t.tool({"init", "--agents", "7", "--seed", "11", "--wave", "3", "--task-file", "task.txt",
                            "--baseline-file", "old.md"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string run = vove::strip(zt::read_file(t.tmp.file(".arena/LATEST")));
  Val state = t.state(run);
  // Init already draws the first round, before any competitor has written a solution, so the
  // pairing can be compared at once.
  expect_round_like_python(t, state);
  std::vector<std::string> steps;
  int replies = 0;
  // Seven competitors shrink to 4, 2 and 1, which takes 19 steps counting the last "done". The
  // bound only stops the loop if next should keep proposing the same step.
  for (int guard = 0; guard < 80; ++guard) {
    r = t.tool({"next"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    size_t at = r.out.find("NEXT: ");
    if (at == std::string::npos) {
      ASSERT_NE(r.out.find("DONE. " + t.cmd("winner") + "\n"), std::string::npos) << r.out;
      steps.push_back("done");
      break;
    }
    // Takes the word between "NEXT: ", six characters long, and the first full stop. The same word
    // serves as the phase name for prompts and check.
    std::string step = r.out.substr(at + 6, r.out.find('.', at) - at - 6);
    steps.push_back(step);
    // Read again for each step: the judge branch needs the sides of the current round and the
    // final branch the labels drawn by the last advance.
    state = t.state(run);
    if (step == "collect") {
      r = t.tool({"collect"});
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      continue;
    }
    if (step == "advance") {
      r = t.tool({"advance"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      state = t.state(run);
      // With a champion set there is no new round to compare. The last round would then be one
      // already played and checked.
      if (!vove::truthy(state.d->at("champion"))) expect_round_like_python(t, state);
      continue;
    }
    r = t.tool({"prompts", step});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto jobs = listed_jobs(r.out);
    ASSERT_FALSE(jobs.empty()) << r.out;
    EXPECT_LE(jobs.size(), 3u * ((jobs.size() + 2) / 3));
    for (const auto& [id, prompt] : jobs) {
      ASSERT_TRUE(zt::file_exists(prompt)) << prompt;
      std::string reply;
      if (step == "spawn") {
        // The id has the form agent.spawn here, but match.agent.defend below, where the agent is
        // the part between the first and the second dot.
        reply = "Solution of " + id.substr(0, id.find('.')) + "\n";
      } else if (step == "attack") {
        reply = "Weak spots found by " + id + "\n";
      } else if (step == "defend") {
        std::string agent = id.substr(id.find('.') + 1);
        agent = agent.substr(0, agent.find('.'));
        reply = "=== DEFENSE ===\nheld\n=== SOLUTION ===\nRevised by " + agent + "\n";
      } else if (step == "judge") {
        // The inline brief of a judge carries both revised solutions.
        zt::CmdResult shown = t.tool({"show", id});
        // Revised solutions exist only after the defend phase, so finding this text shows that the
        // brief pastes files written during the round.
        EXPECT_NE(shown.out.find("\nRevised by "), std::string::npos) << shown.out;
        std::string match = id.substr(0, id.find('.'));
        const Val& round = state.d->at("rounds").l->back();
        for (const Val& m : *round.d->at("matches").l)
          if (m.d->at("id").s == match) {
            // The competitor with the smaller number is always the better one.
            std::string a = m.d->at("a").s, b = m.d->at("b").s;
            // A plain string comparison is enough since init pads its numbers, a001 to a007. It
            // makes the outcome independent of the draw: a001 wins whenever it plays. The winner's
            // total is 9*3 + 8*2.5 + 7*1.5 + 8*2 + 9 = 82.5, the loser's 50.
            bool a_wins = a < b;
            reply = "Verdict:\n{\"scores\": {\"" + a + "\": " + (a_wins ? scores(9, 8, 7, 8, 9) : scores(5, 5, 5, 5, 5)) +
                    ", \"" + b + "\": " + (a_wins ? scores(5, 5, 5, 5, 5) : scores(9, 8, 7, 8, 9)) +
                    "}, \"winner\": \"" + (a_wins ? a : b) + "\", \"reason\": \"cleaner\", \"survived\": [\"x\"]}";
          }
      } else {
        // The labels are dealt from the seed, so the reply has to look up which one the champion
        // got. No scores are given, so this verdict rests on the pick alone and leaves both totals
        // null.
        const std::string champion_label = state.d->at("final").d->at("X").s == "champion" ? "x" : "y";
        reply = "{\"winner\": \"" + champion_label + "\", \"fixed\": [\"tone\"]}";
      }
      ASSERT_FALSE(reply.empty()) << id;
      // Replies alternate between standard input and a file.
      std::vector<std::string> args = {"save", id, "-"};
      // The reply is handed over on standard input both times, but is read from there only when
      // the argument is "-"; on odd turns the file name takes its place.
      if (replies++ % 2) {
        zt::write_file(t.tmp.file("reply.md"), reply);
        args[2] = "reply.md";
      }
      r = t.tool(args, reply);
      ASSERT_EQ(r.exit_code, 0) << id << ": " << r.err;
    }
    // Each listed job has been saved by now, so the phase must count as complete before next is
    // asked again.
    r = t.tool({"check", step});
    EXPECT_EQ(r.exit_code, 0) << r.out;
  }
  EXPECT_EQ(vove::join(steps, " "), "spawn attack defend judge collect advance attack defend judge collect advance "
                                    "attack defend judge collect advance final collect done");
  state = t.state(run);
  EXPECT_EQ(state.d->at("champion").s, "a001");
  // Only the final's label is of interest here, so the script gets round 1 with an empty list of
  // agents and its pairing is ignored.
  Val want = python_round(t, state, 1, Val::list());
  EXPECT_EQ(state.d->at("final").d->at("X").s, want.d->at("final_x").s);
  EXPECT_EQ(vove::dumps(state.d->at("final").d->at("result")),
            R"({"better": "champion", "champion_total": null, "baseline_total": null, "reason": "", )"
            R"("fixed": ["tone"]})");
  // The champion's solution path has moved from the spawn output to the revised text of a defense,
  // so each round builds on the previous revision.
  EXPECT_EQ(zt::read_file(state.d->at("agents").d->at("a001").d->at("solution").s), "Revised by a001\n");
  r = t.tool({"winner"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("a001"), std::string::npos) << r.out;
  // Everything from the rounds line to the end is compared, which leaves out the parts above it
  // that depend on paths. The question marks stand for the null totals of a final decided without
  // scores.
  EXPECT_EQ(r.out.substr(r.out.find("rounds ")),
            "rounds    3 played, 7 agents in, 1 left, 3 match(es) won\n"
            "  round 1  beat a003, 82.5 to 50. cleaner\n           survived: x\n"
            "  round 2  beat a002, 82.5 to 50. cleaner\n           survived: x\n"
            "  round 3  beat a005, 82.5 to 50. cleaner\n           survived: x\n"
            "vs the answer you rejected: winner ?, rejected ?, the winner beats it. \n");
}

TEST(ArenaJobEdges, OneCompetitorLongIdsAndASecondSave) {
  Arena t;
  // One competitor: no rounds at all, but its spawn job still comes first.
  zt::CmdResult r = t.tool({"init", "--agents", "1", "--seed", "2", "--task", "t"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = t.tool({"next"});
  // Zero rounds are announced, yet the spawn is still asked for. Once its output is saved the run
  // is done without an advance, and with no baseline there is no final either.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "spawn: 1 competitors, then 0 round(s)");
  ASSERT_EQ(t.tool({"save", "a001.spawn", "-"}, "first\n").exit_code, 0);
  EXPECT_EQ(t.tool({"next"}).out, "champion: a001 after 0 round(s)\nDONE. " + t.cmd("winner") + "\n");
  // Saving to a finished job replaces its file.
  ASSERT_EQ(t.tool({"save", "A001.SPAWN", "-"}, "second\n").exit_code, 0);
  const std::string run = vove::strip(zt::read_file(t.tmp.file(".arena/LATEST")));
  EXPECT_EQ(zt::read_file(run + "/r0/a001.md"), "second\n");

  // A job id longer than the column is printed whole, then one blank.
  const std::string R = t.tmp.file("long");
  std::string state = many_state(1, 10, "[]", R"(, "champion": null, "final": null)");
  // Five characters cover a01 with both quotes, so the agent's key is replaced and the solution
  // path, where no quote precedes a01, is not touched. The resulting job id has 32 characters
  // against a column of 26.
  state.replace(state.find("\"a01\""), 5, "\"a-very-long-agent-name-xyz\"");
  zt::write_file(R + "/arena.json", state);
  zt::write_file(R + "/task.md", "t\n");
  r = t.tool({"prompts", "spawn", "--dir", "long"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("wave 1\n  a-very-long-agent-name-xyz.spawn " + R + "/prompts/r0/a-very-long-agent-name-xyz"
                       ".spawn.md\n"),
            std::string::npos)
      << r.out;

  // A wave size edited below 1 by hand still lists every pending job, one
  // per wave.
  zt::write_file(R + "/arena.json", many_state(2, 0, "[]", R"(, "champion": null, "final": null)"));
  // The wave size of 0 is raised to 1, which the heading shows as "up to 1". Taken as it stands it
  // would leave no way to divide the two pending jobs into waves.
  r = t.tool({"prompts", "spawn", "--dir", "long"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n")), "round 0, spawn: 2 job(s), 2 still to run, 2 wave(s) of up to 1\n"
                                                  "wave 1\n  a01.spawn                  " + R + "/prompts/r0/a01.spawn.md\n"
                                                  "wave 2\n  a02.spawn                  " + R + "/prompts/r0/a02.spawn.md");
}

}  // namespace
