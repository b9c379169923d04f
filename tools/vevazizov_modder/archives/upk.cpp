// `qv upk`: the uncompressed image of a fully LZO-compressed Unreal Engine 3
// package (summary and chunk table kept as stored, for UELib), and clearing
// its CompressionFlags field.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstdlib>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/archives/archives.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder::upk {

const char* const DOC =
    "Decompress a fully-compressed, LZO-compressed Unreal Engine 3 .upk "
    "(reverse-engineering/references/ue3-packages).\n"
    "\n"
    "    qv upk unpack DishonoredGame.upk DishonoredGame.fixed.upk            # prints the CompressionFlags offset\n"
    "    qv upk clear-flags DishonoredGame.fixed.upk 0x79                     # then UELib's Deserialize reads the "
    "exports\n"
    "    qv upk unpack in.upk out.upk --clear-flags                           # both at once\n"
    "\n"
    "Only LZO (CompressionFlags 2) is handled; for zlib (1) or LZX (4) use Brannoc's Unreal Package Decompressor, "
    "which\n"
    "also writes a package other tools load (this output keeps the summary and chunk table: input for UELib).\n"
    "Work on copies outside the game folder.\n";

namespace {

constexpr std::uint32_t TAG = 0x9E2A83C1u;
// Real packages use 128 KiB blocks; anything beyond this is a hostile header.
constexpr std::int64_t MAX_BLOCK = 16777216;

std::uint32_t u32(std::string_view d, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(d.data()) + at;
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::int32_t s32(std::string_view d, std::uint64_t at) { return static_cast<std::int32_t>(u32(d, at)); }
std::uint32_t u16(std::string_view d, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(d.data()) + at;
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

std::string hex(std::uint64_t v, bool upper8 = false) {
  char b[32];
  std::snprintf(b, sizeof b, upper8 ? "%08llX" : "%llx", static_cast<unsigned long long>(v));
  return b;
}

std::string chunk_msg(std::size_t i, const std::string& rest) { return "chunk " + std::to_string(i) + rest; }
std::string block_msg(std::size_t i, std::int64_t j, const std::string& rest) {
  return "chunk " + std::to_string(i) + " block " + std::to_string(j) + rest;
}

bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(vove::locked_target(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One chunk's layout, checked against the file before anything is allocated.
struct Chunk {
  std::uint64_t table = 0;  // first block record
  std::int64_t blocks = 0;
};

// Checks every chunk header and block table against the file, so that sizes
// from a crafted header never decide an allocation. The messages are those
// of the decoding pass; the order of checks within a chunk is the same.
std::vector<Chunk> check_chunks(std::string_view data, const std::vector<Rec>& recs) {
  const std::uint64_t size = data.size();
  std::vector<Chunk> out;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const std::uint64_t c = recs[i].compressed_offset;
    if (c + 16 > size) die(chunk_msg(i, ": header past the end of the file"));
    if (u32(data, c) != TAG) die(chunk_msg(i, ": bad tag " + hex(u32(data, c), true) + " at 0x" + hex(c)));
    std::int64_t bs = s32(data, c + 4);
    if (bs == 0) bs = 131072;
    if (bs < 0 || bs > MAX_BLOCK) die(chunk_msg(i, ": bad block size"));
    const std::int64_t total = s32(data, c + 12);
    const std::int64_t blocks = total >= 1 ? (total + bs - 1) / bs : 0;
    std::uint64_t pos = c + 16 + 8 * std::uint64_t(blocks);
    std::uint64_t sum = 0;
    for (std::int64_t j = 0; j < blocks; ++j) {
      if (c + 16 + 8 * std::uint64_t(j + 1) > size) die(chunk_msg(i, ": block table past the end of the file"));
      const std::int64_t cs = s32(data, c + 16 + 8 * j);
      const std::int64_t us = s32(data, c + 20 + 8 * j);
      if (cs < 0 || us < 0 || pos + std::uint64_t(cs) > size) die(block_msg(i, j, ": past the end of the file"));
      if (us > bs)
        die(block_msg(i, j, ": uncompressed size " + std::to_string(us) + " is above the block size " +
                                std::to_string(bs)));
      pos += std::uint64_t(cs);
      sum += std::uint64_t(us);
    }
    // The decoded chunk is exactly its blocks' sizes (a block of another length
    // fails), so a record that disagrees fails the same way after decoding.
    if (sum != recs[i].uncompressed_size)
      die(chunk_msg(i, ": decompressed " + std::to_string(sum) + " expected " +
                           std::to_string(recs[i].uncompressed_size)));
    out.push_back({c + 16, blocks});
  }
  return out;
}

// The package mapped read-only: decoding reads it in place, and the pages
// of each chunk are handed back once it is done, so memory stays near one
// block however large the package is.
struct Mapped {
  const char* base = nullptr;
  std::size_t size = 0;
  explicit Mapped(const std::string& path) {
    const int fd = vove::open_read(path);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      throw vove::OSError(e, path);
    }
    size = static_cast<std::size_t>(st.st_size);
    if (size > 0) {
      void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        const int e = errno;
        ::close(fd);
        throw vove::OSError(e, path);
      }
      base = static_cast<const char*>(p);
      ::madvise(p, size, MADV_SEQUENTIAL);
    }
    ::close(fd);
  }
  ~Mapped() {
    if (base) ::munmap(const_cast<char*>(base), size);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  std::string_view view() const { return {base ? base : "", size}; }
  // Drops the pages below `end` from this process (they stay in the page cache).
  void release(std::uint64_t end) const {
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    end -= end % page;
    if (base && end > 0) ::madvise(const_cast<char*>(base), end, MADV_DONTNEED);
  }
};

}  // namespace

ChunkTable find_chunk_table(std::string_view data) {
  const std::uint64_t size = data.size();
  for (std::uint64_t i = 64; i <= 1023; ++i) {
    if (i + 8 > size) break;
    const std::uint32_t flags = u32(data, i);
    if (flags != 1 && flags != 2 && flags != 4) continue;
    const std::uint32_t n = u32(data, i + 4);
    if (n < 1 || n > 8191) continue;
    if (i + 8 + 16 * std::uint64_t(n) > size) continue;
    std::vector<Rec> recs(n);
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::uint64_t at = i + 8 + 16 * std::uint64_t(k);
      recs[k] = {u32(data, at), u32(data, at + 4), u32(data, at + 8), u32(data, at + 12)};
    }
    bool ok = true;
    std::uint64_t csum = recs[0].compressed_size;
    for (std::uint32_t k = 1; k < n && ok; ++k) {
      const Rec& p = recs[k - 1];
      ok = std::uint64_t(p.uncompressed_offset) + p.uncompressed_size == recs[k].uncompressed_offset &&
           std::uint64_t(p.compressed_offset) + p.compressed_size == recs[k].compressed_offset;
      csum += recs[k].compressed_size;
    }
    if (!ok || recs[0].compressed_offset + csum > size + 8) continue;
    return {i, n, std::move(recs)};
  }
  die("could not locate the compressed chunk table");
}

void clear_flags(const std::string& path, unsigned long offset) {
  // Held from the read to the rename, so that runs at once on one package
  // each keep the other's change.
  const vove::LockFile lock =
      vove::lock_in_place(path, path, [](const std::string& message) { die(message); }, "qv upk command");
  std::string data = slurp(path);
  if (data.empty() && !is_regular(path)) die("no such file: " + path);
  if (data.size() < 4 || offset > data.size() - 4)
    die("offset 0x" + hex(offset) + " is past the end of " + path);
  for (int k = 0; k < 4; ++k) data[offset + k] = '\0';
  spit_replace(path, data);
  vove::out(vove::control_escape_text("cleared CompressionFlags@0x" + hex(offset) + " in " + path + "\n"));
}

namespace {

// Writes the image in order as it is decoded: the chunks follow the summary
// and one another without gaps (the table was found that way), so it never
// has to be held whole. A failure removes the partial file and leaves dst as
// it was. flags_at, when not 0, is where the CompressionFlags field is
// cleared in the summary on the way (saving a read of the whole image back).
void write_image(std::string_view data, const Mapped& map, const std::vector<Rec>& recs,
                 const std::vector<Chunk>& chunks, const std::string& dst, std::uint64_t flags_at) {
  vove::ReplaceFile out(dst);
  std::string head(data.substr(0, recs[0].uncompressed_offset));
  if (flags_at) head.replace(flags_at, 4, 4, '\0');
  out.write(head.data(), head.size());
  const auto* raw = reinterpret_cast<const unsigned char*>(data.data());
  std::string block;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    std::uint64_t pos = chunks[i].table + 8 * std::uint64_t(chunks[i].blocks);
    for (std::int64_t j = 0; j < chunks[i].blocks; ++j) {
      const std::uint64_t rec = chunks[i].table + 8 * std::uint64_t(j);
      const std::size_t cs = static_cast<std::size_t>(s32(data, rec));
      const std::size_t us = static_cast<std::size_t>(s32(data, rec + 4));
      if (block.size() < us) block.resize(us);
      std::string err;
      std::size_t got = us;
      const bool ok = lzo1x_decode(raw + pos, cs, block.data(), us, got, err);
      if (got != us) die(block_msg(i, j, ": got " + std::to_string(got) + " expected " + std::to_string(us)));
      if (!ok) die(block_msg(i, j, ": LZO error: " + err));
      out.write(block.data(), us);
      pos += cs;
    }
    map.release(pos);
  }
  out.commit();
}

}  // namespace

void unpack(const std::string& src, const std::string& dst, bool clear) {
  if (!is_regular(src)) die("no such file: " + src);
  const Mapped map(src);
  const std::string_view data = map.view();
  if (data.size() < 8) die("not a UE3 package (too short)");
  if (u32(data, 0) != TAG) die("not a UE3 package (tag " + hex(u32(data, 0), true) + ")");
  const ChunkTable table = find_chunk_table(data);
  const std::uint64_t F = table.flags_offset;
  const std::uint32_t flags = u32(data, F);
  if (flags != 2)
    die("CompressionFlags=" + std::to_string(flags) +
        ": only LZO (2) is handled here; use Brannoc's decompress for zlib (1) or LZX (4) packages");
  const std::vector<Rec>& recs = table.chunks;
  const std::uint64_t total = std::uint64_t(recs.back().uncompressed_offset) + recs.back().uncompressed_size;
  if (total > 4294967296ull) die("uncompressed size " + std::to_string(total) + " is implausible");
  vove::out(vove::control_escape_text("version=" + std::to_string(u16(data, 4)) + "/" + std::to_string(u16(data, 6)) +
            " compressionFlags=2@0x" + hex(F) + " chunks=" + std::to_string(table.count) + " table@0x" +
            hex(F + 8) + " uncompressed=" + std::to_string(total) + "\n"));
  const std::uint64_t h = recs[0].uncompressed_offset;
  if (data.size() < h || total < h) die("chunk table points past the end of the file");
  const std::vector<Chunk> chunks = check_chunks(data, recs);
  for (std::size_t i = 0; i < recs.size(); ++i)
    if (std::uint64_t(recs[i].uncompressed_offset) + recs[i].uncompressed_size > total)
      die(chunk_msg(i, ": past the end of the output"));

  // Folders made for the output go again when decoding fails, as if nothing
  // had been written.
  std::vector<std::string> made;
  for (std::string d = vove::dirname(dst); !d.empty() && d != "/" && d != "." && !vove::exists(d);
       d = vove::dirname(d))
    made.push_back(d);
  make_parents(dst);
  const bool clear_here = clear && F + 4 <= h;
  try {
    write_image(data, map, recs, chunks, dst, clear_here ? F : 0);
  } catch (...) {
    for (const std::string& d : made) ::rmdir(d.c_str());
    throw;
  }
  std::string line = "wrote " + dst + " " + std::to_string(total) + " (set CompressionFlags@0x" + hex(F) +
                     " to 0 for UELib";
  line += clear ? ": done, --clear-flags)" : ": `qv upk clear-flags " + dst + " 0x" + hex(F) + "`)";
  vove::out(vove::control_escape_text(line + "\n"));
  if (clear_here)
    vove::out(vove::control_escape_text("cleared CompressionFlags@0x" + hex(F) + " in " + dst + "\n"));
  else if (clear)
    clear_flags(dst, F);
}

void reg(vove::Parser& p) {
  vove::Parser& g = group_parser(p, "upk", DOC, "Unreal Engine 3: decompress LZO .upk packages for UELib");
  vove::Parser& u = g.sub("unpack");
  u.help = "decompress an LZO-compressed .upk";
  u.pos("src");
  u.pos("dst");
  u.opt({"--clear-flags"}).store_true().help = "also zero the CompressionFlags dword in the output";
  vove::Parser& c = g.sub("clear-flags");
  c.help = "zero ONLY the CompressionFlags dword at an offset (keeps the chunk table)";
  c.pos("file");
  c.pos("offset");
}

int main_(const vove::Val& args) {
  const std::string cmd = vove::S(args, "cmd");
  if (cmd == "clear-flags") {
    const std::string typed = vove::S(args, "offset");
    const std::string text = vove::lower(typed);
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // strtoull skips leading blanks itself; the rest must be digits to the end.
    std::size_t k = 0;
    while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    const bool digits = k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]));
    if (!digits || errno == ERANGE || end != text.c_str() + text.size() || text.find('\0') != std::string::npos)
      die("bad offset: " + typed + " (decimal or 0x hex)");
    clear_flags(vove::S(args, "file"), static_cast<unsigned long>(v));
  } else if (cmd == "unpack") {
    unpack(vove::S(args, "src"), vove::S(args, "dst"), vove::truthy(vove::get(args, "clear_flags")));
  }
  return 0;
}

}  // namespace vevazizov::modder::upk
