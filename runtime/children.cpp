// The tool's hold on everything it starts: the subreaper, the signal
// handlers that end the tree before the tool goes, and the sweeps. The
// sweeps read /proc with plain system calls and fixed buffers, so that the
// signal handlers may run them.
#include "runtime/children.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace vevazizov {

namespace {

// Children that a runner owns right now (0: a free place). A tool runs a few
// at a time; a full table only means a child can be taken for an orphan
// while its runner waits, which the table's size keeps out of reach.
constexpr int kOwned = 1024;
std::atomic<pid_t> g_owned[kOwned];
std::atomic<bool> g_started{false};
pthread_mutex_t g_start_lock = PTHREAD_MUTEX_INITIALIZER;

// How many processes one sweep takes in; a round past this finds the rest
// the next time.
constexpr int kTreeCap = 4096;
// Rounds of a whole sweep, and the time it may take: a helper that forks as
// fast as it can still cannot hold the tool past these.
constexpr int kRounds = 64;
constexpr int64_t kSweepMs = 5000;

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void pause_ms(long ms) {
  timespec t = {0, ms * 1000 * 1000};
  nanosleep(&t, nullptr);
}

// A path built without the allocator or stdio.
struct PathBuf {
  char s[96];
  int n = 0;
  void add(const char* t) {
    while (*t && n < int(sizeof s) - 1) s[n++] = *t++;
    s[n] = 0;
  }
  void add_num(long v) {
    char d[24];
    int k = 0;
    do {
      d[k++] = char('0' + v % 10);
      v /= 10;
    } while (v && k < 23);
    while (k && n < int(sizeof s) - 1) s[n++] = d[--k];
    s[n] = 0;
  }
};

bool listed(const pid_t* list, int n, pid_t p) {
  for (int i = 0; i < n; ++i)
    if (list[i] == p) return true;
  return false;
}

// Appends the pids of one children file to list (those not in it yet),
// stopping each when `stop`; returns false once the list is full.
bool read_children_file(const char* path, pid_t* list, int& n, int cap, bool stop) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  bool room = true;
  long cur = -1;
  auto take = [&] {
    if (cur > 0 && !listed(list, n, pid_t(cur))) {
      if (n >= cap) {
        room = false;
      } else {
        if (stop) kill(pid_t(cur), SIGSTOP);
        list[n++] = pid_t(cur);
      }
    }
    cur = -1;
  };
  char buf[4096];
  for (;;) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // A number cut by the end of one piece goes on in the next.
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        cur = (cur < 0 ? 0 : cur * 10) + (buf[i] - '0');
      } else {
        take();
      }
    }
  }
  take();
  close(fd);
  return room;
}

struct Dirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Everything below list[from..n) into the list too, each stopped as found.
void take_below(pid_t* list, int& n, int from, int cap) {
  for (int i = from; i < n; ++i) read_children(list[i], list, n, cap, true);
}

bool owned(pid_t p) {
  for (int i = 0; i < kOwned; ++i)
    if (g_owned[i].load(std::memory_order_relaxed) == p) return true;
  return false;
}

// Every signal whose default ends the process, the core-dumping ones
// included: a helper must not outlive the tool whichever of them ends it
// (Ctrl-\ sends SIGQUIT, a timer SIGALRM, an abort SIGABRT, a reader gone
// SIGPIPE, a crash SIGSEGV, SIGBUS, SIGFPE or SIGILL, a CPU or file size
// limit SIGXCPU or SIGXFSZ). The real-time signals, SIGRTMIN to SIGRTMAX,
// end it too; their numbers are the C library's to say, so they are added
// when the handlers are set up.
constexpr int kEndSignals[] = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT, SIGALRM,   SIGUSR1, SIGUSR2, SIGPIPE,
                               SIGABRT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT,
                               SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGTRAP,   SIGSYS};

template <class F>
void each_end_signal(F&& f) {
  for (int sig : kEndSignals) f(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

// 0 until a handler starts the sweep, 1 while it runs, 2 once it is done.
std::atomic<int> g_sweep{0};

void on_end_signal(int sig) {
  const int saved = errno;
  int idle = 0;
  if (g_sweep.compare_exchange_strong(idle, 1)) {
    end_descendants();
    g_sweep.store(2);
  } else {
    // Another thread took a signal first and is sweeping: the tool ends once
    // that is done, by whichever signal is raised first.
    const int64_t until = now_ms() + kSweepMs + 1000;
    while (g_sweep.load() != 2 && now_ms() < until) pause_ms(2);
  }
  // The tool ends the way the signal ends it, with a core where the signal
  // writes one: the default back, the signal let through, and raised again.
  // A fault the kernel raised would come again at the same instruction; a
  // signal sent from outside would not, so it is raised here either way.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  errno = saved;
}

void at_exit_sweep() { end_descendants(); }

// A stack of its own for the handlers in the calling thread, so that a
// stack overflow (SIGSEGV with no room left to run a handler) still sweeps.
// The sweep takes about ten kilobytes of it. A thread that ends gives its
// stack back.
constexpr size_t kAltStack = size_t(64) << 10;

struct AltStack {
  void* mem = nullptr;
  ~AltStack() {
    if (!mem) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(mem, kAltStack);
  }
};

void ensure_alt_stack() {
  thread_local AltStack own;
  thread_local bool asked = false;
  if (asked) return;
  asked = true;
  stack_t cur{};
  // One the thread already has (set by someone else) is kept.
  if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE)) return;
  void* mem = mmap(nullptr, kAltStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = kAltStack;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(mem, kAltStack);
    return;
  }
  own.mem = mem;
}

// Once per process, with the start lock held.
void take_part() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct sigaction sa {};
  sa.sa_handler = on_end_signal;
  // One sweep at a time: the others wait until it is done.
  sigemptyset(&sa.sa_mask);
  each_end_signal([&](int other) { sigaddset(&sa.sa_mask, other); });
  // The handler stays while the sweep runs, so the same signal sent again
  // waits for it instead of ending the tool half way; it puts the default
  // back itself just before the tool ends.
  sa.sa_flags = SA_ONSTACK;
  each_end_signal([&](int sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) return;
    // An ignored signal stays ignored (a run under nohup), and a handler the
    // tool set up itself stays its own: it ends the run its own way, and the
    // end of the run sweeps.
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
    sigaction(sig, &sa, nullptr);
  });
  std::atexit(at_exit_sweep);
}

}  // namespace

bool read_children(pid_t who, pid_t* list, int& n, int cap, bool stop) {
  PathBuf dir;
  dir.add("/proc/");
  if (who == 0) {
    dir.add("self");
  } else {
    dir.add_num(who);
  }
  dir.add("/task");
  int fd = open(dir.s, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  alignas(8) char buf[4096];
  bool room = true;
  for (;;) {
    long got = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      const Dirent64* d = reinterpret_cast<const Dirent64*>(buf + off);
      off += d->reclen;
      if (d->name[0] < '0' || d->name[0] > '9') continue;
      PathBuf p = dir;
      p.add("/");
      p.add(d->name);
      p.add("/children");
      if (!read_children_file(p.s, list, n, cap, stop)) room = false;
    }
  }
  close(fd);
  return room;
}

ChildStart::ChildStart() {
  pthread_mutex_lock(&g_start_lock);
  // Each thread that starts a child gets the handlers' own stack: the
  // thread a crash comes in is most likely one that runs children.
  ensure_alt_stack();
  if (!g_started.load()) {
    take_part();
    g_started.store(true);
  }
}

ChildStart::~ChildStart() {
  if (held_) pthread_mutex_unlock(&g_start_lock);
}

void ChildStart::started(pid_t pid) {
  for (int i = 0; pid > 0 && i < kOwned; ++i) {
    pid_t free_place = 0;
    if (g_owned[i].compare_exchange_strong(free_place, pid)) break;
  }
  if (held_) pthread_mutex_unlock(&g_start_lock);
  held_ = false;
}

void child_done(pid_t pid) {
  if (pid <= 0) return;
  for (int i = 0; i < kOwned; ++i) {
    pid_t p = pid;
    if (g_owned[i].compare_exchange_strong(p, 0)) return;
  }
}

bool started_children() { return g_started.load(); }

void end_tree(pid_t pid) {
  if (pid <= 0) return;
  static thread_local pid_t list[kTreeCap];
  int n = 0;
  kill(pid, SIGSTOP);
  list[n++] = pid;
  take_below(list, n, 0, kTreeCap);
  kill(-pid, SIGKILL);
  for (int i = 0; i < n; ++i) kill(list[i], SIGKILL);
}

void end_orphans() {
  if (!started_children()) return;
  static thread_local pid_t list[kTreeCap];
  static thread_local pid_t direct[kTreeCap];
  int n = 0;
  {
    pthread_mutex_lock(&g_start_lock);
    int nd = 0;
    read_children(0, direct, nd, kTreeCap, false);
    for (int i = 0; i < nd; ++i) {
      if (owned(direct[i])) continue;
      kill(direct[i], SIGSTOP);
      list[n++] = direct[i];
    }
    pthread_mutex_unlock(&g_start_lock);
  }
  if (n == 0) return;
  take_below(list, n, 0, kTreeCap);
  for (int i = 0; i < n; ++i) kill(list[i], SIGKILL);
  // Each is reaped here once it has come to this process (its parent gone),
  // or is gone; a runner's own child is never waited for here.
  const int64_t until = now_ms() + 2000;
  for (;;) {
    bool left = false;
    for (int i = 0; i < n; ++i) {
      if (list[i] == 0) continue;
      pid_t w = waitpid(list[i], nullptr, WNOHANG);
      if (w == list[i] || (w < 0 && errno == ECHILD && kill(list[i], 0) != 0)) {
        list[i] = 0;
        continue;
      }
      left = true;
    }
    if (!left || now_ms() >= until) break;
    pause_ms(2);
  }
}

void end_descendants() {
  if (!g_started.load()) return;
  static pid_t list[kTreeCap];
  const int64_t until = now_ms() + kSweepMs;
  for (int round = 0; round < kRounds && now_ms() < until; ++round) {
    int n = 0;
    read_children(0, list, n, kTreeCap, true);
    take_below(list, n, 0, kTreeCap);
    // Reap what has already ended, and see whether anything is left.
    bool alive = n > 0;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (!alive) break;
    for (int i = 0; i < n; ++i) kill(list[i], SIGKILL);
    // The killed go, their orphans come to this process: reap until no
    // child is left or a moment has passed, then look again.
    const int64_t round_end = now_ms() + 200;
    for (;;) {
      pid_t w = waitpid(-1, nullptr, WNOHANG);
      if (w > 0) continue;
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 || now_ms() >= round_end) break;
      pause_ms(1);
    }
  }
}

}  // namespace vevazizov
