// Helpers the tools' tests share: the argument list of one tool's call, and
// the text of what a call throws.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/errors.h"

namespace zt {

// The runner's arguments for one tool: its registered name, then its words.
inline std::vector<std::string> tool_args(const char* tool, std::vector<std::string> words) {
  words.insert(words.begin(), tool);
  return words;
}

// "Type: message" of the Python-style error a call raises (only "Type" when
// the message holds something a test cannot pin, such as a temporary path),
// "error: what" of any other exception, "" when the call returns.
inline std::string failure(const std::function<void()>& f, bool with_message = true) {
  try {
    f();
  } catch (const vove::PyErr& e) {
    return with_message ? e.type + ": " + e.what() : e.type;
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
  return "";
}

}  // namespace zt
