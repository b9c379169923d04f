// The file helpers the package builder, the recomp writer and padmap's
// install share: tree removal, folder creation, copies that keep permission
// bits and times, and whole-file writes through a rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/fspath.h"
#include "tools/vevazizov_console/targets/targets.h"

namespace fs = std::filesystem;

namespace vevazizov::targets {

void rmtree(const std::string& path, bool ignore_errors) {
  std::error_code ec;
  fs::remove_all(vove::fspath(path), ec);
  if (ec && !ignore_errors) throw vove::OSError(ec.value(), path);
}

void make_dirs(const std::string& path) {
  std::error_code ec;
  fs::path p = vove::fspath(path);
  if (fs::is_directory(p, ec)) return;
  fs::create_directories(p, ec);
  if (ec) throw vove::OSError(ec.value(), path);
  if (!fs::is_directory(p, ec)) throw vove::OSError(EEXIST, path);
}

void copy2(const std::string& src, const std::string& dst) {
  // The source is opened only as the regular file it was judged to be: one
  // swapped for a FIFO since (whose opening would let a writer waiting on it
  // go on, and then wait for ever) or a device is refused unopened.
  const int in = vove::open_read(src);
  const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    throw vove::OSError(e, dst);
  }
  try {
    char buf[65536];
    for (;;) {
      const std::size_t n = vove::read_some(in, buf, sizeof buf, src);
      if (n == 0) break;
      for (std::size_t done = 0; done < n;) {
        const ssize_t w = ::write(out, buf + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw vove::OSError(w < 0 ? errno : ENOSPC, dst);
        done += std::size_t(w);
      }
    }
  } catch (...) {
    ::close(in);
    ::close(out);
    throw;
  }
  ::close(in);
  if (::close(out) != 0 && errno != EINTR) throw vove::OSError(errno, dst);
  struct stat st;
  if (::stat(src.c_str(), &st) == 0) {
    ::chmod(dst.c_str(), st.st_mode & 07777);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, dst.c_str(), times, 0);
  }
}

void write_whole(const std::string& path, const std::string& data) {
  // A full disk must not leave half a file where the user's file was: the
  // new bytes go to a temporary file beside it and replace it in one rename.
  struct stat st;
  const bool had = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  vove::write_replace(path, data, had ? int(st.st_mode & 07777) : -1);
}

}  // namespace vevazizov::targets
