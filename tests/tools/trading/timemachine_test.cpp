// ridovuri-timemachine/timemachine through the real binary on saved charts
// made by gen_charts.py: sessions whose bars all move alike, so every replay
// takes the same path whatever the draws; the same chart with bars after the
// clock; the seeded draws against python3's random module (tm_oracle.py) for
// three seeds; a plan from the exit planner; the saved result drawn as a fan
// chart; and the refusals.
#include <gtest/gtest.h>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/tool_calls.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;

// Puts the path of the time machine's program in front of its arguments, so a case lists just the
// words a user would type after the program name.
std::vector<std::string> tm(std::vector<std::string> w) { return zt::tool_args("ridovuri-timemachine/timemachine", std::move(w)); }

// One temporary directory with two chart trees, "plain" and "later", the second made with
// --future. Tests run their cases from dir.path, so a relative path such as plain/tm finds the
// charts, and files written under trader/ stay private to one test.
struct Fixtures {
  zt::TempDir dir;
  Fixtures() {
    std::string gen = std::string(zt::source_dir()) + "/tests/tools/trading/gen_charts.py";
    // EXPECT is used because a fatal ASSERT cannot return from a constructor. When the generator
    // fails the test still goes on and its cases then fail as well, so read this failure first.
    EXPECT_EQ(zt::run({"python3", gen, dir.file("plain")}).exit_code, 0);
    EXPECT_EQ(zt::run({"python3", gen, dir.file("later"), "--future"}).exit_code, 0);
  }
};

// The plan shared by most cases: entry 100.80, with the stop and the target each 1.00 away, so the
// target is 1R. The clock stands at 10:16, one minute after the entry bar closed.
std::vector<std::string> flags(const std::string& offline, std::vector<std::string> more = {}) {
  std::vector<std::string> a = {"run", "--symbol", "tmx", "--date", "2026-10-19", "--entry", "100.80", "--stop", "99.80", "--target", "101.80",
                                "--entry-time", "10:15 AM", "--offline", offline, "--now", "2026-10-19 10:16"};
  // The extra words go after the defaults, so a flag given again must win over its first value.
  // The refusals need this: --stop 101.0 added here is reported as stop 101.0 and not 99.80.
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// Bars count from 0 at 9:30, so the one closing at 10:15 is bar 8, and the 345 minutes left to
// 4:00 PM are 69 bars. The 25 sessions are the weekdays from 2026-09-11 to 2026-10-16 without the
// short 09-18: 1 + 4 + 4 x 5. The text stops before the closing lines because those depend on
// --write.
const std::string REPORT =
    "TMX buy, Monday 2026-10-19: entry 100.80 at 10:15 AM (bar 8), stop 99.80, target 101.80 (1R, risk 1.00 a share).\n"
    "10,000 replays of the rest of the session, 10:15 AM to 4:00 PM (69 five-minute bars), seed 19.\n"
    "Each bar is drawn whole from TMX's own 5-min bars at the same time of day (+-2 bars) over its last 25 full sessions (2026-09-11 to "
    "2026-10-16).\n"
    "\n"
    "  target first   100.0 %\n"
    "  stop first     0.0 %\n"
    "  neither        0.0 %    still open at 4:00 PM\n"
    "  green          100.0 %  target first, or above the entry at 4:00 PM\n"
    "\n"
    "  Price at 4:00 PM: median 108.00, 90 % of replays between 108.00 and 108.00.\n"
    "  Average R: +1.000 (R = the 1.00 risk: +1R at the target, -1R at the stop).\n"
    "\n"
    "History: the same rule (15-min opening range, stop at the 0.99 % from the entry, 1R target) on each of those 25 real sessions fired 25 "
    "times: 25 target, 0 stop, 0 neither. Average R +1.000.\n"
    "\n"
    "Strongly toward the target: target first 100.0 % vs stop first 0.0 %.\n"
    "\n"
    "Left out 1 short session(s) (half days or gaps): 2026-09-18.\n"
    "A simulation built from TMX's own last 25 full sessions. It is not a prediction: earnings, news and halts can do things those sessions "
    "never did. Same seed, same numbers. Repeat this run with --seed 19.\n";

TEST(TimeMachine, EveryReplayTakesTheSamePathWhenEveryBarMovesAlike) {
  Fixtures fx;
  // The order of the cases matters: the first one writes trader/timemachine.json in the shared
  // directory and the chart case at the end draws from it. The "later" case expects the very same
  // REPORT, which shows that bars past --now reach neither the draws nor the history.
  zt::run_cli_cases(
      {
          {.name = "report and saved result",
           .args = tm(flags("plain/tm", {"--write"})),
           .out = exact(REPORT + "Wrote trader/timemachine.json.\nNext: /davivo-rorevu sizes it to your budget and your max loss per trade.\n"),
           .err = exact(""),
           .files_after = {{"trader/timemachine.json", contains("\n  \"sample_paths\": [\n")}}},
          {.name = "bars after the clock change nothing",
           .args = tm(flags("later/tm")),
           .out = exact(REPORT + "Next: /davivo-rorevu sizes it to your budget and your max loss per trade.\n")},
          {.name = "the printed json leaves the sample paths out",
           .args = tm(flags("plain/tm", {"--json", "--replays", "50", "--window", "0"})),
           .out = contains(R"(    "p_target": 1.0,
    "p_stop": 0.0,
    "p_neither": 0.0,
    "p_green": 1.0,
    "median_close": 108.0,)")},
          {.name = "the saved result as a fan chart",
           .args = tm({"chart", "--from"}),
           .out = contains("   101.80 |------******-----"),
           .err = exact("")},
      },
      fx.dir.path);
  // The printed form has no sample paths; the form on disk keeps them.
  zt::CmdOptions o;
  o.cwd = fx.dir.path;
  // A separate run, because a contains matcher cannot show that a key is missing from the whole
  // output.
  std::string printed = zt::run_tool(tm(flags("plain/tm", {"--json"})), o).out;
  EXPECT_EQ(printed.find("sample_paths"), std::string::npos);
}

// Past sessions on both sides of the end of daylight time (2026-11-01) open
// at 13:30 and 14:30 UTC: every one is still a whole 9:30 session.
TEST(TimeMachine, SessionsAcrossTheClockChange) {
  Fixtures fx;
  const auto run = [](const std::string& offline) {
    return tm({"run", "--symbol", "tmd", "--date", "2026-11-09", "--entry", "100.80", "--stop", "99.80", "--target", "101.80", "--entry-time",
               "10:15 AM", "--offline", offline, "--now", "2026-11-09 10:16"});
  };
  // From Friday 2026-10-02 to Friday 2026-11-06 there are 1 + 20 + 5 = 26 weekdays. If the
  // sessions that open at 14:30 UTC were read as gapped, the last five would drop out and the
  // count would be 21.
  const std::string pool =
      "Each bar is drawn whole from TMD's own 5-min bars at the same time of day (+-2 bars) over its last 26 full sessions (2026-10-02 to "
      "2026-11-06).\n\n  target first   100.0 %\n";
  zt::run_cli_cases({{.name = "26 whole sessions", .args = run("plain/days"), .out = contains(pool), .err = exact("")},
                     {.name = "bars after the clock change nothing", .args = run("later/days"), .out = contains(pool)}},
                    fx.dir.path);
}

TEST(TimeMachine, SeededDrawsMatchPythonsRandom) {
  Fixtures fx;
  // The last seed is 2^32 + 5, so it needs more than 32 bits. A tool that cut the seed to 32 bits
  // would draw as if for seed 5 and part from Python here.
  for (const char* seed : {"0", "42", "4294967301"}) {
    zt::CmdOptions o;
    o.cwd = fx.dir.path;
    zt::CmdResult tool = zt::run_tool(tm({"run", "--symbol", "tmv", "--date", "2026-10-19", "--entry", "100.80", "--stop", "100.10", "--target",
                                          "101.60", "--entry-time", "10:15 AM", "--offline", "plain/tm", "--now", "2026-10-19 10:16",
                                          "--json", "--replays", "3000", "--seed", seed}),
                                      o);
    ASSERT_EQ(tool.exit_code, 0) << tool.err;
    // The oracle takes its plan by position, so these values must be changed together with the
    // flags above. Bar 8 is the entry bar and 8 + 69 = 77 is the last bar of the session; the 2 is
    // the tool's default window of +-2 bars.
    zt::CmdResult py = zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/trading/tm_oracle.py", fx.dir.file("plain/tm/TMV-60d5m.json.gz"),
                                "2026-10-19", "100.80", "100.10", "101.60", "8", "77", "3000", seed, "2", "buy"});
    ASSERT_EQ(py.exit_code, 0) << py.err;
    vove::Val mc = vove::get(vove::loads(tool.out), "mc", vove::Val());
    vove::Val want = vove::loads(py.out);
    // The loop follows the oracle's keys, so a key that only the tool prints is not compared. Both
    // values pass through the same JSON writer and are compared as text, which asks for the same
    // float to the last digit and not for a near one.
    for (const auto& kv : want.d->items) {
      vove::DumpOpts c;
      EXPECT_EQ(vove::dumps(vove::get(mc, kv.first, vove::Val()), c), vove::dumps(kv.second, c)) << "seed " << seed << ": " << kv.first;
    }
    // The case is not a degenerate one: both levels are reached.
    EXPECT_GT(vove::get(mc, "p_target", vove::Val()).num(), 0.0);
    EXPECT_GT(vove::get(mc, "p_stop", vove::Val()).num(), 0.0);
  }
}

TEST(TimeMachine, APlanFromTheExitPlanner) {
  Fixtures fx;
  // The second case gives no --symbol, so it reads the trader/plan.json that the first case wrote.
  // Swapping the two, or giving each its own directory, would end the second with the "no plan"
  // refusal.
  zt::run_cli_cases(
      {
          {.name = "the plan",
           .args = zt::tool_args("ridovuri-exit/exit", {"plan", "--symbol", "tmx", "--entry", "100.80", "--stop", "price:99.80", "--target",
                                                        "price:101.80", "--date", "2026-10-19", "--time", "10:15 AM", "--entry-bar", "8", "--now",
                                                        "2026-10-19 10:16", "--write"}),
           .out = contains("Wrote trader/plan.json.\n")},
          {.name = "its replay; a level setup has no history replay",
           .args = tm({"run", "--offline", "plain/tm", "--now", "2026-10-19 10:16"}),
           .out = contains("History: skipped: the history replay knows the opening-range breakout (orb) only, this plan's setup is 'level'\n")},
      },
      fx.dir.path);
}

TEST(TimeMachine, Refusals) {
  Fixtures fx;
  // err is the message without the leading "timemachine: " and the line end, which the loop below
  // adds. It also serves as the name of the case.
  struct R {
    std::vector<std::string> args;
    std::string err;
  };
  // Each row breaks one rule and leaves the rest of the plan valid, so the message tells which
  // check fired. For 2026-09-25 the pool holds 09-11, 09-14 to 09-17 and 09-21 to 09-24, that is 1
  // + 4 + 4 = 9 sessions against the 20 needed. The missing-plan row relies on a fresh directory
  // in which no test has written trader/plan.json.
  std::vector<R> rs = {
      {flags("plain/tm", {"--replays", "0"}), "--replays must be between 1 and 1,000,000"},
      {flags("plain/tm", {"--window", "11"}), "--window must be between 0 and 10 bars"},
      {flags("plain/tm", {"--until", "16:05"}), "--until must be on the 5-minute grid and no later than 4:00 PM"},
      {flags("plain/tm", {"--until", "10:15"}), "--until 10:15 AM leaves nothing to replay after the 10:15 AM entry"},
      {flags("plain/tm", {"--entry-time", "9:30 AM"}), "the entry must close between 9:35 AM and 3:55 PM to leave bars to replay (got 9:30 AM)"},
      {flags("plain/tm", {"--entry-time", "10:17 AM"}), "entry_time 10:17 AM is not on the 5-minute grid (use the bar's close, e.g. 10:15 AM)"},
      {flags("plain/tm", {"--entry-time", "11:00 AM"}),
       "the entry is not in the data: no complete 10:55 bar (closing 11:00 AM) on 2026-10-19 for TMX (the data stops at the 10:10 bar)"},
      {flags("plain/tm", {"--symbol", "abc", "--offline", "plain/tm/TMX-60d5m.json"}), "the data is for TMX but the plan is for ABC"},
      {flags("plain/tm", {"--date", "2026-09-25"}),
       "only 9 full session(s) of TMX before 2026-09-25 in the data; the time machine needs at least 20"},
      {flags("plain/tm", {"--date", "2026-11-27", "--until", "14:00"}),
       "--until must be on the 5-minute grid and no later than 1:00 PM (an early close)"},
      {flags("plain/tm", {"--stop", "101.0"}), "a buy needs stop < entry < target (got stop 101.0, entry 100.8, target 101.8)"},
      {flags("plain/tm", {"--symbol", "../x"}), "the plan needs a ticker symbol, got '../x'"},
      {{"run", "--symbol", "tmx", "--entry", "1"}, "with --symbol also give --stop, --target, --entry-time"},
      {{"run", "--offline", "plain/tm"}, "no plan at trader/plan.json: run /vedudi-dido first, or pass --symbol --date --entry --stop --target --entry-time"},
      {{"chart", "--from", "x.json"}, "no x.json: run `timemachine run --write` first"},
  };
  std::vector<zt::CliCase> cases;
  for (const R& r : rs)
    cases.push_back({.name = r.err, .args = tm(r.args), .out = exact(""), .err = exact("timemachine: " + r.err + "\n"), .exit_code = 1,
                     .files_after = {{"trader/timemachine.json", absent()}}});
  // Valid JSON of the wrong shape, kept outside the table because it needs a file of its own.
  cases.push_back({.name = "a plan file that is a list", .args = tm({"run", "--plan", "list.json"}), .files = {{"list.json", "[1]"}},
                   .out = exact(""), .err = exact("timemachine: list.json is not a plan\n"), .exit_code = 1});
  cases.push_back({.name = "no subcommand", .args = tm({}), .out = contains("usage: timemachine [-h] {run,chart} ..."), .exit_code = 1});
  zt::run_cli_cases(cases, fx.dir.path);
}

}  // namespace
