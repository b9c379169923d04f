/*
 * Forks a child that calls close_child_fds(3) and reports through its exit status whether a
 * descriptor opened by the parent is gone.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server/base/base.h"

namespace {

TEST(Child, ClosesEveryInheritedDescriptor) {
  int keep = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(keep, 3);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close_child_fds(3);
    // F_GETFD fails with -1 on a closed descriptor, so status 0 means it was closed.
    _exit(fcntl(keep, F_GETFD) == -1 ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  close(keep);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
