// Fuzzes the front matter reader of agent documents (rules, skills and
// agents from a project or an installed pack) and the name taken from a
// document's path. The first byte's top bit grows the input: the rest is
// then an opening, a unit and a closing, split at NUL bytes, made into
// "---" + opening + the unit repeated to 300,000 bytes (the scan's cap per
// file) + closing. A small document is also read by the plain form of the
// reader, a whole-line regular expression per header line, which the
// reader must agree with.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "server/base/base.h"
#include "server/engine/tools.h"

namespace {

constexpr size_t kFileCap = 300000;

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "frontmatter: %s\n", why);
  std::abort();
}

bool block_marker(const std::string& v) {
  return v == "|" || v == ">" || v == "|-" || v == ">-" || v == "|+" || v == ">+";
}

// The reader as its rules are written, one std::regex match per line; the
// recursive matcher is kept to short lines.
std::optional<std::pair<std::map<std::string, std::string>, std::string>> plain_frontmatter(const std::string& text) {
  std::map<std::string, std::string> fm;
  if (text.size() < 7 || text.compare(0, 3, "---") != 0) return std::make_pair(fm, text);
  const size_t close = text.find("\n---", 3);
  if (close == std::string::npos) return std::make_pair(fm, text);
  std::vector<std::string> lines;
  const std::string header = text.substr(3, close - 3);
  for (size_t start = 0;;) {
    const size_t lf = header.find('\n', start);
    std::string line = header.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 200) return std::nullopt;
    lines.push_back(line);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  static const std::regex key_line("^([A-Za-z0-9_-]+)\\s*:\\s*(.*)$", std::regex::ECMAScript);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, key_line)) continue;
    std::string key = m[1].str();
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = trim(m[2].str());
    if (block_marker(value)) {
      value.clear();
      while (i + 1 < lines.size()) {
        const std::string& next = lines[i + 1];
        if (!next.empty() && next[0] != ' ' && next[0] != '\t') break;
        ++i;
        const std::string piece = trim(next);
        if (piece.empty()) continue;
        if (!value.empty()) value += ' ';
        value += piece;
      }
    }
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    fm[key] = value;
  }
  const size_t lf = text.find('\n', close + 4);
  return std::make_pair(fm, lf == std::string::npos ? std::string() : text.substr(lf + 1));
}

std::string grown(const std::string& rest) {
  const size_t a = rest.find('\0');
  const size_t b = a == std::string::npos ? a : rest.find('\0', a + 1);
  const std::string opening = rest.substr(0, a);
  const std::string unit = a == std::string::npos ? std::string() : rest.substr(a + 1, b == std::string::npos ? b : b - a - 1);
  const std::string closing = b == std::string::npos ? std::string() : rest.substr(b + 1);
  std::string text = "---" + opening;
  if (!unit.empty())
    while (text.size() + unit.size() + closing.size() <= kFileCap) text += unit;
  return text + closing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kFileCap + 1) return 0;
  const bool grow = (data[0] & 0x80) != 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (grow) text = grown(text);
  const auto [fm, body] = eng::frontmatter(text);
  if (body.size() > text.size()) fail("a body longer than the document");
  if (text.compare(text.size() - body.size(), body.size(), body) != 0) fail("a body that does not end the document");
  for (const auto& [key, value] : fm) {
    if (key.empty()) fail("an empty key");
    for (char c : key)
      if (c >= 'A' && c <= 'Z') fail("a key that is not lower case");
  }
  if (!grow && text.size() <= 4000) {
    const auto want = plain_frontmatter(text);
    if (want && (want->first != fm || want->second != body)) fail("the reader differs from its plain form");
  }
  // The name taken from a path: never longer than the path's last part.
  const std::string stem = eng::stem_of(text.substr(0, 300));
  if (stem.size() > 300) fail("a stem longer than the path");
  return 0;
}
