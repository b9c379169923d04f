// What the project and the user's machine offer the agent: rule files,
// skills, custom sub-agents and coding command lines, as the extensions'
// scan route finds them, with their front matter read. Documents come from
// the project and from installed packs, so their front matter is read by a
// scanner that takes linear time on any line, never by a recursive matcher.
#include <algorithm>

#include "server/base/base.h"
#include "server/engine/tools.h"

namespace eng {

namespace {

constexpr int kScanLimitMs = 20000;

bool key_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A header line "key: value" read as the whole-line pattern
// ^([A-Za-z0-9_-]+)\s*:\s*(.*)$ would: false when the line is not one.
bool key_line(std::string_view line, std::string& key, std::string& value) {
  size_t i = 0;
  while (i < line.size() && key_byte(line[i])) ++i;
  if (i == 0) return false;
  size_t k = i;
  while (k < line.size() && space_byte(line[k])) ++k;
  if (k >= line.size() || line[k] != ':') return false;
  ++k;
  while (k < line.size() && space_byte(line[k])) ++k;
  // "." does not pass a carriage return, so a line holding one further on
  // is no entry.
  if (line.find('\r', k) != std::string_view::npos) return false;
  key = lower(std::string(line.substr(0, i)));
  value = trim(std::string(line.substr(k)));
  return true;
}

bool block_marker(const std::string& v) {
  return v == "|" || v == ">" || v == "|-" || v == ">-" || v == "|+" || v == ">+";
}

int scope_rank(const std::string& scope) { return scope == "global" ? 1 : scope == "user" ? 2 : 0; }

void keep_first_of_each_name(std::vector<Doc>& docs) {
  std::stable_sort(docs.begin(), docs.end(),
                   [](const Doc& a, const Doc& b) { return scope_rank(a.scope) < scope_rank(b.scope); });
  std::set<std::string> seen;
  std::vector<Doc> kept;
  for (Doc& d : docs)
    if (seen.insert(lower(d.name)).second) kept.push_back(std::move(d));
  docs = std::move(kept);
}

}  // namespace

std::pair<std::map<std::string, std::string>, std::string> frontmatter(const std::string& text) {
  std::map<std::string, std::string> fm;
  if (text.size() < 7 || text.compare(0, 3, "---") != 0) return {fm, text};
  const size_t close = text.find("\n---", 3);
  if (close == std::string::npos) return {fm, text};

  std::vector<std::string_view> lines;
  std::string_view header(text.data() + 3, close - 3);
  for (size_t start = 0;;) {
    size_t lf = header.find('\n', start);
    std::string_view line = header.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  std::string key, value;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!key_line(lines[i], key, value)) continue;
    if (block_marker(value)) {
      value.clear();
      while (i + 1 < lines.size()) {
        std::string_view next = lines[i + 1];
        if (!next.empty() && next[0] != ' ' && next[0] != '\t') break;
        ++i;
        std::string piece = trim(std::string(next));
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
  std::string body = lf == std::string::npos ? std::string() : text.substr(lf + 1);
  return {fm, body};
}

std::string stem_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const char* ext : {".md", ".mdc", ".toml"}) {
    const size_t n = std::char_traits<char>::length(ext);
    if (name.size() > n && lower(name.substr(name.size() - n)) == ext) return name.substr(0, name.size() - n);
  }
  return name;
}

Scan scan_project(const std::string& project) {
  CallResult r = call("/api/dev/scan", obj({{"project", project}}), nullptr, nullptr, kScanLimitMs);
  if (r.status < 200 || r.status > 299) return Scan{};
  return scan_of(r.json);
}

Scan scan_of(const Json& reply) {
  Scan scan;
  if (const Json* files = reply.get("files"); files && files->is_array()) {
    std::map<std::string, bool> enabled;
    for (const Json& f : files->as_array()) {
      if (get_string(f, "kind") != "plugin-state") continue;
      auto state = try_parse(get_string(f, "content"));
      if (!state || !state->is_object()) continue;
      for (const auto& [name, on] : state->as_object())
        if (on.is_bool()) enabled[name] = on.as_bool();
    }
    for (const Json& f : files->as_array()) {
      Doc d;
      d.scope = get_string(f, "scope");
      d.path = get_string(f, "path");
      d.owner = get_string(f, "owner");
      const std::string kind = get_string(f, "kind");
      const std::string content = get_string(f, "content");
      if (!d.owner.empty()) {
        auto st = enabled.find(d.owner);
        if (st != enabled.end() && !st->second) continue;
      }
      if (kind != "skill" && kind != "agent" && kind != "rule") continue;
      auto [fm, body] = frontmatter(content);
      d.body = std::move(body);
      if (kind == "rule") {
        scan.rules.push_back(std::move(d));
        continue;
      }
      std::string derived;
      if (kind == "skill") {
        const size_t slash = d.path.rfind('/');
        if (slash == std::string::npos) {
          derived = stem_of(d.path);
        } else {
          const std::string folder = d.path.substr(0, slash);
          const size_t up = folder.rfind('/');
          derived = up == std::string::npos ? folder : folder.substr(up + 1);
        }
      } else {
        derived = stem_of(d.path);
      }
      auto name = fm.find("name");
      d.name = name != fm.end() ? name->second : derived;
      auto desc = fm.find("description");
      d.description = desc != fm.end() ? desc->second : clip(one_line(d.body), kind == "skill" ? 160 : 140);
      if (kind == "skill") {
        d.files = json_strings(f.get("files"));
        scan.skills.push_back(std::move(d));
      } else {
        scan.agents.push_back(std::move(d));
      }
    }
    keep_first_of_each_name(scan.skills);
    keep_first_of_each_name(scan.agents);
  }
  if (const Json* clis = reply.get("agents_cli"); clis && clis->is_array())
    for (const Json& c : clis->as_array()) scan.clis.emplace_back(get_string(c, "bin"), get_string(c, "name"));
  return scan;
}

}  // namespace eng
