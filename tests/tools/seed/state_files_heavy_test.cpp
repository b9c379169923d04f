// The seed tools that read, change and write back one file of the seed
// folder, run many at once through the real binary: every run's record
// stays, and a run that finds the file held past its wait is refused with
// the file as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "outreach/seed_folder.h"
#include "support/harness.h"
#include "support/overlap.h"

namespace {

constexpr int kRuns = 24;

// The k-th month from January 2024, as "YYYY-MM".
std::string month(int k) {
  char b[16];
  std::snprintf(b, sizeof b, "%d-%02d", 2024 + k / 12, k % 12 + 1);
  return b;
}

struct Store {
  const char* name;
  const char* state;  // the file the runs change, in the seed folder
  std::vector<std::pair<std::string, std::string>> files;  // written there before the runs
  std::function<std::vector<std::string>(int)> run;        // the words of run k
  std::function<std::string(int)> record;                  // text that only run k's record holds
};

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

std::vector<Store> stores() {
  return {
      {"outreach drafts", "pipeline.json", {},
       [](int k) {
         return std::vector<std::string>{"reda-dezede/closer", "draft", "--ids", "inv" + std::to_string(k), "--today",
                                         "2026-10-19"};
       },
       [](int k) { return "\"id\": \"inv" + std::to_string(k) + "\""; }},
      {"investor book", "investors.json", {},
       [](int k) {
         return std::vector<std::string>{"ridu-vurevaded/investors", "add", "--name",
                                         std::string("Ana Ruiz") + char('a' + k), "--firm", "Paw Fund", "--source",
                                         "https://paw.vc/" + std::to_string(k), "--today", "2024-06-30"};
       },
       [](int k) { return std::string("\"id\": \"ana-ruiz") + char('a' + k) + "\""; }},
      {"competitor pricing", "competitors.json", {{"competitors.json", R"({"apps": [{"app_id": "222", "name": "Beta"}]})"}},
       [](int k) {
         return std::vector<std::string>{"radi-dazer/scout", "pricing", "Beta", "--note",
                                         "Plan " + std::to_string(k) + " costs $9 a month.", "--source",
                                         "https://beta.example/" + std::to_string(k), "--write", "--today", "2024-03-07"};
       },
       [](int k) { return "\"https://beta.example/" + std::to_string(k) + "\""; }},
      {"monthly metrics", "metrics.json", {{"metrics.json", R"({"metrics": [{"key": "revenue", "unit": "usd"}], "months": []})"}},
       [](int k) {
         return std::vector<std::string>{"vizi-rudorev/update", "add", "--month",
                                         month(k), "--set", "revenue=100"};
       },
       [](int k) { return "\"month\": \"" + month(k) + "\""; }},
      {"market facts", "market.json", {{"market.json", "{}"}},
       [](int k) {
         return std::vector<std::string>{"zave-direve/market", "cite", "--name", "Fact " + std::to_string(k), "--value", "5",
                                         "--source", "Pet census 2023", "--write", "--today", "2024-03-07"};
       },
       [](int k) { return "\"name\": \"Fact " + std::to_string(k) + "\""; }},
  };
}

TEST(SeedStateFiles, RunsAtOnceKeepEveryRecord) {
  for (const Store& s : stores()) {
    const outreach_test::Seed seed(investors());
    for (const auto& [path, content] : s.files) zt::write_file(seed.dir + "/" + path, content);
    std::vector<std::vector<std::string>> runs;
    for (int k = 0; k < kRuns; ++k) runs.push_back(s.run(k));
    zt::CmdOptions o;
    o.cwd = seed.tmp.path;
    const std::vector<zt::CmdResult> results = zt::run_tools_at_once(runs, o);
    for (int k = 0; k < kRuns; ++k) EXPECT_EQ(results[k].exit_code, 0) << s.name << " run " << k << ": " << results[k].err;
    const std::string text = zt::read_file(seed.dir + "/" + s.state);
    int kept = 0;
    for (int k = 0; k < kRuns; ++k) kept += text.find(s.record(k)) != std::string::npos;
    EXPECT_EQ(kept, kRuns) << s.name << ":\n" << text;
  }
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
  std::vector<std::unique_ptr<zt::HeldLock>> held;
  std::vector<std::vector<std::string>> runs;
  for (const Busy& c : cases) {
    held.push_back(std::make_unique<zt::HeldLock>(seed.tmp.file(c.state)));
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
