// founder-cfo/unit_economics: contribution, break-even, margin at the plan,
// a twelve-month first year, payback, cash needed and red flags from a
// business's numbers.json, printed as JSON or as a Markdown report.
#include <cmath>
#include <limits>

#include "runtime/pysum.h"
#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_social/founder/founder.h"

namespace vevazizov::founder::ue {

using vove::PyErr;
using vove::Val;

namespace {

// Stands for a break-even that cannot be reached. The report words it as "never" and to_json()
// turns it into null, so both test for infinity.
constexpr double INF = std::numeric_limits<double>::infinity();

// The price is later the divisor for margin_at_plan and contribution_pct, so zero has to be
// refused before any figure is worked out.
double checked_price(double price) {
  // A NaN price would pass "not above zero" and only fail later in the
  // report; an infinite one makes every figure infinite or NaN.
  if (!(price > 0)) throw NumbersError("price must be above zero");
  if (std::isinf(price)) throw NumbersError("price must be a finite number");
  return price;
}

}  // namespace

// Turns the two failures a user can mend, a missing file and bad JSON, into NumbersError, which
// main() prints as one line with exit code 2. Other failures pass through unchanged.
Val load(const std::string& path) {
  std::string text;
  try {
    text = vove::read_text_utf8(path);
  } catch (const vove::OSError& e) {
    // Error number 2 is ENOENT, no such file. A permission error, for example, is rethrown as it
    // came.
    if (e.err == 2) throw NumbersError("no such file: " + path);
    throw;
  }
  try {
    return vove::loads(text);
  } catch (const PyErr& e) {
    if (e.type != "json.decoder.JSONDecodeError") throw;
    throw NumbersError(path + " is not valid JSON: " + e.what());
  }
}

double fsum(const std::vector<double>& values) { return vove::py_sum(values); }

// Adds up the 'cost' of each entry; missing, null or empty items count as 0. Errors name the entry
// by its zero-based position, so a second variable cost without a figure reads "variable[1] needs
// a 'cost'".
double sum_items(const Val& items, const std::string& name) {
  if (!vove::truthy(items)) return 0;
  double total = 0;
  int64_t i = 0;
  for (const Val& e : iter_of(items)) {
    const std::string at = name + "[" + std::to_string(i) + "]";
    if (!e.is_dict() || !e.d->has("cost")) throw NumbersError(at + " needs a 'cost'");
    const Val cost = idx(e, "cost");
    try {
      total += vove::to_float(cost);
    } catch (const PyErr& err) {
      // Only the two conversion failures are reworded with the entry's position; any other error
      // type keeps its own text.
      if (err.type != "TypeError" && err.type != "ValueError") throw;
      throw NumbersError(at + ".cost is not a number: " + vove::repr(cost));
    }
    ++i;
  }
  return total;
}

// Whole dollars for the report and the flags. nearbyint() in the default rounding mode sends
// halves to the even neighbour, so 2.5 gives "$2" and 3.5 gives "$4". NaN and infinity raise,
// since they have no whole-number form.
std::string whole(double x) {
  if (std::isnan(x)) nan_int();
  if (std::isinf(x)) inf_int();
  const double r = std::nearbyint(std::fabs(x));
  return std::string(x < 0 ? "-" : "") + "$" + vove::commas(vove::fmt_f(r, 0));
}

// With use_price set, price replaces the one in numbers, which may then be absent. volume
// multiplies the plan and each ramp month but not the costs. The input is only read, so
// sensitivity() can call this repeatedly on the same numbers.
A analyse(const Val& numbers, bool use_price, double price, double volume) {
  if (!use_price && !contains(numbers, "price")) throw NumbersError("'price' is missing");
  A a;
  a.price = checked_price(use_price ? price : vove::to_float(idx(numbers, "price")));
  const double days = vove::to_float(fget(numbers, "days_per_month", Val(30)));
  a.variable_per_unit = sum_items(fget(numbers, "variable", Val()), "variable");
  a.fixed_monthly = sum_items(fget(numbers, "fixed_monthly", Val()), "fixed_monthly");
  a.startup = sum_items(fget(numbers, "startup", Val()), "startup");
  if (!contains(numbers, "plan_per_day") && !contains(numbers, "ramp_per_day"))
    throw NumbersError("give 'plan_per_day' or 'ramp_per_day' (12 numbers)");
  double plan = vove::to_float(fget(numbers, "plan_per_day", Val(0))) * volume;
  std::vector<double> ramp;
  const Val r = fget(numbers, "ramp_per_day", Val());
  // An explicit null counts as no ramp, the same as a missing key. Without a ramp, all twelve
  // months run at the plan's volume.
  if (!r.is_none()) {
    const int64_t n = pylen(r);
    if (n != 12)
      throw NumbersError("'ramp_per_day' needs 12 numbers, one per month (got " + std::to_string(n) + ")");
    for (const Val& x : iter_of(r)) ramp.push_back(vove::to_float(x) * volume);
  } else {
    ramp.assign(12, plan);
  }
  // When only a ramp is given, the plan is the volume of month 12. The ramp is already scaled, so
  // volume must not be applied again: a last month of 50 at volume 0.8 gives a plan of 40.
  if (plan == 0) plan = ramp.back();
  a.plan_per_day = plan;

  a.contribution = a.price - a.variable_per_unit;
  a.breakeven_per_day = INF;
  // A contribution of zero or less keeps the infinite break-even. NaN is let in on purpose, so
  // that it carries through to the break-even instead of looking like "never".
  if (a.contribution > 0 || std::isnan(a.contribution)) {
    const double d = days * a.contribution;
    // C++ would quietly give infinity or NaN here, for instance when days_per_month is 0; Python
    // raises, and so does this.
    if (d == 0) throw PyErr("ZeroDivisionError", "float division by zero");
    // With 6000 fixed a month, 30 days and a contribution of 12, d is 360 and break-even is 16.67
    // units a day.
    a.breakeven_per_day = a.fixed_monthly / d;
  }
  const double u = plan * days;
  // Spreads the fixed costs over the planned units. At price 20, contribution 12, 50 a day for 30
  // days and 6000 fixed, that is 4 a unit and a margin of (12 - 4) / 20 = 0.4. With no planned
  // units the share is infinite and the margin minus infinity.
  const double fixed_per_unit = u == 0 ? INF : a.fixed_monthly / u;
  a.margin_at_plan = (a.contribution - fixed_per_unit) / a.price;

  // The startup spend counts as paid before month 1, so the running total begins below zero by
  // that amount.
  double cumulative = -a.startup;
  std::vector<double> profits, revenues;
  int64_t month = 0;
  for (double per_day : ramp) {
    ++month;
    Month m;
    m.month = month;
    m.per_day = per_day;
    m.units = days * per_day;
    m.revenue = a.price * m.units;
    m.variable = a.variable_per_unit * m.units;
    m.fixed = a.fixed_monthly;
    m.profit = (m.revenue - m.variable) - a.fixed_monthly;
    cumulative = cumulative + m.profit;
    m.cumulative = cumulative;
    // The test for 0 keeps the first month that reaches zero; later months, even after a new dip,
    // do not overwrite it.
    if (a.payback_month == 0 && cumulative >= 0) a.payback_month = month;
    profits.push_back(m.profit);
    revenues.push_back(m.revenue);
    a.months.push_back(m);
  }
  a.year1_profit = fsum(profits);
  a.year1_revenue = fsum(revenues);
  // Starts at minus the startup spend, because the deepest point may come before month 1. With
  // 10000 startup and monthly profits of -2000 and then +500, the totals are -12000 and -11500, so
  // cash_needed is 12000.
  double lowest = -a.startup;
  for (const Month& m : a.months)
    if (m.cumulative < lowest) lowest = m.cumulative;
  a.cash_needed = -lowest;
  a.capacity_per_day = fget(numbers, "capacity_per_day", Val());

  if (a.contribution <= 0)
    a.flags.push_back("Each unit loses money before rent and salaries: the price is below the variable cost.");
  if (!a.capacity_per_day.is_none() && a.breakeven_per_day > vove::to_float(a.capacity_per_day))
    a.flags.push_back("Break-even needs " + vove::fmt_f(a.breakeven_per_day, 0) + " " +
                      vove::pystr(fget(numbers, "unit", Val("unit"))) + "s a day but capacity is " +
                      vove::pystr(a.capacity_per_day) + ".");
  if (!a.capacity_per_day.is_none() && plan > vove::to_float(a.capacity_per_day))
    a.flags.push_back("The plan (" + vove::fmt_f(plan, 0) + " a day) is above capacity (" +
                      vove::pystr(a.capacity_per_day) + ").");
  if (a.year1_profit < 0) a.flags.push_back("Year 1 loses money on operations (" + whole(a.year1_profit) + ").");
  if (a.payback_month == 0) a.flags.push_back("The startup spend is not earned back within year 1.");

  a.business = fget(numbers, "business", Val(""));
  a.unit = fget(numbers, "unit", Val("unit"));
  a.contribution_pct = a.contribution / a.price;
  a.year1_after_startup = a.year1_profit - a.startup;
  // A missing key becomes an empty list here, not None, because the report loops over these items
  // and iter_of() raises on None.
  a.variable_items = fget(numbers, "variable", Val::list());
  a.fixed_items = fget(numbers, "fixed_monthly", Val::list());
  a.startup_items = fget(numbers, "startup", Val::list());
  return a;
}

// Four independent runs, each changing one thing against the numbers passed in; the changes do not
// build on each other.
std::vector<std::pair<std::string, A>> sensitivity(const Val& numbers) {
  std::vector<std::pair<std::string, A>> out;
  out.emplace_back("Base plan", analyse(numbers, false, 0, 1.0));
  // Reads the price from the base run, so "Base plan" must stay the first entry.
  out.emplace_back("Price -10%", analyse(numbers, true, out[0].second.price * 0.9, 1.0));
  out.emplace_back("Volume -20%", analyse(numbers, false, 0, 0.8));
  // Dicts and lists are reached through shared handles, so copying a Val alone is not enough.
  // Without the deep copy the raised costs would be written into the caller's numbers.
  const Val copy = deep(numbers);
  const Val v = fget(copy, "variable", Val::list());
  for (const Val& e : iter_of(v)) {
    if (!e.is_dict()) type_error("'" + tname(e) + "' object does not support item assignment");
    // Although e comes from a copied vector, it shares its dict with copy, so the change reaches
    // the analysis below. A cost of 4 becomes 4.6.
    e.d->set("cost", Val(vove::to_float(idx(e, "cost")) * 1.15));
  }
  out.emplace_back("Unit costs +15%", analyse(copy, false, 0, 1.0));
  return out;
}

// JSON has no infinity, so an unreachable break-even is written as null, and so is a payback month
// of 0. Ratios such as margin_at_plan stay fractions: 0.4, not 40.
Val to_json(const A& a) {
  Val months = Val::list();
  for (const Month& m : a.months)
    months.l->push_back(vove::obj({{"month", Val(m.month)},
                                   {"per_day", Val(m.per_day)},
                                   {"units", Val(m.units)},
                                   {"revenue", Val(m.revenue)},
                                   {"variable", Val(m.variable)},
                                   {"fixed", Val(m.fixed)},
                                   {"profit", Val(m.profit)},
                                   {"cumulative", Val(m.cumulative)}}));
  return vove::obj({{"business", a.business},
                    {"unit", a.unit},
                    {"price", Val(a.price)},
                    {"variable_per_unit", Val(a.variable_per_unit)},
                    {"contribution", Val(a.contribution)},
                    {"contribution_pct", Val(a.contribution_pct)},
                    {"fixed_monthly", Val(a.fixed_monthly)},
                    {"startup", Val(a.startup)},
                    {"plan_per_day", Val(a.plan_per_day)},
                    {"margin_at_plan", Val(a.margin_at_plan)},
                    {"breakeven_per_day", std::isinf(a.breakeven_per_day) ? Val() : Val(a.breakeven_per_day)},
                    {"capacity_per_day", a.capacity_per_day},
                    {"year1_revenue", Val(a.year1_revenue)},
                    {"year1_profit", Val(a.year1_profit)},
                    {"year1_after_startup", Val(a.year1_after_startup)},
                    {"payback_month", a.payback_month ? Val(a.payback_month) : Val()},
                    {"cash_needed", Val(a.cash_needed)},
                    {"months", months},
                    {"flags", vove::strlist(a.flags)}});
}

int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "unit_economics";
  parser.description = "Unit economics for founder-cfo. Standard library only, no network.";
  parser.pos("numbers").help = "the business's numbers.json";
  parser.opt({"--out"}).help = "write the report here (markdown)";
  parser.opt({"--json"}).store_true().help = "print the numbers as JSON";
  vove::Arg& price = parser.opt({"--price"});
  price.type = "float";
  price.help = "what-if price";
  vove::Arg& volume = parser.opt({"--volume"}).def_float(1.0);
  volume.type = "float";
  volume.help = "what-if volume multiplier";
  const Val args = vove::parse_args(parser, argv);

  Val numbers;
  A a;
  try {
    numbers = load(vove::S(args, "numbers"));
    const Val p = vove::get(args, "price");
    if (!p.is_none()) {
      // Works on a new top-level dict with the price written in, so that both analyse() and the
      // scenarios in report() see it.
      numbers = dict_of(numbers);
      numbers.d->set("price", Val(p.num()));
    }
    const double vol = vove::get(args, "volume", Val(1.0)).num();
    // The multiplier is written into the numbers and analyse() is then called with volume 1.0, so
    // it counts once. With --volume 1.5 a plan of 40 becomes 60, and the "Volume -20%" scenario
    // starts from 60 and gives 48.
    if (vol != 1.0) {
      numbers = dict_of(numbers);
      if (contains(numbers, "plan_per_day"))
        numbers.d->set("plan_per_day", Val(vove::to_float(idx(numbers, "plan_per_day")) * vol));
      if (contains(numbers, "ramp_per_day")) {
        std::vector<Val> ramp;
        for (const Val& x : iter_of(idx(numbers, "ramp_per_day"))) ramp.emplace_back(vove::to_float(x) * vol);
        numbers.d->set("ramp_per_day", Val::list(std::move(ramp)));
      }
    }
    a = analyse(numbers, false, 0, 1.0);
  } catch (const NumbersError& e) {
    vove::eprint(std::string("error: ") + e.what());
    return 2;
  }
  // Returns before the report is built, so the scenarios are not run and --out is not used in this
  // mode.
  if (vove::B(args, "json")) {
    vove::DumpOpts opts;
    opts.indent = 1;
    opts.ensure_ascii = false;
    opts.terminal = true;  // printed
    vove::out(vove::dumps(to_json(a), opts));
    vove::out("\n");
    return 0;
  }
  std::string text;
  try {
    text = report(numbers, a);
  } catch (const NumbersError& e) {
    // Raised again as a PyErr, so a failure in the scenarios leaves main() as an exception and
    // does not return 2 like bad input above.
    throw PyErr("NumbersError", e.what());
  }
  const std::string out = vove::S(args, "out");
  if (!out.empty()) {
    vove::write_text(out, text);
    // Text for the terminal goes through control_escape_text(), since names and labels come from
    // the input file; the file written above gets the report unescaped.
    vove::out(vove::control_escape_text("wrote " + out + "\n"));
  } else {
    vove::out(vove::control_escape_text(text));
  }
  return 0;
}

}  // namespace vevazizov::founder::ue
