// Base64 encoding and decoding (runtime/base64.h).
#include "runtime/base64.h"

#include <cstdint>

namespace vove::b64 {

namespace {

// A character's index here is its six-bit value. value_of computes the inverse by ranges, so the
// two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six bits a character stands for, or -1 outside the alphabet.
int value_of(unsigned char c, bool url_safe_too) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || (url_safe_too && c == '-')) return 62;
  if (c == '/' || (url_safe_too && c == '_')) return 63;
  return -1;
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{p[i]} << 16 | std::uint32_t{p[i + 1]} << 8 | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, and the missing low bits stay zero. "Ma" makes v 0x4D6100, whose
    // sextets 19, 22 and 4 give "TWE", then one "=" completes the group.
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    if (rest == 2) v |= std::uint32_t{p[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> decode(std::string_view text, const DecodeRules& rules) {
  if (rules.strict && text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int nbits = 0;
  int pads = 0;
  std::size_t kept = 0;
  for (unsigned char c : text) {
    const int v = value_of(c, rules.url_safe_too);
    if (rules.strict) {
      if (c == '=') {
        if (++pads > 2) return std::nullopt;
        continue;
      }
      // Once a "=" has been seen, even a valid character is refused, which keeps padding at the
      // end.
      if (v < 0 || pads > 0) return std::nullopt;
    } else if (v < 0) {
      continue;
    }
    ++kept;
    // The low nbits bits are the ones not yet written. Bits already written drift upward, are
    // masked off below and finally fall out of the unsigned value.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      out += static_cast<char>((bits >> nbits) & 0xFF);
    }
  }
  // Strict text can't get here with a lone character: its length is a multiple of four and at most
  // two of those are "=".
  if (!rules.strict && rules.lone_char_fails && kept % 4 == 1) return std::nullopt;
  return out;
}

}  // namespace vove::b64
