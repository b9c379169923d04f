// The pitch context: the founder's figures, competitors, market sizes and
// the named investor gathered from the seed folder into template fields,
// with the number and money texts a founder says.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runtime/decimal.h"
#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/coach/coach.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_coach {

namespace {

// The fixed two decimals guarantee a point in the text, and the zero loop stops there, so whole
// digits survive: 100 becomes "100.00", then "100", and 1.5 becomes "1.50", then "1.5". The point
// goes last, once no zeros follow it.
std::string two_places_trimmed(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  std::string t = buf;
  while (!t.empty() && t.back() == '0') t.pop_back();
  while (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

// Zero, false and an empty dict do not count as empty, so put() still stores a count of 0.
bool empty_value(const vove::Val& v) {
  return v.is_none() || (v.is_str() && v.s.empty()) || (v.is_list() && v.l->empty());
}

}  // namespace

// Going through Decimal prints whole numbers beyond the 64-bit range in full. The value must be
// finite; num() rejects infinity and NaN before calling.
std::string int_str(double x) { return vove::Decimal::from_double(x).to_int().str(); }

vove::Val num(const vove::Val& value) {
  if (value.is_none()) return vove::Val();
  const double x = vove::to_float(value);
  if (std::isinf(x)) throw vove::PyErr("OverflowError", "cannot convert float infinity to integer");
  if (std::isnan(x)) throw vove::PyErr("ValueError", "cannot convert float NaN to integer");
  if (x == std::trunc(x)) return vove::Val(int_str(x));
  return vove::Val(two_places_trimmed(x));
}

// Works on the decimal text of the value. From a million up it is shortened, below that it is
// written out: 1250000 gives "$1.25M", 950000 gives "$950,000" and 12.5 gives "$12.50". None stays
// none, so put() drops the field.
vove::Val money(const vove::Val& value) {
  if (value.is_none()) return vove::Val();
  const vove::Decimal d = vove::Decimal::parse(seed::ascii_digits(vove::pystr(value)));
  // NaN has no order, so it has to be rejected before the comparisons below.
  if (d.is_nan()) throw vove::PyErr("decimal.InvalidOperation", "[<class 'decimal.InvalidOperation'>]");
  // Largest first, because the first divisor that fits wins: 1500000000 must become "$1.5B" and
  // not "$1500M".
  static constexpr std::pair<long long, const char*> DIVS[] = {{1000000000LL, "B"}, {1000000LL, "M"}};
  for (const auto& [div, suffix] : DIVS)
    if (vove::cmp(d, vove::Decimal(div)) >= 0)
      return vove::Val("$" + two_places_trimmed((d / vove::Decimal(div)).to_double()) + suffix);
  // Whole amounts are written without cents. Others keep exactly two places, rounded half up, so
  // 0.125 gives "$0.13".
  if (vove::cmp(d, d.to_integral_value(vove::Rounding::HALF_EVEN)) == 0) return vove::Val("$" + seed::commas(d.to_int()));
  return vove::Val("$" + d.quantize(vove::Decimal(vove::BigInt(1LL), -2), vove::Rounding::HALF_UP).format(","));
}

// An id must match exactly, while a name matches in any letter case but only as a whole. Both are
// tried row by row, so the first row that matches either way wins, even if a later row has the
// exact id. No data and no match both throw with code 1.
vove::Val find_investor(const std::string& dir, const std::string& who) {
  const std::string path = seed::join_path(dir, "investors.json");
  const vove::Val data = read_json(path);
  if (!vove::truthy(data)) throw CoachError("no " + path + ": rank investors with /ridu-vurevaded first", 1);
  const std::string want = vove::lower(who);
  for (const vove::Val& row : seed::items_of(vove::get(data, "investors"))) {
    const vove::Val id = vove::get(row, "id");
    if (id.is_str() && id.s == who) return row;
    const vove::Val name = vove::get(row, "name");
    const std::string n = vove::truthy(name) ? vove::pystr(name) : "";
    if (vove::lower(n) == want) return row;
  }
  throw CoachError("no investor " + vove::str_repr(who) + " in " + path, 1);
}

// Leaves the key out for none, an empty string or an empty list, so "not in ctx" means "not
// known". The later test for "raise" depends on this. The context must already be a dict.
void put(vove::Val& ctx, const std::string& key, const vove::Val& value) {
  if (!empty_value(value)) ctx.d->set(key, value);
}

// The fallback applies only when the key is absent or d is not a dict. A key stored with a null
// value returns that null.
vove::Val get_or(const vove::Val& d, const std::string& key, const vove::Val& fallback) {
  if (d.is_dict())
    if (const vove::Val* v = d.d->get(key)) return *v;
  return fallback;
}

// Lets lookups continue through missing sections. A truthy value that is not a dict is passed on
// as it is.
vove::Val or_dict(const vove::Val& value) { return vove::truthy(value) ? value : vove::Val::dict(); }

// Reads the config, competitors, model and market files in turn, then the investor if one is
// named. An absent file just leaves its fields out, but malformed JSON throws. "startup",
// "customers" and "provider_pay" are set whatever the files hold.
vove::Val context(const std::string& dir, const std::string& investor, const std::string& customers,
                  const std::string& provider) {
  vove::Val ctx = vove::Val::dict();
  auto file = [&](const char* name) { return or_dict(read_json(seed::join_path(dir, name))); };
  const vove::Val cfg = file("config.json");
  const vove::Val startup = or_dict(vove::get(cfg, "startup"));
  put(ctx, "startup", vove::get(startup, "name"));
  const vove::Val r = vove::get(startup, "raise");
  // The raise may be a number or free text. "$1,500,000" is cleaned to "1500000" and stored as
  // "$1.5M"; "1.5M" does not parse as a number and is stored as written.
  if (!r.is_none() && !(r.is_str() && r.s.empty())) {
    const std::string printed = vove::pystr(r);
    // A comma only separates thousands: "1,5" stays the text as written
    // instead of becoming $15.
    const vove::re::Match lead = vove::re::compile("[$\\s]*([\\d,]*)").match_at(vove::to_u32(printed));
    const std::string digits = lead.group(1);
    // Each group after the first needs exactly three digits, so "12,500" passes and "12,50" does
    // not. Digits without a comma skip the pattern.
    const bool bad_comma =
        digits.find(',') != std::string::npos && !vove::re::fullmatch("\\d{1,3}(,\\d{3})+", digits).matched;
    std::string cleaned;
    for (char c : printed)
      if (c != '$' && c != ',') cleaned += c;
    try {
      // Thrown only to reach the handler below, so that bad grouping and unparsable text share one
      // path. Error types other than ValueError are passed on.
      if (bad_comma) throw vove::PyErr("ValueError", "not a number");
      put(ctx, "raise", money(vove::Val(vove::to_float(vove::Val(cleaned)))));
    } catch (const vove::PyErr& e) {
      if (e.type != "ValueError") throw;
      put(ctx, "raise", vove::Val(printed));
    }
  }
  put(ctx, "instrument", vove::get(startup, "instrument"));
  put(ctx, "one_liner", vove::get(startup, "one_liner"));
  const vove::Val cfg_customers = vove::get(startup, "customers");
  // The command line argument comes first, then the config, then "users".
  ctx.d->set("customers", !customers.empty() ? vove::Val(customers)
                                             : (vove::truthy(cfg_customers) ? cfg_customers : vove::Val("users")));
  const vove::Val p = !provider.empty() ? vove::Val(provider) : vove::get(startup, "provider");
  // A provider "walker" becomes "walker pay"; with none given the field reads "costs".
  ctx.d->set("provider_pay", vove::truthy(p) ? vove::Val(vove::pystr(p) + " pay") : vove::Val("costs"));

  std::vector<vove::Val> apps = seed::items_of(vove::get(file("competitors.json"), "apps"));
  auto key = [](const vove::Val& app) {
    const vove::Val ratings = vove::get(app, "ratings");
    return vove::truthy(ratings) ? seed::dec_of(ratings) : vove::Decimal(0LL);
  };
  // Most ratings first, with a missing count taken as 0. The sort is stable, so ties keep their
  // order in the file. Only the first two apps are used, as c1_ and c2_: counts of 50, none and
  // 900 give 900, then 50.
  std::stable_sort(apps.begin(), apps.end(),
                   [&](const vove::Val& a, const vove::Val& b) { return vove::cmp(key(a), key(b)) > 0; });
  for (size_t i = 0; i < apps.size() && i < 2; ++i) {
    const vove::Val& app = apps[i];
    const std::string c = "c" + std::to_string(i + 1) + "_";
    put(ctx, c + "name", vove::get(app, "name"));
    const vove::Val ratings = vove::get(app, "ratings");
    if (!ratings.is_none()) put(ctx, c + "ratings", vove::Val(seed::commas(seed::int_of(ratings))));
    put(ctx, c + "rating", vove::get(app, "rating"));
    put(ctx, c + "weak", vove::get(app, "weak_point"));
    vove::Val count = vove::get(app, "weak_point_count");
    // Without an explicit count, the top theme serves as a key into "themes": top_theme "crashes"
    // with {"crashes": 41} gives 41. A theme that is not a string gives none, which put() drops.
    if (count.is_none() && vove::truthy(vove::get(app, "top_theme"))) {
      const vove::Val top = vove::get(app, "top_theme");
      count = top.is_str() ? vove::get(or_dict(vove::get(app, "themes")), top.s) : vove::Val();
    }
    put(ctx, c + "count", count);
    put(ctx, c + "low", vove::get(app, "low_reviews"));
  }

  const vove::Val model = file("model.json");
  const vove::Val summary = or_dict(vove::get(model, "summary"));
  const vove::Val ue = or_dict(vove::get(model, "unit_economics"));
  const vove::Val assumptions = or_dict(vove::get(model, "assumptions"));
  // Chooses by whether the key exists, not by its value, so a null in unit_economics hides the
  // figure in assumptions. The unit below is chosen by truthiness instead, so an empty one does
  // fall back.
  auto ue_or = [&](const char* k) { return ue.d->has(k) ? vove::get(ue, k) : vove::get(assumptions, k); };
  const vove::Val take = ue_or("take_rate_pct");
  // Tested for none first, because adding "%" would make a non-empty text out of a missing rate
  // and put() could no longer drop it. The ltv_cac and som_share fields follow the same pattern.
  if (!take.is_none()) ctx.d->set("take_rate", vove::Val(num(take).s + "%"));
  put(ctx, "unit", vove::truthy(vove::get(ue, "unit")) ? vove::get(ue, "unit") : vove::get(assumptions, "unit"));
  put(ctx, "price", money(ue_or("price")));
  for (const char* k : {"revenue_per_order", "contribution_per_order", "cost_per_order", "ltv"})
    put(ctx, k, money(vove::get(ue, k)));
  put(ctx, "cac", money(ue_or("cac")));
  const vove::Val ltv_cac = vove::get(ue, "ltv_cac");
  if (!ltv_cac.is_none()) ctx.d->set("ltv_cac", vove::Val(num(ltv_cac).s + "x"));
  put(ctx, "cac_payback", num(vove::get(ue, "cac_payback_months")));
  put(ctx, "breakeven_month", vove::get(summary, "breakeven_month"));
  put(ctx, "runway", vove::get(summary, "runway_months"));
  // A peak burn of zero is left out, whereas zero revenue is still stored as "$0".
  if (vove::truthy(vove::get(summary, "peak_burn"))) put(ctx, "peak_burn", money(vove::get(summary, "peak_burn")));
  put(ctx, "revenue_y1", money(vove::get(summary, "revenue_y1")));
  put(ctx, "revenue_y3", money(vove::get(summary, "revenue_y3")));
  // The model's raise only fills in when the config gave none.
  if (!ctx.d->has("raise") && vove::truthy(vove::get(summary, "raise")))
    put(ctx, "raise", money(vove::get(summary, "raise")));
  const vove::Val funds = vove::truthy(vove::get(summary, "use_of_funds")) ? vove::get(summary, "use_of_funds")
                                                                           : vove::get(assumptions, "use_of_funds");
  if (vove::truthy(funds)) {
    if (!funds.is_dict())
      throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(funds) + "' object has no attribute 'items'");
    const std::pair<std::string, vove::Val>* best = nullptr;
    double best_value = 0;
    for (const auto& entry : funds.d->items) {
      const double v = vove::to_float(entry.second);
      // Only a strictly greater value replaces: ties keep the first, and a
      // NaN neither replaces nor is replaced.
      if (!best || v > best_value) {
        best = &entry;
        best_value = v;
      }
    }
    // funds is truthy and a dict at this point, so it has at least one entry and best is set. The
    // amount is formatted from the stored value, not from the double used for comparing.
    ctx.d->set("top_fund", vove::Val(best->first));
    ctx.d->set("top_fund_amount", money(best->second));
  }

  const vove::Val market = file("market.json");
  for (const char* k : {"tam", "sam", "som"}) put(ctx, k, money(vove::get(market, k)));
  const vove::Val share = vove::get(market, "som_share_pct");
  if (!share.is_none()) ctx.d->set("som_share", vove::Val(num(share).s + "%"));
  put(ctx, "som_years", vove::get(market, "som_years"));
  // Takes the first assumption at tam or sam level and stops. An input "adoption" of 12.0 with
  // unit "%" gives "adoption: 12%"; other units are not printed. The chosen input must have a name
  // and a value, or item() throws.
  for (const vove::Val& in : seed::items_of(vove::get(market, "inputs"))) {
    const vove::Val kind = vove::get(in, "kind"), level = vove::get(in, "level");
    if (!(kind.is_str() && kind.s == "assumption" && level.is_str() && (level.s == "tam" || level.s == "sam")))
      continue;
    const std::string name = vove::pystr(item(in, "name"));
    const vove::Val n = num(item(in, "value"));
    const vove::Val unit = vove::get(in, "unit");
    ctx.d->set("assumption",
               vove::Val(name + ": " + (n.is_none() ? "" : n.s) + (unit.is_str() && unit.s == "%" ? "%" : "")));
    break;
  }

  // investors.json is needed only when an investor is named; find_investor() then throws if there
  // is no match.
  if (!investor.empty()) {
    const vove::Val rec = find_investor(dir, investor);
    const vove::Val name = vove::get(rec, "name");
    put(ctx, "inv_name", name);
    const std::string printed = vove::truthy(name) ? vove::pystr(name) : "";
    // For a one-word name find() returns npos, and substr() then yields the whole name.
    put(ctx, "inv_first", vove::Val(printed.substr(0, printed.find(' '))));
    put(ctx, "inv_firm", vove::get(rec, "firm"));
    put(ctx, "inv_deal", vove::get(vove::get(rec, "last_relevant_deal"), "what"));
    // A record with check_min must also have check_max, or item() throws. 250000 and 1000000 give
    // "$250,000-$1M".
    if (!vove::get(rec, "check_min").is_none()) {
      const vove::Val lo = money(item(rec, "check_min")), hi = money(item(rec, "check_max"));
      ctx.d->set("inv_check", vove::Val(vove::pystr(lo) + "-" + vove::pystr(hi)));
    }
  }
  if (!ctx.d->has("startup")) ctx.d->set("startup", vove::Val("your company"));
  return ctx;
}

}  // namespace vevazizov::seed_coach
