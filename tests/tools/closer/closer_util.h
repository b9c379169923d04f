// Small helpers of the sales pipeline tests: pipelines written as JSON text,
// and a failure seen as "Type: message" so tables can hold expected errors.
#pragma once

#include <functional>
#include <string>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/val.h"
#include "tools/vevazizov_closer/closer.h"

namespace closer_test {

inline vove::Val P(const std::string& json) { return vove::loads(json); }

// "" when f returns normally; "TypeName: message" for a runtime error and
// "PipelineError: message" for the store's own error.
inline std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  } catch (const vevazizov::closer::PipelineError& e) {
    return std::string("PipelineError: ") + e.what();
  }
  return "";
}

}  // namespace closer_test
