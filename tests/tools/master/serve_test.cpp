// The preview server: path, range and content-type rules as functions; the
// real binary over raw sockets (request lines curl would normalise) and curl
// (ranges, HEAD); clients that go away, links out of the folder and a folder
// swapped for one, NUL bytes, control codes in the log, foreign Host names,
// huge unfinished heads, idle connections, slow readers holding every place,
// the floor of pace, Ctrl+C and the background server the site checker
// starts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "runtime/errors.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/hostile_peers.h"
#include "tools/vevazizov_master/site/site.h"
#include "tools/master/serve_running.h"

namespace {

using namespace vevazizov::master_serve;
using zt::CliCase;
using zt::contains;
using zt::exact;

TEST(ServePaths, NormpathAndSplitext) {
  const std::vector<std::pair<std::string, std::string>> norm = {
      {"/a/./b/../c/", "/a/c"}, {"//x", "//x"}, {"///x", "/x"}, {"../a/..", ".."},
      {"/..", "/"},             {"a/../..", ".."}, {"", "."},     {"a/b/", "a/b"},
  };
  for (const auto& [in, want] : norm) EXPECT_EQ(normpath(in), want) << in;
  const std::vector<std::tuple<std::string, std::string, std::string>> ext = {
      {"a/b.c", "a/b", ".c"},  {"x.tar.gz", "x.tar", ".gz"}, {"a.", "a", "."},    {".bashrc", ".bashrc", ""},
      {"..x", "..x", ""},      {"a.b/c", "a.b/c", ""},       {"noext", "noext", ""}, {"", "", ""},
      {"/a/.b.c", "/a/.b", ".c"},
  };
  for (const auto& [in, root, e] : ext) EXPECT_EQ(posix_splitext(in), std::make_pair(root, e)) << in;
  EXPECT_EQ(path_join2("/r/", "x"), "/r/x");
  EXPECT_EQ(path_join2("/r", "/x"), "/r//x");
}

TEST(ServePaths, TranslateStaysInsideTheRoot) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a%20b.html", "/srv/a b.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/srv/etc/passwd"},
      {"/../x", "/srv/x"},
      {"/x.html?v=2#top", "/srv/x.html"},
      {"/%C3%A9.html", "/srv/\xc3\xa9.html"},
      {"/%FF.html", "/srv/\xef\xbf\xbd.html"},
      {"/docs/", "/srv/docs/"},
      {"/a%2Fb", "/srv/a/b"},
      {"/a\\b", "/srv/a\\b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(translate_path("/srv", in), want) << in;
  // Encoded surrogates pass the strict check and stay as bytes.
  EXPECT_EQ(unquote("%ED%A0%80"), "\xed\xa0\x80");
  EXPECT_EQ(unquote("100%"), "100%");
  EXPECT_EQ(unquote("%e9%41"), "\xef\xbf\xbd" "A");
  EXPECT_EQ(urlunsplit_path("//evil/", "a=1"), "////evil/?a=1");
  EXPECT_THROW(urlsplit("web://[a/"), vove::PyErr);
}

TEST(ServeRanges, ParseRangeTable) {
  struct Case {
    std::string header;
    RangeResult::Kind kind;
    int64_t first, last;
  };
  const std::vector<Case> cases = {
      {"bytes=0-99", RangeResult::satisfiable, 0, 99},
      {"bytes=-100", RangeResult::satisfiable, 900, 999},
      {"bytes=900-", RangeResult::satisfiable, 900, 999},
      {"bytes=0-5000", RangeResult::satisfiable, 0, 999},
      {"BYTES= 0 - 9 ", RangeResult::satisfiable, 0, 9},
      {"bytes=1_0-2_0", RangeResult::satisfiable, 10, 20},
      {"bytes=-5000", RangeResult::satisfiable, 0, 999},
      {"bytes=1000-", RangeResult::unsatisfiable, 0, 0},
      {"bytes=10-5", RangeResult::unsatisfiable, 0, 0},
      {"bytes=-0", RangeResult::unsatisfiable, 0, 0},
      {"bytes=0-1,5-6", RangeResult::ignore, 0, 0},
      {"bytes=abc", RangeResult::ignore, 0, 0},
      {"bytes=5", RangeResult::ignore, 0, 0},
      {"items=0-1", RangeResult::ignore, 0, 0},
      {"bytes=-", RangeResult::ignore, 0, 0},
  };
  for (const Case& c : cases) {
    const RangeResult r = parse_range(c.header, 1000);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    if (c.kind == RangeResult::satisfiable) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
  int64_t v = 0;
  EXPECT_TRUE(header_int("99999999999999999999999", v));
  EXPECT_EQ(v, 4000000000000000000LL);
  EXPECT_TRUE(header_int(" -12 ", v));
  EXPECT_EQ(v, -12);
  for (const char* bad : {"", "+", "1__0", "_1", "1_", "1a"}) EXPECT_FALSE(header_int(bad, v)) << bad;
}

TEST(ServeTypes, GuessTypeTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"site/INDEX.HTML", "text/html"},
      {"app.JS", "text/javascript"},
      {"a.js.gz", "application/gzip"},
      {"a.tar.gz", "application/gzip"},
      {"a.GZ", "application/gzip"},
      {"a.Z", "application/octet-stream"},
      {"a.z", "application/octet-stream"},
      {"logo.svgz", "image/svg+xml"},
      {"a.SVGZ", "image/svg+xml"},
      {"a.tgz", "application/x-tar"},
      {"a.taz", "application/x-tar"},
      {"a.tz", "application/x-tar"},
      {"a.tbz2", "application/x-tar"},
      {"a.txz", "application/x-tar"},
      {"app.js.br", "text/javascript"},
      {"a.wav", "audio/wav"},
      {"a.ico", "image/x-icon"},
      {"a.xml", "application/xml"},
      {"a.md", "text/markdown"},
      {"a.csv", "text/csv"},
      {"Makefile", "application/octet-stream"},
      {".htaccess", "application/octet-stream"},
      {"release.2/readme", "application/octet-stream"},
      {"a.", "application/octet-stream"},
      {"movie.webm", "video/webm"},
      {"font.woff2", "font/woff2"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(guess_type(in), want) << in;
}

TEST(ServeLog, EscapesAndDates) {
  EXPECT_EQ(control_escape("a\tb\x1b[31m\\"), "a\\x09b\\x1b[31m\\\\");
  EXPECT_EQ(control_escape("\xc2\x85\xc3\xa9"), "\\x85\xc3\xa9");
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(html_escape_noquote("<b>&\"'"), "&lt;b&gt;&amp;\"'");
  EXPECT_EQ(status_text(299).first, "???");
}

// ---- the real binary ----

struct Site {
  zt::TempDir tmp;
  std::string root = tmp.file("site");
  Site() {
    zt::write_file(root + "/index.html", "<h1>home</h1>\n");
    zt::write_file(root + "/about.html", "about page\n");
    zt::write_file(root + "/a b.html", "spaced\n");
    zt::write_file(root + "/\xc3\xa9.html", "accent\n");
    zt::write_file(root + "/docs/guide.html", "guide\n");
    zt::write_file(root + "/docs.html", "docs twin\n");
    zt::write_file(root + "/404.html", "<p>custom 404</p>\n");
    zt::write_file(root + "/empty.txt", "");
    std::string thousand;
    for (int i = 0; i < 1000; ++i) thousand += static_cast<char>('a' + i % 26);
    zt::write_file(root + "/k.txt", thousand);
    zt::write_file(tmp.file("secret/key.txt"), "top secret\n");
    EXPECT_EQ(symlink(tmp.file("secret").c_str(), (root + "/out").c_str()), 0);
    EXPECT_EQ(symlink((root + "/docs").c_str(), (root + "/inside").c_str()), 0);
  }
};

std::string status_line(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

TEST(ServeBinary, RequestLinesOverRawSockets) {
  Site site;
  Running srv(site.root, {}, site.tmp.file("log"));
  struct Case {
    std::string request;
    // The status line of the answer; "" = no answer at all. Requests refused
    // before a version was accepted are answered as HTTP/0.9: the error page
    // alone, whose message is given here instead.
    std::string status;
  };
  const std::string longline = "GET /" + std::string(65535 - 15, 'a') + " HTTP/1.0\r\n";  // 65536 bytes
  ASSERT_EQ(longline.size(), 65536u);
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\n\r\n", "HTTP/1.0 200 OK"},
      {"POST / HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Unsupported method ('POST')"},
      {"get / HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Unsupported method ('get')"},
      {"POST /\r\n", "Bad HTTP/0.9 request type ('POST')"},
      {"GET / HTTP/2.0\r\n\r\n", "Invalid HTTP version (2.0)"},
      {"GET / HTTP/1\r\n\r\n", "Bad request version ('HTTP/1')"},
      {"GET / HTTP/1.1.1\r\n\r\n", "Bad request version ('HTTP/1.1.1')"},
      {"GET / http/1.1\r\n\r\n", "Bad request version ('http/1.1')"},
      {"GET / HTTP/10000000000.1\r\n\r\n", "Bad request version ('HTTP/10000000000.1')"},
      {"GET / HTTP/00001.0000000001\r\n\r\n", "HTTP/1.0 200 OK"},
      {"GET\r\n\r\n", "Bad request syntax ('GET')"},
      {"GET / x HTTP/1.1\r\n\r\n", "HTTP/1.0 400 Bad request syntax ('GET / x HTTP/1.1')"},
      {"\r\n", ""},
      {"", ""},
      {"GET //docs/guide.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
      {"GET /docs HTTP/1.0\r\n\r\n", "HTTP/1.0 301 Moved Permanently"},
      {"GET /a%20b.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
      {"GET /%C3%A9.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
      {"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found"},
      {"GET /x HTTP/1.0\r\nbad header\r\nignored: yes\r\n\r\n", "HTTP/1.0 404 Not Found"},
      {longline + "\r\n", "HTTP/1.0 404 Not Found"},
      {"G" + longline + "\r\n", "HTTP/1.0 414 URI Too Long"},
      {"GET / HTTP/1.0\r\nX: " + std::string(65531, 'v') + "\r\n\r\n", "HTTP/1.0 200 OK"},
      {"GET / HTTP/1.0\r\nX: " + std::string(65532, 'v') + "\r\n\r\n", "HTTP/1.0 431 Line too long"},
      // Lines each within the limit, 64 KiB in all at most.
      {"GET / HTTP/1.0\r\nX: " + std::string(32763, 'v') + "\r\nY: " + std::string(32763, 'v') + "\r\n\r\n",
       "HTTP/1.0 200 OK"},
      {"GET / HTTP/1.0\r\nX: " + std::string(32763, 'v') + "\r\nY: " + std::string(32764, 'v') + "\r\n\r\n",
       "HTTP/1.0 431 Headers too long"},
  };
  for (const Case& c : cases) {
    const std::string raw = zt::http_raw(srv.port, c.request, 10000, true);
    if (c.status.empty() || c.status.rfind("HTTP/", 0) == 0) {
      EXPECT_EQ(status_line(raw), c.status) << c.request.substr(0, 60);
    } else {
      EXPECT_EQ(raw.rfind("<!DOCTYPE HTML>\n", 0), 0u) << c.request;
      EXPECT_NE(raw.find("<p>Message: " + c.status + ".</p>"), std::string::npos) << c.request;
    }
  }
  std::string h99 = "GET / HTTP/1.0\r\n", h100 = h99;
  for (int i = 0; i < 99; ++i) h99 += "X-" + std::to_string(i) + ": v\r\n";
  h100 = h99 + "X-last: v\r\n";
  EXPECT_EQ(status_line(zt::http_raw(srv.port, h99 + "\r\n", 10000, true)), "HTTP/1.0 200 OK");
  const std::string too_many = zt::http_raw(srv.port, h100 + "\r\n", 10000, true);
  EXPECT_EQ(status_line(too_many), "HTTP/1.0 431 Too many headers");
  EXPECT_NE(too_many.find("<p>Error code explanation: 431 - got more than 100 headers.</p>\n"), std::string::npos);

  // HTTP/0.9 gets the body alone.
  EXPECT_EQ(zt::http_raw(srv.port, "GET /about.html\r\n", 10000, true), "about page\n");
  // The folder redirect keeps the query and nothing else.
  const std::string redirect = zt::http_raw(srv.port, "GET /docs?x=1 HTTP/1.0\r\n\r\n", 10000, true);
  EXPECT_NE(redirect.find("\r\nLocation: /docs/?x=1\r\nContent-Length: 0\r\nCache-Control: no-store\r\n\r\n"),
            std::string::npos);
  // An unbalanced bracket in an absolute-form target: no answer, an exception block.
  EXPECT_EQ(zt::http_raw(srv.port, "GET web://[a/ HTTP/1.0\r\n\r\n", 10000, true), "");
  // The standard error page, whole.
  const std::string missing = zt::http_raw(srv.port, "HEAD /docs/ HTTP/1.0\r\n\r\n", 10000, true);
  EXPECT_EQ(status_line(missing), "HTTP/1.0 404 Not Found");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string log = srv.output();
  EXPECT_NE(log.find("  404 GET /%2e%2e/%2e%2e/etc/passwd\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  501 POST /\n"), std::string::npos);
  EXPECT_EQ(log.find("  200 "), std::string::npos);
  EXPECT_NE(log.find("Exception occurred during processing of request from ('127.0.0.1', "), std::string::npos);
  EXPECT_NE(log.find("\nValueError: Invalid IPv6 URL\n----------------------------------------\n"),
            std::string::npos);
}

TEST(ServeBinary, ErrorPageWithoutCustomPage) {
  zt::TempDir tmp;
  zt::write_file(tmp.file("site/x.txt"), "x");
  Running srv(tmp.file("site"), {"--verbose"}, tmp.file("log"));
  const std::string raw = zt::http_raw(srv.port, "GET /<b>& HTTP/1.0\r\n\r\n", 10000, true);
  const std::string page =
      "<!DOCTYPE HTML>\n<html lang=\"en\">\n    <head>\n        <meta charset=\"utf-8\">\n"
      "        <title>Error response</title>\n    </head>\n    <body>\n        <h1>Error response</h1>\n"
      "        <p>Error code: 404</p>\n        <p>Message: File not found.</p>\n"
      "        <p>Error code explanation: 404 - Nothing matches the given URI.</p>\n    </body>\n</html>\n";
  ASSERT_EQ(status_line(raw), "HTTP/1.0 404 File not found");
  EXPECT_NE(raw.find("\r\nConnection: close\r\nContent-Type: text/html;charset=utf-8\r\nContent-Length: " +
                     std::to_string(page.size()) + "\r\nCache-Control: no-store\r\n\r\n" + page),
            std::string::npos)
      << raw;
  EXPECT_EQ(status_line(zt::http_raw(srv.port, "GET /x.txt HTTP/1.0\r\n\r\n", 10000, true)), "HTTP/1.0 200 OK");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string log = srv.output();
  EXPECT_NE(log.find("Note:   no index.html in this folder, so / will 404\n"), std::string::npos);
  EXPECT_NE(log.find("] code 404, message File not found\n  404 GET /<b>&\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  200 GET /x.txt\n"), std::string::npos);
  EXPECT_EQ(srv.interrupt(), 0);
  const std::string out = srv.output();
  EXPECT_EQ(out.substr(out.size() - 10), "\nStopped.\n") << out;
}

TEST(ServeBinary, RangesAndHeadWithCurl) {
  Site site;
  Running srv(site.root, {}, site.tmp.file("log"));
  const std::string base = "http://127.0.0.1:" + std::to_string(srv.port);
  auto curl = [&](std::vector<std::string> extra, const std::string& path) {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "10"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(base + path);
    return zt::run(argv).out;
  };
  std::string r = curl({"-H", "Range: bytes=0-99"}, "/k.txt");
  EXPECT_EQ(status_line(r), "HTTP/1.0 206 Partial Content");
  EXPECT_NE(r.find("Content-Range: bytes 0-99/1000\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n"),
            std::string::npos);
  EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4).size(), 100u);
  r = curl({"-H", "Range: bytes=-100"}, "/k.txt");
  EXPECT_NE(r.find("Content-Range: bytes 900-999/1000\r\n"), std::string::npos);
  r = curl({"-H", "Range: bytes=1000-"}, "/k.txt");
  EXPECT_EQ(status_line(r), "HTTP/1.0 416 Range Not Satisfiable");
  EXPECT_NE(r.find("Content-Range: bytes */1000\r\nContent-Length: 0\r\nCache-Control: no-store\r\n\r\n"),
            std::string::npos);
  r = curl({"-H", "Range: bytes=0-1,5-6"}, "/k.txt");
  EXPECT_EQ(status_line(r), "HTTP/1.0 200 OK");
  r = curl({"-H", "Range: bytes=0-5"}, "/empty.txt");
  EXPECT_EQ(status_line(r), "HTTP/1.0 200 OK");
  EXPECT_NE(r.find("Content-Length: 0\r\n"), std::string::npos);
  // A trailing slash asks for a folder: no file is served under it.
  r = curl({}, "/k.txt/");
  EXPECT_EQ(status_line(r), "HTTP/1.0 404 Not Found");
  EXPECT_NE(r.find("\r\n\r\n<p>custom 404</p>\n"), std::string::npos);
  // A 404 page is never ranged.
  r = curl({"-H", "Range: bytes=0-1"}, "/nope");
  EXPECT_EQ(status_line(r), "HTTP/1.0 404 Not Found");
  EXPECT_NE(r.find("\r\n\r\n<p>custom 404</p>\n"), std::string::npos);
  // HEAD: the GET head, no body.
  const std::string head = curl({"-I"}, "/k.txt");
  const std::string get = curl({}, "/k.txt");
  EXPECT_NE(head.find("Content-Type: text/plain\r\nContent-Length: 1000\r\nAccept-Ranges: bytes\r\nLast-Modified: "),
            std::string::npos);
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
}

TEST(ServeBinary, FallbacksAndModes) {
  Site site;
  Running both(site.root, {"--spa", "--clean-urls"}, site.tmp.file("log"));
  EXPECT_NE(both.output().find("  Mode:   spa fallback, clean urls\n"), std::string::npos);
  struct Case {
    std::string path, status, body;
  };
  const std::vector<Case> cases = {
      {"/about", "HTTP/1.0 200 OK", "about page\n"},
      {"/about/", "HTTP/1.0 200 OK", "about page\n"},
      {"/app/settings", "HTTP/1.0 200 OK", "<h1>home</h1>\n"},
      {"/app/page.HTML", "HTTP/1.0 200 OK", "<h1>home</h1>\n"},
      {"/logo.png", "HTTP/1.0 404 Not Found", "<p>custom 404</p>\n"},
      {"/inside/guide.html", "HTTP/1.0 200 OK", "guide\n"},
      // Links out of the folder are not followed, whatever mode is on.
      {"/out/key.txt", "HTTP/1.0 404 Not Found", "<p>custom 404</p>\n"},
      // A NUL never reaches a file-system call (it would cut the name short).
      {"/about.html%00.png", "HTTP/1.0 404 Not Found", "<p>custom 404</p>\n"},
  };
  for (const Case& c : cases) {
    const std::string raw = zt::http_raw(both.port, "GET " + c.path + " HTTP/1.0\r\n\r\n", 10000, true);
    EXPECT_EQ(status_line(raw), c.status) << c.path;
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), c.body) << c.path;
  }
  // /docs/ without an index: clean URLs serve its .html twin.
  EXPECT_EQ(zt::http_raw(both.port, "GET /docs/ HTTP/1.0\r\n\r\n", 10000, true).substr(0, 15), "HTTP/1.0 200 OK");
}

TEST(ServeBinary, SurvivesClientsThatGoAway) {
  zt::TempDir tmp;
  std::string big(10 * 1024 * 1024, 'z');
  zt::write_file(tmp.file("site/video.mp4"), big);
  zt::write_file(tmp.file("site/index.html"), "ok");
  Running srv(tmp.file("site"), {}, tmp.file("log"));
  for (int i = 0; i < 8; ++i) {
    const int fd = zt::connect_loopback(srv.port, 5000);
    ASSERT_GE(fd, 0);
    const std::string req =
        std::string("GET /video.mp4 HTTP/1.1\r\n") + (i % 2 ? "Range: bytes=1000-\r\n" : "") + "\r\n";
    ASSERT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    char c;
    ASSERT_EQ(recv(fd, &c, 1, 0), 1);
    close(fd);
  }
  const std::string raw = zt::http_raw(srv.port, "GET / HTTP/1.0\r\n\r\n", 10000, true);
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "ok");
  EXPECT_EQ(waitpid(srv.pid, nullptr, WNOHANG), 0);
}

TEST(ServeBinary, ControlCodesNeverReachTheLog) {
  Site site;
  Running srv(site.root, {}, site.tmp.file("log"));
  zt::http_raw(srv.port, "GET /\x1b[2J\x07x\x9b HTTP/1.0\r\n\r\n", 10000, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string log = srv.output();
  EXPECT_NE(log.find("  404 GET /\\x1b[2J\\x07x\\x9b\n"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

// A page on a foreign name that its owner makes resolve to this computer
// (DNS rebinding) sends that name as its Host: refused, so the page cannot
// read the folder. IP literals, localhost and names under .localhost are this
// computer's own, with or without a port.
TEST(ServeBinary, AnswersOnlyRequestsAddressedToThisComputer) {
  Site site;
  Running srv(site.root, {}, site.tmp.file("log"));
  const std::string port = std::to_string(srv.port);
  const std::string ok = "HTTP/1.0 200 OK", refused = "HTTP/1.0 421 Misdirected Request";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Host: 127.0.0.1:" + port, ok},
      {"Host: 127.0.0.1", ok},
      {"Host: localhost:" + port, ok},
      {"host: LocalHost", ok},
      {"Host: preview.localhost:" + port, ok},
      {"Host: [::1]:" + port, ok},
      {"Host: 192.168.1.20:" + port, ok},  // a phone on the same network (--lan)
      {"Host: rebind.attacker.test:" + port, refused},
      {"Host: localhost.attacker.test", refused},
      {"Host: 127.0.0.1.nip.io", refused},
      {"Host: localhost:80x", refused},
      {"Host: [::1", refused},
      {"Host:", refused},
      // Every Host line counts, not only the first.
      {"Host: 127.0.0.1\r\nHost: rebind.attacker.test", refused},
  };
  for (const auto& [host, status] : cases) {
    const std::string raw = zt::http_raw(srv.port, "GET /index.html HTTP/1.1\r\n" + host + "\r\n\r\n", 10000, true);
    EXPECT_EQ(status_line(raw), status) << host;
    if (status == refused) {
      EXPECT_EQ(raw.find("<h1>home</h1>"), std::string::npos) << host;
    }
  }
  // Before any method check, and HEAD gets the head alone.
  EXPECT_EQ(status_line(zt::http_raw(srv.port, "POST / HTTP/1.1\r\nHost: a.test\r\n\r\n", 10000, true)), refused);
  const std::string head = zt::http_raw(srv.port, "HEAD / HTTP/1.1\r\nHost: a.test\r\n\r\n", 10000, true);
  EXPECT_EQ(status_line(head), refused);
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(srv.output().find("  421 GET /index.html\n"), std::string::npos) << srv.output();
}

// A folder inside the served one keeps changing places with a link to a
// folder outside while clients ask for a file below it, its index page and a
// clean-URL twin: not one answer may carry an outside file.
TEST(ServeBinary, AFolderSwappedForALinkNeverServesOutsideFiles) {
  zt::TempDir tmp;
  const std::string root = tmp.file("site"), outside = tmp.file("outside");
  for (const char* name : {"key.txt", "index.html", "page.html"}) {
    zt::write_file(root + "/sub/" + name, "inside\n");
    zt::write_file(outside + "/" + name, "canary-7f3a\n");
  }
  ASSERT_EQ(symlink(outside.c_str(), (root + "/sub-link").c_str()), 0);
  Running srv(root, {"--clean-urls"}, tmp.file("log"));
  zt::Swapper swapper(root + "/sub", root + "/sub-link");
  std::atomic<int> served{0}, leaked{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 250; ++i)
        for (const char* path : {"/sub/key.txt", "/sub/", "/sub/page"}) {
          const std::string raw =
              zt::http_raw(srv.port, std::string("GET ") + path + " HTTP/1.0\r\n\r\n", 10000, true);
          if (raw.find("canary-7f3a") != std::string::npos)
            ++leaked;
          else if (raw.find("\r\n\r\ninside\n") != std::string::npos)
            ++served;
        }
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(leaked.load(), 0) << "of " << 4 * 250 * 3 << " requests";
  EXPECT_GT(served.load(), 0);
}

// Forty clients each sending six megabytes of header lines, every line and
// their number within the limits, and never the blank line that ends them:
// each is refused once its header block passes 64 KiB, so the server never
// holds their heads.
TEST(ServeBinary, UnfinishedHugeHeadsAreCutShort) {
  if (!zt::kMemoryBoundsHold) GTEST_SKIP() << "memory bounds do not hold under a sanitizer";
  Site site;
  Running srv(site.root, {}, site.tmp.file("log"));
  const long before = zt::peak_rss_mib(srv.pid);
  ASSERT_GT(before, 0);
  std::string head = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 95; ++i) head += "X-" + std::to_string(i) + ": " + std::string(65000, 'h') + "\r\n";
  ASSERT_GT(head.size(), 6000000u);
  std::vector<int> fds(40, -1);
  std::vector<std::thread> clients;
  for (int& fd : fds)
    clients.emplace_back([&] {
      fd = zt::connect_loopback(srv.port, 10000);
      for (size_t off = 0; fd >= 0 && off < head.size();) {
        const ssize_t n = send(fd, head.data() + off, head.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;  // refused and closed
        off += static_cast<size_t>(n);
      }
    });
  for (auto& c : clients) c.join();
  // Each client hears that the server is done with it (its answer, the end
  // of input or a reset), or the server is still reading what they sent.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int fd : fds) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (fd >= 0 && left.count() > 0) poll(&p, 1, static_cast<int>(left.count()));
  }
  EXPECT_LT(zt::peak_rss_mib(srv.pid) - before, 64) << "MiB held for 40 unfinished heads";
  EXPECT_EQ(status_line(zt::http_raw(srv.port, "GET / HTTP/1.0\r\n\r\n", 10000, true)), "HTTP/1.0 200 OK");
  for (int fd : fds)
    if (fd >= 0) close(fd);
}

// A peer that sends part of a request and then nothing is dropped, without an
// answer, once the receive time-out passes; others are served meanwhile.
TEST(ServeBinary, IdleConnectionsAreClosed) {
  Site site;
  Running srv(site.root, {}, site.tmp.file("log"));
  const int fd = zt::connect_loopback(srv.port, 60000);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, "GET / HT", 8, 0), 8);
  EXPECT_EQ(status_line(zt::http_raw(srv.port, "GET / HTTP/1.0\r\n\r\n", 10000, true)), "HTTP/1.0 200 OK");
  const auto t0 = std::chrono::steady_clock::now();
  char buf[16];
  const ssize_t n = recv(fd, buf, sizeof buf, 0);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(n, 0);
  EXPECT_LT(waited, std::chrono::seconds(45));
  close(fd);
}

using zt::SlowReader;

std::string sparse_file(zt::TempDir& tmp, const std::string& rel, off_t size) {
  const std::string path = tmp.file(rel);
  zt::write_file(path, "");
  EXPECT_EQ(truncate(path.c_str(), size), 0);
  return path;
}

// 256 readers, each fetching a 256 MB file and taking 4 KiB of it every two
// seconds, take every place the server has; a new visitor is still answered
// within a few seconds, whether the readers come from one address (the
// per-address cap makes them push out each other) or from sixteen (the
// visitor pushes out the connection that has held its place longest).
TEST(ServeBinary, SlowReadersNeverKeepANewVisitorOut) {
  struct Case {
    std::string name;
    std::vector<std::string> readers_from;  // cycled through
    std::vector<std::string> visitors_from;
  };
  std::vector<std::string> sixteen;
  for (int i = 10; i < 26; ++i) sixteen.push_back("127.0.0." + std::to_string(i));
  const std::vector<Case> cases = {
      {"one address", {"127.0.0.1"}, {"127.0.0.1", "127.0.0.2"}},
      {"sixteen addresses", sixteen, {"127.0.0.2", "127.0.0.10"}},
  };
  for (const Case& c : cases) {
    zt::TempDir tmp;
    sparse_file(tmp, "site/big.bin", 256LL << 20);
    zt::write_file(tmp.file("site/index.html"), "<h1>home</h1>\n");
    Running srv(tmp.file("site"), {}, tmp.file("log"));
    std::vector<std::unique_ptr<SlowReader>> readers;
    for (int i = 0; i < 256; ++i) {
      readers.push_back(std::make_unique<SlowReader>(srv.port, c.readers_from[i % c.readers_from.size()], "/big.bin"));
      ASSERT_GE(readers.back()->fd, 0) << c.name;
    }
    // Each reader's answer has begun (or it was pushed out for a later one).
    const auto begun_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (auto& r : readers)
      while (r->got == 0 && !r->ended && std::chrono::steady_clock::now() < begun_by) {
        pollfd p{r->fd, POLLIN, 0};
        poll(&p, 1, 100);
        r->take(4096);
      }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!done && std::chrono::steady_clock::now() < until) {
        for (auto& r : readers) r->take(4096);
        for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    for (const std::string& from : c.visitors_from) {
      zt::FromAddress source(from);
      const auto t0 = std::chrono::steady_clock::now();
      const std::string raw = zt::http_raw(srv.port, "GET / HTTP/1.0\r\n\r\n", 15000, true);
      const auto waited = std::chrono::steady_clock::now() - t0;
      EXPECT_EQ(status_line(raw), "HTTP/1.0 200 OK") << c.name << ", visitor from " << from;
      EXPECT_LT(waited, std::chrono::seconds(8)) << c.name << ", visitor from " << from;
    }
    done = true;
    trickle.join();
    EXPECT_EQ(waitpid(srv.pid, nullptr, WNOHANG), 0) << c.name;
  }
}

// A response leaves at a floor of pace: a reader taking 4 KiB every two
// seconds is cut off well before the file's end, while one taking up to 64
// KiB a second, slow as it is, keeps its download going.
TEST(ServeBinary, AReaderBelowTheFloorOfPaceIsCutOff) {
  zt::TempDir tmp;
  sparse_file(tmp, "site/big.bin", 256LL << 20);
  Running srv(tmp.file("site"), {}, tmp.file("log"));
  SlowReader slow(srv.port, "", "/big.bin");
  SlowReader steady(srv.port, "", "/big.bin", 65536);
  ASSERT_GE(slow.fd, 0);
  ASSERT_GE(steady.fd, 0);
  const auto t0 = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::steady_clock::now() - t0; };
  for (int tick = 0; elapsed() < std::chrono::seconds(90); ++tick) {
    if (tick % 8 == 0) slow.take(4096);
    steady.take(16384);
    if (slow.ended && elapsed() > std::chrono::seconds(25)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(slow.ended) << "still served after " << slow.got << " bytes";
  EXPECT_LT(slow.got, 4u << 20);
  EXPECT_FALSE(steady.ended) << "cut after " << steady.got << " bytes";
  EXPECT_GT(steady.got, 400u << 10);
}

// --open hands the local address to the desktop's opener (a stand-in here,
// found first on PATH) once the server listens.
TEST(ServeBinary, OpenHandsTheAddressToTheDesktopOpener) {
  Site site;
  const std::string bin = site.tmp.file("bin");
  const std::string opened = site.tmp.file("opened");
  zt::write_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + opened + ".part && mv " + opened +
                                        ".part " + opened + "\n");
  ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
  const std::string log = site.tmp.file("log");
  pid_t pid = zt::start_background(
      {"env", "PATH=" + bin + ":/usr/bin:/bin", zt::server_bin(), "tool", "razeru-vidor/serve", "--port", "0", "--open",
       site.root},
      log, 20000, [&] { return zt::file_exists(opened); }, "serve --open");
  const std::string text = zt::read_file(log);
  const std::string port = std::to_string(std::stoi(text.substr(text.find("127.0.0.1:") + 10)));
  EXPECT_EQ(zt::read_file(opened), "http://127.0.0.1:" + port + "/\n");
  EXPECT_EQ(zt::http(std::stoi(port), "GET", "/").body, "<h1>home</h1>\n");
  zt::stop_background(pid);
}

TEST(ServeCli, RefusalsAndBanner) {
  zt::run_cli_cases({
      CliCase{.name = "not a folder", .args = {"razeru-vidor/serve", "file.txt"}, .files = {{"file.txt", "x"}},
              .out = exact(""),
              .err = exact("serve: not a folder: file.txt\n"), .exit_code = 2},
      CliCase{.name = "missing", .args = {"razeru-vidor/serve", "nope/x"}, .out = exact(""),
              .err = exact("serve: not a folder: nope/x\n"), .exit_code = 2},
      CliCase{.name = "version", .args = {"razeru-vidor/serve", "--version"}, .out = exact("serve 1.0.0\n"),
              .exit_code = 0},
      CliCase{.name = "negative port", .args = {"razeru-vidor/serve", "--port", "-1"},
              .err = exact("razeru-vidor/serve: OverflowError: getsockaddrarg: port must be 0-65535.\n"),
              .exit_code = 1},
      CliCase{.name = "port too big", .args = {"razeru-vidor/serve", "--port", "70000"},
              .err = contains("OverflowError: getsockaddrarg: port must be 0-65535."), .exit_code = 1},
      CliCase{.name = "port not int", .args = {"razeru-vidor/serve", "--port", "x"},
              .err = contains("serve: error: argument --port: invalid int value: 'x'"), .exit_code = 2},
  });
}

TEST(ServeCli, PortSearchSkipsTakenPorts) {
  // Twenty taken ports in a row: the error names the first and the in-use text of the last.
  std::vector<int> fds;
  int base = 0;
  for (int attempt = 0; attempt < 50 && fds.size() < 21; ++attempt) {
    for (int fd : fds) close(fd);
    fds.clear();
    base = zt::free_port();
    for (int p = base; p < base + 21; ++p) {
      std::string err;
      int bound = 0;
      const int fd = bind_listen("127.0.0.1", p, err, bound);
      if (fd < 0) break;
      fds.push_back(fd);
    }
  }
  ASSERT_EQ(fds.size(), 21u);
  close(fds.back());  // base + 20 stays free: one past the candidates
  fds.pop_back();
  zt::TempDir tmp;
  const zt::CmdResult r = zt::run_tool({"razeru-vidor/serve", "--port", std::to_string(base), tmp.path});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "serve: could not bind 127.0.0.1:" + std::to_string(base) + " (port " +
                       std::to_string(base + 19) + " is in use)\n");
  close(fds.front());  // the first candidate is free again: taken ports are skipped silently
  const std::string log = tmp.file("log");
  pid_t pid = zt::start_background(
      {zt::server_bin(), "tool", "razeru-vidor/serve", "--port", std::to_string(base + 1), tmp.path}, log, 20000,
      [&] { return zt::read_file(log).find("Ctrl+C") != std::string::npos; }, "serve");
  EXPECT_NE(zt::read_file(log).find("  Local:  http://127.0.0.1:" + std::to_string(base + 20) + "/\n"),
            std::string::npos)
      << zt::read_file(log);
  zt::stop_background(pid);
  for (size_t i = 1; i < fds.size(); ++i) close(fds[i]);
}

TEST(ServeBackground, StartServesAndStopsQuietly) {
  zt::TempDir tmp;
  zt::write_file(tmp.file("site/index.html"), "bg");
  EXPECT_THROW(start(tmp.file("missing"), false, false, true), vove::PyErr);
  auto handle = start(tmp.file("site"), false, false, true);
  ASSERT_TRUE(handle);
  const int port = std::stoi(handle->url.substr(17));
  EXPECT_EQ(handle->url, "http://127.0.0.1:" + std::to_string(port) + "/");
  const zt::HttpResponse ok = zt::http(port, "GET", "/");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "bg");
  EXPECT_EQ(zt::http(port, "GET", "/missing").status, 404);
  stop(handle);
  EXPECT_EQ(handle->fd, -1);
  stop(handle);  // a second stop does nothing
  EXPECT_LT(zt::connect_loopback(port, 1000), 0);
}

}  // namespace
