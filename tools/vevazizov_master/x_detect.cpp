// x-human/detect: the detection panel tuned for short X posts. A check that
// cannot judge a short draft says so instead of scoring it, and the human
// score rests on the checks that apply.
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::x_detect {

using master_detect::CHECKS;
using vove::Val;

// The three bytes are the curly apostrophe in UTF-8, so "don't" is one word in either spelling.
// Digits do not make a word.
const char* const WORD_RE = "[A-Za-z'\xe2\x80\x99]+";
const char* const CONTRACTIONS = "\\b\\w+['\xe2\x80\x99](?:s|t|re|ve|ll|d|m)\\b";

// The outcome of one check. When na is set, score is a placeholder that must not be read as a
// result; is_int makes the JSON score an integer.
struct Res {
  bool na = false;
  double score = 0;
  bool is_int = false;
  std::string detail;
};

// The keys of checks must match the names in CHECKS, since render() and main() look each of them
// up with at(), which throws on a missing one.
struct Run {
  std::map<std::string, Res> checks;
  double human = 0;
  std::string verdict;
};

namespace {

double clamp(double x) { return std::max(std::min(x, 100.0), 0.0); }

Res scored(const master_detect::Check& c) { return Res{false, c.first, false, c.second}; }

Res not_applicable(const std::string& detail) { return Res{true, 0.0, false, detail}; }

}  // namespace

std::vector<std::string> words(const std::string& text) { return vove::re::compile(WORD_RE).findall(text); }

// Callers test for an empty list first, which would otherwise come out as " []".
std::string first4(const std::vector<std::string>& list) {
  std::vector<std::string> head(list.begin(), list.begin() + std::min<size_t>(4, list.size()));
  return " [" + vove::join(head, ", ") + "]";
}

// Three sentences give "n/a"; with four the variation is scored.
Res check_burstiness(const std::string& text) {
  const std::vector<int64_t> l = master_detect::sentence_lengths(text);
  if (l.size() < 4)
    return not_applicable("n/a: " + std::to_string(l.size()) + " sentence(s), needs 4 to measure variation");
  return scored(master_detect::burstiness_of(l));
}

// 24 words are "n/a" and 25 are judged, the same border at which check_voice() starts to use its
// densities.
Res check_specificity(const std::string& text) {
  const size_t n = words(text).size();
  if (n <= 24) return not_applicable("n/a: " + std::to_string(n) + " words, needs 25 for a density");
  return scored(master_detect::specificity_of(text, n));
}

// Text without words gets a neutral 50 that still counts towards the human score, and slop_of() is
// not called with a word count of zero.
Res check_slop(const std::string& text, const Val& lexicon) {
  const size_t n = words(text).size();
  if (n == 0) return Res{false, 50.0, false, "empty"};
  return scored(master_detect::slop_of(text, lexicon, n));
}

// Removes the matches of the emoji and flag patterns from a copy, then hands both the copy and the
// original to the counter. The weighted counts become a rate per 1,000 characters of the original
// text, and the score falls in a straight line from 100 at rate 0 to 0 at rate 12. One hit in c[1]
// within 280 characters gives 2000 / 280 = 7.1, a score of about 40.5.
Res check_fingerprint(const std::string& text) {
  std::string cleaned = vove::re::compile(master_humanize::x_emoji_zwj()).sub("", text);
  cleaned = vove::re::compile(master_humanize::X_FLAG_TAG).sub("", cleaned);
  int64_t c[5];
  master_detect::fingerprint_counts(text, cleaned, c);
  // At least 1, so an empty text does not divide by zero.
  const double chars = double(std::max<int64_t>(1, int64_t(vove::cplen(text))));
  const double weighted = 4.0 * double(c[0]) + 2.0 * double(c[1]) + 0.25 * double(c[2]) + double(c[3]) + double(c[4]);
  const double rate = weighted * 1000 / chars;
  return Res{false, clamp((rate - 12) / -12 * 100), false, master_detect::fingerprint_detail(c)};
}

// From 25 words on, contractions, pronouns and structural tells are scored together. Below that
// the tells alone decide: none gives 100, one gives 50, two or more give 0.
Res check_voice(const std::string& text, const Val& lexicon) {
  const size_t n = words(text).size();
  const size_t contractions = vove::re::compile(CONTRACTIONS, vove::re::IGNORECASE).findall(text).size();
  const size_t pronouns = vove::re::compile(master_detect::PRONOUNS, vove::re::IGNORECASE).findall(text).size();
  auto [tells, t] = master_detect::structural_tells(text, lexicon);
  if (n >= 25) {
    // Filled by voice_score() through the pointers, so they can be read only after that call.
    double cr, pr;
    const double score = master_detect::voice_score(text, n, contractions, pronouns, tells, t, &cr, &pr);
    std::string detail = vove::fmt_f(cr, 1) + " contractions, " + vove::fmt_f(pr, 1) +
                         " personal pronouns per 100 words, " + std::to_string(t) + " structural tell(s)";
    if (!tells.empty()) detail += first4(tells);
    return Res{false, score, false, detail};
  }
  std::string detail = "short post: structural tells only, " + std::to_string(t) + " found";
  if (!tells.empty()) detail += first4(tells);
  // Only the 50 of a single tell is marked as an integer; 100 and 0 stay floating-point in the
  // JSON.
  return Res{false, clamp(double(100 - 50 * t)), t == 1, detail};
}

// Scores are gathered in the order of CHECKS, leaving out those that do not apply. Slop,
// fingerprint and voice return a score for any text, so a short draft is still judged on them.
Run run(const std::string& text, const Val& lexicon) {
  Run r;
  r.checks["BURSTINESS"] = check_burstiness(text);
  r.checks["SPECIFICITY"] = check_specificity(text);
  r.checks["SLOP DENSITY"] = check_slop(text, lexicon);
  r.checks["FINGERPRINT"] = check_fingerprint(text);
  r.checks["VOICE"] = check_voice(text, lexicon);
  std::vector<double> scores;
  for (const std::string c : CHECKS)
    if (!r.checks[c].na) scores.push_back(r.checks[c].score);
  std::tie(r.human, r.verdict) = master_detect::judge(scores);
  return r;
}

void render(const Run& run, const std::string& label) {
  vove::print(vove::control_escape_text(master_detect::title_rule(label)));
  int k = 0;
  for (const std::string c : CHECKS) {
    const Res& r = run.checks.at(c);
    if (r.na) {
      ++k;
      vove::print(vove::control_escape_text("  " + vove::ljust(c, 13) + " " + std::string(24, '-') + "   n/a"));
    } else {
      vove::print(vove::control_escape_text("  " + vove::ljust(c, 13) + " " + master_detect::bar(r.score, 24) + " " +
                  vove::rjust(vove::fmt_f(r.score, 1), 5)));
    }
    vove::print(vove::control_escape_text(std::string(16, ' ') + r.detail));
  }
  vove::print(vove::control_escape_text(std::string(62, '-')));
  vove::print(vove::control_escape_text("  " + vove::ljust("HUMAN SCORE", 13) + " " + master_detect::bar(run.human, 24) + " " +
              vove::rjust(vove::fmt_f(run.human, 1), 5) + "   " + run.verdict));
  // Burstiness and specificity are the two checks that can be "n/a", so the smallest count shown
  // is 3 of 5.
  if (k > 0) vove::print(vove::control_escape_text(std::string(16, ' ') + "short post: scored on " + std::to_string(5 - k) + " of 5 checks"));
  if (run.verdict != "PASS") {
    // Checks that do not apply are skipped, as their placeholder 0 would otherwise win. On a tie
    // the earlier check in CHECKS is kept.
    std::string weakest;
    for (const std::string c : CHECKS) {
      const Res& r = run.checks.at(c);
      if (r.na) continue;
      if (weakest.empty() || r.score < run.checks.at(weakest).score) weakest = c;
    }
    vove::print("");
    vove::print(vove::control_escape_text("  Weakest signal: " + weakest + ". Fix that first."));
  }
  vove::print("");
}

// The lambda scores one text and returns the JSON checks together with a callback for the printed
// form. The callback captures r by value because the local Run is gone by the time it is called.
int main(const std::vector<std::string>& args) {
  return master_detect::panel_main(args, "slop.json", [](const std::string& text, const Val& lexicon) {
    const Run r = run(text, lexicon);
    Val checks = Val::dict();
    for (const std::string c : CHECKS) {
      const Res& x = r.checks.at(c);
      // A check that does not apply becomes null in the JSON, which keeps it apart from a real
      // score of 0.
      const Val score = x.na ? Val() : (x.is_int ? Val((long long)x.score) : Val(master_detect::round1(x.score)));
      checks.d->set(c, vove::obj({{"score", score}, {"detail", Val(x.detail)}}));
    }
    return master_detect::Scored{checks, r.human, r.verdict, [r](const std::string& label) { render(r, label); }};
  });
}

}  // namespace vevazizov::x_detect

VEVAZIZOV_REG(reg_x_detect, "x-human/detect", vevazizov::x_detect::main);
