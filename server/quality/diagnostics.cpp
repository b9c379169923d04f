// Project diagnostics: the installed compilers, interpreters and linters run
// over a project's files and their output becomes one list of problems.
//
// The checks that would execute what the project supplies (its own tsc under
// node_modules, cargo's build scripts and procedural macros, go's toolchain
// directives) run only inside the sandbox, with no network and the project
// read-only (cargo, which must write Cargo.lock, gets the agent's sandbox);
// without a working sandbox they are left out. The quick checks (node
// --check, a Python compile, -fsyntax-only, bash -n, php -l) run in the
// confinement box too, one box per checker: a project's file names and
// contents are a stranger's, and what a checker reads besides the file it is
// given (a C file's includes) must not be the user's keys or the data
// folder. Where no box can be made, the checkers that read only the file
// named run bare with the box's limits, and gcc and g++ do not run.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/ide/search.h"
#include "server/quality/checker_batch.h"
#include "server/quality/quality.h"
#include "server/workspace/workspace.h"

namespace {

// Lines longer than this are passed over: no checker writes such a line
// about a real problem, and the patterns stay cheap.
constexpr size_t kMaxLine = 8192;

struct Patterns {
  EcmaRegex compiler, ts, location, node_loc, bash, php;
  Patterns() {
    // rustc puts the error's code after the kind ("error[E0308]:"); without
    // room for it most of cargo's findings would be lost.
    ecma_compile(compiler,
                 "^(.+?):(\\d+):(\\d+):\\s*(fatal error|error|warning|note)(?:\\[[A-Za-z0-9_]+\\])?:\\s*(.*)$", false);
    ecma_compile(ts, "^(.+?)\\((\\d+),(\\d+)\\):\\s*(error|warning)\\s+TS\\d+:\\s*(.*)$", false);
    ecma_compile(location, "^(?:\\./)?(.+?):(\\d+)(?::(\\d+))?:\\s*(.*)$", false);
    ecma_compile(node_loc, "^(.*):(\\d+)$", false);
    ecma_compile(bash, "^(.+?): line (\\d+): (.*)$", false);
    ecma_compile(php, "^(?:PHP )?(Parse|Fatal) error:\\s*(.*) in (.+) on line (\\d+)", false);
  }
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// A base-10 number as the checkers print it; beyond 32 bits it is an error
// of the request, as the conversion of the original tools would be.
int to_int(std::string_view s) {
  long long v = 0;
  for (char c : s) {
    v = v * 10 + (c - '0');
    if (v > 2147483647LL) throw std::out_of_range("stoi");
  }
  return static_cast<int>(v);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t from = 0;
  while (from <= text.size()) {
    size_t nl = text.find('\n', from);
    std::string_view line = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return out;
}

// One problem appended as the list holds it, 500 at most.
void add_problem(JsonArray& problems, const std::string& path, int line, int col, const std::string& severity,
                 const std::string& message, const std::string& source) {
  if (problems.size() >= 500) return;
  Json p;
  p["path"] = path;
  p["line"] = line < 1 ? 1 : line;
  p["col"] = col < 1 ? 1 : col;
  p["severity"] = severity;
  std::string msg = utf8_clean(trim(message));
  cut_utf8(msg, 600);
  p["message"] = msg;
  p["source"] = source;
  problems.push_back(std::move(p));
}

// Whole-line match of re (Match only; a search cut short is no finding).
bool whole(RxMatcher& m, const EcmaRegex& re, std::string_view line) {
  return line.size() <= kMaxLine && m.search(re, line) == RxResult::Match;
}

void read_compiler_output(JsonArray& problems, RxMatcher& m, const std::string& text, const std::string& source) {
  const Patterns& p = patterns();
  for (std::string_view line : split_lines(text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (whole(m, p.compiler, line)) {
      const std::string kind(m.group(line, 4));
      if (kind == "note") continue;
      add_problem(problems, std::string(m.group(line, 1)), to_int(m.group(line, 2)), to_int(m.group(line, 3)),
                  kind == "warning" ? "warning" : "error", std::string(m.group(line, 5)), source);
    } else if (whole(m, p.ts, line)) {
      add_problem(problems, std::string(m.group(line, 1)), to_int(m.group(line, 2)), to_int(m.group(line, 3)),
                  std::string(m.group(line, 4)), std::string(m.group(line, 5)), source);
    }
  }
}

// node --check: the line from the first location line naming the file, the
// message from the first line holding "Error:" (else standard error).
void read_node_output(JsonArray& problems, RxMatcher& m, const std::string& file, const std::string& text,
                      const std::string& err) {
  const Patterns& pat = patterns();
  const std::string base = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
  int line_no = 0;
  bool have_line = false, have_msg = false;
  std::string msg;
  for (std::string_view line : split_lines(text)) {
    if (!have_line && whole(m, pat.node_loc, line)) {
      std::string_view g1 = m.group(line, 1);
      if (g1.size() >= base.size() && g1.substr(g1.size() - base.size()) == base) {
        line_no = to_int(m.group(line, 2));
        have_line = true;
      }
    }
    if (!have_msg && line.size() >= 6 && line.find("Error:") != std::string_view::npos) {
      msg = std::string(line);
      have_msg = true;
    }
  }
  if (!have_msg) msg = cut_utf8_copy(trim(err), 300);
  add_problem(problems, file, have_line ? line_no : 1, 1, "error", msg, "node");
}

void read_bash_output(JsonArray& problems, RxMatcher& m, const std::string& file, const std::string& err) {
  for (std::string_view line : split_lines(err))
    if (whole(m, patterns().bash, line))
      add_problem(problems, file, to_int(m.group(line, 2)), 1, "error", std::string(m.group(line, 3)), "bash");
}

void read_php_output(JsonArray& problems, RxMatcher& m, const std::string& file, const std::string& output) {
  for (std::string_view line : split_lines(output))
    if (line.size() <= kMaxLine && m.search(patterns().php, line) == RxResult::Match)
      add_problem(problems, file, to_int(m.group(line, 4)), 1, "error", std::string(m.group(line, 2)), "php");
}

// go vet names files by their full path: below the project they are shown
// relative to it.
void read_go_vet_output(JsonArray& problems, RxMatcher& m, const std::string& prefix, const std::string& err) {
  for (std::string_view line : split_lines(err)) {
    if (!whole(m, patterns().location, line)) continue;
    std::string path(m.group(line, 1));
    if (path.compare(0, prefix.size(), prefix) == 0) path = path.substr(prefix.size());
    add_problem(problems, path, to_int(m.group(line, 2)), m.has(3) ? to_int(m.group(line, 3)) : 1, "error",
                std::string(m.group(line, 4)), "go vet");
  }
}

struct Run {
  std::string root;  // the project folder
  JsonArray problems;
  JsonArray checkers;
  std::map<std::string, std::vector<std::string>> files_by_ext;
  RxMatcher m;

  bool has_files(const std::string& ext) const {
    auto it = files_by_ext.find(ext);
    return it != files_by_ext.end() && !it->second.empty();
  }

  void add_problem(const std::string& path, int line, int col, const std::string& severity,
                   const std::string& message, const std::string& source) {
    ::add_problem(problems, path, line, col, severity, message, source);
  }

  void parse_compiler_output(const std::string& text, const std::string& source) {
    read_compiler_output(problems, m, text, source);
  }
};

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// An executable on the server's own PATH, for the tools (cargo, go) that
// live in per-user folders the fixed list does not name.
std::string program_path(const std::string& name) {
  std::string p = find_program(name);
  if (!p.empty()) return p;
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "";
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t colon = dirs.find(':', from);
    std::string d = dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    if (!d.empty() && d[0] == '/') {
      std::string f = d + "/" + name;
      struct stat st;
      if (stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(f.c_str(), X_OK) == 0) return f;
    }
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  return name;
}

// The Python checking script: compiles every listed file without running it.
const char kPyCheck[] =
    "import sys\n"
    "for entry in open(sys.argv[1], encoding='utf-8').read().split('\\n'):\n"
    "    entry = entry.strip()\n"
    "    if not entry:\n"
    "        continue\n"
    "    try:\n"
    "        with open(entry, encoding='utf-8', errors='replace') as f:\n"
    "            compile(f.read(), entry, 'exec', dont_inherit=True)\n"
    "    except SyntaxError as e:\n"
    "        print('%s:%s:%s: error: %s' % (entry, e.lineno or 1, e.offset or 1, e.msg))\n"
    "    except Exception as e:\n"
    "        print('%s:1:1: error: %s' % (entry, e))\n";

}  // namespace

void dev_diagnostics(int fd, const Json& body) {
  const std::string project = get_string(body, "project");
  if (!valid_project_name(project)) {
    send_error(fd, 400, "Invalid project.");
    return;
  }
  Run r;
  r.root = projects_root() + "/" + project;
  // The checks (a build script among them) belong to the project's life:
  // deleting or renaming the project ends them.
  const std::shared_ptr<ProjectLife> life = project_life(project);
  struct stat st;
  if (stat(r.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    send_error(fd, 404, "Project not found.");
    return;
  }
  std::set<std::string> wanted;
  if (const Json* paths = body.get("paths"); paths && paths->is_array())
    for (const Json& item : paths->as_array())
      if (item.is_string()) wanted.insert(item.as_string());

  walk_project_files(r.root, 8000, [&](const WalkFile& f) {
    if (!wanted.empty() && !wanted.count(f.rel)) return true;
    std::string name = f.name;
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos || dot == 0 ? "" : lower_copy(name.substr(dot));
    auto& list = r.files_by_ext[ext];
    if (list.size() < 80) list.push_back(f.rel);
    return true;
  });

  // Asked only of a project that has such a check: the question is a box
  // start of its own.
  auto boxed = [] {
    std::string why;
    return !sandbox_tool(&why).empty();
  };
  // A project-supplied program: confined, the project read-only, scratch
  // files in the sandbox's own /tmp.
  auto run_confined = [&](std::vector<std::string> argv, int timeout, size_t cap,
                          const std::vector<std::string>& env) {
    std::string err;
    std::vector<std::string> box = confine_argv(r.root, false, argv, timeout + 5, err);
    if (box.empty()) {
      Captured c;
      c.err = err;
      return c;
    }
    return run_capture(box, r.root, env, timeout, cap, nullptr, -1, true, life.get());
  };
  // One box per checker (or, without a box, one limited run), looping over
  // the files; every file named "./" + its relative path, so that no name
  // is read as an option or a response file.
  std::string box_why;
  auto batch = [&](const char* name, std::vector<std::string> fixed, const std::vector<std::string>& files,
                   size_t limit, int seconds, size_t cap) {
    CheckerBatch b;
    b.program = find_program(name);
    b.fixed = std::move(fixed);
    for (size_t i = 0; i < files.size() && i < limit; ++i) b.last.push_back("./" + files[i]);
    b.seconds = seconds;
    b.cap = cap;
    return b;
  };

  // 1. node --check
  if (have_tool("node")) {
    for (const char* ext : {".js", ".mjs", ".cjs"}) {
      if (!r.has_files(ext)) continue;
      r.checkers.push_back("node --check");
      const auto& files = r.files_by_ext[ext];
      BatchResult res = run_checker_batch(batch("node", {"--check"}, files, 60, 15, 100000), r.root, life.get(),
                                          box_why);
      for (size_t i = 0; i < res.runs.size(); ++i) {
        const Captured& c = res.runs[i];
        if (c.code == 0) continue;
        read_node_output(r.problems, r.m, files[i], c.err + c.out, c.err);
      }
    }
  }

  // 2. the project's own tsc, which is the project's code: sandbox only.
  if ((r.has_files(".ts") || r.has_files(".tsx")) && exists(r.root + "/node_modules/.bin/tsc") && boxed()) {
    r.checkers.push_back("tsc --noEmit");
    std::string cmd = "node_modules/.bin/tsc --noEmit --pretty false";
    if (!exists(r.root + "/tsconfig.json"))
      // Each listed name with "./" before it, as every checker gets them.
      cmd += " $( (git ls-files -- '*.ts' '*.tsx' 2>/dev/null || ls -d -- *.ts 2>/dev/null) | sed 's|^|./|')";
    Captured c = run_confined({"/bin/bash", "-lc", cmd}, 120, 2000000, {});
    r.parse_compiler_output(c.out + "\n" + c.err, "tsc");
  }

  // 3. Python: one run over a list file of this request's own.
  if (r.has_files(".py") && (have_tool("python3") || have_tool("python"))) {
    r.checkers.push_back("python compile");
    std::string list;
    for (const std::string& f : r.files_by_ext[".py"]) list += f + "\n";
    const std::string list_file = data_path(".zolva_pycheck." + random_hex(8) + ".txt");
    write_file_private(list_file, list);
    char abs[4096];
    std::string list_abs = list_file;
    if (list_file[0] != '/' && getcwd(abs, sizeof abs)) list_abs = std::string(abs) + "/" + list_file;
    CheckerBatch b = batch(have_tool("python3") ? "python3" : "python", {"-c", kPyCheck}, {}, 0, 60, 1000000);
    b.last = {list_abs};
    // The list lies in the data folder, which the box hides but for it.
    b.shown = {list_abs};
    BatchResult res = run_checker_batch(b, r.root, life.get(), box_why);
    std::remove(list_file.c_str());
    if (!res.runs.empty()) r.parse_compiler_output(res.runs[0].out, "python");
  }

  // 4. C and C++. A compiler reads whatever a source includes (a key, the
  // data folder, /dev/zero), so these run nowhere but in the box.
  struct Cc {
    const char *ext, *compiler, *std;
  };
  std::string cc_refused;
  for (const Cc& cc : {Cc{".c", "gcc", "-std=c17"}, Cc{".cpp", "g++", "-std=c++20"}, Cc{".cc", "g++", "-std=c++20"},
                       Cc{".cxx", "g++", "-std=c++20"}}) {
    if (!r.has_files(cc.ext) || !have_tool(cc.compiler)) continue;
    const auto& files = r.files_by_ext[cc.ext];
    // The driver hands its compiler proper the file's base name as the
    // dump base ("-dumpbase @r.c"), which that program reads as a response
    // file whatever the path said: a dump base of our own keeps the name out.
    CheckerBatch b = batch(cc.compiler, {cc.std, "-fsyntax-only", "-Wall", "-fdiagnostics-plain-output",
                                         "-fno-diagnostics-color", "-dumpdir", "./", "-dumpbase", "syntax-check"},
                           files, 30, 30, 500000);
    b.box_only = true;
    BatchResult res = run_checker_batch(b, r.root, life.get(), box_why);
    if (!res.refused.empty()) {
      cc_refused = res.refused;
      continue;
    }
    r.checkers.push_back(std::string(cc.compiler) + " -fsyntax-only");
    for (const Captured& c : res.runs) {
      const size_t first = r.problems.size();
      r.parse_compiler_output(c.err + "\n" + c.out, cc.compiler);
      // The compiler names a file as it was given ("./a.c") and its
      // includes beside it likewise; the list names them as the walk does.
      for (size_t i = first; i < r.problems.size(); ++i) {
        Json& p = r.problems[i];
        const std::string path = get_string(p, "path");
        if (path.rfind("./", 0) == 0) p["path"] = path.substr(2);
      }
    }
  }

  // 5. bash -n
  if (r.has_files(".sh") && have_tool("bash")) {
    r.checkers.push_back("bash -n");
    const auto& files = r.files_by_ext[".sh"];
    BatchResult res = run_checker_batch(batch("bash", {"-n"}, files, 80, 10, 100000), r.root, life.get(), box_why);
    for (size_t i = 0; i < res.runs.size(); ++i) read_bash_output(r.problems, r.m, files[i], res.runs[i].err);
  }

  // 6. php -l
  if (r.has_files(".php") && have_tool("php")) {
    r.checkers.push_back("php -l");
    const auto& files = r.files_by_ext[".php"];
    BatchResult res = run_checker_batch(batch("php", {"-l"}, files, 80, 15, 100000), r.root, life.get(), box_why);
    for (size_t i = 0; i < res.runs.size(); ++i)
      read_php_output(r.problems, r.m, files[i], res.runs[i].out + res.runs[i].err);
  }

  // 7. go vet: builds the module, so sandbox only.
  if (r.has_files(".go") && have_tool("go") && exists(r.root + "/go.mod") && boxed()) {
    r.checkers.push_back("go vet");
    Captured c = run_confined({program_path("go"), "vet", "./..."}, 120, 1000000, {"GOTOOLCHAIN=local"});
    read_go_vet_output(r.problems, r.m, r.root + "/", c.err);
  }

  // 8. cargo check: build scripts and macros are the project's code. Cargo
  // writes Cargo.lock into the project, so this runs in the agent's sandbox
  // (the project writable, its git hooks and configuration read-only, no
  // network); the build products go to a scratch folder of the sandbox home.
  if (r.has_files(".rs") && have_tool("cargo") && exists(r.root + "/Cargo.toml") && boxed()) {
    r.checkers.push_back("cargo check");
    std::vector<std::string> env = {"CARGO_NET_OFFLINE=true"};
    // rustup's cargo finds its toolchains through the user's own folders.
    const char* home = getenv("HOME");
    if (home && *home) {
      for (const char* var : {"RUSTUP_HOME", "CARGO_HOME"}) {
        const char* set = getenv(var);
        const std::string dir = set && *set ? set : std::string(home) + (var[0] == 'R' ? "/.rustup" : "/.cargo");
        if (exists(dir)) env.push_back(std::string(var) + "=" + dir);
      }
    }
    std::string err;
    SandboxHold hold;
    const std::string script = "export CARGO_TARGET_DIR=\"$HOME/.zolva-cargo-target\"\nexec '" +
                               program_path("cargo") + "' check --quiet --message-format short";
    std::vector<std::string> argv = sandbox_argv(r.root, r.root, script, false, env, err, hold);
    if (!argv.empty()) {
      Captured c = run_capture(argv, r.root, env, 300, 2000000, nullptr, -1, true, life.get());
      r.parse_compiler_output(c.err + "\n" + c.out, "cargo");
    }
  }

  // 9. JSON, read in the server.
  if (r.has_files(".json")) {
    r.checkers.push_back("json");
    for (const std::string& file : r.files_by_ext[".json"]) {
      if (file.find("tsconfig") != std::string::npos || file.find(".vscode/") != std::string::npos) continue;
      auto text = read_small(r.root + "/" + file, 2000000);
      if (!text) continue;
      try {
        parse_json(*text);
      } catch (const std::runtime_error& e) {
        r.add_problem(file, 1, 1, "error", e.what(), "json");
      }
    }
  }

  Json o;
  o["checkers"] = Json(std::move(r.checkers));
  o["problems"] = Json(std::move(r.problems));
  if (!cc_refused.empty()) {
    std::string why = cc_refused;
    while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
    o["not_run"] = "The C and C++ checks were not run, because a compiler reads every file a source includes "
                   "and no sandbox can be made here (" + why + ").";
  }
  send_json(fd, 200, o);
}

void read_checker_output(const std::string& checker, const std::string& text, const std::string& err,
                         const std::string& file, JsonArray& problems) {
  thread_local RxMatcher m;
  if (checker == "node") read_node_output(problems, m, file, text, err);
  else if (checker == "bash") read_bash_output(problems, m, file, text);
  else if (checker == "php") read_php_output(problems, m, file, text);
  else if (checker == "go vet") read_go_vet_output(problems, m, file, text);
  else read_compiler_output(problems, m, text, checker);
}
