// The restart request under a supervisor, in a forked copy of this process,
// and the end of every project process with the real server.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "../json_calls.h"
#include "server/base/base.h"
#include "server/http/http.h"
#include "support/fake_provider.h"
#include "support/fork_chain.h"
#include "support/harness.h"

namespace {

int exit_code_of_child(const char* supervised) {
  pid_t pid = fork();
  if (pid == 0) {
    if (supervised) setenv("ZOLVA_SUPERVISED", supervised, 1);
    else unsetenv("ZOLVA_SUPERVISED");
    install_shutdown_hook();
    if (!zolva_request_restart()) _exit(3);
    sleep(10);  // the watcher ends the process long before this
    _exit(4);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(Restart, EndsWith75OnlyUnderASupervisor) {
  EXPECT_EQ(exit_code_of_child("1"), 75);
  EXPECT_EQ(exit_code_of_child("yes"), 3);
  EXPECT_EQ(exit_code_of_child(nullptr), 3);
}

// Shutdown of the real binary with project processes running: whichever way
// the server ends (SIGTERM, the supervised restart, SIGKILL), every process it
// started for projects ends within a few seconds: app servers, terminals,
// "exec" commands and the agent's commands, sandboxed where the sandbox runs,
// each with a job in a session of its own that only SIGKILL ends.

using json_calls::obj;

std::string command_line(pid_t pid) { return zt::read_file("/proc/" + std::to_string(pid) + "/cmdline"); }

std::string working_folder(pid_t pid) {
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Live processes whose command line holds mark or whose working folder lies
// in dir, as "pid: command line".
std::vector<std::string> left_behind(const std::string& mark, const std::string& dir) {
  std::vector<std::string> out;
  for (pid_t pid : zt::all_pids()) {
    if (!zt::process_alive(pid)) continue;
    std::string cmd = command_line(pid);
    const std::string cwd = working_folder(pid);
    if (cmd.find(mark) == std::string::npos && cwd != dir && cwd.rfind(dir + "/", 0) != 0) continue;
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    out.push_back(std::to_string(pid) + ": " + cmd);
  }
  return out;
}

// The names of running programs (their first argument).
std::vector<std::string> program_names() {
  std::vector<std::string> out;
  for (pid_t pid : zt::all_pids())
    if (zt::process_alive(pid)) out.push_back(command_line(pid).c_str());
  return out;
}

// A job in a session of its own that only SIGKILL ends, named name + "-job",
// then the command's own long-running part, named name.
std::string with_orphan(const std::string& name) {
  return "setsid bash -c 'trap \"\" TERM HUP INT; exec -a " + name + "-job sleep 1000' </dev/null >/dev/null 2>&1 & "
         "exec -a " + name + " sleep 1000";
}

// The agent's reply: one "bash" call of the command.
std::string tool_reply(const std::string& command) {
  return "Running it.\n```tool\n" + dump_json(obj({{"tool", "bash"}, {"command", command}, {"timeout", 900}})) +
         "\n```\n";
}

struct ProjectProcesses {
  std::string mark = "zolva-left-" + random_hex(6);
  // The agent's model: the same long command in every project, named apart.
  zt::FakeProvider fake{dump_json(obj(
      {{"default", obj({{"text", tool_reply(with_orphan(mark + "-agent"))}})},
       {"rules", Json(JsonArray{obj({{"when", obj({{"last_user_contains", "PROJECT \"boxed\""}})},
                                     {"behaviour", obj({{"text", tool_reply(with_orphan(mark + "-agent-boxed"))}})}})})}}))};
  zt::Server srv;
  std::vector<std::string> names;    // programs that must be running before the end
  std::vector<std::thread> waiting;  // "exec" requests, answered when the server ends

  explicit ProjectProcesses(bool supervised)
      : srv([&] {
          zt::ServerOptions o;
          o.env = {{"LLM_BASE_URL", fake.base_url()}, {"LLM_MODEL", "fake-coder"}, {"ZOLVA_SANDBOX", ""},
                   {"ZOLVA_ALLOW_RISKY", "1"}};
          if (supervised) o.env.push_back({"ZOLVA_SUPERVISED", "1"});
          return o;
        }()) {
    for (const char* p : {"demo", "boxed"}) zt::write_file(srv.data_dir + "/projects/" + p + "/.keep", "");
  }

  ~ProjectProcesses() {
    // What a failing run left behind goes now, not in a thousand seconds.
    for (const std::string& left : left_behind(mark, srv.data_dir)) kill(std::stoi(left), SIGKILL);
    for (std::thread& t : waiting) t.join();
  }

  Json call(const std::string& path, const Json& body) {
    json_calls::Answer a = json_calls::post(srv, path, body);
    EXPECT_EQ(a.status, 200) << path << ": " << a.text;
    return a.body;
  }

  void exec(const std::string& project, const std::string& name, bool sandbox, const std::string& before = "") {
    names.insert(names.end(), {mark + name, mark + name + "-job"});
    const std::string body = dump_json(obj({{"project", project},
                                            {"command", before + with_orphan(mark + name)},
                                            {"timeout", 900},
                                            {"sandbox", sandbox}}));
    const int port = srv.port;
    waiting.emplace_back([port, body] {
      zt::http(port, "POST", "/api/ide/exec", body, {{"x-zolva-client", "test"}}, 600000);
    });
  }

  void app(const std::string& project, const std::string& name, bool sandbox, const std::string& before = "") {
    names.insert(names.end(), {mark + name, mark + name + "-job"});
    call("/api/ide/proc/start",
         obj({{"project", project}, {"cmd", before + with_orphan(mark + name)}, {"sandbox", sandbox}}));
  }

  void terminal(const std::string& before = "") {
    names.insert(names.end(), {mark + "-term-job", mark + "-term-orphan"});
    Json t = call("/api/ide/term/open", obj({{"project", "demo"}}));
    // A job of the interactive shell, in a process group of its own, and an
    // orphan; the shell itself stays.
    const std::string typed = before + "(exec -a " + mark + "-term-job sleep 1000) &\n" +
                              "setsid bash -c 'trap \"\" TERM HUP INT; exec -a " + mark +
                              "-term-orphan sleep 1000' </dev/null >/dev/null 2>&1 &\n";
    call("/api/ide/term/input", obj({{"id", get_string(t, "id")}, {"data", typed}}));
  }

  void agent(const std::string& project, const std::string& name) {
    names.insert(names.end(), {mark + name, mark + name + "-job"});
    call("/api/agent/start", obj({{"project", project}, {"prompt", "Run the long job."}, {"max_steps", 3}}));
  }

  // An MCP server over standard I/O (a stand-in that answers the handshake)
  // that leaves a job in a session of its own.
  void mcp_server() {
    names.push_back(mark + "-mcp-job");
    const std::string script = srv.data_dir + "/mcp-stand-in.py";
    zt::write_file(script,
                   "import json, subprocess, sys\n"
                   "subprocess.Popen(['bash', '-c', \"trap '' TERM HUP INT; exec -a " + mark +
                       "-mcp-job sleep 1000\"], start_new_session=True, stdin=subprocess.DEVNULL,\n"
                       "                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
                       "for line in sys.stdin:\n"
                       "    m = json.loads(line)\n"
                       "    if 'id' not in m: continue\n"
                       "    r = {}\n"
                       "    if m['method'] == 'initialize':\n"
                       "        r = {'protocolVersion': m['params'].get('protocolVersion', '2025-06-18'),\n"
                       "             'capabilities': {'tools': {}}, 'serverInfo': {'name': 'stand-in', 'version': '1'}}\n"
                       "    elif m['method'] == 'tools/list': r = {'tools': []}\n"
                       "    print(json.dumps({'jsonrpc': '2.0', 'id': m['id'], 'result': r}), flush=True)\n");
    Json server = obj({{"command", "python3"}, {"args", Json(JsonArray{script, mark + "-mcp"})}});
    call("/api/dev/mcp/config_set", obj({{"text", dump_json(obj({{"mcpServers", obj({{"stand-in", server}})}}))}}));
    const Json started = call("/api/dev/mcp/restart", obj({{"server", "stand-in"}}));
    EXPECT_EQ(get_string(started, "state"), "running") << dump_json(started);
  }

  // A language server: the extension host, whose script here leaves a job in
  // a session of its own and ignores SIGTERM. Needs the machine's node.
  void language_server() {
    zt::write_file(srv.data_dir + "/web/exthost-node.js",
                   "const { spawn } = require('child_process');\n"
                   "process.on('SIGTERM', () => {});\n"
                   "spawn('bash', ['-c', \"trap '' TERM HUP INT; exec -a " + mark +
                       "-lsp-job sleep 1000\"], { detached: true, stdio: 'ignore' }).unref();\n"
                       "setInterval(() => {}, 1000);\n");
    json_calls::Answer a = json_calls::post(srv, "/api/dev/lsp/start", obj({{"project", "demo"}, {"lang", "exthost"}}));
    if (a.status != 200) {
      std::printf("No extension host here: %s\n", a.text.c_str());
      return;
    }
    names.push_back(mark + "-lsp-job");
  }

  // Waits until every name runs; the names that did not show up.
  std::vector<std::string> missing() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const std::vector<std::string> running = program_names();
      std::vector<std::string> out;
      for (const std::string& n : names)
        if (std::find(running.begin(), running.end(), n) == running.end()) out.push_back(n);
      if (out.empty() || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Whether commands run sandboxed here.
  bool box_runs() {
    const Json probe = call("/api/ide/exec", obj({{"project", "demo"}, {"command", "true"}, {"sandbox", true}}));
    const bool boxed = probe.get("sandboxed") && probe.get("sandboxed")->as_bool();
    if (!boxed) std::printf("Nothing runs sandboxed here: %s\n", get_string(probe, "out").c_str());
    return boxed;
  }

  // Starts everything, sandboxed kinds too where the sandbox can run.
  void start_all() {
    const bool boxed = box_runs();
    // This one notes that it was asked to end before it was killed (with no
    // output: once the server has gone, a write to the app's log would end it).
    app("demo", "-app", false,
        "bash -c 'trap \"touch asked-to-end; exit 0\" TERM; while :; do sleep 0.1; done' >/dev/null 2>&1 & ");
    terminal();
    mcp_server();
    language_server();
    exec("demo", "-exec", false);
    agent("demo", "-agent");
    if (boxed) {
      app("boxed", "-app-boxed", true);
      exec("boxed", "-exec-boxed", true);
    }
    ASSERT_EQ(missing(), std::vector<std::string>{});
    // The agent's command runs sandboxed only with the sandbox on for every
    // command, so after the other agent's has started.
    if (boxed) {
      zt::write_file(srv.data_dir + "/.zolva_sandbox.json", "{\"on\":true}");
      agent("boxed", "-agent-boxed");
      ASSERT_EQ(missing(), std::vector<std::string>{});
    }
  }

  // A fork chain (its lock file in the project's folder) in each place a
  // project process runs: an exec command, a terminal and an app, and the
  // boxed command and app where the box runs; with `deep`, a deep chain of
  // sleeping processes too in each unboxed place. The lock files, once every
  // chain runs (and every deep one is whole).
  std::vector<std::string> start_chains(bool deep = false) {
    const bool boxed = box_runs();
    std::vector<std::string> locks;
    // Started from the project's folder, where the box can write too, from a
    // copy of the helper there, which the box shows as it shows the folder.
    for (const char* project : {"demo", "boxed"}) zt::fork_chain_into(srv.data_dir + "/projects/" + project);
    std::vector<std::string> deep_locks;
    auto chain = [&](const std::string& project, const std::string& place) {
      locks.push_back(srv.data_dir + "/projects/" + project + "/" + place + ".lock");
      std::string command;
      if (deep && project == "demo") {
        // The deep chain first, whole before the other starts (a chain that
        // forks and exits slows every fork of the machine).
        const std::string deep_lock = place + "-deep.lock";
        deep_locks.push_back(srv.data_dir + "/projects/" + project + "/" + deep_lock);
        command = zt::fork_chain_command(deep_lock, 180, "./fork-chain", kDeepLinks) + " i=0; while [ ! -e '" +
                  deep_lock + ".ready' ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done; ";
      }
      return command + zt::fork_chain_command(place + ".lock", deep ? 120 : 20, "./fork-chain") + " ";
    };
    exec("demo", "-exec", false, chain("demo", "chain-exec"));
    terminal(chain("demo", "chain-term") + "\n");
    app("demo", "-app", false, chain("demo", "chain-app"));
    if (boxed) {
      exec("boxed", "-exec-boxed", true, chain("boxed", "chain-exec-boxed"));
      app("boxed", "-app-boxed", true, chain("boxed", "chain-app-boxed"));
    }
    for (const std::string& lock : deep_locks) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!zt::fork_chain_ready(lock) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_TRUE(zt::fork_chain_ready(lock)) << lock;
    }
    EXPECT_EQ(missing(), std::vector<std::string>{});
    for (const std::string& lock : locks) EXPECT_TRUE(zt::fork_chain_comes_to(lock, true, 30000)) << lock;
    locks.insert(locks.end(), deep_locks.begin(), deep_locks.end());
    return locks;
  }

  static constexpr int kDeepLinks = 1000;

  // After the server's end: nothing named, nothing working in the data folder
  // (where the server started its helpers), within a generous bound.
  std::vector<std::string> survivors() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> left = left_behind(mark, srv.data_dir);
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      left = left_behind(mark, srv.data_dir);
    }
    return left;
  }

  bool ended_in_order() { return zt::file_exists(srv.data_dir + "/projects/demo/asked-to-end"); }
};

TEST(ShutdownWithProjects, SigtermEndsEveryProjectProcess) {
  ProjectProcesses p(false);
  p.start_all();
  EXPECT_EQ(p.srv.stop(SIGTERM), 143);
  EXPECT_EQ(p.survivors(), std::vector<std::string>{});
  EXPECT_TRUE(p.ended_in_order());
}

TEST(ShutdownWithProjects, SupervisedRestartEndsEveryProjectProcess) {
  ProjectProcesses p(true);
  p.start_all();
  ASSERT_EQ(p.srv.post("/api/keys", R"({"name":"TAVILY_API_KEY","value":"tv"})").status, 200);
  EXPECT_EQ(p.srv.wait_exit(20000), 75);
  EXPECT_EQ(p.survivors(), std::vector<std::string>{});
  EXPECT_TRUE(p.ended_in_order());
}

// A process that forks the next and exits, and a chain of a thousand
// sleeping processes each the parent of the next, where a project process
// runs, end with the server whichever way the server ends, and no keeper
// gives up on its tree.
TEST(ShutdownWithProjects, ForkChainsEndWithTheServer) {
  for (const char* way : {"SIGTERM", "restart", "SIGKILL"}) {
    SCOPED_TRACE(way);
    const bool restart = std::string(way) == "restart";
    ProjectProcesses p(restart);
    const std::vector<std::string> locks = p.start_chains(true);
    if (restart) {
      ASSERT_EQ(p.srv.post("/api/keys", R"({"name":"TAVILY_API_KEY","value":"tv"})").status, 200);
      EXPECT_EQ(p.srv.wait_exit(20000), 75);
    } else {
      const int sig = std::string(way) == "SIGTERM" ? SIGTERM : SIGKILL;
      EXPECT_EQ(p.srv.stop(sig), 128 + sig);
    }
    // Gone with the server after SIGTERM and the restart, whose end waits
    // for them; half a second after SIGKILL, the keepers' grace. A deep
    // chain goes as fast as the rest, well within the keepers' bound of kill
    // rounds (10 s), since each round reaches the whole tree.
    for (const std::string& lock : locks) EXPECT_TRUE(zt::fork_chain_comes_to(lock, false, 4000)) << lock;
    EXPECT_EQ(p.survivors(), std::vector<std::string>{});
    EXPECT_EQ(p.srv.log().find("leaving them to the system"), std::string::npos) << p.srv.log();
  }
}

// While the server runs, a fork chain ends with the process it was started
// in: an app that is stopped, a terminal that is closed, and an exec
// command (boxed too where the box runs) that ended by itself and left it
// behind. Each within a bound well past the grace it is given.
TEST(ShutdownWithProjects, ForkChainsEndWithTheirProjectProcess) {
  ProjectProcesses p(false);
  const bool boxed = p.box_runs();
  const std::string demo = p.srv.data_dir + "/projects/demo/";
  const std::string chain_app = "chain-app.lock", chain_term = "chain-term.lock";
  // Each from a copy of the helper in the project's folder, which a box shows.
  for (const char* project : {"demo", "boxed"}) zt::fork_chain_into(p.srv.data_dir + "/projects/" + project);
  const std::string helper = "./fork-chain";
  p.call("/api/ide/proc/start",
         obj({{"project", "demo"}, {"cmd", zt::fork_chain_command(chain_app, 20, helper) + " exec sleep 1000"}}));
  const Json t = p.call("/api/ide/term/open", obj({{"project", "demo"}}));
  p.call("/api/ide/term/input",
         obj({{"id", get_string(t, "id")}, {"data", zt::fork_chain_command(chain_term, 20, helper) + "\n"}}));
  for (const std::string& lock : {chain_app, chain_term})
    ASSERT_TRUE(zt::fork_chain_comes_to(demo + lock, true, 30000)) << lock;
  p.call("/api/ide/proc/stop", obj({{"project", "demo"}}));
  p.call("/api/ide/term/close", obj({{"id", get_string(t, "id")}}));
  for (const std::string& lock : {chain_app, chain_term})
    EXPECT_TRUE(zt::fork_chain_comes_to(demo + lock, false, 2000)) << lock;

  for (const char* project : {"demo", "boxed"}) {
    const bool sandbox = std::string(project) == "boxed";
    if (sandbox && !boxed) continue;
    const std::string lock = p.srv.data_dir + "/projects/" + project + "/chain-exec.lock";
    // The chain is under way before the command ends, so what ends it is
    // what the command left behind.
    const Json r = p.call("/api/ide/exec", obj({{"project", project},
                                                {"command", zt::fork_chain_command("chain-exec.lock", 20, helper) +
                                                                " i=0; while flock -n chain-exec.lock true && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done"},
                                                {"sandbox", sandbox}}));
    EXPECT_EQ(r.get("sandboxed") && r.get("sandboxed")->as_bool(), sandbox) << dump_json(r);
    EXPECT_TRUE(zt::fork_chain_comes_to(lock, false, 2000)) << project;
  }
}

TEST(ShutdownWithProjects, SigkillOfTheServerEndsEveryProjectProcess) {
  ProjectProcesses p(false);
  p.start_all();
  EXPECT_EQ(p.srv.stop(SIGKILL), 128 + SIGKILL);
  EXPECT_EQ(p.survivors(), std::vector<std::string>{});
  EXPECT_TRUE(p.ended_in_order());
}

}  // namespace
