// The scout's fetcher against stand-in boards inside the private test network:
// an answer that is too large, one that is not JSON, and the offline switch
// each become a note for that board, and the search goes on.
#include <gtest/gtest.h>

#include "jobhunt_fixtures.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"

namespace {

using jobhunt_test::scout;
using zt::contains;
using zt::exact;

TEST(ScoutNet, FailingBoardsBecomeNotes) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  zt::TestNet net({"api.lever.co"}, R"({"api.lever.co": {
      "/v0/postings/bigco": {"type": "application/json", "file": "big.json"},
      "/v0/postings/htmlco": {"body": "<html>maintenance</html>"},
      "/v0/postings/okco": {"type": "application/json", "body": "[]"}}})");
  // Larger than any board answer the scout accepts.
  zt::write_file(net.file("big.json"), "[" + std::string(33u << 20, ' ') + "]");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"skill/boards.json", R"({"boards": [{"company": "Big", "type": "lever", "token": "bigco"},
         {"company": "Html", "type": "lever", "token": "htmlco"}, {"company": "Ok", "type": "lever", "token": "okco"}]})"},
      {"roduvi/profile.json", "{}"}};
  const std::vector<std::pair<std::string, std::string>> env = {{"ZOLVA_SKILL_DIR", "skill"}};
  net.run_cases({
      {"too large and not JSON", scout({"search", "--all", "--today", "2025-03-10", "--out", ""}), "", files,
       exact("Scanned 0 listings on 3 boards on 2025-03-10: 0 match your titles and filters.\n"
             "No listing passed the filters. Widen --title, --location or --days, or add boards.\n"
             "note: Big (lever [token]): answer too large from https://api.lever.co/v0/postings/[token]?mode=json\n"
             "note: Html (lever [token]): not JSON from https://api.lever.co/v0/postings/[token]?mode=json\n"
             "Fit scores rank listings against your profile; they are not a prediction of an offer.\n"),
       exact(""), 0, {{"roduvi/jobs.json", zt::absent()}}, env},
      {"network switched off", scout({"search", "--company", "ok", "--today", "2025-03-10", "--out", ""}), "", files,
       contains("note: Ok (lever [token]): could not reach https://api.lever.co/v0/postings/[token]?mode=json: network "
                "is off (ZOLVA_TOOL_OFFLINE=1)\n"),
       exact(""), 0, {}, {{"ZOLVA_SKILL_DIR", "skill"}, {"ZOLVA_TOOL_OFFLINE", "1"}}},
  });
}

}  // namespace
