// Reading SLD sprites: the frame walk with its checks, the decoded pictures
// of each layer, `qv sld info`, `qv sld to-png` and the composed preview.
// Frames are handed out one at a time, so exporting a long file keeps one
// frame's pictures in memory, never the whole file's.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/files.h"
#include "runtime/out.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/sprites/sprites.h"

namespace vevazizov::modder::sld {

namespace {

// Walks an SLD file frame by frame and layer by layer, checks each size before using it, and can
// decode the blocks into canvas-sized pictures. read_walk does this work and passes each finished
// frame to a callback; the listing, the PNG export and the in-memory reader differ in the options
// and callback they supply. Blocks carried over from earlier frames are the state it keeps between
// frames, so frames must be read in order from the start. The byte accessors here don't check
// bounds: need must have covered the range first.
struct Cursor {
  const std::string& data;
  const std::string& name;
  // Dies unless k bytes are present at q. The sum is made in 64 bits, so a large count from the
  // file can't wrap round and pass.
  void need(std::uint64_t q, std::uint64_t k) const {
    if (q + k > data.size()) die(name + ": truncated SLD at byte " + std::to_string(q));
  }
  std::uint32_t u8(std::uint64_t q) const { return static_cast<std::uint8_t>(data[q]); }
  std::uint32_t u16(std::uint64_t q) const { return u8(q) | u8(q + 1) << 8; }
  std::uint32_t u32(std::uint64_t q) const { return u16(q) | u16(q + 2) << 16; }
};

bool too_large(std::int64_t w, std::int64_t h) {
  // The sides are tested for being positive before the cast, since a negative one would turn into
  // a huge unsigned number. An empty canvas counts as small enough.
  return w > 0 && h > 0 && static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > img::kMaxPixels;
}

}  // namespace

const char* layer_name(int bit) {
  switch (bit) {
    case 1: return "main";
    case 2: return "shadow";
    case 4: return "0x04";
    case 8: return "damage";
    // Bit 16 arrives here, and so would any other value not listed above.
    default: return "player";
  }
}

std::string must_read(const std::string& path) {
  // Refuses directories and other special files before slurp sees them.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) die("no such file: " + path);
  return slurp(path);
}

void read_walk(const std::string& data, const std::string& name, const ReadOpts& opts, void* ctx,
               void (*each)(void*, Frame&)) {
  // Requiring 16 bytes here covers the fixed header, so the frame count can be read without a call
  // to need.
  if (data.size() < 16 || data.compare(0, 4, "SLDX") != 0) die(name + ": not an SLD file (no SLDX header)");
  Cursor c{data, name};
  const std::uint32_t n_frames = c.u16(6);
  std::uint64_t cur = 16;
  // The latest block grid for each layer bit. An entry stays when a frame lacks that layer, so a
  // later frame can still reuse it.
  std::map<int, Grid> kept;
  // Decoding implies the size limit, because pictures are then allocated from sizes found in the
  // file. Without either option oversized canvases are let through, as info wants.
  const bool size_check = opts.pixels || opts.check_size;
  for (std::uint32_t i = 0; i < n_frames; ++i) {
    c.need(cur, 12);
    Frame f;
    f.canvas_w = static_cast<std::int32_t>(c.u16(cur));
    f.canvas_h = static_cast<std::int32_t>(c.u16(cur + 2));
    // Goes through a signed 16-bit type so hotspots left of or above the canvas survive: 0xFFFF is
    // read as -1.
    f.hotspot_x = static_cast<std::int16_t>(c.u16(cur + 4));
    f.hotspot_y = static_cast<std::int16_t>(c.u16(cur + 6));
    const std::uint32_t mask = c.u8(cur + 8);
    cur += 12;
    const std::string fi = std::to_string(i);
    if (size_check && too_large(f.canvas_w, f.canvas_h))
      die(name + ": frame " + fi + " canvas " + std::to_string(f.canvas_w) + "x" + std::to_string(f.canvas_h) +
          " is too large");
    // Reset for each frame, so a layer can't borrow the box of an earlier frame's main layer.
    bool have_main = false;
    std::int32_t mb[4] = {0, 0, 0, 0};
    for (int bit : LAYER_ORDER) {
      if (!(mask & static_cast<std::uint32_t>(bit))) continue;
      const std::uint64_t L = cur;
      c.need(L, 4);
      const std::uint32_t length = c.u32(L);
      RawLayer raw;
      std::uint64_t B;
      // Main and shadow layers carry their own 8-byte box; the others take the main layer's, so
      // main must have been read earlier in the same frame.
      if (bit == 1 || bit == 2) {
        c.need(L + 4, 8);
        raw.x1 = static_cast<std::int32_t>(c.u16(L + 4));
        raw.y1 = static_cast<std::int32_t>(c.u16(L + 6));
        raw.x2 = static_cast<std::int32_t>(c.u16(L + 8));
        raw.y2 = static_cast<std::int32_t>(c.u16(L + 10));
        B = L + 12;
        if (bit == 1) {
          have_main = true;
          mb[0] = raw.x1, mb[1] = raw.y1, mb[2] = raw.x2, mb[3] = raw.y2;
        }
      } else {
        B = L + 4;
        if (!have_main) die(name + ": frame " + fi + " has a " + layer_name(bit) + " layer but no main layer box");
        raw.x1 = mb[0], raw.y1 = mb[1], raw.x2 = mb[2], raw.y2 = mb[3];
      }
      c.need(B, 4);
      raw.flags = static_cast<int>(c.u8(B));
      raw.byte2 = static_cast<int>(c.u8(B + 1));
      raw.n_cmds = c.u16(B + 2);
      c.need(B + 4, 2 * raw.n_cmds);
      // The second byte of each command is a draw count, and their sum is the number of stored
      // blocks. Commands (3,2) and (0,1) give 3 blocks, or 24 bytes, which is checked next so the
      // draw loop needs no bounds test on the data.
      for (std::uint64_t k = 0; k < raw.n_cmds; ++k) raw.n_blocks += c.u8(B + 4 + 2 * k + 1);
      const std::uint64_t blocks_at = B + 4 + 2 * raw.n_cmds;
      c.need(blocks_at, 8 * raw.n_blocks);
      // The length includes its own four bytes. Enforcing that makes the cursor move forward with
      // each layer.
      if (length < 4) die(name + ": bad layer length in frame " + fi);
      Grid g;
      g.cols = (raw.x2 - raw.x1) / 4;
      g.rows = (raw.y2 - raw.y1) / 4;
      // A box with its corners swapped gives negative counts. They become 0 before the unsigned
      // multiplication, and any draw command in such a layer is then refused.
      if (g.cols < 0) g.cols = 0;
      if (g.rows < 0) g.rows = 0;
      g.channels = bit == 1 || bit == 8 ? 4 : 1;
      const std::uint64_t cells = static_cast<std::uint64_t>(g.cols) * static_cast<std::uint64_t>(g.rows);
      // The box is separate from the canvas and could be far larger, so it gets its own limit
      // before the grid is allocated. Each cell is 16 pixels.
      if (size_check && cells * 16 > img::kMaxPixels)
        die(name + ": frame " + fi + " canvas " + std::to_string(4 * g.cols) + "x" + std::to_string(4 * g.rows) +
            " is too large");
      const std::size_t block_bytes = static_cast<std::size_t>(16 * g.channels);
      if (opts.pixels) {
        auto it = kept.find(bit);
        // Reuse needs the flag and a stored grid of the same shape. The position of the box isn't
        // compared, so reused blocks move along with it. In any other case undrawn cells start at
        // zero.
        if ((raw.flags & 0x80) && it != kept.end() && it->second.cols == g.cols && it->second.rows == g.rows)
          g.pixels = it->second.pixels;
        else
          g.pixels.assign(static_cast<std::size_t>(cells) * block_bytes, 0);
      }
      std::uint64_t pos = 0, next_block = blocks_at;
      for (std::uint64_t k = 0; k < raw.n_cmds; ++k) {
        // pos counts cells in row order. With commands (3,2) and (0,1), cells 3 and 4 are drawn,
        // then cell 5.
        pos += c.u8(B + 4 + 2 * k);
        const std::uint32_t draw = c.u8(B + 4 + 2 * k + 1);
        for (std::uint32_t d = 0; d < draw; ++d, ++pos, next_block += 8) {
          // Tested before the pixel option, so a pass without decoding refuses the same files;
          // to_png depends on this for its first pass.
          if (pos >= cells) die(name + ": frame " + fi + " " + layer_name(bit) + " layer draws outside its box");
          if (!opts.pixels) continue;
          const auto* blk = reinterpret_cast<const std::uint8_t*>(data.data()) + next_block;
          std::uint8_t* dst = g.pixels.data() + pos * block_bytes;
          if (g.channels == 4)
            fmtutil::bc1_decode(blk, dst, false);
          else
            fmtutil::bc4_decode(blk, dst);
        }
      }
      // The 0x04 layer is still walked, checked and kept for reuse, but it gets no picture.
      if (opts.pixels && bit != 4) {
        const std::int64_t W = f.canvas_w, H = f.canvas_h;
        img::Image rgba;
        img::Gray grey;
        if (g.channels == 4)
          rgba = img::Image(W, H);
        else
          grey = img::Gray{W, H, img::Bytes(static_cast<std::size_t>(W * H), 0)};
        if (raw.x2 - raw.x1 >= 4 && raw.y2 - raw.y1 >= 4) {
          for (std::int32_t r = 0; r < g.rows; ++r)
            for (std::int32_t cc = 0; cc < g.cols; ++cc) {
              const std::uint8_t* blk =
                  g.pixels.data() + (static_cast<std::size_t>(r) * g.cols + cc) * block_bytes;
              for (int p = 0; p < 16; ++p) {
                // Cells are placed from the box corner: with x1 = 10, cell column 2 and p = 5, x
                // is 10 + 8 + 1 = 19.
                const std::int64_t x = raw.x1 + 4 * cc + p % 4, y = raw.y1 + 4 * r + p / 4;
                // A box may reach past the canvas, and the part outside is cut off. The lower
                // bounds need no test, because box corners are read as unsigned values.
                if (x >= W || y >= H) continue;
                if (g.channels == 4)
                  std::memcpy(&rgba.px[static_cast<std::size_t>((y * W + x) * 4)], blk + 4 * p, 4);
                else
                  grey.px[static_cast<std::size_t>(y * W + x)] = blk[p];
              }
            }
        }
        if (bit == 1) f.main = std::move(rgba);
        if (bit == 8) f.damage = std::move(rgba);
        if (bit == 2) f.shadow = std::move(grey);
        if (bit == 16) f.player = std::move(grey);
      }
      f.layers[bit] = raw;
      // Moves the grid away, so this must come after the painting above. What is stored is the
      // result with reused blocks included, which lets a chain of partial frames build on each
      // other.
      if (opts.pixels) kept[bit] = std::move(g);
      // 64 bits: a length near 2^32 must move on, never wrap back here.
      cur = L + ((static_cast<std::uint64_t>(length) + 3) & ~std::uint64_t{3});
    }
    // The callback may move the pictures out of f, as read_bytes does: f is built anew for each
    // frame, and reuse works from kept.
    each(ctx, f);
  }
}

std::vector<Frame> read_bytes(const std::string& data, const std::string& name) {
  std::vector<Frame> out;
  read_frames(data, name, ReadOpts{}, [&](Frame& f) { out.push_back(std::move(f)); });
  return out;
}

// Stacks black shadow, then the main picture with its player areas tinted. The frame is left
// unchanged, because the tint is applied to a copy.
img::Image preview(const Frame& f) {
  img::Image pic(f.canvas_w, f.canvas_h);
  const std::size_t n = pic.px.size() / 4;
  if (f.shadow.w > 0) {
    for (std::size_t i = 0; i < n && i < f.shadow.px.size(); ++i) {
      // The shadow value serves as the alpha of a black pixel.
      const std::uint8_t s[4] = {0, 0, 0, f.shadow.px[i]};
      sprite::over(&pic.px[4 * i], s);
    }
  }
  if (f.main.w == 0) return pic;
  img::Image m = f.main;
  if (f.player.w > 0) {
    for (std::size_t i = 0; i * 4 < m.px.size() && i < f.player.px.size(); ++i) {
      std::uint8_t* p = &m.px[4 * i];
      const double t = f.player.px[i] / 255.0;
      // Brightness is the channel average over 128, taken before the loop overwrites the channels.
      // A fully masked grey of 128 gives exactly 45, 90, 230; a grey of 192 gives 67, 135 and a
      // blue of 345 that is cut to 255.
      const double lum = static_cast<double>((p[0] + p[1]) + p[2]) / 3 * 0.0078125;
      const double tint[3] = {45, 90, 230};
      for (int k = 0; k < 3; ++k) {
        double v = p[k] * (1 - t) + lum * tint[k] * t;
        if (v < 0) v = 0;
        if (v > 255) v = 255;
        p[k] = static_cast<std::uint8_t>(v);
      }
    }
  }
  for (std::size_t i = 0; i < n && i * 4 < m.px.size(); ++i) sprite::over(&pic.px[4 * i], &m.px[4 * i]);
  return pic;
}

void info(const std::string& path) {
  const std::string data = must_read(path);
  struct Combo {
    std::int32_t w, h, x, y;
    long long count;
  };
  std::vector<Combo> combos;
  struct Tally {
    long long frames = 0, reuse = 0;
    std::uint64_t blocks = 0;
  };
  std::map<int, Tally> tally;
  // No pixels are decoded and no size limit applies, so the listing also works on frames that the
  // export would refuse.
  read_frames(data, path, ReadOpts{false, false}, [&](Frame& f) {
    bool found = false;
    for (Combo& c : combos)
      if (c.w == f.canvas_w && c.h == f.canvas_h && c.x == f.hotspot_x && c.y == f.hotspot_y) {
        ++c.count;
        found = true;
        break;
      }
    // Combinations are kept in the order they first appear, which the stable sort below preserves
    // among equal counts.
    if (!found) combos.push_back({f.canvas_w, f.canvas_h, f.hotspot_x, f.hotspot_y, 1});
    for (const auto& [bit, raw] : f.layers) {
      Tally& t = tally[bit];
      ++t.frames;
      t.blocks += raw.n_blocks;
      if (raw.flags & 0x80) ++t.reuse;
    }
  });
  // Reads the header without checks, which holds because read_frames has already refused anything
  // shorter than 16 bytes.
  auto u8 = [&](std::size_t q) { return static_cast<unsigned>(static_cast<std::uint8_t>(data[q])); };
  const unsigned version = u8(4) | u8(5) << 8, n_frames = u8(6) | u8(7) << 8, h10 = u8(10) | u8(11) << 8;
  char head[64];
  std::snprintf(head, sizeof head, "0x%02x %02x%02x%02x%02x", h10, u8(12), u8(13), u8(14), u8(15));
  vove::out(vove::control_escape_text(path + ": " + std::to_string(data.size()) + " bytes, version " + std::to_string(version) + ", " +
            std::to_string(n_frames) + " frames, header " + head + "\n"));
  std::stable_sort(combos.begin(), combos.end(), [](const Combo& a, const Combo& b) { return a.count > b.count; });
  for (std::size_t k = 0; k < combos.size() && k < 4; ++k) {
    const Combo& c = combos[k];
    vove::out(vove::control_escape_text("  canvas " + std::to_string(c.w) + "x" + std::to_string(c.h) + ", hotspot (" + std::to_string(c.x) +
              ", " + std::to_string(c.y) + "): " + std::to_string(c.count) + " frames\n"));
  }
  // The guard for more than one frame keeps a single-frame file from being reported as 0 frames
  // per angle. A count of 961 gives (961 - 1) / 16 = 60.
  if (n_frames > 1 && (n_frames - 1) % 16 == 0)
    vove::out(vove::control_escape_text("  = 16 angles x " + std::to_string((n_frames - 1) / 16) +
              " frames + 1 trailing frame, like the stock unit files\n"));
  for (int bit : LAYER_ORDER) {
    auto it = tally.find(bit);
    if (it == tally.end()) continue;
    std::string nm = layer_name(bit);
    // Pads the names to six characters so the columns line up.
    nm.resize(6, ' ');
    vove::out(vove::control_escape_text("  layer " + nm + " in " + std::to_string(it->second.frames) + " frames, " +
              std::to_string(it->second.blocks) + " blocks, " + std::to_string(it->second.reuse) +
              " frames reuse blocks of the previous one (flag 0x80)\n"));
  }
}

void to_png(const std::string& path, const std::string& outdir, bool layers) {
  const std::string data = must_read(path);
  // The whole file is checked first, so a refused file creates nothing.
  read_frames(data, path, ReadOpts{false, true}, [](Frame&) {});
  vove::makedirs(outdir);
  const std::string stem = stem_of(path);
  std::size_t e = 0;
  read_frames(data, path, ReadOpts{}, [&](Frame& f) {
    char suffix[32];
    // Counts frames from 0 and pads to four digits, so names sort in frame order up to 9999. The
    // same counter gives the total printed at the end.
    std::snprintf(suffix, sizeof suffix, "_%04zu", e++);
    const std::string base = vove::path_join(outdir, stem + suffix);
    const img::Image pic = preview(f);
    img::save_bytes_as(base + ".png", img::encode_png_raw(pic.w, pic.h, 6, pic.px));
    if (!layers) return;
    // Single layers are saved as decoded, without the tint, and a layer the frame lacks produces
    // no file.
    if (f.main.w != 0) img::save_bytes_as(base + "_main.png", img::encode_png_raw(f.main.w, f.main.h, 6, f.main.px));
    if (f.shadow.w > 0) img::save_gray(f.shadow, base + "_shadow.png");
    if (f.player.w > 0) img::save_gray(f.player, base + "_player.png");
    if (f.damage.w != 0)
      img::save_bytes_as(base + "_damage.png", img::encode_png_raw(f.damage.w, f.damage.h, 6, f.damage.px));
  });
  vove::print(vove::control_escape_text("wrote " + std::to_string(e) + " frames to " + path_str(outdir)));
}

}  // namespace vevazizov::modder::sld
