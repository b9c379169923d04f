// Screening every company against the rules, ranking the ones that pass by
// weighted percentiles, and the plain-text report.
#include <algorithm>
#include <cmath>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/screener.h"

namespace vevazizov::trader_screener {

using vove::Val;

namespace {

// Compensated summation: c gathers the low-order part that each addition to s rounds away. For
// 1e16, 1, -1e16 a plain loop gives 0. Here the second step leaves t at 1e16 and puts (1e16 -
// 1e16) + 1 = 1 into c, so the result is 1.
double neumaier(const std::vector<double>& xs) {
  double s = 0.0, c = 0.0;
  for (double x : xs) {
    const double t = s + x;
    // The lost part is worked out from the larger operand, since it is the smaller one whose low
    // digits drop out of t.
    if (std::fabs(s) >= std::fabs(x)) {
      c += (s - t) + x;
    } else {
      c += (x - t) + s;
    }
    s = t;
  }
  // A non-finite c is left out: once s has overflowed to infinity, the subtractions above yield
  // NaN or infinity, and adding that could turn an infinite sum into NaN.
  if (c != 0.0 && std::isfinite(c)) s += c;
  return s;
}

// A missing score compares as 0.0, so the sort in screen has a number for each company and a
// company without a score ties with one that scored zero.
double score_of(const Res& r) { return r.score.is_none() ? 0.0 : r.score.num(); }

// Limits the name to 32 characters of a string or 32 elements of a list, the list being shown by
// its repr. A falsy name gives empty text; any other type throws instead of printing something
// odd.
std::string name_text(const Val& name) {
  if (!vove::truthy(name)) return {};
  if (name.is_str()) return vove::cpslice(name.s, 0, 32);
  if (name.is_list()) {
    std::vector<Val> head(name.l->begin(), name.l->begin() + std::min<std::size_t>(32, name.l->size()));
    return vove::repr(Val::list(std::move(head)));
  }
  throw vove::PyErr("TypeError", std::string("'") + vove::type_name(name) + "' object is not subscriptable");
}

}  // namespace

std::vector<Res> screen(const std::vector<Val>& rows, const Val& rules_doc) {
  const std::vector<Val> rules = vove::iter(vove::get(rules_doc, "rules", Val::list()));
  const Val missing = vove::get(rules_doc, "missing", Val("fail"));
  // Any value but the string "fail" sends undecided rules to skips.
  const bool fail_missing = missing.is_str() && missing.s == "fail";
  std::vector<Res> results;
  results.reserve(rows.size());
  for (const Val& row : rows) {
    Res r;
    r.ticker = vove::S(row, "ticker");
    r.name = vove::get(row, "name");
    r.row = row;
    for (const Val& rule : rules) {
      Verdict v = check(row, rule);
      // An empty v.ok means the rule could not be decided for this row. It then lands in fails or
      // skips depending on fail_missing, and only fails count against the company.
      if (!v.ok) {
        (fail_missing ? r.fails : r.skips).push_back(std::move(v.why));
      } else if (*v.ok) {
        r.passes.push_back(std::move(v.why));
      } else {
        r.fails.push_back(std::move(v.why));
      }
    }
    // Passing means no recorded failure, so a row with nothing but skips passes, and so does each
    // row when the rule list is empty.
    r.ok = r.fails.empty();
    results.push_back(std::move(r));
  }
  // Ranking has to come after every r.ok is set, because it takes only passing rows, and before
  // the sort, which reads the scores.
  rank(results, vove::get(rules_doc, "rank", Val::list()));
  // Passing companies come first, then the higher score, then fewer failures, then the ticker.
  // Rows equal in all four keep their input order because the sort is stable.
  std::stable_sort(results.begin(), results.end(), [](const Res& a, const Res& b) {
    if (a.ok != b.ok) return a.ok;
    const double sa = score_of(a), sb = score_of(b);
    if (sa != sb) return sa > sb;
    if (a.fails.size() != b.fails.size()) return a.fails.size() < b.fails.size();
    return a.ticker < b.ticker;
  });
  return results;
}

// Works in two stages over the passing results: a percentile per metric, then the weighted mean of
// those percentiles. With percentiles 1.0 at weight 2 and 0.5 at weight 1 the score is 2.5 / 3 =
// 0.833. Failing results are left untouched.
void rank(std::vector<Res>& results, const Val& rank_spec) {
  std::vector<Res*> cands;
  for (Res& r : results) {
    if (!r.ok) continue;
    // Cleared so that ranking the same results again does not mix in percentiles from an earlier
    // call.
    r.percentiles.clear();
    cands.push_back(&r);
  }
  const std::vector<Val> entries = iterate(rank_spec);
  // With nothing to rank by, the scores are reset and ranked is not set, so render prints no "not
  // ranked on" line on account of this call.
  if (cands.empty() || entries.empty()) {
    for (Res* r : cands) r->score = Val();
    return;
  }
  std::vector<std::string> metrics;
  for (const Val& entry : entries) {
    const Val metric = item(entry, "metric");
    const std::string m = vove::pystr(metric);
    metrics.push_back(m);
    const Val order = vove::get(entry, "order", Val("desc"));
    const bool desc = order.is_str() && order.s == "desc";
    // Each candidate's value; a non-number (or a value without an order,
    // NaN or infinite) takes no part, so every score stays comparable.
    std::vector<std::pair<Res*, double>> have;
    for (Res* r : cands) {
      // A metric that is not a string cannot name a field, so nobody takes part. Its text is
      // already in metrics and can still be reported as unranked.
      if (!metric.is_str()) break;
      const Val v = vove::get(r->row, metric.s);
      if (!(v.is_int() || v.is_float())) continue;
      const double x = v.num();
      if (!std::isfinite(x)) continue;
      have.emplace_back(r, x);
    }
    if (have.empty()) continue;
    std::vector<double> sorted;
    sorted.reserve(have.size());
    for (const auto& h : have) sorted.push_back(h.second);
    std::sort(sorted.begin(), sorted.end());
    const double n = static_cast<double>(sorted.size());
    for (auto& [r, x] : have) {
      double p = 1.0;
      // A lone value keeps p = 1.0, which also avoids dividing by n - 1 = 0.
      if (sorted.size() > 1) {
        const auto lo = std::lower_bound(sorted.begin(), sorted.end(), x);
        const auto hi = std::upper_bound(sorted.begin(), sorted.end(), x);
        const double below = static_cast<double>(lo - sorted.begin());
        const double equal = static_cast<double>(hi - lo);
        // Equal values share the middle of the places they occupy. Among 10, 20, 20, 30 the value
        // 20 has below = 1 and equal = 2, giving (1 + 0.5) / 3 = 0.5, while 10 gets 0 and 30 gets
        // 1.
        p = (below + 0.5 * (equal - 1)) / (n - 1);
      }
      // Ascending order favours small values, so the scale is turned round: the 10 above would get
      // 1 and the 30 would get 0.
      if (!desc) p = 1 - p;
      p = vove::round_n(p, 3);
      // A metric listed twice keeps one entry, and the later percentile replaces the earlier one.
      // The weights below follow the same rule.
      auto it = std::find_if(r->percentiles.begin(), r->percentiles.end(), [&](const auto& kv) { return kv.first == m; });
      if (it != r->percentiles.end()) {
        it->second = p;
      } else {
        r->percentiles.emplace_back(m, p);
      }
    }
  }
  std::vector<std::pair<std::string, double>> weights;
  for (const Val& entry : entries) {
    const std::string m = vove::pystr(item(entry, "metric"));
    const double w = vove::to_float(vove::get(entry, "weight", Val(1)));
    auto it = std::find_if(weights.begin(), weights.end(), [&](const auto& kv) { return kv.first == m; });
    if (it != weights.end()) {
      it->second = w;
    } else {
      weights.emplace_back(m, w);
    }
  }
  // Both loops build their keys from the same entries with pystr, so each metric that has a
  // percentile finds its weight here.
  auto weight = [&](const std::string& m) {
    for (const auto& kv : weights)
      if (kv.first == m) return kv.second;
    return 0.0;
  };
  for (Res* r : cands) {
    if (r->percentiles.empty()) {
      r->score = Val();
    } else {
      std::vector<double> ws, ps;
      // Only the metrics this candidate has enter both sums, so a missing metric neither adds to
      // the score nor drags it down; it is listed in unranked instead.
      for (const auto& [m, p] : r->percentiles) {
        ws.push_back(weight(m));
        ps.push_back(p * weight(m));
      }
      const double W = neumaier(ws);
      const double S = neumaier(ps);
      // Weights that add up to zero give no score rather than a division by zero.
      r->score = W == 0 ? Val() : Val(vove::round_n(S / W, 3));
    }
    r->unranked.clear();
    for (const std::string& m : metrics) {
      const bool has = std::any_of(r->percentiles.begin(), r->percentiles.end(), [&](const auto& kv) { return kv.first == m; });
      if (!has) r->unranked.push_back(m);
    }
    r->ranked = true;
  }
}

// Gives the end index of a slice that stops at stop, kept within 0 and n. For n = 5, a stop of 3
// gives 3, 9 gives 5, -2 gives 3 and -9 gives 0. A bool counts as 0 or 1.
std::size_t slice_end(std::size_t n, const Val& stop) {
  long long s = 0;
  if (stop.is_bool()) {
    s = stop.b ? 1 : 0;
  } else if (stop.is_int() && stop.s.empty()) {
    s = stop.i;
  } else if (stop.is_int()) {
    // An integer held as text is judged by its sign alone: a negative one selects nothing, any
    // other selects all n.
    return stop.s[0] == '-' ? 0 : n;
  } else {
    throw vove::PyErr("TypeError", "slice indices must be integers or None or have an __index__ method");
  }
  const long long nn = static_cast<long long>(n);
  if (s >= 0) return static_cast<std::size_t>(std::min(s, nn));
  return static_cast<std::size_t>(std::max(nn + s, 0LL));
}

std::string render(const std::vector<Res>& results, const Val& rules_doc, const Val& top, const Val& prices_as_of) {
  std::vector<const Res*> passing, failing;
  for (const Res& r : results) (r.ok ? passing : failing).push_back(&r);
  // A falsy top means no limit.
  const std::size_t shown = vove::truthy(top) ? slice_end(passing.size(), top) : passing.size();
  std::vector<std::string> lines;
  const Val name = vove::get(rules_doc, "name");
  lines.push_back((vove::truthy(name) ? vove::pystr(name) : std::string("screen")) + ": " +
                  std::to_string(passing.size()) + " of " + std::to_string(results.size()) + " companies pass.");
  if (vove::truthy(prices_as_of)) lines.push_back("Prices as of " + vove::pystr(prices_as_of) + ".");
  lines.emplace_back();
  for (std::size_t i = 0; i < shown; ++i) {
    const Res& r = *passing[i];
    std::string line = vove::rjust(std::to_string(i + 1), 2) + ". PASS " + vove::ljust(r.ticker, 6) + " " + name_text(r.name);
    // Scores are kept to three decimals but printed with two, so companies that look tied here may
    // still have been ordered by score.
    if (!r.score.is_none()) line += "  score " + vove::fmt_f(r.score.num(), 2);
    lines.push_back(line);
    for (const std::string& t : r.passes) lines.push_back("        ok    " + t);
    for (const std::string& t : r.skips) lines.push_back("        skip  " + t);
    if (r.ranked && !r.unranked.empty()) lines.push_back("        not ranked on: " + vove::join(r.unranked, ", "));
  }
  // With 12 passing and 10 shown this reports 2 more.
  if (shown < passing.size()) lines.push_back("    ... " + std::to_string(passing.size() - shown) + " more pass");
  if (!failing.empty()) {
    lines.emplace_back();
    // The limit applies to passing companies only; each failing one is listed with all its
    // reasons.
    for (const Res* r : failing) lines.push_back("    FAIL " + vove::ljust(r->ticker, 6) + " " + vove::join(r->fails, "; "));
  }
  lines.emplace_back();
  lines.push_back(
      "A screen is a filter on reported numbers, not a recommendation. Read the filings (/trader-analyst) before "
      "anything goes near /davivo-rorevu.");
  return vove::join(lines, "\n") + "\n";
}

}  // namespace vevazizov::trader_screener
