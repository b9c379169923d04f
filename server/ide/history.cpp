// History checkpoints: create, list, compare, read, restore and delete saved
// copies of a project's files. Everything lives on disk under the data
// directory; nothing is cached and no lock is taken.
#include "server/ide/history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/ide/search.h"
#include "server/workspace/workspace.h"

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kMaxFileBytes = 10000000;
constexpr uintmax_t kMaxTotalBytes = 80000000;
constexpr size_t kWalkLimit = 20000;
constexpr size_t kKeep = 50;
constexpr size_t kLabelMax = 160;
constexpr size_t kReadMax = 2000000;
constexpr uintmax_t kCompareMax = 20000000;
constexpr int kEmptyDirRounds = 6;

const char kIncomplete[] = "Some of the project's files could not be copied.";

Json obj() { return Json(JsonObject{}); }

bool is_real_dir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The size of a regular file (links followed), or -1.
long long file_size(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

// The size of a regular file the project walk met, or -1.
long long walk_file_size(const WalkFile& f) {
  struct stat st;
  if (fstatat(f.dir_fd, f.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Copies every byte from one open file to another; false on any short or
// failed transfer.
bool pump(int in, int out) {
  char buf[65536];
  while (true) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    ssize_t off = 0;
    while (off < n) {
      ssize_t w = write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      off += w;
    }
  }
}

// Opens a file to read without following a symbolic link put there since the
// walk saw a regular file; fills its permission bits. dir_fd AT_FDCWD takes
// path as it is (a checkpoint's own copy); a project file is opened by its
// name in the folder the walk holds open.
int open_source(int dir_fd, const char* path, mode_t& mode) {
  int fd = openat(dir_fd, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  mode = st.st_mode & 0777;
  return fd;
}

bool copy_and_close(int in, int out) {
  bool ok = pump(in, out);
  close(in);
  if (close(out) != 0) ok = false;
  return ok;
}

// Copies a project file, met by the walk in its folder dir_fd, into a
// checkpoint folder (which the server made, so no link stands in the way
// there).
bool copy_into_checkpoint(int dir_fd, const char* name, const std::string& dst) {
  std::error_code ec;
  fs::create_directories(fs::path(dst).parent_path(), ec);
  mode_t mode = 0644;
  int in = open_source(dir_fd, name, mode);
  if (in < 0) return false;
  int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode | 0600);
  if (out < 0) {
    close(in);
    return false;
  }
  return copy_and_close(in, out);
}

// Writes a saved file back to rel inside the project, one folder at a time
// with links refused at every step: a symbolic link left in the project, as
// a folder on the way or as the file itself, never carries the write outside.
bool copy_into_project(const std::string& src, const std::string& project_dir, const std::string& rel) {
  int dfd = open(project_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  size_t start = 0;
  while (true) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) break;
    const std::string part = rel.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    mkdirat(dfd, part.c_str(), 0755);
    int next = openat(dfd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dfd);
    if (next < 0) return false;
    dfd = next;
  }
  mode_t mode = 0644;
  int in = open_source(AT_FDCWD, src.c_str(), mode);
  if (in < 0) {
    close(dfd);
    return false;
  }
  int out = openat(dfd, rel.c_str() + start, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  close(dfd);
  if (out < 0) {
    close(in);
    return false;
  }
  return copy_and_close(in, out);
}

// Keeps kKeep checkpoints: `keep` (an id, may be empty) whatever its age, so
// a restore cannot prune away its own source, and the newest of the others.
void prune(const std::string& project, const std::string& keep) {
  std::vector<std::string> all = history_list(project);
  const std::string keep_path = keep.empty() ? std::string() : history_dir(project) + "/" + keep;
  size_t kept = std::count(all.begin(), all.end(), keep_path);
  for (const std::string& cp : all) {
    if (cp == keep_path) continue;
    if (kept < kKeep)
      ++kept;
    else
      remove_tree(cp);
  }
}

struct Created {
  std::string id;
  std::string err;
  size_t wanted = 0;  // files the checkpoint should hold (readable size, not too big)
  size_t copied = 0;
};

// prune_now false leaves the pruning to the caller (a restore prunes only
// once it has succeeded).
Created create_checkpoint(const std::string& project, const std::string& dir, const std::string& label,
                          const std::string& kind, bool prune_now) {
  Created r;
  const int64_t ts = now_ms();
  const std::string id = std::to_string(ts) + "-" + random_hex(3);
  const std::string cp = history_dir(project) + "/" + id;
  std::error_code ec;
  fs::create_directories(cp + "/files", ec);
  if (ec || !is_real_dir(cp + "/files")) {
    r.err = "Could not create the checkpoint folder.";
    return r;
  }
  uintmax_t total = 0;
  bool too_large = false;
  // The project side is walked one folder descriptor at a time, so a folder
  // swapped for a link during the walk is never entered or read through.
  walk_project_files(dir, kWalkLimit, [&](const WalkFile& f) {
    long long size = walk_file_size(f);
    if (size < 0 || static_cast<uintmax_t>(size) > kMaxFileBytes) return true;
    if (total + static_cast<uintmax_t>(size) > kMaxTotalBytes) {
      too_large = true;
      return false;
    }
    total += static_cast<uintmax_t>(size);
    ++r.wanted;
    if (copy_into_checkpoint(f.dir_fd, f.name, cp + "/files/" + f.rel)) ++r.copied;
    return true;
  });
  if (too_large) {
    remove_tree(cp);
    r.err = "The project is too large for a checkpoint (over 80 MB of files).";
    return r;
  }
  Json meta = obj();
  meta["id"] = id;
  meta["label"] = label.empty() ? std::string("Checkpoint") : label.substr(0, kLabelMax);
  // The kind comes from the client as it is; every list repeats it.
  meta["kind"] = kind.empty() ? std::string("manual") : kind.substr(0, kLabelMax);
  meta["ts"] = static_cast<double>(ts);
  meta["files"] = static_cast<double>(r.copied);
  meta["bytes"] = static_cast<double>(total);
  // Without its metadata a checkpoint is invisible; handing out its id would
  // promise an undo that cannot be found.
  if (!write_file_private(cp + "/meta.json", dump_json(meta))) {
    remove_tree(cp);
    r.err = "Could not write the checkpoint's details.";
    return r;
  }
  if (prune_now) prune(project, "");
  r.id = id;
  return r;
}

// Removes nested empty folders of the project, one level per round. Folders
// are entered relative to their parent without following links and removed
// through the project's root, so a link swapped in never takes a removal
// outside.
void remove_empty_dirs(const std::string& root) {
  BeneathRoot beneath;
  if (!beneath_root(beneath, root)) return;
  for (int round = 0; round < kEmptyDirRounds; ++round) {
    std::vector<std::string> empty;
    struct Level {
      DIR* dir;
      std::string prefix;
    };
    std::vector<Level> stack;
    int top = beneath_open(beneath, ".", O_RDONLY | O_DIRECTORY);
    if (top < 0) return;
    if (DIR* d = fdopendir(top))
      stack.push_back({d, ""});
    else
      close(top);
    while (!stack.empty()) {
      Level& level = stack.back();
      dirent* e = readdir(level.dir);
      if (!e) {
        closedir(level.dir);
        stack.pop_back();
        continue;
      }
      const std::string name = e->d_name;
      if (name == "." || name == ".." || skip_dir(name) || name == ".zolva") continue;
      int fd = openat(dirfd(level.dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // A link is never removed, whatever it points at; neither is a file.
      if (fd < 0) continue;
      DIR* sub = fdopendir(fd);
      if (!sub) {
        close(fd);
        continue;
      }
      const std::string rel = level.prefix + name;
      bool has_entries = false;
      while (dirent* inner = readdir(sub))
        if (std::strcmp(inner->d_name, ".") != 0 && std::strcmp(inner->d_name, "..") != 0) {
          has_entries = true;
          break;
        }
      if (!has_entries) {
        empty.push_back(rel);
        closedir(sub);
        continue;
      }
      rewinddir(sub);
      stack.push_back({sub, rel + "/"});
    }
    if (empty.empty()) return;
    for (const std::string& d : empty) {
      std::string name;
      int parent = beneath_parent(beneath, d, false, name);
      if (parent < 0) continue;
      unlinkat(parent, name.c_str(), AT_REMOVEDIR);
      close(parent);
    }
  }
}

void answer_list(int sock, const std::string& project) {
  JsonArray list;
  for (const std::string& cp : history_list(project)) list.push_back(history_meta(cp));
  Json o = obj();
  o["checkpoints"] = std::move(list);
  send_json(sock, 200, o);
}

void answer_changes(int sock, const std::string& dir, const std::string& cp) {
  std::map<std::string, std::string> table;
  walk_project(
      cp + "/files", [&](const std::string&, const std::string& rel) { table[rel] = "deleted"; }, kWalkLimit);
  std::string x;
  walk_project_files(dir, kWalkLimit, [&](const WalkFile& f) {
    auto it = table.find(f.rel);
    if (it == table.end()) {
      table[f.rel] = "added";
      return true;
    }
    const std::string saved = cp + "/files/" + f.rel;
    long long a = walk_file_size(f);
    long long b = file_size(saved);
    it->second = "modified";
    if (a != b || a < 0) return true;
    if (!read_walk_file(f.dir_fd, f.name, kCompareMax, x)) return true;
    auto y = read_small(saved, kCompareMax);
    if (y && x == *y) it->second = "same";
    return true;
  });
  JsonArray changes;
  for (const auto& [path, status] : table) {
    if (status == "same") continue;
    Json c = obj();
    c["path"] = path;
    c["status"] = status;
    changes.push_back(std::move(c));
  }
  Json o = obj();
  o["changes"] = std::move(changes);
  o["meta"] = history_meta(cp);
  send_json(sock, 200, o);
}

void answer_read(int sock, const std::string& cp, const Json& body) {
  const std::string path = get_string(body, "path");
  if (path.empty() || path.find("..") != std::string::npos || path[0] == '/' ||
      path.find('\0') != std::string::npos) {
    send_error(sock, 400, "Invalid path.");
    return;
  }
  Json o = obj();
  auto data = read_small(cp + "/files/" + path, kReadMax);
  if (!data)
    o["missing"] = true;
  else if (is_binary_blob(*data))
    o["binary"] = true;
  else
    o["content"] = std::move(*data);
  send_json(sock, 200, o);
}

void answer_restore(int sock, const std::string& project, const std::string& dir, const std::string& id,
                    const std::string& cp) {
  Json meta = history_meta(cp);
  const std::string label = get_string(meta, "label");
  // The saved files must be there before anything of the project is touched:
  // a checkpoint whose copies went missing would otherwise empty the project.
  size_t saved = 0;
  if (is_real_dir(cp + "/files"))
    walk_project(
        cp + "/files", [&](const std::string&, const std::string&) { ++saved; }, kWalkLimit);
  const Json* expected = meta.get("files");
  if (!is_real_dir(cp + "/files") || (expected && expected->is_number() && saved < expected->as_number())) {
    send_error(sock, 500, "The checkpoint's saved files are missing, so nothing was restored.");
    return;
  }

  // Not pruned yet: a failed restore must not cost an old checkpoint, and the
  // one being restored may be the oldest.
  Created before = create_checkpoint(project, dir, "Before restoring " + label, "restore", false);
  if (before.id.empty()) {
    send_error(sock, 500, "Could not save the current version first: " + before.err);
    return;
  }
  const std::string before_cp = history_dir(project) + "/" + before.id;
  std::vector<std::string> doomed;  // relative to the project folder
  bool covered = before.copied == before.wanted;
  walk_project_files(dir, kWalkLimit, [&](const WalkFile& f) {
    long long size = walk_file_size(f);
    if (size < 0 || static_cast<uintmax_t>(size) > kMaxFileBytes) return true;
    // Only what the safety checkpoint holds may be removed.
    if (file_size(before_cp + "/files/" + f.rel) < 0) covered = false;
    doomed.push_back(f.rel);
    return true;
  });
  if (!covered) {
    remove_tree(before_cp);
    send_error(sock, 500, std::string("Could not save the current version first: ") + kIncomplete);
    return;
  }
  // Removed by name in a folder looked up below the project: a folder swapped
  // for a link since the walk gives EXDEV, never a removal outside.
  BeneathRoot root;
  if (beneath_root(root, dir)) {
    for (const std::string& rel : doomed) {
      std::string name;
      int parent = beneath_parent(root, rel, false, name);
      if (parent < 0) continue;
      unlinkat(parent, name.c_str(), 0);
      close(parent);
    }
  }

  size_t restored = 0;
  walk_project(
      cp + "/files",
      [&](const std::string& file, const std::string& rel) {
        if (copy_into_project(file, dir, rel)) ++restored;
      },
      kWalkLimit);
  remove_empty_dirs(dir);
  // The checkpoint just restored stays even when it is the oldest; the
  // oldest of the others makes room for the safety checkpoint instead.
  prune(project, id);

  Json o = obj();
  o["ok"] = true;
  o["restored"] = static_cast<double>(restored);
  o["before"] = before.id;
  send_json(sock, 200, o);
}

}  // namespace

std::string history_dir(const std::string& project) { return data_path(".zolva_history") + "/" + project; }

bool valid_checkpoint_id(const std::string& id) {
  size_t dash = id.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 19 || id.size() != dash + 7) return false;
  for (size_t i = 0; i < dash; ++i)
    if (id[i] < '0' || id[i] > '9') return false;
  for (size_t i = dash + 1; i < id.size(); ++i)
    if (!((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f'))) return false;
  return true;
}

std::string history_create(const std::string& project, const std::string& dir, const std::string& label,
                           const std::string& kind, std::string& err) {
  Created r = create_checkpoint(project, dir, label, kind, true);
  err = r.err;
  return r.id;
}

std::vector<std::string> history_list(const std::string& project) {
  std::vector<std::string> names;
  const std::string root = history_dir(project);
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ec2;
    if (!fs::is_directory(it->path(), ec2)) continue;
    if (!exists(it->path().native() + "/meta.json")) continue;
    names.push_back(it->path().filename().native());
  }
  std::sort(names.begin(), names.end(), std::greater<std::string>());
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& n : names) paths.push_back(root + "/" + n);
  return paths;
}

Json history_meta(const std::string& checkpoint) {
  auto text = read_file_text(checkpoint + "/meta.json");
  if (text) {
    try {
      Json meta = parse_json(*text);
      if (meta.is_object()) return meta;
    } catch (...) {
    }
  }
  return obj();
}

void walk_project(const std::string& root_in, const std::function<void(const std::string&, const std::string&)>& fn,
                  size_t limit) {
  std::string root = root_in;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  size_t count = 0;
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::file_status ls = it->symlink_status(ec);
    if (ec) return;
    if (fs::is_symlink(ls)) continue;
    if (fs::is_directory(ls)) {
      const std::string name = it->path().filename().native();
      if (skip_dir(name) || name == ".zolva") it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(ls)) continue;
    if (++count > limit) return;
    const std::string& path = it->path().native();
    fn(path, path.substr(root.size() + 1));
  }
}

void ide_history(int sock, const std::string& rest, const std::string& project, const std::string& dir,
                 const Json& body) {
  if (rest == "list") {
    answer_list(sock, project);
    return;
  }
  if (rest == "create") {
    std::string err;
    std::string id = history_create(project, dir, get_string(body, "label"), get_string(body, "kind"), err);
    if (id.empty()) {
      send_error(sock, 500, err);
      return;
    }
    Json o = obj();
    o["ok"] = true;
    o["id"] = id;
    send_json(sock, 200, o);
    return;
  }
  const std::string id = get_string(body, "id");
  if (!valid_checkpoint_id(id)) {
    send_error(sock, 400, "Unknown checkpoint.");
    return;
  }
  const std::string cp = history_dir(project) + "/" + id;
  if (!exists(cp + "/meta.json")) {
    send_error(sock, 404, "That checkpoint no longer exists.");
    return;
  }
  if (rest == "delete") {
    remove_tree(cp);
    send_json(sock, 200, Json(JsonObject{{"ok", Json(true)}}));
  } else if (rest == "changes") {
    answer_changes(sock, dir, cp);
  } else if (rest == "read") {
    answer_read(sock, cp, body);
  } else if (rest == "restore") {
    answer_restore(sock, project, dir, id, cp);
  } else {
    send_error(sock, 404, "Unknown history action.");
  }
}
