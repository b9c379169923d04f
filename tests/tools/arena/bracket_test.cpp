// The arena tool's state half: its value helpers, the bracket plan, the deal
// and the pairing against python3's own random module, and whole tournaments
// through the real binary from init to the winner.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/tool_calls.h"
#include "tools/vevazizov_arena/arena.h"

namespace {

using vove::Val;
using zt::CliCase;
using zt::contains;
using zt::exact;
using zt::failure;

// A catalogue of r x w x s entries with ids r0.., w0.., s0.. and names R 0...
std::string catalogue(int r, int w, int s) {
  // Builds one JSON array. The ids are the prefix plus a running number, and the prefix's
  // lower-case letter becomes a capital by subtracting 32: list("r", 2) gives ids r0 and r1 with
  // names "R 0" and "R 1". The comma goes before an entry from the second on, so n = 0 gives a
  // valid "[]".
  auto list = [](const char* p, int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
      std::string n_ = std::to_string(i);
      // The cast to char is needed: p[0] - 32 is an int ('r' is 114, so 82), and the string has to
      // receive the letter 'R'.
      out += std::string(i ? ", " : "") + "{\"id\": \"" + p + n_ + "\", \"name\": \"" + char(p[0] - 32) + " " + n_ +
             "\", \"how\": \"do " + p + " " + n_ + "\"}";
    }
    return out + "]";
  };
  return "{\"reasoning\": " + list("r", r) + ", \"workflows\": " + list("w", w) + ", \"strategies\": " +
         list("s", s) + "}";
}

// The command the tool prints in front of "next". The folder goes between the quotes unchanged, so
// this fits only paths without characters the shell treats specially inside double quotes;
// NextCommandEscapesTheSkillFolder builds its own escaped text. An empty skill_abs leaves the
// switch out.
std::string bin_cmd(const std::string& skill_abs) {
  std::string c = std::string("\"") + zt::server_bin() + "\" tool";
  if (!skill_abs.empty()) c += " --skill-dir \"" + skill_abs + "\"";
  return c + " arena/bracket";
}

// Pins the helpers to Python's behaviour down to the wording of its errors, because the tool
// prints those messages to the user, as the TypeError cases of ArenaCatalogue show.
TEST(ArenaValues, PythonSemantics) {
  using namespace vevazizov::arena;
  // Length counts characters, not bytes: the text is three bytes long, but c3 a9 is the single
  // letter é.
  EXPECT_EQ(len(Val("a\xc3\xa9")), 2);
  EXPECT_EQ(failure([] { len(Val(5)); }), "TypeError: object of type 'int' has no len()");
  EXPECT_EQ(failure([] { item(Val::list(), "x"); }), "TypeError: list indices must be integers or slices, not str");
  EXPECT_EQ(failure([] { item(vove::loads("{}"), "dir"); }), "KeyError: 'dir'");
  EXPECT_EQ(failure([] { item(Val(1), "x"); }), "TypeError: 'int' object is not subscriptable");
  EXPECT_EQ(failure([] { item(Val::list(), std::uint64_t(0)); }), "IndexError: list index out of range");
  EXPECT_EQ(failure([] { lst(Val::dict()); }), "TypeError: 'dict' object is not iterable");
  EXPECT_EQ(failure([] { keys(Val::list()); }), "AttributeError: 'list' object has no attribute 'items'");
  EXPECT_EQ(failure([] { put(Val(), "k", Val(1)); }), "TypeError: 'NoneType' object does not support item assignment");
  // as_int takes a bool as 0 or 1 and cuts a float towards zero (-2.7 gives -2, not -3), but
  // refuses a string even when it holds digits.
  EXPECT_EQ(as_int(Val(true)), 1);
  EXPECT_EQ(as_int(Val(-2.7)), -2);
  EXPECT_EQ(failure([] { as_int(Val("3")); }), "TypeError: 'str' object cannot be interpreted as an integer");
  // 99999999999999999999 is above the 64-bit limit of about 9.2e18, so it is refused instead of
  // being cut to fit.
  EXPECT_EQ(failure([] { as_int(Val::bigint("99999999999999999999")); }),
            "TypeError: 'int' object cannot be interpreted as an integer");
  // Equality goes by value through nested lists, so 2 equals 2.0. The kind of container still
  // counts: an empty list and an empty dict differ.
  EXPECT_TRUE(py_eq(vove::loads("[1, 2]"), vove::loads("[1, 2.0]")));
  EXPECT_FALSE(py_eq(vove::loads("{\"a\": 1}"), vove::loads("{\"a\": 1, \"b\": 2}")));
  EXPECT_FALSE(py_eq(Val::list(), Val::dict()));
  // The path is resolved as text, so these folders need not exist. ".." removes the part before it
  // and a trailing slash goes, while exactly two leading slashes stay, as in Python's posixpath.
  EXPECT_EQ(abspath("/a/b/../c/"), "/a/c");
  EXPECT_EQ(abspath("/"), "/");
  EXPECT_EQ(abspath("//x/./y"), "//x/y");
  // An empty path stands for the working folder, which differs between machines, so just the
  // leading slash is checked.
  EXPECT_EQ(abspath("").front(), '/');
  // Brings a typed number to one spelling, so that "0012" and "12" find the same entry. Zeros
  // alone shrink to a single "0", and empty text stays empty without an error.
  EXPECT_EQ(int_key("0012"), "12");
  EXPECT_EQ(int_key("00"), "0");
  EXPECT_EQ(int_key(""), "");
  EXPECT_EQ(int_key("\xd9\xa4\xd9\xa2"), "42");  // Arabic-Indic 4 and 2
  // Python's isdigit accepts a superscript two but its int() does not, so this text gets past a
  // digit test and then fails in the conversion.
  EXPECT_EQ(failure([] { int_key("\xc2\xb2"); }), "ValueError: invalid literal for int() with base 10: '\xc2\xb2'");
  EXPECT_EQ(last_split("r1-m12", "-m"), "12");
  EXPECT_EQ(last_split("r1", "-m"), "r1");
  // The number is padded to three digits, or to the width of the largest id when that is longer.
  // With 1000 agents even the first id has four digits, which keeps byte order and number order
  // the same.
  EXPECT_EQ(agent_ids(8).back(), "a008");
  EXPECT_EQ(agent_ids(999).back(), "a999");
  EXPECT_EQ(agent_ids(1000).front(), "a0001");
  EXPECT_TRUE(agent_ids(0).empty());
}

// Walks phase_jobs and find_job through one hand-made state, first with round 1 open and then with
// a champion set. The later checks depend on the changes made by the two put calls, so their order
// matters.
TEST(ArenaJobs, PhasesFollowTheStateAndTheFiles) {
  using namespace vevazizov::arena;
  zt::TempDir tmp;
  const std::string R = tmp.path;
  // Match r1-m1 has a winner and r1-m2 does not, so just the second can still yield jobs. The ids
  // a9 and a010 are padded differently on purpose: it makes byte order and number order disagree.
  Val state = vove::loads(R"({"dir": ")" + R + R"(", "agents": {"a9": {}, "a010": {}}, "champion": null,
    "final": null, "rounds": [{"n": 1, "matches": [
      {"id": "r1-m1", "a": "a9", "b": "a010", "winner": "a9"},
      {"id": "r1-m2", "a": "a005", "b": "a012", "winner": null}], "closed": false}]})");
  std::vector<Job> spawn = phase_jobs(state, "spawn");
  ASSERT_EQ(spawn.size(), 2u);
  EXPECT_EQ(spawn[0].id, "a010.spawn");  // bytes order: a010 before a9
  EXPECT_EQ(spawn[0].prompt, R + "/prompts/r0/a010.spawn.md");
  // Two jobs, one for either side of the undecided match. A side's target is its opponent, so
  // a005's job points at a012.
  std::vector<Job> defend = phase_jobs(state, "defend");
  ASSERT_EQ(defend.size(), 2u);
  EXPECT_EQ(defend[0].id, "r1-m2.a005.defend");
  EXPECT_EQ(defend[0].target, "a012");
  // The order of the outputs is part of the check: the defence is at index 0 and the revised
  // solution at index 1, and the lines below write them by index.
  EXPECT_EQ(defend[0].outputs,
            (std::vector<std::string>{R + "/r1/r1-m2.a005.defense.md", R + "/r1/r1-m2.a005.solution.md"}));
  EXPECT_FALSE(job_done(defend[0]));
  zt::write_file(defend[0].outputs[0], "defence");
  EXPECT_FALSE(job_done(defend[0]));  // the revised solution is still missing
  zt::write_file(defend[0].outputs[1], "");
  EXPECT_FALSE(job_done(defend[0]));  // an empty file is not an output
  zt::write_file(defend[0].outputs[1], "solution");
  EXPECT_TRUE(job_done(defend[0]));
  // The id is found whatever its case and surrounding blanks. The search runs over the phases and
  // hands back the name of the one that holds the job.
  auto [phase, judge] = find_job(state, " R1-M2.Judge ");
  EXPECT_EQ(phase, "judge");
  EXPECT_EQ(judge.outputs, std::vector<std::string>{R + "/r1/r1-m2.verdict.json"});
  EXPECT_EQ(judge.prompt, R + "/prompts/r1/r1-m2.judge.md");
  // r1-m1 already has a winner, so its judge job is no longer open. Just the start of the message
  // is compared, as more text follows it.
  EXPECT_NE(failure([&] { find_job(state, "r1-m1.judge"); }).find("error: no open job called 'r1-m1.judge'. "),
            std::string::npos);
  EXPECT_EQ(failure([&] { phase_jobs(state, "x"); }),
            "error: unknown phase 'x' (one of: spawn, attack, defend, judge, final)");
  // There is nothing to judge in the final while the champion is still null.
  EXPECT_TRUE(phase_jobs(state, "final").empty());
  put(state, "champion", Val("a9"));
  put(state, "final", vove::loads(R"({"X": "champion", "Y": "baseline", "result": null})"));
  // Once a champion is set the rounds yield no more jobs, although r1-m2 in the state still has no
  // winner.
  EXPECT_TRUE(phase_jobs(state, "attack").empty());
  std::vector<Job> fin = phase_jobs(state, "final");
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_EQ(fin[0].prompt, R + "/prompts/final/final.judge.md");
  // The champion also outranks the round that is still marked as not closed: no round is current.
  // That round does not count as played either.
  EXPECT_FALSE(current_round(state).has_value());
  EXPECT_EQ(rounds_played(state), 0);
}

TEST(ArenaPlan, SizesAndTotals) {
  using namespace vevazizov::arena;
  // A round leaves half its field, rounded up because an odd competitor goes through on a bye: 25
  // agents make 12 matches and one bye, so 13 remain.
  EXPECT_EQ(sizes_line(100), "100 -> 50 -> 25 -> 13 -> 7 -> 4 -> 2 -> 1");
  EXPECT_EQ(sizes_line(1), "1");
  // A match costs five calls (two attacks, two defences, one judge), and n agents need n - 1
  // matches. For 16 that is 16 + 5 * 15 = 91 calls. Waves are 2 to spawn, then 2 + 2 + 1 for the 8
  // matches of round 1, then 3 for each of the three smaller rounds: 16.
  Val quick = plan_totals(16, 10);
  EXPECT_EQ(as_int(item(quick, "rounds")), 4);
  EXPECT_EQ(as_int(item(quick, "calls")), 91);
  EXPECT_EQ(as_int(item(quick, "waves")), 16);
  std::vector<PlanRow> three = plan_rows(3, 10);
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(three[0].matches, 1);
  EXPECT_EQ(three[0].byes, 1);
  EXPECT_EQ(three[1].entrants, 2);
  EXPECT_EQ(three[1].waves, 3);  // one judge, one attack, one defence wave
}

// A pair is an edge from a left node to a right node, numbered separately on the two sides, and
// the result holds one colour per edge in input order.
TEST(ArenaDeal, EdgeColouringExamples) {
  using namespace vevazizov::arena;
  // Edges that share an end must differ. The first two meet at left 0 and get 1 and 0, the last
  // two meet at left 1 and get 0 and 1, and at right 1 the second edge has 0 and the fourth has 1.
  EXPECT_EQ(edge_colour({{0, 0}, {0, 1}, {1, 2}, {1, 1}}, 2), (std::vector<int>{1, 0, 0, 1}));
  // These edges share no end, so equal colours would be proper as well. The test fixes which
  // colouring comes out, not merely that it is proper.
  EXPECT_EQ(edge_colour({{0, 0}, {1, 1}}, 2), (std::vector<int>{1, 0}));
}

TEST(ArenaPlan, CommandLine) {
  // Waves are rounded up per phase, not per round. Round 2 has 25 matches, so 50 attacks, 50
  // defences and 25 verdicts take 5 + 5 + 3 = 13 waves of 10; dividing the 125 calls at once would
  // give 13 too, but for round 3 it would give 6 where the phases need 3 + 3 + 2 = 8.
  const std::string table =
      "100 agents, 7 rounds, waves of 10\n"
      "\n"
      "  round  alive  matches  bye  sub-agent calls  waves\n"
      "  spawn    100        -    -              100     10\n"
      "      1    100       50    -              250     25\n"
      "      2     50       25    -              125     13\n"
      "      3     25       12  yes               60      8\n"
      "      4     13        6  yes               30      5\n"
      "      5      7        3  yes               15      3\n"
      "      6      4        2    -               10      3\n"
      "      7      2        1    -                5      3\n"
      "  total                                   595     70\n"
      "\n"
      "  alive per round: 100 -> 50 -> 25 -> 13 -> 7 -> 4 -> 2 -> 1\n"
      "  plus 1 call for the final check when there is a rejected answer to beat\n";
  // The upper limit on agents keeps the totals within 64 bits: n agents cost 6n - 5 calls, which
  // for 9223372036854775807 would overflow but for 1000000000000 is about six million million.
  // Plan has its own wording for wave 0, while init reports it like a negative wave.
  zt::run_cli_cases({
      {.name = "default plan", .args = {"arena/bracket", "plan"}, .out = exact(table)},
      {.name = "one agent",
       .args = {"arena/bracket", "plan", "--agents", "1"},
       .out = exact("1 agents, 0 rounds, waves of 10\n\n  round  alive  matches  bye  sub-agent calls  waves\n"
                    "  spawn      1        -    -                1      1\n"
                    "  total                                     1      1\n\n  alive per round: 1\n"
                    "  plus 1 call for the final check when there is a rejected answer to beat\n")},
      {.name = "json one agent",
       .args = {"arena/bracket", "plan", "--agents", "1", "--json"},
       .out = exact("{\n \"agents\": 1,\n \"rounds\": 0,\n \"calls\": 1,\n \"waves\": 1,\n \"rows\": []\n}\n")},
      {.name = "json row has bye as 0 or 1",
       .args = {"arena/bracket", "plan", "--agents", "3", "--json"},
       .out = contains("   \"round\": 1,\n   \"alive\": 3,\n   \"matches\": 1,\n   \"bye\": 1,")},
      {.name = "quick and agents",
       .args = {"arena/bracket", "plan", "--quick", "--agents", "4"},
       .err = exact("error: pass --quick or --agents, not both\n"),
       .exit_code = 2},
      {.name = "no agents",
       .args = {"arena/bracket", "plan", "--agents", "0"},
       .err = exact("error: --agents must be at least 1\n"),
       .exit_code = 2},
      {.name = "agents beyond what the totals hold",
       .args = {"arena/bracket", "plan", "--agents", "9223372036854775807"},
       .err = exact("error: --agents must be at most 1000000000000\n"),
       .exit_code = 2},
      {.name = "wave 0",
       .args = {"arena/bracket", "plan", "--wave", "0"},
       .err = exact("error: --wave must not be 0\n"),
       .exit_code = 2},
      {.name = "negative wave",
       .args = {"arena/bracket", "plan", "--wave", "-3"},
       .err = exact("error: --wave must be at least 1\n"),
       .exit_code = 2},
      {.name = "plan has no --dir", .args = {"arena/bracket", "plan", "--dir", "x"}, .exit_code = 2},
      {.name = "no subcommand", .args = {"arena/bracket"}, .exit_code = 2},
      {.name = "agents not an int", .args = {"arena/bracket", "init", "--agents", "x"}, .exit_code = 2},
  });
}

TEST(ArenaCatalogue, Refusals) {
  // The id is pasted in as raw JSON, so the caller chooses its type: 7 is a number, "\"x\"" a
  // string and [1] a list. Passing `extra` replaces the name and how, to leave one out or make it
  // empty.
  auto entry = [](const std::string& id, const std::string& extra = "\"name\": \"n\", \"how\": \"h\"") {
    return "{\"id\": " + id + ", " + extra + "}";
  };
  const std::string ok = "[" + entry("1") + "]";
  struct Bad {
    std::string name, json, err;
  };
  // The cases also pin the order of the checks. Reasoning is examined before the workflows, so an
  // empty reasoning list is reported although workflows is the number 3, and a repeated id is
  // reported ahead of an entry without a how. Ids compare as Python dict keys do, which makes 7
  // and 7.0 the same.
  const std::vector<Bad> bad = {
      {"empty reasoning", "{\"reasoning\": [], \"workflows\": 3}", "error: strategies.json has no 'reasoning' entries\n"},
      {"workflows a string", "{\"reasoning\": " + ok + ", \"workflows\": \"abc\", \"strategies\": " + ok + "}",
       "arena/bracket: TypeError: 'str' object is not iterable\n"},
      {"7 and 7.0 are one id",
       "{\"reasoning\": " + ok + ", \"workflows\": " + ok + ", \"strategies\": [" + entry("7") + ", " + entry("7.0") +
           "]}",
       "error: strategies.json has a duplicate id in 'strategies'\n"},
      {"empty name", "{\"reasoning\": [" + entry("3", "\"name\": \"\", \"how\": \"h\"") + "]}",
       "error: strategies.json entry '3' needs a name and a how\n"},
      {"duplicate before missing name",
       "{\"reasoning\": [" + entry("\"x\"", "\"name\": \"\"") + ", " + entry("\"x\"") + "]}",
       "error: strategies.json has a duplicate id in 'reasoning'\n"},
      {"list id", "{\"reasoning\": [" + entry("[1]") + "]}", "arena/bracket: TypeError: unhashable type: 'list'\n"},
      {"top-level list", "[]", "arena/bracket: AttributeError: 'list' object has no attribute 'get'\n"},
  };
  std::vector<CliCase> cases;
  // The exit code follows from the message. Text starting with "error:" is the tool's own refusal
  // and exits with 2, while a Python-style exception carries the tool's name in front and exits
  // with 1. In both cases the default .arena folder must not have been created.
  for (const Bad& b : bad)
    cases.push_back({.name = b.name,
                     .args = {"arena/bracket", "init", "--task", "t", "--agents", "1"},
                     .files = {{"strategies.json", b.json}, {"rubric.md", "r\n"}},
                     .err = exact(b.err),
                     .exit_code = b.err.rfind("error:", 0) == 0 ? 2 : 1,
                     .files_after = {{".arena", zt::absent()}}});
  // "1" and 1 are different ids; the same id in two lists passes.
  cases.push_back({.name = "string and number ids differ",
                   .args = {"arena/bracket", "init", "--task", "t", "--agents", "2", "--dir", "run"},
                   .files = {{"strategies.json", "{\"reasoning\": [" + entry("1") + ", " + entry("\"1\"") +
                                                     "], \"workflows\": " + ok + ", \"strategies\": " + ok + "}"},
                             {"rubric.md", "r\n"}},
                   .out = contains("2 distinct cards dealt from 2, no repeats."),
                   .files_after = {{"run/rubric.md", exact("r\n")}}});
  // The last case has 2 x 1 x 1 = 2 cards for its 2 agents, so it can pass only if the number 1
  // and the string "1" count as separate entries.
  zt::run_cli_cases(cases);
}

// The state file parsed.
Val state_of(const std::string& dir) { return vove::loads(zt::read_file(dir + "/arena.json")); }

// Cards and round 1 of python3's reference against the tool's arena.json.
void expect_like_python(const std::string& skill, const std::string& run, long long n, const std::string& seed) {
  // The reference gets the same catalogue, field size and seed as the tool's run, so a difference
  // in the output comes from the deal or the pairing and not from the input.
  zt::CmdResult py = zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/arena/arena_oracle.py",
                              skill + "/strategies.json", std::to_string(n), seed});
  // A failed ASSERT leaves just this helper, not the test that called it; the caller then carries
  // on with its next line.
  ASSERT_EQ(py.exit_code, 0) << py.err;
  Val want = vove::loads(py.out);
  Val state = state_of(run);
  // The tool's cards are cut down to [reasoning, workflow, strategy] ids in the order the agents
  // stand in the state. That order is compared too, so the right cards dealt to the wrong agents
  // fail.
  Val cards = Val::list();
  for (const auto& kv : state.d->at("agents").d->items) {
    Val card = kv.second.d->at("card");
    cards.l->push_back(vove::strlist({card.d->at("reasoning").d->at("id").s, card.d->at("workflow").d->at("id").s,
                                      card.d->at("strategy").d->at("id").s}));
  }
  EXPECT_EQ(vove::dumps(cards), vove::dumps(want.d->at("cards"))) << "n=" << n << " seed=" << seed;
  // A single agent has no first round to compare, and the next line needs at least one element in
  // the list.
  if (n < 2) return;
  Val round = (*state.d->at("rounds").l)[0];
  Val matches = Val::list();
  for (const Val& m : *round.d->at("matches").l)
    matches.l->push_back(vove::strlist({m.d->at("id").s, m.d->at("a").s, m.d->at("b").s}));
  EXPECT_EQ(vove::dumps(matches), vove::dumps(want.d->at("matches"))) << "n=" << n << " seed=" << seed;
  // Compared as JSON text, which works whether the field holds an agent's id or, with an even
  // field, none.
  EXPECT_EQ(vove::dumps(round.d->at("bye")), vove::dumps(want.d->at("bye")));
}

TEST(ArenaDeal, CardsAndFirstRoundMatchPython) {
  // n must not exceed r * w * s, since init refuses more agents than there are distinct cards. The
  // first, second and fourth shapes use the whole catalogue (6, 12 and 64 cards).
  struct Shape {
    int r, w, s;
    long long n;
    std::string seed;
  };
  // Greedy cases (too few strategies for a proper colouring) and colouring
  // cases, full catalogues and partial ones, odd and even fields.
  const std::vector<Shape> shapes = {{1, 3, 2, 6, "42"},   {2, 3, 2, 12, "7"},  {2, 3, 2, 9, "-5"},
                                     {4, 4, 4, 64, "1"},   {4, 4, 4, 40, "99"}, {4, 4, 4, 5, "0"},
                                     {3, 5, 6, 37, "123"}, {5, 2, 3, 17, "8"},  {10, 10, 10, 101, "31337"}};
  for (const Shape& s : shapes) {
    // A new folder per shape, because init refuses a --dir that already holds an arena and "run"
    // is used again in each pass.
    zt::TempDir tmp;
    zt::write_file(tmp.file("skill/strategies.json"), catalogue(s.r, s.w, s.s));
    zt::write_file(tmp.file("skill/rubric.md"), "rubric\n");
    zt::CmdOptions opt;
    opt.cwd = tmp.path;
    opt.env = {{"ZOLVA_SKILL_DIR", tmp.file("skill")}};
    zt::CmdResult r = zt::run_tool({"arena/bracket", "init", "--agents", std::to_string(s.n), "--seed", s.seed,
                                    "--task", "t", "--dir", "run"},
                                   opt);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_like_python(tmp.file("skill"), tmp.file("run"), s.n, s.seed);
    // No card twice, and each list used evenly.
    Val state = state_of(tmp.file("run"));
    std::vector<std::string> seen;
    for (const auto& kv : state.d->at("agents").d->items) {
      Val c = kv.second.d->at("card");
      // The ids can be joined without a separator because they begin with different letters:
      // r1w0s1 can be read in one way only.
      seen.push_back(c.d->at("reasoning").d->at("id").s + c.d->at("workflow").d->at("id").s +
                     c.d->at("strategy").d->at("id").s);
    }
    // adjacent_find sees only neighbours, so the sort has to come first to bring equal cards
    // together.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  }
}

// One temporary folder with a skill in it, and the options to run the tool there. Every call of
// tool() is a new process, so what one command leaves for the next passes through the files in
// that folder.
struct Tournament {
  zt::TempDir tmp;
  std::string skill, run;
  zt::CmdOptions opt;
  Tournament(const std::string& cat) {
    skill = tmp.file("skill");
    zt::write_file(skill + "/strategies.json", cat);
    zt::write_file(skill + "/rubric.md", "# How to judge\n");
    opt.cwd = tmp.path;
    // The fixed time and zone make the run folder's name and the "created" field predictable. The
    // skill folder must stay the first entry: NextCommandEscapesTheSkillFolder replaces env[0].
    opt.env = {{"ZOLVA_SKILL_DIR", skill}, {"ZOLVA_TOOL_NOW", "2026-03-04T05:06:07"}, {"TZ", "UTC"}};
  }
  zt::CmdResult tool(std::vector<std::string> args) {
    args.insert(args.begin(), "arena/bracket");
    return zt::run_tool(args, opt);
  }
};

// Plays one arena through by hand, with real commands in sequence. Each step relies on the state
// left by the one before, so a step added or moved changes the expected output of those after it.
TEST(ArenaTournament, FiveCompetitorsFromInitToWinner) {
  Tournament t(catalogue(4, 4, 4));
  const std::string next = bin_cmd(t.skill) + " next";
  // Blanks at both ends, a Windows line break and a two-byte letter: task.md must come out
  // trimmed, with plain line breaks, one newline at the end and the é intact.
  zt::write_file(t.tmp.file("task.txt"), "  Write a haiku\r\nabout caf\xc3\xa9s.  \n");
  // Both sources of the task are given, and the file wins over --task.
  zt::CmdResult r = t.tool({"init", "--agents", "5", "--seed", "7", "--task-file", "task.txt", "--task", "ignored"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string run = t.tmp.file(".arena/run-20260304-050607-s7");
  // Five agents need 4 matches, so 5 + 5 * 4 = 25 calls. No phase has more than 10 calls, which
  // makes one wave to spawn and three for each of the 3 rounds: 10.
  EXPECT_EQ(r.out, "arena ready: " + run + "\nseed 7. 5 agents, 5 distinct cards dealt from 64, no repeats.\n"
                   "3 rounds (5 -> 3 -> 2 -> 1). 25 sub-agent calls in 10 waves of 10.\nnext: " + next + "\n");
  // The commands below pass no --dir; they find the run through this file.
  EXPECT_EQ(zt::read_file(t.tmp.file(".arena/LATEST")), run + "\n");
  EXPECT_EQ(zt::read_file(run + "/task.md"), "Write a haiku\nabout caf\xc3\xa9s.\n");
  EXPECT_EQ(zt::read_file(run + "/rubric.md"), "# How to judge\n");
  Val state = state_of(run);
  EXPECT_EQ(state.d->at("created").s, "2026-03-04 05:06:07");
  EXPECT_EQ(vove::dumps(state.d->at("agents").d->at("a001")).substr(0, 1), "{");
  expect_like_python(t.skill, run, 5, "7");
  // Saving twice without a change gives the same bytes.
  const std::string before = zt::read_file(run + "/arena.json");

  r = t.tool({"pairings"});
  EXPECT_EQ(r.out,
            "round 1: 5 alive, 2 match(es), bye: a004\n"
            "  r1-m01  a003 vs a002  (R 3 vs R 0)  open\n"
            "  r1-m02  a005 vs a001  (R 2 vs R 1)  open\n"
            "  bye     a004 goes through without a match\n");
  // A round cannot close while a match lacks a winner. The refusal names the open matches, and the
  // next check shows that neither it nor pairings altered the state file.
  EXPECT_EQ(t.tool({"advance"}).err, "error: round 1 has 2 unrecorded match(es): r1-m01, r1-m02\n");
  EXPECT_EQ(zt::read_file(run + "/arena.json"), before);

  // The cases build on each other. Match ids are read by the number at their end, so "m2" and
  // "r9-m002" both mean r1-m02 and the round typed is ignored; "3" and "aa01" are accepted for
  // a003 and a001. The second record for r1-m02 replaces the first, so a001 goes on to round 2 and
  // a005 is out.
  std::vector<CliCase> cases = {
      {.name = "loose match id, winner by number",
       .args = {"arena/bracket", "record", " R1-M01 ", "3", "--reason", "cleaner", "--survived", "x", "--survived", "y"},
       .out = exact("r1-m01: a003 beat a002\n")},
      {.name = "m2 with bare 5", .args = {"arena/bracket", "record", "m2", "5", "--reason", ""},
       .out = exact("r1-m02: a005 beat a001\n")},
      {.name = "overwrite names the old winner", .args = {"arena/bracket", "record", "r9-m002", "aa01"},
       .out = exact("r1-m02: a001 beat a005 (was a005)\n")},
      {.name = "unknown match as typed", .args = {"arena/bracket", "record", "m", "a001"},
       .err = exact("error: no match 'm' in round 1 (run pairings)\n"), .exit_code = 2},
      {.name = "unknown agent", .args = {"arena/bracket", "record", "1", " B4 "},
       .err = exact("error: no agent called 'b4'\n"), .exit_code = 2},
      {.name = "winner from another match", .args = {"arena/bracket", "record", "1", "a005"},
       .err = exact("error: a005 is not in r1-m01 (a003 vs a002)\n"), .exit_code = 2},
      {.name = "superscript two", .args = {"arena/bracket", "record", "\xc2\xb2", "a001"},
       .err = contains("ValueError: invalid literal for int() with base 10"), .exit_code = 1},
      {.name = "advance", .args = {"arena/bracket", "advance"},
       .out = exact("round 1 closed: 3 through, 2 eliminated\nround 2 open: 1 match(es), bye a003. " + next + "\n")},
      {.name = "status", .args = {"arena/bracket", "status"},
       .out = exact("arena " + run + "\nseed 7, 5 agents, waves of 10, 64 distinct cards available\n"
                    "  round  alive  matches  bye     eliminated  state\n"
                    "      1      5        2  a004             2  closed\n"
                    "      2      3        1  a003             0  open, 0 of 1 recorded\n"
                    "now: 3 alive, 2 eliminated\n")},
      {.name = "winner not yet", .args = {"arena/bracket", "winner", "--json"},
       .out = exact("no winner yet: round 2, 3 alive. " + next + "\n"), .exit_code = 1},
      {.name = "card of a loser", .args = {"arena/bracket", "card", "A2"},
       .out = exact("a002  eliminated in round 1 by a003\n  reasoning R 0. do r 0\n  workflow  W 0. do w 0\n"
                    "  strategy  S 0. do s 0\n  solution  " + run + "/r0/a002.md\n")},
  };
  // Passing the folder and options keeps the cases in the arena made above, with the same skill
  // and clock.
  zt::run_cli_cases(cases, t.tmp.path, t.opt);
  state = state_of(run);
  Val round1 = (*state.d->at("rounds").l)[0];
  // The whole record is compared as text, so the order of its keys is fixed as well. A result
  // entered by hand has null scores and the source "manual".
  EXPECT_EQ(vove::dumps((*round1.d->at("matches").l)[0]),
            R"({"id": "r1-m01", "a": "a003", "b": "a002", "winner": "a003", "loser": "a002", "reason": "cleaner", )"
            R"("survived": ["x", "y"], "scores": null, "source": "manual"})");
  // The record that now stands for r1-m02 gave no --reason, which is stored as null and not as an
  // empty string.
  EXPECT_EQ(vove::dumps((*round1.d->at("matches").l)[1].d->at("reason")), "null");
  EXPECT_EQ(state.d->at("agents").d->at("a004").d->at("byes").i, 1);

  // A revised solution replaces a side's solution only when it is a
  // non-empty regular file.
  zt::write_file(run + "/r2/r2-m01.a001.solution.md", "better\n");
  zt::write_file(run + "/r2/r2-m01.a005.solution.md", "");
  r = t.tool({"pairings", "--json"});
  EXPECT_NE(r.out.find("\"closed\": false"), std::string::npos) << r.out;
  // The bare number 1 means the first match of the open round, so here it is r2-m01 and further
  // down r3-m01.
  ASSERT_EQ(t.tool({"record", "1", "a001"}).exit_code, 0);
  r = t.tool({"advance"});
  EXPECT_EQ(r.out, "round 2 closed: 2 through, 1 eliminated\nround 3 open: 1 match(es). " + next + "\n");
  state = state_of(run);
  // Closing the round moved a001 from its first solution to the revised one written above.
  EXPECT_EQ(state.d->at("agents").d->at("a001").d->at("solution").s, run + "/r2/r2-m01.a001.solution.md");
  EXPECT_EQ(state.d->at("agents").d->at("a005").d->at("solution").s, run + "/r0/a005.md");
  ASSERT_EQ(t.tool({"record", "1", "a003"}).exit_code, 0);
  r = t.tool({"advance"});
  EXPECT_EQ(r.out, "round 3 closed: 1 through, 1 eliminated\nCHAMPION: a003. " + next + "\n");
  EXPECT_EQ(t.tool({"advance"}).err, "error: no round is open (the arena has a champion)\n");
  // With a champion there is no round to print, so --json gets the plain sentence here.
  EXPECT_EQ(t.tool({"pairings", "--json"}).out, "No matches left. a003 is the last one standing.\n");
  r = t.tool({"winner"});
  EXPECT_EQ(r.exit_code, 0);
  // The text before "rounds" is left out of the comparison. Two matches were won in three rounds
  // because the bye in round 2 is no win, and the scores show as "?" since the results were
  // entered by hand.
  EXPECT_EQ(r.out.substr(r.out.find("rounds ")),
            "rounds    3 played, 5 agents in, 1 left, 2 match(es) won\n"
            "  round 1  beat a002, ? to ?. cleaner\n"
            "           survived: x\n"
            "           survived: y\n"
            "  round 2  bye\n"
            "  round 3  beat a001, ? to ?. \n");
  r = t.tool({"status", "--json"});
  EXPECT_NE(r.out.find("\"champion\": \"a003\""), std::string::npos) << r.out;
}

// arena.json stores its own folder under "dir", so a copied run still names the original. The tool
// has to go by the folder it was given, or a record in the copy would land in the original.
TEST(ArenaTournament, CopiedRunFolderKeepsItsOwnState) {
  Tournament t(catalogue(2, 2, 2));
  ASSERT_EQ(t.tool({"init", "--agents", "2", "--seed", "3", "--task", "t", "--dir", "orig"}).exit_code, 0);
  const std::string orig = zt::read_file(t.tmp.file("orig/arena.json"));
  ASSERT_EQ(zt::run({"cp", "-r", t.tmp.file("orig"), t.tmp.file("copy")}).exit_code, 0);
  zt::CmdResult r = t.tool({"record", "1", "a002", "--dir", "copy"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(zt::read_file(t.tmp.file("orig/arena.json")), orig);
  Val copy = state_of(t.tmp.file("copy"));
  // Saving also corrects the stored folder, so later commands on the copy build their paths from
  // the copy.
  EXPECT_EQ(copy.d->at("dir").s, t.tmp.file("copy"));
  EXPECT_EQ((*(*copy.d->at("rounds").l)[0].d->at("matches").l)[0].d->at("winner").s, "a002");
}

TEST(ArenaTournament, NextCommandEscapesTheSkillFolder) {
  Tournament t(catalogue(2, 2, 2));
  // The name holds a command substitution, a double quote and backticks, which the shell acts on
  // even inside double quotes.
  const std::string odd = t.tmp.file("sk$(touch pwned)\"`x`");
  zt::write_file(odd + "/strategies.json", catalogue(2, 2, 2));
  zt::write_file(odd + "/rubric.md", "r\n");
  t.opt.env[0].second = odd;
  zt::CmdResult r = t.tool({"init", "--agents", "1", "--task", "t", "--dir", "one"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string esc;
  // Inside double quotes the shell gives these four characters a meaning, so each needs a
  // backslash: sk$(touch becomes sk\$(touch. Otherwise, pasting the printed command would run part
  // of the folder's name instead of naming the folder.
  for (char c : odd) {
    if (c == '"' || c == '$' || c == '\\' || c == '`') esc += '\\';
    esc += c;
  }
  EXPECT_NE(r.out.find(" --skill-dir \"" + esc + "\" arena/bracket next\n"), std::string::npos) << r.out;
  // One competitor is the champion at once.
  EXPECT_NE(r.out.find("0 rounds (1). 1 sub-agent calls in 1 waves of 10.\n"), std::string::npos) << r.out;
}

TEST(ArenaInit, Refusals) {
  const std::string cat = catalogue(2, 2, 2);
  // The files a valid init needs, plus those a case adds. The cases can then differ from a working
  // call in the one thing they test.
  auto base = [&](std::vector<std::pair<std::string, std::string>> more = {}) {
    std::vector<std::pair<std::string, std::string>> f = {{"strategies.json", cat}, {"rubric.md", "r\n"}};
    f.insert(f.end(), more.begin(), more.end());
    return f;
  };
  // The catalogue has 2 x 2 x 2 = 8 cards, fewer than --quick asks for, yet the first case reports
  // the wave: that check comes before the card count. In the last case one agent plays no match,
  // so its calls are one spawn and one final check against the baseline, in a wave each.
  zt::run_cli_cases({
      {.name = "wave 0 with quick", .args = {"arena/bracket", "init", "--quick", "--wave", "0", "--task", "t"},
       .files = base(), .err = exact("error: --wave must be at least 1\n"), .exit_code = 2},
      {.name = "quick beyond the catalogue", .args = {"arena/bracket", "init", "--quick", "--task", "t"},
       .files = base(), .err = exact("error: --agents must be between 1 and 8 (the number of distinct cards)\n"),
       .exit_code = 2},
      {.name = "blank task", .args = {"arena/bracket", "init", "--agents", "2", "--task", " \n "},
       .files = base(), .err = exact("error: the task is empty. Pass --task-file or --task\n"), .exit_code = 2,
       .files_after = {{".arena", zt::absent()}}},
      {.name = "blank baseline",
       .args = {"arena/bracket", "init", "--agents", "2", "--task", "t", "--baseline-file", "b.md"},
       .files = base({{"b.md", "  \n"}}), .err = exact("error: the baseline file is empty\n"), .exit_code = 2},
      {.name = "arena already there", .args = {"arena/bracket", "init", "--agents", "2", "--task", "t", "--dir", "x"},
       .files = base({{"x/arena.json", "{}"}}), .err = contains(" already has an arena in it. Pick another --dir\n"),
       .exit_code = 2, .files_after = {{"x/arena.json", exact("{}")}}},
      {.name = "no arena here", .args = {"arena/bracket", "status"},
       .err = exact("error: no arena here. Run init first, or pass --dir\n"), .exit_code = 2},
      {.name = "LATEST naming a folder without a state", .args = {"arena/bracket", "pairings"},
       .files = {{".arena/LATEST", "  gone \n\n"}}, .err = exact("error: no arena.json in gone\n"), .exit_code = 2},
      {.name = "baseline and final", .args = {"arena/bracket", "init", "--agents", "1", "--task", "t",
                                              "--baseline-file", "b.md", "--dir", "d", "--seed", "5"},
       .files = base({{"b.md", "old answer\n"}}),
       .out = contains("0 rounds (1). 2 sub-agent calls in 2 waves of 10, including the final check.\n"),
       .files_after = {{"d/baseline.md", exact("old answer\n")}, {"d/arena.json", contains("\"result\": null")}}},
  });
}

}  // namespace
