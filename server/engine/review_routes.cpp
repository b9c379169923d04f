// Reviewing what an agent did: its change list and diff, merging an isolated
// copy back (three ways where the user changed a file meanwhile, after a
// history checkpoint), discarding the copy, and undoing through a checkpoint.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "server/base/base.h"
#include "server/engine/agent_routes.h"
#include "server/engine/engine.h"
#include "server/http/http.h"
#include "server/workspace/workspace.h"

namespace eng {

namespace {

constexpr size_t kDiffCap = 3000000;
constexpr int kGitDiffTimeout = 120;
constexpr int kDiscardPolls = 100;
constexpr auto kDiscardPoll = std::chrono::milliseconds(100);
// A note from these routes is pushed after the session was last saved and no
// run may follow to save it: saved here, it survives a restart, and the
// restored numbering does not hand its number to a later event.
void note_saved(Session& s, const std::string& text) {
  JsonObject o;
  o["type"] = "note";
  o["text"] = text;
  std::lock_guard<std::mutex> lock(s.mu);
  push_locked(s, std::move(o));
  save_locked(s);
}

constexpr char kBusy[] = "Another merge, discard or undo of this agent is still running.";
// Engine writes into user projects (merges, undos) one at a time, so two
// sessions merging into one project, or a merge and an undo of another
// session, never interleave their copies, removals and restores.
std::mutex g_project_write_mu;

constexpr char kStillWorking[] = "The agent is still working. Stop it or wait until it finishes.";

// Holds the session's busy flag for one merge, discard or undo. The answer
// goes out through the hold, which lets the flag go first: a client that
// retries as soon as it has the answer must not find the session still busy.
struct BusyHold {
  Session& s;
  int fd;
  bool held = true;
  BusyHold(Session& session, int client) : s(session), fd(client) {}
  ~BusyHold() { release(); }
  void release() {
    if (!held) return;
    held = false;
    std::lock_guard<std::mutex> lock(s.mu);
    s.busy = false;
  }
  void send_json(int status, const Json& value) {
    release();
    ::send_json(fd, status, value);
  }
  void send_error(int status, const std::string& message) {
    release();
    ::send_error(fd, status, message);
  }
};

Json entry(const Change& c) { return obj({{"path", c.path}, {"status", c.status}}); }

bool bool_true(const Json& body, const char* key) {
  const Json* v = body.get(key);
  return v && v->is_bool() && v->as_bool();
}

// The file's hash when it is there below the root, else "".
std::string hash_below(const BeneathRoot& root, const std::string& rel, bool& exists) {
  int fd = beneath_open(root, rel, O_RDONLY | O_NOFOLLOW);
  exists = false;
  if (fd < 0) return "";
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return "";
  }
  exists = true;
  std::string h = sha256_fd_hex(fd);
  close(fd);
  return h;
}

void route_changes(int fd, Session& s) {
  JsonArray list;
  for (const Change& c : change_list(s)) list.push_back(entry(c));
  bool isolated;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    isolated = s.isolated;
  }
  send_json(fd, 200, obj({{"changes", Json(std::move(list))}, {"isolated", isolated}}));
}

void route_diff(int fd, Session& s) {
  bool isolated;
  std::string base, project;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    isolated = s.isolated;
    base = s.base;
    project = s.project;
  }
  JsonArray list;
  std::string diff;
  if (isolated && valid_project_name(base)) {
    const std::string base_dir = project_dir(base), copy_dir = project_dir(project);
    for (const Change& c : fork_changes(s)) {
      list.push_back(entry(c));
      if (diff.size() < kDiffCap && safe_rel_path(c.path))
        diff += unified_diff(base_dir + "/" + c.path, copy_dir + "/" + c.path, c.path);
    }
  } else if (!isolated) {
    for (const Change& c : change_list(s)) list.push_back(entry(c));
    const std::string dir = project_dir(project);
    struct stat st;
    if (valid_project_name(project) && lstat((dir + "/.git").c_str(), &st) == 0 && have_tool("git")) {
      std::string out;
      git_ok(dir, {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "HEAD"}, &out, kGitDiffTimeout);
      diff = clip(out, kDiffCap);
    }
  }
  send_json(fd, 200, obj({{"changes", Json(std::move(list))}, {"diff", diff}}));
}

void route_merge(int fd, Session& s, const Json& body) {
  std::string id, base, project, title;
  bool git;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.isolated) {
      send_error(fd, 400, "Only agents that ran in an isolated copy can be merged.");
      return;
    }
    if (s.discarded) {
      send_error(fd, 409, "This copy was discarded.");
      return;
    }
    if (s.running) {
      send_error(fd, 409, kStillWorking);
      return;
    }
    if (s.busy) {
      send_error(fd, 409, kBusy);
      return;
    }
    s.busy = true;
    id = s.id;
    base = s.base;
    project = s.project;
    title = s.title;
    git = s.git;
  }
  BusyHold hold(s, fd);
  // Names read back from a run file: nothing is written or removed unless
  // both are plain project names.
  BeneathRoot base_root, copy_root;
  if (!valid_project_name(base) || !beneath_root(base_root, project_dir(base))) {
    hold.send_error(404, "Project not found: " + base);
    return;
  }
  if (!valid_project_name(project) || !beneath_root(copy_root, project_dir(project))) {
    hold.send_error(404, "Project not found: " + project);
    return;
  }
  const auto manifest = load_manifest(id);
  const std::string base_dir = project_dir(base), copy_dir = project_dir(project);
  const bool force = bool_true(body, "force");
  std::set<std::string> only;
  for (const std::string& p : json_strings(body.get("paths"))) only.insert(p);

  JsonArray merged, conflicts, skipped;
  std::vector<Change> apply;
  std::vector<std::pair<std::string, std::string>> combined;
  bool overwrites = false;  // some file of the project would be replaced or removed
  for (const Change& c : fork_changes(s)) {
    if (!only.empty() && !only.count(c.path)) continue;
    if (!safe_rel_path(c.path)) {
      conflicts.push_back(obj({{"path", c.path}, {"status", "error: not a path inside the project"}}));
      continue;
    }
    bool base_exists = false, copy_exists = false;
    const std::string current = hash_below(base_root, c.path, base_exists);
    const std::string copy_hash = hash_below(copy_root, c.path, copy_exists);
    auto it = manifest.find(c.path);
    const std::string start = it == manifest.end() ? "" : it->second;
    if (base_exists && copy_exists && copy_hash == current) {
      skipped.push_back(c.path);
      continue;
    }
    if (current != start && !force && base_exists && copy_exists && c.status != "deleted") {
      std::string text;
      if (beneath_inside(base_root, c.path) && beneath_inside(copy_root, c.path) &&
          three_way(base_dir + "/" + c.path, start, copy_dir + "/" + c.path, text)) {
        combined.emplace_back(c.path, std::move(text));
        overwrites = true;
        continue;
      }
    }
    if (current == start || force) {
      apply.push_back(c);
      if (base_exists) overwrites = true;
    } else {
      conflicts.push_back(entry(c));
    }
  }
  if (!conflicts.empty() && !bool_true(body, "partial")) {
    Json o = error_json(
        "These files also changed in the project since the agent started. Merge with partial=true to apply the "
        "rest, or force=true to overwrite.");
    o["conflicts"] = std::move(conflicts);
    hold.send_json(409, o);
    return;
  }
  std::lock_guard<std::mutex> writing(g_project_write_mu);
  std::string checkpoint;
  if (!apply.empty() || !combined.empty()) {
    CallResult r = call("/api/ide/history/create",
                        obj({{"project", base},
                             {"label", "Before merging agent " + id + ": " + clip(title, 60)},
                             {"kind", "ai"}}));
    checkpoint = get_string(r.json, "id");
    // Without a checkpoint the merge could not be undone: the user's files
    // are only replaced or removed when the request accepts that.
    if (checkpoint.empty() && overwrites && !bool_true(body, "no_checkpoint")) {
      Json o = error_json("Could not save a checkpoint before merging: " + r.error());
      o["checkpoint_failed"] = true;
      hold.send_json(500, o);
      return;
    }
  }
  for (const Change& c : apply) {
    std::string err;
    bool ok = c.status == "deleted" ? remove_beneath(base_root, c.path, err)
                                    : copy_beneath(copy_root, c.path, base_root, c.path, err);
    if (ok)
      merged.push_back(entry(c));
    else
      conflicts.push_back(obj({{"path", c.path}, {"status", "error: " + err}}));
  }
  for (auto& [path, text] : combined) {
    std::string err;
    if (beneath_write_file(base_root, path, text, err))
      merged.push_back(obj({{"path", path}, {"status", "modified"}, {"combined", true}}));
    else
      conflicts.push_back(obj({{"path", path}, {"status", "error: could not write"}}));
  }
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.merged = true;
    s.merge_checkpoint = checkpoint;
    save_locked(s);
  }
  note_saved(s, "Merged " + std::to_string(merged.size()) + " file(s) into " + base +
                    (conflicts.empty() ? std::string(".")
                                       : "; " + std::to_string(conflicts.size()) + " conflict(s) left."));
  bool discarded = false;
  if (bool_true(body, "discard") && conflicts.empty()) {
    Session view;
    view.project = project;
    view.base = base;
    view.git = git;
    remove_copy(view, false);
    std::lock_guard<std::mutex> lock(s.mu);
    s.discarded = true;
    save_locked(s);
    discarded = true;
  }
  hold.send_json(200,
                 obj({{"ok", true},
                      {"merged", Json(std::move(merged))},
                      {"conflicts", Json(std::move(conflicts))},
                      {"skipped", Json(std::move(skipped))},
                      {"checkpoint", checkpoint},
                      {"discarded", discarded}}));
}

void route_discard(int fd, Session& s) {
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.isolated) {
      send_error(fd, 400, "Only isolated agents have a copy to discard.");
      return;
    }
    if (s.busy) {
      send_error(fd, 409, kBusy);
      return;
    }
    s.busy = true;
    s.stop.store(true);
    s.cv.notify_all();
  }
  BusyHold hold(s, fd);
  wake_slot_waiters();
  bool running = true;
  for (int i = 0; i < kDiscardPolls; ++i) {
    {
      std::lock_guard<std::mutex> lock(s.mu);
      running = s.running;
    }
    if (!running) break;
    std::this_thread::sleep_for(kDiscardPoll);
  }
  // A run that still holds the session could write into the copy while it
  // is removed, and leave half of it behind as an orphan project.
  if (running) {
    hold.send_error(409, "The agent is still stopping; try again.");
    return;
  }
  Session view;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.discarded = true;
    if (s.status == "running") s.status = "stopped";
    save_locked(s);
    view.project = s.project;
    view.base = s.base;
    view.git = s.git;
  }
  remove_copy(view, true);
  note_saved(s, "The isolated copy was discarded.");
  hold.send_json(200, obj({{"ok", true}}));
}

void route_undo(int fd, Session& s) {
  std::string target, checkpoint;
  bool isolated;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    isolated = s.isolated;
    target = isolated ? s.base : s.project;
    checkpoint = isolated ? s.merge_checkpoint : s.checkpoint;
    if (checkpoint.empty()) {
      send_error(fd, 400, isolated ? "Nothing was merged yet." : "This session has no checkpoint.");
      return;
    }
    // Restoring the folder a run is writing in would mix both.
    if (!isolated && s.running) {
      send_error(fd, 409, kStillWorking);
      return;
    }
    if (s.busy) {
      send_error(fd, 409, kBusy);
      return;
    }
    s.busy = true;
  }
  BusyHold hold(s, fd);
  std::lock_guard<std::mutex> writing(g_project_write_mu);
  CallResult r = call("/api/ide/history/restore", obj({{"project", target}, {"id", checkpoint}}));
  if (r.status < 200 || r.status > 299) {
    hold.send_error(500, r.error());
    return;
  }
  note_saved(s, std::string("Undone: the project was restored to the checkpoint before ") +
                    (isolated ? "the merge." : "this session."));
  hold.send_json(200, obj({{"ok", true}, {"project", target}}));
}

}  // namespace

bool handle_review_route(int fd, const std::string& action, const SessionPtr& s, const Json& body) {
  if (action == "changes")
    route_changes(fd, *s);
  else if (action == "diff")
    route_diff(fd, *s);
  else if (action == "merge")
    route_merge(fd, *s, body);
  else if (action == "discard")
    route_discard(fd, *s);
  else if (action == "undo")
    route_undo(fd, *s);
  else
    return false;
  return true;
}

}  // namespace eng
