// Writing ZIP archives: the records every writer shares, and the writer of
// archive files (snapshots, mod packages), whose members are deflated (or
// stored when that is not smaller), with ZIP64 where sizes, offsets or counts
// need it, and UTF-8 names.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "runtime/digest.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/zipfile.h"
#include "runtime/zlib.h"

namespace vove::zip {

namespace {

constexpr std::size_t kPiece = 1 << 20;
constexpr std::uint64_t kStoreAbove = 268435456;  // 256 MiB: never deflated
// Files up to this size are read whole and deflated as one block; larger ones
// stream a piece at a time.
constexpr std::uint64_t kWhole = 8 << 20;
constexpr std::uint64_t k32 = 0xFFFFFFFFull;

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

void le(std::string& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i));
}

// The fields a member's local header and its central directory entry share,
// from the flags to the extra field's length. With ZIP64 both sizes read
// 0xFFFFFFFF and the real ones go in the extra field.
void member_fields(std::string& h, const Entry& e, bool zip64, std::uint64_t extra_len) {
  le(h, 0x0800, 2);  // names are UTF-8
  le(h, e.method, 2);
  le(h, e.time, 2);
  le(h, e.date, 2);
  le(h, e.crc, 4);
  le(h, zip64 ? k32 : e.csize, 4);
  le(h, zip64 ? k32 : e.usize, 4);
  le(h, e.name.size(), 2);
  le(h, extra_len, 2);
}

// The ZIP64 extra field: both sizes, and in the central directory the local
// header's offset too.
void zip64_extra(std::string& h, const Entry& e, bool with_offset) {
  le(h, 1, 2);
  le(h, with_offset ? 24 : 16, 2);
  le(h, e.usize, 8);
  le(h, e.csize, 8);
  if (with_offset) le(h, e.offset, 8);
}

// The end of central directory record (single disk, no comment).
void end_record(std::string& h, std::uint64_t count, std::uint64_t size, std::uint64_t at) {
  le(h, 0x06054B50, 4);
  le(h, 0, 2);
  le(h, 0, 2);
  le(h, count, 2);
  le(h, count, 2);
  le(h, size, 4);
  le(h, at, 4);
  le(h, 0, 2);
}

}  // namespace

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

void put_local_header(std::string& out, const Entry& e, bool zip64) {
  le(out, 0x04034B50, 4);
  le(out, zip64 ? 45 : 20, 2);
  member_fields(out, e, zip64, zip64 ? 20 : 0);
  out += e.name;
  if (zip64) zip64_extra(out, e, false);
}

void put_central_record(std::string& out, const Entry& e, std::uint16_t made_by) {
  const bool z = e.usize >= k32 || e.csize >= k32 || e.offset >= k32;
  const std::uint16_t needed = z ? 45 : 20;
  le(out, 0x02014B50, 4);
  le(out, made_by ? made_by : needed, 2);
  le(out, needed, 2);
  member_fields(out, e, z, z ? 28 : 0);
  le(out, 0, 2);
  le(out, 0, 2);
  le(out, 0, 2);
  le(out, 0x81A40000u, 4);
  le(out, z ? k32 : e.offset, 4);
  out += e.name;
  if (z) zip64_extra(out, e, true);
}

void put_end_records(std::string& out, std::uint64_t count, std::uint64_t size, std::uint64_t at) {
  if (count <= 65534 && at < k32) {
    end_record(out, count, size, at);
    return;
  }
  le(out, 0x06064B50, 4);
  le(out, 44, 8);
  le(out, 45, 2);
  le(out, 45, 2);
  le(out, 0, 4);
  le(out, 0, 4);
  le(out, count, 8);
  le(out, count, 8);
  le(out, size, 8);
  le(out, at, 8);
  le(out, 0x07064B50, 4);
  le(out, 0, 4);
  le(out, at + size, 8);
  le(out, 1, 4);
  // The classic record follows with every field saturated: readers take the
  // values from the ZIP64 record above.
  end_record(out, 0xFFFF, k32, k32);
}

ZipWriter::ZipWriter(const std::string& p, unsigned mode) : path(p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw OSError(errno ? errno : EACCES, p);
  out = ::fdopen(fd, "wb");
  if (!out) {
    int e = errno;
    ::close(fd);
    throw OSError(e ? e : EACCES, p);
  }
}

ZipWriter::~ZipWriter() {
  if (out) std::fclose(out);
}

void ZipWriter::write(const void* p, std::size_t n) {
  if (n && std::fwrite(p, 1, n, out) != n) throw OSError(ENOSPC, path);
  offset += n;
}

void ZipWriter::put_local(const Entry& e, bool zip64) {
  std::string h;
  put_local_header(h, e, zip64);
  write(h.data(), h.size());
}

void ZipWriter::add(const std::string& name, const std::string& data, long mtime) {
  Entry e;
  e.name = name;
  e.crc = crc32(data);
  dos_time(mtime, e.time, e.date);
  e.usize = data.size();
  std::string raw;
  bool deflated = false;
  if (data.size() <= kStoreAbove) {
    std::string z = zlib_compress(data);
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
  if (std::ferror(out)) throw OSError(ENOSPC, path);
  entries.push_back(e);
}

std::pair<std::string, std::uint64_t> ZipWriter::add_file(const std::string& name, const std::string& file,
                                                          long mtime) {
  FdCloser f{vove::open_read(file)};
  struct stat st{};
  ::fstat(f.fd, &st);
  const std::uint64_t expect = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (expect <= kWhole) {
    // Small files: one read, so the member and its digest are the same bytes.
    std::string data;
    data.resize(static_cast<std::size_t>(expect) + 1);
    std::size_t n = vove::read_some(f.fd, data.data(), data.size(), file);
    data.resize(n);
    if (n > expect) {
      // The file grew while being read: take the rest too.
      std::unique_ptr<char[]> buf(new char[kPiece]);
      while (std::size_t k = vove::read_some(f.fd, buf.get(), kPiece, file)) data.append(buf.get(), k);
    }
    add(name, data, mtime);
    return {sha1_hex(data), data.size()};
  }

  // Large files stream: the local header goes out with the sizes and CRC
  // left open and is rewritten in place once the data is through. A file
  // near 4 GiB takes ZIP64 sizes from the start, so the header's length never
  // changes on the rewrite.
  Entry e;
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
  while (std::size_t n = vove::read_some(f.fd, buf.get(), kPiece, file)) {
    sha.update(buf.get(), n);
    crc = crc32(buf.get(), n, crc);
    usize += n;
    if (deflate) {
      std::string z = deflate_piece(buf.get(), n);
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
    std::string end = deflate_end();
    write(end.data(), end.size());
    csize += end.size();
  }
  if (deflate && csize >= usize) {
    // Deflating did not pay after all: store the bytes instead, read again
    // and checked against the first read.
    if (std::fflush(out) != 0 || ::ftruncate(::fileno(out), static_cast<off_t>(data_at)) != 0 ||
        std::fseek(out, static_cast<long>(data_at), SEEK_SET) != 0)
      throw OSError(ENOSPC, path);
    offset = data_at;
    if (::lseek(f.fd, 0, SEEK_SET) != 0) throw OSError(errno ? errno : EIO, file);
    std::uint32_t crc2 = 0;
    std::uint64_t again = 0;
    while (std::size_t n = vove::read_some(f.fd, buf.get(), kPiece, file)) {
      crc2 = crc32(buf.get(), n, crc2);
      again += n;
      write(buf.get(), n);
    }
    if (crc2 != crc || again != usize) throw PyErr("OSError", "file changed while archiving: " + file);
    e.method = 0;
    csize = usize;
  }
  if (!zip64 && (usize >= k32 || csize >= k32))
    throw PyErr("OSError", "file grew past 4 GiB while archiving: " + file);
  e.crc = crc;
  e.usize = usize;
  e.csize = csize;
  // Rewrite the header with the real values, then come back to the end.
  if (std::fflush(out) != 0) throw OSError(ENOSPC, path);
  const std::uint64_t end_at = offset;
  offset = e.offset;
  if (std::fseek(out, static_cast<long>(e.offset), SEEK_SET) != 0) throw OSError(ENOSPC, path);
  put_local(e, zip64);
  if (std::fflush(out) != 0 || std::fseek(out, static_cast<long>(end_at), SEEK_SET) != 0)
    throw OSError(ENOSPC, path);
  offset = end_at;
  if (std::ferror(out)) throw OSError(ENOSPC, path);
  entries.push_back(e);
  return {sha.hex(), usize};
}

void ZipWriter::close() {
  std::string cd;
  for (const Entry& e : entries) put_central_record(cd, e);
  put_end_records(cd, entries.size(), cd.size(), offset);
  write(cd.data(), cd.size());
  std::FILE* f = out;
  out = nullptr;
  const bool bad = std::ferror(f) != 0;
  if (std::fflush(f) != 0 || bad) {
    std::fclose(f);
    throw OSError(ENOSPC, path);
  }
  if (std::fclose(f) != 0) throw OSError(ENOSPC, path);
}

}  // namespace vove::zip
