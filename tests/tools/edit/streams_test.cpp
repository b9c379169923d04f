// Stream descriptions and exact frame rates: the rate parser and snapping
// tables, limit_denominator against Python's fractions, and the reading rules
// of rotation, rates, depth, start and frame counts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/python_oracle.h"
#include "tools/vevazizov_edit/media.h"

namespace {

using namespace vevazizov::master_mk;
using vove::Val;

// An empty result becomes "none", so one table of strings can hold both accepted and refused
// inputs.
std::string frac_text(const std::string& t) {
  auto f = parse_frac(t);
  return f ? f->str() : "none";
}

TEST(EditStreams, ParseFracTable) {
  struct C {
    const char* in;
    const char* out;
  };
  // Decimals and exponents turn into exact reduced fractions: 2e-1 is 2/10, so 1/5. A fraction may
  // not carry an exponent, a zero denominator gives none, and oversized values are refused: 1e-19
  // would need a denominator of 10^19, above the largest signed 64-bit value.
  for (const C& c : std::vector<C>{{"30000/1001", "30000/1001"}, {" 25/1 ", "25"}, {"1.50", "3/2"}, {".5", "1/2"},
                                   {"1.", "1"}, {"2e-1", "1/5"}, {"1e3", "1000"}, {"0/5", "0"}, {"-24/1", "-24"},
                                   {"0/0", "none"}, {"N/A", "none"}, {"None", "none"}, {"+", "none"}, {"1/2e3", "none"},
                                   {"", "none"}, {"1234567890123456/1", "none"}, {"1e-999", "none"}, {"1e1000", "none"},
                                   {"1e-19", "none"}, {"50/2", "25"}})
    EXPECT_EQ(frac_text(c.in), c.out) << c.in;
}

TEST(EditStreams, CfrRateTable) {
  // A null argument leaves its key out of the dict, which tests a missing field as distinct from
  // an unusable "0/0".
  auto rate = [](const char* r, const char* a) {
    Val v = Val::dict();
    if (r) v.d->set("r_frame_rate", Val(r));
    if (a) v.d->set("avg_frame_rate", Val(a));
    return cfr_rate(v).str();
  };
  EXPECT_EQ(rate("30000/1001", nullptr), "30000/1001");
  // 29.5 and 29.97 both snap to the exact 30000/1001, while 12.5 below is not close enough to a
  // standard rate and stays 25/2.
  EXPECT_EQ(rate("59/2", nullptr), "30000/1001");
  EXPECT_EQ(rate("2997/100", nullptr), "30000/1001");
  EXPECT_EQ(rate("15/1", nullptr), "15");
  EXPECT_EQ(rate("25/2", nullptr), "25/2");
  // An r_frame_rate of 1000 gives way to the average, but stays when the average is 0/0. 121 is
  // still believed over an average of 30 and snaps to 120, whereas 240 yields, so the limit lies
  // between those two.
  EXPECT_EQ(rate("1000/1", "30/1"), "30");
  EXPECT_EQ(rate("1000/1", "0/0"), "1000");
  EXPECT_EQ(rate("121/1", "30/1"), "120");
  // With neither field present the rate falls back to 30.
  EXPECT_EQ(rate(nullptr, nullptr), "30");
  EXPECT_EQ(rate("240/1", "60000/1001"), "60000/1001");
  // These are ties: 1/2 lies equally far from 0 and 1, and the lower neighbour wins. 3/2 giving 1
  // rules out rounding to even, which would give 2.
  EXPECT_EQ(limit_denominator(Frac(1, 2), 1).str(), "0");
  EXPECT_EQ(limit_denominator(Frac(3, 2), 1).str(), "1");
  EXPECT_EQ(limit_denominator(Frac(5, 2), 1).str(), "2");
  EXPECT_EQ(limit_denominator(Frac(355, 113), 10).str(), "22/7");
}

TEST(EditStreams, LimitDenominatorMatchesPython) {
  std::string in;
  std::vector<Frac> fs;
  // A fixed seed makes each run draw the same 300 fractions, so a failure can be repeated.
  uint64_t x = 12345;
  for (int k = 0; k < 300; ++k) {
    // Unsigned arithmetic wraps modulo 2^64 by definition, which this generator relies on.
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // The high bits are used because the low bits of such a generator repeat after short periods.
    // Adding 1 keeps the denominator from being zero.
    int64_t n = int64_t((x >> 20) % 10000000) + 1, d = int64_t((x >> 44) % 1000000) + 1;
    fs.emplace_back(n, d);
    in += std::to_string(n) + " " + std::to_string(d) + "\n";
  }
  // The script prints a whole number without "/1", as str() does. 1001 is the bound under test
  // because rates such as 30000/1001 need that denominator.
  auto py = zt::python_lines(
      "import sys\nfrom fractions import Fraction as F\nfor l in sys.stdin:\n  n,d=map(int,l.split())\n"
      "  r=F(n,d).limit_denominator(1001); print(r.numerator if r.denominator==1 else '%d/%d'%(r.numerator,r.denominator))",
      in);
  // Must stop the test here: the loop indexes py.lines by the position in fs.
  ASSERT_EQ(py.lines.size(), fs.size());
  for (size_t k = 0; k < fs.size(); ++k) EXPECT_EQ(limit_denominator(fs[k], 1001).str(), py.lines[k]) << fs[k].str();
}

Val vinfo(const std::string& json) { return video_info(vove::loads(json), 0.0); }
// Gives the rotation and the display width of a 1920x1080 stream; a width of 1080 shows that the
// sides were swapped.
std::string rot(const std::string& json) {
  Val v = vinfo(R"({"width": 1920, "height": 1080, )" + json + "}");
  return std::to_string(vove::get(v, "rotation").i) + " " + std::to_string(vove::get(v, "display_width").i);
}

TEST(EditStreams, RotationRules) {
  // The last entry of the list wins over the earlier -90.
  EXPECT_EQ(rot(R"("side_data_list": [{"rotation": -90}, {"rotation": 180}])"), "180 1920");
  // Angles are brought into 0-359, so -90 becomes 270, and a quarter turn either way swaps the
  // sides.
  EXPECT_EQ(rot(R"("side_data_list": [{"rotation": -90}])"), "270 1080");
  EXPECT_EQ(rot(R"("side_data_list": [{"rotation": 90}, {"rotation": "abc"}], "tags": {"rotate": "90"})"), "90 1080");
  EXPECT_EQ(rot(R"("tags": {"rotate": "90"})"), "90 1080");
  // A tag is cut to its whole part, and 89 is not a quarter turn, so the sides stay. Side data is
  // rounded instead: 89.6 gives 90 below, and 90.5 also gives 90, the tie going to the even
  // number.
  EXPECT_EQ(rot(R"("tags": {"rotate": "89.9"})"), "89 1920");
  EXPECT_EQ(rot(R"("side_data_list": [{"rotation": 89.6}])"), "90 1080");
  EXPECT_EQ(rot(R"("side_data_list": [{"rotation": 90.5}])"), "90 1080");
  // Side data that comes to 0 still outranks the tag; falling through on zero would turn the
  // picture by 90.
  EXPECT_EQ(rot(R"("side_data_list": [{"rotation": 360}], "tags": {"rotate": "90"})"), "0 1920");
  EXPECT_EQ(rot(R"("tags": {"rotate": -270})"), "90 1080");
}

TEST(EditStreams, VideoAndAudioDescriptions) {
  Val v = vinfo(R"({"index": 0, "codec_name": "h264", "r_frame_rate": "30000/1001", "avg_frame_rate": "0/0",
                    "pix_fmt": "yuv420p10le", "start_time": "N/A", "nb_frames": "1234", "color_transfer": "smpte2084"})");
  // Comparing the whole text also fixes the order of the keys and which unusable fields become
  // null: an average of 0/0 does, while a start of N/A becomes 0.0.
  EXPECT_EQ(vove::dumps(v, vove::DumpOpts{}),
            R"({"index": 0, "codec": "h264", "profile": null, "width": 0, "height": 0, "rotation": 0, )"
            R"("display_width": 0, "display_height": 0, "pix_fmt": "yuv420p10le", "bit_depth": 10, )"
            R"("fps": 29.97002997002997, "r_frame_rate": "30000/1001", "avg_frame_rate": null, "vfr": false, )"
            R"("color_primaries": null, "color_transfer": "smpte2084", "color_space": null, "color_range": null, )"
            R"("hdr": true, "start": 0.0, "offset": 0.0, "duration": null, "nb_frames": 1234})");
  // 60 against 30 counts as variable, but the 0.1% between 30 and 30000/1001 does not.
  EXPECT_TRUE(vove::get(vinfo(R"({"r_frame_rate": "60/1", "avg_frame_rate": "30/1"})"), "vfr").b);
  EXPECT_FALSE(vove::get(vinfo(R"({"r_frame_rate": "30/1", "avg_frame_rate": "30000/1001"})"), "vfr").b);
  EXPECT_EQ(vove::get(vinfo(R"({"r_frame_rate": "50/2"})"), "r_frame_rate").s, "25");
  // The raw sample size outranks the pixel format, whose name alone would give 8.
  EXPECT_EQ(vove::get(vinfo(R"({"bits_per_raw_sample": "10", "pix_fmt": "yuv420p"})"), "bit_depth").i, 10);
  EXPECT_EQ(vove::get(vinfo(R"({"pix_fmt": "yuv422p12le"})"), "bit_depth").i, 12);
  EXPECT_EQ(vove::get(vinfo(R"({"pix_fmt": "x"})"), "bit_depth").i, 8);
  EXPECT_FALSE(vove::get(vinfo(R"({"color_transfer": "SMPTE2084"})"), "hdr").b);
  EXPECT_EQ(vove::pystr(vove::get(vinfo(R"({"nb_frames": "N/A"})"), "nb_frames")), "None");
  EXPECT_EQ(vove::pystr(vove::get(vinfo(R"({"nb_frames": 75})"), "nb_frames")), "75");
  // A count of zero is treated as unknown, and so is "12.0", which is not an integer literal.
  EXPECT_EQ(vove::pystr(vove::get(vinfo(R"({"nb_frames": 0})"), "nb_frames")), "None");
  EXPECT_EQ(vove::pystr(vove::get(vinfo(R"({"nb_frames": "12.0"})"), "nb_frames")), "None");
  // The offset is the stream's start less the second argument: 1.5 - 1.0 = 0.5. The earlier stream
  // below would come to -0.5 and is held at 0.
  Val late = video_info(vove::loads(R"({"start_time": "1.5"})"), 1.0);
  EXPECT_EQ(vove::get(late, "offset").f, 0.5);
  Val early = video_info(vove::loads(R"({"start_time": "0.5"})"), 1.0);
  EXPECT_EQ(vove::get(early, "offset").f, 0.0);
  Val a = audio_info(vove::loads(R"({"index": 1, "codec_name": "aac", "sample_rate": "44100", "channels": "2",
                                     "bit_rate": "0", "duration": "2.5"})"),
                     0.0, 3);
  EXPECT_EQ(vove::dumps(a, vove::DumpOpts{}),
            R"({"index": 1, "order": 3, "codec": "aac", "sample_rate": 44100, "channels": 2, "channel_layout": null, )"
            R"("start": 0.0, "offset": 0.0, "duration": 2.5, "bit_rate": null})");
  try {
    audio_info(vove::loads(R"({"channels": "two"})"), 0.0, 0);
    // Reached just when the call did not throw, which must fail the test.
    ADD_FAILURE();
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(e.type + ": " + e.what(), "ValueError: invalid literal for int() with base 10: 'two'");
  }
}

}  // namespace
