// The trade plan replay's pieces, shared by its two source files: clock texts
// and typed members, the plan, the five-minute sessions and replay pool, the
// seeded simulation, the history replay and the verdict. Private to this
// folder.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::ridovuri_timemachine {

struct TMError : std::runtime_error {
  explicit TMError(const std::string& m) : std::runtime_error(m) {}
  explicit TMError(const char* m) : std::runtime_error(m) {}
};

// Clock texts, dates and typed members.
int parse_clock(const vove::Val& value, const std::string& name);
std::string clock12(int64_t m);
std::string clock24(int64_t m);
std::string until12(const vove::Val& d);
std::optional<int64_t> date_fromiso(const std::string& text);
double fget(const vove::Val& d, const std::string& key, double def);
double r_at(const vove::Val& d);
std::string G(const vove::Val& d, const std::string& key);
int64_t I(const vove::Val& d, const std::string& key);
double round_to(double x, int n);
double csum(const std::vector<double>& xs);

// The plan.
vove::Val load_plan(const vove::Val& args, int64_t now);
vove::Val normalize_plan(const vove::Val& plan, const std::string& source);

// Five-minute sessions.
struct TBar {
  std::string day;
  int64_t slot = 0;
  std::string hhmm;
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
};
struct Dropped {
  int64_t no_price = 0, off_grid = 0, not_complete = 0, outside_hours = 0;
};
struct Short {
  std::string date;
  int64_t bars = 0;
};
using SlotMap = std::map<int64_t, TBar>;
using Sessions = std::map<std::string, SlotMap>;
using FullSessions = std::vector<std::pair<std::string, std::vector<TBar>>>;
using Pool = std::vector<std::vector<std::array<double, 4>>>;

std::string read_offline(const std::string& path, const std::string& symbol);
std::string fetch_chart(const std::string& symbol);
vove::Val chart_result(const std::string& text, const std::string& symbol);
void parse_bars(const vove::Val& result, int64_t cutoff_us, vove::Val& meta, std::vector<TBar>& bars, Dropped& dropped);
Sessions split_sessions(const std::vector<TBar>& bars);
std::pair<FullSessions, std::vector<Short>> full_sessions(const Sessions& sessions, const std::string& before);
Pool build_pool(const FullSessions& full);
std::pair<double, double> opening_range(const SlotMap& session, int64_t n);
std::string utc_z(int64_t us);

// Simulation, history and verdict.
vove::Val simulate(const Pool& pool, double entry, double stop, double target, int entry_bar, int last_bar, int64_t replays, int64_t seed,
                   int window, const std::string& side);
double rule_stop(const vove::Val& rule, double range_high, double range_low, double fill, bool is_long);
vove::Val resolve_rule(const vove::Val& plan, const SlotMap& day_bars);
vove::Val history_replay(const FullSessions& sessions, const vove::Val& rule, int64_t last_bar, const std::string& side);
std::string verdict(const vove::Val& sim);
std::vector<std::string> verdict_notes(const vove::Val& sim);

// The driver, the report and the chart.
vove::Val time_machine(const std::string& chart_text, const vove::Val& plan, int64_t now, int64_t replays, int64_t seed, int64_t window,
                       const vove::Val& until, const std::string& source);
std::vector<std::string> report(const vove::Val& result);
std::vector<std::string> render_chart(const vove::Val& doc, int rows);
std::string ljust(const std::string& text, size_t width);

// The driver's own early-close days and their names, for the tests.
std::vector<std::pair<std::string, std::string>> early_close_table();

}  // namespace vevazizov::ridovuri_timemachine
