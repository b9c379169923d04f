// vizi-rudorev/update: a founder's monthly metrics, cash and notes kept in
// seed/metrics.json, and the monthly investor update or the shorter prospect
// update written from them as a Markdown letter. It sends nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/bigint.h"
#include "runtime/decimal.h"
#include "runtime/val.h"

namespace vevazizov::seed_updates {

// Declares what the parts of the update tool share: access to the metrics file, formatting of
// numbers and months, burn and runway figures, letter building and the command handlers. The
// metrics document passes between them as a vove::Val, while Runway, Change, Row and Letter carry
// computed results. UpdateError reports input the tool refuses, with code 2 unless the thrower
// gives another, and main passes it to run_command as the error type.
struct UpdateError : std::runtime_error {
  int32_t code;
  UpdateError(const std::string& message, int32_t c = 2) : std::runtime_error(message), code(c) {}
};

// The metrics file.
std::string metrics_path(const vove::Val& args);
vove::Val read_json(const std::string& path, const std::string& name, bool required);
void write_json(const std::string& path, const vove::Val& document);
vove::Val load(const vove::Val& args);
// Returns its own argument by reference, so the result must not outlive the document passed in.
const vove::Val& validate(const vove::Val& document);
// The pair is year, then month from 1 to 12; other input throws an UpdateError that opens with
// label.
std::pair<int64_t, int64_t> parse_month(const vove::Val& value, const std::string& label);
std::pair<int64_t, int64_t> parse_month(const std::string& text, const std::string& label);
// The label opens the error message, so it should name the figure, as validate does with "2026-11
// cash".
vove::Decimal D(const vove::Val& value, const std::string& label);
vove::Val months_by_key(const vove::Val& document);
vove::Val values_of(const vove::Val& month);
// Expects a dict keyed by month, such as months_by_key returns; a value that is not a dict gives
// empty text.
std::string sorted_months(const vove::Val& by_month);

// Numbers and months as text.
std::string trim(const vove::Decimal& d);
vove::Decimal rnd(const vove::Decimal& d, int64_t places);
std::string money(const vove::Decimal& amount);
std::string short_money(const vove::Decimal& amount);
std::string show(const vove::Val& value, const std::string& unit);
std::string month_name(const std::string& key);
std::string short_month(const std::string& key);

// Burn, runway and monthly change.
struct Runway {
  // An unset optional keeps a figure that is not there apart from a real zero.
  std::optional<vove::Decimal> cash, burn, avg_burn;
  int64_t avg_months = 0;
  std::optional<vove::Decimal> months_left;
  std::string end_month;
};
struct Change {
  std::string text;
  int32_t sign = 0;
};
// The optional result leaves room for a month with no burn figure, which a plain zero could not
// express.
std::optional<vove::Decimal> burn_of(const vove::Val& data, const std::string& month);
Runway runway(const vove::Val& data, const std::string& month);
std::string add_months(const std::string& month, const vove::BigInt& n);
std::string pad(const vove::BigInt& n, size_t width);
Change change(const vove::Val& cur, const vove::Val& prev, const std::string& unit);
std::string mom(const Change& c);

// Rows, summary and letters.
struct Row {
  std::string key, label, unit;
  vove::Val value, previous;
  std::string change_text, mom_text;
  int32_t sign = 0;
};
using Letter = std::pair<std::string, std::vector<std::string>>;
std::vector<Row> metric_rows(const vove::Val& data, const std::string& month);
std::vector<Row> headline(const vove::Val& data, const std::vector<Row>& rows);
std::string tldr_line(const vove::Val& data, const std::vector<Row>& rows, const Runway* runway);
std::vector<std::string> texts(const vove::Val& value);
std::pair<std::string, std::string> company_and_founder(const vove::Val& data, const vove::Val& config);
Letter investor_update(const vove::Val& metrics, const std::string& month, const vove::Val& config);
Letter prospect_update(const vove::Val& metrics, const std::string& month, const vove::Val& config);

int cmd_init(const vove::Val& args);
int cmd_add(const vove::Val& args);
int cmd_write(const vove::Val& args);
int main(const std::vector<std::string>& argv);

}  // namespace vevazizov::seed_updates
