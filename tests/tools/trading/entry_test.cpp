// ridovuri-entry/entry through the real binary on saved charts made by
// gen_charts.py: one morning from the scanner's watchlist to a checked and
// saved trigger and the exit plan made from it; a whole session watched on the
// simulated clock in a moment, also with bars after the clock that must change
// nothing; the day with a missing range bar; and the refusals.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/tool_calls.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;

// Adds no flags of its own, so whether a run saves its trigger is up to the case: check is given
// --write for that, while watch saves without it.
std::vector<std::string> entry(std::vector<std::string> w) { return zt::tool_args("ridovuri-entry/entry", std::move(w)); }

// A fresh folder with two sets of saved charts, used as the working folder of a test, which is why
// the cases can name plain/orb or later/days as relative paths. The folder lives as long as this
// object, so the object has to outlive the runs. The constructor uses EXPECT because a fatal
// ASSERT cannot be used in a constructor; if the generator fails, the test carries on and its
// cases fail as well.
struct Fixtures {
  zt::TempDir dir;
  Fixtures() {
    std::string gen = std::string(zt::source_dir()) + "/tests/tools/trading/gen_charts.py";
    EXPECT_EQ(zt::run({"python3", gen, dir.file("plain")}).exit_code, 0);
    // The second set also holds bars from after the simulated clock, to show that the timer does
    // not look ahead.
    EXPECT_EQ(zt::run({"python3", gen, dir.file("later"), "--future"}).exit_code, 0);
  }
};

// Bars are named by their start, so the 10:15 bar closes at 10:20, and that is the time to get in.
// The range grows over the three bars from 9:30 to 9:45 and then stays at $9.70 to $10.00. A close
// must be strictly above the high: $10.00 at 10:10 is $0.00 under and does not trigger, while
// $10.05 does, at 0.05 / 10.00 = +0.50%. The final "Wrote" line is left out so that runs with
// different --out files can share this text.
const std::string WATCH =
    "09:20 ET  not open yet: watching from the first bar's close at 9:35.\n"
    "ORBX  Mon 2026-10-19 09:35 ET  opening-range breakout (15-minute range) on 5-minute bars (Yahoo, free, can lag)\n"
    "Opening range 9:30-9:45: high $9.90, low $9.70 (1 of 3 bars, still forming).\n"
    " 9:30 bar  closed $9.85  range so far $9.70 to $9.90\n"
    " 9:35 bar  closed $9.90  range so far $9.70 to $10.00\n"
    " 9:40 bar  closed $9.80  opening range set: high $10.00, low $9.70\n"
    " 9:45 bar  closed $9.90  $0.10 under $10.00\n"
    " 9:50 bar  closed $9.90  $0.10 under $10.00\n"
    " 9:55 bar  closed $9.90  $0.10 under $10.00\n"
    "10:00 bar  closed $9.90  $0.10 under $10.00\n"
    "10:05 bar  closed $9.90  $0.10 under $10.00\n"
    "10:10 bar  closed $10.00  $0.00 under $10.00\n"
    "10:15 bar  closed $10.05  TRIGGERED: closed above $10.00 (+0.50%). Get in now if you take it: 10:20 AM, $10.05\n"
    "This is the moment to get in, if you take the trade. Nothing was placed.\n"
    "Next: set the stop and target BEFORE you buy: /vedudi-dido (exit plan --from trader/entry.json).\n";

// Compared exactly, so key order, indentation and the last line end count. The bar index starts at
// 0 with the 9:30 bar: 10:15 is 45 minutes later, and 45 / 5 = 9. The time 10:20 in New York is
// 14:20 UTC in October, while summer time still holds.
const std::string ENTRY_DOC = R"J({
  "created_by": "zidevo-zarar",
  "symbol": "ORBX",
  "setup": "orb",
  "side": "buy",
  "date": "2026-10-19",
  "status": "triggered",
  "time": "10:20 AM",
  "bar_start": "10:15",
  "bar_index": 9,
  "price": 10.05,
  "level": 10.0,
  "interval": "5m",
  "opening_range": {
    "high": 10.0,
    "low": 9.7,
    "minutes": 15
  },
  "source": "yahoo",
  "checked_at": "2026-10-19T14:20:00Z",
  "reason": "the 10:15 bar closed above the range high"
}
)J";

// The cases form a chain in one folder and must keep their order. The scan writes
// trader/watchlist.json, the watchlist command reads it, the check saves trader/entry.json, and
// the exit plan picks that file up without being told its name. The last case repeats the check
// without --write at 15:40, which is 320 minutes after the 10:20 trigger, and expects a warning
// that the entry is late.
TEST(EntryTimer, OneMorningFromTheWatchlistToTheExitPlan) {
  Fixtures fx;
  zt::run_cli_cases(
      {
          {.name = "the scanner's breakouts",
           .args = zt::tool_args("ridovuri-scanner/scan", {"orb", "--offline", "plain/orb", "--at", "10:20", "--quiet"}),
           .out = contains("Wrote trader/watchlist.json (mode orb, 1 hit).")},
          {.name = "every hit checked",
           .args = entry({"watchlist", "--offline", "plain/orb", "--now", "2026-10-19 10:20"}),
           .out = exact("SYMBOL  STATUS     TIME      PRICE     LEVEL      LAST       VS LEVEL\n"
                        "ORBX    triggered  10:20 AM  $10.05    $10.00     $10.05     +0.50%\n"
                        "1 of 1 triggered. Pick one, then: entry check <TICKER> --write, and /vedudi-dido.\n"
                        "Free Yahoo bars, unofficial and can lag. Nothing was placed.\n"),
           .err = exact("")},
          {.name = "the trigger saved",
           .args = entry({"check", "orbx", "--offline", "plain/orb", "--now", "2026-10-19 10:20", "--write"}),
           .out = exact("ORBX  Mon 2026-10-19 10:20 ET  opening-range breakout (15-minute range) on 5-minute bars (Yahoo, free, can lag)\n"
                        "Opening range 9:30-9:45: high $10.00, low $9.70 (3 of 3 bars).\n"
                        "TRIGGERED 10:20 AM at $10.05: the 10:15 bar (bar 9) closed above the range high $10.00 (+0.50%).\n"
                        "This is the moment to get in, if you take the trade. Nothing was placed.\n"
                        "Next: set the stop and target BEFORE you buy: /vedudi-dido (exit plan --from trader/entry.json).\n"
                        "Wrote trader/entry.json (status triggered).\n"),
           .files_after = {{"trader/entry.json", exact(ENTRY_DOC)}}},
          {.name = "the exit plan made from it",
           .args = zt::tool_args("ridovuri-exit/exit", {"plan", "--now", "2026-10-19 10:21", "--json"}),
           .out = contains(R"(  "entry": 10.05,
  "entry_time": "10:20 AM",
  "entry_bar": 9,
  "interval": "5m",
  "opening_range": {
    "high": 10.0,
    "low": 9.7,
    "minutes": 15
  },
  "stop": 9.85,)")},
          {.name = "late in the day the same trigger is old news",
           .args = entry({"check", "orbx", "--offline", "plain/orb", "--now", "2026-10-19 15:40"}),
           .out = contains("That was 320 minutes ago; the last close is $10.10 (10:20 bar). A late entry is a different trade: the price, the "
                           "stop distance and the odds have moved.\nNothing was placed.\n")},
      },
      fx.dir.path);
}

// The watch stamps its file 14:20:02Z, two seconds after the bar's close, so it cannot be compared
// with ENTRY_DOC, which comes from a check at 10:20 sharp. The second run must print the same text
// from the charts with later bars. For GAPX one of the three range bars is missing, and a high
// taken from two bars could be too low and trigger falsely, so the timer reports the gap, exits
// with 1 and writes no file.
TEST(EntryTimer, WatchReplaysASessionOnTheSimulatedClock) {
  Fixtures fx;
  zt::run_cli_cases(
      {
          {.name = "bar by bar to the trigger",
           .args = entry({"watch", "orbx", "--offline", "plain/orb", "--now", "2026-10-19 09:20"}),
           .out = exact(WATCH + "Wrote trader/entry.json.\n"),
           .err = exact(""),
           .files_after = {{"trader/entry.json", contains(R"("checked_at": "2026-10-19T14:20:02Z")")}}},
          {.name = "bars after the clock change nothing",
           .args = entry({"watch", "orbx", "--offline", "later/orb", "--now", "2026-10-19 09:20", "--out", "later.json"}),
           .out = exact(WATCH + "Wrote later.json.\n")},
          {.name = "a missing range bar never triggers",
           .args = entry({"watch", "gapx", "--offline", "plain/orb", "--now", "2026-10-19 09:50", "--until", "11:00", "--out", "gap.json"}),
           .out = contains("Stopped at --until 11:00 without a trigger. Yahoo sent 2 of 3 bars for the opening range.\n"),
           .exit_code = 1,
           .files_after = {{"gap.json", absent()}}},
          {.name = "the missing range bar in a check",
           .args = entry({"check", "gapx", "--offline", "plain/orb", "--now", "2026-10-19 10:20"}),
           .out = contains("Opening range 9:30-9:45: high $9.95, low $9.70 (2 of 3 bars).\nNO DATA  Yahoo sent 2 of 3 bars for the opening range.\n"),
           .exit_code = 1},
          {.name = "a weekend", .args = entry({"watch", "orbx", "--offline", "plain/orb", "--now", "2026-10-17 10:00"}),
           .out = exact("2026-10-17: market closed today (weekend). Nothing to watch.\n"), .exit_code = 1},
      },
      fx.dir.path);
}

// The New York clock across both 2026 changes of the clocks and on the
// 2026-11-27 early close, where the 15:30 entry cut-off moves to 12:30.
TEST(EntryTimer, ClockChangesAndTheEarlyClose) {
  Fixtures fx;
  // Both days are Mondays, so the weekday is fixed in the text. The expected New York times are
  // the same although 10:20 is 14:20 UTC on 2026-03-09 and 15:20 UTC on 2026-11-02; a wrong offset
  // would shift the bars by an hour and lose the opening range.
  const auto triggered = [](const char* symbol, const char* day) {
    return std::string(symbol) + "  Mon " + day +
           " 10:20 ET  opening-range breakout (15-minute range) on 5-minute bars (Yahoo, free, can lag)\n"
           "Opening range 9:30-9:45: high $10.00, low $9.70 (3 of 3 bars).\n"
           "TRIGGERED 10:20 AM at $10.05: the 10:15 bar (bar 9) closed above the range high $10.00 (+0.50%).\n";
  };
  // The 12:25 bar closes at 12:30, so it is the last one that can still give an entry on this day.
  const std::string expired =
      "12:25 bar  closed $9.90  $0.10 under $10.00\n"
      "EXPIRED  no close above the range high $10.00 by 12:30, the last time for a new entry (1:00 p.m. early close today).\n";
  // At 10:19 the 10:15 bar is still forming. The later chart already holds its close of $10.05,
  // but the check must answer from the 10:10 bar and keep waiting. A check or watch that ends
  // without a trigger exits with 1, and the expired watch leaves no early.json.
  zt::run_cli_cases(
      {
          {.name = "the Monday after clocks go forward",
           .args = entry({"check", "dsta", "--offline", "plain/days", "--now", "2026-03-09 10:20"}),
           .out = contains(triggered("DSTA", "2026-03-09"))},
          {.name = "the Monday after clocks go back",
           .args = entry({"check", "dstb", "--offline", "plain/days", "--now", "2026-11-02 10:20"}),
           .out = contains(triggered("DSTB", "2026-11-02"))},
          {.name = "one bar before the breakout closes, after the change",
           .args = entry({"check", "dstb", "--offline", "later/days", "--now", "2026-11-02 10:19"}),
           .out = contains("WAITING  last close $10.00 (10:10 bar), $0.00 under the range high $10.00 (+0.00%).\n"),
           .exit_code = 1},
          {.name = "the early close ends the watch at 12:30",
           .args = entry({"watch", "early", "--offline", "plain/days", "--now", "2026-11-27 09:20", "--out", "early.json"}),
           .out = contains(expired),
           .err = exact(""),
           .exit_code = 1,
           .files_after = {{"early.json", absent()}}},
          {.name = "bars after the close change nothing",
           .args = entry({"watch", "early", "--offline", "later/days", "--now", "2026-11-27 09:20", "--out", "early.json"}),
           .out = contains(expired),
           .exit_code = 1},
      },
      fx.dir.path);
}

// Each refusal must print its message on the error stream, nothing on standard output, and exit
// with 1.
TEST(EntryTimer, Refusals) {
  Fixtures fx;
  struct R {
    std::vector<std::string> args;
    std::string err;
    // The empty default lets a row leave out the environment; the rows that set it need a fixed
    // clock or the network switched off.
    std::vector<std::pair<std::string, std::string>> env = {};
  };
  // In the first row the clock is 15:00 UTC, or 11:00 in New York on the same day, so --now 10:00
  // is no past day and the watch refuses it. The "nan" row guards against a level that parses as a
  // number but is not above 0. The watchlist row relies on no earlier case having written
  // trader/watchlist.json in the shared folder.
  std::vector<R> rs = {
      {{"watch", "orbx", "--now", "2026-10-19 10:00"},
       "entry: --now replays a past day; for today leave out --now, or replay with --offline\n",
       {{"ZOLVA_TOOL_NOW", "2026-10-19T15:00:00Z"}}},
      {{"check", "orbx", "--offline", "plain/orb", "--now", "2026-10-19 10:20", "--interval", "1m"},
       "entry: ORBX has 5m bars, not 1m: use --interval 5m\n"},
      {{"check", "../x", "--offline", "plain/orb"}, "entry: no offline file for ../X in plain/orb (want ../X.json)\n"},
      {{"check", "orbx", "--setup", "level", "--level", "nan", "--offline", "plain/orb"}, "entry: --level must be a price above 0\n"},
      {{"check", "orbx", "--min-volume-x", "0", "--offline", "plain/orb"}, "entry: --min-volume-x must be above 0\n"},
      {{"check", "orbx", "--level", "5", "--offline", "plain/orb"}, "entry: --level is for --setup level (an orb's level is its range high)\n"},
      {{"check", "orbx", "--side", "short"}, "entry: v2 plans longs only: no short entries. Watch for a buy (--side buy) instead.\n"},
      {{"watch", "orbx", "--every", "0"}, "entry: --every must be above 0 seconds\n"},
      {{"watch", "orbx", "--until", "25:00", "--offline", "plain/orb"}, "entry: --until wants a New York time like 15:30, not '25:00'\n"},
      {{"watchlist"}, "entry: no watchlist at trader/watchlist.json: run /razaze-durizer first (it writes the hits there)\n"},
      {{"check", "orbx", "--now", "2026-10-19 10:20"},
       "entry: Yahoo did not answer (could not connect: network is off (ZOLVA_TOOL_OFFLINE=1) on query2 and query1): wait a minute and "
       "try again\n",
       {{"ZOLVA_TOOL_OFFLINE", "1"}, {"ZOLVA_TOOL_NOW", "2026-10-19T15:00:00Z"}}},
  };
  std::vector<zt::CliCase> cases;
  for (const R& r : rs)
    cases.push_back({.name = r.err, .args = entry(r.args), .out = exact(""), .err = exact(r.err), .exit_code = 1, .env = r.env});
  // Kept out of the table because the usage text goes to standard output, which the rows above
  // require to be empty.
  cases.push_back({.name = "no subcommand", .args = entry({}), .out = contains("usage: entry [-h] {check,watch,watchlist} ..."), .exit_code = 1});
  zt::run_cli_cases(cases, fx.dir.path);
}

}  // namespace
