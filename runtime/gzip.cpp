// gzip containers (RFC 1952) around raw DEFLATE data, decoded like Python's
// gzip.decompress: members one after another, zero padding between them.
#include <string_view>

#include "runtime/zlib.h"

namespace vove::zip {
namespace {

constexpr const char* kEnded = "Compressed file ended before the end-of-stream marker was reached";

inline std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::string gunzip(const std::string& data, std::uint64_t max_out) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data.data());
  const std::uint64_t size = data.size();
  std::uint64_t pos = 0;
  std::string result;
  while (pos < size) {
    if (size - pos < 10 || in[pos] != 0x1F || in[pos + 1] != 0x8B) throw BadZipFile("Not a gzipped file");
    if (in[pos + 2] != 8) throw BadZipFile("Unknown compression method");
    unsigned flags = in[pos + 3];
    pos += 10;
    if (flags & 0x04) {
      if (size - pos < 2) throw BadZipFile(kEnded);
      std::uint64_t xlen = in[pos] | in[pos + 1] << 8;
      pos += 2;
      if (size - pos < xlen) throw BadZipFile(kEnded);
      pos += xlen;
    }
    for (unsigned flag : {0x08u, 0x10u}) {  // file name, then comment: zero-terminated
      if (!(flags & flag)) continue;
      while (pos < size && in[pos] != 0) ++pos;
      if (pos >= size) throw BadZipFile(kEnded);
      ++pos;
    }
    if (flags & 0x02) {  // header CRC, not checked
      if (size - pos < 2) throw BadZipFile(kEnded);
      pos += 2;
    }

    Inflate z;
    z.data = in + pos;
    z.size = size - pos;
    // Each member decodes on its own, so it gets what is left of the cap; the
    // error names the caller's cap.
    z.max_out = max_out - result.size();
    try {
      z.run_into();
    } catch (const PyErr& e) {
      if (!result.empty() && std::string_view(e.what()).starts_with("Decompressed data would exceed"))
        output_limit(max_out);
      throw;
    }
    pos += z.pos;
    if (size - pos < 8) throw BadZipFile(kEnded);
    if (crc32(z.out) != le32(in + pos)) throw BadZipFile("CRC check failed");
    if (static_cast<std::uint32_t>(z.out.size()) != le32(in + pos + 4))
      throw BadZipFile("Incorrect length of data produced");
    if (result.empty()) result = std::move(z.out);
    else result += z.out;
    pos += 8;
    while (pos < size && in[pos] == 0) ++pos;
  }
  return result;
}

}  // namespace vove::zip
