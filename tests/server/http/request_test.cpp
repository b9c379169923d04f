// The request reader's limits and the static files of web/, over HTTP
// against the real binary.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace {

std::string status_line(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }
std::string body_of(const std::string& raw) {
  size_t e = raw.find("\r\n\r\n");
  return e == std::string::npos ? "" : raw.substr(e + 4);
}

struct WebServer {
  zt::TempDir cwd;
  zt::Server* srv = nullptr;
  WebServer() {
    zt::write_file(cwd.file("web/index.html"), "<h1>home</h1>");
    zt::write_file(cwd.file("web/app.js"), "console.log(1)");
    zt::write_file(cwd.file("web/vendor/lib.js"), "lib()");
    zt::write_file(cwd.file("web/vendor/a/b.js"), "nested()");
    zt::write_file(cwd.file("web/.env"), "SECRET=1");
    zt::write_file(cwd.file("web/x.exe"), "MZ");
    zt::write_file(cwd.file("web/README"), "no extension");
    zt::write_file(cwd.file("secret.txt"), "outside web");
    zt::ServerOptions o;
    o.cwd = cwd.path;
    srv = new zt::Server(o);
  }
  ~WebServer() { delete srv; }
};

TEST(RequestReader, RefusesMalformedAndOversizedRequests) {
  zt::Server srv;
  const struct {
    std::string bytes;
    const char* status;
    const char* body;
  } cases[] = {
      {"GET / HTTP/1.1\r\nX-Long: " + std::string(70000, 'a'), "HTTP/1.1 431 Request Header Fields Too Large",
       "{\"error\":\"Request headers are too large.\"}"},
      {"\r\n\r\n", "HTTP/1.1 400 Bad Request", "{\"error\":\"Invalid request line.\"}"},
      {"GET\r\n\r\n", "HTTP/1.1 400 Bad Request", "{\"error\":\"Invalid request line.\"}"},
      {"POST /api/x HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "{\"error\":\"Invalid Content-Length.\"}"},
      {"POST /api/x HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "{\"error\":\"Invalid Content-Length.\"}"},
      {"POST /api/x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 413 Payload Too Large",
       "{\"error\":\"Request is too large.\"}"},
      {"POST /api/x HTTP/1.1\r\nContent-Length: 12000001\r\n\r\n", "HTTP/1.1 413 Payload Too Large",
       "{\"error\":\"Request is too large.\"}"},
      // Framings that a proxy in front may read otherwise than this server,
      // so that what it takes for one request's body is another request.
      {"POST /api/calc HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request", "{\"error\":\"Send either Content-Length or Transfer-Encoding, not both.\"}"},
      {"POST /api/calc HTTP/1.1\r\nTransfer-Encoding: chunked\r\ncontent-length: 2\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request", "{\"error\":\"Send either Content-Length or Transfer-Encoding, not both.\"}"},
      {"POST /api/calc HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}x",
       "HTTP/1.1 400 Bad Request", "{\"error\":\"Invalid Content-Length.\"}"},
      {"POST /api/calc HTTP/1.1\r\nContent-Length: 3\r\nX-A: 1\r\ncontent-length: 2\r\n\r\n{}x",
       "HTTP/1.1 400 Bad Request", "{\"error\":\"Invalid Content-Length.\"}"},
      {"POST /api/calc HTTP/1.1\r\nX-A: 1\r\n Content-Length: 2\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request", "{\"error\":\"A header may not continue on the next line.\"}"},
      {"POST /api/calc HTTP/1.1\r\nContent-Length: 2\r\nX-A: 1\r\n\tmore\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request", "{\"error\":\"A header may not continue on the next line.\"}"},
      {"GET /api/status HTTP/1.1\r\n Host: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "{\"error\":\"A header may not continue on the next line.\"}"},
      // A carriage return or a zero byte inside a header line: a reader that
      // ends the line there sees a second header, the sender's choice.
      {"GET /api/status HTTP/1.1\r\nX-A: 1\rX-Zolva-Token: t\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "{\"error\":\"A header may not hold a carriage return or a zero byte.\"}"},
      {"GET / HTTP/1.1\r\nX-A: 1\r\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "{\"error\":\"A header may not hold a carriage return or a zero byte.\"}"},
      {std::string("GET /preview/k/p/ HTTP/1.1\r\nX-A: 1\0X-B: 2\r\n\r\n", 45), "HTTP/1.1 400 Bad Request",
       "{\"error\":\"A header may not hold a carriage return or a zero byte.\"}"},
      {"GET /app/k/p/ HTTP/1.1\r\nX-A\r: 1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "{\"error\":\"A header may not hold a carriage return or a zero byte.\"}"},
      {"POST /api/calc HTTP/1.1\r\nContent-Length: 2\r\nCookie: a=1\rb=2\r\n\r\n{}", "HTTP/1.1 400 Bad Request",
       "{\"error\":\"A header may not hold a carriage return or a zero byte.\"}"},
      {std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), "HTTP/1.1 400 Bad Request",
       "{\"error\":\"Invalid request line.\"}"},
  };
  for (const auto& c : cases) {
    std::string raw = zt::http_raw(srv.port, c.bytes, 10000);
    EXPECT_EQ(status_line(raw), c.status) << c.bytes.substr(0, 60);
    EXPECT_EQ(body_of(raw), c.body) << c.bytes.substr(0, 60);
  }
}

TEST(RequestReader, TheSameLengthTwiceIsOneLength) {
  zt::Server srv;
  std::string raw = zt::http_raw(
      srv.port, "POST /api/calc HTTP/1.1\r\nContent-Length: 20\r\nContent-Length: 20\r\n\r\n{\"expression\":\"6*7\"}", 10000);
  EXPECT_EQ(status_line(raw), "HTTP/1.1 200 OK") << raw;
  EXPECT_EQ(body_of(raw), "{\"result\":\"42\"}");
}

// A web page whose name its owner made resolve to 127.0.0.1 (DNS rebinding)
// is the same origin as the server to the browser: it may read every answer
// and send any header. Its requests carry that name as Host, which no local
// use of the server does.
TEST(HostRule, ForeignNamesGet421OnEveryRoute) {
  zt::TempDir cwd;
  zt::write_file(cwd.file("web/index.html"), "<h1>home</h1>");
  zt::ServerOptions o;
  o.cwd = cwd.path;
  o.auth_off = false;  // no password yet: the first one is up for grabs
  zt::Server srv(o);
  const std::string port = std::to_string(srv.port);
  const std::string setup = "{\"password\":\"taken-over\"}";
  auto send_as = [&](const std::string& host, const std::string& method, const std::string& path) {
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nx-zolva-client: 1\r\n";
    if (method == "POST") req += "Content-Length: " + std::to_string(setup.size()) + "\r\n\r\n" + setup;
    else req += "\r\n";
    return zt::http_raw(srv.port, req, 10000);
  };
  for (const std::string& host : std::vector<std::string>{"rebind.example.test:" + port, "rebind.example.test", "localhost.example.test",
                                  "127.0.0.1.example.test:" + port}) {
    for (const char* path : {"/", "/api/status", "/api/auth/state", "/preview/x/p/", "/app/x/p/"}) {
      std::string raw = send_as(host, "GET", path);
      EXPECT_EQ(status_line(raw), "HTTP/1.1 421 Misdirected Request") << host << path;
      EXPECT_EQ(body_of(raw), "This server answers only requests addressed to localhost or an IP address.\n");
    }
    EXPECT_EQ(status_line(send_as(host, "POST", "/api/auth/setup")), "HTTP/1.1 421 Misdirected Request");
  }
  EXPECT_FALSE(zt::file_exists(srv.data_dir + "/.zolva_auth.json")) << "no password was claimed";
  for (const std::string& host : std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port, "LOCALHOST", "[::1]:" + port,
                                  "zolva.localhost:" + port, "10.1.2.3"})
    EXPECT_EQ(status_line(send_as(host, "GET", "/")), "HTTP/1.1 200 OK") << host;
  // Without a Host header (no browser sends that) the request is served.
  EXPECT_EQ(status_line(zt::http_raw(srv.port, "GET / HTTP/1.0\r\n\r\n", 10000)), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(send_as("localhost:" + port, "POST", "/api/auth/setup")), "HTTP/1.1 200 OK");
}

TEST(RequestReader, AnswersAClientThatStopsSendingEarly) {
  zt::Server srv;
  std::string head = zt::http_raw(srv.port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", 10000, true);
  EXPECT_EQ(status_line(head), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(body_of(head), "{\"error\":\"Incomplete HTTP request.\"}");
  std::string body = zt::http_raw(srv.port, "POST /api/x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd", 10000, true);
  EXPECT_EQ(status_line(body), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(body_of(body), "{\"error\":\"Incomplete request body.\"}");
}

TEST(RequestReader, ReadsExactlyContentLengthBytes) {
  zt::Server srv;
  // "12abc" counts as 12; the bytes after the body are ignored. The body is
  // valid JSON only when cut at exactly 12 bytes, so the unknown path's 404
  // (not the reader's 400) proves the cut.
  std::string raw = zt::http_raw(srv.port, "POST /api/nope HTTP/1.1\r\nx-zolva-client: 1\r\nContent-Length: 12abc\r\n\r\n{\"a\":\"1234\"}junk");
  EXPECT_EQ(status_line(raw), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body_of(raw), "{\"error\":\"Not found.\"}");
}

TEST(RequestReader, AcceptsTheLargestBodyAndALargeHeaderBlock) {
  zt::Server srv;
  std::string big = "\"" + std::string(12000000 - 2, 'a') + "\"";
  auto r = srv.post("/api/nope", big);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{\"error\":\"Not found.\"}");
  // The terminator arrives within the data read, so the block is accepted
  // although it is longer than the limit checked while it is missing.
  auto h = srv.get("/api/status", {{"X-Pad", std::string(64900, 'p')}});
  EXPECT_EQ(h.status, 200);
}

TEST(RequestReader, BareLineFeedsEndLinesAndTheHeadAtOnce) {
  zt::Server srv;
  const struct {
    const char* bytes;
    const char* status;
    const char* body;  // "" = not compared
  } cases[] = {
      {"GET /api/status HTTP/1.1\n\n", "HTTP/1.1 200 OK", ""},
      {"GET /api/status HTTP/1.1\nHost: 127.0.0.1\nX-Zolva-Client: t\n\n", "HTTP/1.1 200 OK", ""},
      {"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\n\r\n", "HTTP/1.1 200 OK", ""},
      {"GET /api/status HTTP/1.1\nHost: 127.0.0.1\r\n\n", "HTTP/1.1 200 OK", ""},
      // The body starts right after the empty line: cut at 12 bytes it is
      // valid JSON, so the unknown path's 404 proves where.
      {"POST /api/nope HTTP/1.1\nx-zolva-client: t\nContent-Length: 12\n\n{\"a\":\"1234\"}junk", "HTTP/1.1 404 Not Found",
       "{\"error\":\"Not found.\"}"},
      {"POST /api/nope HTTP/1.1\nx-zolva-client: t\nContent-Length: 12\n\r\n{\"a\":\"1234\"}", "HTTP/1.1 404 Not Found",
       "{\"error\":\"Not found.\"}"},
      {"\n\n", "HTTP/1.1 400 Bad Request", "{\"error\":\"Invalid request line.\"}"},
      {"GET\n\n", "HTTP/1.1 400 Bad Request", "{\"error\":\"Invalid request line.\"}"},
  };
  for (const auto& c : cases) {
    // Without half-close the server sees no end of input: only a head it
    // recognises gets an answer before the client gives up.
    std::string raw = zt::http_raw(srv.port, c.bytes, 5000);
    EXPECT_EQ(status_line(raw), c.status) << c.bytes;
    if (*c.body) {
      EXPECT_EQ(body_of(raw), c.body) << c.bytes;
    }
  }
}

TEST(RequestReader, AHeadEndSplitAcrossPacketsIsFound) {
  zt::Server srv;
  const std::vector<std::vector<std::string>> cases = {
      {"GET /api/status HTTP/1.1\r", "\n", "\r", "\n"},
      {"GET /api/status HTTP/1.1\r\n", "\r\n"},
      {"GET /api/status HTTP/1.1\n", "\n"},
      {"GET /api/status HTTP/1.1\n", "\r", "\n"},
      {"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r", "\n\r\n"},
  };
  for (const auto& pieces : cases) {
    int fd = zt::connect_loopback(srv.port, 5000);
    ASSERT_GE(fd, 0);
    for (const std::string& p : pieces) {
      ASSERT_EQ(send(fd, p.data(), p.size(), MSG_NOSIGNAL), ssize_t(p.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    std::string raw;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(status_line(raw), "HTTP/1.1 200 OK") << pieces.size();
  }
}

TEST(RequestReader, MethodsAreCaseSensitiveAndTheVersionIsOptional) {
  WebServer w;
  std::string no_version = zt::http_raw(w.srv->port, "GET /\r\n\r\n");
  EXPECT_EQ(status_line(no_version), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(no_version), "<h1>home</h1>");
  std::string lower_static = zt::http_raw(w.srv->port, "get /index.html HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(lower_static), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body_of(lower_static), "Not found.");
  // The API router sees "get" and answers as for any method but GET and POST
  // (with the client header, which every method but GET and HEAD needs).
  std::string lower_api = zt::http_raw(w.srv->port, "get /api/status HTTP/1.1\r\nx-zolva-client: 1\r\n\r\n");
  EXPECT_EQ(status_line(lower_api), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body_of(lower_api), "{\"error\":\"Not found.\"}");
}

TEST(StaticFiles, ServesWebFilesWithTheirHeaders) {
  WebServer w;
  auto home = w.srv->get("/");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body, "<h1>home</h1>");
  EXPECT_EQ(home.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(home.headers["referrer-policy"], "no-referrer");

  auto js = w.srv->get("/app.js?v=3");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, "console.log(1)");
  EXPECT_EQ(js.headers["content-type"], "text/javascript; charset=utf-8");
  EXPECT_EQ(js.headers["cache-control"], "no-store");
  EXPECT_EQ(js.headers["x-content-type-options"], "nosniff");

  auto lib = w.srv->get("/vendor/lib.js");
  EXPECT_EQ(lib.status, 200);
  EXPECT_EQ(lib.body, "lib()");
  EXPECT_EQ(lib.headers["cache-control"], "public, max-age=604800, immutable");
  EXPECT_EQ(lib.headers["access-control-allow-origin"], "*");
  EXPECT_EQ(lib.headers["cross-origin-resource-policy"], "cross-origin");
  EXPECT_EQ(lib.headers["content-length"], "5");
}

TEST(StaticFiles, HeadHasNoBody) {
  WebServer w;
  for (const char* path : {"/index.html", "/vendor/lib.js"}) {
    auto r = w.srv->request("HEAD", path, "");
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.headers["content-length"], "0") << path;
    EXPECT_EQ(r.body, "") << path;
  }
}

TEST(StaticFiles, RefusesEverythingOutsideTheServableNames) {
  WebServer w;
  for (const char* path : {"/vendor/a/b.js", "/.env", "/x.exe", "/vendor/", "/README", "/missing.js",
                           "/../secret.txt", "/%2e%2e/secret.txt", "/web/app.js", "/vendor/.hidden.js"}) {
    auto r = w.srv->get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "Not found.") << path;
    EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8") << path;
  }
  auto post = w.srv->post("/index.html", "");
  EXPECT_EQ(post.status, 404);
  EXPECT_EQ(post.body, "Not found.");
  std::string long_name = "/" + std::string(80, 'a') + ".js";
  EXPECT_EQ(w.srv->get(long_name).status, 404);
}

}  // namespace
