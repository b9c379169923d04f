#!/usr/bin/env python3
"""Stand-in critic model for the duel's tests, on loopback only.

Usage: duel_model.py HOST PORT FOLDER
Each connection's raw request (header block and body, byte for byte) is
appended to FOLDER/requests as one record: the length in decimal, a line
feed, the bytes. The answer is FOLDER/reply, sent as raw bytes (status line,
headers and body as the test wrote them), then the connection is closed.
A reply file holding exactly SILENT makes the server read the request and
never answer. FOLDER/ready is written once the socket listens.
"""
import os
import socket
import sys
import threading


def handle(conn, folder):
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(rest) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            rest += chunk
        raw = head + b"\r\n\r\n" + rest
        with open(os.path.join(folder, "requests"), "ab") as f:
            f.write(b"%d\n" % len(raw) + raw)
        with open(os.path.join(folder, "reply"), "rb") as f:
            reply = f.read()
        if reply == b"SILENT":
            threading.Event().wait(600)
            return
        conn.sendall(reply)
    finally:
        conn.close()


def main():
    host, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    s.listen(16)
    open(os.path.join(folder, "ready"), "w").close()
    while True:
        conn, _ = s.accept()
        threading.Thread(target=handle, args=(conn, folder), daemon=True).start()


main()
