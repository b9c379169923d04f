// A setting the tools read from the environment, such as a host a test points
// elsewhere: its value, or the fallback when it is unset or empty.
#pragma once

#include <cstdlib>
#include <string>

namespace vove {

inline std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace vove
