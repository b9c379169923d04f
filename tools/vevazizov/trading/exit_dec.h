// The exit planner's exact decimal prices: a 64-bit coefficient and a scale,
// with overflow checks and explicit rounding. Private to this folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/val.h"

namespace vevazizov::ridovuri_exit {

struct Dec {
  int64_t c = 0;
  int32_t scale = 0;
};

enum Round { HALF_UP = 0, FLOOR = 1, HALF_EVEN = 2 };

[[noreturn]] void too_big();
std::optional<Dec> parse_dec(const std::string& text);
Dec D(const vove::Val& value, const std::string& label);
Dec cents(const vove::Val& value);
Dec quant(Dec d, int places, Round mode);
Dec add(Dec a, Dec b);
Dec sub(Dec a, Dec b);
Dec mul(Dec a, Dec b);
Dec half(Dec a);
int cmp(Dec a, Dec b);
inline bool operator<=(Dec a, Dec b) { return cmp(a, b) <= 0; }
inline bool operator>=(Dec a, Dec b) { return cmp(a, b) >= 0; }
std::string to_str(Dec d);
std::string plain(Dec d);
std::string money(Dec d);
std::string ratio(Dec d);
Dec ratio_q(Dec a, Dec b, int64_t k);
std::string r_label(Dec r);
double to_double(Dec d);

}  // namespace vevazizov::ridovuri_exit
