#include "server/base/base.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

std::string data_dir() {
  const char* v = std::getenv("ZOLVA_DATA_DIR");
  return v && *v ? std::string(v) : std::string(".");
}

std::string data_path(const std::string& name) { return data_dir() + "/" + name; }

// Creates every missing folder of dir, like "mkdir -p"; errors show up later.
static void make_dirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      std::string part = dir.substr(0, i);
      if (!part.empty() && part.back() != '/') mkdir(part.c_str(), 0755);
    }
  }
}

bool write_fd_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

bool write_file_private(const std::string& path, const std::string& content) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
  const std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A failed write leaves no half-written temporary file behind.
  auto fail = [&](bool opened) {
    if (opened) close(fd);
    unlink(tmp.c_str());
    return false;
  };
  // O_CREAT's mode applies only to a new file; a temporary file left behind
  // with a wider mode would otherwise carry that mode through the rename.
  if (fchmod(fd, 0600) != 0) return fail(true);
  if (!write_fd_all(fd, content) || fsync(fd) != 0) return fail(true);
  if (close(fd) != 0) return fail(false);
  if (rename(tmp.c_str(), path.c_str()) != 0) return fail(false);
  // The folder entry is flushed too, so the rename itself survives a crash.
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

static std::optional<std::string> read_fd_whole(int fd) {
  std::string out;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::optional<std::string> read_file_text(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // A folder opens but cannot be read as a file.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  auto out = read_fd_whole(fd);
  close(fd);
  return out;
}

std::optional<std::string> read_small(const std::string& path, size_t max_bytes) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) return std::nullopt;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  auto out = read_fd_whole(fd);
  close(fd);
  // The file may have grown since stat; the limit still holds.
  if (out && out->size() > max_bytes) return std::nullopt;
  return out;
}

static bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && is_space(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

std::string lower_copy(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void cut_utf8(std::string& s, size_t n) {
  if (s.size() <= n) return;
  size_t k = n;
  for (int back = 0; back < 3 && k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; ++back) --k;
  if ((static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) k = n;  // not UTF-8 at all: plain byte cut
  s.resize(k);
}

std::string cut_utf8_copy(std::string s, size_t n) {
  cut_utf8(s, n);
  return s;
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
