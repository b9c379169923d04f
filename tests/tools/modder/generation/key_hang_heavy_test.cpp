// A keyring that never answers: `qv fal|sprixen|voidless key set` gives up at
// its time limit (20 s) and leaves nothing of what it started behind, so the
// stand-in secret-tool (and the helper it started) can never store the key
// later, after the command has already said that storing failed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace {

struct HangCase {
  const char* family;
  const char* key;
};

class KeyringHang : public testing::TestWithParam<HangCase> {};

TEST_P(KeyringHang, SetGivesUpAndLeavesNothingRunning) {
  const HangCase c = GetParam();
  zt::TempDir t;
  zt::write_file(t.file("k"), std::string(c.key) + "\n");
  zt::CmdOptions o;
  o.cwd = t.path;
  o.timeout_ms = 120000;
  o.env = {{"HOME", t.file("home")},
           {"PATH", std::string(zt::source_dir()) + "/tests/tools/modder/generation/bin:" + std::getenv("PATH")},
           {"SECRET_STORE", t.file("store.json")},
           {"SECRET_HANG", "1"},
           {"SECRET_PIDS", t.file("pids")},
           {"SECRET_MARKER", t.file("marker")}};
  o.unset_env = {"FAL_KEY", "QV_FAL_KEY_FILE", "FAL_KEY_FILE", "SPRIXEN_API_KEY", "QV_SPRIXEN_KEY_FILE",
                 "VOIDLESS_API_KEY", "QV_VOIDLESS_KEY_FILE"};
  zt::CmdResult r = zt::run_tool({"qv", c.family, "key", "set", "--from-file", "k"}, o);
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("stored in the OS keyring"), std::string::npos) << r.out;

  const std::vector<pid_t> pids = zt::pids_in(t.file("pids"));
  ASSERT_FALSE(pids.empty()) << "the stand-in never ran: " << r.err;
  // A killed process may take a moment to be reaped by whoever inherits it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (pid_t pid : pids) {
    while (zt::process_alive(pid) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(zt::process_alive(pid)) << "process " << pid << " of the keyring outlived `key set`";
  }
  for (pid_t pid : pids)
    if (zt::process_alive(pid)) kill(pid, SIGKILL);
  EXPECT_FALSE(zt::file_exists(t.file("marker")));
}

INSTANTIATE_TEST_SUITE_P(Families, KeyringHang,
                         testing::Values(HangCase{"fal", "fal-abcdef0123456789xyz"},
                                         HangCase{"sprixen", "spx_live_0123456789abcdef"},
                                         HangCase{"voidless", "vl_live_0123456789abcdef"}),
                         [](const testing::TestParamInfo<HangCase>& i) { return std::string(i.param.family); });

}  // namespace
