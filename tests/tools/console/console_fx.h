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

// Assembles asm_text (MIPS) with clang and links it with lld into
// dir/elf_name: .text at 0x100000, .data at 0x120000 and, with bss, the
// .bss right after the data, in the zero-filled tail of its segment.
inline void build_mips(const zt::TempDir& t, const std::string& asm_text, const std::string& elf_name, bool bss) {
  zt::write_file(t.file("g.s"), asm_text);
  zt::write_file(t.file("ps2.ld"), std::string("SECTIONS {\n  . = 0x100000;\n  .text : { *(.text*) }\n  . = 0x120000;\n"
                                               "  .data : { *(.data*) }\n") +
                                       (bss ? "  .bss : { *(.bss*) *(COMMON) }\n" : "") +
                                       "  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) }\n}\n");
  zt::CmdResult c = zt::run({"clang", "--target=mipsel-unknown-none-elf", "-c", t.file("g.s"), "-o", t.file("g.o")});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  c = zt::run({"ld.lld", "-m", "elf32ltsmip", "-e", "main", "-T", t.file("ps2.ld"), t.file("g.o"), "-o",
               t.file(elf_name)});
  ASSERT_EQ(c.exit_code, 0) << c.err;
}

// The pnach tool's "crc --json" record of an executable.
inline vove::Val crc_record(const std::string& elf) {
  zt::CmdResult r = zt::run_tool({"vovadev-oda/pnach", "crc", elf, "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return vove::loads(r.out);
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
