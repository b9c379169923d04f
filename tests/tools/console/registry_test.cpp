// The console family as the tool runner sees it: exactly its eighteen names,
// each bound to its own entry point, listed by `zolva-server tool --list`,
// answering --help with exit code 0, and without a subcommand either failing
// in the parser (datascan) or printing the help with exit code 2.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "runtime/tool.h"
#include "support/harness.h"
#include "support/registry_check.h"
#include "tools/vevazizov_console/abdiff.h"
#include "tools/vevazizov_console/backend/backend.h"
#include "tools/vevazizov_console/datascan/datascan.h"
#include "tools/vevazizov_console/elf.h"
#include "tools/vevazizov_console/graphics/graphics.h"
#include "tools/vevazizov_console/iso.h"
#include "tools/vevazizov_console/override.h"
#include "tools/vevazizov_console/padmap/padmap.h"
#include "tools/vevazizov_console/pnach.h"
#include "tools/vevazizov_console/run.h"
#include "tools/vevazizov_console/saves/saves.h"
#include "tools/vevazizov_console/sound/sound.h"
#include "tools/vevazizov_console/state.h"
#include "tools/vevazizov_console/targets/targets.h"
#include "tools/vevazizov_console/triage.h"
#include "tools/vevazizov_console/tune.h"

namespace vevazizov::console_widescreen {
// Declared by hand so that the table below can take its address. The linker finds the function by
// namespace, name and parameter list, so these must stay the same as in its definition.
int main(const std::vector<std::string>& args);
}

namespace {

namespace vz = vevazizov;

// In the order of the family's registration.
const std::vector<zt::FamilyEntry>& family() {
  // Built on the first call and never destroyed, so no destructor runs at exit while something may
  // still hold the reference. A new console tool needs a row here that pairs its name with its own
  // main.
  static const auto& entries = *new std::vector<zt::FamilyEntry>{
      {"rizadad-udizivu/elf", vz::console_elf::main},
      {"rizadad-udizivu/iso", vz::console_iso::main},
      {"rizadad-udizivu/state", vz::console_state::main},
      {"ruvozir-uzaved/triage", vz::console_triage::main},
      {"ruvozir-uzaved/run", vz::console_run::main},
      {"ruvozir-uzaved/abdiff", vz::console_abdiff::main},
      {"vovadev-oda/override", vz::console_override::main},
      {"vovadev-oda/pnach", vz::console_pnach::main},
      {"console-physics/tune", vz::console_tune::main},
      {"zovedaz-arozavur/gspacket", vz::console_gspacket::main},
      {"zovedaz-arozavur/widescreen", vz::console_widescreen::main},
      {"zovedaz-arozavur/voz2", vz::console_voz2::main},
      {"console-backend/stubs", vz::console_stubs::main},
      {"console-sound/vag", vz::console_vag::main},
      {"console-saves/memcard", vz::console_memcard::main},
      {"console-levels/datascan", vz::datascan::main},
      {"vizader-izerurad/targets", vz::targets::main},
      {"duruvar-ovivadodev/padmap", vz::padmap::main},
  };
  return entries;
}

TEST(ConsoleRegistry, EachNameRunsItsOwnEntryPointAndNoOtherNameRunsOne) {
  // The count is written out apart from the table, so adding or removing a row means changing it
  // here as well.
  zt::expect_own_entry_points(family(), 18);
}

TEST(ConsoleRegistry, TheServerListsStartsAndHelpsEachName) {
  zt::expect_listed_and_started(family());
  // datascan is checked by hand because its parser requires a command: it fails with a message on
  // stderr and leaves stdout empty, unlike the two tools in the loop below.
  zt::CmdResult r = zt::run_tool({"console-levels/datascan"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("datascan: error: the following arguments are required: command"), std::string::npos) << r.err;
  // For these two a missing subcommand is still exit code 2, but stderr stays empty and the help
  // goes to stdout.
  for (const char* name : {"vizader-izerurad/targets", "duruvar-ovivadodev/padmap"}) {
    r = zt::run_tool({name});
    EXPECT_EQ(r.exit_code, 2) << name;
    EXPECT_EQ(r.err, "") << name;
    // Compared with a live --help run instead of a fixed text, so the wording of the help can
    // change without touching this test.
    EXPECT_EQ(r.out, zt::run_tool({name, "--help"}).out) << name;
  }
}

}  // namespace
