// trader-broker/ticket: tickets for proposed orders and the user's yes.
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/tickets_core.h"

namespace vevazizov::tickets_core {
// Ties the shared ticket code to this tool's own error type: what it reports through the hook in
// TRADER becomes a TicketError, and main turns that into one escaped line and exit code 1 instead
// of letting it escape.
[[noreturn]] static void trader_broker_fail(const std::string& m) { throw trader_broker::TicketError(m); }
const Twin TRADER = {false, trader_broker_fail};
}  // namespace vevazizov::tickets_core

namespace vevazizov::trader_broker {

int main(const std::vector<std::string>& args) {
  try {
    return tickets_core::run(tickets_core::TRADER, args);
  } catch (const TicketError& e) {
    vove::eprint("ticket: " + vove::control_escape_text(e.what()));
    return 1;
  }
}

}  // namespace vevazizov::trader_broker

VEVAZIZOV_REG(reg_trader_broker, "trader-broker/ticket", vevazizov::trader_broker::main);
