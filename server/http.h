// One HTTP/1.1 request per connection: the parsed request record, the
// per-connection reader, and the response and event-stream writers.
#pragma once

#include <functional>
#include <map>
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
// nothing has been sent yet, and the connection is closed either way.
void handle_client(int fd);

// Sends every byte, looping over partial sends and retrying interrupted ones;
// returns false when the peer has gone (or the send timed out). Never raises
// SIGPIPE.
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
