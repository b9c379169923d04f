// A child made by fork_child takes signals with their default actions, also
// before it runs exec, and the parent's signal mask is left as it was. A kept
// child's keeper ends the child's whole tree and ends as the child did.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "server/base/base.h"
#include "support/fork_chain.h"
#include "support/harness.h"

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


// A kept child running `script` with sh; the keeper's id.
pid_t kept_sh(const std::string& script, int linger_ms) {
  pid_t pid = fork_kept_child(linger_ms);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

int reap(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return st;
}

// Ends a keeper and its tree and reaps it unless the test reaped it already,
// so that a failed check leaves no endless shell behind.
struct KeeperGuard {
  pid_t& keeper;
  ~KeeperGuard() {
    if (keeper <= 0) return;
    end_kept_child(keeper, SIGKILL, 0);
    reap(keeper);
  }
};

// The pid a script wrote into a file, once it is there; -1, failing the
// test, when it never comes.
pid_t pid_in(const std::string& file) {
  for (int i = 0; i < 2000 && zt::read_file(file).find('\n') == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string text = zt::read_file(file);
  const long pid = std::atol(text.c_str());
  if (text.find('\n') == std::string::npos || pid <= 0) {
    ADD_FAILURE() << "no pid in " << file << ": \"" << text << "\"";
    return -1;
  }
  return static_cast<pid_t>(pid);
}

// A job in a session of its own that ignores SIGTERM and SIGHUP and writes
// its pid to file; the command goes on only once the pid is there, so that
// nothing the keeper does after the command can end the job unseen.
std::string stubborn_job(const std::string& file) {
  return "setsid sh -c 'trap \"\" TERM HUP; echo $$ > " + file +
         "; exec sleep 300' </dev/null >/dev/null 2>&1 & "
         "i=0; while [ ! -s " + file + " ] && [ $i -lt 2000 ]; do sleep 0.005; i=$((i+1)); done; ";
}

TEST(KeptChild, EndsAsTheCommandEnded) {
  int st = reap(kept_sh("exit 3", 0));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3);
  st = reap(kept_sh("kill -TERM $$", 0));
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
  st = reap(kept_sh("exec /nonexistent/program", 0));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 127);
}

// Asked to end, the keeper sends the first signal to every process of the
// tree, a job that left the group included, and SIGKILL after the grace.
TEST(KeptChild, EndRequestReachesTheWholeTreeInOrder) {
  zt::TempDir t;
  const std::string script = stubborn_job(t.file("job")) + "trap 'echo > " + t.file("asked") +
                             "; exit 0' TERM; echo $$ > " + t.file("sh") + "; while :; do sleep 0.05; done";
  pid_t keeper = kept_sh(script, kKeepTreeUntilEmpty);
  KeeperGuard guard{keeper};
  const pid_t job = pid_in(t.file("job"));
  ASSERT_GT(job, 0);
  ASSERT_GT(pid_in(t.file("sh")), 0);
  ASSERT_TRUE(zt::process_alive(job));
  end_kept_child(keeper, SIGTERM, 200);
  const int st = reap(keeper);
  keeper = -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);  // the shell's own end, by its trap
  EXPECT_TRUE(zt::file_exists(t.file("asked")));
  EXPECT_FALSE(zt::process_alive(job));
}

// When the command ends by itself, what it left behind goes after the
// linger; kept until empty, the keeper waits for it instead.
TEST(KeptChild, LeftoversGoAfterTheLingerOrAreWaitedFor) {
  zt::TempDir t;
  pid_t keeper = kept_sh(stubborn_job(t.file("a")) + "exit 5", 100);
  KeeperGuard guard{keeper};
  int st = reap(keeper);
  keeper = -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 5);
  const pid_t left = pid_in(t.file("a"));
  ASSERT_GT(left, 0);
  EXPECT_FALSE(zt::process_alive(left));

  keeper = kept_sh("setsid sh -c 'echo $$ > " + t.file("b") + "; while [ ! -e " + t.file("go") +
                       " ]; do sleep 0.02; done' </dev/null >/dev/null 2>&1 & exit 6",
                   kKeepTreeUntilEmpty);
  const pid_t job = pid_in(t.file("b"));
  ASSERT_GT(job, 0);
  EXPECT_FALSE(child_ended(keeper));
  zt::write_file(t.file("go"), "");
  st = reap(keeper);
  keeper = -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 6);
  EXPECT_FALSE(zt::process_alive(job));
}

// Waits up to wait_ms for the keeper to end; whether it did.
bool ends_within(pid_t keeper, int wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (!child_ended(keeper) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return child_ended(keeper);
}

// A process that forks the next and exits, and ignores every termination
// signal but SIGKILL, is caught by the keeper's kill rounds whichever way the
// tree comes to its end: a request with a first signal and a grace, SIGKILL
// at once, or the linger after the command ended by itself. So is a chain of
// a thousand sleeping processes, each the parent of the next, well within
// the rounds' bound, since a round reaches the whole tree. The keeper then
// ends too, with the command's own status.
TEST(KeptChild, KillRoundsCatchAForkChain) {
  struct Case {
    const char* what;
    const char* after_chain;  // the rest of the command's script
    int linger_ms;
    int first;  // the request's first signal; 0: no request
    int grace_ms;
    int status;      // the keeper's end as waitpid reports it
    int deep_links;  // 0: a chain that forks and exits
  };
  const Case cases[] = {
      // The command dies of the first signal only if it runs before the kill
      // rounds start, so the grace is long enough for a loaded machine.
      {"ended with a grace", "exec sleep 300", kKeepTreeUntilEmpty, SIGTERM, 1000, SIGTERM, 0},
      {"killed at once", "exec sleep 300", kKeepTreeUntilEmpty, SIGKILL, 0, SIGKILL, 0},
      {"hung up", "exec sleep 300", 0, SIGHUP, 1000, SIGHUP, 0},
      {"left behind by the command", "exit 4", 300, 0, 0, 4 << 8, 0},
      {"deep, ended with a grace", "exec sleep 300", kKeepTreeUntilEmpty, SIGTERM, 1000, SIGTERM, 1000},
      {"deep, killed at once", "exec sleep 300", kKeepTreeUntilEmpty, SIGKILL, 0, SIGKILL, 1000},
      {"deep, left behind by the command", "while [ ! -e READY ]; do sleep 0.02; done; exit 4", 300, 0, 0,
       4 << 8, 1000},
  };
  zt::TempDir t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lock = t.file(std::string("chain-") + std::to_string(&c - cases));
    // A deep chain lives past the longest wait for it to grow whole.
    std::string script =
        zt::fork_chain_command(lock, c.deep_links ? 600 : 60, ZOLVA_FORK_CHAIN, c.deep_links) + " " + c.after_chain;
    // READY: the file a deep chain makes once it is whole.
    if (const size_t at = script.find("READY"); at != std::string::npos) script.replace(at, 5, "'" + lock + ".ready'");
    pid_t keeper = kept_sh(script, c.linger_ms);
    KeeperGuard guard{keeper};
    ASSERT_GT(keeper, 0);
    ASSERT_TRUE(zt::fork_chain_comes_to(lock, true, 10000));
    if (c.deep_links) {
      ASSERT_TRUE(zt::fork_chain_grows_whole(lock)) << "the chain stopped at " << zt::fork_chain_depth(lock) << " links";
    }
    if (c.first) end_kept_child(keeper, c.first, c.grace_ms);
    // A sanitizer's keeper walks the thousand links of a round several times
    // slower, and its suite runs beside it.
    ASSERT_TRUE(ends_within(keeper, zt::kUnderSanitizer ? 20000 : 5000));
    EXPECT_EQ(reap(keeper), c.status);
    keeper = -1;
    EXPECT_FALSE(zt::fork_chain_lives(lock));
  }
}

}  // namespace
