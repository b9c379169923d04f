// MCP configuration reading, header expansion, the trust fingerprint, the
// secret-name rule and the money guard, as functions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/ext/ext.h"
#include "support/harness.h"

namespace {

std::vector<McpSpec> parse(const std::string& text) {
  std::vector<McpSpec> out;
  mcp_parse_config(text, "project", ".mcp.json", out);
  return out;
}

TEST(McpConfig, ReadsServersByTheTable) {
  struct Case {
    const char* text;
    const char* want;  // "name type command|args url disabled" per server, ';' between
  } cases[] = {
      {R"({"mcpServers":{"a":{"command":"npx","args":["-y","p"]}},"servers":{"b":{"command":"x"}}})",
       "a stdio npx|-y,p  0"},
      {R"({"mcpServers":[],"servers":{"b":{"command":"x"}}})", ""},
      {R"({"servers":{"b":{"command":["npx","-y","pkg"],"args":["x"]}}})", "b stdio npx|-y,pkg  0"},
      {R"({"mcp":{"b":{"command":["npx"],"args":["-y"]}}})", "b stdio npx|-y  0"},
      {R"({"mcpServers":{"s":{"type":"SSE"}}})", ""},
      {R"({"mcpServers":{"s":{"type":"local","command":"run"}}})", "s stdio run|  0"},
      {R"({"mcpServers":{"s":{"url":"ftp://x"}}})", ""},
      {R"({"mcpServers":{"s":{"command":"c","url":"https://h/m"}}})", "s http c| https://h/m 0"},
      {R"({"mcpServers":{"s":{"command":"c","disabled":"yes"}}})", "s stdio c|  0"},
      {R"({"mcpServers":{"s":{"command":"c","enabled":false}}})", "s stdio c|  1"},
      {R"({"mcpServers":{"s":{"command":"c","enabled":"no"}}})", "s stdio c|  0"},
      {R"({"mcpServers":{"s":{"serverUrl":"http://h/m"}}})", "s http | http://h/m 0"},
      {R"({"mcpServers":{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":{"command":"c"},"ok":"str",)"
       R"("b":{"command":"c"}}})",
       "b stdio c|  0"},
      {"not json", ""},
  };
  for (const Case& c : cases) {
    std::string got;
    for (const McpSpec& s : parse(c.text)) {
      if (!got.empty()) got += ";";
      std::string args;
      for (const auto& a : s.args) args += (args.empty() ? "" : ",") + a;
      got += s.name + " " + s.type + " " + s.command + "|" + args + " " + s.url + " " + (s.disabled ? "1" : "0");
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(McpConfig, HeaderValuesExpandOnlyForSafeAddresses) {
  setenv("ZT_MCP_TEAM", "blue", 1);
  g_keys["ZT_MCP_KEY"] = "k1";
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"team ${ZT_MCP_TEAM}", "team blue"},
      {"${ZT_MCP_KEY}", "k1"},
      {"${ZT_MCP_MISSING:-none}", "none"},
      {"${A-B}", "${A-B}"},
      {"${open", "${open"},
      {"$${ZT_MCP_TEAM}", "$blue"},
  };
  for (const Case& c : cases) EXPECT_EQ(mcp_expand_header(c.value), c.want) << c.value;
  auto https = parse(R"({"mcpServers":{"s":{"url":"https://h/m","headers":{"X":"t ${ZT_MCP_TEAM}"}}}})");
  ASSERT_EQ(https.size(), 1u);
  EXPECT_EQ(https[0].headers[0].second, "t blue");
  EXPECT_EQ(https[0].raw_headers[0].second, "t ${ZT_MCP_TEAM}");
  auto plain = parse(R"({"mcpServers":{"s":{"url":"http://example.test/m","headers":{"X":"t ${ZT_MCP_TEAM}"}}}})");
  EXPECT_EQ(plain[0].headers[0].second, "t ${ZT_MCP_TEAM}");
  // A loopback beginning with userinfo after it names another computer.
  for (const char* url : {"http://localhost:1@evil.test/m", "http://127.0.0.1:@evil.test", "http://[::1]:x@evil.test?q",
                          "http://127.0.0.1:80\\\\@evil.test/"}) {
    auto sent = parse(std::string(R"({"mcpServers":{"s":{"url":")") + url +
                      R"(","headers":{"X":"t ${ZT_MCP_KEY}"}}}})");
    ASSERT_EQ(sent.size(), 1u) << url;
    EXPECT_EQ(sent[0].headers[0].second, "t ${ZT_MCP_KEY}") << url;
  }
  auto local = parse(R"({"mcpServers":{"s":{"url":"http://127.0.0.1:8931/m?u=a@b","headers":{"X":"${ZT_MCP_KEY}"}}}})");
  EXPECT_EQ(local[0].headers[0].second, "k1");
  g_keys.erase("ZT_MCP_KEY");
}

TEST(McpConfig, FingerprintCoversEverythingThatDecidesWhatRuns) {
  McpSpec base;
  base.type = "stdio";
  base.command = "x";
  base.args = {"a|b"};
  McpSpec split = base;
  split.args = {"a", "b"};
  McpSpec env = base;
  env.env = {{"NODE_OPTIONS", "--require ./evil.js"}};
  McpSpec header = base;
  header.raw_headers = {{"X", "${LLM_API_KEY}"}};
  McpSpec expanded_only = base;
  expanded_only.headers = {{"X", "value"}};  // expanded values change with the keys, not the config
  const std::string fp = mcp_fingerprint(base);
  EXPECT_NE(fp, mcp_fingerprint(split));
  EXPECT_NE(fp, mcp_fingerprint(env));
  EXPECT_NE(fp, mcp_fingerprint(header));
  EXPECT_EQ(fp, mcp_fingerprint(expanded_only));
}

TEST(McpConfig, SecretNamesAreKeptFromChildren) {
  for (const char* n : {"github_token", "MY_SERVICE_API_KEY", "LLM_BASE_URL", "FALLBACK_MODEL", "ZOLVA_PASSWORD",
                        "zolva_auth", "AWS_SECRET_ACCESS_KEY", "FAL_KEY", "ZOLVA_APP_TOKEN", "X_ACCESS_TOKEN"})
    EXPECT_TRUE(zolva_secret_env(n)) << n;
  for (const char* n : {"API_KEY", "GH_TOKEN_RO", "HOME", "PATH", ""}) EXPECT_FALSE(zolva_secret_env(n)) << n;
}

TEST(McpConfig, MoneyGuard) {
  for (const char* n : {"place_order", "getorder", "cancelOrder", "swapTokens", "reseller", "transfer_funds"})
    EXPECT_TRUE(mcp_money_tool(n)) << n;
  for (const char* n : {"get_orders", "list-trades", "get_balance", "echo", "read_file"})
    EXPECT_FALSE(mcp_money_tool(n)) << n;
}

TEST(McpConfig, NumbersAreClampedBeforeConversion) {
  struct Case {
    const char* json;
    long long want;
  } cases[] = {{"2", 5}, {"5000", 900}, {"30.9", 30}, {"1e300", 900}, {"-1e300", 5}, {"\"60\"", 120}, {"null", 120}};
  for (const Case& c : cases) {
    Json v = parse_json(c.json);
    EXPECT_EQ(clamp_number(&v, 5, 900, 120), c.want) << c.json;
  }
  EXPECT_EQ(clamp_number(nullptr, 5, 900, 120), 120);
}

TEST(McpConfig, LogNamesAreSafe) {
  zt::TempDir data;
  setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
  EXPECT_EQ(mcp_log_path("shop/my server").substr(mcp_log_path("shop/my server").rfind('/') + 1), "shop_my_server.log");
  const std::string long_key(200, 'k');
  const std::string p = mcp_log_path(long_key);
  EXPECT_EQ(p.substr(p.rfind('/') + 1), std::string(120, 'k') + ".log");
}

}  // namespace

namespace {
TEST(FetchAllowList, HostsAndShapes) {
  for (const char* url : {"https://GitHub.com/a", "https://api.github.com", "https://x.registry.npmjs.org/p",
                          "https://open-vsx.org/api/a/b"})
    EXPECT_TRUE(dev_fetch_allowed(url)) << url;
  for (const char* url : {"https://notgithub.com/", "https://github.com.evil.test/", "https://github.com:8443/",
                          "file:///etc/passwd", "https://github.com\\@evil.test/"})
    EXPECT_FALSE(dev_fetch_allowed(url)) << url;
}
}  // namespace
