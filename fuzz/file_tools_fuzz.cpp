// Fuzzes the agent's file tools where a model's call steers the work: the
// edit search (exact, then word by word within its budget), the glob
// translation and matching, and read_file's window over a small project in a
// temporary folder. The first byte chooses (its low bits) and grows (its top
// bit) the input; the rest is:
//   0 edit search: the file's text, NUL, the old text. Grown: the text
//     repeated to 3,000,000 bytes; the old text is a unit, NUL and a tail,
//     the unit repeated to 300,000 bytes and then the tail.
//   1 glob: the pattern, NUL, a path. Grown: the pattern repeated to 1 MB.
//   2 read_file: "offset", NUL, "limit", each read as JSON when it is JSON
//     and as a string otherwise, then a byte choosing the file.
// A small edit search must find what the plain search without a budget
// finds; every answer must stay inside the file and the Part's window.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/engine/engine.h"
#include "server/engine/tools.h"

namespace {

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "file_tools: %s\n", why);
  std::abort();
}

bool space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && space_byte(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !space_byte(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The search as the tool describes it, with no budget: for small inputs it
// never runs out, so the tool must agree with it exactly.
std::optional<eng::EditSpan> plain_search(const std::string& content, const std::string& old_text) {
  if (content.size() >= old_text.size()) {
    const size_t at = content.find(old_text);
    if (at != std::string::npos) return eng::EditSpan{at, old_text.size(), false};
  }
  const std::vector<std::string> words = words_of(old_text);
  if (words.empty()) return std::nullopt;
  for (size_t p = content.find(words[0]); p != std::string::npos; p = content.find(words[0], p + 1)) {
    size_t end = p + words[0].size();
    bool ok = true;
    for (size_t w = 1; w < words.size() && ok; ++w) {
      size_t skipped = end;
      while (skipped < content.size() && space_byte(content[skipped])) ++skipped;
      if (skipped == end || content.compare(skipped, words[w].size(), words[w]) != 0) {
        ok = false;
      } else {
        end = skipped + words[w].size();
      }
    }
    if (ok) return eng::EditSpan{p, end - p, true};
  }
  return std::nullopt;
}

std::string repeated(const std::string& unit, size_t cap) {
  if (unit.empty()) return unit;
  std::string out;
  out.reserve(cap);
  while (out.size() + unit.size() <= cap) out += unit;
  return out.empty() ? unit.substr(0, cap) : out;
}

void edit_search(const std::string& rest, bool grow) {
  const size_t nul = rest.find('\0');
  if (nul == std::string::npos) return;
  std::string content = rest.substr(0, nul), old_text = rest.substr(nul + 1);
  if (grow) {
    // The old text is a unit, NUL and a tail: the unit repeated, then the tail.
    const size_t tail = old_text.find('\0');
    const std::string end = tail == std::string::npos ? std::string() : old_text.substr(tail + 1);
    content = repeated(content, 3000000);
    old_text = repeated(old_text.substr(0, tail), 300000) + end;
  }
  if (old_text.empty()) return;
  const std::optional<eng::EditSpan> span = eng::find_edit_span(content, old_text);
  if (span) {
    if (span->pos > content.size() || span->len > content.size() - span->pos) fail("a span outside the file");
    const std::string taken = content.substr(span->pos, span->len);
    if (!span->loose && taken != old_text) fail("an exact match that is not the old text");
    if (span->loose && words_of(taken) != words_of(old_text)) fail("a loose match with other words");
  }
  if (!grow && content.size() <= 2000 && old_text.size() <= 500) {
    const std::optional<eng::EditSpan> want = plain_search(content, old_text);
    if (want.has_value() != span.has_value() ||
        (want && (want->pos != span->pos || want->len != span->len || want->loose != span->loose)))
      fail("the edit search differs from the plain search");
  }
}

void glob(const std::string& rest, bool grow) {
  const size_t nul = rest.find('\0');
  std::string pattern = rest.substr(0, nul);
  const std::string path = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  if (grow) pattern = repeated(pattern, 1 << 20);
  const std::string source = eng::glob_source(pattern);
  if (source.empty() || source.front() != '^' || source.back() != '$') fail("a glob source that is not anchored");
  const eng::GlobPattern g = eng::compile_glob(pattern);
  g.matches(path);
  // A plain name stands for itself.
  bool plain = !pattern.empty() && pattern.size() < 200 && pattern.compare(0, 2, "./") != 0;
  for (char c : pattern) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
  if (plain && g.ok() && !g.matches(pattern)) fail("a plain name that does not match itself");
}

struct Project {
  std::string data;
  eng::SessionPtr session;
};

Project& project() {
  static Project p = [] {
    Project made;
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/file_tools_fuzz_XXXXXX";
    if (!mkdtemp(tmpl.data())) fail("no temporary folder");
    made.data = tmpl;
    mkdir((made.data + "/projects").c_str(), 0755);
    mkdir((made.data + "/projects/demo").c_str(), 0755);
    std::string twelve, many;
    for (int i = 1; i <= 12; ++i) twelve += "l" + std::to_string(i) + "\n";
    for (int i = 0; i < 10001; ++i) many += "\n";
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"t.txt", twelve}, {"e.txt", ""},
                                     {"m.txt", many}, {"one.txt", "x"}}) {
      std::ofstream out(made.data + "/projects/demo/" + name, std::ios::binary);
      out << text;
    }
    made.session = std::make_shared<eng::Session>();
    made.session->id = eng::new_id();
    made.session->project = "demo";
    std::lock_guard<std::mutex> lock(eng::g_mu);
    eng::g_sessions[made.session->id] = made.session;
    return made;
  }();
  return p;
}

Json member(const std::string& text) {
  if (std::optional<Json> j = try_parse_json(text)) return *j;
  return Json(text);
}

void read_window(const std::string& rest) {
  const size_t a = rest.find('\0');
  const size_t b = a == std::string::npos ? a : rest.find('\0', a + 1);
  if (b == std::string::npos || b - a > 400 || a > 400) return;
  static const char* const files[] = {"t.txt", "e.txt", "m.txt", "one.txt"};
  static const int64_t lines[] = {13, 0, 10002, 1};
  const size_t which = b + 1 < rest.size() ? static_cast<unsigned char>(rest[b + 1]) % 4 : 0;
  Project& p = project();
  setenv("ZOLVA_DATA_DIR", p.data.c_str(), 1);
  eng::Call call;
  call["tool"] = std::string("read_file");
  call["path"] = std::string(files[which]);
  if (a > 0) call["offset"] = member(rest.substr(0, a));
  if (b - a > 1) call["limit"] = member(rest.substr(a + 1, b - a - 1));
  const eng::ToolOut r = eng::exec_tool(*p.session, call);
  const std::string head = std::string(files[which]) + " (" + std::to_string(lines[which]) + " lines";
  if (r.text.compare(0, head.size(), head) != 0) fail("a header without the file's line count");
  // The window shown ends at a line of the file (0 for an empty one).
  const size_t showing = r.text.find(", showing ");
  if (showing != std::string::npos && showing < r.text.find('\n')) {
    const size_t dash = r.text.find('-', showing + 10);
    if (dash == std::string::npos || dash + 1 >= r.text.size() || !std::isdigit(static_cast<unsigned char>(r.text[dash + 1])))
      fail("a window without a last line");
    const long long last = std::atoll(r.text.c_str() + dash + 1);
    if (last < 0 || last > lines[which]) fail("a window that ends outside the file");
  }
  // The listing: consecutive line numbers inside the file, at most 2000.
  int64_t previous = 0, listed = 0;
  for (size_t at = r.text.find('\n'); at != std::string::npos && at + 1 < r.text.size();
       at = r.text.find('\n', at + 1)) {
    // The listing is clipped to 14,000 bytes: a cut line has no "| ".
    const size_t bar = r.text.find("| ", at + 1);
    const size_t next = r.text.find('\n', at + 1);
    if (bar == std::string::npos || (next != std::string::npos && bar > next)) break;
    const int64_t n = std::atoll(r.text.c_str() + at + 1);
    if (n < 1 || n > lines[which]) fail("a listed line outside the file");
    if (previous && n != previous + 1) fail("listed lines that do not follow each other");
    previous = n;
    if (++listed > 2000) fail("more than 2000 lines listed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 400000) return 0;
  const int mode = (data[0] & 0x7F) % 3;
  const bool grow = (data[0] & 0x80) != 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (mode == 0) edit_search(rest, grow);
  else if (mode == 1) glob(rest, grow);
  else read_window(rest);
  return 0;
}
