// The port of the server, the child-process record and the supervisor that
// restarts the server while the window is open.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "desktop/desktop.h"

namespace desktop {

namespace {

// Picks the server's port, runs a child process and restarts it when it dies. start_supervisor()
// gives supervise() a thread of its own, which loops over Server::start() and Server::wait() and
// lets restart_step() choose between a restart and the error page. Beside each start a watcher
// thread waits for the port and shows the application. Another thread ends the run by setting
// RunState::stopping and calling Server::stop(), which relies on the loop's wait() to collect the
// child. The mutex in Server guards the pid and its descriptor between those threads.
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Gives -1 when the system call is not known to the build or fails; stop() then falls back to the
// plain pid.
int pidfd_open_cloexec(pid_t pid) {
#ifdef SYS_pidfd_open
  // A pidfd is close-on-exec from birth.
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

bool pidfd_signal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  return syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
#else
  (void)pidfd;
  (void)sig;
  return false;
#endif
}

// The pointers borrow the strings' own storage, so list must stay alive and unchanged while they
// are used. execve needs the closing null.
std::vector<char*> cstrings(std::vector<std::string>& list) {
  std::vector<char*> out;
  for (std::string& s : list) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

int connect_local(int port, int timeout_ms) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // 1500 ms becomes 1 second and 500000 microseconds. On Linux the send time-out also bounds
  // connect() itself.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string http_get_local(int port, const std::string& path, const std::string& app_token) {
  int fd = connect_local(port, 1500);
  if (fd < 0) return "";
  // "Connection: close" asks the server to end the stream after its reply, which is what ends the
  // read loop; otherwise it waits for the receive time-out.
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-zolva-client: 1\r\n" +
                          (app_token.empty() ? std::string() : "x-zolva-token: " + app_token + "\r\n") +
                          "Connection: close\r\n\r\n";
  (void)send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() > 1048576) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

bool instance_matches(const std::string& reply, const std::string& data_name) {
  // The closing quote is part of the search, so "work" does not match an instance called "work2".
  // The reply must have no space after the colon.
  return reply.find("\"instance\":\"" + data_name + "\"") != std::string::npos;
}

PortChoice choose_port(int first, bool clean, const std::string& data_name,
                       const std::function<std::optional<std::string>(int)>& probe) {
  PortChoice c{first, false};
  int p = first;
  for (int k = 0; k < 20; ++k) {
    std::optional<std::string> reply = probe(p);
    if (!reply) {
      c.port = p;
      return c;
    }
    if (instance_matches(*reply, data_name)) {
      c.port = p;
      c.reusing = true;
      return c;
    }
    // The first port is followed by a fixed row: 47614, 47615 and so on, or 47634, 47635 and so on
    // for the clean edition. If all 20 probes meet foreign servers, the first port is returned
    // with reusing false.
    p = 47614 + k + (clean ? 20 : 0);
  }
  return c;
}

PortChoice choose_port_local(int first, bool clean, const std::string& data_name, const RunningServer& running) {
  return choose_port(first, clean, data_name, [&running](int p) -> std::optional<std::string> {
    // The bare connection separates a free port from a silent one: a listener that sends no reply
    // yields "", which counts as taken.
    int fd = connect_local(p, 400);
    if (fd < 0) return std::nullopt;
    close(fd);
    return http_get_local(p, "/api/status", p == running.port ? running.token : std::string());
  });
}

void rotate_log(const std::string& path, uint64_t threshold) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) <= threshold) return;
  const std::string old = path + ".1";
  unlink(old.c_str());
  rename(path.c_str(), old.c_str());
}

Server::Server(Config config) : cfg(std::move(config)) {}

Server::~Server() {
  if (pidfd_ >= 0) close(pidfd_);
}

pid_t Server::pid() {
  std::lock_guard<std::mutex> lock(mu_);
  return pid_;
}

// True says only that the fork worked: a bad work folder or program shows up later as exit code
// 126 or 127 from wait(). Call it from a thread that outlives the child, because Linux ties the
// parent-death signal to the thread that forked.
bool Server::start() {
  std::lock_guard<std::mutex> lock(mu_);
  const size_t slash = cfg.log_path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string dir = cfg.log_path.substr(0, slash);
    // For "/a/b" this makes "/a" and then "/a/b"; mkdir on a folder that exists just fails and is
    // ignored.
    for (size_t i = 1; i <= dir.size(); ++i)
      if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
  }
  // Must come before the open, or the child would go on writing to the renamed file.
  rotate_log(cfg.log_path);
  int log = open(cfg.log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // Everything the child needs is made before the fork: between fork and exec
  // only async-signal-safe calls are allowed in a process with threads.
  std::vector<std::string> env = merge_env(current_env(), cfg.env);
  std::vector<std::string> argv_s = {cfg.exe};
  for (const std::string& a : cfg.args) argv_s.push_back(a);
  std::vector<char*> argv = cstrings(argv_s), envp = cstrings(env);
  const std::string work = cfg.work_dir;
  const std::string exe = cfg.exe;
  const pid_t parent = getpid();

  sigset_t all, old;
  sigfillset(&all);
  // With all signals blocked across the fork, no handler of the window can run in the child before
  // the defaults are restored.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = fork();
  if (pid == 0) {
    // A desktop that dies without its shutdown takes the server with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Covers a parent that died before prctl took effect, for which no signal would come.
    if (getppid() != parent) _exit(1);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    // exec resets handlers but keeps ignored signals ignored, so each one is set back by hand.
    for (int s = 1; s < NSIG; ++s)
      if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(work.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != 0) {
      dup2(null, 0);
      close(null);
    }
    if (log >= 0) {
      // The copies made by dup2 lack the close-on-exec flag of log, so they stay open in the new
      // program.
      dup2(log, 1);
      dup2(log, 2);
    }
    // The window's own descriptors (X connection, WebKit sockets) stay here.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    execve(exe.c_str(), argv.data(), envp.data());
    // _exit skips the exit handlers and buffered output copied from the parent.
    _exit(127);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (log >= 0) close(log);
  if (pid < 0) return false;
  pid_ = pid;
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = pidfd_open_cloexec(pid);
  return true;
}

void Server::stop() {
  pid_t pid;
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pid = pid_;
    if (pid <= 0) return;
    // Our own reference to the child: the waiter may close the record's one.
    if (pidfd_ >= 0) fd = fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
  }
  auto signal_child = [&](int sig) {
    if (fd >= 0) {
      pidfd_signal(fd, sig);
      return;
    }
    // Without a process descriptor the pid is re-read under the lock, so a
    // pid that the waiter has just released is never signalled.
    std::lock_guard<std::mutex> lock(mu_);
    if (pid_ == pid) kill(pid, sig);
  };
  signal_child(SIGTERM);
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (this->pid() <= 0) {
      if (fd >= 0) close(fd);
      return;
    }
  }
  signal_child(SIGKILL);
  if (fd >= 0) close(fd);
}

int Server::wait() {
  pid_t pid = this->pid();
  if (pid <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    // The lock is not held here, since stop() and pid() need it while the child runs.
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  std::lock_guard<std::mutex> lock(mu_);
  pid_ = -1;
  if (pidfd_ >= 0) {
    close(pidfd_);
    pidfd_ = -1;
  }
  if (r < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

// Quick deaths find counter at 0, 1 and 2 and earn a paused restart each; the fourth finds 3 and
// gets the error page. A run of over 60 seconds clears the count first, so its own death counts as
// the first. The restart code leaves the counter alone.
Next restart_step(int exit_code, int64_t run_ns, int& counter) {
  if (exit_code == kRestartExitCode) return Next::restart_now;
  if (run_ns > kQuickRunNs) counter = 0;
  if (counter >= 3) return Next::error_page;
  ++counter;
  return Next::restart_after_pause;
}

namespace {

std::string file_name_of(const std::string& path) {
  size_t s = path.rfind('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

void supervise(std::shared_ptr<RunState> st) {
  Server& srv = *st->server;
  int counter = 0;
  // Shared by all supervisors of the process, so a watcher left from an earlier one cannot mistake
  // a new start for its own.
  static std::atomic<uint64_t> runs{0};
  while (!st->stopping.load()) {
    if (!srv.start()) {
      st->show_error_page("The bundled server (" + file_name_of(srv.cfg.exe) + ") could not be launched.");
      break;
    }
    const uint64_t run = ++runs;
    st->live_run.store(run);
    // A watcher outlives a server that dies early: its death is this loop's
    // to report (a restart or the error page), and a late "port" page from
    // it would cover the next start's application or the real reason.
    std::thread([st, run] {
      if (!st->navigate_when_ready(25) && !st->stopping.load() && !st->navigated.load() &&
          st->live_run.load() == run)
        st->show_error_page("The local server did not open its port in time.");
    }).detach();
    const int64_t began = now_ns();
    const int code = srv.wait();
    st->live_run.store(0);
    // Tested before the exit code is judged, so a requested shutdown is not reported as a failure.
    if (st->stopping.load()) break;
    const Next next = restart_step(code, now_ns() - began, counter);
    if (next == Next::restart_now) continue;
    if (next == Next::error_page) {
      st->show_error_page("The local server stopped (exit code " + std::to_string(code) + ") several times.");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(st->pause_ms));
  }
  st->supervisor_running.store(false);
}

}  // namespace

void start_supervisor(const std::shared_ptr<RunState>& st) {
  // The exchange tests and sets in one step, so two calls at once cannot start two loops. The flag
  // is cleared when the loop ends, which lets a later call start it afresh.
  if (st->supervisor_running.exchange(true)) return;
  std::thread([st] {
    try {
      supervise(st);
    } catch (...) {
      // An exception leaving a detached thread would end the whole program.
      st->supervisor_running.store(false);
    }
  }).detach();
}

}  // namespace desktop
