"""A stand-in streamable-HTTP MCP server for the transport's edge cases.

    python3 fake_mcp_http.py PORT_FILE LOG_FILE

Binds 127.0.0.1 on a free port, writes the port to PORT_FILE, and appends one
JSON line per request (path and headers) to LOG_FILE. The path picks the
behaviour:
  /ok        initialize, tools/list and tools/call answers (tools/call as two
             server-sent "data:" lines of one event); notifications get 202
  /same      307 to /ok on this server
  /away?to=U 307 to the address U (another server)
  /auth      401
  /err       500 with a 1,000-byte body
  /empty     200 with an empty body for requests
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, status, body=b"", ctype="application/json", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        url = urlparse(self.path)
        with open(sys.argv[2], "a") as log:
            log.write(json.dumps({"path": url.path, "headers": dict(self.headers.items())}) + "\n")
        msg = json.loads(body or b"{}")
        if url.path == "/same":
            return self.send(307, extra=[("Location", "/ok")])
        if url.path == "/away":
            return self.send(307, extra=[("Location", parse_qs(url.query)["to"][0])])
        if url.path == "/auth":
            return self.send(401, b"no")
        if url.path == "/err":
            return self.send(500, b"E" * 1000, "text/plain")
        if "id" not in msg:
            return self.send(202)
        if url.path == "/empty":
            return self.send(200, b"", "text/event-stream")
        method = msg.get("method")
        if method == "initialize":
            result = {"protocolVersion": "2025-06-18", "serverInfo": {"name": "fake-http"}, "capabilities": {}}
            return self.send(200, b"  \n" + json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": result}).encode(),
                             extra=[("MCP-SESSION-ID", "  Sess-42  ")])
        if method == "tools/list":
            return self.send(200, json.dumps({"jsonrpc": "2.0", "id": msg["id"],
                                              "result": {"tools": [{"name": "t"}]}}).encode())
        text = json.dumps({"jsonrpc": "2.0", "id": msg["id"],
                           "result": {"content": [{"type": "text", "text": "joined"}]}})
        half = len(text) // 2
        sse = "event: message\nid: 1\ndata: %s\ndata: %s\n\n" % (text[:half], text[half:])
        return self.send(200, sse.encode(), "text/event-stream")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
