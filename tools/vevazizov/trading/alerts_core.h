// Private to the alerts tools: one engine serves both twins. `Twin` carries
// what differs between the trading tool and the day-trading tool.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"
#include "tools/vevazizov/trading/alerts.h"

namespace vevazizov::alerts_core {

struct Twin {
  bool day = false;                             // the day-trading tool
  void (*fail_with)(const std::string&);  // throws the tool's own error
  // A function pointer cannot carry [[noreturn]] in standard C++ (clang
  // refuses it), so the call that never returns is this member.
  [[noreturn]] void fail(const std::string& message) const {
    fail_with(message);
    std::abort();
  }
};

extern const Twin TRADER;
extern const Twin DAY;

struct Quotes {
  std::vector<std::pair<std::string, vove::Val>> quotes;
  std::vector<std::string> errors;
};

// Clock (alerts_clock.cpp).
long long floor_div(long long a, long long b);
int us_rule_offset(long long t);
long long parse_now(const Twin& tw, const vove::Val& v);
std::optional<long long> hhmm(const vove::Val& v);
bool ymd_text(std::string s);
int cmd_clock(const Twin& tw, const vove::Val& args);
extern const char* const EXCHANGE_SITE;

// Quotes (alerts_quotes.cpp).
bool ticker_ok(const std::string& ticker);
std::string stooq_url(const std::string& ticker);
std::string yahoo_url(const std::string& ticker, const std::string& host);
std::vector<std::string> yahoo_hosts();
vove::Val parse_stooq(const Twin& tw, const std::string& text, const std::string& ticker);
vove::Val parse_yahoo(const Twin& tw, const std::string& text, const std::string& ticker);
std::vector<std::string> dedupe(const std::vector<std::string>& tickers);
std::string offline_of(const vove::Val& args);
Quotes get_quotes(const Twin& tw, const std::vector<std::string>& tickers, const std::string& source,
                  const std::string& offline, double delay);
// The merged prices document, made before anything is written so that a
// prices file that cannot be merged stops the run first.
vove::Val prices_doc(const Twin& tw, const std::string& path, const Quotes& q, long long now,
                     const std::string& source);

// Files (alerts_commands.cpp).
vove::Val read_json(const Twin& tw, const std::string& path, const vove::Val& fallback);
void write_json(const std::string& path, const vove::Val& value);
std::string one_line(const vove::Val& v);

// Rules (alerts_rules.cpp).
void validate(const Twin& tw, const vove::Val& rule);
// Whether a rule's type belongs to the twin tool only (the trading tool's
// view of a day-trading time rule): such rules are left alone silently.
bool twin_only(const Twin& tw, const vove::Val& rule);
bool active(const vove::Val& rule, const std::string& today);
bool rang_today(const vove::Val& value, const std::string& today);
long long ring_time(const vove::Val& rule, const vove::Val& status);
std::pair<vove::Val, vove::Val> evaluate(const Twin& tw, const std::vector<vove::Val>& rules,
                                         const Quotes& quotes, const vove::Val& status,
                                         const vove::Val& state, long long now);
// The same, except that a rule that fails its check is recorded under its
// position in `invalid` and skipped instead of ending the evaluation.
std::pair<vove::Val, vove::Val> evaluate_checked(const Twin& tw, const std::vector<vove::Val>& rules,
                                                 const Quotes& quotes, const vove::Val& status,
                                                 const vove::Val& state, long long now,
                                                 std::vector<std::pair<size_t, std::string>>* invalid);
vove::Val rules_from_plan(const Twin& tw, const vove::Val& plan, const vove::Val& flat_by);

// Commands (alerts_commands.cpp).
int run(const Twin& tw, const std::vector<std::string>& argv);

}  // namespace vevazizov::alerts_core
