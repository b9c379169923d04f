// The entry timer's watch over the network: replaying yesterday on the
// simulated clock downloads the day's chart once, however many bars the watch
// walks through, instead of one request per pass.
#include <gtest/gtest.h>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/test_net.h"

namespace {

using zt::contains;

const char* const Q1 = "query1.finance.yahoo.com";
const char* const Q2 = "query2.finance.yahoo.com";

TEST(EntryLive, APastDayIsDownloadedOnce) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  zt::TempDir fx;
  ASSERT_EQ(zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/trading/gen_charts.py", fx.path}).exit_code, 0);
  std::string chart = zt::read_file(fx.file("orb/ORBX.json"));
  const std::string path = "/v8/finance/chart/ORBX?range=5d&interval=5m";
  std::string site = std::string("{\"") + Q2 + "\": {\"" + path + "\": {\"status\": 200, \"type\": \"application/json\", \"body\": " +
                     vove::jstr(chart) + "}}}";
  zt::TestNet net({Q1, Q2}, site);
  net.run_cases({
      {.name = "yesterday replayed bar by bar",
       .args = {"ridovuri-entry/entry", "watch", "orbx", "--now", "2026-10-19 09:20"},
       .out = contains("10:15 bar  closed $10.05  TRIGGERED: closed above $10.00 (+0.50%). Get in now if you take it: 10:20 AM, $10.05\n"),
       .exit_code = 0,
       .env = {{"ZOLVA_TOOL_NOW", "2026-10-20T15:00:00Z"}}},
  });
  int asked = 0;
  for (const vove::Val& r : vove::iter(vove::loads(net.requests_json()))) asked += vove::S(r, "path") == path;
  EXPECT_EQ(asked, 1);
}

}  // namespace
