"""Plumbing shared by the stand-in servers of the tests (fake_provider.py,
fake_opencode.py): the recorded requests, the configuration with its control
routes, whole answers, and a start-up that writes the bound port.

Control routes (never recorded):
  GET  /_requests          every recorded request: method, path, headers, body
  GET  /_hits?path=P       how many recorded requests had a path ending in P
  POST /_reset             forget the recorded requests
  GET  /_config            the current configuration
  POST /_config            merge an object into the configuration
  POST /_replace_config    replace the configuration whole
"""

import argparse
import json
import os
import socket
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

LOCK = threading.Lock()
REQUESTS = []
# Changed in place only, so that the servers may import the name.
CONFIG = {}


def utf8_pieces(text, size):
    """Cuts text into pieces of about size bytes, never inside a character."""
    size = max(1, int(size))
    out, cur, cur_len = [], [], 0
    for ch in text:
        n = len(ch.encode("utf-8"))
        if cur and cur_len + n > size:
            out.append("".join(cur))
            cur, cur_len = [], 0
        cur.append(ch)
        cur_len += n
    if cur:
        out.append("".join(cur))
    return out


class BaseHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    max_body = 16 * 1024 * 1024
    too_large = {"error": "too large"}

    def log_message(self, fmt, *args):  # quiet: tests read what they need
        pass

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        if n < 0 or n > self.max_body:
            raise ValueError("body too large")
        data = b""
        while len(data) < n:
            part = self.rfile.read(n - len(data))
            if not part:
                break
            data += part
        return data

    def request_entry(self, body):
        """The recorded form of this request."""
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        try:
            entry["json"] = json.loads(body) if body else None
        except ValueError:
            entry["json"] = None
        return entry

    def record(self, body):
        entry = self.request_entry(body)
        with LOCK:
            REQUESTS.append(entry)

    def send_whole(self, status, body, ctype="application/json", headers=None):
        if not isinstance(body, (bytes, str)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, str(v))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def client_gone(self):
        try:
            self.connection.setblocking(False)
            try:
                return self.connection.recv(1, socket.MSG_PEEK) == b""
            except BlockingIOError:
                return False
            finally:
                self.connection.setblocking(True)
        except OSError:
            return True

    def do_GET(self):
        self.dispatch(b"")

    def do_POST(self):
        try:
            body = self.read_body()
        except ValueError:
            self.send_whole(413, self.too_large)
            return
        self.dispatch(body)

    def do_DELETE(self):
        self.dispatch(self.read_body())

    def dispatch(self, body):
        url = urlparse(self.path)
        try:
            if url.path.startswith("/_"):
                self.control(url.path, parse_qs(url.query), body)
                return
            self.record(body)
            self.route(url.path, body)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def route(self, path, body):
        """Answers a recorded request of the server's own interface."""
        raise NotImplementedError

    def extra_control(self, path):
        """A server's own control route; True when path was one."""
        return False

    def control(self, path, query, body):
        if self.extra_control(path):
            return
        if path == "/_requests":
            with LOCK:
                data = list(REQUESTS)
            self.send_whole(200, data)
        elif path == "/_hits":
            suffix = (query.get("path") or [""])[0]
            with LOCK:
                n = sum(1 for r in REQUESTS if urlparse(r["path"]).path.endswith(suffix))
            self.send_whole(200, str(n), "text/plain")
        elif path == "/_reset":
            with LOCK:
                REQUESTS.clear()
            self.send_whole(200, {"ok": True})
        elif path == "/_config" and self.command == "GET":
            with LOCK:
                data = dict(CONFIG)
            self.send_whole(200, data)
        elif path in ("/_config", "/_replace_config"):
            try:
                update = json.loads(body or b"{}")
                if not isinstance(update, dict):
                    raise ValueError("not an object")
            except ValueError as e:
                self.send_whole(400, {"error": str(e)})
                return
            with LOCK:
                if path == "/_replace_config":
                    CONFIG.clear()
                CONFIG.update(update)
            self.send_whole(200, {"ok": True})
        else:
            self.send_whole(404, {"error": "no such control route"})


def main(handler):
    """Serves handler on 127.0.0.1: --port (0 picks a free one), the bound
    port written whole to --port-file and printed as "ready PORT", the
    configuration merged from --config."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", default="")
    ap.add_argument("--config", default="")
    args = ap.parse_args()
    if args.config:
        with open(args.config, encoding="utf-8") as f:
            CONFIG.update(json.load(f))
    ThreadingHTTPServer.daemon_threads = True
    ThreadingHTTPServer.allow_reuse_address = True
    srv = ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    port = srv.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.port_file)
    print("ready %d" % port, flush=True)
    try:
        srv.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    return 0
