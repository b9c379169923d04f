// A process that never stays the same one for long: it forks the next link of
// the chain and exits, over and over, at once. Termination signals other than SIGKILL are ignored, so only
// something that catches a link before it forks can end the chain.
//
//   fork_chain seconds lock-file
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

#include <cstdlib>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const long seconds = std::strtol(argv[1], nullptr, 10);
  const int lock = open(argv[2], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_SH) != 0) return 1;
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2}) signal(sig, SIG_IGN);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= seconds) return 0;
    const pid_t next = fork();
    if (next > 0) _exit(0);
    if (next < 0) {
      // No process to be had right now: this link stays a little longer.
      const timespec wait = {0, 5 * 1000 * 1000};
      nanosleep(&wait, nullptr);
    }
  }
}
