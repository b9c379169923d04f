// The site checker's HTTP client: plain HTTP/1.1 over its own sockets with
// time-outs and limits, "https" through the server's network hook, redirects,
// one retry, and a result that says what happened instead of throwing.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

#include "runtime/errors.h"
#include "runtime/net.h"
#include "runtime/text.h"
#include "runtime/urllib.h"
#include "tools/vevazizov_master/site/site.h"

namespace vevazizov::master_sitecheck {

using master_serve::errno_text;
using master_serve::gai_text;

namespace {

// This is a whole header line, name included, because urlopen puts it into the request lines as it
// stands.
constexpr const char* kUserAgent = "User-Agent: sitecheck/1.0.0 (+https://zolva.dev/sitecheck)";
// Marks the time-out of a whole attempt (as opposed to one wait).
constexpr const char* kOverall = "overall deadline";

// The steady clock never jumps when the wall clock is set, so a deadline computed from it stays
// valid for the whole attempt.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string lower(const std::string& s) { return vove::lower(s); }

// Empty text, signs and blanks all fail, so callers can hand a passing string to a number parser
// once they have also limited its length.
bool digits_only(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The plain path opens its own sockets, so it honours the offline switch
// itself, before any name is looked up.
void refuse_offline() {
  // net_off fills in the response's error text, which becomes the failure message here.
  HttpResp off;
  if (net_off(off)) throw NetFail{NetFail::other, off.error};
}

// Looks the host up without connecting and throws when even one of its addresses is not public. A
// name with one public and one private address is therefore refused, since a connection could end
// up at either.
void check_host_addresses(const std::string& host, int port) {
  refuse_offline();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (rc != 0) throw NetFail{NetFail::dns, gai_text(rc)};
  // The verdict is only noted inside the loop, so the address list can be freed before the throw.
  bool bad = false;
  for (addrinfo* a = res; a; a = a->ai_next) bad = bad || !vove::public_address(a->ai_addr);
  ::freeaddrinfo(res);
  if (bad) throw NetFail{NetFail::blocked, "blocked: local or private address"};
}

}  // namespace

// True only when the lookup worked and found a non-public address. A malformed URL, a failed
// lookup or the offline switch gives false, so false does not mean that the address is public.
bool resolves_private(const std::string& url) {
  try {
    const Target t = target_of(url);
    check_host_addresses(t.host, t.port);
  } catch (const NetFail& e) {
    return e.kind == NetFail::blocked;
  } catch (const std::exception&) {
    return false;
  }
  return false;
}

// Reads each byte as one Latin-1 character and writes it as UTF-8, so any header bytes become
// valid text. Byte 0xE9 becomes 0xC3 0xA9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
std::string line_text(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 + (c >> 6));
      out += static_cast<char>(0x80 + (c & 0x3F));
    }
  }
  return out;
}

// Drops trailing zeros from the seconds shown in time-out messages: 10.0 gives "10" and 2.5 gives
// "2.5".
std::string py_g(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", x);
  return buf;
}

// ---- Conn ----

Conn::~Conn() {
  // A descriptor of -1 means no socket. connect stores one only after it has succeeded and closes
  // the failed ones itself.
  if (fd != -1) ::close(fd);
}

// Milliseconds the next poll may take: the per-wait time-out, cut to what is left before the
// deadline. With a time-out of 10 s and 3 s left it gives about 3000. Once the deadline has passed
// it gives 0, so poll returns at once. A deadline of 0 means that there is none.
int Conn::wait_ms() const {
  double ms = timeout * 1000;
  if (deadline > 0) ms = std::min(ms, std::max(0.0, (deadline - now_seconds()) * 1000));
  return static_cast<int>(ms);
}

// Tries the host's addresses in resolver order and keeps the first that connects. Expects an
// object without an open socket, because fd is overwritten on success.
void Conn::connect(const std::string& host, int port) {
  refuse_offline();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (rc != 0) throw NetFail{NetFail::dns, gai_text(rc)};
  // The check covers the same list the loop below connects to, so no second lookup can bring in a
  // different address. It runs over the whole list before the first socket is opened, and one
  // private address refuses the host.
  if (block_private) {
    for (addrinfo* a = res; a; a = a->ai_next)
      if (!vove::public_address(a->ai_addr)) {
        ::freeaddrinfo(res);
        throw NetFail{NetFail::blocked, "blocked: local or private address"};
      }
  }
  // Holds the latest failure while further addresses are tried. This first value is thrown only if
  // the list has no entries.
  NetFail pending{NetFail::other, "getaddrinfo returns an empty list"};
  for (addrinfo* a = res; a; a = a->ai_next) {
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      pending = {NetFail::other, errno_text(errno)};
      continue;
    }
    // Non-blocking mode makes connect return at once, so that poll can limit the wait. The old
    // flags are kept to be put back after success.
    const int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
    int outcome = 0;
    if (::connect(s, a->ai_addr, a->ai_addrlen) != 0) {
      // EINPROGRESS is the normal answer of a non-blocking connect that is still under way; other
      // errors are final for this address.
      if (errno == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        // Settled before the wait, because wait_ms shrinks as time passes. It tells whether the
        // deadline or the single time-out is the shorter limit, and so which of the two ran out.
        const bool overall = deadline > 0 && wait_ms() < static_cast<int>(timeout * 1000);
        if (::poll(&p, 1, wait_ms()) == 0) {
          ::close(s);
          pending = overall ? NetFail{NetFail::timeout, kOverall} : NetFail{NetFail::connect_timeout, "timed out"};
          continue;
        }
        // A socket also becomes writable when the connection attempt fails, so the real outcome
        // has to be read from SO_ERROR.
        socklen_t len = sizeof outcome;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &outcome, &len) != 0) outcome = errno;
      } else {
        outcome = errno;
      }
    }
    // Blocking mode is restored for send, which relies on it; reads still wait in poll first.
    if (outcome == 0) {
      ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
      fd = s;
      ::freeaddrinfo(res);
      return;
    }
    ::close(s);
    // Refusal has its own kind because Fetcher::once words it differently, as a server that may
    // not be running.
    pending = {outcome == ECONNREFUSED ? NetFail::refused : NetFail::other, errno_text(outcome)};
  }
  ::freeaddrinfo(res);
  // Every address failed, and the caller sees only the reason of the last one.
  throw pending;
}

// Loops because the system may accept only part of the data in one call.
void Conn::send(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
    // could end the process. With it the call fails with EPIPE, which turns into a NetFail.
    const ssize_t n = ::send(fd, data.data() + done, std::min<size_t>(data.size() - done, 65536), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw NetFail{NetFail::other, errno_text(n < 0 ? errno : EPIPE)};
    done += static_cast<size_t>(n);
  }
}

// Waits for data and appends one piece of up to 65536 bytes to buf. False means that the peer has
// ended the stream; time-outs and socket errors throw. Callers loop on it until enough is
// buffered.
bool Conn::fill() {
  pollfd p{fd, POLLIN, 0};
  // Taken before poll for the same reason as in connect: afterwards the time left would be
  // different.
  const bool overall = deadline > 0 && wait_ms() < static_cast<int>(timeout * 1000);
  const int ready = ::poll(&p, 1, wait_ms());
  if (ready <= 0) throw NetFail{NetFail::timeout, overall ? kOverall : "timed out"};
  char chunk[65536];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n < 0) throw NetFail{NetFail::other, errno_text(errno)};
  if (n == 0) return false;
  buf.append(chunk, static_cast<size_t>(n));
  return true;
}

// Hands out up to n bytes that are already buffered and never reads from the socket. A result
// shorter than n means the buffer ran out, so callers that need an exact amount call fill first
// and check the size.
std::string Conn::take(uint64_t n) {
  const uint64_t k = std::min<uint64_t>(n, buf.size() - pos);
  std::string out = buf.substr(pos, k);
  pos += k;
  // Consumed bytes are removed only once more than 65536 have piled up, which saves moving the
  // rest of the buffer after every short line.
  if (pos > 65536) {
    buf.erase(0, pos);
    pos = 0;
  }
  return out;
}

// Returns a line with its newline still on it. Without a newline it returns exactly limit bytes,
// or whatever is left when the stream ends, which may be nothing. Callers pass 65537 and refuse
// more than 65536, so an overlong line shows by its size and memory use stays limited.
std::string Conn::readline(uint64_t limit) {
  for (;;) {
    const size_t nl = buf.find('\n', pos);
    if (nl != std::string::npos && nl + 1 - pos <= limit) return take(nl + 1 - pos);
    if (buf.size() - pos >= limit) return take(limit);
    if (!fill()) return take(buf.size() - pos);
  }
}

// ---- head and body ----

bool Response::has(const std::string& name) const {
  for (const auto& h : headers)
    if (lower(h.first) == name) return true;
  return false;
}

// The first of several equal headers wins. An absent header and an empty one both give "", so use
// has where the difference matters.
std::string Response::first(const std::string& name) const {
  for (const auto& h : headers)
    if (lower(h.first) == name) return h.second;
  return "";
}

// Reads the status line and headers and leaves the connection at the first body byte, where
// read_body takes over. Names and values stay raw bytes; converting them to text is left to the
// callers.
Response read_head(Conn& conn) {
  Response r;
  // Repeats only for status 100, an interim answer that the real response follows on the same
  // connection.
  for (;;) {
    const std::string line = conn.readline(65537);
    if (line.size() > 65536) throw NetFail{NetFail::other, "got more than 65536 bytes when reading status line"};
    // An empty line without even a newline means that the stream ended before any answer came.
    if (line.empty()) throw NetFail{NetFail::other, "Remote end closed connection without response"};
    const std::string text = line_text(line);
    const std::vector<std::string> words = vove::split_ws(text);
    const std::string version = words.size() > 0 ? words[0] : "";
    const std::string code = words.size() > 1 ? words[1] : "";
    // The code must be exactly three digits and at least 100, so "099" and "20" both fail and the
    // stoi calls cannot throw. The reason phrase is not looked at.
    if (version.rfind("HTTP/", 0) != 0 || code.size() != 3 || !digits_only(code) || std::stoi(code) < 100)
      throw NetFail{NetFail::other, text};
    r.status = std::stoi(code);
    if (r.status == 100) {
      // The interim answer has a header block of its own, which must be read up to its blank line
      // or it would be taken for the next status line.
      for (;;) {
        const std::string skip = conn.readline(65537);
        if (skip.size() > 65536) throw NetFail{NetFail::other, "got more than 65536 bytes when reading header line"};
        if (skip.empty() || vove::strip(skip).empty()) break;
      }
      continue;
    }
    if (!(version == "HTTP/1.0" || version == "HTTP/0.9" || version.rfind("HTTP/1.", 0) == 0))
      throw NetFail{NetFail::other, version};
    break;
  }
  // n counts lines read, including folded and ignored ones as well as the blank line at the end;
  // the 101st line is refused.
  for (int n = 0;; ++n) {
    std::string line = conn.readline(65537);
    if (line.size() > 65536) throw NetFail{NetFail::other, "got more than 65536 bytes when reading header line"};
    if (n == 100) throw NetFail{NetFail::other, "got more than 100 headers"};
    // The end of the stream closes the header block just as a blank line does.
    if (line == "\n" || line == "\r\n" || line.empty()) break;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) continue;
    // A line that starts with a blank continues the header before it and is joined to that value
    // with one space.
    if (!r.headers.empty() && (line[0] == ' ' || line[0] == '\t')) {
      r.headers.back().second += " " + vove::strip(line);
      continue;
    }
    const size_t colon = line.find(':');
    // A line without a colon is skipped, so one malformed header does not spoil the whole
    // response.
    if (colon == std::string::npos) continue;
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    r.headers.emplace_back(line.substr(0, colon), line.substr(v));
  }
  return r;
}

// Returns at most cap bytes of body. Call it once, right after read_head on the same connection.
// When it stops at the cap, the rest stays unread, which is harmless as the connection is not used
// again.
std::string read_body(Conn& conn, const Response& response, const std::string& method, uint64_t cap) {
  const int64_t s = response.status;
  // These responses have no body by the rules of HTTP, whatever their length headers say, so
  // reading on would only wait for nothing.
  if ((s >= 100 && s <= 199) || s == 204 || s == 304 || method == "HEAD") return "";
  std::string body;
  if (lower(response.first("transfer-encoding")) == "chunked") {
    for (;;) {
      if (body.size() >= cap) break;
      const std::string line = conn.readline(65537);
      if (line.size() > 65536) throw NetFail{NetFail::other, "got more than 65536 bytes when reading chunk size"};
      // Anything after a semicolon is a chunk extension and is dropped; "1a;x=y" leaves "1a",
      // which is 26 bytes.
      const std::string size_text = line.substr(0, line.find(';'));
      if (line.empty())
        throw NetFail{NetFail::other, "IncompleteRead(" + std::to_string(body.size()) + " bytes read)"};
      const std::string st = vove::strip(size_text);
      // Checked by hand because stoull would also accept a sign or a "0x" prefix, or stop quietly
      // at the first bad character.
      bool hex = !st.empty();
      for (char c : st) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
      if (!hex)
        throw NetFail{NetFail::other,
                      "invalid literal for int() with base 16: " + vove::str_repr(line_text(size_text))};
      const uint64_t length = std::stoull(st, nullptr, 16);
      // A chunk of size zero ends the body. Trailer lines after it are left unread.
      if (length == 0) break;
      // Only the part that still fits is read. With a cap of 100, 90 bytes in hand and a chunk of
      // 32, room and want are both 10, and the room test below then ends the loop.
      const uint64_t room = cap - body.size();
      const uint64_t want = std::min(length, room);
      while (conn.buf.size() - conn.pos < want && conn.fill()) {
      }
      const std::string got = conn.take(want);
      // The stream ended inside a chunk. The number reported counts the completed chunks only, as
      // the partial one has not been added yet.
      if (got.size() < want)
        throw NetFail{NetFail::other, "IncompleteRead(" + std::to_string(body.size()) + " bytes read)"};
      body += got;
      if (room < length) break;
      // Each chunk's data is followed by a line break that is not part of the body. It has to be
      // consumed, or it would be read as the next size line.
      while (conn.buf.size() - conn.pos < 2 && conn.fill()) {
      }
      conn.take(2);
    }
    return body;
  }
  // Without a usable Content-Length the body runs until the server closes the connection or the
  // cap is reached.
  uint64_t limit = cap;
  if (response.has("content-length")) {
    const std::string cl = vove::strip(response.first("content-length"));
    // Seventeen digits always fit into 64 bits, so stoull cannot overflow here.
    if (digits_only(cl) && cl.size() <= 17) limit = std::min<uint64_t>(cap, std::stoull(cl));
  }
  // Stops early when the stream ends, and a body shorter than announced is returned as it is.
  while (conn.buf.size() - conn.pos < limit && conn.fill()) {
  }
  return conn.take(limit);
}

// ---- the client ----

Target target_of(const std::string& url) {
  Target t;
  // The full URL is kept, fragment included, because it becomes the final URL of the result; only
  // the working copy u is cut.
  t.url = url;
  std::string u = url;
  const size_t hash = u.rfind('#');
  if (hash != std::string::npos) u.resize(hash);
  const size_t colon = u.find(':');
  const size_t slash = u.find('/');
  // A colon after the first slash belongs to the path, so "/a:b" has no scheme.
  if (colon == std::string::npos || colon == 0 || (slash != std::string::npos && slash < colon))
    throw NetFail{NetFail::other, "unknown url type: " + vove::str_repr(url)};
  t.scheme = lower(u.substr(0, colon));
  const std::string rest = u.substr(colon + 1);
  if (rest.rfind("//", 0) == 0) {
    const size_t end = rest.find_first_of("/?#", 2);
    t.host_port = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    t.selector = end == std::string::npos ? "" : rest.substr(end);
    // A query directly after the host still needs a path: "?q=1" becomes "/?q=1".
    if (!t.selector.empty() && t.selector[0] != '/') t.selector = "/" + t.selector;
  }
  if (t.host_port.empty()) throw NetFail{NetFail::other, "no host given"};
  t.host_port = vove::urlp::unquote(t.host_port);
  const size_t pc = t.host_port.rfind(':');
  // A closing bracket after the last colon means the colon is inside an IPv6 address. "[::1]"
  // therefore has no port, while "[::1]:8080" splits into "[::1]" and 8080.
  if (pc != std::string::npos && t.host_port.find(']', pc) == std::string::npos) {
    const std::string port_text = t.host_port.substr(pc + 1);
    // An empty port, as in "host:", leaves the port that Target starts with.
    if (!port_text.empty()) {
      if (!digits_only(port_text) || port_text.size() > 5)
        throw NetFail{NetFail::other, "nonnumeric port: '" + port_text + "'"};
      t.port = std::stoi(port_text);
    }
    t.host = t.host_port.substr(0, pc);
  } else {
    t.host = t.host_port;
  }
  // Name lookup wants an IPv6 address without brackets, while host_port keeps them for the Host
  // header.
  if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']') t.host = t.host.substr(1, t.host.size() - 2);
  return t;
}

// The bare media type in lower case: "Text/HTML; charset=utf-8" gives "text/html". Anything
// without exactly one slash, an empty value included, counts as "text/plain".
std::string content_type_of(const std::string& value) {
  const std::string t = vove::strip(lower(vove::strip(value.substr(0, value.find(';')))));
  return std::count(t.begin(), t.end(), '/') == 1 ? t : "text/plain";
}

// Splits a header value at the semicolons outside quotes and lowers the parameter names. The media
// type comes out as the first element: text/html; Charset="a;b" gives text/html and charset="a;b".
std::vector<std::string> parse_params(const std::string& value) {
  std::vector<std::string> out;
  // The added semicolon lets the first element go through the loop like the others.
  std::string s = ";" + value;
  while (!s.empty() && s[0] == ';') {
    s = s.substr(1);
    size_t end = s.find(';');
    // An odd number of unescaped quotes before a semicolon means it lies inside a quoted string,
    // so the search moves on to the next one.
    auto odd_quotes = [&](size_t e) {
      const std::string part = s.substr(0, e);
      size_t quotes = 0, escaped = 0;
      for (size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '"') ++quotes;
        if (part[i] == '\\' && i + 1 < part.size() && part[i + 1] == '"') ++escaped;
      }
      return (quotes - escaped) % 2 == 1;
    };
    while (end != std::string::npos && end > 0 && odd_quotes(end)) end = s.find(';', end + 1);
    if (end == std::string::npos) end = s.size();
    std::string piece = s.substr(0, end);
    const size_t eq = piece.find('=');
    if (eq != std::string::npos)
      piece = lower(vove::strip(piece.substr(0, eq))) + "=" + vove::strip(piece.substr(eq + 1));
    out.push_back(vove::strip(piece));
    s = s.substr(end);
  }
  return out;
}

// Removes surrounding quotes or angle brackets. Inside quotes only an escaped quote or backslash
// loses its backslash; any other backslash stays as written.
std::string unquote_param(const std::string& value) {
  if (value.size() < 2) return value;
  if (value.front() == '"' && value.back() == '"') {
    const std::string inner = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size() && (inner[i + 1] == '\\' || inner[i + 1] == '"')) {
        out += inner[i + 1];
        ++i;
      } else {
        out += inner[i];
      }
    }
    return out;
  }
  if (value.front() == '<' && value.back() == '>') return value.substr(1, value.size() - 2);
  return value;
}

// The first charset parameter decides, even when it is empty or not ASCII. Empty text means that
// no usable charset was declared.
std::string charset_of(const std::string& value) {
  for (const std::string& el : parse_params(value)) {
    const size_t eq = el.find('=');
    if (lower(vove::strip(el.substr(0, eq))) != "charset") continue;
    const std::string v = unquote_param(vove::strip(eq == std::string::npos ? "" : el.substr(eq + 1)));
    for (unsigned char c : v)
      if (c >= 0x80) return "";
    return lower(v);
  }
  return "";
}

// Makes one https request through the hook and turns its outcome into what the plain path
// produces: a Fetched, or a NetFail of the matching kind.
Fetched via_hook(const std::string& url, const std::string& method, const std::vector<std::string>& header_lines,
                 double timeout, uint64_t max_bytes, bool insecure, bool block_private) {
  const HttpExHook hook = vevazizov::http_ex_hook();
  if (!hook)
    throw NetFail{NetFail::other, "https needs the Z.O.L.V.A AI engine (run this helper through zolva-server tool)"};
  HttpExReq req;
  req.url = url;
  req.method = method;
  req.headers = header_lines;
  req.timeout = timeout;
  // A HEAD request expects no body, so no bytes are asked for.
  req.max_bytes = method == "HEAD" ? 0 : max_bytes;
  req.insecure = insecure;
  // Each hop comes back to urlopen, which checks its address like any other:
  // a public https page must not lead the crawl into this machine or the LAN.
  req.follow_redirects = false;
  // The hook judges the very address it connects to; a lookup of our own
  // beforehand could get another answer than the hook's own lookup.
  req.public_only = block_private;
  const HttpExResp resp = hook(req);
  // Status 0 means no HTTP response arrived. The flags are tested in order, so a blocked address
  // is reported as blocked even if another flag is set too.
  if (resp.status == 0) {
    if (resp.blocked) throw NetFail{NetFail::blocked, "blocked: local or private address"};
    if (resp.dns_error) throw NetFail{NetFail::dns, resp.error};
    if (resp.connect_error) throw NetFail{NetFail::refused, resp.error};
    if (resp.timed_out) throw NetFail{NetFail::timeout, resp.error};
    if (resp.cert_error)
      throw NetFail{NetFail::other, "TLS certificate not trusted (for a local dev certificate, add --insecure)"};
    throw NetFail{NetFail::other, resp.error.empty() ? "no response" : resp.error};
  }
  Fetched f;
  f.status = resp.status;
  f.final_url = resp.final_url.empty() ? url : resp.final_url;
  f.headers = resp.headers;
  // Redirects count as errors here as well; urlopen then decides whether to follow them.
  f.error_status = resp.status < 200 || resp.status > 299;
  if (!f.error_status) f.body = resp.body;
  return f;
}

// Runs one attempt, redirects included. Each pass of the loop requests one URL and either returns
// or sets url to the next hop. Failures before a response throw NetFail, while an HTTP error
// status comes back as a Fetched with error_status set.
Fetched urlopen(std::string url, std::string method, const std::vector<std::pair<std::string, std::string>>& headers,
                double timeout, uint64_t max_bytes, bool insecure, bool block_private, bool guard_first_hop) {
  // Identity encoding is requested because nothing in this client decompresses a body.
  std::vector<std::string> lines = {kUserAgent, "Accept-Encoding: identity",
                                    "Accept: text/html,application/xhtml+xml,*/*;q=0.8"};
  for (const auto& [n, v] : headers) lines.push_back(n + ": " + v);
  // Counts how often each redirect target has been followed.
  std::map<std::string, int> visited;
  // A slow-drip server must not hold one attempt for hours.
  const double deadline = now_seconds() + 30 * timeout;
  for (bool first_hop = true;; first_hop = false) {
    // The caller can exempt the first address from the private-address check, but redirect targets
    // are checked whenever block_private is set. A checker started on a local site can reach it,
    // yet a redirect from there is still judged.
    const bool guard = block_private && (guard_first_hop || !first_hop);
    const Target t = target_of(url);
    Response r;
    Fetched f;
    if (t.scheme == "https") {
      // The hook gets only the single time-out, so the overall limit is tested before each https
      // hop.
      if (now_seconds() > deadline) throw NetFail{NetFail::timeout, kOverall};
      f = via_hook(url, method, lines, timeout, max_bytes, insecure, guard);
      f.final_url = t.url;
      r.status = f.status;
      r.headers = f.headers;
      if (!f.error_status) return f;
    } else {
      if (t.scheme != "http") throw NetFail{NetFail::other, "unknown url type: " + t.scheme};
      Conn conn(timeout);
      conn.deadline = deadline;
      conn.block_private = guard;
      conn.connect(t.host, t.port);
      std::string req = method + " " + (t.selector.empty() ? "/" : t.selector) + " HTTP/1.1\r\nHost: " +
                        t.host_port + "\r\n";
      for (const std::string& l : lines) req += l + "\r\n";
      // Closing after one response lets the end of the stream mark the end of a body without a
      // length. Every hop opens a new connection.
      req += "Connection: close\r\n\r\n";
      conn.send(req);
      r = read_head(conn);
      f.status = r.status;
      f.final_url = t.url;
      f.headers = r.headers;
      if (r.status >= 200 && r.status <= 299) {
        if (method != "HEAD" && max_bytes != 0) {
          try {
            // One byte more than wanted is requested, so that Fetcher::once can tell a body of
            // exactly max_bytes from one that was cut.
            f.body = read_body(conn, r, method, max_bytes + 1);
          } catch (const NetFail& e) {
            f.body.clear();
            // Status and headers have already arrived, so the failure is kept rather than thrown.
            // Fetcher::once records the headers first and raises it afterwards.
            f.has_deferred = true;
            f.deferred = e;
          }
        }
        return f;
      }
    }
    f.error_status = true;
    const bool redirect_status =
        r.status == 301 || r.status == 302 || r.status == 303 || r.status == 307 || r.status == 308;
    std::string raw_location;
    if (redirect_status) {
      if (r.has("location"))
        raw_location = r.first("location");
      else if (r.has("uri"))
        raw_location = r.first("uri");
      else
        return f;
    } else {
      return f;
    }
    const std::string location = line_text(raw_location);
    vove::urlp::ParseResult p = vove::urlp::urlparse(location, "");
    // An empty scheme is a relative address and goes on. Something like "mailto:" cannot be
    // followed, so the redirect response itself is returned with that address as its final URL.
    if (p.scheme != "" && p.scheme != "http" && p.scheme != "https" && p.scheme != "ftp") {
      f.final_url = location;
      return f;
    }
    if (p.path.empty() && !p.netloc.empty()) p.path = "/";
    const std::string joined = vove::urlp::urlunparse(p);
    std::string bytes;
    // Undoes line_text by turning each code point back into its byte, so quote escapes the bytes
    // the server sent. A UTF-8 "é" in the header ends up as %C3%A9.
    for (uint32_t cp : vove::to_u32(joined)) bytes += cp <= 0xFF ? static_cast<char>(cp) : '?';
    // The percent sign is among the characters left alone, so escapes already in the address are
    // not encoded twice.
    const std::string encoded = vove::urlp::quote(bytes, "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
    std::string next = vove::urlp::urljoin(t.url, encoded);
    std::string spaced;
    for (char c : next) spaced += c == ' ' ? std::string("%20") : std::string(1, c);
    next = spaced;
    const auto seen = visited.find(next);
    const int times = seen == visited.end() ? 0 : seen->second;
    // Stops a redirect loop: a target already followed four times, or ten different targets on
    // record, ends the chain. The last redirect response is then the result, not an exception.
    if (!visited.empty() && (times >= 4 || visited.size() >= 10)) return f;
    ++visited[next];
    if (method != "HEAD") method = "GET";
    url = next;
  }
}

// Makes one attempt and turns every failure derived from std::exception, and every NetFail, into
// fields of the Result. Status and error can both be set, when the headers arrived but the body
// failed.
Result Fetcher::once(const std::string& url, const std::string& method, uint64_t max_bytes,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
  ++requests;
  Result res;
  res.url = url;
  try {
    // Only the start URL itself is exempt from the first-hop address check; every other URL is
    // guarded from its first hop.
    Fetched f = urlopen(url, method, headers, timeout, max_bytes, insecure, block_private, url != start_url);
    res.status = f.status;
    res.final_url = f.final_url.empty() ? url : f.final_url;
    // Names are lowered so that lookups need only one spelling. When a header is repeated, the
    // last value stays in the map, whereas the content type below comes from the first.
    for (const auto& [n, v] : f.headers) res.headers[lower(line_text(n))] = line_text(v);
    if (f.error_status) return res;
    for (const auto& [n, v] : f.headers)
      if (lower(n) == "content-type") {
        const std::string text = line_text(v);
        res.content_type = content_type_of(text);
        res.charset = charset_of(text);
        break;
      }
    auto cl = res.headers.find("content-length");
    if (cl != res.headers.end() && digits_only(cl->second) && cl->second.size() <= 17) {
      res.has_size = true;
      res.size = std::stoll(cl->second);
    }
    // Raised only now, so that the status, headers and announced size survive a failed body.
    if (f.has_deferred) throw f.deferred;
    if (method == "HEAD" || max_bytes == 0) return res;
    // The body came in whole, so its real length replaces the announced one. A longer body is cut
    // below and keeps the announced size, if there was one.
    if (res.status == 200 && f.body.size() <= max_bytes) {
      res.has_size = true;
      res.size = static_cast<int64_t>(f.body.size());
    }
    if (f.body.size() > max_bytes) f.body.resize(max_bytes);
    res.body = std::move(f.body);
  } catch (const NetFail& e) {
    switch (e.kind) {
      case NetFail::dns:
        res.error = "domain does not resolve";
        res.dns_failed = true;
        break;
      case NetFail::refused: res.error = "connection refused (is the server running?)"; break;
      case NetFail::connect_timeout: res.error = "timed out"; break;
      case NetFail::timeout:
        // Names the limit that ran out: with a time-out of 10 the message says 10 s for a single
        // wait and 300 s for the whole attempt.
        res.error = "timed out after " + py_g(e.message == kOverall ? 30 * timeout : timeout) + "s";
        break;
      case NetFail::blocked:
        res.error = "blocked: local or private address";
        res.blocked = true;
        break;
      // Cut to 160 characters, because the text may quote what the server sent.
      case NetFail::other: res.error = vove::cpslice(e.message, 0, 160); break;
    }
  } catch (const std::exception& e) {
    res.error = vove::cpslice(e.what(), 0, 160);
  }
  return res;
}

// Tries a second time after a short pause when the failure may pass: a gateway status, or no
// response at all. Unresolved names and blocked addresses are not retried. The second result
// replaces the first even if it is no better.
Result Fetcher::fetch(const std::string& url, const std::string& method, uint64_t max_bytes,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
  Result r = once(url, method, max_bytes, headers);
  if (r.status == 502 || r.status == 503 || r.status == 504 || (r.status == 0 && !r.dns_failed && !r.blocked)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    r = once(url, method, max_bytes, headers);
  }
  return r;
}

// The status wins over the error text, so a page whose body failed after a 200 is still described
// as "HTTP 200".
std::string Result::describe() const {
  if (status != 0) return "HTTP " + std::to_string(status);
  if (!error.empty()) return error;
  return "no response";
}

}  // namespace vevazizov::master_sitecheck
