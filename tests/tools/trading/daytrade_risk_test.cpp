// ridovuri-risk/check through the real binary, on a pinned New York clock:
// the planned entry's stop, loss and reward:risk, the daily limits, the entry
// window, the day-trade count, exits that are never blocked by a limit, and
// the report's count of blocked orders.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/tool_calls.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;

// Builds the command line through zt::tool_args and ends it with --no-write, which asks the check
// to leave no record behind. The cases that look at trader/state/risk.json spell out their
// arguments instead, because this flag would defeat them.
std::vector<std::string> dr(std::vector<std::string> w) {
  w = zt::tool_args("ridovuri-risk/check", std::move(w));
  w.push_back("--no-write");
  return w;
}

// A buy of 10 AAPL at a limit of 100 with the plan's stop and target.
std::string order(const std::string& plan, const std::string& extra = "") {
  // The pieces are joined as raw JSON text with no escaping. The plan must be a whole JSON object,
  // and "{}" gives an order without a stop. The extra text lands inside the order object right
  // after the plan, so it has to start with its own comma. The order is worth 10 x 100 = $1,000,
  // which is the figure behind the cash totals in the expected reports.
  return R"({"orders": [{"symbol": "AAPL", "side": "buy", "qty": "10", "type": "limit", "limit_price": "100", "time_in_force": "day", "plan": )" +
         plan + extra + "}]}";
}

// Each case checks one order and matches the report and the exit code, 0 for a pass and 1 for a
// block. In the report a line marked "-" is a reason to block, while a line marked "~" is a
// warning that leaves the order passing. The budget of 10000 shows up as a $50 loss limit per
// trade, a $150 daily limit and the starting cash, so the planned buy leaves $10,000 - $1,000 =
// $9,000.
TEST(DayTradeRisk, EntryRules) {
  // This base config leaves out pdt_guard, so the guard case brings its own. There, A on
  // 2026-10-19 and B on 2026-10-16 were each bought and sold on one day, with symbol and side
  // matched whatever their letter case. The entry in C placed today counts as a third day trade
  // although it has no sell yet, so the order under test would be the 4th.
  const std::string cfg = R"({"budget": 10000})";
  // Makes the file list for one case from the orders text and optional further files. The list is
  // taken by value, so each call changes its own copy.
  auto files = [&](const std::string& orders, std::vector<std::pair<std::string, std::string>> more = {}) {
    // The base config goes to the front so that a case can pass its own trader/config.json: the
    // later entry for the same path has to win. Appending it instead would undo the $10 loss
    // limit, the pdt_guard and the blocked list that some cases set.
    more.insert(more.begin(), {"trader/config.json", cfg});
    more.push_back({"trader/orders.json", orders});
    return more;
  };
  // A Tuesday morning between 09:45 and 15:30, so the entry window does not block and each case
  // shows just the rule it is about. The two window cases pass their own time.
  const std::vector<std::string> at = {"--now", "2026-10-20 10:15"};
  // Worked numbers: a stop of 98.50 under an entry of 100 risks 1.50 a share, so 10 shares lose
  // $15. A target of 103 gives 3 / 1.5 = 2.00, and 101 gives 1 / 1.5 = 0.67, under the minimum of
  // 1. The stop is compared unrounded: 100.004 prints as 100.00 but still lies above the entry.
  // Risk is rounded up to a cent: 99.9851 leaves 0.0149, which becomes 0.02 and a loss of 0.2. The
  // daily loss is 60 + 60 + 10 x 4 = 160, including the amount given as a string and the order
  // without a kind.
  zt::run_cli_cases({
      {.name = "a planned entry passes with its risk spelled out",
       .args = dr(at),
       .files = files(order(R"({"stop": 98.5, "target": 103})")),
       .out = exact("PASS  #1 buy AAPL 10 shares, entry\n"
                    "          entry 100.00 (the limit price), stop 98.50, target 103.00: risk 1.50 a share\n"
                    "          max loss $15 (limit $50), reward:risk 2.00 (min 1)\n"
                    "          today before this: 0 of 3 trades, $0 of $150 daily loss\n"
                    "        ~ the stop 98.50 is in the plan only, not at the broker: set a stop alert (trader-alerts: "
                    "alerts add --from-plan)\n\n"
                    "1 passed, 0 blocked at 2026-10-20 10:15 New York. Cash after the passed orders: $9,000 (paper "
                    "account).\nEvery order passed. trader-broker still asks you yes or no for each one.\n"
                    "Education and tooling, not financial advice.\n")},
      {.name = "over the loss limit, and the report counts it blocked",
       .args = dr(at),
       .files = files(order(R"({"stop": 98.5, "target": 103})"), {{"trader/config.json", R"({"budget": 10000, "max_loss_per_trade_usd": 10})"}}),
       .out = contains("BLOCK #1 buy AAPL 10 shares, entry\n"),
       .exit_code = 1},
      {.name = "the loss message",
       .args = dr(at),
       .files = files(order(R"({"stop": 98.5, "target": 103})"), {{"trader/config.json", R"({"budget": 10000, "max_loss_per_trade_usd": 10})"}}),
       .out = contains("        - loss: 10 shares x 1.50 risk a share = $15 at the stop, over your $10 max loss per trade\n"
                       "        ~ the stop 98.50 is in the plan only, not at the broker: set a stop alert (trader-alerts: "
                       "alerts add --from-plan)\n\n"
                       "0 passed, 1 blocked at 2026-10-20 10:15 New York. Cash after the passed orders: $10,000 (paper "
                       "account).\nBlocked orders do not go to the broker. Fix the order or your rules, then check again.\n"),
       .exit_code = 1},
      {.name = "reward:risk under the minimum",
       .args = dr(at),
       .files = files(order(R"({"stop": 98.5, "target": 101})")),
       .out = contains("        - reward:risk: 0.67 (target 101.00, entry 100.00, stop 98.50) is under your minimum 1\n"),
       .exit_code = 1},
      {.name = "a stop on the wrong side",
       .args = dr(at),
       .files = files(order(R"({"stop": 100.004, "target": 103})")),
       .out = contains("        - stop: the stop 100.00 must be below the entry 100.00 for a buy\n"),
       .exit_code = 1},
      {.name = "no stop at all",
       .args = dr(at),
       .files = files(order("{}")),
       .out = contains("        - stop: no stop. Every entry needs one (\"require_stop\": true): a bracket stop_loss_stop_price, "
                       "from vedudi-dido and davivo-rorevu\n"),
       .exit_code = 1},
      {.name = "a stop a fraction of a cent away is priced at the next cent",
       .args = {"ridovuri-risk/check", "--no-write", "--json", "--now", "2026-10-20 10:15"},
       .files = files(order(R"({"stop": 99.9851, "target": 103})")),
       .out = contains("\"risk_per_share\": 0.02,\n      \"max_loss\": 0.2,")},
      {.name = "a NaN bracket leg is a format error",
       .args = dr(at),
       .files = files(order(R"({"stop": 98.5, "target": 103})", R"(, "order_class": "bracket", "stop_loss_stop_price": "nan", "take_profit_limit_price": "103")")),
       .out = contains("        - format: stop_loss_stop_price must be a positive number, got 'nan'\n"),
       .exit_code = 1},
      {.name = "daily loss with entries placed today",
       .args = dr(at),
       .files = files(order(R"({"stop": 96, "target": 110})"),
                      {{"trader/state/broker.json", R"({"orders": [
                          {"status": "placed", "date": "2026-10-20", "symbol": "KO", "side": "buy", "kind": "entry", "max_loss": 60},
                          {"status": "placed", "date": "2026-10-20", "symbol": "MSFT", "side": "buy", "max_loss": "60"}]})"}}),
       .out = contains("        - daily loss: $120 already at risk today plus $40 for this one = $160, over your $150 daily "
                       "loss limit\n"),
       .exit_code = 1},
      {.name = "the window before the open of entries",
       .args = dr({"--now", "2026-10-20 09:40"}),
       .files = files(order(R"({"stop": 98.5, "target": 103})")),
       .out = contains("        - window: no new entries before 09:45 New York (it is 09:40)\n"),
       .exit_code = 1},
      {.name = "an early close moves the last entry time",
       .args = dr({"--now", "2026-11-27 12:31"}),
       .files = files(order(R"({"stop": 98.5, "target": 103})")),
       .out = contains("WARNING: early close at 1:00 p.m. today (day after Thanksgiving): no new entries after 12:30\n\n"),
       .exit_code = 1},
      {.name = "a price of unknown age is no entry price",
       .args = dr(at),
       .files = files(R"({"orders": [{"symbol": "KO", "side": "buy", "qty": "10", "plan": {"stop": 60, "target": 70}}]})",
                      {{"trader/prices.json", R"({"prices": {"KO": 62}, "detail": {"KO": {"time": "2026-10-20 10:14:00"}}})"}}),
       .out = contains("        - price: the KO price in trader/prices.json is older than 15 minutes; get a fresh quote "
                       "(trader-alerts: alerts quote KO --write)\n"),
       .exit_code = 1},
      {.name = "the pattern-day-trader guard",
       .args = dr(at),
       .files = files(order(R"({"stop": 98.5, "target": 103})"),
                      {{"trader/config.json", R"({"budget": 10000, "pdt_guard": true})"},
                       {"trader/state/broker.json", R"({"orders": [
                          {"status": "filled", "date": "2026-10-19", "symbol": "A", "side": "buy"},
                          {"status": "filled", "date": "2026-10-19", "symbol": "A", "side": "sell"},
                          {"status": "filled", "date": "2026-10-16", "symbol": "B", "side": "buy"},
                          {"status": "filled", "date": "2026-10-16", "symbol": "b", "side": "SELL"},
                          {"status": "placed", "date": "2026-10-20", "symbol": "C", "side": "buy", "kind": "entry", "max_loss": 1}]})"}}),
       .out = contains("        - pdt: 3 day trades in the last 5 business days (2026-10-16 B, 2026-10-19 A, 2026-10-20 C); a "
                       "4th trips the pattern-day-trader rule your broker applies (\"pdt_guard\": true)\n"),
       .exit_code = 1},
      {.name = "an exit of a blocked symbol only warns",
       .args = dr(at),
       .files = files(R"({"orders": [{"symbol": "AAPL", "side": "sell", "qty": "10", "type": "market", "time_in_force": "day"}]})",
                      {{"trader/config.json", R"({"blocked": "aapl"})"},
                       {"trader/portfolio.json", R"({"cash": 0, "positions": [{"ticker": "AAPL", "shares": 10, "lots": []}]})"},
                       {"trader/prices.json", R"({"prices": {"AAPL": 100}, "detail": {"AAPL": {"fetched": "2026-10-20T14:10:00Z"}}})"}}),
       .out = exact("PASS  #1 sell AAPL 10 shares, exit\n"
                    "        ~ exit, not blocked: blocked: AAPL is on your blocked list\n\n"
                    "1 passed, 0 blocked at 2026-10-20 10:15 New York. Cash after the passed orders: $1,000 (paper "
                    "account).\nEvery order passed. trader-broker still asks you yes or no for each one.\n"
                    "Education and tooling, not financial advice.\n")},
      {.name = "a short sale is refused",
       .args = dr(at),
       .files = files(R"({"orders": [{"symbol": "AAPL", "side": "sell", "qty": "5", "type": "limit", "limit_price": "100", "plan": {"stop": 101, "target": 97}}]})"),
       .out = contains("        - short: selling more AAPL than you hold (0 shares); short selling is off. If you bought it, "
                       "record the fill first (ticket fill)\n"),
       .exit_code = 1},
  });
}

// These cases run without --no-write, so a missing risk.json after the bad window setting shows
// that the refusal comes before the record is written. In the last case the two clocks differ on
// purpose: --now decides the time the rules see, while checked_at comes from ZOLVA_TOOL_NOW, with
// the fraction dropped from 05.7 to 05.
TEST(DayTradeRisk, RecordAndRefusals) {
  // One folder serves the whole list, so the order of the cases matters. "no orders" must come
  // before the cases that write trader/orders.json, and the last case has to replace the config
  // with the bad no_entries_after left by the one before it.
  zt::TempDir dir;
  zt::run_cli_cases(
      {
          {.name = "bad --now",
           .args = {"ridovuri-risk/check", "--now", "tomorrow"},
           .err = exact("check: --now wants a time like \"2026-10-19 10:15\" (New York) or ...Z (UTC)\n"),
           .exit_code = 1},
          {.name = "bad --today",
           .args = {"ridovuri-risk/check", "--today", "2026-1-5"},
           .err = exact("check: --today wants a date like 2026-10-19\n"),
           .exit_code = 1},
          {.name = "no orders",
           .args = {"ridovuri-risk/check"},
           .err = exact("check: no orders file (run davivo-rorevu first) at trader/orders.json\n"),
           .exit_code = 1},
          {.name = "a bad window setting",
           .args = {"ridovuri-risk/check", "--now", "2026-10-20 10:15"},
           .files = {{"trader/orders.json", order("{}")}, {"trader/config.json", R"({"budget": 1, "no_entries_after": "3:30pm"})"}},
           .err = exact("check: no_entries_after must be a New York time like \"09:45\", got '3:30pm'\n"),
           .exit_code = 1,
           .files_after = {{"trader/state/risk.json", absent()}}},
          {.name = "the record: the real clock stamps it, and a pretended time marks a rehearsal",
           .args = {"ridovuri-risk/check", "--now", "2026-10-20 10:15", "--json"},
           .files = {{"trader/orders.json", order(R"({"stop": 98.5, "target": 103})")},
                     {"trader/config.json", R"({"budget": 10000})"}},
           .out = contains("\"today\": {\n    \"orders_placed\": 0,\n    \"entries_placed\": 0,\n    \"loss_at_risk\": 0.0,\n"
                           "    \"day_trades_5d\": null\n  }\n}\n"),
           .files_after = {{"trader/state/risk.json", contains("\"checked_at\": \"2030-01-02T03:04:05Z\",\n  "
                                                               "\"orders_file\": \"trader/orders.json\",\n  "
                                                               "\"rehearsal\": true\n}\n")}},
           .env = {{"ZOLVA_TOOL_NOW", "2030-01-02T03:04:05.7Z"}}},
      },
      dir.path);
}

}  // namespace

namespace {

// The entry window at its edges with the default limits (09:45 to 15:30), on a
// normal Tuesday, the early close of 2026-11-27 and a Saturday.
TEST(DayTradeRisk, EntryWindowEdges) {
  // One clock time and the reason expected for it, written without the bullet and line end that
  // the check below adds.
  struct Row {
    const char* now;
    std::string expect;  // empty: no window block
  };
  // Both ends of the entry window are inclusive: 09:45 and 15:30 pass, 09:44 and 15:31 do not. The
  // session end is exclusive, so 16:00 already counts as closed. On the early close the last entry
  // time stays half an hour before the end, moving from 15:30 to 12:30 for a 13:00 close. On a
  // weekend or holiday the day itself is the reason, even at 10:00.
  const Row rows[] = {
      {"2026-10-20 09:29", "window: the market is closed (Tue 2026-10-20 09:29 New York; the session is 09:30 to 16:00)"},
      {"2026-10-20 09:44", "window: no new entries before 09:45 New York (it is 09:44)"},
      {"2026-10-20 09:45", ""},
      {"2026-10-20 15:30", ""},
      {"2026-10-20 15:31", "window: no new entries after 15:30 New York (it is 15:31)"},
      {"2026-10-20 16:00", "window: the market is closed (Tue 2026-10-20 16:00 New York; the session is 09:30 to 16:00)"},
      {"2026-11-27 12:30", ""},
      {"2026-11-27 12:31", "window: no new entries after 12:30 New York (it is 12:31)"},
      {"2026-11-27 13:00", "window: the market is closed (Fri 2026-11-27 13:00 New York; the session is 09:30 to 13:00)"},
      {"2026-10-17 10:00", "window: the market is closed today (weekend, Sat 2026-10-17 10:00 New York)"},
      {"2026-11-26 10:00", "window: the market is closed today (NYSE holiday: Thanksgiving Day, Thu 2026-11-26 10:00 New York)"},
  };
  zt::TempDir dir;
  // This order meets the other rules, with $15 at risk against $50 and a reward:risk of 2.00, so
  // the clock alone decides whether a row passes.
  zt::write_file(dir.path + "/trader/orders.json", order(R"({"stop": 98.5, "target": 103})"));
  zt::write_file(dir.path + "/trader/config.json", R"({"budget": 10000})");
  for (const Row& r : rows) {
    zt::CmdOptions o;
    // The tool finds its trader/ files relative to the working folder, so each run has to start in
    // the one prepared above.
    o.cwd = dir.path;
    zt::CmdResult res = zt::run_tool({"ridovuri-risk/check", "--no-write", "--now", r.now}, o);
    if (r.expect.empty()) {
      // Searching for the "window:" label still allows the early-close warning, which has no such
      // label and may appear on 2026-11-27 even when the entry is in time.
      EXPECT_EQ(res.out.find("window:"), std::string::npos) << r.now << "\n" << res.out;
      // The exit code is needed too: without it, a run that blocked the order for another reason,
      // or failed before the report, would look like an open window.
      EXPECT_EQ(res.exit_code, 0) << r.now << "\n" << res.out;
    } else {
      // The indent, the dash and the line end tie the match to one complete blocking line, so a
      // warning with the same words or a longer message does not count.
      EXPECT_NE(res.out.find("        - " + r.expect + "\n"), std::string::npos) << r.now << "\n" << res.out;
      EXPECT_EQ(res.exit_code, 1) << r.now;
    }
  }
}

}  // namespace
