// The file tools: read with numbered lines, write a whole file, edit one
// stretch of it, delete, list and glob. None touches the disk itself: every
// read and write goes through the project file API, which resolves each path
// inside the project. Also the text helpers the other tools share.
#include <string.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <unordered_map>

#include "server/base/base.h"
#include "server/engine/tools.h"
#include "server/engine/turns.h"
#include "server/ide/ide.h"
#include "server/ide/search.h"

namespace eng {

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

constexpr size_t kOutClip = 3000;
constexpr size_t kReadTextMax = 14000;
constexpr int kReadDefault = 400;
constexpr int kReadMax = 2000;
constexpr size_t kListMax = 400;
constexpr size_t kGlobMax = 300;
// Byte comparisons the word-by-word edit search may spend before it gives up:
// a file of one repeated word against a long old text would otherwise hold
// the run thread for minutes.
constexpr size_t kLooseBudget = 10000000;

const char* const kMinus = "\xE2\x88\x92";  // U+2212

bool space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A line number or count a model sent, truncated to a whole number. "nan"
// and "inf" begin with no decimal number, so they count as not given.
double whole_member(const Call& call, const char* key, double fallback) {
  auto it = call.find(key);
  const double v = jnum(it == call.end() ? nullptr : &it->second, fallback);
  return std::isfinite(v) ? std::trunc(v) : fallback;
}

// A whole number as text: in full also beyond the 64-bit range (1e19 is
// shown as the model sent it, not as a wrapped or saturated value).
std::string whole_text(double v) {
  if (v >= -9.2e18 && v <= 9.2e18) return std::to_string(static_cast<int64_t>(v));
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

std::string num(int64_t n) { return std::to_string(n); }

size_t count_lf(std::string_view text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

// Lines of a text where a final line feed adds no line; "" gives one empty line.
std::vector<std::string_view> edit_lines(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<TreeFile> listed_files(Session& s) {
  std::string why;
  auto files = tree_checked(s, why);
  // A list that failed must not read as an empty project: a model told so may
  // set out to create the project again.
  if (!files) fail("Could not list the project files (" + why + ").");
  return std::move(*files);
}

ToolOut read_file(Session& s, const Call& call) {
  const std::string path = need_path(call);
  bool binary = false;
  auto text = read_text(s, path, &binary);
  if (!text) fail(path + (binary ? " is a binary file." : " does not exist."));
  const int64_t n = text->empty() ? 0 : static_cast<int64_t>(count_lf(*text)) + 1;
  // The window is worked out in doubles: any number a model sends (1e19,
  // -1e19) stays in range there. A line past the file's end is never listed,
  // so every line number that is listed is also a small integer.
  double offset = whole_member(call, "offset", 1);
  if (offset < 2) offset = 1;
  double limit = whole_member(call, "limit", kReadDefault);
  if (limit > kReadMax) limit = kReadMax;
  if (limit < 2) limit = 1;
  const double end = offset + limit - 1;
  const int64_t last = end < static_cast<double>(n) ? static_cast<int64_t>(end) : n;

  std::string listing;
  if (offset <= static_cast<double>(last)) {
    const int64_t first = static_cast<int64_t>(offset);
    size_t at = 0;
    for (int64_t i = 1; i < first; ++i) at = text->find('\n', at) + 1;
    char num_buf[32];
    for (int64_t i = first; i <= last; ++i) {
      size_t lf = text->find('\n', at);
      size_t stop = lf == std::string::npos ? text->size() : lf;
      std::snprintf(num_buf, sizeof num_buf, "%4lld| ", static_cast<long long>(i));
      listing += num_buf;
      listing.append(*text, at, stop - at);
      listing += '\n';
      at = stop + 1;
      // Only the first 14,000 bytes reach the model; the rest would be built
      // for nothing.
      if (listing.size() > kReadTextMax + 8) break;
    }
  }
  s.read_paths.insert(path);
  ToolOut r;
  r.extra["path"] = path;
  r.extra["lines"] = static_cast<double>(n);
  r.out = clip(*text, kOutClip);
  r.text = path + " (" + num(n) + " lines";
  if (end < static_cast<double>(n) || offset >= 2) r.text += ", showing " + whole_text(offset) + "-" + num(last);
  r.text += ")\n" + clip(listing, kReadTextMax);
  return r;
}

ToolOut write_file(Session& s, const Call& call) {
  const std::string path = need_path(call);
  std::string content = raw_field(call, "content");
  if (trim(content).empty())
    fail("write_file for " + path +
         " has no \"content\". Put the whole new file in \"content\" (use edit_file for small changes).");
  if (content.back() != '\n') content += '\n';
  auto old = read_text(s, path, nullptr);
  if (old && !s.read_paths.count(path) && trim(*old) != trim(content))
    fail("write_file would replace " + path +
         ", which you have not read in this job. Read it first with read_file (then prefer edit_file for small "
         "changes) so you keep the project's style, module system and existing code.");
  must_write(s, path, content);
  s.read_paths.insert(path);
  auto [added, removed] = line_stats(old ? *old : std::string(), content);
  ToolOut r;
  r.extra["path"] = path;
  r.extra["added"] = added;
  r.extra["removed"] = removed;
  r.extra["created"] = !old.has_value();
  r.out = clip(content, kOutClip);
  r.text = std::string(old ? "rewrote " : "created ") + path + " (" + num(static_cast<int64_t>(count_lf(content))) +
           " lines, +" + num(added) + " " + kMinus + num(removed) + ")";
  return r;
}

ToolOut edit_file(Session& s, const Call& call) {
  const std::string path = need_path(call);
  const std::string old_text = raw_field(call, "old_text");
  const std::string new_text = raw_field(call, "new_text");
  if (old_text.empty()) fail("edit_file needs \"old_text\".");
  bool binary = false;
  auto content = read_text(s, path, &binary);
  if (!content) fail(path + (binary ? " is a binary file." : " does not exist. Use write_file to create it."));
  auto span = find_edit_span(*content, old_text);
  if (!span)
    fail("old_text was not found in " + path +
         ". Use read_file to see the current text and copy it exactly (or rewrite the whole file).");
  std::string updated;
  updated.reserve(content->size() - span->len + new_text.size());
  updated.append(*content, 0, span->pos);
  updated += new_text;
  updated.append(*content, span->pos + span->len, std::string::npos);
  must_write(s, path, updated);
  auto [added, removed] = line_stats(*content, updated);
  const int64_t line = static_cast<int64_t>(count_lf(std::string_view(*content).substr(0, span->pos))) + 1;
  ToolOut r;
  r.extra["path"] = path;
  r.extra["added"] = added;
  r.extra["removed"] = removed;
  r.out = clip(prefix_lines(old_text, "- ") + "\n" + prefix_lines(new_text, "+ "), kOutClip);
  r.text = "edited " + path + " at line " + num(line) + " (+" + num(added) + " " + kMinus + num(removed) + ")";
  // A loose match may have taken more than the model meant (a word is also
  // the start of a longer one): it is told, so it can check.
  if (span->loose) r.text += " (matched ignoring white space)";
  return r;
}

ToolOut delete_file(Session& s, const Call& call) {
  const std::string path = need_path(call);
  CallResult res = eng::call("/api/fs/delete", P(s, {{"path", path}}));
  if (res.status < 200 || res.status > 299) fail(res.error());
  ToolOut r;
  r.extra["path"] = path;
  r.text = "deleted " + path;
  return r;
}

ToolOut list_files(Session& s, const Call& call) {
  std::string folder = sfield(call, "path");
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (folder == ".") folder.clear();
  if (!folder.empty()) folder += '/';
  std::vector<TreeFile> files = listed_files(s);
  std::string listing;
  size_t count = 0;
  for (const TreeFile& f : files) {
    if (f.path.compare(0, folder.size(), folder) != 0) continue;
    if (++count <= kListMax) listing += f.path + " (" + fmt_bytes(f.size) + ")\n";
  }
  ToolOut r;
  r.extra["count"] = static_cast<double>(count);
  r.out = clip(listing, kOutClip);
  if (count == 0) {
    r.text = folder.empty() ? "The project is empty." : "No files under " + folder;
  } else {
    r.text = std::to_string(count) + " files" + (count > kListMax ? " (first 400)" : "") + ":\n" + listing;
  }
  return r;
}

ToolOut glob(Session& s, const Call& call) {
  const std::string pattern = trim(first_of(call, {"pattern", "glob", "query", "path"}));
  if (pattern.empty()) fail("glob needs \"pattern\".");
  GlobPattern g = compile_glob(pattern);
  // A pattern is echoed at most 300 bytes long: the model sent it, and a
  // huge one should not come back whole.
  if (!g.ok()) fail("Could not read the glob pattern " + clip(pattern, 300));
  std::vector<TreeFile> files = listed_files(s);
  std::string listing;
  size_t count = 0;
  for (const TreeFile& f : files) {
    if (!g.matches(f.path)) continue;
    if (++count <= kGlobMax) listing += f.path + "\n";
  }
  ToolOut r;
  r.extra["count"] = static_cast<double>(count);
  r.out = clip(listing, kOutClip);
  if (count == 0) {
    r.text = "No files match " + clip(pattern, 300) + ".";
  } else {
    r.text = std::to_string(count) + " files match " + clip(pattern, 300) + (count > kGlobMax ? " (first 300)" : "") + ":\n" +
             listing;
  }
  return r;
}

bool at_or_below(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// While the sandbox is on, what it keeps read-only for git outside it (the
// hooks, the configuration) is out of the file tools' reach too: a hook or a
// configured command written here would run unconfined at the next commit.
// The path is followed through its links as the write would follow it.
void refuse_git_guarded(Session& s, const std::string& path, bool removal) {
  if (!sandbox_cfg().on) return;
  const std::string dir = project_dir(s.project);
  std::error_code ec;
  const std::string target = std::filesystem::weakly_canonical(dir + "/" + path, ec).string();
  for (const std::string& guarded : sandbox_read_only_paths(dir))
    if (ec || at_or_below(target, guarded) || (removal && at_or_below(guarded, target)))
      fail(path + " is read-only while the sandbox is on: git outside the sandbox runs commands from it.");
}

}  // namespace

ToolOut file_tool(Session& s, const std::string& name, const Call& call) {
  if (name == "write_file" || name == "edit_file" || name == "delete_file")
    refuse_git_guarded(s, need_path(call), name == "delete_file");
  if (name == "read_file") return read_file(s, call);
  if (name == "write_file") return write_file(s, call);
  if (name == "edit_file") return edit_file(s, call);
  if (name == "delete_file") return delete_file(s, call);
  if (name == "list_files") return list_files(s, call);
  return glob(s, call);
}

// ---------------------------------------------------------------- text helpers

std::string head_tail(const std::string& text, size_t head, size_t tail) {
  const size_t n = text.size();
  if (n <= head + tail + 80) return text;
  auto cont = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  size_t h = head;
  while (h > 0 && cont(h)) --h;
  size_t t = n - tail;
  while (t < n && cont(t)) ++t;
  return text.substr(0, h) + "\n\xE2\x80\xA6 [" + std::to_string(t - h) + " characters trimmed] \xE2\x80\xA6\n" +
         text.substr(t);
}

std::pair<int, int> line_stats(const std::string& old_text, const std::string& new_text) {
  // The empty text has no line; a final line feed adds none.
  auto lines = [](const std::string& t) {
    return t.empty() ? std::vector<std::string_view>() : edit_lines(t);
  };
  std::unordered_map<std::string_view, int> left;
  for (std::string_view l : lines(old_text)) ++left[l];
  int added = 0;
  for (std::string_view l : lines(new_text)) {
    auto it = left.find(l);
    if (it != left.end() && it->second > 0) {
      --it->second;
    } else {
      ++added;
    }
  }
  int removed = 0;
  for (const auto& entry : left) removed += entry.second;
  return {added, removed};
}

std::string prefix_lines(const std::string& text, const std::string& prefix) {
  std::string out = prefix;
  out.reserve(text.size() + prefix.size() * 4);
  for (char c : text) {
    out += c;
    if (c == '\n') out += prefix;
  }
  return out;
}

std::string edit_preview(const std::string& old_text, const std::string& new_text) {
  std::vector<std::string_view> a = split_lines(old_text), b = split_lines(new_text);
  if (!old_text.empty() && old_text.back() == '\n' && a.size() > 1) a.pop_back();
  if (!new_text.empty() && new_text.back() == '\n' && b.size() > 1) b.pop_back();
  size_t p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  size_t sfx = 0;
  while (sfx < a.size() - p && sfx < b.size() - p && a[a.size() - 1 - sfx] == b[b.size() - 1 - sfx]) ++sfx;
  std::vector<std::string> lines;
  if (p > 0) lines.push_back("  " + std::string(a[p - 1]));
  for (size_t i = p; i < a.size() - sfx; ++i) lines.push_back("- " + std::string(a[i]));
  for (size_t i = p; i < b.size() - sfx; ++i) lines.push_back("+ " + std::string(b[i]));
  if (sfx > 0) lines.push_back("  " + std::string(a[a.size() - sfx]));
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::optional<EditSpan> find_edit_span(const std::string& content, const std::string& old_text) {
  if (content.size() >= old_text.size()) {
    // memmem is linear for long needles; std::string::find slows down badly
    // when both the file and the old text are large.
    const void* at = old_text.empty() ? content.data()
                                      : memmem(content.data(), content.size(), old_text.data(), old_text.size());
    if (at) return EditSpan{static_cast<size_t>(static_cast<const char*>(at) - content.data()), old_text.size(), false};
  }
  std::vector<std::string_view> words;
  std::string_view rest(old_text);
  for (size_t i = 0; i < rest.size();) {
    while (i < rest.size() && space_byte(rest[i])) ++i;
    size_t start = i;
    while (i < rest.size() && !space_byte(rest[i])) ++i;
    if (i > start) words.push_back(rest.substr(start, i - start));
  }
  if (words.empty()) return std::nullopt;
  std::string_view text(content);
  size_t spent = 0;
  // The first word is looked for within what is left of the budget, and the
  // bytes that search passes over are spent like every other comparison: a
  // long first word that almost matches all over a large file is given up on
  // like any other hopeless search. memmem keeps the search itself linear.
  auto next_first = [&](size_t start) {
    if (start > text.size()) return std::string_view::npos;
    const size_t left = spent < kLooseBudget ? kLooseBudget - spent : 0;
    const size_t reach = std::min(text.size() - start, left + words[0].size());
    // In windows that double, so the bytes handed to memmem stay in
    // proportion to how far the match lies: a sanitizer's check of its
    // arguments reads the whole range, which made a search per position of
    // a large file quadratic there.
    for (size_t window = std::min(reach, std::max<size_t>(4096, 2 * words[0].size()));;
         window = std::min(reach, 2 * window)) {
      if (const void* at = memmem(text.data() + start, window, words[0].data(), words[0].size())) {
        const size_t q = static_cast<size_t>(static_cast<const char*>(at) - text.data());
        spent += q - start + words[0].size();
        return q;
      }
      if (window == reach) break;
    }
    spent += reach + 1;
    return std::string_view::npos;
  };
  for (size_t p = next_first(0); p != std::string_view::npos; p = next_first(p + 1)) {
    size_t end = p + words[0].size();
    bool ok = true;
    for (size_t w = 1; w < words.size() && ok; ++w) {
      size_t skipped = end;
      while (skipped < text.size() && space_byte(text[skipped])) ++skipped;
      spent += skipped - end + words[w].size();
      if (skipped == end || text.compare(skipped, words[w].size(), words[w]) != 0) {
        ok = false;
      } else {
        end = skipped + words[w].size();
      }
    }
    if (ok) return EditSpan{p, end - p, true};
    if (spent > kLooseBudget) return std::nullopt;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- glob

std::string glob_source(const std::string& pattern) {
  std::string p = trim(pattern);
  if (p.compare(0, 2, "./") == 0) p.erase(0, 2);
  auto special = [](char c) {
    return c == '.' || c == '+' || c == '^' || c == '$' || c == '(' || c == ')' || c == '|' || c == '[' ||
           c == ']' || c == '\\';
  };
  std::string out = "^";
  // The first "}" after a "{" is found once and kept while the walk has not
  // passed it, so a pattern of many unclosed "{" is read in one pass.
  size_t next_close = std::string::npos;
  bool close_known = false;
  auto close_after = [&](size_t i) {
    if (!close_known || (next_close != std::string::npos && next_close <= i)) {
      next_close = p.find('}', i + 1);
      close_known = true;
    }
    return next_close;
  };
  for (size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '*') {
      if (p.compare(i, 3, "**/") == 0) {
        out += "(?:.*/)?";
        i += 3;
      } else if (p.compare(i, 2, "**") == 0) {
        out += ".*";
        i += 2;
      } else {
        out += "[^/]*";
        ++i;
      }
    } else if (c == '?') {
      out += "[^/]";
      ++i;
    } else if (c == '{' && close_after(i) != std::string::npos) {
      const size_t close = close_after(i);
      out += "(?:";
      for (size_t k = i + 1; k < close; ++k) {
        const char a = p[k];
        if (a == ',') {
          out += '|';
        } else if (a == '*') {
          out += "[^/]*";
        } else {
          if (special(a)) out += '\\';
          out += a;
        }
      }
      out += ')';
      i = close + 1;
    } else {
      if (special(c)) out += '\\';
      out += c;
      ++i;
    }
  }
  out += '$';
  return out;
}

struct GlobMatcher {
  EcmaRegex re;
  mutable RxMatcher rx;
  bool last_component = false;
  bool ok = false;
};

GlobPattern::GlobPattern() = default;
GlobPattern::~GlobPattern() = default;
GlobPattern::GlobPattern(GlobPattern&&) noexcept = default;
GlobPattern& GlobPattern::operator=(GlobPattern&&) noexcept = default;

bool GlobPattern::ok() const { return m && m->ok; }

bool GlobPattern::matches(std::string_view path) const {
  if (!ok()) return false;
  if (m->rx.search(m->re, path) == RxResult::Match) return true;
  if (!m->last_component) return false;
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  return m->rx.search(m->re, path.substr(slash + 1)) == RxResult::Match;
}

GlobPattern compile_glob(const std::string& pattern) {
  GlobPattern g;
  g.m = std::make_unique<GlobMatcher>();
  g.m->ok = ecma_compile(g.m->re, glob_source(pattern), false);
  g.m->last_component = trim(pattern).find('/') == std::string::npos;
  return g;
}

}  // namespace eng
