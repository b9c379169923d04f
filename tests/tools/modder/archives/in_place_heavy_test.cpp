// The qv commands that change a game file in place, run many at once
// through the real binary: every run's change stays, and a run that finds
// the file held past its wait is refused with the file as it was.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

// This also sizes the package fixture: 4 * 24 = 96 bytes, one four-byte word for each run. The
// counting loop below uses it too, so a new value changes the runs, the fixture and the check
// together.
constexpr int kRuns = 24;

using Words = std::vector<std::string>;

// The two cases prove their changes differently: the weapon case gives the text a run should leave
// in the file, the package case counts the words that were cleared.
TEST(QvInPlace, RunsAtOnceKeepEveryChange) {
  // Runs are numbered from 1; run i makes change k = i - 1.
  zt::run_parallel_cases(
      {
          {.name = "weapon set --in-place",
           .files = {{"f", "WEAPONFILE\\displayName\\Colt\\damage\\10"}},
           .args =
               [](int i) {
                 // Run 1 writes key0=0 and run 24 writes key23=23, so no two runs touch the same
                 // key and a missing one is a lost update.
                 const std::string k = std::to_string(i - 1);
                 return Words{"qv", "weapon", "set", "f", "key" + k + "=" + k, "--in-place"};
               },
           .state = "f",
           .record =
               [](int i) {
                 const std::string k = std::to_string(i - 1);
                 return "\\key" + k + "\\" + k + "\\";
               }},
          {.name = "upk clear-flags",
           .files = {{"f", std::string(4 * kRuns, '\xff')}},
           .args = [](int i) { return Words{"qv", "upk", "clear-flags", "f", std::to_string(4 * (i - 1))}; },
           .state = "f",
           .count =
               [](const std::string& bytes) {
                 std::size_t kept = 0;
                 // Word k is the one run k + 1 was told to clear: run 24 gets offset 92, the last
                 // word. A word that is only partly zero does not count.
                 for (int k = 0; k < kRuns; ++k) kept += bytes.substr(4 * std::size_t(k), 4) == std::string(4, '\0');
                 return kept;
               }},
      },
      kRuns);
}

TEST(QvInPlace, AHeldFileIsBusy) {
  zt::TempDir work;
  const std::string weapon = "WEAPONFILE\\damage\\10", package = std::string(8, '\xff');
  zt::write_file(work.file("w"), weapon);
  zt::write_file(work.file("p"), package);
  // Taken after the fixtures are written and held to the end of the test, so both files stay
  // locked during all five commands.
  const zt::HeldLock weapon_held(work.file("w")), package_held(work.file("p"));
  zt::CmdOptions o;
  o.cwd = work.path;
  // The first four commands reach the same file by different routes: in place, a clone onto
  // itself, and an output path spelled w or ./w. The refusal names it w each time.
  const std::vector<zt::CmdResult> results = zt::run_tools_at_once({{"qv", "weapon", "set", "w", "damage=500", "--in-place"},
                                                                    {"qv", "weapon", "clone", "w", "w", "--damage", "5"},
                                                                    {"qv", "weapon", "set", "w", "damage=500", "-o", "w"},
                                                                    {"qv", "weapon", "set", "w", "damage=500", "-o", "./w"},
                                                                    {"qv", "upk", "clear-flags", "p", "4"}},
                                                                   o);
  EXPECT_EQ(results[0].err, "qv: w is busy: another qv weapon command is writing it; try again\n");
  EXPECT_EQ(results[1].err, "qv: w is busy: another qv weapon command is writing it; try again\n");
  EXPECT_EQ(results[2].err, "qv: w is busy: another qv weapon command is writing it; try again\n");
  EXPECT_EQ(results[3].err, "qv: w is busy: another qv weapon command is writing it; try again\n");
  EXPECT_EQ(results[4].err, "qv: p is busy: another qv upk command is writing it; try again\n");
  for (const zt::CmdResult& r : results) EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(zt::read_file(work.file("w")), weapon);
  EXPECT_EQ(zt::read_file(work.file("p")), package);
}

}  // namespace
