// Value operations shared by the job-hunt tools (see roduvi_followup.h).
#include <cmath>
#include <functional>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"

namespace vevazizov::roduvi_followup {

using vove::Val;

// The whole text is built before the file is touched, so a value that cannot be written out leaves
// the old file as it was. A bare file name has no directory part, and no directory is made for it.
void save(const std::string& path, const Val& value) {
  const std::string dir = vove::dirname(path);
  if (!dir.empty()) vove::makedirs(dir);
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  const std::string text = vove::dumps(value, o) + "\n";
  // A temporary name of this process: two runs saving at once never write
  // into one half-finished file, and the target changes only by the rename.
  // Owner-only: the pipeline holds people's addresses, their replies and
  // their wish not to be contacted.
  vove::write_replace(path, text, 0600);
}

// Keys already present are overwritten. The value must really be a dict, as its kind is not
// checked here.
void upd(Val& dict, const std::vector<std::pair<std::string, Val>>& pairs) {
  for (const auto& [k, v] : pairs) dict.d->set(k, v);
}

void append(Val& list, const Val& value) {
  if (!list.is_list())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(list) + "' object has no attribute 'append'");
  list.l->push_back(value);
}

namespace {
bool numeric(const Val& v) { return v.is_bool() || v.is_int() || v.is_float(); }
// An integer too large for 64 bits keeps its digits as text, and a non-empty text is what marks
// it.
bool big(const Val& v) { return v.is_int() && !v.s.empty(); }
// Must not be given a big integer, whose value is in the text; peq and phash both sort those out
// first.
int64_t ival(const Val& v) { return v.is_bool() ? (v.b ? 1 : 0) : v.i; }
}  // namespace

// Compares as Python does: true, 1 and 1.0 are equal, while 1 and "1" are not. Lists and dicts are
// compared by content, all the way down.
bool peq(const Val& a, const Val& b) {
  if (numeric(a) && numeric(b)) {
    if (a.is_float() || b.is_float()) return a.num() == b.num();
    // A big integer cannot equal one that fits in 64 bits, so only two big ones are compared,
    // digit by digit.
    if (big(a) || big(b)) return big(a) && big(b) && a.s == b.s;
    return ival(a) == ival(b);
  }
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Val::NONE:
      return true;
    case Val::STR:
      return a.s == b.s;
    case Val::LIST: {
      if (a.l == b.l) return true;
      if (a.l->size() != b.l->size()) return false;
      for (size_t i = 0; i < a.l->size(); ++i)
        if (!peq((*a.l)[i], (*b.l)[i])) return false;
      return true;
    }
    case Val::DICT: {
      if (a.d == b.d) return true;
      // With equal sizes, finding each key of one dict in the other is enough, and key order plays
      // no part.
      if (a.d->size() != b.d->size()) return false;
      for (const auto& [k, v] : a.d->items) {
        const Val* o = b.d->get(k);
        if (!o || !peq(v, *o)) return false;
      }
      return true;
    }
  }
  return false;
}

bool plt(const Val& a, const Val& b) {
  if (a.is_str() && b.is_str()) return a.s < b.s;
  if (numeric(a) && numeric(b)) return a.num() < b.num();
  throw vove::PyErr("TypeError", std::string("'<' not supported between instances of '") + vove::type_name(a) +
                                     "' and '" + vove::type_name(b) + "'");
}

// The index in records_with misses a record if two values that peq calls equal hash differently.
// So true, 1 and 1.0 all go through the integer 1. Lists and dicts fall through to 0.
std::size_t phash(const Val& v) {
  switch (v.kind) {
    case Val::NONE:
      return 0x6e6f6e65u;
    case Val::STR:
      return std::hash<std::string>()(v.s) ^ 0x5bd1e995u;
    case Val::BOOL:
    case Val::INT:
    case Val::FLOAT: {
      // Equal numbers hash alike: integral values by their integer, big ones
      // (beyond 64 bits, as int or float) into one shared bucket.
      if (big(v)) return 0xb16b16u;
      double x = v.num();
      if (v.is_float()) {
        if (std::isnan(x)) return 0x7ff8u;
        if (x != std::floor(x)) return std::hash<double>()(x);
        // Keeps the cast below within the range of a 64-bit integer; outside it the conversion is
        // undefined.
        if (!(x >= -9.2e18 && x <= 9.2e18)) return 0xb16b16u;
        return std::hash<int64_t>()(static_cast<int64_t>(x));
      }
      return std::hash<int64_t>()(ival(v));
    }
  }
  return 0;
}

// The reference points into the value passed in, so a temporary must outlive its use. need_str
// works the same way but raises AttributeError, naming the missing method.
const std::string& re_str(const Val& v) {
  if (!v.is_str())
    throw vove::PyErr("TypeError", std::string("expected string or bytes-like object, got '") + vove::type_name(v) + "'");
  return v.s;
}

const std::string& need_str(const Val& v, const std::string& method) {
  if (!v.is_str())
    throw vove::PyErr("AttributeError",
                      std::string("'") + vove::type_name(v) + "' object has no attribute '" + method + "'");
  return v.s;
}

bool nd(std::uint32_t cp) {
  if (cp >= '0' && cp <= '9') return true;
  if (cp < 0x80 || cp >= 0x110000) return false;
  return vove::ucase::in(vove::ucase::DECIMAL, cp);
}

// Decimal digits stand in runs of ten starting at zero, so the count of digits just before this
// one is its value. U+0663 has three before it and gives 3. The remainder handles runs that
// directly follow one another.
int digit_value(std::uint32_t cp) {
  if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
  int n = 0;
  while (cp > 0 && nd(cp - 1)) ++n, --cp;
  return n % 10;
}

// Reads YYYY-MM-DD and, if allowed, a time, which is checked for shape and then dropped. Ranges
// are not checked: "2025-13-40" comes back as month 13, day 40.
std::optional<Ymd> stamp(const std::string& text, bool allow_time) {
  const std::vector<std::uint32_t> c = vove::ucase_detail::u32(text);
  size_t p = 0;
  auto digits = [&](size_t n, long long* val) {
    long long v = 0;
    for (size_t k = 0; k < n; ++k) {
      if (p >= c.size() || !nd(c[p])) return false;
      v = v * 10 + digit_value(c[p++]);
    }
    if (val) *val = v;
    return true;
  };
  auto lit = [&](std::uint32_t ch) {
    if (p < c.size() && c[p] == ch) return ++p, true;
    return false;
  };
  Ymd r;
  if (!digits(4, &r.y) || !lit('-') || !digits(2, &r.m) || !lit('-') || !digits(2, &r.d)) return std::nullopt;
  if (p == c.size()) return r;
  if (!allow_time) return std::nullopt;
  if (!lit('T') && !lit(' ')) return std::nullopt;
  if (!digits(2, nullptr) || !lit(':') || !digits(2, nullptr)) return std::nullopt;
  if (lit(':') && !digits(2, nullptr)) return std::nullopt;
  // Seconds and fraction are independent, so both "09:30:15.25" and "09:30.5" pass.
  if (lit('.')) {
    if (!digits(1, nullptr)) return std::nullopt;
    while (p < c.size() && nd(c[p])) ++p;
  }
  if (!lit('Z') && (lit('+') || lit('-'))) {
    if (!digits(2, nullptr)) return std::nullopt;
    // The result is ignored because the colon is optional: "+02:00" and "+0200" both pass.
    lit(':');
    if (!digits(2, nullptr)) return std::nullopt;
  }
  if (p != c.size()) return std::nullopt;
  return r;
}

}  // namespace vevazizov::roduvi_followup
