// The order-ticket tools, trader-broker/ticket and ridovuri-broker/ticket:
// tickets for proposed orders, the user's yes or no for one ticket at a time,
// the broker's answers and fills. They never place an order.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace vevazizov::trader_broker {

struct TicketError : std::runtime_error {
  explicit TicketError(const std::string& m) : std::runtime_error(m) {}
};
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::trader_broker

namespace vevazizov::ridovuri_broker {

struct TicketError : std::runtime_error {
  explicit TicketError(const std::string& m) : std::runtime_error(m) {}
};
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::ridovuri_broker
