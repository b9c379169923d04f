// The scanner's file access: bounded reads, chunked passes, the ordered walk,
// checked inputs and outputs that never follow a link planted at their name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/abdiff.h"
#include "tools/vevazizov_console/datascan/datascan.h"

namespace vevazizov::datascan {

// Only a regular file, opened without waiting for a FIFO's writer.
BinFile::BinFile(const std::string& p) : fd(vove::open_read(p)), path(p) {}

BinFile::~BinFile() {
  if (fd >= 0) ::close(fd);
}

// Fills the buffer unless the file ends, retrying interrupted and partial reads, so a short count
// tells the caller that the end was reached. pread takes its offset from `pos`, which is why
// seek() can be a plain assignment without a system call.
std::int64_t BinFile::read_into(char* buf, std::int64_t n) {
  std::int64_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, std::size_t(n - got), pos);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw vove::OSError(errno, path);
    }
    if (r == 0) break;
    got += r;
    pos += r;
  }
  return got;
}

std::string BinFile::read(std::int64_t n) {
  std::string out;
  if (n <= 0) return out;
  // Grown 16 MiB at a time as data arrives, so asking for far more than the
  // file holds costs only what it holds.
  constexpr std::int64_t kStep = 16777216;
  std::int64_t have = 0;
  while (have < n) {
    std::int64_t piece = std::min(n - have, kStep);
    out.resize(std::size_t(have + piece));
    std::int64_t r = read_into(out.data() + have, piece);
    have += r;
    if (r < piece) break;
  }
  // The string was grown before the read, so the unread part of the last piece is cut off here.
  out.resize(std::size_t(have));
  return out;
}

// In exclusive mode whatever non-folder has the name is unlinked and a new file must be created;
// otherwise a regular file is truncated and reused in place.
OutFile::OutFile(const std::string& p, bool exclusive) : path(p) {
  struct stat st;
  // A link at the name is replaced, never written through.
  if (::lstat(path.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || exclusive)) ::unlink(path.c_str());
  errno = 0;
  // O_NOFOLLOW covers a link that appears between the lstat above and this open: the open fails
  // instead of writing to the link's target.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    // An exclusive open on an existing folder fails with EEXIST, so the stat is there to report it
    // as a folder all the same.
    if (errno == EISDIR || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) throw vove::OSError(EISDIR, path);
    throw vove::OSError(errno ? errno : EACCES, path);
  }
}

// Covers the paths where an exception skipped close(). Errors are dropped here, so code that needs
// to know the data arrived must call close() itself.
OutFile::~OutFile() {
  if (fd >= 0) ::close(fd);
}

void OutFile::write(const char* data, std::size_t n) {
  // The system may accept just part of the data, so the rest is offered again until nothing is
  // left.
  while (n) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw vove::OSError(errno ? errno : EIO, path);
    }
    data += w;
    n -= std::size_t(w);
  }
}

void OutFile::write_fill(unsigned char byte, std::int64_t n) {
  if (n <= 0) return;
  // The fill goes out in blocks of at most 1 MiB: 2.5 MiB takes two full writes and one of half a
  // block.
  std::string block(std::size_t(std::min<std::int64_t>(n, 1 << 20)), char(byte));
  while (n > 0) {
    std::size_t k = std::size_t(std::min<std::int64_t>(n, std::int64_t(block.size())));
    write(block.data(), k);
    n -= std::int64_t(k);
  }
}

void OutFile::close() {
  if (fd < 0) return;
  int f = fd;
  // Cleared before the call, so the destructor cannot close the same number again when this
  // throws; by then it could belong to another file.
  fd = -1;
  if (::close(f) != 0) throw vove::OSError(errno ? errno : EIO, path);
}

// The environment is read once, on the first call, and the result kept for the whole run. A value
// with trailing characters, such as "12k", or one not above zero falls back to 4 MiB. There is no
// upper limit here, so callers apply their own cap before allocating.
std::int64_t chunk() {
  static const std::int64_t size = [] {
    const char* v = std::getenv("VEVAZIZOV_DATASCAN_CHUNK");
    if (!v || !*v) return std::int64_t(4194304);
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(v, &end, 10);
    if (*end != '\0' || n <= 0) return std::int64_t(4194304);
    return std::int64_t(n);
  }();
  return size;
}

std::int64_t getsize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw vove::OSError(errno, path);
  return std::int64_t(st.st_size);
}

namespace {
bool stat_is(const std::string& p, bool follow, mode_t type) {
  struct stat st;
  if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0) return false;
  return (st.st_mode & S_IFMT) == type;
}
}  // namespace

// A root that is itself a file gives one entry whose rel is the path as given. The root may be a
// link, while links below it are skipped.
std::vector<Walked> walk(const std::string& root, const std::string& sep) {
  std::vector<Walked> out;
  if (stat_is(root, true, S_IFREG)) {
    out.push_back({root, root});
    return out;
  }
  walk_dir(root, "", sep, out);
  return out;
}

// Lists the files of a folder before those of its subfolders, each group in byte order: with
// folder a and files b and c, the order is b, c, then a's content. A folder that cannot be opened
// adds nothing.
void walk_dir(const std::string& dir, const std::string& rel, const std::string& sep, std::vector<Walked>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // readdir promises no order, and without the sort reports would vary between file systems.
  std::sort(names.begin(), names.end());
  std::vector<std::string> folders;
  for (const std::string& name : names) {
    std::string full = vove::path_join(dir, name);
    if (stat_is(full, true, S_IFDIR)) {
      folders.push_back(name);
    } else if (stat_is(full, true, S_IFREG) && !stat_is(full, false, S_IFLNK)) {
      out.push_back({full, rel.empty() ? name : rel + sep + name});
    }
  }
  for (const std::string& name : folders) {
    std::string full = vove::path_join(dir, name);
    // Linked folders are not entered, since a link to a parent would make the recursion endless.
    if (!stat_is(full, false, S_IFLNK)) walk_dir(full, rel.empty() ? name : rel + sep + name, sep, out);
  }
}

vove::Val int_arg(const std::string& text) {
  auto v = console_abdiff::int0(text);
  if (!v) throw vove::PyErr("ArgumentTypeError", "not a number: " + vove::str_repr(text));
  return vove::Val(static_cast<long long>(*v));
}

// A path that ends in a slash gives an empty name.
std::string ds_basename(const std::string& path) {
  std::size_t k = path.rfind('/');
  return k == std::string::npos ? path : path.substr(k + 1);
}

void need_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw ToolError(path + " does not exist");
  if (!S_ISREG(st.st_mode)) throw ToolError(path + " is not a file");
}

void write_bytes(const std::string& path, const std::string& data) {
  OutFile f(path);
  f.write(data);
  // Closed explicitly so that a late write error is thrown and not lost in the destructor.
  f.close();
}

std::string sha256_file(const std::string& path) {
  BinFile f(path);
  Sha256 h;
  std::string buf(std::size_t(std::min<std::int64_t>(chunk(), 1 << 26)), '\0');
  for (;;) {
    std::int64_t n = f.read_into(buf.data(), std::int64_t(buf.size()));
    if (n <= 0) break;
    h.update(buf.data(), std::size_t(n));
  }
  return h.hex();
}

// Leaves src positioned after the last byte copied. With no dst the range is just hashed, and a
// result below n tells the caller that the source ended early.
std::int64_t copy_range(BinFile& src, std::int64_t at, std::int64_t n, OutFile* dst, Sha256* hash) {
  // The lower bound of 1 keeps a zero or negative n from becoming an empty or enormous buffer; the
  // loop then does not run and 0 is returned.
  std::string buf(std::size_t(std::max<std::int64_t>(1, std::min({chunk(), n, std::int64_t(1) << 26}))), '\0');
  src.seek(at);
  std::int64_t done = 0;
  while (done < n) {
    std::int64_t want = std::min<std::int64_t>(n - done, std::int64_t(buf.size()));
    std::int64_t got = src.read_into(buf.data(), want);
    if (got <= 0) break;
    if (dst) dst->write(buf.data(), std::size_t(got));
    if (hash) hash->update(buf.data(), std::size_t(got));
    done += got;
    if (got < want) break;
  }
  return done;
}

}  // namespace vevazizov::datascan
