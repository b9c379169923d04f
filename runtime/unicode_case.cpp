// Case mapping over the generated tables, and the text-level case functions
// of text.h that stand on them.
#include <algorithm>

#include "runtime/text.h"
#include "runtime/unicode.h"

namespace vove::ucase {

bool in_ranges(const std::uint32_t (*table)[2], std::size_t count, std::uint32_t cp) {
  // First entry whose first code point is above cp; the one before it decides.
  const std::uint32_t (*end)[2] = table + count;
  const std::uint32_t (*it)[2] =
      std::upper_bound(table, end, cp, [](std::uint32_t v, const std::uint32_t(&e)[2]) { return v < e[0]; });
  return it != table && (*(it - 1))[1] >= cp;
}

}  // namespace vove::ucase

namespace vove::ucase_detail {
namespace {

template <std::size_t N, std::size_t W>
const std::uint32_t* find_entry(const std::uint32_t (&table)[N][W], std::uint32_t cp) {
  const std::uint32_t (*it)[W] =
      std::lower_bound(table, table + N, cp, [](const std::uint32_t(&e)[W], std::uint32_t v) { return e[0] < v; });
  return it != table + N && (*it)[0] == cp ? *it : nullptr;
}

bool cased(std::uint32_t cp) { return ucase::in(ucase::CASED, cp); }
bool ignorable(std::uint32_t cp) { return ucase::in(ucase::CASE_IGNORABLE, cp); }

}  // namespace

void put(std::string& out, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  for (std::uint32_t v : {a, b, c})
    if (v) out += utf8(v);
}

void map_full(std::string& out, std::uint32_t cp, int which) {
  if (const std::uint32_t* e = find_entry(ucase::SPECIAL, cp)) {
    // Entry layout: cp, lower[3], title[3], upper[3].
    const std::uint32_t* m = which == Lower ? e + 1 : which == Title ? e + 4 : e + 7;
    put(out, m[0], m[1], m[2]);
    return;
  }
  if (const std::uint32_t* e = find_entry(ucase::SIMPLE, cp)) {
    // Entry layout: cp, lower, upper, title.
    out += utf8(which == Lower ? e[1] : which == Upper ? e[2] : e[3]);
    return;
  }
  out += utf8(cp);
}

bool lower_at(std::string& out, const std::vector<std::uint32_t>& cps, std::size_t i) {
  if (cps[i] != 0x03A3) {
    map_full(out, cps[i], Lower);
    return true;
  }
  // Final sigma: a cased letter before (past case-ignorables), and no cased
  // letter after.
  bool before = false;
  for (std::size_t k = i; k-- > 0;) {
    if (ignorable(cps[k])) continue;
    before = cased(cps[k]);
    break;
  }
  bool after = false;
  for (std::size_t k = i + 1; k < cps.size(); ++k) {
    if (ignorable(cps[k])) continue;
    after = cased(cps[k]);
    break;
  }
  out += utf8(before && !after ? 0x03C2 : 0x03C3);
  return true;
}

}  // namespace vove::ucase_detail

namespace vove::uni {

const char* category(std::uint32_t cp) {
  if (cp > 0x10FFFF) return data::CAT_NAMES[0];
  const data::CatRun* end = data::CAT + std::size(data::CAT);
  const data::CatRun* it =
      std::upper_bound(data::CAT, end, cp, [](std::uint32_t v, const data::CatRun& r) { return v < r.first; });
  // The first run starts at U+0000, so there is always one before.
  return data::CAT_NAMES[(it - 1)->cat];
}

}  // namespace vove::uni

namespace vove {

std::string lower(const std::string& text) {
  // ASCII text (most of what tools lower-case) maps byte for byte; only
  // other text needs the decoding and the full mapping with its context rules.
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string out = text;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return out;
  }
  std::vector<std::uint32_t> v = ucase_detail::u32(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < v.size(); ++i) ucase_detail::lower_at(out, v, i);
  return out;
}

std::string upper(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::uint32_t cp : ucase_detail::u32(text)) ucase_detail::map_full(out, cp, ucase_detail::Upper);
  return out;
}

std::string title(const std::string& text) {
  std::vector<std::uint32_t> v = ucase_detail::u32(text);
  std::string out;
  out.reserve(text.size());
  bool prev_cased = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (prev_cased)
      ucase_detail::lower_at(out, v, i);
    else
      ucase_detail::map_full(out, v[i], ucase_detail::Title);
    prev_cased = ucase::in(ucase::CASED, v[i]);
  }
  return out;
}

bool isdigit_str(const std::string& text) {
  if (text.empty()) return false;
  for (std::uint32_t cp : ucase_detail::u32(text))
    if (!ucase::in(ucase::DIGIT, cp)) return false;
  return true;
}

bool isupper_str(const std::string& text) {
  // str.isupper(): some upper-case letter and no lower- or title-case one.
  bool any = false;
  for (std::uint32_t cp : ucase_detail::u32(text)) {
    if (ucase::in(ucase::LOWER, cp) || ucase::in(ucase::TITLE, cp)) return false;
    any = any || ucase::in(ucase::UPPER, cp);
  }
  return any;
}

bool islower_str(const std::string& text) {
  bool any = false;
  for (std::uint32_t cp : ucase_detail::u32(text)) {
    if (ucase::in(ucase::UPPER, cp) || ucase::in(ucase::TITLE, cp)) return false;
    any = any || ucase::in(ucase::LOWER, cp);
  }
  return any;
}

}  // namespace vove
