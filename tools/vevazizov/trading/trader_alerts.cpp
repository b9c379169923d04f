// trader-alerts/alerts: the trading tool's price alerts and market clock.
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/alerts_core.h"

namespace vevazizov::alerts_core {
// Plugs this tool into the shared alerts code: a failure reported through TRADER's hook is thrown
// as AlertError, which main catches and prints with control bytes escaped, returning 1; otherwise
// the exit code is whatever run returned.
[[noreturn]] static void trader_fail(const std::string& m) { throw trader_alerts::AlertError(m); }
const Twin TRADER = {false, trader_fail};
}  // namespace vevazizov::alerts_core

namespace vevazizov::trader_alerts {

int main(const std::vector<std::string>& argv) {
  try {
    return alerts_core::run(alerts_core::TRADER, argv);
  } catch (const AlertError& e) {
    vove::eprint("alerts: " + vove::control_escape_text(e.what()));
    return 1;
  }
}

}  // namespace vevazizov::trader_alerts

VEVAZIZOV_REG(reg_trader_alerts, "trader-alerts/alerts", vevazizov::trader_alerts::main);
