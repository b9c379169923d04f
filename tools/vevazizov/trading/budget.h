// Position sizing: target weights and a budget become proposed buy orders
// (davivo-rorevu/size). The day-trade sizing tool reuses these pieces.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/val.h"

namespace vove {
struct Parser;
}

namespace vevazizov::trader_budget {

struct SizeError : std::runtime_error {
  explicit SizeError(const std::string& m) : std::runtime_error(m) {}
  explicit SizeError(const char* m) : std::runtime_error(m) {}
};

struct Row {
  std::string ticker;
  vove::Val name;
  double weight = 0.0;
  double source_weight = 0.0;
};

struct Dropped {
  std::string ticker;
  std::string reason;
};

// Inputs.
// A value as float() reads it, or nothing where float() refuses it; with
// finite_only, NaN and the infinities are nothing too, so that they can never
// slip past a comparison.
std::optional<double> float_of(const vove::Val& v, bool finite_only);
// The account limits the sizing tool and the risk check both read from
// trader/config.json, with the defaults they share; each tool's defaults()
// adds its own settings after them.
vove::Val account_defaults();
vove::Val defaults();
// The JSON document in the file at path, the one reader of the trading tools'
// files: None when there is no file and required is false. Each refusal ("no
// <label> at <path>", "<path> is larger than <max_mib> MiB", "<path> is not
// valid JSON: ...") goes to fail, which raises the tool's own error.
vove::Val read_json_file(const std::string& path, const std::string& label, bool required, long long max_mib,
                         void (*fail)(const std::string&));
vove::Val load_config(const std::string& path);
// The settings of a config document over a tool's defaults, as dict.update
// does it (a document that is no object is Python's ValueError).
void update(vove::Val& config, const vove::Val& overrides);
// The "blocked" setting as upper-case tickers. One ticker written as a text is
// that ticker, not its letters; blanks around an entry are typing.
std::set<std::string> blocked_set(const vove::Val& blocked);
vove::Val read_json(const std::string& path, const std::string& what);
vove::ODict load_prices(const std::string& path);
vove::Val weights_from_arg(const std::string& text);
std::vector<Row> parse_weights(vove::Val data);
// What both sizing tools take from their options for a weights split: the rows
// of --weights or of the --targets file (its "source" kept in source), and the
// --prices file, or trader/prices.json when there is one and none was given.
std::vector<Row> rows_from_args(const vove::Val& args, const std::string& targets_label, vove::Val& source);
vove::ODict prices_from_args(const vove::Val& args);

// Sizing.
double round2(double x);
double fsum(const std::vector<double>& xs);
// The value at key, 0 when it is missing (found, if given, tells which).
double oget(const vove::ODict& d, const std::string& key, bool* found = nullptr);
std::string num_(double x);
std::vector<Row> normalise(const std::vector<Row>& rows, const vove::Val& blocked, int64_t top,
                           std::vector<Dropped>& dropped);
vove::ODict allocate(const std::vector<Row>& rows, double investable, double cap, std::set<std::string>& capped);
vove::ODict round_to_unit(const vove::ODict& alloc, const std::set<std::string>& capped,
                          const std::vector<std::string>& order, double cap, double unit);
std::map<std::string, int64_t> whole_shares(const vove::ODict& alloc, const vove::ODict& prices,
                                            const std::vector<std::string>& order, double cap, double total);
vove::Val size(const std::vector<Row>& rows, const vove::Val& config, std::optional<double> budget,
               const vove::ODict& prices, std::optional<bool> whole, bool cents, int64_t top);
// The sizing options both tools declare alike, each where its help lists it:
// --budget, --top, and --write with the tool's own help.
void budget_option(vove::Parser& p);
void top_option(vove::Parser& p);
void write_option(vove::Parser& p, const char* help);
// size() under the --budget, --whole-shares, --cents and --top options.
vove::Val size_from_args(const std::vector<Row>& rows, const vove::Val& config, const vove::ODict& prices,
                         const vove::Val& args);

// Orders and report.
std::string money(double x);
vove::Val orders_from(const vove::Val& sized, const vove::Val& source);
// The proposed orders document; created_at is given by the caller.
vove::Val orders_doc(const std::string& created_at, const vove::Val& config, const vove::Val& source,
                     const vove::Val& orders);
// Writes the document through a temporary file of this process and a rename.
void write_doc(const std::string& path, const vove::Val& doc);
// The one writer of the trading tools' JSON files: indented by two, in a
// folder made as needed, whole through a temporary file of this process and
// a rename. ensure_ascii as json.dumps takes it.
void write_json_file(const std::string& path, const vove::Val& value, bool ensure_ascii);
std::string name22(const vove::Val& name);
std::string report(const vove::Val& result, const vove::Val& orders, const vove::Val& source);
// The shared body of both tools' reports; day selects the day-trade wording.
std::string report_lines(const vove::Val& result, const vove::Val& orders, const vove::Val& source, bool day);
// Prints a weights split: with --json the result and orders, else the tool's
// report and, when the orders were written, where to.
void print_sizing(const vove::Val& args, const vove::Val& result, const vove::Val& orders, const vove::Val& source,
                  std::string (*report_of)(const vove::Val&, const vove::Val&, const vove::Val&),
                  const std::string& written_to);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::trader_budget

namespace vevazizov::ridovuri_budget {

using trader_budget::SizeError;

vove::Val defaults();
using trader_budget::update;
vove::Val load_config(const std::string& path);
std::optional<double> optarg_f(const vove::Val& args, const char* name);
long long parse_now(const vove::Val& v);
std::optional<long long> parse_utc(const vove::Val& v);
// A stored time counts only when it says which zone it is in: a bare wall
// time from a quote service would be read as UTC and could make an old price
// look fresh.
bool zoned(const vove::Val& v);
double round2(double x);
int64_t cents(double x);

vove::Val orders_from(const vove::Val& sized, const vove::Val& source);
void write_orders(const std::string& path, const vove::Val& orders, const vove::Val& config, const vove::Val& source,
                  long long now);
std::string report(const vove::Val& result, const vove::Val& orders, const vove::Val& source);

struct PriceCheck {
  std::optional<double> last_price;
  std::optional<long long> taken_at;
  bool is_fresh = false;
};
PriceCheck fresh_price(const vove::Val& prices, const std::string& symbol, long long now, int minutes);
std::optional<long long> price_time(const vove::Val& prices, const std::string& symbol);
std::string ny_fmt(long long t, bool with_date);

vove::Val size_trade(const vove::Val& plan, const vove::Val& config, std::optional<double> budget,
                     std::optional<double> limit, std::optional<double> live, std::optional<double> cash,
                     const std::string& today);
std::string setup_word(const vove::Val& setup, const char* fallback);
vove::Val bracket_order(const vove::Val& trade);
std::string plan_report(const vove::Val& trade, const vove::Val& order, const std::vector<std::string>& notes);

int run_weights(const vove::Val& args, const vove::Val& config);
int run_plan(const vove::Val& args, const vove::Val& config);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::ridovuri_budget
