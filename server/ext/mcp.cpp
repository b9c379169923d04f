// MCP connections: the store, child processes with a scrubbed environment and
// a capped log, JSON-RPC over pipes or streamable HTTP, and the start with
// handshake and tool discovery.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/ext/ext.h"
#include "server/ide/capture.h"
#include "server/ide/ide.h"
#include "server/install/install.h"

// Keeps at most one connection per key and talks JSON-RPC to it, either through a child's pipes or
// by HTTP POST. mcp_conn finds or creates the entry, mcp_start tears down what was there, spawns,
// shakes hands and lists the tools, and mcp_rpc then carries single calls whose answers are
// matched by id in message_check. A connection's mu covers its working state, pid_mu the child's
// pid and view_mu the published copy, so status readers and mcp_interrupt get through while a call
// is still busy. Interrupting comes before locking mu throughout the store: the abort flag makes a
// running call give up, and only then can mcp_kill clean up.
extern char** environ;

namespace fs = std::filesystem;
using namespace zcurl;
using Clock = std::chrono::steady_clock;

// Entries are shared pointers, so a caller that already holds a connection can finish with it
// after the store has dropped or replaced it.
std::map<std::string, std::shared_ptr<McpConn>> g_mcp;
// Taken before a connection's mu wherever this file needs both. Code that holds a connection's mu
// must not call into the store, or the two locks can deadlock.
std::mutex g_mcp_mu;

namespace {

// Bounds both transports: the bytes of a child's output not yet taken as lines, and the body of
// one HTTP answer. Passing it fails the call.
constexpr size_t kMaxUnread = 64000000;

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

[[noreturn]] void fail(const std::string& msg) { throw std::runtime_error(msg); }

}  // namespace

// Reads the working fields without a lock of its own, so the caller must be the one entitled to
// change them. Changes to running, last_error or tools stay invisible to snapshot until this runs
// again.
void McpConn::publish() {
  McpView v;
  v.running = running;
  v.last_error = last_error;
  v.tools = tools;
  v.server_name = server_name;
  v.instructions = instructions;
  // Taken only for the move; the copying above, which can be long for a big tool list, does not
  // hold up readers.
  std::lock_guard<std::mutex> lock(view_mu);
  view = std::move(v);
}

McpView McpConn::snapshot() {
  std::lock_guard<std::mutex> lock(view_mu);
  return view;
}

// ---------------------------------------------------------------- store

std::shared_ptr<McpConn> mcp_conn(const std::string& project, const std::string& project_dir,
                                  const McpSpec& spec) {
  const std::string key = spec.scope == "project" ? project + "/" + spec.name : "*/" + spec.name;
  std::string root;
  if (spec.scope == "project") {
    root = project_dir;
  } else {
    const char* home = std::getenv("HOME");
    root = home && *home ? home : data_dir();
  }
  // Held from lookup to insertion, so two callers asking for the same key at once cannot each
  // create a connection.
  std::lock_guard<std::mutex> lock(g_mcp_mu);
  auto& slot = g_mcp[key];
  if (slot) {
    // Everything trust covers also decides reuse: a changed environment or
    // header reaches the server only through a new connection.
    bool same = slot->command == spec.command && slot->url == spec.url && slot->args == spec.args &&
                slot->type == spec.type && slot->env == spec.env && slot->headers == spec.headers &&
                (spec.scope != "project" || fs::path(slot->root) == fs::path(project_dir));
    if (same) return slot;
    std::shared_ptr<McpConn> old = std::move(slot);
    slot.reset();
    // Must come before locking old->mu: a call in progress holds that lock, possibly until its
    // timeout, and lets go early only because it sees the abort flag.
    mcp_interrupt(*old);
    {
      std::lock_guard<std::mutex> cl(old->mu);
      mcp_kill(*old);
    }
  }
  // Only the configuration is filled in here; no process or request starts until mcp_start is
  // called on the connection.
  auto c = std::make_shared<McpConn>();
  c->key = key;
  c->name = spec.name;
  c->scope = spec.scope;
  c->type = spec.type;
  c->command = spec.command;
  c->args = spec.args;
  c->url = spec.url;
  c->env = spec.env;
  c->headers = spec.headers;
  c->root = root;
  slot = c;
  return c;
}

void mcp_interrupt(McpConn& conn) {
  // Nothing in this file clears the flag again, so an interrupted connection cannot be restarted;
  // mcp_conn has to supply a new one. It is set before the child is killed, so a call woken by the
  // closed pipe already finds it.
  conn.abort = true;
  std::lock_guard<std::mutex> lock(conn.pid_mu);
  // The keeper stays unreaped until mcp_kill, so its id cannot have been
  // reused by anything else.
  if (conn.pid > 0) end_kept_child(conn.pid, SIGKILL, 0);
}

// Needs the connection's mu, since it closes descriptors and clears buffers that a running call
// uses. Calling it again, or on a connection that never had a child, is harmless: descriptors and
// pid are -1 after the first time.
void mcp_kill(McpConn& conn) {
  if (conn.in_fd >= 0) close(conn.in_fd);
  conn.in_fd = -1;
  if (conn.out_fd >= 0) close(conn.out_fd);
  conn.out_fd = -1;
  {
    std::lock_guard<std::mutex> lock(conn.pid_mu);
    if (conn.pid > 0) {
      // Up to 150 ms for a clean exit, then the whole tree is killed; the
      // keeper exits once nothing of it is left.
      end_kept_child(conn.pid, SIGTERM, 150);
      if (conn.life || conn.box_hold) {
        // A boxed child leaves its project's life once it has ended, before
        // it is reaped, and its box stays in place until then.
        auto finish = [pid = conn.pid, life = conn.life, hold = conn.box_hold] {
          wait_child_ended(pid);
          if (life) life_leave(*life, pid);
          while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
          }
          if (hold) hold->release();
        };
        try {
          std::thread(finish).detach();
        } catch (...) {
          // Without a thread the same steps run here, and this call then blocks until the child
          // has ended.
          finish();
        }
        // Gives up this connection's share of the hold; the finish step releases it, and a later
        // mcp_kill must not do so a second time.
        conn.box_hold.reset();
      } else {
        reap_kept_child(conn.pid, 1000);
      }
      conn.pid = -1;
    } else if (conn.box_hold) {
      // The box was prepared but no child was recorded for it, so there is nothing to wait for.
      conn.box_hold->release();
    }
  }
  conn.running = false;
  // read_off and read_scan are positions in read_buf and have to be reset with it. The session id
  // goes too, so that the next handshake does not present the old session.
  conn.read_buf.clear();
  conn.read_off = conn.read_scan = 0;
  conn.session_id.clear();
  conn.publish();
}

// Works from the snapshot and so never waits for a call in progress. conn may be null for a server
// that has no connection yet; it then shows no tools, error or server name.
Json mcp_conn_json(const McpSpec& spec, McpConn* conn, bool trusted) {
  Json o = JsonObject{};
  o["name"] = spec.name;
  o["scope"] = spec.scope;
  o["source"] = spec.source;
  o["type"] = spec.type;
  std::string cmd = spec.type == "stdio" ? spec.command : spec.url;
  if (spec.type == "stdio")
    for (const auto& a : spec.args) cmd += " " + a;
  o["command"] = cmd;
  o["disabled"] = spec.disabled;
  o["trusted"] = trusted;
  McpView v;
  if (conn) {
    v = conn->snapshot();
    o["error"] = v.last_error;
    o["server"] = v.server_name;
    if (!v.instructions.empty()) o["instructions"] = v.instructions;
  }
  o["tools"] = conn ? v.tools : Json(JsonArray{});
  // The first match wins, in the order disabled, untrusted, running, error, stopped. A server
  // switched off while its child still runs is therefore shown as "disabled", not "running".
  std::string state = "stopped";
  if (spec.disabled)
    state = "disabled";
  else if (!trusted)
    state = "untrusted";
  else if (conn && v.running)
    state = "running";
  else if (conn && !v.last_error.empty())
    state = "error";
  o["state"] = state;
  return o;
}

// ---------------------------------------------------------------- child processes

bool zolva_secret_env(const std::string& name) {
  if (name.empty()) return false;
  // Compares in upper case, so "openai_api_key" becomes "OPENAI_API_KEY" and matches by its
  // "_API_KEY" ending. Three tests follow: by beginning, by whole name and by ending.
  std::string n = name;
  for (char& c : n)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  for (const char* p : {"LLM_", "FALLBACK_", "ZOLVA_KEY", "ZOLVA_AUTH"})
    if (starts_with(n, p)) return true;
  for (const char* e : {"ZOLVA_KMS_KEY", "SUPABASE_SERVICE_ROLE_KEY", "OPENCODE_SERVER_PASSWORD", "ZOLVA_APP_TOKEN",
                        "GH_TOKEN", "GITHUB_TOKEN", "ZOLVA_PASSWORD", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                        "FAL_KEY", "HF_TOKEN", "NPM_TOKEN"})
    if (n == e) return true;
  for (const std::string s : {"_API_KEY", "_API_TOKEN", "_SECRET_KEY", "_ACCESS_TOKEN"})
    if (n.size() >= s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0) return true;
  return false;
}

std::string mcp_log_path(const std::string& key) {
  std::string safe;
  for (unsigned char c : key) safe += std::isalnum(c) && c < 128 ? static_cast<char>(c) : '_';
  if (safe.size() > 120) safe.resize(120);
  fs::path dir = fs::path(data_dir()) / ".zolva_mcp_logs";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return (dir / (safe + ".log")).string();
}

namespace {

// Overwrites an existing entry in place, so a name is not listed twice with the child left to pick
// one. The "=" in the prefix keeps "PATH" from matching "PATHEXT=...".
void set_env(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  const std::string prefix = name + "=";
  for (auto& e : env)
    if (starts_with(e, prefix)) {
      e = prefix + value;
      return;
    }
  env.push_back(prefix + value);
}

// Copies the child's error output into its log until the child closes it;
// past the cap the rest is read and dropped, so a chatty server neither fills
// the disk nor blocks on a full pipe.
void drain_log(int from, int to, std::shared_ptr<std::atomic<bool>> done) {
  char buf[65536];
  size_t written = 0;
  bool noted = false;
  for (;;) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // With no log file (to is -1) the loop still reads, because the child would otherwise stall on
    // a full pipe. If 10 bytes of room remain and 65536 arrive, 10 are written and the next read
    // adds the note once.
    if (to >= 0 && written < kMcpLogCap) {
      size_t take = std::min(static_cast<size_t>(n), kMcpLogCap - written);
      // A short write would drop the rest of the piece from the log.
      if (write_fd_all(to, std::string(buf, take))) written += take;
    } else if (to >= 0 && !noted) {
      const char note[] = "\n[log cut: the limit was reached]\n";
      if (write(to, note, sizeof note - 1) < 0) {
      }
      noted = true;
    }
  }
  // This thread owns both descriptors. They are closed before done is set, so a waiter in
  // mcp_start that sees done finds the log complete.
  close(from);
  if (to >= 0) close(to);
  *done = true;
}

}  // namespace

// True means only that the child was forked. A command that cannot be executed shows up later, as
// the end of its output during the first call. On false, last_error holds the reason and the pipe
// ends opened here are closed.
bool mcp_spawn(McpConn& conn) {
  const std::string log = mcp_log_path(conn.key);
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of children started by other threads at the same moment. A
  // stray copy of a write end would hide the end of input or output from whoever reads the pipe.
  if (pipe2(in, O_CLOEXEC) != 0) {
    conn.last_error = "pipe failed";
    return false;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    conn.last_error = "pipe failed";
    return false;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    conn.last_error = "pipe failed";
    return false;
  }
  // Everything the child needs is built before the fork: between fork and
  // exec only async-signal-safe calls are made.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Names the server holds as provider keys are secrets too, whatever
    // they are called.
    if (!zolva_secret_env(name) && !g_keys.count(name)) env.push_back(entry);
  }
  std::string path = *tools_path();
  // The colons around both sides compare whole entries: "/bin" is contained in "/usr/bin", but
  // ":/bin:" is not contained in ":/usr/bin:". Missing folders go at the end, so the tools' own
  // folders are searched first.
  for (const char* dir : {"/usr/local/bin", "/opt/homebrew/bin", "/usr/bin", "/bin"}) {
    if ((":" + path + ":").find(std::string(":") + dir + ":") == std::string::npos)
      path += (path.empty() ? "" : ":") + std::string(dir);
  }
  set_env(env, "PATH", path);
  // Comes after the filter on purpose of effect: a secret named in this server's own configuration
  // does reach it, while one merely inherited does not. Later settings win, so these override PATH
  // above and the box's values below override both.
  for (const auto& [k, v] : conn.env) set_env(env, k, v);
  const bool boxed = !conn.box_argv.empty();
  for (const std::string& e : conn.box_env) {
    const size_t eq = e.find('=');
    if (eq != std::string::npos) set_env(env, e.substr(0, eq), e.substr(eq + 1));
  }
  // The command becomes $0 and the arguments "$@", both quoted, so the shell finds the program on
  // PATH but does not interpret the text. With command "npx" and arguments "-y" and "my pkg", npx
  // receives exactly those two.
  std::vector<std::string> argv_s = {"/bin/sh", "-c", "exec \"$0\" \"$@\"", conn.command};
  for (const auto& a : conn.args) argv_s.push_back(a);
  if (boxed) argv_s = conn.box_argv;
  const std::string program = argv_s[0];
  std::vector<char*> argv, envp;
  // argv and envp point into the strings of argv_s and env; neither vector may be changed from
  // here until execve.
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string root = conn.root;
  // Emptied on each start, so the tail that mcp_start quotes after a failure belongs to this run.
  // A failed open is tolerated and only costs the log.
  int logfd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

  // Below a keeper, as project processes run: what an MCP server or language
  // server starts (a setsid'd helper, a daemon) ends with it, the whole tree
  // ends with this process however it ends (SIGKILL included), and what is
  // left once the command itself has exited goes at once.
  pid_t pid = fork_kept_child(0);
  if (pid < 0) {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (logfd >= 0) close(logfd);
    conn.last_error = "fork failed";
    return false;
  }
  if (pid == 0) {
    // A box gets a session (and so a group) of its own below.
    if (!boxed) setpgid(0, 0);
    // dup2 leaves the copies on 0, 1 and 2 without close-on-exec, so they survive execve;
    // close_child_fds then drops the rest.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close_child_fds(3);
    if (boxed) {
      // The box's script sends the program's error output back here.
      if (dup2(2, kFirstHandedFd) < 0) _exit(126);
      box_child_side();
    }
    if (chdir(root.c_str()) != 0) {
    }
    execve(program.c_str(), argv.data(), envp.data());
    // _exit rather than exit: the forked copy must not run the server's exit handlers or flush its
    // buffered output a second time.
    _exit(127);
  }
  // The parent has to drop its copies of the child's ends. While it held out[1], reading out[0]
  // would never report the end of output, and rpc_stdio could not tell that the server exited.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (conn.life && !life_join(*conn.life, pid)) {
    // Its project is being deleted or renamed: the child was ended at once.
    for (int fd : {in[1], out[0], err[0]}) close(fd);
    if (logfd >= 0) close(logfd);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (conn.box_hold) conn.box_hold->release();
    conn.last_error = "The project was deleted or renamed while its language server was starting.";
    return false;
  }
  // Needed for the deadlines: conn_write_all and rpc_stdio expect EAGAIN instead of blocking
  // inside write or read. The error pipe stays blocking, since drain_log has a thread to itself.
  fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  {
    // mcp_interrupt may read the pid from another thread without holding the connection's mu.
    std::lock_guard<std::mutex> lock(conn.pid_mu);
    conn.pid = pid;
  }
  conn.in_fd = in[1];
  conn.out_fd = out[0];
  auto done = std::make_shared<std::atomic<bool>>(false);
  conn.log_done = done;
  std::thread(drain_log, err[0], logfd, done).detach();
  return true;
}

// ---------------------------------------------------------------- JSON-RPC

bool conn_write_all(McpConn& conn, const std::string& data, Clock::time_point deadline) {
  size_t off = 0;
  while (off < data.size()) {
    if (conn.abort) return false;
    ssize_t n = write(conn.in_fd, data.data() + off, data.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The deadline counts only while the pipe is full; a child that keeps reading is not cut
      // off. Waiting in slices of 50 ms lets the abort flag be noticed soon.
      if (Clock::now() > deadline) return false;
      pollfd p{conn.in_fd, POLLOUT, 0};
      poll(&p, 1, 50);
      continue;
    }
    return false;
  }
  return true;
}

namespace {

// Writes the line and a line feed before the deadline; false when the child
// is gone, stopped reading, or the call was interrupted.
bool mcp_write(McpConn& conn, const std::string& line, Clock::time_point deadline) {
  return conn_write_all(conn, line + "\n", deadline);
}

std::string last_component(const std::string& root) {
  fs::path p = fs::path(root);
  std::string n = p.filename().string();
  // A trailing slash leaves the filename empty, so "/work/app/" takes the name from its parent
  // path "/work/app" and yields "app".
  if (n.empty()) n = p.parent_path().filename().string();
  return n;
}

// One received message: answers the server's own requests, and yields the
// result when the message answers the pending request.
bool message_check(McpConn& conn, const Json& msg, int pending, Json& result, Clock::time_point deadline) {
  const std::string method = get_string(msg, "method");
  const Json* id = msg.get("id");
  // Both a method and an id make it a request from the server. A notification has no id, falls
  // through and is ignored.
  if (!method.empty() && id) {
    Json reply = JsonObject{};
    reply["jsonrpc"] = "2.0";
    reply["id"] = *id;
    if (method == "roots/list") {
      Json root = JsonObject{};
      root["uri"] = "file://" + conn.root;
      root["name"] = last_component(conn.root);
      Json r = JsonObject{};
      r["roots"] = JsonArray{root};
      reply["result"] = r;
    } else if (method == "ping") {
      reply["result"] = JsonObject{};
    } else {
      Json e = JsonObject{};
      e["code"] = -32601;
      e["message"] = "Not supported by Z.O.L.V.A AI: " + method;
      reply["error"] = e;
    }
    // Only a child gets the reply; over HTTP it is built but not sent. The result of the write is
    // not checked, because a dead pipe also ends the read loop that called this.
    if (conn.type == "stdio") mcp_write(conn, dump_json(reply), deadline);
    return false;
  }
  if (id && id->is_number()) {
    double d = id->as_number();
    // The range is tested first because converting a double that does not fit an int is undefined.
    // An answer with another id, such as a late one to a call that timed out, is dropped here.
    if (d > -2147483649.0 && d < 2147483648.0 && static_cast<int>(d) == pending) {
      if (const Json* err = msg.get("error")) {
        const Json* m = err->is_object() ? err->get("message") : nullptr;
        // An error answer leaves by exception, through the transport and mcp_rpc up to the caller,
        // with the server's own message if it is a string.
        fail(m && m->is_string() ? m->as_string() : "MCP error");
      }
      const Json* r = msg.get("result");
      result = r ? *r : Json(JsonObject{});
      return true;
    }
  }
  return false;
}

Json rpc_stdio(McpConn& conn, const std::string& line, int pending, int timeout, bool notify, Clock::time_point start) {
  const Clock::time_point deadline = start + std::chrono::seconds(timeout);
  if (!mcp_write(conn, line, deadline)) {
    if (conn.abort) fail("The MCP server was stopped.");
    fail("The MCP server is not running.");
  }
  if (notify) return Json();
  for (;;) {
    Json result;
    // Looks in the buffer before polling: an earlier read may have brought in the answer already,
    // and poll reports only bytes still in the pipe.
    if (mcp_take_answer(conn, pending, result, deadline)) return result;
    if (conn.abort) fail("The MCP server was stopped.");
    if (Clock::now() > deadline) break;
    pollfd p{conn.out_fd, POLLIN, 0};
    int r = poll(&p, 1, 50);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) continue;
    char buf[65536];
    ssize_t n = read(conn.out_fd, buf, sizeof buf);
    if (n == 0) {
      conn.last_error = "The server exited.";
      break;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      break;
    }
    conn.read_buf.append(buf, static_cast<size_t>(n));
    if (conn.unread() > kMaxUnread) {
      conn.last_error = "The server sent too much data.";
      break;
    }
  }
  fail(conn.last_error.empty() ? "The MCP server did not answer in time." : conn.last_error);
}

}  // namespace

size_t mcp_hdr_cb(char* data, size_t size, size_t count, void* user) {
  auto* conn = static_cast<McpConn*>(user);
  std::string line(data, size * count);
  // The name is matched in lower case, but the value is cut from the original line because a
  // session id is case-sensitive; 15 is the length of "mcp-session-id:". Returning anything but
  // the full size would make libcurl abort the transfer.
  if (lower_copy(line).rfind("mcp-session-id:", 0) == 0) conn->session_id = trim(line.substr(15));
  return size * count;
}

namespace {

int abort_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<McpConn*>(user)->abort ? 1 : 0;
}

// Scheme, host and port of an address ("" when it does not parse).
std::string origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return "";
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    if (scheme && host) out = lower_copy(scheme) + "://" + lower_copy(host) + ":" + (port ? port : "");
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

Json events_answer(McpConn& conn, const std::string& body, int pending, Clock::time_point deadline) {
  std::string data;
  Json result;
  // Hands over the data gathered for one event and empties it for the next. Text that is not JSON,
  // or a message that is not the awaited answer, lets the scan go on.
  auto dispatch = [&]() -> bool {
    if (data.empty()) return false;
    auto msg = try_parse_json(data);
    data.clear();
    return msg && message_check(conn, *msg, pending, result, deadline);
  };
  size_t pos = 0;
  // Running up to pos == size gives a body that ends in a line feed one last empty line, which
  // also closes the final event. Lines with other fields, such as "event:", are skipped.
  while (pos <= body.size()) {
    size_t nl = body.find('\n', pos);
    std::string line = body.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("data:", 0) == 0) {
      data += trim(line.substr(5));
    } else if (line.empty()) {
      if (dispatch()) return result;
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  if (dispatch()) return result;
  fail("The MCP server sent no answer.");
}

Json rpc_http(McpConn& conn, const std::string& line, int pending, int timeout, bool notify, Clock::time_point start) {
  std::string url = conn.url;
  const std::string origin = origin_of(url);
  for (int hop = 0;; ++hop) {
    CURL* c = curl_easy_init();
    if (!c) fail(curl_load_error().empty() ? "curl init failed" : curl_load_error());
    curl_slist* h = nullptr;
    h = curl_slist_append(h, "Content-Type: application/json");
    h = curl_slist_append(h, "Accept: application/json, text/event-stream");
    h = curl_slist_append(h, "MCP-Protocol-Version: 2025-06-18");
    if (!conn.session_id.empty()) h = curl_slist_append(h, ("Mcp-Session-Id: " + conn.session_id).c_str());
    for (const auto& [k, v] : conn.headers) h = curl_slist_append(h, (k + ": " + v).c_str());
    CappedSink sink;
    sink.cap = kMaxUnread;
    // All hops share the one budget: with a timeout of 30 and 12 seconds used, the next request
    // gets 18. It is raised to at least 1 below, because libcurl takes 0 as no limit.
    long left = timeout - static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, line.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(line.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, capped_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, mcp_hdr_cb);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &conn);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, std::max(1L, left));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, std::min(30L, std::max(1L, left)));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Redirects are left to this loop, which checks the origin first and then posts the same body
    // again. Five are followed; a sixth fails.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, cloexec_open_socket);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abort_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &conn);
    CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    const char* redirect = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect);
    // Copied now because the redirect string belongs to the handle and is gone after the cleanup.
    std::string next = redirect ? redirect : "";
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
    // Tested before rc: stopping at the cap also makes the transfer fail, and the general message
    // would hide the real cause.
    if (sink.truncated) fail("The server sent too much data.");
    if (rc == CURLE_ABORTED_BY_CALLBACK && conn.abort) fail("The MCP server was stopped.");
    if (rc != CURLE_OK) fail(std::string("Could not reach the MCP server: ") + curl_easy_strerror(rc));
    if (code >= 300 && code < 400 && !next.empty()) {
      // Redirects are followed only within the configured origin, so the
      // configured header lines (keys, often) never reach another server.
      if (hop >= 5 || origin_of(next) != origin || origin.empty())
        fail("The MCP server redirected to another address; its configured headers are not sent there.");
      url = next;
      continue;
    }
    if (code == 401 || code == 403) fail("The MCP server needs authorization (add an Authorization header in its config).");
    if (code >= 400) fail("The MCP server answered HTTP " + std::to_string(code) + ": " + sink.data.substr(0, 300));
    if (notify) return Json();
    return mcp_body_answer(conn, sink.data, pending, start + std::chrono::seconds(timeout));
  }
}

}  // namespace

namespace {

// The taken bytes go once nothing is left after them, or once they are at
// least as many as the bytes kept and past a read's worth: each byte is moved
// at most about once on average, never once per line.
void compact_read_buf(McpConn& conn) {
  const size_t off = conn.read_off;
  if (off == 0) return;
  // With 70000 bytes taken and 100000 kept nothing moves; with 70000 taken and 50000 kept the
  // front is erased.
  if (off < conn.read_buf.size() && (off < 65536 || off < conn.read_buf.size() - off)) return;
  conn.read_buf.erase(0, off);
  conn.read_scan = conn.read_scan > off ? conn.read_scan - off : 0;
  conn.read_off = 0;
}

}  // namespace

bool mcp_take_answer(McpConn& conn, int pending, Json& result, Clock::time_point deadline) {
  compact_read_buf(conn);
  for (;;) {
    // The search resumes past the bytes already known to hold no line feed.
    const size_t nl = conn.read_buf.find('\n', std::max(conn.read_off, conn.read_scan));
    if (nl == std::string::npos) {
      conn.read_scan = conn.read_buf.size();
      compact_read_buf(conn);
      return false;
    }
    const size_t from = conn.read_off;
    size_t len = nl - from;
    // Moves past the line before it is parsed, so a line that is malformed, or whose error answer
    // throws, is not met again by the next call.
    conn.read_off = conn.read_scan = nl + 1;
    if (len > 0 && conn.read_buf[from + len - 1] == '\r') --len;
    // Skips blank lines and plain text that a server prints among its messages; only lines
    // starting with a brace are parsed.
    if (len == 0 || conn.read_buf[from] != '{') continue;
    auto msg = try_parse_json(conn.read_buf.substr(from, len));
    if (!msg) continue;
    if (message_check(conn, *msg, pending, result, deadline)) {
      compact_read_buf(conn);
      return true;
    }
  }
}

Json mcp_body_answer(McpConn& conn, const std::string& body, int pending, Clock::time_point deadline) {
  // Tells the two forms apart by the first visible character, not by the content type. An empty
  // body goes to the event reader, which fails with "sent no answer".
  size_t first = body.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && body[first] == '{') {
    Json msg = parse_json(body);
    Json result;
    if (message_check(conn, msg, pending, result, deadline)) return result;
    fail("The MCP server sent an unexpected answer.");
  }
  return events_answer(conn, body, pending, deadline);
}

Json mcp_rpc(McpConn& conn, const std::string& method, Json params, int timeout, bool notify) {
  Json req = JsonObject{};
  req["jsonrpc"] = "2.0";
  req["method"] = method;
  // Passing anything but an object, such as a null Json, leaves "params" out of the request.
  if (params.is_object()) req["params"] = std::move(params);
  // Notifications use up a number too, although they send no id: after a start, initialize was 1,
  // the initialized notice took 2 and the first tools/list is 3.
  const int pending = conn.next_id++;
  if (!notify) req["id"] = pending;
  const std::string line = dump_json(req);
  const Clock::time_point start = Clock::now();
  if (conn.type == "stdio") return rpc_stdio(conn, line, pending, timeout, notify, start);
  return rpc_http(conn, line, pending, timeout, notify, start);
}

// Does not throw for a failed handshake or tool listing; the caller has to look at running and
// last_error afterwards.
void mcp_start(McpConn& conn) {
  mcp_kill(conn);
  conn.last_error.clear();
  conn.tools = JsonArray{};
  conn.next_id = 1;
  // Published at once, so viewers do not see the previous run's tools and error while the
  // handshake is under way.
  conn.publish();
  try {
    if (conn.type == "stdio" && !mcp_spawn(conn)) fail(conn.last_error);
    Json params = JsonObject{};
    params["protocolVersion"] = "2025-06-18";
    Json roots = JsonObject{};
    roots["listChanged"] = false;
    params["capabilities"]["roots"] = roots;
    params["clientInfo"]["name"] = "Z.O.L.V.A AI";
    params["clientInfo"]["version"] = "3.0";
    Json init = mcp_rpc(conn, "initialize", params, conn.type == "stdio" ? 90 : 30, false);
    if (init.is_object() && init.get("serverInfo")) conn.server_name = get_string(init.get("serverInfo"), "name");
    conn.instructions = cut_utf8_copy(get_string(init, "instructions"), 2000);
    mcp_rpc(conn, "notifications/initialized", JsonObject{}, 10, true);
    JsonArray tools;
    std::string cursor;
    // The first request carries no cursor, later ones the cursor of the page before. The limit of
    // 20 pages ends the loop even if a server always names another page.
    for (int page = 0; page < 20; ++page) {
      Json p = JsonObject{};
      if (page > 0) p["cursor"] = cursor;
      Json ans = mcp_rpc(conn, "tools/list", p, 30, false);
      if (const Json* t = ans.get("tools"); t && t->is_array())
        for (const Json& e : t->as_array()) tools.push_back(e);
      cursor = get_string(ans, "nextCursor");
      if (cursor.empty()) break;
    }
    // Set only after the last page, so a failure halfway leaves the tool list empty and running
    // false.
    conn.tools = std::move(tools);
    conn.running = true;
    conn.publish();
  } catch (const std::exception& e) {
    conn.last_error = e.what();
    const bool stdio = conn.type == "stdio";
    mcp_kill(conn);
    if (stdio) {
      // The child is gone; give its log copier a moment to write the tail.
      if (conn.log_done)
        for (int i = 0; i < 100 && !*conn.log_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (auto log = read_small(mcp_log_path(conn.key), 200000)) {
        std::string t = trim(*log);
        if (!t.empty()) {
          // Keeps the last 600 bytes: for a log of 1000 it starts at 400, then steps over UTF-8
          // continuation bytes so that the text does not begin inside a character.
          size_t from = t.size() > 600 ? t.size() - 600 : 0;
          while (from > 0 && from < t.size() && (static_cast<unsigned char>(t[from]) & 0xC0) == 0x80) ++from;
          conn.last_error += " \xE2\x80\x94 log: " + t.substr(from);
        }
      }
    }
    // mcp_kill has published already, but before the log tail was added to last_error.
    conn.publish();
  }
}

// ---------------------------------------------------------------- removal

void mcp_forget_prefix(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(g_mcp_mu);
  for (auto it = g_mcp.begin(); it != g_mcp.end();) {
    if (it->first.rfind(prefix, 0) != 0) {
      ++it;
      continue;
    }
    // c keeps the connection alive while its mutex is held; the lock, declared after it, is
    // released first.
    if (auto c = it->second) {
      mcp_interrupt(*c);
      std::lock_guard<std::mutex> cl(c->mu);
      mcp_kill(*c);
    }
    it = g_mcp.erase(it);
  }
}

void mcp_shutdown_store() {
  std::lock_guard<std::mutex> lock(g_mcp_mu);
  // All children are signalled in a pass of their own, so a slow cleanup of one does not delay the
  // end of the others.
  for (auto& [k, c] : g_mcp)
    if (c) mcp_interrupt(*c);
  // Every child has been sent SIGKILL already; cleaning up waits only a
  // moment for each connection whose call is still unwinding.
  for (auto& [k, c] : g_mcp) {
    if (!c) continue;
    // At most 100 tries of 5 ms, half a second for each connection. One still busy after that is
    // dropped from the store without mcp_kill.
    for (int i = 0; i < 100; ++i) {
      if (c->mu.try_lock()) {
        mcp_kill(*c);
        c->mu.unlock();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  g_mcp.clear();
}
