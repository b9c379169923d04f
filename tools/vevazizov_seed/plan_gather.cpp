// Folds the configuration and the model, market and competitor files of the
// seed folder into the one record of the plan's numbers.
#include "runtime/errors.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_plan {

namespace {

using vove::Val;

std::string tn(const Val& v) { return vove::type_name(v); }

// A file that was read but holds an empty or null value counts as absent, so its section is
// skipped.
bool present(const Opt& v) { return v && vove::truthy(*v); }

// Shares are taken of the raise in the record, or of the sum of the items when no raise is set.
// With a raise of 1,000,000, an item of 400,000 gets 40. The caller must therefore have settled
// the raise first.
Val use_of_funds_pct(const Val& record, const Val& u) {
  vove::Decimal total(0LL);
  Val r = pget(record, "raise", Val());
  if (vove::truthy(r)) {
    total = D(r, "a number");
  } else {
    if (!u.is_dict()) throw vove::PyErr("AttributeError", "'" + tn(u) + "' object has no attribute 'values'");
    for (const auto& kv : u.d->items) total = total + D(kv.second, "a number");
  }
  Val shares = Val::dict();
  // A zero total gives no shares at all, which keeps the division below from running on zero.
  if (!total.is_nan() && total.is_zero()) return shares;
  if (!u.is_dict()) throw vove::PyErr("AttributeError", "'" + tn(u) + "' object has no attribute 'items'");
  for (const auto& kv : u.d->items) {
    vove::Decimal share = D(kv.second, "a number") / total * vove::Decimal(100LL);
    // Each share is rounded to one decimal by itself, so the shares need not add up to 100: three
    // equal items give 33.3 each.
    shares.d->set(kv.first, fnum(share.quantize(vove::Decimal(vove::BigInt(1LL), -1), vove::Rounding::HALF_UP)));
  }
  return shares;
}

Val competitor_row(const Val& app, const Val& theme_labels) {
  Val themes = pgo(app, "themes", Val::dict());
  Val t = pget(app, "top_theme", Val());
  // The theme named in the file wins, and the counts are consulted only when it names none.
  if (!vove::truthy(t) && vove::truthy(themes)) {
    if (!themes.is_dict()) throw vove::PyErr("AttributeError", "'" + tn(themes) + "' object has no attribute 'items'");
    // Highest count first; among equal counts the key that sorts first.
    bool have = false;
    vove::Decimal best;
    std::string best_key;
    for (const auto& kv : themes.d->items) {
      vove::Decimal neg = neg_num(kv.second);
      // Counts are compared negated, so the smallest value is the highest count. With a at 3, b at
      // 5 and c at 5, b is chosen whatever order the dict holds them in.
      if (!have || vove::cmp(neg, best) < 0 || (vove::cmp(neg, best) == 0 && kv.first < best_key)) {
        have = true;
        best = neg;
        best_key = kv.first;
      }
    }
    t = Val(best_key);
  }
  Val c = pget(app, "weak_point_count", Val());
  // Only a null count is looked up from the themes, so a count of 0 given in the file stands.
  if (c.is_none() && vove::truthy(t)) c = hkey_get(themes, t);
  Val w = pget(app, "weak_point", Val());
  Val l = hkey_get(theme_labels, t);
  Val row = Val::dict();
  for (const char* k : {"name", "rating", "ratings", "reviews_read", "low_reviews"}) row.d->set(k, pget(app, k, Val()));
  row.d->set("top_theme", t);
  // The label prefers the shared theme label and weak_point below prefers the app's own wording.
  // Each falls back to the other and finally to the theme key.
  row.d->set("top_label", vor(l, vor(w, t)));
  row.d->set("top_count", c);
  row.d->set("weak_point", vor(w, vor(l, t)));
  row.d->set("source", pget(app, "source", Val()));
  return row;
}

}  // namespace

// The steps build on each other: the configuration sets the raise and a default currency, the
// model may replace the currency and computes shares from the raise, and the market falls back to
// the currency reached by then. An absent file leaves its keys out of the record.
Val gather(const Val& config, const Opt& model, const Opt& market, const Opt& competitors) {
  Val startup = pgo(config, "startup", Val::dict());
  Val record = seed::obj({{"currency", Val("USD")},
                          {"raise", Val()},
                          {"instrument", pgo(startup, "instrument", Val(""))},
                          {"stage", pgo(startup, "stage", Val(""))}});
  Val r = pget(startup, "raise", Val());
  // Null or empty text leaves the raise null. Any other value is turned into text and must satisfy
  // parse_money, or the whole gathering stops with a PlanError.
  if (!r.is_none() && !(r.is_str() && r.s.empty())) record.d->set("raise", fnum(parse_money(vove::pystr(r))));

  if (present(model)) {
    const Val& m = *model;
    Val summary = pgo(m, "summary", Val::dict());
    record.d->set("currency", vor(pget(summary, "currency", Val()), pget(record, "currency", Val())));
    Val assumptions = pgo(m, "assumptions", Val::dict());
    record.d->set("unit_economics", unit_economics(assumptions));
    Val fin = Val::dict();
    // Each key is set even when the summary lacks it, so readers find null rather than a missing
    // entry.
    for (const char* k : {"months", "start_month", "end_month", "revenue_y1", "revenue_y2", "revenue_y3", "gmv_y1",
                          "gmv_y2", "gmv_y3", "breakeven_month", "breakeven_date", "peak_burn", "peak_burn_month",
                          "runway_months", "cash_out_month", "cash_low", "cash_low_month", "cash_end",
                          "customers_end"})
      fin.d->set(k, pget(summary, k, Val()));
    fin.d->set("years", years_of(m));
    record.d->set("financials", fin);
    record.d->set("model_raise", pget(summary, "raise", Val()));
    Val u = pget(summary, "use_of_funds", Val());
    if (!vove::truthy(u)) u = pgo(assumptions, "use_of_funds", Val::dict());
    record.d->set("use_of_funds", u);
    // This must follow the lines that set the raise. The shares use the configured raise, while
    // the model's own figure is only kept beside it as model_raise.
    record.d->set("use_of_funds_pct", use_of_funds_pct(record, u));
  }

  if (present(market)) {
    const Val& mk = *market;
    Val row = Val::dict();
    row.d->set("method", pget(mk, "method", Val()));
    row.d->set("currency", vor(pget(mk, "currency", Val()), pget(record, "currency", Val())));
    for (const char* k : {"tam", "sam", "som"}) {
      // A market size that cannot be read as a number is recorded as null instead of stopping the
      // run.
      std::optional<vove::Decimal> v = num_or_value(pget(mk, k, Val()));
      row.d->set(k, v ? fnum(*v) : Val());
    }
    row.d->set("inputs", strip_notes(pgo(mk, "inputs", Val::list())));
    row.d->set("notes", pgo(mk, "notes", Val("")));
    record.d->set("market", row);
  }

  if (present(competitors)) {
    const Val& c = *competitors;
    Val labels = pgo(c, "theme_labels", Val::dict());
    std::vector<Val> rows;
    for (const Val& app : seed::items_of(pgo(c, "apps", Val::list()))) rows.push_back(competitor_row(app, labels));
    record.d->set("competitors", Val::list(rows));
    record.d->set("competitors_generated", pget(c, "generated", Val()));
    record.d->set("low_stars", pgo(c, "low_stars", Val(2)));
  }
  return record;
}

}  // namespace vevazizov::seed_plan
