// ridovuri-exit/exit through the real binary: plans from flags and from the
// entry timer's record, the ATR stop on a saved chart (with a bar from the
// future that must change nothing), the flat-by rules around early closes,
// the saved plan shown again, and the refusals; then the clock helpers and
// exact decimals on their own.
#include <gtest/gtest.h>

#include <tuple>

#include "runtime/floatfmt.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/tool_calls.h"
#include "tools/trading/trading_util.h"
#include "tools/vevazizov/trading/daytrade.h"
#include "tools/vevazizov/trading/exit_dec.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;
namespace ex = vevazizov::ridovuri_exit;

std::vector<std::string> ex_args(std::vector<std::string> w) { return zt::tool_args("ridovuri-exit/exit", std::move(w)); }

// 09:30 New York on Monday 2026-10-19 (daylight time), in epoch seconds.
constexpr long long OPEN_1019 = 1792416600;

// A v8 chart answer with (start, high, low, close) bars.
std::string chart(const std::string& sym, const std::string& gran, const std::vector<std::tuple<long long, double, double, double>>& bars,
                  long long market_time) {
  // The lists must stay parallel, one entry per bar in each. The separator is chosen while ts is
  // still unchanged for this bar, so it is empty just for the first one. Bars carry no open, so
  // the close stands in for it. With no bars the lists stay empty, which the wrong-symbol case
  // uses.
  std::string ts, hi, lo, cl, op, vol;
  for (const auto& [t, h, l, c] : bars) {
    std::string sep = ts.empty() ? "" : ", ";
    ts += sep + std::to_string(t);
    hi += sep + vove::float_repr(h);
    lo += sep + vove::float_repr(l);
    cl += sep + vove::float_repr(c);
    op += sep + vove::float_repr(c);
    vol += sep + "1000";
  }
  return R"({"chart": {"result": [{"meta": {"symbol": ")" + sym + R"(", "dataGranularity": ")" + gran + R"(", "regularMarketTime": )" +
         std::to_string(market_time) + R"(}, "timestamp": [)" + ts + R"(], "indicators": {"quote": [{"open": [)" + op + R"(], "high": [)" + hi +
         R"(], "low": [)" + lo + R"(], "close": [)" + cl + R"(], "volume": [)" + vol + R"(]}]}}], "error": null}})";
}

std::vector<std::tuple<long long, double, double, double>> atr_bars(bool future) {
  // The true ranges are 1, then 1.5 (the high 11 less the previous close 9.5, wider than the bar's
  // own 1.2), then 0.4: 2.9 in all.
  std::vector<std::tuple<long long, double, double, double>> b = {
      {OPEN_1019, 10, 9, 9.5}, {OPEN_1019 + 300, 11, 9.8, 10.5}, {OPEN_1019 + 600, 10.6, 10.2, 10.4}};
  // A bar that had not closed at --now, and one of the next day.
  if (future) b.push_back({OPEN_1019 + 900, 30, 1, 2}), b.push_back({OPEN_1019 + 86400, 50, 1, 2});
  return b;
}

// The stop is 10.40 - 0.9667 = 9.4333, rounded down to 9.43. The other figures start from that
// rounded stop: risk 10.40 - 9.43 = 0.97, which is 9.33% of 10.40, and target 10.40 + 2 x 0.97 =
// 12.34.
const std::string ATR_PLAN =
    "Exit plan: ABC long, Mon 2026-10-19, close above a level on 5-minute bars\n"
    "  Entry         $10.40\n"
    "  Stop          $9.43  1 x ATR(3) under the entry: ATR $0.9667 over the 3 bars to the entry (fewer than 14 so far), rounded down\n"
    "  Target        $12.34  2R (two times the risk)\n"
    "  Risk a share  $0.97 (9.33% of the entry)\n"
    "  Reward:risk   2.0\n"
    "  Flat by       15:55 ET, win or lose: no overnight hold\n"
    "Set before the entry. If price hits the stop, you are out; never move it further away.\n"
    "A stop is a plan, not a guarantee: a gap or a fast market can fill past it.\n"
    "Next: /raredo-rivadorevav replays it, then /davivo-rorevu sizes it to your max loss. Nothing was placed.\n";

// The cases share one folder and run in order: the first writes trader/plan.json and the two show
// cases read it back, so they must stay after it. The early-close case writes to p2.json instead.
TEST(ExitPlan, PlansFromFlagsAndWritesThePlan) {
  zt::TempDir dir;
  // Worked figures: the midpoint 50.075 is floored to 50.07, so the risk is 0.93 and the 2R target
  // 51 + 1.86 = 52.86. A target of 23 on entry 20 and stop 19 is 3 / 1 = 3R. Two percent under
  // 10.01 is 9.8098, floored to 9.80, so the risk is 0.21 and the target 10.43. created_at is UTC,
  // so 10:15 New York becomes 14:15Z in October and 15:15Z in late November.
  zt::run_cli_cases(
      {
          {.name = "opening-range midpoint, floored, with a 2R target",
           .args = ex_args({"plan", "--symbol", "abc", "--entry", "51", "--or-high", "50.40", "--or-low", "49.75", "--now", "2026-10-19 10:15",
                            "--time", "10:15 AM", "--entry-bar", "9", "--write"}),
           .out = exact("Exit plan: ABC long, Mon 2026-10-19, opening-range breakout on 5-minute bars\n"
                        "  Entry         $51.00 at 10:15 AM (bar 9)\n"
                        "  Stop          $50.07  opening-range midpoint: ($50.40 + $49.75) / 2 = $50.075, rounded down\n"
                        "  Target        $52.86  2R (two times the risk)\n"
                        "  Risk a share  $0.93 (1.82% of the entry)\n"
                        "  Reward:risk   2.0\n"
                        "  Flat by       15:55 ET, win or lose: no overnight hold\n"
                        "Set before the entry. If price hits the stop, you are out; never move it further away.\n"
                        "A stop is a plan, not a guarantee: a gap or a fast market can fill past it.\n"
                        "Wrote trader/plan.json.\n"
                        "Next: /raredo-rivadorevav replays it, then /davivo-rorevu sizes it to your max loss. Nothing was placed.\n"),
           .err = exact(""),
           .files_after = {{"trader/plan.json", contains(R"(  "risk_per_share": 0.93,
  "reward_risk": 2.0,
  "flat_by": "15:55",
  "stop_detail": "($50.40 + $49.75) / 2 = $50.075, rounded down",
  "created_at": "2026-10-19T14:15:00Z",
  "note": "A stop is a plan, not a guarantee: a gap or a fast market can fill past it."
}
)")}}},
          {.name = "show on the next day notes the date",
           .args = ex_args({"show", "--now", "2026-10-20 09:00"}),
           .out = contains("  Stop          $50.07  opening-range midpoint: ($50.40 + $49.75) / 2 = $50.075, rounded down\n"
                           "  Target        $52.86  2R (two times the risk)\n"),
           .exit_code = 0},
          {.name = "show on the day has no note",
           .args = ex_args({"show", "--now", "2026-10-19 15:00"}),
           .out = contains("no overnight hold\nSet before the entry."),
           .exit_code = 0},
          {.name = "a price target on the early close: flat-by moved up, json with warnings",
           .args = ex_args({"plan", "--symbol", "abc", "--entry", "20", "--stop", "price:19", "--target", "price:23", "--now", "2026-11-27 10:15",
                            "--json", "--write", "p2.json"}),
           .out = contains(R"J(  "target": 23.0,
  "target_r": 3.0,
  "target_label": "your price (3.0R)",
  "risk_per_share": 1.0,
  "reward_risk": 3.0,
  "flat_by": "12:55",
  "stop_detail": "",
  "created_at": "2026-11-27T15:15:00Z",
  "note": "A stop is a plan, not a guarantee: a gap or a fast market can fill past it.",
  "warnings": [
    "Flat-by 12:55: moved up for the 1:00 p.m. early close (day after Thanksgiving)."
  ]
}
)J"),
           .files_after = {{"p2.json", contains("\"flat_by\": \"12:55\",")}}},
          {.name = "a percent stop, the day after the two clock changes, and a note for another day",
           .args = ex_args({"plan", "--symbol", "abc", "--entry", "10.01", "--stop", "pct:2", "--now", "2026-03-09 10:00", "--date", "2026-11-02",
                            "--json"}),
           .out = contains(R"J(  "stop": 9.8,
  "stop_rule": "pct",
  "stop_label": "2% under the entry",
  "target": 10.43,
  "target_r": 2.0,
  "target_label": "2R (two times the risk)",
  "risk_per_share": 0.21,
  "reward_risk": 2.0,
  "flat_by": "15:55",
  "stop_detail": "$10.01 x (1 - 2%) = $9.8098, rounded down",
  "created_at": "2026-03-09T14:00:00Z",
  "note": "A stop is a plan, not a guarantee: a gap or a fast market can fill past it.",
  "warnings": [
    "This plan is for 2026-11-02, not today (2026-03-09)."
  ]
}
)J")},
      },
      dir.path);
}

TEST(ExitPlan, PlansFromTheEntryRecord) {
  // The stop comes from the record's range: (12.5 + 12.0) / 2 = 12.25. The record's 30 minutes
  // also win over the --or-minutes 5 given on the command line.
  const std::string triggered =
      R"({"created_by": "zidevo-zarar", "symbol": "abc", "setup": "orb", "side": "buy", "date": "2026-10-19", "status": "triggered",
          "time": "10:15 AM", "bar_start": "10:10", "bar_index": 8, "price": 12.6, "level": null, "interval": "5m",
          "opening_range": {"high": 12.5, "low": 12.0, "minutes": 30}})";
  // No folder is passed, so the cases must not see each other's files: the last one expects
  // trader/entry.json to be missing although the earlier ones supply it. The short record holds
  // nothing but its side, so that refusal has to come before any complaint about a missing symbol
  // or price.
  zt::run_cli_cases({
      {.name = "the record's range and entry",
       .args = ex_args({"plan", "--now", "2026-10-19 10:16", "--or-minutes", "5", "--json"}),
       .files = {{"trader/entry.json", triggered}},
       .out = contains(R"("entry": 12.6,
  "entry_time": "10:15 AM",
  "entry_bar": 8,
  "interval": "5m",
  "opening_range": {
    "high": 12.5,
    "low": 12.0,
    "minutes": 30
  },
  "stop": 12.25,)")},
      {.name = "not triggered",
       .args = ex_args({"plan", "--now", "2026-10-19 10:16"}),
       .files = {{"trader/entry.json", R"({"symbol": "ABC", "status": "waiting", "price": 12})"}},
       .err = exact("exit: trader/entry.json says ABC is waiting, not triggered: plan once it triggers, or give --entry PRICE to plan ahead\n"),
       .exit_code = 1},
      {.name = "a short record", .args = ex_args({"plan"}), .files = {{"trader/entry.json", R"({"side": "short"})"}},
       .err = exact("exit: trader/entry.json is a short: v2 plans longs only\n"), .exit_code = 1},
      {.name = "no record", .args = ex_args({"plan"}),
       .err = exact("exit: no entry (run /zidevo-zarar first, or give --symbol and --entry) at trader/entry.json\n"), .exit_code = 1},
  });
}

TEST(ExitPlan, AtrStopOnASavedChartIgnoresLaterBars) {
  // Both charts must lead to the same ATR_PLAN text. This one ends with the bar that closes at
  // 09:45; the other adds later bars and a market time on the next day.
  std::string plain = chart("ABC", "5m", atr_bars(false), OPEN_1019 + 900);
  std::string later = chart("ABC", "5m", atr_bars(true), OPEN_1019 + 86400 + 300);
  std::vector<std::string> base = {"plan", "--symbol", "abc", "--entry", "10.4", "--stop", "atr:1", "--now", "2026-10-19 09:45"};
  // Copies base for each case, so flags added for one do not reach the next. The additions go
  // last, and a repeated flag takes its last value: the two-bar case gives --now again as 09:44,
  // one minute before the third bar closes.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = base;
    a.insert(a.end(), more.begin(), more.end());
    return ex_args(a);
  };
  // The chart of the other symbol has no bars, so its message shows that the symbol is checked
  // before bars are counted. In ../abc the dots become dashes; otherwise the path would reach the
  // ABC.json placed just outside the folder. The 1-minute case runs with the network off, so an
  // attempted download would fail with the message of the case after it, and the refusal must come
  // first.
  zt::run_cli_cases({
      {.name = "a folder holding the gzip file", .args = with({"--offline", "saved"}), .files = {{"saved/ABC.json.gz", tt::gzip(later)}},
       .out = exact(ATR_PLAN), .err = exact("")},
      {.name = "the plain file", .args = with({"--offline", "abc.json"}), .files = {{"abc.json", plain}}, .out = exact(ATR_PLAN)},
      {.name = "two bars only", .args = with({"--offline", "abc.json", "--now", "2026-10-19 09:44"}), .files = {{"abc.json", later}},
       .err = exact("exit: an atr stop needs at least 3 closed 5m bars of ABC on 2026-10-19 by the entry; found 2\n"), .exit_code = 1},
      {.name = "a chart of another symbol", .args = with({"--offline", "abc.json"}), .files = {{"abc.json", chart("MSFT", "5m", {}, 0)}},
       .err = exact("exit: the chart file holds MSFT, not ABC\n"), .exit_code = 1},
      {.name = "no data", .args = with({"--offline", "abc.json"}),
       .files = {{"abc.json", R"({"chart": {"result": null, "error": {"description": "No data found, symbol may be delisted"}}})"}},
       .err = exact("exit: Yahoo has no data for ABC: No data found, symbol may be delisted\n"), .exit_code = 1},
      {.name = "a symbol cannot leave the folder",
       .args = ex_args({"plan", "--symbol", "../abc", "--entry", "10.4", "--stop", "atr:1", "--now", "2026-10-19 09:45", "--offline", "saved"}),
       .files = {{"saved/keep", ""}, {"ABC.json", plain}},
       .err = exact("exit: no offline file saved/--/ABC.json\n"), .exit_code = 1},
      {.name = "1-minute bars a week back are refused before any request",
       .args = ex_args({"plan", "--symbol", "abc", "--entry", "10.4", "--stop", "atr:1", "--date", "2026-10-12", "--interval", "1m", "--now",
                        "2026-10-19 09:45"}),
       .err = exact("exit: Yahoo keeps 1-minute bars for about a week\n"), .exit_code = 1,
       .env = {{"ZOLVA_TOOL_NOW", "2026-10-19T14:00:00Z"}, {"ZOLVA_TOOL_OFFLINE", "1"}}},
      {.name = "offline, a download fails on both hosts",
       .args = ex_args({"plan", "--symbol", "abc", "--entry", "10.4", "--stop", "atr:1", "--now", "2026-10-19 09:45"}),
       .err = exact("exit: Yahoo did not answer (could not connect: network is off (ZOLVA_TOOL_OFFLINE=1) on query2 and query1): wait a "
                    "minute and try again\n"),
       .exit_code = 1, .env = {{"ZOLVA_TOOL_OFFLINE", "1"}}},
  });
}

TEST(ExitPlan, Refusals) {
  // One refusal: the arguments, the files to lay out first, and the exact error text, which also
  // names the case.
  struct R {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;
    std::string err;
  };
  // The shared start of a plan that lacks only its entry and stop. Without --date the plan is for
  // the day of --now, a Monday with the normal 4:00 PM close.
  std::vector<std::string> abc = {"plan", "--symbol", "abc", "--now", "2026-10-19 10:15"};
  auto a = [&](std::vector<std::string> more) {
    std::vector<std::string> out = abc;
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  // Limits are inclusive on the refusing side: a stop or target equal to the entry fails, and so
  // does an entry at the flat-by minute. 0.05% of 100 is 0.05, so a stop 0.01 away is too tight.
  // The target 50.004 is rounded to 50.00 before it is compared. On the early close a configured
  // 16:30 moves three hours to 13:30, still past 1:00 PM, while a --flat-by is judged as typed.
  // e.json is never created, so the --from clash is found before any read. A null field counts as
  // missing.
  std::vector<R> rs = {
      {a({"--entry", "100", "--stop", "price:99.99"}), {},
       "exit: the stop is $0.01 under the entry, less than 0.05% of the price ($0.05 on $100.00): too tight to survive the spread, normal "
       "wiggle would stop you out. Widen it.\n"},
      {a({"--entry", "50", "--or-high", "50.40", "--or-low", "49.75"}), {},
       "exit: the stop $50.07 (opening-range midpoint) is at or above the entry $50.00: a long's stop goes under the entry\n"},
      {a({"--entry", "50"}), {},
       "exit: a level setup has no opening-range stop to default to: give --stop price:X, pct:X or atr:K\n"},
      {a({"--entry", "50", "--stop", "pct:100"}), {}, "exit: --stop pct:X needs X under 100\n"},
      {a({"--entry", "50", "--stop", "Foo"}), {}, "exit: --stop is or-mid, or-low, price:X, pct:X or atr:K (got 'Foo')\n"},
      {a({"--entry", "50", "--stop", "price:49", "--target", "0R"}), {}, "exit: --target needs an R multiple above 0, like 1R or 2R\n"},
      {a({"--entry", "50", "--stop", "price:49", "--target", "price:50.004"}), {},
       "exit: the target $50.00 is at or below the entry $50.00: a long's target goes above it\n"},
      {a({"--entry", "50", "--or-high", "51"}), {}, "exit: give both --or-high and --or-low, or neither\n"},
      {a({"--entry", "50", "--stop", "price:49", "--date", "2026-11-27", "--flat-by", "13:30"}), {},
       "exit: --flat-by 13:30 is at or after the 1:00 PM close on 2026-11-27\n"},
      // A configured flat-by after the close would hold the trade overnight.
      {a({"--entry", "50", "--stop", "price:49"}), {{"trader/config.json", R"({"flat_by": "16:30"})"}},
       "exit: flat_by 16:30 is at or after the 4:00 PM close on 2026-10-19\n"},
      {a({"--entry", "50", "--stop", "price:49", "--date", "2026-11-27"}), {{"trader/config.json", R"({"flat_by": "16:30"})"}},
       "exit: flat_by 13:30 is at or after the 1:00 PM close on 2026-11-27\n"},
      {a({"--entry", "50", "--stop", "price:49", "--date", "2026-11-27", "--time", "12:55 PM"}), {},
       "exit: the entry at 12:55 PM is at or after your flat-by 12:55: there is no time left to hold it\n"},
      {a({"--entry", "50", "--stop", "price:49", "--date", "2026-02-30"}), {}, "exit: date wants YYYY-MM-DD, not '2026-02-30'\n"},
      {{"plan", "--symbol", "abc", "--from", "e.json"}, {}, "exit: use --from or --symbol, not both\n"},
      {{"plan", "--symbol", "abc", "--entry", "5", "--side", "short"}, {},
       "exit: v2 plans longs only: no stops above a short entry. Plan a buy instead.\n"},
      {{"show", "--plan", "p.json"}, {{"p.json", R"({"symbol": "A", "date": "2026-10-19", "entry": 1, "stop": 0.5, "target": 2, "risk_per_share": 0.5, "reward_risk": null, "flat_by": "15:55"})"}},
       "exit: p.json is missing 'reward_risk': make a new plan with exit plan --write\n"},
  };
  std::vector<zt::CliCase> cases;
  // Each refusal must leave standard output empty, exit with 1 and write no trader/plan.json, so a
  // failed plan cannot be mistaken for a saved one.
  for (const R& r : rs)
    cases.push_back({.name = r.err, .args = ex_args(r.args), .files = r.files, .out = exact(""), .err = exact(r.err), .exit_code = 1,
                     .files_after = {{"trader/plan.json", absent()}}});
  // A missing plan is told on standard output and leaves standard error empty, unlike the refusals
  // above, yet the exit code is still 1.
  cases.push_back({.name = "show without a plan", .args = ex_args({"show"}),
                   .out = exact("No plan at trader/plan.json yet. Make one: exit plan --write\n"), .err = exact(""), .exit_code = 1});
  cases.push_back({.name = "no subcommand", .args = ex_args({}), .out = contains("usage: exit [-h] {plan,show} ..."), .exit_code = 1});
  zt::run_cli_cases(cases);
}

TEST(ExitPlan, ClockHelpers) {
  using vove::Val;
  // parse_now gives microseconds since 1970 in UTC. Text without a zone is read as New York time.
  auto at = [](const char* t) { return ex::parse_now(Val(t)); };
  EXPECT_EQ(at("2026-10-19 10:15"), 1792419300000000LL);         // 14:15Z, daylight time
  EXPECT_EQ(at("2026-10-19 10:15 et"), 1792419300000000LL);
  EXPECT_EQ(at("2026-10-19T14:15Z"), 1792419300000000LL);
  // An explicit offset is honoured: 10:15 at -04:00 is 14:15Z, the same instant as the three
  // above.
  EXPECT_EQ(at("2026-10-19T10:15-04:00"), 1792419300000000LL);
  EXPECT_EQ(at("2026-01-15 10:00"), at("2026-01-15T15:00Z"));     // standard time
  // Clocks jump from 02:00 to 03:00 on this day, so 03:30 is already four hours behind UTC.
  EXPECT_EQ(at("2026-03-08 03:30"), at("2026-03-08T07:30Z"));     // after the spring change
  // 01:30 happens twice on this day, at 05:30Z and at 06:30Z; the first is taken.
  EXPECT_EQ(at("2026-11-01 01:30"), at("2026-11-01T05:30Z"));     // the repeated hour reads as daylight time
  EXPECT_EQ(at("2026-11-02 09:30"), at("2026-11-02T14:30Z"));
  EXPECT_EQ(zt::failure([&] { at("930"); }), "error: --now wants a New York time like \"2026-10-19 10:15\" (or ...Z for UTC)");
  // Days are counted from 1970-01-01 as day 0, the same numbers that strf_day and resolve_flat_by
  // take.
  EXPECT_EQ(ex::iso_day(Val("2026-10-19")), 20745);
  // The compact form without dashes is refused, and the error keeps the wording of Python's
  // ValueError.
  EXPECT_EQ(zt::failure([] { ex::iso_day(Val("20261019")); }), "ValueError: Invalid isoformat string: '20261019'");
  // Clock times are minutes after midnight: 10 x 60 + 15 = 615.
  EXPECT_EQ(ex::parse_clock(Val("10:15 am"), "t"), 615);
  // Twelve is the odd hour: 12 AM counts as hour 0, so 12:05 AM is 5, while 12 PM stays 12 and
  // gives 720.
  EXPECT_EQ(ex::parse_clock(Val("12:05 AM"), "t"), 5);
  EXPECT_EQ(ex::parse_clock(Val("12:00 PM"), "t"), 720);
  EXPECT_EQ(zt::failure([] { ex::parse_clock(Val("13:00 PM"), "t"); }), "error: t wants a time like 10:15 AM, not '13:00 PM'");
  // Blanks around the time and a one-digit hour are accepted: 9 x 60 + 30 = 570.
  EXPECT_EQ(ex::parse_hhmm(Val(" 9:30 "), "x"), 570);
  // A number is refused even when its digits look like a time, and the message shows it without
  // quotes because it was not text.
  EXPECT_EQ(zt::failure([] { ex::parse_hhmm(Val(930), "x"); }), "error: x wants a New York time like 15:55, not 930");
  EXPECT_EQ(ex::ampm(0), "12:00 AM");
  EXPECT_EQ(ex::ampm(780), "1:00 PM");
  EXPECT_EQ(ex::strf_day(0), "Thu 1970-01-01");
  // A day before 1970 has a negative number, so the weekday has to wrap backwards from Thursday
  // instead of giving a negative remainder.
  EXPECT_EQ(ex::strf_day(-1), "Wed 1969-12-31");
  // Day 20784 is 2026-11-27, 39 days after 20745. With neither a flag nor a config value, the
  // usual 15:55 moves three hours earlier, keeping its five minutes before the close, and the
  // second part of the pair gives the reason.
  EXPECT_EQ(ex::resolve_flat_by(20784, Val(), Val::dict(), std::nullopt),
            std::make_pair(std::string("12:55"), std::string("moved up for the 1:00 p.m. early close (day after Thanksgiving)")));
  // A time given by the caller is kept as it is on an early-close day, as long as it falls before
  // the close.
  EXPECT_EQ(ex::resolve_flat_by(20784, Val("12:30"), Val::dict(), std::nullopt).first, "12:30");
  // A Saturday keeps the configured time.
  EXPECT_EQ(ex::resolve_flat_by(20743, Val(), vove::obj({{"flat_by", Val("16:30")}}), std::nullopt).first, "16:30");
  std::vector<ex::Bar> bars = {{0, 10, 9, 9.5}, {300, 11, 9.8, 10.5}, {600, 10.6, 10.2, 10.4}};
  // Fourteen bars are asked for but three exist, so the average is over those three and n reports
  // the count actually used. The first bar has no previous close, so its range is just high less
  // low.
  auto [n, atr] = ex::atr_of(bars, 14);
  EXPECT_EQ(n, 3);
  EXPECT_NEAR(atr, 2.9 / 3, 1e-12);
}

TEST(ExitPlan, ExactDecimals) {
  using vove::Val;
  // Dereferences the optional at once, so it is only for text that parses; the bad inputs below
  // call parse_dec directly.
  auto d = [](const char* t) { return *ex::parse_dec(t); };
  // Outer blanks go, but the trailing zero stays: a decimal remembers how many places it was
  // written with.
  EXPECT_EQ(ex::to_str(d(" -3.10 ")), "-3.10");
  // One underscore between two digits is allowed, as in Python numbers; doubled, leading, trailing
  // or beside the point it makes the text invalid.
  EXPECT_EQ(ex::to_str(d("1_000")), "1000");
  for (const char* bad : {"1__000", "_1", "1_", "1_.5", "1e-2000", "inf", "$5", "", "+"}) EXPECT_FALSE(ex::parse_dec(bad)) << bad;
  // Two kinds of failure: malformed text gives an empty optional, while a number this large
  // throws, so callers have to expect both.
  EXPECT_EQ(zt::failure([] { ex::parse_dec("1e100000"); }), "error: a number has too many digits to plan with");
  // Zero is exempt from the size concern: its exponent is dropped instead of being written out as
  // fifty zeros.
  EXPECT_EQ(ex::to_str(d("0e50")), "0");
  // D is the lenient reader: it drops a dollar sign and the blank after it, which parse_dec
  // refuses, and it throws where parse_dec returns empty.
  EXPECT_EQ(ex::to_str(ex::D(Val("$ 12"), "x")), "12");
  EXPECT_EQ(zt::failure([] { ex::D(Val(1.0 / 0.0), "x"); }), "error: x is not a number: inf");
  // An exact tie in decimal, so it rounds up to 2.68. The nearest double to 2.675 lies slightly
  // below it and would give 2.67.
  EXPECT_EQ(ex::money(ex::cents(Val("2.675"))), "$2.68");
  // On a tie money goes to the even cent, 2.66, where rounding half up would give 2.67. Amounts
  // that need another rule must be rounded before they are shown.
  EXPECT_EQ(ex::money(d("2.665")), "$2.66");
  EXPECT_EQ(ex::money(d("-1.5")), "$-1.50");
  // FLOOR goes towards minus infinity, not towards zero, so a negative value grows in size: -1.231
  // becomes -1.24. For a positive stop it simply cuts the extra digits.
  EXPECT_EQ(ex::to_str(ex::quant(d("-1.231"), 2, ex::FLOOR)), "-1.24");
  EXPECT_EQ(ex::to_str(ex::quant(d("0.125"), 2, ex::HALF_EVEN)), "0.12");
  EXPECT_EQ(ex::to_str(ex::quant(d("0.125"), 2, ex::HALF_UP)), "0.13");
  // -1 / 8 is -0.125, a tie, and it goes away from zero to -0.13.
  EXPECT_EQ(ex::to_str(ex::ratio_q(d("-1"), d("8"), 1)), "-0.13");
  EXPECT_EQ(ex::to_str(ex::ratio_q(d("2"), d("3"), 1)), "0.67");
  // ratio trims zeros but keeps at least one decimal, so 1.00 shows as 1.0; plain has no such
  // minimum and would leave a bare whole number.
  EXPECT_EQ(ex::ratio(d("1.00")), "1.0");
  EXPECT_EQ(ex::ratio(d("0.67")), "0.67");
  EXPECT_EQ(ex::plain(d("1.500")), "1.5");
  // The multiple 2 is spelled out as a word; 6 and 0.5 are shown in digits. Trailing zeros are
  // dropped first, so 2.00 still gets the word.
  EXPECT_EQ(ex::r_label(d("2.00")), "2R (two times the risk)");
  EXPECT_EQ(ex::r_label(d("6")), "6R (6 times the risk)");
  EXPECT_EQ(ex::r_label(d("0.5")), "0.5R (0.5 times the risk)");
}

}  // namespace
