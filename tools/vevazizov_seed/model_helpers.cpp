// The financial model's value equality, capitalisation and integer part, as
// the plan tool uses them.
#include <cmath>

#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_model {

namespace {

// Compares values by content, capitalises text and cuts decimals down to 64-bit integers. is_num
// sends numbers of different kinds down one path of py_eq, which calls itself for nested lists and
// dicts. The functions share no mutable state.
bool is_num(const vove::Val& v) { return v.is_bool() || v.is_int() || v.is_float(); }

}  // namespace

bool py_eq(const vove::Val& a, const vove::Val& b) {
  if (is_num(a) && is_num(b)) {
    if (a.is_float() && b.is_float()) return a.f == b.f;
    // A non-finite float cannot equal an integer or a finite float, and returning here keeps it
    // away from the decimal conversion.
    if ((a.is_float() && !std::isfinite(a.f)) || (b.is_float() && !std::isfinite(b.f))) return false;
    return vove::cmp(vevazizov::seed::dec_of(a), vevazizov::seed::dec_of(b)) == 0;
  }
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case vove::Val::NONE:
      return true;
    case vove::Val::STR:
      return a.s == b.s;
    case vove::Val::LIST: {
      if (a.l->size() != b.l->size()) return false;
      for (size_t i = 0; i < a.l->size(); ++i)
        if (!py_eq((*a.l)[i], (*b.l)[i])) return false;
      return true;
    }
    case vove::Val::DICT: {
      // Equal sizes plus every key of a found in b mean the same key set, so order does not
      // matter.
      if (a.d->size() != b.d->size()) return false;
      for (const auto& kv : a.d->items) {
        const vove::Val* o = b.d->get(kv.first);
        if (!o || !py_eq(kv.second, *o)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

std::string capitalize(const std::string& text) {
  if (text.empty()) return text;
  std::vector<std::uint32_t> cps = vove::ucase_detail::u32(text);
  std::string out;
  vove::ucase_detail::map_full(out, cps[0], 2);
  // The rest is lowercased too: "API calls" becomes "Api calls".
  for (size_t i = 1; i < cps.size(); ++i) vove::ucase_detail::lower_at(out, cps, i);
  return out;
}

// Returns 0 for non-finite or out-of-range input, which a caller cannot tell from a real zero.
long long small_int(const vove::Decimal& d) {
  if (!d.is_finite()) return 0;
  vove::BigInt n = d.to_int();
  static const vove::BigInt hi = vove::BigInt::parse("9223372036854775807");
  static const vove::BigInt lo = vove::BigInt::parse("-9223372036854775808");
  if (n > hi || n < lo) return 0;
  return n.to_ll();
}

}  // namespace vevazizov::seed_model
