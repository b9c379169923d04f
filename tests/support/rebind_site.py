"""A web site whose name its owner has made resolve to this computer (DNS
rebinding), for the browser tests. It listens on another loopback address
with the port of the server under test, so that to the browser its page and
that server are one origin: it serves its own page at /page.html and hands
every other request on to 127.0.0.1 at the same port unchanged, its Host
header included, as the browser's requests reach the server once the name
points there.

    rebind_site.py BIND_ADDRESS PORT PAGE_FILE
"""

import http.client
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BIND, PORT, PAGE = sys.argv[1], int(sys.argv[2]), sys.argv[3]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, headers, body):
        self.send_response_only(status)
        for name, value in headers:
            if name.lower() not in ("content-length", "connection", "transfer-encoding"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def handle_any(self):
        if self.path == "/page.html":
            with open(PAGE, "rb") as f:
                self.answer(200, [("Content-Type", "text/html; charset=utf-8")], f.read())
            return
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
        conn.putrequest(self.command, self.path, skip_host=True, skip_accept_encoding=True)
        for name, value in self.headers.items():
            conn.putheader(name, value)
        conn.endheaders(body)
        reply = conn.getresponse()
        self.answer(reply.status, reply.getheaders(), reply.read())
        conn.close()

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = handle_any


server = ThreadingHTTPServer((BIND, PORT), Handler)
print("ready", flush=True)
server.serve_forever()
