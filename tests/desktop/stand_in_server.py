#!/usr/bin/python3
"""A stand-in for zolva-server under the desktop, for the window tests.

It is installed as <resources>/zolva-server and started by zolva-desktop with
the server's environment. What it does comes from the file "mode" in the data
folder (ZOLVA_DATA_DIR):
  serve  listen on PORT at ZOLVA_BIND, answer /api/status with the instance
         name, serve web/ from the working folder
  slow   like serve, after 3 s of silence
  die    write one line and exit 3 at once
Every start appends its pid to "starts.txt" and its environment to
"env-<pid>.json" in the data folder. Routes beside the static files:
  GET /api/quit75        answers, then exits with 75 (a restart request)
  GET /api/record?r=...  appends r to "records.txt" in the data folder
/api/status says "go_preview": true when the file "go-preview" is in the data
folder: the test page then moves on to project content under /preview/.
On SIGTERM it writes "stopped-<pid>" in the data folder and exits 143.
"""

import json
import os
import signal
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

DATA = os.environ.get("ZOLVA_DATA_DIR", ".")


def data(name):
    return os.path.join(DATA, name)


def on_term(_sig, _frame):
    with open(data("stopped-%d" % os.getpid()), "w") as f:
        f.write("SIGTERM\n")
    os._exit(143)


def main():
    with open(data("starts.txt"), "a") as f:
        f.write("%d\n" % os.getpid())
    with open(data("env-%d.json" % os.getpid()), "w") as f:
        json.dump(dict(os.environ), f)
    signal.signal(signal.SIGTERM, on_term)
    try:
        with open(data("mode")) as f:
            mode = f.read().strip()
    except OSError:
        mode = "serve"
    if mode == "die":
        print("stand-in: the configuration is broken, giving up", file=sys.stderr, flush=True)
        sys.exit(3)
    if mode == "slow":
        time.sleep(3)
    instance = os.environ.get("ZOLVA_INSTANCE", "")
    web = os.path.join(os.getcwd(), "web")

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def answer(self, status, ctype, body):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            url = urlparse(self.path)
            if url.path == "/api/status":
                status = {"instance": instance, "models": [], "go_preview": os.path.exists(data("go-preview"))}
                body = json.dumps(status, separators=(",", ":"))
                return self.answer(200, "application/json", body.encode())
            if url.path == "/api/quit75":
                self.answer(200, "application/json", b"{}")
                self.wfile.flush()
                os._exit(75)
            if url.path == "/api/record":
                for r in parse_qs(url.query).get("r", []):
                    with open(data("records.txt"), "a") as f:
                        f.write(r + "\n")
                return self.answer(200, "application/json", b"{}")
            rel = url.path.lstrip("/") or "index.html"
            if rel.endswith("/"):
                rel += "index.html"
            if rel.startswith("preview/"):
                rel = "index.html"
            path = os.path.normpath(os.path.join(web, rel))
            if not path.startswith(web + os.sep) or not os.path.isfile(path):
                return self.answer(404, "text/plain", b"Not found.")
            with open(path, "rb") as f:
                self.answer(200, "text/html; charset=utf-8", f.read())

    server = ThreadingHTTPServer((os.environ.get("ZOLVA_BIND", "127.0.0.1"), int(os.environ["PORT"])), Handler)
    print("stand-in listening on %s" % os.environ["PORT"], flush=True)
    server.serve_forever()


main()
