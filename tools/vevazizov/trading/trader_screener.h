// The screener's loose value comparison, which other families share.
#pragma once

#include "runtime/val.h"

namespace vevazizov::trader_screener {

// Numbers (bool, int, float) compare by value; other kinds must match, lists
// and dicts comparing by their repr.
bool eq(const vove::Val& a, const vove::Val& b);

}  // namespace vevazizov::trader_screener
