// The screenshot diff's PNG codec: every standard colour type and bit depth
// read into 8-bit RGB rows (transparency put over white), and 8-bit RGB
// written with one IDAT chunk. Chunk CRCs are not checked on reading.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/files.h"
#include "runtime/zipfile.h"
#include "runtime/zlib.h"
#include "tools/vevazizov_social/replica/replica_tools.h"

namespace vevazizov::rp_imgdiff {

namespace {

constexpr unsigned char SIG[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Indexed by PNG colour type. Types 1 and 5 do not exist; their entries only fill the gaps, and
// read_png rejects those types before the lookup.
constexpr int CHANNELS[7] = {1, 1, 3, 1, 2, 1, 4};
// A screenshot is a few million pixels; a file that claims more is refused
// before anything is inflated, so a small hostile file cannot exhaust memory.
constexpr uint64_t MAX_PIXELS = uint64_t(1) << 28;

// PNG stores integers high byte first. Each byte is widened to unsigned before shifting, so a top
// byte of 128 or more does not shift into a sign bit.
uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void put32(std::string& out, uint32_t v) {
  out += char(v >> 24);
  out += char(v >> 16);
  out += char(v >> 8);
  out += char(v);
}

// The type must be four characters long. The checksum covers type and data but not the length,
// which is why start is taken after the length has been written.
void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out += data;
  put32(out, vove::zip::crc32(out.data() + start, out.size() - start));
}

// Blends one channel over white with integer division, rounding down: c = 100 at a = 128 gives
// (12800 + 32385) / 255 = 177. An alpha of 255 returns c and an alpha of 0 returns 255.
inline uint8_t over_white(unsigned c, unsigned a) { return uint8_t((c * a + 255 * (255 - a)) / 255); }

// Reconstructs one filtered line in place against the prior line.
void unfilter_line(unsigned char* line, const unsigned char* prior, uint64_t stride, uint64_t bpp, unsigned f) {
  // walk_rows has already refused filter types above 4, so the default branch is type 4, Paeth.
  switch (f) {
    case 0:
      break;
    case 1:
      // Starts at bpp because the first pixel has no left neighbour. The loop must run forwards,
      // since line[k - bpp] has to be reconstructed already. Sums wrap modulo 256, as the format
      // requires.
      for (uint64_t k = bpp; k < stride; ++k) line[k] = uint8_t(line[k] + line[k - bpp]);
      break;
    case 2:
      for (uint64_t k = 0; k < stride; ++k) line[k] = uint8_t(line[k] + prior[k]);
      break;
    case 3:
      for (uint64_t k = 0; k < stride; ++k) {
        const unsigned a = k >= bpp ? line[k - bpp] : 0;
        // The sum is formed in a wider type before halving, so 200 and 100 average to 150 instead
        // of wrapping first.
        line[k] = uint8_t(line[k] + ((a + prior[k]) >> 1));
      }
      break;
    default:
      for (uint64_t k = 0; k < stride; ++k) {
        const int a = k >= bpp ? line[k - bpp] : 0, b = prior[k], c = k >= bpp ? prior[k - bpp] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        // Ties go to left, then above, then upper left, and this order must match the encoder's.
        // With a = 10, b = 20 and c = 12, p is 18, the distances are 8, 2 and 6, and b is chosen.
        const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        line[k] = uint8_t(line[k] + pred);
      }
      break;
  }
}

// Walks the rows of the inflated data in place; calls each(y, line) with the
// reconstructed line of every row, top first.
template <class F>
void walk_rows(std::string& data, uint64_t height, uint64_t stride, uint64_t bpp, F each) {
  // The first row has nothing above it, so a line of zeros stands in as its prior.
  std::vector<unsigned char> zero(stride, 0);
  const unsigned char* prior = zero.data();
  auto* base = reinterpret_cast<unsigned char*>(data.data());
  // Rows are counted by division, never by multiplying the row index, so a
  // huge stride cannot wrap the offset arithmetic.
  const uint64_t whole_rows = data.size() / (stride + 1);
  for (uint64_t y = 0; y < height; ++y) {
    // Checked before the row is touched, so each access stays inside the data. Bytes beyond the
    // requested height are ignored.
    if (y >= whole_rows) throw PngError("image data is truncated");
    // Each row takes stride + 1 bytes: the filter type, then the filtered data.
    unsigned char* at = base + y * (stride + 1);
    const unsigned f = at[0];
    if (f > 4) throw PngError("unknown filter type " + std::to_string(f));
    unfilter_line(at + 1, prior, stride, bpp, f);
    each(y, at + 1);
    // The prior line is the one just reconstructed inside data, so the callback must not alter the
    // bytes it is given.
    prior = at + 1;
  }
}

// Unpacks one reconstructed row into a sample per channel, replacing what out held. A row that is
// too short gives fewer samples instead of a read past its end.
void samples_into(const unsigned char* row, uint64_t row_len, int64_t width, int channels, int depth,
                  std::vector<int>& out) {
  out.clear();
  const uint64_t n = uint64_t(width) * uint64_t(channels);
  if (depth == 8) {
    const uint64_t m = n < row_len ? n : row_len;
    out.assign(row, row + m);
  } else if (depth == 16) {
    // Keeps the high byte of each 16-bit sample and drops the low one, so 0x80FF becomes 0x80.
    for (uint64_t i = 0; i < n && 2 * i < row_len; ++i) out.push_back(row[2 * i]);
  } else {
    const int per = 8 / depth, mask = (1 << depth) - 1;
    // Samples are packed from the high bits down. At depth 2 the byte 0xB4 (10 11 01 00) gives 2,
    // 3, 1, 0. The limit n leaves out the padding bits at the end of a row.
    for (uint64_t k = 0; k < row_len && out.size() < n; ++k)
      for (int j = 0; j < per && out.size() < n; ++j) out.push_back((row[k] >> (8 - depth * (j + 1))) & mask);
  }
}

}  // namespace

std::vector<std::string> unfilter(const std::string& data, uint64_t height, uint64_t stride, uint64_t bpp) {
  // walk_rows reconstructs in place, so it gets a copy and the caller's data stays filtered.
  std::string work = data;
  std::vector<std::string> rows;
  walk_rows(work, height, stride, bpp,
            [&](uint64_t, const unsigned char* line) { rows.emplace_back(reinterpret_cast<const char*>(line), stride); });
  return rows;
}

std::vector<int> samples(const std::string& row, int64_t width, int channels, int depth) {
  std::vector<int> out;
  samples_into(reinterpret_cast<const unsigned char*>(row.data()), row.size(), width, channels, depth, out);
  return out;
}

Img read_png(const std::string& path) {
  const std::string raw = vove::read_text(path, false, true);
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  if (raw.size() < 8 || std::memcmp(p, SIG, 8) != 0) throw PngError(path + " is not a PNG");

  bool have_ihdr = false, have_plte = false;
  uint32_t width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  std::vector<std::string> palette;
  std::string trns, idat;
  uint64_t off = 8;
  // Runs only while a full chunk header, length and type, is left to read.
  while (off + 8 <= raw.size()) {
    const uint64_t length = be32(p + off);
    const std::string type(raw, off + 4, 4);
    const uint64_t start = off + 8;
    const uint64_t avail = raw.size() - start;
    // A chunk that claims more than the file holds is cut to the bytes present. Missing pixel data
    // then shows up later, when the image is inflated and walked.
    const uint64_t take = length < avail ? length : avail;
    if (type == "IHDR") {
      if (take != 13) throw vove::PyErr("struct.error", "unpack requires a buffer of 13 bytes");
      const unsigned char* h = p + start;
      width = be32(h);
      height = be32(h + 4);
      depth = h[8];
      colour = h[9];
      interlace = h[12];
      have_ihdr = true;
    } else if (type == "PLTE") {
      palette.clear();
      // The last entry may hold fewer than three bytes. That is reported only if a pixel refers to
      // it.
      for (uint64_t i = 0; i < take; i += 3) palette.emplace_back(raw, start + i, take - i < 3 ? take - i : 3);
      have_plte = true;
    } else if (type == "tRNS") {
      trns.assign(raw, start, take);
    } else if (type == "IDAT") {
      // The compressed stream may be split over several IDAT chunks at arbitrary points, so the
      // pieces are joined before inflating.
      idat.append(raw, start, take);
    } else if (type == "IEND") {
      break;
    }
    // Skips the data plus 12 bytes: length, type and checksum, four each. The sum is 64-bit, so
    // even the largest 32-bit length cannot wrap it.
    off += length + 12;
  }

  if (!have_ihdr) throw PngError(path + " has no IHDR chunk");
  if (interlace != 0)
    throw PngError(path +
                   " is interlaced. Re-save it without interlacing (on a Mac: sips -s format png in.png --out out.png)");
  // Must come before the CHANNELS lookup, which has entries only up to 6.
  if (colour != 0 && colour != 2 && colour != 3 && colour != 4 && colour != 6)
    throw PngError("unsupported PNG colour type " + std::to_string(colour));
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
    throw PngError("unsupported bit depth " + std::to_string(depth));
  if (colour == 3 && !have_plte) throw PngError("palette PNG without a palette");
  // A zero width still costs one filter byte per row, so it counts as one.
  if (uint64_t(width ? width : 1) * height > MAX_PIXELS)
    throw PngError(path + " is too large: more than 268435456 pixels");

  const int channels = CHANNELS[colour];
  const uint64_t bits = uint64_t(channels) * uint64_t(depth);
  // Rounded up to whole bytes: 10 pixels at 1 bit need (10 + 7) / 8 = 2 bytes.
  const uint64_t stride = (uint64_t(width) * bits + 7) / 8;
  // Filters work on whole bytes, so pixels smaller than a byte use a distance of 1.
  const uint64_t bpp = bits / 8 ? bits / 8 : 1;
  // The image needs exactly this much; a stream that inflates further is
  // refused rather than followed.
  std::string data = vove::zip::zlib_decompress(idat, uint64_t(height) * (stride + 1));

  // Stretches low-depth grey to the full range: 3 * 85 and 15 * 17 both reach 255. Depth 16 needs
  // no factor because samples_into has already reduced it to 8 bits. Palette indices must stay
  // unscaled.
  const int scale = colour == 0 ? (depth == 1 ? 255 : depth == 2 ? 85 : depth == 4 ? 17 : 1) : 1;
  Img img;
  img.width = width;
  img.height = height;
  img.rows.reserve(height);
  // Declared outside the callback so that its storage is reused from row to row.
  std::vector<int> v;
  walk_rows(data, height, stride, bpp, [&](uint64_t, const unsigned char* line) {
    std::vector<RGB> row(width);
    if (depth == 8 && (colour == 2 || colour == 6)) {
      // The common screenshot case, without the sample vector.
      for (uint32_t x = 0; x < width; ++x) {
        const unsigned char* s = line + uint64_t(x) * channels;
        if (colour == 2 || s[3] == 255)
          row[x] = {s[0], s[1], s[2]};
        else
          row[x] = {over_white(s[0], s[3]), over_white(s[1], s[3]), over_white(s[2], s[3])};
      }
      img.rows.push_back(std::move(row));
      return;
    }
    samples_into(line, stride, width, channels, depth, v);
    for (uint32_t x = 0; x < width; ++x) {
      const int* s = v.data() + uint64_t(x) * channels;
      switch (colour) {
        case 0: {
          const auto g = uint8_t(s[0] * scale);
          row[x] = {g, g, g};
          break;
        }
        case 2:
          row[x] = {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2])};
          break;
        case 3: {
          const auto i = uint64_t(s[0]);
          RGB c;
          // An index beyond the palette is not an error; the pixel keeps the default RGB value.
          if (i < palette.size()) {
            const std::string& e = palette[i];
            if (e.size() < 3)
              throw vove::PyErr("ValueError",
                                "not enough values to unpack (expected 3, got " + std::to_string(e.size()) + ")");
            c = {uint8_t(e[0]), uint8_t(e[1]), uint8_t(e[2])};
          }
          // The tRNS chunk may be shorter than the palette; entries past its end are opaque.
          if (i < trns.size() && uint8_t(trns[i]) != 255) {
            const unsigned a = uint8_t(trns[i]);
            c = {over_white(c.r, a), over_white(c.g, a), over_white(c.b, a)};
          }
          row[x] = c;
          break;
        }
        case 4: {
          const auto g = s[1] == 255 ? uint8_t(s[0]) : over_white(unsigned(s[0]), unsigned(s[1]));
          row[x] = {g, g, g};
          break;
        }
        default:
          if (s[3] == 255)
            row[x] = {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2])};
          else
            row[x] = {over_white(unsigned(s[0]), unsigned(s[3])), over_white(unsigned(s[1]), unsigned(s[3])),
                      over_white(unsigned(s[2]), unsigned(s[3]))};
          break;
      }
    }
    img.rows.push_back(std::move(row));
  });
  return img;
}

// The header takes width and height as given while the pixels come from rows, so the caller must
// keep the two in agreement.
void write_png(const std::string& path, int64_t width, int64_t height, const Rows& rows) {
  FILE* f = std::fopen(path.c_str(), "wbe");
  if (!f) throw vove::OSError(errno ? errno : 13, path);
  // Ensures that the casts to 32 bits below lose nothing. The handle has no owning object, so it
  // is closed by hand before the throw.
  if (width < 0 || height < 0 || width > 4294967295LL || height > 4294967295LL) {
    std::fclose(f);
    throw vove::PyErr("struct.error", "'I' format requires 0 <= number <= 4294967295");
  }
  std::string raw;
  size_t total = 0;
  // One filter byte per row plus three bytes per pixel, which is exactly what the loop below
  // appends.
  for (const auto& row : rows) total += 1 + 3 * row.size();
  raw.reserve(total);
  for (const auto& row : rows) {
    // Filter type 0: the row's bytes are stored as they are.
    raw += '\0';
    for (const RGB& px : row) {
      raw += char(px.r);
      raw += char(px.g);
      raw += char(px.b);
    }
  }
  std::string ihdr;
  put32(ihdr, uint32_t(width));
  put32(ihdr, uint32_t(height));
  // Depth 8, colour type 2 (RGB), then zeros for compression, filter method and no interlacing.
  // The explicit length of 5 is needed because the literal contains zero bytes that would
  // otherwise end the string.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string out(reinterpret_cast<const char*>(SIG), 8);
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", vove::zip::zlib_compress(raw));
  chunk(out, "IEND", "");
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

}  // namespace vevazizov::rp_imgdiff
