// Changes below a folder held open: folders made, trees removed, renames and
// whole-file writes, each through the runtime's one-step lookups.
#include "server/base/base.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/text.h"

namespace {

// Folder depth that a removal enters; each level holds a descriptor.
constexpr int kMaxRemoveDepth = 256;
constexpr const char kTempPrefix[] = ".zolva-write-";
constexpr const char kTempSuffix[] = ".tmp";

using vove::keep_errno_close;

// Removes what `name` in parent is, a folder with everything below it.
bool remove_at(int parent, const char* name, int depth) {
  if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
  // Linux answers EISDIR for a folder; EPERM is the POSIX answer.
  const int unlink_err = errno;
  if (unlink_err != EISDIR && unlink_err != EPERM) return false;
  if (depth >= kMaxRemoveDepth) {
    errno = ENAMETOOLONG;
    return false;
  }
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    // Not a folder after all: the refusal of the unlink is the reason.
    if (errno == ENOTDIR || errno == ELOOP) errno = unlink_err;
    return false;
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    keep_errno_close(fd);
    return false;
  }
  bool ok = true;
  // Names first, removals after: a folder changed while it is read may list
  // an entry twice or not at all. Rounds until it stays empty.
  for (int round = 0; round < 8 && ok; ++round) {
    std::vector<std::string> names;
    rewinddir(dir);
    errno = 0;
    while (dirent* e = readdir(dir)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    if (errno != 0) {
      ok = false;
      break;
    }
    if (names.empty()) break;
    for (const std::string& n : names)
      if (!remove_at(dirfd(dir), n.c_str(), depth + 1)) {
        ok = false;
        break;
      }
  }
  int saved = errno;
  closedir(dir);
  errno = saved;
  if (!ok) return false;
  return unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Temporary files of writes that never finished. A writer holds an exclusive
// lock on its temporary file from just after creating it until it is renamed
// away, so a file whose lock can be taken belongs to no live writer.
void remove_stale_temps(int dir_fd) {
  int list_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* dir = fdopendir(list_fd);
  if (!dir) {
    close(list_fd);
    return;
  }
  std::vector<std::string> stale;
  while (dirent* e = readdir(dir))
    if (is_write_temp_name(e->d_name)) stale.emplace_back(e->d_name);
  closedir(dir);
  for (const std::string& n : stale) {
    int fd = openat(dir_fd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(dir_fd, n.c_str(), 0);
    close(fd);
  }
}

// A new temporary file in dir_fd, locked, whose name still leads to it (a
// cleaner may have taken it in the moment between creation and lock).
int create_locked_temp(int dir_fd, std::string& tmp) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    tmp = kTempPrefix + random_hex(8) + kTempSuffix;
    // 0666: a new file gets the mode the umask gives any new file.
    int fd = openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        keep_errno_close(fd);
        unlinkat(dir_fd, tmp.c_str(), 0);
        return -1;
      }
    }
    struct stat mine, named;
    if (fstat(fd, &mine) == 0 && fstatat(dir_fd, tmp.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_ino == named.st_ino && mine.st_dev == named.st_dev)
      return fd;
    close(fd);
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool beneath_mkdirs(const BeneathRoot& root, const std::string& rel, mode_t mode) {
  std::string prefix;
  for (const std::string& part : vove::split(rel, "/")) {
    if (part.empty()) continue;
    prefix += prefix.empty() ? part : "/" + part;
    for (int attempt = 0;; ++attempt) {
      int fd = beneath_open(root, prefix, O_PATH | O_DIRECTORY);
      if (fd >= 0) {
        close(fd);
        break;
      }
      if (errno != ENOENT || attempt > 0) return false;
      std::string name;
      int parent = beneath_parent(root, prefix, true, name);
      if (parent < 0) return false;
      const bool made = mkdirat(parent, name.c_str(), mode) == 0 || errno == EEXIST;
      keep_errno_close(parent);
      if (!made) return false;
    }
  }
  if (prefix.empty()) {
    int fd = beneath_open(root, rel, O_PATH | O_DIRECTORY);
    if (fd < 0) return false;
    close(fd);
  }
  return true;
}

bool beneath_remove_all(const BeneathRoot& root, const std::string& rel) {
  std::string name;
  int parent = beneath_parent(root, rel, false, name);
  if (parent < 0) return errno == ENOENT || errno == ENOTDIR;
  const bool ok = remove_at(parent, name.c_str(), 0);
  keep_errno_close(parent);
  return ok;
}

bool beneath_rename(const BeneathRoot& root, const std::string& from, const std::string& to) {
  std::string from_name, to_name;
  int from_dir = beneath_parent(root, from, false, from_name);
  if (from_dir < 0) return false;
  int to_dir = beneath_parent(root, to, false, to_name);
  if (to_dir < 0) {
    keep_errno_close(from_dir);
    return false;
  }
  int r = renameat2(from_dir, from_name.c_str(), to_dir, to_name.c_str(), RENAME_NOREPLACE);
  // File systems without the no-replace form: the caller checked the name is free.
  if (r != 0 && errno == EINVAL) {
    struct stat st;
    if (fstatat(to_dir, to_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      errno = EEXIST;
    else
      r = renameat(from_dir, from_name.c_str(), to_dir, to_name.c_str());
  }
  int saved = errno;
  close(from_dir);
  close(to_dir);
  errno = saved;
  return r == 0;
}

bool beneath_write_file(const BeneathRoot& root, const std::string& rel, const std::string& data,
                        std::string& error) {
  std::string name;
  int dir_fd = beneath_parent(root, rel, true, name);
  if (dir_fd < 0) {
    error = strerror(errno);
    return false;
  }
  remove_stale_temps(dir_fd);
  struct stat old;
  const bool had_old = fstatat(dir_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  std::string tmp;
  int fd = create_locked_temp(dir_fd, tmp);
  if (fd < 0) {
    error = strerror(errno);
    keep_errno_close(dir_fd);
    return false;
  }
  // The file is renamed while it is still open and locked, so no cleaner can
  // take it between the last write and the rename.
  bool ok = (!had_old || fchmod(fd, old.st_mode & 07777) == 0) && write_fd_all(fd, data) && fsync(fd) == 0 &&
            renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) == 0;
  int saved = errno;
  if (!ok) unlinkat(dir_fd, tmp.c_str(), 0);
  close(fd);
  if (ok) {
    // The folder entry is flushed too, so the rename itself survives a crash.
    int sync_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sync_fd >= 0) {
      fsync(sync_fd);
      close(sync_fd);
    }
  }
  close(dir_fd);
  if (!ok) {
    error = strerror(saved);
    errno = saved;
  }
  return ok;
}

bool is_write_temp_name(const char* name) {
  const size_t n = strlen(name);
  const size_t p = sizeof kTempPrefix - 1, s = sizeof kTempSuffix - 1;
  return n > p + s && strncmp(name, kTempPrefix, p) == 0 && strcmp(name + n - s, kTempSuffix) == 0;
}
