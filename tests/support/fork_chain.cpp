// Processes that only SIGKILL ends, for the tests of ending a project's
// processes. Termination signals other than SIGKILL are ignored.
//
//   fork_chain seconds lock-file
//     A process that never stays the same one for long: it forks the next
//     link of the chain and exits, over and over, at once, so only something
//     that catches a link before it forks can end the chain.
//   fork_chain seconds lock-file deep N
//     N sleeping processes, each the parent of the next, so only something
//     that reaches below the first can end them at once. The deepest makes
//     lock-file + ".ready" once all N are there; meanwhile lock-file +
//     ".depth" holds the number of links so far, so a test tells a chain
//     still growing on a loaded machine (each link forks only once the one
//     before has had a processor) from one that stopped.
//
// Every link holds a shared lock on lock-file (taken once, by the first, and
// passed on with the descriptor), so a test learns whether any link is left
// without having to catch one in the process list: an exclusive lock can be
// had once the last link has gone. The chain ends by itself after `seconds`,
// so a test that fails leaves nothing running for long.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// A deep chain holds every link at once: far below any machine's process
// limit, and the tests ask for 1,000.
constexpr long kMaxLinks = 2000;

timespec g_start;

bool time_is_up(long seconds) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec - g_start.tv_sec >= seconds;
}

void pause_ms(long ms) {
  const timespec wait = {0, ms * 1000 * 1000};
  nanosleep(&wait, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "deep") == 0)) return 2;
  const long seconds = std::strtol(argv[1], nullptr, 10);
  const int lock = open(argv[2], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_SH) != 0) return 1;
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2}) signal(sig, SIG_IGN);
  clock_gettime(CLOCK_MONOTONIC, &g_start);
  if (argc == 5) {
    const long links = std::strtol(argv[4], nullptr, 10);
    if (links < 1 || links > kMaxLinks) return 2;
    const std::string depth_file = std::string(argv[2]) + ".depth";
    const int depth_fd = open(depth_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    long depth = 1;
    auto note_depth = [&] {
      // Fixed width, so every write replaces the whole number in place.
      char text[16];
      const int n = std::snprintf(text, sizeof text, "%10ld\n", depth);
      if (depth_fd >= 0 && n > 0) (void)!pwrite(depth_fd, text, static_cast<size_t>(n), 0);
    };
    note_depth();
    while (depth < links && !time_is_up(seconds)) {
      const pid_t next = fork();
      if (next > 0) break;
      if (next == 0) {
        ++depth;
        note_depth();
        continue;
      }
      pause_ms(5);  // no process to be had right now: try again a little later
    }
    if (depth == links) {
      const std::string ready = std::string(argv[2]) + ".ready";
      const int fd = open(ready.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
    }
    while (!time_is_up(seconds)) pause_ms(100);
    return 0;
  }
  for (;;) {
    if (time_is_up(seconds)) return 0;
    const pid_t next = fork();
    if (next > 0) _exit(0);
    if (next < 0) pause_ms(5);  // no process to be had right now: this link stays a little longer
  }
}
