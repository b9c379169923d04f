// The code check: a snippet's syntax checked by its language's own tools,
// then, when it is short, self-contained and runnable, built and run once.
// Every command runs inside the sandbox (server/ide: bubblewrap, no network,
// read-only outside the check folder). The pattern list below only decides
// what is worth running; it is no protection, the sandbox is. Without a
// working sandbox a snippet is never built or run, and the languages whose
// checker reads the files the code names (C, C++, TypeScript) are not
// checked either.
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/ide/search.h"
#include "server/quality/quality.h"
#include "server/workspace/workspace.h"

namespace {

// Turns a language name into a Lang, whose word lists drive up to three steps: syntax check, build
// and run. The handler writes the snippet into a fresh folder, sends each step through one lambda
// that adds the sandbox, and answers early as soon as a step fails or is ruled out. The answer is
// one JSON object filled along the way, so fields set by an earlier step stay unless a later one
// overwrites them. check_impure judges the snippet's text between the syntax check and the run.
// JSON is parsed in the process and needs neither folder nor tool.
struct Lang {
  std::string id, ext, program;
  // An empty build list means the run step needs no compiled program; an empty run list means the
  // language is only ever checked. The first word of a list is looked up as a program unless it
  // contains a slash.
  std::vector<std::string> syntax, build, run;  // "FILE" stands for the file name
};

// Fills l for a known name or alias, ignoring case and outer spaces, so " C++ " finds the cpp
// entry. On false, l is left as the caller passed it.
bool lookup(const std::string& name, Lang& l) {
  const std::string n = lower_copy(trim(name));
  if (n == "c") {
    // -lm stands after FILE because the linker resolves libraries in order: placed earlier, it
    // could be dropped before the snippet's math calls are seen.
    l = {"c", ".c", "gcc", {"gcc", "-std=c17", "-fsyntax-only", "FILE"},
         {"gcc", "-std=c17", "-O1", "-o", "./prog", "FILE", "-lm"}, {"./prog"}};
  } else if (n == "cpp" || n == "cc" || n == "cxx" || n == "c++") {
    l = {"cpp", ".cpp", "g++", {"g++", "-std=c++20", "-fsyntax-only", "FILE"},
         {"g++", "-std=c++20", "-O1", "-o", "./prog", "FILE"}, {"./prog"}};
  } else if (n == "js" || n == "mjs" || n == "node" || n == "javascript") {
    l = {"js", ".js", "node", {"node", "--check", "FILE"}, {}, {"node", "FILE"}};
  } else if (n == "py" || n == "python" || n == "python3") {
    // ast.parse only builds the syntax tree, so this step runs none of the snippet. The run step
    // adds -I and -S, which keep user settings and site packages out of the interpreter.
    l = {"py", ".py", "python3",
         {"python3", "-c",
          "import ast,sys; ast.parse(open(sys.argv[1],encoding='utf-8').read(), sys.argv[1])", "FILE"},
         {}, {"python3", "-I", "-S", "FILE"}};
  } else if (n == "sh" || n == "bash" || n == "shell" || n == "zsh") {
    l = {"bash", ".sh", "bash", {"bash", "-n", "FILE"}, {}, {}};
  } else if (n == "json") {
    // The empty program is never looked up, because the handler answers for JSON before it reaches
    // the tool check.
    l = {"json", "", "", {}, {}, {}};
  } else if (n == "php") {
    l = {"php", ".php", "php", {"php", "-l", "FILE"}, {}, {}};
  } else if (n == "rb" || n == "ruby") {
    l = {"ruby", ".rb", "ruby", {"ruby", "-c", "FILE"}, {}, {}};
  } else if (n == "ts" || n == "typescript") {
    l = {"ts", ".ts", "tsc", {"tsc", "--noEmit", "--target", "es2022", "--skipLibCheck", "FILE"}, {}, {}};
  } else {
    return false;
  }
  return true;
}

// The patterns, compiled once. They run on the server's bounded matcher: a
// search that would backtrack too long ends as Limit, which counts as a
// match wherever a match means "do not run".
struct Patterns {
  EcmaRegex esm, has_main, benign, js, py, cc, imp;
  Patterns() {
    ecma_compile(esm, "^\\s*(import|export)\\s", false);
    ecma_compile(has_main, "\\bint\\s+main\\s*\\(", false);
    // Tried on the error output of a failed run, not on the code: a match means the snippet lacked
    // a browser or a package, which is not counted as its mistake.
    ecma_compile(benign,
                 "ModuleNotFoundError|No module named|Cannot find module|ERR_MODULE_NOT_FOUND|Cannot find "
                 "package|ReferenceError: (document|window|localStorage|navigator|fetch|alert|require|React|\\$) "
                 "is not defined",
                 false);
    ecma_compile(js,
                 "(require\\s*\\(|\\bimport\\s*\\(|^\\s*import\\s|^\\s*export\\s|"
                 "\\b(document|window|localStorage|sessionStorage|navigator|location|alert|React|ReactDOM|\\$)"
                 "\\s*[.(]|from\\s+['\"](node:)?(fs|child_process|net|http|https|os|dgram|cluster|worker_threads|"
                 "vm|tls|dns|process)['\"]|\\bprocess\\.(env|exit|stdin|kill|binding|chdir)|\\bfetch\\s*\\(|"
                 "XMLHttpRequest|WebSocket|\\bDeno\\.|\\bBun\\.|\\beval\\s*\\(|new\\s+Function|readline|"
                 "prompt\\s*\\()",
                 false);
    // Shared by the import and the from alternative below. The word boundary after it keeps
    // "import osmnx" from matching through "os".
    const std::string mods =
        "(os|sys|subprocess|socket|shutil|requests|urllib|http|ctypes|multiprocessing|pathlib|glob|signal|"
        "asyncio|threading|pickle|importlib|builtins)";
    ecma_compile(py,
                 "(\\bimport\\s+" + mods + "\\b|\\bfrom\\s+" + mods +
                     "\\b|\\bopen\\s*\\(|__import__|\\beval\\s*\\(|\\bexec\\s*\\(|\\binput\\s*\\(|\\bcompile\\s*\\()",
                 false);
    // Matches by spelling alone, so an ordinary std::remove( on a vector is caught as well. The
    // price is only that such a snippet is checked but not run.
    ecma_compile(cc,
                 "(\\bsystem\\s*\\(|\\bpopen\\s*\\(|\\bfork\\s*\\(|\\bexec[lv]p?e?\\s*\\(|\\bfopen\\s*\\(|"
                 "\\bfreopen\\s*\\(|<fstream>|<filesystem>|<sys/socket\\.h>|<unistd\\.h>|<windows\\.h>|"
                 "\\bremove\\s*\\(|\\brename\\s*\\(|\\bscanf\\s*\\(|\\bgets\\s*\\(|\\bstd::cin\\b|\\bcin\\s*>>|"
                 "\\bgetline\\s*\\(\\s*(std::)?cin|\\bgetchar\\s*\\(|\\bfgets\\s*\\(|asm\\s*\\(|__asm)",
                 false);
    // Group 1 holds the module of a "from" line, group 2 the whole list of an "import" line, such
    // as "json, os.path as p". check_impure depends on this numbering.
    ecma_compile(imp, "^\\s*(?:from\\s+([A-Za-z_][\\w.]*)\\s+import|import\\s+([A-Za-z_][\\w., ]*))", false);
  }
};

// The static is built on the first call, which C++ makes safe between threads, and is only read
// afterwards.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Match or Limit: for the refusal patterns a search cut short counts as found.
bool found(const EcmaRegex& re, std::string_view text) {
  // One matcher per thread, so requests handled at the same time do not share its state.
  thread_local RxMatcher m;
  return m.search(re, text) != RxResult::NoMatch;
}

// Splits at each newline and keeps empty pieces: "a\n" gives "a" and "", and an empty text gives
// one empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (true) {
    size_t nl = text.find('\n', from);
    out.push_back(text.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return out;
}

// Top-level module names a Python snippet may import and still be run; a name that is not listed
// here is refused.
const std::set<std::string>& safe_modules() {
  static const std::set<std::string> s = {
      "math",    "re",       "json",      "collections", "itertools", "functools", "typing",
      "dataclasses", "heapq", "bisect",   "string",      "random",    "datetime",  "decimal",
      "fractions", "statistics", "unittest", "enum",     "abc",       "copy",      "operator",
      "textwrap", "time",    "__future__", "array",      "cmath",     "doctest"};
  return s;
}

// Removes the check folder when the handler returns or throws. The error_code form keeps a failed
// removal from throwing out of the destructor.
struct Cleanup {
  std::string path;
  ~Cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void replace_all(std::string& s, const std::string& what) {
  // An empty search text would match at the same place forever, since from would never advance.
  if (what.empty()) return;
  std::string out;
  size_t from = 0, at;
  while ((at = s.find(what, from)) != std::string::npos) {
    out.append(s, from, at - from);
    from = at + what.size();
  }
  // A match moves from to at least 1, so 0 here means nothing was found and s can stay as it is.
  if (from == 0) return;
  out.append(s, from, std::string::npos);
  s.swap(out);
}

// Takes the check folder's path out of tool messages, so "<dir>/main.c:3" reads "main.c:3". The
// forms with a separator go first; removing the bare path first would leave "/main.c:3".
std::string clean(std::string text, const std::string& dir) {
  replace_all(text, dir + "/");
  replace_all(text, dir + "\\");
  replace_all(text, dir);
  return text;
}

std::string clip(std::string text, size_t n) {
  cut_utf8(text, n);
  return text;
}

}  // namespace

// Returns why a snippet should not be run, or "" when it may be. The text goes to the user as
// "not_run", so it must read as a reason.
std::string check_impure(const std::string& id, const std::string& code) {
  // Half of what the handler accepts: a snippet of 80000 bytes still has its syntax checked but is
  // not run.
  if (code.size() > 60000) return "too long to run";
  const Patterns& p = patterns();
  if (id == "js" && found(p.js, code)) return "uses files, network, processes or input";
  if (id == "py" && found(p.py, code)) return "uses files, the system, network or input";
  // The pattern above sees only the first module of an import, so each list is also walked name by
  // name. "import json, os" passes the pattern; here "json" is on the list and "os" is not, which
  // gives "uses the package os".
  if (id == "py") {
    thread_local RxMatcher m;
    for (const std::string& line : lines_of(code)) {
      RxResult r = m.search(p.imp, line);
      if (r == RxResult::Limit) return "uses files, the system, network or input";
      if (r != RxResult::Match) continue;
      std::string names(m.has(1) ? m.group(line, 1) : m.group(line, 2));
      size_t from = 0;
      while (from <= names.size()) {
        size_t comma = names.find(',', from);
        std::string piece = trim(names.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        // Cuts a submodule or an alias away: "os.path as p" becomes "os", the form the module list
        // uses.
        size_t cut = piece.find_first_of(" .");
        if (cut != std::string::npos) piece.resize(cut);
        if (!piece.empty() && !safe_modules().count(piece)) return "uses the package " + piece;
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    }
  }
  if ((id == "c" || id == "cpp") && found(p.cc, code)) return "uses files, the system or input";
  if (id == "php" || id == "bash" || id == "ruby" || id == "ts" || id == "json") return "only checked, not run";
  return "";
}

// Answers with status 200 even when the snippet is wrong or cannot be checked; the JSON fields
// tell these cases apart. "checked" says whether a syntax check took place, "ok" whether a fault
// was found, "ran" whether the program's run counts.
void handle_check_code(int fd, const Json& body) {
  const std::string code = get_string(body, "code");
  Lang lang;
  const bool known = lookup(get_string(body, "lang"), lang);
  if (code.empty() || code.size() > 120000) {
    send_error(fd, 400, "Send 1 to 120000 characters of code.");
    return;
  }
  Json o;
  if (!known) {
    o["checked"] = false;
    o["reason"] = "This language is not checked yet.";
    send_json(fd, 200, o);
    return;
  }
  o["lang"] = lang.id;
  if (lang.id == "json") {
    o["checked"] = true;
    try {
      // Only the exception matters; the parsed value is dropped.
      parse_json(code);
      o["ok"] = true;
    } catch (const std::runtime_error& e) {
      o["ok"] = false;
      o["stage"] = "syntax";
      o["errors"] = e.what();
    }
    send_json(fd, 200, o);
    return;
  }
  const std::string root = data_dir() + "/.zolva_checks";
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  // Absolute, so the sandbox binds and the cleaned messages name one folder.
  std::string dir = std::filesystem::absolute(root, ec).lexically_normal().string();
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  // A random name per request keeps checks that run at the same time out of each other's files.
  dir += "/" + random_hex(8);
  std::filesystem::create_directories(dir, ec);
  // Stands before the first write so that every return below also removes the folder.
  Cleanup cleanup{dir};

  std::string ext = lang.ext;
  if (lang.id == "js") {
    for (const std::string& line : lines_of(code))
      if (found(patterns().esm, line)) {
        // The .mjs ending makes node read the file as an ES module, where import and export
        // statements are legal.
        ext = ".mjs";
        break;
      }
  }
  const std::string file = "main" + ext;
  write_file_private(dir + "/" + file, code);
  if (!have_tool(lang.program)) {
    o["checked"] = false;
    o["reason"] = lang.program + " is not installed on this computer.";
    send_json(fd, 200, o);
    return;
  }
  o["tool"] = lang.program;

  std::string box_err;
  const bool boxed = !sandbox_tool(&box_err).empty();
  // The C and C++ compilers and tsc read every file the code names (an
  // include of the user's key, of the data folder, of /dev/zero), and quote
  // what they read: without the sandbox they do not check it at all.
  if (!boxed && (lang.id == "c" || lang.id == "cpp" || lang.id == "ts")) {
    const std::string why = "not checked, because the compiler reads every file the code names and the sandbox "
                            "is not available here (" + box_err + ")";
    o["checked"] = false;
    o["reason"] = why;
    o["ran"] = false;
    o["not_run"] = why;
    send_json(fd, 200, o);
    return;
  }
  auto command = [&](const std::vector<std::string>& words, int timeout, size_t cap,
                     const std::vector<std::string>& env) {
    std::vector<std::string> argv;
    for (const std::string& w : words) argv.push_back(w == "FILE" ? file : w);
    // "./prog" contains a slash and stays relative to the check folder, where the build step put
    // it.
    if (argv[0].find('/') == std::string::npos) {
      const std::string full = find_program(argv[0]);
      if (!full.empty()) argv[0] = full;
    }
    if (boxed) {
      std::string err;
      std::vector<std::string> box = confine_argv(dir, true, argv, timeout + 1, err);
      // Where the sandbox is meant to hold a step, the step never runs bare.
      if (box.empty()) {
        Captured refused;
        refused.err = err;
        return refused;
      }
      argv = std::move(box);
    }
    return run_capture(argv, dir, env, timeout, cap, nullptr, -1, boxed);
  };

  Captured syn = command(lang.syntax, 25, 200000, {});
  // Compilers quote the snippet's own bytes; the answer must stay UTF-8.
  const std::string syn_out = utf8_clean(clean(syn.out, dir)), syn_err = utf8_clean(clean(syn.err, dir));
  o["checked"] = true;
  if (syn.timed_out || syn.code != 0) {
    o["ok"] = false;
    o["stage"] = lang.id == "c" || lang.id == "cpp" ? "compile" : "syntax";
    // Both streams are joined because the tools differ: gcc reports on stderr, tsc on stdout.
    o["errors"] = syn.timed_out ? std::string("The check took too long.")
                                : clip(trim(syn_err + (syn_err.empty() ? "" : "\n") + syn_out), 6000);
    send_json(fd, 200, o);
    return;
  }
  o["ok"] = true;
  std::string reason = check_impure(lang.id, code);
  const Json* run_flag = body.get("run");
  // Only an explicit false turns the run off; a missing or non-boolean "run" counts as yes.
  const bool run = !(run_flag && run_flag->is_bool() && !run_flag->as_bool());
  // Without the sandbox nothing the snippet says is ever executed.
  if (reason.empty() && !lang.run.empty() && run && !boxed)
    reason = "not run, because the sandbox is not available here (" + box_err + ")";
  if (!run || lang.run.empty() || !reason.empty()) {
    o["ran"] = false;
    // With "run" false and no other obstacle there is no reason to give, so "not_run" is left out.
    if (!reason.empty()) o["not_run"] = reason;
    send_json(fd, 200, o);
    return;
  }
  if (!lang.build.empty()) {
    // A search cut short counts as found and goes on to the build, where a missing main fails at
    // linking and is reported below.
    if (!found(patterns().has_main, code)) {
      o["ran"] = false;
      o["not_run"] = "no main() to run";
      send_json(fd, 200, o);
      return;
    }
    Captured b = command(lang.build, 40, 200000, {});
    // "ok" stays true here: the syntax has passed, and a failed build is given only as the reason
    // for not running.
    if (b.timed_out || b.code != 0) {
      o["ran"] = false;
      o["not_run"] = "could not be built here (" + clip(trim(utf8_clean(clean(b.err, dir))), 200) + ")";
      send_json(fd, 200, o);
      return;
    }
  }
  // The 6 seconds are repeated in the timeout message below; change both together.
  Captured r = command(lang.run, 6, 100000, {"ZOLVA_CHECK=1"});
  const std::string out = utf8_clean(clean(r.out, dir)), err = utf8_clean(clean(r.err, dir));
  o["ran"] = true;
  o["exit"] = r.code;
  o["timed_out"] = r.timed_out;
  o["stdout"] = clip(out, 4000);
  o["stderr"] = clip(err, 4000);
  if (r.timed_out) {
    // Overwrites the true set after the syntax check, since an endless run counts as a fault of
    // the snippet.
    o["ok"] = false;
    o["stage"] = "run";
    o["errors"] = "It ran for more than 6 seconds (endless loop, or waiting for input).";
  } else if (r.code != 0) {
    if (found(patterns().benign, err)) {
      // Takes the run back: "ok" stays true and the exit code is removed, while the captured
      // output remains in the answer.
      o["ran"] = false;
      o["not_run"] = "needs a browser or packages that are not installed here";
      o.as_object().erase("exit");
    } else {
      o["ok"] = false;
      o["stage"] = "run";
      o["errors"] = clip(trim(err.empty() ? out : err), 6000);
    }
  }
  send_json(fd, 200, o);
}
