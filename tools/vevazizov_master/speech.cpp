// master-virality/speech: the speaking time of script lines at a rate, or the
// real pace of a transcript. Words are counted as they are said.
#include <cmath>
#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace vevazizov::master_speech {

using vove::PyErr;
using vove::Val;

namespace {

// Used for the figures that are shown or put in JSON. The running sum in time_lines and the pace
// division in pace keep the unrounded values, so rounding errors do not add up.
double round2(double x) { return vove::round_n(x, 2); }

// m:ss.s of a time. Times past what a 64-bit minute count holds (an endless
// line at a near-zero rate, a transcript stamped in the far future) are
// refused before anything is printed.
std::string minutes(double t) {
  // NaN and negative times show as 0:00.0; infinity passes through here to be refused on the next
  // line.
  double tt = std::isnan(t) ? 0.0 : std::max(t, 0.0);
  if (!std::isfinite(tt) || tt >= 5.5e20)
    throw PyErr("OverflowError", "a time of " + vove::float_repr(t) + "s is too large to show in minutes");
  // Splits into seconds and whole minutes: 65.5 leaves s = 5.5 and q = 1, which prints as 1:05.5.
  // The limit above keeps q within int64_t, since 5.5e20 / 60 is about 9.17e18.
  double s = std::fmod(tt, 60.0);
  const double q = (tt - s) / 60.0;
  int64_t m = 0;
  // The division may land just under a whole number, so a fraction above one half counts as the
  // next minute instead of being cut off.
  if (q != 0.0) m = int64_t(std::floor(q)) + (q - std::floor(q) > 0.5 ? 1 : 0);
  // A time of -0.0 gets through std::max and fmod with its sign; this assignment drops the sign so
  // that it does not print.
  if (s == 0.0) s = 0.0;
  return std::to_string(m) + ":" + vevazizov::ig::pad0(vove::fmt_f(s, 1), 4);
}

// Lays the lines end to end: each starts where the ones before it stop. At 165 wpm an 11-word line
// takes 11 * 60 / 165 = 4 seconds, so the next starts at 4.0. The caller must pass a wpm above
// zero, as it is the divisor.
int time_lines(const std::vector<std::string>& lines, double wpm, bool json) {
  struct R {
    std::string line;
    int64_t words;
    double start, seconds;
  };
  std::vector<R> rows;
  double total = 0.0;
  for (const std::string& line : lines) {
    const int64_t words = spoken_words(line);
    const double secs = (double(words) * 60) / wpm;
    rows.push_back({line, words, round2(total), round2(secs)});
    // Adds the unrounded duration; summing the rounded row values would let the total drift on
    // long scripts.
    total += secs;
  }
  if (json) {
    Val list = Val::list();
    for (const R& r : rows)
      list.l->push_back(
          yt::dict_of({{"line", r.line}, {"spoken_words", r.words}, {"start", r.start}, {"seconds", r.seconds}}));
    yt::print_json(yt::dict_of({{"wpm", wpm}, {"lines", list}, {"total", round2(total)}}), 1);
    return 0;
  }
  // The rows are formatted in full before the first print because minutes can throw partway
  // through the list. The JSON branch does not call minutes, so that limit does not apply there.
  std::vector<std::string> text;
  for (const R& r : rows)
    text.push_back("  " + minutes(r.start) + "  " + vove::rjust(vove::fmt_f(r.seconds, 1), 4) + "s  " +
                   vove::rjust(std::to_string(r.words), 2) + " words  " + r.line);
  vove::print("");
  for (const std::string& t : text) vove::print(vove::control_escape_text(t));
  vove::print(vove::control_escape_text("\n  total " + vove::fmt_f(total, 1) + "s at " + vove::fmt_g(wpm, 6) + " wpm\n"));
  return 0;
}

// Returns 2 for a missing file, 1 for a transcript without cues and 0 otherwise. The wpm argument
// is just the fallback rate for the estimate; the measured pace comes from the cues.
int pace(const std::string& input, double wpm, bool json) {
  if (input != "-" && !vove::exists(input)) {
    vove::eprint("no such file: " + input);
    return 2;
  }
  const std::vector<Cue> cues = load_transcript(input);
  if (cues.empty()) {
    vove::eprint("no speech found in " + input);
    return 1;
  }
  std::vector<std::string> texts;
  for (const Cue& c : cues) texts.push_back(c.text);
  const int64_t words = spoken_words(vove::join(texts, " "));
  // Finds the earliest start and the latest end, since cues may overlap or be out of order. The
  // first timed cue seeds both; starting from 0.0 would stretch the span back to zero for a
  // recording whose first cue comes later.
  bool timed = false;
  double start = 0.0, end = 0.0;
  for (const Cue& c : cues) {
    if (!c.timed) continue;
    if (!timed) {
      start = c.start, end = c.end, timed = true;
    } else {
      if (c.start < start) start = c.start;
      if (c.end > end) end = c.end;
    }
  }
  double span = 0.0, shown = 0.0;
  std::optional<int64_t> wpm_real;
  if (timed) {
    span = end - start;
    // Written as a negated test so that a NaN span becomes zero too, along with an end before the
    // start.
    if (!(span > 0)) span = 0.0;
    shown = std::isinf(span) ? span : round2(span);
    // A zero span is left without a pace, which avoids dividing by zero. Otherwise 330 words over
    // 120 seconds give 330 / (120 / 60) = 165.
    if (span != 0.0) {
      // A pace beyond a 64-bit count (a span of a hair's breadth) is no pace.
      const double p = std::nearbyint(double(words) / (span / 60));
      if (std::isfinite(p) && std::fabs(p) < 9.2e18) wpm_real = int64_t(p);
    }
  }
  if (json) {
    // Untimed input gives null for start, end and span, so a reader can tell it from a transcript
    // that starts at 0. The wpm can be null even with timings, when the span is zero.
    yt::print_json(yt::dict_of({{"cues", int64_t(cues.size())},
                                {"words", words},
                                {"start", timed ? Val(start) : Val()},
                                {"end", timed ? Val(end) : Val()},
                                {"span", timed ? Val(shown) : Val()},
                                {"wpm", wpm_real ? Val(*wpm_real) : Val()}}),
                   1);
    return 0;
  }
  // A pace that rounds to zero is treated like a missing one, because the closing hint offers the
  // number as --wpm, which must be positive.
  if (!wpm_real || *wpm_real == 0) {
    vove::print("");
    vove::print(vove::control_escape_text("  " + input + "   " + std::to_string(words) + " spoken words, no timings in this file."));
    vove::print(vove::control_escape_text("  At " + vove::fmt_g(wpm, 6) + " wpm that is about " + vove::fmt_f((double(words) * 60) / wpm, 1) +
                "s. Use a .srt/.vtt/.json3 to measure real pace.\n"));
    return 0;
  }
  // Both times are formatted ahead of the first print, as minutes may throw.
  const std::string from = minutes(start), to = minutes(end);
  vove::print("");
  vove::print(vove::control_escape_text("  " + input + "   " + std::to_string(cues.size()) + " cues   " + std::to_string(words) +
              " spoken words   " + from + " -> " + to + " (" + vove::fmt_f(shown, 1) + "s)   pace " +
              std::to_string(*wpm_real) + " wpm"));
  vove::print(vove::control_escape_text("  Pass --wpm " + std::to_string(*wpm_real) + " when you time scripts for this voice.\n"));
  return 0;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "speech";
  p.description = "Time lines out loud, or measure the speaking pace of a transcript.";
  p.epilog = "Numbers are expanded the way they are said, so '$4,200' counts as five words.";
  vove::Arg& input = p.pos("input");
  input.nargs = "?";
  input.help = "transcript (.srt .vtt .json .json3 .txt) or - for stdin";
  vove::Arg& line = p.opt({"--line"});
  line.action = "append";
  line.help = "a line to time (repeatable)";
  vove::Arg& wpm_arg = p.opt({"--wpm"}).def_float(165);
  wpm_arg.type = "float";
  wpm_arg.help = "speaking rate for timing lines (default %(default)s)";
  p.opt({"--json"}).store_true().help = "machine-readable output";
  const Val a = vove::parse_args(p, args);
  const double wpm = vove::to_float(vove::get(a, "wpm"));
  // Both modes divide by this rate, so zero and negative values are rejected before either runs.
  if (wpm <= 0) vove::ap::fail(vove::ap::norm(p, p.prog), "--wpm must be positive");
  std::vector<std::string> lines;
  for (const Val& l : vove::iter(vove::get(a, "line"))) lines.push_back(l.s);
  const Val in = vove::get(a, "input");
  const std::string path = in.is_str() ? in.s : "";
  const bool json = vove::B(a, "json");
  if (lines.empty() && path.empty()) {
    master::print_help_stderr(p);
    return 2;
  }
  // Lines given with --line win; a transcript named alongside them is not read.
  if (!lines.empty()) return time_lines(lines, wpm, json);
  return pace(path, wpm, json);
}

}  // namespace vevazizov::master_speech

VEVAZIZOV_REG(reg_speech, "master-virality/speech", vevazizov::master_speech::main);
