// "exec": one shell command of the agent in a project, directly or in the
// sandbox, answered with its exit code and cleaned output.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/ide.h"

namespace {

constexpr size_t kMaxCommand = 20000;
constexpr size_t kKeepPerStream = 6000000;
constexpr size_t kWholeOutput = 40200;
constexpr size_t kHead = 8000;
constexpr size_t kTail = 32000;

bool body_bool_is(const Json& body, const char* key, bool value) {
  const Json* v = body.get(key);
  return v && v->is_bool() && v->as_bool() == value;
}

}  // namespace

std::string strip_ansi(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B && i + 1 < n && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < n) {
        const unsigned char f = static_cast<unsigned char>(text[j]);
        if (f >= 0x40 && f <= 0x7E) break;
        ++j;
      }
      i = j;  // the final byte, or past the end when none follows
      continue;
    }
    if (c == '\r') {
      if (i + 1 < n && text[i + 1] == '\n') continue;
      out.push_back('\n');
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string utf8_clean(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC0 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF7) {
      len = 4;
    }
    if (len == 1) {
      out.push_back(c < 0x20 && c != '\t' && c != '\n' ? '?' : static_cast<char>(c));
      ++i;
      continue;
    }
    bool ok = len >= 2 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      ok = cc >= 0x80 && cc <= 0xBF;
    }
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      out.push_back('?');
      ++i;
    }
  }
  return out;
}

void agent_exec(int sock, const std::string& project, const std::string& dir, const Json& body) {
  const std::string command = get_string(body, "command");
  if (trim(command).empty()) {
    send_error(sock, 400, "Give a command to run.");
    return;
  }
  if (command.size() > kMaxCommand) {
    send_error(sock, 413, "That command is too long.");
    return;
  }
  int timeout = body_int32(body, "timeout", 120);
  timeout = timeout < 1 ? 1 : timeout > 900 ? 900 : timeout;

  std::string work = dir;
  const std::string cwd = get_string(body, "cwd");
  if (!cwd.empty() && cwd != ".") {
    // A NUL would cut the path short of what was checked.
    if (cwd.find("..") != std::string::npos || cwd[0] == '/' || cwd.find('\0') != std::string::npos) {
      send_error(sock, 400, "cwd must be a folder inside the project.");
      return;
    }
    work = dir + "/" + cwd;
    // Looked up below the project folder: a link that leads out is no folder
    // of this project.
    BeneathRoot root;
    int cwd_fd = beneath_root(root, dir) ? beneath_open(root, cwd, O_PATH | O_DIRECTORY) : -1;
    if (cwd_fd >= 0) close(cwd_fd);
    if (cwd_fd < 0) {
      send_error(sock, 404, "No folder " + cwd + " in this project.");
      return;
    }
  }

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> env = {"CI=1",           "NO_COLOR=1",    "FORCE_COLOR=0", "npm_config_yes=true",
                                  "PIP_NO_INPUT=1", "DEBIAN_FRONTEND=noninteractive"};
  std::vector<std::string> argv = {"/bin/bash", "-c", "exec 2>&1\n" + command};
  // The command belongs to the project's life: deleting or renaming the
  // project ends it, and a box joins that life's network only.
  const std::shared_ptr<ProjectLife> life = project_life(project);
  SandboxHold hold;
  hold.life = life_id(*life);
  const SandboxCfg cfg = sandbox_cfg();
  const bool sandboxed = cfg.on || body_bool_is(body, "sandbox", true);
  if (sandboxed) {
    const bool net = cfg.net && !body_bool_is(body, "net", false);
    std::string message;
    std::vector<std::string> wrapped = sandbox_argv(dir, work, command, net, env, message, hold);
    if (wrapped.empty()) {
      Json o{JsonObject{}};
      o["code"] = 126;
      o["out"] = message;
      o["ms"] = 0;
      o["timed_out"] = false;
      o["truncated"] = false;
      o["timeout"] = timeout;
      o["sandboxed"] = false;
      o["sandbox_error"] = true;
      send_json(sock, 200, o);
      return;
    }
    argv = std::move(wrapped);
  }

  // A client that goes away stops the command: nobody would read its result.
  Captured result = run_capture(argv, work, env, timeout, kKeepPerStream, nullptr, sock, sandboxed, life.get());
  // The command has ended: what the sandbox put into the project goes before
  // the answer does.
  hold.release();
  if (result.client_gone) return;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::string text = strip_ansi(result.out + result.err);
  bool truncated = false;
  if (text.size() > kWholeOutput) {
    std::string notice = "\n\n\xE2\x80\xA6 [" + std::to_string(text.size() - 40000) +
                         " bytes of output trimmed] \xE2\x80\xA6\n\n";
    text = text.substr(0, kHead) + notice + text.substr(text.size() - kTail);
    truncated = true;
  }
  Json o{JsonObject{}};
  o["code"] = result.code;
  o["out"] = utf8_clean(text);
  o["ms"] = static_cast<long long>(ms);
  o["timed_out"] = result.timed_out;
  o["truncated"] = truncated;
  o["timeout"] = timeout;
  o["sandboxed"] = sandboxed;
  send_json(sock, 200, o);
}
