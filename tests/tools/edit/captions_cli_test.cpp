// master-edit/captions through the real binary: a whisper.cpp stand-in that
// logs its arguments and writes whisper.cpp JSON, the transcript cache (also
// refused after a change of model), given word timings, the burn-in with the
// real ffmpeg and with one lacking libass, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "tests/tools/edit/media_fx.h"

namespace {

using vove::Val;
using zt::contains;
using zt::exact;

// Bundles a fake transcriber with its model folder, so the tests can check the arguments passed
// and get the same transcript on every run.
struct Whisper {
  zt::TempDir d;
  std::string bin, models;
  Whisper() {
    // The script appends its arguments to a log beside itself, takes the path after "-of" and
    // writes the JSON there. The six segments cover the awkward cases: "[BLANK_AUDIO]" and the
    // segment without offsets are dropped, and the one without an end is kept, which leaves the 4
    // words expected below. The quoted heredoc marker stops the shell from touching the text.
    bin = edit_fx::script(d.file("bin/whisper-cli"),
                          "echo \"$@\" >> \"$(dirname \"$0\")/log\"\n"
                          "while [ $# -gt 0 ]; do case \"$1\" in -of) shift; base=\"$1\";; esac; shift; done\n"
                          "cat > \"$base.json\" <<'J'\n"
                          "{\"result\": {\"language\": \"de\"}, \"transcription\": [\n"
                          " {\"text\": \" Hello,\", \"offsets\": {\"from\": 0, \"to\": 400}},\n"
                          " {\"text\": \" um\", \"offsets\": {\"from\": 450, \"to\": 600}},\n"
                          " {\"text\": \" world.\", \"offsets\": {\"from\": 620, \"to\": 1000}},\n"
                          " {\"text\": \"[BLANK_AUDIO]\", \"offsets\": {\"from\": 1000, \"to\": 1200}},\n"
                          " {\"text\": \" caf\\u00e9\", \"offsets\": {\"from\": 2000}},\n"
                          " {\"text\": \" late\", \"offsets\": {}}]}\n"
                          "J");
    // Only two models exist, and their content is a dummy because the script never opens them. The
    // refusal for "tiny" relies on its file being absent.
    models = d.file("models");
    zt::write_file(models + "/ggml-small.bin", "model");
    zt::write_file(models + "/ggml-medium.bin", "model");
  }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"EDIT_WHISPER", bin}, {"EDIT_WHISPER_MODELS", models}};
  }
  // The log grows with every run of the script, so a search in it covers earlier calls as well as
  // the latest.
  std::string log() const { return zt::read_file(d.file("bin/log")); }
};

TEST(CaptionsCli, TranscribeCacheAndBurn) {
  Whisper w;
  zt::TempDir d;
  edit_fx::bursts_clip(d.path, "talk.mp4");
  zt::CmdOptions o;
  o.cwd = d.path;
  o.env = w.env();
  // This first run fills the cache that the later ones test. "--device cpu" should arrive as
  // "-ng", and the burn adds a seventh output line.
  zt::CmdResult r = zt::run_tool({"master-edit/captions", "talk.mp4", "--prompt", "Acme, Zed", "--device", "cpu", "--burn", "burned.mp4"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "transcribing with whisper.cpp small...\n");
  EXPECT_EQ(r.out, "captions: 2 phrases from 4 words\n  words: " + d.file("talk.words.json") + "\n  phrases: " +
                       d.file("talk.phrases.txt") + "\n  srt: " + d.file("talk.srt") + "\n  ass: " + d.file("talk.ass") +
                       "\n  cues: " + d.file("talk.cues.json") + "\n  burned: " + d.file("burned.mp4") + "\n");
  const std::string args = w.log();
  // The check stops after "-f" because the path of the extracted audio is not predictable from
  // here.
  EXPECT_NE(args.find("-m " + w.models + "/ggml-small.bin -f "), std::string::npos) << args;
  EXPECT_NE(args.find(" -oj -of "), std::string::npos);
  // The line break in the expected text proves that "-ng" is the last argument and that nothing
  // follows it.
  EXPECT_NE(args.find(" -ml 1 -sow -bs 5 -np -l auto --prompt Acme, Zed -ng\n"), std::string::npos) << args;
  // Captions drop the filler and the punctuation and are upper-cased, the accented letter
  // included. The first ends 0.25 s after its last word, at 1.25. The second word has no end and
  // is given 10 ms, so the caption is held to 0.3 s, from 2.0 to 2.3.
  EXPECT_EQ(zt::read_file(d.file("talk.srt")),
            "1\n00:00:00,000 --> 00:00:01,250\nHELLO WORLD\n\n2\n00:00:02,000 --> 00:00:02,300\nCAF\xc3\x89\n\n");
  // The phrase list keeps the filler, the case and the punctuation, since it reflects what was
  // said and not what is shown.
  EXPECT_EQ(zt::read_file(d.file("talk.phrases.txt")), "[0000.00-0001.00] Hello, um world.\n[0002.00-0002.01] caf\xc3\xa9\n");
  Val cues = vove::loads(zt::read_file(d.file("talk.cues.json")));
  EXPECT_EQ(vove::get(cues, "width").i, 160);
  // This small landscape clip gets no safe area. The SRT case below, which has no video to
  // measure, falls back to 1080 by 1920 and does get one.
  EXPECT_TRUE(vove::get(cues, "safe_area").is_none());
  EXPECT_EQ(vove::dumps(vove::get(cues, "style")),
            R"({"case": "upper", "font": "Arial", "color": "#FFFFFF", "accent": "#FFD400", "position": "lower", "anchor_y": 83, "align": "bottom"})");
  Val words = vove::loads(zt::read_file(d.file("talk.words.json")));
  EXPECT_EQ(vove::S(words, "engine"), "whisper.cpp small");
  // The language comes from the transcript, as the run asked for automatic detection.
  EXPECT_EQ(vove::S(words, "language_code"), "de");
  EXPECT_NEAR(edit_fx::duration_of(d.file("burned.mp4"), "v:0"), 10.0, 0.1);
  // The same media transcribed the same way comes from the cache.
  r = zt::run_tool({"master-edit/captions", "talk.mp4", "--prompt", "Acme, Zed", "--json"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The device and the burn-in differ from the first run and the cache still holds, so neither is
  // part of what it compares. The prompt has to be repeated to match.
  EXPECT_EQ(r.err, "using cached transcript " + d.file("talk.words.json") + "\n");
  // Another model, or --verbatim, transcribes again.
  r = zt::run_tool({"master-edit/captions", "talk.mp4", "--prompt", "Acme, Zed", "--model", "medium", "--words-only"}, o);
  EXPECT_EQ(r.err, "transcribing with whisper.cpp medium...\n");
  // With "--words-only" the tool stops after the transcript and writes over the same words file,
  // whatever the model.
  EXPECT_EQ(r.out, "transcript: 4 words -> " + d.file("talk.words.json") + "\n");
  r = zt::run_tool({"master-edit/captions", "talk.mp4", "--model", "medium", "--verbatim", "--words-only"}, o);
  EXPECT_EQ(r.err, "transcribing with whisper.cpp medium...\n");
  // The line break right after the prompt shows that "-ng" is absent when no device is given.
  EXPECT_NE(w.log().find("--prompt Um, so, uh, I mean, like, you know, uh, okay. Hmm, um, let me, uh, think.\n"), std::string::npos);
}

TEST(CaptionsCli, GivenWordsAndRefusals) {
  Whisper w;
  zt::TempDir d;
  edit_fx::bursts_clip(d.path, "talk.mp4");
  // A clip with a picture but no sound, for the refusal to transcribe.
  edit_fx::ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=64x64:r=10", "-c:v", "libx264", "-preset", "ultrafast", d.file("mute.mp4")});
  // An ffmpeg without libass: it answers the filter list without ass/subtitles and passes the rest on.
  const std::string thin = edit_fx::script(d.file("thin/ffmpeg"),
                                           "if [ \"$2\" = -filters ]; then echo ' ... crop V->V x'; exit 0; fi\nexec ffmpeg \"$@\"");
  // One cue with three words, the first a filler. Removing it moves the caption's start from 1.000
  // to 1.250, because the words share out the second between them.
  const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nUm, hello there\n\n";
  // Exit code 2 stands for bad arguments or input, 3 for a missing program, filter or model.
  // Without libass the captions are still produced and the report says "burned": false. The
  // overwrite check must see that "./talk.mp4" and "talk.mp4" are one file. The narrow PATH keeps
  // an installed whisper.cpp from being found. A transcript of fillers alone is no error and gives
  // an empty SRT.
  std::vector<zt::CliCase> cases = {
      {.name = "max words out of range", .args = {"master-edit/captions", "talk.mp4", "--max-words", "9"},
       .err = contains("captions: error: --max-words must be 1-8\n"), .exit_code = 2},
      {.name = "an SRT as input",
       .args = {"master-edit/captions", "Talk.SRT", "-o", "out/deep", "--name", "x", "--case", "keep"},
       .files = {{"Talk.SRT", srt}},
       .out = exact("captions: 1 phrases from 3 words\n  srt: out/deep/x.srt\n  ass: out/deep/x.ass\n  cues: out/deep/x.cues.json\n"),
       .files_after = {{"out/deep/x.srt", exact("1\n00:00:01,250 --> 00:00:02,220\nhello there\n\n")},
                       {"out/deep/x.words.json", zt::absent()},
                       {"out/deep/x.cues.json", contains("  \"source\": null,\n  \"width\": 1080,\n  \"height\": 1920,\n  \"safe_area\": {")}}},
      {.name = "burn needs video", .args = {"master-edit/captions", "Talk.SRT", "--burn", "b.mp4"}, .files = {{"Talk.SRT", srt}},
       .err = exact("error: --burn needs a video input\n"), .exit_code = 2},
      {.name = "no libass", .args = {"master-edit/captions", "talk.mp4", "--words", "w.srt", "--burn", "b.mp4", "--json"},
       .files = {{"w.srt", srt}}, .out = contains("  \"cues\": 1,\n  \"burned\": false\n}\n"),
       .err = contains("cannot burn in: this ffmpeg has no libass (no 'ass' or 'subtitles' filter)."), .exit_code = 3,
       .files_after = {{"b.mp4", zt::absent()}}, .env = {{"EDIT_FFMPEG", thin}}},
      {.name = "burn onto the input", .args = {"master-edit/captions", "talk.mp4", "--words", "w.srt", "--burn", "./talk.mp4"},
       .files = {{"w.srt", srt}}, .err = exact("error: output would overwrite the input: ./talk.mp4\n"), .exit_code = 2},
      {.name = "no audio to transcribe", .args = {"master-edit/captions", "mute.mp4"},
       .err = exact("error: no audio stream to transcribe; pass --words\n"), .exit_code = 2, .env = w.env()},
      {.name = "no whisper.cpp", .args = {"master-edit/captions", "talk.mp4"},
       .err = contains("error: whisper.cpp is not installed, so I cannot transcribe."), .exit_code = 3,
       .env = {{"PATH", "/usr/bin:/bin"}}},
      {.name = "no model", .args = {"master-edit/captions", "talk.mp4", "--model", "tiny"},
       .err = contains("error: whisper.cpp model 'tiny' not found. Download "), .exit_code = 3, .env = w.env()},
      {.name = "bad colour", .args = {"master-edit/captions", "w.srt", "--color", "#FFF"}, .files = {{"w.srt", srt}},
       .err = exact("error: bad colour '#FFF', use #RRGGBB\n"), .exit_code = 2},
      {.name = "all fillers", .args = {"master-edit/captions", "f.json"},
       .files = {{"f.json", R"([{"text": "um", "start": 1, "end": 1.2}, {"text": "uh", "start": 2, "end": 2.2}])"}},
       .out = contains("captions: 0 phrases from 2 words\n"), .files_after = {{"f.srt", exact("")}}},
  };
  zt::run_cli_cases(cases, d.path);
}

}  // namespace
