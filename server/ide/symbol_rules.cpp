// The language rules of the symbol index: per family an ordered list of
// symbol rules (the first that matches a line names its one symbol) and a
// list of dependency rules (each applied to every line). The patterns are
// compiled once, case-sensitive, and searched anywhere in a line.
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "server/ide/symbols.h"

namespace {

// The kind decides how line_symbol reads the groups of the pattern, so the two must change
// together. A "route" joins groups 1 and 2: app.get('/x', h) gives "GET /x". A python "function"
// has its indentation in group 1 and its name in group 2, so an indented "def run" becomes a
// "method" named run. Other rules take the name from group 1.
struct SymSpec {
  const char* kind;
  // Looked for as a plain, case-sensitive substring before the pattern runs; a line without it
  // never reaches this rule's pattern, and an empty needle turns the test off.
  const char* needle;
  const char* pattern;
};

// Group 1 of the pattern is the dependency, and an empty one is dropped. line_deps searches a line
// again from the end of each match, so require('a'), require('b') yields both a and b, while a
// pattern tied to "^" can match once per line at most. The label is not read there.
struct DepSpec {
  const char* label;
  const char* needle;  // a text every match holds ("" for none), so most lines skip the engine
  const char* pattern;
};

struct SetSpec {
  // Also a switch: outline_file compares it with "python" and "c/c++" to turn on the method and
  // keyword handling, so renaming either set here alone would silently turn that off.
  const char* name;
  // Written in lower case with the dot, because index_extension produces that form and the lookup
  // compares exactly.
  std::vector<const char*> extensions;
  // Order matters, since a line gives one symbol at most: a line holding both a <title> element
  // and a <canvas> with an id reports the title, whose rule stands first.
  std::vector<SymSpec> symbols;
  std::vector<DepSpec> deps;
};

const std::vector<SetSpec>& set_specs() {
  // The raw strings need their own delimiter "re", because many patterns contain a parenthesis
  // followed by a double quote, which would end a plain raw string early.
  static const std::vector<SetSpec> specs = {
      {"javascript",
       {".js", ".mjs", ".cjs", ".jsx", ".ts", ".tsx", ".mts", ".vue", ".svelte"},
       {
           {"function", "function",
            R"re(^\s*(?:export\s+)?(?:default\s+)?(?:async\s+)?function\s*\*?\s*([A-Za-z_$][\w$]*))re"},
           {"class", "class", R"re(^\s*(?:export\s+)?(?:default\s+)?(?:abstract\s+)?class\s+([A-Za-z_$][\w$]*))re"},
           {"function", "=>",
            R"re(^\s*(?:export\s+)?(?:const|let|var)\s+([A-Za-z_$][\w$]*)\s*(?::[^=]+)?=\s*(?:async\s*)?(?:\([^)]*\)|[A-Za-z_$][\w$]*)\s*(?::[^=]+)?=>)re"},
           {"type", "interface", R"re(^\s*(?:export\s+)?(?:declare\s+)?interface\s+([A-Za-z_$][\w$]*))re"},
           {"type", "type", R"re(^\s*(?:export\s+)?type\s+([A-Za-z_$][\w$]*)\s*(?:<[^>]*>)?\s*=)re"},
           {"type", "enum", R"re(^\s*(?:export\s+)?(?:const\s+)?enum\s+([A-Za-z_$][\w$]*))re"},
           {"route", ".",
            R"re(\b(?:app|router|server|fastify)\.(get|post|put|delete|patch|all)\s*\(\s*['"`]([^'"`]+))re"},
       },
       {
           {"from", "from", R"re(\bfrom\s*['"]([^'"]+)['"])re"},
           {"import", "import", R"re(^\s*import\s*['"]([^'"]+)['"])re"},
           {"require", "require", R"re(\brequire\s*\(\s*['"]([^'"]+)['"]\s*\))re"},
           {"import(", "import", R"re(\bimport\s*\(\s*['"]([^'"]+)['"]\s*\))re"},
       }},
      {"python",
       {".py"},
       {
           {"function", "def", R"re(^(\s*)(?:async\s+)?def\s+([A-Za-z_]\w*))re"},
           {"class", "class", R"re(^\s*class\s+([A-Za-z_]\w*))re"},
           {"route", "@", R"re(^\s*@\w+\.(route|get|post|put|delete|patch)\(\s*['"]([^'"]+))re"},
       },
       {
           {"import", "import", R"re(^\s*import\s+([\w.]+))re"},
           {"from", "import", R"re(^\s*from\s+([\w.]+)\s+import\b)re"},
       }},
      {"c/c++",
       {".c", ".h", ".cc", ".cpp", ".cxx", ".hpp", ".hh", ".inc"},
       {
           {"class", "class",
            R"re(^\s*(?:template\s*<[^>]*>\s*)?class\s+([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^;{]*)?(?:\{.*)?$)re"},
           {"class", "struct", R"re(^\s*(?:typedef\s+)?struct\s+([A-Za-z_]\w*)\s*(?::[^;{]*)?(?:\{.*)?$)re"},
           {"type", "enum", R"re(^\s*enum\s+(?:class\s+)?([A-Za-z_]\w*))re"},
           {"function", "(",
            R"re(^(?:[A-Za-z_][\w:<>,\s\*&]*?[\s\*&]+)([A-Za-z_~][\w]*(?:::[A-Za-z_~][\w]*)*)\s*\([^;]*\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:->\s*[\w:<>\s\*&]+)?(?:\{.*)?$)re"},
           {"macro", "#", R"re(^\s*#\s*define\s+([A-Za-z_]\w*))re"},
       },
       {
           {"include", "include", R"re(^\s*#\s*include\s*"([^"]+)")re"},
       }},
      {"html",
       {".html", ".htm"},
       {
           {"title", "<title", R"re(<title>([^<]{1,80})</title>)re"},
           {"canvas", "<canvas", R"re(<canvas[^>]*\bid=["']([^"']+))re"},
       },
       {
           {"script", "<script", R"re(<script[^>]*\bsrc=["']([^"']+)["'])re"},
           {"link", "<link", R"re(<link[^>]*\bhref=["']([^"']+\.css[^"']*)["'])re"},
           {"module", "from", R"re(\bfrom\s*['"]([^'"]+)['"])re"},
       }},
      {"css",
       {".css", ".scss"},
       {
           {"var", "--", R"re((?:^|[\s{;])(--[\w-]+)\s*:)re"},
           {"keyframes", "@keyframes", R"re(@keyframes\s+([\w-]+))re"},
       },
       {
           {"import", "@import", R"re(@import\s+(?:url\()?\s*['"]([^'"]+)['"])re"},
       }},
      {"glsl",
       {".glsl", ".vert", ".frag"},
       {
           {"function", "(",
            R"re(^\s*(?:void|float|int|bool|vec[234]|mat[234]|ivec[234])\s+([A-Za-z_]\w*)\s*\([^;]*\)\s*(?:\{.*)?$)re"},
           {"uniform", "uniform", R"re(^\s*uniform\s+\w+\s+([A-Za-z_]\w*))re"},
       },
       {}},
      {"java/c#",
       {".java", ".cs", ".kt"},
       {
           {"class", "class",
            R"re(^\s*(?:(?:public|private|protected|internal|static|abstract|final|sealed|partial)\s+)*(?:class|interface|record|enum)\s+([A-Za-z_]\w*))re"},
           {"function", "(",
            R"re(^\s*(?:(?:public|private|protected|internal|static|final|abstract|override|virtual|async|synchronized)\s+)+[\w<>\[\],\s]+?\s+([A-Za-z_]\w*)\s*\([^;]*\)\s*(?:throws[^{]*)?(?:\{.*)?$)re"},
       },
       {
           {"import", ";", R"re(^\s*(?:import|using)\s+(?:static\s+)?([\w.]+)\s*;)re"},
       }},
      {"go",
       {".go"},
       {
           {"function", "func", R"re(^func\s+(?:\([^)]*\)\s*)?([A-Za-z_]\w*))re"},
           {"type", "type", R"re(^type\s+([A-Za-z_]\w*))re"},
       },
       {
           {"import", "\"", R"re(^\s*(?:import\s+)?(?:\w+\s+)?"([^"]+)"\s*$)re"},
       }},
      {"rust",
       {".rs"},
       {
           {"function", "fn",
            R"re(^\s*(?:pub(?:\([^)]*\))?\s+)?(?:async\s+)?(?:unsafe\s+)?fn\s+([A-Za-z_]\w*))re"},
           {"type", "struct", R"re(^\s*(?:pub\s+)?(?:struct|enum|trait)\s+([A-Za-z_]\w*))re"},
       },
       {
           {"mod", "mod", R"re(^\s*(?:pub\s+)?mod\s+([A-Za-z_]\w*)\s*;)re"},
           {"use", "use", R"re(^\s*use\s+(?:crate::)?([\w:]+))re"},
       }},
      {"shell",
       {".sh", ".bash"},
       {
           {"function", "(", R"re(^\s*(?:function\s+)?([A-Za-z_][\w-]*)\s*\(\)\s*\{?)re"},
       },
       {
           {"source", "", R"re(^\s*(?:source|\.)\s+["']?([\w./-]+))re"},
       }},
      {"assembly",
       {".s", ".asm"},
       {
           {"label", ":", R"re(^([A-Za-z_.$][\w.$]*):)re"},
       },
       {}},
  };
  return specs;
}

// A throw here leaves through the initialiser of the static in rule_tables, which then counts as
// not built, so the next call starts the whole build again.
EcmaRegex compile_rule(const char* pattern) {
  EcmaRegex re;
  // The patterns are fixed; one that does not compile is a fault of this file.
  if (!ecma_compile(re, pattern, false)) throw std::logic_error(std::string("bad index rule: ") + pattern);
  return re;
}

// by_extension points at elements of sets, so sets must not grow or be reordered once the map is
// filled.
struct RuleTables {
  std::vector<LangRules> sets;
  // The transparent comparison lets find take a string_view without building a std::string for
  // each file looked up.
  std::map<std::string, const LangRules*, std::less<>> by_extension;
};

const RuleTables& rule_tables() {
  // Index workers may arrive here at the same time on first use; initialisation of a local static
  // makes the others wait for the one that builds, and afterwards the tables are only read.
  static const RuleTables tables = [] {
    RuleTables t;
    const auto& specs = set_specs();
    t.sets.reserve(specs.size());
    for (const SetSpec& spec : specs) {
      LangRules set{spec.name, {}, {}};
      for (const SymSpec& s : spec.symbols)
        set.symbols.push_back(SymRule{s.kind, s.needle, compile_rule(s.pattern), s.pattern});
      // DepRule has its pattern before its needle, unlike SymRule and DepSpec, and the braces fill
      // fields by position.
      for (const DepSpec& d : spec.deps)
        set.deps.push_back(DepRule{d.label, compile_rule(d.pattern), d.needle, d.pattern});
      // Has to be a move: the rules own compiled patterns, which cannot be copied.
      t.sets.push_back(std::move(set));
    }
    // Runs after the last push_back, so the addresses taken are final. One set was pushed per spec
    // in the same order, so index 1 ties ".py" to the python set. emplace keeps the existing
    // entry, so an extension listed twice would stay with the earlier family.
    for (size_t i = 0; i < specs.size(); ++i)
      for (const char* ext : specs[i].extensions) t.by_extension.emplace(ext, &t.sets[i]);
    // Even if this moves the tables, the vector hands over its buffer and the pointers in the map
    // stay valid.
    return t;
  }();
  return tables;
}

}  // namespace

// "" and unknown extensions give null, which ide_index takes as a file to list without an outline.
// The case is not folded here, so ".PY" finds nothing unless it went through index_extension.
const LangRules* index_rules_for(std::string_view extension) {
  const auto& map = rule_tables().by_extension;
  auto it = map.find(extension);
  return it == map.end() ? nullptr : it->second;
}

const std::vector<LangRules>& index_rule_sets() { return rule_tables().sets; }

// Expects the last part of a qualified name, as line_symbol cuts it after the final colon. For
// "else if (x) {" at column 0 the function pattern captures "if", and this check rejects it;
// "Foo::bar" is tested as "bar" and kept.
bool cpp_keyword_name(std::string_view name) {
  static const std::set<std::string, std::less<>> words = {"if",   "for",  "while", "switch", "return",
                                                           "sizeof", "catch", "else", "do",     "case",
                                                           "new",  "delete", "defined"};
  return words.count(name) > 0;
}
