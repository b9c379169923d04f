#!/usr/bin/env python3
"""A misbehaving HTTP server on 127.0.0.1 for the site checker's client.

Usage: rough_http.py PORTFILE. Binds a free port, writes it to PORTFILE and
answers each path with a scripted, often broken, response.
"""
import socket
import sys
import threading
import time

counts = {}
lock = threading.Lock()


def head(status, headers=(), version="HTTP/1.1", reason="X"):
    lines = [f"{version} {status} {reason}"] + [f"{k}: {v}" for k, v in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def answer(conn, path, request):
    with lock:
        counts[path] = counts.get(path, 0) + 1
        n = counts[path]
    if path == "/ok":
        body = b"hello"
        conn.sendall(head(200, [("Content-Type", 'Text/HTML; Charset="UTF-8"'), ("Content-Length", "5")]) + body)
    elif path == "/echo":
        conn.sendall(head(200, [("Content-Length", str(len(request)))]) + request)
    elif path == "/continue":
        conn.sendall(b"HTTP/1.1 100 Continue\r\nA: b\r\nC: d\r\n\r\n" + head(200, [("Content-Length", "2")]) + b"ok")
    elif path in ("/h99", "/h100"):
        count = 99 if path == "/h99" else 100
        conn.sendall(head(200, [(f"X-{i}", "v") for i in range(count)]))
    elif path == "/fold":
        conn.sendall(b"HTTP/1.1 200 OK\r\nX-A: 1\r\n\t2\r\nLocation:   /x  \r\nName : v\r\nContent-Length: 0\r\n\r\n")
    elif path == "/chunked":
        conn.sendall(head(200, [("Transfer-Encoding", "Chunked")]) + b"5;ext=1\r\nhello\r\n A \r\n0123456789\r\n0\r\n\r\n")
    elif path == "/badchunk":
        conn.sendall(head(200, [("Transfer-Encoding", "chunked")]) + b"zz\r\n")
    elif path == "/cutchunk":
        conn.sendall(head(200, [("Transfer-Encoding", "chunked")]) + b"5\r\nhello\r\n")
    elif path == "/gzipchunked":
        conn.sendall(head(200, [("Transfer-Encoding", "gzip, chunked")]) + b"5\r\nhello\r\n0\r\n\r\n")
    elif path == "/short":
        conn.sendall(head(200, [("Content-Length", "10")]) + b"1234")
    elif path == "/big":
        conn.sendall(head(200, [("Content-Length", "00012")]) + b"abcdefghijkl")
    elif path == "/nolength":
        conn.sendall(head(200) + b"abcdefghijkl")
    elif path == "/stall":
        conn.sendall(head(200, [("Content-Length", "10")]) + b"1234")
        time.sleep(4)
    elif path == "/silent":
        time.sleep(4)
    elif path == "/drip":
        conn.sendall(head(200, [("Content-Length", "100000")]))
        for _ in range(900):
            conn.sendall(b"x")
            time.sleep(0.05)
    elif path == "/flaky":
        if n == 1:
            conn.sendall(head(503, [("Content-Length", "0")]))
        else:
            conn.sendall(head(200, [("Content-Length", "2")]) + b"up")
    elif path == "/gone":
        conn.sendall(head(404, [("Content-Length", "4"), ("Content-Type", "text/html")]) + b"nope")
    elif path == "/two-types":
        conn.sendall(head(200, [("Content-Type", "text/css; charset=latin-1"), ("Content-Type", "text/html"),
                                ("Content-Length", "0")]))
    elif path == "/nocontent":
        conn.sendall(head(204, [("Content-Length", "5")]) + b"12345")
    elif path == "/http2":
        conn.sendall(b"HTTP/2 200 OK\r\n\r\n")
    elif path == "/icy":
        conn.sendall(b"ICY 200 OK\r\n\r\n")
    elif path == "/loopA":
        conn.sendall(head(302, [("Location", "/loopB")]))
    elif path == "/loopB":
        conn.sendall(head(302, [("Location", "/loopA")]))
    elif path.startswith("/chain/"):
        i = int(path[7:])
        conn.sendall(head(301, [("Location", f"/chain/{i + 1}")]))
    elif path == "/mailto":
        conn.sendall(head(302, [("Location", "mailto:a@example.com")]))
    elif path == "/space":
        conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: /echo?a b\xc3\xa9\r\n\r\n")
    elif path == "/uri":
        conn.sendall(head(301, [("URI", "/ok")]))
    elif path == "/site/":
        body = (b'<!doctype html><html lang="en"><head><title>Site</title><link rel="icon" href="/ok"></head>\n'
                b'<body><h1>Site</h1>\n'
                b'<a href="/head405">a</a>\n'
                b'<a href="/gone">b</a>\n'
                b'<a href="/site/r1#here">c</a>\n'
                b'<a href="/site/r2#missing">d</a>\n'
                b'</body></html>')
        conn.sendall(head(200, [("Content-Type", "text/html"), ("Content-Length", str(len(body)))]) + body)
    elif path in ("/site/r1", "/site/r2"):
        conn.sendall(head(302, [("Location", "/site/target.html"), ("Content-Length", "0")]))
    elif path == "/site/target.html":
        body = b'<!doctype html><html lang="en"><title>Target</title><h1 id="here">T</h1></html>'
        conn.sendall(head(200, [("Content-Type", "text/html"), ("Content-Length", str(len(body)))]) + body)
    elif path == "/head405":
        if request.startswith(b"HEAD"):
            conn.sendall(head(405, [("Content-Length", "0")]))
        else:
            conn.sendall(head(200, [("Content-Length", "2")]) + b"ok")
    elif path == "/to-private":
        conn.sendall(head(302, [("Location", "http://10.0.0.1/")]))
    else:
        conn.sendall(head(404, [("Content-Length", "0")]))


def handle(conn):
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        line = data.split(b"\r\n", 1)[0].decode("latin-1")
        path = line.split(" ")[1].split("?")[0]
        answer(conn, path, data)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(64)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    import os
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
