// The news tools over the network: stand-ins of the Yahoo Finance feed and
// chart hosts and of the SEC answer inside the private test network, so the
// real requests, their identities, their pacing, the failure texts and the
// chart retry on the second host are seen end to end.
#include <gtest/gtest.h>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/test_net.h"

namespace {

using zt::exact;

const char* const FEEDS = "feeds.finance.yahoo.com";
const char* const SEC = "www.sec.gov";
const char* const Q1 = "query1.finance.yahoo.com";
const char* const Q2 = "query2.finance.yahoo.com";

std::string page(int status, const std::string& body) {
  return "{\"status\": " + std::to_string(status) + ", \"body\": " + vove::jstr(body) + "}";
}

std::string rss(const std::string& path) { return "/rss/2.0/headline?s=" + path + "&region=US&lang=en-US"; }
std::string chart(const std::string& sym) { return "/v8/finance/chart/" + sym + "?range=1d&interval=5m"; }

std::string site() {
  std::string feed =
      "<rss><channel><item><title>Berkshire buys</title><guid>b1</guid>"
      "<pubDate>2026-07-13T15:00:00Z</pubDate></item></channel></rss>";
  std::string atom =
      "<feed xmlns='http://www.w3.org/2005/Atom'><entry><accession-number>1-26-5</accession-number>"
      "<filing-type>8-K</filing-type><items-desc>5.02</items-desc><updated>2026-07-13T14:00:00Z</updated>"
      "<link href='https://www.sec.gov/x'/></entry></feed>";
  std::string ok = R"({"chart": {"result": [{"meta": {"regularMarketPrice": 480.2, "previousClose": 500}}]}})";
  std::string feeds = std::string("\"") + FEEDS + "\": {\"" + rss("BRK-B") + "\": " + page(200, feed) + ", \"" +
                      rss("MSFT") + "\": " + page(404, "gone") + "}";
  std::string sec = std::string("\"") + SEC + "\": {" +                                                       //
                    "\"/files/company_tickers.json\": " +                                                     //
                    page(200, R"({"0": {"cik_str": 1067983, "ticker": "BRK-B"}, "1": {"cik_str": 1, "ticker": "MSFT"}})") +
                    ", \"/cgi-bin/browse-edgar?action=getcompany&CIK=0001067983&type=8-K&dateb=&owner=include&count=10&output=atom\": " +
                    page(200, atom) + "}";
  std::string q1 = std::string("\"") + Q1 + "\": {\"" + chart("BRK-B") + "\": " + page(503, "busy") + ", \"" +
                   chart("MSFT") + "\": " + page(404, "no") + "}";
  std::string q2 = std::string("\"") + Q2 + "\": {\"" + chart("BRK-B") + "\": " + page(200, ok) + "}";
  return "{" + feeds + "," + sec + "," + q1 + "," + q2 + "}";
}

TEST(NewsLive, FeedsFilingsAndCharts) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  zt::TestNet net({FEEDS, SEC, Q1, Q2}, site());
  const char* const closing = ". Headlines are leads, not facts; open the story before acting. Not financial advice.\n";
  net.run_cases({
      {.name = "day-trade tool: headlines, filings, a chart retried on the second host",
       .args = {"ridovuri-news/news", "--tickers", "brk.b", "MSFT", "--now", "2026-07-13T16:00:00Z", "--dry-run"},
       .out = exact("BRK.B  480.20 -3.96% vs yesterday's close 500.00  MOVING\n"
                    "\n"
                    "  2026-07-13 11:00 ET  BRK.B       Yahoo Finance Berkshire buys\n"
                    "      \n"
                    "! 2026-07-13 10:00 ET  BRK.B       SEC EDGAR     BRK.B filed a 8-K: director or officer change\n"
                    "      https://www.sec.gov/x\n"
                    "note: headlines for MSFT: HTTP 404 for https://feeds.finance.yahoo.com/rss/2.0/headline?s=MSFT"
                    "&region=US&lang=en-US\n"
                    "note: SEC 8-K for MSFT: HTTP 404 for https://www.sec.gov/cgi-bin/browse-edgar?action=getcompany"
                    "&CIK=0000000001&type=8-K&dateb=&owner=include&count=10&output=atom\n"
                    "note: price for MSFT: HTTP 404 for https://query1.finance.yahoo.com/v8/finance/chart/MSFT"
                    "?range=1d&interval=5m\n"
                    "Checked 2026-07-13 12:00 ET" +
                    std::string(closing)),
       .env = {{"SEC_USER_AGENT", "Jo Doe jo@corp.test"}}},
  });
  vove::Val log = vove::loads(net.requests_json());
  ASSERT_TRUE(log.is_list());
  std::vector<std::string> seen;
  std::vector<double> times;
  for (const vove::Val& r : *log.l) {
    std::string path = vove::S(r, "path");
    std::string host = vove::S(vove::get(r, "headers"), "host");
    std::string ua = vove::S(vove::get(r, "headers"), "user-agent");
    seen.push_back(host + path);
    bool to_sec = host == SEC;
    EXPECT_EQ(ua, to_sec ? "Jo Doe jo@corp.test" : "Mozilla/5.0 (compatible; ZolvaTrader/2.0; +https://zolva.dev/tools/trading)")
        << path;
    times.push_back(vove::get(r, "time").num());
  }
  // Request starts are at least 0.15 s apart. The log's times are taken when
  // a request arrives, and the time from a start to its arrival varies with
  // the machine's load, so neighbours alone prove nothing. But the requests
  // take turns: one starts only after the one before was answered, which was
  // after its arrival. So two arrivals apart hold a whole pause between them:
  // arrival[i + 2] >= start[i + 2] >= start[i + 1] + 0.15 >= arrival[i] + 0.15.
  // (A little is allowed for the two clocks' rounding.)
  ASSERT_EQ(times.size(), 8u);
  for (size_t i = 0; i + 2 < times.size(); ++i)
    EXPECT_GE(times[i + 2] - times[i], 0.15 - 0.002) << "requests " << i << " and " << i + 2;
  EXPECT_GE(times.back() - times.front(), 0.15 * 6 - 0.002);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      std::string(FEEDS) + rss("BRK-B"), std::string(FEEDS) + rss("MSFT"),
                      std::string(SEC) + "/files/company_tickers.json",
                      std::string(SEC) +
                          "/cgi-bin/browse-edgar?action=getcompany&CIK=0001067983&type=8-K&dateb=&owner=include&count=10&output=atom",
                      std::string(SEC) +
                          "/cgi-bin/browse-edgar?action=getcompany&CIK=0000000001&type=8-K&dateb=&owner=include&count=10&output=atom",
                      std::string(Q1) + chart("BRK-B"), std::string(Q2) + chart("BRK-B"),
                      std::string(Q1) + chart("MSFT")}));
}

// Tickers and forms from the user's words go into the query escaped: an "&"
// cannot start another parameter, a space is sent as %20.
TEST(NewsLive, QueryValuesAreEscaped) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  std::string feed = "<rss><channel><item><title>A and B merge</title><guid>ab1</guid></item></channel></rss>";
  std::string site = std::string("{\"") + FEEDS + "\": {\"" + rss("A%26B") + "\": " + page(200, feed) + "}, \"" + SEC +
                     "\": {\"/files/company_tickers.json\": " +
                     page(200, R"({"0": {"cik_str": 5, "ticker": "A&B"}})") + "}}";
  zt::TestNet net({FEEDS, SEC}, site);
  net.run_cases({
      {.name = "the feed is found under its escaped name; the odd form is one value",
       .args = {"dazizi-vuzo/news", "--tickers", "a&b", "--forms", "8-K&owner=exclude,10 Q", "--now",
                "2026-07-13T16:00:00Z", "--dry-run"},
       .out = zt::contains("  time unknown  A&B         Yahoo Finance A and B merge\n"),
       .env = {{"SEC_USER_AGENT", "Jo Doe jo@corp.test"}}},
  });
  vove::Val log = vove::loads(net.requests_json());
  ASSERT_TRUE(log.is_list());
  std::vector<std::string> paths;
  for (const vove::Val& r : *log.l) paths.push_back(vove::S(r, "path"));
  EXPECT_EQ(paths, (std::vector<std::string>{
                       rss("A%26B"), "/files/company_tickers.json",
                       "/cgi-bin/browse-edgar?action=getcompany&CIK=0000000005&type=8-K%26OWNER=EXCLUDE&dateb=&owner="
                       "include&count=10&output=atom",
                       "/cgi-bin/browse-edgar?action=getcompany&CIK=0000000005&type=10%20Q&dateb=&owner=include&"
                       "count=10&output=atom"}));
}

}  // namespace
