// The scout's value conversions and small formatters: each follows one Python
// integer, float, text or lookup rule, with the error that rule raises.
#include <cmath>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/urllib.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_scout {

namespace {

bool is_real(const vove::Val& v) { return v.is_bool() || v.is_int() || v.is_float(); }

// Call it only with a value known not to be finite: anything but NaN is reported as infinity.
[[noreturn]] void nan_or_inf(double x) {
  if (std::isnan(x)) throw vove::PyErr("ValueError", "cannot convert float NaN to integer");
  throw vove::PyErr("OverflowError", "cannot convert float infinity to integer");
}

}  // namespace

// Returns nothing on text that is no integer, leaving the choice of error to the caller.
std::optional<vove::BigInt> py_int_str(const std::string& text) {
  std::string t = vove::strip(seed::ascii_digits(text));
  try {
    return vove::BigInt::parse(t);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// NaN and infinity are caught before int_of so that they raise Python's own errors. Text may carry
// spaces around it: " 42 " gives 42.
vove::BigInt py_int_val(const vove::Val& v) {
  if (v.is_float() && !std::isfinite(v.f)) nan_or_inf(v.f);
  if (v.is_str()) {
    std::optional<vove::BigInt> n = py_int_str(v.s);
    if (!n) throw vove::PyErr("ValueError", "invalid literal for int() with base 10: " + vove::str_repr(v.s));
    return *n;
  }
  return seed::int_of(v);
}

long long I(const vove::Val& options, const std::string& key) {
  return py_int_val(vove::get(options, key, vove::Val())).to_ll();
}

// Unlike py_int_val this takes no text: "4.5" raises TypeError instead of being parsed.
double num_f(const vove::Val& v) {
  if (!is_real(v)) throw vove::PyErr("TypeError", std::string("must be real number, not ") + vove::type_name(v));
  return vove::to_float(v);
}

// Anything but an integer or bool prints as "?" instead of raising, so a missing ratings count
// does not stop a report. 12345 prints as 12,345.
std::string fmt_int(const vove::Val& v) {
  if (v.is_bool()) return v.b ? "1" : "0";
  if (v.is_int()) return seed::commas(seed::big_of(v));
  return "?";
}

// A stored null and an absent key look the same to the caller; use at where the difference
// matters.
vove::Val oget(const vove::Val& v, const std::string& key) {
  if (!v.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(v) + "' object has no attribute 'get'");
  const vove::Val* found = v.d->get(key);
  return found ? *found : vove::Val();
}

vove::Val at(const vove::Val& v, const std::string& key) {
  if (!v.is_dict())
    throw vove::PyErr("TypeError", std::string("'") + vove::type_name(v) + "' object is not subscriptable");
  const vove::Val* found = v.d->get(key);
  if (!found) throw vove::PyErr("KeyError", vove::str_repr(key));
  return *found;
}

std::vector<vove::Val> head(const std::vector<vove::Val>& items, long long n) {
  long long size = static_cast<long long>(items.size());
  // Follows the slice items[:n]. With 5 items, 3 takes 3, -2 takes 3, and -9 is clamped to 0,
  // which keeps the end iterator inside the vector.
  long long take = n >= 0 ? std::min(n, size) : std::max(size + n, 0LL);
  return std::vector<vove::Val>(items.begin(), items.begin() + take);
}

std::string str_of(const vove::Val& v, const std::string& msg) {
  if (!v.is_str()) throw vove::PyErr("TypeError", std::string("'") + vove::type_name(v) + "' " + msg);
  return v.s;
}

// The separators are tried in list order, not by where they stand in the name: "A: B - C" is cut
// at " - " and gives "A: B".
std::string short_name(const std::string& name) {
  constexpr std::string_view seps[] = {" \xE2\x80\x93 ", " - ", ": ", " | "};
  for (std::string_view sep : seps) {
    size_t at_pos = name.find(sep);
    if (at_pos != std::string::npos) return vove::strip(name.substr(0, at_pos));
  }
  return vove::strip(name);
}

// Rounds halves up to one decimal for positive ratings: 4.66 becomes 47.1, is cut to 47 and
// returns 4.7. The finite check follows the multiplication, so an overflow there is caught too.
vove::Val rating1(const vove::Val& v) {
  if (v.is_none()) return v;
  double x = vove::to_float(v) * 10 + 0.5;
  if (!std::isfinite(x)) nan_or_inf(x);
  return vove::Val(std::trunc(x) / 10);
}

std::string int_str(const vove::BigInt& n) {
  std::string s = n.str();
  return s == "-0" ? "0" : s;
}

// Text is refused here because py_int_val would accept it, whereas %d does not.
std::string pct_d(const vove::Val& value) {
  if (!is_real(value))
    throw vove::PyErr("TypeError",
                      std::string("%d format: a real number is required, not ") + vove::type_name(value));
  return int_str(py_int_val(value));
}

// The type test comes first, so the text "1" takes the plural while 1, 1.0 and true take the
// singular.
std::string star_s(const vove::Val& value) {
  if (is_real(value) && vove::truthy(value) && seed::num_cmp(value, vove::Val(1LL)) == 0) return "";
  return "s";
}

std::string quote_plus(const std::string& text) {
  // Spaces are kept through quoting and only then become plus signs. A plus in the input is
  // already escaped by that time, so the two stay distinct: "a b+c" gives "a+b%2Bc".
  std::string q = vove::urlp::quote(text, " ");
  for (char& c : q)
    if (c == ' ') c = '+';
  return q;
}

std::string json_text(const vove::Val& value, bool terminal) {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  o.terminal = terminal;
  return vove::dumps(value, o) + "\n";
}

void write_json(const std::string& path, const vove::Val& value) {
  const std::string folder = vove::dirname(path);
  // A bare file name has no folder part, and there is then nothing to create.
  if (!folder.empty()) vove::makedirs(folder);
  // Replaced whole through a temporary file: competitors.json holds pricing
  // notes written by hand, which a crash or a full disk must not cut short.
  vove::write_replace(path, json_text(value));
}

vove::LockFile lock_table(const std::string& path, bool make_folder) {
  return vove::lock_for_update(
      path, make_folder, [](const std::string& message) { throw ScoutError(message, 1); }, "scout command");
}

vove::Val read_json(const std::string& path, const std::string& label) {
  std::string text;
  try {
    text = vove::read_text_utf8(path, false, false, false);
  } catch (const vove::OSError&) {
    throw ScoutError("no " + label + " at " + path, 1);
  } catch (const vove::PyErr& e) {
    // Only a decoding failure means bad content; other runtime errors pass through unchanged, and
    // the parse step below does likewise.
    if (e.type != "UnicodeDecodeError") throw;
    throw ScoutError(path + " is not valid JSON: " + e.what(), 2);
  }
  try {
    return vove::loads(text);
  } catch (const vove::PyErr& e) {
    if (e.type != "json.decoder.JSONDecodeError" && e.type != "ValueError" && e.type != "UnicodeDecodeError") throw;
    throw ScoutError(path + " is not valid JSON: " + e.what(), 2);
  }
}

}  // namespace vevazizov::seed_scout
