// master-virality/detect and its li-human and ig-human twins: five checks of
// how machine-written a draft reads (sentence variation, concrete markers,
// stock terms, typographic traces, voice), a human score and verdict, as a
// panel or JSON, for one draft or a before/after pair.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "runtime/consttab.h"
#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_detect {

using vove::PyErr;
using vove::Val;

// This order is used for the scores, the panel and the JSON, and it decides which check is named
// the weakest when scores tie.
constexpr const char* CHECKS_WORDS[] = {"BURSTINESS", "SPECIFICITY", "SLOP DENSITY", "FINGERPRINT", "VOICE"};
const vove::StrList CHECKS = CHECKS_WORDS;

const char* const SENT_RE = "[^.!?\\n]+[.!?]*";
// An apostrophe is part of a word, so "don't" is one word. Digits are not words, which leaves
// numbers out of the per-100-word base.
const char* const WORD_RE = "[A-Za-z']+";
// A capital followed by at least two lowercase letters, but not at a line start or right after a
// sentence end, where a capital proves nothing. The line start relies on the MULTILINE flag given
// in specificity_of.
const char* const PROPER = "(?<![.!?]\\s)(?<!^)\\b[A-Z][a-z]{2,}\\b";
const char* const NUMBERS = "\\b\\d[\\d,.]*%?\\b|\\$\\d";
// Only the straight apostrophe matches, and the "s" ending takes in possessives such as "team's"
// as well.
const char* const CONTRACTIONS = "\\b\\w+'(?:s|t|re|ve|ll|d|m)\\b";
const char* const PRONOUNS = "\\b(i|me|my|mine|we|us|our|you|your)\\b";
// The group makes findall return the item without its marker, so the marker is not counted as a
// word.
const char* const BULLET_RE = "(?m)^\\s*[-*\xe2\x80\xa2]\\s+(.+)$";

std::string bar(double pct, int width) {
  // nearbyint rounds half to even under the default rounding mode, as round() does in Python.
  const double n = std::nearbyint(double(width) * (pct / 100.0));
  // Both tests must precede the casts below, since converting a NaN or an oversized double to an
  // integer is undefined. At width 24, a pct of 50 gives 12 hashes and 12 dots.
  if (std::isnan(n)) throw PyErr("ValueError", "cannot convert float NaN to integer");
  if (std::fabs(n) > 1e9) throw PyErr("OverflowError", "cannot fit 'int' into an index-sized integer");
  const long long hashes = (long long)std::max(n, 0.0);
  const long long dots = (long long)std::max(double(width) - n, 0.0);
  return std::string(size_t(hashes), '#') + std::string(size_t(dots), '.');
}

namespace {

// A NaN passes through both comparisons unchanged.
double clamp(double x) { return std::max(std::min(x, 100.0), 0.0); }

size_t count_matches(const std::string& pattern, int flags, const std::string& text) {
  return vove::re::compile(pattern, flags).findall(text).size();
}

// Counts without overlap and by bytes. The needle must not be empty, or the search position would
// never advance.
size_t count_sub(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace

std::vector<std::string> sentences(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& m : vove::re::compile(SENT_RE).findall(text))
    if (vove::split_ws(m).size() > 2) out.push_back(vove::strip(m));
  return out;
}

std::vector<std::string> words(const std::string& text) { return vove::re::compile(WORD_RE).findall(text); }

std::vector<int64_t> sentence_lengths(const std::string& text) {
  std::vector<int64_t> out;
  for (const std::string& s : sentences(text)) out.push_back(int64_t(vove::split_ws(s).size()));
  return out;
}

// The score rests on the deviation of the sentence lengths divided by their mean: 0.22 or less
// gives 0, 0.70 or more gives 100. Lengths 5, 15, 5, 15 have mean 10 and deviation 5, so the
// variation is 0.5 and the score (0.5 - 0.22) / 0.48 * 100 = 58.3. A zero mean counts as no
// variation instead of dividing by zero.
Check burstiness_of(const std::vector<int64_t>& lengths) {
  const double m = master::int_mean(lengths);
  const double cv = m != 0 ? master::int_pstdev(lengths) / m : 0;
  return {clamp((cv + -0.22) / 0.48 * 100), "variation " + vove::fmt_f(cv, 2) + " across " +
                                               std::to_string(lengths.size()) + " sentences (want 0.55+)"};
}

Check check_burstiness(const std::string& text) {
  const std::vector<int64_t> l = sentence_lengths(text);
  // The neutral 50 used for texts that cannot be judged lies below the 55 that verdict_of asks of
  // the lowest score, so such a draft cannot get PASS.
  if (l.size() < 4) return {50.0, "too short to judge"};
  return burstiness_of(l);
}

// n is the word count and must not be zero. A rate of 0.5 gives 0 and a rate of 6 gives 100: 8
// markers in 200 words are 4 per 100, which scores (4 - 0.5) / 5.5 * 100 = 63.6.
Check specificity_of(const std::string& text, size_t n) {
  std::set<std::string> proper;
  for (const std::string& m : vove::re::compile(PROPER, vove::re::MULTILINE).findall(text)) proper.insert(m);
  // A name counts once however often it recurs, since the set drops repeats; numbers count at each
  // occurrence.
  const size_t c = proper.size() + count_matches(NUMBERS, 0, text);
  const double rate = double(c) * (100.0 / double(n));
  return {clamp((rate - 0.5) / 5.5 * 100),
          std::to_string(c) + " concrete markers, " + vove::fmt_f(rate, 1) + " per 100 words (want 4+)"};
}

Check check_specificity(const std::string& text) {
  const size_t n = words(text).size();
  if (n <= 24) return {50.0, "too short to judge"};
  return specificity_of(text, n);
}

// No stock terms score 100, and four or more per 100 words score 0. Three in 300 words make a rate
// of 1 and a score of 75. n must not be zero.
Check slop_of(const std::string& text, const Val& lexicon, size_t n) {
  std::vector<Val> entries = master::iterate(vove::get(lexicon, "words"));
  for (const Val& e : master::iterate(vove::get(lexicon, "phrases"))) entries.push_back(e);
  std::vector<std::string> hits;
  int64_t total = 0;
  for (const Val& e : entries) {
    const std::string find = master::re_text(vove::get(e, "find"));
    const size_t k = count_matches(master::slop_pattern(find), vove::re::IGNORECASE, text);
    if (k) {
      // hits takes each matching entry once, for the detail text, while total counts every
      // occurrence and drives the score.
      hits.push_back(find);
      total += int64_t(k);
    }
  }
  const double rate = double(total * 100) / double(n);
  std::string detail = std::to_string(total) + " stock terms, " + vove::fmt_f(rate, 1) + " per 100 words";
  if (!hits.empty()) {
    // The copy is sorted and cut to four, while hits keeps its full size, which decides whether
    // the dots are added.
    std::vector<std::string> sorted = hits;
    std::sort(sorted.begin(), sorted.end());
    sorted.resize(std::min<size_t>(4, sorted.size()));
    detail += " (" + vove::join(sorted, ", ") + (hits.size() >= 5 ? ", ..." : "") + ")";
  }
  return {clamp((rate - 4) * -0.25 * 100), detail};
}

Check check_slop(const std::string& text, const Val& lexicon) {
  const size_t n = words(text).size();
  // Only a text without words is turned away here. Specificity and voice, by contrast, want at
  // least 25 words.
  if (n == 0) return {50.0, "empty"};
  return slop_of(text, lexicon, n);
}

// The invisible characters are counted in the second text and the other traces in the first, so a
// caller may pass two different forms of a draft; check_fingerprint passes the same one. The order
// of the five slots must match fingerprint_detail and the weights in check_fingerprint.
void fingerprint_counts(const std::string& text, const std::string& invisible_text, int64_t counts[5]) {
  counts[0] = 0;
  // Cf is the Unicode category of format characters, zero-width ones among them. The joiners
  // inside emoji sequences count as well.
  for (uint32_t cp : vove::ucase_detail::u32(invisible_text))
    if (std::string(vove::uni::category(cp)) == "Cf") ++counts[0];
  counts[1] = int64_t(count_sub(text, "\xe2\x80\x94"));
  counts[2] = int64_t(count_sub(text, "\xe2\x80\x98") + count_sub(text, "\xe2\x80\x99") +
                      count_sub(text, "\xe2\x80\x9c") + count_sub(text, "\xe2\x80\x9d"));
  counts[3] = int64_t(count_sub(text, "\xe2\x80\xa6"));
  counts[4] = int64_t(count_sub(text, "\xc2\xa0") + count_sub(text, "\xe2\x80\xaf") + count_sub(text, "\xe2\x80\x89"));
}

std::string fingerprint_detail(const int64_t c[5]) {
  return std::to_string(c[0]) + " invisible, " + std::to_string(c[1]) + " em dash, " + std::to_string(c[2]) +
         " curly quote, " + std::to_string(c[3]) + " ellipsis, " + std::to_string(c[4]) + " hard space";
}

Check check_fingerprint(const std::string& text) {
  int64_t c[5];
  fingerprint_counts(text, text, c);
  // Counts characters, not bytes. The minimum of 1 avoids a division by zero for an empty text,
  // which therefore scores 100.
  const int64_t chars = std::max<int64_t>(1, int64_t(vove::cplen(text)));
  // An invisible character weighs four and an em dash two. In 2000 characters, 3 em dashes and 6
  // curly quotes weigh 12, or 6 per 1000, which scores 50; from 12 per 1000 on the score is 0.
  const int64_t weighted = 4 * c[0] + 2 * c[1] + c[2] + c[3] + c[4];
  const double rate = double(weighted * 1000) / double(chars);
  return {clamp((rate - 12) / -12 * 100), fingerprint_detail(c)};
}

// Returns the id of each entry that matched, once, and the number of matches over all entries.
// voice_score charges for the number, not for the ids.
std::pair<std::vector<std::string>, int64_t> structural_tells(const std::string& text, const Val& lexicon) {
  std::vector<std::string> tells;
  int64_t total = 0;
  for (const Val& e : master::iterate(vove::get(lexicon, "structures"))) {
    const std::string rx = master::re_text(vove::get(e, "regex"));
    size_t k = 0;
    try {
      k = vove::re::compile(rx, vove::re::MULTILINE).findall(text).size();
    } catch (const PyErr& err) {
      if (err.type != "re.error") throw;
      continue;  // a tell that does not compile is no tell
    }
    if (k) {
      tells.push_back(vove::pystr(vove::get(e, "id")));
      total += int64_t(k);
    }
  }
  return {tells, total};
}

bool uniform_bullets(const std::string& text) {
  std::vector<int64_t> counts;
  for (const std::string& item : vove::re::compile(BULLET_RE).findall(text))
    counts.push_back(int64_t(vove::split_ws(item).size()));
  // Items of 5, 6 and 5 words deviate by 0.47 and are uniform; 3, 9 and 5 words deviate by 2.49
  // and are not. Fewer than three items prove nothing.
  return counts.size() >= 3 && master::int_pstdev(counts) < 1.6;
}

// The full voice score over n words with C contractions and Pn pronouns; the
// tell list gains "uniform-bullets" where the bullets are uniform.
double voice_score(const std::string& text, size_t n, size_t contractions, size_t pronouns,
                   std::vector<std::string>& tells, int64_t t, double* cr_out, double* pr_out) {
  const double cr = double(contractions) * (100.0 / double(n));
  const double pr = double(pronouns) * (100.0 / double(n));
  // Each structural match costs 22 points, so five use up this part. Pronouns run from 1 to 8 per
  // 100 words, contractions from 0 to 3. With one match, 4.5 pronouns and 1.5 contractions the
  // parts are 78, 50 and 50, and the score is 23.4 + 35 = 58.4.
  const double s = clamp(double(100 - 22 * t));
  const double p = clamp((pr - 1) / 7 * 100);
  const double k = clamp(cr / 3 * 100);
  double score = s * 0.3 + (k * 0.35 + p * 0.35);
  // The penalty comes off the weighted sum, which is why the result is clamped again. t does not
  // change, so the tell count in the detail text leaves the bullets out even though the list names
  // them.
  if (uniform_bullets(text)) {
    tells.push_back("uniform-bullets");
    score += -12;
  }
  *cr_out = cr;
  *pr_out = pr;
  return clamp(score);
}

Check check_voice(const std::string& text, const Val& lexicon) {
  const size_t n = words(text).size();
  if (n <= 24) return {50.0, "too short to judge"};
  auto [tells, t] = structural_tells(text, lexicon);
  double cr, pr;
  const double score = voice_score(text, n, count_matches(CONTRACTIONS, vove::re::IGNORECASE, text),
                                   count_matches(PRONOUNS, vove::re::IGNORECASE, text), tells, t, &cr, &pr);
  std::string detail = vove::fmt_f(cr, 1) + " contractions, " + vove::fmt_f(pr, 1) +
                       " personal pronouns per 100 words, " + std::to_string(t) + " structural tell(s)";
  if (!tells.empty()) {
    // Shows the first four tells in lexicon order. "uniform-bullets" was added last, so it drops
    // out when four others precede it.
    std::vector<std::string> head(tells.begin(), tells.begin() + std::min<size_t>(4, tells.size()));
    detail += " [" + vove::join(head, ", ") + "]";
  }
  return {score, detail};
}

struct Run {
  // The map sorts by name, so code that needs the display order walks CHECKS instead.
  std::map<std::string, Check> checks;
  double human = 0;
  std::string verdict;
};

// PASS needs both a good total and no weak check: a human score of 80 with a lowest check of 50 is
// still REVIEW.
std::string verdict_of(double lowest, double human) {
  if (lowest >= 55 && human >= 70) return "PASS";
  return human >= 50 ? "REVIEW" : "FLAGGED";
}

std::pair<double, std::string> judge(const std::vector<double>& scores) {
  const double lowest = *std::min_element(scores.begin(), scores.end());
  // The lowest score counts on top of its share in the mean, so one bad check is not averaged
  // away: 80, 80, 80, 80 and 30 have mean 70 and give 42 + 12 = 54. The list must not be empty.
  const double human = master::stat_mean(scores) * 0.6 + 0.4 * lowest;
  return {human, verdict_of(lowest, human)};
}

Run run(const std::string& text, const Val& lexicon) {
  Run r;
  r.checks["BURSTINESS"] = check_burstiness(text);
  r.checks["SPECIFICITY"] = check_specificity(text);
  r.checks["SLOP DENSITY"] = check_slop(text, lexicon);
  r.checks["FINGERPRINT"] = check_fingerprint(text);
  r.checks["VOICE"] = check_voice(text, lexicon);
  std::vector<double> scores;
  // The keys set above must be spelt as in CHECKS, because operator[] would quietly insert a blank
  // entry for an unknown name.
  for (const std::string c : CHECKS) scores.push_back(r.checks[c].first);
  std::tie(r.human, r.verdict) = judge(scores);
  return r;
}

// Five characters hold "100.0", so the scores line up.
std::string f51(double x) { return vove::rjust(vove::fmt_f(x, 1), 5); }

double round1(double x) { return std::isfinite(x) ? *vove::parse_float(vove::fmt_f(x, 1)) : x; }

// Prints the title but only returns the rule beneath it, which render prints next. The rule grows
// with a title longer than 62 characters.
std::string title_rule(const std::string& label) {
  const std::string title = label.empty() ? "AI DETECTION PANEL" : "AI DETECTION PANEL  -  " + label;
  vove::print("");
  vove::print(vove::control_escape_text(title));
  return std::string(std::max<size_t>(62, vove::cplen(title)), '=');
}

void render(const Run& run, const std::string& label) {
  vove::print(vove::control_escape_text(title_rule(label)));
  for (const std::string c : CHECKS) {
    const Check& ch = run.checks.at(c);
    vove::print(vove::control_escape_text("  " + vove::ljust(c, 13) + " " + bar(ch.first, 24) + " " + f51(ch.first)));
    vove::print(vove::control_escape_text(std::string(16, ' ') + ch.second));
  }
  vove::print(vove::control_escape_text(std::string(62, '-')));
  vove::print(vove::control_escape_text("  " + vove::ljust("HUMAN SCORE", 13) + " " + bar(run.human, 24) + " " + f51(run.human) + "   " +
              run.verdict));
  if (run.verdict != "PASS") {
    std::string weakest = CHECKS[0];
    for (const std::string c : CHECKS)
      if (run.checks.at(c).first < run.checks.at(weakest).first) weakest = c;
    vove::print("");
    vove::print(vove::control_escape_text("  Weakest signal: " + weakest + ". Fix that first."));
  }
  vove::print("");
}

Val read_lexicon(const std::string& path) { return vove::loads(vove::read_text_utf8(path)); }

std::string compare_line(double a, const std::string& va, double b, const std::string& vb) {
  std::string d = vove::fmt_f(b - a, 1);
  // The sign is judged on the formatted text, so an unchanged score shows as +0.0.
  if (!vove::starts(d, "-")) d = "+" + d;
  return "  " + vove::fmt_f(a, 1) + " " + va + "  ->  " + vove::fmt_f(b, 1) + " " + vb + "   (" + d + ")";
}

void parser_of(vove::Parser& p, const std::string& default_list) {
  p.prog = "detect";
  p.description = "Score how machine-written a draft looks.";
  master::input_arg(p, "file, or - for stdin");
  vove::Arg& compare = p.pos("compare");
  compare.nargs = "?";
  compare.help = "second file, to show before/after";
  p.opt({"--json"}).store_true();
  // default_list names the lexicon used when --lexicon is not given; this is where the registered
  // tools differ.
  p.opt({"--lexicon"}).def(vevazizov::skill_file(default_list));
}

// The caller supplies the scoring, and this function does the reading, the output and the exit
// status. Both drafts are read and scored before anything is printed, so a second file that fails
// leaves no half report.
int panel_main(const std::vector<std::string>& args, const std::string& default_list,
               const std::function<Scored(const std::string& text, const Val& lexicon)>& score) {
  vove::Parser p;
  parser_of(p, default_list);
  const Val a = vove::parse_args(p, args);
  const Val lexicon = read_lexicon(vove::S(a, "lexicon"));
  std::vector<std::pair<std::string, std::string>> docs = {{vove::S(a, "input"), master::read_input(vove::S(a, "input"))}};
  const std::string compare = vove::S(a, "compare");
  if (!compare.empty()) docs.emplace_back(compare, master::read_input(compare));
  std::vector<Scored> runs;
  Val records = Val::list();
  for (const auto& [label, text] : docs) {
    runs.push_back(score(text, lexicon));
    // Valid only within this pass, since the next push_back may move the elements.
    const Scored& r = runs.back();
    records.l->push_back(vove::obj({{"source", Val(label)},
                                    {"checks", r.checks},
                                    {"human_score", Val(round1(r.human))},
                                    {"verdict", Val(r.verdict)}}));
  }
  if (vove::B(a, "json")) {
    // One draft gives a single object, two give an array. In JSON mode the status is 0 whatever
    // the verdict, unlike the panel.
    yt::print_json(docs.size() > 1 ? records : (*records.l)[0], 2, true);
    return 0;
  }
  for (size_t i = 0; i < docs.size(); ++i) runs[i].print(docs.size() > 1 ? vove::basename(docs[i].first) : "");
  if (docs.size() > 1) {
    const Val& r0 = (*records.l)[0];
    const Val& r1 = (*records.l)[1];
    // The scores come from the records, already rounded, so the difference matches the numbers
    // shown: 60.04 and 60.16 read as 60.0 and 60.2, a change of +0.2.
    vove::print(vove::control_escape_text(compare_line(vove::get(r0, "human_score").f, runs[0].verdict, vove::get(r1, "human_score").f,
                             runs[1].verdict)));
    vove::print("");
  }
  // With two drafts the second one, the "after" version, decides the status.
  return runs.back().verdict == "PASS" ? 0 : 1;
}

int main_with(const std::vector<std::string>& args, const std::string& default_list) {
  return panel_main(args, default_list, [](const std::string& text, const Val& lexicon) {
    const Run r = run(text, lexicon);
    Val checks = Val::dict();
    for (const std::string c : CHECKS)
      checks.d->set(c, vove::obj({{"score", Val(round1(r.checks.at(c).first))}, {"detail", Val(r.checks.at(c).second)}}));
    // The printer holds its own copy of r because panel_main calls it after this function has
    // returned.
    return Scored{checks, r.human, r.verdict, [r](const std::string& label) { render(r, label); }};
  });
}

int main(const std::vector<std::string>& args) { return main_with(args, "tools/slop.json"); }

}  // namespace vevazizov::master_detect

namespace vevazizov::social_human {

// Runs the same checks as master_detect::main with another default lexicon, and serves both of the
// registrations that name it below.
int detect(const std::vector<std::string>& args) { return master_detect::main_with(args, "slop.json"); }

}  // namespace vevazizov::social_human

VEVAZIZOV_REG(reg_master_detect, "master-virality/detect", vevazizov::master_detect::main);
VEVAZIZOV_REG(reg_li_detect, "li-human/detect", vevazizov::social_human::detect);
VEVAZIZOV_REG(reg_ig_detect, "ig-human/detect", vevazizov::social_human::detect);
