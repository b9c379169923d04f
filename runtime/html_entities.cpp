/*
 * Replaces HTML character references by their text and escapes markup characters. html_unescape
 * walks the decoded code points once, sending numeric references to charref and names through
 * lookup_cps to the binary search in find_entity, then ent_text. Replaced text is not scanned
 * again, so "&amp;lt;" yields "&lt;". html_escape is independent of all this and works byte by
 * byte.
 */
#include <cstring>

#include "runtime/html.h"
#include "runtime/text.h"

namespace vove {
namespace html_detail {

const std::uint32_t WIN1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string charref(std::uint64_t n) {
  if (n == 13) return "\r";
  if (n == 0) return utf8(0xFFFD);
  // These values are read as Windows-1252 bytes: 150 is 0x96, index 22, and gives U+2013.
  if (n >= 0x80 && n <= 0x9F) return utf8(WIN1252[n - 0x80]);
  if ((n >= 0xD800 && n <= 0xDFFF) || n >= 0x110000) return utf8(0xFFFD);
  // Control characters and noncharacters vanish, while tab, line feed and form feed pass. The mask
  // test catches the last two code points of each plane, such as 0x1FFFE.
  if ((n >= 0x01 && n <= 0x08) || n == 0x0B || (n >= 0x0E && n <= 0x1F) || n == 0x7F ||
      (n >= 0xFDD0 && n <= 0xFDEF) || (n & 0xFFFE) == 0xFFFE)
    return "";
  return utf8(static_cast<std::uint32_t>(n));
}

std::string ent_text(const html5::Ent& entry) {
  std::string out = utf8(entry.cp1);
  if (entry.cp2 != 0) out += utf8(entry.cp2);
  return out;
}

const html5::Ent* find_entity(const char* name, std::size_t len) {
  // Names hold no NUL, so a sought name with one can never match; comparing
  // a bounded copy keeps the strcmp order without reading past len.
  if (len == 0 || len > 32 || std::memchr(name, 0, len) != nullptr) return nullptr;
  char key[40];
  std::memcpy(key, name, len);
  key[len] = '\0';
  std::size_t lo = 0, hi = sizeof html5::ENTITIES / sizeof html5::ENTITIES[0];
  // Finds the first name not less than the key. That may be the end of the table or a different
  // name, so both are checked afterwards.
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (std::strcmp(html5::ENTITIES[mid].name, key) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < sizeof html5::ENTITIES / sizeof html5::ENTITIES[0] &&
      std::strcmp(html5::ENTITIES[lo].name, key) == 0)
    return &html5::ENTITIES[lo];
  return nullptr;
}

}  // namespace html_detail

namespace {

bool is_digit(std::uint32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(std::uint32_t c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
std::uint32_t hex_value(std::uint32_t c) {
  if (is_digit(c)) return c - '0';
  // Setting bit 0x20 folds upper case to lower, so "B" gives 11. Valid only for characters that
  // is_hex accepts.
  return (c | 0x20) - 'a' + 10;
}
// Code points that end a reference name.
bool name_stop(std::uint32_t c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' ||
         c == ';';
}

// The longest entry among the first len code points of a name (all ASCII
// when it can match at all), trying shorter prefixes down to two.
const html5::Ent* lookup_cps(const std::vector<std::uint32_t>& cps, std::size_t from,
                             std::size_t len) {
  // The caller passes at most 33 code points, 32 for the name and one for the ";", so the buffer
  // is large enough.
  char buf[40];
  for (std::size_t k = 0; k < len; ++k) {
    if (cps[from + k] >= 0x80) return nullptr;  // no name holds a non-ASCII character
    buf[k] = static_cast<char>(cps[from + k]);
  }
  return html_detail::find_entity(buf, len);
}

}  // namespace

std::string html_unescape(const std::string& text) {
  if (text.find('&') == std::string::npos) return text;
  // Working on code points makes the 32 limit on names count characters, not bytes.
  std::vector<std::uint32_t> cps = to_u32(text);
  const std::size_t n = cps.size();
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < n) {
    if (cps[i] != '&') {
      out += utf8(cps[i++]);
      continue;
    }
    if (i + 1 >= n) {
      out += '&';
      ++i;
      continue;
    }
    if (cps[i + 1] == '#') {
      bool hex = i + 2 < n && (cps[i + 2] == 'x' || cps[i + 2] == 'X');
      std::size_t d = i + (hex ? 3 : 2);
      // "&#" or "&#x" without a digit is no reference, so the "&" stays as it is.
      if (d >= n || !(hex ? is_hex(cps[d]) : is_digit(cps[d]))) {
        out += '&';
        ++i;  // the "#" is then copied as plain text
        continue;
      }
      std::uint64_t value = 0;
      while (d < n && (hex ? is_hex(cps[d]) : is_digit(cps[d]))) {
        // Overlong numbers stop growing at the first value past Unicode.
        if (value < 0x110000) {
          value = value * (hex ? 16 : 10) + (hex ? hex_value(cps[d]) : cps[d] - '0');
          // Capping the value prevents overflow, yet the loop still consumes the remaining digits;
          // charref turns the cap into U+FFFD.
          if (value >= 0x110000) value = 0x110000;
        }
        ++d;
      }
      if (d < n && cps[d] == ';') ++d;
      out += html_detail::charref(value);
      i = d;
      continue;
    }
    std::size_t s = i + 1, e = s;
    while (e < n && e - s < 32 && !name_stop(cps[e])) ++e;
    if (e == s) {
      out += '&';
      ++i;
      continue;
    }
    // The ";" belongs to the name looked up first, so a complete reference wins over its shorter
    // forms.
    if (e < n && cps[e] == ';') ++e;
    std::size_t len = e - s;
    if (len <= 33) {
      if (const html5::Ent* ent = lookup_cps(cps, s, len)) {
        out += html_detail::ent_text(*ent);
        i = e;
        continue;
      }
      bool found = false;
      // Falls back to ever shorter prefixes and copies the rest as text: "&notit;" matches "not"
      // and leaves "it;" behind it. len is at least 1, so len - 1 cannot wrap.
      for (std::size_t x = len - 1; x >= 2; --x) {
        if (const html5::Ent* ent = lookup_cps(cps, s, x)) {
          out += html_detail::ent_text(*ent);
          out += from_u32(cps, s + x, e);
          found = true;
          break;
        }
      }
      if (found) {
        i = e;
        continue;
      }
    }
    // An unknown name is copied unchanged. The scan resumes at the character that stopped it, so
    // an "&" there can start a new reference.
    out += '&';
    out += from_u32(cps, s, e);
    i = e;
  }
  return out;
}

// One pass over the input means the "&" of an inserted reference is not escaped again. Bytes of
// multi-byte UTF-8 characters match no case and are copied.
std::string html_escape(const std::string& text, bool quote) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (quote) out += "&quot;";
        else out += c;
        break;
      case '\'':
        if (quote) out += "&#x27;";
        else out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace vove
