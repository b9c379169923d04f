// roduvi-salary/offer: the command line, the offer files, vesting schedules,
// the yearly figures of one offer, the total report and the comparison of
// offers. Every amount is a gross amount in the offer's own currency.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "runtime/pysum.h"
#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/jobs/roduvi_salary.h"

namespace vevazizov::roduvi_salary {

using vove::Val;

namespace {

// One built-in schedule. Only the first n entries of pct are meaningful; the rest are zero, so
// loops must stop at n. A schedule longer than five years needs a larger array.
struct Named {
  const char* name;
  int n;
  double pct[5];
};
// The long names repeat the figures of the short ones, so a change to one must be made to its
// twin. These rows skip the sum check that schedule applies to a user's list, so each must add up
// to 100 here.
constexpr Named SCHEDULES[] = {
    {"even-4", 4, {25, 25, 25, 25}},
    {"back-loaded", 4, {5, 15, 40, 40}},
    {"back-loaded-5-15-40-40", 4, {5, 15, 40, 40}},
    {"front-loaded", 4, {33, 33, 22, 12}},
    {"front-loaded-33-33-22-12", 4, {33, 33, 22, 12}},
    {"even-3", 3, {100.0 / 3, 100.0 / 3, 100.0 / 3}},
    {"even-5", 5, {20, 20, 20, 20, 20}},
};

// Booleans count as numbers, as in Python, where True is 1 and False is 0.
bool is_num(const Val& v) { return v.is_bool() || v.is_int() || v.is_float(); }

// Raises an error under Python's own type name. It is marked noreturn so that functions such as
// num can end with it and need no return value after it. main has no handler for this type, so it
// passes on to main's caller.
[[noreturn]] void py_error(const char* type, const std::string& m) { throw vove::PyErr(type, m); }

}  // namespace

// ---- files and values ----

std::string tname(const Val& value) { return vove::type_name(value); }

// def stands in only for an absent key. A key stored with null comes back as null, which is why
// yearly wraps many of these calls in a second fallback.
Val pget(const Val& value, const std::string& key, const Val& def) {
  if (!value.is_dict()) py_error("AttributeError", "'" + tname(value) + "' object has no attribute 'get'");
  const Val* v = value.d->get(key);
  return v ? *v : def;
}

// The strict counterpart of pget: an absent key is an error. Use it where the key is known to be
// there, as yearly does after testing base and bonus.
Val item(const Val& value, const std::string& key) {
  if (!value.is_dict()) py_error("TypeError", "'" + tname(value) + "' object is not subscriptable");
  const Val* v = value.d->get(key);
  if (!v) py_error("KeyError", vove::str_repr(key));
  return *v;
}

// Serves both the --json output and the files written by write_json, so a change of layout here
// shows in both.
std::string json_text(const Val& value) {
  vove::DumpOpts d;
  d.indent = 2;
  return vove::dumps(value, d);
}

Val read_json(const Val& value) {
  // A null or empty value becomes an empty path, which skips the file lookup and ends in the "no
  // file" error; null is shown there as None.
  const std::string p = vove::truthy(value) ? vove::pystr(value) : "";
  struct stat st;
  if (!p.empty() && ::stat(p.c_str(), &st) == 0) {
    const std::string text = vove::read_text(p);
    try {
      return vove::loads(text);
    } catch (const vove::JSONDecodeError& e) {
      // Turned into an OfferError so that main reports it with the path and returns 2.
      throw OfferError(p + " is not valid JSON: " + e.what());
    }
  }
  throw OfferError("no file at " + (value.is_none() ? std::string("None") : p));
}

void write_json(const std::string& path, const Val& value) {
  const std::size_t cut = path.find_last_of("/\\");
  // The three cases: "x.json" has no folder and nothing is created, "/x.json" keeps "/" as its
  // folder, and "roduvi/x.json" gives "roduvi". Without the middle case a file at the root would
  // look as if it had no folder.
  const std::string folder = cut == std::string::npos ? "" : cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
  if (!folder.empty()) vove::makedirs(folder);
  // Written beside the file and renamed over it: a full disk or a crash
  // mid-write must not leave a bench file without its earlier benchmarks.
  vove::write_replace(path, json_text(value) + "\n");
}

// ---- vesting and the yearly figures ----

double fsum(const std::vector<double>& xs) { return vove::py_sum(xs); }

// Returns the yearly percents as a list that is never empty, one entry per year; yearly takes its
// number of rows from it and divides by that number. A name is looked up in SCHEDULES, a list is
// checked and converted to floats, and anything else is refused.
Val schedule(const Val& equity) {
  const Val eq = vove::truthy(equity) ? equity : Val::dict();
  // A missing vesting means even-4, but one stored as null reaches the last error below, since
  // pget hands back the null.
  const Val v = pget(eq, "vesting", Val("even-4"));
  if (v.is_list() && !v.l->empty()) {
    bool ok = true;
    // One entry that is negative or not a number rejects the whole list, which then falls through
    // to the final error and not to the one about the sum.
    for (const Val& x : *v.l) ok = ok && is_num(x) && !(x.num() < 0);
    if (ok) {
      // Python's sum: whole numbers add exactly until the first float.
      long long whole = 0;
      bool floats = false;
      std::vector<double> rest;
      for (const Val& x : *v.l) {
        if (!floats && !x.is_float()) whole += x.is_bool() ? (x.b ? 1 : 0) : x.i;
        else {
          // The whole-number part so far becomes the first float term, once. For 25, 25.5, 24.5,
          // 25 the list becomes 25, 25.5, 24.5, 25: the last 25 joins the floats too, because
          // floats is already set.
          if (!floats) rest.push_back(static_cast<double>(whole));
          floats = true;
          rest.push_back(x.num());
        }
      }
      const double sum = floats ? fsum(rest) : static_cast<double>(whole);
      // The half point leaves room for rounded percents: three times 33.3 is 99.9 and passes,
      // while three times 33 is 99 and is refused.
      if (std::fabs(sum - 100.0) > 0.5)
        throw OfferError("vesting percents add up to " + vove::fmt_f(sum, 1) + ", not 100");
      std::vector<Val> out;
      for (const Val& x : *v.l) out.emplace_back(x.num());
      return Val::list(out);
    }
  }
  if (v.is_str()) {
    for (const Named& s : SCHEDULES)
      if (v.s == s.name) {
        std::vector<Val> out;
        for (int i = 0; i < s.n; ++i) {
          // Only even-3 has fractions, and a cast would cut 33.33 to 33 and lose a point of the
          // grant. The others become whole numbers, so JSON shows 25 and not 25.0. A new schedule
          // with fractions must be added to this test.
          if (std::string(s.name) == "even-3") out.emplace_back(s.pct[i]);
          else out.emplace_back(static_cast<long long>(s.pct[i]));
        }
        return Val::list(out);
      }
    std::vector<std::string> names;
    for (const Named& s : SCHEDULES) names.push_back(s.name);
    // Sorted so that the message lists the names alphabetically, whatever the order of the table.
    std::sort(names.begin(), names.end());
    throw OfferError("unknown vesting " + vove::str_repr(v.s) + " (use " + vove::join(names, ", ") +
                     ", or a list of yearly percents)");
  }
  throw OfferError("vesting must be a name or a list of yearly percents");
}

// An explicit grant_value wins over shares times share_price. Shares without a price are an error,
// as counting them as 0 would silently understate the offer; a price without shares, or no equity
// at all, gives 0.
double grant_value(const Val& equity) {
  if (!vove::truthy(equity)) return 0.0;
  const Val gv = pget(equity, "grant_value", Val());
  if (!gv.is_none()) return vove::to_float(gv);
  const Val shares = pget(equity, "shares", Val()), price = pget(equity, "share_price", Val());
  if (!shares.is_none() && !price.is_none()) return vove::to_float(shares) * vove::to_float(price);
  if (!shares.is_none())
    throw OfferError("equity has shares but no share_price: ask the recruiter for the value or the price used");
  return 0.0;
}

double py_pow(double base, double exponent) {
  const double r = std::pow(base, exponent);
  // C++ returns infinity on overflow where Python raises an error, so a finite base and exponent
  // that yield infinity are turned into that error. An infinite input is let through.
  if (std::isfinite(base) && std::isfinite(exponent) && std::isinf(r))
    py_error("OverflowError", "(34, 'Numerical result out of range')");
  return r;
}

// Rounds halves to the even neighbour, as Python does: 2.5 gives 2 and 3.5 gives 4. NaN and
// infinity are refused first because they have no integer value.
std::int64_t py_round(double x) {
  if (std::isnan(x)) py_error("ValueError", "cannot convert float NaN to integer");
  if (std::isinf(x)) py_error("OverflowError", "cannot convert float infinity to integer");
  const double f = std::floor(x), d = x - f;
  double r = f;
  // The test is against zero and not against 1 because fmod keeps the sign: for -2.5 the floor is
  // -3, fmod gives -1, and the result is rightly -2.
  if (d > 0.5 || (d == 0.5 && std::fmod(f, 2.0) != 0.0)) r = f + 1;
  // Amounts past the 64-bit range cannot be held in the result.
  if (!(r >= -9.2e18 && r <= 9.2e18)) py_error("OverflowError", "int too large to convert");
  return static_cast<std::int64_t>(r);
}

// Turns a raw offer file into the computed record that the total and compare reports read. It
// builds one row per year of the vesting schedule, then sums the rows. The record always has a
// currency, so later code need not supply a default.
Val yearly(const Val& offer) {
  // Missing and null are refused alike, but a base of 0 is accepted.
  if (pget(offer, "base", Val()).is_none()) throw OfferError("the offer needs a base salary");
  const double base = vove::to_float(item(offer, "base"));
  const double raise = vove::to_float(vove::orv(pget(offer, "raise_pct", Val(0)), Val(0)));
  const Val equity = vove::orv(pget(offer, "equity", Val()), Val::dict());
  // An offer without equity still needs a number of years, so it gets four even ones; the grant is
  // then 0 and so is each year's equity.
  const Val sched = vove::truthy(equity) ? schedule(equity) : Val::list({Val(25), Val(25), Val(25), Val(25)});
  const double grant = grant_value(equity);
  const Val sign = vove::orv(pget(offer, "sign_on", Val(0)), Val(0));
  std::vector<double> signs;
  // A list gives the sign-on year by year, while a single number is paid in year 1 only, since the
  // later years find no entry and get 0.
  if (sign.is_list())
    for (const Val& s : *sign.l) signs.push_back(vove::to_float(s));
  else
    signs.push_back(vove::to_float(sign));
  const double growth = raise / 100 + 1;
  std::vector<Val> rows;
  std::vector<double> tcs;
  for (std::size_t i = 0; i < sched.l->size(); ++i) {
    // The exponent starts at 0, so year 1 is the base as offered and the raise compounds from year
    // 2. With a base of 100000 and a raise of 3 the years are 100000, 103000 and 106090.
    const double b = py_pow(growth, static_cast<double>(i)) * base;
    double bonus;
    // A fixed bonus wins over a target percent and stays the same each year. A target follows the
    // raised base: 10 percent gives 10000 in year 1 and 10300 in year 2 at a raise of 3.
    if (!pget(offer, "bonus", Val()).is_none()) {
      bonus = vove::to_float(item(offer, "bonus"));
    } else {
      const double t = vove::to_float(vove::orv(pget(offer, "bonus_target_pct", Val(0)), Val(0)));
      bonus = (t * b) / 100;
    }
    // The percent applies to the whole grant, not to what is left of it: 25 percent of a 200000
    // grant is 50000 in that year.
    const double eq = (sched.l->at(i).num() * grant) / 100;
    const double s = i < signs.size() ? signs[i] : 0.0;
    const double tc = ((b + bonus) + eq) + s;
    tcs.push_back(tc);
    rows.push_back(vove::obj({{"year", Val(static_cast<long long>(i + 1))},
                              {"base", Val(b)},
                              {"bonus", Val(bonus)},
                              {"equity", Val(eq)},
                              {"sign_on", Val(s)},
                              {"tc", Val(tc)}}));
  }
  const Val other = vove::orv(pget(offer, "other", Val()), Val::dict());
  if (!other.is_dict()) py_error("AttributeError", "'" + tname(other) + "' object has no attribute 'values'");
  std::vector<double> kept;
  // Entries that are not numbers, such as a text remark, are skipped without an error. The sum
  // goes into one_time and stays out of total and average.
  for (const auto& kv : other.d->items)
    if (is_num(kv.second)) kept.push_back(kv.second.num());
  const Val one_time = kept.empty() ? Val(0) : Val(fsum(kept));
  const double total = fsum(tcs);
  return vove::obj({{"company", pget(offer, "company", Val("?"))},
                    {"title", pget(offer, "title", Val(""))},
                    {"currency", pget(offer, "currency", Val("USD"))},
                    {"years", Val::list(rows)},
                    {"total", Val(total)},
                    {"average", Val(total / static_cast<double>(rows.size()))},
                    {"grant", Val(grant)},
                    {"schedule", sched},
                    {"cliff_months", pget(equity, "cliff_months", Val())},
                    {"one_time", one_time}});
}

// ---- formatting and the reports ----

double num(const Val& value, const Val& other) {
  // other is used only for its type name in the error text, which follows Python's message for a
  // failed comparison.
  if (value.is_bool()) return value.b ? 1.0 : 0.0;
  if (value.is_int() || value.is_float()) return value.num();
  py_error("TypeError", "'<' not supported between instances of '" + tname(value) + "' and '" + tname(other) + "'");
}

// Rounds to a whole amount and puts the sign before the currency mark: -1234.6 prints as -$1,235
// in USD and as -1,235 EUR in EUR. CAD and AUD share the dollar sign, so the text alone does not
// tell them from USD.
std::string money_d(std::optional<double> amount, const Val& currency) {
  if (!amount) return "n/a";
  const std::string sign = *amount < 0 ? "-" : "";
  const std::string digits = vove::commas(vove::fmt_f(std::fabs(*amount), 0));
  if (currency.is_str() && (currency.s == "$" || currency.s == "USD" || currency.s == "CAD" || currency.s == "AUD"))
    return sign + "$" + digits;
  return sign + digits + " " + vove::pystr(currency);
}

std::string money(const Val& value, const Val& currency) {
  if (value.is_none()) return "n/a";
  return money_d(num(value, Val(0)), currency);
}

// Cuts toward zero as Python's %d does, so 12.9 prints as 12. The two checks come first because
// casting NaN or infinity to an integer is undefined in C++.
std::string pct_d(double x) {
  if (std::isnan(x)) py_error("ValueError", "cannot convert float NaN to integer");
  if (std::isinf(x)) py_error("OverflowError", "cannot convert float infinity to integer");
  return std::to_string(static_cast<long long>(std::trunc(x)));
}

std::string g1(const Val& value) {
  double x = value.num();
  // Rounding goes through the one-decimal text and back, so that the general format below can drop
  // a trailing zero: 33.333 becomes 33.3 and 25.0 prints as 25. Infinity and NaN skip this step.
  if (value.is_float() && std::isfinite(x)) x = *vove::parse_float(vove::fmt_f(x, 1));
  return vove::fmt_g(x, 6);
}

std::string sched_text(const Val& computed) {
  std::vector<std::string> parts;
  for (const Val& p : vove::iter(vove::get(computed, "schedule"))) parts.push_back(g1(p));
  return vove::join(parts, "/");
}

// Expects the record made by yearly, not a raw offer file, since it reads the computed years,
// total and average.
std::string render_total(const Val& c) {
  const Val cur = vove::get(c, "currency");
  auto m = [&](const char* k) { return money(vove::get(c, k), cur); };
  const Val years = vove::get(c, "years");
  std::vector<std::string> lines;
  lines.push_back(vove::pystr(vove::get(c, "company")) + ", " + vove::pystr(vove::get(c, "title")) + ": " + m("total") +
                  " over " + std::to_string(vove::iter(years).size()) + " years (average " + m("average") + " a year)");
  lines.push_back("  year        base       bonus      equity     sign-on          TC");
  for (const Val& row : vove::iter(years)) {
    std::string line = "  " + vove::rjust(vove::pystr(vove::get(row, "year")), 4);
    for (const char* k : {"base", "bonus", "equity", "sign_on", "tc"})
      line += "  " + vove::rjust(money(vove::get(row, k), cur), 10);
    lines.push_back(line);
  }
  const Val cliff = vove::get(c, "cliff_months");
  std::string cliff_text;
  // A missing or zero cliff leaves the sentence out. Any other value must be a number before it
  // can be printed as months.
  if (vove::truthy(cliff)) {
    if (!is_num(cliff)) py_error("TypeError", "%d format: a real number is required, not " + tname(cliff));
    cliff_text = ", " + pct_d(cliff.num()) + "-month cliff (leave before it and the equity is gone)";
  }
  lines.push_back("  equity: " + m("grant") + " granted, vesting " + sched_text(c) + cliff_text);
  if (vove::truthy(vove::get(c, "one_time"))) lines.push_back("  one-time (not in TC): " + m("one_time"));
  lines.push_back("  bonus is a target, equity is valued at grant; neither is guaranteed");
  return vove::join(lines, "\n");
}

// render_compare needs the length of the name to size its columns, so a company that is not text
// is refused here, with Python's message for a failed len().
std::string company_str(const Val& offer) {
  const Val c = vove::get(offer, "company");
  if (!c.is_str()) py_error("TypeError", "object of type '" + tname(c) + "' has no len()");
  return c.s;
}

// i counts from 0, so year 1 is index 0. Going past the schedule throws, so callers with offers of
// unequal length must check first, as render_compare does.
Val yr(const Val& offer, std::size_t i) { return vove::get(offer, "years").l->at(i); }

double tc_of(const Val& offer, std::size_t i) { return vove::get(yr(offer, i), "tc").num(); }

void same_currency(const Val& first, const Val& other) {
  const Val a = pget(first, "currency", Val("USD")), b = pget(other, "currency", Val("USD"));
  // Compares both the text and the kind, so a currency given as the number 1 does not equal the
  // text "1". A missing one counts as USD, but "$" and "USD" are different texts and are refused.
  // The defaults let this work on raw offers as well as on records from yearly.
  if (vove::pystr(a) != vove::pystr(b) || a.kind != b.kind)
    throw OfferError("offers are in " + vove::pystr(a) + " and " + vove::pystr(b) + ": convert one first");
}

// Needs at least one offer, because it reads the currency of the first and uses it for all
// amounts. run has already checked that the currencies agree.
std::string render_compare(const std::vector<Val>& offers) {
  std::uint64_t w = 12;
  // Measured in code points and not bytes, so an accented name does not widen its column. The
  // extra 2 keeps a gap between columns: a name of 14 characters makes them 16 wide, and short
  // names keep the minimum of 12.
  for (const Val& o : offers) w = std::max<std::uint64_t>(w, vove::cplen(company_str(o)) + 2);
  const Val cur = vove::get(offers[0], "currency");
  // The longest schedule sets the number of rows; an offer with fewer years shows n/a in the ones
  // it lacks.
  std::size_t n = 0;
  for (const Val& o : offers) n = std::max(n, vove::get(o, "years").l->size());
  std::vector<std::string> lines = {"Total compensation by year (TC = base + bonus + equity + sign-on)"};
  std::string head = "  " + vove::ljust("year", 8);
  for (const Val& o : offers) head += vove::rjust(company_str(o), w);
  lines.push_back(head);
  for (std::size_t k = 1; k <= n; ++k) {
    std::string row = "  " + vove::ljust(std::to_string(k), 8);
    for (const Val& o : offers)
      row += vove::rjust(k <= vove::get(o, "years").l->size() ? money_d(tc_of(o, k - 1), cur) : "n/a", w);
    lines.push_back(row);
  }
  std::string total = "  " + vove::ljust("total", 8);
  for (const Val& o : offers) total += vove::rjust(money(vove::get(o, "total"), cur), w);
  lines.push_back(total);
  lines.push_back("");
  std::size_t y1 = 0, tot = 0;
  for (std::size_t i = 1; i < offers.size(); ++i) {
    // The strict comparison means that on a tie the offer given first on the command line is
    // named, here and for the total.
    if (tc_of(offers[i], 0) > tc_of(offers[y1], 0)) y1 = i;
    if (vove::get(offers[i], "total").num() > vove::get(offers[tot], "total").num()) tot = i;
  }
  lines.push_back("Highest in year 1: " + vove::pystr(vove::get(offers[y1], "company")) +
                  ". Highest over the full schedule: " + vove::pystr(vove::get(offers[tot], "company")) + ".");
  for (const Val& o : offers) {
    const std::size_t ny = vove::get(o, "years").l->size();
    const double first = tc_of(o, 0), last = tc_of(o, ny - 1);
    // Only the first and last years are compared, and the gap must exceed a tenth of the first.
    // From 200000, a last year of 215000 prints nothing while 225000 gets a line. The floor of 1.0
    // keeps the threshold positive when year 1 is zero or negative.
    if (!(std::fabs(last - first) > 0.1 * std::max(1.0, first))) continue;
    std::vector<std::string> signs;
    for (const Val& row : *vove::get(o, "years").l)
      if (vove::get(row, "sign_on").num() != 0) signs.push_back(money(vove::get(row, "sign_on"), cur));
    lines.push_back("  " + vove::pystr(vove::get(o, "company")) + " changes a lot by year: " + money_d(first, cur) +
                    " in year 1, " + money_d(last, cur) + " in year " + std::to_string(ny) + " (vesting " +
                    sched_text(o) + ", sign-on " + (signs.empty() ? std::string("none") : vove::join(signs, "/")) + ").");
  }
  return vove::join(lines, "\n");
}

// ---- the command line ----

namespace {

std::string cmd_bls(const Val& o) {
  const std::string soc = vove::S(o, "soc");
  const Val area = vove::get(o, "area");
  // Built even with --offline, where only the network branch uses the result, so any error from
  // series_ids is raised in both modes.
  const auto ids = series_ids(soc, area);
  const std::int64_t year = vove::get(o, "year").i;
  Val answer;
  if (vove::truthy(vove::get(o, "offline"))) {
    answer = read_json(vove::get(o, "offline"));
  } else {
    const char* key = std::getenv("BLS_API_KEY");
    answer = fetch_bls(ids, year, key ? std::optional<std::string>(key) : std::nullopt);
  }
  const Val record = bls_benchmark(answer, soc, area, year, vove::get(o, "occupation"), vove::get(o, "area_name"));
  std::string out;
  // The file is updated before anything is printed, so if that step throws, neither the "Added to"
  // line nor the record is shown.
  if (vove::truthy(vove::get(o, "out"))) {
    const std::string path = vove::S(o, "out");
    add_to_bench(path, record);
    out = "Added to " + path + ": " + vove::pystr(vove::get(record, "label")) + "\n";
  }
  return out + json_text(record);
}

std::string cmd_counter(const Val& o) {
  const double max_bump = vove::get(o, "max_bump").num();
  // Checked before any file is read, so a bad cap is reported ahead of a missing offer.
  check_max_bump(max_bump);
  const Val offer = read_json(vove::get(o, "offer"));
  const std::vector<Val> benchmarks = load_bench(vove::get(o, "bench"));
  Val floor = vove::get(o, "floor");
  // The profile is a fallback read only when --floor was not given. The test is for null and not
  // for a false value, so an explicit floor of 0 is kept.
  if (floor.is_none()) floor = profile_floor(vove::S(o, "profile"));
  const Val competing = vove::truthy(vove::get(o, "competing")) ? read_json(vove::get(o, "competing")) : Val();
  // Must come before counter, so that amounts in two currencies are never weighed against each
  // other. Both are raw offers here, and a missing currency counts as USD.
  if (vove::truthy(competing)) same_currency(offer, competing);
  const Val rec = counter(offer, benchmarks, competing, floor, max_bump);
  const Val me = vove::get(o, "me"), recruiter = vove::get(o, "recruiter");
  const bool share = vove::B(o, "share_competing");
  if (!vove::B(o, "json")) return render_counter(rec, offer, me, recruiter, share);
  const std::string text = script(rec, offer, me, recruiter, share);
  Val j = Val::dict();
  // The JSON is a filtered copy: the two whole offers are left out here and the bench entry of
  // each piece of evidence below. rec stays unchanged, and the script was built from it in full.
  for (const auto& kv : rec.d->items)
    if (kv.first != "competing" && kv.first != "offer") j.d->set(kv.first, kv.second);
  for (const char* k : {"evidence", "support"}) {
    std::vector<Val> list;
    // Both keys must be present in the record from counter and hold lists of dicts, as nothing
    // here handles their absence.
    for (const Val& e : *rec.d->at(k).l) {
      Val copy = Val::dict();
      for (const auto& kv : e.d->items)
        if (kv.first != "bench") copy.d->set(kv.first, kv.second);
      list.push_back(copy);
    }
    j.d->set(k, Val::list(list));
  }
  j.d->set("script", Val(text));
  return json_text(j);
}

std::string run(const std::string& cmd, const Val& o) {
  if (cmd == "total") {
    const Val c = yearly(read_json(vove::get(o, "offer")));
    return vove::B(o, "json") ? json_text(c) : render_total(c);
  }
  if (cmd == "compare") {
    std::vector<Val> offers;
    for (const Val& p : vove::iter(vove::get(o, "offers"))) offers.push_back(yearly(read_json(p)));
    // Amounts in two currencies set side by side would name the wrong leader.
    for (const Val& c : offers) same_currency(offers[0], c);
    return vove::B(o, "json") ? json_text(Val::list(offers)) : render_compare(offers);
  }
  if (cmd == "bench") {
    const Val offer = read_json(vove::get(o, "offer"));
    return render_bench(offer, load_bench(vove::get(o, "bench")));
  }
  if (cmd == "bls") return cmd_bls(o);
  // The last case has no test of its own, so a new subcommand needs its branch above this line or
  // it would run as counter.
  return cmd_counter(o);
}

}  // namespace

// Declares the subcommands, parses, runs one and prints its text. Returns 0 on success and 2 when
// no subcommand is given or a handled error is reported.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "offer";
  p.description = "Offers, cited benchmarks and a counter script.";
  p.has_subcommand = true;
  // Left optional so that a bare call gets past the parser and reaches the help text below.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  // The explicit reference return type matters: a plain lambda would return a copy of the parser,
  // and the options added to it would be lost to p.
  auto sub = [&](const char* name, const char* help) -> vove::Parser& {
    vove::Parser& s = p.sub(name);
    s.help = help;
    return s;
  };
  {
    vove::Parser& s = sub("total", "year-by-year total compensation for one offer");
    s.pos("offer");
    s.opt({"--json"}).store_true();
  }
  {
    vove::Parser& s = sub("compare", "two or more offers side by side");
    // At least one file is required, which run and render_compare rely on when they read the first
    // offer.
    s.pos("offers").nargs = "+";
    s.opt({"--json"}).store_true();
  }
  {
    vove::Parser& s = sub("bls", "OEWS wage percentiles from the BLS API (or --offline FILE)");
    vove::Arg& soc = s.opt({"--soc"});
    soc.required = soc.required_set = true;
    soc.help = "occupation code, e.g. 15-1252 (Software Developers)";
    s.opt({"--area"}).def("national").help = "national, state:CA or msa:41940";
    vove::Arg& year = s.opt({"--year"});
    year.type = "int";
    year.def(2025);
    year.help = "OEWS reference year (May of that year)";
    s.opt({"--occupation"}).help = "name for the label";
    s.opt({"--area-name"}).help = "name for the label";
    s.opt({"--offline"}).help = "a saved BLS API response (JSON) instead of the network";
    s.opt({"--out"}).help = "add the benchmark to this bench file";
  }
  {
    vove::Parser& s = sub("bench", "where the base sits against cited benchmarks");
    s.pos("offer");
    vove::Arg& b = s.opt({"--bench"});
    b.action = "append";
    // The option can be repeated, each use adding a file. The empty list as default gives
    // load_bench a list even when none was named.
    b.def(Val::list());
  }
  {
    vove::Parser& s = sub("counter", "the counter range and a script");
    s.pos("offer");
    vove::Arg& b = s.opt({"--bench"});
    b.action = "append";
    b.def(Val::list());
    s.opt({"--competing"});
    // Has no default on purpose: cmd_counter takes null as the sign to read the floor from the
    // profile.
    s.opt({"--floor"}).type = "float";
    s.opt({"--profile"}).def(Val(vove::path_join("roduvi", "profile.json")));
    vove::Arg& mb = s.opt({"--max-bump"});
    mb.type = "float";
    mb.def_float(0.15);
    mb.help = "cap on a base ask as a fraction (default 0.15)";
    s.opt({"--me"});
    s.opt({"--recruiter"});
    s.opt({"--share-competing"}).store_true().help =
        "name the competing offer in the script (only if it is real and you are fine sharing it)";
    s.opt({"--json"}).store_true();
  }
  const Val o = vove::parse_args(p, args);
  const std::string cmd = vove::S(o, "cmd");
  // Tested before run, which would otherwise treat an empty name as counter.
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, p.prog)));
    return 2;
  }
  try {
    // The offers' names, the benchmarks' labels and the names in the script
    // come from the user's files and options (JSON is already escaped).
    vove::print(vove::control_escape_text(run(cmd, o)));
  } catch (const OfferError& e) {
    vove::eprint("offer: " + vove::control_escape_text(e.what()));
    return 2;
  } catch (const NetError& e) {
    vove::eprint("offer: " + vove::control_escape_text(e.what()));
    return 2;
  } catch (const vove::OSError& e) {
    vove::eprint("offer: " + vove::control_escape_text(e.what()));
    return 2;
  }
  return 0;
}

}  // namespace vevazizov::roduvi_salary

// Stands outside the namespace, so main needs its full name here.
VEVAZIZOV_REG(reg_salary_offer, "roduvi-salary/offer", vevazizov::roduvi_salary::main);
