// ridovuri-budget/size through the real binary: the plan sized by its maximum
// loss into one bracket order, the price check of the prices file, the
// refusals, and the weights mode under the day-trade rules.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/tool_calls.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;

// Same helper as in the weights tests, bound to the day-trade command. The options decide between
// the two modes: with --weights it splits a budget, and without it the plan file is read.
std::vector<std::string> db(std::vector<std::string> w) { return zt::tool_args("ridovuri-budget/size", std::move(w)); }

// The date has to match the New York day given by --now, or the plan is refused as stale, so cases
// that use this plan successfully pass 2026-10-19. Entry minus stop is 1.10 of risk and target
// minus entry is 2.80 of reward, which gives the 2.55 ratio in the report.
const char* const AMD_PLAN = R"({"symbol": "AMD", "entry": 41.2, "stop": 40.1, "target": 44.0, "setup": "bounce", "date": "2026-10-19"})";

// Every limit is rounded down to whole shares and the smallest one sets the size: 50 / 1.10 gives
// 45, 7,500 / 41.20 gives 182, 4,000 / 41.20 gives 97 and 9,000 / 41.20 gives 218. So 45 shares
// cost 1,854 and lose 49.50 at the stop. The config in the test sets just the budget, so the 50,
// 75%, 4,000 and 10% figures here are defaults, and changing one of them means reworking this
// text. The "Wrote ..." line is left out because it appears with --write alone.
const char* const AMD_REPORT =
    "AMD buy, oversold bounce, entry 41.20\n"
    "Stop 40.10. Target 44.00.\n"
    "Sized at 41.20 (the plan's entry). Risk 1.10 a share (entry 41.20 minus stop 40.10). Reward:risk 2.55.\n"
    "\n"
    "Limits (whole shares; the smallest one wins):\n"
    "  max loss      $50 max loss / 1.10 risk a share                            45 shares  <- binds\n"
    "  position cap  75% of $10,000 = $7,500 / 41.20                            182 shares\n"
    "  max order     $4,000 / 41.20                                              97 shares\n"
    "  cash          budget $10,000 minus the $1,000 cash buffer = $9,000 / 41.20 218 shares\n"
    "\n"
    "Size: 45 shares of AMD = $1,854 at 41.20. Max loss at the stop: 45 x 1.10 = $49.50.\n"
    "A stop is an order, not a promise: in a fast market it can fill below 40.10.\n"
    "\n"
    "Proposed bracket order (place_stock_order arguments, nothing has been placed):\n"
    "  buy 45 AMD, market, day, take-profit 44.00, stop-loss 40.10\n"
    "Flat by 15:55 New York: anything still open then gets closed (trader-alerts rings, trader-broker flatten).\n"
    "\n"
    "Next: viride-diro checks it, then trader-broker asks you yes or no.\n"
    "Education and tooling, not financial advice.\n";

// Keeps one plan and one clock and changes a single input per case, so a different result can be
// traced to that input. --now is New York time while created_at is UTC, which is why 10:15 becomes
// 14:15Z in October.
TEST(DayTradeBudget, PlanIntoOneBracketOrder) {
  // The smallest set of files that gives an order: a plan and a budget. No prices or portfolio
  // file is present, so the base case sizes at the plan's entry and takes its cash limit from the
  // budget less the buffer.
  const std::vector<std::pair<std::string, std::string>> base = {{"trader/plan.json", AMD_PLAN},
                                                                 {"trader/config.json", R"({"budget": 10000})"}};
  // Puts the base files in front of the extra ones. The order matters for the case that brings its
  // own trader/config.json: the path is then listed twice, and the expected $1 limit depends on
  // the later entry replacing the earlier one.
  auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
    more.insert(more.begin(), base.begin(), base.end());
    return more;
  };
  // The price cases sit on the 15-minute edge: at 14:15Z a quote from 14:00:00 is used and one
  // from 13:59:59 is not. A higher price widens the risk to 1.40, so 50 would cover 35 shares
  // instead of 45. The quote time without a zone would look five minutes old if read as UTC; it is
  // passed over and the older as_of decides. Cash of 1,500 buys at most 36 shares, below the 45
  // the loss limit allows. With a $1 limit not even one share fits, and that answer goes to stdout
  // with exit code 1.
  zt::run_cli_cases({
      {.name = "the worked example, written",
       .args = db({"--now", "2026-10-19 10:15", "--write"}),
       .files = with({}),
       .out = exact(std::string(AMD_REPORT) + "Wrote 1 proposed bracket order to trader/orders.json\n"),
       .err = exact(""),
       .files_after = {{"trader/orders.json", exact(R"J({
  "created_by": "davivo-rorevu",
  "created_at": "2026-10-19T14:15:00Z",
  "status": "proposed",
  "paper": true,
  "note": "Proposals only. Nothing is placed until viride-diro passes each order and you say yes to it in the chat.",
  "source": "trader/plan.json (AMD bounce 2026-10-19)",
  "orders": [
    {
      "symbol": "AMD",
      "side": "buy",
      "qty": "45",
      "type": "market",
      "time_in_force": "day",
      "order_class": "bracket",
      "take_profit_limit_price": "44.00",
      "stop_loss_stop_price": "40.10",
      "why": "oversold bounce on AMD: 45 shares, bound by your $50 max loss per trade (45 x 1.10 = $49.50 at the stop)",
      "plan": {
        "entry": 41.2,
        "stop": 40.1,
        "target": 44.0,
        "risk_per_share": 1.1,
        "max_loss": 49.5,
        "setup": "bounce",
        "entry_time": "",
        "flat_by": "15:55"
      }
    }
  ]
}
)J")}}},
      {.name = "a fresh price above the entry sizes at that price, with a note",
       .args = db({"--now", "2026-10-19 10:15", "--json"}),
       .files = with({{"trader/prices.json",
                       R"({"prices": {"AMD": 41.5}, "detail": {"AMD": {"time": "2026-10-19T14:00:00Z"}}})"}}),
       .out = contains(R"("notes": [
    "AMD last 41.50 (as of 10:00 New York) is above the plan's entry 41.20, so the risk is bigger: sized at 41.50."
  ])")},
      {.name = "an old price is not used",
       .args = db({"--now", "2026-10-19 10:15"}),
       .files = with({{"trader/prices.json",
                       R"({"prices": {"AMD": 41.5}, "detail": {"AMD": {"time": "2026-10-19T13:59:59Z"}}})"}}),
       .out = contains("Stop 40.10. Target 44.00.\nAMD in trader/prices.json is from 2026-10-19 09:59 New York: not "
                       "used (older than 15 minutes). Sized at the plan's entry.\nSized at 41.20 (the plan's entry).")},
      {.name = "a quote time without a zone does not make a price fresh",
       .args = db({"--now", "2026-10-19 10:15"}),
       .files = with({{"trader/prices.json", R"({"as_of": "2026-10-18T20:00:00Z", "prices": {"AMD": 41.5},
                        "detail": {"AMD": {"time": "2026-10-19 14:10:00"}}})"}}),
       .out = contains("AMD in trader/prices.json is from 2026-10-18 16:00 New York: not used")},
      {.name = "a limit price at the plan's entry",
       .args = db({"--now", "2026-10-19 10:15", "--limit"}),
       .files = with({}),
       .out = contains("  buy 45 AMD, limit 41.20, day, take-profit 44.00, stop-loss 40.10\n")},
      {.name = "cash binds",
       .args = db({"--now", "2026-10-19 10:15", "--json"}),
       .files = with({{"trader/portfolio.json", R"({"cash": "1500"})"}}),
       .out = contains(R"("bound_by": "cash",)")},
      {.name = "a stop too far: no order, nothing written",
       .args = db({"--now", "2026-10-19 10:15", "--write"}),
       .files = with({{"trader/config.json", R"({"budget": 10000, "max_loss_per_trade_usd": 1})"}}),
       .out = contains("\nNo order: one share risks $1.10 (entry 41.20 minus stop 40.10), more than your $1 max loss per "
                       "trade. No order. Skip this trade, or plan a closer stop with vedudi-dido.\nEducation and tooling, "
                       "not financial advice.\n"),
       .exit_code = 1,
       .files_after = {{"trader/orders.json", absent()}}},
  });
}

// Covers input that must stop the tool before any sizing is reported. Unlike the too-wide stop
// above, which is an answer about a valid plan and goes to stdout, these are input errors and are
// expected on stderr.
TEST(DayTradeBudget, Refusals) {
  // Pairs the given plan text with a working budget, so the refusal can't come from a missing
  // budget and must come from the plan or the options under test.
  auto plan = [](const std::string& p) {
    return std::vector<std::pair<std::string, std::string>>{{"trader/plan.json", p},
                                                            {"trader/config.json", R"({"budget": 10000})"}};
  };
  // The order of checks shows in two cases: --top without weights is reported although there is no
  // plan either, and the plans without a date still reach their own price or side error. The bare
  // NaN has to get through the JSON reader to be refused as an entry. Side is trimmed and lowered,
  // so " SELL" is quoted back as 'sell'. The stop of 99.999 is compared after rounding to cents;
  // taken raw, its risk of 0.001 would let a 50 loss limit allow 50,000 shares.
  zt::run_cli_cases({
      {.name = "no plan", .args = db({}),
       .err = exact("size: no plan (run vedudi-dido first, or use --weights for a split) at trader/plan.json\n"),
       .exit_code = 1},
      {.name = "yesterday's plan", .args = db({"--now", "2026-10-20 09:50"}), .files = plan(AMD_PLAN),
       .err = exact("size: the plan is for 2026-10-19 and today is 2026-10-20 in New York: make a new plan with vedudi-dido\n"),
       .exit_code = 1},
      {.name = "a NaN entry is no entry", .args = db({"--now", "2026-10-19 10:15"}),
       .files = plan(R"({"symbol": "AMD", "entry": NaN, "stop": 40.1, "target": 44})"),
       .err = exact("size: the plan needs a positive entry (run vedudi-dido); a bracket order needs entry, stop and target\n"),
       .exit_code = 1},
      {.name = "a short plan", .args = db({"--now", "2026-10-19 10:15"}),
       .files = plan(R"({"symbol": "AMD", "side": " SELL", "entry": 41, "stop": 40, "target": 44})"),
       .err = exact("size: this pack sizes long (buy) day trades only; the plan says 'sell'\n"), .exit_code = 1},
      {.name = "a stop that rounds onto the entry", .args = db({"--now", "2026-10-19 10:15"}),
       .files = plan(R"({"symbol": "AMD", "entry": 100, "stop": 99.999, "target": 104})"),
       .err = exact("size: the stop 100.00 is not below the entry 100.00; a long trade needs its stop underneath\n"),
       .exit_code = 1},
      {.name = "a bad limit", .args = db({"--now", "2026-10-19 10:15", "--limit", "nan"}), .files = plan(AMD_PLAN),
       .err = exact("size: --limit wants a price, like --limit 364.00\n"), .exit_code = 1},
      {.name = "weights options without weights", .args = db({"--top", "3"}),
       .err = exact("size: --top, --whole-shares and --cents work with --weights or --targets\n"), .exit_code = 1},
      {.name = "bad --now", .args = db({"--now", "soon"}), .files = plan(AMD_PLAN),
       .err = exact("size: --now wants a time like \"2026-10-19 10:15\" (New York) or ...Z (UTC)\n"), .exit_code = 1},
  });
}

// Checks what the day-trade command changes when it splits a budget by weights: whole shares
// without asking for them, a 75% cap, a warning that the buys carry no stop, and "of the split" as
// the reason in the orders file. No plan file is supplied, so this mode must not need one.
TEST(DayTradeBudget, WeightsMode) {
  // Plain rounding down would give AAPL 5 shares from 1,080 and KO 11 from 720, leaving 164.40.
  // That still pays for two more KO at 62.10 but not for another AAPL at 190.50, so KO ends at 13
  // and 40.20 stays idle, less than either price. KO's 807.30 is above its 40% slice yet well
  // under the 1,500 cap. The orders file is listed twice in files_after because each entry checks
  // one fragment: the UTC time taken from --now, and the reason text.
  zt::run_cli_cases({
      {.name = "whole shares by default, day-trade words",
       .args = db({"--weights", "AAPL=60,KO=40", "--budget", "2000", "--prices", "p.json", "--write", "--now",
                   "2026-10-19 10:15"}),
       .files = {{"p.json", R"({"AAPL": 190.5, "KO": 62.1})"}},
       .out = exact("Budget $2,000, cash buffer 10% = $200, investing $1,800, cap 75% = $1,500 per stock\n\n"
                    "ticker  name                     weight     dollars      price     shares  note\n"
                    "AAPL                             60.00%     $952.50    $190.50          5\n"
                    "KO                               40.00%     $807.30     $62.10         13\n"
                    "        invested                          $1,759.80\n"
                    "        cash buffer                            $200\n"
                    "        left idle                            $40.20\n\n"
                    "Left idle $40.20: whole shares do not divide evenly\n\n"
                    "Proposed orders (place_stock_order arguments, nothing has been placed):\n"
                    "  buy AAPL qty \"5\", market, day\n  buy KO qty \"13\", market, day\n\n"
                    "These buys have no stop. viride-diro blocks them while \"require_stop\" is true and applies your "
                    "day-trade limits to every buy.\n"
                    "Next: viride-diro checks every order, then trader-broker asks you yes or no for each one.\n"
                    "Education and tooling, not financial advice.\n"
                    "Wrote 2 proposed orders to trader/orders.json\n"),
       .files_after = {{"trader/orders.json", contains("\"created_at\": \"2026-10-19T14:15:00Z\"")},
                       {"trader/orders.json", contains("\"why\": \"60.00% of the split\"")}}},
  });
}

}  // namespace
