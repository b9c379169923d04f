// ZIP archive reading. Archives come from downloads and other programs, so
// every offset and size read from one is checked against the archive's length
// in a form that cannot wrap (ZIP64 fields reach 2^64), and no count read from
// it decides an allocation.
#include "runtime/zipfile.h"

#include "runtime/text.h"
#include "runtime/zlib.h"

namespace vove::zip {
namespace {

// True when n bytes at offset lie inside a buffer of `size` bytes.
inline bool fits(std::uint64_t size, std::uint64_t offset, std::uint64_t n) {
  return offset <= size && n <= size - offset;
}

inline bool magic(const std::string& zip, std::uint64_t at, char c, char d) {
  return fits(zip.size(), at, 4) && zip[at] == 'P' && zip[at + 1] == 'K' && zip[at + 2] == c &&
         zip[at + 3] == d;
}

// The upper half of IBM code page 437, the name encoding of archives that do
// not set the UTF-8 flag.
constexpr std::uint16_t CP437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string cp437_name(const std::string& raw) {
  std::string name;
  name.reserve(raw.size());
  for (unsigned char c : raw) {
    if (c < 0x80) name.push_back(static_cast<char>(c));
    else name += utf8(CP437[c - 0x80]);
  }
  return name;
}

}  // namespace

std::uint64_t le(const std::string& zip, std::uint64_t offset, int n) {
  if (n < 1) return 0;
  if (n > 8 || !fits(zip.size(), offset, static_cast<std::uint64_t>(n)))
    throw BadZipFile("Truncated file header");
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(zip[offset + i]);
  return v;
}

std::vector<Member> members(const std::string& zip) {
  const std::uint64_t size = zip.size();
  if (size < 22) throw BadZipFile("File is not a zip file");
  // The end record is the last 22 bytes unless a comment of up to 65,535
  // bytes follows it.
  std::uint64_t low = size >= 22 + 65535 ? size - 22 - 65535 : 0;
  std::uint64_t end = size - 22;
  while (!magic(zip, end, 5, 6)) {
    if (end == low) throw BadZipFile("File is not a zip file");
    --end;
  }
  std::uint64_t count = le(zip, end + 10, 2);
  std::uint64_t cd = le(zip, end + 16, 4);
  if ((count == 0xFFFF || cd == 0xFFFFFFFF) && end >= 20 && magic(zip, end - 20, 6, 7)) {
    std::uint64_t at = le(zip, end - 20 + 8, 8);
    if (fits(size, at, 56) && magic(zip, at, 6, 6)) {
      count = le(zip, at + 32, 8);
      cd = le(zip, at + 48, 8);
    }
  }

  // `count` may claim more entries than the archive can hold; the loop stops
  // at the first record that is not there.
  std::vector<Member> list;
  for (std::uint64_t k = 0; k < count; ++k) {
    if (!fits(size, cd, 46) || !magic(zip, cd, 1, 2))
      throw BadZipFile("Bad magic number for central directory");
    Member m;
    m.flag_bits = static_cast<std::uint16_t>(le(zip, cd + 8, 2));
    m.compress_type = static_cast<std::uint16_t>(le(zip, cd + 10, 2));
    m.CRC = static_cast<std::uint32_t>(le(zip, cd + 16, 4));
    m.compress_size = le(zip, cd + 20, 4);
    m.file_size = le(zip, cd + 24, 4);
    std::uint64_t name_len = le(zip, cd + 28, 2);
    std::uint64_t extra_len = le(zip, cd + 30, 2);
    std::uint64_t comment_len = le(zip, cd + 32, 2);
    m.header_offset = le(zip, cd + 42, 4);
    if (!fits(size, cd + 46, name_len + extra_len)) throw BadZipFile("Truncated central directory");
    std::string raw = zip.substr(cd + 46, name_len);
    m.filename = (m.flag_bits & 0x800) ? raw : cp437_name(raw);

    std::uint64_t x = cd + 46 + name_len, x_end = x + extra_len;
    while (x_end - x >= 4) {
      std::uint64_t id = le(zip, x, 2), n = le(zip, x + 2, 2);
      if (id == 1) {
        // The 64-bit values are present only for the fields that overflowed.
        std::uint64_t at = x + 4;
        if (m.file_size == 0xFFFFFFFF) m.file_size = le(zip, at, 8), at += 8;
        if (m.compress_size == 0xFFFFFFFF) m.compress_size = le(zip, at, 8), at += 8;
        if (m.header_offset == 0xFFFFFFFF) m.header_offset = le(zip, at, 8);
      }
      if (n > x_end - x - 4) break;
      x += 4 + n;
    }
    list.push_back(std::move(m));
    // Cannot wrap: cd + 46 + name and extra lie inside the archive, and the
    // comment length is below 2^16.
    cd = x_end + comment_len;
  }
  return list;
}

std::vector<std::string> namelist(const std::string& zip) {
  std::vector<std::string> names;
  for (Member& m : members(zip)) names.push_back(std::move(m.filename));
  return names;
}

std::string read(const std::string& zip, const std::string& name, std::uint64_t max_out) {
  std::vector<Member> list = members(zip);
  const Member* m = nullptr;
  for (const Member& e : list)
    if (e.filename == name) {
      m = &e;
      break;
    }
  if (!m) throw PyErr("KeyError", "\"There is no item named " + str_repr(name) + " in the archive\"");
  const std::uint64_t size = zip.size();
  std::uint64_t h = m->header_offset;
  if (!fits(size, h, 30) || !magic(zip, h, 3, 4)) throw BadZipFile("Bad magic number for file header");
  if (m->flag_bits & 1)
    throw PyErr("RuntimeError", "File " + str_repr(name) + " is encrypted, password required for extraction");
  std::uint64_t start = h + 30 + le(zip, h + 26, 2) + le(zip, h + 28, 2);
  if (!fits(size, start, m->compress_size)) throw BadZipFile("Truncated file data");

  std::string data;
  if (m->compress_type == 8) {
    Inflate z;
    z.data = reinterpret_cast<const unsigned char*>(zip.data()) + start;
    z.size = m->compress_size;
    // A member gives no more than its record declares, as Python's reader
    // stops there: one that inflates past it is a bad member (its CRC cannot
    // match), not gigabytes held in memory.
    const bool by_record = m->file_size < max_out;
    z.max_out = by_record ? m->file_size : max_out;
    try {
      z.run_into();
    } catch (const PyErr& e) {
      if (by_record && std::string_view(e.what()).starts_with("Decompressed data would exceed"))
        throw BadZipFile("Bad CRC-32 for file " + str_repr(name));
      throw;
    }
    data = std::move(z.out);
  } else if (m->compress_type == 0) {
    if (m->compress_size > max_out) output_limit(max_out);
    data = zip.substr(start, m->compress_size);
  } else {
    throw PyErr("NotImplementedError", "That compression method is not supported");
  }
  if (crc32(data) != m->CRC) throw BadZipFile("Bad CRC-32 for file " + str_repr(name));
  return data;
}

}  // namespace vove::zip
