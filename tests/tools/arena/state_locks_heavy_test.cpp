// Many runs of the arena at once on one tournament, as parallel judges would
// report their matches: each run records a match of its own, and every
// result is still in arena.json when all have ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using Words = std::vector<std::string>;

TEST(ArenaStateLocks, ParallelRecordsKeepEveryResult) {
  // A first round of 24 matches, dealt by the tool itself.
  zt::TempDir setup;
  std::string cards = R"({"reasoning": [{"id": "r0", "name": "R 0", "how": "do r0"}, {"id": "r1", "name": "R 1", "how": "do r1"}],
    "workflows": [)";
  for (int i = 0; i < 5; ++i)
    cards += std::string(i ? ", " : "") + R"({"id": "w)" + std::to_string(i) + R"(", "name": "W", "how": "do w"})";
  cards += R"(], "strategies": [)";
  for (int i = 0; i < 5; ++i)
    cards += std::string(i ? ", " : "") + R"({"id": "s)" + std::to_string(i) + R"(", "name": "S", "how": "do s"})";
  zt::write_file(setup.file("skill/strategies.json"), cards + "]}");
  zt::write_file(setup.file("skill/rubric.md"), "rubric\n");
  const std::vector<std::pair<std::string, std::string>> env = {{"ZOLVA_SKILL_DIR", setup.file("skill")}};
  zt::CmdOptions opt;
  opt.cwd = setup.path;
  opt.env = env;
  const zt::CmdResult init =
      zt::run_tool({"arena/bracket", "init", "--agents", "48", "--seed", "3", "--task", "t", "--dir", "run"}, opt);
  ASSERT_EQ(init.exit_code, 0) << init.err;
  const vove::Val state = vove::loads(zt::read_file(setup.file("run/arena.json")));
  std::vector<std::pair<std::string, std::string>> matches;  // id, the side that wins it
  for (const vove::Val& m : *state.d->at("rounds").l->at(0).d->at("matches").l)
    matches.emplace_back(m.d->at("id").s, m.d->at("a").s);
  ASSERT_EQ(matches.size(), 24u);

  zt::run_parallel_cases({
      {.name = "matches recorded",
       .files = {{"run/arena.json", zt::read_file(setup.file("run/arena.json"))},
                 {"run/task.md", "t\n"},
                 {"run/rubric.md", "rubric\n"}},
       .args =
           [&](int i) {
             const auto& [id, winner] = matches[static_cast<size_t>(i - 1)];
             return Words{"arena/bracket", "record", "--dir", "run", "--reason", "reason " + std::to_string(i), id, winner};
           },
       .state = "run/arena.json",
       .record = [](int i) { return "\"reason\": \"reason " + std::to_string(i) + "\""; },
       .env = env},
  });
}

}  // namespace
