// One app's theme summary: the reviews documents the user names, the counts
// and dates of each, the newest examples of a theme, the themes report, and
// the themes command.
#include <algorithm>

#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/investors/investors.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_scout {

// Turns reviews documents into theme figures and reports them. docs_for loads one document per
// name, app_summary counts its low reviews through theme_counts and adds the date range and app
// facts, and examples_of picks the newest matches. cmd_themes chains these for one app and ends in
// JSON or the print_themes report, while build_competitors reuses app_summary, counts_val and
// examples_of for several apps. Stats.counts and Stats.hits are indexed by position in the rules
// vector, so the same rules in the same order must go to each step.
void check_stars(long long stars) {
  if (stars < 1 || stars > 3)
    throw ScoutError("--stars is 1, 2 or 3 (the low reviews are the ones at or under it)", 2);
}

// A name that is an existing file is read as a ready document; any other goes to load_app. The
// result keeps the order of names, so a caller can pair the two by index.
std::vector<vove::Val> docs_for(const vove::Val& args, const std::vector<std::string>& names) {
  Source source = source_of(args);
  std::vector<vove::Val> docs;
  for (const std::string& name : names) {
    if (vove::is_file(name)) {
      docs.push_back(read_json(name, "reviews file"));
      continue;
    }
    const std::string folder = seed_investors::seed_dir(args);
    auto [doc, fetched] = load_app(source, name, I(args, "pages"), folder, today_of(args));
    // A document read straight from a named file never gets here, so the write option cannot copy
    // it into the seed folder.
    if (fetched && vove::B(args, "write"))
      write_json(seed::join_path(seed::join_path(folder, "reviews"), vove::pystr(vove::get(doc, "app_id")) + ".json"),
                 doc);
    docs.push_back(doc);
  }
  // Compared by app_id rather than by name, since a file path and an app's name can lead to the
  // same app. A document without app_id raises KeyError here.
  std::vector<vove::Val> ids;
  for (const vove::Val& d : docs) ids.push_back(at(d, "app_id"));
  for (size_t i = 1; i < ids.size(); ++i)
    for (size_t k = 0; k < i; ++k)
      if (same_key(ids[i], ids[k])) throw ScoutError("the same app is in the list twice", 2);
  return docs;
}

// The reviews and app_id are required and raise KeyError through at; the other facts go through
// oget and stay None when absent.
Stats app_summary(const vove::Val& record, const std::vector<Rule>& rules, long long low_stars) {
  const vove::Val reviews = at(record, "reviews");
  Stats st = theme_counts(reviews, rules, low_stars);
  std::vector<vove::Val> dates;
  // The dates come from all reviews, not just the low ones, so the range describes what was read.
  // A missing or empty date is left out, or it could sort to the front and become reviews_from.
  for (const vove::Val& r : seed::items_of(reviews))
    if (vove::truthy(oget(r, "date"))) dates.push_back(at(r, "date"));
  std::stable_sort(dates.begin(), dates.end(), [](const vove::Val& a, const vove::Val& b) { return py_lt(a, b); });
  st.app_id = at(record, "app_id");
  st.name = oget(record, "name");
  st.app_name = oget(record, "app_name");
  st.rating = oget(record, "rating");
  st.ratings = oget(record, "ratings");
  st.source = oget(record, "source");
  if (!dates.empty()) {
    st.reviews_from = dates.front();
    st.reviews_to = dates.back();
  }
  st.fetched = oget(record, "fetched");
  return st;
}

// A theme with no hits still gets its key, with 0, and the keys follow rule order. The counts must
// have come from these same rules, or the index runs past them or pairs wrongly.
vove::Val counts_val(const Stats& stats, const std::vector<Rule>& rules) {
  vove::Val out = vove::Val::dict();
  for (size_t i = 0; i < rules.size(); ++i) out.d->set(rules[i].key, vove::Val(stats.counts[i]));
  return out;
}

// Sorts a copy, so the caller's hits keep their order. The limit follows head: with 5 reviews, 3
// gives the newest 3 and -2 also gives 3, dropping the two oldest.
vove::Val examples_of(const std::vector<vove::Val>& reviews, long long limit) {
  std::vector<vove::Val> sorted = reviews;
  auto first = [](const vove::Val& r) {
    return either(either(oget(r, "updated"), oget(r, "date")), vove::Val(""));
  };
  auto second = [](const vove::Val& r) { return either(oget(r, "id"), vove::Val("")); };
  std::stable_sort(sorted.begin(), sorted.end(), [&](const vove::Val& a, const vove::Val& b) {
    // The arguments to py_lt are swapped to sort newest first. Testing both directions leaves only
    // equal dates for the id to decide, which keeps the order repeatable.
    const vove::Val fa = first(a), fb = first(b);
    if (py_lt(fb, fa)) return true;
    if (py_lt(fa, fb)) return false;
    return py_lt(second(b), second(a));
  });
  vove::Val out = vove::Val::list();
  for (const vove::Val& r : head(sorted, limit)) {
    const vove::Val title = oget(r, "title");
    // The title falls back to empty text, but a missing date stays None. Reviews taken from
    // Stats.hits have already passed the stars conversion in theme_counts, so it does not fail
    // here for them.
    out.l->push_back(seed::obj({{"title", vove::truthy(title) ? title : vove::Val("")},
                                {"date", oget(r, "date")},
                                {"stars", seed::int_val(py_int_val(oget(r, "stars")))}}));
  }
  return out;
}

// Writes the heading first and the rest as one block, both through the control escape because
// names, labels and titles come from outside data.
void print_themes(const Stats& st, const std::vector<Rule>& rules, long long low_stars, long long examples) {
  const std::string stars = low_stars == 1 ? "1 star" : "1 or " + std::to_string(low_stars) + " stars";
  auto date_text = [](const vove::Val& d) { return nice_date(vove::truthy(d) ? d : vove::Val("")); };
  std::string text = vove::pystr(either(st.app_name, st.name)) + " (" + vove::pystr(st.app_id) + "): " +
                     std::to_string(st.low_reviews) + " of the " + std::to_string(st.reviews_read) +
                     " most recent reviews are " + stars + " (" + date_text(st.reviews_from) + " to " +
                     date_text(st.reviews_to) + ")\n";
  vove::out(vove::control_escape_text(text));
  text.clear();
  if (!st.rating.is_none())
    text += "  App Store: " + vove::fmt_f(num_f(st.rating), 1) + " stars from " + fmt_int(st.ratings) + " ratings\n";
  text += "  " + vove::ljust("theme", 28) + " " + vove::rjust("low reviews", 14) + " " + vove::rjust("share", 7) + "\n";
  // Sorts indexes instead of the rules, so that labels, counts and hits still line up. The stable
  // sort keeps rule order on ties: counts 3, 5, 5 give the order 1, 2, 0.
  std::vector<size_t> order(rules.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return st.counts[a] > st.counts[b]; });
  auto row = [&](const std::string& label, long long n) {
    // The share is of low reviews, not of all reviews: 7 of 40 prints 17.5%. The rows may add up
    // to more than 100%, since one review can count under several themes. The test avoids a
    // division by zero.
    const double share = st.low_reviews ? n * 100.0 / static_cast<double>(st.low_reviews) : 0.0;
    return "  " + vove::ljust(label, 28) + " " + vove::rjust(std::to_string(n), 7) + " of " +
           vove::ljust(std::to_string(st.low_reviews), 4) + " " + vove::rjust(vove::fmt_f(vove::round_n(share, 1), 1), 6) +
           "%\n";
  };
  for (size_t i : order) text += row(vove::pystr(rules[i].label), st.counts[i]);
  text += row("(no theme)", st.unthemed);
  // After the sort the first index holds the highest count, so a 0 there means no theme matched
  // and there is nothing to quote.
  if (!order.empty() && st.counts[order[0]] > 0) {
    const size_t top = order[0];
    const std::string label = vove::pystr(rules[top].label);
    text += "Most mentioned: " + label + ", " + std::to_string(st.counts[top]) + " of " +
            std::to_string(st.low_reviews) + " low reviews.\n";
    text += "Examples (" + label + ", newest first):\n";
    const vove::Val ex = examples_of(st.hits[top], examples);
    for (const vove::Val& e : *ex.l) {
      const vove::Val s = vove::get(e, "stars");
      text += "  " + vove::ljust(nice_date(vove::get(e, "date")), 12) + " " + pct_d(s) + " star" + star_s(s) + "  \"" +
              vove::pystr(vove::get(e, "title")) + "\"\n";
    }
  }
  text += "A review can mention several themes. Read the examples before you quote a theme.\n";
  vove::out(vove::control_escape_text(text));
}

// Exit code 0 means a report was written. The text form returns 1 when no review is low enough,
// while the JSON form returns 0 even then, with zero counts.
int cmd_themes(const vove::Val& args) {
  const std::vector<Rule> rules = load_rules(vove::S(args, "rules"));
  const std::vector<vove::Val> docs = docs_for(args, {vove::S(args, "app")});
  const long long stars = I(args, "stars");
  check_stars(stars);
  const Stats st = app_summary(docs[0], rules, stars);
  if (vove::B(args, "json")) {
    // The strict comparison keeps the first of equal counts, as the stable sort in print_themes
    // does, so both forms name the same theme. Counts 4, 6, 6 pick index 1. Starting at -1 lets a
    // count of 0 be taken, and the test on best then turns that into no theme.
    long long best = -1;
    size_t best_i = 0;
    for (size_t i = 0; i < st.counts.size(); ++i)
      if (st.counts[i] > best) {
        best = st.counts[i];
        best_i = i;
      }
    const bool has = best > 0;
    const vove::Val summary =
        seed::obj({{"app_id", st.app_id},
                   {"name", st.name},
                   {"reviews_read", vove::Val(st.reviews_read)},
                   {"low_reviews", vove::Val(st.low_reviews)},
                   {"themes", counts_val(st, rules)},
                   {"unthemed", vove::Val(st.unthemed)},
                   {"most_mentioned", has ? vove::Val(rules[best_i].key) : vove::Val()},
                   {"examples", has ? examples_of(st.hits[best_i], 3) : vove::Val::list()}});
    vove::out(json_text(summary, true));
    return 0;
  }
  if (st.low_reviews > 0) {
    print_themes(st, rules, stars, I(args, "examples"));
    return 0;
  }
  vove::out(vove::control_escape(vove::pystr(vove::get(docs[0], "app_name"))) + " has no reviews at " +
            std::to_string(stars) + " stars or under among the " + std::to_string(st.reviews_read) + " read.\n");
  return 1;
}

}  // namespace vevazizov::seed_scout
