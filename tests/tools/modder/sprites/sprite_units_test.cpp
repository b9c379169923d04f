// The sprite and texture units on their own: block codecs against the worked
// vectors, the SLD writer's command pairs and records, and the sprite
// operations' worked cases (cut-out, fit, pixel art, palettes, team colours,
// sheets, tiling, previews).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "runtime/errors.h"
#include "tools/modder/qv_util.h"
#include "tools/vevazizov_modder/sprites/sprites.h"

namespace mod = vevazizov::modder;
namespace img = mod::img;
namespace sprite = mod::sprite;
namespace sld = mod::sld;

namespace {

// Two digits per byte, high half first, so the expected strings read in the order the bytes lie in
// memory. A little-endian 0xF800 therefore shows as 00f8.
std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
  return s;
}
// Viewing the bytes as unsigned matters: where char is signed, a byte of 0x80 or more would give a
// negative index into the digit table.
std::string hex(const std::string& b) { return hex(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()); }

using qvt::failure;

img::Image filled(std::int64_t w, std::int64_t h, std::array<std::uint8_t, 4> c) { return img::Image(w, h, c); }
// Pixels are four bytes each, row by row from the top. x and y must lie inside the image, as
// nothing here checks them.
void put(img::Image& im, std::int64_t x, std::int64_t y, std::array<std::uint8_t, 4> c) {
  std::memcpy(&im.px[static_cast<std::size_t>((y * im.w + x) * 4)], c.data(), 4);
}
// Widening to int lets the expectations compare channels as plain numbers; the same bounds apply
// as for put.
std::array<int, 4> at(const img::Image& im, std::int64_t x, std::int64_t y) {
  const std::uint8_t* p = &im.px[static_cast<std::size_t>((y * im.w + x) * 4)];
  return {p[0], p[1], p[2], p[3]};
}

TEST(QvBlocks, Bc1Decode) {
  std::uint8_t out[64];
  // 0xF800 / 0x001F in four-colour mode; indices 0, 1, 2, 3 in the first row.
  const std::uint8_t four[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
  // With false the order of the endpoints picks the mode: 0xF800 is greater than 0x001F, so four
  // colours. Index byte 0xE4 is 11 10 01 00 in binary and is read from the low bits, giving 0, 1,
  // 2, 3.
  mod::fmtutil::bc1_decode(four, out, false);
  // Entry 2 is two thirds red and one third blue, (170, 0, 85); entry 3 is the reverse.
  EXPECT_EQ(hex(out, 16), "ff0000ff0000ffffaa0055ff5500aaff");
  // Equal colours: three-colour mode; index 3 is transparent black, 2 the colour.
  const std::uint8_t three[8] = {0x00, 0xF8, 0x00, 0xF8, 0xE4, 0, 0, 0};
  mod::fmtutil::bc1_decode(three, out, false);
  EXPECT_EQ(hex(out, 16), "ff0000ffff0000ffff0000ff00000000");
  // colour0 < colour1 with four colours forced: interpolation, no transparency.
  const std::uint8_t low[8] = {0x1F, 0x00, 0x00, 0xF8, 0xC0, 0, 0, 0};
  // 0xC0 sets only the fourth pixel to index 3. The endpoints are blue then red, so entry 3 is one
  // third blue and two thirds red, (170, 0, 85). Without the forced mode it would be transparent.
  mod::fmtutil::bc1_decode(low, out, true);
  EXPECT_EQ(hex(out + 12, 4), "aa0055ff");
}

TEST(QvBlocks, Bc4Decode) {
  std::uint8_t out[16];
  std::uint8_t blk[8] = {90, 90, 0, 0, 0, 0, 0, 0};
  // Indices 0..7 then 0..7 (3 bits each, little-endian).
  std::uint64_t idx = 0;
  // Sixteen indices of 3 bits fill exactly 48 bits, the six bytes that follow the two endpoints.
  for (int i = 0; i < 16; ++i) idx |= static_cast<std::uint64_t>(i % 8) << (3 * i);
  for (int b = 0; b < 6; ++b) blk[2 + b] = static_cast<std::uint8_t>(idx >> (8 * b));
  mod::fmtutil::bc4_decode(blk, out);
  // Equal endpoints select the mode with six blended entries, where indices 6 and 7 are the
  // constants 0 and 255.
  EXPECT_EQ(hex(out, 8), "5a5a5a5a5a5a00ff");
  // A first endpoint above the second selects eight blended entries. They are cut down to whole
  // numbers, not rounded: 255 * 6 / 7 = 218.57 gives 218.
  blk[0] = 255, blk[1] = 0;
  mod::fmtutil::bc4_decode(blk, out);
  EXPECT_EQ(hex(out, 8), "ff00dab6916d4824");  // 255, 0, 218, 182, 145, 109, 72, 36
}

TEST(QvBlocks, Bc1Encode) {
  struct Case {
    const char* name;
    std::function<void(std::uint8_t*)> fill;
    const char* want;
  };
  // A solid block keeps its endpoints apart so that it stays in four-colour mode. Black becomes
  // 0x0001 and 0x0000 with index 1 throughout (0x55). White cannot be raised past 0xFFFF, so the
  // second endpoint drops to 0xFFFE and index 0 is used. Equal endpoints appear only where a pixel
  // is transparent and index 3 is needed.
  const Case cases[] = {
      {"opaque black", [](std::uint8_t* p) { for (int i = 0; i < 16; ++i) p[4 * i + 3] = 255; }, "0100000055555555"},
      {"opaque white", [](std::uint8_t* p) { std::memset(p, 255, 64); }, "fffffeff00000000"},
      {"one transparent, one colour",
       [](std::uint8_t* p) {
         // In 5:6:5 this colour is 25, 25, 6, which packs to 0xCB26 and is stored as 26cb.
         for (int i = 0; i < 16; ++i) p[4 * i] = 200, p[4 * i + 1] = 100, p[4 * i + 2] = 50, p[4 * i + 3] = 255;
         // Pixel 5 is column 1 of row 1, so its index 3 sits in bits 2 and 3 of the second index
         // byte: 0x0c.
         p[4 * 5 + 3] = 0;
       },
       "26cb26cb000c0000"},
      {"no opaque pixel", [](std::uint8_t* p) { for (int i = 0; i < 16; ++i) p[4 * i + 3] = 127; }, "00000000ffffffff"},
      // Black and white halves: the endpoints are the two colours.
      {"black and white",
       [](std::uint8_t* p) {
         // The first eight pixels are the top two rows, so the index bytes split evenly: 00 00 for
         // white, 55 55 for black.
         for (int i = 0; i < 16; ++i) {
           const std::uint8_t v = i < 8 ? 255 : 0;
           p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = v, p[4 * i + 3] = 255;
         }
       },
       "ffff000000005555"},
  };
  for (const Case& c : cases) {
    // The buffer is zeroed for each case because some fills set only the alpha bytes and rely on
    // the colours being black.
    std::uint8_t px[64] = {}, out[8];
    c.fill(px);
    sld::bc1_encode(px, out);
    EXPECT_EQ(hex(out, 8), c.want) << c.name;
  }
  // Black and white decode back exactly.
  std::uint8_t black[64] = {}, out[8], back[64];
  for (int i = 0; i < 16; ++i) black[4 * i + 3] = 255;
  // The exact colour is the second endpoint and each pixel points at it, so the raised first
  // endpoint never shows in the decoded block.
  sld::bc1_encode(black, out);
  mod::fmtutil::bc1_decode(out, back, false);
  EXPECT_EQ(std::memcmp(black, back, 64), 0);
}

// A constant block must come back unchanged for values at both ends of the range, where the
// endpoints have no room to move.
TEST(QvBlocks, Bc4Encode) {
  for (int v : {0, 77, 254, 255}) {
    std::uint8_t vals[16], out[8], back[16];
    std::memset(vals, v, 16);
    sld::bc4_encode(vals, out);
    // The first endpoint must stay above the second to keep the eight-entry mode. For 77 the pair
    // is 78 and 77; 255 cannot be raised, so there the second one drops to 254.
    EXPECT_EQ(out[0], v < 255 ? v + 1 : 255);
    EXPECT_EQ(out[1], v < 255 ? v : 254);
    mod::fmtutil::bc4_decode(out, back);
    for (std::uint8_t b : back) EXPECT_EQ(b, v);
  }
  // Ties go to the first entry: 0 and 255 with 100 between entries 5 (109) and 6 (72)... nearest 109.
  std::uint8_t vals[16] = {0, 255, 100};
  // The values left out of the initialiser are 0, so the block spans 0 to 255 and the table is the
  // one worked out in Bc4Decode.
  std::uint8_t out[8], back[16];
  sld::bc4_encode(vals, out);
  mod::fmtutil::bc4_decode(out, back);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[1], 255);
  EXPECT_EQ(back[2], 109);
}

// Each command pair is a count of blocks to skip and then a count to draw, one byte each, after a
// 16-bit little-endian number of pairs.
TEST(QvSldWriter, LayerRecords) {
  struct Case {
    const char* name;
    std::vector<bool> drawn;
    std::string want_cmds;  // hex of n_cmds and the pairs
  };
  // A count stops at 255, so a longer run is split: 300 skipped blocks become (255, 0) and then
  // (45, 1), that is ff00 2d01.
  std::vector<bool> many_undrawn(300, false);
  many_undrawn.push_back(true);
  const Case cases[] = {
      {"one undrawn block", {false}, "01000100"},
      {"two drawn", {true, true}, "01000002"},
      {"300 undrawn then one drawn", many_undrawn, "0200ff002d01"},
      {"256 drawn", std::vector<bool>(256, true), "020000ff0001"},
      {"drawn, not, drawn", {true, false, true}, "020000010101"},
      {"trailing undrawn", {true, false, false}, "020000010200"},
  };
  for (const Case& c : cases) {
    // The number of drawn blocks sets the size of the block data, which holds 8 bytes for each.
    std::size_t nd = 0;
    for (bool b : c.drawn) nd += b;
    const std::string rec = sld::layer_bytes(sld::Box{0, 0, 4, 4}, c.drawn, std::string(8 * nd, 'B'), false, 1, 1);
    // Without a box the pair count starts at byte 6, after the 4-byte length and two single bytes.
    // With a box, as in the records below, it comes 8 bytes later.
    EXPECT_EQ(hex(rec.substr(6, c.want_cmds.size() / 2)), c.want_cmds) << c.name;
    // Records are padded to a multiple of 4, which keeps the next one aligned.
    EXPECT_EQ(rec.size() % 4, 0u) << c.name;
  }
  // No opaque pixel: box (0, 0, 4, 4), one pair (1, 0), length 18 and 2 padding bytes.
  std::string r = sld::layer_bytes(sld::Box{0, 0, 4, 4}, {false}, "", true, 0, 1);
  // In order: length 18, the box as four 16-bit numbers, the bytes 0 and 1, a pair count of 1, the
  // pair (1, 0) and the padding.
  EXPECT_EQ(hex(r), "1200000000000000040004000001010001000000");
  r = sld::layer_bytes(sld::Box{0, 0, 8, 4}, {true, true}, std::string(16, '\x11'), true, 0, 1);
  // 4 + 8 + 2 + 2 + 2 bytes come before the 16 bytes of blocks, 34 in all, padded to 36. The
  // stored length is 34 (0x22), so it leaves the padding out.
  EXPECT_EQ(r.size(), 36u);
  EXPECT_EQ(hex(r.substr(0, 4)), "22000000");
}

TEST(QvSldWriter, FileBytes) {
  sld::Src s;
  s.image = filled(8, 4, {10, 20, 30, 255});
  s.hotspot_x = -3;
  s.hotspot_y = 5;
  const std::string b = sld::write_bytes({s});
  // The last 12 bytes belong to the frame: canvas 8 and 4, then the hotspot as signed 16-bit
  // values, where -3 is stored as fdff.
  EXPECT_EQ(hex(b.substr(0, 28)), "534c44580400010000001000ff0000000800040" "0fdff050005000000");
  // Main record then the fixed 0x04 record.
  EXPECT_EQ(hex(b.substr(b.size() - 8)), "0800000005000000");
  // The round trip of the reader gives the colour back within BC1's steps.
  const auto frames = sld::read_bytes(b, "x.sld");
  ASSERT_EQ(frames.size(), 1u);
  // Packing to 5:6:5 drops low bits: 10, 20, 30 become 1, 5, 3, which expand to 8, 20, 24.
  EXPECT_EQ(at(frames[0].main, 7, 3), (std::array<int, 4>{8, 20, 24, 255}));
  EXPECT_EQ(frames[0].hotspot_x, -3);

  // A canvas that is not a multiple of 4, and one wider than the field.
  sld::Src odd;
  odd.image = filled(30, 30, {0, 0, 0, 255});
  // Frames are counted from 0 in messages. The valid first frame shows that the number names the
  // frame at fault.
  EXPECT_EQ(failure([&] { sld::write_bytes({s, odd}); }), "qv: frame 1: canvas 30x30 is not a multiple of 4 - pad it\n");
  sld::Src wide;
  wide.image = img::Image(65536, 4);
  // 65536 is a multiple of 4, so it passes the other size rule and reaches the limit of the 16-bit
  // field.
  EXPECT_EQ(failure([&] { sld::write_bytes({wide}); }), "qv: frame 0: canvas 65536x4 is larger than 65535\n");
  // A canvas of no pixels: its main box lies outside; nothing is read there.
  sld::Src none;
  const std::string e = sld::write_bytes({none});
  EXPECT_EQ(sld::read_bytes(e, "e.sld")[0].main.w, 0);
}

TEST(QvSldWriter, TooManyCommandPairs) {
  // Every other block opaque on a 2048x1024 canvas: 256 pairs per row of
  // blocks, 65536 in all.
  sld::Src s;
  // The canvas has 512 by 256 blocks. Runs carry on from one row to the next, so if the box ended
  // on the last drawn column, a row's last block would join the next row's first. That would save
  // 255 pairs and stay under the limit, which is why the corner pixel below is needed.
  s.image = img::Image(2048, 1024);
  for (std::int64_t y = 0; y < 1024; y += 4)
    for (std::int64_t x = 0; x < 2048; x += 8) put(s.image, x, y, {1, 1, 1, 255});
  // The box then spans 512 columns, so every row ends on an undrawn block.
  put(s.image, 2047, 1023, {1, 1, 1, 255});
  EXPECT_EQ(failure([&] { sld::write_bytes({s}); }), "qv: frame 0: main layer needs more than 65535 command pairs\n");
}

// The frame count is a 16-bit field: one frame more is refused before any
// frame is encoded.
TEST(QvSldWriter, TooManyFrames) {
  // The frames are default ones with no pixels, so the list is cheap to build although it is one
  // past the limit.
  EXPECT_EQ(failure([&] { sld::write_bytes(std::vector<sld::Src>(65536)); }), "qv: more than 65535 frames\n");
}

TEST(QvSprite, Colour) {
  // Pairs of hex digits are read in the order red, green, blue: 14, 10, 18 are 20, 16, 24. Six
  // digits mean full opacity.
  EXPECT_EQ(sprite::color("#141018"), (sprite::Colour{20, 16, 24, 255}));
  EXPECT_EQ(sprite::color("ff000080"), (sprite::Colour{255, 0, 0, 128}));
  EXPECT_EQ(sprite::color("##0a0B0c"), (sprite::Colour{10, 11, 12, 255}));
  // Alpha is read only when there are exactly eight digits. With ten, the fourth pair is ignored
  // and the colour is opaque.
  EXPECT_EQ(sprite::color("0a0b0c0d0e"), (sprite::Colour{10, 11, 12, 255}));
  // Empty text means no colour and is not an error, unlike the malformed texts below.
  EXPECT_FALSE(sprite::color("").has_value());
  // The message quotes the first pair that does not parse. In "#fff" the pairs are "ff", "f" and
  // an empty one; the single "f" is a valid number, so the empty pair is reported. A sign or a
  // space inside a pair is refused as well.
  for (auto [text, msg] : std::vector<std::pair<std::string, std::string>>{
           {"#fff", "invalid literal for int() with base 16: ''"},
           {"zz0000", "invalid literal for int() with base 16: 'zz'"},
           {"+1ffff", "invalid literal for int() with base 16: '+1'"},
           {"ff 1ff", "invalid literal for int() with base 16: ' 1'"}}) {
    try {
      sprite::color(text);
      // Reached only if the text was accepted, which would otherwise pass unnoticed.
      ADD_FAILURE() << text;
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, "ValueError");
      EXPECT_EQ(std::string(e.what()), msg);
    }
  }
}

TEST(QvSprite, CutoutTrimFit) {
  // A red 10x6 body with a white eye on white.
  img::Image im = filled(20, 12, {255, 255, 255, 255});
  for (int y = 3; y < 9; ++y)
    for (int x = 5; x < 15; ++x) put(im, x, y, {200, 30, 40, 255});
  // Cropping moves the body's corner from (5, 3) to (0, 0), so the eye at (8, 5) is looked up at
  // (3, 2) below.
  put(im, 8, 5, {255, 255, 255, 255});
  EXPECT_EQ(sprite::border_color(im, 4), (sprite::Rgb{255, 255, 255}));
  // No background is given, so it is taken from the image's corners. Clearing works inwards from
  // the border and then crops to what is left.
  img::Image c = sprite::cutout(im, 28, std::nullopt, std::nullopt, 24, false, 1.0);
  EXPECT_EQ(c.w, 10);
  EXPECT_EQ(c.h, 6);
  EXPECT_EQ(at(c, 3, 2)[3], 255);  // the eye stays
  c = sprite::cutout(im, 28, std::nullopt, std::nullopt, 24, true, 1.0);
  EXPECT_EQ(at(c, 3, 2)[3], 0);  // unless holes
  // keep_top 0.5 keeps rows 0-5 before sampling the corners.
  c = sprite::cutout(im, 28, std::nullopt, std::nullopt, 24, false, 0.5);
  // Half of 12 rows is 6, and the body starts at row 3, so rows 3 to 5 remain.
  EXPECT_EQ(c.h, 3);
  // Already transparent: only cropped, even with holes.
  img::Image t(8, 6);
  for (int x = 2; x < 6; ++x) put(t, x, 2, {9, 9, 9, 255});
  c = sprite::cutout(t, 28, std::nullopt, std::int64_t{0}, 24, true, 1.0);
  EXPECT_EQ(c.w, 4);
  EXPECT_EQ(c.h, 1);
  // With bg the image is processed although it has transparency; a clear
  // border pixel matches by its colour only.
  img::Image g(3, 1);
  put(g, 0, 0, {9, 9, 9, 0});
  put(g, 1, 0, {50, 50, 50, 255});
  put(g, 2, 0, {9, 9, 9, 255});
  // Existing transparency and no given background mean crop only: the two opaque pixels stay,
  // although one matches the clear pixel's colour.
  EXPECT_EQ(sprite::cutout(g, 28, std::nullopt, std::nullopt, 24, false, 1.0).w, 2);
  // With a tolerance of 0 only exact matches go. Both end pixels are (9, 9, 9) and are cleared,
  // which leaves the middle one.
  c = sprite::cutout(g, 0, sprite::Colour{9, 9, 9, 0}, std::nullopt, 24, false, 1.0);
  EXPECT_EQ(c.w, 1);
  EXPECT_EQ(at(c, 0, 0), (std::array<int, 4>{50, 50, 50, 255}));
  // Fully transparent: 1x1.
  EXPECT_EQ(sprite::crop_bbox(img::Image(5, 5)).w, 1);
  EXPECT_EQ(sprite::cutout(img::Image(5, 5), 28, std::nullopt, std::nullopt, 24, false, 1.0).w, 1);
  // trim with pad 2 of a 10x6 sprite.
  img::Image s(30, 30);
  for (int y = 4; y < 10; ++y)
    for (int x = 4; x < 14; ++x) put(s, x, y, {1, 2, 3, 255});
  // The pad is added on each side: 10 + 4 by 6 + 4.
  img::Image tr = sprite::trim(s, 2);
  EXPECT_EQ(tr.w, 14);
  EXPECT_EQ(tr.h, 10);
  // With nothing opaque there is no box to trim to, so the image keeps its size and gets no pad.
  EXPECT_EQ(sprite::trim(img::Image(3, 3), 5).w, 3);
  // fit of a 20x10 sprite into 64x26.
  img::Image twenty(20, 10, {5, 5, 5, 255});
  // The smaller ratio decides: 64/20 is 3.2 and 26/10 is 2.6, so the sprite becomes 52x26. The 12
  // spare columns are shared, and it covers columns 6 to 57.
  img::Image f = sprite::fit(twenty, 64, 26, "center", false, true);
  EXPECT_EQ(at(f, 6, 0)[3], 255);
  EXPECT_EQ(at(f, 5, 0)[3], 0);
  EXPECT_EQ(at(f, 57, 25)[3], 255);
  EXPECT_EQ(at(f, 58, 25)[3], 0);
  struct Pos {
    const char* anchor;
    std::int64_t y;
  };
  // Enlarging is off here, so the sprite stays 20x10 and starts at column (64 - 20) / 2 = 22. The
  // 16 spare rows go half above, all above or all below.
  for (Pos p : {Pos{"center", 8}, Pos{"bottom", 16}, Pos{"top", 0}}) {
    f = sprite::fit(twenty, 64, 26, p.anchor, false, false);
    EXPECT_EQ(at(f, 22, p.y)[3], 255) << p.anchor;
    EXPECT_EQ(at(f, 21, p.y)[3], 0) << p.anchor;
    EXPECT_EQ(at(f, 22, p.y + 9)[3], 255) << p.anchor;
    if (p.y > 0) {
      EXPECT_EQ(at(f, 22, p.y - 1)[3], 0) << p.anchor;
    }
  }
  // 25 * 0.5 = 12.5 rounds to 12; 27 * 0.5 = 13.5 to 14.
  img::Image half = sprite::fit(img::Image(25, 2, {1, 1, 1, 255}), 100, 1, "top", false, true);
  int n = 0;
  for (int x = 0; x < 100; ++x) n += at(half, x, 0)[3] == 255;
  EXPECT_EQ(n, 12);
  half = sprite::fit(img::Image(27, 2, {1, 1, 1, 255}), 100, 1, "top", false, true);
  n = 0;
  for (int x = 0; x < 100; ++x) n += at(half, x, 0)[3] == 255;
  EXPECT_EQ(n, 14);
}

TEST(QvSprite, Info) {
  img::Image im(64, 26);
  // 400 pixels fill six rows of 64 and 16 pixels of a seventh, hence a box height of 7.
  for (int i = 0; i < 400; ++i) put(im, i % 64, i / 64, {7, 7, 7, 255});
  // 400 of 1664 pixels is 0.2404, rounded to three places and printed without trailing zeros. The
  // clear pixels count as a colour of their own, which makes 2.
  EXPECT_EQ(sprite::info(im),
            "{'size': (64, 26), 'bbox': (0, 0, 64, 7), 'opaque': 0.24, 'clear': 0.76, 'partial': 0.0, 'colors': 2, "
            "'corner_color': (7, 7, 7)}");
  img::Image m(13, 1);
  for (int i = 0; i < 10; ++i) put(m, i, 0, {1, 1, 1, 255});
  // The partial share is what remains after the other two. 10/13 and 3/13 are inexact, so the rest
  // can be a tiny negative number, and rounding keeps its sign.
  EXPECT_NE(sprite::info(m).find("'opaque': 0.769, 'clear': 0.231, 'partial': -0.0"), std::string::npos);
  EXPECT_EQ(sprite::info(img::Image(3, 2, {4, 5, 6, 255})),
            "{'size': (3, 2), 'bbox': (0, 0, 3, 2), 'opaque': 1.0, 'clear': 0.0, 'partial': 0.0, 'colors': 1, "
            "'corner_color': (4, 5, 6)}");
  img::Image thirds(3, 1);
  put(thirds, 0, 0, {0, 0, 0, 255});
  put(thirds, 1, 0, {0, 0, 0, 255});
  EXPECT_NE(sprite::info(thirds).find("'opaque': 0.667"), std::string::npos);
}

TEST(QvSprite, PixelArt) {
  // 30x10 into 32x32: 32x11 at y = 10.
  img::Image p = sprite::pixelate(img::Image(30, 10, {100, 150, 200, 255}), 32, 32, 16, std::nullopt, 110);
  EXPECT_EQ(p.w, 32);
  EXPECT_EQ(at(p, 0, 9)[3], 0);
  EXPECT_EQ(at(p, 0, 10), (std::array<int, 4>{100, 150, 200, 255}));
  EXPECT_EQ(at(p, 31, 20)[3], 255);
  EXPECT_EQ(at(p, 0, 21)[3], 0);
  // Alpha threshold: 109 vanishes, 110 becomes opaque with its colour.
  img::Image a(2, 1);
  put(a, 0, 0, {200, 100, 50, 109});
  put(a, 1, 0, {200, 100, 50, 110});
  p = sprite::pixelate(a, 2, 1, 0, std::nullopt, 110);
  EXPECT_EQ(at(p, 0, 0)[3], 0);
  EXPECT_EQ(at(p, 1, 0)[3], 255);
  EXPECT_NEAR(at(p, 1, 0)[0], 200, 2);
  // 40 colours reduced to at most 16.
  img::Image many(40, 1);
  // Steps of 6 reach 39 * 6 = 234, so all 40 reds are distinct and fit in a byte.
  for (int x = 0; x < 40; ++x) put(many, x, 0, {static_cast<std::uint8_t>(x * 6), 0, 0, 255});
  p = sprite::pixelate(many, 40, 1, 16, std::nullopt, 110);
  EXPECT_LE(img::getcolors(p)->size(), 16u);
  // A limit of 0 turns the reduction off, so the 40 colours all survive.
  EXPECT_EQ(img::getcolors(sprite::pixelate(many, 40, 1, 0, std::nullopt, 110))->size(), 40u);
  // Outline: none along trimmed edges; with room, a ring without diagonals.
  img::Image sq(3, 3);
  put(sq, 1, 1, {9, 9, 9, 255});
  // Only clear pixels directly above, below, left or right of an opaque one are filled, which
  // leaves the corners clear.
  img::Image o = sprite::add_outline(sq, {20, 16, 24, 255});
  EXPECT_EQ(at(o, 1, 0), (std::array<int, 4>{20, 16, 24, 255}));
  EXPECT_EQ(at(o, 0, 0)[3], 0);
  EXPECT_EQ(at(o, 2, 2)[3], 0);
  // The sprite is trimmed to its one pixel, which fills the 1x1 canvas and leaves no clear
  // neighbour to take the outline.
  p = sprite::pixelate(sq, 1, 1, 0, sprite::Colour{20, 16, 24, 255}, 110);
  EXPECT_EQ(at(p, 0, 0), (std::array<int, 4>{9, 9, 9, 255}));
}

TEST(QvSprite, Palettes) {
  img::Image ref(5, 1);
  put(ref, 0, 0, {1, 1, 1, 255});
  put(ref, 1, 0, {2, 2, 2, 255});
  put(ref, 2, 0, {2, 2, 2, 255});
  put(ref, 3, 0, {9, 9, 9, 255});
  put(ref, 4, 0, {9, 9, 9, 0});
  // Colours are ranked by how many opaque pixels have them. The clear (9, 9, 9) is not counted;
  // otherwise it would tie with (2, 2, 2).
  EXPECT_EQ(sprite::palette_from(ref, 1), (sprite::Palette{{2, 2, 2}}));
  // With one pixel each, (9, 9, 9) comes before (1, 1, 1) although it appears later in the image.
  EXPECT_EQ(sprite::palette_from(ref, 3), (sprite::Palette{{2, 2, 2}, {9, 9, 9}, {1, 1, 1}}));
  EXPECT_TRUE(sprite::palette_from(img::Image(2, 2), 5).empty());
  // An empty palette, as a fully clear reference gives, is refused because there is no colour to
  // snap to.
  EXPECT_EQ(failure([] { sprite::snap_palette(img::Image(1, 1), {}); }),
            "qv: the reference image has no opaque colours\n");
  // Halfway between two entries: the first listed wins; alpha stays.
  img::Image one(1, 1, {5, 5, 5, 77});
  // 5 is 2 away from both 3 and 7, so only the order of the list decides.
  EXPECT_EQ(at(sprite::snap_palette(one, {{7, 7, 7}, {3, 3, 3}}), 0, 0), (std::array<int, 4>{7, 7, 7, 77}));
  EXPECT_EQ(at(sprite::snap_palette(one, {{3, 3, 3}, {7, 7, 7}}), 0, 0), (std::array<int, 4>{3, 3, 3, 77}));
}

TEST(QvSprite, TeamMask) {
  img::Image im(5, 1);
  put(im, 0, 0, {0, 0, 255, 255});
  put(im, 1, 0, {0, 0, 255, 0});
  put(im, 2, 0, {255, 0, 0, 255});
  put(im, 3, 0, {255, 255, 0, 255});
  put(im, 4, 0, {255, 0, 255, 255});
  auto [blue, bm] = sprite::team_mask(im, "blue", 0.25f, 0.15f);
  // A selected pixel loses its colour and becomes a neutral grey with its alpha kept; the mask
  // records where it was.
  EXPECT_EQ(at(blue, 0, 0), (std::array<int, 4>{32, 32, 32, 255}));
  EXPECT_EQ(bm.px, (img::Bytes{255, 0, 0, 0, 0}));
  // A clear pixel is left alone even when its hidden colour matches the hue.
  EXPECT_EQ(at(blue, 1, 0), (std::array<int, 4>{0, 0, 255, 0}));
  auto [mag, mm] = sprite::team_mask(im, "magenta", 0.25f, 0.15f);
  // Blue at 240 degrees and red at 0 are both 60 degrees from magenta at 300, and the range takes
  // in both, so it has to wrap past 360. Yellow at 60 degrees stays out.
  EXPECT_EQ(mm.px, (img::Bytes{255, 0, 255, 0, 255}));
}

TEST(QvSprite, SheetsAndFrames) {
  const std::vector<img::Image> three(3, img::Image(32, 32, {1, 1, 1, 255}));
  auto size = [](const img::Image& i) { return std::make_pair(i.w, i.h); };
  // Zero columns means a single row, 3 * 32 wide.
  EXPECT_EQ(size(sprite::sheet(three, 0, 0, false)), std::make_pair(std::int64_t{96}, std::int64_t{32}));
  img::Image two = sprite::sheet(three, 2, 0, false);
  EXPECT_EQ(size(two), std::make_pair(std::int64_t{64}, std::int64_t{64}));
  // (40, 40) lies in the fourth cell, which has no image and stays clear.
  EXPECT_EQ(at(two, 40, 40)[3], 0);
  // The pad goes between cells and not around the edge: 32 + 2 + 32 = 66.
  EXPECT_EQ(size(sprite::sheet(three, 2, 2, false)), std::make_pair(std::int64_t{66}, std::int64_t{66}));
  EXPECT_EQ(size(sprite::sheet(three, 0, 0, true)), std::make_pair(std::int64_t{32}, std::int64_t{96}));
  // Cells take the largest width and the largest height separately, here 4x5, so the second image
  // starts at x = 4.
  img::Image mixed = sprite::sheet({img::Image(2, 5, {1, 1, 1, 255}), img::Image(4, 1, {2, 2, 2, 255})}, 0, 0, false);
  EXPECT_EQ(size(mixed), std::make_pair(std::int64_t{8}, std::int64_t{5}));
  EXPECT_EQ(at(mixed, 4, 0)[0], 2);

  img::Image wide(100, 32, {1, 1, 1, 255});
  // Only whole frames count, so the last 4 columns are dropped.
  EXPECT_EQ(sprite::slice_sheet(wide, 32, 32, 0).size(), 3u);
  // Frames start at 0, 34 and 68, and the last ends exactly at 100. No pad is needed after it.
  EXPECT_EQ(sprite::slice_sheet(wide, 32, 32, 2).size(), 3u);
  // The step from one frame to the next would be 32 - 32 = 0 and the cut would not move on.
  EXPECT_EQ(failure([&] { sprite::slice_sheet(wide, 32, 32, -32); }), "qv: frame size plus pad must be positive\n");
  // A negative pad makes frames overlap. The step is 1, so they start at 0, 1 and 2, and the last
  // ends at 34.
  EXPECT_EQ(sprite::slice_sheet(img::Image(34, 32, {1, 1, 1, 255}), 32, 32, -31).size(), 3u);
  EXPECT_TRUE(sprite::slice_sheet(img::Image(10, 10, {1, 1, 1, 255}), 4, 20, 0).empty());

  // bob: 0, -1, 0, 1, 0.
  img::Image col(1, 4);
  // Red holds the row number, so the top pixel of a frame tells which source row has moved there.
  for (int y = 0; y < 4; ++y) put(col, 0, y, {static_cast<std::uint8_t>(y), 0, 0, 255});
  auto bob = sprite::simple_frames(col, 5, "bob");
  ASSERT_EQ(bob.size(), 5u);
  EXPECT_EQ(at(bob[1], 0, 0)[0], 1);
  // Moving down by one brings the bottom row, 3, to the top, so the shift wraps round and leaves
  // no gap.
  EXPECT_EQ(at(bob[3], 0, 0)[0], 3);
  EXPECT_EQ(at(bob[4], 0, 0)[0], 0);
  // squash on 40x40: 37x43 (top rows lost), 43x37 standing on the bottom.
  img::Image sq(40, 40, {1, 1, 1, 255});
  auto squash = sprite::simple_frames(sq, 3, "squash");
  // 37 columns centred in 40 start at 1 and end at 37. The 43 rows stand on the bottom edge, so
  // row 0 is covered.
  EXPECT_EQ(at(squash[1], 1, 0)[3], 255);
  EXPECT_EQ(at(squash[1], 0, 0)[3], 0);
  EXPECT_EQ(at(squash[1], 37, 0)[3], 255);
  EXPECT_EQ(at(squash[1], 38, 0)[3], 0);
  // A height of 37 on the bottom edge leaves rows 0 to 2 clear, and the extra width is cut off at
  // the sides.
  EXPECT_EQ(at(squash[2], 0, 2)[3], 0);
  EXPECT_EQ(at(squash[2], 0, 3)[3], 255);
  // flash caps: 200 * 1.35 -> 255, 100 -> 135.
  auto flash = sprite::simple_frames(img::Image(1, 1, {200, 100, 0, 9}), 2, "flash");
  EXPECT_EQ(at(flash[1], 0, 0), (std::array<int, 4>{255, 135, 0, 9}));
  EXPECT_EQ(at(flash[0], 0, 0), (std::array<int, 4>{200, 100, 0, 9}));
  // An unknown kind gives an empty list and no error.
  EXPECT_TRUE(sprite::simple_frames(sq, 2, "spin").empty());
}

TEST(QvSprite, TilingAndPreview) {
  img::Image im(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) put(im, x, y, {static_cast<std::uint8_t>(x * 10 + y), 0, 0, 255});
  // A blend of 0.25 on a side of 4 affects a border one pixel wide. There the result moves to the
  // image shifted by half its size, whose own edges already join.
  img::Image s = sprite::seamless(im, 0.25);
  EXPECT_EQ(at(s, 0, 0)[0], 22);  // the source pixel (2, 2)
  EXPECT_EQ(at(s, 1, 1)[0], 11);  // inner pixels unshifted
  EXPECT_EQ(at(s, 2, 2)[0], 22);
  EXPECT_EQ(sprite::tile_preview(im, 1).px, im.px);
  img::Image t = sprite::tile_preview(im, 3);
  EXPECT_EQ(t.w, 12);
  // Tiles repeat every 4 pixels, so (9, 5) is source pixel (1, 1).
  EXPECT_EQ(at(t, 9, 5), at(im, 1, 1));
  // The operation itself accepts 0 and returns no pixels; the command line refuses that value
  // before it gets here.
  EXPECT_EQ(sprite::tile_preview(im, 0).px.size(), 0u);

  img::Image clear(10, 10);
  put(clear, 9, 9, {255, 0, 0, 255});
  // Each source pixel becomes a 4x4 square, so the red one covers 36 to 39 on both axes. Clear
  // pixels show a two-tone grey checkerboard, and the result is opaque.
  img::Image p = sprite::preview(clear, 4, 8);
  EXPECT_EQ(p.w, 40);
  EXPECT_EQ(at(p, 15, 15), (std::array<int, 4>{200, 200, 200, 255}));
  EXPECT_EQ(at(p, 16, 0), (std::array<int, 4>{150, 150, 150, 255}));
  EXPECT_EQ(at(p, 39, 39), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(failure([&] { sprite::preview(clear, 0, 8); }), "qv: height and width must be > 0\n");
}

TEST(QvSld, PreviewCompositing) {
  sld::Frame f;
  f.canvas_w = 2;
  f.canvas_h = 1;
  f.shadow = img::Gray{2, 1, {90, 0}};
  // With no main layer the shadow is drawn as black, with its value as the alpha.
  EXPECT_EQ(sld::preview(f).px, (img::Bytes{0, 0, 0, 90, 0, 0, 0, 0}));
  f.main = img::Image(2, 1, {128, 128, 128, 255});
  f.player = img::Gray{2, 1, {255, 0}};
  // The opaque main layer hides the shadow of 90. Where the player mask is 255 the grey turns into
  // the preview's blue, and where it is 0 the grey stays.
  EXPECT_EQ(sld::preview(f).px, (img::Bytes{45, 90, 230, 255, 128, 128, 128, 255}));
}

TEST(QvIwi, Blocks) {
  int uni[16][3];
  for (auto& t : uni) t[0] = 100, t[1] = 50, t[2] = 25;
  // The colour packs to 12, 12, 3, or 0x6183. This encoder writes a uniform block as two equal
  // endpoints with index 0, unlike the SLD one.
  EXPECT_EQ(hex(mod::iwi::encode_dxt1_block(uni)), "8361836100000000");
  int steps[16][3];
  // The two colours differ only in bits that 5:6:5 drops. Both pack to 0x0821, so the block has to
  // be treated as uniform.
  for (int i = 0; i < 16; ++i) steps[i][0] = i % 2 ? 8 : 15, steps[i][1] = i % 2 ? 4 : 7, steps[i][2] = i % 2 ? 8 : 15;
  EXPECT_EQ(hex(mod::iwi::encode_dxt1_block(steps)), "2108210800000000");
  int bw[16][3];
  for (int i = 0; i < 16; ++i) bw[i][0] = bw[i][1] = bw[i][2] = i % 2 ? 0 : 255;
  // White and black alternate, so the indices go 0, 1, 0, 1 along a row, which is 0x44 in each
  // byte.
  EXPECT_EQ(hex(mod::iwi::encode_dxt1_block(bw)), "ffff000044444444");
  int a[16] = {255, 0, 200};
  for (int i = 3; i < 16; ++i) a[i] = 255;
  // 200 is 18 away from both 218 (index 2) and 182 (index 3), and the lower index wins. Indices 0,
  // 1, 2 packed from the low bits give 0x88.
  EXPECT_EQ(hex(mod::iwi::encode_dxt5_alpha_block(a)), "ff0088000000" "0000");
  int same[16];
  for (int& v : same) v = 77;
  EXPECT_EQ(hex(mod::iwi::encode_dxt5_alpha_block(same)), "4d4d000000000000");
  // A 1x1 white level padded with transparent black.
  EXPECT_EQ(hex(mod::iwi::encode_dxt(img::Image(1, 1, {255, 255, 255, 255}), true)),
            "ff00" "489224499224" "ffff0000" "54555555");
  int out[16][4];
  // The explicit length of 8 is needed because the bytes contain zeros, which would end the string
  // early. Equal endpoints without the forced mode make index 3 transparent, and only the first
  // row uses it.
  mod::iwi::decode_color_block(std::string("\x1f\x00\x1f\x00\xff\x00\x00\x00", 8), 0, false, out);
  EXPECT_EQ(out[3][3], 0);
  EXPECT_EQ(out[4][2], 255);
  // The forced mode overrides the endpoint order, as in Bc1Decode, so index 3 is two thirds red
  // and one third blue.
  mod::iwi::decode_color_block(std::string("\x1f\x00\x00\xf8\xff\x00\x00\x00", 8), 0, true, out);
  EXPECT_EQ((std::array<int, 4>{out[3][0], out[3][1], out[3][2], out[3][3]}), (std::array<int, 4>{170, 0, 85, 255}));
}

}  // namespace

namespace {

TEST(QvImageSize, HugeSidesAreRefusedBeforeTheirProductWraps) {
  // 2^32 x 2^32 is 0 in 64-bit arithmetic: each side is checked on its own.
  EXPECT_EQ(failure([] { img::Image(std::int64_t{1} << 32, std::int64_t{1} << 32); }), "qv: image too large\n");
  // This product does not wrap at all, so the refusal here comes from the size limit itself.
  EXPECT_EQ(failure([] { img::Image(std::int64_t{1} << 29, 1); }), "qv: image too large\n");
}

}  // namespace
