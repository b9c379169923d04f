// The competitor table: each rival's counts of the low-review themes, its weak
// point under the gap rule or the most-mentioned rule, and the record that
// compare writes as competitors.json. Pure: no file, no clock, no output.
#include <cmath>

#include "runtime/datetime.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_scout {

namespace {

// Gaps closer than this count as equal, so that two themes whose shares come
// out the same through different divisions tie instead of flipping on the
// last bit of a double.
constexpr double kTie = 1e-9;

// The first theme whose count beats every count before it; none when there
// are no themes or every count is 0.
std::optional<size_t> most_mentioned(const Stats& st) {
  std::optional<size_t> top;
  for (size_t i = 0; i < st.counts.size(); ++i)
    if (!top || st.counts[i] > st.counts[*top]) top = i;
  if (top && st.counts[*top] <= 0) return std::nullopt;
  return top;
}

double share_of(long long count, long long low) { return static_cast<double>(count) * 100.0 / static_cast<double>(low); }

}  // namespace

std::string stars_word(long long n) { return n == 1 ? "1-star" : "1-" + std::to_string(n) + " star"; }

std::vector<Weak> weak_points(const std::vector<Stats>& stats, const std::string& by) {
  std::vector<Weak> out;
  long long all_low = 0;
  for (const Stats& st : stats) all_low += st.low_reviews;
  for (size_t k = 0; k < stats.size(); ++k) {
    const Stats& st = stats[k];
    const Weak plain{most_mentioned(st), "most mentioned", std::nullopt};
    if (stats.size() < 2 || by == "count" || st.low_reviews == 0) {
      out.push_back(plain);
      continue;
    }
    const long long others_low = all_low - st.low_reviews;
    std::optional<size_t> best;
    double best_gap = 0.0;
    for (size_t i = 0; i < st.counts.size(); ++i) {
      // One low review alone never makes a weak point, nor a theme under 5%.
      if (st.counts[i] < 2) continue;
      const double share = share_of(st.counts[i], st.low_reviews);
      if (vove::round_n(share, 1) < 5.0) continue;
      long long others = 0;
      for (size_t j = 0; j < stats.size(); ++j)
        if (j != k) others += stats[j].counts[i];
      const double other_share = others_low == 0 ? 0.0 : share_of(others, others_low);
      const double gap = share - other_share;
      if (!best || gap > best_gap + kTie ||
          (std::fabs(gap - best_gap) <= kTie && st.counts[i] > st.counts[*best])) {
        best = i;
        best_gap = gap;
      }
    }
    if (best && best_gap > 0)
      out.push_back(Weak{best, "sets it apart", vove::round_n(best_gap, 1)});
    else
      out.push_back(plain);
  }
  return out;
}

vove::Val build_competitors(const std::vector<vove::Val>& apps, const std::vector<Rule>& rules, long long low,
                            const std::string& by, long long today) {
  std::vector<Stats> stats;
  for (const vove::Val& doc : apps) stats.push_back(app_summary(doc, rules, low));
  const std::vector<Weak> weak = weak_points(stats, by);
  vove::Val entries = vove::Val::list();
  for (size_t k = 0; k < stats.size(); ++k) {
    const Stats& st = stats[k];
    const Weak& w = weak[k];
    const std::optional<size_t> top = most_mentioned(st);
    const long long count = w.theme ? st.counts[*w.theme] : 0;
    const double share = w.theme && st.low_reviews ? vove::round_n(share_of(count, st.low_reviews), 1) : 0.0;
    const std::string line =
        w.theme ? std::to_string(count) + " of " + std::to_string(st.low_reviews) + " recent " + stars_word(low) +
                      " reviews mention " + vove::pystr(rules[*w.theme].label)
                : "no theme matched";
    entries.l->push_back(seed::obj({
        {"name", st.name},
        {"app_name", st.app_name},
        {"app_id", st.app_id},
        {"rating", st.rating},
        {"ratings", st.ratings},
        {"reviews_read", vove::Val(st.reviews_read)},
        {"low_reviews", vove::Val(st.low_reviews)},
        {"themes", counts_val(st, rules)},
        {"top_theme", w.theme ? vove::Val(rules[*w.theme].key) : vove::Val()},
        {"weak_point", w.theme ? rules[*w.theme].label : vove::Val()},
        {"weak_point_count", vove::Val(count)},
        {"weak_point_share", vove::Val(share)},
        {"weak_point_rule", vove::Val(w.rule)},
        {"gap_points", w.gap ? vove::Val(*w.gap) : vove::Val()},
        {"most_mentioned", top ? vove::Val(rules[*top].key) : vove::Val()},
        {"weak_point_line", vove::Val(line)},
        {"examples", w.theme ? examples_of(st.hits[*w.theme], 3) : vove::Val::list()},
        {"reviews_from", st.reviews_from},
        {"reviews_to", st.reviews_to},
        {"fetched", st.fetched},
        {"source", st.source},
    }));
  }
  vove::Val labels = vove::Val::dict();
  for (const Rule& r : rules) labels.d->set(r.key, r.label);
  return seed::obj({{"created_by", vove::Val("radi-dazer")},
                    {"generated", vove::Val(vove::date_iso(today))},
                    {"low_stars", vove::Val(low)},
                    {"weak_point_by", vove::Val(by == "count" || apps.size() < 2 ? "count" : "gap")},
                    {"theme_labels", labels},
                    {"apps", entries}});
}

}  // namespace vevazizov::seed_scout
