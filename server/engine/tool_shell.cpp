// The command and server tools: one shell command run to its end, and the
// project's long-running app server (start and watch it come up, its log,
// stop). Every command runs through the IDE routes, which own the process
// runner and the sandbox.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "server/base/base.h"
#include "server/engine/tools.h"
#include "server/ide/ide.h"

namespace eng {

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

bool ok_status(const CallResult& r) { return r.status >= 200 && r.status <= 299; }

int64_t num_of(const Json& j, const char* key, double fallback) { return to_int64(jnum(j.get(key), fallback)); }

bool json_true(const Json& j, const char* key) {
  const Json* v = j.get(key);
  return v && v->is_bool() && v->as_bool();
}

ToolOut bash(Session& s, const Call& call) {
  const std::string command = need(call, "command");
  int64_t timeout = 120;
  auto t = call.find("timeout");
  if (t != call.end()) {
    timeout = to_int64(jnum(&t->second, 120));
    timeout = timeout < 1 ? 1 : timeout > 1800 ? 1800 : timeout;
  }
  const std::string cwd = bash_cwd(sfield(call, "cwd"), s.project);
  CallResult r = eng::call("/api/ide/exec",
                           P(s, {{"command", command}, {"timeout", static_cast<double>(timeout)}, {"cwd", cwd}}),
                           nullptr, &s.stop);
  if (s.stop) throw Stopped{};
  if (!ok_status(r)) fail(r.error());
  const int64_t code = num_of(r.json, "code", -1);
  const std::string output = get_string(r.json, "out");
  const int64_t ms = num_of(r.json, "ms", 0);
  ToolOut out;
  out.text = "exit code " + std::to_string(code);
  if (json_true(r.json, "timed_out"))
    out.text += " (stopped: timed out after " + std::to_string(timeout) +
                "s \xE2\x80\x94 use start_server for long-running processes)";
  out.text += " \xC2\xB7 " + std::to_string(ms) + " ms\n";
  out.text += head_tail(output.empty() ? "(no output)" : output, 1500, 5000);
  out.out = clip(output, 40000);
  out.ok = code == 0;
  out.extra["code"] = static_cast<double>(code);
  return out;
}

ToolOut start_server(Session& s, const Call& call) {
  const std::string command = need(call, "command");
  // With the sandbox on, the server runs in it like every other command of
  // the agent; it keeps the network, since it must be reached on its port.
  CallResult started =
      eng::call("/api/ide/proc/start", P(s, {{"cmd", command}, {"sandbox", sandbox_cfg().on}}));
  if (!ok_status(started)) fail(started.error());
  Json state;
  for (int poll = 1; poll <= 24; ++poll) {
    if (s.stop) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    CallResult tail = eng::call("/api/ide/proc/tail", P(s, {{"bytes", 4000}}));
    if (ok_status(tail)) state = tail.json;
    if (poll >= 4) {
      const Json* running = state.get("running");
      if (!(running && running->is_bool() && running->as_bool())) break;
      if (jnum(state.get("listening"), 0) > 0) break;
    }
  }
  const bool running = json_true(state, "running");
  const int64_t port = num_of(state, "listening", 0);
  const std::string log = get_string(state, "log");
  ToolOut out;
  out.ok = running;
  out.extra["port"] = static_cast<double>(port);
  out.extra["url"] = get_string(state, "url");
  out.out = clip(log, 3000);
  if (running) {
    out.text = "running: " + command + "\n";
    if (port != 0) {
      out.text += "listening on port " + std::to_string(port) + " \xE2\x80\x94 verify with: curl -s http://127.0.0.1:" +
                  std::to_string(port) + "/";
    } else {
      out.text += "not listening yet (expected port " + std::to_string(num_of(state, "port", 0)) +
                  "); check server_logs";
    }
    out.text += "\nLog:\n" + head_tail(log.empty() ? "(no output yet)" : log, 800, 2500);
  } else {
    out.text = "The server exited (code " + std::to_string(num_of(state, "exit", -1)) + ").\nLog:\n" +
               head_tail(log.empty() ? "(no output)" : log, 1000, 3000);
  }
  return out;
}

ToolOut server_logs(Session& s) {
  CallResult r = eng::call("/api/ide/proc/tail", P(s, {{"bytes", 8000}}));
  const Json& j = r.json;
  const bool running = json_true(j, "running");
  const std::string log = get_string(j, "log");
  ToolOut out;
  out.out = clip(log, 3000);
  if (running) {
    const double port = jnum(j.get("port"), 0);
    out.text = "running (port " + std::to_string(to_int64(jnum(j.get("listening"), port))) + ")";
  } else {
    out.text = "no server running";
  }
  out.text += '\n';
  out.text += head_tail(log.empty() ? std::string("(no output)") : log, 1000, 5000);
  return out;
}

ToolOut stop_server(Session& s) {
  eng::call("/api/ide/proc/stop", P(s, {}));
  ToolOut out;
  out.text = "server stopped";
  return out;
}

}  // namespace

std::string bash_cwd(const std::string& given, const std::string& project) {
  std::string cwd = trim(given);
  while (cwd.compare(0, 2, "./") == 0) cwd.erase(0, 2);
  while (!cwd.empty() && cwd.back() == '/') cwd.pop_back();
  const size_t slash = project.rfind('/');
  const std::string last = slash == std::string::npos ? project : project.substr(slash + 1);
  std::string base_name;
  const size_t agent = last.find(".agent-");
  if (last.size() >= 7 && agent != std::string::npos) base_name = last.substr(0, agent);
  if (cwd == "." || cwd == last || (agent != std::string::npos && last.size() >= 7 && cwd == base_name) ||
      (!cwd.empty() && (cwd[0] == '/' || cwd[0] == '~')) || (cwd.size() >= 2 && cwd[1] == ':'))
    cwd.clear();
  return cwd;
}

ToolOut shell_tool(Session& s, const std::string& name, const Call& call) {
  if (name == "bash") return bash(s, call);
  if (name == "start_server") return start_server(s, call);
  if (name == "server_logs") return server_logs(s);
  return stop_server(s);
}

}  // namespace eng
