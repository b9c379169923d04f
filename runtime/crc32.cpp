// The two checksums of the compressed formats: CRC-32 (ZIP, gzip, PNG) and
// Adler-32 (zlib). Both run over whole buffers of up to gigabytes, so both
// process several bytes per step.
#include <array>
#include <cstring>

#include "runtime/zlib.h"

namespace vove::zip {
namespace {

// Slicing by eight: table k advances the register over a byte followed by k
// zero bytes, so eight table lookups fold in eight input bytes at once.
// Table 0 is the classic byte-at-a-time table.
constexpr std::array<std::array<std::uint32_t, 256>, 8> make_tables() {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (std::uint32_t n = 0; n < 256; ++n)
    for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}

constexpr auto kCrc = make_tables();

}  // namespace

std::uint32_t crc32(const void* data, std::size_t n, std::uint32_t crc) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::uint32_t c = ~crc;
  while (n >= 8) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    lo ^= c;
    c = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^
        kCrc[4][lo >> 24] ^ kCrc[3][hi & 0xFF] ^ kCrc[2][(hi >> 8) & 0xFF] ^
        kCrc[1][(hi >> 16) & 0xFF] ^ kCrc[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) c = kCrc[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::uint32_t crc32(const std::string& data) { return crc32(data.data(), data.size(), 0); }

std::uint32_t adler32(const void* data, std::size_t n, std::uint32_t adler) {
  // 5552 is the most bytes whose sums cannot overflow 32 bits before the
  // modulo has to be taken.
  constexpr std::uint32_t kMod = 65521;
  constexpr std::size_t kRun = 5552;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (n > 0) {
    std::size_t run = n < kRun ? n : kRun;
    n -= run;
    for (; run >= 8; run -= 8, p += 8) {
      a += p[0]; b += a;
      a += p[1]; b += a;
      a += p[2]; b += a;
      a += p[3]; b += a;
      a += p[4]; b += a;
      a += p[5]; b += a;
      a += p[6]; b += a;
      a += p[7]; b += a;
    }
    for (; run > 0; --run) {
      a += *p++;
      b += a;
    }
    a %= kMod;
    b %= kMod;
  }
  return (b << 16) | a;
}

}  // namespace vove::zip
