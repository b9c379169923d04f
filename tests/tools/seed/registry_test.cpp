// The seed family as the tool runner sees it: exactly the eleven names, each
// bound to its own entry point and no other name bound to one of them,
// listed once by `zolva-server tool --list` and started by name.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "runtime/tool.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/coach/coach.h"
#include "tools/vevazizov_seed/dataroom/dataroom.h"
#include "tools/vevazizov_seed/deck/deck.h"
#include "tools/vevazizov_seed/investors/investors.h"
#include "tools/vevazizov_seed/market/market.h"
#include "tools/vevazizov_seed/model/model.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/terms/terms.h"
#include "tools/vevazizov_seed/updates/updates.h"

namespace {

namespace vz = vevazizov;

struct Entry {
  std::string name;
  vz::ToolMain main;
};

// In the order of the family's registration.
const std::vector<Entry>& family() {
  static const std::vector<Entry> entries = {
      {"revu-ruzododo/dataroom", vz::seed_dataroom::main}, {"zave-direve/market", vz::seed_market::main},
      {"vizi-rudorev/update", vz::seed_updates::main},     {"veve-rizuv/coach", vz::seed_coach::main},
      {"didu-duviz/model", vz::seed_model::main},          {"radi-dazer/scout", vz::seed_scout::main},
      {"seed-terms/terms", vz::seed_terms::main},          {"riru-didi/deck", vz::seed_deck::main},
      {"doze-vodu/plan", vz::seed_plan::main},             {"ridu-vurevaded/investors", vz::seed_investors::main},
      {"reda-dezede/closer", vz::seed_closer::main},
  };
  return entries;
}

TEST(SeedRegistry, EveryNameIsBoundToItsOwnEntryPointAndNoOtherNameIsBoundToOne) {
  ASSERT_EQ(family().size(), 11u);
  std::set<std::string> names;
  std::map<vz::ToolMain, std::string> mains;
  for (const Entry& e : family()) {
    names.insert(e.name);
    mains.emplace(e.main, e.name);
  }
  EXPECT_EQ(names.size(), 11u) << "names are distinct";
  EXPECT_EQ(mains.size(), 11u) << "entry points are distinct";
  const auto& reg = vz::registry();
  for (const Entry& e : family()) {
    auto it = reg.find(e.name);
    ASSERT_NE(it, reg.end()) << e.name << " is not registered";
    EXPECT_EQ(it->second, e.main) << e.name << " runs another entry point";
  }
  // No second name (an alias, a stub) leads into the family.
  for (const auto& [name, main] : reg) {
    auto it = mains.find(main);
    if (it != mains.end()) EXPECT_EQ(name, it->second) << name << " also runs the entry point of " << it->second;
  }
}

// The real binary lists each name once and starts it by that name.
TEST(SeedRegistry, TheServerListsAndStartsEachName) {
  const zt::CmdResult list = zt::run_tool({"--list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  std::map<std::string, int> listed;
  for (const std::string& line : vove::split(list.out, "\n"))
    if (line.rfind("  ", 0) == 0) ++listed[vove::strip(line)];
  for (const Entry& e : family()) EXPECT_EQ(listed[e.name], 1) << e.name << " in\n" << list.out;
  for (const Entry& e : family()) {
    const zt::CmdResult help = zt::run_tool({e.name, "--help"});
    EXPECT_EQ(help.exit_code, 0) << e.name << ": " << help.err;
    EXPECT_NE(help.out.find("usage:"), std::string::npos) << e.name << ": " << help.out;
  }
}

}  // namespace
