// A creator's afternoon in one folder: the recorded talk (Whisper JSON) gets
// its cut list, its real pace, chapters and the quotes at the retention
// cliffs; the next script is timed at the measured pace.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// The times and words are chosen so that later steps can be checked by hand. The cues hold 5 + 1 +
// 7 + 10 + 6 + 6 + 7 + 5 = 47 spoken words, and the silences are 12 to 15 and 25 to 27 seconds.
// Changing a cue moves the expected output of several steps.
const char* const TALK = R"({"text": "whole talk", "segments": [
  {"start": 0, "end": 4, "text": " Welcome back to the channel"},
  {"start": 4, "end": 5, "text": " um"},
  {"start": 5, "end": 8, "text": " Today we are going to cook pasta"},
  {"start": 8, "end": 12, "text": " Today we are going to cook pasta with fresh tomatoes"},
  {"start": 15, "end": 20, "text": " First boil the water with salt"},
  {"start": 20, "end": 25, "text": " Then add the pasta and stir"},
  {"start": 27, "end": 32, "text": " Now the garden part of the video"},
  {"start": 32, "end": 40, "text": " Plant the tomatoes in spring"}]})";

// Positions in percent of the 40-second video.
const char* const RETENTION =
    "Position,Audience\n0,100\n12.5,90\n25,85\n37.5,84\n50,70\n62.5,69\n75,68\n87.5,67\n100,66\n";

TEST(TimingStory, OneTalkThroughEveryTool) {
  zt::TempDir dir;
  zt::write_file(dir.file("talk.json"), TALK);
  zt::write_file(dir.file("retention.csv"), RETENTION);
  // The cuts add up to 1.00 + 3.00 + 2.55 + 1.55 = 8.10 of 40 seconds; a silent gap is cut with
  // about 0.22 s kept at both ends. The pace is 47 * 60 / 40 = 70.5, printed as 70. The steepest
  // fall, 84 to 70, starts at 37.5% of 40 seconds, so it is quoted at 15s. At 70 wpm, 5 words take
  // 4.3 s and 7 words take 6.0 s.
  const std::vector<CliCase> steps = {
      {"the cut list: a filler cue, the abandoned take and two pauses",
       {"yt-edit/deadair", "talk.json"},
       "",
       {},
       contains("    FILLER      4.00 ->     5.00    1.00s   um\n"
                "    REPEAT      5.00 ->     8.00    3.00s   restart of \"today we are going to\"\n"
                "    DEAD       12.22 ->    14.78    2.55s   3.00s gap\n"
                "    DEAD       25.23 ->    26.77    1.55s   2.00s gap\n\n"
                "  4 cuts, 8.10s removed, 31.90s out ("),
       exact(""),
       0},
      {"the real pace: 47 words in 40 seconds",
       {"master-virality/speech", "talk.json"},
       "",
       {},
       exact("\n  talk.json   8 cues   47 spoken words   0:00.0 -> 0:40.0 (40.0s)   pace 70 wpm\n"
             "  Pass --wpm 70 when you time scripts for this voice.\n\n"),
       exact(""),
       0},
      {"chapters at the two long pauses",
       {"yt-chapters/chapters", "talk.json"},
       "",
       {},
       exact("\n  0:00 Today Cook Pasta\n  0:15 First Boil Water\n  0:27 Garden Part Video\n\n  3 chapters\n"
             "  Retitle every line before pasting. These are the topic words, not your words.\n\n"),
       exact(""),
       0},
      {"what was said where people left",
       {"yt-retention/retention", "retention.csv", "--transcript", "talk.json", "--duration", "40"},
       "",
       {},
       contains("    - 14.0%  at      15s   \"Today we are going to cook pasta with fresh tomatoes First boil the water "
                "with salt\"\n"),
       exact(""),
       0},
      {"the next script timed at the measured pace",
       {"master-virality/speech", "--wpm", "70", "--line", "Welcome back to the channel", "--line", "It costs $4,200."},
       "",
       {},
       exact("\n  0:00.0   4.3s   5 words  Welcome back to the channel\n  0:04.3   6.0s   7 words  It costs $4,200.\n"
             "\n  total 10.3s at 70 wpm\n\n"),
       exact(""),
       0},
  };
  // The steps name no input files of their own; they find the two written above because the shared
  // folder is passed in. The pace given to the last step is a literal, so a change in the measured
  // pace must be carried over by hand.
  zt::run_cli_cases(steps, dir.path);
  // Reading never changes the inputs.
  EXPECT_EQ(zt::read_file(dir.file("talk.json")), TALK);
  EXPECT_EQ(zt::read_file(dir.file("retention.csv")), RETENTION);
}

}  // namespace
