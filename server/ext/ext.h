// Extensions: MCP servers (configuration, trust, child processes, JSON-RPC
// over standard I/O or HTTP), language servers and the editor-extension host,
// the scan of other coding agents' folders, and the "/api/dev/" family.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/base/base.h"

struct HttpRequest;
struct ProjectLife;
struct SandboxHold;

// The router's entry to this folder: true when the path was this folder's and
// it answered (refusals included), false when nothing was sent.
bool handle_dev_api(int fd, const HttpRequest& req);  // "/api/dev/"

using StrPairs = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------- configuration

// One configured MCP server.
struct McpSpec {
  std::string name;
  std::string scope;   // "global" or "project"
  std::string source;  // label of the file it came from
  std::string type;    // "stdio" or "http"
  std::string command;
  std::string url;
  std::vector<std::string> args;
  StrPairs env;
  StrPairs headers;      // values expanded
  StrPairs raw_headers;  // values as written: what trust covers
  bool disabled = false;
};

// Appends the valid servers of one configuration text; never throws.
void mcp_parse_config(const std::string& text, const std::string& scope, const std::string& source,
                      std::vector<McpSpec>& out);
// The members of an object whose values are strings, in key order.
StrPairs json_str_map(const Json* value);
// "${NAME}" and "${NAME:-default}" expanded from the key table, then the
// process environment.
std::string mcp_expand_header(const std::string& value);
// Every server configured for a request: the user-wide file, the enabled
// plugins, then the project's files; one entry per name, the last one wins.
std::vector<McpSpec> mcp_collect_specs(const std::string& project, const std::string& project_dir);

// The extensions folder, data_dir()/ext (absolute), made with its standard
// sub-folders; the library of packs owns it (server/install/library.cpp).
std::string ext_root();

// ---------------------------------------------------------------- trust

std::string mcp_trust_file();
// Canonical JSON of everything that decides what runs and where keys go:
// type, command, address, arguments, environment and header lines as written.
std::string mcp_fingerprint(const McpSpec& spec);
std::string mcp_trust_key(const std::string& project_dir, const std::string& name);
bool mcp_trusted(const std::string& project_dir, const McpSpec& spec);
// Grants (trust true) or removes the record; false when the file cannot be
// written. Updates are serialised, so two at once lose neither.
bool mcp_trust_update(const std::string& project_dir, const McpSpec& spec, bool trust);

// ---------------------------------------------------------------- connections

// What the server list shows of a connection, published whole after every
// start, stop, call and kill, so a list never reads fields being written.
struct McpView {
  bool running = false;
  std::string last_error;
  Json tools = JsonArray{};
  std::string server_name;
  std::string instructions;
};

// One live MCP connection, or the child-process record of a language server.
struct McpConn {
  // Written once at creation, read without a lock.
  std::string key, name, scope, type, command, url;
  std::vector<std::string> args;
  StrPairs env, headers;
  std::string root;

  std::mutex mu;  // guards everything below and the use of the pipes
  bool running = false;
  std::string last_error;
  std::string session_id;
  std::string server_name;
  std::string instructions;
  Json tools = JsonArray{};
  int next_id = 1;
  // What the child wrote that mcp_take_answer has not taken: the bytes of
  // read_buf from read_off on; no line feed lies between read_off and
  // read_scan. Taken bytes stay in front until moving the rest pays.
  std::string read_buf;
  size_t read_off = 0;
  size_t read_scan = 0;
  size_t unread() const { return read_buf.size() - read_off; }
  int in_fd = -1;   // non-blocking: writes wait only until the call's deadline
  int out_fd = -1;  // non-blocking

  // The child's id (and process group) under its own short lock, so shutdown,
  // project removal and replacement can end a child whose connection is busy
  // in a call, without waiting for mu.
  std::mutex pid_mu;
  int pid = -1;
  // Set by mcp_interrupt: a call in progress gives up at its next turn.
  std::atomic<bool> abort{false};
  // Set by the copier of the child's error output once it has written all.
  std::shared_ptr<std::atomic<bool>> log_done;

  // A child in its project's box (set before mcp_spawn, read without a
  // lock): the command line that starts the box, run as it is, the
  // environment entries it adds, what keeps the box in place until the child
  // has ended, and the project life the child counts in. Empty: the child
  // runs unconfined through the shell, as MCP servers do.
  std::vector<std::string> box_argv;
  std::vector<std::string> box_env;
  std::shared_ptr<SandboxHold> box_hold;
  std::shared_ptr<ProjectLife> life;

  std::mutex view_mu;
  McpView view;
  void publish();  // copies the fields above into view; caller holds mu
  McpView snapshot();
};

// Key to connection, guarded by g_mcp_mu (taken before any connection's mu).
extern std::map<std::string, std::shared_ptr<McpConn>> g_mcp;
extern std::mutex g_mcp_mu;

std::shared_ptr<McpConn> mcp_conn(const std::string& project, const std::string& project_dir,
                                  const McpSpec& spec);
// Stops the child and resets the transport; the caller holds conn.mu.
void mcp_kill(McpConn& conn);
// Without taking mu: makes a call in progress fail at once (its child's
// process group is killed, an HTTP transfer is aborted), so mu is free soon.
void mcp_interrupt(McpConn& conn);
Json mcp_conn_json(const McpSpec& spec, McpConn* conn, bool trusted);

// Child processes.
bool mcp_spawn(McpConn& conn);
// Writes all of data to the child's standard input (non-blocking), waiting
// for room until the deadline; false when aborted, past it, or the pipe
// failed.
bool conn_write_all(McpConn& conn, const std::string& data, std::chrono::steady_clock::time_point deadline);
std::string mcp_log_path(const std::string& key);
bool zolva_secret_env(const std::string& name);
// The largest log a child's error output may fill in one run.
constexpr size_t kMcpLogCap = 2000000;

// One JSON-RPC exchange; throws std::runtime_error with the user's sentence.
Json mcp_rpc(McpConn& conn, const std::string& method, Json params, int timeout, bool notify);
// The reading halves of mcp_rpc, apart from the pipes and the transfer.
// Takes the complete unread lines of conn.read_buf one by one (log text,
// blank lines and lines that are not JSON skipped), answering the server's
// own requests;
// true with the answer's result once a line answers the request numbered
// `pending`, false when the buffer holds no complete line any more. Throws
// the error sentence of an error answer.
bool mcp_take_answer(McpConn& conn, int pending, Json& result, std::chrono::steady_clock::time_point deadline);
// The body of a successful HTTP answer to the request numbered `pending`:
// one JSON message, or server-sent events whose data carry the messages.
// Throws when the answer is not in it, or is an error.
Json mcp_body_answer(McpConn& conn, const std::string& body, int pending,
                     std::chrono::steady_clock::time_point deadline);
// libcurl's header callback of the HTTP transport (user: the McpConn): keeps
// the server's session id.
size_t mcp_hdr_cb(char* data, size_t size, size_t count, void* user);
// Start, handshake and tool discovery; failures land in last_error.
void mcp_start(McpConn& conn);

// Whether a tool call must be approved by the user first.
bool mcp_money_tool(const std::string& name);

// Stops everything of the extensions that belongs to a project: its language
// servers and its MCP connections.
void mcp_forget_project(const std::string& project);
// The MCP part of both: removes (and stops) the connections whose key begins
// with the prefix; stops and empties the whole store.
void mcp_forget_prefix(const std::string& prefix);
void mcp_shutdown_store();
// Shutdown: ends every MCP child and language server once, busy ones included.
void ext_shutdown_all();

// ---------------------------------------------------------------- language servers

struct LspLang {
  std::string lang, exts, tool, program;
  std::vector<std::string> args;
  std::string language_id;
};
const std::vector<LspLang>& lsp_langs();
const LspLang* lsp_lang(const std::string& id);
// The launch command, or empty with one sentence in error.
std::vector<std::string> lsp_command(const LspLang& row, const std::string& project, std::string& error);

// What a language server has written and not framed yet. Each byte is
// looked at a bounded number of times however the bytes come: the framed
// part stays in front of `off` until it is worth moving the rest down, the
// search for a header's end resumes where the last one stopped, and a
// header is read once, however many reads its body takes.
class LspFramer {
 public:
  // Appends the bytes, then cuts every complete Content-Length frame off the
  // front, appending the bodies in order; header blocks without a length are
  // dropped. False (everything held dropped) when a frame announces more than
  // the reader holds for one connection: the connection ends.
  bool feed(const char* data, size_t n, std::vector<std::string>& bodies);
  // Bytes held that are not part of a frame taken yet.
  size_t unframed() const { return buf_.size() - off_; }
  std::string rest() const { return buf_.substr(off_); }

 private:
  void compact();
  std::string buf_;
  size_t off_ = 0;       // the bytes before it have been framed
  size_t scan_ = 0;      // no header end starts between off_ and here
  bool in_body_ = false;  // a header has been read: waiting for its body
  size_t body_at_ = 0;
  size_t body_len_ = 0;
};

// The framer over a whole buffer at once: the frames cut off the front of
// buf, which keeps the rest. False (buf emptied) as for LspFramer::feed.
bool lsp_take_frames(std::string& buf, std::vector<std::string>& bodies);

// Data-folder paths of the editor-extension host.
std::string vscode_ext_root();

// Editor extensions: "/api/dev/exthost/<action>" (install, list, remove,
// toggle) and the manifest ext/vscode/installed.json, which g_tools_mu guards.
void dev_exthost(int fd, const std::string& action, const Json& body);
// One part of an extension id: 1 to 81 of A-Z a-z 0-9 . _ -, a letter or
// digit first.
bool vsx_name_ok(const std::string& text);
Json vscode_manifest_locked();
bool vscode_manifest_save_locked(const Json& manifest);

// ---------------------------------------------------------------- helpers

// A JSON number clamped into [lo, hi] before any conversion (NaN gives def).
long long clamp_number(const Json* value, long long lo, long long hi, long long def);

// ---------------------------------------------------------------- routes

void dev_mcp(int fd, const std::string& action, const Json& body);
void dev_lsp(int fd, const std::string& action, const Json& body);
void dev_scan(int fd, const Json& body);
void dev_fetch(int fd, const Json& body);
void dev_ext(int fd, const std::string& action, const Json& body);
// Whether the fetch route may download the address (https, allowed host).
bool dev_fetch_allowed(const std::string& url);
