// The sales family as the tool runner sees it: exactly the eleven names, each
// bound to its own entry point, listed by `zolva-server tool --list` and
// started by name, and the shared stage, channel and type tables.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "runtime/tool.h"
#include "support/harness.h"
#include "support/registry_check.h"
#include "tools/vevazizov_closer/brief.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/closing/closing.h"
#include "tools/vevazizov_closer/followup.h"
#include "tools/vevazizov_closer/forecast.h"
#include "tools/vevazizov_closer/log.h"
#include "tools/vevazizov_closer/leads.h"
#include "tools/vevazizov_closer/winback.h"

namespace {

namespace vz = vevazizov;

// In the order of the family's registration.
const std::vector<zt::FamilyEntry>& family() {
  static const std::vector<zt::FamilyEntry> entries = {
      {"pipeline/deals", vz::closer::deals_main},
      {"forecaster/forecast", vz::closer_forecast::main},
      {"follow-up/followup", vz::closer_followup::main},
      {"contract-writer/contract", vz::closer_contract::main},
      {"proposal-writer/proposal", vz::closer_proposal::main},
      {"prospector/leads", vz::closer_prospect::main},
      {"record-keeper/log", vz::closer_log::main},
      {"researcher/brief", vz::closer_brief::main},
      {"sales-coach/coach", vz::closer_coach::main},
      {"scheduler/slots", vz::closer_slots::main},
      {"win-back/winback", vz::closer_winback::main},
  };
  return entries;
}

TEST(SalesRegistry, EveryNameIsBoundToItsOwnEntryPointAndNoOtherNameIsBoundToOne) {
  zt::expect_own_entry_points(family(), 11);
}

// The real binary lists each name once and starts it by that name: the help
// of every tool answers with its usage and exit code 0.
TEST(SalesRegistry, TheServerListsAndStartsEachName) {
  zt::expect_listed_and_started(family());
  // A name close to one of the family's is not a tool.
  const zt::CmdResult unknown = zt::run_tool({"prospector/lead"});
  EXPECT_NE(unknown.exit_code, 0);
}

TEST(SalesRegistry, SharedTablesHoldExactlyTheirEntriesInOrder) {
  using L = std::vector<std::string>;
  EXPECT_EQ(vz::closer::STAGES.vec(),
            (L{"lead", "contacted", "replied", "call-booked", "proposal", "contract-sent", "won", "lost"}));
  EXPECT_EQ(vz::closer::OPEN.vec(), (L{"lead", "contacted", "replied", "call-booked", "proposal", "contract-sent"}));
  EXPECT_EQ(vz::closer::CHANNELS.vec(), (L{"email", "call", "meeting", "linkedin", "sms", "note"}));
  EXPECT_EQ(vz::closer::TYPES.vec(),
            (L{"opening", "followup", "reply", "call", "meeting", "note", "proposal", "contract", "winback", "stage"}));
  EXPECT_EQ(vz::closer_followup::BOOKED_STAGES.vec(), (L{"call-booked", "proposal", "contract-sent", "won"}));
  const std::vector<std::pair<std::string, double>> chances = {
      {"lead", 0.05},     {"contacted", 0.1},     {"replied", 0.2}, {"call-booked", 0.3},
      {"proposal", 0.5},  {"contract-sent", 0.8}, {"won", 1.0},     {"lost", 0.0}};
  using Chances = std::vector<std::pair<std::string, double>>;
  const Chances table(vz::closer_forecast::STAGE_CHANCE.begin(), vz::closer_forecast::STAGE_CHANCE.end());
  EXPECT_EQ(table, chances);
  // The chance table covers the stages in their order; the open stages lead both.
  for (std::size_t i = 0; i < vz::closer::STAGES.size(); ++i)
    EXPECT_STREQ(vz::closer_forecast::STAGE_CHANCE[i].first, vz::closer::STAGES[i]);
  for (std::size_t i = 0; i < vz::closer::OPEN.size(); ++i) EXPECT_STREQ(vz::closer::OPEN[i], vz::closer::STAGES[i]);
}

}  // namespace
