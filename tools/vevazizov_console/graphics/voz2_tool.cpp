// zovedaz-arozavur/voz2: PS2 VOZ2 textures listed, dumped to PNG, rebuilt
// from an edited PNG at the same size and format, found inside bigger files.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/graphics/graphics.h"

namespace vevazizov::console_voz2 {

using console_common::cfmt;
using vove::Val;

// Implements the VOZ2 commands: main builds the argument parser and dispatches to one function per
// subcommand, whose return value is the exit code. Listing, dumping and rebuilding all start the
// same way, with read_file followed by parse_voz2 at offset 0, and then work on the Picture
// records against the same data. Dumping sends each chosen picture, mip level and palette through
// decode_picture and encode_png; rebuilding goes the other way, through decode_png and rebuild.
// Bad input is raised as an error and left to the guard around the dispatch, except in a folder
// dump, which notes the file and goes on.
int cmd_info(const Val& args) {
  const std::string path = vove::S(args, "file");
  const std::string data = read_file(path, "VOZ2");
  const std::string base = vove::basename(path);
  const auto [h, pics] = parse_voz2(data, 0, base);
  if (vove::B(args, "json")) {
    Val list = Val::list();
    for (const Picture& p : pics) list.l->push_back(pic_info(p));
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    o.terminal = true;
    vove::print(vove::dumps(console_common::dict_of({{"file", Val(base)},
                                                     {"version", Val(h.version)},
                                                     {"align", Val(h.align)},
                                                     {"size", Val((long long)data.size())},
                                                     {"pictures", list}}),
                            o));
    return 0;
  }
  console_common::say(base + cfmt(": VOZ2 version %d, %d picture(s), %d-byte alignment, %zu bytes", h.version, h.count,
                                  h.align, data.size()));
  for (const Picture& p : pics) {
    std::string line = cfmt("\n  picture %lld at 0x%llX: %dx%d ", (long long)p.index, (long long)p.offset, p.width,
                            p.height) +
                       image_type_name(p.image_type);
    // The count includes the full-size picture, so 1 means there are no smaller levels to mention.
    if (p.mipmaps >= 2) line += cfmt(", %d mip levels", p.mipmaps);
    console_common::say(line);
    if (p.indexed) {
      // Indexed by the low six bits of clut_type, which must therefore be below 4: 1 is 16-bit, 2
      // is 24-bit and 3 is 32-bit.
      static constexpr const char* FMT[4] = {"", "16-bit", "24-bit", "32-bit"};
      console_common::say(cfmt("    palette   %d x ", p.clut_colors) + FMT[p.clut_type & 0x3F] +
                          cfmt(" colours (%d palette(s)), ", p.palettes) + (p.csm1 ? "CSM1 swizzled" : "linear") +
                          " order");
    }
    const Val t = tex0_fields(p.tex0);
    // TW and TH are base-2 logarithms of the texture size, so TW 8 is printed with 1 << 8 = 256
    // px.
    const long long tw = vove::get(t, "TW").i, th = vove::get(t, "TH").i;
    console_common::say("    TEX0      PSM " + vove::S(t, "PSM") +
                        cfmt(", TW %lld (%lld px), TH %lld (%lld px), TBW %lld, CPSM ", tw, 1LL << tw, th, 1LL << th,
                             (long long)vove::get(t, "TBW").i) +
                        vove::S(t, "CPSM") + cfmt(", CSM %lld", (long long)vove::get(t, "CSM").i));
  }
  // h.end is compared with the whole file size, so padding or other data behind the last picture
  // is reported here and does not count as an error.
  if (h.end < (long long)data.size())
    vove::print(cfmt("\n  %lld extra bytes after the last picture", (long long)data.size() - h.end));
  return 0;
}

namespace {

// The folder part of a path as the commands create it: up to the last "/" or
// "\", "/" when that is the first character, "." when there is none.
std::string folder_of(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return ".";
  // "out/sub/a.png" gives "out/sub". A cut at 0 needs its own case, because substr(0, 0) would
  // lose the root and leave an empty folder name.
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

}  // namespace

// One loop serves both a single file and a folder; they differ in how a bad file is treated. A
// single file passes its error on, while a folder run collects it in skipped, finishes the rest
// and returns 1.
int cmd_topng(const Val& args) {
  const std::string input = vove::S(args, "input"), out = vove::S(args, "out");
  std::vector<std::pair<std::string, std::string>> files;
  struct stat st{};
  // A path that stat cannot reach counts as a single file, so the failure comes up when read_file
  // tries to open it.
  const bool folder = ::stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (folder) {
    walk(input, "", files);
    // Sorted by path, so the output order does not depend on the order the folder is walked in.
    std::sort(files.begin(), files.end());
  } else {
    files.emplace_back(input, vove::basename(input));
  }
  if (files.empty()) fail("no .tm2 files under " + input);
  // Made only after the check for an empty list, so a run that finds nothing leaves no output
  // folder behind.
  vove::makedirs(out);
  const long long pal_number = vove::get(args, "palette").i;
  const bool all = vove::B(args, "all_palettes"), mips = vove::B(args, "mips"), rgba = vove::B(args, "rgba");
  std::vector<std::string> written, skipped;
  for (const auto& [path, name] : files) {
    const std::string stem = splitext0(name);
    try {
      const std::string data = read_file(path, "VOZ2");
      const auto parsed = parse_voz2(data, 0, name);
      const std::vector<Picture>& pics = parsed.second;
      for (const Picture& p : pics) {
        // The palettes to render: all of them with --all-palettes, else the one asked for. A
        // picture without a palette gets the single entry 0, so it is written once whatever the
        // palette options say.
        std::vector<long long> pals;
        if (p.indexed && all)
          for (long long k = 0; k < p.palettes; ++k) pals.push_back(k);
        else
          pals.push_back(p.indexed ? pal_number : 0);
        // Level 0 is the full-size picture, and without --mips it is the only one written.
        const int levels = mips ? p.mipmaps : 1;
        for (int l = 0; l < levels; ++l)
          for (long long k : pals) {
            const Image img = decode_picture(data, p, l, k);
            std::string file = stem;
            // Suffixes appear only where they are needed to tell files apart. With the stem
            // "hero", picture 1 of several, palette 2 and mip level 1 become
            // "hero_1_pal2_mip1.png", while a lone picture with palette 0 is just "hero.png".
            if (pics.size() >= 2) file += cfmt("_%lld", (long long)p.index);
            if (p.indexed && (all || pal_number != 0)) file += cfmt("_pal%lld", k);
            if (l != 0) file += cfmt("_mip%d", l);
            file += ".png";
            const std::string target = vove::path_join(out, file);
            // Taken from the finished target and not from out, so a name that has a folder part
            // gets that subfolder too.
            vove::makedirs(folder_of(target));
            // A palette PNG keeps the indices as they are in the texture; --rgba writes the
            // looked-up colours instead.
            vove::write_text(target, encode_png(img, img.indexed && !rgba));
            written.push_back(target);
          }
      }
    } catch (const console_common::InputError& e) {
      // PNGs written from this file before the error stay on disk and in the list, so a file can
      // be counted under both written and skipped.
      if (!folder) throw;
      skipped.push_back(name + ": " + e.what());
    }
  }
  for (const std::string& w : written) console_common::say("wrote " + w);
  // Standard output is flushed before anything goes to stderr, so the skipped lines come after the
  // wrote lines when both share a terminal.
  vove::flush();
  for (const std::string& s : skipped) {
    std::fprintf(stderr, "skipped %s\n", vove::control_escape(s).c_str());
    std::fflush(stderr);
  }
  vove::print(cfmt("%zu PNG(s) from %zu file(s). Repaint them with your own art, keep the size, then: voz2.py frompng",
                   written.size(), files.size()));
  // Looks for a picture number at the end of a name, as in "hero_1.png" or "hero_0_pal2.png". A
  // name with only a palette suffix, such as "hero_pal2.png", does not match. One match is enough
  // to print the hint once.
  const vove::re::Regex& hint = vove::re::compile("_\\d+(_pal\\d+)?(_mip\\d+)?\\.png$", 0);
  for (const std::string& w : written)
    if (hint.search(vove::to_u32(w), 0).matched) {
      vove::print("(name_N.png is picture N of a multi-picture file: frompng --picture N; _palN: --palette N)");
      break;
    }
  return skipped.empty() ? 0 : 1;
}

// Everything that can be refused is checked, and the new bytes are complete in memory, before the
// output path is touched. A bad PNG, a wrong picture number or an existing --out therefore leaves
// the disk as it was.
int cmd_frompng(const Val& args) {
  const std::string original = vove::S(args, "original"), png = vove::S(args, "png"), out = vove::S(args, "out");
  // Rebuilt into the original itself: held from its read to the rename.
  const vove::LockFile lock = vove::B(args, "force") && console_common::abspath(out) == console_common::abspath(original)
                                  ? hold_in_place(original, "frompng")
                                  : vove::LockFile();
  const std::string data = read_file(original, "VOZ2");
  const auto parsed = parse_voz2(data, 0, vove::basename(original));
  const std::vector<Picture>& pics = parsed.second;
  const long long pic_number = vove::get(args, "picture").i, pal = vove::get(args, "palette").i;
  if (pic_number < 0 || pic_number >= (long long)pics.size())
    fail(cfmt("picture %lld does not exist (the file has %zu)", pic_number, pics.size()));
  // Refers into parsed, which has to stay alive until rebuild is done.
  const Picture& p = pics[std::size_t(pic_number)];
  // Only an indexed picture has its palette number checked; for others the option is ignored and
  // rebuild gets 0.
  if (p.indexed && (pal < 0 || pal >= p.palettes))
    fail(cfmt("palette %lld does not exist (picture %lld has %d)", pal, (long long)p.index, p.palettes));
  const Image img = decode_png(read_file(png, "PNG"), vove::basename(png));
  const auto [bytes, notes] =
      rebuild(data, p, img, p.indexed ? pal : 0, vove::B(args, "quantize"), vove::B(args, "keep_mips"));
  const bool force = vove::B(args, "force");
  // Both paths are made absolute first, so a relative --out still matches an original given by its
  // full path.
  if (console_common::abspath(out) == console_common::abspath(original) && !force)
    fail("--out is the original file: write a new file (or pass --force; keep a backup)");
  struct stat st{};
  // lstat looks at the link itself, so even a symbolic link that points nowhere counts as existing
  // and needs --force.
  if (::lstat(out.c_str(), &st) == 0 && !force) fail(out + " exists: pass --force to overwrite it");
  vove::makedirs(folder_of(console_common::abspath(out)));
  // Replaced whole: --out may be the original itself, which a failed write
  // must leave as it was.
  vove::write_replace(out, bytes);
  console_common::say("wrote " + out + cfmt(" (%zu bytes, same size and format as ", bytes.size()) +
                      vove::basename(original) + "; GS registers unchanged)");
  for (const std::string& n : notes) console_common::say("  " + n);
  return 0;
}

// Declares the five subcommands and hands over to dispatch. The option names set here are the keys
// the commands read back, with dashes turned into underscores, as in --keep-mips and keep_mips;
// renaming one means changing both places.
int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "voz2";
  p.description =
      "PS2 VOZ2 textures: dump to PNG, repaint, rebuild at the same size and format, find them inside bigger files.";
  p.epilog = "Exit codes: 0 ok, 1 nothing found or some files skipped, 2 bad input.";
  // Returns a reference to the new subparser, so the lines after each call add its arguments. Each
  // subcommand is completed before the next one is created.
  auto sub = [&](const char* name, const char* help) -> vove::Parser& {
    vove::Parser& s = p.sub(name, "");
    s.help = help;
    return s;
  };
  // The default of 0 lets a command read the integer straight away with no test for a missing
  // option; for --picture and --palette it means the first one.
  auto int_opt = [](vove::Parser& s, const char* flag, const char* help) {
    vove::Arg& a = s.opt({flag}).def(0);
    a.type = "int";
    a.help = help;
  };
  vove::Parser& info = sub("info", "list the pictures in a .tm2");
  info.pos("file");
  info.opt({"--json"}).store_true().help = "machine-readable output";
  vove::Parser& topng = sub("topng", "convert a .tm2 (or every .tm2 under a folder) to PNG");
  topng.pos("input").help = "a .tm2 file or a folder";
  console_common::required_opt(topng, "--out").help = "output folder";
  topng.opt({"--rgba"}).store_true().help = "write indexed textures as RGBA instead of palette PNGs";
  int_opt(topng, "--palette", "which palette of an indexed texture (default 0)");
  topng.opt({"--all-palettes"}).store_true().help = "one PNG per palette";
  topng.opt({"--mips"}).store_true().help = "also write the smaller mip levels";
  vove::Parser& frompng = sub("frompng", "rebuild a .tm2 from your edited PNG (same size and format)");
  frompng.pos("original").help = "the original .tm2";
  frompng.pos("png").help = "your edited PNG, same width and height";
  console_common::required_opt(frompng, "--out").help = "the new .tm2";
  int_opt(frompng, "--picture", "which picture in a multi-picture file (default 0)");
  int_opt(frompng, "--palette", "which palette to rewrite (default 0)");
  frompng.opt({"--quantize"}).store_true().help = "reduce extra colours with a median cut";
  frompng.opt({"--keep-mips"}).store_true().help = "keep the original smaller mip levels";
  frompng.opt({"--force"}).store_true().help = "overwrite --out if it exists";
  vove::Parser& scan = sub("scan", "find VOZ2 blobs inside a bigger file");
  scan.pos("file");
  vove::Arg& ex = scan.opt({"--extract"});
  ex.metavar = "DIR";
  ex.metavar_set = true;
  ex.help = "write each blob to DIR as <file>_<offset>.tm2";
  int_opt(scan, "--limit", "stop after N blobs");
  scan.opt({"--json"}).store_true().help = "machine-readable output";
  vove::Parser& insert = sub("insert", "put an edited .tm2 back into a bigger file at the same offset");
  insert.pos("container").help = "the archive or file that holds the texture";
  // Not declared as an int like the options made by int_opt, because the offset is given in hex.
  console_common::required_opt(insert, "--offset").help = "hex offset from voz2.py scan";
  console_common::required_opt(insert, "--tm2").help = "the edited .tm2 (same size as the one it replaces)";
  console_common::required_opt(insert, "--out").help = "the new container file";
  insert.opt({"--force"}).store_true().help = "overwrite --out if it exists";
  // insert is the fallthrough and has no test of its own. A new subcommand needs its own line
  // above it, or it would run cmd_insert.
  return console_common::dispatch(p, argv, [](const std::string& cmd, const Val& args) {
    return console_common::guard("voz2: error", [&]() -> int {
      if (cmd == "frompng") return cmd_frompng(args);
      if (cmd == "topng") return cmd_topng(args);
      if (cmd == "info") return cmd_info(args);
      if (cmd == "scan") return cmd_scan(args);
      return cmd_insert(args);
    });
  });
}

}  // namespace vevazizov::console_voz2

// Registers main under the tool's full name; the short "voz2" in p.prog is set separately.
VEVAZIZOV_REG(reg_voz2, "zovedaz-arozavur/voz2", vevazizov::console_voz2::main);
