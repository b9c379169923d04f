// master-edit/probe through the real binary (generated clips, stand-in
// ffmpeg builds, a machine without ffmpeg), and its report, notes and
// capability readers as tables.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "tests/tools/edit/media_fx.h"
#include "tools/vevazizov_edit/media.h"
#include "tools/vevazizov_edit/probe_tool.h"

namespace {

using namespace vevazizov::master_mk;
using vevazizov::master_probe::describe;
using vevazizov::master_probe::describe_doctor;
using vevazizov::master_probe::notes_for;
using vove::Val;
using zt::CliCase;
using zt::contains;
using zt::exact;

// A stand-in ffmpeg: answers the listing questions from files beside it and
// counts its runs in ./runs.
std::string fake_ffmpeg(const std::string& dir, const std::string& version, bool libass) {
  // The answers lie in files, so a test can rewrite version.txt later and the same script gives
  // the new answer.
  zt::write_file(dir + "/version.txt", version);
  // The two legend lines are shaped much like filter rows but have "=" where a name would stand; a
  // reader that took them in would fail the exact set comparison in CapabilityQueriesAskOnce.
  zt::write_file(dir + "/filters.txt",
                 std::string("Filters:\n  T.. = Timeline support\n  ... = legend only\n") +
                     (libass ? " ... ass               V->V       Render ASS subtitles.\n" : "") +
                     " ... acrossfade        AA->A      Cross fade two input audio streams.\n"
                     " ... alimiter          A->A       Audio lookahead limiter.\n");
  zt::write_file(dir + "/encoders.txt", "Encoders:\n ------\n V....D libx264   H.264\n A....D aac  AAC\n");
  // The options list level_in and no latency, which is what leads the doctor to report that
  // alimiter has no latency option.
  zt::write_file(dir + "/alimiter.txt", "alimiter AVOptions:\n  level_in          <double>     ..F.A...... input\n");
  // The script looks at its second argument, so the question has to come right after one leading
  // option. It logs the run before choosing an answer, so an unknown question is counted too. For
  // a filter other than alimiter, -h prints nothing and still exits 0. It needs dirname and cat,
  // so a test that replaces PATH has to keep the system folders in it.
  return edit_fx::script(dir + "/ffmpeg",
                         "d=$(dirname \"$0\"); echo x >> \"$d/runs\"\n"
                         "case \"$2\" in -version) cat \"$d/version.txt\";; -filters) cat \"$d/filters.txt\";;\n"
                         "-encoders) cat \"$d/encoders.txt\";; -h) [ \"$3\" = filter=alimiter ] && cat \"$d/alimiter.txt\";;\n"
                         "esac; exit 0");
}

TEST(EditProbeTool, CapabilityQueriesAskOnce) {
  zt::TempDir d;
  const std::string ff = fake_ffmpeg(d.path, "ffmpeg version n6.1.1 Copyright\nmore\n", false);
  setenv("EDIT_FFMPEG", ff.c_str(), 1);
  struct V {
    std::string line;
    std::string want;
  };
  // Major and minor are kept and the rest is dropped: n6.1.1 loses its leading n and its last part
  // and becomes 6.1. A build named by a commit, N-113029-gabcdef, has no release number and gives
  // no value, as does empty output.
  for (const V& c : std::vector<V>{{"ffmpeg version 7.1 Copyright", "7.1"},
                                   {"ffmpeg version n6.1.1 Copyright", "6.1"},
                                   {"ffmpeg version 6.1.1-3ubuntu5 Copyright", "6.1"},
                                   {"ffmpeg version 7.0.2 more", "7.0"},
                                   {"ffmpeg version N-113029-gabcdef Copyright", "none"},
                                   {"", "none"}}) {
    // Without a fresh cache the first row's version would answer for the rows after it.
    cache() = Cache{};
    zt::write_file(d.file("version.txt"), c.line.empty() ? "" : c.line + "\n");
    auto v = ffmpeg_version();
    EXPECT_EQ(v ? std::to_string(v->first) + "." + std::to_string(v->second) : "none", c.want) << c.line;
    // The whole first line is kept beside the parsed numbers, without its newline, even when no
    // version could be read from it.
    EXPECT_EQ(cache().version_line, c.line);
  }
  cache() = Cache{};
  // The table above has already logged runs, so the count starts again from nothing.
  zt::write_file(d.file("runs"), "");
  ffmpeg_version();
  ffmpeg_version();
  EXPECT_EQ(ffmpeg_filters(), (std::set<std::string>{"acrossfade", "alimiter"}));
  EXPECT_EQ(ffmpeg_encoders(), (std::set<std::string>{"libx264", "aac"}));
  EXPECT_EQ(filter_options("alimiter"), (std::set<std::string>{"level_in"}));
  // An unknown filter gives an empty set, not an error.
  EXPECT_TRUE(filter_options("nosuch").empty());
  ffmpeg_filters();
  ffmpeg_encoders();
  filter_options("alimiter");
  filter_options("nosuch");
  // Five lines for nine calls: version, filters, encoders, the alimiter options and the nosuch
  // options, asked once apiece. The empty answer for nosuch has to be remembered as well, or its
  // second call would add a sixth line.
  EXPECT_EQ(zt::read_file(d.file("runs")), "x\nx\nx\nx\nx\n");
  cache() = Cache{};
  unsetenv("EDIT_FFMPEG");
}

TEST(EditProbeTool, ReportAndNotes) {
  Val rec = vove::loads(R"({"path": "/w/a.mp4", "format": "mov", "duration": 61.235, "size": 1250000,
    "video": {"codec": "h264", "display_width": 1920, "display_height": 1080, "rotation": 90, "fps": 29.97002997002997,
              "vfr": true, "hdr": true, "pix_fmt": "yuv420p10le", "bit_depth": 10, "r_frame_rate": "60/1",
              "avg_frame_rate": "2997/100"},
    "audio": {"codec": "aac", "sample_rate": 48000, "channels": 1, "channel_layout": "mono"},
    "audio_streams": [{}, {}, {}]})");
  // describe prints the notes and loudness it finds in the record and does not work them out, so
  // both are attached first. The three audio streams can be empty objects because the note needs
  // just their number.
  rec.d->set("notes", notes_for(rec));
  rec.d->set("loudness", vove::loads(R"({"integrated_lufs": null, "lra_lu": null, "true_peak_dbtp": -1.0})"));
  // 61.235 has no exact binary form and prints as 61.23. Null loudness values print as None while
  // the line itself stays. The display size is the size after rotation, so 1920x1080 appears
  // unchanged in the video line and in the rotation note, and the rate 60/1 is shortened to 60 in
  // the frame rate note.
  EXPECT_EQ(describe(rec),
            "/w/a.mp4\n"
            "  container mov, 61.23 s, 1.2 MB\n"
            "  video  h264 1920x1080 @ 29.97 fps (VFR), yuv420p10le, 10-bit, HDR\n"
            "  audio  aac 48000 Hz, 1 ch (mono)\n"
            "  loudness None LUFS integrated, true peak -1.0 dBTP, range None LU\n"
            "  note: mono audio: fine for voice; finish keeps it mono unless a music bed is added\n"
            "  note: 3 audio streams: tools use the first (--audio-stream to change)\n"
            "  note: rotation 90 deg: displays as 1920x1080 (ffmpeg rotates automatically)\n"
            "  note: variable frame rate (avg 2997/100 vs 60/1): deadspace renders constant 60 fps\n"
            "  note: HDR (HLG/PQ) footage: tools keep it 10-bit HEVC; motion engines that render SDR need one SDR "
            "conversion first, done once, not per step\n"
            "  note: aspect 1920x1080 is not 9:16: reframe for Reels/TikTok/Shorts (finish --fit cover|contain)");
  // Stereo sound and no rotation, HDR or variable rate leave the aspect note as the one that can
  // appear, so the count tells whether it did.
  auto aspect_notes = [](int w, int h) {
    Val r = vove::loads("{\"audio\": {\"channels\": 2}, \"video\": {\"display_width\": " + std::to_string(w) +
                        ", \"display_height\": " + std::to_string(h) + "}}");
    return notes_for(r).l->size();
  };
  EXPECT_EQ(aspect_notes(1080, 1920), 0u);
  // Near misses are tolerated: 1088/1920 is 0.567 and 608/1080 is 0.563, against 0.5625 for 9:16.
  // The next case, 1080/1350, is 0.8 and gets the note.
  EXPECT_EQ(aspect_notes(1088, 1920), 0u);
  EXPECT_EQ(aspect_notes(608, 1080), 0u);
  EXPECT_EQ(aspect_notes(1080, 1350), 1u);
  // A width of zero means no usable size, so no note is made about its shape.
  EXPECT_EQ(aspect_notes(0, 1920), 0u);
  // A record with most keys absent must still print: missing text becomes None, missing numbers
  // become 0, and there is no audio or loudness line. The rate 0.0001 rounds to two decimals and
  // loses its trailing zeros, which leaves "0".
  Val bare = vove::loads(R"({"video": {"fps": 0.0001, "display_width": 1080, "display_height": 1920}, "notes": []})");
  EXPECT_EQ(describe(bare), "None\n  container None, 0.00 s, 0.0 MB\n  video  None 1080x1920 @ 0 fps, None, 0-bit");
  // With an error in place of the ffmpeg details, the filter and encoder lines are left out. Node
  // 18 is found but too old, which reads differently from no node at all.
  Val doc = vove::loads(R"({"engine": "E", "platform": "P", "ffmpeg": {"error": "gone"}, "whisper_cpp": null,
                            "node": "v18.19.0", "hyperframes_ready": false})");
  EXPECT_EQ(describe_doctor(doc),
            "E on P\nffmpeg: MISSING (gone)\nwhisper.cpp: not found (captions needs --words, or install whisper.cpp so "
            "whisper-cli is on PATH)\nnode v18.19.0: HyperFrames needs Node 22+");
}

TEST(EditProbeTool, CommandLine) {
  zt::TempDir fx;
  edit_fx::rotated_clip(fx.path);
  edit_fx::tone_wav(fx.path);
  // A clip with a video stream alone, for the case that asks for loudness where there is no sound
  // to measure.
  edit_fx::ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=64x64:r=10", "-c:v", "libx264", "-preset", "ultrafast",
                   fx.path + "/silent.mp4"});
  const std::string phone = fx.path + "/phone.mp4", tone = fx.path + "/tone.wav", silent = fx.path + "/silent.mp4";
  zt::TempDir ffd;
  const std::string fake = fake_ffmpeg(ffd.path, "ffmpeg version 6.1.1-3ubuntu5 Copyright\n", false);
  zt::TempDir bin;  // node 22 and npx, nothing else
  // These bodies need nothing beyond the shell's own commands, so they still run when PATH holds
  // this folder alone.
  edit_fx::script(bin.path + "/node", "echo v22.3.0");
  edit_fx::script(bin.path + "/npx", "true");
  zt::TempDir quiet;  // a node that prints nothing on either stream
  edit_fx::script(quiet.path + "/node", "exit 0");
  // PATH leads to no ffmpeg or ffprobe here. The whisper path need not exist: a value in
  // EDIT_WHISPER is reported as given.
  std::vector<std::pair<std::string, std::string>> bare_env = {{"PATH", bin.path}, {"EDIT_WHISPER", "/opt/w/whisper-cli"}};
  std::vector<CliCase> cases = {
      {.name = "no arguments",
       .args = {"master-edit/probe"},
       .err = exact("usage: probe [-h] [--doctor] [--loudness] [--json] [files ...]\nprobe: error: give a media file or --doctor\n"),
       .exit_code = 2},
      {.name = "one file as text",
       .args = {"master-edit/probe", tone},
       .out = exact(tone + "\n  container wav, 6.00 s, 0.2 MB\n  audio  pcm_s16le 16000 Hz, 1 ch\n"
                    "  note: mono audio: fine for voice; finish keeps it mono unless a music bed is added\n")},
      {.name = "one file as JSON is the bare record",
       .args = {"master-edit/probe", "--json", phone},
       .out = contains("{\n  \"path\": \"" + phone + "\",\n  \"format\": \"mov,mp4,m4a,3gp,3g2,mj2\",")},
      {.name = "two files are wrapped", .args = {"master-edit/probe", "--json", tone, tone}, .out = contains("{\n  \"files\": [\n    {\n      \"path\": ")},
      {.name = "loudness on a file without audio",
       .args = {"master-edit/probe", "--loudness", "--json", silent},
       .out = contains("\"notes\": [\n    \"no audio stream: dead-space cutting and transcription need audio\",")},
      {.name = "missing second file prints nothing",
       .args = {"master-edit/probe", tone, "gone.mp4"},
       .out = exact(""),
       .err = exact("error: file not found: gone.mp4\n"),
       .exit_code = 2},
      {.name = "doctor with a thin ffmpeg",
       .args = {"master-edit/probe", "--doctor"},
       .out = contains("ffmpeg: ffmpeg version 6.1.1-3ubuntu5 Copyright (" + fake + ")\n"
                       "  filters missing: ass, subtitles, drawtext, silencedetect, loudnorm, ebur128, rotate, crop, "
                       "zscale, tonemap\n  captions: no libass, so captions --burn cannot burn in here; use the "
                       "HyperFrames route or a libass ffmpeg (see SKILL.md)\n  alimiter has no latency option: finish "
                       "compensates the 5 ms delay itself\n  encoders missing: libx265, libmp3lame, libopus\n"
                       "whisper.cpp: /opt/w/whisper-cli\nnode v22.3.0: ok for HyperFrames\n"),
       .env = {{"PATH", bin.path + ":/usr/bin:/bin"}, {"EDIT_FFMPEG", fake}, {"EDIT_FFPROBE", "/x/ffprobe"}, {"EDIT_WHISPER", "/opt/w/whisper-cli"}}},
      {.name = "doctor without ffmpeg",
       .args = {"master-edit/probe", "--doctor", "--json"},
       .out = contains("  \"ffmpeg\": {\n    \"error\": \"ffmpeg not found on PATH. Install ffmpeg first"),
       .exit_code = 3,
       .env = bare_env},
      {.name = "a silent node counts as none",
       .args = {"master-edit/probe", "--doctor"},
       .out = contains("\nnode: not found (HyperFrames and Remotion need Node; HyperFrames needs 22+)\n"),
       .exit_code = 3,
       .env = {{"PATH", quiet.path}}},
      {.name = "doctor and a file without ffprobe", .args = {"master-edit/probe", "--doctor", tone}, .out = exact(""),
       .err = contains("error: ffprobe not found on PATH."), .exit_code = 3, .env = bare_env},
  };
  zt::run_cli_cases(cases);
  // The doctor's JSON keys and the real ffmpeg's answers.
  zt::CmdResult r = zt::run_tool({"master-edit/probe", "--doctor", "--json", phone});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Val v = vove::loads(r.out);
  // The number of keys is pinned, so adding or removing one in the doctor's report means changing
  // this line.
  EXPECT_EQ(vove::get(v, "doctor").d->items.size(), 10u);
  // This depends on the machine: the installed ffmpeg must have been built with all five encoders.
  EXPECT_EQ(vove::dumps(vove::get(vove::get(v, "doctor"), "encoders")),
            R"({"libx264": true, "libx265": true, "aac": true, "libmp3lame": true, "libopus": true})");
  EXPECT_TRUE(vove::get(vove::get(v, "doctor"), "alimiter_latency").b);
  // With --doctor even a single file sits in the "files" list, next to "doctor"; without it the
  // lone record is printed bare.
  Val rec = (*vove::get(v, "files").l)[0];
  // The j delimiter is needed because the notes contain a closing bracket followed by a quote,
  // which would end a plain raw string. The clip's 96/160 is 0.6, far enough from 0.5625 to get
  // the aspect note.
  EXPECT_EQ(vove::dumps(vove::get(rec, "notes")),
            R"j(["mono audio: fine for voice; finish keeps it mono unless a music bed is added", )j"
            R"j("rotation 90 deg: displays as 96x160 (ffmpeg rotates automatically)", )j"
            R"j("aspect 96x160 is not 9:16: reframe for Reels/TikTok/Shorts (finish --fit cover|contain)"])j");
}

}  // namespace
