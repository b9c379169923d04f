// yt-edit/deadair through the real binary: cut lists in text and JSON, the
// usage and thin-input answers, and the runtime errors of bad options.
#include <gtest/gtest.h>

#include "support/cli_cases.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

const char* const TAKES =
    "1\n00:00:01,000 --> 00:00:02,500\nSo today we are going to\n\n"
    "2\n00:00:04,000 --> 00:00:06,000\nUm, so... yeah.\n\n"
    "3\n00:00:06,100 --> 00:00:09,000\nso, today we are going to start\n";

// This is the complete usage text, including its final blank line. Four cases compare it exactly,
// so any change of wording or spacing in the tool's help has to be made here as well.
const char* const DOC =
    "deadair - an edit decision list from a timestamped transcript.\n"
    "\n"
    "    zolva-server tool yt-edit/deadair transcript.srt            # or .vtt, or whisper .json\n"
    "    zolva-server tool yt-edit/deadair transcript.srt --floor 0.35 --json\n"
    "\n"
    "Finds three things and prints the cuts as a list you can act on, newest problem first:\n"
    "  DEAD    gaps between spoken cues longer than the floor\n"
    "  FILLER  cues that are only filler (\"um\", \"so yeah\", \"basically\")\n"
    "  REPEAT  a sentence restarted - the second take of the same opening\n"
    "\n"
    "WHAT IT DOES NOT DO. It does not cut the file. It prints an EDL, the total it would remove, and the\n"
    "runtime you would land on, and you apply it in whatever editor you use. Nothing here touches media.\n"
    "\n";

// Whisper segments from (start, end, text) triples written as JSON items.
std::string whisper(const std::string& items) { return "{\"segments\": [" + items + "]}"; }

// A dead-air cut leaves half the floor at each side of the gap, so the amount removed is the gap
// minus the floor. For TAKES at 0.45 the gap from 2.5 to 4.0 is cut from 2.725 to 3.775, which is
// 1.05 seconds, while the reason still names the full 1.50s. With 1.5 for the restart and 2.0 for
// the filler, 4.55 of 9.00 seconds go, or 50.6%.
TEST(DeadAir, CutLists) {
  // The expected JSON for TAKES at a floor of 0.35: the margins are 0.175 each, so the cut runs
  // from 2.675 to 3.825 and removes 1.15 seconds. The sum 1.5 + 1.15 + 2.0 gives 4.65, leaving
  // 4.35. Times here keep their third decimal, where the text report shows two.
  const std::string takes_json =
      "{\n \"source\": \"t.srt\",\n \"duration\": 9.0,\n \"cuts\": [\n  {\n   \"kind\": \"REPEAT\",\n"
      "   \"start\": 1.0,\n   \"end\": 2.5,\n   \"why\": \"restart of \\\"so today we are going\\\"\"\n  },\n"
      "  {\n   \"kind\": \"DEAD\",\n   \"start\": 2.675,\n   \"end\": 3.825,\n   \"why\": \"1.50s gap\"\n  },\n"
      "  {\n   \"kind\": \"FILLER\",\n   \"start\": 4.0,\n   \"end\": 6.0,\n   \"why\": \"Um, so... yeah.\"\n  }\n"
      " ],\n \"removed\": 4.65,\n \"out\": 4.35\n}\n";
  // A restart cuts the earlier take and keeps the later one; its reason quotes the first five
  // words, lower-cased and without punctuation. The look-back passes over filler cues but ends at
  // the first ordinary one, so "Then we talk" shields the third cue from the fifth. Filler must
  // fill the whole cue: "Um, so we start" stays, and so does "likely", although it begins with
  // "like". The duration is the end of the last cue in file order, which is why the overlap case
  // reports 6.00s and not 10.
  const std::vector<CliCase> cases = {
      {"filler, dead air and a restart, sorted by start",
       {"yt-edit/deadair", "t.srt"},
       "",
       {{"t.srt", TAKES}},
       exact("\n  t.srt   9.00s in, 3 cues, dead-air floor 0.45s\n\n"
             "    REPEAT      1.00 ->     2.50    1.50s   restart of \"so today we are going\"\n"
             "    DEAD        2.73 ->     3.77    1.05s   1.50s gap\n"
             "    FILLER      4.00 ->     6.00    2.00s   Um, so... yeah.\n\n"
             "  3 cuts, 4.55s removed, 4.45s out (50.6% shorter)\n\n"),
       exact(""),
       0},
      {"a narrower floor leaves less silence; --json anywhere, twice",
       {"yt-edit/deadair", "--json", "t.srt", "--floor", "0.35", "--json"},
       "",
       {{"t.srt", TAKES}},
       exact(takes_json),
       exact(""),
       0},
      {"a gap of one second: 0.55 s cut between the margins",
       {"yt-edit/deadair", "w.json"},
       "",
       {{"w.json", whisper(R"({"start": 0, "end": 2, "text": "first words here"},
                            {"start": 3, "end": 5, "text": "second words there"})")}},
       exact("\n  w.json   5.00s in, 2 cues, dead-air floor 0.45s\n\n"
             "    DEAD        2.23 ->     2.77    0.55s   1.00s gap\n\n"
             "  1 cuts, 0.55s removed, 4.45s out (11.0% shorter)\n\n"),
       exact(""),
       0},
      {"a gap equal to the floor and an overlap cut nothing; the last cue's end is the duration",
       {"yt-edit/deadair", "w.json", "--floor", "1"},
       "",
       {{"w.json", whisper(R"({"start": 0, "end": 8, "text": "one two three"},
                            {"start": 9, "end": 10, "text": "four five six"},
                            {"start": 5, "end": 6, "text": "seven eight nine"})")}},
       exact("\n  w.json   6.00s in, 3 cues, dead-air floor 1.0s\n\n\n  0 cuts, 0.00s removed, 6.00s out (0.0% shorter)\n\n"),
       exact(""),
       0},
      {"no cuts in JSON: removed is the integer 0",
       {"yt-edit/deadair", "w.json", "--json"},
       "",
       {{"w.json", whisper(R"({"start": 0, "end": 1, "text": "Okay!"}, {"start": 1, "end": 2, "text": "likely"})")}},
       exact("{\n \"source\": \"w.json\",\n \"duration\": 2.0,\n \"cuts\": [],\n \"removed\": 0,\n \"out\": 2.0\n}\n"),
       exact(""),
       0},
      {"filler words in any case and run together; two-word openings never restart",
       {"yt-edit/deadair", "w.json"},
       "",
       {{"w.json", whisper(R"({"start": 0, "end": 1, "text": "Hello there."}, {"start": 1, "end": 2, "text": "UMM, like"},
                            {"start": 2, "end": 3, "text": "Hello there."}, {"start": 3, "end": 4, "text": "okayright"},
                            {"start": 4, "end": 5, "text": "Um, so we start"})")}},
       exact("\n  w.json   5.00s in, 5 cues, dead-air floor 0.45s\n\n"
             "    FILLER      1.00 ->     2.00    1.00s   UMM, like\n"
             "    FILLER      3.00 ->     4.00    1.00s   okayright\n\n"
             "  2 cuts, 2.00s removed, 3.00s out (40.0% shorter)\n\n"),
       exact(""),
       0},
      {"a filler cue between two takes is skipped by the look-back, a normal cue stops it",
       {"yt-edit/deadair", "w.json"},
       "",
       {{"w.json", whisper(R"({"start": 0, "end": 1, "text": "Let us open the box"}, {"start": 1, "end": 2, "text": "uh"},
                            {"start": 2, "end": 3, "text": "let us open the box now"}, {"start": 3, "end": 4, "text": "Then we talk"},
                            {"start": 4, "end": 5, "text": "let us open the box now"})")}},
       exact("\n  w.json   5.00s in, 5 cues, dead-air floor 0.45s\n\n"
             "    REPEAT      0.00 ->     1.00    1.00s   restart of \"let us open the box\"\n"
             "    FILLER      1.00 ->     2.00    1.00s   uh\n\n"
             "  2 cuts, 2.00s removed, 3.00s out (40.0% shorter)\n\n"),
       exact(""),
       0},
      // A transcript that ends at second 0 has no runtime to divide by: the
      // text report refuses before printing anything; JSON has no division.
      {"zero duration, text report", {"yt-edit/deadair", "z.json"}, "", {{"z.json", whisper(R"({"start": 0, "end": 0, "text": "hi"})")}},
       exact("the transcript ends at 0.00s - no runtime to cut from\n"), exact(""), 1},
      {"zero duration, JSON", {"yt-edit/deadair", "z.json", "--json"}, "", {{"z.json", whisper(R"({"start": 0, "end": 0, "text": "hi"})")}},
       exact("{\n \"source\": \"z.json\",\n \"duration\": 0.0,\n \"cuts\": [],\n \"removed\": 0,\n \"out\": 0.0\n}\n"),
       exact(""), 0},
  };
  zt::run_cli_cases(cases);
}

// Usage and thin-input answers go to standard output and failures to standard error, but all of
// them exit with 1, so the exit code alone does not tell them apart.
TEST(DeadAir, UsageThinInputAndErrors) {
  // A path that does not exist gives the usage text, while a folder counts as an existing path and
  // fails only when it is read; the fixture "d/x" is there to create the folder d. The empty
  // WEBVTT file is answered in plain text even with --json. Both bad --floor cases supply a real
  // transcript, so the option value is the only thing that can fail.
  const std::vector<CliCase> cases = {
      {"no arguments", {"yt-edit/deadair"}, "", {}, exact(DOC), exact(""), 1},
      {"--help is ignored like any option", {"yt-edit/deadair", "--help"}, "", {}, exact(DOC), exact(""), 1},
      {"a missing path", {"yt-edit/deadair", "nope.srt"}, "", {}, exact(DOC), exact(""), 1},
      {"a floor made of digits is never the path", {"yt-edit/deadair", "--floor", "0.3"}, "", {}, exact(DOC), exact(""), 1},
      {"no cues", {"yt-edit/deadair", "e.vtt", "--json"}, "", {{"e.vtt", "WEBVTT\n"}},
       exact("no cues found - is this an srt, vtt or whisper json?\n"), exact(""), 1},
      {"--floor last", {"yt-edit/deadair", "t.srt", "--floor"}, "", {{"t.srt", TAKES}}, exact(""),
       exact("yt-edit/deadair: IndexError: list index out of range\n"), 1},
      {"--floor not a number", {"yt-edit/deadair", "t.srt", "--floor", "abc"}, "", {{"t.srt", TAKES}}, exact(""),
       exact("yt-edit/deadair: ValueError: could not convert string to float: 'abc'\n"), 1},
      {"a folder", {"yt-edit/deadair", "d"}, "", {{"d/x", ""}}, exact(""),
       exact("yt-edit/deadair: OSError: [Errno 21] Is a directory: 'd'\n"), 1},
  };
  zt::run_cli_cases(cases);
}

}  // namespace
