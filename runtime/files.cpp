// Files and path texts of the tools.
#include "runtime/files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "runtime/errors.h"
#include "runtime/out.h"

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

namespace vove {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

void strip_bom_in(std::string& data) {
  if (data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);
}

bool cont(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// One step of the UTF-8 check at a position: `len` bytes form a valid
// sequence, or are replaced by one U+FFFD when `ok` is false.
struct Step {
  size_t len = 1;
  bool ok = true;
};

std::string byte_msg(unsigned char b, size_t pos, const char* why) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s", b, pos, why);
  return buf;
}

std::string range_msg(size_t from, size_t to, const char* why) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode bytes in position %zu-%zu: %s", from, to, why);
  return buf;
}

// For an error, `msg` (when given) receives the codec's message.
Step utf8_step(const std::string& s, size_t p, std::string* msg) {
  const size_t n = s.size();
  const unsigned char b = static_cast<unsigned char>(s[p]);
  Step st;
  if (b < 0x80) return st;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    st.ok = false;
    if (msg) *msg = byte_msg(b, p, "invalid start byte");
    return st;
  }
  if (p + 1 >= n) {
    st.ok = false;
    if (msg) *msg = byte_msg(b, p, "unexpected end of data");
    return st;
  }
  const unsigned char c1 = static_cast<unsigned char>(s[p + 1]);
  if (c1 < lo || c1 > hi) {
    st.ok = false;
    if (msg) *msg = byte_msg(b, p, "invalid continuation byte");
    return st;
  }
  for (size_t k = 2; k <= need; ++k) {
    if (p + k >= n) {
      st.ok = false;
      st.len = n - p;
      if (msg) *msg = range_msg(p, n - 1, "unexpected end of data");
      return st;
    }
    if (!cont(static_cast<unsigned char>(s[p + k]))) {
      st.ok = false;
      st.len = k;
      if (msg) *msg = range_msg(p, p + k - 1, "invalid continuation byte");
      return st;
    }
  }
  st.len = need + 1;
  return st;
}

}  // namespace

std::string translate_newlines(std::string data) {
  // Most files have no CR at all: the text itself comes back, not a copy.
  if (std::memchr(data.data(), '\r', data.size()) == nullptr) return data;
  std::string r;
  r.reserve(data.size());
  for (size_t k = 0; k < data.size(); ++k) {
    char c = data[k];
    if (c == '\r') {
      r += '\n';
      if (k + 1 < data.size() && data[k + 1] == '\n') ++k;
    } else {
      r += c;
    }
  }
  return r;
}

namespace {

OSError not_regular(const std::string& path) { return OSError(EINVAL, "Not a regular file", path); }

// A file the user named, opened for reading (open_entry with links
// followed), its refusals as Python's open would word them.
int open_regular(const std::string& path) {
  // A state file this run holds the lock of is read where the lock found it;
  // any other path where its links lead, each judged on the way.
  const int fd = open_entry(locked_target(path), true);
  if (fd >= 0) return fd;
  const int e = errno ? errno : ENOENT;
  if (e == EINVAL) throw not_regular(path);
  throw OSError(e, path);
}

// Whether this process holds the LockFile of the file at path: a state
// file read for an update (defined with the locks below).
bool state_file(const std::string& path);

// The refusal of a read that memory could not be found for, naming the
// file and its size, as a tool reports any OSError: one line, exit status 1,
// nothing written, where the allocator's error would say neither.
OSError no_memory(const std::string& path) {
  struct stat st{};
  const long long size = ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
  return OSError(ENOMEM,
                 size < 0 ? std::string("Cannot allocate memory to read it")
                          : "Cannot allocate memory to read its " + std::to_string(size) + " bytes",
                 path);
}

OSError state_too_large(const std::string& path, std::uint64_t size) {
  return OSError(EFBIG,
                 "File too large for a state file: " + std::to_string(size) + " bytes, more than the " +
                     std::to_string(kMaxStateBytes) + " a state file may hold",
                 path);
}

// The bytes of the regular file: at most `limit` of them when `cut` is set,
// else the whole file, which must not be longer than `limit` (EFBIG), nor
// than kMaxStateBytes when it is a state file this run has locked.
std::string read_bytes(const std::string& path, std::size_t limit, bool cut) {
  const bool state = !cut && state_file(path);
  const int fd = open_regular(path);
  std::string data;
  struct stat st{};
  try {
    // Room for the whole of a regular file at once: growing by doubling would
    // copy a large file about twice and touch twice its memory.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      // A file already too long is refused before a byte of it is read.
      if (state && uint64_t(st.st_size) > kMaxStateBytes) throw state_too_large(path, uint64_t(st.st_size));
      if (!cut && uint64_t(st.st_size) > limit) throw OSError(EFBIG, path);
      data.reserve(std::min<std::size_t>(limit, size_t(st.st_size)));
    }
    char buf[65536];
    while (!cut || data.size() < limit) {
      ssize_t n = read(fd, buf, cut ? std::min(sizeof buf, limit - data.size()) : sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw OSError(errno, path);
      }
      if (n == 0) break;
      // A file that grows while it is read meets the same bounds.
      if (state && data.size() + size_t(n) > kMaxStateBytes) throw state_too_large(path, data.size() + size_t(n));
      if (!cut && data.size() + size_t(n) > limit) throw OSError(EFBIG, path);
      data.append(buf, size_t(n));
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return data;
}

}  // namespace

int open_held(int held) {
  struct stat st{};
  auto refuse = [](const struct stat& s) {
    errno = S_ISLNK(s.st_mode) ? ELOOP : S_ISDIR(s.st_mode) ? EISDIR : EINVAL;
    return -1;
  };
  if (::fstat(held, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return refuse(st);
  char proc[48];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", held);
  const int fd = ::open(proc, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat now{};
  if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    ::close(fd);
    return refuse(now);
  }
  // Reads of a regular file never wait anyway; the flag goes before the first.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

int open_entry(const std::string& path, bool follow_links) {
  struct stat st{};
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return -1;
  auto refuse = [](const struct stat& s) {
    errno = S_ISLNK(s.st_mode) ? ELOOP : S_ISDIR(s.st_mode) ? EISDIR : EINVAL;
    return -1;
  };
  // Only a regular file is opened: the status is asked first, so a device is
  // never opened at all (opening one may act: a tape rewinds, a watchdog
  // arms), nor a FIFO, whose opening would let a writer waiting on it go on.
  if (!S_ISREG(st.st_mode)) return refuse(st);
  // The name is then held by a descriptor that opens nothing (O_PATH), and
  // the file opened through that descriptor once it is still that file, so
  // whatever is put in its place meanwhile (a FIFO, a link) is never opened.
  // A save that renamed a new file over the name meanwhile leaves a regular
  // file there too: what is held is judged by its own status, so a reader
  // racing a save reads the one or the other, never "Not a regular file".
  const int held = ::open(path.c_str(), O_PATH | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
  if (held < 0) return -1;
  struct stat now{};
  if (::fstat(held, &now) != 0 || !S_ISREG(now.st_mode)) {
    ::close(held);
    return refuse(now);
  }
  int fd = open_held(held);
  int e = errno;
  if (fd < 0 && e == ENOENT) {
    // Without /proc, the name is opened itself, without waiting and without
    // following a last link it should not, and judged by what was opened.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW));
    e = errno;
    if (fd >= 0 && (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode))) {
      ::close(fd);
      ::close(held);
      return refuse(now);
    }
    if (fd >= 0) {
      const int fl = ::fcntl(fd, F_GETFL);
      if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
  }
  ::close(held);
  errno = fd < 0 ? e : 0;
  return fd;
}

// Every allocation of a whole-file read (the bytes, the newline and UTF-8
// copies) fails as a refusal naming the file and its size.
std::string read_text(const std::string& path, bool strip_bom, bool raw) {
  try {
    std::string data = read_bytes(path, kMaxReadBytes, false);
    if (strip_bom) strip_bom_in(data);
    if (raw) return data;
    return translate_newlines(std::move(data));
  } catch (const std::bad_alloc&) {
    throw no_memory(path);
  }
}

std::string read_text_utf8(const std::string& path, bool replace, bool strip_bom, bool raw) {
  try {
    std::string data = read_text(path, false, true);
    if (strip_bom) strip_bom_in(data);
    if (replace) {
      data = decode_utf8_replace(data);
    } else if (auto err = utf8_decode_error(data)) {
      throw PyErr("UnicodeDecodeError", *err);
    }
    if (raw) return data;
    return translate_newlines(std::move(data));
  } catch (const std::bad_alloc&) {
    throw no_memory(path);
  }
}

void write_text(const std::string& path, const std::string& data) {
  if (is_dir(path)) throw OSError(EISDIR, path);
  // Opened where the links on the way lead, each judged as a link always is
  // here: another user's in a shared folder raises OSError EACCES.
  const std::string file = link_target(path);
  errno = 0;
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw OSError(errno ? errno : EACCES, path);
  // Every byte or an error: a short write on a full disk must not pass for a
  // saved state file.
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      throw OSError(e, path);
    }
    if (n == 0) {
      close(fd);
      throw OSError(ENOSPC, path);
    }
    done += size_t(n);
  }
  if (close(fd) != 0 && errno != EINTR) throw OSError(errno, path);
}

namespace {

// The folder part of a path for the system's own calls, where only "/"
// separates.
std::string folder_of(const std::string& p) {
  const size_t k = p.rfind('/');
  if (k == std::string::npos) return ".";
  return k == 0 ? "/" : p.substr(0, k);
}

}  // namespace

namespace {

// A path with every symbolic link in it followed, as the kernel follows them
// for an open, but judged at each link by the rule of protected_symlinks
// whatever the system's own setting: a link in a sticky, world-writable
// folder (/tmp, a shared drop folder) is followed only when it belongs to
// this user or to the folder's owner. That holds for a link used as a folder
// of the path as much as for the last part, and for the links a link's own
// target passes through.
struct Walk {
  std::string path;             // no link left in it; path as given when no link was met
  bool linked = false;          // a link was met
  bool missing_linked = false;  // a folder that does not exist is one a link's target names
  bool missing_end_linked = false;  // so is the last part, which does not exist
};

// `shown` is the name an error gives: the path the caller was handed.
Walk walk_links(const std::string& path, const std::string& shown) {
  struct Part {
    std::string name;
    bool from_link;
  };
  // The parts still to walk, the next one last.
  std::vector<Part> rest;
  auto push_parts = [&rest](const std::string& text, bool from_link) {
    std::vector<Part> parts;
    size_t k = 0;
    while (k <= text.size()) {
      size_t e = text.find('/', k);
      if (e == std::string::npos) e = text.size();
      if (e > k && text.compare(k, e - k, ".") != 0) parts.push_back({text.substr(k, e - k), from_link});
      k = e + 1;
    }
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  };
  push_parts(path, false);
  Walk w;
  // done: the part walked so far, with no link in it ("" is the working folder).
  std::string done = !path.empty() && path[0] == '/' ? "/" : "";
  auto joined = [&done](const std::string& name) {
    return done.empty() ? name : done.back() == '/' ? done + name : done + "/" + name;
  };
  int links = 0;
  while (!rest.empty()) {
    const Part part = rest.back();
    rest.pop_back();
    const std::string next = joined(part.name);
    struct stat st{};
    if (part.name == "..") {
      // done holds no link, so its parent is the one the kernel would take.
      done = next;
      continue;
    }
    if (::lstat(next.c_str(), &st) != 0) {
      // Nothing can be seen from here on, so no link is left to meet: the
      // rest is named as it stands, for the open to judge. Where it is
      // missing, tell whether a folder in it (every part but the last) is
      // one that only a link's target names (and whether the last part is).
      const bool missing = errno == ENOENT;
      std::vector<Part> left = {part};
      left.insert(left.end(), rest.rbegin(), rest.rend());
      rest.clear();
      for (size_t k = 0; k < left.size(); ++k) {
        if (missing && left[k].from_link) (k + 1 < left.size() ? w.missing_linked : w.missing_end_linked) = true;
        done = joined(left[k].name);
      }
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      done = next;
      continue;
    }
    if (++links > 40) throw OSError(ELOOP, shown);
    const std::string folder = done.empty() ? "." : done;
    struct statfs fs{};
    if (::statfs(folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
      // Nobody but the process they describe can make the links of /proc.
      // Used as a folder of the path (/proc/self/cwd/…, /dev/fd/3/… on an
      // open folder) one leads into a folder whose links are judged like
      // any others: /proc/self's own ("1234") is followed as text, and a
      // link to an open folder or the working folder by the path it names,
      // once that path is still the very folder it leads to (a folder since
      // removed or out of this process's sight is refused).
      char buf[4096];
      const ssize_t n = rest.empty() ? -1 : ::readlink(next.c_str(), buf, sizeof buf);
      const std::string target = n > 0 && size_t(n) < sizeof buf ? std::string(buf, size_t(n)) : "";
      // A pipe's or a socket's ("pipe:[…]") is no folder: left to the system.
      if (!target.empty() && (target[0] == '/' || target.find(':') == std::string::npos)) {
        struct stat led{}, named{};
        if (target[0] == '/' && (::stat(next.c_str(), &led) != 0 || ::stat(target.c_str(), &named) != 0 ||
                                 led.st_dev != named.st_dev || led.st_ino != named.st_ino))
          throw OSError(EACCES, shown);
        w.linked = true;
        if (target[0] == '/') done = "/";
        push_parts(target, true);
        continue;
      }
      // At the end of the path (/dev/stdout's /proc/self/fd/1) one names no
      // path a text could follow ("pipe:[…]"): the system follows it itself.
      done = next;
      while (!rest.empty()) {
        done = joined(rest.back().name);
        rest.pop_back();
      }
      break;
    }
    struct stat dir{};
    if (::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH) &&
        st.st_uid != ::geteuid() && st.st_uid != dir.st_uid)
      throw OSError(EACCES, shown);
    char buf[4096];
    const ssize_t n = ::readlink(next.c_str(), buf, sizeof buf);
    if (n < 0) throw OSError(errno, shown);
    if (n == 0 || size_t(n) == sizeof buf) throw OSError(n == 0 ? ENOENT : ENAMETOOLONG, shown);
    const std::string target(buf, size_t(n));
    w.linked = true;
    if (target[0] == '/') done = "/";
    push_parts(target, true);
  }
  w.path = w.linked ? (done.empty() ? "." : done) : path;
  return w;
}

}  // namespace

std::string link_target(const std::string& path) { return walk_links(path, path).path; }

namespace {

// A file known by its folder's device and inode and its own name, however
// the path to it was written.
struct FileKey {
  dev_t dev;
  ino_t ino;
  std::string name;
};

// A LockFile this process holds: the path the run named, and the file that
// path was resolved to when the lock was taken. The read and the save of
// that path go to that file for as long as the lock is held, wherever a link
// on the way may point meanwhile.
struct LockedFile {
  std::uint64_t serial;
  std::string given;
  std::optional<FileKey> given_key;
  std::string file;
  std::optional<FileKey> file_key;
};
// Built on first use (a global's destructor would run at every tool's exit);
// never destroyed, since a LockFile may outlive static destruction.
struct LockedFiles {
  std::mutex mutex;
  std::vector<LockedFile> files;
  std::uint64_t serial = 0;
};
LockedFiles& locked_files() {
  static LockedFiles* held = new LockedFiles();
  return *held;
}

std::optional<FileKey> file_key(const std::string& file) {
  struct stat st{};
  if (::stat(folder_of(file).c_str(), &st) != 0) return std::nullopt;
  const size_t slash = file.rfind('/');
  return FileKey{st.st_dev, st.st_ino, slash == std::string::npos ? file : file.substr(slash + 1)};
}

bool same_key(const std::optional<FileKey>& a, const std::optional<FileKey>& b) {
  return a && b && a->dev == b->dev && a->ino == b->ino && a->name == b->name;
}

std::uint64_t note_locked(const std::string& given, const std::string& file) {
  LockedFile entry{0, given, file_key(given), file, file_key(file)};
  LockedFiles& held = locked_files();
  std::lock_guard<std::mutex> hold(held.mutex);
  entry.serial = ++held.serial;
  held.files.push_back(std::move(entry));
  return held.serial;
}

void forget_locked(std::uint64_t serial) {
  LockedFiles& held = locked_files();
  std::lock_guard<std::mutex> hold(held.mutex);
  for (auto it = held.files.begin(); it != held.files.end(); ++it)
    if (it->serial == serial) {
      held.files.erase(it);
      return;
    }
}

// The file a held lock resolved path to, when a lock was taken through path
// (the same text, or the same name in the same folder).
std::optional<std::string> held_file(const std::string& path) {
  LockedFiles& held = locked_files();
  std::lock_guard<std::mutex> hold(held.mutex);
  if (held.files.empty()) return std::nullopt;
  for (const LockedFile& locked : held.files)
    if (locked.given == path) return locked.file;
  const auto key = file_key(path);
  for (const LockedFile& locked : held.files)
    if (same_key(locked.given_key, key)) return locked.file;
  return std::nullopt;
}

bool is_locked(const std::string& file) {
  const auto key = file_key(file);
  LockedFiles& held = locked_files();
  std::lock_guard<std::mutex> hold(held.mutex);
  for (const LockedFile& locked : held.files)
    if (same_key(locked.file_key, key)) return true;
  return false;
}

bool any_locked() {
  LockedFiles& held = locked_files();
  std::lock_guard<std::mutex> hold(held.mutex);
  return !held.files.empty();
}

bool state_file(const std::string& path) {
  // Most runs read with no lock held: no walk of the path for those.
  if (!any_locked()) return false;
  if (held_file(path)) return true;
  try {
    return is_locked(link_target(path));
  } catch (const OSError&) {
    return false;
  }
}

}  // namespace

namespace {

// Whether the lookup of path may meet a link: false when the kernel, asked
// to refuse every link on the way (openat2 with RESOLVE_NO_SYMLINKS), found
// none before it reached the end or a part it could not pass (missing, no
// folder, not searchable), so the path is used as written and a read of it
// costs one lookup more, not a walk. Where openat2 is missing or refused,
// every path may.
bool may_meet_link(const std::string& path) {
  static std::atomic<bool> have_openat2{true};
  if (!have_openat2.load(std::memory_order_relaxed)) return true;
  struct open_how how {};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  do fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    ::close(int(fd));
    return false;
  }
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case ENAMETOOLONG:
      return false;
    case ENOSYS:
      have_openat2.store(false, std::memory_order_relaxed);
      return true;
    default:  // ELOOP: a link on the way; EPERM, E2BIG: not asked
      return true;
  }
}

}  // namespace

std::string locked_target(const std::string& path) {
  if (auto file = held_file(path)) return *file;
  if (!may_meet_link(path)) return path;
  return link_target(path);
}

std::string replace_target(const std::string& path) {
  if (auto file = held_file(path)) return *file;
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Another link to a file this run holds the lock of: written through.
    const std::string file = link_target(path);
    if (is_locked(file)) return file;
  }
  // Any other path is replaced where it stands, a link at its end too; the
  // folders on the way are judged as every link is.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  const Walk folder = walk_links(slash == 0 ? "/" : path.substr(0, slash), path);
  if (!folder.linked) return path;
  return (folder.path == "/" ? "" : folder.path) + path.substr(slash);
}

ReplaceFile::ReplaceFile(const std::string& path) : path_(replace_target(path)) {
  static std::atomic<unsigned> serial{0};
  // Beside the file it replaces, which for a kept link may be in another
  // folder or on another file system than the link: a rename never crosses one.
  tmp_ = path_ + "." + std::to_string(getpid()) + "." + std::to_string(serial++) + ".tmp";
  errno = 0;
  fd_ = open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0) throw OSError(errno ? errno : EACCES, tmp_);
}

ReplaceFile::~ReplaceFile() {
  if (fd_ >= 0) {
    close(fd_);
    unlink(tmp_.c_str());
  }
}

void ReplaceFile::fail(int e) {
  close(fd_);
  fd_ = -1;
  unlink(tmp_.c_str());
  throw OSError(e, tmp_);
}

void ReplaceFile::write(const char* data, std::size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t k = ::write(fd_, data + done, n - done);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) fail(errno);
    if (k == 0) fail(ENOSPC);
    done += size_t(k);
  }
}

void ReplaceFile::commit(int mode) {
  // Synced before the rename: after a crash the file is either the old one or
  // the whole new one, never an empty name.
  if (mode >= 0 && fchmod(fd_, static_cast<mode_t>(mode)) != 0) fail(errno);
  if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && errno != EINTR) {
    int e = errno;
    unlink(tmp_.c_str());
    throw OSError(e, tmp_);
  }
  if (std::rename(tmp_.c_str(), path_.c_str()) != 0) {
    int e = errno;
    unlink(tmp_.c_str());
    throw OSError(e, path_);
  }
}

void write_replace(const std::string& path, const std::string& data, int mode) {
  ReplaceFile f(path);
  f.write(data.data(), data.size());
  f.commit(mode);
}

std::string read_file_head(const std::string& path, std::size_t limit) {
  try {
    return read_bytes(path, limit, true);
  } catch (const std::bad_alloc&) {
    throw no_memory(path);
  }
}

int open_read(const std::string& path) { return open_regular(path); }

std::size_t read_some(int fd, char* buf, std::size_t n, const std::string& path) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw OSError(errno ? errno : EIO, path);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

void makedirs(const std::string& path) {
  // The folders are made where the links on the way lead, each judged as a
  // link always is here, so another user's link in a shared folder never
  // has a folder made at its target (OSError EACCES). Nor is a folder made
  // that only a dangling link's target names: those are asked for as
  // written, where the system refuses them.
  const Walk walk = walk_links(path, path);
  const std::string& dir = walk.missing_linked || walk.missing_end_linked ? path : walk.path;
  int last_err = 0;
  // Each prefix that ends before a "/" (and the whole path) is made in turn;
  // the error that counts is the last one, as with a parent-first walk.
  for (size_t k = 1; k <= dir.size(); ++k) {
    if (k < dir.size() && dir[k] != '/') continue;
    if (dir[k - 1] == '/') continue;
    std::string prefix = dir.substr(0, k);
    if (mkdir(prefix.c_str(), 0777) != 0) last_err = errno;
  }
  if (dir.empty()) last_err = ENOENT;
  if (!is_dir(dir)) throw OSError(last_err ? last_err : ENOENT, path);
}

namespace {

// The lock file at name, opened (and made, where it is missing) to be
// flocked; -1 with `error` set when it cannot be. It is never followed
// through a link (whose target the open would create) nor opened when it is
// no regular file (a FIFO would hold a read-only open until a writer came).
int open_lock(const std::string& name, std::string& error) {
  auto refuse = [&](const std::string& why) {
    error = name + " cannot be opened: " + why;
    return -1;
  };
  struct stat st{};
  if (::lstat(name.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return refuse("it is a symbolic link, which is not followed");
    if (S_ISDIR(st.st_mode)) return refuse("it is a folder");
    if (!S_ISREG(st.st_mode)) return refuse("it is not a regular file");
  }
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | flags, 0644);
  int e = errno;
  // Another user's lock file (mode 0644) may still be read, and flock works
  // on a descriptor open for reading as well as on one open for writing.
  if (fd < 0 && (e == EACCES || e == EPERM || e == EROFS)) {
    fd = ::open(name.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno != ENOENT) e = errno;
  }
  if (fd < 0) {
    if (e == ELOOP) return refuse("it is a symbolic link, which is not followed");
    if (e == EISDIR) return refuse("it is a folder");
    return refuse(errno_text(e));
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse("it is not a regular file");
  }
  return fd;
}

}  // namespace

LockFile::LockFile(const std::string& path, double wait_seconds, bool make_folder) {
  // Resolved once: the lock, the read and the save all name this file, so a
  // link re-aimed while the run goes on changes nothing of it.
  Walk walk;
  try {
    walk = walk_links(path, path);
  } catch (const OSError& e) {
    // A link this user may not follow, or a loop: refused before any read.
    error_ = e.what();
    return;
  }
  const std::string file = walk.path;
  const std::string folder = dirname(file);
  if (!is_dir(folder.empty() ? "." : folder)) {
    if (!make_folder) return;
    // A folder is made only where the user's own path names it, never where
    // a link points: a dangling link into a missing folder is refused, as
    // an open of it would be.
    if (walk.missing_linked) {
      error_ = OSError(ENOENT, path).what();
      return;
    }
    // Without the folder, runs that all create the file would each find no
    // lock to share and each write their own first version of it.
    try {
      makedirs(folder);
    } catch (const OSError&) {
      return;
    }
  }
  fd_ = open_lock(file + ".lock", error_);
  if (fd_ < 0) return;
  if (wait_seconds < 0) {
    // The lock goes with its holder's process, so waiting ends when it does.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  } else {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_seconds);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() >= until) {
        ::close(fd_);
        fd_ = -1;
        busy_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  file_ = file;
  serial_ = note_locked(path, file_);
}

void LockFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (serial_ != 0) forget_locked(serial_);
  serial_ = 0;
  file_.clear();
}

LockFile::~LockFile() { release(); }

LockFile::LockFile(LockFile&& other) noexcept
    : fd_(other.fd_),
      busy_(other.busy_),
      error_(std::move(other.error_)),
      file_(std::move(other.file_)),
      serial_(other.serial_) {
  other.fd_ = -1;
  other.file_.clear();
  other.serial_ = 0;
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    busy_ = other.busy_;
    error_ = std::move(other.error_);
    file_ = std::move(other.file_);
    serial_ = other.serial_;
    other.fd_ = -1;
    other.file_.clear();
    other.serial_ = 0;
  }
  return *this;
}

LockFile lock_for_update_or_exit(const std::string& path, bool make_folder, const std::string& prefix, int code,
                                 const std::string& writer) {
  return lock_for_update(
      path, make_folder,
      [&](const std::string& message) {
        // The message names the file: its control bytes are escaped.
        eprint(prefix + control_escape(message));
        throw Exit(code);
      },
      writer);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  // The two looks are two moments: a run that saves the file renames a new
  // one over its name in between, and the name then shows two inodes. One
  // name (its links followed, as the same folder and the same last part) is
  // one file, or an in-place edit would go unlocked and lose that run's save.
  try {
    return same_key(file_key(link_target(a)), file_key(link_target(b)));
  } catch (const OSError&) {
    return false;
  }
}

void os_replace(const std::string& src, const std::string& dst) {
  // rename() already replaces atomically; never remove the destination to
  // retry, which would lose it when the second attempt fails as well.
  if (std::rename(src.c_str(), dst.c_str()) != 0) throw OSError(errno, dst);
}

std::string decode_utf8_replace(const std::string& bytes) {
  std::string r;
  r.reserve(bytes.size());
  size_t p = 0;
  while (p < bytes.size()) {
    // Runs of ASCII, most of a web page, are copied whole.
    size_t q = p;
    // Eight bytes at a time while none has its high bit set.
    while (q + 8 <= bytes.size()) {
      std::uint64_t w;
      std::memcpy(&w, bytes.data() + q, 8);
      if (w & 0x8080808080808080ULL) break;
      q += 8;
    }
    while (q < bytes.size() && static_cast<unsigned char>(bytes[q]) < 0x80) ++q;
    if (q > p) {
      r.append(bytes, p, q - p);
      p = q;
      continue;
    }
    Step st = utf8_step(bytes, p, nullptr);
    if (st.ok)
      r.append(bytes, p, st.len);
    else
      r += "\xEF\xBF\xBD";
    p += st.len;
  }
  return r;
}

namespace {

// The code point of a bidirectional embedding, override or isolate
// (U+202A to U+202E, U+2066 to U+2069) that starts at p, or 0. These print
// nothing yet reorder what follows on the line, so a name holding one could
// show as another.
unsigned bidi_control(const std::string& text, std::size_t p) {
  if (p + 2 >= text.size() || static_cast<unsigned char>(text[p]) != 0xE2) return 0;
  const unsigned b1 = static_cast<unsigned char>(text[p + 1]), b2 = static_cast<unsigned char>(text[p + 2]);
  if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9))
    return 0x2000 + ((b1 & 0x3F) << 6) + (b2 & 0x3F);
  return 0;
}

std::string escape_controls(const std::string& text, bool backslash, bool layout) {
  auto plain = [&](unsigned char c) {
    return (c >= 0x20 && c < 0x7F && (c != '\\' || !backslash)) || (layout && (c == '\n' || c == '\t'));
  };
  std::size_t p = 0;
  while (p < text.size() && plain(static_cast<unsigned char>(text[p]))) ++p;
  // Most names are printable ASCII: those come back as they are.
  if (p == text.size()) return text;
  std::string r(text, 0, p);
  static constexpr char kDigits[] = "0123456789abcdef";
  auto hex = [&r](unsigned c) {
    r += "\\x";
    r += kDigits[c >> 4];
    r += kDigits[c & 15];
  };
  while (p < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[p]);
    if (plain(c)) {
      r += char(c);
      ++p;
    } else if (c == '\\') {
      r += "\\\\";
      ++p;
    } else if (c < 0x80) {
      hex(c);
      ++p;
    } else if (Step st = utf8_step(text, p, nullptr); !st.ok) {
      hex(c);
      ++p;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[p + 1]) < 0xA0) {
      hex(static_cast<unsigned char>(text[p + 1]));
      p += 2;
    } else if (const unsigned b = bidi_control(text, p)) {
      r += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) r += kDigits[(b >> shift) & 15];
      p += 3;
    } else {
      r.append(text, p, st.len);
      p += st.len;
    }
  }
  return r;
}

}  // namespace

std::string control_escape(const std::string& text, bool backslash) { return escape_controls(text, backslash, false); }

std::string control_escape_text(const std::string& text, bool backslash) {
  return escape_controls(text, backslash, true);
}

std::optional<std::string> utf8_decode_error(const std::string& bytes) {
  size_t p = 0;
  while (p < bytes.size()) {
    std::string msg;
    Step st = utf8_step(bytes, p, &msg);
    if (!st.ok) return msg;
    p += st.len;
  }
  return std::nullopt;
}

std::string path_join(const std::string& a, const std::string& b) {
  if (a.empty() || (!b.empty() && is_sep(b[0]))) return b;
  if (is_sep(a.back())) return a + b;
  return a + "/" + b;
}

std::string dirname(const std::string& p) {
  size_t k = p.find_last_of("/\\");
  if (k == std::string::npos) return "";
  if (k == 0) return p.substr(0, 1);
  return p.substr(0, k);
}

std::string basename(const std::string& p) {
  size_t k = p.find_last_of("/\\");
  return k == std::string::npos ? p : p.substr(k + 1);
}

bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& p) {
  struct stat st;
  return stat(locked_target(p).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& p) {
  struct stat st;
  return stat(locked_target(p).c_str(), &st) == 0;
}

}  // namespace vove
