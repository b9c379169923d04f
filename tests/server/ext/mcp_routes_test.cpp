// MCP end to end: real MCP servers from the npm registry (installed into
// tests/.npm by scripts/setup.sh) configured, trusted, started, listed,
// called over standard I/O and streamable HTTP, and stopped through the
// real server's "/api/dev/mcp/" routes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "server/base/base.h"
#include "server/json_calls.h"
#include "support/harness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace json_calls;

std::string npm_dir() { return std::string(zt::source_dir()) + "/tests/.npm/node_modules/@modelcontextprotocol"; }
std::string everything_js() { return npm_dir() + "/server-everything/dist/index.js"; }
std::string filesystem_js() { return npm_dir() + "/server-filesystem/dist/index.js"; }

#define NEED_MCP_SERVERS()                                                                                   \
  if (!zt::file_exists(everything_js()) || !zt::file_exists(filesystem_js()))                                 \
  GTEST_SKIP() << "The MCP test servers are not installed in tests/.npm: run scripts/setup.sh to install them"

Json str_array(std::initializer_list<std::string> items) {
  JsonArray a;
  for (const auto& s : items) a.push_back(s);
  return a;
}

std::string global_config(const std::string& name, const Json& server) {
  Json servers = JsonObject{};
  servers[name] = server;
  Json doc = JsonObject{};
  doc["mcpServers"] = servers;
  return dump_json(doc);
}

Json stdio_server(const Json& extra = JsonObject{}) {
  Json s = JsonObject{};
  s["command"] = "node";
  s["args"] = str_array({everything_js(), "stdio"});
  for (const auto& [k, v] : extra.as_object()) s[k] = v;
  return s;
}

struct Rig {
  zt::TempDir home;
  zt::Server srv;
  explicit Rig(std::vector<std::pair<std::string, std::string>> env = {}, const std::string& data_dir = "")
      : srv(options(home.path, std::move(env), data_dir)) {}
  static zt::ServerOptions options(const std::string& home, std::vector<std::pair<std::string, std::string>> env,
                                   const std::string& data_dir) {
    zt::ServerOptions o;
    o.data_dir = data_dir;
    o.env = std::move(env);
    o.env.push_back({"HOME", home});
    return o;
  }
  // A graceful stop ends the MCP servers and language servers it started at
  // once, where a killed server's keepers would take a moment.
  ~Rig() { srv.stop(SIGTERM); }
  Answer mcp(const std::string& action, const Json& body) { return post(srv, "/api/dev/mcp/" + action, body); }
  void configure(const std::string& name, const Json& server) {
    auto a = mcp("config_set", obj({{"text", global_config(name, server)}}));
    ASSERT_EQ(a.status, 200) << a.text;
  }
  const Json* find(const Answer& list, const std::string& name) {
    const Json* servers = list.body.get("servers");
    if (!servers) return nullptr;
    for (const Json& s : servers->as_array())
      if (get_string(s, "name") == name) return &s;
    return nullptr;
  }
  std::string state(const std::string& name, const std::string& project = "", bool start = false) {
    Json body = obj({{"start", start}});
    if (!project.empty()) body["project"] = project;
    auto list = mcp("list", body);
    const Json* s = find(list, name);
    return s ? get_string(*s, "state") + (get_string(*s, "error").empty() ? "" : ": " + get_string(*s, "error"))
             : "absent";
  }
  std::string project(const std::string& name) {
    std::string dir = srv.data_dir + "/projects/" + name;
    fs::create_directories(dir);
    return dir;
  }
};

std::string first_text(const Json& result) {
  const Json* content = result.get("content");
  if (!content || !content->is_array() || content->as_array().empty()) return "";
  return get_string(content->as_array()[0], "text");
}

std::vector<std::string> tool_names(const Json& server) {
  std::vector<std::string> out;
  if (const Json* t = server.get("tools"))
    for (const Json& tool : t->as_array()) out.push_back(get_string(tool, "name"));
  return out;
}

TEST(McpRoutes, GlobalStdioServerStartsListsCallsAndStops) {
  NEED_MCP_SERVERS();
  Rig rig;
  rig.configure("ev", stdio_server());
  EXPECT_EQ(rig.state("ev"), "stopped");

  auto list = rig.mcp("list", obj({{"start", true}}));
  ASSERT_EQ(list.status, 200) << list.text;
  const Json* ev = rig.find(list, "ev");
  ASSERT_TRUE(ev) << list.text;
  EXPECT_EQ(get_string(*ev, "state"), "running") << list.text;
  EXPECT_EQ(get_string(*ev, "scope"), "global");
  EXPECT_EQ(get_string(*ev, "source"), "Zolva (global)");
  EXPECT_EQ(get_string(*ev, "command"), "node " + everything_js() + " stdio");
  EXPECT_EQ(get_string(*ev, "server"), "mcp-servers/everything");
  auto names = tool_names(*ev);
  EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "get-sum"), names.end());

  auto echo = rig.mcp("call", obj({{"server", "ev"}, {"tool", "echo"}, {"arguments", obj({{"message", "hi"}})}}));
  ASSERT_EQ(echo.status, 200) << echo.text;
  EXPECT_EQ(first_text(echo.body), "Echo: hi");
  auto sum = rig.mcp("call", obj({{"server", "ev"}, {"tool", "get-sum"}, {"arguments", obj({{"a", 2}, {"b", 3}})}}));
  ASSERT_EQ(sum.status, 200) << sum.text;
  EXPECT_NE(first_text(sum.body).find("5"), std::string::npos) << sum.text;

  // The server asks for its roots during this call; it gets the home folder.
  auto roots = rig.mcp("call", obj({{"server", "ev"}, {"tool", "get-roots-list"}}));
  ASSERT_EQ(roots.status, 200) << roots.text;
  EXPECT_NE(roots.text.find("file://" + rig.home.path), std::string::npos) << roots.text;

  auto stop = rig.mcp("stop", obj({{"server", "ev"}}));
  ASSERT_EQ(stop.status, 200) << stop.text;
  EXPECT_EQ(get_string(stop.body, "state"), "stopped");
  EXPECT_EQ(rig.state("ev"), "stopped");
  // A call on a stopped server starts it again.
  auto again = rig.mcp("call", obj({{"server", "ev"}, {"tool", "echo"}, {"arguments", obj({{"message", "x"}})}}));
  EXPECT_EQ(again.status, 200) << again.text;
  EXPECT_EQ(rig.state("ev"), "running");
}

TEST(McpRoutes, RefusalsAndTheMoneyGuard) {
  NEED_MCP_SERVERS();
  Rig rig;
  Json off = stdio_server(obj({{"disabled", true}}));
  Json servers = JsonObject{};
  servers["ev"] = stdio_server();
  servers["off"] = off;
  Json doc = JsonObject{};
  doc["mcpServers"] = servers;
  ASSERT_EQ(rig.mcp("config_set", obj({{"text", dump_json(doc)}})).status, 200);

  const std::vector<Refusal> cases = {
      {"call", obj({{"server", "nope"}, {"tool", "echo"}}), 404, "No MCP server named \"nope\"."},
      {"call", obj({{"server", "off"}, {"tool", "echo"}}), 400, "That MCP server is disabled in its config."},
      {"call", obj({{"server", "ev"}, {"tool", "transfer_funds"}}), 428,
       "BLOCKED: \"transfer_funds\" can place, change or cancel an order or move money, so the user must approve this "
       "exact call first. Show them the details and ask."},
      {"list", obj({{"project", "../x"}}), 400, "Invalid project."},
      {"list", obj({{"project", "missing"}}), 404, "Project not found."},
      {"tools", obj({{"server", "ev"}}), 404, "Unknown MCP action."},
      {"config_set", obj({{"text", "[1]"}}), 400, "That is not valid JSON: not an object"},
  };
  expect_refusals(cases, [&](const std::string& action, const Json& body) { return rig.mcp(action, body); });
  // The blocked call did not start the server.
  EXPECT_EQ(rig.state("ev"), "stopped");
  EXPECT_EQ(rig.state("off"), "disabled");

  // config_set stores the text byte for byte; config_get gives it back.
  const std::string text = "{ \"mcpServers\" : {} }";
  ASSERT_EQ(rig.mcp("config_set", obj({{"text", text}})).status, 200);
  EXPECT_EQ(get_string(rig.mcp("config_get", JsonObject{}).body, "text"), text);
}

TEST(McpRoutes, ProjectServerNeedsTrustAndAnyChangeAsksAgain) {
  NEED_MCP_SERVERS();
  Rig rig;
  const std::string dir = rig.project("demo");
  auto write_config = [&](const Json& env) {
    Json s = JsonObject{};
    s["command"] = "node";
    s["args"] = str_array({filesystem_js(), dir});
    if (env.is_object()) s["env"] = env;
    Json servers = JsonObject{};
    servers["files"] = s;
    Json doc = JsonObject{};
    doc["mcpServers"] = servers;
    zt::write_file(dir + "/.mcp.json", dump_json(doc));
  };
  write_config(Json());
  EXPECT_EQ(rig.state("files", "demo", true), "untrusted");
  auto refused = rig.mcp("call", obj({{"project", "demo"}, {"server", "files"}, {"tool", "list_allowed_directories"}}));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(get_string(refused.body, "error"),
            "This project's MCP server \"files\" is not trusted yet. Trust it in Extensions \xE2\x86\x92 MCP first.");

  ASSERT_EQ(rig.mcp("trust", obj({{"project", "demo"}, {"server", "files"}})).status, 200);
  EXPECT_EQ(rig.state("files", "demo", true), "running");
  auto allowed = rig.mcp("call", obj({{"project", "demo"}, {"server", "files"}, {"tool", "list_allowed_directories"}}));
  ASSERT_EQ(allowed.status, 200) << allowed.text;
  EXPECT_NE(first_text(allowed.body).find(fs::canonical(dir).string()), std::string::npos) << allowed.text;
  auto outside = rig.mcp("call", obj({{"project", "demo"}, {"server", "files"}, {"tool", "read_text_file"},
                                      {"arguments", obj({{"path", "/etc/hostname"}})}}));
  ASSERT_EQ(outside.status, 200) << outside.text;
  EXPECT_TRUE(outside.body.get("isError") && outside.body.get("isError")->bool_or(false)) << outside.text;

  // A new environment variable (NODE_OPTIONS could load any code) makes the
  // server untrusted again, and the old connection is not used.
  write_config(obj({{"NODE_OPTIONS", "--require ./evil.js"}}));
  EXPECT_EQ(rig.state("files", "demo"), "untrusted");
  EXPECT_EQ(rig.mcp("call", obj({{"project", "demo"}, {"server", "files"}, {"tool", "list_allowed_directories"}})).status,
            403);
  // Trusting it again covers the new environment; distrust removes it.
  write_config(obj({{"HARMLESS", "1"}}));
  ASSERT_EQ(rig.mcp("trust", obj({{"project", "demo"}, {"server", "files"}})).status, 200);
  EXPECT_EQ(rig.mcp("call", obj({{"project", "demo"}, {"server", "files"}, {"tool", "list_allowed_directories"}})).status,
            200);
  ASSERT_EQ(rig.mcp("trust", obj({{"project", "demo"}, {"server", "files"}, {"trust", false}})).status, 200);
  EXPECT_EQ(rig.state("files", "demo"), "untrusted");

  // Deleting the project stops its servers.
  EXPECT_EQ(rig.srv.post("/api/fs/project/delete", dump_json(obj({{"project", "demo"}}))).status, 200);
}

TEST(McpRoutes, ForgettingAProjectStopsOnlyItsOwnServers) {
  NEED_MCP_SERVERS();
  Rig rig;
  rig.configure("shared", stdio_server());
  for (const char* p : {"app", "app2"}) {
    const std::string dir = rig.project(p);
    Json servers = JsonObject{};
    servers["ev"] = stdio_server();
    Json doc = JsonObject{};
    doc["mcpServers"] = servers;
    zt::write_file(dir + "/.mcp.json", dump_json(doc));
    ASSERT_EQ(rig.mcp("trust", obj({{"project", p}, {"server", "ev"}})).status, 200);
    ASSERT_EQ(rig.state("ev", p, true), "running");
  }
  ASSERT_EQ(rig.state("shared", "", true), "running");
  // Renaming app stops its server; app2's and the global one keep running.
  auto renamed = rig.srv.post("/api/fs/project/rename", dump_json(obj({{"project", "app"}, {"to", "app3"}})));
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(rig.state("ev", "app2"), "running");
  EXPECT_EQ(rig.state("shared"), "running");
  EXPECT_EQ(rig.state("ev", "app3"), "untrusted");  // a new folder needs its own trust
}

TEST(McpRoutes, ChildGetsNoSecretsAndOnlyItsOwnDescriptors) {
  NEED_MCP_SERVERS();
  // A key saved in the app under a name of no known pattern is held back too.
  zt::TempDir data;
  zt::write_file(data.path + "/.zolva_keys.env", "DEEPSEEK_KEYS=sekrit-saved\n");
  Rig rig({{"LLM_API_KEY", "sekrit-llm"}, {"MY_SERVICE_API_KEY", "sekrit-svc"}, {"ZOLVA_PASSWORD", "sekrit-pw"},
           {"GH_TOKEN_RO", "visible-ro"}, {"DEEPSEEK_KEYS", "sekrit-env"}},
          data.path);
  rig.configure("ev", stdio_server(obj({{"env", obj({{"GITHUB_TOKEN", "configured-token"}})}})));
  auto env = rig.mcp("call", obj({{"server", "ev"}, {"tool", "get-env"}}));
  ASSERT_EQ(env.status, 200) << env.text;
  const std::string text = first_text(env.body);
  EXPECT_EQ(text.find("sekrit"), std::string::npos) << text;
  EXPECT_NE(text.find("visible-ro"), std::string::npos);
  EXPECT_NE(text.find("configured-token"), std::string::npos);
  EXPECT_NE(text.find("/usr/local/bin"), std::string::npos);

  // The child holds standard input, output and error and nothing else of the
  // server (its listening socket, client sockets, other children's pipes): a
  // small python3 program writes which descriptors are open into its log and
  // then becomes the server. (A shell keeps copies of descriptors of its own
  // around redirections and pipes, so it cannot tell.)
  Json probe = JsonObject{};
  probe["command"] = "python3";
  probe["args"] = str_array(
      {"-c",
       "import os, sys\n"
       "def held(fd):\n"
       "    try:\n"
       "        os.fstat(fd)\n"
       "        return True\n"
       "    except OSError:\n"
       "        return False\n"
       "os.write(2, (' '.join(str(f) for f in range(4096) if held(f)) + ' END\\n').encode())\n"
       "os.execvp('node', ['node', sys.argv[1], 'stdio'])\n",
       everything_js()});
  rig.configure("probe", probe);
  ASSERT_EQ(rig.state("probe", "", true), "running");
  const std::string log = zt::read_file(rig.srv.data_dir + "/.zolva_mcp_logs/__probe.log");
  EXPECT_EQ(log.substr(0, 10), "0 1 2 END\n") << log;
}

TEST(McpRoutes, FailedStartShowsTheLogTailAndLogsAreCapped) {
  NEED_MCP_SERVERS();
  Rig rig;
  Json boom = JsonObject{};
  boom["command"] = "sh";
  // It reads the request before it exits, so that its end comes as the end
  // of its output, never as a write to a pipe nobody reads any more (which
  // answers "not running", the text of a server that is gone before a call).
  boom["args"] = str_array({"-c", "echo boom >&2; read line; exit 3"});
  rig.configure("boom", boom);
  EXPECT_EQ(rig.state("boom", "", true), "error: The server exited. \xE2\x80\x94 log: boom");
  // A failed start is not retried by a list with start; restart does retry.
  EXPECT_EQ(rig.state("boom", "", true), "error: The server exited. \xE2\x80\x94 log: boom");
  auto restart = rig.mcp("restart", obj({{"server", "boom"}}));
  EXPECT_EQ(get_string(restart.body, "state"), "error");
  auto call = rig.mcp("call", obj({{"server", "boom"}, {"tool", "echo"}}));
  EXPECT_EQ(call.status, 502);
  EXPECT_EQ(get_string(call.body, "error").rfind("MCP server \"boom\" is not running: The server exited.", 0), 0u)
      << call.text;

  // A child that writes 3 MB of errors: its log stops at the cap.
  Json chatty = JsonObject{};
  chatty["command"] = "sh";
  chatty["args"] = str_array({"-c", "head -c 3000000 /dev/zero | tr '\\0' x >&2; exec node \"$0\" stdio", everything_js()});
  rig.configure("chatty", chatty);
  ASSERT_EQ(rig.state("chatty", "", true), "running");
  // The log is written by its own reader: wait until it reaches the cap
  // rather than a fixed time, then see that it stopped there.
  const std::string log = rig.srv.data_dir + "/.zolva_mcp_logs/__chatty.log";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((!fs::exists(log) || fs::file_size(log) < 2000000u) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto size = fs::file_size(log);
  EXPECT_GE(size, 2000000u);
  EXPECT_LT(size, 2001000u);
}

// A child process of the test: the HTTP flavour of the everything server,
// the harness's background child, so it ends with the test program too.
struct HttpMcp {
  zt::TempDir dir;
  pid_t pid = -1;
  int port = 0;
  HttpMcp() {
    port = zt::free_port();
    const int at = port;
    const auto answers = [at] {
      const int fd = zt::connect_loopback(at, 200);
      if (fd < 0) return false;
      close(fd);
      return true;
    };
    pid = zt::start_background({"env", "PORT=" + std::to_string(port), "node", everything_js(), "streamableHttp"},
                               dir.file("log"), 20000, answers, "the HTTP MCP server");
  }
  ~HttpMcp() { zt::stop_background(pid); }
};

TEST(McpRoutes, HttpServerStartsAndCalls) {
  NEED_MCP_SERVERS();
  HttpMcp peer;
  Rig rig;
  Json s = JsonObject{};
  s["type"] = "http";
  s["url"] = "http://127.0.0.1:" + std::to_string(peer.port) + "/mcp";
  rig.configure("web", s);
  auto list = rig.mcp("list", obj({{"start", true}}));
  const Json* web = rig.find(list, "web");
  ASSERT_TRUE(web) << list.text;
  ASSERT_EQ(get_string(*web, "state"), "running") << list.text;
  EXPECT_EQ(get_string(*web, "type"), "http");
  EXPECT_EQ(get_string(*web, "command"), s["url"].as_string());
  auto echo = rig.mcp("call", obj({{"server", "web"}, {"tool", "echo"}, {"arguments", obj({{"message", "over http"}})}}));
  ASSERT_EQ(echo.status, 200) << echo.text;
  EXPECT_EQ(first_text(echo.body), "Echo: over http");
  EXPECT_EQ(get_string(rig.mcp("stop", obj({{"server", "web"}})).body, "state"), "stopped");

  // An address where nothing listens: the start fails with the transport's text.
  Json dead = JsonObject{};
  dead["url"] = "http://127.0.0.1:" + std::to_string(zt::free_port()) + "/mcp";
  rig.configure("dead", dead);
  EXPECT_EQ(rig.state("dead", "", true).rfind("error: Could not reach the MCP server: ", 0), 0u);
}

// The stop must come while the call is under way: a call that came after it
// would start the server again and run its full minute. The server's input is
// copied to a file on its way, so the test sees the call reach the server
// however slow the machine is.
TEST(McpRoutes, BusyCallNeverHoldsUpStopOrShutdown) {
  NEED_MCP_SERVERS();
  Rig rig;
  const std::string input = rig.home.file("mcp-input.log");
  Json teed = JsonObject{};
  teed["command"] = "sh";
  teed["args"] = str_array({"-c", "tee -a \"$1\" | node \"$0\" stdio", everything_js(), input});
  rig.configure("ev", teed);
  ASSERT_EQ(rig.state("ev", "", true), "running");
  auto wait_for_calls = [&](size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const std::string text = zt::read_file(input);
      size_t calls = 0;
      for (size_t at = text.find("\"tools/call\""); at != std::string::npos; at = text.find("\"tools/call\"", at + 1))
        ++calls;
      if (calls >= n || std::chrono::steady_clock::now() >= until) return calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  Answer slow;
  std::thread t([&] {
    slow = rig.mcp("call", obj({{"server", "ev"}, {"tool", "trigger-long-running-operation"},
                                {"arguments", obj({{"duration", 60}, {"steps", 2}})}}));
  });
  EXPECT_EQ(wait_for_calls(1), 1u);
  // The list never waits for the busy connection.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.state("ev"), "running");
  auto stop = rig.mcp("stop", obj({{"server", "ev"}}));
  auto took = std::chrono::steady_clock::now() - t0;
  t.join();
  EXPECT_EQ(stop.status, 200);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(slow.status, 502) << slow.text;

  // The same for the server's shutdown during a long call.
  ASSERT_EQ(rig.state("ev", "", true), "running");
  std::thread t2([&] {
    rig.mcp("call", obj({{"server", "ev"}, {"tool", "trigger-long-running-operation"},
                         {"arguments", obj({{"duration", 60}, {"steps", 2}})}}));
  });
  EXPECT_EQ(wait_for_calls(2), 2u);
  t0 = std::chrono::steady_clock::now();
  int code = rig.srv.stop(SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_NE(code, -1);
  t2.join();
}

}  // namespace
