// The per-day usage ledger.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "server/base/base.h"
#include "server/web/web.h"
#include "support/harness.h"

namespace {

// Whole days since the epoch in UTC, 86400000 being the milliseconds of a day. Local midnight
// plays no part.
int64_t today() { return now_ms() / 86400000; }

// The ledger is loaded once per process, so one test walks through it.
TEST(UsageLedger, CountsCallsPerProviderAndKeepsTodaysFile) {
  zt::TempDir dir;
  // This must come before the first usage_record, as the ledger is loaded only once and would
  // otherwise read another folder.
  setenv("ZOLVA_DATA_DIR", dir.path.c_str(), 1);
  // The day has to be today's for the stored counts to be carried on: p starts from 5 requests and
  // 50 ms.
  zt::write_file(dir.file("zolva_data/usage.json"),
                 R"({"day":)" + std::to_string(today()) +
                     R"(,"providers":{"p":{"requests":5,"ok":5,"failed":0,"limited":0,"total_ms":50,"last_at":1,"last_error":""},)"
                     R"("z":{"requests":1e300,"ok":-1e300,"failed":9.3e18,"limited":"x","total_ms":-5,"last_at":2}}})");
  const std::string euro = "\xE2\x82\xAC";
  // The three bytes of the euro sign take offsets 199 to 201, so a cut at 200 bytes would split
  // it. The whole character has to go, which leaves the 199 letters expected for r.
  const std::string long_error = std::string(199, 'e') + euro + std::string(300, 'f');
  struct Call {
    std::string provider;
    bool ok;
    long status;
    std::string error;
    int64_t ms;
  };
  // For q, three of the four failures count as limited: the 429, the 402, and the 500 whose text
  // speaks of quota. "boom" is a plain failure, and the success after it does not clear
  // last_error. The times add up to 1+2+3+4+5 = 15.
  const Call calls[] = {
      {"p", true, 200, "", 10},
      {"q", false, 429, "slow down", 1},
      {"q", false, 500, "insufficient quota", 2},
      {"q", false, 402, "", 3},
      {"q", false, 500, "boom", 4},
      {"q", true, 200, "", 5},
      {"r", false, 0, long_error, 6},
  };
  for (const Call& c : calls) usage_record(c.provider, c.ok, c.status, c.error, c.ms);
  // Nothing is flushed first, so the counts must be on disk by the time the last call returns.
  const Json file = parse_json(zt::read_file(dir.file("zolva_data/usage.json")));
  EXPECT_EQ(file.get("day")->as_number(), static_cast<double>(today()));
  struct Expect {
    std::string provider;
    double requests, ok, failed, limited, total_ms;
    std::string last_error;
  };
  const Expect expected[] = {
      {"p", 6, 6, 0, 0, 60, ""},
      {"q", 5, 1, 4, 3, 15, "boom"},
      {"r", 1, 0, 1, 0, 6, std::string(199, 'e')},
  };
  // Counts of a damaged file (past the 64-bit range, or negative: nothing
  // this ledger writes) read as none.
  const Json* z = json_get(file.get("providers"), "z");
  // No call names z, so it is here only if saving keeps the providers that were loaded.
  ASSERT_NE(z, nullptr);
  for (const char* key : {"requests", "ok", "failed", "limited", "total_ms"})
    EXPECT_EQ(z->get(key)->as_number(), 0) << key;
  for (const Expect& e : expected) {
    const Json* p = json_get(file.get("providers"), e.provider);
    ASSERT_NE(p, nullptr) << e.provider;
    EXPECT_EQ(p->get("requests")->as_number(), e.requests) << e.provider;
    EXPECT_EQ(p->get("ok")->as_number(), e.ok) << e.provider;
    EXPECT_EQ(p->get("failed")->as_number(), e.failed) << e.provider;
    EXPECT_EQ(p->get("limited")->as_number(), e.limited) << e.provider;
    EXPECT_EQ(p->get("total_ms")->as_number(), e.total_ms) << e.provider;
    EXPECT_EQ(get_string(p, "last_error"), e.last_error) << e.provider;
    // The file gave p a last_at of 1, so a greater value shows that the new call replaced it.
    EXPECT_GT(p->get("last_at")->as_number(), 1) << e.provider;
  }
  unsetenv("ZOLVA_DATA_DIR");
}

}  // namespace
