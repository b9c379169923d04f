// The command path of installed tools: one folder of links (tools/.bin) to
// the programs in the installed tools' program folders, rebuilt after every
// install and removal and published as a value instead of through setenv.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "server/base/base.h"
#include "server/install/install.h"
#include "server/install/install_job.h"
#include "server/install/library.h"

namespace {

std::mutex g_tool_path_mu;  // one rebuild at a time; taken before g_tools_mu
std::mutex g_published_mu;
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

bool executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Names a link may carry: no dot first (no hidden files, no ".."), no slash.
bool link_name_ok(const std::string& n) {
  if (n.empty() || n.size() > 64 || n[0] == '.' || n[0] == '-') return false;
  for (char c : n) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// True when an absolute folder of the start PATH holds an executable of that
// name: such a name belongs to the system.
bool system_has(const std::string& name) {
  const std::string& base = start_path();
  size_t i = 0;
  while (i <= base.size()) {
    size_t j = base.find(':', i);
    if (j == std::string::npos) j = base.size();
    const std::string dir = base.substr(i, j - i);
    i = j + 1;
    if (!dir.empty() && executable_file(dir + "/" + name)) return true;
  }
  for (const char* d : {"/usr/local/bin/", "/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"})
    if (executable_file(d + name)) return true;
  return false;
}

}  // namespace

void lib_tools_path_refresh() {
  std::lock_guard<std::mutex> rebuild(g_tool_path_mu);
  const std::string& base = start_path();
  const std::string root = tools_root_path();
  const std::string links = root + "/.bin";
  std::vector<std::string> dirs;
  // Library tools first (receipts of kind "tool", by id): their programs
  // sit in a virtual environment or an npm prefix in ext/tools/<id>.
  std::vector<std::pair<std::string, std::string>> library_bins;  // (folder, program)
  for (const auto& [id, r] : lib_receipts()) {
    if (get_string(r, "kind") != "tool" || !lib_id_ok(id)) continue;
    const std::string folder = ext_path() + "/tools/" + id +
                               (get_string(r, "package").find("==") != std::string::npos ? "/venv/bin"
                                                                                         : "/node_modules/.bin");
    for (const std::string& b : json_strings(r.get("bins"))) library_bins.emplace_back(folder, b);
  }
  {
    std::lock_guard<std::mutex> lock(g_tools_mu);
    const Json manifest = tools_manifest_locked();
    for (const auto& [id, entry] : manifest.as_object()) {
      if (!entry.is_object()) continue;
      for (const std::string& d : json_strings(entry.get("bindirs"))) {
        struct stat st {};
        // Only absolute folders inside the tools folder: a manifest entry
        // cannot put any other folder's programs on the path.
        if (d.rfind(root + "/", 0) == 0 && ::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dirs.push_back(d);
      }
    }
  }
  struct stat rs {};
  if (dirs.empty() && library_bins.empty() && ::stat(links.c_str(), &rs) != 0) {
    // Nothing installed and nothing to take away: the data folder stays as
    // it is (start-up calls this before anything was ever installed).
    auto path = std::make_shared<const std::string>(base);
    auto tb = std::make_shared<const std::string>("");
    std::lock_guard<std::mutex> lock(g_published_mu);
    g_tools_path = std::move(path);
    g_tool_bin = std::move(tb);
    return;
  }
  // Built beside the old folder and swapped in with one rename, so a child
  // that runs a program meanwhile finds either the old or the new links.
  tools_root();  // made when missing: the links folder goes inside it
  const std::string fresh = root + "/.bin-new";
  BeneathRoot broot;
  const bool have_root = beneath_root(broot, root);
  if (have_root) beneath_remove_all(broot, ".bin-new");
  ::mkdir(fresh.c_str(), 0755);
  size_t made = 0;
  for (const auto& [folder, name] : library_bins) {
    const std::string target = folder + "/" + name;
    if (!link_name_ok(name) || !executable_file(target) || system_has(name)) continue;
    if (::symlink(target.c_str(), (fresh + "/" + name).c_str()) == 0) ++made;
  }
  for (const std::string& d : dirs) {
    DIR* dh = ::opendir(d.c_str());
    if (!dh) continue;
    while (dirent* e = ::readdir(dh)) {
      const std::string name = e->d_name;
      if (!link_name_ok(name) || made >= 20000) continue;
      const std::string target = d + "/" + name;
      if (!executable_file(target) || system_has(name)) continue;
      // An existing link keeps its place: the tool whose id sorts first wins.
      if (::symlink(target.c_str(), (fresh + "/" + name).c_str()) == 0) ++made;
    }
    ::closedir(dh);
  }
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, links.c_str(), RENAME_EXCHANGE) != 0)
    ::rename(fresh.c_str(), links.c_str());  // no old folder to exchange with
  if (have_root) beneath_remove_all(broot, ".bin-new");
  if (made == 0 && have_root) beneath_remove_all(broot, ".bin");
  auto tb = std::make_shared<const std::string>(made ? links : "");
  auto path = std::make_shared<const std::string>(made ? base + ":" + links : base);
  std::lock_guard<std::mutex> lock(g_published_mu);
  g_tools_path = std::move(path);
  g_tool_bin = std::move(tb);
}

std::shared_ptr<const std::string> tools_path() {
  {
    std::lock_guard<std::mutex> lock(g_published_mu);
    if (g_tools_path) return g_tools_path;
  }
  lib_tools_path_refresh();
  std::lock_guard<std::mutex> lock(g_published_mu);
  return g_tools_path;
}

std::shared_ptr<const std::string> tool_bin() {
  {
    std::lock_guard<std::mutex> lock(g_published_mu);
    if (g_tool_bin) return g_tool_bin;
  }
  lib_tools_path_refresh();
  std::lock_guard<std::mutex> lock(g_published_mu);
  return g_tool_bin;
}
