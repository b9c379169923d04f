/*
 * Exercises the server's request gate: tokens are pulled from headers and looked up by hash in the
 * session table, failed logins are counted per sender, the session cookie is built, and a socket's
 * peer decides whether setup is allowed. The tests share process-wide state, namely g_auth under
 * g_auth_mutex, the flags t_internal_call and t_remote, and environment variables, so a test that
 * changes one clears it again before it ends. Functions ending in _locked are called with the
 * mutex held, whereas auth_ok is called with it released.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/http/http.h"
#include "support/harness.h"

namespace {

// The three lengths, 64, 40 and 32, all lie within the 32 to 200 characters that request_tokens
// keeps, so these values are not dropped for their size.
const std::string kA(64, 'a');
const std::string kB(40, 'b');
const std::string kC = std::string(32, 'c');

HttpRequest with_headers(std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest r;
  r.method = "GET";
  r.path = "/api/status";
  for (auto& [k, v] : headers) r.headers[k] = v;
  return r;
}

// Fresh in-memory store for one test; nothing is read from disk because the
// store counts as loaded.
struct StoreReset {
  // The lock lasts only for the constructor body, so a test can take the non-recursive mutex
  // itself straight afterwards.
  StoreReset() {
    std::lock_guard<std::mutex> lock(g_auth_mutex);
    g_auth = AuthState{};
    g_auth.loaded = true;
  }
  // Takes the mutex again, so a test must declare its own lock_guard after the StoreReset. Locals
  // die in reverse order, which releases that guard before this runs; the other way round it would
  // deadlock.
  ~StoreReset() {
    std::lock_guard<std::mutex> lock(g_auth_mutex);
    g_auth = AuthState{};
  }
};

}  // namespace

TEST(Gate, RequestTokensFromEachHeader) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Headers headers;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing", {}, {}},
      {"x-zolva-token", {{"x-zolva-token", kA}}, {kA}},
      {"x-zolva-token trimmed", {{"x-zolva-token", "  " + kA + "\t"}}, {kA}},
      {"bearer", {{"authorization", "Bearer " + kA}}, {kA}},
      {"bearer with a second space", {{"authorization", "Bearer  " + kA}}, {kA}},
      {"lower-case bearer ignored", {{"authorization", "bearer " + kA}}, {}},
      {"other scheme ignored", {{"authorization", "Basic " + kA}}, {}},
      {"cookie alone", {{"cookie", "zolva_session=" + kA}}, {kA}},
      {"cookie among others", {{"cookie", "theme=dark; zolva_session=" + kA + "; lang=en"}}, {kA}},
      {"cookie after ';' without space", {{"cookie", "theme=dark;zolva_session=" + kA}}, {kA}},
      {"longer cookie name", {{"cookie", "xzolva_session=" + kA}}, {}},
      {"two session cookies", {{"cookie", "zolva_session=" + kA + "; zolva_session=" + kB}}, {kA, kB}},
      {"cookie value trimmed", {{"cookie", "zolva_session= " + kA + " ;x=1"}}, {kA}},
      {"order: header, bearer, cookie",
       {{"cookie", "zolva_session=" + kC}, {"authorization", "Bearer " + kB}, {"x-zolva-token", kA}},
       {kA, kB, kC}},
      {"31 characters dropped", {{"x-zolva-token", std::string(31, 'f')}}, {}},
      {"32 characters kept", {{"x-zolva-token", std::string(32, 'f')}}, {std::string(32, 'f')}},
      {"200 characters kept", {{"x-zolva-token", std::string(200, 'f')}}, {std::string(200, 'f')}},
      {"201 characters dropped", {{"x-zolva-token", std::string(201, 'f')}}, {}},
      {"short one dropped, others kept",
       {{"x-zolva-token", "short"}, {"cookie", "zolva_session=" + kA}},
       {kA}},
  };
  // Whole vectors are compared, so the order of the tokens counts as well as their values.
  for (const auto& c : cases) EXPECT_EQ(request_tokens(with_headers(c.headers)), c.want) << c.what;
}

TEST(Gate, SessionMustExpireStrictlyAfterNow) {
  StoreReset reset;
  std::lock_guard<std::mutex> lock(g_auth_mutex);
  g_auth.hash = std::string(64, '0');
  // A session maps the SHA-256 hex of its token to its expiry time. With 1000 stored, 999 is still
  // valid and 1000 itself is already too late.
  g_auth.sessions[sha256_hex(kA)] = 1000;
  EXPECT_TRUE(session_ok_locked({kA}, 999));
  EXPECT_FALSE(session_ok_locked({kA}, 1000));
  EXPECT_FALSE(session_ok_locked({kA}, 1001));
  // A wrong token does not spoil a right one presented with it.
  EXPECT_TRUE(session_ok_locked({kB, kA}, 999));
  EXPECT_FALSE(session_ok_locked({kB}, 999));
  // The table is keyed by the hash; the raw token is not a key.
  g_auth.sessions[kC] = 5000;
  // This entry runs until 5000, so expiry cannot explain the refusal at 999; the lookup by
  // sha256_hex(kC) simply finds nothing.
  EXPECT_FALSE(session_ok_locked({kC}, 999));
}

TEST(Gate, ThrottleCountsTenFailuresInTenMinutesPerSender) {
  StoreReset reset;
  std::lock_guard<std::mutex> lock(g_auth_mutex);
  const int64_t t0 = 1000000000;
  const std::string guesser = "192.168.1.66", owner = "127.0.0.1";
  // Nine failures, at t0 to t0 + 8, stay one below the limit; the tenth at t0 + 9 reaches it.
  for (int i = 0; i < 9; ++i) g_auth.failures.add(guesser, t0 + i, kLoginWindowMs);
  EXPECT_FALSE(login_throttled_at_locked(guesser, t0 + 100));
  g_auth.failures.add(guesser, t0 + 9, kLoginWindowMs);
  EXPECT_TRUE(login_throttled_at_locked(guesser, t0 + 100));
  // Another sender is not held up by the guesser's failures.
  EXPECT_FALSE(login_throttled_at_locked(owner, t0 + 100));
  // The oldest failure exactly one window old still counts ...
  EXPECT_TRUE(login_throttled_at_locked(guesser, t0 + kLoginWindowMs));
  // The check just above must not have dropped the failure at t0, whose age was exactly
  // kLoginWindowMs.
  EXPECT_EQ(g_auth.failures.count(guesser), 10u);
  // ... and one millisecond later it is pruned.
  EXPECT_FALSE(login_throttled_at_locked(guesser, t0 + kLoginWindowMs + 1));
  // No failure was added in between, so the throttle check itself did the pruning. The failure at
  // t0 + 1 is now exactly one window old and stays, leaving t0 + 1 to t0 + 9.
  EXPECT_EQ(g_auth.failures.count(guesser), 9u);
}

TEST(Gate, SendersWhoseFailuresAgedOutAreSweptFromTheTable) {
  PeerFailures f;
  const int64_t t0 = 1000000000, window = 1000;
  for (int i = 0; i < 1024; ++i) f.add("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), t0, window);
  EXPECT_EQ(f.by_peer.size(), 1024u);
  f.add("10.9.9.9", t0 + 10, window);  // the others are still fresh
  EXPECT_EQ(f.by_peer.size(), 1025u);
  f.add("10.9.9.8", t0 + window + 1, window);  // now they have aged out
  EXPECT_EQ(f.by_peer.size(), 2u);
  EXPECT_EQ(f.count("10.9.9.9"), 1u);
}

TEST(Gate, InternalCallPassesWithoutToken) {
  StoreReset reset;  // no password at all: every other request is refused
  HttpRequest req = with_headers({});
  t_internal_call = true;
  EXPECT_TRUE(auth_ok(req));
  t_remote = true;  // the internal flag decides first
  EXPECT_TRUE(auth_ok(req));
  // StoreReset does not touch these flags, so they are cleared by hand, or later tests on this
  // thread would inherit them. The checks above are EXPECT rather than ASSERT, so a failure still
  // gets here.
  t_internal_call = false;
  t_remote = false;
}

TEST(Gate, PhoneConnectionCountsOnlyAPairedPhone) {
  StoreReset reset;
  zt::TempDir data;  // no phone store: no phone is paired
  setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
  setenv("ZOLVA_AUTH", "off", 1);
  {
    // The inner block releases the mutex before auth_ok is called.
    std::lock_guard<std::mutex> lock(g_auth_mutex);
    g_auth.hash = std::string(64, '0');
    g_auth.sessions[sha256_hex(kA)] = now_ms() + 100000;
  }
  HttpRequest req = with_headers({{"cookie", "zolva_session=" + kA}});
  // Passing here shows that the setup opens the gate for a request that is not remote, so the
  // refusal below comes from t_remote alone.
  EXPECT_TRUE(auth_ok(req));
  t_remote = true;
  // Neither ZOLVA_AUTH=off nor a valid password session lets a phone in.
  EXPECT_FALSE(auth_ok(req));
  t_remote = false;
  unsetenv("ZOLVA_AUTH");
  unsetenv("ZOLVA_DATA_DIR");
}

TEST(Gate, NoPasswordRefusesEverySession) {
  if (auth_disabled() || !app_token().empty()) GTEST_SKIP() << "environment opens the gate";
  StoreReset reset;
  {
    std::lock_guard<std::mutex> lock(g_auth_mutex);
    // The session is stored and unexpired while g_auth.hash is still empty. Setting the hash later
    // is the only change before the same request passes, which pins the refusal on the missing
    // password.
    g_auth.sessions[sha256_hex(kA)] = now_ms() + 100000;
  }
  EXPECT_FALSE(auth_ok(with_headers({{"x-zolva-token", kA}})));
  {
    std::lock_guard<std::mutex> lock(g_auth_mutex);
    g_auth.hash = std::string(64, '0');
  }
  EXPECT_TRUE(auth_ok(with_headers({{"x-zolva-token", kA}})));
  // "nope" has 4 characters and is dropped for its length, so the token from the cookie decides.
  EXPECT_TRUE(auth_ok(with_headers({{"x-zolva-token", "nope"}, {"cookie", "zolva_session=" + kA}})));
  // At 40 characters kB is long enough to be kept, but no session is stored for it.
  EXPECT_FALSE(auth_ok(with_headers({{"x-zolva-token", kB}})));
}

// A token gives a cookie lasting 2592000 seconds, which is 30 days (30 * 86400). An empty token
// gives Max-Age=0, which makes the browser delete the cookie. Browsers accept SameSite=None and
// Partitioned only along with Secure, so these three appear together, and only when the forwarded
// scheme names https, in any letter case or within a list.
TEST(Gate, SessionCookieAttributesFollowTheForwardedScheme) {
  struct Case {
    const char* proto;  // nullptr = header absent
    std::string token, want;
  } cases[] = {
      {nullptr, kA, "zolva_session=" + kA + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax"},
      {"http", kA, "zolva_session=" + kA + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax"},
      {"HTTPS", kA,
       "zolva_session=" + kA +
           "; Path=/; Max-Age=2592000; HttpOnly; Secure; SameSite=None; Partitioned"},
      {"http, https", kA,
       "zolva_session=" + kA +
           "; Path=/; Max-Age=2592000; HttpOnly; Secure; SameSite=None; Partitioned"},
      {nullptr, "", "zolva_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax"},
      {"https", "", "zolva_session=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=None; Partitioned"},
  };
  for (const auto& c : cases) {
    HttpRequest r = c.proto ? with_headers({{"x-forwarded-proto", c.proto}}) : with_headers({});
    EXPECT_EQ(session_cookie(r, c.token), c.want) << (c.proto ? c.proto : "(none)");
  }
}

TEST(Gate, LoopbackAddresses) {
  auto v4 = [](const char* text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
    return loopback_address(reinterpret_cast<sockaddr*>(&a), sizeof a);
  };
  // The "::ffff:" texts are IPv4-mapped addresses, the form in which a dual-stack socket reports
  // an IPv4 peer; they must be judged by the IPv4 address inside.
  auto v6 = [](const char* text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return loopback_address(reinterpret_cast<sockaddr*>(&a), sizeof a);
  };
  EXPECT_TRUE(v4("127.0.0.1"));
  EXPECT_TRUE(v4("127.255.0.9"));
  EXPECT_FALSE(v4("192.168.1.20"));
  EXPECT_FALSE(v4("10.0.0.1"));
  EXPECT_FALSE(v4("0.0.0.0"));
  EXPECT_FALSE(v4("128.0.0.1"));
  EXPECT_TRUE(v6("::1"));
  EXPECT_TRUE(v6("::ffff:127.0.0.1"));
  EXPECT_FALSE(v6("::ffff:192.168.1.20"));
  EXPECT_FALSE(v6("fe80::1"));
  EXPECT_FALSE(v6("::"));
  sockaddr a{};
  a.sa_family = AF_UNIX;
  EXPECT_FALSE(loopback_address(&a, sizeof a));
  EXPECT_FALSE(loopback_address(nullptr, 0));
}

TEST(Gate, SetupOnlyFromALoopbackPeerWithoutProxyHeaders) {
  HttpRequest plain = with_headers({});
  // An in-process socket pair has no network peer at all.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_FALSE(setup_allowed(pair[0], plain));
  close(pair[0]);
  close(pair[1]);

  // A real TCP connection over 127.0.0.1: the accepted socket's peer is local.
  int lis = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lis, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still zero, so the kernel picks a free one; getsockname then writes it
  // back into addr for connect to use.
  ASSERT_EQ(bind(lis, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(lis, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(lis, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int cli = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes the connection from the listen backlog, so connect returns before accept4
  // is called and one thread can play both ends.
  ASSERT_EQ(connect(cli, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int srv = accept4(lis, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(srv, 0);
  EXPECT_TRUE(setup_allowed(srv, plain));
  // Any of these headers means a proxy passed the request on, so the loopback peer is only the
  // proxy and the real client may be elsewhere. The socket is the one just accepted above, so the
  // header alone turns the answer.
  for (const char* h : {"x-forwarded-for", "forwarded", "x-real-ip"})
    EXPECT_FALSE(setup_allowed(srv, with_headers({{h, "192.168.1.20"}}))) << h;
  close(srv);
  close(cli);
  close(lis);

  // Not a socket at all.
  EXPECT_FALSE(setup_allowed(-1, plain));
}
