// The child-process runner: environment, program lookup and run_capture.
#include "server/ide/capture.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/keyctl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/install/install.h"

namespace {

// ZOLVA_TOOL_BIN as the installer publishes it, else as the server was started
// with (the installer never calls setenv, so getenv is safe to read here).
std::string tool_bin_value() {
  std::string bin = *tool_bin();
  if (!bin.empty()) return bin;
  const char* v = getenv("ZOLVA_TOOL_BIN");
  return v ? std::string(v) : std::string();
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

using Clock = std::chrono::steady_clock;

// How long descendants that still hold the pipes are read after the end.
constexpr int kLeftoverGraceMs = 400;

int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Writes the whole input to the child's standard input, then closes it. A
// child that stops reading gets its pipe closed when it ends, which fails the
// write; SIGPIPE is blocked on this thread so that failure is only an error.
void write_input(int fd, std::string data) {
  try {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = write(fd, data.data() + off, data.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      off += static_cast<size_t>(n);
    }
  } catch (...) {
  }
  close(fd);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

const std::string& ide_home() {
  static const std::string home = [] {
    std::string p = data_path(".zolva_home");
    // Parents too: the data directory itself may not exist yet.
    std::string partial;
    for (size_t i = 0; i <= p.size(); ++i) {
      if (i == p.size() || (p[i] == '/' && i > 0)) {
        partial = p.substr(0, i);
        mkdir(partial.c_str(), 0700);
      }
    }
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf)) return std::string(buf);
    if (!p.empty() && p[0] == '/') return p;
    if (getcwd(buf, sizeof buf)) return std::string(buf) + "/" + p;
    return p;
  }();
  return home;
}

std::vector<std::string> ide_env(const std::string& dir, const std::vector<std::string>& extra) {
  const std::string& home = ide_home();
  // The project's own programs come last, as in a run: a sandboxed command
  // can write node_modules/.bin/ls, which must never stand in for the ls a
  // user types in a terminal or a command runs outside the sandbox.
  std::string path = "PATH=";
  std::string bin = tool_bin_value();
  if (!bin.empty()) path += bin + ":";
  path += home + "/.local/bin:/usr/local/bin:/usr/bin:/bin:" + dir + "/node_modules/.bin";
  std::vector<std::string> env = {path,
                                  "HOME=" + home,
                                  "LANG=C.UTF-8",
                                  "LC_ALL=C.UTF-8",
                                  "PYTHONUNBUFFERED=1",
                                  "PYTHONDONTWRITEBYTECODE=1",
                                  "PIP_USER=1",
                                  "PIP_DISABLE_PIP_VERSION_CHECK=1",
                                  "PIP_BREAK_SYSTEM_PACKAGES=1",
                                  "NPM_CONFIG_UPDATE_NOTIFIER=false",
                                  "NPM_CONFIG_FUND=false",
                                  "NPM_CONFIG_AUDIT=false"};
  for (const std::string& e : extra) {
    size_t eq = e.find('=');
    std::string name = eq == std::string::npos ? e : e.substr(0, eq + 1);
    std::vector<std::string> kept;
    kept.reserve(env.size() + 1);
    for (std::string& x : env)
      if (x.compare(0, name.size(), name) != 0) kept.push_back(std::move(x));
    kept.push_back(e);
    env = std::move(kept);
  }
  return env;
}

std::string find_program(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return name;
  for (const char* d : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
    std::string p = d + name;
    if (is_executable_file(p)) return p;
  }
  std::string bin = tool_bin_value();
  size_t start = 0;
  while (start < bin.size()) {
    size_t end = bin.find(':', start);
    if (end == std::string::npos) end = bin.size();
    // Only absolute folders: a relative one would be looked up in the project.
    if (end > start && bin[start] == '/') {
      std::string p = bin.substr(start, end - start) + "/" + name;
      if (is_executable_file(p)) return p;
    }
    start = end + 1;
  }
  return "";
}

void child_limits() {
  struct rlimit r;
  r.rlim_cur = r.rlim_max = 536870912;
  setrlimit(RLIMIT_FSIZE, &r);
  r.rlim_cur = r.rlim_max = 4096;
  setrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max = 0;
  setrlimit(RLIMIT_CORE, &r);
}

void box_child_side() {
  const char* why = nullptr;
  // The box's entry is the server's own image, reached through this
  // descriptor: where the server's file lies (a build below /tmp, the data
  // directory) the box may not see it, and a file a box could write would
  // let the box skip its entry's restrictions.
  const int image = open("/proc/self/exe", O_RDONLY);
  if (image < 0 || (image != kBoxImageFd && (dup2(image, kBoxImageFd) < 0 || close(image) != 0))) {
    why = "The sandbox could not find the server's own program.\n";
  } else if (setsid() < 0) {
    why = "The sandbox could not get a session of its own.\n";
  } else if (syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0 && errno != ENOSYS) {
    // ENOSYS: a kernel without key rings has none to pass on.
    why = "The sandbox could not get a key ring of its own.\n";
  }
  if (!why) return;
  const ssize_t w = write(2, why, strlen(why));
  (void)w;
  _exit(126);
}

std::vector<char*> cstrings(std::vector<std::string>& list) {
  std::vector<char*> out;
  out.reserve(list.size() + 1);
  for (std::string& s : list) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Captured run_capture(const std::vector<std::string>& argv, const std::string& dir,
                     const std::vector<std::string>& extra_env, int timeout_seconds, size_t max_bytes,
                     const std::string* input, int client_fd, bool boxed, ProjectLife* life,
                     const RunExtras* extras) {
  Captured res;
  const std::vector<int> no_fds;
  const std::vector<int>& hand_in = extras ? extras->hand_in : no_fds;
  const bool stop_past_cap = extras && extras->stop_past_cap;
  int out_p[2] = {-1, -1};
  int err_p[2] = {-1, -1};
  if (pipe2(out_p, O_CLOEXEC) != 0) {
    res.err = "pipe failed";
    return res;
  }
  if (pipe2(err_p, O_CLOEXEC) != 0) {
    close(out_p[0]);
    close(out_p[1]);
    res.err = "pipe failed";
    return res;
  }
  // Everything the child needs is built before fork: between fork and exec
  // only async-signal-safe calls are allowed in a threaded server.
  std::vector<std::string> env = ide_env(dir, extra_env);
  std::vector<std::string> args = argv;
  if (args.empty()) args.push_back("");
  std::string program = find_program(args[0]);
  std::vector<char*> c_args = cstrings(args);
  std::vector<char*> c_env = cstrings(env);
  int in_p[2] = {-1, -1};
  if (input && pipe2(in_p, O_CLOEXEC) != 0) {
    for (int fd : {out_p[0], out_p[1], err_p[0], err_p[1]}) close(fd);
    res.err = "pipe failed";
    return res;
  }

  // A kept child: default signal actions (SIGPIPE included, which the server
  // ignores) and an empty mask before anything can signal it, and a tree
  // that ends with the run, and with the server. What the command leaves
  // behind may go on writing its output a moment after the command's end.
  pid_t pid = fork_kept_child(kLeftoverGraceMs);
  if (pid == 0) {
    // A box gets a session (and so a group) of its own below.
    if (!boxed) setpgid(0, 0);
    if (input) {
      dup2(in_p[0], 0);
    } else {
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0 && devnull != 0) {
        dup2(devnull, 0);
        close(devnull);
      }
    }
    dup2(out_p[1], 1);
    dup2(err_p[1], 2);
    if (hand_in.empty()) {
      close_child_fds(3);
    } else if (!hand_child_fds(hand_in.data(), static_cast<int>(hand_in.size()), kFirstHandedFd)) {
      static const char why[] = "The program could not be handed its file.\n";
      const ssize_t w = write(2, why, sizeof why - 1);
      (void)w;
      _exit(126);
    }
    // The box's image goes on kBoxImageFd, below the handed descriptors.
    if (boxed) box_child_side();
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (program.empty()) _exit(127);
    execve(program.c_str(), c_args.data(), c_env.data());
    _exit(127);
  }
  close(out_p[1]);
  close(err_p[1]);
  if (input) close(in_p[0]);
  if (pid < 0) {
    close(out_p[0]);
    close(err_p[0]);
    if (input) close(in_p[1]);
    res.err = "fork failed";
    return res;
  }
  // A project deleted meanwhile: the command is ended at once and the run
  // ends as a killed one.
  if (life) life_join(*life, pid);
  if (input) {
    try {
      std::thread(write_input, in_p[1], *input).detach();
    } catch (...) {
      close(in_p[1]);  // the child then reads end of file at once
    }
  }

  int fds[2] = {out_p[0], err_p[0]};
  std::string* sinks[2] = {&res.out, &res.err};
  const auto start = Clock::now();
  const int64_t limit_ms = static_cast<int64_t>(timeout_seconds) * 1000;
  bool ended = false;
  Clock::time_point ended_at;
  char buf[16384];
  while (fds[0] >= 0 || fds[1] >= 0) {
    struct pollfd pf[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      pf[n].fd = fds[i];
      pf[n].events = POLLIN;
      pf[n].revents = 0;
      which[n] = i;
      ++n;
    }
    int r = poll(pf, n, 200);
    if (r < 0 && errno != EINTR) break;
    for (nfds_t k = 0; r > 0 && k < n; ++k) {
      if (!(pf[k].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) continue;
      int i = which[k];
      ssize_t got = read(fds[i], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close_fd(fds[i]);
        continue;
      }
      std::string& sink = *sinks[i];
      if (i == 0 && sink.size() + static_cast<size_t>(got) > max_bytes) res.too_large = true;
      if (sink.size() < max_bytes)
        sink.append(buf, std::min(static_cast<size_t>(got), max_bytes - sink.size()));
    }
    if (res.too_large && stop_past_cap) break;
    if (ms_since(start) > limit_ms) {
      res.timed_out = true;
      break;
    }
    if (client_fd >= 0 && client_gone(client_fd)) {
      res.client_gone = true;
      break;
    }
    if (!ended) {
      if (child_ended(pid)) {
        ended = true;
        ended_at = Clock::now();
      }
    } else if (ms_since(ended_at) > kLeftoverGraceMs) {
      // Descendants that still hold the pipes are not waited for.
      break;
    }
  }
  const bool cut = res.too_large && stop_past_cap;
  if (!res.timed_out && !res.client_gone && !cut && !ended) {
    // A child that closed its output and goes on: no poll wakes this loop, so
    // the client is asked about every 99 ms.
    for (int round = 1; !child_ended(pid); ++round) {
      if (ms_since(start) > limit_ms) {
        res.timed_out = true;
        break;
      }
      if (client_fd >= 0 && round % 33 == 0 && client_gone(client_fd)) {
        res.client_gone = true;
        break;
      }
      usleep(3000);
    }
  }
  // The keeper is not reaped yet, so its id still belongs to it.
  end_kept_child(pid, SIGKILL, 0);
  close_fd(fds[0]);
  close_fd(fds[1]);
  if (life) {
    wait_child_ended(pid);
    life_leave(*life, pid);
  }
  int status = 0;
  pid_t w;
  do {
    w = waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  if (res.timed_out || res.client_gone || cut || w != pid || !WIFEXITED(status))
    res.code = -1;
  else
    res.code = WEXITSTATUS(status);
  return res;
}
