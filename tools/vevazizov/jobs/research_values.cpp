// Small helpers of the research tool: reading an optional JSON file, today's
// local day (both also used by the application-answers tool), the value
// operations with Python's error texts, and the date and digit readers.
#include <sys/stat.h>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_research.h"

namespace vevazizov::roduvi_research {

using vove::Val;

// Gives the job loosely typed values with strict, Python-like failures, and reads dates and digits
// from text. Accessors such as item and must_str throw a PyErr whose type name callers can test,
// as source_error does for feeds. Date reading is layered: parse_day uses digits_at, which uses
// py_digit, and the lower two report failure as -1 rather than throwing. load_json returns its
// default only when the path is no regular file; an existing file is always parsed.
Val load_json(const std::string& path, const Val& def) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return def;
  return vove::loads(vove::read_text(path));
}

std::int64_t today_days_local() {
  // Cuts fixed positions, so it relies on the "YYYY-MM-DD" layout of today_iso.
  const std::string t = vove::today_iso();
  return vove::py_date(std::stoll(t.substr(0, 4)), std::stoll(t.substr(5, 2)), std::stoll(t.substr(8, 2)));
}

// For optional keys, with def for a missing one; item is the strict counterpart that throws
// KeyError.
Val pget(const Val& value, const std::string& key, const Val& def) {
  if (!value.is_dict())
    throw vove::PyErr("AttributeError", "'" + type_of(value) + "' object has no attribute 'get'");
  return value.d->at(key, def);
}

// Lowers the name first, then keeps ASCII letters and digits and turns everything between them
// into single dashes: "Acme & Co." gives "acme-co".
std::string slug(const std::string& name) {
  const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(name);
  std::string low;
  for (size_t i = 0; i < cps.size(); ++i) vove::ucase_detail::lower_at(low, cps, i);
  std::string out;
  bool gap = false;
  for (std::uint32_t c : vove::ucase_detail::u32(low)) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      // A dash is written only once another kept character follows, so none can lead or trail.
      if (gap && !out.empty()) out += '-';
      out += static_cast<char>(c);
      gap = false;
    } else {
      gap = true;
    }
  }
  return out.empty() ? "company" : out;
}

std::string type_of(const Val& value) { return vove::type_name(value); }

// The attribute serves only the error text: it names the string method the caller is about to
// imitate.
std::string must_str(const Val& value, const char* attribute) {
  if (!value.is_str())
    throw vove::PyErr("AttributeError",
                      "'" + type_of(value) + "' object has no attribute '" + std::string(attribute) + "'");
  return value.s;
}

Val item(const Val& value, const std::string& key) {
  if (!value.is_dict()) throw vove::PyErr("TypeError", "'" + type_of(value) + "' object is not subscriptable");
  const Val* v = value.d->get(key);
  if (v == nullptr) throw vove::PyErr("KeyError", vove::str_repr(key));
  return *v;
}

// Always throws; callers rely on that and dereference today right after the check.
void none_minus() {
  throw vove::PyErr("TypeError", "unsupported operand type(s) for -: 'NoneType' and 'datetime.date'");
}

std::string join_strs(const std::vector<Val>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i].is_str())
      throw vove::PyErr("TypeError", "sequence item " + std::to_string(i) + ": expected str instance, " +
                                         type_of(values[i]) + " found");
    if (i > 0) out += ", ";
    out += values[i].s;
  }
  return out;
}

std::vector<Val> head(const Val& value, std::size_t n) {
  std::vector<Val> all = vove::iter(value);
  if (all.size() > n) all.resize(n);
  return all;
}

std::string zfill(const std::string& text, std::size_t width) {
  std::size_t count = 0;
  // Counts characters, not bytes, by skipping UTF-8 continuation bytes.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  if (count >= width) return text;
  const std::string zeros(width - count, '0');
  // A sign stays in front of the zeros: "-42" at width 5 gives "-0042".
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) return text.substr(0, 1) + zeros + text.substr(1);
  return zeros + text;
}

std::int64_t int_of(const std::string& text) {
  const std::optional<long long> v = vove::py_int(text);
  if (!v) throw vove::PyErr("ValueError", "invalid literal for int() with base 10: " + vove::str_repr(text));
  return *v;
}

int py_digit(std::uint32_t cp) {
  if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
  // No decimal digits other than ASCII lie below U+0660, so the table search can be skipped.
  if (cp < 0x660) return -1;
  // The digit's value is its place in its run of decimal digits.
  for (const auto& r : vove::ucase::DECIMAL)
    if (cp >= r[0] && cp <= r[1]) return static_cast<int>((cp - r[0]) % 10);
  return -1;
}

std::int64_t digits_at(const std::vector<std::uint32_t>& cps, std::size_t first, std::size_t count) {
  // Lets callers ask for positions past the end, as feed_day does with short text; -1 is
  // unambiguous because a real result is never negative.
  if (first + count > cps.size()) return -1;
  std::int64_t v = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    const int d = py_digit(cps[i]);
    if (d < 0) return -1;
    v = v * 10 + d;
  }
  return v;
}

Day parse_day(const Val& value) {
  const std::string text = vove::truthy(value) ? vove::pystr(value) : std::string();
  const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(text);
  // The length test guards the two index reads. Anything after the tenth character is ignored.
  if (cps.size() < 10 || cps[4] != '-' || cps[7] != '-') return std::nullopt;
  const std::int64_t y = digits_at(cps, 0, 4), m = digits_at(cps, 5, 2), d = digits_at(cps, 8, 2);
  if (y < 0 || m < 0 || d < 0) return std::nullopt;
  return vove::py_date(y, m, d);
}

}  // namespace vevazizov::roduvi_research
