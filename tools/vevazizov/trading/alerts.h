// The trading family's New York market clock and its two alerts tools,
// trader-alerts/alerts and ridovuri-alerts/alerts. The clock below is the one
// every trading and day-trading tool reads: moments are microseconds since
// 1970-01-01T00:00:00 UTC, days are day numbers since that date.
#pragma once

#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::trader_alerts {

struct AlertError : std::runtime_error {
  explicit AlertError(const std::string& m) : std::runtime_error(m) {}
};

// One dated row of a constant calendar table: the ISO day and its name.
struct DayRow {
  const char* first;
  const char* second;
};
using DayTable = std::span<const DayRow>;
extern const DayTable NYSE_HOLIDAYS;
extern const DayTable NYSE_EARLY_CLOSE;
constexpr long long CLOSE_M = 960;
constexpr long long EARLY_M = 780;

int eastern_offset(long long t);
std::string day_iso(long long day);
// flag true: "YYYY-MM-DDTHH:MM:SSZ" of a moment; false: "YYYY-MM-DD HH:MM" of a
// New York wall time.
std::string strf(long long t, bool flag);
std::pair<bool, std::string> trading_day(long long day);
std::optional<std::pair<long long, long long>> session(long long day);
// The moment meant by a --now value (None: the clock, to the whole second).
long long parse_now(const vove::Val& v);
vove::Val market_status(long long now);

int main(const std::vector<std::string>& argv);

}  // namespace vevazizov::trader_alerts

namespace vevazizov::ridovuri_alerts {

struct AlertError : std::runtime_error {
  explicit AlertError(const std::string& m) : std::runtime_error(m) {}
  explicit AlertError(const char* m) : std::runtime_error(m) {}
};

// The day-trading tools read the same market clock; only --now is read
// under their own rules.
using trader_alerts::CLOSE_M;
using trader_alerts::DayTable;
using trader_alerts::day_iso;
using trader_alerts::EARLY_M;
using trader_alerts::eastern_offset;
using trader_alerts::market_status;
using trader_alerts::NYSE_EARLY_CLOSE;
using trader_alerts::NYSE_HOLIDAYS;
using trader_alerts::session;
using trader_alerts::strf;
using trader_alerts::trading_day;
long long parse_now(const vove::Val& v);
// Minute of day of "H:MM" or "HH:MM"; nothing for any other value.
std::optional<long long> hhmm(const vove::Val& v);
// The shape YYYY-MM-DD (one final line feed allowed); no calendar check.
bool ymd_text(std::string s);

int main(const std::vector<std::string>& argv);

}  // namespace vevazizov::ridovuri_alerts
