// The janitor's reaping decisions and one sweep over real terminals and app
// servers of this process; and a terminal's input after its end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "server/ide/ide.h"
#include "server/ide/janitor.h"
#include "support/harness.h"

namespace {

// Tests the janitor in two steps: the pure decisions from plain numbers, then one sweep over real
// shells and processes whose last_seen is set back, so no test has to wait for hours. The fixture
// gives each such test its own data folder with a project in it. Processes end on their own time,
// so tests poll with eventually before they read an exit code or the closed and exited flags.
struct InProcess : ::testing::Test {
  zt::TempDir data;
  std::string dir;
  void SetUp() override {
    setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
    dir = data.file("projects/p");
    zt::write_file(dir + "/.keep", "");
  }
};

// Checks the condition every 20 ms and gives up after ms. The condition is tried before the
// deadline, so one that already holds passes at once.
template <typename Pred>
bool eventually(Pred pred, int ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The limit is 10800 seconds and is itself not yet due; 10801 is. A closed terminal is never due,
// however long it has been idle.
TEST(JanitorDecision, TerminalsIdleForMoreThanThreeHours) {
  const int64_t now = 100000;
  struct Case {
    bool closed;
    int64_t idle;
    bool due;
  } cases[] = {
      {false, 0, false},     {false, 10800, false}, {false, 10801, true},
      {false, 99999, true},  {true, 10801, false},  {true, 99999, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(term_idle_due(c.closed, now - c.idle, now), c.due) << c.closed << " " << c.idle;
}

// A running app is due after 7200 seconds and an ended one after 3600, both exclusive. At 3601
// idle seconds only the ended one is due.
TEST(JanitorDecision, AppsIdleForTwoHoursOrEndedForOne) {
  const int64_t now = 100000;
  struct Case {
    bool exited;
    int64_t idle;
    bool due;
  } cases[] = {
      {false, 0, false},    {false, 3601, false}, {false, 7200, false}, {false, 7201, true},
      {true, 0, false},     {true, 3600, false},  {true, 3601, true},   {true, 7201, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app_idle_due(c.exited, now - c.idle, now), c.due) << c.exited << " " << c.idle;
}

TEST_F(InProcess, SweepKillsIdleTerminalsAndStopsIdleApps) {
  std::string err;
  auto idle_term = term_open("p", dir, 80, 24, err);
  auto busy_term = term_open("p", dir, 80, 24, err);
  ASSERT_TRUE(idle_term && busy_term) << err;
  // With exec, sleep replaces the shell, so stopping the app ends the sleep itself and leaves no
  // child behind.
  auto idle_app = proc_start("a", dir, "exec sleep 100", err);
  auto quiet_app = proc_start("b", dir, "exec sleep 100", err);
  auto old_end = proc_start("c", dir, "exit 0", err);
  auto new_end = proc_start("d", dir, "exit 0", err);
  ASSERT_TRUE(idle_app && quiet_app && old_end && new_end) << err;
  // Both must be known to have ended before the sweep. Otherwise "c", idle for 3601 seconds, would
  // be judged by the two hour limit and kept.
  ASSERT_TRUE(eventually([&] { return old_end->exited && new_end->exited; }));

  const int64_t now = mono_seconds();
  // Each pair lies just on either side of its limit, so a wrong limit or a mixed-up rule changes
  // the outcome.
  idle_term->last_seen = now - 10801;
  busy_term->last_seen = now - 10799;
  idle_app->last_seen = now - 7201;
  quiet_app->last_seen = now - 3601;  // still running: kept for two hours
  old_end->last_seen = now - 3601;
  new_end->last_seen = now - 3599;
  janitor_sweep(now);

  EXPECT_TRUE(eventually([&] { return idle_term->closed.load(); }));
  // A killed process reports -1, which tells it apart from one that exited by itself.
  EXPECT_EQ(idle_term->out.code, -1);
  EXPECT_FALSE(busy_term->closed);
  std::set<std::string> left;
  {
    // g_procs is shared with other threads, so the names are copied out under its lock and
    // compared afterwards.
    std::lock_guard<std::mutex> lock(g_procs_mutex);
    for (const auto& [name, p] : g_procs) left.insert(name);
  }
  EXPECT_EQ(left, (std::set<std::string>{"b", "d"}));
  EXPECT_TRUE(eventually([&] { return idle_app->exited.load(); }));
  EXPECT_EQ(idle_app->out.code, -1);
  EXPECT_FALSE(quiet_app->exited);

  // The survivors are ended here, because g_procs belongs to the process and would carry them into
  // later tests.
  term_kill(busy_term);
  proc_stop("b");
  proc_stop("d");
  EXPECT_TRUE(eventually([&] { return busy_term->closed && quiet_app->exited; }));
}

// After the shell's end the descriptor number is free for anyone; input and
// resizes that come late must not reach whatever now holds it.
TEST_F(InProcess, LateInputNeverReachesAReusedDescriptor) {
  std::string err;
  auto t = term_open("p", dir, 80, 24, err);
  ASSERT_TRUE(t) << err;
  // Noted while the shell is alive, as this is the number that is to be reused after its end.
  const int old_fd = t->master_fd;
  term_write(t, "exit\n");
  ASSERT_TRUE(eventually([&] { return t->closed.load(); }));
  int pp[2];
  // Non-blocking, so that the read at the end reports an empty pipe instead of waiting forever.
  ASSERT_EQ(pipe2(pp, O_CLOEXEC | O_NONBLOCK), 0);
  // Both ends well away from the old number, then the write end put on it.
  int p[2] = {fcntl(pp[0], F_DUPFD_CLOEXEC, 500), fcntl(pp[1], F_DUPFD_CLOEXEC, 500)};
  // The new pipe may itself have received the old number. Closing the first pair leaves only the
  // copies at 500 and above, so dup2 alone decides what sits on old_fd.
  close(pp[0]);
  close(pp[1]);
  ASSERT_EQ(dup2(p[1], old_fd), old_fd);
  term_write(t, "typed too late\n");
  term_resize(t, 100, 30);
  term_kill(t);
  char buf[64];
  // Had the late input been written to the old number, it would be read here. EAGAIN means that
  // the pipe is empty while its write end is still open.
  EXPECT_EQ(read(p[0], buf, sizeof buf), -1);
  EXPECT_EQ(errno, EAGAIN);
  close(old_fd);
  close(p[0]);
  close(p[1]);
  // The shell's own exit status stands; the late term_kill did not turn it into -1.
  EXPECT_EQ(t->out.code, 0);
}

}  // namespace
