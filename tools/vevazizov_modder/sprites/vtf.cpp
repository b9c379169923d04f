// `qv vtf`: Valve VTF 7.0-7.5 headers and the top mip of one frame as RGBA.
// Every offset comes from header fields a file may set to anything, so the
// sums are taken in 128 bits and the top mip must lie inside the data before
// a byte of it is read.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/sprites/sprites.h"

namespace vevazizov::modder::vtf {

const char* const DOC =
    "Valve Texture Format (VTF 7.0-7.5): decode the top mip to a PNG. Grown out of the vtf_decode.py example "
    "script.\n"
    "\n"
    "    qv vtf info texture.vtf\n"
    "    qv vtf to-png texture.vtf texture.png [--frame N]\n"
    "\n"
    "Formats: DXT1, DXT3, DXT5, RGBA8888, ABGR8888, ARGB8888, BGRA8888, BGRX8888, RGB888, BGR888, I8, IA88.\n";

namespace {

using i128 = __int128;

// One supported pixel format. bytes does double duty: size_of and decode use 0 to choose the block
// path.
struct Fmt {
  int code;
  const char* name;
  int bytes;  // per pixel; 0 for the block formats
};
// A new entry here also needs decoding. In decode, a per-pixel code without its own case is read
// as BGRX8888, and a block code other than 13 or 14 is read as DXT5.
constexpr Fmt kFormats[] = {{0, "RGBA8888", 4}, {1, "ABGR8888", 4}, {2, "RGB888", 3},   {3, "BGR888", 3},
                            {5, "I8", 1},       {6, "IA88", 2},     {11, "ARGB8888", 4}, {12, "BGRA8888", 4},
                            {13, "DXT1", 0},    {14, "DXT3", 0},    {15, "DXT5", 0},     {16, "BGRX8888", 4}};

// Null for an unknown code. size_of refuses such a format, while info still prints the header and
// calls it unsupported.
const Fmt* find_format(int code) {
  for (const Fmt& f : kFormats)
    if (f.code == code) return &f;
  return nullptr;
}

// std::to_string has no overload for 128-bit integers. Digits are collected from the lowest up and
// reversed at the end: -42 builds "24-" first.
std::string dec(i128 v) {
  if (v == 0) return "0";
  const bool neg = v < 0;
  std::string s;
  while (v != 0) {
    int d = static_cast<int>(v % 10);
    // The sign is removed from each digit, not from v, because negating the lowest 128-bit value
    // would overflow.
    s += static_cast<char>('0' + (d < 0 ? -d : d));
    v /= 10;
  }
  if (neg) s += '-';
  return std::string(s.rbegin(), s.rend());
}

// A side at mip level s; past 16 halvings every side is 1.
long long side_at(long long side, int s) { return s >= 16 ? 1 : std::max(1LL, side >> s); }

}  // namespace

Header header(const std::string& d) {
  // With 64 bytes present, the fixed fields up to offset 62 can be read without further checks.
  // The explicit length 4 keeps the zero byte in the signature.
  if (d.size() < 64 || d.compare(0, 4, std::string("VTF\0", 4)) != 0) die("not a VTF");
  auto u8 = [&](std::size_t q) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[q])); };
  // Values are put together byte by byte as little-endian, so neither the host's byte order nor
  // the odd offsets below matter.
  auto u16 = [&](std::size_t q) { return u8(q) | u8(q + 1) << 8; };
  auto u32 = [&](std::size_t q) { return u16(q) | u16(q + 2) << 16; };
  Header h;
  h.major = static_cast<std::int32_t>(u32(4));
  h.minor = static_cast<std::int32_t>(u32(8));
  h.header_size = static_cast<std::int32_t>(u32(12));
  h.width = static_cast<std::int32_t>(u16(16));
  h.height = static_cast<std::int32_t>(u16(18));
  h.flags = static_cast<std::int32_t>(u32(20));
  h.frames = static_cast<std::int32_t>(u16(24));
  // A count of 0 is read as one frame, which keeps frames - 1 in decode from going negative.
  if (h.frames == 0) h.frames = 1;
  h.format = static_cast<std::int32_t>(u32(52));
  h.mips = static_cast<std::int32_t>(u8(56));
  // The single mip byte at 56 leaves this 32-bit field unaligned at 57. It is stored signed so
  // that -1 can stand for no low-res image.
  h.lowres_format = static_cast<std::int32_t>(u32(57));
  h.lowres_width = static_cast<std::int32_t>(u8(61));
  h.lowres_height = static_cast<std::int32_t>(u8(62));
  // A cube map stores six images for each frame, and decode has to count them all when it skips
  // data.
  h.faces = (h.flags & 0x4000) ? 6 : 1;
  h.depth = 1;
  // Depth takes bytes 63 and 64, one more than the minimum size checked above, so it needs its own
  // length test. Without it, or with a stored 0, the depth is 1.
  if (static_cast<std::uint32_t>(h.minor) >= 2 && d.size() > 64) {
    h.depth = static_cast<std::int32_t>(u16(63));
    if (h.depth == 0) h.depth = 1;
  }
  return h;
}

// Bytes of one image of w x h: a single face and slice at one mip level. An unsupported format
// ends in die.
long long size_of(int format, long long w, long long h) {
  const Fmt* f = find_format(format);
  if (!f) die("unsupported VTF format " + std::to_string(format));
  if (f->bytes == 0) {
    // Block formats store whole 4x4 blocks, at least one each way. A 5x5 image takes 2 * 2 = 4
    // blocks, so 32 bytes as DXT1 and 64 as DXT3 or DXT5.
    const long long blocks = std::max(1LL, (w + 3) / 4) * std::max(1LL, (h + 3) / 4);
    return (format == 13 ? 8 : 16) * blocks;
  }
  return w * h * f->bytes;
}

// Finds where the image data begins, skips the smaller mips and the earlier frames, checks the
// range and only then decodes. Of a cube map or volume it returns the first face and slice.
img::Image decode(const std::string& d, int frame) {
  const Header h = header(d);
  auto u8 = [&](std::size_t q) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[q])); };
  auto u32 = [&](std::size_t q) { return u8(q) | u8(q + 1) << 8 | u8(q + 2) << 16 | u8(q + 3) << 24; };
  i128 start = 0;
  // From minor version 3 on the image data is located through a resource table. Older files place
  // it straight after the header and the low-res image.
  if (static_cast<std::uint32_t>(h.minor) >= 3) {
    if (d.size() < 72) die("truncated VTF header");
    const std::uint32_t n = u32(68);
    if (n == 0) die("VTF without image resource");
    bool found = false;
    for (std::uint64_t e = 0; e < n; ++e) {
      // Checked for each entry before it is read, so an inflated count stops at the end of the
      // data. The 64-bit e keeps 8 * (e + 1) from wrapping.
      if (d.size() < 80 + 8 * (e + 1)) die("truncated VTF resource table");
      const std::size_t at = static_cast<std::size_t>(80 + 8 * e);
      // The search goes on after a match, so the last matching entry wins and the whole table must
      // be present.
      if (u8(at) == 0x30 && u8(at + 1) == 0 && u8(at + 2) == 0) {
        start = u32(at + 4);
        found = true;
      }
    }
    if (!found) die("VTF without image resource");
  } else {
    start = static_cast<std::uint32_t>(h.header_size);
    if (h.lowres_format >= 0 && h.lowres_width != 0) start += size_of(h.lowres_format, h.lowres_width, h.lowres_height);
  }
  // Mips are stored smallest first, each level with all its frames, faces and slices. An 8x8 DXT1
  // texture with 4 mips has levels of 1x1, 2x2 and 4x4 at 8 bytes each, so its top mip starts 24
  // bytes in.
  for (int s = h.mips - 1; s >= 1; --s)
    start += static_cast<i128>(h.frames) * h.faces * h.depth * size_of(h.format, side_at(h.width, s), side_at(h.height, s));
  // This call also refuses unknown formats, even with a single mip, so the find_format result
  // further down is not null.
  const long long top = size_of(h.format, h.width, h.height);
  // A frame past the end selects the last one.
  const int f = std::min(frame, h.frames - 1);
  start += static_cast<i128>(f) * h.faces * h.depth * top;
  const i128 end = start + top;
  // Comes before the image is allocated, so a header that claims a huge size is refused without
  // reserving memory for it.
  if (static_cast<i128>(d.size()) < end || start < 0)
    die("truncated VTF: the top mip needs bytes " + dec(start) + "-" + dec(end) + " of " + std::to_string(d.size()));
  const std::size_t at0 = static_cast<std::size_t>(start);
  img::Image im(h.width, h.height);
  const std::int64_t W = h.width, H = h.height;
  // size_of counts at least one block even for a zero side, so such a header can pass the range
  // check. There is nothing to decode then.
  if (W < 1 || H < 1) return im;
  const auto* base = reinterpret_cast<const std::uint8_t*>(d.data()) + at0;
  const Fmt* fmt = find_format(h.format);
  if (fmt->bytes > 0) {
    for (std::int64_t i = 0; i < W * H; ++i) {
      const std::uint8_t* b = base + i * fmt->bytes;
      std::uint8_t* o = &im.px[static_cast<std::size_t>(i * 4)];
      // Names give the byte order in the file, and each case picks R, G, B and A from it: ARGB8888
      // has alpha first, so red is b[1]. Formats without alpha get 255.
      switch (h.format) {
        case 0: o[0] = b[0], o[1] = b[1], o[2] = b[2], o[3] = b[3]; break;
        case 1: o[0] = b[3], o[1] = b[2], o[2] = b[1], o[3] = b[0]; break;
        case 2: o[0] = b[0], o[1] = b[1], o[2] = b[2], o[3] = 255; break;
        case 3: o[0] = b[2], o[1] = b[1], o[2] = b[0], o[3] = 255; break;
        case 5: o[0] = o[1] = o[2] = b[0], o[3] = 255; break;
        case 6: o[0] = o[1] = o[2] = b[0], o[3] = b[1]; break;
        case 11: o[0] = b[1], o[1] = b[2], o[2] = b[3], o[3] = b[0]; break;
        case 12: o[0] = b[2], o[1] = b[1], o[2] = b[0], o[3] = b[3]; break;
        default: o[0] = b[2], o[1] = b[1], o[2] = b[0], o[3] = 255; break;
      }
    }
    return im;
  }
  // Rounded up, so a side that is not a multiple of 4 ends in a partly used block.
  const std::int64_t bw = std::max<std::int64_t>(1, (W + 3) / 4), bh = (H + 3) / 4;
  const int bs = h.format == 13 ? 8 : 16;
  for (std::int64_t by = 0; by < bh; ++by)
    for (std::int64_t bx = 0; bx < bw; ++bx) {
      const std::uint8_t* blk = base + (by * bw + bx) * bs;
      std::uint8_t px[64];
      if (h.format == 13) {
        // DXT1 may use its three-colour mode with a transparent entry, so four colours are not
        // forced. The other two formats keep alpha separately and do force them.
        fmtutil::bc1_decode(blk, px, false);
      } else {
        // In 16-byte blocks the alpha half comes first and the colours are in the last 8 bytes.
        // Colours must be decoded first, since that call writes whole RGBA pixels and the alpha is
        // then put over them.
        fmtutil::bc1_decode(blk + 8, px, true);
        if (h.format == 14) {
          for (int j = 0; j < 8; ++j) {
            // DXT3 has 4 bits of alpha per pixel, the low half of each byte first. Times 17
            // spreads 0..15 evenly over 0..255, so 8 becomes 136 and 15 becomes 255.
            px[4 * (2 * j) + 3] = static_cast<std::uint8_t>((blk[j] & 15) * 17);
            px[4 * (2 * j + 1) + 3] = static_cast<std::uint8_t>((blk[j] >> 4) * 17);
          }
        } else {
          std::uint8_t a[16];
          // The alpha half of a DXT5 block has the same layout as a BC4 block.
          fmtutil::bc4_decode(blk, a);
          for (int k = 0; k < 16; ++k) px[4 * k + 3] = a[k];
        }
      }
      for (int k = 0; k < 16; ++k) {
        const std::int64_t x = 4 * bx + k % 4, y = 4 * by + k / 4;
        // Drops the padding of edge blocks: at width 5 the second block contributes only its first
        // column.
        if (x >= W || y >= H) continue;
        std::memcpy(&im.px[static_cast<std::size_t>((y * W + x) * 4)], px + 4 * k, 4);
      }
    }
  return im;
}

void reg(vove::Parser& p) {
  vove::Parser& g = group_parser(p, "vtf", DOC, "Valve VTF textures: info, top mip to PNG");
  vove::Parser& i = g.sub("info");
  i.help = "version, size, format, mips, frames";
  i.pos("file");
  vove::Parser& t = g.sub("to-png");
  t.help = "the top mip as an RGBA PNG";
  t.pos("file");
  t.pos("output");
  vove::Arg& f = t.opt({"--frame"});
  f.type = "int";
  f.def(0).help = "animation frame (default 0)";
}

int main_(const vove::Val& args) {
  const std::string file = vove::S(args, "file");
  struct stat st;
  // Directories and other non-regular files get the same message as a missing one.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) die("no such file: " + file);
  const std::string data = slurp(file);
  if (vove::S(args, "cmd") == "info") {
    const Header h = header(data);
    // info needs only a readable header: the pixel data is not checked, and f may be null here.
    const Fmt* f = find_format(h.format);
    std::string line = file + ": VTF " + std::to_string(static_cast<std::uint32_t>(h.major)) + "." +
                       std::to_string(static_cast<std::uint32_t>(h.minor)) + ", " + std::to_string(h.width) + "x" +
                       std::to_string(h.height) + ", " + (f ? f->name : "unsupported") + " (" +
                       std::to_string(h.format) + "), " + std::to_string(h.mips) + " mips, " +
                       std::to_string(h.frames) + " frames";
    if (h.faces == 6) line += ", cube map";
    if (h.depth >= 2) line += ", depth " + std::to_string(h.depth);
    vove::print(vove::control_escape_text(line));
    return 0;
  }
  const vove::Val fv = vove::get(args, "frame");
  // The limits are applied to the 64-bit value, so the cast to int below cannot change it. A
  // negative frame number means the first frame.
  long long frame = fv.is_int() ? fv.i : 0;
  if (frame < 1) frame = 0;
  if (frame > 65535) frame = 65535;  // frames are a 16-bit count; the decoder takes the last one
  const img::Image im = decode(data, static_cast<int>(frame));
  const std::string output = vove::S(args, "output");
  img::save_bytes_as(output, img::encode_png_raw(im.w, im.h, 6, im.px));
  vove::print(vove::control_escape_text("wrote " + output + " " + std::to_string(im.w) + "x" + std::to_string(im.h)));
  return 0;
}

}  // namespace vevazizov::modder::vtf
