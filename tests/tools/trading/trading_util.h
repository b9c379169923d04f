// Small fixtures shared by the trading tools' tests.
#pragma once

#include <string>

#include "runtime/floatfmt.h"
#include "support/harness.h"

namespace tt {

// A Yahoo chart answer struck at 2026-10-13T13:30:00Z; prev is the JSON text
// of previousClose, opens the elements of the day's open series.
inline std::string yahoo(double price, const std::string& prev, const std::string& opens) {
  return R"({"chart": {"result": [{"meta": {"currency": "USD", "regularMarketPrice": )" + vove::float_repr(price) +
         R"(, "regularMarketTime": 1791898200, "regularMarketDayHigh": 188, "regularMarketDayLow": 185.1, "previousClose": )" +
         prev + R"(}, "indicators": {"quote": [{"open": [)" + opens + R"(]}]}}], "error": null}})";
}

// The gzip form of a text, made by the system's gzip.
inline std::string gzip(const std::string& text) {
  zt::CmdOptions o;
  o.stdin_data = text;
  return zt::run({"gzip", "-c", "-n"}, o).out;
}

}  // namespace tt
