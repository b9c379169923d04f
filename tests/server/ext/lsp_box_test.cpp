// Language servers in the project's box: with the sandbox on, a server
// started through "/api/dev/lsp/start" (a stand-in first on the server's
// command path, and Debian's clangd) runs confined as the project's commands
// are; where no box can be made the start is refused; with the sandbox off
// it runs as before.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "server/base/base.h"
#include "server/ide/ide.h"
#include "server/ide/unix_listeners.h"
#include "server/json_calls.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace json_calls;

// A TCP listener on 127.0.0.1, closed at the end.
struct TcpListener {
  // -1 means no socket was opened, which the destructor checks before closing.
  int fd = -1;
  // Stays 0 unless each step of the constructor succeeded, so a caller tells a working listener by
  // a port above 0.
  int port = 0;
  TcpListener() {
    // Close-on-exec keeps the server and what it starts from inheriting this descriptor, so the
    // port can only be reached by connecting to it.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  ~TcpListener() {
    if (fd >= 0) close(fd);
  }
};

// The stand-in language server: it writes a line to its error output, then
// one frame telling what it could reach, then stays until its input ends.
std::string stand_in(const std::string& key, const std::string& data_file, const std::string& unix_socket, int port,
                     const std::string& outside, const std::string& data_dir) {
  // The arguments are pasted between single quotes in Python source, so a path holding a quote or
  // a backslash would break the script. Each probe turns an exception into false, so one refusal
  // does not stop the later ones. 'in-project.txt' is relative and so also tests the folder the
  // server was started in. The length is taken from the encoded bytes, and the final read keeps
  // the process alive until its input closes.
  return "#!/usr/bin/env python3\n"
         "import json, os, socket, sys\n"
         "def attempt(f):\n"
         "    try:\n"
         "        f()\n"
         "        return True\n"
         "    except Exception:\n"
         "        return False\n"
         "def read(p):\n"
         "    open(p, 'rb').read()\n"
         "def write(p):\n"
         "    with open(p, 'w') as f: f.write('written')\n"
         "def unix(p):\n"
         "    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM); s.settimeout(3); s.connect(p); s.close()\n"
         "def tcp(port):\n"
         "    socket.create_connection(('127.0.0.1', port), timeout=3).close()\n"
         "sys.stderr.write('stand-in to its log\\n'); sys.stderr.flush()\n"
         "r = {'key': attempt(lambda: read('" + key + "')),\n"
         "     'data': attempt(lambda: read('" + data_file + "')),\n"
         "     'unix': attempt(lambda: unix('" + unix_socket + "')),\n"
         "     'tcp': attempt(lambda: tcp(" + std::to_string(port) + ")),\n"
         "     'outside': attempt(lambda: write('" + outside + "')),\n"
         "     'data_write': attempt(lambda: write('" + data_dir + "/planted.txt')),\n"
         "     'project': attempt(lambda: write('in-project.txt')),\n"
         "     'args': sys.argv[1:]}\n"
         "b = json.dumps(r).encode()\n"
         "sys.stdout.buffer.write(b'Content-Length: %d\\r\\n\\r\\n' % len(b) + b); sys.stdout.flush()\n"
         "sys.stdin.buffer.read()\n";
}

// One server with a fake home, data folder and command path below a single temporary folder.
// Members are destroyed in reverse order, so the folder, declared first, outlives the server and
// the listeners that use it.
struct BoxRig {
  zt::TempDir outer{ide_test::seen_by_the_box()};
  // This and the next two paths are initialised from outer, which therefore has to stay declared
  // above them.
  std::string fake_home = outer.path + "/home";
  std::string data = outer.path + "/data";
  std::string bin = outer.path + "/bin";
  ide_test::Listening host_socket;
  TcpListener tcp;
  std::unique_ptr<zt::Server> srv;
  std::string project;

  // prefix: words put before the server (a mount namespace of its own).
  void start(bool sandbox_on, std::vector<std::string> prefix = {}) {
    zt::write_file(fake_home + "/.ssh/id_ed25519", "PRIVATE-KEY");
    fs::create_directories(fake_home + "/run");
    // A fatal assertion inside a helper returns only from that helper. The wrapper makes start
    // return too, and the tests wrap start in the same way.
    ASSERT_NO_FATAL_FAILURE(ide_test::listen_at(host_socket, fake_home + "/run/agent.sock"));
    ASSERT_GT(tcp.port, 0);
    zt::write_file(data + "/.zolva_keys.env", "DATA-SECRET");
    // Written before the server is created below. With the sandbox off there is no such file at
    // all, rather than one saying false.
    if (sandbox_on) zt::write_file(data + "/.zolva_sandbox.json", "{\"on\":true}");
    // Named clangd and placed in the folder that goes first on PATH, so it is found ahead of an
    // installed clangd.
    zt::write_file(bin + "/clangd", stand_in(fake_home + "/.ssh/id_ed25519", data + "/.zolva_keys.env",
                                             host_socket.path, tcp.port, fake_home + "/outside.txt", data));
    fs::permissions(bin + "/clangd", fs::perms::owner_all);
    // getenv gives null when PATH is unset, and building a string from null is undefined, hence
    // the fallback.
    const char* path = getenv("PATH");
    zt::ServerOptions o;
    o.data_dir = data;
    o.env = {{"HOME", fake_home}, {"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}};
    o.prefix = std::move(prefix);
    srv = std::make_unique<zt::Server>(o);
    project = data + "/projects/demo";
    fs::create_directories(project);
  }
  ~BoxRig() {
    // srv is still null when start gave up at one of its assertions.
    if (srv) srv->stop(SIGTERM);
  }
  Answer lsp(const std::string& action, const Json& body) { return post(*srv, "/api/dev/lsp/" + action, body); }
  // Receives until a message satisfies pred, the server stops or 30 s pass.
  Json wait_for(const std::string& id, const std::function<bool(const Json&)>& pred) {
    // Position in the message stream: 0 asks from the beginning, and the seq of each answer is
    // sent back as the next "after".
    long long seq = 0;
    // The deadline is looked at only between requests, so a receive begun just before it still
    // runs to its end.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      auto r = lsp("recv", obj({{"id", id}, {"after", seq}, {"wait", 2000}}));
      if (r.status != 200 || !r.body.is_object()) break;
      seq = static_cast<long long>(r.body.get("seq")->as_number());
      // Messages are searched before "alive" is looked at, so the last words of a server that has
      // just ended still count. A match returns at once and drops the rest of its batch.
      for (const Json& m : r.body.get("messages")->as_array())
        if (pred(m)) return m;
      if (!r.body.get("alive")->as_bool()) break;
    }
    // A null value stands for a timeout, a failed request or a stopped server; callers test
    // is_object to tell it from a message.
    return Json();
  }
  // What the stand-in reported once started for the project.
  Json report() {
    auto start = lsp("start", obj({{"project", "demo"}, {"lang", "cpp"}}));
    EXPECT_EQ(start.status, 200) << start.text;
    // EXPECT_EQ records the failure but goes on, so the early return is needed to avoid waiting on
    // an id that was never given.
    if (start.status != 200) return Json();
    // Only the presence of "project" is tested, not its value, so a report with "project" false is
    // returned as well.
    return wait_for(get_string(start.body, "id"), [](const Json& m) { return m.is_object() && m.get("project"); });
  }
};

bool flag(const Json& report, const char* name) {
  const Json* v = report.get(name);
  return v && v->is_bool() && v->as_bool();
}

// An empty result from sandbox_tool means no box can be made, and why then supplies the text of
// the skip message.
bool box_here(std::string& why) { return !sandbox_tool(&why).empty(); }

TEST(LspBox, TheStandInReachesOnlyItsProject) {
  std::string why;
  if (!box_here(why)) GTEST_SKIP() << "No sandbox on this machine: " << why;
  BoxRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.start(true));
  Json r = rig.report();
  ASSERT_TRUE(r.is_object()) << "the stand-in did not report";
  EXPECT_FALSE(flag(r, "key")) << dump_json(r);
  EXPECT_FALSE(flag(r, "data")) << dump_json(r);
  EXPECT_FALSE(flag(r, "unix")) << dump_json(r);
  EXPECT_FALSE(flag(r, "tcp")) << dump_json(r);
  EXPECT_FALSE(flag(r, "outside")) << dump_json(r);
  EXPECT_FALSE(flag(r, "data_write")) << dump_json(r);
  EXPECT_TRUE(flag(r, "project")) << dump_json(r);
  EXPECT_EQ(zt::read_file(rig.project + "/in-project.txt"), "written");
  EXPECT_FALSE(zt::file_exists(rig.fake_home + "/outside.txt"));
  EXPECT_FALSE(zt::file_exists(rig.data + "/planted.txt"));
  // Its arguments are the row's, and its error output went to its log,
  // not into the frames.
  EXPECT_EQ(dump_json(*r.get("args")), R"(["--background-index","--header-insertion=never","--clang-tidy=false"])");
  // The log's name is made from the project and the language, here demo and cpp.
  EXPECT_NE(zt::read_file(rig.data + "/.zolva_mcp_logs/lsp_demo_cpp.log").find("stand-in to its log"),
            std::string::npos);
}

TEST(LspBox, WithTheSandboxOffItRunsAsBefore) {
  BoxRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.start(false));
  Json r = rig.report();
  ASSERT_TRUE(r.is_object()) << "the stand-in did not report";
  // The counterpart of the boxed test: the same probes succeed without a box, which shows that
  // their targets are really reachable.
  for (const char* reached : {"key", "data", "unix", "tcp", "outside", "project"})
    EXPECT_TRUE(flag(r, reached)) << reached << " " << dump_json(r);
  EXPECT_EQ(zt::read_file(rig.fake_home + "/outside.txt"), "written");
}

TEST(LspBox, NoBoxRefusesTheStart) {
  std::string why;
  if (!box_here(why)) GTEST_SKIP() << "No sandbox on this machine: " << why;
  // unshare --mount and the bind mount below need root's rights.
  if (geteuid() != 0) GTEST_SKIP() << "Cannot make a mount namespace here.";
  BoxRig rig;
  // Inside a private mount namespace /bin/false covers bwrap, so each attempt to make a box fails
  // while the host's own bwrap stays as it is. The last "sh" becomes $0 and the server's command
  // line becomes "$@". exec then replaces the shell, so the server keeps its pid, and && keeps it
  // from starting if the mount failed.
  ASSERT_NO_FATAL_FAILURE(rig.start(true, {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                           "mount --bind /bin/false /usr/bin/bwrap && exec \"$@\"", "sh"}));
  auto start = rig.lsp("start", obj({{"project", "demo"}, {"lang", "cpp"}}));
  EXPECT_EQ(start.status, 409) << start.text;
  EXPECT_EQ(get_string(start.body, "error"),
            "Sandbox mode is on, so the command was not run. bubblewrap (bwrap) cannot create a sandbox on this "
            "computer. (Or turn the sandbox off in Settings > Agent.)");
  EXPECT_FALSE(zt::file_exists(rig.project + "/in-project.txt"));
  auto status = rig.lsp("status", obj({{"project", "demo"}}));
  EXPECT_EQ(dump_json(*status.body.get("running")), "[]") << status.text;
}

// The extension host, boxed, runs its script and may keep its storage, but
// not change the installed extensions nor read the rest of the data folder.
TEST(LspBox, TheExtensionHostKeepsItsStorageOnly) {
  std::string why;
  if (!box_here(why)) GTEST_SKIP() << "No sandbox on this machine: " << why;
  if (access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed: run scripts/setup.sh";
  zt::TempDir data{ide_test::seen_by_the_box()};
  zt::write_file(data.path + "/.zolva_sandbox.json", "{\"on\":true}");
  zt::write_file(data.path + "/.zolva_keys.env", "DATA-SECRET");
  zt::write_file(data.path + "/web/exthost-node.js", R"JS(
const fs = require('fs');
const a = process.argv.slice(2);
const at = (name) => a[a.indexOf(name) + 1];
const tryit = (f) => { try { f(); return true; } catch (e) { return false; } };
const r = {
  storage: tryit(() => fs.writeFileSync(at('--storage') + '/state.json', '{}')),
  extensions: tryit(() => fs.writeFileSync(at('--extensions') + '/planted.js', 'x')),
  keys: tryit(() => fs.readFileSync(at('--storage') + '/../../../.zolva_keys.env')),
};
const s = JSON.stringify(r);
process.stdout.write('Content-Length: ' + Buffer.byteLength(s) + '\r\n\r\n' + s);
process.stdin.resume();
)JS");
  zt::ServerOptions o;
  o.data_dir = data.path;
  zt::Server srv(o);
  fs::create_directories(data.path + "/projects/ext-box");
  auto start = post(srv, "/api/dev/lsp/start", obj({{"project", "ext-box"}, {"lang", "exthost"}}));
  ASSERT_EQ(start.status, 200) << start.text;
  // One long receive does instead of a loop, because the script sends a single frame.
  auto r = post(srv, "/api/dev/lsp/recv", obj({{"id", get_string(start.body, "id")}, {"after", 0}, {"wait", 20000}}));
  ASSERT_EQ(r.status, 200) << r.text;
  ASSERT_EQ(r.body.get("messages")->as_array().size(), 1u) << r.text;
  // The comparison is by text and relies on dump_json writing keys in sorted order: the script
  // builds its object with storage first, yet extensions comes first here.
  EXPECT_EQ(dump_json(r.body.get("messages")->as_array()[0]), R"({"extensions":false,"keys":false,"storage":true})");
  EXPECT_TRUE(zt::file_exists(data.path + "/ext/vscode-storage/state.json"));
  EXPECT_FALSE(zt::file_exists(data.path + "/ext/vscode/planted.js"));
  srv.stop(SIGTERM);
}

// An id of 0 leaves the member out, which makes the message a JSON-RPC notification that gets no
// answer; a request needs a non-zero id.
Json rpc(const char* method, const Json& params, int id = 0) {
  Json m = obj({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  if (id) m["id"] = id;
  return m;
}

// Debian's clangd, boxed, still answers and publishes its diagnostics.
TEST(LspBox, RealClangdAnswersFromTheBox) {
  std::string why;
  if (!box_here(why)) GTEST_SKIP() << "No sandbox on this machine: " << why;
  if (access("/usr/bin/clangd", X_OK) != 0) GTEST_SKIP() << "clangd is not installed: run scripts/setup.sh";
  zt::TempDir data{ide_test::seen_by_the_box()};
  zt::write_file(data.path + "/.zolva_sandbox.json", "{\"on\":true}");
  zt::ServerOptions o;
  o.data_dir = data.path;
  zt::Server srv(o);
  const std::string dir = data.path + "/projects/cpp-box";
  zt::write_file(dir + "/main.cpp", "int main() { return undefined_fn(); }\n");
  auto lsp = [&](const std::string& action, const Json& body) { return post(srv, "/api/dev/lsp/" + action, body); };
  auto start = lsp("start", obj({{"project", "cpp-box"}, {"lang", "cpp"}}));
  ASSERT_EQ(start.status, 200) << start.text;
  const std::string id = get_string(start.body, "id");
  const std::string uri = get_string(start.body, "rootUri");
  // A null processId tells the language server that there is no parent process to watch.
  Json init = rpc("initialize", obj({{"processId", Json()}, {"rootUri", uri}, {"capabilities", JsonObject{}}}), 1);
  Json doc = obj({{"uri", uri + "/main.cpp"}, {"languageId", "cpp"}, {"version", 1},
                  {"text", "int main() { return undefined_fn(); }\n"}});
  // The order within the array matters: the protocol wants initialize first, then initialized, and
  // only then an open document.
  auto sent = lsp("send", obj({{"id", id},
                              {"messages", JsonArray{init, rpc("initialized", JsonObject{}),
                                                     rpc("textDocument/didOpen", obj({{"textDocument", doc}}))}}}));
  ASSERT_EQ(sent.status, 200) << sent.text;
  std::string name, diagnostics;
  long long seq = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The answer to initialize and the diagnostics may come in one batch or in several, so the loop
  // goes on until it has both.
  while ((name.empty() || diagnostics.empty()) && std::chrono::steady_clock::now() < until) {
    auto r = lsp("recv", obj({{"id", id}, {"after", seq}, {"wait", 2000}}));
    ASSERT_EQ(r.status, 200) << r.text;
    seq = static_cast<long long>(r.body.get("seq")->as_number());
    for (const Json& m : r.body.get("messages")->as_array()) {
      if (const Json* res = m.get("result"); res && res->is_object() && res->get("serverInfo"))
        name = get_string(res->get("serverInfo"), "name");
      if (get_string(m, "method") == "textDocument/publishDiagnostics") diagnostics += dump_json(m);
    }
    ASSERT_TRUE(r.body.get("alive")->as_bool()) << r.text;
  }
  EXPECT_EQ(name, "clangd");
  EXPECT_NE(diagnostics.find("undeclared identifier 'undefined_fn'"), std::string::npos) << diagnostics;
  // It answered from a box: its mounts are not the host's.
  pid_t clangd = -1;
  for (const pid_t pid : zt::all_pids()) {
    // clangd names its main thread "clangd.main".
    if (zt::read_file("/proc/" + std::to_string(pid) + "/comm").rfind("clangd", 0) != 0) continue;
    // Climbs from the candidate through its parents: only a clangd below this test's server
    // counts, not one that happens to run elsewhere on the machine. The first match is kept.
    for (pid_t p = zt::parent_of(pid); p > 1 && clangd < 0; p = zt::parent_of(p))
      if (p == srv.pid) clangd = pid;
  }
  ASSERT_GT(clangd, 0);
  std::error_code ec;
  // The link's text identifies the mount namespace, so two processes that share one would read the
  // same text.
  EXPECT_NE(fs::read_symlink("/proc/" + std::to_string(clangd) + "/ns/mnt", ec), fs::read_symlink("/proc/self/ns/mnt"));
  srv.stop(SIGTERM);
}

}  // namespace
