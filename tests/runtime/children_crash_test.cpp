// A tool that really crashes while a program it started has left a helper in
// a session of its own: the crash ends the helper first, the tool still ends
// by the crash's signal, and writes its core where this system keeps one.
// The probe's crash tool faults in the processor or the kernel (a null
// write, a stack overflow, a division by zero, a trap instruction, a page
// past a file's end, a file size limit), not by a signal sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "support/signal_end.h"

namespace {

using Clock = std::chrono::steady_clock;

struct CrashCase {
  const char* kind;
  int sig;
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.kind; }

class ToolCrash : public testing::TestWithParam<CrashCase> {};

TEST_P(ToolCrash, EndsTheHelpersAndStillEndsByTheCrash) {
  const CrashCase c = GetParam();
  zt::TempDir t;
  zt::write_file(t.file("prog.sh"), "echo $$ >> \"$PIDS\"\nsetsid sh -c 'echo $$ >> \"$PIDS\"; sleep 3; echo late >> \"$MARKER\"' "
                                    "</dev/null >/dev/null 2>&1 &\nexec sleep 3600\n");
  const bool core = zt::cores_written();
  std::vector<std::string> argv;
  if (core) argv = {"prlimit", "--core=unlimited"};
  for (const std::string& w : {std::string("env"), std::string("-C"), t.path, "PIDS=" + t.file("pids"),
                               "MARKER=" + t.file("marker")})
    argv.push_back(w);
  for (const std::string& w : zt::plain_signal_env()) argv.push_back(w);
  for (const std::string& w : {std::string(ZOLVA_TOOL_PROBE), std::string("tool"), std::string("probe/crash"),
                               std::string(c.kind), t.file("prog.sh")})
    argv.push_back(w);
  const auto start = Clock::now();
  pid_t tool = zt::start_background(argv, t.file("log"), 20000, [] { return true; }, c.kind);
  zt::expect_ended_by(tool, c.sig, core, start + std::chrono::seconds(20), c.kind, "the tool did not crash");
  const std::vector<pid_t> pids = zt::pids_in(t.file("pids"));
  EXPECT_EQ(pids.size(), 2u) << c.kind << ": the program and its helper did not both start";
  const auto until = Clock::now() + std::chrono::seconds(3);
  for (pid_t pid : pids) {
    while (zt::process_alive(pid) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(zt::process_alive(pid)) << c.kind << ": process " << pid << " outlived the crash";
    if (zt::process_alive(pid)) kill(pid, SIGKILL);
  }
  while (Clock::now() < start + std::chrono::seconds(5)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(zt::file_exists(t.file("marker"))) << c.kind << ": a helper finished its work after the crash";
}

INSTANTIATE_TEST_SUITE_P(Faults, ToolCrash,
                         testing::Values(CrashCase{"segv", SIGSEGV}, CrashCase{"overflow", SIGSEGV},
                                         CrashCase{"fpe", SIGFPE}, CrashCase{"ill", SIGILL},
                                         CrashCase{"trap", SIGTRAP}, CrashCase{"bus", SIGBUS},
                                         CrashCase{"abort", SIGABRT}, CrashCase{"xfsz", SIGXFSZ}),
                         [](const testing::TestParamInfo<CrashCase>& i) { return std::string(i.param.kind); });

}  // namespace
