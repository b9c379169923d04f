// The day-trading chart download over the network: stand-ins of the two Yahoo
// chart hosts answer inside the private test network, so the host order, the
// rate-limit pause and retry, the stops on 403 and 404, and the encoding of a
// symbol in the path are seen end to end through the exit planner.
#include <gtest/gtest.h>

#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/test_net.h"

namespace {

using zt::contains;
using zt::exact;

// query2 is the host asked first and query1 the fallback, against the order of their numbers; the
// request counts at the end of the file rest on this.
const char* const Q1 = "query1.finance.yahoo.com";
const char* const Q2 = "query2.finance.yahoo.com";

// The body is itself JSON text, so jstr must quote and escape it before it can sit as a string
// inside the site description.
std::string page(int status, const std::string& body) {
  return "{\"status\": " + std::to_string(status) + ", \"type\": \"application/json\", \"body\": " + vove::jstr(body) + "}";
}

// Three closed 5-minute bars from 09:30 New York on 2026-10-19.
std::string chart(const std::string& sym) {
  // The third bar starts at 1792417200 and runs 300 seconds, so it closes at 1792417500, which is
  // 09:45 New York and also the market time given here.
  return R"({"chart": {"result": [{"meta": {"symbol": ")" + sym +
         R"(", "regularMarketTime": 1792417500}, "timestamp": [1792416600, 1792416900, 1792417200],
         "indicators": {"quote": [{"high": [10, 11, 10.6], "low": [9, 9.8, 10.2], "close": [9.5, 10.5, 10.4]}]}}], "error": null}})";
}

std::string path(const std::string& sym) { return "/v8/finance/chart/" + sym + "?range=1d&interval=5m"; }

// Answers are keyed by host, then by path with its query string. ABC has a sequence, 429 and then
// 200, so only a retry reaches its chart. DEF gets 429 on query2 and 503 on query1, so it fails on
// both. The key A%26B matches only when the tool encodes the ampersand.
std::string site() {
  std::string q2 = std::string("\"") + Q2 + "\": {" +                                                                         //
                   "\"" + path("ABC") + "\": {\"seq\": [" + page(429, "slow down") + ", " + page(200, chart("ABC")) + "]}," +  //
                   "\"" + path("DEF") + "\": " + page(429, "slow down") + "," +                                              //
                   "\"" + path("GHI") + "\": " + page(404, "") + "," +                                                       //
                   "\"" + path("JKL") + "\": " + page(403, "no") + "," +                                                     //
                   "\"" + path("A%26B") + "\": " + page(200, chart("A&B")) + "}";
  std::string q1 = std::string("\"") + Q1 + "\": {" + "\"" + path("DEF") + "\": " + page(503, "busy") + "}";
  return "{" + q2 + "," + q1 + "}";
}

// At 09:45 exactly three bars have closed, the least an atr stop accepts. Their true ranges are 1,
// 1.5 and 0.4, so the ATR is 2.9 / 3 = 0.9667, and 10.40 - 0.9667 rounds down to the 9.43 expected
// below.
std::vector<std::string> plan(const std::string& sym) {
  return {"ridovuri-exit/exit", "plan", "--symbol", sym, "--entry", "10.4", "--stop", "atr:1", "--now", "2026-10-19 09:45", "--json"};
}

// How many requests a host received for a path.
int asked(const zt::TestNet& net, const std::string& host, const std::string& p) {
  int n = 0;
  // The path alone cannot tell the hosts apart, as DEF is asked on both, so the Host header must
  // match too.
  for (const vove::Val& r : vove::iter(vove::loads(net.requests_json())))
    if (vove::S(r, "path") == p && vove::S(vove::get(r, "headers", vove::Val()), "host") == host) n++;
  return n;
}

// The same instant as --now in plan: 09:45 daylight time is 13:45 UTC.
const std::vector<std::pair<std::string, std::string>> TODAY = {{"ZOLVA_TOOL_NOW", "2026-10-19T13:45:00Z"}};

TEST(ExitLive, RateLimitRetryThenTheChart) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  zt::TestNet net({Q1, Q2}, site());
  net.run_cases({
      {.name = "429 then 200 on the primary host", .args = plan("abc"), .out = contains("  \"stop\": 9.43,\n"), .exit_code = 0, .env = TODAY},
      {.name = "a symbol is encoded in the path", .args = plan("a&b"), .out = contains("  \"symbol\": \"A&B\",\n"), .exit_code = 0, .env = TODAY},
  });
  // Both cases ran on this one network, so the log holds the requests of both, and one search for
  // query1 covers them together.
  std::string log = net.requests_json();
  EXPECT_NE(log.find("\"/v8/finance/chart/A%26B?range=1d&interval=5m\""), std::string::npos);
  EXPECT_EQ(log.find(Q1), std::string::npos) << "the secondary host was asked";
  EXPECT_NE(log.find("Mozilla/5.0 (compatible; ZolvaTrader/2.0; +https://zolva.dev/tools/trading)"), std::string::npos);
}

TEST(ExitLive, FailuresOfBothHosts) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  zt::TestNet net({Q1, Q2}, site());
  // For DEF the message carries the last status, 503, and not the earlier 429. The 403 and 404
  // messages show the address without its query string.
  net.run_cases({
      {.name = "429 twice, then 503 on the secondary",
       .args = plan("def"),
       .err = exact("exit: Yahoo did not answer (HTTP 503 on query2 and query1): wait a minute and try again\n"),
       .exit_code = 1,
       .env = TODAY},
      {.name = "an empty 404 stops at once",
       .args = plan("ghi"),
       .err = exact("exit: Yahoo has no chart at https://query2.finance.yahoo.com/v8/finance/chart/GHI (HTTP 404)\n"),
       .exit_code = 1,
       .env = TODAY},
      {.name = "403 stops at once",
       .args = plan("jkl"),
       .err = exact("exit: Yahoo answered HTTP 403 for https://query2.finance.yahoo.com/v8/finance/chart/JKL\n"),
       .exit_code = 1,
       .env = TODAY},
  });
  EXPECT_EQ(asked(net, Q2, path("DEF")), 2) << "two on the primary host";
  // A 503 on the fallback host is final: it gets no pause and second try as the 429 did.
  EXPECT_EQ(asked(net, Q1, path("DEF")), 1) << "one on the secondary host";
  EXPECT_EQ(asked(net, Q1, path("GHI")) + asked(net, Q1, path("JKL")), 0) << "403 and 404 stop at the primary host";
}

}  // namespace
