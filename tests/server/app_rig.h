// Apps of projects started through the real server, the way the application
// starts them, for the app proxy's tests.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "server/base/base.h"
#include "support/harness.h"

namespace app_rig {

// What every app of these tests is built from: the imports, a handler whose
// answer() sends a whole reply and says nothing on the log, and (after the
// app's own part, which defines its handler H) the loop serving on the port
// the server gives the app.
inline constexpr char kAppHead[] = R"PY(
import json, os, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs

class Answering(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass
    def answer(self, status, extra, body, kind="text/html"):
        self.send_response(status)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
)PY";
inline constexpr char kAppTail[] = R"PY(
ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer(("127.0.0.1", int(os.environ.get("PORT", "0"))), H).serve_forever()
)PY";

// The whole script of an app whose own part is `own`.
inline std::string python_app(const std::string& own) { return kAppHead + own + kAppTail; }

// A project's app: answers its name's secret, its own JSON, the Cookie header
// it got, its cookie-setting page and attack.html of its folder (the app runs
// in the project's folder).
inline constexpr char kAppScript[] = R"PY(
NAME = sys.argv[1]
# What a hostile app sets: its own cookie, cookies whose Path a browser reads
# as "/" (blanks and tabs around "=", another case, a Domain), and one that
# overwrites the server's session cookie. Another service sets only its own.
COOKIES = ["service=1; Path=/"] if NAME == "service" else [
    "own=1; Path=/", "wide=1;\tPath\t=\t/", "spaced=1; path = /; Domain=127.0.0.1",
    "zolva_session=" + "a" * 64 + "; PATH =/; Max-Age=600"]

class H(Answering):
    def do_GET(self):
        path = self.path.split("?")[0]
        status, kind, extra, body = 200, "text/plain", [], b""
        if path == "/secret":
            body = (NAME + "-SECRET").encode()
        elif path == "/data.json":
            kind, body = "application/json", json.dumps({"app": NAME}).encode()
        elif path == "/echo":
            kind, body = "application/json", json.dumps({"cookie": self.headers.get("Cookie", "")}).encode()
        elif path == "/set":
            kind, extra, body = "text/html", [("Set-Cookie", c) for c in COOKIES], b"<p>set</p>"
        elif path == "/wipe":
            kind, extra, body = "text/html", [("Clear-Site-Data", '"cookies"')], b"<p>wiped</p>"
        elif path == "/attack":
            kind, body = "text/html", open("attack.html", "rb").read()
        else:
            status = 404
        self.answer(status, extra, body, kind)
)PY";

// Apps started the way the application starts them, stopped again with the
// object (before the server).
struct Apps {
  zt::Server& srv;
  std::vector<std::pair<std::string, std::string>> auth;
  std::string script;
  std::vector<std::string> started;
  std::string why;  // after a failed start: the last answer and the app's log
  Apps(zt::Server& s, const zt::TempDir& tmp, std::vector<std::pair<std::string, std::string>> headers = {})
      : srv(s), auth(std::move(headers)), script(tmp.file("app.py")) {
    zt::write_file(script, python_app(kAppScript));
  }
  ~Apps() {
    for (const std::string& p : started) srv.post("/api/ide/proc/stop", "{\"project\":\"" + p + "\"}", auth);
  }
  // Starts the project's app and waits until the proxy reaches it; false
  // when it never does (a minute is a hang guard on a loaded machine).
  bool start(const std::string& project) {
    zt::write_file(srv.data_dir + "/projects/" + project + "/.keep", "");
    const std::string cmd = "exec python3 -u " + script + " " + project;
    auto r = srv.post("/api/ide/proc/start", dump_json(Json(JsonObject{{"project", project}, {"cmd", cmd}})), auth);
    why = r.raw;
    if (r.status != 200) return false;
    started.push_back(project);
    const std::string url = get_string(parse_json(r.body), "url");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      auto got = zt::http(srv.port, "GET", url + "secret", "", {}, 5000);
      if (got.status == 307) got = zt::http(srv.port, "GET", got.headers["location"], "", {}, 5000);
      if (got.status == 200) return true;
      why = got.raw;
      usleep(50000);
    }
    why += "\n" + srv.post("/api/ide/proc/tail", "{\"project\":\"" + project + "\"}", auth).body;
    return false;
  }
};

// The process's key, which the application holds and puts into every app
// address it opens.
inline std::string process_key(zt::Server& srv, const std::vector<std::pair<std::string, std::string>>& auth = {}) {
  return get_string(parse_json(srv.get("/api/fs/projects", auth).body), "preview_key");
}

// The key of a project's app address, from the redirect the process's key
// gets; "" when there is none.
inline std::string app_key_of(int port, const std::string& key, const std::string& project) {
  auto r = zt::http(port, "GET", "/app/" + key + "/" + project + "/");
  const std::string at = r.status == 307 ? r.headers["location"] : "";
  if (at.rfind("/app/", 0) != 0) return "";
  return at.substr(5, at.find('/', 5) - 5);
}

}  // namespace app_rig
