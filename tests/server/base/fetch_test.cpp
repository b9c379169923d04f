/*
 * Tests outgoing HTTP from its parts up to whole transfers. The address judgement and the write
 * callbacks are called directly, then http_fetch runs against a local peer started by each test
 * that needs one. That peer is on loopback, which the address guard refuses, so most fetches pass
 * false as the last argument to switch the guard off. The last test drives libcurl itself, with a
 * callback that lets one connection through before handing over to the guard.
 */
#include "server/base/base.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "server/http_peer.h"

using namespace zcurl;

namespace {

bool judge(const char* text) {
  sockaddr_storage ss{};
  if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
    ss.ss_family = AF_INET;
  } else if (inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr) == 1) {
    ss.ss_family = AF_INET6;
  } else {
    // Records the failure but doesn't return: the zeroed family is still passed on, and a mistyped
    // table entry fails the test whatever the verdict is.
    ADD_FAILURE() << "not an address: " << text;
  }
  return public_address(reinterpret_cast<sockaddr*>(&ss));
}

TEST(PublicAddress, JudgesEveryRange) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      // IPv4: each refused range at its edges, and the public neighbours.
      {"0.0.0.0", false}, {"0.255.255.255", false}, {"1.0.0.0", true},
      {"9.255.255.255", true}, {"10.0.0.0", false}, {"10.1.2.3", false}, {"10.255.255.255", false},
      {"11.0.0.0", true}, {"100.63.255.255", true}, {"100.64.0.0", false}, {"100.100.0.1", false},
      {"100.127.255.255", false}, {"100.128.0.1", true}, {"126.255.255.255", true},
      {"127.0.0.1", false}, {"127.255.255.254", false}, {"128.0.0.1", true}, {"169.253.255.255", true},
      {"169.254.0.0", false}, {"169.254.169.254", false}, {"169.255.0.0", true},
      {"172.15.255.255", true}, {"172.16.0.0", false}, {"172.20.0.1", false},
      {"172.31.255.255", false}, {"172.32.0.1", true}, {"192.167.255.255", true},
      {"192.168.0.0", false}, {"192.168.1.1", false}, {"192.169.0.1", true}, {"8.8.8.8", true},
      {"223.255.255.255", true}, {"224.0.0.1", false}, {"239.255.255.250", false},
      {"240.0.0.1", false}, {"255.255.255.255", false}, {"198.17.255.255", true}, {"198.18.0.0", false},
      {"198.19.255.255", false}, {"198.20.0.0", true},
      // IPv6.
      {"::", false}, {"::1", false}, {"fc00::1", false}, {"fdff:ffff::1", false},
      {"fbff::1", true}, {"fe00::1", true}, {"fe80::1", false}, {"febf::1", false},
      {"ff02::1", false}, {"ff0e::1", false}, {"2001:db8::1", true}, {"2606:4700::1111", true},
      // Site-local fec0::/10, at its edges.
      {"fec0::1", false}, {"feff:ffff::1", false}, {"fe7f::1", true},
      // IPv4-mapped forms follow the IPv4 rules.
      {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false}, {"::ffff:192.168.0.1", false},
      {"::ffff:169.254.169.254", false}, {"::ffff:100.64.0.1", false}, {"::ffff:0.0.0.0", false},
      {"::ffff:224.0.0.1", false}, {"::ffff:198.18.0.1", false}, {"::ffff:8.8.8.8", true},
      {"::ffff:172.32.0.1", true},
      // The whole of ::/96 (the IPv4-compatible form), whatever IPv4 address it holds.
      {"::2", false}, {"::8.8.8.8", false}, {"::10.0.0.1", false}, {"::127.0.0.1", false},
      {"::255.255.255.255", false}, {"::1:0:0", true},
      // NAT64's well-known prefix: the IPv4 address in the last 32 bits.
      {"64:ff9b::127.0.0.1", false}, {"64:ff9b::169.254.169.254", false}, {"64:ff9b::10.1.2.3", false},
      {"64:ff9b::c0a8:101", false}, {"64:ff9b::8.8.8.8", true}, {"64:ff9b::1:8.8.8.8", true},
      // Its local-use prefix: the same in the /96 form, refused in any other.
      {"64:ff9b:1::127.0.0.1", false}, {"64:ff9b:1::192.168.0.1", false}, {"64:ff9b:1::8.8.8.8", true},
      {"64:ff9b:1:7f00:1::", false}, {"64:ff9b:1:0808:0808::", false}, {"64:ff9b:1:ffff::8.8.8.8", false},
      {"64:ff9b:2::127.0.0.1", true},
      // 6to4: the IPv4 address after the first 16 bits.
      {"2002:7f00:1::1", false}, {"2002:a9fe:a9fe::1", false}, {"2002:a00:1::", false},
      {"2002:c612:1::1", false}, {"2002:808:808::1", true}, {"2003:7f00:1::1", true},
      // The IPv4-translated form ::ffff:0:a.b.c.d, by its IPv4 address.
      {"::ffff:0:127.0.0.1", false}, {"::ffff:0:169.254.169.254", false}, {"::ffff:0:10.0.0.1", false},
      {"::ffff:0:8.8.8.8", true}, {"::ffff:1:127.0.0.1", true},
      // Teredo: its server's IPv4 address after the first 32 bits, its
      // client's inverted in the last 32 (80ff:fffe is 127.0.0.1).
      {"2001:0:7f00:1::f7f7:f7f7", false}, {"2001:0:a9fe:a9fe::f7f7:f7f7", false},
      {"2001:0:808:808::80ff:fffe", false}, {"2001:0:808:808::5601:5601", false},
      {"2001:0:808:808::f7f7:f7f7", true}, {"2001:1:7f00:1::80ff:fffe", true},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.address), c.is_public) << c.address;
}

// What can't be judged is refused: a family other than the two IP ones, and a null pointer.
TEST(PublicAddress, RefusesOtherFamilies) {
  sockaddr_storage ss{};
  ss.ss_family = AF_UNIX;
  EXPECT_FALSE(public_address(reinterpret_cast<sockaddr*>(&ss)));
  EXPECT_FALSE(public_address(nullptr));
}

// libcurl ends a transfer when the write callback returns a count other than the one it was given,
// so returning 0 is how the sink stops a download at its cap.
TEST(CappedWrite, KeepsUpToTheCapThenStops) {
  std::string chunk(60, 'a');
  CappedSink s;
  s.cap = 100;
  EXPECT_EQ(capped_write(chunk.data(), 1, 40, &s), 40u);
  EXPECT_EQ(capped_write(chunk.data(), 1, 60, &s), 60u);  // exactly at the cap: complete
  EXPECT_FALSE(s.truncated);
  // The sink is full at 40 + 60 = 100 bytes but not yet truncated; it takes one more byte to prove
  // that the body was longer.
  EXPECT_EQ(capped_write(chunk.data(), 1, 1, &s), 0u);
  EXPECT_TRUE(s.truncated);
  EXPECT_EQ(s.data.size(), 100u);

  CappedSink t;
  t.cap = 100;
  EXPECT_EQ(capped_write(chunk.data(), 6, 10, &t), 60u);  // size times count
  // Only 40 of these 60 bytes fit. They are kept although the call returns 0, so the data is
  // exactly the first 100 bytes.
  EXPECT_EQ(capped_write(chunk.data(), 1, 60, &t), 0u);
  EXPECT_EQ(t.data, std::string(100, 'a'));
  EXPECT_TRUE(t.truncated);

  CappedSink none;  // cap 0 keeps nothing
  EXPECT_EQ(capped_write(chunk.data(), 1, 5, &none), 0u);
  EXPECT_TRUE(none.data.empty());
  EXPECT_TRUE(none.truncated);
}

// The length is size times count, here 2 * 3 = 6, and there is no cap.
TEST(CurlWrite, KeepsEverything) {
  std::string sink;
  char data[] = "abcdef";
  EXPECT_EQ(curl_write(data, 2, 3, &sink), 6u);
  EXPECT_EQ(sink, "abcdef");
}

TEST(HttpFetch, GuardOffFetchesLoopback) {
  peer::Peer p;
  // The arguments after the URL are the request headers, an optional body, the time limit, the cap
  // in bytes and the guard switch.
  auto r = http_fetch(p.url("/bytes/5"), {}, std::nullopt, 10, 1000, false);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "xxxxx");
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(r.final_url, p.url("/bytes/5"));
  EXPECT_FALSE(r.truncated);
}

TEST(HttpFetch, GuardOnRefusesLoopbackAndPrivateNames) {
  peer::Peer p;
  const std::string port = std::to_string(p.port);
  for (const std::string& url : {p.url("/bytes/5"), "http://localhost:" + port + "/bytes/5",
                                 "http://[::1]:" + port + "/", "http://127.1.2.3:" + port + "/"}) {
    auto r = http_fetch(url, {}, std::nullopt, 10, 1000, true);
    EXPECT_EQ(r.error, "Could not connect (private or blocked address).") << url;
    EXPECT_EQ(r.status, 0) << url;
    EXPECT_EQ(r.body, "") << url;
  }
}

TEST(HttpFetch, CapKeepsExactBodiesWholeAndCutsLongerOnes) {
  peer::Peer p;
  auto exact = http_fetch(p.url("/bytes/100"), {}, std::nullopt, 10, 100, false);
  EXPECT_EQ(exact.body.size(), 100u);
  EXPECT_FALSE(exact.truncated);
  EXPECT_EQ(exact.error, "");

  // One byte past the cap is enough to cut. Stopping the transfer early is not reported as an
  // error, so callers must look at truncated to tell a cut body from a whole one.
  auto longer = http_fetch(p.url("/bytes/101"), {}, std::nullopt, 10, 100, false);
  EXPECT_EQ(longer.body, std::string(100, 'x'));
  EXPECT_TRUE(longer.truncated);
  EXPECT_EQ(longer.error, "");
  EXPECT_EQ(longer.status, 200);

  auto big = http_fetch(p.url("/bytes/5000000"), {}, std::nullopt, 10, 1000, false);
  EXPECT_EQ(big.body.size(), 1000u);
  EXPECT_TRUE(big.truncated);
}

// An error is for transfers that gave no answer; a 404 keeps its status and body and leaves error
// empty.
TEST(HttpFetch, ErrorStatusesAreAnswersNotFailures) {
  peer::Peer p;
  auto r = http_fetch(p.url("/status/404"), {}, std::nullopt, 10, 1000, false);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "missing");
  EXPECT_EQ(r.error, "");
}

TEST(HttpFetch, DecodesGzipAndLowerCasesContentType) {
  peer::Peer p;
  auto r = http_fetch(p.url("/gzip"), {}, std::nullopt, 10, 100000, false);
  std::string expected;
  // Ten characters a hundred times make 1000 decoded bytes; the cap of 50 below therefore keeps
  // five repeats.
  for (int i = 0; i < 100; ++i) expected += "hello gzip";
  EXPECT_EQ(r.body, expected);
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  // The cap counts decoded bytes.
  auto capped = http_fetch(p.url("/gzip"), {}, std::nullopt, 10, 50, false);
  EXPECT_EQ(capped.body, expected.substr(0, 50));
  EXPECT_TRUE(capped.truncated);
}

TEST(HttpFetch, PostsTheBodyWithCallerHeaders) {
  peer::Peer p;
  // The explicit length 9 takes in the NUL and the z after the seven characters of JSON. Without
  // it the string would end at the NUL, and the test couldn't show that the body is sent by
  // length.
  auto r = http_fetch(p.url("/echo"), {"Content-Type: application/json", "X-Extra: 1"},
                      std::string("{\"a\":1}\0z", 9), 10, 100000, false);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"method\": \"POST\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"body\": \"{\\\"a\\\":1}\\u0000z\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"x-extra\": \"1\""), std::string::npos);
  EXPECT_NE(r.body.find("\"content-type\": \"application/json\""), std::string::npos);
  EXPECT_NE(r.body.find("ZadavUV/1.0"), std::string::npos);

  // Without a body the method is GET, and a User-Agent given by the caller takes the place of the
  // default one seen above.
  auto get = http_fetch(p.url("/echo"), {"User-Agent: mine"}, std::nullopt, 10, 100000, false);
  EXPECT_NE(get.body.find("\"method\": \"GET\""), std::string::npos);
  EXPECT_NE(get.body.find("\"user-agent\": \"mine\""), std::string::npos) << get.body;
}

TEST(HttpFetch, FollowsRedirectsAndReportsTheFinalUrl) {
  peer::Peer p;
  auto r = http_fetch(p.url("/redirect?to=/bytes/3"), {}, std::nullopt, 10, 1000, false);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "xxx");
  EXPECT_EQ(r.final_url, p.url("/bytes/3"));
}

TEST(HttpFetch, OnlyHttpAndHttpsAreAllowedAlsoOnRedirects) {
  peer::Peer p;
  zt::TempDir dir;
  zt::write_file(dir.file("secret.txt"), "do not read");
  auto ftp = http_fetch("ftp://127.0.0.1:" + std::to_string(p.port) + "/", {}, std::nullopt, 10, 1000, false);
  EXPECT_NE(ftp.error, "");
  EXPECT_EQ(ftp.status, 0);
  auto file = http_fetch("file://" + dir.file("secret.txt"), {}, std::nullopt, 10, 1000, false);
  EXPECT_NE(file.error, "");
  EXPECT_EQ(file.body, "");
  auto redirected = http_fetch(p.url("/redirect?to=file://" + dir.file("secret.txt")), {}, std::nullopt, 10,
                               1000, false);
  EXPECT_NE(redirected.error, "");
  EXPECT_EQ(redirected.body.find("do not read"), std::string::npos);
}

TEST(HttpFetch, TimeLimitEndsASlowAnswer) {
  peer::Peer p;
  auto r = http_fetch(p.url("/slow?s=20"), {}, std::nullopt, 0.5, 1000, false);
  EXPECT_EQ(r.status, 0);
  // Leaving out the first letter accepts both Timeout and timeout.
  EXPECT_NE(r.error.find("imeout"), std::string::npos) << r.error;
}

// With the guard off, a refused connection must carry another message than the guard's, so that
// the two causes stay distinguishable.
TEST(HttpFetch, ClosedPortIsALibcurlErrorWithoutGuard) {
  int port = zt::free_port();
  auto r = http_fetch("http://127.0.0.1:" + std::to_string(port) + "/", {}, std::nullopt, 5, 1000, false);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.error, "");
  EXPECT_NE(r.error, "Could not connect (private or blocked address).");
}

// The guard sits in the open-socket callback, so it judges every connection
// of a transfer, including the one a redirect opens. The first connection is
// let through here (the only peer we may reach is on loopback); the redirect's
// connection must then be refused.
struct FirstThenGuard {
  int calls = 0;
};

// The purpose is tested first, so calls counts IP connections only. The increment happens even
// when the comparison fails, which makes the first connection pass and sends later ones to
// safe_open_socket.
curl_socket_t first_then_guard(void* client, curlsocktype purpose, curl_sockaddr* address) {
  auto* state = static_cast<FirstThenGuard*>(client);
  if (purpose == CURLSOCKTYPE_IPCXN && state->calls++ == 0)
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return safe_open_socket(client, purpose, address);
}

TEST(SafeOpenSocket, RefusesTheConnectionOfARedirect) {
  peer::Peer p;
  // A different host name, so libcurl cannot reuse the first connection.
  std::string target = "http://localhost:" + std::to_string(p.port) + "/bytes/3";
  std::string url = p.url("/redirect?to=" + target);
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  FirstThenGuard state;
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // libcurl doesn't follow redirects by default; without this the redirect's own response would
  // end the transfer and no second socket would be asked for.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, first_then_guard);
  // libcurl keeps just the pointer, so state has to outlive the transfer; the same holds for body
  // below.
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &state);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, curl_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  // A callback that yields no socket makes libcurl report a failed connection.
  EXPECT_EQ(rc, CURLE_COULDNT_CONNECT);
  // At least two, not exactly two: localhost may resolve to both an IPv6 and an IPv4 address, and
  // each attempt asks for a socket.
  EXPECT_GE(state.calls, 2);
  EXPECT_EQ(body.find("xxx"), std::string::npos);
}

}  // namespace
