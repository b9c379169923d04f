// Slow clients against the preview server's real binary: a crowd dribbling
// request heads a byte at a time must never keep a new visitor out, and a
// head dribbled past its deadline is closed.
// Heavy (hundreds of sockets, tens of seconds): the heavy program, whose
// cases ctest runs beside the rest.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/harness.h"
#include "support/hostile_peers.h"
#include "tools/master/serve_running.h"

namespace {

constexpr char kSlowHead[] = "GET / HTTP/1.1\r\nX-Slow: ";

std::string status_line(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

// More slow heads than the server takes at once: each newcomer, a visitor's
// included, pushes out the head that has waited longest.
TEST(ServeSlowClients, ACrowdOfSlowHeadsNeverKeepsANewVisitorOut) {
  zt::TempDir tmp;
  zt::write_file(tmp.file("site/index.html"), "home");
  Running srv(tmp.file("site"), {}, tmp.file("log"));
  // Each slow head a byte longer every 10 s.
  zt::Crowd crowd(srv.port, 260, kSlowHead, std::chrono::seconds(10));
  ASSERT_EQ(crowd.fds.size(), 260u);
  for (int i = 0; i < 5; ++i) {
    const std::string raw = zt::http_raw(srv.port, "GET / HTTP/1.0\r\n\r\n", 5000, true);
    EXPECT_EQ(status_line(raw), "HTTP/1.0 200 OK") << "visitor " << i << " while the crowd dribbles";
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  // The ones pushed out are the first to have come; the latest stay (as
  // many as one address may hold, less the visitors' places).
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(zt::peer_closed(crowd.fds[i])) << "client " << i;
  for (size_t i = crowd.fds.size() - 24; i < crowd.fds.size(); ++i)
    EXPECT_FALSE(zt::peer_closed(crowd.fds[i])) << "client " << i;
  // Pushed out without an answer or a log line.
  EXPECT_EQ(srv.output().find("  400 "), std::string::npos) << srv.output();
}

// A byte every 2 s never lets a wait for the next byte expire; only a
// deadline for the whole head does. The server ends the connection without
// an answer and serves as before.
TEST(ServeSlowClients, AHeadDribbledPastItsDeadlineIsClosed) {
  zt::TempDir tmp;
  zt::write_file(tmp.file("site/index.html"), "home");
  Running srv(tmp.file("site"), {}, tmp.file("log"));
  const auto [answer, ended] = zt::dribble(srv.port, kSlowHead, 50);
  EXPECT_TRUE(ended) << "still open after 50 s of dribbling";
  EXPECT_EQ(answer, "");
  EXPECT_EQ(status_line(zt::http_raw(srv.port, "GET / HTTP/1.0\r\n\r\n", 10000, true)), "HTTP/1.0 200 OK");
}

}  // namespace
