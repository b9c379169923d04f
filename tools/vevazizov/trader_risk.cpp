// viride-diro/check: the pre-trade risk gate of the trading tools. It judges
// proposed orders and records the verdicts; it never contacts a broker.
#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov/risk.h"

namespace vevazizov::trader_risk {

using vove::Val;

// Judges proposed orders against the config, the account, the prices and what was already placed,
// then records and prints the verdicts. main gathers the documents, check does the judging, and
// report shapes the text output. The orders file is required, while the other documents are read
// as optional. The exit code is 1 both for a blocked result and for a RiskError, so a script that
// goes on only after 0 stops in either case.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "check";
  p.description = "Check proposed orders against your limits (viride-diro).";
  p.opt({"--orders"}).def("trader/orders.json");
  p.opt({"--config"}).def("trader/config.json");
  p.opt({"--portfolio"}).def("trader/portfolio.json").help = "your account; if missing, a fresh account funded with the budget";
  p.opt({"--prices"}).def("trader/prices.json");
  p.opt({"--state"}).def("trader/state/broker.json").help = "what trader-broker placed today";
  p.opt({"--today"}).def("").help = "YYYY-MM-DD (default: today)";
  p.opt({"--out"}).def("trader/state/risk.json").help = "where the verdicts are recorded";
  p.opt({"--no-write"}).store_true().help = "do not record the verdicts";
  p.opt({"--json"}).store_true();
  Val a = vove::parse_args(p, args);
  try {
    std::string opath = vove::S(a, "orders");
    Val doc = read_json(opath, "orders file (run davivo-rorevu or trader-rebalance first)", true);
    // Accepts a bare list as well as a dict that keeps it under "orders". An empty list is refused
    // below, so a run without orders cannot pass as a yes.
    Val orders = doc.is_dict() ? doc.d->at("orders", doc) : doc;
    if (!orders.is_list() || orders.l->empty()) throw RiskError("no orders in " + opath);
    // A null or empty config becomes an empty dict, so check is always handed a value to look
    // things up in.
    Val config = vove::orv(read_json(vove::S(a, "config"), "config", false), Val::dict());
    Val portfolio = read_json(vove::S(a, "portfolio"), "portfolio", false);
    Val pdoc = vove::orv(read_json(vove::S(a, "prices"), "prices", false), Val::dict());
    // The table may be wrapped in "prices" or stand alone; any other shape counts as no prices.
    Val prices = pdoc.is_dict() ? pdoc.d->at("prices", pdoc) : Val::dict();
    Val broker = read_json(vove::S(a, "state"), "broker state", false);
    Val result = check(*orders.l, config, portfolio, prices, broker, vove::S(a, "today"));
    Val as_of = vove::dget(pdoc, "as_of");
    if (vove::truthy(as_of)) result.d->set("prices_as_of", as_of);
    if (!vove::B(a, "no_write")) {
      // The verdicts are copied before the time and file name are added, so these two go to the
      // record and not to the printed result.
      Val rec = Val::dict();
      *rec.d = *result.d;
      rec.d->set("checked_at", vove::now_local_iso());
      rec.d->set("orders_file", opath);
      write_record(vove::S(a, "out"), rec);
    }
    if (vove::B(a, "json")) {
      vove::DumpOpts o;
      o.indent = 2;
      vove::out(vove::dumps(result, o) + "\n");
    } else {
      vove::out(report(result) + "\n");
    }
    Val block = vove::get(result, "block");
    // A missing "block", or one that is not an integer, gives exit code 0.
    return (block.is_int() && block.i != 0) ? 1 : 0;
  } catch (const RiskError& e) {
    vove::eprint(std::string("check: ") + e.what());
    return 1;
  }
}

}  // namespace vevazizov::trader_risk

static vevazizov::Reg reg_trader_risk("viride-diro/check", vevazizov::trader_risk::main);
