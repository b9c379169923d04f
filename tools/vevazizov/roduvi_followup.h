// Value operations shared by the job-hunt tools: the pipeline file's save, the
// dict and list updates, Python's == and < on values, the type guards taken
// before text operations, and the strict date-stamp reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::roduvi_followup {

// Writes the value as indented JSON (UTF-8 kept) and a newline. The text goes
// to a temporary file of this process beside the target, which then replaces
// the target by a rename; the parent folder is created first.
void save(const std::string& path, const vove::Val& value);

void upd(vove::Val& dict, const std::vector<std::pair<std::string, vove::Val>>& pairs);
void append(vove::Val& list, const vove::Val& value);

// Python's a == b and a < b.
bool peq(const vove::Val& a, const vove::Val& b);
bool plt(const vove::Val& a, const vove::Val& b);
// A hash that agrees with peq for the hashable kinds (1, 1.0 and True alike).
std::size_t phash(const vove::Val& v);

const std::string& re_str(const vove::Val& v);
const std::string& need_str(const vove::Val& v, const std::string& method);

// Unicode category Nd.
bool nd(std::uint32_t cp);
// The value 0..9 of a decimal digit (nd must hold).
int digit_value(std::uint32_t cp);

struct Ymd {
  long long y = 0, m = 0, d = 0;
};
// "YYYY-MM-DD", optionally followed by a time when allow_time; any Unicode
// decimal digits; month and day not range-checked.
std::optional<Ymd> stamp(const std::string& text, bool allow_time);

}  // namespace vevazizov::roduvi_followup
