// The time machine's own 60-day download over the network: stand-ins of the
// two Yahoo chart hosts answer inside the private test network, so the move
// to the second host after a 503, the stop at a 404 or a 403 and the failure
// when both hosts are busy are seen end to end.
#include <gtest/gtest.h>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/test_net.h"

namespace {

using zt::contains;
using zt::exact;

const char* const Q1 = "query1.finance.yahoo.com";
const char* const Q2 = "query2.finance.yahoo.com";

std::string page(int status, const std::string& body) {
  return "{\"status\": " + std::to_string(status) + ", \"type\": \"application/json\", \"body\": " + vove::jstr(body) + "}";
}

TEST(TimeMachineLive, SecondHostAfterA503AndTheStatusesThatEndTheRun) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  zt::TempDir fx;
  ASSERT_EQ(zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/trading/gen_charts.py", fx.path}).exit_code, 0);
  std::string chart = zt::read_file(fx.file("tm/TMX-60d5m.json"));
  std::string site = std::string("{\"") + Q2 + "\": {\"/v8/finance/chart/TMX?range=60d&interval=5m\": " + page(503, "busy") + "," +
                     "\"/v8/finance/chart/ABC?range=60d&interval=5m\": " + page(404, "") + "," +
                     "\"/v8/finance/chart/DENY?range=60d&interval=5m\": " + page(403, "no") + "," +
                     "\"/v8/finance/chart/BUSY?range=60d&interval=5m\": " + page(503, "busy") + "}, \"" + Q1 +
                     "\": {\"/v8/finance/chart/TMX?range=60d&interval=5m\": " + page(200, chart) + "," +
                     "\"/v8/finance/chart/BUSY?range=60d&interval=5m\": " + page(502, "busy") + "}}";
  zt::TestNet net({Q1, Q2}, site);
  auto run = [](const char* sym) {
    return std::vector<std::string>{"ridovuri-timemachine/timemachine", "run", "--symbol", sym, "--date", "2026-10-19", "--entry", "100.80",
                                    "--stop", "99.80", "--target", "101.80", "--entry-time", "10:15 AM", "--now", "2026-10-19 10:16",
                                    "--replays", "100"};
  };
  net.run_cases({
      {.name = "503, then the second host", .args = run("tmx"), .out = contains("  target first   100.0 %\n"), .exit_code = 0},
      {.name = "a 404 ends the run", .args = run("abc"), .err = exact("timemachine: Yahoo has no chart for ABC (HTTP 404): check the ticker\n"),
       .exit_code = 1},
      {.name = "a 403 ends the run", .args = run("deny"), .err = exact("timemachine: Yahoo answered HTTP 403 for DENY\n"), .exit_code = 1},
      {.name = "both hosts busy", .args = run("busy"),
       .err = exact("timemachine: Yahoo answered HTTP 502 for BUSY on both hosts. Try again later.\n"), .exit_code = 1},
  });
}

}  // namespace
