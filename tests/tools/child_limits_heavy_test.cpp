// Outside programs that never answer, and helpers that leave their process
// group with setsid, against the tools that start them: each tool gives up at
// its program's time limit, ends when it is itself ended, and leaves nothing
// running that could finish its work later (a helper that writes its marker
// after the tool is done, or stores a key after the tool said it failed).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "support/signal_end.h"

namespace {

using Clock = std::chrono::steady_clock;

void script(const std::string& path, const std::string& body) {
  zt::write_file(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// Lines of the stand-ins: every process records its pid in $PIDS; a helper
// that leaves the group and the session writes $MARKER after `delay` seconds.
std::string setsid_helper(int delay) {
  return "setsid sh -c 'echo $$ >> \"$PIDS\"; sleep " + std::to_string(delay) +
         "; echo late >> \"$MARKER\"' </dev/null >/dev/null 2>&1 &\n";
}

// Every recorded process has ended (a moment is allowed for the reaping),
// and none is left for the next test.
void expect_all_ended(const std::string& pids_file, const std::string& what) {
  const std::vector<pid_t> pids = zt::pids_in(pids_file);
  EXPECT_FALSE(pids.empty()) << what << ": the stand-in never ran";
  const auto until = Clock::now() + std::chrono::seconds(3);
  for (pid_t pid : pids) {
    while (zt::process_alive(pid) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(zt::process_alive(pid)) << what << ": process " << pid << " outlived the tool";
  }
  for (pid_t pid : pids)
    if (zt::process_alive(pid)) kill(pid, SIGKILL);
}

void wait_past(Clock::time_point when) {
  while (Clock::now() < when) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

struct Fixture {
  zt::TempDir t;
  zt::CmdOptions o;
  Fixture() {
    zt::write_file(t.file("bin/.keep"), "");
    o.cwd = t.path;
    o.timeout_ms = 60000;
    o.env = {{"HOME", t.file("home")},
             {"PATH", t.file("bin") + ":" + std::getenv("PATH")},
             {"PIDS", t.file("pids")},
             {"MARKER", t.file("marker")},
             {"STORE", t.file("store")}};
    o.unset_env = {"FAL_KEY",  "QV_FAL_KEY_FILE",  "FAL_KEY_FILE",        "SPRIXEN_API_KEY", "QV_SPRIXEN_KEY_FILE",
                   "VOIDLESS_API_KEY", "QV_VOIDLESS_KEY_FILE", "EDIT_FFPROBE", "EDIT_FFMPEG"};
  }
};

// ---- a probe that never answers ---------------------------------------

struct ProbeCase {
  const char* name;
  std::vector<std::string> args;  // after `zolva-server tool`, the playlist is clip.m3u8
  bool real_ffprobe;              // the real ffprobe on a playlist naming a FIFO, else a stand-in
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeHang : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeHang, GivesUpAtTheProbeLimitAndLeavesNothingRunning) {
  const ProbeCase c = GetParam();
  Fixture f;
  // A regular playlist whose one segment is a FIFO: ffprobe waits for a
  // writer for ever.
  zt::write_file(f.t.file("clip.m3u8"),
                 "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\nseg0.ts\n#EXT-X-ENDLIST\n");
  ASSERT_EQ(mkfifo(f.t.file("seg0.ts").c_str(), 0600), 0);
  if (c.real_ffprobe) {
    if (access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "no ffprobe";
    // The real one, behind a wrapper that records it and starts the helper.
    script(f.t.file("bin/ffprobe"), "echo $$ >> \"$PIDS\"\n" + setsid_helper(18) + "exec /usr/bin/ffprobe \"$@\"\n");
  } else {
    script(f.t.file("bin/ffprobe"), "echo $$ >> \"$PIDS\"\n" + setsid_helper(18) + "exec sleep 3600\n");
  }
  const auto start = Clock::now();
  zt::CmdResult r = zt::run_tool(c.args, f.o);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("ffprobe cannot read clip.m3u8: no answer within 15 s (stopped)"), std::string::npos) << r.err;
  EXPECT_LT(took, 30.0);
  expect_all_ended(f.t.file("pids"), c.name);
  // The helper would have written its marker 18 s after it started.
  wait_past(start + std::chrono::seconds(20));
  EXPECT_FALSE(zt::file_exists(f.t.file("marker"))) << c.name << ": a helper finished its work after the tool";
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ProbeHang,
    testing::Values(ProbeCase{"probe_real", {"master-edit/probe", "clip.m3u8"}, true},
                    ProbeCase{"probe", {"master-edit/probe", "clip.m3u8"}, false},
                    ProbeCase{"deadspace", {"master-edit/deadspace", "clip.m3u8", "--dry-run"}, false},
                    ProbeCase{"deadspace_real", {"master-edit/deadspace", "clip.m3u8", "--dry-run"}, true},
                    ProbeCase{"captions", {"master-edit/captions", "clip.m3u8"}, false},
                    ProbeCase{"captions_real", {"master-edit/captions", "clip.m3u8"}, true}),
    [](const testing::TestParamInfo<ProbeCase>& i) { return std::string(i.param.name); });

// ---- the keyring's helpers ---------------------------------------------

struct KeyCase {
  const char* name;
  const char* family;
  const char* key;
  // The stand-in secret-tool's body: $1 is store, lookup or clear.
  std::string secret_tool;
  int exit_code;
  std::string out;  // contained in standard output
  std::string err;  // contained in standard error
  int marker_after;  // seconds from the start past which no marker may appear
};

const std::string kStoreOk = "if [ \"$1\" = store ]; then cat > \"$STORE\"; exit 0; fi\n";

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyHelpers : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyHelpers, SetSaysWhatHappenedAndLeavesNothingRunning) {
  const KeyCase c = GetParam();
  Fixture f;
  zt::write_file(f.t.file("k"), std::string(c.key) + "\n");
  script(f.t.file("bin/secret-tool"), c.secret_tool);
  const auto start = Clock::now();
  zt::CmdResult r = zt::run_tool({"qv", c.family, "key", "set", "--from-file", "k"}, f.o);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  // Each secret-tool run has 20 s; the command makes at most two.
  EXPECT_LT(took, 50.0);
  expect_all_ended(f.t.file("pids"), c.name);
  wait_past(start + std::chrono::seconds(c.marker_after));
  EXPECT_FALSE(zt::file_exists(f.t.file("marker"))) << c.name << ": a helper finished its work after the tool";
}

INSTANTIATE_TEST_SUITE_P(
    Families, KeyHelpers,
    testing::Values(
        // The store never answers; its helper has left the group and would
        // store the key once the 20 s kill of the group has passed.
        KeyCase{"sprixen_store_hangs", "sprixen", "spx_live_0123456789abcdef",
                "echo $$ >> \"$PIDS\"\n" + setsid_helper(24) + "exec sleep 3600\n", 1, "",
                "could not write to the OS keyring (is it unlocked?)", 27},
        KeyCase{"voidless_store_hangs", "voidless", "vl_live_0123456789abcdef",
                "echo $$ >> \"$PIDS\"\n" + setsid_helper(24) + "exec sleep 3600\n", 1, "",
                "could not write to the OS keyring (is it unlocked?)", 27},
        // The store went through; the lookup that checks it hangs.
        KeyCase{"voidless_lookup_hangs", "voidless", "vl_live_0123456789abcdef",
                kStoreOk + "echo $$ >> \"$PIDS\"\n" + setsid_helper(24) + "exec sleep 3600\n", 1, "",
                "the OS keyring took the key, but the lookup that checks it gave no answer within 20 s; the key may "
                "be stored (`qv voidless key status` shows it once the keyring answers)",
                27},
        KeyCase{"sprixen_lookup_hangs", "sprixen", "spx_live_0123456789abcdef",
                kStoreOk + "echo $$ >> \"$PIDS\"\n" + setsid_helper(24) + "exec sleep 3600\n", 1, "",
                "the key may be stored (`qv sprixen key status` shows it", 27},
        KeyCase{"fal_lookup_hangs", "fal", "fal-abcdef0123456789xyz",
                kStoreOk + "echo $$ >> \"$PIDS\"\n" + setsid_helper(24) + "exec sleep 3600\n", 1, "",
                "the key may be stored (`qv fal key status` shows it", 27},
        // Both answer at once, but the store leaves a helper behind that
        // would go on working after the command is done.
        KeyCase{"voidless_helper_left_behind", "voidless", "vl_live_0123456789abcdef",
                "echo $$ >> \"$PIDS\"\nif [ \"$1\" = store ]; then " + setsid_helper(3) +
                    "cat > \"$STORE\"; exit 0; fi\ncat \"$STORE\"\n",
                0, "stored in the OS keyring as vl_liv", "", 5}),
    [](const testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// ---- the tool itself ended ----------------------------------------------

struct SignalCase {
  std::string name;
  int sig;
  std::vector<std::string> args;
  const char* hung;   // the stand-in program that never answers
  bool core = false;  // the signal's default writes a core
};

// Every signal whose default ends the process, beyond the named cases
// below: each through the media probe, whose stand-in ffprobe never answers
// and has left a helper in a session of its own.
std::vector<SignalCase> every_ending_signal() {
  struct Named {
    const char* name;
    int sig;
    bool core;
  };
  const Named named[] = {
      {"term", SIGTERM, false}, {"int", SIGINT, false},      {"hup", SIGHUP, false},     {"quit", SIGQUIT, true},
      {"alrm", SIGALRM, false}, {"usr1", SIGUSR1, false},    {"usr2", SIGUSR2, false},   {"pipe", SIGPIPE, false},
      {"abrt", SIGABRT, true},  {"xcpu", SIGXCPU, true},     {"xfsz", SIGXFSZ, true},    {"vtalrm", SIGVTALRM, false},
      {"prof", SIGPROF, false}, {"io", SIGIO, false},        {"pwr", SIGPWR, false},     {"stkflt", SIGSTKFLT, false},
      {"segv", SIGSEGV, true},  {"bus", SIGBUS, true},       {"fpe", SIGFPE, true},      {"ill", SIGILL, true},
      {"trap", SIGTRAP, true},  {"sys", SIGSYS, true}};
  std::vector<SignalCase> out;
  const std::vector<std::string> probe = {"master-edit/probe", "clip.m3u8"};
  for (const Named& n : named) out.push_back({std::string("every_") + n.name, n.sig, probe, "ffprobe", n.core});
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
    out.push_back({"every_rtmin_plus_" + std::to_string(sig - SIGRTMIN), sig, probe, "ffprobe"});
  return out;
}

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class EndedTool : public testing::TestWithParam<SignalCase> {};

TEST_P(EndedTool, EndsEveryHelperWithIt) {
  const SignalCase c = GetParam();
  Fixture f;
  zt::write_file(f.t.file("k"), "vl_live_0123456789abcdef\n");
  zt::write_file(f.t.file("clip.m3u8"), "#EXTM3U\n");
  script(f.t.file(std::string("bin/") + c.hung), "echo $$ >> \"$PIDS\"\n" + setsid_helper(4) + "exec sleep 3600\n");
  // Where the signal writes a core and this system keeps one, the tool must
  // still write it: the sweep does not change how the tool ends.
  const bool core_expected = c.core && zt::cores_written();
  std::vector<std::string> argv;
  if (core_expected) argv = {"prlimit", "--core=unlimited"};
  for (const char* w : {"env", "-C", f.t.path.c_str()}) argv.push_back(w);
  for (const std::string& name : f.o.unset_env) argv.push_back("-u" + name);
  for (const auto& [k, v] : f.o.env) argv.push_back(k + "=" + v);
  for (const std::string& w : zt::plain_signal_env()) argv.push_back(w);
  argv.push_back(zt::server_bin());
  argv.push_back("tool");
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const std::string pids = f.t.file("pids");
  // Both the program and its helper are running before the signal comes.
  pid_t tool = zt::start_background(
      argv, f.t.file("log"), 20000, [&] { return zt::pids_in(pids).size() >= 2; }, c.name);
  const auto start = Clock::now();
  kill(tool, c.sig);
  zt::expect_ended_by(tool, c.sig, core_expected, start + std::chrono::seconds(10), c.name,
                      "the tool did not end on its signal");
  expect_all_ended(pids, c.name);
  wait_past(start + std::chrono::seconds(6));
  EXPECT_FALSE(zt::file_exists(f.t.file("marker"))) << c.name << ": a helper finished its work after the tool";
}

std::vector<SignalCase> signal_cases() {
  std::vector<SignalCase> out = {
      SignalCase{"voidless_term", SIGTERM, {"qv", "voidless", "key", "set", "--from-file", "k"}, "secret-tool"},
      SignalCase{"voidless_int", SIGINT, {"qv", "voidless", "key", "set", "--from-file", "k"}, "secret-tool"},
      SignalCase{"voidless_hup", SIGHUP, {"qv", "voidless", "key", "set", "--from-file", "k"}, "secret-tool"},
      SignalCase{"sprixen_term", SIGTERM, {"qv", "sprixen", "key", "set", "--from-file", "k"}, "secret-tool"},
      SignalCase{"probe_term", SIGTERM, {"master-edit/probe", "clip.m3u8"}, "ffprobe"},
      SignalCase{"deadspace_hup", SIGHUP, {"master-edit/deadspace", "clip.m3u8", "--dry-run"}, "ffprobe"},
      // Any other signal that ends the tool by default ends its helpers too.
      SignalCase{"voidless_quit", SIGQUIT, {"qv", "voidless", "key", "set", "--from-file", "k"}, "secret-tool", true},
      SignalCase{"voidless_alrm", SIGALRM, {"qv", "voidless", "key", "set", "--from-file", "k"}, "secret-tool"},
      SignalCase{"sprixen_usr1", SIGUSR1, {"qv", "sprixen", "key", "set", "--from-file", "k"}, "secret-tool"},
      SignalCase{"probe_abrt", SIGABRT, {"master-edit/probe", "clip.m3u8"}, "ffprobe", true}};
  for (SignalCase& c : every_ending_signal()) out.push_back(std::move(c));
  return out;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedTool, testing::ValuesIn(signal_cases()),
                         [](const testing::TestParamInfo<SignalCase>& i) { return i.param.name; });

}  // namespace
