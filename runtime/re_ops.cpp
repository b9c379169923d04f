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
template <typename Fn>
void each_match(Matcher& m, std::int64_t n, int limit, Fn&& fn) {
  std::int64_t pos = 0;
  bool no_empty = false;
  int count = 0;
  while (pos <= n && (limit < 1 || count < limit)) {
    if (!m.search(pos, no_empty)) break;
    fn();
    ++count;
    no_empty = m.spans[0] == m.spans[1];
    pos = m.spans[1];
  }
}

std::string group_text(const std::vector<std::uint32_t>& cps, const Matcher& m, std::size_t g) {
  std::int64_t s = m.spans[2 * g];
  if (s < 0) return "";
  return from_u32(cps, static_cast<std::uint64_t>(s), static_cast<std::uint64_t>(m.spans[2 * g + 1]));
}

}  // namespace

std::vector<Match> Regex::finditer(const std::vector<std::uint32_t>& text) const {
  std::vector<Match> out;
  Matcher m(*this, text);
  each_match(m, static_cast<std::int64_t>(text.size()), 0, [&] { out.push_back(m.result()); });
  return out;
}

std::vector<std::string> Regex::findall(const std::string& text) const {
  std::vector<std::uint32_t> cps = to_u32(text);
  std::vector<std::string> out;
  Matcher m(*this, cps);
  const std::size_t g = groups > 0 ? 1 : 0;
  each_match(m, static_cast<std::int64_t>(cps.size()), 0, [&] { out.push_back(group_text(cps, m, g)); });
  return out;
}

std::vector<std::vector<std::string>> Regex::findall_groups(const std::string& text) const {
  std::vector<std::uint32_t> cps = to_u32(text);
  std::vector<std::vector<std::string>> out;
  Matcher m(*this, cps);
  each_match(m, static_cast<std::int64_t>(cps.size()), 0, [&] {
    std::vector<std::string> row;
    row.reserve(static_cast<std::size_t>(groups));
    for (std::size_t g = 1; g <= static_cast<std::size_t>(groups); ++g) row.push_back(group_text(cps, m, g));
    out.push_back(std::move(row));
  });
  return out;
}

std::vector<std::string> Regex::split(const std::string& text, int maxsplit) const {
  std::vector<std::uint32_t> cps = to_u32(text);
  std::vector<std::string> pieces;
  Matcher m(*this, cps);
  std::int64_t last = 0;
  each_match(m, static_cast<std::int64_t>(cps.size()), maxsplit, [&] {
    pieces.push_back(from_u32(cps, static_cast<std::uint64_t>(last), static_cast<std::uint64_t>(m.spans[0])));
    for (std::size_t g = 1; g <= static_cast<std::size_t>(groups); ++g) pieces.push_back(group_text(cps, m, g));
    last = m.spans[1];
  });
  pieces.push_back(from_u32(cps, static_cast<std::uint64_t>(last)));
  return pieces;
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

Match match(const std::string& pattern, const std::string& text, int flags) {
  const Regex& re = compile(pattern, flags);
  return re.match_at(to_u32(text), 0, false, false);
}

Match fullmatch(const std::string& pattern, const std::string& text, int flags) {
  const Regex& re = compile(pattern, flags);
  return re.match_at(to_u32(text), 0, false, true);
}

Match search(const std::string& pattern, const std::string& text, int flags) {
  const Regex& re = compile(pattern, flags);
  return re.search(to_u32(text), 0, false);
}

}  // namespace vove::re
