// Code page 932 decoding.
#include "runtime/cp932.h"

#include "runtime/text.h"

namespace vove::cp932 {

// Walks the bytes once, and each turn either consumes what it could map or emits U+FFFD. A failed
// pair consumes its lead byte alone, so the trail byte is decoded again on its own.
std::string decode(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned b = std::uint8_t(bytes[i]);
    if (b <= 0x80) {
      append_utf8(out, b);
      ++i;
      continue;
    }
    if (b == 0xA0 || b >= 0xFD) {
      append_utf8(out, b == 0xA0 ? 0xF8F0 : 0xF8F1 + (b - 0xFD));
      ++i;
      continue;
    }
    if (b >= 0xA1 && b <= 0xDF) {
      append_utf8(out, b + 0xFEC0);
      ++i;
      continue;
    }
    if (i + 1 >= n) {
      append_utf8(out, 0xFFFD);
      ++i;
      continue;
    }
    const unsigned t = std::uint8_t(bytes[i + 1]);
    // Closes the gap between the two lead ranges: 0x9F gives row 30 and 0xE0 row 31.
    const unsigned row = b <= 0x9F ? b - 0x81 : b - 0xE0 + 31;
    if (t >= 0x40 && t <= 0xFC && DBCS[row][t - 0x40] != 0) {
      append_utf8(out, DBCS[row][t - 0x40]);
      i += 2;
      continue;
    }
    if (b >= 0xF0 && b <= 0xF9 && ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC))) {
      // Each lead spans 188 code points because trail 0x7F is skipped: 0xF040 gives U+E000, 0xF080
      // U+E03F.
      append_utf8(out, 0xE000 + 188 * (b - 0xF0) + (t <= 0x7E ? t - 0x40 : t - 0x41));
      i += 2;
      continue;
    }
    append_utf8(out, 0xFFFD);
    ++i;
  }
  return out;
}

}  // namespace vove::cp932
