// The earnings reader online, against stand-in SEC hosts inside the private
// test network: the exact identity and encoding headers, requests spaced by
// 0.15 s, a gzip body, a redirect, a 404 and a 503 as per-company failures,
// and a body that is not JSON ending the run.
#include <gtest/gtest.h>

#include "runtime/json.h"
#include "runtime/text.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"
#include "tools/trading/trading_util.h"

namespace {

using zt::contains;
using zt::exact;

// One quarter of one concept is enough for a report with a single row. The value 2500000000 shows
// up twice in the expected text, as 2,500 in the table of millions and as $2.50B in the sentence.
// With fewer than four quarters there is no line of trailing sums.
const std::string FACTS = R"({"cik": 123456, "entityName": "ACME CORP", "facts": {"us-gaap": {"Revenues": {"units":
  {"USD": [{"start": "2024-01-01", "end": "2024-03-31", "val": 2500000000, "fy": 2024, "fp": "Q1", "form": "10-Q",
            "filed": "2024-05-01", "accn": "0000123456-24-000001"}]}}}}})";

const std::string SUBS = R"({"filings": {"recent": {"form": ["8-K", "10-Q"],
  "accessionNumber": ["0000123456-24-000789", "0000123456-24-000001"], "filingDate": ["2024-05-02", "2024-05-01"],
  "reportDate": ["", "2024-03-31"], "primaryDocument": ["d8k.htm", "q1.htm"], "items": ["2.02,9.01", ""]}}})";

TEST(AnalystNet, HeadersPacingAndFailures) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  // Replies are keyed by host and then by path. GONE has CIK 2 and no facts entry, which makes it
  // the 404 case; BUSY gets a 503. HTML gets an ordinary reply whose body is not JSON, so it fails
  // at parsing and not at the HTTP step.
  zt::TestNet net({"www.sec.gov", "data.sec.gov"},
                  R"({"www.sec.gov": {
                        "/files/company_tickers.json": {"type": "application/json", "body":
                          "{\"0\": {\"ticker\": \"ACME\", \"cik_str\": 123456, \"title\": \"Acme Corp\"}, \"1\": {\"ticker\": \"GONE\", \"cik_str\": 2}, \"2\": {\"ticker\": \"BUSY\", \"cik_str\": 3}, \"3\": {\"ticker\": \"HTML\", \"cik_str\": 4}}"},
                        "/Archives/edgar/data/123456/000012345624000789/index.json": {"type": "application/json", "body":
                          "{\"directory\": {\"item\": [{\"name\": \"d8k.htm\"}, {\"name\": \"ex99-1.htm\"}]}}"}},
                      "data.sec.gov": {
                        "/api/xbrl/companyfacts/CIK0000123456.json": {"type": "application/json", "file": "facts.gz",
                                                                     "headers": {"Content-Encoding": "gzip"}},
                        "/submissions/CIK0000123456.json": {"status": 301, "headers": {"Location": "/moved/subs.json"}},
                        "/moved/subs.json": {"type": "application/json", "file": "subs.json"},
                        "/api/xbrl/companyfacts/CIK0000000003.json": {"status": 503, "body": "later"},
                        "/api/xbrl/companyfacts/CIK0000000004.json": {"body": "<html>rate limited</html>"}}})");
  // Both bodies named by "file" above are written once net exists, because net.file() supplies
  // their paths. This one holds compressed bytes to match its Content-Encoding header; the report
  // only appears if the reader unpacks them.
  zt::write_file(net.file("facts.gz"), tt::gzip(FACTS));
  zt::write_file(net.file("subs.json"), SUBS);
  const std::string ua = "Test Person test@example.org";
  // The status is 1 because one company was reported and two were not. Errors must appear in the
  // order the tickers were given, and a 404 is worded as missing data while other statuses show
  // their number.
  net.run_cases({
      {"one company read, one missing, one busy",
       {"trader-analyst/facts", "ACME", "GONE", "BUSY", "--user-agent", ua},
       "",
       {},
       contains("Acme Corp (ACME), CIK 0000123456.") ,
       exact("facts: GONE: SEC has no data at https://data.sec.gov/api/xbrl/companyfacts/CIK0000000002.json (no XBRL "
             "filings for this CIK?)\n"
             "facts: BUSY: HTTP 503 for https://data.sec.gov/api/xbrl/companyfacts/CIK0000000003.json\n"),
       1},
  });
  // Read the request log before the second run_cases call: the path list and the count of six
  // below describe the first run alone.
  const std::vector<vove::Val> reqs = vove::iter(vove::loads(net.requests_json()));
  std::vector<double> starts;
  std::vector<std::string> paths;
  for (const vove::Val& r : reqs) {
    const vove::Val h = vove::get(r, "headers");
    const std::string path = vove::S(r, "path");
    EXPECT_EQ(vove::S(h, "user-agent"), ua) << path;
    EXPECT_NE(vove::S(h, "accept-encoding").find("gzip"), std::string::npos) << path;
    paths.push_back(path);
    // The redirect target belongs to the submissions request that led to it, so its time is left
    // out of the spacing check. Seven requests are logged and six start times remain.
    if (path != "/moved/subs.json") starts.push_back(vove::get(r, "time").num());
  }
  // The order shows the flow: the ticker index once for all three tickers, then facts, submissions
  // and the 8-K folder index for ACME. GONE and BUSY stop at their facts request, so no
  // submissions path follows for them.
  EXPECT_EQ(vove::join(paths, " "),
            "/files/company_tickers.json /api/xbrl/companyfacts/CIK0000123456.json /submissions/CIK0000123456.json "
            "/moved/subs.json /Archives/edgar/data/123456/000012345624000789/index.json "
            "/api/xbrl/companyfacts/CIK0000000002.json /api/xbrl/companyfacts/CIK0000000003.json");
  // This must stop the test on a mismatch, since front() and back() below need a list that is not
  // empty.
  ASSERT_EQ(starts.size(), 6u);
  // The server stamps a request once it has read it, after that request's
  // own connection and handshake, so on a loaded machine single gaps carry
  // tens of milliseconds of jitter either way (nominally 0.15 s each).
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 0.05) << i;
  // Five gaps of 0.15 s make 0.75 s, so 0.6 leaves 0.15 s for jitter over the whole run. This is
  // the stricter check: five gaps of 0.05 s would pass the loop above but total only 0.25 s.
  EXPECT_GE(starts.back() - starts.front(), 0.6);

  // The first case checks that a lower-case ticker is found and that the exhibit from the folder
  // index, ex99-1.htm, is linked in place of d8k.htm. In the second, HTML comes before ACME, and
  // the empty output shows that ACME is not reported after the parse error. The third has an
  // identity without an address and a config file that does not exist, which is refused with
  // status 2.
  net.run_cases({
      {"the report from the online documents",
       {"trader-analyst/facts", "acme", "--user-agent", ua},
       "",
       {},
       exact("Acme Corp (ACME), CIK 0000123456. US$ millions except EPS. Source: SEC XBRL company facts.\n"
             "\n"
             "quarter end fiscal       revenue  rev yoy   gross    oper     net    net inc  EPS dil EPS yoy\n"
             "2024-03-31  Q1 2024        2,500        -       -       -       -          -        -       -\n"
             "\n"
             "What changed:\n"
             "  - Quarter ending 2024-03-31: revenue $2.50B, net income n/a.\n"
             "\n"
             "Latest 10-Q: period 2024-03-31, filed 2024-05-01  "
             "https://www.sec.gov/Archives/edgar/data/123456/000012345624000001/q1.htm\n"
             "Latest earnings 8-K (item 2.02): filed 2024-05-02  "
             "https://www.sec.gov/Archives/edgar/data/123456/000012345624000789/ex99-1.htm\n"
             "\n"),
       exact(""),
       0},
      {"a body that is not JSON ends the run",
       {"trader-analyst/facts", "HTML", "ACME", "--user-agent", ua},
       "",
       {},
       exact(""),
       contains("Expecting value: line 1 column 1 (char 0)"),
       1},
      {"no identity: nothing is sent",
       {"trader-analyst/facts", "ACME", "--user-agent", "nobody", "--config", "none.json"},
       "",
       {},
       exact(""),
       contains("facts: SEC requires a User-Agent"),
       2},
  });
}

}  // namespace
