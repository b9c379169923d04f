#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_provider.h"
#include "support/harness.h"
#include "support/test_net.h"

TEST(Harness, RunsCommandsWithInputFilesAndExitCodes) {
  zt::TempDir dir;
  zt::write_file(dir.file("a/b.txt"), "hello");
  EXPECT_EQ(zt::read_file(dir.file("a/b.txt")), "hello");

  zt::CmdOptions opt;
  opt.stdin_data = "xyz";
  opt.cwd = dir.path;
  auto r = zt::run({"sh", "-c", "cat; cat a/b.txt >&2; exit 3"}, opt);
  EXPECT_EQ(r.out, "xyz");
  EXPECT_EQ(r.err, "hello");
  EXPECT_EQ(r.exit_code, 3);
}

TEST(Harness, FreePortIsALoopbackPort) {
  int p = zt::free_port();
  EXPECT_GT(p, 0);
  EXPECT_LT(p, 65536);
}

// A tool that dies of undefined behaviour in a sanitizer build exits 1, as a
// tool refusing its input does; the report on its error output fails the test
// even where a case expects that exit and ignores the text.
TEST(Harness, ASanitizerReportOnAChildsErrorOutputFailsTheTest) {
#if defined(ZOLVA_ASAN)
  EXPECT_NONFATAL_FAILURE(
      zt::run({"sh", "-c", "echo 'x.cpp:1:2: runtime error: signed integer overflow' >&2; exit 1"}),
      "runtime error: signed integer overflow");
  EXPECT_NONFATAL_FAILURE(zt::run({"sh", "-c", "echo '==1==ERROR: AddressSanitizer: heap-use-after-free' >&2"}),
                          "AddressSanitizer: heap-use-after-free");
  auto clean = zt::run({"sh", "-c", "echo 'a runtime error in the script' >&2; exit 1"});
  EXPECT_EQ(clean.exit_code, 1);
#else
  GTEST_SKIP() << "only the AddressSanitizer build, where the undefined-behaviour checker runs, looks for reports";
#endif
}

// ---- what a test starts ends with its test program

// Only the child program of the test below runs this (the DISABLED_ prefix
// keeps it out of every other run): it starts what tests start, a server
// running a project's app, in the test network where this machine can make
// one (a stand-in site and a name server), and a stand-in provider from a
// thread that ends at once; writes their pids to $ZT_STARTED_PIDS (whole,
// renamed into place) and waits to be killed.
TEST(HarnessChild, DISABLED_StartsAServerASiteAndAProviderThenWaits) {
  const char* out = std::getenv("ZT_STARTED_PIDS");
  ASSERT_NE(out, nullptr);
  std::unique_ptr<zt::TestNet> net;
  std::optional<zt::TestNet::Inside> inside;
  zt::ServerOptions o;
  if (zt::test_net_supported(nullptr)) {
    net = std::make_unique<zt::TestNet>(std::vector<std::string>{"site.test"}, "{}",
                                        std::vector<zt::TestNet::Name>{{"named.test", {zt::TestNet::ADDRESS}}});
    inside.emplace(*net);
    o.prefix = net->prefix();
  }
  zt::Server srv(o);
  zt::write_file(srv.data_dir + "/projects/demo/.keep", "");
  const auto started =
      srv.post("/api/ide/proc/start", R"({"project":"demo","cmd":"echo $$ > app.pid; exec sleep 300"})");
  ASSERT_EQ(started.status, 200) << started.body;
  std::vector<pid_t> app;
  for (int i = 0; i < 1000 && app.empty(); ++i) {
    app = zt::pids_in(srv.data_dir + "/projects/demo/app.pid");
    if (app.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(app.size(), 1u);
  std::unique_ptr<zt::FakeProvider> provider;
  std::thread([&] { provider = std::make_unique<zt::FakeProvider>(); }).join();
  std::string pids = std::to_string(srv.pid) + " " + std::to_string(app[0]) + " " + std::to_string(provider->pid);
  if (net) {
    pids += " " + std::to_string(net->pid);
    // The name server, the site server's child.
    for (const pid_t pid : zt::all_pids())
      if (zt::parent_of(pid) == net->pid) pids += " " + std::to_string(pid);
  }
  zt::write_file(std::string(out) + ".tmp", pids + "\n");
  ASSERT_EQ(std::rename((std::string(out) + ".tmp").c_str(), out), 0);
  for (;;) pause();
}

// A test program killed outright (as ctest kills one past its time limit)
// leaves nothing running of what it started: its server ends in order,
// its project's app with it, and the stand-in site, name server and
// provider go too, one of them started from a thread that had long ended.
TEST(Harness, WhatATestStartedEndsWhenItsProgramIsKilled) {
  zt::TempDir t;
  const std::string pids_file = t.file("pids");
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::vector<std::string> argv = {
      "env",
      "ZT_STARTED_PIDS=" + pids_file,
      std::string(self, static_cast<size_t>(n)),
      "--gtest_also_run_disabled_tests",
      "--gtest_filter=HarnessChild.DISABLED_StartsAServerASiteAndAProviderThenWaits"};
  pid_t child = zt::start_background(
      argv, t.file("child.log"), 120000, [&] { return zt::file_exists(pids_file); }, "the child test program");
  const std::vector<pid_t> started = zt::pids_in(pids_file);
  EXPECT_GE(started.size(), zt::test_net_supported(nullptr) ? 5u : 3u) << zt::read_file(t.file("child.log"));
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::vector<std::string> names;
  for (const pid_t pid : started) names.push_back(zt::read_file("/proc/" + std::to_string(pid) + "/cmdline"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (size_t i = 0; i < started.size(); ++i) {
    const pid_t pid = started[i];
    while (zt::process_alive(pid) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(zt::process_alive(pid)) << "process " << pid << " (" << names[i]
                                         << ") outlived the test program that started it";
  }
  for (const pid_t pid : started)
    if (zt::process_alive(pid)) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
    }
}
