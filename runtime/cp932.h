// Code page 932 (Windows-31J), the Japanese code page of PS2 save titles.
#pragma once

#include <cstdint>
#include <string>

namespace vove::cp932 {

// The double-byte characters: 60 lead rows (0x81-0x9F, then 0xE0-0xFC) by
// 189 trail columns (0x40-0xFC); 0 where the code page has none. The
// user-defined area (leads 0xF0-0xF9) is left to decode() below.
extern const std::uint16_t DBCS[60][189];

// The bytes decoded as Python's "cp932" codec with errors="replace" does:
// single bytes 0x00-0x80 as themselves, 0xA0 and 0xFD-0xFF to the private
// code points U+F8F0-U+F8F3, half-width katakana, the double-byte table, the
// user-defined area to U+E000 and up; anything else one U+FFFD per lead byte.
std::string decode(const std::string& bytes);

}  // namespace vove::cp932
