// Isolated copies: a detached git worktree of the project carrying its
// uncommitted and untracked work, or a plain file copy; a mirror of
// node_modules; the start manifest and the blob store of start contents.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "server/beneath.h"
#include "server/crypto.h"
#include "server/engine/engine.h"
#include "server/files.h"
#include "server/workspace/workspace.h"

namespace fs = std::filesystem;

namespace eng {

namespace {

constexpr size_t kMaxPlainFiles = 30000;
constexpr size_t kMaxModuleEntries = 300000;
constexpr uintmax_t kMaxBlob = 524288;
constexpr uintmax_t kMaxBlobTotal = 33554432;
constexpr int kGitStep = 120;
constexpr int kGitWorktree = 300;

// The engine's private folders: blobs hold start contents of project files
// and the patch holds uncommitted work, so only the owner may read them.
std::string private_dir(const std::string& name) {
  const std::string dir = engine_dir() + "/" + name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  chmod(engine_dir().c_str(), 0700);
  chmod(dir.c_str(), 0700);
  return dir;
}

bool is_dir_follow(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool lexists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

void carry_uncommitted(Session& s, const std::string& base_dir, const std::string& copy_dir) {
  std::string patch;
  if (!git_ok(base_dir, {"diff", "--binary", "HEAD"}, &patch, kGitStep) || patch.empty()) return;
  const std::string file = private_dir("tmp") + "/" + s.id + ".patch";
  write_file_private(file, patch);
  if (!git_ok(copy_dir, {"apply", "--binary", "--whitespace=nowarn", file}, nullptr, kGitStep))
    note(s, "Some uncommitted changes could not be copied into the isolated worktree.");
  std::error_code ec;
  fs::remove(file, ec);
}

void carry_untracked(const std::string& base_dir, const std::string& copy_dir) {
  std::string list;
  if (!git_ok(base_dir, {"ls-files", "--others", "--exclude-standard", "-z"}, &list, kGitStep)) return;
  BeneathRoot from, to;
  if (!beneath_root(from, base_dir) || !beneath_root(to, copy_dir)) return;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\0', start);
    if (end == std::string::npos) end = list.size();
    const std::string rel = list.substr(start, end - start);
    start = end + 1;
    if (!safe_rel_path(rel)) continue;
    std::string err;
    copy_beneath(from, rel, to, rel, err);
  }
  // Ignored by git, yet what most projects need to run.
  for (const char* f : {".env", ".env.local", ".env.development"}) {
    struct stat st;
    if (!beneath_stat(from, f, st) || beneath_stat(to, f, st, false)) continue;
    std::string err;
    copy_beneath(from, f, to, f, err);
  }
}

bool plain_copy(const std::string& base_dir, const std::string& copy_dir, std::string& err) {
  std::error_code ec;
  fs::create_directories(copy_dir, ec);
  if (ec) {
    err = "Could not create the isolated copy: " + ec.message();
    return false;
  }
  size_t count = 0;
  bool refused = false;
  walk_files(base_dir, [&](const std::string& rel, const std::string& path) {
    if (refused) return;
    if (++count > kMaxPlainFiles) {
      refused = true;
      return;
    }
    std::error_code e;
    const fs::path target = fs::path(copy_dir) / rel;
    fs::create_directories(target.parent_path(), e);
    fs::copy_file(path, target, fs::copy_options::overwrite_existing, e);
  });
  if (refused) {
    fs::remove_all(copy_dir, ec);
    err = "The project is too large to copy (over 30,000 files). Put it in a git repository to use isolated agents.";
    return false;
  }
  return true;
}

void mirror_node_modules(const std::string& base_dir, const std::string& copy_dir) {
  const fs::path from = fs::path(base_dir) / "node_modules";
  const fs::path to = fs::path(copy_dir) / "node_modules";
  if (!is_dir_follow(from.string()) || lexists(to.string())) return;
  std::error_code ec;
  bool failed = false;
  fs::create_directories(to, ec);
  if (ec) failed = true;
  if (!failed) {
    fs::recursive_directory_iterator it(from, fs::directory_options::skip_permission_denied, ec);
    size_t entries = 0;
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (++entries > kMaxModuleEntries) {
        failed = true;
        break;
      }
      std::error_code e;
      const fs::path rel = it->path().lexically_relative(from);
      if (rel.empty()) {
        failed = true;
        break;
      }
      const fs::path target = to / rel;
      fs::file_status st = it->symlink_status(e);
      if (fs::is_symlink(st)) {
        fs::path link = fs::read_symlink(it->path(), e);
        if (!e) fs::create_symlink(link, target, e);
      } else if (fs::is_directory(st)) {
        fs::create_directories(target, e);
        if (e) failed = true;
      } else if (fs::is_regular_file(st)) {
        if (it.depth() == 0)
          fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, e);
        else
          fs::create_hard_link(it->path(), target, e);
        if (e) failed = true;
      }
      if (failed) break;
    }
    if (ec) failed = true;
  }
  if (failed) {
    fs::remove_all(to, ec);
    fs::create_directory_symlink(from, to, ec);
  }
}

void write_manifest(Session& s, const std::string& copy_dir) {
  JsonObject manifest;
  uintmax_t total = 0;
  std::string blobs;
  walk_files(copy_dir, [&](const std::string& rel, const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      manifest[rel] = sha256_hex("");
      return;
    }
    const uintmax_t size = static_cast<uintmax_t>(st.st_size);
    if (size > kMaxBlob) {
      manifest[rel] = file_hash(path);
      return;
    }
    const std::string content = read_all(path);
    const std::string hash = sha256_hex(content);
    manifest[rel] = hash;
    // Secrets stay in the project only; a merge of such a file then reports
    // a conflict instead of merging three ways.
    if (secret_file_name(rel)) return;
    if (total + content.size() > kMaxBlobTotal || content.find('\0') != std::string::npos) return;
    if (blobs.empty()) blobs = private_dir("blobs");
    const std::string blob = blobs + "/" + hash;
    if (!lexists(blob)) write_file_private(blob, content);
    total += content.size();
  });
  write_file_private(manifest_file(s.id), dump_json(Json(std::move(manifest))));
}

}  // namespace

std::string fork_project(Session& s, std::string& err) {
  const std::string base_dir = project_dir(s.base);
  if (!valid_project_name(s.base) || !is_dir_follow(base_dir)) {
    err = "Project not found: " + s.base;
    return "";
  }
  const std::string name = unique_project_name(s.base + ".agent-" + s.id.substr(0, 6));
  const std::string copy_dir = projects_root() + "/" + name;
  bool git = lexists(base_dir + "/.git") && have_tool("git") &&
             git_ok(base_dir, {"rev-parse", "--verify", "HEAD"}, nullptr, kGitStep) &&
             git_ok(base_dir, {"worktree", "add", "--detach", copy_dir, "HEAD"}, nullptr, kGitWorktree);
  if (git) {
    carry_uncommitted(s, base_dir, copy_dir);
    carry_untracked(base_dir, copy_dir);
  } else if (!plain_copy(base_dir, copy_dir, err)) {
    return "";
  }
  mirror_node_modules(base_dir, copy_dir);
  write_manifest(s, copy_dir);
  s.git = git;
  return name;
}

void remove_copy(const Session& s, bool prune) {
  // project and base come back from a run file: only a name that is a valid
  // project name and marks an agent copy may lead to a removal.
  if (!valid_project_name(s.project) || s.project.find(".agent-") == std::string::npos) return;
  const std::string copy = projects_root() + "/" + s.project;
  if (s.git && valid_project_name(s.base)) {
    std::error_code ec;
    const std::string canon = fs::weakly_canonical(copy, ec).string();
    const std::string base_dir = project_dir(s.base);
    git_ok(base_dir, {"worktree", "remove", "--force", ec ? copy : canon}, nullptr, kGitStep);
    if (prune) git_ok(base_dir, {"worktree", "prune"}, nullptr, kGitStep);
  }
  std::error_code ec;
  fs::remove_all(copy, ec);
}

}  // namespace eng
