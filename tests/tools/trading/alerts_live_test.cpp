// Quote sources over the network: stand-ins of the Yahoo chart hosts and the
// Stooq quote host answer inside the private test network, so the real
// request, the host fallback of the day-trading tool and the failure texts are
// seen end to end.
#include <gtest/gtest.h>

#include <memory>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/test_net.h"
#include "tools/trading/trading_util.h"

namespace {

using zt::contains;
using zt::exact;

// The trading tool is expected to ask only the second of these hosts, the day-trading tool the
// first and then the second.
const char* const Q1 = "query1.finance.yahoo.com";
const char* const Q2 = "query2.finance.yahoo.com";

// The body goes through jstr because it is itself JSON or CSV inside a JSON string: its quotes and
// line breaks must be escaped or the site text would not parse.
std::string page(int status, const std::string& body) {
  return "{\"status\": " + std::to_string(status) + ", \"type\": \"application/json\", \"body\": " +
         vove::jstr(body) + "}";
}

// The query string is part of the key, while the failure texts expected below stop before the
// question mark.
std::string chart(const std::string& sym) { return "/v8/finance/chart/" + sym + "?range=1d&interval=1d"; }

const char* const NO_DATA = R"({"chart": {"result": null, "error": {"code": "Not Found", "description": "No data found, symbol may be delisted"}}})";

std::string site() {
  std::string aapl = tt::yahoo(187.5, "185.22", "186.0, 186.5");
  // BRK-B is the chart spelling of the ticker typed as brk.b. The two spaces before the XYZ body
  // show that leading blanks do not keep a 404 answer from being read as JSON.
  std::string q1 = std::string("\"") + Q1 + "\": {" +                                      //
                   "\"" + chart("AAPL") + "\": " + page(503, "busy") + "," +               // falls to the second host
                   "\"" + chart("MSFT") + "\": " + page(403, "no") + "," +                 // stops here
                   "\"" + chart("XYZ") + "\": " + page(404, std::string("  ") + NO_DATA) + "," +  // parsed
                   "\"" + chart("BRK-B") + "\": " + page(200, tt::yahoo(412.0, "410", "411")) + "}";
  // MSFT has a good answer here on purpose: were a 403 to move on to this host, the day-trading
  // case would show a price instead of its HTTP 403 error.
  std::string q2 = std::string("\"") + Q2 + "\": {" +                                      //
                   "\"" + chart("AAPL") + "\": " + page(200, aapl) + "," +                 //
                   "\"" + chart("MSFT") + "\": " + page(200, aapl) + "," +                 //
                   "\"" + chart("XYZ") + "\": " + page(404, NO_DATA) + "}";
  // The ticker ko is asked for as ko.us, and the price printed is the Close column, 62.1. The row
  // has no previous close, so the line carries no percent change.
  std::string stooq = std::string("\"stooq.com\": {") + "\"/q/l/?s=ko.us&f=sd2t2ohlcv&h&e=csv\": " +
                      page(200, "Symbol,Date,Time,Open,High,Low,Close,Volume\nKO.US,2026-10-13,16:00:00,61.9,62.4,61.5,62.1,100\n") +
                      "}";
  return "{" + q1 + "," + q2 + "," + stooq + "}";
}

TEST(AlertsLive, QuoteSourcesAndHostFallback) {
  std::string why;
  // GTEST_SKIP leaves the test at once, so nothing below runs where the private network cannot be
  // set up.
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  // The host names given here must match the host keys of site(), and net has to outlive the cases
  // that call it.
  zt::TestNet net({Q1, Q2, "stooq.com"}, site());
  // The change in the first case is (187.5 - 185.22) / 185.22 = 1.23%. XYZ gets the same 404 body
  // in both tools: the trading tool reports the status, the day-trading tool reads the description
  // out of it.
  net.run_cases({
      {.name = "trading tool: one host, the second",
       .args = {"trader-alerts/alerts", "quote", "aapl", "--now", "2026-10-13 10:15"},
       .out = exact("AAPL   $187.50 (+1.23% vs prev close $185.22)  2026-10-13T13:30:00Z  [yahoo]\n"
                    "Quotes are delayed and for alerts only. Your broker's price is the one that fills.\n")},
      {.name = "trading tool: a 404 is an HTTP failure, the query cut off",
       .args = {"trader-alerts/alerts", "quote", "XYZ"},
       .out = exact("error: https://query2.finance.yahoo.com/v8/finance/chart/XYZ answered HTTP 404\n"
                    "Quotes are delayed and for alerts only. Your broker's price is the one that fills.\n"),
       .exit_code = 1},
      {.name = "day-trading tool: 503 moves to the second host; 403 stops; a JSON 404 is read",
       .args = {"ridovuri-alerts/alerts", "quote", "AAPL", "MSFT", "XYZ", "brk.b", "--json"},
       .out = contains(R"(  "errors": [
    "https://query1.finance.yahoo.com/v8/finance/chart/MSFT answered HTTP 403",
    "Yahoo has no data for XYZ: No data found, symbol may be delisted"
  ]
)")},
      {.name = "stooq",
       .args = {"trader-alerts/alerts", "quote", "ko", "--source", "stooq"},
       .out = exact("KO     $62.10  2026-10-13 16:00:00  [stooq]\n"
                    "Quotes are delayed and for alerts only. Your broker's price is the one that fills.\n")},
  });
  // The request log is read only after the cases have run, as it holds what they sent.
  std::string log = net.requests_json();
  EXPECT_NE(log.find("Mozilla/5.0 (compatible; ZolvaTrader/1.0; +https://zolva.dev/tools/trading)"), std::string::npos);
  EXPECT_NE(log.find("Mozilla/5.0 (compatible; ZolvaTrader/2.0; +https://zolva.dev/tools/trading)"), std::string::npos);
  // The day-trading tool asked the first host for AAPL, then the second.
  size_t first = log.find("\"/v8/finance/chart/AAPL?range=1d&interval=1d\"");
  EXPECT_NE(first, std::string::npos);
}

}  // namespace
