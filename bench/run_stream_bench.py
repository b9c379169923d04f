#!/usr/bin/env python3
"""Run-stream benchmark: a child writing 2,000,000 bytes as fast as it can, end to end
through "/api/run" (MB/s), and the delay between a child's small write and the event
that carries it. Starts the built server on a free loopback port with its own data folder.

    python3 bench/run_stream_bench.py [rounds]
"""
import json, os, socket, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def post_stream(port, path, body):
    """Sends one POST and yields (arrival time, event dict) for every event of the answer."""
    data = json.dumps(body).encode()
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"POST %s HTTP/1.1\r\nHost: x\r\nx-zolva-client: bench\r\nContent-Type: application/json\r\n"
              b"Content-Length: %d\r\nConnection: close\r\n\r\n" % (path.encode(), len(data)) + data)
    buf = b""
    head_done = False
    while True:
        chunk = s.recv(1 << 16)
        now = time.perf_counter()
        if not chunk:
            break
        buf += chunk
        if not head_done:
            i = buf.find(b"\r\n\r\n")
            if i < 0:
                continue
            buf = buf[i + 4:]
            head_done = True
        while True:
            j = buf.find(b"\n\n")
            if j < 0:
                break
            line, buf = buf[:j], buf[j + 2:]
            if line.startswith(b"data: "):
                yield now, json.loads(line[6:])
    s.close()


def main():
    exe = os.path.join(ROOT, "build", "zolva-server")
    data = tempfile.mkdtemp(prefix="zolva-bench-")
    port = free_port()
    env = dict(os.environ, PORT=str(port), ZOLVA_BIND="127.0.0.1", ZOLVA_DATA_DIR=data, ZOLVA_AUTH="off")
    srv = subprocess.Popen([exe], env=env, cwd=data, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.02)
        list(post_stream(port, "/api/fs/project/create", {"project": "bench"}))

        big = "head -c 2000000 /dev/zero | tr '\\0' 'x'"
        rates = []
        for _ in range(ROUNDS):
            t0 = time.perf_counter()
            got = 0
            for _, ev in post_stream(port, "/api/run", {"project": "bench", "cmd": big}):
                if isinstance(ev.get("out"), str):
                    got += len(ev["out"])
            dt = time.perf_counter() - t0
            rates.append(got / dt / 1e6)
        print(f"throughput: {max(rates):.1f} MB/s best, {sorted(rates)[len(rates)//2]:.1f} MB/s median "
              f"({got} bytes per run)")

        # The child prints a timestamp, then sleeps; the delay is arrival minus the stamp.
        small = "python3 -u -c \"import time\nfor i in range(20):\n print(repr(time.perf_counter())); time.sleep(0.05)\""
        delays = []
        for now, ev in post_stream(port, "/api/run", {"project": "bench", "cmd": small}):
            if "out" in ev:
                for line in str(ev["out"]).split():
                    try:
                        delays.append((now - float(line)) * 1000)
                    except ValueError:
                        pass
        delays.sort()
        if delays:
            print(f"small-write delay: median {delays[len(delays)//2]:.2f} ms, "
                  f"max {delays[-1]:.2f} ms over {len(delays)} writes")
    finally:
        srv.terminate()
        srv.wait()


if __name__ == "__main__":
    main()
