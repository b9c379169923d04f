// ruvozir-uzaved/run: boots a port under a hard timeout in a process group
// of its own, keeps the head and tail of its log, and judges the run.
#pragma once

#include <csignal>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/re.h"
#include "runtime/val.h"
#include "tools/vevazizov_console/common.h"

namespace vevazizov::console_run {

// Refused input: "error: " and the message on standard error, exit code 2.
using UsageError = console_common::InputError;
struct Interrupted {};

struct Opts {
  std::string runner, elf;
  double seconds = 15.0;
  std::vector<std::string> expect;
  std::string input, record;
  std::string out;
  std::vector<std::string> arg;
  std::optional<std::string> cwd;
  std::int64_t keep = 2000;
  bool until_expect = false;
};

// Longest unfinished line held: a runner that writes without line ends
// (a progress spinner, binary junk) must not grow the tool's memory for the
// whole timeout. What lies beyond it, up to the next line end, is dropped.
constexpr std::size_t kMaxPendingLine = 1 << 20;

extern volatile std::sig_atomic_t interrupted;
extern const char* const RESULTS[4];

struct Capture {
  std::int64_t keep = 2000;
  std::vector<std::string> head;
  std::deque<std::string> tail;
  std::int64_t count = 0;
  std::vector<std::pair<std::string, const vove::re::Regex*>> expects;
  std::vector<std::pair<std::string, vove::Val>> seen;
  vove::Val fatal, first_issue;
  std::int64_t counts[5] = {0, 0, 0, 0, 0};
  vove::Val replay_loaded, replay_problem;
  std::chrono::steady_clock::time_point last_output;
  bool all_seen = true;

  Capture(std::int64_t keep, const std::vector<std::string>& expects);
  void add(const std::string& line);
  std::pair<std::vector<std::string>, std::int64_t> lines() const;
  vove::Val& seen_of(const std::string& pattern);
  vove::Val counts_dict() const;
};

std::pair<std::string, std::string> classify(bool timed_out, bool stopped_early, std::optional<std::int64_t> rc,
                                             const Capture& capture, bool has_expects);
std::string signal_name(long long n);
std::string tail_text(const std::vector<std::string>& lines, std::int64_t max_chars);
std::optional<std::string> utf8_error(const std::string& bytes);
std::vector<std::string> child_env(const std::string& script, const std::string& record);
std::string unique_log_path(const std::string& dir, const std::string& stem);

Opts opts_of(const vove::Val& args);
void validate(const Opts& opts);
std::pair<vove::Val, std::vector<std::string>> run_once(const Opts& opts, const vove::Val& label);
void print_summary(const vove::Val& record, std::int64_t tail_chars, const std::vector<std::string>& lines);
int cmd_boot(const vove::Val& args);
int cmd_soak(const vove::Val& args);
int cmd_last(const vove::Val& args);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::console_run
