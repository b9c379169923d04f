#include <cstdlib>
#include <mutex>
#include <vector>

#include "server/install/install.h"

namespace {

std::mutex g_tools_path_mu;
std::shared_ptr<const std::string> g_tools_path;
std::shared_ptr<const std::string> g_tool_bin;

// The PATH the process started with, remembered the first time. Start-up
// calls the refresh before any other thread exists, so getenv is safe here.
const std::string& start_path() {
  static const std::string p = [] {
    const char* v = std::getenv("PATH");
    return std::string(v && *v ? v : "/usr/local/bin:/usr/bin:/bin");
  }();
  return p;
}

// The installed tools' folders; none until the installer lands.
std::vector<std::string> installed_tool_dirs() { return {}; }

}  // namespace

void lib_tools_path_refresh() {
  const std::string& base = start_path();
  std::string bin;
  for (const std::string& d : installed_tool_dirs()) {
    if (!bin.empty()) bin += ':';
    bin += d;
  }
  auto path = std::make_shared<const std::string>(bin.empty() ? base : bin + ":" + base);
  auto tb = std::make_shared<const std::string>(bin);
  std::lock_guard<std::mutex> lock(g_tools_path_mu);
  g_tools_path = std::move(path);
  g_tool_bin = std::move(tb);
}

std::shared_ptr<const std::string> tools_path() {
  {
    std::lock_guard<std::mutex> lock(g_tools_path_mu);
    if (g_tools_path) return g_tools_path;
  }
  lib_tools_path_refresh();
  std::lock_guard<std::mutex> lock(g_tools_path_mu);
  return g_tools_path;
}

std::shared_ptr<const std::string> tool_bin() {
  {
    std::lock_guard<std::mutex> lock(g_tools_path_mu);
    if (g_tool_bin) return g_tool_bin;
  }
  lib_tools_path_refresh();
  std::lock_guard<std::mutex> lock(g_tools_path_mu);
  return g_tool_bin;
}
