// What an MCP server sends back, entering where its bytes enter:
//   - over standard I/O, the payload arrives on the output pipe in the chunks
//     the input chooses (see Plan in far_end.h) and the connection's reader
//     takes line after line while a "tools/list" request (number 3) waits;
//     the server's own requests are answered on the input pipe, read by a
//     thread standing in for the child. Whatever the splits, the same answer
//     (or the same error sentence) and the same replies must come out.
//     The whole exchange (mcp_rpc with the payload on a real pipe that then
//     closes) must agree with it;
//     Grown inputs (grown_payload in far_end.h) bring the reader its real
//     sizes, up to past its limit, in the reads of a pipe, and the same
//     payload comes as an HTTP body;
//   - over HTTP, the payload as the body of a successful answer (one JSON
//     message or server-sent events), and each of its lines as a response
//     header line.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "fuzz/far_end.h"
#include "server/base/base.h"
#include "server/ext/ext.h"

namespace {

constexpr size_t kMaxPayload = 1 << 20;
// The most a connection holds unread (and an HTTP answer's body).
constexpr size_t kMaxUnread = 64000000;
constexpr int kPending = 3;

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "mcp_fuzz: %s\n", why);
  std::abort();
}

FarEnd& child() {
  static FarEnd* end = new FarEnd(false);
  return *end;
}

struct Outcome {
  bool answered = false;
  std::string result;  // the answer's result as JSON text
  std::string error;   // the sentence of a failed call
  std::string replies;  // what went back to the server
  bool operator==(const Outcome&) const = default;
};

void stdio_conn(McpConn& conn) {
  conn.type = "stdio";
  conn.root = "/srv/projects/demo";
  conn.in_fd = child().fd();
}

template <class Run>
Outcome stdio_reader(Run&& run) {
  McpConn conn;
  stdio_conn(conn);
  Outcome o;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  run([&](const char* p, size_t n) {
    conn.read_buf.append(p, n);
    try {
      Json result;
      if (!mcp_take_answer(conn, kPending, result, deadline)) return true;
      o.answered = true;
      o.result = dump_json(result);
    } catch (const std::runtime_error& e) {
      o.error = e.what();
    }
    return false;
  });
  if (!o.answered && o.error.empty() && conn.read_buf.find('\n', conn.read_off) != std::string::npos)
    fail("a complete line was left unread");
  conn.in_fd = -1;
  o.replies = child().take();
  return o;
}

// The real exchange: the request written, the payload read from a pipe
// whose writer has closed. Nothing when the pipe cannot hold the payload.
std::optional<Outcome> stdio_exchange(const Plan& plan) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) fail("no pipe");
  if (fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(kMaxPayload)) < static_cast<int>(plan.payload.size())) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  size_t off = 0;
  while (off < plan.payload.size()) {
    ssize_t n = write(fds[1], plan.payload.data() + off, plan.payload.size() - off);
    if (n <= 0) fail("the payload did not fit the pipe");
    off += static_cast<size_t>(n);
  }
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  McpConn conn;
  stdio_conn(conn);
  conn.out_fd = fds[0];
  conn.next_id = kPending;
  Outcome o;
  try {
    o.result = dump_json(mcp_rpc(conn, "tools/list", JsonObject{}, 10, false));
    o.answered = true;
  } catch (const std::runtime_error& e) {
    o.error = e.what();
  }
  close(fds[0]);
  conn.in_fd = -1;
  std::string wire = child().take();
  const std::string request = "{\"id\":3,\"jsonrpc\":\"2.0\",\"method\":\"tools/list\",\"params\":{}}\n";
  if (wire.compare(0, request.size(), request) != 0) fail("the request was not written first");
  o.replies = wire.substr(request.size());
  return o;
}

void http_side(const Plan& plan) {
  McpConn conn;
  conn.type = "http";
  conn.root = "/srv/projects/demo";
  try {
    (void)dump_json(mcp_body_answer(conn, plan.payload, kPending, std::chrono::steady_clock::now()));
  } catch (const std::runtime_error&) {
  }
  size_t at = 0;
  while (at < plan.payload.size()) {
    size_t nl = plan.payload.find('\n', at);
    size_t end = nl == std::string::npos ? plan.payload.size() : nl + 1;
    std::string line = plan.payload.substr(at, end - at);
    if (mcp_hdr_cb(line.data(), 1, line.size(), &conn) != line.size()) fail("the header callback refused a line");
    at = end;
  }
  const std::string& id = conn.session_id;
  if (!id.empty() && (id.front() == ' ' || id.front() == '\t' || id.back() == ' ' || id.back() == '\r' ||
                      id.back() == '\n' || id.back() == '\t'))
    fail("a session id with blanks around it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string grown;
  if (grown_payload(data, size, kMaxUnread, grown)) {
    const Outcome whole = stdio_reader([&](auto&& feed) { feed(grown.data(), grown.size()); });
    if (!(stdio_reader([&](auto&& feed) { run_reads(grown, feed); }) == whole)) fail("the reads changed the outcome");
    McpConn conn;
    conn.type = "http";
    conn.root = "/srv/projects/demo";
    try {
      (void)dump_json(mcp_body_answer(conn, grown, kPending, std::chrono::steady_clock::now()));
    } catch (const std::runtime_error&) {
    }
    return 0;
  }
  const Plan plan = Plan::of(data, size);
  if (plan.payload.size() > kMaxPayload) return 0;
  const Outcome whole = stdio_reader([&](auto&& feed) { plan.run(true, feed); });
  if (!(stdio_reader([&](auto&& feed) { plan.run(false, feed); }) == whole)) fail("the chunks changed the outcome");
  if (std::optional<Outcome> real = stdio_exchange(plan)) {
    if (!whole.answered && whole.error.empty()) {
      if (real->answered || real->error != "The server exited.") fail("an exchange without an answer did not fail");
      real->error.clear();
    }
    if (!(*real == whole)) fail("the exchange differs from its reader");
  }
  http_side(plan);
  return 0;
}
