// The dead-space cutter's plan as tables: word tokens, silence runs, filler
// and retake cuts (with difflib as the oracle of the similarity ratio),
// merging, keep ranges, frame snapping, the render graph and the words moved
// onto the cut timeline.
#include <gtest/gtest.h>

#include <string>

#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "support/python_oracle.h"
#include "tools/vevazizov_edit/deadspace.h"

namespace {

using namespace vevazizov::master_deadspace;
using vevazizov::master_mk::Word;
using vove::Val;

// Comparing the dumped JSON checks key order, nulls and the exact digits of the times as well as
// the values.
std::string cuts_text(const std::vector<Val>& cuts) {
  std::string s;
  for (const Val& c : cuts) s += vove::dumps(c) + "\n";
  return s;
}

TEST(DeadspacePlan, NormTokenTable) {
  struct C {
    const char* in;
    const char* out;
  };
  // Letters, digits, underscores and straight apostrophes inside a word are kept, and everything
  // else is dropped, spaces and hyphens included. A token of punctuation alone becomes empty.
  for (const C& c : std::vector<C>{{"Um,", "um"},
                                   {"UHH...", "uhh"},
                                   {"'Hello'", "hello"},
                                   {"don't", "don't"},
                                   {"rock'n'roll!", "rock'n'roll"},
                                   {"''", ""},
                                   {"don\xe2\x80\x99t", "dont"},
                                   {"well-known", "wellknown"},
                                   {"a b", "ab"},
                                   {"\xc3\x89" "COLE", "\xc3\xa9" "cole"},
                                   {"2nd_take", "2nd_take"},
                                   {"\xe2\x80\x94", ""},
                                   {"...", ""}})
    EXPECT_EQ(norm_token(c.in), c.out) << c.in;
}

TEST(DeadspacePlan, SilenceRuns) {
  // Expands pairs of level and window count into one level per window; at 0.01 s a window, {-60,
  // 30} is 0.3 s of quiet.
  auto env = [](std::vector<std::pair<double, int>> runs) {
    std::vector<double> e;
    for (auto [lv, n] : runs) e.insert(e.end(), size_t(n), lv);
    return e;
  };
  // The middle silence starts at window 10 + 20 = 30 and ends at 30 + 30 + 5 + 30 = 95, hence 0.30
  // to 0.95 s. The blip lasts 0.05 s, less than the 0.06 s that speech needs.
  SilenceScan s = find_silences(env({{-60, 10}, {-10, 20}, {-60, 30}, {-10, 5}, {-60, 30}, {-10, 20}, {-60, 10}}), 0.01, -40, 0.06);
  ASSERT_EQ(s.silences.size(), 3u);  // the 5-window blip joins its two silences
  EXPECT_NEAR(s.silences[1].first, 0.30, 1e-9);
  EXPECT_NEAR(s.silences[1].second, 0.95, 1e-9);
  EXPECT_NEAR(*s.speech_start, 0.10, 1e-9);
  EXPECT_NEAR(*s.speech_end, 1.15, 1e-9);
  // Here the blip lasts exactly 0.06 s, so the limit itself counts as speech. The three silences
  // are the opening one and one on each side of the blip.
  SilenceScan t = find_silences(env({{-60, 10}, {-10, 20}, {-60, 30}, {-10, 6}, {-60, 30}, {-10, 20}}), 0.01, -40, 0.06);
  EXPECT_EQ(t.silences.size(), 3u);  // a 6-window blip stays speech
  // A recording with no speech leaves the optional bounds empty, so callers must test them before
  // use.
  EXPECT_FALSE(find_silences(env({{-60, 10}}), 0.01, -40, 0.06).speech_start);
}

TEST(DeadspacePlan, SeqRatioMatchesDifflib) {
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> pairs = {
      {{"a", "b", "c", "d"}, {"a", "b", "x", "d"}},
      {{}, {}},
      {{"a", "b", "a", "b", "c"}, {"b", "a", "b", "c", "a"}},
      {{"x", "y", "z"}, {"p", "q"}},
      {{"so", "we", "went", "to", "the", "shop", "we", "went"}, {"we", "went", "to", "a", "shop", "so", "we"}}};
  std::string in;
  // Each pair takes one line, with "|" between its sides. The pair of empty lists becomes a bare
  // "|", which the script still splits into two empty lists.
  for (auto& [a, b] : pairs) in += vove::join(a, " ") + "|" + vove::join(b, " ") + "\n";
  auto py = zt::python_lines(
      "import sys,difflib\nfor l in sys.stdin.read().split('\\n')[:-1]:\n  a,b=l.split('|')\n"
      "  print(repr(difflib.SequenceMatcher(None,a.split(),b.split(),autojunk=False).ratio()))",
      in);
  // This must stop the test on a mismatch, because the loop below indexes the oracle's lines by
  // pair.
  ASSERT_EQ(py.lines.size(), pairs.size());
  for (size_t k = 0; k < pairs.size(); ++k)
    EXPECT_EQ(vove::float_repr(seq_ratio(pairs[k].first, pairs[k].second)), py.lines[k]) << k;
}

// Each word lasts 0.3 s, so with the default gap word k, counted from 0, starts at about 1.0 +
// 0.4k seconds.
std::vector<Word> say(const std::vector<std::string>& texts, double gap = 0.1) {
  std::vector<Word> ws;
  double t = 1.0;
  for (const auto& x : texts) {
    ws.push_back({x, t, t + 0.3, {}});
    t += 0.3 + gap;
  }
  return ws;
}

TEST(DeadspacePlan, FillerAndRetakeCuts) {
  const std::set<std::string> fillers = {"um", "uh"};
  std::vector<Val> c = transcript_cuts(say({"so", "we", "went", "we", "went", "to", "the", "shop"}), fillers, "fuzzy", 0.08,
                                       0.14, 0.0, 10.0);
  ASSERT_EQ(c.size(), 1u);
  // The earlier take is the one that goes. "so" ends at 1.3 and the first "we" starts at 1.4; the
  // pads of 0.14 and 0.08 do not both fit in that gap, so the cut starts at its middle, 1.35. The
  // other end is the middle of 2.1 and 2.2, with the error of repeated addition in its digits.
  EXPECT_EQ(vove::dumps(c[0]), R"({"start": 1.35, "end": 2.1499999999999995, "reason": "retake", "text": "we went"})");
  // A first filler is cut from the start of the timeline, a last one up to its end.
  c = transcript_cuts(say({"um", "hello", "there", "uh"}), fillers, "off", 0.08, 0.14, 0.0, 10.0);
  EXPECT_EQ(cuts_text(c), "{\"start\": 0.0, \"end\": 1.35, \"reason\": \"filler\", \"text\": \"um\"}\n"
                          "{\"start\": 2.1499999999999995, \"end\": 10.0, \"reason\": \"filler\", \"text\": \"uh\"}\n");
  // Fillers between takes do not break the match; a single repeated word is no retake.
  c = transcript_cuts(say({"we", "went", "um", "we", "went", "home"}), fillers, "exact", 0.08, 0.14, 0.0, 10.0);
  ASSERT_EQ(c.size(), 2u);
  // The retake starts before the filler yet comes second, so the list is not in time order;
  // merge_cuts has to cope with that.
  EXPECT_EQ(vove::S(c[1], "reason"), "retake");
  EXPECT_TRUE(transcript_cuts(say({"I", "I", "think"}), fillers, "fuzzy", 0.08, 0.14, 0.0, 10.0).empty());
  // Fuzzy: four tokens, same first two, a pause before the restart, ratio 0.8 or more.
  std::vector<Word> fz = say({"the", "big", "red", "dog", "ran"});
  // The shift below puts the restart at 3.5 s, 0.6 s after "ran" ends at 2.9. On four tokens the
  // ratio is 2*3/8 = 0.75, too low. On five, "the big red" and "ran" match, which gives 2*4/10 =
  // 0.8 and just reaches the limit.
  std::vector<Word> tail = say({"the", "big", "red", "cat", "ran", "off"});
  for (Word& w : tail) w.start += 2.5, w.end += 2.5;
  fz.insert(fz.end(), tail.begin(), tail.end());
  EXPECT_EQ(transcript_cuts(fz, fillers, "fuzzy", 0.08, 0.14, 0.0, 20.0).size(), 1u);
  EXPECT_TRUE(transcript_cuts(fz, fillers, "exact", 0.08, 0.14, 0.0, 20.0).empty());
}

TEST(DeadspacePlan, MergeKeepsAndSnap) {
  auto cut = [](double s, double e, const char* r, Val t = Val()) { return make_cut(s, e, r, t); };
  auto m = merge_cuts({cut(1, 2, "silence"), cut(2.0000005, 3, "filler", Val("um")), cut(2.00001 + 1, 4, "silence"),
                       cut(1.5, 1.6, "filler", Val("uh"))});
  // The input is out of order and the result is sorted by start. A gap of 0.0000005 s is bridged,
  // but one of 0.00001 s keeps the cuts apart. A repeated reason is named once, and the texts
  // follow in time order, "uh" at 1.5 before "um" at 2.0.
  EXPECT_EQ(cuts_text(m), "{\"start\": 1.0, \"end\": 3.0, \"reason\": \"silence+filler\", \"text\": \"uh um\"}\n"
                          "{\"start\": 3.00001, \"end\": 4.0, \"reason\": \"silence\", \"text\": null}\n");
  Val vetoed = cut(5, 6, "silence");
  vetoed.d->set("apply", Val(false));
  Val manual = vove::loads(R"({"start": 7, "end": 8, "reason": "manual"})");
  // The vetoed cut at 5-6 s has no effect, while the manual one counts although it has no apply
  // field. The cut from -1 is clipped to the start and the one past the end is ignored, which
  // leaves 0.5-7 and 8-10.
  std::vector<Keep> k = keeps_from_cuts({cut(-1, 0.5, "silence"), vetoed, manual, cut(11, 12, "x")}, 0.0, 10.0);
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(k[0].start, 0.5);
  // A keep remembers whether a bound came from an integer. The 7 and 8 of the manual cut were
  // parsed as integers, while the end of the timeline is the double 10.0.
  EXPECT_TRUE(k[0].end_is_int);
  EXPECT_EQ(k[0].end, 7.0);
  EXPECT_TRUE(k[1].start_is_int);
  EXPECT_FALSE(k[1].end_is_int);
  EXPECT_TRUE(keeps_from_cuts({cut(0, 10, "silence")}, 0.0, 10.0).empty());
  // Video at 25 fps: 1.03-2.01 s becomes frames 25-51.
  Val probe25 = vove::loads(R"({"end": 10.0, "video": {"r_frame_rate": "25/1", "avg_frame_rate": "25/1", "offset": 0.0}})");
  auto [s25, g25] = snap({{1.03, false, 2.01, false}}, probe25, 0.07);
  ASSERT_TRUE(g25);
  // Ranges grow outwards to whole frames: 1.03 * 25 = 25.75 goes down to 25 and 2.01 * 25 = 50.25
  // goes up to 51. The end frame is exclusive, so the keep ends at 51 / 25 = 2.04 s.
  EXPECT_EQ(g25->frames, (std::vector<std::pair<int64_t, int64_t>>{{25, 51}}));
  EXPECT_EQ(s25[0].start, 1.0);
  EXPECT_EQ(s25[0].end, 2.04);
  // 30 fps, min_len 0.07: a 2-frame range joins the neighbour with the smaller gap, 3 frames stay.
  Val probe30 = vove::loads(R"({"end": 10.0, "video": {"r_frame_rate": "30/1", "offset": 0.0}})");
  auto [s30, g30] = snap({{0, false, 1, false}, {1.5, false, 1.5 + 2.0 / 30, false}, {1.9, false, 3, false},
                          {4, false, 4.1, false}, {5, false, 6, false}},
                         probe30, 0.07);
  // The short range is frames 45-47. It lies 15 frames after its left neighbour and 10 before the
  // right one, which starts at 57, so it joins the right one as 45-90. The range 120-123 lasts 0.1
  // s and stands alone.
  EXPECT_EQ(g30->frames, (std::vector<std::pair<int64_t, int64_t>>{{0, 30}, {45, 90}, {120, 123}, {150, 180}}));
  // 30000/1001 with an offset of one frame: the origin is 1001/30000 s exactly.
  Val ntsc = vove::loads(R"({"end": 10.0, "video": {"r_frame_rate": "30000/1001", "offset": 0.0333667}})");
  auto [sn, gn] = snap({{0.0, false, 5.0, false}}, ntsc, 0.07);
  EXPECT_EQ(gn->fps, "30000/1001");
  // The keep asks for 0.0, but the first picture comes one frame later, so the start moves to that
  // frame. The rounded offset in the probe is replaced by the exact fraction.
  EXPECT_EQ(sn[0].start, 1001.0 / 30000.0);
  // Audio only: tiny keeps vanish, bounds are rounded to 6 decimals, integer bounds stay.
  Val audio = vove::loads(R"({"end": 20.0, "video": null})");
  auto [sa, ga] = snap({{0.5, false, 0.5005, false}, {1, true, 12.3456789, false}}, audio, 0.07);
  EXPECT_FALSE(ga);
  ASSERT_EQ(sa.size(), 1u);
  EXPECT_EQ(sa[0].start, 1.0);
  EXPECT_EQ(sa[0].end, 12.345679);
  // Audio only: a keep shorter than a crossfade joins its neighbour instead of emptying the audio.
  auto [sb, gb] = snap({{1.0, false, 1.005, false}, {5.0, false, 8.0, false}}, audio, 0.07);
  ASSERT_EQ(sb.size(), 1u);
  // The 0.5 ms keep above was dropped, but this one of 5 ms pulls its neighbour's start back to
  // 1.0, so the sound between them is kept too.
  EXPECT_EQ(sb[0].start, 1.0);
  EXPECT_EQ(sb[0].end, 8.0);
}

TEST(DeadspacePlan, RenderGraphAndRemap) {
  Settings s;
  Val probe = vove::loads(R"({"end": 10.0, "video": {"codec": "h264"}})");
  Grid g{"30", {{30, 105}, {150, 240}}};
  std::vector<Keep> keeps = {{1.0, false, 3.5, false}, {5.0, false, 8.0, false}};
  // Each inner audio edge is stretched by half the 30 ms crossfade, 3.5 to 3.515 and 5.0 to 4.985.
  // The overlap uses that up again: 2.515 + 3.015 - 0.03 = 5.5 s, the same length as the 75 + 90
  // frames of video at 30 fps. The closing fade therefore starts at 5.495.
  EXPECT_EQ(render_graph(probe, keeps, g, true, s),
            "[0:v:0]fps=30,split=2[s0][s1];[s0]trim=start_frame=30:end_frame=105,setpts=PTS-STARTPTS[v0];"
            "[s1]trim=start_frame=150:end_frame=240,setpts=PTS-STARTPTS[v1];[v0][v1]concat=n=2:v=1:a=0[v];"
            "[0:a:0]atrim=start=1.000000:end=3.515000,asetpts=PTS-STARTPTS[a0];"
            "[0:a:0]atrim=start=4.985000:end=8.000000,asetpts=PTS-STARTPTS[a1];"
            "[a0][a1]acrossfade=d=0.0300:c1=qsin:c2=qsin[x1];"
            "[x1]afade=t=in:d=0.005,afade=t=out:st=5.495000:d=0.005[a]");
  // No crossfade: the pieces are concatenated, never handed to acrossfade with a zero length.
  s.crossfade_ms = 0.04;
  // With four decimals 0.04 ms would print as a length of 0.0000, so concat is used instead. The
  // edges still move by half of it, 0.00002 s.
  EXPECT_EQ(render_graph(Val::dict(), {{0.0, false, 2.5, false}, {4.0, false, 7.0, false}}, std::nullopt, false, s),
            "[0:a:0]atrim=start=0.000000:end=2.500020,asetpts=PTS-STARTPTS[a0];"
            "[0:a:0]atrim=start=3.999980:end=7.000000,asetpts=PTS-STARTPTS[a1];"
            "[a0][a1]concat=n=2:v=0:a=1[x1];[x1]anull[a]");
  std::vector<std::pair<double, double>> kp = {{1.0, 3.5}, {5.0, 8.0}};
  std::vector<Word> ws = {{"a", 0.9, 1.4, {}}, {"b", 3.8, 4.2, {}}, {"c", 3.4, 3.7, {}},
                          {"d", 3.47, 3.52, {}}, {"e", 5.1, 5.6, 0.5}, {"f", 3.499, 3.5, {}}};
  std::string got;
  for (const Word& w : remap_words(ws, kp)) got += w.text + " " + vove::float_repr(w.start) + "-" + vove::float_repr(w.end) + ";";
  // The keeps land at 0-2.5 and 2.5-5.5. A word stays if its midpoint lies in a keep: "d" has
  // 3.495 and is clipped at 2.5, while "c" has 3.55 and goes. "f" lasts only 1 ms and is widened
  // to 0.01 s, even past the end of its keep.
  EXPECT_EQ(got, "a 0.0-0.4;d 2.47-2.5;e 2.6-3.1;f 2.499-2.509;");
  EXPECT_TRUE(remap_words(ws, {}).empty());
}

}  // namespace

namespace {

using namespace vevazizov::master_deadspace;
using vevazizov::master_mk::Word;
using vove::Val;

// 4 s of levels: speech, a quiet stretch holding one faint word, speech.
std::vector<double> faint_word_envelope() {
  // The word at windows 190-209 is louder than its surroundings but far below the -40 dB
  // threshold, so levels alone cannot save it.
  std::vector<double> e(400, -80.0);
  for (int i = 0; i < 100; ++i) e[size_t(i)] = -10.0;
  for (int i = 300; i < 400; ++i) e[size_t(i)] = -10.0;
  for (int i = 190; i < 210; ++i) e[size_t(i)] = -70.0;
  return e;
}

std::string spans(const Analysis& a) {
  std::string s;
  for (const Val& c : a.cuts)
    s += vove::S(c, "reason") + " " + vove::float_repr(vove::get(c, "start").f) + "-" + vove::float_repr(vove::get(c, "end").f) + ";";
  return s;
}

TEST(DeadspacePlan, WordProtectionSplitsSilenceCuts) {
  const Val probe = vove::loads(R"({"end": 4.0, "audio_streams": [{"offset": 0.0}]})");
  Settings st;  // normal pace: min_silence 0.35, pad_before 0.08, pad_after 0.14, min_cut 0.12
  Analysis none = analyze_envelope(faint_word_envelope(), probe, st, std::nullopt);
  // The quiet stretch runs from 1.0 to 3.0 s. The cut leaves 0.14 s after the speech and 0.08 s
  // before it resumes, hence 1.14 to 2.92.
  EXPECT_EQ(spans(none), "silence 1.1400000000000001-2.92;");
  EXPECT_EQ(vove::dumps(none.threshold_db), "-40.0");
  std::vector<Word> ws = {{"quiet", 1.85, 2.15, {}}};
  Analysis split = analyze_envelope(faint_word_envelope(), probe, st, ws);
  // The word protects a core 0.06 s inside each of its ends, 1.91 to 2.09, and the silence cut is
  // split around it.
  EXPECT_EQ(spans(split), "silence 1.1400000000000001-1.9100000000000001;silence 2.09-2.92;");
  std::vector<Word> filler = {{"Um,", 1.85, 2.15, {}}};
  // A word on the filler list gets no protection, so the silence cut stays whole and the filler
  // cut is listed beside it.
  st.fillers = {"um"};
  Analysis whole = analyze_envelope(faint_word_envelope(), probe, st, filler);
  EXPECT_EQ(spans(whole).rfind("silence 1.1400000000000001-2.92;filler ", 0), 0u) << spans(whole);
  // Levels only 8 dB apart: no silence cut without --threshold, but one with it.
  std::vector<double> flat(400, -30.0);
  // Every tenth window is quiet as well as the whole middle half, so the noise level reads -38
  // against speech at -30.
  for (int i = 0; i < 40; ++i) flat[size_t(i) * 10] = -38.0;
  for (int i = 100; i < 300; ++i) flat[size_t(i)] = -38.0;
  EXPECT_EQ(spans(analyze_envelope(flat, probe, Settings{}, std::nullopt)), "");
  Settings gated;
  gated.threshold = -35.0;
  EXPECT_EQ(spans(analyze_envelope(flat, probe, gated, std::nullopt)).rfind("silence ", 0), 0u);
  std::vector<Word> brief = {{"hi", 1.95, 2.05, {}}};  // 0.1 s: no protected core
  // Taking 0.06 s off each end of this word would put the core's start at 2.01, after its end at
  // 1.99, so nothing splits the cut.
  EXPECT_EQ(spans(analyze_envelope(faint_word_envelope(), probe, Settings{}, brief)), "silence 1.1400000000000001-2.92;");
}

}  // namespace
