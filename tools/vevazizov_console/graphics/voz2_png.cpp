// PNG files of the VOZ2 tool: written with one IDAT and no filtering, read
// back in every colour type an editor saves at 8 bits (and palette PNGs of
// 1 to 8 bits), with sizes checked before anything is inflated.
#include <cstdlib>

#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/zipfile.h"
#include "runtime/zlib.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/graphics/graphics.h"

namespace vevazizov::console_voz2 {

using console_common::cfmt;

// Turns an Image into a PNG and back, with each pixel packed into 32 bits, red in the top byte and
// alpha in the lowest. encode_png lays out rows that each start with a filter byte of 0,
// compresses them and wraps every part in chunk. decode_png walks the chunks, checks the header
// fields against each other, inflates no more than the rows need, undoes the row filters and
// expands the samples into pixels. For a palette PNG it also keeps the indices and palette, so the
// picture can stay indexed. Input it refuses ends in fail, mostly with the file's name in the
// message.
const char PNG_SIG[9] = "\x89PNG\r\n\x1a\n";

namespace {

// PNG numbers are big-endian: k = 0 takes the top byte, so 13 becomes 00 00 00 0D.
std::string be32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; ++k) s[std::size_t(k)] = char((v >> (24 - 8 * k)) & 0xFF);
  return s;
}

// Has no bounds check, so the caller must know that p + 3 is inside b. The casts through uint8_t
// keep a byte above 0x7F from being sign-extended over the other three.
std::uint32_t rd32(const std::string& b, std::size_t p) {
  return std::uint32_t(std::uint8_t(b[p])) << 24 | std::uint32_t(std::uint8_t(b[p + 1])) << 16 |
         std::uint32_t(std::uint8_t(b[p + 2])) << 8 | std::uint32_t(std::uint8_t(b[p + 3]));
}

// Widest and tallest picture a VOZ2 header can describe (16-bit fields), and
// a pixel budget far above any PS2 texture.
constexpr std::uint64_t kMaxSide = 65535;
// 268435456 pixels: 16384x16384 just passes, and its pixels alone take 1 GiB at 4 bytes each.
constexpr std::uint64_t kMaxPixels = 1ULL << 28;

}  // namespace

// The CRC covers the type and the data but not the length. The type must be exactly four
// characters, as no field gives its size.
std::string chunk(const std::string& type, const std::string& data) {
  return be32(std::uint32_t(data.size())) + type + data + be32(vove::zip::crc32(type + data));
}

// With as_palette set only indices and palette are read, otherwise only pixels; whichever is used
// must hold width * height items. Indices are cut to their low byte, so a palette picture must
// stay within 256 entries.
std::string encode_png(const Image& img, bool as_palette) {
  const std::size_t n = std::size_t(img.width * img.height);
  // One pixel that is not fully opaque makes the whole picture RGBA; otherwise the alpha byte is
  // dropped and a pixel takes 3 bytes.
  bool alpha = false;
  if (!as_palette)
    for (std::uint32_t c : img.pixels)
      if ((c & 0xFF) != 255) alpha = true;
  std::string ihdr = be32(std::uint32_t(img.width)) + be32(std::uint32_t(img.height));
  ihdr += char(8);
  ihdr += char(as_palette ? 3 : alpha ? 6 : 2);
  // Compression, filter and interlace method, all 0, which are the values decode_png insists on.
  ihdr += std::string(3, '\0');
  std::string rows;
  const std::size_t per = as_palette ? 1 : alpha ? 4 : 3;
  // The extra byte in each row is its filter type: 64x32 in RGB reserves 32 * (64 * 3 + 1) = 6176
  // bytes.
  rows.reserve(std::size_t(img.height) * (std::size_t(img.width) * per + 1));
  for (long long y = 0; y < img.height; ++y) {
    rows += '\0';
    for (long long x = 0; x < img.width; ++x) {
      const std::size_t i = std::size_t(y * img.width + x);
      if (as_palette) {
        rows += char(img.indices[i] & 0xFF);
        continue;
      }
      const std::uint32_t c = img.pixels[i];
      rows += char(c >> 24);
      rows += char((c >> 16) & 0xFF);
      rows += char((c >> 8) & 0xFF);
      if (alpha) rows += char(c & 0xFF);
    }
  }
  (void)n;
  std::string out(PNG_SIG, 8);
  out += chunk("IHDR", ihdr);
  if (as_palette) {
    std::string plte, trns;
    // A tRNS chunk may be shorter than the palette, and entries past its end count as opaque. If
    // only entries 2 and 5 are translucent, six alpha bytes are written; if none is, the chunk is
    // left out.
    long long last = -1;
    for (std::size_t i = 0; i < img.palette.size(); ++i) {
      const std::uint32_t c = img.palette[i];
      plte += char(c >> 24);
      plte += char((c >> 16) & 0xFF);
      plte += char((c >> 8) & 0xFF);
      if ((c & 0xFF) != 255) last = (long long)i;
    }
    out += chunk("PLTE", plte);
    if (last >= 0) {
      for (long long i = 0; i <= last; ++i) trns += char(img.palette[std::size_t(i)] & 0xFF);
      out += chunk("tRNS", trns);
    }
  }
  out += chunk("IDAT", vove::zip::zlib_compress(rows));
  out += chunk("IEND", "");
  return out;
}

Image decode_png(const std::string& b, const std::string& name) {
  if (b.size() < 8 || b.compare(0, 8, std::string(PNG_SIG, 8)) != 0) fail(name + " is not a PNG");
  bool have_ihdr = false, have_plte = false, have_trns = false;
  std::uint32_t width = 0, height = 0;
  int depth = 0, ctype = 0, comp = 0, filt = 0, inter = 0;
  std::vector<std::uint32_t> pal;
  std::string trns, idat;
  std::size_t pos = 8;
  // pos never passes b.size(), because each chunk is checked to fit before pos moves, so this
  // unsigned subtraction cannot wrap. A tail of fewer than 8 bytes ends the loop without an error.
  while (b.size() - pos >= 8) {
    // Held in 64 bits so that adding a length near 4 GiB to pos + 12 cannot wrap past the check.
    // The 12 is the length, type and CRC around the data.
    const std::uint64_t len = rd32(b, pos);
    const std::string type = b.substr(pos + 4, 4);
    if (pos + 12 + len > b.size()) fail(name + " is truncated (chunk " + bytes_repr(type) + ")");
    const std::string data = b.substr(pos + 8, std::size_t(len));
    if (vove::zip::crc32(type + data) != rd32(b, pos + 8 + std::size_t(len))) {
      std::string t;
      // A damaged type can hold any bytes; those from 0x80 up are shown as U+FFFD so the message
      // stays valid text.
      for (unsigned char c : type) t += c < 0x80 ? std::string(1, char(c)) : std::string("\xef\xbf\xbd");
      fail(name + " is corrupt (bad CRC in chunk " + vove::str_repr(t) + ")");
    }
    pos += 12 + std::size_t(len);
    if (type == "IHDR") {
      if (data.size() != 13) throw vove::PyErr("struct.error", "unpack requires a buffer of 13 bytes");
      width = rd32(data, 0);
      height = rd32(data, 4);
      depth = std::uint8_t(data[8]);
      ctype = std::uint8_t(data[9]);
      comp = std::uint8_t(data[10]);
      filt = std::uint8_t(data[11]);
      inter = std::uint8_t(data[12]);
      have_ihdr = true;
    } else if (type == "PLTE") {
      pal.clear();
      // A later PLTE replaces an earlier one, and one or two bytes left after the last full triple
      // are ignored. Entries start opaque; tRNS is applied after the loop.
      for (std::size_t i = 0; i + 3 <= data.size(); i += 3)
        pal.push_back(std::uint32_t(std::uint8_t(data[i])) << 24 | std::uint32_t(std::uint8_t(data[i + 1])) << 16 |
                      std::uint32_t(std::uint8_t(data[i + 2])) << 8 | 0xFF);
      have_plte = true;
    } else if (type == "tRNS") {
      trns = data;
      have_trns = true;
    } else if (type == "IDAT") {
      // The IDAT chunks form one zlib stream that may be cut at any byte, so they are joined
      // before inflating.
      idat += data;
    } else if (type == "IEND") {
      break;
    }
  }
  if (!have_ihdr) fail(name + " has no IHDR");
  if (inter != 0) fail(name + " is interlaced: save it again without interlacing");
  if (comp != 0 || filt != 0) fail(name + " uses an unknown compression or filter method");
  // Samples per pixel by colour type; 0 marks types 1 and 5, which PNG does not define. The ctype
  // > 6 test must come first, as it guards the table index.
  static constexpr int SAMPLES[7] = {1, 0, 3, 1, 2, 0, 4};
  if (ctype > 6 || SAMPLES[ctype] == 0) fail(name + cfmt(" has an unknown colour type %d", ctype));
  const bool depth_ok = ctype == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8) : depth == 8;
  if (!depth_ok)
    fail(name + cfmt(" is %d-bit per channel: save it as an 8-bit PNG (RGB, RGBA, grey or palette)", depth));
  if (ctype == 3 && (!have_plte || pal.empty())) fail(name + " is a palette PNG without a palette");
  // A hostile IHDR can claim 4 billion pixels a side; no VOZ2 picture is
  // larger than 65535 a side, so refuse before any size is multiplied out.
  if (width > kMaxSide || height > kMaxSide || std::uint64_t(width) * height > kMaxPixels)
    fail(name + cfmt(" is %ux%u: too large for a VOZ2 picture", width, height));
  const std::uint64_t spp = std::uint64_t(SAMPLES[ctype]);
  // Rows are padded to whole bytes: 5 pixels of 4 bits are 20 bits, so 3 bytes.
  const std::uint64_t rowlen = (std::uint64_t(depth) * width * spp + 7) / 8;
  // How far back the filters look for the matching byte of the pixel to the left: 4 for RGBA, and
  // 1 when several pixels share a byte.
  const std::uint64_t unit = std::max<std::uint64_t>(1, spp * std::uint64_t(depth) / 8);
  const std::uint64_t need = std::uint64_t(height) * (rowlen + 1);
  std::string raw;
  try {
    // Only the rows are kept: a small IDAT that inflates to gigabytes is
    // still checked to its end but never held.
    raw = vove::zip::zlib_decompress_prefix(idat, need);
  } catch (const vove::PyErr&) {
    fail(name + " has corrupt image data");
  }
  // The row loop indexes raw without further checks and relies on this.
  if (height != 0 && raw.size() < need) fail(name + " image data is truncated");
  std::vector<std::uint8_t> cur(static_cast<std::size_t>(rowlen)), prev(static_cast<std::size_t>(rowlen), 0);
  Image img;
  img.width = width;
  img.height = height;
  img.pixels.reserve(std::size_t(width) * height);
  if (ctype == 3) {
    // Must run before the palette is copied and before any pixel is looked up, so that both carry
    // the alpha. Entries beyond the end of tRNS stay at 255.
    for (std::size_t i = 0; i < pal.size(); ++i)
      if (have_trns && trns.size() > i) pal[i] = (pal[i] & 0xFFFFFF00u) | std::uint8_t(trns[i]);
    img.palette = pal;
    img.indexed = true;
    img.indices.reserve(std::size_t(width) * height);
  }
  // For grey and RGB, tRNS names one transparent colour as 16-bit samples. At 8 bits the value
  // sits in the low byte of each, hence trns[1], [3] and [5] below.
  const bool grey_key = ctype == 0 && have_trns && trns.size() >= 2;
  const bool rgb_key = ctype == 2 && have_trns && trns.size() >= 6;
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::size_t at = std::size_t(y * (rowlen + 1));
    const unsigned ft = std::uint8_t(raw[at]);
    if (ft > 4) fail(name + cfmt(" has an unknown row filter %u", ft));
    for (std::uint64_t i = 0; i < rowlen; ++i) {
      const int x = std::uint8_t(raw[at + 1 + i]);
      // Left, above and upper left are taken from bytes already unfiltered. Outside the picture
      // they count as 0, which is why prev starts as zeros.
      const int a = i >= unit ? cur[std::size_t(i - unit)] : 0;
      const int up = prev[std::size_t(i)];
      const int c = i >= unit ? prev[std::size_t(i - unit)] : 0;
      int v = 0;
      switch (ft) {
        default: v = x; break;
        case 1: v = x + a; break;
        case 2: v = x + up; break;
        case 3: v = x + (a + up) / 2; break;
        case 4: {
          // Paeth predictor: the neighbour closest to a + up - c wins, ties going to left, then
          // above. With a = 100, up = 120, c = 110, p is 110 and the distances are 10, 10 and 0,
          // so c is used.
          const int p = a + up - c, pa = std::abs(p - a), pb = std::abs(p - up), pc = std::abs(p - c);
          v = x + (pa <= pb && pa <= pc ? a : pb <= pc ? up : c);
          break;
        }
      }
      // Filter sums wrap at 256: x = 250 with a = 10 gives 4.
      cur[std::size_t(i)] = std::uint8_t(v & 0xFF);
    }
    for (std::uint64_t x = 0; x < width; ++x) {
      auto s = [&](std::uint64_t k) { return std::uint32_t(cur[std::size_t(x * spp + k)]); };
      switch (ctype) {
        case 3: {
          std::uint32_t idx;
          if (depth == 8) {
            idx = cur[std::size_t(x)];
          } else {
            const std::uint64_t per = 8 / std::uint64_t(depth);
            // The leftmost pixel sits in the highest bits. At depth 2, pixel 5 is in byte 1 and is
            // shifted by 8 - 2 * 2 = 4, then masked with 3.
            idx = (cur[std::size_t(x / per)] >> (8 - (x % per + 1) * std::uint64_t(depth))) & ((1u << depth) - 1);
          }
          if (idx >= pal.size()) fail(name + cfmt(" uses palette entry %u but its palette has %zu", idx, pal.size()));
          img.indices.push_back(idx);
          img.pixels.push_back(pal[idx]);
          break;
        }
        case 0: {
          const std::uint32_t g = s(0);
          img.pixels.push_back(g << 24 | g << 16 | g << 8 | ((grey_key && std::uint8_t(trns[1]) == g) ? 0 : 255));
          break;
        }
        case 4:
          img.pixels.push_back(s(0) << 24 | s(0) << 16 | s(0) << 8 | s(1));
          break;
        case 2: {
          const bool key = rgb_key && std::uint8_t(trns[1]) == s(0) && std::uint8_t(trns[3]) == s(1) &&
                           std::uint8_t(trns[5]) == s(2);
          img.pixels.push_back(s(0) << 24 | s(1) << 16 | s(2) << 8 | (key ? 0 : 255));
          break;
        }
        default:
          img.pixels.push_back(s(0) << 24 | s(1) << 16 | s(2) << 8 | s(3));
      }
    }
    // The finished row becomes the row above. The old buffer needs no clearing, since the next row
    // writes each byte before reading it back.
    prev.swap(cur);
  }
  return img;
}

}  // namespace vevazizov::console_voz2
