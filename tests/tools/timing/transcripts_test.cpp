// The two transcript readers: the timed loader of the YouTube tools and the
// reader of the speech tool, on each shape they accept and their errors.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "support/harness.h"
#include "support/tool_calls.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace {

using zt::failure;

// Flattens the cues into one string, so a single comparison covers their number, order, times and
// text. No cues at all gives "".
std::string show(const std::vector<vevazizov::yt_deadair::Cue>& cues) {
  std::string s;
  for (const auto& c : cues) s += "(" + vove::float_repr(c.start) + ", " + vove::float_repr(c.end) + ", " + c.text + ")";
  return s;
}

// The same for the speech reader, whose cues may have no times: T marks a timed cue, U an untimed
// one, which would otherwise look like a cue from 0.0 to 0.0.
std::string show(const std::vector<vevazizov::master_speech::Cue>& cues) {
  std::string s;
  for (const auto& c : cues)
    s += std::string(c.timed ? "T" : "U") + "(" + vove::float_repr(c.start) + ", " + vove::float_repr(c.end) + ", " +
         c.text + ")";
  return s;
}

// A transcript file and what a loader makes of it: the cues shown, or the
// error it raises.
struct Shape {
  // The extension in file matters, since the loaders use it to choose a format. When error is set,
  // cues must be empty.
  std::string name, file, text, cues, error;
};

void check_shapes(const std::vector<Shape>& cases, const std::function<std::string(const std::string&)>& load) {
  for (const Shape& c : cases) {
    // A new folder for every case, because many cases reuse the same file name.
    zt::TempDir dir;
    zt::write_file(dir.file(c.file), c.text);
    std::string got;
    // If load throws, the assignment never happens and got stays empty. Both strings are compared
    // in either outcome, so an unexpected error shows up as well as wrong cues.
    const std::string err = failure([&] { got = load(dir.file(c.file)); });
    EXPECT_EQ(err, c.error) << c.name;
    EXPECT_EQ(got, c.cues) << c.name;
  }
}

TEST(TimedLoader, Stamps) {
  using vevazizov::yt_deadair::parse_ts;
  EXPECT_EQ(parse_ts("00:01:02,500"), 62.5);
  EXPECT_EQ(parse_ts("01:02.500"), 62.5);
  // 1 * 3600 + 2 * 60 + 3.25 = 3723.25.
  EXPECT_EQ(parse_ts("1:02:03.25"), 3723.25);
  // Minutes are not limited to 59: 90 * 60 = 5400.
  EXPECT_EQ(parse_ts("90:00"), 5400.0);
  // With four parts the first two are taken as minutes and seconds, 1 * 60 + 2, and the rest is
  // ignored.
  EXPECT_EQ(parse_ts("1:2:3:4"), 62.0);
  // The two failures depend on the order of work: "12" converts as minutes and then has no second
  // part, while "1.5" already fails as an integer before the missing part is noticed.
  EXPECT_EQ(failure([] { parse_ts("12"); }), "IndexError: list index out of range");
  EXPECT_EQ(failure([] { parse_ts("1.5"); }), "ValueError: invalid literal for int() with base 10: '1.5'");
}

TEST(TimedLoader, Shapes) {
  // In JSON, times go through a float conversion, so "1.5" as text is accepted but null is not. A
  // text of 0 counts as no text, while 5 reaches strip() and fails. In subtitles, a line of digits
  // alone is dropped as a counter, which is why 2024 vanishes from the spoken text. A timing line
  // without text before the next one yields no cue, and one bad stamp fails the whole file instead
  // of skipping its block.
  const std::vector<Shape> cases = {
      {"empty srt", "a.srt", "", "", ""},
      {"no timing line", "a.vtt", "WEBVTT\n\nhello\n", "", ""},
      {"empty json fails", "a.json", "", "", "json.decoder.JSONDecodeError: Expecting value: line 1 column 1 (char 0)"},
      {"json without segments", "a.json", "{\"text\": \"hi\"}", "", ""},
      {"null segments", "a.json", "{\"segments\": null}", "", "TypeError: 'NoneType' object is not iterable"},
      {"a list at the top", "a.json", "[]", "", "AttributeError: 'list' object has no attribute 'get'"},
      {"segments with empty and missing text", "a.json",
       R"({"segments": [{"start": 0, "end": 1, "text": ""}, {"start": "1.5", "end": 2}, {"start": 2, "end": 3, "text": 0},
                        {"start": 3, "end": 4, "text": "  hi  "}]})",
       "(0.0, 1.0, )(1.5, 2.0, )(2.0, 3.0, )(3.0, 4.0, hi)", ""},
      {"text of 5", "a.json", R"({"segments": [{"start": 0, "end": 1, "text": 5}]})", "",
       "AttributeError: 'int' object has no attribute 'strip'"},
      {"start of null", "a.json", R"({"segments": [{"start": null, "end": 1}]})", "",
       "TypeError: float() argument must be a string or a real number, not 'NoneType'"},
      {"missing end", "a.json", R"({"segments": [{"start": 0}]})", "", "KeyError: 'end'"},
      {"a string segment", "a.json", R"({"segments": ["x"]})", "",
       "TypeError: string indices must be integers, not 'str'"},
      {"cue settings after the stamps", "a.vtt",
       "WEBVTT\n\n00:00:01,000 --> 00:00:02,500 align:start\nHello\n  world  \n2024\n", "(1.0, 2.5, Hello world)", ""},
      {"two timing lines in a row", "a.srt",
       "1\n00:00:01,000 --> 00:00:02,000\n00:00:03,000 --> 00:00:04,000\nsecond\n", "(3.0, 4.0, second)", ""},
      {"times going backwards keep file order", "a.srt",
       "1\n00:00:05,000 --> 00:00:06,000\nlater\n\n2\n00:00:01,000 --> 00:00:02,000\nearlier\n",
       "(5.0, 6.0, later)(1.0, 2.0, earlier)", ""},
      {"upper-case JSON extension is read as subtitles", "talk.JSON", R"({"segments": [{"start": 0, "end": 1, "text": "a"}]})",
       "", ""},
      {"a bad stamp fails the file", "a.srt", "1\n00:00:01,000 --> 1.5:00\nx\n", "",
       "ValueError: invalid literal for int() with base 10: '1.5'"},
  };
  // The lambda picks the right overload of show, which has one for each reader's cue type.
  check_shapes(cases, [](const std::string& path) { return show(vevazizov::yt_deadair::load(path)); });
  EXPECT_EQ(failure([] { vevazizov::yt_deadair::load("/nonexistent/x.srt"); }),
            "OSError: [Errno 2] No such file or directory: '/nonexistent/x.srt'");
}

// Unlike the timed loader, this parser reports any unreadable stamp with one message of its own.
TEST(SpeechReader, Stamps) {
  using vevazizov::master_speech::parse_ts;
  EXPECT_EQ(parse_ts("00:01:02,500"), 62.5);
  EXPECT_EQ(parse_ts("1:02.5"), 62.5);
  // Digits after the third decimal are dropped, so the result has whole milliseconds.
  EXPECT_EQ(parse_ts("00:00:05.1234"), 5.123);
  EXPECT_EQ(parse_ts("01:02:03"), 3723.0);
  EXPECT_EQ(failure([] { parse_ts("abc"); }), "ValueError: bad timestamp: 'abc'");
}

// Here both the extension and the first character decide the format: a .log starting with [ is
// JSON, but a .txt starting with { is plain words. Empty or blank input gives no cues instead of
// an error, and JSON that is just null is read as a word.
TEST(SpeechReader, Shapes) {
  // A segment without an end takes its own start, as in 2.0 to 2.0. An event without a duration
  // runs to the next event that has text: the empty one at 700 ms is passed over, so the first
  // ends at 1.5. Rolling captions keep just the lines not already shown, so the third block adds
  // no cue and the fourth leaves "again". A truly empty line closes a block, a line of spaces does
  // not. Without a blank line, the counter of the next block is kept as a word: "one 2".
  const std::vector<Shape> cases = {
      {"empty", "a.json", "", "", ""},
      {"blank with an unknown extension", "a.dat", "  \n ", "", ""},
      {"JSON in a .txt is words", "a.txt", "{\"text\": \"hi\"}", "U(0.0, 0.0, {\"text\": \"hi\"})", ""},
      {"a .log starting with [ is JSON", "a.log", "[{\"start\": 1, \"end\": 2, \"text\": \"x\"}]", "T(1.0, 2.0, x)", ""},
      {"null is one word", "a.json", "null", "U(0.0, 0.0, null)", ""},
      {"lone text", "a.json", "{\"text\": \"  hello  \"}", "U(0.0, 0.0, hello)", ""},
      {"empty segments and empty text", "a.json", "{\"segments\": [], \"text\": \"\"}", "U(0.0, 0.0, )", ""},
      {"segments", "a.json",
       R"({"segments": [{"start": 1, "end": 2, "text": " a "}, {"start": 2, "text": "b"}, "skip", {"text": ""}]})",
       "T(1.0, 2.0, a)T(2.0, 2.0, b)", ""},
      {"null end", "a.json", R"({"segments": [{"start": 1, "end": null, "text": "a"}]})", "",
       "TypeError: float() argument must be a string or a real number, not 'NoneType'"},
      {"segment text not a string", "a.json", R"([{"text": 3}])", "", "AttributeError: 'int' object has no attribute 'strip'"},
      {"timed-text events", "a.json3",
       R"({"events": [{"tStartMs": 0, "segs": [{"utf8": "Hi\n"}]}, {"tStartMs": 700, "segs": []},
                      {"tStartMs": 1500, "segs": [{"utf8": "there"}]}]})",
       "T(0.0, 1.5, Hi)T(1.5, 1.5, there)", ""},
      {"event durations", "a.json3", R"({"events": [{"tStartMs": 1000, "dDurationMs": 250, "segs": [{"utf8": "a"}, {}]}]})",
       "T(1.0, 1.25, a)", ""},
      {"utf8 not a string", "a.json3", R"({"events": [{"segs": [{"utf8": 5}]}]})", "",
       "TypeError: sequence item: expected str instance, int found"},
      {"milliseconds as text", "a.json3", R"({"events": [{"tStartMs": "5", "segs": [{"utf8": "a"}]}]})", "",
       "TypeError: unsupported operand type(s) for /: 'str' and 'float'"},
      {"rolling captions", "a.vtt",
       "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nhello\n\n00:00:01.000 --> 00:00:02.000\nhello\nworld\n\n"
       "00:00:02.000 --> 00:00:03.000\nhello\nworld\n\n00:00:03.000 --> 00:00:04.000\nworld\nagain\n",
       "T(0.0, 1.0, hello)T(1.0, 2.0, world)T(3.0, 4.0, again)", ""},
      {"markup is dropped", "a.vtt", "WEBVTT\n\n00:01.000 --> 00:02.000\n<v Ann><i>big</i> news</v>\n", "T(1.0, 2.0, big news)",
       ""},
      {"blocks without blank lines", "a.srt", "1\n00:00:01,000 --> 00:00:02,000\none\n2\n00:00:03,000 --> 00:00:04,000\ntwo\n",
       "T(1.0, 2.0, one 2)T(3.0, 4.0, two)", ""},
      {"a line of spaces does not close a block", "a.srt", "00:00:01,000 --> 00:00:02,000\none\n   \nmore\n\nlost\n",
       "T(1.0, 2.0, one more)", ""},
      {"no spaces around the arrow; a stampless timing line drops its text", "a.srt",
       "00:00:01,000-->00:00:02,000\nkept\n\nx --> y\ndropped\n", "T(1.0, 2.0, kept)", ""},
      {"plain words", "notes.md", "  one\ttwo\n three ", "U(0.0, 0.0, one two three)", ""},
  };
  // Same checks as for the timed loader, so the two case tables can be compared shape by shape.
  check_shapes(cases, [](const std::string& path) { return show(vevazizov::master_speech::load_transcript(path)); });
}

// These helpers copy Python's behaviour down to the error text, because the tools print those
// messages. The wording of a subscript error depends on the type being indexed.
TEST(YtHelpers, PythonOperations) {
  using vevazizov::yt::pint;
  using vevazizov::yt::subscript;
  const vove::Val d = vove::loads("{\"start\": 1.5}");
  EXPECT_EQ(subscript(d, "start").f, 1.5);
  EXPECT_EQ(failure([&] { subscript(d, "end"); }), "KeyError: 'end'");
  EXPECT_EQ(failure([] { subscript(vove::Val("abc"), "start"); }),
            "TypeError: string indices must be integers, not 'str'");
  EXPECT_EQ(failure([] { subscript(vove::Val::list(), "start"); }),
            "TypeError: list indices must be integers or slices, not str");
  EXPECT_EQ(failure([] { subscript(vove::Val(), "start"); }), "TypeError: 'NoneType' object is not subscriptable");
  // As with Python's int(), surrounding spaces, a sign, underscores between digits and non-ASCII
  // decimal digits are accepted; a decimal point or an empty string is not.
  EXPECT_EQ(pint(" 42 "), 42);
  EXPECT_EQ(pint("-7"), -7);
  EXPECT_EQ(pint("1_000"), 1000);
  EXPECT_EQ(pint("\xd9\xa3"), 3);
  EXPECT_EQ(failure([] { pint("1.5"); }), "ValueError: invalid literal for int() with base 10: '1.5'");
  EXPECT_EQ(failure([] { pint(""); }), "ValueError: invalid literal for int() with base 10: ''");
  // A repeated key keeps its first position but takes the last value, so "a" stays in front with
  // 3.
  const vove::Val m = vevazizov::yt::dict_of({{"a", 1}, {"b", 2}, {"a", 3}});
  vove::DumpOpts o;
  EXPECT_EQ(vove::dumps(m, o), "{\"a\": 3, \"b\": 2}");
  // Matches inside longer words count: game, games and endgame.
  EXPECT_EQ(vevazizov::yt::count_sub("game games endgame", "game"), 3);
  // An empty needle matches at every gap between characters, ends included: 4 characters give 5.
  // The accented letter is two bytes, so counting bytes would give 6.
  EXPECT_EQ(vevazizov::yt::count_sub("caf\xc3\xa9", ""), 5);
  // Matches do not overlap; overlapping ones would give 3.
  EXPECT_EQ(vevazizov::yt::count_sub("aaaa", "aa"), 2);
  // Only decimal digits change; the rest of the text is kept.
  EXPECT_EQ(vevazizov::master::ascii_digits("-\xd9\xa3_x"), "-3_x");
  // sum() of floats: 0.1 ten times is exactly 1.0 with the compensation.
  EXPECT_EQ(vevazizov::master::py_sum(std::vector<double>(10, 0.1)), 1.0);
  // Plain addition loses the 1.0 next to 1e100 and ends at 0.0; the compensation term carries it
  // to the end.
  EXPECT_EQ(vevazizov::master::py_sum({1e100, 1.0, -1e100}), 1.0);
}

}  // namespace
