// The one console helper that takes a std::filesystem path, kept apart so
// that only the units that list folders pay for <filesystem>.
#pragma once

#include <filesystem>
#include <string>

namespace vevazizov::console_common {

// The path's text as UTF-8, byte for byte (native paths are UTF-8 here).
inline std::string u8(const std::filesystem::path& p) { return p.native(); }

}  // namespace vevazizov::console_common
