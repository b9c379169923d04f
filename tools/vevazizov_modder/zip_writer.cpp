// SHA-1 of files and the ZIP writer of snapshots and mod packages: members
// deflated (or stored when that is not smaller), ZIP64 where sizes, offsets or
// counts need it, UTF-8 names.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "runtime/errors.h"
#include "runtime/zipfile.h"
#include "runtime/zlib.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder {

namespace {

constexpr std::size_t kPiece = 1 << 20;
constexpr std::uint64_t kStoreAbove = 268435456;  // 256 MiB: never deflated
// Files up to this size are read whole and deflated as one block; larger ones
// stream a piece at a time.
constexpr std::uint64_t kWhole = 8 << 20;
constexpr std::uint64_t k32 = 0xFFFFFFFFull;

void le(std::string& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i));
}

void dos_time(long mtime, std::uint16_t& time, std::uint16_t& date) {
  std::time_t t = mtime;
  std::tm tm{};
  if (!::localtime_r(&t, &tm) || tm.tm_year + 1900 < 1980) {
    time = 0;
    date = 0x0021;
    return;
  }
  time = static_cast<std::uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
  date = static_cast<std::uint16_t>((tm.tm_year + 1900 - 1980) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to n bytes; 0 at the end; an error is an OSError naming the file.
std::size_t read_some(int fd, char* buf, std::size_t n, const std::string& path) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw vove::OSError(errno ? errno : EIO, path);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

int open_read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw vove::OSError(errno ? errno : ENOENT, path);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw vove::OSError(EISDIR, path);
  }
  return fd;
}

}  // namespace

std::string sha1_file(const std::string& path) {
  Fd f{open_read(path)};
  Sha1 s;
  std::unique_ptr<char[]> buf(new char[kPiece]);
  while (std::size_t n = read_some(f.fd, buf.get(), kPiece, path)) s.update(buf.get(), n);
  return s.hex();
}

ZipWriter::ZipWriter(const std::string& p, unsigned mode) : path(p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw vove::OSError(errno ? errno : EACCES, p);
  out = ::fdopen(fd, "wb");
  if (!out) {
    int e = errno;
    ::close(fd);
    throw vove::OSError(e ? e : EACCES, p);
  }
}

ZipWriter::~ZipWriter() {
  if (out) std::fclose(out);
}

void ZipWriter::write(const void* p, std::size_t n) {
  if (n && std::fwrite(p, 1, n, out) != n) throw vove::OSError(ENOSPC, path);
  offset += n;
}

void ZipWriter::put_local(const Ent& e, bool zip64) {
  std::string h;
  le(h, 0x04034B50, 4);
  le(h, zip64 ? 45 : 20, 2);
  le(h, 0x0800, 2);
  le(h, e.method, 2);
  le(h, e.time, 2);
  le(h, e.date, 2);
  le(h, e.crc, 4);
  le(h, zip64 ? k32 : e.csize, 4);
  le(h, zip64 ? k32 : e.usize, 4);
  le(h, e.name.size(), 2);
  le(h, zip64 ? 20 : 0, 2);
  h += e.name;
  if (zip64) {
    le(h, 1, 2);
    le(h, 16, 2);
    le(h, e.usize, 8);
    le(h, e.csize, 8);
  }
  write(h.data(), h.size());
}

void ZipWriter::add(const std::string& name, const std::string& data, long mtime) {
  Ent e;
  e.name = name;
  e.crc = vove::zip::crc32(data);
  dos_time(mtime, e.time, e.date);
  e.usize = data.size();
  std::string raw;
  bool deflated = false;
  if (data.size() <= kStoreAbove) {
    std::string z = vove::zip::zlib_compress(data);
    if (z.size() > 6) {
      raw = z.substr(2, z.size() - 6);
      deflated = !raw.empty() && raw.size() < data.size();
    }
  }
  const std::string& stored = deflated ? raw : data;
  e.method = deflated ? 8 : 0;
  e.csize = stored.size();
  e.offset = offset;
  put_local(e, e.usize >= k32 || e.csize >= k32);
  write(stored.data(), stored.size());
  if (std::ferror(out)) throw vove::OSError(ENOSPC, path);
  entries.push_back(e);
}

std::pair<std::string, std::uint64_t> ZipWriter::add_file(const std::string& name, const std::string& file,
                                                          long mtime) {
  Fd f{open_read(file)};
  struct stat st{};
  ::fstat(f.fd, &st);
  const std::uint64_t expect = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (expect <= kWhole) {
    // Small files: one read, so the member and its digest are the same bytes.
    std::string data;
    data.resize(static_cast<std::size_t>(expect) + 1);
    std::size_t n = read_some(f.fd, data.data(), data.size(), file);
    data.resize(n);
    if (n > expect) {
      // The file grew while being read: take the rest too.
      std::unique_ptr<char[]> buf(new char[kPiece]);
      while (std::size_t k = read_some(f.fd, buf.get(), kPiece, file)) data.append(buf.get(), k);
    }
    add(name, data, mtime);
    return {vove::sha1_hex(data), data.size()};
  }

  // Large files stream: the local header goes out with the sizes and CRC
  // left open and is rewritten in place once the data is through. A file
  // near 4 GiB takes ZIP64 sizes from the start, so the header's length never
  // changes on the rewrite.
  Ent e;
  e.name = name;
  dos_time(mtime, e.time, e.date);
  e.offset = offset;
  bool deflate = expect <= kStoreAbove;
  const bool zip64 = expect >= k32 - 2 * kPiece;
  e.method = deflate ? 8 : 0;
  put_local(e, zip64);
  const std::uint64_t data_at = offset;
  Sha1 sha;
  std::uint32_t crc = 0;
  std::uint64_t usize = 0, csize = 0;
  std::unique_ptr<char[]> buf(new char[kPiece]);
  bool first = true;
  while (std::size_t n = read_some(f.fd, buf.get(), kPiece, file)) {
    sha.update(buf.get(), n);
    crc = vove::zip::crc32(buf.get(), n, crc);
    usize += n;
    if (deflate) {
      std::string z = vove::zip::deflate_piece(buf.get(), n);
      if (first && z.size() >= n) {
        // Already compressed data (media, archives): the first piece tells,
        // and storing it saves deflating the rest for nothing.
        deflate = false;
        e.method = 0;
        write(buf.get(), n);
        csize += n;
      } else {
        write(z.data(), z.size());
        csize += z.size();
      }
    } else {
      write(buf.get(), n);
      csize += n;
    }
    first = false;
  }
  if (deflate) {
    std::string end = vove::zip::deflate_end();
    write(end.data(), end.size());
    csize += end.size();
  }
  if (deflate && csize >= usize) {
    // Deflating did not pay after all: store the bytes instead, read again
    // and checked against the first read.
    if (std::fflush(out) != 0 || ::ftruncate(::fileno(out), static_cast<off_t>(data_at)) != 0 ||
        std::fseek(out, static_cast<long>(data_at), SEEK_SET) != 0)
      throw vove::OSError(ENOSPC, path);
    offset = data_at;
    if (::lseek(f.fd, 0, SEEK_SET) != 0) throw vove::OSError(errno ? errno : EIO, file);
    std::uint32_t crc2 = 0;
    std::uint64_t again = 0;
    while (std::size_t n = read_some(f.fd, buf.get(), kPiece, file)) {
      crc2 = vove::zip::crc32(buf.get(), n, crc2);
      again += n;
      write(buf.get(), n);
    }
    if (crc2 != crc || again != usize) throw vove::PyErr("OSError", "file changed while archiving: " + file);
    e.method = 0;
    csize = usize;
  }
  if (!zip64 && (usize >= k32 || csize >= k32))
    throw vove::PyErr("OSError", "file grew past 4 GiB while archiving: " + file);
  e.crc = crc;
  e.usize = usize;
  e.csize = csize;
  // Rewrite the header with the real values, then come back to the end.
  if (std::fflush(out) != 0) throw vove::OSError(ENOSPC, path);
  const std::uint64_t end_at = offset;
  offset = e.offset;
  if (std::fseek(out, static_cast<long>(e.offset), SEEK_SET) != 0) throw vove::OSError(ENOSPC, path);
  put_local(e, zip64);
  if (std::fflush(out) != 0 || std::fseek(out, static_cast<long>(end_at), SEEK_SET) != 0)
    throw vove::OSError(ENOSPC, path);
  offset = end_at;
  if (std::ferror(out)) throw vove::OSError(ENOSPC, path);
  entries.push_back(e);
  return {sha.hex(), usize};
}

void ZipWriter::close() {
  std::string cd;
  for (const Ent& e : entries) {
    const bool z = e.usize >= k32 || e.csize >= k32 || e.offset >= k32;
    le(cd, 0x02014B50, 4);
    le(cd, z ? 45 : 20, 2);
    le(cd, z ? 45 : 20, 2);
    le(cd, 0x0800, 2);
    le(cd, e.method, 2);
    le(cd, e.time, 2);
    le(cd, e.date, 2);
    le(cd, e.crc, 4);
    le(cd, z ? k32 : e.csize, 4);
    le(cd, z ? k32 : e.usize, 4);
    le(cd, e.name.size(), 2);
    le(cd, z ? 28 : 0, 2);
    le(cd, 0, 2);
    le(cd, 0, 2);
    le(cd, 0, 2);
    le(cd, 0x81A40000u, 4);
    le(cd, z ? k32 : e.offset, 4);
    cd += e.name;
    if (z) {
      le(cd, 1, 2);
      le(cd, 24, 2);
      le(cd, e.usize, 8);
      le(cd, e.csize, 8);
      le(cd, e.offset, 8);
    }
  }
  const std::uint64_t n = entries.size(), d = offset, size = cd.size();
  if (n <= 65534 && d < k32) {
    le(cd, 0x06054B50, 4);
    le(cd, 0, 2);
    le(cd, 0, 2);
    le(cd, n, 2);
    le(cd, n, 2);
    le(cd, size, 4);
    le(cd, d, 4);
    le(cd, 0, 2);
  } else {
    le(cd, 0x06064B50, 4);
    le(cd, 44, 8);
    le(cd, 45, 2);
    le(cd, 45, 2);
    le(cd, 0, 4);
    le(cd, 0, 4);
    le(cd, n, 8);
    le(cd, n, 8);
    le(cd, size, 8);
    le(cd, d, 8);
    le(cd, 0x07064B50, 4);
    le(cd, 0, 4);
    le(cd, d + size, 8);
    le(cd, 1, 4);
    le(cd, 0x06054B50, 4);
    le(cd, 0, 2);
    le(cd, 0, 2);
    le(cd, 0xFFFF, 2);
    le(cd, 0xFFFF, 2);
    le(cd, k32, 4);
    le(cd, k32, 4);
    le(cd, 0, 2);
  }
  write(cd.data(), cd.size());
  std::FILE* f = out;
  out = nullptr;
  const bool bad = std::ferror(f) != 0;
  if (std::fflush(f) != 0 || bad) {
    std::fclose(f);
    throw vove::OSError(ENOSPC, path);
  }
  if (std::fclose(f) != 0) throw vove::OSError(ENOSPC, path);
}

}  // namespace vevazizov::modder
