// Lookups below a folder held open: openat2 with RESOLVE_BENEATH where the
// kernel has it, else a walk of single-component opens that follows links by
// hand while they stay below the folder.
#include "runtime/beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

namespace vove {

namespace {

// The kernel's own limit of links in one lookup.
constexpr int kMaxLinks = 40;
// Components one lookup may pass, links expanded; ends a walk fed by links
// that each add many parts.
constexpr size_t kMaxSteps = 4096;
// A ".." that races a rename makes openat2 give up with EAGAIN; it is asked
// again a few times before the walk takes over.
constexpr int kRetries = 4;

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

bool ends_in_slash(const std::string& path) { return !path.empty() && path.back() == '/'; }

// The walk: resolves rel one component at a time. Returns the folder that
// holds the last entry and its name; an empty name means rel named the root
// itself. Outside the root nothing is ever looked at: the place is followed as
// text along the root's own canonical path, and anything that strays from that
// path leads out. A trailing "/" asks for a folder, as it does of the kernel:
// a last entry that is there and is none gives ENOTDIR (a final link counts
// by its target when it is followed, else as the link it is).
int walk_parent(const BeneathRoot& root, const std::string& rel, bool follow_last, std::string& name) {
  bool want_dir = ends_in_slash(rel);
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
    struct stat st;
    if (last && !follow_last) {
      if (want_dir && fstatat(stack.top(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
      name = part;
      return stack.take_top();
    }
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
      // The target of a final link takes over its last part, and with it
      // its own trailing "/".
      if (last && ends_in_slash(target)) want_dir = true;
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
      if (want_dir && !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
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
  // A trailing "/" asks for a folder; the walk checks that.
  if (rel.empty() || rel.back() == '/') return false;
  const size_t slash = rel.rfind('/');
  last = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (last == "." || last == "..") return false;
  dir = slash == std::string::npos ? std::string(".") : rel.substr(0, slash + 1);
  return true;
}

}  // namespace

void keep_errno_close(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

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
  // A trailing "/" follows a final link whatever the flags, as the kernel
  // does, and what it leads to must be a folder.
  const bool want_dir = ends_in_slash(path);
  const bool follow_last = want_dir || (!(flags & O_NOFOLLOW) && !((flags & O_CREAT) && (flags & O_EXCL)));
  std::string name;
  int parent = walk_parent(root, path, follow_last, name);
  if (parent < 0) return -1;
  int fd;
  if (want_dir && (flags & O_CREAT)) {
    // Nothing is made under a name that asks for a folder: openat2 refuses
    // the same way.
    errno = EISDIR;
    fd = -1;
  } else if (name.empty()) {
    // The root itself: reopened with the access asked for.
    fd = openat(parent, ".", (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC);
  } else {
    // The final link, when there was one, is followed already; one that
    // appeared since is not. A name asked for as a folder is opened as one,
    // so whatever took its place since the walk looked is refused.
    fd = openat(parent, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | (want_dir ? O_DIRECTORY : 0), mode);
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

void beneath_allow_openat2(bool allow) { g_allow_openat2.store(allow, std::memory_order_relaxed); }

}  // namespace vove
