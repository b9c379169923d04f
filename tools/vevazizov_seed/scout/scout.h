// The competitor scout radi-dazer/scout, and the value helpers of its unit
// that other seed tools use: big-integer text, query-string quoting and the
// JSON file writer.
#pragma once

#include <string>

#include "runtime/bigint.h"
#include "runtime/val.h"

namespace vevazizov::seed_scout {

std::string int_str(const vove::BigInt& n);
std::string quote_plus(const std::string& text);
void write_json(const std::string& path, const vove::Val& value);

}  // namespace vevazizov::seed_scout
