/*
 * Checks how source text becomes an outline of symbols and dependencies, and how the server's
 * index route applies that to a project. The rule tests call the functions directly: an extension
 * picks a rule set, outline_file runs the set over the text while using up a line budget, and
 * cut_outline shortens a finished outline. outline_of flattens an outline into one string, so a
 * language case is a plain text comparison. The IndexRoute tests write files under a test server's
 * data directory first, then post to /api/ide/index and compare the JSON answer with exact bytes,
 * lines and symbols.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "server/base/base.h"
#include "server/ide/symbols.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

// Mixed-case names such as App.TSX and x.HPP pin that case is ignored. The null entries cover an
// extension without rules (.json), a leading dot that starts no extension (.bashrc), a dot that
// belongs to a directory (dir.py/file) and a dot with nothing after it.
TEST(SymbolRulesTest, ExtensionsMapToTheirSets) {
  struct Case {
    const char* rel;
    const char* set;  // nullptr: no rule set
  } cases[] = {
      {"src/App.TSX", "javascript"}, {"types/x.d.ts", "javascript"}, {"a.mjs", "javascript"},
      {"c.svelte", "javascript"},    {"tool.py", "python"},          {"x.HPP", "c/c++"},
      {"x.inc", "c/c++"},            {"index.htm", "html"},          {"s.scss", "css"},
      {"f.frag", "glsl"},            {"A.kt", "java/c#"},            {"P.cs", "java/c#"},
      {"main.go", "go"},             {"lib.rs", "rust"},             {"run.bash", "shell"},
      {"boot.S", "assembly"},        {"x.asm", "assembly"},          {"data.json", nullptr},
      {"README.md", nullptr},        {"notes.txt", nullptr},         {".bashrc", nullptr},
      {"Makefile", nullptr},         {"dir.py/file", nullptr},       {"a.", nullptr},
  };
  for (const Case& c : cases) {
    const LangRules* rules = index_rules_for(index_extension(c.rel));
    if (!c.set) {
      EXPECT_EQ(rules, nullptr) << c.rel;
    } else {
      // Must be an ASSERT, because the next line dereferences rules. A null here ends the whole
      // test, so the remaining cases go unchecked.
      ASSERT_NE(rules, nullptr) << c.rel;
      EXPECT_STREQ(rules->name, c.set) << c.rel;
    }
  }
  // These two pin the extension itself, where the table sees only the chosen set: a dot file
  // yields an empty string, and .C comes back in lower case.
  EXPECT_EQ(index_extension("x/.env"), "");
  EXPECT_EQ(index_extension("a/b.C"), ".c");
}

TEST(SymbolRulesTest, EveryRuleCompiles) {
  const auto& sets = index_rule_sets();
  // The eleven sets carry the same names as the non-null entries of the extension table above. A
  // new set needs this count raised and should get a row there.
  ASSERT_EQ(sets.size(), 11u);
  for (const LangRules& set : sets) {
    for (const SymRule& r : set.symbols) EXPECT_TRUE(static_cast<bool>(r.pattern)) << set.name << " " << r.kind;
    for (const DepRule& r : set.deps) EXPECT_TRUE(static_cast<bool>(r.pattern)) << set.name << " " << r.label;
  }
}

// A dependency rule's fixed text lets lines without it skip the engine,
// which is only sound when every line the pattern matches holds the text.
// (The symbol rules' texts are part of what they mean: the java/c# "class"
// rule, for one, names no interface on a line without "class".)
TEST(SymbolRulesTest, EveryLineADependencyRuleMatchesHoldsItsFixedText) {
  // The samples favour odd spellings: no space after import, spaces around the parenthesis of
  // require, spaces between # and include. If a pattern accepts "#  include", a fixed text of
  // "#include" would be missing from that line and the check below would fail. Lines with no
  // dependency at all, such as "struct S {", are there to catch patterns that match more than
  // expected.
  const char* lines[] = {
      "import x from 'lib';", "import'side.css'", "export * from\"./a\"", "const a = require ( 'b' )",
      "await import('./lazy')", "import os.path", "from .pkg import name", "  #  include \"a/b.h\"",
      "#include<sys.h>", "<script type=\"module\" src='app.js'></script>", "<link rel=x href=\"a.css?v=1\">",
      "<script>import {x} from 'y'</script>", "@import url( \"theme.css\" );", "@import 'b.scss';",
      "using System.Text;", "import static java.util.List;", "\t\"fmt\"", "import alias \"github.com/x/y\"",
      "pub mod net;", "mod a;", "use crate::store::Item;", "use std::io", "source ./env.sh", ". \"$HOME/.rc\"",
      "function f() {}", "class A extends B {", "def go(self):", "struct S {", "fn main() {", "func (s *S) Do() {",
      "type T struct {", "#define MAX 4", "@keyframes spin", "--accent: red;", "uniform vec4 tint;", "x:",
      "app.get('/api', h)", "@app.route('/x')", "interface I {", "enum E {", "const f = async () => 1"};
  RxMatcher m;
  // Each sample runs against all sets, not just its own language's, since a pattern may also match
  // a line written for another language.
  for (const LangRules& set : index_rule_sets()) {
    for (const char* line : lines) {
      for (const DepRule& r : set.deps) {
        // The implication goes one way. A line may hold the fixed text without matching, which
        // costs only a wasted search, so non-matching lines are skipped.
        if (m.search(r.pattern, line) != RxResult::Match) continue;
        // The search is case-sensitive, and an empty text is found at position 0, so a rule
        // without a fixed text passes for any line.
        EXPECT_NE(std::string_view(line).find(r.needle), std::string_view::npos) << set.name << " " << line;
      }
    }
  }
}

TEST(SymbolRulesTest, KeywordsAreTheThirteenWords) {
  for (const char* w : {"if", "for", "while", "switch", "return", "sizeof", "catch", "else", "do", "case", "new",
                        "delete", "defined"})
    EXPECT_TRUE(cpp_keyword_name(w)) << w;
  // "If" shows that case matters here, unlike for extensions. "try" and "operator" are C++
  // keywords but not in the list, so this is not a test for keywords in general.
  for (const char* w : {"main", "If", "try", "operator", ""}) EXPECT_FALSE(cpp_keyword_name(w)) << w;
}

// "kind name@line" of every symbol, then "| dep dep".
std::string outline_of(const char* ext, const std::string& source, size_t* budget_left = nullptr,
                       size_t budget = 120000) {
  const LangRules* rules = index_rules_for(ext);
  EXPECT_NE(rules, nullptr) << ext;
  // gtest's ASSERT macros need a function that returns void, so the failed expectation above is
  // followed by an explicit return before rules is dereferenced.
  if (!rules) return "";
  RxMatcher m;
  FileOutline out;
  outline_file(*rules, source, budget, m, out);
  // outline_file lowers budget by the lines it reads. The parameter is a local copy, so the rest
  // has to be handed out through the pointer.
  if (budget_left) *budget_left = budget;
  std::string s;
  for (const IndexSymbol& sym : out.symbols) s += sym.kind + " " + sym.name + "@" + std::to_string(sym.line) + "; ";
  s += "|";
  for (const std::string& d : out.deps) s += " " + d;
  return s;
}

// The sources mix lines that must be named with near misses that must not. In Python an indented
// def counts as a method even inside a function, and the second import of os.path adds nothing. In
// C++ an indented main, a forward declaration and an include in angle brackets are left out, while
// a line ending in \r\n still matches. In HTML a title of 81 characters or one broken across lines
// is dropped.
TEST(SymbolRulesTest, EachLanguageNamesItsSymbolsAndDependencies) {
  struct Case {
    const char* ext;
    // A std::string rather than a char pointer, because the HTML case builds its source at run
    // time.
    std::string source;
    std::string expect;
  } cases[] = {
      {".py",
       "import os.path\nfrom a.b import c\nclass Shop(Base):\n    def list(self):\n        pass\n"
       "def main():\n    async def inner(): pass\n@app.get(\"/items\")\nasync def items(): pass\nimport os.path\n"
       "@router.post('/x/{id}')\n",
       "class Shop@3; method list@4; function main@6; method inner@7; route GET /items@8; function items@9; "
       "route POST /x/{id}@11; | os.path a.b"},
      {".cpp",
       "#include \"app.h\"\n#include <stdio.h>\nint main(int argc, char** argv) {\n  int main() {\n"
       "void Shop::list() const {\nelse if (x) {\nclass Fwd;\nclass Shop : public Base {\nstruct Item {\n"
       "typedef struct Node {\nenum class Color {\n#define MAX_ITEMS 10\nstatic inline int* helper(void)\n"
       "\tint tabbed() {\nint crlf() {\r\n",
       "function main@3; function Shop::list@5; class Shop@8; class Item@9; class Node@10; type Color@11; "
       "macro MAX_ITEMS@12; function helper@13; function crlf@15; | app.h"},
      {".js",
       "import React from 'react';\nimport './side.css';\nfunction a() {} class B {}\n"
       "export default async function* gen() {\nconst f = async (x) => x * 2;\nexport interface Props {\n"
       "type Pair<T> = [T, T];\nexport const enum Mode {\napp.get('/users', list);\nfoo.get('/no', x);\n"
       "const fs = require(\"fs\"); const p = await import('./lazy');\nexport abstract class Shape {\n"
       "router.delete(`/users/:id`, del)\n",
       "function a@3; function gen@4; function f@5; type Props@6; type Pair@7; type Mode@8; route GET /users@9; "
       "class Shape@12; route DELETE /users/:id@13; | react ./side.css fs ./lazy"},
      {".html",
       "<title>Shop</title>\n<title>" + std::string(81, 'x') + "</title>\n<title>Broken\n</title>\n"
       "<canvas width=3 id=\"board\"></canvas>\n<script type=\"module\" src=\"app.js\"></script>\n"
       "<link rel=\"stylesheet\" href=\"site.css?v=2\">\n<link rel=\"icon\" href=\"i.png\">\n"
       "<script type=module>import x from './m.js'</script>\n",
       "title Shop@1; canvas board@5; | app.js site.css?v=2 ./m.js"},
      {".css",
       ":root { --main-color: red; }\n@keyframes spin {\n@import url('base.css');\n@import \"theme.css\";\n",
       "var --main-color@1; keyframes spin@2; | base.css theme.css"},
      {".glsl", "uniform float time;\nvoid main() {\nvec3 shade(vec3 n);\n  float f(float x) { return x; }\n",
       "uniform time@1; function main@2; function f@4; |"},
      {".java",
       "import java.util.List;\nimport static org.junit.Assert.assertEquals;\nusing System.Text;\n"
       "public final class Shop {\npublic interface Api {\npublic record Point(int x) {\n"
       "public static void main(String[] args) {\n  private List<String> names() throws IOException {\n",
       "class Shop@4; function Point@6; function main@7; function names@8; | java.util.List org.junit.Assert.assertEquals "
       "System.Text"},
      {".go",
       "package main\nimport \"fmt\"\nimport (\n\t\"net/http\"\n\tlog \"github.com/x/log\"\n)\n"
       "func (s *Server) Run() error {\nfunc main() {\ntype Server struct {\n  type inner int\n",
       "function Run@7; function main@8; type Server@9; | fmt net/http github.com/x/log"},
      {".rs",
       "mod util;\npub mod net;\nuse crate::store::Item;\nuse std::io;\npub(crate) async fn run() {\n"
       "pub struct Shop {\nenum Color {\npub trait Draw {\nunsafe fn raw() {}\n",
       "function run@5; type Shop@6; function raw@9; | util net store::Item std::io"},
      {".sh", "source ./lib.sh\n. \"env.sh\"\nbuild() {\nfunction deploy() {\n  echo hi\n",
       "function build@3; function deploy@4; | ./lib.sh env.sh"},
      {".s", "_start:\n  mov eax, 1\n.L1:\nloop$2: nop\n", "label _start@1; label .L1@3; label loop$2@4; |"},
  };
  // The comparison is exact, so it also pins the order: symbols by line, dependencies by first
  // appearance. A new rule that names one more thing in a sample breaks that case.
  for (const Case& c : cases) EXPECT_EQ(outline_of(c.ext, c.source), c.expect) << c.ext;
}

// Each input overshoots one limit: 400 functions against 300 symbols per file, 201 imports against
// 120 dependencies per file, and 30 requires on one line against 24 per line.
TEST(SymbolRulesTest, LimitsPerFileAndPerLine) {
  std::string decls, imports, repeated;
  for (int i = 0; i < 400; ++i) decls += std::string("def f") + std::to_string(i) + "():\n";
  for (int i = 0; i < 200; ++i) imports += std::string("import m") + std::to_string(i) + "\n";
  for (int i = 0; i < 30; ++i) repeated += std::string("require('r") + std::to_string(i) + "');";
  std::string long_symbol_line = "def far():" + std::string(600, ' ') + "\nimport a" + std::string(700, ' ') + "\n";
  std::string too_long = "import b" + std::string(8000, ' ') + "\nimport c\n";

  // Counts occurrences in the flattened outline. Dependencies are written with a space in front,
  // so searching " m" counts the entries that begin with m.
  auto count = [](const std::string& outline, const std::string& what) {
    size_t n = 0;
    for (size_t p = outline.find(what); p != std::string::npos; p = outline.find(what, p + 1)) ++n;
    return n;
  };
  std::string o = outline_of(".py", decls);
  EXPECT_EQ(count(o, "function "), 300u);
  EXPECT_NE(o.find("function f299@300;"), std::string::npos);
  o = outline_of(".py", imports + "import m3\n");
  EXPECT_EQ(count(o, " m"), 120u);
  o = outline_of(".js", repeated);
  EXPECT_EQ(count(o, " r"), 24u);
  // Symbol rules skip lines over 600 bytes; dependency rules do not.
  EXPECT_EQ(outline_of(".py", long_symbol_line), "| a");
  // Lines over 8,000 bytes are not read at all, but they count.
  EXPECT_EQ(outline_of(".py", too_long + "def g(): pass\n"), "function g@3; | c");

  size_t left = 0;
  // Three declarations with a budget of 2: a and b are read, c is not, and nothing is left over.
  o = outline_of(".py", "def a():\ndef b():\ndef c():\n", &left, 2);
  EXPECT_EQ(o, "function a@1; function b@2; |");
  EXPECT_EQ(left, 0u);
  o = outline_of(".py", "x\n\nz", &left, 10);
  EXPECT_EQ(left, 7u);  // three lines: the empty line counts, nothing after the last
}

// The index outlines a file whole on a worker and cuts it in walk order when
// the line budget runs out inside it: the cut must be what reading only that
// many lines gives.
TEST(SymbolRulesTest, ACutOutlineIsTheOutlineOfTheFirstLines) {
  std::string source;
  // Import names repeat after seven rounds, so a dependency's first line decides whether a cut
  // keeps it. The extra import in each third round and the blank lines shift the line numbers, so
  // cuts fall at varied places.
  for (int i = 0; i < 40; ++i) {
    source += "import m" + std::to_string(i % 7) + "\n";
    source += "def f" + std::to_string(i) + "():\n";
    if (i % 3 == 0) source += "    from pkg" + std::to_string(i) + " import x\n";
    source += i % 5 == 0 ? "\n" : "    return 1\n";
  }
  std::string many_deps;  // past the caps on dependencies (120) and symbols (300)
  for (int i = 0; i < 320; ++i) many_deps += "import d" + std::to_string(i) + "\nclass C" + std::to_string(i) + ":\n";
  const LangRules* rules = index_rules_for(".py");
  ASSERT_NE(rules, nullptr);
  RxMatcher m;
  // Includes the line count and each dependency's line, which outline_of leaves out. dep_lines
  // runs parallel to deps: entry i is the line of dependency i.
  auto shape = [](const FileOutline& o) {
    std::string s = std::to_string(o.lines) + ":";
    for (const IndexSymbol& sym : o.symbols) s += " " + sym.kind + " " + sym.name + "@" + std::to_string(sym.line);
    s += " |";
    for (size_t i = 0; i < o.deps.size(); ++i) s += " " + o.deps[i] + "@" + std::to_string(o.dep_lines[i]);
    return s;
  };
  for (const std::string& text : {source, many_deps}) {
    size_t budget = 120000;
    FileOutline whole;
    outline_file(*rules, text, budget, m, whole);
    // Guards against an empty comparison: if the rules found nothing, both sides would agree at
    // each cut and the loop would prove little. The first text has 40 functions, the second
    // reaches the cap of 300 symbols.
    ASSERT_GT(whole.symbols.size(), 30u);
    // Starts at 0 for an outline with nothing in it and goes one past the last line, where the cut
    // must leave the outline unchanged.
    for (size_t lines = 0; lines <= whole.lines + 1; ++lines) {
      // Needs a new variable in each round, since outline_file uses the budget up.
      size_t left = lines;
      FileOutline first;
      outline_file(*rules, text, left, m, first);
      ASSERT_EQ(shape(cut_outline(whole, lines)), shape(first)) << lines;
    }
  }
}

// ---------------------------------------------------------------- the route

struct IndexRoute : ::testing::Test {
  zt::Server srv;
  // Must stay below srv: members are initialised in declaration order, and this one reads
  // srv.data_dir.
  std::string root = srv.data_dir + "/projects/p";

  void put(const std::string& rel, const std::string& data) { zt::write_file(root + "/" + rel, data); }
  Json index() {
    auto r = srv.post("/api/ide/index", R"j({"project":"p"})j");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
    return parse_json(r.body);
  }
  // Keys the entries by path so that a test need not know the walk order. Two entries with the
  // same path would collapse into one, so this cannot reveal duplicates.
  static std::map<std::string, Json> by_path(const Json& answer) {
    std::map<std::string, Json> out;
    for (const Json& f : answer.get("files")->as_array()) out[get_string(f, "path")] = f;
    return out;
  }
};

TEST_F(IndexRoute, AnEmptyProjectGivesAnEmptyIndex) {
  fs::create_directories(root);
  EXPECT_EQ(dump_json(index()), R"j({"bytes":0,"files":[],"languages":{},"lines":0,"symbols":0,"truncated":false})j");
}

TEST_F(IndexRoute, ListsFilesSymbolsAndDependencies) {
  put("app/main.py", "import os\nclass A:\n    def m(self): pass\n");
  put("web/app.js", "import x from 'lib';\nfunction go() {}\n");
  put("notes.txt", "hello");
  // Large enough that the route lists the file with its size and language but without lines,
  // symbols or deps.
  put("big.js", std::string(900000, ' '));
  // The explicit length of 10 keeps the trailing NUL, at which a plain C string would end. That
  // one byte costs the file its language and outline despite the .py name.
  put("nul.py", std::string("def x():\n\0", 10));
  put("empty.py", "");
  put("node_modules/m/index.js", "function hidden() {}\n");
  put(".git/hooks/x.sh", "f() {\n");
  put(".zolva/tools/t.py", "def t(): pass\n");
  put("__pycache__/c.py", "def c(): pass\n");
  // Links are left out of the index, both this one to a file inside the project and the one below
  // to a directory outside it. Following them would list main.py twice and bring in another
  // project's o.py.
  fs::create_symlink(root + "/app/main.py", root + "/link.py");
  fs::create_directories(srv.data_dir + "/projects/other");
  zt::write_file(srv.data_dir + "/projects/other/o.py", "def o(): pass\n");
  fs::create_symlink(srv.data_dir + "/projects/other", root + "/linked");

  Json a = index();
  auto files = by_path(a);
  std::set<std::string> paths;
  for (const auto& [p, f] : files) paths.insert(p);
  EXPECT_EQ(paths, (std::set<std::string>{"app/main.py", "web/app.js", "notes.txt", "big.js", "nul.py", "empty.py"}));
  EXPECT_EQ(dump_json(files["app/main.py"]),
            R"j({"bytes":41,"deps":["os"],"lang":"python","lines":3,"path":"app/main.py","symbols":[{"k":"class","l":2,"n":"A"},{"k":"method","l":3,"n":"m"}]})j");
  EXPECT_EQ(dump_json(files["web/app.js"]),
            R"j({"bytes":38,"deps":["lib"],"lang":"javascript","lines":2,"path":"web/app.js","symbols":[{"k":"function","l":2,"n":"go"}]})j");
  EXPECT_EQ(dump_json(files["notes.txt"]), R"j({"bytes":5,"path":"notes.txt"})j");
  EXPECT_EQ(dump_json(files["big.js"]), R"j({"bytes":900000,"lang":"javascript","path":"big.js"})j");
  EXPECT_EQ(dump_json(files["nul.py"]), R"j({"bytes":10,"path":"nul.py"})j");
  EXPECT_EQ(dump_json(files["empty.py"]),
            R"j({"bytes":0,"deps":[],"lang":"python","lines":0,"path":"empty.py","symbols":[]})j");
  // Files that were not outlined still add their size, 900094 bytes in all. The line total is only
  // 3 + 2, from main.py and app.js.
  EXPECT_EQ(a.get("bytes")->as_number(), 41 + 38 + 5 + 900000 + 10);
  EXPECT_EQ(a.get("lines")->as_number(), 5);
  EXPECT_EQ(a.get("symbols")->as_number(), 3);
  // The numbers are lines per language, not files: big.js and empty.py add nothing.
  EXPECT_EQ(dump_json(*a.get("languages")), R"j({"javascript":2,"python":3})j");
  EXPECT_FALSE(a.get("truncated")->as_bool());
}

TEST_F(IndexRoute, TheLineBudgetEndsReadingAndSaysTruncated) {
  std::string lines;
  // Six bytes a line makes 300000 bytes a file, well below the size of big.js above, so the line
  // budget is what stops the reading.
  for (int i = 0; i < 50000; ++i) lines += "x = 1\n";
  for (int i = 0; i < 4; ++i) put(std::string("f") + std::to_string(i) + ".py", lines);
  Json a = index();
  EXPECT_TRUE(a.get("truncated")->as_bool());
  EXPECT_EQ(a.get("lines")->as_number(), 120000);
  EXPECT_EQ(dump_json(*a.get("languages")), R"j({"python":120000})j");
  // In walk order: two whole files, one cut at the budget, one never read.
  std::vector<std::string> shapes;
  // A file that was read shows its line count; one without a "lines" member shows its language
  // instead, which tells "never read" from "cut to nothing".
  for (const Json& f : a.get("files")->as_array())
    shapes.push_back(f.get("lines") ? dump_json(*f.get("lines")) : "lang:" + get_string(f, "lang"));
  EXPECT_EQ(shapes, (std::vector<std::string>{"50000", "50000", "20000", "lang:python"}));
}

TEST_F(IndexRoute, ListsAtMost4000Files) {
  // One file over the limit, each of one byte, so the byte total equals the number of files
  // listed. The .txt names have no rule set and leave the line budget untouched.
  for (int i = 0; i < 4001; ++i) put(std::string("d/f") + std::to_string(i) + ".txt", "x");
  Json a = index();
  EXPECT_EQ(a.get("files")->as_array().size(), 4000u);
  EXPECT_EQ(a.get("bytes")->as_number(), 4000);
  // The flag stays false although one file was dropped: reaching the file limit does not set it,
  // unlike running out of lines.
  EXPECT_FALSE(a.get("truncated")->as_bool());
}

}  // namespace
