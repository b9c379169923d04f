// The screener's value operations: loose equality (which other families use
// too), one rule judged for one company with its reason, and member access,
// membership and iteration with the runtime's error texts.
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/screener.h"

namespace vevazizov::trader_screener {

using vove::Val;

namespace {

// Bools count as numbers here, as in Python, so eq can match true with 1 and cmp accepts a bool
// operand.
bool numeric(const Val& v) { return v.is_bool() || v.is_int() || v.is_float(); }

}  // namespace

bool eq(const Val& a, const Val& b) {
  if (numeric(a) && numeric(b)) {
    // An int may carry text in s besides its value in i. When either side does, both fields must
    // agree, so this test has to come before the plain comparison of i below.
    if (a.is_int() && b.is_int() && (!a.s.empty() || !b.s.empty())) return a.s == b.s && a.i == b.i;
    if (a.is_float() || b.is_float()) return a.num() == b.num();
    auto iv = [](const Val& v) { return v.is_bool() ? (v.b ? 1 : 0) : v.i; };
    return iv(a) == iv(b);
  }
  // Reached when at least one side is not a number, so the text "5" never equals the int 5.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Val::NONE: return true;
    case Val::STR: return a.s == b.s;
    // The comparison is of text, so numbers inside a list do not get the loose treatment above.
    default: return vove::repr(a) == vove::repr(b);
  }
}

std::string fmt(const Val& value) {
  if (value.is_list()) {
    std::vector<std::string> parts;
    for (const Val& v : vove::iter(value)) parts.push_back(fmt(v));
    std::string out = "[";
    out += vove::join(parts, ", ");
    out += ']';
    return out;
  }
  if (value.is_float()) {
    std::string t = vove::fmt_f(value.f, 2);
    // Zeros are trimmed only after a decimal point: 2.50 becomes 2.5 and 3.00 becomes 3, while
    // text without a point keeps its zeros.
    if (t.find('.') != std::string::npos) {
      while (!t.empty() && t.back() == '0') t.pop_back();
      if (!t.empty() && t.back() == '.') t.pop_back();
    }
    return t;
  }
  return vove::pystr(value);
}

void type_err(const std::string& op, const Val& a, const Val& b) {
  throw vove::PyErr("TypeError", "'" + op + "' not supported between instances of '" + vove::type_name(a) + "' and '" +
                                     vove::type_name(b) + "'");
}

bool cmp(const std::string& op, const Val& a, const Val& b) {
  // type_err always throws, so the lines below can rely on two numbers.
  if (!numeric(a) || !numeric(b)) type_err(op, a, b);
  const double x = a.num(), y = b.num();
  if (op == ">") return x > y;
  if (op == ">=") return x >= y;
  if (op == "<") return x < y;
  return x <= y;
}

bool contains(const Val& value, const std::string& key) {
  switch (value.kind) {
    // For text this is a substring test, so an empty key is found in every string. A list needs a
    // whole item equal to the key, and a dict looks at its keys only.
    case Val::STR: return value.s.find(key) != std::string::npos;
    case Val::LIST:
      for (const Val& v : vove::iter(value))
        if (v.is_str() && v.s == key) return true;
      return false;
    case Val::DICT: return value.d->has(key);
    default:
      throw vove::PyErr("TypeError", std::string("argument of type '") + vove::type_name(value) + "' is not iterable");
  }
}

Val item(const Val& value, const std::string& key) {
  switch (value.kind) {
    case Val::DICT:
      if (const Val* v = value.d->get(key)) return *v;
      throw vove::PyErr("KeyError", vove::str_repr(key));
    case Val::STR: throw vove::PyErr("TypeError", "string indices must be integers, not 'str'");
    case Val::LIST: throw vove::PyErr("TypeError", "list indices must be integers or slices, not str");
    default:
      throw vove::PyErr("TypeError", std::string("'") + vove::type_name(value) + "' object is not subscriptable");
  }
}

std::vector<Val> iterate(const Val& value) {
  // The runtime's iteration yields nothing for None; Python's refuses it.
  if (value.is_none()) throw vove::PyErr("TypeError", "'NoneType' object is not iterable");
  return vove::iter(value);
}

Verdict check(const Val& row, const Val& rule) {
  // All three fields are read before anything is judged, so a rule lacking one raises KeyError
  // even when the company has no such metric.
  const Val metric = item(rule, "metric");
  const Val opv = item(rule, "op");
  const Val value = item(rule, "value");
  const std::string op = opv.s;
  Val actual;
  if (metric.is_str() && row.is_dict()) actual = row.d->at(metric.s);
  const std::string m = vove::pystr(metric);
  // No verdict at all, which is neither pass nor fail. Zero and false are values and go on to be
  // judged.
  if (actual.is_none() || (actual.is_str() && actual.s.empty())) return {std::nullopt, m + " is missing"};
  if (op == "in" || op == "not in") {
    // Membership compares upper-cased text, so "tech" matches "TECH" and the number 5 matches the
    // text "5".
    const std::string want = vove::upper(vove::pystr(actual));
    bool found = false;
    for (const Val& v : vove::iter(value))
      if (vove::upper(vove::pystr(v)) == want) {
        found = true;
        break;
      }
    // The reason states what was found, not whether the rule passed: "not in" with a match fails
    // and says "is in".
    return {op == "in" ? found : !found,
            m + " " + fmt(actual) + " " + (found ? "is in" : "is not in") + " " + fmt(value)};
  }
  if ((op == "==" || op == "!=") && !numeric(actual)) {
    const bool same = vove::upper(vove::pystr(actual)) == vove::upper(vove::pystr(value));
    return {op == "==" ? same : !same, m + " " + fmt(actual) + " " + op + " " + fmt(value)};
  }
  // Text under an ordering op fails with a reason instead of raising, so a TypeError from cmp
  // below can only come from the rule's own value.
  if (!numeric(actual)) return {false, m + " is " + vove::repr(actual) + ", not a number"};
  if (op == "between") {
    const std::vector<Val> bounds = vove::iter(value);
    const Val& low = bounds.at(0);
    const Val& high = bounds.at(1);
    // Both ends are included: 10 is within 10 to 20. The upper bound is not examined once the
    // lower one fails.
    const bool ok = cmp("<=", low, actual) && cmp("<=", actual, high);
    return {ok, m + " " + fmt(actual) + " " + (ok ? "is within" : "is outside") + " " + fmt(low) + " to " + fmt(high)};
  }
  // All four comparisons run whatever the op, so a rule value that is not a number raises
  // TypeError even for "==", and the message names ">", the first one tried.
  const bool gt = cmp(">", actual, value);
  const bool ge = cmp(">=", actual, value);
  const bool lt = cmp("<", actual, value);
  const bool le = cmp("<=", actual, value);
  const bool same = eq(actual, value);
  bool ok = false;
  if (op == ">") ok = gt;
  else if (op == ">=") ok = ge;
  else if (op == "<") ok = lt;
  else if (op == "<=") ok = le;
  else if (op == "==") ok = same;
  else ok = !same;
  if (ok) return {true, m + " " + fmt(actual) + " " + op + " " + fmt(value)};
  // A failed rule names the requirement: 18 against "<" 15 reads "18, needs < 15", where a pass
  // with 12 reads "12 < 15".
  return {false, m + " " + fmt(actual) + ", needs " + op + " " + fmt(value)};
}

}  // namespace vevazizov::trader_screener
