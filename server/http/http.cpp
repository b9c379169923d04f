// Response and event-stream writers.
#include <errno.h>
#include <sys/socket.h>

#include <cstdio>
#include <exception>

#include "server/base/base.h"
#include "server/http/http.h"

namespace {
// Largest body that send_response copies behind its header block; a longer one goes out in a
// send_all call of its own, which spares the copy.
constexpr size_t kOneSendBytes = 65536;
// Per thread, so connections served at the same time don't mix their state. No descriptor is -1,
// so until response_track_begin runs, sends on this thread mark nothing.
thread_local int t_client_fd = -1;
thread_local bool t_client_sent = false;
}  // namespace

void response_track_begin(int fd) {
  t_client_fd = fd;
  t_client_sent = false;
}

bool response_started() { return t_client_sent; }

void run_guarded(int fd, const std::function<void()>& handler) {
  response_track_begin(fd);
  const char* what = nullptr;
  std::string text;
  try {
    handler();
    return;
  } catch (const std::exception& e) {
    // Copied because the exception may be destroyed when this catch block ends, while the message
    // is logged after it.
    text = e.what();
    what = text.c_str();
  } catch (...) {
    what = "unknown failure";
  }
  try {
    std::fprintf(stderr, "request failed: %s\n", what);
    // Once bytes have left, a second status line would land inside the first response or event
    // stream, so the failure is then only logged.
    if (!response_started())
      send_json(fd, 500, error_json("The server could not finish this request."));
  } catch (...) {
    // Out of memory even for the answer: the connection just closes.
  }
}

bool send_all(int fd, std::string_view bytes) {
  // Tests whether there is a value, not whether it is true: a false result is final and must not
  // fall through to the plain loop, which serves sockets connection_send doesn't handle.
  if (const std::optional<bool> paced = connection_send(fd, bytes)) {
    // Marked whatever the outcome: part of it may have left.
    if (fd == t_client_fd && !bytes.empty()) t_client_sent = true;
    return *paced;
  }
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    // Set only after bytes were taken, so a first send that fails outright still counts as nothing
    // sent.
    if (fd == t_client_fd) t_client_sent = true;
    // The kernel may take less than offered: if 65536 of 100000 bytes go, the next round offers
    // the remaining 34464 from offset 65536.
    off += static_cast<size_t>(n);
  }
  return true;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

void send_response(int fd, int status, const std::string& content_type, const std::string& body,
                   bool no_referrer) {
  std::string head;
  // 256 is room for the header lines; the body is counted only when it will be appended below.
  head.reserve(256 + (body.size() <= kOneSendBytes ? body.size() : 0));
  head += "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  head += reason_phrase(status);
  head += "\r\nContent-Type: ";
  head += content_type;
  head += "\r\nContent-Length: ";
  head += std::to_string(body.size());
  head += "\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n";
  if (no_referrer) head += "Referrer-Policy: no-referrer\r\n";
  head += "\r\n";
  // A small answer leaves in one send (one segment on the wire).
  if (body.size() <= kOneSendBytes) {
    head += body;
    send_all(fd, head);
    return;
  }
  if (!send_all(fd, head)) return;
  send_all(fd, body);
}

void send_json(int fd, int status, const Json& value) {
  send_response(fd, status, "application/json; charset=utf-8", dump_json(value), false);
}

Json error_json(const std::string& message) {
  Json o{JsonObject{}};
  o["error"] = message;
  return o;
}

void send_error(int fd, int status, const std::string& message) {
  send_json(fd, status, error_json(message));
}

// X-Accel-Buffering tells an nginx proxy in front to pass events on as they come instead of
// collecting them.
const char kSseHead[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\n"
    "X-Accel-Buffering: no\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";

// The array's size includes the closing zero byte, which must not go on the wire.
bool send_sse_head(int fd) { return send_all(fd, std::string_view(kSseHead, sizeof kSseHead - 1)); }

bool send_sse(int fd, const Json& value) {
  std::string ev = "data: ";
  dump_json_to(value, ev);
  // The blank line ends the event. JSON escapes line feeds within strings, so compact text stays
  // on a single data line.
  ev += "\n\n";
  return send_all(fd, ev);
}

bool client_gone(int fd) {
  char c;
  // Peeking leaves the byte queued, and the call never blocks. Zero means the peer ended its
  // sending side; an empty queue or an interrupted call does not count as gone.
  ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  return false;
}
