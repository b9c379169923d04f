// The connection limit and the pool of connection threads, in-process: the
// server end of each socket pair is handed to serve_connection as an accepted
// connection would be, the test plays the client on the other end.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/http/http.h"
#include "server/socket_pair.h"
#include "support/harness.h"

namespace {

// A client whose server end belongs to the pool once admitted.
struct Client {
  int fd = -1;
  explicit Client(ConnLimit* limit, bool remote = false) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    fd = fds[1];
    serve_connection(limit, fds[0], remote);
  }
  ~Client() {
    if (fd >= 0) close(fd);
  }
  void send_text(const std::string& s) const { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // Everything until the server closes its end; "" also after ms without it.
  // The wait ends as soon as the server closes, so it is generous: a loaded
  // machine may take seconds to start a connection thread.
  std::string read_to_close(int ms = 30000) const {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || errno != EAGAIN) return got.empty() ? "closed" : got;
    }
    return "";
  }
  // Whether the server has closed (or shut down) its end by now.
  bool closed(int ms = 0) const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char c;
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
};

// A limit lives as long as the process, as the server's do (a connection
// thread may still read one); the pointers stay reachable for the leak checker.
ConnLimit* new_limit(int cap) {
  static auto* kept = new std::vector<ConnLimit*>;
  kept->push_back(conn_limit_create(cap));
  return kept->back();
}

bool wait_for(const std::function<bool()>& ok, int ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

const char kPartialBody[] = "POST /api/x HTTP/1.1\r\nContent-Length: 5\r\n\r\nab";

// A client that has sent its whole request and does not read the large
// answer: its thread is past the request, blocked in sending. The answer is a
// static file of web/ below a working folder of the test's own.
struct BusyClient {
  zt::TempDir dir;
  std::string old_cwd;
  std::unique_ptr<Client> client;
  static constexpr size_t kSize = 8u << 20;
  explicit BusyClient(ConnLimit* limit) {
    zt::write_file(dir.file("web/big.js"), std::string(kSize, 'x'));
    char buf[4096];
    old_cwd = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(chdir(dir.path.c_str()), 0);
    client = std::make_unique<Client>(limit);
    client->send_text("GET /big.js HTTP/1.1\r\n\r\n");
  }
  ~BusyClient() { EXPECT_EQ(chdir(old_cwd.c_str()), 0); }
  // Reads the whole answer; true when all of the file came.
  bool read_all() const {
    const std::string got = client->read_to_close(30000);
    return got.size() > kSize && got.compare(got.size() - kSize, kSize, std::string(kSize, 'x')) == 0;
  }
};

// Past the cap the place held longest gives way, whether its connection is
// still reading its request or sending a long answer to a reader that takes
// it slowly: readers that hold their places cannot keep a newcomer out.
TEST(ConnLimit, PastTheCapThePlaceHeldLongestGivesWay) {
  ConnLimit* limit = new_limit(3);
  BusyClient busy(limit);
  ASSERT_TRUE(wait_for([&] { return conn_limit_counts(limit).waiting == 0; }));
  Client b(limit), c(limit);
  // b has sent its head and part of its body: still reading its request.
  b.send_text(kPartialBody);
  ASSERT_TRUE(wait_for([&] { return conn_limit_counts(limit).live == 3 && conn_limit_counts(limit).waiting == 2; }));

  Client d(limit);
  EXPECT_TRUE(busy.client->closed(2000) || !busy.read_all()) << "the busy one has held its place longest";
  EXPECT_FALSE(b.closed());
  EXPECT_FALSE(c.closed());
  ASSERT_TRUE(wait_for([&] { return conn_limit_counts(limit).live == 3; }));

  Client e(limit);
  EXPECT_TRUE(b.closed(2000)) << "then the next oldest";
  EXPECT_FALSE(c.closed());
  EXPECT_FALSE(d.closed());
  EXPECT_FALSE(e.closed());
}

// With every place busy sending, a newcomer is still answered: the busy one
// that has held its place longest is cut.
TEST(ConnLimit, WhenEveryConnectionHasItsWholeRequestTheNewcomerIsStillServed) {
  ConnLimit* limit = new_limit(1);
  BusyClient busy(limit);
  ASSERT_TRUE(wait_for([&] { return conn_limit_counts(limit).waiting == 0; }));
  Client late(limit);
  late.send_text("POST /x HTTP/1.1\r\n\r\n");
  const std::string answer = late.read_to_close();
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 404 Not Found") << answer.substr(0, 200);
  EXPECT_FALSE(busy.read_all());
  EXPECT_TRUE(wait_for([&] { return conn_limit_counts(limit).live == 0; }));
}

TEST(ConnLimit, AReusedThreadStartsEachConnectionAfresh) {
  // One connection at a time, so the second runs on the thread the first
  // left idle: the phone flag of the first must not reach it.
  ConnLimit* limit = new_limit(4);
  const struct {
    bool remote;
    const char* body;
  } cases[] = {
      {true, "This address is for the Z.O.L.V.A AI Android app."},
      {false, "Not found."},
      {true, "This address is for the Z.O.L.V.A AI Android app."},
      {false, "Not found."},
  };
  for (const auto& c : cases) {
    Client client(limit, c.remote);
    client.send_text("POST /x HTTP/1.1\r\n\r\n");
    std::string answer = client.read_to_close();
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.body);
    ASSERT_TRUE(wait_for([&] { return conn_limit_counts(limit).live == 0; }));
  }
}

TEST(ConnLimit, ManyConnectionsAtOnceAreAllServed) {
  ConnLimit* limit = new_limit(64);
  std::vector<std::unique_ptr<Client>> clients;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 48; ++i) clients.push_back(std::make_unique<Client>(limit));
    for (auto& c : clients) c->send_text("POST /x HTTP/1.1\r\n\r\n");
    for (auto& c : clients) EXPECT_NE(c->read_to_close().find("\r\n\r\nNot found."), std::string::npos);
    clients.clear();
  }
  EXPECT_TRUE(wait_for([&] { return conn_limit_counts(limit).live == 0; }));
}

int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST(ConnLimit, IdleThreadsEndAfterAWhileAndThePoolGrowsAgain) {
  ConnLimit* limit = new_limit(16);
  auto serve_eight_at_once = [&] {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<Client>(limit));
    for (auto& c : clients) c->send_text("POST /x HTTP/1.1\r\n\r\n");
    for (auto& c : clients) EXPECT_NE(c->read_to_close().find("\r\n\r\nNot found."), std::string::npos);
  };
  const int before = thread_count();
  serve_eight_at_once();
  const int busiest = thread_count();
  EXPECT_GE(busiest, before + 8) << "eight waiting heads, eight threads";
  // Compared with the peak, not the start: a sanitizer's runtime may add a
  // thread of its own on the first thread start. They retire after 30 s idle;
  // the wait allows for a loaded machine that is slow to run them then.
  EXPECT_TRUE(wait_for([&] { return thread_count() <= busiest - 8; }, 120000)) << "idle threads end";
  serve_eight_at_once();
  EXPECT_TRUE(wait_for([&] { return conn_limit_counts(limit).live == 0; }));
}

}  // namespace
