#include "server/child.h"

#include <sys/syscall.h>
#include <unistd.h>

void close_child_fds(int first) {
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0) == 0) return;
  // Kernels before 5.9: close one by one up to the descriptor limit.
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (long fd = first; fd < max; ++fd) close(static_cast<int>(fd));
}
