// x-audit/audit: an X analytics export read into posts, replies set aside,
// noise left out, the rest ranked by engagement rate, and the format levers
// that go with a clearly higher or lower rate.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/csv.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace vevazizov::x_audit {

using vove::PyErr;
using vove::Val;

// Turns an analytics export into an audit of what goes with a high or low engagement rate. main
// reads the CSV into Post values, drops rows without impressions, and has derive fill in the rates
// and labels. It then splits replies from posts, applies an impressions floor, ranks what is left,
// and compares groups within it by formula, length, format and weekday. The Audit holds pointers
// into the vector of posts, so that vector must not grow or move once the split begins. The result
// is printed as a report or as JSON.
const char* const TCO = "https?://t\\.co/\\S+|https?://\\S+";
const char* const month_abbr[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// Zero for a metric that is absent or could not be read, so sums and rates can use it without
// testing. A NaN cell passes through as NaN.
double num_or_zero(const Post& p, const std::string& name) {
  auto it = p.nums.find(name);
  return it != p.nums.end() && it->second && *it->second != 0 ? *it->second : 0.0;
}

// Dereferences without a test. This relies on main keeping only posts whose impressions were read
// and are not zero.
double impressions(const Post* p) { return *p->nums.at("impressions"); }

// Both ends of the third band are inclusive: 280 gives "200-280" and 281 gives "long (280+)".
std::string length_band(size_t n) {
  if (n < 100) return "under 100";
  if (n < 200) return "100-199";
  if (n <= 280) return "200-280";
  return "long (280+)";
}

// Fills the computed members of a post. Impressions must be present and nonzero, since each rate
// divides by them. With 1000 impressions, 30 likes, 5 replies and 5 reposts and no engagements
// cell, er is 40 / 1000 = 0.04 and replies_1k is 5.
void derive(Post& p, const std::optional<std::vector<ig_swipe::Formula>>& formulas) {
  const double imp = *p.nums["impressions"];
  double engaged;
  // Tests whether the cell was read, not its value: a reported total of 0 is used as it is, and
  // the sum of parts is only for a missing total.
  if (p.nums["engagements"]) {
    engaged = *p.nums["engagements"];
  } else {
    std::vector<double> parts;
    for (const char* n : {"likes", "replies", "reposts", "bookmarks", "shares"}) parts.push_back(num_or_zero(p, n));
    engaged = master::py_sum(parts);
  }
  p.er = engaged / imp;
  p.replies_1k = num_or_zero(p, "replies") * 1000 / imp;
  p.shares_1k = (num_or_zero(p, "reposts") + num_or_zero(p, "shares")) * 1000 / imp;
  p.bookmarks_1k = num_or_zero(p, "bookmarks") * 1000 / imp;
  p.follows_1k = num_or_zero(p, "follows") * 1000 / imp;
  if (formulas) {
    p.hook = vevazizov::xs::first_line(p.text);
    p.formula = ig_swipe::classify(p.hook, formulas).second;
  } else {
    const std::string s = vove::strip(p.text);
    // The empty check guards the [0], and stripping first means a leading blank line is not taken
    // as the hook.
    p.hook = s.empty() ? "" : vove::splitlines(s)[0];
    p.formula = Val("unclassified");
  }
  const vove::re::Regex& tco = vove::re::compile(TCO);
  p.length = length_band(vove::cplen(vove::strip(tco.sub("", p.text))));
  p.has_tco = tco.search(vove::to_u32(p.text)).matched ? "has a link or media" : "text only";
  // Stays unset when the date could not be read.
  if (p.dt) p.weekday = weekday(*p.dt);
}

// Ascending, a NaN after every number (the ranking, descending, also puts a
// NaN last), so that the order never depends on how a sort meets an
// unordered value.
bool nan_last_less(double a, double b) {
  // True only when a is a number and b is NaN. Two NaNs compare as equal, which keeps this a valid
  // ordering for the sort.
  if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
  return a < b;
}

// Finds the earliest and latest dated post in one pass, skipping undated ones; with one dated post
// both ends are the same day. dt_less throws when one date carries a UTC offset and another does
// not.
std::string span_of(const std::vector<const Post*>& posts) {
  const DT* first = nullptr;
  const DT* last = nullptr;
  for (const Post* p : posts) {
    if (!p->dt) continue;
    if (!first) {
      first = last = &*p->dt;
      continue;
    }
    if (dt_less(*p->dt, *first)) first = &*p->dt;
    if (dt_less(*last, *p->dt)) last = &*p->dt;
  }
  if (!first) return "dates unread";
  char buf[64];
  snprintf(buf, sizeof buf, "%s %02lld - %s %02lld", month_abbr[first->month - 1], (long long)first->day,
           month_abbr[last->month - 1], (long long)last->day);
  return buf;
}

}  // namespace

// Returns 0 on success and 2, with a message on stderr, when the export holds nothing to audit or
// lacks a needed column.
int main(const std::vector<std::string>& args) {
  // The library is read before anything else; an unusable one means no
  // formulas, never a failed audit.
  std::optional<std::vector<ig_swipe::Formula>> formulas;
  try {
    formulas = x_hook::formulas();
  } catch (const std::exception&) {
    formulas.reset();
  }
  vove::Parser parser;
  parser.prog = "audit";
  parser.description = "Audit an X analytics export.";
  parser.pos("input").help = "CSV export";
  vove::Arg& min = parser.opt({"--min-impressions"});
  min.type = "int";
  min.help = "ignore posts under this many impressions when ranking (default: 10th percentile, min 50)";
  parser.opt({"--json"}).store_true();
  const Val a = vove::parse_args(parser, args);

  std::string text = vove::read_text_utf8(vove::S(a, "input"));
  // A byte order mark is not part of the CSV; left in, it would sit in front of the first header
  // cell.
  if (text.compare(0, 3, "\xef\xbb\xbf") == 0) text.erase(0, 3);
  const std::vector<std::vector<std::string>> rows = vove::csv_rows(text, ',');
  const ColumnMap cols = rows.empty() ? ColumnMap() : map_columns(rows[0]);
  // Gives an empty string both for a field with no column and for a row too short to reach it, so
  // uneven rows do not read past their end.
  auto cell = [&](const std::vector<std::string>& row, const std::string& field) -> std::string {
    for (const auto& [f, idx] : cols)
      if (f == field) return size_t(idx) < row.size() ? row[size_t(idx)] : "";
    return "";
  };
  std::vector<Post> all;
  for (size_t r = 1; r < rows.size(); ++r) {
    Post p;
    // Every name in NUMS gets an entry, empty if the cell was unreadable, which is why later
    // lookups by at() find their key.
    for (const std::string n : NUMS) p.nums[n] = to_num(cell(rows[r], n));
    p.text = cell(rows[r], "text");
    p.link = cell(rows[r], "link");
    p.dt = read_date(cell(rows[r], "date"));
    // Rows with missing, unreadable or zero impressions are left out here, before derive divides
    // by the value.
    if (p.nums["impressions"] && *p.nums["impressions"] != 0) all.push_back(std::move(p));
  }
  if (all.empty()) {
    vove::eprint("no rows with impressions. Is this the content export (one row per post)?");
    return 2;
  }
  std::vector<std::string> missing;
  for (const char* need : {"text", "impressions"}) {
    bool found = false;
    for (const auto& [f, idx] : cols) found = found || f == need;
    if (!found) missing.push_back(need);
  }
  if (!missing.empty()) {
    vove::eprint("could not find column(s): " + vove::join(missing, ", "));
    return 2;
  }
  for (Post& p : all) derive(p, formulas);

  Audit au;
  for (const Post& p : all) {
    const std::string s = master::lstrip_ws(p.text);
    (!s.empty() && s[0] == '@' ? au.replies : au.posts).push_back(&p);
  }
  if (au.posts.empty()) {
    vove::eprint("every row is a reply. Nothing to audit as posts.");
    return 2;
  }
  Val floor_v;
  const Val given = vove::get(a, "min_impressions");
  if (!given.is_none()) {
    floor_v = given;
  } else {
    std::vector<double> imps;
    for (const Post* p : au.posts) imps.push_back(impressions(p));
    std::stable_sort(imps.begin(), imps.end(), nan_last_less);
    // The value a tenth of the way up the ascending list: with 25 posts the index is 2, the third
    // lowest. posts is not empty here, so index 0 exists even for a short list.
    const double v = imps[imps.size() / 10];
    // The percentile is used only with ten or more posts and only above 50; otherwise the floor is
    // 50. A value given on the command line skips both rules.
    floor_v = imps.size() >= 10 && v > 50 ? Val(v) : Val(50);
  }
  au.floor = floor_v.num();
  for (const Post* p : au.posts)
    if (impressions(p) >= au.floor) au.ranked.push_back(p);
  std::stable_sort(au.ranked.begin(), au.ranked.end(),
                   [](const Post* x, const Post* y) {
                     // Puts NaN rates last. A bare > would call NaN equal to every number, which
                     // is not a consistent ordering for a sort.
                     if (std::isnan(x->er) || std::isnan(y->er)) return !std::isnan(x->er) && std::isnan(y->er);
                     return x->er > y->er;
                   });
  for (const auto& [key, label] : std::vector<std::pair<std::string, std::string>>{
           {"formula", "hook formula"}, {"length", "length"}, {"has_tco", "format"}})
    for (Finding& f : findings(au.ranked, key, label)) au.levers.push_back(std::move(f));
  std::stable_sort(au.levers.begin(), au.levers.end(), [](const Finding& x, const Finding& y) {
    // Weighs distance from a ratio of 1 by group size, capped at 10 so large groups do not drown
    // the effect. Ratio 0.7 over 30 posts gives -3 and ratio 1.5 over 4 posts gives -2; ascending
    // order puts the first one on top.
    auto key = [](const Finding& f) { return -std::fabs(f.ratio - 1) * double(std::min<int64_t>(f.n, 10)); };
    return key(x) < key(y);
  });
  au.days = findings(au.ranked, "weekday", "day of week");
  // Covers all posts, including those under the floor.
  au.span = span_of(au.posts);

  if (!vove::B(a, "json")) {
    print_report(au);
    return 0;
  }
  Val ranked = Val::list(), levers = Val::list(), days = Val::list();
  for (const Post* p : au.ranked) ranked.l->push_back(post_val(*p));
  for (const Finding& f : au.levers) levers.l->push_back(finding_val(f));
  for (const Finding& f : au.days) days.l->push_back(finding_val(f));
  yt::print_json(yt::dict_of({{"posts", int64_t(au.posts.size())},
                              {"replies_set_aside", int64_t(au.replies.size())},
                              {"floor", floor_v},
                              {"ranked", ranked},
                              {"findings", levers},
                              {"day_of_week", days}}),
                 2, true);
  return 0;
}

}  // namespace vevazizov::x_audit

VEVAZIZOV_REG(reg_audit, "x-audit/audit", vevazizov::x_audit::main);
