#include "server/base/base.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "runtime/children.h"

namespace {

// Closes first..last; close_range where the kernel has it (5.9), else one by
// one up to the descriptor limit.
void close_fd_range(int first, unsigned last) {
  if (first < 0 || static_cast<unsigned>(first) > last) return;
  if (syscall(SYS_close_range, static_cast<unsigned>(first), last, 0) == 0) return;
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (long fd = first; fd < max && static_cast<unsigned long>(fd) <= last; ++fd) close(static_cast<int>(fd));
}

rlimit g_child_nofile{};

void default_signal_actions() {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);
}

// The rest of what fork_child gives a child before it goes on.
void start_child_side() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (g_child_nofile.rlim_cur != 0) setrlimit(RLIMIT_NOFILE, &g_child_nofile);
}

}  // namespace

void close_child_fds(int first) { close_fd_range(first, ~0U); }

bool hand_child_fds(const int* fds, int n, int first) {
  constexpr int kMaxHanded = 8;
  if (n < 0 || n > kMaxHanded || first < 3) return false;
  // Copied above every place first, so placing one never closes another
  // that has yet to be placed.
  int above[kMaxHanded];
  for (int i = 0; i < n; ++i) {
    above[i] = fcntl(fds[i], F_DUPFD, first + n);
    if (above[i] < 0) return false;
  }
  // dup2 leaves the new descriptor without close-on-exec: the program keeps it.
  for (int i = 0; i < n; ++i)
    if (dup2(above[i], first + i) != first + i) return false;
  close_fd_range(3, static_cast<unsigned>(first - 1));
  close_fd_range(first + n, ~0U);
  return true;
}

pid_t plain_fork() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  return _Fork();
#else
  return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
}

size_t put_decimal(char* out, long long v) {
  char digits[24];
  size_t n = 0;
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  size_t k = 0;
  if (v < 0) out[k++] = '-';
  while (n) out[k++] = digits[--n];
  return k;
}

void set_child_open_file_limit(unsigned long soft, unsigned long hard) {
  g_child_nofile.rlim_cur = soft;
  g_child_nofile.rlim_max = hard;
}

pid_t fork_child() {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = fork();
  if (pid == 0) {
    default_signal_actions();
    start_child_side();
    return 0;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return pid;
}

bool child_ended(pid_t pid) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  int r;
  do {
    r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  return r < 0 || info.si_pid == pid;
}

void wait_child_ended(pid_t pid) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

// ---------------------------------------------------------------------------
// Kept children. Everything from the fork of the keeper on runs in a copy of
// a threaded process that never calls exec: only system calls and plain code,
// no allocation, no locks, no stdio.

namespace {

// The keepers' two pipes. The server holds the only write end of `life`
// that outlives a fork, so its read end, which every keeper watches, reports
// the server's end however that comes. Every keeper holds the write end of
// `done`, so its read end reports end of file once every keeper has gone.
struct Lifeline {
  int life_read = -1;
  int life_write = -1;
  int done_read = -1;
  int done_write = -1;
};
std::mutex g_life_mu;
Lifeline g_life;           // guarded by g_life_mu
bool g_life_made = false;  // guarded by g_life_mu
bool g_life_cut = false;   // guarded by g_life_mu

// The grace of a tree when the server has gone, or when someone else sends
// the keeper a termination signal.
constexpr int kServerGoneGraceMs = 500;
constexpr int kOutsideGraceMs = 500;
// How often a kill round runs while some of the tree remains (what lay below
// the processes a round killed comes up to the keeper as they end).
constexpr int kKillRoundMs = 10;
constexpr int kMaxGraceMs = 60000;

// The server's requests: a queued real-time signal, so two requests in a row
// both arrive, whose value holds the first signal and the grace.
int request_signal() { return SIGRTMIN + 2; }

// The descriptor moved to 3 or above when it is one of 0 to 2 (a server
// started with one of them closed), where a keeper puts /dev/null.
int above_standard_fds(int fd) {
  if (fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

struct KeeperPlan {
  int life_fd;
  int done_fd;
  int request_sig;
  int linger_ms;
};

int64_t mono_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The tree as the keeper sees it: the children of a process as the kernel
// lists them (/proc/<pid>/task/<tid>/children), not a list of the whole
// system, which a process that forks and exits outruns (that list is only
// the fallback of a kernel built without children lists). Filled by keepers
// only, so the server never touches these pages.
constexpr int kMaxTree = 16384;
pid_t g_tree[kMaxTree];         // the keeper (first) and its descendants
pid_t g_tree_parent[kMaxTree];  // the parent each was found below
constexpr int kMaxRound = kMaxTree;
pid_t g_stopped[kMaxRound];  // the tree as a kill round has stopped it
// Whether the kernel lists children (it may be built without); set by each
// keeper as it starts.
bool g_children_listed = true;
// The keeper's copy of the server's standard error, for its one note.
int g_note_fd = -1;

// Looks of one kill round for children that came while it stopped the
// others, and how long kill rounds go on while something of the tree is
// still there (a process stuck in the kernel ends only when it comes out).
constexpr int kMaxLooks = 64;
constexpr int kKillRoundsBoundMs = 10000;

// The path /proc/<pid>/<rest> into out (room for 64 bytes).
void proc_path(char* out, pid_t pid, const char* rest) {
  memcpy(out, "/proc/", 6);
  size_t k = 6 + put_decimal(out + 6, pid);
  out[k++] = '/';
  const size_t n = strlen(rest);
  memcpy(out + k, rest, n + 1);
}

// The parent of a process from /proc/<pid>/stat; -1 when it has gone.
pid_t parent_of(pid_t pid) {
  char path[64];
  proc_path(path, pid, "stat");
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[512];
  ssize_t got;
  do {
    got = read(fd, buf, sizeof buf);
  } while (got < 0 && errno == EINTR);
  close(fd);
  // "pid (name) state parent ...": the name may hold any byte, ")" too.
  ssize_t close_at = -1;
  for (ssize_t i = 0; i < got; ++i)
    if (buf[i] == ')') close_at = i;
  if (close_at < 0) return -1;
  ssize_t i = close_at + 4;
  pid_t parent = 0;
  bool any = false;
  for (; i < got && buf[i] >= '0' && buf[i] <= '9'; ++i, any = true) parent = parent * 10 + (buf[i] - '0');
  return any ? parent : -1;
}

bool listed(const pid_t* list, int count, pid_t pid) {
  for (int i = 0; i < count; ++i)
    if (list[i] == pid) return true;
  return false;
}

// Where the kernel does not list children: every process of the system whose
// parent is pid (slow, and only a fallback).
int scan_children(pid_t of, pid_t* out, int n, int cap) {
  int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return n;
  alignas(dirent64) char buf[16384];
  for (;;) {
    long got = syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      const dirent64* d = reinterpret_cast<const dirent64*>(buf + off);
      off += d->d_reclen;
      pid_t pid = 0;
      const char* s = d->d_name;
      if (*s < '1' || *s > '9') continue;
      for (; *s >= '0' && *s <= '9'; ++s) pid = pid * 10 + (*s - '0');
      if (*s || n >= cap || parent_of(pid) != of || listed(out, n, pid)) continue;
      out[n++] = pid;
    }
  }
  close(dir);
  return n;
}

// Appends the children of every thread of pid to out[n..cap) (those not in
// it yet), each stopped with SIGSTOP as it is found when `stop`; the new n.
int children_of(pid_t pid, pid_t* out, int n, int cap, bool stop = false) {
  if (!g_children_listed) {
    const int before = n;
    n = scan_children(pid, out, n, cap);
    for (int i = before; stop && i < n; ++i) kill(out[i], SIGSTOP);
    return n;
  }
  vevazizov::read_children(pid, out, n, cap, stop);
  return n;
}

// The keeper's descendants into g_tree after the keeper itself, each with
// the parent it was found below; their count with the keeper.
int find_tree(pid_t self) {
  int members = 0;
  g_tree[0] = self;
  g_tree_parent[0] = 0;
  members = 1;
  for (int i = 0; i < members && members < kMaxTree; ++i) {
    const int before = members;
    members = children_of(g_tree[i], g_tree, members, kMaxTree);
    for (int j = before; j < members; ++j) g_tree_parent[j] = g_tree[i];
  }
  return members;
}

// Signals a descendant, checked against the reuse of its id: the process is
// pinned first, then looked at again, and signalled only while its parent is
// still the one it was found below, or the keeper (where it went when that
// parent ended).
void signal_member(pid_t self, pid_t pid, pid_t parent, int sig) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    const pid_t now = parent_of(pid);
    if (now == parent || now == self) syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
    close(fd);
    return;
  }
  if (errno != ENOSYS) return;  // gone
#endif
  kill(pid, sig);
}

// The first signal of an end (SIGTERM, SIGHUP), to every process of the tree
// at once, so each may end in its own way.
void signal_tree(pid_t self, int sig) {
  const int members = find_tree(self);
  for (int i = 1; i < members; ++i) {
    signal_member(self, g_tree[i], g_tree_parent[i], sig);
    // A stopped process acts on its signal only once it runs again.
    signal_member(self, g_tree[i], g_tree_parent[i], SIGCONT);
  }
}

// One kill round, over the keeper's whole tree: every child of the keeper,
// and below each its children, theirs and so on, each stopped as it is found
// and so before its own children are read. A stopped process cannot fork,
// so no depth outruns the round (a fork that was past its last check when
// the stop came leaves a child that the next round finds). The keeper is
// the tree's subreaper, so the orphans of a process that forked and exited
// meanwhile come to the keeper as its own children: the round looks again
// at the keeper's children until a look finds no new one, and only then
// kills them all, a whole chain at once however deep. A listed process is
// reaped only by a parent that is stopped, or by the keeper between rounds,
// so these signals go by id. The count found.
int kill_round(pid_t self) {
  int stopped = 0;
  for (int look = 0; look < kMaxLooks && stopped < kMaxRound; ++look) {
    const int before = stopped;
    stopped = children_of(self, g_stopped, stopped, kMaxRound, true);
    if (stopped == before) break;
    for (int i = before; i < stopped && stopped < kMaxRound; ++i)
      stopped = children_of(g_stopped[i], g_stopped, stopped, kMaxRound, true);
  }
  for (int i = 0; i < stopped; ++i) kill(g_stopped[i], SIGKILL);
  return stopped;
}

// A line to the server's standard error, the keeper's only note: kill rounds
// that reached their bound with something of the tree still there.
void note_rounds_bound(pid_t self, int left) {
  if (g_note_fd < 0) return;
  char line[200];
  size_t k = 0;
  auto put = [&](const char* s) {
    const size_t n = strlen(s);
    memcpy(line + k, s, n);
    k += n;
  };
  put("zolva-keeper ");
  k += put_decimal(line + k, self);
  put(": ");
  k += put_decimal(line + k, left);
  put(" process(es) of its tree still there after ");
  k += put_decimal(line + k, kKillRoundsBoundMs / 1000);
  put(" s of kill rounds; leaving them to the system\n");
  ssize_t w;
  do {
    w = write(g_note_fd, line, k);
  } while (w < 0 && errno == EINTR);
}

// Ends the keeper as the command ended: with its exit status, or by its
// signal (without a core dump of the keeper).
[[noreturn]] void exit_as(pid_t self, bool ended, int status) {
  if (ended && WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    kill(self, sig);
    _exit(128 + sig);
  }
  _exit(ended && WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

[[noreturn]] void keeper_main(pid_t self, pid_t command, const KeeperPlan& plan) {
  // Nothing of the server stays open here but the two pipe ends and a copy of
  // its standard error for the keeper's note: no client's socket, no pipe of
  // another child.
  int keep[2] = {std::min(plan.life_fd, plan.done_fd), std::max(plan.life_fd, plan.done_fd)};
  int from = 3;
  for (int fd : keep) {
    if (fd < from) continue;
    close_fd_range(from, static_cast<unsigned>(fd - 1));
    from = fd + 1;
  }
  close_fd_range(from, ~0U);
  g_note_fd = fcntl(2, F_DUPFD_CLOEXEC, 3);
  {
    char rest[40] = "task/";
    const size_t k = 5 + put_decimal(rest + 5, self);
    memcpy(rest + k, "/children", 10);
    char path[64];
    proc_path(path, self, rest);
    g_children_listed = access(path, R_OK) == 0;
  }
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0)
    for (int fd = 0; fd < 3; ++fd) dup2(null_fd, fd);

  // Every signal is blocked since the fork; these are read from a descriptor.
  sigset_t watch;
  sigemptyset(&watch);
  for (int s : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, plan.request_sig}) sigaddset(&watch, s);
  const int sfd = signalfd(-1, &watch, SFD_NONBLOCK | SFD_CLOEXEC);

  int status = 0;
  bool command_ended = false;
  int64_t kill_at = -1;  // when what is left gets SIGKILL; -1: not planned
  int64_t rounds_from = -1;  // when the first kill round ran
  int life = plan.life_fd;
  auto kill_by = [&](int64_t at) { kill_at = kill_at < 0 ? at : std::min(kill_at, at); };
  auto end_tree = [&](int first, int grace_ms) {
    if (first > 0 && first != SIGKILL) signal_tree(self, first);
    kill_by(mono_ms() + (first == SIGKILL ? 0 : grace_ms));
  };
  // Without a way to hear requests the tree cannot be ended on request: it
  // is ended now.
  if (sfd < 0) end_tree(SIGKILL, 0);

  for (;;) {
    for (;;) {
      int st = 0;
      const pid_t p = waitpid(-1, &st, WNOHANG);
      if (p > 0) {
        if (p == command) {
          status = st;
          command_ended = true;
          if (plan.linger_ms >= 0) kill_by(mono_ms() + plan.linger_ms);
        }
        continue;
      }
      if (p < 0 && errno == EINTR) continue;
      // Nothing of the tree is left: every orphan of it came to this process.
      if (p < 0) exit_as(self, command_ended, status);
      break;
    }
    const int64_t now = mono_ms();
    if (kill_at >= 0 && now >= kill_at) {
      if (rounds_from < 0) rounds_from = now;
      const int found = kill_round(self);
      if (found > 0 && now - rounds_from >= kKillRoundsBoundMs) {
        // Killed already and still there: stuck in the kernel, they end
        // when they come out of it, this keeper or not.
        note_rounds_bound(self, found);
        exit_as(self, true, command_ended ? status : SIGKILL);
      }
      kill_at = now + kKillRoundMs;
    }
    pollfd pf[2] = {{sfd, POLLIN, 0}, {life, POLLIN, 0}};
    const int timeout = kill_at < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, kill_at - now));
    const int r = poll(pf, life >= 0 ? 2 : 1, timeout);
    if (r < 0) {
      if (errno != EINTR) end_tree(SIGKILL, 0);
      continue;
    }
    if (life >= 0 && pf[1].revents) {
      life = -1;
      end_tree(SIGTERM, kServerGoneGraceMs);
    }
    if (!(pf[0].revents & POLLIN)) continue;
    signalfd_siginfo si[8];
    ssize_t got;
    while ((got = read(sfd, si, sizeof si)) > 0) {
      for (size_t i = 0; i < static_cast<size_t>(got) / sizeof si[0]; ++i) {
        const int sig = static_cast<int>(si[i].ssi_signo);
        if (sig == SIGCHLD) continue;  // reaped at the top of the loop
        if (sig == plan.request_sig && si[i].ssi_code == SI_QUEUE)
          end_tree(si[i].ssi_int & 0xFF, si[i].ssi_int >> 8);
        else if (sig != plan.request_sig)
          end_tree(sig, kOutsideGraceMs);
      }
    }
  }
}

}  // namespace

pid_t fork_kept_child(int linger_ms) {
  // Held across the fork, so the pipe ends the keeper is told about are the
  // ones it inherits (end_kept_children closes them under this lock).
  g_life_mu.lock();
  if (!g_life_made) {
    g_life_made = true;
    int life[2], done[2];
    if (pipe2(life, O_CLOEXEC) == 0) {
      g_life.life_read = above_standard_fds(life[0]);
      g_life.life_write = above_standard_fds(life[1]);
    }
    if (pipe2(done, O_CLOEXEC) == 0) {
      g_life.done_read = above_standard_fds(done[0]);
      g_life.done_write = above_standard_fds(done[1]);
    }
  }
  const KeeperPlan plan{g_life.life_read, g_life.done_write, request_signal(), linger_ms};
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    // The keeper: signals stay blocked, their actions back to the defaults
    // (only the mirrored end of the command takes one).
    default_signal_actions();
    const pid_t self = getpid();
    prctl(PR_SET_NAME, "zolva-keeper", 0, 0, 0);  // so a process list tells it apart
    setpgid(0, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    const pid_t command = plain_fork();
    if (command == 0) {
      // Ends with the keeper, also when the keeper has gone already.
      prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
      if (getppid() != self) _exit(127);
      start_child_side();
      return 0;
    }
    if (command < 0) _exit(127);
    keeper_main(self, command, plan);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  g_life_mu.unlock();
  return pid;
}

void end_kept_child(pid_t keeper, int first, int grace_ms) {
  if (keeper <= 0) return;
  union sigval v;
  v.sival_int = (first & 0xFF) | (std::clamp(grace_ms, 0, kMaxGraceMs) << 8);
  // A full queue of signals: a plain termination signal still ends the tree.
  if (sigqueue(keeper, request_signal(), v) != 0 && errno == EAGAIN) kill(keeper, first == SIGHUP ? SIGHUP : SIGTERM);
}

void reap_kept_child(pid_t keeper, int wait_ms) {
  if (keeper <= 0) return;
  const int64_t deadline = mono_ms() + wait_ms;
  while (!child_ended(keeper) && mono_ms() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto reap = [keeper] {
    while (waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
    }
  };
  if (child_ended(keeper)) {
    reap();
    return;
  }
  // A keeper that has not ended yet is reaped by a thread of its own, not
  // by the caller's.
  try {
    std::thread(reap).detach();
  } catch (...) {
    reap();
  }
}

void end_kept_children(int wait_ms) {
  int done_read = -1;
  {
    std::lock_guard<std::mutex> lock(g_life_mu);
    if (g_life_cut) return;
    g_life_cut = true;
    if (!g_life_made) return;
    for (int* fd : {&g_life.life_write, &g_life.done_write}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    done_read = g_life.done_read;
  }
  if (done_read < 0) return;
  const int64_t deadline = mono_ms() + wait_ms;
  for (;;) {
    const int64_t left = deadline - mono_ms();
    if (left <= 0) return;
    pollfd pf = {done_read, POLLIN, 0};
    const int r = poll(&pf, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    char b;
    if (read(done_read, &b, 1) <= 0) return;  // every keeper has gone
  }
}
