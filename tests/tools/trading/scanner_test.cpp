// ridovuri-scanner/scan through the real binary on saved answers made by
// gen_charts.py: the opening-range breakout one cent past the range (bar 9,
// 0.5% over) and the day with a missing range bar, daily setups at their
// edges, the universe from directory files, and the refusals. Every fixture
// is made twice, the second time with bars after the cut, and the answers
// must not change.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/tool_calls.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;

// Takes the words after the tool name, so a case begins with its subcommand; an empty list runs
// the tool with no subcommand at all.
std::vector<std::string> scan(std::vector<std::string> w) { return zt::tool_args("ridovuri-scanner/scan", std::move(w)); }

// Makes the saved charts in two sibling folders, plain and later, under one temporary folder. The
// tests pass that folder to run_cli_cases, which is why their --offline arguments are relative.
// The checks are EXPECT and not ASSERT because a fatal gtest assertion returns from its function
// and cannot be used in a constructor.
struct Fixtures {
  zt::TempDir dir;
  Fixtures() {
    std::string gen = std::string(zt::source_dir()) + "/tests/tools/trading/gen_charts.py";
    EXPECT_EQ(zt::run({"python3", gen, dir.file("plain")}).exit_code, 0);
    // The same charts with bars after the cut added. A case that reads later/ and expects the text
    // of plain/ proves that the scan ignores data from its own future.
    EXPECT_EQ(zt::run({"python3", gen, dir.file("later"), "--future"}).exit_code, 0);
  }
};

// The whole report up to the closing advice. Of 4 charts 1 is unusable and 1 is under the floor,
// which leaves 2 candidates, and one of them breaks out: 10.05 against a range high of 10.00 is
// 0.05 / 10.00 = 0.50% over.
const std::string ORB_REPORT =
    "Opening-range breakout scan, Mon 2026-10-19 10:20 AM ET: 15-minute range (9:30 to 9:45 AM), 5-minute bars, Yahoo.\n"
    "Fetched 4 of 4 charts; 2 usable (1 under the price / volume floor); 2 candidates, 2 confirmed with real highs and lows.\n"
    "1 of 2 charts closed above their opening-range high by 10:20 AM:\n"
    "  10:20 AM  ORBX       $10.05  range 9.70 to 10.00  +0.50% over\n";
// Kept apart from the report because a run that writes the watchlist prints its "Wrote" line
// between the two, while a run with --no-write joins them directly.
const std::string ORB_TAIL =
    "A scan is a list of charts that match a rule, not a list of stocks to buy. Next: pick one chart, then /dazizi-vuzo TICKER and "
    "/zidevo-zarar TICKER.\n";

// The counts chain: 8 fetched, 1 stopped by the liquidity filter leaves 7, 1 with under 30 days
// leaves 6. The setups add up to 5 for 4 charts because BNCE matches two of them. Monday's scan at
// 08:00 runs before the open, so the newest close it may use is that of Friday the 16th.
const std::string DAILY_REPORT =
    "Daily scan, Mon 2026-10-19 08:00 ET, closes through 2026-10-16 (Yahoo spark, daily closes only).\n"
    "Fetched 8 of 8 charts. 7 passed the liquidity filter ($5+ and 1,000,000+ shares), 1 had under 30 days; 6 scanned.\n"
    "4 charts matched a setup: 1 20-day closing-high breakout, 1 bull flag, 2 oversold (RSI under 30), 1 oversold bounce.\n"
    "Most traded first (price x volume):\n"
    "  FLAG      $100.00  RSI  45.8  bull flag\n"
    "  DOWN       $42.00  RSI   0.0  oversold (RSI under 30)\n"
    "  BRKO       $50.01  RSI 100.0  20-day closing-high breakout\n"
    "  BNCE       $45.00  RSI   3.7  oversold (RSI under 30), oversold bounce\n";
// The daily advice names one follow-up command where the opening-range advice names two, so the
// two endings cannot share a constant.
const std::string DAILY_TAIL =
    "A scan is a list of charts that match a rule, not a list of stocks to buy. Next: pick one chart, then /dazizi-vuzo TICKER.\n";

TEST(Scanner, OpeningRangeBreakoutOnSavedCharts) {
  Fixtures fx;
  // A fragment from the end of the watchlist file, matched with contains, so its indentation must
  // stay as written. The bar index counts from 0 at 9:30: bar 9 starts 9 x 5 = 45 minutes later at
  // 10:15, and the hit is stamped with its close at 10:20. The offline field holds just the last
  // folder name, even though the case passes plain/orb/ with a trailing slash.
  const std::string hit = R"(  "hits": [
    {
      "symbol": "ORBX",
      "setups": [
        "orb"
      ],
      "price": 10.05,
      "at": "10:20 AM",
      "bar_start": "10:15",
      "bar_index": 9,
      "or_high": 10.0,
      "or_low": 9.7,
      "pct_over": 0.5
    }
  ],
  "offline": "orb"
})";
  // The edges sit one minute apart. The breakout bar closes at 10:20, so a cut at 10:19 drops it
  // and the run ends with exit code 1 for no hits. The range ends at 9:45 and the next 5-minute
  // bar closes at 9:50, so 9:49 is too early; 15:31 is one minute past the last entry time. On the
  // early-close day --until 16:00 does not extend the session past 13:00. Refusals from the scan
  // exit with 1, a conflict between arguments with 2.
  zt::run_cli_cases(
      {
          {.name = "a replay cut at 10:20",
           .args = scan({"orb", "--offline", "plain/orb/", "--at", "10:20"}),
           .out = exact(ORB_REPORT + "Wrote trader/watchlist.json (mode orb, 1 hit).\n" + ORB_TAIL),
           .err = exact(""),
           .files_after = {{"trader/watchlist.json", contains(hit)}}},
          {.name = "later bars change nothing",
           .args = scan({"orb", "--offline", "later/orb", "--now", "2026-10-19 10:20", "--no-write"}),
           .out = exact(ORB_REPORT + ORB_TAIL)},
          {.name = "the counters in the json form",
           .args = scan({"orb", "--offline", "later/orb", "--now", "2026-10-19 10:20", "--no-write", "--json"}),
           .out = contains(R"("counts": {
    "requested": 4,
    "fetched": 4,
    "unusable": 1,
    "illiquid": 1,
    "scanned": 2,
    "candidates": 2,
    "confirmed": 2,
    "unconfirmed": 0,
    "hits": 1
  },)")},
          {.name = "one chart by name, one minute before the breakout bar closes",
           .args = scan({"orb", "--offline", "plain/orb", "--at", "10:19", "--symbols", "orbx", "--no-write"}),
           .out = contains("No chart closed above its opening-range high by 10:19 AM.\n"),
           .exit_code = 1},
          {.name = "a replay needs a cut", .args = scan({"orb", "--offline", "plain/orb"}),
           .err = exact("scan: offline replay: give --at HH:MM or --now \"YYYY-MM-DD HH:MM\"\n"), .exit_code = 1},
          {.name = "too early for the range",
           .args = scan({"orb", "--offline", "plain/orb", "--at", "9:49"}),
           .err = exact("scan: It is 9:49 AM ET: the 15-minute opening range runs 9:30 to 9:45 AM and the first bar after it closes at 9:50 AM. "
                        "Run orb again after 9:50 AM.\n"),
           .exit_code = 1},
          {.name = "after the last entry time",
           .args = scan({"orb", "--offline", "plain/orb", "--at", "15:31"}),
           .err = exact("scan: It is 3:31 PM ET, after 15:30, your last time for new entries (no_entries_after): an opening-range breakout "
                        "found now is expired. Run orb tomorrow after 9:50 AM, or replay today with --at 10:15.\n"),
           .exit_code = 1},
          {.name = "a weekend", .args = scan({"orb", "--offline", "plain/orb", "--now", "2026-10-17 10:20"}),
           .err = exact("scan: No session on Sat 2026-10-17 (weekend): the market is closed. Run orb on a trading day after the opening "
                        "range, or replay a past day with --offline.\n"),
           .exit_code = 1},
          {.name = "the early close", .args = scan({"orb", "--offline", "plain/orb", "--now", "2026-11-27 13:00", "--until", "16:00"}),
           .err = exact("scan: The market closed at 1:00 PM ET on Fri 2026-11-27. Replay the session with --at 10:15.\n"), .exit_code = 1},
          {.name = "a range that is not whole bars", .args = scan({"orb", "--offline", "plain/orb", "--at", "10:20", "--or-minutes", "17"}),
           .err = exact("scan: --or-minutes wants a multiple of 5 from 5 to 120 (15 is the classic)\n"), .exit_code = 1},
          {.name = "a floor that is not a number", .args = scan({"orb", "--offline", "plain/orb", "--at", "10:20", "--min-price", "nan", "--out", "n.json"}),
           .err = exact("scan: --min-price must be a finite number, got nan\n"), .exit_code = 1,
           .files_after = {{"n.json", absent()}}},
          {.name = "both a list and a watchlist", .args = scan({"orb", "--symbols", "A", "--watchlist", "w.json"}),
           .err = contains("argument --watchlist: not allowed with argument --symbols"), .exit_code = 2},
      },
      fx.dir.path);
}

// The same breakout on the Mondays after both 2026 changes of the clocks, and
// the early close of 2026-11-27, whose chart breaks its range only after 13:00.
TEST(Scanner, ClockChangesAndTheEarlyClose) {
  Fixtures fx;
  // The expected lines for a scan narrowed to one symbol, hence 1 of 1. The fixed run of spaces
  // keeps the price column in place for four-letter symbols; a shorter or longer one would need
  // different padding.
  const auto hit = [](const char* symbol) {
    return std::string("1 of 1 charts closed above their opening-range high by 10:20 AM:\n  10:20 AM  ") + symbol +
           "       $10.05  range 9.70 to 10.00  +0.50% over\n";
  };
  // New York is on UTC-4 on 2026-03-09 and on UTC-5 on 2026-11-02, so 10:20 there is 14:20 UTC in
  // the first case and 15:20 UTC in the second. A fixed offset would move the 9:30 range by an
  // hour in one of them and lose the hit.
  zt::run_cli_cases(
      {
          {.name = "clocks forward",
           .args = scan({"orb", "--offline", "plain/days", "--now", "2026-03-09 10:20", "--symbols", "dsta", "--no-write"}),
           .out = contains(hit("DSTA"))},
          {.name = "clocks back, with later bars",
           .args = scan({"orb", "--offline", "later/days", "--now", "2026-11-02 10:20", "--symbols", "dstb", "--no-write"}),
           .out = contains(hit("DSTB"))},
          {.name = "no bar after the early close counts",
           .args = scan({"orb", "--offline", "plain/days", "--now", "2026-11-27 12:40", "--symbols", "early", "--no-write"}),
           .out = contains("No chart closed above its opening-range high by 12:40 PM.\n"),
           .exit_code = 1},
      },
      fx.dir.path);
}

TEST(Scanner, DailySetupsOnSavedCloses) {
  Fixtures fx;
  // In the written file 08:00 New York time becomes 12:00Z, and universe counts the 8 requested
  // charts while scanned counts the 6 left after the filters. The symbol list mixes commas,
  // blanks, an empty entry and FLAG in two letter cases, yet one chart matches. With --show -1
  // that single row is cut as well, so it appears just in the "1 more" line. The last case relies
  // on the generated folder having no trader/universe.txt.
  zt::run_cli_cases(
      {
          {.name = "before the open",
           .args = scan({"daily", "--offline", "plain/daily", "--now", "2026-10-19 08:00"}),
           .out = exact(DAILY_REPORT + "Wrote trader/watchlist.json (mode daily, 4 hits).\n" + DAILY_TAIL),
           .err = exact(""),
           .files_after = {{"trader/watchlist.json", contains(R"(  "created_at": "2026-10-19T12:00:00Z",
  "mode": "daily",
  "as_of": "2026-10-16 close",
  "universe": 8,
  "scanned": 6,
  "failed": 0,
  "source": "yahoo",)")}}},
          {.name = "today's forming bar and tomorrow's change nothing",
           .args = scan({"daily", "--offline", "later/daily", "--now", "2026-10-19 08:00", "--no-write"}),
           .out = exact(DAILY_REPORT + DAILY_TAIL)},
          {.name = "the watchlist of the orb scan, one row shown",
           .args = scan({"daily", "--offline", "plain/daily", "--now", "2026-10-19 08:00", "--symbols", "flag, edge  eql,,FLAG", "--show", "-1",
                         "--no-write"}),
           .out = contains("1 chart matched a setup: 1 bull flag.\nMost traded first (price x volume):\n  ... and 1 more in the watchlist (--show N for more).\n"),
           .exit_code = 0},
          {.name = "a list with nothing in it", .args = scan({"daily", "--offline", "plain/daily", "--symbols", " , "}),
           .err = exact("scan: no symbols to scan\n"), .exit_code = 1},
          {.name = "no universe yet", .args = scan({"daily", "--no-write"}),
           .err = exact("scan: no trader/universe.txt yet: run `scan universe` first, or pass --symbols\n"), .exit_code = 1},
      },
      fx.dir.path);
}

TEST(Scanner, UniverseFromDirectoryFiles) {
  // This file has CRLF line ends and the other plain LF, and Test Issue and ETF stand in different
  // columns in the two, so a reader has to find columns by their header. The trailer 1019202617:01
  // gives month, day, year and time, printed as 2026-10-19 17:01.
  const std::string nasdaq =
      "Symbol|Security Name|Market Category|Test Issue|Financial Status|Round Lot Size|ETF|NextShares\r\n"
      "AAPL|Apple Inc. - Common Stock|Q|N|N|100|N|N\r\n"
      "QQQ|Invesco QQQ Trust|G|N|N|100|Y|N\r\n"
      "ZWRT|Acme Corp - Warrants|G|N|N|100|N|N\r\n"
      "ZAZZT|Test Co - Common Stock|G|Y|N|100|N|N\r\n"
      "File Creation Time: 1019202617:01|||||||\r\n";
  // The rows meet one rule apiece: ABC.U goes for its suffix and XPF for the coupon in its name,
  // while BRK.B stays although it too has a dot. The run of spaces in its name is squeezed to one
  // in the output. AAPL is in both files, and the name from this one is kept.
  const std::string other =
      "ACT Symbol|Security Name|Exchange|CQS Symbol|ETF|Round Lot Size|Test Issue|NASDAQ Symbol\n"
      "BRK.B|Berkshire Hathaway Inc.   Class B|N|BRK.B|N|100|N|BRK.B\n"
      "ABC.U|Acme Acquisition Corp - Units, each consisting of one share|N|ABC.U|N|100|N|ABC.U\n"
      "XPF|Acme 6.5% Series A Cumulative Preferred Stock|N|XPF|N|100|N|XPF\n"
      "AAPL|Apple Inc. Common Stock (other)|N|AAPL|N|100|N|AAPL\n"
      "File Creation Time: 1019202617:02|||||||\n";
  // Both files hold 4 rows, 8 together: 5 are dropped for one reason each, and the other 3 make 2
  // symbols because AAPL comes twice. The cases need separate folders, since the second expects no
  // trader/universe.txt right after the first has written one. With one of the two files missing
  // or malformed the run stops, so half a universe does not replace a full one. The environment
  // switch makes the download fail without touching the network.
  zt::run_cli_cases({
      {.name = "both files, a symbol in each",
       .args = scan({"universe", "--offline", "dirs"}),
       .files = {{"dirs/nasdaqlisted.txt", nasdaq}, {"dirs/otherlisted.txt", other}},
       .out = exact("Nasdaq Trader symbol directories, files of 2026-10-19 17:01 ET: 8 rows.\n"
                    "Kept 2 US-listed common stocks, ordinary shares and ADRs.\n"
                    "Dropped: 1 ETF, 1 warrant, 1 test issue, 1 unit / warrant / right suffix, 1 coupon.\n"
                    "Wrote trader/universe.txt (one SYMBOL|Name a line).\n"),
       .files_after = {{"trader/universe.txt", exact("AAPL|Apple Inc. Common Stock (other)\nBRK.B|Berkshire Hathaway Inc. Class B\n")}}},
      {.name = "a file missing", .args = scan({"universe", "--offline", "dirs"}), .files = {{"dirs/nasdaqlisted.txt", nasdaq}},
       .err = exact("scan: no otherlisted.txt in dirs\n"), .exit_code = 1, .files_after = {{"trader/universe.txt", absent()}}},
      {.name = "not a directory file", .args = scan({"universe", "--offline", "dirs"}),
       .files = {{"dirs/nasdaqlisted.txt", "hello\n"}, {"dirs/otherlisted.txt", other}},
       .err = exact("scan: not a Nasdaq Trader symbol directory\n"), .exit_code = 1},
      {.name = "offline, the download cannot start", .args = scan({"universe"}),
       .err = exact("scan: could not reach nasdaqtrader.com: network is off (ZOLVA_TOOL_OFFLINE=1)\n"), .exit_code = 1,
       .env = {{"ZOLVA_TOOL_OFFLINE", "1"}}},
      {.name = "no subcommand", .args = scan({}), .out = contains("usage: scan [-h] {universe,daily,orb} ..."), .exit_code = 1},
  });
}

}  // namespace
