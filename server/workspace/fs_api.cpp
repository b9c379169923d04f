// The workspace routes: "/api/fs/..." (projects, the file tree, file reads
// and writes) and "/api/run". Every path a client sends is resolved and
// opened below the project's folder in one step (server/base/base.h), so no
// route reaches outside the project it names, not even through a folder
// swapped for a link while the request runs.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "server/base/base.h"
#include "server/ext/ext.h"
#include "server/extract.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/workspace/workspace.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadMaxBytes = 3000000;
constexpr size_t kWriteMaxBytes = 8000000;
constexpr size_t kRunInputMaxBytes = 1000000;
constexpr size_t kRunCommandMaxBytes = 4000;

// Run languages the listing reports, with the program each one needs.
const struct {
  const char* program;
  const char* label;
} kLanguages[] = {{"node", "JavaScript"}, {"python3", "Python"}, {"g++", "C++"}, {"gcc", "C"},
                  {"java", "Java"},       {"bash", "Bash"},      {"go", "Go"},   {"rustc", "Rust"},
                  {"ruby", "Ruby"},       {"php", "PHP"}};

Json ok_answer() {
  Json o{JsonObject{}};
  o["ok"] = true;
  return o;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Present in any form, a dangling symbolic link included.
bool entry_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

long long mtime_seconds(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtim.tv_sec) : 0;
}

// The folders other subsystems keep per project name, moved and removed with
// it. The project's sandbox home among them: a project made later under the
// name must not find what the old one's box left in its home.
std::vector<std::string> side_folders(const std::string& name) {
  return {data_path(".zolva_history") + "/" + name, data_path(".zolva_agent") + "/" + name,
          data_path(".zolva_sandbox_home") + "/" + name};
}

// Removes a project's folder or one of its side folders, its name first:
// renamed at once to a name no project can have (a leading dot), then
// removed. A process still writing in it (one of the project's that is stuck
// past the bound of the project's end) could otherwise keep it, and
// the name with it, by filling it faster than it is removed, and a project
// made later under the name would share it.
void remove_named_folder(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  const std::string aside = path.substr(0, path.rfind('/') + 1) + ".gone-" + random_hex(8);
  std::error_code ec;
  fs::remove_all(rename(path.c_str(), aside.c_str()) == 0 ? aside : path, ec);
}

void list_projects(int fd) {
  const std::string root = projects_root();
  std::error_code ec;
  bool any = false;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code se;
    if (valid_project_name(it->path().filename().native()) && it->is_directory(se)) {
      any = true;
      break;
    }
  }
  if (ec) {
    send_error(fd, 500, ec.message());
    return;
  }
  // A user without a project, also one who has just deleted the last one,
  // gets the starter project; when the disk refuses it the list stays empty
  // and the next listing tries again.
  if (!any) (void)write_starter_project(root + "/my-project");

  Json projects{JsonArray{}};
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::error_code se;
    if (!valid_project_name(name) || !it->is_directory(se)) continue;
    const std::string entry = it->path().native();
    Json p{JsonObject{}};
    p["name"] = name;
    p["mtime"] = mtime_seconds(entry);
    std::string target = link_target_of(name, entry);
    if (!target.empty()) p["linked"] = target;
    projects.push_back(std::move(p));
  }
  if (ec) {
    send_error(fd, 500, ec.message());
    return;
  }
  Json languages{JsonArray{}};
  for (const auto& lang : kLanguages)
    if (have_run_tool(lang.program)) languages.push_back(lang.label);
  Json out{JsonObject{}};
  out["languages"] = std::move(languages);
  out["preview_key"] = preview_key();
  out["projects"] = std::move(projects);
  send_json(fd, 200, out);
}

void create_project(int fd, const Json& body, const std::string& name, const std::string& folder) {
  std::error_code ec;
  if (fs::exists(folder, ec)) {
    send_error(fd, 409, "A project with that name already exists.");
    return;
  }
  // A project of that name removed behind the server's back (its folder
  // deleted from a shell) may have left processes: they are no part of the
  // new project.
  ProjectEnd stale(name);
  const Json* starter = body.get("starter");
  if (starter && starter->is_bool() && starter->as_bool()) {
    const std::string why = write_starter_project(folder);
    if (!why.empty()) {
      send_error(fd, 500, "Could not create the starter project: " + why + ".");
      return;
    }
  } else {
    fs::create_directories(folder, ec);
  }
  // Something in the way (a dangling link, a full disk) is reported instead
  // of answering ok for a project that is not there.
  if (!is_dir(folder)) {
    send_error(fd, 500, ec ? ec.message() : std::string(strerror(EEXIST)));
    return;
  }
  send_json(fd, 200, ok_answer());
}

void delete_project(int fd, const std::string& name, const std::string& folder) {
  mcp_forget_project(name);
  // Every process of the project and its network end before its folder goes,
  // and nothing starts under the name until it has gone.
  ProjectEnd end(name);
  std::error_code ec;
  if (project_is_link(folder)) {
    // Only the link goes; the outside folder and its files stay untouched.
    remove_dir_link(folder);
    std::lock_guard<std::mutex> lock(g_links_mu);
    JsonObject links = load_links();
    if (links.erase(name)) save_links(links);
  } else {
    remove_named_folder(folder);
  }
  for (const std::string& side : side_folders(name)) remove_named_folder(side);
  send_json(fd, 200, ok_answer());
}

void rename_project(int fd, const Json& body, const std::string& name, const std::string& folder) {
  const std::string to = get_string(body, "to");
  if (!valid_project_name(to)) {
    send_error(fd, 400, "Invalid new name.");
    return;
  }
  const std::string dest = projects_root() + "/" + to;
  if (entry_exists(dest)) {
    send_error(fd, 409, "That name is taken.");
    return;
  }
  mcp_forget_project(name);
  // The project's processes and network are stopped, not carried over to
  // the new name: they keep the old folder's path, and the network belongs to
  // the old life alone. A life still counted under the new name (a project
  // removed behind the server's back) ends too.
  ProjectEnd end(name);
  ProjectEnd stale(to);
  std::error_code ec;
  fs::rename(folder, dest, ec);
  if (ec) {
    send_error(fd, 500, ec.message());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_links_mu);
    JsonObject links = load_links();
    auto it = links.find(name);
    if (it != links.end()) {
      Json target = it->second;
      links.erase(it);
      links[to] = std::move(target);
      save_links(links);
    }
  }
  const auto old_sides = side_folders(name);
  const auto new_sides = side_folders(to);
  for (size_t i = 0; i < old_sides.size(); ++i) {
    if (!fs::exists(old_sides[i], ec)) continue;
    remove_named_folder(new_sides[i]);
    fs::rename(old_sides[i], new_sides[i], ec);
  }
  Json out = ok_answer();
  // What became of its running app, commands, terminals and network.
  out["stopped"] = true;
  send_json(fd, 200, out);
}

// A lookup below the project refused because it leads out (or loops), which
// a check moments earlier let through only when something was swapped since.
bool leads_out(int err) { return err == EXDEV || err == ELOOP; }

void send_invalid_path(int fd, const std::string& sent) { send_error(fd, 400, "Invalid path: " + sent.substr(0, 120)); }

void read_file_route(int fd, const std::string& sent, const BeneathRoot& root, const std::string& rel) {
  // Opened and then looked at, never looked at and then opened by name again.
  // O_NONBLOCK: a pipe does not hold the request up before it is refused.
  int in = beneath_open(root, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    if (in >= 0) close(in);
    if (in < 0 && leads_out(err))
      send_invalid_path(fd, sent);
    else if (in < 0 && err != ENOENT && err != ENOTDIR && err != ENXIO)
      send_error(fd, 500, strerror(err));
    else
      send_error(fd, 404, "File not found: " + sent);
    return;
  }
  Json out{JsonObject{}};
  out["path"] = sent;
  out["size"] = static_cast<long long>(st.st_size);
  if (static_cast<unsigned long long>(st.st_size) > kReadMaxBytes) {
    close(in);
    out["binary"] = true;
    out["too_big"] = true;
    send_json(fd, 200, out);
    return;
  }
  // At most the cap, also when the file grows while it is read.
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (data.size() < kReadMaxBytes) {
    ssize_t n = read(in, buf, std::min(sizeof buf, kReadMaxBytes - data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(in);
      send_error(fd, 500, strerror(err));
      return;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(in);
  if (data.find('\0') != std::string::npos) {
    out["binary"] = true;
  } else {
    out["binary"] = false;
    out["content"] = std::move(data);
  }
  send_json(fd, 200, out);
}

void write_file_route(int fd, const Json& body, const std::string& sent, const BeneathRoot& root,
                      const std::string& rel) {
  std::string data;
  const Json* content = body.get("content");
  const Json* b64 = body.get("base64");
  if (content && content->is_string()) {
    data = content->as_string();
  } else if (b64 && b64->is_string()) {
    try {
      data = base64_decode(b64->as_string());
    } catch (const std::exception& e) {
      const std::string msg = e.what();
      send_error(fd, msg.find("too large") != std::string::npos ? 413 : 400, msg);
      return;
    }
  } else {
    send_error(fd, 400, "Missing content.");
    return;
  }
  if (data.size() > kWriteMaxBytes) {
    send_error(fd, 413, "File too large (8 MB max).");
    return;
  }
  struct stat st;
  const bool existed = beneath_stat(root, rel, st);
  if (existed && S_ISDIR(st.st_mode)) {
    send_error(fd, 409, "A folder has that name.");
    return;
  }
  const size_t slash = rel.rfind('/');
  if (slash != std::string::npos) beneath_mkdirs(root, rel.substr(0, slash));
  std::string why;
  if (!beneath_write_file(root, rel, data, why)) {
    if (leads_out(errno))
      send_invalid_path(fd, sent);
    else
      send_error(fd, 500, "Could not write the file.");
    return;
  }
  Json out = ok_answer();
  out["created"] = !existed;
  out["size"] = static_cast<long long>(data.size());
  send_json(fd, 200, out);
}

void file_routes(int fd, const HttpRequest& req, const Json& body, const std::string& project,
                 const BeneathRoot& root) {
  const std::string sent = get_string(body, "path");
  auto rel = project_rel(project, sent);
  // Links are followed to the end for this check, so a path whose link leads
  // out is refused whatever the route would do with the link itself.
  if (!rel || !beneath_inside(root, *rel)) {
    send_invalid_path(fd, sent);
    return;
  }
  // Each route below resolves and opens below the project's root in one step;
  // a folder swapped for a link since this check gives EXDEV there.
  auto fail = [&](int err) {
    if (leads_out(err))
      send_invalid_path(fd, sent);
    else
      send_error(fd, 500, strerror(err));
  };
  if (req.path == "/api/fs/read") {
    read_file_route(fd, sent, root, *rel);
  } else if (req.path == "/api/fs/write") {
    write_file_route(fd, body, sent, root, *rel);
  } else if (req.path == "/api/fs/mkdir") {
    if (!beneath_mkdirs(root, *rel))
      fail(errno);
    else
      send_json(fd, 200, ok_answer());
  } else if (req.path == "/api/fs/delete") {
    if (!beneath_remove_all(root, *rel))
      fail(errno);
    else
      send_json(fd, 200, ok_answer());
  } else if (req.path == "/api/fs/rename") {
    auto to = project_rel(project, get_string(body, "to"));
    if (!to || !beneath_inside(root, *to)) {
      send_error(fd, 400, "Invalid new path.");
      return;
    }
    struct stat st;
    if (beneath_stat(root, *to, st, false)) {
      send_error(fd, 409, "Something already has that name.");
      return;
    }
    const size_t slash = to->rfind('/');
    if (slash != std::string::npos) beneath_mkdirs(root, to->substr(0, slash));
    if (beneath_rename(root, *rel, *to))
      send_json(fd, 200, ok_answer());
    else if (errno == EEXIST || errno == ENOTEMPTY)
      send_error(fd, 409, "Something already has that name.");
    else
      fail(errno);
  } else {
    send_error(fd, 404, "Not found.");
  }
}

void run_route(int fd, const Json& body, const std::string& project, const std::string& folder) {
  const std::string file = get_string(body, "file");
  std::string cmd = get_string(body, "cmd");
  const int limit = run_time_limit(body.get("timeout"));
  if (cmd.empty()) {
    if (!project_path(project, file)) {
      send_error(fd, 400, "Invalid file path.");
      return;
    }
    std::string why;
    cmd = get_string(body, "mode") == "asm" ? asm_command_for(file, why) : run_command_for(file, why, folder);
    if (cmd.empty()) {
      send_error(fd, 422, why);
      return;
    }
  }
  if (cmd.size() > kRunCommandMaxBytes) {
    send_error(fd, 400, "Command too long.");
    return;
  }
  const bool no_as_limit = run_lifts_address_limit(cmd);
  std::string input = get_string(body, "stdin");
  if (input.size() > kRunInputMaxBytes) input.resize(kRunInputMaxBytes);
  const std::shared_ptr<ProjectLife> life = project_life(project);
  run_stream(fd, folder, cmd, input, limit, no_as_limit, life.get());
}

}  // namespace

int run_time_limit(const Json* timeout) {
  if (!timeout || !timeout->is_number()) return 30;
  const double t = std::trunc(timeout->as_number());
  if (!(t >= 2)) return 2;
  if (t > 300) return 300;
  return static_cast<int>(t);
}

bool handle_workspace_api(int fd, const HttpRequest& req) {
  if (req.path.rfind("/api/fs/", 0) != 0 && req.path != "/api/run") return false;
  if (req.headers.find("x-zolva-client") == req.headers.end()) {
    send_error(fd, 403, "Missing client header.");
    return true;
  }
  if (req.method == "GET" && req.path == "/api/fs/projects") {
    list_projects(fd);
    return true;
  }
  if (req.method != "POST") {
    send_error(fd, 405, "Use POST.");
    return true;
  }
  auto body = parse_request_json(req, fd);
  if (!body) return true;
  const std::string project = get_string(*body, "project");
  if (!valid_project_name(project)) {
    send_error(fd, 400, "Invalid project name (letters, numbers, - _ . only).");
    return true;
  }
  const std::string folder = projects_root() + "/" + project;
  if (req.path == "/api/fs/project/create") {
    create_project(fd, *body, project, folder);
    return true;
  }
  // The project folder held open: every path below it is looked up from here.
  BeneathRoot root;
  if (!open_project(project, root)) {
    send_error(fd, 404, "Project not found.");
    return true;
  }
  if (req.path == "/api/fs/project/delete")
    delete_project(fd, project, folder);
  else if (req.path == "/api/fs/project/rename")
    rename_project(fd, *body, project, folder);
  else if (req.path == "/api/fs/tree")
    send_json(fd, 200, tree_json(folder));
  else if (req.path == "/api/run")
    run_route(fd, *body, project, folder);
  else
    file_routes(fd, req, *body, project, root);
  return true;
}
