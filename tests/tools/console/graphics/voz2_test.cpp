// zovedaz-arozavur/voz2 through the real binary on files written by
// gen_voz2.py: pictures of types 1 to 5 to PNG and back (colours checked by
// the generator's own PNG reader), edits with new colours, CSM1 palettes and
// the median cut, PNG files of every colour type, blobs inside a container
// and their insertion; and the small readers directly.
#include <gtest/gtest.h>

#include "../console_fx.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/graphics/graphics.h"

namespace {

namespace vz = vevazizov::console_voz2;
using zt::CliCase;
using zt::contains;
using zt::exact;

const char* const VZ = "zovedaz-arozavur/voz2";

// Built from the source directory, so the script is found whatever directory a test runs in.
std::string gen() { return std::string(zt::source_dir()) + "/tests/tools/console/gen_voz2.py"; }

// Returns void because ASSERT_EQ leaves the function with a plain return. That return ends only
// this helper, not the test that called it, so a generator failure is reported here and the test
// still goes on.
void make_files(const std::string& dir) {
  zt::CmdResult r = zt::run({"python3", gen(), dir});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Decodes a picture with the Python reader instead of vz::decode_png, so a mistake shared by the
// tool's own encoder and decoder cannot cancel itself out. EXPECT is used because an ASSERT cannot
// leave a function that returns a value; after a failed run the output is still parsed.
vove::Val read_png(const std::string& path) {
  zt::CmdResult r = zt::run({"python3", gen(), "--read", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return vove::loads(r.out);
}

// Turns a refusal into its message so that tests can compare it as text. When f does not throw,
// the result is an empty string, which matches none of the expected messages. Only InputError is
// caught; any other exception escapes and fails the test.
std::string input_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const vevazizov::console_common::InputError& e) {
    return e.what();
  }
  return "";
}

TEST(Voz2, SmallReaders) {
  // Only the last dot of the last path component starts an extension, and dots that open the name
  // do not count. So ".hidden" and "..." stay whole, "a.b/c" keeps its directory dot, and
  // "..x.tm2" loses only ".tm2".
  EXPECT_EQ(vz::splitext0("a/b.c.tm2"), "a/b.c");
  EXPECT_EQ(vz::splitext0(".hidden"), ".hidden");
  EXPECT_EQ(vz::splitext0("a.b/c"), "a.b/c");
  EXPECT_EQ(vz::splitext0("dir/..x.tm2"), "dir/..x");
  EXPECT_EQ(vz::splitext0("..."), "...");
  // The match ignores case and looks at the final extension alone: "x.tm2.png" is out because it
  // ends in .png, and a bare "tm2" has no dot.
  EXPECT_TRUE(vz::tm2_name("A.TM2"));
  EXPECT_TRUE(vz::tm2_name("x.Voz2"));
  EXPECT_FALSE(vz::tm2_name("x.tm2.png"));
  EXPECT_FALSE(vz::tm2_name("tm2"));
  // The results follow Python's repr of a bytes object: a value holding a single quote switches to
  // double quotes, tab and backslash get their short escapes, and other unprintable bytes become
  // \x89 and the like.
  EXPECT_EQ(vz::bytes_repr("IDAT"), "b'IDAT'");
  EXPECT_EQ(vz::bytes_repr("'"), "b\"'\"");
  EXPECT_EQ(vz::bytes_repr(std::string("\x89\t\\", 3)), "b'\\x89\\t\\\\'");
  // A number without a known name falls back to lower-case hex, so 48 gives "0x30", while 20 has a
  // name.
  EXPECT_EQ(vz::psm_name(48), "0x30");
  EXPECT_EQ(vz::psm_name(11), "0xb");
  EXPECT_EQ(vz::psm_name(20), "PSMT4");
  struct H {
    const char* text;
    long long value;
    bool ok;
  };
  // The accepted spellings are those of Python's int(text, 16): outer spaces, a sign, a prefix in
  // either case, single underscores between digits or right after the prefix, and Unicode decimal
  // digits. The four bytes d9 a1 d9 a0 are the Arabic-Indic digits 1 and 0 in UTF-8, hence 16. A
  // value must also fit in 64 signed bits: 7fffffffffffffff passes and the next number up is
  // refused.
  const H hexes[] = {{" 1f ", 31, true},       {"0x1F", 31, true},    {"+1f", 31, true}, {"0X_1_f", 31, true},
                     {"-0x10", -16, true},     {"\xd9\xa1\xd9\xa0", 16, true},  {"", 0, false}, {"0x", 0, false},
                     {"_1f", 0, false},        {"1f_", 0, false},     {"1__f", 0, false}, {"g1", 0, false},
                     {"0x8000000000000000", 0, false}, {"7fffffffffffffff", INT64_MAX, true}};
  for (const H& h : hexes) {
    const auto r = vz::hex_int(h.text);
    EXPECT_EQ(r.second, h.ok) << h.text;
    // The number is compared only on success, so what the function leaves in it after a refusal is
    // not fixed here.
    if (h.ok) {
      EXPECT_EQ(r.first, h.value) << h.text;
    }
  }

  // Colours: 32-bit alpha doubling, 16-bit channel expansion and STP rules.
  std::string b32;
  // The braces matter: they build a string of these four bytes in R, G, B, A order.
  for (int a : {0x80, 0x40, 0x7F, 0x01, 0x00, 0x81, 0xFF}) b32 += std::string{char(1), char(2), char(3), char(a)};
  std::vector<std::uint32_t> want32;
  // Decoded colours are packed as 0xRRGGBBAA. The alphas fit a * 255 / 128, rounded and capped at
  // 255, not a plain doubling: 0x40 gives 127.5 and so 128, 0x7F gives 253 where doubling would
  // give 254, and 0x81 and 0xFF both stop at 255.
  for (int a : {255, 128, 253, 2, 0, 255, 255}) want32.push_back(0x01020300u | std::uint32_t(a));
  EXPECT_EQ(vz::decode_colors(b32, 32, 7, -1), want32);
  // The second value is little-endian 0x4021: red 1, green 1, blue 16. Five bits widen to eight by
  // repeating the top bits, so 1 becomes 0x08 and 16 becomes 0x80 | 0x04 = 0x84. Neither value has
  // bit 15 set, and then both colours are opaque.
  const std::string w16 = std::string("\xff\x7f\x21\x40", 4);  // 0x7FFF, then 1,1,16
  EXPECT_EQ(vz::decode_colors(w16, 16, 2, -1), (std::vector<std::uint32_t>{0xFFFFFFFF, 0x08088400 | 0xFF}));
  // The third value, 0x8000, has bit 15 set, and that changes the reading of the whole list: the
  // first colour, whose own bit is clear, now gets alpha 0. The alpha of a 16-bit colour therefore
  // cannot be worked out from that colour alone. The length argument keeps the leading zero byte.
  EXPECT_EQ(vz::decode_colors(w16 + std::string("\x00\x80", 2), 16, 3, -1)[0], 0xFFFFFF00u);
  EXPECT_EQ(vz::decode_colors("abc", 24, 1, -1), (std::vector<std::uint32_t>{0x616263FF}));
  try {
    // Two bytes cannot fill one 24-bit colour. The error is a PyErr that carries a Python type
    // name, not an InputError, so input_error would not catch it.
    vz::decode_colors("ab", 24, 1, -1);
    ADD_FAILURE();
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(e.type, "ValueError");
    EXPECT_STREQ(e.what(), "not enough values to unpack");
  }

  // Median cut: a tie between red and green splits on red; two colours make
  // two boxes; a box of 1 and 2 with equal counts averages to 2 (half to even).
  const vz::Quant q = vz::median_cut({{0x000000FF, 1}, {0x0A0A00FF, 1}, {0x01000000, 1}, {0x02000000, 1}}, 3);
  ASSERT_EQ(q.colours.size(), 3u);
  EXPECT_EQ(q.colours[0], 0x02000000u);
  EXPECT_EQ(q.box(0x01000000), 0);
  EXPECT_EQ(q.box(0x000000FF), 1);
  EXPECT_EQ(q.box(0x0A0A00FF), 2);
  // The limit is a maximum: one distinct colour gives one box, even with a count of 5 and room for
  // 4.
  EXPECT_EQ(vz::median_cut({{0x11223344, 5}}, 4).colours, (std::vector<std::uint32_t>{0x11223344}));
  // Halving 4x2 to 2x1 takes the top left value of each 2x2 block, here 1 and 3. Nothing is
  // averaged, so the result holds only values that were in the input.
  EXPECT_EQ(vz::nearest_level({1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, 2, 1), (std::vector<std::uint32_t>{1, 3}));
}

TEST(Voz2, PngReader) {
  zt::TempDir t;
  make_files(t.path);
  // The bare name is passed next to the bytes because the error messages checked below start with
  // it.
  auto png = [&](const char* name) { return vz::decode_png(zt::read_file(t.file(name)), name); };
  vz::Image rgb = png("rgb.png");  // filters 1, 2 and 3 on its three rows
  ASSERT_EQ(rgb.pixels.size(), 12u);
  // The channels start 40 apart and step by 120 per column, so they wrap past 255, which exercises
  // the modulo 256 arithmetic of the row filters. For column 3, row 2 the sums are 362, 402 and
  // 442, which wrap to 106, 146 and 186: pixel 0x6A92BAFF.
  for (int y = 0; y < 3; ++y)
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(rgb.pixels[std::size_t(y * 4 + k)], std::uint32_t((120 * k + y) & 255) << 24 |
                                                        std::uint32_t((120 * k + 40 + y) & 255) << 16 |
                                                        std::uint32_t((120 * k + 80 + y) & 255) << 8 | 255)
          << y << k;
  // Grey 0x80 comes out with alpha 0 wherever it occurs, while the other greys are opaque; the
  // colour channels keep their value even where the pixel is transparent.
  EXPECT_EQ(png("grey.png").pixels,
            (std::vector<std::uint32_t>{0x80808000, 0x0A0A0AFF, 0x80808000, 0x000000FF, 0x80808000, 0xFFFFFFFF}));
  EXPECT_EQ(png("ga.png").pixels, (std::vector<std::uint32_t>{0x01010102, 0x03030304, 0x05050506, 0x07070708}));
  EXPECT_EQ(png("rgba.png").pixels, (std::vector<std::uint32_t>{0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F}));
  vz::Image p2 = png("p2.png");
  EXPECT_TRUE(p2.indexed);
  EXPECT_EQ(p2.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 2}));
  // Only the first palette entry has its own alpha. Entries that the PNG gives no alpha for must
  // come out opaque.
  EXPECT_EQ(p2.palette, (std::vector<std::uint32_t>{0x00010200, 0x030405FF, 0x060708FF, 0x090A0BFF}));
  EXPECT_EQ(png("p1.png").indices, (std::vector<std::uint32_t>{1, 0, 1}));
  // A 64 MiB inflate bomb behind a 16x16 header: only the rows are kept.
  vz::Image bomb = png("bomb.png");
  EXPECT_EQ(bomb.width, 16);
  EXPECT_EQ(bomb.pixels.size(), 256u);

  // Whole messages are compared, since they tell the user what to do next. The sides of huge.png
  // are 2^32 - 1, the largest value a 32-bit field can hold, so they must be refused before any
  // size is computed from them.
  const std::pair<const char*, const char*> refusals[] = {
      {"pbad.png", "pbad.png uses palette entry 5 but its palette has 4"},
      {"rgb16.png", "rgb16.png is 16-bit per channel: save it as an 8-bit PNG (RGB, RGBA, grey or palette)"},
      {"grey1.png", "grey1.png is 1-bit per channel: save it as an 8-bit PNG (RGB, RGBA, grey or palette)"},
      {"huge.png", "huge.png is 4294967295x4294967295: too large for a VOZ2 picture"},
      {"badcrc.png", "badcrc.png is corrupt (bad CRC in chunk 'IDAT')"},
      {"t8.tm2", "t8.tm2 is not a PNG"},
  };
  for (const auto& r : refusals) EXPECT_EQ(input_error([&] { png(r.first); }), r.second);
  const std::string ga = zt::read_file(t.file("ga.png"));
  // The closing IEND chunk takes 12 bytes, so cutting 20 also removes the last 8 bytes of the IDAT
  // chunk before it: its 4-byte CRC and 4 bytes of data.
  EXPECT_EQ(input_error([&] { vz::decode_png(ga.substr(0, ga.size() - 20), "cut.png"); }),
            "cut.png is truncated (chunk b'IDAT')");
  // Written and read back: palette with its tRNS, colour type by alpha.
  vz::Image img;
  img.width = 3;
  img.height = 1;
  img.indexed = true;
  img.palette = {0x102030FF, 0x40506000, 0x708090FF, 0xA0B0C0FF};
  // The indices leave palette entry 3 unused, so the palette comparison below also shows that
  // encoding does not drop unused entries. The pixels must agree with indices and palette, because
  // encode_png writes from one or the other depending on its second argument.
  img.indices = {2, 1, 0};
  img.pixels = {img.palette[2], img.palette[1], img.palette[0]};
  vz::Image back = vz::decode_png(vz::encode_png(img, true), "x.png");
  EXPECT_EQ(back.indices, img.indices);
  EXPECT_EQ(back.palette, img.palette);
  EXPECT_EQ(vz::decode_png(vz::encode_png(img, false), "x.png").pixels, img.pixels);
  const std::string enc = vz::encode_png(img, true);
  // A chunk starts with a four-byte big-endian length, here 2, then its type. The alphas stop
  // after the last entry that is not opaque: FF for entry 0 and 00 for entry 1, with nothing for
  // entries 2 and 3. The length of 10 is needed because the text contains zero bytes.
  EXPECT_NE(enc.find(std::string("\0\0\0\x02tRNS\xff\x00", 10)), std::string::npos);
  // Pixel 1 uses palette entry 1, so both are made opaque to keep the two forms of the picture in
  // agreement.
  img.palette[1] |= 0xFF;
  img.pixels[1] |= 0xFF;
  EXPECT_EQ(vz::encode_png(img, true).find("tRNS"), std::string::npos);
  // Offset 25 is the colour type: 8 bytes of signature, 8 of chunk length and type, 8 of width and
  // height, and 1 of bit depth come before it. 2 is RGB and 6 is RGBA.
  EXPECT_EQ(vz::encode_png(img, false)[25], char(2));  // all opaque: RGB
  // A single pixel just short of opaque is enough to bring the alpha channel back.
  img.pixels[0] = 0x102030FE;
  EXPECT_EQ(vz::encode_png(img, false)[25], char(6));
}

TEST(Voz2, InfoAndRefusals) {
  zt::TempDir t;
  make_files(t.path);
  // Refused files give exit code 2, an empty stdout and one message on stderr; a call without a
  // subcommand also gives 2 but prints its help to stdout. The offsets in multi.tm2 can be checked
  // by hand: picture 0 starts at 0x80 = 128 and takes a 48-byte header plus 4 * 2 * 3 = 24 bytes
  // of pixels, so picture 1 starts at 200 = 0xC8.
  zt::run_cli_cases(
      {
          {"an 8-bit picture with two levels",
           {VZ, "info", "t8.tm2"},
           "",
           {},
           exact("t8.tm2: VOZ2 version 3, 1 picture(s), 16-byte alignment, 1248 bytes\n"
                 "\n  picture 0 at 0x10: 16x8 8-bit indexed, 2 mip levels\n"
                 "    palette   256 x 32-bit colours (1 palette(s)), CSM1 swizzled order\n"
                 "    TEX0      PSM PSMT8, TW 4 (16 px), TH 3 (8 px), TBW 4, CPSM PSMCT32, CSM 0\n"),
           exact(""), 0},
          {"three pictures, 128-byte alignment", {VZ, "info", "multi.tm2"}, "", {},
           contains("multi.tm2: VOZ2 version 3, 3 picture(s), 128-byte alignment, 360 bytes\n\n"
                    "  picture 0 at 0x80: 4x2 24-bit RGB\n"
                    "    TEX0      PSM PSMCT32, TW 0 (1 px), TH 0 (1 px), TBW 0, CPSM PSMCT32, CSM 0\n\n"
                    "  picture 1 at 0xC8: 4x2 32-bit RGBA\n"),
           exact(""), 0},
          {"extra bytes after the last picture", {VZ, "info", "TWO.BIN"}, "", {}, exact(""),
           exact("voz2: error: TWO.BIN is not a VOZ2 file (no 'VOZ2' magic)\n"), 2},
          {"no subcommand", {VZ}, "", {}, contains("Exit codes: 0 ok, 1 nothing found or some files skipped, 2 bad input.\n"),
           exact(""), 2},
          {"topng needs --out", {VZ, "topng", "t8.tm2"}, "", {}, exact(""),
           contains("voz2 topng: error: the following arguments are required: --out\n"), 2},
          {"a missing file", {VZ, "info", "nothere.tm2"}, "", {}, exact(""),
           exact("voz2: error: VOZ2 not found: nothere.tm2\n"), 2},
          {"too short", {VZ, "info", "short.tm2"}, "", {}, exact(""),
           exact("voz2: error: short.tm2 is too short to be a VOZ2 file\n"), 2},
          {"no magic", {VZ, "info", "nomagic.tm2"}, "", {}, exact(""),
           exact("voz2: error: nomagic.tm2 is not a VOZ2 file (no 'VOZ2' magic)\n"), 2},
          {"alignment id 2", {VZ, "info", "align2.tm2"}, "", {}, exact(""),
           exact("voz2: error: align2.tm2 has an unknown VOZ2 alignment id 2\n"), 2},
          {"no pictures", {VZ, "info", "nopics.tm2"}, "", {}, exact(""),
           exact("voz2: error: nopics.tm2 holds no pictures\n"), 2},
          {"truncated", {VZ, "info", "trunc.tm2"}, "", {}, exact(""),
           exact("voz2: error: trunc.tm2 is truncated: picture 0 runs past the end of the file\n"), 2},
          {"a header size of 47", {VZ, "info", "sizes.tm2"}, "", {}, exact(""),
           exact("voz2: error: sizes.tm2 picture 0 has inconsistent sizes\n"), 2},
          {"mip levels that do not fit", {VZ, "info", "mipfit.tm2"}, "", {}, exact(""),
           exact("voz2: error: mipfit.tm2 picture 0 mip level 1 does not fit its image data\n"), 2},
      },
      t.path);
  zt::CmdOptions o;
  o.cwd = t.path;
  zt::CmdResult r = zt::run_tool({VZ, "info", "pad4.tm2", "--json"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  vove::Val doc = vove::loads(r.out);
  const vove::Val pic = doc.d->at("pictures").l->at(0);
  // The first 40 characters end just after the PSM value, so this pins the order of the leading
  // keys as well as their values.
  EXPECT_EQ(vove::dumps(pic.d->at("tex0")).substr(0, 40), R"({"TBP0": 0, "TBW": 0, "PSM": "PSMCT32", )");
  EXPECT_EQ(vove::S(pic, "palette_order"), "linear");
  EXPECT_EQ(vove::S(pic, "clut_type"), "0x03");
  EXPECT_EQ(vove::get(pic, "mipmaps").i, 2);
  EXPECT_EQ(vove::S(pic, "gs_regs"), "0x00808000");
}

// Every picture type goes to PNG with the colours the generator encoded, and
// an unedited PNG comes back as the same file, byte for byte.
TEST(Voz2, RoundTrip) {
  zt::TempDir t;
  make_files(t.path);
  zt::CmdOptions o;
  o.cwd = t.path;
  // The expected pixels come from the generator, which knows the colours it encoded, and not from
  // the tool's own decoder.
  const vove::Val facts = vove::loads(zt::read_file(t.file("facts.json")));
  zt::CmdResult r = zt::run_tool({VZ, "topng", "t8.tm2", "--out", "o", "--mips"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "wrote o/t8.png\nwrote o/t8_mip1.png\n2 PNG(s) from 1 file(s). Repaint them with your own art, "
                   "keep the size, then: voz2.py frompng\n");
  r = zt::run_tool({VZ, "topng", "t4.tm2", "--out", "o", "--all-palettes"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = zt::run_tool({VZ, "topng", "multi.tm2", "--out", "o", "--rgba"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("(name_N.png is picture N of a multi-picture file: frompng --picture N; _palN: --palette N)\n"),
            std::string::npos);
  // The third picture of multi.tm2 is checked against the facts of t16, as both hold the same
  // image.
  const std::pair<const char*, const char*> checks[] = {
      {"o/t8.png", "t8"},           {"o/t8_mip1.png", "t8_mip1"}, {"o/t4_pal0.png", "t4_pal0"},
      {"o/t4_pal1.png", "t4_pal1"}, {"o/t4_pal2.png", "t4_pal2"}, {"o/multi_0.png", "multi_0"},
      {"o/multi_1.png", "multi_1"}, {"o/multi_2.png", "t16"}};
  for (const auto& c : checks) {
    const vove::Val png = read_png(t.file(c.first));
    EXPECT_EQ(vove::S(png, "pixels"), vove::S(facts, c.second)) << c.first;
  }
  // These are PNG colour types: 3 is palette, 2 is RGB and 6 is RGBA. Even with --rgba the 24-bit
  // picture is written as type 2, since all its pixels are opaque.
  EXPECT_EQ(vove::get(read_png(t.file("o/t8.png")), "ctype").i, 3);
  EXPECT_EQ(vove::get(read_png(t.file("o/t4_pal1.png")), "palette").i, 16);
  EXPECT_EQ(vove::get(read_png(t.file("o/multi_0.png")), "ctype").i, 2);
  EXPECT_EQ(vove::get(read_png(t.file("o/multi_1.png")), "ctype").i, 6);

  struct Back {
    std::vector<std::string> args;
    const char* original;
  };
  // Picture and palette default to 0, so only the PNGs taken from another one name it. Without
  // --palette 1 the t4 image would be compared with the colours of palette 0.
  const Back backs[] = {{{"t8.tm2", "o/t8.png"}, "t8.tm2"},
                        {{"t4.tm2", "o/t4_pal1.png", "--palette", "1"}, "t4.tm2"},
                        {{"multi.tm2", "o/multi_1.png", "--picture", "1"}, "multi.tm2"},
                        {{"multi.tm2", "o/multi_0.png"}, "multi.tm2"},
                        {{"multi.tm2", "o/multi_2.png", "--picture", "2"}, "multi.tm2"}};
  int n = 0;
  for (const Back& b : backs) {
    std::vector<std::string> args = {VZ, "frompng"};
    args.insert(args.end(), b.args.begin(), b.args.end());
    // Each run needs a name of its own, because frompng refuses an existing output unless --force
    // is given.
    const std::string out = "back" + std::to_string(n++) + ".tm2";
    args.insert(args.end(), {"--out", out});
    r = zt::run_tool(args, o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The newline and the two spaces anchor the zero, so a count such as "10 of" cannot match.
    EXPECT_NE(r.out.find("\n  0 of "), std::string::npos) << r.out;
    // The whole file is compared, so an unedited picture must also bring back its headers,
    // palettes and smaller levels, although --keep-mips is not passed.
    EXPECT_EQ(zt::read_file(t.file(out)), zt::read_file(t.file(b.original))) << b.args[1];
  }
  // Row-padded 4-bit levels (stored sizes) come back the same as well.
  ASSERT_EQ(zt::run_tool({VZ, "topng", "pad4.tm2", "--out", "p", "--mips"}, o).exit_code, 0);
  ASSERT_EQ(zt::run_tool({VZ, "frompng", "pad4.tm2", "p/pad4.png", "--out", "pad_back.tm2"}, o).exit_code, 0);
  EXPECT_EQ(zt::read_file(t.file("pad_back.tm2")), zt::read_file(t.file("pad4.tm2")));
}

TEST(Voz2, EditsAndFolders) {
  zt::TempDir t;
  make_files(t.path);
  zt::CmdOptions o;
  o.cwd = t.path;
  ASSERT_EQ(zt::run_tool({VZ, "topng", "t8.tm2", "--out", "o"}, o).exit_code, 0);
  ASSERT_EQ(zt::run_tool({VZ, "topng", "csm4.tm2", "--out", "o"}, o).exit_code, 0);
  ASSERT_EQ(zt::run_tool({VZ, "topng", "multi.tm2", "--out", "o"}, o).exit_code, 0);
  // The arguments after the file names are x, y and the new colour as RRGGBBAA. The PNGs must be
  // exported first, as each edit starts from one of them.
  ASSERT_EQ(zt::run({"python3", gen(), "--paint", t.file("o/t8.png"), t.file("e8.png"), "3", "2", "11223344"}).exit_code, 0);
  ASSERT_EQ(zt::run({"python3", gen(), "--paint", t.file("o/csm4.png"), t.file("e4.png"), "0", "0", "ff0000ff"}).exit_code, 0);
  ASSERT_EQ(zt::run({"python3", gen(), "--paint", t.file("o/multi_2.png"), t.file("e16.png"), "1", "1", "ff000080"}).exit_code, 0);
  // Kept from before the cases run, to show that refused commands leave an existing output file as
  // it was.
  const std::string t8 = zt::read_file(t.file("t8.tm2"));
  // The cases share one directory and their order matters. The folder case counts the 15 generated
  // .tm2 files plus n8, k8, q4 and n16 written by earlier cases, which makes 19. Seven of them are
  // refused; the other 12 give 17 PNGs, because multi and n16 hold three pictures each and two.tm2
  // holds two. Adding a case that writes a .tm2 before it changes these numbers.
  zt::run_cli_cases(
      {
          {"a new colour goes into a free slot; the mip level follows",
           {VZ, "frompng", "t8.tm2", "e8.png", "--out", "n8.tm2"}, "", {},
           exact("wrote n8.tm2 (1248 bytes, same size and format as t8.tm2; GS registers unchanged)\n"
                 "  1 of 128 pixels changed\n  palette 0 rewritten (1 entries changed)\n"
                 "  regenerated 1 mip level(s) from your image\n"),
           exact(""), 0},
          {"--keep-mips", {VZ, "frompng", "t8.tm2", "e8.png", "--out", "k8.tm2", "--keep-mips"}, "", {},
           contains("  kept the original 1 smaller mip levels (they still show the old art far away)\n"), exact(""), 0},
          {"CSM1 4-bit: only the 8 stored entries can take colours",
           {VZ, "frompng", "csm4.tm2", "e4.png", "--out", "n4.tm2"}, "", {}, exact(""),
           exact("voz2: error: the edit uses 9 colours but this 4-bit texture holds 8: reduce the colours in your "
                 "editor (indexed/palette mode), or pass --quantize\n"),
           2, {{"n4.tm2", zt::absent()}}},
          {"--quantize cuts to the stored entries", {VZ, "frompng", "csm4.tm2", "e4.png", "--out", "q4.tm2", "--quantize"},
           "", {},
           exact("wrote q4.tm2 (136 bytes, same size and format as csm4.tm2; GS registers unchanged)\n"
                 "  1 of 16 pixels changed\n  quantised 9 colours down to 8 (median cut)\n"
                 "  palette 0 rewritten (3 entries changed)\n"),
           exact(""), 0},
          {"the wrong size comes before the output checks",
           {VZ, "frompng", "multi.tm2", "e16.png", "--out", "t8.tm2"}, "", {}, exact(""),
           exact("voz2: error: the PNG is 4x4 but picture 0 is 4x2: keep the same size (the game's code and GS "
                 "registers expect it)\n"),
           2, {{"t8.tm2", exact(t8)}}},
          {"an existing output", {VZ, "frompng", "multi.tm2", "e16.png", "--picture", "2", "--out", "t8.tm2"}, "", {},
           exact(""), exact("voz2: error: t8.tm2 exists: pass --force to overwrite it\n"), 2, {{"t8.tm2", exact(t8)}}},
          {"the original in another spelling",
           {VZ, "frompng", "multi.tm2", "e16.png", "--picture", "2", "--out", "./multi.tm2"}, "", {}, exact(""),
           exact("voz2: error: --out is the original file: write a new file (or pass --force; keep a backup)\n"), 2},
          {"a picture that does not exist", {VZ, "frompng", "multi.tm2", "e16.png", "--picture", "3", "--out", "x"}, "",
           {}, exact(""), exact("voz2: error: picture 3 does not exist (the file has 3)\n"), 2},
          {"a palette that does not exist", {VZ, "frompng", "t4.tm2", "e16.png", "--palette", "3", "--out", "x"}, "", {},
           exact(""), exact("voz2: error: palette 3 does not exist (picture 0 has 3)\n"), 2},
          {"a 16-bit edit", {VZ, "frompng", "multi.tm2", "e16.png", "--picture", "2", "--out", "n16.tm2"}, "", {},
           contains("  1 of 16 pixels changed\n"), exact(""), 0},
          {"topng of a folder skips what is no VOZ2",
           {VZ, "topng", ".", "--out", "dump"}, "", {}, contains("17 PNG(s) from 19 file(s)."),
           contains("skipped short.tm2: short.tm2 is too short to be a VOZ2 file\n"), 1},
          {"topng of a single bad file", {VZ, "topng", "short.tm2", "--out", "dump2"}, "", {}, exact(""),
           exact("voz2: error: short.tm2 is too short to be a VOZ2 file\n"), 2},
          {"a palette the picture lacks", {VZ, "topng", "t4.tm2", "--out", "d3", "--palette", "3"}, "", {}, exact(""),
           exact("voz2: error: picture 0 has no palette 3 (it has 3)\n"), 2},
      },
      t.path);
  // The painted pixel reads back; the 16-bit picture had no STP bit, so the
  // half-transparent red is stored opaque.
  ASSERT_EQ(zt::run_tool({VZ, "topng", "n8.tm2", "--out", "o2", "--rgba"}, o).exit_code, 0);
  // Each pixel is 8 hex digits, so x 3, y 2 in a picture 16 wide starts at (2 * 16 + 3) * 8 = 280.
  // Alpha 0x44 = 68 survives the smaller stored range: it is kept as 34, and 34 * 255 / 128 rounds
  // back to 68.
  EXPECT_EQ(vove::S(read_png(t.file("o2/n8.png")), "pixels").substr((2 * 16 + 3) * 8, 8), "11223344");
  ASSERT_EQ(zt::run_tool({VZ, "topng", "n16.tm2", "--out", "o3"}, o).exit_code, 0);
  EXPECT_EQ(vove::S(read_png(t.file("o3/n16_2.png")), "pixels").substr((1 * 4 + 1) * 8, 8), "ff0000ff");
  ASSERT_EQ(zt::run_tool({VZ, "topng", "q4.tm2", "--out", "o4", "--rgba"}, o).exit_code, 0);
  const std::string q4 = vove::S(read_png(t.file("o4/q4.png")), "pixels");
  // Steps through the pixels one by one: after quantising, none of them may read back as
  // transparent black.
  for (std::size_t i = 0; i < q4.size(); i += 8) EXPECT_NE(q4.substr(i, 8), "00000000") << i;
}

TEST(Voz2, ScanAndInsert) {
  zt::TempDir t;
  make_files(t.path);
  const vove::Val facts = vove::loads(zt::read_file(t.file("facts.json")));
  // Both containers are read before the cases run, since one case writes TWO.BIN in place and the
  // results are compared with these copies.
  const std::string data = zt::read_file(t.file("DATA.BIN"));
  const std::string two = zt::read_file(t.file("TWO.BIN"));
  // The second blob starts at 0x7FFFFE, two bytes before 8 MiB = 0x800000, so its four-byte magic
  // is split by the boundary. Offsets for insert are hex with or without a prefix: "40" means
  // 0x40. Where an insert succeeds, the blob put in equals the one already there, so the container
  // must come out identical to the original. one.tm2 has the length of the blob it would replace,
  // which takes it past the size check and on to the comparison of the pictures.
  zt::run_cli_cases(
      {
          {"a blob at 100 and one across the 8 MiB boundary", {VZ, "scan", "DATA.BIN"}, "", {},
           exact("DATA.BIN: 2 VOZ2 blob(s)\n"
                 "  0x64              1216 bytes  1 picture(s), first 16x8 8-bit indexed\n"
                 "  0x7FFFFE            96 bytes  1 picture(s), first 4x4 16-bit RGBA5551\n"
                 "Extract them with --extract DIR, edit, then put one back with: voz2.py insert\n"),
           exact(""), 0},
          {"--limit 1 and --extract", {VZ, "scan", "DATA.BIN", "--limit", "1", "--extract", "ex"}, "", {},
           exact("DATA.BIN: 1 VOZ2 blob(s)\n"
                 "  0x64              1216 bytes  1 picture(s), first 16x8 8-bit indexed  -> "
                 "ex/DATA.BIN_00000064.tm2\n"),
           exact(""), 0, {{"ex/DATA.BIN_00000064.tm2", exact(data.substr(100, 1216))}}},
          {"nothing found", {VZ, "scan", "one.tm2", "--json"}, "", {{"empty.bin", ""}},
           contains("\"file\": \"one.tm2\""), exact(""), 0},
          {"an empty container", {VZ, "scan", "empty.bin", "--json"}, "", {{"empty.bin", ""}},
           exact("{\n  \"file\": \"empty.bin\",\n  \"blobs\": []\n}\n"), exact(""), 1},
          {"a missing container", {VZ, "scan", "nothere.bin"}, "", {}, exact(""),
           exact("voz2: error: file not found: nothere.bin\n"), 2},
          {"insert into a copy", {VZ, "insert", "DATA.BIN", "--offset", "7FFFFE", "--tm2", "t16.tm2", "--out", "D2.BIN"},
           "", {}, exact("wrote D2.BIN: 96 bytes at 0x7FFFFE replaced, file size unchanged\n"), exact(""), 0,
           {{"D2.BIN", exact(data)}, {"DATA.BIN", exact(data)}}},
          {"the wrong size",
           {VZ, "insert", "DATA.BIN", "--offset", "0x64", "--tm2", "t16.tm2", "--out", "D3.BIN"}, "", {}, exact(""),
           exact("voz2: error: t16.tm2 is 96 bytes but the VOZ2 at 0x64 is 1216: it must be exactly the same size\n"),
           2, {{"D3.BIN", zt::absent()}}},
          {"the same length with another picture count",
           {VZ, "insert", "TWO.BIN", "--offset", "40", "--tm2", "one.tm2", "--out", "T3.BIN"}, "", {}, exact(""),
           exact("voz2: error: picture 1 differs in size or format from the one in the container\n"), 2,
           {{"T3.BIN", zt::absent()}, {"TWO.BIN", exact(two)}}},
          {"in place without --force",
           {VZ, "insert", "TWO.BIN", "--offset", "40", "--tm2", "two.tm2", "--out", "./TWO.BIN"}, "", {}, exact(""),
           exact("voz2: error: --out is the container itself: write a new file (or pass --force; keep a backup)\n"), 2},
          {"in place with --force", {VZ, "insert", "TWO.BIN", "--offset", "40", "--tm2", "two.tm2", "--out", "TWO.BIN",
                                     "--force"},
           "", {}, exact("wrote TWO.BIN: 144 bytes at 0x40 replaced, file size unchanged\n"), exact(""), 0,
           {{"TWO.BIN", exact(two)}}},
          {"not hex", {VZ, "insert", "TWO.BIN", "--offset", "zz", "--tm2", "two.tm2", "--out", "x"}, "", {}, exact(""),
           exact("voz2: error: --offset is not a hex number: 'zz'\n"), 2},
          {"no VOZ2 there", {VZ, "insert", "TWO.BIN", "--offset", "10", "--tm2", "two.tm2", "--out", "x"}, "", {},
           exact(""), exact("voz2: error: there is no VOZ2 at 0x10 in TWO.BIN (voz2.py scan lists the offsets)\n"), 2},
          {"past the end", {VZ, "insert", "TWO.BIN", "--offset", "0x101", "--tm2", "two.tm2", "--out", "x"}, "", {},
           exact(""), exact("voz2: error: offset 0x101 is past the end of TWO.BIN\n"), 2},
      },
      t.path);
  // Ties the generator's own size to the 1216 written out in the cases above: a 16-byte file
  // header, a 48-byte picture header, 16 * 8 = 128 bytes of pixels and 256 * 4 = 1024 bytes of
  // palette.
  EXPECT_EQ(vove::get(facts, "inner_size").i, 1216);
}

}  // namespace
