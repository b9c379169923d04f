// The readers of what MCP servers and language servers send, as functions:
// Content-Length framing, the newline-delimited JSON-RPC of a child's output
// and the body of an HTTP answer. Each framing reader must give the same
// result whether the bytes come at once or one by one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/ext/ext.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += "<" + s + ">";
  return out;
}

TEST(PeerReaders, LanguageServerFramesWhateverTheReads) {
  struct Case {
    std::string in;
    const char* bodies;  // each in <>
    const char* rest;
    bool ok;
  } cases[] = {
      {"Content-Length: 2\r\n\r\n{}Content-Length: 3\r\n\r\n[1]", "<{}><[1]>", "", true},
      {"CONTENT-LENGTH:2\r\n\r\nab", "<ab>", "", true},
      {"Content-Type: x\r\ncontent-length: \t 4\r\n\r\nabcdE", "<abcd>", "E", true},
      {"X-No-Length: 1\r\n\r\nContent-Length: 1\r\n\r\nz", "<z>", "", true},
      {"Content-Length: 5\r\n\r\nab", "", "Content-Length: 5\r\n\r\nab", true},
      {"Content-Length: 3\r\n\r\n\r\n\r\nx", "<\r\n\r>", "\nx", true},
      {"Content-Length: x\r\n\r\nab", "<>", "ab", true},
      {"Content-Length: 2\r\n\r\nokContent-Length: 64000001\r\n\r\n", "<ok>", "", false},
      {"Content-Length: 999999999999999999999999\r\n\r\n", "", "", false},
  };
  for (const Case& c : cases) {
    // One framer kept across reads of one byte each, as the reader keeps it.
    {
      LspFramer framer;
      std::vector<std::string> bodies;
      bool ok = true;
      for (size_t i = 0; i < c.in.size() && ok; ++i) ok = framer.feed(&c.in[i], 1, bodies);
      EXPECT_EQ(join(bodies), c.bodies) << c.in << " (one framer)";
      EXPECT_EQ(framer.rest(), c.rest) << c.in << " (one framer)";
      EXPECT_EQ(ok, c.ok) << c.in << " (one framer)";
    }
    for (bool bytewise : {false, true}) {
      std::string buf;
      std::vector<std::string> bodies;
      bool ok = true;
      if (bytewise) {
        for (char ch : c.in) {
          buf += ch;
          if (!(ok = lsp_take_frames(buf, bodies))) break;
        }
      } else {
        ok = lsp_take_frames(buf = c.in, bodies);
      }
      EXPECT_EQ(join(bodies), c.bodies) << c.in << (bytewise ? " (byte by byte)" : "");
      EXPECT_EQ(buf, c.rest) << c.in << (bytewise ? " (byte by byte)" : "");
      EXPECT_EQ(ok, c.ok) << c.in << (bytewise ? " (byte by byte)" : "");
    }
  }
}

// The reader's own reads: up to 64 KiB at a time, many frames in one read,
// one body over many reads, header ends cut by the read boundaries; the
// framer holds only what is not framed yet, and moves it down now and then.
TEST(PeerReaders, LanguageServerFramesManyAndLargeFramesAcrossReads) {
  std::string in;
  std::vector<std::string> want;
  for (int i = 0; i < 40000; ++i) {
    want.push_back("{\"n\":" + std::to_string(i) + "}");
    in += (i % 3 == 0 ? "content-length: " : "Content-Length:") + std::to_string(want.back().size()) + "\r\n\r\n" +
          want.back();
    if (i % 1000 == 0) in += "X-Skipped: no length\r\n\r\n";
  }
  want.push_back(std::string(3000000, 'b'));
  in += "Content-Length: 3000000\r\n\r\n" + want.back();
  const std::string tail = "Content-Length: 9\r\n\r\nnot-done";
  in += tail;
  for (size_t read : {size_t{65536}, size_t{4093}}) {
    LspFramer framer;
    std::vector<std::string> bodies;
    size_t most_held = 0;
    for (size_t at = 0; at < in.size(); at += read) {
      ASSERT_TRUE(framer.feed(in.data() + at, std::min(read, in.size() - at), bodies));
      most_held = std::max(most_held, framer.unframed());
    }
    ASSERT_EQ(bodies.size(), want.size()) << read;
    EXPECT_TRUE(bodies == want) << read;
    EXPECT_EQ(framer.rest(), tail);
    EXPECT_LE(most_held, 3000000 + 64 + read) << read;
  }
}

// A child connection whose input pipe the test reads.
struct Child {
  McpConn conn;
  int from_server = -1;
  Child() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    from_server = fds[0];
    conn.in_fd = fds[1];
    conn.type = "stdio";
    conn.root = "/srv/projects/demo";
  }
  ~Child() {
    close(from_server);
    close(conn.in_fd);
  }
  std::string replies() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(from_server, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

TEST(PeerReaders, McpLinesAnswerTheWaitingRequest) {
  const std::string roots = R"({"id":0,"jsonrpc":"2.0","result":{"roots":[{"name":"demo","uri":"file:///srv/projects/demo"}]}})";
  struct Case {
    std::string in;
    const char* want;  // "result <json>", "error <sentence>" or "" when still waiting
    std::string replies;
  } cases[] = {
      {"starting up\n[1]\n{not json}\n\n{\"id\":3,\"result\":{\"tools\":[]}}\n", R"(result {"tools":[]})", ""},
      {"{\"id\":\"3\",\"result\":1}\n{\"id\":2,\"result\":2}\n", "", ""},
      {"{\"id\":3.7,\"result\":null}\r\n", "result null", ""},
      {"{\"id\":3}\n", "result {}", ""},
      {"{\"id\":3,\"error\":{\"code\":-1,\"message\":\"Unknown tool\"}}\n", "error Unknown tool", ""},
      {"{\"id\":3,\"error\":\"plain\"}\n", "error MCP error", ""},
      {"{\"id\":3,\"result\":1}", "", ""},
      {"{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"roots/list\"}\n{\"method\":\"ping\",\"id\":\"p\"}\n"
       "{\"method\":\"sampling/createMessage\",\"id\":[1]}\n{\"method\":\"notifications/message\"}\n",
       "",
       roots + "\n{\"id\":\"p\",\"jsonrpc\":\"2.0\",\"result\":{}}\n"
               "{\"error\":{\"code\":-32601,\"message\":\"Not supported by Z.O.L.V.A AI: sampling/createMessage\"},"
               "\"id\":[1],\"jsonrpc\":\"2.0\"}\n"},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      Child child;
      std::string got;
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      size_t fed = 0;
      while (fed < c.in.size() && got.empty()) {
        size_t n = bytewise ? 1 : c.in.size();
        child.conn.read_buf.append(c.in, fed, n);
        fed += n;
        try {
          Json result;
          if (mcp_take_answer(child.conn, 3, result, deadline)) got = "result " + dump_json(result);
        } catch (const std::runtime_error& e) {
          got = std::string("error ") + e.what();
        }
      }
      EXPECT_EQ(got, c.want) << c.in << (bytewise ? " (byte by byte)" : "");
      EXPECT_EQ(child.replies(), c.replies) << c.in << (bytewise ? " (byte by byte)" : "");
    }
  }
}

// A read full of line feeds, log lines, a line longer than many reads and
// the answer at the end: every line is taken once, in order, whatever the
// reads, and what is taken does not stay held.
TEST(PeerReaders, McpManyLinesAndALongLineAcrossReads) {
  const std::string answer = "{\"id\":3,\"result\":{\"pad\":\"" + std::string(2000000, 'p') + "\"}}\n";
  const std::string in = std::string(200000, '\n') + std::string(100000, 'x') + "\n" +
                         "{\"id\":1,\"result\":0}\r\n" + answer + "{\"id\":3,\"result\":\"late\"}\n";
  for (size_t read : {size_t{65536}, size_t{1000}}) {
    Child child;
    std::string got;
    size_t fed = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (fed < in.size() && got.empty()) {
      const size_t n = std::min(read, in.size() - fed);
      child.conn.read_buf.append(in, fed, n);
      fed += n;
      Json result;
      if (mcp_take_answer(child.conn, 3, result, deadline)) got = get_string(result, "pad");
      EXPECT_LE(child.conn.unread(), answer.size() + read);
    }
    EXPECT_EQ(got, std::string(2000000, 'p')) << read;
    // The line after the answer waits for the next call.
    Json later;
    ASSERT_TRUE(mcp_take_answer(child.conn, 3, later, deadline));
    EXPECT_EQ(later.string_or(""), "late");
    EXPECT_EQ(child.conn.unread(), 0u);
  }
}

TEST(PeerReaders, McpHttpBodies) {
  struct Case {
    std::string body;
    const char* want;  // "result <json>" or "error <sentence>"
  } cases[] = {
      {" \r\n{\"id\":3,\"result\":{\"ok\":true}}", R"(result {"ok":true})"},
      {"{\"id\":4,\"result\":{}}", "error The MCP server sent an unexpected answer."},
      {"event: message\r\ndata: {\"id\":3,\r\ndata:  \"result\":[1]}\r\n\r\n", "result [1]"},
      {"data: {\"id\":2,\"result\":0}\n\ndata: {\"id\":3,\"result\":5}", "result 5"},
      {"data: not json\n\n: comment\n", "error The MCP server sent no answer."},
      {"", "error The MCP server sent no answer."},
  };
  for (const Case& c : cases) {
    McpConn conn;
    conn.type = "http";
    std::string got;
    try {
      got = "result " + dump_json(mcp_body_answer(conn, c.body, 3, Clock::now()));
    } catch (const std::runtime_error& e) {
      got = std::string("error ") + e.what();
    }
    EXPECT_EQ(got, c.want) << c.body;
  }
  McpConn conn;
  try {
    mcp_body_answer(conn, "{\"id\":3,", 3, Clock::now());
    ADD_FAILURE() << "a cut JSON body was read";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Invalid JSON: ", 0), 0u) << e.what();
  }
}

}  // namespace
