// Private to the stock screener trader-screener/screen: the rules and their
// validation, rule evaluation, the metrics and quotes inputs, screening,
// ranking and the report. The loose comparison `eq` that other families use
// is in trader_screener.h.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/val.h"
#include "tools/vevazizov/trading/trader_screener.h"

namespace vevazizov::trader_screener {

// A rules, metrics or quotes input that cannot be used: the driver reports it
// and ends with 2.
struct ScreenError : std::runtime_error {
  explicit ScreenError(const std::string& m) : std::runtime_error(m) {}
};

// The operators, in the order the "unknown op" message lists them.
struct OpList {
  const std::string_view* items;
  std::size_t count;
};
OpList ops();

// One rule judged for one company: ok is absent when the metric is missing.
struct Verdict {
  std::optional<bool> ok;
  std::string why;
};

Verdict check(const vove::Val& row, const vove::Val& rule);
std::string fmt(const vove::Val& value);
bool cmp(const std::string& op, const vove::Val& a, const vove::Val& b);
[[noreturn]] void type_err(const std::string& op, const vove::Val& a, const vove::Val& b);
bool contains(const vove::Val& value, const std::string& key);
vove::Val item(const vove::Val& value, const std::string& key);
std::vector<vove::Val> iterate(const vove::Val& value);

vove::Val load_rules(const std::string& path);
void check_rules(const vove::Val& doc);

std::vector<vove::Val> load_metrics(const std::string& path);
vove::Val to_number(const vove::Val& value);
vove::Val dict_copy(const vove::Val& value);
vove::Val add_prices(std::vector<vove::Val>& rows, const std::string& path);

struct Res {
  std::string ticker;
  vove::Val name;
  bool ok = false;
  std::vector<std::string> fails;
  std::vector<std::string> passes;
  std::vector<std::string> skips;
  vove::Val row;
  vove::Val score;
  std::vector<std::pair<std::string, double>> percentiles;
  std::vector<std::string> unranked;
  bool ranked = false;
};

std::vector<Res> screen(const std::vector<vove::Val>& rows, const vove::Val& rules_doc);
void rank(std::vector<Res>& results, const vove::Val& rank_spec);
std::size_t slice_end(std::size_t n, const vove::Val& stop);
std::string render(const std::vector<Res>& results, const vove::Val& rules_doc, const vove::Val& top,
                   const vove::Val& prices_as_of);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::trader_screener
