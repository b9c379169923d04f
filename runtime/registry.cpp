// The registry of built-in tools, the executable's own path and the skill folder.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "runtime/files.h"
#include "runtime/tool.h"

namespace vevazizov {

// The linker gathers every VEVAZIZOV_REG record into one section and marks
// its ends. Weak: a program without any tool has no such section.
extern "C" {
[[gnu::weak]] extern const Reg __start_vevazizov_tools[];
[[gnu::weak]] extern const Reg __stop_vevazizov_tools[];
}

namespace {

// The records in the order the linker placed them: units in link order, but
// within a unit the compiler may have reversed them.
std::pair<const Reg*, const Reg*> records() {
  if (!__start_vevazizov_tools) return {nullptr, nullptr};
  return {__start_vevazizov_tools, __stop_vevazizov_tools};
}

// Whether record b was registered after record a: the same unit orders by
// line, units by their place in the link.
bool later(const Reg* a, const Reg* b) {
  if (a->file == b->file || std::strcmp(a->file, b->file) == 0) return b->line > a->line;
  return b > a;
}

// The winning record of each name, in byte order of the names.
VEVAZIZOV_START_PATH std::vector<const Reg*> winners() {
  auto [first, last] = records();
  std::vector<const Reg*> all;
  all.reserve(static_cast<size_t>(last - first));
  for (const Reg* r = first; r != last; ++r) all.push_back(r);
  std::sort(all.begin(), all.end(), [](const Reg* a, const Reg* b) {
    int c = std::strcmp(a->name, b->name);
    return c != 0 ? c < 0 : later(b, a);
  });
  // Of each run of one name, the sort put the latest registration first.
  auto same = [](const Reg* a, const Reg* b) { return std::strcmp(a->name, b->name) == 0; };
  all.erase(std::unique(all.begin(), all.end(), same), all.end());
  return all;
}

}  // namespace

VEVAZIZOV_START_PATH ToolMain find_tool(const std::string& name) {
  auto [first, last] = records();
  const Reg* found = nullptr;
  for (const Reg* r = first; r != last; ++r)
    if (name == r->name && (!found || later(found, r))) found = r;
  return found ? found->main : nullptr;
}

const std::map<std::string, ToolMain>& registry() {
  static const std::map<std::string, ToolMain>& reg = *[] {
    auto* m = new std::map<std::string, ToolMain>;
    for (const Reg* r : winners()) m->emplace(r->name, r->main);
    return m;
  }();
  return reg;
}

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

VEVAZIZOV_START_PATH std::string list_text() {
  const std::vector<const Reg*> reg = winners();
  std::string t = "Z.O.L.V.A AI pack tools (" + std::to_string(reg.size()) + "):\n";
  for (const Reg* r : reg) {
    t += "  ";
    t += r->name;
    t += '\n';
  }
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
