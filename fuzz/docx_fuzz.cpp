// The main XML part of an uploaded DOCX (word/document.xml, as unzip gives
// it) through the text reader. Besides ending in bounded time and memory,
// the reader must agree with the rule it follows, written here plainly
// (every search over the whole text, no bounds): the reader's searches are
// bounded for speed, never for a different result.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "server/base/base.h"
#include "server/extract.h"

namespace {

// The reader's text may never be longer than this. plain_text may pass it, since it looks at the
// size only after adding a whole paragraph.
constexpr size_t kMaxText = 1000000;

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The byte after the tag must be '>', white space or the end of the text, so "<w:p" does not match
// "<w:pPr>", nor "<w:t" the start of "<w:tbl>". A self-closed "<w:p/>" is passed over too.
size_t plain_open_tag(const std::string& xml, const std::string& tag, size_t from) {
  for (size_t p = xml.find(tag, from); p != std::string::npos; p = xml.find(tag, p + 1)) {
    size_t after = p + tag.size();
    if (after == xml.size() || xml[after] == '>' || ascii_space(xml[after])) return p;
  }
  return std::string::npos;
}

// For 0xE9 the second branch gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9. The caller keeps cp
// at or below 0x10FFFF, so four bytes are enough.
void put_utf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string plain_decode(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t semi = s[i] == '&' ? s.find(';', i + 1) : std::string::npos;
    // A name may have at most 11 bytes. Otherwise the '&' alone is copied and reading goes on at
    // the next byte, so "&&lt;" still gives "&<".
    if (semi == std::string::npos || semi - i > 12) {
      out += s[i++];
      continue;
    }
    const std::string name = s.substr(i + 1, semi - i - 1);
    const std::string written = s.substr(i, semi - i + 1);
    i = semi + 1;
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name == "amp") out += '&';
    else if (name.empty() || name[0] != '#') out += written;
    else {
      unsigned long cp;
      try {
        // "#x" with no digits takes the decimal branch, where stoul throws. stoul also stops at
        // the first byte that is no digit, so "&#65z;" gives 'A'.
        cp = name.size() > 2 && (name[1] == 'x' || name[1] == 'X') ? std::stoul(name.substr(2), nullptr, 16)
                                                                    : std::stoul(name.substr(1), nullptr, 10);
      } catch (const std::exception&) {
        // No digits or a number too large for stoul: the reference stays as written. i is already
        // past the ';', so the loop moves on.
        out += written;
        continue;
      }
      // A number past the last code point adds nothing to the text.
      if (cp <= 0x10FFFF) put_utf8(out, cp);
    }
  }
  return out;
}

std::string plain_text(const std::string& xml) {
  std::string result;
  size_t pos = 0;
  for (;;) {
    size_t p = plain_open_tag(xml, "<w:p", pos);
    if (p == std::string::npos) break;
    size_t gt = xml.find('>', p);
    if (gt == std::string::npos) break;
    // The first closing tag ends the paragraph, even when another one opened inside it. Without a
    // closing tag, reading stops and the earlier paragraphs stand.
    size_t end = xml.find("</w:p>", gt + 1);
    if (end == std::string::npos) break;
    std::string para;
    size_t q = gt + 1;
    for (;;) {
      size_t t = plain_open_tag(xml, "<w:t", q);
      // The search runs over the whole text, so it can find a run of a later paragraph; that one
      // is left for its own turn.
      if (t == std::string::npos || t >= end) break;
      size_t tgt = xml.find('>', t);
      if (tgt == std::string::npos || tgt >= end) break;
      size_t close = xml.find("</w:t>", tgt + 1);
      if (close == std::string::npos || close >= end) break;
      para += plain_decode(xml.substr(tgt + 1, close - tgt - 1));
      q = close + 6;
    }
    // Trimming the joined runs, not each one, keeps the spaces between them.
    para = trim(para);
    if (!para.empty()) {
      if (!result.empty()) result += '\n';
      result += para;
    }
    pos = end + 6;
    if (result.size() > kMaxText) break;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  const std::string text = docx_xml_to_text(xml);
  if (text.size() > kMaxText) {
    std::fprintf(stderr, "docx_fuzz: %zu bytes of text, more than the limit\n", text.size());
    std::abort();
  }
  const std::string plain = plain_text(xml);
  // Past the limit the two may differ in where they stop, so only the size check above applies.
  if (plain.size() <= kMaxText && plain != text) {
    std::fprintf(stderr, "docx_fuzz: the reader gives %zu bytes, the rule %zu\n", text.size(), plain.size());
    std::abort();
  }
  return 0;
}
