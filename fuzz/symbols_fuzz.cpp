// Fuzzes the symbol index's outline of one project file: the first byte
// chooses the language's rule set, the rest is the file. The outline of the
// first n lines must be the whole outline cut to n lines, as the index relies
// on when its line budget runs out in the middle of a file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/ide/symbols.h"

namespace {

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "symbols: %s\n", why);
  std::abort();
}

bool same(const FileOutline& a, const FileOutline& b) {
  if (a.lines != b.lines || a.deps != b.deps || a.dep_lines != b.dep_lines || a.symbols.size() != b.symbols.size())
    return false;
  for (size_t i = 0; i < a.symbols.size(); ++i)
    if (a.symbols[i].kind != b.symbols[i].kind || a.symbols[i].name != b.symbols[i].name ||
        a.symbols[i].line != b.symbols[i].line)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 50000) return 0;
  const auto& sets = index_rule_sets();
  const LangRules& rules = sets[data[0] % sets.size()];
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  static RxMatcher matcher;

  size_t budget = 1000000;
  FileOutline whole;
  outline_file(rules, content, budget, matcher, whole);
  if (whole.symbols.size() > 300 || whole.deps.size() > 120) fail("past the caps");
  if (whole.deps.size() != whole.dep_lines.size()) fail("a dependency without its line");
  size_t last = 0;
  for (const IndexSymbol& s : whole.symbols) {
    if (s.line <= last || s.line > whole.lines) fail("symbols out of line order");
    last = s.line;
    if (s.name.empty() && s.kind != "route") fail("a symbol without a name");
  }
  for (size_t n : {size_t{0}, size_t{1}, whole.lines / 2, whole.lines ? whole.lines - 1 : 0}) {
    size_t cut_budget = n;
    FileOutline part;
    outline_file(rules, content, cut_budget, matcher, part);
    if (cut_budget != 0 && part.lines < n) {
      if (!same(part, whole)) fail("a budget larger than the file changed its outline");
      continue;
    }
    if (!same(part, cut_outline(whole, n))) fail("the first lines' outline is not the cut outline");
  }
  // The extension reader on the file's first line read as a path.
  const std::string ext = index_extension(content.substr(0, content.find('\n')));
  if (!ext.empty() && ext[0] != '.') fail("an extension without its dot");
  for (char c : ext)
    if (c >= 'A' && c <= 'Z') fail("an extension not lower-cased");
  return 0;
}
