// forecaster/forecast: the month's forecast, the win rates and the deal health
// of the sales pipeline. It never writes the pipeline file.
#include <algorithm>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/forecast.h"

namespace vevazizov::closer_forecast {

using vevazizov::closer::at;
using vevazizov::closer::date_fromiso;
using vevazizov::closer::g;
using vevazizov::closer::money;
using vove::Val;

namespace {

// Neither option of month is required: cmd_month works out the month from today's date when
// --month is absent.
vove::Parser build_parser() {
  vove::Parser p;
  closer::pipeline_parser(p, "forecast.py", "What you'll close this month.");
  vove::Parser& month = p.sub("month");
  month.opt({"--month"}).help = "YYYY-MM (default: this month)";
  month.opt({"--today"});
  p.sub("rates");
  vove::Parser& health_cmd = p.sub("health");
  health_cmd.opt({"--today"});
  return p;
}

// --month wins over the date. Without it the month is the first seven characters of today's ISO
// date, so 2025-03-04 gives 2025-03.
int cmd_month(const Val& pipeline, const Val& a) {
  const std::int64_t today = closer::today_arg(vove::get(a, "today"));
  const Val month_opt = vove::get(a, "month");
  const std::string month = vove::truthy(month_opt) ? vove::S(a, "month") : vove::date_iso(today).substr(0, 7);
  const Forecast f = forecast(pipeline, month);
  vove::print(vove::control_escape_text(f.month + " forecast"));
  vove::print("  Won so far:  " + money(f.won));
  vove::print("  Commit:      " + money(f.commit) + "  (contracts out)");
  vove::print("  Likely:      " + money(f.likely) + "  (weighted)");
  vove::print("  Best case:   " + money(f.best) + "  (everything closing this month)");
  for (const Row& r : f.rows) {
    // The title is cut to 30 characters and then padded to 30, so long and short titles keep the
    // columns aligned. The percentage is rounded for display while the weighted value comes from
    // the exact chance: 1000 at 0.333 shows 33% but is worth 333.
    vove::print(vove::control_escape_text("    " + vove::ljust(vove::cpslice(closer::str_of(r.title), 0, 30), 30) + " " +
         vove::ljust(vove::pystr(r.stage), 13) + " " + vove::rjust(money(r.value), 9) + " x " +
         vove::rjust(std::to_string(round_even(r.chance * 100)), 3) + "% = " + vove::rjust(money(r.weighted), 9) +
         "  close " + vove::pystr(r.close_date)));
  }
  vove::print(vove::control_escape_text("  Based on: " + f.basis + "."));
  return 0;
}

// The rate is tested for presence and not for size, so a record of losses alone still prints 0%
// instead of "No closed deals yet." The average days are likewise printed only when there is a
// value.
int cmd_rates(const Val& pipeline) {
  const Rates r = rates(pipeline);
  if (r.rate) {
    vove::print("Won " + std::to_string(r.won) + ", lost " + std::to_string(r.lost) + ": " +
         std::to_string(round_even(*r.rate * 100)) + "% win rate." + (r.enough ? "" : " Too few to trust yet."));
  } else {
    vove::print("No closed deals yet.");
  }
  if (r.days) vove::print("A won deal takes " + std::to_string(*r.days) + " days on average.");
  return 0;
}

// Prints one line per problem, so a deal id can appear more than once if health reports several
// for it. The reassuring line appears only when the list is empty.
int cmd_health(const Val& pipeline, const Val& a) {
  const Problems problems = health(pipeline, closer::today_arg(vove::get(a, "today")));
  for (const auto& [id, problem] : problems) vove::print(vove::control_escape_text(vove::ljust(id, 24) + " " + problem));
  if (problems.empty()) vove::print("Every open deal has a close date in the future and recent activity.");
  return 0;
}

}  // namespace

// Returns the first and last day numbers of the month, both included. For 2025-02 that is
// 2025-02-01 and 2025-02-28, the day before 2025-03-01, so month lengths and leap years need no
// table. Text without exactly one dash throws a ValueError, which main reports as a user mistake.
std::pair<std::int64_t, std::int64_t> month_bounds(const std::string& month) {
  const std::vector<std::string> parts = vove::split(month, "-");
  if (parts.size() > 2) throw vove::PyErr("ValueError", "too many values to unpack (expected 2)");
  if (parts.size() < 2)
    throw vove::PyErr("ValueError",
                      "not enough values to unpack (expected 2, got " + std::to_string(parts.size()) + ")");
  const std::int64_t year = int_of(parts[0]);
  const std::int64_t mon = int_of(parts[1]);
  const std::int64_t first = vove::py_date(year, mon, 1);
  // The next month's first day must be a real date too, so 9999-12 fails.
  const std::int64_t next = mon == 12 ? vove::py_date(year + 1, 1, 1) : vove::py_date(year, mon + 1, 1);
  return {first, next - 1};
}

// Won deals add to won alone; open deals closing in the month feed the other totals, which
// overlap. An open deal of 1000 at 0.5 and a contract-sent deal of 400 at 0.75 give a best case of
// 1400, a commit of 400 and a likely of 800.
Forecast forecast(const Val& pipeline, const std::string& month) {
  const auto [first, last] = month_bounds(month);
  auto [chance, basis] = chances(pipeline);
  Forecast f;
  const std::vector<Val>& deals = closer::lstk(pipeline, "deals");
  for (const Val& deal : deals) {
    if (!closer::is(at(deal, "stage"), "won")) continue;
    const Val close = g(deal, "close_date", Val());
    // A won deal without a close date cannot be placed in a month, so it is left out instead of
    // failing on the date.
    if (!vove::truthy(close)) continue;
    const std::int64_t day = date_fromiso(close);
    if (first <= day && day <= last) f.won += closer::value_of(deal);
  }
  double weighted_total = 0;
  for (const Val& deal : deals) {
    const Val stage = at(deal, "stage");
    // This test must come before the date is parsed and before stage.s is used as a key, since
    // deals without a date or an open stage have neither to offer.
    if (!open_stage(stage) || !vove::truthy(g(deal, "close_date", Val()))) continue;
    const std::int64_t day = date_fromiso(g(deal, "close_date", Val()));
    if (day < first || day > last) continue;
    const double v = closer::value_of(deal);
    // The table from chances must hold an entry for every stage that open_stage accepts, because
    // at() throws on a missing key.
    const double c = chance.at(stage.s);
    f.rows.push_back({at(deal, "id"), at(deal, "title"), stage, at(deal, "close_date"), v, c, v * c});
    f.best += v;
    if (stage.s == "contract-sent") f.commit += v;
    weighted_total += v * c;
  }
  // Largest weighted value first. The stable sort keeps deals of equal weight in pipeline order,
  // so the output does not shift between runs.
  std::stable_sort(f.rows.begin(), f.rows.end(), [](const Row& x, const Row& y) { return x.weighted > y.weighted; });
  // Rounded once, on the total, so small errors per deal do not add up: 10.4 and 10.4 give 21,
  // where rounding each first would give 20.
  f.likely = vove::round_n(weighted_total, 0);
  f.month = month;
  f.basis = std::move(basis);
  return f;
}

// Loads the pipeline once and hands it on as const. The health command is what remains after month
// and rates, so a new subcommand needs a branch before that last return.
int main(const std::vector<std::string>& args) {
  vove::Parser parser = build_parser();
  const Val a = vove::parse_args(parser, args);
  const std::string cmd = vove::S(a, "cmd");
  try {
    const Val pipeline = closer::load(vove::S(a, "file"));
    if (cmd == "month") return cmd_month(pipeline, a);
    if (cmd == "rates") return cmd_rates(pipeline);
    return cmd_health(pipeline, a);
  } catch (const closer::PipelineError& e) {
    vove::eprint(e.what());
    return 1;
  } catch (const vove::PyErr& e) {
    // Bad --month and --today values and unreadable stored dates are the
    // user's to fix; anything else is a damaged record for the runner to name.
    if (e.type != "ValueError") throw;
    vove::eprint(e.what());
    return 1;
  }
}

}  // namespace vevazizov::closer_forecast

VEVAZIZOV_REG(reg_forecast, "forecaster/forecast", vevazizov::closer_forecast::main);
