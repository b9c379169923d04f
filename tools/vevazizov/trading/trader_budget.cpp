// davivo-rorevu/size: a budget split over target weights into proposed buys.
#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/budget.h"

namespace vevazizov::trader_budget {

using vove::Val;

// Turns a budget and target weights into proposed buy orders. The config is loaded first, then the
// weight rows, and the sizing result feeds orders_from, so each step needs the one before it.
// Printing comes last and outside the try, so a SizeError from any earlier step ends in exit code
// 1 with no table shown.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "size";
  p.description = "Size positions to your budget (davivo-rorevu).";
  p.opt({"--targets"}).def("trader/targets.json").help = "target weights (default trader/targets.json)";
  p.opt({"--weights"}).help = "inline weights instead of a file: AAPL=22.04,AXP=17.14";
  p.opt({"--config"}).def("trader/config.json").help = "rules (default trader/config.json)";
  budget_option(p);
  top_option(p);
  p.opt({"--prices"}).help = "prices JSON (needed for --whole-shares; shows share counts)";
  p.opt({"--whole-shares"}).store_true().help = "buy whole shares only (needs --prices)";
  p.opt({"--cents"}).store_true().help = "size to the cent instead of whole dollars";
  write_option(p, "write the proposed orders (default trader/orders.json)");
  p.opt({"--json"}).store_true().help = "print JSON instead of the table";
  Val a = vove::parse_args(p, args);
  std::string write_path = vove::S(a, "write");
  Val result, orders, source("");
  try {
    Val config = load_config(vove::S(a, "config"));
    std::vector<Row> rows = rows_from_args(a, "targets file (run trader-rovodaz, or pass --weights)", source);
    result = size_from_args(rows, config, prices_from_args(a), a);
    orders = orders_from(result, source);
    // An empty path means the orders are only printed. The write stays inside the try and ahead of
    // print_sizing, which is given the path too: if it fails with a SizeError, nothing has been
    // printed about orders that were not saved.
    if (!write_path.empty()) write_doc(write_path, orders_doc(vove::now_local_iso(), config, source, orders));
  } catch (const SizeError& e) {
    vove::eprint("size: " + vove::control_escape_text(e.what()));
    return 1;
  }
  print_sizing(a, result, orders, source, report, write_path);
  return 0;
}

}  // namespace vevazizov::trader_budget

VEVAZIZOV_REG(reg_trader_budget, "davivo-rorevu/size", vevazizov::trader_budget::main);
