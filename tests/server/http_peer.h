// A scripted HTTP peer on 127.0.0.1 for the outgoing-client tests: a small
// python3 server on a port of its own choosing, stopped with the object; and
// the runner of such python3 servers.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/harness.h"

namespace peer {

// Paths:
//   /bytes/N            N bytes of "x"
//   /status/404         404 with the body "missing"
//   /gzip               gzip-encoded "hello gzip" x 100, Content-Type in capitals
//   /redirect?to=URL    302 to URL (with header X-First)
//   /echo               JSON of the method, lower-cased headers and body
//   /slow?s=SECONDS     answers after sleeping
//   /headers            raw header "X-Test:   a b  " and X-Second
inline const char* k_script = R"PY(
import sys, gzip, json, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs

class H(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a):
        pass
    def send(self, code, body=b"", headers=()):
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
        p = u.path
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        if p.startswith("/bytes/"):
            self.send(200, b"x" * int(p[7:]), [("Content-Type", "text/plain")])
        elif p == "/status/404":
            self.send(404, b"missing")
        elif p == "/gzip":
            self.send(200, gzip.compress(b"hello gzip" * 100),
                      [("Content-Encoding", "gzip"), ("Content-Type", "Text/HTML; Charset=UTF-8")])
        elif p == "/redirect":
            self.send(302, b"moved", [("Location", q["to"][0]), ("X-First", "1")])
        elif p == "/echo":
            out = {"method": self.command, "headers": {k.lower(): v for k, v in self.headers.items()},
                   "body": body.decode("latin-1")}
            self.send(200, json.dumps(out, sort_keys=True).encode(), [("Content-Type", "application/json")])
        elif p == "/slow":
            time.sleep(float(q.get("s", ["5"])[0]))
            self.send(200, b"late")
        elif p == "/headers":
            self.close_connection = True
            self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Test:   a b  \r\nX-Second: 2\r\n"
                             b"Content-Length: 2\r\nConnection: close\r\n\r\n")
            if self.command != "HEAD":
                self.wfile.write(b"ok")
        else:
            self.send(404, b"no")
    do_GET = do_POST = do_HEAD = do_DELETE = do_PUT = any

ThreadingHTTPServer.daemon_threads = True
s = ThreadingHTTPServer(("127.0.0.1", 0), H)
if len(sys.argv) > 2:
    import ssl
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[1], sys.argv[2])
    s.socket = ctx.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

// A python3 process serving HTTP on 127.0.0.1, killed with the object (and
// with the test program, however that ends: the harness's background child).
// It is started with args (python3's argv) and prints its port first:
// "1234", or http.server's "Serving HTTP on 127.0.0.1 port 1234 (...".
struct PythonServer {
  zt::TempDir dir;
  pid_t pid = -1;
  int port = 0;

  explicit PythonServer(const std::vector<std::string>& args) {
    const std::string log = dir.file("log");
    pid = zt::start_background(
        args, log, 30000, [&] { return zt::read_file(log).find('\n') != std::string::npos; }, "the python server");
    const std::string text = zt::read_file(log);
    const std::string line = text.substr(0, text.find('\n'));
    const size_t at = line.find("port ");
    port = std::atoi(at == std::string::npos ? line.c_str() : line.c_str() + at + 5);
    if (port <= 0) {
      zt::stop_background(pid);
      throw std::runtime_error("the python server did not start: " + line);
    }
  }
  ~PythonServer() { zt::stop_background(pid); }
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;
};

// With `tls`, the peer speaks HTTPS with a fresh self-signed certificate for
// "localhost" (made with the openssl program).
struct Peer {
  zt::TempDir dir;
  bool tls = false;
  std::unique_ptr<PythonServer> server;
  int port = 0;

  explicit Peer(bool with_tls = false) : tls(with_tls) {
    zt::write_file(dir.file("peer.py"), k_script);
    std::vector<std::string> args{"python3", "-u", dir.file("peer.py")};
    if (tls) {
      std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
      auto made = zt::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                           "-keyout", key, "-out", cert, "-days", "1"});
      if (made.exit_code != 0) throw std::runtime_error("openssl could not make a certificate: " + made.err);
      args.push_back(cert);
      args.push_back(key);
    }
    server = std::make_unique<PythonServer>(args);
    port = server->port;
  }

  std::string url(const std::string& path) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
  }
};

}  // namespace peer
