// Character classes of the resume checker's readers. Private to its units.
#pragma once

#include <string>

#include "runtime/text.h"

namespace vevazizov::roduvi_resume {

inline bool is_ws(char32_t c) { return vove::is_space_cp(c); }
// Index of the general category (the runtime's CAT_NAMES order).
int cat_index(char32_t c);
bool is_letter(char32_t c);  // L*
bool is_letnum(char32_t c);  // L* or N*
bool is_nd(char32_t c);      // Nd
// U+2018 and U+2019 become an apostrophe, U+00A0 a space; same length.
std::u32string quote_norm(std::u32string s);
bool starts_with(const std::u32string& s, const std::u32string& p);
bool ends_with(const std::u32string& s, const std::u32string& p);

}  // namespace vevazizov::roduvi_resume
