// The analysis behind ig-reel/beats: a Reel script cut into beats, timed at a
// speaking rate, labelled hook, middle and call to action, with per-beat flags
// and notes on the whole script. Pure: no files, no output.
#include <algorithm>
#include <cmath>
#include <set>

#include "runtime/consttab.h"
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace vevazizov::ig_beats {

using vove::PyErr;
using vove::Val;

// Each match is a run of text plus the marks that close it, so "Stop. Look!" gives "Stop." and "
// Look!". The space left in front of the second piece is why split_beats strips every piece.
const char* const SENT_RE = "[^.!?]+[.!?]*";

// Entries must be lower case, since content_words lowers a word before looking it up. Without this
// list a shared "the" or "you" would count as the last beat echoing the hook.
constexpr auto STOPWORDS = vove::word_set(
    {"the",  "a",    "an",   "and", "or",  "but",  "if",   "of",   "to",  "in",   "on",  "for",  "with", "that",
     "this", "it",   "is",   "are", "was", "were", "be",   "been", "you", "your", "i",   "my",   "me",   "we",
     "our",  "they", "them", "he",  "she", "so",   "just", "not",  "no",  "do",   "did", "does", "have", "has",
     "had",  "will", "can",  "at",  "as",  "by",   "from", "out",  "up",  "off",  "one", "all"});

// Seconds needed to say a number of words. A plain double division by zero would give infinity or
// NaN and carry on, so a rate of 0 is raised as Python's error at the first non-blank line of the
// script.
double per(double words, double wps) {
  if (wps == 0) throw PyErr("ZeroDivisionError", "float division by zero");
  return words / wps;
}

// Puts thousands commas into the digits that end a word: a comma follows a digit when the digits
// after it, up to the end, come in whole groups of three. "10000" becomes "10,000", and "123"
// stays as it is.
std::string pretty(const std::string& word) {
  return vove::re::compile("(\\d)(?=(\\d{3})+$)").sub("\\1,", word);
}

namespace {

double nwords(const std::string& text) { return double(vevazizov::ig::words(text).size()); }

std::string f1(double x) { return vove::fmt_f(x, 1); }

// Distinct lower-cased words without the stopwords, so case and repeats do not affect the
// comparison of first and last beat.
std::set<std::string> content_words(const std::string& text) {
  std::set<std::string> out;
  for (const std::string& w : vevazizov::ig::words(text)) {
    std::string l = vove::lower(w);
    if (!STOPWORDS.count(l)) out.insert(l);
  }
  return out;
}

}  // namespace

// Every non-blank line gives at least one beat, and sentences are never joined across lines. A
// line that is too long is packed greedily, sentence by sentence. A sentence is never cut inside,
// so a single long one can still exceed 4 seconds, and analyse flags it later.
std::vector<std::string> split_beats(const std::string& text, double wps) {
  std::vector<std::string> beats;
  for (const std::string& raw : vove::splitlines(text)) {
    const std::string line = vove::strip(raw);
    if (line.empty()) continue;
    // At 165 words a minute (2.75 a second) 16 words take 5.8s and stay whole, while 17 take 6.2s
    // and go on to be split.
    if (per(nwords(line), wps) <= 6.0) {
      beats.push_back(line);
      continue;
    }
    std::string buf;
    for (const std::string& piece : vove::re::compile(SENT_RE).findall(line)) {
      const std::string s = vove::strip(piece);
      if (s.empty()) continue;
      const std::string cand = vove::strip(buf + " " + s);
      // The check on buf lets an over-long first sentence in without pushing an empty beat ahead
      // of it. At 2.75 words a second, 11 words are exactly 4.0s and still fit; a twelfth starts a
      // new beat.
      if (!buf.empty() && per(nwords(cand), wps) > 4.0) {
        beats.push_back(buf);
        buf = s;
      } else {
        buf = cand;
      }
    }
    // The loop pushes a beat only when the next sentence overflows it, so the last one is still
    // waiting here.
    if (!buf.empty()) beats.push_back(buf);
  }
  return beats;
}

// Returns None when the script has no beats, which main turns into exit code 2. The steps depend
// on their order: timing first, then labels, which need the total t, then flags and notes. wpm and
// target stay as Val so that the result gives them back as they came in.
Val analyse(const std::string& text, const Val& wpm, const Val& target) {
  const double wps = vove::to_float(wpm) / 60;
  const std::vector<std::string> beats = split_beats(text, wps);
  if (beats.empty()) return Val();
  std::vector<Row> rows;
  double t = 0.0;
  int64_t total_words = 0;
  const vove::re::Regex& concrete = vove::re::compile(vevazizov::ig::CONCRETE_RE, vove::re::MULTILINE);
  for (size_t i = 0; i < beats.size(); ++i) {
    Row r;
    r.n = int64_t(i) + 1;
    r.words = int64_t(nwords(beats[i]));
    const double d = per(double(r.words), wps);
    r.concrete = int64_t(concrete.findall(beats[i]).size());
    // Start and duration are rounded only in the row, while t keeps the full sum so that rounding
    // errors do not pile up. Three beats of 5 words at 2.75 a second show 1.82 each, yet the total
    // comes out as 5.45, not 5.46.
    r.start = vove::round_n(t, 2);
    r.dur = vove::round_n(d, 2);
    r.text = beats[i];
    rows.push_back(r);
    t += d;
    total_words += r.words;
  }
  // Beat 1 is the hook however long it runs; later beats join it only if they end within the first
  // 3 seconds.
  for (Row& r : rows)
    if (r.n == 1 || r.start + r.dur <= 3.0) r.label = "HOOK";
  // This must follow the hook pass, so that a last beat which is also a hook keeps both roles.
  rows.back().label = rows.back().label == "HOOK" ? "HOOK/CTA" : "CTA";
  // MID goes to the beat being spoken at half time, if it has no label yet. With beats of 2, 5, 6
  // and 2 seconds, half time is 7.5 and beat 3 (7 to 13) gets it. When half time falls in the hook
  // or the call to action, no beat is MID.
  for (Row& r : rows)
    if (r.label.empty() && r.start <= t / 2 && t / 2 < r.start + r.dur) r.label = "MID";

  std::vector<std::string> notes;
  // A reference into rows, so flags added here land in the result. It stays valid only as long as
  // rows does not grow.
  Row& first = rows.front();
  if (first.dur > 3.0) {
    first.flags.push_back("hook runs " + f1(first.dur) + "s, past the 3s mark");
    // Truncation keeps the advice inside the mark: 3 x 2.75 is 8.25, so 8 words, about 2.9s.
    notes.push_back("Beat 1 takes " + f1(first.dur) + "s to say. Cut it to " +
                    std::to_string(vevazizov::ig::py_trunc(3 * wps)) +
                    " words or fewer, or the hook lands after the decision has been made.");
  }
  if (first.concrete == 0)
    notes.push_back(
        "Beat 1 has no number and no name in it. Hooks without something checkable are the ones that get scrolled.");
  std::vector<std::string> long_ones;
  for (Row& r : rows)
    if (r.dur > 4.0) {
      r.flags.push_back(f1(r.dur) + "s on one beat");
      long_ones.push_back(std::to_string(r.n));
    }
  if (!long_ones.empty())
    notes.push_back("Beat(s) " + vove::join(long_ones, ", ") +
                    " run past 4s. Either split the line or change what is on screen inside it. A static frame is "
                    "where people leave.");
  // Finds stretches of beats with nothing concrete. run_first can use 0 for "no stretch open"
  // because beats are numbered from 1.
  int64_t run = 0, run_first = 0;
  for (const Row& r : rows) {
    if (r.concrete > 0) {
      run = 0, run_first = 0;
      continue;
    }
    if (run_first == 0) run_first = r.n;
    // Testing for exactly 3 gives one note per stretch: if beats 2 to 6 are all plain, only "Beats
    // 2-4" is reported.
    if (++run == 3)
      notes.push_back("Beats " + std::to_string(run_first) + "-" + std::to_string(r.n) +
                      " have nothing concrete in them. Put a number, a name or a price in one of them.");
  }
  const std::set<std::string> head = content_words(rows.front().text), tail = content_words(rows.back().text);
  std::vector<std::string> shared;
  for (const std::string& w : head)
    if (tail.count(w)) shared.push_back(pretty(w));
  // The set was ordered before the commas went in, and they change the order: "10000" sorts before
  // "1234", but "1,234" before "10,000".
  std::sort(shared.begin(), shared.end());
  if (shared.empty()) {
    notes.push_back(
        "No loop. The last beat shares no word with the hook, so the video ends flat. Echoing one word from beat 1 "
        "is the cheapest replay you get.");
  } else {
    if (shared.size() > 3) shared.resize(3);
    notes.push_back("Loops: the last beat repeats \"" + vove::join(shared, ", ") +
                    "\" from the hook. Second watches are free reach.");
  }
  // A missing or zero target adds no length note. Within 10% either way counts as on target, so
  // 30s accepts 27 to 33. At 40s and 2.75 words a second the excess is 10s, or 27 words after
  // truncation.
  if (vove::truthy(target)) {
    const double T = vove::to_float(target);
    const double diff = t - T;
    if (T * 0.1 >= std::fabs(diff))
      notes.push_back("Length is on target (" + f1(t) + "s against " + vove::pystr(target) + "s).");
    else if (diff > 0)
      notes.push_back(f1(diff) + "s over target. Cut about " + std::to_string(vevazizov::ig::py_trunc(wps * diff)) +
                      " words.");
    else
      notes.push_back(f1(-diff) + "s under target. Either add " +
                      std::to_string(vevazizov::ig::py_trunc(wps * (-diff))) +
                      " words or shoot it short. Short is usually right.");
  }

  Val list = Val::list();
  for (const Row& r : rows)
    list.l->push_back(yt::dict_of({{"n", r.n},
                                   {"start", r.start},
                                   {"dur", r.dur},
                                   {"words", r.words},
                                   {"text", r.text},
                                   {"concrete", r.concrete},
                                   {"label", r.label},
                                   {"flags", vove::strlist(r.flags)}}));
  return yt::dict_of({{"wpm", wpm},
                      {"target", target},
                      {"total_seconds", vove::round_n(t, 2)},
                      {"total_words", total_words},
                      {"beats", list},
                      {"notes", vove::strlist(notes)}});
}

}  // namespace vevazizov::ig_beats
