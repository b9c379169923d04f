// VOZ2 files inside bigger files: found by streaming the container in 8 MiB
// chunks, extracted, and put back at the same offset at the same size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/graphics/graphics.h"

namespace vevazizov::console_voz2 {

using console_common::cfmt;
using vove::Val;

namespace {

// One container opened for reading, closed with the object.
struct RFile {
  std::FILE* f = nullptr;
  explicit RFile(const std::string& path) {
    // Only a regular file, opened without waiting for a FIFO's writer.
    const int fd = vove::open_read(path);
    f = ::fdopen(fd, "rb");
    if (!f) {
      // A failed fdopen leaves the descriptor open and ours to close. errno is saved first because
      // close may change it.
      const int e = errno;
      ::close(fd);
      throw vove::OSError(e, path);
    }
  }
  ~RFile() {
    if (f) std::fclose(f);
  }
  // A copy would close the same FILE a second time.
  RFile(const RFile&) = delete;
  RFile& operator=(const RFile&) = delete;
  void seek(long long offset) {
    if (offset < 0 || ::fseeko(f, off_t(offset), SEEK_SET) != 0)
      throw vove::PyErr("OSError", "[Errno 22] Invalid argument");
  }
  std::string read(long long n) {
    if (n < 1) return {};
    std::string buf(std::size_t(n), '\0');
    // The string is cut to what was really read, so a short result means the file ended or the
    // read failed. Callers check the size before they use the bytes.
    buf.resize(std::fread(buf.data(), 1, std::size_t(n), f));
    return buf;
  }
};

// One VOZ2 file found in a container. size covers the file header and all pictures, so offset +
// size is the first byte after it.
struct Blob {
  long long offset = 0, size = 0;
  Header header;
  std::vector<Picture> pictures;
};

long long file_size(const std::string& path) {
  struct stat st{};
  // A failed stat gives 0, which makes find_blobs skip its loop.
  return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

bool regular(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Walks the picture headers first, 48 bytes at a time, to learn the full size and drop chance
// matches cheaply. Only a chain that fits inside the container is then read whole and parsed.
std::optional<Blob> probe(RFile& file, long long offset, long long size, int align_id, long long count) {
  // The file header takes 16 bytes, or 128 when align_id is 1. blob starts at that length and
  // grows by each picture: two pictures of 1088 bytes after a short header make 2192.
  long long pos = offset + (align_id == 1 ? 128 : 16), blob = align_id == 1 ? 128 : 16;
  // Bits per pixel by image type. Entry 0 is a filler, since types outside 1 to 5 are refused
  // before the lookup.
  static constexpr long long BPP[6] = {0, 16, 24, 32, 4, 8};
  for (long long i = 0; i < count; ++i) {
    if (pos + 48 > size) return std::nullopt;
    file.seek(pos);
    const std::string h = file.read(48);
    if (h.size() < 48) return std::nullopt;
    const long long total = console_common::le32(h, 0), clut = console_common::le32(h, 4),
                    image = console_common::le32(h, 8), hsize = console_common::le16(h, 12);
    const int type = std::uint8_t(h[19]);
    const long long w = console_common::le16(h, 20), ht = console_common::le16(h, 22);
    // total may be larger than its three parts but not smaller. As the header is at least 48
    // bytes, this also ensures that pos moves forward with every picture.
    if (type < 1 || type > 5 || hsize < 48 || w == 0 || ht == 0 || total < clut + hsize + image) return std::nullopt;
    if (pos + total > size) return std::nullopt;
    // Rounds the pixel bits up to whole bytes: a 5x3 picture at 4 bits needs 60 bits, so 8 bytes.
    // More image data than that is accepted.
    if (image < (w * ht * BPP[type] + 7) / 8) return std::nullopt;
    blob += total;
    pos += total;
  }
  file.seek(offset);
  const std::string bytes = file.read(blob);
  // While scanning, a blob that does not parse is just not a match, so this error becomes an empty
  // result. Other exceptions, such as read errors, still reach the caller.
  try {
    auto parsed = parse_voz2(bytes, 0, "blob");
    return Blob{offset, blob, parsed.first, std::move(parsed.second)};
  } catch (const console_common::InputError&) {
    return std::nullopt;
  }
}

std::vector<Blob> find_blobs(const std::string& path, long long limit) {
  const long long size = file_size(path);
  RFile file(path);
  std::vector<Blob> blobs;
  std::string carry;
  // floor is the end of the last accepted blob. Matches before it lie inside that blob and are
  // skipped, also when the blob runs on into later chunks.
  long long at = 0, floor = 0;
  while (at < size) {
    // Needed in every round, because reading headers and probing moves the position of the same
    // file.
    file.seek(at);
    const std::string chunk = file.read(8388608);
    if (chunk.empty()) break;
    const std::string buf = carry + chunk;
    // File offset of the first byte in buf. For the second full chunk that is 8388608 - 3 =
    // 8388605.
    const long long base = at - (long long)carry.size();
    for (std::size_t i = buf.find(MAGIC); i != std::string::npos; i = buf.find(MAGIC, i + 1)) {
      const long long off = base + (long long)i;
      if (off < floor) continue;
      file.seek(off);
      const std::string head = file.read(16);
      if (head.size() < 16) continue;
      const int align_id = std::uint8_t(head[5]);
      const long long count = console_common::le16(head, 6);
      // A cheap filter before probe. The upper limit also bounds how many picture headers a chance
      // match can make it read.
      if (align_id > 1 || count < 1 || count > 4096) continue;
      if (std::optional<Blob> b = probe(file, off, size, align_id, count)) {
        blobs.push_back(std::move(*b));
        // A limit of 0 means no limit.
        if (limit != 0 && (long long)blobs.size() >= limit) return blobs;
        floor = blobs.back().offset + blobs.back().size;
      }
    }
    // Keeps three bytes, one less than the magic, so a magic split between two chunks is found and
    // a whole one is never seen twice.
    carry = buf.size() > 3 ? buf.substr(buf.size() - 3) : buf;
    at += (long long)chunk.size();
  }
  return blobs;
}

}  // namespace

// Reads an optional sign, an optional 0x and hex digits with single underscores between them, so
// 0x1_F gives 31. The second value tells a real 0 from text that is not a number.
std::pair<std::int64_t, bool> hex_int(const std::string& text) {
  std::string t = vove::strip(text);
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.erase(0, 1);
  }
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t.erase(0, 2);
    // One underscore directly after the prefix is allowed, as in 0x_1F. It has to go before the
    // next check, which refuses a leading underscore.
    if (!t.empty() && t[0] == '_') t.erase(0, 1);
  }
  if (t.empty() || t.front() == '_' || t.back() == '_' || t.find("__") != std::string::npos) return {0, false};
  std::int64_t v = 0;
  for (const std::string& cp : vove::cps(t)) {
    if (cp == "_") continue;
    int d = -1;
    if (cp.size() == 1) {
      const char c = cp[0];
      d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    } else {
      const std::uint32_t u = vove::to_u32(cp)[0];
      // The distance from the start of the range modulo ten is the digit, so a range has to begin
      // at a zero digit.
      for (const auto& r : vove::ucase::DECIMAL)
        if (u >= r[0] && u <= r[1]) d = int((u - r[0]) % 10);
    }
    if (d < 0) return {0, false};
    // The largest v let through gives v * 16 + 15 = 2^63 - 1, exactly the top of the signed range,
    // so the step below cannot overflow.
    if (v > (1LL << 59) - 1) return {0, false};
    v = v * 16 + d;
  }
  return {neg ? -v : v, true};
}

int cmd_scan(const Val& args) {
  const std::string path = vove::S(args, "file");
  if (!regular(path)) fail("file not found: " + path);
  const std::vector<Blob> blobs = find_blobs(path, vove::get(args, "limit").i);
  const std::string base = vove::basename(path);
  std::vector<Val> rows;
  for (const Blob& b : blobs) {
    const Picture& first = b.pictures.front();
    rows.push_back(console_common::dict_of(
        {{"offset", Val(cfmt("0x%llX", b.offset))},
         {"size", Val(b.size)},
         {"pictures", Val((long long)b.pictures.size())},
         {"first", Val(cfmt("%dx%d ", first.width, first.height) + image_type_name(first.image_type))}}));
  }
  const std::string dir = vove::S(args, "extract");
  if (!dir.empty()) {
    vove::makedirs(dir);
    RFile file(path);
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      file.seek(blobs[i].offset);
      // The offset in the name keeps blobs from one container apart: one at 0x1F400 in data.bin
      // becomes data.bin_0001F400.tm2.
      const std::string out = vove::path_join(dir, base + cfmt("_%08llX.tm2", blobs[i].offset));
      vove::write_text(out, file.read(blobs[i].size));
      // rows and blobs share their index. The path is added before printing, so both the JSON and
      // the text show it.
      rows[i].d->set("extracted", Val(out));
    }
  }
  if (vove::B(args, "json")) {
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    o.terminal = true;
    vove::print(vove::dumps(console_common::dict_of({{"file", Val(base)}, {"blobs", Val::list(rows)}}), o));
  } else {
    console_common::say(base + cfmt(": %zu VOZ2 blob(s)", blobs.size()));
    for (const Val& r : rows) {
      std::string line = cfmt("  %-12s %9lld bytes  %lld picture(s), first ", vove::S(r, "offset").c_str(),
                              (long long)vove::get(r, "size").i, (long long)vove::get(r, "pictures").i) +
                         vove::S(r, "first");
      if (r.d->has("extracted")) line += "  -> " + vove::S(r, "extracted");
      console_common::say(line);
    }
    if (!blobs.empty() && dir.empty())
      vove::print("Extract them with --extract DIR, edit, then put one back with: voz2.py insert");
  }
  // Finding nothing returns 1, in JSON mode too.
  return blobs.empty() ? 1 : 0;
}

// Writes an edited VOZ2 over the one at the given offset. All checks on size, pictures and output
// path come before the temporary file is made, so a refused edit leaves nothing behind.
int cmd_insert(const Val& args) {
  const std::string off_text = vove::S(args, "offset"), container = vove::S(args, "container");
  const std::string tm2 = vove::S(args, "tm2"), out = vove::S(args, "out");
  const auto [offset, ok] = hex_int(off_text);
  if (!ok) fail("--offset is not a hex number: " + vove::str_repr(off_text));
  if (!regular(container)) fail("file not found: " + container);
  const bool in_place = console_common::abspath(out) == console_common::abspath(container);
  // Put back into the container itself: held from its read to the rename.
  const vove::LockFile lock = in_place && vove::B(args, "force") ? hold_in_place(container, "insert") : vove::LockFile();
  const std::string edited = read_file(tm2, "VOZ2");
  const auto parsed = parse_voz2(edited, 0, vove::basename(tm2));
  const std::string base = vove::basename(container);
  RFile file(container);
  const long long size = file_size(container);
  // Makes sure the 16 header bytes exist before the magic, align_id and count are taken from them.
  if (size < offset + 16) fail(cfmt("offset 0x%llX is past the end of ", (long long)offset) + base);
  file.seek(offset);
  const std::string head = file.read(16);
  if (head.compare(0, 4, MAGIC) != 0)
    fail(cfmt("there is no VOZ2 at 0x%llX in ", (long long)offset) + base + " (voz2.py scan lists the offsets)");
  std::optional<Blob> blob;
  const int align_id = std::uint8_t(head[5]);
  const long long count = console_common::le16(head, 6);
  // A count of 0 or an unknown align_id leaves blob empty and ends in the same message as a failed
  // probe.
  if (align_id <= 1 && count != 0) blob = probe(file, offset, size, align_id, count);
  if (!blob) fail(cfmt("the VOZ2 at 0x%llX in ", (long long)offset) + base + " is not readable");
  // The new bytes must fill the old space exactly, because whatever follows in the container stays
  // where it is.
  if ((long long)edited.size() != blob->size)
    fail(vove::basename(tm2) +
         cfmt(" is %zu bytes but the VOZ2 at 0x%llX is %lld: it must be exactly the same size", edited.size(),
              (long long)offset, blob->size));
  const std::vector<Picture>& mine = parsed.second;
  const std::vector<Picture>& theirs = blob->pictures;
  // Compares the pictures both files have. Width, height, image type and palette size must match,
  // while pixel and palette contents may differ.
  for (std::size_t i = 0; i < std::min(mine.size(), theirs.size()); ++i)
    if (mine[i].width != theirs[i].width || mine[i].height != theirs[i].height ||
        mine[i].image_type != theirs[i].image_type || mine[i].clut_colors != theirs[i].clut_colors)
      fail(cfmt("picture %lld differs in size or format from the one in the container", (long long)mine[i].index));
  // Equal lengths with a different picture count would pass the check above.
  if (mine.size() != theirs.size())
    fail(cfmt("picture %lld differs in size or format from the one in the container",
              (long long)std::min(mine.size(), theirs.size())));
  // Comes before the general test for an existing output, so writing to the container itself gets
  // this more exact message.
  if (in_place && !vove::B(args, "force"))
    fail("--out is the container itself: write a new file (or pass --force; keep a backup)");
  struct stat st{};
  // lstat looks at the link itself, so even a link whose target is gone counts as an existing
  // output.
  if (::lstat(out.c_str(), &st) == 0 && !vove::B(args, "force")) fail(out + " exists: pass --force to overwrite it");
  // The container rebuilt in place through a link (held by the lock) is
  // replaced at the link's target, so the link stays a link; any other
  // output that is a link is replaced by the new file.
  const std::string target = console_common::abspath(vove::replace_target(out));
  // Written whole beside the target and renamed over it, so a crash part way
  // leaves the old container (or no new file), never a half-edited one.
  const std::string tmp = target + cfmt(".%d.tmp", int(::getpid()));
  // For a file directly under the root the only slash is at index 0, and the directory is that
  // slash: /out.bin gives / and /a/out.bin gives /a.
  vove::makedirs(target.substr(0, target.rfind('/') == 0 ? 1 : target.rfind('/')));
  try {
    {
      // A new handle starts at byte 0, while file has already been moved by the checks above.
      RFile src(container);
      const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) throw vove::OSError(errno, out);
      bool good = true;
      for (;;) {
        const std::string piece = src.read(1 << 20);
        if (piece.empty()) break;
        // A short write counts as a failure and is not continued. It may leave errno at 0, in
        // which case error 5 is reported below.
        if (::write(fd, piece.data(), piece.size()) != ssize_t(piece.size())) {
          good = false;
          break;
        }
      }
      // Saved before close, which could overwrite it.
      const int err = errno;
      ::close(fd);
      if (!good) throw vove::OSError(err ? err : 5, out);
    }
    // Opened for update without truncating: a w mode would empty the copy just made. Only the
    // bytes of the blob are then overwritten.
    std::FILE* f = std::fopen(tmp.c_str(), "r+be");
    if (!f) throw vove::OSError(errno ? errno : 13, out);
    const bool written = ::fseeko(f, off_t(offset), SEEK_SET) == 0 &&
                         std::fwrite(edited.data(), 1, edited.size(), f) == edited.size();
    // fclose flushes what is still buffered, so a full disk may show up only here. The result has
    // to be known before the rename replaces the target.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) throw vove::OSError(errno ? errno : 5, out);
    if (::rename(tmp.c_str(), target.c_str()) != 0) throw vove::OSError(errno, out);
  } catch (...) {
    ::unlink(tmp.c_str());
    // Passes the original error on once the temporary file is removed.
    throw;
  }
  console_common::say("wrote " + out +
                      cfmt(": %zu bytes at 0x%llX replaced, file size unchanged", edited.size(), (long long)offset));
  return 0;
}

}  // namespace vevazizov::console_voz2
