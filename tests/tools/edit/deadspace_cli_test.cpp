// master-edit/deadspace through the real binary on generated recordings: the
// silences found, the EDL, a rendered cut whose length matches the plan, runs
// from a reviewed EDL, word timings, and the refusals (no audio, a bad stream,
// an output that is the input under another name).
#include <gtest/gtest.h>

#include <string>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "tests/tools/edit/media_fx.h"

namespace {

using vove::Val;
using zt::contains;
using zt::exact;

TEST(DeadspaceCli, CutsTheSilencesOfAVideo) {
  zt::TempDir d;
  const std::string in = edit_fx::bursts_clip(d.path);
  const std::string before = zt::read_file(in);
  zt::CmdOptions o;
  o.cwd = d.path;
  zt::CmdResult r = zt::run_tool({"master-edit/deadspace", "bursts.mp4", "--json"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Val sum = vove::loads(r.out);
  // The command was given a bare name, but the summary must report the full path.
  EXPECT_EQ(vove::S(sum, "input"), in);
  EXPECT_EQ(vove::get(sum, "cuts").i, 5);
  EXPECT_EQ(vove::dumps(vove::get(sum, "by_reason")), R"({"silence": 5})");
  EXPECT_TRUE(vove::get(sum, "rendered").b);
  const double kept = vove::get(sum, "output_s").f;
  // The tolerance is about one and a half frames at 30000/1001 fps, since keeps are moved to frame
  // borders.
  EXPECT_NEAR(kept, 7.24, 0.05);
  // Picture and sound are cut by separate filter chains, so each stream is measured on its own; a
  // drift between them would show here.
  EXPECT_NEAR(edit_fx::duration_of(d.file("bursts.cut.mp4"), "v:0"), kept, 0.05);
  EXPECT_NEAR(edit_fx::duration_of(d.file("bursts.cut.mp4"), "a:0"), kept, 0.05);
  Val edl = vove::loads(zt::read_file(d.file("bursts.cut.edl.json")));
  EXPECT_EQ(vove::S(edl, "fps"), "30000/1001");
  const Val& first = (*vove::get(edl, "cuts").l)[0];
  // The text is null because no transcript was given. The apply flag is what a reviewer clears to
  // veto a cut, as the next test does.
  EXPECT_EQ(vove::dumps(first), R"({"start": 1.35, "end": 1.92, "reason": "silence", "text": null, "apply": true})");
  EXPECT_EQ(zt::read_file(in), before);
  // No temporary render is left beside the output.
  zt::CmdResult ls = zt::run({"sh", "-c", "ls -a " + d.path + " | grep -c '^\\.deadspace' || true"});
  // grep -c prints 0 but exits with 1 when nothing matches, hence the "|| true" in the command.
  EXPECT_EQ(ls.out, "0\n");
}

TEST(DeadspaceCli, ReviewedEdlAndTextReport) {
  zt::TempDir d;
  edit_fx::bursts_clip(d.path);
  zt::CmdOptions o;
  o.cwd = d.path;
  // The dry run still writes the EDL, and the rest of this test builds on that file, so this call
  // has to come first.
  ASSERT_EQ(zt::run_tool({"master-edit/deadspace", "bursts.mp4", "--dry-run", "--pace", "tight", "--min-silence", "0"}, o).exit_code, 0);
  EXPECT_FALSE(zt::file_exists(d.file("bursts.cut.mp4")));
  Val edl = vove::loads(zt::read_file(d.file("bursts.cut.edl.json")));
  // The explicit 0 for the minimum silence must survive as 0.0 and not be taken for a missing
  // option that falls back to the pace's own value.
  EXPECT_EQ(vove::dumps(vove::get(edl, "settings")),
            R"({"pace": "tight", "min_silence": 0.0, "pad_before": 0.06, "pad_after": 0.1, "min_cut": 0.1, "crossfade_ms": 30.0, "retakes": "fuzzy"})");
  // Veto the first cut and add one by hand, then render from the list.
  Val cuts = vove::get(edl, "cuts");
  (*cuts.l)[0].d->set("apply", Val(false));
  // The list is shared with edl, so both edits show up when edl is dumped below. The hand-made cut
  // has no text or apply field and integer bounds, and it must still count as applied. Five
  // silences less the vetoed one, plus this cut, give the "manual 1, silence 4" of the report.
  cuts.l->push_back(vove::loads(R"({"start": 0, "end": 1, "reason": "manual"})"));
  zt::write_file(d.file("review.json"), vove::dumps(edl));
  // A plan that keeps nothing is refused with code 2. That includes a keep from 9.999 s to the
  // end, which is too short to hold a whole frame, and in that case no EDL may be written either.
  // A list that is not valid JSON ends with code 1 instead.
  std::vector<zt::CliCase> cases = {
      {.name = "from a reviewed list",
       .args = {"master-edit/deadspace", "bursts.mp4", "--from-edl", "review.json", "-o", "out/talk.mov"},
       .out = contains("deadspace: 5 cuts (manual 1, silence 4), threshold -43.2 dBFS\n"),
       .files_after = {{"out/talk.edl.json", contains("\"reason\": \"manual\"")}}},
      {.name = "report lists the hand cut", .args = {"master-edit/deadspace", "bursts.mp4", "--from-edl", "review.json", "--dry-run"},
       .out = contains("\n           manual 0:00.00-0:01.00  \n")},
      {.name = "a list that cuts everything",
       .args = {"master-edit/deadspace", "bursts.mp4", "--dry-run", "--from-edl", "all.json"},
       .files = {{"all.json", R"({"cuts": [{"start": 0, "end": 10}]})"}},
       .err = exact("error: every second would be cut; check --threshold\n"),
       .exit_code = 2},
      {.name = "a keep inside the last partial frame",
       .args = {"master-edit/deadspace", "bursts.mp4", "--from-edl", "last.json", "--edl", "last.edl.json"},
       .files = {{"last.json", R"({"cuts": [{"start": 0, "end": 9.999}]})"}},
       .err = exact("error: every second would be cut; check --threshold\n"),
       .exit_code = 2,
       .files_after = {{"last.edl.json", zt::absent()}}},
      {.name = "a list with a byte-order mark",
       .args = {"master-edit/deadspace", "bursts.mp4", "--from-edl", "bom.json"},
       .files = {{"bom.json", "\xef\xbb\xbf{}"}},
       .err = contains("JSONDecodeError: Unexpected UTF-8 BOM (decode using utf-8-sig)"),
       .exit_code = 1},
  };
  zt::run_cli_cases(cases, d.path);
  // With -o the EDL takes its folder and stem from the output, so talk.mov gives talk.edl.json
  // beside it.
  Val out_edl = vove::loads(zt::read_file(d.file("out/talk.edl.json")));
  // The tolerance is a little more than one frame, 1001/30000 = 0.0334 s.
  EXPECT_NEAR(edit_fx::duration_of(d.file("out/talk.mov"), "v:0"), vove::get(vove::get(out_edl, "output"), "duration").f, 0.04);
}

TEST(DeadspaceCli, RefusalsLeaveTheInputWhole) {
  zt::TempDir d;
  const std::string in = edit_fx::bursts_clip(d.path);
  // This clip has a picture and no sound, for the "no audio" case.
  edit_fx::ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=64x64:r=10", "-c:v", "libx264", "-preset", "ultrafast", d.file("mute.mp4")});
  const std::string before = zt::read_file(in);
  // The input is named in three ways that differ as strings, so comparing the arguments as typed
  // would not catch them. The EDL path is checked as well as the output path. Stream -1 must be
  // refused and not count from the end of the list.
  std::vector<zt::CliCase> cases = {
      {.name = "output is the input by another name", .args = {"master-edit/deadspace", "bursts.mp4", "-o", "./bursts.mp4"},
       .err = exact("error: output would overwrite the input: ./bursts.mp4\n"), .exit_code = 2},
      {.name = "output is the input by its absolute path", .args = {"master-edit/deadspace", "bursts.mp4", "-o", in},
       .err = contains("error: output would overwrite the input: "), .exit_code = 2},
      {.name = "EDL would replace the input", .args = {"master-edit/deadspace", "bursts.mp4", "--edl", "sub/../bursts.mp4"},
       .err = contains("error: output would overwrite the input: "), .exit_code = 2},
      {.name = "no audio", .args = {"master-edit/deadspace", "mute.mp4"},
       .err = exact("error: no audio stream: dead space is found in the audio. Use a transcript-driven edit or cut by hand.\n"),
       .exit_code = 2},
      {.name = "no such stream", .args = {"master-edit/deadspace", "bursts.mp4", "--audio-stream", "-1"},
       .err = exact("error: there is no audio stream #-1\n"), .exit_code = 2},
      {.name = "missing input", .args = {"master-edit/deadspace", "gone.mp4"}, .err = exact("error: file not found: gone.mp4\n"),
       .exit_code = 2},
      {.name = "unsupported output", .args = {"master-edit/deadspace", "bursts.mp4", "-o", "x.txt"},
       .err = exact("error: unsupported output extension .txt; use .mp4/.mov/.mkv or an audio type\n"), .exit_code = 2,
       .files_after = {{"x.txt", zt::absent()}}},
  };
  zt::run_cli_cases(cases, d.path);
  // The bytes are compared after all the cases, so damage done by any one of them shows here.
  EXPECT_EQ(zt::read_file(in), before);
}

TEST(DeadspaceCli, AudioOnlyWordsAndZeroCrossfade) {
  zt::TempDir d;
  // The tone sounds for the first 1.2 s of every 2 s, which gives five bursts starting at 0, 2, 4,
  // 6 and 8 s. The faint noise keeps the quiet parts from being digital silence.
  edit_fx::ffmpeg({"-f", "lavfi", "-i",
                   "aevalsrc=0.3*sin(2*PI*220*t)*lt(mod(t\\,2)\\,1.2)+0.001*(random(0)-0.5):s=48000:d=10", d.file("talk.flac")});
  // Words: a filler in the second burst and a retake in the third.
  zt::write_file(d.file("talk.words.json"), R"({"words": [
    {"text": "so", "start": 0.1, "end": 0.4}, {"text": "we", "start": 0.5, "end": 0.8},
    {"text": "Um,", "start": 2.1, "end": 2.5}, {"text": "went", "start": 2.6, "end": 3.0},
    {"text": "to", "start": 4.1, "end": 4.4}, {"text": "town", "start": 4.5, "end": 4.9},
    {"text": "to", "start": 6.1, "end": 6.4}, {"text": "town", "start": 6.5, "end": 6.9},
    {"text": "caf\u00e9", "start": 8.1, "end": 8.9}]})");
  zt::CmdOptions o;
  o.cwd = d.path;
  zt::CmdResult r = zt::run_tool({"master-edit/deadspace", "talk.flac", "--transcript", "talk.words.json", "--crossfade-ms", "0"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Filler and retake cuts merge with the silences around them.
  EXPECT_NE(r.out.find("deadspace: 4 cuts (filler 1, retake 1, silence 4)"), std::string::npos) << r.out;
  // The filler cut starts 0.14 s after "we" ends, at 0.94, and stops halfway between "Um," and
  // "went", at 2.55. The retake cut runs from 3.0 + 0.14 = 3.14 to 6.1 - 0.08 = 6.02, so the first
  // "to town" goes and the second stays.
  EXPECT_NE(r.out.find("\n   filler+silence 0:00.94-0:02.55  Um,\n   retake+silence 0:03.14-0:06.02  to town\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  words on the cut timeline: " + d.file("talk.cut.words.json") + "\n"), std::string::npos) << r.out;
  Val edl = vove::loads(zt::read_file(d.file("talk.cut.edl.json")));
  // Without a video stream there is no frame grid, so the EDL has no frame rate.
  EXPECT_TRUE(vove::get(edl, "fps").is_none());
  // A 0 ms crossfade loses no sound at the joins: the cut is exactly as long as the keeps.
  EXPECT_NEAR(edit_fx::duration_of(d.file("talk.cut.flac"), "a:0"), vove::get(vove::get(edl, "output"), "duration").f, 0.002);
  Val words = vove::loads(zt::read_file(d.file("talk.cut.words.json")));
  EXPECT_EQ(vove::S(words, "engine"), "remapped by deadspace");
  // The words file is written as plain ASCII, with the accented letter as a JSON escape.
  EXPECT_NE(zt::read_file(d.file("talk.cut.words.json")).find("caf\\u00e9"), std::string::npos);
}

}  // namespace
