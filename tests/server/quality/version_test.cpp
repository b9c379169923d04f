// The update check's version order and trusted download addresses.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "server/quality/quality.h"

namespace {

TEST(Version, Order) {
  struct Row {
    std::string a, b;
    int sign;
  };
  const std::vector<Row> rows = {
      {"v2.1", "2.0.9", 1},          {"2.0", "2.0.0", 0},          {"2.0.0-rc2", "2.0.0-rc10", 1},
      {"2.0.0+build7", "2.0.0", 0},  {"2.0.0rc1", "2.0.1", 0},     {"2.0.0", "2.0.0-beta", 1},
      {"2.0.0-beta", "2.0.0", -1},   {"2.0.0-rc", "2.0.0-rc1", -1}, {"", "0", 0},
      {"2.", "2.0", 0},              {"V3", "2.99.99", 1},         {"2.0.1", "2.0.0", 1},
      {"1.10", "1.9", 1},
  };
  for (const Row& r : rows) {
    const int got = version_compare(r.a, r.b);
    EXPECT_EQ((got > 0) - (got < 0), r.sign) << r.a << " vs " << r.b;
  }
}

TEST(Version, TrustedAddresses) {
  unsetenv("ZOLVA_UPDATE_URL");
  EXPECT_TRUE(update_url_ok("https://github.com/zolva-ai/zolva-ai/releases/download/v2/x.AppImage"));
  EXPECT_FALSE(update_url_ok("https://github.com/zolva-ai/other/releases/download/v2/x"));
  EXPECT_FALSE(update_url_ok("http://github.com/zolva-ai/zolva-ai/releases/download/v2/x"));
  setenv("ZOLVA_UPDATE_URL", "http://127.0.0.1:8080/feed/latest.json", 1);
  EXPECT_TRUE(update_url_ok("http://127.0.0.1:8080/dl/x"));
  EXPECT_FALSE(update_url_ok("http://127.0.0.1:8081/dl/x"));
  EXPECT_FALSE(update_url_ok("https://127.0.0.1:8080/dl/x"));
  EXPECT_FALSE(update_url_ok("no scheme"));
  unsetenv("ZOLVA_UPDATE_URL");
}

}  // namespace
