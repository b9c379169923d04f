// The unit-economics Markdown report: per-unit table, the margin that
// matters, the first year month by month and the what-if scenarios. Every
// figure comes from the analysis; this file only words and rounds them.
#include <cmath>

#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov_social/founder/founder.h"

namespace vevazizov::founder::ue {

using vove::Val;

namespace {

// Zero decimals with thousands commas, so 1234.4 reads "1,234". Unlike whole(), it adds no dollar
// sign and has no NaN or infinity check of its own.
std::string count(double x) { return vove::commas(vove::fmt_f(x, 0)); }

std::string pct(double x) { return vove::fmt_f(x * 100, 0) + "%"; }

// Infinity is how analyse() says that no volume covers the fixed costs, so it becomes the caller's
// wording. NaN raises instead of being printed. Other values round up, because a part unit does
// not reach break-even: 16.67 a day prints as "17".
std::string breakeven(double x, const std::string& never) {
  if (std::isinf(x)) return never;
  if (std::isnan(x)) nan_int();
  return count(std::ceil(x));
}

}  // namespace

// The sign is taken off first and put back ahead of the dollar sign, so -1234.5 gives "-$1,234.50"
// and not "$-1,234.50".
std::string money(double x) { return std::string(x < 0 ? "-" : "") + "$" + vove::commas(vove::fmt_f(std::fabs(x), 2)); }

// Needs the input as well as the finished analysis, because the what-if table runs the analysis
// again. Both must describe the same case: main() writes --price and --volume into numbers before
// calling analyse(), so the scenarios start from the adjusted figures.
std::string report(const Val& numbers, const A& a) {
  const std::string U = vove::pystr(a.unit);
  std::vector<std::string> L;
  L.push_back("# Unit economics: " + (vove::truthy(a.business) ? vove::pystr(a.business) : "your business"));
  L.emplace_back();
  L.push_back("Every number below comes from the input file. Nothing is looked up or guessed.");
  L.emplace_back();
  L.push_back("## One " + U);
  L.emplace_back();
  L.push_back("| line | per " + U + " |");
  L.push_back("| --- | ---: |");
  L.push_back("| Price | " + money(a.price) + " |");
  // sum_items() has already been through these entries in analyse() and refused one without a
  // numeric cost. Only the label is optional here.
  for (const Val& item : iter_of(a.variable_items))
    L.push_back("| " + vove::pystr(fget(item, "label", Val("cost"))) + " | -" +
                money(vove::to_float(idx(item, "cost"))) + " |");
  L.push_back("| **Contribution** (what each " + U + " leaves to pay the fixed costs) | **" + money(a.contribution) +
              "** (" + pct(a.contribution_pct) + ") |");
  L.emplace_back();
  L.push_back("## The margin that matters");
  L.emplace_back();
  std::vector<std::string> fixed;
  for (const Val& item : iter_of(a.fixed_items))
    fixed.push_back(vove::pystr(fget(item, "label", Val("cost"))) + " " + whole(vove::to_float(idx(item, "cost"))));
  std::string fixed_list = vove::join(fixed, ", ");
  // With no fixed items the join gives an empty string, which would leave bare brackets in the
  // sentence below.
  if (fixed_list.empty()) fixed_list = "none given";
  L.push_back("Fixed costs: " + whole(a.fixed_monthly) + " a month (" + fixed_list + ").");
  L.emplace_back();
  L.push_back("- **Break-even: " + breakeven(a.breakeven_per_day, "never (each unit loses money)") + " " + U +
              "s a day.** Below that you lose money every month.");
  L.push_back("- **Profit margin at your plan** (" + count(a.plan_per_day) + " a day): **" + pct(a.margin_at_plan) +
              "** of every sale, after every cost.");
  // Capacity is optional input, so the line is left out when it is None. It is printed as given,
  // without rounding.
  if (!a.capacity_per_day.is_none()) L.push_back("- Capacity: " + vove::pystr(a.capacity_per_day) + " a day.");
  L.emplace_back();
  L.push_back("## Year 1, month by month");
  L.emplace_back();
  // The heading names the startup sum because the cumulative column starts from minus that amount,
  // not from zero.
  L.push_back("| month | " + U + "s a day | revenue | profit | cumulative (after " + whole(a.startup) +
              " startup) |");
  L.push_back("| ---: | ---: | ---: | ---: | ---: |");
  for (const Month& m : a.months)
    L.push_back("| " + std::to_string(m.month) + " | " + count(m.per_day) + " | " + whole(m.revenue) + " | " +
                whole(m.profit) + " | " + whole(m.cumulative) + " |");
  L.emplace_back();
  L.push_back("- **Year 1 operating profit: " + whole(a.year1_profit) + "** on " + whole(a.year1_revenue) +
              " of revenue.");
  L.push_back("- After the " + whole(a.startup) + " startup spend: " + whole(a.year1_after_startup) + ".");
  // A payback_month of 0 means the running total did not reach zero in any of the twelve months;
  // real months count from 1.
  L.push_back("- Startup money earned back: " +
              (a.payback_month ? "month " + std::to_string(a.payback_month) : std::string("not within year 1")) + ".");
  L.push_back("- Cash you need before it pays for itself: **" + whole(a.cash_needed) + "**.");
  L.emplace_back();
  L.push_back("## What if");
  L.emplace_back();
  L.push_back("| scenario | margin at plan | break-even a day | year 1 profit |");
  L.push_back("| --- | ---: | ---: | ---: |");
  // Each row is a full new analysis, so this loop can throw the same errors as analyse(). main()
  // catches NumbersError around report() for that reason.
  for (const auto& [name, s] : sensitivity(numbers))
    L.push_back("| " + name + " | " + pct(s.margin_at_plan) + " | " + breakeven(s.breakeven_per_day, "never") +
                " | " + whole(s.year1_profit) + " |");
  L.emplace_back();
  if (!a.flags.empty()) {
    L.push_back("## Red flags");
    L.emplace_back();
    for (const std::string& f : a.flags) L.push_back("- " + f);
  } else {
    L.push_back(
        "No red flags in these numbers. They are only as good as the inputs: check every cost against a real quote.");
  }
  return vove::join(L, "\n") + "\n";
}

}  // namespace vevazizov::founder::ue
