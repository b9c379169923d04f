// The network hooks, the offline switch and the command runner of the tools.
#include "runtime/net.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/children.h"
#include "runtime/tool.h"

namespace vevazizov {

// The server sets both hooks before it hands a tool run over.
VEVAZIZOV_START_PATH HttpHook& http_hook() {
  static HttpHook hook = nullptr;
  return hook;
}

VEVAZIZOV_START_PATH HttpExHook& http_ex_hook() {
  static HttpExHook hook = nullptr;
  return hook;
}

ExecHook& exec_hook() {
  static ExecHook hook = nullptr;
  return hook;
}

bool net_off(HttpResp& resp) {
  const char* v = std::getenv("ZOLVA_TOOL_OFFLINE");
  if (!v || std::strcmp(v, "1") != 0) return false;
  resp.error = "network is off (ZOLVA_TOOL_OFFLINE=1)";
  return true;
}

HttpResp http_get(const std::string& url, const std::vector<std::string>& headers, long timeout) {
  HttpResp resp;
  if (net_off(resp)) return resp;
  if (HttpHook hook = http_hook()) return hook(url, headers, timeout, nullptr);
  resp.error = "this build has no network client for pack tools (run it through Z.O.L.V.A AI)";
  return resp;
}

namespace {

// Output beyond this is read and dropped, so a runaway program cannot
// exhaust the tool's memory.
constexpr size_t kMaxCmdOutput = size_t(256) << 20;

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

CmdResult run_cmd(const std::vector<std::string>& argv, int timeout) {
  if (ExecHook hook = exec_hook()) return hook(argv, timeout);
  CmdResult res;
  RunSpec spec;
  spec.max_out = kMaxCmdOutput;
  RunEnd e = run_program(argv, timeout, spec);
  if (!e.ended) return res;
  res.out = std::move(e.out);
  res.rc = !e.started ? 127 : WIFEXITED(e.status) ? WEXITSTATUS(e.status) : -1;
  return res;
}

RunEnd run_program(const std::vector<std::string>& argv, int timeout, const RunSpec& spec) {
  RunEnd res;
  if (argv.empty()) return res;

  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed in a threaded process.
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  int fds[2], rep[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return res;
  // A program that cannot be executed is told apart from one that exits 127:
  // the child writes its errno here, and a successful exec closes the pipe.
  if (pipe2(rep, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return res;
  }
  const pid_t parent = getpid();
  ChildStart start;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    close(rep[0]);
    close(rep[1]);
    return res;
  }
  if (pid == 0) {
    setpgid(0, 0);
    // A tool killed outright (SIGKILL, which no handler sees) takes its
    // program with it; the runner waits in the thread that forked.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    signal(SIGPIPE, SIG_DFL);
    int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nul >= 0) {
      dup2(nul, 0);
      if (!spec.merge_stderr) dup2(nul, 2);
    }
    dup2(fds[1], 1);  // dup2 clears close-on-exec on the copy
    if (spec.merge_stderr) dup2(fds[1], 2);
    execvp(cargv[0], cargv.data());
    int err = errno;
    ssize_t w = write(rep[1], &err, sizeof err);
    (void)w;
    _exit(127);
  }
  setpgid(pid, pid);  // also from here, so a kill cannot come before the child's own call
  start.started(pid);
  close(fds[1]);
  close(rep[1]);
  int err = 0;
  ssize_t got;
  while ((got = read(rep[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(rep[0]);
  const bool exec_failed = got > 0;

  const int64_t deadline = now_ms() + int64_t(timeout < 0 ? 0 : timeout) * 1000;
  bool expired = false;
  char buf[65536];
  for (;;) {
    int64_t left = deadline - now_ms();
    if (left <= 1) {
      expired = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, int(left > 1000 ? 1000 : left));
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    if (res.out.size() < spec.max_out) res.out.append(buf, std::min(size_t(n), spec.max_out - res.out.size()));
  }
  close(fds[0]);

  // A program may close its output and keep running: the wait for its end is
  // bounded by the same deadline.
  int status = 0;
  bool reaped = false;
  while (!expired) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      reaped = true;
      break;
    }
    if (w < 0 && errno != EINTR) {  // not our child to wait for (reaped elsewhere)
      child_done(pid);
      end_orphans();
      return res;
    }
    if (now_ms() >= deadline) {
      expired = true;
      break;
    }
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  // At the limit the child's whole tree goes: its group, and what left the
  // group while still below it.
  if (expired) end_tree(pid);
  if (!reaped) {
    pid_t w;
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (w != pid) {
      child_done(pid);
      end_orphans();
      return RunEnd{};
    }
  }
  // Helpers the program left behind (adopted by this process once it ended)
  // never go on working after it.
  child_done(pid);
  end_orphans();
  res.started = !exec_failed;
  if (expired) {
    res.out.clear();
    return res;
  }
  res.ended = true;
  res.status = status;
  return res;
}

}  // namespace vevazizov
