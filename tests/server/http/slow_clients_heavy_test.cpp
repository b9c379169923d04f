// Slow clients against the real binary: a crowd dribbling request heads or
// bodies a byte at a time must not stop service, whatever the open-file limit
// the server was started with; a head dribbled past its deadline is closed,
// a body past its own gets 408; readers that take their answers a little at a
// time are cut below the floor of pace and give way to newcomers above it.
// Heavy (over a thousand sockets, tens of seconds): a program of its own,
// labelled "heavy", whose cases ctest runs beside the rest.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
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

// Under a hard limit of 1024 the server keeps (1024 - 64) / 2 = 480 places,
// a quarter of them for one sender; the crowd and the test's own requests
// all come from 127.0.0.1.
constexpr size_t kShare = 120;

// What the server promises a crowd from one sender past its share: the
// crowd never holds more than its share, the test's requests found room (the
// caller checks), and the places held longest gave way. Held longest means
// admitted first, which is the order of arrival only near enough: threads
// accepting at once, and a thread kept waiting for the server's lock by a
// thousand others ending between its accept and the admission, let a
// connection pass hundreds of its neighbours. So no single connection's fate
// is asserted; the newest share still holds many of the places left, where
// any other choice of whom to push out (at random, the newest first) would
// leave it about a tenth of them or fewer.
void expect_oldest_gave_way(const std::vector<int>& fds) {
  ASSERT_EQ(fds.size(), size_t(kCrowd));
  size_t open = 0, newest_open = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (zt::peer_closed(fds[i])) continue;
    ++open;
    if (i >= fds.size() - kShare) ++newest_open;
  }
  EXPECT_LE(open, kShare) << "the crowd holds more than one sender's share";
  EXPECT_GE(newest_open, kShare / 4) << "of the newest " << kShare << ", only these are open (of " << open << ")";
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
  expect_oldest_gave_way(crowd.fds);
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
  expect_oldest_gave_way(crowd.fds);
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

// ------------------------------------------------------------ slow readers

// A server whose web/ holds big.js, larger than any reader below gets
// through in the test, and a small index.html.
struct BigFileServer {
  static constexpr size_t kBig = 8u << 20;
  zt::TempDir cwd;
  std::unique_ptr<zt::Server> srv;
  explicit BigFileServer(unsigned long open_files = 0) {
    zt::write_file(cwd.file("web/big.js"), std::string(kBig, 'x'));
    zt::write_file(cwd.file("web/index.html"), "<h1>home</h1>");
    zt::ServerOptions o;
    o.cwd = cwd.path;
    o.open_files_soft = open_files;
    o.open_files_hard = open_files;
    srv = std::make_unique<zt::Server>(o);
  }
};

// Readers that take 4 KiB every 2 s (below the floor of 64 KiB in 10 s) and
// readers that take 16 KiB every 250 ms (well above it), from a thread of
// their own until destruction.
struct Trickle {
  std::vector<zt::SlowReader*> slow, steady;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::mutex mu;  // over the two lists, which the test extends
  Trickle() {
    thread = std::thread([this] {
      const auto until = Clock::now() + std::chrono::minutes(3);
      for (int tick = 0; !stop && Clock::now() < until; ++tick) {
        {
          std::lock_guard<std::mutex> lk(mu);
          if (tick % 8 == 0)
            for (auto* r : slow) r->take(4096);
          for (auto* r : steady) r->take(16384);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    });
  }
  ~Trickle() {
    stop = true;
    thread.join();
  }
  void add(std::vector<zt::SlowReader*>& list, zt::SlowReader* r) {
    std::lock_guard<std::mutex> lk(mu);
    list.push_back(r);
  }
  bool ended(const zt::SlowReader& r) {
    std::lock_guard<std::mutex> lk(mu);
    return r.ended;
  }
  size_t got(const zt::SlowReader& r) {
    std::lock_guard<std::mutex> lk(mu);
    return r.got;
  }
};

// Whether ok() holds within the time given, asked every 100 ms.
bool within(std::chrono::seconds limit, const std::function<bool()>& ok) {
  const auto by = Clock::now() + limit;
  while (!ok()) {
    if (Clock::now() > by) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Waits until each reader's answer has begun (or it has ended), within 20 s.
void wait_begun(Trickle& t, const std::vector<std::unique_ptr<zt::SlowReader>>& readers, size_t from) {
  const auto by = Clock::now() + std::chrono::seconds(20);
  for (size_t i = from; i < readers.size(); ++i)
    while (t.got(*readers[i]) == 0 && !t.ended(*readers[i]) && Clock::now() < by)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A response leaves at a floor of pace: a reader taking 4 KiB every two
// seconds is cut well before the file's end, while one taking 64 KiB a
// second, slow as it is, keeps its download going.
TEST(SlowReaders, AReaderBelowTheFloorOfPaceIsCut) {
  BigFileServer big;
  zt::SlowReader slow(big.srv->port, "", "/big.js");
  zt::SlowReader steady(big.srv->port, "", "/big.js", 65536);
  ASSERT_GE(slow.fd, 0);
  ASSERT_GE(steady.fd, 0);
  Trickle t;
  t.add(t.slow, &slow);
  t.add(t.steady, &steady);
  within(std::chrono::seconds(90), [&] { return t.ended(slow); });
  EXPECT_TRUE(t.ended(slow)) << "still served after " << t.got(slow) << " bytes";
  EXPECT_LT(t.got(slow), BigFileServer::kBig / 2);
  EXPECT_FALSE(t.ended(steady)) << "cut after " << t.got(steady) << " bytes";
  EXPECT_GT(t.got(steady), 400u << 10);
}

// At a small cap (an open-file limit of 128: 32 places, 16 for one address),
// readers from one address take every place it may have, and more come from
// it: those below the floor of pace are cut by it, those above it give way to
// newcomers, the place held longest first, and a new visitor from the same
// address is answered within 15 s.
TEST(SlowReaders, SlowReadersNeverKeepANewVisitorOut) {
  BigFileServer big(128);
  const int port = big.srv->port;
  std::vector<std::unique_ptr<zt::SlowReader>> readers;  // outlives the thread that reads them
  Trickle t;
  auto open = [&](bool slow, int rcvbuf) {
    readers.push_back(std::make_unique<zt::SlowReader>(port, "", "/big.js", rcvbuf));
    ASSERT_GE(readers.back()->fd, 0);
    t.add(slow ? t.slow : t.steady, readers.back().get());
  };
  // Twelve readers above the floor, then four below it: sixteen places.
  for (int i = 0; i < 12; ++i) open(false, 65536);
  for (int i = 0; i < 4; ++i) open(true, 8192);
  wait_begun(t, readers, 0);
  for (const auto& r : readers) ASSERT_GT(t.got(*r), 0u) << "every answer began";

  // Nobody new comes: the four below the floor are cut by their pace alone.
  within(std::chrono::seconds(60), [&] {
    for (size_t i = 12; i < 16; ++i)
      if (!t.ended(*readers[i])) return false;
    return true;
  });
  for (size_t i = 12; i < 16; ++i) {
    EXPECT_TRUE(t.ended(*readers[i])) << "reader " << i << " still served after " << t.got(*readers[i]);
    EXPECT_LT(t.got(*readers[i]), BigFileServer::kBig / 2) << "reader " << i;
  }
  for (size_t i = 0; i < 12; ++i) EXPECT_FALSE(t.ended(*readers[i])) << "reader " << i << " is above the floor";

  // Twenty more above the floor: more than the address may hold, and with
  // the twelve more than the server's cap. Each newcomer past sixteen pushes
  // out the place held longest.
  for (int i = 0; i < 20; ++i) open(false, 65536);
  wait_begun(t, readers, 16);
  within(std::chrono::seconds(10), [&] {
    for (size_t i = 0; i < 12; ++i)
      if (!t.ended(*readers[i])) return false;
    return true;
  });
  for (size_t i = 0; i < 12; ++i) EXPECT_TRUE(t.ended(*readers[i])) << "reader " << i << " gave way";
  for (size_t i = readers.size() - 8; i < readers.size(); ++i) {
    EXPECT_GT(t.got(*readers[i]), 0u) << "reader " << i;
    EXPECT_FALSE(t.ended(*readers[i])) << "reader " << i;
  }

  // A visitor from the same address.
  const auto asked = Clock::now();
  const std::string raw = zt::http_raw(port, "GET / HTTP/1.0\r\n\r\n", 15000, true);
  EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "HTTP/1.1 200 OK") << raw.substr(0, 300);
  EXPECT_NE(raw.find("<h1>home</h1>"), std::string::npos);
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(15));
  for (size_t i = readers.size() - 8; i < readers.size(); ++i) EXPECT_FALSE(t.ended(*readers[i])) << "reader " << i;
}

}  // namespace
