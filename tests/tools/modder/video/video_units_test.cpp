// The showcase-video helpers on their own: value lookups and numbers, the
// float range, fill filters, segment lengths, the transform, colours, the
// temporary folder, the carried fonts and the overlay geometry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/val.h"
#include "support/harness.h"
#include "tools/modder/qv_util.h"
#include "tools/vevazizov_modder/video/video.h"

namespace video = vevazizov::modder::video;
namespace img = vevazizov::modder::img;
namespace fs = std::filesystem;

namespace {

using qvt::failure;

// Runs f and turns a thrown PyErr into "type: message", so one string comparison checks both
// parts. A call that throws nothing gives an empty string, and an exception of another type passes
// through and fails the test.
std::string pyerr(const std::function<void()>& f) {
  try {
    f();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
  return "";
}

TEST(QvVideoUnits, ValuesAndNumbers) {
  const vove::Val d = vove::loads(R"({"a": null, "b": 2})");
  // A key that is present with null gives null back. The fallback is used when the key is missing
  // or, as with the list below, when the value is no object at all.
  EXPECT_TRUE(video::jg(d, "a", vove::Val(5)).is_none());
  EXPECT_EQ(video::jg(d, "c", vove::Val(5)).i, 5);
  EXPECT_EQ(video::jg(vove::loads("[1]"), "b", vove::Val(7)).i, 7);
  EXPECT_EQ(video::num_of(vove::Val(), 2.5), 2.5);
  EXPECT_EQ(video::num_of(vove::Val(true)), 1.0);
  // Text follows the rules of Python's float(): blanks around the number and underscores between
  // digits are accepted, so " 1_000 " reads as 1000.
  EXPECT_EQ(video::num_of(vove::Val(" 1_000 ")), 1000.0);
  EXPECT_EQ(pyerr([] { video::num_of(vove::Val("abc")); }), "ValueError: could not convert string to float: 'abc'");
  EXPECT_EQ(pyerr([] { video::num_of(vove::loads("[1]")); }),
            "TypeError: float() argument must be a string or a real number");
  // The comparison is exact. Adding 0.1 three times in doubles gives 0.30000000000000004, which
  // differs from 0.3, so a plain running sum would fail here. The end value belongs to the range.
  EXPECT_EQ(video::frange(0, 0.3, 0.1), (std::vector<double>{0.0, 0.1, 0.2, 0.3}));
  EXPECT_EQ(video::frange(0, 1, 0.25), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
  EXPECT_TRUE(video::frange(1, 0, 1).empty());
  // Equal ends still give one value, even when the step is larger than the whole range.
  EXPECT_EQ(video::frange(2, 2, 5), (std::vector<double>{2.0}));
  EXPECT_EQ(video::num_text(vove::Val(30), "fps"), "30");
  EXPECT_EQ(video::num_text(vove::Val(0.3), "x"), "0.3");
  EXPECT_EQ(video::num_text(vove::Val("29.97"), "x"), "29.97");
  EXPECT_EQ(failure([] { video::num_text(vove::Val("1,x"), "fps"); }), "qv: fps must be a number\n");
  // A boolean is refused here, although num_of above reads true as 1.
  EXPECT_EQ(failure([] { video::num_text(vove::Val(true), "fps"); }), "qv: fps must be a number\n");
  EXPECT_EQ(failure([] { video::num_text(vove::Val(NAN), "zoom"); }), "qv: zoom must be a number\n");
}

TEST(QvVideoUnits, FillFiltersAndLengths) {
  const vove::Val none, one(1.0);
  EXPECT_EQ(video::fill_filter("crop", 1920, 1080, one, none),
            "scale=1920:1080:force_original_aspect_ratio=increase:flags=lanczos,crop=1920:1080");
  EXPECT_EQ(video::fill_filter("pad", 1920, 1080, vove::Val(1), none),
            "scale=1920:1080:force_original_aspect_ratio=decrease:flags=lanczos,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:"
            "color=black");
  // The mode name is matched without regard to case, and a zoom of 0 adds no zoom stage: the text
  // still ends with the overlay step, whose expression is the 33 characters cut off below.
  const std::string blur = video::fill_filter("Blur", 1920, 1080, vove::Val(0), none);
  EXPECT_EQ(blur.rfind("split[fa][fb];[fa]scale=1920:1080", 0), 0u);
  EXPECT_EQ(blur.substr(blur.size() - 33), "[bgd][fgd]overlay=(W-w)/2:(H-h)/2");
  // The list is x, y, width, height, while ffmpeg's crop takes width and height first, so [0.0,
  // 60, 1920, 960] becomes 1920:960:0.0:60. It comes before the scaling and so counts in source
  // pixels. The zoom then enlarges 1920x1080 to 2304x1296 and cuts the middle back out.
  EXPECT_EQ(video::fill_filter("crop", 1920, 1080, vove::Val(1.2), vove::loads("[0.0, 60, 1920, 960]")),
            "crop=1920:960:0.0:60,scale=1920:1080:force_original_aspect_ratio=increase:flags=lanczos,crop=1920:1080,"
            "scale=iw*1.2:ih*1.2,crop=1920:1080");
  EXPECT_EQ(failure([] { video::fill_filter("crop", 4, 4, vove::Val(1), vove::Val(true)); }),
            "qv: crop must be a list [x, y, w, h]\n");

  auto dur = [](const char* seg, vove::Val bpm) { return video::seg_dur(vove::loads(seg), bpm); };
  EXPECT_EQ(dur(R"({"dur": 2.5})", vove::Val()), 2.5);
  EXPECT_EQ(dur("{}", vove::Val()), 4.0);
  // A null length counts as 0 because the key is present; the 4 second default is for a segment
  // without the key.
  EXPECT_EQ(dur(R"({"dur": null})", vove::Val()), 0.0);
  // Seconds are beats * 60 / bpm: 8 * 60 / 128 = 3.75. On the next line true counts as 1 bpm,
  // which gives 480.
  EXPECT_EQ(dur(R"({"beats": 8})", vove::Val(128)), 3.75);
  EXPECT_EQ(dur(R"({"beats": 8})", vove::Val(true)), 480.0);
  EXPECT_EQ(dur(R"({"beats": 8, "dur": 2})", vove::Val(120)), 4.0);
  EXPECT_EQ(dur(R"({"beats": null})", vove::Val(120)), 0.0);
  EXPECT_EQ(dur("[1]", vove::Val()), 4.0);
  // Beats take precedence over dur, so a missing bpm is an error even though this segment also
  // carries a usable length.
  EXPECT_EQ(failure([&] { dur(R"({"beats": 8, "dur": 2})", vove::Val()); }),
            "qv: segment uses 'beats' but the EDL has no 'bpm'\n");
}

TEST(QvVideoUnits, Transform) {
  using C = std::complex<double>;
  std::vector<C> a = {1, 0, 0, 0};
  video::fft(a);
  for (const C& c : a) EXPECT_NEAR(std::abs(c - C(1, 0)), 0, 1e-12);
  // A constant signal puts its plain sum, 4, into the first bin, which shows that the result isn't
  // divided by the length.
  a = {1, 1, 1, 1};
  video::fft(a);
  EXPECT_NEAR(std::abs(a[0] - C(4, 0)), 0, 1e-12);
  EXPECT_NEAR(std::abs(a[1]) + std::abs(a[2]) + std::abs(a[3]), 0, 1e-12);
  // A pulse delayed by one sample fixes the direction of the transform. Bin k must be
  // exp(-2*pi*i*k/4), that is 1, -i, -1, i; with the opposite sign bins 1 and 3 would change
  // places.
  a = {0, 1, 0, 0};
  video::fft(a);
  const C want[4] = {C(1, 0), C(0, -1), C(-1, 0), C(0, 1)};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(std::abs(a[i] - want[i]), 0, 1e-12) << i;
  std::vector<C> one = {C(3, 1)};
  video::fft(one);
  EXPECT_EQ(one[0], C(3, 1));
}

TEST(QvVideoUnits, Colours) {
  EXPECT_EQ(video::rgba(vove::Val(), "#0A0D12E0"), (video::Rgba{10, 13, 18, 224}));
  EXPECT_EQ(video::rgba(vove::Val("0A0D12"), "#FFFFFF"), (video::Rgba{10, 13, 18, 255}));
  EXPECT_EQ(video::rgba(vove::Val("##B6FF3B"), "#FFFFFF"), (video::Rgba{182, 255, 59, 255}));
  // A number 0 counts as no colour given, like null, so the default is used.
  EXPECT_EQ(video::rgba(vove::Val(0), "#B6FF3B"), (video::Rgba{182, 255, 59, 255}));
  // The digits are read in pairs. "FFF" splits into "FF", "F" and an empty third pair, and that
  // empty pair is what the message quotes.
  EXPECT_EQ(pyerr([] { video::rgba(vove::Val("#FFF"), "#000000"); }),
            "ValueError: invalid literal for int() with base 16: ''");
  EXPECT_EQ(pyerr([] { video::rgba(vove::Val("#FFzz00"), "#000000"); }),
            "ValueError: invalid literal for int() with base 16: 'zz'");
}

// Sets an environment variable for one test and puts the old value back.
struct EnvFor {
  std::string name;
  std::optional<std::string> old;
  EnvFor(const char* n, const std::string& v) : name(n) {
    // The text is copied before setenv runs, since the pointer from getenv may no longer be valid
    // afterwards. An empty optional records that the variable was unset, which the destructor
    // needs to tell apart from an empty value.
    if (const char* o = std::getenv(n)) old = o;
    ::setenv(n, v.c_str(), 1);
  }
  ~EnvFor() {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

TEST(QvVideoUnits, FoldersFontsAndOverlays) {
  zt::TempDir t;
  // Declared after the folder, these are destroyed before it, so the old environment is back by
  // the time the folder object goes away.
  EnvFor tmpdir("TMPDIR", t.path), home("QV_HOME", t.file("home"));
  ::unsetenv("QV_FONTS");
  const std::string d = video::mkdtemp_qv(".clip_");
  const std::string name = fs::path(d).filename().string();
  // Six characters of prefix and eight hexadecimal digits make 14.
  ASSERT_EQ(name.size(), 14u);
  EXPECT_EQ(name.substr(0, 6), ".clip_");
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 6), std::string::npos);
  EXPECT_TRUE(fs::is_empty(d));
  // The carried files decode to their stated sizes.
  for (const auto& f : vevazizov::modder::video_fonts::files) EXPECT_EQ(vevazizov::modder::video_fonts::b64(f).size(), f.size) << f.name;

  // Title chip at 1920x1080: the chip spans rows 926 to 1010 from x = 64,
  // with an 8-pixel accent stripe and rounded corners.
  const std::string chip = t.file("chip.png");
  EXPECT_EQ(video::title_chip("Title", "@me", 1920, 1080, vove::Val(), chip), 64);
  img::Image im = img::load(chip);
  // Pixels are four bytes each, row after row from the top, so (x, y) starts at byte (y * width +
  // x) * 4.
  auto at = [&](long long x, long long y) {
    const std::uint8_t* p = &im.px[static_cast<std::size_t>((y * im.w + x) * 4)];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // The stripe covers x = 64 to 71, so 66 lies inside it and 75 lies on the panel behind the text.
  EXPECT_EQ(at(66, 968), (std::array<int, 4>{182, 255, 59, 255}));
  EXPECT_EQ(at(75, 968), (std::array<int, 4>{10, 13, 18, 224}));
  EXPECT_EQ(at(64, 926)[3], 0);
  EXPECT_EQ(at(80, 926)[3], 224);
  EXPECT_EQ(at(80, 925)[3], 0);
  EXPECT_EQ(at(80, 1010)[3], 224);
  EXPECT_EQ(at(80, 1011)[3], 0);
  // An empty hook text is a fully clear frame.
  video::hook_text("", 64, 36, vove::Val(), t.file("hook.png"), 112);
  const img::Image h = img::load(t.file("hook.png"));
  for (std::size_t i = 3; i < h.px.size(); i += 4) ASSERT_EQ(h.px[i], 0);
  // A card without alpha: its corner is the background colour.
  video::card(vove::loads(R"({"title": "A\nB"})"), 192, 108, vove::Val(), t.file("card.png"));
  const img::Image c = img::load(t.file("card.png"));
  EXPECT_EQ(c.px[0], 5);
  EXPECT_EQ(c.px[1], 7);
  EXPECT_EQ(c.px[2], 10);
  // A picture background of 128x72 at 192x108 is scaled by 1.5 and dimmed
  // by alpha 114 (0.45 of 255).
  img::Image white(128, 72, {255, 255, 255, 255});
  img::save(white, t.file("bg.png"));
  video::card(vove::loads(R"({"bg": ")" + t.file("bg.png") + R"("})"), 192, 108, vove::Val(), t.file("card2.png"));
  const img::Image c2 = img::load(t.file("card2.png"));
  EXPECT_EQ(c2.w, 192);
  // White under a black layer of alpha 114 leaves 255 - 114 = 141.
  EXPECT_EQ(c2.px[0], 141);
  EXPECT_EQ(failure([&] {
              video::card(vove::loads(R"({"bg": ")" + t.file("bg.png") + R"(", "dim": "nan"})"), 19, 10, vove::Val(),
                          t.file("c3.png"));
            }),
            "qv: dim must be a finite number\n");
  // A role without its own file gets JetBrains Mono; sizes below 1 open at 1.
  EXPECT_EQ(video::font("caption", 0).size, 1);
  // The overrides are shared by later calls in this process, so the entry is cleared at the end;
  // otherwise another test asking for the title font would fail on the missing path.
  video::font_overrides()["title"] = t.file("missing.ttf");
  EXPECT_NE(failure([] { video::font("title", 10); }).find("qv: font not found: " + t.file("missing.ttf")),
            std::string::npos);
  video::font_overrides().clear();
}

}  // namespace
