// What the day-trading scanner, entry timer, exit planner and replay share:
// the clock and date helpers with the exit planner's error, the Yahoo chart
// download and the reader of saved answers, and the exit planner's chart of
// one session. Private to this folder.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::ridovuri_exit {

struct PlanError : std::runtime_error {
  explicit PlanError(const std::string& m) : std::runtime_error(m) {}
  explicit PlanError(const char* m) : std::runtime_error(m) {}
};

// Moments are epoch microseconds, days New York day numbers, clock times
// minutes after midnight in New York.
int64_t parse_now(const vove::Val& v);
int64_t iso_day(const vove::Val& v);
int parse_clock(const vove::Val& v, const std::string& what);
int parse_hhmm(const vove::Val& v, const std::string& what);
std::string hm(int minutes);
std::string ampm(int minutes);
std::string strf_day(int64_t day);
int64_t ny_day(int64_t moment);
// The flat-by time "HH:MM" and a note (empty when there is none).
std::pair<std::string, std::string> resolve_flat_by(int64_t day, const vove::Val& flat_by_option, const vove::Val& config,
                                                    std::optional<int> entry_minutes);

struct Bar {
  int64_t t = 0;
  double high = 0, low = 0, close = 0;
};

struct Chart {
  std::vector<Bar> bars;
  vove::Val market_time;
};

Chart load_chart(const std::string& symbol, const std::string& interval, std::optional<int64_t> day, const std::string& offline);
std::vector<Bar> session_bars(const Chart& chart, int64_t day, const std::string& interval, const vove::Val& upper,
                              std::optional<int64_t> cutoff);
std::pair<int, double> atr_of(const std::vector<Bar>& bars, int n);

}  // namespace vevazizov::ridovuri_exit

namespace vevazizov::ridovuri_yahoo {

struct Got {
  bool ok = false;
  std::string body;   // the answer, when ok
  std::string error;  // the message, when not
};

// One chart download from the primary and then the secondary Yahoo host,
// with one pause and retry per host after a rate-limit answer.
Got fetch(const std::string& path, double pause, int timeout);

template <class E>
std::string get(const std::string& path, double pause, int timeout) {
  Got g = fetch(path, pause, timeout);
  if (!g.ok) throw E(g.error);
  return g.body;
}

// A saved answer, plain or gzip-compressed (".gz").
std::string read_text_any(const std::string& path);
// A symbol as it may stand in a URL path or query: every byte outside
// A-Z a-z 0-9 . - ^ = is percent-encoded, so a symbol cannot add query keys
// or reach another path.
std::string url_symbol(const std::string& symbol);
// Whether a symbol may name a saved file in a folder (no path separator).
bool file_symbol_ok(const std::string& symbol);
// The value of quote column key at row i: None when absent or short.
vove::Val column(const vove::Val& quote, const std::string& key, size_t i);

}  // namespace vevazizov::ridovuri_yahoo
