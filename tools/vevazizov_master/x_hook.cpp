// x-post/hookscore: the five X hook checks on a post's first line, the seven
// dealbreaker rules, the score and verdict, the formula from the X library,
// and the report, ranking and JSON of the tool.
#include <algorithm>
#include <set>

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
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::x_hook {

using Check = master_hookscore::Check;
using vove::Val;

// These names are both the order of the output and the keys of Run::checks. They must match the
// keys set in run(), where at() throws on a name that is missing.
constexpr const char* CHECKS_WORDS[] = {"LENGTH", "SPECIFICITY", "STAKES", "FRONTLOAD", "ADDRESS"};
const vove::StrList CHECKS = CHECKS_WORDS;

// A dollar amount, or a number with an optional unit. Upper-case units such as "10K" match only
// because the callers compile it with IGNORECASE. The optional space can end up in the match when
// no unit follows, which is why check_specificity() strips each hit.
const char* const NUMBER_RE =
    "\\$\\s?\\d[\\d,]*(?:\\.\\d+)?k?|\\b\\d[\\d,]*(?:\\.\\d+)?\\s?(?:%|k\\b|m\\b|x\\b|hrs?\\b|hours?\\b|mins?\\b|"
    "minutes?\\b|days?\\b|weeks?\\b|months?\\b|years?\\b)?";
// Needs a capital and at least two small letters, so "I", "A" and "So" are not taken for names.
const char* const CAP_RE = "\\b[A-Z][a-z]{2,}\\b";
const char* const ACRONYM_RE = "\\b(?:[A-Z]{2,6}|X)\\b";
const char* const LOOPS =
    "(?i)\\bhere'?s (?:what|why|how|the|my)\\b|\\bwhat happened\\b|\\bturns out\\b|\\bthe "
    "(?:truth|reason|part|catch)\\b|\\bnobody\\b|\\beveryone (?:says|thinks|tells)\\b|\\bmost people\\b|"
    "\\bunpopular opinion\\b|\\bused to\\b[^.!?]*[.!?]?[^.!?]*\\bnow\\b|\\bago\\b[^.!?]*[.!?]?[^.!?]*\\btoday\\b";
// Written in lower case; dealbreakers() supplies IGNORECASE through the flags of its entry.
const char* const LINK_RE =
    "https?://\\S+|\\bwww\\.\\S+|\\b[a-z0-9-]+\\.(?:com|io|ai|co|dev|app|net|org|me|xyz|so|gg)\\b(?:/\\S*)?";
const char* const HASHTAG_RE = "(?:^|\\s)#\\w+";

namespace {

using WordSet = std::set<std::string>;

// The X scorer's spelled numbers are the master scorer's spoken ones.
constexpr const auto& SPELLED_NUMBERS = master_hookscore::SPOKEN_NUMBERS;
// Like the other word tables here, this is looked up with words that lows() has prepared, so
// entries must be in lower case.
constexpr auto MONEY_WORDS = vove::word_set({"dollars", "dollar", "bucks", "grand", "percent", "cents", "revenue",
                                             "profit", "salary", "mrr", "arr", "followers", "views", "impressions"});
// Used twice: check_stakes() counts the distinct words found here, and check_frontload() accepts
// each of them as a payload word.
constexpr auto STAKES = vove::word_set(
    {"stop",       "never",   "wrong",   "mistake",  "mistakes", "lost",      "lose",        "losing",    "cost",
     "costs",      "broke",   "broken",  "failed",   "failure",  "fail",      "nobody",      "no",        "not",
     "don't",      "dont",    "doesn't", "didn't",   "can't",    "won't",     "quit",        "quitting",  "fired",
     "deleted",    "delete",  "killed",  "kills",    "kill",     "replaced",  "replaces",    "cut",       "beat",
     "free",       "paid",    "charged", "hired",    "saved",    "first",     "banned",      "illegal",   "worst",
     "hate",       "hated",   "wasted",  "waste",    "scam",     "lie",       "lied",        "lying",     "truth",
     "secret",     "hidden",  "stole",   "stolen",   "before",   "until",     "instead",     "but",       "except",
     "unless",     "problem", "risk",    "warning",  "regret",   "wish",      "should",      "shouldn't", "still",
     "already",    "only",    "without", "versus",   "vs",       "actually",  "hottest",     "new",       "overrated",
     "underrated", "dead",    "shipped", "launched", "released", "announced", "introducing", "breaking",  "leaked"});
// Holds entries of one and of two words; check_frontload() compares them with the first two words
// of the line. The search stops at the first entry that fits, so the order decides which opener
// the note names.
constexpr auto WEAK_OPENERS = vove::str_list({"so",        "ok",           "okay",       "hey",
                                              "hi",        "hello",        "guys",       "yo",
                                              "alright",   "gm",           "welcome",    "today",
                                              "basically", "honestly",     "look",       "listen",
                                              "just",      "let",          "lets",       "let's",
                                              "i wanted",  "i want",       "one of",     "have you",
                                              "did you",   "do you",       "are you",    "in this",
                                              "in today",  "the thing",    "a lot",      "there is",
                                              "there are", "this is",      "it is",      "as a",
                                              "when it",   "if you've",    "you know",   "thread",
                                              "a thread",  "quick thread", "new thread", "friendly reminder",
                                              "reminder"});
// Compared with the first word alone, in check_address().
constexpr auto IMPERATIVES =
    vove::word_set({"stop", "steal", "copy", "delete", "try",      "watch",    "read",  "save",   "use",   "build",
                    "make", "write", "send", "take",   "start",    "quit",     "never", "always", "don't", "dont",
                    "do",   "put",   "run",  "check",  "bookmark", "unfollow", "mute",  "go"});

// One rule: the pattern, the flags it is compiled with and the sentence reported when it matches.
struct Deal {
  std::string pattern;
  int flags;
  const char* message;
};

template <class Set>
bool in(const Set& s, const std::string& w) {
  return s.count(w) > 0;
}

double clamp100(double x) { return std::max(0.0, std::min(100.0, x)); }

// Lowers each word and strips apostrophes from its ends, so a quoted 'stop' becomes stop while the
// one inside "don't" stays. The result has the same length and order as the input;
// check_frontload() relies on this when it uses one index for both lists.
std::vector<std::string> lows(const std::vector<std::string>& ws) {
  std::vector<std::string> out;
  out.reserve(ws.size());
  for (const std::string& w : ws) out.push_back(master::strip_chars(vove::lower(w), "'\xe2\x80\x99"));
  return out;
}

// Everyday words whose capital at the start of a sentence says nothing about being a name.
// propers() looks them up in lower case. The set is built once, on the first call.
const WordSet& common() {
  static const WordSet set = [] {
    WordSet s;
    for (const std::string& w : vove::split_ws(
             "a about after again all also always an and another any are as at back be because been before being "
             "best better both but by can could day did do does doing done down each even ever every few first for "
             "from get gets getting go going good got had has have having he her here hers him his how however i if "
             "in into is it its just keep know last less let like little look lot made make many may me might more "
             "most much must my never new next no not now of off often on once one only or other our out over own "
             "people really right said same say see she should since so some something still such take than that "
             "the their them then there these they thing things think this those though through time to today too "
             "two under until up us use used very was way we well were what when where which while who why will "
             "with without would yes yet you your"))
      s.insert(w);
    return s;
  }();
  return set;
}

// Every rule that matches adds its message, in the order of this table. Most patterns switch off
// case themselves with (?i) and so carry no flags.
const std::vector<Deal>& dealbreakers() {
  static const std::vector<Deal> table = {
      {"(?i)^\\s*(?:a\\s+)?(?:(?:mega|short|quick|long|new)\\s+)?thread\\b|^\\s*\\U0001F9F5", 0,
       "Opens on the word \"thread\". That is packaging. Put the payoff in line 1 and let X's own UI say it is a "
       "thread."},
      {"(?i)^\\s*(?:stop scrolling|don'?t scroll)", 0,
       "Opens with \"stop scrolling\". Asking for attention proves you have not earned it."},
      {"(?i)\\b(?:in (?:this|today'?s) (?:thread|post|video)|i'?m going to (?:show|teach|walk) you|i'?ll show you "
       "how)\\b",
       0, "Preamble. Delete it and open on the payoff."},
      {"(?i)^\\s*(?:hey |hi |gm\\b|good morning\\b|what'?s up |welcome )", 0,
       "Greeting. Nobody opened X to be greeted."},
      {"^\\s*\\(?\\d+\\s*/\\s*(?:\\d+|n)\\)?\\s", 0,
       "Opens on a thread counter. \"1/12\" in front of the hook spends the most expensive characters you have on "
       "a page number."},
      {LINK_RE, vove::re::IGNORECASE,
       "Link in the hook. Put it in a reply. It costs 23 characters here and it gives the reader a way to leave."},
      {HASHTAG_RE, 0, "Hashtag in the hook. On X a hashtag is a link out of your own post."},
  };
  return table;
}

// Collects likely names from their capitals. In the middle of a sentence a capitalised word counts
// at once; at the start it counts only if it is not a common word. "Today Lisbon flooded" yields
// just Lisbon, because "Today" opens the line and is common. Being a set, the result holds each
// name once, in sorted order.
std::set<std::string> propers(const std::string& text) {
  std::set<std::string> out;
  const std::vector<uint32_t> cps = vove::to_u32(text);
  const vove::re::Regex& cap = vove::re::compile(CAP_RE);
  for (const vove::re::Match& m : cap.finditer(cps)) {
    // The last character before the match, white space skipped.
    int64_t k = m.start() - 1;
    while (k >= 0 && vove::strip(vove::utf8(cps[size_t(k)])).empty()) --k;
    const std::string word = m.group(0);
    // Nothing but white space before the word means that it opens the text, and k is then no valid
    // index.
    bool sentence_start = k < 0;
    if (!sentence_start) {
      const uint32_t c = cps[size_t(k)];
      // An opening quote or bracket and a colon count as sentence starts too, since a capital is
      // usual after them.
      sentence_start = c == '.' || c == '!' || c == '?' || c == ':' || c == '\n' || c == '"' || c == 0x201C || c == '(';
    }
    if (!sentence_start || !common().count(vove::lower(word))) out.insert(word);
  }
  // Capitals of two to six letters, and a lone X, count wherever they stand, without the
  // common-word test.
  for (const std::string& a : vove::re::compile(ACRONYM_RE).findall(text)) out.insert(a);
  return out;
}

// From 4 to 14 words scores 100. Each missing word costs 20 and each extra one 9, so 2 words give
// 60 and 18 give 64. From 111 characters on, 12 more come off: 18 words in 115 characters end at
// 52. The first clamp comes before that deduction, and the second keeps the result from going
// below 0.
Check check_length(const std::string& text) {
  const int64_t n = int64_t(ig::words(text).size());
  const int64_t c = int64_t(vove::cplen(vove::strip(text)));
  double score = clamp100(n < 4 ? 100 - 20 * (4 - n) : (n > 14 ? 100 - 9 * (n - 14) : 100));
  if (c >= 111) score = clamp100(score - 12);
  return {score, std::to_string(n) + " words, " + std::to_string(c) + " chars (want 4-14 words, under 110 chars)"};
}

Check check_specificity(const std::string& text) {
  std::vector<std::string> numbers;
  for (const std::string& m : vove::re::compile(NUMBER_RE, vove::re::IGNORECASE).findall(text)) {
    const std::string t = vove::strip(m);
    if (!t.empty()) numbers.push_back(t);
  }
  const std::set<std::string> names_set = propers(text);
  const std::vector<std::string> names(names_set.begin(), names_set.end());
  std::vector<std::string> spelled;
  for (const std::string& w : lows(ig::words(text)))
    if (in(SPELLED_NUMBERS, w) || in(MONEY_WORDS, w)) spelled.push_back(w);
  const size_t n = numbers.size() + names.size() + spelled.size();
  std::vector<std::string> ex;
  // At most two examples come from each group, so a line full of numbers still shows its names.
  const std::vector<const std::vector<std::string>*> groups = {&numbers, &names, &spelled};
  for (const std::vector<std::string>* g : groups)
    for (size_t i = 0; i < g->size() && i < 2; ++i) ex.push_back((*g)[i]);
  const std::string joined = vove::join(ex, ", ");
  return {n == 0 ? 15.0 : std::min(100.0, 45.0 + 30.0 * double(n)),
          std::to_string(n) + " concrete marker(s)" +
              (joined.empty() ? std::string(" - no number, no name, nothing checkable") : ": " + joined)};
}

Check check_stakes(const std::string& text) {
  std::set<std::string> tension;
  for (const std::string& w : lows(ig::words(text)))
    if (in(STAKES, w)) tension.insert(w);
  std::vector<std::string> hits(tension.begin(), tension.end());
  const std::vector<uint32_t> cps = vove::to_u32(text);
  if (vove::re::compile("\\$\\s?\\d").search(cps).matched) hits.push_back("a price");
  if (vove::re::compile(LOOPS).search(cps).matched) hits.push_back("an open loop");
  const std::string r = vove::rstrip(text);
  // The question mark must be the last character once trailing white space is gone, and the line
  // must also address "you" in some form.
  if (!r.empty() && r.back() == '?' && vove::re::compile("(?i)\\byou(?:r|'d|'re|'ve)?\\b").search(cps).matched)
    hits.push_back("a question only the reader can answer");
  const size_t k = hits.size();
  if (k == 0) return {20, "0 tension marker(s) - nothing is at stake in this line"};
  // Only the first four markers are listed, though the number in front counts all of them.
  std::vector<std::string> head(hits.begin(), hits.begin() + std::min<size_t>(4, k));
  return {k == 1 ? 70.0 : 100.0, std::to_string(k) + " tension marker(s): " + vove::join(head, ", ")};
}

Check check_frontload(const std::string& text) {
  static const WordSet QW = {"what", "which", "who", "why", "how", "when", "where"};
  const std::vector<std::string> ws = ig::words(text);
  // Must come before the first use of lw[0], which does not exist for a line without words.
  if (ws.empty()) return {0, "empty"};
  const std::vector<std::string> lw = lows(ws);
  const std::string opener = ws.size() >= 2 ? lw[0] + " " + lw[1] : lw[0];
  std::string weak;
  for (const std::string o : WEAK_OPENERS)
    if (vove::starts(opener, o + " ") || opener == o || lw[0] == o) {
      weak = o;
      break;
    }
  // Taken from the text in its original case and later compared with ws, not lw, because names
  // keep their capitals.
  const std::set<std::string> names = propers(text);
  const std::string r = vove::rstrip(text);
  int64_t p = -1;
  // A question that opens on a question word counts as payload from its first word, whatever
  // follows.
  if (!r.empty() && r.back() == '?' && QW.count(lw[0])) {
    p = 0;
  } else {
    // match_at with position 0 accepts a number only where it begins the word.
    const vove::re::Regex& number = vove::re::compile(NUMBER_RE, vove::re::IGNORECASE);
    for (size_t i = 0; i < ws.size(); ++i)
      if (in(STAKES, lw[i]) || in(SPELLED_NUMBERS, lw[i]) || in(MONEY_WORDS, lw[i]) ||
          number.match_at(vove::to_u32(ws[i]), 0).matched || names.count(ws[i])) {
        p = int64_t(i);
        break;
      }
  }
  double base;
  std::string note;
  // p counts from 0 and the notes from 1: words 1 to 4 score 100, words 5 to 7 score 70, later
  // ones 40. Without any payload the base is 30, which a weak opener brings down to 0.
  if (p < 0) {
    base = 30, note = "no payload word anywhere in the line";
  } else if (p <= 3) {
    base = 100, note = "payload at word " + std::to_string(p + 1);
  } else if (p <= 6) {
    base = 70, note = "payload at word " + std::to_string(p + 1) + ", could move forward";
  } else {
    base = 40, note = "payload at word " + std::to_string(p + 1) + ", too late";
  }
  if (!weak.empty()) note += "; weak opener \"" + weak + "\"";
  return {clamp100(base - (weak.empty() ? 0 : 30)), note};
}

// The first rule that fits decides, so their order is the ranking: the reader addressed (100), an
// imperative opener (90), first person (75), then neither. "Stop wasting my time" gets 90 although
// it also contains "my". The last two cases split on length: up to 10 words score 70, more score
// 35.
Check check_address(const std::string& text) {
  const std::vector<uint32_t> low = vove::to_u32(vove::lower(text));
  const std::vector<std::string> ws = ig::words(text);
  if (vove::re::compile("\\b(you|your|you're|youre|yourself)\\b").search(low).matched)
    return {100, "speaks to the reader"};
  if (!ws.empty()) {
    const std::string first = lows({ws[0]})[0];
    if (in(IMPERATIVES, first)) return {90, "imperative opener (\"" + first + "\")"};
  }
  if (vove::re::compile("\\b(i|i'm|im|my|me|we|our)\\b").search(low).matched)
    return {75, "first person, no reader named"};
  if (ws.size() > 10) return {35, "third person, nobody in the room"};
  return {70, "short declarative, no reader named"};
}

// A formula without an id is shown by its name alone, with no "#".
std::string label(const Val& id, const Val& name) {
  return vove::truthy(id) ? "#" + vove::pystr(id) + " " + vove::pystr(name) : vove::pystr(name);
}

// Five columns hold "100.0", the highest score, so the ranking stays aligned.
std::string f51(double x) { return vove::rjust(vove::fmt_f(x, 1), 5); }

}  // namespace

// Judges the first line only; the rest of the post has no influence. The checks and dealbreakers
// are filled in before settle() receives the run with the mean and the lowest score.
Run run(const std::string& text) {
  const std::string line = xs::first_line(text);
  Run r;
  r.checks = {{"LENGTH", check_length(line)},
              {"SPECIFICITY", check_specificity(line)},
              {"STAKES", check_stakes(line)},
              {"FRONTLOAD", check_frontload(line)},
              {"ADDRESS", check_address(line)}};
  const std::vector<uint32_t> cps = vove::to_u32(line);
  for (const Deal& d : dealbreakers())
    if (vove::re::compile(d.pattern, d.flags).search(cps).matched) r.dealbreakers.push_back(d.message);
  std::vector<double> scores;
  for (const std::string name : CHECKS) scores.push_back(r.checks.at(name).first);
  // The exact mean of the five, where the reel scorer adds them up in turn.
  master_hookscore::settle(r, master::stat_mean(scores), *std::min_element(scores.begin(), scores.end()));
  return r;
}

std::string weakest(const Run& run) { return master_hookscore::weakest_of(run, CHECKS); }

// Builds the JSON object for one hook, which also feeds the ranking. Scores are rounded here, so
// the ranking and the exit status in main() work with the rounded figure and not with r.score.
Val score_payload(const std::string& text, const std::optional<std::vector<ig_swipe::Formula>>& formulas) {
  const Run r = run(text);
  const std::string line = xs::first_line(text);
  auto [id, name] = ig_swipe::classify(line, formulas);
  Val checks = Val::dict();
  for (const std::string c : CHECKS)
    checks.d->set(c, vove::obj({{"score", Val(master_hookscore::round1(r.checks.at(c).first))},
                                {"detail", Val(r.checks.at(c).second)}}));
  return vove::obj({{"hook", Val(line)},
                    {"formula_id", id},
                    {"formula", name},
                    {"checks", checks},
                    {"weakest", Val(weakest(r))},
                    {"flags", vove::strlist(r.dealbreakers)},
                    {"score", Val(master_hookscore::round1(r.score))},
                    {"verdict", Val(r.verdict)}});
}

std::optional<std::vector<ig_swipe::Formula>> formulas() {
  return ig_swipe::load_formulas(vevazizov::skill_file("../x-post/hook-formulas.json"));
}

// The run must come from the same hook: the line and its formula are worked out again here, but
// the scores are taken as given.
void render_one(const std::string& hook, const Run& run, const std::optional<std::vector<ig_swipe::Formula>>& lib) {
  const std::string line = xs::first_line(hook);
  auto [id, name] = ig_swipe::classify(line, lib);
  vove::print("");
  vove::print("HOOK SCORE");
  vove::print(vove::control_escape_text(std::string(62, '=')));
  vove::print(vove::control_escape_text("  \"" + line + "\""));
  vove::print(vove::control_escape_text("  formula: " + label(id, name)));
  master_hookscore::print_run(run, CHECKS, weakest(run));
}

// Expects the payloads sorted from best to worst, as the arrow simply marks the first one.
void render_table(const std::vector<Val>& payloads) {
  vove::print("");
  vove::print("HOOK RANKING");
  vove::print(vove::control_escape_text(std::string(78, '=')));
  for (size_t i = 0; i < payloads.size(); ++i) {
    const Val& p = payloads[i];
    const std::string hook = vove::S(p, "hook");
    vove::print(vove::control_escape_text(std::string(i == 0 ? "->" : "  ") + " " + f51(vove::to_float(vove::get(p, "score"))) + " " +
                vove::ljust(vove::S(p, "verdict"), 7) + " " + master_hookscore::shown(hook, 60)));
    const std::string weak = vove::S(p, "weakest");
    // Uses the name of the weakest check as the key to its score within "checks".
    const double ws = vove::to_float(vove::get(vove::get(vove::get(p, "checks"), weak), "score"));
    vove::print(vove::control_escape_text("        " + label(vove::get(p, "formula_id"), vove::get(p, "formula")) + "  \xc2\xb7  weakest: " +
                weak + " (" + vove::fmt_f(ws, 0) + ")"));
    for (const Val& f : vove::iter(vove::get(p, "flags"))) vove::print(vove::control_escape_text("        dealbreaker: " + f.s));
  }
  vove::print("");
  vove::print("Post the top one. If the top one is under 50, none of these is the hook.");
  vove::print("");
}

// Exit status: 2 without hooks; with --json 0 whatever the scores; otherwise 0 if the best hook
// reaches 70 and 1 if not.
int main(const std::vector<std::string>& args) {
  // The library loads before the arguments are read, so a broken library fails even --help.
  const auto lib = formulas();
  const Val a = master_hookscore::hook_args(args, "Score the first line of an X post.");
  const std::vector<std::string> hooks = master_hookscore::hooks_of(a);
  if (hooks.empty()) return 2;
  std::vector<Val> payloads;
  for (const std::string& h : hooks) payloads.push_back(score_payload(h, lib));
  if (vove::B(a, "json")) {
    // One hook is printed as a bare object and several as a list, which keeps the order of the
    // input because sorting happens later and on a copy.
    yt::print_json(payloads.size() == 1 ? payloads[0] : Val::list(payloads), 2);
    return 0;
  }
  if (hooks.size() == 1) {
    // Runs the checks a second time because the payload holds only JSON values, while render_one()
    // needs the Run itself.
    render_one(hooks[0], run(hooks[0]), lib);
  } else {
    std::vector<Val> ranked = payloads;
    // The stable sort leaves hooks with equal scores in the order they were given, so the earlier
    // one gets the arrow.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Val& l, const Val& r) {
      return vove::to_float(vove::get(l, "score")) > vove::to_float(vove::get(r, "score"));
    });
    render_table(ranked);
  }
  // Starts below any possible score, so the first payload always replaces it.
  double best = -1e300;
  for (const Val& pl : payloads) best = std::max(best, vove::to_float(vove::get(pl, "score")));
  return best >= 70.0 ? 0 : 1;
}

}  // namespace vevazizov::x_hook

VEVAZIZOV_REG(reg_x_hookscore, "x-post/hookscore", vevazizov::x_hook::main);
