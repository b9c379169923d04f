// ridovuri-alerts/alerts: the day-trading tool's alerts, with time alerts,
// dated rules and the rules of the exit plan.
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/alerts_core.h"

namespace vevazizov::alerts_core {
[[noreturn]] static void day_fail(const std::string& m) { throw ridovuri_alerts::AlertError(m); }
const Twin DAY = {true, day_fail};
}  // namespace vevazizov::alerts_core

namespace vevazizov::ridovuri_alerts {

int main(const std::vector<std::string>& argv) {
  try {
    return alerts_core::run(alerts_core::DAY, argv);
  } catch (const AlertError& e) {
    vove::eprint("alerts: " + vove::control_escape_text(e.what()));
    return 1;
  }
}

}  // namespace vevazizov::ridovuri_alerts

VEVAZIZOV_REG(reg_ridovuri_alerts, "ridovuri-alerts/alerts", vevazizov::ridovuri_alerts::main);
