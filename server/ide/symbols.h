// The symbol index: rule sets per language family and the line-by-line
// outline of one file that "index" builds from them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/ide/search.h"

// One symbol rule: the kind it reports, a text that must occur in the line
// before the pattern is tried ("" for none), and the pattern whose group 1
// names the symbol.
struct SymRule {
  const char* kind;
  const char* needle;
  EcmaRegex pattern;
  const char* source;  // the pattern's text
};

// One dependency rule: a label for readers, the pattern whose group 1 is the
// dependency, and a text that every match holds ("" for none), so that lines
// without it need not reach the engine.
struct DepRule {
  const char* label;
  EcmaRegex pattern;
  const char* needle;
  const char* source;  // the pattern's text
};

struct LangRules {
  const char* name;
  std::vector<SymRule> symbols;
  std::vector<DepRule> deps;
};

// The rule set of a lower-cased extension with its dot (".tsx"), or null.
// Built once on first use; the sets live as long as the process.
const LangRules* index_rules_for(std::string_view extension);
// Every rule set, in a fixed order.
const std::vector<LangRules>& index_rule_sets();

// The C and C++ words that look like a function name before "(".
bool cpp_keyword_name(std::string_view name);

// The lower-cased extension of a relative path with its dot: the file name's
// last "." and what follows; "" when the name has no "." or begins with its
// only one.
std::string index_extension(std::string_view rel);

struct IndexSymbol {
  std::string kind;
  std::string name;
  size_t line = 0;
};

struct FileOutline {
  size_t lines = 0;  // lines read, each taken from the budget
  std::vector<IndexSymbol> symbols;
  std::vector<std::string> deps;
  std::vector<size_t> dep_lines;  // the line each of deps was first met on
};

// The outline of the first `lines` lines of a file whose whole outline is
// `whole`: what outline_file gives with a budget of `lines`.
FileOutline cut_outline(const FileOutline& whole, size_t lines);

// Reads content line by line with the rules of its language; every line read
// takes one from budget, and reading stops when budget is 0.
void outline_file(const LangRules& rules, std::string_view content, size_t& budget, RxMatcher& matcher,
                  FileOutline& out);
