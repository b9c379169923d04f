// The qv image library: PNGs it writes read back in python pixel for pixel,
// PNGs written by python (every colour type, depth, Adam7, tRNS, bad CRCs,
// every row filter) decode to the same pixels, hostile PNGs are refused
// without exhausting memory, and the pixel operations' worked cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/val.h"
#include "support/harness.h"
#include "tools/modder/qv_util.h"
#include "tools/vevazizov_modder/img.h"

namespace img = vevazizov::modder::img;

namespace {

using qvt::fixtures;

// Two lowercase digits per byte, high half first, so 0x5A becomes "5a". This has to match the text
// the python fixture prints, since the tests compare whole strings.
std::string hex(const img::Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) s += d[c >> 4], s += d[c & 15];
  return s;
}

// The vector takes its length from the string, not from a terminator, so zero bytes inside a PNG
// survive.
img::Bytes bytes_of(const std::string& path) {
  std::string s = zt::read_file(path);
  return img::Bytes(s.begin(), s.end());
}

using qvt::failure;

TEST(QvPng, EncoderOutputReadsBackInPython) {
  zt::TempDir t;
  // Pixels are RGBA, four bytes each, row after row: pixel (x, y) starts at (y * w + x) * 4, so
  // (2, 1) in this image starts at byte 156.
  img::Image im(37, 23);
  for (std::int64_t y = 0; y < im.h; ++y)
    for (std::int64_t x = 0; x < im.w; ++x) {
      std::uint8_t* p = &im.px[(y * im.w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 7), p[1] = static_cast<std::uint8_t>(y * 11);
      // Alpha runs from 255 in column 0 down to 147 in column 36, so the image is not opaque and
      // the RGB file below has something to lose. The x * y term reaches 792 and wraps in the
      // cast.
      p[2] = static_cast<std::uint8_t>((x * y) ^ 0x5A), p[3] = static_cast<std::uint8_t>(255 - x * 3);
    }
  im.px[0] = 0;  // an uneven start so rows pick different filters
  img::save(im, t.file("rgba.png"));
  // The upper-case suffix must still give a PNG, because python reads this file back as one.
  img::save_rgb(im, t.file("rgb.PNG"));
  img::Gray g{37, 23, {}};
  // The product wraps modulo 256: i = 20 gives 260, stored as 4.
  for (std::int64_t i = 0; i < 37 * 23; ++i) g.px.push_back(static_cast<std::uint8_t>(i * 13));
  img::save_gray(g, t.file("grey.png"));

  // The fixture prints "width height", a newline, then all pixels as RGBA hex, whatever the colour
  // type of the file. The expected values below are therefore widened to RGBA first.
  auto py = [&](const std::string& f) { return zt::run({"python3", fixtures(), "png-read", t.file(f)}); };
  zt::CmdResult r = py("rgba.png");
  EXPECT_EQ(r.out, "37 23\n" + hex(im.px) + "\n") << r.err;
  img::Bytes rgb = im.px;
  // A file without alpha reads back as opaque, so each fourth byte becomes 255 and the colours
  // stay as they were, not blended with the lost alpha.
  for (std::size_t i = 3; i < rgb.size(); i += 4) rgb[i] = 255;
  r = py("rgb.PNG");
  EXPECT_EQ(r.out, "37 23\n" + hex(rgb) + "\n") << r.err;
  img::Bytes grey;
  for (auto v : g.px) grey.insert(grey.end(), {v, v, v, 255});
  r = py("grey.png");
  EXPECT_EQ(r.out, "37 23\n" + hex(grey) + "\n") << r.err;
  // And the decoder agrees with itself.
  EXPECT_EQ(img::decode_png(bytes_of(t.file("rgba.png")), "rgba.png").px, im.px);
  // The decoder widens grey to RGBA as well, so it is compared with the widened bytes and not with
  // g.px.
  EXPECT_EQ(img::decode_png(bytes_of(t.file("grey.png")), "grey.png").px, grey);
}

TEST(QvPng, OnePixelLayoutAndFilterChoice) {
  img::Bytes one = img::encode_png_raw(1, 1, 6, {1, 2, 3, 4});
  // 8 bytes of signature, 25 of IHDR (length 4, type 4, data 13, CRC 4), 12 of framing around IDAT
  // and 12 of IEND make 57. IDAT is never empty, so the file must be longer. The assert also keeps
  // the slices below in range.
  ASSERT_GT(one.size(), 8u + 25 + 12 + 12);
  EXPECT_EQ(img::Bytes(one.begin(), one.begin() + 8), img::Bytes(img::PNG_SIG, img::PNG_SIG + 8));
  EXPECT_EQ(img::Bytes(one.begin() + 8, one.begin() + 16), (img::Bytes{0, 0, 0, 13, 'I', 'H', 'D', 'R'}));
  // IEND carries no data, so its length, type and CRC are the same twelve bytes in every PNG.
  EXPECT_EQ(hex(img::Bytes(one.end() - 12, one.end())), "0000000049454e44ae426082");
  // A row like the one above goes Up; an all-zero row stays None (a tie).
  img::Bytes f = img::filter_rows({{9, 8, 7}, {9, 8, 7}, {0, 0, 0}, {0, 0, 0}}, 1);
  // Each filtered row is one filter byte and three data bytes, so row r begins at r * 4. Row 1
  // equals row 0, Up (2) turns it into zeros, and that beats the other filters.
  EXPECT_EQ(f[4], 2);
  // Row 3 is zero under None and under Up alike; the tie must go to None (0).
  EXPECT_EQ(f[12], 0);
  EXPECT_EQ(img::Image(0, 5).px.size(), 0u);
  // A negative side gives an empty image. Multiplied out as an unsigned size it would ask for an
  // enormous buffer.
  EXPECT_EQ(img::Image(-1, 5).px.size(), 0u);
  EXPECT_EQ(img::Image(2, 1, {1, 2, 3, 4}).px, (img::Bytes{1, 2, 3, 4, 1, 2, 3, 4}));
}

// A large image is filtered in bands and deflated in pieces on several
// threads: python's zlib reads the stream, the pixels come back, and the
// bytes are the same every time.
TEST(QvPng, LargeImagesInPieces) {
  zt::TempDir t;
  const std::int64_t w = 1500, h = 1500;  // 9 MB of filtered rows
  img::Image im(w, h);
  // The fixed seed makes the picture the same on each run, and unsigned arithmetic may wrap
  // without undefined behaviour.
  unsigned seed = 7;
  // Alpha stays 255. Every seventh pixel holds generator noise, and the others hold i / 40, which
  // changes only once in 40 bytes, so the deflater meets both hard and easy data.
  for (std::size_t i = 0; i < im.px.size(); ++i)
    im.px[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i / 4 % 7 == 0 ? (seed = seed * 1103515245 + 12345) >> 16 : i / 40));
  // Encoding twice shows that the order in which threads finish does not reach the output.
  const img::Bytes a = img::encode_png_raw(w, h, 6, im.px), b = img::encode_png_raw(w, h, 6, im.px);
  EXPECT_EQ(a, b);
  EXPECT_EQ(img::decode_png(a, "big.png").px, im.px);
  zt::write_file(t.file("big.png"), std::string(a.begin(), a.end()));
  EXPECT_EQ(qvt::pixels(t.file("big.png")), "1500 1500\n" + hex(im.px) + "\n");
}

TEST(QvPng, DecodesPngsWrittenElsewhere) {
  zt::TempDir t;
  zt::CmdResult r = zt::run({"python3", fixtures(), "png-set", t.file("set")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  vove::Val want = vove::loads(zt::read_file(t.file("set/expected.json")));
  // Without a minimum count, an empty listing would let the loop below pass with nothing checked.
  ASSERT_GT(want.d->size(), 15u);
  // Each entry maps a file name to the RGBA hex its pixels must decode to.
  for (auto& [name, px] : want.d->items) {
    img::Image im = img::decode_png(bytes_of(t.file("set/" + name)), name);
    EXPECT_EQ(hex(im.px), px.s) << name;
  }
  // ffmpeg reads the interlaced fixture to the same pixels python expects.
  r = zt::run({"ffmpeg", "-v", "error", "-i", t.file("set/adam7.png"), "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
  EXPECT_EQ(hex(img::Bytes(r.out.begin(), r.out.end())), vove::S(want, "adam7.png"));
}

TEST(QvPng, HostileFilesAreRefused) {
  zt::TempDir t;
  zt::CmdResult r = zt::run({"python3", fixtures(), "png-hostile", t.path});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Each message is compared whole, newline included. It quotes the name handed to decode_png, not
  // the path on disk, so no temporary directory shows up in it.
  const std::pair<const char*, const char*> cases[] = {
      // Inflating stops at what the rows need instead of at 256 MiB.
      {"bomb.png", "qv: cannot read image 'bomb.png': corrupt image data\n"},
      {"too_large.png", "qv: cannot read image 'too_large.png': image too large\n"},
      {"huge_sides.png", "qv: cannot read image 'huge_sides.png': image too large\n"},
      {"largest.png", "qv: cannot read image 'largest.png': corrupt image data\n"},
      {"wrap.png", "qv: cannot read image 'wrap.png': truncated chunk IDAT\n"},
      {"filter5.png", "qv: cannot identify image file 'filter5.png' (unknown PNG row filter)\n"},
      {"short.png", "qv: cannot read image 'short.png': image data is truncated\n"},
      {"no_plte.png", "qv: cannot read image 'no_plte.png': palette PNG without a palette\n"},
      {"depth3.png", "qv: cannot read image 'depth3.png': unsupported bit depth\n"},
      {"no_ihdr.png", "qv: cannot read image 'no_ihdr.png': no IHDR\n"},
  };
  for (auto [name, msg] : cases) {
    // The file is read outside the lambda, so only an error from the decoder can match.
    img::Bytes b = bytes_of(t.file(name));
    EXPECT_EQ(failure([&] { img::decode_png(b, name); }), msg);
  }
  // Three bytes are fewer than the eight of the signature, so the length has to be checked before
  // the bytes are compared.
  EXPECT_EQ(failure([&] { img::decode_png({1, 2, 3}, "x"); }), "qv: cannot read image 'x': not a PNG\n");
}

TEST(QvPng, Files) {
  zt::TempDir t;
  img::Image im(2, 2, {10, 20, 30, 255});
  // The path exists but is a directory, which load reports as no such file.
  EXPECT_EQ(failure([&] { img::load(t.path); }), "qv: cannot open image: " + t.path + " (no such file)\n");
  // Through ffmpeg for other formats, with no temporary file left behind.
  img::save(im, t.file("-odd:name.bmp"));
  // The dash and the colon can mean something to ffmpeg, as the start of an option or the end of a
  // protocol name; here they must remain part of a file name.
  EXPECT_TRUE(zt::file_exists(t.file("-odd:name.bmp")));
  img::Image back = img::load(t.file("-odd:name.bmp"));
  EXPECT_EQ(back.px, im.px);
  // This name looks like one a save to shot.jpg might use for its temporary file, so a fixed
  // temporary name would overwrite it.
  zt::write_file(t.file("shot.jpg.qv-tmp.png"), "the user's own file");
  img::save(im, t.file("shot.jpg"));
  EXPECT_EQ(zt::read_file(t.file("shot.jpg.qv-tmp.png")), "the user's own file");
  int leftovers = 0;
  // The trailing dash in the pattern matters: the user's file has "qv-tmp." and is not counted,
  // only names with "qv-tmp-" are.
  for (const auto& e : std::filesystem::directory_iterator(t.path))
    if (e.path().filename().string().find("qv-tmp-") != std::string::npos) ++leftovers;
  EXPECT_EQ(leftovers, 0);
  std::string err = failure([&] { img::save(im, t.file("out.notaformat")); });
  // rfind with position 0 is a starts-with test. What follows the colon is left out of the
  // comparison, since ffmpeg's own wording can differ between builds.
  EXPECT_EQ(err.rfind("qv: ffmpeg could not write " + t.file("out.notaformat") + ": ", 0), 0u) << err;
}

TEST(QvImageOps, Turns) {
  img::Image im(4, 2);
  // Red numbers the pixels 1 2 3 4 over 5 6 7 8, so the lists below show where each pixel went.
  for (int i = 0; i < 8; ++i) im.px[i * 4] = static_cast<std::uint8_t>(i + 1), im.px[i * 4 + 3] = 255;
  auto reds = [](const img::Image& x) {
    std::vector<int> v;
    for (std::size_t i = 0; i < x.px.size(); i += 4) v.push_back(x.px[i]);
    return v;
  };
  // Positive angles turn counter-clockwise: the right-hand column 4, 8 becomes the top row. With
  // true the canvas takes the turned shape, 2 wide and 4 high; with false, as for r90 below, it
  // stays 4 by 2.
  EXPECT_EQ(reds(img::rotate(im, 90, true)), (std::vector<int>{4, 8, 3, 7, 2, 6, 1, 5}));
  EXPECT_EQ(img::rotate(im, 90, true).w, 2);
  EXPECT_EQ(reds(img::rotate(im, -90, true)), reds(img::rotate(im, 270, true)));
  // A full turn in either direction returns the exact bytes, with no loss from resampling.
  EXPECT_EQ(img::rotate(im, 360, false).px, im.px);
  EXPECT_EQ(img::rotate(im, -360, false).px, im.px);
  EXPECT_EQ(reds(img::rotate(im, 180, false)), (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1}));
  img::Image r90 = img::rotate(im, 90, false);
  EXPECT_EQ(r90.w, 4);
  EXPECT_EQ(r90.h, 2);
  EXPECT_EQ(reds(img::flip(im)), (std::vector<int>{5, 6, 7, 8, 1, 2, 3, 4}));
  EXPECT_EQ(reds(img::mirror(im)), (std::vector<int>{4, 3, 2, 1, 8, 7, 6, 5}));
  img::Image sq(10, 10, {9, 9, 9, 255});
  // Around the centre 5 the corners reach 7.07 each way, from -2.07 to 12.07. Rounded outward to
  // whole pixels that is -3 to 13, so each side is 16 and not the 15 that the bare diagonal of
  // 14.14 suggests.
  img::Image r45 = img::rotate(sq, 45, true);
  EXPECT_EQ(r45.w, 16);
  EXPECT_EQ(r45.h, 16);
}

TEST(QvImageOps, Resize) {
  img::Image two(2, 1);
  two.px = {10, 21, 200, 255, 31, 40, 1, 255};
  img::Image box = img::resize(two, 1, 1, img::BOX);
  // The mean rounds halves up: 20.5 becomes 21, 30.5 becomes 31 and 100.5 becomes 101.
  EXPECT_EQ(box.px, (img::Bytes{(1 + 10 + 31) / 2, (1 + 21 + 40) / 2, (1 + 200 + 1) / 2, 255}));
  // A transparent pixel's colour changes nothing.
  img::Image tr = two;
  // Red of the second pixel changes and its alpha drops to zero. Colours must be weighted by
  // alpha, or the two reds, 77 here and 200 in tr2, would give different results.
  tr.px[4] = 77, tr.px[7] = 0;
  img::Image tr2 = tr;
  tr2.px[4] = 200;
  EXPECT_EQ(img::resize(tr, 1, 1, img::LANCZOS).px, img::resize(tr2, 1, 1, img::LANCZOS).px);
  img::Image q(2, 2);
  for (int i = 0; i < 4; ++i) q.px[i * 4] = static_cast<std::uint8_t>(i + 1), q.px[i * 4 + 3] = 255;
  img::Image n = img::resize(q, 4, 4, img::NEAREST);
  std::vector<int> reds;
  for (std::size_t i = 0; i < n.px.size(); i += 4) reds.push_back(n.px[i]);
  EXPECT_EQ(reds, (std::vector<int>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  // An unchanged size gives the pixels back exactly, even with a filter that could ring at the
  // edges.
  EXPECT_EQ(img::resize(q, 2, 2, img::LANCZOS).px, q.px);
  EXPECT_EQ(failure([&] { img::resize(q, 0, 3, img::BOX); }), "qv: height and width must be > 0\n");
  // A requested canvas past the decoder's bound is refused, not allocated.
  EXPECT_EQ(failure([&] { img::resize(q, 100000, 100000, img::NEAREST); }), "qv: image too large\n");
}

TEST(QvImageOps, ColoursBlurComposite) {
  img::Image im(2, 2, {1, 2, 3, 255});
  // Bytes 4 and 8 are the reds of the second and third pixels. The first and last stay alike, so
  // there are three colours whose counts, 2, 1 and 1, add up to 4.
  im.px[4] = 9;
  im.px[8] = 50;
  auto cs = img::getcolors(im);
  // getcolors returns an optional, so this must hold before it is dereferenced.
  ASSERT_TRUE(cs.has_value());
  EXPECT_EQ(cs->size(), 3u);
  std::int64_t total = 0;
  for (auto& [n, c] : *cs) total += n;
  EXPECT_EQ(total, 4);
  EXPECT_EQ(img::tup({640, 480}), "(640, 480)");

  img::Image m(2, 1);
  m.px = {0, 0, 0, 0, 255, 100, 51, 255};
  // One colour means one average over both pixels, the transparent one included: 127.5 becomes
  // 128, 50 stays and 25.5 becomes 26. Each pixel keeps its own alpha.
  img::quantize_mediancut(m, 1);
  EXPECT_EQ(m.px, (img::Bytes{128, 50, 26, 0, 128, 50, 26, 255}));

  img::Image u(7, 5, {40, 80, 120, 200});
  // A uniform image must come out unchanged to the last bit, alpha too, so neither the weights nor
  // the rounding may drift.
  EXPECT_EQ(img::gaussian_blur(u, 2.5, 3).px, u.px);
  EXPECT_EQ(img::gaussian_blur(u, 0, 3).px, u.px);
  // A radius far past the image: every sample reads the clamped ends.
  EXPECT_EQ(img::gaussian_blur(u, 1e7, 1).px, u.px);

  img::Image target(3, 3, {10, 10, 10, 255});
  img::Image src(2, 2, {200, 100, 50, 255});
  // The source covers columns 2 and 3 and rows -1 and 0, so only its lower left pixel lands
  // inside, at (2, 0), which is byte 8. Byte 4 is its left neighbour and must stay untouched.
  img::alpha_composite_at(target, src, 2, -1);
  EXPECT_EQ(img::Bytes(target.px.begin() + 8, target.px.begin() + 12), (img::Bytes{200, 100, 50, 255}));
  EXPECT_EQ(img::Bytes(target.px.begin() + 4, target.px.begin() + 8), (img::Bytes{10, 10, 10, 255}));
  img::Image before = target;
  // Column 3 is the first one past the right edge, so nothing overlaps and nothing changes.
  img::alpha_composite_at(target, src, 3, 0);
  EXPECT_EQ(target.px, before.px);
}

// The DejaVu test opens this path directly, so the font must be installed there.
const char* const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(QvText, DejaVu) {
  img::SizedFont a = img::truetype(DEJAVU, 32);
  img::SizedFont b = img::truetype(DEJAVU, 16);
  // Both sizes share one font object; a SizedFont adds only the figures that depend on the size.
  EXPECT_EQ(a.font.get(), b.font.get());
  EXPECT_EQ(a.font->units_per_em, 2048);
  EXPECT_DOUBLE_EQ(a.scale, 32.0 / 2048);
  // The ascent rounds up. Taking off 1e-9 first keeps a product that is whole but for
  // floating-point error from moving up to the next pixel.
  EXPECT_EQ(a.ascent, static_cast<std::int64_t>(std::ceil(32.0 / 2048 * a.font->ascender - 1e-9)));
  // A line break adds no width of its own.
  EXPECT_EQ(img::textlength(a, "a\nb"), img::textlength(a, "ab"));
  EXPECT_GT(img::textlength(a, "ab"), 20);
  // Spaces leave no ink, so the box has the advance as its width and a height of zero.
  auto sp = img::getbbox(a, "   ");
  EXPECT_EQ(sp[0], 0);
  EXPECT_EQ(sp[1], 0);
  EXPECT_EQ(sp[2], static_cast<std::int64_t>(img::textlength(a, "   ")));
  EXPECT_EQ(sp[3], 0);
  // Invalid UTF-8 draws U+FFFD.
  EXPECT_EQ(img::textlength(a, "\xff"), img::textlength(a, "\xEF\xBF\xBD"));
  // Glyph 0 is the missing glyph. If U+FFFD mapped to it, the equality above could hold for the
  // wrong reason.
  EXPECT_NE(a.font->glyph(0xFFFD), 0u);

  img::Image canvas(120, 50);
  img::draw_text(canvas, 4, 4, "Hello", a, {200, 30, 60, 255}, false);
  int drawn = 0, full = 0;
  for (std::size_t i = 0; i < canvas.px.size(); i += 4) {
    // Zero alpha marks pixels the text never touched.
    if (!canvas.px[i + 3]) continue;
    ++drawn;
    if (canvas.px[i + 3] == 255) ++full;
    // Partial coverage at a glyph's edge goes into alpha alone. The colour stays the text's own
    // and is not darkened by the empty canvas.
    EXPECT_EQ(canvas.px[i], 200);
    EXPECT_EQ(canvas.px[i + 1], 30);
    EXPECT_EQ(canvas.px[i + 2], 60);
  }
  EXPECT_GT(drawn, 200);
  EXPECT_GT(full, 100);
  auto bb = img::getbbox(a, "Hello");
  EXPECT_GT(bb[2], bb[0]);
  EXPECT_GT(bb[3], bb[1]);

  // Partly outside the image: only pixels inside change, nothing else breaks.
  img::Image small(10, 10, {0, 0, 0, 255});
  img::draw_text(small, -5, -8, "W", a, {255, 255, 255, 255}, true);
  for (std::size_t i = 3; i < small.px.size(); i += 4) EXPECT_EQ(small.px[i], 255);
}

TEST(QvText, SquareContoursAndHoles) {
  auto square = [](double x0, double y0, double x1, double y1, bool cw) {
    std::vector<img::Font::Pt> s = {{x0, y0, true}, {x1, y0, true}, {x1, y1, true}, {x0, y1, true}};
    // Reversing the points turns the winding round and leaves the shape where it is.
    if (!cw) std::reverse(s.begin(), s.end());
    return s;
  };
  auto cover = [](const img::Font::Contours& cs) {
    img::Raster r(12, 12);
    img::fill_contours(r, cs);
    return r.coverage();
  };
  EXPECT_EQ(cover({square(1, 1, 9, 9, true)}), cover({square(1, 1, 9, 9, false)}));
  // Filling follows the winding number. Inside the inner square the opposite directions cancel to
  // 0, a hole; equal directions add to 2, which is still filled and capped at 255.
  img::Bytes hole = cover({square(1, 1, 9, 9, true), square(3, 3, 6, 6, false)});
  img::Bytes solid = cover({square(1, 1, 9, 9, true), square(3, 3, 6, 6, true)});
  EXPECT_EQ(hole[4 * 12 + 4], 0);
  EXPECT_EQ(solid[4 * 12 + 4], 255);
  // Pixel (1, 1) spans 1 to 2 on both axes, wholly inside the square that starts at 1, so its
  // coverage is full.
  EXPECT_EQ(solid[1 * 12 + 1], 255);
}

TEST(QvText, HostileFonts) {
  zt::TempDir t;
  zt::CmdResult r = zt::run({"python3", fixtures(), "font-hostile", t.file("bad.ttf")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A cmap claiming 2^32-1 groups and a glyph made of itself eight times
  // over, nine deep: both end at once with bounded work.
  img::SizedFont f = img::truetype(t.file("bad.ttf"), 20);
  EXPECT_EQ(f.font->glyph('A'), 1u);
  EXPECT_EQ(f.font->glyph('B'), 0u);
  img::Font::Contours cs;
  f.font->outline(1, cs, {1, 0, 0, 1, 0, 0}, 0);
  // Eight copies at each of nine levels would be 8^9, about 134 million parts, so the expansion
  // has to stop early.
  EXPECT_LE(cs.size(), 65536u);
  img::Image canvas(60, 30);
  img::draw_text(canvas, 0, 0, "ABA", f, {255, 255, 255, 255}, false);
  // Size 20 at this font's scale of 0.02 turns advances of 600 and 500 into 12 and 10, 22 in all.
  // Each advance is rounded before the sum, and B has a width although no glyph is mapped to it.
  EXPECT_EQ(img::textlength(f, "AB"), std::nearbyint(600 * 0.02) + std::nearbyint(500 * 0.02));

  // The tag "ttcf" starts a font collection, which is refused with the same message as a missing
  // file.
  zt::write_file(t.file("collection.ttc"), "ttcf" + std::string(100, '\0'));
  EXPECT_EQ(failure([&] { img::truetype(t.file("collection.ttc"), 12); }),
            "qv: cannot open font " + t.file("collection.ttc") + " (a TrueType .ttf with glyf outlines is needed)\n");
  EXPECT_EQ(failure([&] { img::truetype(t.file("missing.ttf"), 12); }),
            "qv: cannot open font " + t.file("missing.ttf") + " (a TrueType .ttf with glyf outlines is needed)\n");
}

}  // namespace
