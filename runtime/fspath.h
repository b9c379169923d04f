// The runtime's bridge from byte-string paths to std::filesystem. Kept out of
// files.h so that only the units that need <filesystem> pay for it.
#pragma once

#include <filesystem>
#include <string>

namespace vove {

inline std::filesystem::path fspath(const std::string& text) { return std::filesystem::path(text); }

}  // namespace vove
