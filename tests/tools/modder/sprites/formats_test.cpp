// qv sld, qv iwi and qv vtf through the real binary, on files made by gen.py:
// reports, exported pixels (read back in python), the writer's summary and
// refusals, the IWI converter both ways, the VTF decoder's formats, and the
// hostile files (a 16 GiB canvas in 44 bytes, a wrapping layer length, VTF
// offsets past 2^63) refused with a message.
#include <gtest/gtest.h>

#include <map>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/modder/qv_util.h"

namespace {

using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Path of the generator for the sprite and texture files, built from the source folder so that it
// works from whatever folder the test runs in.
std::string gen() { return std::string(zt::source_dir()) + "/tests/tools/modder/sprites/gen.py"; }

// Makes the fixtures of one kind into dir.
void make(const std::string& kind, const std::string& dir) {
  // ASSERT leaves this function but not the test that called it; after a failed script the test
  // goes on without its files, and the script's stderr is in the message.
  zt::CmdResult r = zt::run({"python3", gen(), kind, dir});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

using qvt::pixels;

// Builds the text that pixels returns, so that an expected image can be compared as a plain
// string. A pixel is eight hex digits, RGBA: px(1, 1, "4d4d4dff") is "1 1\n4d4d4dff\n".
std::string px(int w, int h, const std::string& hex) { return std::to_string(w) + " " + std::to_string(h) + "\n" + hex + "\n"; }

// One row of the MIX block: red, blue, (170, 0, 85), (85, 0, 170).
const std::string MIX = "ff0000ff0000ffffaa0055ff5500aaff";
// Four opaque red pixels, one row of a 4x4 block.
const std::string RED4 = "ff0000ffff0000ffff0000ffff0000ff";

// Checks the info report on well-formed files, then that damaged ones are refused with the same
// message by info and by roundtrip.
TEST(QvSld, Reports) {
  zt::TempDir t;
  make("sld", t.path);
  // The counts show how the report reasons: 17 frames are split as 16 x 1 + 1. A reused block is
  // not counted as a block of its own, and a huge canvas is harmless here because info needs its
  // size but not its pixels.
  std::vector<CliCase> cases = {
      {.name = "no frames", .args = {"qv", "sld", "info", "empty.sld"},
       .out = exact("empty.sld: 16 bytes, version 4, 0 frames, header 0x10 ff000000\n")},
      {.name = "16 angles and a trailing frame", .args = {"qv", "sld", "info", "units.sld"},
       .out = exact("units.sld: 560 bytes, version 4, 17 frames, header 0x10 ff000000\n"
                    "  canvas 4x4, hotspot (0, 0): 17 frames\n"
                    "  = 16 angles x 1 frames + 1 trailing frame, like the stock unit files\n"
                    "  layer main   in 17 frames, 0 blocks, 0 frames reuse blocks of the previous one (flag 0x80)\n")},
      {.name = "five canvases: four lines, most frequent first, ties by first appearance",
       .args = {"qv", "sld", "info", "combos.sld"},
       .out = contains("  canvas 4x4, hotspot (1, 0): 3 frames\n  canvas 8x4, hotspot (0, 0): 2 frames\n"
                       "  canvas 4x8, hotspot (0, 0): 2 frames\n  canvas 4x4, hotspot (0, 0): 1 frames\n  layer")},
      {.name = "every layer, other header values",
       .args = {"qv", "sld", "info", "full.sld", "reuse.sld"},
       .out = exact("full.sld: 132 bytes, version 7, 1 frames, header 0x0e ff640100\n"
                    "  canvas 6x4, hotspot (1, 1): 1 frames\n"
                    "  layer main   in 1 frames, 1 blocks, 0 frames reuse blocks of the previous one (flag 0x80)\n"
                    "  layer shadow in 1 frames, 1 blocks, 0 frames reuse blocks of the previous one (flag 0x80)\n"
                    "  layer 0x04   in 1 frames, 0 blocks, 0 frames reuse blocks of the previous one (flag 0x80)\n"
                    "  layer damage in 1 frames, 1 blocks, 0 frames reuse blocks of the previous one (flag 0x80)\n"
                    "  layer player in 1 frames, 1 blocks, 0 frames reuse blocks of the previous one (flag 0x80)\n"
                    "reuse.sld: 196 bytes, version 4, 6 frames, header 0x10 ff000000\n"
                    "  canvas 8x4, hotspot (0, 0): 5 frames\n"
                    "  canvas 8x8, hotspot (0, 0): 1 frames\n"
                    "  layer main   in 5 frames, 2 blocks, 3 frames reuse blocks of the previous one (flag 0x80)\n")},
      {.name = "a declared length past the record", .args = {"qv", "sld", "info", "long.sld"},
       .out = contains("  layer player in 1 frames, 1 blocks")},
      {.name = "an empty grid that draws nothing", .args = {"qv", "sld", "info", "backwards-ok.sld"},
       .out = contains("layer main   in 1 frames, 0 blocks")},
      {.name = "info needs no pixels of a huge canvas", .args = {"qv", "sld", "info", "huge.sld"},
       .out = contains("  canvas 65535x65535, hotspot (0, 0): 1 frames\n")},
      {.name = "stops at the failing file", .args = {"qv", "sld", "info", "empty.sld", "missing.sld", "units.sld"},
       .out = exact("empty.sld: 16 bytes, version 4, 0 frames, header 0x10 ff000000\n"),
       .err = exact("qv: no such file: missing.sld\n"), .exit_code = 1},
  };
  // A damaged fixture and the message expected after its file name.
  struct Bad {
    const char* file;
    const char* msg;
  };
  // Both commands must print nothing on stdout before they fail, so a report cannot begin and then
  // break off. In the last row 4294967324 is 2^32 + 28; cut to 32 bits it would be 28, a position
  // inside the file.
  for (Bad b : {Bad{"short.sld", "truncated SLD at byte 64"},
                Bad{"player-only.sld", "frame 0 has a player layer but no main layer box"},
                Bad{"shadow-player.sld", "frame 0 has a player layer but no main layer box"},
                Bad{"len0.sld", "bad layer length in frame 0"},
                Bad{"len0-short.sld", "truncated SLD at byte 46"},
                Bad{"backwards.sld", "frame 0 main layer draws outside its box"},
                Bad{"outside.sld", "frame 0 main layer draws outside its box"},
                // A length near 2^32 moves on in 64 bits instead of reading the record again.
                Bad{"wrap.sld", "truncated SLD at byte 4294967324"}})
    for (const char* cmd : {"info", "roundtrip"})
      cases.push_back({.name = std::string(cmd) + " " + b.file, .args = {"qv", "sld", cmd, b.file},
                       .out = exact(""), .err = exact(std::string("qv: ") + b.file + ": " + b.msg + "\n"),
                       .exit_code = 1});
  // The file is 20 bytes, longer than the 16-byte empty SLD, so the wrong fourth letter is what
  // gets it refused and not its length.
  cases.push_back({.name = "not an SLD", .args = {"qv", "sld", "info", "gen.py"},
                   .files = {{"gen.py", "SLDY0123456789abcdef"}},
                   .err = exact("qv: gen.py: not an SLD file (no SLDX header)\n"), .exit_code = 1});
  // Running inside the fixture folder lets the cases use bare file names, which the messages
  // repeat as given.
  zt::run_cli_cases(cases, t.path);
}

// Exports PNGs through the binary first, then reads them back in python and compares pixels, so
// the writer is not judged by its own reader.
TEST(QvSld, ExportedPixels) {
  zt::TempDir t;
  make("sld", t.path);
  // The failing cases also check that no output folder is left behind: the input must be read and
  // accepted before the folder is made.
  std::vector<CliCase> cases = {
      {.name = "one frame", .args = {"qv", "sld", "to-png", "one.sld", "out/a/"}, .out = exact("wrote 1 frames to out/a\n"),
       .files_after = {{"out/a/one_0000_main.png", absent()}}},
      {.name = "layers", .args = {"qv", "sld", "to-png", "full.sld", "full", "--layers"},
       .out = exact("wrote 1 frames to full\n")},
      {.name = "reuse", .args = {"qv", "sld", "to-png", "reuse.sld", "reuse"}, .out = exact("wrote 6 frames to reuse\n")},
      {.name = "reuse across a gap", .args = {"qv", "sld", "to-png", "reuse-gap.sld", "gap"}},
      {.name = "long record", .args = {"qv", "sld", "to-png", "long.sld", "long", "--layers"}},
      {.name = "missing file makes no folder", .args = {"qv", "sld", "to-png", "nope.sld", "nope"},
       .err = exact("qv: no such file: nope.sld\n"), .exit_code = 1, .files_after = {{"nope", absent()}}},
      {.name = "refused file makes no folder", .args = {"qv", "sld", "to-png", "outside.sld", "bad"},
       .err = contains("draws outside its box"), .exit_code = 1, .files_after = {{"bad", absent()}}},
      {.name = "a canvas too large to hold", .args = {"qv", "sld", "to-png", "huge.sld", "huge"},
       .err = exact("qv: huge.sld: frame 0 canvas 65535x65535 is too large\n"), .exit_code = 1,
       .files_after = {{"huge", absent()}}},
      {.name = "round trip of a canvas too large", .args = {"qv", "sld", "roundtrip", "huge.sld"},
       .err = exact("qv: huge.sld: frame 0 canvas 65535x65535 is too large\n"), .exit_code = 1},
  };
  // The pixel checks below read the PNGs these cases write, so this call has to come first.
  zt::run_cli_cases(cases, t.path);
  // Two blocks side by side: a row is four red pixels and then the four of MIX, repeated for the
  // four rows.
  EXPECT_EQ(pixels(t.file("out/a/one_0000.png")), px(8, 4, (RED4 + MIX) + (RED4 + MIX) + (RED4 + MIX) + (RED4 + MIX)));
  // full: main is one grey block in a 6-wide box (columns 4 and 5 empty),
  // the shadow 200 under it, the player layer tints the first column.
  const std::string grey4 = "848284ff848284ff848284ff848284ff";
  // Sixteen zeros are two transparent pixels, the columns 4 and 5 that the block does not reach.
  EXPECT_EQ(pixels(t.file("full/full_0000_main.png")), px(6, 4, std::string(grey4 + "0000000000000000") + grey4 +
                                                                    "0000000000000000" + grey4 + "0000000000000000" +
                                                                    grey4 + "0000000000000000"));
  // The first 20 characters are the size line, 4 long, and two pixels. The shadow value 200 is c8,
  // shown as an opaque grey.
  EXPECT_EQ(pixels(t.file("full/full_0000_shadow.png")).substr(0, 20), "6 4\nc8c8c8ffc8c8c8ff");
  EXPECT_EQ(pixels(t.file("full/full_0000_player.png")).substr(0, 20), "6 4\nffffffffffffffff");
  // Skips the size line and takes 32 digits, the first four pixels of the top row.
  EXPECT_EQ(pixels(t.file("full/full_0000_damage.png")).substr(4, 32), MIX);
  // The preview: player 255 turns the grey (lum 1.03) into the blue tint.
  EXPECT_EQ(pixels(t.file("full/full_0000.png")).substr(4, 8), "2e5cebff");
  // The column past the box shows the shadow only where its box reaches: not at x = 4.
  EXPECT_EQ(pixels(t.file("full/full_0000.png")).substr(4 + 32, 8), "00000000");
  // Reuse: frame 1 draws nothing (no reuse bit), frame 3 starts from frame 1,
  // frame 4 adds block 1 to it, frame 5 has another box size and starts empty.
  const std::string empty_row(64, '0');
  // The first frame draws its left block in red and leaves the right one transparent.
  EXPECT_EQ(pixels(t.file("reuse/reuse_0000.png")), px(8, 4, RED4 + empty_row.substr(0, 32) + RED4 + empty_row.substr(0, 32) +
                                                                   RED4 + empty_row.substr(0, 32) + RED4 + empty_row.substr(0, 32)));
  // Frame 3 does reuse, but what it reuses is the empty frame 1, so red from frame 0 here would
  // mean the reader went back too far.
  for (const char* f : {"reuse/reuse_0001.png", "reuse/reuse_0002.png", "reuse/reuse_0003.png"})
    EXPECT_EQ(pixels(t.file(f)), px(8, 4, empty_row + empty_row + empty_row + empty_row)) << f;
  // The left block comes from the empty picture and the right one is new, so MIX stands at x = 4
  // to 7.
  const std::string r4 = empty_row.substr(0, 32) + MIX;
  EXPECT_EQ(pixels(t.file("reuse/reuse_0004.png")), px(8, 4, r4 + r4 + r4 + r4));
  // The canvas grew to 8x8, so the earlier picture does not fit and is dropped: eight rows of
  // zeros.
  EXPECT_EQ(pixels(t.file("reuse/reuse_0005.png")), px(8, 8, std::string(8 * 64, '0')));
  // Frame 2 has to show the picture of frame 0 although another frame lies between them.
  EXPECT_EQ(pixels(t.file("gap/reuse-gap_0002.png")), pixels(t.file("gap/reuse-gap_0000.png")));
  // The 16 pixels of one 4x4 block, in the grey that stands for a player value of 200.
  std::string grey16;
  for (int i = 0; i < 16; ++i) grey16 += "c8c8c8ff";
  EXPECT_EQ(pixels(t.file("long/long_0000_player.png")), px(4, 4, grey16));
}

// Follows a sprite through the writer: refusals, a padded write with side files, the report and
// round trip of that result, and the limits of the hotspot.
TEST(QvSld, WriteStory) {
  zt::TempDir t;
  make("png", t.path);
  // The order matters, as info and roundtrip read the out/u.sld written just before them. Padding
  // takes 30x30 up to 32x32, the next multiple of 4. The hotspot " -3 , +5 " shows that spaces and
  // a plus sign are accepted. Refused writes are checked to leave no output file.
  std::vector<CliCase> cases = {
      {.name = "30x30 without --pad", .args = {"qv", "sld", "write", "u.sld", "f30.png", "--hotspot", "15,25"},
       .err = exact("qv: frame 0: canvas 30x30 is not a multiple of 4 - pad it\n"), .exit_code = 1,
       .files_after = {{"u.sld", absent()}}},
      {.name = "padded, with shadow and player side files",
       .args = {"qv", "sld", "write", "out/u.sld", "f30.png", "one.png", "--hotspot", " -3 , +5 ", "--pad",
                "--shadows", "--player-suffix", "_p"},
       .out = exact("wrote out/u.sld: 2 frames, 324 bytes, hotspot (-3, 5), 1 with a shadow, 1 with a player-colour "
                    "mask\n")},
      {.name = "its report", .args = {"qv", "sld", "info", "out/u.sld"},
       .out = exact("out/u.sld: 324 bytes, version 4, 2 frames, header 0x10 ff000000\n"
                    "  canvas 32x32, hotspot (-3, 5): 1 frames\n"
                    "  canvas 4x4, hotspot (-3, 5): 1 frames\n"
                    "  layer main   in 2 frames, 10 blocks, 0 frames reuse blocks of the previous one (flag 0x80)\n"
                    "  layer shadow in 1 frames, 8 blocks, 0 frames reuse blocks of the previous one (flag 0x80)\n"
                    "  layer 0x04   in 2 frames, 0 blocks, 0 frames reuse blocks of the previous one (flag 0x80)\n"
                    "  layer player in 1 frames, 6 blocks, 0 frames reuse blocks of the previous one (flag 0x80)\n")},
      {.name = "its round trip", .args = {"qv", "sld", "roundtrip", "out/u.sld"},
       .out = exact("roundtrip out/u.sld: 2 frames, 324 -> 324 bytes (no inter-frame reuse)\n"
                    "  main   RGB mean abs error 0.00/255 over 101 opaque pixels, 0 pixels changed opacity\n"
                    "  shadow mean abs error 0.00/255\n"
                    "  player mean abs error 0.00/255\n")},
      {.name = "shadow side file of another size",
       .args = {"qv", "sld", "write", "v.sld", "small.png", "--hotspot", "0,0", "--player-suffix", "_s"},
       .err = exact("qv: small_s.png: not the same size as small.png\n"), .exit_code = 1,
       .files_after = {{"v.sld", absent()}}},
      {.name = "counted without a side file", .args = {"qv", "sld", "write", "w.sld", "one.png", "--hotspot", "1,2",
                                                       "--shadows", "--player-suffix", "_q", "--pad"},
       .out = exact("wrote w.sld: 1 frames, 64 bytes, hotspot (1, 2), 0 with a shadow, 0 with a player-colour mask\n")},
      {.name = "missing frame", .args = {"qv", "sld", "write", "x.sld", "small.png", "nope.png", "--hotspot", "1,2"},
       .err = exact("qv: no such file: nope.png\n"), .exit_code = 1, .files_after = {{"x.sld", absent()}}},
      {.name = "a folder is no frame", .args = {"qv", "sld", "write", "x.sld", "out", "--hotspot", "1,2"},
       .err = exact("qv: no such file: out\n"), .exit_code = 1},
      {.name = "hotspot is required", .args = {"qv", "sld", "write", "x.sld", "small.png"},
       .err = contains("the following arguments are required: --hotspot"), .exit_code = 2},
  };
  // One number, three numbers, an empty part, a letter, a fraction, then values outside -32768 to
  // 32767, the last too large even for 32 bits. The message repeats the text as given.
  for (const char* h : {"64", "64,96,1", "64,", "6x,96", "64.5,96", "40000,96", "0,-32769", "99999999999,1"})
    cases.push_back({.name = std::string("hotspot ") + h, .args = {"qv", "sld", "write", "x.sld", "small.png", "--hotspot", h},
                     .err = exact(std::string("qv: --hotspot wants X,Y (pixels from the canvas's top left), got ") + h + "\n"),
                     .exit_code = 1, .files_after = {{"x.sld", absent()}}});
  // Written with = so that the leading minus belongs to the value and cannot be taken for another
  // option.
  cases.push_back({.name = "hotspot at the field's ends",
                   .args = {"qv", "sld", "write", "e.sld", "small.png", "--hotspot=-32768,32767"},
                   .out = contains("hotspot (-32768, 32767)")});
  zt::run_cli_cases(cases, t.path);
  // Reads the file directly, because a writer and reader with the same mistake would agree with
  // each other.
  const std::string b = zt::read_file(t.file("e.sld"));
  ASSERT_GE(b.size(), 24u);
  // The hotspot lies at bytes 20 to 23 as two signed 16-bit little-endian numbers: -32768 is 00 80
  // and 32767 is ff 7f. The length is given because the first byte is a NUL, at which a plain
  // literal would end.
  EXPECT_EQ(b.substr(20, 4), std::string("\x00\x80\xff\x7f", 4));
}

// Converts PNG to IWI and back, decodes the ready-made DXT fixtures, and checks header bytes as
// well as pixels.
TEST(QvIwi, Converter) {
  zt::TempDir t;
  make("png", t.path);
  make("iwi", t.path);
  // The sizes follow from a 28-byte header and 4x4 blocks of 8 bytes in DXT1, 16 in DXT5. For 1x1
  // that is 28 + 8 = 36, with or without mips. For 5x3 with mips, the levels 5x3, 2x1 and 1x1 take
  // 16 + 8 + 8, giving 60; in DXT5 the two blocks of the top level alone also give 60.
  std::vector<CliCase> cases = {
      {.name = "1x1 with mips", .args = {"qv", "iwi", "png2iwi", "one.png", "m/one.iwi", "--mips"},
       .out = exact("Created IWI v6: m/one.iwi (1x1, DXT1, 36 bytes)\n")},
      {.name = "1x1 without", .args = {"qv", "iwi", "png2iwi", "one.png", "one3.iwi"},
       .out = exact("Created IWI v6: one3.iwi (1x1, DXT1, 36 bytes)\n")},
      {.name = "5x3 with mips", .args = {"qv", "iwi", "png2iwi", "odd.png", "./odd.iwi", "--mips"},
       .out = exact("Created IWI v6: odd.iwi (5x3, DXT1, 60 bytes)\n")},
      {.name = "5x3 dxt5", .args = {"qv", "iwi", "png2iwi", "odd.png", "odd5.iwi", "--format", "dxt5"},
       .out = exact("Created IWI v6: odd5.iwi (5x3, DXT5, 60 bytes)\n")},
      {.name = "back", .args = {"qv", "iwi", "iwi2png", "odd5.iwi", "back/odd5.png"},
       .out = exact("Decoded odd5.iwi -> back/odd5.png (5x3)\n")},
      {.name = "dxt1 back is opaque", .args = {"qv", "iwi", "iwi2png", "odd.iwi", "odd1.png"}},
      {.name = "dxt3", .args = {"qv", "iwi", "iwi2png", "dxt3.iwi", "d3.png"}},
      {.name = "dxt5", .args = {"qv", "iwi", "iwi2png", "dxt5.iwi", "d5.png"}},
      {.name = "dxt1", .args = {"qv", "iwi", "iwi2png", "dxt1.iwi", "d1.png"}},
      {.name = "extra bytes", .args = {"qv", "iwi", "iwi2png", "extra.iwi", "ex.png"}, .out = contains("(4x4)")},
      {.name = "missing source", .args = {"qv", "iwi", "png2iwi", "./nope.png", "x.iwi"},
       .err = exact("qv: source image not found: nope.png\n"), .exit_code = 1, .files_after = {{"x.iwi", absent()}}},
      {.name = "bad format", .args = {"qv", "iwi", "png2iwi", "one.png", "x.iwi", "--format", "dxt3"},
       .err = contains("invalid choice: 'dxt3'"), .exit_code = 2},
  };
  struct Bad {
    const char* file;
    const char* msg;
  };
  // Besides the message, x.png must not exist afterwards: the input is checked before output is
  // created.
  for (Bad b : {Bad{"nope.iwi", "IWI file not found: nope.iwi"}, Bad{"bad-magic.iwi", "not a valid IWI file (bad magic)"},
                Bad{"short.iwi", "not a valid IWI file (the header is cut short)"},
                Bad{"v5.iwi", "unsupported IWI version: 5 (expected version 6)"},
                Bad{"cube.iwi", "cubemap and volume IWIs aren't supported (2D textures only)"},
                Bad{"fmt1.iwi", "unsupported format ID in IWI: 0x01 (iwi2png reads DXT1 0x0B, DXT3 0x0C and DXT5 0x0D)"},
                Bad{"cut.iwi", "IWI data is cut short (the mip 0 level does not fit in the file)"}})
    cases.push_back({.name = b.file, .args = {"qv", "iwi", "iwi2png", b.file, "x.png"},
                     .err = exact(std::string("qv: ") + b.msg + "\n"), .exit_code = 1,
                     .files_after = {{"x.png", absent()}}});
  zt::run_cli_cases(cases, t.path);
  // The 28 header bytes: 12 of magic, version, format, flags and sizes, then four 32-bit offsets.
  auto head = [&](const std::string& f) { return zt::read_file(t.file(f)).substr(0, 28); };
  // Lengths are passed explicitly because of the NULs inside. The image ends at byte 36, 0x24, and
  // all four offsets carry that value when there is no further level.
  EXPECT_EQ(head("m/one.iwi"), std::string("IWi\x06\x0b\x00\x01\x00\x01\x00\x01\x00", 12) +
                                   std::string("\x24\0\0\0\x24\0\0\0\x24\0\0\0\x24\0\0\0", 16));
  // Byte 5 is 3 for a file without mips and 0 for the one made with --mips, the one difference
  // --mips makes to the header of a 1x1 image.
  EXPECT_EQ(head("one3.iwi")[5], '\x03');
  // Levels are stored smallest first and the offsets are their ends: 1x1 fills bytes 28 to 36, 2x1
  // up to 44 and 5x3 up to 60. Listed from the largest that gives 0x3c, 0x2c, 0x24, and the unused
  // fourth slot repeats 0x24.
  EXPECT_EQ(head("odd.iwi").substr(12), std::string("\x3c\0\0\0\x2c\0\0\0\x24\0\0\0\x24\0\0\0", 16));
  const std::string odd = pixels(t.file("odd1.png"));
  // Starts after the size line and the first six colour digits, then steps one pixel at a time to
  // look at alpha; size() - 1 leaves out the final newline.
  for (std::size_t i = 4 + 6; i < odd.size() - 1; i += 8) EXPECT_EQ(odd.substr(i, 2), "ff") << i;
  EXPECT_EQ(pixels(t.file("back/odd5.png")).substr(0, 4), "5 3\n");
  // DXT3 stores alpha apart from colour, so the row goes 00, ff, 00, ff while its four colours
  // differ.
  std::string row3;
  for (int i = 0; i < 4; ++i) row3 += std::string("0000ff00ff0000ff5500aa00aa0055ff").substr(0, 32);
  EXPECT_EQ(pixels(t.file("d3.png")), px(4, 4, row3));
  // The alpha ends are 0x28 and 0xc8, 40 and 200. With the smaller one first, DXT5 has four steps
  // between them, 72, 104, 136 and 168 (48, 68, 88, a8), and then the fixed values 0 and 255.
  // Eight pixels use the eight codes once, and the pattern repeats for the lower two rows.
  EXPECT_EQ(pixels(t.file("d5.png")), px(4, 4, "0000ff280000ffc80000ff480000ff68" "0000ff880000ffa80000ff000000ffff"
                                                "0000ff280000ffc80000ff480000ff68" "0000ff880000ffa80000ff000000ffff"));
  EXPECT_EQ(pixels(t.file("d1.png")), px(4, 4, MIX + MIX + MIX + MIX));
}

// Covers the VTF header report, the refusals, and the pixels of the supported formats, including
// where the top mip and the chosen frame are found.
TEST(QvVtf, Decoder) {
  zt::TempDir t;
  make("vtf", t.path);
  // The 64-byte file is 12 + 51 + 1 bytes, zero after the version apart from the last byte. Its
  // frame count of 0 is reported as 1, and the lone 9 at the end is not reported as a depth. Frame
  // numbers out of range are accepted by to-png, and their results are checked further down.
  std::vector<CliCase> cases = {
      {.name = "info", .args = {"qv", "vtf", "info", "rgba.vtf"}, .out = exact("rgba.vtf: VTF 7.1, 2x2, RGBA8888 (0), 1 mips, 1 frames\n")},
      {.name = "cube map", .args = {"qv", "vtf", "info", "cube.vtf"}, .out = exact("cube.vtf: VTF 7.2, 1x1, I8 (5), 1 mips, 1 frames, cube map\n")},
      {.name = "depth", .args = {"qv", "vtf", "info", "depth.vtf"}, .out = exact("depth.vtf: VTF 7.2, 1x1, I8 (5), 1 mips, 1 frames, depth 4\n")},
      {.name = "unsupported format", .args = {"qv", "vtf", "info", "fmt4.vtf"}, .out = exact("fmt4.vtf: VTF 7.1, 1x1, unsupported (4), 1 mips, 1 frames\n")},
      {.name = "7.2 of exactly 64 bytes", .args = {"qv", "vtf", "info", "x.vtf"},
       .files = {{"x.vtf", std::string("VTF\0\7\0\0\0\2\0\0\0", 12) + std::string(51, '\0') + "\x09"}},
       .out = exact("x.vtf: VTF 7.2, 0x0, RGBA8888 (0), 0 mips, 1 frames\n")},
      {.name = "rgba", .args = {"qv", "vtf", "to-png", "rgba.vtf", "o/rgba.png"}, .out = exact("wrote o/rgba.png 2x2\n")},
      {.name = "no thumbnail width", .args = {"qv", "vtf", "to-png", "thumb0.vtf", "thumb0.png"}},
      {.name = "thumbnail skipped", .args = {"qv", "vtf", "to-png", "thumb.vtf", "thumb.png"}},
      {.name = "ia88", .args = {"qv", "vtf", "to-png", "ia88.vtf", "ia88.png"}},
      {.name = "bgrx", .args = {"qv", "vtf", "to-png", "bgrx.vtf", "bgrx.png"}},
      {.name = "later image resource", .args = {"qv", "vtf", "to-png", "res.vtf", "res.png"}},
      {.name = "mips", .args = {"qv", "vtf", "to-png", "mips.vtf", "mips.png"}},
      {.name = "dxt1", .args = {"qv", "vtf", "to-png", "dxt1.vtf", "dxt1.png"}, .out = exact("wrote dxt1.png 5x3\n")},
      {.name = "dxt3", .args = {"qv", "vtf", "to-png", "dxt3.vtf", "dxt3.png"}},
      {.name = "dxt5", .args = {"qv", "vtf", "to-png", "dxt5.vtf", "dxt5.png"}},
      {.name = "frame -2", .args = {"qv", "vtf", "to-png", "frames.vtf", "f0.png", "--frame", "-2"}},
      {.name = "frame 9 of 4", .args = {"qv", "vtf", "to-png", "frames.vtf", "f3.png", "--frame", "9"}},
      {.name = "frame 1", .args = {"qv", "vtf", "to-png", "frames.vtf", "f1.png", "--frame", "1"}},
  };
  // msg is a std::string here, so it can be joined straight to the "qv: " prefix.
  struct Bad {
    const char* cmd;
    const char* file;
    std::string msg;
  };
  for (const Bad& b : {Bad{"info", "nope.vtf", "no such file: nope.vtf"}, Bad{"info", "gen.vtf", "not a VTF"},
                       Bad{"to-png", "nores.vtf", "VTF without image resource"},
                       Bad{"to-png", "cutres.vtf", "truncated VTF resource table"},
                       Bad{"to-png", "fmt4.vtf", "unsupported VTF format 4"},
                       Bad{"to-png", "short.vtf", "truncated VTF: the top mip needs bytes 64-128 of 74"},
                       // Every header factor at its largest: offsets far past 2^63, checked, not wrapped.
                       Bad{"to-png", "overflow.vtf",
                           "truncated VTF: the top mip needs bytes 147555965094031530068-147555965111210874968 of 132"}})
    cases.push_back({.name = b.file, .args = {"qv", "vtf", b.cmd, b.file, "x.png"},
                     .files = {{"gen.vtf", std::string(70, 'V')}}, .err = exact("qv: " + b.msg + "\n"),
                     .exit_code = 1, .files_after = {{"x.png", absent()}}});
  // The refusal cases above were built with x.png for both commands. Dropping it when there are
  // five arguments leaves the hand-written info cases, which have four, as they are.
  for (auto& c : cases)
    if (c.args[2] == "info" && c.args.size() == 5) c.args.pop_back();  // info takes no output
  zt::run_cli_cases(cases, t.path);
  // The bytes 1 to 16 come out in their stored order, so a swapped channel or row would show at
  // once.
  EXPECT_EQ(pixels(t.file("o/rgba.png")), px(2, 2, "0102030405060708090a0b0c0d0e0f10"));
  EXPECT_EQ(pixels(t.file("thumb0.png")), px(2, 2, "0102030405060708090a0b0c0d0e0f10"));
  EXPECT_EQ(pixels(t.file("thumb.png")), px(1, 1, "4d4d4dff"));
  // The intensity 4d fills red, green and blue, and the second byte, 0a, becomes alpha.
  EXPECT_EQ(pixels(t.file("ia88.png")), px(1, 1, "4d4d4d0a"));
  // Stored blue first, so the channels are turned round; the fourth byte is not alpha and the
  // pixel comes out opaque.
  EXPECT_EQ(pixels(t.file("bgrx.png")), px(1, 1, "030201ff"));
  EXPECT_EQ(pixels(t.file("res.png")), px(1, 1, "090807ff"));
  // The bytes 00 to ff in order, exactly the 64 RGBA pixels of an 8x8 image. Starting at a smaller
  // mip or a wrong offset would shift the ramp.
  std::string ramp;
  for (int i = 0; i < 256; ++i) ramp += "0123456789abcdef"[i >> 4], ramp += "0123456789abcdef"[i & 15];
  EXPECT_EQ(pixels(t.file("mips.png")), px(8, 8, ramp));
  const std::string mix = MIX;
  // The fifth column comes from a second block that is transparent, and the fourth row of both
  // blocks is cut off by the height of 3.
  EXPECT_EQ(pixels(t.file("dxt1.png")), px(5, 3, mix + "00000000" + mix + "00000000" + mix + "00000000"));
  EXPECT_EQ(pixels(t.file("dxt3.png")), px(2, 1, "aa005500aa0055ff"));
  EXPECT_EQ(pixels(t.file("dxt5.png")), px(1, 1, "aa0055ff"));
  // Frame -2 is clamped to the first frame and frame 9 of 4 to the last. The frames differ in
  // grey, 10 for the first, 20 for the second and 40 for the last, so a wrong choice is visible.
  EXPECT_EQ(pixels(t.file("f0.png")), px(1, 1, "0a0a0aff"));
  EXPECT_EQ(pixels(t.file("f3.png")), px(1, 1, "282828ff"));
  EXPECT_EQ(pixels(t.file("f1.png")), px(1, 1, "141414ff"));
}

}  // namespace
