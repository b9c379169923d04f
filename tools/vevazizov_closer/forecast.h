// forecaster/forecast: what the pipeline will close this month, the user's own
// win rate and sales cycle, the chance of each stage and the open deals that
// need attention. Everything here only reads the pipeline.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::closer_forecast {

// The base chance of closing from each stage, in stage order.
extern const std::span<const std::pair<const char*, double>> STAGE_CHANCE;

// One open deal closing in the forecast month.
struct Row {
  vove::Val id;
  vove::Val title;
  vove::Val stage;
  vove::Val close_date;
  double value = 0;
  double chance = 0;
  double weighted = 0;
};

struct Forecast {
  std::string month;  // as requested, e.g. "2025-03"
  double won = 0;     // won deals closed in the month
  double commit = 0;  // contract-sent deals closing in the month
  double best = 0;    // every open deal closing in the month
  // The rows' weighted total, rounded half to even. Kept as a double: a total
  // past the 64-bit range must print whole, not go through an integer.
  double likely = 0;
  std::vector<Row> rows;    // largest weighted value first
  std::string basis;        // which chances were used
};

struct Rates {
  std::uint64_t won = 0;
  std::uint64_t lost = 0;  // deals lost to an unsubscribe are left out
  std::optional<double> rate;
  std::optional<std::int64_t> days;  // average length of a won deal
  bool enough = false;               // enough closed deals to trust the rate
};

using Chances = std::pair<std::map<std::string, double>, std::string>;
using Problems = std::vector<std::pair<std::string, std::string>>;

// First and last day (both inclusive, days since 1970-01-01) of "YYYY-MM".
std::pair<std::int64_t, std::int64_t> month_bounds(const std::string& month);
Forecast forecast(const vove::Val& pipeline, const std::string& month);

Rates rates(const vove::Val& pipeline);
Chances chances(const vove::Val& pipeline);
Problems health(const vove::Val& pipeline, std::int64_t today);
std::size_t stage_index(const std::string& stage);
std::int64_t int_of(const std::string& text);
// The stage value is a text among the open stages.
bool open_stage(const vove::Val& stage);
// round(x): the nearest whole number, ties to the even one.
std::int64_t round_even(double x);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::closer_forecast
