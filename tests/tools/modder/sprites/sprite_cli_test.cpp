// qv sprite through the real binary: the group's help, every subcommand's
// output line and files, the bounds on options that size a canvas, and a
// colour that does not parse.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/modder/qv_util.h"

namespace {

using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

using qvt::pixels;

// The cases share one directory and build on each other: cutout writes cut.png, which fit,
// pixelate and palette then read. Moving a case ahead of the one that makes its input breaks it.
TEST(QvSpriteCli, Commands) {
  zt::TempDir t;
  // This has to succeed before the list below is built, because the frames case reads one.png
  // while the list is being initialised. ASSERT ends the test here, since nearly every case needs
  // the generated images.
  ASSERT_EQ(zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/modder/sprites/gen.py", "png", t.path}).exit_code, 0);
  // x.png is the shared target of commands that must fail, so a case that succeeds should write
  // elsewhere, or the absent() checks would trip. Expected figures follow from the images:
  // alpha.png has 48 pixels and a 4x2 opaque box, so 8/48 gives 0.167 opaque and 40/48 gives 0.833
  // clear.
  std::vector<CliCase> cases = {
      {.name = "no subcommand: the group's help", .args = {"qv", "sprite"},
       .out = contains("usage: qv sprite [-h] <cmd> ...\n\n2D sprite tools: turn generated art into the exact frames")},
      {.name = "info of two files",
       .args = {"qv", "sprite", "info", "alpha.png", "one.png"},
       .out = exact("alpha.png {'size': (8, 6), 'bbox': (2, 2, 6, 4), 'opaque': 0.167, 'clear': 0.833, 'partial': 0.0, "
                    "'colors': 2, 'corner_color': (0, 0, 0)}\n"
                    "one.png {'size': (1, 1), 'bbox': (0, 0, 1, 1), 'opaque': 1.0, 'clear': 0.0, 'partial': 0.0, "
                    "'colors': 1, 'corner_color': (255, 255, 255)}\n")},
      {.name = "cutout", .args = {"qv", "sprite", "cutout", "sprite.png", "cut.png"}, .out = exact("cut.png (10, 6)\n")},
      {.name = "cutout with an eight-digit --bg", .args = {"qv", "sprite", "cutout", "sprite.png", "cut2.png", "--bg", "##ffffff80", "--holes"},
       .out = exact("cut2.png (10, 6)\n")},
      {.name = "fit", .args = {"qv", "sprite", "fit", "cut.png", "fit.png", "--size", "64x26", "--hard-alpha"},
       .out = exact("fit.png (64, 26)\n")},
      {.name = "pixelate", .args = {"qv", "sprite", "pixelate", "cut.png", "px.png", "--size", "16", "--outline"},
       .out = exact("px.png (16, 16)\n")},
      {.name = "palette", .args = {"qv", "sprite", "palette", "cut.png", "pal.png", "--from", "alpha.png"},
       .out = exact("pal.png (10, 6)\n")},
      {.name = "palette from a clear reference", .args = {"qv", "sprite", "palette", "cut.png", "x.png", "--from", "clear.png"},
       .err = exact("qv: the reference image has no opaque colours\n"), .exit_code = 1, .files_after = {{"x.png", absent()}}},
      {.name = "sheet", .args = {"qv", "sprite", "sheet", "s/sheet.png", "one.png", "small.png", "one.png", "--cols", "0"},
       .out = exact("s/sheet.png\n")},
      {.name = "slice numbers without gaps", .args = {"qv", "sprite", "slice", "sheet.png", "sl", "--frame", "4x4"},
       .out = exact("sl\n"), .files_after = {{"sl/frame_000.png", contains("")}, {"sl/frame_001.png", contains("")},
                                               {"sl/frame_002.png", absent()}}},
      {.name = "frames use the input's stem", .args = {"qv", "sprite", "frames", "a.b.png", "./fr/", "--kind", "flash"},
       .files = {{"a.b.png", zt::read_file(t.file("one.png"))}}, .out = exact("fr\n"),
       .files_after = {{"fr/a.b_0.png", contains("")}, {"fr/a.b_2.png", contains("")}, {"fr/a.b_3.png", absent()}}},
      {.name = "team mask beside a converted output", .args = {"qv", "sprite", "team-mask", "f30.png", "tm/knight.webp", "--hue", "red"},
       .out = exact("tm/knight.webp (30, 30)\n"), .files_after = {{"tm/knight_mask.png", contains("")}, {"tm/knight.webp", contains("WEBP")}}},
      {.name = "seamless", .args = {"qv", "sprite", "seamless", "small.png", "sm.png"}, .out = exact("sm.png (8, 4)\n")},
      {.name = "tile preview", .args = {"qv", "sprite", "tile-preview", "small.png", "tp.png", "--n", "2"}, .out = exact("tp.png (16, 8)\n")},
      {.name = "preview", .args = {"qv", "sprite", "preview", "one.png", "pv.png", "--scale", "3"}, .out = exact("pv.png (3, 3)\n")},
      {.name = "outline with an empty colour", .args = {"qv", "sprite", "outline", "alpha.png", "ol.png", "--color", ""},
       .out = exact("ol.png (8, 6)\n")},
      {.name = "hard alpha", .args = {"qv", "sprite", "hard-alpha", "odd.png", "ha.png", "--thresh", "256"}, .out = exact("ha.png (5, 3)\n")},
      {.name = "flip", .args = {"qv", "sprite", "flip", "odd.png", "fl.png", "--vertical"}, .out = exact("fl.png (5, 3)\n")},
      {.name = "rotate grows the canvas", .args = {"qv", "sprite", "rotate", "odd.png", "ro.png", "90"}, .out = exact("ro.png (3, 5)\n")},
      {.name = "bad colour", .args = {"qv", "sprite", "outline", "alpha.png", "x.png", "--color", "zz0000"},
       .err = contains("invalid literal for int() with base 16: 'zz'"), .exit_code = 1, .files_after = {{"x.png", absent()}}},
      {.name = "missing input", .args = {"qv", "sprite", "flip", "nope.png", "x.png"},
       .err = exact("qv: cannot open image: nope.png (no such file)\n"), .exit_code = 1},
  };
  // Rows are kept short because the loop adds the parts that are the same for each refused
  // command.
  struct Bad {
    // Arguments after "qv sprite"; the first one is the subcommand and also starts the case's
    // name.
    std::vector<std::string> args;
    // The message without its "qv: " prefix and newline, which are added when the case is built.
    const char* msg;
  };
  // Options that size a canvas, refused before any image is read or made.
  for (const Bad& b : {Bad{{"fit", "one.png", "x.png", "--size", "0x5"}, "--size must be between 1 and 8192"},
                       Bad{{"fit", "one.png", "x.png", "--size", "9000"}, "--size must be between 1 and 8192"},
                       Bad{{"pixelate", "one.png", "x.png", "--size", "4x-1"}, "--size must be between 1 and 8192"},
                       Bad{{"preview", "one.png", "x.png", "--scale", "0"}, "--scale must be between 1 and 8192"},
                       Bad{{"tile-preview", "one.png", "x.png", "--n", "100000"}, "--n must be between 1 and 8192"},
                       Bad{{"frames", "one.png", "xdir", "--n", "0"}, "--n must be between 1 and 8192"},
                       Bad{{"sheet", "x.png", "one.png", "--pad", "-1"}, "--pad must be between 0 and 8192"},
                       Bad{{"sheet", "x.png", "one.png", "--cols", "-2"}, "--cols must not be negative"},
                       Bad{{"cutout", "one.png", "x.png", "--keep-top", "nan"}, "--keep-top must be a finite number"},
                       Bad{{"cutout", "one.png", "x.png", "--keep-top", "inf"}, "--keep-top must be a finite number"},
                       Bad{{"seamless", "one.png", "x.png", "--blend", "0"}, "--blend must be > 0"},
                       Bad{{"seamless", "one.png", "x.png", "--blend", "nan"}, "--blend must be > 0"},
                       Bad{{"slice", "sheet.png", "xdir", "--frame", "4", "--pad", "-4"}, "frame size plus pad must be positive"}}) {
    // Several rows share a subcommand or a message, so both go into the name to help tell failures
    // apart.
    CliCase c{.name = b.args[0] + " " + b.msg, .args = {"qv", "sprite"}};
    c.args.insert(c.args.end(), b.args.begin(), b.args.end());
    // An exact match makes this message the whole of the error output, so a second message or a
    // trace would fail the case.
    c.err = exact(std::string("qv: ") + b.msg + "\n");
    c.exit_code = 1;
    // An absent x.png shows that the refusal came before an output was written. For sheet the
    // output is the first argument, not the second.
    c.files_after = {{"x.png", absent()}};
    cases.push_back(c);
  }
  // The pixel checks below read files that these cases leave in the directory, so the run has to
  // come first.
  zt::run_cli_cases(cases, t.path);
  // Every pixel snapped to the reference's one opaque colour; alpha kept.
  const std::string pal = pixels(t.file("pal.png"));
  // The dump starts with "10 6\n", five characters, and then has eight hex digits per pixel, so 16
  // digits from offset 5 are the first two pixels of the top row.
  EXPECT_EQ(pal.substr(5, 16), "090909ff090909ff");
  EXPECT_EQ(pixels(t.file("ha.png")).substr(0, 4), "5 3\n");
  const std::string cut = pixels(t.file("cut.png"));
  EXPECT_EQ(cut.substr(0, 5), "10 6\n");
  // Pixel (3, 2) in a row width of 10 is number 23, so its digits start at 5 + 23 * 8 = 189. The
  // white eye is enclosed by the body and so is not reached from the border.
  EXPECT_EQ(cut.substr(5 + (2 * 10 + 3) * 8, 8), "ffffffff");  // the eye stays
  // Only the alpha is cleared; the white stays in the colour bytes. The doubled # in --bg is
  // accepted too.
  EXPECT_EQ(pixels(t.file("cut2.png")).substr(5 + (2 * 10 + 3) * 8, 8), "ffffff00");  // unless --holes
  const std::string sheet = pixels(t.file("s/sheet.png"));
  // Each cell is as large as the largest input, 8x4 from small.png, and --cols 0 puts all three in
  // one row: 3 * 8 = 24.
  EXPECT_EQ(sheet.substr(0, 5), "24 4\n");
  // Flash brightens frame 1, but white is already at the cap of 255 and comes out unchanged.
  EXPECT_EQ(pixels(t.file("fr/a.b_1.png")), "1 1\nffffffff\n");
}

}  // namespace
