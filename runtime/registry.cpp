// The registry of built-in tools, the executable's own path and the skill folder.
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "runtime/files.h"
#include "runtime/tool.h"

namespace vevazizov {

std::map<std::string, ToolMain>& registry() {
  static std::map<std::string, ToolMain> reg;
  return reg;
}

Reg::Reg(const char* name, ToolMain main) { registry()[name] = main; }

std::string self_exe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // A path that fills the buffer may have been cut: treat it as unknown.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf - 1)) return "zolva-server";
  buf[n] = '\0';
  char resolved[PATH_MAX];
  if (realpath(buf, resolved)) return resolved;
  return buf;
}

std::string tool_command() {
  std::string exe = self_exe();
  std::string cmd = "\"";
  for (char c : exe) {
    // The four characters that keep a meaning inside double quotes in sh.
    if (c == '"' || c == '$' || c == '\\' || c == '`') cmd += '\\';
    cmd += c;
  }
  cmd += "\" tool";
  return cmd;
}

std::string list_text() {
  const auto& reg = registry();
  std::string t = "Z.O.L.V.A AI pack tools (" + std::to_string(reg.size()) + "):\n";
  for (const auto& kv : reg) t += "  " + kv.first + "\n";
  t += "Run: zolva-server tool <name> --help\n";
  return t;
}

std::string& skill_dir_ref() {
  static std::string dir;
  return dir;
}

std::string skill_file(const std::string& name) {
  const std::string& dir = skill_dir_ref();
  return dir.empty() ? name : vove::path_join(dir, name);
}

}  // namespace vevazizov
