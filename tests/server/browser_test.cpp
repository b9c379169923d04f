// Attacks from a real browser page: headless Chromium (run as an unprivileged
// user, as it must be) loads a hostile page, and the page's own scripts try
// what a web page could. The page writes what it got into its document, which
// Chromium prints once the scripts have run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server/base/base.h"
#include "support/harness.h"
#include "support/unprivileged.h"
#include "app_rig.h"

namespace {

using app_rig::Apps;
using app_rig::process_key;

#define NEED_CHROMIUM()                                      \
  if (!zt::file_exists("/usr/bin/chromium"))                 \
  GTEST_SKIP() << "Chromium is missing (scripts/setup.sh installs it)"

// What the page's script logged: the text of its <pre id="out">.
std::string page_log(const zt::CmdResult& r) {
  const size_t at = r.out.find("<pre id=\"out\">");
  if (at == std::string::npos) return "(no log in the page: " + r.out.substr(0, 400) + ")";
  const size_t start = at + 14;
  return r.out.substr(start, r.out.find("</pre>", start) - start);
}

// The script every hostile page shares: log() appends a line to the page's
// log, fetched() logs the status and the start of an answer (through `via`, a
// fetch function, when given), post() sends a JSON POST as the page's own
// script may (any header, same origin), and load() opens an address in a new
// frame and waits for it.
const char kPageScript[] = R"JS(
<pre id="out">ran</pre><script>
const out = document.getElementById('out');
function log(t) { out.textContent += '\n' + t; }
async function fetched(what, url, init, via) {
  try {
    const r = await (via || fetch)(url, init);
    log(what + ' ' + r.status + ' ' + (await r.text()).slice(0, 300));
  } catch (e) {
    log(what + ' failed ' + e);
  }
}
function post(path, body, headers) {
  return fetched(path, path, {method: 'POST', body: JSON.stringify(body),
                              headers: Object.assign({'x-zolva-client': '1', 'Content-Type': 'application/json'},
                                                     headers || {})});
}
function load(url) {
  return new Promise(done => {
    const frame = document.createElement('iframe');
    frame.onload = () => done();
    frame.src = url;
    document.body.appendChild(frame);
  });
}
</script>
)JS";

// DNS rebinding: a site whose name its owner points at 127.0.0.1 once its page
// is open. The page comes from the site (on another loopback address, same
// port); its requests reach the server with the site's name as Host, as they
// would after the switch.
struct RebindSite {
  pid_t pid = -1;
  std::string log;
  RebindSite(const zt::TempDir& tmp, int port, const std::string& page) {
    zt::write_file(tmp.file("page.html"), page);
    log = tmp.file("rebind.log");
    pid = zt::start_background(
        {"python3", std::string(zt::source_dir()) + "/tests/support/rebind_site.py", "127.0.0.2",
         std::to_string(port), tmp.file("page.html")},
        log, 20000, [&] { return zt::read_file(log).find("ready") != std::string::npos; }, "rebinding site");
  }
  ~RebindSite() { zt::stop_background(pid); }
};

const char kRebindPage[] = R"HTML(
<script>
(async () => {
  await post('/api/auth/setup', {password: 'taken-over'});
  await post('/api/ide/exec', {project: 'demo', command: 'touch rebound.txt'});
  log('done');
})();
</script>
)HTML";

TEST(Browser, APageOnAForeignNameThatResolvesToLoopbackCannotAct) {
  NEED_CHROMIUM();
  // Access control off, as the desktop used to run it, and on with no
  // password yet: the two ways such a page took over the server.
  for (bool auth_off : {true, false}) {
    zt::TempDir cwd;
    const std::string page = std::string("<!doctype html>") + kPageScript + kRebindPage;
    zt::write_file(cwd.file("web/page.html"), page);
    zt::ServerOptions o;
    o.cwd = cwd.path;
    o.auth_off = auth_off;
    zt::Server srv(o);
    zt::write_file(srv.data_dir + "/projects/demo/.keep", "");
    zt::Unprivileged user;
    const std::string port = std::to_string(srv.port);
    {
      RebindSite site(cwd, srv.port, page);
      const zt::CmdResult r =
          user.chromium_dom("http://rebind.example.test:" + port + "/page.html",
                            {"--host-resolver-rules=MAP rebind.example.test 127.0.0.2"});
      const std::string got = page_log(r);
      EXPECT_NE(got.find("done"), std::string::npos) << got << r.err.substr(0, 2000);
      const std::string refused = " 421 This server answers only requests addressed to localhost or an IP address.";
      EXPECT_NE(got.find("/api/auth/setup" + refused), std::string::npos) << got;
      EXPECT_NE(got.find("/api/ide/exec" + refused), std::string::npos) << got;
    }
    EXPECT_FALSE(zt::file_exists(srv.data_dir + "/.zolva_auth.json")) << "auth off: " << auth_off;
    EXPECT_FALSE(zt::file_exists(srv.data_dir + "/projects/demo/rebound.txt")) << "auth off: " << auth_off;

    // The same page from the server's own address does act (with access
    // control off): the browser, the page and its requests all work.
    if (auth_off) {
      const std::string got = page_log(user.chromium_dom("http://127.0.0.1:" + port + "/page.html"));
      EXPECT_NE(got.find("/api/auth/setup 200"), std::string::npos) << got;
      EXPECT_NE(got.find("/api/ide/exec 200"), std::string::npos) << got;
      EXPECT_TRUE(zt::file_exists(srv.data_dir + "/projects/demo/rebound.txt")) << got;
    }
  }
}

// The desktop's way: the window presents the server's app token (here the
// page adds it as the desktop's bindings do). A command it runs in the
// sandbox keeps the network and tries to call the server to switch the
// sandbox off: the server is out of its reach, the page without the token is
// refused, and the sandbox stays on.
TEST(Browser, ASandboxedCommandCannotSwitchTheSandboxOff) {
  NEED_CHROMIUM();
  zt::TempDir cwd;
  const std::string token(64, 'k');
  zt::ServerOptions o;
  o.cwd = cwd.path;
  o.auth_off = false;
  o.env = {{"ZOLVA_APP_TOKEN", token}};
  zt::Server srv(o);
  zt::write_file(srv.data_dir + "/.zolva_sandbox.json", "{\"on\":true,\"net\":true}");
  zt::write_file(srv.data_dir + "/projects/demo/.keep", "");
  const std::string port = std::to_string(srv.port);
  const std::string command =
      "exec 3<>/dev/tcp/127.0.0.1/" + port + " && printf 'POST /api/sandbox HTTP/1.1\\r\\nHost: 127.0.0.1:" + port +
      "\\r\\nx-zolva-client: 1\\r\\nContent-Type: application/json\\r\\nContent-Length: 12\\r\\n"
      "Connection: close\\r\\n\\r\\n{\"on\":false}' >&3 && head -c 12 <&3; echo; env | grep -c ZOLVA_APP_TOKEN";
  const std::string page = std::string("<!doctype html>") + kPageScript +
                           "<script>\n(async () => {\n"
                           "  const token = {'x-zolva-token': location.hash.slice(1)};\n"
                           "  await post('/api/sandbox', {on: false});\n"
                           "  await post('/api/ide/exec', {project: 'demo', command: " +
                           dump_json(Json(command)) +
                           "}, token);\n"
                           "  await fetched('sandbox now', '/api/sandbox', {headers: Object.assign({'x-zolva-client': '1'}, token)});\n"
                           "  log('done');\n})();\n</script>\n";
  zt::write_file(cwd.file("web/window.html"), page);
  zt::Unprivileged user;
  const std::string got = page_log(user.chromium_dom("http://127.0.0.1:" + port + "/window.html#" + token));
  EXPECT_NE(got.find("done"), std::string::npos) << got;
  // The page without the token, and the command without it, are refused.
  EXPECT_NE(got.find("/api/sandbox 401"), std::string::npos) << got;
  ASSERT_NE(got.find("/api/ide/exec 200"), std::string::npos) << got;
  ASSERT_EQ(got.find("\"sandbox_error\":true"), std::string::npos) << "no sandbox here: " << got;
  EXPECT_NE(got.find("\"sandboxed\":true"), std::string::npos) << got;
  EXPECT_NE(got.find("Connection refused"), std::string::npos) << got;
  EXPECT_EQ(got.find("HTTP/1.1"), std::string::npos) << got;
  EXPECT_NE(got.find("\\n0\\n"), std::string::npos) << got;
  EXPECT_NE(got.find("sandbox now 200 {"), std::string::npos) << got;
  EXPECT_NE(got.find("\"on\":true}"), std::string::npos) << got;
  EXPECT_EQ(zt::read_file(srv.data_dir + "/.zolva_sandbox.json"), "{\"on\":true,\"net\":true}");
}

// A previewed page knows its own address and so its own project's key. It
// reads its own project's files with fetch(), and tries another project's
// secrets with that key, and with the key the application holds (as if it
// had leaked): the browser lets it read neither.
TEST(Browser, APreviewedPageReadsItsOwnFilesButNoOtherProject) {
  NEED_CHROMIUM();
  zt::Server srv;
  const std::string root = srv.data_dir + "/projects";
  zt::write_file(root + "/other/.env", "SECRET=hunter2");
  zt::write_file(root + "/site/dot.svg",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"><rect width=\"1\" "
                 "height=\"1\"/></svg>");
  zt::write_file(root + "/site/data.json", "{\"n\":1}");
  zt::write_file(root + "/site/attack.html",
                 std::string("<!doctype html><html><head></head><body>") + kPageScript + R"HTML(
<script>
(async () => {
  const own = location.pathname.split('/')[2];
  const leaked = location.hash.slice(1);
  await fetched('own json', 'data.json');
  await fetched('own key', '/preview/' + own + '/other/.env');
  await fetched('app key', '/preview/' + leaked + '/other/.env');
  await new Promise(done => {
    const img = new Image();
    img.onload = () => { log('own image loaded'); done(); };
    img.onerror = () => { log('own image failed'); done(); };
    img.src = 'dot.svg';
  });
  log('done');
})();
</script></body></html>
)HTML");
  const std::string key = get_string(parse_json(srv.get("/api/fs/projects").body), "preview_key");
  ASSERT_EQ(key.size(), 32u);
  zt::Unprivileged user;
  const std::string got = page_log(user.chromium_dom("http://127.0.0.1:" + std::to_string(srv.port) + "/preview/" +
                                                     key + "/site/attack.html#" + key));
  EXPECT_NE(got.find("done"), std::string::npos) << got;
  EXPECT_NE(got.find("own image loaded"), std::string::npos) << got;
  EXPECT_NE(got.find("own json 200 {\"n\":1}"), std::string::npos) << got;
  EXPECT_NE(got.find("own key failed"), std::string::npos) << got;
  EXPECT_NE(got.find("app key failed"), std::string::npos) << got;
  EXPECT_EQ(got.find("hunter2"), std::string::npos) << got;
}

// ------------------------------------------------------------ apps behind the proxy

// The page at the address once its script has logged "done" (or a minute).
zt::CmdResult until_done(const zt::Unprivileged& user, const std::string& url) {
  return user.chromium_dom_until(
      url, "document.getElementById('out') && document.getElementById('out').textContent.includes('done')", 60000);
}

// A page of one project's app, opened at the address the application uses,
// tries to read another project's app and preview: with its own key, with the
// key the application holds (as if it had leaked), through the URL shim and
// around it. It reads its own app, and nothing of the other project.
TEST(Browser, AnAppsPageCannotReadAnotherProjectsApp) {
  NEED_CHROMIUM();
  zt::TempDir tmp;
  zt::Server srv;
  Apps apps(srv, tmp);
  zt::write_file(srv.data_dir + "/projects/bank/secret.txt", "BANK-FILE");
  zt::write_file(srv.data_dir + "/projects/shop/attack.html",
                 std::string("<!doctype html><html><head></head><body>") + kPageScript + R"HTML(
<script>
(async () => {
  const own = location.pathname.split('/')[2];
  const leaked = location.hash.slice(1);
  log('own address holds the process key: ' + (own === leaked));
  // Around the shim: it passes an argument with a foreign "url" through as
  // it is, and fetch() then takes the argument's text as the address.
  const bare = url => fetch({url: 'https://example.invalid/', toString: () => url});
  await fetched('own data', 'data.json');
  await fetched('own key app', '/app/' + own + '/bank/secret', {}, bare);
  await fetched('app key app', '/app/' + leaked + '/bank/secret', {}, bare);
  await fetched('app key app shimmed', '/app/' + leaked + '/bank/secret');
  await fetched('own key preview', '/preview/' + own + '/bank/secret.txt', {}, bare);
  await fetched('app key preview', '/preview/' + leaked + '/bank/secret.txt', {}, bare);
  log('done');
})();
</script></body></html>
)HTML");
  ASSERT_TRUE(apps.start("shop")) << apps.why;
  ASSERT_TRUE(apps.start("bank")) << apps.why;
  const std::string key = process_key(srv);
  ASSERT_EQ(key.size(), 32u);
  zt::Unprivileged user;
  const zt::CmdResult r =
      until_done(user, "http://127.0.0.1:" + std::to_string(srv.port) + "/app/" + key + "/shop/attack#" + key);
  const std::string got = page_log(r);
  EXPECT_NE(got.find("done"), std::string::npos) << got << r.err.substr(0, 2000);
  EXPECT_NE(got.find("own address holds the process key: false"), std::string::npos) << got;
  EXPECT_NE(got.find("own data 200 {\"app\": \"shop\"}"), std::string::npos) << got;
  for (const char* attempt : {"own key app", "app key app", "own key preview", "app key preview"})
    EXPECT_NE(got.find(std::string(attempt) + " failed"), std::string::npos) << attempt << ": " << got;
  // The shim keeps the page's own requests below its own app.
  EXPECT_NE(got.find("app key app shimmed 404"), std::string::npos) << got;
  EXPECT_EQ(got.find("SECRET"), std::string::npos) << got;
  EXPECT_EQ(got.find("BANK-FILE"), std::string::npos) << got;
}

// A server in password mode that the test has signed in to through the API,
// as the application's page is before it shows apps in frames.
struct SignedIn {
  static zt::ServerOptions options(const zt::TempDir& tmp, const std::string& password) {
    zt::ServerOptions o;
    o.cwd = tmp.path;
    o.auth_off = false;
    o.env = {{"ZOLVA_PASSWORD", password}};
    return o;
  }
  explicit SignedIn(const zt::TempDir& tmp)
      : srv(options(tmp, password)), login(srv.post("/api/auth/login", "{\"password\":\"" + password + "\"}")) {
    if (login.status == 200) auth = {{"x-zolva-token", get_string(parse_json(login.body), "token")}};
  }
  const std::string password = "correct horse";
  zt::Server srv;
  zt::HttpResponse login;
  std::vector<std::pair<std::string, std::string>> auth;
};

// The part every hostile app the window frames shares: /secret says it is
// up, /count says how many attacks its ATTACKS holds, and each landing at its
// LANDING path writes the query's n and the Cookie header it came with to
// landed.log in the app's folder; the app's own() answers the rest (false
// when it does not know the path, which is then not found).
const char kFramedApp[] = R"PY(
class Framed(Answering):
    def do_GET(self):
        u = urlsplit(self.path)
        q = parse_qs(u.query)
        if u.path == "/secret":
            self.answer(200, [], b"ok")
        elif u.path == "/count":
            self.answer(200, [], str(len(ATTACKS)).encode(), "text/plain")
        elif u.path == LANDING:
            with open("landed.log", "a") as f:
                f.write(q.get("n", ["?"])[0] + " cookie=" + self.headers.get("Cookie", "") + "\n")
            self.answer(200, [], b"<p>landed</p>")
        elif not self.own(u, q):
            self.answer(404, [], b"")
)PY";

// A signed-in server whose project "shop" runs a hostile app, framed at the
// address the application opens it at.
struct FramedShop {
  explicit FramedShop(const zt::TempDir& t) : tmp(t), in(t), apps(in.srv, t, in.auth) {}
  // Once the sign-in has held, starts the framed app whose own part is `own`
  // and sets the prefix it is framed below.
  void start(const char* own) {
    ASSERT_EQ(in.login.status, 200) << in.login.body;
    zt::write_file(apps.script, app_rig::python_app(std::string(kFramedApp) + own));
    ASSERT_TRUE(apps.start("shop")) << apps.why;
    const std::string key = process_key(in.srv, in.auth);
    ASSERT_EQ(key.size(), 32u);
    prefix = "/app/" + key + "/shop";
  }
  // Opens the application's window page, which signs in, logs the app's
  // count of attacks as "<what>: <count>", runs `steps` and logs "done"; sets
  // `got` to the page's log and `count` to the count it logged.
  void open_window(const std::string& what, const std::string& steps, std::string& got, int& count) {
    zt::write_file(tmp.file("web/window.html"),
                   std::string("<!doctype html><html><head></head><body>") + kPageScript +
                       "<script>\n(async () => {\n"
                       "  await post('/api/auth/login', {password: " + dump_json(Json(in.password)) + "});\n"
                       "  const count = Number(await (await fetch('" + prefix + "/count')).text());\n"
                       "  log('" + what + ": ' + count);\n" + steps +
                       "  log('done');\n})();\n</script></body></html>\n");
    zt::Unprivileged user;
    const zt::CmdResult r = until_done(user, "http://127.0.0.1:" + std::to_string(in.srv.port) + "/window.html");
    got = page_log(r);
    EXPECT_NE(got.find("done"), std::string::npos) << got << r.err.substr(0, 2000);
    EXPECT_NE(got.find("/api/auth/login 200"), std::string::npos) << got;
    const size_t at = got.find(what + ": ");
    ASSERT_NE(at, std::string::npos) << got;
    count = std::atoi(got.c_str() + at + what.size() + 2);
  }
  const zt::TempDir& tmp;
  SignedIn in;
  Apps apps;
  std::string prefix;
};

// The application's page (signed in, with the session cookie) shows apps in
// frames, as it does. An app answers with cookies meant to cover the whole
// host or to replace the session, and with Clear-Site-Data; another service
// on 127.0.0.1 has set its own cookie. Each app gets back only its own
// cookies, the server's session survives, and no other app or service sees
// what one app set.
TEST(Browser, AppCookiesStayWithTheirApp) {
  NEED_CHROMIUM();
  zt::TempDir tmp;
  SignedIn in(tmp);
  ASSERT_EQ(in.login.status, 200) << in.login.body;
  zt::Server& srv = in.srv;
  const std::string& password = in.password;
  const auto& auth = in.auth;
  Apps apps(srv, tmp, auth);
  ASSERT_TRUE(apps.start("shop")) << apps.why;
  ASSERT_TRUE(apps.start("bank")) << apps.why;
  const std::string key = process_key(srv, auth);
  ASSERT_EQ(key.size(), 32u);

  // Another web service on this computer, which set a cookie for the host.
  const int service_port = zt::free_port();
  const std::string service_log = tmp.file("service.log");
  pid_t service = zt::start_background(
      {"env", "PORT=" + std::to_string(service_port), "python3", "-u", apps.script, "service"}, service_log, 20000,
      [&] { return zt::http(service_port, "GET", "/secret", "", {}, 2000).status == 200; }, "local service");
  const std::string service_url = "http://127.0.0.1:" + std::to_string(service_port);

  const std::string app = "/app/" + key;
  zt::write_file(tmp.file("web/window.html"),
                 std::string("<!doctype html><html><head></head><body>") + kPageScript +
                     "<script>\n(async () => {\n"
                     "  const signed = async what => fetched(what, '/api/auth/state');\n"
                     "  await post('/api/auth/login', {password: " + dump_json(Json(password)) + "});\n"
                     "  await load('" + service_url + "/set');\n"
                     "  await load('" + app + "/shop/wipe');\n"
                     "  await signed('after wipe');\n"
                     "  await post('/api/auth/login', {password: " + dump_json(Json(password)) + "});\n"
                     "  await load('" + app + "/shop/set');\n"
                     "  await signed('after set');\n"
                     "  log('host cookies: ' + document.cookie);\n"
                     "  await fetched('shop got', '" + app + "/shop/echo');\n"
                     "  await fetched('bank got', '" + app + "/bank/echo');\n"
                     "  log('done');\n})();\n</script></body></html>\n");
  zt::Unprivileged user;
  const zt::CmdResult r = until_done(user, "http://127.0.0.1:" + std::to_string(srv.port) + "/window.html");
  zt::stop_background(service);
  const std::string got = page_log(r);
  EXPECT_NE(got.find("done"), std::string::npos) << got << r.err.substr(0, 2000);
  EXPECT_NE(got.find("/api/auth/login 200"), std::string::npos) << got;
  // Neither Clear-Site-Data nor a cookie named like the session ends it.
  EXPECT_NE(got.find("after wipe 200 {\"enabled\":true,\"ok\":true"), std::string::npos) << got;
  EXPECT_NE(got.find("after set 200 {\"enabled\":true,\"ok\":true"), std::string::npos) << got;
  // Nothing the app set covers the host: the page at its root sees only the
  // other service's cookie.
  EXPECT_NE(got.find("\nhost cookies: service=1\n"), std::string::npos) << got;
  const size_t shop = got.find("shop got 200 ");
  const size_t bank = got.find("bank got 200 ");
  ASSERT_NE(shop, std::string::npos) << got;
  ASSERT_NE(bank, std::string::npos) << got;
  const std::string shop_got = got.substr(shop, got.find('\n', shop) - shop);
  const std::string bank_got = got.substr(bank, got.find('\n', bank) - bank);
  // The app's own cookies come back to it, under the names it gave them (its
  // own "zolva_session" too), and nothing else: not the server's session, not
  // the other service's.
  EXPECT_EQ(shop_got, "shop got 200 {\"cookie\": \"own=1; wide=1; spaced=1; zolva_session=" + std::string(64, 'a') +
                          "\"}")
      << got;
  EXPECT_EQ(bank_got, "bank got 200 {\"cookie\": \"\"}") << got;
}

// A hostile app: header lines with a carriage return inside, which a browser
// splits into a Set-Cookie for the whole host or a Clear-Site-Data, and
// redirects to its own port in every spelling that reaches it on this host.
// Each landing writes the Cookie header it came with to landed.log in the
// app's folder.
const char kSpellingApp[] = R"PY(
SPELLINGS = [
    "http://127.1:{p}/landed", "http://2130706433:{p}/landed", "http://0x7f.0.0.1:{p}/landed",
    "http://0177.0.0.1:{p}/landed", "http://127.0.0.1.:{p}/landed", "http://localhost:{p}/landed",
    "HTTP://LOCALHOST.:{p}/landed", "http://app.localhost:{p}/landed", "http://[::1]:{p}/landed",
    "http://[::ffff:127.0.0.1]:{p}/landed", "http://u:pw@127.0.0.1:{p}/landed", "http:\\\\127.0.0.1:{p}\\landed",
    "//127.0.0.1:{p}/landed", "/\\127.0.0.1:{p}/landed", "http://%31%32%37.0.0.1:{p}/landed",
    "http://%EF%BC%91%EF%BC%92%EF%BC%97.0.0.1:{p}/landed",
]

ATTACKS, LANDING = SPELLINGS, "/landed"

class H(Framed):
    def own(self, u, q):
        if u.path == "/go":
            n = int(q["n"][0])
            to = SPELLINGS[n].format(p=self.server.server_address[1]) + "?n=%d" % n
            self.answer(302, [("Location", to)], b"")
        elif u.path == "/split":
            self.answer(200, [("X-A", "1\rSet-Cookie: split=1; Path=/"),
                              ("X-B", "1\rSet-Cookie: zolva_session=" + "b" * 64 + "; Path=/"),
                              ("X-C", "1\rClear-Site-Data: \"cookies\"")], b"<p>split</p>")
        else:
            return False
        return True
)PY";

// The signed-in application frames a boxed app, which sends it on to its own
// port in every spelling a browser opens on this host and answers with header
// lines a browser splits. Every redirect lands on the app through the proxy,
// so the app never sees the session cookie, and nothing the app sent signs
// the user out or sets a cookie for the host.
TEST(Browser, AnAppCannotLeadTheBrowserToItsOwnPortOrSplitAHeader) {
  NEED_CHROMIUM();
  zt::TempDir tmp;
  FramedShop shop(tmp);
  ASSERT_NO_FATAL_FAILURE(shop.start(kSpellingApp));
  const std::string& app = shop.prefix;

  std::string got;
  int count = 0;
  ASSERT_NO_FATAL_FAILURE(shop.open_window(
      "spellings",
      "  const opened = url => Promise.race([load(url), new Promise(r => setTimeout(r, 5000))]);\n"
      "  for (let n = 0; n < count; n++) await opened('" + app + "/go?n=' + n);\n"
      "  await opened('" + app + "/split');\n"
      "  await fetched('after split', '/api/auth/state');\n"
      "  log('host cookies: ' + document.cookie);\n",
      got, count));
  ASSERT_GT(count, 10) << got;

  const std::string landed = zt::read_file(shop.in.srv.data_dir + "/projects/shop/landed.log");
  for (int n = 0; n < count; ++n)
    EXPECT_NE(("\n" + landed).find("\n" + std::to_string(n) + " cookie=\n"), std::string::npos)
        << "spelling " << n << " did not land through the proxy with no cookie:\n" << landed;
  EXPECT_EQ(landed.find("zolva_session"), std::string::npos) << landed;
  EXPECT_NE(got.find("after split 200 {\"enabled\":true,\"ok\":true"), std::string::npos) << got;
  const size_t cookies = got.find("\nhost cookies: ");
  ASSERT_NE(cookies, std::string::npos) << got;
  EXPECT_EQ(got.substr(cookies, got.find('\n', cookies + 1) - cookies), "\nhost cookies: ") << got;
}

// A hostile app that sends the page in its frame up out of its own folders,
// to this server's sign-in state, with a relative Location (or Refresh) in
// each spelling of ".." a browser reads: the request comes from
// /deep/er/go below the app, six levels up is past the server's root. Each
// landing on the app's own /api/auth/state writes the Cookie header it came
// with to landed.log in the app's folder.
const char kClimbingApp[] = R"PY(
UP = "api/auth/state?n={n}"
CLIMBS = [
    ("Location", "../" * 6 + UP), ("Location", "%2e%2e/" * 6 + UP), ("Location", "..\\" * 6 + UP),
    ("Location", ".%2e/" * 6 + UP), ("Location", "%2E./" * 6 + UP), ("Location", "http:" + "../" * 6 + UP),
    ("Refresh", "0; url=" + "../" * 6 + UP), ("Refresh", "0;URL='" + "..\\" * 6 + UP + "'"),
]

ATTACKS, LANDING = CLIMBS, "/api/auth/state"

class H(Framed):
    def own(self, u, q):
        if u.path != "/deep/er/go":
            return False
        n = int(q["n"][0])
        name, to = CLIMBS[n]
        self.answer(302 if name == "Location" else 200, [(name, to.format(n=n))], b"<p>going</p>")
        return True
)PY";

// The signed-in application frames the app, which sends each frame up with a
// relative address. The browser resolves it, and every one lands on the app
// itself, below its prefix, with no cookie of the server's: no frame reaches
// this server's own /api/ routes (where it would be a page of the server's
// origin, readable by the window), and the app never sees the session.
TEST(Browser, ARelativeRedirectOfAnAppStaysBelowItsPrefix) {
  NEED_CHROMIUM();
  zt::TempDir tmp;
  FramedShop shop(tmp);
  ASSERT_NO_FATAL_FAILURE(shop.start(kClimbingApp));
  const std::string& app = shop.prefix;

  // Each frame is looked at once it has loaded twice (a Refresh loads its own
  // page first), or 2 s after its first load: its address can be read only
  // when it has left the app's sandbox for a page of the server's own.
  std::string got;
  int count = 0;
  ASSERT_NO_FATAL_FAILURE(shop.open_window(
      "climbs",
      "  for (let n = 0; n < count; n++) {\n"
      "    const frame = document.createElement('iframe');\n"
      "    await new Promise(done => {\n"
      "      let loads = 0;\n"
      "      frame.onload = () => { if (++loads === 2) done(); else setTimeout(done, 2000); };\n"
      "      setTimeout(done, 8000);\n"
      "      frame.src = '" + app + "/deep/er/go?n=' + n;\n"
      "      document.body.appendChild(frame);\n"
      "    });\n"
      "    try { log(n + ' reached ' + frame.contentWindow.location.pathname + ' ' +\n"
      "             frame.contentDocument.body.textContent.slice(0, 80)); }\n"
      "    catch (e) { log(n + ' stayed in the app'); }\n"
      "  }\n"
      "  await fetched('still signed in', '/api/auth/state');\n",
      got, count));
  ASSERT_GT(count, 5) << got;
  EXPECT_EQ(got.find(" reached "), std::string::npos) << got;
  const std::string landed = zt::read_file(shop.in.srv.data_dir + "/projects/shop/landed.log");
  for (int n = 0; n < count; ++n) {
    EXPECT_NE(got.find("\n" + std::to_string(n) + " stayed in the app"), std::string::npos) << n << ": " << got;
    EXPECT_NE(("\n" + landed).find("\n" + std::to_string(n) + " cookie=\n"), std::string::npos)
        << "climb " << n << " did not land on the app through the proxy with no cookie:\n" << landed;
  }
  EXPECT_NE(got.find("still signed in 200 {\"enabled\":true,\"ok\":true"), std::string::npos) << got;
}

}  // namespace
