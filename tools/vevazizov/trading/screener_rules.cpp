// The screener's rules file: reading it and checking it before any company
// is looked at.
#include <cmath>
#include <iterator>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/screener.h"

namespace vevazizov::trader_screener {

using vove::Val;

namespace {

// The one table behind the check, the error text and ops(), so an operator added here is accepted
// by check_rules at once; check must be able to evaluate it too.
constexpr std::string_view OPS[] = {">", ">=", "<", "<=", "==", "!=", "between", "in", "not in"};

bool known_op(const Val& op) {
  if (!op.is_str()) return false;
  for (std::string_view o : OPS)
    if (o == op.s) return true;
  return false;
}

std::string op_list() {
  std::string out;
  for (std::string_view o : OPS) {
    if (!out.empty()) out += ", ";
    out += o;
  }
  return out;
}

// A weight the float conversion reads as NaN or infinite would leave the
// scores without an order.
bool finite_weight(const Val& w) {
  double x = 0;
  try {
    x = vove::to_float(w);
  } catch (const vove::PyErr&) {
    return true;  // not a number at all: ranking reports it as the runtime does
  }
  return std::isfinite(x);
}

}  // namespace

// Hands out the static table itself, which lives as long as the program.
OpList ops() { return {OPS, std::size(OPS)}; }

// Nothing is returned unless check_rules accepts it. Only a JSON syntax error is reworded with the
// path; errors from reading the file pass through unchanged.
Val load_rules(const std::string& path) {
  const std::string text = vove::read_text(path, false, false);
  Val doc;
  try {
    doc = vove::loads(text);
  } catch (const vove::JSONDecodeError& e) {
    throw ScreenError(path + " is not valid JSON: " + e.what());
  }
  check_rules(doc);
  return doc;
}

// Stops at the first problem found, going through rules, then rank, then missing. Absent keys are
// accepted and take the same defaults that screen uses.
void check_rules(const Val& doc) {
  // The dict test must stay first, since doc.d is dereferenced right after it.
  if (!doc.is_dict() || !doc.d->at("rules", Val::list()).is_list()) throw ScreenError("rules must be {\"rules\": [...]}");
  std::size_t i = 0;
  for (const Val& rule : vove::iter(doc.d->at("rules", Val::list()))) {
    // Counted from 1, so the first rule is reported as "rule #1".
    ++i;
    const std::string at = "rule #" + std::to_string(i);
    if (!(contains(rule, "metric") && contains(rule, "op") && contains(rule, "value")))
      throw ScreenError(at + " needs metric, op and value: " + vove::repr(rule));
    const Val op = item(rule, "op");
    if (!known_op(op)) throw ScreenError(at + ": unknown op " + vove::repr(op) + " (use one of " + op_list() + ")");
    // Reading op.s is sound from here on because known_op has turned away non-strings.
    if (op.s == "between") {
      const Val v = item(rule, "value");
      // Only the count of bounds is checked, not their types or whether low is below high.
      if (!v.is_list() || vove::iter(v).size() != 2) throw ScreenError(at + ": between needs [low, high]");
    }
    if ((op.s == "in" || op.s == "not in") && !item(rule, "value").is_list())
      throw ScreenError(at + ": " + op.s + " needs a list");
  }
  std::size_t j = 0;
  for (const Val& entry : iterate(doc.d->at("rank", Val::list()))) {
    ++j;
    const std::string bad = "rank #" + std::to_string(j) + " needs a metric and order asc or desc";
    if (!contains(entry, "metric")) throw ScreenError(bad);
    // Having passed contains does not make the entry a dict, so this guards the entry.d accesses
    // below.
    if (!entry.is_dict())
      throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(entry) + "' object has no attribute 'get'");
    const Val order = entry.d->at("order", Val("desc"));
    if (!order.is_str() || (order.s != "asc" && order.s != "desc")) throw ScreenError(bad);
    // An absent weight is fine; ranking then uses 1.
    if (const Val* w = entry.d->get("weight"); w && !finite_weight(*w))
      throw ScreenError("rank #" + std::to_string(j) + ": weight must be a finite number");
  }
  const Val missing = doc.d->at("missing", Val("fail"));
  if (!missing.is_str() || (missing.s != "fail" && missing.s != "skip"))
    throw ScreenError("missing must be \"fail\" or \"skip\"");
}

}  // namespace vevazizov::trader_screener
