// The seed family as the tool runner sees it: exactly the eleven names, each
// bound to its own entry point and no other name bound to one of them,
// listed once by `zolva-server tool --list` and started by name.
#include <gtest/gtest.h>

#include <vector>

#include "support/registry_check.h"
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

// In the order of the family's registration.
const std::vector<zt::FamilyEntry>& family() {
  static const std::vector<zt::FamilyEntry> entries = {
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
  zt::expect_own_entry_points(family(), 11);
}

// The real binary lists each name once and starts it by that name.
TEST(SeedRegistry, TheServerListsAndStartsEachName) { zt::expect_listed_and_started(family()); }

}  // namespace
