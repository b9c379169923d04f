#!/usr/bin/env bash
# razeru-vidor/sitecheck over a generated folder of 2,000 pages (10 links
# each into the site, 100 distinct 600 KB images shared by all pages), served
# by its own background preview server: wall time and peak memory with 1, 8
# and 32 workers, and with the page limit at 100 against 2,000. Memory should
# stay flat in the worker count (image bodies are cut to their headers while
# they wait) and time should fall with workers.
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
n_pages, n_images = 2000, 100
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
for limit in (100, 2000):
    for workers in (1, 8, 32):
        t = time.monotonic()
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        out = subprocess.run([binary, "tool", "razeru-vidor/sitecheck", site, "--depth", "50", "--limit", str(limit),
                              "--workers", str(workers), "--json"], capture_output=True)
        wall = time.monotonic() - t
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        pages = out.stdout.count(b'"depth": ') - 1
        print("limit %4d workers %2d: %6.2f s, %5d pages, peak %s MB" %
              (limit, workers, wall, pages, "%.0f" % (peak / 1024) if peak > before else "<= earlier run"))
PY
