// Kinds of game data files from their leading bytes, byte entropy from three
// sample windows, and known signatures counted anywhere inside a file.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/errors.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/datascan/datascan.h"

namespace vevazizov::datascan {

using console_common::cfmt;

// Returns up to n leading bytes. A folder is turned away by name before the open, and an OSError
// becomes a ToolError that carries the path, so callers have one error type to report.
std::string read_head(const std::string& path, std::int64_t n) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw ToolError(path + " is a folder, not a file");
  try {
    BinFile f(path);
    return f.read(n);
  } catch (const vove::OSError& e) {
    throw ToolError("cannot read " + path + ": " + e.reason);
  }
}

// Little-endian read with the range check and error of Python's struct.unpack_from. The result is
// 64 bits wide, so sums of two such fields do not wrap.
std::int64_t u32(const std::string& b, std::int64_t offset) {
  if (offset < 0 || offset + 4 > std::int64_t(b.size()))
    throw vove::PyErr("struct.error",
                      cfmt("unpack_from requires a buffer of at least %lld bytes for unpacking 4 bytes at offset %lld "
                           "(actual buffer size is %zu)",
                           (long long)(offset + 4), (long long)offset, b.size()));
  return std::int64_t(console_common::le32(b, std::uint64_t(offset)));
}

namespace {

// The length is passed in because several signatures contain zero bytes, where strlen would stop.
bool starts(const std::string& head, const char* magic, std::size_t n) {
  return head.size() >= n && std::memcmp(head.data(), magic, n) == 0;
}

std::uint32_t u16_at(const std::string& b, std::size_t at) { return console_common::le16(b, at); }

}  // namespace

// Strips what Python's str.strip treats as space within Latin-1, including 0x1C to 0x1F, 0x85 and
// 0xA0. This comes before the conversion, while a character is still a single byte.
std::string latin1_strip(const std::string& bytes) {
  auto ws = [](unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0; };
  std::size_t a = 0, b = bytes.size();
  while (a < b && ws((unsigned char)bytes[a])) ++a;
  while (b > a && ws((unsigned char)bytes[b - 1])) --b;
  return console_common::latin1(bytes.substr(a, b - a));
}

// Judges the first 4096 bytes. Control codes other than 0x09 to 0x0D rule text out, while bytes
// from 0x80 up pass, so text in other encodings can still count. Empty input is not text.
bool looks_text(const std::string& bytes) {
  if (bytes.empty()) return false;
  std::size_t n = std::min<std::size_t>(bytes.size(), 4096);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = (unsigned char)bytes[i];
    if (c <= 0x08 || (c >= 0x0E && c <= 0x1F) || c == 0x7F) return false;
  }
  return true;
}

// Looks for a section named exactly .iopmod by way of the ELF section headers. The fixed offsets
// are those of the 32-bit ELF header, which elf_kind has checked for length and class before
// calling. A field that cannot be read makes the answer false, not an error.
bool elf_has_iopmod(const std::string& path, const std::string& head) {
  try {
    std::int64_t shoff = u32(head, 32);
    std::int64_t entsize = u16_at(head, 46), count = u16_at(head, 48), index = u16_at(head, 50);
    std::int64_t size = getsize(path);
    // A 32-bit section header has 40 bytes, and the whole header table must lie inside the file
    // before a seek is based on it.
    if (shoff == 0 || entsize < 40 || count == 0 || count > 4096 || index >= count || shoff + count * entsize > size)
      return false;
    BinFile f(path);
    // Only the fields needed are read, one header at a time: a crafted head
    // with 4096 headers of 64 KiB each must not cost a quarter gigabyte.
    f.seek(shoff + index * entsize + 16);
    // Bytes 16 to 23 of a section header hold the offset and size of its contents; here they
    // locate the table of section names.
    std::string nt = f.read(8);
    std::int64_t name_off = u32(nt, 0), name_len = u32(nt, 4);
    if (name_off + name_len > size || name_len > 1048576) return false;
    f.seek(name_off);
    std::string names = f.read(name_len);
    bool found = false;
    for (std::int64_t i = 0; i < count; ++i) {
      f.seek(shoff + i * entsize);
      std::int64_t at = u32(f.read(4), 0);
      if (at < std::int64_t(names.size())) {
        const char* s = names.data() + at;
        // The search stops at the end of the table, so a last name without a closing zero is not
        // read past. The length test keeps a longer name such as .iopmodx from matching.
        std::size_t len = strnlen(s, names.size() - std::size_t(at));
        if (len == 7 && std::memcmp(s, ".iopmod", 7) == 0) found = true;
      }
    }
    return found;
  } catch (const vove::PyErr&) {
    return false;
  }
}

// Checks go from the header outwards: length, class and byte order, machine, then type. The
// section search, which needs more reads, runs only when the type has not settled the matter, and
// it comes before types 1 and 2 so that a module with either of them is still called IRX.
std::pair<std::string, std::string> elf_kind(const std::string& path, const std::string& head) {
  if (head.size() < 52) return {"ELF", "truncated header"};
  if (head[4] != 1 || head[5] != 1) return {"ELF", "not 32-bit little-endian"};
  std::uint32_t machine = u16_at(head, 18), type = u16_at(head, 16);
  if (machine != 8) return {"ELF", cfmt("machine %u, not MIPS", machine)};
  if (type == 0xFF80) return {"IRX", "IOP module (ELF type 0xFF80)"};
  if (elf_has_iopmod(path, head)) return {"IRX", "IOP module (.iopmod section)"};
  if (type == 1) return {"ELF", "MIPS relocatable (an overlay or library?)"};
  if (type == 2) return {"ELF", "MIPS executable (EE)"};
  return {"ELF", cfmt("MIPS, type 0x%x", type)};
}

// The first match wins, so longer signatures stand before their own prefixes (IECSsreV before
// IECS), and the loose tests for zlib and text come after the fixed signatures. What matches
// nothing is "data", the kind scan_file then searches for a table of contents.
std::pair<std::string, std::string> sniff(const std::string& path, const std::string& head, std::int64_t size) {
  if (size == 0) return {"empty", ""};
  if (starts(head, "VOZ2", 4)) return {"VOZ2", "texture (/zovedaz-arozavur)"};
  if (starts(head, "VAGp", 4) || starts(head, "VAGi", 4)) return {"VAG", "ADPCM audio (/console-sound)"};
  if (starts(head, "IECSsreV", 8))
    return {"IECS", "Sony sound bank header (.hd/.sq); the samples live in the matching .bd"};
  if (starts(head, "IECS", 4)) return {"IECS", "Sony sound data (IECS chunks)"};
  if (starts(head, "\x00\x00\x01\xBA", 4)) return {"MPEG-PS", "PSS/MPEG program stream (a movie)"};
  if (starts(head, "\x00\x00\x01\xB3", 4)) return {"MPEG", "MPEG video elementary stream"};
  if (starts(head, "ipum", 4)) return {"IPU", "IPU video (MPEG-2 intra frames)"};
  // The literal is split because a hex escape takes as many hex digits as follow, and E would be
  // read as one of them.
  if (starts(head, "\x7F" "ELF", 4)) return elf_kind(path, head);
  if (starts(head, "\x1F\x8B\x08", 3)) return {"gzip", "compressed"};
  if (starts(head, "PK\x03\x04", 4)) return {"ZIP", "archive"};
  if (starts(head, "RIFF", 4)) {
    std::string form = head.size() > 8 ? latin1_strip(head.substr(8, 4)) : "";
    return {"RIFF", form.empty() ? "RIFF" : form};
  }
  if (starts(head, "AFS\x00", 4)) return {"AFS", "CRI archive (unpack works)"};
  if (starts(head, "CPK ", 4)) return {"CPK", "CRI CPK archive (not unpacked by this tool)"};
  if (starts(head, "PS2D", 4)) return {"icon.sys", "memory card save icon info"};
  if (starts(head, "Sony PS2 Memory Card Format ", 28)) return {"memcard", "PS2 memory card image (/console-saves)"};
  // The first volume descriptor is in sector 16, at 16 * 2048 = 32768; its identifier starts one
  // byte later and ends at 32774.
  if (head.size() >= 32774 && head.compare(32769, 5, "CD001") == 0) return {"ISO9660", "disc image (/rizadad-udizivu)"};
  if (starts(head, "\x89PNG\r\n\x1A\n", 8)) return {"PNG", "image"};
  if (starts(head, "OggS", 4)) return {"Ogg", "audio"};
  if (starts(head, "MThd", 4)) return {"MIDI", "music sequence"};
  // Two header bytes turn up easily by chance, so a sample of up to 4096 bytes has to pass as
  // well.
  if (head.size() >= 2 && (unsigned char)head[0] == 0x78) {
    unsigned char b1 = (unsigned char)head[1];
    if ((b1 == 0x01 || b1 == 0x5E || b1 == 0x9C || b1 == 0xDA) &&
        zlib_sample_ok(head.substr(0, std::min<std::size_t>(4096, head.size()))))
      return {"zlib", "compressed stream"};
  }
  if (looks_text(head)) {
    std::string first = head.substr(0, std::min<std::size_t>(40, head.size()));
    std::size_t nl = first.find('\n');
    if (nl != std::string::npos) first.resize(nl);
    return {"text", latin1_strip(first)};
  }
  return {"data", ""};
}

// Shannon entropy in bits per byte, from 0 for one repeated value to 8 for an even spread. With a
// window of 65536, a file of 1000000 bytes is sampled at 0, 467232 and 934464. A file of three
// windows or less is judged by its first window alone.
double sample_entropy(const std::string& path, std::int64_t size, std::int64_t window) {
  if (size < 1) return 0.0;
  std::vector<std::int64_t> offsets;
  if (3 * window < size)
    offsets = {0, size / 2 - window / 2, size - window};
  else
    offsets = {0};
  BinFile f(path);
  std::int64_t counts[256] = {};
  std::int64_t n = 0;
  for (std::int64_t off : offsets) {
    f.seek(std::max<std::int64_t>(off, 0));
    std::string s = f.read(window);
    for (unsigned char c : s) ++counts[c];
    n += std::int64_t(s.size());
  }
  if (n == 0) return 0.0;
  double e = 0.0;
  for (int v = 0; v < 256; ++v) {
    // Values that do not occur are skipped, as the logarithm of zero would spoil the sum.
    if (!counts[v]) continue;
    double p = double(counts[v]) / double(n);
    e += p * std::log(p) / -std::log(2.0);
  }
  return e;
}

// The rows are static, so the returned pointer stays valid. embedded_signatures relies on their
// shape: at least four bytes for the skip table, at most eight for the carried bytes, and no more
// than 16 rows for its hit array.
SigTable embed_sigs() {
  static constexpr Sig rows[] = {
      {"VOZ2", 4, "VOZ2"}, {"VAGp", 4, "VAG"},      {"IECSsreV", 8, "IECS"},   {"AFS\x00", 4, "AFS"},
      {"\x7F" "ELF", 4, "ELF"}, {"\x00\x00\x01\xBA", 4, "MPEG-PS"}, {"PS2D", 4, "icon.sys"},
  };
  return {rows, sizeof rows / sizeof rows[0]};
}

// Counts signatures over the whole file and keeps the first five offsets of each. The file is read
// in blocks, with the last bytes of one block searched again in front of the next, so a signature
// across a border is found.
vove::Val embedded_signatures(const std::string& path) {
  const SigTable t = embed_sigs();
  // A skip table over the fourth byte of each window (every magic has at
  // least four bytes): a byte that ends no magic's first four lets the
  // search move on by as many places as no match can start in. Positions are
  // still visited in order and a match still skips its own bytes, so the
  // matches are those of a byte-by-byte walk.
  unsigned char shift[256];
  for (int c = 0; c < 256; ++c) shift[c] = 4;
  for (std::size_t k = 0; k < t.n; ++k)
    for (int j = 0; j < 4; ++j) {
      unsigned char c = (unsigned char)t.rows[k].magic[j];
      shift[c] = std::min<unsigned char>(shift[c], (unsigned char)(3 - j));
    }
  struct Hit {
    std::int64_t count = 0;
    std::vector<std::int64_t> first;
    // Rank of the first match, -1 until there is one; the report lists signatures in this order.
    int order = -1;
  };
  Hit hits[16];
  int seen = 0;
  BinFile f(path);
  // One buffer: up to seven carried bytes in front of each block read, read
  // in place. Blocks of 128 KiB stay in the processor's cache while
  // they are searched; the result does not depend on the block size.
  constexpr std::size_t kCarry = 7;
  const std::size_t block = std::size_t(std::min<std::int64_t>(chunk(), 1 << 17));
  std::string buf(kCarry + block, '\0');
  unsigned char* const base = (unsigned char*)buf.data();
  std::size_t clen = 0;
  std::int64_t consumed = 0;
  for (;;) {
    // Read behind the carry area, so the carried bytes, which sit at its end, run straight on into
    // the new block.
    std::int64_t got = f.read_into(buf.data() + kCarry, std::int64_t(block));
    if (got <= 0) break;
    const unsigned char* b = base + kCarry - clen;
    const std::size_t len = clen + std::size_t(got);
    // Matches never overlap: a position inside the last match is not tried.
    std::size_t next = 0;
    auto try_at = [&](std::size_t i) {
      std::size_t k = 0;
      for (; k < t.n; ++k)
        if (i + t.rows[k].len <= len && std::memcmp(b + i, t.rows[k].magic, t.rows[k].len) == 0) break;
      if (k == t.n) return;
      const std::size_t end = i + t.rows[k].len;
      // A match that ends within the carried bytes was counted with the block before. With seven
      // carried bytes, a four-byte signature at 2 ends at 6 and is not counted again, but its
      // bytes are still skipped.
      if (end > clen) {
        Hit& h = hits[k];
        if (h.order < 0) h.order = seen++;
        ++h.count;
        // Turns a buffer position into a file offset: with 131072 bytes consumed and seven
        // carried, position 5 is offset 131070.
        if (h.first.size() < 5) h.first.push_back(consumed + std::int64_t(i) - std::int64_t(clen));
      }
      next = end;
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen positions at a time: a position is tried only when its first
    // two bytes (three for a magic that starts with a zero byte) begin some
    // magic, which in game data is rare.
    while (i + 18 <= len) {
      // The three loads reach up to byte i + 17, hence the 18 in the loop condition.
      const __m128i v0 = _mm_loadu_si128((const __m128i*)(b + i));
      const __m128i v1 = _mm_loadu_si128((const __m128i*)(b + i + 1));
      const __m128i v2 = _mm_loadu_si128((const __m128i*)(b + i + 2));
      __m128i m = _mm_setzero_si128();
      for (std::size_t k = 0; k < t.n; ++k) {
        const unsigned char* mg = (const unsigned char*)t.rows[k].magic;
        __m128i r = _mm_and_si128(_mm_cmpeq_epi8(v0, _mm_set1_epi8(char(mg[0]))), _mm_cmpeq_epi8(v1, _mm_set1_epi8(char(mg[1]))));
        // Runs of zeros are common, so two zero bytes alone would let too many positions through.
        if (mg[0] == 0) r = _mm_and_si128(r, _mm_cmpeq_epi8(v2, _mm_set1_epi8(char(mg[2]))));
        m = _mm_or_si128(m, r);
      }
      unsigned bits = unsigned(_mm_movemask_epi8(m));
      while (bits) {
        // The lowest set bit is taken first, so positions are tried in ascending order, as the
        // skip over matched bytes requires.
        const std::size_t pos = i + std::size_t(__builtin_ctz(bits));
        bits &= bits - 1;
        if (pos >= next) try_at(pos);
      }
      i += 16;
    }
#endif
    // Covers the positions the wide loop left over, or the whole block without SSE2. Four bytes
    // are needed because the fourth one is tested first.
    for (i = std::max(i, next); i + 4 <= len; ++i) {
      if (i < next) continue;
      if (shift[b[i + 3]] == 0) try_at(i);
    }
    // The longest signature has eight bytes, so seven are enough to hold an unfinished one.
    // memmove is used because the ranges can overlap after a short read.
    const std::size_t keep = std::min(len, kCarry);
    std::memmove(base + kCarry - keep, b + len - keep, keep);
    clen = keep;
    consumed += got;
  }
  vove::Val report = vove::Val::dict();
  for (int o = 0; o < seen; ++o)
    for (std::size_t k = 0; k < t.n; ++k)
      if (hits[k].order == o) {
        std::vector<vove::Val> offs;
        for (std::int64_t x : hits[k].first) offs.emplace_back((long long)x);
        report.d->set(t.rows[k].name, console_common::dict_of({{"count", vove::Val((long long)hits[k].count)},
                                                               {"first_offsets", vove::Val::list(offs)}}));
      }
  return report;
}

}  // namespace vevazizov::datascan
