// ruvozir-uzaved/abdiff: register and memory dumps of PCSX2 (A) against the
// port (B), with the first divergence; and the console tools' integer reader.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"
#include "tools/vevazizov_console/common.h"

namespace vevazizov::console_abdiff {

// Refused input: "error: " and the message on standard error, exit code 2.
using UsageError = console_common::InputError;

std::optional<std::int64_t> int0(const std::string& text);
std::int64_t parse_int(const std::string& text, const std::string& option);
std::pair<std::int64_t, std::int64_t> parse_range(const std::string& text);

struct U128 {
  std::uint64_t hi = 0, lo = 0;
  bool operator==(const U128& o) const { return hi == o.hi && lo == o.lo; }
  std::string hex(int digits) const;
};

struct Item {
  std::string key, path;
  vove::Val value;
};

using RegList = std::vector<std::pair<std::string, U128>>;

const std::vector<std::string>& order();
RegList load_regs(const std::string& path);
std::string read_text_file(const std::string& path);
std::string canonical(const std::string& name);
void flatten(const vove::Val& value, std::vector<Item>& items, const std::string& prefix);
U128 parse_value(const vove::Val& value, const std::string& context);
U128 from_digits(const std::string& text, unsigned base);
std::vector<std::string> sort_names(std::vector<std::string> names);

vove::Val diff_regs(const RegList& a, const RegList& b, int width, const std::optional<std::vector<std::string>>& keep,
                    const std::vector<std::string>& skip);
int cmd_regs(const vove::Val& args);

vove::Val diff_mem(const std::string& a, const std::string& b, std::int64_t base, std::int64_t gap,
                   std::int64_t max_ranges, const std::vector<std::pair<std::int64_t, std::int64_t>>& ignore,
                   std::int64_t context);
std::string hexs(const std::string& bytes);
std::string hexdump_line(const std::string& hex, std::int64_t address);
int cmd_mem(const vove::Val& args);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::console_abdiff
