// The qv commands that change a game file in place, run many at once
// through the real binary: every run's change stays, and a run that finds
// the file held past its wait is refused with the file as it was.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/overlap.h"

namespace {

constexpr int kRuns = 24;

struct Edit {
  const char* name;
  std::string file;  // the file's content before the runs, as "f"
  std::function<std::vector<std::string>(int)> run;
  std::function<bool(const std::string&, int)> kept;  // whether run k's change is in the file after
};

TEST(QvInPlace, RunsAtOnceKeepEveryChange) {
  const std::vector<Edit> edits = {
      {"weapon set --in-place", "WEAPONFILE\\displayName\\Colt\\damage\\10",
       [](int k) {
         return std::vector<std::string>{"qv", "weapon", "set", "f", "key" + std::to_string(k) + "=" + std::to_string(k),
                                         "--in-place"};
       },
       [](const std::string& text, int k) {
         return text.find("\\key" + std::to_string(k) + "\\" + std::to_string(k) + "\\") != std::string::npos;
       }},
      {"upk clear-flags", std::string(4 * kRuns, '\xff'),
       [](int k) { return std::vector<std::string>{"qv", "upk", "clear-flags", "f", std::to_string(4 * k)}; },
       [](const std::string& bytes, int k) { return bytes.substr(4 * k, 4) == std::string(4, '\0'); }},
  };
  for (const Edit& e : edits) {
    zt::TempDir work;
    zt::write_file(work.file("f"), e.file);
    std::vector<std::vector<std::string>> runs;
    for (int k = 0; k < kRuns; ++k) runs.push_back(e.run(k));
    zt::CmdOptions o;
    o.cwd = work.path;
    const std::vector<zt::CmdResult> results = zt::run_tools_at_once(runs, o);
    const std::string after = zt::read_file(work.file("f"));
    int kept = 0;
    for (int k = 0; k < kRuns; ++k) {
      EXPECT_EQ(results[k].exit_code, 0) << e.name << " run " << k << ": " << results[k].err;
      kept += e.kept(after, k);
    }
    EXPECT_EQ(kept, kRuns) << e.name;
  }
}

TEST(QvInPlace, AHeldFileIsBusy) {
  zt::TempDir work;
  const std::string weapon = "WEAPONFILE\\damage\\10", package = std::string(8, '\xff');
  zt::write_file(work.file("w"), weapon);
  zt::write_file(work.file("p"), package);
  std::vector<std::unique_ptr<zt::HeldLock>> held;
  held.push_back(std::make_unique<zt::HeldLock>(work.file("w")));
  held.push_back(std::make_unique<zt::HeldLock>(work.file("p")));
  zt::CmdOptions o;
  o.cwd = work.path;
  const std::vector<zt::CmdResult> results = zt::run_tools_at_once({{"qv", "weapon", "set", "w", "damage=500", "--in-place"},
                                                                    {"qv", "weapon", "clone", "w", "w", "--damage", "5"},
                                                                    {"qv", "upk", "clear-flags", "p", "4"}},
                                                                   o);
  EXPECT_EQ(results[0].err, "qv: w is busy: another qv weapon command is writing it; try again\n");
  EXPECT_EQ(results[1].err, "qv: w is busy: another qv weapon command is writing it; try again\n");
  EXPECT_EQ(results[2].err, "qv: p is busy: another qv upk command is writing it; try again\n");
  for (const zt::CmdResult& r : results) EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(zt::read_file(work.file("w")), weapon);
  EXPECT_EQ(zt::read_file(work.file("p")), package);
}

}  // namespace
