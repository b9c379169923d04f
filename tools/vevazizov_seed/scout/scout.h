// radi-dazer/scout: the competitor scout. Rival apps from the App Store, their
// recent reviews, the themes of their low reviews and each rival's weak point,
// kept in the seed folder's competitors.json. The value conversions and the
// JSON writer here serve the other seed tools as well.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/bigint.h"
#include "runtime/val.h"

namespace vevazizov::seed_scout {

struct ScoutError : std::runtime_error {
  int code;
  ScoutError(const std::string& message, int c) : std::runtime_error(message), code(c) {}
};

// Value conversions, each with the runtime error its Python rule raises.
long long I(const vove::Val& options, const std::string& key);
double num_f(const vove::Val& v);
std::string fmt_int(const vove::Val& v);
vove::Val oget(const vove::Val& v, const std::string& key);
vove::Val at(const vove::Val& v, const std::string& key);
std::vector<vove::Val> head(const std::vector<vove::Val>& items, long long n);
vove::BigInt py_int_val(const vove::Val& v);
std::optional<vove::BigInt> py_int_str(const std::string& text);
std::string str_of(const vove::Val& v, const std::string& msg);
std::string short_name(const std::string& name);
vove::Val rating1(const vove::Val& v);

// Small formatters shared with the deck, the investor list and outreach.
std::string int_str(const vove::BigInt& n);
std::string pct_d(const vove::Val& value);
std::string star_s(const vove::Val& value);
std::string quote_plus(const std::string& text);

// Files: JSON with a two-space indent, UTF-8 kept, one final newline.
// The file is replaced whole through a temporary beside it.
void write_json(const std::string& path, const vove::Val& value);
vove::Val read_json(const std::string& path, const std::string& label);

}  // namespace vevazizov::seed_scout
