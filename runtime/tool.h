// The registry of built-in tools and the runner behind `zolva-server tool`.
// Each tool unit registers its mains with one line per name:
//   VEVAZIZOV_REG(reg_plan, "doze-vodu/plan", main);
// The line is a constant `Reg` record placed in the linker section
// "vevazizov_tools", so registering costs nothing at start-up: no constructor
// runs before `main`. The runner reads the section when a tool is asked for.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vevazizov {

using ToolMain = int (*)(const std::vector<std::string>& args);

// One registration. Built only by VEVAZIZOV_REG; of two records of one name,
// the later one (in link order, then in its file) wins.
struct Reg {
  struct Key {};
  const char* name;
  ToolMain main;
  const char* file;  // the registering unit and line, to order records of one unit
  int line;
  constexpr Reg(Key, const char* n, ToolMain m, const char* f, int l) : name(n), main(m), file(f), line(l) {}
  // The former `static Reg r("name", main);` would be an initialiser run at
  // every start and would not reach the section: refuse it at compile time.
  template <class... A>
  Reg(A...) {
    static_assert(sizeof...(A) != sizeof...(A), "register a tool with VEVAZIZOV_REG(var, \"name\", main)");
  }
};

#define VEVAZIZOV_REG(var, name, main)                                              \
  [[gnu::used, gnu::section("vevazizov_tools")]] constinit static ::vevazizov::Reg var{ \
      ::vevazizov::Reg::Key{}, name, main, __FILE__, __LINE__}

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
