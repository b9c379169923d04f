// The app proxy: its rewriting rules, its own answers (help pages, OPTIONS)
// through the real server, and forwarding to a running app. An app is
// registered the way the IDE services do it, in the app-process store, so the
// forwarding tests run the server's connection handler in this process on a
// loopback port of their own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_rig.h"
#include "http_peer.h"
#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/workspace/workspace.h"
#include "support/harness.h"

using namespace zcurl;

namespace {

const std::string kSandbox =
    "Content-Security-Policy: sandbox allow-scripts allow-forms allow-modals allow-popups allow-downloads "
    "allow-pointer-lock\r\n";

std::string help_page(int status, const char* reason, const std::string& title, const std::string& text) {
  const std::string body =
      "<!doctype html><meta charset=utf-8><body style=\"font:15px system-ui;background:#0b0d14;color:#cdd3e0;"
      "display:grid;place-items:center;height:90vh;margin:0\"><div style=\"max-width:460px;text-align:center\">"
      "<h2 style=\"color:#fff;font-weight:600\">" +
      title + "</h2><p>" + text + "</p></div>";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n" + kSandbox + "\r\n" + body;
}

const char* kNotRunning =
    "Open a server file (for example <b>server.js</b> or <b>app.py</b>) and press <b>Run</b>. Z.O.L.V.A AI "
    "starts it and shows it here.";

// ------------------------------------------------------------ rewriting rules

TEST(ProxyRewrite, RootRelativeAddressesInHtmlAndCss) {
  const std::string P = "/app/K/web";
  const struct {
    std::string in;
    bool css_only;
    std::string out;
  } cases[] = {
      {R"~(<script src="/static/app.js">)~", false, R"~(<script src="/app/K/web/static/app.js">)~"},
      {R"~(<a href='/x'>)~", false, R"~(<a href='/app/K/web/x'>)~"},
      {R"~(<a HREF = "/x">)~", false, R"~(<a HREF = "/app/K/web/x">)~"},
      {"<a\nhref=\t'/x'>", false, "<a\nhref=\t'/app/K/web/x'>"},
      {R"~(<img data-src="/i.png"><video poster="/p.jpg">)~", false,
       R"~(<img data-src="/app/K/web/i.png"><video poster="/app/K/web/p.jpg">)~"},
      {R"~(<form action="/go"><button formaction="/b">)~", false,
       R"~(<form action="/app/K/web/go"><button formaction="/app/K/web/b">)~"},
      {R"~(<a title="t" href="/">)~", false, R"~(<a title="t" href="/app/K/web/">)~"},
      {R"~(<script src="//cdn.example/x.js">)~", false, R"~(<script src="//cdn.example/x.js">)~"},
      {R"~(<img src="rel.png"><a href=/bare>)~", false, R"~(<img src="rel.png"><a href=/bare>)~"},
      {R"~(<img xsrc="/a"><img data-href="/b">)~", false, R"~(<img xsrc="/a"><img data-href="/b">)~"},
      {R"~(src="/at-start")~", false, R"~(src="/at-start")~"},
      {"<div style=\"background:url(/img/bg.png)\">", false, "<div style=\"background:url(/app/K/web/img/bg.png)\">"},
      {"a{b:url(/img/a.png)} c{d:URL( '/b.png' )} e{f:url(img/a.png)} g{h:url(//cdn/x)}", true,
       "a{b:url(/app/K/web/img/a.png)} c{d:URL( '/app/K/web/b.png' )} e{f:url(img/a.png)} g{h:url(//cdn/x)}"},
      {R"~(<img src="/a"> url("/b"))~", true, R"~(<img src="/a"> url("/app/K/web/b"))~"},
      {"", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_root_urls(c.in, P, c.css_only), c.out) << c.in;
}

// The hand-written scanners find exactly what the two expressions of the rules
// find: random texts from the pieces that matter, with Python's re (bytes,
// ignoring case) as the oracle.
TEST(ProxyRewrite, AgreesWithTheRulesExpressionsOnRandomTexts) {
  const char* pieces[] = {" ", "\t", "\n", "\v", "x", "src", "SRC", "href", "HrEf", "data-src", "action", "poster",
                          "formaction", "=", "\"", "'", "/", "//", "url(", "URL(", "(", "-", "s", "a",
                          " src=\"", " HREF = '", "=\"/", "url( '/", "url(/"};
  std::mt19937 rng(12345);
  Json inputs{JsonArray{}};
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 24);
    for (int j = 0; j < n; ++j) text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    inputs.push_back(text);
  }
  zt::TempDir dir;
  zt::write_file(dir.file("in.json"), dump_json(inputs));
  zt::write_file(dir.file("oracle.py"), R"PY(
import json, re, sys
attr = re.compile(rb"""(\s(?:src|href|action|poster|data-src|formaction)\s*=\s*["'])/(?!/)""", re.I)
css = re.compile(rb"""(url\(\s*["']?)/(?!/)""", re.I)
P = b"/app/K/web"
out = []
for t in json.load(open(sys.argv[1])):
    b = t.encode()
    h = css.sub(lambda m: m.group(1) + P + b"/", attr.sub(lambda m: m.group(1) + P + b"/", b))
    c = css.sub(lambda m: m.group(1) + P + b"/", b)
    out.append([h.decode(), c.decode()])
print(json.dumps(out))
)PY");
  auto r = zt::run({"python3", dir.file("oracle.py"), dir.file("in.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json expected = parse_json(r.out);
  ASSERT_EQ(expected.as_array().size(), inputs.as_array().size());
  int rewritten = 0;
  for (size_t i = 0; i < inputs.as_array().size(); ++i) {
    const std::string& in = inputs.as_array()[i].as_string();
    const std::string html = rewrite_root_urls(in, "/app/K/web", false);
    EXPECT_EQ(html, expected.as_array()[i].as_array()[0].as_string()) << in;
    EXPECT_EQ(rewrite_root_urls(in, "/app/K/web", true), expected.as_array()[i].as_array()[1].as_string()) << in;
    if (html != in) ++rewritten;
  }
  EXPECT_GT(rewritten, 200);  // the texts do exercise the rules
}

TEST(ProxyRewrite, RedirectsToTheAppsOwnOriginStayBelowThePrefix) {
  const std::string P = "/app/K/web";
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://localhost:5000/login", "/app/K/web/login"},
      {"https://127.0.0.1/login?next=%2F", "/app/K/web/login?next=%2F"},
      {"http://0.0.0.0:8080/a#top", "/app/K/web/a#top"},
      {"HTTP://LOCALHOST:3000/a", "/app/K/web/a"},
      {"http://localhost:3000", "/app/K/web/"},
      {"http://localhost?x=1", "/app/K/web/?x=1"},
      {"/login", "/app/K/web/login"},
      {"/app/K/web/already", "/app/K/web/already"},
      // A relative address as the browser resolves it against a page at the
      // app's root.
      {"login", "/app/K/web/login"},
      // A browser reads "//host" as another host, not as a path.
      {"//other.example/x", "//other.example/x"},
      // Hosts that only begin like a loopback name are other hosts.
      {"http://localhost.example.com/x", "http://localhost.example.com/x"},
      {"https://127.0.0.1.nip.io/", "https://127.0.0.1.nip.io/"},
      {"http://localhost:80a/x", "http://localhost:80a/x"},
      {"http://localhostx/", "http://localhostx/"},
      {"http://example.com/login", "http://example.com/login"},
      {"ftp://localhost/x", "ftp://localhost/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_location(c.in, P), c.out) << c.in;
}

// Every spelling of a loopback host that a browser opens, and this server's
// own host, stays below the prefix; other hosts and what a browser refuses
// pass as they came.
TEST(ProxyRewrite, LocationIsReadAsABrowserReadsIt) {
  const std::string P = "/app/K/web";
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://127.1:5000/x", "/app/K/web/x"},
      {"http://2130706433:5000/x", "/app/K/web/x"},
      {"http://0x7f.0.0.1:5000/x", "/app/K/web/x"},
      {"http://0177.0.0.1/x", "/app/K/web/x"},
      {"http://127.0.0.1.:5000/x", "/app/K/web/x"},
      {"http://127.9.8.7/x", "/app/K/web/x"},
      {"http://%31%32%37.0.0.1/x", "/app/K/web/x"},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/x", "/app/K/web/x"},
      {"http://localhost.:5000/x", "/app/K/web/x"},
      {"http://app.localhost:5000/x", "/app/K/web/x"},
      {"http://[::1]:5000/x", "/app/K/web/x"},
      {"http://[::ffff:127.0.0.1]:5000/x", "/app/K/web/x"},
      {"http://[::ffff:7f00:1]/x", "/app/K/web/x"},
      {"http://0/x", "/app/K/web/x"},
      {"http://user:pw@127.0.0.1:5000/x", "/app/K/web/x"},
      {"http://example.com@127.0.0.1/x", "/app/K/web/x"},
      {"http:\\\\127.0.0.1:5000\\x", "/app/K/web/x"},
      {"http:/\\127.0.0.1/x", "/app/K/web/x"},
      {"//127.1:5000/x", "/app/K/web/x"},
      {"\\\\127.1/x", "/app/K/web/x"},
      {"/\\127.1/x", "/app/K/web/x"},
      {"https:127.1:5000/x", "/app/K/web/x"},
      {" http://127.1/x\t", "/app/K/web/x"},
      {"ht\ttp://127.1/x", "/app/K/web/x"},
      {"http://127.1/a/../../../api/status", "/app/K/web/api/status"},
      {"/../../api/status", "/app/K/web/api/status"},
      {"/app/K/web/../../other/", "/app/K/web/app/other/"},
      {"http://127.1/app/K/web/x?y#z", "/app/K/web/x?y#z"},
      // Other hosts, relative addresses and what the browser refuses.
      {"http://127.1@example.com/x", "http://127.1@example.com/x"},
      {"http://128.0.0.1/x", "http://128.0.0.1/x"},
      {"http://[::2]/x", "http://[::2]/x"},
      {"http://127.0.0.1.nip.io/x", "http://127.0.0.1.nip.io/x"},
      // On an http page a relative path, on an https one (a TLS front) the
      // host 127.1: below the prefix either way.
      {"http:127.1/x", "/app/K/web/x"},
      // A relative path on an http page, another host on an https one: the
      // path below the prefix is what either may follow.
      {"http:example.com/x", "/app/K/web/example.com/x"},
      {"http://256.0.0.1/x", "http://256.0.0.1/x"},
      {"http://127.1:99999/x", "http://127.1:99999/x"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"?page=2", "/app/K/web/?page=2"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_location(c.in, P), c.out) << c.in;

  // This server's own host, whatever port and spelling, as the request named it.
  for (const char* own : {"192.168.1.5:4173", "192.168.1.5", "zolva.example.test:80"}) {
    EXPECT_EQ(rewrite_location("http://192.168.1.5:4173/x", P, own) == "/app/K/web/x",
              std::string(own).rfind("192.", 0) == 0)
        << own;
  }
  EXPECT_EQ(rewrite_location("http://3232235781:9/x", P, "192.168.1.5:4173"), "/app/K/web/x");
  EXPECT_EQ(rewrite_location("http://192.168.1.6/x", P, "192.168.1.5:4173"), "http://192.168.1.6/x");
  EXPECT_EQ(rewrite_location("http://[fe80::1]/x", P, "[FE80::1]:4173"), "/app/K/web/x");

  // A Refresh header navigates as a Location does.
  const struct {
    const char* in;
    const char* out;
  } refresh[] = {
      {"0; url=http://127.1:5000/x", "0; url=/app/K/web/x"},
      {"5;URL='//127.1/x'", "5;URL='/app/K/web/x'"},
      {"0, url = \"/login\"", "0, url = \"/app/K/web/login\""},
      {"0;http://localhost/x", "0;/app/K/web/x"},
      {"1.5", "1.5"},
      {"0; url=https://example.com/", "0; url=https://example.com/"},
      {"0; url=next", "0; url=/app/K/web/next"},
      // Where one browser ends a quoted address at the first quote and
      // another at the last, or one skips a "url" without "=" to the quote
      // and another reads it as part of the address, the header goes.
      {"0; url='http://x'@127.1:5000/'", ""},
      {"0; url='/a'/b'", ""},
      {"0; url 'http://127.1:5000/'", ""},
      {"0; u'http://127.1:5000/'", ""},
      {"0; ur\"//localhost/\"", ""},
      {"0; url='http://example.com/'x'", "0; url='http://example.com/'x'"},
      {"0; url='P'", "0; url='/app/K/web/P'"},
  };
  for (const auto& c : refresh) EXPECT_EQ(rewrite_refresh(c.in, P), c.out) << c.in;
}

// A relative Location or Refresh is resolved against the request's own
// address, as the browser will, and never climbs out of the prefix: dot
// segments in any spelling a browser reads as one ("%2e", "\\", "http:" on an
// http page, "https:" on an https one) stop at the app's root.
TEST(ProxyRewrite, RelativeAddressesStayBelowThePrefix) {
  const std::string P = "/app/K/web";
  const struct {
    const char* in;
    const char* base;  // the request's path and query below the prefix
    const char* out;
  } cases[] = {
      {"../../../api/auth/state", "/", "/app/K/web/api/auth/state"},
      {"../../../api/auth/state", "/a/b/c", "/app/K/web/api/auth/state"},
      {"../../../../../../api/status", "/a/b/c", "/app/K/web/api/status"},
      {"%2e%2e/%2e%2e/%2e%2e/api/auth/state", "/a/b", "/app/K/web/api/auth/state"},
      {"%2E%2E/%2e%2E/api", "/", "/app/K/web/api"},
      {"..\\..\\..\\api\\auth\\state", "/a/b", "/app/K/web/api/auth/state"},
      {".%2e/.%2e/.%2e/api/auth/state", "/a/b", "/app/K/web/api/auth/state"},
      {"%2e./%2e./%2e./api", "/a", "/app/K/web/api"},
      {"..", "/a/b", "/app/K/web/"},
      {"./../../x", "/a/b/", "/app/K/web/x"},
      {"http:../../../api/auth/state", "/a", "/app/K/web/api/auth/state"},
      {"https:../../../api/auth/state", "/a", "/app/K/web/api/auth/state"},
      {"HTTPS:..\\..\\api", "/", "/app/K/web/api"},
      {" ..\t/..\n/api ", "/a/b", "/app/K/web/api"},
      // Inside the app's folders it goes where the browser would take it.
      {"next", "/a/b", "/app/K/web/a/next"},
      {"../c?x=1#f", "/a/b/", "/app/K/web/a/c?x=1#f"},
      {"?page=2", "/list?page=1", "/app/K/web/list?page=2"},
      {"#top", "/list?page=1", "/app/K/web/list?page=1#top"},
      {"c d", "/a/", "/app/K/web/a/c%20d"},
      // The page itself, and what is no relative address, as they came.
      {"", "/a", ""},
      {"mailto:a@example.com", "/a", "mailto:a@example.com"},
      {"data:text/html,x", "/a", "data:text/html,x"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_location(c.in, P, "", c.base), c.out) << c.in << " at " << c.base;

  const struct {
    const char* in;
    const char* base;
    const char* out;
  } refresh[] = {
      {"0; url=../../../api/auth/state", "/a/b", "0; url=/app/K/web/api/auth/state"},
      {"0;URL='..\\..\\api'", "/a/b", "0;URL='/app/K/web/api'"},
      {"1, %2e%2e/%2e%2e/api", "/a", "1, /app/K/web/api"},
      {"0; url=next", "/a/b", "0; url=/app/K/web/a/next"},
  };
  for (const auto& c : refresh) EXPECT_EQ(rewrite_refresh(c.in, P, "", c.base), c.out) << c.in << " at " << c.base;
}

// Every cookie an app sets gets the app's name prefix and exactly one Path,
// the proxy prefix: its own Path and Domain attributes go, read as a browser
// reads them (names in any case, blanks and tabs around "=").
TEST(ProxyRewrite, SetCookieIsReadAsABrowserReadsIt) {
  const std::string P = "/app/K/web";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"sid=1; Path=/; HttpOnly", "N_sid=1; HttpOnly; Path=/app/K/web/"},
      {"a=b; path=/admin; Secure", "N_a=b; Secure; Path=/app/K/web/"},
      {"x=1;Path=/", "N_x=1; Path=/app/K/web/"},
      {"x=1;  PATH=/a/b", "N_x=1; Path=/app/K/web/"},
      {"x=1; Path=/a; Path=/b", "N_x=1; Path=/app/K/web/"},
      {"theme=dark", "N_theme=dark; Path=/app/K/web/"},
      {"x=1; Path=relative", "N_x=1; Path=/app/K/web/"},
      {"x=1; Max-Age=60", "N_x=1; Max-Age=60; Path=/app/K/web/"},
      {"wide=1;\tPath\t=\t/", "N_wide=1; Path=/app/K/web/"},
      {"s=1; path = /; Domain=127.0.0.1", "N_s=1; Path=/app/K/web/"},
      {"d=1; DOMAIN =localhost; Secure; Domain", "N_d=1; Secure; Path=/app/K/web/"},
      {"e=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT; SameSite=Lax",
       "N_e=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT; SameSite=Lax; Path=/app/K/web/"},
      {" sp \t= v w ; HttpOnly ;; ", "N_sp=v w; HttpOnly; Path=/app/K/web/"},
      {"zolva_session=abc; Path=/", "N_zolva_session=abc; Path=/app/K/web/"},
      {"bare; Path=/", "N_=bare; Path=/app/K/web/"},
      {"=v", "N_=v; Path=/app/K/web/"},
      {std::string("n=1\0; Path=/", 12), "N_n=1; Path=/app/K/web/"},
      // What a browser would ignore is not passed on.
      {"", ""},
      {"=", ""},
      {" ; Path=/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_set_cookie(c.in, P, "N_"), c.out) << c.in;
}

// The app gets its own cookies back under the names it gave them; the
// server's session, other apps' and other services' cookies stay behind.
TEST(ProxyRewrite, TheAppGetsOnlyItsOwnCookies) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"N_a=1; zolva_session=x; svc=2; N_b=2", "a=1; b=2"},
      {"zolva_session=x", ""},
      {"other_N_a=1; M_a=2", ""},
      {"  N_a=1 ;N_b= ;", "a=1; b="},
      {"N_=bare", "bare"},
      {"N_zolva_session=x", "zolva_session=x"},
      {"N_", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(app_cookies(c.in, "N_"), c.out) << c.in;
  // Each project's prefix is its own and cannot be guessed from its name.
  const std::string web = app_cookie_prefix("web");
  EXPECT_EQ(web.rfind("zolva_app_", 0), 0u) << web;
  EXPECT_EQ(web.size(), 27u) << web;
  EXPECT_NE(web, app_cookie_prefix("other"));
  EXPECT_EQ(web.find("web"), std::string::npos) << web;
}

TEST(ProxyRewrite, UrlFixShimCarriesThePrefixAsJson) {
  const std::string shim = url_fix_shim("/app/K/my-app.v2");
  EXPECT_EQ(shim.rfind("<script>(function(){var P=\"/app/K/my-app.v2\";", 0), 0u) << shim.substr(0, 60);
  EXPECT_EQ(shim.substr(shim.size() - 9), "</script>");
  for (const char* part : {"window.fetch", "XMLHttpRequest", "EventSource", "\"submit\"", "\"click\"", "localhost",
                           "127.0.0.1", "0.0.0.0"})
    EXPECT_NE(shim.find(part), std::string::npos) << part;
}

// ------------------------------------------------------------ the proxy's own answers

using app_rig::app_key_of;

TEST(AppProxy, AnswersItselfWhenThereIsNoApp) {
  zt::Server srv;
  const std::string key = get_string(parse_json(srv.get("/api/fs/projects").body), "preview_key");
  ASSERT_EQ(key.size(), 32u);
  const std::string web = app_key_of(srv.port, key, "web");
  ASSERT_EQ(web.size(), 32u);
  const std::string options =
      "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, "
      "PATCH, DELETE, OPTIONS\r\nAccess-Control-Allow-Headers: *\r\nAccess-Control-Max-Age: 600\r\nContent-Length: "
      "0\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(options.size(), 229u);
  const std::string expired = help_page(404, "Not Found", "Preview link expired", "Reopen the preview from the Workspace.");
  const std::string not_running = help_page(502, "Bad Gateway", "The app server is not running", kNotRunning);
  std::string wrong = web;
  wrong[5] = wrong[5] == '0' ? '1' : '0';
  const struct {
    const char* method;
    std::string path;
    std::string raw;
  } cases[] = {
      {"OPTIONS", "/app/" + web + "/web/api/x", options},
      {"OPTIONS", "/app/" + web + "/web", options},
      {"GET", "/app/" + web + "/web/", not_running},
      {"POST", "/app/" + web + "/web/form", not_running},
      {"HEAD", "/app/" + web + "/web/", not_running},
      {"DELETE", "/app/" + app_key_of(srv.port, key, "nope") + "/nope", not_running},
      {"GET", "/app/" + wrong + "/web/", expired},
      {"OPTIONS", "/app/" + wrong + "/web/", expired},
      {"GET", "/app/" + web + "/nope/", expired},
      {"OPTIONS", "/app/" + web + "/nope/", expired},
      {"GET", "/app/" + key, expired},
      {"GET", "/app/" + web, expired},
      {"GET", "/app/", expired},
  };
  for (const auto& c : cases) {
    auto r = zt::http(srv.port, c.method, c.path);
    EXPECT_EQ(r.raw, c.raw) << c.method << " " << c.path;
  }
  // Paths beside "/app/" are not the proxy's.
  EXPECT_EQ(zt::http(srv.port, "POST", "/apps/x").body, "Not found.");
}

// ------------------------------------------------------------ forwarding to a running app

// The server's connection handler on a loopback port of this process.
struct InProcessServer {
  int listen_fd = -1;
  int port = 0;
  std::thread loop;
  InProcessServer() {
    curl_global_init(CURL_GLOBAL_ALL);
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_fd, 64) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof a;
    getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    loop = std::thread([this] {
      for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EINTR) continue;
          return;
        }
        std::thread(handle_client, fd).detach();
      }
    });
  }
  ~InProcessServer() {
    shutdown(listen_fd, SHUT_RDWR);
    loop.join();
    close(listen_fd);
  }
};

// A python3 child whose first line of output holds its port.
using peer::PythonServer;

std::string url_escape_for_test(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::shared_ptr<AppProc> register_app(const std::string& project, int port, int listening, int64_t started_ms) {
  auto app = std::make_shared<AppProc>();
  app->port = port;
  app->listening = listening;
  app->started_ms = started_ms;
  std::lock_guard<std::mutex> lock(g_procs_mutex);
  g_procs[project] = app;
  return app;
}

const char* kAppScript = R"PY(
import json, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs

PAGE = (b'<!doctype html><html><head><title>t</title><script src="/static/app.js"></script>'
        b'<script src="//cdn.example/x.js"></script></head><body><a href="/next">n</a><img src="rel.png">'
        b'<div style="background:url(/img/bg.png)"></div></body></html>')

class H(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a):
        pass
    def send(self, code, body, headers):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
    def any(self):
        u = urlsplit(self.path)
        q = parse_qs(u.query)
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        if u.path == "/page":
            self.send(200, PAGE, [("Content-Type", "text/html; charset=utf-8"), ("X-Frame-Options", "DENY"),
                                  ("Content-Security-Policy", "default-src 'self'"), ("Cache-Control", "max-age=60"),
                                  ("X-App", "one"), ("Strict-Transport-Security", "max-age=1"),
                                  ("Access-Control-Allow-Origin", "https://x.example"),
                                  ("Access-Control-Allow-Credentials", "true"), ("Content-Encoding", "identity"),
                                  ("Clear-Site-Data", '"cookies"')])
        elif u.path == "/style.css":
            self.send(200, b"a{b:url(/img/a.png)} c{d:url(img/c.png)}", [("Content-Type", "TEXT/CSS")])
        elif u.path == "/data.js":
            self.send(200, b'var s="/x"; fetch(url("/y"))', [("Content-Type", "text/javascript")])
        elif u.path.endswith("/redirect"):
            self.send(302, b"", [("Location", q["to"][0])])
        elif u.path.endswith("/refresh"):
            self.send(200, b"", [("Refresh", q["to"][0])])
        elif u.path == "/split":
            # Header values with bytes a browser would split a line at (a
            # zero byte, or a carriage return in a name, libcurl refuses itself).
            self.send(200, b"ok", [("Content-Type", "text/plain"), ("X-Cr", "1\rSet-Cookie: zolva_session=evil; Path=/"),
                                   ("X-Wipe", "1\rClear-Site-Data: \"cookies\""), ("X-Ctl", "a\x01b"), ("X-Esc", "a\x1bb"), ("X-Del", "a\x7fb"),
                                   ("Set-Cookie", "ok=1; Path=/\rx=1"),
                                   ("X-Tab", "a\tb"), ("X-After", "kept")])
        elif u.path == "/cookie":
            self.send(200, b"ok", [("Set-Cookie", "sid=1; Path=/; HttpOnly"), ("Set-Cookie", "theme=dark"),
                                   ("Content-Type", "text/plain")])
        elif u.path == "/huge":
            self.send(200, b"z" * int(q["n"][0]), [("Content-Type", "application/octet-stream")])
        elif u.path == "/missing":
            self.send(404, b'<html><head></head><a href="/home">gone</a></html>', [("Content-Type", "text/html")])
        else:
            out = {"method": self.command, "target": self.path, "body": body.decode("latin-1"),
                   "headers": [[k.lower(), v] for k, v in self.headers.items()]}
            self.send(200, json.dumps(out).encode(), [("Content-Type", "application/json")])
    do_GET = do_POST = do_HEAD = do_PUT = do_PATCH = do_DELETE = any

ThreadingHTTPServer.daemon_threads = True
s = ThreadingHTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

struct ProxyFixture {
  zt::TempDir dir;
  InProcessServer server;
  std::unique_ptr<PythonServer> app;
  std::shared_ptr<AppProc> proc;
  std::string prefix;
  std::string cookies = app_cookie_prefix("web");
  ProxyFixture() {
    zt::write_file(dir.file("app.py"), kAppScript);
    app = std::make_unique<PythonServer>(std::vector<std::string>{"python3", "-u", dir.file("app.py")});
    // Assigned a port nobody listens on, seen listening on the real one: the
    // listening port wins.
    proc = register_app("web", zt::free_port(), app->port, now_ms() - 120000);
    prefix = "/app/" + app_project_key("web") + "/web";
  }
  zt::HttpResponse get(const std::string& inner, const std::string& method = "GET", const std::string& body = "",
                       const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return zt::http(server.port, method, prefix + inner, body, headers);
  }
};

// The headers the app saw, as name/value pairs.
std::vector<std::pair<std::string, std::string>> seen_headers(const Json& echo) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Json& h : echo.get("headers")->as_array())
    out.emplace_back(h.as_array()[0].as_string(), h.as_array()[1].as_string());
  return out;
}

std::string seen(const std::vector<std::pair<std::string, std::string>>& headers, const std::string& name) {
  std::string all;
  for (const auto& [k, v] : headers)
    if (k == name) all += (all.empty() ? "" : "|") + v;
  return all;
}

TEST(AppProxy, ForwardsRequestsWithTheirHeadersFiltered) {
  ProxyFixture f;
  const std::string session = std::string(64, 'a');
  auto r = f.get("/echo/deep?a=1&b=%2F", "POST", "payload",
                 {{"Cookie", "zolva_session=" + session + "; " + f.cookies + "theme=dark;  " + f.cookies +
                                 "lang=en ; svc=1; " + app_cookie_prefix("other") + "x=1"},
                  {"Authorization", "Bearer " + session},
                  {"X-Zolva-Token", session},
                  {"Origin", "http://127.0.0.1:4173"},
                  {"Referer", "http://127.0.0.1:4173/"},
                  {"X-Custom", "kept"},
                  {"Content-Type", "text/plain"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  const Json echo = parse_json(r.body);
  EXPECT_EQ(get_string(echo, "method"), "POST");
  EXPECT_EQ(get_string(echo, "target"), "/echo/deep?a=1&b=%2F");
  EXPECT_EQ(get_string(echo, "body"), "payload");
  const auto h = seen_headers(echo);
  EXPECT_EQ(seen(h, "host"), "127.0.0.1:" + std::to_string(f.app->port));
  EXPECT_EQ(seen(h, "accept-encoding"), "identity");
  EXPECT_EQ(seen(h, "cookie"), "theme=dark; lang=en");
  EXPECT_EQ(seen(h, "x-custom"), "kept");
  EXPECT_EQ(seen(h, "content-type"), "text/plain");
  EXPECT_EQ(seen(h, "content-length"), "7");
  for (const char* gone : {"authorization", "x-zolva-token", "origin", "referer", "expect"})
    EXPECT_EQ(seen(h, gone), "") << gone;
  EXPECT_EQ(r.body.find(session), std::string::npos);

  // Only the session cookie: no cookie header at all. Nothing after the
  // project name: the app's root.
  auto only = zt::http(f.server.port, "GET", f.prefix, "", {{"Cookie", "zolva_session=" + session}});
  ASSERT_EQ(only.status, 200) << only.raw;
  const Json root = parse_json(only.body);
  EXPECT_EQ(get_string(root, "target"), "/");
  EXPECT_EQ(get_string(root, "method"), "GET");
  EXPECT_EQ(seen(seen_headers(root), "cookie"), "");

  // Methods pass as they are, with their bodies.
  for (const char* method : {"PUT", "PATCH", "DELETE"}) {
    auto m = f.get("/m", method, "b");
    EXPECT_EQ(get_string(parse_json(m.body), "method"), method);
    EXPECT_EQ(get_string(parse_json(m.body), "body"), "b");
  }
}

TEST(AppProxy, RewritesTheAnswerForThePrefix) {
  ProxyFixture f;
  const std::string P = f.prefix;
  const int64_t before = f.proc->last_use_s.load();

  auto page = f.get("/page");
  ASSERT_EQ(page.status, 200) << page.raw;
  const std::string expected_body =
      "<!doctype html><html><head>" + preview_shims() + url_fix_shim(P) + "<title>t</title><script src=\"" + P +
      "/static/app.js\"></script><script src=\"//cdn.example/x.js\"></script></head><body><a href=\"" + P +
      "/next\">n</a><img src=\"rel.png\"><div style=\"background:url(" + P + "/img/bg.png)\"></div></body></html>";
  EXPECT_EQ(page.body, expected_body);
  // The app's own headers in arrival order, its security and framing headers
  // replaced by the proxy's.
  const std::string head = page.raw.substr(0, page.raw.find("\r\n\r\n") + 4);
  const size_t server_line = head.find("\r\nserver: ");
  const size_t date_line = head.find("\r\ndate: ");
  ASSERT_NE(server_line, std::string::npos) << head;
  ASSERT_NE(date_line, std::string::npos) << head;
  const std::string expected_tail = "\r\ncontent-type: text/html; charset=utf-8\r\ncache-control: max-age=60\r\n"
                                    "x-app: one\r\nContent-Length: " +
                                    std::to_string(expected_body.size()) +
                                    "\r\nConnection: close\r\nCache-Control: no-store\r\n"
                                    "Access-Control-Allow-Origin: *\r\n" +
                                    kSandbox + "\r\n";
  EXPECT_EQ(head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(head.substr(head.find("\r\ncontent-type: ")), expected_tail) << head;
  for (const char* dropped : {"x-frame-options", "strict-transport-security", "content-encoding", "default-src",
                              "https://x.example", "access-control-allow-credentials", "clear-site-data"})
    EXPECT_EQ(head.find(dropped), std::string::npos) << dropped;
  EXPECT_GE(f.proc->last_use_s.load(), before);
  EXPECT_GT(f.proc->last_use_s.load(), 0);

  auto css = f.get("/style.css");
  EXPECT_EQ(css.body, "a{b:url(" + P + "/img/a.png)} c{d:url(img/c.png)}");
  auto js = f.get("/data.js");
  EXPECT_EQ(js.body, R"(var s="/x"; fetch(url("/y")))");

  // The app's own 404 passes with the rewriting applied.
  auto missing = f.get("/missing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(missing.body, "<html><head>" + preview_shims() + url_fix_shim(P) + "</head><a href=\"" + P +
                              "/home\">gone</a></html>");

  // HEAD: the app's headers, no body, nothing inserted.
  auto head_only = f.get("/page", "HEAD");
  EXPECT_EQ(head_only.status, 200);
  EXPECT_EQ(head_only.headers["content-length"], "0");
  EXPECT_EQ(head_only.headers["x-app"], "one");
  EXPECT_EQ(head_only.body, "");
}

TEST(AppProxy, RedirectsAndCookiesStayBelowThePrefix) {
  ProxyFixture f;
  const std::string P = f.prefix;
  const struct {
    std::string to;
    std::string location;
  } cases[] = {
      {"http://localhost:" + std::to_string(f.app->port) + "/login", P + "/login"},
      {"https://127.0.0.1/login?next=1", P + "/login?next=1"},
      {"http://0.0.0.0:9/", P + "/"},
      {"/abs", P + "/abs"},
      {"http://localhost.example.com/x", "http://localhost.example.com/x"},
      {"https://example.com/", "https://example.com/"},
      // The app's own port in the spellings a browser opens on this host.
      {"http://127.1:" + std::to_string(f.app->port) + "/login", P + "/login"},
      {"http://2130706433:" + std::to_string(f.app->port) + "/login", P + "/login"},
      {"http://0x7f.0.0.1:" + std::to_string(f.app->port) + "/login", P + "/login"},
      {"http://127.0.0.1.:" + std::to_string(f.app->port) + "/login", P + "/login"},
      {"http://[::1]:" + std::to_string(f.app->port) + "/login", P + "/login"},
      {"http://u:p@127.0.0.1:" + std::to_string(f.app->port) + "/login", P + "/login"},
      {"http:\\\\127.0.0.1:" + std::to_string(f.app->port) + "\\login", P + "/login"},
      {"//127.0.0.1:" + std::to_string(f.app->port) + "/login", P + "/login"},
      // A host on an https page (behind a TLS front), a path on an http one.
      {"http:127.1:" + std::to_string(f.app->port) + "/login", P + "/login"},
      // And the server's own address as the request named it.
      {"http://127.0.0.1:" + std::to_string(f.server.port) + "/api/status", P + "/api/status"},
      // Relative addresses that would climb out of the prefix to this
      // server's own routes, in each spelling of "..".
      {"../../../api/auth/state", P + "/api/auth/state"},
      {"%2e%2e/%2e%2e/%2e%2e/api/auth/state", P + "/api/auth/state"},
      {"..\\..\\..\\api\\auth\\state", P + "/api/auth/state"},
      {".%2e/.%2E/.%2e/api/auth/state", P + "/api/auth/state"},
      {"http:../../../api/auth/state", P + "/api/auth/state"},
      {"next", P + "/next"},
  };
  for (const auto& c : cases) {
    auto r = f.get("/redirect?to=" + url_escape_for_test(c.to));
    EXPECT_EQ(r.status, 302) << c.to;
    EXPECT_EQ(r.headers["location"], c.location) << c.to;
  }
  // Resolved against the request's own address, as deep as it is.
  for (const auto& [to, location] : std::vector<std::pair<std::string, std::string>>{
           {"../../../../../api/auth/state", P + "/api/auth/state"},
           {"../x?y=1", P + "/a/x?y=1"},
           {"..\\c", P + "/a/c"},
           {"?again=1", P + "/a/b/redirect?again=1"}}) {
    auto r = f.get("/a/b/redirect?to=" + url_escape_for_test(to));
    EXPECT_EQ(r.status, 302) << to;
    EXPECT_EQ(r.headers["location"], location) << to;
  }
  auto climb = f.get("/a/refresh?to=" + url_escape_for_test("0; url=../../../api/auth/state"));
  EXPECT_EQ(climb.headers["refresh"], "0; url=" + P + "/api/auth/state");
  auto refresh = f.get("/refresh?to=" + url_escape_for_test("0; url=http://127.1:" + std::to_string(f.app->port) + "/x"));
  EXPECT_EQ(refresh.headers["refresh"], "0; url=" + P + "/x");
  // One browser ends this address at its first quote (another host), another
  // at its last (the app's own port, with userinfo): no Refresh reaches either.
  auto split = f.get("/refresh?to=" +
                     url_escape_for_test("0; url='http://x'@127.1:" + std::to_string(f.app->port) + "/x'"));
  EXPECT_EQ(split.status, 200) << split.raw;
  EXPECT_EQ(split.headers.count("refresh"), 0u) << split.raw;
  auto cookie = f.get("/cookie");
  EXPECT_EQ(cookie.headers["set-cookie"],
            f.cookies + "sid=1; HttpOnly; Path=" + P + "/\n" + f.cookies + "theme=dark; Path=" + P + "/");
  // What the browser sends back with them reaches the app as the app set it.
  auto back = f.get("/echo", "GET", "", {{"Cookie", f.cookies + "theme=dark; " + f.cookies + "sid=1"}});
  EXPECT_EQ(seen(seen_headers(parse_json(back.body)), "cookie"), "theme=dark; sid=1");
}

// A header line of the app's that holds a carriage return or another control
// byte but tab is dropped whole: a browser would split it into two lines, the
// second one the app's own choice (a cookie for the whole host, a wipe of the
// site's data).
TEST(AppProxy, AppHeaderLinesWithControlBytesAreDropped) {
  ProxyFixture f;
  auto r = f.get("/split");
  EXPECT_EQ(r.status, 200) << r.raw;
  const std::string head = r.raw.substr(0, r.raw.find("\r\n\r\n") + 2);
  for (size_t i = 0; i < head.size(); ++i) {
    const auto c = static_cast<unsigned char>(head[i]);
    if (c == '\r') {
      EXPECT_EQ(head.substr(i, 2), "\r\n") << "a bare carriage return at " << i << " of " << head;
    } else {
      EXPECT_TRUE(c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7F)) << "byte " << int(c) << " in " << head;
    }
  }
  for (const char* gone : {"evil", "Clear-Site-Data", "x-cr", "x-wipe", "x-ctl", "x-esc", "x-del", "x=1",
                           "ok=1"})
    EXPECT_EQ(head.find(gone), std::string::npos) << gone << " in " << head;
  EXPECT_EQ(r.headers["x-tab"], "a\tb");
  EXPECT_EQ(r.headers["x-after"], "kept");
  EXPECT_EQ(r.body, "ok");
}

// The same bytes in a request header never reach the app: the request is
// refused before the proxy sees it.
TEST(AppProxy, RequestHeadersWithLineBreakBytesAreRefused) {
  ProxyFixture f;
  for (const std::string& value : {std::string("1\rX-Injected: 1"), std::string("1\0X-Injected: 1", 16)}) {
    const std::string raw = zt::http_raw(
        f.server.port, "GET " + f.prefix + "/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: " + value + "\r\n\r\n", 10000);
    EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "HTTP/1.1 400 Bad Request") << raw;
    EXPECT_EQ(raw.find("X-Injected"), std::string::npos) << raw;
  }
  // A tab is white space and passes.
  auto ok = f.get("/echo", "GET", "", {{"X-A", "1\t2"}});
  EXPECT_EQ(seen(seen_headers(parse_json(ok.body)), "x-a"), "1\t2");
}

// The application holds the process's key and opens every app with it; the
// proxy sends it on to the project's own key, method, rest of the path and
// query kept, and answers nothing else under it.
TEST(AppProxy, TheProcessKeyRedirectsToTheProjectsOwnKey) {
  ProxyFixture f;
  const std::string web = app_project_key("web");
  const std::string other = app_project_key("other");
  ASSERT_EQ(web.size(), 32u);
  EXPECT_EQ(web.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(web, preview_key());
  EXPECT_NE(web, other);
  EXPECT_NE(web, preview_project_key("web"));
  const struct {
    const char* method;
    std::string after_key;
    std::string query;
    std::string location;
  } cases[] = {
      {"GET", "/web/", "", "/app/" + web + "/web/"},
      {"GET", "/web", "", "/app/" + web + "/web"},
      {"POST", "/web/form/x%20y", "a=1&b=%2F", "/app/" + web + "/web/form/x%20y?a=1&b=%2F"},
      {"OPTIONS", "/web/api", "", "/app/" + web + "/web/api"},
      {"GET", "/w%65b/x", "", "/app/" + web + "/web/x"},
      {"DELETE", "/other/", "", "/app/" + other + "/other/"},
  };
  for (const auto& c : cases) {
    auto r = zt::http(f.server.port, c.method,
                      "/app/" + preview_key() + c.after_key + (c.query.empty() ? "" : "?" + c.query), "b");
    EXPECT_EQ(r.status_line, "HTTP/1.1 307 Temporary Redirect") << c.after_key;
    EXPECT_EQ(r.headers["location"], c.location) << c.after_key;
    EXPECT_EQ(r.headers["content-length"], "0");
    EXPECT_EQ(r.headers["referrer-policy"], "no-referrer");
    EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u) << c.after_key;
    EXPECT_EQ(r.body, "");
  }
  // Where it leads, the app answers, and its page carries only its own key.
  auto posted = zt::http(f.server.port, "POST", "/app/" + web + "/web/form/x%20y?a=1", "payload");
  EXPECT_EQ(get_string(parse_json(posted.body), "target"), "/form/x%20y?a=1");
  EXPECT_EQ(get_string(parse_json(posted.body), "body"), "payload");
  auto page = f.get("/page");
  EXPECT_NE(page.body.find("/app/" + web + "/web/static/app.js"), std::string::npos);
  EXPECT_EQ(page.raw.find(preview_key()), std::string::npos);
}

// What a page of one project's app could try, through the real server: its
// own key on another project's app, and the process's key (as if it had
// leaked). Neither gives it an answer it may read; its own app still answers
// any page (Access-Control-Allow-Origin: *), OPTIONS included.
TEST(AppProxy, AProjectsKeyOpensOnlyItsOwnApp) {
  zt::TempDir tmp;
  zt::Server srv;
  app_rig::Apps apps(srv, tmp);
  ASSERT_TRUE(apps.start("shop")) << apps.why;
  ASSERT_TRUE(apps.start("bank")) << apps.why;
  const std::string key = app_rig::process_key(srv);
  const std::vector<std::pair<std::string, std::string>> from_page = {{"Origin", "null"}};
  auto leaked = zt::http(srv.port, "GET", "/app/" + key + "/bank/secret", "", from_page);
  EXPECT_EQ(leaked.status, 307);
  EXPECT_EQ(leaked.headers.count("access-control-allow-origin"), 0u);
  EXPECT_EQ(leaked.body, "");

  const std::string shop = app_key_of(srv.port, key, "shop");
  const std::string bank = app_key_of(srv.port, key, "bank");
  ASSERT_EQ(shop.size(), 32u);
  ASSERT_EQ(bank.size(), 32u);
  EXPECT_NE(shop, bank);
  EXPECT_NE(shop, key);
  const std::string expired =
      help_page(404, "Not Found", "Preview link expired", "Reopen the preview from the Workspace.");
  for (const std::string& path : {"/app/" + shop + "/bank/secret", "/app/" + bank + "/shop/secret"}) {
    for (const char* method : {"GET", "POST", "OPTIONS"}) {
      auto r = zt::http(srv.port, method, path, "", from_page);
      EXPECT_EQ(r.raw, expired) << method << " " << path;
    }
  }

  auto own = zt::http(srv.port, "GET", "/app/" + bank + "/bank/secret", "", from_page);
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(own.headers["access-control-allow-origin"], "*");
  EXPECT_EQ(own.body, "bank-SECRET");
  auto options = zt::http(srv.port, "OPTIONS", "/app/" + bank + "/bank/x", "", from_page);
  EXPECT_EQ(options.status, 204);
  EXPECT_EQ(options.headers["access-control-allow-origin"], "*");
  EXPECT_EQ(options.headers["access-control-allow-methods"], "GET, POST, PUT, PATCH, DELETE, OPTIONS");
}

TEST(AppProxy, HelpPagesWhenTheAppDoesNotAnswer) {
  InProcessServer server;
  const int dead_port = zt::free_port();
  register_app("fresh", dead_port, 0, now_ms());
  register_app("old", dead_port, 0, now_ms() - 120000);
  auto gone = register_app("gone", dead_port, 0, now_ms());
  gone->exited = true;
  const struct {
    const char* project;
    std::string raw;
  } cases[] = {
      {"fresh", help_page(502, "Bad Gateway", "The app is starting\u2026",
                          "Give it a moment and reload. Its output is shown under <b>Server</b>.")},
      {"old", help_page(502, "Bad Gateway", "The app did not answer",
                        "It is running but not answering on port " + std::to_string(dead_port) +
                            ". Check the <b>Server</b> log for errors.")},
      {"gone", help_page(502, "Bad Gateway", "The app server is not running", kNotRunning)},
      {"unknown", help_page(502, "Bad Gateway", "The app server is not running", kNotRunning)},
  };
  for (const auto& c : cases) {
    auto r = zt::http(server.port, "GET", "/app/" + app_project_key(c.project) + "/" + c.project + "/x");
    EXPECT_EQ(r.raw, c.raw) << c.project;
  }
}

// The simplest app there is: python3's own static file server.
TEST(AppProxy, ServesAStaticFileServerApp) {
  zt::TempDir site;
  zt::write_file(site.file("index.html"), "<html><head></head><body><img src=\"/logo.png\"></body></html>");
  zt::write_file(site.file("logo.png"), std::string("\x89PNG\0\1", 6));
  PythonServer app({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", site.path});
  InProcessServer server;
  register_app("static", app.port, 0, now_ms());
  const std::string P = "/app/" + app_project_key("static") + "/static";
  auto index = zt::http(server.port, "GET", P + "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<html><head>" + preview_shims() + url_fix_shim(P) + "</head><body><img src=\"" + P +
                            "/logo.png\"></body></html>");
  auto logo = zt::http(server.port, "GET", P + "/logo.png");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.headers["content-type"], "image/png");
  EXPECT_EQ(logo.body, std::string("\x89PNG\0\1", 6));
  auto missing = zt::http(server.port, "GET", P + "/nope.txt");
  EXPECT_EQ(missing.status, 404);
}

TEST(AppProxy, AnAnswerOverSixtyMillionBytesIsRefused) {
  ProxyFixture f;
  auto whole = f.get("/huge?n=60000000");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), 60000000u);
  auto over = f.get("/huge?n=60000001");
  EXPECT_EQ(over.status, 502);
  EXPECT_NE(over.body.find("The app did not answer"), std::string::npos);
  EXPECT_NE(over.body.find("port " + std::to_string(f.app->port) + "."), std::string::npos);
}

}  // namespace
