// The per-connection reader: one request, its dispatch, then the socket closes.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>

#include "runtime/serving.h"
#include "server/base/base.h"
#include "server/http/http.h"

namespace {

// A body that stops for this long counts as broken off, whatever is left of
// its deadline.
constexpr long long kBodyIdleMs = 30000;

// Where the head ends: the first empty line, its line feed bare or after a
// carriage return. Sets `block` to the length of the head without that empty
// line and returns the offset of the body; npos while the head is incomplete.
// Line feeds before `from` are not looked at again.
size_t find_head_end(const std::string& buf, size_t from, size_t& block) {
  for (size_t i = buf.find('\n', from); i != std::string::npos; i = buf.find('\n', i + 1)) {
    size_t end = std::string::npos;
    if (i + 1 < buf.size() && buf[i + 1] == '\n') {
      end = i + 2;
    } else if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') {
      end = i + 3;
    }
    if (end != std::string::npos) {
      block = i >= 1 && buf[i - 1] == '\r' ? i - 1 : i;
      return end;
    }
  }
  return std::string::npos;
}

void answer_error(int fd, int status, const char* message) {
  send_response(fd, status, "application/json; charset=utf-8", dump_json(error_json(message)), false);
}

// Closing a socket with unread input makes the kernel reset the connection,
// and the client may then lose the answer it was sent. So the write side is
// shut first and pending input is drained for a short, bounded time. A
// connection cut short (too slow a reader, or pushed out for a newcomer) is
// reset instead: what the kernel still holds for it goes at once, rather than
// trickling out to it after the close for as long as it keeps reading.
void close_client(int fd, bool drain, bool reset) {
  if (reset) {
    const linger now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(fd);
    return;
  }
  shutdown(fd, SHUT_WR);
  if (drain) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    size_t drained = 0;
    char buf[16384];
    while (drained < (4u << 20)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      // A client that has sent everything and only waits for the close goes
      // quiet at once; do not keep it waiting for the whole second.
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left < 200 ? left : 200)) <= 0) break;
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      drained += static_cast<size_t>(n);
    }
  }
  close(fd);
}

// Reads the request into req; on a malformed or incomplete request it answers
// the error itself and returns false.
bool read_request(int fd, HttpRequest& req, bool& unread_input) {
  std::string buf;
  size_t head_end = 0;
  size_t body_start = std::string::npos;
  size_t scanned = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeadDeadlineMs);
  for (;;) {
    body_start = find_head_end(buf, scanned, head_end);
    if (body_start != std::string::npos) break;
    // A new chunk may complete a line ending begun at the end of the last.
    scanned = buf.size() >= 2 ? buf.size() - 2 : 0;
    if (buf.size() > kMaxHeaderBytes) {
      unread_input = true;
      answer_error(fd, 431, "Request headers are too large.");
      return false;
    }
    if (vove::recv_by(fd, buf, deadline, kHeadDeadlineMs) != vove::Recv::got) {
      answer_error(fd, 400, "Incomplete HTTP request.");
      return false;
    }
  }

  std::string_view block(buf.data(), head_end);
  size_t eol = block.find('\n');
  std::string_view line = block.substr(0, eol);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Split the request line on white space: method, target, version (ignored).
  std::string words[2];
  {
    size_t i = 0;
    for (int w = 0; w < 2; ++w) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      size_t s = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      words[w] = std::string(line.substr(s, i - s));
    }
  }
  if (words[0].empty() || words[1].empty() || line.find('\0') != std::string_view::npos) {
    answer_error(fd, 400, "Invalid request line.");
    return false;
  }
  req.method = std::move(words[0]);
  size_t q = words[1].find('?');
  if (q == std::string::npos) {
    req.path = std::move(words[1]);
  } else {
    req.path = words[1].substr(0, q);
    req.query = words[1].substr(q + 1);
  }

  unsigned long long length = 0;
  bool has_length = false;
  size_t pos = eol == std::string_view::npos ? block.size() : eol + 1;
  while (pos < block.size()) {
    size_t next = block.find('\n', pos);
    if (next == std::string_view::npos) next = block.size();
    std::string_view h = block.substr(pos, next - pos);
    pos = next + 1;
    // The head's block already ends before the carriage return of its last
    // line, so only the lines before it lose theirs here.
    if (next < block.size() && !h.empty() && h.back() == '\r') h.remove_suffix(1);
    // A line that continues the one before (obs-fold) is read by some
    // proxies as part of that header and by others as a header of its own.
    if (!h.empty() && (h.front() == ' ' || h.front() == '\t')) {
      answer_error(fd, 400, "A header may not continue on the next line.");
      return false;
    }
    // A carriage return inside a line ends it for a browser or a proxy that
    // splits at it, and a zero byte ends it for one that reads C strings: a
    // header passed on would then become two, the second one the sender's.
    if (h.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
      answer_error(fd, 400, "A header may not hold a carriage return or a zero byte.");
      return false;
    }
    size_t colon = h.find(':');
    if (h.empty() || colon == std::string_view::npos) continue;
    std::string name = lower_copy(trim(std::string(h.substr(0, colon))));
    std::string value = trim(std::string(h.substr(colon + 1)));
    if (name == "content-length") {
      const char* s = value.c_str();
      char* end = nullptr;
      errno = 0;
      unsigned long long n = std::strtoull(s, &end, 10);
      // Two lengths that differ leave it to each reader which one holds.
      if (end == s || errno == ERANGE || (has_length && n != length)) {
        answer_error(fd, 400, "Invalid Content-Length.");
        return false;
      }
      length = n;
      has_length = true;
    }
    req.headers[std::move(name)] = std::move(value);
  }
  // A proxy that goes by Transfer-Encoding would pass on a body this server,
  // which reads Content-Length only, splits elsewhere.
  if (has_length && req.headers.count("transfer-encoding")) {
    answer_error(fd, 400, "Send either Content-Length or Transfer-Encoding, not both.");
    return false;
  }
  if (auto host = req.headers.find("host"); host != req.headers.end() && !vove::local_host_name(host->second)) {
    unread_input = true;
    send_response(fd, 421, "text/plain; charset=utf-8",
                  "This server answers only requests addressed to localhost or an IP address.\n");
    return false;
  }

  if (length > kMaxBodyBytes) {
    unread_input = true;
    answer_error(fd, 413, "Request is too large.");
    return false;
  }
  const size_t need = body_start + static_cast<size_t>(length);
  if (buf.capacity() < need) buf.reserve(need);
  const auto body_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(body_deadline_ms(length));
  while (buf.size() < need) {
    switch (vove::recv_by(fd, buf, body_deadline, kBodyIdleMs)) {
      case vove::Recv::got:
        continue;
      case vove::Recv::late:
        unread_input = true;
        answer_error(fd, 408, "The request body came too slowly.");
        return false;
      default:
        answer_error(fd, 400, "Incomplete request body.");
        return false;
    }
  }
  connection_request_read();
  req.body.assign(buf, body_start, static_cast<size_t>(length));
  unread_input = buf.size() > need;
  return true;
}

}  // namespace

thread_local bool t_internal_call = false;
thread_local bool t_remote = false;

std::optional<Json> parse_request_json(const HttpRequest& req, int fd) {
  try {
    return parse_json(req.body);
  } catch (const std::exception& e) {
    send_error(fd, 400, e.what());
    return std::nullopt;
  }
}

bool has_client_header(const HttpRequest& req) { return req.headers.count("x-zolva-client") != 0; }

bool require_client_and_post(int fd, const HttpRequest& req) {
  if (!has_client_header(req)) {
    send_error(fd, 403, "Missing client header.");
    return false;
  }
  if (req.method != "POST") {
    send_error(fd, 405, "Use POST.");
    return false;
  }
  return true;
}

long long body_deadline_ms(unsigned long long length) {
  // Lengths past the body limit are refused before any deadline matters.
  const unsigned long long capped = length < kMaxBodyBytes ? length : kMaxBodyBytes;
  return kBodyFloorMs + static_cast<long long>(capped * 1000 / kBodyMinBytesPerSecond);
}

std::string peer_address(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.ss_family != AF_INET) return "local";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  return text;
}

std::string sender_address(int fd) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  // A process on this computer may send from any of sixteen million loopback
  // addresses: every one but the usual 127.0.0.1 counts as one sender, or
  // each would bring its own allowance of guesses and places.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET) {
    const uint32_t host = ntohl(peer.sin_addr.s_addr);
    if ((host >> 24) == 127 && host != INADDR_LOOPBACK) return "127.0.0.0/8";
  }
  return peer_address(fd);
}

void handle_client(int fd) {
  bool unread_input = false;
  run_guarded(fd, [&] {
    HttpRequest req;
    if (read_request(fd, req, unread_input)) dispatch_request(fd, req);
  });
  // Also when the request was never complete: the connection must give up
  // its place, where it may be pushed out, before its descriptor is closed
  // and can be reused.
  const bool cut_short = connection_release();
  close_client(fd, unread_input, cut_short);
}
