// Python's repr() and str() of values.
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "runtime/val.h"

namespace vove {

namespace {

// Containers are shared, so a list can hold itself; nesting this deep is
// treated as such a cycle and refused, as Python refuses deep recursion,
// instead of running off the stack.
constexpr int kMaxDepth = 1000;

void repr_into(std::string& out, const Val& v, int depth);

void scalar_into(std::string& out, const Val& v) {
  switch (v.kind) {
    case Val::BOOL: out += v.b ? "True" : "False"; break;
    case Val::INT: out += v.s.empty() ? std::to_string(v.i) : v.s; break;
    case Val::FLOAT: out += float_repr(v.f); break;
    case Val::STR: out += v.s; break;
    default: out += "None"; break;
  }
}

void repr_into(std::string& out, const Val& v, int depth) {
  if (v.kind == Val::STR) {
    out += str_repr(v.s);
    return;
  }
  if (v.kind != Val::LIST && v.kind != Val::DICT) {
    scalar_into(out, v);
    return;
  }
  if (depth >= kMaxDepth) throw PyErr("RecursionError", "maximum recursion depth exceeded while getting the repr of an object");
  if (v.kind == Val::LIST) {
    out += '[';
    if (v.l) {
      bool first = true;
      for (const Val& e : *v.l) {
        if (!first) out += ", ";
        first = false;
        repr_into(out, e, depth + 1);
      }
    }
    out += ']';
    return;
  }
  out += '{';
  if (v.d) {
    bool first = true;
    for (const auto& kv : v.d->items) {
      if (!first) out += ", ";
      first = false;
      out += str_repr(kv.first);
      out += ": ";
      repr_into(out, kv.second, depth + 1);
    }
  }
  out += '}';
}

}  // namespace

std::string repr(const Val& v) {
  std::string out;
  repr_into(out, v, 0);
  return out;
}

std::string pystr(const Val& v) {
  if (v.kind == Val::LIST || v.kind == Val::DICT) return repr(v);
  std::string out;
  scalar_into(out, v);
  return out;
}

}  // namespace vove
