// Termination signals, the end of standard input, the restart request and the
// crash log. Signal handlers only write to a pipe or to a file descriptor; the
// work happens on the watcher thread.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <thread>

#include "server/base/base.h"
#include "server/ext/ext.h"
#include "server/http/http.h"

namespace {

int g_shutdown_pipe[2] = {-1, -1};
char g_crash_path[1024] = {0};

// The byte that asks for exit code 75 instead of 128 + signal.
constexpr unsigned char kRestartByte = 0xFF;
// The byte that asks for a plain exit with code 0.
constexpr unsigned char kStopByte = 0xFE;
// How long the end waits for the project processes to have gone.
constexpr int kChildrenWaitMs = 3000;

void shutdown_watcher() {
  unsigned char b = 0;
  for (;;) {
    ssize_t n = read(g_shutdown_pipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) b = 0;
    break;
  }
  try {
    zolva_shutdown_children();
  } catch (...) {
  }
  _exit(b == kRestartByte ? 75 : b == kStopByte ? 0 : 128 + b);
}

void stdin_watcher() {
  char buf[256];
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  unsigned char b = 15;
  if (write(g_shutdown_pipe[1], &b, 1) != 1) _exit(143);
}

size_t put_str(char* out, const char* s) {
  size_t k = 0;
  while (s[k]) {
    out[k] = s[k];
    ++k;
  }
  return k;
}

}  // namespace

void zolva_on_term(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  if (write(g_shutdown_pipe[1], &b, 1) != 1) _exit(128 + sig);
  errno = saved;
}

void zolva_shutdown_children() {
  // Every kept child (terminals, app servers, commands, runs, MCP children
  // and language servers) ends with its whole tree: SIGTERM, a short grace,
  // SIGKILL, all trees at once, and waited for, so a supervisor that starts
  // the server again finds their ports and files free. Then the MCP and
  // language server connections are closed and forgotten, once, busy ones
  // included.
  end_kept_children(kChildrenWaitMs);
  ext_shutdown_all();
}

void install_shutdown_hook() {
  if (pipe2(g_shutdown_pipe, O_CLOEXEC) != 0) {
    g_shutdown_pipe[0] = g_shutdown_pipe[1] = -1;
    return;
  }
  std::thread(shutdown_watcher).detach();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = zolva_on_term;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  const char* eof = std::getenv("ZOLVA_EXIT_ON_STDIN_EOF");
  if (eof && std::strcmp(eof, "1") == 0) std::thread(stdin_watcher).detach();
}

bool zolva_request_restart() {
  const char* sup = std::getenv("ZOLVA_SUPERVISED");
  if (!sup || std::strcmp(sup, "1") != 0) return false;
  unsigned char b = kRestartByte;
  if (g_shutdown_pipe[1] < 0 || write(g_shutdown_pipe[1], &b, 1) != 1) {
    zolva_shutdown_children();
    _exit(75);
  }
  return true;
}

void zolva_request_stop() {
  unsigned char b = kStopByte;
  if (g_shutdown_pipe[1] < 0 || write(g_shutdown_pipe[1], &b, 1) != 1) {
    zolva_shutdown_children();
    _exit(0);
  }
}

void zolva_crash_handler(int sig) {
  // Only async-signal-safe calls: the crash may have interrupted malloc or
  // stdio, and a dying process that blocks is never restarted.
  if (g_crash_path[0]) {
    char line[128];
    size_t k = 0;
    k += put_str(line + k, "{\"signal\":");
    k += put_decimal(line + k, sig);
    k += put_str(line + k, ",\"version\":\"2.0.0\",\"at\":");
    k += put_decimal(line + k, static_cast<long long>(time(nullptr)));
    k += put_str(line + k, "}\n");
    int fd = open(g_crash_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ssize_t w = write(fd, line, k);
      (void)w;
      close(fd);
    }
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_crash_log() {
  std::string path = data_path(".zolva_crash.jsonl");
  // A longer path leaves the crash log off.
  if (path.size() <= sizeof g_crash_path - 1) std::memcpy(g_crash_path, path.c_str(), path.size() + 1);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = zolva_crash_handler;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS}) sigaction(s, &sa, nullptr);
}
