// The screenshot diff: the PNG reader on every colour type, depth and filter
// (fixtures from gen_png.py), its refusals and hostile sizes; the writer; the
// comparison's boundaries (tolerance, cell threshold, resampling, regions and
// their placement); and the command line through the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_social/replica/replica_tools.h"

namespace {

namespace im = vevazizov::rp_imgdiff;
using im::Img;
using im::RGB;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Runs gen_png.py once per object, with its own temporary directory as the output argument, so
// each test that declares a Fixtures gets a separate set of PNG files. The object must outlive the
// reads, because at() builds paths inside the directory it owns.
struct Fixtures {
  zt::TempDir dir;
  Fixtures() {
    const zt::CmdResult r =
        zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/social/gen_png.py", dir.path});
    // ADD_FAILURE records the failure and carries on; a fatal ASSERT macro does not compile in a
    // constructor. After a failed run the test body still executes, so errors about files that
    // follow this message are usually just its consequence.
    if (r.exit_code != 0) ADD_FAILURE() << "gen_png.py failed: " << r.err;
  }
  std::string at(const std::string& name) const { return dir.file(name); }
};

// at() makes a row index past the end throw instead of reading out of bounds, so an image with too
// few rows ends the test with an error.
std::vector<RGB> row_of(const Img& img, size_t y) { return img.rows.at(y); }

bool same(const RGB& a, const RGB& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Compares one row pixel by pixel, reporting each mismatch with the label in what and the values
// found. The fatal size check leaves this helper before got[i] could run past a short row, but it
// does not stop the calling test, which goes on to its next row or file.
void expect_row(const Img& img, size_t y, const std::vector<RGB>& want, const std::string& what) {
  const std::vector<RGB> got = row_of(img, y);
  ASSERT_EQ(got.size(), want.size()) << what;
  // The casts to int make the channels print as numbers; a stream would print 8-bit values as
  // characters.
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(same(got[i], want[i])) << what << " pixel " << i << ": " << int(got[i].r) << "," << int(got[i].g)
                                       << "," << int(got[i].b);
}

// Each fixture in the table is one row high and is compared as 8-bit RGB, whatever its colour
// type. The later blocks use taller images, for the row filters and for sizes of zero.
TEST(ImgdiffPng, ReadsEveryColourTypeAndDepth) {
  Fixtures fx;
  struct Case {
    std::string file;
    std::vector<RGB> row;
  };
  // Grey samples below 8 bits are stretched to the full range: 2-bit levels are 85 apart (0, 85,
  // 170, 255), and 4-bit level 7 of 15 becomes 7 * 17 = 119. Pixels with alpha come out already
  // blended on white, which is why a transparent one is expected as 255, 255, 255.
  const std::vector<Case> cases = {
      {"grey1.png", {{0, 0, 0}, {255, 255, 255}, {255, 255, 255}, {0, 0, 0}}},
      {"grey2.png", {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}}},
      {"grey4.png", {{119, 119, 119}, {255, 255, 255}}},
      {"grey16.png", {{128, 128, 128}}},
      // Samples of colour types other than grey are not scaled below 8 bits.
      {"rgb1.png", {{1, 0, 1}, {0, 1, 0}}},
      {"rgb16.png", {{0x12, 0x34, 0x56}}},
      {"rgba.png", {{255, 255, 255}, {127, 127, 127}, {1, 2, 3}}},
      {"rgba16.png", {{127, 127, 127}}},
      {"greya.png", {{200, 200, 200}, {255, 255, 255}}},
      // Index 1 is transparent, 3 and 4 lie past the palette: black.
      {"pal4.png", {{10, 20, 30}, {255, 255, 255}, {70, 80, 90}, {0, 0, 0}, {0, 0, 0}}},
      {"pal1.png", {{10, 20, 30}, {40, 50, 60}}},
      {"pal_short_ok.png", {{10, 20, 30}}},
      // A colour key in an RGB image is ignored.
      {"rgb_trns.png", {{1, 2, 3}}},
  };
  for (const Case& c : cases) {
    // An exception from read_png leaves the whole test, so the files listed after a refused one
    // are not checked in that run.
    const Img img = im::read_png(fx.at(c.file));
    EXPECT_EQ(img.height, 1) << c.file;
    expect_row(img, 0, c.row, c.file);
  }
  // Each filter type on one image reads as the same pixels unfiltered; wrong
  // CRCs, unknown chunks and chunks after IEND change nothing.
  const Img plain = im::read_png(fx.at("filters_plain.png"));
  // The unfiltered image is the reference, so no pixel values are spelled out here. The fatal row
  // count check comes first because the loop indexes five rows.
  for (const char* other : {"filters.png", "badcrc.png"}) {
    const Img img = im::read_png(fx.at(other));
    ASSERT_EQ(img.rows.size(), 5u);
    for (size_t y = 0; y < 5; ++y) expect_row(img, y, plain.rows[y], other);
  }
  // A size of zero is accepted and the other dimension is kept: width 0 still gives three empty
  // rows, and height 0 keeps width 5 with no rows.
  const Img zw = im::read_png(fx.at("zerowidth.png"));
  EXPECT_EQ(zw.width, 0);
  EXPECT_EQ(zw.rows.size(), 3u);
  const Img zh = im::read_png(fx.at("zeroheight.png"));
  EXPECT_EQ(zh.width, 5);
  EXPECT_TRUE(zh.rows.empty());
}

// Checks both the error type and the full message, because callers see them as Python would word
// them. A file that is read without an error counts as a failure too.
TEST(ImgdiffPng, RefusesBrokenAndHostileFiles) {
  Fixtures fx;
  struct Case {
    std::string file, type, message;  // message: "@" stands for the path
  };
  // Faults the reader detects itself are PngError. Others carry the type of the Python operation
  // that would fail, such as struct.error for a short IHDR or ValueError for a palette whose
  // length is not a multiple of three. The pixel limit 268435456 is 16384 * 16384, and the
  // zero-width fixture shows that a width of 0 does not get round it.
  const std::vector<Case> cases = {
      {"short.png", "PngError", "@ is not a PNG"},
      {"notpng.png", "PngError", "@ is not a PNG"},
      {"sigonly.png", "PngError", "@ has no IHDR chunk"},
      {"ihdr12.png", "struct.error", "unpack requires a buffer of 13 bytes"},
      {"ihdr_cut.png", "struct.error", "unpack requires a buffer of 13 bytes"},
      {"interlaced.png", "PngError",
       "@ is interlaced. Re-save it without interlacing (on a Mac: sips -s format png in.png --out out.png)"},
      {"colour5.png", "PngError", "unsupported PNG colour type 5"},
      {"depth3.png", "PngError", "unsupported bit depth 3"},
      {"pal_none.png", "PngError", "palette PNG without a palette"},
      {"pal_short.png", "ValueError", "not enough values to unpack (expected 3, got 2)"},
      {"filter5.png", "PngError", "unknown filter type 5"},
      {"truncated.png", "PngError", "image data is truncated"},
      {"noidat.png", "zlib.error", "Error -3 while decompressing data: incomplete or truncated stream"},
      // Sizes that would take gigabytes are refused before inflating, and a
      // stream is never inflated past what its rows need.
      {"huge_tall.png", "PngError", "@ is too large: more than 268435456 pixels"},
      {"huge_zero_width.png", "PngError", "@ is too large: more than 268435456 pixels"},
      {"huge_wide16.png", "PngError", "@ is too large: more than 268435456 pixels"},
      {"bomb.png", "zlib.error", "Decompressed data would exceed the limit of 272 bytes."},
      {"surplus.png", "zlib.error", "Decompressed data would exceed the limit of 2 bytes."},
      {"missing.png", "OSError", "[Errno 2] No such file or directory: '@'"},
  };
  for (const Case& c : cases) {
    const std::string path = fx.at(c.file);
    std::string want = c.message;
    // Only the first "@" is replaced, which is enough because no message in the table has two.
    // Messages without one are compared as they stand.
    if (const size_t at = want.find('@'); at != std::string::npos) want.replace(at, 1, path);
    // Only vove::PyErr is caught. Any other exception type escapes and fails the test, so the
    // reader has to report its refusals through that one type.
    try {
      im::read_png(path);
      ADD_FAILURE() << c.file << " was read";
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, c.type) << c.file;
      EXPECT_EQ(std::string(e.what()), want) << c.file;
    }
  }
}

TEST(ImgdiffPng, UnfilterAndSamples) {
  // 0xB4 is 10 11 01 00 in binary, so three 2-bit samples, highest bits first, are 2, 3 and 1. The
  // last two bits are row padding and must not become a fourth sample.
  EXPECT_EQ(im::samples(std::string("\xB4", 1), 3, 1, 2), (std::vector<int>{2, 3, 1}));
  // Of each 16-bit sample the high byte is kept without rounding: 80 FF gives 0x80, not 0x81, and
  // 01 02 gives 0x01.
  EXPECT_EQ(im::samples(std::string("\x80\xFF\x01\x02", 4), 2, 1, 16), (std::vector<int>{0x80, 0x01}));
  EXPECT_EQ(im::unfilter(std::string(), 0, 3, 1).size(), 0u);
  // Average of a = 200 and b = 100 must not overflow a byte: 150.
  const std::vector<std::string> rows = im::unfilter(std::string("\x00\x00\x64\x03\xC8\x00", 6), 2, 2, 1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], std::string("\xC8\x96", 2));
}

// Reads back what write_png produced, which checks the writer and the reader against each other,
// and then tries sizes and paths the writer cannot handle.
TEST(ImgdiffPng, WriteThenReadGivesThePixelsBack) {
  zt::TempDir dir;
  // The rows are two pixels wide and three high, so swapping width and height would show up at
  // once.
  im::Rows rows = {{{1, 2, 3}, {250, 128, 0}}, {{9, 9, 9}, {0, 0, 255}}, {{7, 8, 9}, {10, 11, 12}}};
  im::write_png(dir.file("a.png"), 2, 3, rows);
  const Img back = im::read_png(dir.file("a.png"));
  EXPECT_EQ(back.width, 2);
  EXPECT_EQ(back.height, 3);
  for (size_t y = 0; y < 3; ++y) expect_row(back, y, rows[y], "round trip");
  // An image of 0 by 0 can be written and is still a readable PNG.
  im::write_png(dir.file("empty.png"), 0, 0, {});
  EXPECT_TRUE(im::read_png(dir.file("empty.png")).rows.empty());
  try {
    // 4294967296 is one more than an unsigned 32-bit header field can hold. The value must be
    // refused, not wrapped round to 0, which would write a valid looking header.
    im::write_png(dir.file("big.png"), 4294967296LL, 1, {});
    ADD_FAILURE();
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(e.type, "struct.error");
    EXPECT_EQ(std::string(e.what()), "'I' format requires 0 <= number <= 4294967295");
  }
  // The file exists although the write failed: it is created before the header is packed. A change
  // that checks the size first would alter this behaviour and break the line.
  EXPECT_TRUE(zt::file_exists(dir.file("big.png")));
  try {
    im::write_png(dir.file("no/such/dir.png"), 1, 1, {});
    ADD_FAILURE();
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(e.type, "OSError");
  }
}

// Builds a single-colour image whose width and height fields agree with its rows. They are
// separate members, so code that builds an Img by hand has to set both. A width of 0 gives h empty
// rows, and a height of 0 gives no rows but keeps the width; the zero-size cases below use both
// forms.
Img solid(int64_t w, int64_t h, RGB c) {
  Img img;
  img.width = w;
  img.height = h;
  img.rows.assign(size_t(h), std::vector<RGB>(size_t(w), c));
  return img;
}

// Pins the two limits that decide what counts as different: how far one channel may move before a
// pixel is changed, and how many changed pixels flag a cell. Each is tested right at the limit and
// one step past it.
TEST(ImgdiffCompare, PixelToleranceAndCellThreshold) {
  // 2x2 screens differing by 23, 24 and 25 in one channel of one pixel.
  for (const auto& [delta, changed] : std::vector<std::pair<int, int>>{{23, 0}, {24, 0}, {25, 1}}) {
    Img a = solid(2, 2, {100, 100, 100});
    Img b = a;
    // The tolerance passed to compare is 24 and a difference must exceed it: 124 against 100 is
    // unchanged, 125 is changed.
    b.rows[1][0].g = uint8_t(100 + delta);
    const auto [rec, diff] = im::compare(a, b, "pixel", 480, 12, 24, 40);
    EXPECT_EQ(vove::get(rec, "changed_pixels").i, changed) << delta;
    // Screens narrower than the compare width are not enlarged, so diff[1][0] is still the pixel
    // altered above. A changed pixel is painted 220, 30, 30.
    EXPECT_EQ(same(diff[1][0], RGB{220, 30, 30}), changed == 1) << delta;
  }
  // A 40x40 cell (480 wide, 12 columns) is flagged from 33 changed pixels.
  for (const auto& [k, regions] : std::vector<std::pair<int, size_t>>{{32, 0}, {33, 1}}) {
    Img a = solid(480, 40, {0, 0, 0});
    Img b = a;
    // k stays below 40, so the white pixels all fall in the first cell. That cell has 40 * 40 =
    // 1600 pixels: 32 of them are exactly 2% and leave it unflagged, 33 are just over.
    for (int i = 0; i < k; ++i) b.rows[0][size_t(i)] = {255, 255, 255};
    const auto [rec, diff] = im::compare(a, b, "pixel", 480, 12, 24, 40);
    EXPECT_EQ(vove::get(rec, "regions").l->size(), regions) << k;
  }
  // Compare width 500 with 12 columns: the 8 rightmost columns lie in no cell.
  Img a = solid(500, 41, {0, 0, 0});
  Img b = a;
  // The cell size is 500 / 12 rounded down to 41, and 12 * 41 = 492, so columns 492 to 499 are
  // left over.
  for (auto& row : b.rows)
    for (size_t x = 492; x < 500; ++x) row[x] = {255, 0, 0};
  // The requested width of 1000 is cut to the images' own 500, which keeps the column arithmetic
  // above valid.
  const auto [rec, diff] = im::compare(a, b, "pixel", 1000, 12, 24, 40);
  EXPECT_EQ(vove::get(rec, "changed_pixels").i, 41 * 8);
  EXPECT_TRUE(vove::get(rec, "regions").l->empty());
  // The score counts pixels, not cells: 328 changed out of 500 * 41 = 20500 is 1.6%, leaving 98.4.
  // Leftover columns therefore lower the score even though they cannot produce a region.
  EXPECT_EQ(vove::get(rec, "score").f, 98.4);
  EXPECT_EQ(vove::S(rec, "verdict"), "matches");
}

// Follows the sizes through a comparison: the width used is the smallest of the requested width
// and the two images, each height is scaled to it, and the shorter one is compared. After that
// come degenerate sizes and the errors they raise.
TEST(ImgdiffCompare, WidthsHeightsAndRecordShape) {
  const Img wide = solid(1080, 800, {10, 10, 10});
  const Img narrow = solid(720, 900, {10, 10, 10});
  // At width 480 the original is 800 * 480 / 1080 = 355.6, rounded to 356 rows, and the clone is
  // 600 rows, so 356 are compared.
  auto [rec, diff] = im::compare(wide, narrow, "pixel", 480, 12, 24, 40);
  EXPECT_EQ(vove::dumps(vove::get(rec, "compared_at"), {}), "{\"width\": 480, \"height\": 356}");
  // At width 720 the original becomes 533 rows and the clone keeps 900. The height difference uses
  // these rounded heights: (900 - 533) / 533 is 68.9%, where the unrounded sizes would give 68.8%.
  // The record in layout mode has no changed_pixels key.
  std::tie(rec, diff) = im::compare(wide, narrow, "layout", 1000, 12, 24, 40);
  vove::DumpOpts one;
  EXPECT_EQ(vove::dumps(rec, one),
            "{\"mode\": \"layout\", \"original\": {\"width\": 1080, \"height\": 800}, \"clone\": {\"width\": 720, "
            "\"height\": 900}, \"compared_at\": {\"width\": 720, \"height\": 533}, \"height_delta_pct\": 68.9, "
            "\"score\": 100.0, \"verdict\": \"matches\", \"regions\": []}");
  EXPECT_EQ(diff.size(), 533u);
  // Unchanged pixels are drawn as a pale grey. The values expected in these tests fit 200 plus a
  // fifth of the grey level, so 10 gives 202.
  EXPECT_TRUE(same(diff[0][0], RGB{202, 202, 202}));
  std::tie(rec, diff) = im::compare(solid(100, 800, {}), solid(100, 900, {}), "pixel", 480, 12, 24, 40);
  EXPECT_EQ(vove::get(rec, "height_delta_pct").f, 12.5);
  // The clone's 100 extra rows are not counted as changed pixels; they show up only in
  // height_delta_pct.
  EXPECT_EQ(vove::get(rec, "changed_pixels").i, 0);
  // A screen 0 rows high at the compare width: nothing compared, score 100.
  std::tie(rec, diff) = im::compare(solid(10, 5, {}), solid(10, 0, {}), "pixel", 480, 12, 24, 40);
  EXPECT_EQ(vove::get(rec, "height_delta_pct").f, -100.0);
  EXPECT_EQ(vove::get(rec, "score").f, 100.0);
  // Negative columns: cell size 1, a grid without columns, no region.
  std::tie(rec, diff) = im::compare(solid(10, 5, {}), solid(10, 5, {255, 255, 255}), "layout", 480, -3, 24, 40);
  // All fifty pixels differ, yet the layout score is 100 because there is no cell to score.
  EXPECT_EQ(vove::get(rec, "score").f, 100.0);
  struct Bad {
    Img a, b;
    int64_t width, cols;
    std::string type, message;
  };
  // Each zero fails in its own way and with the Python error for that step. In the last case the
  // widths differ, so the original, which has no rows, has to be brought to width 8. The earlier
  // comparison with an empty clone passes because both widths are 10.
  const std::vector<Bad> bad = {
      {solid(10, 5, {}), solid(10, 5, {}), 0, 12, "ZeroDivisionError", "float division by zero"},
      {solid(10, 5, {}), solid(10, 5, {}), 480, 0, "ZeroDivisionError", "integer division or modulo by zero"},
      {solid(0, 5, {}), solid(10, 5, {}), 480, 12, "ZeroDivisionError", "float division by zero"},
      {solid(10, 0, {}), solid(8, 5, {}), 480, 12, "IndexError", "list index out of range"},
  };
  for (const Bad& c : bad) {
    try {
      im::compare(c.a, c.b, "pixel", c.width, c.cols, 24, 40);
      ADD_FAILURE() << c.message;
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, c.type);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Checks layout mode, which compares edge density per cell instead of pixels, and then how a
// region is mapped back to the original's coordinates.
TEST(ImgdiffCompare, LayoutCellsAndRegions) {
  // Edge densities per 40x40 cell: stripes in the original only flag the cell
  // (sigma 0); one cell each side with the same stripes is not flagged.
  Img a = solid(480, 80, {255, 255, 255});
  Img b = a;
  // Only a gets these stripes, since b was copied before they were drawn. Every second column is
  // black, which gives the top left cell as many vertical edges as possible.
  for (size_t y = 0; y < 40; ++y)
    for (size_t x = 0; x < 40; x += 2) a.rows[y][x] = {0, 0, 0};
  for (size_t y = 40; y < 80; ++y)
    for (size_t x = 440; x < 480; x += 2) a.rows[y][x] = b.rows[y][x] = {0, 0, 0};
  const auto [rec, diff] = im::compare(a, b, "layout", 480, 12, 24, 40);
  const vove::Val regions = vove::get(rec, "regions");
  ASSERT_EQ(regions.l->size(), 1u);
  EXPECT_EQ(vove::dumps((*regions.l)[0], {}),
            "{\"x\": 0, \"y\": 0, \"w\": 40, \"h\": 40, \"cells\": 1, \"where\": \"top left\"}");
  // Scored cells: the flagged one (0) and three where both sides have the
  // same edges (1), two of them only along the stripes' borders.
  EXPECT_EQ(vove::get(rec, "score").f, 75.0);
  EXPECT_EQ(vove::S(rec, "verdict"), "close");
  // Tinted: the pale grey of a white pixel (251) becomes (255, 83, 83).
  EXPECT_TRUE(same(diff[0][1], RGB{255, 83, 83}));
  EXPECT_TRUE(same(diff[40][1], RGB{251, 251, 251}));

  // A region in the last, shorter grid row is cut at the original's height:
  // 1000 x 2010 at width 480 gives height 965, cell 40, 25 grid rows.
  Img c = solid(1000, 2010, {0, 0, 0});
  Img d = c;
  // At compare width these 60 by 8 pixels shrink to about 29 by 4, still plenty to flag the cell.
  for (size_t y = 2002; y < 2010; ++y)
    for (size_t x = 0; x < 60; ++x) d.rows[y][x] = {255, 255, 255};
  const auto [rec2, diff2] = im::compare(c, d, "pixel", 480, 12, 24, 40);
  const vove::Val r2 = vove::get(rec2, "regions");
  ASSERT_EQ(r2.l->size(), 1u);
  // The last grid row starts at 24 * 40 = 960, which is 960 * 1000 / 480 = 2000 in the original.
  // An uncut cell would be 83 pixels high and end beyond the image, so the height is cut to 2010 -
  // 2000 = 10.
  EXPECT_EQ(vove::get((*r2.l)[0], "y").i, 2000);
  EXPECT_EQ(vove::get((*r2.l)[0], "h").i, 10);
  EXPECT_EQ(vove::S((*r2.l)[0], "where"), "bottom left");
}

// Checks how flagged cells are grouped into regions and ordered, then the small helpers for
// placement and division.
TEST(ImgdiffCompare, RegionsJoinOnEdgesOnlyAndPlacement) {
  // Cells of 1 pixel (width 4, 4 columns): two cells touching at a corner
  // make two regions; an L of three cells makes one, listed first.
  Img a = solid(4, 4, {0, 0, 0});
  Img b = a;
  // The pairs are row first, then column. The last three form the L; its bounding box is 2 by 2
  // although it holds 3 cells, so cells is not simply w * h in grid units. The two single cells
  // tie in size and keep their order from the top.
  for (auto [y, x] : std::vector<std::pair<size_t, size_t>>{{0, 0}, {1, 1}, {2, 3}, {3, 3}, {3, 2}})
    b.rows[y][x] = {255, 255, 255};
  const auto [rec, diff] = im::compare(a, b, "pixel", 4, 4, 24, 40);
  vove::DumpOpts one;
  EXPECT_EQ(vove::dumps(vove::get(rec, "regions"), one),
            "[{\"x\": 2, \"y\": 2, \"w\": 2, \"h\": 2, \"cells\": 3, \"where\": \"bottom right\"}, "
            "{\"x\": 0, \"y\": 0, \"w\": 1, \"h\": 1, \"cells\": 1, \"where\": \"top left\"}, "
            "{\"x\": 1, \"y\": 1, \"w\": 1, \"h\": 1, \"cells\": 1, \"where\": \"top left\"}]");
  // The one cell of a 1 by 1 grid, and a span from the first to the last cell of a 10 by 12 grid,
  // are both centred on the screen.
  EXPECT_EQ(im::where(0, 0, 0, 0, 1, 1), "middle centre");
  EXPECT_EQ(im::where(0, 0, 9, 11, 10, 12), "middle centre");
  // Division rounds towards minus infinity as in Python: -7 / 2 gives -4, where the C++ operator
  // gives -3. An exact quotient must not be lowered.
  EXPECT_EQ(im::floordiv(-7, 2), -4);
  EXPECT_EQ(im::floordiv(7, -2), -4);
  EXPECT_EQ(im::floordiv(6, 3), 2);
}

// Builds a record with just the keys the report tests need. The verdict is fixed at "close"
// whatever the score, so the tests show that the report prints the stored verdict and does not
// work it out again. Region i sits at x = i, y = 2 * i, which makes each one recognisable in the
// text.
vove::Val record(double score, const std::string& mode, double delta, int regions) {
  vove::Val list = vove::Val::list();
  for (int i = 0; i < regions; ++i)
    list.l->push_back(vove::obj(
        {{"x", i}, {"y", 2 * i}, {"w", 3}, {"h", 4}, {"cells", 1}, {"where", i ? "top left" : "middle centre"}}));
  return vove::obj({{"mode", mode}, {"height_delta_pct", delta}, {"score", score}, {"verdict", "close"},
                    {"regions", list}});
}

// Checks the text report without any images, by giving render_text handmade records.
TEST(ImgdiffReport, BarsFieldsHeightLineAndRegionCut) {
  struct Case {
    double score;
    std::string mode;
    double delta;
    std::string line2, line3;
  };
  // The bar has 24 places, filled in proportion and rounded to nearest: 78.3 gives 18.8, so 19
  // marks; 2.1 gives 0.504, so one; 1.9 gives 0.456, so none. The height line appears from a
  // difference of 5% in either direction, not at 4.9%, and 12.5 is printed as 12.
  const std::vector<Case> cases = {
      {78.3, "pixel", 4.9, "  PIXEL  ###################.....   78.3  CLOSE", "  no differing regions"},
      {100.0, "layout", -4.9, "  LAYOUT ########################  100.0  CLOSE", "  no differing regions"},
      {0.0, "pixel", 5.0, "  PIXEL  ........................    0.0  CLOSE",
       "  height: the clone is 5% taller than the original\n  no differing regions"},
      {2.1, "pixel", -12.5, "  PIXEL  #.......................    2.1  CLOSE",
       "  height: the clone is 12% shorter than the original\n  no differing regions"},
      {1.9, "pixel", 0, "  PIXEL  ........................    1.9  CLOSE", "  no differing regions"},
      {5.0, "pixel", 0, "  PIXEL  #.......................    5.0  CLOSE", "  no differing regions"},
  };
  for (const Case& c : cases) {
    const std::string text = vevazizov::rp_imgdiff::render_text(record(c.score, c.mode, c.delta, 0), "o.png", "c.png");
    EXPECT_EQ(text, "  o.png vs c.png\n" + c.line2 + "\n" + c.line3) << c.score;
  }
  // Of eleven regions the first eight are listed, numbers 0 to 7, in the order the record holds
  // them.
  const std::string text = vevazizov::rp_imgdiff::render_text(record(50, "pixel", 0, 11), "o", "c");
  EXPECT_NE(text.find("\n    middle centre  x=0 y=0 w=3 h=4\n    top left       x=1 y=2 w=3 h=4"), std::string::npos);
  EXPECT_NE(text.find("x=7 y=14"), std::string::npos);
  EXPECT_EQ(text.find("x=8 y=16"), std::string::npos);
}

// Runs the command on real files. Most expectations follow from one change, a lighter 30 by 30
// square in the top right corner.
TEST(ImgdiffTool, CommandLineStory) {
  zt::TempDir dir;
  Img a = solid(100, 100, {40, 40, 40});
  Img b = a;
  // The square is 900 of 10000 pixels, so the pixel score is 91. Cells are 100 / 12 = 8 pixels
  // wide; the square touches columns 8 to 11 and rows 0 to 3, which gives 16 cells and a region at
  // x = 64 of 32 by 32. The region ends at 96, short of the image edge, because twelve columns
  // cover only 96 pixels.
  for (size_t y = 0; y < 30; ++y)
    for (size_t x = 70; x < 100; ++x) b.rows[y][x] = {200, 200, 200};
  im::write_png(dir.file("orig.png"), 100, 100, a.rows);
  im::write_png(dir.file("clone.png"), 100, 100, b.rows);
  zt::write_file(dir.file("bad.png"), "not a png");
  // The cases run in dir.path, so file names are relative and appear that way in the output. Exit
  // code 2 stands for unreadable input or wrong usage, 1 for a score below --fail-under or an
  // error that reaches the runner. Without --mode the report is for layout. The missing original
  // is paired with a bad clone on purpose: only the original may be named in the error.
  zt::run_cli_cases(
      {
          {.name = "pixel report with a diff image",
           .args = {"replica-diff/imgdiff", "orig.png", "clone.png", "--mode", "pixel", "--out", "d.png"},
           .out = exact("  orig.png vs clone.png\n"
                        "  PIXEL  ######################..   91.0  MATCHES\n"
                        "  where they differ (original's pixels, biggest first):\n"
                        "    top right      x=64 y=0 w=32 h=32\n"
                        "  diff image: d.png\n")},
          {.name = "json keys in order, files and diff_image last",
           .args = {"replica-diff/imgdiff", "orig.png", "clone.png", "--mode", "pixel", "--json", "--out", "e.png"},
           .out = exact("{\n  \"mode\": \"pixel\",\n  \"original\": {\n    \"width\": 100,\n    \"height\": 100\n  },\n"
                        "  \"clone\": {\n    \"width\": 100,\n    \"height\": 100\n  },\n"
                        "  \"compared_at\": {\n    \"width\": 100,\n    \"height\": 100\n  },\n"
                        "  \"height_delta_pct\": 0.0,\n  \"changed_pixels\": 900,\n  \"score\": 91.0,\n"
                        "  \"verdict\": \"matches\",\n  \"regions\": [\n    {\n      \"x\": 64,\n      \"y\": 0,\n"
                        "      \"w\": 32,\n      \"h\": 32,\n      \"cells\": 16,\n      \"where\": \"top right\"\n"
                        "    }\n  ],\n  \"files\": {\n    \"original\": \"orig.png\",\n    \"clone\": \"clone.png\"\n"
                        "  },\n  \"diff_image\": \"e.png\"\n}\n")},
          {.name = "score equal to the threshold passes",
           .args = {"replica-diff/imgdiff", "orig.png", "clone.png", "--mode", "pixel", "--fail-under", "91"},
           .out = contains("91.0  MATCHES")},
          {.name = "score below the threshold fails after the report",
           .args = {"replica-diff/imgdiff", "orig.png", "clone.png", "--mode", "pixel", "--fail-under", "91.1"},
           .out = contains("91.0  MATCHES"),
           .exit_code = 1},
          {.name = "an empty --out writes nothing",
           .args = {"replica-diff/imgdiff", "orig.png", "orig.png", "--out", ""},
           .out = exact("  orig.png vs orig.png\n  LAYOUT ########################  100.0  MATCHES\n"
                        "  no differing regions\n")},
          {.name = "a missing original is reported and the clone not read",
           .args = {"replica-diff/imgdiff", "nope.png", "bad.png"},
           .out = exact(""),
           .err = exact("imgdiff: [Errno 2] No such file or directory: 'nope.png'\n"),
           .exit_code = 2},
          {.name = "a clone that is not a PNG",
           .args = {"replica-diff/imgdiff", "orig.png", "bad.png"},
           .err = exact("imgdiff: bad.png is not a PNG\n"),
           .exit_code = 2},
          {.name = "an unwritable --out ends before any report",
           .args = {"replica-diff/imgdiff", "orig.png", "clone.png", "--out", "no/such/d.png"},
           .out = exact(""),
           .err = exact("replica-diff/imgdiff: OSError: [Errno 2] No such file or directory: 'no/such/d.png'\n"),
           .exit_code = 1},
          {.name = "zero columns end in the runner",
           .args = {"replica-diff/imgdiff", "orig.png", "clone.png", "--cols", "0"},
           .err = exact("replica-diff/imgdiff: ZeroDivisionError: integer division or modulo by zero\n"),
           .exit_code = 1},
          {.name = "an unknown mode is a usage error",
           .args = {"replica-diff/imgdiff", "orig.png", "clone.png", "--mode", "edges"},
           .err = contains("argument --mode: invalid choice: 'edges' (choose from 'layout', 'pixel')"),
           .exit_code = 2},
      },
      dir.path);
  // d.png was written by the first case above, so this check depends on that case having run.
  const Img d = im::read_png(dir.file("d.png"));
  EXPECT_EQ(d.width, 100);
  // Column 99 lies outside the twelve cells, yet it is painted: in pixel mode the red marks
  // pixels, not cells. The unchanged grey 40 becomes 200 + 40 / 5 = 208.
  EXPECT_TRUE(same(d.rows[0][99], RGB{220, 30, 30}));
  EXPECT_TRUE(same(d.rows[50][50], RGB{208, 208, 208}));
  EXPECT_FALSE(zt::file_exists(dir.file("no/such/d.png")));
}

}  // namespace
