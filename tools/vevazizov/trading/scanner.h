// The chart scanner's pieces, shared by its source files: report helpers,
// price series from Yahoo answers or saved fixtures, symbol lists, daily
// setups and the opening-range breakout scan. Private to this folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::ridovuri_scanner {

struct ScanError : std::runtime_error {
  explicit ScanError(const std::string& m) : std::runtime_error(m) {}
  explicit ScanError(const char* m) : std::runtime_error(m) {}
};

using Counts = std::vector<std::pair<std::string, int64_t>>;

std::string G(const vove::Val& rec, const char* field);
int64_t& bump(Counts& counts, const std::string& name);
vove::Val counts_val(const Counts& counts);
void progress(const vove::Val& args, const std::string& message);
vove::Val base_doc(const char* mode, int64_t now, const std::optional<std::string>& as_of, uint64_t universe, int64_t scanned,
                   int64_t failed);
vove::Val filters(const vove::Val& args);
vove::Val list_of(const std::vector<vove::Val>& items);
void write_json(const std::string& path, const vove::Val& doc);
// With `terminal` the document is for the terminal: what would drive it is
// escaped too (vove::DumpOpts::terminal); files keep the plain form.
std::string dump(const vove::Val& doc, bool terminal = false);
std::string rpad(const std::string& text, size_t width);
std::string lpad(const std::string& text, size_t width);
std::string money(double x);
std::string utc_z(int64_t t);
double round2(double x);
double round1(double x);
// A float option that must be a finite number.
double finite_option(const vove::Val& args, const char* key, const char* option);

int cmd_universe(const vove::Val& args);

struct Series {
  std::vector<int64_t> ts;
  std::vector<std::optional<double>> close;
  std::optional<std::vector<std::optional<double>>> open, high, low, volume;
  vove::Val meta = vove::Val::dict();
};

struct Bar {
  int64_t t = 0;
  double close = 0;
  std::optional<double> high, low;
  double volume = 0;
};

using SeriesMap = std::map<std::string, Series>;
using ErrorMap = std::map<std::string, std::string>;

std::string yahoo_get(const std::string& path);
std::string spark_path(const std::vector<std::string>& symbols, const std::string& range, const std::string& interval);
std::string chart_path(const std::string& symbol, const std::string& range, const std::string& interval);
std::pair<SeriesMap, ErrorMap> fetch_spark(const std::vector<std::string>& symbols, const std::string& range, const std::string& interval,
                                           double pause, const vove::Val* args);
SeriesMap parse_spark(const vove::Val& doc, const std::map<std::string, std::string>& wanted);
Series series_from_result(const vove::Val& result);
Series parse_chart(const vove::Val& doc, const std::string& symbol);
Series parse_chart_text(const std::string& text, const std::string& symbol);

std::vector<std::string> read_symbols(const vove::Val& args, const std::optional<std::vector<std::string>>& offered);
std::vector<std::string> symbols_from_file(const std::string& path);

std::pair<SeriesMap, ErrorMap> load_offline(const std::string& path);
std::vector<std::string> keys_of(const SeriesMap& series, const ErrorMap& errors);
std::string stem(const std::string& name);

// The setup rules' keys and labels, for the tests, in the order of testing.
std::vector<std::pair<std::string, std::string>> setups_table();

int cmd_daily(const vove::Val& args);
int cmd_orb(const vove::Val& args);

// The New York wall-clock reading of a moment, and its day number.
int64_t wall(int64_t moment);
int64_t day_of(int64_t wall_time);

}  // namespace vevazizov::ridovuri_scanner
