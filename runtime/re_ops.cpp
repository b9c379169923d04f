// Match operations on a compiled expression: anchored match, search, all
// matches, find-all, split, escape and the one-call forms.
#include "runtime/re_impl.h"
#include "runtime/text.h"

namespace vove::re {

std::string Match::group(int n) const {
  if (!matched || n < 0 || static_cast<std::size_t>(n) >= texts.size()) return "";
  return texts[static_cast<std::size_t>(n)];
}

Match Regex::match_at(const std::vector<std::uint32_t>& text, std::size_t pos, bool no_empty, bool must_end) const {
  Matcher m(*this, text);
  if (!m.match_at(static_cast<std::int64_t>(pos), no_empty, must_end)) return {};
  return m.result();
}

Match Regex::search(const std::vector<std::uint32_t>& text, std::size_t start, bool no_empty_at_start) const {
  if (start > text.size()) return {};
  Matcher m(*this, text);
  if (!m.search(static_cast<std::int64_t>(start), no_empty_at_start)) return {};
  return m.result();
}

namespace {

// Walks successive non-overlapping matches; fn sees the matcher after each.
template <typename M, typename Fn>
void each_match(M& m, int limit, Fn&& fn) {
  std::int64_t pos = 0;
  bool no_empty = false;
  int count = 0;
  while (pos <= m.n && (limit < 1 || count < limit)) {
    if (!m.search(pos, no_empty)) break;
    fn();
    ++count;
    no_empty = m.spans[0] == m.spans[1];
    pos = m.spans[1];
  }
}

template <typename M>
std::string group_text(const M& m, std::size_t g) {
  std::int64_t s = m.spans[2 * g];
  return s < 0 ? std::string() : m.text_of(s, m.spans[2 * g + 1]);
}

}  // namespace

std::vector<Match> Regex::finditer(const std::vector<std::uint32_t>& text) const {
  std::vector<Match> out;
  Matcher m(*this, text);
  each_match(m, 0, [&] { out.push_back(m.result()); });
  return out;
}

std::vector<std::string> Regex::findall(const std::string& text) const {
  return with_subject(*this, text, [&](auto& m) {
    std::vector<std::string> out;
    const std::size_t g = groups > 0 ? 1 : 0;
    each_match(m, 0, [&] { out.push_back(group_text(m, g)); });
    return out;
  });
}

std::vector<std::vector<std::string>> Regex::findall_groups(const std::string& text) const {
  return with_subject(*this, text, [&](auto& m) {
    std::vector<std::vector<std::string>> out;
    each_match(m, 0, [&] {
      std::vector<std::string> row;
      row.reserve(static_cast<std::size_t>(groups));
      for (std::size_t g = 1; g <= static_cast<std::size_t>(groups); ++g) row.push_back(group_text(m, g));
      out.push_back(std::move(row));
    });
    return out;
  });
}

std::vector<std::string> Regex::split(const std::string& text, int maxsplit) const {
  return with_subject(*this, text, [&](auto& m) {
    std::vector<std::string> pieces;
    std::int64_t last = 0;
    each_match(m, maxsplit, [&] {
      pieces.push_back(m.text_of(last, m.spans[0]));
      for (std::size_t g = 1; g <= static_cast<std::size_t>(groups); ++g) pieces.push_back(group_text(m, g));
      last = m.spans[1];
    });
    pieces.push_back(m.text_of(last, m.n));
    return pieces;
  });
}

std::string escape(const std::string& text) {
  static const std::string special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// The one-call forms match the text in its narrowest form; the spans and
// texts are those of the decoded code points either way.
Match match(const std::string& pattern, const std::string& text, int flags) {
  return with_subject(compile(pattern, flags), text,
                      [](auto& m) { return m.match_at(0, false, false) ? m.result() : Match{}; });
}

Match fullmatch(const std::string& pattern, const std::string& text, int flags) {
  return with_subject(compile(pattern, flags), text,
                      [](auto& m) { return m.match_at(0, false, true) ? m.result() : Match{}; });
}

Match search(const std::string& pattern, const std::string& text, int flags) {
  return with_subject(compile(pattern, flags), text, [](auto& m) { return m.search(0, false) ? m.result() : Match{}; });
}

}  // namespace vove::re
