// Caption cues and their texts as tables: the shown form of a word, grouping
// into cues with their timing, placement, colours and times of the ASS
// script, the worked example of the script, and SRT times.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <tuple>
#include <string>

#include "runtime/text.h"
#include "tools/vevazizov_edit/captions.h"
#include "tools/vevazizov_edit/proc.h"

namespace {

using namespace vevazizov::master_captions;

// Each tuple holds a text, a start and an end in seconds. The text goes in twice, first as the
// spoken word and last as its shown form, so neither field is left empty for the code under test.
std::vector<CWord> cw(const std::vector<std::tuple<std::string, double, double>>& ws) {
  std::vector<CWord> out;
  for (auto& [t, s, e] : ws) out.push_back({t, s, e, {}, t});
  return out;
}

std::string cue_texts(const std::vector<Cue>& cues) {
  std::vector<std::string> parts;
  for (const Cue& c : cues) {
    std::vector<std::string> t;
    for (const CWord& w : c.words) t.push_back(w.text);
    parts.push_back(vove::join(t, " "));
  }
  return vove::join(parts, " | ");
}

std::vector<CWord> close_words(const std::vector<std::string>& texts) {
  std::vector<CWord> out;
  double t = 0;
  for (const auto& x : texts) {
    out.push_back({x, t, t + 0.2, {}, x});
    t += 0.25;
  }
  return out;
}

TEST(CaptionsText, DisplayAndSets) {
  struct C {
    const char* in;
    const char* mode;
    bool keep;
    const char* out;
  };
  // With keep off, one trailing comma, semicolon, colon or full stop goes, and so does a run such
  // as ";:", while "e.g." and "Hmm..." keep their dots. Upper case may lengthen a word (sharp s
  // becomes SS), and lower case must give a sigma at the word's end its final form. The mode is
  // matched by exact case, so "Upper" changes nothing.
  for (const C& c : std::vector<C>{{"Hello,", "keep", false, "Hello"},
                                   {"wait;:", "keep", false, "wait"},
                                   {"end.", "keep", false, "end"},
                                   {"e.g.", "keep", false, "e.g."},
                                   {"Hmm...", "keep", false, "Hmm..."},
                                   {"Really?", "keep", false, "Really?"},
                                   {".", "keep", false, ""},
                                   {"end.", "keep", true, "end."},
                                   {"stra\xc3\x9f" "e", "upper", false, "STRASSE"},
                                   {"\xce\xa3\xce\x91\xce\xa3", "lower", false, "\xcf\x83\xce\xb1\xcf\x82"},
                                   {"MiXed", "Upper", false, "MiXed"}})
    EXPECT_EQ(display_text(c.in, c.mode, c.keep), c.out) << c.in << " " << c.mode;
  // An empty string counts as a member of the set, so a caller that looks at a missing character
  // gets true.
  EXPECT_TRUE(in_set("", ",;:"));
  EXPECT_FALSE(in_set(".", ",;:"));
  EXPECT_EQ(norm("UHH..."), "uhh");
}

TEST(CaptionsText, Chunking) {
  EXPECT_TRUE(chunk_words({}, 3, 20, 0.3, 0.3).empty());
  EXPECT_EQ(cue_texts(chunk_words(close_words({"Well,", "you", "know", "what"}), 3, 20, 0.3, 0.3)), "Well, you know | what");
  // In these rows a comma closes a cue that has already lasted a while: "Yes sir," spans 0.45 s
  // and ends there, but "Well," and "oh no," span only 0.2 s and run on.
  EXPECT_EQ(cue_texts(chunk_words(close_words({"Yes", "sir,", "we", "can"}), 3, 20, 0.3, 0.3)), "Yes sir, | we can");
  EXPECT_EQ(cue_texts(chunk_words(close_words({"I", "went", "to", "the", "store."}), 3, 20, 0.3, 0.3)), "I went | to the store.");
  // A full stop closes the cue at once, even after a single word of 0.2 s.
  EXPECT_EQ(cue_texts(chunk_words(close_words({"Hello.", "there", "friend"}), 3, 20, 0.3, 0.3)), "Hello. | there friend");
  EXPECT_EQ(cue_texts(chunk_words(close_words({"a", "b", "c"}), 1, 20, 0.3, 0.3)), "a | b | c");
  EXPECT_EQ(cue_texts(chunk_words(cw({{"oh", 0.0, 0.08}, {"no,", 0.1, 0.2}, {"wait", 0.3, 0.6}}), 3, 20, 0.3, 0.3)), "oh no, wait");
  // A gap equal to the pause ends the cue.
  std::vector<Cue> g = chunk_words(cw({{"one", 0.0, 0.5}, {"two", 0.8, 1.0}}), 3, 20, 0.3, 0.3);
  EXPECT_EQ(cue_texts(g), "one | two");
  EXPECT_EQ(g[0].end, 0.8);  // a gap of 0.5 s or less is bridged
  // The last cue has no successor to reach for, so it ends 0.25 s after its word: 1.0 + 0.25.
  EXPECT_EQ(g[1].end, 1.25);
  std::vector<Cue> h = chunk_words(cw({{"one", 0.0, 0.5}, {"two", 1.1, 1.3}}), 3, 20, 0.3, 0.3);
  EXPECT_EQ(h[0].end, 0.75);  // a 0.6 s gap leaves the cue 0.25 s past its word
  std::vector<Cue> one = chunk_words(cw({{"x", 1.0, 1.01}}), 3, 20, 0.3, 0.3);
  // The usual tail would end this cue at 1.01 + 0.25 = 1.26, but the minimum length of 0.3 s
  // carries it to 1.3.
  EXPECT_EQ(one[0].end, 1.3);
  // A word longer than the limit is never split; it gets a cue of its own.
  EXPECT_EQ(cue_texts(chunk_words(close_words({"supercalifragilistic", "x"}), 3, 5, 0.3, 0.3)), "supercalifragilistic | x");
}

TEST(CaptionsText, AssScript) {
  Layout p = layout(1080, 1920, "lower", std::nullopt);
  // For "lower", margin_v is the distance from the anchor to the bottom edge: 1920 - 1440 = 480.
  // For "top" it is measured from the top edge and equals the anchor.
  EXPECT_EQ(std::vector<int64_t>({p.margin_h, p.anchor_y, p.margin_v}), std::vector<int64_t>({140, 1440, 480}));
  Layout t = layout(1920, 1080, "top", std::nullopt);
  EXPECT_EQ(std::vector<int64_t>({t.margin_h, t.anchor_y, t.margin_v, t.align}), std::vector<int64_t>({154, 65, 65, 8}));
  Layout s = layout(1920, 1080, "Top", std::nullopt);
  // Position names are case-sensitive. "Top" falls through to an explicit position at mid-height,
  // 1080 / 2 = 540, with centre alignment.
  EXPECT_EQ(std::vector<int64_t>({s.anchor_y, s.align, s.use_pos}), std::vector<int64_t>({540, 5, 1}));
  Layout q = layout(1080, 1080, "lower", std::nullopt);
  EXPECT_EQ(std::vector<int64_t>({q.margin_h, q.anchor_y}), std::vector<int64_t>({86, 994}));
  // ASS stores colours as alpha, blue, green, red, so FF D4 00 comes out reversed as 00 D4 FF
  // behind the alpha byte.
  EXPECT_EQ(ass_color("FFD400", 0), "&H0000D4FF");
  EXPECT_EQ(ass_color("##ffd400", 0), "&H0000D4FF");
  for (const char* bad : {"#FFF", "#FFFFFFF", ""}) {
    try {
      ass_color(bad, 0);
      ADD_FAILURE() << bad;
    } catch (const vevazizov::master_mk::EditError& e) {
      EXPECT_EQ(std::string(e.what()), "bad colour '" + std::string(bad) + "', use #RRGGBB");
      EXPECT_EQ(e.code, 2);
    }
  }
  EXPECT_EQ(ass_time(-1.0), "0:00:00.00");
  // 0.125 and 0.375 are exact in binary, so these two rows are true ties and show rounding to
  // even: 12.5 becomes 12 and 37.5 becomes 38.
  EXPECT_EQ(ass_time(0.125), "0:00:00.12");
  EXPECT_EQ(ass_time(0.375), "0:00:00.38");
  // Rounding comes before the split into fields; otherwise the seconds could print as 60 instead
  // of carrying into the hour.
  EXPECT_EQ(ass_time(3599.995), "1:00:00.00");
  EXPECT_EQ(ass_time(36000), "10:00:00.00");
  EXPECT_EQ(ass_time(1e300), "277777777:46:40.00");  // clamped, not undefined
  Cue c{1.0, 1.8, {{"hello", 1.0, 1.3, {}, "HELLO"}, {"there", 1.4, 1.7, {}, "THERE"}}};
  Style st;
  const std::string ass = build_ass({c}, 1080, 1920, st);
  EXPECT_NE(ass.find("; made by master edit/captions\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\n"), std::string::npos);
  EXPECT_NE(ass.find("\nStyle: Caption,Arial,84,&H00FFFFFF,&H00FFFFFF,&H00000000,&H64000000,-1,0,0,0,100,100,0,0,1,6,2,2,140,140,480,1\n"),
            std::string::npos);
  // One event is written per word, and it lasts until the next word starts, so the gap from 1.3 to
  // 1.4 shows no flicker. The last event runs to the cue's end, 1.8, not to its word's end at 1.7.
  EXPECT_NE(ass.find("\nDialogue: 0,0:00:01.00,0:00:01.40,Caption,,0,0,0,,{\\c&H0000D4FF&}HELLO{\\r} THERE\n"
                     "Dialogue: 0,0:00:01.40,0:00:01.80,Caption,,0,0,0,,HELLO {\\c&H0000D4FF&}THERE{\\r}\n"),
            std::string::npos)
      << ass;
  st.position = "seam";
  EXPECT_NE(build_ass({c}, 1080, 1920, st).find(",,{\\an5\\pos(540,960)}{\\c&H0000D4FF&}HELLO"), std::string::npos);
  const std::string empty = build_ass({}, 1080, 1920, st);
  // The expected ending is 89 characters long, so this comparison also proves that no Dialogue
  // line follows the header.
  EXPECT_EQ(empty.substr(empty.size() - 89), "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");
  st.no_highlight = true;
  // Without highlighting a cue gives one event, and a cue with no words and no length still gives
  // its line.
  EXPECT_NE(build_ass({Cue{2.0, 2.0, {}}}, 1080, 1920, st).find("Dialogue: 0,0:00:02.00,0:00:02.00,Caption,,0,0,0,,{\\an5\\pos(540,960)}\n"),
            std::string::npos);
}

TEST(CaptionsText, SrtTimes) {
  struct T {
    double s;
    const char* out;
  };
  // Times are rounded to whole milliseconds with ties to even, so 0.5 ms gives 0 and 1.5 ms gives
  // 2. Negative times and NaN become zero, and infinity is clamped to 1e12 s, which is 277777777 h
  // 46 min 40 s.
  for (const T& t : std::vector<T>{{0, "00:00:00,000"},
                                   {61.5, "00:01:01,500"},
                                   {3723.004, "01:02:03,004"},
                                   {36000, "10:00:00,000"},
                                   {360000, "100:00:00,000"},
                                   {-2, "00:00:00,000"},
                                   {std::nan(""), "00:00:00,000"},
                                   {0.0005, "00:00:00,000"},
                                   {0.0015, "00:00:00,002"},
                                   {59.9999, "00:01:00,000"},
                                   {3599.9995, "01:00:00,000"},
                                   {INFINITY, "277777777:46:40,000"}})
    EXPECT_EQ(srt_time(t.s), t.out) << t.s;
  EXPECT_EQ(srt_text({}), "");
  // The text line uses the shown forms, "A B", and not the words as spoken.
  EXPECT_EQ(srt_text({Cue{1.0, 2.0, {{"a", 1, 2, {}, "A"}, {"b", 1, 2, {}, "B"}}}}), "1\n00:00:01,000 --> 00:00:02,000\nA B\n\n");
}

}  // namespace
