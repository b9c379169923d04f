// qv video on real media made by ffmpeg's lavfi sources: the probe with and
// without ffprobe, the contact sheet, the first real frame after a black
// lead-in, the tempo of a click track, the recorder mux, one real compile
// probed for length, size and sound, and the fonts written on first use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/harness.h"
#include "tools/modder/qv_util.h"

namespace fs = std::filesystem;

namespace {

// Runs ffmpeg in dir with quiet flags ahead of args and shows its error text when the exit code is
// not 0. It returns void because ASSERT_EQ needs that. The assertion leaves just this helper: the
// calling test carries on, so a later failure over an absent input may have begun here.
void make(const std::string& dir, std::vector<std::string> args) {
  std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  a.insert(a.end(), args.begin(), args.end());
  zt::CmdOptions o;
  o.cwd = dir;
  o.timeout_ms = 120000;
  zt::CmdResult r = zt::run(a, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// One test's temporary folder, with the real qv run inside it. The folder is the working
// directory, the TMPDIR and the parent of QV_HOME, so commands can use bare file names, work
// folders appear next to the clips, and the fonts are written under home.
struct Media {
  zt::TempDir t;
  zt::CmdOptions opts(std::vector<std::pair<std::string, std::string>> env = {}) const {
    zt::CmdOptions o;
    o.cwd = t.path;
    o.timeout_ms = 180000;
    o.env = {{"QV_HOME", t.file("home")}, {"TMPDIR", t.path}};
    o.env.insert(o.env.end(), env.begin(), env.end());
    return o;
  }
  zt::CmdResult qv(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) const {
    args.insert(args.begin(), {"qv", "video"});
    return zt::run_tool(args, opts(env));
  }
  // Writes clip.mp4: 4 seconds of 320x180 at 30 fps with a tone at 48000 Hz. Expected figures in
  // the tests, such as 0.0-4.0s on the contact sheet, follow from these numbers and must change
  // with them.
  void clip() const {
    make(t.path, {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=4", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset", "ultrafast",
                  "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "clip.mp4"});
  }
};

TEST(QvVideoMedia, ProbeWithAndWithoutFfprobe) {
  Media m;
  m.clip();
  make(m.t.path, {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=2", "tone.wav"});
  make(m.t.path, {"-f", "lavfi", "-i", "testsrc=size=1080x1920:rate=25:duration=1", "-c:v", "libx264", "-preset",
                  "ultrafast", "-pix_fmt", "yuv420p", "tall.mp4"});
  zt::CmdResult r = m.qv({"probe", "tone.wav"});
  // With ffprobe an audio-only file reports fps 0.0, while width and height are null. The whole
  // text is compared, so key order and indent count too.
  EXPECT_EQ(r.out, "{\n  \"path\": \"tone.wav\",\n  \"duration\": 2.0,\n  \"width\": null,\n  \"height\": null,\n"
                   "  \"fps\": 0.0,\n  \"audio\": true,\n  \"audio_rate\": 48000\n}\n")
      << r.err;
  r = m.qv({"probe", "tall.mp4"});
  vove::Val v = vove::loads(r.out);
  EXPECT_EQ(vove::get(v, "width").i, 1080);
  EXPECT_EQ(vove::get(v, "height").i, 1920);
  EXPECT_EQ(vove::get(v, "fps").f, 25.0);
  EXPECT_FALSE(vove::get(v, "audio").b);
  EXPECT_TRUE(vove::get(v, "audio_rate").is_none());
  // Without ffprobe: ffmpeg's banner gives the same keys; its fps is the
  // banner's figure and an audio-only file has none.
  fs::create_directories(m.t.file("only"));
  // PATH will hold nothing but this link, so a search for ffprobe fails and the probe has to use
  // ffmpeg. It needs ffmpeg installed in /usr/bin.
  fs::create_symlink("/usr/bin/ffmpeg", m.t.file("only/ffmpeg"));
  const std::pair<std::string, std::string> path{"PATH", m.t.file("only")};
  r = m.qv({"probe", "tone.wav"}, {path});
  EXPECT_EQ(r.out, "{\n  \"path\": \"tone.wav\",\n  \"duration\": 2.0,\n  \"width\": null,\n  \"height\": null,\n"
                   "  \"fps\": null,\n  \"audio\": true,\n  \"audio_rate\": 48000\n}\n")
      << r.err;
  r = m.qv({"probe", "clip.mp4"}, {path});
  v = vove::loads(r.out);
  EXPECT_EQ(vove::get(v, "width").i, 320);
  EXPECT_EQ(vove::get(v, "fps").f, 30.0);
  EXPECT_EQ(vove::get(v, "audio_rate").i, 48000);
  // The two routes word the failure differently, which shows which one ran. rfind(text, 0) == 0
  // tests for a prefix, leaving the rest of the message open.
  r = m.qv({"probe", "missing.mp4"}, {path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("qv: cannot read missing.mp4: ", 0), 0u) << r.err;
  r = m.qv({"probe", "missing.mp4"});
  EXPECT_EQ(r.err.rfind("qv: ffprobe missing.mp4: ", 0), 0u) << r.err;
}

TEST(QvVideoMedia, FirstFrameAndContactSheet) {
  Media m;
  m.clip();
  // Two seconds of black at 30 fps, frames 0 to 59, joined to two seconds of test picture. The
  // first frame with content is number 60, and 60 / 30 gives the 2.0 expected below.
  make(m.t.path, {"-f", "lavfi", "-i", "color=black:size=320x180:rate=30:duration=2", "-f", "lavfi", "-i",
                  "testsrc=size=320x180:rate=30:duration=2", "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]",
                  "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "lead.mp4"});
  make(m.t.path, {"-f", "lavfi", "-i", "color=gray:size=320x180:rate=30:duration=3", "-c:v", "libx264", "-preset",
                  "ultrafast", "-pix_fmt", "yuv420p", "flat.mp4"});
  EXPECT_EQ(m.qv({"first-frame", "lead.mp4"}).out, "2.0\n");
  EXPECT_EQ(m.qv({"first-frame", "clip.mp4"}).out, "0.0\n");
  EXPECT_EQ(m.qv({"first-frame", "flat.mp4"}).out, "0.0\n");
  zt::CmdResult r = m.qv({"first-frame", "missing.mkv"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "qv: cannot read missing.mkv\n");

  r = m.qv({"contact", "clip.mp4", "sheet.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "sheet.png 2 frames, 0.0-4.0s every 2.0s\n");
  // The first line of png-read is the width and height, then come the pixels in hex, eight digits
  // for one RGBA pixel. The text right after the newline is therefore the top left pixel.
  const std::string px = zt::run({"python3", qvt::fixtures(), "png-read", m.t.file("sheet.png")}).out;
  EXPECT_EQ(px.substr(0, px.find('\n')), "1920 202");
  // The cell background and a label pixel in the accent colour.
  EXPECT_EQ(px.substr(px.find('\n') + 1, 8), "0c0e12ff");
  EXPECT_NE(px.find("b6ff3bff"), std::string::npos);
  // A last step that is cut short still gets a frame: 2.5 s in steps of 1 s gives 3 frames, not 2.
  r = m.qv({"contact", "clip.mp4", "sheet2.png", "--every", "1", "--cols", "3", "--width", "64", "--end", "2.5"});
  EXPECT_EQ(r.out, "sheet2.png 3 frames, 0.0-2.5s every 1.0s\n") << r.err;
  // Nothing was left in the temporary folder.
  for (const auto& e : fs::directory_iterator(m.t.path))
    EXPECT_EQ(e.path().filename().string().rfind("qv_contact_", 0), std::string::npos);
}

TEST(QvVideoMedia, BeatsOfAClickTrack) {
  Media m;
  // Clicks every 20 hops of 512 samples at 22050 Hz: exactly 2583.984375 / 20 bpm.
  const std::string py =
      "import struct,sys\n"
      "n=int(sys.argv[2]*1)\n"
      "s=[0]*int(float(sys.argv[2])*22050)\n"
      "for p in range(1536,len(s),10240):\n"
      "  for k in range(40):\n"
      "    if p+k<len(s): s[p+k]=int(28000*(1 if k%2 else -1))\n"
      "d=b''.join(struct.pack('<h',v) for v in s)\n"
      "open(sys.argv[1],'wb').write(b'RIFF'+struct.pack('<I',36+len(d))+b'WAVEfmt '+struct.pack('<IHHIIHH',16,1,1,"
      "22050,44100,2,16)+b'data'+struct.pack('<I',len(d))+d)\n";
  // Eight seconds at 22050 Hz are 176400 samples. The first click starts at sample 1536, three
  // hops in, and the next ones follow 10240 samples apart.
  zt::run({"python3", "-c", py, m.t.file("click.wav"), "8"});
  // 0.99 s is refused and one.wav with exactly 1.0 s is accepted, so the pair holds the shortest
  // allowed length between them.
  make(m.t.path, {"-f", "lavfi", "-i", "sine=frequency=200:sample_rate=22050:duration=0.99", "short.wav"});
  make(m.t.path, {"-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono", "-t", "1.0", "one.wav"});
  zt::CmdResult r = m.qv({"beats", "click.wav"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  vove::Val v = vove::loads(r.out);
  // 60 * 22050 / 10240 is 129.199, which rounds to 129.2.
  EXPECT_EQ(vove::get(v, "bpm").f, 129.2) << r.out;
  EXPECT_EQ(vove::get(v, "duration").f, 8.0);
  // At 22050 / 512 = 43.06640625 hops a second, 20 hops last about 0.464 s. The first beat has to
  // fall inside that first period.
  EXPECT_LT(vove::get(v, "first_beat").f, 20 / 43.06640625);
  EXPECT_EQ(r.out.substr(0, 14), "{\"bpm\": 129.2,");
  r = m.qv({"beats", "short.wav"});
  EXPECT_EQ(r.err, "qv: audio too short\n");
  // One second of silence: a flat envelope reports the fastest tempo at 0.
  r = m.qv({"beats", "one.wav"});
  // 172.27 is 2583.984375 / 15 rounded to two decimals, so the shortest beat period on offer is 15
  // hops.
  EXPECT_EQ(r.out, "{\"bpm\": 172.27, \"first_beat\": 0.0, \"duration\": 1.0}\n") << r.err;
}

TEST(QvVideoMedia, RecorderMux) {
  Media m;
  make(m.t.path, {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=2", "-c:v", "libx264", "-preset",
                  "ultrafast", "-pix_fmt", "yuv420p", "take.mkv"});
  // The sound lasts 3 s and the picture 2 s. After the 0.35 s offset is skipped, 2.65 s remain,
  // enough to cover the picture, and the result must still end with the picture at about 2 s.
  make(m.t.path, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-ac", "2", "-f", "f32le",
                  "take.mkv.audio.raw"});
  zt::write_file(m.t.file("take.mkv.json"), R"({"format": "f32le", "rate": 48000, "channels": 2, "audio_offset_s": 0.35})");
  zt::CmdResult r = m.qv({"mux", "take.mkv", "take.mkv.audio.raw", "take.mkv.json", "out.mp4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "out.mp4\n");
  r = m.qv({"probe", "out.mp4"});
  vove::Val v = vove::loads(r.out);
  EXPECT_NEAR(vove::get(v, "duration").f, 2.0, 0.1);
  EXPECT_TRUE(vove::get(v, "audio").b);
  EXPECT_EQ(vove::get(v, "width").i, 320);
}

TEST(QvVideoMedia, RealCompileAndFonts) {
  Media m;
  m.clip();
  zt::write_file(m.t.file("edl.json"), R"({"size": [320, 180], "counter": true,
    "segments": [{"card": {"title": "Hello", "sub": "world"}, "dur": 1.0},
                 {"clip": "clip.mp4", "in": 0.5, "dur": 2.0, "title": "Clip", "credit": "@me", "hook": "Hook"}]})");
  zt::CmdResult r = m.qv({"compile", "edl.json", "out.mp4", "--keep"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The segments last 1.0 and 2.0 s and overlap by the default crossfade of 0.3 s, hence 2.70 s in
  // total.
  EXPECT_EQ(r.out, "  segment 1/2: card 1.00s\n  segment 2/2: clip.mp4 2.00s\nwrote out.mp4  (2.70s, 320x180@30)\n");
  r = m.qv({"probe", "out.mp4"});
  vove::Val v = vove::loads(r.out);
  EXPECT_NEAR(vove::get(v, "duration").f, 2.7, 0.05);
  EXPECT_EQ(vove::get(v, "width").i, 320);
  EXPECT_EQ(vove::get(v, "height").i, 180);
  EXPECT_TRUE(vove::get(v, "audio").b);
  // --keep leaves the work folder with its segment files.
  bool kept = false;
  // File numbers count segments from 0, so 01 is the clip, the segment with a title picture and a
  // badge.
  for (const auto& e : fs::directory_iterator(m.t.path))
    if (e.path().filename().string().rfind("qv_video_", 0) == 0)
      kept = fs::exists(e.path() / "seg_00.mkv") && fs::exists(e.path() / "seg_01.mkv") &&
             fs::exists(e.path() / "title_01.png") && fs::exists(e.path() / "badge_01.png");
  EXPECT_TRUE(kept);

  // The first run wrote the five carried files; a cut-short one is written again.
  const std::string fonts = m.t.file("home/fonts");
  for (const char* f : {"SpaceGrotesk-Bold.ttf", "SpaceGrotesk-Medium.ttf", "JetBrainsMono-Bold.ttf",
                        "OFL-SpaceGrotesk.txt", "OFL-JetBrainsMono.txt"})
    EXPECT_GT(fs::file_size(fonts + "/" + f), 4000u) << f;
  const auto medium = fs::file_size(fonts + "/SpaceGrotesk-Medium.ttf");
  fs::resize_file(fonts + "/SpaceGrotesk-Medium.ttf", 100);
  fs::remove(fonts + "/OFL-JetBrainsMono.txt");
  zt::write_file(m.t.file("card.json"), R"({"size": [64, 36], "fade_out": 0.1, "segments": [{"card": {"title": "A",
    "sub": "b"}, "dur": 0.5}]})");
  r = m.qv({"compile", "card.json", "c.mp4", "--preview"});
  // The title font is there, so the folder is taken as it is: nothing is
  // restored, and the cut-short body font cannot be opened.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("SpaceGrotesk-Medium.ttf"), std::string::npos) << r.err;
  EXPECT_EQ(fs::file_size(fonts + "/SpaceGrotesk-Medium.ttf"), 100u);
  // The title font's presence alone decides whether the folder is taken as complete. Removing it
  // triggers a rewrite that also covers files already there, which brings the body font back to
  // its full size and the licence text back.
  fs::remove(fonts + "/SpaceGrotesk-Bold.ttf");
  r = m.qv({"compile", "card.json", "c.mp4", "--preview"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fs::file_size(fonts + "/SpaceGrotesk-Medium.ttf"), medium);
  EXPECT_TRUE(fs::exists(fonts + "/OFL-JetBrainsMono.txt"));
  // QV_FONTS with the title font only: used, and the missing body font named.
  fs::create_directories(m.t.file("mine"));
  fs::copy_file(fonts + "/SpaceGrotesk-Bold.ttf", m.t.file("mine/SpaceGrotesk-Bold.ttf"));
  r = m.qv({"compile", "card.json", "c.mp4"}, {{"QV_FONTS", m.t.file("mine")}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("qv: font not found: " + m.t.file("mine") + "/SpaceGrotesk-Medium.ttf (the pack ships"),
            std::string::npos)
      << r.err;
  // A theme font that does not exist is named, although the built-in one is there.
  zt::write_file(m.t.file("themed.json"), R"({"size": [64, 36], "theme": {"title_font": "fonts/Title.ttf"},
    "segments": [{"card": {"title": "A"}, "dur": 0.5}]})");
  // The relative font path comes back as a full path under the test folder, which is both the
  // EDL's folder and the working directory.
  r = m.qv({"compile", "themed.json", "c.mp4"});
  EXPECT_NE(r.err.find("qv: font not found: " + m.t.file("fonts/Title.ttf")), std::string::npos) << r.err;
}

}  // namespace
