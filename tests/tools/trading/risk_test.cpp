// viride-diro/check through the real binary: passes and refusals with their
// reasons, carried cash and holdings, duplicates, the daily limit, the
// verdict record and the fingerprint the ticket tools match on.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/tool_calls.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;

// Puts the tool's path in front of the words of a case, so each case lists only its flags. The
// words are taken by value and moved on, which lets a braced list be passed straight in.
std::vector<std::string> ck(std::vector<std::string> w) { return zt::tool_args("viride-diro/check", std::move(w)); }

// The closing lines the three cases with a blocked order share; the all-pass case ends with other
// text. It is a plain pointer, so the expected text before it is wrapped in std::string to make
// the + compile.
const char* const END_BLOCKED =
    "Blocked orders do not go to the broker. Fix the order or your rules, then check again.\n"
    "Education and tooling, not financial advice.\n";

// The first batch shows what carries over between orders. Order 1 costs 10 x 150 = $1,500, 15% of
// the $10,000 account, and passes. Order 2 is judged on top of it: $3,000 is 30%, over the 25%
// cap. Blocked orders spend nothing, so the cash ends at 10,000 - 1,500 = $8,500. Order 4 is sized
// by its limit price, 1 x $2, and falls under the $5 minimum. An order collects all its reasons
// instead of stopping at the first, as orders 6 and 7 show.
TEST(RiskCheck, VerdictsAndReasons) {
  // With no portfolio file, the budget stands in for both the cash and the account size. MSFT has
  // a price of "nan" on purpose: it must be refused with the same reason as XYZ, which has no
  // price entry.
  const std::vector<std::pair<std::string, std::string>> base = {
      {"trader/config.json", R"({"budget": 10000})"}, {"trader/prices.json", R"({"as_of": "2026-10-19T14:00:00Z", "prices": {"AAPL": 150, "MSFT": "nan"}})"}};
  // Builds the file list of one case. The extra files come in by value, so the lambda can grow its
  // own copy and leave the shared base untouched for the next case.
  auto with = [&](std::string orders, std::vector<std::pair<std::string, std::string>> more = {}) {
    // The base files go to the front so that a config.json given by a case comes after the base
    // one. The cases with a daily limit of 2 and a 50% cap depend on the later entry winning.
    more.insert(more.begin(), base.begin(), base.end());
    more.push_back({"trader/orders.json", orders});
    return more;
  };
  // No folder is passed, and the second case expects no risk.json although the first wrote one, so
  // the cases must not share a folder. In the broker log case two entries count for 2026-10-19;
  // the declined one and the one from the day before do not, so KO is stopped by the limit alone
  // and not as a duplicate. In the portfolio case the null share count is replaced by the lots, 1
  // + 1 = 2 shares, so selling 3 is short, and their costs add up to the $2,000 value.
  zt::run_cli_cases({
      {.name = "a batch judged order by order, the record written",
       .args = ck({"--today", "2026-10-19"}),
       .files = with(R"({"orders": [
          {"symbol": "  aapl ", "side": "Buy", "qty": "10"},
          {"symbol": "AAPL", "side": "buy", "qty": "10"},
          {"symbol": "XYZ", "side": "buy", "qty": 5},
          {"symbol": "AAPL261016C00200000", "side": "buy", "qty": "1", "type": "limit", "limit_price": "2"},
          {"symbol": "MSFT", "side": "buy", "qty": "2"},
          {"symbol": "KO", "side": "sell", "notional": "NaN"},
          {"symbol": "BTC/USD", "side": "hold", "qty": "1", "notional": "5"}]})"),
       .out = exact(std::string("PASS  #1 buy AAPL 10 shares\n"
                                "BLOCK #2 buy AAPL 10 shares\n"
                                "        - position: AAPL would be $3,000, 30.0% of the $10,000 account, over your 25% cap\n"
                                "        - duplicate: a second buy AAPL in this batch\n"
                                "BLOCK #3 buy XYZ 5 shares\n"
                                "        - price: no price for XYZ to size a 5-share order; add it to trader/prices.json "
                                "(trader-alerts: alerts quote XYZ --write)\n"
                                "        ~ send qty as a string (\"5\"), the way place_stock_order types it\n"
                                "BLOCK #4 buy AAPL261016C00200000 1 shares\n"
                                "        - asset: AAPL261016C00200000 is an option contract; options are off "
                                "(\"allow_options\": false)\n"
                                "        - size: $2 is under your $5 minimum order\n"
                                "BLOCK #5 buy MSFT 2 shares\n"
                                "        - price: no price for MSFT to size a 2-share order; add it to trader/prices.json "
                                "(trader-alerts: alerts quote MSFT --write)\n"
                                "BLOCK #6 sell KO $0\n"
                                "        - format: notional must be a positive number, got 'NaN'\n"
                                "        - short: selling more KO than you hold (0 shares); short selling is off\n"
                                "BLOCK #7 hold BTC/USD $5\n"
                                "        - format: side must be buy or sell, got 'hold'\n"
                                "        - format: give exactly one of qty or notional\n"
                                "        - asset: BTC/USD does not look like a US stock or ETF ticker; this pack trades "
                                "stocks and ETFs only\n"
                                "\n1 passed, 6 blocked. Cash after the passed orders: $8,500 (paper account).\n") +
                    END_BLOCKED),
       .exit_code = 1,
       .files_after = {{"trader/state/risk.json", contains("\"fingerprint\": \"0f54d8027077a52b\",")},
                       {"trader/state/risk.json", contains("\"cash_after\": 8500.0,\n  \"prices_as_of\": "
                                                           "\"2026-10-19T14:00:00Z\",\n  \"checked_at\": "
                                                           "\"2026-10-19T14:05:00\",\n  \"orders_file\": "
                                                           "\"trader/orders.json\"\n}\n")}},
       .env = {{"ZOLVA_TOOL_NOW", "2026-10-19T14:05:00"}, {"TZ", "UTC"}}},
      {.name = "the fingerprint of the broker fields only",
       .args = ck({"--no-write", "--json"}),
       .files = with(R"([{"symbol": "AAPL", "side": "buy", "qty": "10", "type": "market", "time_in_force": "day", "note": "x", "limit_price": null}])"),
       .out = contains("\"fingerprint\": \"1f6722b5275f0f7c\","),
       .files_after = {{"trader/state/risk.json", absent()}}},
      {.name = "placed today: duplicates whatever the case of the side, and the daily limit",
       .args = ck({"--today", "2026-10-19", "--no-write"}),
       .files = with(R"({"orders": [{"symbol": "AAPL", "side": "buy", "notional": "100"}, {"symbol": "KO", "side": "buy", "notional": "100"}]})",
                     {{"trader/state/broker.json", R"({"orders": [
                        {"status": "placed", "at": "2026-10-19T14:31:07Z", "symbol": "aapl", "side": "BUY"},
                        {"status": "placed", "date": "2026-10-19", "symbol": "MSFT", "side": "sell"},
                        {"status": "declined", "date": "2026-10-19", "symbol": "KO", "side": "buy"},
                        {"status": "placed", "date": "2026-10-18", "symbol": "KO", "side": "buy"}]})"},
                      {"trader/config.json", R"({"budget": 10000, "max_orders_per_day": 2, "paper": "no"})"}}),
       .out = exact(std::string("WARNING: LIVE account (\"paper\": false): these orders use real money\n\n"
                                "BLOCK #1 buy AAPL $100\n"
                                "        - duplicate: a buy AAPL was already placed today\n"
                                "        - daily limit: 2 placed today plus 0 passed earlier in this batch, your limit is 2 a day\n"
                                "BLOCK #2 buy KO $100\n"
                                "        - daily limit: 2 placed today plus 0 passed earlier in this batch, your limit is 2 a day\n"
                                "\n0 passed, 2 blocked. Cash after the passed orders: $10,000 (LIVE account).\n") +
                    END_BLOCKED),
       .exit_code = 1},
      {.name = "cash and buffer against a portfolio",
       .args = ck({"--no-write"}),
       .files = with(R"({"orders": [{"symbol": "AAPL", "side": "buy", "notional": "600"}, {"symbol": "MSFT", "side": "sell", "qty": "3"}]})",
                     {{"trader/portfolio.json", R"({"cash": "400", "positions": [{"ticker": "msft", "shares": null, "lots": [{"shares": 1, "cost": 1000}, {"shares": 1, "cost": 1000}]}]})"},
                      {"trader/config.json", R"({"max_position_pct": 50})"}}),
       .out = exact(std::string("WARNING: no price for MSFT: valued at its cost basis $2,000\n\n"
                                "BLOCK #1 buy AAPL $600\n"
                                "        - cash: needs $600 but only $400 cash; that would be margin (borrowed money)\n"
                                "BLOCK #2 sell MSFT 3 shares\n"
                                "        - price: no price for MSFT to size a 3-share order; add it to trader/prices.json "
                                "(trader-alerts: alerts quote MSFT --write)\n"
                                "        - short: selling more MSFT than you hold (2 shares); short selling is off\n"
                                "\n0 passed, 2 blocked. Cash after the passed orders: $400 (paper account).\n") +
                    END_BLOCKED),
       .exit_code = 1},
      {.name = "everything passes: exit 0",
       .args = ck({"--no-write"}),
       .files = with(R"({"orders": [{"symbol": "AAPL", "side": "buy", "qty": "2"}]})"),
       .out = exact("PASS  #1 buy AAPL 2 shares\n\n1 passed, 0 blocked. Cash after the passed orders: $9,700 (paper account).\n"
                    "Every order passed. trader-broker still asks you yes or no for each one.\n"
                    "Education and tooling, not financial advice.\n")},
  });
}

// Here no order is judged at all: the tool gives one line on stderr and exits 1. That is the same
// exit code as a batch with blocked orders, so a caller has to read the output to tell the two
// apart.
TEST(RiskCheck, Refusals) {
  // The cases follow the order in which inputs are needed. The empty batch has no budget either,
  // yet the complaint is about the orders, so those are looked at first. The bare NaN gets through
  // the JSON reader and is turned down only as a cash amount, since no comparison with NaN could
  // ever block an order. The byte-order mark stands before a valid empty list, so without that
  // check the message would be the one for an empty batch.
  zt::run_cli_cases({
      {.name = "no orders file",
       .args = ck({}),
       .err = exact("check: no orders file (run davivo-rorevu or trader-rebalance first) at trader/orders.json\n"),
       .exit_code = 1},
      {.name = "an empty batch",
       .args = ck({}),
       .files = {{"trader/orders.json", R"({"orders": []})"}},
       .err = exact("check: no orders in trader/orders.json\n"),
       .exit_code = 1,
       .files_after = {{"trader/state/risk.json", absent()}}},
      {.name = "nothing to check against",
       .args = ck({}),
       .files = {{"trader/orders.json", R"([{"symbol": "AAPL", "side": "buy", "qty": "1"}])"}},
       .err = exact("check: no trader/portfolio.json and no budget in the config: nothing to check the orders against\n"),
       .exit_code = 1},
      {.name = "a NaN cash is no cash",
       .args = ck({}),
       .files = {{"trader/orders.json", R"([{"symbol": "AAPL", "side": "buy", "qty": "1"}])"},
                 {"trader/portfolio.json", R"({"cash": NaN})"}},
       .err = exact("check: portfolio.json needs a \"cash\" number\n"),
       .exit_code = 1},
      {.name = "a byte-order mark",
       .args = ck({}),
       .files = {{"trader/orders.json", "\xEF\xBB\xBF[]"}},
       .err = contains("check: trader/orders.json is not valid JSON: Unexpected UTF-8 BOM"),
       .exit_code = 1},
  });
}

// The size limit has to act before the log is loaded, and the refusal must come before any verdict
// is recorded.
TEST(RiskCheck, AHugeBrokerLogIsRefusedUnread) {
  // A sparse file: its size says 257 MiB without taking the disk or the time.
  zt::TempDir dir;
  // resize_file only works on a file that exists, so an empty one is created first.
  zt::write_file(dir.path + "/trader/state/broker.json", "");
  // 257 << 20 is 269,484,032 bytes, one MiB over the limit.
  std::filesystem::resize_file(dir.path + "/trader/state/broker.json", 257ull << 20);
  // The orders and the budget are valid, so the log's size is the only thing left to refuse. The
  // folder is passed as the last argument because the case must run where the large log lies; in a
  // fresh folder the tool would find no log and judge the order.
  zt::run_cli_cases({{.name = "over 256 MiB",
                      .args = ck({}),
                      .files = {{"trader/orders.json", R"([{"symbol": "AAPL", "side": "buy", "qty": "1"}])"},
                                {"trader/config.json", R"({"budget": 1000})"}},
                      .err = exact("check: trader/state/broker.json is larger than 256 MiB\n"),
                      .exit_code = 1,
                      .files_after = {{"trader/state/risk.json", absent()}}}},
                    dir.path);
}

}  // namespace
