#include "runtime/textwrap.h"

#include <cstdint>

#include "runtime/errors.h"
#include "runtime/text.h"

namespace vove::ap::tw {
namespace {

// A chunk as the pieces [b, e) of the text.
struct Span {
  std::size_t b, e;
  std::size_t len() const { return e - b; }
};

bool ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Piece classes of the chunking. A single byte of 0x80 or above is a fragment
// of invalid UTF-8: neither a letter nor a word character.
struct Classes {
  const std::vector<std::string>& p;
  long n() const { return static_cast<long>(p.size()); }
  bool is(long i, char c) const { return i >= 0 && i < n() && p[i].size() == 1 && p[i][0] == c; }
  bool space(long i) const { return is(i, ' '); }
  bool letter(long i) const {
    if (i < 0 || i >= n()) return false;
    if (p[i].size() > 1) return true;
    unsigned char c = static_cast<unsigned char>(p[i][0]);
    return ascii_letter(c) || c == '_';
  }
  bool word(long i) const {
    if (i < 0 || i >= n()) return false;
    if (p[i].size() > 1) return true;
    unsigned char c = static_cast<unsigned char>(p[i][0]);
    return ascii_letter(c) || (c >= '0' && c <= '9') || c == '_';
  }
  bool word_punct(long i) const {
    if (word(i)) return true;
    if (i < 0 || i >= n() || p[i].size() != 1) return false;
    switch (p[i][0]) {
      case '!': case '"': case '\'': case '&': case '.': case ',': case '?':
        return true;
      default:
        return false;
    }
  }
  // Length of the run of "-" at i when it is two or more long and a word
  // character follows it, else 0.
  long dash_run_before_word(long i) const {
    long j = i;
    while (is(j, '-')) ++j;
    return j - i >= 2 && word(j) ? j - i : 0;
  }
};

std::vector<Span> chunk_spans(const std::vector<std::string>& pieces) {
  Classes k{pieces};
  std::vector<Span> out;
  long n = k.n();
  for (long i = 0; i < n;) {
    long j;
    if (k.space(i)) {
      j = i;
      while (k.space(j)) ++j;
    } else if (i > 0 && k.is(i, '-') && k.word_punct(i - 1) && k.dash_run_before_word(i)) {
      j = i + k.dash_run_before_word(i);
    } else {
      j = i + 1;
      for (;;) {
        if (k.is(j, '-') && ((k.letter(j - 2) && k.letter(j - 1)) ||
                             (k.letter(j - 3) && k.is(j - 2, '-') && k.letter(j - 1))) &&
            k.letter(j + 1) && (k.letter(j + 2) || (k.is(j + 2, '-') && k.letter(j + 3)))) {
          ++j;  // a compound word breaks after its hyphen
          break;
        }
        if (j == n || k.space(j)) break;
        if (k.word_punct(j - 1) && k.dash_run_before_word(j)) break;
        ++j;
      }
    }
    out.push_back({static_cast<std::size_t>(i), static_cast<std::size_t>(j)});
    i = j;
  }
  return out;
}

std::string text_of(const std::vector<std::string>& pieces, Span s) {
  std::string out;
  for (std::size_t i = s.b; i < s.e; ++i) out += pieces[i];
  return out;
}

bool blank(const std::vector<std::string>& pieces, Span s) { return strip(text_of(pieces, s)).empty(); }

}  // namespace

std::vector<std::string> chunks(const std::string& text) {
  std::vector<std::string> pieces = cps(text);
  std::vector<std::string> out;
  for (Span s : chunk_spans(pieces)) out.push_back(text_of(pieces, s));
  return out;
}

std::vector<std::string> wrap(const std::string& text, int width) {
  // A negative width could fill for ever (an empty cut is neither taken nor
  // dropped); refuse it the way Python does.
  if (width < 0) throw PyErr("ValueError", "invalid width " + std::to_string(width) + " (must be > 0)");
  std::vector<std::string> pieces = cps(text);
  std::vector<Span> stack = chunk_spans(pieces);  // stack[top] is the next chunk
  const std::size_t w = static_cast<std::size_t>(width);
  std::vector<std::string> lines;
  std::size_t top = 0;
  while (top < stack.size()) {
    std::vector<Span> line;
    std::size_t len = 0;
    if (blank(pieces, stack[top]) && !lines.empty()) ++top;
    while (top < stack.size() && len + stack[top].len() <= w) {
      line.push_back(stack[top]);
      len += stack[top].len();
      ++top;
    }
    if (top < stack.size() && stack[top].len() > w) {
      // A word longer than the line: put as much of it as fits, cut after
      // its last hyphen when one stands after some other character.
      Span& c = stack[top];
      std::size_t room = width < 1 ? 1 : w - len;
      std::size_t end = room < c.len() ? room : c.len();
      if (c.len() > room) {
        std::size_t h = room;
        while (h-- > 0)
          if (pieces[c.b + h] == "-") break;
        if (h != static_cast<std::size_t>(-1) && h > 0) {
          for (std::size_t q = 0; q < h; ++q) {
            if (pieces[c.b + q] != "-") {
              end = h + 1;
              break;
            }
          }
        }
      }
      line.push_back({c.b, c.b + end});
      c.b += end;
    }
    if (!line.empty() && blank(pieces, line.back())) line.pop_back();
    if (!line.empty()) {
      std::string out;
      for (Span s : line) out += text_of(pieces, s);
      lines.push_back(std::move(out));
    }
  }
  return lines;
}

}  // namespace vove::ap::tw
