// The walk over a project's files that the search, the symbol index and the
// ZIP export share. Folders are opened relative to their parent with
// O_NOFOLLOW, so a symbolic link put in place during the walk is never
// entered, and the walk keeps one descriptor per level instead of a path
// that the kernel must resolve again for every file.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "server/beneath.h"
#include "server/ide/search.h"
#include "server/workspace/workspace.h"

namespace {

struct Level {
  DIR* dir;
  std::string prefix;  // relative path of the folder, ending in "/" below the root
};

// Entry type without following a link; false when it cannot be told.
bool entry_type(int dir_fd, const dirent* e, unsigned char& type) {
  type = e->d_type;
  if (type != DT_UNKNOWN) return true;
  struct stat st;
  if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st.st_mode)) type = DT_DIR;
  else if (S_ISREG(st.st_mode)) type = DT_REG;
  else if (S_ISLNK(st.st_mode)) type = DT_LNK;
  else type = DT_UNKNOWN;
  return true;
}

}  // namespace

void walk_project_files(const std::string& root, size_t max_files,
                        const std::function<bool(const WalkFile&)>& visit) {
  // The root itself may be a linked project: a symbolic link to a folder. It
  // is opened the way every route opens a project's root.
  BeneathRoot base;
  int root_fd = beneath_root(base, root) ? beneath_open(base, ".", O_RDONLY | O_DIRECTORY) : -1;
  if (root_fd < 0) return;
  DIR* root_dir = fdopendir(root_fd);
  if (!root_dir) {
    close(root_fd);
    return;
  }
  std::vector<Level> stack;
  stack.push_back({root_dir, ""});
  size_t files = 0;
  bool stop = false;
  while (!stack.empty() && !stop) {
    DIR* dir = stack.back().dir;
    errno = 0;
    dirent* e = readdir(dir);
    if (!e) {
      if (errno != 0) stop = true;
      closedir(dir);
      stack.pop_back();
      continue;
    }
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    int dir_fd = dirfd(dir);
    unsigned char type;
    if (!entry_type(dir_fd, e, type)) {
      stop = true;
      break;
    }
    if (type == DT_DIR) {
      if (skip_dir(name) || std::strcmp(name, ".zolva") == 0) continue;
      int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        // A folder we may not read is passed over; it was swapped for a link
        // (ELOOP, ENOTDIR) counts the same; anything else ends the walk.
        if (errno == EACCES || errno == EPERM || errno == ELOOP || errno == ENOTDIR) continue;
        stop = true;
        break;
      }
      DIR* sub = fdopendir(fd);
      if (!sub) {
        close(fd);
        stop = true;
        break;
      }
      std::string prefix = stack.back().prefix + name + "/";
      stack.push_back({sub, std::move(prefix)});
      continue;
    }
    if (type != DT_REG) continue;
    if (++files > max_files) break;
    const std::string rel = stack.back().prefix + name;
    if (!visit(WalkFile{dir_fd, name, rel})) break;
  }
  for (Level& level : stack) closedir(level.dir);
}

bool read_walk_file(int dir_fd, const char* name, size_t max_bytes, std::string& out, uint64_t* size_out) {
  out.clear();
  // O_NONBLOCK: a pipe swapped in after the walk looked must not block the read.
  int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  if (size_out) *size_out = static_cast<uint64_t>(st.st_size);
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    close(fd);
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  bool ok = true;
  for (;;) {
    if (got == out.size()) {
      // The file may have grown since fstat: read on, within the limit.
      if (out.size() >= max_bytes) {
        char probe;
        ssize_t n = read(fd, &probe, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 0) ok = false;  // more than max_bytes, or a read error
        break;
      }
      out.resize(std::min(max_bytes, out.size() + 65536));
    }
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (!ok) {
    out.clear();
    return false;
  }
  out.resize(got);
  return true;
}
