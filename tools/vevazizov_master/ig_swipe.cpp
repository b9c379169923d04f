// ig-viral/swipe: reels from a tab-separated table ranked by views over their
// account's median (or follower count), each hook named by the formula
// library and scored, the best and worst thirds compared; a text report, JSON
// and a Markdown swipe file.
#include <unistd.h>

#include <algorithm>
#include <cmath>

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

namespace vevazizov::ig_swipe {

using vove::PyErr;
using vove::Val;

namespace {

// Rounds by printing to n decimals and reading the text back, so the stored number is the one a
// reader sees: 3.14159 with n = 2 becomes 3.14. Infinity and NaN skip the trip through text and
// come back unchanged.
double round_n(double x, int n) { return std::isfinite(x) ? *vove::parse_float(vove::fmt_f(x, n)) : x; }

double number(const Val& v) { return v.num(); }

}  // namespace

// Pads the id to two places after the #, the same width as the "-  " that render prints when there
// is none. A boolean id is shown as 1 or 0 instead of Python's True or False.
std::string fmt_id(const Val& id) {
  return "#" + vove::ljust(id.is_bool() ? (id.b ? "1" : "0") : vove::pystr(id), 2);
}

// True means the message has been printed and main must stop. Without the check, writing the swipe
// file would replace the user's own table. Standard input has no file to clash with, and ~ is
// expanded first because the later write expands it too.
bool out_is_input(const std::string& out, const std::string& src) {
  if (out.empty() || src == "-" || !vove::same_file(ig::expanduser(out), src)) return false;
  vove::eprint("--out " + out + " is the input file; choose another path for the swipe file.");
  return true;
}

// Counts equal values the way Python's Counter.most_common does. The list keeps first-seen order
// and the sort is stable, so ties stay in that order: A, B, B, C gives B 2, A 1, C 1. Equality is
// Python's, so the values need not be strings.
Val tally(const std::vector<Val>& posts, const std::string& key) {
  std::vector<std::pair<Val, int64_t>> t;
  for (const Val& p : posts) {
    const Val v = vove::get(p, key);
    auto it = std::find_if(t.begin(), t.end(), [&](const auto& e) { return ig::py_eq(e.first, v); });
    if (it == t.end())
      t.emplace_back(v, 1);
    else
      ++it->second;
  }
  std::stable_sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Val out = Val::list();
  for (const auto& [v, c] : t) out.l->push_back(Val::list({v, Val((long long)c)}));
  return out;
}

void write_swipe_file(const std::string& out, const std::string& text) {
  const std::string path = ig::expanduser(out);
  // Flushed first so that the report already printed comes out ahead of the "wrote" message, and
  // is not held back if the write fails.
  vove::flush();
  const size_t p = path.find_last_of("/\\");
  // The folder is made before the write. "a/b.md" gives "a", "b.md" gives ".", and "/b.md" gives
  // "/", where a plain substr would leave an empty path.
  vove::makedirs(p == std::string::npos ? "." : (p == 0 ? "/" : path.substr(0, p)));
  vove::write_replace(path, text);
  vove::eprint("wrote " + path);
}

// Drops blank lines and those whose first visible character is #. The lines kept are returned
// unstripped, because a leading tab stands for an empty first cell and trimming it would shift
// every column.
std::vector<std::string> table_lines(const std::string& path) {
  const std::string text = master::read_input(path);
  std::vector<std::string> lines;
  for (const std::string& l : vove::splitlines(text))
    if (!vove::strip(l).empty() && !vove::starts(master::lstrip_ws(l), "#")) lines.push_back(l);
  return lines;
}

// Trimmed and lowered, so a heading typed as " Views " still matches "views".
std::vector<std::string> header_cells(const std::string& line) {
  std::vector<std::string> cols;
  for (const std::string& c : vove::split(line, "\t")) cols.push_back(vove::lower(vove::strip(c)));
  return cols;
}

// Keeps the decimal digits of any script and drops everything else, so "12,500" becomes 12500.
// Text without a digit gives None, which is how an unknown number is told apart from a written 0.
Val digits_int(const std::string& text) {
  std::string d;
  for (uint32_t cp : vove::to_u32(text))
    if (vove::ucase::in(vove::ucase::DECIMAL, cp)) d += master::ascii_digits(vove::utf8(cp));
  if (d.empty()) return Val();
  size_t p = 0;
  while (p + 1 < d.size() && d[p] == '0') ++p;
  // Leading zeros go before the length test so that they do not count towards it; the loop leaves
  // one digit, so "000" is 0. Eighteen digits always fit in 64 bits, which keeps stoll from
  // overflowing.
  d = d.substr(p);
  if (d.size() > 18) throw PyErr("OverflowError", "int too large for this build");
  return Val((long long)std::stoll(d));
}

// Turns the table into dicts with numeric views, followers and median. Rows with no views or no
// hook are dropped without a message, so the result may be empty even when the file has lines.
std::vector<Val> read_rows(const std::string& path) {
  const std::vector<std::string> lines = table_lines(path);
  std::vector<Val> rows;
  if (lines.empty()) return rows;
  std::vector<std::string> cols = header_cells(lines[0]);
  size_t first = 1;
  // The first line is a header only if it names both views and hook. Otherwise it is already data,
  // read in the fixed order account, followers, views, hook, with first set to 0 so that it is not
  // skipped.
  if (std::find(cols.begin(), cols.end(), "views") == cols.end() ||
      std::find(cols.begin(), cols.end(), "hook") == cols.end()) {
    cols = {"account", "followers", "views", "hook"};
    first = 0;
  }
  for (size_t i = first; i < lines.size(); ++i) {
    // Short rows are padded with empty cells so that cells[c] below stays in range. Cells beyond
    // the last column are ignored.
    std::vector<std::string> cells = vove::split(lines[i], "\t");
    while (cells.size() < cols.size()) cells.emplace_back();
    Val r = Val::dict();
    for (size_t c = 0; c < cols.size(); ++c) r.d->set(cols[c], Val(vove::strip(cells[c])));
    const Val views = digits_int(vove::S(r, "views"));
    // Missing views become 0 so the filter below can read an integer. Followers and median stay
    // None when unknown, which analyse needs in order to choose a baseline.
    r.d->set("views", views.is_none() ? Val(0) : views);
    r.d->set("followers", digits_int(vove::S(r, "followers")));
    r.d->set("median", digits_int(vove::S(r, "median")));
    const Val hook = vove::get(r, "hook");
    if (r.d->at("views").i != 0 && hook.is_str() && !hook.s.empty()) rows.push_back(r);
  }
  return rows;
}

// Median of one field over the rows, skipping those where it is None; None if nothing is left.
Val med(const std::vector<Val>& rows, const std::string& key) {
  std::vector<Val> vals;
  for (const Val& r : rows) {
    const Val v = vove::get(r, key);
    if (!v.is_none()) vals.push_back(v);
  }
  if (vals.empty()) return Val();
  std::stable_sort(vals.begin(), vals.end(), [](const Val& a, const Val& b) { return number(a) < number(b); });
  const size_t n = vals.size();
  // An odd count returns the middle value itself, so a whole number stays an integer. An even
  // count averages the two middle ones and is always a float with one decimal: 7 and 10 give 8.5.
  if (n % 2) {
    const Val& m = vals[n / 2];
    return m.is_float() ? Val(round_n(m.f, 1)) : m;
  }
  const Val& a = vals[n / 2 - 1];
  const Val& b = vals[n / 2];
  const double sum = (a.is_int() && b.is_int()) ? double(a.i + b.i) : number(a) + number(b);
  return Val(round_n(sum / 2, 1));
}

// Works on its own copy of the rows: it adds baseline, multiple, formula and hook score to each,
// ranks them, then compares the two ends of the ranking. rows must not be empty, which main checks
// beforehand. The result feeds the text report, the JSON and the Markdown file.
Val analyse(std::vector<Val> rows, const std::optional<std::vector<Formula>>& formulas) {
  bool any_median = false;
  for (const Val& r : rows) any_median = any_median || vove::truthy(vove::get(r, "median"));
  for (Val& r : rows) {
    const Val median = vove::get(r, "median"), followers = vove::get(r, "followers");
    // Chosen row by row: the account's median if there is one, else its followers, else 0. One
    // table can therefore mix both kinds, while the heading says "account median" as soon as a
    // single row has one.
    const int64_t base = vove::truthy(median) ? median.i : (vove::truthy(followers) ? followers.i : 0);
    r.d->set("baseline", Val((long long)base));
    // 50000 views over a baseline of 20000 give 2.5. With no baseline the multiple is None, which
    // also avoids dividing by zero.
    r.d->set("outlier", base ? Val(round_n(double(vove::get(r, "views").i) / double(base), 2)) : Val());
    const std::string hook = vove::S(r, "hook");
    auto [id, name] = classify(hook, formulas);
    r.d->set("formula_id", id);
    r.d->set("formula", name);
    r.d->set("words", Val((long long)vove::re::compile(ig::WORD_RE).findall(hook).size()));
    const ig_hook::Run run = ig_hook::run(hook);
    r.d->set("hook_score", Val(round_n(run.score, 1)));
    r.d->set("hook_verdict", Val(run.verdict));
  }
  std::vector<Val> ranked = rows;
  // Negated so that an ascending sort puts the largest multiple first. Multiples are never below
  // 0, so a row without one gets -0.0 and falls to the end, and ties keep the order of the table.
  auto key = [](const Val& r) {
    const Val o = vove::get(r, "outlier");
    return o.is_none() ? -0.0 : -o.num();
  };
  std::stable_sort(ranked.begin(), ranked.end(), [&](const Val& a, const Val& b) { return key(a) < key(b); });
  // A third rounded down, but at least one reel: 10 reels compare 3 with 3, and 2 compare 1 with
  // 1. With a single reel both groups hold the same one.
  const size_t k = std::max<size_t>(1, ranked.size() / 3);
  const std::vector<Val> top(ranked.begin(), ranked.begin() + k);
  const std::vector<Val> bottom(ranked.end() - k, ranked.end());
  const Val top_formulas = tally(top, "formula");
  std::vector<std::string> accounts;
  int64_t unclassified = 0;
  for (const Val& r : ranked) {
    const std::string acc = vove::pystr(vove::get(r, "account", Val("")));
    // Each distinct account text is kept once, and only the number of them is reported.
    if (std::find(accounts.begin(), accounts.end(), acc) == accounts.end()) accounts.push_back(acc);
    const Val f = vove::get(r, "formula");
    // Adds 1 or 0. The comparison relies on the exact text "unclassified", so it has to stay in
    // step with the name classify gives.
    unclassified += f.is_str() && f.s == "unclassified";
  }
  return vove::obj({{"baseline", Val(any_median ? "account median" : "follower count")},
                    {"n", Val((long long)ranked.size())},
                    {"accounts", Val((long long)accounts.size())},
                    {"reels", Val::list(ranked)},
                    {"top_formulas", top_formulas},
                    {"top_hook_score", med(top, "hook_score")},
                    {"bottom_hook_score", med(bottom, "hook_score")},
                    {"top_words", med(top, "words")},
                    {"bottom_words", med(bottom, "words")},
                    {"unclassified", Val((long long)unclassified)}});
}

namespace {

// The account column is optional in a table with a header, so a missing key gives an empty string.
std::string account_of(const Val& reel) {
  const Val* a = reel.d->get("account");
  return a ? vove::pystr(*a) : "";
}

std::string commas_of(const Val& v) { return vove::commas(std::to_string(vove::to_int(v))); }

}  // namespace

// Prints the reels in the order analyse ranked them, two lines each, then the comparison of the
// top and bottom thirds.
void render(const Val& result) {
  const std::string sep = " \xc2\xb7 ";
  const std::string heading = "SWIPE FILE " + sep + " " + std::to_string(vove::to_int(vove::get(result, "n"))) +
                              " reels " + sep + " " + std::to_string(vove::to_int(vove::get(result, "accounts"))) +
                              " accounts " + sep + " baseline: " + vove::S(result, "baseline");
  const size_t width = std::max<size_t>(78, vove::cplen(heading));
  vove::print("");
  vove::print(vove::control_escape_text(heading));
  vove::print(vove::control_escape_text(std::string(width, '=')));
  for (const Val& r : vove::iter(vove::get(result, "reels"))) {
    const Val outlier = vove::get(r, "outlier");
    const Val score = vove::get(r, "hook_score");
    const Val id = vove::get(r, "formula_id");
    std::string row = "  ";
    // A reel without a multiple shows a question mark, padded to the same 7 columns so the rest of
    // the row stays aligned.
    row += vove::rjust(vove::truthy(outlier) ? vove::fmt_f(number(outlier), 1) + "x" : "   ?", 7);
    row += "  hook ";
    row += vove::rjust(score.is_none() ? " -" : vove::fmt_f(number(score), 0), 3);
    row += "  ";
    row += vove::truthy(id) ? fmt_id(id) : "-  ";
    // Cut before padding, both by code points, so a long or accented name cannot push the later
    // columns out of line.
    row += " " + vove::ljust(vove::cpslice(vove::pystr(vove::get(r, "formula")), 0, 22), 22);
    row += " " + vove::ljust(vove::cpslice(account_of(r), 0, 16), 16);
    row += " " + vove::rjust(commas_of(vove::get(r, "views")), 9);
    vove::print(vove::control_escape_text(row));
    vove::print(vove::control_escape_text(std::string(11, ' ') + "\"" + vove::cpslice(vove::S(r, "hook"), 0, 96) + "\""));
  }
  vove::print(vove::control_escape_text(std::string(width, '-')));
  vove::print("WHAT IS WORKING IN THIS BATCH");
  const Val tf = vove::get(result, "top_formulas");
  if (tf.is_list() && !tf.l->empty()) {
    std::vector<std::string> entries;
    // Each entry is a value and count pair from tally, most frequent first, so stopping at 4 drops
    // the rarest.
    for (size_t i = 0; i < tf.l->size() && i < 4; ++i) {
      const Val& e = (*tf.l)[i];
      entries.push_back(vove::pystr((*e.l)[0]) + " x" + vove::pystr((*e.l)[1]));
    }
    vove::print(vove::control_escape_text("  top third by outlier:  " + vove::join(entries, ", ")));
  }
  const Val ts = vove::get(result, "top_hook_score");
  if (!ts.is_none())
    vove::print(vove::control_escape_text("  median hook score:     top " + vove::fmt_f(number(ts), 0) + "  vs bottom " +
                vove::fmt_f(number(vove::get(result, "bottom_hook_score")), 0)));
  vove::print(vove::control_escape_text("  median hook length:    top " + vove::pystr(vove::get(result, "top_words")) + " words  vs bottom " +
              vove::pystr(vove::get(result, "bottom_words")) + " words"));
  vove::print(vove::control_escape_text("  unclassified:          " + std::to_string(vove::to_int(vove::get(result, "unclassified"))) + " of " +
              std::to_string(vove::to_int(vove::get(result, "n"))) +
              ". Read those by hand, they are where a formula you do not have yet is hiding."));
  vove::print("");
  vove::print("  A hand-collected batch is evidence, not proof. Twelve reels shows you nothing;");
  vove::print("  forty across six accounts shows you something. Collect more before you believe it.");
  vove::print("");
}

// Built from the same result as the report and in the same order, but hooks, formulas and accounts
// are written out in full here instead of being cut to column widths.
std::string to_markdown(const Val& result) {
  std::vector<std::string> lines = {
      "# Swipe file", "",
      std::to_string(vove::to_int(vove::get(result, "n"))) + " reels across " +
          std::to_string(vove::to_int(vove::get(result, "accounts"))) + " accounts. Ranked by multiple over " +
          vove::S(result, "baseline") + ".",
      ""};
  for (const Val& r : vove::iter(vove::get(result, "reels"))) {
    const Val outlier = vove::get(r, "outlier");
    lines.push_back("## " + (vove::truthy(outlier) ? vove::fmt_f(number(outlier), 1) + "x" : std::string("?")) +
                    "  " + vove::pystr(vove::get(r, "formula")) + "  (" + account_of(r) + ")");
    lines.push_back("- views: " + commas_of(vove::get(r, "views")) + "  baseline: " + commas_of(vove::get(r, "baseline")));
    lines.push_back("- hook score: " + vove::pystr(vove::get(r, "hook_score")) + "  words: " +
                    vove::pystr(vove::get(r, "words")));
    lines.push_back("- hook: \"" + vove::S(r, "hook") + "\"");
    lines.push_back("");
  }
  return vove::join(lines, "\n") + "\n";
}


// Returns 2 if the output path is the input file or no row is usable, and 0 otherwise.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "swipe";
  p.description = "Rank collected reels by outlier multiple.";
  master::input_arg(p, "TSV file, or - for stdin");
  p.opt({"--hooks"}).def(vevazizov::skill_file("../ig-reel/hook-formulas.json")).help = "path to ig-reel/hooks.json";
  p.opt({"--out"}).help = "also write the swipe file as markdown here";
  p.opt({"--json"}).store_true();
  const Val a = vove::parse_args(p, args);
  const std::string src = vove::S(a, "input");
  const std::string out = vove::S(a, "out");
  // Checked before anything is read, so a clash stops the run with no work done.
  if (out_is_input(out, src)) return 2;
  const std::vector<Val> rows = read_rows(src);
  if (rows.empty()) {
    vove::eprint("no usable rows. Need a tab-separated file with at least views and hook.");
    return 2;
  }
  // A missing formula library does not stop the run: the reels are still ranked and scored, and
  // the user gets a note.
  const auto formulas = load_formulas(vove::S(a, "hooks"));
  const Val result = analyse(rows, formulas);
  if (!formulas || formulas->empty()) vove::eprint("note: hooks.json not found, formulas not named. Pass --hooks.");
  if (vove::B(a, "json")) {
    yt::print_json(result, 2, true);
  } else {
    render(result);
  }
  // Written last, after the report or the JSON is printed, so --out works together with either.
  if (!out.empty()) write_swipe_file(out, to_markdown(result));
  return 0;
}

}  // namespace vevazizov::ig_swipe

VEVAZIZOV_REG(reg_ig_swipe, "ig-viral/swipe", vevazizov::ig_swipe::main);
