// The patterns that check data from outside (catalogue entries, release asset
// names, typed values, MCP tool names, route and model names, addresses) on a
// megabyte of input: each answers as it does on a short one, where an engine
// that recurses per character would overflow the stack and end the server.
#include <gtest/gtest.h>

#include <string>

#include "../json_calls.h"
#include "server/engine/engine.h"
#include "server/ext/ext.h"
#include "server/ide/search.h"
#include "server/install/library.h"
#include "support/harness.h"

namespace {

const std::string kMeg(1 << 20, 'a');
const std::string kCommit(40, 'c');

TEST(OutsidePatterns, AMegabyteThroughEachCheck) {
  struct Case {
    const char* name;
    bool got, want;
  };
  bool local = true;
  const Case cases[] = {
      {"https address", lib_https_url("https://h.example/" + kMeg), true},
      {"https address without a path", lib_https_url("https://" + kMeg), false},
      {"npm package", lib_pkg_ok(kMeg + "@1.2.3"), true},
      {"npm package unpinned", lib_pkg_ok(kMeg), false},
      {"flag", lib_flag_ok("--" + kMeg), true},
      {"flag with a space", lib_flag_ok("--" + kMeg + " x"), false},
      {"pypi pin", lib_pypi_pinned(kMeg + "==1.0"), true},
      {"pypi unpinned", lib_pypi_pinned(kMeg), false},
      {"docker image", lib_image_pinned(kMeg + ":v1"), true},
      {"docker image latest", lib_image_pinned(kMeg + ":latest"), false},
      {"address value", lib_url_value_ok(kMeg), false},
      {"header name", lib_header_name_ok(kMeg), false},
      {"environment name", lib_env_name_ok(kMeg), false},
      {"repository", lib_source_ok(kMeg + "/x", kCommit), false},
      {"commit", lib_source_ok("o/r", kMeg), false},
      {"catalogue shard", lib_catalog_file_ok("list/mcp-" + kMeg + ".json", false), false},
      {"catalogue shard v3", lib_catalog_file_ok("q/" + kMeg + ".json.gz", true), false},
      {"pack file", lib_file_ok(kMeg + ".md", false), false},
      {"community file", lib_community_file_ok("docs/" + kMeg + ".md", "skill"), false},
      {"library address", library_url_ok("https://h.example/" + kMeg, local) && !local, true},
      {"download address", dev_fetch_allowed("https://api.github.com/" + kMeg), true},
      {"download host", dev_fetch_allowed("https://" + kMeg + ".example/x"), false},
      {"money tool", mcp_money_tool(kMeg + "_transfer"), true},
      {"read-only tool", mcp_money_tool("get_" + kMeg + "_transfer"), false},
      {"extension name", vsx_name_ok(kMeg), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // Model ranking searches the whole route text.
  EXPECT_EQ(eng::code_rank_of(kMeg + " qwen3-coder-plus", true), 10);
  EXPECT_EQ(eng::code_rank_of("deepseek-v4-" + kMeg + "-pro", true), 0);
  EXPECT_EQ(eng::code_rank_of(kMeg, true), 999);
}

// A release asset pattern comes from the catalogue and the names from the
// release listing: both may be long, and a bad pattern gives its reason.
TEST(OutsidePatterns, CatalogueAssetPatterns) {
  EcmaRegex rx;
  std::string error;
  ASSERT_TRUE(ecma_compile(rx, "^tool-v[0-9.]+-x86_64\\.tar\\.gz$", false, &error)) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(rx_found(rx, "tool-v" + std::string(1 << 20, '1') + "-x86_64.tar.gz"));
  EXPECT_FALSE(rx_found(rx, "tool-v" + std::string(1 << 20, '1') + "-arm64.tar.gz"));
  EcmaRegex bad;
  EXPECT_FALSE(ecma_compile(bad, "^tool-(v[0-9]+$", false, &error));
  EXPECT_NE(error.find("missing closing parenthesis"), std::string::npos) << error;
}

// Through the real server: a megabyte address is refused, and the server
// goes on answering.
TEST(OutsidePatterns, AMegabyteAddressIsRefusedOverHttp) {
  zt::Server srv;
  auto r = json_calls::post(srv, "/api/dev/fetch", json_calls::obj({{"url", "https://" + kMeg}}));
  EXPECT_EQ(r.status, 400) << r.text;
  EXPECT_EQ(get_string(r.body, "error"), "Downloads are limited to Open VSX, GitHub, npm and the MCP registry.");
  EXPECT_EQ(srv.get("/api/status").status, 200);
}

}  // namespace
