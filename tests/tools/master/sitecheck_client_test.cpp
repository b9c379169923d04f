// The site checker's HTTP client against a scripted misbehaving server on
// loopback: status lines, header limits, chunked and cut bodies, stalls and
// slow drips, the retry, redirect loops and chains, and the refusal of
// private addresses once a check started on a public site.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "tools/master/rough_server.h"
#include "tools/vevazizov_master/site/site.h"

namespace {

using namespace vevazizov::master_sitecheck;

TEST(SitecheckClient, ResponsesAndBodies) {
  Rough srv;
  Fetcher f;
  f.timeout = 1;
  struct Case {
    std::string path;
    int64_t status;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/ok", 200, "hello", ""},
      {"/continue", 200, "ok", ""},
      {"/h99", 200, "", ""},
      {"/h100", 0, "", "got more than 100 headers"},
      {"/chunked", 200, "hello0123456789", ""},
      {"/badchunk", 200, "", "invalid literal for int() with base 16: 'zz\\r\\n'"},
      {"/cutchunk", 200, "", "IncompleteRead(5 bytes read)"},
      {"/gzipchunked", 200, "5\r\nhello\r\n0\r\n\r\n", ""},
      {"/short", 200, "1234", ""},
      {"/stall", 200, "", "timed out after 1s"},
      {"/silent", 0, "", "timed out after 1s"},
      {"/gone", 404, "", ""},
      {"/nocontent", 204, "", ""},
      {"/http2", 0, "", "HTTP/2"},
      {"/icy", 0, "", "ICY 200 OK\r\n"},
      {"/uri", 200, "hello", ""},
  };
  for (const Case& c : cases) {
    const Result r = f.once(srv.url(c.path), "GET", 1000);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.error, c.error) << c.path;
  }
  const Result ok = f.fetch(srv.url("/ok#top"), "GET", 1000);
  EXPECT_EQ(ok.content_type, "text/html");
  EXPECT_EQ(ok.charset, "utf-8");
  EXPECT_TRUE(ok.has_size);
  EXPECT_EQ(ok.size, 5);
  EXPECT_EQ(ok.url, srv.url("/ok#top"));
  EXPECT_EQ(ok.final_url, srv.url("/ok#top"));
  EXPECT_EQ(ok.describe(), "HTTP 200");

  const Result gone = f.fetch(srv.url("/gone"), "GET", 1000);
  EXPECT_EQ(gone.content_type, "");
  EXPECT_EQ(gone.headers.at("content-type"), "text/html");
  EXPECT_EQ(gone.describe(), "HTTP 404");

  // Cut at the limit: the size comes from Content-Length, or stays unknown.
  Result big = f.once(srv.url("/big"), "GET", 5);
  EXPECT_EQ(big.body, "abcde");
  EXPECT_EQ(big.size, 12);
  big = f.once(srv.url("/nolength"), "GET", 5);
  EXPECT_EQ(big.body, "abcde");
  EXPECT_FALSE(big.has_size);
  big = f.once(srv.url("/nolength"), "GET", 12);
  EXPECT_EQ(big.size, 12);

  const Result two = f.once(srv.url("/two-types"), "GET", 10);
  EXPECT_EQ(two.content_type, "text/css");
  EXPECT_EQ(two.charset, "latin-1");
  EXPECT_EQ(two.headers.at("content-type"), "text/html");

  const Result fold = f.once(srv.url("/fold"), "GET", 10);
  EXPECT_EQ(fold.headers.at("x-a"), "1 2");
  EXPECT_EQ(fold.headers.at("location"), "/x  ");
  EXPECT_EQ(fold.headers.count("name"), 0u);
  EXPECT_EQ(fold.headers.at("name "), "v");
}

TEST(SitecheckClient, RequestLineAndHeaders) {
  Rough srv;
  Fetcher f;
  const Result r = f.once("HTTP://127.0.0.1:" + std::to_string(srv.port) + "/echo?q=1#frag", "GET", 10000,
                          {{"Range", "bytes=0-10"}});
  EXPECT_EQ(r.body,
            "GET /echo?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv.port) +
                "\r\nUser-Agent: sitecheck/1.0.0 (+https://zolva.dev/sitecheck)\r\nAccept-Encoding: identity\r\n"
                "Accept: text/html,application/xhtml+xml,*/*;q=0.8\r\nRange: bytes=0-10\r\nConnection: close\r\n\r\n");
}

TEST(SitecheckClient, RetriesRedirectsAndLoops) {
  Rough srv;
  Fetcher f;
  f.timeout = 2;
  const Result flaky = f.fetch(srv.url("/flaky"), "GET", 100);
  EXPECT_EQ(flaky.status, 200);
  EXPECT_EQ(flaky.body, "up");
  EXPECT_EQ(f.requests.load(), 2);

  const Result loop = f.fetch(srv.url("/loopA"), "GET", 100);
  EXPECT_EQ(loop.status, 302);
  EXPECT_EQ(loop.error, "");
  EXPECT_EQ(loop.final_url, srv.url("/loopA"));
  EXPECT_EQ(f.requests.load(), 3);

  const Result chain = f.fetch(srv.url("/chain/0"), "GET", 100);
  EXPECT_EQ(chain.status, 301);
  EXPECT_EQ(chain.final_url, srv.url("/chain/10"));

  const Result mail = f.fetch(srv.url("/mailto"), "GET", 100);
  EXPECT_EQ(mail.status, 302);
  EXPECT_EQ(mail.final_url, "mailto:a@example.com");

  const Result spaced = f.fetch(srv.url("/space"), "HEAD", 100);
  EXPECT_EQ(spaced.status, 200);
  EXPECT_EQ(spaced.final_url, srv.url("/echo?a%20b%C3%A9"));

  // A closed port is retried once; an unparsable URL as well.
  const int closed = zt::free_port();
  const int64_t before = f.requests.load();
  const Result refused = f.fetch("http://127.0.0.1:" + std::to_string(closed) + "/", "GET", 100);
  EXPECT_EQ(refused.error, "connection refused (is the server running?)");
  EXPECT_EQ(f.requests.load(), before + 2);
  const Result https = f.fetch("https://example.invalid/", "GET", 100);
  EXPECT_EQ(https.error, "https needs the Z.O.L.V.A AI engine (run this helper through zolva-server tool)");
  EXPECT_EQ(f.requests.load(), before + 4);
}

TEST(SitecheckClient, UrlsThatCannotBeFetched) {
  Fetcher f;
  struct Case {
    std::string url, error;
  };
  const std::vector<Case> cases = {
      {"http:/x", "no host given"},
      {"mailto:a@b", "no host given"},
      {"ftp://host/x", "unknown url type: ftp"},
      {"nocolon", "unknown url type: 'nocolon'"},
      {"http://host:123456/", "nonnumeric port: '123456'"},
      {"http://host:8a/", "nonnumeric port: '8a'"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.once(c.url, "GET", 10).error, c.error) << c.url;
  const Target t = target_of("http://[::1]:8080/a?b#c");
  EXPECT_EQ(t.host, "::1");
  EXPECT_EQ(t.port, 8080);
  EXPECT_EQ(t.selector, "/a?b");
  EXPECT_EQ(target_of("http://h:/").port, 80);
  EXPECT_EQ(content_type_of("a/b/c"), "text/plain");
  EXPECT_EQ(content_type_of("nothing"), "text/plain");
  EXPECT_EQ(charset_of("text/html; charset=\"ut\\\"f\""), "ut\"f");
  EXPECT_EQ(charset_of("text/html; charset=\xc3\xa9"), "");
  EXPECT_EQ(py_g(2.5), "2.5");
  EXPECT_EQ(py_g(10), "10");
}

// A slow-drip server cannot hold one attempt beyond thirty time-outs.
TEST(SitecheckClient, AttemptsHaveAnOverallDeadline) {
  Rough srv;
  Fetcher f;
  // Each read waits at most 1 s and the body drips a byte every 50 ms for
  // 45 s, so only the attempt's overall deadline (30 reads' worth) ends it.
  // A shorter wait trips on a loaded machine's stalls (the drip's sender is
  // descheduled for half a second now and then).
  f.timeout = 1;
  const auto t0 = std::chrono::steady_clock::now();
  const Result r = f.once(srv.url("/drip"), "GET", 1000000);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.error, "timed out after 30s");
  EXPECT_LT(took, 44);
}

// Once a check started on a public site, loopback and private addresses are
// never contacted, on any hop, and such a refusal is not retried.
TEST(SitecheckClient, PrivateAddressesAreBlockedForPublicSites) {
  Rough srv;
  Fetcher f;
  f.block_private = true;
  const Result r = f.fetch(srv.url("/ok"), "GET", 100);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "blocked: local or private address");
  EXPECT_EQ(f.requests.load(), 1);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  for (uint32_t ip : {0x7F000001u, 0x0A000001u, 0xAC100001u, 0xC0A80101u, 0xA9FE0101u, 0x00000000u}) {
    a.sin_addr.s_addr = htonl(ip);
    EXPECT_FALSE(vove::public_address(reinterpret_cast<sockaddr*>(&a))) << ip;
  }
  a.sin_addr.s_addr = htonl(0xCB007107u);  // 203.0.113.7
  EXPECT_TRUE(vove::public_address(reinterpret_cast<sockaddr*>(&a)));
  sockaddr_in6 b{};
  b.sin6_family = AF_INET6;
  b.sin6_addr.s6_addr[15] = 1;  // ::1
  EXPECT_FALSE(vove::public_address(reinterpret_cast<sockaddr*>(&b)));
  b.sin6_addr.s6_addr[0] = 0xFD;
  EXPECT_FALSE(vove::public_address(reinterpret_cast<sockaddr*>(&b)));
  b.sin6_addr.s6_addr[0] = 0x20;
  EXPECT_TRUE(vove::public_address(reinterpret_cast<sockaddr*>(&b)));
  // The start URL the user typed may name a private host (an intranet
  // site); only its first hop is spared, never a redirect from it.
  f.start_url = srv.url("/ok");
  EXPECT_EQ(f.fetch(srv.url("/ok"), "GET", 100).status, 200);
  f.start_url = srv.url("/uri");
  EXPECT_EQ(f.fetch(srv.url("/uri"), "GET", 100).error, "blocked: local or private address");
  f.start_url.clear();
  // Without the guard the same server answers.
  f.block_private = false;
  EXPECT_EQ(f.fetch(srv.url("/ok"), "GET", 100).status, 200);
}

}  // namespace
