// Private to the ticket tools: one engine for both twins; `Twin` carries what
// differs between the trader tool and the day-trade tool.
#pragma once

#include <optional>
#include <set>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "runtime/files.h"
#include "runtime/val.h"
#include "tools/vevazizov/trading/tickets.h"

namespace vevazizov::tickets_core {

struct Twin {
  bool day = false;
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

struct Loaded {
  std::vector<vove::Val> orders;
  vove::Val config, risk, log;
  std::string today;
  long long now = 0;
};

struct TicketStatus {
  bool ready = false;
  std::string text;
  vove::Val risk_row;
};

// The advisory lock beside a state file (path + ".lock"), held from before
// it is read until after it is replaced, so that two ticket runs at once
// cannot each append to their own copy of the broker log and lose a record.
// Makes the file's folder when it is missing; waits at most ten seconds, then
// fails with the tool's error. An empty path holds nothing.
vove::LockFile lock_state(const Twin& tw, const std::string& path);

// Inputs, clock and log (tickets_inputs.cpp).
vove::Val read_json(const Twin& tw, const std::string& path, const std::string& what, bool required);
vove::Val load_state(const Twin& tw, const std::string& path);
Loaded load_(const Twin& tw, const vove::Val& args);
vove::Val pick(const Twin& tw, const std::vector<vove::Val>& orders, const vove::Val& index);
void append_rec(vove::Val& log, const vove::Val& record);
void write_json(const std::string& path, const vove::Val& value);
vove::Val latest(const vove::Val& log, const std::string& fingerprint, const std::string& day);
std::string broker_of(const vove::Val& config);
std::string broker_name(const std::string& key);
bool paper_of(const vove::Val& config);
long long parse_now(const Twin& tw, const vove::Val& value);
std::pair<long long, std::string> clock_(const Twin& tw, const vove::Val& args);
bool is_ymd(const std::string& text);
std::string ny_iso(long long instant);
std::string local_at();
TicketStatus status_of(const Twin& tw, const vove::Val& order, const vove::Val& risk, const vove::Val& log,
                       const std::string& today);

// Words (tickets_words.cpp).
std::string money(const vove::Val& v);
vove::Val str_num(const vove::Val& v);
std::string tif_words(const std::string& code);
std::string plain(const Twin& tw, const vove::Val& order);
std::vector<std::string> plain_parts(const vove::Val& order);
bool is_bracket(const vove::Val& order);
std::pair<std::optional<double>, vove::Val> max_loss(const vove::Val& order);
vove::Val kind_of(const vove::Val& order, const vove::Val& rec);
vove::Val tool_input(const vove::Val& order);
std::pair<bool, std::string> parse_yes(const Twin& tw, const std::string& reply, const vove::Val& ticket,
                                       const std::vector<vove::Val>& symbols);
std::vector<double> reply_numbers(const std::string& text);
// The batch and doubt words of a reply, in byte order; both ticket tools read
// the one pair of sets.
const std::set<std::string>& batch_words();
const std::set<std::string>& doubt_words();
int ud_digit(uint32_t cp);

// Commands (tickets_commands.cpp).
int run(const Twin& tw, const std::vector<std::string>& argv);

}  // namespace vevazizov::tickets_core
