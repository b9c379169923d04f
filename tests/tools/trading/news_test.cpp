// The two news tools through the real binary with saved answers: a story of
// runs over one state file, the watch lists of both tools, and the refusals
// and failed sources that must neither end the run nor pass for a quiet day.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/tool_calls.h"
#include "tools/vevazizov/trading/news.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;
using Files = std::vector<std::pair<std::string, std::string>>;

// The two builders differ in the tool name alone, so a case picks the trading tool with dn or its
// day-trading twin with rn and writes the other arguments alike.
std::vector<std::string> dn(std::vector<std::string> w) { return zt::tool_args("dazizi-vuzo/news", std::move(w)); }
std::vector<std::string> rn(std::vector<std::string> w) { return zt::tool_args("ridovuri-news/news", std::move(w)); }

// Passed as --now, this pins the clock the window is counted back from. It is 16:00 in New York in
// July, so the trading tool's reports end at 20:00 UTC and the day-trade twin's at 16:00 ET for
// the same instant.
const char* const NOW = "2026-07-13T20:00:00Z";

// Three shapes of item: a story dated with a -0400 offset, which must come out as 16:00 UTC; one
// with neither link nor guid, whose detail line stays blank; and one a week old, which falls
// outside the window but still goes into the state.
const char* const AAPL_RSS = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel><title>Yahoo</title>
<item><title>Apple (AAPL) beats earnings estimates</title><link>https://news.example/a1</link><guid>g1</guid>
<description>Microsoft Corp ($MSFT) too.</description><pubDate>Mon, 13 Jul 2026 12:00:00 -0400</pubDate></item>
<item><title>No identifiers at all</title><pubDate>Mon, 13 Jul 2026 11:00:00 +0000</pubDate></item>
<item><title>Last week's story</title><guid>old</guid><pubDate>Mon, 06 Jul 2026 11:00:00 +0000</pubDate></item>
</channel></rss>
)";

// The first item repeats the AAPL story with a trailing "!", another guid and a time half an hour
// earlier. The report must fold both into one line touching AAPL,MSFT, with the AAPL copy's link
// and time. The second item has no pubDate, so it prints as "time unknown" and is kept whatever
// the window.
const char* const MSFT_RSS = R"(<rss><channel>
<item><title>Apple (AAPL) beats earnings estimates!</title><link>https://news.example/a2</link><guid>g2</guid><pubDate>2026-07-13T15:30:00Z</pubDate></item>
<item><title>Undated note</title><guid>u1</guid></item>
</channel></rss>
)";

// The list gives CIKs as plain numbers and share classes with a hyphen. The tool stores them
// padded to ten digits under dotted names: 320193 becomes "0000320193" and BRK-B becomes BRK.B.
const char* const TICKERS = R"({"0": {"cik_str": 320193, "ticker": "AAPL", "title": "Apple Inc."},
 "1": {"cik_str": 789019, "ticker": "MSFT", "title": "MICROSOFT CORP"},
 "2": {"cik_str": 1067983, "ticker": "BRK-B", "title": "BERKSHIRE HATHAWAY INC"}})";

// The items text holds two numbers inside a sentence, yet the expected headline names just the
// earnings results of 2.02 and leaves out the exhibits of 9.01. The update time carries a -04:00
// offset, so 16:05 is 20:05 UTC.
const char* const AAPL_8K = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<feed xmlns="http://www.w3.org/2005/Atom"><company-info><conformed-name>Apple Inc.</conformed-name></company-info>
<entry><content type="text/xml"><accession-number>0000320193-26-000070</accession-number><filing-type>8-K</filing-type>
<form-name>Current report</form-name><items-desc>items 2.02 and 9.01</items-desc></content>
<link href="https://www.sec.gov/Archives/edgar/data/320193/a.htm" rel="alternate"/><updated>2026-07-13T16:05:00-04:00</updated></entry>
</feed>
)";

// Builds a chart answer whose earlier close sits under chartPreviousClose, with t in Unix seconds.
// For 212.5 against 200 the change is 12.5 / 200 = +6.25%, and 1783953000 is 14:30 UTC, printed as
// 10:30 ET.
std::string chart(double price, double prev, long long t) {
  return R"({"chart": {"result": [{"meta": {"regularMarketPrice": )" + std::to_string(price) +
         R"(, "chartPreviousClose": )" + std::to_string(prev) + R"(, "regularMarketTime": )" + std::to_string(t) +
         "}}], \"error\": null}}";
}

// The saved answers are found by name: feeds and charts by ticker, filings by form and ten-digit
// CIK. MSFT has no filing file, which gives the "no file" note, and its chart holds a text where
// the price belongs, which the day-trade run must turn into a note instead of a price line.
Files offline() {
  return {{"off/yahoo-AAPL.xml", AAPL_RSS},
          {"off/yahoo-MSFT.xml", MSFT_RSS},
          {"off/company_tickers.json", TICKERS},
          {"off/sec-8-K-0000320193.xml", AAPL_8K},
          {"off/chart-AAPL.json", chart(212.5, 200, 1783953000)},
          {"off/chart-MSFT.json", R"({"chart": {"result": [{"meta": {"regularMarketPrice": "abc", "previousClose": 1}}]}})"}};
}

// Starts with a full stop because it is joined straight onto the "Checked" time of the expected
// report.
const char* const CLOSING = ". Headlines are leads, not facts; open the story before acting. Not financial advice.\n";

// The filing is dated five minutes after the run: the trading tool shows it,
// first; the undated item sorts as if published at the run's time.
const char* const FIRST_REPORT =
    "! 2026-07-13 20:05 UTC  AAPL        SEC EDGAR     Apple Inc. filed a 8-K: earnings results\n"
    "      tags: earnings  https://www.sec.gov/Archives/edgar/data/320193/a.htm\n"
    "  time unknown  MSFT        Yahoo Finance Undated note\n"
    "      \n"
    "  2026-07-13 16:00 UTC  AAPL,MSFT   Yahoo Finance Apple (AAPL) beats earnings estimates\n"
    "      tags: earnings  https://news.example/a1\n"
    "  2026-07-13 11:00 UTC  AAPL        Yahoo Finance No identifiers at all\n"
    "      \n"
    "note: SEC 8-K for MSFT: offline: no file off/sec-8-K-0000789019.xml\n"
    "Checked 2026-07-13 20:00 UTC";

// The order of the four runs matters. The first saves the state that makes the second find nothing
// new, and the last two see the same items as already known, so they exit with 1 although --all
// prints them.
TEST(News, OfflineStoryOverOneStateFile) {
  zt::TempDir dir;
  // All four runs work in the one folder, so the saved answers are listed for the first case
  // alone. With --hours 6 the third run's window opens at 14:00 UTC, which drops the 11:00 item
  // and keeps the 16:00 story. That story touches just AAPL there, since MSFT is mentioned in its
  // text but not watched.
  zt::run_cli_cases(
      {
          {.name = "first run: everything in the window is new",
           .args = dn({"--tickers", "msft", "aapl", "--offline", "off", "--now", NOW}),
           .files = offline(),
           .out = exact(std::string(FIRST_REPORT) + CLOSING),
           .err = exact("")},
          {.name = "second run: nothing new",
           .args = dn({"--tickers", "MSFT", "AAPL", "--offline", "off", "--now", "2026-07-13T21:00:00Z"}),
           .out = exact("Nothing new.\nnote: SEC 8-K for MSFT: offline: no file off/sec-8-K-0000789019.xml\n"
                        "Checked 2026-07-13 21:00 UTC" +
                        std::string(CLOSING)),
           .exit_code = 1},
          {.name = "--all shows seen items, marked not new",
           .args = dn({"--tickers", "AAPL", "--offline", "off", "--now", NOW, "--all", "--json", "--dry-run",
                       "--hours", "6"}),
           .out = contains(R"(      "touches": [
        "AAPL"
      ],
      "tags": [
        "earnings"
      ],
      "new": false
    }
  ],
  "notes": []
}
)"),
           .exit_code = 1},
          {.name = "day-trade twin: price lines, New York times, the odd chart a note",
           .args = rn({"--tickers", "MSFT", "AAPL", "--offline", "off", "--now", NOW, "--no-sec", "--dry-run",
                       "--all", "--hours", "5"}),
           .out = exact("AAPL   212.50 +6.25% vs yesterday's close 200.00 at 10:30 ET  MOVING\n"
                        "\n"
                        "  time unknown  MSFT        Yahoo Finance Undated note\n"
                        "      \n"
                        "  2026-07-13 12:00 ET  AAPL,MSFT   Yahoo Finance Apple (AAPL) beats earnings estimates\n"
                        "      tags: earnings  https://news.example/a1\n"
                        "note: price for MSFT: chart for MSFT is not usable\n"
                        "Checked 2026-07-13 16:00 ET" +
                        std::string(CLOSING)),
           .exit_code = 1},
      },
      dir.path);
  // Read after all four runs. The fifteen lines counted below leave five for the seen items: the
  // filing, the undated note, the folded story, the item without identifiers and last week's
  // story. The two copies of the story must therefore share one entry.
  std::string state = zt::read_file(dir.file("trader/state/news.json"));
  // The first 105 characters end right after the "seen" key, so this pins the whole CIK map. BRK.B
  // is in it although no run watched it: the list is stored complete, not cut down to the watched
  // tickers.
  EXPECT_EQ(state.substr(0, 105), R"({
  "ciks": {
    "AAPL": "0000320193",
    "MSFT": "0000789019",
    "BRK.B": "0001067983"
  },
  "seen")");
  // The time is the second run's. The two later runs pass an earlier --now together with
  // --dry-run, so a dry run that wrote the state would show up here as 20:00.
  EXPECT_NE(state.find("\"last_check\": \"2026-07-13T21:00:00+00:00\"\n}\n"), std::string::npos);
  // Every folded item is remembered, the one older than the window too.
  EXPECT_EQ(std::count(state.begin(), state.end(), '\n'), 15);
}

// Exit codes carry the distinction these cases check: 2 for a usage error or an empty watch list,
// 1 for a run that found nothing new or broke off. A run in which no source answered must say so
// instead of printing "Nothing new."
TEST(News, WatchListsAndRefusals) {
  // The targets file is there to be ignored: KO must not appear once the portfolio yields a
  // ticker. The empty ticker beside aapl is dropped without a note.
  const Files port = {{"trader/portfolio.json", R"({"positions": [{"ticker": "aapl", "name": "Apple Inc"}, {"ticker": ""}]})"},
                      {"trader/targets.json", R"({"weights": [{"ticker": "KO", "name": "Coca-Cola"}]})"}};
  // A ticker given as the number 7 is taken as the text "7", and it is fetched before KO because
  // digits sort ahead of letters.
  const Files targets = {{"trader/targets.json", R"({"weights": [{"ticker": "ko", "name": "Coca-Cola"}, {"ticker": 7}]})"}};
  // Entries may use "symbol" or "ticker", in either case of letters. TSLA and AMD each stand in
  // two of the files, yet the expected report has one note per name: AMD, NVDA, TSLA.
  const Files day = {
      {"trader/watchlist.json", R"({"hits": [{"symbol": "tsla", "name": "Tesla"}, {"ticker": "amd"}]})"},
      {"trader/plan.json", R"({"symbol": "NVDA", "name": "Nvidia Corp"})"},
      {"trader/portfolio.json", R"({"positions": [{"symbol": "TSLA"}, {"ticker": "amd", "name": "AMD Inc"}]})"}};
  // The expected note for a feed with no saved file. Notes appear in fetch order, so the order in
  // which a case joins these also checks the order of fetching.
  auto note_of = [](const std::string& t) {
    return "note: headlines for " + t + ": offline: no file off/yahoo-" + t + ".xml\n";
  };
  // No folder is passed, so the cases must not see each other's files: the targets case expects
  // KO, which a portfolio left over from the case before it would hide.
  zt::run_cli_cases({
      {.name = "no ticker anywhere: exit 2 before --now is read, no state",
       .args = dn({"--json", "--dry-run", "--now", "yesterday"}),
       .out = exact(""),
       .err = exact("news: no tickers. Pass --tickers, or create trader/portfolio.json or trader/targets.json first "
                    "(/trader-rovodaz writes targets).\n"),
       .exit_code = 2,
       .files_after = {{"trader/state/news.json", absent()}}},
      {.name = "day-trade twin: its own no-ticker message",
       .args = rn({"--tickers"}),
       .err = exact("news: no tickers. Pass --tickers, or run /razaze-durizer first (it writes trader/watchlist.json).\n"),
       .exit_code = 2},
      {.name = "portfolio first; targets not read",
       .args = dn({"--offline", "off", "--no-sec", "--now", NOW, "--dry-run"}),
       .files = port,
       .out = exact("No source could be read.\n" + note_of("AAPL") + "Checked 2026-07-13 20:00 UTC" + CLOSING),
       .exit_code = 1},
      {.name = "targets when the portfolio names none",
       .args = dn({"--offline", "off", "--no-sec", "--now", NOW, "--dry-run"}),
       .files = targets,
       .out = exact("No source could be read.\n" + note_of("7") + note_of("KO") + "Checked 2026-07-13 20:00 UTC" +
                    CLOSING),
       .exit_code = 1},
      {.name = "day-trade: hits, plan and portfolio merged, sorted for fetching",
       .args = rn({"--offline", "off", "--no-sec", "--now", NOW, "--dry-run", "--no-moves"}),
       .files = day,
       .out = exact("No source could be read.\n" + note_of("AMD") + note_of("NVDA") + note_of("TSLA") +
                    "Checked 2026-07-13 16:00 ET" + CLOSING),
       .exit_code = 1},
      {.name = "a bad --now ends the run before the state is read",
       .args = dn({"--tickers", "A", "--now", " ", "--state", "bad.json"}),
       .files = {{"bad.json", "{"}},
       .err = exact("dazizi-vuzo/news: TypeError: unsupported operand type(s) for -: 'NoneType' and "
                    "'datetime.timedelta'\n"),
       .exit_code = 1},
      {.name = "a state file that is not JSON",
       .args = dn({"--tickers", "A", "--state", "bad.json"}),
       .files = {{"bad.json", "{"}},
       .err = contains("JSONDecodeError: Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"),
       .exit_code = 1,
       .files_after = {{"bad.json", exact("{")}}},
      {.name = "a state that is no object is refused, not overwritten",
       .args = dn({"--tickers", "A", "--state", "s.json", "--offline", "off"}),
       .files = {{"s.json", "[1]"}},
       .err = exact("dazizi-vuzo/news: ValueError: the state file s.json does not hold a JSON object\n"),
       .exit_code = 1,
       .files_after = {{"s.json", exact("[1]")}}},
      {.name = "--hours that is no finite number is a usage error",
       .args = dn({"--tickers", "A", "--hours", "inf"}),
       .err = contains("news: error: argument --hours: must be a finite number of hours, got inf\n"),
       .exit_code = 2},
      {.name = "--hours beyond the clock's range",
       .args = rn({"--tickers", "A", "--hours", "1e300"}),
       .err = contains("news: error: argument --hours: must be a finite number of hours, got 1e+300\n"),
       .exit_code = 2},
      {.name = "--hours that is no number",
       .args = dn({"--tickers", "A", "--hours", "x"}),
       .err = contains("news: error: argument --hours: invalid float value: 'x'\n"),
       .exit_code = 2},
  });
}

// One failing source costs one note and the rest of the run goes on; the report is also printed
// before the state is written, so a failed write loses the state but not the output.
TEST(News, FailedSourcesBecomeNotes) {
  // The MSFT text is cut off after 16 characters, the column named in the expected XML error. The
  // ticker list is an HTML page, so JSON parsing fails at its very first character.
  const Files off = {{"off/yahoo-AAPL.xml", "<rss><channel><item><title>t</title><guid>x</guid></item></channel></rss>"},
                     {"off/yahoo-MSFT.xml", "<html><body>oops"},
                     {"off/company_tickers.json", "<html>rate limited</html>"}};
  // In the network case the identity is the sample text from the tool's own hint, which counts as
  // not set. That is why the filings are skipped with a note before the feed is tried.
  zt::run_cli_cases({
      {.name = "a ticker list that is not JSON is one note; headlines still shown",
       .args = dn({"--tickers", "AAPL", "msft", "--offline", "off", "--now", NOW}),
       .files = off,
       .out = exact("  time unknown  AAPL        Yahoo Finance t\n      \n"
                    "note: headlines for MSFT: RSS for MSFT is not valid XML: no element found: line 1, column 16\n"
                    "note: SEC ticker list: Expecting value: line 1 column 1 (char 0)\n"
                    "Checked 2026-07-13 20:00 UTC" +
                    std::string(CLOSING)),
       .files_after = {{"trader/state/news.json", contains("\"ciks\": {},")}}},
      {.name = "a ticker that leads out of the offline folder is refused",
       .args = rn({"--tickers", "../AAPL", "--offline", "off", "--now", NOW, "--no-sec", "--dry-run"}),
       .files = off,
       .out = exact("No source could be read.\n"
                    "note: headlines for ../AAPL: offline: refused file name 'yahoo-../AAPL.xml'\n"
                    "note: price for ../AAPL: offline: refused file name 'chart-../AAPL.json'\n"
                    "Checked 2026-07-13 16:00 ET" +
                    std::string(CLOSING)),
       .exit_code = 1},
      {.name = "the network switched off: one note per source, the SEC note first",
       .args = dn({"--tickers", "AAPL", "--now", NOW, "--dry-run"}),
       .out = exact("No source could be read.\n"
                    "note: SEC filings skipped: set sec_user_agent in trader/config.json or SEC_USER_AGENT "
                    "(\"Your Name you@example.com\") to include them\n"
                    "note: headlines for AAPL: could not reach "
                    "https://feeds.finance.yahoo.com/rss/2.0/headline?s=AAPL&region=US&lang=en-US: network is off "
                    "(ZOLVA_TOOL_OFFLINE=1)\n"
                    "Checked 2026-07-13 20:00 UTC" +
                    std::string(CLOSING)),
       .exit_code = 1,
       .env = {{"ZOLVA_TOOL_OFFLINE", "1"}, {"SEC_USER_AGENT", "Your Name you@example.com"}}},
      {.name = "a state path that is a folder: the report, then the write error",
       .args = dn({"--tickers", "AAPL", "--offline", "off", "--no-sec", "--now", NOW, "--state", "off"}),
       .files = off,
       .out = contains("Yahoo Finance t\n"),
       .err = exact("dazizi-vuzo/news: OSError: [Errno 21] Is a directory: 'off'\n"),
       .exit_code = 1},
  });
}

// Runs the tool by hand instead of through the case table because the ticker list has to change
// between runs over the same state file.
TEST(News, StoredCikMapIsReadAgainForANewTicker) {
  zt::TempDir dir;
  // The "keep" key means nothing to the tool and must survive its rewrite of the state. The map
  // knows AAPL alone, so asking for another ticker later forces a fresh read of the list.
  zt::write_file(dir.file("s.json"), R"({"keep": true, "ciks": {"AAPL": "0000320193"}})");
  zt::write_file(dir.file("off/company_tickers.json"), TICKERS);
  zt::write_file(dir.file("off/sec-8-K-0000320193.xml"), AAPL_8K);
  zt::CmdOptions o;
  // The relative paths "off" and "s.json" in the runs below resolve against this folder.
  o.cwd = dir.path;
  // Known tickers only: the stored map serves, the list is not read.
  zt::write_file(dir.file("off/company_tickers.json"), "not read");
  auto r = zt::run_tool(dn({"--tickers", "AAPL", "--offline", "off", "--state", "s.json", "--now", NOW}), o);
  // The filing is new, so the run succeeds even though there is no saved AAPL feed.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The closing brace right after AAPL shows that the map still has its single entry; reading the
  // full list would have added MSFT and BRK.B.
  EXPECT_NE(zt::read_file(dir.file("s.json")).find("\"AAPL\": \"0000320193\"\n  },"), std::string::npos);
  // A watched ticker the map lacks: the list is read once more and replaces it.
  zt::write_file(dir.file("off/company_tickers.json"), TICKERS);
  r = zt::run_tool(dn({"--tickers", "AAPL", "BRK.B", "--offline", "off", "--state", "s.json", "--now", NOW}), o);
  // The missing file's name carries BRK.B's padded CIK, which can only have come from the
  // refreshed list.
  EXPECT_NE(r.out.find("note: SEC 8-K for BRK.B: offline: no file off/sec-8-K-0001067983.xml\n"), std::string::npos)
      << r.out;
  std::string state = zt::read_file(dir.file("s.json"));
  // The unknown key keeps its place ahead of the map.
  EXPECT_EQ(state.substr(0, 40), "{\n  \"keep\": true,\n  \"ciks\": {\n    \"AAPL\"");
  EXPECT_NE(state.find("\"BRK.B\": \"0001067983\""), std::string::npos);
  // A failed refresh keeps the stored map and says so once.
  zt::write_file(dir.file("off/company_tickers.json"), "");
  // ZZZ is not in the stored map, so the list is read again, and an empty file fails as JSON. The
  // filing was already reported by the earlier runs, so --all is needed for it to show.
  r = zt::run_tool(dn({"--tickers", "AAPL", "ZZZ", "--offline", "off", "--state", "s.json", "--now", NOW, "--all"}), o);
  // Both notes are matched as one text, which fixes their order: the failed list first, then the
  // ticker left without a CIK.
  EXPECT_NE(r.out.find("note: SEC ticker list: Expecting value: line 1 column 1 (char 0)\nnote: no SEC CIK for ZZZ\n"),
            std::string::npos)
      << r.out;
  // The filing can be looked up just because the failed read left AAPL's stored CIK in place.
  EXPECT_NE(r.out.find("Apple Inc. filed a 8-K"), std::string::npos);
}

// The watch-list readers directly, for the name rules.
TEST(News, WatchListNames) {
  zt::TempDir dir;
  // The same ticker in two spellings must become one entry, and the spaces around x test whether
  // names are trimmed.
  zt::write_file(dir.file("p.json"), R"({"positions": [{"ticker": "aapl", "name": "Apple"}, {"ticker": "AAPL"}, {"ticker": " x "}]})");
  zt::write_file(dir.file("w.json"), R"({"hits": [{"symbol": "tsla", "name": "Tesla"}]})");
  zt::write_file(dir.file("plan.json"), R"({"symbol": "TSLA", "name": "Other"})");
  zt::write_file(dir.file("p2.json"), R"({"positions": [{"symbol": "TSLA"}, {"ticker": "amd", "name": "AMD Inc"}]})");
  namespace n = vevazizov::news;
  // The empty second path stands for having no targets file.
  n::WatchList w = n::watch_from_files_trader(dir.file("p.json"), "");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].first, "AAPL");
  EXPECT_TRUE(w[0].second.is_none());  // a later element replaces the name, even with none
  // Names are put in upper case but not trimmed, so the spaces stay.
  EXPECT_EQ(w[1].first, " X ");
  n::WatchList d = n::watch_from_files_day(dir.file("p2.json"), dir.file("w.json"), dir.file("plan.json"));
  ASSERT_EQ(d.size(), 2u);
  // TSLA is in all three files. Unlike the trader's reader, this one keeps the name Tesla against
  // the plan's "Other" and the portfolio's nameless entry. The list is also not sorted here, or
  // AMD would come first.
  EXPECT_EQ(d[0].first + "=" + vove::pystr(d[0].second), "TSLA=Tesla");
  EXPECT_EQ(d[1].first + "=" + vove::pystr(d[1].second), "AMD=AMD Inc");
  // Every dot is replaced, not just the first.
  EXPECT_EQ(n::yahoo_symbol("brk.b.c"), "BRK-B-C");
  // The identity: the command line, then the environment, then the file.
  zt::write_file(dir.file("c.json"), R"({"sec_user_agent": " Jo Doe jo@corp.test "})");
  EXPECT_EQ(n::sec_user_agent(vove::Val(" A a@b.test "), dir.file("c.json")), "A a@b.test");
  // A command-line value without an @ gives no identity at all; it does not fall back to the
  // usable one in the file.
  EXPECT_EQ(n::sec_user_agent(vove::Val("no at sign"), dir.file("c.json")), std::nullopt);
  // The sample identity is refused although it has the right form.
  EXPECT_EQ(n::sec_user_agent(vove::Val("Your Name you@example.com"), ""), std::nullopt);
  // With no command-line value the environment is asked before the file, so this line relies on
  // SEC_USER_AGENT being unset where the test runs. The spaces around the file's value are
  // trimmed.
  EXPECT_EQ(n::sec_user_agent(vove::Val(), dir.file("c.json")), "Jo Doe jo@corp.test");
}

}  // namespace
