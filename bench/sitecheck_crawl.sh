#!/usr/bin/env bash
# razeru-vidor/sitecheck over a generated folder of 10,000 pages (10 in-site
# links each, one of 100 shared 600 KB images each): once as a folder (its
# own background preview server) and once over http against a separate
# razeru-vidor/serve, with 8 and 32 workers, and with the page limit at 100.
# Prints wall time and the check's peak memory. Targets: http within 1.2x of
# folder mode; memory bounded (image bodies are cut to their headers while a
# pass waits to be judged) and flat in the number of images.
# Usage: bash bench/sitecheck_crawl.sh
# Needs: a built ./build/zolva-server.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

python3 - "$work" "$bin" <<'PY'
import os, random, resource, struct, subprocess, sys, time
work, binary = sys.argv[1], sys.argv[2]
site = os.path.join(work, "site")
os.makedirs(site)
rnd = random.Random(5)
n_pages, n_images = 10000, 100
head = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", 3000, 2000) + b"\x08\x02\0\0\0"
for i in range(n_images):
    with open(os.path.join(site, "img%d.png" % i), "wb") as f:
        f.write(head + os.urandom(600 * 1024))
for i in range(n_pages):
    links = "".join('<a href="/p%d.html">p</a>\n' % rnd.randrange(n_pages) for _ in range(10))
    img = '<img alt="" width="300" height="200" src="/img%d.png">' % rnd.randrange(n_images)
    name = "index.html" if i == 0 else "p%d.html" % i
    with open(os.path.join(site, name), "w") as f:
        f.write('<!doctype html><html lang="en"><head><meta charset="utf-8"><title>P%d</title>'
                '<link rel="icon" href="/img0.png"></head><body><h1>P</h1>\n%s%s</body></html>' % (i, links, img))

def check(target, limit, workers):
    # Each check runs under a fresh python3 so that its peak memory is its own.
    code = ("import resource,subprocess,sys,time;t=time.monotonic();"
            "p=subprocess.run(sys.argv[1:],capture_output=True);w=time.monotonic()-t;"
            "print(w, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, p.stdout.count(b'\"depth\": ')-1)")
    out = subprocess.run([sys.executable, "-c", code, binary, "tool", "razeru-vidor/sitecheck", target, "--depth",
                          "1000", "--limit", str(limit), "--workers", str(workers), "--json"],
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1]) / 1024, int(out[2])

serve = subprocess.Popen([binary, "tool", "razeru-vidor/serve", site, "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
url = None
for line in serve.stdout:
    if "http://127.0.0.1:" in line:
        url = line.split()[-1]
        break
try:
    for limit in (100, 10000):
        for workers in (8, 32):
            wf, mf, pf = check(site, limit, workers)
            wh, mh, ph = check(url, limit, workers)
            print("limit %5d workers %2d: folder %6.2f s %4.0f MB (%d pages) | http %6.2f s %4.0f MB (%d pages) | "
                  "http/folder %.2fx" % (limit, workers, wf, mf, pf, wh, mh, ph, wh / wf))
finally:
    serve.terminate()
PY
