// Python 3 str semantics for UTF-8 byte strings.
//
// Text is UTF-8 in std::string and is never validated. Counts, indexes and
// widths are code points, where a code point ("piece") is a byte outside
// 0x80-0xBF together with the continuation bytes after it; a continuation byte
// at the very start begins a piece of its own. Invalid input is cut by that
// rule and copied through, so no function here fails on bad bytes. No function
// consults the process locale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vove {

// One element per piece, in order.
std::vector<std::string> cps(const std::string& text);
// Number of bytes outside 0x80-0xBF: len(str) for valid UTF-8.
std::uint64_t cplen(const std::string& text);
// s[start:stop] in pieces; negative indexes count from the end.
std::string cpslice(const std::string& text, std::int64_t start, std::int64_t stop);
std::string ljust(const std::string& text, std::uint64_t width);
std::string rjust(const std::string& text, std::uint64_t width);

// Python's whitespace set (str.isspace() of one code point).
bool is_space_cp(std::uint32_t cp);
// str.strip() / str.rstrip() over Python's whitespace set.
std::string strip(const std::string& text);
std::string rstrip(const std::string& text);
// str.split(sep, maxsplit); maxsplit below 0 means no limit. An empty sep
// raises ValueError "empty separator".
std::vector<std::string> split(const std::string& text, const std::string& sep, int maxsplit = -1);
// str.split() without arguments.
std::vector<std::string> split_ws(const std::string& text);
// str.splitlines() without the line ends.
std::vector<std::string> splitlines(const std::string& text);
// bytes.splitlines(keepends): only LF, CR and CR LF end a line, whatever the
// bytes around them (str's other breaks, such as FF or U+2028, stay in the line).
std::vector<std::string> bytes_splitlines(const std::string& data, bool keepends = false);
std::string join(const std::vector<std::string>& parts, const std::string& sep);
// A text bound for one header line of a message or a calendar entry (To,
// Subject, an attendee): each line break that `splitlines` knows, with the
// blanks on both sides of it, becomes one space, and an empty line goes. A
// text without a break comes back unchanged.
std::string header_line(const std::string& text);
bool starts(const std::string& text, const std::string& prefix);
// str.replace(old, new); an empty old returns the text unchanged.
std::string replace_all(std::string text, const std::string& old, const std::string& repl);
// The "," thousands grouping of a number's text ("-1234567.5" -> "-1,234,567.5").
std::string commas(const std::string& number);

// Code points by lead byte (the regular-expression engine's input form); a
// stray continuation byte starts a four-byte sequence here.
std::vector<std::uint32_t> to_u32(const std::string& text);
// UTF-8 of the elements from..to-1 (to lowered to the size).
std::string from_u32(const std::vector<std::uint32_t>& cps, std::uint64_t from = 0,
                     std::uint64_t to = UINT64_MAX);
// UTF-8 of one code point, without a range check (surrogates pass).
std::string utf8(std::uint32_t cp);
// The same bytes written at p, which has room for four; returns their end.
inline char* put_utf8(char* p, std::uint32_t cp) {
  if (cp < 0x80) {
    *p++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *p++ = static_cast<char>(0xC0 | (cp >> 6));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (cp >> 12));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (cp >> 18));
    *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return p;
}
// The same bytes appended to out; inline, as normalisation and the JSON
// readers call it once per character.
inline void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return;
  }
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(put_utf8(bytes, cp) - bytes));
}

// Full Unicode case mappings as str.lower(), str.upper(), str.title().
std::string lower(const std::string& text);
std::string upper(const std::string& text);
std::string title(const std::string& text);
// str.isdigit(), str.isupper(), str.islower().
bool isdigit_str(const std::string& text);
bool isupper_str(const std::string& text);
bool islower_str(const std::string& text);
// The word-character test of the tools' tokenisers.
bool py_word(std::uint32_t cp);
// repr() of a str: quoted, with Python's escapes.
std::string str_repr(const std::string& text);

namespace ucase_detail {
// One code point per piece, decoded by the piece's length.
std::vector<std::uint32_t> u32(const std::string& text);
}  // namespace ucase_detail

}  // namespace vove

// The video and design tools know two of these under their own names.
namespace vevazizov::vexmo {
using vove::join;
inline std::vector<std::uint32_t> u32s(const std::string& text) { return vove::ucase_detail::u32(text); }
}  // namespace vevazizov::vexmo
