// The restart request under a supervisor, in a forked copy of this process.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server/http/http.h"

namespace {

int exit_code_of_child(const char* supervised) {
  pid_t pid = fork();
  if (pid == 0) {
    if (supervised) setenv("ZOLVA_SUPERVISED", supervised, 1);
    else unsetenv("ZOLVA_SUPERVISED");
    install_shutdown_hook();
    if (!zolva_request_restart()) _exit(3);
    sleep(10);  // the watcher ends the process long before this
    _exit(4);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(Restart, EndsWith75OnlyUnderASupervisor) {
  EXPECT_EQ(exit_code_of_child("1"), 75);
  EXPECT_EQ(exit_code_of_child("yes"), 3);
  EXPECT_EQ(exit_code_of_child(nullptr), 3);
}

}  // namespace
