// The YouTube tools' small Python operations: dict building, subscripts with
// Python's error texts, JSON printing and int() of a text.
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::yt {

using vove::PyErr;
using vove::Val;

Val dict_of(std::initializer_list<std::pair<const char*, Val>> pairs) {
  Val d = Val::dict();
  for (const auto& [k, v] : pairs) d.d->set(k, v);
  return d;
}

Val subscript(const Val& v, const std::string& key) {
  if (v.is_dict()) {
    if (const Val* found = v.d->get(key)) return *found;
    throw PyErr("KeyError", vove::str_repr(key));
  }
  if (v.is_str()) throw PyErr("TypeError", "string indices must be integers, not 'str'");
  if (v.is_list()) throw PyErr("TypeError", "list indices must be integers or slices, not str");
  throw PyErr("TypeError", std::string("'") + vove::type_name(v) + "' object is not subscriptable");
}

void print_json(const Val& v, int indent, bool ensure_ascii) {
  vove::DumpOpts o;
  o.indent = indent;
  o.ensure_ascii = ensure_ascii;
  // Printed: a title or caption from a file must not drive the terminal.
  o.terminal = true;
  vove::out(vove::dumps(v, o));
  vove::out("\n");
}

int64_t pint(const std::string& text) {
  if (auto v = vove::py_int(master::ascii_digits(text))) return *v;
  throw PyErr("ValueError", "invalid literal for int() with base 10: " + vove::str_repr(text));
}

int64_t count_sub(const std::string& haystack, const std::string& needle) {
  if (needle.empty()) return int64_t(vove::cplen(haystack)) + 1;
  int64_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

}  // namespace vevazizov::yt
