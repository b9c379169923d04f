// formd end to end: the search service and the archive stood in for inside
// the private test network, with a test identity; the requests carry it and
// ask for gzip, and the document read there fills the report and formd.json.
#include <gtest/gtest.h>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"

namespace {

using zt::contains;

TEST(FormDNet, SearchAndArchiveWithATestIdentity) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  const std::string doc_path = "/Archives/edgar/data/1234567/000123456724000123/primary_doc.xml";
  zt::TestNet net({"efts.sec.gov", "www.sec.gov"},
                  R"({"efts.sec.gov": {"/LATEST/search-index": {"type": "application/json", "file": "page.json"}},
                      "www.sec.gov": {")" + doc_path + R"(": {"type": "application/xml", "file": "doc.xml"}}})");
  zt::write_file(net.file("page.json"),
                 R"x({"hits": {"total": {"value": 1}, "hits": [{"_id": "0001234567-24-000123:primary_doc.xml",
                     "_source": {"adsh": "0001234567-24-000123", "form": "D", "ciks": ["0001234567"],
                     "display_names": ["Paw Labs Inc.  (CIK 0001234567)"], "file_date": "2024-05-02",
                     "biz_locations": ["Austin, TX"], "inc_states": ["DE"]}}]}})x");
  zt::write_file(net.file("doc.xml"),
                 "<edgarSubmission><primaryIssuer><entityName>Paw Labs Inc.</entityName></primaryIssuer>"
                 "<relatedPersonsList><relatedPersonInfo><relatedPersonName><firstName>Kim</firstName>"
                 "<lastName>Vo</lastName></relatedPersonName><relatedPersonRelationshipList>"
                 "<relationship>Director</relationship></relatedPersonRelationshipList></relatedPersonInfo>"
                 "</relatedPersonsList><offeringData><offeringSalesAmounts><totalOfferingAmount>2000000</totalOfferingAmount>"
                 "<totalAmountSold>1500000</totalAmountSold></offeringSalesAmounts>"
                 "<typesOfSecuritiesOffered><isEquityType>true</isEquityType></typesOfSecuritiesOffered>"
                 "</offeringData></edgarSubmission>");
  zt::TempDir work;
  net.run_cases(
      {
          {.name = "formd",
           .args = {"ridu-vurevaded/investors", "formd", "--q", "pet care", "--since", "2024-01", "--today",
                    "2024-06-30", "--ua", "Ana Test ana@startup.io", "--write"},
           .out = contains("  2024-05-02 Paw Labs Inc.                  Austin, TX           $1,500,000   "
                           "$2,000,000     ?  equity\n"
                           "             directors who are not officers (look them up): Kim Vo\n"),
           .files_after = {{"seed/formd.json", contains("\"median_sold\": 1500000,")},
                           {"seed/formd.json", contains("\"name\": \"Kim Vo\",\n          \"relationships\": [\n"
                                                        "            \"Director\"\n")}}},
      },
      work.path);
  const vove::Val reqs = vove::loads(net.requests_json());
  ASSERT_EQ(reqs.l->size(), 2u);
  const vove::Val search = reqs.l->at(0), doc = reqs.l->at(1);
  EXPECT_EQ(vove::S(search, "path"),
            "/LATEST/search-index?q=%22pet+care%22&dateRange=custom&startdt=2024-01-01&enddt=2024-06-30&forms=D");
  EXPECT_EQ(vove::S(vove::get(search, "headers"), "user-agent"), "Ana Test ana@startup.io");
  EXPECT_EQ(vove::S(vove::get(search, "headers"), "accept-encoding").find("gzip") != std::string::npos, true);
  EXPECT_TRUE(vove::B(search, "tls"));
  EXPECT_EQ(vove::S(doc, "path"), doc_path);
  // The second request waits for the spacing after the first one started. The
  // stand-in stamps a request when it has read it, after the first one's TLS
  // handshake, so under load the gap it sees can be shorter than the spacing;
  // without any spacing it would be a few milliseconds.
  EXPECT_GE(vove::get(doc, "time").num() - vove::get(search, "time").num(), 0.1);
}

}  // namespace
