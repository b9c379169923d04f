// The research tool online, against stand-in SEC and blog hosts inside the
// private test network: the SEC identity goes to SEC hosts only, requests are
// spaced, a redirect is followed, and a missing feed, a busy host, a page that
// is not XML and an SEC answer that is not JSON each become a note.
#include <gtest/gtest.h>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"

namespace {

using zt::contains;
using zt::exact;

const std::string SUBMISSIONS = R"({"cik": "42", "name": "ACME CORP", "tickers": ["ACME"], "exchanges": ["Nasdaq"],
  "filings": {"recent": {"form": ["8-K"], "filingDate": ["2025-06-01"], "reportDate": [""],
    "accessionNumber": ["0000000042-25-000002"], "primaryDocument": ["a.htm"], "items": ["2.02"]}}})";

TEST(ResearchNet, IdentityPacingAndFailures) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  zt::TestNet net({"www.sec.gov", "data.sec.gov", "blog.acme.example"},
                  R"({"www.sec.gov": {"/files/company_tickers.json": {"type": "application/json",
                        "body": "{\"0\": {\"ticker\": \"ACME\", \"cik_str\": 42}}"}},
                      "data.sec.gov": {
                        "/submissions/CIK0000000042.json": {"status": 301, "headers": {"Location": "/moved/42.json"}},
                        "/moved/42.json": {"type": "application/json", "file": "sub42.json"},
                        "/submissions/CIK0000000043.json": {"body": "<html>rate limited</html>"}},
                      "blog.acme.example": {
                        "/feed": {"type": "application/rss+xml", "body": "<rss><item><title>Hi</title><link>https://blog.acme.example/hi</link><pubDate>2025-06-20</pubDate></item></rss>"},
                        "/busy": {"status": 503, "body": "later"},
                        "/html": {"body": "<html><p>oops</html>"}}})");
  zt::write_file(net.file("sub42.json"), SUBMISSIONS);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"skill/companies.json",
       R"({"companies": {"Acme": {"ticker": "ACME", "feeds": [
            {"id": "a", "name": "Blog", "url": "https://blog.acme.example/feed"},
            {"id": "b", "name": "Gone", "url": "https://blog.acme.example/gone"},
            {"id": "c", "name": "Busy", "url": "https://blog.acme.example/busy"},
            {"id": "d", "name": "Html", "url": "https://blog.acme.example/html"}]},
          "Odd": {"cik": 43, "feeds": []}}})"},
      {"skill/brief.template.md", "{{news}}\n"}};
  const std::vector<std::pair<std::string, std::string>> env = {{"ZOLVA_SKILL_DIR", "skill"},
                                                                {"SEC_USER_AGENT", "Test Person test@example.org"}};
  net.run_cases({
      {"build online",
       {"roduvi-research/brief", "build", "--company", "acme", "--today", "2025-06-30", "--stdout"},
       "",
       files,
       exact("- 2025-06-01 8-K: earnings results https://www.sec.gov/Archives/edgar/data/42/000000004225000002/a.htm\n"
             "- Latest results: the 8-K of 2025-06-01 (item 2.02) carries the press release as an exhibit. Quote "
             "revenue and growth from it, never from memory.\n"
             "- 2025-06-20 Blog: Hi https://blog.acme.example/hi\n"
             "- (fill in) What this news means for the team you'd join, in one line.\n"
             "\n## Notes from the build\n\n"
             "- Gone: HTTP 404 for https://blog.acme.example/gone\n"
             "- Busy: HTTP 503 for https://blog.acme.example/busy\n"
             "- Html: feed Html is not valid XML: mismatched tag: line 1, column 15\n"),
       exact(""),
       0,
       {},
       env},
  });
  const vove::Val reqs = vove::loads(net.requests_json());
  const std::vector<vove::Val> all = vove::iter(reqs);
  ASSERT_EQ(all.size(), 7u);
  // Six paced requests of the tool, 0.2 s apart (the redirect is followed
  // inside one of them). The server stamps a request when it has read it,
  // and the time from a start to that varies with the machine's load, so
  // neighbours alone prove nothing. But the requests take turns: one starts
  // only after the one before was answered, which was after it was stamped.
  // So two stamps apart hold a whole pause between them:
  // stamp[i + 2] >= start[i + 2] >= start[i + 1] + 0.2 >= stamp[i] + 0.2.
  // (A little is allowed for the two clocks' rounding.)
  std::vector<double> starts;
  for (const vove::Val& r : all) {
    const std::string path = vove::S(r, "path");
    const std::string ua = vove::S(vove::get(r, "headers"), "user-agent");
    const bool sec = path.find("company_tickers") != std::string::npos || path.find("42") != std::string::npos;
    EXPECT_EQ(ua, sec ? "Test Person test@example.org"
                      : "roduvi-research/1.0 (company research; +https://zolva.app/contact)")
        << path;
    if (path != "/moved/42.json") starts.push_back(vove::get(r, "time").num());
  }
  ASSERT_EQ(starts.size(), 6u);
  for (size_t i = 0; i + 2 < starts.size(); ++i) EXPECT_GE(starts[i + 2] - starts[i], 0.2 - 0.002) << i;
  EXPECT_GE(starts.back() - starts.front(), 0.2 * 4 - 0.002);
  net.run_cases({
      {"an SEC answer that is not JSON",
       {"roduvi-research/brief", "sec", "--company", "Odd", "--today", "2025-06-30"},
       "",
       files,
       contains("note: SEC: Expecting value: line 1 column 1 (char 0)\n"),
       exact(""),
       1,
       {},
       env},
      {"network switched off",
       {"roduvi-research/brief", "sec", "--company", "Odd", "--today", "2025-06-30"},
       "",
       files,
       contains("note: SEC: could not reach https://data.sec.gov/submissions/CIK0000000043.json: network is off "
                "(ZOLVA_TOOL_OFFLINE=1)\n"),
       exact(""),
       1,
       {},
       {{"ZOLVA_SKILL_DIR", "skill"}, {"SEC_USER_AGENT", "Test Person test@example.org"}, {"ZOLVA_TOOL_OFFLINE", "1"}}},
  });
}

}  // namespace
