#!/usr/bin/env python3
"""MCP call benchmark: N calls of the "echo" tool of the real everything server (tests/.npm,
installed by scripts/setup.sh) over standard I/O and over streamable HTTP, each measured
twice: straight from this script to the MCP server (the server's own time), and through
POST "/api/dev/mcp/call" of the built zolva-server. The difference is the latency the
server adds per call (a new loopback HTTP connection to it included). Also the project
scan of a project with 20,000 files (a few hundred of them agent files) against
`find` plus `wc -c` over the same folder in one run.

    python3 bench/mcp_calls.py [calls]
"""
import http.client, json, os, socket, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CALLS = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
EVERYTHING = os.path.join(ROOT, "tests/.npm/node_modules/@modelcontextprotocol/server-everything/dist/index.js")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def wait_port(port, seconds=20):
    until = time.time() + seconds
    while time.time() < until:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("port %d did not open" % port)


def post(port, path, body, headers=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    h = {"x-zolva-client": "bench", "Content-Type": "application/json"}
    h.update(headers or {})
    c.request("POST", path, json.dumps(body), h)
    r = c.getresponse()
    data = r.read()
    hdrs = dict((k.lower(), v) for k, v in r.getheaders())
    c.close()
    return r.status, data, hdrs


def summary(times):
    times = sorted(times)
    return {"mean_ms": statistics.mean(times) * 1e3, "p50_ms": times[len(times) // 2] * 1e3,
            "p99_ms": times[int(len(times) * 0.99) - 1] * 1e3, "calls_per_s": len(times) / sum(times)}


def direct_stdio(n):
    p = subprocess.Popen(["node", EVERYTHING, "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    next_id = [0]

    def rpc(method, params, notify=False):
        msg = {"jsonrpc": "2.0", "method": method, "params": params}
        if not notify:
            next_id[0] += 1
            msg["id"] = next_id[0]
        p.stdin.write((json.dumps(msg) + "\n").encode())
        p.stdin.flush()
        if notify:
            return None
        while True:
            line = p.stdout.readline()
            if line.startswith(b"{"):
                m = json.loads(line)
                if m.get("id") == next_id[0]:
                    return m
    rpc("initialize", {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "b", "version": "1"}})
    rpc("notifications/initialized", {}, True)
    times = []
    for i in range(n):
        t = time.perf_counter()
        rpc("tools/call", {"name": "echo", "arguments": {"message": "m%d" % i}})
        times.append(time.perf_counter() - t)
    p.kill()
    p.wait()
    return times


def direct_http(port, n):
    base = {"Accept": "application/json, text/event-stream", "MCP-Protocol-Version": "2025-06-18"}
    st, _, h = post(port, "/mcp", {"jsonrpc": "2.0", "id": 1, "method": "initialize",
                                   "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                                              "clientInfo": {"name": "b", "version": "1"}}}, base)
    base["Mcp-Session-Id"] = h.get("mcp-session-id", "")
    post(port, "/mcp", {"jsonrpc": "2.0", "method": "notifications/initialized", "params": {}}, base)
    times = []
    for i in range(n):
        t = time.perf_counter()
        st, data, _ = post(port, "/mcp", {"jsonrpc": "2.0", "id": i + 2, "method": "tools/call",
                                          "params": {"name": "echo", "arguments": {"message": "m%d" % i}}}, base)
        times.append(time.perf_counter() - t)
        assert st == 200 and b"Echo" in data, data
    return times


def via_zolva(port, server, n):
    st, data, _ = post(port, "/api/dev/mcp/list", {"start": True})
    assert st == 200 and b'"running"' in data, data
    times = []
    for i in range(n):
        t = time.perf_counter()
        st, data, _ = post(port, "/api/dev/mcp/call", {"server": server, "tool": "echo",
                                                        "arguments": {"message": "m%d" % i}})
        times.append(time.perf_counter() - t)
        assert st == 200 and b"Echo" in data, data
    return times


def scan_bench(zport, data):
    proj = os.path.join(data, "projects", "big")
    for d in range(200):
        folder = os.path.join(proj, "src", "d%03d" % d)
        os.makedirs(folder, exist_ok=True)
        for f in range(99):
            with open(os.path.join(folder, "f%02d.c" % f), "w") as fh:
                fh.write("int x%d;\n" % f)
    for sub, count in ((".claude/commands", 100), (".cursor/rules", 100)):
        os.makedirs(os.path.join(proj, sub), exist_ok=True)
        for i in range(count):
            with open(os.path.join(proj, sub, "c%03d.md" % i), "w") as fh:
                fh.write("# doc %d\n" % i * 20)
    with open(os.path.join(proj, "AGENTS.md"), "w") as fh:
        fh.write("Rules.\n")
    runs = []
    for _ in range(5):
        t = time.perf_counter()
        st, body, _ = post(zport, "/api/dev/scan", {"project": "big", "no_user": True})
        runs.append(time.perf_counter() - t)
        assert st == 200
    files = len(json.loads(body)["files"])
    base = []
    for _ in range(5):
        t = time.perf_counter()
        subprocess.run("find %s -type f | xargs wc -c > /dev/null" % proj, shell=True, check=True)
        base.append(time.perf_counter() - t)
    return {"entries": files, "scan_ms": min(runs) * 1e3, "find_wc_ms": min(base) * 1e3}


def main():
    if not os.path.exists(EVERYTHING):
        raise SystemExit("The MCP test servers are missing: run scripts/setup.sh")
    exe = os.path.join(ROOT, "build", "zolva-server")
    data = tempfile.mkdtemp(prefix="zolva-bench-")
    hport, zport = free_port(), free_port()
    http_srv = subprocess.Popen(["node", EVERYTHING, "streamableHttp"], env=dict(os.environ, PORT=str(hport)),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, PORT=str(zport), ZOLVA_BIND="127.0.0.1", ZOLVA_DATA_DIR=data, ZOLVA_AUTH="off")
    srv = subprocess.Popen([exe], env=env, cwd=data, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_port(hport)
        wait_port(zport)
        config = {"mcpServers": {"ev": {"command": "node", "args": [EVERYTHING, "stdio"]},
                                 "web": {"url": "http://127.0.0.1:%d/mcp" % hport}}}
        st, _, _ = post(zport, "/api/dev/mcp/config_set", {"text": json.dumps(config)})
        assert st == 200
        warm = max(20, CALLS // 20)
        direct_stdio(warm), via_zolva(zport, "ev", warm), direct_http(hport, warm), via_zolva(zport, "web", warm)
        results = {}
        for name, direct, via in (("stdio", lambda: direct_stdio(CALLS), lambda: via_zolva(zport, "ev", CALLS)),
                                  ("http", lambda: direct_http(hport, CALLS), lambda: via_zolva(zport, "web", CALLS))):
            d, v = summary(direct()), summary(via())
            results[name] = {"direct": d, "via_zolva": v, "added_ms_per_call": v["mean_ms"] - d["mean_ms"],
                             "added_p50_ms": v["p50_ms"] - d["p50_ms"]}
        results["scan_20000_files"] = scan_bench(zport, data)
        print(json.dumps(results, indent=2))
    finally:
        srv.terminate()
        http_srv.kill()
        srv.wait()
        http_srv.wait()


if __name__ == "__main__":
    main()
