// Shared pieces of the console tool tests: the generated fixtures (disc
// images and executables from gen_fixtures.py), a test skill folder with the
// STATE.md and design.md templates, and a STATE.md in the template's shape.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace console_test {

// Writes the fixtures into dir/fx (fast: a few hundred KiB of bytes).
inline void make_fixtures(const std::string& dir) {
  zt::CmdResult r = zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/console/gen_fixtures.py",
                             dir + "/fx"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

inline vove::Val facts(const std::string& dir) { return vove::loads(zt::read_file(dir + "/fx/facts.json")); }

inline const char* state_template() {
  return R"(# {{TITLE}}

- Title: {{TITLE}}
- Serial: {{SERIAL}}
- Region: {{REGION}}
- Boot ELF name: {{ELF_NAME}}
- Game workspace: {{WORKSPACE}}
- Console folder: {{CONSOLE_DIR}}
- Disc image: {{DISC_IMAGE}}
- Extracted disc (cdRoot): {{DISC_DIR}}
- Boot ELF path: {{ELF_PATH}}
- PS2Recomp checkout: {{PS2RECOMP}}
- Recompiler config (TOML): {{TOML}}
- Ghidra function map (CSV): {{GHIDRA_CSV}}
- Generated C++ (TOML output): {{RECOMP_OUTPUT}}
- Host: {{HOST}}
- Build dir: {{BUILD_DIR}}
- Generator: {{GENERATOR}}
- C++ compiler: {{COMPILER}}
- Build type: {{BUILD_TYPE}}
- Runner executable: {{RUNNER_EXE}}
- Runner .cpp count (count only, never list): {{RUNNER_CPP_COUNT}}
- Phase: {{PHASE}}

## Active runner command
```
{{RUNNER_CMD}}
```

## Crashes

## Session log

## Circuit breaker
)";
}

// A skill folder under dir/skill with both templates; the environment that
// points the tools at it and pins the clock.
inline std::vector<std::pair<std::string, std::string>> skill_env(const std::string& dir) {
  zt::write_file(dir + "/skill/templates/STATE.md", state_template());
  zt::write_file(dir + "/skill/templates/design.md", "# Design of {{TITLE}} ({{SERIAL}})\n\nNotes for {{TITLE}}.\n");
  return {{"ZOLVA_SKILL_DIR", dir + "/skill"}, {"ZOLVA_TOOL_NOW", "2026-01-02T09:05:00"}, {"TZ", "UTC"}};
}

inline zt::CmdOptions opts(const std::string& dir) {
  zt::CmdOptions o;
  o.env = skill_env(dir);
  o.env.push_back({"PATH", "/usr/bin:/bin"});
  return o;
}

}  // namespace console_test
