// viride-diro/check: the pre-trade risk gate of the trading tools. It judges
// proposed orders and records the verdicts; it never contacts a broker.
#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/risk.h"

namespace vevazizov::trader_risk {

using vove::Val;

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  check_parser(p, [](vove::Parser& q) { q.opt({"--today"}).def("").help = "YYYY-MM-DD (default: today)"; });
  Val a = vove::parse_args(p, args);
  try {
    CheckInputs in = read_inputs(a, "orders file (run davivo-rorevu or trader-rebalance first)");
    const Val& pdoc = in.prices_doc;
    Val prices = pdoc.is_dict() ? pdoc.d->at("prices", pdoc) : Val::dict();
    Val broker = read_json(vove::S(a, "state"), "broker state", false);
    Val result = check(*in.orders.l, in.config, in.portfolio, prices, broker, vove::S(a, "today"));
    return finish(a, result, in, vove::now_local_iso(), false, report);
  } catch (const RiskError& e) {
    vove::eprint("check: " + vove::control_escape_text(e.what()));
    return 1;
  }
}

}  // namespace vevazizov::trader_risk

VEVAZIZOV_REG(reg_trader_risk, "viride-diro/check", vevazizov::trader_risk::main);
