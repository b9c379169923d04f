// The response writers over a socket pair, in process.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "server/base/base.h"
#include "server/http/http.h"

namespace {

// Runs the response writers, the request guard and the body deadline inside the test process.
// Socket tests give end a of a Pair to the code under test, and b stands for the client. Most of
// them then call drain, which ends the stream and returns the bytes to compare, so each answer
// needs a Pair of its own.
struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      a = fds[0];
      b = fds[1];
    }
  }
  ~Pair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
  // Everything written on a so far (a is closed first).
  std::string drain() {
    // Without this close the loop below would block once the buffered bytes were read, as the
    // stream would still be open. The -1 keeps the destructor from closing the descriptor again.
    close(a);
    a = -1;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(b, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

TEST(Writers, SendResponseWritesTheFixedHead) {
  Pair p;
  send_response(p.a, 404, "text/plain; charset=utf-8", "Not found.");
  EXPECT_EQ(p.drain(),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 10\r\n"
            "Connection: close\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n\r\nNot found.");
  Pair q;
  // 299 has no phrase of its own and falls back to "Error"; the last argument adds the
  // Referrer-Policy header.
  send_response(q.a, 299, "text/html", "", true);
  EXPECT_EQ(q.drain(),
            "HTTP/1.1 299 Error\r\nContent-Type: text/html\r\nContent-Length: 0\r\nConnection: close\r\n"
            "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n\r\n");
}

TEST(Writers, JsonErrorsAndEvents) {
  Pair p;
  send_json(p.a, 400, error_json("Not found."));
  std::string got = p.drain();
  EXPECT_NE(got.find("HTTP/1.1 400 Bad Request\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos);
  // The 4 skips the blank line's "\r\n\r\n", leaving the body alone.
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "{\"error\":\"Not found.\"}");

  Pair s;
  Json ev;
  ev["delta"] = "hi";
  EXPECT_TRUE(send_sse_head(s.a));
  EXPECT_TRUE(send_sse(s.a, ev));
  EXPECT_EQ(s.drain(), std::string(kSseHead) + "data: {\"delta\":\"hi\"}\n\n");
}

TEST(Writers, ReportAGoneClientWithoutASignal) {
  Pair p;
  close(p.b);
  // Keeps the destructor from closing b a second time. Writing to a closed peer raises SIGPIPE,
  // which by default would end the whole test process before a result could be checked.
  p.b = -1;
  EXPECT_FALSE(send_sse(p.a, Json("x")));
  EXPECT_FALSE(send_all(p.a, "more"));
}

TEST(Writers, ReasonPhrases) {
  EXPECT_STREQ(reason_phrase(431), "Request Header Fields Too Large");
  EXPECT_STREQ(reason_phrase(413), "Payload Too Large");
  EXPECT_STREQ(reason_phrase(308), "Permanent Redirect");
  EXPECT_STREQ(reason_phrase(408), "Request Timeout");
  EXPECT_STREQ(reason_phrase(421), "Misdirected Request");
  EXPECT_STREQ(reason_phrase(418), "Error");
}

TEST(BodyDeadline, GrowsWithTheDeclaredLengthFromAFloor) {
  EXPECT_EQ(body_deadline_ms(0), kBodyFloorMs);
  EXPECT_LT(body_deadline_ms(100) - kBodyFloorMs, 10);
  // Ten seconds' worth of bytes at the minimum rate adds 10,000 ms to the floor.
  EXPECT_EQ(body_deadline_ms(kBodyMinBytesPerSecond * 10), kBodyFloorMs + 10000);
  // Lengths over the limit are refused anyway; the figure stays finite.
  EXPECT_EQ(body_deadline_ms(~0ull), body_deadline_ms(kMaxBodyBytes));
  EXPECT_LT(body_deadline_ms(kMaxBodyBytes), 10LL * 60 * 1000);
}

TEST(Guard, AnEscapingFailureIsAnswered500WhileNothingWasSent) {
  Pair p;
  run_guarded(p.a, [] { throw std::runtime_error("boom"); });
  std::string got = p.drain();
  EXPECT_EQ(got.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u);
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "{\"error\":\"The server could not finish this request.\"}");

  Pair q;
  run_guarded(q.a, [&] {
    send_sse_head(q.a);
    // The head is already out, so a 500 written now would land inside the event stream. The guard
    // must swallow the failure and add nothing.
    throw 42;  // not even a std::exception
  });
  EXPECT_EQ(q.drain(), std::string(kSseHead));
}

}  // namespace

namespace {

TEST(Writers, ASendTimeOutEndsTheWriteToAClientThatStopsReading) {
  Pair p;
  // 200,000 microseconds, a fifth of a second. Without a send timeout the write would wait
  // forever, since b stays open but unread.
  timeval tv{0, 200000};
  setsockopt(p.a, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Far more than the socket buffers hold; the peer never reads.
  std::string big(32 << 20, 'x');
  EXPECT_FALSE(send_all(p.a, big));
}

}  // namespace
