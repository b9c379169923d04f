// The seed tools that read, change and write back one file of the seed
// folder, run many at once through the real binary: every run's record
// stays, also when the first runs make the folder, and a run that finds the
// file held past its wait is refused with the file as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "outreach/seed_folder.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

constexpr int kRuns = 24;

using Files = std::vector<std::pair<std::string, std::string>>;
using Words = std::vector<std::string>;

// The k-th month from January 2024, as "YYYY-MM".
std::string month(int k) {
  char b[16];
  std::snprintf(b, sizeof b, "%d-%02d", 2024 + k / 12, k % 12 + 1);
  return b;
}

// The investors the closer drafts for, in the form that is also an investor
// book: every store's seed folder has it, so the same folder serves them all.
std::string investors() {
  std::string rows;
  for (int k = 0; k < kRuns; ++k) {
    const std::string id = "inv" + std::to_string(k);
    rows += (k ? ", " : "") + outreach_test::investor(id, 0.9, outreach_test::line_for(id));
  }
  return R"({"investors": [)" + rows + "]}";
}

// The outreach seed folder with those investors, and after it the given
// files of the folder, as files of the runs' working folder.
Files seed_folder(const Files& more = {}) {
  const outreach_test::Seed seed(investors());
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(seed.dir))
    files.emplace_back("seed/" + entry.path().filename().string(), zt::read_file(entry.path().string()));
  for (const auto& [name, content] : more) files.emplace_back("seed/" + name, content);
  return files;
}

// Runs are numbered from 1; run i adds the investor, and cites the fact, of
// number i - 1.
Words add_investor(int i) {
  return {"ridu-vurevaded/investors", "add", "--name", std::string("Ana Ruiz") + char('a' + i - 1), "--firm", "Paw Fund",
          "--source", "https://paw.vc/" + std::to_string(i - 1), "--today", "2024-06-30"};
}
std::string investor_added(int i) { return std::string("\"id\": \"ana-ruiz") + char('a' + i - 1) + "\""; }

Words cite_fact(int i) {
  return {"zave-direve/market", "cite", "--name", "Fact " + std::to_string(i - 1), "--value", "5",
          "--source", "Pet census 2023", "--write", "--today", "2024-03-07"};
}
std::string fact_cited(int i) { return "\"name\": \"Fact " + std::to_string(i - 1) + "\""; }

TEST(SeedStateFiles, RunsAtOnceKeepEveryRecord) {
  zt::run_parallel_cases(
      {
          {.name = "outreach drafts",
           .files = seed_folder(),
           .args =
               [](int i) {
                 return Words{"reda-dezede/closer", "draft", "--ids", "inv" + std::to_string(i - 1), "--today", "2026-10-19"};
               },
           .state = "seed/pipeline.json",
           .record = [](int i) { return "\"id\": \"inv" + std::to_string(i - 1) + "\""; }},
          {.name = "investor book", .files = seed_folder(), .args = add_investor, .state = "seed/investors.json",
           .record = investor_added},
          {.name = "competitor pricing",
           .files = seed_folder({{"competitors.json", R"({"apps": [{"app_id": "222", "name": "Beta"}]})"}}),
           .args =
               [](int i) {
                 return Words{"radi-dazer/scout", "pricing", "Beta", "--note",
                              "Plan " + std::to_string(i - 1) + " costs $9 a month.", "--source",
                              "https://beta.example/" + std::to_string(i - 1), "--write", "--today", "2024-03-07"};
               },
           .state = "seed/competitors.json",
           .record = [](int i) { return "\"https://beta.example/" + std::to_string(i - 1) + "\""; }},
          {.name = "monthly metrics",
           .files = seed_folder({{"metrics.json", R"({"metrics": [{"key": "revenue", "unit": "usd"}], "months": []})"}}),
           .args = [](int i) { return Words{"vizi-rudorev/update", "add", "--month", month(i - 1), "--set", "revenue=100"}; },
           .state = "seed/metrics.json",
           .record = [](int i) { return "\"month\": \"" + month(i - 1) + "\""; }},
          {.name = "market facts", .files = seed_folder({{"market.json", "{}"}}), .args = cite_fact,
           .state = "seed/market.json", .record = fact_cited},
          // No seed folder yet: the first runs make it, and take turns all the same.
          {.name = "investor book in a new folder", .args = add_investor, .state = "seed/investors.json",
           .record = investor_added},
          {.name = "market facts in a new folder", .args = cite_fact, .state = "seed/market.json", .record = fact_cited},
      },
      kRuns);
}

// Every file held by another run: the commands wait out their ten seconds
// together, then each refuses with its own message and exit code, and the
// file stays as it was.
TEST(SeedStateFiles, AFileHeldTooLongIsBusy) {
  struct Busy {
    const char* state;
    std::vector<std::string> args;
    std::string err;
    int code;
  };
  const std::vector<Busy> cases = {
      {"seed/pipeline.json", {"reda-dezede/closer", "draft", "--ids", "inv0", "--today", "2026-10-19"},
       "closer.py: seed/pipeline.json is busy: another closer.py command is writing it; try again\n", 1},
      {"seed/investors.json",
       {"ridu-vurevaded/investors", "add", "--name", "Ana Ruiz", "--source", "https://paw.vc", "--today",
        "2024-06-30"},
       "investors.py: seed/investors.json is busy: another investors.py command is writing it; try again\n", 1},
      {"seed/competitors.json",
       {"radi-dazer/scout", "pricing", "Beta", "--note", "Free for one pet.", "--source", "https://beta.example",
        "--write", "--today", "2024-03-07"},
       "scout: seed/competitors.json is busy: another scout command is writing it; try again\n", 1},
      {"seed/metrics.json", {"vizi-rudorev/update", "add", "--month", "2026-11", "--set", "revenue=7875"},
       "update.py: seed/metrics.json is busy: another update.py command is writing it; try again\n", 2},
      {"seed/market.json",
       {"zave-direve/market", "cite", "--name", "Pet spending", "--value", "136.8bn", "--source", "Pet census 2023",
        "--write"},
       "market.py: seed/market.json is busy: another market.py command is writing it; try again\n", 1},
      {"seed/plan.json", {"doze-vodu/plan", "build", "--today", "2026-12-05"},
       "plan.py: seed/plan.json is busy: another plan.py command is writing it; try again\n", 2},
  };
  const outreach_test::Seed seed(investors());
  const std::vector<std::pair<std::string, std::string>> files = {
      {"investors.json", investors()},
      {"pipeline.json", "{\"investors\": []}\n"},
      {"competitors.json", R"({"apps": [{"app_id": "222", "name": "Beta"}]})"},
      {"metrics.json", R"({"metrics": [{"key": "revenue"}], "months": []})"},
      {"market.json", "{}"},
      {"plan.json", "{}"},
  };
  for (const auto& [path, content] : files) zt::write_file(seed.dir + "/" + path, content);
  std::vector<zt::HeldLock> held;
  std::vector<std::vector<std::string>> runs;
  for (const Busy& c : cases) {
    held.emplace_back(seed.tmp.file(c.state));
    runs.push_back(c.args);
  }
  zt::CmdOptions o;
  o.cwd = seed.tmp.path;
  const std::vector<zt::CmdResult> results = zt::run_tools_at_once(runs, o);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i].err, cases[i].err) << cases[i].args[0];
    EXPECT_EQ(results[i].exit_code, cases[i].code) << cases[i].args[0];
  }
  for (const auto& [path, content] : files) EXPECT_EQ(zt::read_file(seed.dir + "/" + path), content) << path;
  EXPECT_FALSE(zt::file_exists(seed.dir + "/outreach")) << "a draft was written while the pipeline was held";
}

}  // namespace
