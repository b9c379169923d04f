// yt-retention/retention through the real binary: hook leak, cliffs and slide
// on seconds and percent exports, what was said at each cliff, and refusals.
#include <gtest/gtest.h>

#include "support/cli_cases.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// Seconds positions: 30 points lost by 0:30, three equal steep steps, then a
// slow slide (the step at 2:00 loses 0.81 points).
const char* const SECONDS =
    "Video position (s),Audience retention (%)\n0,100\n10,90\n20,80\n30,70\n60,68\n90,60\n120,59\n150,58.19\n180,58\n";

// Percent positions.
const char* const PERCENT = "0,100\n5,70\n10,65\n20,64\n40,60\n50,50\n60,49.5\n80,49\n100,48\n";

// The cues are placed around the cliffs of SECONDS: 0, 10, 20 and 60 seconds each fall inside one
// cue (0-4, 9-12, 19-23, 58-61). Nothing is spoken at 30 or 50, so those cliffs get an empty
// quote.
const char* const TALK =
    "1\n00:00:00,000 --> 00:00:04,000\nhello and welcome\n\n2\n00:00:09,000 --> 00:00:12,000\nthe boring part\n\n"
    "3\n00:00:19,000 --> 00:00:23,000\na long aside, caf\xc3\xa9\n\n4\n00:00:58,000 --> 00:01:01,000\nthe sponsor read\n";

// This runs on into the CLIFFS heading, so a case appends its cliff rows, or the "none steeper"
// line, directly after it.
const char* const HOOK_NOTE =
    "              under 25 is healthy for this length. Fix the first line before anything else.\n\n"
    "  CLIFFS      the moments people actually left\n";
// This starts with the percent sign because each case ends its own text with the slide figure, as
// in "0.083" followed by "% per unit".
const char* const SLIDE_NOTE =
    "% per unit across the middle\n              a flat slide is pacing, not content. Cut the middle, do not rewrite it.\n\n";

// The slide is the mean of the per-step slopes after the hook, not one slope from end to end. In
// SECONDS the steps starting at 60, 90, 120 and 150 lose 8, 1, 0.81 and 0.19 points over 30
// seconds each; their slopes add up to 0.333, and a quarter of that is 0.083. In PERCENT without a
// duration, the steps from 20 on have slopes 0.2, 1, 0.05, 0.025 and 0.05, with a mean of 0.265.
TEST(Retention, Reports) {
  // The hook covers the first 30 seconds. With --duration 600 that is position 5, so the leak is
  // 100 - 70 = 30; without a duration it is the first tenth, position 10, so 100 - 65 = 35. The
  // duration also turns position 40 into 240 seconds. Without it there are no seconds to look up
  // in the transcript, so no quotes appear. Steps of equal loss are listed later first. Width
  // counts too: in the JSON case the step from 60 to 200 loses 1.0 point but is not listed, while
  // ten-second steps with that loss are.
  const std::vector<CliCase> cases = {
      {"seconds positions",
       {"yt-retention/retention", "r.csv"},
       "",
       {{"r.csv", SECONDS}},
       exact("\n  r.csv   9 points   100.0% -> 58.0%\n\n  HOOK LEAK   30.0% lost in the opening   [leaking]\n" +
             std::string(HOOK_NOTE) +
             "    - 10.0%  at      20s\n    - 10.0%  at      10s\n    - 10.0%  at       0s\n"
             "    -  8.0%  at      60s\n    -  2.0%  at      30s\n\n  SLIDE       0.083" + SLIDE_NOTE),
       exact(""),
       0},
      {"what was said at each cliff",
       {"yt-retention/retention", "r.csv", "--transcript", "talk.srt"},
       "",
       {{"r.csv", SECONDS}, {"talk.srt", TALK}},
       exact("\n  r.csv   9 points   100.0% -> 58.0%\n\n  HOOK LEAK   30.0% lost in the opening   [leaking]\n" +
             std::string(HOOK_NOTE) +
             "    - 10.0%  at      20s   \"a long aside, caf\xc3\xa9\"\n    - 10.0%  at      10s   \"the boring part\"\n"
             "    - 10.0%  at       0s   \"hello and welcome\"\n    -  8.0%  at      60s   \"the sponsor read\"\n"
             "    -  2.0%  at      30s   \"\"\n\n  SLIDE       0.083" + SLIDE_NOTE),
       exact(""),
       0},
      {"JSON with what was said",
       {"yt-retention/retention", "--transcript", "talk.srt", "--json", "r.csv"},
       "",
       {{"r.csv", "0,100\n10,95\n20,94\n30,93\n40,92.5\n50,92\n60,91\n200,90\n"}, {"talk.srt", TALK}},
       exact("{\n \"points\": 8,\n \"start\": 100.0,\n \"hook_leak\": 7.0,\n \"end\": 90.0,\n \"cliffs\": [\n"
             "  {\n   \"from\": 0.0,\n   \"to\": 10.0,\n   \"lost\": 5.0,\n   \"at_seconds\": 0.0\n  },\n"
             "  {\n   \"from\": 50.0,\n   \"to\": 60.0,\n   \"lost\": 1.0,\n   \"at_seconds\": 50.0\n  },\n"
             "  {\n   \"from\": 20.0,\n   \"to\": 30.0,\n   \"lost\": 1.0,\n   \"at_seconds\": 20.0\n  },\n"
             "  {\n   \"from\": 10.0,\n   \"to\": 20.0,\n   \"lost\": 1.0,\n   \"at_seconds\": 10.0\n  }\n ],\n"
             " \"slide_per_unit\": 0.052,\n \"said\": {\n  \"0.0\": \"hello and welcome\",\n  \"50.0\": \"\",\n"
             "  \"20.0\": \"a long aside, caf\xc3\xa9\",\n  \"10.0\": \"the boring part\"\n }\n}\n"),
       exact(""),
       0},
      {"percent positions without a duration: the first tenth, positions shown",
       {"yt-retention/retention", "p.csv", "--transcript", "talk.srt"},
       "",
       {{"p.csv", PERCENT}, {"talk.srt", TALK}},
       exact("\n  p.csv   9 points   100.0% -> 48.0%\n\n  HOOK LEAK   35.0% lost in the opening   [leaking]\n" +
             std::string(HOOK_NOTE) +
             "    - 30.0%  at      0.0\n    - 10.0%  at     40.0\n    -  5.0%  at      5.0\n"
             "    -  4.0%  at     20.0\n    -  1.0%  at     10.0\n\n  SLIDE       0.265" + SLIDE_NOTE),
       exact(""),
       0},
      {"percent positions with a duration of ten minutes",
       {"yt-retention/retention", "p.csv", "--duration", "600", "--json"},
       "",
       {{"p.csv", PERCENT}},
       exact("{\n \"points\": 9,\n \"start\": 100.0,\n \"hook_leak\": 30.0,\n \"end\": 48.0,\n \"cliffs\": [\n"
             "  {\n   \"from\": 0.0,\n   \"to\": 5.0,\n   \"lost\": 30.0,\n   \"at_seconds\": 0.0\n  },\n"
             "  {\n   \"from\": 40.0,\n   \"to\": 50.0,\n   \"lost\": 10.0,\n   \"at_seconds\": 240.0\n  },\n"
             "  {\n   \"from\": 5.0,\n   \"to\": 10.0,\n   \"lost\": 5.0,\n   \"at_seconds\": 30.0\n  },\n"
             "  {\n   \"from\": 20.0,\n   \"to\": 40.0,\n   \"lost\": 4.0,\n   \"at_seconds\": 120.0\n  },\n"
             "  {\n   \"from\": 10.0,\n   \"to\": 20.0,\n   \"lost\": 1.0,\n   \"at_seconds\": 60.0\n  }\n ],\n"
             " \"slide_per_unit\": 0.238,\n \"said\": {}\n}\n"),
       exact(""),
       0},
      {"a file listed backwards: every drop is a rise, so no cliff; header row, 45.5% and \"1,234\" cells",
       {"yt-retention/retention", "b.csv"},
       "",
       {{"b.csv", "pos,ret\n\"1,234\",45.5%\n900,50\n800,60\n700,70\n600,80\n300,90\n100,95\n0,0\n"}},
       exact("\n  b.csv   8 points   45.5% -> 0.0%\n\n  HOOK LEAK   45.5% lost in the opening   [severe]\n" +
             std::string(HOOK_NOTE) + "    none steeper than 0.8% - the loss is all slide, not moments\n\n"
             "  SLIDE       -0.083" + SLIDE_NOTE),
       exact(""),
       0},
  };
  zt::run_cli_cases(cases);
}

// Only the missing transcript is survivable: the report is still printed and the exit code is 0,
// with the notice kept on standard error so that it does not mix with the report.
TEST(Retention, ThinInputAndErrors) {
  // Seven points is one short of the minimum, and the case also passes "x" as the duration: the
  // point count is checked before the duration is converted, so no ValueError appears. When
  // --duration comes first, its value 600 is the first argument that is not an option and is tried
  // as the path. No such file exists, so the usage text is the answer, even though r.csv follows.
  const std::vector<CliCase> cases = {
      {"seven points", {"yt-retention/retention", "r.csv", "--json", "--duration", "x"}, "",
       {{"r.csv", "0,100\n1,99\n2,98\n3,97\n4,96\n5,95\n6,94\n"}},
       exact("could not read at least 8 data points from that csv\n"), exact(""), 1},
      {"the duration before the path is taken as the path", {"yt-retention/retention", "--duration", "600", "r.csv"}, "",
       {{"r.csv", SECONDS}}, contains("retention - read a YouTube Studio audience-retention export and find the leaks.\n"),
       exact(""), 1},
      {"--transcript last", {"yt-retention/retention", "r.csv", "--transcript"}, "", {{"r.csv", SECONDS}}, exact(""),
       exact("yt-retention/retention: IndexError: list index out of range\n"), 1},
      {"a duration that is no number", {"yt-retention/retention", "r.csv", "--duration", "ten"}, "", {{"r.csv", SECONDS}},
       exact(""), exact("yt-retention/retention: ValueError: could not convert string to float: 'ten'\n"), 1},
      {"an unterminated quote", {"yt-retention/retention", "r.csv"}, "", {{"r.csv", "0,100\n\"5,90\n"}}, exact(""),
       exact("yt-retention/retention: _csv.Error: unexpected end of data\n"), 1},
      // A mistyped transcript path is named on standard error; the report
      // still comes, without quotes.
      {"a transcript that is not there",
       {"yt-retention/retention", "r.csv", "--transcript", "talk.vtt"},
       "",
       {{"r.csv", SECONDS}},
       contains("    - 10.0%  at      20s\n"),
       exact("no transcript at 'talk.vtt' - the cliffs are shown without what was said\n"),
       0},
  };
  zt::run_cli_cases(cases);
}

}  // namespace
