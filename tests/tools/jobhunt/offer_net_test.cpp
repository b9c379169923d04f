// offer bls end to end: one POST to a stand-in BLS API inside the private
// test network, with a fake registration key, and the answer's status text.
#include <gtest/gtest.h>

#include "jobhunt_fixtures.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"

namespace {

using zt::contains;
using zt::exact;

// Sends two bls runs of the offer tool to a local server that answers for api.bls.gov, then reads
// back the requests it recorded. The route holds a sequence of two answers, so the order of the
// cases matters: the first run gets the saved file and fills bench.json, the second gets the 503
// and must exit with 2. Where the test network is not supported, the test is skipped.
TEST(OfferNet, BlsPostAndStatus) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  zt::TempDir fx;
  ASSERT_TRUE(jobhunt_test::make_fixtures("offer", fx.path));
  const std::string path = "/publicAPI/v2/timeseries/data/";
  zt::TestNet net({"api.bls.gov"}, R"({"api.bls.gov": {")" + path +
                                       R"(": {"seq": [{"type": "application/json", "file": "answer.json"},
                                         {"status": 503, "body": "busy"}]}}})");
  // The route's first answer is read from this file, so it has to be in the network's folder
  // before run_cases starts.
  zt::write_file(net.file("answer.json"), zt::read_file(fx.file("bls_ok.json")));
  const auto offer = [](std::vector<std::string> w) { return zt::tool_args("roduvi-salary/offer", std::move(w)); };
  net.run_cases({
      {"fetched and added", offer({"bls", "--soc", "15-1252", "--out", "bench.json"}), "", {},
       contains("Added to bench.json: BLS OEWS May 2025, Software Developers (SOC 15-1252), United States "
                "(national)\n{\n"),
       exact(""), 0, {{"bench.json", contains("\"p50\": 145000.0,")}}, {{"BLS_API_KEY", "test-key-0"}}},
      {"a busy service", offer({"bls", "--soc", "15-1252"}), "", {}, exact(""),
       exact("offer: HTTP Error 503: Service Unavailable\n"), 2, {}, {{"BLS_API_KEY", "test-key-0"}}},
  });
  const vove::Val reqs = vove::loads(net.requests_json());
  // One request for each run: a retry after the 503 would make this 3.
  ASSERT_EQ(reqs.l->size(), 2u);
  const vove::Val first = reqs.l->at(0);
  EXPECT_EQ(vove::S(first, "method"), "POST");
  EXPECT_EQ(vove::S(first, "path"), path);
  EXPECT_TRUE(vove::B(first, "tls"));
  EXPECT_EQ(vove::S(vove::get(first, "headers"), "content-type"), "application/json");
  // rfind with position 0 matches at the start only, so whatever follows the "(+" is left open.
  EXPECT_EQ(vove::S(vove::get(first, "headers"), "user-agent").rfind("roduvi-jobhunt-pack/1.0 (+", 0), 0u);
  // Compared as raw text, so member order and spacing count too. No --year was given, which makes
  // 2025 the default for both years.
  EXPECT_EQ(vove::S(first, "body"),
            "{\"seriesid\": [\"OEUN000000000000015125204\", \"OEUN000000000000015125211\", "
            "\"OEUN000000000000015125212\", \"OEUN000000000000015125213\", \"OEUN000000000000015125214\", "
            "\"OEUN000000000000015125215\"], \"startyear\": \"2025\", \"endyear\": \"2025\", \"registrationkey\": "
            "\"test-key-0\"}");
}

}  // namespace
