// Unpacking of downloaded tools: ZIP, gzip-compressed tar and single gzip
// files, streamed (the archive is mapped, the output goes to disk in pieces),
// into a folder they can never write outside of. Every file is opened below
// the folder's descriptor without following a final link, and symbolic links
// from the archive are made only once every file is written, then checked by
// resolving them on disk; one that leads out is removed again. So no write
// goes through a link, and no chain of links ("a" -> ".", "a/a/b" ->
// "../../..") can reach past the folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "runtime/errors.h"
#include "runtime/zlib.h"
#include "server/base/base.h"
#include "server/install/install.h"

namespace {

// Its own type lets inflate_into pass a used-up budget on unchanged, apart from the decoder errors
// that it rewrites as a damaged archive.
struct LimitError : std::runtime_error {
  LimitError() : std::runtime_error("The archive unpacks to more than is allowed.") {}
};

// A read-only mapping of the whole archive.
struct Mapped {
  const unsigned char* p = nullptr;
  uint64_t size = 0;
  // The destructor does not run when a constructor throws, so each failure after the open closes
  // the descriptor by hand. After a successful mmap the descriptor can go at once, because the
  // mapping stays valid without it.
  explicit Mapped(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("Cannot open the download.");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw std::runtime_error("Cannot open the download.");
    }
    size = static_cast<uint64_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file leaves p null. Callers must check size
    // before they read through p.
    if (size > 0) {
      void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (m == MAP_FAILED) {
        ::close(fd);
        throw std::runtime_error("Cannot open the download.");
      }
      ::madvise(m, size, MADV_SEQUENTIAL);
      p = static_cast<const unsigned char*>(m);
    }
    ::close(fd);
  }
  ~Mapped() {
    if (p) ::munmap(const_cast<unsigned char*>(p), size);
  }
  // A copy would unmap the same pages a second time.
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
};

// Reads n bytes, at most 8, as a little-endian number, starting from the highest byte: 50 4B with
// n = 2 gives 0x4B50. It checks no bounds, so the caller must have done so.
uint64_t le(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// A short write carries on with the rest and an interrupted one is retried. A write of zero bytes
// counts as a failure, since looping on it might never end.
void write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw std::runtime_error(std::string("Could not write an unpacked file: ") + std::strerror(errno));
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// A name without a slash gives "", which stands for the unpack folder itself.
std::string parent_of(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? "" : rel.substr(0, slash);
}

// Lexically normal, or "" when the path climbs above its start.
std::string normal_inside(const std::string& path) {
  // The stack holds the folders entered so far, and ".." leaves the last one. "a/../b" ends as
  // "b", while "a/../../b" meets the second ".." with an empty stack and gives "".
  std::vector<std::string> parts;
  size_t i = 0;
  // With <= the last part is handled too: j then becomes path.size(), and i = j + 1 ends the loop.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (parts.empty()) return "";
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  // A path that comes back to its start gives ".", so that "" can mean nothing but a climb above
  // it.
  return out.empty() ? "." : out;
}

// One extraction: the folder held open, the byte budget, the links to make
// at the end.
struct Extract {
  BeneathRoot root;
  // written never exceeds limit, because count is what raises it and it checks first. The
  // subtraction in count relies on that.
  uint64_t limit;
  uint64_t written = 0;
  size_t refused = 0;  // entries left out: names or links leading out, blocked ways
  std::vector<std::pair<std::string, std::string>> links;  // (entry, target text)

  Extract(const std::string& folder, uint64_t max_bytes) : limit(max_bytes) {
    if (!beneath_root(root, folder)) throw std::runtime_error("Cannot open the unpack folder.");
  }

  // Call this before the bytes are written, so that a piece over the budget never reaches the
  // disk. Comparing with what is left, instead of adding first, keeps a huge n from wrapping
  // around.
  void count(uint64_t n) {
    if (n > limit - written) throw LimitError();
    written += n;
  }

  // No result is looked at here. Where a folder could not be made, the later open below it fails
  // and create returns -1.
  void mkdirs(const std::string& rel) {
    if (!rel.empty()) beneath_mkdirs(root, rel, 0755);
  }

  // The file for rel, created or truncated; -1 when it cannot be (a link or
  // a folder already stands there, or the way to it leaves the folder).
  int create(const std::string& rel) {
    mkdirs(parent_of(rel));
    // O_TRUNC lets a later entry with the same name replace the contents of an earlier one.
    return beneath_open(root, rel, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  }

  void link(const std::string& rel, const std::string& target) {
    // A NUL would cut the target short in symlinkat, which would then make another link than the
    // one checked here.
    if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos) {
      ++refused;
      return;
    }
    std::string dir = parent_of(rel);
    // The target is read from the folder that holds the link. For "bin/run", "../lib/run" becomes
    // "lib/run" and is kept, while "../../run" climbs out and is refused. This looks at the text
    // alone; finish_links checks again on disk, where other links count as well.
    if (normal_inside((dir.empty() ? "" : dir + "/") + target).empty()) {
      ++refused;
      return;
    }
    links.emplace_back(rel, target);
  }

  // Call this once, after the last file is written. It makes the queued links in archive order,
  // then judges them, then removes those that lead out.
  void finish_links() {
    std::vector<std::string> made;
    for (const auto& [rel, target] : links) {
      mkdirs(parent_of(rel));
      std::string name;
      int dfd = beneath_parent(root, rel, false, name);
      if (dfd < 0) continue;
      // Whatever already stands there stays: replacing a folder or a link
      // would change where links made before it lead.
      if (::symlinkat(target.c_str(), dfd, name.c_str()) == 0) made.push_back(rel);
      else ++refused;
      ::close(dfd);
    }
    // Resolved on disk, with every other link in place: a link that leads out
    // (directly or through others) goes again.
    std::vector<std::string> out;
    // The verdicts are gathered before anything is removed, since taking one link away could
    // change where another one resolves.
    for (const auto& rel : made)
      if (!beneath_inside(root, rel)) out.push_back(rel);
    for (const auto& rel : out) {
      std::string name;
      ++refused;
      int dfd = beneath_parent(root, rel, false, name);
      if (dfd < 0) continue;
      ::unlinkat(dfd, name.c_str(), 0);
      ::close(dfd);
    }
  }
};

// Inflates a raw DEFLATE stream into fd, counting against the budget.
struct FdSink {
  Extract* x;
  int fd;
  uint64_t n = 0;
  uint32_t crc = 0;
  // Called by the decoder for each piece of output. Counting comes before writing, and n and crc
  // cover just the bytes that were written. An exception from here ends the decoding.
  static void put(void* user, const char* data, size_t len) {
    auto* s = static_cast<FdSink*>(user);
    s->x->count(len);
    write_all(s->fd, data, len);
    s->crc = vove::zip::crc32(data, len, s->crc);
    s->n += len;
  }
};

// The caller keeps ownership of fd and closes it, also after a throw. out_n and out_crc are set
// only when the whole stream was decoded.
void inflate_into(Extract& x, int fd, const unsigned char* data, uint64_t size, const std::string& name,
                  uint64_t& out_n, uint32_t& out_crc) {
  FdSink sink{&x, fd};
  vove::zip::Inflate z;
  z.data = data;
  z.size = size;
  z.sink = &FdSink::put;
  z.sink_user = &sink;
  try {
    z.run_into();
    // Output that run_into leaves in z.out has not been through the sink yet. Without this call
    // the end of the file would be missing and its size and checksum wrong.
    FdSink::put(&sink, z.out.data(), z.out.size());
  } catch (const LimitError&) {
    throw;
  } catch (const vove::PyErr&) {
    throw std::runtime_error("The archive is damaged (deflate) at " + name);
  }
  out_n = sink.n;
  out_crc = sink.crc;
}

}  // namespace

// Turns a name from an archive into a relative path with "/" between its parts, or "" when it must
// not be used. "./a//b\c" gives "a/b/c". A name such as "." that comes to nothing also gives "".
std::string tools_safe_rel(const std::string& name) {
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  if (n.empty() || n[0] == '/' || (n.size() > 1 && n[1] == ':') || n.find('\0') != std::string::npos) return "";
  std::string out;
  size_t i = 0;
  while (i <= n.size()) {
    size_t j = n.find('/', i);
    if (j == std::string::npos) j = n.size();
    std::string part = n.substr(i, j - i);
    // Stricter than normal_inside: any ".." refuses the name, even a balanced one such as
    // "a/../b".
    if (part == "..") return "";
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
    i = j + 1;
  }
  // A drive letter behind "./" is one too: the name made relative must be one
  // this function accepts as it stands.
  if (out.size() > 1 && out[1] == ':') return "";
  return out;
}

// Finds the end record, walks the central directory from there and unpacks each entry through its
// local header. Links wait in x until the loop is over. A throw leaves the files written so far on
// disk.
void tools_extract_zip(const std::string& archive, const std::string& folder, uint64_t max_bytes,
                       size_t* refused) {
  Mapped m(archive);
  // The end record is 22 bytes long without its comment. This check also keeps the subtractions
  // below from wrapping and rules out a null p.
  if (m.size < 22) throw std::runtime_error("Not a zip file.");
  Extract x(folder, max_bytes);
  const unsigned char* p = m.p;
  // 65557 is the 22-byte record plus the longest comment its 16-bit length can state, 65535.
  const uint64_t tail = m.size < 65557 ? m.size : 65557;
  int64_t eocd = -1;
  // Searches backwards, so the record nearest the end is taken. The start is one too high because
  // the test lowers at before the body runs: with 100 bytes the first position looked at is 78 and
  // the last is 0.
  for (uint64_t at = m.size - 22 + 1; at-- > m.size - tail;) {
    if (p[at] == 0x50 && p[at + 1] == 0x4B && p[at + 2] == 5 && p[at + 3] == 6) {
      eocd = static_cast<int64_t>(at);
      break;
    }
  }
  if (eocd < 0) throw std::runtime_error("Not a zip file.");
  // Compares n with the room left after off, because off + n could wrap for 64-bit values from the
  // archive.
  const auto need = [&](uint64_t off, uint64_t n) {
    if (off > m.size || n > m.size - off) throw std::runtime_error("The archive is damaged (zip).");
  };
  uint64_t count = le(p + eocd + 10, 2), cd = le(p + eocd + 16, 4);
  // All ones in these fields means that the real values are in the ZIP64 end record, which a
  // 20-byte locator just before the end record points to. The second test keeps those 20 bytes
  // inside the mapping. Without a locator the short values stand.
  if ((count == 0xFFFF || cd == 0xFFFFFFFF) && static_cast<uint64_t>(eocd) >= m.size - tail + 20) {
    const unsigned char* loc = p + eocd - 20;
    if (loc[0] == 0x50 && loc[1] == 0x4B && loc[2] == 6 && loc[3] == 7) {
      uint64_t z64 = le(loc + 8, 8);
      need(z64, 56);
      count = le(p + z64 + 32, 8);
      cd = le(p + z64 + 48, 8);
    }
  }
  uint64_t at = cd;
  for (uint64_t i = 0; i < count; ++i) {
    // A count larger than the directory ends here with an error, as soon as a record would run
    // past the file.
    need(at, 46);
    const unsigned char* h = p + at;
    if (!(h[0] == 0x50 && h[1] == 0x4B && h[2] == 1 && h[3] == 2))
      throw std::runtime_error("The archive is damaged (zip directory).");
    const unsigned method = static_cast<unsigned>(le(h + 10, 2));
    const uint32_t crc = static_cast<uint32_t>(le(h + 16, 4));
    uint64_t csize = le(h + 20, 4), usize = le(h + 24, 4);
    const uint64_t nlen = le(h + 28, 2), xlen = le(h + 30, 2), clen = le(h + 32, 2);
    const uint32_t attrs = static_cast<uint32_t>(le(h + 38, 4));
    uint64_t local = le(h + 42, 4);
    need(at + 46, nlen + xlen);
    const std::string name(reinterpret_cast<const char*>(h + 46), nlen);
    // Extra fields are blocks of a 2-byte id, a 2-byte length and the data. A block that claims
    // more than is left ends the scan.
    for (uint64_t e = 0; e + 4 <= xlen;) {
      const unsigned char* b = h + 46 + nlen + e;
      const uint64_t id = le(b, 2), len = le(b + 2, 2);
      if (e + 4 + len > xlen) break;
      if (id == 1) {
        uint64_t o = 4;
        // The ZIP64 block holds values just for the fields that are all ones, in this fixed order.
        // If usize and csize are and local is not, usize is read at b + 4, csize at b + 12, and
        // local keeps its value.
        for (uint64_t* f : {&usize, &csize, &local}) {
          if (*f != 0xFFFFFFFF) continue;
          if (o + 8 > 4 + len) break;
          *f = le(b + o, 8);
          o += 8;
        }
      }
      e += 4 + len;
    }
    // Moves on before any of the continues below, so that a skipped entry cannot hold the loop at
    // the same record.
    at += 46 + nlen + xlen + clen;

    const std::string rel = tools_safe_rel(name);
    if (rel.empty()) {
      ++x.refused;
      continue;
    }
    // back() needs a name that is not empty, which holds here because an empty one gave an empty
    // rel above.
    if (name.back() == '/' || name.back() == '\\') {
      x.mkdirs(rel);
      continue;
    }
    need(local, 30);
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // so the start of the data must be worked out from these.
    const uint64_t data = local + 30 + le(p + local + 26, 2) + le(p + local + 28, 2);
    need(data, csize);
    // The upper half of the attributes holds the Unix mode when the archive records one. Type
    // 0120000 is a symbolic link, whose target is the entry's data.
    const uint32_t unix_mode = attrs >> 16;
    if ((unix_mode & 0170000) == 0120000 && method == 0) {
      if (csize > 4096) {
        ++x.refused;
        continue;
      }
      x.link(rel, std::string(reinterpret_cast<const char*>(p + data), csize));
      continue;
    }
    if (method != 0 && method != 8) throw std::runtime_error("Unsupported zip compression in " + name);
    int fd = x.create(rel);
    if (fd < 0) {
      ++x.refused;
      continue;
    }
    uint64_t got = 0;
    uint32_t got_crc = 0;
    try {
      if (method == 0) {
        x.count(csize);
        write_all(fd, reinterpret_cast<const char*>(p + data), csize);
        got = csize;
        got_crc = vove::zip::crc32(p + data, csize);
      } else {
        inflate_into(x, fd, p + data, csize, name, got, got_crc);
      }
    } catch (...) {
      ::close(fd);
      throw;
    }
    // Without a recorded mode the name decides: "tool/bin/run.sh" is executable for its folder and
    // "tool" for having no dot, while "lib/notes.txt" gets 0644.
    mode_t mode;
    if (unix_mode != 0) {
      mode = (unix_mode & 0111) ? 0755 : 0644;
    } else {
      const std::string dir = parent_of(rel);
      const std::string base = rel.substr(dir.empty() ? 0 : dir.size() + 1);
      const bool in_bin = dir == "bin" || (dir.size() > 4 && dir.compare(dir.size() - 4, 4, "/bin") == 0);
      mode = in_bin || base.find('.') == std::string::npos ? 0755 : 0644;
    }
    ::fchmod(fd, mode);
    ::close(fd);
    // The directory's sizes and checksum vouch for each entry: an entry that
    // decodes to other bytes is damage (or a bomb declaring less than it
    // holds), not a file to keep.
    if (got != usize || got_crc != crc) throw std::runtime_error("The archive is damaged (zip) at " + name);
  }
  // Done after the last create, so that no file is opened while a link from this archive is in
  // place.
  x.finish_links();
  // Set on success only; after a throw the caller's value is unchanged.
  if (refused) *refused = x.refused;
}

// Decodes the gzip members one after another into a single output stream. max_bytes limits their
// sum, since total runs on across members. The sink may already have received data when this
// throws.
void tools_gunzip(const std::string& archive, const std::function<void(const char*, size_t)>& sink,
                  uint64_t max_bytes) {
  Mapped m(archive);
  const unsigned char* in = m.p;
  const uint64_t size = m.size;
  uint64_t pos = 0, total = 0;
  struct Ctx {
    const std::function<void(const char*, size_t)>* sink;
    uint64_t* total;
    uint64_t limit;
    static void put(void* user, const char* data, size_t n) {
      auto* c = static_cast<Ctx*>(user);
      if (n > c->limit - *c->total) throw LimitError();
      *c->total += n;
      (*c->sink)(data, n);
    }
  } ctx{&sink, &total, max_bytes};
  const auto damaged = [] { return std::runtime_error("The archive is damaged (gzip)."); };
  bool first = true;
  while (pos < size) {
    // A member starts with at least 10 bytes: the two magic bytes, then 8 for deflate. If the
    // first one lacks them, the file is not gzip at all.
    if (size - pos < 10 || in[pos] != 0x1F || in[pos + 1] != 0x8B || in[pos + 2] != 8) {
      if (first) throw damaged();
      break;  // padding or trailing bytes after the last member
    }
    first = false;
    const unsigned flags = in[pos + 3];
    pos += 10;
    if (flags & 0x04) {
      if (size - pos < 2) throw damaged();
      // The length is little-endian: bytes 05 01 give 5 + 256 = 261 bytes to skip.
      const uint64_t xlen = in[pos] | in[pos + 1] << 8;
      pos += 2;
      if (size - pos < xlen) throw damaged();
      pos += xlen;
    }
    // The file name (0x08) and the comment (0x10) each end in a NUL and come in this order when
    // both are present.
    for (unsigned flag : {0x08u, 0x10u}) {
      if (!(flags & flag)) continue;
      while (pos < size && in[pos] != 0) ++pos;
      if (pos >= size) throw damaged();
      ++pos;
    }
    if (flags & 0x02) {
      if (size - pos < 2) throw damaged();
      pos += 2;
    }
    vove::zip::Inflate z;
    z.data = in + pos;
    // The header does not say how long the compressed data is, so the decoder gets all that is
    // left, and z.pos tells afterwards where it stopped.
    z.size = size - pos;
    z.sink = &Ctx::put;
    z.sink_user = &ctx;
    try {
      z.run_into();
      Ctx::put(&ctx, z.out.data(), z.out.size());
    } catch (const vove::PyErr&) {
      // A cut download is damage too: unpacking half a tool and calling it
      // installed would be a failure reported as success.
      throw damaged();
    }
    pos += z.pos;
    // Each member ends in an 8-byte trailer, so a file that stops short of it was cut off.
    if (size - pos < 8) throw damaged();
    pos += 8;
    while (pos < size && in[pos] == 0) ++pos;
  }
}

void tools_extract_gz_single(const std::string& archive, const std::string& target, uint64_t max_bytes) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
  // The limit is left open here because tools_gunzip enforces max_bytes itself and nothing on this
  // path calls x.count.
  Extract x(folder, UINT64_MAX);
  int fd = x.create(name);
  if (fd < 0) throw std::runtime_error("Could not write " + target);
  try {
    tools_gunzip(archive, [&](const char* d, size_t n) { write_all(fd, d, n); }, max_bytes);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::fchmod(fd, 0755);
  ::close(fd);
}

namespace {

// The incremental tar parser: fed decompressed bytes in any pieces.
struct TarReader {
  Extract& x;
  // Bytes not yet used, at most part of a header between two calls of feed.
  std::string pending;
  // Names too long for a header arrive as the data of an entry of their own and wait here for a
  // following header.
  std::string long_name, pax_path, long_link;
  int64_t remaining = 0, to_skip = 0;
  int out = -1;
  int mode = 0;
  bool discard = false;
  // What meta is being collected for: 1 a long name, 2 pax records, 3 a long link target, 0 an
  // ordinary entry.
  int meta_kind = 0;
  std::string meta;

  explicit TarReader(Extract& e) : x(e) {}
  // When feed throws in the middle of a file, this is what closes it.
  ~TarReader() {
    if (out >= 0) ::close(out);
  }

  // A field that fills its whole width has no NUL at its end, so n must bound the scan.
  static std::string field(const char* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != '\0') ++len;
    return std::string(p, len);
  }
  // Skips spaces and stops at the first other character that is not an octal digit: "0000644"
  // gives 6 * 64 + 4 * 8 + 4 = 420. It returns -1 rather than overflow.
  static int64_t octal(const char* p, size_t n) {
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (p[i] == ' ') continue;
      if (p[i] < '0' || p[i] > '7') break;
      if (v > (INT64_MAX >> 3)) return -1;
      v = v * 8 + (p[i] - '0');
    }
    return v;
  }

  // Runs when the last data byte of an entry has been taken, or straight from header when there is
  // none.
  void finish_entry() {
    if (meta_kind == 1 || meta_kind == 3) {
      std::string text = meta.substr(0, meta.find('\0'));
      (meta_kind == 1 ? long_name : long_link) = text;
    } else if (meta_kind == 2) {
      // A pax record is "length key=value" and a newline, and the length counts the whole record
      // with its own digits. In "12 path=a/b" plus newline, sp is 2, the text is the 9 bytes from
      // 3 on, and the next record starts at 12.
      size_t i = 0;
      while (i < meta.size()) {
        size_t sp = meta.find(' ', i);
        if (sp == std::string::npos) break;
        long long len = std::atoll(meta.substr(i, sp - i).c_str());
        if (len < 1 || static_cast<size_t>(len) > meta.size() - i) break;
        std::string rec = meta.substr(sp + 1, i + static_cast<size_t>(len) - sp - 1);
        if (!rec.empty() && rec.back() == '\n') rec.pop_back();
        size_t eq = rec.find('=');
        if (eq != std::string::npos) {
          std::string key = rec.substr(0, eq);
          if (key == "path") pax_path = rec.substr(eq + 1);
          if (key == "linkpath") long_link = rec.substr(eq + 1);
        }
        i += static_cast<size_t>(len);
      }
    } else if (out >= 0) {
      ::fchmod(out, (mode & 0111) ? 0755 : 0644);
      ::close(out);
      out = -1;
    }
    meta_kind = 0;
    meta.clear();
  }

  void header(const char* h) {
    std::string name = field(h, 100);
    const std::string prefix = field(h + 345, 155);
    // The prefix field exists in the ustar layout only; in other headers those bytes may mean
    // something else. "pkg/lib" and "a.txt" join to "pkg/lib/a.txt".
    if (!prefix.empty() && std::memcmp(h + 257, "ustar", 5) == 0) name = prefix + "/" + name;
    if (!long_name.empty()) {
      name = long_name;
      long_name.clear();
    }
    // Comes last, so a pax path wins over both the long name and the header's own name.
    if (!pax_path.empty()) {
      name = pax_path;
      pax_path.clear();
    }
    std::string link = field(h + 157, 100);
    if (!long_link.empty()) {
      link = long_link;
      long_link.clear();
    }
    const int64_t size = octal(h + 124, 12);
    if (size < 0) throw std::runtime_error("The archive is damaged (tar).");
    mode = static_cast<int>(octal(h + 100, 8));
    remaining = size;
    // Data is padded to full 512-byte blocks: size 700 leaves 324 bytes to skip, and 1024 leaves
    // none.
    to_skip = (512 - size % 512) % 512;
    meta.clear();
    discard = false;
    const char type = h[156];
    if (type == 'L' || type == 'K' || type == 'x') {
      meta_kind = type == 'L' ? 1 : type == 'K' ? 3 : 2;
      // Names and headers are small; a huge one is an attack on memory.
      if (size > (1 << 20)) throw std::runtime_error("The archive is damaged (tar).");
      // feed finishes an entry when remaining falls to zero, which cannot happen for one that
      // starts at zero.
      if (size == 0) finish_entry();
      return;
    }
    meta_kind = 0;
    const std::string rel = tools_safe_rel(name);
    // Starts as true, so that the data of a refused name or of a type not handled here is read
    // past without being written.
    discard = true;
    if (!rel.empty()) {
      // Type 7 and the NUL of old archives are regular files as well.
      if (type == '0' || type == '7' || type == '\0') {
        out = x.create(rel);
        discard = out < 0;
      } else if (type == '2') {
        x.link(rel, link);
      } else if (type == '5') {
        x.mkdirs(rel);
      }
    }
    if (size == 0) finish_entry();
  }

  void feed(const char* data, size_t n) {
    pending.append(data, n);
    size_t at = 0;
    while (at < pending.size()) {
      const size_t avail = pending.size() - at;
      if (remaining > 0) {
        const size_t take = static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(avail)));
        if (meta_kind != 0) {
          meta.append(pending, at, take);
        } else if (!discard && out >= 0) {
          // Data that is thrown away does not count here; the stream limit in tools_extract_targz
          // covers it.
          x.count(take);
          write_all(out, pending.data() + at, take);
        }
        at += take;
        remaining -= static_cast<int64_t>(take);
        if (remaining == 0) finish_entry();
      } else if (to_skip > 0) {
        const size_t take = static_cast<size_t>(std::min<int64_t>(to_skip, static_cast<int64_t>(avail)));
        at += take;
        to_skip -= static_cast<int64_t>(take);
      } else {
        // Part of a header waits for more input: after a piece of 300 bytes nothing is parsed, and
        // the next 212 complete the block.
        if (avail < 512) break;
        const char* h = pending.data() + at;
        at += 512;
        // Blocks of zeros, which mark the end of an archive, are passed over instead of stopping
        // the parser.
        bool zero = true;
        for (int i = 0; i < 512 && zero; ++i) zero = h[i] == 0;
        if (!zero) header(h);
      }
    }
    pending.erase(0, at);
  }
};

}  // namespace

void tools_extract_targz(const std::string& archive, const std::string& folder, uint64_t max_bytes) {
  Extract x(folder, max_bytes);
  {
    TarReader r(x);
    // Headers and skipped entries are not files, but decoding them still
    // costs: the stream may not grow far past the budget either.
    const uint64_t stream_cap = max_bytes > UINT64_MAX / 2 ? UINT64_MAX : max_bytes * 2 + (1 << 20);
    tools_gunzip(archive, [&](const char* d, size_t n) { r.feed(d, n); }, stream_cap);
    // The stream ended inside an entry, so the last file is incomplete.
    if (r.remaining > 0 || r.out >= 0) throw std::runtime_error("The archive is damaged (tar).");
  }
  x.finish_links();
}

std::vector<std::string> tools_glob_dirs(const std::string& base, const std::string& pattern) {
  std::vector<std::string> list{base};
  size_t i = 0;
  while (i <= pattern.size()) {
    size_t j = pattern.find('/', i);
    if (j == std::string::npos) j = pattern.size();
    const std::string part = pattern.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    std::vector<std::string> next;
    for (const std::string& dir : list) {
      // The star works only as a whole part; "jdk*" is looked up as a literal name. Matches come
      // in the order readdir gives them, which is not sorted.
      if (part == "*") {
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        while (dirent* e = ::readdir(d)) {
          const std::string n = e->d_name;
          if (n == "." || n == "..") continue;
          struct stat st {};
          // stat follows links, so a link to a folder counts as a folder.
          if (::stat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) next.push_back(dir + "/" + n);
        }
        ::closedir(d);
      } else {
        struct stat st {};
        if (::stat((dir + "/" + part).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) next.push_back(dir + "/" + part);
      }
    }
    list = std::move(next);
  }
  return list;
}
