// The five hook checks of the master hook scorer (length, specificity, stakes,
// front-loading, address), their word tables and the dealbreaker table. The
// reel scorer runs the same checks unchanged.
#include <algorithm>
#include <cmath>
#include <set>

#include "runtime/consttab.h"
#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_hookscore {

// The bytes after the straight apostrophe are the curly one, so a contraction typed either way
// stays one word. The final hyphen is literal and keeps hyphenated words whole.
const char* const WORD_RE = "[A-Za-z0-9$%'\xe2\x80\x99-]+";
// The first branch takes dollar amounts, the second plain numbers with an optional unit. The
// optional space is matched even when no unit follows, so "3 cats" yields "3 " and
// check_specificity has to strip it.
const char* const NUMBER_RE =
    "\\$\\s?\\d[\\d,]*(?:\\.\\d+)?|\\b\\d[\\d,]*(?:\\.\\d+)?\\s?(?:%|k\\b|x\\b|hrs?\\b|hours?\\b|mins?\\b|"
    "minutes?\\b|days?\\b|weeks?\\b|months?\\b|years?\\b)?";
// A capital at the very start of the text says nothing about a name, so the lookbehind rules that
// position out.
const char* const PROPER_RE = "(?<!^)\\b[A-Z][a-z]{2,}\\b";
// The start or a space must come before the sign, so "C#" and "a#b" do not count.
constexpr const char* HASHTAG_RE = "(?:^|\\s)#\\w+";
constexpr const char* EMOJI_RE = "[\\U0001F300-\\U0001FAFF\xe2\x98\x80-\xe2\x9e\xbf]";

namespace {

// The word tables are looked up with the output of low1, so entries must be lower case and have no
// apostrophe at either end.
constexpr auto MONEY_WORDS = vove::word_set({"dollars", "dollar", "bucks", "grand", "percent", "cents", "millionaire",
                                             "billionaire", "revenue", "profit", "salary", "rent"});
constexpr auto STAKES = vove::word_set(
    {"stop",    "never",     "wrong",    "mistake",  "mistakes", "lost",     "lose",   "losing",  "cost",    "costs",
     "broke",   "broken",    "failed",   "failure",  "fail",     "nobody",   "no",     "not",     "don't",   "dont",
     "doesn't", "didn't",    "can't",    "won't",    "quit",     "quitting", "fired",  "deleted", "delete",  "killed",
     "kills",   "kill",      "replaced", "replaces", "cut",      "beat",     "free",   "paid",    "charged", "hired",
     "saved",   "first",     "banned",   "illegal",  "worst",    "hate",     "hated",  "wasted",  "waste",   "scam",
     "lie",     "lied",      "lying",    "truth",    "secret",   "hidden",   "stole",  "stolen",  "before",  "until",
     "instead", "but",       "except",   "unless",   "problem",  "risk",     "danger", "warning", "regret",  "wish",
     "should",  "shouldn't", "still",    "already",  "only",     "without",  "versus", "vs",      "actually"});
// Entries have at most two words, because check_frontload compares them with the first two words
// of the hook. The search stops at the first entry that fits, so the order decides which one is
// named.
constexpr auto WEAK_OPENERS =
    vove::str_list({"so",        "ok",      "okay",    "hey",       "hi",       "hello",     "guys",    "yo",
                    "alright",   "welcome", "today",   "basically", "honestly", "look",      "listen",  "um",
                    "just",      "let",     "lets",    "let's",     "i wanted", "i want",    "one of",  "have you",
                    "did you",   "do you",  "are you", "in this",   "in today", "the thing", "a lot",   "there is",
                    "there are", "this is", "it is",   "as a",      "when it",  "if you've", "you know"});
constexpr auto IMPERATIVES = vove::word_set({"stop",  "steal",  "copy",  "delete", "try",  "watch", "read",  "save",
                                             "use",   "build",  "make",  "write",  "send", "take",  "start", "quit",
                                             "never", "always", "don't", "dont",   "do",   "put",   "run",   "check"});

template <class Set>
bool in(const Set& s, const std::string& w) {
  return s.count(w) > 0;
}

Check result(double score, std::string detail) { return {score, std::move(detail)}; }

double clamp100(double x) { return x < 0 ? 0 : (x > 100 ? 100 : x); }

std::string first_n_joined(const std::vector<std::string>& items, size_t n) {
  std::vector<std::string> head(items.begin(), items.begin() + std::min(n, items.size()));
  return vove::join(head, ", ");
}

}  // namespace

// These names must equal the keys built in run_checks, because run_hook looks them up with at(),
// which throws on a missing key. run_hook also divides by a fixed 5, so a new check needs a change
// there too.
constexpr const char* CHECKS_WORDS[] = {"LENGTH", "SPECIFICITY", "STAKES", "FRONTLOAD", "ADDRESS"};
const vove::StrList CHECKS = CHECKS_WORDS;

// Each row that matches takes 15 points off in settle and rules out the STRONG verdict. Messages
// come out in row order.
constexpr std::pair<const char*, const char*> DEALBREAKERS_ROWS[] = {
    {"(?i)^\\s*(?:stop scrolling|don'?t scroll)",
     "Opens with \"stop scrolling\". Asking for attention proves you have not earned it."},
    {"(?i)\\b(?:in (?:this|today'?s) (?:video|reel)|i'?m going to show you|i'?ll show you how)\\b",
     "Video preamble. Delete it and open on the payoff."},
    {"(?i)^\\s*(?:hey |hi |what'?s up |welcome )", "Greeting. Nobody came to the feed to be greeted."},
    {HASHTAG_RE, "Hashtag in the hook. Hashtags belong at the bottom of the caption, if anywhere."},
    {EMOJI_RE, "Emoji in the hook. On-screen text at hook size has room for words or for an emoji, not both."},
};
const std::span<const std::pair<const char*, const char*>> DEALBREAKERS = DEALBREAKERS_ROWS;

std::vector<std::string> words(const std::string& text) {
  // Dropping the comma between digits makes "10,000" one word instead of two, which would distort
  // the length and the payload position.
  const std::string t = vove::re::compile("(?<=\\d),(?=\\d)").sub("", text);
  return vove::re::compile(WORD_RE).findall(t);
}

// Removes straight and curly apostrophes from the ends only, so a quoted 'never' is found in the
// tables while "don't" keeps its inner one.
std::string low1(const std::string& word) { return master::strip_chars(vove::lower(word), "'\xe2\x80\x99"); }

// The result has one entry per input word in the same order; check_frontload relies on this when
// it uses one index for both lists.
std::vector<std::string> lows(const std::vector<std::string>& ws) {
  std::vector<std::string> out;
  out.reserve(ws.size());
  for (const std::string& w : ws) out.push_back(low1(w));
  return out;
}

Check check_length(const std::string& text) {
  const int64_t n = int64_t(words(text).size());
  const int64_t c = int64_t(vove::cplen(vove::strip(text)));
  // Five to twelve words score 100. Each missing word costs 20 and each extra word 11: 3 words
  // give 60, 15 words give 67, and 22 words give -10, which is clamped to 0.
  double score = n < 5 ? 100 - 20 * (5 - n) : (n > 12 ? 100 - 11 * (n - 12) : 100);
  score = clamp100(score);
  // The length in characters is a separate penalty, so a line of 12 long words can still lose 12
  // points.
  if (c >= 61) score = clamp100(score - 12);
  // Speaking time assumes 2.75 words a second, so 11 words show as 4.0s.
  return result(score, std::to_string(n) + " words, " + std::to_string(c) + " chars, ~" +
                           vove::fmt_f(double(n) / 2.75, 1) + "s spoken (want 5-12 words)");
}

Check check_specificity(const std::string& text) {
  std::vector<std::string> figures;
  for (const std::string& m : vove::re::compile(NUMBER_RE, vove::re::IGNORECASE).findall(text)) {
    std::string t = vove::strip(m);
    if (!t.empty()) figures.push_back(t);
  }
  // The set counts a repeated name once and sorts the names. Figures and spoken words are counted
  // each time they occur.
  std::set<std::string> names_set;
  for (const std::string& m : vove::re::compile(PROPER_RE).findall(text)) names_set.insert(m);
  const std::vector<std::string> names(names_set.begin(), names_set.end());
  std::vector<std::string> spoken;
  for (const std::string& w : lows(words(text)))
    if (in(SPOKEN_NUMBERS, w) || in(MONEY_WORDS, w)) spoken.push_back(w);
  // One word can count in two groups: "Revenue" in mid-line is both a capitalised name and a money
  // word.
  const size_t k = figures.size() + names.size() + spoken.size();
  if (k == 0) return result(15, "0 concrete marker(s) - no number, no name, nothing checkable");
  std::vector<std::string> ex;
  const std::vector<const std::vector<std::string>*> groups = {&figures, &names, &spoken};
  // Shows at most two examples from each group, so the note stays short while k still counts them
  // all.
  for (const std::vector<std::string>* list : groups)
    for (size_t i = 0; i < list->size() && i < 2; ++i) ex.push_back((*list)[i]);
  // One marker gives 75; two would give 105 and are capped at 100.
  return result(std::min(100.0, 45.0 + 30.0 * double(k)),
                std::to_string(k) + " concrete marker(s): " + vove::join(ex, ", "));
}

Check check_stakes(const std::string& text) {
  std::set<std::string> found;
  for (const std::string& w : lows(words(text)))
    if (in(STAKES, w)) found.insert(w);
  std::vector<std::string> markers(found.begin(), found.end());
  // The price marker is added after the sorted words, so with four or more tension words it counts
  // towards m but is not among the four shown.
  if (vove::re::compile("\\$\\s?\\d").search(vove::to_u32(text)).matched) markers.push_back("a price");
  const size_t m = markers.size();
  if (m == 0) return result(20, "0 tension marker(s) - nothing is at stake in this line");
  // Only the step from one marker to two changes the score; further markers just lengthen the
  // note.
  return result(m == 1 ? 70 : 100, std::to_string(m) + " tension marker(s): " + first_n_joined(markers, 4));
}

Check check_frontload(const std::string& text) {
  const std::vector<std::string> ws = words(text);
  if (ws.empty()) return result(0, "empty");
  const std::vector<std::string> lw = lows(ws);
  // A hook of one word has no lw[1], so it is compared on its own.
  const std::string opening = ws.size() == 1 ? lw[0] : lw[0] + " " + lw[1];
  std::string weak;
  for (const std::string o : WEAK_OPENERS)
    if (vove::starts(opening, o) || lw[0] == o) {
      weak = o;
      break;
    }
  const vove::re::Regex& number = vove::re::compile(NUMBER_RE, vove::re::IGNORECASE);
  const vove::re::Regex& name = vove::re::compile("[A-Z][a-z]{2,}\\b");
  // Position of the first payload word, counted from 1; 0 means none was found.
  int64_t p = 0;
  for (size_t i = 0; i < ws.size(); ++i) {
    // The tables need the lower-case form, but the name test needs the original capitals, so both
    // lists are read at the same index.
    const std::string& w = lw[i];
    if (in(STAKES, w) || in(SPOKEN_NUMBERS, w) || in(MONEY_WORDS, w) ||
        number.match_at(vove::to_u32(ws[i]), 0).matched ||
        (i > 0 && name.match_at(vove::to_u32(ws[i]), 0).matched)) {
      p = int64_t(i) + 1;
      break;
    }
  }
  double base;
  std::string detail;
  if (p == 0) {
    base = 30, detail = "no payload word anywhere in the line";
  } else if (p <= 4) {
    base = 100, detail = "payload at word " + std::to_string(p);
  } else if (p <= 7) {
    base = 70, detail = "payload at word " + std::to_string(p) + ", could move forward";
  } else {
    base = 40, detail = "payload at word " + std::to_string(p) + ", too late";
  }
  // The weak opener costs 30 wherever the payload is: payload at word 2 drops from 100 to 70, and
  // a line with no payload drops from 30 to 0.
  double penalty = 0;
  if (!weak.empty()) {
    detail += "; weak opener \"" + weak + "\"";
    penalty = 30;
  }
  return result(clamp100(base - penalty), detail);
}

// The tests run from the highest score down and the first hit decides. "Stop doing my taxes" gets
// 90 for its imperative, not 70 for "my".
Check check_address(const std::string& text) {
  const std::vector<uint32_t> low = vove::to_u32(vove::lower(text));
  if (vove::re::compile("\\b(you|your|you're|youre|yourself)\\b").search(low).matched)
    return result(100, "speaks to the viewer");
  const std::vector<std::string> ws = words(text);
  // Text made only of punctuation has no words, so ws[0] must not be read without this test.
  if (!ws.empty()) {
    const std::string first = low1(ws[0]);
    if (in(IMPERATIVES, first)) return result(90, "imperative opener (\"" + first + "\")");
  }
  if (vove::re::compile("\\b(i|my|me|we|our)\\b").search(low).matched)
    return result(70, "first person, no viewer named");
  return result(35, "third person, nobody in the room");
}

std::vector<std::string> dealbreakers(const std::string& text) {
  std::vector<std::string> out;
  const std::vector<uint32_t> cps = vove::to_u32(text);
  // A pattern adds its message once however often it matches, so three hashtags cost the same as
  // one.
  for (const auto& [pattern, message] : DEALBREAKERS)
    if (vove::re::compile(pattern).search(cps).matched) out.push_back(message);
  return out;
}

// The map sorts its keys by name, so callers that need the display order go through CHECKS or
// their own list.
std::map<std::string, Check> run_checks(const std::string& text) {
  return {{"LENGTH", check_length(text)},
          {"SPECIFICITY", check_specificity(text)},
          {"STAKES", check_stakes(text)},
          {"FRONTLOAD", check_frontload(text)},
          {"ADDRESS", check_address(text)}};
}

// Needs run.dealbreakers filled in beforehand. Checks of 100, 100, 100, 100 and 50 have a mean of
// 90 and a lowest of 50, so the score is 54 + 20 = 74; one dealbreaker would make it 59.
void settle(HookRun& run, double mean, double lowest) {
  double score = mean * 0.6 + 0.4 * lowest + (-15.0 * double(run.dealbreakers.size()));
  if (score > 100) score = 100;
  if (score < 0) score = 0;
  run.score = score;
  // STRONG also needs every check at 55 or more, so the 74 in the example above is only OK.
  if (score >= 70 && lowest >= 55 && run.dealbreakers.empty())
    run.verdict = "STRONG";
  else
    run.verdict = score >= 50 ? "OK" : "WEAK";
}

HookRun run_hook(const std::string& text) {
  HookRun r;
  r.checks = run_checks(text);
  r.dealbreakers = dealbreakers(text);
  // The starting value lies above any score a check can give, so the first check always replaces
  // it.
  double sum = 0, lowest = 1e300;
  for (const std::string name : CHECKS) {
    const double s = r.checks.at(name).first;
    sum += s;
    if (s < lowest) lowest = s;
  }
  settle(r, sum / 5, lowest);
  return r;
}

// The comparison is strict, so on a tie the name that comes first in order wins. The list must not
// be empty, and each name in it must be a key of run.checks.
std::string weakest_of(const HookRun& run, const std::vector<std::string>& order) {
  std::string name = order[0];
  for (const std::string& c : order)
    if (run.checks.at(c).first < run.checks.at(name).first) name = c;
  return name;
}

std::string bar(double score, int width) { return master_detect::bar(score, width); }

// Prints the checks in the order given, not in the map's order, then the total, the dealbreakers
// and, unless the verdict is STRONG, the weakest check.
void print_run(const HookRun& run, const std::vector<std::string>& order, const std::string& weakest) {
  for (const std::string& name : order) {
    const auto& [score, note] = run.checks.at(name);
    vove::print(vove::control_escape_text("  " + vove::ljust(name, 13) + " " + bar(score, 24) + " " + vove::rjust(vove::fmt_f(score, 1), 5)));
    // Sixteen spaces match the two of indent, the 13-wide name and the gap, so the note starts
    // under the bar.
    vove::print(vove::control_escape_text(std::string(16, ' ') + note));
  }
  vove::print(vove::control_escape_text(std::string(62, '-')));
  vove::print(vove::control_escape_text("  " + vove::ljust("HOOK SCORE", 13) + " " + bar(run.score, 24) + " " +
              vove::rjust(vove::fmt_f(run.score, 1), 5) + "   " + run.verdict));
  for (const std::string& d : run.dealbreakers) {
    vove::print("");
    vove::print(vove::control_escape_text("  DEALBREAKER  " + d));
  }
  if (run.verdict != "STRONG") {
    vove::print("");
    vove::print(vove::control_escape_text("  Weakest property: " + weakest + ". Fix that one and re-run."));
  }
  vove::print("");
}

vove::Val hook_args(const std::vector<std::string>& args, const std::string& description) {
  vove::Parser p;
  p.prog = "hookscore";
  p.description = description;
  master::input_arg(p, "file with one hook per line, or -");
  p.opt({"--hook"}).help = "score a single hook given on the command line";
  p.opt({"--json"}).store_true();
  return vove::parse_args(p, args);
}

// A hook given with --hook wins and the input is then not read. An empty --hook value counts as
// not given. Otherwise each non-blank line is one hook.
std::vector<std::string> hooks_of(const vove::Val& a) {
  std::vector<std::string> hooks;
  const std::string one = vove::S(a, "hook");
  if (!one.empty()) {
    hooks.push_back(one);
  } else {
    for (const std::string& line : vove::splitlines(master::read_input(vove::S(a, "input")))) {
      std::string s = vove::strip(line);
      if (!s.empty()) hooks.push_back(std::move(s));
    }
  }
  // The list is still returned when it is empty, so the caller has to handle that case.
  if (hooks.empty()) vove::eprint("nothing to score");
  return hooks;
}

// The dots count towards the width: with a width of 10, a 12-character hook keeps 7 characters and
// gains "...".
std::string shown(const std::string& hook, size_t width) {
  return vove::cplen(hook) <= width ? hook : vove::cpslice(hook, 0, int64_t(width) - 3) + "...";
}

// Rounds by printing to one decimal and reading the text back, so the number agrees with what
// print_run shows for the same value. Infinities and NaN are returned unchanged before the text
// step.
double round1(double x) {
  if (!std::isfinite(x)) return x;
  return *vove::parse_float(vove::fmt_f(x, 1));
}

}  // namespace vevazizov::master_hookscore
