// yt-edit/deadair: an edit decision list of dead air, filler-only cues and
// restarted sentences from a timed transcript. It only prints; media is never
// touched.
#include <algorithm>
#include <cmath>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace vevazizov::yt_deadair {

using vove::Val;

// The pattern is anchored at both ends and needs at least one filler word, so "So, yeah..."
// matches, while "so we start" and a blank cue do not.
const char* const FILLER_ONLY =
    "^[\\s,.-]*((um+|uh+|er+|ah+|so|okay|ok|right|yeah|like|anyway|basically|actually|you know|i mean|"
    "let me see|hold on)[\\s,.-]*)+$";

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
    "runtime you would land on, and you apply it in whatever editor you use. Nothing here touches media.\n";

bool filler(const std::string& text) {
  return vove::re::compile(FILLER_ONLY, vove::re::IGNORECASE).match_at(vove::to_u32(text)).matched;
}

// Reduces a cue to its first five words for comparing takes. Everything but letters and spaces is
// removed first, so "Don't stop, 3 times" becomes dont, stop, times, and differences in case or
// punctuation do not hide a restart.
std::vector<std::string> norm5(const std::string& text) {
  const std::string kept = vove::re::compile("[^a-z ]").sub("", vove::lower(text));
  std::vector<std::string> w = vove::split_ws(kept);
  if (w.size() > 5) w.resize(5);
  return w;
}

namespace {

// Collects all three kinds of cut in one pass over the cues, then drops the empty ones and sorts
// by start time. Gaps are measured between neighbouring cues, so silence before the first cue is
// not reported.
std::vector<Cut> find_cuts(const std::vector<Cue>& cues, double floor) {
  std::vector<Cut> cuts;
  // The nearest earlier cue that is neither filler nor empty: the only one a
  // restart is compared with.
  int64_t last_take = -1;
  std::vector<std::string> last_words;  // norm5 of that cue, made once
  for (size_t i = 0; i < cues.size(); ++i) {
    const Cue& c = cues[i];
    const std::string stripped = vove::strip(c.text);
    const bool is_filler = filler(c.text);
    // The reason shown is the cue's own text, limited to 48 code points.
    if (is_filler) cuts.push_back({"FILLER", c.start, c.end, vove::cpslice(stripped, 0, 48)});
    if (i > 0) {
      const double gap = c.start - cues[i - 1].end;
      // Half the floor is left on each side of the cut so that speech keeps some air. With a floor
      // of 0.45, a gap from 10.0 to 12.0 is cut from 10.225 to 11.775, and 0.45 s of silence
      // remains.
      if (gap > floor)
        cuts.push_back({"DEAD", vove::round_n(cues[i - 1].end + floor / 2, 3), vove::round_n(c.start - floor / 2, 3),
                        vove::fmt_f(gap, 2) + "s gap"});
    }
    // Blank and filler cues leave the remembered take alone, so an "um" between two attempts does
    // not hide the restart. This comes after the gap check, so silence next to such cues is still
    // found.
    if (stripped.empty() || is_filler) continue;
    std::vector<std::string> words = norm5(c.text);
    // The word lists must be equal and hold at least three words; a take that broke off after
    // three words does not match one that went on to five. The cut covers the earlier take and
    // keeps the later one.
    if (i > 0 && last_take >= 0 && last_words.size() >= 3 && last_words == words)
      cuts.push_back({"REPEAT", cues[size_t(last_take)].start, cues[size_t(last_take)].end,
                      "restart of \"" + vove::join(last_words, " ") + "\""});
    // The current cue becomes the take to compare with even after a match, so three identical
    // openings in a row lose the first two.
    last_take = int64_t(i);
    last_words = std::move(words);
  }
  std::vector<Cut> kept;
  for (Cut& c : cuts)
    if (c.end > c.start) kept.push_back(std::move(c));
  // Cuts were added cue by cue, but a REPEAT points back to an earlier cue, so the list has to be
  // put in time order.
  std::stable_sort(kept.begin(), kept.end(), [](const Cut& a, const Cut& b) { return a.start < b.start; });
  return kept;
}

}  // namespace

int main(const std::vector<std::string>& argv) {
  const auto [args, json] = master::take_flag(argv, "--json");
  const std::optional<std::string> floor_arg = master::option_value(args, "--floor");
  // Without --floor, only gaps longer than 0.45 seconds count as dead air.
  const double floor = floor_arg ? master::py_float(*floor_arg) : 0.45;
  const std::vector<std::string> pos = master::plain_words(args);
  if (pos.empty() || !vove::exists(pos[0])) {
    vove::print(vove::control_escape_text(DOC));
    return 1;
  }
  const std::string& path = pos[0];
  const std::vector<Cue> cues = load(path);
  if (cues.empty()) {
    vove::print("no cues found - is this an srt, vtt or whisper json?");
    return 1;
  }
  // The runtime is taken from the end of the last cue, so anything in the video after the last
  // spoken words is not part of it.
  const double duration = cues.back().end;
  const std::vector<Cut> cuts = find_cuts(cues, floor);
  std::vector<double> lengths;
  for (const Cut& c : cuts) lengths.push_back(c.end - c.start);
  const double removed = master::py_sum(lengths);

  // The JSON form returns before the zero-runtime check below, which it does not need because it
  // reports no percentage.
  if (json) {
    Val list = Val::list();
    for (const Cut& c : cuts)
      list.l->push_back(yt::dict_of({{"kind", c.kind}, {"start", c.start}, {"end", c.end}, {"why", c.why}}));
    yt::print_json(yt::dict_of({{"source", path},
                                {"duration", duration},
                                {"cuts", list},
                                {"removed", cuts.empty() ? Val(0) : Val(vove::round_n(removed, 3))},
                                {"out", vove::round_n(duration - removed, 3)}}),
                   1);
    return 0;
  }
  // A transcript that ends at second zero has no runtime to take a share of;
  // say so before anything is printed rather than fail half-way through.
  if (duration == 0.0) {
    vove::print("the transcript ends at 0.00s - no runtime to cut from");
    return 1;
  }
  vove::print("");
  vove::print(vove::control_escape_text("  " + path + "   " + vove::fmt_f(duration, 2) + "s in, " + std::to_string(cues.size()) +
              " cues, dead-air floor " + vove::float_repr(floor) + "s"));
  vove::print("");
  for (const Cut& c : cuts)
    vove::print(vove::control_escape_text("    " + vove::ljust(c.kind, 7) + " " + vove::rjust(vove::fmt_f(c.start, 2), 8) + " -> " +
                vove::rjust(vove::fmt_f(c.end, 2), 8) + "   " + vove::rjust(vove::fmt_f(c.end - c.start, 2), 5) +
                "s   " + c.why));
  vove::print("");
  // With 600 s in and 45 s removed, this line gives 555.00s out and 7.5% shorter.
  vove::print(vove::control_escape_text("  " + std::to_string(cuts.size()) + " cuts, " + vove::fmt_f(removed, 2) + "s removed, " +
              vove::fmt_f(duration - removed, 2) + "s out (" + vove::fmt_f(removed / duration * 100, 1) +
              "% shorter)"));
  vove::print("");
  return 0;
}

}  // namespace vevazizov::yt_deadair

// The string is the tool name that the usage lines in DOC show, so the two have to change
// together.
VEVAZIZOV_REG(reg_deadair, "yt-edit/deadair", vevazizov::yt_deadair::main);
