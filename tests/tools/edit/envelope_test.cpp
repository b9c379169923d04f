// The audio envelope on generated audio (levels of known signals, windows
// over both channels, the shorter last window) and the speech levels read
// off it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "runtime/json.h"
#include "tests/tools/edit/media_fx.h"
#include "tools/vevazizov_edit/media.h"

namespace {

using namespace vevazizov::master_mk;
using vove::Val;

using edit_fx::edit_failure;

TEST(EditEnvelope, WindowLevels) {
  int16_t zeros[160] = {};
  EXPECT_EQ(window_level(zeros, 160), -120.0);
  zeros[7] = -32768;
  EXPECT_DOUBLE_EQ(window_level(zeros, 160), 10 * std::log10(1.0 / 160));
  int16_t square[4] = {32767, -32768, 32767, -32768};
  EXPECT_NEAR(window_level(square, 4), 0.0, 0.001);
}

TEST(EditEnvelope, SpeechLevelsTable) {
  std::vector<double> one = {-42.0};
  SpeechLevels l = speech_levels(one);
  EXPECT_EQ(vove::dumps(levels_val(l)),
            R"({"noise_db": -42.0, "speech_db": -42.0, "threshold_db": -42.0, "spread_db": 0.0, "reliable": false})");
  // 101 values: index 10 is the 10th percentile, 95 and 99 the others.
  auto spread_of = [](double noise, double p95, double p99, double peak) {
    std::vector<double> e(101, noise);
    for (int k = 11; k < 95; ++k) e[size_t(k)] = noise + 1;
    e[95] = p95, e[96] = p95, e[97] = p95, e[98] = p95, e[99] = p99, e[100] = peak;
    return vove::dumps(levels_val(speech_levels(e)));
  };
  EXPECT_EQ(spread_of(-60, -20, -18, -10),
            R"({"noise_db": -60.0, "speech_db": -20.0, "threshold_db": -50.0, "spread_db": 40.0, "reliable": true})");
  EXPECT_EQ(spread_of(-40, -30, -28, -25),
            R"({"noise_db": -40.0, "speech_db": -30.0, "threshold_db": -35.0, "spread_db": 10.0, "reliable": false})");
  EXPECT_EQ(spread_of(-40, -28.04, -28.04, -28.04),
            R"({"noise_db": -40.0, "speech_db": -28.0, "threshold_db": -34.0, "spread_db": 12.0, "reliable": false})");
  EXPECT_EQ(edit_failure([] { speech_levels({}); }), "2: the audio stream is empty");
}

TEST(EditEnvelope, RealAudio) {
  zt::TempDir d;
  // 1.005 s of stereo: a full-scale square on the left, silence on the right.
  const std::string wav = d.file("st.wav");
  edit_fx::ffmpeg({"-f", "lavfi", "-i", "aevalsrc=if(lt(mod(n\\,2)\\,1)\\,1\\,-1)|0:s=16000:d=1.005", "-c:a", "pcm_s16le", wav});
  Val info = probe(wav);
  std::vector<double> env = audio_envelope(wav, info, 0, 0.01, 16000, 0);
  ASSERT_EQ(env.size(), 101u);  // 100 whole windows of 320 samples and a shorter last one
  EXPECT_NEAR(env[50], 10 * std::log10(0.5), 0.01);
  EXPECT_NEAR(env[100], 10 * std::log10(0.5), 0.01);
  const std::string tone = edit_fx::tone_wav(d.path);
  std::vector<double> t = audio_envelope(tone, probe(tone), 0, 0.01, 16000, 70);
  ASSERT_EQ(t.size(), 600u);
  EXPECT_GT(t[100], -15.0);
  EXPECT_LT(t[250], -60.0);
  SpeechLevels l = speech_levels(t);
  EXPECT_TRUE(l.reliable);
  EXPECT_EQ(edit_failure([&] { audio_envelope(tone, info, 1, 0.01, 16000, 0); }), "2: tone.wav has no audio stream #1");
  EXPECT_EQ(edit_failure([&] { audio_envelope("x/tone.wav", info, -1, 0.01, 16000, 0); }), "2: tone.wav has no audio stream #-1");
  zt::write_file(d.file("bad.wav"), "RIFF nonsense");
  std::string m = edit_failure([&] { audio_envelope(d.file("bad.wav"), info, 0, 0.01, 16000, 0); });
  EXPECT_EQ(m.rfind("1: ffmpeg could not decode the audio of " + d.file("bad.wav") + ":\n", 0), 0u) << m;
  // A program that exists but cannot be executed is reported with its real reason.
  zt::write_file(d.file("ffmpeg"), "not a program");
  setenv("EDIT_FFMPEG", d.file("ffmpeg").c_str(), 1);
  m = edit_failure([&] { audio_envelope(tone, info, 0, 0.01, 16000, 0); });
  unsetenv("EDIT_FFMPEG");
  EXPECT_EQ(m, "3: cannot run " + d.file("ffmpeg") + ": [Errno 13] Permission denied: '" + d.file("ffmpeg") + "'");
}

}  // namespace
