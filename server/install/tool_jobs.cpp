// Install job records and installed.json, the installed-tools manifest.
#include <sys/stat.h>
#include <unistd.h>

#include "server/base/base.h"
#include "server/install/install_job.h"

std::mutex g_tools_mu;
std::map<std::string, ToolJob> g_tool_jobs;

void tool_job_step(const std::string& id, const std::string& text, double progress) {
  std::lock_guard<std::mutex> lock(g_tools_mu);
  ToolJob& job = g_tool_jobs[id];
  job.step = text;
  if (progress >= 0) job.progress = progress;
}

std::string tools_root_path() {
  // Absolute, so that the folders put on the command path never resolve
  // against a child's working folder (a project could then supply "tools").
  std::string base = data_dir();
  if (base.empty() || base[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) base = std::string(cwd) + (base == "." ? "" : "/" + base);
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/tools";
}

std::string tools_root() {
  const std::string root = tools_root_path();
  ::mkdir(root.substr(0, root.size() - 6).c_str(), 0755);
  ::mkdir(root.c_str(), 0755);
  return root;
}

std::string tools_manifest_path() { return tools_root() + "/installed.json"; }

Json tools_manifest_locked() {
  auto text = read_small(tools_root_path() + "/installed.json", 4000000);
  if (!text) return Json(JsonObject{});
  auto value = try_parse_json(*text);
  if (!value || !value->is_object()) return Json(JsonObject{});
  return *value;
}

bool tools_manifest_save_locked(const Json& manifest) {
  return write_file_private(tools_manifest_path(), dump_json(manifest));
}
