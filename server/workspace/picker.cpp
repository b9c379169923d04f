// The folder picker: browsing the computer's folders, and linking a chosen
// folder as a project (a symbolic link in the projects folder plus a member
// of the links file; the folder itself is neither copied nor changed).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "server/base/base.h"
#include "server/ide/ide.h"
#include "server/workspace/workspace.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kBrowseMaxDirs = 2000;

std::string home_dir() {
  const char* h = std::getenv("HOME");
  return h && *h ? std::string(h) : std::string();
}

bool is_dir(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the folder holds an entry ".git" of any kind.
bool has_git(const fs::path& folder) {
  struct stat st;
  return lstat((folder / ".git").c_str(), &st) == 0;
}

bool picker_skips(const std::string& name) {
  return name.empty() || name[0] == '.' || name == "__pycache__" ||
         name == "System Volume Information" || name == "node_modules" || name == "$RECYCLE.BIN";
}

// Byte-wise after folding ASCII capitals, so "A" and "a" sort together before "b".
bool folded_less(const std::string& a, const std::string& b) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [&](char x, char y) { return fold(static_cast<unsigned char>(x)) < fold(static_cast<unsigned char>(y)); });
}

fs::path canonical_of(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p : c;
}

// The text without trailing separators, so "/home/me/" and "/home/me" compare equal.
fs::path without_trailing_slash(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

}  // namespace

void dev_browse(int fd, const Json& body) {
  const std::string home = home_dir();
  std::string shown = get_string(body, "path");
  if (shown.empty()) shown = home;
  if (shown.empty()) {
    std::error_code ec;
    shown = fs::current_path(ec).native();
  }
  fs::path folder(shown);
  if (!folder.is_absolute() || !is_dir(folder)) {
    send_error(fd, 404, "That folder does not exist.");
    return;
  }
  folder = canonical_of(folder);

  struct Sub {
    std::string name;
    bool git;
  };
  std::vector<Sub> subs;
  const Json* hidden_flag = body.get("hidden");
  const bool hidden = hidden_flag && hidden_flag->is_bool() && hidden_flag->as_bool();
  std::error_code ec;
  // A folder that cannot be read simply shows no subfolders.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code se;
    if (!it->is_directory(se) || se) continue;
    const std::string name = it->path().filename().native();
    if (!hidden && picker_skips(name)) continue;
    subs.push_back({name, has_git(it->path())});
    if (subs.size() >= kBrowseMaxDirs) break;
  }
  std::sort(subs.begin(), subs.end(), [](const Sub& a, const Sub& b) { return folded_less(a.name, b.name); });

  Json dirs{JsonArray{}};
  for (const Sub& s : subs) {
    Json d{JsonObject{}};
    d["name"] = s.name;
    if (s.git) d["git"] = true;
    dirs.push_back(std::move(d));
  }
  const fs::path parent = folder.parent_path();
  Json out{JsonObject{}};
  out["dirs"] = std::move(dirs);
  out["git"] = has_git(folder);
  out["home"] = home;
  out["parent"] = folder.has_parent_path() && parent != folder ? parent.native() : std::string();
  out["path"] = folder.native();
  out["roots"] = Json(JsonArray{Json("/")});
  out["sep"] = "/";
  send_json(fd, 200, out);
}

void dev_open_folder(int fd, const Json& body) {
  const std::string sent = get_string(body, "path");
  fs::path folder(sent);
  if (sent.empty() || !folder.is_absolute() || !is_dir(folder)) {
    send_error(fd, 400, "Choose an existing folder (a full path).");
    return;
  }
  folder = canonical_of(folder);

  const std::string home = home_dir();
  bool is_home = false;
  if (!home.empty()) {
    const fs::path h = without_trailing_slash(home);
    // Compared both as written and resolved, so a home reached through a
    // symbolic link is still recognised.
    is_home = folder == h || folder == canonical_of(h);
  }
  if (folder.relative_path().empty() || is_home) {
    send_error(fd, 400, "Pick a project folder, not the whole drive or your home folder.");
    return;
  }

  const std::string data = canonical_of(fs::path(data_dir())).native();
  const std::string text = folder.native();
  if (!data.empty() && (text == data || text.rfind(data + "/", 0) == 0 || data.rfind(text + "/", 0) == 0)) {
    send_error(fd, 400, "That folder is Z.O.L.V.A AI's own data folder.");
    return;
  }

  // One link change at a time: two opens of the same folder cannot both miss
  // the other's link, and the links file loses no member.
  std::lock_guard<std::mutex> lock(g_links_mu);
  const std::string root = projects_root();
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    const std::string target = link_target_of(name, it->path().native());
    if (target.empty()) continue;
    // A relative target is taken from where the link sits.
    if (canonical_of(it->path().parent_path() / target) == folder) {
      Json out{JsonObject{}};
      out["existing"] = true;
      out["name"] = name;
      out["ok"] = true;
      send_json(fd, 200, out);
      return;
    }
  }

  std::string wanted = get_string(body, "name");
  if (wanted.empty()) wanted = folder.filename().native();
  const std::string name = unique_project_name(wanted);
  // A project of that name removed behind the server's back may have left
  // processes: they are no part of the linked folder's project.
  ProjectEnd stale(name);
  fs::create_directory_symlink(folder, fs::path(root) / name, ec);
  if (ec) {
    send_error(fd, 500, "Could not link the folder: " + ec.message());
    return;
  }
  JsonObject links = load_links();
  links[name] = folder.native();
  save_links(links);

  Json out{JsonObject{}};
  out["git"] = has_git(folder);
  out["name"] = name;
  out["ok"] = true;
  out["path"] = folder.native();
  send_json(fd, 200, out);
}
