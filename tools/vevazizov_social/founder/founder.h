// The founder planning tools: unit economics, the consumer panel, price
// sensitivity and the plan compiler. Their entry points (registered by the
// family's registration unit), the value helpers they share, and the
// unit-economics analysis that the plan verdict reruns.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::founder {

// Python's operations on runtime values, with Python's exception types and
// texts; one implementation each, shared by the four tools.
[[noreturn]] void type_error(const std::string& message);
std::string tname(const vove::Val& v);
bool contains(const vove::Val& v, const std::string& key);
vove::Val idx(const vove::Val& v, const std::string& key);
vove::Val idx_i(const vove::Val& v, int64_t i);
vove::Val fget(const vove::Val& v, const std::string& key, vove::Val def);
int64_t pylen(const vove::Val& v);
std::vector<vove::Val> iter_of(const vove::Val& v);
vove::Val dict_of(const vove::Val& v);
vove::Val deep(const vove::Val& v);
void hashable(const vove::Val& v);
bool key_eq(const vove::Val& a, const vove::Val& b);
bool lt(const vove::Val& a, const vove::Val& b);
bool ge(const vove::Val& a, const vove::Val& b);
[[noreturn]] void cmp_error(const std::string& op, const vove::Val& a, const vove::Val& b);
std::string concat_str(const vove::Val& v, const std::string& s);
int64_t py_int(const vove::Val& v);
int64_t float_to_int(double x);
[[noreturn]] void nan_int();
[[noreturn]] void inf_int();
std::string pct_d(const vove::Val& v);
std::string fmt_comma(const vove::Val& v);

}  // namespace vevazizov::founder

namespace vevazizov::founder::ue {

struct NumbersError : std::runtime_error {
  explicit NumbersError(const std::string& m) : std::runtime_error(m) {}
};

struct Month {
  int64_t month = 0;
  double per_day = 0, units = 0, revenue = 0, variable = 0, fixed = 0, profit = 0, cumulative = 0;
};

struct A {
  vove::Val business, unit, capacity_per_day, variable_items, fixed_items, startup_items;
  double price = 0, variable_per_unit = 0, contribution = 0, contribution_pct = 0, fixed_monthly = 0, startup = 0,
         plan_per_day = 0, margin_at_plan = 0, breakeven_per_day = 0, year1_revenue = 0, year1_profit = 0,
         year1_after_startup = 0, cash_needed = 0;
  int64_t payback_month = 0;
  std::vector<Month> months;
  std::vector<std::string> flags;
};

vove::Val load(const std::string& path);
A analyse(const vove::Val& numbers, bool use_price, double price, double volume);
double sum_items(const vove::Val& items, const std::string& name);
// Neumaier's compensated sum.
double fsum(const std::vector<double>& values);
std::string whole(double x);
std::string money(double x);
std::vector<std::pair<std::string, A>> sensitivity(const vove::Val& numbers);
vove::Val to_json(const A& a);
std::string report(const vove::Val& numbers, const A& a);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::founder::ue
