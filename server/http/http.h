// The HTTP layer: one HTTP/1.1 request per connection. The listener, the
// parsed request record and its reader, the request helpers every router
// uses, the response and event-stream writers, static files, and the
// shutdown and restart of the process (listener.cpp, request.cpp, http.cpp,
// static_files.cpp, shutdown.cpp).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct Json;

struct HttpRequest {
  std::string method;  // first word of the request line, exactly as sent
  std::string path;    // target up to the first '?', not decoded
  std::string body;    // exactly Content-Length bytes
  std::string query;   // target after the first '?', not decoded
  std::map<std::string, std::string> headers;  // lower-cased names, trimmed values
};

// Request limits.
constexpr size_t kMaxHeaderBytes = 64000;
constexpr unsigned long long kMaxBodyBytes = 12000000;

// Reads one request from the connected socket, answers it and closes the
// socket. Never throws: a failure escaping a handler is answered 500 when
// nothing has been sent yet, and the connection is closed either way. The
// whole request head must arrive within kHeadDeadlineMs; its lines may end in
// CR LF or in a bare LF. The body then has body_deadline_ms of its declared
// length (408 past it). Framing that a proxy in front could read differently
// is refused with 400: Content-Length beside Transfer-Encoding, two different
// Content-Length values, a header line continued on the next, a header line
// holding a carriage return (other than its line end) or a zero byte, a
// request line holding a zero byte. A request whose
// Host is not vove::local_host_name gets 421 on every listener.
constexpr int kHeadDeadlineMs = 30000;
void handle_client(int fd);

// The time the whole body may take: a floor for small bodies plus what its
// length needs at a slow but honest rate, so a client sending a byte now and
// then cannot hold its connection for ever.
constexpr long long kBodyFloorMs = 30000;
constexpr long long kBodyMinBytesPerSecond = 32768;
long long body_deadline_ms(unsigned long long length);

// The peer's IPv4 address as dotted text; "local" for any other kind of
// socket (the in-process calls' socket pairs). Keys the per-sender throttles.
std::string peer_address(int fd);
// The same, but every loopback address other than 127.0.0.1 as one sender
// ("127.0.0.0/8"): what the sign-in throttle and the connection cap key by,
// so a process on this computer wins no fresh allowance by changing address.
// (The pairing port's senders are phones on the network.)
std::string sender_address(int fd);

// Live connections of one listening socket, at most `cap` of them and at
// most a quarter of them (16 or more) from one peer address (the runtime's
// vove::ConnCap, as the preview tool has it). Admitting one past the cap (or
// past its peer's) shuts down the connection (of that peer) that has held its
// place longest, whatever it is doing: slow readers cannot keep a newcomer
// out. Only when every place is held by a connection already pushed out and
// still ending is the newcomer closed. Created once, never freed.
struct ConnLimit;
ConnLimit* conn_limit_create(int cap);
struct ConnCounts {
  int live = 0;     // admitted and not yet finished
  int waiting = 0;  // of those, still reading their request
};
ConnCounts conn_limit_counts(const ConnLimit* limit);

// Admits an accepted connection under its listener's limit and hands it to a
// ready thread of the pool (a new one when none waits). That thread sets the
// socket's send and receive time-outs, runs handle_client with t_remote set
// to `remote`, then waits for the next connection; idle threads end after a
// while. Takes ownership of fd.
void serve_connection(ConnLimit* limit, int fd, bool remote);

// Waits up to ms for the limit to have room for a newcomer; false when every
// place is still held by a connection already pushed out. An accept loop
// asks before it accepts, so newcomers wait in the listen queue meanwhile.
bool conn_limit_wait_room(ConnLimit* limit, int ms);

// What send_all does on the socket of the connection this thread serves:
// sends at the floor of pace (vove::send_paced: at least 64 KiB in every 10 s
// the peer keeps the response waiting), and once that fails, shuts the
// connection down and sends nothing more. True when all was taken, false when
// not; nothing for any other socket, or on a thread serve_connection did not
// start.
std::optional<bool> connection_send(int fd, std::string_view bytes);

// Queues a connection for accept only once its first data has come (or after
// kHeadDeadlineMs), so the thread that takes it reads the request at once
// instead of waiting for it, and a client that connects and says nothing
// holds no thread.
void defer_accept(int listener);

// The accept loop of a listening socket that stays open for the life of the
// process: serve_connection for each connection. The socket gets
// defer_accept and is made non-blocking, so that threads finishing a connection take the next waiting
// one themselves. Never returns.
[[noreturn]] void accept_loop(ConnLimit* limit, int listener);

// Called by the request reader once the whole request has arrived (or reading
// it has ended): from then on the connection no longer counts as waiting for
// its request (conn_limit_counts). Does nothing on a thread that
// serve_connection did not start.
void connection_request_read();
// Called by handle_client just before it closes the socket: the connection's
// place is free from now on, so no push for a newcomer can shut down the
// number once the system has handed it out again. True when the connection
// was cut short (below the floor of pace, or pushed out), so the close should
// drop what is still queued for it. Does nothing (false) on a thread
// serve_connection did not start.
bool connection_release();

// Raises the soft limit of open files to the hard limit (children keep the
// original, see fork_child); returns the soft limit now in force.
unsigned long raise_open_file_limit();
// Live connections each listener may hold: half of the open-file limit less a
// reserve, between 32 and 4,096.
int connection_cap();
// The listen backlog: the system's maximum.
int listen_backlog();

// Sends every byte, looping over partial sends and retrying interrupted ones;
// returns false when the peer has gone (or the send timed out, or on the
// connection's own socket fell below the floor of pace: connection_send).
// Never raises SIGPIPE.
bool send_all(int fd, std::string_view bytes);

// A whole response with the fixed security headers and "Connection: close".
void send_response(int fd, int status, const std::string& content_type, const std::string& body,
                   bool no_referrer = false);
// send_response with the compact JSON text and the JSON content type.
void send_json(int fd, int status, const Json& value);
// {"error": message}: the body of every API error.
Json error_json(const std::string& message);
// send_json(fd, status, error_json(message)).
void send_error(int fd, int status, const std::string& message);

// The header block that starts every event stream; no Content-Length, the
// stream ends when the handler closes the socket.
extern const char kSseHead[];
bool send_sse_head(int fd);
// One event: "data: " + compact JSON + two line feeds. False when the client
// has gone, so streaming handlers can stop.
bool send_sse(int fd, const Json& value);

// True when the client has closed its end of the connection or the
// connection has failed; bytes it may still send are left unread. Handlers
// that work long without sending (a run, a command) ask it to stop the work
// nobody waits for any more.
bool client_gone(int fd);

const char* reason_phrase(int status);

// Static files of the web/ folder below the working directory (GET and HEAD).
void serve_static(int fd, const HttpRequest& req);

// Runs a handler for the client socket fd. An exception escaping it is logged
// and, when nothing has been sent on fd yet, answered 500; it never reaches the
// thread's entry, so no request can end the process.
void run_guarded(int fd, const std::function<void()>& handler);

// Whether anything has been written on this thread's client socket, so a
// failure can still be answered with 500 only while nothing was sent. The
// reader sets the socket; every writer above marks it.
void response_track_begin(int fd);
bool response_started();

// ---------------------------------------------------------------------------
// The request helpers every router uses (request.cpp)

// The one reader of JSON request bodies. On malformed JSON it answers 400 with
// the reader's message itself and returns nothing; the caller then stops.
std::optional<Json> parse_request_json(const HttpRequest& req, int fd);

// Whether the request carries the client header ("x-zolva-client").
bool has_client_header(const HttpRequest& req);

// The client header and POST checks most API families share: answers 403
// "Missing client header." or 405 "Use POST." and returns false, else true.
bool require_client_and_post(int fd, const HttpRequest& req);

// Who is calling, one copy per thread. Every in-process call runs on a fresh
// thread, and a connection thread resets them (reset_connection_state) before
// each connection, so both start false.
extern thread_local bool t_internal_call;  // set only by the engine's in-process call
extern thread_local bool t_remote;         // set by the phone listener's connection threads

// ---------------------------------------------------------------------------
// Where the reader hands requests on, defined by the router (server/api.cpp)

// Every request the reader has read whole: "/api/" paths go to handle_api,
// the rest to the preview, the app proxy or the static files.
void dispatch_request(int fd, const HttpRequest& req);

// Answers every request whose path begins with "/api/": the phone gate, the
// auth routes, the sign-in gate, the phone settings, the sub-routers in a
// fixed order, then the router's own routes. Each path ends in exactly one
// response (or an event stream written by the called component). The
// engine's in-process calls enter here too.
void handle_api(int fd, const HttpRequest& req);

// Puts every per-request flag of the server (the two above and the chat
// options) back to its default.
void reset_connection_state();

// ---------------------------------------------------------------------------
// Shutdown and restart of the process (shutdown.cpp)

// Creates the shutdown pipe, starts the watcher threads and installs the
// handlers of SIGTERM, SIGINT and SIGHUP.
void install_shutdown_hook();
void zolva_on_term(int sig);
// Ends every project process with its whole tree, then every MCP child
// process and language server; at most once per process.
void zolva_shutdown_children();
// Appends one line to .zolva_crash.jsonl and re-raises the signal.
void install_crash_log();
void zolva_crash_handler(int sig);

// Under a supervisor (ZOLVA_SUPERVISED "1"): stops the children and ends the
// process with 75, the supervisor's cue to start it again at once. False,
// doing nothing, when not supervised.
bool zolva_request_restart();
// Stops the children and ends the process with 0 through the same path.
void zolva_request_stop();
