// Writing SLD sprites: boxes over the opaque pixels, (skip, draw) command
// pairs over each layer's blocks, BC1 main and BC4 shadow and player layers,
// and `qv sld write` with its side files. Every 16-bit field is checked
// before anything is written: a value that does not fit would give a file
// the game reads as something else.
#include <sys/stat.h>

#include <cstring>

#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/sprites/sprites.h"

namespace vevazizov::modder::sld {

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// Turns the drawn flags, in block order, into run lengths that each fit one byte. Every pass uses
// up at least one flag, so the loop ends, and no flags give no pairs. 300 undrawn flags and then 2
// drawn ones become (255, 0) and (45, 2): the first pass stops at the skip limit with nothing to
// draw, and the second carries on from there.
Pairs commands(const std::vector<bool>& drawn) {
  Pairs out;
  std::size_t i = 0;
  const std::size_t n = drawn.size();
  while (i < n) {
    int skip = 0, draw = 0;
    while (i < n && !drawn[i] && skip < 255) ++skip, ++i;
    if (skip < 255 || (i < n && drawn[i]))
      while (i < n && drawn[i] && draw < 255) ++draw, ++i;
    out.emplace_back(skip, draw);
  }
  return out;
}

// Low byte first, whatever the byte order of the host. Bits above the sixteenth are dropped
// without notice, so callers check the range beforehand.
void put16(std::string& b, std::uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// The box of the positions whose test holds, each corner on the 4-pixel
// grid; none found gives nothing.
template <class Test>
std::optional<Box> box_of(std::int64_t w, std::int64_t h, Test test) {
  // -1 stands for nothing found yet, which works because real positions start at 0.
  std::int64_t minx = -1, maxx = -1, miny = -1, maxy = -1;
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      if (!test(y * w + x)) continue;
      if (minx < 0 || x < minx) minx = x;
      if (x > maxx) maxx = x;
      // Rows are visited from the top down, so the first hit fixes miny and the latest hit is the
      // largest y so far.
      if (miny < 0) miny = y;
      maxy = y;
    }
  if (minx < 0) return std::nullopt;
  // The near corner rounds down to the grid, and the far corner is the end of the last block, not
  // part of the box. Hits from x = 5 to x = 10 give x1 = 4 and x2 = 12.
  return Box{static_cast<int>(minx / 4 * 4), static_cast<int>(miny / 4 * 4), static_cast<int>(maxx / 4 * 4 + 4),
             static_cast<int>(maxy / 4 * 4 + 4)};
}

// `drawn` has one flag for each block of the box, row by row, while `blocks` holds 8 bytes for the
// drawn ones alone. The command pairs made from the flags are what ties the two together.
struct Layer {
  std::vector<bool> drawn;
  std::string blocks;
};

// Walks the blocks of a box; `fill` gathers one block (positions outside the
// canvas read as empty) and says whether it is drawn.
template <class Fill>
Layer walk(const Box& b, Fill fill) {
  Layer l;
  for (int y = b.y1; y < b.y2; y += 4)
    for (int x = b.x1; x < b.x2; x += 4) {
      // Left unset here, so a `fill` that returns true must have written all 8 bytes. When it
      // returns false the bytes are ignored.
      std::uint8_t out[8];
      const bool d = fill(x, y, out);
      l.drawn.push_back(d);
      if (d) l.blocks.append(reinterpret_cast<const char*>(out), 8);
    }
  return l;
}

[[noreturn]] void bad_hotspot(const std::string& text) {
  die("--hotspot wants X,Y (pixels from the canvas's top left), got " + text);
}

// A decimal integer (optional sign) that uses up the whole stripped part and
// fits the file's signed 16-bit field.
int hotspot_part(const std::string& part, const std::string& text) {
  const std::string s = vove::strip(part);
  std::size_t i = 0;
  bool neg = false;
  // Steps past the sign and notes whether it was a minus. A sign with no digits after it is turned
  // down by the next check.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size()) bad_hotspot(text);
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') bad_hotspot(text);
    v = v * 10 + (s[i] - '0');
    // Stops long digit strings before v can overflow. The limit lies above both 32767 and 32768,
    // so the exact range is still decided after the sign is applied.
    if (v > 40000) bad_hotspot(text);
  }
  if (neg) v = -v;
  // Has to come after the negation, since 32768 is valid with a minus and too large without one.
  if (v < -32768 || v > 32767) bad_hotspot(text);
  return static_cast<int>(v);
}

// stat follows symbolic links, so a link to a regular file counts, while a directory or a missing
// path does not.
bool regular_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Puts the suffix between stem and extension and keeps the directory: art/f1.png with _s becomes
// art/f1_s.png. The cuts by length need the name to be the tail of the path and the stem to be the
// head of the name.
std::string side_path(const std::string& frame, const std::string& suffix) {
  const std::string name = name_of_path(frame);
  const std::string stem = stem_of(frame);
  return frame.substr(0, frame.size() - name.size()) + stem + suffix + name.substr(stem.size());
}

// Copies row by row because the two planes have different row lengths. The added columns and rows
// lie at the right and bottom and stay 0, so existing pixels keep their coordinates.
img::Gray pad_plane(const img::Gray& g, std::int64_t w, std::int64_t h) {
  img::Gray o{w, h, img::Bytes(static_cast<std::size_t>(w * h), 0)};
  for (std::int64_t y = 0; y < g.h && y < h; ++y)
    std::memcpy(&o.px[static_cast<std::size_t>(y * w)], &g.px[static_cast<std::size_t>(y * g.w)],
                static_cast<std::size_t>(std::min(g.w, w)));
  return o;
}

}  // namespace

std::string layer_bytes(const Box& box, const std::vector<bool>& drawn, const std::string& blocks, bool with_box,
                        int flags, int byte2) {
  const Pairs pairs = commands(drawn);
  std::string body;
  // The player layer is written without a box. Its blocks are laid out over the main layer's box,
  // so the two must share it.
  if (with_box) {
    put16(body, static_cast<std::uint32_t>(box.x1));
    put16(body, static_cast<std::uint32_t>(box.y1));
    put16(body, static_cast<std::uint32_t>(box.x2));
    put16(body, static_cast<std::uint32_t>(box.y2));
  }
  body += static_cast<char>(flags);
  body += static_cast<char>(byte2);
  put16(body, static_cast<std::uint32_t>(pairs.size()));
  for (auto [s, d] : pairs) {
    body += static_cast<char>(s);
    body += static_cast<char>(d);
  }
  body += blocks;
  std::string out;
  // The length counts its own 4 bytes but not the padding. With a box, one pair and one block the
  // body is 8 + 4 + 2 + 8 = 22 bytes, so 26 is stored, two zero bytes follow and the layer takes
  // 28.
  put32(out, static_cast<std::uint32_t>(4 + body.size()));
  out += body;
  out.append((4 - body.size() % 4) % 4, '\0');
  return out;
}

std::string write_bytes(const std::vector<Src>& frames) {
  // Both the frame count and each frame's index are stored in 16 bits.
  if (frames.size() > 65535) die("more than 65535 frames");
  std::string out = "SLDX";
  put16(out, 4);
  put16(out, static_cast<std::uint32_t>(frames.size()));
  put16(out, 0);
  put16(out, 0x10);
  put32(out, 0xFF);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const Src& s = frames[k];
    const std::int64_t W = s.image.w, H = s.image.h;
    const std::string ks = std::to_string(k);
    // Blocks are 4x4 pixels, and this also keeps the grid-rounded boxes inside the canvas.
    // Together with the next check it makes 65532 the largest side that passes, so box corners fit
    // their fields too.
    if (W % 4 != 0 || H % 4 != 0)
      die("frame " + ks + ": canvas " + std::to_string(W) + "x" + std::to_string(H) +
          " is not a multiple of 4 - pad it");
    if (W > 65535 || H > 65535)
      die("frame " + ks + ": canvas " + std::to_string(W) + "x" + std::to_string(H) + " is larger than 65535");
    auto alpha_at = [&](std::int64_t x, std::int64_t y) -> std::uint8_t {
      // A box may lie past a canvas of no pixels; what is outside is empty.
      if (x >= W || y >= H) return 0;
      return s.image.px[static_cast<std::size_t>((y * W + x) * 4 + 3)];
    };
    // A frame without a pixel of alpha 128 or more still gets a box of one block at the origin.
    // That block is not drawn, so its main layer is the single pair (1, 0) and no block data.
    const Box mbox =
        box_of(W, H, [&](std::int64_t i) { return s.image.px[static_cast<std::size_t>(i * 4 + 3)] >= 128; })
            .value_or(Box{0, 0, 4, 4});
    std::optional<Box> sbox;
    // The plane is indexed with the image's width and height, so the caller must hand over a
    // shadow of the same size. Values up to 8 count as empty, and a plane with nothing above that
    // gets no shadow layer.
    if (s.shadow.w > 0 && H > 0) sbox = box_of(W, H, [&](std::int64_t i) { return s.shadow.px[i] > 8; });
    bool player = false;
    if (s.player.w > 0)
      for (std::uint8_t v : s.player.px)
        if (v > 8) {
          player = true;
          break;
        }
    const Layer main = walk(mbox, [&](int x, int y, std::uint8_t* o) {
      // Starts at zero so that positions outside the canvas go to the encoder as empty pixels.
      std::uint8_t px[64] = {};
      bool any = false;
      for (int i = 0; i < 16; ++i) {
        const std::int64_t xx = x + i % 4, yy = y + i / 4;
        if (xx >= W || yy >= H) continue;
        std::memcpy(px + 4 * i, &s.image.px[static_cast<std::size_t>((yy * W + xx) * 4)], 4);
        // One pixel of alpha 128 or more makes the whole block drawn. Fainter pixels in it were
        // copied as well, so the encoder gets their real alpha.
        if (alpha_at(xx, yy) >= 128) any = true;
      }
      if (any) bc1_encode(px, o);
      return any;
    });
    auto plane_layer = [&](const Box& b, const img::Gray& g, const std::vector<bool>* gate) {
      std::size_t n = 0;
      return walk(b, [&](int x, int y, std::uint8_t* o) {
        // Counts every block visited, drawn or not, to stay in step with the order in which `walk`
        // fills the flags.
        const std::size_t at = n++;
        std::uint8_t v[16] = {};
        bool any = false;
        for (int i = 0; i < 16; ++i) {
          const std::int64_t xx = x + i % 4, yy = y + i / 4;
          if (xx >= W || yy >= H) continue;
          v[i] = g.px[static_cast<std::size_t>(yy * W + xx)];
          if (v[i] > 8) any = true;
        }
        // The gate is looked up by block number, which is right only if both layers walk the same
        // box. Player blocks are kept only where the main layer draws one, and mask pixels outside
        // the main box are lost.
        if (gate && !(*gate)[at]) any = false;
        if (any) bc4_encode(v, o);
        return any;
      });
    };
    Layer shadow, play;
    if (sbox) shadow = plane_layer(*sbox, s.shadow, nullptr);
    if (player) play = plane_layer(mbox, s.player, &main.drawn);
    // The pair count is stored in 16 bits, and layer_bytes would cut off a larger one. These
    // checks run before the frame's first byte is appended.
    auto check_pairs = [&](const Layer& l, const char* name) {
      if (commands(l.drawn).size() > 65535)
        die("frame " + ks + ": " + name + " layer needs more than 65535 command pairs");
    };
    check_pairs(main, "main");
    if (sbox) check_pairs(shadow, "shadow");
    if (player) check_pairs(play, "player");
    put16(out, static_cast<std::uint32_t>(W));
    put16(out, static_cast<std::uint32_t>(H));
    // A negative hotspot is stored as two's complement: -1 becomes 0xFFFF.
    put16(out, static_cast<std::uint32_t>(s.hotspot_x) & 0xFFFF);
    put16(out, static_cast<std::uint32_t>(s.hotspot_y) & 0xFFFF);
    // The optional bits must agree with the layers appended below: 0x02 goes with the shadow and
    // 0x10 with the player layer. A frame with both has 0x17.
    out += static_cast<char>(0x05 | (sbox ? 0x02 : 0) | (player ? 0x10 : 0));
    out += '\0';
    put16(out, static_cast<std::uint32_t>(k));
    out += layer_bytes(mbox, main.drawn, main.blocks, true, 0x00, 0x01);
    if (sbox) out += layer_bytes(*sbox, shadow.drawn, shadow.blocks, true, 0x01, 0x01);
    // The count of 8 is needed because the literal contains zero bytes, and a plain C-string
    // constructor would stop at the first one.
    out += std::string("\x08\x00\x00\x00\x05\x00\x00\x00", 8);
    if (player) out += layer_bytes(mbox, play.drawn, play.blocks, false, 0x01, 0x01);
  }
  return out;
}

void write_cmd(const std::string& output, const std::vector<std::string>& frames, const std::string& hotspot,
               bool shadows, const std::string& player_suffix, bool pad) {
  const std::vector<std::string> parts = vove::split(hotspot, ",", -1);
  if (parts.size() != 2) bad_hotspot(hotspot);
  const int hx = hotspot_part(parts[0], hotspot), hy = hotspot_part(parts[1], hotspot);
  // write_bytes tests this too, but here it fails before any image has been loaded.
  if (frames.size() > 65535) die("more than 65535 frames");
  std::vector<Src> list;
  long long with_shadow = 0, with_player = 0;
  for (const std::string& path : frames) {
    if (!regular_file(path)) die("no such file: " + path);
    Src s;
    s.image = img::load(path);
    s.hotspot_x = hx;
    s.hotspot_y = hy;
    // Loads an optional companion image and keeps only its alpha. If the file is missing the plane
    // keeps its initial state and the counter stands still. The size is compared before padding,
    // so the companion must match the frame as it is on disk.
    auto side = [&](const std::string& suffix, img::Gray& plane, long long& counter) {
      const std::string sp = side_path(path, suffix);
      if (!regular_file(sp)) return;
      const img::Image a = img::load(sp);
      if (a.w != s.image.w || a.h != s.image.h) die(sp + ": not the same size as " + path);
      plane = img::Gray{a.w, a.h, img::Bytes(a.px.size() / 4)};
      for (std::size_t i = 0; i < plane.px.size(); ++i) plane.px[i] = a.px[4 * i + 3];
      ++counter;
    };
    if (shadows) side("_s", s.shadow, with_shadow);
    if (!player_suffix.empty()) side(player_suffix, s.player, with_player);
    if (pad && (s.image.w % 4 != 0 || s.image.h % 4 != 0)) {
      // Rounds up to the next multiple of 4, so 30x17 becomes 32x20. Growth is to the right and
      // bottom, which leaves the hotspot valid.
      const std::int64_t w = (s.image.w + 3) / 4 * 4, h = (s.image.h + 3) / 4 * 4;
      img::Image grown(w, h);
      for (std::int64_t y = 0; y < s.image.h; ++y)
        std::memcpy(&grown.px[static_cast<std::size_t>(y * w * 4)], &s.image.px[static_cast<std::size_t>(y * s.image.w * 4)],
                    static_cast<std::size_t>(s.image.w * 4));
      if (s.shadow.w > 0) s.shadow = pad_plane(s.shadow, w, h);
      if (s.player.w > 0) s.player = pad_plane(s.player, w, h);
      s.image = std::move(grown);
    }
    list.push_back(std::move(s));
  }
  // The whole file is built in memory first, so a frame that fails a check leaves the output path
  // untouched.
  const std::string bytes = write_bytes(list);
  spit(output, bytes);
  std::string line = "wrote " + output + ": " + std::to_string(list.size()) + " frames, " +
                     std::to_string(bytes.size()) + " bytes, hotspot (" + std::to_string(hx) + ", " +
                     std::to_string(hy) + ")";
  if (shadows) line += ", " + std::to_string(with_shadow) + " with a shadow";
  if (!player_suffix.empty()) line += ", " + std::to_string(with_player) + " with a player-colour mask";
  vove::print(vove::control_escape_text(line));
}

}  // namespace vevazizov::modder::sld
