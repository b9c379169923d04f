// qv video compile and mux through the real binary with a stand-in ffmpeg
// that records every argument vector: the exact segment and final commands
// of worked EDLs, the refusals that stop a document before anything runs
// (odd or huge sizes, speeds that never end, names and values that would add
// filters), and the clipped report of a failing ffmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace fs = std::filesystem;

namespace {

using Argv = std::vector<std::string>;

struct Stub {
  zt::TempDir t;
  std::string work() const { return t.file("w"); }
  Stub() {
    const std::string bin = t.file("bin/ffmpeg");
    // The wrapper names python3 by its full path, because PATH holds nothing but bin during a run.
    // The quoted "$@" keeps arguments with spaces whole, and exec makes the script's exit code
    // that of the wrapper.
    zt::write_file(bin, "#!/bin/sh\nexec /usr/bin/python3 " + std::string(zt::source_dir()) +
                            "/tests/tools/modder/video/fake_ffmpeg.py \"$@\"\n");
    ::chmod(bin.c_str(), 0755);
    fs::create_directories(t.file("tmp"));
    fs::create_directories(work());
    zt::write_file(t.file("w/clip.mp4"), "");
  }
  zt::CmdOptions opts(std::vector<std::pair<std::string, std::string>> extra = {}) const {
    zt::CmdOptions o;
    o.cwd = work();
    // No ffprobe is reachable through this PATH, so probes run ffmpeg as well and take a place in
    // the log. Tests that index calls have to count them.
    o.env = {{"PATH", t.file("bin")}, {"FF_LOG", t.file("ff.log")}, {"QV_HOME", t.file("home")},
             {"TMPDIR", t.file("tmp")}};
    o.env.insert(o.env.end(), extra.begin(), extra.end());
    return o;
  }
  zt::CmdResult run(const std::string& edl, Argv extra = {}, std::vector<std::pair<std::string, std::string>> env = {}) {
    zt::write_file(t.file("w/edl.json"), edl);
    Argv a = {"qv", "video", "compile", "edl.json", "out.mp4"};
    a.insert(a.end(), extra.begin(), extra.end());
    return zt::run_tool(a, opts(env));
  }
  // Every recorded call, the work folder (qv_video_ and 8 hex digits)
  // written as W and this test's folder as D.
  std::vector<Argv> calls() const {
    std::vector<Argv> out;
    std::string log = zt::read_file(t.file("ff.log"));
    const std::string w = t.file("tmp") + "/qv_video_";
    std::size_t at = 0;
    // The log holds one JSON list of strings per line. The loop relies on a newline after the last
    // record too, because at moves to one past it.
    while (at < log.size()) {
      const std::size_t nl = log.find('\n', at);
      const vove::Val v = vove::loads(log.substr(at, nl - at));
      Argv a;
      for (const vove::Val& x : *v.l) {
        std::string s = x.s;
        // The folder name differs from run to run, so the match covers the prefix plus 8
        // characters: a path ending in qv_video_0a1b2c3d/seg_00.mkv becomes W/seg_00.mkv and can
        // be compared with a fixed list.
        for (std::size_t p; (p = s.find(w)) != std::string::npos;) s.replace(p, w.size() + 8, "W");
        for (std::size_t p; (p = s.find(work())) != std::string::npos;) s.replace(p, work().size(), "D");
        a.push_back(s);
      }
      out.push_back(a);
      at = nl + 1;
    }
    return out;
  }
};

// The encode commands expected below open with these. A probe leaves out the log level, as error
// would hide the banner that it reads.
const Argv kQuiet = {"-hide_banner", "-y", "-loglevel", "error"};
Argv cat(std::initializer_list<Argv> parts) {
  Argv out;
  for (const Argv& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Segment files are intermediates: CRF 14 and uncompressed PCM keep the loss small before the
// final encode compresses again. The common frame rate, sample rate and channel count let the
// segments be joined.
const Argv kSegEnc = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "14", "-pix_fmt", "yuv420p", "-r", "30",
                      "-c:a", "pcm_s16le", "-ar", "48000", "-ac", "2"};
// The tail of the final command. t is the total length with three decimals, and preview trades
// quality for speed through the preset and CRF alone.
Argv final_enc(const std::string& t, bool preview) {
  return {"-t", t, "-c:v", "libx264", "-preset", preview ? "veryfast" : "slow", "-crf", preview ? "23" : "18",
          "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "out.mp4"};
}

TEST(QvVideoStub, OneCard) {
  Stub s;
  zt::CmdResult r = s.run(R"({"size": [320, 180], "segments": [{"card": {"title": "Hi"}, "dur": 1.0}]})");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "  segment 1/1: card 1.00s\nwrote out.mp4  (1.00s, 320x180@30)\n");
  const auto c = s.calls();
  ASSERT_EQ(c.size(), 2u);
  // 1.0 s at 30 fps is 30 frames, hence d=30 and a zoom that reaches 1.02 at frame 15. The picture
  // is first scaled to twice 320x180, so the slow push moves in finer steps. anullsrc gives the
  // card a silent sound stream, so it can be joined like a clip.
  EXPECT_EQ(c[0], cat({kQuiet,
                       {"-loop", "1", "-framerate", "30", "-t", "1.000", "-i", "W/card_00.png", "-f", "lavfi", "-t",
                        "1.000", "-i", "anullsrc=r=48000:cl=stereo", "-filter_complex",
                        "[0:v]scale=640:360,zoompan=z='1+0.04*on/30':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=30:"
                        "s=320x180:fps=30,format=yuv420p[v]",
                        "-map", "[v]", "-map", "1:a", "-t", "1.000"},
                       kSegEnc,
                       {"W/seg_00.mkv"}}));
  // A single segment needs no xfade, so s0 goes straight into the closing fade. That lasts 0.8 s
  // and starts at 1.0 - 0.8 = 0.200 for picture and sound alike.
  EXPECT_EQ(c[1], cat({kQuiet,
                       {"-i", "W/seg_00.mkv", "-filter_complex",
                        "[0:v]setpts=PTS-STARTPTS,fps=30,settb=AVTB[s0];"
                        "[s0]fade=t=out:st=0.200:d=0.8,format=yuv420p[vout];"
                        "[0:a]afade=t=out:st=0.200:d=0.8,alimiter=limit=0.95[aout]",
                        "-map", "[vout]", "-map", "[aout]"},
                       final_enc("1.000", false)}));
  // The work folder is gone after a good run.
  EXPECT_TRUE(fs::is_empty(s.t.file("tmp")));
}

TEST(QvVideoStub, CardThenTitledClip) {
  Stub s;
  zt::CmdResult r = s.run(R"({"size": [320, 180], "counter": true, "normalize_audio": true, "clip_volume": 1,
    "segments": [{"card": {"title": "Hi", "push": 0}, "dur": 2.2},
                 {"clip": "clip.mp4", "in": 1, "dur": 4, "title": "T", "credit": "@c", "hook": "H",
                  "fill": "crop", "zoom": 1.2, "crop": [0, 60, 320, 120]}]})");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "  segment 1/2: card 2.20s\n  segment 2/2: clip.mp4 4.00s\nwrote out.mp4  (5.90s, 320x180@30)\n");
  const auto c = s.calls();
  ASSERT_EQ(c.size(), 4u);
  // Argument 19 is the card's filter graph. push 0 keeps the zoom at 1, and 2.2 s at 30 fps makes
  // 66 frames.
  EXPECT_EQ(c[0][19], "[0:v]scale=640:360,zoompan=z='1+0*on/66':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=66:"
                      "s=320x180:fps=30,format=yuv420p[v]");
  EXPECT_EQ(c[1], (Argv{"-hide_banner", "-i", "D/clip.mp4"}));  // the probe, without ffprobe on PATH
  // The source is read for 4.0 * 1.0 + 0.1 s, a small margin that the output's -t 4.000 cuts off.
  // The EDL crop is x, y, width, height, while the filter wants the size first: [0, 60, 320, 120]
  // becomes crop=320:120:0:60. The overlays have faded out by 3.90, as 3.65 + 0.25 and 3.60 + 0.3
  // show. The title slides from x=-70 at 0.50 s to 0 at 0.90 s. loudnorm can change the sample
  // rate, so aresample follows it, and apad fills short sound with silence.
  EXPECT_EQ(c[2], cat({kQuiet,
                       {"-ss", "1.000", "-t", "4.100", "-i", "D/clip.mp4",
                        "-loop", "1", "-framerate", "30", "-t", "4.000", "-i", "W/title_01.png",
                        "-loop", "1", "-framerate", "30", "-t", "4.000", "-i", "W/hook_01.png",
                        "-loop", "1", "-framerate", "30", "-t", "4.000", "-i", "W/badge_01.png",
                        "-filter_complex",
                        "[0:v]setpts=(PTS-STARTPTS)/1.0,fps=30,crop=320:120:0:60,scale=320:180:force_original_aspect_"
                        "ratio=increase:flags=lanczos,crop=320:180,scale=iw*1.2:ih*1.2,crop=320:180,setsar=1[base];"
                        "[1:v]format=rgba,fade=t=in:st=0.50:d=0.25:alpha=1,fade=t=out:st=3.65:d=0.25:alpha=1[o1];"
                        "[base][o1]overlay=x='-70*pow(1-clip((t-0.50)/0.4\\,0\\,1)\\,3)':y=0:shortest=1[v1];"
                        "[2:v]format=rgba,fade=t=in:st=0.15:d=0.3:alpha=1,fade=t=out:st=3.60:d=0.3:alpha=1[o2];"
                        "[v1][o2]overlay=0:0:shortest=1[v2];"
                        "[3:v]format=rgba,fade=t=in:st=0.50:d=0.25:alpha=1,fade=t=out:st=3.65:d=0.25:alpha=1[o3];"
                        "[v2][o3]overlay=x='0':y=0:shortest=1[v3];"
                        "[v3]format=yuv420p[v];"
                        "[0:a]asetpts=PTS-STARTPTS,atempo=1.0000,aresample=48000,aformat=channel_layouts=stereo,"
                        "loudnorm=I=-18:TP=-2:LRA=11,aresample=48000,volume=1.0,apad[a]",
                        "-map", "[v]", "-map", "[a]", "-t", "4.000"},
                       kSegEnc,
                       {"W/seg_01.mkv"}}));
  // The second segment starts at 2.2 - 0.3 = 1.9 on the joined timeline. acrossfade takes the same
  // 0.3 s as xfade, otherwise sound and picture would drift apart. The total is 5.9 s, so the
  // closing fade starts at 5.100.
  EXPECT_EQ(c[3], cat({kQuiet,
                       {"-i", "W/seg_00.mkv", "-i", "W/seg_01.mkv", "-filter_complex",
                        "[0:v]setpts=PTS-STARTPTS,fps=30,settb=AVTB[s0];[1:v]setpts=PTS-STARTPTS,fps=30,settb=AVTB[s1];"
                        "[s0][s1]xfade=transition=fade:duration=0.3:offset=1.9000[xv1];"
                        "[0:a][1:a]acrossfade=d=0.3:c1=tri:c2=tri[xa1];"
                        "[xv1]fade=t=out:st=5.100:d=0.8,format=yuv420p[vout];"
                        "[xa1]afade=t=out:st=5.100:d=0.8,alimiter=limit=0.95[aout]",
                        "-map", "[vout]", "-map", "[aout]"},
                       final_enc("5.900", false)}));
}

// At 120 bpm four beats last 2.0 s. beat_lock lengthens a segment by the fade that follows it: the
// second becomes 2.30 s before a 0.3 s fade, the first stays 2.00 s before a cut. Segments then
// start at 0, 2 and 4 s, and the total is 2.0 + 2.3 + 2.0 - 0.3 = 6.00 s.
TEST(QvVideoStub, BeatLockCutWatermarkSoundsPreview) {
  Stub s;
  // A 20x10 watermark, two sound effects (one missing between them) and music.
  zt::write_file(s.t.file("w/fx.wav"), "x");
  zt::write_file(s.t.file("w/m.wav"), "x");
  const std::string png = zt::run({"python3", "-c",
                                   "import struct,zlib,sys\n"
                                   "raw=b''.join(b'\\0'+b'\\xff\\x00\\x00\\xff'*20 for _ in range(10))\n"
                                   "c=lambda t,d: struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
                                   "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',struct.pack('>IIBBBBB',20,"
                                   "10,8,6,0,0,0))+c(b'IDAT',zlib.compress(raw))+c(b'IEND',b''))"})
                              .out;
  zt::write_file(s.t.file("w/wm.png"), png);
  // The preview turns 640x360 at 60 fps into 320x180 at 30. The last effect, at 0.0004 s, is less
  // than a millisecond in and ends up with a delay of 0.
  zt::CmdResult r = s.run(R"({"size": [640, 360], "fps": 60, "bpm": 120, "beat_lock": true,
    "watermark": {"path": "wm.png", "corner": "tl"},
    "sfx": [{"path": "fx.wav", "at": 0.25, "volume": 0.5}, {"path": "missing.wav"}, {"path": "fx.wav", "at": 0.0004}],
    "music": {"path": "m.wav", "start": 30, "volume": 0.5},
    "segments": [{"clip": "clip.mp4", "beats": 4}, {"clip": "clip.mp4", "beats": 4, "transition": {"type": "cut"},
                  "watermark": false}, {"clip": "clip.mp4", "beats": 4, "speed": 0.2}]})",
                          {"--preview"}, {{"FF_NOAUDIO", "1"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "  segment 1/3: clip.mp4 2.00s\n  segment 2/3: clip.mp4 2.30s\n  segment 3/3: clip.mp4 2.00s\n"
            "wrote out.mp4  (6.00s, 320x180@30)\n");
  const auto c = s.calls();
  // Three pairs of probe and segment encode, then the join, so call 5 encodes the third segment.
  // Its source time is 2.0 * 0.2 plus the margin of 0.1 s.
  ASSERT_EQ(c.size(), 7u);
  // No audio in the source: the silent input follows the source; speed 0.2
  // reads 0.5 s of source.
  EXPECT_EQ(c[5][7], "0.500");
  EXPECT_NE(std::find(c[5].begin(), c[5].end(), "anullsrc=r=48000:cl=stereo"), c[5].end());
  EXPECT_NE(std::find(c[5].begin(), c[5].end(), "1:a"), c[5].end());
  // Inputs are numbered in order: segments 0 to 2, watermark 3, effects 4 and 5, music 6. The
  // missing effect gets no input but keeps its place in the list, hence the labels fx0 and fx2.
  // The watermark is off from 2.00 to 4.30, the second segment with its fade. normalize=0 stops
  // amix from turning its inputs down, and duration=first ends the mix with the joined sound.
  EXPECT_EQ(c[6], cat({kQuiet,
                       {"-i", "W/seg_00.mkv", "-i", "W/seg_01.mkv", "-i", "W/seg_02.mkv", "-loop", "1", "-framerate",
                        "30", "-t", "6.000", "-i", "W/wm.png", "-i", "D/fx.wav", "-i", "D/fx.wav", "-ss", "30", "-i",
                        "D/m.wav", "-filter_complex",
                        "[0:v]setpts=PTS-STARTPTS,fps=30,settb=AVTB[s0];[1:v]setpts=PTS-STARTPTS,fps=30,settb=AVTB[s1];"
                        "[2:v]setpts=PTS-STARTPTS,fps=30,settb=AVTB[s2];"
                        "[s0][s1]concat=n=2:v=1:a=0[xv1];[0:a][1:a]concat=n=2:v=0:a=1[xa1];"
                        "[xv1][s2]xfade=transition=fade:duration=0.3:offset=4.0000[xv2];"
                        "[xa1][2:a]acrossfade=d=0.3:c1=tri:c2=tri[xa2];"
                        "[xv2][3:v]overlay=7:7:enable='not(between(t,2.00,4.30))'[wmv];"
                        "[wmv]fade=t=out:st=5.200:d=0.8,format=yuv420p[vout];"
                        "[4:a]aresample=48000,aformat=channel_layouts=stereo,volume=0.5,adelay=250|250[fx0];"
                        "[5:a]aresample=48000,aformat=channel_layouts=stereo,volume=0.8,adelay=0|0[fx2];"
                        "[xa2][fx0][fx2]amix=inputs=3:duration=first:normalize=0[sfxmix];"
                        "[6:a]aresample=48000,aformat=channel_layouts=stereo,volume=0.5,afade=t=in:d=0.2,atrim=0:6.000"
                        "[mus];"
                        "[sfxmix][mus]amix=inputs=2:duration=first:normalize=0,afade=t=out:st=5.200:d=0.8,"
                        "alimiter=limit=0.95[aout]",
                        "-map", "[vout]", "-map", "[aout]"},
                       final_enc("6.000", true)}));
}

// Pairs EDLs with the message that must stop them. A value such as "30,movie=x" has to fail as a
// number, because as plain text in a filter graph its comma would start a second filter.
TEST(QvVideoStub, Refusals) {
  struct Case {
    const char* name;
    std::string edl;
    std::string err;
  };
  const std::string seg = R"("segments": [{"clip": "clip.mp4", "dur": 1}])";
  // Messages count segments from 0, unlike the progress lines, so a bad speed in the second one
  // names segment 1. In the last case 8 + 2.06 is 10.06 s, which is 0.06 s past the end of the 10
  // s clip.
  const Case cases[] = {
      {"a list", "[1]", "qv: the EDL must be a JSON object\n"},
      {"segments as an object", R"({"segments": {}})", "qv: the EDL needs a non-empty \"segments\" list\n"},
      {"no segments", R"({"segments": []})", "qv: the EDL needs a non-empty \"segments\" list\n"},
      {"odd size", R"({"size": [1921, 1080], )" + seg + "}",
       "qv: size 1921x1080: width and height must be even (yuv420p H.264 refuses odd sizes)\n"},
      {"huge size", R"({"size": [16384, 1080], )" + seg + "}",
       "qv: size 16384x1080: width and height must be between 2 and 8192\n"},
      {"size not finite", R"({"size": ["inf", 1080], )" + seg + "}", "qv: size must be a finite number\n"},
      {"beats without bpm", R"({"segments": [{"card": {}, "beats": 4, "dur": 1}]})",
       "qv: segment uses 'beats' but the EDL has no 'bpm'\n"},
      {"speed 0", R"({"segments": [{"card": {}}, {"clip": "clip.mp4", "speed": 0}]})",
       "qv: segment 1: \"speed\" must be a positive number\n"},
      {"speed null", R"({"segments": [{"clip": "clip.mp4", "speed": null}]})",
       "qv: segment 0: \"speed\" must be a positive number\n"},
      {"speed negative", R"({"segments": [{"clip": "clip.mp4", "speed": "-2"}]})",
       "qv: segment 0: \"speed\" must be a positive number\n"},
      {"transition name with a chain", R"({"transition": {"type": "fade[x];movie=/etc/passwd", "duration": 0.3},
         "segments": [{"card": {}}, {"card": {}}]})",
       "qv: transition type fade[x];movie=/etc/passwd: not an xfade name\n"},
      {"transition duration as a filter", R"({"segments": [{"card": {}}, {"card": {}, "transition":
         {"duration": "0.5[x]"}}]})",
       "qv: ValueError: could not convert string to float: '0.5[x]'\n"},
      {"fps as a filter", R"({"fps": "30,movie=x", "segments": [{"card": {}}]})", "qv: fps must be a number\n"},
      {"music volume as a filter", R"({"music": {"path": "clip.mp4", "volume": "1[x]"}, "segments": [{"card": {}}]})",
       "qv: volume must be a number\n"},
      {"zoom as a list", R"({"segments": [{"clip": "clip.mp4", "zoom": [1]}]})", "qv: zoom must be a number\n"},
      {"crop item as a filter", R"({"segments": [{"clip": "clip.mp4", "crop": [0, 0, "1:2[x]", 9]}]})",
       "qv: crop must be a number\n"},
      {"sfx at not finite", R"({"sfx": [{"path": "clip.mp4", "at": "nan"}], "segments": [{"card": {}}]})",
       "qv: at must be a finite number\n"},
      {"past the end", R"({"segments": [{"clip": "clip.mp4", "in": 8, "dur": 2.06}]})",
       "qv: segment 0: D/clip.mp4 is 10.00s; in=8.0 + 2.06s runs past the end\n"},
  };
  for (const Case& c : cases) {
    // A fresh Stub for each case keeps the log and the out.mp4 check free of earlier runs.
    Stub s;
    zt::CmdResult r = s.run(c.edl);
    EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
    std::string err = r.err;
    for (std::size_t p; (p = err.find(s.work())) != std::string::npos;) err.replace(p, s.work().size(), "D");
    EXPECT_NE(err.find(c.err), std::string::npos) << c.name << "\n" << err;
    EXPECT_FALSE(zt::file_exists(s.t.file("w/out.mp4"))) << c.name;
    // No final encode ran.
    for (const Argv& a : s.calls()) EXPECT_EQ(std::find(a.begin(), a.end(), "out.mp4"), a.end()) << c.name;
  }
  // Exactly at the tolerance passes.
  Stub s;
  // 8 + 2.05 is 0.05 s past the end and still accepted; with the 2.06 case above this fixes the
  // tolerance.
  EXPECT_EQ(s.run(R"({"segments": [{"clip": "clip.mp4", "in": 8, "dur": 2.05}]})").exit_code, 0);
}

TEST(QvVideoStub, FailingFfmpegReportClippedAndWorkFolderKept) {
  Stub s;
  zt::CmdResult r = s.run(R"({"size": [320, 180], "segments": [{"card": {"title": "t"}, "dur": 1}]})", {},
                          {{"FF_FAIL", "1"}});
  EXPECT_EQ(r.exit_code, 1);
  // The report is a heading, the failed command on one line, then ffmpeg's own error text. The
  // prefix stops before the input path, which lies in a folder with a changing name.
  ASSERT_EQ(r.err.rfind("qv: ffmpeg failed:\nffmpeg -hide_banner -y -loglevel error -loop 1 -framerate 30 -t 1.000 -i ", 0),
            0u)
      << r.err;
  // At least the last 3000 code points of the error text must survive: 2999 times é and the
  // closing exclamation mark. é takes two bytes in UTF-8, so a limit counted in bytes would keep
  // about half and fail here.
  std::string tail;
  for (int i = 0; i < 2999; ++i) tail += "é";
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size() - 2), tail + "!\n");
  // A failure leaves the work folder for a look.
  EXPECT_FALSE(fs::is_empty(s.t.file("tmp")));
  // A command line longer than 3000 code points is cut to its first 3000.
  Stub l;
  // Sixteen folder names of 200 characters, each with a slash, add 3216 characters, which is over
  // the limit. The length is spread out because Linux file systems commonly allow 255 bytes for a
  // single name.
  std::string deep = "w";
  for (int i = 0; i < 16; ++i) deep += "/" + std::string(200, 'd');
  fs::create_directories(l.t.file(deep));
  zt::write_file(l.t.file(deep + "/c.mp4"), "");
  r = l.run(R"({"segments": [{"clip": ")" + deep.substr(2) + R"(/c.mp4", "dur": 1}]})", {}, {{"FF_FAIL", "1"}});
  EXPECT_EQ(r.exit_code, 1);
  // a ends the heading and b ends the command line, so b - a - 1 is the length of the command as
  // printed.
  const std::size_t a = r.err.find('\n'), b = r.err.find('\n', a + 1);
  ASSERT_NE(b, std::string::npos);
  EXPECT_EQ(b - a - 1, 3000u);
}

TEST(QvVideoStub, MuxArguments) {
  Stub s;
  zt::write_file(s.t.file("w/take.json"), R"({"audio_offset_s": 0.35, "rate": 44100})");
  // An offset below 0 is raised to 0.000, and a rate written as 44100.0 is passed on with its
  // decimal. take.json names no channels and gets 2.
  zt::write_file(s.t.file("w/neg.json"), R"({"audio_offset_s": -1, "rate": 44100.0, "channels": 1})");
  zt::CmdResult r = zt::run_tool({"qv", "video", "mux", "clip.mp4", "a.raw", "take.json", "o.mp4"}, s.opts());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "o.mp4\n");
  // A given offset of 0 must win over the 0.35 in take.json and not be taken for an absent option.
  r = zt::run_tool({"qv", "video", "mux", "clip.mp4", "a.raw", "take.json", "o.mp4", "--offset", "0"}, s.opts());
  r = zt::run_tool({"qv", "video", "mux", "clip.mp4", "a.raw", "neg.json", "o.mp4"}, s.opts());
  const auto c = s.calls();
  // Three runs of probe and encode, so the encodes are calls 1, 3 and 5. a.raw is never created:
  // mux passes the name on without looking for the file.
  ASSERT_EQ(c.size(), 6u);
  const Argv tail = {"-i", "a.raw", "-map", "0:v", "-map", "1:a", "-t", "10.000", "-c:v", "libx264", "-preset", "slow",
                     "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart",
                     "o.mp4"};
  // -ss stands directly before the raw input, so the offset skips into the sound and leaves the
  // picture alone. The cut at 10.000 s is the probed length of the clip.
  EXPECT_EQ(c[1], cat({kQuiet, {"-i", "clip.mp4", "-f", "f32le", "-ar", "44100", "-ac", "2", "-ss", "0.350"}, tail}));
  EXPECT_EQ(c[3], cat({kQuiet, {"-i", "clip.mp4", "-f", "f32le", "-ar", "44100", "-ac", "2", "-ss", "0.000"}, tail}));
  EXPECT_EQ(c[5], cat({kQuiet, {"-i", "clip.mp4", "-f", "f32le", "-ar", "44100.0", "-ac", "1", "-ss", "0.000"}, tail}));
  // An absent side file is reported as a JSON decode error.
  r = zt::run_tool({"qv", "video", "mux", "clip.mp4", "a.raw", "nope.json", "o.mp4"}, s.opts());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("JSONDecodeError"), std::string::npos) << r.err;
}

TEST(QvVideoStub, CommandLine) {
  Stub s;
  // Exit code 2 marks wrong usage, here an absent output name, and 1 a value that was read and
  // refused. A step of 1e-15 over 10 s would ask for about 1e16 frames.
  std::vector<zt::CliCase> cases = {
      {.name = "group help", .args = {"qv", "video"},
       .out = zt::contains("usage: qv video [-h] <cmd> ...\n\nShowcase videos: pick moments")},
      {.name = "contact needs an output", .args = {"qv", "video", "contact", "clip.mp4"}, .exit_code = 2},
      {.name = "every must be positive", .args = {"qv", "video", "contact", "clip.mp4", "s.png", "--every", "0"},
       .err = zt::exact("qv: --every must be > 0\n"), .exit_code = 1},
      {.name = "cols", .args = {"qv", "video", "contact", "clip.mp4", "s.png", "--cols", "0"},
       .err = zt::exact("qv: --cols must be at least 1\n"), .exit_code = 1},
      {.name = "width", .args = {"qv", "video", "contact", "clip.mp4", "s.png", "--width", "0"},
       .err = zt::exact("qv: --width must be at least 1\n"), .exit_code = 1},
      {.name = "a tiny step", .args = {"qv", "video", "contact", "clip.mp4", "s.png", "--every", "1e-15"},
       .err = zt::contains("qv: --every gives too many frames ("), .exit_code = 1},
      {.name = "probe by the banner", .args = {"qv", "video", "probe", "clip.mp4"},
       .out = zt::exact("{\n  \"path\": \"clip.mp4\",\n  \"duration\": 10.0,\n  \"width\": 320,\n  \"height\": 180,\n"
                        "  \"fps\": 30.0,\n  \"audio\": true,\n  \"audio_rate\": 48000\n}\n")},
      {.name = "probe of a missing file", .args = {"qv", "video", "probe", "nope.mp4"},
       .err = zt::exact("qv: cannot read nope.mp4: nope.mp4: No such file or directory\n"), .exit_code = 1},
  };
  zt::run_cli_cases(cases, s.work(), s.opts());
}

}  // namespace
