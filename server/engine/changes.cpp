// Change lists (an isolated copy against its start manifest, or a project
// against the run's history checkpoint) and the unified diff of one file.
#include <algorithm>
#include <filesystem>
#include <set>

#include "server/engine/engine.h"
#include "server/ide/capture.h"
#include "server/workspace/workspace.h"

namespace fs = std::filesystem;

namespace eng {

namespace {

constexpr size_t kDiffMaxBytes = 2000000;
constexpr int kDiffTimeout = 30;

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

std::vector<Change> fork_changes(Session& s) {
  std::vector<Change> out;
  bool isolated, discarded;
  std::string id, project;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    isolated = s.isolated;
    discarded = s.discarded;
    id = s.id;
    project = s.project;
  }
  // A name read back from a run file never leads a walk out of the projects.
  if (!isolated || discarded || !valid_project_name(project)) return out;
  const auto manifest = load_manifest(id);
  std::set<std::string> seen;
  walk_files(project_dir(project), [&](const std::string& rel, const std::string& path) {
    seen.insert(rel);
    auto it = manifest.find(rel);
    if (it == manifest.end())
      out.push_back({rel, "added"});
    else if (file_hash(path) != it->second)
      out.push_back({rel, "modified"});
  });
  for (const auto& [rel, hash] : manifest)
    if (!seen.count(rel)) out.push_back({rel, "deleted"});
  std::sort(out.begin(), out.end(), [](const Change& a, const Change& b) { return a.path < b.path; });
  return out;
}

std::vector<Change> change_list(Session& s) {
  std::string checkpoint;
  bool isolated;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    isolated = s.isolated;
    checkpoint = s.checkpoint;
  }
  if (isolated) return fork_changes(s);
  std::vector<Change> out;
  if (checkpoint.empty()) return out;
  JsonObject body;
  body["id"] = checkpoint;
  Json req;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    req = P(s, std::move(body));
  }
  CallResult r = call("/api/ide/history/changes", req);
  const Json* changes = r.json.get("changes");
  if (!changes || !changes->is_array()) return out;
  for (const Json& c : changes->as_array()) out.push_back({get_string(c, "path"), get_string(c, "status")});
  return out;
}

std::string unified_diff(const std::string& a, const std::string& b, const std::string& name) {
  std::error_code ec;
  const bool a_exists = fs::exists(a, ec);
  const bool b_exists = fs::exists(b, ec);
  const std::string header = "diff --zolva a/" + name + " b/" + name + "\n";
  if (have_tool("git")) {
    const std::string b_parent = fs::path(b).parent_path().string();
    std::string dir;
    if (!b_parent.empty()) dir = b_exists ? b_parent : fs::path(a).parent_path().string();
    if (dir.empty()) dir.push_back('.');
    Captured c = run_capture({"git", "diff", "--no-index", "--no-color", "--no-ext-diff", "--no-textconv", "-U3", "--", a_exists ? a : "/dev/null",
                              b_exists ? b : "/dev/null"},
                             dir, {}, kDiffTimeout, kDiffMaxBytes, nullptr);
    std::string kept;
    bool body = false;
    size_t start = 0;
    const std::string& out = c.out;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      start = end + 1;
      if (body) {
        kept += line + "\n";
      } else if (starts(line, "--- ")) {
        kept += (a_exists ? "--- a/" + name : std::string("--- /dev/null")) + "\n";
      } else if (starts(line, "+++ ")) {
        kept += (b_exists ? "+++ b/" + name : std::string("+++ /dev/null")) + "\n";
        body = true;
      } else if (starts(line, "Binary files")) {
        kept += "Binary file " + name + " changed\n";
      }
    }
    if (!kept.empty()) return header + kept;
  }
  const char* word = a_exists && b_exists ? "changed" : (a_exists ? "deleted" : "added");
  return header + "(" + word + ")\n";
}

}  // namespace eng
