// The ticket tools through the real binary with the clock pinned: a day trade
// sized, checked, shown, approved, filled into the portfolio and flattened;
// the strict reading of a yes; declines, results, fills and the log; and the
// refusals that keep every file as it was.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/tool_calls.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;

// 14:15 UTC is 10:15 in New York on this day, four hours behind, which is why the day-trade
// records read 10:15:00-04:00.
const std::pair<std::string, std::string> AT_1015 = {"ZOLVA_TOOL_NOW", "2026-10-19T14:15:00Z"};

// The day-trade form of the ticket tool. It stamps its records in New York time and has the
// flatten subcommand, which the usage line of the trader form below does not list.
std::vector<std::string> dt(std::vector<std::string> w) {
  return zt::tool_args("ridovuri-broker/ticket", std::move(w));
}
// The trader form stamps its records in local time without an offset, so its cases pin TZ along
// with the clock.
std::vector<std::string> tb(std::vector<std::string> w) { return zt::tool_args("trader-broker/ticket", std::move(w)); }

// The one-line wording of the AMD order, which approve and log repeat inside longer texts. The
// loss is the distance from entry to stop times the shares: (41.20 - 40.10) x 45 = $49.50.
const char* const AMD_PLAIN =
    "BUY 45 AMD, market, good for today / stop-loss 40.10 / take-profit 44.00 / max loss about $49.50 if the stop "
    "fills at 40.10 (it can fill worse in a fast market)";

// Each case starts from the files the one before it left in the same folder: sizing writes
// orders.json, a check makes the ticket ready, approve logs the yes, result turns the fill into a
// position, and flatten writes the exit, which then needs a check, a yes and a result of its own.
// Moving or dropping a case breaks those after it.
TEST(Tickets, DayTradeFromPlanToFlat) {
  zt::TempDir dir;
  // The stop is 1.10 below the entry, so the $50 limit on the loss per trade allows 50 / 1.10 =
  // 45.45 shares, cut to 45.
  zt::write_file(dir.path + "/trader/plan.json",
                 R"({"symbol": "AMD", "entry": 41.2, "stop": 40.1, "target": 44.0, "setup": "bounce", "date": "2026-10-19"})");
  // With no portfolio.json yet, the first fill takes its starting cash from this budget: 10000 -
  // 45 x 41.20 = 8146. The sale at 42 then adds 1890, which gives 10036.
  zt::write_file(dir.path + "/trader/config.json", R"({"budget": 10000})");
  // Neither a rehearsal with --now nor the trader check makes a day-trade ticket ready; only the
  // plain ridovuri-risk check does. That check ran at 14:15:00Z, so a yes at 14:30:01Z is one
  // second past the 15 minutes. An approved ticket takes no second yes and blocks flatten until
  // its result is recorded, since flatten would replace the order. The exit is again order 1, yet
  // the entry's record from the same day does not stop its approval, so a record is not matched by
  // index alone.
  zt::run_cli_cases(
      {
          {.name = "size", .args = {"ridovuri-budget/size", "--write"}, .out = contains("Wrote 1 proposed bracket order"), .env = {AT_1015}},
          {.name = "not checked yet", .args = dt({"show", "--index", "1", "--json"}),
           .out = contains("\"status\": \"NOT READY: viride-diro has not checked these orders (run viride-diro check)\""),
           .exit_code = 1, .env = {AT_1015}},
          {.name = "a rehearsal check", .args = {"ridovuri-risk/check", "--now", "2026-10-19 10:15"}, .out = zt::any(), .env = {AT_1015}},
          {.name = "a rehearsal makes nothing ready", .args = dt({"approve", "--index", "1", "--reply", "yes"}),
           .err = exact("ticket: order 1 is not ready: NOT READY: the last risk check was a rehearsal at a pretended time "
                        "(--now); run it again without --now\n"),
           .exit_code = 1, .env = {AT_1015}},
          {.name = "the trader check is not a day-trade check", .args = {"viride-diro/check"}, .out = zt::any(),
           .exit_code = 1, .env = {AT_1015, {"TZ", "America/New_York"}}},
          {.name = "a ticket checked by the trader check is not ready", .args = dt({"show", "--json"}),
           .out = contains("NOT READY: checked by the trader check, which knows no day-trade limits; run ridovuri-risk check"),
           .exit_code = 1, .env = {AT_1015}},
          {.name = "check", .args = {"ridovuri-risk/check"}, .out = contains("1 passed, 0 blocked"), .env = {AT_1015}},
          {.name = "show",
           .args = dt({"show"}),
           .out = exact("ORDER 1 of 1, PAPER account, Alpaca\n"
                        "  BUY 45 AMD, market, good for today\n  stop-loss 40.10\n  take-profit 44.00\n"
                        "  max loss about $49.50 if the stop fills at 40.10 (it can fill worse in a fast market)\n"
                        "  why: oversold bounce on AMD: 45 shares, bound by your $50 max loss per trade (45 x 1.10 = "
                        "$49.50 at the stop)\n"
                        "  READY: viride-diro PASS, waiting for your yes\n"
                        "  Z.O.L.V.A AI will call place_stock_order with exactly:\n"
                        "    {\n      \"symbol\": \"AMD\",\n      \"side\": \"buy\",\n      \"qty\": \"45\",\n"
                        "      \"type\": \"market\",\n      \"time_in_force\": \"day\",\n      \"order_class\": \"bracket\",\n"
                        "      \"take_profit_limit_price\": \"44.00\",\n      \"stop_loss_stop_price\": \"40.10\"\n    }\n"
                        "  Alpaca places the entry, then the stop-loss and the take-profit as two orders\n"
                        "  that cancel each other: when one fills, the other is canceled.\n"
                        "  Reply \"yes\" to place this one order, or \"no\" to skip it.\n"
                        "  Z.O.L.V.A AI's Money action card then asks again: Allow places it, Deny stops it.\n\n"
                        "One order at a time: a yes covers one ticket, never the batch. Education and tooling, not "
                        "financial advice.\n"),
           .env = {AT_1015}},
          {.name = "a yes that names the other side is no yes",
           .args = dt({"approve", "--index", "1", "--reply", "yes, sell it"}),
           .out = exact(std::string("Not recorded: the reply says sell, but this order is ") + AMD_PLAIN +
                        ". Ask the user again with the ticket for order 1.\n"),
           .exit_code = 1,
           .files_after = {{"trader/state/broker.json", absent()}},
           .env = {AT_1015}},
          {.name = "a check older than 15 minutes is not approved",
           .args = dt({"approve", "--index", "1", "--reply", "yes"}),
           .err = exact("ticket: order 1 was checked more than 15 minutes ago (2026-10-19T14:15:00Z); run ridovuri-risk "
                        "check again before the yes\n"),
           .exit_code = 1,
           .env = {{"ZOLVA_TOOL_NOW", "2026-10-19T14:30:01Z"}}},
          {.name = "approve",
           .args = dt({"approve", "--index", "1", "--reply", " yes 45 "}),
           .out = exact(std::string("Recorded your yes for order 1: ") + AMD_PLAIN +
                        ".\nNow call place_stock_order with exactly:\n{\n  \"symbol\": \"AMD\",\n  \"side\": \"buy\",\n"
                        "  \"qty\": \"45\",\n  \"type\": \"market\",\n  \"time_in_force\": \"day\",\n  \"order_class\": "
                        "\"bracket\",\n  \"take_profit_limit_price\": \"44.00\",\n  \"stop_loss_stop_price\": \"40.10\"\n}\n"
                        "Z.O.L.V.A AI's Money action card shows Allow / Deny. Then: ticket result --index 1 --status "
                        "placed|denied|failed\n"),
           .files_after = {{"trader/state/broker.json", contains(R"(      "kind": "entry",
      "max_loss": 49.5,
      "stop": 40.1,)")},
                           {"trader/state/broker.json", contains("\"reply\": \" yes 45 \",")}},
           .env = {AT_1015}},
          {.name = "a second yes is refused",
           .args = dt({"approve", "--index", "1", "--reply", "yes"}),
           .err = exact("ticket: order 1 is not ready: APPROVED by you at 2026-10-19T10:15:00-04:00, waiting for the "
                        "place_stock_order call\n"),
           .exit_code = 1, .env = {AT_1015}},
          {.name = "flatten waits for the approved ticket's result",
           .args = dt({"flatten", "--symbol", "AMD", "--qty", "45"}),
           .err = exact("ticket: order 1 of trader/orders.json is approved and waiting for its result; record it first "
                        "(ticket result --index 1 --status placed|denied|failed)\n"),
           .exit_code = 1, .env = {AT_1015}},
          {.name = "a NaN fill is refused before anything is logged",
           .args = dt({"result", "--index", "1", "--status", "placed", "--filled-qty", "nan", "--filled-price", "41.2"}),
           .err = exact("ticket: a fill needs a positive qty and price\n"),
           .exit_code = 1,
           .files_after = {{"trader/portfolio.json", absent()}},
           .env = {AT_1015}},
          {.name = "result with the fill",
           .args = dt({"result", "--index", "1", "--status", "placed", "--filled-qty", "45", "--filled-price", "41.20",
                       "--broker-id", "b-1"}),
           .out = exact("Recorded order 1 as placed.\nAdded the fill to trader/portfolio.json.\n"),
           .files_after = {{"trader/portfolio.json", exact(R"({
  "cash": 8146.0,
  "positions": [
    {
      "ticker": "AMD",
      "shares": 45.0,
      "lots": [
        {
          "id": "AMD-1",
          "date": "2026-10-19",
          "shares": 45.0,
          "cost": 1854.0
        }
      ]
    }
  ]
}
)")}},
           .env = {AT_1015}},
          {.name = "the log",
           .args = dt({"log"}),
           .out = exact(std::string("2026-10-19T10:15:00-04:00  #1 approved  ") + AMD_PLAIN +
                        " reply \" yes 45 \"\n2026-10-19T10:15:00-04:00  #1 placed    " + AMD_PLAIN +
                        " max loss $49.50 id b-1\n2026-10-19T10:15:00-04:00     filled    BUY 45 AMD at 41.20\n"
                        "1 placed today.\n"),
           .env = {AT_1015}},
          {.name = "flatten",
           .args = dt({"flatten", "--symbol", " amd "}),
           .out = contains("Flatten AMD: SELL 45 shares of AMD, market order, good for today (flat by 15:55 New York).\n"
                           "Wrote it to trader/orders.json (it replaced 1 earlier proposal).\n"
                           "The qty comes from trader/portfolio.json. Check it against get_open_position AMD before you "
                           "say yes.\nNext:\n"),
           .files_after = {{"trader/orders.json", contains(R"(  "created_at": "2026-10-19T19:40:00Z",)")}},
           .env = {{"ZOLVA_TOOL_NOW", "2026-10-19T19:40:00Z"}}},
          {.name = "the exit passes the check after the window",
           .args = {"ridovuri-risk/check"},
           .out = contains("PASS  #1 sell AMD 45 shares, exit\n"),
           .env = {{"ZOLVA_TOOL_NOW", "2026-10-19T19:41:00Z"}}},
          {.name = "the exit is approved and filled",
           .args = dt({"approve", "--index", "1", "--reply", "yes"}),
           .out = contains("Recorded your yes for order 1: SELL 45 shares of AMD, market order, good for today.\n"),
           .env = {{"ZOLVA_TOOL_NOW", "2026-10-19T19:42:00Z"}}},
          {.name = "the sale empties the position",
           .args = dt({"result", "--index", "1", "--status", "placed", "--filled-qty", "45", "--filled-price", "42"}),
           .out = exact("Recorded order 1 as placed.\nAdded the fill to trader/portfolio.json.\n"),
           .files_after = {{"trader/portfolio.json", exact("{\n  \"cash\": 10036.0,\n  \"positions\": []\n}\n")}},
           .env = {{"ZOLVA_TOOL_NOW", "2026-10-19T19:43:00Z"}}},
      },
      dir.path);
}

// Replies to a READY trader ticket for 5 AAPL at a limit of 150, with a
// second ticket for MSFT in the file.
TEST(Tickets, OnlyAPlainYesCounts) {
  // AAPL has both a quantity and a limit price, so a reply can be checked against two numbers. The
  // MSFT order is there so that a reply can name another ticker of the same file.
  const std::string orders = R"({"orders": [
    {"symbol": "AAPL", "side": "buy", "qty": "5", "type": "limit", "limit_price": "150", "time_in_force": "day"},
    {"symbol": "MSFT", "side": "buy", "qty": "1", "type": "market", "time_in_force": "day"}]})";
  // The limit is printed as $150 although a reply may say 150.00: numbers are compared by value,
  // not by spelling.
  const std::string plain = "BUY 5 shares of AAPL, limit order at $150, good for today";
  // A row pairs one reply with the reason expected after "Not recorded: ".
  struct Row {
    const char* reply;
    std::string message;  // empty: accepted
  };
  // A yes may be followed by details only if they agree with the ticket: in "yes 5 at 150.00" the
  // 5 is the quantity and 150.00 the limit. One wrong number fails the reply, and the message then
  // lists each number in it, hence "5, 999". The second question row ends in a question mark
  // outside ASCII, the quoted 'yes' fails because it does not start with the word itself, and
  // "MSFT." shows that punctuation does not hide a ticker.
  const Row rows[] = {
      {"yes", ""},
      {"Yes, place it", ""},
      {"yes 5 at 150.00", ""},
      {"y", ""},
      {"", "the reply is empty"},
      {"yes?", "the reply is a question, not a yes"},
      {"yes\xEF\xBC\x9F", "the reply is a question, not a yes"},
      {"ok", "only a reply that starts with \"yes\" counts (not ok, sure, go, do it)"},
      {"'yes'", "only a reply that starts with \"yes\" counts (not ok, sure, go, do it)"},
      {"yes to all", "a yes covers one order at a time, not a batch"},
      {"yes but smaller", "the reply has a condition or a doubt in it; ask again"},
      {"yes, never mind", "the reply has a condition or a doubt in it; ask again"},
      {"yes except half", "the reply has a condition or a doubt in it; ask again"},
      {"yes MSFT", "the reply names MSFT, but this order is for AAPL"},
      {"yes MSFT.", "the reply names MSFT, but this order is for AAPL"},
      {"yes 5 at 999", "the reply says 5, 999, but this order is " + plain},
      {"yes 6", "the reply says 6, but this order is " + plain},
      {"yes, sell it", "the reply says sell, but this order is " + plain},
  };
  // Each reply gets a new folder. An accepted yes leaves a record that would make the ticket
  // refuse the next one, and the test for an absent log needs a folder where nothing was logged
  // before.
  for (const Row& r : rows) {
    zt::TempDir dir;
    zt::write_file(dir.path + "/trader/orders.json", orders);
    zt::write_file(dir.path + "/trader/config.json", R"({"budget": 10000})");
    // MSFT is a market order and has no price of its own, so the check gets one here; AAPL carries
    // its limit price.
    zt::write_file(dir.path + "/trader/prices.json", R"({"MSFT": 400})");
    zt::CmdOptions o;
    o.cwd = dir.path;
    // The check and the approval share one clock, so the check is never too old and only the reply
    // decides the outcome.
    o.env = {{"ZOLVA_TOOL_NOW", "2026-10-19T14:15:00"}, {"TZ", "UTC"}};
    // The check has to pass first, or each reply would be refused because the ticket is not ready
    // and not for its wording. A failure here ends the whole test, not just this row.
    ASSERT_EQ(zt::run_tool({"viride-diro/check"}, o).exit_code, 0) << r.reply;
    zt::CmdResult res = zt::run_tool(tb({"approve", "--index", "1", "--reply", r.reply}), o);
    if (r.message.empty()) {
      EXPECT_EQ(res.exit_code, 0) << r.reply << "\n" << res.out;
      // Only the opening of the text is searched for, because approve goes on to say how the order
      // is to be placed.
      EXPECT_NE(res.out.find("Recorded your yes for order 1: " + plain + "."), std::string::npos) << r.reply;
    } else {
      EXPECT_EQ(res.exit_code, 1) << r.reply;
      // A reply that is not accepted is an answer to the user, so its text comes on stdout; the
      // refusals of a ticket that is not ready go to stderr.
      EXPECT_EQ(res.out, "Not recorded: " + r.message + ". Ask the user again with the ticket for order 1.\n") << r.reply;
      // A refused reply must leave no broker log at all, not even an empty one.
      EXPECT_FALSE(zt::file_exists(dir.path + "/trader/state/broker.json")) << r.reply;
    }
  }
}

// The cases share one folder. The fill cases need no approved ticket: they record trades already
// made. The later cases use the order in orders.json, which the fills leave alone, so its decline
// and its result can be tried after them.
TEST(Tickets, TraderFillsDeclinesAndRefusals) {
  zt::TempDir dir;
  const std::pair<std::string, std::string> now = {"ZOLVA_TOOL_NOW", "2026-10-19T14:15:00"}, tz = {"TZ", "UTC"};
  // The order is a bare list with the ticker in lower case. The ticket texts repeat "aapl" as
  // written, while the fills record AAPL.
  zt::write_file(dir.path + "/trader/orders.json",
                 R"([{"symbol": "aapl", "side": "buy", "qty": "10", "type": "market", "time_in_force": "day"}])");
  // The broker value ends in a space and is not one the tool has a call for, so the ticket says
  // "your broker" and asks the user to place the order by hand.
  zt::write_file(dir.path + "/trader/config.json", R"({"budget": 10000, "broker": "Schwab "})");
  // Cash runs 10000 - 1500 = 8500, then 8500 - 1200 = 7300, then 7300 + 15 x 130 = 9250. Oldest
  // means the earliest date, not the first entry: the second buy is dated 2026-10-01, so its 10
  // shares go first and 5 come from AAPL-1, which keeps 5 shares at a cost of 750. That is why
  // selling 6 more is refused. A decline needs neither a check nor a --reply, and is logged with
  // the reply "no"; it is not a yes, so a result after it is refused.
  zt::run_cli_cases(
      {
          {.name = "a fill with a negative qty is refused", .args = tb({"fill", "--symbol", "aapl", "--side", "buy", "--qty", "-5", "--price", "100"}),
           .err = exact("ticket: a fill needs a positive qty and price\n"), .exit_code = 1,
           .files_after = {{"trader/portfolio.json", absent()}}, .env = {now, tz}},
          {.name = "a fill date that is no date", .args = tb({"fill", "--symbol", "aapl", "--side", "buy", "--qty", "5", "--price", "100", "--date", "soon"}),
           .err = exact("ticket: --date wants a date like 2026-10-19\n"), .exit_code = 1, .env = {now, tz}},
          {.name = "a buy starts the portfolio from the budget",
           .args = tb({"fill", "--symbol", "aapl", "--side", "buy", "--qty", "10", "--price", "150"}),
           .out = exact("Recorded buy 10 AAPL at $150 on 2026-10-19. Cash now $8,500.\n"), .env = {now, tz}},
          {.name = "a second lot", .args = tb({"fill", "--symbol", "AAPL", "--side", "buy", "--qty", "10", "--price", "120", "--date", "2026-10-01"}),
           .out = exact("Recorded buy 10 AAPL at $120 on 2026-10-01. Cash now $7,300.\n"), .env = {now, tz}},
          {.name = "a sale takes the oldest lot first",
           .args = tb({"fill", "--symbol", "aapl", "--side", "sell", "--qty", "15", "--price", "130"}),
           .out = exact("Recorded sell 15 AAPL at $130 on 2026-10-19. Cash now $9,250.\n"),
           .files_after = {{"trader/portfolio.json", contains(R"("lots": [
        {
          "id": "AAPL-1",
          "date": "2026-10-19",
          "shares": 5.0,
          "cost": 750.0
        }
      ])")}},
           .env = {now, tz}},
          {.name = "selling more than held",
           .args = tb({"fill", "--symbol", "aapl", "--side", "sell", "--qty", "6", "--price", "130"}),
           .err = exact("ticket: cannot record selling 6.0 AAPL: the portfolio holds 5.0\n"), .exit_code = 1, .env = {now, tz}},
          {.name = "an unknown broker gets the manual card",
           .args = tb({"show"}),
           .out = contains("ORDER 1 of 1, PAPER account, your broker\n  BUY 10 shares of aapl, market order, good for today\n"
                           "  NOT READY: viride-diro has not checked these orders (run viride-diro check)\n"
                           "  Place this order yourself in your broker's app or website, exactly as shown.\n"),
           .exit_code = 1, .env = {now, tz}},
          {.name = "a decision under another day is refused",
           .args = tb({"approve", "--index", "1", "--reply", "yes", "--today", "2026-10-18"}),
           .err = exact("ticket: --today 2026-10-18 is not today (2026-10-19); a decision is recorded for today only\n"),
           .exit_code = 1, .env = {now, tz}},
          {.name = "decline any ticket",
           .args = tb({"decline", "--index", "1"}),
           .out = exact("Recorded: you said no to order 1 (BUY 10 shares of aapl, market order, good for today). Nothing was sent.\n"),
           .env = {now, tz}},
          {.name = "no result without a yes",
           .args = tb({"result", "--index", "1", "--status", "placed"}),
           .err = exact("ticket: order 1 has no yes recorded today; a result can only follow an approval\n"),
           .exit_code = 1, .env = {now, tz}},
          {.name = "the log of the day",
           .args = tb({"log"}),
           .out = exact("2026-10-19T14:15:00  #1 declined  BUY 10 shares of aapl, market order, good for today reply \"no\"\n"
                        "0 placed today.\n"),
           .env = {now, tz}},
          {.name = "no index",
           .args = tb({"show", "--index", "7"}),
           .err = exact("ticket: there is no order 7 (there are 1)\n"), .exit_code = 1, .env = {now, tz}},
          {.name = "no subcommand",
           .args = tb({}),
           .out = contains("usage: ticket [-h] {show,approve,decline,result,fill,log} ...\n"), .exit_code = 1},
      },
      dir.path);
}

// A broker log with no record of a ticket today: a result is refused as
// having no yes, and a flatten counts and replaces the old proposals.
TEST(Tickets, NoRecordTodayIsNoApproval) {
  // The three cases share this folder: orders.json comes from the first and the broker log from
  // the second, and the flatten in the third finds both.
  zt::TempDir dir;
  const std::pair<std::string, std::string> now = {"ZOLVA_TOOL_NOW", "2026-10-19T14:15:00"}, tz = {"TZ", "UTC"};
  // Two orders, so that the flatten has two proposals to count. It replaces both, the MSFT one
  // too, although it is asked to close AAPL only.
  const std::string orders =
      R"({"orders": [{"symbol": "aapl", "side": "buy", "qty": "10", "type": "market", "time_in_force": "day"},)"
      R"( {"symbol": "msft", "side": "buy", "qty": "3", "type": "market", "time_in_force": "day"}]})";
  // Yesterday's yes for the first order, and today's record of another.
  const std::string log =
      R"({"orders": [{"date": "2026-10-18", "index": 1, "fingerprint": "x", "status": "approved"},)"
      R"( {"date": "2026-10-19", "index": 1, "fingerprint": "0000000000000000", "status": "approved"}]})";
  // The first case has no log file and must not create one. The second asks about order 2, for
  // which the log has no entry, and the log must keep its bytes. In the third, order 1 has an
  // approved entry from today, but under another fingerprint, so it does not hold the flatten back
  // as an approved ticket does in the day-trade test. No portfolio exists here, so the flatten is
  // given its quantity.
  zt::run_cli_cases(
      {
          {.name = "a result with no log at all",
           .args = tb({"result", "--index", "1", "--status", "placed"}),
           .files = {{"trader/orders.json", orders}},
           .err = exact("ticket: order 1 has no yes recorded today; a result can only follow an approval\n"),
           .exit_code = 1, .files_after = {{"trader/state/broker.json", absent()}}, .env = {now, tz}},
          {.name = "a result with no record of the order today",
           .args = tb({"result", "--index", "2", "--status", "failed"}),
           .files = {{"trader/state/broker.json", log}},
           .err = exact("ticket: order 2 has no yes recorded today; a result can only follow an approval\n"),
           .exit_code = 1, .files_after = {{"trader/state/broker.json", exact(log)}}, .env = {now, tz}},
          {.name = "a flatten replaces proposals that have no record today",
           .args = dt({"flatten", "--symbol", "AAPL", "--qty", "10"}),
           .out = contains("Wrote it to trader/orders.json (it replaced 2 earlier proposals).\n"),
           .files_after = {{"trader/orders.json", contains(R"("source": "ticket flatten AAPL on 2026-10-19",)")}},
           .env = {{"ZOLVA_TOOL_NOW", "2026-10-19T19:40:00Z"}}},
      },
      dir.path);
}

}  // namespace

namespace {

// Declines run at the same moment each append their record: the broker log is
// locked from its reading to its replacement, so none is lost.
TEST(Tickets, ConcurrentDecisionsKeepEveryRecord) {
  // No clock is pinned here; the declines run at the real time, and only the number of records is
  // checked.
  zt::TempDir dir;
  zt::write_file(dir.path + "/trader/orders.json",
                 R"([{"symbol": "AAPL", "side": "buy", "qty": "1", "type": "market", "time_in_force": "day"}])");
  // The log exists from the start, so each process has to read the same file, add to it and
  // replace it. If two read the same list, the later replacement would drop the other's record and
  // the count would fall below 16.
  zt::write_file(dir.path + "/trader/state/broker.json", R"({"orders": []})");
  const int n = 16;
  // The shell starts each decline in the background so that they overlap, and the final wait keeps
  // the script alive until the last one has ended; without it the log could be read too early. A
  // ticket can be declined again and again, each time with a new record, so one order is enough
  // for all of them.
  std::string script = "cd '" + dir.path + "' && for i in $(seq " + std::to_string(n) + "); do '" +
                       std::string(ZOLVA_SERVER_BIN) +
                       "' tool trader-broker/ticket decline --index 1 --reply \"no $i\" >/dev/null & done; wait";
  // A bare wait returns 0 whatever its jobs returned, so this shows only that the script ran to
  // its end. A decline that failed is caught by the count below.
  ASSERT_EQ(zt::run({"bash", "-c", script}).exit_code, 0);
  std::string log = zt::read_file(dir.path + "/trader/state/broker.json");
  size_t count = 0;
  // The search counts the text as the tool lays it out, with one space after the colon; a change
  // in that layout would make the count zero even with all the records there. Each search starts
  // one past the last match, so no match is counted twice.
  for (size_t at = log.find("\"status\": \"declined\""); at != std::string::npos; at = log.find("\"status\": \"declined\"", at + 1))
    count++;
  // The whole log is printed on a mismatch, since the replies "no 1" to "no 16" show which records
  // are missing.
  EXPECT_EQ(count, (size_t)n) << log;
}

}  // namespace
