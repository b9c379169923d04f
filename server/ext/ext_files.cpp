// "/api/dev/ext/": list, read, write and delete files of the extensions
// folder and of a project, and read the coding agents' folders in the home
// folder. Every lookup goes below the base folder held open (server/base/base.h),
// so no link, and no link swapped in after a check, leads outside it; in the
// home folder the base is the agent's own folder, so a link in ~/.claude that
// points at ~/.ssh is refused too. Writes replace files whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "server/base/base.h"
#include "server/ext/ext.h"
#include "server/extract.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/workspace/workspace.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadMax = 2000000;
constexpr size_t kWriteMax = 20000000;

const std::vector<std::string>& user_dot_dirs() {
  static const std::vector<std::string> v = {".claude", ".codex", ".agents", ".config/opencode", ".cursor", ".gemini"};
  return v;
}

// The path's lexically normal form relative to the base ("." for the base
// itself), or nothing when it must be refused.
std::optional<std::string> normal_rel(const std::string& path) {
  if (path.empty() || path.size() > 500 || path.find('\0') != std::string::npos ||
      path.find('\\') != std::string::npos)
    return std::nullopt;
  fs::path p = fs::path(path).lexically_normal();
  if (p.has_root_name() || p.has_root_directory()) return std::nullopt;
  for (const auto& part : p)
    if (part == "..") return std::nullopt;
  std::string s = p.generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

// Files whose change decides which MCP servers run with full trust: they are
// changed through the MCP routes and the library, never written here.
bool guarded_global_file(const std::string& rel) {
  if (rel == "mcp.json" || rel == "plugins.json") return true;
  fs::path p(rel);
  auto it = p.begin();
  if (it == p.end() || *it != "plugins") return false;
  if (++it == p.end()) return false;
  if (++it == p.end()) return false;
  return *it == ".mcp.json" && ++it == p.end();
}

void send_ok(int fd, bool ok) {
  Json o = JsonObject{};
  o["ok"] = ok;
  send_json(fd, 200, o);
}

}  // namespace

void dev_ext(int fd, const std::string& action, const Json& body) {
  const std::string scope = get_string(body, "scope", "global");
  const std::string path = get_string(body, "path");
  std::string base;
  std::string rel_prefix;  // user scope: the agent folder the path begins with
  if (scope == "global") {
    base = ext_root();
  } else if (scope == "project") {
    const std::string project = get_string(body, "project");
    if (!valid_project_name(project)) return send_error(fd, 400, "Invalid project.");
    base = projects_root() + "/" + project;
  } else if (scope == "user") {
    const char* home = std::getenv("HOME");
    const std::string norm = fs::path(path).lexically_normal().generic_string();
    for (const std::string& d : user_dot_dirs())
      if (norm.rfind(d + "/", 0) == 0 && norm.size() > d.size() + 1) rel_prefix = d;
    if (!home || !*home || action != "read" || rel_prefix.empty())
      return send_error(fd, 403, "Only Claude Code / Codex / OpenCode / Cursor / Gemini folders can be read.");
    base = std::string(home) + "/" + rel_prefix;
  } else {
    return send_error(fd, 400, "Unknown scope.");
  }
  std::optional<std::string> rel;
  if (action == "list" && path.empty()) {
    rel = ".";
  } else {
    rel = normal_rel(path);
    if (!rel) return send_error(fd, 400, "Bad path.");
    if (!rel_prefix.empty()) {
      // Relative to the agent's folder, which is the root of every lookup.
      std::string rest = rel->substr(rel_prefix.size() + 1);
      rel = rest.empty() ? "." : rest;
    }
  }
  BeneathRoot root;
  const bool have_root = beneath_root(root, base);
  auto refused = [](int e) { return e == EXDEV || e == ELOOP; };

  if (action == "list") {
    JsonArray entries;
    int dfd = have_root ? beneath_open(root, *rel, O_RDONLY | O_DIRECTORY) : -1;
    if (dfd < 0 && have_root && refused(errno)) return send_error(fd, 400, "Bad path.");
    if (dfd >= 0) {
      if (DIR* d = fdopendir(dfd)) {
        while (dirent* e = readdir(d)) {
          std::string name = e->d_name;
          if (name == "." || name == ".." || is_write_temp_name(e->d_name)) continue;
          struct stat st;
          const std::string child = *rel == "." ? name : *rel + "/" + name;
          Json o = JsonObject{};
          o["name"] = name;
          o["dir"] = beneath_stat(root, child, st, true) && S_ISDIR(st.st_mode);
          entries.push_back(o);
        }
        closedir(d);
      } else {
        close(dfd);
      }
    }
    Json o = JsonObject{};
    o["entries"] = entries;
    return send_json(fd, 200, o);
  }
  if (action == "read") {
    int f = have_root ? beneath_open(root, *rel, O_RDONLY) : -1;
    if (f < 0 && have_root && refused(errno)) return send_error(fd, 400, "Bad path.");
    if (f < 0) return send_error(fd, 404, "Not found.");
    struct stat st;
    std::string data;
    bool ok = fstat(f, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kReadMax;
    if (ok) {
      data.resize(static_cast<size_t>(st.st_size));
      size_t got = 0;
      while (got < data.size()) {
        ssize_t n = read(f, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      data.resize(got);
    }
    close(f);
    if (!ok) return send_error(fd, 404, "Not found.");
    const size_t nul = data.find('\0');
    const bool binary = nul != std::string::npos && nul < 8192;
    Json o = JsonObject{};
    o["content"] = binary ? std::string() : utf8_clean(data);
    o["binary"] = binary;
    return send_json(fd, 200, o);
  }
  if (action == "write") {
    if (scope == "global" && guarded_global_file(*rel))
      return send_error(fd, 403, "MCP and plugin settings are changed in Extensions \xE2\x80\xBA MCP, not as files.");
    std::string data = get_string(body, "content");
    const Json* b64 = body.get("base64");
    if (b64 && b64->is_bool() && b64->as_bool()) data = base64_decode(data);
    if (data.size() > kWriteMax) return send_error(fd, 413, "Too large.");
    if (*rel == ".") return send_error(fd, 400, "Bad path.");
    if (!have_root) {
      std::error_code ec;
      fs::create_directories(base, ec);
      if (!beneath_root(root, base)) return send_error(fd, 500, "Could not write.");
    }
    const std::string parent = fs::path(*rel).parent_path().generic_string();
    if (!parent.empty() && !beneath_mkdirs(root, parent) && refused(errno)) return send_error(fd, 400, "Bad path.");
    std::string error;
    if (!beneath_write_file(root, *rel, data, error)) {
      if (refused(errno)) return send_error(fd, 400, "Bad path.");
      return send_error(fd, 500, "Could not write.");
    }
    return send_ok(fd, true);
  }
  if (action == "delete") {
    if (*rel == ".") return send_error(fd, 400, "Bad path.");
    if (scope == "global" && guarded_global_file(*rel))
      return send_error(fd, 403, "MCP and plugin settings are changed in Extensions \xE2\x80\xBA MCP, not as files.");
    if (!have_root) return send_ok(fd, true);
    if (!beneath_inside(root, *rel)) return send_error(fd, 400, "Bad path.");
    return send_ok(fd, beneath_remove_all(root, *rel));
  }
  send_error(fd, 404, "Unknown action.");
}
