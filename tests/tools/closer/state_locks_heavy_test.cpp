// Many runs of the sales tools at once on one pipeline, as several agents
// working for one user would start them: each run adds a record of its own,
// and every record is still there when all have ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using Words = std::vector<std::string>;

std::string n(int i) { return std::to_string(i); }

// A pipeline with the user's address and one contact, ann, as the tools
// themselves write it.
std::string pipeline_with_ann() {
  zt::TempDir dir;
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  for (const Words& w : {Words{"pipeline/deals", "init", "--address", "1 Main St"},
                         Words{"pipeline/deals", "contact", "--id", "ann", "--name", "Ann", "--email", "ann@acme.example"}})
    EXPECT_EQ(zt::run_tool(w, opt).exit_code, 0);
  return zt::read_file(dir.file("closer/pipeline.json"));
}

TEST(SalesStateLocks, ParallelRunsKeepEveryRecord) {
  const std::string pipe = "closer/pipeline.json";
  const std::string start = pipeline_with_ann();
  zt::run_parallel_cases({
      {.name = "contacts saved",
       .files = {{pipe, start}},
       .args = [](int i) { return Words{"pipeline/deals", "contact", "--id", "c" + n(i), "--name", "N" + n(i)}; },
       .state = pipe,
       .record = [](int i) { return "\"id\": \"c" + n(i) + "\""; }},
      {.name = "deals saved",
       .files = {{pipe, start}},
       .args = [](int i) { return Words{"pipeline/deals", "deal", "--id", "d" + n(i), "--contact", "ann", "--title", "Site " + n(i), "--today", "2025-03-01"}; },
       .state = pipe,
       .record = [](int i) { return "\"id\": \"d" + n(i) + "\""; }},
      {.name = "notes logged",
       .files = {{pipe, start}},
       .args = [](int i) { return Words{"record-keeper/log", "log", "--contact", "ann", "--channel", "note", "--text", "note " + n(i), "--at", "2025-03-04"}; },
       .state = pipe,
       .record = [](int i) { return "\"text\": \"note " + n(i) + "\""; }},
      {.name = "replies logged",
       .files = {{pipe, start}},
       .args = [](int i) { return Words{"follow-up/followup", "reply", "--contact", "ann", "--text", "reply " + n(i), "--at", "2025-03-04T10:00"}; },
       .state = pipe,
       .record = [](int i) { return "\"text\": \"reply " + n(i) + "\""; }},
  });
}

}  // namespace
