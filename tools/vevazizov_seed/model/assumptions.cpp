// The model's files, its number reader and the checks that turn
// assumptions.json into the record the engine runs on.
#include <sys/stat.h>

#include <cmath>
#include <optional>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_seed/model/model.h"

namespace vevazizov::seed_model {

// Reads the assumptions JSON and turns it into the typed record A, or refuses it with one message
// that lists the problems found. validate takes the fields in a fixed order and sends most numbers
// through Reader::number, which parses them with D and then checks their range. A bad field adds a
// message to Reader's list and leaves a usable value behind, so that reading can go on to the
// next. The record is returned only if that list is still empty at the end. An assumptions
// argument, when given, wins over the file in the seed folder.
std::string assumptions_path(const vove::Val& args) {
  if (vove::truthy(vove::get(args, "assumptions"))) return vove::S(args, "assumptions");
  return seed::join_path(vove::S(args, "dir"), "assumptions.json");
}

vove::Val read_json(const std::string& path, const std::string& what) {
  struct stat st;
  // Any stat failure is reported as a missing file. Unlike the market file, this one has no
  // built-in fresh document to fall back on.
  if (::stat(path.c_str(), &st) != 0) throw ModelError("no " + what + " at " + path);
  try {
    return vove::loads(vove::read_text_utf8(path, false, false, false));
  } catch (const vove::OSError&) {
    // File errors leave unchanged; only the three parse and decode types tested below are turned
    // into a ModelError.
    throw;
  } catch (const vove::PyErr& e) {
    if (e.type != "json.decoder.JSONDecodeError" && e.type != "ValueError" && e.type != "UnicodeDecodeError") throw;
    throw ModelError(path + " is not valid JSON: " + e.what());
  }
}

void write_json(const std::string& path, const vove::Val& value) {
  const std::string folder = vove::dirname(path);
  // A bare file name has no folder part, so there is nothing to create.
  if (!folder.empty()) vove::makedirs(folder);
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  // Replaced whole through a temporary file, so that a crash or a full disk
  // never leaves a cut assumptions.json or model.json behind.
  vove::write_replace(path, vove::dumps(value, o) + "\n");
}

namespace {

// A comma counts only between groups of exactly three digits: "1,5" written
// with a decimal comma must not read as fifteen.
bool commas_grouped(const std::string& s) {
  // A leading sign is stepped over so that it does not count towards the first group: "-1,234" is
  // split into "1" and "234".
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  size_t j = i;
  while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ',')) ++j;
  // j stops at the first character that is neither a digit nor a comma, usually the decimal point.
  // A comma beyond it, as in "1,234.5,6", sits in the fraction and is refused.
  if (s.find(',', j) != std::string::npos) return false;
  std::vector<std::string> groups = vove::split(s.substr(i, j - i), ",");
  // D calls this only for text with a comma, and commas after j are already ruled out, so at least
  // two groups exist. "1,234,567" passes; ",500" fails on its empty first group and "1234,567" on
  // its four digits.
  if (groups[0].empty() || groups[0].size() > 3) return false;
  for (size_t g = 1; g < groups.size(); ++g)
    if (groups[g].size() != 3) return false;
  return true;
}

}  // namespace

// Turns a JSON number or a text such as "$1,200" into an exact decimal. Failures throw a
// ModelError that starts with key, which lets validate collect the message and continue. The range
// is left to the caller: zero and negative numbers pass.
vove::Decimal D(const vove::Val& value, const std::string& key) {
  auto refuse = [&]() { return ModelError(key + " is not a number: " + vove::repr(value)); };
  if (value.is_none() || value.is_bool()) throw refuse();
  vove::Decimal d;
  if (value.is_float()) {
    if (!std::isfinite(value.f)) throw refuse();
    // Going through the float's printed form keeps the number as it was written: 0.1 becomes
    // exactly 0.1 and not the long binary fraction that the double holds.
    d = vove::Decimal::parse(vove::float_repr(value.f));
  } else {
    std::string s = vove::strip(vove::pystr(value));
    // Only leading dollar signs are dropped, so the one in "-$5" stays in the text. If nothing but
    // dollar signs is found, start is npos and substr must not be called with it.
    size_t start = s.find_first_not_of('$');
    s = seed::ascii_digits(start == std::string::npos ? "" : s.substr(start));
    if (s.find(',') != std::string::npos) {
      if (!commas_grouped(s)) throw refuse();
      s = vove::replace_all(s, ",", "");
    }
    try {
      d = vove::Decimal::parse(s);
    } catch (const vove::DecimalError&) {
      throw refuse();
    }
  }
  // NaN and the infinities are no amounts: they would otherwise stop a later
  // comparison with a raw decimal error instead of this message.
  if (!d.is_finite()) throw refuse();
  return d;
}

// Follows Python's rules for looping over a value or an empty list: null, false and zero give no
// items, a text gives its characters and an object its keys. In validate such characters and keys
// then fail the object test, so a payroll of "ab" yields two messages, for payroll[0] and
// payroll[1]. True and non-zero numbers throw a TypeError.
std::vector<vove::Val> py_iter(const vove::Val& value) {
  std::vector<vove::Val> items;
  switch (value.kind) {
    case vove::Val::NONE:
      return items;
    case vove::Val::BOOL:
      if (!value.b) return items;
      break;
    case vove::Val::INT:
      // An integer that carries text in s does not count as zero, even when i is 0.
      if (value.s.empty() && value.i == 0) return items;
      break;
    case vove::Val::FLOAT:
      if (value.f == 0.0) return items;
      break;
    case vove::Val::STR:
      for (std::uint32_t cp : vove::to_u32(value.s)) items.push_back(vove::Val(vove::from_u32({cp})));
      return items;
    case vove::Val::LIST:
      return *value.l;
    case vove::Val::DICT:
      for (const auto& kv : value.d->items) items.push_back(vove::Val(kv.first));
      return items;
  }
  throw vove::PyErr("TypeError", std::string("'") + vove::type_name(value) + "' object is not iterable");
}

namespace {

// Gathers messages instead of stopping at the first, so one run can report several bad fields.
struct Reader {
  std::vector<std::string> errors;

  // An absent or null field gives def if there is one, otherwise an error and zero if it is
  // required, otherwise nullopt. The result may therefore be dereferenced whenever a default is
  // given or required is true; end_month has neither and must be tested.
  std::optional<vove::Decimal> number(const vove::Val& obj, const std::string& key, const std::string& prefix,
                                      std::optional<vove::Decimal> def, std::optional<long long> min,
                                      std::optional<long long> max, bool required) {
    const std::string name = prefix + key;
    const vove::Val* v = obj.d->get(key);
    if (!v || v->is_none()) {
      if (def) return def;
      if (required) {
        errors.push_back(name + " is missing");
        return vove::Decimal(0LL);
      }
      return std::nullopt;
    }
    vove::Decimal d;
    try {
      d = D(*v, name);
    } catch (const ModelError& e) {
      errors.push_back(e.what());
      // Zero keeps the caller's dereference valid and cannot reach the engine, because the logged
      // error makes validate throw. Returning here also skips the range checks, which would add a
      // second message for the same field.
      return vove::Decimal(0LL);
    }
    // Both bounds are inclusive: with a maximum of 100, 100 passes and 100.5 is logged. An
    // out-of-range value is still returned.
    if (min && vove::cmp(d, vove::Decimal(*min)) < 0)
      errors.push_back(name + " must be " + std::to_string(*min) + " or more (got " + vove::pystr(*v) + ")");
    if (max && vove::cmp(d, vove::Decimal(*max)) > 0)
      errors.push_back(name + " must be " + std::to_string(*max) + " or less (got " + vove::pystr(*v) + ")");
    return d;
  }
};

// Any falsy value, such as null, an empty text or 0, gives the fallback; other values are turned
// into text, so 7 becomes "7".
std::string text_or(const vove::Val& obj, const std::string& key, const std::string& fallback) {
  vove::Val v = vove::get(obj, key);
  return vove::truthy(v) ? vove::pystr(v) : fallback;
}

const vove::Decimal Z() { return vove::Decimal(0LL); }

}  // namespace

A validate(const vove::Val& assumptions) {
  if (!assumptions.is_dict()) throw ModelError("the assumptions must be a JSON object");
  const vove::Val& x = assumptions;
  A a;
  Reader r;
  a.company = text_or(x, "company", "Your startup");
  a.currency = text_or(x, "currency", "USD");
  a.unit = text_or(x, "unit", "order");
  // Needs a.unit to be set first: a unit of "walk" gives "walks" when no plural is supplied.
  a.units = text_or(x, "units", a.unit + "s");

  {
    vove::Val sm = vove::get(x, "start_month");
    std::string text = vove::truthy(sm) ? vove::pystr(sm) : "";
    vove::re::Match m = vove::re::compile("^(\\d{4})-(\\d{2})$").match_at(vove::to_u32(text));
    long long month = m.matched ? std::stoll(seed::ascii_digits(m.group(2))) : 0;
    // "2027-13" has the right shape but fails on the month, so it gets the same message as text
    // that does not match at all.
    if (m.matched && month >= 1 && month <= 12) {
      a.start_month = month;
      a.start_year = std::stoll(seed::ascii_digits(m.group(1)));
    } else {
      r.errors.push_back("start_month wants YYYY-MM, like 2027-01 (got " + vove::repr(sm) + ")");
    }
  }

  a.price = *r.number(x, "price", "", std::nullopt, std::nullopt, std::nullopt, true);
  {
    vove::Val pv = vove::get(x, "price");
    bool reported = false;
    // A price such as "abc" comes back as zero with "price is not a number" already logged.
    // Finding that message here prevents a second complaint that it must be above 0.
    for (const std::string& e : r.errors)
      if (e.rfind("price ", 0) == 0) reported = true;
    if (!pv.is_none() && vove::cmp(a.price, Z()) <= 0 && !reported)
      r.errors.push_back("price must be above 0 (got " + vove::pystr(pv) + ")");
  }
  a.take_rate_pct = *r.number(x, "take_rate_pct", "", std::nullopt, 0, 100, true);
  // No lower bound is passed, so a plan may start with negative cash.
  a.cash_at_start = *r.number(x, "cash_at_start", "", Z(), std::nullopt, std::nullopt, false);
  a.raise = *r.number(x, "raise", "", std::nullopt, 0, std::nullopt, true);
  a.raise_month = small_int(*r.number(x, "raise_month", "", vove::Decimal(1LL), 1, 36, false));
  a.cac = *r.number(x, "cac", "", std::nullopt, 0, std::nullopt, true);
  a.payroll_overhead_pct = *r.number(x, "payroll_overhead_pct", "", Z(), 0, 200, false);

  vove::Val customers = vove::get(x, "customers");
  if (!customers.is_dict()) {
    r.errors.push_back(
        "customers is missing: {starting, new_month_1, new_growth_pct, churn_monthly_pct, orders_per_customer_month}");
    // These are the required keys of the group. Setting them to zero leaves one message about
    // customers instead of three more about its fields.
    customers = seed::obj({{"new_month_1", vove::Val(0LL)},
                           {"churn_monthly_pct", vove::Val(0LL)},
                           {"orders_per_customer_month", vove::Val(0LL)}});
  }
  const std::string cp = "customers.";
  a.starting = *r.number(customers, "starting", cp, Z(), 0, std::nullopt, false);
  a.new_month_1 = *r.number(customers, "new_month_1", cp, std::nullopt, 0, std::nullopt, true);
  a.churn_monthly_pct = *r.number(customers, "churn_monthly_pct", cp, std::nullopt, 0, std::nullopt, true);
  // Reader::number has only inclusive bounds and churn must stay strictly below 100, so the upper
  // limit is tested here: 99.9 passes and 100 does not.
  if (vove::cmp(a.churn_monthly_pct, vove::Decimal(100LL)) >= 0)
    r.errors.push_back("customers.churn_monthly_pct must be under 100 (got " +
                       vove::pystr(vove::get(customers, "churn_monthly_pct")) + ")");
  a.orders_per_customer_month =
      *r.number(customers, "orders_per_customer_month", cp, std::nullopt, 0, std::nullopt, true);

  {
    std::vector<vove::Val> values;
    const vove::Val* g = customers.d->get("new_growth_pct");
    // Only an absent key means no growth. An explicit null goes in as a value and is refused by D
    // below.
    if (!g) values.push_back(vove::Val(0LL));
    else if (g->is_list()) values = *g->l;
    else values.push_back(*g);
    if (values.size() > 3) {
      r.errors.push_back("customers.new_growth_pct wants one number or one a year (up to 3)");
      values = {vove::Val(0LL)};
    }
    // An empty list gives nothing to repeat: it counts as no growth.
    if (values.empty()) values.push_back(vove::Val(0LL));
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string name = "customers.new_growth_pct[" + std::to_string(i) + "]";
      vove::Decimal d = Z();
      try {
        d = D(values[i], name);
      } catch (const ModelError& e) {
        r.errors.push_back(e.what());
      }
      // The engine multiplies new customers by 1 + growth / 100, which is zero at -100 and
      // negative below it; -99 still leaves a factor of 0.01. A value that failed to parse is zero
      // here and adds no second message.
      if (vove::cmp(d, vove::Decimal(-100LL)) <= 0) r.errors.push_back(name + " must be above -100");
      // The loop below repeats the last rate up to three entries, because the engine picks one by
      // year: 5 becomes 5, 5, 5 and [10, 5] becomes 10, 5, 5.
      a.new_growth_pct.push_back(d);
    }
    while (a.new_growth_pct.size() < 3) a.new_growth_pct.push_back(a.new_growth_pct.back());
  }

  // Reads one list section. The prefix counts from zero like the JSON and the number in default
  // labels counts from one: the second payroll entry reports errors as "payroll[1]." and is called
  // "role 2" if it has no name. Entries that are not objects are logged and passed over.
  auto each = [&](const char* key, auto&& read_item) {
    std::vector<vove::Val> items = py_iter(vove::get(x, key));
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string base = std::string(key) + "[" + std::to_string(i) + "]";
      if (!items[i].is_dict()) {
        r.errors.push_back(base + " must be an object");
        continue;
      }
      read_item(items[i], base + ".", std::to_string(i + 1));
    }
  };
  each("cost_per_order", [&](const vove::Val& it, const std::string& p, const std::string& n) {
    Cost c;
    c.pct_of_price = *r.number(it, "pct_of_price", p, Z(), 0, 100, false);
    c.fixed = *r.number(it, "fixed", p, Z(), 0, std::nullopt, false);
    c.label = text_or(it, "label", "cost " + n);
    a.cost_per_order.push_back(std::move(c));
  });
  each("payroll", [&](const vove::Val& it, const std::string& p, const std::string& n) {
    Role role;
    vove::Decimal start = *r.number(it, "start_month", p, vove::Decimal(1LL), 1, 36, false);
    std::optional<vove::Decimal> end = r.number(it, "end_month", p, std::nullopt, 1, 36, false);
    role.role = text_or(it, "role", "role " + n);
    role.monthly = *r.number(it, "monthly", p, std::nullopt, 0, std::nullopt, true);
    role.count = *r.number(it, "count", p, vove::Decimal(1LL), 0, std::nullopt, false);
    role.start_month = small_int(start);
    // Without an end month the role is paid through month 36, the last one the engine runs.
    role.end_month = end ? small_int(*end) : 36;
    a.payroll.push_back(std::move(role));
  });
  each("opex", [&](const vove::Val& it, const std::string& p, const std::string& n) {
    Opex o;
    vove::Decimal start = *r.number(it, "start_month", p, vove::Decimal(1LL), 1, 36, false);
    o.label = text_or(it, "label", "opex " + n);
    o.monthly = *r.number(it, "monthly", p, std::nullopt, 0, std::nullopt, true);
    o.start_month = small_int(start);
    a.opex.push_back(std::move(o));
  });
  each("one_off", [&](const vove::Val& it, const std::string& p, const std::string& n) {
    Once o;
    vove::Decimal month = *r.number(it, "month", p, std::nullopt, 1, 36, true);
    o.label = text_or(it, "label", "one-off " + n);
    o.cost = *r.number(it, "cost", p, std::nullopt, 0, std::nullopt, true);
    o.month = small_int(month);
    a.one_off.push_back(std::move(o));
  });

  vove::Val funds = vove::get(x, "use_of_funds");
  if (!vove::truthy(funds)) {
    funds = vove::Val::dict();
  } else if (!funds.is_dict()) {
    r.errors.push_back("use_of_funds must be an object of {what: amount}");
    funds = vove::Val::dict();
  }
  for (const auto& kv : funds.d->items) {
    const std::string name = "use_of_funds[" + vove::str_repr(kv.first) + "]";
    vove::Decimal d;
    try {
      d = D(kv.second, name);
    } catch (const ModelError& e) {
      r.errors.push_back(e.what());
      // d holds no parsed amount at this point, so the entry is dropped before the test against
      // zero.
      continue;
    }
    if (vove::cmp(d, Z()) <= 0) r.errors.push_back(name + " must be above 0");
    // The sum of these amounts is not compared with the raise here; run_model does that and
    // reports the outcome as funds_match without refusing the plan.
    a.use_of_funds.emplace_back(kv.first, d);
  }

  // Past this point the fields read above have met their checks, which is what lets run_model work
  // without testing them again.
  if (!r.errors.empty()) {
    std::string text = "the assumptions need fixing:";
    for (const std::string& e : r.errors) text += "\n  - " + e;
    throw ModelError(text);
  }
  return a;
}

}  // namespace vevazizov::seed_model
