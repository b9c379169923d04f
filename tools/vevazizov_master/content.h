// What the content tools (hook scorers, swipe files, detection, linters) offer
// one another and the neighbouring families: the hook formula library and the
// detection bar. Each name lives in the namespace of the unit that owns it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::ig_swipe {

// One hook formula of a library file: its id and name exactly as the file
// holds them, and the expression, always applied ignoring case.
struct Formula {
  vove::Val id;
  vove::Val name;
  std::string match;
};

// The formulas of a library file in the order they are tried; absent when the
// file cannot be read or is not JSON. A malformed library raises.
std::optional<std::vector<Formula>> load_formulas(const std::string& path);

// The id and name of the first formula whose expression occurs in the text;
// (None, "unclassified") when none does or there is no library.
std::pair<vove::Val, vove::Val> classify(const std::string& text,
                                         const std::optional<std::vector<Formula>>& formulas);

}  // namespace vevazizov::ig_swipe

namespace vevazizov::master_detect {

// A bar of '#' and '.' for a percentage: round-half-even of width*pct/100 '#'.
std::string bar(double pct, int width);

}  // namespace vevazizov::master_detect
