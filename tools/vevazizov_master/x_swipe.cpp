// x-viral/swipe: pulled X posts ranked by their multiple of their own
// account's median, each hook named and scored, the best and worst thirds
// compared by formula, structure, format, hook length and replies; a text
// report, JSON and a Markdown swipe file of shapes to reuse.
#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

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

namespace vevazizov::x_swipe {

using vove::PyErr;
using vove::Val;

// Matches a line that opens with a number, a bullet, an arrow or one of the listed emoji, followed
// by some text. "1) Ship" and "- Ship" match; "2024. Ship" does not, as at most two digits are
// allowed.
const char* const LIST_LINE =
    "^\\s*(?:\\d{1,2}[.)]|[-\xe2\x80\xa2*\xe2\x86\x92>]|[\\U0001F300-\\U0001FAFF\\u2705\\u27A1\\u2714])\\s*\\S";

// When found is false the other two members are empty. by_id is a list of pairs, not a map,
// because an id is a JSON value of whatever type the library holds and is compared with py_eq.
struct Hooks {
  bool found = false;
  std::optional<std::vector<ig_swipe::Formula>> formulas;
  std::vector<std::pair<Val, Val>> by_id;
};

// All or nothing: an exception at any step discards what was read so far and returns an empty
// Hooks. The run goes on without formula names, and main prints a note about it.
Hooks load_hooks() {
  Hooks h;
  try {
    h.formulas = x_hook::formulas();
    const Val lib = vove::loads(vove::read_text_utf8(vevazizov::skill_file("../x-post/hook-formulas.json")));
    for (const Val& item : ig::iterate_py(ig::getitem(lib, "hooks"))) {
      const Val key = ig::getitem(item, "id");
      ig::hashable(key);
      // If two hooks share an id, the later one replaces the earlier in its place.
      auto it = std::find_if(h.by_id.begin(), h.by_id.end(), [&](const auto& p) { return ig::py_eq(p.first, key); });
      if (it == h.by_id.end())
        h.by_id.emplace_back(key, item);
      else
        it->second = item;
    }
    h.found = true;
  } catch (const std::exception&) {
    return Hooks();
  }
  return h;
}

// A missing key and a value that is not a string both read as "". The columns that read_rows has
// turned into numbers must therefore be read with vove::get, or they would look empty.
std::string sget(const Val& row, const std::string& key) {
  const Val v = vove::get(row, key);
  return v.is_str() ? v.s : "";
}

// Reads counts as people type them: "1,234" gives 1234 and "12.5K" gives 12500, with any fraction
// left over cut off. A missing column, a blank cell or other text gives none, which callers treat
// as unknown and not as zero.
Val num(const Val* v) {
  std::string s = v && v->is_str() ? v->s : "";
  s = vove::lower(vove::strip(s));
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  const vove::re::Match m = vove::re::match("^(\\d+(?:\\.\\d+)?)\\s*([km]?)$", s);
  if (!m.matched) return Val();
  double x = master::py_float(m.group(1));
  if (m.group(2) == "k") x *= 1000;
  if (m.group(2) == "m") x *= 1000000;
  return Val((long long)ig::py_trunc(x));
}

// The sheet's hook column wins; without it the first line of the text that is not blank is used.
std::string hook_of(const Val& row) {
  std::string h = vove::strip(sget(row, "hook"));
  if (h.empty())
    for (const std::string& l : vove::splitlines(sget(row, "text")))
      if (!vove::strip(l).empty()) {
        h = vove::strip(l);
        break;
      }
  // Over 140 characters, the hook is cut to its first sentence. The mark must be followed by a
  // space or the end, so the point in "3.5" does not end it. With no such mark the hook stays
  // whole.
  if (vove::cplen(h) > 140) {
    const vove::re::Match m = vove::re::match("(.+?[.!?])(?:\\s|$)", h);
    if (m.matched) h = m.group(1);
  }
  return h;
}

// The first rule that fits names the shape: the sheet's format, then length over 280 characters,
// then three or more list lines, then the line count. Five lines with three list items give "list
// (3 items)"; with two items, "5 short lines".
std::string structure_of(const Val& row) {
  const std::string text = sget(row, "text");
  std::vector<std::string> lines;
  for (const std::string& l : vove::splitlines(text))
    if (!vove::strip(l).empty()) lines.push_back(l);
  int64_t list_count = 0;
  const vove::re::Regex& list_line = vove::re::compile(LIST_LINE);
  // The line is widened to code points so that the emoji ranges in the pattern compare whole
  // characters, not UTF-8 bytes.
  for (const std::string& l : lines) list_count += list_line.match_at(vove::to_u32(l), 0).matched;
  const std::string fmt = vove::lower(sget(row, "format"));
  if (fmt == "long") return "long post";
  if (fmt == "thread") return "thread";
  if (vove::cplen(text) > 280) return "long post";
  if (list_count >= 3) return "list (" + std::to_string(list_count) + " items)";
  // Twenty words are still "one line" and twenty-one make "one paragraph". An empty text also
  // lands here, as "one line".
  if (lines.size() <= 1) return vove::split_ws(text).size() < 21 ? "one line" : "one paragraph";
  return std::to_string(lines.size()) + " short lines";
}

std::string str_slice(const Val& v, int64_t n) {
  if (!v.is_str()) throw PyErr("TypeError", "'" + ig::type_of(v) + "' object is not subscriptable");
  return vove::cpslice(v.s, 0, n);
}

// Turns the sheet into rows keyed by header name, so column order does not matter. Rows without a
// usable metric, or without any hook or text, are dropped, which is why a sheet fresh from pull
// yields nothing until views or likes are filled in.
std::vector<Val> read_rows(const std::string& path) {
  const std::vector<std::string> lines = ig_swipe::table_lines(path);
  std::vector<Val> rows;
  if (lines.empty()) return rows;
  const std::vector<std::string> header = ig_swipe::header_cells(lines[0]);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> cells = vove::split(lines[i], "\t");
    Val r = Val::dict();
    // A row shorter than the header gets empty strings for the missing cells; cells beyond the
    // header are ignored.
    for (size_t c = 0; c < header.size(); ++c) r.d->set(header[c], Val(c < cells.size() ? vove::strip(cells[c]) : ""));
    std::string t = sget(r, "text");
    if (t.empty()) t = sget(r, "hook");
    // The mark with its spaces goes first, so the restored lines carry no stray blanks. The second
    // pass catches marks typed without the spaces.
    t = vove::replace_all(t, " \xe2\x8f\x8e ", "\n");
    t = vove::replace_all(t, "\xe2\x8f\x8e", "\n");
    r.d->set("text", Val(t));
    // The counts have to be numbers before the metric is chosen below. Absent columns are set too,
    // to none.
    for (const char* k : {"views", "likes", "replies", "reposts", "median", "followers"}) r.d->set(k, num(r.d->get(k)));
    const Val views = r.d->at("views"), likes = r.d->at("likes");
    // Views are preferred, and likes stand in when views are blank or zero. A row with no views
    // and likes of "1.2k" gets the metric "likes" with the value 1200.
    r.d->set("metric_name", vove::truthy(views) ? Val("views") : (vove::truthy(likes) ? Val("likes") : Val()));
    r.d->set("metric", vove::truthy(views) ? views : likes);
    if (vove::truthy(r.d->at("metric")) && (!sget(r, "hook").empty() || !sget(r, "text").empty())) rows.push_back(r);
  }
  return rows;
}

// Needs at least one value: med returns before calling it with none, and the list built in analyse
// contains the post itself. An odd count returns the middle value unchanged; an even one gives a
// float, so 1200 and 3000 make 2100.0.
Val median_of(std::vector<Val> values) {
  std::stable_sort(values.begin(), values.end(), [](const Val& a, const Val& b) { return a.num() < b.num(); });
  const size_t m = values.size();
  if (m % 2) return values[m / 2];
  const Val& a = values[m / 2 - 1];
  const Val& b = values[m / 2];
  if (a.is_int() && b.is_int() && a.s.empty() && b.s.empty()) return Val(double(a.i + b.i) / 2);
  return Val((a.num() + b.num()) * 0.5);
}

// Rounds by way of decimal text, so 2.346 at two digits is stored as the double nearest 2.35.
// Whole numbers, none and non-finite values pass through unchanged.
Val rounded(const Val& v, int digits) {
  if (v.is_float() && std::isfinite(v.f)) return Val(*vove::parse_float(vove::fmt_f(v.f, digits)));
  return v;
}

// Posts for which value_of gives none are left out and do not pull the median towards zero. If
// none are left, the result is none.
template <typename F>
Val med(const std::vector<Val>& posts, F value_of, int digits) {
  std::vector<Val> vals;
  for (const Val& p : posts) {
    Val v = value_of(p);
    if (!v.is_none()) vals.push_back(v);
  }
  if (vals.empty()) return Val();
  return rounded(median_of(vals), digits);
}

// Reads the formula, structure, hook_line and reply_ratio that analyse sets on each post, so it
// can run only after that loop.
Val third_summary(const std::vector<Val>& posts) {
  return vove::obj(
      {{"formulas", ig_swipe::tally(posts, "formula")},
       {"formats", ig_swipe::tally(posts, "format")},
       {"structures", ig_swipe::tally(posts, "structure")},
       {"hook_words",
        med(posts, [](const Val& p) { return Val((long long)vove::split_ws(sget(p, "hook_line")).size()); }, 1)},
       {"reply_ratio", med(posts, [](const Val& p) { return vove::get(p, "reply_ratio"); }, 3)}});
}

// Each entry of the tally is a pair of name and count, shown as "text x4, media x2". At most n are
// printed, and an empty tally shows as "-".
std::string fmt_tally(const Val& t, size_t n) {
  if (n == 0 || !t.is_list() || t.l->empty()) return "-";
  std::vector<std::string> parts;
  for (size_t i = 0; i < t.l->size() && i < n; ++i) {
    const Val& e = (*t.l)[i];
    parts.push_back(vove::pystr((*e.l)[0]) + " x" + vove::pystr((*e.l)[1]));
  }
  return vove::join(parts, ", ");
}

// Groups the rows by account, gives each post its multiple of the account's baseline, then ranks
// them all together and compares the two ends. Posts without a trustworthy baseline go to skipped
// and do not reach the ranking.
Val analyse(const std::vector<Val>& rows, int64_t min_posts, const Hooks& hooks) {
  std::vector<std::pair<std::string, std::vector<Val>>> groups;
  // Maps an account to its index in groups. An index stays valid when the vector grows and moves
  // its elements, and groups keeps the accounts in the order they first appear.
  std::unordered_map<std::string, size_t> where;
  for (const Val& r : rows) {
    const std::string acc = r.d->has("account") ? vove::pystr(r.d->at("account")) : "?";
    auto [it, fresh] = where.emplace(acc, groups.size());
    if (fresh)
      groups.push_back({acc, {r}});
    else
      groups[it->second].second.push_back(r);
  }
  Val skipped = Val::list();
  std::vector<Val> ranked;
  for (const auto& [acc, group] : groups) {
    // The first median filled in on any row of the account serves for all of its posts, and it
    // also lifts the min_posts requirement.
    Val pulled;
    for (const Val& r : group)
      if (vove::truthy(vove::get(r, "median"))) {
        pulled = vove::get(r, "median");
        break;
      }
    if (pulled.is_none() && int64_t(group.size()) < min_posts) {
      skipped.l->push_back(Val::list({Val(acc), Val((long long)group.size())}));
      continue;
    }
    for (const Val& r : group) {
      Val baseline = pulled;
      if (pulled.is_none()) {
        // With no median given, views are compared with views and likes with likes. At a minimum
        // of five, an account with six posts counted in views and two in likes passes the group
        // test with eight, but the two are still skipped.
        std::vector<Val> same;
        const Val name = vove::get(r, "metric_name");
        for (const Val& o : group)
          if (ig::py_eq(vove::get(o, "metric_name"), name)) same.push_back(vove::get(o, "metric"));
        if (int64_t(same.size()) < min_posts) {
          skipped.l->push_back(
              Val::list({Val(acc + " (" + vove::pystr(name) + ")"), Val((long long)same.size())}));
          continue;
        }
        baseline = median_of(same);
      }
      r.d->set("baseline", baseline);
      if (vove::truthy(baseline)) {
        // A post with 9000 views over a baseline of 3000 gets 3.0.
        const double q = vove::get(r, "metric").num() / baseline.num();
        r.d->set("outlier", std::isfinite(q) ? rounded(Val(q), 2) : Val(q));
      } else {
        r.d->set("outlier", Val());
      }
      const std::string hook = hook_of(r);
      r.d->set("hook_line", Val(hook));
      if (hooks.found) {
        const Val pl = x_hook::score_payload(hook, hooks.formulas);
        r.d->set("formula_id", vove::get(pl, "formula_id"));
        r.d->set("formula", vove::get(pl, "formula"));
        r.d->set("hook_score", vove::get(pl, "score"));
      } else {
        // Without the library each hook counts as "unclassified", so all of them also end up in
        // the unclassified list below.
        r.d->set("formula_id", Val());
        r.d->set("formula", Val("unclassified"));
        r.d->set("hook_score", Val());
      }
      r.d->set("structure", Val(structure_of(r)));
      const std::string fmt = sget(r, "format");
      r.d->set("format", Val(fmt.empty() ? "text" : fmt));
      const Val replies = vove::get(r, "replies"), likes = vove::get(r, "likes");
      // Zero or unknown likes give no ratio, which avoids a division by zero. Zero replies do
      // count: 0 over 400 likes is 0.0, and 30 over 400 is 0.075.
      if (!replies.is_none() && vove::truthy(likes)) {
        const double q = replies.num() / likes.num();
        r.d->set("reply_ratio", std::isfinite(q) ? rounded(Val(q), 3) : Val(q));
      } else {
        r.d->set("reply_ratio", Val());
      }
      ranked.push_back(r);
    }
  }
  // The multiple is negated so that an ascending sort puts the best first; posts without one get 0
  // and go last. The sort is stable, so ties keep their order.
  auto key = [](const Val& r) {
    const Val o = vove::get(r, "outlier");
    return vove::truthy(o) ? -o.num() : 0.0;
  };
  std::stable_sort(ranked.begin(), ranked.end(), [&](const Val& a, const Val& b) { return key(a) < key(b); });
  const size_t n = ranked.size();
  // A third rounded down, but at least one post while there are any: ten posts give three, two
  // give one. With a single post, top and bottom are the same post.
  const size_t k = std::min(n, std::max<size_t>(1, n / 3));
  const std::vector<Val> top(ranked.begin(), ranked.begin() + k);
  const std::vector<Val> bottom(ranked.end() - k, ranked.end());
  // Accounts and metrics are counted over the ranked posts, so an account that was skipped
  // entirely is not in the total.
  std::vector<Val> accounts;
  std::set<std::string> metrics;
  Val unclassified = Val::list();
  for (const Val& r : ranked) {
    const Val a = vove::get(r, "account");
    if (std::find_if(accounts.begin(), accounts.end(), [&](const Val& x) { return ig::py_eq(x, a); }) == accounts.end())
      accounts.push_back(a);
    metrics.insert(vove::pystr(vove::get(r, "metric_name")));
    const Val f = vove::get(r, "formula");
    if (f.is_str() && f.s == "unclassified") unclassified.l->push_back(vove::get(r, "hook_line"));
  }
  return vove::obj({{"n", Val((long long)n)},
                    {"accounts", Val((long long)accounts.size())},
                    {"metrics", vove::strlist(std::vector<std::string>(metrics.begin(), metrics.end()))},
                    {"posts", Val::list(ranked)},
                    {"skipped", skipped},
                    {"top", third_summary(top)},
                    {"bottom", third_summary(bottom)},
                    {"unclassified", unclassified}});
}

namespace {

int64_t int_of(const Val& v) { return v.is_none() ? 0 : vove::to_int(v); }

// Gives none for a missing key or a post that is not a dict, so the report can print a
// placeholder.
Val member(const Val& post, const std::string& key) {
  const Val* v = post.is_dict() ? post.d->get(key) : nullptr;
  return v ? *v : Val();
}

}  // namespace

void render(const Val& result) {
  const std::string sep = "  \xc2\xb7  ";
  std::vector<std::string> metrics;
  for (const Val& m : vove::iter(vove::get(result, "metrics"))) metrics.push_back(vove::pystr(m));
  const std::string title = "SWIPE FILE" + sep + std::to_string(int_of(vove::get(result, "n"))) + " posts" + sep +
                            std::to_string(int_of(vove::get(result, "accounts"))) + " accounts" + sep +
                            "multiple over each account's own median " + vove::join(metrics, "/");
  // Counted in characters, not bytes, so the rules drawn under the title match its width although
  // the separator dots take two bytes each.
  const size_t width = vove::cplen(title);
  vove::print("");
  vove::print(vove::control_escape_text(title));
  vove::print(vove::control_escape_text(std::string(width, '=')));
  for (const Val& p : vove::iter(vove::get(result, "posts"))) {
    const Val outlier = member(p, "outlier");
    const Val id = member(p, "formula_id");
    // Values that may run long are cut before they are padded, so the columns stay aligned. A
    // multiple of 3.04 prints as "3.0x", padded on the left to six.
    std::string row = "  " + vove::rjust(vove::truthy(outlier) ? vove::fmt_f(outlier.num(), 1) + "x" : "  ?", 6);
    row += "  " + std::string(vove::truthy(id) ? ig_swipe::fmt_id(id) : "-  ");
    row += " " + vove::ljust(str_slice(member(p, "formula"), 20), 20);
    row += " " + vove::ljust(vove::cpslice(sget(p, "structure"), 0, 15), 15);
    row += " " + vove::ljust(sget(p, "format"), 6);
    row += " " + vove::ljust(vove::cpslice(sget(p, "account"), 0, 16), 16);
    row += " " + vove::rjust(vove::commas(std::to_string(int_of(member(p, "metric")))), 9);
    row += " " + vove::pystr(member(p, "metric_name"));
    vove::print(vove::control_escape_text(row));
    const std::string hook = sget(p, "hook_line");
    vove::print(vove::control_escape_text(std::string(10, ' ') + "\"" + master_hookscore::shown(hook, 92) +
                "\""));
  }
  vove::print(vove::control_escape_text(std::string(width, '-')));
  const Val top = vove::get(result, "top"), bottom = vove::get(result, "bottom");
  vove::print("TOP THIRD vs BOTTOM THIRD");
  vove::print(vove::control_escape_text("  hook       top: " + fmt_tally(vove::get(top, "formulas"), 3)));
  vove::print(vove::control_escape_text("             bottom: " + fmt_tally(vove::get(bottom, "formulas"), 3)));
  vove::print(vove::control_escape_text("  structure  top: " + fmt_tally(vove::get(top, "structures"), 3) + "   bottom: " +
              fmt_tally(vove::get(bottom, "structures"), 3)));
  vove::print(vove::control_escape_text("  format     top: " + fmt_tally(vove::get(top, "formats"), 3) + "   bottom: " +
              fmt_tally(vove::get(bottom, "formats"), 3)));
  vove::print(vove::control_escape_text("  hook words top: " + vove::pystr(vove::get(top, "hook_words")) + "   bottom: " +
              vove::pystr(vove::get(bottom, "hook_words"))));
  const Val tr = vove::get(top, "reply_ratio"), br = vove::get(bottom, "reply_ratio");
  // The line appears only when both thirds have a ratio, since one side alone compares nothing.
  if (!tr.is_none() && !br.is_none())
    vove::print(vove::control_escape_text("  replies per like   top: " + vove::pystr(tr) + "   bottom: " + vove::pystr(br)));
  const Val unc = vove::get(result, "unclassified");
  if (unc.is_list() && !unc.l->empty()) {
    vove::print("");
    vove::print(vove::control_escape_text("  UNCLASSIFIED (" + std::to_string(unc.l->size()) +
                "). Read these by hand. Either noise, or a formula hooks.json does not have yet:"));
    // Shows the first eight hooks at most, while the heading above gives the full count.
    for (size_t i = 0; i < unc.l->size() && i < 8; ++i)
      vove::print(vove::control_escape_text("    \"" + vove::cpslice(vove::pystr((*unc.l)[i]), 0, 90) + "\""));
  }
  const Val sk = vove::get(result, "skipped");
  if (sk.is_list() && !sk.l->empty()) {
    std::vector<std::string> entries;
    for (const Val& e : *sk.l) entries.push_back(vove::pystr((*e.l)[0]) + " (" + std::to_string(int_of((*e.l)[1])) + ")");
    vove::print("");
    vove::print(vove::control_escape_text("  SKIPPED (too few posts to know the account's normal): " + vove::join(entries, ", ")));
  }
  const int64_t n = int_of(vove::get(result, "n"));
  vove::print("");
  vove::print(vove::control_escape_text("  " + std::to_string(n) + " posts is " +
              (n >= 40 ? "a sample worth reading" : "a first look, not a finding") +
              ". Forty across six accounts shows you something; twelve shows you nothing."));
  vove::print("");
}

// Writes one section per ranked post from the result of analyse. It relies on the baseline that
// analyse sets on each post before ranking it.
std::string to_markdown(const Val& result, const Hooks& hooks) {
  const std::string sep = "  \xc2\xb7  ";
  std::vector<std::string> lines = {
      "# Swipe file", "",
      std::to_string(int_of(vove::get(result, "n"))) + " posts across " +
          std::to_string(int_of(vove::get(result, "accounts"))) +
          " accounts, ranked by multiple over each account's own median. Copy the shape, never the words.",
      ""};
  for (const Val& p : vove::iter(vove::get(result, "posts"))) {
    const Val outlier = vove::get(p, "outlier");
    lines.push_back("## " + (vove::truthy(outlier) ? vove::fmt_f(outlier.num(), 1) + "x" : std::string("?")) + "  " +
                    vove::pystr(vove::get(p, "formula")) + sep + sget(p, "account"));
    lines.push_back("- " + vove::pystr(vove::get(p, "metric_name")) + ": " +
                    vove::commas(std::to_string(int_of(vove::get(p, "metric")))) + "  (account median " +
                    vove::commas(vove::fmt_f(vove::get(p, "baseline").num(), 0)) + ")");
    lines.push_back("- hook: \"" + sget(p, "hook_line") + "\"");
    lines.push_back("- structure: " + sget(p, "structure") + sep + "format: " + sget(p, "format"));
    lines.push_back("- source: " + vove::pystr(vove::get(p, "url", Val(""))));
    const Val fid = vove::get(p, "formula_id");
    // Looks the formula's template up by id. When the library did not load, by_id is empty and the
    // "shape to reuse" line is left out.
    auto it = std::find_if(hooks.by_id.begin(), hooks.by_id.end(), [&](const auto& e) { return ig::py_eq(e.first, fid); });
    if (it != hooks.by_id.end() && vove::truthy(it->second))
      lines.push_back("- shape to reuse: " + vove::pystr(ig::getitem(it->second, "template")));
    lines.push_back("- your version: ");
    lines.push_back("");
  }
  return vove::join(lines, "\n") + "\n";
}

int main(const std::vector<std::string>& args) {
  const Hooks hooks = load_hooks();
  vove::Parser p;
  p.prog = "swipe";
  p.description = "Rank collected X posts by outlier multiple.";
  master::input_arg(p, "TSV from pull, or - for stdin");
  vove::Arg& mp = p.opt({"--min-posts"}).def(5);
  mp.type = "int";
  mp.help = "posts needed per account to trust its median (default 5)";
  p.opt({"--out"}).help = "also write the swipe file as markdown here";
  p.opt({"--json"}).store_true();
  const Val a = vove::parse_args(p, args);
  const std::string src = vove::S(a, "input");
  const std::string out = vove::S(a, "out");
  // Checked before anything is read or written, so a run whose output is its own input stops with
  // exit code 2 and the sheet untouched.
  if (ig_swipe::out_is_input(out, src)) return 2;
  const std::vector<Val> rows = read_rows(src);
  if (rows.empty()) {
    vove::eprint("no usable rows. Fill in the views (or likes) column first.");
    return 2;
  }
  const int64_t min_posts = vove::to_int(vove::get(a, "min_posts"));
  const Val result = analyse(rows, min_posts, hooks);
  // Rows were read, but no account had a baseline. Nothing can be ranked, so neither the report
  // nor the Markdown file is produced.
  if (vove::get(result, "posts").l->empty()) {
    vove::eprint("every account had fewer than " + std::to_string(min_posts) +
                 " posts. Collect each account's last 10-15 posts, in order, and run it again.");
    return 2;
  }
  if (!hooks.found) vove::eprint("note: ../x-post/hookscore not found, formulas not named.");
  if (vove::B(a, "json")) {
    yt::print_json(result, 2, true);
  } else {
    render(result);
  }
  // The Markdown file is written after the report and does not depend on --json, so one run can
  // give both.
  if (!out.empty()) ig_swipe::write_swipe_file(out, to_markdown(result, hooks));
  return 0;
}

}  // namespace vevazizov::x_swipe

VEVAZIZOV_REG(reg_x_swipe, "x-viral/swipe", vevazizov::x_swipe::main);
