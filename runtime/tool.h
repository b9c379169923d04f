// The registry of built-in tools and the runner behind `zolva-server tool`.
// Each tool unit registers its mains with static `Reg` objects:
//   static vevazizov::Reg reg_plan("doze-vodu/plan", main);
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vevazizov {

using ToolMain = int (*)(const std::vector<std::string>& args);

// Name -> main in byte order of the names. Created on first use so that
// registrations from any translation unit's static initialisers work.
std::map<std::string, ToolMain>& registry();

struct Reg {
  Reg(const char* name, ToolMain main);  // a later registration of a name wins
};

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
