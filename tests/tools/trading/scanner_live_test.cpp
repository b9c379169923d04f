// The chart scanner over the network: stand-ins of the Yahoo and Nasdaq
// Trader hosts answer inside the private test network, so the spark batch
// with its encoded symbols, the second pass after a rate limit on both hosts,
// the second host after a 503, and the refused directory download are seen
// end to end.
#include <gtest/gtest.h>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/test_net.h"

namespace {

using zt::contains;
using zt::exact;

const char* const Q1 = "query1.finance.yahoo.com";
const char* const Q2 = "query2.finance.yahoo.com";
const char* const NT = "www.nasdaqtrader.com";

// Builds one canned answer as JSON text. The body goes through jstr, so quotes and newlines inside
// the spark JSON or the directory rows become escapes and cannot end the surrounding site text
// early.
std::string page(int status, const std::string& body) {
  return "{\"status\": " + std::to_string(status) + ", \"type\": \"application/json\", \"body\": " + vove::jstr(body) + "}";
}

TEST(ScannerLive, SparkBatchAfterARateLimitAndARefusedDirectory) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  zt::TempDir fx;
  // A failure here ends the test, since the spark body served below is read from what the
  // generator writes.
  ASSERT_EQ(zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/trading/gen_charts.py", fx.path}).exit_code, 0);
  std::string spark = zt::read_file(fx.file("daily/day.json"));
  // The path the scan must build from brko,down,a&b: symbols in upper case and the ampersand as
  // %26, because a bare & would end the symbols parameter and cut the third name to A.
  const std::string path = "/v7/finance/spark?symbols=BRKO,DOWN,A%26B&range=3mo&interval=1d";
  // Maps a host, then a path with its query, to an answer. For the three-symbol batch query2 holds
  // a sequence, 429 and then 200, while query1 answers 429, so the data can come only from a
  // second request to query2. BNCE gets a 503 on query2 and its data on query1; HTML is set up on
  // query2 alone.
  std::string site = std::string("{\"") + Q2 + "\": {\"" + path + "\": {\"seq\": [" + page(429, "slow") + ", " + page(200, spark) + "]}," +
                     "\"/v7/finance/spark?symbols=HTML&range=3mo&interval=1d\": " + page(404, "<html>no</html>") + "," +  //
                     "\"/v7/finance/spark?symbols=BNCE&range=3mo&interval=1d\": " + page(503, "busy") + "}," +          //
                     "\"" + Q1 + "\": {\"" + path + "\": " + page(429, "slow") + "," +                                   //
                     "\"/v7/finance/spark?symbols=BNCE&range=3mo&interval=1d\": " + page(200, spark) + "}," +         //
                     "\"" + NT + "\": {\"/dynamic/SymDir/nasdaqlisted.txt\": " +
                     page(200, "Symbol|Security Name|ETF|Test Issue\nAAPL|Apple Inc. - Common Stock|N|N\n") + "," +
                     "\"/dynamic/SymDir/otherlisted.txt\": " + page(403, "no") + "}}";
  zt::TestNet net({Q1, Q2, NT}, site);
  net.run_cases({
      {.name = "a rate limit on both hosts, then the batch",
       .args = {"ridovuri-scanner/scan", "daily", "--symbols", "brko,down,a&b", "--now", "2026-10-19 08:00", "--no-write", "--quiet"},
       .out = contains("Fetched 2 of 3 charts (1 failed or had no data). 2 passed the liquidity filter ($5+ and 1,000,000+ shares); 2 "
                       "scanned.\n2 charts matched a setup: 1 20-day closing-high breakout, 1 oversold (RSI under 30).\n"),
       .exit_code = 0},
      {.name = "a 503, then the second host",
       .args = {"ridovuri-scanner/scan", "daily", "--symbols", "bnce", "--now", "2026-10-19 08:00", "--no-write", "--quiet"},
       .out = contains("Fetched 1 of 1 charts."),
       .exit_code = 0},
      {.name = "an HTML 404 fails the batch at once",
       .args = {"ridovuri-scanner/scan", "daily", "--symbols", "html", "--now", "2026-10-19 08:00", "--no-write", "--quiet"},
       .out = contains("Fetched 0 of 1 charts (1 failed or had no data)."),
       .exit_code = 1},
      {.name = "the second directory file is refused",
       .args = {"ridovuri-scanner/scan", "universe", "--pause", "0"},
       .err = exact("scan: nasdaqtrader.com answered HTTP 403 for otherlisted.txt\n"),
       .exit_code = 1},
  });
  // Read after the cases have run, because the checks below look at what the hosts were asked and
  // not at what the scan printed.
  std::string log = net.requests_json();
  EXPECT_NE(log.find("\"" + path + "\""), std::string::npos);
  // Counts requests that match both the HTML path and the query1 Host header; the path alone would
  // also count the expected request to query2.
  int html_on_q1 = 0;
  for (const vove::Val& r : vove::iter(vove::loads(log)))
    if (vove::S(r, "path") == "/v7/finance/spark?symbols=HTML&range=3mo&interval=1d" &&
        vove::S(vove::get(r, "headers", vove::Val()), "host") == Q1)
      html_on_q1++;
  EXPECT_EQ(html_on_q1, 0) << "an HTML 404 does not go on to the secondary host";
}

}  // namespace
