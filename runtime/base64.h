// Base64 (RFC 4648): Python's base64.b64encode, and the decoders this system
// needs, one function with the variants as rules: strict for uploads, where
// a damaged text must be refused, and lenient for mail headers, embedded data
// and what a page hands the desktop program, where characters outside the
// alphabet are passed over. A library of its own (vove_base64, without the
// rest of the runtime), so the desktop program links only this.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vove::b64 {

// The standard alphabet, padded with '=' to whole groups of four, no line
// breaks.
std::string encode(std::string_view bytes);

struct DecodeRules {
  // Whole groups of four characters of the alphabet, '=' only as the last one
  // or two; anything else fails. Otherwise every character outside the
  // alphabet ('=', white space, line breaks) is passed over.
  bool strict = false;
  // '-' and '_' read as '+' and '/' (the URL-safe alphabet) as well.
  bool url_safe_too = false;
  // Not strict: one character left over after the groups of four (it cannot
  // make a byte) fails the text; when false, its bits are dropped.
  bool lone_char_fails = true;
};

// The bytes the text stands for; nothing when the rules refuse it. Bits left
// below the last whole byte are dropped, whatever their value.
std::optional<std::string> decode(std::string_view text, const DecodeRules& rules = {});

}  // namespace vove::b64
