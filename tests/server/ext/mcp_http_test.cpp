// The MCP HTTP transport against a stand-in server (tests/support/
// fake_mcp_http.py): session ids, event streams, error statuses, and
// redirects that never carry the configured headers to another server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/base/base.h"
#include "server/json_calls.h"
#include "support/harness.h"

namespace {

using namespace json_calls;

struct FakeMcp {
  zt::TempDir dir;
  pid_t pid = -1;
  int port = 0;
  std::string log() const { return zt::read_file(dir.file("log")); }
  FakeMcp() {
    std::string script = std::string(zt::source_dir()) + "/tests/support/fake_mcp_http.py";
    const std::string port_file = dir.file("port"), log_file = dir.file("log");
    // The harness's background child: it ends with the test program too.
    pid = zt::start_background({"python3", script, port_file, log_file}, dir.file("output"), 20000,
                               [&] { return std::atoi(zt::read_file(port_file).c_str()) > 0; }, "the MCP stand-in");
    port = std::atoi(zt::read_file(port_file).c_str());
  }
  ~FakeMcp() { zt::stop_background(pid); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

struct Rig {
  zt::Server srv;
  Answer mcp(const std::string& action, const Json& body) { return post(srv, "/api/dev/mcp/" + action, body); }
  void configure(const Json& servers) {
    Json doc = JsonObject{};
    doc["mcpServers"] = servers;
    ASSERT_EQ(mcp("config_set", obj({{"text", dump_json(doc)}})).status, 200);
  }
  Json server(const std::string& name) {
    auto list = mcp("list", obj({{"start", true}}));
    for (const Json& s : list.body.get("servers")->as_array())
      if (get_string(s, "name") == name) return s;
    return Json();
  }
};

Json http_server(const std::string& url) {
  return obj({{"url", url}, {"headers", obj({{"X-Secret", "top-secret-value"}})}});
}

TEST(McpHttp, TransportEdgeCases) {
  FakeMcp fake, other;
  Rig rig;
  Json servers = JsonObject{};
  servers["ok"] = http_server(fake.url("/ok"));
  servers["same"] = http_server(fake.url("/same"));
  servers["away"] = http_server(fake.url("/away?to=") + other.url("/ok"));
  servers["auth"] = http_server(fake.url("/auth"));
  servers["err"] = http_server(fake.url("/err"));
  servers["empty"] = http_server(fake.url("/empty"));
  rig.configure(servers);

  Json ok = rig.server("ok");
  EXPECT_EQ(get_string(ok, "state"), "running") << dump_json(ok);
  EXPECT_EQ(get_string(ok, "server"), "fake-http");
  auto call = rig.mcp("call", obj({{"server", "ok"}, {"tool", "t"}}));
  ASSERT_EQ(call.status, 200) << call.text;
  EXPECT_EQ(call.text, "{\"content\":[{\"text\":\"joined\",\"type\":\"text\"}]}");
  // The session id learned from the answer's header (any case, trimmed) and
  // the configured header go with every later request.
  const std::string log = fake.log();
  EXPECT_NE(log.find("\"Mcp-Session-Id\": \"Sess-42\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"X-Secret\": \"top-secret-value\""), std::string::npos) << log;

  struct Case {
    const char* name;
    std::string state;
  } cases[] = {
      {"same", "running"},
      {"away", "error: The MCP server redirected to another address; its configured headers are not sent there."},
      {"auth", "error: The MCP server needs authorization (add an Authorization header in its config)."},
      {"err", "error: The MCP server answered HTTP 500: " + std::string(300, 'E')},
      {"empty", "error: The MCP server sent no answer."},
  };
  for (const Case& c : cases) {
    Json s = rig.server(c.name);
    std::string got = get_string(s, "state");
    if (!get_string(s, "error").empty()) got += ": " + get_string(s, "error");
    EXPECT_EQ(got, c.state) << c.name;
  }
  // The other server never saw a request, so never the secret header.
  EXPECT_EQ(other.log(), "");
}

}  // namespace
