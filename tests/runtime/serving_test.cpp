// What the process's HTTP listeners share: the names a request may address,
// the cap that pushes out the connection waiting longest for its request (or,
// for a static file server, holding its place longest, and per peer address),
// and the floor of pace a response is sent at.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "runtime/serving.h"

namespace {

TEST(HostRule, OnlyAddressesAndLocalhostNamesAreThisComputer) {
  const struct {
    const char* host;
    bool local;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:4173", true},
      {"192.168.1.20:4174", true},
      {"[::1]", true},
      {"[::1]:4173", true},
      {"[fe80::1]:80", true},
      {"localhost", true},
      {"LocalHost:4173", true},
      {"app.localhost", true},
      {"a-b.c.localhost:1", true},
      {"evil.test", false},
      {"evil.test:4173", false},
      {"127.0.0.1.evil.test", false},
      {"localhost.evil.test", false},
      {"evillocalhost", false},
      {".localhost", false},
      {"x.localhost.", false},
      {"localhost.", false},
      {"2130706433", false},  // an address only to a resolver, so a name
      {"127.1", false},
      {"::1", false},
      {"[::1", false},
      {"[evil.test]", false},
      {"[::1]x", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:123456", false},
      {"127.0.0.1:80a", false},
      {"a b.localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::local_host_name(c.host), c.local) << c.host;
}

// Connected pairs of sockets stand in for clients: the far end of a pushed-out
// connection reads the end of input.
// Shuts the sending side of a socket when it goes.
struct ShutOnLeave {
  int fd;
  ~ShutOnLeave() { shutdown(fd, SHUT_WR); }
};

struct Pair {
  int near = -1, far = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    near = fds[0];
    far = fds[1];
  }
  ~Pair() {
    close(near);
    close(far);
  }
  bool shut() const {
    char c;
    return recv(far, &c, 1, MSG_DONTWAIT) == 0;
  }
};

TEST(ConnCap, PastTheCapTheOldestStillReadingIsPushedOut) {
  vove::ConnCap cap;
  cap.cap = 3;
  std::vector<Pair> pairs(6);
  std::vector<vove::CapSlot> slots(6);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(vove::cap_admit(cap, slots[i], pairs[i].near));
  // The oldest has its whole request: the next in line goes instead.
  vove::cap_request_read(cap, slots[0]);
  ASSERT_TRUE(vove::cap_admit(cap, slots[3], pairs[3].near));
  EXPECT_FALSE(pairs[0].shut());
  EXPECT_TRUE(pairs[1].shut());
  EXPECT_TRUE(slots[1].pushed_out);
  EXPECT_FALSE(pairs[2].shut());
  EXPECT_EQ(cap.live, 4);  // the pushed-out one until its owner releases it
  EXPECT_EQ(cap.waiting, 2);
  vove::cap_release(cap, slots[1]);
  vove::cap_request_read(cap, slots[2]);
  vove::cap_request_read(cap, slots[3]);
  // Every live connection past its request: nothing is admitted.
  EXPECT_FALSE(vove::cap_admit(cap, slots[4], pairs[4].near));
  EXPECT_EQ(slots[4].fd, -1);
  vove::cap_release(cap, slots[0]);
  EXPECT_TRUE(vove::cap_admit(cap, slots[4], pairs[4].near));
  EXPECT_EQ(cap.live, 3);
  EXPECT_EQ(cap.waiting, 1);
}

// A static file server's cap: past it the connection that has held its place
// longest goes, busy or not, and one peer at its own cap makes room among its
// own connections, never another peer's.
TEST(ConnCap, PerPeerCapAndLongestHeldPlaces) {
  vove::ConnCap cap;
  cap.cap = 4;
  cap.per_peer = 2;
  cap.push_busy = true;
  std::vector<Pair> pairs(8);
  std::vector<vove::CapSlot> slots(8);
  ASSERT_TRUE(vove::cap_admit(cap, slots[0], pairs[0].near, "10.0.0.1"));
  ASSERT_TRUE(vove::cap_admit(cap, slots[1], pairs[1].near, "10.0.0.2"));
  ASSERT_TRUE(vove::cap_admit(cap, slots[2], pairs[2].near, "10.0.0.1"));
  for (int i = 0; i < 3; ++i) vove::cap_request_read(cap, slots[i]);
  // The first peer at its cap: its own oldest goes, though the second peer's
  // is older than its second.
  ASSERT_TRUE(vove::cap_admit(cap, slots[3], pairs[3].near, "10.0.0.1"));
  EXPECT_TRUE(pairs[0].shut());
  EXPECT_TRUE(slots[0].pushed_out);
  EXPECT_FALSE(pairs[1].shut());
  EXPECT_FALSE(pairs[2].shut());
  vove::cap_release(cap, slots[0]);
  EXPECT_EQ(cap.live, 3);
  // A third peer fills the cap; a fourth pushes out the place held longest
  // of all, past its request as it is.
  ASSERT_TRUE(vove::cap_admit(cap, slots[4], pairs[4].near, "10.0.0.3"));
  EXPECT_TRUE(vove::cap_has_room(cap));
  ASSERT_TRUE(vove::cap_admit(cap, slots[5], pairs[5].near, "10.0.0.4"));
  EXPECT_TRUE(pairs[1].shut());
  EXPECT_FALSE(pairs[2].shut());
  EXPECT_EQ(cap.live, 5);  // the pushed-out one until its owner releases it
  vove::cap_release(cap, slots[1]);
  // A slot released (as its owner does before closing) can no longer be
  // pushed: the next push reaches the next oldest.
  vove::cap_release(cap, slots[2]);
  ASSERT_TRUE(vove::cap_admit(cap, slots[6], pairs[6].near, "10.0.0.5"));
  EXPECT_EQ(cap.live, 4);
  ASSERT_TRUE(vove::cap_admit(cap, slots[7], pairs[7].near, "10.0.0.6"));
  EXPECT_TRUE(pairs[3].shut());
  EXPECT_FALSE(pairs[2].shut());
  for (int i : {3, 4, 5, 6, 7}) vove::cap_release(cap, slots[i]);
  EXPECT_EQ(cap.live, 0);
  EXPECT_EQ(cap.first_held, nullptr);
  EXPECT_EQ(cap.oldest, nullptr);
}

// A peer that takes nothing gets its response cut once a window passes
// without the floor; one that takes its bytes gets all of them.
TEST(SendPace, APeerBelowTheFloorIsCut) {
  Pair slow, quick;
  int small = 4096;
  ASSERT_EQ(setsockopt(slow.near, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  const std::string data(1 << 20, 'x');
  vove::SendPace pace{std::chrono::milliseconds(300), 65536};
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vove::send_paced(slow.near, data.data(), data.size(), pace), vove::Sent::slow);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(5));

  vove::SendPace ok{std::chrono::milliseconds(300), 65536};
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    while (got.size() < data.size()) {
      const ssize_t n = recv(quick.far, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  EXPECT_EQ(vove::send_paced(quick.near, data.data(), data.size(), ok), vove::Sent::all);
  reader.join();
  EXPECT_EQ(got.size(), data.size());
  // A peer that has gone away ends the send at once.
  close(quick.far);
  quick.far = -1;
  EXPECT_EQ(vove::send_paced(quick.near, data.data(), data.size(), ok), vove::Sent::ended);
}

// A response with nothing to send for a while (an event stream between its
// events) is not cut for that: a peer that has taken everything sent so far
// starts a fresh window with the next send. One that has not is cut at once.
TEST(SendPace, AQuietSpellCountsOnlyAgainstAPeerThatIsBehind) {
  Pair quick, behind;
  int small = 4096;
  ASSERT_EQ(setsockopt(quick.near, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(setsockopt(behind.near, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  const std::string data(1 << 20, 'x');
  std::atomic<size_t> got{0};
  std::jthread reader([&] {
    char buf[65536];
    while (got < data.size() + 1) {
      const ssize_t n = recv(quick.far, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  });
  // Whatever way the test leaves, the reader meets the end of the data first
  // and so ends before it is joined.
  const ShutOnLeave no_more{quick.near};
  vove::SendPace pace{std::chrono::milliseconds(300), 65536};
  ASSERT_EQ(vove::send_paced(quick.near, "e", 1, pace), vove::Sent::all);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(vove::send_paced(quick.near, data.data(), data.size(), pace), vove::Sent::all);
  reader.join();
  EXPECT_EQ(got.load(), data.size() + 1);

  // The same quiet spell with the first event still unread: the peer is
  // behind, and the window it let pass is gone.
  vove::SendPace late{std::chrono::milliseconds(300), 65536};
  ASSERT_EQ(vove::send_paced(behind.near, "e", 1, late), vove::Sent::all);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vove::send_paced(behind.near, data.data(), data.size(), late), vove::Sent::slow);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

}  // namespace
