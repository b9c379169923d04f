// Pixel sizes from the header bytes of PNG, GIF, JPEG, WebP and AVIF/HEIF
// files, for the image checks of the site checker.
#include <cstring>

#include "tools/vevazizov_master/site/site.h"

namespace vevazizov::master_sitecheck {

namespace {

// The cast matters where char is signed: 0xFF would otherwise widen to 0xFFFFFFFF. There is no
// bounds check here or in the readers built on it, so callers test the size first.
uint32_t byte(const std::string& d, size_t i) { return static_cast<unsigned char>(d[i]); }
uint32_t be16(const std::string& d, size_t i) { return byte(d, i) << 8 | byte(d, i + 1); }
uint32_t le16(const std::string& d, size_t i) { return byte(d, i) | byte(d, i + 1) << 8; }
uint32_t le24(const std::string& d, size_t i) { return le16(d, i) | byte(d, i + 2) << 16; }

bool at(const std::string& d, size_t i, const char* text) {
  const size_t n = std::strlen(text);
  return d.size() >= i + n && d.compare(i, n, text) == 0;
}

// 0xC4, 0xC8 and 0xCC are left out of the range because they are not frame headers in JPEG.
bool start_of_frame(uint32_t m) {
  static constexpr uint32_t kSof[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7,
                                      0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF};
  for (uint32_t s : kSof)
    if (s == m) return true;
  return false;
}

}  // namespace

uint32_t be32(const std::string& data, size_t offset) { return be16(data, offset) << 16 | be16(data, offset + 2); }
uint32_t le32(const std::string& data, size_t offset) { return le16(data, offset) | le16(data, offset + 2) << 16; }

// Returns width first, then height, or nullopt when the format is unknown or the header is cut
// short.
std::optional<std::pair<int64_t, int64_t>> image_size(const std::string& d) {
  const size_t n = d.size();
  if (n == 0) return std::nullopt;
  if (at(d, 0, "\x89PNG\r\n\x1a\n") && n >= 16 && at(d, 12, "IHDR")) {
    if (n < 24) return std::nullopt;
    return std::make_pair<int64_t, int64_t>(be32(d, 16), be32(d, 20));
  }
  if ((at(d, 0, "GIF87a") || at(d, 0, "GIF89a")) && n >= 10)
    return std::make_pair<int64_t, int64_t>(le16(d, 6), le16(d, 8));
  // The JPEG test below reads two bytes.
  if (n == 1) return std::nullopt;
  if (byte(d, 0) == 0xFF && byte(d, 1) == 0xD8) {
    if (n < 12) return std::nullopt;
    size_t p = 2;
    // Keeps the furthest read of a frame header, p + 8, inside the data.
    while (p + 9 < n) {
      if (byte(d, p) != 0xFF) {
        p += 1;
        continue;
      }
      const uint32_t m = byte(d, p + 1);
      if (m == 0xFF) {
        // Repeated 0xFF bytes are padding before a marker, so one is skipped at a time.
        p += 1;
      } else if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
        // These markers stand alone, with no length field after them.
        p += 2;
      } else if (start_of_frame(m)) {
        // JPEG stores height before width, hence the swapped offsets.
        return std::make_pair<int64_t, int64_t>(be16(d, p + 7), be16(d, p + 5));
      } else {
        // The length counts its own two bytes but not the marker: a length of 16 moves p by 18.
        p += 2 + be16(d, p + 2);
      }
    }
    return std::nullopt;
  }
  if (n <= 11) return std::nullopt;
  // 30 bytes cover the last read of all three layouts, at offset 29.
  if (at(d, 0, "RIFF") && at(d, 8, "WEBP") && n >= 30) {
    // The low 14 bits hold the size; the mask drops the two scaling bits.
    if (at(d, 12, "VP8 ") && byte(d, 23) == 0x9D && byte(d, 24) == 0x01 && byte(d, 25) == 0x2A)
      return std::make_pair<int64_t, int64_t>(le16(d, 26) & 0x3FFF, le16(d, 28) & 0x3FFF);
    if (at(d, 12, "VP8L") && byte(d, 20) == 0x2F) {
      const uint32_t b = le32(d, 21);
      // Both sizes are stored minus one in 14 bits each, width lowest: 99 means 100 pixels.
      return std::make_pair<int64_t, int64_t>((b & 0x3FFF) + 1, ((b >> 14) & 0x3FFF) + 1);
    }
    if (at(d, 12, "VP8X")) return std::make_pair<int64_t, int64_t>(le24(d, 24) + 1, le24(d, 27) + 1);
  }
  if (at(d, 4, "ftyp") && (at(d, 8, "avif") || at(d, 8, "avis") || at(d, 8, "mif1"))) {
    const size_t q = d.find("ispe");
    // Four bytes of version and flags follow the name, so width starts at q + 8.
    if (q != std::string::npos && q + 16 <= n) return std::make_pair<int64_t, int64_t>(be32(d, q + 8), be32(d, q + 12));
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vevazizov::master_sitecheck
