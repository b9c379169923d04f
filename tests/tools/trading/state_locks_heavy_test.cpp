// Many runs of the trading tools at once on one state file, as several agents
// working for one user would start them: each run adds a record of its own,
// and every record is still there when all have ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/trading/trading_util.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;
using Words = std::vector<std::string>;

std::string n(int i) { return std::to_string(i); }
// Run i's ticker: QA to QX.
std::string ticker(int i) { return std::string("Q") + char('A' + i - 1); }

// The number of members of the state's dict or list under key.
std::function<std::size_t(const std::string&)> entries(const char* key) {
  return [key](const std::string& text) -> std::size_t {
    const vove::Val v = vove::loads(text).d->at(key);
    return v.is_dict() ? v.d->size() : v.l->size();
  };
}

Files each(const std::function<std::pair<std::string, std::string>(int)>& file) {
  Files files;
  for (int i = 1; i <= 24; ++i) files.push_back(file(i));
  return files;
}

TEST(TradingStateLocks, ParallelRunsKeepEveryRecord) {
  const std::vector<std::pair<std::string, std::string>> offline = {{"ZOLVA_TOOL_OFFLINE", "1"}, {"TZ", "UTC"}};
  std::string members;
  for (int i = 1; i <= 24; ++i)
    members += "<Member><Last>" + ticker(i) + "</Last><First>Ann</First><FilingType>P</FilingType><StateDst>CA11</StateDst>"
               "<Year>2026</Year><FilingDate>1/20/2026</FilingDate><DocID>" + n(1000 + i) + "</DocID></Member>";
  zt::run_parallel_cases({
      {.name = "declines logged in a state folder not made yet",
       .files = {{"trader/orders.json", R"([{"symbol": "AAPL", "side": "buy", "qty": "1", "type": "market", "time_in_force": "day"}])"}},
       .args = [](int i) { return Words{"trader-broker/ticket", "decline", "--index", "1", "--reply", "no " + n(i)}; },
       .state = "trader/state/broker.json",
       .record = [](int i) { return "\"reply\": \"no " + n(i) + "\""; }},
      {.name = "alert rules added",
       .args = [](int i) { return Words{"trader-alerts/alerts", "add", "--symbol", ticker(i), "--above", "100"}; },
       .state = "trader/alerts.json",
       .record = [](int i) { return "\"symbol\": \"" + ticker(i) + "\""; }},
      {.name = "quotes merged into the prices",
       .files = each([](int i) { return std::make_pair("off/yahoo-" + ticker(i) + ".json", tt::yahoo(10 + i, "9", "null")); }),
       .args = [](int i) { return Words{"trader-alerts/alerts", "quote", ticker(i), "--offline", "off", "--now", "2026-10-13 10:15", "--write"}; },
       .state = "trader/prices.json",
       .record = [](int i) { return "\"" + ticker(i) + "\": " + n(10 + i) + ".0"; }},
      {.name = "company rows merged into the metrics",
       .files = each([](int i) {
         const std::string cik = std::string(i < 10 ? "000000000" : "00000000") + n(i);
         return std::make_pair("off/companyfacts-CIK" + cik + ".json",
                               R"({"cik": )" + n(i) + R"(, "entityName": "Co", "facts": {"us-gaap": {"NetIncomeLoss": {"units": {"USD": [)"
                               R"({"start": "2024-01-01", "end": "2024-03-31", "val": 5, "fy": 2024, "fp": "Q1", "form": "10-Q",)"
                               R"( "filed": "2024-05-01", "accn": "x"}]}}}}})");
       }),
       .args = [](int i) { return Words{"trader-analyst/facts", "--cik", n(i), "--offline", "off", "--metrics", "trader/metrics.json", "--no-filings"}; },
       .state = "trader/metrics.json",
       .record = [](int i) { return std::string("\"cik\": \"") + (i < 10 ? "000000000" : "00000000") + n(i) + "\""; }},
      {.name = "headlines remembered",
       .files = each([](int i) {
         return std::make_pair("off/yahoo-" + ticker(i) + ".xml",
                               "<rss><channel><item><title>Story " + ticker(i) + "</title><guid>g" + n(i) +
                                   "</guid><pubDate>2026-07-13T15:30:00Z</pubDate></item></channel></rss>");
       }),
       .args = [](int i) { return Words{"dazizi-vuzo/news", "--tickers", ticker(i), "--offline", "off", "--no-sec", "--now", "2026-07-13T20:00:00Z"}; },
       .state = "trader/state/news.json",
       .count = entries("seen")},
      {.name = "disclosures seen",
       .files = {{"fd.xml", "<FinancialDisclosure>" + members + "</FinancialDisclosure>"}},
       .args = [](int i) { return Words{"trader-veltra/ptr", "new", "--offline", "fd.xml", "--type", "", "--member", "Ann " + ticker(i), "--today", "2026-02-01"}; },
       .state = "trader/state/veltra.json",
       .record = [](int i) { return "\"" + n(1000 + i) + "\""; },
       .env = offline},
      {.name = "sales recorded",
       .files = {{"trader/portfolio.json", R"({"cash": 0, "positions": [{"ticker": "KO", "shares": 240, "lots": [{"date": "2026-01-05", "shares": 240, "cost": 12000}]}]})"},
                 {"trader/prices.json", R"({"prices": {"KO": 60}})"}},
       .args = [](int) { return Words{"trader-tax/lots", "sell", "KO", "1", "--record"}; },
       .state = "trader/state/tax.json",
       .count = entries("realized"),
       .env = {{"ZOLVA_TOOL_NOW", "2026-03-02T16:00:00"}, {"TZ", "UTC"}}},
  });
}

// A ticket result holds the portfolio and the broker state, and takes them in
// the order fill and trader-tax do, portfolio first: while another run holds
// the portfolio it waits without holding the state, so that run is never kept
// from the state in its turn.
TEST(TradingStateLocks, ResultTakesThePortfolioBeforeTheBrokerState) {
  zt::TempDir dir;
  const std::string portfolio = dir.file("trader/portfolio.json"), state = dir.file("trader/state/broker.json");
  zt::write_file(portfolio + ".lock", "");
  zt::write_file(state + ".lock", "");
  zt::HeldLock held(portfolio);
  zt::CmdResult result;
  std::atomic<bool> ended{false};
  std::thread run([&] {
    result = zt::run_tool({"trader-broker/ticket", "result", "--index", "1", "--status", "placed", "--orders",
                           dir.file("orders.json"), "--state", state, "--portfolio", portfolio});
    ended = true;
  });
  // Until it is seen waiting on the portfolio, or gone; the bound only keeps
  // a broken run from hanging the test.
  for (int i = 0; i < 3000 && !ended && !zt::tool_has_open(portfolio + ".lock"); ++i) ::usleep(10000);
  EXPECT_FALSE(ended) << "the run did not wait for the portfolio";
  EXPECT_FALSE(zt::tool_has_open(state + ".lock")) << "the run holds the broker state while it waits";
  held.release();
  run.join();
  // Past the locks it finds no orders file, and says so.
  EXPECT_NE(result.exit_code, 0) << result.err;
}

}  // namespace
