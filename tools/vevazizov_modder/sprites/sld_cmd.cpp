// `qv sld`: the group's command line, and the round trip that measures what
// the writer loses on a stored sprite.
#include <cstdlib>
#include <cstring>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/out.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/sprites/sprites.h"

namespace vevazizov::modder::sld {

// Declares the sprite commands, sends each to its handler, and measures what re-encoding a sprite
// costs. The measurement decodes a file, turns each frame into the writer's input, encodes that in
// memory, decodes the result and compares the two pictures pixel by pixel. It writes no sprite
// file and reports through printed totals. The other commands pass their parsed arguments straight
// to functions shared with the reader and writer.
const char* const DOC =
    "Age of Empires II DE .sld sprites: read and write (grown out of the community's sld_tool.py example).\n"
    "\n"
    "    qv sld info u_cav_knight_idleA_x1.sld          # header, canvas, hotspot, layers\n"
    "    qv sld roundtrip u_cav_knight_idleA_x1.sld     # decode -> encode -> decode: what the encoder loses\n"
    "    qv sld to-png u_cav_knight_idleA_x1.sld out/   # every frame as a PNG (shadow under it, player colour blue)\n"
    "    qv sld write unit.sld frames/idle_*.png --hotspot 64,96 --shadows\n"
    "                                                   # PNG frames -> .sld; --shadows reads <frame>_s.png (qv "
    "render3d)\n"
    "\n"
    "Reverse-engineered from the game's own files (checked by decoding stock sprites):\n"
    "  header   \"SLDX\" u16 version(4) u16 n_frames u16 0 u16 0x10 u32 0xff\n"
    "           (7490 of the 7743 stock files; most others have 0x0e and a u16 of 100-775 after the 0xff -\n"
    "           meaning unknown, and the game is happy with ours)\n"
    "  frame    u16 canvas_w, canvas_h  i16 hotspot_x, hotspot_y  u8 layer_mask  u8 0  u16 frame_index\n"
    "  layers   in bit order: 0x01 main (BC1), 0x02 shadow (BC4), 0x04 ?, 0x08 damage mask (BC1), 0x10 player "
    "colour (BC4)\n"
    "           each: u32 length (incl. itself, padded to 4), [u16 x1 y1 x2 y2 for main/shadow], u8 flags, u8 ?,\n"
    "                 u16 n_cmds, n_cmds x (u8 skip, u8 draw) over the layer's 4x4 blocks in row order, blocks (8 "
    "bytes each)\n"
    "           flags & 0x80: blocks not drawn this frame are copied from the previous frame's layer\n"
    "           layers without their own box use the main layer's box.\n";

// The result is the main layer's mean error, the same figure that is printed; main_ ignores it.
// Errors are summed over the whole file, so frames with more opaque pixels weigh more.
double roundtrip(const std::string& path) {
  const std::string data = must_read(path);
  const std::vector<Frame> first = read_bytes(data, path);
  std::vector<Src> srcs;
  bool damage = false;
  for (const Frame& f : first) {
    // The writer reads canvas pixels by the size it is given; a frame too
    // large to hold was refused by the reader already.
    Src s;
    // Rounds the canvas up to whole blocks, so 101 becomes 104. The sum is done in 64 bits, and
    // the added columns and rows lie to the right and below, which leaves the hotspot valid.
    const std::int64_t w = (static_cast<std::int64_t>(f.canvas_w) + 3) / 4 * 4;
    const std::int64_t h = (static_cast<std::int64_t>(f.canvas_h) + 3) / 4 * 4;
    s.image = img::Image(w, h);
    // Rows are copied one by one because the decoded picture and the padded one can have different
    // widths; a single copy would shear the image. The row and width limits keep the copy inside
    // both buffers.
    for (std::int64_t y = 0; y < f.main.h && y < h; ++y)
      std::memcpy(&s.image.px[static_cast<std::size_t>(y * w * 4)], &f.main.px[static_cast<std::size_t>(y * f.main.w * 4)],
                  static_cast<std::size_t>(std::min(f.main.w, w) * 4));
    s.hotspot_x = f.hotspot_x;
    s.hotspot_y = f.hotspot_y;
    auto plane = [&](const img::Gray& g, img::Gray& out) {
      // A width of 0 marks a layer the frame doesn't have. Returning early leaves the output as it
      // was, so the layer isn't turned into an all-zero one that would then be measured.
      if (g.w <= 0) return;
      // The plane takes the padded size of the main image, so one index i addresses the same pixel
      // in each picture of the comparison below.
      out = img::Gray{w, h, img::Bytes(static_cast<std::size_t>(w * h), 0)};
      for (std::int64_t y = 0; y < g.h && y < h; ++y)
        std::memcpy(&out.px[static_cast<std::size_t>(y * w)], &g.px[static_cast<std::size_t>(y * g.w)],
                    static_cast<std::size_t>(std::min(g.w, w)));
    };
    plane(f.player, s.player);
    plane(f.shadow, s.shadow);
    if (f.damage.w != 0) damage = true;
    srcs.push_back(std::move(s));
  }
  const std::string again = write_bytes(srcs);
  // Read with the same function as the original, so both sides pass through the same decoder and
  // the difference comes from encoding.
  const std::vector<Frame> second = read_bytes(again, path);
  long long msum = 0, mcount = 0, changed = 0, ssum = 0, scount = 0, psum = 0, pcount = 0;
  for (std::size_t k = 0; k < srcs.size(); ++k) {
    const Src& b = srcs[k];
    // Frames are paired by position, which relies on the writer giving one frame for each source,
    // in order.
    const Frame& a = second[k];
    const std::size_t n = static_cast<std::size_t>(b.image.w * b.image.h);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* pb = &b.image.px[4 * i];
      const std::uint8_t zero[4] = {0, 0, 0, 0};
      // If the decoded main picture is missing or shorter, the pixel counts as transparent black
      // and no read goes past the buffer.
      const std::uint8_t* pa = 4 * i < a.main.px.size() ? &a.main.px[4 * i] : zero;
      // The threshold matches the one bc1_encode uses to decide which pixels are opaque.
      const bool ob = pb[3] >= 128, oa = pa[3] >= 128;
      // Colour is compared where the source was opaque, since the colour under a transparent pixel
      // isn't seen. A pixel that lost its opacity still adds its colour error here, and is counted
      // again in changed.
      if (ob) {
        msum += std::abs(pb[0] - pa[0]) + std::abs(pb[1] - pa[1]) + std::abs(pb[2] - pa[2]);
        mcount += 3;
      }
      if (b.shadow.w > 0) {
        const int x = b.shadow.px[i], y = i < a.shadow.px.size() ? a.shadow.px[i] : 0;
        // Pixels that are 0 on both sides are skipped, because a large empty canvas would
        // otherwise pull the mean towards 0. With 100 and 97 at one pixel and 0 and 0 at three
        // others, the mean is 3 and not 0.75.
        if (x || y) ssum += std::abs(x - y), ++scount;
      }
      // Player colour is judged on opaque source pixels, zeros included, so its mean has a
      // different base from the shadow's.
      if (ob && b.player.w > 0) {
        const int x = b.player.px[i], y = i < a.player.px.size() ? a.player.px[i] : 0;
        psum += std::abs(x - y), ++pcount;
      }
      if (ob != oa) ++changed;
    }
  }
  // With no opaque pixel the divisor becomes 1 and the mean is 0 instead of 0/0.
  const double mean = static_cast<double>(msum) / static_cast<double>(std::max(mcount, 1LL));
  vove::out(vove::control_escape_text("roundtrip " + path + ": " + std::to_string(first.size()) + " frames, " + std::to_string(data.size()) +
            " -> " + std::to_string(again.size()) + " bytes (no inter-frame reuse)\n"));
  // mcount grows by three for each opaque pixel, one per channel, so a third of it is the pixel
  // count.
  vove::out(vove::control_escape_text("  main   RGB mean abs error " + vove::fmt_f(mean, 2) + "/255 over " + std::to_string(mcount / 3) +
            " opaque pixels, " + std::to_string(changed) + " pixels changed opacity\n"));
  if (scount > 0)
    vove::out(vove::control_escape_text("  shadow mean abs error " + vove::fmt_f(static_cast<double>(ssum) / static_cast<double>(scount), 2) +
              "/255\n"));
  if (pcount > 0)
    vove::out(vove::control_escape_text("  player mean abs error " + vove::fmt_f(static_cast<double>(psum) / static_cast<double>(pcount), 2) +
              "/255\n"));
  if (damage) vove::out("  (the damage layer isn't written)\n");
  return mean;
}

void reg(vove::Parser& p) {
  vove::Parser& g = group_parser(p, "sld", DOC, "Age of Empires II DE .sld sprites: info, roundtrip, to-png, write");
  vove::Parser& i = g.sub("info");
  i.help = "header, canvas, hotspot and layers";
  // One or more files are accepted here and for roundtrip, and main_ handles them in the order
  // given; to-png takes a single file.
  i.pos("files").nargs = "+";
  vove::Parser& r = g.sub("roundtrip");
  r.help = "decode -> encode -> decode, print the mean abs error";
  r.pos("files").nargs = "+";
  vove::Parser& t = g.sub("to-png");
  t.help = "every frame as a PNG";
  t.pos("file");
  t.pos("outdir");
  t.opt({"--layers"}).store_true().help = "also each layer on its own (main, shadow, player, damage)";
  vove::Parser& w = g.sub("write");
  w.help = "PNG frames (in the order given) -> one .sld";
  w.pos("output");
  w.pos("frames").nargs = "+";
  vove::Arg& h = w.opt({"--hotspot"});
  // There is no default: the writer can't tell from the pictures where the unit stands.
  h.required = true;
  h.help = "X,Y: the unit's ground point on the canvas, the same for every frame";
  w.opt({"--shadows"}).store_true().help =
      "add a shadow layer from <frame>_s.png's alpha when it exists (qv render3d --shadows)";
  // The empty default means that no suffix was given.
  w.opt({"--player-suffix"}).def("").help =
      "add a player-colour layer from <frame><suffix>.png's alpha when it exists (e.g. _p)";
  w.opt({"--pad"}).store_true().help = "pad canvases to a multiple of 4 on the right and bottom instead of stopping";
}

int main_(const vove::Val& args) {
  const std::string cmd = vove::S(args, "cmd");
  // Collects a multi-value argument as strings in command-line order, which for write is also the
  // frame order.
  auto texts = [&](const char* key) {
    std::vector<std::string> out;
    for (const vove::Val& v : vove::iter(vove::get(args, key))) out.push_back(vove::pystr(v));
    return out;
  };
  if (cmd == "info") {
    for (const std::string& f : texts("files")) info(f);
  } else if (cmd == "roundtrip") {
    for (const std::string& f : texts("files")) roundtrip(f);
  } else if (cmd == "to-png") {
    to_png(vove::S(args, "file"), vove::S(args, "outdir"), vove::truthy(vove::get(args, "layers")));
  } else if (cmd == "write") {
    // The option spelled --player-suffix is looked up with an underscore in its key.
    write_cmd(vove::S(args, "output"), texts("frames"), vove::S(args, "hotspot"),
              vove::truthy(vove::get(args, "shadows")), vove::S(args, "player_suffix"),
              vove::truthy(vove::get(args, "pad")));
  }
  return 0;
}

}  // namespace vevazizov::modder::sld
