// Word timings: the unit rule, subtitle timestamps, the JSON shapes of
// speech-to-text engines, the words file round trip, the JSON writer's
// all-or-nothing replacement, the caption-line and time formatters, and the
// encoder arguments and output sizes.
#include <gtest/gtest.h>
#include <dirent.h>

#include <functional>
#include <string>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "support/harness.h"
#include "tests/tools/edit/media_fx.h"
#include "tools/vevazizov_edit/media.h"
#include "tools/vevazizov_edit/words.h"

namespace {

using namespace vevazizov::master_mk;
using vove::Val;

using edit_fx::edit_failure;

// Writes each word as text@start-end, with ~probability when there is one and a space after it.
// The numbers use the shortest form that reads back the same, so a time lost to rounding shows up
// in the comparison.
std::string show(const std::vector<Word>& ws) {
  std::string s;
  for (const Word& w : ws) {
    s += w.text + "@" + vove::float_repr(w.start) + "-" + vove::float_repr(w.end);
    if (w.probability) s += "~" + vove::float_repr(*w.probability);
    s += " ";
  }
  return s;
}

// The file name is a parameter because the loader also goes by the extension. The text is built
// before the temporary folder is removed, so nothing refers to the file afterwards.
std::string load_json(const std::string& json, std::optional<double> dur = std::nullopt, const std::string& name = "t.json") {
  zt::TempDir d;
  zt::write_file(d.file(name), json);
  return show(load_words(d.file(name), dur));
}

TEST(EditWords, UnitRule) {
  struct C {
    std::string json;
    std::optional<double> dur;
    std::string want;
  };
  // With no duration given, an end above 36000 means milliseconds, and so does an end above 1000
  // when the times are whole numbers: 1 and 1001 become 0.001 and 1.001, but 1.5 and 1001 stay
  // seconds. With a duration of 10 s, an end of 9000 is milliseconds and 20 still seconds. A
  // duration of 0 counts as unknown. Converted times are rounded to three decimals, so 100.5 ms
  // gives 0.101.
  std::vector<C> cases = {
      {R"([{"text": "a", "start": 1.5, "end": 36000}])", {}, "a@1.5-36000.0 "},
      {R"([{"text": "a", "start": 1.5, "end": 36000.5}])", {}, "a@0.002-36.001 "},
      {R"([{"text": "a", "start": 1, "end": 1000}])", {}, "a@1.0-1000.0 "},
      {R"([{"text": "a", "start": 1, "end": 1001}])", {}, "a@0.001-1.001 "},
      {R"([{"text": "a", "start": 1.5, "end": 1001}])", {}, "a@1.5-1001.0 "},
      {R"([{"text": "a", "start": 100.5, "end": 9000}])", 10.0, "a@0.101-9.0 "},
      {R"([{"text": "a", "start": 1.5, "end": 20}])", 10.0, "a@1.5-20.0 "},
      {R"([{"text": "a", "start": 100.5, "end": 9000}])", 0.0, "a@100.5-9000.0 "},
      // Start only; probability rules; a number as text; spaces-only text dropped; skipped types.
      {R"([{"text": "b", "start": -2}, {"text": 5, "start": 1, "end": 2, "probability": 1},
           {"word": "  c  d ", "start_time": 3, "end_time": 4, "confidence": 1.5},
           {"text": "   ", "start": 5, "end": 6}, {"type": "spacing", "text": "x", "start": 0.5},
           {"type": "other", "text": "y", "start": 7, "end": 8, "prob": "0.25"}])",
       {}, "b@0.0-0.01 5@1.0-2.0~1.0 c d@3.0-4.0 y@7.0-8.0~0.25 "},
      // whisper.cpp: offsets in milliseconds, never the whole-number rule.
      {R"({"transcription": [{"text": " hi", "offsets": {"from": 1000, "to": 1500}}, {"text": "[x]", "offsets": {"from": 2000}}]})",
       {}, "hi@1.0-1.5 [x]@2.0-2.01 "},
      {R"({"segments": [{"words": [{"word": "s", "start": 0.5, "end": 0.9}]}, 3, {"words": []}]})", {}, "s@0.5-0.9 "},
      {R"({"results": {"channels": [{"alternatives": [{"words": [{"punctuated_word": "Hey.", "word": "hey", "start": 0.1, "end": 0.2}]}]}]}})",
       {}, "Hey.@0.1-0.2 "},
  };
  // The later rows also fix the repairs: a start of -2 is raised to 0, a missing end is set 0.01
  // after the start, and a confidence of 1.5 is dropped while the word itself stays.
  for (const C& c : cases) EXPECT_EQ(load_json(c.json, c.dur), c.want) << c.json;
  // A list that parses but holds no timed entries is refused with code 2, the same code as broken
  // JSON and a missing file.
  EXPECT_EQ(edit_failure([] { load_json("[1, 2]"); }),
            "2: no word timings found in that JSON (expected a list of {text, start, end})");
  EXPECT_EQ(edit_failure([] { load_json("{\"a\": "); }).rfind("2: ", 0), 0u);
  EXPECT_NE(edit_failure([] { load_json("{\"a\": "); }).find("t.json is not valid JSON: Expecting value"), std::string::npos);
  EXPECT_EQ(edit_failure([] { load_words("/no/such.json"); }), "2: transcript not found: /no/such.json");
}

TEST(EditWords, SearchFindsTheLongestWordListWithoutRecursion) {
  std::string w = R"({"text": "w", "start": 1.0, "end": 1.5})", bad = R"({"text": "w"})";
  std::string sixty;
  // Commas go before each entry but the first. Each word that loads prints as the same ten
  // characters, so the length of 590 checked below stands for 59 words, the incomplete one being
  // dropped.
  for (int k = 0; k < 60; ++k) sixty += std::string(k ? ", " : "") + (k == 29 ? bad : w);
  // The 30th lacks a start: the root list fails the first check but is found by the search.
  EXPECT_EQ(load_json("[" + sixty + "]").size(), std::string("w@1.0-1.5 ").size() * 59);
  // Deep nesting around a word list: found, and the walk does not recurse.
  std::string deep = "{\"x\": " + std::string(5000, '[') + "[" + w + "]" + std::string(5000, ']') + "}";
  zt::TempDir d;
  zt::write_file(d.file("deep.json"), deep);
  // Both outcomes pass: the word is found, or the reader raises an ordinary error.
  try {
    EXPECT_EQ(show(load_words(d.file("deep.json"))), "w@1.0-1.5 ");
  } catch (const vove::PyErr& e) {
    // The JSON reader's own depth bound may refuse it first: an error, not a crash.
    SUCCEED() << e.what();
  }
}

TEST(EditWords, Subtitles) {
  // The cues mix CRLF and LF line ends, comma and point before the fraction, a missing hour digit
  // and settings after the end time. Markup must vanish from the text, and the last cue, which
  // ends before it starts, must give no words.
  const std::string srt =
      "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello <i>big</i> {\\an8}world\r\n\r\n"
      "2\n1:02:03.5 --> 1:02:04.5 align:start\nx\n\n3\n00:00:05,000 --> 00:00:04,000\nbackwards\n";
  zt::TempDir d;
  // The capital extension must still select the subtitle reader.
  zt::write_file(d.file("a.SRT"), srt);
  std::vector<Word> ws = load_words(d.file("a.SRT"));
  ASSERT_EQ(ws.size(), 4u);
  // A cue's time is shared out by word length plus one: 6, 4 and 6 parts of 16 give slots of
  // 0.375, 0.25 and 0.375 s. Each word then fills 92% of its slot, so Hello ends at 1 + 0.375 x
  // 0.92 = 1.345. The second cue starts at 3600 + 120 + 3.5 = 3723.5.
  EXPECT_EQ(show(ws), "Hello@1.0-1.345 big@1.375-1.605 world@1.625-1.97 x@3723.5-3724.42 ");
  EXPECT_EQ(edit_failure([] { words_from_subtitles("WEBVTT\n\nno cues\n"); }), "2: no cues found in that subtitle file");
  // The second argument is the first of four consecutive groups. The hour group did not match here
  // and counts as zero: 2 x 60 + 3 + 0.05, with "05" read as hundredths and not as five
  // milliseconds.
  vove::re::Match m = vove::re::search("(?:(\\d+):)?(\\d{1,2}):(\\d{2})[,.](\\d{1,3})", "02:03,05");
  EXPECT_DOUBLE_EQ(ts_seconds(m, 1), 123.05);
  // An absurd hour count is a large number, not an overflow.
  vove::re::Match big = vove::re::search("(?:(\\d+):)?(\\d{1,2}):(\\d{2})[,.](\\d{1,3})", std::string(40, '9') + ":00:00.0");
  EXPECT_GT(ts_seconds(big, 1), 1e40);
}

TEST(EditWords, WordsFileRoundTripAndWriter) {
  zt::TempDir d;
  zt::write_file(d.file("src.mp4"), "media");
  std::vector<Word> ws = {{"caf\xc3\xa9", 0.5, 0.75, 0.9}, {"\xf0\x9f\x98\x80!", 1.0, 1.25, std::nullopt}};
  Val extra = vove::loads(R"({"kind": "mine", "model": "small"})");
  // The folders out/deep do not exist yet, so the writer has to create them.
  Val doc = save_words(d.file("out/deep/w.json"), ws, d.file("src.mp4"), "", "", extra);
  const std::string text = zt::read_file(d.file("out/deep/w.json"));
  EXPECT_NE(text.find("\"text\": \"caf\\u00e9 \\ud83d\\ude00!\",\n  \"language_code\": \"en\",\n  \"engine\": \"unknown\",\n  \"source\": {"),
            std::string::npos) << text;
  EXPECT_NE(text.find("\"kind\": \"mine\""), std::string::npos);
  // The extra keys go in ahead of the word list, which keeps the short description at the top of a
  // long file.
  EXPECT_LT(text.find("\"model\""), text.find("\"words\""));
  EXPECT_EQ(show(load_words(d.file("out/deep/w.json"))), show(ws));
  // A failed replacement leaves the target and no temporary file behind.
  zt::write_file(d.file("keep/target.json/inner"), "x");
  // The target is a folder with a file in it, which a rename cannot replace, so the write fails at
  // its last step, after the temporary file was made.
  EXPECT_THROW(write_json(d.file("keep/target.json"), Val(1)), vove::PyErr);
  int count = 0;
  if (DIR* dir = opendir(d.file("keep").c_str())) {
    while (dirent* e = readdir(dir)) count += std::string(e->d_name).rfind(".tmp-", 0) == 0;
    closedir(dir);
  }
  EXPECT_EQ(count, 0);
  EXPECT_EQ(zt::read_file(d.file("keep/target.json/inner")), "x");
}

TEST(EditWords, Formatters) {
  // A negative time is shown as zero.
  EXPECT_EQ(fmt_time(-5), "0:00.00");
  EXPECT_EQ(fmt_time(75.25), "1:15.25");
  // Minutes run on past 59; there is no hour field.
  EXPECT_EQ(fmt_time(3600), "60:00.00");
  // The minutes are split off before the seconds are rounded to two places, so 59.996 shows as
  // 0:60.00 and does not carry over.
  EXPECT_EQ(fmt_time(59.996), "0:60.00");
  EXPECT_EQ(fmt_time(1e300), "16666666666:40.00");  // clamped to 1e12 s before the integer conversion
  // Without an extension the suffix simply goes at the end; otherwise it goes before the
  // extension, which the third argument can replace.
  EXPECT_EQ(default_output("a/clip", ".cut"), "a/clip.cut");
  EXPECT_EQ(default_output("a/clip.mp4", ".cut"), "a/clip.cut.mp4");
  EXPECT_EQ(default_output("a/clip.mp4", ".edl", std::string(".json")), "a/clip.edl.json");
  // Pads on the left to the width and leaves a longer text whole.
  EXPECT_EQ(zpad("5.25", 5), "05.25");
  EXPECT_EQ(zpad("123456", 5), "123456");
  // The words start 0.3 s apart and last 0.2 s, so the pauses of 0.1 s stay under the 0.5 s limit
  // and a line can break just on its length or a sentence end. A stop_at of -1 matches no word.
  auto run_of = [](int n, const std::string& stop_word_text, int stop_at) {
    std::vector<Word> ws;
    for (int k = 0; k < n; ++k) ws.push_back({k == stop_at ? stop_word_text : "w", k * 0.3, k * 0.3 + 0.2, {}});
    return phrase_lines(ws, 0.5, 16);
  };
  // The limit of 16 words pushes the seventeenth to a second line.
  EXPECT_EQ(run_of(17, "w", -1).size(), 2u);
  EXPECT_EQ(run_of(12, "end.", 7).size(), 2u);  // the eighth word ends a sentence
  EXPECT_EQ(run_of(12, "end.", 6).size(), 1u);  // the seventh does not close the line
  // A quotation mark after the full stop hides the sentence end, so the line runs on.
  EXPECT_EQ(run_of(12, "end.\"", 7).size(), 1u);
  std::vector<Word> gap = {{"a", 1.2, 1.5, {}}, {"b", 2.0, 3.45, {}}};
  // The pause is 2.0 - 1.5 = 0.5 s, and a pause equal to the limit already breaks the line; with
  // 0.6 both words share one.
  EXPECT_EQ(phrase_lines(gap, 0.5, 16), (std::vector<std::string>{"[0001.20-0001.50] a", "[0002.00-0003.45] b"}));
  EXPECT_EQ(phrase_lines(gap, 0.6, 16), (std::vector<std::string>{"[0001.20-0003.45] a b"}));
  // A limit of zero words still makes progress, with one word to a line.
  EXPECT_EQ(phrase_lines(gap, 0.6, 0).size(), 2u);
  EXPECT_TRUE(phrase_lines({}, 0.5, 16).empty());
}

TEST(EditWords, EncoderArgumentsAndSizes) {
  // The cache is shared by the whole process. Filling in the encoder names makes the choice depend
  // on this test and not on the installed ffmpeg, and the reset further down keeps the made-up
  // names from reaching other tests.
  cache() = Cache{};
  cache().encoder_names = std::set<std::string>{"libx264", "libx265"};
  // The colour space "unknown" must be left out of the arguments, while the two known colour
  // fields are passed on.
  Val hdr = vove::loads(R"({"hdr": true, "color_primaries": "bt2020", "color_transfer": "smpte2084", "color_space": "unknown"})");
  auto [a, note] = video_codec_args(hdr, 17, "medium");
  EXPECT_EQ(vove::join(a, " "),
            "-c:v libx265 -crf 17 -preset medium -pix_fmt yuv420p10le -tag:v hvc1 -x265-params log-level=error "
            "-color_primaries bt2020 -color_trc smpte2084");
  EXPECT_EQ(note, "HEVC 10-bit (HDR kept)");
  cache().encoder_names = std::set<std::string>{"libx264"};
  auto [b, note2] = video_codec_args(hdr, 16, "fast");
  // Without libx265 the output falls back to 8-bit H.264 but still carries the source's colour
  // tags, and the note tells the user so.
  EXPECT_EQ(vove::join(b, " "), "-c:v libx264 -crf 16 -preset fast -pix_fmt yuv420p -color_primaries bt2020 -color_trc smpte2084");
  EXPECT_EQ(note2, "H.264 8-bit (HDR source without libx265: colours are not tone mapped)");
  cache().encoder_names = std::set<std::string>{"libx265"};
  // For an ordinary source libx265 is no substitute: a missing libx264 is an error with its own
  // code, 3.
  EXPECT_EQ(edit_failure([] { video_codec_args(Val::dict(), 16, "fast"); }),
            "3: this ffmpeg has no libx264 encoder; install a full ffmpeg build");
  cache() = Cache{};
  struct S {
    std::string in, want;
  };
  // Spaces, a colon and a capital X are accepted, and 0016 reads as 16, but a ten-digit numeral is
  // refused even though its value is 1080.
  for (const S& s : std::vector<S>{{"1080x1920", "1080x1920"},
                                   {" 1080 : 1920 ", "1080x1920"},
                                   {"1080X1920", "1080x1920"},
                                   {"0016x0016", "16x16"},
                                   {"1080x1921", "2: size 1080x1921 must be even and at least 16 px"},
                                   {"8x8", "2: size 8x8 must be even and at least 16 px"},
                                   {"1080*1920", "2: bad size '1080*1920', expected WIDTHxHEIGHT like 1080x1920"},
                                   {"1080x", "2: bad size '1080x', expected WIDTHxHEIGHT like 1080x1920"},
                                   {"0000001080x1920", "2: size 0000001080x1920 must be even and at least 16 px"}}) {
    // A parsed size is thrown as an EditError with code 0, so accepted and refused inputs both
    // come back from edit_failure as one string.
    std::string got = edit_failure([&] {
      auto [w, h] = parse_size(s.in);
      throw EditError(std::to_string(w) + "x" + std::to_string(h), 0);
    });
    // Removes the code from an accepted size, leaving text such as 16x16 to compare; real refusals
    // keep their 2.
    if (got.rfind("0: ", 0) == 0) got = got.substr(3);
    EXPECT_EQ(got, s.want) << s.in;
  }
}

}  // namespace
