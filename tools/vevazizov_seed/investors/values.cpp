// The investor list's small value helpers: the working day and date readers,
// lookups and comparisons that fail as the runtime fails, amounts in dollars,
// ids, yes/no values and the compact dollar texts.
#include <cmath>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/investors/investors.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_investors {

// The sizes are written in the brackets, so a new entry needs the number raised with it. Too many
// entries do not compile, while too few leave null pointers at the end of the array.
const char* const STAGES[5] = {"pre-seed", "seed", "series a", "series b", "growth"};
const char* const FIELDS[17] = {"name",     "firm",       "role",    "email",         "stage",  "check",
                                "check_min", "check_max", "sectors", "geo",           "last_deal",
                                "last_deal_date", "sources", "source", "warm_intro", "personal_line", "notes"};
// Each alias points at a name in FIELDS, so a new pair has to end in one of those seventeen. The
// aliases are in lower case.
const Alias ALIASES[23] = {
    {"email_address", "email"}, {"e-mail", "email"},      {"e_mail", "email"},        {"mail", "email"},
    {"url", "sources"},         {"urls", "sources"},      {"link", "sources"},        {"links", "sources"},
    {"source_url", "sources"},  {"check_size", "check"},  {"checks", "check"},        {"sector", "sectors"},
    {"focus", "sectors"},       {"stages", "stage"},      {"geography", "geo"},       {"location", "geo"},
    {"region", "geo"},          {"warm", "warm_intro"},   {"title", "role"},          {"company", "firm"},
    {"fund", "firm"},           {"last_deal_on", "last_deal_date"}, {"line", "personal_line"},
};
const char* const PRIVATE_COLUMNS[12] = {"phone",   "mobile",       "cell",   "telephone", "tel", "whatsapp",
                                         "address", "home_address", "street", "home",      "zip", "postcode"};
const char* const FREEMAIL[11] = {"gmail.com",  "googlemail.com", "yahoo.com",      "hotmail.com",
                                  "outlook.com", "live.com",      "icloud.com",     "me.com",
                                  "aol.com",    "proton.me",      "protonmail.com"};

std::string seed_dir(const vove::Val& args) {
  std::string dir = vove::S(args, "dir");
  return dir.empty() ? "seed" : dir;
}

// The pattern checks the shape and valid_ymd the calendar: 2024-02-30 fits the pattern but gives
// nullopt. Single digits pass, so 2024-3-5 is read as 5 March. Without with_day the text has to
// stop after the month, and the day becomes 1.
std::optional<long long> strptime_day(const std::string& text, bool with_day) {
  // In Python-style patterns $ also matches just before a final newline, so such text is turned
  // away before the match.
  if (text.empty() || text.back() == '\n') return std::nullopt;
  const char* pattern = with_day ? "^(\\d\\d\\d\\d)-(1[0-2]|0[1-9]|[1-9])-(3[01]|[12]\\d|0[1-9]|[1-9]| [1-9])$"
                                 : "^(\\d\\d\\d\\d)-(1[0-2]|0[1-9]|[1-9])$";
  vove::re::Match m = vove::re::compile(pattern, vove::re::IGNORECASE).match_at(vove::to_u32(text));
  if (!m.matched) return std::nullopt;
  // std::stoll reads ASCII digits only, so each group goes through ascii_digits first. The pattern
  // limits the year to four digits, which keeps the number small.
  long long y = std::stoll(seed::ascii_digits(m.group(1)));
  long long mo = std::stoll(seed::ascii_digits(m.group(2)));
  // The day pattern also takes a space and one digit, as in "2024-03- 5", so the group is stripped
  // before it is converted.
  long long d = with_day ? std::stoll(seed::ascii_digits(vove::strip(m.group(3)))) : 1;
  // Year 0000 fits the four digits of the pattern and is refused here.
  if (y < 1 || !vove::valid_ymd(y, mo, d)) return std::nullopt;
  return seed::make_day(y, mo, d);
}

// Only a falsy value means the real current day. Other text has to be a full date and is not
// stripped first, so a month alone or a leading space ends in the error, unlike in parse_date.
long long today_of(const vove::Val& v) {
  if (!vove::truthy(v)) return seed::today_days();
  if (std::optional<long long> d = strptime_day(vove::pystr(v), true)) return *d;
  throw InvError("--today wants YYYY-MM-DD, not " + vove::repr(v), 2);
}

// The full date is tried first, then the month alone: "2024-05" becomes 1 May 2024. One text
// cannot fit both patterns, because they need a different number of hyphens. The error quotes the
// value as it was given, before stripping.
long long parse_date(const vove::Val& v, const std::string& name) {
  const std::string text = vove::strip(vove::pystr(v));
  if (std::optional<long long> d = strptime_day(text, true)) return *d;
  if (std::optional<long long> d = strptime_day(text, false)) return *d;
  throw InvError(name + " wants YYYY-MM-DD or YYYY-MM, not " + vove::repr(v), 2);
}

// Use this where a missing key has to stop the work: it throws KeyError with the quoted key
// instead of returning a none value.
vove::Val at(const vove::Val& v, const std::string& key) {
  if (!v.is_dict())
    throw vove::PyErr("TypeError", std::string("'") + vove::type_name(v) + "' object is not subscriptable");
  const vove::Val* found = v.d->get(key);
  if (!found) throw vove::PyErr("KeyError", vove::str_repr(key));
  return *found;
}

// The value must already be a dict, since the kind is not checked here as it is in at. A missing
// key throws and leaves the dict unchanged.
vove::Val dict_pop(vove::Val& dict, const std::string& key) {
  const vove::Val* found = dict.d->get(key);
  if (!found) throw vove::PyErr("KeyError", vove::str_repr(key));
  // The value is copied out before the erase, because found points into the dict and would dangle
  // afterwards.
  vove::Val value = *found;
  dict.d->erase(key);
  return value;
}

// Call this before comparing two values. Booleans count as numbers, as in Python, and the message
// names the types in operand order, so a goes left of the operator.
void need_real(const vove::Val& a, const vove::Val& b, const char* op) {
  auto real = [](const vove::Val& v) { return v.is_bool() || v.is_int() || v.is_float(); };
  if (real(a) && real(b)) return;
  throw vove::PyErr("TypeError", std::string("'") + op + "' not supported between instances of '" +
                                     vove::type_name(a) + "' and '" + vove::type_name(b) + "'");
}

// The rounded number travels as decimal text into a bigint, so a float beyond the range of long
// long still converts. NaN and infinity are thrown out first because they have no digits to pass
// on.
vove::Val round_int(double x) {
  if (std::isnan(x)) throw vove::PyErr("ValueError", "cannot convert float NaN to integer");
  if (std::isinf(x)) throw vove::PyErr("OverflowError", "cannot convert float infinity to integer");
  std::string digits = vove::fmt_f(x, 0);
  // A small negative such as -0.4 formats as "-0", which is turned into a plain zero.
  if (digits == "-0") digits = "0";
  return vove::Val::bigint(digits);
}

// A string gives its first n characters, but a list gives the printed form of its first n items:
// [1, 2, 3] with n = 2 gives the text "[1, 2]".
std::string head_of(const vove::Val& value, long n) {
  if (value.is_str()) return vove::cpslice(value.s, 0, n);
  if (value.is_list()) {
    // The count is held between 0 and the list size, so the end iterator stays inside the list for
    // a negative or too large n.
    std::vector<vove::Val> items(value.l->begin(),
                                 value.l->begin() + std::min<long>(n < 0 ? 0 : n, static_cast<long>(value.l->size())));
    return vove::repr(vove::Val::list(items));
  }
  throw vove::PyErr("TypeError", std::string("'") + vove::type_name(value) + "' object is not subscriptable");
}

vove::Val first_item(const vove::Val& value) {
  switch (value.kind) {
    case vove::Val::STR: return vove::Val(vove::cpslice(value.s, 0, 1));
    case vove::Val::LIST:
      if (value.l->empty()) throw vove::PyErr("IndexError", "list index out of range");
      return value.l->front();
    // Dict keys are text here, so asking for the number 0 fails whatever the dict holds.
    case vove::Val::DICT: throw vove::PyErr("KeyError", "0");
    default:
      throw vove::PyErr("TypeError", std::string("'") + vove::type_name(value) + "' object is not subscriptable");
  }
}

// An int comes back as it is and a float is rounded, with no unit applied. Text is cleaned and
// then needs digits, an optional fraction and an optional unit: "$250 K" becomes "250k", then 250
// x 1000 = 250000. A sign or an exponent in the text does not match.
vove::Val money(const vove::Val& value, const std::string& label) {
  if (value.is_int()) return value;
  if (value.is_float()) return round_int(value.f);
  if (value.is_bool()) throw InvError(label + " is not an amount: " + vove::repr(value), 2);
  // Lowercasing comes before the match because the pattern and the unit tests below know lower
  // case only.
  std::string t = vove::lower(vove::strip(vove::pystr(value)));
  for (const char* gone : {",", "$", " "}) t = vove::replace_all(t, gone, "");
  vove::re::Match m = vove::re::compile("^(\\d+(?:\\.\\d+)?)([km]?|mm|bn?)$").match_at(vove::to_u32(t));
  if (!m.matched) throw InvError(label + " is not an amount like $250K or 1.5M: " + vove::repr(value), 2);
  double number = std::stod(seed::ascii_digits(m.group(1)));
  const std::string unit = m.group(2);
  // The pattern lets through no other units, so the last branch can only be b or bn. "1.5M" gives
  // 1.5 x 1e6 = 1500000.
  double scale = unit.empty() ? 1 : unit == "k" ? 1e3 : (unit == "m" || unit == "mm") ? 1e6 : 1e9;
  return round_int(number * scale);
}

// Each run of other characters turns into one hyphen, and hyphens at the ends are cut: "Acme &
// Co." gives "acme-co". Different names can share a slug, as "A B" and "a-b" do, so it is not
// unique by itself.
std::string slug(const vove::Val& value) {
  std::string s = vove::re::compile("[^a-z0-9]+").sub("-", vove::lower(vove::pystr(value)));
  size_t a = s.find_first_not_of('-');
  // Nothing but hyphens, or nothing at all, is left when the value has no ASCII letter or digit,
  // so a fixed word stands in.
  if (a == std::string::npos) return "investor";
  return s.substr(a, s.find_last_not_of('-') - a + 1);
}

// Falsy values become empty text and so count as no. The number 1 counts as yes through its text,
// while 2 does not.
bool yes_ish(const vove::Val& value) {
  if (value.is_bool()) return value.b;
  const std::string t = vove::lower(vove::strip(vove::truthy(value) ? vove::pystr(value) : std::string()));
  return t == "1" || t == "y" || t == "yes" || t == "true" || t == "x" || t == "warm";
}

// The text must have a decimal point, as in "1.50" to "1.5" or "2.00" to "2". The point stops the
// first loop; without one, "100" would shrink to "1".
std::string trim_num(std::string text) {
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// None shows as "?", and a value that is not a number throws from need_real. 1250000 gives
// "$1.25M" and 250000 gives "$250K". Amounts under 1000, negative ones included, go to fmt_d.
std::string short_money(const vove::Val& value) {
  if (value.is_none()) return "?";
  need_real(value, vove::Val(1000000), ">=");
  const double x = value.num();
  std::string out = "$";
  // The size is picked by comparing the value itself; the double x only serves to print the
  // shortened number.
  if (seed::num_cmp(value, vove::Val(1000000)) >= 0) return out.append(trim_num(vove::fmt_f(x / 1e6, 2))) + "M";
  if (seed::num_cmp(value, vove::Val(1000)) >= 0) return out.append(trim_num(vove::fmt_f(x / 1e3, 1))) + "K";
  return out.append(seed_plan::fmt_d(value));
}

}  // namespace vevazizov::seed_investors
