// The runner as a child process: its own session and process group, output
// and errors merged into one non-blocking pipe, a stop of the whole group,
// and the tool's handling of Ctrl-C and of being killed itself.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "runtime/children.h"
#include "runtime/errors.h"
#include "tools/vevazizov_console/run_child.h"

extern char** environ;

namespace vevazizov::console_run {

volatile std::sig_atomic_t interrupted = 0;

void on_sigint(int) { interrupted = 1; }

std::vector<std::string> child_env(const std::string& script, const std::string& record) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string s = *e;
    if (s.rfind("PS2X_INPUT_SCRIPT=", 0) == 0 || s.rfind("PS2X_INPUT_RECORD=", 0) == 0) continue;
    env.push_back(s);
  }
  if (!script.empty()) env.push_back("PS2X_INPUT_SCRIPT=" + script);
  if (!record.empty()) env.push_back("PS2X_INPUT_RECORD=" + record);
  return env;
}

namespace {
[[noreturn]] void start_failed(const std::string& name, int err, const std::string& path) {
  throw UsageError("cannot start " + name + ": " + vove::OSError(err, path).what());
}
}  // namespace

void Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::optional<std::string>& cwd, const std::string& name) {
  int out[2], rep[2];
  if (::pipe(out) != 0) start_failed(name, errno, argv[0]);
  if (::pipe(rep) != 0) {
    int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    start_failed(name, e, argv[0]);
  }
  ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(rep[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(rep[1], F_SETFD, FD_CLOEXEC);
  std::vector<char*> av, ev;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const std::string& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  const pid_t parent = ::getpid();
  vevazizov::ChildStart hold;
  pid = ::fork();
  if (pid < 0) {
    int e = errno;
    for (int fd : {out[0], out[1], rep[0], rep[1]}) ::close(fd);
    start_failed(name, e, argv[0]);
  }
  if (pid == 0) {
    // The runner leads a session of its own, out of reach of the terminal's
    // Ctrl-C; so that it never outlives the tool (killed by a caller's time
    // limit or a closed terminal), the kernel ends it when the tool dies.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(255);
    ::setsid();
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    int stage = 2;
    if (cwd && ::chdir(cwd->c_str()) != 0) {
      stage = 1;
    } else {
      ::execve(av[0], av.data(), ev.data());
    }
    int report[2] = {stage, errno};
    ssize_t w = ::write(rep[1], report, sizeof report);
    (void)w;
    ::_exit(255);
  }
  hold.started(pid);
  ::close(out[1]);
  ::close(rep[1]);
  int report[2];
  ssize_t got;
  do {
    got = ::read(rep[0], report, sizeof report);
  } while (got < 0 && errno == EINTR);
  ::close(rep[0]);
  if (got == ssize_t(sizeof report)) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    vevazizov::child_done(pid);
    ::close(out[0]);
    pid = -1;
    start_failed(name, report[1], report[0] == 1 && cwd ? *cwd : argv[0]);
  }
  fd = out[0];
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool Child::read_some(int timeout_ms, const std::function<void(const char*, std::size_t)>& callback) {
  struct pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms);
  if (r <= 0) return true;
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    callback(buf, size_t(n));
    return true;
  }
  if (n == 0) return false;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void Child::kill_tree() {
  ::killpg(pid, SIGTERM);
  const auto t0 = std::chrono::steady_clock::now();
  while (!reaped) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      break;
    }
    if (std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(2000)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The group, and whatever left it while still below the runner.
  if (!reaped) {
    vevazizov::end_tree(pid);
  } else {
    ::killpg(pid, SIGKILL);
    vevazizov::child_done(pid);
    vevazizov::end_orphans();
  }
}

std::int64_t decode_status(int status) {
  if ((status & 0x7f) == 0x7f) return -1;
  if ((status & 0x7f) != 0) return -(status & 0x7f);
  return (status >> 8) & 0xff;
}

std::int64_t Child::wait() {
  if (!reaped) {
    for (;;) {
      pid_t r = ::waitpid(pid, &status, 0);
      if (r == pid) {
        reaped = true;
        vevazizov::child_done(pid);
        vevazizov::end_orphans();
        break;
      }
      if (r < 0 && errno == EINTR) continue;
      break;
    }
  }
  return decode_status(status);
}

SigGuard::SigGuard() {
  // Ctrl-C, and the stop signals a caller's time limit or a closed
  // terminal sends to the tool, all end the run the same way: the runner's
  // group is stopped before the tool goes.
  struct sigaction sa{};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  for (int i = 0; i < 3; ++i) std::memset(&old[i], 0, sizeof old[i]);
  ::sigaction(SIGINT, &sa, &old[0]);
  ::sigaction(SIGTERM, &sa, &old[1]);
  ::sigaction(SIGHUP, &sa, &old[2]);
}

SigGuard::~SigGuard() {
  ::sigaction(SIGINT, &old[0], nullptr);
  ::sigaction(SIGTERM, &old[1], nullptr);
  ::sigaction(SIGHUP, &old[2], nullptr);
}

}  // namespace vevazizov::console_run
