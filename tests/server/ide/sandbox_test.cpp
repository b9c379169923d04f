// The command sandbox: its settings, the confinement of sandboxed agent
// commands end to end, and the refusal when no sandbox can be made.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ide_client.h"
#include "server/ide/ide.h"

namespace {

using ide_test::Answer;
using ide_test::obj;

TEST(SandboxSettings, FileThenOverride) {
  struct Case {
    const char* file;  // nullptr: no settings file
    const char* env;   // nullptr: ZOLVA_SANDBOX unset
    bool on;
    bool net;
  } cases[] = {
      {nullptr, nullptr, false, true},
      {"{\"on\":true}", nullptr, true, true},
      {"{\"on\":true}", "OFF", false, true},
      {"{\"on\":false}", "True", true, true},
      {"{\"on\":\"true\"}", nullptr, false, true},
      {"{\"net\":false}", nullptr, false, false},
      {"{\"on\":true,\"net\":false}", "0", false, false},
      {"{\"on\":true}", "", true, true},
      {"{\"on\":true}", "2", true, true},
      {"{\"on\":false}", " 1", false, true},
      {"{\"on\":false}", "yes", false, true},
      {"{\"on\":true", nullptr, false, true},  // not JSON
      {"[true]", nullptr, false, true},
  };
  for (const Case& c : cases) {
    zt::TempDir data;
    setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
    if (c.file) zt::write_file(data.file(".zolva_sandbox.json"), c.file);
    if (c.env)
      setenv("ZOLVA_SANDBOX", c.env, 1);
    else
      unsetenv("ZOLVA_SANDBOX");
    SandboxCfg cfg = sandbox_cfg();
    EXPECT_EQ(cfg.on, c.on) << (c.file ? c.file : "-") << " " << (c.env ? c.env : "-");
    EXPECT_EQ(cfg.net, c.net) << (c.file ? c.file : "-") << " " << (c.env ? c.env : "-");
  }
  unsetenv("ZOLVA_SANDBOX");
}

TEST(SandboxSettings, OversizedFileCountsAsAbsent) {
  zt::TempDir data;
  setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
  unsetenv("ZOLVA_SANDBOX");
  zt::write_file(data.file(".zolva_sandbox.json"), "{\"on\":true,\"x\":\"" + std::string(4000, 'x') + "\"}");
  EXPECT_FALSE(sandbox_cfg().on);
}

TEST(SandboxArgv, WrapsBashWithTheProjectHomeAndNetwork) {
  std::string why;
  if (sandbox_tool(&why).empty()) GTEST_SKIP() << "No sandbox on this machine: " << why;
  zt::TempDir data;
  setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
  zt::write_file(data.file("projects/p/a"), "");
  for (bool net : {true, false}) {
    std::vector<std::string> env = {"A=1"};
    std::string err = "untouched";
    std::vector<std::string> argv =
        sandbox_argv(data.file("projects/p"), data.file("projects/p"), "echo hi", net, env, err);
    ASSERT_GE(argv.size(), 4u);
    EXPECT_EQ(argv[0], "/usr/bin/bwrap");
    EXPECT_EQ(std::vector<std::string>(argv.end() - 3, argv.end()),
              (std::vector<std::string>{"/bin/bash", "-c", "exec 2>&1\necho hi"}));
    bool unshares_net = std::find(argv.begin(), argv.end(), "--unshare-net") != argv.end();
    EXPECT_EQ(unshares_net, !net);
    char home[4096];
    ASSERT_NE(realpath(data.file(".zolva_sandbox_home").c_str(), home), nullptr);
    EXPECT_EQ(env, (std::vector<std::string>{"A=1", "HOME=" + std::string(home)}));
    EXPECT_EQ(err, "untouched");
  }
}

// Runs fn in a child process with a mount namespace of its own, where
// /usr/bin can be changed without touching the machine. The child's exit
// code is fn's result; 77 means the namespace could not be made.
template <typename Fn>
int in_own_mounts(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    _exit(fn());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 99;
}

// The exec route's answer written by agent_exec on one end of a socket pair.
std::string exec_answer_in_child(int fd, const std::string& dir) {
  Json body = obj({{"command", "echo should-not-run > ran.txt"}, {"sandbox", true}});
  agent_exec(fd, dir, body);
  return "";
}

TEST(SandboxRefusal, MissingOrBrokenWrapperRefusesTheCommand) {
  struct Case {
    const char* name;
    const char* over_bwrap;  // what is mounted in place of the wrapper; nullptr hides /usr/bin
    std::string message;
  } cases[] = {
      {"missing", nullptr,
       "Sandbox mode is on, so the command was not run. bubblewrap (bwrap) is missing on this computer. (Or turn "
       "the sandbox off in Settings > Agent.)"},
      {"cannot start", "/bin/false",
       "Sandbox mode is on, so the command was not run. bubblewrap (bwrap) cannot create a sandbox on this "
       "computer. (Or turn the sandbox off in Settings > Agent.)"},
  };
  for (const Case& c : cases) {
    zt::TempDir data;
    setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
    unsetenv("ZOLVA_SANDBOX");
    std::string dir = data.file("projects/p");
    zt::write_file(dir + "/a", "");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    int rc = in_own_mounts([&] {
      close(sv[0]);
      if (c.over_bwrap) {
        if (mount(c.over_bwrap, "/usr/bin/bwrap", nullptr, MS_BIND, nullptr) != 0) return 77;
      } else {
        if (mount("tmpfs", "/usr/bin", "tmpfs", 0, nullptr) != 0) return 77;
      }
      std::vector<std::string> env = {"A=1"};
      std::string err;
      std::vector<std::string> argv = sandbox_argv(dir, dir, "true", true, env, err);
      if (!argv.empty() || env.size() != 1 || err != c.message) {
        fprintf(stderr, "%s: %s\n", c.name, err.c_str());
        return 1;
      }
      exec_answer_in_child(sv[1], dir);
      return 0;
    });
    close(sv[1]);
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = read(sv[0], buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
    close(sv[0]);
    if (rc == 77) GTEST_SKIP() << "Cannot make a mount namespace here.";
    EXPECT_EQ(rc, 0) << c.name;
    size_t body_at = answer.find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos) << c.name;
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
    Json expected = obj({{"code", 126},
                         {"out", c.message},
                         {"ms", 0},
                         {"timed_out", false},
                         {"truncated", false},
                         {"timeout", 120},
                         {"sandboxed", false},
                         {"sandbox_error", true}});
    EXPECT_EQ(answer.substr(body_at + 4), dump_json(expected)) << c.name;
    EXPECT_FALSE(zt::file_exists(dir + "/ran.txt")) << c.name;
    EXPECT_FALSE(zt::file_exists(data.file(".zolva_sandbox_home"))) << c.name;
  }
}

// Sandboxed commands through the real server.
struct Confined : ::testing::Test {
  zt::TempDir fake_home;
  std::unique_ptr<zt::Server> srv;
  std::string dir;

  void SetUp() override {
    std::string why;
    if (sandbox_tool(&why).empty()) GTEST_SKIP() << "No sandbox on this machine: " << why;
    zt::write_file(fake_home.file(".ssh/id_ed25519"), "PRIVATE-KEY");
    zt::write_file(fake_home.file(".config/app/token"), "CONFIG-TOKEN");
    zt::write_file(fake_home.file("notes.txt"), "PLAIN-NOTES");
    zt::ServerOptions o;
    o.env = {{"HOME", fake_home.path}};
    srv = std::make_unique<zt::Server>(o);
    dir = ide_test::make_project(*srv, "demo");
    ide_test::make_project(*srv, "other");
    zt::write_file(srv->data_dir + "/.zolva_keys.env", "DATA-SECRET");
    zt::write_file(srv->data_dir + "/projects/other/x.txt", "OTHER-PROJECT");
  }

  void settings(const std::string& json) { zt::write_file(srv->data_dir + "/.zolva_sandbox.json", json); }

  Answer exec(Json body) {
    body["project"] = "demo";
    return ide_test::post(*srv, "exec", body);
  }
  std::string out_of(const std::string& command, bool sandbox_flag = false) {
    Json body = obj({{"command", command}});
    if (sandbox_flag) body["sandbox"] = true;
    Answer a = exec(body);
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(a.body.get("sandboxed") && a.body.get("sandboxed")->as_bool()) << a.text;
    return get_string(a.body, "out");
  }
};

TEST_F(Confined, WhenSandboxedFollowsSettingsAndRequest) {
  struct Case {
    const char* settings;
    Json sandbox;
    bool sandboxed;
  } cases[] = {
      {"{}", Json(), false},
      {"{}", Json(true), true},
      {"{}", Json("yes"), false},
      {"{\"on\":true}", Json(false), true},
      {"{\"on\":true}", Json(), true},
  };
  for (const Case& c : cases) {
    settings(c.settings);
    Json body = obj({{"command", "echo hi"}});
    if (!c.sandbox.is_null()) body["sandbox"] = c.sandbox;
    Answer a = exec(body);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body.get("sandboxed")->as_bool(), c.sandboxed) << c.settings << dump_json(c.sandbox);
    EXPECT_EQ(get_string(a.body, "out"), "hi\n");
  }
}

TEST_F(Confined, ReadsOfTheDataDirectoryAndPrivateFoldersAreRefused) {
  settings("{\"on\":true}");
  const std::string d = srv->data_dir;
  std::string out = out_of("cat ../../.zolva_keys.env; cat " + d + "/.zolva_keys.env; cat " + d +
                           "/projects/other/x.txt; cat " + fake_home.path + "/.ssh/id_ed25519; cat " + fake_home.path + "/.config/app/token; cat " + fake_home.path +
                           "/notes.txt; for p in /proc/[0-9]*; do cat $p/root" + d + "/.zolva_keys.env; done; true");
  EXPECT_EQ(out.find("DATA-SECRET"), std::string::npos) << out;
  EXPECT_EQ(out.find("OTHER-PROJECT"), std::string::npos) << out;
  EXPECT_EQ(out.find("PRIVATE-KEY"), std::string::npos) << out;
  EXPECT_EQ(out.find("CONFIG-TOKEN"), std::string::npos) << out;
  // Ordinary files of the user stay readable.
  EXPECT_NE(out.find("PLAIN-NOTES"), std::string::npos) << out;
}

TEST_F(Confined, WritesOnlyInTheProjectHomeAndTmp) {
  settings("{\"on\":true}");
  zt::TempDir outside;
  const std::string d = srv->data_dir;
  std::string out = out_of("echo p > in-project.txt && echo wrote-project; echo h > $HOME/h.txt && echo wrote-home; "
                           "echo t > " + outside.file("t.txt") + " && echo wrote-tmp; "
                           "echo d > " + d + "/stolen.txt || echo refused-data; "
                           "echo o > " + d + "/projects/other/y.txt || echo refused-other; "
                           "echo e > /etc/zolva-test.txt || echo refused-etc");
  for (const char* word : {"wrote-project", "wrote-home", "wrote-tmp", "refused-data", "refused-other", "refused-etc"})
    EXPECT_NE(out.find(word), std::string::npos) << word << "\n" << out;
  EXPECT_EQ(zt::read_file(dir + "/in-project.txt"), "p\n");
  EXPECT_EQ(zt::read_file(d + "/.zolva_sandbox_home/h.txt"), "h\n");
  EXPECT_EQ(zt::read_file(outside.file("t.txt")), "t\n");
  EXPECT_FALSE(zt::file_exists(d + "/stolen.txt"));
  EXPECT_FALSE(zt::file_exists(d + "/projects/other/y.txt"));
  EXPECT_FALSE(zt::file_exists("/etc/zolva-test.txt"));
}

TEST_F(Confined, NetworkFollowsSettingsAndRequest) {
  const std::string probe = "(exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(srv->port) +
                            ") 2>/dev/null && echo connected || echo no-network";
  struct Case {
    const char* settings;
    Json net;
    const char* result;
  } cases[] = {
      {"{\"on\":true}", Json(), "connected"},
      {"{\"on\":true}", Json(false), "no-network"},
      {"{\"on\":true,\"net\":false}", Json(true), "no-network"},
      {"{\"on\":true,\"net\":true}", Json("no"), "connected"},
  };
  for (const Case& c : cases) {
    settings(c.settings);
    Json body = obj({{"command", probe}});
    if (!c.net.is_null()) body["net"] = c.net;
    Answer a = exec(body);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(get_string(a.body, "out"), std::string(c.result) + "\n") << c.settings << dump_json(c.net);
  }
}

TEST_F(Confined, WorkingFolderAndEndOfBackgroundJobs) {
  zt::write_file(dir + "/src/x", "");
  settings("{\"on\":true}");
  // The sleeps are far longer than the bounds, and the bounds far longer
  // than a sandbox takes to start on a busy machine.
  Answer a = exec(obj({{"command", "pwd; sleep 300 & echo started"}, {"cwd", "src"}}));
  ASSERT_EQ(a.status, 200);
  char want[4096];
  ASSERT_NE(realpath((dir + "/src").c_str(), want), nullptr);
  EXPECT_EQ(get_string(a.body, "out"), std::string(want) + "\nstarted\n");
  EXPECT_LT(a.body.get("ms")->as_number(), 20000);
  Answer t = exec(obj({{"command", "sleep 300"}, {"timeout", 1}}));
  EXPECT_EQ(t.body.get("timed_out")->as_bool(), true);
  EXPECT_EQ(t.body.get("code")->as_number(), -1);
  EXPECT_GE(t.body.get("ms")->as_number(), 1000);
  EXPECT_LT(t.body.get("ms")->as_number(), 20000);
}

}  // namespace
