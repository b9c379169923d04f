// yt-script/hookscore: the spoken opening line of a YouTube script rated on
// specificity, address, stakes, curiosity and brevity, combined so that the
// weakest property weighs 40 per cent, banded, and named by the formula it
// follows best; a ranked report or JSON.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "runtime/consttab.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::yt_hookscore {

using vove::Val;

// Each of these words in a hook takes 5 points off its specificity.
constexpr auto FILLER =
    vove::word_set({"basically", "actually", "literally", "just", "really", "very", "so", "kind", "sort", "like",
                    "guys", "hey", "welcome", "today", "video", "subscribe", "channel"});
// Each of these takes 16 points off specificity. Phrases are stored as single words, so "game
// changer" is charged twice, 32 points in all.
constexpr auto VAGUE =
    vove::word_set({"amazing", "incredible", "insane", "crazy", "huge", "massive", "game", "changer", "secret",
                    "powerful", "ultimate", "best", "revolutionary", "mind", "blowing", "unbelievable"});
// A number together with its commas, decimal point and unit is a single hit, so "1,000 hours"
// counts once. Both specificity and stakes use this pattern.
const char* const CONCRETE =
    "\\b(\\d[\\d,.]*\\s?(%|k|m|x|s|m|h)?|\\$\\d|\\d+\\s?(second|minute|hour|day|week|month|year)s?)\\b";
const char* const YOU = "\\b(you|your|you're|youre|yourself)\\b";
// The word boundaries make only the exact forms count: "stop" is a hit, "stopped" is not. "before"
// is also in the curiosity list and raises both scores.
const char* const STAKE = "\\b(lose|lost|wasting|waste|quit|fail|broke|cost|risk|before|stop|never|die|dying|dead)\\b";
const char* const CURIOSITY = "\\b(why|how|what|which|until|before|but|nobody|almost|except|reason|actually)\\b";
// Phrases that give the answer away; curiosity takes off a fixed amount if one of them occurs,
// however many there are.
const char* const CLOSED = "\\b(because|so that|which means)\\b";
constexpr auto PROPERTIES = vove::str_list({"SPECIFICITY", "ADDRESS", "STAKES", "CURIOSITY", "BREVITY"});
// report looks up its advice here by property name, so the keys must stay the same as the names
// that score puts into a row.
constexpr auto FIX = vove::name_table<const char*>(
    {{"SPECIFICITY", "swap one adjective for a number, a name or a date"},
     {"ADDRESS", "say 'you' in the first six words"},
     {"STAKES", "name what it costs them to keep doing it the current way"},
     {"CURIOSITY", "cut the half of the sentence that answers itself"},
     {"BREVITY", "9 to 24 words. Read it out loud and stop where you run out of breath"}});

const char* const DOC =
    "hookscore - score a YouTube hook before you waste a take on it.\n"
    "\n"
    "Five properties, 0-100 each, and a verdict that is 60% the mean and 40% the weakest one. The\n"
    "weakest-link weighting is deliberate: a hook with four strong properties and one dead one is a hook\n"
    "that leaks at the dead one, and averaging hides that.\n"
    "\n"
    "    zolva-server tool yt-script/hookscore hooks.txt            # one hook per line, ranked\n"
    "    zolva-server tool yt-script/hookscore --hook \"one line\"    # score a single hook\n"
    "    zolva-server tool yt-script/hookscore --json hooks.txt     # machine-readable\n"
    "\n"
    "WHAT THIS CAN AND CANNOT TELL YOU. Measured against 74 real short-form hooks (first 15 seconds of\n"
    "auto-captions, top-8 and bottom-8 by views across five channels): it separates deliberately bad\n"
    "hooks from real ones well, and it separates a creator's own hits from their own misses barely at\n"
    "all. Treat a low score as a reason to look again, never a high score as a promise.\n";

// The result for one hook, filled in by score. The order of the properties is the order in which
// they are printed, and it decides which name is shown when two are equally weak.
struct Row {
  std::string hook;
  std::vector<std::pair<std::string, int64_t>> properties;
  int64_t verdict = 0;
  std::string band;
  std::string formula;
  // How many patterns of the chosen formula were found; 0 goes together with "Unclassified". It
  // appears in the text report but not in the JSON.
  int64_t hits = 0;
};

namespace {

// Keeps a score within 0 to 100, since the sums of bonuses and penalties can go past either end.
int64_t clamp(int64_t x) { return std::max<int64_t>(0, std::min<int64_t>(100, x)); }

int64_t count(const char* pattern, const std::string& text) {
  return int64_t(vove::re::compile(pattern, vove::re::IGNORECASE).findall(text).size());
}

bool found(const char* pattern, const std::string& text) {
  return vove::re::compile(pattern, vove::re::IGNORECASE).search(vove::to_u32(text)).matched;
}

// Looks at the first code point only and asks that it be an uppercase letter and nothing else, so
// a piece that starts with a digit or a quotation mark does not count as a name.
bool upper_initial(const std::string& piece) {
  const std::vector<uint32_t> cps = vove::to_u32(piece);
  if (cps.empty()) return false;
  const uint32_t c = cps[0];
  return vove::ucase::in(vove::ucase::UPPER, c) && !vove::ucase::in(vove::ucase::LOWER, c) &&
         !vove::ucase::in(vove::ucase::TITLE, c);
}

// The limits belong to the higher band: 72 is STRONG, 71 and 55 are WORKABLE, 54 is WEAK.
std::string band_of(int64_t v) { return v >= 72 ? "STRONG" : (v >= 55 ? "WORKABLE" : "WEAK"); }

}  // namespace

// Apostrophes, percent signs, dollar signs and dots stay inside a word, so "don't" and "$3.50" are
// one word each. The brevity count in score depends on this.
std::vector<std::string> words(const std::string& text) {
  return vove::re::compile("[a-z0-9'%$.]+").findall(vove::lower(text));
}

int64_t specificity(const std::string& text) {
  const std::vector<std::string> ws = words(text);
  if (ws.empty()) return 0;
  const int64_t c = count(CONCRETE, text);
  int64_t v = 0, f = 0;
  for (const std::string& w : ws) {
    v += VAGUE.count(w);
    f += FILLER.count(w);
  }
  const std::vector<std::string> pieces = vove::split_ws(text);
  int64_t p = 0;
  // The first piece is skipped because a sentence begins with a capital anyway; in the sum below,
  // capitals earn no more than 18 points, which three of them reach.
  for (size_t i = 1; i < pieces.size(); ++i) p += upper_initial(pieces[i]);
  return clamp(34 + 22 * c + std::min<int64_t>(6 * p, 18) - 16 * v - 5 * f);
}

// Every form of "you" adds 20, and one within the first six pieces adds 30 once. "You are wasting
// your mornings" has two and gets 26 + 40 + 30 = 96.
int64_t address(const std::string& text) {
  const int64_t y = count(YOU, text);
  std::vector<std::string> pieces = vove::split_ws(text);
  if (pieces.size() > 6) pieces.resize(6);
  return clamp(26 + 20 * y + (found(YOU, vove::join(pieces, " ")) ? 30 : 0));
}

int64_t stakes(const std::string& text) { return clamp(22 + 26 * count(STAKE, text) + (found(CONCRETE, text) ? 14 : 0)); }

int64_t curiosity(const std::string& text) {
  // Spaces are stripped first so that a trailing one does not hide the question mark. "Why do most
  // diets fail?" gets 24 + 17 + 18 = 59.
  const std::string s = vove::strip(text);
  const int64_t e = !s.empty() && s.back() == '?' ? 18 : 0;
  return clamp(24 + 17 * count(CURIOSITY, text) + e - (found(CLOSED, text) ? 18 : 0));
}

// Picks the formula with the most patterns found in the text, each pattern counting once however
// often it occurs. Without a single hit the result is "Unclassified" with 0.
std::pair<std::string, int64_t> classify(const std::vector<Val>& formulas, const std::string& text) {
  const Val* best = nullptr;
  int64_t hits = 0;
  const std::vector<uint32_t> cps = vove::to_u32(text);
  for (const Val& f : formulas) {
    int64_t n = 0;
    for (const Val& p : master::iterate(yt::subscript(f, "match")))
      n += vove::re::compile(master::re_text(p), vove::re::IGNORECASE).search(cps).matched;
    // The comparison is strict, so of two formulas with equal hits the one listed first wins, and
    // one with no hits is never chosen.
    if (n > hits) best = &f, hits = n;
  }
  if (!best) return {"Unclassified", 0};
  return {vove::pystr(yt::subscript(*best, "name")), hits};
}

Row score(const std::vector<Val>& formulas, const std::string& text) {
  Row r;
  const int64_t n = int64_t(words(text).size());
  // Full marks go to 9 to 24 words. Shorter hooks lose 11 per missing word down to 30, longer ones
  // 7 per extra word down to 10: 8 words give 89, 2 words 30, 30 words 58. No words at all give 0.
  int64_t brevity;
  if (n == 0)
    brevity = 0;
  else if (n <= 8)
    brevity = std::max<int64_t>(30, 100 - 11 * (9 - n));
  else if (n <= 24)
    brevity = 100;
  else
    brevity = std::max<int64_t>(10, 100 - 7 * (n - 24));
  r.properties = {{"SPECIFICITY", specificity(text)},
                  {"ADDRESS", address(text)},
                  {"STAKES", stakes(text)},
                  {"CURIOSITY", curiosity(text)},
                  {"BREVITY", brevity}};
  int64_t sum = 0, weakest = 100;
  for (const auto& [name, s] : r.properties) {
    sum += s;
    weakest = std::min(weakest, s);
  }
  // The weakest property counts twice, in the mean and by itself. Scores of 62, 26, 62, 24 and 67
  // have a mean of 48.2, so the verdict is 28.92 + 9.6 = 38.52, rounded to 39.
  r.verdict = int64_t(std::nearbyint((double(sum) / 5.0) * 0.6 + double(weakest) * 0.4));
  auto [formula, hits] = classify(formulas, text);
  r.formula = formula;
  r.hits = hits;
  r.hook = vove::strip(text);
  r.band = band_of(r.verdict);
  return r;
}

void report(const Row& r) {
  const std::string hook = vove::strip(r.hook);
  vove::print("");
  vove::print(vove::control_escape_text("  " + hook));
  // The underline is as long as the hook in code points, but at least 20 and at most 72
  // characters.
  vove::print(vove::control_escape_text("  " + std::string(std::min<size_t>(72, std::max<size_t>(20, vove::cplen(hook))), '-')));
  std::string weakest = r.properties[0].first;
  int64_t low = r.properties[0].second;
  for (const auto& [name, s] : r.properties) {
    vove::print(vove::control_escape_text("    " + vove::ljust(name, 12) + " " + vove::rjust(std::to_string(s), 3) + "  " +
                std::string(size_t(s / 10), '#')));
    // Only a strictly lower score replaces the weakest so far, so a tie names the property that
    // comes first.
    if (s < low) weakest = name, low = s;
  }
  vove::print(vove::control_escape_text("    " + vove::ljust("VERDICT", 12) + " " + vove::rjust(std::to_string(r.verdict), 3) + "  " +
              band_of(r.verdict)));
  vove::print(vove::control_escape_text("    formula      " + r.formula +
              (r.hits ? "  (" + std::to_string(r.hits) + " pattern" + (r.hits == 1 ? "" : "s") + " matched)"
                      : std::string("  (no formula matched - that is usually a summary, not a hook)"))));
  vove::print(vove::control_escape_text("    weakest      " + weakest + " - " + FIX.at(weakest)));
}

int main(const std::vector<std::string>& args_in) {
  // The formulas are loaded before the arguments are looked at, so this file is needed even on the
  // path that only prints the help text.
  const Val lib = vove::loads(vove::read_text_utf8(vevazizov::skill_file("hook-formulas.json")));
  const std::vector<Val> formulas = master::iterate(yt::subscript(lib, "hooks"));
  const auto [args, json] = master::take_flag(args_in, "--json");
  std::vector<std::string> hooks;
  auto h = std::find(args.begin(), args.end(), "--hook");
  struct stat st;
  // --hook takes precedence: when it is present, no hooks file is read. Otherwise the first
  // argument must be an existing path, and each line that is not blank is one hook.
  if (h != args.end()) {
    hooks.push_back(master::arg_after(args, int32_t(h - args.begin())));
  } else if (!args.empty() && ::stat(args[0].c_str(), &st) == 0) {
    for (const std::string& line : vove::splitlines(vove::read_text_utf8(args[0])))
      if (!vove::strip(line).empty()) hooks.push_back(line);
  } else {
    vove::out(vove::control_escape_text(std::string(DOC) + "\n"));
    if (args.empty()) return 1;
    // Asked for help, fine; a hooks file that is not there is a mistake the
    // exit code must not hide from a calling script.
    return args[0] == "-h" || args[0] == "--help" ? 0 : 2;
  }
  std::vector<Row> rows;
  for (const std::string& hook : hooks) rows.push_back(score(formulas, hook));
  // Hooks with the same verdict stay in the order in which they were given, so the first of them
  // is named as the winner.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.verdict > b.verdict; });
  if (json) {
    Val list = Val::list();
    for (const Row& r : rows) {
      Val props = Val::dict();
      for (const auto& [name, s] : r.properties) props.d->set(name, Val((long long)s));
      list.l->push_back(yt::dict_of({{"hook", Val(r.hook)},
                                     {"properties", props},
                                     {"verdict", Val((long long)r.verdict)},
                                     {"band", Val(r.band)},
                                     {"formula", Val(r.formula)}}));
    }
    yt::print_json(list, 1, true);
    return 0;
  }
  for (const Row& r : rows) report(r);
  // A winner is named only when there is something to compare; a single hook gets its report
  // alone.
  if (rows.size() >= 2) {
    vove::print("");
    vove::print(vove::control_escape_text("  winner: " + vove::strip(rows[0].hook) + "  (" + std::to_string(rows[0].verdict) + ", " +
                rows[0].band + ")"));
    vove::print("");
  }
  return 0;
}

}  // namespace vevazizov::yt_hookscore

VEVAZIZOV_REG(reg_yt_hookscore, "yt-script/hookscore", vevazizov::yt_hookscore::main);
