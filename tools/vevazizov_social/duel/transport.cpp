// The one HTTP exchange of a critique. https goes through the server's
// extended HTTP hook (certificates verified, no redirects, 4 MiB cap); plain
// http, allowed only for loopback, goes over a small HTTP/1.1 client of its
// own with one deadline for the whole exchange. Network problems come back as
// flags, never as exceptions.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/net.h"
#include "tools/vevazizov_social/duel/duel.h"

namespace vevazizov::duel {

namespace {

// Raised once the deadline has passed. local_post catches it and sets timed_out, so callers of
// post never see it.
struct Timeout {};
// Raised for failures other than the deadline, such as a failed lookup, no connection or a
// malformed status line. local_post turns it into the failed flag.
struct Broken {};

constexpr uint64_t kBodyCap = 4194304;
// Counts raw bytes after the headers, so the size lines of a chunked body use up part of it.
constexpr size_t kReadStop = 4259841;  // 4 MiB + 64 KiB + 1
// Limit on what may arrive before the blank line that ends the headers.
constexpr size_t kHeaderMax = 1048576;
// Numbers read from a response saturate here, above every length the reader
// keeps, so a hostile server cannot make the arithmetic overflow.
constexpr uint64_t kNumberCap = kReadStop + 1;

// The steady clock is used because a change of the system time must not move a deadline.
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Decimal digits after optional white space (and sign), saturating.
uint64_t read_decimal(const std::string& s, size_t p, bool* negative = nullptr) {
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
  // A sign is accepted only when the caller asks for it. Content-Length is read without one, so
  // "-5" there gives 0.
  if (negative) {
    *negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) *negative = s[p++] == '-';
  }
  uint64_t v = 0;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
    v = v * 10 + static_cast<uint64_t>(s[p++] - '0');
    // Capping after each digit keeps v * 10 + 9 far inside 64 bits however many digits follow. No
    // digits at all gives 0.
    if (v > kNumberCap) v = kNumberCap;
  }
  return v;
}

uint64_t read_hex(const std::string& s, size_t p, size_t end) {
  while (p < end && (s[p] == ' ' || s[p] == '\t')) ++p;
  uint64_t v = 0;
  for (; p < end; ++p) {
    char c = s[p];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    // The first character that is not a hex digit ends the number, so a size line "1a;x=y" gives
    // 26 and its extension is ignored.
    if (d < 0) break;
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > kNumberCap) v = kNumberCap;
  }
  return v;
}

bool loopback(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(a);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// Owns the connected socket, so an exception during sending or receiving still closes it. A
// negative fd means there is nothing to close.
struct Conn {
  int fd = -1;
  ~Conn() {
    if (fd >= 0) ::close(fd);
  }
};

// Waits for the events until the deadline. Returns false when the wait ran
// out; throws Broken when the wait itself failed and `fail_is_timeout` is off.
bool wait_for(int fd, short events, long long deadline, bool fail_is_timeout) {
  long long left = deadline - now_ms();
  if (left < 1) throw Timeout{};
  // poll takes an int of milliseconds; the clamp keeps a very long timeout from overflowing it.
  if (left > (1LL << 30)) left = 1LL << 30;
  pollfd p{fd, events, 0};
  int r = ::poll(&p, 1, static_cast<int>(left));
  if (r == 0) return false;
  if (r < 0) {
    if (fail_is_timeout) throw Timeout{};
    throw Broken{};
  }
  // An error or hang-up on the socket also counts as ready; the caller's next socket call then
  // reports it.
  return true;
}

Reply exchange(const Endpoint& ep, const std::vector<std::string>& lines, const std::string& body, double timeout) {
  Reply reply;
  long long start = now_ms();
  std::string host = ep.host;
  // An IPv6 literal loses its brackets for the lookup, "[::1]" becoming "::1". The Host header
  // below still uses the authority as given.
  if (!host.empty() && host[0] == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(ep.port).c_str(), &hints, &res) != 0) throw Broken{};
  // Measured from before the lookup, so time spent resolving the name comes off the same budget.
  const long long deadline = start + static_cast<long long>(timeout * 1000.0);
  Conn conn;
  try {
    for (addrinfo* a = res; a && conn.fd < 0; a = a->ai_next) {
      // The key may travel in this request in the clear: a name that the
      // hosts file points elsewhere must not take it off the machine.
      if (!loopback(a->ai_addr)) continue;
      int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) continue;
      if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
        conn.fd = fd;
        break;
      }
      if (errno != EINPROGRESS && errno != EAGAIN) {
        ::close(fd);
        continue;
      }
      try {
        if (!wait_for(fd, POLLOUT, deadline, false)) throw Timeout{};
      } catch (...) {
        ::close(fd);
        throw;
      }
      // Writable only means that the connection attempt has ended; SO_ERROR tells whether it
      // succeeded.
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        ::close(fd);
        continue;
      }
      conn.fd = fd;
    }
  } catch (...) {
    ::freeaddrinfo(res);
    throw;
  }
  ::freeaddrinfo(res);
  // Reached when no address was loopback or none accepted the connection.
  if (conn.fd < 0) throw Broken{};

  std::string req = "POST " + ep.path + " HTTP/1.1\r\n";
  req += "Host: " + ep.authority + "\r\n";
  req += "User-Agent: zolva-duel\r\n";
  req += "Accept: application/json\r\n";
  for (const std::string& l : lines) req += l + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Asking the server to close lets the end of the stream mark the end of a body that has no
  // length.
  req += "Connection: close\r\n\r\n";
  req += body;
  size_t sent = 0;
  // send may take only part of the request, so sent moves on by what was accepted and the rest
  // waits for the socket to be writable again.
  while (sent < req.size()) {
    if (!wait_for(conn.fd, POLLOUT, deadline, true)) throw Timeout{};
    ssize_t n = ::send(conn.fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS) continue;
      throw Broken{};
    }
    sent += static_cast<size_t>(n);
  }

  std::string buf;
  bool parsed = false, chunked = false;
  size_t body_start = 0;
  bool have_total = false;
  uint64_t total = 0;
  std::vector<char> chunk(65536);
  for (;;) {
    // total covers headers and body together: a body starting at byte 124 with Content-Length 50
    // is complete at 174 bytes.
    if (parsed && have_total && buf.size() >= total) break;
    if (parsed && buf.size() - body_start > kReadStop) break;
    if (!wait_for(conn.fd, POLLIN, deadline, false)) throw Timeout{};
    ssize_t n = ::recv(conn.fd, chunk.data(), chunk.size(), 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS) continue;
      throw Broken{};
    }
    if (n == 0) break;
    buf.append(chunk.data(), static_cast<size_t>(n));
    if (!parsed) {
      size_t h = buf.find("\r\n\r\n");
      if (h == std::string::npos) {
        if (buf.size() > kHeaderMax) throw Broken{};
        continue;
      }
      parsed = true;
      // Only this copy is lower-cased, for matching header names in any case; buf keeps the body
      // bytes untouched.
      std::string block = buf.substr(0, h);
      for (char& c : block)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      chunked = block.find("\r\ntransfer-encoding:") != std::string::npos && block.find("chunked") != std::string::npos;
      body_start = h + 4;
      size_t cl = block.find("\r\ncontent-length:");
      // Chunked framing wins over a Content-Length, which is then ignored. The 17 skipped below is
      // the length of the searched text, line break included.
      if (!chunked && cl != std::string::npos) {
        have_total = true;
        total = body_start + read_decimal(block, cl + 17);
      }
    }
  }
  ::close(conn.fd);
  // Stops the destructor from closing the same descriptor number a second time.
  conn.fd = -1;

  if (!parsed) throw Broken{};
  if (buf.compare(0, 5, "HTTP/") != 0) throw Broken{};
  size_t sp = buf.find(' ');
  if (sp == std::string::npos) throw Broken{};
  bool negative = false;
  uint64_t status = read_decimal(buf, sp + 1, &negative);
  reply.status = negative ? -static_cast<int64_t>(status) : static_cast<int64_t>(status);
  // A status without digits reads as 0 and a signed one may be negative; both end here as
  // failures.
  if (reply.status < 100) {
    reply.failed = true;
    return reply;
  }
  std::string raw = buf.substr(body_start);
  if (chunked) {
    std::string out;
    size_t p = 0;
    // For "5\r\nhello\r\n0\r\n\r\n" the first size line ends at 1, data starts at 3, and p moves
    // to 3 + 5 + 2 = 10, where size 0 ends the body.
    while (p < raw.size() && raw.size() - p >= 2) {
      size_t crlf = raw.find("\r\n", p);
      if (crlf == std::string::npos) break;
      uint64_t size = read_hex(raw, p, crlf);
      if (size == 0) break;
      size_t from = crlf + 2;
      size_t avail = from < raw.size() ? raw.size() - from : 0;
      // A chunk cut off by the end of the data contributes the part that arrived.
      if (size > avail) {
        out.append(raw, from, avail);
        break;
      }
      out.append(raw, from, static_cast<size_t>(size));
      p = from + static_cast<size_t>(size) + 2;
    }
    reply.body = out;
  } else {
    // Drops bytes received beyond the declared length.
    if (have_total && raw.size() > total - body_start) raw.resize(total - body_start);
    reply.body = raw;
  }
  return reply;
}

}  // namespace

Reply local_post(const Endpoint& endpoint, const std::vector<std::string>& header_lines, const std::string& body,
                 double timeout_seconds) {
  try {
    return exchange(endpoint, header_lines, body, timeout_seconds);
  } catch (const Timeout&) {
    Reply r;
    r.timed_out = true;
    return r;
  } catch (const Broken&) {
    Reply r;
    r.failed = true;
    return r;
  }
}

Reply post(const Endpoint& endpoint, const std::vector<std::string>& header_lines, const std::string& body,
           double timeout_seconds) {
  Reply reply;
  // Offline sends nothing anywhere, to a local endpoint no more than to a
  // public one.
  vevazizov::HttpResp scratch;
  if (vevazizov::net_off(scratch)) {
    reply.failed = true;
    return reply;
  }
  if (!endpoint.tls) return local_post(endpoint, header_lines, body, timeout_seconds);
  vevazizov::HttpExHook hook = vevazizov::http_ex_hook();
  if (!hook) {
    reply.failed = true;
    return reply;
  }
  vevazizov::HttpExReq req;
  req.url = endpoint.url;
  req.method = "POST";
  req.headers = header_lines;
  // An empty Expect line keeps the client from sending one, so the body
  // follows the headers at once.
  req.headers.push_back("Expect:");
  req.timeout = timeout_seconds;
  req.max_bytes = kBodyCap;
  req.insecure = false;
  req.body = body;
  req.has_body = true;
  req.follow_redirects = false;
  vevazizov::HttpExResp resp = hook(req);
  // A timeout is tested first, so a timed-out reply with status 0 is not also marked failed.
  if (resp.timed_out)
    reply.timed_out = true;
  else if (resp.status == 0)
    reply.failed = true;
  reply.status = resp.status;
  reply.body = resp.body;
  return reply;
}

}  // namespace vevazizov::duel
