// Isolated copies: a detached git worktree of the project carrying its
// uncommitted and untracked work, or a plain file copy; a mirror of
// node_modules; the start manifest and the blob store of start contents.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "server/base/base.h"
#include "server/engine/engine.h"
#include "server/ide/ide.h"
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
constexpr size_t kMaxWorkers = 8;
// Start contents held between hashing and storing, so most blobs are not
// read twice.
constexpr uintmax_t kKeptBytes = 64u << 20;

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
  if (!git_ok(base_dir, {"diff", "--binary", "--no-ext-diff", "--no-textconv", "HEAD"}, &patch, kGitStep) || patch.empty()) return;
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

// Runs fn(i) for i in [0, n) on a few threads: copying and hashing tens of
// thousands of small files is bound by system calls, not by one disk stream.
void parallel_for(size_t n, const std::function<void(size_t)>& fn) {
  const size_t workers = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), kMaxWorkers);
  if (n < 8 || workers < 2) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  std::atomic<size_t> next{0};
  // A failure of one file is that file's alone (and no exception may leave
  // a worker thread).
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        fn(i);
      } catch (...) {
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    for (size_t w = 1; w < workers; ++w) pool.emplace_back(work);
  } catch (...) {
    // Fewer threads than wished: the ones running and this one share the rest.
  }
  work();
  for (auto& t : pool) t.join();
}

struct WalkedFile {
  std::string rel;
  std::string path;
};

std::vector<WalkedFile> walk_list(const std::string& root, size_t limit) {
  std::vector<WalkedFile> files;
  walk_files(root, [&](const std::string& rel, const std::string& path) { files.push_back({rel, path}); }, limit);
  return files;
}

bool plain_copy(const std::string& base_dir, const std::string& copy_dir, std::string& err) {
  std::error_code ec;
  fs::create_directories(copy_dir, ec);
  if (ec) {
    err = "Could not create the isolated copy: " + ec.message();
    return false;
  }
  // One file past the limit is enough to refuse.
  std::vector<WalkedFile> files = walk_list(base_dir, kMaxPlainFiles + 1);
  if (files.size() > kMaxPlainFiles) {
    fs::remove_all(copy_dir, ec);
    err = "The project is too large to copy (over 30,000 files). Put it in a git repository to use isolated agents.";
    return false;
  }
  // Folders first, each once, so the workers only copy.
  std::set<std::string> dirs;
  for (const WalkedFile& f : files) {
    size_t slash = f.rel.rfind('/');
    if (slash != std::string::npos) dirs.insert(f.rel.substr(0, slash));
  }
  for (const std::string& d : dirs) fs::create_directories(fs::path(copy_dir) / d, ec);
  // One task per folder: files created in one folder at once queue on that
  // folder's lock, files in different folders do not.
  std::vector<std::pair<size_t, size_t>> groups;
  for (size_t i = 0; i < files.size();) {
    size_t j = i + 1;
    const std::string parent = fs::path(files[i].rel).parent_path().string();
    while (j < files.size() && fs::path(files[j].rel).parent_path().string() == parent) ++j;
    groups.emplace_back(i, j);
    i = j;
  }
  parallel_for(groups.size(), [&](size_t g) {
    for (size_t i = groups[g].first; i < groups[g].second; ++i) {
      std::error_code e;
      fs::copy_file(files[i].path, fs::path(copy_dir) / files[i].rel, fs::copy_options::overwrite_existing, e);
    }
  });
  return true;
}

// The mirror shares every file below the top level with the project through
// hard links (and falls back to a link to the whole folder): installing is
// too slow to repeat per agent. A change made in place inside the copy's
// node_modules therefore reaches the project's; files replaced whole (by a
// package manager or an editor) do not. Change lists and merges never look
// there.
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

// A blob goes whole to a temporary file of its own and is renamed into place,
// without waiting for the disk: a crash may still leave one torn, and the
// three-way merge checks a blob's hash before it uses it, so a torn blob
// costs a merge its base, never its result. A sync per blob made the copy of
// a large project many times slower than the copy itself.
void write_blob(const std::string& path, const std::string& content) {
  const std::string tmp = path + ".tmp-" + random_hex(6);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = write(fd, content.data() + off, content.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  close(fd);
  if (off != content.size() || rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

// Held while blobs are written with their manifest and while blobs are
// released, so a release never takes a blob that a copy being made has just
// found already stored.
std::mutex g_blob_mu;

bool is_hash(const std::string& h) {
  if (h.size() != 64) return false;
  for (char c : h)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void write_manifest(Session& s, const std::string& copy_dir) {
  std::vector<WalkedFile> files = walk_list(copy_dir, 60000);
  struct Seen {
    std::string hash;
    uintmax_t size = 0;
    bool blob_ok = false;  // small enough, no NUL byte, not a secret
    bool kept = false;     // content held from the hashing, within kKeptBytes
    std::string content;
  };
  std::atomic<uintmax_t> kept_total{0};
  std::vector<Seen> seen(files.size());
  parallel_for(files.size(), [&](size_t i) {
    Seen& f = seen[i];
    struct stat st;
    if (stat(files[i].path.c_str(), &st) == 0 && static_cast<uintmax_t>(st.st_size) > kMaxBlob) {
      f.hash = file_hash(files[i].path);
      f.size = static_cast<uintmax_t>(st.st_size);
      return;
    }
    const std::string content = read_all(files[i].path);
    f.hash = sha256_hex(content);
    f.size = content.size();
    // Secrets stay in the project only; a merge of such a file then reports
    // a conflict instead of merging three ways.
    f.blob_ok = f.size <= kMaxBlob && content.find('\0') == std::string::npos && !secret_file_name(files[i].rel);
    if (f.blob_ok && kept_total.fetch_add(f.size) + f.size <= kKeptBytes) {
      f.content = std::move(content);
      f.kept = true;
    }
  });
  // Which files get a blob is decided in walk order, against one budget.
  JsonObject manifest;
  std::vector<size_t> wanted;
  uintmax_t total = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    manifest[files[i].rel] = seen[i].hash;
    if (!seen[i].blob_ok || total + seen[i].size > kMaxBlobTotal) continue;
    total += seen[i].size;
    wanted.push_back(i);
  }
  std::lock_guard<std::mutex> lock(g_blob_mu);
  if (!wanted.empty()) {
    const std::string blobs = private_dir("blobs");
    // Written in order by one thread: all blobs share one folder, whose lock
    // several writers would only queue on.
    for (size_t i : wanted) {
      const std::string blob = blobs + "/" + seen[i].hash;
      if (lexists(blob)) continue;
      if (seen[i].kept) {
        write_blob(blob, seen[i].content);
        continue;
      }
      const std::string content = read_all(files[i].path);
      if (sha256_hex(content) == seen[i].hash) write_blob(blob, content);
    }
  }
  write_file_private(manifest_file(s.id), dump_json(Json(std::move(manifest))));
}

}  // namespace

std::string fork_project(Session& s, std::string& err) {
  const std::string base_dir = project_dir(s.base);
  if (!valid_project_name(s.base) || !is_dir_follow(base_dir)) {
    err = "Project not found: " + s.base;
    return "";
  }
  // The name is taken by creating its folder: two copies started at the same
  // moment can never end up sharing one folder. git accepts an empty folder
  // as a new worktree's place.
  std::string name, copy_dir;
  for (int tries = 0;; ++tries) {
    name = unique_project_name(s.base + ".agent-" + s.id.substr(0, 6));
    copy_dir = projects_root() + "/" + name;
    if (mkdir(copy_dir.c_str(), 0755) == 0) break;
    if (errno != EEXIST || tries >= 100) {
      err = std::string("Could not create the isolated copy: ") + std::strerror(errno);
      return "";
    }
  }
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

void release_blobs(const std::string& id) {
  if (!valid_session_id(id)) return;
  std::lock_guard<std::mutex> lock(g_blob_mu);
  const auto mine = load_manifest(id);
  if (mine.empty()) return;
  std::set<std::string> doomed;
  for (const auto& [rel, hash] : mine)
    if (is_hash(hash)) doomed.insert(hash);
  const std::string runs = engine_dir() + "/runs";
  std::error_code ec;
  for (fs::directory_iterator it(runs, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string end = ".manifest.json";
    if (name.size() <= end.size() || name.compare(name.size() - end.size(), end.size(), end) != 0) continue;
    const std::string other = name.substr(0, name.size() - end.size());
    if (other == id) continue;
    for (const auto& [rel, hash] : load_manifest(other)) doomed.erase(hash);
    if (doomed.empty()) return;
  }
  // A folder that could not be listed may hold manifests still in use.
  if (ec) return;
  const std::string blobs = engine_dir() + "/blobs/";
  for (const std::string& h : doomed) unlink((blobs + h).c_str());
}

void remove_copy(const Session& s, bool prune) {
  // project and base come back from a run file: only a name that is a valid
  // project name and marks an agent copy may lead to a removal.
  if (!valid_project_name(s.project) || s.project.find(".agent-") == std::string::npos) return;
  const std::string copy = projects_root() + "/" + s.project;
  // The copy is a project of its own: what the agent started in it (its
  // commands, its app) and its network end before it goes.
  ProjectEnd end(s.project);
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
