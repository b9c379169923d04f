// What a call raised, for tables of expected errors in the tests of the content,
// timing and job-hunt helpers: "" when f returns, "Type: message" for a
// runtime error.
#pragma once

#include <functional>
#include <string>

#include "runtime/errors.h"

namespace master_test {

inline std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
  return "";
}

}  // namespace master_test
