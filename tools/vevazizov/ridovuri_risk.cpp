// ridovuri-risk/check: the day-trade risk gate. It judges proposed day trades
// on a New York clock with fresh prices only, and records the verdicts.
#include <cmath>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/alerts.h"
#include "tools/vevazizov/budget.h"
#include "tools/vevazizov/risk.h"

namespace vevazizov::ridovuri_risk {

using trader_risk::RiskError;
using vove::Val;

// Judges proposed orders against limits, an account and prices that carry their own times. main
// reads the options and files, load_prices splits the price document into prices and times, and
// check gives the verdicts, which are recorded unless --no-write is set and then printed. Errors
// of the time reader become RiskError here, so that main's one handler turns them into a message
// and exit code 1. A blocked order also exits with 1.
long long parse_now(const Val& value) {
  try {
    return ridovuri_alerts::parse_now(value);
  } catch (const ridovuri_alerts::AlertError&) {
    throw RiskError("--now wants a time like \"2026-10-19 10:15\" (New York) or ...Z (UTC)");
  }
}

// Checks the shape alone: ten characters, digits, and hyphens at positions 4 and 7. Month and day
// are not range-checked. One newline at the end is tolerated.
bool is_ymd(const std::string& text) {
  std::string s = text;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  if (s.size() != 10) return false;
  for (size_t i = 0; i < 10; i++)
    if (i == 4 || i == 7 ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

// Both results are keyed by the upper-case symbol, and each price kept gets an entry in times. A
// document or table of the wrong shape gives what has been gathered so far, which is nothing,
// instead of an error.
std::pair<vove::ODict, PriceTimes> load_prices(const Val& doc) {
  vove::ODict prices;
  PriceTimes times;
  if (!doc.is_dict()) return {prices, times};
  // The prices may sit under "prices" or be the document itself. In the second case other
  // top-level keys come along too, and the loop drops those that float_of cannot read.
  Val table = doc.d->at("prices", doc);
  if (!table.is_dict()) return {prices, times};
  std::optional<long long> batch = ridovuri_budget::parse_utc(doc.d->at("as_of"));
  Val detail = vove::orv(doc.d->at("detail"), Val::dict());
  for (const auto& [k, v] : table.d->items) {
    std::optional<double> x = trader_budget::float_of(v, true);
    if (!x) continue;
    std::string sym = vove::upper(k);
    prices[sym] = *x;
    // The detail is looked up by the upper-case symbol, so its keys must be in upper case to be
    // found.
    Val d = vove::orv(vove::dget(detail, sym), Val::dict());
    std::optional<long long> t;
    Val tm = vove::dget(d, "time");
    // The age of a price comes from the most specific source: its own time if zoned accepts it,
    // then the time it was fetched, then the time of the whole batch. If all three fail, the entry
    // stays without a time.
    if (ridovuri_budget::zoned(tm)) t = ridovuri_budget::parse_utc(tm);
    if (!t) t = ridovuri_budget::parse_utc(vove::dget(d, "fetched"));
    times[sym] = t ? t : batch;
  }
  return {prices, times};
}

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "check";
  p.description = "Check proposed orders against your limits (viride-diro).";
  p.opt({"--orders"}).def("trader/orders.json");
  p.opt({"--config"}).def("trader/config.json");
  p.opt({"--portfolio"}).def("trader/portfolio.json").help = "your account; if missing, a fresh account funded with the budget";
  p.opt({"--prices"}).def("trader/prices.json");
  p.opt({"--state"}).def("trader/state/broker.json").help = "what trader-broker placed today";
  p.opt({"--now"}).help = "pretend it is this New York time, e.g. \"2026-10-19 10:15\"";
  p.opt({"--today"}).help = "YYYY-MM-DD (default: today in New York)";
  p.opt({"--out"}).def("trader/state/risk.json").help = "where the verdicts are recorded";
  p.opt({"--no-write"}).store_true().help = "do not record the verdicts";
  p.opt({"--json"}).store_true();
  Val a = vove::parse_args(p, args);
  try {
    long long now = parse_now(vove::get(a, "now"));
    std::string today = vove::S(a, "today");
    if (!today.empty() && !is_ymd(today)) throw RiskError("--today wants a date like 2026-10-19");
    std::string opath = vove::S(a, "orders");
    Val doc = trader_risk::read_json(opath, "orders file (run davivo-rorevu first)", true);
    // The file may hold the list itself or a dict with the list under "orders".
    Val orders = doc.is_dict() ? doc.d->at("orders", doc) : doc;
    if (!orders.is_list() || orders.l->empty()) throw RiskError("no orders in " + opath);
    Val config = vove::orv(trader_risk::read_json(vove::S(a, "config"), "config", false), Val::dict());
    Val portfolio = trader_risk::read_json(vove::S(a, "portfolio"), "portfolio", false);
    Val pdoc = vove::orv(trader_risk::read_json(vove::S(a, "prices"), "prices", false), Val::dict());
    auto [prices, times] = load_prices(pdoc);
    Val broker = trader_risk::read_json(vove::S(a, "state"), "broker state", false);
    Val result = check(*orders.l, config, portfolio, prices, broker, today, now, times);
    Val as_of = vove::dget(pdoc, "as_of");
    // Set before the copy below, so the price time appears both in the record and in the printed
    // result.
    if (vove::truthy(as_of)) result.d->set("prices_as_of", as_of);
    if (!vove::B(a, "no_write")) {
      // The record is a separate dict, so the fields added to it do not show up in the output of
      // --json.
      Val rec = Val::dict();
      *rec.d = *result.d;
      // The real clock, also under --now: the record tells when it was made.
      long long real = vove::now_us();
      // The clock counts microseconds, and the subtraction drops the part below a second:
      // 1700000000123456 loses 123456. The double remainder keeps that part non-negative, so times
      // before 1970 round down as well.
      rec.d->set("checked_at", trader_alerts::strf(real - ((real % 1000000) + 1000000) % 1000000, true));
      rec.d->set("orders_file", opath);
      // Verdicts made at a pretended time are a rehearsal: the ticket tools
      // never take them for a real yes.
      if (vove::truthy(vove::get(a, "now"))) rec.d->set("rehearsal", true);
      trader_risk::write_record(vove::S(a, "out"), rec);
    }
    if (vove::B(a, "json")) {
      vove::DumpOpts o;
      o.indent = 2;
      vove::out(vove::dumps(result, o) + "\n");
    } else {
      vove::out(report(result) + "\n");
    }
    Val block = vove::get(result, "block");
    // Anything but a non-zero integer under "block" counts as not blocked.
    return (block.is_int() && block.i != 0) ? 1 : 0;
  } catch (const RiskError& e) {
    vove::eprint(std::string("check: ") + e.what());
    return 1;
  }
}

}  // namespace vevazizov::ridovuri_risk

// Built during static initialisation, this object ties the command name to main; no call in this
// namespace is needed.
static vevazizov::Reg reg_ridovuri_risk("ridovuri-risk/check", vevazizov::ridovuri_risk::main);
