// `qv iwi`: PNG to Call of Duty IWI v6 textures (DXT1 or DXT5, the mip chain
// smallest first) and back. Its DXT codec is its own: bounding-box endpoints
// and one nearest-entry pass, as the game's tools write them.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/sprites/sprites.h"

namespace vevazizov::modder::iwi {

// Converts PNG pictures to IWI v6 files and back. Writing compresses the picture level by level,
// block by block, then puts a 28-byte header before the levels in reverse order; reading checks
// the header, finds the largest level from the end offset stored there, and decodes that level
// alone. The command line is declared in reg and dispatched in main_. Failed checks go through
// die, and the code after each one relies on it not returning.
const char* const DOC =
    "Call of Duty IWI v6 texture converter and decoder.\n"
    "\n"
    "    qv iwi png2iwi input.png output.iwi [--format dxt1|dxt5] [--mips]\n"
    "    qv iwi iwi2png input.iwi output.png\n"
    "\n"
    "Converts between standard PNG images and Call of Duty: World at War / CoD4\n"
    "IWI version 6 textures. png2iwi writes DXT1 (diffuse/opaque) or DXT5 (alpha/normal),\n"
    "with the mip chain stored smallest first as the Treyarch T4 / IW 3.0 engine expects;\n"
    "iwi2png reads DXT1, DXT3 and DXT5 2D textures (not cubemaps or uncompressed formats).\n"
    "\n"
    "The 28-byte header follows OpenAssetTools' IwiTypes: \"IWi\", version 6, format,\n"
    "flags, width, height, depth, then the file size for picmip 0-3. --mips writes the\n"
    "whole chain down to 1x1 (flags 0); without it the file has one level (flags 0x03:\n"
    "no picmip, no mipmaps).\n";

namespace {

// Appends the low 16 bits, low byte first, and drops the rest. put32 is built on it, so both are
// little-endian on any host.
void put16(std::string& b, std::uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
std::uint32_t pack565(int r, int g, int b) {
  return static_cast<std::uint32_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}
// stat follows symbolic links, so a link to a file passes; a directory or a path that can't be
// examined gives false.
bool regular_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Takes the largest and smallest value of each channel as the endpoints, so they are corners of
// the colour box and need not be colours that occur in the block. Alpha is not looked at: the
// block comes out fully opaque.
std::string encode_dxt1_block(const int rgb[16][3]) {
  int mx[3] = {0, 0, 0}, mn[3] = {255, 255, 255};
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 3; ++k) {
      mx[k] = std::max(mx[k], rgb[i][k]);
      mn[k] = std::min(mn[k], rgb[i][k]);
    }
  const std::uint32_t c0 = pack565(mx[0], mx[1], mx[2]), c1 = pack565(mn[0], mn[1], mn[2]);
  std::string out;
  // Colours that differ by less than a 565 step can end up here too. Zero indices select c0 for
  // each pixel, which makes the mode chosen by equal endpoints irrelevant.
  if (c0 == c1) {
    put16(out, c0);
    put16(out, c0);
    put32(out, 0);
    return out;
  }
  double pal[4][3];
  for (int k = 0; k < 3; ++k) {
    // The palette is taken from the 8-bit extremes, before rounding to 565. Each maximum is at
    // least its minimum, so after the equality test c0 > c1 holds and a reader will use these four
    // entries.
    pal[0][k] = mx[k];
    pal[1][k] = mn[k];
    pal[2][k] = (2.0 * mx[k] + mn[k]) / 3;
    pal[3][k] = (mx[k] + 2.0 * mn[k]) / 3;
  }
  std::uint32_t idx = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0;
    double bd = 0;
    for (int e = 0; e < 4; ++e) {
      double d = 0;
      for (int k = 0; k < 3; ++k) d += (rgb[i][k] - pal[e][k]) * (rgb[i][k] - pal[e][k]);
      // The strict comparison keeps the lowest index on a tie.
      if (e == 0 || d < bd) bd = d, best = e;
    }
    idx |= static_cast<std::uint32_t>(best) << (2 * i);
  }
  put16(out, c0);
  put16(out, c1);
  put32(out, idx);
  return out;
}

std::string encode_dxt5_alpha_block(const int alpha[16]) {
  int a0 = 0, a1 = 255;
  // The maximum goes first, so a0 > a1 holds for any block that isn't flat and readers use the
  // eight-value palette built below.
  for (int i = 0; i < 16; ++i) a0 = std::max(a0, alpha[i]), a1 = std::min(a1, alpha[i]);
  std::string out;
  out += static_cast<char>(a0);
  out += static_cast<char>(a1);
  // Two endpoint bytes and six zero bytes make the full eight; index 0 is a0 for each pixel.
  if (a0 == a1) return out + std::string(6, '\0');
  int pal[8] = {a0, a1};
  for (int k = 2; k < 8; ++k) pal[k] = ((8 - k) * a0 + (k - 1) * a1) / 7;
  std::uint64_t idx = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0, bd = 1 << 30;
    for (int k = 0; k < 8; ++k) {
      const int d = (alpha[i] - pal[k]) * (alpha[i] - pal[k]);
      if (d < bd) bd = d, best = k;
    }
    idx |= static_cast<std::uint64_t>(best) << (3 * i);
  }
  for (int b = 0; b < 6; ++b) out += static_cast<char>((idx >> (8 * b)) & 0xFF);
  return out;
}

std::string encode_dxt(const img::Image& im, bool dxt5) {
  // Rounds up to whole blocks: a 5x5 image takes 2x2 blocks, 32 bytes as DXT1 or 64 as DXT5.
  const std::int64_t bw = (im.w + 3) / 4, bh = (im.h + 3) / 4;
  std::string out;
  out.reserve(static_cast<std::size_t>(bw * bh * (dxt5 ? 16 : 8)));
  for (std::int64_t by = 0; by < bh; ++by)
    for (std::int64_t bx = 0; bx < bw; ++bx) {
      int rgb[16][3], alpha[16];
      for (int i = 0; i < 16; ++i) {
        const std::int64_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        if (x < im.w && y < im.h) {
          const std::uint8_t* p = &im.px[static_cast<std::size_t>((y * im.w + x) * 4)];
          rgb[i][0] = p[0], rgb[i][1] = p[1], rgb[i][2] = p[2], alpha[i] = p[3];
        } else {
          // Pixels beyond the right or bottom edge count as zero. They still take part in the
          // endpoint search, so they can widen the range of an edge block.
          rgb[i][0] = rgb[i][1] = rgb[i][2] = alpha[i] = 0;
        }
      }
      // DXT5 stores the alpha half before the colour half; iwi_to_png relies on this when it skips
      // eight bytes to reach the colours.
      if (dxt5) out += encode_dxt5_alpha_block(alpha);
      out += encode_dxt1_block(rgb);
    }
  return out;
}

// Reads eight bytes from offset without a bounds check, so the caller must have proved that they
// exist. four_colours overrides the endpoint order for the formats that carry alpha separately.
void decode_color_block(const std::string& data, std::size_t offset, bool four_colours, int out[16][4]) {
  auto u8 = [&](std::size_t q) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[offset + q])); };
  const std::uint32_t c0 = u8(0) | u8(1) << 8, c1 = u8(2) | u8(3) << 8;
  const std::uint32_t idx = u8(4) | u8(5) << 8 | u8(6) << 16 | u8(7) << 24;
  auto expand = [](std::uint32_t c, int e[4]) {
    // Scales by division rather than by repeating bits, so some values differ by one from
    // unpack565: 16 gives 4080 / 31 = 131 here and 132 there.
    e[0] = static_cast<int>((c >> 11) & 31) * 255 / 31;
    e[1] = static_cast<int>((c >> 5) & 63) * 255 / 63;
    e[2] = static_cast<int>(c & 31) * 255 / 31;
    e[3] = 255;
  };
  int pal[4][4];
  expand(c0, pal[0]);
  expand(c1, pal[1]);
  if (four_colours || c0 > c1) {
    for (int k = 0; k < 3; ++k) {
      pal[2][k] = static_cast<int>((2.0 * pal[0][k] + pal[1][k]) / 3);
      pal[3][k] = static_cast<int>((pal[0][k] + 2.0 * pal[1][k]) / 3);
    }
    pal[2][3] = pal[3][3] = 255;
  } else {
    for (int k = 0; k < 3; ++k) pal[2][k] = (pal[0][k] + pal[1][k]) / 2;
    pal[2][3] = 255;
    pal[3][0] = pal[3][1] = pal[3][2] = pal[3][3] = 0;
  }
  for (int i = 0; i < 16; ++i) std::memcpy(out[i], pal[(idx >> (2 * i)) & 3], sizeof(int) * 4);
}

void png_to_iwi(const std::string& src, const std::string& dst, const std::string& format, bool mips) {
  if (!regular_file(src)) die("source image not found: " + path_str(src));
  const img::Image im = img::load(src);
  const bool dxt5 = vove::lower(format) == "dxt5";
  std::vector<std::string> levels;
  levels.push_back(encode_dxt(im, dxt5));
  if (mips) {
    std::int64_t w = im.w, h = im.h;
    // Halves down to 1x1, holding the shorter side at 1: 8x2 is followed by 4x1, 2x1 and 1x1. Each
    // level is resized from the full picture, so resampling losses don't add up.
    while (std::max(w, h) > 1) {
      w = std::max<std::int64_t>(1, w / 2);
      h = std::max<std::int64_t>(1, h / 2);
      levels.push_back(encode_dxt(img::resize(im, w, h, img::LANCZOS), dxt5));
    }
  }
  std::uint64_t T = 28;
  for (const std::string& l : levels) T += l.size();
  std::uint64_t fs[4];
  fs[0] = T;
  // Levels are stored smallest first, so the file size without the larger levels is also the end
  // offset of level k. A 4x4 DXT1 chain has three 8-byte levels: T is 52, and the fields are 52,
  // 44, 36 and 36, the last repeated because no level 3 exists.
  for (std::size_t k = 1; k < 4; ++k) fs[k] = k < levels.size() ? fs[k - 1] - levels[k - 1].size() : fs[k - 1];
  // The header holds each side in 16 bits, and put16 would silently cut a larger one. The test
  // comes before spit, so a refused picture writes no file.
  if (im.w > 65535 || im.h > 65535) throw vove::PyErr("struct.error", "'H' format requires 0 <= number <= 65535");
  std::string out = "IWi";
  out += static_cast<char>(6);
  out += static_cast<char>(dxt5 ? 0x0D : 0x0B);
  out += static_cast<char>(mips ? 0x00 : 0x03);
  put16(out, static_cast<std::uint32_t>(im.w));
  put16(out, static_cast<std::uint32_t>(im.h));
  put16(out, 1);
  for (std::uint64_t f : fs) put32(out, static_cast<std::uint32_t>(f));
  // The reverse walk puts level 0 last, where the sizes computed above expect it.
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) out += *it;
  spit(dst, out);
  vove::print(vove::control_escape_text("Created IWI v6: " + path_str(dst) + " (" + std::to_string(im.w) + "x" + std::to_string(im.h) + ", " +
              (dxt5 ? "DXT5" : "DXT1") + ", " + vove::commas(std::to_string(T)) + " bytes)"));
}

void iwi_to_png(const std::string& src, const std::string& dst) {
  if (!regular_file(src)) die("IWI file not found: " + path_str(src));
  const std::string d = slurp(src);
  // The magic is tested before the header length, so a short file of another kind is reported as
  // bad magic and not as cut short.
  if (d.size() < 3 || d.compare(0, 3, "IWi") != 0) die("not a valid IWI file (bad magic)");
  if (d.size() < 28) die("not a valid IWI file (the header is cut short)");
  auto u8 = [&](std::size_t q) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[q])); };
  if (u8(3) != 6) die("unsupported IWI version: " + std::to_string(u8(3)) + " (expected version 6)");
  if (u8(5) & 0x0C) die("cubemap and volume IWIs aren't supported (2D textures only)");
  const std::uint32_t fmt = u8(4);
  if (fmt < 0x0B || fmt > 0x0D) {
    char m[128];
    std::snprintf(m, sizeof m,
                  "unsupported format ID in IWI: 0x%02X (iwi2png reads DXT1 0x0B, DXT3 0x0C and DXT5 0x0D)", fmt);
    die(m);
  }
  const std::int64_t w = u8(6) | u8(7) << 8, h = u8(8) | u8(9) << 8;
  const std::int64_t fs0 = u8(12) | u8(13) << 8 | u8(14) << 16 | static_cast<std::int64_t>(u8(15)) << 24;
  const std::int64_t bw = (w + 3) / 4, bh = (h + 3) / 4, bs = fmt == 0x0B ? 8 : 16;
  // Level 0 ends at fs0, so its start is found by counting back its own size. A 4x4 DXT1 file with
  // mips has fs0 = 52 and S = 8, so start is 44.
  const std::int64_t S = bw * bh * bs, start = fs0 - S;
  // This check covers each block read below, because the loop consumes exactly S bytes from start
  // and neither it nor decode_color_block tests bounds again.
  if (start < 0 || static_cast<std::int64_t>(d.size()) < fs0)
    die("IWI data is cut short (the mip 0 level does not fit in the file)");
  img::Image im(w, h);
  std::int64_t at = start;
  for (std::int64_t by = 0; by < bh; ++by)
    for (std::int64_t bx = 0; bx < bw; ++bx, at += bs) {
      int px[16][4];
      int alpha[16];
      bool has_alpha = fmt != 0x0B;
      if (fmt == 0x0C) {
        // DXT3 packs two 4-bit alphas in a byte, low half first. Multiplying by 17 spreads 0..15
        // over 0..255: 8 becomes 136 and 15 becomes 255.
        for (int i = 0; i < 16; ++i) alpha[i] = static_cast<int>((u8(static_cast<std::size_t>(at) + i / 2) >> (4 * (i % 2))) & 15) * 17;
      } else if (fmt == 0x0D) {
        std::uint8_t a[16];
        const std::uint32_t a0 = u8(static_cast<std::size_t>(at)), a1 = u8(static_cast<std::size_t>(at) + 1);
        int pal[8] = {static_cast<int>(a0), static_cast<int>(a1)};
        // Both endpoint orders are handled because files from other writers may use the mode with
        // fixed 0 and 255, which encode_dxt5_alpha_block doesn't produce.
        if (a0 > a1) {
          for (int k = 2; k < 8; ++k) pal[k] = static_cast<int>(((8 - k) * a0 + (k - 1) * a1) / 7);
        } else {
          for (int k = 2; k < 6; ++k) pal[k] = static_cast<int>(((6 - k) * a0 + (k - 1) * a1) / 5);
          pal[6] = 0;
          pal[7] = 255;
        }
        std::uint64_t bits = 0;
        for (int b = 0; b < 6; ++b) bits |= static_cast<std::uint64_t>(u8(static_cast<std::size_t>(at) + 2 + b)) << (8 * b);
        for (int i = 0; i < 16; ++i) a[i] = static_cast<std::uint8_t>(pal[(bits >> (3 * i)) & 7]), alpha[i] = a[i];
      }
      decode_color_block(d, static_cast<std::size_t>(at + (fmt == 0x0B ? 0 : 8)), fmt != 0x0B, px);
      for (int i = 0; i < 16; ++i) {
        const std::int64_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        // Blocks at the right and bottom edges can reach past the picture; those padding pixels
        // are dropped.
        if (x >= w || y >= h) continue;
        std::uint8_t* o = &im.px[static_cast<std::size_t>((y * w + x) * 4)];
        for (int k = 0; k < 3; ++k) o[k] = static_cast<std::uint8_t>(px[i][k]);
        // DXT1 has no alpha block, so its alpha comes from the palette and is 0 for the
        // transparent entry of the three-colour mode.
        o[3] = static_cast<std::uint8_t>(has_alpha ? alpha[i] : px[i][3]);
      }
    }
  img::save_bytes_as(dst, img::encode_png_raw(w, h, 6, im.px));
  vove::print(vove::control_escape_text("Decoded " + name_of_path(src) + " -> " + path_str(dst) + " (" + std::to_string(w) + "x" +
              std::to_string(h) + ")"));
}

void reg(vove::Parser& p) {
  vove::Parser& g = group_parser(p, "iwi", DOC, "convert between PNG and Call of Duty IWI v6 textures");
  vove::Parser& a = g.sub("png2iwi");
  a.help = "convert a PNG image into a game-ready IWI v6 file";
  a.pos("src").help = "input PNG file";
  a.pos("dst").help = "output IWI file";
  vove::Arg& f = a.opt({"--format"});
  // The parser limits the choices here; png_to_iwi itself treats anything other than dxt5 as DXT1.
  f.choices = {"dxt1", "dxt5"};
  f.def("dxt1").help = "texture compression (default: dxt1)";
  a.opt({"--mips"}).store_true().help = "generate reverse mipmap hierarchy";
  vove::Parser& b = g.sub("iwi2png");
  b.help = "decode an in-game IWI v6 texture into a PNG image";
  b.pos("src").help = "input IWI file";
  b.pos("dst").help = "output PNG file";
}

int main_(const vove::Val& args) {
  const std::string cmd = vove::S(args, "cmd");
  if (cmd == "png2iwi")
    png_to_iwi(vove::S(args, "src"), vove::S(args, "dst"), vove::S(args, "format"),
               vove::truthy(vove::get(args, "mips")));
  else if (cmd == "iwi2png")
    iwi_to_png(vove::S(args, "src"), vove::S(args, "dst"));
  return 0;
}

}  // namespace vevazizov::modder::iwi
