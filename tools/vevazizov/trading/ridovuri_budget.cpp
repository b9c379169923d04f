// ridovuri-budget/size: a day trade of the plan sized by its maximum loss into
// one bracket order, or a weights split under the day-trade rules.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/budget.h"
#include "tools/vevazizov/trading/risk.h"

namespace vevazizov::ridovuri_budget {

using vove::Val;

namespace {

// The links on the way judged as a read judges them: a refused one raises,
// never passes for a missing file.
bool path_exists(const std::string& p) {
  struct stat st {};
  // An empty path counts as absent and never reaches stat, so callers can pass an option's text as
  // it is.
  return !p.empty() && ::stat(vove::locked_target(p).c_str(), &st) == 0;
}

// Printed only: what would drive the terminal is escaped.
std::string json2(const Val& v) {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  o.terminal = true;
  return vove::dumps(v, o) + "\n";
}

}  // namespace

// Tells whether a time text names its own zone, by a closing Z or by a sign after the date. The
// search starts at index 11 because the dashes of the date itself sit at 4 and 7:
// "2026-10-19T10:15-04:00" is zoned by the sign at 16, while "2026-10-19 10:15" and a bare date
// are not.
bool zoned(const Val& v) {
  if (!v.is_str()) return false;
  std::string s = vove::strip(v.s);
  if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) return true;
  return s.size() > 10 && s.find_first_of("+-", 11) != std::string::npos;
}

Val defaults() {
  // The day-trade limits are the risk gate's own, so that sizing and checking
  // never disagree about an unset rule; sizing adds how it buys, in the place
  // the configuration lists it.
  const Val rules = ridovuri_risk::defaults();
  Val cfg = Val::dict();
  for (const auto& [k, v] : rules.d->items) {
    cfg.d->set(k, v);
    // Both buying keys enter only when the loop meets flat_by, so they depend on the risk defaults
    // keeping that key.
    if (k == "flat_by") {
      cfg.d->set("fractional", Val(false));
      cfg.d->set("broker", Val("alpaca"));
    }
  }
  return cfg;
}

// The defaults go in first and the file's values are applied over them, so a missing file simply
// leaves the defaults in force.
Val load_config(const std::string& path) {
  Val cfg = defaults();
  if (path_exists(path)) update(cfg, trader_budget::read_json(path, "config"));
  return cfg;
}

// An option that was not given comes back empty, which keeps it apart from a given 0.
std::optional<double> optarg_f(const Val& args, const char* name) {
  Val v = vove::get(args, name);
  if (v.is_none()) return std::nullopt;
  return v.num();
}

// Shares the alerts' reading of --now but turns its error into SizeError, the type main catches;
// without this a mistyped time would escape main's handler.
long long parse_now(const Val& v) {
  try {
    return ridovuri_alerts::parse_now(v);
  } catch (const ridovuri_alerts::AlertError& e) {
    throw SizeError(e.what());
  }
}

// Gives microseconds since the epoch, or nothing for an empty value. The closing Z is rewritten as
// +00:00 before the ISO reader sees it.
std::optional<long long> parse_utc(const Val& v) {
  if (!vove::truthy(v)) return std::nullopt;
  return vove::fromiso_us(vove::replace_all(vove::strip(vove::pystr(v)), "Z", "+00:00"));
}

// The shared builder gets a blank source, because the source is worded here instead, after the
// split phrase.
Val orders_from(const Val& sized, const Val& source) {
  Val orders = trader_budget::orders_from(sized, Val(""));
  // The same orders with the day-trade words of the reason.
  for (Val& o : *orders.l) {
    std::string why = vove::S(o, "why");
    why = vove::replace_all(why, "% of the stock sleeve", "% of the split");
    if (vove::truthy(source)) {
      // The phrase's length is added so that the source lands behind it: "22.04% of the split"
      // becomes "22.04% of the split, weights from" and the name.
      size_t cut = why.find("% of the split") + std::string("% of the split").size();
      why.insert(cut, ", weights from " + vove::pystr(source));
    }
    o.d->set("why", why);
  }
  return orders;
}

void write_orders(const std::string& path, const Val& orders, const Val& config, const Val& source, long long now) {
  trader_budget::write_doc(path, trader_budget::orders_doc(trader_alerts::strf(now, true), config, source, orders));
}

std::string report(const Val& result, const Val& orders, const Val& source) {
  return trader_budget::report_lines(result, orders, source, true);
}

// Looks for the most exact time first: the symbol's own "time", then its "fetched", then the whole
// file's "as_of". A symbol's time without a zone is passed over, since it does not fix one
// instant.
std::optional<long long> price_time(const Val& prices, const std::string& symbol) {
  Val detail = vove::orv(vove::dget(prices, "detail"), Val::dict());
  Val entry = vove::orv(vove::dget(detail, symbol), Val::dict());
  for (const char* k : {"time", "fetched"}) {
    Val v = vove::dget(entry, k);
    if (!zoned(v)) continue;
    if (std::optional<long long> t = parse_utc(v)) return t;
  }
  return parse_utc(vove::dget(prices, "as_of"));
}

// The result has three outcomes that run_plan tells apart: no last_price when the symbol has no
// positive finite price, a last_price without is_fresh when it is stale or undated, and both when
// it may be used for sizing.
PriceCheck fresh_price(const Val& prices, const std::string& symbol, long long now, int minutes) {
  PriceCheck c;
  if (!prices.is_dict()) return c;
  Val table = vove::orv(vove::dget(prices, "prices"), Val::dict());
  if (!table.is_dict() || !table.d->has(symbol)) return c;
  std::optional<double> v = trader_budget::float_of(*table.d->get(symbol), false);
  if (!v || !(*v > 0) || !std::isfinite(*v)) return c;
  c.last_price = *v;
  c.taken_at = price_time(prices, symbol);
  if (c.taken_at) {
    double age = (double)(now - *c.taken_at) / 1000000.0;
    // A stamp up to 60 seconds ahead of now still passes, which allows for clocks that differ a
    // little. With the 15 minutes run_plan asks for, ages from -60 to 900 seconds count as fresh,
    // both ends included.
    c.is_fresh = age >= -60 && age <= minutes * 60;
  }
  return c;
}

std::string ny_fmt(long long t, bool with_date) {
  // The time is moved by New York's offset at that very instant, then formatted as if it were UTC.
  // Without the date, the first 11 characters are cut: ten of date and the separator.
  std::string s = trader_alerts::strf(t + (long long)ridovuri_alerts::eastern_offset(t) * 3600000000LL, false);
  return with_date ? s : s.substr(11);
}

int run_weights(const Val& args, const Val& config) {
  Val source("");
  std::vector<trader_budget::Row> rows = trader_budget::rows_from_args(args, "weights file", source);
  Val result = trader_budget::size_from_args(rows, config, trader_budget::prices_from_args(args), args);
  Val orders = orders_from(result, source);
  std::string path = vove::S(args, "write");
  // The clock is read only when orders are written, as the sizing of a split does not use it.
  if (!path.empty()) write_orders(path, orders, config, source, parse_now(vove::get(args, "now")));
  trader_budget::print_sizing(args, result, orders, source, report, path);
  return 0;
}

// Sizes the plan's single trade. It settles the price inputs in turn (limit, fresh market price,
// cash cap), hands them to size_trade, and builds at most one bracket order from the result, which
// is then written and printed.
int run_plan(const Val& args, const Val& config) {
  long long now = parse_now(vove::get(args, "now"));
  // n is New York wall time in microseconds, so the day taken from it is New York's: 01:00 UTC on
  // October 20 at offset -4 is 21:00 on October 19, and today is the 19th.
  long long n = now + (long long)ridovuri_alerts::eastern_offset(now) * 3600000000LL;
  // Integer division rounds toward zero, so a negative remainder takes one more day off to get the
  // floor: -1 microsecond belongs to day -1, not day 0.
  long long day = n / 86400000000LL - ((n % 86400000000LL) < 0 ? 1 : 0);
  std::string today = trader_alerts::day_iso(day);
  Val plan = trader_budget::read_json(vove::S(args, "plan"), "plan (run vedudi-dido first, or use --weights for a split)");
  // A plan that is no object reads as empty for the lookups here, while size_trade still receives
  // the plan as it was read.
  Val p = plan.is_dict() ? plan : Val::dict();
  std::optional<double> limit;
  Val lv = vove::get(args, "limit");
  if (!lv.is_none()) {
    // A bare --limit arrives as the word "plan", set by cnst in main, and takes the plan's entry.
    // Other values must be a positive finite price.
    if (lv.is_str() && lv.s == "plan") {
      std::optional<double> e = trader_budget::float_of(vove::get(p, "entry"), false);
      if (e && std::isfinite(*e)) limit = e;
    } else {
      std::optional<double> x = trader_budget::float_of(lv, false);
      if (!x || !(*x > 0) || !std::isfinite(*x)) throw SizeError("--limit wants a price, like --limit 364.00");
      limit = x;
    }
  }
  std::string sym = vove::upper(vove::pystr(vove::orv(vove::get(p, "symbol"), Val(""))));
  // A path given with --prices is used even if nothing is there, so that read_json gets to judge
  // it; the default path is taken only when it exists. An empty path means no market price is
  // looked up.
  std::string prices_path = vove::truthy(vove::get(args, "prices")) ? vove::S(args, "prices")
                            : path_exists("trader/prices.json") ? std::string("trader/prices.json")
                                                                 : std::string();
  std::vector<std::string> notes;
  std::optional<double> live;
  // A limit already fixes the price to size at, so the prices file is not even opened when one is
  // set.
  if (!prices_path.empty() && !limit && !sym.empty()) {
    Val prices = trader_budget::read_json(prices_path, "prices");
    PriceCheck c = fresh_price(prices, sym, now, 15);
    if (c.last_price && c.is_fresh) {
      live = c.last_price;
      std::optional<double> e = trader_budget::float_of(vove::get(p, "entry"), false);
      double entry = e ? *e : 0;
      // Both sides are rounded before the comparison, so a difference that would not show in the
      // note raises none: 364.001 against 364.00 stays silent. The live price goes to size_trade
      // either way; only the note depends on this test.
      double a = round2(*live), b = round2(entry);
      if (a > b)
        notes.push_back(sym + " last " + vove::fmt_f(a, 2) + " (as of " + ny_fmt(*c.taken_at, false) +
                        " New York) is above the plan's entry " + vove::fmt_f(b, 2) +
                        ", so the risk is bigger: sized at " + vove::fmt_f(a, 2) + ".");
    } else if (c.last_price) {
      // live stays empty on this path, so an old or undated price reaches the user as a note but
      // never the sizing.
      std::string when = c.taken_at ? "from " + ny_fmt(*c.taken_at, true) + " New York" : std::string("undated");
      notes.push_back(sym + " in " + prices_path + " is " + when +
                      ": not used (older than 15 minutes). Sized at the plan's entry.");
    }
  }
  // The cash cap is optional: with no portfolio file, or no finite cash in it, size_trade gets an
  // empty value.
  std::optional<double> cash;
  if (vove::truthy(vove::get(args, "portfolio")) && path_exists(vove::S(args, "portfolio"))) {
    Val acct = trader_budget::read_json(vove::S(args, "portfolio"), "portfolio");
    if (acct.is_dict()) {
      std::optional<double> c = trader_budget::float_of(vove::get(acct, "cash"), false);
      if (c && std::isfinite(*c)) cash = c;
    }
  }
  Val trade = size_trade(plan, config, optarg_f(args, "budget"), limit, live, cash, today);
  Val order = bracket_order(trade);
  std::string path = vove::S(args, "write");
  bool wrote = false;
  // Nothing is written when the sizing gave no order, so an orders file from an earlier run stays
  // as it was.
  if (!order.is_none() && !path.empty()) {
    std::string setup = vove::truthy(vove::get(trade, "setup")) ? vove::pystr(vove::get(trade, "setup")) : "plan";
    // The source text names the setup and date the trade carries, with "plan" and today's New York
    // date standing in for missing ones.
    std::string d = vove::truthy(vove::get(trade, "date")) ? vove::pystr(vove::get(trade, "date")) : today;
    std::string src = "trader/plan.json (" + vove::S(trade, "symbol") + " " + setup + " " + d + ")";
    write_orders(path, Val::list({order}), config, Val(src), now);
    wrote = true;
  }
  if (vove::B(args, "json")) {
    Val ns = Val::list();
    for (const std::string& s : notes) ns.l->push_back(Val(s));
    // "orders" is a list in both cases, empty when there is no order, so a reader of the JSON
    // needs no special case.
    vove::out(json2(vove::obj({{"sizing", trade}, {"orders", order.is_none() ? Val::list() : Val::list({order})}, {"notes", ns}})));
  } else {
    // The plan's symbol and labels as its file gives them.
    vove::out(vove::control_escape_text(plan_report(trade, order, notes)) + "\n");
    if (wrote) vove::out("Wrote 1 proposed bracket order to " + vove::control_escape(path) + "\n");
  }
  // A sizing that ends without an order exits with 1, like a refusal, though its report is still
  // printed.
  return order.is_none() ? 1 : 0;
}

int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "size";
  p.description = "Size a day trade to your budget and max loss (davivo-rorevu).";
  p.opt({"--plan"}).def("trader/plan.json").help = "the trade plan (default trader/plan.json)";
  p.opt({"--config"}).def("trader/config.json").help = "rules (default trader/config.json)";
  trader_budget::budget_option(p);
  vove::Arg& limit = p.opt({"--limit"});
  // The optional value gives three states: no --limit leaves the argument none, a bare --limit
  // gives "plan", and --limit 364.00 gives that text. run_plan depends on telling them apart.
  limit.nargs = "?";
  limit.cnst("plan");
  limit.metavar = "PRICE";
  limit.metavar_set = true;
  limit.help = "a limit order instead of market, at the plan's entry or at PRICE";
  p.opt({"--prices"}).help = "prices JSON (default trader/prices.json if it exists)";
  p.opt({"--portfolio"}).def("trader/portfolio.json").help = "your account; its cash caps the size if it exists";
  p.opt({"--now"}).help = "pretend it is this New York time, e.g. \"2026-10-19 10:15\"";
  trader_budget::write_option(p, "write the proposed order (default trader/orders.json)");
  p.opt({"--json"}).store_true().help = "print JSON instead of the report";
  p.opt({"--weights"}).help = "inline weights: AAPL=22.04,AXP=17.14";
  p.opt({"--targets"}).help = "a weights file: {\"weights\": [{\"ticker\", \"weight\"}]}";
  trader_budget::top_option(p);
  p.opt({"--whole-shares"}).store_true().help = "whole shares only (needs --prices)";
  p.opt({"--cents"}).store_true().help = "size to the cent instead of whole dollars";
  Val args = vove::parse_args(p, argv);
  try {
    Val config = load_config(vove::S(args, "config"));
    // Either weights option selects the split, even though --plan always has a value through its
    // default.
    if (vove::truthy(vove::get(args, "weights")) || vove::truthy(vove::get(args, "targets")))
      return run_weights(args, config);
    // These options act only on a split, so in plan mode they are refused instead of silently
    // ignored.
    if (vove::truthy(vove::get(args, "top")) || vove::B(args, "whole_shares") || vove::B(args, "cents"))
      throw SizeError("--top, --whole-shares and --cents work with --weights or --targets");
    return run_plan(args, config);
  } catch (const SizeError& e) {
    vove::eprint("size: " + vove::control_escape_text(e.what()));
    return 1;
  }
}

}  // namespace vevazizov::ridovuri_budget

VEVAZIZOV_REG(reg_ridovuri_budget, "ridovuri-budget/size", vevazizov::ridovuri_budget::main);
