// The file tree of one project, listed in one piece for the client's tree view.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "server/base/base.h"
#include "server/workspace/workspace.h"

namespace fs = std::filesystem;

namespace {

// Only files count toward the cap; folders are listed without limit, and the
// skip list keeps dependency and build folders out.
constexpr size_t kTreeMaxFiles = 3000;

struct Level {
  DIR* dir;
  std::string prefix;  // relative path of the folder, ending in "/" below the root
};

}  // namespace

Json tree_json(const std::string& folder) {
  Json dirs{JsonArray{}};
  Json files{JsonArray{}};
  size_t count = 0;
  const fs::path root(folder);
  fs::path canon_root;
  bool have_canon_root = false;
  std::vector<Level> stack;
  // The project folder itself may be a linked one: its link is followed.
  int root_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd >= 0) {
    if (DIR* d = fdopendir(root_fd))
      stack.push_back({d, ""});
    else
      close(root_fd);
  }
  while (!stack.empty() && count < kTreeMaxFiles) {
    DIR* dir = stack.back().dir;
    errno = 0;
    dirent* e = readdir(dir);
    if (!e) {
      if (errno != 0) break;
      closedir(dir);
      stack.pop_back();
      continue;
    }
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // Left behind by a write that a crash cut short; the next write into this
    // folder removes it.
    if (is_write_temp_name(name)) continue;
    const int dir_fd = dirfd(dir);
    const std::string rel = stack.back().prefix + name;
    struct stat lst;
    if (fstatat(dir_fd, name, &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(lst.st_mode)) {
      // A symbolic link is shown where it leads and never entered: resolved,
      // so a link out of the project gives a path that begins with "..".
      struct stat st;
      if (fstatat(dir_fd, name, &st, 0) != 0) continue;
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
      std::error_code se;
      if (!have_canon_root) {
        canon_root = fs::weakly_canonical(root, se);
        have_canon_root = true;
      }
      const std::string shown = fs::weakly_canonical(root / rel, se).lexically_relative(canon_root).generic_string();
      if (S_ISDIR(st.st_mode)) {
        if (!skip_dir(name)) dirs.push_back(shown);
      } else {
        Json f{JsonObject{}};
        f["mtime"] = static_cast<long long>(st.st_mtim.tv_sec);
        f["path"] = shown;
        f["size"] = static_cast<long long>(st.st_size);
        files.push_back(std::move(f));
        ++count;
      }
      continue;
    }
    if (S_ISDIR(lst.st_mode)) {
      if (skip_dir(name)) continue;
      dirs.push_back(rel);
      int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        // A folder we may not read is listed without its content; one swapped
        // for a link since it was looked at (ELOOP, ENOTDIR) is not entered.
        if (errno == EACCES || errno == EPERM || errno == ELOOP || errno == ENOTDIR || errno == ENOENT) continue;
        break;
      }
      DIR* sub = fdopendir(fd);
      if (!sub) {
        close(fd);
        break;
      }
      stack.push_back({sub, rel + "/"});
      continue;
    }
    if (S_ISREG(lst.st_mode)) {
      Json f{JsonObject{}};
      f["mtime"] = static_cast<long long>(lst.st_mtim.tv_sec);
      f["path"] = rel;
      f["size"] = static_cast<long long>(lst.st_size);
      files.push_back(std::move(f));
      ++count;
    }
  }
  for (Level& level : stack) closedir(level.dir);
  Json out{JsonObject{}};
  out["dirs"] = std::move(dirs);
  out["files"] = std::move(files);
  out["truncated"] = count >= kTreeMaxFiles;
  return out;
}
