// yt-chapters/chapters: draft YouTube chapters from a timed transcript. Pauses
// are scored by their length and by how much the vocabulary changes across
// them; titles are each chapter's most frequent topic words.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace vevazizov::yt_chapters {

using vove::PyErr;
using vove::Val;
using yt_deadair::Cue;

// Printed in place of any result when no path is given or the path does not exist; main then
// returns 1.
const char* const DOC =
    "chapters - YouTube chapters from a timestamped transcript.\n"
    "\n"
    "    zolva-server tool yt-chapters/chapters transcript.srt            # or .vtt / whisper .json\n"
    "    zolva-server tool yt-chapters/chapters transcript.srt --target 8 --json\n"
    "\n"
    "Prints a description block you can paste straight under a video. YouTube's own rules, enforced here\n"
    "rather than assumed: the list must start at 00:00, needs at least three entries, and each chapter\n"
    "must be at least 10 seconds long. A block that breaks any of those silently does not become\n"
    "chapters, which is why this checks instead of trusting.\n"
    "\n"
    "Boundaries come from the gaps - the pauses you actually took between sections - scored by how long\n"
    "the pause was and how much the vocabulary changes across it. It is a first draft you retitle, not a\n"
    "summariser.\n";

// The set is built from one space-separated string on the first call and shared by reference after
// that, so callers must not expect a fresh copy.
const std::set<std::string>& stop_words() {
  static const std::set<std::string> words = [] {
    const std::vector<std::string> w = vove::split_ws(
        "the a an of for to in on and or is are was were be been with this that it as at by from you your i my "
        "we our they them he she but so if then than there here what which who how when where why not no yes do "
        "does did just really very like about into over out up down can could will would should have has had get "
        "got make made go going went one two");
    return std::set<std::string>(w.begin(), w.end());
  }();
  return words;
}

// Returns the distinct words of the text in order of first appearance, lowercased, with stop words
// left out. A word is a run of four or more letters or apostrophes, so "Budget planning and the
// budget" gives budget, planning. The order matters to title_of, which breaks ties by it.
std::vector<std::string> keywords(const std::string& text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  const std::set<std::string>& stop = stop_words();
  for (std::string& w : vove::re::compile("[a-z']{4,}").findall(vove::lower(text))) {
    if (stop.count(w) || seen.count(w)) continue;
    // The word goes into the seen set before it is moved into the result, because its content
    // cannot be relied on after the move.
    seen.insert(w);
    out.push_back(std::move(w));
  }
  return out;
}

// Fractions of a second are cut off, not rounded, and the hours field appears only when it is not
// zero: 75.9 gives "1:15" and 3725 gives "1:02:05".
std::string mmss(double x) {
  const int64_t s = vevazizov::ig::py_trunc(x);
  // C++ division rounds towards zero, while this one rounds down, so the remainder stays within 0
  // to b - 1 for a negative time as well.
  auto floordiv = [](int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); };
  auto mod = [&](int64_t a, int64_t b) { return a - floordiv(a, b) * b; };
  const int64_t hours = floordiv(s, 3600), minutes = mod(s, 3600) / 60, secs = mod(s, 60);
  char buf[96];
  if (hours == 0)
    snprintf(buf, sizeof buf, "%lld:%02lld", (long long)minutes, (long long)secs);
  else
    snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", (long long)hours, (long long)minutes, (long long)secs);
  return buf;
}

namespace {

// One possible chapter start: the index is that of the cue which would open the chapter, and the
// time is that cue's start.
struct Cand {
  double score;
  double time;
  int64_t index;
};

// -1, 0 or 1 as x is below, equal to or above y; a NaN is below everything, so
// it never sorts ahead.
int cmp(double x, double y) {
  // Two NaNs compare as equal, which keeps the order consistent enough for the sort to rely on.
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? -1 : 1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Builds a title from up to three keywords of the chapter's text, the highest count first. Text
// without a single keyword, including empty text, gives "Section".
std::string title_of(const std::string& body) {
  std::vector<std::string> kw = keywords(body);
  if (kw.empty()) return "Section";
  const std::string lowered = vove::lower(body);
  std::vector<std::pair<int64_t, std::string>> counted;
  // The braces evaluate from left to right, so the keyword is counted before its string is moved
  // away.
  for (std::string& k : kw) counted.push_back({yt::count_sub(lowered, k), std::move(k)});
  // The stable sort leaves words with equal counts in the order in which they were first spoken.
  std::stable_sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> top;
  for (size_t k = 0; k < counted.size() && k < 3; ++k) {
    std::string w = counted[k].second;
    // Subtracting 32 turns an ASCII lowercase letter into its capital; a word that begins with an
    // apostrophe is left as it is.
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = char(w[0] - 32);
    top.push_back(w);
  }
  return vove::join(top, " ");
}

// Scores the gap before each cue after the first, picks starts greedily from the best score down,
// then cuts the transcript at those starts. The cue list must not be empty, since the last cue's
// end is taken as the end of the video; main makes sure of that.
std::vector<Chapter> draft(const std::vector<Cue>& cues, int64_t target) {
  const size_t n = cues.size();
  const double video_end = cues.back().end;
  // Each window's keyword set is the union of its cues' own sets: a keyword
  // never spans the space that joins two cues.
  std::vector<std::vector<std::string>> own(n);
  // Keywords are extracted once per cue here, because every cue falls into many overlapping
  // windows below.
  for (size_t i = 0; i < n; ++i) own[i] = keywords(cues[i].text);
  std::vector<Cand> cands;
  for (size_t i = 1; i < n; ++i) {
    const double pause = cues[i].start - cues[i - 1].end;
    std::unordered_set<std::string> a, b;
    // The windows hold up to twelve cues before the gap and twelve from cue i onwards, clipped at
    // both ends of the transcript. For i = 3 they are cues 0 to 2 and 3 to 14.
    for (size_t k = i >= 12 ? i - 12 : 0; k < i; ++k) a.insert(own[k].begin(), own[k].end());
    for (size_t k = i; k <= std::min(i + 11, n - 1); ++k) b.insert(own[k].begin(), own[k].end());
    int64_t shared = 0;
    for (const std::string& w : a) shared += b.count(w) ? 1 : 0;
    const int64_t uni = int64_t(a.size() + b.size()) - shared;
    // The change is one minus the shared part of the two vocabularies. With 4 words before, 5
    // after and 3 shared, the union is 6 and the change 0.5. Two empty windows count as no change,
    // which also avoids dividing by zero.
    const double change = uni == 0 ? 0.0 : 1.0 - double(shared) / double(uni);
    // A complete change of vocabulary weighs as much as a two-second pause. A pause of 2 s with a
    // change of 0.5 scores 3.2 + 1.6 = 4.8; overlapping cues give a negative pause and lower the
    // score.
    cands.push_back({pause * 1.6 + change * 3.2, cues[i].start, int64_t(i)});
  }
  // The best score comes first; equal scores go to the later time and then to the higher index.
  std::stable_sort(cands.begin(), cands.end(), [](const Cand& x, const Cand& y) {
    if (int c = cmp(x.score, y.score)) return c > 0;
    if (int c = cmp(x.time, y.time)) return c > 0;
    return x.index > y.index;
  });
  // The opening chapter is fixed at zero whatever the first cue's start, and it counts towards the
  // target, so a target of 7 leaves room for six candidates.
  std::vector<double> starts = {0.0};
  for (const Cand& c : cands) {
    if (int64_t(starts.size()) >= target) break;
    // A start is accepted only if it lies at least 10 seconds from the end and from every start
    // already chosen. With 0 and 40 taken, 47 is refused however well it ranks among the rest.
    bool apart = video_end - c.time >= 10;
    for (double s : starts) apart = apart && std::fabs(c.time - s) >= 10;
    if (apart) starts.push_back(c.time);
  }
  // Starts were added in order of score, and the loop below needs them in order of time to use the
  // next start as a chapter's end.
  std::sort(starts.begin(), starts.end());
  std::vector<Chapter> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    const double start = starts[k];
    const double end = k + 1 < starts.size() ? starts[k + 1] : video_end;
    std::vector<std::string> body;
    // Only cues that lie wholly inside the chapter feed its title; one that runs across a boundary
    // counts for neither side.
    for (const Cue& c : cues)
      if (c.start >= start && c.end <= end) body.push_back(c.text);
    out.push_back({vove::round_n(start, 2), mmss(start), title_of(vove::join(body, " ")),
                   vove::round_n(end - start, 2)});
  }
  return out;
}

}  // namespace

int main(const std::vector<std::string>& argv) {
  const auto [args, json] = master::take_flag(argv, "--json");
  const std::optional<std::string> target_arg = master::option_value(args, "--target");
  const int64_t target = target_arg ? yt::pint(*target_arg) : 7;
  std::vector<std::string> pos;
  // Words made only of digits are passed over, so that the value after --target is not mistaken
  // for the transcript path.
  for (const std::string& a : args)
    if (!vove::starts(a, "--") && !vove::isdigit_str(a)) pos.push_back(a);
  if (pos.empty() || !vove::exists(pos[0])) {
    vove::print(vove::control_escape_text(DOC));
    return 1;
  }
  const std::vector<Cue> cues = yt_deadair::load(pos[0]);
  if (cues.size() <= 5) {
    vove::print("too few cues to chapter");
    return 1;
  }
  const std::vector<Chapter> chapters = draft(cues, target);
  // draft may return fewer than three chapters when too few gaps are far enough apart, so the
  // result is checked here and not assumed from the target.
  bool valid = chapters.size() >= 3 && chapters[0].start == 0.0;
  for (const Chapter& c : chapters) valid = valid && c.seconds >= 10.0;
  if (json) {
    Val list = Val::list();
    for (const Chapter& c : chapters)
      list.l->push_back(yt::dict_of(
          {{"start", c.start}, {"label", c.label}, {"draft_title", c.draft_title}, {"seconds", c.seconds}}));
    yt::print_json(yt::dict_of({{"valid", valid}, {"chapters", list}}), 1);
    // The exit code is 0 even when the chapters break the rules; a calling script has to read the
    // "valid" field.
    return 0;
  }
  vove::print("");
  for (const Chapter& c : chapters) vove::print(vove::control_escape_text("  " + c.label + " " + c.draft_title));
  vove::print("");
  vove::print(vove::control_escape_text("  " + std::to_string(chapters.size()) + " chapters" +
              (valid ? "" : "  -- INVALID: YouTube needs 3+, a 00:00 first entry and 10s minimum each")));
  vove::print("  Retitle every line before pasting. These are the topic words, not your words.");
  vove::print("");
  return 0;
}

}  // namespace vevazizov::yt_chapters

VEVAZIZOV_REG(reg_chapters, "yt-chapters/chapters", vevazizov::yt_chapters::main);
