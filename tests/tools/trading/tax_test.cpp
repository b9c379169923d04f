// trader-tax/lots through the real binary: one portfolio reported, sold,
// recorded, checked for wash sales and harvested; the refusals that keep the
// lots and cash whole; and the date and wash-sale arithmetic on its own.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/tool_calls.h"
#include "tools/vevazizov/trading/tax.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;
namespace tx = vevazizov::trader_tax;

// An empty w runs the tool with no subcommand, which the last refusal case uses to reach the help.
std::vector<std::string> lots(std::vector<std::string> w) { return zt::tool_args("trader-tax/lots", std::move(w)); }

// The note closes the report, sale, wash and harvest texts, even when the exit code is 1 because a
// wash sale or no candidate was found. A recorded sale prints its "Recorded:" line after it. Exact
// cases compare it to the byte, final newline included.
const std::string NOTE =
    "Not tax advice: arithmetic on your lots. Wash-sale rules also count buys in your IRA, your spouse's accounts and other brokers, which this "
    "tool cannot see. Check with a tax professional before you act.\n";

// KO cost 1950 / 30 = $65 a share; the GOOGL lots cost $100 and $180 a share. Lots without an id
// are named by ticker and place in the list, hence KO-1 and GOOGL-2. GOOGL has no shares field, so
// the 15 in the report is the sum of its lots, 10 + 5.
const std::string PORTFOLIO =
    R"({"cash": 1000, "positions": [{"ticker": "KO", "shares": 30, "lots": [{"date": "2026-01-05", "shares": 30, "cost": 1950}]}, )"
    R"({"ticker": "googl", "lots": [{"id": "g1", "date": "2024-01-10", "shares": 10, "cost": 1000}, {"date": "2025-12-20", "shares": 5, "cost": 900}]}, )"
    R"({"ticker": "MSFT", "shares": 2, "lots": [{"date": "2020-01-01", "shares": 2, "cost": 300}]}]})";

// The cases share one folder and build on each other, so their order matters. The recorded KO sale
// leaves 20 shares at a cost of $1,300 and raises cash from 1000 to 1500; the wash checks, the
// second report and the harvest depend on it. The harvest comes last because --write replaces
// orders.json, and with it the planned buy that it and the GOOGL sale run into.
TEST(TaxLots, ReportSellRecordWashAndHarvestOnePortfolio) {
  zt::TempDir dir;
  zt::write_file(dir.file("trader/portfolio.json"), PORTFOLIO);
  // The MSFT price is text, not a number. The report has to leave MSFT out of both tables and name
  // it as unpriced, not value it at zero.
  zt::write_file(dir.file("trader/prices.json"), R"({"prices": {"KO": 50, "GOOGL": 150, "MSFT": "x"}})");
  // The planned buy is in goog while the portfolio holds GOOGL; the two count as one family for
  // wash sales. It gives dollars but no share count, shown as "?", so the whole $90 loss of the
  // sale is reported as at risk.
  zt::write_file(dir.file("trader/orders.json"), R"({"orders": [{"symbol": "goog", "side": "BUY", "notional": "300"}]})");
  zt::CmdOptions base;
  // The pinned day decides short or long term, the year of the realized totals and the rebuy date:
  // 2026-03-02 plus 31 days is 2026-04-02.
  base.env = {{"ZOLVA_TOOL_NOW", "2026-03-02T16:00:00"}, {"TZ", "UTC"}};
  // Three shares of GOOGL-2 have a basis of 3 x 180 = $540 against proceeds of $450, a $90 loss;
  // without --record no file changes. For the harvest, KO loses 20 x (50 - 65) = -$300 and GOOGL-2
  // loses 5 x (150 - 180) = -$150, while g1 has a gain and is not offered. Only KO is written,
  // since GOOGL-2 meets the planned buy and --include-wash is not given.
  zt::run_cli_cases(
      {
          {.name = "report with every lot",
           .args = lots({"report", "--lots"}),
           .out = exact("ticker      shares         cost        value         gain   gain %\n"
                        "GOOGL           15    $1,900.00    $2,250.00      $350.00   18.42%\n"
                        "KO              30    $1,950.00    $1,500.00     -$450.00  -23.08%\n\n"
                        "lot        bought          shares        cost        gain   term long term from\n"
                        "g1         2024-01-10          10   $1,000.00     $500.00   long 2025-01-11\n"
                        "GOOGL-2    2025-12-20           5     $900.00    -$150.00  short 2026-12-21\n"
                        "KO-1       2026-01-05          30   $1,950.00    -$450.00  short 2027-01-06\n"
                        "No price for MSFT: add it to trader/prices.json (trader-alerts: alerts quote MSFT --write)\n\n"
                        "Realized in 2026 (recorded sales): $0.00 short term, $0.00 long term, $0.00 disallowed by wash sales.\n" +
                        NOTE),
           .err = exact(""),
           .exit_code = 0},
          {.name = "a specific-lot loss against a planned buy of the other share class",
           .args = lots({"sell", "googl", "3", "--method", "specific", "--lots", " GOOGL-2 ,,"}),
           .out = exact("Selling 3 GOOGL at $150.00 on 2026-03-02 (specific):\n"
                        "  lot GOOGL-2  bought 2025-12-20  3 shares  basis $540.00  proceeds $450.00  -$90.00 (short term)\n"
                        "Total: proceeds $450.00, basis $540.00, loss -$90.00 (-$90.00 short term, $0.00 long term).\n"
                        "WASH SALE: a planned buy in trader/orders.json (? shares, planned).\n"
                        "Up to $90.00 of this loss would be disallowed and added to the replacement shares' basis.\n" +
                        NOTE),
           .exit_code = 0,
           .files_after = {{"trader/state/tax.json", absent()}, {"trader/portfolio.json", exact(PORTFOLIO)}}},
          {.name = "a filled sale is recorded",
           .args = lots({"sell", "KO", "10", "--record"}),
           .out = exact("Selling 10 KO at $50.00 on 2026-03-02 (fifo):\n"
                        "  lot KO-1     bought 2026-01-05  10 shares  basis $650.00  proceeds $500.00  -$150.00 (short term)\n"
                        "Total: proceeds $500.00, basis $650.00, loss -$150.00 (-$150.00 short term, $0.00 long term).\n"
                        "No wash-sale conflict found. Do not buy KO again before 2026-04-02.\n" +
                        NOTE + "Recorded: lots updated in trader/portfolio.json, sale logged in trader/state/tax.json.\n"),
           .exit_code = 0,
           .files_after = {{"trader/portfolio.json", contains(R"({
  "cash": 1500.0,
  "positions": [
    {
      "ticker": "KO",
      "shares": 20.0,
      "lots": [
        {
          "date": "2026-01-05",
          "shares": 20.0,
          "cost": 1300.0,
          "id": "KO-1"
        }
      ]
    },)")},
                           {"trader/state/tax.json", exact(R"J({
  "realized": [
    {
      "date": "2026-03-02",
      "symbol": "KO",
      "shares": 10.0,
      "price": 50.0,
      "proceeds": 500.0,
      "basis": 650.0,
      "gain": -150.0,
      "short": -150.0,
      "long": 0.0,
      "wash_disallowed": 0.0,
      "lots": [
        {
          "id": "KO-1",
          "acquired": "2026-01-05",
          "shares": 10.0,
          "basis": 650.0,
          "proceeds": 500.0,
          "gain": -150.0,
          "term": "short"
        }
      ]
    }
  ]
}
)J")}}},
          {.name = "buying back within 30 days is a wash sale",
           .args = lots({"wash", "ko", "--date", "2026-03-10"}),
           .out = exact("WASH SALE: you sold 10 KO at a -$150.00 loss on 2026-03-02. Buying KO before 2026-04-02 would disallow that loss.\n" + NOTE),
           .exit_code = 1},
          {.name = "on the rebuy day it is not",
           .args = lots({"wash", "ko", "--date", "2026-04-02"}),
           .out = exact("No recorded loss sale of KO in the 30 days before 2026-04-02. Buying it then is not a wash sale against anything "
                        "this tool knows about.\n" +
                        NOTE),
           .exit_code = 0},
          {.name = "the year's realized loss in the report",
           .args = lots({"report"}),
           .out = contains("KO              20    $1,300.00    $1,000.00     -$300.00  -23.08%\n"
                           "No price for MSFT: add it to trader/prices.json (trader-alerts: alerts quote MSFT --write)\n\n"
                           "Realized in 2026 (recorded sales): -$150.00 short term, $0.00 long term, $0.00 disallowed by wash sales.\n"),
           .exit_code = 0},
          {.name = "harvest proposes the clear candidate only",
           .args = lots({"harvest", "--min-loss", "10", "--write"}),
           .out = exact("KO     sell 20 shares (lots KO-1) at $50.00: est. loss -$300.00 (-23.08%), -$300.00 short term, $0.00 long term\n"
                        "       Clear of wash sales in what this tool can see. Do not buy KO before 2026-04-02.\n"
                        "GOOGL  sell 5 shares (lots GOOGL-2) at $150.00: est. loss -$150.00 (-16.67%), -$150.00 short term, $0.00 long term\n"
                        "       WASH SALE RISK: a planned buy in trader/orders.json (planned).\n"
                        "       Up to $150.00 of the loss would be disallowed. Not proposed unless --include-wash.\n"
                        "Wrote 1 proposed sell order(s) to trader/orders.json. viride-diro checks them next.\n" +
                        NOTE),
           .exit_code = 0,
           .files_after = {{"trader/orders.json", exact(R"J({
  "created_by": "trader-tax",
  "created_at": "2026-03-02T16:00:00",
  "status": "proposed",
  "note": "Tax-loss harvesting proposals, not tax advice. Nothing is placed until viride-diro passes each order and you say yes to it in the chat.",
  "orders": [
    {
      "symbol": "KO",
      "side": "sell",
      "qty": "20",
      "type": "market",
      "time_in_force": "day",
      "why": "tax-loss harvest proposal: sell lots KO-1 for an estimated -$300.00 loss (-$300.00 short term, $0.00 long term). Do not buy KO again before 2026-04-02 (wash sale). Not tax advice."
    }
  ]
}
)J")}}},
      },
      dir.path, base);
}

// Each case gets a folder of its own: the last one expects no orders.json although earlier ones
// supplied it. The inputs also use the short file forms, with prices at the top level and orders
// as a bare list.
TEST(TaxLots, HarvestWithTheConflictProposedAnyway) {
  // Lot 7 loses 4 x 150 - 800 = -$200, while lot b has a gain and stays out, so all_lots is false.
  // The planned buy covers 2 of the 4 shares sold, so 200 x 2 / 4 = $100 is disallowed. Lot 7 was
  // itself bought within 30 days of the sale, yet it is not listed as its own replacement. In the
  // last case the loss is 800 - 4 x 199.999 = $0.004, below both thresholds.
  zt::run_cli_cases({
      {.name = "include-wash proposes the conflicted candidate and says so",
       .args = lots({"harvest", "--today", "2026-03-02", "--include-wash", "--json"}),
       .files = {{"trader/portfolio.json", R"({"positions": [{"ticker": "GOOG", "lots": [{"id": 7, "date": "2026-02-20", "shares": 4, "cost": 800}, {"id": "b", "date": "2025-01-02", "shares": 1, "cost": 100}]}]})"},
                 {"trader/prices.json", R"({"GOOG": 150})"},
                 {"trader/orders.json", R"([{"symbol": "GOOGL", "side": "buy", "qty": "2"}])"}},
       .out = contains(R"("lots": [
        7
      ],
      "all_lots": false,
      "fifo_same": false,
      "loss": -200.0,
      "pct": -25.0,
      "short": -200.0,
      "long": 0.0,
      "wash": [
        {
          "ticker": "GOOGL",
          "date": "planned",
          "shares": 2.0,
          "source": "a planned buy in trader/orders.json"
        }
      ],
      "disallowed": 100.0,)"),
       .exit_code = 0},
      {.name = "the text form names the option that proposed it",
       .args = lots({"harvest", "--today", "2026-03-02", "--include-wash"}),
       .files = {{"trader/portfolio.json", R"({"positions": [{"ticker": "GOOG", "lots": [{"id": 7, "date": "2026-02-20", "shares": 4, "cost": 800}]}]})"},
                 {"trader/prices.json", R"({"GOOG": 150})"},
                 {"trader/orders.json", R"([{"symbol": "GOOGL", "side": "buy", "qty": "2"}])"}},
       .out = contains("Up to $100.00 of the loss would be disallowed. Proposed anyway (--include-wash).\n"),
       .exit_code = 0},
      {.name = "a numeric lot id is named by its digits",
       .args = lots({"sell", "GOOG", "1", "--method", "specific", "--lots", "7", "--price", "210", "--today", "2026-03-02"}),
       .files = {{"trader/portfolio.json", R"({"positions": [{"ticker": "GOOG", "lots": [{"id": 7, "date": "2026-02-20", "shares": 4, "cost": 800}]}]})"}},
       .out = contains("  lot 7        bought 2026-02-20  1 shares  basis $200.00  proceeds $210.00  $10.00 (short term)\n"),
       .exit_code = 0},
      {.name = "nothing over the thresholds",
       .args = lots({"harvest", "--today", "2026-03-02", "--min-pct", "5", "--write"}),
       .files = {{"trader/portfolio.json", R"({"positions": [{"ticker": "KO", "lots": [{"date": "2026-02-20", "shares": 4, "cost": 800}]}]})"},
                 {"trader/prices.json", R"({"KO": 199.999})"}},
       .out = exact("No lot has a loss of at least $100.00 and 5.0%.\n" + NOTE),
       .exit_code = 1,
       .files_after = {{"trader/orders.json", absent()}}},
  });
}

// Most rows ask for --record or --write, so a check that came too late would show up as a changed
// file.
TEST(TaxLots, RefusalsKeepLotsAndCashWhole) {
  const std::string prices = R"({"KO": 50})";
  // args leave out the shared --today, and err is the full stderr text unless code is 2.
  struct R {
    const char* name;
    std::vector<std::string> args;
    std::string portfolio;
    std::string prices;
    std::string err;
    int code;
  };
  // Selling 15 shares would need both lots of 10, and with one id between them a sale could not
  // say which lot it took from.
  const std::string dup_ids =
      R"({"positions": [{"ticker": "KO", "lots": [{"id": "a", "date": "2026-01-05", "shares": 10, "cost": 500}, {"id": "a", "date": "2026-01-06", "shares": 10, "cost": 500}]}]})";
  // The second position spells its key "symbol" and its ticker in lower case; it still has to be
  // seen as the same KO holding.
  const std::string two_positions =
      R"({"positions": [{"ticker": "KO", "lots": [{"date": "2026-01-05", "shares": 10, "cost": 500}]}, {"symbol": "ko", "lots": [{"date": "2026-01-05", "shares": 1, "cost": 50}]}]})";
  // NaN needs rows of its own because each ordered comparison with it is false, so a test such as
  // "x <= 0" lets it through. A negative --price is refused by name, while a --price of 0 counts
  // as none given and ends in the "no price" message, as does a negative price in the file.
  // Unknown lot ids are listed as often as they were typed, hence "x, x".
  std::vector<R> rs = {
      {"NaN shares", {"sell", "KO", "nan", "--record"}, PORTFOLIO, prices, "lots: shares must be a positive number, got nan\n", 1},
      {"zero shares", {"sell", "KO", "0", "--record"}, PORTFOLIO, prices, "lots: shares must be a positive number, got 0.0\n", 1},
      {"negative shares", {"sell", "KO", "-5", "--record"}, PORTFOLIO, prices, "lots: shares must be a positive number, got -5.0\n", 1},
      {"negative price option", {"sell", "KO", "5", "--record", "--price", "-50"}, PORTFOLIO, prices, "lots: --price must be above 0, got -50.0\n", 1},
      {"NaN price option", {"sell", "KO", "5", "--record", "--price", "nan"}, PORTFOLIO, prices, "lots: --price must be above 0, got nan\n", 1},
      {"negative file price", {"sell", "KO", "5", "--record"}, PORTFOLIO, R"({"KO": -5})", "lots: no price for KO: pass --price\n", 1},
      {"zero price option and none in the file", {"sell", "KO", "5", "--price", "0"}, PORTFOLIO, "{}", "lots: no price for KO: pass --price\n", 1},
      {"lot ids repeated", {"sell", "KO", "15", "--record"}, dup_ids, prices, "lots: lot id a appears twice under KO: give each lot its own id\n", 1},
      {"a ticker in two positions", {"sell", "KO", "5", "--record"}, two_positions, prices,
       "lots: KO is held in more than one position: merge them into one\n", 1},
      {"more than held", {"sell", "KO", "31"}, PORTFOLIO, prices, "lots: selling 31 shares but only 30 are held\n", 1},
      {"no such lot", {"sell", "googl", "1", "--method", "specific", "--lots", "x,g1,x"}, PORTFOLIO, R"({"GOOGL": 1})",
       "lots: no such lot: x, x (lots: g1, GOOGL-2)\n", 1},
      {"NaN minimum loss", {"harvest", "--min-loss", "nan", "--write"}, PORTFOLIO, prices, "lots: --min-loss must be a number, got nan\n", 1},
      {"a day that does not exist", {"report", "--today", "2026-02-29"}, PORTFOLIO, prices, "lots: not a date (YYYY-MM-DD): '2026-02-29'\n", 1},
      {"a method in capitals", {"sell", "KO", "5", "--method", "FIFO"}, PORTFOLIO, prices,
       "argument --method: invalid choice: 'FIFO'", 2},
  };
  std::vector<zt::CliCase> cases;
  for (const R& r : rs) {
    std::vector<std::string> args = r.args;
    args.push_back("--today");
    args.push_back("2026-03-02");
    // This row carries its own bad --today; with the shared one added after it, the option would
    // be given twice and the bad day might not be the one read.
    if (std::string(r.name) == "a day that does not exist") args = r.args;
    // Exit code 2 marks an error in the command line itself, where only part of the stderr text is
    // compared. In each row stdout stays empty, the portfolio keeps its bytes, no tax log appears
    // and orders.json stays "[]".
    cases.push_back({.name = r.name,
                     .args = lots(args),
                     .files = {{"trader/portfolio.json", r.portfolio}, {"trader/prices.json", r.prices}, {"trader/orders.json", "[]"}},
                     .out = exact(""),
                     .err = r.code == 2 ? contains(r.err) : exact(r.err),
                     .exit_code = r.code,
                     .files_after = {{"trader/portfolio.json", exact(r.portfolio)},
                                     {"trader/state/tax.json", absent()},
                                     {"trader/orders.json", exact("[]")}}});
  }
  // The tax log cannot be written (its folder is a file): the portfolio must
  // not be reduced without the log entry.
  cases.push_back({.name = "a log that cannot be written leaves the portfolio as it was",
                   .args = lots({"sell", "KO", "5", "--record", "--state", "blocker/tax.json", "--today", "2026-03-02"}),
                   .files = {{"trader/portfolio.json", PORTFOLIO}, {"trader/prices.json", prices}, {"blocker", "a file"}},
                   .out = zt::any(),
                   .err = contains("trader-tax/lots: "),
                   .exit_code = 1,
                   .files_after = {{"trader/portfolio.json", exact(PORTFOLIO)}, {"blocker", exact("a file")}}});
  cases.push_back({.name = "no subcommand prints the help", .args = lots({}), .out = contains("usage: lots [-h] {report,sell,harvest,wash} ..."),
                   .exit_code = 1});
  zt::run_cli_cases(cases);
}

TEST(TaxLots, DatesTermsAndDisallowedLosses) {
  auto d = [](const char* t) { return tx::day(vove::Val(t)); };
  // Long term starts the day after the first anniversary; a sale on the anniversary itself is
  // still short.
  EXPECT_EQ(tx::term(d("2023-03-15"), d("2024-03-15")), "short");
  EXPECT_EQ(tx::term(d("2023-03-15"), d("2024-03-16")), "long");
  // A lot bought on 29 February has no anniversary date in 2025: 28 February is still short, and 1
  // March is the first long-term day.
  EXPECT_EQ(tx::term(d("2024-02-29"), d("2025-02-28")), "short");
  EXPECT_EQ(tx::term(d("2024-02-29"), d("2025-03-01")), "long");
  EXPECT_EQ(tx::term(d("2023-02-28"), d("2024-02-29")), "long");
  // The rebuy date is the sale day plus 31 days, not the same day next month: from 2025-01-31 it
  // runs past a 28-day February to 3 March.
  EXPECT_EQ(tx::rebuy_date(d("2025-01-31")), "2025-03-03");
  EXPECT_EQ(tx::rebuy_date(d("2024-03-15")), "2024-04-15");
  EXPECT_EQ(tx::long_term_on(d("2024-02-29")), "2025-03-01");
  EXPECT_EQ(tx::long_term_on(d("2025-12-31")), "2027-01-01");
  // A date may also come as a plain number or with a time after it, which is dropped; an empty
  // value is an error and not some default day.
  EXPECT_EQ(tx::iso(tx::day(vove::Val(20240229))), "2024-02-29");
  EXPECT_EQ(tx::iso(d("2024-02-29T10:00")), "2024-02-29");
  EXPECT_EQ(zt::failure([&] { tx::day(vove::Val()); }), "error: not a date (YYYY-MM-DD): None");
  // Share classes of one company form a family, listed with both the dash and the dot spelling; a
  // ticker without such classes stands alone.
  EXPECT_EQ(tx::fam_str("brk-b"), "BRK-A/BRK-B/BRK.A/BRK.B");
  EXPECT_EQ(tx::fam_str("goog"), "GOOG/GOOGL");
  EXPECT_EQ(tx::fam_str("ko"), "KO");
  auto shares = [](vove::Val s) { return vove::obj({{"shares", s}}); };
  // The disallowed part is the loss times replacement shares over shares sold: 100 x 4 / 10 = 40.
  EXPECT_EQ(tx::disallowed(-100, 10, {shares(4.0)}), 40.0);
  // 25 replacement shares against 10 sold are capped at the 10, so no more than the loss itself is
  // disallowed.
  EXPECT_EQ(tx::disallowed(-100, 10, {shares(20.0), shares(5.0)}), 100.0);
  // One buy of unknown size makes the whole loss count, not just the 10 that the known share would
  // give.
  EXPECT_EQ(tx::disallowed(-100, 10, {shares(1.0), shares(vove::Val())}), 100.0);
  EXPECT_EQ(tx::disallowed(12, 10, {shares(4.0)}), 0.0);
  // An amount that rounds to zero must not keep its minus sign.
  EXPECT_EQ(tx::money(-0.003), "$0.00");
  EXPECT_EQ(tx::money(-1234.5), "-$1,234.50");
  EXPECT_EQ(tx::fmt_qty(0.1234567), "0.123457");
}

}  // namespace
