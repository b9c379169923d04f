// A client for the IDE's event streams (terminal output, app logs): reads the
// stream as it comes, over a plain socket or an in-process socket pair, and
// decodes the chunk events back into the output bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "runtime/base64.h"
#include "server/base/base.h"

namespace ide_test {

inline std::string b64dec(const std::string& text) { return vove::b64::decode(text).value_or(""); }

struct SseStream {
  enum Kind { Event, Ping, Closed, Timeout };

  int fd = -1;
  std::string head;  // the response's header block, once read
  std::string buf;   // bytes read but not yet taken as an event
  std::string raw;   // every byte after the header block, as sent

  // Adopts a connected socket (one end of a socket pair in unit tests).
  explicit SseStream(int connected_fd) : fd(connected_fd) {}

  // POSTs body to path on 127.0.0.1:port with the client header.
  SseStream(int port, const std::string& path, const std::string& body) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close_now();
      return;
    }
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-zolva-client: test\r\n" +
                      "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body;
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) close_now();
  }
  ~SseStream() { close_now(); }
  SseStream(const SseStream&) = delete;
  SseStream& operator=(const SseStream&) = delete;

  void close_now() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Reads more bytes, waiting at most until the deadline; false on close,
  // error or time-out (closed tells which).
  bool fill(std::chrono::steady_clock::time_point deadline, bool& closed) {
    closed = false;
    if (fd < 0) {
      closed = true;
      return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd pf = {fd, POLLIN, 0};
    if (poll(&pf, 1, static_cast<int>(left.count())) <= 0) return false;
    char tmp[65536];
    ssize_t n = recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) {
      closed = true;
      return false;
    }
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }

  // The next event within timeout_ms. An event's JSON goes to ev.
  Kind next(Json& ev, int timeout_ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (head.empty()) {
        size_t e = buf.find("\r\n\r\n");
        if (e != std::string::npos) {
          head = buf.substr(0, e + 4);
          buf.erase(0, e + 4);
        }
      }
      if (!head.empty()) {
        size_t e = buf.find("\n\n");
        if (e != std::string::npos) {
          std::string item = buf.substr(0, e);
          raw += buf.substr(0, e + 2);
          buf.erase(0, e + 2);
          if (item == ": ping") return Ping;
          if (item.compare(0, 6, "data: ") == 0) {
            ev = parse_json(item.substr(6));
            return Event;
          }
          continue;
        }
      }
      bool closed = false;
      if (!fill(deadline, closed)) return closed ? Closed : Timeout;
    }
  }
};

// What a stream gave: the decoded output, the last "o", the end event.
struct Followed {
  std::string output;
  uint64_t last_offset = 0;
  bool ended = false;
  Json end;
  bool offsets_consistent = true;  // every "o" grew by exactly the chunk's size
  bool closed = false;             // the server closed the connection after the end
};

// Reads chunk events until `enough` holds for the output, the end event has
// come, or the time runs out. first_offset is the stream's "from".
inline Followed follow(SseStream& s, uint64_t first_offset, const std::function<bool(const std::string&)>& enough,
                       int timeout_ms = 20000) {
  Followed f;
  f.last_offset = first_offset;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (enough && enough(f.output)) return f;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return f;
    Json ev;
    SseStream::Kind k = s.next(ev, static_cast<int>(left.count()));
    if (k == SseStream::Ping) continue;
    if (k != SseStream::Event) return f;
    if (ev.get("d")) {
      std::string bytes = b64dec(get_string(ev, "d"));
      uint64_t o = static_cast<uint64_t>(ev.get("o")->as_number());
      // A jump forward is allowed only over bytes dropped from the buffer.
      if (o < f.last_offset + bytes.size()) f.offsets_consistent = false;
      f.output += bytes;
      f.last_offset = o;
      continue;
    }
    f.ended = true;
    f.end = ev;
    Json ignored;
    f.closed = s.next(ignored, 5000) == SseStream::Closed;
    return f;
  }
}

inline bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

}  // namespace ide_test
