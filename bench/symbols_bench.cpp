// The symbol index ("index") over a generated project of source files in the
// languages it knows, against ripgrep (all cores) searching the same tree for
// every line any of the index's rules matches, and universal-ctags
// (`ctags -R`, one thread).
//
// One "index" call reads at most 4,000 files and 120,000 lines, so the tree is
// laid out as parts of 1,000 files that each fit one call; "ours" is one call
// per part (the handler on a socket pair, HTTP parsing not counted, its JSON
// answer counted), checked to be complete, on all cores and forced onto one
// thread; ripgrep and ctags read the whole tree in one process. Also shown:
// one call over the whole tree (where the limits stop it) and the outline
// rules alone over files already in memory.
//
//   symbols_bench [files=20000] [runs=5]
//
// With ZOLVA_BENCH_KEEP set the generated tree is left in place (its path is
// printed first), for profiling or comparing answers.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "server/base/base.h"
#include "server/ide/ide.h"
#include "server/ide/search.h"
#include "server/ide/symbols.h"

// Generates a fixed-seed tree of source files in a temporary folder, then times several ways of
// finding symbols in it and prints the medians as a Markdown table. Gen supplies the random names,
// generate_file picks the writer for an extension, and generate lays the files out in parts. In
// main, call_index runs the handler in this process and collects its raw answer, which summarize
// later turns into counts. The timed rounds come after one warm-up round, and the outline rules
// are then timed over files held in memory. The temporary folder is removed at the end unless the
// environment asks to keep it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Divides the file number to give the part a file belongs to. At 1,000 files a part stays within
// the 120,000-line limit as long as its files average at most 120 lines, so longer generated files
// would call for a smaller number here. It must not drop below 40, because generate makes a part's
// package folders while writing its first 40 files. The "1,000-file part" label in the results
// table is plain text and does not follow this value.
constexpr int kFilesPerPart = 1000;

// ------------------------------------------------------------ the project

struct Gen {
  // The fixed seed makes repeated runs of one build write the same tree, which keeps their timings
  // comparable. The sequence is shared by all the writers, so adding or removing a single draw
  // changes everything generated after it.
  std::mt19937 rng{20240611};
  std::vector<std::string> words = {
      "item",  "user",    "order",  "cache", "store",  "request", "response", "config", "session", "token",
      "event", "handler", "buffer", "queue", "record", "message", "account",  "report", "page",    "entry",
      "node",  "graph",   "stream", "price", "total",  "state",   "client",   "server", "result",  "payload"};
  std::vector<std::string> verbs = {"load", "save", "parse", "build", "find", "update", "remove", "render",
                                    "fetch", "apply", "merge", "check", "format", "count", "open", "close"};

  // Gives 0 to n-1. n must be positive, since zero would divide by zero. Used as a condition,
  // pick(2) is true half the time and pick(4) == 0 one time in four.
  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  // Both ends are included: between(2, 6) is 2 + pick(5), so 2 to 6. hi must not be less than lo.
  int between(int lo, int hi) { return lo + pick(hi - lo + 1); }
  const std::string& word() { return words[pick(static_cast<int>(words.size()))]; }
  const std::string& verb() { return verbs[pick(static_cast<int>(verbs.size()))]; }
  // Changes only a leading ASCII lower-case letter and returns an empty string as it came. It
  // takes a copy, so the entries in words and verbs stay in lower case.
  static std::string cap(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
  }
  std::string camel() { return verb() + cap(word()); }
  // 16 verbs and 30 words give just 480 different names, so the same name turns up in many files,
  // and can turn up twice in one.
  std::string snake() { return verb() + "_" + word(); }
  // A draw of 1 joins two words, as in "UserOrder"; a draw of 0 appends "er" to a verb, as in
  // "UserLoader". The ending is added without regard to spelling, so "parse" gives "UserParseer".
  std::string type_name() { return cap(word()) + cap(pick(2) ? word() : verb() + "er"); }
};

// TypeScript and JavaScript: imports, interfaces and types (TypeScript),
// classes with methods, functions, arrow functions, some routes.
std::string gen_ecma(Gen& g, bool ts) {
  std::ostringstream o;
  int imports = g.between(2, 6);
  for (int i = 0; i < imports; ++i) {
    // With ts set the || stops before the draw, so TypeScript files get import lines alone, while
    // JavaScript files mix import and require about evenly.
    if (ts || g.pick(2)) o << "import { " << g.type_name() << ", " << g.camel() << " } from '../" << g.word() << "/"
                           << g.word() << "';\n";
    else o << "const " << g.word() << " = require('" << g.word() << "');\n";
  }
  if (g.pick(4) == 0) o << "import './" << g.word() << ".css';\n";
  o << "\n";
  // Writes 2 to 7 random statements and a closing return into o, at the caller's indent. The text
  // it returns from is expected to have declared result already, so both callers write that line
  // just before calling it.
  auto body = [&](const char* indent) {
    int n = g.between(2, 7);
    for (int i = 0; i < n; ++i) {
      switch (g.pick(5)) {
        // The loop index is part of the name, so drawing the same word twice in one body gives,
        // say, user0 and user3 rather than two declarations of one constant.
        case 0: o << indent << "const " << g.word() << i << " = await this." << g.camel() << "(id, options);\n"; break;
        case 1:
          o << indent << "if (!" << g.word() << ") {\n" << indent << "  throw new Error('missing " << g.word()
            << "');\n" << indent << "}\n";
          break;
        // Comment lines put ordinary words and verbs into the text without declaring anything; the
        // other writers mix in similar ones.
        case 2: o << indent << "// " << g.verb() << " the " << g.word() << " before the " << g.word() << "\n"; break;
        case 3: o << indent << "result.push(" << g.word() << ".map((x) => x." << g.word() << "));\n"; break;
        default: o << indent << "total += " << g.word() << ".length * " << g.between(2, 99) << ";\n";
      }
    }
    o << indent << "return result;\n";
  };
  // Interfaces, type aliases and enums exist in TypeScript alone, so a JavaScript file goes
  // straight on to its classes.
  if (ts) {
    int types = g.between(1, 3);
    for (int i = 0; i < types; ++i) {
      if (g.pick(2)) {
        o << "export interface " << g.type_name() << "Props {\n  id: number;\n  " << g.word() << ": string;\n  "
          << g.word() << "?: " << g.type_name() << "[];\n}\n\n";
      } else {
        o << "export type " << g.type_name() << " = (req: Request, res: Response) => Promise<void>;\n\n";
      }
    }
    if (g.pick(3) == 0) o << "export enum " << g.type_name() << " {\n  Idle,\n  Busy,\n  Done,\n}\n\n";
  }
  // May be 0, in which case the file has functions but no class. At least one function follows in
  // any case, so no file is left without a declaration.
  int classes = g.between(0, 2);
  for (int c = 0; c < classes; ++c) {
    o << "export class " << g.type_name() << " extends " << g.type_name() << " {\n";
    o << "  constructor(" << (ts ? "private readonly http: HttpClient" : "http") << ") {\n    super();\n  }\n\n";
    int methods = g.between(1, 4);
    for (int m = 0; m < methods; ++m) {
      o << "  async " << g.camel() << "(id" << (ts ? ": number" : "") << ", options" << (ts ? "?: Options" : "")
        << ")" << (ts ? ": Promise<Item[]>" : "") << " {\n";
      o << "    const result = [];\n";
      body("    ");
      o << "  }\n\n";
    }
    o << "}\n\n";
  }
  int funcs = g.between(1, 4);
  for (int f = 0; f < funcs; ++f) {
    // One function in three is an arrow function on a single line; the other two in three use the
    // function keyword and a full body.
    switch (g.pick(3)) {
      case 0:
        o << "export const " << g.camel() << " = (" << g.word() << (ts ? ": Item[]" : "") << ")"
          << (ts ? ": number" : "") << " => " << g.word() << ".reduce((s, i) => s + i.price, 0);\n\n";
        break;
      default:
        o << "export " << (g.pick(2) ? "async " : "") << "function " << g.camel() << "(a" << (ts ? ": string" : "")
          << ", b" << (ts ? ": number" : "") << ") {\n  const result = [];\n";
        body("  ");
        o << "}\n\n";
    }
  }
  if (g.pick(5) == 0) o << "router.get('/api/" << g.word() << "s/:id', " << g.camel() << ");\n";
  return o.str();
}

// Builds one Python module: a docstring, imports, up to two classes with methods, then one to four
// top-level functions. Indentation carries the structure here, so the body writer gets eight
// spaces inside a method and four inside a function.
std::string gen_python(Gen& g) {
  std::ostringstream o;
  o << "\"\"\"" << g.cap(g.verb()) << " " << g.word() << "s for the " << g.word() << " service.\"\"\"\n";
  int imports = g.between(2, 5);
  for (int i = 0; i < imports; ++i) {
    if (g.pick(2)) o << "import " << g.word() << "\n";
    else o << "from ." << g.word() << " import " << g.type_name() << ", " << g.snake() << "\n";
  }
  o << "\n\n";
  auto body = [&](const char* indent) {
    int n = g.between(2, 7);
    for (int i = 0; i < n; ++i) {
      switch (g.pick(4)) {
        case 0: o << indent << g.word() << " = self." << g.snake() << "(" << g.word() << "_id)\n"; break;
        case 1: o << indent << "if " << g.word() << " is None:\n" << indent << "    return None\n"; break;
        case 2: o << indent << "# " << g.verb() << " every " << g.word() << " first\n"; break;
        default: o << indent << "total += len(" << g.word() << ") * " << g.between(2, 99) << "\n";
      }
    }
    o << indent << "return total\n";
  };
  int classes = g.between(0, 2);
  for (int c = 0; c < classes; ++c) {
    o << "class " << g.type_name() << "(" << g.type_name() << "):\n";
    o << "    \"\"\"Keeps the " << g.word() << "s of one " << g.word() << ".\"\"\"\n\n";
    o << "    def __init__(self, db):\n        self.db = db\n\n";
    int methods = g.between(1, 4);
    for (int m = 0; m < methods; ++m) {
      o << "    " << (g.pick(4) == 0 ? "async " : "") << "def " << g.snake() << "(self, " << g.word()
        << "_id: int) -> int:\n        total = 0\n";
      body("        ");
      o << "\n";
    }
    o << "\n";
  }
  int funcs = g.between(1, 4);
  for (int f = 0; f < funcs; ++f) {
    // The decorator has to be written directly before its def line, as Python applies it to the
    // definition that follows.
    if (g.pick(6) == 0) o << "@app.route('/" << g.word() << "s/<int:id>')\n";
    o << "def " << g.snake() << "(" << g.word() << ", " << g.word() << "=None):\n    total = 0\n";
    body("    ");
    o << "\n\n";
  }
  return o.str();
}

// Builds one Go file: package clause, import block, one or two types, then two to six functions,
// about half of them methods on the first type.
std::string gen_go(Gen& g) {
  std::ostringstream o;
  o << "package " << g.word() << "\n\nimport (\n";
  int imports = g.between(2, 5);
  for (int i = 0; i < imports; ++i) {
    if (g.pick(2)) o << "\t\"" << g.word() << "\"\n";
    else o << "\t\"github.com/acme/app/internal/" << g.word() << "\"\n";
  }
  o << ")\n\n";
  auto body = [&]() {
    int n = g.between(2, 7);
    for (int i = 0; i < n; ++i) {
      switch (g.pick(4)) {
        case 0:
          // The index in v0, v1 and so on means that each := introduces a new name even though err
          // is reused; Go rejects a := that declares nothing new.
          o << "\tv" << i << ", err := s." << g.word() << "." << g.cap(g.camel()) << "(ctx, id)\n"
            << "\tif err != nil {\n\t\treturn 0, fmt.Errorf(\"" << g.verb() << ": %w\", err)\n\t}\n";
          break;
        case 1: o << "\t// " << g.cap(g.verb()) << " the " << g.word() << " first.\n"; break;
        case 2: o << "\tfor _, x := range s." << g.word() << "s {\n\t\ttotal += x." << g.cap(g.word()) << "\n\t}\n"; break;
        default: o << "\ttotal += len(s." << g.word() << ") * " << g.between(2, 99) << "\n";
      }
    }
    o << "\treturn total, nil\n";
  };
  int types = g.between(1, 2);
  std::string recv;
  for (int t = 0; t < types; ++t) {
    std::string name = g.type_name();
    // Keeps the first type's name as the receiver for all the methods below. At least one type is
    // generated, so recv is never empty by the time it is used.
    if (recv.empty()) recv = name;
    if (g.pick(3) == 0) {
      o << "type " << name << " interface {\n\t" << g.cap(g.camel()) << "(ctx context.Context) error\n}\n\n";
    } else {
      o << "type " << name << " struct {\n\t" << g.word() << " *" << g.word() << ".Store\n\tname string\n\tcount int\n}\n\n";
    }
  }
  int funcs = g.between(2, 6);
  for (int f = 0; f < funcs; ++f) {
    // Methods get a capital first letter, which Go exports, and plain functions a small one. Both
    // branches stop before the parameter list, which the next statement writes for either.
    if (g.pick(2)) o << "func (s *" << recv << ") " << g.cap(g.camel());
    else o << "func " << g.camel();
    o << "(ctx context.Context, id int) (int, error) {\n\ttotal := 0\n";
    body();
    o << "}\n\n";
  }
  return o.str();
}

// Builds one Rust file around a single struct. Its name is drawn once and used again for the impl
// block, so that the two belong together; the enum, the trait and the free functions are optional
// extras with names of their own.
std::string gen_rust(Gen& g) {
  std::ostringstream o;
  int uses = g.between(2, 5);
  for (int i = 0; i < uses; ++i) {
    if (g.pick(2)) o << "use std::collections::" << (g.pick(2) ? "HashMap" : "BTreeMap") << ";\n";
    else o << "use crate::" << g.word() << "::" << g.type_name() << ";\n";
  }
  if (g.pick(3) == 0) o << "mod " << g.word() << ";\n";
  o << "\n";
  auto body = [&](const char* indent) {
    int n = g.between(2, 7);
    for (int i = 0; i < n; ++i) {
      switch (g.pick(4)) {
        case 0: o << indent << "let " << g.word() << i << " = self." << g.snake() << "(id)?;\n"; break;
        case 1:
          o << indent << "match self." << g.word() << ".get(&id) {\n" << indent << "    Some(v) => total += v,\n"
            << indent << "    None => return Err(Error::Missing),\n" << indent << "}\n";
          break;
        case 2: o << indent << "// " << g.cap(g.verb()) << " the " << g.word() << " first.\n"; break;
        default: o << indent << "total += self." << g.word() << ".len() as u64 * " << g.between(2, 99) << ";\n";
      }
    }
    // The methods return Result<u64, Error>, so the body ends in Ok(total), and the ? and Err
    // lines above it fit the same type.
    o << indent << "Ok(total)\n";
  };
  std::string name = g.type_name();
  o << "#[derive(Debug, Clone)]\npub struct " << name << " {\n    " << g.word() << ": HashMap<String, u64>,\n    count: usize,\n}\n\n";
  if (g.pick(2)) o << "pub enum " << g.type_name() << " {\n    Idle,\n    Busy(u32),\n}\n\n";
  if (g.pick(3) == 0) o << "pub trait " << g.type_name() << " {\n    fn get(&self, key: &str) -> Option<u64>;\n}\n\n";
  o << "impl " << name << " {\n";
  int methods = g.between(1, 4);
  for (int m = 0; m < methods; ++m) {
    o << "    pub " << (g.pick(4) == 0 ? "async " : "") << "fn " << g.snake()
      << "(&mut self, id: u64) -> Result<u64, Error> {\n        let mut total = 0;\n";
    body("        ");
    o << "    }\n\n";
  }
  o << "}\n\n";
  int funcs = g.between(0, 3);
  for (int f = 0; f < funcs; ++f) {
    o << "fn " << g.snake() << "(x: u32) -> u32 {\n    x + " << g.between(1, 9) << "\n}\n\n";
  }
  return o.str();
}

// C and C++ sources and headers.
std::string gen_c_family(Gen& g, bool cpp, bool header) {
  std::ostringstream o;
  // The four combinations of cpp and header give the .c, .h, .cpp and .hpp files; header adds this
  // line and leaves out the function bodies.
  if (header) o << "#pragma once\n\n";
  int includes = g.between(2, 6);
  for (int i = 0; i < includes; ++i) {
    if (g.pick(2)) o << "#include <" << (cpp ? (g.pick(2) ? "vector" : "string") : "stdio.h") << ">\n";
    else o << "#include \"" << g.word() << "/" << g.word() << ".h\"\n";
  }
  o << "\n#define " << "MAX_" << g.word() << "S " << g.between(8, 512) << "\n\n";
  auto body = [&](const char* indent) {
    int n = g.between(2, 7);
    for (int i = 0; i < n; ++i) {
      switch (g.pick(4)) {
        case 0:
          o << indent << "for (size_t i = 0; i < len; ++i) {\n" << indent << "  if (buf[i] == '\\n') n++;\n" << indent
            << "}\n";
          break;
        case 1: o << indent << "if (" << g.word() << " == NULL) return -1;\n"; break;
        case 2: o << indent << "/* " << g.verb() << " the " << g.word() << " first */\n"; break;
        default: o << indent << "n += " << g.snake() << "(buf, " << g.between(2, 99) << ");\n";
      }
    }
    o << indent << "return n;\n";
  };
  if (cpp) {
    o << "namespace acme {\n\n";
    std::string name = g.type_name();
    o << "class " << name << " : public " << g.type_name() << " {\n public:\n  explicit " << name << "(int n);\n";
    int decls = g.between(1, 4);
    for (int d = 0; d < decls; ++d) o << "  int " << g.snake() << "(const char* buf, size_t len) const;\n";
    o << "\n private:\n  int count_ = 0;\n  std::vector<std::string> " << g.word() << "s_;\n};\n\n";
    // A header ends with the class itself, while a source file also gets definitions outside the
    // class under the same class name. Their method names are drawn afresh, so they need not match
    // the ones declared above.
    if (!header) {
      int defs = g.between(1, 4);
      for (int d = 0; d < defs; ++d) {
        o << "int " << name << "::" << g.snake() << "(const char* buf, size_t len) const {\n  int n = 0;\n";
        body("  ");
        o << "}\n\n";
      }
    }
    o << "}  // namespace acme\n";
  } else {
    o << "typedef struct " << g.word() << "_list {\n  int count;\n  char *" << g.word() << ";\n} " << g.word()
      << "_list;\n\n";
    if (g.pick(2)) o << "enum " << g.word() << "_state { IDLE, BUSY, DONE };\n\n";
    if (header) {
      int decls = g.between(2, 5);
      for (int d = 0; d < decls; ++d) o << "int " << g.snake() << "(const char *buf, size_t len);\n";
    } else {
      int defs = g.between(2, 5);
      for (int d = 0; d < defs; ++d) {
        // C definitions have their opening brace on a line of its own, whereas the C++ ones above
        // keep it on the signature line, so the tree holds both layouts.
        o << (g.pick(2) ? "static " : "") << "int " << g.snake() << "(const char *buf, size_t len)\n{\n  int n = 0;\n";
        body("  ");
        o << "}\n\n";
      }
    }
  }
  return o.str();
}

std::string gen_java(Gen& g) {
  std::ostringstream o;
  o << "package com.acme." << g.word() << ";\n\n";
  int imports = g.between(2, 6);
  for (int i = 0; i < imports; ++i) {
    if (g.pick(2)) o << "import java.util." << (g.pick(2) ? "List" : "Map") << ";\n";
    else o << "import com.acme." << g.word() << "." << g.type_name() << ";\n";
  }
  // Drawn once because the constructor must carry the same name as the class.
  std::string name = g.type_name();
  o << "\npublic class " << name << " extends " << g.type_name() << " {\n";
  o << "    private final Map<String, Item> cache;\n\n";
  o << "    public " << name << "(Map<String, Item> cache) {\n        this.cache = cache;\n    }\n\n";
  auto body = [&]() {
    int n = g.between(2, 7);
    for (int i = 0; i < n; ++i) {
      switch (g.pick(4)) {
        case 0: o << "        Item " << g.word() << i << " = cache.get(\"" << g.word() << "\");\n"; break;
        case 1: o << "        if (id < 0) {\n            return total;\n        }\n"; break;
        case 2: o << "        // " << g.cap(g.verb()) << " the " << g.word() << " first.\n"; break;
        default: o << "        total += " << g.word() << ".size() * " << g.between(2, 99) << ";\n";
      }
    }
    o << "        return total;\n";
  };
  int methods = g.between(2, 6);
  for (int m = 0; m < methods; ++m) {
    o << "    " << (g.pick(2) ? "public " : "private static ") << "int " << g.camel() << "(int id, String "
      << g.word() << ")" << (g.pick(3) == 0 ? " throws IOException" : "") << " {\n        int total = 0;\n";
    body();
    o << "    }\n\n";
  }
  o << "}\n";
  return o.str();
}

struct Kind {
  const char* ext;
  // The number of entries the extension gets in generate's bag. The shares add up to 100, so .ts
  // with 22 is drawn about 22 times in 100; with another total they would be relative weights
  // instead of percentages.
  int share;  // out of 100
};

// A mix like a full-stack project's: web front end, services, a native core.
const Kind kKinds[] = {{".ts", 22}, {".tsx", 4}, {".js", 9}, {".py", 18}, {".go", 12}, {".rs", 8},
                       {".c", 5},   {".h", 4},   {".cpp", 6}, {".hpp", 2}, {".java", 10}};

// Any extension not tested here falls through to Java, so a new entry in kKinds needs its own
// branch or its files will hold Java text.
std::string generate_file(Gen& g, const std::string& ext) {
  if (ext == ".ts" || ext == ".tsx") return gen_ecma(g, true);
  if (ext == ".js") return gen_ecma(g, false);
  if (ext == ".py") return gen_python(g);
  if (ext == ".go") return gen_go(g);
  if (ext == ".rs") return gen_rust(g);
  if (ext == ".c") return gen_c_family(g, false, false);
  if (ext == ".h") return gen_c_family(g, false, true);
  if (ext == ".cpp") return gen_c_family(g, true, false);
  if (ext == ".hpp") return gen_c_family(g, true, true);
  return gen_java(g);
}

// What generate wrote: the part folders in the order they are indexed, and the totals for the
// opening printout. Lines are counted as line feeds.
struct Tree {
  std::vector<std::string> parts;  // one folder per index call
  uint64_t bytes = 0;
  uint64_t lines = 0;
  std::map<std::string, int> per_ext;
};

Tree generate(const std::string& root, int files) {
  Tree tree;
  Gen g;
  std::vector<const char*> bag;
  for (const Kind& k : kKinds)
    for (int i = 0; i < k.share; ++i) bag.push_back(k.ext);
  for (int f = 0; f < files; ++f) {
    // File 2345, for example, goes to part2 (2345 / 1000) and pkg25 (2345 % 40). A full part thus
    // has 40 folders of 25 files.
    const std::string part = root + "/part" + std::to_string(f / kFilesPerPart);
    if (f % kFilesPerPart == 0) tree.parts.push_back(part);
    const std::string dir = part + "/pkg" + std::to_string(f % 40);
    // Any 40 consecutive file numbers cover all the remainders of 40, so the first 40 files of a
    // part create all its folders and the rest skip the call. Missing parents, the root among
    // them, are created along the way.
    if (f % kFilesPerPart < 40) fs::create_directories(dir);
    const std::string ext = bag[g.pick(static_cast<int>(bag.size()))];
    std::string text = generate_file(g, ext);
    tree.bytes += text.size();
    tree.lines += static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
    ++tree.per_ext[ext];
    // The file number keeps names apart even when the same verb and word come up again. The stream
    // is a temporary, so the file is flushed and closed at the end of this statement, before
    // anything reads the tree.
    std::ofstream(dir + "/" + g.snake() + std::to_string(f) + ext) << text;
  }
  return tree;
}

// ------------------------------------------------------------ measuring

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Sorts its own copy, so the caller's list keeps its order. The list must not be empty, which
// holds because runs is at least 1. For an even count it takes the upper of the two middle values:
// with 4 runs, index 2, the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One "index" call on a socket pair; returns the raw HTTP answer.
std::string call_index(const std::string& dir) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return "";
  std::string reply;
  // The reader drains the socket while the handler writes. Without it an answer larger than the
  // socket buffer would leave the handler blocked in its write, with nobody reading.
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
  });
  ide_index(sv[0], dir);
  // Closing this end is what makes read return 0 and ends the reader's loop, so it must come
  // before the join. The other end stays open until after the join because the reader is still
  // using it, and reply may be touched here only once the thread has finished.
  close(sv[0]);
  reader.join();
  close(sv[1]);
  return reply;
}

struct IndexSummary {
  int listed = 0;    // files in the answer
  int outlined = 0;  // files whose lines were read
  double symbols = 0;
  double lines = 0;
  bool truncated = false;
};

IndexSummary summarize(const std::string& reply) {
  IndexSummary s;
  // The blank line ends the HTTP headers and the JSON starts four characters later. An answer
  // without one, such as the empty string call_index returns when it gets no socket pair, gives a
  // summary of zeros.
  size_t body = reply.find("\r\n\r\n");
  if (body == std::string::npos) return s;
  Json answer = parse_json(reply.substr(body + 4));
  const Json* files = answer.get("files");
  if (files && files->is_array()) {
    // Counts all the files named in the answer; the loop below adds to outlined just those with a
    // "lines" member, so outlined can be smaller than listed.
    s.listed = static_cast<int>(files->as_array().size());
    for (const Json& f : files->as_array())
      if (f.get("lines")) ++s.outlined;
  }
  // Looks for the member before following the pointer from get, so an answer without it counts as
  // 0.
  s.symbols = json_get(&answer, "symbols") ? answer.get("symbols")->number_or(0) : 0;
  s.lines = json_get(&answer, "lines") ? answer.get("lines")->number_or(0) : 0;
  const Json* t = answer.get("truncated");
  s.truncated = t && t->bool_or(false);
  return s;
}


// Counts the lines of a tags file except those starting with "!_", which ctags uses for
// information about the file itself. A file that can't be opened gives 0.
long count_tags(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  long n = 0;
  while (std::getline(in, line))
    if (line.rfind("!_", 0) != 0) ++n;
  return n;
}

// The load averages over 1, 5 and 15 minutes, printed before and after the runs so that a busy
// machine can be noticed when reading the results.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that isn't a number, and the max turns that and negative values into 1.
  // The same goes for runs, which the medians need to be at least 1.
  const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/zolva_symbols_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  // The tree gets a subfolder of its own so that the tags file, which ctags writes beside it, is
  // not walked by the index or by ripgrep.
  const std::string root = std::string(tmpl) + "/p";
  Clock::time_point t0 = Clock::now();
  Tree tree = generate(root, files);
  std::printf("generated %d files (%.1f MB, %llu lines, %zu parts) in %.0f ms under %s\n", files,
              static_cast<double>(tree.bytes) / 1e6, static_cast<unsigned long long>(tree.lines), tree.parts.size(),
              ms_since(t0), root.c_str());
  std::printf("mix:");
  for (const auto& [ext, n] : tree.per_ext) std::printf(" %s %d", ext.c_str(), n);
  std::printf("\nload average before: %s (%u cores)\n", load_average().c_str(), std::thread::hardware_concurrency());

  const bool have_ctags = bench::run_quiet({"ctags", "--version"});
  const bool have_rg = bench::run_quiet({"rg", "--version"});
  const std::string tags = std::string(tmpl) + "/tags";
  // ripgrep looks for every line that one of the rules of any language
  // matches: the same walk, reads and line matching, without the outline.
  std::vector<std::string> rg = {"rg", "-n", "--no-ignore", "--hidden"};
  for (const LangRules& set : index_rule_sets()) {
    // Each pattern follows its own -e, so ripgrep reports a line if at least one of them matches,
    // and a pattern starting with a dash is not taken for an option.
    for (const SymRule& rule : set.symbols) rg.insert(rg.end(), {"-e", rule.source});
    for (const DepRule& rule : set.deps) rg.insert(rg.end(), {"-e", rule.source});
  }
  // Must come after the patterns are complete; as they are all given with -e, this remaining
  // argument is read as the path to search.
  rg.push_back(root);

  // One untimed round warms the page cache and the rule tables for all.
  for (const std::string& part : tree.parts) call_index(part);
  if (have_ctags) bench::run_quiet({"ctags", "-R", "-f", tags, root});
  if (have_rg) bench::run_quiet(rg, 1);

  std::vector<double> ours, one_thread, whole, ctags, rg_ms;
  std::vector<std::string> replies, single_replies;
  std::string whole_reply;
  for (int r = 0; r < runs; ++r) {
    // Emptied for each run, so the comparison and the totals further down use the last run's
    // answers. Clearing before the clock starts keeps freeing the old strings out of the measured
    // time.
    replies.clear();
    t0 = Clock::now();
    for (const std::string& part : tree.parts) replies.push_back(call_index(part));
    ours.push_back(ms_since(t0));
    // Applies to the calls that follow until it is set back to 0 below. The reset has to come
    // before the whole-tree call, which would otherwise also run on one thread. The thread in
    // call_index that reads the answer exists in both cases.
    set_walk_threads(1);
    single_replies.clear();
    t0 = Clock::now();
    for (const std::string& part : tree.parts) single_replies.push_back(call_index(part));
    one_thread.push_back(ms_since(t0));
    set_walk_threads(0);
    t0 = Clock::now();
    whole_reply = call_index(root);
    whole.push_back(ms_since(t0));
    if (have_rg) {
      t0 = Clock::now();
      bench::run_quiet(rg, 1);
      rg_ms.push_back(ms_since(t0));
    }
    if (have_ctags) {
      t0 = Clock::now();
      bench::run_quiet({"ctags", "-R", "-f", tags, root});
      ctags.push_back(ms_since(t0));
    }
  }
  // Compares the complete raw answers of the last run part by part, headers included, so a
  // difference in the order of files shows up as well as one in the counts. It prints a message
  // and the benchmark carries on.
  if (single_replies != replies) std::printf("the answers on one thread differ from those on all cores!\n");

  IndexSummary all;
  for (const std::string& reply : replies) {
    IndexSummary s = summarize(reply);
    all.listed += s.listed;
    // The sum over the parts becomes the file count for the per-part rows. One truncated part is
    // enough to mark the total as truncated.
    all.outlined += s.outlined;
    all.symbols += s.symbols;
    all.lines += s.lines;
    all.truncated = all.truncated || s.truncated;
  }
  const IndexSummary one = summarize(whole_reply);

  // The rules alone: every file already in memory, no walk, no JSON.
  struct Loaded {
    const LangRules* rules;
    std::string text;
  };
  std::vector<Loaded> loaded;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // Files without a rule set are left out, so the row for the rules alone reports loaded.size()
    // and not the number of files generated.
    const LangRules* rules = index_rules_for(index_extension(e.path().string()));
    if (!rules) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    loaded.push_back({rules, text.str()});
  }
  std::vector<double> rules_only;
  std::map<std::string, double> per_lang_ms;
  std::map<std::string, std::pair<int, size_t>> per_lang_count;  // files, lines
  // One matcher serves all files and runs, which keeps building it out of the timed loop.
  RxMatcher matcher;
  for (int r = 0; r < runs; ++r) {
    const bool last = r + 1 == runs;
    t0 = Clock::now();
    for (const Loaded& f : loaded) {
      // The clock is read for each file in the last run alone, so the earlier runs don't carry
      // that cost. With a single run, the reported time includes it.
      Clock::time_point f0 = last ? Clock::now() : Clock::time_point{};
      // Set to the largest size_t for each file, so no line limit cuts an outline short here and
      // no file can use up what the next one gets.
      size_t budget = SIZE_MAX;
      FileOutline out;
      outline_file(*f.rules, f.text, budget, matcher, out);
      if (last) {
        // The right side of += is evaluated first, so the time is taken before the map lookup and
        // doesn't include it.
        per_lang_ms[f.rules->name] += ms_since(f0);
        auto& c = per_lang_count[f.rules->name];
        ++c.first;
        c.second += out.lines;
      }
    }
    rules_only.push_back(ms_since(t0));
  }

  const double ours_ms = median(ours), whole_ms = median(whole), rules_ms = median(rules_only);
  std::printf("load average after: %s\n\n", load_average().c_str());
  std::printf("index, one call per part: %d files listed, %d outlined, %.0f lines, %.0f symbols, truncated %s\n",
              all.listed, all.outlined, all.lines, all.symbols, all.truncated ? "yes" : "no");
  std::printf("index, one call over the whole tree: %d files listed, %d outlined, %.0f lines, truncated %s\n",
              one.listed, one.outlined, one.lines, one.truncated ? "yes" : "no");
  if (have_ctags) std::printf("ctags -R: %ld tags\n", count_tags(tags));

  std::printf("\nmedian of %d runs, %u threads\n\n| what | files | time | files/s |\n|---|---|---|---|\n", runs,
              WalkThreads().count);
  auto row = [](const char* what, int n, double ms) {
    // Milliseconds become seconds before dividing: 20,000 files in 500 ms print as 40000 files/s.
    std::printf("| %s | %d | %.0f ms | %.0f |\n", what, n, ms, n / (ms / 1000.0));
  };
  // Uses the files whose lines were read, not the files generated, so files that were merely
  // listed don't raise the rate.
  row("index, one call per 1,000-file part", all.outlined, ours_ms);
  row("index, one call per part, one thread", all.outlined, median(one_thread));
  // The limits can stop this call early, so its rate is worked out from the files it did outline.
  row("index, one call over the whole tree (files outlined)", one.outlined, whole_ms);
  row("outline rules alone, files in memory, one thread", static_cast<int>(loaded.size()), rules_ms);
  if (have_rg) {
    // rg_ms is filled only when ripgrep was found, and median can't take an empty list, so this
    // stays inside the check; the same holds for ctags below.
    row("ripgrep, every rule's pattern, whole tree", files, median(rg_ms));
    // Above 1 means the index calls were faster: 300 ms for ripgrep against 200 ms for the index
    // prints 1.50.
    std::printf("\nratio, ripgrep time over index time: %.2f\n", median(rg_ms) / ours_ms);
  } else {
    std::printf("| ripgrep | n/a (ripgrep is not installed) | | |\n");
  }
  double ctags_ms = 0;
  if (have_ctags) {
    ctags_ms = median(ctags);
    row("ctags -R, whole tree", files, ctags_ms);
    // Compares rates rather than times because the two file counts may differ. Both are in files
    // per millisecond, so the unit cancels: 20,000 files in 500 ms against 20,000 in 1,000 ms
    // gives 2.00.
    std::printf("\nratio, index files/s over ctags files/s: %.2f\n",
                (all.outlined / ours_ms) / (files / ctags_ms));
  } else {
    std::printf("| ctags -R | n/a (universal-ctags is not installed) | | |\n");
  }

  std::printf("\noutline rules per language (last run)\n\n| language | files | lines | ms | lines/ms |\n|---|---|---|---|---|\n");
  for (const auto& [lang, ms] : per_lang_ms) {
    // The last run fills both maps together, so each language found in one has its entry in the
    // other and this lookup adds nothing.
    const auto& c = per_lang_count[lang];
    std::printf("| %s | %d | %zu | %.1f | %.0f |\n", lang.c_str(), c.first, c.second, ms,
                static_cast<double>(c.second) / ms);
  }
  // Any value of the variable keeps the tree, even an empty one, since only its presence is
  // tested. Otherwise the whole temporary folder goes, the tags file included.
  if (!std::getenv("ZOLVA_BENCH_KEEP")) fs::remove_all(tmpl);
  return 0;
}
