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

#include "support/harness.h"
#include "support/overlap.h"

namespace {

constexpr int kRuns = 24;

std::string two(int k) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", k);
  return b;
}

struct Store {
  const char* name;
  const char* state;  // the file the runs change, in the working folder
  std::vector<std::pair<std::string, std::string>> files;  // written before the runs
  std::function<std::vector<std::string>(int)> run;        // the words of run k
  std::function<std::string(int)> record;                  // text that only run k's record holds
};

const char* const CONFIG =
    R"({"startup": {"name": "Acme", "one_liner": "Payroll for vet clinics.", "raise": 1500000},
        "founder": {"name": "Ana Lee", "email": "ana@acme.io", "company_address": "1 Main St"}})";
const char* const TEMPLATE =
    "=== intro ===\nSubject: {startup} x {firm}\n\nHi {first_name},\n\n{personal_line}\n\n{optout}\n\n{signature}\n"
    "=== followup 1 ===\nSubject: Re: {intro_subject}\n\nHi {first_name}, a note on my mail of {intro_day}.\n\n"
    "{optout}\n\n{signature}\n"
    "=== followup 2 ===\nSubject: Re: {intro_subject}\n\n{ask}\n\n{optout}\n\n{signature}\n";

std::string investors() {
  std::string list;
  for (int k = 0; k < kRuns; ++k)
    list += std::string(k ? ", " : "") + R"({"id": "inv-)" + two(k) + R"(", "name": "Tobi Rask", "firm": "Fund )" +
            two(k) + R"(", "email": "tobi@fund)" + two(k) + R"(.vc", "fit": 0.9, "sources": ["https://fund)" + two(k) +
            R"(.vc/team"], "personal_line": "Your seed in clinic )" + two(k) +
            R"( showed how payroll rails for small businesses can scale."})";
  return "[" + list + "]";
}

std::vector<Store> stores() {
  return {
      {"outreach drafts", "seed/pipeline.json",
       {{"seed/config.json", CONFIG}, {"seed/template.txt", TEMPLATE}, {"seed/investors.json", investors()}},
       [](int k) { return std::vector<std::string>{"reda-dezede/closer", "draft", "--ids", "inv-" + two(k), "--today",
                                                   "2026-10-19"}; },
       [](int k) { return "\"id\": \"inv-" + two(k) + "\""; }},
      {"investor book", "seed/investors.json", {{"seed/config.json", "{}"}},
       [](int k) {
         return std::vector<std::string>{"ridu-vurevaded/investors", "add", "--name",
                                         std::string("Ana Ruiz") + char('a' + k), "--firm", "Paw Fund", "--source",
                                         "https://paw.vc/" + two(k), "--today", "2024-06-30"};
       },
       [](int k) { return std::string("\"id\": \"ana-ruiz") + char('a' + k) + "\""; }},
      {"competitor pricing", "seed/competitors.json",
       {{"seed/competitors.json", R"({"apps": [{"app_id": "222", "name": "Beta"}]})"}},
       [](int k) {
         return std::vector<std::string>{"radi-dazer/scout", "pricing", "Beta", "--note",
                                         "Plan " + two(k) + " costs $9 a month.", "--source",
                                         "https://beta.example/" + two(k), "--write", "--today", "2024-03-07"};
       },
       [](int k) { return "https://beta.example/" + two(k); }},
      {"monthly metrics", "seed/metrics.json",
       {{"seed/metrics.json", R"({"metrics": [{"key": "revenue", "unit": "usd"}], "months": []})"}},
       [](int k) {
         return std::vector<std::string>{"vizi-rudorev/update", "add", "--month",
                                         std::to_string(2024 + k / 12) + "-" + two(k % 12 + 1), "--set", "revenue=100"};
       },
       [](int k) { return "\"month\": \"" + std::to_string(2024 + k / 12) + "-" + two(k % 12 + 1) + "\""; }},
      {"market facts", "seed/market.json", {{"seed/market.json", "{}"}},
       [](int k) {
         return std::vector<std::string>{"zave-direve/market", "cite", "--name", "Fact " + two(k), "--value", "5",
                                         "--source", "Pet census 2023", "--write", "--today", "2024-03-07"};
       },
       [](int k) { return "\"name\": \"Fact " + two(k) + "\""; }},
  };
}

TEST(SeedStateFiles, RunsAtOnceKeepEveryRecord) {
  for (const Store& s : stores()) {
    zt::TempDir work;
    for (const auto& [path, content] : s.files) zt::write_file(work.file(path), content);
    std::vector<std::vector<std::string>> runs;
    for (int k = 0; k < kRuns; ++k) runs.push_back(s.run(k));
    zt::CmdOptions o;
    o.cwd = work.path;
    const std::vector<zt::CmdResult> results = zt::run_tools_at_once(runs, o);
    for (int k = 0; k < kRuns; ++k) EXPECT_EQ(results[k].exit_code, 0) << s.name << " run " << k << ": " << results[k].err;
    const std::string text = zt::read_file(work.file(s.state));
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
      {"seed/pipeline.json", {"reda-dezede/closer", "draft", "--ids", "inv-00", "--today", "2026-10-19"},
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
  zt::TempDir work;
  // One seed folder: the closer reads investors.json as its list, the
  // investors tool would write it as its book.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"seed/config.json", CONFIG},
      {"seed/template.txt", TEMPLATE},
      {"seed/investors.json", investors()},
      {"seed/pipeline.json", "{\"investors\": []}\n"},
      {"seed/competitors.json", R"({"apps": [{"app_id": "222", "name": "Beta"}]})"},
      {"seed/metrics.json", R"({"metrics": [{"key": "revenue"}], "months": []})"},
      {"seed/market.json", "{}"},
      {"seed/plan.json", "{}"},
  };
  for (const auto& [path, content] : files) zt::write_file(work.file(path), content);
  std::vector<std::unique_ptr<zt::HeldLock>> held;
  std::vector<std::vector<std::string>> runs;
  for (const Busy& c : cases) {
    held.push_back(std::make_unique<zt::HeldLock>(work.file(c.state)));
    runs.push_back(c.args);
  }
  zt::CmdOptions o;
  o.cwd = work.path;
  const std::vector<zt::CmdResult> results = zt::run_tools_at_once(runs, o);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i].err, cases[i].err) << cases[i].args[0];
    EXPECT_EQ(results[i].exit_code, cases[i].code) << cases[i].args[0];
  }
  for (const auto& [path, content] : files) EXPECT_EQ(zt::read_file(work.file(path)), content) << path;
  EXPECT_FALSE(zt::file_exists(work.file("seed/outreach"))) << "a draft was written while the pipeline was held";
}

}  // namespace
