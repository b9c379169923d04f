// ridovuri-risk/check: the day-trade risk gate. It judges proposed day trades
// on a New York clock with fresh prices only, and records the verdicts.
#include <cmath>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/budget.h"
#include "tools/vevazizov/trading/risk.h"

namespace vevazizov::ridovuri_risk {

using trader_risk::RiskError;
using vove::Val;

// Replaces the alerts' error with a RiskError that names --now, since main catches only RiskError.
long long parse_now(const Val& value) {
  try {
    return ridovuri_alerts::parse_now(value);
  } catch (const ridovuri_alerts::AlertError&) {
    throw RiskError("--now wants a time like \"2026-10-19 10:15\" (New York) or ...Z (UTC)");
  }
}

// Checks the shape only, four digits, two and two with dashes between: 2026-99-99 passes. One
// closing newline is tolerated.
bool is_ymd(const std::string& text) {
  std::string s = text;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  if (s.size() != 10) return false;
  for (size_t i = 0; i < 10; i++)
    if (i == 4 || i == 7 ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

// Accepts either a document with a "prices" table or the table itself. Symbols are upper-cased, so
// "aapl" and "AAPL" share one entry and the later one wins; the detail is looked up under the
// upper-case name. Entries without a readable number are skipped.
std::pair<vove::ODict, PriceTimes> load_prices(const Val& doc) {
  vove::ODict prices;
  PriceTimes times;
  if (!doc.is_dict()) return {prices, times};
  Val table = doc.d->at("prices", doc);
  if (!table.is_dict()) return {prices, times};
  std::optional<long long> batch = ridovuri_budget::parse_utc(doc.d->at("as_of"));
  Val detail = vove::orv(doc.d->at("detail"), Val::dict());
  for (const auto& [k, v] : table.d->items) {
    std::optional<double> x = trader_budget::float_of(v, true);
    if (!x) continue;
    std::string sym = vove::upper(k);
    prices[sym] = *x;
    Val d = vove::orv(vove::dget(detail, sym), Val::dict());
    std::optional<long long> t;
    Val tm = vove::dget(d, "time");
    if (ridovuri_budget::zoned(tm)) t = ridovuri_budget::parse_utc(tm);
    if (!t) t = ridovuri_budget::parse_utc(vove::dget(d, "fetched"));
    // Each priced symbol gets an entry here, an empty one if neither its detail nor the batch has
    // a time, so an undated price stays recognisable as such.
    times[sym] = t ? t : batch;
  }
  return {prices, times};
}

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  trader_risk::check_parser(p, [](vove::Parser& q) {
    q.opt({"--now"}).help = "pretend it is this New York time, e.g. \"2026-10-19 10:15\"";
    q.opt({"--today"}).help = "YYYY-MM-DD (default: today in New York)";
  });
  Val a = vove::parse_args(p, args);
  try {
    long long now = parse_now(vove::get(a, "now"));
    std::string today = vove::S(a, "today");
    if (!today.empty() && !is_ymd(today)) throw RiskError("--today wants a date like 2026-10-19");
    trader_risk::CheckInputs in = trader_risk::read_inputs(a, "orders file (run davivo-rorevu first)");
    auto [prices, times] = load_prices(in.prices_doc);
    Val broker = trader_risk::read_json(vove::S(a, "state"), "broker state", false);
    // read_inputs has already refused anything but a non-empty list of orders, so orders.l can be
    // used directly.
    Val result = check(*in.orders.l, in.config, in.portfolio, prices, broker, today, now, times);
    // The real clock, also under --now: the record tells when it was made.
    long long real = vove::now_us();
    // Cuts the clock to the whole second. The double remainder keeps the cut downward for negative
    // values too: 1750000 becomes 1000000, and -250000 becomes -1000000.
    std::string checked_at = trader_alerts::strf(real - ((real % 1000000) + 1000000) % 1000000, true);
    // Verdicts made at a pretended time are a rehearsal: the ticket tools
    // never take them for a real yes.
    return trader_risk::finish(a, result, in, checked_at, vove::truthy(vove::get(a, "now")), report);
  } catch (const RiskError& e) {
    vove::eprint("check: " + vove::control_escape_text(e.what()));
    return 1;
  }
}

}  // namespace vevazizov::ridovuri_risk

VEVAZIZOV_REG(reg_ridovuri_risk, "ridovuri-risk/check", vevazizov::ridovuri_risk::main);
