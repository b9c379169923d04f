// Turning "run this file" into one bash command line by the file's extension,
// and the questions around it: is a program installed, where does a run's
// child look for programs, and is the optional measuring program present.
// Nothing here starts a process or changes a file (run_home aside).
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "server/base/base.h"
#include "server/install/install.h"
#include "server/workspace/workspace.h"

namespace fs = std::filesystem;

namespace {

struct FileParts {
  std::string ext;   // extension of the last component, lower-cased ("" when none)
  std::string stem;  // last component without its extension
};

FileParts file_parts(const std::string& file) {
  const fs::path last = fs::path(file).filename();
  FileParts p{lower_copy(last.extension().string()), last.stem().string()};
  return p;
}

// A relative name that begins with "-" would reach the interpreter or the
// compiler as an option ("python3 -u -c..."); "./" keeps it a file name.
std::string file_word(const std::string& file) {
  return shell_quote(!file.empty() && file[0] == '-' ? "./" + file : file);
}

bool is_one_of(const std::string& ext, std::initializer_list<const char*> list) {
  for (const char* e : list)
    if (ext == e) return true;
  return false;
}

std::string missing(std::string& error, const char* label, const char* tool) {
  error = std::string(label) + " is not installed on this server (" + tool + " missing).";
  return "";
}

constexpr const char* kAsmFlags = " -O2 -S -masm=intel -fno-asynchronous-unwind-tables -fno-stack-protector -o - ";
// Intel-syntax assembly on standard output, names demangled, and the directive
// lines that carry no code dropped.
constexpr const char* kAsmFilter =
    " | c++filt | grep -vE '^\\s*\\.(file|ident|section\\s+\\.note|cfi_|p2align|type\\s|size\\s|addrsig)'";

}  // namespace

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

const char* python_cmd() { return "python3"; }

namespace {

bool is_program_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The first executable file of that name in the ':'-separated folders of path
// (empty entries skipped) for which `accept` holds; "" when there is none.
template <typename Accept>
std::string find_in_path(const std::string& name, const std::string& path, Accept accept) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      const std::string folder = path.substr(start, end - start);
      const std::string candidate = folder + "/" + name;
      if (is_program_file(candidate) && accept(folder, candidate)) return candidate;
    }
    start = end + 1;
  }
  return "";
}

}  // namespace

bool tool_in_path(const std::string& name, const std::string& path) {
  return !find_in_path(name, path, [](const std::string&, const std::string&) { return true; }).empty();
}

bool have_tool(const std::string& name) {
  for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/", "/opt/homebrew/bin/"})
    if (access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  // The installer publishes the search path instead of calling setenv while
  // other threads read the environment; this copy is the synchronised read.
  return tool_in_path(name, *tools_path());
}

namespace {

// ".zolva_home" in the data directory as an absolute path, not created.
std::string run_home_path() {
  std::error_code ec;
  fs::path home = fs::absolute(fs::path(data_path(".zolva_home")), ec).lexically_normal();
  if (ec) home = data_path(".zolva_home");
  std::string text = home.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string run_home() {
  std::string home = run_home_path();
  std::error_code ec;
  fs::create_directories(home, ec);
  return home;
}

namespace {

// The run PATH without the working folder's node_modules/.bin: the folders of
// programs installed outside any project.
std::string run_path_head() {
  std::string path;
  const auto bin = tool_bin();
  if (bin && !bin->empty()) path += *bin + ":";
  path += run_home_path() + "/.local/bin:/usr/local/bin:/usr/bin:/bin";
  return path;
}

std::string canonical_or_empty(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool is_below(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace

std::string run_path(const std::string& working_folder) {
  // The project's own programs come last: one of them never stands in for a
  // program installed on the server, whatever it is named (python3, bash, as
  // and ld behind gcc, the node behind a script's "#!/usr/bin/env node").
  return run_path_head() + ":" + working_folder + "/node_modules/.bin";
}

bool have_run_tool(const std::string& name, const std::string& working_folder) {
  return tool_in_path(name, working_folder.empty() ? run_path_head() : run_path(working_folder));
}

std::string run_program(const std::string& name, const std::string& working_folder) {
  const std::string project = working_folder.empty() ? std::string() : canonical_or_empty(working_folder);
  return find_in_path(name, run_path_head(), [&](const std::string& folder, const std::string& candidate) {
    // Relative folders would be looked up from the working folder; a folder
    // or a link that leads into the project would run the project's file.
    return folder[0] == '/' && !is_below(canonical_or_empty(candidate), project);
  });
}

bool run_lifts_address_limit(const std::string& command) {
  for (const std::string word : {"java", "tsx"}) {
    if (command.rfind(word + " ", 0) == 0 || command.find(" " + word + " ") != std::string::npos ||
        command.find("/" + word + "' ") != std::string::npos)
      return true;
  }
  return false;
}

const std::string& measure_prefix() {
  static const std::string prefix = [] {
    char buf[PATH_MAX];
    if (!realpath("zolva_measure", buf)) return std::string();
    if (access(buf, X_OK) != 0) return std::string();
    return shell_quote(buf) + " ";
  }();
  return prefix;
}

std::string run_command_for(const std::string& file, std::string& error, const std::string& working_folder) {
  const std::string& P = measure_prefix();
  const FileParts parts = file_parts(file);
  const std::string& ext = parts.ext;
  const std::string Q = file_word(file);
  const std::string O = shell_quote(".build/" + parts.stem);
  // Interpreters and compilers by absolute path from outside the project: a
  // file the project holds (a planted node_modules/.bin/python3) never runs
  // in their place. "" when there is none.
  std::string word;
  auto have = [&](const char* tool) {
    const std::string path = run_program(tool, working_folder);
    word = path.empty() ? std::string() : shell_quote(path);
    return !path.empty();
  };

  if (ext == ".bash" || ext == ".sh") {
    if (!have("bash")) return missing(error, "Bash", "bash");
    return P + word + " " + Q;
  }
  if (is_one_of(ext, {".mjs", ".cjs", ".js"})) {
    if (!have("node")) return missing(error, "Node.js", "node");
    return P + word + " " + Q;
  }
  if (ext == ".py") {
    if (!have(python_cmd())) return missing(error, "Python", python_cmd());
    return P + word + " -u " + Q;
  }
  if (ext == ".c") {
    if (!have("gcc")) return missing(error, "C (gcc)", "gcc");
    return "mkdir -p .build && " + word + " -O2 -Wall -o " + O + " " + Q + " -lm && " + P + O;
  }
  if (is_one_of(ext, {".cpp", ".cc", ".cxx"})) {
    if (!have("g++")) return missing(error, "C++ (g++)", "g++");
    return "mkdir -p .build && " + word + " -std=c++20 -O2 -Wall -o " + O + " " + Q + " && " + P + O;
  }
  if (ext == ".java") {
    if (!have("java")) return missing(error, "Java", "java");
    return P + word + " " + Q;
  }
  if (ext == ".go") {
    if (!have("go")) return missing(error, "Go", "go");
    return word + " run " + Q;
  }
  if (ext == ".rs") {
    if (!have("rustc")) return missing(error, "Rust", "rustc");
    return "mkdir -p .build && " + word + " -O -o " + O + " " + Q + " && " + P + O;
  }
  if (ext == ".rb") {
    if (!have("ruby")) return missing(error, "Ruby", "ruby");
    return P + word + " " + Q;
  }
  if (ext == ".php") {
    if (!have("php")) return missing(error, "PHP", "php");
    return P + word + " " + Q;
  }
  if (ext == ".lua") {
    if (!have("lua")) return missing(error, "Lua", "lua");
    return P + word + " " + Q;
  }
  if (is_one_of(ext, {".ts", ".mts", ".cts", ".tsx"})) {
    // Only a tsx that is already installed (the installed tools, or else the
    // project's node_modules/.bin, the one program a run takes from the
    // project) runs TypeScript: fetching whatever version the package
    // registry serves at run time would run unchecked code. The node it runs
    // on is the installed one, first on the child's PATH.
    if (!have("node")) return missing(error, "TypeScript (Node.js / tsx)", "node");
    if (!have_run_tool("tsx", working_folder)) {
      error =
          "TypeScript (Node.js / tsx) is not installed on this server (tsx missing). Add it to the "
          "project with npm install --save-dev tsx and run again.";
      return "";
    }
    return P + "tsx " + Q;
  }
  if (ext == ".cs") {
    error =
        "C# needs the .NET SDK, which is not installed on this server. The team can still write C# and "
        "explain it, or port it to C++.";
    return "";
  }
  error = "Z.O.L.V.A AI does not know how to run " + (ext.empty() ? std::string("this file") : ext + " files") + ".";
  return "";
}

std::string asm_command_for(const std::string& file, std::string& error) {
  const std::string ext = file_parts(file).ext;
  const std::string Q = file_word(file);
  const char* tool = is_one_of(ext, {".cpp", ".cxx", ".cc"}) ? "g++" : ext == ".c" ? "gcc" : nullptr;
  const std::string compiler = tool ? run_program(tool) : std::string();
  if (compiler.empty()) {
    error = "Assembly view works for .c and .cpp files.";
    return "";
  }
  return shell_quote(compiler) + (ext == ".c" ? "" : " -std=c++20") + kAsmFlags + Q + kAsmFilter;
}
