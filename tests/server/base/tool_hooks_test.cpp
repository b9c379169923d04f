/*
 * Checks the two HTTP hooks that tools call, by sending real requests to a small peer server that
 * each network test starts for itself. The plain hook appears only where it must refuse: loopback
 * addresses and the offline switch. The extended hook takes a request record built by a helper,
 * has single fields changed, and returns a record whose status, body, headers, error text and
 * failure flags are compared. The last test needs no network: it feeds header lines straight to
 * the parser.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "server/http_peer.h"
#include "runtime/net.h"
#include "server/base/base.h"

namespace {

// Compares the exact function pointer types, so a changed parameter or return type stops the build
// here, even one that would convert silently in a call.
static_assert(std::is_same_v<decltype(&vevazizov_http_plain), vevazizov::HttpHook>);
static_assert(std::is_same_v<decltype(&vevazizov_http_ex), vevazizov::HttpExHook>);

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Returns the first match and compares names case-sensitively. The marker keeps a missing header
// apart from one with an empty value, which the parser does store.
std::string header(const Pairs& headers, const std::string& name) {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return "<absent>";
}

vevazizov::HttpExReq request(const std::string& url) {
  vevazizov::HttpExReq req;
  req.url = url;
  req.max_bytes = 1 << 20;  // a fresh record keeps no body
  return req;
}

TEST(ToolHooks, PlainHookRefusesLoopbackThatTheExtendedHookReaches) {
  peer::Peer p;
  const std::string body = "x";
  // Runs once without a body and once with one, since a null pointer means no body. The cast gives
  // both list elements the same type; a bare nullptr beside &body would not compile.
  for (const std::string* b : {static_cast<const std::string*>(nullptr), &body}) {
    auto plain = vevazizov_http_plain(p.url("/bytes/5"), {}, 10, b);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.body, "");
    EXPECT_EQ(plain.error, "Could not connect (private or blocked address).");
  }
  auto ex = vevazizov_http_ex(request(p.url("/bytes/5")));
  EXPECT_EQ(ex.status, 200);
  EXPECT_EQ(ex.body, "xxxxx");
  EXPECT_EQ(ex.error, "");
  EXPECT_EQ(ex.final_url, p.url("/bytes/5"));
  EXPECT_EQ(header(ex.headers, "Content-Type"), "text/plain");
}

// A request that asks for public addresses alone is judged on the address
// it connects to, so loopback is refused, by name and as a literal, with a
// flag of its own.
TEST(ToolHooks, PublicOnlyRefusesLoopbackWithItsFlag) {
  peer::Peer p;
  const std::string by_name = "http://localhost:" + std::to_string(p.port) + "/bytes/5";
  for (const std::string& url : {p.url("/bytes/5"), by_name}) {
    auto req = request(url);
    req.public_only = true;
    auto r = vevazizov_http_ex(req);
    EXPECT_EQ(r.status, 0) << url;
    EXPECT_EQ(r.body, "") << url;
    // A refused address raises both flags: blocked gives the reason, connect_error the general
    // kind of failure.
    EXPECT_TRUE(r.blocked && r.connect_error) << url;
    EXPECT_EQ(r.error, "Could not connect (private or blocked address).") << url;
  }
}

// The offline switch holds in the hooks themselves, for tools that call them
// without asking first: nothing is sent, to an address or to a name.
TEST(ToolHooks, OfflineSwitchStopsBothHooks) {
  peer::Peer p;
  // The destructor clears the variable however the test ends; left set, it would turn the network
  // off for later tests in this process.
  struct Offline {
    Offline() { setenv("ZOLVA_TOOL_OFFLINE", "1", 1); }
    ~Offline() { unsetenv("ZOLVA_TOOL_OFFLINE"); }
  } offline;
  for (const std::string& url : {p.url("/bytes/5"), "http://localhost:" + std::to_string(p.port) + "/bytes/5"}) {
    auto plain = vevazizov_http_plain(url, {}, 10, nullptr);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.error, "network is off (ZOLVA_TOOL_OFFLINE=1)");
    auto ex = vevazizov_http_ex(request(url));
    EXPECT_EQ(ex.status, 0);
    EXPECT_EQ(ex.body, "");
    EXPECT_EQ(ex.error, "network is off (ZOLVA_TOOL_OFFLINE=1)");
    // Being offline is told by the error text alone and is not reported as a transport failure.
    EXPECT_FALSE(ex.dns_error || ex.connect_error || ex.timed_out || ex.cert_error || ex.blocked);
  }
}

TEST(ToolHooks, MethodsAndBodies) {
  peer::Peer p;
  struct Case {
    std::string method;
    bool has_body;
    std::string expected_method;
  };
  // DELETE comes with and without a body, so the method alone cannot decide whether a body is
  // sent; has_body does.
  const Case cases[] = {
      {"POST", true, "POST"}, {"DELETE", true, "DELETE"}, {"PUT", true, "PUT"},
      {"GET", false, "GET"}, {"DELETE", false, "DELETE"},
  };
  for (const auto& c : cases) {
    auto req = request(p.url("/echo"));
    req.method = c.method;
    req.has_body = c.has_body;
    req.body = c.has_body ? "payload" : "";
    req.headers = {"Content-Type: text/plain", "X-Tool: yes"};
    auto r = vevazizov_http_ex(req);
    EXPECT_EQ(r.status, 200) << c.method;
    // The peer answers with the request as it arrived, written as JSON, so these are plain text
    // searches and depend on its spacing.
    EXPECT_NE(r.body.find("\"method\": \"" + c.expected_method + "\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(std::string("\"body\": \"") + (c.has_body ? "payload" : "") + "\""),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("\"x-tool\": \"yes\""), std::string::npos) << r.body;
  }
}

TEST(ToolHooks, HeadReturnsStatusAndHeadersWithoutBody) {
  peer::Peer p;
  auto req = request(p.url("/bytes/50"));
  req.method = "HEAD";
  req.max_bytes = 1000;
  auto r = vevazizov_http_ex(req);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.error, "");
  // The header announces 50 bytes that never follow a HEAD request, and that must not count as an
  // error.
  EXPECT_EQ(header(r.headers, "Content-Length"), "50");
}

TEST(ToolHooks, BodyCapKeepsOneByteMoreAndZeroKeepsNone) {
  peer::Peer p;
  struct Case {
    uint64_t cap;
    size_t body_size;
    size_t expected;
  };
  // The expected size is the smaller of cap + 1 and the body size, except that cap 0 keeps
  // nothing. Cap 10 on 50 bytes gives 11, so a result longer than the cap shows that the body was
  // cut. UINT64_MAX guards the addition: cap + 1 would wrap to 0 and lose the body. The 5000000
  // byte case shows that stopping early is no error.
  const Case cases[] = {
      {10, 50, 11}, {49, 50, 50}, {50, 50, 50}, {51, 50, 50}, {1, 50, 2}, {UINT64_MAX, 50, 50},
      {0, 50, 0}, {0, 0, 0}, {100, 5000000, 101},
  };
  for (const auto& c : cases) {
    auto req = request(p.url("/bytes/" + std::to_string(c.body_size)));
    req.max_bytes = c.cap;
    auto r = vevazizov_http_ex(req);
    EXPECT_EQ(r.status, 200) << c.cap;
    EXPECT_EQ(r.error, "") << c.cap;
    EXPECT_EQ(r.body, std::string(c.expected, 'x')) << "cap " << c.cap << " body " << c.body_size;
    EXPECT_EQ(header(r.headers, "Content-Length"), std::to_string(c.body_size));
  }
}

TEST(ToolHooks, RedirectsKeepOnlyTheLastResponsesHeaders) {
  peer::Peer p;
  auto follow = vevazizov_http_ex(request(p.url("/redirect?to=/headers")));
  EXPECT_EQ(follow.status, 200);
  EXPECT_EQ(follow.body, "ok");
  EXPECT_EQ(follow.final_url, p.url("/headers"));
  EXPECT_EQ(header(follow.headers, "X-First"), "<absent>");
  EXPECT_EQ(header(follow.headers, "X-Second"), "2");
  // Trailing spaces of a value survive.
  EXPECT_EQ(header(follow.headers, "X-Test"), "a b  ");

  auto req = request(p.url("/redirect?to=/headers"));
  req.follow_redirects = false;
  auto stay = vevazizov_http_ex(req);
  EXPECT_EQ(stay.status, 302);
  EXPECT_EQ(stay.body, "moved");
  EXPECT_EQ(header(stay.headers, "X-First"), "1");
  EXPECT_EQ(header(stay.headers, "Location"), "/headers");
}

TEST(ToolHooks, TooManyRedirectsKeepsTheLastStatusWithoutError) {
  peer::Peer p;
  // Eleven hops: one more than the hook follows.
  std::string url = "/bytes/1";
  // Each round escapes the whole URL and wraps it in another redirect. "/" becomes "%2F", then
  // "%252F" in the next round, because "%" is escaped too, so each hop's decoding takes off one
  // layer.
  for (int i = 0; i < 11; ++i) {
    std::string escaped;
    for (char c : url) {
      if (c == '/' || c == '?' || c == '=' || c == '%' || c == '&') {
        // Room for "%", two hex digits and the terminating zero.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
        escaped += buf;
      } else {
        escaped += c;
      }
    }
    url = "/redirect?to=" + escaped;
  }
  auto r = vevazizov_http_ex(request(p.url(url)));
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.error, "");
  EXPECT_FALSE(r.dns_error || r.connect_error || r.timed_out || r.cert_error);
}

TEST(ToolHooks, TransportFailuresSetTheirFlag) {
  peer::Peer p;
  auto slow = request(p.url("/slow?s=20"));
  slow.timeout = 0.5;  // fractions of a second count: milliseconds, not whole seconds
  auto t = vevazizov_http_ex(slow);
  EXPECT_EQ(t.status, 0);
  EXPECT_TRUE(t.timed_out);
  EXPECT_FALSE(t.connect_error || t.dns_error || t.cert_error);
  EXPECT_NE(t.error, "");

  auto closed = vevazizov_http_ex(request("http://127.0.0.1:" + std::to_string(zt::free_port()) + "/"));
  EXPECT_EQ(closed.status, 0);
  EXPECT_TRUE(closed.connect_error);
  EXPECT_FALSE(closed.timed_out || closed.dns_error || closed.cert_error);
  EXPECT_NE(closed.error, "");

  // The port belongs to the running peer, so the failure comes from the scheme and sets an error
  // text but none of these flags.
  auto ftp = vevazizov_http_ex(request("ftp://127.0.0.1:" + std::to_string(p.port) + "/"));
  EXPECT_EQ(ftp.status, 0);
  EXPECT_NE(ftp.error, "");
  EXPECT_FALSE(ftp.dns_error || ftp.connect_error || ftp.timed_out || ftp.cert_error);
}

TEST(ToolHooks, CertificateCheckingAndItsSwitch) {
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed";
  // This peer speaks HTTPS with a certificate that does not verify; the same URL works once
  // insecure is set.
  peer::Peer p(true);
  auto checked = vevazizov_http_ex(request(p.url("/bytes/3")));
  EXPECT_EQ(checked.status, 0);
  EXPECT_TRUE(checked.cert_error) << checked.error;
  EXPECT_FALSE(checked.connect_error || checked.timed_out || checked.dns_error);

  auto req = request(p.url("/bytes/3"));
  req.insecure = true;
  auto loose = vevazizov_http_ex(req);
  EXPECT_EQ(loose.status, 200);
  EXPECT_EQ(loose.body, "xxx");
  EXPECT_EQ(loose.error, "");
}

TEST(ToolHooks, HeaderLineParsing) {
  Pairs pairs;
  // Calls the parser the way libcurl calls a header callback: data, size 1, byte count, user
  // pointer. The result must equal the byte count, here 20 with the line end, since libcurl takes
  // a different number as a failure.
  auto feed = [&](std::string line) { return vevazizov_header_line(line.data(), 1, line.size(), &pairs); };
  EXPECT_EQ(feed("HTTP/1.1 301 Moved\r\n"), 20u);
  feed("Location: /x\r\n");
  feed("HTTP/1.1 200 OK\r\n");  // a new response: the old headers go
  feed("X-Test:   a b  \r\n");
  feed("X-Tab:\t\tv\r\n");
  feed("Odd Name : keeps: colons\r\n");
  feed("Empty:\r\n");
  feed("no colon here\r\n");
  feed("\r\n");
  // Names are cut at the first colon and kept as they are, even with a space before it. Blanks and
  // tabs before a value go, those after it stay. Lines without a colon add nothing.
  const Pairs expected = {{"X-Test", "a b  "}, {"X-Tab", "v"}, {"Odd Name ", "keeps: colons"}, {"Empty", ""}};
  EXPECT_EQ(pairs, expected);
  // A status line without a reason phrase clears the list as well.
  feed("HTTP/2 200\r\n");
  EXPECT_TRUE(pairs.empty());
}

}  // namespace
