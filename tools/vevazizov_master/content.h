// What the content tools (hook scorers, swipe files, detection, linters) offer
// one another and the neighbouring families: the hook formula library and the
// detection bar. Each name lives in the namespace of the unit that owns it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/consttab.h"
#include "runtime/val.h"

namespace vove {
struct Parser;
}

namespace vevazizov::ig_swipe {

// One hook formula of a library file: its id and name exactly as the file
// holds them, and the expression, always applied ignoring case.
struct Formula {
  vove::Val id;
  vove::Val name;
  std::string match;
};

// The formulas of a library file in the order they are tried; absent when the
// file cannot be read or is not JSON. A malformed library raises.
std::optional<std::vector<Formula>> load_formulas(const std::string& path);

// The id and name of the first formula whose expression occurs in the text;
// (None, "unclassified") when none does or there is no library.
std::pair<vove::Val, vove::Val> classify(const std::string& text,
                                         const std::optional<std::vector<Formula>>& formulas);

// "#" and the id's text left-justified to two code points.
std::string fmt_id(const vove::Val& id);
// Whether --out names the input table, said on standard error: the swipe file
// is written after the report and would replace the user's data with Markdown.
bool out_is_input(const std::string& out, const std::string& src);
// collections.Counter(row[key] for row in rows).most_common(): [value, count]
// pairs, most frequent first, ties in first-seen order.
vove::Val tally(const std::vector<vove::Val>& rows, const std::string& key);
// The --out swipe file of the reel and X tools: "~" expanded, its folder
// made, the text written whole, "wrote <path>" on standard error.
void write_swipe_file(const std::string& out, const std::string& text);
// The lines of a hand-kept table ("-" for standard input) that are neither
// blank nor "#" comments, and the lower-cased, stripped cells of a header.
std::vector<std::string> table_lines(const std::string& path);
std::vector<std::string> header_cells(const std::string& line);

}  // namespace vevazizov::ig_swipe

namespace vevazizov::master_detect {

// A bar of '#' and '.' for a percentage: round-half-even of width*pct/100 '#'.
std::string bar(double pct, int width);

using Check = std::pair<double, std::string>;
extern const vove::StrList CHECKS;  // the five detection checks, in panel order
extern const char* const PROPER;
extern const char* const NUMBERS;
extern const char* const PRONOUNS;

// The panel's pieces that the X detection tool reuses with its own words.
std::vector<std::string> sentences(const std::string& text);
std::vector<int64_t> sentence_lengths(const std::string& text);
Check burstiness_of(const std::vector<int64_t>& lengths);
Check specificity_of(const std::string& text, size_t words);
Check slop_of(const std::string& text, const vove::Val& lexicon, size_t words);
// Counts of invisible (Cf, taken in invisible_text), em dash, curly quote,
// ellipsis and hard space characters.
void fingerprint_counts(const std::string& text, const std::string& invisible_text, int64_t counts[5]);
std::string fingerprint_detail(const int64_t counts[5]);
// The lexicon's structural tells found in a text: their ids and match count.
std::pair<std::vector<std::string>, int64_t> structural_tells(const std::string& text, const vove::Val& lexicon);
double voice_score(const std::string& text, size_t words, size_t contractions, size_t pronouns,
                   std::vector<std::string>& tells, int64_t t, double* cr, double* pr);
std::string verdict_of(double lowest, double human);
// The overall human score of the checks' scores (0.6 of their mean and 0.4
// of the lowest) and its verdict.
std::pair<double, std::string> judge(const std::vector<double>& scores);
std::string title_rule(const std::string& label);
double round1(double x);
vove::Val read_lexicon(const std::string& path);
std::string compare_line(double a, const std::string& va, double b, const std::string& vb);
void parser_of(vove::Parser& p, const std::string& default_list);
// One draft as a panel scored it: its checks as the JSON shows them, the
// human score and verdict, and the panel printed under a label.
struct Scored {
  vove::Val checks;
  double human = 0;
  std::string verdict;
  std::function<void(const std::string& label)> print;
};
// The command of the detection panels: one draft or a before/after pair, as
// JSON or as panels and the comparison line; 0 when the last draft passes.
int panel_main(const std::vector<std::string>& args, const std::string& default_list,
               const std::function<Scored(const std::string& text, const vove::Val& lexicon)>& score);

}  // namespace vevazizov::master_detect

namespace vevazizov::master_hookscore {

// One property's result: a whole-number score from 0 to 100 and what it saw.
using Check = std::pair<double, std::string>;

extern const vove::StrList CHECKS;  // the five properties, in display order
extern const std::span<const std::pair<const char*, const char*>> DEALBREAKERS;  // (pattern, message)

std::vector<std::string> words(const std::string& text);
std::string low1(const std::string& word);
std::vector<std::string> lows(const std::vector<std::string>& words);
Check check_length(const std::string& text);
Check check_specificity(const std::string& text);
Check check_stakes(const std::string& text);
Check check_frontload(const std::string& text);
Check check_address(const std::string& text);
// The five checks keyed by property name, and the dealbreaker messages found.
std::map<std::string, Check> run_checks(const std::string& text);
std::vector<std::string> dealbreakers(const std::string& text);
std::string bar(double score, int width);
// A finite value written with one decimal (ties to even) and read back.
double round1(double x);
// A hook shown in at most `width` code points: whole, or cut with "...".
std::string shown(const std::string& hook, size_t width);
// The spoken numbers that count as concrete in a hook (the X scorer's too).
inline constexpr auto SPOKEN_NUMBERS = vove::word_set(
    {"zero",   "two",     "three",    "four",    "five",    "six",   "seven", "eight", "nine",    "ten",
     "eleven", "twelve",  "fifteen",  "twenty",  "thirty",  "forty", "fifty", "sixty", "seventy", "eighty",
     "ninety", "hundred", "thousand", "million", "billion", "dozen", "half",  "twice", "triple"});

}  // namespace vevazizov::master_hookscore

namespace vevazizov::master_hookscore {

// The command line of the reel and X scorers (a file of hooks or "-", --hook
// for one hook, --json), and the hooks it names: the --hook text, else the
// stripped lines of the input that are not blank; none, after "nothing to
// score" on standard error.
vove::Val hook_args(const std::vector<std::string>& args, const std::string& description);
std::vector<std::string> hooks_of(const vove::Val& a);

// One scored hook of the reel and X scorers: the checks by name, the
// unrounded score, the verdict and the dealbreaker messages.
struct HookRun {
  std::map<std::string, Check> checks;
  double score = 0;
  std::string verdict;
  std::vector<std::string> dealbreakers;
};

// The overall score of a hook from the mean and the lowest of its checks, 15
// off per dealbreaker, held to 0..100, and its verdict.
void settle(HookRun& run, double mean, double lowest);
// The master and reel scorers' run: the five checks, summed in turn.
HookRun run_hook(const std::string& text);
// The first property in `order` with the lowest score.
std::string weakest_of(const HookRun& run, const std::vector<std::string>& order);

// The check lines, score line, dealbreakers and weakest-property line of a
// one-hook report, with the bar at width 24.
void print_run(const HookRun& run, const std::vector<std::string>& order, const std::string& weakest);

}  // namespace vevazizov::master_hookscore

namespace vevazizov::ig_hook {

// Other tools read only score and verdict.
using Run = master_hookscore::HookRun;

Run run(const std::string& hook);
std::string weakest(const Run& run);

}  // namespace vevazizov::ig_hook

namespace vevazizov::x_hook {

using Run = master_hookscore::HookRun;

extern const vove::StrList CHECKS;
Run run(const std::string& text);
std::string weakest(const Run& run);
// The JSON object of one scored X hook: hook, formula_id, formula, checks,
// weakest, flags, score, verdict.
vove::Val score_payload(const std::string& text, const std::optional<std::vector<ig_swipe::Formula>>& formulas);
// The X hook formula library of the skill ("../x-post/hook-formulas.json").
std::optional<std::vector<ig_swipe::Formula>> formulas();

}  // namespace vevazizov::x_hook

namespace vevazizov::master_collect {

// Cell readers of the collector: a count, seconds, or "YYYY-MM-DD"; None when
// the cell cannot be read.
vove::Val parse_count(const vove::Val& v);
vove::Val parse_duration(const vove::Val& v);
vove::Val parse_date(const vove::Val& v);
vove::Val round_to_int(double x);
std::string utc_day(long long seconds);
// Every run of white space made one blank, then stripped.
std::string collapse(const std::string& text);
// vove::strip and vove::lower with a shortcut for the common ASCII cell; a
// collection of a few hundred thousand posts calls them millions of times.
std::string strip_text(const std::string& text);
std::string lower_text(const std::string& text);
// The hand-written ASCII forms of two expression splits, with the
// expressions' results: the cells of a pasted line ("\s*\|\s*|\t") and the
// first sentence of a caption.
std::vector<std::string> paste_cells(const std::string& line);
std::string first_sentence(const std::string& text);

}  // namespace vevazizov::master_collect

namespace vevazizov::master_humanize {

// Patterns of the X-mode shield that the X detection check also removes
// before counting invisible characters.
extern const char* const X_FLAG_TAG;
const std::string& x_emoji_zwj();

}  // namespace vevazizov::master_humanize

namespace vevazizov::x_count {

// X's weighted length of a text: links 23, emoji sequences 2, wide characters 2.
struct Weighted {
  int64_t weighted = 0;
  int64_t emoji = 0;
  std::vector<std::string> urls;
  std::vector<std::string> double_weight_chars;
};

struct Url {
  int64_t start = 0;
  int64_t end = 0;
  std::string text;
};

extern const char* const TLDS;
extern const char* const TRAILING;
extern const char* const LABEL_RE;
const std::string& url_re();
const std::string& emoji_re();
Weighted weighted(const std::string& text);
std::vector<Url> find_urls(const std::string& text);
std::string visible_prefix(const std::string& text, int64_t limit);

}  // namespace vevazizov::x_count

namespace vevazizov::ig_caption {

// A text flattened onto one display line, tabs expanded to stops of 8.
std::string munge(const std::string& text);
vove::Val strs(const std::vector<std::string>& list);
// The feed-style box of the caption and post tools: rows of width w.
std::vector<std::string> box_rows(const std::string& text, size_t width);
// The lint lines of the caption, post and thread tools: status, the check's
// name left-justified to `width`, and the detail.
void print_checks(const vove::Val& checks, size_t width);

}  // namespace vevazizov::ig_caption
