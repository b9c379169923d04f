/*
 * Handles UTF-8 strings as runs of code points with the results Python's str methods would give:
 * slicing, padding, trimming, splitting, joining, quoting, and converting to and from 32-bit
 * arrays. Functions that must look at characters walk the bytes with piece_end, which finds where
 * the next piece stops, and decode_piece, which turns it into a number for is_space_cp or
 * is_line_break to classify. Results are cut from the original bytes by offset, so invalid
 * sequences survive unchanged. Separator searches and prefix tests work on plain bytes. No state
 * is kept between calls.
 */
#include "runtime/text.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/errors.h"

namespace vove {
namespace {

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// A buffer of many megabytes that is about to be written whole: ask for huge
// pages, which spares the kernel one page fault per 4 KiB.
void advise_huge(void* p, std::size_t bytes) {
  // The range is rounded inwards to whole 2 MiB pages, lo up and hi down, so the advice never
  // touches memory outside the buffer. Below 8 MiB nothing is asked. The result of madvise is
  // ignored because it is only a hint.
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < 4 * kHuge) return;
  std::uintptr_t lo = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t hi = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

// End of the piece that starts at i (i < size).
std::size_t piece_end(const std::string& s, std::size_t i) {
  // Starting at i + 1 guarantees progress even when the byte at i is itself a stray continuation
  // byte, so every loop built on this ends.
  std::size_t j = i + 1;
  while (j < s.size() && is_cont(static_cast<unsigned char>(s[j]))) ++j;
  return j;
}

// Value of the piece s[i, j) by its length; marker bits are not checked.
std::uint32_t decode_piece(const std::string& s, std::size_t i, std::size_t j) {
  // Needs j > i. Pieces longer than four bytes are decoded from their first four, and a lone byte
  // of 0x80 or above gives its raw value. Example: E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
  std::size_t n = j - i;
  if (n == 1) return b(0);
  if (n == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (n == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

// Narrower than is_space_cp: 0x1F, for one, is whitespace but does not end a line.
bool is_line_break(std::uint32_t c) {
  switch (c) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

// Continuation bytes at the very start are not counted, though piece_end makes a piece of them;
// for such a text this is one less than cps().size().
std::uint64_t count_cp(const std::string& s) {
  std::uint64_t n = 0;
  for (unsigned char b : s) n += !is_cont(b);
  return n;
}

}  // namespace

bool is_space_cp(std::uint32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::vector<std::string> cps(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = piece_end(text, i);
    out.emplace_back(text, i, j - i);
    i = j;
  }
  return out;
}

std::uint64_t cplen(const std::string& text) { return count_cp(text); }

std::string cpslice(const std::string& text, std::int64_t start, std::int64_t stop) {
  // Byte offset of every piece start, plus the end.
  std::vector<std::size_t> at;
  // In "héllo" the offsets are 0, 1, 3, 4, 5 and the end, 6. A slice from -3 to -1 becomes 2 to 4,
  // which is bytes 3 to 5, "ll".
  for (std::size_t i = 0; i < text.size(); i = piece_end(text, i)) at.push_back(i);
  // Taken before the end offset is added, so n counts pieces while at[n] is still a valid index
  // for a slice reaching the end.
  std::int64_t n = static_cast<std::int64_t>(at.size());
  at.push_back(text.size());
  // A negative index that reaches back past the beginning is held at 0. A start beyond n needs no
  // clamp, as stop is at most n and the start >= stop test then returns before at is indexed.
  if (start < 0) start = start + n < 0 ? 0 : start + n;
  if (stop < 0) stop = stop + n < 0 ? 0 : stop + n;
  if (stop > n) stop = n;
  if (start >= stop) return "";
  return text.substr(at[start], at[stop] - at[start]);
}

std::string ljust(const std::string& text, std::uint64_t width) {
  std::uint64_t n = count_cp(text);
  // Also keeps the unsigned width - n below from wrapping round to a huge count.
  if (n >= width) return text;
  std::string out = text;
  out.append(width - n, ' ');
  return out;
}

std::string rjust(const std::string& text, std::uint64_t width) {
  std::uint64_t n = count_cp(text);
  if (n >= width) return text;
  std::string out(width - n, ' ');
  out += text;
  return out;
}

std::string strip(const std::string& text) {
  // lo equal to the size means no visible piece has been seen yet. The scan runs forwards to the
  // end, as pieces are found from their first byte, and hi moves past each non-blank piece. A
  // blank or empty text leaves hi at 0 and yields "".
  std::size_t lo = text.size(), hi = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = piece_end(text, i);
    if (!is_space_cp(decode_piece(text, i, j))) {
      if (lo == text.size()) lo = i;
      hi = j;
    }
    i = j;
  }
  return lo < hi ? text.substr(lo, hi - lo) : std::string();
}

std::string rstrip(const std::string& text) {
  std::size_t hi = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = piece_end(text, i);
    if (!is_space_cp(decode_piece(text, i, j))) hi = j;
    i = j;
  }
  return text.substr(0, hi);
}

std::vector<std::string> split(const std::string& text, const std::string& sep, int maxsplit) {
  // An empty separator would never advance; Python refuses it the same way.
  if (sep.empty()) throw PyErr("ValueError", "empty separator");
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    // out holds one element per cut made so far, so its size is the number of splits used. With
    // maxsplit 1, "a,b,c" gives "a" and "b,c"; with 0 the text comes back whole.
    if (maxsplit >= 0 && out.size() >= static_cast<std::size_t>(maxsplit)) break;
    std::size_t hit = text.find(sep, pos);
    if (hit == std::string::npos) break;
    out.emplace_back(text, pos, hit - pos);
    pos = hit + sep.size();
  }
  // The remainder is added even when empty: "a," gives "a" and "", and an empty text gives one
  // empty element.
  out.emplace_back(text, pos);
  return out;
}

std::vector<std::string> split_ws(const std::string& text) {
  std::vector<std::string> out;
  // npos means the scan is between words. A word is stored only when one was open, so runs of
  // blanks and blanks at either end produce no empty elements.
  std::size_t word = std::string::npos;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = piece_end(text, i);
    if (is_space_cp(decode_piece(text, i, j))) {
      if (word != std::string::npos) out.emplace_back(text, word, i - word);
      word = std::string::npos;
    } else if (word == std::string::npos) {
      word = i;
    }
    i = j;
  }
  if (word != std::string::npos) out.emplace_back(text, word);
  return out;
}

std::vector<std::string> splitlines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = piece_end(text, i);
    std::uint32_t c = decode_piece(text, i, j);
    if (is_line_break(c)) {
      out.push_back(line);
      line.clear();
      // CR LF counts as one break. The piece_end test takes the LF only if it is a piece by
      // itself; with continuation bytes behind it, it belongs to a longer piece that is decoded in
      // the next round.
      if (c == 0x0D && j < text.size() && text[j] == '\n' && piece_end(text, j) == j + 1) ++j;
    } else {
      line.append(text, i, j - i);
    }
    i = j;
  }
  // A break at the very end adds no empty last line, while empty lines between breaks are kept:
  // "a\n\nb" gives "a", "" and "b".
  if (!line.empty()) out.push_back(line);
  return out;
}

namespace {
std::string lstrip(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = piece_end(text, i);
    if (!is_space_cp(decode_piece(text, i, j))) break;
    i = j;
  }
  return text.substr(i);
}
}  // namespace

std::string header_line(const std::string& text) {
  const std::vector<std::string> lines = splitlines(text);
  // The size comparison is needed because "abc\n" is also a single line, but one that has lost its
  // break.
  if (lines.size() == 1 && lines[0].size() == text.size()) return text;
  std::string out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::string piece = lines[k];
    // Only the sides that touch a break are trimmed; blanks at the start of the first line and the
    // end of the last one stay. " a \r\n  b " becomes " a" and "b ", joined as " a b ".
    if (k > 0) piece = lstrip(piece);
    if (k + 1 < lines.size()) piece = rstrip(piece);
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::vector<std::string> bytes_splitlines(const std::string& data, bool keepends) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < data.size();) {
    if (data[i] != '\n' && data[i] != '\r') {
      ++i;
      continue;
    }
    // end stops before the line end and i moves past it, two bytes for CR LF, so keepends merely
    // chooses which of the two closes the slice.
    std::size_t end = i;
    i += data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n' ? 2 : 1;
    out.emplace_back(data, start, (keepends ? i : end) - start);
    start = i;
  }
  if (start < data.size()) out.emplace_back(data, start);
  return out;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool starts(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string replace_all(std::string text, const std::string& old, const std::string& repl) {
  // An empty pattern matches at every position, so the loop below would go on inserting without
  // end.
  if (old.empty()) return text;
  std::size_t pos = 0;
  while ((pos = text.find(old, pos)) != std::string::npos) {
    text.replace(pos, old.size(), repl);
    // Continuing after the inserted text keeps a replacement that contains the pattern from being
    // replaced again: "a" to "aa" turns "aa" into "aaaa".
    pos += repl.size();
  }
  return text;
}

std::string commas(const std::string& number) {
  std::string out;
  std::size_t start = 0;
  if (!number.empty() && number[0] == '-') {
    out += '-';
    start = 1;
  }
  std::size_t dot = number.find('.', start);
  std::size_t int_end = dot == std::string::npos ? number.size() : dot;
  std::size_t g = int_end - start;
  for (std::size_t i = 0; i < g; ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three. "-1234567.5" has
    // g = 7, so commas fall before i = 1 and i = 4, giving "-1,234,567.5".
    if (i > 0 && (g - i) % 3 == 0) out += ',';
    out += number[start + i];
  }
  out.append(number, int_end, std::string::npos);
  return out;
}

std::vector<std::uint32_t> to_u32(const std::string& text) {
  // The regular-expression engine decodes whole subjects of many megabytes, so
  // runs of ASCII go eight bytes at a time; a text never has more code points
  // than bytes.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::vector<std::uint32_t> out;
  out.reserve(n);
  // Must come between reserve and resize: the memory exists by then, but resize has not yet
  // written its zeros and faulted the pages in.
  advise_huge(out.data(), n * sizeof(std::uint32_t));
  out.resize(n);
  std::uint32_t* o = out.data();
  std::size_t i = 0, k = 0;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      // A high bit set in any of the eight bytes means non-ASCII, so the group is left to the
      // single-character step below, after which the fast loop is tried again.
      if (w & 0x8080808080808080ULL) break;
      for (int b = 0; b < 8; ++b) o[k + b] = s[i + b];
      i += 8;
      k += 8;
    }
    if (i >= n) break;
    unsigned char b = s[i];
    // The length comes from the lead byte alone and the bytes after it are not checked, so on
    // invalid input the elements can differ from those of ucase_detail::u32, which follows
    // piece_end.
    std::size_t len = b < 0x80 ? 1 : (b >= 0xC0 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : 4;
    // A sequence cut off by the end of the text is decoded from the bytes that are left, without
    // reading past them.
    if (len > n - i) len = n - i;
    o[k++] = decode_piece(text, i, i + len);
    i += len;
  }
  out.resize(k);
  return out;
}

std::string from_u32(const std::vector<std::uint32_t>& cps, std::uint64_t from, std::uint64_t to) {
  if (to > cps.size()) to = cps.size();
  std::string out;
  if (from >= to) return out;
  // Pieces of text are mostly ASCII: test and copy them in simple loops.
  const std::uint32_t* src = cps.data() + from;
  const std::size_t count = static_cast<std::size_t>(to - from);
  std::uint32_t any = 0;
  // The OR of all the values is below 0x80 exactly when each one is, which spares a branch per
  // element.
  for (std::size_t i = 0; i < count; ++i) any |= src[i];
  if (any < 0x80) {
    out.resize(count);
    char* dst = out.data();
    for (std::size_t i = 0; i < count; ++i) dst[i] = static_cast<char>(src[i]);
    return out;
  }
  std::size_t bytes = 0;
  for (std::uint64_t i = from; i < to; ++i) {
    std::uint32_t cp = cps[i];
    // These sizes must match what put_utf8 writes, since the second pass stores through a bare
    // pointer with no bounds check.
    bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  out.reserve(bytes);
  advise_huge(out.data(), bytes);
  out.resize(bytes);
  char* p = out.data();
  for (std::uint64_t i = from; i < to; ++i) p = put_utf8(p, cps[i]);
  return out;
}

std::string utf8(std::uint32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

namespace ucase_detail {
std::vector<std::uint32_t> u32(const std::string& text) {
  std::vector<std::uint32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = piece_end(text, i);
    out.push_back(decode_piece(text, i, j));
    i = j;
  }
  return out;
}
}  // namespace ucase_detail

bool py_word(std::uint32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  // Comes before the range tests because some blanks, such as U+1680, are in none of the ranges
  // excluded below.
  if (is_space_cp(c)) return false;
  auto in = [c](std::uint32_t lo, std::uint32_t hi) { return c >= lo && c <= hi; };
  if (in(0x80, 0xBF)) {
    switch (c) {
      case 0xAA: case 0xB2: case 0xB3: case 0xB5: case 0xB9: case 0xBA: case 0xBC: case 0xBD: case 0xBE:
        return true;
      default:
        return false;
    }
  }
  if (c == 0xD7 || c == 0xF7) return false;
  if (in(0x2000, 0x206F) || in(0x20A0, 0x20CF)) return false;
  if (in(0x2100, 0x214F)) {
    // Letter-like symbols that are letters in their own right.
    return c == 0x2102 || c == 0x2107 || in(0x210A, 0x2113) || c == 0x2115 || in(0x2119, 0x211D) ||
           c == 0x2124 || c == 0x2126 || c == 0x2128 || in(0x212A, 0x212D) || in(0x212F, 0x2139);
  }
  if (in(0x2190, 0x245F) || in(0x2500, 0x2775) || in(0x2794, 0x2BFF) || in(0x2E00, 0x2E7F)) return false;
  if (in(0x3000, 0x3004) || in(0x3008, 0x3020) || c == 0x3030) return false;
  if (in(0xE000, 0xF8FF)) return false;
  if (in(0xFE00, 0xFE6F) || c == 0xFEFF) return false;
  // U+FF3F, the full-width underscore, is let through just as "_" is in ASCII.
  if (in(0xFF00, 0xFF0F) || in(0xFF1A, 0xFF20) || (in(0xFF3B, 0xFF40) && c != 0xFF3F) || in(0xFF5B, 0xFF65))
    return false;
  if (in(0x1F000, 0x1FAFF)) return false;
  if (c == 0x060C || c == 0x061B || c == 0x061F || in(0x066A, 0x066D) || c == 0x06D4 || c == 0x0964 ||
      c == 0x0965)
    return false;
  // Beyond ASCII the test works by exclusion: a code point not ruled out above counts as a word
  // character, assigned or not.
  return true;
}

std::string str_repr(const std::string& text) {
  bool has_apos = text.find('\'') != std::string::npos;
  bool has_dq = text.find('"') != std::string::npos;
  // Double quotes are used only when the text has an apostrophe and no double quote, so it's needs
  // no escape. With both present, single quotes are used and the apostrophes get a backslash.
  char quote = has_apos && !has_dq ? '"' : '\'';
  std::string out(1, quote);
  char buf[16];
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = piece_end(text, i);
    std::uint32_t c = decode_piece(text, i, j);
    if (c == static_cast<std::uint32_t>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == ' ') {
      out += ' ';
    } else if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
               (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF || (c >= 0xD800 && c <= 0xF8FF) ||
               (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF) {
      // The escape width follows the value: two hex digits for the controls and Latin-1 cases
      // above, four here, eight for the high planes below. The longest takes ten characters and a
      // terminator, which fits buf.
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c >= 0xF0000 || (c >= 0xE0000 && c <= 0xE0FFF)) {
      std::snprintf(buf, sizeof buf, "\\U%08x", c);
      out += buf;
    } else {
      // Printable pieces are copied from the source bytes rather than encoded again from c, so a
      // malformed piece that lands here keeps its bytes.
      out.append(text, i, j - i);
    }
    i = j;
  }
  out += quote;
  return out;
}

}  // namespace vove
