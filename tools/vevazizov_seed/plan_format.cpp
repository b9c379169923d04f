// The plan's reading of numbers out of JSON values and its texts of numbers,
// percentages, money, dates, stars and table cells.
#include <cmath>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_plan {

namespace {

std::string tn(const vove::Val& v) { return vove::type_name(v); }

}  // namespace

// The common number reader of the plan: whatever it cannot read becomes a PlanError that starts
// with the label, which callers such as num_or_value and input_text catch.
vove::Decimal D(const vove::Val& value, const std::string& label) {
  auto fail = [&]() -> PlanError { return PlanError(label + " is not a number: " + vove::repr(value)); };
  switch (value.kind) {
    case vove::Val::INT:
      return seed::dec_of(value);
    case vove::Val::FLOAT:
      // Going through the float's printed text keeps 0.1 as 0.1 instead of the long binary
      // expansion that an exact conversion would give.
      return vove::Decimal::parse(vove::float_repr(value.f));
    case vove::Val::NONE:
    // Booleans are refused along with null, so a stray true is not counted as 1.
    case vove::Val::BOOL:
      throw fail();
    default: {
      std::string t = vove::strip(vove::pystr(value));
      // Dollar signs are dropped only from the front, while commas are removed wherever they
      // stand: "$1,200.50" reads as 1200.50.
      size_t d = t.find_first_not_of('$');
      t = d == std::string::npos ? "" : t.substr(d);
      t = seed::ascii_digits(vove::replace_all(t, ",", ""));
      try {
        return vove::Decimal::parse(t);
      } catch (const vove::DecimalError&) {
        throw fail();
      }
    }
  }
}

// Behaves like Python's %d, which takes booleans, integers and floats but no text.
std::string fmt_d(const vove::Val& value) {
  switch (value.kind) {
    case vove::Val::BOOL:
      return value.b ? "1" : "0";
    case vove::Val::INT:
      // An integer with a non-empty s is printed from that text, and otherwise from the i field.
      return value.s.empty() ? std::to_string(value.i) : value.s;
    case vove::Val::FLOAT: {
      // NaN and infinity have no integer form, so they must be turned away before the conversion
      // below.
      if (std::isnan(value.f)) throw vove::PyErr("ValueError", "cannot convert float NaN to integer");
      if (std::isinf(value.f)) throw vove::PyErr("OverflowError", "cannot convert float infinity to integer");
      return vove::Decimal::from_double(value.f).to_int().str();
    }
    default:
      throw vove::PyErr("TypeError", "%d format: a real number is required, not " + tn(value));
  }
}

std::string short_money(const vove::Val& value) { return seed_deck::short_money(D(value, "a number")); }

std::string group_float(const vove::Val& value) {
  switch (value.kind) {
    case vove::Val::BOOL:
      return value.b ? "1" : "0";
    case vove::Val::INT:
      return vove::commas(value.s.empty() ? std::to_string(value.i) : value.s);
    case vove::Val::FLOAT: {
      std::string r = vove::float_repr(value.f);
      // The letter n occurs in both "nan" and "inf", and e marks an exponent. None of these texts
      // can take thousands separators, so they are returned unchanged.
      if (r.find('e') != std::string::npos || r.find('n') != std::string::npos) return r;
      return vove::commas(r);
    }
    default:
      throw vove::PyErr("ValueError", "Cannot specify ',' with 's'.");
  }
}

// The negated places value is the exponent to round to: with one place, 12.25 is rounded half up
// to 12.3 before it is trimmed and given its sign.
std::string pct(const vove::Decimal& amount, long places) {
  vove::Decimal q = amount.quantize(vove::Decimal(vove::BigInt(1LL), -places), vove::Rounding::HALF_UP);
  return seed_deck::trim(q) + "%";
}

// The unit decides the layout: currency units go through money, percent units get the sign
// attached, an empty unit or "count" leaves the bare number, and any other unit follows after a
// space, as in "1,200 orders".
std::string input_text(const vove::Val& input, const vove::Val& currency) {
  vove::Val raw = pget(input, "value", vove::Val());
  std::string unit = vove::pystr(pgo(input, "unit", vove::Val("")));
  vove::Decimal v;
  try {
    v = D(raw, "a number");
  } catch (const PlanError&) {
    // A value that does not read as a number is shown as its own text, without the unit.
    return vove::pystr(raw);
  }
  std::string plain;
  // NaN is tested first so that it never reaches the integer conversion. It ends up in the general
  // format below, while infinity raises.
  if (!v.is_nan() && v.is_integral()) {
    plain = vove::commas(v.to_int().str());
  } else if (v.is_infinite()) {
    throw vove::PyErr("OverflowError", "cannot convert Infinity to integer");
  } else {
    plain = v.format(",f");
  }
  auto prefix = [&]() -> std::string {
    if (!currency.is_str())
      throw vove::PyErr("TypeError", "unsupported operand type(s) for +: '" + tn(currency) + "' and 'str'");
    return currency.s + " ";
  };
  std::string low = vove::lower(unit);
  // This runs for every numeric input, so a currency that is not text raises here even when the
  // unit has nothing to do with money.
  std::string pre = prefix();
  bool starts_prefix = vove::starts(unit, pre);
  if (low == "$" || low == "usd" || (currency.is_str() && currency.s == unit) || starts_prefix) {
    // The cut is made after the currency code but before the space, so "USD per order" leaves "
    // per order" to follow the amount.
    std::string rest = starts_prefix ? unit.substr(currency.s.size()) : "";
    return seed_deck::money(v, -1) + rest;
  }
  // Whatever follows the sign in the unit is kept: 12 with "% of orders" gives "12% of orders".
  if (vove::starts(unit, "%") || unit == "pct")
    return seed_deck::trim(v) + "%" + (vove::starts(unit, "%") ? unit.substr(1) : "");
  if (unit.empty() || unit == "count") return plain;
  return plain + " " + unit;
}

// low_stars is the highest rating that still counts as low, so 3 gives "1 to 3 star". A record
// without it is read as 2.
std::string stars_text(const vove::Val& record) {
  vove::Val low = pgo(record, "low_stars", vove::Val(2));
  if (seed_model::py_eq(low, vove::Val(1))) return "1 star";
  if (seed_model::py_eq(low, vove::Val(2))) return "1 and 2 star";
  return "1 to " + vove::pystr(low) + " star";
}

std::string runway_text(const vove::Val& fin) {
  auto v = [&](const char* k) { return pget(fin, k, vove::Val()); };
  // A cash-out month settles the wording. Without one the cash is said to last the whole model,
  // taken as 36 months when the record gives no length.
  if (vove::truthy(v("cash_out_month")))
    return fmt_d(v("runway_months")) + " months: the cash runs out in month " + fmt_d(v("cash_out_month"));
  std::string low;
  // The test is for null rather than for truth, so a low point of exactly zero is still reported.
  if (!v("cash_low").is_none())
    low = " (low point " + seed_deck::money(D(v("cash_low"), "a number"), -1) + " in month " +
          vove::pystr(v("cash_low_month")) + ")";
  return "the cash lasts all " + vove::pystr(pgo(fin, "months", vove::Val(36))) + " months" + low;
}

std::string built_date(long long day) {
  static const char* const MON[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string iso = vove::date_iso(day);
  size_t n = iso.size();
  // The pieces are counted from the end of the ISO text, so the year may have any length.
  // "2024-03-05" splits into 2024, 03 and 05.
  std::string y = iso.substr(0, n - 6);
  int m = std::stoi(iso.substr(n - 5, 2));
  std::string d = iso.substr(n - 2);
  // Replacing " 0" with a space removes the leading zero of the day, which gives "Mar 5, 2024".
  return vove::replace_all(std::string(MON[m - 1]) + " " + d + ", " + y, " 0", " ");
}

// Works on code points rather than bytes, so a first letter of several bytes is not split. Unlike
// Python's capitalize, it leaves the rest of the text as it was.
std::string cap(const std::string& text) {
  if (text.empty()) return text;
  std::vector<std::uint32_t> cps = vove::ucase_detail::u32(text);
  std::string out;
  vove::ucase_detail::map_full(out, cps[0], 1);
  return out + vove::cpslice(text, 1, static_cast<std::int64_t>(cps.size()));
}

// A bare pipe would end the cell in a Markdown table.
std::string md_escape(const std::string& text) { return vove::replace_all(text, "|", "\\|"); }

// Follows Python's str.join: a non-string item is refused, with its position in the message,
// instead of being converted.
std::string join_strs(const std::vector<vove::Val>& items, const std::string& sep) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_str())
      throw vove::PyErr("TypeError", "sequence item " + std::to_string(i) + ": expected str instance, " +
                                         tn(items[i]) + " found");
    texts.push_back(items[i].s);
  }
  return vove::join(texts, sep);
}

// The method name serves only the error message, which reads as if Python had failed to find that
// method on the value.
std::string str_of(const vove::Val& value, const char* method) {
  if (!value.is_str())
    throw vove::PyErr("AttributeError", "'" + tn(value) + "' object has no attribute '" + method + "'");
  return value.s;
}

// Falsy values of any type, such as null, 0 or an empty list, give an empty text. Only a truthy
// value that is not a string raises.
std::string strip_str(const vove::Val& value) {
  if (!vove::truthy(value)) return "";
  if (!value.is_str()) throw vove::PyErr("AttributeError", "'" + tn(value) + "' object has no attribute 'strip'");
  return vove::strip(value.s);
}

// Rebuilds lists and dicts at every depth, leaving out dict entries whose key starts with an
// underscore. The input itself is not changed.
vove::Val strip_notes(const vove::Val& value) {
  if (value.is_list()) {
    std::vector<vove::Val> items;
    for (const vove::Val& v : *value.l) items.push_back(strip_notes(v));
    return vove::Val::list(std::move(items));
  }
  if (value.is_dict()) {
    vove::Val d = vove::Val::dict();
    // An empty key is kept, and testing for it first means the first character is read only when
    // there is one.
    for (const auto& kv : value.d->items)
      if (kv.first.empty() || kv.first[0] != '_') d.d->set(kv.first, strip_notes(kv.second));
    return d;
  }
  return value;
}

// Returns the texts of the numbers that are worth checking but match none of the known figures.
// Nothing is merged here, so repeated tokens stay repeated.
std::vector<std::string> untraced(const std::string& text, const std::vector<vove::Decimal>& known) {
  std::vector<std::string> out;
  for (const seed_deck::Tok& t : seed_deck::tokens(text))
    if (seed_deck::worth_checking(t) && !seed_deck::matches(t, known)) out.push_back(t.text);
  return out;
}

// Stricter than D about text, since "5" raises a TypeError, but looser about booleans, which
// Python also allows to be negated.
vove::Decimal neg_num(const vove::Val& value) {
  if (!value.is_bool() && !value.is_int() && !value.is_float())
    throw vove::PyErr("TypeError", "bad operand type for unary -: '" + tn(value) + "'");
  return vove::Decimal(0LL) - seed::dec_of(value);
}

// The key is checked before the container, so a list or dict key raises whatever the container is.
// Other non-text keys, null included, find nothing, because dict keys here are strings.
vove::Val hkey_get(const vove::Val& container, const vove::Val& key) {
  if (key.is_list() || key.is_dict()) throw vove::PyErr("TypeError", "unhashable type: '" + tn(key) + "'");
  if (!container.is_dict())
    throw vove::PyErr("AttributeError", "'" + tn(container) + "' object has no attribute 'get'");
  if (!key.is_str()) return vove::Val();
  return pget(container, key.s, vove::Val());
}

}  // namespace vevazizov::seed_plan
