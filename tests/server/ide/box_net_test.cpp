// The pastas of the boxes' networks: a server starting up ends those a server
// of its data directory left running without their network.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace {

const char kPasta[] = "/usr/bin/pasta";

std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// A pasta that runs on under init, marked as a network's pasta of the server
// of data directory `dir`, as one whose holder has gone would; its id, or -1.
pid_t orphan_pasta(const std::string& dir) {
  std::vector<std::string> args = {kPasta, "-f", "-q", "--config-net", "-t", "none", "-u", "none",
                                   "-T", "none", "-U", "none"};
  if (geteuid() == 0) args.insert(args.end(), {"--runas", "0:0"});
  args.insert(args.end(), {"--", "/bin/sleep", "60"});
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "ZOLVA_BOX_NET_OF=" + dir};
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t middle = fork();
  if (middle == 0) {
    const pid_t pasta = fork();
    if (pasta == 0) {
      const int nul = open("/dev/null", O_RDWR);
      dup2(nul, 0);
      dup2(nul, 1);
      dup2(nul, 2);
      execve(kPasta, argv.data(), envp.data());
      _exit(127);
    }
    const ssize_t w = write(report[1], &pasta, sizeof pasta);
    _exit(w == sizeof pasta ? 0 : 1);
  }
  close(report[1]);
  pid_t pasta = -1;
  if (middle < 0 || read(report[0], &pasta, sizeof pasta) != sizeof pasta) pasta = -1;
  close(report[0]);
  if (middle > 0) waitpid(middle, nullptr, 0);
  return pasta;
}

// Whether pasta runs (as itself, or as the faster build it may start in its
// place) in the process.
bool runs_pasta(pid_t pid) {
  char exe[PATH_MAX];
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0 || !zt::process_alive(pid)) return false;
  const std::string program(exe, static_cast<size_t>(n));
  return program == real_path(kPasta) || program == real_path(std::string(kPasta) + ".avx2");
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  const std::string text = zt::read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  size_t at = 0;
  while (at < text.size()) {
    const long child = strtol(text.c_str() + at, nullptr, 10);
    if (child > 0) out.push_back(static_cast<pid_t>(child));
    const size_t space = text.find(' ', at);
    if (space == std::string::npos) break;
    at = space + 1;
  }
  return out;
}

// Whether the process has ended within 10 s.
bool ends(pid_t pid) {
  for (int i = 0; i < 500 && zt::process_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !zt::process_alive(pid);
}

TEST(BoxNetworks, AServerEndsAtStartUpThePastasItsDataDirectoryLeftWithoutANetwork) {
  if (!zt::file_exists(kPasta)) GTEST_SKIP() << "pasta is not installed";
  zt::TempDir data, elsewhere;
  const pid_t mine = orphan_pasta(real_path(data.path));
  const pid_t theirs = orphan_pasta(real_path(elsewhere.path));
  ASSERT_GT(mine, 0);
  ASSERT_GT(theirs, 0);
  // The two pastas and the command each runs, which outlives a pasta that
  // is killed.
  struct Cleanup {
    std::vector<pid_t> pids;
    ~Cleanup() {
      for (pid_t p : pids)
        if (zt::process_alive(p)) kill(p, SIGKILL);
    }
  } cleanup{{mine, theirs}};
  bool running = false;
  for (int i = 0; i < 250 && !running; ++i) {
    running = runs_pasta(mine) && runs_pasta(theirs) && !children_of(mine).empty() && !children_of(theirs).empty();
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t p : {mine, theirs})
    for (pid_t child : children_of(p)) cleanup.pids.push_back(child);
  // pasta may not run here at all (no namespaces); then it left nothing.
  if (!running) GTEST_SKIP() << "pasta does not run on this computer";

  zt::ServerOptions o;
  o.data_dir = data.path;
  zt::Server srv(o);
  EXPECT_TRUE(ends(mine));
  // Another data directory's pasta is no business of this server's.
  EXPECT_TRUE(zt::process_alive(theirs));
}

}  // namespace
