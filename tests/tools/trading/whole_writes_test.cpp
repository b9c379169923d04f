// The news state, the disclosure tracker's state and the copy portfolio are
// written whole or not at all: with the file size limit set to 1 KiB (and
// its signal ignored, so the write fails with EFBIG like a full disk), each
// tool's write fails, the run says so, and the file before it is unchanged.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/tool_calls.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;

TEST(TradingWrites, AFailedWriteKeepsTheFileBeforeIt) {
  std::string items, members;
  for (int k = 0; k < 40; ++k)
    items += "<item><title>Coca-Cola story " + std::to_string(k) + "</title><guid>g" + std::to_string(k) +
             "</guid></item>";
  for (int k = 0; k < 80; ++k)
    members += "<Member><Last>Feld</Last><First>Rowan</First><FilingType>P</FilingType><StateDst>CA11</StateDst>"
               "<Year>2026</Year><FilingDate>1/20/2026</FilingDate><DocID>200260" +
               std::to_string(10 + k) + "</DocID></Member>";
  const std::string news_state = "{\"seen\": {\"abc\": \"2026-07-12T10:00:00+00:00\"}, \"last_check\": \"x\"}\n";
  const std::string ptr_state = "{\"seen\": [\"1\"], \"last_check\": \"2026-01-30T00:00:00\"}\n";
  const std::string targets = "{\"weights\": [{\"ticker\": \"KO\", \"weight\": 100.0}]}\n";
  // Six holdings make a copy portfolio of more than 1 KiB.
  std::string table = "<t>", map = "{";
  for (int k = 0; k < 6; ++k) {
    std::string cusip = "19121610" + std::to_string(k);
    table += "<infoTable><nameOfIssuer>COMPANY " + std::to_string(k) + " CO</nameOfIssuer><cusip>" + cusip +
             "</cusip><value>" + std::to_string(10 + k) + "</value><sshPrnamt>1</sshPrnamt></infoTable>";
    map += std::string(k ? ", " : "") + "\"" + cusip + "\": \"T" + std::to_string(k) + "\"";
  }
  table += "</t>";
  map += "}";
  zt::CmdOptions limited;
  limited.prefix = {"bash", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\""};
  zt::run_cli_cases(
      {
          {.name = "the news state",
           .args = {"dazizi-vuzo/news", "--tickers", "KO", "--offline", "off", "--no-sec", "--now",
                    "2026-07-13T16:00:00Z"},
           .files = {{"off/yahoo-KO.xml", "<rss><channel>" + items + "</channel></rss>"},
                     {"trader/state/news.json", news_state}},
           .err = contains("dazizi-vuzo/news: OSError: [Errno 27] File too large: 'trader/state/news.json."),
           .exit_code = 1,
           .files_after = {{"trader/state/news.json", exact(news_state)}}},
          {.name = "the disclosure tracker's state",
           .args = zt::tool_args("trader-veltra/ptr", {"new", "--offline", "fd.xml", "--today", "2026-02-01"}),
           .files = {{"fd.xml", "<FinancialDisclosure>" + members + "</FinancialDisclosure>"},
                     {"trader/state/veltra.json", ptr_state}},
           .err = contains("File too large: 'trader/state/veltra.json."),
           .exit_code = 2,
           .files_after = {{"trader/state/veltra.json", exact(ptr_state)}}},
          {.name = "the copy portfolio",
           .args = zt::tool_args("trader-rovodaz/vodur13e", {"copy", "--xml", "t.xml", "--no-tickers", "--map", "m.json"}),
           .files = {{"t.xml", table},
                     {"m.json", map},
                     {"trader/targets.json", targets}},
           .err = contains("File too large: 'trader/targets.json."),
           .exit_code = 1,
           .files_after = {{"trader/targets.json", exact(targets)}},
           .env = {{"SEC_USER_AGENT", "Jo Doe jo@corp.test"}}},
      },
      "", limited);
}

}  // namespace
