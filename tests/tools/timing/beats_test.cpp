// ig-reel/beats through the real binary, and the beat analysis and time
// codes as units.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "runtime/errors.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/tool_calls.h"
#include "tools/vevazizov_master/timing.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// The lines have 6, 14 and 9 words, 29 in all, and the blank line makes no beat. At 165 words a
// minute, or 2.75 a second, they take 2.18, 5.09 and 3.27 seconds.
const char* const SCRIPT =
    "I lost $500 on one stock.\n"
    "Here is what happened when I bought it and then sold it two days\n"
    "\n"
    "So never buy a stock you have not researched.\n";

const std::string RULE72 = std::string(72, '=') + "\n";
const std::string DASH72 = std::string(72, '-') + "\n";

// The sheet for SCRIPT at the default rate. Only two places vary with the target: the end of the
// header and the length note, which brings its own newline. The middle beat runs past 4 seconds
// and is flagged, yet stays whole because only lines over 6 seconds are split. The loop is found
// although "stock" is followed by a full stop.
std::string sheet(const std::string& header_tail, const std::string& last_note) {
  return "\nBEAT SHEET  \xc2\xb7  29 words  \xc2\xb7  ~10.6s at 165 wpm" + header_tail + "\n" + RULE72 +
         "  0:00.0   2.2s  HOOK    I lost $500 on one stock.\n"
         "  0:02.2   5.1s  MID     Here is what happened when I bought it and then sold it two days\n"
         "                         ^ 5.1s on one beat\n"
         "  0:07.3   3.3s  CTA     So never buy a stock you have not researched.\n" +
         DASH72 +
         "  - Beat(s) 2 run past 4s. Either split the line or change what is on screen inside it. A static frame is "
         "where people leave.\n"
         "  - Loops: the last beat repeats \"stock\" from the hook. Second watches are free reach.\n" +
         last_note + "\n";
}

// Fields are given by position: name, arguments, standard input, files, expected output, expected
// errors, exit code. Without a path, or with "-", the script is read from standard input.
TEST(Beats, Sheets) {
  // The target notes follow from 29 / 2.75 = 10.545 seconds: 0.45 short of 11 is on target;
  // against 5 it is 5.545 over, about 15 words; against 30 it is 19.45 under, or 82.5 - 29 = 53.5
  // words, printed as 53. At 120 words a minute the 7-word hook takes 3.5 seconds, and 6 words
  // would fit its 3. MID is printed for the first middle beat only, and HOOK/CTA fills the label
  // column, so the text follows without a gap.
  const std::vector<CliCase> cases = {
      {"three beats at the default rate", {"ig-reel/beats", "s.txt"}, "", {{"s.txt", SCRIPT}}, exact(sheet("", "")),
       exact(""), 0},
      {"standard input, on target",
       {"ig-reel/beats", "--target", "11"},
       SCRIPT,
       {},
       exact(sheet("  \xc2\xb7  target 11.0s", "  - Length is on target (10.5s against 11.0s).\n")),
       exact(""),
       0},
      {"over target", {"ig-reel/beats", "-", "--target", "5"}, SCRIPT, {},
       exact(sheet("  \xc2\xb7  target 5.0s", "  - 5.5s over target. Cut about 15 words.\n")), exact(""), 0},
      {"under target",
       {"ig-reel/beats", "s.txt", "--target", "30"},
       "",
       {{"s.txt", SCRIPT}},
       exact(sheet("  \xc2\xb7  target 30.0s",
                   "  - 19.5s under target. Either add 53 words or shoot it short. Short is usually right.\n")),
       exact(""),
       0},
      {"a target of 0 is no target", {"ig-reel/beats", "s.txt", "--target", "0"}, "", {{"s.txt", SCRIPT}},
       exact(sheet("", "")), exact(""), 0},
      {"a slow hook, a stretch without detail and no loop",
       {"ig-reel/beats", "--wpm", "120"},
       "one two three four five six seven\nalpha beta\ngamma delta\nthe end of it\n",
       {},
       exact("\nBEAT SHEET  \xc2\xb7  15 words  \xc2\xb7  ~7.5s at 120.0 wpm\n" + RULE72 +
             "  0:00.0   3.5s  HOOK    one two three four five six seven\n"
             "                         ^ hook runs 3.5s, past the 3s mark\n"
             "  0:03.5   1.0s  MID     alpha beta\n"
             "  0:04.5   1.0s          gamma delta\n"
             "  0:05.5   2.0s  CTA     the end of it\n" +
             DASH72 +
             "  - Beat 1 takes 3.5s to say. Cut it to 6 words or fewer, or the hook lands after the decision has been "
             "made.\n"
             "  - Beat 1 has no number and no name in it. Hooks without something checkable are the ones that get "
             "scrolled.\n"
             "  - Beats 1-3 have nothing concrete in them. Put a number, a name or a price in one of them.\n"
             "  - No loop. The last beat shares no word with the hook, so the video ends flat. Echoing one word from "
             "beat 1 is the cheapest replay you get.\n\n"),
       exact(""),
       0},
      {"one short line is hook and call to action at once",
       {"ig-reel/beats"},
       "  Hi there  \n",
       {},
       exact("\nBEAT SHEET  \xc2\xb7  2 words  \xc2\xb7  ~0.7s at 165 wpm\n" + RULE72 +
             "  0:00.0   0.7s  HOOK/CTAHi there\n" + DASH72 +
             "  - Beat 1 has no number and no name in it. Hooks without something checkable are the ones that get "
             "scrolled.\n"
             "  - Loops: the last beat repeats \"hi, there\" from the hook. Second watches are free reach.\n\n"),
       exact(""),
       0},
      {"JSON, indented by two, non-ASCII escaped",
       {"ig-reel/beats", "--json", "--wpm", "60"},
       "Caf\xc3\xa9 10,000\n",
       {},
       exact("{\n  \"wpm\": 60.0,\n  \"target\": null,\n  \"total_seconds\": 2.0,\n  \"total_words\": 2,\n"
             "  \"beats\": [\n    {\n      \"n\": 1,\n      \"start\": 0.0,\n      \"dur\": 2.0,\n      \"words\": 2,\n"
             "      \"text\": \"Caf\\u00e9 10,000\",\n      \"concrete\": 1,\n      \"label\": \"HOOK/CTA\",\n"
             "      \"flags\": []\n    }\n  ],\n  \"notes\": [\n"
             "    \"Loops: the last beat repeats \\\"10,000, caf\\\" from the hook. Second watches are free reach.\"\n"
             "  ]\n}\n"),
       exact(""),
       0},
  };
  zt::run_cli_cases(cases);
}

// Refused input exits with 2. An exception that reaches the runner exits with 1 and is reported
// under the full tool name. In both cases standard output stays empty where it is checked, even
// with --json.
TEST(Beats, Refusals) {
  // The blank check must come before the division by the rate, or an empty script with a rate of 0
  // would end in the wrong error. The huge start needs a second line, as the first beat starts at
  // 0: three words at 1e-300 a minute take about 1.8e302 seconds, a valid double that fits no
  // integer. Nothing of the first beat is printed, so the sheet has to be complete before any
  // output.
  const std::vector<CliCase> cases = {
      {"an empty script", {"ig-reel/beats", "--json"}, " \n\t\n", {}, exact(""), exact("empty script\n"), 2},
      {"an empty script comes before a zero rate", {"ig-reel/beats", "--wpm", "0"}, "", {}, exact(""),
       exact("empty script\n"), 2},
      // Unlike master-virality/speech, which refuses a rate of 0 in its parser
      // (exit 2), the beat sheet divides by it.
      {"a zero rate", {"ig-reel/beats", "--wpm", "0"}, "a line\n", {}, exact(""),
       exact("ig-reel/beats: ZeroDivisionError: float division by zero\n"), 1},
      {"a start too large for a time code: nothing is printed",
       {"ig-reel/beats", "--wpm", "1e-300"},
       "first line here\nsecond line\n",
       {},
       exact(""),
       exact("ig-reel/beats: OverflowError: int too large for this build\n"),
       1},
      {"a missing file", {"ig-reel/beats", "nope.txt"}, "", {}, exact(""),
       exact("ig-reel/beats: OSError: [Errno 2] No such file or directory: 'nope.txt'\n"), 1},
      {"a rate that is no number", {"ig-reel/beats", "--wpm", "x"}, "", {}, exact(""),
       contains("beats: error: argument --wpm: invalid float value: 'x'\n"), 2},
  };
  zt::run_cli_cases(cases);
}

using zt::failure;

// The second argument of split_beats is words per second. In the 13-word case the sentences take
// 2.5, 2.5 and 1.5 seconds: the first two together would make 5, over the limit, while the last
// two make exactly 4 and stay joined. In the last case the second piece runs 8 seconds and stays
// whole, since it has no inner sentence end to cut at.
TEST(Beats, SplittingTimeCodesAndNumbers) {
  using vevazizov::ig_beats::split_beats;
  using vevazizov::ig_beats::tc;
  // 12 words at 2 words a second is exactly 6 s: one beat.
  EXPECT_EQ(split_beats("a b c d e f g h i j k l", 2.0), (std::vector<std::string>{"a b c d e f g h i j k l"}));
  // 13 words: cut at sentence ends, grouped while a beat stays within 4 s.
  EXPECT_EQ(split_beats("First we open the box. Then we test it now. Then we ship.", 2.0),
            (std::vector<std::string>{"First we open the box.", "Then we test it now. Then we ship."}));
  // Leading marks of a long line are lost; a decimal point cuts too.
  EXPECT_EQ(split_beats("...it costs 3.5 dollars a b c d e f g h i j k l m n", 2.0),
            (std::vector<std::string>{"it costs 3.", "5 dollars a b c d e f g h i j k l m n"}));
  // Floating-point division by zero would give infinity in C++, so per has to check for it and
  // throw.
  EXPECT_EQ(failure([] { vevazizov::ig_beats::per(3, 0); }), "ZeroDivisionError: float division by zero");
  EXPECT_EQ(tc(0.0), "0:00.0");
  // The seconds are padded to two digits and rounded to tenths; the minutes are not padded.
  EXPECT_EQ(tc(2.18), "0:02.2");
  EXPECT_EQ(tc(65.0), "1:05.0");
  EXPECT_EQ(tc(600.0), "10:00.0");
  // The minutes are split off before the seconds are rounded, so 59.97 stays in minute 0 and shows
  // as 60.0.
  EXPECT_EQ(tc(59.97), "0:60.0");
  // NaN has no integer value, so the error must come before any conversion to whole minutes.
  EXPECT_EQ(failure([] { tc(std::nan("")); }), "ValueError: cannot convert float NaN to integer");
  // Thousands are grouped and a leading dollar sign is kept, but text with a trailing letter is
  // returned unchanged.
  EXPECT_EQ(vevazizov::ig_beats::pretty("10000"), "10,000");
  EXPECT_EQ(vevazizov::ig_beats::pretty("$2500"), "$2,500");
  EXPECT_EQ(vevazizov::ig_beats::pretty("2500x"), "2500x");
  // Blank text gives None instead of an empty analysis. The last argument is the target, here left
  // out.
  EXPECT_TRUE(vevazizov::ig_beats::analyse(" \n ", vove::Val(165), vove::Val()).is_none());
}

}  // namespace
