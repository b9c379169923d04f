// The scanning loop of the HTML tokenizer: buffering, character data,
// comments, declarations, processing instructions and raw-text mode. Tags
// themselves are read in html_tags.cpp. Plain byte searches throughout, so
// the cost stays linear in the input.
#include <cstring>

#include "runtime/html.h"
#include "runtime/text.h"

namespace vove::htmlp {
namespace {

bool ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
// UTF-8 continuation bytes have the form 10xxxxxx. updatepos leaves them out of the column, so a
// multi-byte character counts once.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bounds are tested first because s.size() - i would wrap for an i past the end, and compare
// would throw. A literal cut off by the end of the buffer does not match.
bool starts_at(const std::string& s, std::size_t i, const char* lit) {
  std::size_t len = std::strlen(lit);
  return i <= s.size() && s.size() - i >= len && s.compare(i, len, lit) == 0;
}

}  // namespace

HTMLParser::~HTMLParser() = default;

void HTMLParser::handle_starttag(const std::string&, const std::vector<Attr>&) {}
// By default a self-closed tag is reported as a start followed by an end. parse_starttag does not
// enter raw-text mode on this path, so the text after a self-closed script element is still
// tokenized as markup.
void HTMLParser::handle_startendtag(const std::string& tag, const std::vector<Attr>& attrs) {
  handle_starttag(tag, attrs);
  handle_endtag(tag);
}
void HTMLParser::handle_endtag(const std::string&) {}
void HTMLParser::handle_data(const std::string&) {}
void HTMLParser::handle_comment(const std::string&) {}
void HTMLParser::handle_decl(const std::string&) {}
void HTMLParser::handle_pi(const std::string&) {}
void HTMLParser::unknown_decl(const std::string&) {}

void HTMLParser::feed(const std::string& chunk) {
  pending_len += chunk.size();
  // A construct that cannot be completed yet is rescanned only once the
  // input has grown by as much again, so small chunks behind it stay linear.
  if (pending_len < parse_threshold) {
    pending.push_back(chunk);
    return;
  }
  if (pending.empty()) {
    rawdata += chunk;
  } else {
    pending.push_back(chunk);
    for (const std::string& p : pending) rawdata += p;
    pending.clear();
  }
  pending_len = 0;
  std::size_t before = rawdata.size();
  goahead(false);
  // If the scan consumed anything, the next non-empty chunk is parsed at once. If it consumed
  // nothing, as many new bytes must arrive as are already held: with 1000 bytes stuck, the next
  // scan happens at 2000 or more.
  parse_threshold = rawdata.size() < before ? 1 : rawdata.size();
}

void HTMLParser::close() {
  // feed may have returned with chunks still queued below the threshold, so they have to join
  // rawdata before the final scan.
  for (const std::string& p : pending) rawdata += p;
  pending.clear();
  pending_len = 0;
  goahead(true);
}

void HTMLParser::data(std::size_t i, std::size_t j) {
  std::string text = rawdata.substr(i, j - i);
  if (escapable)
    handle_data(html_unescape(text));
  else
    handle_data(text);
}

// Moves lineno and offset over the bytes [i, j) and returns j, so a caller can advance its own
// index in the same statement. Each consumed span must pass through here once and in order. A
// newline restarts the column: for "ab\ncd" the line goes up by one and offset becomes 2, whatever
// it was before.
std::size_t HTMLParser::updatepos(std::size_t i, std::size_t j) {
  if (i >= j) return j;
  std::size_t lines = 0, last_nl = NONE;
  for (std::size_t p = i; p < j; ++p) {
    if (rawdata[p] == '\n') {
      ++lines;
      last_nl = p;
    }
  }
  std::size_t from = i;
  if (lines) {
    lineno += static_cast<std::int32_t>(lines);
    offset = 0;
    from = last_nl + 1;
  }
  std::int32_t count = 0;
  for (std::size_t p = from; p < j; ++p)
    if (!continuation(static_cast<unsigned char>(rawdata[p]))) ++count;
  offset += count;
  return j;
}

// Finds where the raw text starting at i stops: the index of the "</" of the matching end tag, or
// NONE if none can be confirmed yet.
std::size_t HTMLParser::find_cdata_end(std::size_t i) const {
  const std::size_t n = rawdata.size();
  // Nothing closes plaintext, so the whole rest of the buffer is its content.
  if (cdata_elem == "plaintext") return n;
  const std::size_t len = cdata_elem.size();
  for (std::size_t p = rawdata.find("</", i); p != std::string::npos; p = rawdata.find("</", p + 1)) {
    if (n - p < 2 + len + 1) return NONE;  // the name and a delimiter cannot fit any more
    bool same = true;
    // Only the input side is folded, because set_cdata_mode has already stored the name in lower
    // case.
    for (std::size_t k = 0; k < len && same; ++k)
      same = ascii_lower(static_cast<unsigned char>(rawdata[p + 2 + k])) ==
             static_cast<unsigned char>(cdata_elem[k]);
    if (!same) continue;
    char d = rawdata[p + 2 + len];
    // Without the delimiter test, "</scripts>" would end a script element.
    if (d == '\t' || d == '\n' || d == '\f' || d == '\r' || d == ' ' || d == '/' || d == '>') return p;
  }
  return NONE;
}

void HTMLParser::set_cdata_mode(const std::string& elem, bool escapable_text) {
  cdata_elem = lower(elem);
  escapable = escapable_text;
}

// An empty cdata_elem is what goahead takes as ordinary markup mode, and ordinary text has its
// references converted, so both fields must be reset together.
void HTMLParser::clear_cdata_mode() {
  cdata_elem.clear();
  escapable = true;
}

std::size_t HTMLParser::parse_comment(std::size_t i) {
  const std::size_t n = rawdata.size();
  std::size_t p, end;
  // A '>' or "->" directly after the opener closes the comment at once with empty text. The
  // general search below starts past the opener's dashes and would run on to a later terminator.
  if (i + 4 < n && rawdata[i + 4] == '>') {
    p = i + 4;
    end = i + 5;
  } else if (i + 5 < n && rawdata[i + 4] == '-' && rawdata[i + 5] == '>') {
    p = i + 4;
    end = i + 6;
  } else {
    p = rawdata.find("--", i + 4);
    // Stepping by one byte instead of two lets dashes overlap. With three dashes before '>', the
    // first pair fails, the second matches, and one dash stays in the comment text.
    for (;; p = rawdata.find("--", p + 1)) {
      if (p == std::string::npos) return NONE;
      if (p + 2 < n && rawdata[p + 2] == '>') {
        end = p + 3;
        break;
      }
      if (p + 3 < n && rawdata[p + 2] == '!' && rawdata[p + 3] == '>') {
        end = p + 4;
        break;
      }
    }
  }
  handle_comment(rawdata.substr(i + 4, p - (i + 4)));
  return end;
}

std::size_t HTMLParser::parse_pi(std::size_t i) {
  if (i + 2 >= rawdata.size()) return NONE;
  // The first '>' ends the instruction, so a question mark before it belongs to the reported text:
  // "<?xml?>" yields "xml?".
  std::size_t gt = rawdata.find('>', i + 2);
  if (gt == std::string::npos) return NONE;
  handle_pi(rawdata.substr(i + 2, gt - (i + 2)));
  return gt + 1;
}

// Serves both "<!" and "</" openers. Each is two bytes long, which is why the text starts at i +
// 2.
std::size_t HTMLParser::parse_bogus_comment(std::size_t i) {
  if (i + 2 >= rawdata.size()) return NONE;
  std::size_t gt = rawdata.find('>', i + 2);
  if (gt == std::string::npos) return NONE;
  handle_comment(rawdata.substr(i + 2, gt - (i + 2)));
  return gt + 1;
}

bool HTMLParser::doctype_at(std::size_t i) const {
  static const char kDoctype[] = "<!doctype";
  if (i > rawdata.size() || rawdata.size() - i < 9) return false;
  for (std::size_t k = 0; k < 9; ++k)
    if (ascii_lower(static_cast<unsigned char>(rawdata[i + k])) != static_cast<unsigned char>(kDoctype[k]))
      return false;
  return true;
}

std::size_t HTMLParser::parse_html_declaration(std::size_t i) {
  if (starts_at(rawdata, i, "<!--")) return parse_comment(i);
  // With support_cdata off, such a section falls through to the bogus comment, which ends at the
  // first '>' rather than at "]]>". When it is on, the reported text keeps its "CDATA[" prefix,
  // since it starts at i + 3.
  if (support_cdata && starts_at(rawdata, i, "<![CDATA[")) {
    std::size_t j = rawdata.find("]]>", i + 9);
    if (j == std::string::npos) return NONE;
    unknown_decl(rawdata.substr(i + 3, j - (i + 3)));
    return j + 3;
  }
  if (doctype_at(i)) {
    std::size_t gt = rawdata.find('>', i + 9);
    if (gt == std::string::npos) return NONE;
    handle_decl(rawdata.substr(i + 2, gt - (i + 2)));
    return gt + 1;
  }
  return parse_bogus_comment(i);
}

// Consumes rawdata from the front, with i marking the first byte not yet reported. A parse
// function returns the index after its construct, or NONE without having called a handler, so an
// incomplete construct can be read again from its start on a later call.
void HTMLParser::goahead(bool end) {
  const std::size_t n = rawdata.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t j;
    if (!cdata_elem.empty()) {
      j = find_cdata_end(i);
      if (j == NONE) break;
    } else {
      j = rawdata.find('<', i);
      if (j == std::string::npos) {
        // A character reference may be cut in half at the end of the input:
        // keep a trailing "&..." that nothing has ended yet for more text.
        std::size_t amp = rawdata.rfind('&');
        // The wait is limited to an ampersand in the last 34 bytes: with n = 100, one at index 66
        // or later holds the text back. The break then keeps the whole run from i, not just the
        // reference, and at the end of input the final flush reports it.
        std::size_t low = n > 34 ? n - 34 : 0;
        if (low < i) low = i;
        if (amp != std::string::npos && amp >= low &&
            rawdata.find_first_of("\t\n\r\f ;", amp) == std::string::npos)
          break;
        j = n;
      }
    }
    // The handler runs before updatepos, so during the call lineno and offset still describe where
    // the text begins.
    if (i < j) data(i, j);
    i = updatepos(i, j);
    if (i == n) break;

    std::size_t k;
    const unsigned char next = i + 1 < n ? static_cast<unsigned char>(rawdata[i + 1]) : 0;
    if (i + 1 < n && ascii_alpha(next)) {
      k = parse_starttag(i);
    } else if (starts_at(rawdata, i, "</")) {
      k = parse_endtag(i);
    } else if (starts_at(rawdata, i, "<!--")) {
      k = parse_comment(i);
    } else if (starts_at(rawdata, i, "<?")) {
      k = parse_pi(i);
    } else if (starts_at(rawdata, i, "<!")) {
      k = parse_html_declaration(i);
    } else if (i + 1 < n || end) {
      // A '<' that opens no markup is text by itself: "a < b" arrives as "a ", "<" and " b". A '<'
      // as the last byte waits for more input unless this is the final scan.
      handle_data("<");
      k = i + 1;
    } else {
      break;
    }
    if (k == NONE) {
      if (!end) break;
      // The input is complete: flush the unfinished construct.
      if (i + 1 < n && ascii_alpha(next)) {
        // an unfinished start tag is dropped
      } else if (starts_at(rawdata, i, "</")) {
        // A bare "</" is text, and one followed by a non-letter is a comment. With a letter after
        // it, it is an unfinished end tag and is dropped without a call.
        if (i + 2 == n)
          handle_data("</");
        else if (!ascii_alpha(static_cast<unsigned char>(rawdata[i + 2])))
          handle_comment(rawdata.substr(i + 2));
      } else if (starts_at(rawdata, i, "<!--")) {
        std::size_t stop = n;
        // "--" must be tried before "-", or an unfinished comment ending in two dashes would keep
        // one of them. The length test below stops a suffix from reaching back into the dashes of
        // the opener.
        for (const char* suffix : {"--!", "--", "-"}) {
          std::size_t len = std::strlen(suffix);
          if (n - (i + 4) >= len && rawdata.compare(n - len, len, suffix) == 0) {
            stop = n - len;
            break;
          }
        }
        handle_comment(rawdata.substr(i + 4, stop - (i + 4)));
      } else if (support_cdata && starts_at(rawdata, i, "<![CDATA[")) {
        unknown_decl(rawdata.substr(i + 3));
      } else if (doctype_at(i)) {
        handle_decl(rawdata.substr(i + 2));
      } else if (starts_at(rawdata, i, "<!")) {
        handle_comment(rawdata.substr(i + 2));
      } else if (starts_at(rawdata, i, "<?")) {
        handle_pi(rawdata.substr(i + 2));
      }
      k = n;
    }
    i = updatepos(i, k);
  }
  // What remains here at the end of input is raw text without its end tag, or text held back for a
  // possible reference. data() still applies the current escapable setting.
  if (end && i < n) {
    data(i, n);
    i = updatepos(i, n);
  }
  // Indices into rawdata hold for one scan only, so the consumed prefix goes last. On a final scan
  // i equals n here and the buffer ends up empty.
  rawdata.erase(0, i);
}

}  // namespace vove::htmlp
