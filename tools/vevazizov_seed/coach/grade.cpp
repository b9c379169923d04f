// Answer grading: five fixed checks of 20 points each (length, a number, no
// hedging, specifics, answer first).
#include <cmath>
#include <string_view>

#include "runtime/re.h"
#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_seed/coach/coach.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_coach {

namespace {

// Entries must be lower case, since they are searched for in the lowered answer. They match only
// where no letter touches either end.
constexpr std::string_view HEDGES[] = {"i think",   "i guess",  "i believe", "we believe", "we think",  "maybe",
                                       "hopefully", "kind of",  "sort of",   "probably",   "basically", "might",
                                       "perhaps",   "try to",   "we hope",   "fingers crossed"};
// These are found as plain substrings of the lowered answer, so "disrupt" also catches
// "disruption".
constexpr std::string_view BUZZ[] = {"synergy",       "disrupt",      "revolutionize", "revolutionise", "game-changer",
                                     "game changer",  "best-in-class", "world-class",  "paradigm",      "uber for",
                                     "next-gen",      "cutting-edge", "huge market",   "everyone needs"};
constexpr std::string_view PUNCT = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

bool upper_letter(uint32_t cp) {
  using namespace vove::ucase;
  return in(UPPER, cp) && !in(LOWER, cp) && !in(TITLE, cp);
}

vove::Val check(const char* label, bool ok, const std::string& note) {
  return seed::obj({{"check", vove::Val(label)}, {"ok", vove::Val(ok)}, {"note", vove::Val(note)}});
}

// Dropping empty parts means the size of the result is a word count.
std::vector<std::string> pieces(const std::string& s) {
  std::vector<std::string> out;
  for (const std::string& p : vove::split(s, " "))
    if (!p.empty()) out.push_back(p);
  return out;
}

}  // namespace

// The checks are independent and pushed in a fixed order, so one answer can fail several at once.
// An answer that is empty after squashing throws and gets no score.
vove::Val grade(const std::string& answer) {
  const std::string text = seed::squash(answer);
  if (text.empty()) throw CoachError("grade needs an answer: --answer \"...\" or --file FILE", 2);
  // A word starts with a letter, digit, "$" or "%" and may go on through apostrophes, points,
  // commas and hyphens, so "$1,200", "don't" and "best-in-class" count as one each.
  const int64_t n = int64_t(vove::re::compile("[A-Za-z0-9$%][A-Za-z0-9$%'.,-]*").findall(text).size());
  const std::string lowered = " " + vove::lower(text) + " ";
  // Assumes 150 words a minute, so the upper limit of 150 words is 60 seconds. 37 words give 14.8,
  // rounded to 15.
  const int64_t s = int64_t(std::nearbyint(double(n) * 60 / 150));
  const std::string ns = std::to_string(n), ss = std::to_string(s);
  std::vector<vove::Val> checks;
  if (n >= 15 && n <= 150)
    checks.push_back(check("length", true, ns + " words, about " + ss + " seconds spoken"));
  else if (n < 15)
    checks.push_back(check("length", false, ns + " words: too thin, give the reason and one number"));
  else
    checks.push_back(
        check("length", false, ns + " words, about " + ss + " seconds: over a minute, cut it to 150 words"));
  const bool digit = vove::re::compile("\\d").search(vove::to_u32(text)).matched;
  checks.push_back(check("a number", digit, digit ? "it has a number" : "no number: add the one that proves it"));
  std::vector<std::string> hedges;
  const std::vector<uint32_t> low = vove::to_u32(lowered);
  // The lookarounds keep "might" from matching inside "mighty" and "try to" from matching inside
  // "country to".
  for (std::string_view h : HEDGES)
    if (vove::re::compile("(?<![a-z])" + std::string(h) + "(?![a-z])").search(low).matched) hedges.emplace_back(h);
  checks.push_back(check("no hedging", hedges.empty(),
                         hedges.empty() ? "no hedging words" : "hedging: " + vove::join(hedges, ", ") + ". Say it straight"));
  std::vector<std::string> sentences;
  // Splits only where whitespace follows the mark, so the point in "$1.5M" does not end a
  // sentence. The lookbehind leaves the mark on its sentence.
  for (const std::string& p : vove::re::compile("(?<=[.!?])\\s+").split(text))
    if (!p.empty()) sentences.push_back(p);
  // A number with its separators and percent sign counts once. "We charge 15% in Austin." scores
  // 2: one for "15%" and one for the capitalised "Austin".
  int64_t k = int64_t(vove::re::compile("\\d[\\d,.]*%?").findall(text).size());
  for (const std::string& sentence : sentences) {
    const std::vector<std::string> words = pieces(sentence);
    // Starts at the second word, because the first is capitalised in any sentence and says nothing
    // about names.
    for (size_t i = 1; i < words.size(); ++i) {
      const std::vector<uint32_t> cps = vove::to_u32(words[i]);
      if (cps.empty() || !upper_letter(cps[0])) continue;
      if (seed::strip_chars(words[i], std::string(PUNCT)) != "I") ++k;
    }
  }
  std::vector<std::string> buzz;
  for (std::string_view b : BUZZ)
    if (lowered.find(b) != std::string::npos) buzz.emplace_back(b);
  const std::string ks = std::to_string(k);
  // One buzzword fails this check however many specifics were counted.
  if (!buzz.empty())
    checks.push_back(check("specific", false, "buzzwords: " + vove::join(buzz, ", ")));
  else if (k >= 2)
    checks.push_back(check("specific", true, ks + " specifics (numbers and names)"));
  else
    checks.push_back(check("specific", false, "only " + ks + " specifics: name the customer, the competitor, the number"));
  // Counts parts between spaces, not the word pattern used for the length, so a lone dash counts
  // here but not there. Exactly 25 still passes.
  const int64_t f = sentences.empty() ? 0 : int64_t(pieces(sentences[0]).size());
  const std::string fs = std::to_string(f);
  checks.push_back(check("answer first", f <= 25,
                         f <= 25 ? "the first sentence is " + fs + " words"
                                 : "the first sentence is " + fs + " words: lead with the answer in under 25"));
  // Five checks at 20 points make 100, so passing requires every check to be ok.
  int64_t score = 0;
  for (const vove::Val& c : checks) score += vove::B(c, "ok") ? 20 : 0;
  return seed::obj({{"score", vove::Val((long long)score)},
                    {"passed", vove::Val(score == 100)},
                    {"words", vove::Val((long long)n)},
                    {"seconds", vove::Val((long long)s)},
                    {"checks", vove::Val::list(checks)}});
}

}  // namespace vevazizov::seed_coach
