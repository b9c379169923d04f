// What the process's HTTP listeners share: the names a request may address,
// and the cap that pushes out the connection waiting longest for its request.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace
