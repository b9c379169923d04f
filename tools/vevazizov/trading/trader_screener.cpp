// The screener's loose value comparison.
#include "tools/vevazizov/trading/trader_screener.h"

namespace vevazizov::trader_screener {

bool eq(const vove::Val& a, const vove::Val& b) {
  auto numeric = [](const vove::Val& v) { return v.is_bool() || v.is_int() || v.is_float(); };
  if (numeric(a) && numeric(b)) {
    if (a.is_int() && b.is_int() && (!a.s.empty() || !b.s.empty())) return a.s == b.s && a.i == b.i;
    if (a.is_float() || b.is_float()) return a.num() == b.num();
    auto iv = [](const vove::Val& v) { return v.is_bool() ? (v.b ? 1 : 0) : v.i; };
    return iv(a) == iv(b);
  }
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case vove::Val::NONE: return true;
    case vove::Val::STR: return a.s == b.s;
    default: return vove::repr(a) == vove::repr(b);
  }
}

}  // namespace vevazizov::trader_screener
