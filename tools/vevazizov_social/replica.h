// The replica tools' shared helpers: which caught errors count as bad input,
// the --json printer, and len(), indexing and attribute checks on values read
// from JSON files, raising the runtime's own errors with its own texts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/errors.h"

namespace vove {
struct Val;
}  // namespace vove

namespace vevazizov::rp {

// True for the errors a replica tool reports as a plain message (exit 2):
// a file that cannot be read, a value that cannot be converted, text that is
// not UTF-8 or not JSON.
bool os_or_value(const vove::PyErr& error);
// The value as JSON (indent 2, insertion order, non-ASCII kept as UTF-8) and
// a line feed, on the buffered standard output.
void print_json(const vove::Val& value);
uint64_t py_len(const vove::Val& value);
vove::Val py_index(const vove::Val& value, uint64_t index);
const std::string& need_str(const vove::Val& value, const char* attribute);
std::vector<std::string> split_on(const std::string& text, char separator);
vove::Val sdict(std::vector<std::pair<std::string, vove::Val>> pairs);

}  // namespace vevazizov::rp
