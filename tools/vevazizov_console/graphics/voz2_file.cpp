// The VOZ2 file model: the parser with its checks, the file routines the
// voz2 commands share, and the picture descriptions of the info command.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "runtime/files.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/graphics/graphics.h"

namespace vevazizov::console_voz2 {

using console_common::cfmt;
using vove::Val;

const char MAGIC[5] = "VOZ2";
const char SEP[2] = "/";

// Throws and never returns, so the parser's checks can go straight on to use the values they have
// just tested.
void fail(const std::string& message) { throw console_common::InputError(message); }

namespace {

std::uint32_t u16(const std::string& b, std::int64_t p) { return console_common::le16(b, std::uint64_t(p)); }
std::uint32_t u32(const std::string& b, std::int64_t p) { return console_common::le32(b, std::uint64_t(p)); }
// The low 32-bit word comes first in the file, and the high word is shifted up by 32 after
// widening, so no bits are lost.
std::uint64_t u64(const std::string& b, std::int64_t p) { return u32(b, p) | std::uint64_t(u32(b, p + 4)) << 32; }

}  // namespace

// Types count from 1, so the table is read at t - 1; anything outside 1 to 5 gives "?" instead of
// an out-of-range read.
const char* image_type_name(int t) {
  static constexpr const char* N[5] = {"16-bit RGBA5551", "24-bit RGB", "32-bit RGBA", "4-bit indexed", "8-bit indexed"};
  return t >= 1 && t <= 5 ? N[t - 1] : "?";
}

// Walks the chain of pictures that starts at start and throws through fail on the first rule
// broken. The offsets kept in the result are absolute positions in data, so later reads and writes
// must use the same string, not a slice of it.
std::pair<Header, std::vector<Picture>> parse_voz2(const std::string& data, std::int64_t start,
                                                   const std::string& name) {
  const std::int64_t len = (std::int64_t)data.size();
  if (len - start < 16) fail(name + " is too short to be a VOZ2 file");
  if (data.compare(std::size_t(start), 4, MAGIC) != 0) fail(name + " is not a VOZ2 file (no 'VOZ2' magic)");
  const int align_id = std::uint8_t(data[std::size_t(start) + 5]);
  if (align_id >= 2) fail(name + cfmt(" has an unknown VOZ2 alignment id %d", align_id));
  Header h;
  h.count = int(u16(data, start + 6));
  if (h.count == 0) fail(name + " holds no pictures");
  h.version = std::uint8_t(data[std::size_t(start) + 4]);
  h.align = align_id == 1 ? 128 : 16;
  // The alignment decides where the first picture starts, 16 or 128 bytes after the magic. A file
  // that ends before that point is caught by the first check in the loop.
  std::int64_t pos = start + h.align;
  std::vector<Picture> pics;
  for (int i = 0; i < h.count; ++i) {
    // Must run before the field reads below, which touch all 48 bytes of the picture header.
    if (pos + 48 > len) fail(name + cfmt(" is truncated: picture %d header runs past the end", i));
    Picture p;
    p.total_size = u32(data, pos);
    p.clut_size = u32(data, pos + 4);
    p.image_size = u32(data, pos + 8);
    p.header_size = int(u16(data, pos + 12));
    p.clut_colors = int(u16(data, pos + 14));
    p.pict_format = std::uint8_t(data[std::size_t(pos) + 16]);
    const int mip_count = std::uint8_t(data[std::size_t(pos) + 17]);
    p.clut_type = std::uint8_t(data[std::size_t(pos) + 18]);
    p.image_type = std::uint8_t(data[std::size_t(pos) + 19]);
    p.width = int(u16(data, pos + 20));
    p.height = int(u16(data, pos + 22));
    p.tex0 = u64(data, pos + 24);
    p.tex1 = u64(data, pos + 32);
    p.texa = u32(data, pos + 40);
    p.texclut = u32(data, pos + 44);
    if (p.image_type < 1 || p.image_type > 5) fail(name + cfmt(" picture %d has an unknown image type %d", i, p.image_type));
    // The image and palette positions are later derived from these sizes, so the three parts have
    // to fit in the total before the total itself is compared with the file length.
    if (p.header_size < 48 || p.total_size < p.clut_size + p.image_size + p.header_size)
      fail(name + cfmt(" picture %d has inconsistent sizes", i));
    if (p.width == 0 || p.height == 0) fail(name + cfmt(" picture %d has a zero size", i));
    if (pos + p.total_size > len) fail(name + cfmt(" is truncated: picture %d runs past the end of the file", i));
    p.index = i;
    p.offset = pos;
    // A count byte of 0 or 1 means the base level alone, so there is at least one level for every
    // picture.
    p.mipmaps = mip_count <= 1 ? 1 : mip_count;
    static constexpr int BPP[6] = {0, 16, 24, 32, 4, 8};
    p.bpp = BPP[p.image_type];
    p.indexed = p.image_type >= 4;
    // The image follows the header and the palette follows the image; the header size is taken
    // from the file because it may exceed 48.
    p.image_offset = p.offset + p.header_size;
    p.clut_offset = p.image_offset + p.image_size;
    if (p.indexed) {
      // The low six bits select 16, 24 or 32 bits per colour; the two bits above them take part in
      // the entry order below.
      const int fmt = p.clut_type & 0x3F;
      if (fmt < 1 || fmt > 3 || p.clut_colors == 0 || p.clut_size == 0)
        fail(name + cfmt(" picture %d is indexed but has no usable palette", i));
      p.clut_bits = fmt == 1 ? 16 : fmt == 2 ? 24 : 32;
      // The palette must hold all its declared colours: 16 colours at 32 bits need 64 bytes.
      if (p.clut_size < std::int64_t(std::uint32_t(p.clut_bits * p.clut_colors) / 8))
        fail(name + cfmt(" picture %d palette is shorter than its colour count", i));
      p.palette_size = p.image_type == 4 ? 16 : 256;
      // The flag differs by depth: an 8-bit picture is swizzled unless 0x80 is set, a 4-bit one
      // only if 0x40 is set. A clut_type of 0x03 is thus swizzled at 8 bits and linear at 4.
      p.csm1 = p.image_type == 5 ? !(p.clut_type & 0x80) : (p.clut_type & 0x40) != 0;
      // A 4-bit picture with 64 colours has 4 palettes. An 8-bit one with 64 colours divides to 0,
      // so the minimum of 1 counts its partly filled palette.
      p.palettes = std::max(1, p.clut_colors / p.palette_size);
    }
    // Level sizes sit in a table at byte 64 of the header, four bytes each. Three levels need a
    // header of at least 76 bytes; with a shorter one the sizes are computed instead.
    const bool stored = mip_count >= 2 && p.header_size >= 64 + 4 * p.mipmaps;
    std::int64_t at = p.image_offset;
    for (int l = 0; l < p.mipmaps; ++l) {
      Level lv;
      // The count byte can reach 255, and shifting an int by 32 or more is undefined, so deep
      // levels are set to 1 directly. A 16-bit width has long since shrunk to 0 by then, which the
      // maximum also turns into 1.
      lv.width = l >= 31 ? 1 : std::max<std::int64_t>(1, p.width >> l);
      lv.height = l >= 31 ? 1 : std::max<std::int64_t>(1, p.height >> l);
      // The bits of the whole level are rounded up to bytes, not those of each row: 5x5 at 4 bits
      // is 100 bits, so 13 bytes.
      const std::int64_t computed = (lv.width * lv.height * p.bpp + 7) / 8;
      lv.size = computed;
      if (stored) {
        // A stored size may exceed the computed one, which leaves room for padded rows, but a
        // smaller one could not hold the pixels.
        lv.size = u32(data, pos + 64 + 4 * l);
        if (lv.size < computed) fail(name + cfmt(" picture %d mip level %d does not fit its image data", i, l));
      }
      // Levels lie back to back, each starting where the previous one's size ends, and none may
      // run into the palette.
      if (at + lv.size > p.image_offset + p.image_size)
        fail(name + cfmt(" picture %d mip level %d does not fit its image data", i, l));
      lv.offset = at;
      at += lv.size;
      p.levels.push_back(lv);
    }
    pos += p.total_size;
    pics.push_back(std::move(p));
  }
  // One past the last picture's bytes; whatever follows is left unexamined.
  h.end = pos;
  return {h, std::move(pics)};
}

// A folder or other non-regular file gets the same "not found" message as a missing path, before
// any read is tried.
std::string read_file(const std::string& path, const std::string& what) {
  struct stat st{};
  if (::stat(vove::locked_target(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) fail(what + " not found: " + path);
  return console_common::read_capped(path);
}

vove::LockFile hold_in_place(const std::string& path, const std::string& command) {
  return vove::lock_in_place(path, path, fail, "voz2 " + command);
}

// The comparison ignores case, so "A.TM2" matches.
bool tm2_name(const std::string& name) {
  const std::string l = vove::lower(name);
  auto ends = [&](const char* s) {
    const std::size_t n = std::strlen(s);
    return l.size() >= n && l.compare(l.size() - n, n, s) == 0;
  };
  return ends(".tm2") || ends(".voz2");
}

// Appends pairs of full path and path relative to the first folder, with a folder's own files
// ahead of those in its subfolders. A folder that cannot be opened adds nothing and raises no
// error.
void walk(const std::string& dir, const std::string& rel, std::vector<std::pair<std::string, std::string>>& out) {
  std::vector<std::string> files, folders;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = vove::path_join(dir, name);
      struct stat st{}, lst{};
      // stat follows links and lstat does not, so both are needed to tell a linked folder from a
      // real one. A linked file stays in the list; skipping linked folders keeps a link cycle from
      // recursing without end.
      const bool is_dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      const bool is_link = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
      if (is_dir && is_link) continue;  // a folder through a link is never entered
      (is_dir ? folders : files).push_back(name);
    }
    ::closedir(d);
  }
  std::sort(files.begin(), files.end());
  for (const std::string& f : files)
    if (tm2_name(f)) out.emplace_back(vove::path_join(dir, f), rel.empty() ? f : rel + SEP + f);
  for (const std::string& f : folders) walk(vove::path_join(dir, f), rel.empty() ? f : rel + SEP + f, out);
}

// Removes the last extension of the final path component: "x.tar.tm2" becomes "x.tar". A dot in a
// folder name does not count, so "a.b/c" comes back unchanged.
std::string splitext0(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t comp = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < comp) return path;
  std::size_t first = comp;
  while (first < path.size() && path[first] == '.') ++first;
  // Leading dots belong to the name, so ".voz2" is returned whole.
  if (first >= path.size() || first >= dot) return path;
  return path.substr(0, dot);
}

// Formats bytes as a Python bytes literal. Double quotes are chosen only when the data has a
// single quote and no double one; with both present, single quotes are used and the inner ones
// escaped.
std::string bytes_repr(const std::string& bytes) {
  const bool dq = bytes.find('\'') != std::string::npos && bytes.find('"') == std::string::npos;
  const char q = dq ? '"' : '\'';
  std::string r = "b";
  r += q;
  for (unsigned char c : bytes) {
    if (c == q || c == '\\') {
      r += '\\';
      r += char(c);
    } else if (c == '\t') {
      r += "\\t";
    } else if (c == '\n') {
      r += "\\n";
    } else if (c == '\r') {
      r += "\\r";
    } else if (c >= 0x20 && c <= 0x7E) {
      r += char(c);
    } else {
      r += cfmt("\\x%02x", c);
    }
  }
  r += q;
  return r;
}

// A code without a name here is shown in hex, so 5 prints as "0x5" and the listing still
// completes.
std::string psm_name(std::uint32_t v) {
  switch (v) {
    case 0: return "PSMCT32";
    case 1: return "PSMCT24";
    case 2: return "PSMCT16";
    case 10: return "PSMCT16S";
    case 19: return "PSMT8";
    case 20: return "PSMT4";
    case 27: return "PSMT8H";
    case 36: return "PSMT4HL";
    case 44: return "PSMT4HH";
    default: return cfmt("0x%x", v);
  }
}

// Splits the 64-bit register into fields that lie end to end from bit 0 to bit 63. For instance, a
// value of 19 in bits 20 to 25 shows PSM as "PSMT8". The last field needs no mask, since a shift
// by 61 leaves just three bits.
Val tex0_fields(std::uint64_t t) {
  auto f = [&](int lo, int bits) { return Val((long long)((t >> lo) & ((1ULL << bits) - 1))); };
  return console_common::dict_of({{"TBP0", f(0, 14)},
                                  {"TBW", f(14, 6)},
                                  {"PSM", Val(psm_name(std::uint32_t((t >> 20) & 0x3F)))},
                                  {"TW", f(26, 4)},
                                  {"TH", f(30, 4)},
                                  {"TCC", f(34, 1)},
                                  {"TFX", f(35, 2)},
                                  {"CBP", f(37, 14)},
                                  {"CPSM", Val(psm_name(std::uint32_t((t >> 51) & 0xF)))},
                                  {"CSM", f(55, 1)},
                                  {"CSA", f(56, 5)},
                                  {"CLD", Val((long long)(t >> 61))}});
}

Val pic_info(const Picture& p) {
  Val d = console_common::dict_of({{"index", Val((long long)p.index)},
                                   {"offset", Val((long long)p.offset)},
                                   {"width", Val(p.width)},
                                   {"height", Val(p.height)},
                                   {"type", Val(image_type_name(p.image_type))},
                                   {"bpp", Val(p.bpp)},
                                   {"mipmaps", Val(p.mipmaps)},
                                   {"image_bytes", Val((long long)p.image_size)},
                                   {"header_bytes", Val(p.header_size)},
                                   {"tex0", tex0_fields(p.tex0)},
                                   {"tex0_raw", Val(cfmt("0x%016llX", (unsigned long long)p.tex0))},
                                   {"tex1_raw", Val(cfmt("0x%016llX", (unsigned long long)p.tex1))},
                                   {"gs_regs", Val(cfmt("0x%08X", p.texa))},
                                   {"texclut", Val(cfmt("0x%08X", p.texclut))}});
  if (p.indexed) {
    static constexpr const char* FMT[4] = {"", "16-bit", "24-bit", "32-bit"};
    // The lookup has four entries and relies on parse_voz2 having limited these bits to 1 to 3 for
    // indexed pictures.
    d.d->set("palette_format", Val(FMT[p.clut_type & 0x3F]));
    d.d->set("palette_colors", Val(p.clut_colors));
    d.d->set("palettes", Val(p.palettes));
    d.d->set("palette_order", Val(p.csm1 ? "CSM1 swizzled" : "linear"));
    d.d->set("clut_type", Val(cfmt("0x%02X", p.clut_type)));
  }
  return d;
}

}  // namespace vevazizov::console_voz2
