// didu-duviz/model: the financial model. assumptions.json in the seed folder,
// checked with one message per problem, runs as 36 months in exact decimals;
// the summary, model.json, the CSV export and the use-of-funds check. The
// helpers that the plan tool shares (py_eq, capitalize, small_int) are in
// seed.h.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/bigint.h"
#include "runtime/decimal.h"
#include "runtime/val.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_model {

struct ModelError : std::runtime_error {
  int code;
  explicit ModelError(const std::string& message, int c = 2) : std::runtime_error(message), code(c) {}
};

// Files of the seed folder.
std::string assumptions_path(const vove::Val& args);
vove::Val read_json(const std::string& path, const std::string& what);
void write_json(const std::string& path, const vove::Val& value);

// The assumptions record.
struct Cost {
  std::string label;
  vove::Decimal pct_of_price, fixed;
};
struct Role {
  std::string role;
  vove::Decimal monthly, count;
  long long start_month = 1, end_month = 36;
};
struct Opex {
  std::string label;
  vove::Decimal monthly;
  long long start_month = 1;
};
struct Once {
  std::string label;
  long long month = 1;
  vove::Decimal cost;
};
struct A {
  std::string company, currency, unit, units;
  long long start_year = 0, start_month = 1;
  vove::Decimal price, take_rate_pct, cash_at_start, raise, cac, payroll_overhead_pct;
  vove::Decimal starting, new_month_1, churn_monthly_pct, orders_per_customer_month;
  long long raise_month = 1;
  std::vector<vove::Decimal> new_growth_pct;
  std::vector<Cost> cost_per_order;
  std::vector<Role> payroll;
  std::vector<Opex> opex;
  std::vector<Once> one_off;
  std::vector<std::pair<std::string, vove::Decimal>> use_of_funds;
};

vove::Decimal D(const vove::Val& value, const std::string& key);
std::vector<vove::Val> py_iter(const vove::Val& value);
A validate(const vove::Val& assumptions);

// The engine and model.json.
const vove::Decimal& CENT();
const vove::Decimal& ONE();
vove::Val fnum(const vove::Decimal& d);
vove::Val clean(const vove::Val& value);
vove::Val unit_economics(const A& a);
vove::Val run_model(const vove::Val& assumptions);

// The summary text.
std::string money(const vove::Decimal& amount, int places);
std::vector<std::string> describe(const vove::Val& model, bool months);

// Use of funds and the CSV export.
std::pair<bool, std::vector<std::string>> check_funds(const vove::Val& raw);
vove::Val item(const vove::Val& row, const std::string& key);
std::string csv_cell(const std::string& text);
std::string to_csv(const vove::Val& model);

int cmd_init(const vove::Val& args);
int cmd_run(const vove::Val& args);
int cmd_funds(const vove::Val& args);
int cmd_csv(const vove::Val& args);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::seed_model
