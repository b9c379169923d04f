// Language servers and the editor-extension host: the table of known
// servers, their launch commands, one connection per project and language
// with a reader thread that frames Content-Length messages, the "/api/dev/lsp/"
// routes, and the removal of everything a project runs.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <filesystem>

#include "server/base/base.h"
#include "server/ext/ext.h"
#include "server/http/http.h"
#include "server/ide/capture.h"
#include "server/ide/ide.h"
#include "server/install/install.h"
#include "server/workspace/workspace.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One language-server or extension-host connection.
struct LspConn {
  std::string id, project, lang;
  McpConn proc;
  std::string root;
  std::mutex mu;  // queue, seq, error
  std::condition_variable cv;
  std::deque<std::pair<long long, Json>> queue;  // bodies parsed when framed
  long long seq = 0;
  std::atomic<bool> alive{false};
  std::thread reader;
  std::string error;
};

std::map<std::string, std::shared_ptr<LspConn>> g_lsp;
std::mutex g_lsp_mu;

constexpr size_t kQueueMax = 4000;
constexpr size_t kFrameBufMax = 64000000;
constexpr int kSendWaitMs = 10000;

const LspLang kExthost{"exthost", "", "node", "node", {}, "exthost"};

// The integer that starts at the first digit; -1 without a digit.
long first_number(const std::string& v) {
  for (size_t i = 0; i < v.size(); ++i)
    if (std::isdigit(static_cast<unsigned char>(v[i]))) {
      long n = 0;
      while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])) && n < 100000) n = n * 10 + (v[i++] - '0');
      return n;
    }
  return -1;
}

std::string uri_escape_path(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) && c < 128) {
      out += static_cast<char>(c);
    } else if (c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == ':') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void lsp_read_loop(LspConn* conn) {
  LspFramer framer;
  std::vector<std::string> bodies;
  const int fd = conn->proc.out_fd;
  while (conn->alive) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) continue;
    char chunk[65536];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      break;
    }
    bodies.clear();
    const bool framed = framer.feed(chunk, static_cast<size_t>(n), bodies);
    for (const std::string& body : bodies) {
      // Bodies are parsed here, so a message that is not JSON reaches the
      // editor as a JSON string and can never break or forge the answer.
      auto parsed = try_parse_json(body);
      Json msg = parsed ? std::move(*parsed) : Json(utf8_clean(body));
      std::lock_guard<std::mutex> lock(conn->mu);
      conn->queue.emplace_back(++conn->seq, std::move(msg));
      while (conn->queue.size() > kQueueMax) conn->queue.pop_front();
      conn->cv.notify_all();
    }
    if (!framed) {
      conn->alive = false;
      break;
    }
    if (framer.unframed() > kFrameBufMax) break;
  }
}

void lsp_reader(std::shared_ptr<LspConn> conn) {
  try {
    lsp_read_loop(conn.get());
  } catch (...) {
    // Out of memory while queueing: the connection ends like a closed one.
  }
  conn->alive = false;
  std::lock_guard<std::mutex> lock(conn->mu);
  if (conn->error.empty()) conn->error = "The language server stopped.";
  conn->cv.notify_all();
}

// Ends the child first (without its lock), then the reader, then cleans up:
// nothing here waits on a busy send or on a child that does not react.
void lsp_stop(const std::shared_ptr<LspConn>& conn) {
  conn->alive = false;
  mcp_interrupt(conn->proc);
  if (conn->reader.joinable() && conn->reader.get_id() != std::this_thread::get_id()) conn->reader.join();
  std::lock_guard<std::mutex> lock(conn->proc.mu);
  mcp_kill(conn->proc);
}

std::shared_ptr<LspConn> find_conn(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_lsp_mu);
  auto it = g_lsp.find(id);
  return it == g_lsp.end() ? nullptr : it->second;
}

// Writes all of a frame before the deadline; false when the server stopped
// reading or is gone.
bool write_frame(McpConn& proc, const std::string& frame) {
  return conn_write_all(proc, frame, Clock::now() + std::chrono::milliseconds(kSendWaitMs));
}

}  // namespace

bool LspFramer::feed(const char* data, size_t n, std::vector<std::string>& bodies) {
  buf_.append(data, n);
  for (;;) {
    if (!in_body_) {
      const size_t hdr_end = buf_.find("\r\n\r\n", scan_);
      if (hdr_end == std::string::npos) {
        // A header end that starts before the last three bytes would have
        // been found; one may still begin among them.
        scan_ = std::max(off_, buf_.size() < 3 ? size_t{0} : buf_.size() - 3);
        break;
      }
      const std::string head = lower_copy(buf_.substr(off_, hdr_end - off_));
      const size_t cl = head.find("content-length:");
      if (cl == std::string::npos) {
        off_ = scan_ = hdr_end + 4;
        continue;
      }
      size_t i = cl + 15;
      while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
      size_t len = 0;
      while (i < head.size() && std::isdigit(static_cast<unsigned char>(head[i])) && len <= kFrameBufMax)
        len = len * 10 + static_cast<size_t>(head[i++] - '0');
      if (len > kFrameBufMax) {
        buf_.clear();
        off_ = scan_ = 0;
        return false;
      }
      in_body_ = true;
      body_at_ = hdr_end + 4;
      body_len_ = len;
    }
    if (buf_.size() - body_at_ < body_len_) break;
    bodies.push_back(buf_.substr(body_at_, body_len_));
    off_ = scan_ = body_at_ + body_len_;
    in_body_ = false;
  }
  compact();
  return true;
}

// The framed bytes go once nothing is left after them, or once they are at
// least as many as the bytes kept and past a read's worth: each byte is moved
// at most about once on average.
void LspFramer::compact() {
  if (off_ == 0) return;
  if (off_ < buf_.size() && (off_ < 65536 || off_ < buf_.size() - off_)) return;
  buf_.erase(0, off_);
  scan_ -= off_;
  if (in_body_) body_at_ -= off_;
  off_ = 0;
}

bool lsp_take_frames(std::string& buf, std::vector<std::string>& bodies) {
  LspFramer framer;
  const bool ok = framer.feed(buf.data(), buf.size(), bodies);
  buf = framer.rest();
  return ok;
}

std::string vscode_ext_root() {
  fs::path p = fs::path(data_dir()) / "ext" / "vscode";
  std::error_code ec;
  fs::create_directories(p, ec);
  return p.string();
}

const std::vector<LspLang>& lsp_langs() {
  static const std::vector<LspLang> v = {
      {"cpp", "c h cpp cc cxx hpp hh hxx ino", "clangd", "clangd",
       {"--background-index", "--header-insertion=never", "--clang-tidy=false"}, "cpp"},
      {"typescript", "js mjs cjs jsx ts mts cts tsx", "typescript", "tsc", {"--lsp", "--stdio"}, "typescript"},
      {"python", "py pyi", "pyright", "pyright-langserver", {"--stdio"}, "python"},
      {"html", "html htm", "vscode-langservers", "vscode-html-language-server", {"--stdio"}, "html"},
      {"css", "css scss less", "vscode-langservers", "vscode-css-language-server", {"--stdio"}, "css"},
      {"json", "json jsonc", "vscode-langservers", "vscode-json-language-server", {"--stdio"}, "json"},
      {"rust", "rs", "rust-analyzer", "rust-analyzer", {}, "rust"},
      {"go", "go", "gopls", "gopls", {}, "go"},
      {"java", "java", "jdtls", "java", {}, "java"},
      {"bash", "sh bash zsh", "bash-language-server", "bash-language-server", {"start"}, "shellscript"},
      {"yaml", "yaml yml", "yaml-language-server", "yaml-language-server", {"--stdio"}, "yaml"},
      {"lua", "lua", "lua-language-server", "lua-language-server", {}, "lua"},
      {"php", "php", "intelephense", "intelephense", {"--stdio"}, "php"},
  };
  return v;
}

const LspLang* lsp_lang(const std::string& id) {
  if (id == "exthost") return &kExthost;
  for (const LspLang& r : lsp_langs())
    if (r.lang == id) return &r;
  return nullptr;
}

namespace {

// The JDT language server: the JDK's java with the launcher jar and the
// platform's configuration of the installed jdtls folder, and a data folder
// per project under the tools folder.
std::vector<std::string> jdtls_command(const std::string& project, std::string& error) {
  const std::string java = tools_which("java");
  if (java.empty()) {
    error = "Needs a JDK 21+ (install Java 21 JDK).";
    return {};
  }
  std::string dir;
  {
    std::lock_guard<std::mutex> lock(g_tools_mu);
    const Json manifest = tools_manifest_locked();
    dir = get_string(json_get(&manifest, "jdtls"), "dir");
  }
  if (dir.empty()) {
    error = "Install the Eclipse JDT language server.";
    return {};
  }
  std::string launcher;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(dir) / "plugins", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("org.eclipse.equinox.launcher_", 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".jar") == 0)
      launcher = it->path().string();
  }
  if (launcher.empty()) {
    error = "The JDT language server folder looks incomplete.";
    return {};
  }
  const std::string platform = tools_platform();
  const char* config = platform == "win-x64"              ? "config_win"
                       : platform.rfind("mac", 0) == 0 ? "config_mac"
                                                         : "config_linux";
  const std::string data = (fs::path(tools_root()) / ".jdtls-data" / project).string();
  fs::create_directories(data, ec);
  return {java,
          "-Declipse.application=org.eclipse.jdt.ls.core.id1",
          "-Dosgi.bundles.defaultStartLevel=4",
          "-Declipse.product=org.eclipse.jdt.ls.core.product",
          "-Xmx1G",
          "--add-modules=ALL-SYSTEM",
          "--add-opens",
          "java.base/java.util=ALL-UNNAMED",
          "--add-opens",
          "java.base/java.lang=ALL-UNNAMED",
          "-jar",
          launcher,
          "-configuration",
          (fs::path(dir) / config).string(),
          "-data",
          data};
}

// What a language server or the extension host runs from and keeps its
// state in, shown in the project's box on top of what a command sees: the
// installed tools read-only, but the JDT server's data folders hidden, and
// this project's alone shown, writable, to the JDT server; to the extension
// host its script and the editor extensions read-only and its storage
// writable. Everything else of the data folder stays out of sight.
std::vector<BoxShown> box_places(const std::string& lang, const std::string& project,
                                 const std::vector<std::string>& cmd) {
  const std::string tools = tools_root();
  std::vector<BoxShown> places = {{BoxShown::kReadOnly, tools}, {BoxShown::kEmpty, tools + "/.jdtls-data"}};
  if (lang == "java") {
    // The installed folder may lie elsewhere than the tools folder.
    if (cmd.size() > 13) places.push_back({BoxShown::kReadOnly, fs::path(cmd[11]).parent_path().parent_path()});
    places.push_back({BoxShown::kWritable, tools + "/.jdtls-data/" + project});
  }
  if (lang == "exthost" && cmd.size() >= 6) {
    std::error_code ec;
    fs::create_directories(cmd[5], ec);
    places.push_back({BoxShown::kReadOnly, cmd[1]});
    places.push_back({BoxShown::kReadOnly, cmd[3]});
    places.push_back({BoxShown::kWritable, cmd[5]});
  }
  return places;
}

// With the sandbox on, the child is to start in the project's box, as the
// project's commands run, and count in the project's life; false with the
// refusal when no box can be made.
bool box_the_child(LspConn& conn, const std::vector<std::string>& cmd, std::string& why) {
  const SandboxCfg cfg = sandbox_cfg();
  if (!cfg.on) return true;
  conn.proc.life = project_life(conn.project);
  auto hold = std::make_shared<SandboxHold>();
  hold->life = life_id(*conn.proc.life);
  std::vector<std::string> env;
  conn.proc.box_argv =
      sandbox_program_argv(conn.root, cmd, box_places(conn.lang, conn.project, cmd), cfg.net, env, why, *hold);
  if (conn.proc.box_argv.empty()) return false;
  conn.proc.box_env = std::move(env);
  conn.proc.box_hold = std::move(hold);
  return true;
}

}  // namespace

// Programs installed by the tool installer come first, then the command path.
std::vector<std::string> lsp_command(const LspLang& row, const std::string& project, std::string& error) {
  if (row.lang == "exthost") {
    std::string node = tools_installed_bin("node", "node");
    if (node.empty()) node = tools_which("node");
    if (node.empty()) {
      error = "The extension host needs Node.js: install Node.js (LTS) in Extensions \xE2\x80\xBA Tools.";
      return {};
    }
    std::string version = tools_version_of(node, "node");
    long major = first_number(version);
    if (major >= 0 && major <= 17) {
      error = "The extension host needs Node.js 18 or newer (found " + version +
              "). Install Node.js (LTS) in Extensions \xE2\x80\xBA Tools.";
      return {};
    }
    std::error_code ec;
    fs::path script = fs::absolute("web/exthost-node.js", ec);
    if (ec || !fs::exists(script, ec)) {
      error = "web/exthost-node.js is missing from this install.";
      return {};
    }
    return {node, script.string(), "--extensions", vscode_ext_root(), "--storage",
            (fs::path(data_dir()) / "ext" / "vscode-storage").string()};
  }
  if (row.lang == "java") return jdtls_command(project, error);
  std::string bin = tools_installed_bin(row.tool, row.program);
  if (bin.empty()) {
    bin = tools_which(row.program);
    // Only the native compiler (7 and newer) speaks the protocol; one from
    // the installer's own "typescript" entry is found above and trusted.
    if (!bin.empty() && row.program == "tsc" && first_number(tools_version_of(bin, "typescript")) <= 6) bin.clear();
  }
  if (bin.empty()) {
    const Json* spec = tool_spec(row.tool);
    const std::string name = spec ? get_string(spec, "name") : row.tool;
    error = "Install " + name + " in Extensions \xE2\x80\xBA Tools.";
    return {};
  }
  std::vector<std::string> cmd{bin};
  cmd.insert(cmd.end(), row.args.begin(), row.args.end());
  return cmd;
}

void dev_lsp(int fd, const std::string& action, const Json& body) {
  const std::string project = get_string(body, "project");
  if (action == "start") {
    const std::string lang = get_string(body, "lang");
    if (!valid_project_name(project)) return send_error(fd, 400, "Invalid project.");
    const LspLang* row = lsp_lang(lang);
    if (!row) return send_error(fd, 404, "No language server for " + lang);
    const std::string folder = projects_root() + "/" + project;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return send_error(fd, 404, "Project not found.");
    const std::string id = project + "|" + lang;
    const Json* rs = body.get("restart");
    const bool restart = rs && rs->is_bool() && rs->as_bool();
    std::shared_ptr<LspConn> conn;
    bool reused = false;
    {
      std::lock_guard<std::mutex> lock(g_lsp_mu);
      auto it = g_lsp.find(id);
      if (it != g_lsp.end()) {
        if (it->second->alive && !restart) {
          conn = it->second;
          reused = true;
        } else {
          lsp_stop(it->second);
          g_lsp.erase(it);
        }
      }
    }
    if (!conn) {
      std::string error;
      std::vector<std::string> cmd = lsp_command(*row, project, error);
      if (cmd.empty()) return send_error(fd, 409, error);
      conn = std::make_shared<LspConn>();
      conn->id = id;
      conn->project = project;
      conn->lang = lang;
      fs::path root = fs::weakly_canonical(folder, ec);
      conn->root = ec ? folder : root.string();
      conn->proc.key = "lsp-" + project + "-" + lang;
      conn->proc.name = lang;
      conn->proc.type = "stdio";
      conn->proc.command = cmd[0];
      conn->proc.args.assign(cmd.begin() + 1, cmd.end());
      conn->proc.root = conn->root;
      std::string refused;
      if (!box_the_child(*conn, cmd, refused)) return send_error(fd, 409, refused);
      if (!mcp_spawn(conn->proc))
        return send_error(fd, 500,
                          conn->proc.last_error.empty() ? "Could not start the language server." : conn->proc.last_error);
      conn->alive = true;
      conn->reader = std::thread(lsp_reader, conn);
      std::shared_ptr<LspConn> displaced;
      {
        std::lock_guard<std::mutex> lock(g_lsp_mu);
        auto& slot = g_lsp[id];
        if (slot && slot != conn) displaced = slot;
        slot = conn;
      }
      if (displaced) lsp_stop(displaced);
    }
    long long seq;
    {
      std::lock_guard<std::mutex> lock(conn->mu);
      seq = conn->seq;
    }
    std::string abs = fs::absolute(conn->root, ec).string();
    Json o = JsonObject{};
    o["id"] = id;
    o["reused"] = reused;
    o["rootPath"] = abs;
    o["rootUri"] = "file://" + uri_escape_path(abs);
    o["seq"] = seq;
    return send_json(fd, 200, o);
  }
  if (action == "status") {
    std::string p = project.empty() ? "_" : project;
    if (!project.empty() && !valid_project_name(project)) return send_error(fd, 400, "Invalid project.");
    JsonArray servers, running;
    for (const LspLang& row : lsp_langs()) {
      std::string error;
      auto cmd = lsp_command(row, p, error);
      Json o = JsonObject{};
      o["lang"] = row.lang;
      o["exts"] = row.exts;
      o["tool"] = row.tool;
      o["languageId"] = row.language_id;
      o["available"] = !cmd.empty();
      if (!cmd.empty())
        o["command"] = cmd[0];
      else
        o["why"] = error;
      servers.push_back(o);
    }
    {
      std::lock_guard<std::mutex> lock(g_lsp_mu);
      for (const auto& [id, c] : g_lsp) {
        if (!c->alive) continue;
        Json o = JsonObject{};
        o["id"] = id;
        o["project"] = c->project;
        o["lang"] = c->lang;
        running.push_back(o);
      }
    }
    Json o = JsonObject{};
    o["servers"] = servers;
    o["running"] = running;
    return send_json(fd, 200, o);
  }
  const std::string id = get_string(body, "id");
  std::shared_ptr<LspConn> conn = find_conn(id);
  if (!conn) return send_error(fd, 404, "Language server not running.");
  if (action == "send") {
    const Json* msgs = body.get("messages");
    long long sent = 0;
    if (msgs && msgs->is_array()) {
      for (const Json& m : msgs->as_array()) {
        if (!conn->alive) return send_error(fd, 410, "The language server stopped.");
        const std::string text = dump_json(m);
        const std::string frame = "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
        std::lock_guard<std::mutex> lock(conn->proc.mu);
        if (conn->proc.in_fd < 0 || !write_frame(conn->proc, frame))
          return send_error(fd, 410, "The language server stopped.");
        ++sent;
      }
    }
    Json o = JsonObject{};
    o["sent"] = sent;
    return send_json(fd, 200, o);
  }
  if (action == "recv") {
    const Json* a = body.get("after");
    const long long after = clamp_number(a, -9000000000000000000LL, 9000000000000000000LL, 0);
    const long long wait = clamp_number(body.get("wait"), 0, 25000, 20000);
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(wait);
    std::unique_lock<std::mutex> lock(conn->mu);
    while (conn->seq <= after && conn->alive) {
      if (conn->cv.wait_until(lock, until) == std::cv_status::timeout) break;
    }
    std::string out = "{\"messages\":[";
    long long last = after;
    bool first = true;
    for (const auto& [n, m] : conn->queue) {
      if (n <= after) continue;
      if (!first) out += ',';
      first = false;
      dump_json_to(m, out);
      last = n;
    }
    const bool alive = conn->alive;
    out += "],\"seq\":" + std::to_string(last) + ",\"alive\":" + (alive ? "true" : "false");
    if (!alive) out += ",\"error\":" + json_escape(conn->error);
    out += "}";
    lock.unlock();
    return send_response(fd, 200, "application/json; charset=utf-8", out);
  }
  if (action == "stop") {
    lsp_stop(conn);
    {
      std::lock_guard<std::mutex> lock(g_lsp_mu);
      auto it = g_lsp.find(id);
      if (it != g_lsp.end() && it->second == conn) g_lsp.erase(it);
    }
    Json o = JsonObject{};
    o["ok"] = true;
    return send_json(fd, 200, o);
  }
  send_error(fd, 404, "Unknown lsp action.");
}

void mcp_forget_project(const std::string& project) {
  std::vector<std::shared_ptr<LspConn>> taken;
  {
    std::lock_guard<std::mutex> lock(g_lsp_mu);
    for (auto it = g_lsp.begin(); it != g_lsp.end();) {
      if (it->second->project == project) {
        taken.push_back(it->second);
        it = g_lsp.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : taken) lsp_stop(c);
  if (!project.empty()) mcp_forget_prefix(project + "/");
}

void ext_shutdown_all() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  std::vector<std::shared_ptr<LspConn>> taken;
  {
    std::lock_guard<std::mutex> lock(g_lsp_mu);
    for (auto& [id, c] : g_lsp) taken.push_back(c);
    g_lsp.clear();
  }
  for (auto& c : taken) {
    c->alive = false;
    mcp_interrupt(c->proc);
  }
  for (auto& c : taken) lsp_stop(c);
  mcp_shutdown_store();
}
