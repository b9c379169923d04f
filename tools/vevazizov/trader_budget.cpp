// davivo-rorevu/size: a budget split over target weights into proposed buys.
#include <sys/stat.h>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov/budget.h"

namespace vevazizov::trader_budget {

using vove::Val;

// Splits a budget over target weights and prints the proposed buys as a table or as JSON. Weights
// come from the command line or a targets file, pass through parse_weights, and go with the config
// and prices into size; orders_from turns its result into orders. With --write the orders are
// saved before anything is printed, so a SizeError at any step up to then leaves just the error
// message and exit code 1.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "size";
  p.description = "Size positions to your budget (davivo-rorevu).";
  p.opt({"--targets"}).def("trader/targets.json").help = "target weights (default trader/targets.json)";
  p.opt({"--weights"}).help = "inline weights instead of a file: AAPL=22.04,AXP=17.14";
  p.opt({"--config"}).def("trader/config.json").help = "rules (default trader/config.json)";
  vove::Arg& budget = p.opt({"--budget"});
  budget.type = "float";
  budget.help = "override the budget in the config";
  vove::Arg& top = p.opt({"--top"});
  top.type = "int";
  top.help = "keep only the N biggest weights";
  p.opt({"--prices"}).help = "prices JSON (needed for --whole-shares; shows share counts)";
  p.opt({"--whole-shares"}).store_true().help = "buy whole shares only (needs --prices)";
  p.opt({"--cents"}).store_true().help = "size to the cent instead of whole dollars";
  vove::Arg& w = p.opt({"--write"});
  // The path is optional: --write alone takes the constant below, --write PATH takes PATH, and
  // without the option write_path stays empty and no file is written.
  w.nargs = "?";
  w.cnst("trader/orders.json");
  w.metavar = "PATH";
  w.metavar_set = true;
  w.help = "write the proposed orders (default trader/orders.json)";
  p.opt({"--json"}).store_true().help = "print JSON instead of the table";
  Val a = vove::parse_args(p, args);
  std::string write_path = vove::S(a, "write");
  Val result, orders, source(""), config;
  try {
    config = load_config(vove::S(a, "config"));
    std::vector<Row> rows;
    // Inline weights win over the targets file, which is then not read at all. The source stays
    // empty in that case.
    if (vove::truthy(vove::get(a, "weights"))) {
      rows = parse_weights(weights_from_arg(vove::S(a, "weights")));
    } else {
      Val doc = read_json(vove::S(a, "targets"), "targets file (run trader-rovodaz, or pass --weights)");
      rows = parse_weights(doc);
      if (doc.is_dict()) source = doc.d->at("source", Val(""));
    }
    vove::ODict prices = load_prices(vove::S(a, "prices"));
    struct stat st {};
    // The usual price file is tried only when --prices was not given. A named file that yields no
    // prices is not quietly replaced by it.
    if (prices.items.empty() && !vove::truthy(vove::get(a, "prices")) && ::stat("trader/prices.json", &st) == 0)
      prices = load_prices("trader/prices.json");
    std::optional<double> bo;
    // The test is for null, not for zero, so an explicit --budget 0 reaches size instead of
    // falling back to the config.
    if (!vove::get(a, "budget").is_none()) bo = vove::get(a, "budget").num();
    // Zero stands for no limit given, so --top 0 acts like leaving the option out.
    int64_t topn = vove::get(a, "top").is_none() ? 0 : vove::get(a, "top").i;
    std::optional<bool> whole;
    // Without the flag the value stays empty rather than false, which lets size tell "not asked"
    // from "no".
    if (vove::B(a, "whole_shares")) whole = true;
    result = size(rows, config, bo, prices, whole, vove::B(a, "cents"), topn);
    orders = orders_from(result, source);
    if (!write_path.empty()) write_doc(write_path, orders_doc(vove::now_local_iso(), config, source, orders));
  } catch (const SizeError& e) {
    vove::eprint(std::string("size: ") + e.what());
    return 1;
  }
  if (vove::B(a, "json")) {
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    vove::out(vove::dumps(vove::obj({{"result", result}, {"orders", orders}}), o) + "\n");
    // Leaving here keeps the "Wrote" line out of the JSON output, so that a program can parse all
    // of it.
    return 0;
  }
  vove::out(report(result, orders, source) + "\n");
  if (!write_path.empty())
    vove::out("Wrote " + std::to_string(orders.l->size()) + " proposed orders to " + write_path + "\n");
  return 0;
}

}  // namespace vevazizov::trader_budget

static vevazizov::Reg reg_trader_budget("davivo-rorevu/size", vevazizov::trader_budget::main);
