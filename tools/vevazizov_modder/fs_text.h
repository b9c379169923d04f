// The UTF-8 text of a file-system path, for the few qv units that hold
// std::filesystem paths (kept apart from modder.h, which many files include).
#pragma once

#include <filesystem>
#include <string>

namespace vevazizov::modder {

// The path's native text, byte for byte.
inline std::string u8native(const std::filesystem::path& p) { return p.native(); }

}  // namespace vevazizov::modder
