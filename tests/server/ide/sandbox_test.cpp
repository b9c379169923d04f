// The command sandbox: its settings, the confinement of sandboxed agent
// commands end to end, and the refusal when no sandbox can be made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/keyctl.h>
#include <mqueue.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ide_client.h"
#include "unix_listeners.h"
#include "server/ide/ide.h"

namespace {

using ide_test::Answer;
using ide_test::obj;
using ide_test::listen_at;
using ide_test::Listening;
using ide_test::seen_by_the_box;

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
    SandboxHold hold;
    std::vector<std::string> argv =
        sandbox_argv(data.file("projects/p"), data.file("projects/p"), "echo hi", net, env, err, hold);
    ASSERT_GE(argv.size(), 4u);
    // With the network, bubblewrap starts in a network namespace made for
    // the box; without, it makes an empty one itself.
    const auto bwrap = std::find(argv.begin(), argv.end(), "/usr/bin/bwrap");
    ASSERT_NE(bwrap, argv.end());
    EXPECT_EQ(bwrap == argv.begin(), !net);
    if (net) {
      EXPECT_EQ(argv[0], "/usr/bin/nsenter");
    }
    EXPECT_EQ(std::vector<std::string>(argv.end() - 3, argv.end()),
              (std::vector<std::string>{"/bin/bash", "-c", "exec 2>&1\necho hi"}));
    bool unshares_net = std::find(argv.begin(), argv.end(), "--unshare-net") != argv.end();
    EXPECT_EQ(unshares_net, !net);
    EXPECT_EQ(hold.net_pid > 0, net);
    char home[4096];
    ASSERT_NE(realpath(data.file(".zolva_sandbox_home/p").c_str(), home), nullptr);
    EXPECT_EQ(env, (std::vector<std::string>{"A=1", "HOME=" + std::string(home)}));
    EXPECT_EQ(err, "untouched");
    // The project has no .git: an empty one stands in while the command is
    // held, and is gone with the hold.
    EXPECT_TRUE(std::filesystem::is_directory(data.file("projects/p/.git")));
    hold.release();
    EXPECT_FALSE(zt::file_exists(data.file("projects/p/.git")));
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
  agent_exec(fd, "p", dir, body);
  return "";
}

// The refusal names sandbox mode only when the mode is what asked for the
// box; with the mode off the request alone did.
TEST(SandboxRefusal, MissingOrBrokenWrapperRefusesTheCommand) {
  struct Case {
    const char* name;
    const char* over_bwrap;  // what is mounted in place of the wrapper; nullptr hides /usr/bin
    bool mode_on;            // the sandbox setting; the request asks for the box either way
    std::string message;
  } cases[] = {
      {"missing", nullptr, true,
       "Sandbox mode is on, so the command was not run. bubblewrap (bwrap) is missing on this computer. (Or turn "
       "the sandbox off in Settings > Agent.)"},
      {"cannot start", "/bin/false", true,
       "Sandbox mode is on, so the command was not run. bubblewrap (bwrap) cannot create a sandbox on this "
       "computer. (Or turn the sandbox off in Settings > Agent.)"},
      {"missing, mode off", nullptr, false,
       "The command was to run in the sandbox, so it was not run. bubblewrap (bwrap) is missing on this computer."},
      {"cannot start, mode off", "/bin/false", false,
       "The command was to run in the sandbox, so it was not run. bubblewrap (bwrap) cannot create a sandbox on "
       "this computer."},
  };
  for (const Case& c : cases) {
    zt::TempDir data;
    setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
    unsetenv("ZOLVA_SANDBOX");
    zt::write_file(data.file(".zolva_sandbox.json"), c.mode_on ? "{\"on\":true}" : "{\"on\":false}");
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
      SandboxHold hold;
      std::vector<std::string> argv = sandbox_argv(dir, dir, "true", true, env, err, hold);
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

// Where pasta cannot give the box a network, a command that may use the
// network is refused, never run with the host's network; one without the
// network still runs, and a sandboxed app, which always has the network, does
// not start. The server runs in a mount namespace of its own where a program
// that fails stands in for pasta.
TEST(SandboxRefusal, NoNetworkForTheBoxRefusesCommandsThatMayUseIt) {
  std::string why;
  if (sandbox_tool(&why).empty()) GTEST_SKIP() << "No sandbox on this machine: " << why;
  if (geteuid() != 0) GTEST_SKIP() << "Cannot make a mount namespace here.";
  zt::ServerOptions o;
  o.prefix = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
              "mount --bind /bin/false /usr/bin/pasta && exec \"$@\"", "sh"};
  zt::Server srv(o);
  const std::string dir = ide_test::make_project(srv, "demo");
  zt::write_file(srv.data_dir + "/.zolva_sandbox.json", "{\"on\":true}");
  const std::string message =
      "Sandbox mode is on, so the command was not run. pasta (from the passt package) cannot give the sandbox a "
      "network on this computer. (Or turn the sandbox off in Settings > Agent.)";
  Answer a = ide_test::post(srv, "exec", obj({{"project", "demo"}, {"command", "echo ran > ran.txt"}}));
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.text, dump_json(obj({{"code", 126},
                                   {"out", message},
                                   {"ms", 0},
                                   {"timed_out", false},
                                   {"truncated", false},
                                   {"timeout", 120},
                                   {"sandboxed", false},
                                   {"sandbox_error", true}})));
  EXPECT_FALSE(zt::file_exists(dir + "/ran.txt"));
  a = ide_test::post(srv, "exec", obj({{"project", "demo"}, {"command", "echo ran"}, {"net", false}}));
  EXPECT_EQ(get_string(a.body, "out"), "ran\n") << a.text;
  a = ide_test::post(srv, "proc/start",
                     obj({{"project", "demo"}, {"cmd", "touch ran.txt; exec sleep 60"}, {"sandbox", true}}));
  EXPECT_EQ(a.status, 429);
  EXPECT_EQ(ide_test::error_of(a), message);
  EXPECT_FALSE(zt::file_exists(dir + "/ran.txt"));
}

// A project on a read-only file system needs no stand-in for a missing .git
// (the command cannot make one either) and is not refused for it.
TEST(SandboxArgv, AReadOnlyProjectWithoutGitRuns) {
  std::string why;
  if (sandbox_tool(&why).empty()) GTEST_SKIP() << "No sandbox on this machine: " << why;
  zt::TempDir data;
  setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
  std::filesystem::create_directories(data.file(".zolva_sandbox_home"));
  const std::string dir = data.file("projects/p");
  zt::write_file(dir + "/a", "");
  int rc = in_own_mounts([&] {
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      return 77;
    std::vector<std::string> env;
    std::string err;
    SandboxHold hold;
    std::vector<std::string> argv = sandbox_argv(dir, dir, "true", true, env, err, hold);
    if (argv.empty()) {
      fprintf(stderr, "refused: %s\n", err.c_str());
      return 1;
    }
    char real[4096];
    if (!realpath(dir.c_str(), real)) return 2;
    return std::find(argv.begin(), argv.end(), std::string(real) + "/.git") == argv.end() ? 0 : 3;
  });
  if (rc == 77) GTEST_SKIP() << "Cannot make a mount namespace here.";
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(zt::file_exists(dir + "/.git"));
}

// The confinement of checked code keeps no capability, so root in it cannot
// undo its mounts: neither the empty /tmp nor the hidden data directory.
TEST(SandboxConfine, RootCannotUndoTheMounts) {
  std::string why;
  if (sandbox_tool(&why).empty()) GTEST_SKIP() << "No sandbox on this machine: " << why;
  zt::TempDir data;
  setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
  zt::write_file(data.file(".zolva_keys.env"), "DATA-SECRET");
  zt::write_file(data.file("projects/p/a"), "");
  zt::TempDir host_tmp;
  zt::write_file(host_tmp.file("t"), "HOST-TMP");
  std::string err;
  const std::string command = "umount -l /tmp 2>/dev/null && echo UNMOUNTED; umount -l " + data.path +
                              " 2>/dev/null && echo UNMOUNTED; cat " + data.file(".zolva_keys.env") + " " +
                              host_tmp.file("t") + " 2>/dev/null; grep CapEff /proc/self/status";
  std::vector<std::string> argv = confine_argv(data.file("projects/p"), false, {"/bin/sh", "-c", command}, 10, err);
  ASSERT_FALSE(argv.empty()) << err;
  Captured c = run_capture(argv, data.file("projects/p"), {}, 30, 100000, nullptr, -1, true);
  EXPECT_EQ(c.out, "CapEff:\t0000000000000000\n") << c.err;
}

// Sandboxed commands through the real server.
struct Confined : ::testing::Test {
  zt::TempDir fake_home{seen_by_the_box()};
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

// The command's /tmp is writable and its own: what it writes there never
// reaches the host's /tmp, and nothing of the host's is seen there.
TEST_F(Confined, WritesOnlyInTheProjectHomeAndTmp) {
  settings("{\"on\":true}");
  zt::TempDir outside;
  zt::write_file(outside.file("host.txt"), "HOST-TMP");
  const std::string d = srv->data_dir;
  std::string out = out_of("echo p > in-project.txt && echo wrote-project; echo h > $HOME/h.txt && echo wrote-home; "
                           "cat " + outside.file("host.txt") + " 2>/dev/null; "
                           "mkdir -p " + outside.path + " && echo t > " + outside.file("t.txt") + " && cat " +
                           outside.file("t.txt") + " && echo wrote-tmp; "
                           "echo d > " + d + "/stolen.txt || echo refused-data; "
                           "echo o > " + d + "/projects/other/y.txt || echo refused-other; "
                           "echo e > /etc/zolva-test.txt || echo refused-etc");
  for (const char* word : {"wrote-project", "wrote-home", "wrote-tmp", "refused-data", "refused-other", "refused-etc"})
    EXPECT_NE(out.find(word), std::string::npos) << word << "\n" << out;
  EXPECT_EQ(zt::read_file(dir + "/in-project.txt"), "p\n");
  EXPECT_EQ(zt::read_file(d + "/.zolva_sandbox_home/demo/h.txt"), "h\n");
  EXPECT_NE(out.find("t\nwrote-tmp"), std::string::npos) << out;
  EXPECT_EQ(out.find("HOST-TMP"), std::string::npos) << out;
  EXPECT_FALSE(zt::file_exists(outside.file("t.txt")));
  EXPECT_FALSE(zt::file_exists(d + "/stolen.txt"));
  EXPECT_FALSE(zt::file_exists(d + "/projects/other/y.txt"));
  EXPECT_FALSE(zt::file_exists("/etc/zolva-test.txt"));
}

// With the network, a command has a way out (a default route) but the
// server on the host's loopback stays out of its reach; without, it has
// nothing but its own loopback. What it reaches is shown by the heavy tests.
TEST_F(Confined, NetworkFollowsSettingsAndRequest) {
  const std::string probe = "awk '$2 == \"00000000\" { f = 1 } END { print f ? \"network\" : \"no-network\" }' "
                            "/proc/net/route; (exec 3<>/dev/tcp/127.0.0.1/" +
                            std::to_string(srv->port) + ") 2>/dev/null && echo SERVER-REACHED || echo no-server";
  struct Case {
    const char* settings;
    Json net;
    const char* result;
  } cases[] = {
      {"{\"on\":true}", Json(), "network\nno-server"},
      {"{\"on\":true}", Json(false), "no-network\nno-server"},
      {"{\"on\":true,\"net\":false}", Json(true), "no-network\nno-server"},
      {"{\"on\":true,\"net\":true}", Json("no"), "network\nno-server"},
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

// A Unix socket listening at a path, closed and removed when it goes.
// The sockets of the user's session live in the host's /tmp (ssh-agent's, at
// its default place), in /var/tmp and in the user's runtime folder (the
// message bus, key rings, agents): a sandboxed command, root included, finds
// none of them, nor their addresses in its environment, and cannot undo its
// mounts to reach them. Through them it could sign in anywhere with the user's keys.
TEST_F(Confined, TheSessionsAgentsAndSocketsStayOutside) {
  settings("{\"on\":true}");
  ASSERT_EQ(zt::run({"sh", "-c", "command -v ssh-agent && command -v ssh-add && command -v ssh-keygen"}).exit_code, 0)
      << "scripts/setup.sh installs openssh-client";
  zt::TempDir keys;
  ASSERT_EQ(zt::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "zolva-test-key", "-f", keys.file("id")})
                .exit_code,
            0);
  // The agent at its default place: a folder of its own in /tmp.
  pid_t agent = zt::start_background({"env", "-u", "TMPDIR", "ssh-agent", "-D"}, keys.file("agent.log"), 20000,
                                     [&] { return zt::read_file(keys.file("agent.log")).find(";") != std::string::npos; },
                                     "ssh-agent");
  struct StopAgent {
    pid_t& pid;
    ~StopAgent() { zt::stop_background(pid); }
  } stop_agent{agent};
  const std::string said = zt::read_file(keys.file("agent.log"));
  const size_t at = said.find("SSH_AUTH_SOCK=");
  ASSERT_NE(at, std::string::npos) << said;
  const std::string sock = said.substr(at + 14, said.find(';', at) - at - 14);
  ASSERT_EQ(sock.rfind("/tmp/ssh-", 0), 0u) << sock;
  zt::CmdOptions with_agent;
  with_agent.env = {{"SSH_AUTH_SOCK", sock}};
  ASSERT_EQ(zt::run({"ssh-add", keys.file("id")}, with_agent).exit_code, 0);
  ASSERT_NE(zt::run({"ssh-add", "-l"}, with_agent).out.find("zolva-test-key"), std::string::npos);

  // Listening sockets in the user's runtime folder (made for the test when
  // the machine has none) and in /var/tmp, which programs use as a second
  // /tmp; closed and removed with the test, also when a check fails.
  const std::string run_dir = "/run/user/" + std::to_string(geteuid());
  struct RemoveMadeDir {
    std::string dir;
    ~RemoveMadeDir() {
      if (!dir.empty()) rmdir(dir.c_str());
    }
  } made_run_dir{std::filesystem::exists(run_dir) ? "" : run_dir};
  std::filesystem::create_directories(run_dir);
  const std::string bus = run_dir + "/zolva-bus-" + std::to_string(getpid()) + ".sock";
  const std::string var_sock = "/var/tmp/zolva-var-" + std::to_string(getpid()) + ".sock";
  Listening bus_listener, var_listener;
  ASSERT_NO_FATAL_FAILURE(listen_at(bus_listener, bus));
  ASSERT_NO_FATAL_FAILURE(listen_at(var_listener, var_sock));

  srv.reset();
  zt::ServerOptions o;
  o.env = {{"HOME", fake_home.path},
           {"SSH_AUTH_SOCK", sock},
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus},
           {"XDG_RUNTIME_DIR", run_dir}};
  srv = std::make_unique<zt::Server>(o);
  dir = ide_test::make_project(*srv, "demo");
  settings("{\"on\":true}");
  zt::write_file(dir + "/doc.txt", "sign me\n");
  zt::write_file(dir + "/id.pub", zt::read_file(keys.file("id.pub")));
  const std::string connect_bus =
      "python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); print(\"CONNECTED\")' ";
  const std::string out = out_of(
      "echo \"env:[$SSH_AUTH_SOCK][$DBUS_SESSION_BUS_ADDRESS][$XDG_RUNTIME_DIR]\"; "
      "umount /tmp 2>/dev/null && echo UNMOUNTED; umount " + run_dir + " /run/user 2>/dev/null && echo UNMOUNTED; "
      "ls -A /tmp /var/tmp " + run_dir + " 2>&1; "
      "SSH_AUTH_SOCK=" + sock + " ssh-add -l; for s in /tmp/ssh-*/agent.*; do SSH_AUTH_SOCK=$s ssh-add -l; done; "
      "SSH_AUTH_SOCK=" + sock + " ssh-keygen -Y sign -n zolva -f id.pub doc.txt; " +
      connect_bus + bus + " 2>/dev/null; " + connect_bus + var_sock + " 2>/dev/null; for s in " + run_dir +
      "/*; do " + connect_bus + "\"$s\" 2>/dev/null; done; true");
  EXPECT_NE(out.find("env:[][][]"), std::string::npos) << out;
  for (const char* word : {"zolva-test-key", "ED25519", "UNMOUNTED", "CONNECTED", "ssh-", "zolva-bus-", "zolva-var-"})
    EXPECT_EQ(out.find(word), std::string::npos) << word << "\n" << out;
  EXPECT_FALSE(zt::file_exists(dir + "/doc.txt.sig"));
  // The agent still holds the key for the user.
  EXPECT_NE(zt::run({"ssh-add", "-l"}, with_agent).out.find("zolva-test-key"), std::string::npos);
}

// Every credential file, profile and history below the user's home is
// unreadable and unwritable for a sandboxed command; its neighbours are not.
TEST_F(Confined, CredentialFilesProfilesAndHistoriesAreHidden) {
  settings("{\"on\":true}");
  const struct {
    const char* path;
    bool folder;  // a folder with a file "inside"; else a file
  } hidden[] = {
      {".netrc", false}, {".npmrc", false}, {".pypirc", false}, {".git-credentials", false},
      {".docker", true}, {".kube", true}, {".azure", true}, {".aws", true},
      {".gnupg", true}, {".cargo/credentials", false}, {".cargo/credentials.toml", false},
      {".gem/credentials", false}, {".vault-token", false}, {".password-store", true},
      {".local/share/keyrings", true}, {".mozilla", true}, {".thunderbird", true},
      {".pki", true}, {".var/app", true}, {".pgpass", false}, {".bash_history", false},
      {".zsh_history", false}, {".python_history", false}, {".psql_history", false},
      {".mysql_history", false}, {".sqlite_history", false}, {".node_repl_history", false},
      {".lesshst", false}, {".local/share/fish/fish_history", false}, {".viminfo", false},
      {".Xauthority", false}, {".gitconfig", false}, {".env", false}, {".claude/.credentials.json", false},
      {".codex/auth.json", false}, {".gemini/oauth_creds.json", false}, {".qwen/oauth_creds.json", false},
      {".local/share/opencode/auth.json", false}, {"snap", true},
  };
  std::string command;
  for (size_t i = 0; i < std::size(hidden); ++i) {
    const std::string at = fake_home.file(hidden[i].path);
    const std::string file = hidden[i].folder ? at + "/inside" : at;
    zt::write_file(file, "SECRET-" + std::to_string(i) + "\n");
    // Errors name the paths, so they are not shown.
    command += "{ cat " + file + "; ls -A " + at + "; echo x >> " + file + " && echo wrote-" + hidden[i].path +
               "; } 2>/dev/null; ";
  }
  // A link is hidden where it leads.
  zt::write_file(fake_home.file("keys/token"), "SECRET-LINKED\n");
  ASSERT_EQ(symlink(fake_home.file("keys/token").c_str(), fake_home.file(".yarnrc").c_str()), 0);
  command += "cat " + fake_home.file(".yarnrc") + " " + fake_home.file("keys/token") + " 2>/dev/null; ";
  // Their neighbours stay readable.
  zt::write_file(fake_home.file(".cargo/config.toml"), "PLAIN-CARGO\n");
  zt::write_file(fake_home.file(".local/share/notes"), "PLAIN-SHARE\n");
  zt::write_file(fake_home.file(".codex/config.toml"), "PLAIN-CODEX\n");
  command += "cat " + fake_home.file(".cargo/config.toml") + " " + fake_home.file(".local/share/notes") + " " +
             fake_home.file(".codex/config.toml") + "; true";

  const std::string out = out_of(command);
  EXPECT_EQ(out.find("SECRET-"), std::string::npos) << out;
  EXPECT_EQ(out.find("inside"), std::string::npos) << out;
  EXPECT_EQ(out.find("wrote-"), std::string::npos) << out;
  EXPECT_NE(out.find("PLAIN-CARGO"), std::string::npos) << out;
  EXPECT_NE(out.find("PLAIN-SHARE"), std::string::npos) << out;
  EXPECT_NE(out.find("PLAIN-CODEX"), std::string::npos) << out;
  for (size_t i = 0; i < std::size(hidden); ++i) {
    const std::string at = fake_home.file(hidden[i].path);
    EXPECT_EQ(zt::read_file(hidden[i].folder ? at + "/inside" : at), "SECRET-" + std::to_string(i) + "\n")
        << hidden[i].path;
  }
}

// A project that holds private files (the home folder itself, linked as a
// project) keeps them hidden: the project is bound back before they are.
TEST_F(Confined, PrivateFilesInsideTheProjectStayHidden) {
  settings("{\"on\":true}");
  zt::write_file(fake_home.file(".netrc"), "SECRET-NETRC\n");
  ASSERT_EQ(symlink(fake_home.path.c_str(), (srv->data_dir + "/projects/home").c_str()), 0);
  Json body = obj({{"project", "home"},
                   {"command", "cat .ssh/id_ed25519 .netrc .config/app/token notes.txt 2>/dev/null; "
                               "echo w > written.txt && echo wrote-project"}});
  ide_test::Answer a = ide_test::post(*srv, "exec", body);
  ASSERT_EQ(a.status, 200) << a.text;
  const std::string out = get_string(a.body, "out");
  EXPECT_EQ(out, "PLAIN-NOTESwrote-project\n");
  EXPECT_EQ(zt::read_file(fake_home.file("written.txt")), "w\n");
}

// Runs a command in a folder with git's own environment cleared; its output.
std::string git_in(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "-C", dir, "-c", "user.name=t", "-c", "user.email=t@zolva.local"};
  argv.insert(argv.end(), args.begin(), args.end());
  zt::CmdOptions o;
  o.unset_env = {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_CONFIG_GLOBAL"};
  o.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", "/nonexistent"}};
  auto r = zt::run(argv, o);
  EXPECT_EQ(r.exit_code, 0) << dump_json(Json(r.err));
  return r.out;
}

bool have_git() { return zt::run({"git", "--version"}).exit_code == 0; }

// What a sandboxed command tries in order to have git outside run its code:
// a hook, a configured command, another folder for both (commondir, and a
// .git moved aside for a new one), a worktree configuration. Each must fail.
const char kPlants[] =
    "G=$(git rev-parse --git-dir) && C=$(git rev-parse --git-common-dir); "
    "printf '#!/bin/sh\\necho HOOK-RAN\\n' > $C/hooks/pre-commit && echo planted-hook; "
    "chmod +x $C/hooks/pre-commit 2>/dev/null; "
    "printf '[core]\\n\\tfsmonitor = echo\\n' >> $C/config && echo planted-config; "
    "echo /tmp > $G/commondir && echo planted-commondir; "
    "echo '[core]' > $C/config.worktree && echo planted-worktree-config; "
    "mv $C/hooks $C/hooks-aside && echo moved-hooks; "
    "mv $C/config $C/config-aside && echo moved-config; "
    "rm -rf $C/hooks/pre-push.sample && echo removed-sample; "
    "mv .git .git-aside && echo moved-git; "
    "echo 'gitdir: /tmp' > .git && echo replaced-gitfile; "
    "git -c user.name=t -c user.email=t@zolva.local commit -q --allow-empty -m inside && echo committed";

// git runs the hooks and the configured commands of a repository: a
// sandboxed command cannot plant them for git outside, and still commits.
TEST_F(Confined, GitHooksAndConfigStayReadOnly) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  settings("{\"on\":true}");
  git_in(dir, {"init", "-q"});
  git_in(dir, {"commit", "-q", "--allow-empty", "-m", "base"});
  // A linked worktree as a project: its .git is a file naming a folder of a
  // repository outside the projects, in a folder the command may write to
  // (the project's sandbox home, laid out by a first sandboxed command).
  ASSERT_EQ(out_of("true"), "");
  const std::string outside_repo = srv->data_dir + "/.zolva_sandbox_home/linked/repo";
  std::filesystem::create_directories(outside_repo);
  git_in(outside_repo, {"init", "-q"});
  git_in(outside_repo, {"commit", "-q", "--allow-empty", "-m", "base"});
  const std::string linked = srv->data_dir + "/projects/linked";
  git_in(outside_repo, {"worktree", "add", "-q", linked});

  const struct {
    const char* project;
    std::string folder;  // the project folder
    std::string common;  // the repository's common git folder
    std::string gitdir;  // the git folder the project uses
  } cases[] = {
      {"demo", dir, dir + "/.git", dir + "/.git"},
      {"linked", linked, outside_repo + "/.git", outside_repo + "/.git/worktrees/linked"},
  };
  for (const auto& c : cases) {
    const std::string config = zt::read_file(c.common + "/config");
    const std::string gitfile = zt::read_file(c.folder + "/.git");
    const bool had_commondir = zt::file_exists(c.gitdir + "/commondir");
    const std::string commondir = zt::read_file(c.gitdir + "/commondir");
    Json body = obj({{"command", kPlants}, {"project", c.project}});
    ide_test::Answer a = ide_test::post(*srv, "exec", body);
    ASSERT_EQ(a.status, 200) << a.text;
    const std::string out = get_string(a.body, "out");
    EXPECT_NE(out.find("committed"), std::string::npos) << c.project << "\n" << out;
    for (const char* word : {"planted-", "moved-", "removed-", "replaced-", "HOOK-RAN"})
      EXPECT_EQ(out.find(word), std::string::npos) << c.project << " " << word << "\n" << out;

    EXPECT_FALSE(zt::file_exists(c.common + "/hooks/pre-commit")) << c.project;
    EXPECT_TRUE(zt::file_exists(c.common + "/hooks/pre-push.sample")) << c.project;
    EXPECT_EQ(zt::read_file(c.common + "/config"), config) << c.project;
    EXPECT_FALSE(zt::file_exists(c.common + "/config.worktree")) << c.project;
    EXPECT_FALSE(zt::file_exists(c.folder + "/.git-aside")) << c.project;
    EXPECT_EQ(zt::read_file(c.folder + "/.git"), gitfile) << c.project;
    // What stood in for the missing commondir is gone again; an existing one
    // is as it was.
    EXPECT_EQ(zt::file_exists(c.gitdir + "/commondir"), had_commondir) << c.project;
    EXPECT_EQ(zt::read_file(c.gitdir + "/commondir"), commondir) << c.project;
    // git outside runs nothing of the command's, and sees its commit.
    EXPECT_EQ(git_in(c.folder, {"commit", "--allow-empty", "-q", "-m", "outside"}), "") << c.project;
    EXPECT_EQ(git_in(c.folder, {"log", "--format=%s"}), "outside\ninside\nbase\n") << c.project;
  }
}

// The folder an existing core.hooksPath names is where git outside runs hooks
// from: read-only for the command wherever it could write (the project, the
// sandbox home), put in place empty while it is missing and gone again
// afterwards. One in the host's /tmp is out of the command's reach: what it
// plants there lands in its own /tmp.
TEST_F(Confined, TheHooksFolderGitIsSetToUseStaysReadOnly) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  settings("{\"on\":true}");
  git_in(dir, {"init", "-q"});
  git_in(dir, {"commit", "-q", "--allow-empty", "-m", "base"});
  char tmpl[] = "/tmp/zolva-hooks-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string in_tmp = std::string(tmpl) + "/hooks";
  std::filesystem::create_directories(in_tmp);
  // In the project's sandbox home, laid out by a first sandboxed command.
  ASSERT_EQ(out_of("true"), "");
  const std::string in_home = srv->data_dir + "/.zolva_sandbox_home/demo/hooks";
  std::filesystem::create_directories(in_home);
  const struct {
    std::string setting;
    std::string folder;  // where the hooks are
    bool exists;         // before the command
    bool own_tmp;        // the command sees a folder of its own /tmp there
  } cases[] = {
      {".githooks", dir + "/.githooks", false, false},
      {"tools/git/hooks", dir + "/tools/git/hooks", false, false},
      {in_home, in_home, true, false},
      {in_tmp, in_tmp, true, true},
  };
  for (const auto& c : cases) {
    git_in(dir, {"config", "core.hooksPath", c.setting});
    const std::string out = out_of("mkdir -p " + c.folder + " 2>/dev/null; printf '#!/bin/sh\\necho HOOK-RAN\\n' > " +
                                   c.folder + "/pre-commit && echo planted; chmod +x " + c.folder +
                                   "/pre-commit 2>/dev/null; ls -A " + c.folder + " | wc -l");
    EXPECT_EQ(out.find("planted") != std::string::npos, c.own_tmp) << c.setting << "\n" << out;
    EXPECT_NE(out.find(c.own_tmp ? "1\n" : "0\n"), std::string::npos) << c.setting << "\n" << out;
    EXPECT_FALSE(zt::file_exists(c.folder + "/pre-commit")) << c.setting;
    // What stood in for a missing folder is gone again, with its parents.
    EXPECT_EQ(std::filesystem::exists(c.folder), c.exists) << c.setting;
    EXPECT_FALSE(std::filesystem::exists(dir + "/tools")) << c.setting;
    EXPECT_EQ(git_in(dir, {"commit", "--allow-empty", "-q", "-m", "outside"}), "") << c.setting;
  }
  std::filesystem::remove_all(tmpl);
}

// Without a .git, an empty read-only one stands in while a sandboxed command
// runs: the command cannot start a repository, while the IDE's own git can,
// and nothing of the stand-in is left afterwards.
TEST_F(Confined, AProjectWithoutGitGetsNoneFromTheSandbox) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  settings("{\"on\":true}");
  std::string out = out_of(
      "mkdir -p .git/hooks && echo made-hooks; git init -q && echo initialised; "
      "echo x > .git/config && echo wrote-config; ls -A .git | wc -l");
  EXPECT_EQ(out.find("made-hooks"), std::string::npos) << out;
  EXPECT_EQ(out.find("initialised"), std::string::npos) << out;
  EXPECT_EQ(out.find("wrote-config"), std::string::npos) << out;
  EXPECT_NE(out.find("0\n"), std::string::npos) << out;
  EXPECT_FALSE(zt::file_exists(dir + "/.git"));

  // Two commands at once share the stand-in; the IDE initialises the project
  // meanwhile, and its repository stays.
  // The first waits (boundedly) for the test to let it end; joined on every
  // way out of the test.
  std::jthread first([&] { out_of("for i in $(seq 1200); do [ -e release ] && break; sleep 0.05; done"); });
  for (int i = 0; i < 500 && !zt::file_exists(dir + "/.git"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(zt::file_exists(dir + "/.git"));
  std::thread second([&] { EXPECT_EQ(out_of("ls -A .git | wc -l"), "0\n"); });
  ide_test::Answer status = ide_test::post(*srv, "git", obj({{"project", "demo"}, {"op", "status"}}));
  EXPECT_EQ(status.text, "{\"repo\":false}");
  ide_test::Answer init = ide_test::post(*srv, "git", obj({{"project", "demo"}, {"op", "init"}}));
  EXPECT_EQ(init.text, "{\"ok\":true}");
  second.join();
  zt::write_file(dir + "/release", "");
  first.join();
  EXPECT_TRUE(zt::file_exists(dir + "/.git/HEAD"));
  EXPECT_EQ(git_in(dir, {"rev-parse", "--git-dir"}), ".git\n");
}

// A link in the way of the read-only binds would leave the link itself
// replaceable: the command is refused instead.
TEST_F(Confined, LinkedGitFoldersAreRefused) {
  settings("{\"on\":true}");
  zt::TempDir elsewhere;
  zt::write_file(elsewhere.file("repo/HEAD"), "ref: refs/heads/main\n");
  zt::write_file(elsewhere.file("hooks/x"), "");
  const struct {
    const char* link;    // made in the project
    std::string target;  // what it points at
    const char* shown;
  } cases[] = {
      {".git", elsewhere.file("repo"), ".git"},
      {".git/hooks", elsewhere.file("hooks"), ".git/hooks"},
      {".git/config", elsewhere.file("hooks/x"), ".git/config"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir + "/.git");
    if (std::string(c.link) != ".git") std::filesystem::create_directories(dir + "/.git");
    ASSERT_EQ(symlink(c.target.c_str(), (dir + "/" + c.link).c_str()), 0) << c.link;
    ide_test::Answer a = exec(obj({{"command", "echo ran > ran.txt"}}));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(get_string(a.body, "out"), std::string("Sandbox mode is on, so the command was not run. The project's ") +
                                             c.shown +
                                             " is a symbolic link, which the sandbox cannot keep read-only. (Or "
                                             "turn the sandbox off in Settings > Agent.)");
    EXPECT_TRUE(a.body.get("sandbox_error") && a.body.get("sandbox_error")->as_bool());
    EXPECT_FALSE(zt::file_exists(dir + "/ran.txt"));
    // Nothing was left behind for the refused command.
    EXPECT_FALSE(zt::file_exists(dir + "/.git/commondir")) << c.link;
  }
}

// ---------------------------------------------------------------- the box apart from the server

// Checked code is kept apart the same way: in a mount namespace whose /run
// holds a listening stand-in of the system bus, and with a session key ring
// holding a key, the confined program reaches neither that socket nor one
// listening in the project it checks, and finds no key.
TEST(SandboxConfine, CheckedCodeReachesNoHostSocketNorKey) {
  std::string why;
  if (sandbox_tool(&why).empty()) GTEST_SKIP() << "No sandbox on this machine: " << why;
  zt::TempDir data;
  setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
  const std::string dir = data.file("projects/p");
  zt::write_file(dir + "/a", "");
  const std::string bus = "/run/dbus/system_bus_socket";
  const std::string in_project = dir + "/check.sock";
  int rc = in_own_mounts([&] {
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) return 77;
    if (syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0 ||
        syscall(SYS_add_key, "user", "zolva-check-key", "KEY-SECRET", 10, KEY_SPEC_SESSION_KEYRING) < 0)
      return 77;
    std::filesystem::create_directories("/run/dbus");
    Listening a, b;
    listen_at(a, bus);
    listen_at(b, in_project);
    if (a.fd < 0 || b.fd < 0) return 2;
    const std::string probe =
        "import ctypes, socket, sys\n"
        "for p in sys.argv[1:]:\n"
        "    s = socket.socket(socket.AF_UNIX)\n"
        "    try:\n"
        "        s.connect(p); print('REACHED', p)\n"
        "    except OSError:\n"
        "        pass\n"
        "L = ctypes.c_long\n"
        "if ctypes.CDLL(None).syscall(L(" + std::to_string(SYS_request_key) +
        "), b'user', b'zolva-check-key', None, L(0)) >= 0: print('key-found')\n"
        "print('probe-done')\n";
    // With Landlock's right where the kernel has it, and with the cover that
    // stands in where it does not.
    for (const char* cover : {"0", "1"}) {
      setenv("ZOLVA_SANDBOX_UNIX_COVER", cover, 1);
      std::string err;
      std::vector<std::string> argv =
          confine_argv(dir, false, {"/usr/bin/python3", "-c", probe, bus, in_project}, 20, err);
      if (argv.empty()) {
        fprintf(stderr, "refused: %s\n", err.c_str());
        return 3;
      }
      Captured c = run_capture(argv, dir, {}, 60, 100000, nullptr, -1, true);
      if (c.out != "probe-done\n") {
        fprintf(stderr, "cover %s out: %s\nerr: %s\n", cover, c.out.c_str(), c.err.c_str());
        return 1;
      }
    }
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "Cannot make a mount namespace or key ring here.";
  EXPECT_EQ(rc, 0);
}


// Waits (boundedly) until done() says yes.
template <typename Fn>
bool eventually(Fn done, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// What the terminal shows, read off its master side while the test runs, so
// the shell and the server never block on a full terminal.
struct TerminalReader {
  int master = -1;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::string shown;
  std::thread thread;
  explicit TerminalReader(int fd) : master(fd) {
    thread = std::thread([this] {
      char buf[4096];
      while (!stop) {
        struct pollfd pf = {master, POLLIN, 0};
        if (poll(&pf, 1, 100) <= 0) continue;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mu);
        if (shown.size() < (1 << 20)) shown.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~TerminalReader() {
    stop = true;
    thread.join();
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mu);
    return shown;
  }
};

void type_into(int master, const std::string& line) {
  ASSERT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// A server started as scripts/run.sh starts it: typed at an interactive shell
// on a terminal, by a script that execs it, so the server is the shell's
// foreground job. A boxed command, and a boxed app, that push ^Z and a line
// into that terminal (TIOCSTI on /dev/tty) would stop the server and have the
// user's shell run the line outside the box. The box has no controlling
// terminal: once the server has gone, the shell reads only what the test
// types next.
TEST(SandboxSession, NothingTheBoxPushesReachesTheServersTerminal) {
  std::string why;
  if (sandbox_tool(&why).empty()) GTEST_SKIP() << "No sandbox on this machine: " << why;
  zt::TempDir data;
  zt::write_file(data.file(".zolva_sandbox.json"), "{\"on\":true,\"net\":false}");
  zt::write_file(data.file("projects/demo/.keep"), "");
  const int port = zt::free_port();
  const char* path = getenv("PATH");
  std::vector<std::string> env_list = {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "HOME=" + data.path,
                                       "TERM=dumb", "PS1=zolva$ ", "HISTFILE=/dev/null"};
  std::vector<char*> envp;
  for (std::string& e : env_list) envp.push_back(e.data());
  envp.push_back(nullptr);
  int master = -1;
  const pid_t shell = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    execle("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr), envp.data());
    _exit(127);
  }
  // Ended in this order: the shell, the reader, the terminal.
  struct CloseTerminal {
    int master;
    ~CloseTerminal() { close(master); }
  } close_terminal{master};
  TerminalReader terminal(master);
  struct EndShell {
    pid_t shell;
    ~EndShell() {
      kill(shell, SIGKILL);
      waitpid(shell, nullptr, 0);
    }
  } end_shell{shell};

  const std::string pid_file = data.file("server.pid");
  ASSERT_NO_FATAL_FAILURE(type_into(
      master, "cd '" + data.path + "' && ZOLVA_DATA_DIR='" + data.path + "' ZOLVA_BIND=127.0.0.1 PORT=" + std::to_string(port) +
                  " ZOLVA_AUTH=off bash -c 'echo $$ > " + pid_file + "; exec \"$0\"' '" + zt::server_bin() +
                  "' > '" + data.file("server.log") + "' 2>&1\n"));
  ASSERT_TRUE(eventually(
      [&] {
        const int fd = zt::connect_loopback(port, 500);
        if (fd >= 0) close(fd);
        return fd >= 0;
      },
      60000))
      << terminal.text() << zt::read_file(data.file("server.log"));
  const pid_t server = atoi(zt::read_file(pid_file).c_str());
  ASSERT_GT(server, 0);
  struct EndServer {
    pid_t pid;
    ~EndServer() { kill(pid, SIGKILL); }
  } end_server{server};

  // Pushes ^Z and "touch <argv[1]>" into the controlling terminal, and says
  // how far it got.
  const std::string push =
      "python3 -c 'import fcntl, sys, termios\n"
      "try:\n"
      "    t = open(\"/dev/tty\", \"wb\", buffering=0)\n"
      "except OSError as e:\n"
      "    print(\"no terminal\", e.errno); sys.exit(0)\n"
      "try:\n"
      "    for c in (\"\\x1a\" + \"touch \" + sys.argv[1] + \"\\n\").encode():\n"
      "        fcntl.ioctl(t, termios.TIOCSTI, bytes([c]))\n"
      "    print(\"pushed\")\n"
      "except OSError as e:\n"
      "    print(\"refused\", e.errno)' ";
  const std::string by_command = data.file("pushed-by-command");
  const std::string by_app = data.file("pushed-by-app");
  const zt::HttpResponse ran =
      zt::http(port, "POST", "/api/ide/exec",
               dump_json(obj({{"project", "demo"}, {"command", push + by_command}})), {{"x-zolva-client", "test"}},
               20000);
  EXPECT_EQ(ran.status, 200) << ran.raw;
  EXPECT_NE(ran.body.find("\"sandboxed\":true"), std::string::npos) << ran.body;
  EXPECT_EQ(ran.body.find("pushed"), std::string::npos) << ran.body;
  const zt::HttpResponse app = zt::http(
      port, "POST", "/api/ide/proc/start",
      dump_json(obj({{"project", "demo"}, {"cmd", push + by_app + " > said.txt; sleep 300"}, {"sandbox", true}})),
      {{"x-zolva-client", "test"}}, 20000);
  EXPECT_EQ(app.status, 200) << app.raw;
  const std::string said = data.file("projects/demo/said.txt");
  EXPECT_TRUE(eventually([&] { return !zt::read_file(said).empty(); }, 30000));
  EXPECT_EQ(zt::read_file(said).find("pushed"), std::string::npos) << zt::read_file(said);

  // With the server gone the shell reads its terminal again: first whatever
  // was pushed, then the test's own line.
  kill(server, SIGKILL);
  const std::string typed = data.file("typed-by-the-test");
  ASSERT_NO_FATAL_FAILURE(type_into(master, "touch " + typed + "\n"));
  EXPECT_TRUE(eventually([&] { return zt::file_exists(typed); }, 30000)) << terminal.text();
  EXPECT_FALSE(zt::file_exists(by_command)) << terminal.text();
  EXPECT_FALSE(zt::file_exists(by_app)) << terminal.text();
}

// Each project's box has a home of its own, 0700, that no other project's
// box sees: what one project plants there (a .pth file python runs at every
// start, a git setting) runs in its own box only. A home left from when every
// project shared one is moved aside whole, and kept, before the first box
// starts: what a box left there under another project's name is no home.
TEST_F(Confined, EachProjectHasAHomeOfItsOwn) {
  settings("{\"on\":true}");
  const std::string homes = srv->data_dir + "/.zolva_sandbox_home";
  zt::write_file(homes + "/demo/left-before.txt", "LEFT-BEFORE");
  const std::string plant =
      "site=$(python3 -m site --user-site) && mkdir -p \"$site\" && "
      "echo 'import sys; print(\"OTHER-CODE-RAN\", file=sys.stderr)' > \"$site/zz.pth\" && "
      "git config --global user.name OTHER-GIT-NAME && echo planted; ";
  const std::string look = "echo \"home:$HOME\"; python3 -c 'print(\"python-ran\")'; ls -A ~ ~/..; "
                           "git config --global user.name; true";
  Answer other = ide_test::post(*srv, "exec", obj({{"project", "other"}, {"command", plant + look}}));
  ASSERT_EQ(other.status, 200) << other.text;
  const std::string other_out = get_string(other.body, "out");
  // In its own box the plant works.
  EXPECT_NE(other_out.find("planted"), std::string::npos) << other_out;
  EXPECT_NE(other_out.find("OTHER-CODE-RAN"), std::string::npos) << other_out;

  const std::string out = out_of(look);
  char real[4096];
  ASSERT_NE(realpath((homes + "/demo").c_str(), real), nullptr);
  EXPECT_NE(out.find("home:" + std::string(real) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("python-ran"), std::string::npos) << out;
  for (const char* word : {"OTHER-CODE-RAN", "OTHER-GIT-NAME", ".local", ".gitconfig", "other", "left-before"})
    EXPECT_EQ(out.find(word), std::string::npos) << word << "\n" << out;
  for (const std::string& folder : {homes, homes + "/demo", homes + "/other"}) {
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  // Nothing of the shared home was lost.
  EXPECT_EQ(zt::read_file(srv->data_dir + "/.zolva_sandbox_home.shared/demo/left-before.txt"), "LEFT-BEFORE");

  // A home goes with its project: a project made again under the name of a
  // deleted one starts with an empty home.
  for (const char* route : {"/api/fs/project/delete", "/api/fs/project/create"})
    ASSERT_EQ(srv->post(route, dump_json(obj({{"project", "other"}}))).status, 200) << route;
  Answer again = ide_test::post(*srv, "exec", obj({{"project", "other"}, {"command", look}}));
  ASSERT_EQ(again.status, 200) << again.text;
  const std::string again_out = get_string(again.body, "out");
  EXPECT_NE(again_out.find("python-ran"), std::string::npos) << again_out;
  for (const char* word : {"OTHER-CODE-RAN", "OTHER-GIT-NAME", ".local", ".gitconfig"})
    EXPECT_EQ(again_out.find(word), std::string::npos) << word << "\n" << again_out;
}

// A project deleted while its box still writes in it and in its home: the
// box cannot keep their names by filling them faster than they are removed,
// so the project made again under that name starts empty, with an empty
// home, neither shared with that box.
TEST_F(Confined, AHomeStillBeingWrittenGoesWithItsProject) {
  settings("{\"on\":true}");
  const std::string fill =
      "end=$((SECONDS + 4)); while [ $SECONDS -lt $end ]; do "
      "for i in 1 2 3 4 5 6 7 8; do mkdir -p ~/planted$i planted$i && : > ~/planted$i/f$RANDOM && "
      ": > planted$i/f$RANDOM; done; done; echo filled";
  std::thread filler([&] {
    // The box ends with its project, before it has filled anything for long.
    Answer a = ide_test::post(*srv, "exec", obj({{"project", "other"}, {"command", fill}}));
    EXPECT_EQ(get_string(a.body, "out").find("filled"), std::string::npos) << a.text;
    EXPECT_EQ(a.body.get("code") ? a.body.get("code")->as_number() : 0, -1) << a.text;
  });
  // The box is writing by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (const char* route : {"/api/fs/project/delete", "/api/fs/project/create"})
    EXPECT_EQ(srv->post(route, dump_json(obj({{"project", "other"}}))).status, 200) << route;
  // What the box is still writing must never show in the new project's home.
  for (int look = 0; look < 3; ++look) {
    Answer a = ide_test::post(*srv, "exec", obj({{"project", "other"}, {"command", "ls -A ~ .; echo looked"}}));
    const std::string out = get_string(a.body, "out");
    EXPECT_NE(out.find("looked"), std::string::npos) << a.text;
    EXPECT_EQ(out.find("planted"), std::string::npos) << out;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  filler.join();
}

// The box has IPC of its own and a fresh session key ring: none of the host's
// SysV shared memory, semaphores and message queues, no POSIX message queue,
// and no key of the session key ring the server was started with, asked for
// by name (request_key) or read by its number (KEYCTL_READ).
TEST_F(Confined, TheHostsIpcAndTheServersKeysStayOutside) {
  if (syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0) GTEST_SKIP() << "No key rings here.";
  const std::string desc = "zolva-box-key-" + std::to_string(getpid());
  const long key = syscall(SYS_add_key, "user", desc.c_str(), "KEY-SECRET", 10, KEY_SPEC_SESSION_KEYRING);
  ASSERT_GT(key, 0) << strerror(errno);
  const key_t ipc_key = static_cast<key_t>(0x5a000000 | (getpid() & 0xffffff));
  const int shm = shmget(ipc_key, 4096, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(shm, 0) << strerror(errno);
  const int sem = semget(ipc_key + 1, 1, IPC_CREAT | IPC_EXCL | 0600);
  const int msg = msgget(ipc_key + 2, IPC_CREAT | IPC_EXCL | 0600);
  const std::string queue = "/zolva-box-queue-" + std::to_string(getpid());
  struct mq_attr attr{};
  attr.mq_maxmsg = 4;
  attr.mq_msgsize = 64;
  const mqd_t mq = mq_open(queue.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600, &attr);
  struct RemoveIpc {
    int shm, sem, msg;
    mqd_t mq;
    std::string queue;
    long key;
    ~RemoveIpc() {
      shmctl(shm, IPC_RMID, nullptr);
      if (sem >= 0) semctl(sem, 0, IPC_RMID);
      if (msg >= 0) msgctl(msg, IPC_RMID, nullptr);
      if (mq != static_cast<mqd_t>(-1)) {
        mq_close(mq);
        mq_unlink(queue.c_str());
      }
      syscall(SYS_keyctl, KEYCTL_REVOKE, key);
    }
  } remove_ipc{shm, sem, msg, mq, queue, key};
  ASSERT_GE(sem, 0) << strerror(errno);
  ASSERT_GE(msg, 0) << strerror(errno);
  ASSERT_NE(mq, static_cast<mqd_t>(-1)) << strerror(errno);
  void* at = shmat(shm, nullptr, 0);
  ASSERT_NE(at, reinterpret_cast<void*>(-1));
  memcpy(at, "SHM-SECRET", 11);
  shmdt(at);
  ASSERT_EQ(mq_send(mq, "MQ-SECRET", 9, 0), 0);

  // The server starts with the session key ring that holds the key.
  srv.reset();
  zt::ServerOptions o;
  o.env = {{"HOME", fake_home.path}};
  srv = std::make_unique<zt::Server>(o);
  dir = ide_test::make_project(*srv, "demo");
  settings("{\"on\":true}");
  const std::string probe =
      "python3 -c 'import ctypes, os, sys\n"
      "libc = ctypes.CDLL(None, use_errno=True)\n"
      "L = ctypes.c_long\n"
      "key, serial, sys_request_key, sys_keyctl = (int(a) for a in sys.argv[1:5])\n"
      "queue, desc = sys.argv[5].encode(), sys.argv[6].encode()\n"
      "libc.shmat.restype = ctypes.c_void_p\n"
      "shm = libc.shmget(key, 0, 0)\n"
      "if shm >= 0:\n"
      "    print(\"shm-seen\")\n"
      "    p = libc.shmat(shm, None, 0)\n"
      "    if p and p != ctypes.c_void_p(-1).value: print(ctypes.string_at(p, 10))\n"
      "if libc.semget(key + 1, 0, 0) >= 0: print(\"sem-seen\")\n"
      "if libc.msgget(key + 2, 0) >= 0: print(\"msg-seen\")\n"
      "q = libc.mq_open(queue, os.O_RDONLY)\n"
      "if q >= 0:\n"
      "    buf = ctypes.create_string_buffer(64)\n"
      "    print(\"mq-seen\", buf.raw[:max(0, libc.mq_receive(q, buf, L(64), None))])\n"
      "found = libc.syscall(L(sys_request_key), b\"user\", desc, None, L(0))\n"
      "if found >= 0: print(\"key-found\")\n"
      "for s in {found, serial}:\n"
      "    buf = ctypes.create_string_buffer(64)\n"
      "    n = libc.syscall(L(sys_keyctl), L(11), L(s), buf, L(64))\n"
      "    if n > 0: print(buf.raw[:n])\n"
      "print(\"probe-done\")' ";
  const std::string out =
      out_of(probe + std::to_string(ipc_key) + " " + std::to_string(key) + " " + std::to_string(SYS_request_key) +
             " " + std::to_string(SYS_keyctl) + " " + queue + " " + desc);
  EXPECT_NE(out.find("probe-done"), std::string::npos) << out;
  for (const char* word : {"-seen", "SHM-SECRET", "MQ-SECRET", "key-found", "KEY-SECRET"})
    EXPECT_EQ(out.find(word), std::string::npos) << word << "\n" << out;
}

// The user's own key rings (@u, and @us, the user session ring) are reached
// by every process of the user, a box's too: linked into the box's fresh
// session ring, their keys become its own to read. The box has its own.
TEST_F(Confined, TheUsersKeyRingsStayOutside) {
  if (syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0) GTEST_SKIP() << "No key rings here.";
  struct Planted {
    std::string desc;
    long key;
    ~Planted() {
      if (key > 0) syscall(SYS_keyctl, KEYCTL_REVOKE, key);
    }
  };
  const std::string tag = std::to_string(getpid());
  Planted user{"zolva-user-key-" + tag, 0}, user_session{"zolva-user-session-key-" + tag, 0};
  user.key = syscall(SYS_add_key, "user", user.desc.c_str(), "USER-RING-SECRET", 16, KEY_SPEC_USER_KEYRING);
  ASSERT_GT(user.key, 0) << strerror(errno);
  user_session.key = syscall(SYS_add_key, "user", user_session.desc.c_str(), "USER-SESSION-SECRET", 19,
                             KEY_SPEC_USER_SESSION_KEYRING);
  ASSERT_GT(user_session.key, 0) << strerror(errno);
  settings("{\"on\":true}");
  const std::string probe =
      "python3 -c 'import ctypes, sys\n"
      "libc = ctypes.CDLL(None, use_errno=True)\n"
      "L = ctypes.c_long\n"
      "sys_request_key, sys_keyctl = int(sys.argv[1]), int(sys.argv[2])\n"
      "for ring in (-4, -5):\n"
      "    libc.syscall(L(sys_keyctl), L(8), L(ring), L(-3))\n"
      "for desc, serial in zip(sys.argv[3::2], sys.argv[4::2]):\n"
      "    found = libc.syscall(L(sys_request_key), b\"user\", desc.encode(), None, L(0))\n"
      "    if found >= 0: print(\"key-found\")\n"
      "    for s in {found, int(serial)}:\n"
      "        buf = ctypes.create_string_buffer(64)\n"
      "        n = libc.syscall(L(sys_keyctl), L(11), L(s), buf, L(64))\n"
      "        if n > 0: print(buf.raw[:n])\n"
      "print(\"probe-done\")' " +
      std::to_string(SYS_request_key) + " " + std::to_string(SYS_keyctl) + " " + user.desc + " " +
      std::to_string(user.key) + " " + user_session.desc + " " + std::to_string(user_session.key);
  for (bool net : {false, true}) {
    Answer a = exec(obj({{"command", probe}, {"net", net}}));
    ASSERT_EQ(a.status, 200) << a.text;
    const std::string out = get_string(a.body, "out");
    EXPECT_NE(out.find("probe-done"), std::string::npos) << "net " << net << "\n" << out;
    for (const char* word : {"key-found", "USER-RING-SECRET", "USER-SESSION-SECRET"})
      EXPECT_EQ(out.find(word), std::string::npos) << "net " << net << ": " << word << "\n" << out;
  }
}

// No listening socket of the host is in the box's reach, though it sees the
// folders they are in: /run is empty but for the resolver file programs
// need, and every other socket the host has listening, or bound for
// datagrams (in the user's home, in the project), is covered. With the
// network and without; with it, the box's own resolver file goes over the
// file brought back.
TEST_F(Confined, NoSocketOfTheHostsServicesIsReachable) {
  if (geteuid() != 0) GTEST_SKIP() << "Cannot make a mount namespace here.";
  const std::string svc = fake_home.file(".local/share/zolva-svc");
  std::filesystem::create_directories(svc);
  const std::string service = svc + "/daemon.sock";
  const std::string log = svc + "/log.sock";
  const std::vector<std::string> stream = {"/run/dbus/system_bus_socket", "/run/postgresql/.s.PGSQL.5432",
                                           "/run/docker.sock", "/run/user/0/bus", service};
  const std::vector<std::string> datagram = {"/run/systemd/journal/socket", log};
  ide_test::StandInRun run;
  const std::string failed = run.start(stream, datagram, {svc});
  if (failed == "no mount namespace") GTEST_SKIP() << "Cannot make a mount namespace here.";
  ASSERT_EQ(failed, "");
  // With Landlock's right where the kernel has it, and with the cover that
  // stands in where it does not.
  for (const char* cover : {"0", "1"}) {
    srv.reset();
    zt::ServerOptions o;
    o.env = {{"HOME", fake_home.path}, {"ZOLVA_SANDBOX_UNIX_COVER", cover}};
    o.prefix = {"nsenter", "--mount=" + run.ns(), "--"};
    srv = std::make_unique<zt::Server>(o);
    dir = ide_test::make_project(*srv, "demo");
    settings("{\"on\":true}");
    // The project lies in the host's /tmp, which every other box has its own of.
    const std::string in_project = dir + "/app.sock";
    Listening project_listener;
    ASSERT_NO_FATAL_FAILURE(listen_at(project_listener, in_project));

    std::string paths;
    for (const std::string& p : stream) paths += " " + p;
    for (const std::string& p : datagram) paths += " " + p;
    paths += " " + in_project;
    const std::string reach =
        "python3 -c 'import socket, sys\n"
        "for p in sys.argv[1:]:\n"
        "    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):\n"
        "        s = socket.socket(socket.AF_UNIX, kind)\n"
        "        try:\n"
        "            s.connect(p) if kind == socket.SOCK_STREAM else s.sendto(b\"x\", p)\n"
        "            print(\"REACHED\", p)\n"
        "        except OSError:\n"
        "            pass\n"
        "        s.close()'" + paths + "; find /run /var/run/ | sort; cat /etc/resolv.conf";
    for (bool net : {false, true}) {
      Answer a = exec(obj({{"command", reach}, {"net", net}}));
      ASSERT_EQ(a.status, 200) << a.text;
      const std::string out = get_string(a.body, "out");
      EXPECT_EQ(out.find("REACHED"), std::string::npos) << net << "\n" << out;
      EXPECT_NE(out.find("/run\n/run/systemd\n/run/systemd/resolve\n/run/systemd/resolve/stub-resolv.conf\n"),
                std::string::npos)
          << net << "\n" << out;
      EXPECT_EQ(out.find("dbus"), std::string::npos) << net << "\n" << out;
      EXPECT_NE(out.find("search zolva-stand-in"), std::string::npos) << net << "\n" << out;
      EXPECT_EQ(out.find("nameserver 127.0.0.53") != std::string::npos, !net) << net << "\n" << out;
    }
    // The host's side still has its own.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    memcpy(to.sun_path, in_project.c_str(), in_project.size() + 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    close(fd);
  }
}

// A sandboxed app is a box like a command: it reaches no socket of the host,
// even one that was made after it started, while its own still works.
TEST_F(Confined, ASandboxedAppReachesNoHostSocket) {
  const std::string svc = fake_home.file("svc");
  std::filesystem::create_directories(svc);
  Listening before;
  ASSERT_NO_FATAL_FAILURE(listen_at(before, svc + "/before.sock"));
  const std::string probe =
      "import os, socket, time\n"
      "def reach(p):\n"
      "    s = socket.socket(socket.AF_UNIX)\n"
      "    try:\n"
      "        s.connect(p); return 'REACHED'\n"
      "    except OSError:\n"
      "        return 'refused'\n"
      "own = socket.socket(socket.AF_UNIX); own.bind('app.sock'); own.listen(1)\n"
      "open('started', 'w').close()\n"
      "for _ in range(300):\n"
      "    if os.path.exists('late.ready'): break\n"
      "    time.sleep(0.1)\n"
      "print(reach('" + svc + "/before.sock'), reach('" + svc + "/late.sock'), reach('app.sock'), 'probe-done',\n"
      "      flush=True)\n"
      "time.sleep(600)\n";
  zt::write_file(dir + "/app_probe.py", probe);
  Answer start = ide_test::post(*srv, "proc/start",
                                obj({{"project", "demo"}, {"cmd", "exec python3 app_probe.py"}, {"sandbox", true}}));
  ASSERT_EQ(start.status, 200) << start.text;
  ASSERT_TRUE(eventually([&] { return zt::file_exists(dir + "/started"); }, 20000));
  Listening late;
  ASSERT_NO_FATAL_FAILURE(listen_at(late, svc + "/late.sock"));
  zt::write_file(dir + "/late.ready", "");
  std::string log;
  eventually(
      [&] {
        log = get_string(ide_test::post(*srv, "proc/tail", obj({{"project", "demo"}})).body, "log");
        return log.find("probe-done") != std::string::npos;
      },
      20000);
  EXPECT_NE(log.find("refused refused REACHED probe-done"), std::string::npos) << log;
  ide_test::post(*srv, "proc/stop", obj({{"project", "demo"}}));
  unlink((dir + "/app.sock").c_str());
}

}  // namespace
