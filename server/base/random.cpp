/*
 * Fills a caller's buffer with kernel random bytes, from getrandom first and from /dev/urandom for
 * whatever is still missing, and returns only once the buffer is full; otherwise the process ends.
 */
#include "server/base/base.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

void random_bytes(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(p + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    // A signal that interrupts the call delivers no bytes, so it is simply repeated.
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  if (got == n) return;
  // Kernels without getrandom still have /dev/urandom.
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  while (fd >= 0 && got < n) {
    ssize_t r = read(fd, p + got, n - got);
    if (r > 0) got += static_cast<size_t>(r);
    else if (!(r < 0 && errno == EINTR)) break;
  }
  if (fd >= 0) close(fd);
  if (got == n) return;
  // Tokens and codes from anything weaker would be guessable.
  std::fputs("No random source is available.\n", stderr);
  std::abort();
}
