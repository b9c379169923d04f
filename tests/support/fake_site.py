#!/usr/bin/env python3
"""Stand-in public web sites, for tests only: served inside the private test
network of test_net.cpp, plain http on port 80 and https on port 443 of one
documentation address, with a certificate of the test's own authority.

    fake_site.py --host ADDR --site FILE --log FILE --ready-file FILE
                 --cert PEM --key PEM

The site table (--site, JSON) is read again for every request, so a test can
change what the sites answer between runs of a tool:

  {"HOST": {"PATH": PAGE, ...}, ...}

HOST is the name the request's Host header carries (without a port); PATH
is matched with its query first, then without it. A page is an object:
  status   HTTP status (default 200)
  body     text of the answer (default empty)
  file     a file, relative to the site table's folder, sent instead of body
  type     Content-Type (default "text/html; charset=utf-8")
  headers  extra response headers (object), e.g. {"Location": "/"}
  delay    seconds to wait before answering
  seq      a list of pages answered in turn, one per request, the last one
           again for every later request (a 503 then a 200; a job that is
           queued, then done); the turns start over when the table changes
A path that the table does not list answers 404 "no such page".

Every request (control routes aside) is appended as one JSON line to --log:
method, path, headers (lower-case names), body, "tls" (true for https) and
"time" (seconds since the epoch, when the request was read).
"""

import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import ThreadingHTTPServer
from urllib.parse import urlparse

sys.dont_write_bytecode = True  # importing the shared part leaves no cache in the source tree
from fake_http import BaseHandler  # noqa: E402

SITE = {"path": ""}
LOG = {"path": ""}
LOG_LOCK = threading.Lock()
TURNS = {"table": None, "count": {}}
TURNS_LOCK = threading.Lock()


def site_table():
    """The site table as the file holds it now (it is small, and reading it
    for every request means no change of the test can be missed)."""
    try:
        with open(SITE["path"], encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class SiteHandler(BaseHandler):
    tls = False

    def record(self, body):
        entry = self.request_entry(body)
        entry["tls"] = self.tls
        entry["time"] = time.time()
        line = json.dumps(entry) + "\n"
        with LOG_LOCK:
            with open(LOG["path"], "a", encoding="utf-8") as f:
                f.write(line)

    def route(self, path, body):
        host = (self.headers.get("Host") or "").rsplit(":", 1)[0].lower()
        pages = site_table().get(host, {})
        page = pages.get(self.path)
        if page is None:
            page = pages.get(urlparse(self.path).path)
        if page is None:
            self.send_whole(404, "no such page", "text/plain")
            return
        if "seq" in page:
            with TURNS_LOCK:
                table = json.dumps(site_table(), sort_keys=True)
                if TURNS["table"] != table:
                    TURNS["table"], TURNS["count"] = table, {}
                key = (host, self.path if self.path in pages else urlparse(self.path).path)
                turn = TURNS["count"].get(key, 0)
                TURNS["count"][key] = turn + 1
            page = page["seq"][min(turn, len(page["seq"]) - 1)]
        if page.get("delay"):
            time.sleep(float(page["delay"]))
        if "file" in page:
            name = os.path.join(os.path.dirname(SITE["path"]), page["file"])
            with open(name, "rb") as f:
                data = f.read()
        else:
            data = page.get("body", "").encode("utf-8")
        self.send_whole(int(page.get("status", 200)), data,
                        page.get("type", "text/html; charset=utf-8"), page.get("headers"))


class TlsHandler(SiteHandler):
    tls = True


def serve(server):
    server.serve_forever(poll_interval=0.1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--site", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--ready-file", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    args = ap.parse_args()
    SITE["path"] = args.site
    LOG["path"] = args.log
    ThreadingHTTPServer.daemon_threads = True
    ThreadingHTTPServer.allow_reuse_address = True
    plain = ThreadingHTTPServer((args.host, 80), SiteHandler)
    secure = ThreadingHTTPServer((args.host, 443), TlsHandler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    # The handshake happens in the request's own thread, so a client that
    # stalls in it never holds up the accepting loop.
    secure.socket = ctx.wrap_socket(secure.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=serve, args=(secure,), daemon=True).start()
    tmp = args.ready_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("ready")
    os.replace(tmp, args.ready_file)
    serve(plain)
    return 0


if __name__ == "__main__":
    sys.exit(main())
