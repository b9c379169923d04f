#!/usr/bin/env python3
"""Research facts of 2,000,000-byte pages, ordinary and hostile.

Times `researcher/brief facts` through the real binary on replayed pages
(ZOLVA_TOOL_OFFLINE=1, ZOLVA_TOOL_PAGES; no pauses in that mode) of 2,000,000
bytes, the largest part of a live page the fetcher keeps: an ordinary page of
paragraphs, links and headings, one of unclosed links, one of unclosed
headings and one of unclosed title tags, each at full size and at a tenth of
it (best of 3). The peer is python3's re running the same patterns (the link
choice, title, headings and text of one page), stopped after 30 s.
Needs a built ./build/zolva-server.
Usage: python3 bench/research_pages.py
"""
import os, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "zolva-server")
SIZE = 2000000
PEER_LIMIT = 30

PEER = r'''
import html, re, sys
from urllib.parse import urljoin, urlparse
page = open(sys.argv[1], encoding="utf-8").read()
def text_of(h):
    return html.unescape(re.sub(r"\s+", " ", re.sub(r"<[^>]+>", " ", h))).strip()
base = "https://s.example"
links = []
for m in re.finditer(r"<a[^>]+href=[\"']([^\"'#]+)[\"'][^>]*>(.*?)</a>", page, re.I | re.S):
    u = urljoin(base, m.group(1))
    if urlparse(u).netloc == "s.example" and re.search(r"\b(about|services|team|menu)\b", text_of(m.group(2)), re.I):
        links.append(u)
        if len(links) == 3:
            break
re.search(r"<title[^>]*>(.*?)</title>", page, re.I | re.S)
heads = [text_of(m.group(2)) for m in re.finditer(r"<h([12])[^>]*>(.*?)</h\1>", page, re.I | re.S)]
text_of(page)
'''


def pages():
    filler = "x" * 480
    ordinary = ""
    i = 0
    while len(ordinary) < SIZE:
        ordinary += ('<h2>Section %d</h2><p>%s <a href="/p%d">Read more</a> call 555-123-4567</p>\n'
                     % (i, filler, i))
        i += 1
    return {
        "ordinary": ordinary,
        "unclosed links": ('<a href="/about">About ' + filler + "\n") * (SIZE // 500),
        "unclosed headings": ("<h1>Welcome " + filler + "\n") * (SIZE // 495),
        "unclosed titles": ("<title>Shop " + filler + "\n") * (SIZE // 495),
    }


def best(cwd, env):
    times = []
    for _ in range(3):
        t = time.perf_counter()
        subprocess.run([BIN, "tool", "researcher/brief", "facts", "--url", "s.example"], cwd=cwd, env=env,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return min(times)


def peer(path):
    t = time.perf_counter()
    try:
        subprocess.run([sys.executable, "-c", PEER, path], check=True, timeout=PEER_LIMIT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return "> %d s" % PEER_LIMIT
    return "%.2f s" % (time.perf_counter() - t)


def main():
    env = dict(os.environ, ZOLVA_TOOL_OFFLINE="1", ZOLVA_TOOL_PAGES="pages")
    d = tempfile.mkdtemp(prefix="research_bench_")
    os.makedirs(os.path.join(d, "pages"))
    path = os.path.join(d, "pages", "s.example.html")
    try:
        for name, text in pages().items():
            for size in (SIZE // 10, SIZE):
                with open(path, "w") as f:
                    f.write(text[:size])
                print("%-18s %9d bytes: brief facts %.3f s, python3 re %s" % (name, size, best(d, env), peer(path)))
    finally:
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
