// Message digests of byte strings as lower-case hexadecimal, the form of
// Python's hashlib hexdigest(). Computed here, without a crypto library, so
// that tool fingerprints do not depend on one.
#pragma once

#include <string>

namespace vove {

std::string sha512_hex(const std::string& data);  // 128 hex digits
std::string sha256_hex(const std::string& data);  // 64 hex digits
std::string sha1_hex(const std::string& data);    // 40 hex digits
// MD5 is broken for security; kept for fingerprints that are defined by it
// (a PE file's import hash, say).
std::string md5_hex(const std::string& data);     // 32 hex digits

}  // namespace vove
