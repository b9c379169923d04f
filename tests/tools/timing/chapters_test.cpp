// yt-chapters/chapters: pause scoring, spacing, titles and the validity
// check, through the real binary; keywords and clock texts as units.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "runtime/errors.h"
#include "support/cli_cases.h"
#include "support/tool_calls.h"
#include "tools/vevazizov_master/timing.h"

namespace {

using zt::CliCase;
using zt::exact;

// Two topics with a five-second pause between them (at 0:20); every other
// pause is zero, so the vocabulary change decides among them.
const char* const SHOW =
    "1\n00:00:00,000 --> 00:00:05,000\nWelcome to the cooking show today\n\n"
    "2\n00:00:05,000 --> 00:00:10,000\ncooking pasta tonight\n\n"
    "3\n00:00:10,000 --> 00:00:15,000\npasta sauce recipe\n\n"
    "4\n00:00:20,000 --> 00:00:25,000\ngarden flowers planting\n\n"
    "5\n00:00:25,000 --> 00:00:30,000\ngarden soil water\n\n"
    "6\n00:00:30,000 --> 00:00:40,000\nflowers bloom spring\n";

// This text closes the readable report and ends with a blank line. The JSON case expects its
// output to stop at the closing brace, without this note or the chapter count.
const char* const RETITLE = "  Retitle every line before pasting. These are the topic words, not your words.\n\n";
// There is no newline at either end because the text continues the count line: "  1 chapters",
// then this, then a newline and RETITLE.
const char* const INVALID = "  -- INVALID: YouTube needs 3+, a 00:00 first entry and 10s minimum each";

// A title is the three most frequent words of its chapter, with ties in order of first appearance.
// Cues 1 and 2 use "cooking" twice, so that chapter is "Cooking Welcome Show". Over the whole
// show, cooking, pasta, garden and flowers each occur twice, and the first three to appear make
// "Cooking Pasta Garden".
TEST(Chapters, Drafts) {
  // Starts must be ten seconds apart, and the last chapter must also run ten seconds. In SHOW,
  // 0:05 is too near 0:00 and 0:25 too near 0:20, which leaves 0, 10, 20 and 30; the last one runs
  // to 0:40. In w.json, which ends at 19 seconds, a second start would need to be at 10 or later
  // and at 9 or earlier, so none fits.
  const std::vector<CliCase> cases = {
      {"every pause ten seconds apart becomes a chapter",
       {"yt-chapters/chapters", "show.srt"},
       "",
       {{"show.srt", SHOW}},
       exact("\n  0:00 Cooking Welcome Show\n  0:10 Pasta Sauce Recipe\n  0:20 Garden Flowers Planting\n"
             "  0:30 Flowers Bloom Spring\n\n  4 chapters\n" + std::string(RETITLE)),
       exact(""),
       0},
      {"a target of three takes the long pause, then the later of equal scores",
       {"yt-chapters/chapters", "--json", "show.srt", "--target", "3", "--json"},
       "",
       {{"show.srt", SHOW}},
       exact("{\n \"valid\": true,\n \"chapters\": [\n  {\n   \"start\": 0.0,\n   \"label\": \"0:00\",\n"
             "   \"draft_title\": \"Cooking Pasta Welcome\",\n   \"seconds\": 20.0\n  },\n"
             "  {\n   \"start\": 20.0,\n   \"label\": \"0:20\",\n   \"draft_title\": \"Garden Flowers Planting\",\n"
             "   \"seconds\": 10.0\n  },\n  {\n   \"start\": 30.0,\n   \"label\": \"0:30\",\n"
             "   \"draft_title\": \"Flowers Bloom Spring\",\n   \"seconds\": 10.0\n  }\n ]\n}\n"),
       exact(""),
       0},
      {"a target of one: the single 0:00 chapter is invalid",
       {"yt-chapters/chapters", "show.srt", "--target", "1"},
       "",
       {{"show.srt", SHOW}},
       exact("\n  0:00 Cooking Pasta Garden\n\n  1 chapters" + std::string(INVALID) + "\n" + RETITLE),
       exact(""),
       0},
      {"a video under 20 seconds has room for no second chapter",
       {"yt-chapters/chapters", "w.json"},
       "",
       {{"w.json", R"({"segments": [{"start": 0, "end": 2, "text": "alpha"}, {"start": 3, "end": 5, "text": "beta"},
           {"start": 6, "end": 8, "text": "gamma"}, {"start": 9, "end": 11, "text": "delta"},
           {"start": 12, "end": 14, "text": "omega"}, {"start": 15, "end": 19, "text": "the end"}]})"}},
       exact("\n  0:00 Alpha Beta Gamma\n\n  1 chapters" + std::string(INVALID) + "\n" + RETITLE),
       exact(""),
       0},
  };
  zt::run_cli_cases(cases);
}

TEST(Chapters, UsageAndErrors) {
  // One cue short of the six that SHOW and w.json have, so this input is refused for its cue count
  // before spacing matters.
  const std::string five = "1\n00:00:00,000 --> 00:00:01,000\na\n\n2\n00:00:01,000 --> 00:00:02,000\nb\n\n"
                           "3\n00:00:02,000 --> 00:00:03,000\nc\n\n4\n00:00:03,000 --> 00:00:04,000\nd\n\n"
                           "5\n00:00:04,000 --> 00:00:05,000\ne\n";
  // The thin-input and usage answers go to standard output, plain text even with --json, while
  // option errors go to standard error; all of them exit with 1. The file named 2024 really
  // exists, so the usage text shows that the argument was passed over. With nope.srt the missing
  // --target value is reported first, although that path does not exist either.
  const std::vector<CliCase> cases = {
      {"five cues are too few", {"yt-chapters/chapters", "five.srt", "--json"}, "", {{"five.srt", five}},
       exact("too few cues to chapter\n"), exact(""), 1},
      {"no transcript", {"yt-chapters/chapters"}, "", {}, zt::contains("chapters - YouTube chapters from a timestamped"),
       exact(""), 1},
      {"an all-digit argument is never the path", {"yt-chapters/chapters", "2024"}, "", {{"2024", SHOW}},
       zt::contains("    zolva-server tool yt-chapters/chapters transcript.srt --target 8 --json\n"), exact(""), 1},
      {"--target last", {"yt-chapters/chapters", "nope.srt", "--target"}, "", {}, exact(""),
       exact("yt-chapters/chapters: IndexError: list index out of range\n"), 1},
      {"--target not a number", {"yt-chapters/chapters", "show.srt", "--target", "x"}, "", {{"show.srt", SHOW}}, exact(""),
       exact("yt-chapters/chapters: ValueError: invalid literal for int() with base 10: 'x'\n"), 1},
  };
  zt::run_cli_cases(cases);
}

using zt::failure;

TEST(Chapters, KeywordsAndClock) {
  using vevazizov::yt_chapters::keywords;
  using vevazizov::yt_chapters::mmss;
  // Words come back in lower case, once each, in order of first appearance. "Game" folds into
  // "game", but "games" stays separate because plurals are not merged. Apostrophes stay inside a
  // word. "cat", "about" and both accented words leave nothing in the result.
  EXPECT_EQ(keywords("It's a na\xc3\xafve cat, don't caf\xc3\xa9 ABOUT game games Game"),
            (std::vector<std::string>{"it's", "don't", "game", "games"}));
  EXPECT_EQ(mmss(0), "0:00");
  // Fractions are cut off, not rounded, so a label never names a second that has not been reached;
  // 3599.99 likewise stays below the hour form.
  EXPECT_EQ(mmss(59.9), "0:59");
  EXPECT_EQ(mmss(65), "1:05");
  EXPECT_EQ(mmss(3599.99), "59:59");
  EXPECT_EQ(mmss(3600), "1:00:00");
  // 7384 is 2 * 3600 + 3 * 60 + 4; once hours are shown, minutes are padded to two digits.
  EXPECT_EQ(mmss(7384), "2:03:04");
  // Division rounds down, as in Python: -5 is -1 hour plus 3595 seconds, and 3595 seconds is
  // 59:55.
  EXPECT_EQ(mmss(-5), "-1:59:55");
  // NaN and infinity fail with different error types, so each needs its own expectation.
  EXPECT_EQ(failure([] { mmss(std::nan("")); }), "ValueError: cannot convert float NaN to integer");
  EXPECT_EQ(failure([] { mmss(std::numeric_limits<double>::infinity()); }),
            "OverflowError: cannot convert float infinity to integer");
  // Past a 64-bit count of seconds: refused, never converted.
  EXPECT_EQ(failure([] { mmss(1e300); }), "OverflowError: int too large for this build");
}

}  // namespace
