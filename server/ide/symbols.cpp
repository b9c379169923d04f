// "index": a map of a whole project in one answer: every file with its size
// and, for source files of the known languages, their lines, declared symbols
// and dependencies. A line-by-line outline with the rules of symbol_rules.cpp,
// not a parser; fixed limits bound the work on large projects.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_set>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/ide/symbols.h"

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
    if (rule.needle[0] != '\0' && text.find(rule.needle) == std::string_view::npos) continue;
    size_t pos = 0;
    for (size_t found = 0; found < kMatchesPerDepRule && pos <= text.size(); ++found) {
      if (m.search(rule.pattern, text, pos) != RxResult::Match) break;
      std::string_view dep = m.group(text, 1);
      if (!dep.empty() && seen.emplace(dep).second && out.deps.size() < kMaxDeps) {
        out.deps.emplace_back(dep);
        out.dep_lines.push_back(out.lines);
      }
      size_t s = m.start(0), e = m.end(0);
      pos = e > s ? e : s + 1;
    }
  }
}

// What one worker keeps between files.
struct IndexWorker {
  RxMatcher matcher;
  std::string content;
};

// The three forms a file's record takes: path and bytes, with the language
// when it has one (not a source file, too large, or the budget is spent);
// path and bytes only (a source file that cannot be read or is binary); and
// the whole outline.
enum class RecordForm { Listed, Plain, Full };

// One file of the index as the workers leave it: its outline (when it was
// read) and its record in the form the line budget left by the files before
// it most likely gives; the caller makes it again in walk order when not.
struct IndexFile : WalkResult {
  const LangRules* rules = nullptr;
  uint64_t size = 0;
  bool read = false;  // read whole, not binary, outlined
  FileOutline outline;
  std::string rel;
  RecordForm form = RecordForm::Listed;
  std::string record;
};

RecordForm record_form(const IndexFile& f, bool budget_left) {
  if (!f.rules || f.size > kMaxFileBytes || !budget_left) return RecordForm::Listed;
  return f.read ? RecordForm::Full : RecordForm::Plain;
}

void append_string(std::string& out, const std::string& s) { json_escape_to(s, out); }

// The record dump_json writes for one file, keys in byte order:
// bytes, deps, lang, lines, path, symbols.
void record_json(const std::string& rel, uint64_t size, const LangRules* rules, const FileOutline* outline,
                 std::string& out) {
  out += "{\"bytes\":";
  dump_json_to(Json(static_cast<double>(size)), out);
  if (outline) {
    out += ",\"deps\":[";
    for (size_t i = 0; i < outline->deps.size(); ++i) {
      if (i) out += ',';
      append_string(out, outline->deps[i]);
    }
    out += ']';
  }
  if (rules) {
    out += ",\"lang\":";
    append_string(out, rules->name);
  }
  if (outline) {
    out += ",\"lines\":";
    dump_json_to(Json(static_cast<double>(outline->lines)), out);
  }
  out += ",\"path\":";
  append_string(out, rel);
  if (outline) {
    out += ",\"symbols\":[";
    for (size_t i = 0; i < outline->symbols.size(); ++i) {
      const IndexSymbol& s = outline->symbols[i];
      if (i) out += ',';
      out += "{\"k\":";
      append_string(out, s.kind);
      out += ",\"l\":";
      dump_json_to(Json(static_cast<double>(s.line)), out);
      out += ",\"n\":";
      append_string(out, s.name);
      out += '}';
    }
    out += ']';
  }
  out += '}';
}

void make_record(IndexFile& f, RecordForm form) {
  f.form = form;
  f.record.clear();
  record_json(f.rel, f.size, form == RecordForm::Plain ? nullptr : f.rules,
              form == RecordForm::Full ? &f.outline : nullptr, f.record);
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

FileOutline cut_outline(const FileOutline& whole, size_t lines) {
  // Symbols and dependencies are met in line order, and the caps on both
  // count from the first line, so the first lines' outline is a prefix.
  FileOutline out;
  out.lines = std::min(whole.lines, lines);
  for (const IndexSymbol& s : whole.symbols)
    if (s.line <= out.lines) out.symbols.push_back(s);
  for (size_t i = 0; i < whole.deps.size() && whole.dep_lines[i] <= out.lines; ++i) {
    out.deps.push_back(whole.deps[i]);
    out.dep_lines.push_back(whole.dep_lines[i]);
  }
  return out;
}

void ide_index(int sock, const std::string& dir) {
  WalkThreads threads;
  std::vector<IndexWorker> workers(threads.count);
  // Set once the line budget is spent: later files are listed, not read.
  std::atomic<bool> spent{false};
  auto work = [&](const WalkFile& f, unsigned worker) -> std::unique_ptr<WalkResult> {
    auto r = std::make_unique<IndexFile>();
    r->rules = index_rules_for(index_extension(f.rel));
    IndexWorker& w = workers[worker];
    // A source file is opened at once and sized from the open file; the
    // others, and files that cannot be opened as regular files, only need
    // their status.
    constexpr uint64_t kUnknown = UINT64_MAX;
    uint64_t size = kUnknown;
    if (r->rules && !spent.load(std::memory_order_relaxed))
      r->read = read_walk_file(f.dir_fd, f.name, kMaxFileBytes, w.content, &size) && !is_binary_blob(w.content);
    if (size == kUnknown) {
      struct stat st;
      if (fstatat(f.dir_fd, f.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
      size = static_cast<uint64_t>(st.st_size);
    }
    r->size = size;
    r->rel = f.rel;
    if (r->read) {
      size_t budget = kLineBudget;
      outline_file(*r->rules, w.content, budget, w.matcher, r->outline);
    }
    make_record(*r, record_form(*r, !spent.load(std::memory_order_relaxed)));
    r->weight = r->record.capacity() + r->outline.symbols.size() * 64 + r->outline.deps.size() * 48;
    return r;
  };

  size_t budget = kLineBudget;
  std::string files;
  JsonObject languages;
  double total_bytes = 0, total_lines = 0, total_symbols = 0;
  auto take = [&](WalkResult& result) {
    IndexFile& r = static_cast<IndexFile&>(result);
    total_bytes += static_cast<double>(r.size);
    const RecordForm form = record_form(r, budget > 0);
    if (form == RecordForm::Full) {
      if (r.outline.lines > budget) {
        r.outline = cut_outline(r.outline, budget);
        r.form = RecordForm::Listed;  // to be made again
      }
      const double lines = static_cast<double>(r.outline.lines);
      budget -= r.outline.lines;
      if (budget == 0) spent.store(true, std::memory_order_relaxed);
      total_lines += lines;
      total_symbols += static_cast<double>(r.outline.symbols.size());
      Json& lang_lines = languages[r.rules->name];
      lang_lines = Json(lang_lines.number_or(0) + lines);
    }
    if (form != r.form) make_record(r, form);
    if (!files.empty()) files += ',';
    files += r.record;
    return true;
  };
  walk_project_parallel(dir, kMaxFiles, threads, work, take);

  // The answer as dump_json writes it: keys in byte order, no spaces.
  std::string answer = "{\"bytes\":";
  dump_json_to(Json(total_bytes), answer);
  answer += ",\"files\":[";
  answer += files;
  answer += "],";
  Json rest{JsonObject{}};
  rest["languages"] = std::move(languages);
  rest["lines"] = total_lines;
  rest["symbols"] = total_symbols;
  rest["truncated"] = budget == 0;
  answer += dump_json(rest).substr(1);
  send_response(sock, 200, "application/json; charset=utf-8", answer, false);
}
