// The scout's value helpers: every read of a document goes through these, so a
// document of the wrong shape fails with the same words wherever it is touched.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_scout.h"

namespace vevazizov::roduvi_scout {

using vove::Val;

namespace {
// Reads, converts and compares loosely typed values by Python's rules, and throws errors with
// Python's names and wording. The access helpers either return a value or throw, and the number
// helpers first bring digits of other scripts to ASCII. The day helpers build on them and return
// days since 1970, or an empty optional when there is no date to read. The functions keep no state
// between calls, so their order is free.
std::string tn(const Val& v) { return vove::type_name(v); }
}  // namespace

std::string lower(const std::string& text) {
  const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(text);
  std::string out;
  out.reserve(text.size());
  // lower_at gets the whole text and a position, because in Unicode the lower case of a letter can
  // depend on its neighbours, as with the Greek final sigma.
  for (size_t i = 0; i < cps.size(); ++i) vove::ucase_detail::lower_at(out, cps, i);
  return out;
}

// Iterates as Python does: the elements of a list, the keys of a dict, the characters of a string.
// Null and numbers throw, so callers put a default in place of a missing value first.
std::vector<Val> each(const Val& v) {
  if (v.is_list()) return *v.l;
  if (v.is_dict()) {
    std::vector<Val> out;
    for (const auto& kv : v.d->items) out.emplace_back(kv.first);
    return out;
  }
  if (v.is_str()) {
    std::vector<Val> out;
    for (std::string& c : vove::cps(v.s)) out.emplace_back(std::move(c));
    return out;
  }
  throw vove::PyErr("TypeError", "'" + tn(v) + "' object is not iterable");
}

// For keys that must exist: a missing one is an error here, whereas pget falls back to a default.
Val item(const Val& v, const std::string& key) {
  if (!v.is_dict()) throw vove::PyErr("TypeError", "'" + tn(v) + "' object is not subscriptable");
  const Val* x = v.d->get(key);
  if (!x) throw vove::PyErr("KeyError", vove::str_repr(key));
  return *x;
}

// The default covers an absent key only. A key that is present with null returns null, which is
// why many callers wrap the result in orv.
Val pget(const Val& v, const std::string& key, const Val& def) {
  if (!v.is_dict()) throw vove::PyErr("AttributeError", "'" + tn(v) + "' object has no attribute 'get'");
  const Val* x = v.d->get(key);
  return x ? *x : def;
}

void need_hash(const Val& v) {
  if (v.is_list() || v.is_dict()) throw vove::PyErr("TypeError", "unhashable type: '" + tn(v) + "'");
}

std::string str_of(const Val& v, const char* method) {
  if (!v.is_str())
    throw vove::PyErr("AttributeError", "'" + tn(v) + "' object has no attribute '" + method + "'");
  return v.s;
}

std::string re_arg(const Val& v) {
  if (!v.is_str()) throw vove::PyErr("TypeError", "expected string or bytes-like object, got '" + tn(v) + "'");
  return v.s;
}

// Rewrites decimal digits of any script to 0..9 and keeps all other characters, so the number
// parsers behind it need to know ASCII alone.
std::string ascii_digits(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::uint32_t cp : vove::ucase_detail::u32(text)) {
    if (cp > 127 && vove::ucase::in(vove::ucase::DECIMAL, cp))
      out += static_cast<char>('0' + roduvi_followup::digit_value(cp));
    else
      vove::append_utf8(out, cp);
  }
  return out;
}

// Meant for text that a pattern has already found to be digits, since any failure to parse is
// reported as an overflow.
long long py_int_digits(const std::string& text) {
  auto v = vove::parse_int(ascii_digits(text));
  if (!v) throw vove::PyErr("OverflowError", "int too large to convert");
  return *v;
}

// An empty result means that the value is no number: null, a list, a dict, or a string that does
// not parse.
std::optional<double> py_float(const Val& v) {
  if (v.is_bool()) return v.b ? 1.0 : 0.0;
  if (v.is_int()) return v.num();
  if (v.is_float()) return v.f;
  if (v.is_str()) return vove::parse_float(ascii_digits(v.s));
  return std::nullopt;
}

namespace {
// An integer with text in s is read from that text; otherwise its value is in i.
std::string int_text(const Val& v) { return v.s.empty() ? std::to_string(v.i) : v.s; }
}  // namespace

// Integers held as text are compared by sign, then length, then digits, which relies on there
// being no leading zeros. For -12 and -5 the signs go, "12" is longer than "5", and the negative
// sign turns the answer round: -12 is less.
bool lt_num(const Val& a, const Val& b) {
  if (!(a.is_int() && b.is_int())) return roduvi_followup::plt(a, b);
  if (a.s.empty() && b.s.empty()) return a.i < b.i;
  std::string x = int_text(a), y = int_text(b);
  const bool nx = !x.empty() && x[0] == '-', ny = !y.empty() && y[0] == '-';
  if (nx != ny) return nx;
  if (nx) x.erase(0, 1), y.erase(0, 1);
  bool less = x.size() != y.size() ? x.size() < y.size() : x < y;
  // Equal values must leave here, as the reversal for negative numbers would otherwise call them
  // less.
  if (x == y) return false;
  return nx ? !less : less;
}

// Returns -1, 0 or 1, and 2 when a NaN makes the two unordered, so callers must not take every
// positive result for greater. The operator name is used in the error text alone.
int py_cmp(const Val& a, const Val& b, const std::string& op) {
  auto numeric = [](const Val& v) { return v.is_bool() || v.is_int() || v.is_float(); };
  if (numeric(a) && numeric(b)) {
    if (!a.is_float() && !b.is_float()) {
      const Val x = a.is_bool() ? Val(a.b ? 1 : 0) : a, y = b.is_bool() ? Val(b.b ? 1 : 0) : b;
      if (lt_num(x, y)) return -1;
      if (lt_num(y, x)) return 1;
      return 0;
    }
    const double x = a.num(), y = b.num();
    if (std::isnan(x) || std::isnan(y)) return 2;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // Comparing the bytes of UTF-8 gives the same order as comparing code points.
  if (a.is_str() && b.is_str()) return a.s < b.s ? -1 : a.s > b.s ? 1 : 0;
  if (a.is_list() && b.is_list()) {
    // The first unequal pair decides. If there is none the shorter list is less, so [1, 2] comes
    // before [1, 2, 0].
    const size_t n = std::min(a.l->size(), b.l->size());
    for (size_t i = 0; i < n; ++i)
      if (!roduvi_followup::peq((*a.l)[i], (*b.l)[i])) return py_cmp((*a.l)[i], (*b.l)[i], op);
    return a.l->size() < b.l->size() ? -1 : a.l->size() > b.l->size() ? 1 : 0;
  }
  throw vove::PyErr("TypeError", "'" + op + "' not supported between instances of '" + tn(a) + "' and '" + tn(b) + "'");
}

Day parse_day(const Val& v) {
  const std::string text = vove::truthy(v) ? vove::pystr(v) : std::string();
  // The match is tied to the start and what follows is ignored: "2026-10-19T23:30Z" gives 19
  // October with no shift of time zone.
  const vove::re::Match m = vove::re::compile(R"((\d{4})-(\d{2})-(\d{2}))").match_at(vove::to_u32(text), 0);
  if (!m.matched) return std::nullopt;
  return vove::py_date(py_int_digits(m.group(1)), py_int_digits(m.group(2)), py_int_digits(m.group(3)));
}

Day epoch_day(const Val& v, bool millis) {
  auto f = py_float(v);
  if (!f) return std::nullopt;
  double x = *f;
  if (millis) x /= 1000.0;
  if (std::isnan(x)) throw vove::PyErr("ValueError", "Invalid value NaN (not a number)");
  if (std::isinf(x)) throw vove::PyErr("OverflowError", "cannot convert float infinity to integer");
  double w = std::trunc(x);
  const double frac = x - w;
  // The fraction is rounded to microseconds and may carry into the seconds: 86399.9999999 rounds
  // up to 86400, the next day. A negative fraction borrows one, so -0.5 falls in second -1.
  const double u = std::nearbyint(frac * 1000000.0);
  if (u >= 1000000.0)
    w += 1;
  else if (u < 0)
    w -= 1;
  // The limits are the first second of year 1 and the last second of year 9999.
  if (w < -62135596800.0 || w > 253402300799.0) throw vove::PyErr("ValueError", "year is out of range");
  // Floor rather than truncation: second -1 belongs to day -1, not to day 0.
  return static_cast<long long>(std::floor(w / 86400.0));
}

Day today_of(const Val& v) {
  // A given value that holds no date returns empty; it does not fall back to the clock.
  if (vove::truthy(v)) return parse_day(v);
  return parse_day(Val(vove::today_iso()));
}

std::string join_strs(const std::string& sep, const std::vector<Val>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_str())
      throw vove::PyErr("TypeError", "sequence item " + std::to_string(i) + ": expected str instance, " +
                                         tn(items[i]) + " found");
    if (i) out += sep;
    out += items[i].s;
  }
  return out;
}

std::string ljust(const std::string& text, size_t width) { return vove::ljust(text, width); }

Val load_json(const std::string& path, const Val& def) {
  struct stat st;
  // An empty path, a missing file and anything that is not a regular file give the default. Errors
  // from reading or parsing an existing file are passed on.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return def;
  return vove::loads(vove::read_text(path));
}

void save_json(const std::string& path, const Val& value) {
  // The jobs file and the shared pipeline are replaced whole, through a
  // temporary file of this process, so a crash or a full disk never leaves
  // half a file behind.
  roduvi_followup::save(path, value);
}

}  // namespace vevazizov::roduvi_scout
