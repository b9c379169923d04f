// Language servers and the editor-extension host end to end through the
// "/api/dev/lsp/" routes: clangd from Debian answers a C++ project with a
// diagnostic; the extension host (a stand-in for the browser application's
// web/exthost-node.js, run by the machine's node) starts and relays frames.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "server/base/base.h"
#include "server/json_calls.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace json_calls;

// The process below `ancestor` whose command line holds `needle`, or -1.
pid_t descendant_running(pid_t ancestor, const std::string& needle) {
  for (const pid_t pid : zt::all_pids()) {
    if (zt::read_file("/proc/" + std::to_string(pid) + "/cmdline").find(needle) == std::string::npos) continue;
    for (pid_t p = zt::parent_of(pid); p > 1; p = zt::parent_of(p))
      if (p == ancestor) return pid;
  }
  return -1;
}

// Bytes written into the pipe at a process's standard input that it has not
// read yet; -1 when that cannot be seen.
long stdin_queued(pid_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int n = -1;
  const bool ok = ::ioctl(fd, FIONREAD, &n) == 0;
  ::close(fd);
  return ok ? n : -1;
}

bool on_path(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  return false;
}

struct Rig {
  zt::Server srv;
  // A graceful stop ends the MCP servers and language servers it started at
  // once, where a killed server's keepers would take a moment.
  ~Rig() { srv.stop(SIGTERM); }
  Answer lsp(const std::string& action, const Json& body) { return post(srv, "/api/dev/lsp/" + action, body); }
  std::string project(const std::string& name) {
    std::string dir = srv.data_dir + "/projects/" + name;
    fs::create_directories(dir);
    return dir;
  }
  // Receives until a message satisfies pred or 30 s pass.
  Json wait_for(const std::string& id, long long& seq, const std::function<bool(const Json&)>& pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      auto r = lsp("recv", obj({{"id", id}, {"after", seq}, {"wait", 2000}}));
      EXPECT_EQ(r.status, 200) << r.text;
      if (r.status != 200 || !r.body.is_object()) break;
      seq = static_cast<long long>(r.body.get("seq")->as_number());
      for (const Json& m : r.body.get("messages")->as_array())
        if (pred(m)) return m;
      if (!r.body.get("alive")->as_bool()) break;
    }
    return Json();
  }
};

Json rpc(const char* method, const Json& params, int id = 0) {
  Json m = obj({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  if (id) m["id"] = id;
  return m;
}

TEST(LspRoutes, ClangdAnswersWithADiagnostic) {
  if (!on_path("clangd")) GTEST_SKIP() << "clangd is not installed: run scripts/setup.sh";
  Rig rig;
  const std::string dir = rig.project("cpp-demo");
  zt::write_file(dir + "/main.cpp", "int main() { return undefined_fn(); }\n");
  auto start = rig.lsp("start", obj({{"project", "cpp-demo"}, {"lang", "cpp"}}));
  ASSERT_EQ(start.status, 200) << start.text;
  const std::string id = get_string(start.body, "id");
  EXPECT_EQ(id, "cpp-demo|cpp");
  EXPECT_FALSE(start.body.get("reused")->as_bool());
  const std::string uri = get_string(start.body, "rootUri");
  EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;

  // A second start reuses the running server.
  auto again = rig.lsp("start", obj({{"project", "cpp-demo"}, {"lang", "cpp"}}));
  EXPECT_TRUE(again.body.get("reused")->as_bool()) << again.text;

  long long seq = static_cast<long long>(start.body.get("seq")->as_number());
  Json init = rpc("initialize", obj({{"processId", Json()}, {"rootUri", uri}, {"capabilities", JsonObject{}}}), 1);
  ASSERT_EQ(rig.lsp("send", obj({{"id", id}, {"messages", JsonArray{init}}})).status, 200);
  Json answer = rig.wait_for(id, seq, [](const Json& m) { return m.get("id") && m.get("result"); });
  EXPECT_EQ(get_string(answer.get("result") ? answer.get("result")->get("serverInfo") : nullptr, "name"), "clangd");

  Json doc = obj({{"uri", uri + "/main.cpp"}, {"languageId", "cpp"}, {"version", 1},
                  {"text", "int main() { return undefined_fn(); }\n"}});
  auto sent = rig.lsp("send", obj({{"id", id},
                                   {"messages", JsonArray{rpc("initialized", JsonObject{}),
                                                          rpc("textDocument/didOpen", obj({{"textDocument", doc}}))}}}));
  EXPECT_EQ(get_string(sent.body, "error"), "");
  EXPECT_EQ(sent.body.get("sent")->as_number(), 2);
  Json diag = rig.wait_for(id, seq, [](const Json& m) {
    return get_string(m, "method") == "textDocument/publishDiagnostics" &&
           !m.get("params")->get("diagnostics")->as_array().empty();
  });
  ASSERT_TRUE(diag.is_object()) << "no diagnostics came";
  EXPECT_NE(dump_json(diag).find("undeclared identifier 'undefined_fn'"), std::string::npos) << dump_json(diag);

  auto status = rig.lsp("status", obj({{"project", "cpp-demo"}}));
  EXPECT_NE(status.text.find("\"id\":\"cpp-demo|cpp\""), std::string::npos) << status.text;
  EXPECT_EQ(rig.lsp("stop", obj({{"id", id}})).status, 200);
  auto gone = rig.lsp("stop", obj({{"id", id}}));
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(get_string(gone.body, "error"), "Language server not running.");
}

// The stand-in extension host: first a frame that is not JSON, then one that
// reports its arguments, then every frame it is sent, echoed.
const char kExthost[] = R"JS(
const out = (s) => process.stdout.write('Content-Length: ' + Buffer.byteLength(s) + '\r\n\r\n' + s);
out('1],"alive":false,"x":[1');
out(JSON.stringify({args: process.argv.slice(2)}));
process.stdout.write('X-No-Length: 1\r\n\r\n');
const shout = JSON.stringify({shout: true});
process.stdout.write('CONTENT-LENGTH:   ' + shout.length + '\r\n\r\n' + shout);
let buf = Buffer.alloc(0);
process.stdin.on('data', (d) => {
  buf = Buffer.concat([buf, d]);
  for (;;) {
    const end = buf.indexOf('\r\n\r\n');
    if (end < 0) return;
    const len = parseInt(/content-length:\s*(\d+)/i.exec(buf.slice(0, end).toString())[1], 10);
    if (buf.length < end + 4 + len) return;
    out(buf.slice(end + 4, end + 4 + len).toString());
    buf = buf.slice(end + 4 + len);
  }
});
)JS";

TEST(LspRoutes, ExtensionHostStartsAndRelaysFrames) {
  zt::TempDir data;
  zt::write_file(data.path + "/web/exthost-node.js", kExthost);
  zt::ServerOptions opt;
  opt.data_dir = data.path;
  Rig rig{zt::Server(opt)};
  rig.project("ext-demo");
  auto start = rig.lsp("start", obj({{"project", "ext-demo"}, {"lang", "exthost"}}));
  ASSERT_EQ(start.status, 200) << start.text;
  const std::string id = get_string(start.body, "id");
  EXPECT_EQ(id, "ext-demo|exthost");
  long long seq = 0;
  Json args = rig.wait_for(id, seq, [](const Json& m) { return m.is_object() && m.get("args"); });
  ASSERT_TRUE(args.is_object());
  const std::string a = dump_json(args);
  EXPECT_NE(a.find("--extensions"), std::string::npos) << a;
  EXPECT_NE(a.find("/ext/vscode-storage"), std::string::npos) << a;

  // The frame that was not JSON arrived as a JSON string, inside a valid answer.
  auto first = rig.lsp("recv", obj({{"id", id}, {"after", 0}, {"wait", 0}}));
  ASSERT_TRUE(first.body.is_object()) << first.text;
  EXPECT_EQ(first.body.get("messages")->as_array()[0].string_or(""), "1],\"alive\":false,\"x\":[1");
  EXPECT_TRUE(first.body.get("alive")->as_bool());
  EXPECT_FALSE(first.body.get("x"));

  // A header in capitals frames a message; a header block without a length
  // is skipped.
  long long from_start = 0;
  EXPECT_TRUE(rig.wait_for(id, from_start, [](const Json& m) { return m.is_object() && m.get("shout"); }).is_object());
  auto three = rig.lsp("recv", obj({{"id", id}, {"after", 0}, {"wait", 0}}));
  EXPECT_EQ(three.body.get("messages")->as_array().size(), 3u) << three.text;
  EXPECT_EQ(three.body.get("seq")->as_number(), 3);

  ASSERT_EQ(rig.lsp("send", obj({{"id", id}, {"messages", JsonArray{obj({{"hello", "host"}})}}})).status, 200);
  Json echo = rig.wait_for(id, seq, [](const Json& m) { return get_string(m, "hello") == "host"; });
  EXPECT_TRUE(echo.is_object());

  // Deleting the project ends its extension host.
  EXPECT_EQ(rig.srv.post("/api/fs/project/delete", dump_json(obj({{"project", "ext-demo"}}))).status, 200);
  EXPECT_EQ(rig.lsp("recv", obj({{"id", id}, {"wait", 0}})).status, 404);
}

// A host that never reads its input: a send that fills the pipe waits, and a
// stop ends it at once instead of waiting behind it.
TEST(LspRoutes, StopIsNotHeldUpByASendToADeafServer) {
  zt::TempDir data;
  zt::write_file(data.path + "/web/exthost-node.js", "setInterval(() => {}, 1000);\n");
  zt::ServerOptions opt;
  opt.data_dir = data.path;
  Rig rig{zt::Server(opt)};
  rig.project("deaf");
  auto start = rig.lsp("start", obj({{"project", "deaf"}, {"lang", "exthost"}}));
  ASSERT_EQ(start.status, 200) << start.text;
  const std::string id = get_string(start.body, "id");
  Answer sent;
  // The host is started, not yet running its script, when start answers.
  pid_t host = -1;
  for (int i = 0; i < 3000 && host < 0; ++i) {
    host = descendant_running(rig.srv.pid, "exthost-node.js");
    if (host < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(host, 0);
  std::jthread t([&] {
    sent = rig.lsp("send", obj({{"id", id}, {"messages", JsonArray{obj({{"pad", std::string(4000000, 'x')}})}}}));
  });
  // The stop must come while the send is writing: once bytes wait in the
  // deaf host's input, the send is under way (however slow the machine).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (stdin_queued(host) <= 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(stdin_queued(host), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.lsp("stop", obj({{"id", id}})).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  t.join();
  EXPECT_EQ(sent.status, 410) << sent.text;
  EXPECT_EQ(get_string(sent.body, "error"), "The language server stopped.");
}

TEST(LspRoutes, Refusals) {
  Rig rig;
  rig.project("p");
  const std::vector<Refusal> cases = {
      {"start", obj({{"project", ".git"}, {"lang", "cpp"}}), 400, "Invalid project."},
      {"start", obj({{"project", "p"}, {"lang", "Python"}}), 404, "No language server for Python"},
      {"start", obj({{"project", "nope"}, {"lang", "cpp"}}), 404, "Project not found."},
      {"start", obj({{"project", "p"}, {"lang", "lua"}}), 409, "Install Lua language server in Extensions \xE2\x80\xBA Tools."},
      {"start", obj({{"project", "p"}, {"lang", "exthost"}}), 409, "web/exthost-node.js is missing from this install."},
      {"send", obj({{"id", "p|cpp"}}), 404, "Language server not running."},
      {"other", obj({{"id", "p|cpp"}}), 404, "Language server not running."},
      {"status", obj({{"project", "a b"}}), 400, "Invalid project."},
  };
  expect_refusals(cases, [&](const std::string& action, const Json& body) { return rig.lsp(action, body); });
  auto status = rig.lsp("status", JsonObject{});
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(status.body.get("servers")->as_array().size(), 13u);
}

}  // namespace
