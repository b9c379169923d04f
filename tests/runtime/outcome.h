// What a call of the runtime gave: its result, or the type and text of the
// Python error it raised.
#pragma once

#include <functional>
#include <string>

#include "runtime/errors.h"

namespace zt_outcome {

struct Outcome {
  std::string out, type, msg;
};

inline Outcome attempt(const std::function<std::string()>& f) {
  Outcome o;
  try {
    o.out = f();
  } catch (const vove::PyErr& e) {
    o.type = e.type;
    o.msg = e.what();
  }
  return o;
}

}  // namespace zt_outcome
