// Placeholders until runs, the static preview and the app proxy land: the
// least that lets the workspace routes build and answer.
#include <mutex>

#include "server/crypto.h"
#include "server/install/install.h"
#include "server/workspace/workspace.h"

#include <unistd.h>

// Answers the workspace calls with fixed results: the two request hooks turn down every request,
// both command lookups return an empty command with the reason in error, and a run reports failure
// without starting anything. Only have_tool looks at the real system.
bool serve_app_proxy(int, const HttpRequest&) { return false; }
bool serve_preview(int, const HttpRequest&) { return false; }

const std::string& preview_key() {
  static const std::string key = random_hex(16);
  return key;
}

bool have_tool(const std::string& name) {
  for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/", "/opt/homebrew/bin/"})
    if (access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  const std::string path = *tools_path();
  size_t start = 0;
  // An empty path still passes once, with end equal to start, so nothing is probed; "a::b"
  // likewise skips its middle entry.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && access((path.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

static std::string cannot_run(const std::string& file, std::string& error) {
  const size_t slash = file.rfind('/');
  const std::string last = slash == std::string::npos ? file : file.substr(slash + 1);
  const size_t dot = last.rfind('.');
  // The dot is sought in the last component alone, so "v1.2/Makefile" has no extension. A leading
  // dot does not count either: ".bashrc" gives "this file", while "a/X.PY" gives ".py files".
  std::string ext = dot == std::string::npos || dot == 0 ? std::string() : last.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  error = "Z.O.L.V.A AI does not know how to run " + (ext.empty() ? std::string("this file") : ext + " files") + ".";
  return "";
}

std::string run_command_for(const std::string& file, std::string& error) { return cannot_run(file, error); }

std::string asm_command_for(const std::string&, std::string& error) {
  error = "Assembly view works for .c and .cpp files.";
  return "";
}

void run_stream(int fd, const std::string&, const std::string& command, const std::string&, int, bool) {
  send_sse_head(fd);
  Json start{JsonObject{}};
  start["start"] = command;
  send_sse(fd, start);
  // The closing event follows at once, with -1 because no process supplied an exit code.
  Json done{JsonObject{}};
  done["error"] = "Could not start the process.";
  done["exit"] = -1;
  send_sse(fd, done);
}
