// Python's value operations for the founder tools: subscripting, lookup,
// len, membership, iteration, dict(), deepcopy, comparisons, int() and the
// "%d" and "," formats, raising Python's exception types and texts.
#include <cmath>
#include <cstdlib>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov_social/founder/founder.h"

namespace vevazizov::founder {

using vove::PyErr;
using vove::Val;

namespace {

// "'<type>' object is not subscriptable", built piece by piece: g++ 12 warns
// wrongly (-Wrestrict) about the chain of + on a temporary here.
[[noreturn]] void not_subscriptable(const Val& v) {
  std::string m = "'";
  m += vove::type_name(v);
  m += "' object is not subscriptable";
  throw PyErr("TypeError", m);
}

// Bools count as numbers, as in Python, where True equals 1.
bool is_num(const Val& v) { return v.is_bool() || v.is_int() || v.is_float(); }

// An integer too big for the 64-bit field carries its decimal digits in s, and i is not to be used
// then. Such a value is compared as the nearest double.
double as_double(const Val& v) {
  if (v.is_int() && !v.s.empty()) return std::strtod(v.s.c_str(), nullptr);
  return v.num();
}

// Counts code points, as Python's len() does, by skipping UTF-8 continuation bytes, whose top bits
// are 10. "é" is the bytes C3 A9 and counts as 1.
int64_t cp_count(const std::string& s) {
  int64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Byte order of UTF-8 text is the same as code point order, which is how Python sorts strings.
bool bytes_lt(const std::string& a, const std::string& b) {
  return std::string_view(a) < std::string_view(b);  // char_traits<char> compares as unsigned char
}

// Full decimal digits of a whole double, no exponent.
std::string whole_digits(double x) { return vove::fmt_f(x, 0); }

}  // namespace

// Always throws. Several functions below end in a call to it in place of a return, so it must not
// come back to them.
void type_error(const std::string& message) { throw PyErr("TypeError", message); }

std::string tname(const Val& v) { return vove::type_name(v); }

// Python's "in" for a string key: a substring test on a string, an equal string element in a list,
// a key in a dict. A key whose value is null still counts as present.
bool contains(const Val& v, const std::string& key) {
  if (v.is_str()) return v.s.find(key) != std::string::npos;
  if (v.is_list()) {
    for (const Val& e : *v.l)
      if (e.is_str() && e.s == key) return true;
    return false;
  }
  if (v.is_dict()) return v.d->has(key);
  type_error("argument of type '" + tname(v) + "' is not iterable");
}

// Python's v[key] with a string key. Only a dict can succeed; strings and lists raise their own
// index messages, and other types are not subscriptable.
Val idx(const Val& v, const std::string& key) {
  if (v.is_dict()) {
    if (const Val* x = v.d->get(key)) return *x;
    throw PyErr("KeyError", vove::str_repr(key));
  }
  if (v.is_str()) type_error("string indices must be integers, not 'str'");
  if (v.is_list()) type_error("list indices must be integers or slices, not str");
  not_subscriptable(v);
}

// Strings are indexed by code point, not byte. A negative index counts from the end: with three
// elements -1 becomes 2, while -4 becomes -1 and is out of range.
Val idx_i(const Val& v, int64_t i) {
  if (v.is_str()) {
    const std::vector<std::string> cps = vove::cps(v.s);
    const auto n = int64_t(cps.size());
    if (i < 0) i += n;
    if (i < 0 || i >= n) throw PyErr("IndexError", "string index out of range");
    return Val(cps[size_t(i)]);
  }
  if (v.is_list()) {
    const auto n = int64_t(v.l->size());
    if (i < 0) i += n;
    if (i < 0 || i >= n) throw PyErr("IndexError", "list index out of range");
    return (*v.l)[size_t(i)];
  }
  // Dicts here have string keys only, so an integer key cannot be found.
  if (v.is_dict()) throw PyErr("KeyError", std::to_string(i));
  not_subscriptable(v);
}

// The default applies only when the key is absent. A key that is present with null returns None,
// so callers that treat null as missing must test for it.
Val fget(const Val& v, const std::string& key, Val def) {
  if (!v.is_dict()) throw PyErr("AttributeError", "'" + tname(v) + "' object has no attribute 'get'");
  if (const Val* x = v.d->get(key)) return *x;
  return def;
}

int64_t pylen(const Val& v) {
  if (v.is_str()) return cp_count(v.s);
  if (v.is_list()) return int64_t(v.l->size());
  if (v.is_dict()) return int64_t(v.d->size());
  type_error("object of type '" + tname(v) + "' has no len()");
}

// Returns a copy of the sequence, so a caller may alter the container while looping. Dicts and
// lists inside it are still shared with the original. A string yields its code points and a dict
// its keys.
std::vector<Val> iter_of(const Val& v) {
  if (v.is_str()) {
    std::vector<Val> out;
    for (std::string& c : vove::cps(v.s)) out.emplace_back(std::move(c));
    return out;
  }
  if (v.is_list()) return *v.l;
  if (v.is_dict()) {
    std::vector<Val> out;
    for (const auto& [k, x] : v.d->items) out.emplace_back(k);
    return out;
  }
  type_error("'" + tname(v) + "' object is not iterable");
}

// A shallow copy: setting a top-level key leaves v alone, but nested values stay shared; use
// deep() to change those. Anything other than a dict must be a sequence of key and value pairs.
Val dict_of(const Val& v) {
  Val out = Val::dict();
  if (v.is_dict()) {
    for (const auto& [k, x] : v.d->items) out.d->set(k, x);
    return out;
  }
  int64_t n = 0;
  for (const Val& e : iter_of(v)) {
    if (!e.is_str() && !e.is_list() && !e.is_dict())
      type_error("cannot convert dictionary update sequence element #" + std::to_string(n) + " to a sequence");
    // Any sequence of two will do as a pair, as in Python: the string "ab" gives key "a" with
    // value "b".
    const std::vector<Val> pair = iter_of(e);
    if (pair.size() != 2)
      throw PyErr("ValueError", "dictionary update sequence element #" + std::to_string(n) + " has length " +
                                    std::to_string(pair.size()) + "; 2 is required");
    if (!pair[0].is_str()) type_error("keys that are not strings are not supported here");
    out.d->set(pair[0].s, pair[1]);
    ++n;
  }
  return out;
}

// Rebuilds dicts and lists at every level, so changes to the result do not reach v. Other values
// hold no nested containers and are returned as they are.
Val deep(const Val& v) {
  if (v.is_dict()) {
    Val out = Val::dict();
    for (const auto& [k, x] : v.d->items) out.d->set(k, deep(x));
    return out;
  }
  if (v.is_list()) {
    std::vector<Val> items;
    items.reserve(v.l->size());
    for (const Val& x : *v.l) items.push_back(deep(x));
    return Val::list(std::move(items));
  }
  return v;
}

void hashable(const Val& v) {
  if (v.is_list() || v.is_dict()) type_error("unhashable type: '" + tname(v) + "'");
}

// Equality in the manner of dict keys: 1, 1.0 and True are equal, and different kinds are unequal
// without an error. Lists and dicts never match; hashable() is the check that rejects them.
bool key_eq(const Val& a, const Val& b) {
  if (is_num(a) && is_num(b)) return as_double(a) == as_double(b);
  if (a.is_str() && b.is_str()) return a.s == b.s;
  return a.is_none() && b.is_none();
}

void cmp_error(const std::string& op, const Val& a, const Val& b) {
  type_error("'" + op + "' not supported between instances of '" + tname(a) + "' and '" + tname(b) + "'");
}

bool lt(const Val& a, const Val& b) {
  if (is_num(a) && is_num(b)) return as_double(a) < as_double(b);
  if (a.is_str() && b.is_str()) return bytes_lt(a.s, b.s);
  cmp_error("<", a, b);
}

// Numbers are compared directly and not as the negation of lt(), because with NaN both must be
// false. Strings have no such case, so there the negation is enough.
bool ge(const Val& a, const Val& b) {
  if (is_num(a) && is_num(b)) return as_double(a) >= as_double(b);
  if (a.is_str() && b.is_str()) return !bytes_lt(a.s, b.s);
  cmp_error(">=", a, b);
}

std::string concat_str(const Val& v, const std::string& s) {
  if (!v.is_str()) type_error("unsupported operand type(s) for +: '" + tname(v) + "' and 'str'");
  return v.s + s;
}

void nan_int() { throw PyErr("ValueError", "cannot convert float NaN to integer"); }
void inf_int() { throw PyErr("OverflowError", "cannot convert float infinity to integer"); }

// Drops the fraction toward zero, so -2.7 gives -2. The limit lies just below 2^63, about
// 9.223e18, because casting a double outside the int64_t range is undefined in C++.
int64_t float_to_int(double x) {
  if (std::isnan(x)) nan_int();
  if (std::isinf(x)) inf_int();
  if (std::fabs(x) >= 9.2e18) throw PyErr("OverflowError", "int too large for this build");
  return int64_t(x);
}

int64_t py_int(const Val& v) {
  if (v.is_bool()) return v.b ? 1 : 0;
  if (v.is_int()) {
    // Digits in s mean the value does not fit in i, so it raises rather than return a wrong
    // number.
    if (!v.s.empty()) throw PyErr("OverflowError", "int too large for this build");
    return v.i;
  }
  if (v.is_float()) return float_to_int(v.f);
  if (v.is_str()) {
    if (const auto n = vove::parse_int(v.s)) return *n;
    throw PyErr("ValueError", "invalid literal for int() with base 10: " + vove::str_repr(v.s));
  }
  type_error("int() argument must be a string, a bytes-like object or a real number, not '" + tname(v) + "'");
}

std::string pct_d(const Val& v) {
  if (v.is_bool()) return v.b ? "1" : "0";
  if (v.is_int()) return v.s.empty() ? std::to_string(v.i) : v.s;
  if (v.is_float()) {
    if (std::isnan(v.f)) nan_int();
    if (std::isinf(v.f)) inf_int();
    const double t = std::trunc(v.f);
    // Truncating -0.4 gives negative zero, which could print with a minus sign; the test against 0
    // catches both zeros.
    return t == 0 ? "0" : whole_digits(t);
  }
  type_error("%d format: a real number is required, not " + tname(v));
}

// Commas go into Python's repr of a float, so 1234.5 gives "1,234.5". A form with an exponent, NaN
// or infinity is returned as it is, since it has no plain run of digits to group.
std::string fmt_comma(const Val& v) {
  if (v.is_bool()) return v.b ? "1" : "0";
  if (v.is_int()) return vove::commas(v.s.empty() ? std::to_string(v.i) : v.s);
  if (v.is_float()) {
    const std::string r = vove::float_repr(v.f);
    if (r.find('e') != std::string::npos || !std::isfinite(v.f)) return r;
    return vove::commas(r);
  }
  if (v.is_str()) throw PyErr("ValueError", "Cannot specify ',' with 's'.");
  type_error("unsupported format string passed to " + tname(v) + ".__format__");
}

}  // namespace vevazizov::founder
