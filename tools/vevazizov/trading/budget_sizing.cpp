// Budget sizing: the weights are normalised, split under a per-stock cap,
// rounded to whole units (and whole shares), and slices under the minimum
// order are dropped one at a time until every slice is big enough.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "runtime/pysum.h"
#include "runtime/argparse.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/budget.h"

namespace vevazizov::trader_budget {

using vove::Val;

namespace {

// A count from a double that may be out of range: clamped rather than cast
// into undefined behaviour.
int64_t to_count(double x) {
  // NaN is the one value that differs from itself, so this test turns it into a count of 0. The
  // comparisons below would both be false for NaN and let it reach the cast.
  if (!(x == x)) return 0;
  if (x >= 9.0e18) return INT64_C(9000000000000000000);
  if (x <= -9.0e18) return -INT64_C(9000000000000000000);
  return (int64_t)x;
}

// Whole shares need a price that can buy something.
bool usable_price(double p) { return std::isfinite(p) && p > 0; }

// Tells a ticker that is absent from one stored with 0.0; oget returns 0.0 for both unless its
// found flag is used.
bool has_key(const vove::ODict& d, const std::string& key) {
  for (const auto& kv : d.items)
    if (kv.first == key) return true;
  return false;
}

}  // namespace

void budget_option(vove::Parser& p) {
  vove::Arg& budget = p.opt({"--budget"});
  budget.type = "float";
  budget.help = "override the budget in the config";
}

// The value reaches normalise through size: 0 or no option keeps every weight, and a negative N
// drops that many from the small end instead.
void top_option(vove::Parser& p) {
  vove::Arg& top = p.opt({"--top"});
  top.type = "int";
  top.help = "keep only the N biggest weights";
}

// With nargs "?" the option has three states: absent, bare (which takes the constant path below),
// and followed by a path of the user's own.
void write_option(vove::Parser& p, const char* help) {
  vove::Arg& w = p.opt({"--write"});
  w.nargs = "?";
  w.cnst("trader/orders.json");
  w.metavar = "PATH";
  w.metavar_set = true;
  w.help = help;
}

// The --whole-shares flag can only switch whole shares on. When it is not given, whole stays unset
// and size falls back to the config's "fractional" setting. A missing --top becomes 0, which
// normalise reads as no limit.
Val size_from_args(const std::vector<Row>& rows, const Val& config, const vove::ODict& prices, const Val& args) {
  std::optional<double> budget;
  if (!vove::get(args, "budget").is_none()) budget = vove::get(args, "budget").num();
  int64_t top = vove::get(args, "top").is_none() ? 0 : vove::get(args, "top").i;
  std::optional<bool> whole;
  if (vove::B(args, "whole_shares")) whole = true;
  return size(rows, config, budget, prices, whole, vove::B(args, "cents"), top);
}

// Rounds by way of the two-decimal text, so the result is the double that the printed amount
// parses back to. Infinities and NaN are returned unchanged, since they have no such text.
double round2(double x) {
  if (!std::isfinite(x)) return x;
  return std::strtod(vove::fmt_f(x, 2).c_str(), nullptr);
}

double fsum(const std::vector<double>& xs) { return vove::py_sum(xs); }

// A missing key gives 0.0, which callers here use as "no dollars" or "no price". Pass found when
// the difference between absent and zero matters.
double oget(const vove::ODict& d, const std::string& key, bool* found) {
  for (const auto& kv : d.items)
    if (kv.first == key) {
      if (found) *found = true;
      return kv.second;
    }
  if (found) *found = false;
  return 0.0;
}

std::string num_(double x) {
  if (std::isfinite(x)) x = round2(x);
  double r = std::nearbyint(x);
  if (std::fabs(x - r) < 0.005 && std::fabs(r) < 9.0e18) return std::to_string((long long)r);
  return vove::fmt_f(x, 2);
}

// Filters, ranks and rescales the weights. Every row removed here is added to dropped with its
// reason, so the caller can report it. The result is ordered from heaviest to lightest, and size
// relies on that order when it breaks ties.
std::vector<Row> normalise(const std::vector<Row>& rows, const Val& blocked_val, int64_t top,
                           std::vector<Dropped>& dropped) {
  std::set<std::string> blocked = blocked_set(blocked_val);
  std::set<std::string> seen;
  std::vector<Row> kept;
  for (const Row& r : rows) {
    // The duplicate test runs before the blocked and weight tests, so a ticker listed twice is an
    // error even when both rows would have been dropped. Later steps look tickers up by name and
    // need them to be unique.
    if (seen.count(r.ticker)) throw SizeError(r.ticker + " is listed twice in the weights");
    seen.insert(r.ticker);
    if (blocked.count(r.ticker))
      dropped.push_back({r.ticker, "on your blocked list"});
    else if (r.weight <= 0)
      dropped.push_back({r.ticker, "weight is zero or negative"});
    else
      kept.push_back(r);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Row& a, const Row& b) { return a.weight > b.weight; });
  if (top != 0) {
    int64_t n = (int64_t)kept.size();
    // With five rows, a top of 3 keeps the first three, and a top of -2 also keeps three by
    // cutting two from the end. The result stays between 0 and n, so the resize below can only
    // shrink the list.
    int64_t keep = top > 0 ? std::min(top, n) : std::max<int64_t>(0, n + top);
    for (int64_t i = keep; i < n; i++) dropped.push_back({kept[i].ticker, "outside the top " + std::to_string(top)});
    kept.resize(keep);
  }
  std::vector<double> ws;
  for (const Row& r : kept) ws.push_back(r.weight);
  double total = fsum(ws);
  for (Row& r : kept) {
    // The given weight is saved before scaling because size rescales from source_weight each time
    // a row is dropped. Weights of 30 and 10 become 75 and 25 percent here.
    r.source_weight = r.weight;
    r.weight = total != 0 ? r.weight * 100 / total : 0;
  }
  return kept;
}

// Splits the money by weight and moves whatever exceeds the cap to the other rows. With 900 to
// invest, a cap of 250 and weights 40, 20, 20, 20, the first trial gives 360 and three times 180.
// The first row is fixed at 250 and the other 650 is split again, about 216.67 each. If every row
// reaches the cap, the rest stays unallocated. The capped set must come in empty.
vove::ODict allocate(const std::vector<Row>& rows, double investable, double cap, std::set<std::string>& capped) {
  std::vector<Row> remaining = rows;
  double left = investable;
  vove::ODict alloc;
  // The small tolerance keeps floating-point noise from marking a slice that sits exactly on the
  // cap as capped.
  double threshold = cap + 1e-9;
  while (!remaining.empty()) {
    std::vector<double> ws;
    for (const Row& r : remaining) ws.push_back(r.weight);
    double total = fsum(ws);
    std::vector<double> trial;
    for (const Row& r : remaining) trial.push_back(r.weight * left / total);
    std::vector<std::string> over;
    for (size_t i = 0; i < remaining.size(); i++)
      if (trial[i] > threshold) over.push_back(remaining[i].ticker);
    // Trial amounts are only final in a round where none breaks the cap. Before that they would
    // change as soon as the excess is shared out again.
    if (over.empty()) {
      for (size_t i = 0; i < remaining.size(); i++) alloc[remaining[i].ticker] = trial[i];
      break;
    }
    // Each round that gets here takes at least one row out of remaining, which is why the loop
    // ends.
    for (const std::string& t : over) {
      alloc[t] = cap;
      capped.insert(t);
      left -= cap;
    }
    std::vector<Row> next;
    for (const Row& r : remaining)
      if (!capped.count(r.ticker)) next.push_back(r);
    remaining = next;
    if (left <= 1e-9) {
      // Rows with nothing left to share still get an explicit zero, so every ticker has an entry
      // for the rounding step.
      for (const Row& r : remaining) alloc[r.ticker] = 0.0;
      break;
    }
  }
  return alloc;
}

// Turns dollars into whole units, then moves single units around until they add up to the whole
// units in the total. In the example of 250 and three slices of 216.67 with a unit of 1, rounding
// gives 250 + 3 x 217 = 901 against a target of 900. The first uncapped ticker in order then goes
// down to 216.
vove::ODict round_to_unit(const vove::ODict& alloc, const std::set<std::string>& capped,
                          const std::vector<std::string>& order, double cap, double unit) {
  // Rounded down so that a capped slice never goes above the cap. The 1e-9 saves a unit when the
  // division lands just under a whole number.
  int64_t cap_units = to_count(std::floor(cap / unit + 1e-9));
  double total = fsum(alloc.values());
  std::vector<std::pair<std::string, int64_t>> counts;
  for (const auto& [t, v] : alloc.items)
    counts.emplace_back(t, capped.count(t) ? cap_units : to_count(std::floor(v / unit + 0.5 + 1e-9)));
  int64_t used = 0;
  for (const auto& c : counts) used += c.second;
  // Positive means units still to hand out, negative means units to take back.
  int64_t diff = to_count(std::floor(total / unit + 1e-9)) - used;
  std::vector<std::string> adjustable;
  // Capped tickers stay at the cap; only the others absorb the rounding difference, starting with
  // the first in order.
  for (const std::string& t : order)
    if (!capped.count(t)) adjustable.push_back(t);
  for (int passes = 0; diff != 0 && !adjustable.empty() && passes < 100000; passes++) {
    bool changed = false;
    for (const std::string& t : adjustable) {
      if (diff == 0) break;
      // Each ticker in order must have an entry in alloc. A mismatch between the two is a
      // programming error, hence the logic_error.
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == t; });
      if (it == counts.end()) throw std::logic_error("ticker");
      if (diff < 0 && it->second > 0) {
        it->second--;
        diff++;
        changed = true;
      } else if (diff > 0 && it->second < cap_units) {
        it->second++;
        diff--;
        changed = true;
      }
    }
    // A full pass without a change means every adjustable slice is already at its limit, zero or
    // the cap, so the difference that remains cannot be placed.
    if (!changed) break;
  }
  vove::ODict out;
  for (const auto& [t, n] : counts) out[t] = round2((double)n * unit);
  return out;
}

// Buys the whole shares each slice can pay for, then spends the leftover one share at a time on
// the ticker furthest below its slice. Slices of 500 and 400 at prices 150 and 90 start with 3 and
// 4 shares and leave 90. Another share at 150 does not fit, so the second ticker gets a fifth,
// provided the cap allows 450.
std::map<std::string, int64_t> whole_shares(const vove::ODict& alloc, const vove::ODict& prices,
                                            const std::vector<std::string>& order, double cap, double total) {
  std::map<std::string, int64_t> counts;
  for (const std::string& t : order) {
    double v = oget(alloc, t), p = oget(prices, t);
    counts[t] = (has_key(alloc, t) && v > 0 && usable_price(p)) ? to_count(std::floor(v / p + 1e-9)) : 0;
  }
  std::vector<double> parts;
  for (const std::string& t : order) parts.push_back((double)counts[t] * oget(prices, t));
  double left = total - fsum(parts);
  for (;;) {
    const std::string* best = nullptr;
    double best_gap = 0;
    for (const std::string& t : order) {
      double p = oget(prices, t);
      // Only a positive finite price can end this loop (the caller refuses
      // any other); it is tested again so that no input can spin it forever.
      if (!usable_price(p)) continue;
      // One more share must fit both the leftover cash and the ticker's own cap.
      if (!(p <= left + 1e-9 && (double)(counts[t] + 1) * p <= cap + 1e-9)) continue;
      double gap = oget(alloc, t) - (double)counts[t] * p;
      // A later ticker must beat the best gap by more than the tolerance, so near ties stay with
      // the one earlier in order.
      if (!best || gap > best_gap + 1e-9) {
        best = &t;
        best_gap = gap;
      }
    }
    if (!best) break;
    counts[*best]++;
    left -= oget(prices, *best);
  }
  return counts;
}

// Checks the settings, normalises the weights, then repeats the whole split until no slice is
// under the minimum order. Settings or weights that cannot give a plan throw SizeError; rows left
// out along the way are reported under "dropped".
Val size(const std::vector<Row>& rows, const Val& config, std::optional<double> budget_override,
         const vove::ODict& prices, std::optional<bool> whole_override, bool cents, int64_t top) {
  double budget = budget_override ? *budget_override : vove::to_float(vove::orv(vove::dget(config, "budget"), Val(0)));
  // A NaN or infinite budget is no budget: it would size orders of "nan".
  if (!(budget > 0) || !std::isfinite(budget))
    throw SizeError("no budget: pass --budget or set \"budget\" in trader/config.json");
  double cbp = vove::to_float(vove::dget(config, "cash_buffer_pct", Val(10)));
  double mpp = vove::to_float(vove::dget(config, "max_position_pct", Val(25)));
  double min_order = vove::to_float(vove::orv(vove::dget(config, "min_order_usd", Val(5)), Val(0)));
  // Written as a negated range so that NaN, which fails every comparison, is refused as well.
  if (!(0 <= cbp && cbp < 100)) throw SizeError("cash_buffer_pct must be between 0 and 100");
  if (!(0 < mpp && mpp <= 100)) throw SizeError("max_position_pct must be above 0 and at most 100");
  bool whole = whole_override ? *whole_override : !vove::truthy(vove::dget(config, "fractional", Val(true)));
  std::vector<Dropped> dropped;
  std::vector<Row> kept = normalise(rows, vove::dget(config, "blocked"), top, dropped);
  if (kept.empty()) throw SizeError("nothing to size: no weights left after the blocked list");
  // The buffer is rounded first and the rest is found by subtraction, so the two add up to the
  // budget in cents. The cap is a share of the full budget, not of what is left after the buffer:
  // 1000 with 10 and 25 percent gives 100, 900 and 250.
  double cash_buffer = round2(budget * cbp / 100);
  double investable = round2(budget - cash_buffer);
  double cap = round2(budget * mpp / 100);
  // Whole shares need cent units because share costs seldom fall on whole dollars.
  double unit = (cents || whole) ? 0.01 : 1.0;
  if (whole) {
    // All missing prices are collected first so that one message names every ticker.
    std::vector<std::string> missing;
    for (const Row& r : kept)
      if (!usable_price(oget(prices, r.ticker))) missing.push_back(r.ticker);
    if (!missing.empty())
      throw SizeError("whole shares need a price for: " + vove::join(missing, ", ") +
                      " (add them to trader/prices.json, e.g. with trader-alerts: alerts quote " + vove::join(missing, " ") +
                      " --write)");
  }
  std::vector<Row> active;
  std::set<std::string> capped;
  vove::ODict alloc;
  std::map<std::string, int64_t> shares;
  // One row leaves per pass and everything is recomputed from kept, because the freed money can
  // lift other small slices over the minimum. Dropping all small rows at once could lose some that
  // would have fitted.
  for (;;) {
    active = kept;
    std::vector<double> sws;
    for (const Row& r : active) sws.push_back(r.source_weight);
    double total = fsum(sws);
    for (Row& r : active) r.weight = r.source_weight * 100 / total;
    // allocate leaves out any ticker already in this set when it builds its next round, so marks
    // from an earlier pass would make it skip rows without giving them an amount.
    capped.clear();
    alloc = allocate(active, investable, cap, capped);
    std::vector<Row> by_dollars = active;
    // The largest slices come first, so they take the rounding differences first. Equal slices
    // keep the order by weight from normalise.
    std::stable_sort(by_dollars.begin(), by_dollars.end(),
                     [&](const Row& a, const Row& b) { return oget(alloc, a.ticker) > oget(alloc, b.ticker); });
    std::vector<std::string> order;
    for (const Row& r : by_dollars) order.push_back(r.ticker);
    alloc = round_to_unit(alloc, capped, order, cap, unit);
    shares.clear();
    if (whole) {
      shares = whole_shares(alloc, prices, order, cap, fsum(alloc.values()));
      vove::ODict costs;
      // From here on alloc holds what the shares really cost, so the minimum-order test and the
      // reported dollars use money that is spent, not the planned slice.
      for (const std::string& t : order) costs[t] = round2((double)shares[t] * oget(prices, t));
      alloc = costs;
    }
    std::vector<const Row*> under;
    for (const Row& r : active)
      if (oget(alloc, r.ticker) < min_order - 1e-9) under.push_back(&r);
    if (under.empty()) break;
    // The smallest original weight goes first; equal weights are settled by the alphabetically
    // first ticker, so the outcome does not depend on row order.
    const Row* drop = under[0];
    for (const Row* r : under)
      if (r->source_weight < drop->source_weight ||
          (r->source_weight == drop->source_weight && r->ticker < drop->ticker))
        drop = r;
    std::string reason;
    double price = oget(prices, drop->ticker);
    if (whole && shares[drop->ticker] == 0 && price > 0)
      reason = "one share costs $" + num_(price) + ", more than its slice; it cannot be bought in whole shares";
    else
      reason = "its slice ($" + num_(oget(alloc, drop->ticker)) + ") is under your $" + num_(min_order) + " minimum order";
    std::string gone = drop->ticker;
    dropped.push_back({gone, reason});
    std::vector<Row> next;
    for (const Row& r : kept)
      if (r.ticker != gone) next.push_back(r);
    kept = next;
    if (kept.empty()) throw SizeError("every slice is under your minimum order; raise the budget or hold fewer stocks");
  }
  std::vector<Row> final_rows = active;
  std::stable_sort(final_rows.begin(), final_rows.end(), [](const Row& a, const Row& b) { return a.weight > b.weight; });
  Val positions = Val::list();
  std::vector<double> dollars;
  for (const Row& r : final_rows) {
    double d = oget(alloc, r.ticker);
    Val p = Val::dict();
    p.d->set("ticker", r.ticker);
    p.d->set("name", r.name);
    p.d->set("weight", round2(r.weight));
    p.d->set("source_weight", r.source_weight);
    p.d->set("dollars", d);
    p.d->set("capped", capped.count(r.ticker) > 0);
    double price = oget(prices, r.ticker);
    // Without a price, or with a price of zero, the position is reported in dollars only. This
    // also keeps the share division below from dividing by zero.
    if (has_key(prices, r.ticker) && price != 0) {
      p.d->set("price", price);
      if (whole)
        p.d->set("shares", Val((long long)shares[r.ticker]));
      else
        p.d->set("shares", std::strtod(vove::fmt_f(d / price, 4).c_str(), nullptr));
    }
    positions.l->push_back(p);
    dollars.push_back(d);
  }
  double invested = round2(fsum(dollars));
  // Money left over from the cap, the rounding or whole shares. The cash buffer is not part of it.
  double idle = round2(investable - invested);
  Val drops = Val::list();
  for (const Dropped& d : dropped) drops.l->push_back(vove::obj({{"ticker", Val(d.ticker)}, {"reason", Val(d.reason)}}));
  return vove::obj({{"budget", Val(budget)},
                    {"cash_buffer_pct", Val(cbp)},
                    {"cash_buffer", Val(cash_buffer)},
                    {"investable", Val(investable)},
                    {"max_position_pct", Val(mpp)},
                    {"cap", Val(cap)},
                    {"min_order_usd", Val(min_order)},
                    {"whole_shares", Val(whole)},
                    {"positions", positions},
                    {"invested", Val(invested)},
                    {"idle", Val(idle)},
                    {"dropped", drops}});
}

}  // namespace vevazizov::trader_budget
