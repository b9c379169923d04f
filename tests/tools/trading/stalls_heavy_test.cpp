// The trading tools against answers that never come: a news feed and an SEC
// answer that stall inside the private test network, and a pdftotext that
// never ends. Each waits out the tool's own time limit (30 or 60 seconds),
// so they live in the heavy program, one case each, run side by side.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"
#include "support/tool_calls.h"

namespace {

using zt::exact;

std::string page(int status, const std::string& body, int delay = 0) {
  return "{\"status\": " + std::to_string(status) + ", \"body\": " + vove::jstr(body) +
         (delay ? ", \"delay\": " + std::to_string(delay) : "") + "}";
}

std::string rss(const std::string& sym) { return "/rss/2.0/headline?s=" + sym + "&region=US&lang=en-US"; }

// One stalled feed is one note; the other feeds are read and the state is kept.
TEST(TradingStalls, NewsFeedThatStallsBecomesANote) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  const char* const FEEDS = "feeds.finance.yahoo.com";
  std::string feed = "<rss><channel><item><title>Coca-Cola raises its dividend</title><guid>k1</guid>"
                     "<pubDate>2026-07-13T15:00:00Z</pubDate></item></channel></rss>";
  std::string site = std::string("{\"") + FEEDS + "\": {\"" + rss("KO") + "\": " + page(200, feed) + ", \"" +
                     rss("SLOW") + "\": " + page(200, feed, 45) + "}}";
  zt::TestNet net({FEEDS}, site);
  zt::TempDir dir;
  zt::CmdOptions o;
  o.cwd = dir.path;
  o.timeout_ms = 120000;
  zt::CmdResult r =
      net.run_tool({"dazizi-vuzo/news", "--tickers", "SLOW", "KO", "--no-sec", "--now", "2026-07-13T16:00:00Z"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("KO          Yahoo Finance Coca-Cola raises its dividend\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("note: headlines for SLOW: "), std::string::npos) << r.out;
  EXPECT_NE(zt::read_file(dir.file("trader/state/news.json")).find("\"last_check\": \"2026-07-13T16:00:00"),
            std::string::npos);
}

// An SEC answer that never comes is the tool's own error, not a hang.
TEST(TradingStalls, SecAnswerThatStallsEndsTheQuarter) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  std::string site = "{\"data.sec.gov\": {\"/submissions/CIK0001067983.json\": " + page(200, "{}", 90) + "}}";
  zt::TestNet net({"data.sec.gov"}, site);
  zt::TempDir dir;
  zt::CmdOptions o;
  o.cwd = dir.path;
  o.timeout_ms = 150000;
  o.env = {{"SEC_USER_AGENT", "Jo Doe jo@corp.test"}};
  zt::CmdResult r = net.run_tool(zt::tool_args("trader-rovodaz/vodur13e", {"filings", "1067983"}), o);
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_EQ(r.err.rfind("vodur13e: could not reach https://data.sec.gov/submissions/CIK0001067983.json: ", 0), 0u)
      << r.err;
}

// A pdftotext that never ends is stopped at its limit; the PDF stays named.
TEST(TradingStalls, PdftotextThatNeverEndsIsStopped) {
  zt::TempDir dir;
  zt::write_file(dir.file("bin/pdftotext"), "#!/bin/sh\nexec sleep 600\n");
  ::chmod(dir.file("bin/pdftotext").c_str(), 0755);
  zt::CmdOptions slow;
  slow.timeout_ms = 150000;
  zt::run_cli_cases(
      {
          {.name = "the saved PDF is named after the time limit",
           .args = zt::tool_args("trader-veltra/ptr", {"fetch", "20026001", "--year", "2026"}),
           .files = {{"trader/state/ptr-pdfs/20026001.pdf", "%PDF-1.4\n%%EOF\n"}},
           .out = exact("Saved trader/state/ptr-pdfs/20026001.pdf. pdftotext is not installed, so read the PDF "
                        "directly, or install poppler (brew install poppler, or apt install poppler-utils).\n"),
           .env = {{"ZOLVA_TOOL_OFFLINE", "1"}, {"PATH", dir.file("bin") + ":/bin:/usr/bin"}}},
      },
      dir.path, slow);
}

}  // namespace
