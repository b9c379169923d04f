// The priced round: the solver with the option-pool shuffle and the SAFE
// conversions, the cap-table rows, the round's JSON, its text table and its
// report.
#include <cmath>
#include <cstdlib>
#include <set>

#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/seed.h"
#include "tools/vevazizov_seed/terms/terms.h"

namespace vevazizov::seed_terms {

namespace {

using vove::Fraction;

// solve_round finds the price at which share counts, SAFE conversions and pool size agree, and
// everything after it only presents its result. All of that arithmetic is in exact fractions;
// shares are cut to whole numbers and money is rounded only on output. cap_table turns the result
// into rows that both round_json and, through render_table, round_lines use, so the JSON and the
// report show the same holdings. Callers must solve first and pass the same holders, pool and
// terms to the later steps.
Fraction F(long long v) { return Fraction(v); }
bool lt(const Fraction& a, const Fraction& b) { return vove::cmp(a, b) < 0; }
bool le(const Fraction& a, const Fraction& b) { return vove::cmp(a, b) <= 0; }
bool is_zero(const Fraction& a) { return a.num.is_zero(); }

// A fraction of a share is not issued: 1234.9 becomes 1234.
vove::BigInt floor_of(const Fraction& x) { return vove::divmod(x.num, x.den).first; }

vove::Val rounded(const Fraction& x, int places) {
  double d = x.to_double();
  // Infinity and NaN skip the trip through text and are passed on as they are.
  if (!std::isfinite(d)) return vove::Val(d);
  return vove::Val(std::strtod(vove::fmt_f(d, places).c_str(), nullptr));
}

}  // namespace

// Price and conversions depend on each other, so the solver guesses which SAFEs convert at their
// cap, solves the round exactly for that guess, and repeats until the resulting price confirms it.
// fd_before must include pool_now, and pre and each discount's complement must not be zero, since
// they divide.
Res solve_round(const vove::BigInt& fd_before, const vove::BigInt& pool_now, const std::vector<Safe>& safes,
                const Fraction& pre, const Fraction& raise, const Fraction& target) {
  const size_t n = safes.size();
  std::vector<bool> at_cap(n);
  // The first guess is that each SAFE with a cap uses it; one without a cap can never enter that
  // mode.
  for (size_t i = 0; i < n; ++i) at_cap[i] = safes[i].cap.has_value();
  const Fraction one = F(1), fd = Fraction(fd_before), pool = Fraction(pool_now);
  // Modes that come back mean the passes cycle: they would never settle, so
  // the round fails at once instead of running up to 2^n passes.
  std::set<std::vector<bool>> seen;
  // There are 2^n possible sets of modes. The test on n also keeps the shift within 64 bits.
  const unsigned long long bound = n < 60 ? (1ULL << n) + 2 : (1ULL << 20);
  Fraction price, pre_shares, safe_base, pool_topup;
  for (unsigned long long pass = 0;; ++pass) {
    if (pass >= bound || !seen.insert(at_cap).second)
      throw TermsError("the SAFE conversion did not settle; check the inputs");
    // Z is the share of safe_base taken by SAFEs at their cap, and Y the share of pre_shares taken
    // by those at the round or discounted price. An investment of 500000 at a cap of 5000000 adds
    // 1/10 to Z.
    Fraction Z = F(0), Y = F(0);
    for (size_t i = 0; i < n; ++i) {
      if (at_cap[i])
        Z += safes[i].investment / *safes[i].cap;
      else
        Y += safes[i].investment / (pre * (one - safes[i].discount));
    }
    // At Z = 1 the capped SAFEs would own everything, and 1 - Z below would be a zero divisor.
    if (!lt(Z, one)) throw TermsError("the SAFEs' caps add up to " + pct(Z) + " of the company");
    // The pool target applies to the company after the round, so it is scaled up to a fraction of
    // the pre-money shares: 10% with 8M pre and 2M new is 0.1 * 10 / 8 = 1/8.
    const Fraction f = target * (pre + raise) / pre;
    const Fraction U = (one - f) - Y / (one - Z);
    // Without a positive U no share count solves the round. As f is not negative, this test also
    // keeps 1 - Z - Y above zero for the branch that adds no pool.
    if (le(U, F(0)))
      throw TermsError("a " + pct(target) + " pool and these SAFEs leave nothing for the existing holders");
    // Solves two equations together: safe_base = fd + Z * safe_base + Y * pre_shares, and
    // pre_shares = safe_base + f * pre_shares - pool. With fd 7000000, no pool, no SAFEs and f =
    // 1/8, pre_shares is 7000000 / (7/8) = 8000000, so the top-up is 1000000.
    pre_shares = (fd / (one - Z) - pool) / U;
    safe_base = (fd + Y * pre_shares) / (one - Z);
    pool_topup = pre_shares - safe_base;
    // A negative top-up means that the present pool already exceeds the target. Pool shares are
    // not taken away, so the round is solved again with no top-up, where safe_base and pre_shares
    // are the same number.
    if (lt(pool_topup, F(0)) || is_zero(target)) {
      pre_shares = fd / (one - Z - Y);
      safe_base = pre_shares;
      pool_topup = F(0);
    }
    price = pre / pre_shares;
    // Each holder gets the lower price, and a tie counts as the cap. With fd 9000000, no pool
    // target, 10M pre and the 5000000 cap above, safe_base is 10000000: the cap price 0.50 beats
    // the round price 1.00, and the guess stands.
    std::vector<bool> next(n);
    for (size_t i = 0; i < n; ++i)
      next[i] = safes[i].cap && le(*safes[i].cap / safe_base, price * (one - safes[i].discount));
    // Equal modes mean that the price was computed from the very choices it leads to, so the
    // values of this pass are final.
    if (next == at_cap) break;
    at_cap = next;
  }
  Res res;
  for (size_t i = 0; i < n; ++i) {
    Conv c;
    c.safe = safes[i];
    c.discount_price = price * (one - safes[i].discount);
    if (safes[i].cap) c.cap_price = *safes[i].cap / safe_base;
    // at_cap is true only where a cap exists, so cap_price is set whenever it is read here.
    c.price = at_cap[i] ? *c.cap_price : c.discount_price;
    c.converts_at = at_cap[i] ? "cap" : is_zero(safes[i].discount) ? "round price" : "discount";
    c.shares = safes[i].investment / c.price;
    res.convs.push_back(std::move(c));
  }
  res.price = price;
  res.pre_shares = pre_shares;
  res.safe_base = safe_base;
  res.pool_topup = pool_topup;
  // Share counts stay fractional in the result, so that ownership figures derived from them do not
  // pick up rounding.
  res.new_shares = raise / price;
  res.post_shares = pre_shares + res.new_shares;
  res.post_money = pre + raise;
  res.pool_after = pool + pool_topup;
  return res;
}

// Existing holders keep their counts; only the pool, the SAFEs and the investors gain shares. Each
// row is rounded down on its own, so the rows can add up to slightly less than post_shares.
std::vector<Row> cap_table(const std::vector<Holder>& holders, const vove::BigInt& pool_now, const Res& res,
                           const std::string& label) {
  std::vector<Row> rows;
  for (const Holder& h : holders) rows.push_back({h.name, h.shares, h.shares_value, h.shares, h.shares_value});
  const vove::BigInt new_pool = floor_of(res.pool_topup);
  // The pool row is left out only when there is neither a pool now nor a whole new share for it.
  if (!pool_now.is_zero() || !new_pool.is_zero()) {
    const vove::BigInt after = pool_now + new_pool;
    rows.push_back({"Option pool (unissued)", pool_now, seed::int_val(pool_now), after, seed::int_val(after)});
  }
  for (size_t i = 0; i < res.convs.size(); ++i) {
    const Conv& c = res.convs[i];
    const vove::BigInt after = floor_of(c.shares);
    // No count before the round is stored as absent rather than 0, which the text table shows as a
    // dash. Unnamed SAFEs are numbered from 1 by position, the same way round_lines labels them.
    rows.push_back({"SAFE: " + (c.safe.name ? *c.safe.name : "SAFE " + std::to_string(i + 1)), std::nullopt,
                    vove::Val(), after, seed::int_val(after)});
  }
  const vove::BigInt investors = floor_of(res.new_shares);
  rows.push_back({label, std::nullopt, vove::Val(), investors, seed::int_val(investors)});
  return rows;
}

// Ownership and prices are computed from the exact fractions and rounded afterwards, so
// recomputing them from the whole share counts listed here may differ in the last places.
vove::Val round_json(const std::vector<Holder>& holders, const vove::BigInt& pool_now, const Fraction& pre,
                     const Fraction& raise, const Fraction& target, const Res& res) {
  vove::Val safes = vove::Val::list();
  for (const Conv& c : res.convs)
    safes.l->push_back(seed::obj({
        {"name", c.safe.name ? vove::Val(*c.safe.name) : vove::Val()},
        {"investment", rounded(c.safe.investment, 2)},
        {"cap", c.safe.cap ? rounded(*c.safe.cap, 2) : vove::Val()},
        {"discount", rounded(c.safe.discount, 6)},
        {"converts_at", vove::Val(c.converts_at)},
        {"price", rounded(c.price, 6)},
        {"shares", seed::int_val(floor_of(c.shares))},
        {"ownership_after", rounded(c.shares / res.post_shares, 6)},
    }));
  vove::Val table = vove::Val::list();
  for (const Row& r : cap_table(holders, pool_now, res, "New investors"))
    table.l->push_back(seed::obj({{"holder", vove::Val(r.label)}, {"before", r.before_value}, {"after", r.after_value}}));
  // The effective pre-money takes off the value of the new pool: 8M pre with 1000000 top-up shares
  // at $1 leaves 7M.
  return seed::obj({
      {"pre_money", rounded(pre, 2)},
      {"new_money", rounded(raise, 2)},
      {"post_money", rounded(pre + raise, 2)},
      {"pool_target", rounded(target, 6)},
      {"price_per_share", rounded(res.price, 6)},
      {"fd_pre_money_shares", seed::int_val(floor_of(res.pre_shares))},
      {"pool_topup_shares", seed::int_val(floor_of(res.pool_topup))},
      {"new_investor_shares", seed::int_val(floor_of(res.new_shares))},
      {"fd_post_money_shares", seed::int_val(floor_of(res.post_shares))},
      {"effective_pre_money", rounded(pre - res.pool_topup * res.price, 2)},
      {"safes", safes},
      {"table", table},
      {"note", vove::Val(NOTE())},
  });
}

std::vector<std::string> render_table(const std::vector<Row>& rows) {
  vove::BigInt before_total(0LL), after_total(0LL);
  // Five is the length of "Total", the label that is not among the rows.
  size_t width = 5;
  for (const Row& r : rows) {
    if (r.before) before_total = before_total + *r.before;
    after_total = after_total + r.after;
    // Width is counted in characters, not bytes, so that accented names do not push the columns
    // apart.
    width = std::max(width, vove::to_u32(r.label).size());
  }
  auto line = [&](const std::string& label, const std::string& b, const std::string& bp, const std::string& a,
                  const std::string& ap) {
    std::string text = "  ";
    text += vove::ljust(label, width);
    text += "  ";
    text += vove::rjust(b, 14);
    text += " ";
    text += vove::rjust(bp, 8);
    text += "  ";
    text += vove::rjust(a, 14);
    text += " ";
    text += vove::rjust(ap, 8);
    return text;
  };
  std::vector<std::string> lines = {line("", "before", "", "after", "")};
  for (const Row& r : rows) {
    std::string b = "-", bp = "-";
    if (r.before) {
      b = seed::commas(*r.before);
      // With no shares at all before the round there is nothing to divide by, so the percentage
      // stays a dash.
      if (!before_total.is_zero()) bp = pct(Fraction(*r.before, before_total));
    }
    lines.push_back(line(r.label, b, bp, seed::commas(r.after), pct(Fraction(r.after, after_total))));
  }
  // The totals are written as 100.00% because the rows are rounded one by one and their printed
  // percentages may miss it by a hundredth or so.
  lines.push_back(line("Total", seed::commas(before_total), "100.00%", seed::commas(after_total), "100.00%"));
  return lines;
}

std::vector<std::string> round_lines(const std::vector<Holder>& holders, const vove::BigInt& pool_before,
                                     const Fraction& pre, const Fraction& raise, const Fraction& target,
                                     const Res& res) {
  auto shares = [](const Fraction& x) { return seed::commas(floor_of(x)); };
  auto price_text = [](const Fraction& x) { return "$" + vove::fmt_f(x.to_double(), 4); };
  // Rounding to whole dollars makes money leave out the cents, and the subtraction in the report
  // is done on the rounded figure so that the printed sum adds up.
  auto whole = [](const Fraction& x) { return Fraction(x.round_half_even()); };
  vove::BigInt H(0LL);
  for (const Holder& h : holders) H = H + h.shares;
  // The starting share counts only holders and the present pool; the SAFEs enter with the after
  // figure, through post_shares.
  const Fraction before = Fraction(H) / Fraction(H + pool_before);
  const Fraction after = Fraction(H) / res.post_shares;

  std::vector<std::string> lines;
  lines.push_back("Priced round: " + money(raise) + " of new money at " + money(pre) + " pre-money (" +
                  money(pre + raise) + " post-money)");
  lines.push_back("  Price per share  " + price_text(res.price) + "  (" + money(pre) + " / " + shares(res.pre_shares) +
                  " fully diluted pre-money shares)");
  lines.push_back("  New shares       " + shares(res.new_shares) + " for the new investors (" +
                  pct(res.new_shares / res.post_shares) + " of the company after)");
  if (!is_zero(target))
    lines.push_back("  Option pool      " + shares(res.pool_topup) + " new shares, so the unissued pool is " +
                    pct(target) + " after the round");
  // Both prices are shown so that a reader can see why the SAFE converts where it does; the cap
  // price is absent without a cap.
  for (size_t i = 0; i < res.convs.size(); ++i) {
    const Conv& c = res.convs[i];
    const std::string label = c.safe.name ? *c.safe.name : "SAFE " + std::to_string(i + 1);
    const std::string cap_text = c.cap_price ? "cap " + price_text(*c.cap_price) + " a share" : "no cap";
    const std::string discount_text = is_zero(c.safe.discount)
                                          ? "round price " + price_text(res.price)
                                          : "discount " + price_text(c.discount_price) + " a share";
    lines.push_back("  " + label + ", " + money(c.safe.investment) + ": " + cap_text + " vs " + discount_text +
                    ", converts at the " + c.converts_at + ": " + shares(c.shares) + " shares (" +
                    pct(c.shares / res.post_shares) + " after)");
  }
  lines.push_back("");
  for (std::string& l : render_table(cap_table(holders, pool_before, res, "New investors"))) lines.push_back(l);
  lines.push_back("");
  // The paragraph appears only for a real top-up. A target that the present pool already meets
  // still gets its pool line above, but no shuffle.
  if (!is_zero(res.pool_topup)) {
    const Fraction value = whole(res.pool_topup * res.price);
    lines.push_back("The option-pool shuffle: the new pool is counted in the pre-money, so its " +
                    shares(res.pool_topup) + " shares (" + money(value) +
                    " at the round price) come out of the existing holders' side, not the new investors'. Effective "
                    "pre-money: " +
                    money(pre) + " - " + money(value) + " = " + money(pre - value) + ".");
    lines.push_back("Ask for the pool to be sized to a real 18-month hiring plan, not a round number.");
  }
  if (!res.convs.empty()) {
    // T adds the whole shares, as the table rows show them, while E keeps the fractions for the
    // dollar value.
    vove::BigInt T(0LL);
    Fraction E = F(0);
    for (const Conv& c : res.convs) {
      T = T + floor_of(c.shares);
      E += c.shares;
    }
    lines.push_back("The SAFEs convert into " + seed::commas(T) + " shares worth " + money(whole(E * res.price)) +
                    " at the round price, also inside the pre-money.");
  }
  // Dilution is relative to the former stake, not a difference in points: going from 80% to 60% is
  // 1 - 60/80 = 25%.
  lines.push_back("Existing holders go from " + pct(before) + " to " + pct(after) + " (diluted by " +
                  pct(F(1) - after / before) + " of what they had).");
  return lines;
}

}  // namespace vevazizov::seed_terms
