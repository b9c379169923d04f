// The entry timer's pieces, shared by its two source files: the intraday
// chart, the options and the evaluation of one setup, its description and
// saved document, and the watch loop. Private to this folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::ridovuri_entry {

struct EntryError : std::runtime_error {
  explicit EntryError(const std::string& m) : std::runtime_error(m) {}
  explicit EntryError(const char* m) : std::runtime_error(m) {}
};

struct Bar {
  int64_t time = 0;
  double open = 0, high = 0, low = 0, close = 0;
  int64_t volume = 0;
  int64_t ny_start = 0, ny_end = 0, slot = 0;
};

struct Chart {
  std::string symbol;
  vove::Val meta = vove::Val::dict();
  std::vector<Bar> bars;
  vove::Val prev_close;
  vove::Val market_time;
};

struct Opts {
  std::string setup = "orb";
  int64_t or_minutes = 15;
  std::string interval = "5m";
  vove::Val level;
  std::optional<double> min_volume_x;
  vove::Val config;
};

struct Res {
  vove::Val fields = vove::Val::dict();
  std::vector<Bar> bars;
};

Chart get_chart(std::string ticker, const std::string& interval, std::optional<int64_t> day, const std::string& offline,
                std::optional<int64_t> today);
Chart parse_chart(const std::string& text, const std::string& ticker);

int parse_hhmm(const vove::Val& value, const std::string& label);
std::string ymd_hms(int64_t t);
std::string hms(int64_t t);
std::string short_(int64_t t);
std::optional<std::string> next_open(int64_t day);
int hhmm_m(const std::string& text);
double Fv(const vove::Val& record, const char* key);

vove::Val read_config(const std::string& path);
Opts opts_of(const vove::Val& args, const vove::Val& config);
std::string setup_name(const vove::Val& record);
Res evaluate(const Chart& chart, int64_t now, const Opts& opts);
std::vector<std::string> describe(const Res& res);
vove::Val entry_doc(const Res& res, int64_t t);
void write_json(const std::string& path, const vove::Val& doc);
// With `terminal` the document is for the terminal: what would drive it is
// escaped too (vove::DumpOpts::terminal); files keep the plain form.
std::string dump(const vove::Val& doc, bool terminal = false);

std::string bar_line(const Bar& bar, const Res& res);
std::pair<int, std::optional<Res>> watch_loop(const std::function<Chart(int64_t)>& fetch, const std::function<int64_t()>& now,
                                              const std::function<void(double)>& sleep, const std::function<void(const std::string&)>& print,
                                              const Opts& opts, double every, std::optional<int64_t> until, int max_failures,
                                              const std::function<void(const Res&, int64_t)>& on_result);
std::string table_row(const std::vector<std::string>& cells);

int64_t ny(int64_t moment);
int64_t day_of(int64_t wall_time);

}  // namespace vevazizov::ridovuri_entry
