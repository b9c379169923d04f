// Interactive shells on pseudo-terminals: opening, the reader thread, input,
// window size and killing.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "server/base/base.h"
#include "server/ide/ide.h"

std::map<std::string, std::shared_ptr<Term>> g_terms;
std::mutex g_terms_mutex;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxTerms = 8;
// Terminals being opened hold a place, so concurrent opens cannot pass the limit.
size_t g_terms_opening = 0;  // guarded by g_terms_mutex

// How long an ended terminal stays in the table for late streams.
constexpr auto kLinger = std::chrono::seconds(60);
// Output still arriving after the shell has gone is read this long; a
// background job that keeps the terminal open must not keep it for ever.
constexpr auto kDrainAfterEnd = std::chrono::milliseconds(400);
// A shell that does not read its input makes a write wait at most this long.
constexpr auto kInputWait = std::chrono::seconds(10);

const char kPrompt[] = R"(PS1=\[\e[38;5;141m\]zolva\[\e[0m\]:\[\e[38;5;75m\]\w\[\e[0m\]$ )";

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Gives the place taken by an opening terminal back on every way out.
struct OpeningSlot {
  ~OpeningSlot() {
    std::lock_guard<std::mutex> lock(g_terms_mutex);
    --g_terms_opening;
  }
};

// Copies the terminal's output into its buffer until every holder of the
// terminal has gone, or shortly after the shell has.
void pump_terminal(const std::shared_ptr<Term>& t) {
  char buf[16384];
  bool ended = false;
  Clock::time_point ended_at;
  for (;;) {
    struct pollfd pf = {t->master_fd, POLLIN, 0};
    int r = poll(&pf, 1, 200);
    if (r < 0 && errno != EINTR) break;
    if (r > 0) {
      ssize_t n = read(t->master_fd, buf, sizeof buf);
      if (n > 0) {
        t->out.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;  // the master reports an error once every holder of the terminal has gone
      }
    }
    if (!ended) {
      if (child_ended(t->pid)) {
        ended = true;
        ended_at = Clock::now();
      }
    } else if (Clock::now() - ended_at > kDrainAfterEnd) {
      break;
    }
  }
}

// Records the shell's end and closes the terminal.
void finish_terminal(const std::shared_ptr<Term>& t) {
  wait_child_ended(t->pid);
  if (t->life) life_leave(*t->life, t->pid);
  {
    // Reaped under the buffer's mutex together with done, so term_kill, which
    // checks done under the same mutex, never signals a reused process id.
    std::lock_guard<std::mutex> lock(t->out.mutex);
    int status = 0;
    pid_t w;
    do {
      w = waitpid(t->pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    t->out.done = true;
    t->out.code = (w == t->pid && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    t->out.cv.notify_all();
  }
  std::lock_guard<std::mutex> lock(t->fd_mutex);
  close(t->master_fd);
  t->closed = true;
}

void terminal_thread(std::shared_ptr<Term> t) {
  try {
    pump_terminal(t);
  } catch (...) {
  }
  try {
    finish_terminal(t);
  } catch (...) {
  }
  try {
    std::this_thread::sleep_for(kLinger);
    std::lock_guard<std::mutex> lock(g_terms_mutex);
    auto it = g_terms.find(t->id);
    if (it != g_terms.end() && it->second == t) g_terms.erase(it);
  } catch (...) {
  }
}

}  // namespace

std::shared_ptr<Term> term_open(const std::string& project, const std::string& dir, int cols, int rows,
                                std::string& err) {
  {
    std::lock_guard<std::mutex> lock(g_terms_mutex);
    if (g_terms.size() + g_terms_opening >= kMaxTerms) {
      err = "Too many terminals are open. Close one first.";
      return nullptr;
    }
    ++g_terms_opening;
  }
  OpeningSlot slot;
  auto t = std::make_shared<Term>();
  t->id = random_hex(12);
  t->project = project;
  t->life = project_life(project);
  t->last_seen = mono_seconds();

  struct winsize ws;
  memset(&ws, 0, sizeof ws);
  ws.ws_col = static_cast<unsigned short>(clamp_int(cols, 20, 400));
  ws.ws_row = static_cast<unsigned short>(clamp_int(rows, 5, 200));
  std::vector<std::string> env = ide_env(
      dir, {"TERM=xterm-256color", "COLORTERM=truecolor", kPrompt, "PROMPT_DIRTRIM=2", "ZOLVA_PROJECT=" + project});
  std::vector<std::string> args = {"bash", "--noprofile", "--norc", "-i"};
  std::vector<char*> c_args = cstrings(args);
  std::vector<char*> c_env = cstrings(env);

  // The pair is opened close-on-exec from the start, so no child started by
  // another thread meanwhile inherits it.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  int slave = -1;
  char name[128];
  if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 && ptsname_r(master, name, sizeof name) == 0)
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0 || ioctl(slave, TIOCSWINSZ, &ws) != 0) {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
    err = "Could not start a terminal.";
    return nullptr;
  }

  // What the shell leaves behind once it has ended (a job started with &)
  // ends with it, when the output has been drained.
  pid_t pid = fork_kept_child(static_cast<int>(kDrainAfterEnd.count()));
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    close_child_fds(3);
    child_limits();
    execve("/bin/bash", c_args.data(), c_env.data());
    _exit(127);
  }
  close(slave);
  if (pid < 0) {
    close(master);
    err = "Could not start a terminal.";
    return nullptr;
  }
  // Non-blocking: a shell that stops reading must not hold a request thread
  // (and the descriptor's lock) in a write.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  t->master_fd = master;
  t->pid = pid;
  if (!life_join(*t->life, pid)) {
    // Its project is being deleted or renamed: the shell was ended at once.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(master);
    err = "The project was deleted or renamed while its terminal was opening.";
    return nullptr;
  }
  try {
    std::thread(terminal_thread, t).detach();
  } catch (...) {
    end_kept_child(pid, SIGKILL, 0);
    wait_child_ended(pid);
    life_leave(*t->life, pid);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(master);
    err = "Could not start a terminal.";
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(g_terms_mutex);
    g_terms[t->id] = t;
  }
  // The project's end began after the shell joined its life and looked at
  // the table before the terminal was in it: it leaves the table again.
  if (life_ended(life_id(*t->life))) {
    {
      std::lock_guard<std::mutex> lock(g_terms_mutex);
      g_terms.erase(t->id);
    }
    err = "The project was deleted or renamed while its terminal was opening.";
    return nullptr;
  }
  return t;
}

void term_write(const std::shared_ptr<Term>& t, const std::string& data) {
  size_t off = 0;
  const auto start = Clock::now();
  while (off < data.size()) {
    {
      std::lock_guard<std::mutex> lock(t->fd_mutex);
      if (t->closed) return;
      ssize_t n = write(t->master_fd, data.data() + off, data.size() - off);
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
    }
    // The input queue is full: give the shell time to read, without the lock.
    if (Clock::now() - start > kInputWait) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void term_resize(const std::shared_ptr<Term>& t, int cols, int rows) {
  struct winsize ws;
  memset(&ws, 0, sizeof ws);
  ws.ws_col = static_cast<unsigned short>(clamp_int(cols, 20, 400));
  ws.ws_row = static_cast<unsigned short>(clamp_int(rows, 5, 200));
  std::lock_guard<std::mutex> lock(t->fd_mutex);
  if (t->closed) return;
  ioctl(t->master_fd, TIOCSWINSZ, &ws);
}

void term_kill(const std::shared_ptr<Term>& t) {
  // Only while the keeper is not yet reaped: afterwards its id may be taken
  // by an unrelated process. Every process started in the terminal gets the
  // hang-up, then at once SIGKILL, the jobs in groups of their own included.
  std::lock_guard<std::mutex> lock(t->out.mutex);
  if (t->out.done || t->pid <= 0) return;
  end_kept_child(t->pid, SIGHUP, 0);
}
