// The registry of built-in tools and the runner behind `zolva-server tool`.
// Each tool unit registers its mains with one line per name:
//   VEVAZIZOV_REG(reg_plan, "doze-vodu/plan", main);
// The line is a constant `Reg` record placed in the linker section
// "vevazizov_tools", so registering costs nothing at start-up: no constructor
// runs before `main`. The runner reads the section when a tool is asked for.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace vevazizov {

using ToolMain = int (*)(const std::vector<std::string>& args);

// One registration. Built only by VEVAZIZOV_REG; of two records of one name,
// the later one (in link order, then in its file) wins.
//
// The section is read as an array of records, so a record's size must be a
// multiple of the alignment the compiler gives it: GCC aligns an object of 32
// bytes or more to 32, and alignas(32) makes the size follow (64 bytes).
struct alignas(32) Reg {
  struct Key {};
  // The name is kept in the record itself: finding or listing a tool then
  // reads the one section of records instead of a string in every tool
  // unit's constants, which cost a page fault per unit at each start.
  static constexpr size_t kNameMax = 40;
  char name[kNameMax] = {};
  ToolMain main;
  const char* file;  // the registering unit and line, to order records of one unit
  int line;
  constexpr Reg(Key, const char* n, ToolMain m, const char* f, int l) : main(m), file(f), line(l) {
    for (size_t i = 0; n[i] && i + 1 < kNameMax; ++i) name[i] = n[i];
  }
  // The former `static Reg r("name", main);` would be an initialiser run at
  // every start and would not reach the section: refuse it at compile time.
  template <class... A>
  Reg(A...) {
    static_assert(sizeof...(A) != sizeof...(A), "register a tool with VEVAZIZOV_REG(var, \"name\", main)");
  }
};

static_assert(sizeof(Reg) == 64);

#define VEVAZIZOV_REG(var, name, main)                                                             \
  static_assert(sizeof(name) <= ::vevazizov::Reg::kNameMax, "tool name too long for its record"); \
  [[gnu::used, gnu::section("vevazizov_tools")]] constinit static ::vevazizov::Reg var{                \
      ::vevazizov::Reg::Key{}, name, main, __FILE__, __LINE__}

// Marks the functions every tool run passes through before the tool itself
// (the server's main, the runner, the registry): the compiler places them in
// one subsection of the code, so a start touches one or two pages of code
// there instead of one page per function scattered over the executable.
#define VEVAZIZOV_START_PATH [[gnu::hot]]

// The main registered under a name (the winning record), or null.
ToolMain find_tool(const std::string& name);

// Name -> main in byte order of the names, built from the section on first use.
const std::map<std::string, ToolMain>& registry();

// -1 unless argv[1] is "tool"; otherwise the tool run's exit code.
int maybe_tool(int argc, char** argv);
int tool_main(std::vector<std::string> args);

// Shell prefix that runs a built-in tool: "<quoted executable>" tool
std::string tool_command();
// Absolute path of the running executable, "zolva-server" when unknown.
std::string self_exe();
std::string list_text();

std::string& skill_dir_ref();
// A data file of the current skill: inside the skill folder when one is set,
// else the name itself (relative to the working folder).
std::string skill_file(const std::string& name);

}  // namespace vevazizov
