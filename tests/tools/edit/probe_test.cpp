// The probe record from the real ffprobe on generated clips and from a
// stand-in ffprobe printing chosen JSON, the loudness summary reader, and
// paths that ffmpeg would otherwise take for options or protocols.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "tests/tools/edit/media_fx.h"
#include "tools/vevazizov_edit/media.h"

namespace {

using namespace vevazizov::master_mk;
using vove::Val;

struct EnvSet {
  std::string name, old;
  bool had;
  EnvSet(const std::string& n, const std::string& v) : name(n) {
    // The old value is copied before setenv runs, because setenv may overwrite the storage getenv
    // points into.
    const char* o = getenv(n.c_str());
    had = o;
    if (o) old = o;
    setenv(n.c_str(), v.c_str(), 1);
  }
  // A variable that was unset is removed again, not left as an empty string.
  ~EnvSet() { had ? (void)setenv(name.c_str(), old.c_str(), 1) : (void)unsetenv(name.c_str()); }
};

// Declare it after the TempDir it enters: destructors run in reverse order, so the process leaves
// the folder before the TempDir is destroyed.
struct Cwd {
  std::string old;
  explicit Cwd(const std::string& to) {
    char b[4096];
    old = getcwd(b, sizeof b);
    EXPECT_EQ(chdir(to.c_str()), 0);
  }
  ~Cwd() { (void)!chdir(old.c_str()); }
};

// Returns the bare message and hands the code out separately. When f does not throw, *code keeps
// its earlier value, so it means something only beside a non-empty message.
std::string edit_failure(const std::function<void()>& f, int* code = nullptr) {
  try {
    f();
  } catch (const EditError& e) {
    if (code) *code = e.code;
    return e.what();
  }
  return "";
}

TEST(EditProbe, RealClipAndDashPath) {
  zt::TempDir d;
  edit_fx::rotated_clip(d.path);
  Cwd c(d.path);
  ASSERT_EQ(rename("phone.mp4", "-phone.mp4"), 0);
  Val r = probe("-phone.mp4");
  EXPECT_EQ(vove::get(r, "path").s, d.path + "/-phone.mp4");
  Val v = vove::get(r, "video");
  EXPECT_EQ(vove::get(v, "codec").s, "h264");
  EXPECT_EQ(vove::get(v, "rotation").i, 90);
  // The picture is stored as 160x96; the quarter turn swaps the sides.
  EXPECT_EQ(vove::get(v, "display_width").i, 96);
  EXPECT_EQ(vove::get(v, "display_height").i, 160);
  EXPECT_EQ(vove::get(v, "r_frame_rate").s, "25");
  EXPECT_EQ(vove::get(vove::get(r, "audio"), "sample_rate").i, 48000);
  EXPECT_EQ(vove::get(r, "audio_streams").l->size(), 1u);
  EXPECT_NEAR(vove::get(r, "end").f, 1.0, 0.05);
  // A name that looks like a protocol is still the file of that name.
  ASSERT_EQ(rename("-phone.mp4", "pipe:0.mp4"), 0);
  EXPECT_EQ(vove::get(vove::get(probe("pipe:0.mp4"), "video"), "codec").s, "h264");
  int code = 0;
  EXPECT_EQ(edit_failure([] { probe("nothing.mp4"); }, &code), "file not found: nothing.mp4");
  EXPECT_EQ(code, 2);
  // A folder exists but is refused with the same message as a missing file.
  EXPECT_EQ(edit_failure([&] { probe(d.path); }, &code), "file not found: " + d.path);
  zt::write_file("junk.mp4", "not media at all");
  // This file passes the existence check, so the failure comes from ffprobe. Its own wording
  // varies, hence the prefix match.
  std::string m = edit_failure([] { probe("junk.mp4"); }, &code);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(m.rfind("ffprobe cannot read junk.mp4: ", 0), 0u) << m;
}

TEST(EditProbe, StandInRecordsFollowTheRules) {
  zt::TempDir d;
  zt::write_file(d.file("x.mp4"), "x");
  const std::string fake = edit_fx::script(d.file("ffprobe"), "cat \"$FAKE_JSON\"; echo \"$FAKE_ERR\" >&2; exit ${FAKE_RC:-0}");
  EnvSet e1("EDIT_FFPROBE", fake);
  auto rec = [&](const std::string& json) {
    zt::write_file(d.file("out.json"), json);
    EnvSet e2("FAKE_JSON", d.file("out.json"));
    return vove::dumps(probe(d.file("x.mp4")), vove::DumpOpts{});
  };
  const std::string P = "{\"path\": \"" + d.file("x.mp4") + "\", ";
  // Empty output with exit code 0 is no error: the record keeps its keys, with nulls and a size of
  // 0.
  EXPECT_EQ(rec(""), P + R"("format": null, "duration": null, "end": null, "size": 0, "bit_rate": null, "video": null, "audio": null, "audio_streams": []})");
  // Cover art first: the real video is the second stream; three audio streams counted in order.
  std::string json = R"({"format": {"duration": "12.5", "size": "512", "bit_rate": "N/A", "format_name": "mov"},
    "streams": [{"codec_type": "video", "codec_name": "mjpeg", "disposition": {"attached_pic": 1}},
                {"codec_type": "video", "codec_name": "h264", "duration": "10.0"},
                {"codec_type": "subtitle"},
                {"codec_type": "audio", "duration": "9.5"},
                {"codec_type": "audio", "duration": "1.0"},
                {"codec_type": "audio"}]})";
  Val r = vove::loads(rec(json));
  EXPECT_EQ(vove::get(vove::get(r, "video"), "codec").s, "h264");
  // The shorter of the chosen video (10.0) and the first audio stream (9.5); the container's 12.5
  // and the second audio stream's 1.0 do not count.
  EXPECT_EQ(vove::get(r, "end").f, 9.5);
  EXPECT_EQ(vove::get(r, "size").i, 512);
  EXPECT_TRUE(vove::get(r, "bit_rate").is_none());
  ASSERT_EQ(vove::get(r, "audio_streams").l->size(), 3u);
  EXPECT_EQ(vove::get((*vove::get(r, "audio_streams").l)[2], "order").i, 2);
  r = vove::loads(rec(R"({"format": {"duration": "12.5"}, "streams": [{"codec_type": "audio"}]})"));
  // No stream gives a duration here, so the container's is used.
  EXPECT_EQ(vove::get(r, "end").f, 12.5);
  r = vove::loads(rec(R"({"format": {"duration": "0"}, "streams": []})"));
  // A duration of zero is a value, not a missing one, so it must not turn into null.
  EXPECT_EQ(vove::pystr(vove::get(r, "end")), "0.0");
  EnvSet e3("FAKE_RC", "1");
  EnvSet e4("FAKE_ERR", "  " + std::string(500, 'e') + "TAIL  ");
  int code = 0;
  std::string m = edit_failure([&] { rec("{}"); }, &code);
  EXPECT_EQ(code, 2);
  // The cut comes before the trim: 400 minus the 7 of "TAIL  \n" leaves 393. Trimming first would
  // leave 396.
  EXPECT_EQ(m, "ffprobe cannot read " + d.file("x.mp4") + ": " + std::string(393, 'e') + "TAIL");  // 400 code points end with "TAIL  \n"
}

TEST(EditProbe, LoudnessSummaryReader) {
  const std::string text =
      "[Parsed_ebur128_0] t: 1 I: -30.0 LUFS LRA: 1.0 LU\n"
      "  Summary:\n\n  Integrated loudness:\n    I:         -23.5 LUFS\n  Loudness range:\n"
      "    LRA:         7 LU\n  True peak:\n    Peak:       -inf dBFS\n";
  // Values are taken after "Summary:", so the progress line's -30.0 is passed over; -inf becomes
  // null.
  EXPECT_EQ(vove::dumps(parse_ebur128(text), vove::DumpOpts{}),
            R"({"integrated_lufs": -23.5, "lra_lu": 7.0, "true_peak_dbtp": null})");
  // Without a summary the first match wins: -30.0, not -20.
  EXPECT_EQ(vove::dumps(parse_ebur128("x I: -30.0 y I: -20 Peak: 1.5"), vove::DumpOpts{}),
            R"({"integrated_lufs": -30.0, "lra_lu": null, "true_peak_dbtp": 1.5})");
}

TEST(EditProbe, LoudnessOfARealTone) {
  zt::TempDir d;
  edit_fx::tone_wav(d.path);
  Cwd c(d.path);
  ASSERT_EQ(rename("tone.wav", "-tone.wav"), 0);
  Val l = measure_loudness("-tone.wav", 0, "");
  ASSERT_TRUE(vove::get(l, "integrated_lufs").is_float());
  EXPECT_LT(vove::get(l, "integrated_lufs").f, -5.0);
  EXPECT_GT(vove::get(l, "integrated_lufs").f, -30.0);
  EXPECT_TRUE(vove::get(l, "true_peak_dbtp").is_float());
  // The filter runs before the measurement, so 6 dB less gain reads about 6 LU lower.
  Val quieter = measure_loudness("-tone.wav", 0, "volume=-6dB");
  EXPECT_NEAR(vove::get(quieter, "integrated_lufs").f, vove::get(l, "integrated_lufs").f - 6.0, 0.3);
  int code = 0;
  // The file has one audio stream, number 0. Asking for number 1 makes ffmpeg itself fail, which
  // gives code 1 instead of the 2 used for unreadable files.
  std::string m = edit_failure([] { measure_loudness("-tone.wav", 1, ""); }, &code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(m.rfind("ffmpeg failed (exit ", 0), 0u) << m;
}

}  // namespace
