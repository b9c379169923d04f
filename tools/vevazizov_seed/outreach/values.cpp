// Value and day helpers of the outreach tool: keys that must be there, Python's
// iteration and dict.update over dynamic values, parsed options, plurals, day
// labels and indented e-mail bodies, with the runtime's own error texts so a
// failure reads the same wherever it happens.
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

namespace {

// Monday comes first because the entries are indexed by the result of weekday, where 0 is Monday.
constexpr const char* DAY_NAMES[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr const char* MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

std::string tname(const vove::Val& v) { return vove::type_name(v); }

}  // namespace

const char* const DEFAULT_ASK = "would a 20-minute call next week work?";

// Different first words may share a second one: passed and no both pair with no, while replied
// pairs with unclear. The size is written out, so a tenth row needs the 9 changed too.
const EventClass EVENT_CLASS[9] = {
    {"interested", "interested"}, {"question", "question"}, {"replied", "unclear"},
    {"notnow", "not_now"},        {"passed", "no"},         {"no", "no"},
    {"optout", "optout"},         {"bounced", "bounce"},    {"ooo", "ooo"},
};

// Only a missing key raises KeyError; a key stored with None is returned like any other value. A
// value that is not a dict raises TypeError, with a text chosen by its kind.
vove::Val need(const vove::Val& value, const std::string& key) {
  switch (value.kind) {
    case vove::Val::DICT: {
      const vove::Val* v = value.d->get(key);
      if (!v) throw vove::PyErr("KeyError", vove::str_repr(key));
      return *v;
    }
    case vove::Val::STR: throw vove::PyErr("TypeError", "string indices must be integers, not 'str'");
    case vove::Val::LIST: throw vove::PyErr("TypeError", "list indices must be integers or slices, not str");
    default: throw vove::PyErr("TypeError", "'" + tname(value) + "' object is not subscriptable");
  }
}

// The kind is tested before the runtime is asked to iterate, so a number, a bool or None ends in
// Python's "not iterable" error.
std::vector<vove::Val> iter_of(const vove::Val& value) {
  if (value.is_list() || value.is_dict() || value.is_str()) return vove::iter(value);
  throw vove::PyErr("TypeError", "'" + tname(value) + "' object is not iterable");
}

// The dict pointer is used without a test, so the first argument must already be a DICT.
void set_key(vove::Val& dict, const std::string& key, const vove::Val& value) { dict.d->set(key, value); }

// Another dict is taken over key by key; a string or list must hold elements that each unpack to
// two items, a key and a value. Entries go in as they are read, so the ones before a bad element
// stay in the dict when it throws.
void dict_update(vove::Val& dict, const vove::Val& other) {
  if (other.is_dict()) {
    for (const auto& [k, v] : other.d->items) set_key(dict, k, v);
    return;
  }
  if (!other.is_str() && !other.is_list())
    throw vove::PyErr("TypeError", "'" + tname(other) + "' object is not iterable");
  // Zero-based position of the element, kept for the error texts: a bad first element is reported
  // as #0.
  std::int64_t i = 0;
  for (const vove::Val& el : iter_of(other)) {
    if (!el.is_str() && !el.is_list() && !el.is_dict())
      throw vove::PyErr("TypeError",
                        "cannot convert dictionary update sequence element #" + std::to_string(i) + " to a sequence");
    std::vector<vove::Val> pair = iter_of(el);
    if (pair.size() != 2)
      throw vove::PyErr("ValueError", "dictionary update sequence element #" + std::to_string(i) + " has length " +
                                          std::to_string(pair.size()) + "; 2 is required");
    const vove::Val& k = pair[0];
    if (k.is_str())
      set_key(dict, k.s, pair[1]);
    else if (k.is_list() || k.is_dict())
      throw vove::PyErr("TypeError", "unhashable type: '" + tname(k) + "'");
    ++i;
  }
}

// None becomes an empty optional, which differs from an option given as an empty string: that one
// comes back as a value.
std::optional<std::string> a_str(const vove::Val& options, const std::string& key) {
  vove::Val v = vove::get(options, key);
  if (v.is_none()) return std::nullopt;
  return vove::pystr(v);
}

// Zero is a value here, not an unset option, so callers should test the optional and not the
// number.
std::optional<std::int64_t> a_int(const vove::Val& options, const std::string& key) {
  vove::Val v = vove::get(options, key);
  if (v.is_none()) return std::nullopt;
  return vove::to_int(v);
}

// Bools are accepted as 1 and 0, as in Python arithmetic. The error text takes the right-hand
// operand to be an int: with op "+" a string gives "unsupported operand type(s) for +: 'str' and
// 'int'".
std::int64_t int_of(const vove::Val& value, const std::string& op) {
  if (value.is_bool()) return value.b ? 1 : 0;
  if (value.is_int()) return value.i;
  throw vove::PyErr("TypeError", "unsupported operand type(s) for " + op + ": '" + tname(value) + "' and 'int'");
}

// Only exactly 1 takes the singular, so 0 and negative counts use the plural form.
std::string plural(std::int64_t n, const std::string& one, const std::string& many) { return n == 1 ? one : many; }

// The C++ remainder runs from -6 to 6, so adding 10 keeps the sum positive for days before day 0.
// Day 0 gives 10 % 7 = 3, Thursday, which fits 1970-01-01; day -1 gives 9 % 7 = 2, Wednesday.
int weekday(long long day) { return static_cast<int>(((day % 7) + 10) % 7); }

std::string short_day(long long day) {
  return std::string(DAY_NAMES[weekday(day)]).substr(0, 3) + " " + vove::date_iso(day);
}

// The test is for truth, not for None, so an empty "today" also falls back to the current day.
long long get_today(const vove::Val& options) {
  vove::Val v = vove::get(options, "today");
  if (vove::truthy(v)) return parse_day(v, "--today");
  return seed::today_days();
}

std::string a_dir(const vove::Val& options) { return vove::pystr(vove::get(options, "dir")); }

void print_body(const std::string& text) {
  // The indent goes on before the right-hand strip, so a blank line in the body is printed with no
  // trailing spaces.
  for (const std::string& line : vove::split(text, "\n")) vove::out(vove::control_escape_text(vove::rstrip("  " + line) + "\n"));
}

std::int64_t words(const std::string& text) { return static_cast<std::int64_t>(vove::split_ws(text).size()); }

// The error is the one Python gives for calling append on something that is not a list. A missing
// key fails earlier, in need.
vove::Val list_need(const vove::Val& value, const std::string& key) {
  vove::Val v = need(value, key);
  if (!v.is_list())
    throw vove::PyErr("AttributeError", "'" + tname(v) + "' object has no attribute 'append'");
  return v;
}

bool has_placeholder(const std::string& text) {
  return vove::re::search("[{}\\[\\]<>]|\\b(todo|tbd|xxx|lorem|ipsum|placeholder|insert here)\\b", text,
                          vove::re::IGNORECASE)
      .matched;
}

// White space is joined before the tests, so a text of blanks counts as empty and returns "". The
// placeholder test runs before the word count, and a text of exactly max_words words passes.
std::string clean_extra(const vove::Val& value, const std::string& label, std::int64_t max_words) {
  if (!vove::truthy(value)) return "";
  std::string text = ws_join(vove::pystr(value));
  if (text.empty()) return "";
  if (has_placeholder(text)) throw CloserError(label + " still has a placeholder in it: " + vove::str_repr(text));
  std::int64_t n = words(text);
  if (n > max_words)
    throw CloserError(label + " is " + std::to_string(n) + " words; keep it under " + std::to_string(max_words) +
                      " (follow-ups are short)");
  return text;
}

// "split" is the method name handed to str_of. A blank string has no parts and raises the
// IndexError that Python gives for split()[0].
std::string first_word(const vove::Val& value) {
  std::vector<std::string> parts = vove::split_ws(seed_plan::str_of(value, "split"));
  if (parts.empty()) throw vove::PyErr("IndexError", "list index out of range");
  return parts[0];
}

// Day 0 reads "Thursday, Jan 1". The month counts from 1, hence the m - 1, and the year is worked
// out but not printed.
std::string spoken_day(long long day) {
  long long y;
  unsigned m, d;
  vove::civil_from_days(day, y, m, d);
  return std::string(DAY_NAMES[weekday(day)]) + ", " + std::string(MONTHS[m - 1]).substr(0, 3) + " " +
         std::to_string(d);
}

}  // namespace vevazizov::seed_closer
