#include "runtime/net.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/harness.h"

namespace {

using vevazizov::CmdResult;
using vevazizov::run_cmd;

TEST(RunCmd, ExitStatusAndOutput) {
  struct Case {
    std::vector<std::string> argv;
    int rc;
    std::string out;
  };
  const Case cases[] = {
      {{"sh", "-c", "printf 'hello\\n'; exit 3"}, 3, "hello\n"},
      {{"sh", "-c", "echo err >&2; echo out"}, 0, "out\n"},
      {{"sh", "-c", "cat; echo done"}, 0, "done\n"},  // standard input is empty
      {{"zolva-no-such-program-x"}, 127, ""},
      {{"sh", "-c", "printf kept; kill -9 $$"}, -1, "kept"},
      {{}, -1, ""},
  };
  for (const auto& c : cases) {
    CmdResult r = run_cmd(c.argv, 30);
    EXPECT_EQ(r.rc, c.rc) << (c.argv.empty() ? "" : c.argv.back());
    EXPECT_EQ(r.out, c.out) << (c.argv.empty() ? "" : c.argv.back());
  }
  CmdResult r = run_cmd({"sh", "-c", "head -c 300000 /dev/zero"}, 30);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, std::string(300000, '\0'));
}

TEST(RunCmd, TimeOutDiscardsOutputAndKillsTheWholeGroup) {
  zt::TempDir t;
  const std::string pidfile = t.file("bg.pid");
  // A background child that would outlive its parent, a printed line, a wait.
  CmdResult r = run_cmd({"sh", "-c", "sleep 60 & echo $! > '" + pidfile + "'; echo printed; sleep 60"}, 1);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.out, "");
  std::string pid_text = zt::read_file(pidfile);
  ASSERT_FALSE(pid_text.empty());
  pid_t bg = std::stoi(pid_text);
  // The background sleep got SIGKILL with its group. It may linger as a
  // zombie until whoever inherited it reaps it; that counts as ended.
  auto ended = [&] {
    if (kill(bg, 0) != 0) return true;
    std::string stat = zt::read_file("/proc/" + std::to_string(bg) + "/stat");
    size_t p = stat.rfind(')');
    return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] == 'Z';
  };
  bool gone = false;
  for (int k = 0; k < 200 && !gone; ++k) {
    gone = ended();
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone);
}

TEST(RunCmd, ClosedOutputDoesNotExtendTheTimeLimit) {
  CmdResult r = run_cmd({"sh", "-c", "printf x; exec >&-; sleep 60"}, 1);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.out, "");
}

TEST(RunCmd, ZeroTimeoutKillsAtOnce) {
  CmdResult r = run_cmd({"sleep", "60"}, 0);
  EXPECT_EQ(r.rc, -1);
}

// Gone, or a zombie that nobody needs to wait for any more.
bool ended_soon(pid_t pid) {
  for (int k = 0; k < 200; ++k) {
    if (kill(pid, 0) != 0) return true;
    std::string stat = zt::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t p = stat.rfind(')');
    if (p != std::string::npos && p + 2 < stat.size() && stat[p + 2] == 'Z') return true;
    usleep(10000);
  }
  return false;
}

// A helper that leaves the program's group and session (setsid) is still
// below the runner, so it goes with the program: at the time limit, and when
// the program ends on its own and leaves it behind.
TEST(RunCmd, HelpersThatLeaveTheGroupEndWithTheProgram) {
  struct Case {
    const char* name;
    const char* rest;  // what the program does once its helper is running
    int timeout;
    int rc;
    std::string out;
  };
  const Case cases[] = {
      {"at the time limit", "sleep 60", 1, -1, ""},
      {"left behind", "echo done", 30, 0, "done\n"},
  };
  for (const Case& c : cases) {
    zt::TempDir t;
    const std::string pidfile = t.file("helper.pid");
    const std::string script = "setsid sh -c 'echo $$ > \"$0\"; exec sleep 60' '" + pidfile +
                               "' </dev/null >/dev/null 2>&1 &\n"
                               "while [ ! -s '" + pidfile + "' ]; do sleep 0.02; done\n" + c.rest;
    CmdResult r = run_cmd({"sh", "-c", script}, c.timeout);
    EXPECT_EQ(r.rc, c.rc) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    const std::string pid_text = zt::read_file(pidfile);
    ASSERT_FALSE(pid_text.empty()) << c.name;
    const pid_t helper = std::stoi(pid_text);
    EXPECT_TRUE(ended_soon(helper)) << c.name;
    if (!ended_soon(helper)) kill(helper, SIGKILL);
  }
}

// No handler sees a SIGKILL of the tool: the program its runner waits for
// still goes with it, rather than running on under whatever adopts it.
TEST(RunCmd, TheProgramEndsWhenTheToolIsKilled) {
  zt::TempDir t;
  const std::string pidfile = t.file("program.pid");
  const pid_t tool = fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    run_cmd({"sh", "-c", "echo $$ > \"$0\"; exec sleep 60", pidfile}, 60);
    _exit(0);
  }
  for (int i = 0; i < 500 && zt::read_file(pidfile).empty(); ++i) usleep(10000);
  const std::string pid_text = zt::read_file(pidfile);
  kill(tool, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(tool, &status, 0), tool);
  ASSERT_FALSE(pid_text.empty());
  const pid_t program = std::stoi(pid_text);
  EXPECT_TRUE(ended_soon(program));
  if (!ended_soon(program)) kill(program, SIGKILL);
}

// A daemon made the classic way (a fork that exits, setsid, a child of its
// own) has lost every link to the program but the subreaper's: it and its
// child still end when the program does.
TEST(RunCmd, DaemonsOfTheProgramEndWithIt) {
  zt::TempDir t;
  zt::write_file(t.file("daemon.sh"),
                 "echo $$ > \"$1/a.pid\"\n"
                 "sh -c 'echo $$ > \"$0/b.pid\"; exec sleep 60' \"$1\" &\n"
                 "exec sleep 60\n");
  const std::string script = "d='" + t.path + "'; ( setsid sh \"$d/daemon.sh\" \"$d\" </dev/null >/dev/null 2>&1 & )\n"
                             "while [ ! -s \"$d/b.pid\" ] || [ ! -s \"$d/a.pid\" ]; do sleep 0.02; done\necho up";
  CmdResult r = run_cmd({"sh", "-c", script}, 30);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "up\n");
  for (const char* name : {"a.pid", "b.pid"}) {
    const std::string text = zt::read_file(t.file(name));
    ASSERT_FALSE(text.empty()) << name;
    const pid_t pid = std::stoi(text);
    EXPECT_TRUE(ended_soon(pid)) << name;
    if (!ended_soon(pid)) kill(pid, SIGKILL);
  }
}

CmdResult fake_exec(const std::vector<std::string>& argv, int timeout) {
  return CmdResult{timeout, "hooked " + argv.at(0)};
}

TEST(RunCmd, ExecHookTakesOver) {
  vevazizov::exec_hook() = fake_exec;
  CmdResult r = run_cmd({"anything"}, 9);
  vevazizov::exec_hook() = nullptr;
  EXPECT_EQ(r.rc, 9);
  EXPECT_EQ(r.out, "hooked anything");
}

int g_hook_calls = 0;
vevazizov::HttpResp fake_get(const std::string& url, const std::vector<std::string>& headers, long timeout,
                             const std::string* body) {
  ++g_hook_calls;
  vevazizov::HttpResp r;
  r.status = 200;
  r.body = url + "|" + std::to_string(headers.size()) + "|" + std::to_string(timeout) + "|" + (body ? "body" : "nobody");
  return r;
}

TEST(HttpGet, HookOfflineSwitchAndMissingClient) {
  unsetenv("ZOLVA_TOOL_OFFLINE");
  vevazizov::http_hook() = nullptr;
  vevazizov::HttpResp none = vevazizov::http_get("https://example.invalid/", {}, 5);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.error, "this build has no network client for pack tools (run it through Z.O.L.V.A AI)");

  vevazizov::http_hook() = fake_get;
  vevazizov::HttpResp ok = vevazizov::http_get("u", {"A: b"}, 7);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "u|1|7|nobody");
  EXPECT_EQ(ok.error, "");

  for (const char* not_off : {"true", "01", "0", ""}) {
    setenv("ZOLVA_TOOL_OFFLINE", not_off, 1);
    vevazizov::HttpResp r;
    EXPECT_FALSE(vevazizov::net_off(r)) << not_off;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(vevazizov::http_get("u", {}, 1).status, 200) << not_off;
  }
  setenv("ZOLVA_TOOL_OFFLINE", "1", 1);
  g_hook_calls = 0;
  vevazizov::HttpResp off = vevazizov::http_get("u", {}, 1);
  EXPECT_EQ(g_hook_calls, 0);
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.body, "");
  EXPECT_EQ(off.error, "network is off (ZOLVA_TOOL_OFFLINE=1)");
  unsetenv("ZOLVA_TOOL_OFFLINE");
  vevazizov::http_hook() = nullptr;
}

TEST(HttpEx, RequestDefaults) {
  vevazizov::HttpExReq q;
  EXPECT_EQ(q.method, "GET");
  EXPECT_EQ(q.timeout, 10.0);
  EXPECT_EQ(q.max_bytes, 0u);
  EXPECT_FALSE(q.insecure);
  EXPECT_FALSE(q.has_body);
  EXPECT_TRUE(q.follow_redirects);
  EXPECT_EQ(vevazizov::http_ex_hook(), nullptr);
  vevazizov::HttpExResp r;
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.dns_error || r.connect_error || r.timed_out || r.cert_error);
}

}  // namespace
