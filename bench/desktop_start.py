#!/usr/bin/env python3
"""Start-up of zolva-desktop under Xvfb: time from the program's start to the
application page painted on the screen, and the memory of the window beside
the server's.

Each run starts a fresh Xvfb display (-displayfd), then build/zolva-desktop
from a resources folder of its own with the real build/zolva-server and a
one-colour web/index.html. The screen is read with xwd every few
milliseconds until the middle pixel has the page's colour; that moment is
"painted". Two seconds later the resident memory (VmRSS, and PSS from
smaps_rollup, which splits shared libraries fairly) of the desktop process,
of WebKit's web and network processes and of the server is read.

Usage: python3 bench/desktop_start.py [runs, 5]
Needs: xvfb and x11-apps (scripts/setup.sh installs them), a built ./build.
"""

import os
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
COLOUR = (0x12, 0x9E, 0x5B)
PAGE = "<!doctype html><html><body style='margin:0;height:100vh;background:#129e5b'></body></html>"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_xvfb(log):
    r, w = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x820x24", "-nolisten", "tcp"],
        pass_fds=(w,), stdout=log, stderr=log)
    os.close(w)
    got = b""
    while not got.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        got += chunk
    os.close(r)
    return proc, ":" + got.decode().strip()


def centre_pixel(display):
    d = subprocess.run(["xwd", "-root", "-silent", "-display", display], capture_output=True).stdout
    if len(d) < 100:
        return None
    h = struct.unpack(">25I", d[:100])
    header, width, height, order, bpp, line, ncolors = h[0], h[4], h[5], h[7], h[11], h[12], h[19]
    rmask, gmask, bmask = h[14], h[15], h[16]
    n = bpp // 8
    off = header + ncolors * 12 + (height // 2) * line + (width // 2) * n
    raw = d[off:off + n]
    v = int.from_bytes(raw, "little" if order == 0 else "big")

    def chan(mask):
        shift = (mask & -mask).bit_length() - 1
        return (v & mask) >> shift

    return chan(rmask), chan(gmask), chan(bmask)


def memory_kib(pid):
    rss = pss = 0
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def children(pid):
    out = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            out += [int(x) for x in f.read().split()]
    return out


def one_run(work):
    res = os.path.join(work, "res")
    os.makedirs(os.path.join(res, "web"))
    shutil.copy(os.path.join(BUILD, "zolva-desktop"), res)
    os.symlink(os.path.join(BUILD, "zolva-server"), os.path.join(res, "zolva-server"))
    with open(os.path.join(res, "web", "index.html"), "w") as f:
        f.write(PAGE)
    with open(os.path.join(res, "edition.json"), "w") as f:
        f.write('{"edition":"clean","port":%d}' % free_port())
    log = open(os.path.join(work, "log.txt"), "w")
    xvfb, display = start_xvfb(log)
    env = dict(os.environ, DISPLAY=display, HOME=os.path.join(work, "home"), NO_AT_BRIDGE="1",
               ZOLVA_DESKTOP_DATA=os.path.join(work, "data"))
    t0 = time.monotonic()
    desk = subprocess.Popen([os.path.join(res, "zolva-desktop")], env=env, stdout=log, stderr=log)
    painted = None
    while time.monotonic() - t0 < 30:
        if centre_pixel(display) == COLOUR:
            painted = time.monotonic() - t0
            break
        time.sleep(0.005)
    time.sleep(2)
    mem = {"desktop": (0, 0), "webkit": (0, 0), "server": (0, 0)}
    for c in children(desk.pid):
        exe = os.readlink("/proc/%d/exe" % c)
        kind = "server" if exe.endswith("zolva-server") else "webkit" if "WebKit" in exe else None
        if kind:
            r, p = memory_kib(c)
            mem[kind] = (mem[kind][0] + r, mem[kind][1] + p)
    mem["desktop"] = memory_kib(desk.pid)
    desk.send_signal(signal.SIGTERM)
    desk.wait(20)
    xvfb.terminate()
    xvfb.wait(20)
    log.close()
    return painted, mem


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    times, mems = [], []
    for i in range(runs):
        work = tempfile.mkdtemp(prefix="zolva-desktop-bench-")
        try:
            painted, mem = one_run(work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print("run %d: painted after %s s; RSS/PSS MiB: desktop %.1f/%.1f, WebKit processes %.1f/%.1f, "
              "server %.1f/%.1f" % (i + 1, "%.3f" % painted if painted else "never",
                                    mem["desktop"][0] / 1024, mem["desktop"][1] / 1024,
                                    mem["webkit"][0] / 1024, mem["webkit"][1] / 1024,
                                    mem["server"][0] / 1024, mem["server"][1] / 1024))
        if painted:
            times.append(painted)
        mems.append(mem)
    if times:
        print("painted: median %.3f s, best %.3f s, worst %.3f s (target: within 1.5 s)"
              % (statistics.median(times), min(times), max(times)))
    for kind in ("desktop", "webkit", "server"):
        print("%s: median RSS %.1f MiB, PSS %.1f MiB" % (
            kind, statistics.median(m[kind][0] for m in mems) / 1024, statistics.median(m[kind][1] for m in mems) / 1024))


main()
