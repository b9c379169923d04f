// Bodies that once left stale state in the JSON reader of a connection
// thread: the server stays up and reads every later body whole, whichever
// pooled thread takes it.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"

namespace {

// An object of n members repeating two keys by turns.
std::string repeating(const std::string& a, const std::string& b, int n) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += (i ? ",\"" : "\"") + (i % 2 ? b : a) + "\":0";
  return s + "}";
}

TEST(JsonBodies, ARepeatedKeysBodyDoesNotSpoilLaterBodies) {
  zt::ServerOptions opt;
  opt.auth_off = false;
  zt::Server srv(opt);
  // Before sign-in, the body that ended the server.
  const std::string junk = "{\"password\":\"x\",\"junk\":[{\"x\":1,\"y\":2}," + repeating("a", "b", 33) +
                           ",{\"x\":\"" + std::string(4000, 'Q') + "\",\"y\":[1,2,3]}]}";
  for (int i = 0; i < 4; ++i) {
    auto r = srv.post("/api/auth/login", junk);
    EXPECT_NE(r.status, 0) << "the server gave no answer";
  }
  ASSERT_TRUE(zt::process_alive(srv.pid));

  zt::ServerOptions open;
  zt::Server calc(open);
  const std::string good = "{\"expression\":\"2+3\",\"zz\":1}";
  for (const char* keys : {"ab", "yz"}) {
    SCOPED_TRACE(keys);
    const std::string large = repeating(std::string(1, keys[0]) + "k", std::string(1, keys[1]) + "k", 33);
    // One after another, as the pooled connection threads take them: a
    // small body, the large one, then small ones again.
    EXPECT_EQ(calc.post("/api/calc", "{\"expression\":\"1+1\",\"zz\":1}").body, "{\"result\":\"2\"}");
    EXPECT_NE(calc.post("/api/calc", large).status, 0);
    // Every later body, whichever pooled thread reads it.
    for (int i = 0; i < 20; ++i) {
      auto r = calc.post("/api/calc", good);
      EXPECT_EQ(r.body, "{\"result\":\"5\"}") << "request " << i;
    }
  }
  EXPECT_TRUE(zt::process_alive(calc.pid));
}

}  // namespace
