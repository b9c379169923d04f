// The double-byte part of code page 932 (Windows-31J), for tools that read
// Shift-JIS text out of binary files.
#pragma once

#include <cstdint>

namespace vove::cp932 {

// Row: lead 0x81-0x9F gives 0-30, lead 0xE0-0xFC gives 31-59 (lead - 0xC1).
// Column: trail - 0x40 (trail 0x40-0xFC). 0 where the code page has no
// character (the trail 0x7F and the user-defined leads 0xF0-0xF9 included).
extern const std::uint16_t DBCS[60][189];

}  // namespace vove::cp932
