// The dead-space cutter's plan: presets, word tokens, silence detection with
// word protection, filler and retake cuts, merged cuts, keep ranges snapped to
// video frames, and words moved onto the cut timeline.
#include <algorithm>
#include <array>
#include <tuple>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>

#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_edit/deadspace.h"
#include "tools/vevazizov_edit/media.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_deadspace {

using master_mk::Word;
using vove::Val;

// Matching is by whole token through a set lookup, so stretched spellings such as "umm" and "ummm"
// have to be listed one by one, and "umbrella" is not hit by "um". The string has the same comma
// form as --fillers, whose default it is.
const char* const DEFAULT_FILLERS = "um,umm,ummm,uh,uhh,uhm,er,erm,ah,ahh,hmm,hm,mm,mmm";

namespace {

// Rounds by printing with n decimals and parsing the text back, which gives the double nearest to
// the printed decimal. Infinities and NaN are returned untouched.
double roundn(double x, int n) {
  if (!std::isfinite(x)) return x;
  return std::strtod(vove::fmt_f(x, n).c_str(), nullptr);
}

}  // namespace

// The presets are built once on the first call and shared by reference afterwards. The rows are
// filled by position, so reordering the fields of Pace would silently change what the numbers
// mean.
const std::map<std::string, Pace>& paces() {
  static const std::map<std::string, Pace> table = {{"tight", {0.25, 0.06, 0.1, 0.1}},
                                                    {"normal", {0.35, 0.08, 0.14, 0.12}},
                                                    {"loose", {0.6, 0.12, 0.22, 0.2}}};
  return table;
}

// Lowercases, drops everything except word characters and apostrophes, then strips the outer
// apostrophes: "Um," becomes "um", while "don't" keeps its inner mark. A token of pure punctuation
// becomes empty, which the retake search skips. Filler settings go through the same function, so
// both sides compare alike.
std::string norm_token(const std::string& text) {
  const std::string low = vove::lower(text);
  return vevazizov::master::strip_chars(vove::re::compile("[^\\w']+").sub("", low), "'");
}

Val make_cut(double start, double end, const std::string& reason, const Val& text) {
  Val c = Val::dict();
  c.d->set("start", Val(start));
  c.d->set("end", Val(end));
  c.d->set("reason", Val(reason));
  c.d->set("text", text);
  return c;
}

// Turns the level envelope into runs of speech and non-speech, flattens brief blips, and reports
// times in seconds from the first envelope frame. The silences include the leading and trailing
// ones, so callers must tell those apart by speech_start and speech_end. With no speech at all the
// scan comes back empty, with speech_start unset.
SilenceScan find_silences(const std::vector<double>& env, double hop, double gate, double min_blip) {
  struct Run {
    bool speech;
    size_t a, b;
  };
  // Runs are half-open frame ranges [a, b) that follow one another without holes, so b of one run
  // equals a of the next.
  std::vector<Run> runs;
  for (size_t i = 0; i < env.size(); ++i) {
    const bool sp = env[i] >= gate;
    if (runs.empty() || runs.back().speech != sp)
      runs.push_back({sp, i, i + 1});
    else
      runs.back().b = i + 1;
  }
  // A short burst between two quiet runs is treated as a click, not speech: with a hop of 0.01 and
  // min_blip 0.06, five loud frames last 0.05 s and are flattened, seven last 0.07 s and stay. The
  // first and last runs are exempt because they may be speech cut off by the edge of the
  // recording.
  for (size_t k = 1; k + 1 < runs.size(); ++k)
    if (runs[k].speech && double(runs[k].b - runs[k].a) * hop < min_blip) runs[k].speech = false;
  // A flattened blip leaves three quiet runs in a row. Without this second pass one long pause
  // would be reported as several short ones, and each could fall under the minimum silence length.
  std::vector<Run> joined;
  for (const Run& r : runs) {
    if (!joined.empty() && joined.back().speech == r.speech)
      joined.back().b = r.b;
    else
      joined.push_back(r);
  }
  SilenceScan scan;
  bool any = false;
  for (const Run& r : joined) any = any || r.speech;
  if (!any) return scan;
  for (const Run& r : joined) {
    if (r.speech) {
      if (!scan.speech_start) scan.speech_start = double(r.a) * hop;
      // Overwritten by each speech run, so after the loop it holds the end of the last one.
      scan.speech_end = double(r.b) * hop;
    } else {
      scan.silences.emplace_back(double(r.a) * hop, double(r.b) * hop);
    }
  }
  return scan;
}

// Similarity of two token lists as 2*M/(len a + len b), where M counts tokens in matching blocks:
// the longest common block is found first, then the search repeats on what lies left and right of
// it. Two five-word lines sharing four words in order give 2*4/10 = 0.8. Two empty lists count as
// equal, which also avoids dividing by zero.
double seq_ratio(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() && b.empty()) return 1.0;
  std::map<std::string, std::vector<size_t>> b2j;
  // Positions are added in rising order, and the search below relies on that to stop at the first
  // one past the window.
  for (size_t j = 0; j < b.size(); ++j) b2j[b[j]].push_back(j);
  auto longest = [&](size_t alo, size_t ahi, size_t blo, size_t bhi) {
    size_t bi = alo, bj = blo, bk = 0;
    // Holds, for the previous token of a, the length of the common block ending at each position
    // of b. A match at j extends the block that ended at j - 1, so one row is enough and no full
    // table is kept.
    std::map<size_t, size_t> len;
    for (size_t i = alo; i < ahi; ++i) {
      std::map<size_t, size_t> nl;
      auto it = b2j.find(a[i]);
      if (it != b2j.end()) {
        for (size_t j : it->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          size_t k = 1;
          if (j > 0) {
            auto p = len.find(j - 1);
            if (p != len.end()) k = p->second + 1;
          }
          nl[j] = k;
          // The strict comparison keeps the first block found among equally long ones, so the
          // result does not depend on later ties.
          if (k > bk) bi = i - k + 1, bj = j - k + 1, bk = k;
        }
      }
      len.swap(nl);
    }
    while (bi > alo && bj > blo && a[bi - 1] == b[bj - 1]) --bi, --bj, ++bk;
    while (bi + bk < ahi && bj + bk < bhi && a[bi + bk] == b[bj + bk]) ++bk;
    return std::make_tuple(bi, bj, bk);
  };
  size_t M = 0;
  std::vector<std::array<size_t, 4>> stack = {{0, a.size(), 0, b.size()}};
  while (!stack.empty()) {
    auto [alo, ahi, blo, bhi] = stack.back();
    stack.pop_back();
    auto [i, j, k] = longest(alo, ahi, blo, bhi);
    if (k > 0) {
      M += k;
      // Matches may not cross the block just found, so the left parts pair only with each other,
      // and likewise the right parts. The order of work on the stack does not matter because M is
      // a plain sum.
      if (alo < i && blo < j) stack.push_back({alo, i, blo, j});
      if (i + k < ahi && j + k < bhi) stack.push_back({i + k, ahi, j + k, bhi});
    }
  }
  return 2.0 * double(M) / double(a.size() + b.size());
}

// Proposes cuts from word timings alone: one per filler word, then one per abandoned take. The
// cuts may overlap and are not sorted; merge_cuts resolves that later. Words must already be on
// the same clock as lo and hi, which serve as the limits before the first word and after the last.
std::vector<Val> transcript_cuts(const std::vector<Word>& words, const std::set<std::string>& fillers,
                                 const std::string& retakes, double pad_before, double pad_after, double lo,
                                 double hi) {
  const size_t nw = words.size();
  // Where a cut starting at word j may begin: after the previous word plus half the gap, capped at
  // pad_after. With pad_after 0.14, a gap of 0.2 s gives 0.1 and a gap of 0.5 s gives 0.14.
  // Overlapping words give a gap of zero, not a negative one.
  auto cut_start = [&](size_t j) {
    if (j == 0) return lo;
    const double p = words[j - 1].end;
    return p + std::min(std::max(words[j].start - p, 0.0) * 0.5, pad_after);
  };
  // The mirror of cut_start, where k is the first word that survives. Because each side takes at
  // most half the gap, the cuts of two neighbouring fillers meet or overlap, so no sliver of pause
  // is left between them.
  auto cut_end = [&](size_t k) {
    if (k >= nw) return hi;
    const double s = words[k].start;
    return s - std::min(std::max(s - words[k - 1].end, 0.0) * 0.5, pad_before);
  };
  std::vector<Val> out;
  std::vector<std::string> toks(nw);
  for (size_t i = 0; i < nw; ++i) toks[i] = norm_token(words[i].text);
  for (size_t i = 0; i < nw; ++i) {
    if (!fillers.count(toks[i])) continue;
    const double s = cut_start(i), e = cut_end(i + 1);
    if (e > s) out.push_back(make_cut(s, e, "filler", Val(words[i].text)));
  }
  if (retakes == "off") return out;
  std::vector<std::pair<std::string, size_t>> tl;
  for (size_t i = 0; i < nw; ++i)
    if (!toks[i].empty() && !fillers.count(toks[i])) tl.emplace_back(toks[i], i);
  const size_t n = tl.size();
  if (n < 3) return out;
  const bool fuzzy = retakes == "fuzzy";
  // Here d is where a second take would begin and L its length; the L tokens before d are compared
  // with the L tokens from d on. Longer matches are tried first, so the cut covers the whole
  // repeated phrase and not just its tail.
  for (size_t d = 2; d <= n - 1; ++d) {
    for (size_t L = std::min<size_t>(d, 25); L >= 2; --L) {
      const size_t bend = std::min(d + L, n);
      // Takes that begin more than 15 s apart count as deliberate repetition. The loop goes on
      // rather than stopping because a smaller L moves the first take closer.
      if (words[tl[d].second].start - words[tl[d - L].second].start > 15.0) continue;
      bool match = bend - d == L;
      for (size_t k = 0; match && k < L; ++k) match = tl[d - L + k].first == tl[d + k].first;
      // A reworded take needs more evidence than an exact one: at least four tokens, the same
      // first two, and a pause of 0.25 s or more before the second take. At the 0.8 limit a
      // five-token take may differ in one token (8/10), while four tokens with three matching give
      // 0.75 and fail.
      if (!match && fuzzy && L >= 4 && bend - d == L && tl[d - L].first == tl[d].first &&
          tl[d - L + 1].first == tl[d + 1].first &&
          words[tl[d].second].start - words[tl[d - 1].second].end >= 0.25) {
        std::vector<std::string> A, B;
        for (size_t k = 0; k < L; ++k) A.push_back(tl[d - L + k].first), B.push_back(tl[d + k].first);
        match = seq_ratio(A, B) >= 0.8;
      }
      if (!match) continue;
      // The cut runs from the first take up to the start of the second, so fillers spoken between
      // them go too and the later take stays. With three takes in a row, the first two are each
      // cut in favour of the next.
      const double s = cut_start(tl[d - L].second), e = cut_end(tl[d].second);
      std::vector<std::string> texts;
      for (size_t k = d - L; k < d; ++k) texts.push_back(words[tl[k].second].text);
      if (e > s) out.push_back(make_cut(s, e, "retake", Val(vove::join(texts, " "))));
      break;
    }
  }
  return out;
}

// Builds the raw cut list in three steps: silences from the envelope, protection of transcribed
// words inside them, then filler and retake cuts. Envelope and word times count from the start of
// the audio stream, so the stream's offset is added to bring them onto the timeline that `end` is
// measured on. The caller must have checked that st.audio_stream is a valid index.
Analysis analyze_envelope(const std::vector<double>& env, const Val& probe, const Settings& st,
                          const std::optional<std::vector<Word>>& words) {
  const Val streams = vove::get(probe, "audio_streams", Val());
  const Val stream = (*streams.l)[size_t(st.audio_stream)];
  const double offset = vove::get(stream, "offset", Val()).num();
  const Val pend = vove::get(probe, "end", Val());
  const double end = vove::truthy(pend) ? pend.num() : vove::get(probe, "duration", Val()).num();
  const master_mk::SpeechLevels lv = master_mk::speech_levels(env);
  double gate = lv.threshold_db;
  if (st.threshold) {
    gate = *st.threshold;
  } else if (!lv.reliable) {
    master_mk::warn("speech is only " + vove::float_repr(lv.spread_db) +
                    " dB above the noise floor; detection is unreliable here, pass --transcript or --threshold");
  }
  const SilenceScan scan = find_silences(env, 0.01, gate, 0.06);
  std::vector<Val> cuts;
  // With unreliable levels and no explicit threshold no silence is cut, yet the transcript part
  // below still runs. That is why the warning offers --transcript as a way on.
  if (lv.reliable || st.threshold) {
    if (!scan.speech_start) {
      master_mk::warn("no speech found above the gate; nothing to cut");
    } else {
      const double S = *scan.speech_start + offset, E = *scan.speech_end + offset;
      if (S - st.pad_before >= st.min_cut) cuts.push_back(make_cut(0.0, S - st.pad_before, "silence", Val()));
      if (end - (E + st.pad_after) >= st.min_cut) cuts.push_back(make_cut(E + st.pad_after, end, "silence", Val()));
      for (auto [a, b] : scan.silences) {
        a += offset, b += offset;
        // Drops the leading and trailing silences, which the two lines above have handled with
        // padding on one side only. A leading one starts before S and a trailing one runs past E,
        // so both fail this test.
        if (!(S < a && b < E)) continue;
        if (b - a < st.min_silence) continue;
        // The padding is left inside the pause: with pad_after 0.14 and pad_before 0.08, a silence
        // from 3.00 to 3.50 becomes a cut from 3.14 to 3.42. The length is then tested again
        // because padding may leave too little to be worth a join.
        const double cs = a + st.pad_after, ce = b - st.pad_before;
        if (ce - cs >= st.min_cut) cuts.push_back(make_cut(cs, ce, "silence", Val()));
      }
    }
  }
  if (words) {
    std::vector<Word> ws = *words;
    // Works on a copy, so the caller's words stay on the stream clock.
    for (Word& w : ws) w.start += offset, w.end += offset;
    std::vector<Val> kept;
    for (const Val& c : cuts) {
      std::vector<std::pair<double, double>> spans = {{vove::get(c, "start", Val()).num(), vove::get(c, "end", Val()).num()}};
      for (const Word& w : ws) {
        // Word edges from a transcript are loose, so 0.06 s is given up on each side. A word of
        // 0.12 s or less has no core left and protects nothing.
        const double a = w.start + 0.06, b = w.end - 0.06;
        if (a >= b) continue;
        if (st.fillers.count(norm_token(w.text))) continue;
        double f = std::trunc((a - offset) / 0.01);
        int64_t first = f > 0 ? int64_t(f) : 0;
        double l = std::trunc((b - offset) / 0.01);
        // The end index is exclusive and limited to the envelope. A word lying outside it gives an
        // empty range and is skipped, which keeps max_element from being dereferenced on nothing.
        int64_t last = l < 0 ? 0 : int64_t(l) + 1;
        if (last > int64_t(env.size())) last = int64_t(env.size());
        if (first >= last) continue;
        const double loud = *std::max_element(env.begin() + first, env.begin() + last);
        // A word is believed only if its loudest frame is at least 6 dB above the noise level.
        // Otherwise a mistimed word lying in real silence would block a good cut.
        if (loud < lv.noise_db + 6.0) continue;
        std::vector<std::pair<double, double>> next;
        for (auto [s, e] : spans) {
          if (s >= b || a >= e) {
            next.emplace_back(s, e);
            continue;
          }
          // Splits a span around the word core: a cut from 2.00 to 4.00 with a word from 3.00 to
          // 3.50 becomes 2.00 to 3.06 and 3.44 to 4.00. Remainders shorter than min_cut are
          // dropped and their sound stays.
          if (a - s >= st.min_cut) next.emplace_back(s, a);
          if (e - b >= st.min_cut) next.emplace_back(b, e);
        }
        spans.swap(next);
      }
      for (auto [s, e] : spans) {
        // Each piece needs a dict of its own, since one cut can yield several pieces with
        // different bounds but the same reason and text.
        Val piece = Val::dict();
        for (const auto& [k, v] : c.d->items) piece.d->set(k, v);
        piece.d->set("start", Val(s));
        piece.d->set("end", Val(e));
        kept.push_back(piece);
      }
    }
    cuts.swap(kept);
    // Added after the protection step on purpose of order: filler and retake cuts remove spoken
    // words, and the loop above would carve those words back out.
    for (Val& c : transcript_cuts(ws, st.fillers, st.retakes, st.pad_before, st.pad_after, 0.0, end)) cuts.push_back(c);
  }
  Analysis an;
  an.levels = master_mk::levels_val(lv);
  // Rounded for the report; detection has already used the full value.
  an.threshold_db = Val(roundn(gate, 1));
  an.cuts = std::move(cuts);
  an.start = 0.0;
  an.end = end;
  return an;
}

Analysis analyze(const std::string& path, const Val& probe, const Settings& st,
                 const std::optional<std::vector<Word>>& words) {
  // The hop of 0.01 must equal the one analyze_envelope uses for find_silences and for its frame
  // indexes, or every time it derives would be scaled wrongly.
  const std::vector<double> env = master_mk::audio_envelope(path, probe, st.audio_stream, 0.01, 16000, 70.0);
  return analyze_envelope(env, probe, st, words);
}

// Sorts the cuts by start and joins those that overlap or touch within a microsecond. A silence
// from 1.0 to 2.0 and a filler "um" from 1.5 to 2.5 become one cut from 1.0 to 2.5 with reason
// "silence+filler" and text "um". The result holds new dicts, so the input cuts are not changed.
std::vector<Val> merge_cuts(const std::vector<Val>& cuts) {
  std::vector<Val> sorted = cuts;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Val& x, const Val& y) {
    return vove::get(x, "start", Val()).num() < vove::get(y, "start", Val()).num();
  });
  std::vector<Val> out;
  for (const Val& c : sorted) {
    const double cs = vove::get(c, "start", Val()).num();
    if (out.empty() || vove::get(out.back(), "end", Val()).num() + 0.000001 < cs) {
      Val n = Val::dict();
      if (c.is_dict())
        for (const auto& [k, v] : c.d->items) n.d->set(k, v);
      out.push_back(n);
      continue;
    }
    Val& L = out.back();
    const Val le = vove::get(L, "end", Val()), ce = vove::get(c, "end", Val());
    // The later end wins, so a cut nested inside a longer one cannot shorten it. An end that was
    // an integer stays one.
    const Val win = ce.num() > le.num() ? ce : le;
    L.d->set("end", win.is_int() ? win : Val(win.num()));
    // Reasons are kept as a set written with "+", so joining two silences still reads "silence"
    // and not "silence+silence".
    std::vector<std::string> parts = vove::split(vove::pystr(vove::get(L, "reason", Val())), "+");
    const std::string r = vove::pystr(vove::get(c, "reason", Val()));
    if (std::find(parts.begin(), parts.end(), r) == parts.end()) parts.push_back(r);
    L.d->set("reason", Val(vove::join(parts, "+")));
    const Val ct = vove::get(c, "text", Val());
    if (vove::truthy(ct)) {
      const Val lt = vove::get(L, "text", Val());
      L.d->set("text", Val(vove::strip((vove::truthy(lt) ? vove::pystr(lt) + " " : std::string()) + vove::pystr(ct))));
    }
  }
  return out;
}

// Walks the merged cuts with a cursor and emits what lies between them. For 0 to 10 with cuts 2 to
// 3 and 9 to 12, the keeps are 0 to 2 and 3 to 9. The result is ordered and free of overlaps, and
// it is empty when the cuts cover everything.
std::vector<Keep> keeps_from_cuts(const std::vector<Val>& cuts, double start, double end) {
  std::vector<Val> applied;
  for (const Val& c : cuts) {
    // A cut without an "apply" entry counts as active, so hand-written entries need not carry one.
    // Vetoed cuts must go before merging, or they would widen an active neighbour.
    const Val* ap = c.is_dict() ? c.d->get("apply") : nullptr;
    if (!ap || vove::truthy(*ap)) applied.push_back(c);
  }
  std::vector<Keep> keeps;
  double cur = start;
  bool cur_int = false;
  for (const Val& c : merge_cuts(applied)) {
    const Val sv = vove::get(c, "start", Val()), ev = vove::get(c, "end", Val());
    const double s = sv.num(), e = ev.num();
    // Bounds are clipped to the source range. The integer flag follows the value: it is set only
    // if the bound came from the cut itself and was an integer there, so the report can print it
    // as one.
    const double B = s > start ? s : start;
    const bool Bi = sv.is_int() && s > start;
    const double G = e < end ? e : end;
    const bool Gi = ev.is_int() && e < end;
    if (B >= G) continue;
    if (B > cur) keeps.push_back({cur, cur_int, B, Bi});
    if (G > cur) cur = G, cur_int = Gi;
  }
  if (end > cur) keeps.push_back({cur, cur_int, end, false});
  return keeps;
}

namespace {

// Short ranges joined into a neighbour (the first into the next, the last into
// the previous, others towards the nearer neighbour; a tie goes backwards).
template <class T>
void absorb_short(std::vector<std::pair<T, T>>& r, T min_len) {
  // Each pass removes one range, so the loop ends; a single remaining range is left alone even if
  // it is short. Joining gives back the gap between the two ranges: with a minimum of 3, frames
  // 0-30, 40-41 and 60-90 become 0-41 and 60-90.
  while (r.size() >= 2) {
    size_t k = 0;
    while (k < r.size() && !(r[k].second - r[k].first < min_len)) ++k;
    if (k == r.size()) return;
    if (k == 0) {
      r[1].first = r[0].first;
    } else if (k == r.size() - 1) {
      r[k - 1].second = r[k].second;
    } else {
      const T before = r[k].first - r[k - 1].second, after = r[k + 1].first - r[k].second;
      if (before > after)
        r[k + 1].first = r[k].first;
      else
        r[k - 1].second = r[k].second;
    }
    r.erase(r.begin() + long(k));
  }
}

}  // namespace

// Fits the keeps to what can be rendered and removes those too short to carry a crossfade. With
// video, bounds move to whole frames and a Grid is returned whose frame ranges run parallel to the
// keeps; without video there is no Grid. The result can be empty even if the input was not.
std::pair<std::vector<Keep>, std::optional<Grid>> snap(const std::vector<Keep>& keeps, const Val& probe,
                                                       double min_len) {
  const Val video = vove::get(probe, "video", Val());
  if (!vove::truthy(video)) {
    // Without a frame grid a keep shorter than a crossfade would give an empty
    // or clipped audio segment; it joins its neighbour as on the video path.
    std::vector<Keep> src;
    for (const Keep& k : keeps)
      if (k.end - k.start > 0.001) src.push_back(k);
    // Ranges are held as first and last indexes into src instead of times, so a joined keep can
    // still take each bound together with its integer flag.
    std::vector<std::pair<size_t, size_t>> idx;
    for (size_t i = 0; i < src.size(); ++i) idx.emplace_back(i, i);
    while (idx.size() >= 2) {
      size_t k = 0;
      while (k < idx.size() && !(src[idx[k].second].end - src[idx[k].first].start < min_len)) ++k;
      if (k == idx.size()) break;
      if (k == 0) {
        idx[1].first = idx[0].first;
      } else if (k == idx.size() - 1) {
        idx[k - 1].second = idx[k].second;
      } else {
        const double before = src[idx[k].first].start - src[idx[k - 1].second].end;
        const double after = src[idx[k + 1].first].start - src[idx[k].second].end;
        if (before > after)
          idx[k + 1].first = idx[k].first;
        else
          idx[k - 1].second = idx[k].second;
      }
      idx.erase(idx.begin() + long(k));
    }
    std::vector<Keep> out;
    for (auto [a, b] : idx) {
      Keep k{src[a].start, src[a].start_is_int, src[b].end, src[b].end_is_int};
      if (!k.start_is_int) k.start = roundn(k.start, 6);
      if (!k.end_is_int) k.end = roundn(k.end, 6);
      out.push_back(k);
    }
    return {out, std::nullopt};
  }
  const master_mk::Frac rate = master_mk::cfr_rate(video);
  const int64_t n = rate.num, d = rate.den;
  const double fps = double(n) / double(d);
  const double off = vove::get(video, "offset", Val()).num();
  // The start of the picture is moved to the nearest whole frame, and the origin is kept as a
  // fraction. Later times come from integer frame numbers, so rounding errors do not build up over
  // a long file.
  const int64_t k0 = int64_t(std::nearbyint(off * fps));
  const master_mk::Frac origin(k0 * d, n);
  const double origin_s = origin.value();
  const int64_t last = int64_t(std::floor((vove::get(probe, "end", Val()).num() - origin_s) * fps + 0.000001));
  std::vector<std::pair<int64_t, int64_t>> r;
  for (const Keep& k : keeps) {
    // Starts round down and ends round up, so a keep can only grow and speech at its edge is not
    // clipped. At 25 fps with origin 0, 1.01 to 2.01 s is 25.25 to 50.25 frames, which becomes
    // frames 25 to 51, or 1.00 to 2.04 s. The small epsilon stops a bound that is already on a
    // frame from slipping by one through floating-point error.
    int64_t a = int64_t(std::floor((k.start - origin_s) * fps + 0.000001));
    if (a < 0) a = 0;
    int64_t b = int64_t(std::ceil((k.end - origin_s) * fps - 0.000001));
    if (b > last) b = last;
    if (b <= a) continue;
    // Outward rounding can make two keeps touch or overlap. They are joined, since otherwise a
    // frame could be shown twice or a join made where nothing is removed.
    if (!r.empty() && r.back().second >= a)
      r.back().second = std::max(r.back().second, b);
    else
      r.emplace_back(a, b);
  }
  int64_t min_frames = int64_t(std::ceil(fps * min_len));
  // At 25 fps and 0.07 s the product 1.75 rounds up to 2 frames; the floor of 2 covers low frame
  // rates, where it would come to one.
  if (min_frames < 2) min_frames = 2;
  absorb_short<int64_t>(r, min_frames);
  std::vector<Keep> out;
  for (auto [a, b] : r)
    out.push_back({master_mk::Frac((k0 + a) * d, n).value(), false, master_mk::Frac((k0 + b) * d, n).value(), false});
  Grid g;
  g.fps = rate.str();
  g.frames = r;
  return {out, g};
}

// Moves words onto the shortened timeline. Each keep gets the output time at which it begins, the
// sum of the lengths before it. With keeps 0-2 and 5-8, a word from 4.9 to 5.5 has its midpoint in
// the second keep, is clipped to start at 5.0 and lands at 2.0 to 2.5.
std::vector<Word> remap_words(const std::vector<Word>& words, const std::vector<std::pair<double, double>>& keeps) {
  struct Seg {
    double s, e, o;
  };
  std::vector<Seg> segs;
  double o = 0;
  for (auto [s, e] : keeps) {
    segs.push_back({s, e, o});
    o += e - s;
  }
  std::vector<Word> out;
  for (const Word& w : words) {
    // The midpoint decides, so a word crossing a cut goes to one side and is not duplicated. One
    // whose midpoint was cut out is dropped.
    const double m = (w.start + w.end) * 0.5;
    const Seg* hit = nullptr;
    for (const Seg& g : segs)
      if (g.s <= m && m < g.e) {
        hit = &g;
        break;
      }
    if (!hit) continue;
    const double cs = hit->s > w.start ? hit->s : w.start;
    const double ce = w.end > hit->e ? hit->e : w.end;
    const double a = (cs + hit->o) - hit->s;
    const double b = (ce + hit->o) - hit->s;
    Word n = w;
    n.start = roundn(a, 3);
    // Clipping can leave almost nothing, so a word keeps at least 0.01 s and its end stays after
    // its start.
    n.end = roundn(a + 0.01 > b ? a + 0.01 : b, 3);
    out.push_back(n);
  }
  return out;
}

}  // namespace vevazizov::master_deadspace
