// trader-rebalance/rebalance through the real binary: the worked plan with
// its scaled dollar buy and the proposals file, the position cap, whole-share
// and untracked sells, and the refusals that print nothing and write nothing.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/tool_calls.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;

// Runs the rebalance command on small sets of input files and compares its printed text, error
// text, exit code and the files it leaves behind. A run reads holdings, prices, target weights and
// settings, prints a drift table with proposed orders, and with --write also saves those orders.
// The cases expect exit code 0 when there are orders, 1 when nothing is to be traded or the run is
// refused, and 2 for a usage error. The helper rb puts the tool's name before a case's arguments,
// and example_files supplies the base input that the worked plan uses as is and the refusals
// alter.
std::vector<std::string> rb(std::vector<std::string> w) { return zt::tool_args("trader-rebalance/rebalance", std::move(w)); }

// Fixes the time that ends up in created_at. The proposals file is compared as a whole, so with
// the real clock that comparison would fail on each run.
const std::vector<std::pair<std::string, std::string>> CLOCK = {{"ZOLVA_TOOL_NOW", "2026-03-02T09:30:05"}, {"TZ", "UTC"}};

// The closing text of a printed plan. It begins with a line break to form the blank line after the
// plan, and the "Wrote" line comes after it when a file is saved.
const char* const TAIL =
    "\nSelling can realize a taxable gain: check trader-tax (lots sell) first. Then viride-diro checks every order and trader-broker asks "
    "you yes or no for each one.\nEducation and tooling, not financial advice.\n";

// The input mixes spellings that must meet under one symbol: ticker and symbol keys, upper and
// lower case, and BBB's shares given as lots of 2 and 3. It is worth 500 + 1,000 + 500 = 2,000
// dollars. The cap of 100 percent keeps the position limit out of the arithmetic.
std::vector<std::pair<std::string, std::string>> example_files() {
  return {{"trader/portfolio.json", R"({"cash": 500, "positions": [{"ticker": "aaa", "shares": 10}, {"symbol": "BBB", "lots": [{"shares": 2}, {"shares": 3}]}]})"},
          {"trader/prices.json", R"({"as_of": "2026-03-02", "prices": {"AAA": 100, "bbb": 100}})"},
          {"trader/targets.json", R"({"weights": {"AAA": 50, "BBB": 50}})"},
          {"trader/config.json", R"({"max_position_pct": 100})"}};
}

// The buffer is 200 of the 2,000 dollars, so equal weights share 1,800 and each target is 900, or
// 45 percent. AAA is 5.00 points over, exactly the band, and is held. BBB at 500 needs 400, but
// cash of 500 less the buffer leaves 300, so the buy is scaled to 75 percent. A bare --write saves
// to trader/orders.json, where the amount is text, not a number.
TEST(Rebalance, WorkedPlanScalesTheBuyAndWritesTheProposals) {
  // In the second case BBB's drift of 20 points lies inside a band of 25. With no orders the exit
  // code is 1, and the path given to --write must not exist afterwards, so an empty plan does not
  // create a file.
  zt::run_cli_cases({
      {.name = "worked example",
       .args = rb({"--write"}),
       .files = example_files(),
       .out = exact(std::string("Account $2,000 (cash $500, buffer $200, cap $2,000 per stock), band 5 points\n\n"
                                "ticker      shares      price       value     now %  target %    drift  action\n"
                                "AAA             10       $100      $1,000    50.00%    45.00%    +5.00  hold\n"
                                "BBB              5       $100        $500    25.00%    45.00%   -20.00  buy\n\n"
                                "Proposed orders, sells first (place_stock_order arguments, nothing has been placed):\n"
                                "  buy BBB notional \"300\", market, day  (about $300)\n"
                                "Cash after, if all of them fill: about $200.\n"
                                "Note: buys scaled to 75%: only $300 is free above your $200 cash buffer\n") +
                    TAIL + "Wrote 1 proposed order(s) to trader/orders.json.\n"),
       .err = exact(""),
       .exit_code = 0,
       .files_after = {{"trader/orders.json", exact(R"J({
  "created_by": "trader-rebalance",
  "created_at": "2026-03-02T09:30:05",
  "status": "proposed",
  "paper": true,
  "note": "Proposals only, sells first. Nothing is placed until viride-diro passes each order and you say yes to it in the chat.",
  "prices_as_of": "2026-03-02",
  "orders": [
    {
      "symbol": "BBB",
      "side": "buy",
      "notional": "300",
      "type": "market",
      "time_in_force": "day",
      "why": "drifted -20.0 points from its 45.0% target (band 5)"
    }
  ]
}
)J")}},
       .env = CLOCK},
      {.name = "json form and a wider band: nothing to trade, nothing written",
       .args = rb({"--band", "25", "--write", "out/o.json", "--json"}),
       .files = example_files(),
       .out = contains("  \"orders\": [],\n  \"notes\": [],\n  \"cash_after\": 500.0\n}\n"),
       .err = exact(""),
       .exit_code = 1,
       .files_after = {{"out/o.json", absent()}}},
  });
}

// First case: the weights 50, 30 and 20 meet a cap of 30. A is cut to 30, and its surplus lifts C
// from 20 to 30. The last 10 has nowhere to go, so 90 of the 100 dollars is spent and 10 stays as
// cash. Its prices are a plain map and its targets a list, so both of these shapes must keep
// working.
TEST(Rebalance, CapsSellsAndWholeShares) {
  // Second case: 3.99996 shares display as 4, but the order is cut to 3.9999, since rounding up
  // would sell more than is held. That brings 399.99, which pays for a buy of 399. Third case:
  // weights of 3 to 1 mean 75 and 25 percent, and the cap moves them to 60 and 40. BIG sells 660 /
  // 30 = 22 shares. PRICY wants 1,560, is cut to the 1,000 maximum and gets one whole share at
  // 950, leaving 900 + 660 - 950 = 610.
  zt::run_cli_cases({
      {.name = "every target capped at 30 of a 100 budget; 10 stays unassigned",
       .args = rb({"--json"}),
       .files = {{"trader/portfolio.json", R"({"cash": 100})"},
                 {"trader/prices.json", R"({"A": 1, "B": 2, "C": 3})"},
                 {"trader/targets.json", R"([{"ticker": "a", "weight": 50}, {"symbol": "B", "weight": 30}, {"ticker": "c", "weight": 20}])"},
                 {"trader/config.json", R"({"max_position_pct": 30, "cash_buffer_pct": 0})"}},
       .out = contains("\"notes\": [],\n  \"cash_after\": 10.0\n}\n"),
       .exit_code = 0},
      {.name = "a text blocked list blocks that ticker; an untracked odd holding is never offered past what is held",
       .args = rb({"--sell-untracked"}),
       .files = {{"trader/portfolio.json", R"({"cash": 0, "positions": [{"ticker": "XOM", "shares": 3.99996}, {"ticker": "AAA", "shares": 10}]})"},
                 {"trader/prices.json", R"({"XOM": 100, "AAA": 100, "TSLA": 5})"},
                 {"trader/targets.json", R"({"AAA": 1, "TSLA": 1})"},
                 {"trader/config.json", R"({"blocked": "tsla", "max_position_pct": 100, "cash_buffer_pct": 0})"}},
       .out = exact(std::string("Account $1,400 (cash $0, buffer $0, cap $1,400 per stock), band 5 points\n\n"
                                "ticker      shares      price       value     now %  target %    drift  action\n"
                                "AAA             10       $100      $1,000    71.43%   100.00%   -28.57  buy\n"
                                "XOM              4       $100        $400    28.57%     0.00%   +28.57  sell all\n\n"
                                "Proposed orders, sells first (place_stock_order arguments, nothing has been placed):\n"
                                "  sell XOM qty \"3.9999\", market, day  (about $400)\n"
                                "  buy AAA notional \"399\", market, day  (about $399)\n"
                                "Cash after, if all of them fill: about $1.\n") +
                    TAIL),
       .exit_code = 0},
      {.name = "whole shares, the position cap and the max-order cut",
       .args = rb({"--band", "2.5"}),
       .files = {{"trader/portfolio.json", R"({"cash": 900, "positions": [{"ticker": "BIG", "shares": 100}]})"},
                 {"trader/prices.json", R"({"BIG": 30, "PRICY": 950})"},
                 {"trader/targets.json", R"({"BIG": 3, "PRICY": 1})"},
                 {"trader/config.json", R"({"fractional": false, "max_order_usd": 1000, "max_position_pct": 60, "cash_buffer_pct": 0})"}},
       .out = exact(std::string("Account $3,900 (cash $900, buffer $0, cap $2,340 per stock), band 2.50 points\n\n"
                                "ticker      shares      price       value     now %  target %    drift  action\n"
                                "BIG            100        $30      $3,000    76.92%    60.00%   +16.92  sell\n"
                                "PRICY            0       $950          $0     0.00%    40.00%   -40.00  buy\n\n"
                                "Proposed orders, sells first (place_stock_order arguments, nothing has been placed):\n"
                                "  sell BIG qty \"22\", market, day  (about $660)\n"
                                "  buy PRICY qty \"1\", market, day  (about $950)\n"
                                "Cash after, if all of them fill: about $610.\n"
                                "Note: PRICY buy cut to your $1,000 max order; run again after it fills\n") +
                    TAIL),
       .exit_code = 0},
  });
}

// A refusal must leave standard output empty, explain itself in one line on standard error and
// keep an existing proposals file byte for byte.
TEST(Rebalance, RefusalsPrintNothingAndKeepTheProposals) {
  // The content is unlike a real plan, so any rewrite by the tool would show up in the comparison.
  const std::string old_orders = "{\"orders\": [\"keep me\"]}\n";
  // Builds a case's files from the working example plus the old proposals. A change whose path is
  // already present replaces that file's text, and a new path is appended, so no path is listed
  // twice.
  auto with = [&](std::vector<std::pair<std::string, std::string>> changes) {
    auto files = example_files();
    files.emplace_back("trader/orders.json", old_orders);
    for (auto& c : changes) {
      bool set = false;
      for (auto& f : files)
        if (f.first == c.first) f.second = c.second, set = true;
      if (!set) files.push_back(c);
    }
    return files;
  };
  // A row holds just what differs from the working example, so the expected message can be traced
  // to that one difference.
  struct R {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> changes;
    std::string err;
  };
  // NaN and negative prices both count as missing and are listed in one message. The cap must be
  // above 0 and may be 100, while the buffer may be 0 but must stay below 100. A bad band is
  // reported under the name it came from, either the --band option or the rebalance_band_pct
  // setting.
  std::vector<R> rs = {
      {"no targets file", {"--targets", "none.json"}, {}, "rebalance: no targets at none.json\n"},
      {"empty portfolio path", {"--portfolio", ""}, {}, "rebalance: no portfolio (your holdings and cash) at \n"},
      {"config with a byte-order mark", {}, {{"trader/config.json", "\xEF\xBB\xBF{}"}},
       "rebalance: trader/config.json is not valid JSON: Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)\n"},
      {"only blocked targets", {}, {{"trader/config.json", R"({"blocked": ["aaa", "BBB"]})"}},
       "rebalance: no target weights (run trader-rovodaz, or write trader/targets.json)\n"},
      {"missing, NaN and negative prices", {}, {{"trader/prices.json", R"({"AAA": NaN, "BBB": -3})"}},
       "rebalance: no price for AAA, BBB: add to trader/prices.json (trader-alerts: alerts quote AAA BBB --write)\n"},
      {"empty account", {}, {{"trader/portfolio.json", R"({"cash": 0})"}},
       "rebalance: the account is empty: nothing to rebalance (davivo-rorevu sizes a first buy)\n"},
      {"a zero position cap", {}, {{"trader/config.json", R"({"max_position_pct": 0})"}},
       "rebalance: max_position_pct must be above 0 and at most 100, got 0\n"},
      {"a negative cash buffer", {}, {{"trader/config.json", R"({"cash_buffer_pct": -5})"}},
       "rebalance: cash_buffer_pct must be from 0 to below 100, got -5\n"},
      {"a NaN band option", {"--band", "nan"}, {}, "rebalance: --band must be a number from 0, got nan\n"},
      {"a negative band setting", {}, {{"trader/config.json", R"({"rebalance_band_pct": -1})"}},
       "rebalance: rebalance_band_pct must be a number from 0, got -1\n"},
      {"an infinite minimum order", {}, {{"trader/config.json", R"({"min_order_usd": Infinity})"}},
       "rebalance: min_order_usd must be a number from 0, got inf\n"},
  };
  std::vector<zt::CliCase> cases;
  for (const R& r : rs) {
    std::vector<std::string> args = r.args;
    // Without this option the old file would survive whatever the tool did, and the check on it
    // would prove nothing.
    args.push_back("--write");
    cases.push_back({.name = r.name,
                     .args = rb(args),
                     .files = with(r.changes),
                     .out = exact(""),
                     .err = exact(r.err),
                     .exit_code = 1,
                     .files_after = {{"trader/orders.json", exact(old_orders)}}});
  }
  // Here x fails while the options are being parsed, which gives code 2. The nan in the table
  // above does parse as a float and is refused later by the range check, with code 1. Only part of
  // the error text is compared, so other usage output around it does not matter.
  cases.push_back({.name = "a band that is no number is a usage error", .args = rb({"--band", "x"}), .files = with({}), .out = exact(""),
                   .err = contains("rebalance: error: argument --band: invalid float value: 'x'"), .exit_code = 2});
  zt::run_cli_cases(cases);
}

}  // namespace
