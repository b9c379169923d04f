// A child made by fork_child takes signals with their default actions, also
// before it runs exec, and the parent's signal mask is left as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server/base/base.h"

namespace {

volatile sig_atomic_t g_handled = 0;
void on_signal(int) { g_handled = 1; }

TEST(ForkChild, SignalsTakeTheirDefaultActionInTheChild) {
  struct sigaction sa = {}, old_term = {}, old_hup = {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, &old_term);
  sigaction(SIGHUP, &sa, &old_hup);
  for (int sig : {SIGTERM, SIGHUP}) {
    pid_t pid = fork_child();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      raise(sig);
      _exit(g_handled ? 1 : 2);  // reached only when the server's handler ran
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st)) << sig;
    if (WIFSIGNALED(st)) {
      EXPECT_EQ(WTERMSIG(st), sig);
    }
  }
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
}

TEST(ForkChild, ParentMaskIsRestoredAndChildStartsUnblocked) {
  sigset_t usr1, before, after;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &before);
  pid_t pid = fork_child();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sigset_t now;
    sigprocmask(SIG_SETMASK, nullptr, &now);
    _exit(sigismember(&now, SIGUSR1) || sigismember(&now, SIGTERM) ? 1 : 0);
  }
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_TRUE(sigismember(&after, SIGUSR1));
  EXPECT_FALSE(sigismember(&after, SIGTERM));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
