// ridovuri-broker/ticket: day-trade tickets on a New York clock, with flatten.
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/tickets_core.h"

namespace vevazizov::tickets_core {
// The fail function throws TicketError, the one type main below catches, so a refusal raised
// through this twin ends as a single "ticket:" line on stderr and exit code 1.
[[noreturn]] static void ridovuri_broker_fail(const std::string& m) { throw ridovuri_broker::TicketError(m); }
const Twin DAY = {true, ridovuri_broker_fail};
}  // namespace vevazizov::tickets_core

namespace vevazizov::ridovuri_broker {

int main(const std::vector<std::string>& args) {
  try {
    // Exceptions of another type are not caught here and leave main.
    return tickets_core::run(tickets_core::DAY, args);
  } catch (const TicketError& e) {
    vove::eprint("ticket: " + vove::control_escape_text(e.what()));
    return 1;
  }
}

}  // namespace vevazizov::ridovuri_broker

VEVAZIZOV_REG(reg_ridovuri_broker, "ridovuri-broker/ticket", vevazizov::ridovuri_broker::main);
