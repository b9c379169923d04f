// `qv sprite`: the group's sixteen subcommands, their option readers and the
// colour parser. Options that size a canvas are bounded before any image is
// made, so a typo cannot ask for gigabytes.
#include <cmath>
#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/sprites/sprites.h"

namespace vevazizov::modder::sprite {

const char* const DOC =
    "2D sprite tools: turn generated art into the exact frames a game expects.\n"
    "\n"
    "    qv sprite info in.png                               # size, mode, alpha coverage, bbox, colours\n"
    "    qv sprite cutout in.png out.png                     # flat background -> transparent (flood fill from the "
    "border)\n"
    "    qv sprite fit in.png out.png --size 64x26           # trim + nearest-neighbour fit into a frame (pixel art)\n"
    "    qv sprite fit in.png out.png --size 38x34 --anchor bottom --smooth\n"
    "    qv sprite pixelate in.png out.png --size 32x32 --colors 16 --outline\n"
    "    qv sprite palette in.png out.png --from ref.png     # snap colours to a game's palette\n"
    "    qv sprite sheet out.png f1.png f2.png ... --cols 4  # pack frames (grid); --vertical for a Terraria-style "
    "strip\n"
    "    qv sprite slice sheet.png outdir --frame 32x32      # split a sheet into frames\n"
    "    qv sprite frames in.png outdir --n 3 --kind bob     # quick idle animation from one frame "
    "(bob/squash/wobble/flash)\n"
    "    qv sprite team-mask in.png out.png --hue blue       # saturated accent -> player-colour mask (+ desaturated "
    "sprite)\n"
    "    qv sprite seamless in.png out.png                   # make a texture tile (offset + cross-blend)\n"
    "    qv sprite tile-preview in.png out.png               # 3x3 tiling preview to check seams\n"
    "    qv sprite preview in.png out.png --scale 4          # checkerboard + scale, for looking at it\n"
    "\n"
    "Rules of thumb (learned the hard way): generate on a flat background or with real transparency, cut\n"
    "out with a border flood fill (keeps interior whites like eyes), trim, then scale ONCE with nearest\n"
    "neighbour to the engine's frame size. Keep facing directions consistent with the engine's convention\n"
    "(e.g. Terraria items point right, NPC sprites face left). Frame layout comes from the engine's draw code.\n"
    "\n"
    "PNG is read and written built in; other formats go through ffmpeg.\n";

namespace {

// The error text in in_range spells this number out, so change both together.
constexpr std::int64_t kMaxSide = 8192;

// Both ends are allowed. The lower one differs by option: padding may be 0, while counts and sizes
// start at 1.
void in_range(std::int64_t v, std::int64_t lo, const char* option) {
  if (v < lo || v > kMaxSide) die(std::string("--") + option + " must be between " + std::to_string(lo) + " and 8192");
}

// Checks every character first because std::stol alone would accept leading spaces, a sign or
// trailing junk. Pieces have at most two digits, so the result is 0 to 255. The error is worded
// like Python's int().
int hex_piece(const std::string& piece) {
  bool ok = !piece.empty();
  for (char c : piece)
    if (!std::isxdigit(static_cast<unsigned char>(c))) ok = false;
  if (!ok) throw vove::PyErr("ValueError", "invalid literal for int() with base 16: " + vove::str_repr(piece));
  return static_cast<int>(std::stol(piece, nullptr, 16));
}

}  // namespace

// A value that is neither an integer nor a bool, such as None, gives 0. Callers that must tell an
// unset option from 0 test is_none first, as `--grey` does.
std::int64_t I(const vove::Val& args, const char* name) {
  const vove::Val v = vove::get(args, name);
  if (v.is_int()) return v.i;
  if (v.is_bool()) return v.b ? 1 : 0;
  return 0;
}

// The float reader also takes integers and bools, and gives 0.0 for anything else.
double F(const vove::Val& args, const char* name) {
  const vove::Val v = vove::get(args, name);
  if (v.is_bool() || v.is_int() || v.is_float()) return v.num();
  return 0.0;
}

// Empty text means no colour given, which is not an error. Otherwise #141018 gives 20, 16, 24 with
// alpha 255.
std::optional<Colour> color(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  while (i < text.size() && text[i] == '#') ++i;
  const std::string h = text.substr(i);
  // Past the end this gives an empty piece, which hex_piece rejects, where substr would throw its
  // own exception. The short form #fff therefore fails: its pieces are "ff", "f" and "".
  auto piece = [&](std::size_t at) { return at < h.size() ? h.substr(at, 2) : std::string(); };
  Colour c;
  c[0] = hex_piece(piece(0));
  c[1] = hex_piece(piece(2));
  c[2] = hex_piece(piece(4));
  // Alpha is read only when there are exactly eight digits. With any other length the colour is
  // opaque.
  c[3] = h.size() == 8 ? hex_piece(piece(6)) : 255;
  return c;
}

void reg(vove::Parser& p) {
  vove::Parser& g = group_parser(p, "sprite", DOC, "cut out, fit, pixelate, recolor and pack 2D sprites");
  // Registers a subcommand that takes one input and one output, in that order, which is what the
  // shared path at the end of main_ reads. Subcommands with other operands are built on `g`
  // directly.
  auto sub = [&](const char* name, const char* help) -> vove::Parser& {
    vove::Parser& s = g.sub(name, "");
    s.help = help;
    s.pos("input");
    s.pos("output");
    return s;
  };
  // Returns the argument so that a default and help text can be chained on.
  auto int_opt = [](vove::Parser& s, const char* flag) -> vove::Arg& {
    vove::Arg& a = s.opt({flag});
    a.type = "int";
    return a;
  };
  vove::Parser& info = g.sub("info", "");
  info.help = "size, alpha coverage, bbox, colour count";
  info.pos("inputs").nargs = "+";

  vove::Parser& cut = sub("cutout", "flat background -> transparent (border flood fill)");
  int_opt(cut, "--tol").def(28).help = "colour distance to the background (0-255 per channel)";
  cut.opt({"--bg"}).help = "background colour hex (default: corners)";
  // Has no default on purpose: main_ passes grey clearing on only when the option was given, so
  // that 0 remains a usable value.
  int_opt(cut, "--grey").help = "also clear light greys (soft shadows) with min channel >= this";
  int_opt(cut, "--spread").def(24);
  cut.opt({"--holes"}).store_true().help = "also clear enclosed background-coloured areas";
  // main_ looks options up with underscores in place of dashes, here as keep_top.
  vove::Arg& kt = cut.opt({"--keep-top"});
  kt.type = "float";
  kt.def_float(1.0).help = "keep this fraction from the top (drop a floor shadow)";

  vove::Parser& fit_p = sub("fit", "trim + scale into a WxH frame (nearest neighbour)");
  fit_p.opt({"--size"}).required = true;
  vove::Arg& anchor = fit_p.opt({"--anchor"});
  anchor.def("center");
  anchor.choices = {"center", "bottom", "top"};
  fit_p.opt({"--smooth"}).store_true().help = "Lanczos instead of nearest (painted/HD art)";
  fit_p.opt({"--no-upscale"}).store_true();
  fit_p.opt({"--hard-alpha"}).store_true();

  vove::Parser& px = sub("pixelate", "downscale to true pixel art with a limited palette");
  px.opt({"--size"}).required = true;
  int_opt(px, "--colors").def(16).help = "0 = keep all colours";
  px.opt({"--outline"}).store_true();
  px.opt({"--outline-color"}).def("#141018");

  vove::Parser& pal = sub("palette", "snap colours to a reference sprite's palette");
  pal.opt({"--from"}).required = true;
  int_opt(pal, "--max-colors").def(64);

  vove::Parser& sh = g.sub("sheet", "");
  sh.help = "pack frames into a sheet";
  sh.pos("output");
  sh.pos("frames").nargs = "+";
  // Without a default this arrives as None, which main_ turns into 0 columns, the same as an
  // explicit 0.
  int_opt(sh, "--cols");
  int_opt(sh, "--pad").def(0);
  sh.opt({"--vertical"}).store_true().help = "one column (Terraria NPC/projectile strips)";

  vove::Parser& sl = g.sub("slice", "");
  sl.help = "split a sheet into frames";
  sl.pos("input");
  sl.pos("outdir");
  vove::Arg& fr = sl.opt({"--frame"});
  fr.required = true;
  fr.help = "WxH";
  int_opt(sl, "--pad").def(0);

  vove::Parser& fm = g.sub("frames", "");
  fm.help = "make a small idle animation from one frame";
  fm.pos("input");
  fm.pos("outdir");
  int_opt(fm, "--n").def(3);
  vove::Arg& kind = fm.opt({"--kind"});
  kind.def("bob");
  kind.choices = {"bob", "squash", "wobble", "flash"};

  vove::Parser& tm = sub("team-mask", "player-colour mask from a saturated accent colour");
  vove::Arg& hue = tm.opt({"--hue"});
  hue.def("blue");
  // These must match the names team_mask compares against. It has no error for an unknown hue and
  // would treat it as magenta.
  hue.choices = {"blue", "red", "green", "magenta"};

  vove::Parser& sm = sub("seamless", "make a texture tile");
  vove::Arg& bl = sm.opt({"--blend"});
  bl.type = "float";
  bl.def_float(0.25);

  int_opt(sub("tile-preview", "NxN tiled preview"), "--n").def(3);
  int_opt(sub("preview", "checkerboard + nearest scale-up for viewing"), "--scale").def(4);
  // The same colour appears as numbers in main_, as the fallback for an empty `--color`.
  sub("outline", "1px outline").opt({"--color"}).def("#141018");
  int_opt(sub("hard-alpha", "binary alpha"), "--thresh").def(128);
  sub("flip", "mirror horizontally (or --vertical)").opt({"--vertical"}).store_true();
  // Adds a third positional after input and output, so the angle comes last on the command line.
  sub("rotate", "rotate by degrees (counter-clockwise), nearest").pos("degrees").type = "float";
}

// info, frames, slice and sheet have their own operands or several results, so they finish and
// return early. The others share one path: check options, load the input, fill `r`, save it and
// print its size.
int main_(const vove::Val& args) {
  const std::string cmd = vove::S(args, "cmd");
  auto flag = [&](const char* k) { return vove::truthy(vove::get(args, k)); };
  if (cmd == "info") {
    for (const vove::Val& v : vove::iter(vove::get(args, "inputs"))) {
      const std::string path = vove::pystr(v);
      vove::print(vove::control_escape_text(path + " " + info(img::load(path))));
    }
    return 0;
  }
  if (cmd == "frames") {
    const std::int64_t n = I(args, "n");
    // Checked before the directory is made, so a bad count leaves nothing behind on disk.
    in_range(n, 1, "n");
    const std::string outdir = vove::S(args, "outdir");
    vove::makedirs(outdir);
    const std::string input = vove::S(args, "input");
    const std::string stem = stem_of(input);
    const std::vector<img::Image> fs = simple_frames(img::load(input), n, vove::S(args, "kind"));
    // Numbers follow the stem of the input from 0 up, so hero.png gives hero_0.png, hero_1.png and
    // so on.
    for (std::size_t i = 0; i < fs.size(); ++i) img::save(fs[i], vove::path_join(outdir, stem + "_" + std::to_string(i) + ".png"));
    vove::print(vove::control_escape_text(path_str(outdir)));
    return 0;
  }
  if (cmd == "slice") {
    const auto [fw, fh] = parse_size(vove::S(args, "frame"));
    const std::string outdir = vove::S(args, "outdir");
    vove::makedirs(outdir);
    const img::Image im = img::load(vove::S(args, "input"));
    const std::vector<img::Image> fs = slice_sheet(im, fw, fh, I(args, "pad"));
    for (std::size_t i = 0; i < fs.size(); ++i) {
      char name[40];
      // Three digits with leading zeros keep the files in order when sorted by name, up to frame
      // 999. Larger numbers just get longer, and even a 20-digit one fits the buffer.
      std::snprintf(name, sizeof name, "frame_%03zu.png", i);
      img::save(fs[i], vove::path_join(outdir, name));
    }
    vove::print(vove::control_escape_text(path_str(outdir)));
    return 0;
  }
  if (cmd == "sheet") {
    const std::int64_t cols = vove::get(args, "cols").is_none() ? 0 : I(args, "cols");
    // Checked before the frames are loaded, like the padding below, so a bad option costs no image
    // reading.
    if (cols < 0) die("--cols must not be negative");
    const std::int64_t pad = I(args, "pad");
    in_range(pad, 0, "pad");
    std::vector<img::Image> frames;
    // Frames are loaded in command-line order and handed to sheet in that order.
    for (const vove::Val& v : vove::iter(vove::get(args, "frames"))) frames.push_back(img::load(vove::pystr(v)));
    img::save(sheet(frames, cols, pad, flag("vertical")), vove::S(args, "output"));
    vove::print(vove::control_escape_text(vove::S(args, "output")));
    return 0;
  }
  // The checks that need no image come before it is read.
  std::int64_t W = 0, H = 0;
  if (cmd == "fit" || cmd == "pixelate") {
    // The size text is parsed first, then each side is bounded separately, so 9000x10 is refused
    // for its width alone.
    std::tie(W, H) = parse_size(vove::S(args, "size"));
    in_range(W, 1, "size");
    in_range(H, 1, "size");
  }
  if (cmd == "cutout" && !std::isfinite(F(args, "keep_top"))) die("--keep-top must be a finite number");
  // Written as a negated "greater than" so that NaN, for which every such comparison is false, is
  // refused as well.
  if (cmd == "seamless" && !(F(args, "blend") > 0 && std::isfinite(F(args, "blend")))) die("--blend must be > 0");
  if (cmd == "tile-preview") in_range(I(args, "n"), 1, "n");
  if (cmd == "preview") in_range(I(args, "scale"), 1, "scale");
  const std::string output = vove::S(args, "output");
  const img::Image im = img::load(vove::S(args, "input"));
  img::Image r;
  if (cmd == "fit") {
    // The option is negative but the argument is positive, hence the negation: upscaling is on
    // unless `--no-upscale` is given.
    r = fit(im, W, H, vove::S(args, "anchor"), flag("smooth"), !flag("no_upscale"));
    // Runs after scaling, because smooth scaling can bring in partial alpha that a cut made
    // earlier would not catch.
    if (flag("hard_alpha"))
      for (std::size_t i = 3; i < r.px.size(); i += 4) r.px[i] = r.px[i] >= 128 ? 255 : 0;
  } else if (cmd == "cutout") {
    // The optional keeps "not given" apart from a threshold of 0, which I() alone could not do.
    std::optional<std::int64_t> grey;
    if (!vove::get(args, "grey").is_none()) grey = I(args, "grey");
    r = cutout(im, static_cast<int>(I(args, "tol")), color(vove::S(args, "bg")), grey,
               static_cast<int>(I(args, "spread")), flag("holes"), F(args, "keep_top"));
  } else if (cmd == "pixelate") {
    std::optional<Colour> ol;
    // The outline colour has a default, so the flag and not the colour decides whether an outline
    // is drawn.
    if (flag("outline")) ol = color(vove::S(args, "outline_color"));
    // The last argument is the alpha cut after averaging. At 110 of 255, an output pixel stays
    // once opaque art covers about 43 percent of its area.
    r = pixelate(im, W, H, static_cast<int>(I(args, "colors")), ol, 110);
  } else if (cmd == "palette") {
    // A second image is read here, and only its colours are used. If it yields no palette,
    // snap_palette stops with an error before anything is saved.
    const img::Image ref = img::load(vove::S(args, "from"));
    r = snap_palette(im, palette_from(ref, I(args, "max_colors")));
  } else if (cmd == "team-mask") {
    // The two numbers are the saturation and brightness floors, both on a 0 to 1 scale. Pixels at
    // or below either one keep their colour and get 0 in the mask.
    auto [res, mask] = team_mask(im, vove::S(args, "hue"), 0.25f, 0.15f);
    const std::string name = name_of_path(output);
    // The mask goes next to the output as out/hero_mask.png for out/hero.png. Its extension is
    // .png whatever the output's own is. The recoloured sprite is left for the shared save at the
    // end.
    img::save_gray(mask, output.substr(0, output.size() - name.size()) + stem_of(output) + "_mask.png");
    r = std::move(res);
  } else if (cmd == "seamless") {
    r = seamless(im, F(args, "blend"));
  } else if (cmd == "tile-preview") {
    r = tile_preview(im, I(args, "n"));
  } else if (cmd == "preview") {
    r = preview(im, I(args, "scale"), 8);
  } else if (cmd == "outline") {
    // color() gives nothing for empty text, so an empty `--color` falls back to the default
    // instead of failing.
    r = add_outline(im, color(vove::S(args, "color")).value_or(Colour{20, 16, 24, 255}));
  } else if (cmd == "hard-alpha") {
    r = im;
    // Kept at 64 bits and compared as given, so values outside a byte work as well: 0 or less
    // makes every pixel opaque, and above 255 makes every pixel transparent.
    const std::int64_t t = I(args, "thresh");
    for (std::size_t i = 3; i < r.px.size(); i += 4) r.px[i] = r.px[i] >= t ? 255 : 0;
  } else if (cmd == "flip") {
    // Without the flag the image is mirrored left to right.
    r = flag("vertical") ? img::flip(im) : img::mirror(im);
  } else if (cmd == "rotate") {
    r = img::rotate(im, F(args, "degrees"), true);
  } else {
    // Every subcommand that reg adds has a branch above. A new one needs its own, or it would read
    // its input and end with success without writing anything.
    return 0;
  }
  // Saving comes before printing, so the line with path and size appears only once the save has
  // returned.
  img::save(r, output);
  vove::print(vove::control_escape_text(output + " " + img::tup({r.w, r.h})));
  return 0;
}

}  // namespace vevazizov::modder::sprite
