// davivo-rorevu/size through the real binary: weights from files and the
// command line, the cap and its redistribution, minimum-order drops, whole
// shares, the orders document and the refusals that write nothing.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/tool_calls.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;

// Puts the tool name in front of each case's arguments through zt::tool_args, so a case lists just
// its own flags. The vector is taken by value and moved on, which lets callers pass a braced list.
std::vector<std::string> sz(std::vector<std::string> w) { return zt::tool_args("davivo-rorevu/size", std::move(w)); }

// Closing text of the plain report, kept apart because the "Wrote ..." line of a --write run comes
// after it. The leading newline makes the blank line between the order list and "Next:", so a
// report joined to it must end its last order line with a single newline.
const char* const TAIL =
    "\nNext: viride-diro checks every order, then trader-broker asks you yes or no for each one.\n"
    "Education and tooling, not financial advice.\n";

// Follows one run from weights to the written orders, then varies one rule per case. The first
// case compares stdout, stderr and the orders file byte for byte, so a change in wording, column
// width or key order fails here. The last two look for a fragment, because they care about a
// single decision.
TEST(BudgetSize, WholeSharesCopyingTargets) {
  // The entries are uneven on purpose: "symbol" and "pct" stand in for "ticker" and "weight", one
  // ticker is lower case, one weight is text, and KO has no name, which leaves its column blank.
  // The weights add up to 110, but the report shows 40, 35 and 25 percent, because TSLA is removed
  // before the shares of the total are worked out. The long name is cut to 22 characters in the
  // table.
  const std::string targets = R"({"source": "Acme Capital 13F 2026Q2", "weights": [
    {"ticker": "AXP", "name": "Northwind Trading Company", "weight": 40},
    {"ticker": "AAPL", "name": "Apple", "weight": 35},
    {"symbol": "ko", "pct": "25"},
    {"ticker": "TSLA", "weight": 10}]})";
  // In the first case 9,000 is invested and a stock may hold 2,500. AXP (3,600) and AAPL (3,150)
  // hit that cap, and the excess lifts KO from 2,250 to 2,500, so it gets 40 shares instead of 36.
  // Rounding down spends 7,066.35 and leaves 1,933.65 idle. ZOLVA_TOOL_NOW pins created_at. In the
  // second, B and C are judged in the same pass: had C been resized after B left, its slice would
  // be 2.04, not 2. The quoted "false" must give paper false, although the default is true. A top
  // of -1 drops the last of four.
  zt::run_cli_cases({
      {.name = "whole shares at the cap, blocked ticker written as one text",
       .args = sz({"--prices", "p.json", "--whole-shares", "--write"}),
       .files = {{"trader/targets.json", targets},
                 {"p.json", R"({"prices": {"AXP": 421.17, "aapl": 190.5, "KO": 62.1, "TSLA": "nan"}})"},
                 {"trader/config.json", R"({"budget": 10000, "blocked": " tsla"})"}},
       .out = exact(std::string("Copying: Acme Capital 13F 2026Q2\n"
                                "Budget $10,000, cash buffer 10% = $1,000, investing $9,000, cap 25% = $2,500 per stock\n\n"
                                "ticker  name                     weight     dollars      price     shares  note\n"
                                "AXP     Northwind Trading Comp   40.00%   $2,105.85    $421.17          5  capped at 25%\n"
                                "AAPL    Apple                    35.00%   $2,476.50    $190.50         13  capped at 25%\n"
                                "KO                               25.00%      $2,484     $62.10         40  capped at 25%\n"
                                "        invested                          $7,066.35\n"
                                "        cash buffer                          $1,000\n"
                                "        left idle                         $1,933.65\n\n"
                                "Left idle $1,933.65: whole shares do not divide evenly\n"
                                "Dropped TSLA: on your blocked list\n\n"
                                "Proposed orders (place_stock_order arguments, nothing has been placed):\n"
                                "  buy AXP qty \"5\", market, day\n  buy AAPL qty \"13\", market, day\n"
                                "  buy KO qty \"40\", market, day\n") +
                    TAIL + "Wrote 3 proposed orders to trader/orders.json\n"),
       .err = exact(""),
       .files_after = {{"trader/orders.json", exact(R"({
  "created_by": "davivo-rorevu",
  "created_at": "2026-03-02T09:30:05",
  "status": "proposed",
  "paper": true,
  "note": "Proposals only. Nothing is placed until viride-diro passes each order and you say yes to it in the chat.",
  "source": "Acme Capital 13F 2026Q2",
  "orders": [
    {
      "symbol": "AXP",
      "side": "buy",
      "qty": "5",
      "type": "market",
      "time_in_force": "day",
      "why": "40.00% of the stock sleeve, copying Acme Capital 13F 2026Q2; capped at 25% of the $10,000 budget"
    },
    {
      "symbol": "AAPL",
      "side": "buy",
      "qty": "13",
      "type": "market",
      "time_in_force": "day",
      "why": "35.00% of the stock sleeve, copying Acme Capital 13F 2026Q2; capped at 25% of the $10,000 budget"
    },
    {
      "symbol": "KO",
      "side": "buy",
      "qty": "40",
      "type": "market",
      "time_in_force": "day",
      "why": "25.00% of the stock sleeve, copying Acme Capital 13F 2026Q2; capped at 25% of the $10,000 budget"
    }
  ]
}
)")}},
       .env = {{"ZOLVA_TOOL_NOW", "2026-03-02T09:30:05"}, {"TZ", "UTC"}}},
      {.name = "minimum-order drops, one pass at a time",
       .args = sz({"--weights", "A=96, b = 2 ,C=2,", "--budget", "100", "--config", "c.json"}),
       .files = {{"c.json", R"({"cash_buffer_pct": 0, "max_position_pct": 100, "paper": "false"})"}},
       .out = exact(std::string("Budget $100, cash buffer 0% = $0, investing $100, cap 100% = $100 per stock\n\n"
                                "ticker  name                     weight     dollars  note\n"
                                "A                               100.00%        $100\n"
                                "        invested                               $100\n"
                                "        cash buffer                              $0\n"
                                "        left idle                                $0\n"
                                "Dropped B: its slice ($2) is under your $5 minimum order\n"
                                "Dropped C: its slice ($2) is under your $5 minimum order\n\n"
                                "Proposed orders (place_stock_order arguments, nothing has been placed):\n"
                                "  buy A notional \"100\", market, day\n") +
                    TAIL)},
      {.name = "a text paper flag is not a paper account",
       .args = sz({"--weights", "A=1", "--budget", "100", "--config", "c.json", "--write", "o/x.json", "--json"}),
       .files = {{"c.json", R"({"paper": "false"})"}},
       .out = contains("\"notional\": \"25\""),
       .files_after = {{"o/x.json", contains("\"paper\": false,")}}},
      {.name = "top and cents",
       .args = sz({"--weights", "A=50,B=30,C=30,D=20", "--top", "-1", "--budget", "1000", "--cents", "--json"}),
       .out = contains(R"("dropped": [
      {
        "ticker": "D",
        "reason": "outside the top -1"
      }
    ])")},
  });
}

// Each refusal must exit with an error, print its reason on stderr alone and leave an earlier
// orders file as it was. Every case goes through keep, which adds those shared expectations, so an
// entry holds just the input and the message that make it different.
TEST(BudgetSize, RefusalsWriteNothing) {
  // Stands for proposals from an earlier run. Comparing it exactly afterwards catches a tool that
  // empties or rewrites the file before it has finished checking its input.
  const std::string old = "{\"orders\": [\"keep me\"]}\n";
  // Works on its own copy of the case and returns it. It overwrites any stdout expectation with an
  // empty one and turns an exit code of 0 into 1, so a case may still ask for another non-zero
  // code. --write goes on last because it can take a path, as "o/x.json" does in the test above;
  // with nothing after it, the default trader/orders.json is the target, the same file that was
  // seeded.
  auto keep = [&](zt::CliCase c) {
    c.files.push_back({"trader/orders.json", old});
    c.files_after.push_back({"trader/orders.json", exact(old)});
    c.out = exact("");
    if (c.exit_code == 0) c.exit_code = 1;
    c.args.push_back("--write");
    return c;
  };
  // Unusable numbers count as missing: a NaN budget gives the no-budget message, and a price of -5
  // puts AAPL in the same list as KO, which has no price at all. A cash buffer of 100 is refused,
  // while the test above accepts 0. In the last case the cap is 25% of 1,000, or 250, and a share
  // costs 1,250, so zero whole shares fit and no order is left to propose.
  zt::run_cli_cases({
      keep({.name = "no budget", .args = sz({"--weights", "A=1"}),
            .err = exact("size: no budget: pass --budget or set \"budget\" in trader/config.json\n")}),
      keep({.name = "a NaN budget is no budget", .args = sz({"--weights", "A=1", "--budget", "nan"}),
            .err = exact("size: no budget: pass --budget or set \"budget\" in trader/config.json\n")}),
      keep({.name = "a NaN weight is no weight", .args = sz({"--weights", "A=nan", "--budget", "10"}),
            .err = exact("size: weight for A is not a number: 'nan'\n")}),
      keep({.name = "missing targets", .args = sz({"--budget", "10"}),
            .err = exact("size: no targets file (run trader-rovodaz, or pass --weights) at trader/targets.json\n")}),
      keep({.name = "everything blocked", .args = sz({"--weights", "aapl=1", "--budget", "10", "--config", "c.json"}),
            .files = {{"c.json", R"({"blocked": ["AAPL"]})"}},
            .err = exact("size: nothing to size: no weights left after the blocked list\n")}),
      keep({.name = "whole shares with a negative price", .args = sz({"--weights", "AAPL=1,KO=1", "--budget", "100",
                                                                      "--prices", "p.json", "--whole-shares"}),
            .files = {{"p.json", R"({"AAPL": -5})"}},
            .err = exact("size: whole shares need a price for: AAPL, KO (add them to trader/prices.json, e.g. with "
                         "trader-alerts: alerts quote AAPL KO --write)\n")}),
      keep({.name = "cash buffer out of range", .args = sz({"--weights", "A=1", "--budget", "10", "--config", "c.json"}),
            .files = {{"c.json", R"({"cash_buffer_pct": 100})"}},
            .err = exact("size: cash_buffer_pct must be between 0 and 100\n")}),
      keep({.name = "pair without =", .args = sz({"--weights", "AAPL", "--budget", "10"}),
            .err = exact("size: --weights wants TICKER=WEIGHT pairs, got 'AAPL'\n")}),
      keep({.name = "one share costs more than the slice",
            .args = sz({"--weights", "BRK=1", "--budget", "1000", "--prices", "p.json", "--whole-shares"}),
            .files = {{"p.json", R"({"BRK": 1250})"}},
            .err = exact("size: every slice is under your minimum order; raise the budget or hold fewer stocks\n")}),
  });
}

}  // namespace
