// One app server per project: start on a free port, output and port-probe
// threads, status, stop and the agent's tail of the log.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/ide/janitor.h"
#include "server/workspace/workspace.h"

std::map<std::string, std::shared_ptr<AppProc>> g_procs;
std::mutex g_procs_mutex;

namespace {

constexpr size_t kMaxApps = 4;
// Apps being started hold a place, so concurrent starts cannot pass the limit.
size_t g_procs_starting = 0;  // guarded by g_procs_mutex
// Ports chosen by starts still in progress: two concurrent starts would
// otherwise both find the same port free before either app has bound it.
std::set<int> g_ports_starting;  // guarded by g_procs_mutex

constexpr int kFirstPort = 5100;
constexpr int kPortCount = 200;
constexpr int kPortTries = 200;
// Ports a boxed app tries that its project's network already listens on.
constexpr int kBoxPortRounds = 8;
constexpr int kProbeRounds = 360;
constexpr auto kProbeWait = std::chrono::milliseconds(500);
constexpr auto kTermGrace = std::chrono::milliseconds(300);
// How much longer a stop waits for the app's end after the grace.
constexpr auto kEndWait = std::chrono::milliseconds(2000);

struct StartingSlot {
  int port = 0;
  ~StartingSlot() {
    std::lock_guard<std::mutex> lock(g_procs_mutex);
    --g_procs_starting;
    if (port) g_ports_starting.erase(port);
  }
};

sockaddr_in loopback(int port) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Free on both loopback addresses: an app told HOST=127.0.0.1 may still
// listen on ::1 (a "localhost" that resolves there), and what another
// program holds there would answer in its place. A machine without IPv6
// has no ::1 to hold.
bool port_free(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a = loopback(port);
  bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  if (!ok) return false;
  s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno == EAFNOSUPPORT;
  sockaddr_in6 a6;
  memset(&a6, 0, sizeof a6);
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(static_cast<uint16_t>(port));
  a6.sin6_addr = in6addr_loopback;
  const int one = 1;
  setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  ok = bind(s, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0 || errno == EADDRNOTAVAIL;
  close(s);
  return ok;
}

// Whether something accepts connections on the port. Non-blocking with a time
// limit: a listener with a full backlog would otherwise hold the probe.
bool port_answers(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return false;
  sockaddr_in a = loopback(port);
  bool ok = false;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    struct pollfd pf = {s, POLLOUT, 0};
    if (poll(&pf, 1, 500) == 1) {
      int e = 0;
      socklen_t len = sizeof e;
      ok = getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &len) == 0 && e == 0;
    }
  }
  close(s);
  return ok;
}

// A random free port of the app range, avoiding those of the apps already in
// the table (which may not be listening yet) and those chosen by other starts
// in progress; the choice is reserved until the start ends. 0 when none was found.
int choose_port() {
  std::lock_guard<std::mutex> lock(g_procs_mutex);
  std::set<int> taken = g_ports_starting;
  for (const auto& [name, p] : g_procs) taken.insert(p->port.load());
  for (int i = 0; i < kPortTries; ++i) {
    unsigned long r = strtoul(random_hex(2).c_str(), nullptr, 16);
    int candidate = kFirstPort + static_cast<int>(r % kPortCount);
    if (taken.count(candidate)) continue;
    if (port_free(candidate)) {
      g_ports_starting.insert(candidate);
      return candidate;
    }
  }
  return 0;
}

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void read_app_output(const std::shared_ptr<AppProc>& p, int fd) {
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      p->out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

void output_thread(std::shared_ptr<AppProc> p, int fd) {
  try {
    read_app_output(p, fd);
  } catch (...) {
  }
  close(fd);
  try {
    // The keeper ends once nothing of the app's tree is left: a job the
    // command left running keeps the app running until it is stopped.
    wait_child_ended(p->pid);
    if (p->life) life_leave(*p->life, p->pid);
    std::lock_guard<std::mutex> lock(p->out.mutex);
    int status = 0;
    pid_t w;
    do {
      w = waitpid(p->pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    p->out.done = true;
    if (w == p->pid && WIFEXITED(status)) {
      p->out.code = WEXITSTATUS(status);
    } else {
      p->out.code = -1;
      if (w == p->pid && WIFSIGNALED(status)) {
        const char* s = strsignal(WTERMSIG(status));
        p->out.note = s ? s : "";
      }
    }
    p->exited = true;
    p->out.cv.notify_all();
  } catch (...) {
  }
  try {
    if (p->sandbox_hold) p->sandbox_hold->release();
  } catch (...) {
  }
}

void probe_thread(std::shared_ptr<AppProc> p) {
  try {
    for (int round = 0; round < kProbeRounds; ++round) {
      if (p->exited) return;
      // A boxed app listens in its project's network, not on the host's.
      const bool boxed = p->sandbox_hold && p->sandbox_hold->net_pid > 0;
      if (boxed ? sandbox_port_listening(*p->sandbox_hold, p->port) : port_answers(p->port)) {
        p->listening = p->port.load();
        return;
      }
      std::this_thread::sleep_for(kProbeWait);
    }
  } catch (...) {
  }
}

}  // namespace

// The keeper is asked only while it is not yet reaped (the output thread
// reaps under the buffer's mutex and sets exited there), so the request never
// reaches a process that took over the id. Returns once the app has ended, or
// after a bounded wait.
void app_end(const std::shared_ptr<AppProc>& p) {
  std::unique_lock<std::mutex> lock(p->out.mutex);
  if (p->pid <= 0 || p->exited) return;
  end_kept_child(p->pid, SIGTERM, static_cast<int>(kTermGrace.count()));
  p->out.cv.wait_for(lock, kTermGrace + kEndWait, [&] { return p->exited.load(); });
}

std::shared_ptr<AppProc> proc_start(const std::string& project, const std::string& dir,
                                    const std::string& command, std::string& err, bool sandboxed) {
  proc_stop(project);
  {
    std::lock_guard<std::mutex> lock(g_procs_mutex);
    if (g_procs.size() + g_procs_starting >= kMaxApps) {
      err = "Four app servers are already running. Stop one first.";
      return nullptr;
    }
    ++g_procs_starting;
  }
  StartingSlot slot;
  auto p = std::make_shared<AppProc>();
  p->life = project_life(project);
  p->project = project;
  p->command = command;
  p->last_seen = mono_seconds();
  p->started_ms = wall_ms();
  std::vector<std::string> env, args;
  std::string program = "/bin/bash";
  // A boxed app listens in its project's network, which the project's
  // commands share: a port one of them holds there would answer in the app's
  // place, whatever is free on the host, so such a port is chosen again.
  for (int round = 0;; ++round) {
    const int port = choose_port();
    {
      std::lock_guard<std::mutex> lock(g_procs_mutex);
      if (slot.port) g_ports_starting.erase(slot.port);
      slot.port = port;
    }
    if (port == 0 || round == kBoxPortRounds) {
      err = "No free port for the app server.";
      return nullptr;
    }
    p->port = port;
    const std::string port_text = std::to_string(port);
    env = ide_env(dir, {"PORT=" + port_text, "HOST=127.0.0.1", "FLASK_RUN_PORT=" + port_text,
                        "FLASK_RUN_HOST=127.0.0.1", "NODE_ENV=development", "TERM=dumb", "NO_COLOR=1",
                        "FORCE_COLOR=0", "BROWSER=none"});
    args = {"bash", "-c", command};
    if (!sandboxed) break;
    p->sandbox_hold = std::make_shared<SandboxHold>();
    p->sandbox_hold->life = life_id(*p->life);
    std::vector<std::string> wrapped = sandbox_argv(dir, dir, command, true, env, err, *p->sandbox_hold);
    if (wrapped.empty()) return nullptr;
    if (p->sandbox_hold->net_pid > 0 && sandbox_port_listening(*p->sandbox_hold, port)) continue;
    // The wrapper's parent is the app's keeper, which lives as long as the
    // app, so the wrapper may end with its parent.
    program = wrapped[0];
    args = std::move(wrapped);
    break;
  }
  std::vector<char*> c_args = cstrings(args);
  std::vector<char*> c_env = cstrings(env);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    err = "Could not create pipes.";
    return nullptr;
  }
  pid_t pid = fork_kept_child(kKeepTreeUntilEmpty);
  if (pid == 0) {
    // A sandboxed app gets a session (and so a group) of its own below.
    if (!sandboxed) setpgid(0, 0);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0 && devnull != 0) {
      dup2(devnull, 0);
      close(devnull);
    }
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    close_child_fds(3);
    if (sandboxed) box_child_side();
    if (chdir(dir.c_str()) != 0) _exit(127);
    child_limits();
    execve(program.c_str(), c_args.data(), c_env.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    err = "Could not start the app.";
    return nullptr;
  }
  p->pid = pid;
  if (!life_join(*p->life, pid)) {
    // Its project is being deleted or renamed: the app was ended at once.
    close(pipe_fds[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    err = "The project was deleted or renamed while its app was starting.";
    return nullptr;
  }
  const std::string first_line = "$ " + command + "\n";
  p->out.append(first_line.data(), first_line.size());
  try {
    std::thread(output_thread, p, pipe_fds[0]).detach();
  } catch (...) {
    end_kept_child(pid, SIGKILL, 0);
    wait_child_ended(pid);
    life_leave(*p->life, pid);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(pipe_fds[0]);
    err = "Could not start the app.";
    return nullptr;
  }
  try {
    std::thread(probe_thread, p).detach();
  } catch (...) {
    // Without the probe the app still runs; the proxy then uses its port.
  }
  std::shared_ptr<AppProc> replaced;
  {
    std::lock_guard<std::mutex> lock(g_procs_mutex);
    auto& entry = g_procs[project];
    replaced = std::move(entry);
    entry = p;
  }
  // A concurrent start of the same project got in first: its app would run on
  // unseen by every route and the janitor, so it is ended here.
  if (replaced) app_end(replaced);
  // The project's end began after the app joined its life and looked at the
  // table before the app was in it: the app, ended already, leaves it again.
  if (life_ended(life_id(*p->life))) {
    {
      std::lock_guard<std::mutex> lock(g_procs_mutex);
      auto it = g_procs.find(project);
      if (it != g_procs.end() && it->second == p) g_procs.erase(it);
    }
    app_end(p);
    err = "The project was deleted or renamed while its app was starting.";
    return nullptr;
  }
  return p;
}

std::shared_ptr<AppProc> proc_get(const std::string& project) {
  std::lock_guard<std::mutex> lock(g_procs_mutex);
  auto it = g_procs.find(project);
  return it == g_procs.end() ? nullptr : it->second;
}

void proc_stop(const std::string& project) {
  std::shared_ptr<AppProc> p;
  {
    std::lock_guard<std::mutex> lock(g_procs_mutex);
    auto it = g_procs.find(project);
    if (it == g_procs.end()) return;
    p = std::move(it->second);
    g_procs.erase(it);
  }
  app_end(p);
}

Json proc_status_json(const std::shared_ptr<AppProc>& p) {
  Json o{JsonObject{}};
  if (!p) {
    o["running"] = false;
    return o;
  }
  bool exited;
  int code;
  std::string note;
  {
    std::lock_guard<std::mutex> lock(p->out.mutex);
    exited = p->exited;
    code = p->out.code;
    note = p->out.note;
  }
  o["command"] = p->command;
  o["listening"] = p->listening.load();
  o["port"] = p->port.load();
  o["running"] = !exited;
  o["started"] = static_cast<long long>(p->started_ms.load());
  o["url"] = "/app/" + preview_key() + "/" + p->project + "/";
  if (exited) {
    o["exit"] = code;
    if (!note.empty()) o["note"] = note;
  }
  return o;
}

void agent_proc_tail(int sock, const std::string& project, const Json& body) {
  auto p = proc_get(project);
  Json o = proc_status_json(p);
  std::string log;
  if (p) {
    p->last_seen = mono_seconds();
    int n = body_int32(body, "bytes", 12000);
    n = n < 500 ? 500 : n > 200000 ? 200000 : n;
    std::string tail;
    {
      std::lock_guard<std::mutex> lock(p->out.mutex);
      const std::string& d = p->out.data;
      size_t take = std::min(d.size(), static_cast<size_t>(n));
      tail.assign(d, d.size() - take, take);
    }
    log = utf8_clean(strip_ansi(tail));
  }
  o["log"] = log;
  send_json(sock, 200, o);
}
