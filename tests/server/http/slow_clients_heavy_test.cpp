// Slow clients against the real binary: a crowd dribbling request heads or
// bodies a byte at a time must not stop service, whatever the open-file limit
// the server was started with; a head dribbled past its deadline is closed,
// a body past its own gets 408.
// Heavy (over a thousand sockets, tens of seconds): a program of its own,
// labelled "heavy", whose cases ctest runs beside the rest.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/http/http.h"
#include "support/harness.h"
#include "support/hostile_peers.h"

namespace {

constexpr int kCrowd = 1100;
using Clock = std::chrono::steady_clock;

// The test itself holds a socket per slow client.
bool raise_own_open_files(rlim_t want) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur >= want) return true;
  if (lim.rlim_max < want) return false;
  lim.rlim_cur = want;
  return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

const char kSlowHead[] = "GET /api/status HTTP/1.1\r\nX-Slow: ";
// A whole head, then a body that comes a byte at a time.
const char kSlowBody[] = "POST /api/calc HTTP/1.1\r\nContent-Length: 100000\r\n\r\n{\"expression\":\"";

// kCrowd connections, each sending its opening bytes, then one more byte
// every 3 s until the crowd is destroyed.
struct Crowd : zt::Crowd {
  explicit Crowd(int port, const std::string& opening = kSlowHead)
      : zt::Crowd(port, kCrowd, opening, std::chrono::seconds(3)) {}
};

// A few ordinary requests, spread over several dribbling rounds, each answered
// within a generous client time-out.
void expect_served(zt::Server& srv) {
  for (int i = 0; i < 5; ++i) {
    zt::HttpResponse r = zt::http(srv.port, "GET", "/api/status", "", {{"x-zolva-client", "test"}}, 5000);
    EXPECT_EQ(r.status, 200) << "request " << i << " while the crowd dribbles";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
}

TEST(SlowClients, ACrowdUnderTheUsualSoftLimitDoesNotStopService) {
  if (!raise_own_open_files(kCrowd + 200)) GTEST_SKIP() << "the test cannot open enough sockets";
  zt::ServerOptions opt;
  opt.open_files_soft = 1024;  // the hard limit stays; the server raises its own
  zt::Server srv(opt);
  Crowd crowd(srv.port);
  EXPECT_EQ(crowd.fds.size(), size_t(kCrowd));
  expect_served(srv);
}

TEST(SlowClients, UnderAHardLimitOf1024TheOldestHeadsAreEvicted) {
  if (!raise_own_open_files(kCrowd + 200)) GTEST_SKIP() << "the test cannot open enough sockets";
  zt::ServerOptions opt;
  opt.open_files_soft = 1024;
  opt.open_files_hard = 1024;  // nothing to raise: only the connection cap helps
  zt::Server srv(opt);
  Crowd crowd(srv.port);
  EXPECT_EQ(crowd.fds.size(), size_t(kCrowd));
  expect_served(srv);
  // The evicted ones are the first to have connected. Threads accepting at
  // the same moment may admit neighbours out of order, and a busy machine can
  // stretch that moment, so only the two ends of the crowd are compared: the
  // first hundred closed, the last hundred open.
  ASSERT_GT(crowd.fds.size(), 200u);
  for (size_t i = 0; i < 100; ++i) EXPECT_TRUE(zt::peer_closed(crowd.fds[i])) << "client " << i;
  for (size_t i = crowd.fds.size() - 100; i < crowd.fds.size(); ++i)
    EXPECT_FALSE(zt::peer_closed(crowd.fds[i])) << "client " << i;
}

// The same under a hard limit of 1024 with bodies coming a byte at a time:
// connections still reading their body are evicted too, or 520 of them
// would hold every descriptor.
TEST(SlowClients, UnderAHardLimitOf1024TheOldestSlowBodiesAreEvicted) {
  if (!raise_own_open_files(kCrowd + 200)) GTEST_SKIP() << "the test cannot open enough sockets";
  zt::ServerOptions opt;
  opt.open_files_soft = 1024;
  opt.open_files_hard = 1024;
  zt::Server srv(opt);
  Crowd crowd(srv.port, kSlowBody);
  EXPECT_EQ(crowd.fds.size(), size_t(kCrowd));
  expect_served(srv);
  ASSERT_GT(crowd.fds.size(), 200u);
  for (size_t i = 0; i < 100; ++i) EXPECT_TRUE(zt::peer_closed(crowd.fds[i])) << "client " << i;
  for (size_t i = crowd.fds.size() - 100; i < crowd.fds.size(); ++i)
    EXPECT_FALSE(zt::peer_closed(crowd.fds[i])) << "client " << i;
}

// A byte every 2 s never lets the 30 s of silence that ends a stopped body
// expire; only a deadline for the whole body does, the floor for a short one.
TEST(SlowClients, ABodyDribbledPastItsDeadlineGets408) {
  zt::Server srv;
  const auto started = Clock::now();
  auto [answer, ended] = zt::dribble(srv.port, "POST /api/calc HTTP/1.1\r\nContent-Length: 100\r\n\r\n{", 60);
  EXPECT_TRUE(ended) << "still open after 60 s of dribbling";
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(kBodyFloorMs - 1000));
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 408 Request Timeout");
  EXPECT_NE(answer.find("{\"error\":\"The request body came too slowly.\"}"), std::string::npos) << answer;
  EXPECT_EQ(srv.get("/api/status").status, 200);
}

// A long body may take longer than the floor: its deadline grows with its
// length. 400 KiB at about 10 KiB/s for 40 s stays within the 30 s + 12.5 s
// that length is allowed.
TEST(SlowClients, ALongBodyAtAnHonestRateOutlastsTheFloor) {
  zt::Server srv;
  // Valid JSON only when read whole, so the unknown path's 404 (not the
  // reader's 400) proves it all arrived.
  const std::string body = "\"" + std::string(400 * 1024, 'a') + "\"";
  int fd = zt::connect_loopback(srv.port, 5000);
  ASSERT_GE(fd, 0);
  const std::string head = "POST /api/nope HTTP/1.1\r\nx-zolva-client: 1\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  const size_t piece = body.size() / 40;
  for (size_t off = 0; off < body.size(); off += piece) {
    const size_t n = std::min(piece, body.size() - off);
    ASSERT_EQ(send(fd, body.data() + off, n, MSG_NOSIGNAL), ssize_t(n)) << off;
    std::this_thread::sleep_for(std::chrono::milliseconds(off + n < body.size() ? 1000 : 0));
  }
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 404 Not Found") << answer.substr(0, 300);
  EXPECT_NE(answer.find("{\"error\":\"Not found.\"}"), std::string::npos) << answer.substr(0, 300);
}

TEST(SlowClients, AHeadDribbledPastItsDeadlineIsClosed) {
  zt::Server srv;
  // A byte every 2 s never lets a per-read time-out of 30 s expire; only a
  // deadline for the whole head does.
  auto [answer, ended] = zt::dribble(srv.port, kSlowHead, 50);
  EXPECT_TRUE(ended) << "still open after 50 s of dribbling";
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 400 Bad Request");
  EXPECT_NE(answer.find("{\"error\":\"Incomplete HTTP request.\"}"), std::string::npos) << answer;
  // The server is as ready as before.
  EXPECT_EQ(srv.get("/api/status").status, 200);
}

}  // namespace
