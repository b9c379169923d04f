// Byte strings as hexadecimal text, so that arbitrary bytes (line ends,
// control characters, invalid UTF-8) travel one case per line to and from a
// Python oracle.
#pragma once

#include <string>

namespace zt_hex {

inline std::string to_hex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

inline std::string from_hex(const std::string& h) {
  auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(v(h[i]) * 16 + v(h[i + 1])));
  return out;
}

}  // namespace zt_hex
