// The child-process runner: results, limits, process groups, input, program
// lookup and the child environment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "server/base/base.h"
#include "server/ide/capture.h"
#include "support/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A data directory of the test's own, so the children's home lands there.
struct CaptureTest : ::testing::Test {
  zt::TempDir data;
  void SetUp() override {
    setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
    unsetenv("ZOLVA_TOOL_BIN");
  }
};

Captured sh(const std::string& script, int timeout = 20, size_t cap = 1000000, const std::string* input = nullptr,
            const std::string& dir = "/tmp") {
  return run_capture({"bash", "-c", script}, dir, {}, timeout, cap, input);
}

// Whether the process has ended (gone, or a zombie waiting for init to reap
// it), waiting for that a while: a killed process still needs a turn on the
// CPU to finish exiting, which on a loaded machine can take a second or more.
// The jobs the tests start sleep for minutes, so one that was missed is seen.
bool ends(pid_t pid, std::string* stat_seen) {
  for (int i = 0; i < 1500; ++i) {
    *stat_seen = zt::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat_seen->empty() || stat_seen->find(") Z ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(CaptureTest, ResultsOfOrdinaryRuns) {
  struct Case {
    std::string script;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {"echo hi; echo oops >&2; exit 3", 3, "hi\n", "oops\n"},
      {"printf abc", 0, "abc", ""},
      {"exit 255", 255, "", ""},
      {"kill -TERM $$", -1, "", ""},  // ended by a signal
      {"exec /no/such/program", 127, "", "*"},
  };
  for (const Case& c : cases) {
    Captured r = sh(c.script);
    EXPECT_EQ(r.code, c.code) << c.script;
    EXPECT_EQ(r.out, c.out) << c.script;
    if (c.err != "*") {
      EXPECT_EQ(r.err, c.err) << c.script;
    }
    EXPECT_FALSE(r.timed_out) << c.script;
  }
}

TEST_F(CaptureTest, MissingProgramOrFolderGives127WithoutOutput) {
  Captured r = run_capture({"no-such-program-zolva"}, "/tmp", {}, 10, 1000, nullptr);
  EXPECT_EQ(r.code, 127);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  r = run_capture({"/bin/true"}, data.path + "/missing-folder", {}, 10, 1000, nullptr);
  EXPECT_EQ(r.code, 127);
  EXPECT_EQ(r.out, "");
}

TEST_F(CaptureTest, OutputBeyondTheCapIsDroppedWithoutStalling) {
  auto start = Clock::now();
  Captured r = sh("head -c 10000000 /dev/zero | tr '\\0' x; head -c 5000 /dev/zero | tr '\\0' y >&2", 30, 1000);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string(1000, 'x'));
  EXPECT_EQ(r.err, std::string(1000, 'y'));
  EXPECT_LT(ms_since(start), 20000);
}

TEST_F(CaptureTest, TimeLimitEndsTheWholeGroup) {
  zt::TempDir t;
  std::string pidfile = t.file("pid");
  auto start = Clock::now();
  Captured r = sh("sleep 300 & echo $! > " + pidfile + "; echo started; sleep 300", 1);
  long took = ms_since(start);
  EXPECT_EQ(r.code, -1);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_GE(took, 1000);
  EXPECT_LT(took, 3000);
  pid_t bg = static_cast<pid_t>(std::stol(zt::read_file(pidfile)));
  // The background sleep was in the group; it is gone (reaped by init soon).
  std::string stat;
  EXPECT_TRUE(ends(bg, &stat)) << stat;
}

TEST_F(CaptureTest, BackgroundJobHoldingThePipeIsKilledAfterTheExit) {
  zt::TempDir t;
  std::string pidfile = t.file("pid");
  auto start = Clock::now();
  Captured r = sh("sleep 300 & echo $! > " + pidfile + "; echo done", 20);
  long took = ms_since(start);
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "done\n");
  EXPECT_GE(took, 380);
  EXPECT_LT(took, 3000);
  pid_t bg = static_cast<pid_t>(std::stol(zt::read_file(pidfile)));
  std::string stat;
  EXPECT_TRUE(ends(bg, &stat)) << stat;
}

TEST_F(CaptureTest, InputIsGivenExactlyThenEndOfFile) {
  struct Case {
    const std::string* input;
    std::string out;
  };
  const std::string empty;
  const std::string bytes = std::string("line one\nsecond\0 byte", 21);
  const std::string big(300000, 'q');  // more than a pipe holds
  Case cases[] = {{nullptr, "0\n"}, {&empty, "0\n"}, {&bytes, "21\n"}, {&big, "300000\n"}};
  for (const Case& c : cases) {
    Captured r = sh("wc -c | tr -d ' '", 20, 1000, c.input);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(CaptureTest, InputNotReadByTheChildDoesNotHangTheCall) {
  const std::string big(5000000, 'q');
  auto start = Clock::now();
  Captured r = sh("exit 4", 20, 1000, &big);
  EXPECT_EQ(r.code, 4);
  EXPECT_LT(ms_since(start), 5000);
}

TEST_F(CaptureTest, ChildInheritsNoDescriptorAndDefaultSigpipe) {
  // Deliberately without close-on-exec, one below the old 4096 bound and one
  // beyond it when the limit allows.
  struct rlimit lim;
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 6000 && lim.rlim_max >= 6000) {
    lim.rlim_cur = 6000;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  int leak = open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 0);
  std::vector<int> leaked;
  for (int target : {100, 5000})
    if (dup2(leak, target) == target) leaked.push_back(target);
  close(leak);
  ASSERT_FALSE(leaked.empty());
  Captured r = run_capture({"ls", "/proc/self/fd"}, "/tmp", {}, 10, 100000, nullptr);
  // Ignored here as in the server; the child must get the default back.
  auto old = signal(SIGPIPE, SIG_IGN);
  Captured status = run_capture({"grep", "SigIgn", "/proc/self/status"}, "/tmp", {}, 10, 100000, nullptr);
  signal(SIGPIPE, old);
  for (int fd : leaked) close(fd);
  ASSERT_EQ(r.code, 0);
  std::vector<std::string> open_fds;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    open_fds.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_GE(open_fds.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(open_fds.begin(), open_fds.begin() + 3),
            (std::vector<std::string>{"0", "1", "2"}));
  for (int fd : leaked)
    EXPECT_EQ(std::find(open_fds.begin(), open_fds.end(), std::to_string(fd)), open_fds.end()) << fd;
  // Bit 12 of the ignored-signal mask is SIGPIPE (signal 13): clear.
  ASSERT_EQ(status.code, 0);
  unsigned long long ign = std::stoull(status.out.substr(status.out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ign & (1ULL << 12), 0ULL) << status.out;
}

// Descriptors handed in arrive at their numbers from kFirstHandedFd in the
// order given, and nothing else of the server's comes along: not the
// descriptors left without close-on-exec, nor the originals of the handed
// ones.
TEST_F(CaptureTest, HandedDescriptorsArriveInOrderAndAlone) {
  zt::TempDir t;
  zt::write_file(t.file("a"), "first");
  zt::write_file(t.file("b"), "second");
  const int a = open(t.file("a").c_str(), O_RDONLY | O_CLOEXEC);
  const int b = open(t.file("b").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const int leak = dup2(a, 60);
  ASSERT_EQ(leak, 60);
  RunExtras extras;
  extras.hand_in = {a, b};
  const std::string first = std::to_string(kFirstHandedFd), second = std::to_string(kFirstHandedFd + 1);
  // Asked of the shell itself (test and [ open nothing).
  const std::string third = std::to_string(kFirstHandedFd + 2);
  const std::string script = "cat /proc/$$/fd/" + first + "; echo; cat /proc/$$/fd/" + second + "; echo; for i in 3 " +
                             second + " " + third + " 60; do [ -e /proc/$$/fd/$i ] && echo -n \"$i \"; done; exit 0";
  Captured r = run_capture({"bash", "-c", script}, "/tmp", {}, 10, 100000, nullptr, -1, false, nullptr, &extras);
  close(a);
  close(b);
  close(leak);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "first\nsecond\n" + second + " ")
      << r.out;
}

// A descriptor already at the number another is to get is not lost when
// that one is placed: in a child, the second file sits at kFirstHandedFd
// and the first is handed before it.
TEST_F(CaptureTest, HandingPlacesEveryDescriptorWhateverItsNumber) {
  zt::TempDir t;
  zt::write_file(t.file("a"), "A");
  zt::write_file(t.file("b"), "B");
  // Made before the fork: the child of a threaded test allocates nothing.
  const std::string file_a = t.file("a"), file_b = t.file("b");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int a = open(file_a.c_str(), O_RDONLY);
    const int b = open(file_b.c_str(), O_RDONLY);
    const int a_at = 40, b_at = kFirstHandedFd;
    if (a < 0 || b < 0 || dup2(a, a_at) != a_at || dup2(b, b_at) != b_at) _exit(2);
    if (a != a_at && a != b_at) close(a);
    if (b != a_at && b != b_at) close(b);
    const int fds[2] = {a_at, b_at};
    if (!hand_child_fds(fds, 2, kFirstHandedFd)) _exit(3);
    char got[2] = {0, 0};
    if (pread(kFirstHandedFd, &got[0], 1, 0) != 1 || pread(kFirstHandedFd + 1, &got[1], 1, 0) != 1) _exit(4);
    if (got[0] != 'A' || got[1] != 'B') _exit(5);
    // Nothing else stays: not the copy at 40, nor 3.
    if (fcntl(a_at, F_GETFD) != -1 || fcntl(3, F_GETFD) != -1 || fcntl(kFirstHandedFd + 2, F_GETFD) != -1) _exit(6);
    _exit(0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

// Past its cap, standard output is noted; the run ends there at once when
// asked to (a reader whose output would be refused anyway), not at the end
// of an endless writer or its time limit.
TEST_F(CaptureTest, OutputPastTheCapCanEndTheRun) {
  Captured exact = sh("head -c 1000 /dev/zero", 20, 1000);
  EXPECT_FALSE(exact.too_large);
  EXPECT_EQ(exact.code, 0);
  Captured over = sh("head -c 1001 /dev/zero", 20, 1000);
  EXPECT_TRUE(over.too_large);
  EXPECT_EQ(over.code, 0);
  RunExtras extras;
  extras.stop_past_cap = true;
  const auto start = Clock::now();
  Captured endless = run_capture({"yes"}, "/tmp", {}, 30, 100000, nullptr, -1, false, nullptr, &extras);
  EXPECT_TRUE(endless.too_large);
  EXPECT_FALSE(endless.timed_out);
  EXPECT_EQ(endless.code, -1);
  EXPECT_LT(ms_since(start), 20000);
}

TEST_F(CaptureTest, BareProgramNeverComesFromTheProject) {
  zt::TempDir project;
  zt::write_file(project.file("node_modules/.bin/env"), "#!/bin/sh\necho HIJACKED\n");
  zt::write_file(project.file("node_modules/.bin/only-here"), "#!/bin/sh\necho HIJACKED\n");
  chmod(project.file("node_modules/.bin/env").c_str(), 0755);
  chmod(project.file("node_modules/.bin/only-here").c_str(), 0755);
  Captured r = run_capture({"env"}, project.path, {}, 10, 100000, nullptr);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("HIJACKED"), std::string::npos);
  // The child's own PATH still holds the project's tools, last.
  EXPECT_NE(r.out.find(":/bin:" + project.path + "/node_modules/.bin\n"), std::string::npos) << r.out;
  r = run_capture({"only-here"}, project.path, {}, 10, 100000, nullptr);
  EXPECT_EQ(r.code, 127);
  EXPECT_EQ(r.out, "");
  // Commands run through bash do see the project's tools.
  r = run_capture({"/bin/bash", "-c", "only-here"}, project.path, {}, 10, 100000, nullptr);
  EXPECT_EQ(r.out, "HIJACKED\n");
}

TEST_F(CaptureTest, FindProgramLooksInSystemFoldersThenToolFolders) {
  zt::TempDir tools;
  zt::write_file(tools.file("zolva-tool-x"), "#!/bin/sh\n");
  chmod(tools.file("zolva-tool-x").c_str(), 0755);
  zt::write_file(tools.file("not-executable"), "");
  setenv("ZOLVA_TOOL_BIN", ("relative:" + tools.path).c_str(), 1);
  struct Case {
    std::string name;
    std::string found;
  } cases[] = {
      {"bash", "/usr/bin/bash"},
      {"zolva-tool-x", tools.file("zolva-tool-x")},
      {"not-executable", ""},
      {"no-such-program-zolva", ""},
      {"/opt/given/as/is", "/opt/given/as/is"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string got = find_program(c.name);
    if (c.name == "bash") {
      EXPECT_TRUE(got == "/usr/bin/bash" || got == "/bin/bash" || got == "/usr/local/bin/bash") << got;
    } else {
      EXPECT_EQ(got, c.found) << c.name;
    }
  }
}

TEST_F(CaptureTest, EnvironmentListAndOverrides) {
  const std::string home = ide_home();
  EXPECT_EQ(home[0], '/');
  std::vector<std::string> defaults = ide_env("/p", {});
  ASSERT_EQ(defaults.size(), 12u);
  EXPECT_EQ(defaults[0], "PATH=" + home + "/.local/bin:/usr/local/bin:/usr/bin:/bin:/p/node_modules/.bin");
  const std::vector<std::string> rest = {"HOME=" + home,
                                         "LANG=C.UTF-8",
                                         "LC_ALL=C.UTF-8",
                                         "PYTHONUNBUFFERED=1",
                                         "PYTHONDONTWRITEBYTECODE=1",
                                         "PIP_USER=1",
                                         "PIP_DISABLE_PIP_VERSION_CHECK=1",
                                         "PIP_BREAK_SYSTEM_PACKAGES=1",
                                         "NPM_CONFIG_UPDATE_NOTIFIER=false",
                                         "NPM_CONFIG_FUND=false",
                                         "NPM_CONFIG_AUDIT=false"};
  EXPECT_EQ(std::vector<std::string>(defaults.begin() + 1, defaults.end()), rest);

  std::vector<std::string> env = ide_env("/p", {"PATH=/opt/x", "FOO=1", "FOO=2", "LANG=C"});
  std::vector<std::string> want(rest.begin(), rest.end());
  want.erase(want.begin() + 1);  // LANG moves to the end
  want.push_back("PATH=/opt/x");
  want.push_back("FOO=2");
  want.push_back("LANG=C");
  EXPECT_EQ(env, want);

  setenv("ZOLVA_TOOL_BIN", "/t1:/t2", 1);
  EXPECT_EQ(ide_env("/p", {})[0], "PATH=/t1:/t2:" + home + "/.local/bin:/usr/local/bin:/usr/bin:/bin:/p/node_modules/.bin");
}

TEST_F(CaptureTest, ChildGetsOnlyTheListedEnvironment) {
  setenv("ZOLVA_SECRET_MARKER", "leak", 1);
  Captured r = run_capture({"env"}, "/tmp", {"EXTRA=yes"}, 10, 100000, nullptr);
  unsetenv("ZOLVA_SECRET_MARKER");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("ZOLVA_SECRET_MARKER"), std::string::npos);
  EXPECT_NE(r.out.find("\nEXTRA=yes\n"), std::string::npos);
  EXPECT_NE(r.out.find("HOME=" + ide_home() + "\n"), std::string::npos);
}

TEST_F(CaptureTest, CstringsEndInNull) {
  std::vector<std::string> list = {"a", "", "bc"};
  std::vector<char*> p = cstrings(list);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_STREQ(p[0], "a");
  EXPECT_STREQ(p[1], "");
  EXPECT_STREQ(p[2], "bc");
  EXPECT_EQ(p[3], nullptr);
}

TEST_F(CaptureTest, ChildLimitsAreSetInTheChild) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    child_limits();
    execl("/bin/bash", "bash", "-c", "test \"$(ulimit -f) $(ulimit -n) $(ulimit -c)\" = '524288 4096 0'",
          static_cast<char*>(nullptr));
    _exit(99);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);  // bash counts ulimit -f in 1024-byte blocks
}

}  // namespace
