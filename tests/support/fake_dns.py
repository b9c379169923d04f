#!/usr/bin/env python3
"""A name server for the private test network of test_net.cpp, for tests
only, with a listener that records who connects to this machine. It
answers over UDP on port 53 of one address:

- an A query for a name of its table with that name's next address: the
  addresses are given in turn, one per query, the last one again for every
  later query, so a test can make a name change its answer between two
  lookups (a public address first, then this machine);
- an AAAA query for such a name with an empty answer;
- a query for any other name with "no such name".

    fake_dns.py --host ADDR --names FILE --log FILE --connections FILE
                --ready-file FILE

The table (--names, JSON) is {"NAME": ["ADDRESS", ...], ...}. Every address
query (A or AAAA) is appended to --log as one line, its type and the name:
"A shop.example". Every connection to port 80 or 443 of ADDR is appended to
--connections as a line with the port, and closed unanswered: a fetch that a
name led here was made, whatever it would have asked.
"""

import argparse
import json
import socket
import struct
import threading

TYPES = {1: "A", 28: "AAAA"}


def question(packet):
    """The name (lower case), the type and the end of the first question."""
    labels = []
    i = 12
    while True:
        n = packet[i]
        i += 1
        if n == 0:
            break
        if n & 0xC0:
            raise ValueError("a question's name is never compressed")
        labels.append(packet[i:i + n].decode("ascii", "replace"))
        i += n
    qtype, _ = struct.unpack("!HH", packet[i:i + 4])
    return ".".join(labels).lower(), qtype, i + 4


def record_connections(listener, port, path, lock):
    while True:
        conn, _ = listener.accept()
        with lock, open(path, "a", encoding="utf-8") as f:
            f.write("%d\n" % port)
        conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--names", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--connections", required=True)
    ap.add_argument("--ready-file", required=True)
    args = ap.parse_args()
    with open(args.names, encoding="utf-8") as f:
        table = {name.lower(): addresses for name, addresses in json.load(f).items()}
    turns = {}
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.host, 53))
    lock = threading.Lock()
    for port in (80, 443):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((args.host, port))
        listener.listen(16)
        threading.Thread(target=record_connections, args=(listener, port, args.connections, lock),
                         daemon=True).start()
    open(args.ready_file, "w").close()
    while True:
        packet, peer = sock.recvfrom(4096)
        try:
            name, qtype, end = question(packet)
        except (IndexError, ValueError, struct.error):
            continue
        if qtype in TYPES:
            with open(args.log, "a", encoding="utf-8") as f:
                f.write("%s %s\n" % (TYPES[qtype], name))
        ident, flags = struct.unpack("!HH", packet[:4])
        answer = b""
        rcode = 0
        if name not in table:
            rcode = 3
        elif qtype == 1:
            turn = turns.get(name, 0)
            turns[name] = turn + 1
            address = table[name][min(turn, len(table[name]) - 1)]
            # The name by a pointer to the question, class IN, no caching.
            answer = struct.pack("!HHHIH", 0xC00C, 1, 1, 0, 4) + socket.inet_aton(address)
        # A reply, authoritative, recursion as asked and available.
        reply = 0x8000 | 0x0400 | (flags & 0x0100) | 0x0080 | rcode
        head = struct.pack("!HHHHHH", ident, reply, 1, 1 if answer else 0, 0, 0)
        sock.sendto(head + packet[12:end] + answer, peer)


if __name__ == "__main__":
    main()
