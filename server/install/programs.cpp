// Finding programs: on the command path, among installed tools, and the npm
// of the Node.js this installer put in place; version probes with a cache.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "server/base/base.h"
#include "server/ide/capture.h"
#include "server/install/install.h"

namespace {

// Locates executables and reads their version text. One search walks the published command path,
// another looks in the program folders that the manifest records for a tool, and a third finds the
// npm script beside an installed Node.js. The manifest is read under g_tools_mu, so callers must
// not already hold that lock. A search that finds nothing returns an empty string.
bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string tools_which(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  // Holds one published path for the whole walk; a refresh meanwhile swaps the pointer, not this
  // string.
  const auto path = tools_path();
  size_t i = 0;
  while (i <= path->size()) {
    size_t j = path->find(':', i);
    if (j == std::string::npos) j = path->size();
    const std::string dir = path->substr(i, j - i);
    i = j + 1;
    // A relative folder would be looked up from the server's working folder.
    if (dir.empty() || dir[0] != '/') continue;
    const std::string cand = dir + "/" + name;
    // Folders can pass the X_OK test too, hence the regular-file check first.
    if (regular_file(cand) && ::access(cand.c_str(), X_OK) == 0) return cand;
  }
  return "";
}

std::string tools_version_of(const std::string& program, const std::string& tool_id) {
  struct Seen {
    int64_t at;
    std::string line;
  };
  static std::mutex mu;
  static std::map<std::string, Seen> cache;
  const int64_t now = now_s();
  {
    // The lock is released before the program runs, so a slow probe doesn't block other lookups;
    // two threads may then probe the same program, and the later store wins.
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(program);
    if (it != cache.end() && now - it->second.at < 120) return it->second.line;
  }
  const char* tmp = std::getenv("TMPDIR");
  Captured c = run_capture({program, tool_id == "go" ? "version" : "--version"}, tmp && *tmp ? tmp : "/tmp", {}, 6,
                           20000, nullptr);
  // Some programs print their version on stderr, so that is read when stdout is empty.
  const std::string& text = c.out.empty() ? c.err : c.out;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    std::string l = text.substr(i, j - i);
    i = j + 1;
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.pop_back();
    if (l.empty()) continue;
    line = l.substr(0, 120);
    break;
  }
  std::lock_guard<std::mutex> lock(mu);
  // An empty line is stored as well, so a program that printed nothing isn't run again for 120
  // seconds.
  cache[program] = Seen{now, line};
  return line;
}

std::string tools_find_npm_cli(std::vector<std::string>& argv) {
  std::lock_guard<std::mutex> lock(g_tools_mu);
  const Json manifest = tools_manifest_locked();
  const std::string dir = get_string(manifest.get("node"), "dir");
  if (dir.empty()) return "";
  for (const std::string& f : tools_glob_dirs(dir, "*")) {
    const std::string node = f + "/bin/node", cli = f + "/lib/node_modules/npm/bin/npm-cli.js";
    if (exists(node) && exists(cli)) {
      // argv changes only on success; the npm install step tests it for emptiness to choose its
      // fallback.
      argv = {node, cli};
      return f + "/bin";
    }
  }
  return "";
}

std::string tools_installed_bin(const std::string& tool_id, const std::string& program) {
  std::vector<std::string> dirs;
  {
    // The lock covers only the manifest read; the file checks below work on copied folder names.
    std::lock_guard<std::mutex> lock(g_tools_mu);
    const Json manifest = tools_manifest_locked();
    const Json* entry = manifest.get(tool_id);
    dirs = json_strings(entry ? entry->get("bindirs") : nullptr);
  }
  if (program.empty() || program.find('/') != std::string::npos) return "";
  for (const std::string& d : dirs)
    for (const char* end : {"", ".exe", ".cmd"})
      if (regular_file(d + "/" + program + end)) return d + "/" + program + end;
  return "";
}
