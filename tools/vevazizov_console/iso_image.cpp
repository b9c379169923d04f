// The disc image reader: layout detection, the primary volume descriptor,
// directory records, listings, walks, lookups and streaming of extents.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/iso.h"

namespace vevazizov::console_iso {

using console_common::cfmt;
using console_common::InputError;

namespace {

// sector_size is the distance between sectors in the file, and data_offset is where the 2048 data
// bytes begin inside each one.
struct Layout {
  std::int64_t sector_size;
  std::int64_t data_offset;
  const char* text;
};

// Tried in this order, and the first match wins. A raw sector starts with 12 sync bytes and a
// 4-byte header, which gives 16; Mode 2 Form 1 adds an 8-byte subheader, which gives 24.
const Layout LAYOUTS[] = {
    {2048, 0, "2048-byte sectors (plain ISO)"},
    {2352, 16, "2352-byte raw sectors, Mode 1"},
    {2352, 24, "2352-byte raw sectors, Mode 2 Form 1"},
};

// Each byte passes through uint8_t first, since a signed char of 0x80 or more would otherwise
// smear ones over the higher bits. The caller must make sure that p + 3 lies inside b.
std::uint32_t u32le(const std::string& b, size_t p) {
  return std::uint32_t(std::uint8_t(b[p])) | std::uint32_t(std::uint8_t(b[p + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[p + 2])) << 16 | std::uint32_t(std::uint8_t(b[p + 3])) << 24;
}

std::uint16_t u16le(const std::string& b, size_t p) {
  return std::uint16_t(std::uint8_t(b[p]) | std::uint8_t(b[p + 1]) << 8);
}

}  // namespace

// The steps depend on each other: raw checks against image_bytes, find_pvd needs the layout, and
// parse_pvd needs the block that find_pvd returns.
IsoImage::IsoImage(const std::string& p) : path(p) {
  // Only a regular file, opened without waiting: a FIFO named as the image
  // would otherwise hold the tool until something writes to it.
  try {
    fd_ = vove::open_read(p);
  } catch (const vove::OSError& e) {
    throw InputError("cannot open " + p + ": " + e.reason);
  }
  try {
    off_t end = ::lseek(fd_, 0, SEEK_END);
    // A failed seek counts as an empty image, so raw refuses the probes and detect_layout reports
    // the file as too small.
    image_bytes = end < 0 ? 0 : std::int64_t(end);
    detect_layout();
    parse_pvd(find_pvd());
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
}

IsoImage::~IsoImage() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives exactly length bytes or nothing, never a short string. It uses pread, so no file position
// is shared between calls.
std::optional<std::string> IsoImage::raw(std::int64_t offset, std::int64_t length) const {
  if (offset < 0 || length < 0 || offset + length > image_bytes) return std::nullopt;
  std::string out(size_t(length), '\0');
  std::int64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd_, out.data() + done, size_t(length - done), off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early, for instance because it shrank after its size was taken,
    // and is treated like a read error.
    if (n <= 0) return std::nullopt;
    done += n;
  }
  return out;
}

// n counts sectors from the start of the image, and only the data part is returned. With Mode 2
// Form 1, sector 16 is read at 16 * 2352 + 24 = 37656.
std::string IsoImage::read_block(std::int64_t n) const {
  auto b = raw(n * sector_size + data_offset, 2048);
  if (!b) throw InputError(cfmt("sector %lld is past the end of the image (truncated dump?)", (long long)n));
  return *b;
}

void IsoImage::detect_layout() {
  static const unsigned char sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  for (const Layout& l : LAYOUTS) {
    // Sector 16 holds the first volume descriptor: a type byte followed by "CD001". The three
    // layouts look for it at offsets 32768, 37648 and 37656.
    auto head = raw(l.data_offset + 16 * l.sector_size, 8);
    if (!head || head->compare(1, 5, "CD001") != 0) continue;
    // A raw layout must also show the sync pattern at the start of sector 16, so a chance "CD001"
    // at the right offset is not enough.
    if (l.sector_size == 2352) {
      auto s = raw(16 * 2352, 12);
      if (!s || std::memcmp(s->data(), sync, 12) != 0) continue;
    }
    sector_size = l.sector_size;
    data_offset = l.data_offset;
    layout = l.text;
    return;
  }
  // Seventeen plain sectors take 34816 bytes, so anything smaller cannot hold sector 16 in full
  // and gets the message about size instead.
  if (image_bytes > 34815)
    throw InputError(path + " is not an ISO 9660 image (no CD001 volume descriptor at sector 16)");
  throw InputError(cfmt("%s is too small to be a disc image (%lld bytes)", path.c_str(), (long long)image_bytes));
}

// Steps through the descriptors from sector 16 until type 1, the primary one. It gives up at the
// terminator (type 255), at a sector without the mark, or after 64 sectors.
std::string IsoImage::find_pvd() const {
  for (std::int64_t n = 16; n < 80; ++n) {
    auto b = raw(n * sector_size + data_offset, 2048);
    if (!b || b->compare(1, 5, "CD001") != 0) break;
    unsigned char type = std::uint8_t((*b)[0]);
    if (type == 1) return *b;
    if (type == 255) break;
  }
  throw InputError(path + " has no ISO 9660 primary volume descriptor");
}

void IsoImage::parse_pvd(const std::string& block) {
  volume_id = vove::strip(console_common::latin1(block.substr(40, 32)));
  system_id = vove::strip(console_common::latin1(block.substr(8, 32)));
  volume_blocks = u32le(block, 80);
  unsigned bs = u16le(block, 128);
  // Sector arithmetic throughout the reader is written for 2048-byte blocks, so any other size has
  // to be refused here.
  if (bs != 2048) throw InputError(cfmt("unsupported logical block size %u (expected 2048)", bs));
  auto rec = parse_record(block, 156);
  if (!rec || !rec->is_dir) throw InputError("the root directory record is damaged");
  // The root keeps an empty name and path, which is why list_dir gives its children paths without
  // a leading slash.
  root = Entry{};
  root.is_dir = true;
  root.extents = {Extent{rec->lba, rec->size}};
  root.size = rec->size;
}

// Decodes the record at p, or gives nothing if it does not fit its block. The fixed part is 33
// bytes and a name has at least one, hence the minimum of 34. A 7-byte name such as "A.TXT;1"
// needs a length of at least 40.
std::optional<DirRecord> parse_record(const std::string& block, std::size_t p) {
  if (p + 33 > block.size()) return std::nullopt;
  size_t len = std::uint8_t(block[p]);
  if (len < 34 || p + len > block.size()) return std::nullopt;
  size_t n = std::uint8_t(block[p + 32]);
  if (n == 0 || n + 33 > len) return std::nullopt;
  DirRecord r;
  // Both numbers are stored twice, little-endian first and then big-endian. Only the little-endian
  // copies are read.
  r.lba = u32le(block, p + 2);
  r.size = u32le(block, p + 10);
  unsigned flags = std::uint8_t(block[p + 25]);
  r.is_dir = flags & 0x02;
  r.multi_extent = flags & 0x80;
  r.name = block.substr(p + 33, n);
  return r;
}

// Lists one folder in disc order, without descending. Records that continue the same file are
// merged into a single entry with several extents.
std::vector<Entry> IsoImage::list_dir(const Entry& folder) const {
  std::vector<Entry> out;
  const Extent& ex = folder.extents.front();
  if (ex.size == 0) return out;
  const std::int64_t n = (ex.size + 2047) / 2048;
  const std::int64_t t = ex.size - (n - 1) * 2048;
  // Checked before the loop, so a damaged size fails at once instead of after reading sectors up
  // to the end of the image.
  if ((ex.lba + n - 1) * sector_size + data_offset + t > image_bytes)
    throw InputError("directory /" + vove::control_escape(folder.path) +
                     " points past the end of the image (truncated dump?)");
  // Index in out of the file whose latest record announced another extent, or -1. An index stays
  // valid when push_back moves the entries; a pointer would not.
  long pending = -1;
  for (std::int64_t blk = ex.lba; blk < ex.lba + n; ++blk) {
    const std::string block = read_block(blk);
    size_t p = 0;
    while (p < 2048) {
      // Records do not cross sectors, so a zero length means the rest of this one is padding. The
      // listing goes on with the next sector.
      if (std::uint8_t(block[p]) == 0) break;
      auto rec = parse_record(block, p);
      if (!rec)
        throw InputError(cfmt("damaged directory record in /%s (sector %lld)",
                              vove::control_escape(folder.path).c_str(), (long long)blk));
      // parse_record accepted a length of at least 34, so p moves forward each time and the loop
      // ends.
      p += std::uint8_t(block[p]);
      // The one-byte names 0 and 1 stand for the folder itself and its parent, which are not
      // contents.
      if (rec->name.size() == 1 && (rec->name[0] == 0 || rec->name[0] == 1)) continue;
      const std::string name = clean_name_s(console_common::latin1(rec->name));
      // Records of 3000 and 500 bytes with the same name become one entry of 3500 bytes with two
      // extents. A record that does not match starts an entry of its own.
      if (pending >= 0 && !out[size_t(pending)].is_dir && out[size_t(pending)].name == name) {
        Entry& e = out[size_t(pending)];
        e.extents.push_back(Extent{rec->lba, rec->size});
        e.size += rec->size;
        if (!rec->multi_extent) pending = -1;
        continue;
      }
      Entry e;
      e.name = name;
      e.raw_name = rec->name;
      e.path = folder.path.empty() ? name : folder.path + "/" + name;
      e.is_dir = rec->is_dir;
      e.extents = {Extent{rec->lba, rec->size}};
      e.size = rec->size;
      out.push_back(std::move(e));
      if (out.size() > 2000000)
        throw InputError("directory /" + vove::control_escape(folder.path) + " has too many entries");
      pending = rec->multi_extent ? long(out.size() - 1) : -1;
    }
  }
  return out;
}

// Appends everything below folder, but not folder itself, with each subfolder ahead of its
// contents. visited holds the first sectors of entered folders, so a record that points back to an
// ancestor is listed but not entered again.
void IsoImage::walk(const Entry& folder, std::vector<Entry>& out, int depth, std::set<std::int64_t>& visited) const {
  if (depth > 64) throw InputError(cfmt("directory tree deeper than %d levels (damaged image?)", 64));
  const std::int64_t key = folder.extents.front().lba;
  if (!visited.insert(key).second) return;
  for (Entry& e : list_dir(folder)) {
    out.push_back(e);
    // Each folder is entered once, but records may still point at many
    // distinct large folders; the total is bounded so that a few MiB of
    // crafted image cannot ask for gigabytes of entries.
    if (out.size() > kMaxWalkEntries) throw InputError("disc tree has too many entries (damaged image?)");
    if (e.is_dir) walk(e, out, depth + 1, visited);
  }
}

// Follows the path one folder at a time. An empty path gives the root, and a component below a
// file gives nothing.
std::optional<Entry> IsoImage::find(const std::string& disc_path) const {
  Entry cur = root;
  for (const std::string& name : split_disc_path(disc_path)) {
    if (!cur.is_dir) return std::nullopt;
    std::vector<Entry> items = list_dir(cur);
    const Entry* hit = nullptr;
    for (const Entry& e : items)
      if (e.name == name) {
        hit = &e;
        break;
      }
    if (!hit) {
      // Case is ignored only after the whole folder had no exact match, so of "a.bin" and "A.BIN"
      // the one typed exactly wins. Otherwise the first in disc order does.
      const std::string l = vove::lower(name);
      for (const Entry& e : items)
        if (vove::lower(e.name) == l) {
          hit = &e;
          break;
        }
    }
    if (!hit) return std::nullopt;
    cur = *hit;
  }
  return cur;
}

// Hands the extent to sink in order, in pieces of at most 1 MiB, so memory use does not grow with
// the file. A length of zero never calls sink.
void IsoImage::iter_extent(std::int64_t lba, std::int64_t length,
                           const std::function<void(const std::string&)>& sink) const {
  const std::int64_t chunk_max = 1048576;
  while (length > 0) {
    if (sector_size == 2048) {
      std::int64_t c = std::min(length, chunk_max);
      auto data = raw(lba * 2048 + data_offset, c);
      if (!data)
        throw InputError(cfmt("data at sector %lld is past the end of the image (truncated dump?)", (long long)lba));
      sink(*data);
      length -= c;
      // Only the last piece can be a partial sector, so rounding up never skips data. 1050000
      // bytes go out as 1048576 (512 sectors) and then 1424.
      lba += (c + 2047) / 2048;
    } else {
      std::string chunk;
      chunk.reserve(size_t(std::min(length, chunk_max)));
      int blocks = 0;
      // In raw images other bytes lie between the data of two sectors, so a piece is put together
      // sector by sector, and the last one is cut to what remains.
      while (blocks < 512 && length > 0) {
        std::string b = read_block(lba + blocks);
        std::int64_t take = std::min<std::int64_t>(length, 2048);
        chunk.append(b, 0, size_t(take));
        length -= take;
        ++blocks;
      }
      sink(chunk);
      lba += blocks;
    }
  }
}

bool str_isdigit(const std::string& text) {
  const auto cps = vove::ucase_detail::u32(text);
  if (cps.empty()) return false;
  for (std::uint32_t cp : cps) {
    bool in = false;
    for (const auto& r : vove::ucase::DIGIT) in = in || (cp >= r[0] && cp <= r[1]);
    if (!in) return false;
  }
  return true;
}

// Drops a numeric version and then a trailing dot: "SYSTEM.CNF;1" becomes "SYSTEM.CNF" and
// "README.;1" becomes "README", while "A;B" stays. Listings and typed paths both pass through
// here, so find compares like with like.
std::string clean_name_s(const std::string& name) {
  std::string n = name;
  size_t semi = n.rfind(';');
  if (semi != std::string::npos) {
    std::string after = n.substr(semi + 1);
    if (!after.empty() && str_isdigit(after)) n = n.substr(0, semi);
  }
  if (!n.empty() && n.back() == '.' && vove::cplen(n) >= 2) n.pop_back();
  return n;
}

// Names on the disc are read as Latin-1, so a typed character beyond that range cannot occur in
// them and becomes "?".
std::string latin1_replace(const std::string& text) {
  std::string out;
  for (std::uint32_t cp : vove::ucase_detail::u32(text)) {
    if (cp >= 0x100) out += '?';
    else vove::append_utf8(out, cp);
  }
  return out;
}

// Accepts console and plain spellings: "cdrom0:\DATA\A.BIN;1" and "/DATA/A.BIN" both give DATA and
// A.BIN. The prefix is matched in lower case but cut from the original text, which keeps its case
// for the exact match in find.
std::vector<std::string> split_disc_path(const std::string& text) {
  std::string t = vove::strip(text);
  const std::string l = vove::lower(t);
  if (vove::starts(l, "cdrom0:")) t = vove::cpslice(t, 7, 0x40000000);
  else if (vove::starts(l, "cdrom:")) t = vove::cpslice(t, 6, 0x40000000);
  t = vove::replace_all(t, "\\", "/");
  std::vector<std::string> out;
  for (const std::string& piece : vove::split(t, "/"))
    if (!piece.empty()) out.push_back(clean_name_s(latin1_replace(piece)));
  return out;
}

// A folder gets an empty size, and a file of several extents shows only the first sector of its
// first one.
vove::Val entry_json(const Entry& e) {
  return console_common::dict_of({{"path", vove::Val("/" + e.path)},
                                  {"name", vove::Val(e.name)},
                                  {"type", vove::Val(e.is_dir ? "dir" : "file")},
                                  {"size", e.is_dir ? vove::Val() : vove::Val((long long)e.size)},
                                  {"lba", vove::Val((long long)e.extents.front().lba)}});
}

}  // namespace vevazizov::console_iso
