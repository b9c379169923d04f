// master-virality/speech through the real binary: timing lines at a rate,
// the pace of transcripts in each shape, and the refusals.
#include <gtest/gtest.h>

#include "support/cli_cases.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// The parser prints this line on standard error before its own error message, and the full help
// starts with it too. A new option in the tool changes this text.
const char* const USAGE = "usage: speech [-h] [--line LINE] [--wpm WPM] [--json] [input]\n";

// Joins n countable words with single spaces, so the expected pace follows directly from n; zero
// gives an empty string.
std::string words(int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += k ? " word" : "word";
  return s;
}

// Builds one JSON transcript item. The text is inserted without escaping, so callers must not pass
// quotes, backslashes or control characters.
std::string segment(double start, double end, const std::string& text) {
  // Large enough for any pair of doubles: the fixed text takes 30 characters and %.17g at most 24
  // per number, so 30 + 48 plus the terminator is 79.
  char buf[80];
  // Seventeen significant digits bring a double back unchanged, which the cases with 1e-300 and
  // 1e21 + 1048576 depend on.
  snprintf(buf, sizeof buf, "{\"start\": %.17g, \"end\": %.17g, \"text\": \"", start, end);
  // The text is added outside the buffer because it can be very long; one case passes 20000 words.
  return buf + text + "\"}";
}

// A line lasts its spoken words * 60 / rate. Numbers count as they are read aloud: "$4,200" is
// five words (four thousand two hundred dollars), so that line has 8 words and takes 8 * 60 / 165
// = 2.9 seconds. At 120 wpm the three lines last 1.0, 4.0 and 2.5 seconds, which puts the starts
// at 0, 1 and 5.
TEST(Speech, TimingLines) {
  // Parser refusals and the bare help exit with 2, a failure while running with 1. The refusal of
  // -5 comes before x.srt is looked for. NaN gets past the positive check. At 1e-300 the first
  // line starts at 0 and could be shown, but it lasts 1.2e+302 seconds, so the second start fails;
  // standard output stays empty because no row is written before all of them are formatted.
  const std::vector<CliCase> cases = {
      {"two lines at the default rate",
       {"master-virality/speech", "--line", "Hello world", "--line", "It costs $4,200 today."},
       "",
       {},
       exact("\n  0:00.0   0.7s   2 words  Hello world\n  0:00.7   2.9s   8 words  It costs $4,200 today.\n"
             "\n  total 3.6s at 165 wpm\n\n"),
       exact(""),
       0},
      {"starts are the running unrounded total; an input path is ignored",
       {"master-virality/speech", "missing.srt", "--line", "a b", "--line", "It costs $4,200 today.", "--line",
        "one two three four five", "--wpm", "120"},
       "",
       {},
       exact("\n  0:00.0   1.0s   2 words  a b\n  0:01.0   4.0s   8 words  It costs $4,200 today.\n"
             "  0:05.0   2.5s   5 words  one two three four five\n\n  total 7.5s at 120 wpm\n\n"),
       exact(""),
       0},
      {"an empty line still has its row",
       {"master-virality/speech", "--line", ""},
       "",
       {},
       exact("\n  0:00.0   0.0s   0 words  \n\n  total 0.0s at 165 wpm\n\n"),
       exact(""),
       0},
      {"JSON",
       {"master-virality/speech", "--json", "--line", "Hello world", "--line", "caf\xc3\xa9 2024"},
       "",
       {},
       exact("{\n \"wpm\": 165.0,\n \"lines\": [\n  {\n   \"line\": \"Hello world\",\n   \"spoken_words\": 2,\n"
             "   \"start\": 0.0,\n   \"seconds\": 0.73\n  },\n  {\n   \"line\": \"caf\xc3\xa9 2024\",\n"
             "   \"spoken_words\": 4,\n   \"start\": 0.73,\n   \"seconds\": 1.45\n  }\n ],\n \"total\": 2.18\n}\n"),
       exact(""),
       0},
      {"a NaN rate passes and prints nan",
       {"master-virality/speech", "--wpm", "nan", "--line", "a b", "--line", "c"},
       "",
       {},
       exact("\n  0:00.0   nans   2 words  a b\n  0:00.0   nans   1 words  c\n\n  total nans at nan wpm\n\n"),
       exact(""),
       0},
      {"a rate near zero: the second start cannot be shown, nothing is printed",
       {"master-virality/speech", "--wpm", "1e-300", "--line", "a b", "--line", "c"},
       "",
       {},
       exact(""),
       exact("master-virality/speech: OverflowError: a time of 1.2e+302s is too large to show in minutes\n"),
       1},
      {"a zero rate is refused by the parser",
       {"master-virality/speech", "--wpm", "0", "--line", "a"},
       "",
       {},
       exact(""),
       exact(std::string(USAGE) + "speech: error: --wpm must be positive\n"),
       2},
      {"a negative rate too", {"master-virality/speech", "--wpm", "-5", "x.srt"}, "", {}, exact(""),
       exact(std::string(USAGE) + "speech: error: --wpm must be positive\n"), 2},
      {"a rate that is no number", {"master-virality/speech", "--wpm", "fast"}, "", {}, exact(""),
       exact(std::string(USAGE) + "speech: error: argument --wpm: invalid float value: 'fast'\n"), 2},
      {"nothing to do: the help on standard error",
       {"master-virality/speech"},
       "",
       {},
       exact(""),
       contains(std::string(USAGE) + "\nTime lines out loud, or measure the speaking pace of a transcript.\n"),
       2},
  };
  zt::run_cli_cases(cases);
}

// Pace is words * 60 / span, where the span runs from the earliest start to the latest end, and
// halves round to even: 301 words in 120 seconds is 150.5, reported as 150. In s.srt the span is
// 90 - 15.25 = 74.75 seconds, so 75 words give 60. A negative start is shown as 0:00.0 but still
// counts in full, so -5 to 55 is 60 seconds.
TEST(Speech, TranscriptPace) {
  // Two adjoining cues of 75 words each, so the pace of 150 needs both the word counts and the
  // times to be combined across cues.
  const std::string one_minute = "{\"segments\": [" + segment(0, 30, words(75)) + ", " + segment(30, 60, words(75)) + "]}";
  // JSON separates a pace of 0, for timed cues without words, from null, for no usable span; the
  // text report treats both as having no timings. That is why the 1e21 case needs 20000 words:
  // over 1048576 seconds they give about 1.14 wpm, which rounds to 1, so the report goes on to
  // format the times and fails there. With fewer than about 8700 words the pace would round to 0
  // and the times would not be shown at all.
  const std::vector<CliCase> cases = {
      {"a minute of 150 words",
       {"master-virality/speech", "p.json"},
       "",
       {{"p.json", one_minute}},
       exact("\n  p.json   2 cues   150 spoken words   0:00.0 -> 1:00.0 (60.0s)   pace 150 wpm\n"
             "  Pass --wpm 150 when you time scripts for this voice.\n\n"),
       exact(""),
       0},
      {"150.5 goes to the even pace",
       {"master-virality/speech", "p.json", "--json"},
       "",
       {{"p.json", "[" + segment(0, 120, words(301)) + "]"}},
       exact("{\n \"cues\": 1,\n \"words\": 301,\n \"start\": 0.0,\n \"end\": 120.0,\n \"span\": 120.0,\n \"wpm\": 150\n}\n"),
       exact(""),
       0},
      {"subtitles: outermost times, whatever the order",
       {"master-virality/speech", "s.srt"},
       "",
       {{"s.srt", "1\n00:01:00,000 --> 00:01:30,000\n" + words(60) + "\n\n2\n00:00:15,250 --> 00:00:20,000\n" +
                      words(15) + "\n"}},
       exact("\n  s.srt   2 cues   75 spoken words   0:15.2 -> 1:30.0 (74.8s)   pace 60 wpm\n"
             "  Pass --wpm 60 when you time scripts for this voice.\n\n"),
       exact(""),
       0},
      {"plain text has no timings",
       {"master-virality/speech", "s.txt"},
       "",
       {{"s.txt", "one two\nthree\n"}},
       exact("\n  s.txt   3 spoken words, no timings in this file.\n"
             "  At 165 wpm that is about 1.1s. Use a .srt/.vtt/.json3 to measure real pace.\n\n"),
       exact(""),
       0},
      {"plain text in JSON", {"master-virality/speech", "s.txt", "--json"}, "", {{"s.txt", "one two three"}},
       exact("{\n \"cues\": 1,\n \"words\": 3,\n \"start\": null,\n \"end\": null,\n \"span\": null,\n \"wpm\": null\n}\n"),
       exact(""), 0},
      {"every cue at one time: span 0, no pace",
       {"master-virality/speech", "p.json", "--json"},
       "",
       {{"p.json", "[" + segment(5, 5, "a b") + ", " + segment(5, 5, "c") + "]"}},
       exact("{\n \"cues\": 2,\n \"words\": 3,\n \"start\": 5.0,\n \"end\": 5.0,\n \"span\": 0.0,\n \"wpm\": null\n}\n"),
       exact(""),
       0},
      {"timed cues without a countable word: pace 0 reads as no timings",
       {"master-virality/speech", "p.json"},
       "",
       {{"p.json", "[" + segment(0, 10, "\xe2\x80\x94 \xe2\x80\x94") + "]"}},
       exact("\n  p.json   0 spoken words, no timings in this file.\n"
             "  At 165 wpm that is about 0.0s. Use a .srt/.vtt/.json3 to measure real pace.\n\n"),
       exact(""),
       0},
      {"pace 0 in JSON", {"master-virality/speech", "p.json", "--json"}, "", {{"p.json", "[" + segment(0, 10, "\xe2\x80\x94") + "]"}},
       exact("{\n \"cues\": 1,\n \"words\": 0,\n \"start\": 0.0,\n \"end\": 10.0,\n \"span\": 10.0,\n \"wpm\": 0\n}\n"),
       exact(""), 0},
      {"a negative start shows as 0:00.0",
       {"master-virality/speech", "p.json"},
       "",
       {{"p.json", "[" + segment(-5, 55, words(60)) + "]"}},
       exact("\n  p.json   1 cues   60 spoken words   0:00.0 -> 0:55.0 (60.0s)   pace 60 wpm\n"
             "  Pass --wpm 60 when you time scripts for this voice.\n\n"),
       exact(""),
       0},
      // A span of a hair's breadth would make a pace past any integer: it is
      // reported as no pace rather than converted.
      {"a pace too large for an integer is no pace",
       {"master-virality/speech", "p.json", "--json"},
       "",
       {{"p.json", "[" + segment(0, 1e-300, words(5)) + "]"}},
       exact("{\n \"cues\": 1,\n \"words\": 5,\n \"start\": 0.0,\n \"end\": 1e-300,\n \"span\": 0.0,\n \"wpm\": null\n}\n"),
       exact(""),
       0},
      {"times past what minutes can show: refused before any output",
       {"master-virality/speech", "p.json"},
       "",
       {{"p.json", "[" + segment(1e21, 1e21 + 1048576, words(20000)) + "]"}},
       exact(""),
       exact("master-virality/speech: OverflowError: a time of 1e+21s is too large to show in minutes\n"),
       1},
      {"standard input", {"master-virality/speech", "-"}, "00:00:00,000 --> 00:00:02,000\nhello there\n", {},
       exact("\n  -   1 cues   2 spoken words   0:00.0 -> 0:02.0 (2.0s)   pace 60 wpm\n"
             "  Pass --wpm 60 when you time scripts for this voice.\n\n"),
       exact(""), 0},
      {"no such file", {"master-virality/speech", "gone.srt"}, "", {}, exact(""), exact("no such file: gone.srt\n"), 2},
      {"no speech", {"master-virality/speech", "e.vtt"}, "", {{"e.vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\n\n"}},
       exact(""), exact("no speech found in e.vtt\n"), 1},
      {"a folder fails in the reader", {"master-virality/speech", "d"}, "", {{"d/x", ""}}, exact(""),
       exact("master-virality/speech: OSError: [Errno 21] Is a directory: 'd'\n"), 1},
      {"JSON of a wrong shape", {"master-virality/speech", "p.json"}, "", {{"p.json", "[{\"start\": 1, \"end\": null, \"text\": \"a\"}]"}},
       exact(""),
       exact("master-virality/speech: TypeError: float() argument must be a string or a real number, not 'NoneType'\n"), 1},
  };
  zt::run_cli_cases(cases);
}

}  // namespace
