#include "server/base/base.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <vector>

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

namespace {

// The kernel's own limit of links in one lookup.
constexpr int kMaxLinks = 40;
// Components one lookup may pass, links expanded; ends a walk fed by links
// that each add many parts.
constexpr size_t kMaxSteps = 4096;
// Folder depth that a removal enters; each level holds a descriptor.
constexpr int kMaxRemoveDepth = 256;
// A ".." that races a rename makes openat2 give up with EAGAIN; it is asked
// again a few times before the walk takes over.
constexpr int kRetries = 4;
constexpr const char kTempPrefix[] = ".zolva-write-";
constexpr const char kTempSuffix[] = ".tmp";

std::atomic<bool> g_allow_openat2{true};
// Cleared for good once the kernel answers ENOSYS.
std::atomic<bool> g_have_openat2{true};

bool use_openat2() { return g_allow_openat2.load(std::memory_order_relaxed) && g_have_openat2.load(std::memory_order_relaxed); }

// The open descriptor, -1 with errno; EXDEV and ENOSYS tell the caller to walk.
int openat2_beneath(int dir_fd, const char* path, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2 refuses a mode without a flag that creates.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    long r = syscall(SYS_openat2, dir_fd, path, &how, sizeof how);
    if (r >= 0) return static_cast<int>(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN && attempt < kRetries) continue;
    if (errno == ENOSYS) g_have_openat2.store(false, std::memory_order_relaxed);
    if (errno == EAGAIN) errno = EXDEV;
    return -1;
  }
}

bool walk_instead(int err) { return err == EXDEV || err == ENOSYS; }

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool read_link_at(int dir_fd, const std::string& name, std::string& out) {
  char buf[PATH_MAX];
  ssize_t n = readlinkat(dir_fd, name.c_str(), buf, sizeof buf);
  if (n < 0) return false;
  if (static_cast<size_t>(n) >= sizeof buf) {
    errno = ENAMETOOLONG;
    return false;
  }
  out.assign(buf, static_cast<size_t>(n));
  return true;
}

int dup_fd(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void keep_errno_close(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// The folders walked so far, the root first: each entered relative to the one
// before it without following a link, so the top is always a folder that was
// below the root when it was entered.
struct Stack {
  int root_fd;
  std::vector<int> fds;            // owned, above the root
  std::vector<std::string> names;  // names[i]: fds[i]'s name in the folder below it

  explicit Stack(int root) : root_fd(root) {}
  ~Stack() {
    for (int fd : fds) close(fd);
  }
  int top() const { return fds.empty() ? root_fd : fds.back(); }
  void push(int fd, std::string name) {
    fds.push_back(fd);
    names.push_back(std::move(name));
  }
  void pop() {
    close(fds.back());
    fds.pop_back();
    names.pop_back();
  }
  void to_root() {
    while (!fds.empty()) pop();
  }
  // The top folder handed to the caller; a duplicate when it is the root.
  int take_top() {
    if (fds.empty()) return dup_fd(root_fd);
    int fd = fds.back();
    fds.pop_back();
    names.pop_back();
    return fd;
  }
};

bool is_prefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() > b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The walk: resolves rel one component at a time. Returns the folder that
// holds the last entry and its name; an empty name means rel named the root
// itself. Outside the root nothing is ever looked at: the place is followed as
// text along the root's own canonical path, and anything that strays from that
// path leads out.
int walk_parent(const BeneathRoot& root, const std::string& rel, bool follow_last, std::string& name) {
  std::deque<std::string> todo;
  for (std::string& p : split(rel)) todo.push_back(std::move(p));
  const std::vector<std::string> root_parts = split(root.canon);
  Stack stack(root.fd);
  std::vector<std::string> outside;  // the textual place while outside
  bool is_outside = false;
  int links = 0;
  size_t steps = 0;

  // Enters the text-only mode at `start`.
  auto leave = [&](std::vector<std::string> start) {
    is_outside = true;
    outside = std::move(start);
  };
  auto check_outside = [&]() -> bool {
    if (outside == root_parts) {
      is_outside = false;
      stack.to_root();
      return true;
    }
    if (!is_prefix(outside, root_parts)) {
      errno = EXDEV;
      return false;
    }
    return true;
  };

  while (!todo.empty()) {
    if (++steps > kMaxSteps) {
      errno = ELOOP;
      return -1;
    }
    std::string part = std::move(todo.front());
    todo.pop_front();
    const bool last = todo.empty();
    if (part == ".") continue;
    if (is_outside) {
      if (part == "..") {
        if (!outside.empty()) outside.pop_back();
      } else {
        outside.push_back(part);
      }
      if (!check_outside()) return -1;
      continue;
    }
    if (part == "..") {
      if (!stack.fds.empty()) {
        stack.pop();
      } else {
        if (root.canon.empty()) {
          errno = EXDEV;
          return -1;
        }
        std::vector<std::string> up = root_parts;
        if (!up.empty()) up.pop_back();
        leave(std::move(up));
        if (!check_outside()) return -1;
      }
      continue;
    }
    if (last && !follow_last) {
      name = part;
      return stack.take_top();
    }
    struct stat st;
    if (fstatat(stack.top(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && last) {
        name = part;
        return stack.take_top();
      }
      return -1;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) {
        errno = ELOOP;
        return -1;
      }
      std::string target;
      if (!read_link_at(stack.top(), part, target)) return -1;
      std::vector<std::string> parts = split(target);
      todo.insert(todo.begin(), parts.begin(), parts.end());
      if (!target.empty() && target[0] == '/') {
        if (root.canon.empty()) {
          errno = EXDEV;
          return -1;
        }
        leave({});
        if (!check_outside()) return -1;
      }
      continue;
    }
    if (last) {
      name = part;
      return stack.take_top();
    }
    int fd = openat(stack.top(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      struct stat again;
      // Swapped for a link since the look: look again, within the link budget.
      if ((err == ENOTDIR || err == ELOOP) && fstatat(stack.top(), part.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(again.st_mode) && ++links <= kMaxLinks) {
        todo.push_front(std::move(part));
        continue;
      }
      errno = err;
      return -1;
    }
    stack.push(fd, part);
  }
  if (is_outside) {
    errno = EXDEV;
    return -1;
  }
  // The path ended on a folder: give its parent and its name.
  if (stack.fds.empty()) {
    name.clear();
    return dup_fd(root.fd);
  }
  name = stack.names.back();
  stack.pop();
  return stack.take_top();
}

// The last component of rel when it is a plain name, with the text before it.
bool split_last(const std::string& rel, std::string& dir, std::string& last) {
  // A trailing "/" asks for a folder; the walk knows how to check that.
  if (rel.empty() || rel.back() == '/') return false;
  const size_t slash = rel.rfind('/');
  last = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (last == "." || last == "..") return false;
  dir = slash == std::string::npos ? std::string(".") : rel.substr(0, slash + 1);
  return true;
}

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

BeneathRoot::~BeneathRoot() {
  if (fd >= 0) close(fd);
}

BeneathRoot::BeneathRoot(BeneathRoot&& o) noexcept : fd(o.fd), canon(std::move(o.canon)) { o.fd = -1; }

BeneathRoot& BeneathRoot::operator=(BeneathRoot&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) close(fd);
    fd = o.fd;
    canon = std::move(o.canon);
    o.fd = -1;
  }
  return *this;
}

bool beneath_root(BeneathRoot& root, const std::string& folder) {
  int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string canon;
  // The path of the descriptor itself, so that it names the folder opened even
  // when the path given has changed since.
  char buf[PATH_MAX];
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(proc, buf, sizeof buf - 1);
  if (n > 0 && buf[0] == '/') {
    canon.assign(buf, static_cast<size_t>(n));
  } else if (char* real = realpath(folder.c_str(), nullptr)) {
    canon = real;
    free(real);
  }
  static constexpr const char kDeleted[] = " (deleted)";
  if (canon.size() >= sizeof kDeleted - 1 &&
      canon.compare(canon.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0)
    canon.clear();
  root = BeneathRoot();
  root.fd = fd;
  root.canon = std::move(canon);
  return true;
}

int beneath_open(const BeneathRoot& root, const std::string& rel, int flags, mode_t mode) {
  if (root.fd < 0) {
    errno = EBADF;
    return -1;
  }
  const std::string path = rel.empty() ? std::string(".") : rel;
  if (!path.empty() && path[0] == '/') {
    errno = EXDEV;
    return -1;
  }
  if (use_openat2()) {
    int fd = openat2_beneath(root.fd, path.c_str(), flags, mode);
    if (fd >= 0 || !walk_instead(errno)) return fd;
  }
  const bool follow_last = !(flags & O_NOFOLLOW) && !((flags & O_CREAT) && (flags & O_EXCL));
  std::string name;
  int parent = walk_parent(root, path, follow_last, name);
  if (parent < 0) return -1;
  int fd;
  if (name.empty()) {
    // The root itself: reopened with the access asked for.
    fd = openat(parent, ".", (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC);
  } else {
    // The final link, when there was one, is followed already; one that
    // appeared since is not.
    fd = openat(parent, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  }
  keep_errno_close(parent);
  return fd;
}

int beneath_parent(const BeneathRoot& root, const std::string& rel, bool follow_last, std::string& name) {
  if (root.fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (!rel.empty() && rel[0] == '/') {
    errno = EXDEV;
    return -1;
  }
  std::string dir, last;
  if (use_openat2() && split_last(rel, dir, last)) {
    int fd = openat2_beneath(root.fd, dir.c_str(), O_PATH | O_DIRECTORY, 0);
    if (fd < 0 && !walk_instead(errno)) return -1;
    if (fd >= 0) {
      struct stat st;
      // A final link is left to the walk, which follows it the same way.
      if (!follow_last || fstatat(fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        name = last;
        return fd;
      }
      close(fd);
    }
  }
  int fd = walk_parent(root, rel, follow_last, name);
  if (fd >= 0 && name.empty()) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool beneath_stat(const BeneathRoot& root, const std::string& rel, struct stat& st, bool follow_last) {
  int fd = beneath_open(root, rel, O_PATH | (follow_last ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  const bool ok = fstat(fd, &st) == 0;
  keep_errno_close(fd);
  return ok;
}

bool beneath_inside(const BeneathRoot& root, const std::string& rel) {
  std::string name;
  int fd = beneath_parent(root, rel, true, name);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  return errno != EXDEV && errno != ELOOP;
}

bool beneath_mkdirs(const BeneathRoot& root, const std::string& rel, mode_t mode) {
  const std::vector<std::string> parts = split(rel);
  std::string prefix;
  for (const std::string& part : parts) {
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
  if (parts.empty()) {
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

void beneath_allow_openat2(bool allow) { g_allow_openat2.store(allow, std::memory_order_relaxed); }
