// The eight timing and X tools are registered under their names and bound to
// their entry points.
#include <gtest/gtest.h>

#include "runtime/tool.h"
#include "support/harness.h"
#include "tools/vevazizov_master/timing.h"

namespace {

// Comparing the function pointer as well as the name catches two tools registered under each
// other's names.
TEST(TimingRegistry, NamesAndEntryPoints) {
  const std::pair<const char*, vevazizov::ToolMain> tools[] = {
      {"master-virality/speech", vevazizov::master_speech::main},
      {"yt-edit/deadair", vevazizov::yt_deadair::main},
      {"yt-chapters/chapters", vevazizov::yt_chapters::main},
      {"yt-retention/retention", vevazizov::yt_retention::main},
      {"ig-reel/beats", vevazizov::ig_beats::main},
      {"x-audit/audit", vevazizov::x_audit::main},
      {"x-viral/pull", vevazizov::x_pull::main},
      {"x-plan/weights", vevazizov::x_weights::main},
  };
  const zt::CmdResult list = zt::run_tool({"--list"});
  for (const auto& [name, main] : tools) {
    auto it = vevazizov::registry().find(name);
    // This must be an ASSERT: the next line dereferences the iterator, which is not allowed for
    // end().
    ASSERT_NE(it, vevazizov::registry().end()) << name;
    EXPECT_EQ(it->second, main) << name;
    // The leading spaces and trailing newline make the name match a whole line, not part of a
    // longer one.
    EXPECT_NE(list.out.find(std::string("  ") + name + "\n"), std::string::npos) << name;
  }
}

}  // namespace
