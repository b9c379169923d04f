// Substitution: replacement templates in re.sub's syntax, and the scan that
// replaces matches by a template or by a function of the match.
#include <algorithm>

#include "runtime/re_impl.h"
#include "runtime/text.h"

namespace vove::re {

namespace {

// Builds the substituted string in one left-to-right pass over the subject. subn parses the
// replacement into literal and group items before any search, then gives scan a callback that
// expands them for each match; sub keeps just the string. sub_call parses nothing and appends what
// the caller's function returns. Both routes share scan, which copies the text between matches and
// applies the count.
bool ascii_letter(std::uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(std::uint32_t c) { return c >= '0' && c <= '9'; }

// Replaces successive matches; repl(out, matcher) appends one replacement.
template <typename Repl>
std::string scan(const Regex& re, const std::string& text, int count, Repl&& repl, int* made = nullptr) {
  return with_subject(re, text, [&](auto& m) {
    std::string out;
    out.reserve(text.size());
    std::int64_t pos = 0, last = 0;
    bool no_empty = false;
    int done = 0;
    // A count of zero or less means no limit. pos may equal m.n, so an empty match at the very end
    // is still tried.
    while (!(count > 0 && done >= count) && pos <= m.n) {
      if (!m.search(pos, no_empty)) break;
      const std::int64_t s = m.spans[0], e = m.spans[1];
      out += m.text_of(last, s);
      repl(out, m);
      pos = last = e;
      // After an empty match pos has not moved; without this flag the next search could find the
      // same empty match again, without end.
      no_empty = s == e;
      ++done;
    }
    // With no match last is still 0, so this copies the whole subject.
    out += m.text_of(last, m.n);
    if (made) *made = done;
    return out;
  });
}

}  // namespace

std::vector<TemplateItem> Regex::parse_template(const std::string& repl) const {
  const std::vector<std::uint32_t> cp = to_u32(repl);
  std::vector<TemplateItem> items;
  std::string lit;
  auto flush = [&] {
    if (!lit.empty()) items.push_back(TemplateItem{std::move(lit), -1});
    // A moved-from string has an unspecified value, so it is cleared before reuse.
    lit.clear();
  };
  auto add_group = [&](std::int32_t g) {
    // Pending literal text goes first to keep the order: a\1b becomes "a", group 1, "b".
    flush();
    items.push_back(TemplateItem{"", g});
  };
  std::size_t i = 0;
  while (i < cp.size()) {
    std::uint32_t c = cp[i++];
    if (c != '\\') {
      lit += utf8(c);
      continue;
    }
    if (i >= cp.size()) error("bad escape (end of pattern)");
    std::uint32_t d = cp[i++];
    if (d == '0') {
      std::uint32_t v = 0;
      // Up to two more octal digits: \012 gives 1, then 1 * 8 + 2 = 10, a newline.
      for (int k = 0; k < 2 && i < cp.size() && cp[i] >= '0' && cp[i] <= '7'; ++k) v = v * 8 + (cp[i++] - '0');
      lit += utf8(v);
    } else if (d >= '1' && d <= '9') {
      std::int32_t num = static_cast<std::int32_t>(d - '0');
      // A second digit is always taken, so \10 means group 10; \g<1>0 writes group 1 before a
      // zero.
      if (i < cp.size() && digit(cp[i])) num = num * 10 + static_cast<std::int32_t>(cp[i++] - '0');
      if (num > groups) error("invalid group reference " + std::to_string(num));
      add_group(num);
    } else if (d == 'g') {
      if (i >= cp.size() || cp[i] != '<') error("missing <");
      ++i;
      std::size_t close = i;
      while (close < cp.size() && cp[close] != '>') ++close;
      if (close >= cp.size()) error("missing >, unterminated name");
      std::string name = from_u32(cp, i, close);
      i = close + 1;
      bool numeric = !name.empty();
      for (char ch : name) numeric = numeric && digit(static_cast<unsigned char>(ch));
      if (numeric) {
        // Saturate: any number above the group count is refused alike.
        std::int64_t v = 0;
        // Capping at each digit keeps the product within 64 bits however long the number is.
        for (char ch : name) v = std::min<std::int64_t>(v * 10 + (ch - '0'), INT32_MAX);
        // Zero passes, so \g<0> inserts the whole match, while \0 starts an octal escape.
        if (v > groups) error("invalid group reference " + name);
        add_group(static_cast<std::int32_t>(v));
      } else {
        auto it = names.find(name);
        if (it == names.end()) error("unknown group name '" + name + "'");
        add_group(it->second);
      }
    } else {
      switch (d) {
        case '\\': lit += '\\'; break;
        case 'a': lit += '\a'; break;
        case 'b': lit += '\b'; break;
        case 'f': lit += '\f'; break;
        case 'n': lit += '\n'; break;
        case 'r': lit += '\r'; break;
        case 't': lit += '\t'; break;
        case 'v': lit += '\v'; break;
        default:
          if (ascii_letter(d)) error("bad escape \\" + std::string(1, static_cast<char>(d)));
          // Other characters keep their backslash: \. stays two characters.
          lit += '\\';
          lit += utf8(d);
      }
    }
  }
  flush();
  return items;
}

std::string Regex::sub(const std::string& repl, const std::string& text, int count) const {
  return subn(repl, text, count).first;
}

std::pair<std::string, int> Regex::subn(const std::string& repl, const std::string& text, int count) const {
  const std::vector<TemplateItem> items = parse_template(repl);
  int made = 0;
  std::string out = scan(*this, text, count, [&](std::string& out, const auto& m) {
    for (const TemplateItem& it : items) {
      if (it.group < 0) {
        out += it.literal;
        continue;
      }
      const std::size_t g = static_cast<std::size_t>(it.group);
      // A negative start marks a group that took no part in the match; it adds nothing.
      if (m.spans[2 * g] >= 0) out += m.text_of(m.spans[2 * g], m.spans[2 * g + 1]);
    }
  }, &made);
  return {std::move(out), made};
}

std::string Regex::sub_call(const std::string& text, int count, std::string (*call)(void*, const Match&),
                            void* obj) const {
  return scan(*this, text, count, [&](std::string& out, const auto& m) { out += call(obj, m.result()); });
}

}  // namespace vove::re
