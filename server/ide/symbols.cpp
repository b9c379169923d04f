// "index": a map of a whole project in one answer: every file with its size
// and, for source files of the known languages, their lines, declared symbols
// and dependencies. A line-by-line outline with the rules of symbol_rules.cpp,
// not a parser; fixed limits bound the work on large projects.
#include <fcntl.h>
#include <sys/stat.h>

#include <unordered_set>

#include "server/http.h"
#include "server/ide/ide.h"
#include "server/ide/symbols.h"
#include "server/json.h"

namespace {

constexpr size_t kMaxFiles = 4000;
constexpr size_t kLineBudget = 120000;
constexpr size_t kMaxFileBytes = 786432;
constexpr size_t kMaxLine = 8000;
constexpr size_t kMaxSymbolLine = 600;
constexpr size_t kMaxSymbols = 300;
constexpr size_t kMaxDeps = 120;
constexpr size_t kMatchesPerDepRule = 24;

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The symbol that the first matching rule names in one line, if any.
bool line_symbol(const LangRules& rules, bool python, bool c_file, std::string_view line, std::string_view text,
                 RxMatcher& m, IndexSymbol& sym) {
  for (const SymRule& rule : rules.symbols) {
    if (rule.needle[0] != '\0' && text.find(rule.needle) == std::string_view::npos) continue;
    // A rule that runs into the matcher's step limit on a line counts as not
    // matching it; the rules are fixed and the lines short, so that costs at
    // most one symbol, never the request.
    if (m.search(rule.pattern, text) != RxResult::Match) continue;
    std::string kind = rule.kind;
    std::string name;
    if (kind == "route") {
      name = upper_ascii(m.group(text, 1)) + " " + std::string(m.group(text, 2));
    } else if (python && kind == "function") {
      name = m.group(text, 2);
      if (!m.group(text, 1).empty()) kind = "method";
    } else {
      name = m.group(text, 1);
    }
    if (c_file && kind == "function") {
      // Control statements at column 0 look like definitions to the pattern;
      // indented lines are calls or declarations inside a body.
      size_t colon = name.rfind(':');
      std::string_view last = colon == std::string::npos ? std::string_view(name)
                                                         : std::string_view(name).substr(colon + 1);
      if (cpp_keyword_name(last) || line[0] == ' ' || line[0] == '\t') continue;
    }
    sym.kind = std::move(kind);
    sym.name = std::move(name);
    return true;
  }
  return false;
}

void line_deps(const LangRules& rules, std::string_view text, RxMatcher& m, std::unordered_set<std::string>& seen,
               FileOutline& out) {
  for (const DepRule& rule : rules.deps) {
    size_t pos = 0;
    for (size_t found = 0; found < kMatchesPerDepRule && pos <= text.size(); ++found) {
      if (m.search(rule.pattern, text, pos) != RxResult::Match) break;
      std::string_view dep = m.group(text, 1);
      if (!dep.empty() && seen.emplace(dep).second && out.deps.size() < kMaxDeps) out.deps.emplace_back(dep);
      size_t s = m.start(0), e = m.end(0);
      pos = e > s ? e : s + 1;
    }
  }
}

}  // namespace

std::string index_extension(std::string_view rel) {
  size_t slash = rel.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  std::string ext(name.substr(dot));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

void outline_file(const LangRules& rules, std::string_view content, size_t& budget, RxMatcher& matcher,
                  FileOutline& out) {
  const std::string_view set_name = rules.name;
  const bool python = set_name == "python";
  const bool c_file = set_name == "c/c++";
  std::unordered_set<std::string> seen;
  const size_t n = content.size();
  size_t start = 0;
  while (start < n) {
    if (budget == 0) break;
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = n;
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    ++out.lines;
    --budget;
    if (line.empty() || line.size() > kMaxLine) continue;
    // A CRLF file keeps its CR in the line, but the rules ending in "$" or
    // ".*" would then miss every line of it: they see the line without it.
    std::string_view text = line;
    if (text.back() == '\r') text.remove_suffix(1);
    if (!rules.symbols.empty() && line.size() <= kMaxSymbolLine && out.symbols.size() < kMaxSymbols) {
      IndexSymbol sym;
      if (line_symbol(rules, python, c_file, line, text, matcher, sym)) {
        sym.line = out.lines;
        out.symbols.push_back(std::move(sym));
      }
    }
    line_deps(rules, text, matcher, seen, out);
  }
}

void ide_index(int sock, const std::string& dir) {
  size_t budget = kLineBudget;
  JsonArray files;
  JsonObject languages;
  double total_bytes = 0, total_lines = 0, total_symbols = 0;
  RxMatcher matcher;
  std::string content;
  walk_project_files(dir, kMaxFiles, [&](const WalkFile& f) {
    struct stat st;
    if (fstatat(f.dir_fd, f.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    const double size = static_cast<double>(st.st_size);
    const LangRules* rules = index_rules_for(index_extension(f.rel));
    Json record{JsonObject{}};
    record["path"] = f.rel;
    record["bytes"] = size;
    total_bytes += size;
    if (!rules) {
      files.push_back(std::move(record));
      return true;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes || budget == 0) {
      record["lang"] = rules->name;
      files.push_back(std::move(record));
      return true;
    }
    if (!read_walk_file(f.dir_fd, f.name, kMaxFileBytes, content) || is_binary_blob(content)) {
      files.push_back(std::move(record));
      return true;
    }
    FileOutline outline;
    outline_file(*rules, content, budget, matcher, outline);
    JsonArray symbols;
    symbols.reserve(outline.symbols.size());
    for (IndexSymbol& s : outline.symbols) {
      Json sym{JsonObject{}};
      sym["k"] = std::move(s.kind);
      sym["n"] = std::move(s.name);
      sym["l"] = static_cast<double>(s.line);
      symbols.push_back(std::move(sym));
    }
    JsonArray deps;
    deps.reserve(outline.deps.size());
    for (std::string& d : outline.deps) deps.emplace_back(std::move(d));
    const double lines = static_cast<double>(outline.lines);
    total_lines += lines;
    total_symbols += static_cast<double>(symbols.size());
    Json& lang_lines = languages[rules->name];
    lang_lines = Json(lang_lines.number_or(0) + lines);
    record["lang"] = rules->name;
    record["lines"] = lines;
    record["symbols"] = std::move(symbols);
    record["deps"] = std::move(deps);
    files.push_back(std::move(record));
    return true;
  });

  Json answer{JsonObject{}};
  answer["bytes"] = total_bytes;
  answer["files"] = std::move(files);
  answer["languages"] = std::move(languages);
  answer["lines"] = total_lines;
  answer["symbols"] = total_symbols;
  answer["truncated"] = budget == 0;
  send_json(sock, 200, answer);
}
