// The "/api/ide/" router: entry checks, terminal lookup, project check and
// the dispatch of every IDE action to its handler.
#include <sys/stat.h>
#include <time.h>

#include <cmath>
#include <limits>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/workspace/workspace.h"

namespace {

// The limit counts bytes of one request's data, and exactly 100000 still passes.
constexpr size_t kMaxTermInput = 100000;
constexpr size_t kMaxAppCommand = 4000;

// compare clamps the length to what s holds, so an s shorter than the prefix is merely unequal and
// nothing throws.
bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// stat follows links, so a link that leads to a folder counts as one; a path that can't be read
// counts as no folder.
bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Json ok_json() {
  Json o{JsonObject{}};
  o["ok"] = true;
  return o;
}

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A stream's starting offset: every value below 1 counts as 0.
uint64_t stream_from(const Json& body) {
  // The test for values below 1 has to come before the cast: -1 turned into a uint64_t would
  // become the largest offset there is.
  int64_t from = body_int64(body, "from", 0);
  return from < 1 ? 0 : static_cast<uint64_t>(from);
}

// Finds the terminal by its id alone; no project is read or checked here. The last branch closes
// the terminal for every action not named above it, so an action newly routed here by
// handle_ide_api needs a branch of its own first.
void term_action(int fd, const std::string& action, const Json& body) {
  const std::string id = get_string(body, "id");
  std::shared_ptr<Term> term;
  {
    // The lock covers just the lookup. The copied shared_ptr keeps the Term alive afterwards, so a
    // long stream neither holds up other users of g_terms nor loses its terminal if the entry is
    // erased.
    std::lock_guard<std::mutex> lock(g_terms_mutex);
    auto it = g_terms.find(id);
    if (it != g_terms.end()) term = it->second;
  }
  if (!term) {
    send_error(fd, 404, "That terminal has closed.");
    return;
  }
  term->last_seen.exchange(mono_seconds());
  if (action == "term/stream") {
    stream_buffer(fd, term->out, stream_from(body), &term->last_seen);
  } else if (action == "term/input") {
    const std::string data = get_string(body, "data");
    if (data.size() > kMaxTermInput) {
      send_error(fd, 413, "Too much input at once.");
      return;
    }
    term_write(term, data);
    send_json(fd, 200, ok_json());
  } else if (action == "term/resize") {
    // A missing size takes the default and an extreme one the nearest bound: cols of 1000 becomes
    // 400, cols of 0 becomes 20.
    int cols = clamp_int(body_int32(body, "cols", 80), 20, 400);
    int rows = clamp_int(body_int32(body, "rows", 24), 5, 200);
    term_resize(term, cols, rows);
    send_json(fd, 200, ok_json());
  } else {
    term_kill(term);
    send_json(fd, 200, ok_json());
  }
}

void proc_start_action(int fd, const std::string& project, const std::string& dir, const Json& body) {
  std::string cmd = get_string(body, "cmd");
  const std::string file = get_string(body, "file");
  // A command in the request wins; the file is looked at only when there is none.
  if (cmd.empty() && !file.empty()) {
    auto path = ide_project_path(project, file);
    if (!path) {
      send_error(fd, 400, "Invalid file.");
      return;
    }
    // The runner's command is run by bash from the project folder, so it gets
    // the file's path relative to that folder.
    std::string rel = *path;
    const std::string root = projects_root() + "/" + project;
    // For project "demo" and file "src/main.py", cutting the root leaves "/src/main.py", and the
    // loop below then drops the leading slash.
    if (starts_with(rel, root)) rel = rel.substr(root.size());
    while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    std::string why;
    cmd = run_command_for(rel, why);
    if (cmd.empty()) {
      send_error(fd, 422, why);
      return;
    }
  }
  // Reached with a given command as well as a derived one, so the length limit holds for both. It
  // also catches a request with neither cmd nor file.
  if (cmd.empty() || cmd.size() > kMaxAppCommand) {
    send_error(fd, 400, "Nothing to start.");
    return;
  }
  std::string err;
  const Json* sandbox = body.get("sandbox");
  // Only a JSON true asks for the sandbox; a missing member, 1 or "true" counts as no.
  auto p = proc_start(project, dir, cmd, err, sandbox && sandbox->is_bool() && sandbox->as_bool());
  if (!p) {
    send_error(fd, 429, err);
    return;
  }
  send_json(fd, 200, proc_status_json(p));
}

// The name must pass valid_project_name before it is joined into a path, and the folder must exist
// before any handler gets it.
void project_action(int fd, const std::string& action, const Json& body) {
  const std::string project = get_string(body, "project");
  if (!valid_project_name(project)) {
    send_error(fd, 400, "Invalid project name.");
    return;
  }
  const std::string dir = projects_root() + "/" + project;
  if (!is_dir(dir)) {
    send_error(fd, 404, "Project not found.");
    return;
  }
  if (action == "search") {
    ide_search(fd, dir, body);
  } else if (action == "zip") {
    ide_zip(fd, project, dir);
  } else if (action == "index") {
    ide_index(fd, dir);
  } else if (action == "git") {
    ide_git(fd, dir, body);
  } else if (action == "exec") {
    agent_exec(fd, project, dir, body);
  } else if (action == "proc/tail") {
    agent_proc_tail(fd, project, body);
  } else if (starts_with(action, "agent/")) {
    agent_sessions(fd, action, project, body);
  } else if (starts_with(action, "history/")) {
    // Drops the 8 characters of "history/", so the handler sees only what follows; agent_sessions
    // above gets the whole action instead.
    ide_history(fd, action.substr(8), project, dir, body);
  } else if (action == "term/open") {
    std::string err;
    auto t = term_open(project, dir, body_int32(body, "cols", 100), body_int32(body, "rows", 24), err);
    if (!t) {
      send_error(fd, 429, err);
      return;
    }
    Json o{JsonObject{}};
    // The client sends this id back with the later term/ actions, which look the terminal up by
    // it.
    o["id"] = t->id;
    send_json(fd, 200, o);
  } else if (action == "proc/start") {
    proc_start_action(fd, project, dir, body);
  } else if (action == "proc/status") {
    auto p = proc_get(project);
    // Asking for the status also counts as a sign of life. Without a process p is null, and
    // proc_status_json still makes the answer.
    if (p) p->last_seen.store(mono_seconds());
    send_json(fd, 200, proc_status_json(p));
  } else if (action == "proc/stop") {
    proc_stop(project);
    send_json(fd, 200, ok_json());
  } else if (action == "proc/logs") {
    auto p = proc_get(project);
    if (!p) {
      send_error(fd, 404, "No app server is running for this project.");
      return;
    }
    stream_buffer(fd, p->out, stream_from(body), &p->last_seen);
  } else {
    send_error(fd, 404, "Unknown workspace action.");
  }
}

}  // namespace

// Reads a number as an int, cutting the fraction towards zero: 80.9 gives 80, 1e12 gives the
// largest int. The range tests come before the cast because converting an out-of-range double is
// undefined behaviour.
int body_int32(const Json& body, const std::string& key, int fallback) {
  const Json* v = body.get(key);
  if (!v || !v->is_number()) return fallback;
  double d = std::trunc(v->as_number());
  if (std::isnan(d)) return fallback;
  if (d <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (d >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(d);
}

int64_t body_int64(const Json& body, const std::string& key, int64_t fallback) {
  const Json* v = body.get(key);
  if (!v || !v->is_number()) return fallback;
  double d = std::trunc(v->as_number());
  if (std::isnan(d)) return fallback;
  // 2^63 is exact as a double; anything from there on is out of range.
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(d);
}

// Turns a path relative to the project into a full one, or gives nullopt for a bad name, an
// absolute path, a backslash, a NUL, over 400 bytes or a climb out of the project. An empty path,
// "." or "a/.." gives the project folder itself.
std::optional<std::string> ide_project_path(const std::string& project, const std::string& rel) {
  if (!valid_project_name(project)) return std::nullopt;
  if (rel.size() > 400 || rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos)
    return std::nullopt;
  if (!rel.empty() && rel[0] == '/') return std::nullopt;
  // Lexically normalised: does it name the folder itself?
  int depth = 0;
  bool below = false;
  size_t start = 0;
  // With <= an empty rel still makes one pass, with an empty part; after the last part start is
  // size + 1, which ends the loop.
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(start, end - start);
    if (part == "..") {
      // Tested at every step, not just at the end: "../x/y" would finish at a positive depth
      // although it leaves the folder first.
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  below = depth > 0;
  if (!below) return projects_root() + "/" + project;
  return project_path(project, rel);
}

// The monotonic clock doesn't jump when the wall clock is set, so ages worked out from last_seen
// hold. Its values mean nothing as dates.
int64_t mono_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

// False means the path isn't one of this router's; true means the request was taken here, also
// when a check or the parsing stopped it.
bool handle_ide_api(int fd, const HttpRequest& req) {
  if (!starts_with(req.path, "/api/ide/")) return false;
  if (!require_client_and_post(fd, req)) return true;
  ide_janitor();
  auto parsed = parse_request_json(req, fd);
  if (!parsed) return true;
  // A body that is not an object behaves as one without members.
  const Json body = parsed->is_object() ? std::move(*parsed) : Json(JsonObject{});
  // Drops the 9 characters of "/api/ide/", so "/api/ide/term/input" gives "term/input".
  const std::string action = req.path.substr(9);
  // These four name an open terminal by id and need no project. term/open isn't among them, since
  // it starts in a project's folder and so goes through the project check.
  if (action == "term/input" || action == "term/stream" || action == "term/resize" || action == "term/close") {
    term_action(fd, action, body);
    return true;
  }
  project_action(fd, action, body);
  return true;
}
