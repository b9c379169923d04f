// Fuzzes the calculator of "/api/calc" with the expression as the input: it
// either fails with one of its own sentences or gives a value within the
// supported range, and a result written out reads back as the same value.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "server/calc.h"

namespace {

[[noreturn]] void fail(const char* why, const std::string& detail) {
  std::fprintf(stderr, "calc: %s: %s\n", why, detail.c_str());
  std::abort();
}

bool known_message(const char* m) {
  static const char* const messages[] = {
      "Enter an expression up to 300 characters.",
      "Use numbers, parentheses, and +, -, *, /, //, %, or **.",
      "Result is outside the supported range.",
      "Division by zero is undefined.",
      "Missing closing parenthesis.",
      "Expected a number.",
      "Only basic arithmetic is allowed; functions and variables are disabled.",
      "For safety, exponents must be between -12 and 12.",
  };
  for (const char* k : messages)
    if (std::strcmp(k, m) == 0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 400) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  double value = 0;
  try {
    value = Calculator{text}.evaluate();
  } catch (const std::runtime_error& e) {
    if (!known_message(e.what())) fail("unknown message", e.what());
    return 0;
  }
  if (!std::isfinite(value) || std::fabs(value) > 1e100) fail("value out of range", text);
  const std::string shown = format_number(value);
  if (shown.empty() || shown.size() > 40) fail("odd result text", shown);
  // What the route answers is itself an expression of the same value (to
  // the twelve digits shown), and its answer is then a fixed point.
  double back = 0;
  std::string again;
  try {
    back = Calculator{shown}.evaluate();
    again = format_number(back);
    if (format_number(Calculator{again}.evaluate()) != again) fail("result text is no fixed point", again);
  } catch (const std::runtime_error& e) {
    fail("result does not read back", shown + " (" + e.what() + ")");
  }
  if (std::fabs(back - value) > 1e-11 * std::fmax(1.0, std::fabs(value))) fail("result reads back far off", shown);
  return 0;
}
