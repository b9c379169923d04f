#!/usr/bin/env python3
"""The replica tools at size, through the real binary, best of 3 runs each.

1. replica-diff/imgdiff on two 1290x2796 RGBA screenshots (pixel mode at full
   width, and the default layout mode), against python3-pil computing the same
   per-pixel difference in one run (open, convert, difference, threshold,
   count). Peak memory of the tool from the kernel's child usage.
2. replica-brand/sweep of a generated tree of N files (default 50,000) for 20
   names, against grep -rIiE with the same patterns.
3. replica-entrepreneur/reviews over R review rows (default 100,000) and 50
   themes, against python3 re doing the same searches: every theme's patterns
   and the request patterns over every review, case-insensitive, with the
   sentence split for each quote.

Needs a built zolva-server (./build, or the path in ZOLVA_BIN) and a python3
with python3-pil for part 1 (Debian's /usr/bin/python3 once scripts/setup.sh
has run). Usage: /usr/bin/python3 bench/replica_tools.py [N] [R]
"""
import json, os, random, re, resource, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("ZOLVA_BIN", os.path.join(ROOT, "build", "zolva-server"))


def best(cmd, cwd=None, ok=(0, 1)):
    times = []
    for _ in range(3):
        t0 = time.perf_counter()
        r = subprocess.run(cmd, cwd=cwd, capture_output=True)
        times.append(time.perf_counter() - t0)
        if r.returncode not in ok:
            sys.exit("%s failed: %s" % (cmd[:3], r.stderr.decode()[:500]))
    return min(times)


def peak_mb(cmd, cwd=None):
    # A fresh process per measurement, so the children's maximum is this run's.
    code = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], capture_output=True); "
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", code] + cmd, cwd=cwd, capture_output=True, text=True).stdout
    return int(out.strip()) / 1024


PIL_DIFF = r"""
import sys
from PIL import Image, ImageChops
a = Image.open(sys.argv[1]).convert("RGB")
b = Image.open(sys.argv[2]).convert("RGB")
d = ImageChops.difference(a, b)
r, g, bb = d.split()
m = ImageChops.lighter(ImageChops.lighter(r, g), bb)
changed = m.point(lambda v: 255 if v > 24 else 0)
print(changed.histogram()[255])
"""


def screenshots(work):
    from PIL import Image, ImageDraw
    w, h = 1290, 2796
    rnd = random.Random(5)
    paths = []
    for k in range(2):
        img = Image.new("RGBA", (w, h), (250, 250, 252, 255))
        d = ImageDraw.Draw(img)
        for y in range(0, h, 180):
            d.rectangle([40, y + 20, w - 40, y + 150], fill=(230, 232, 240, 255), outline=(200, 200, 210, 255))
            for x in range(80, w - 200, 140):
                c = rnd.randrange(256)
                d.rectangle([x, y + 50, x + 100 + 20 * k, y + 110], fill=(c, 120, 255 - c, 255))
            d.text((60, y + 30), "Item %d" % (y // 180), fill=(20, 20, 30, 255))
        if k:
            d.rectangle([300, 1200, 900, 1500], fill=(255, 80, 60, 200))
        p = os.path.join(work, "s%d.png" % k)
        img.save(p)
        paths.append(p)
    return paths


def tree(root, n, names):
    rnd = random.Random(7)
    words = ["alpha", "beta", "gamma", "delta", "render", "state", "props", "value", "index", "layout"]
    for i in range(n):
        d = os.path.join(root, "pkg%03d" % (i % 500), "sub%02d" % (i % 37))
        os.makedirs(d, exist_ok=True)
        lines = []
        for j in range(40):
            line = "const %s_%d = %s(%d);" % (rnd.choice(words), j, rnd.choice(words), rnd.randrange(1000))
            if rnd.random() < 0.002:
                line += " // " + rnd.choice(names)
            lines.append(line)
        with open(os.path.join(d, "f%06d.js" % i), "w") as f:
            f.write("\n".join(lines) + "\n")


def reviews(work, r):
    rnd = random.Random(9)
    vocab = ("app crash slow login sync battery ads price subscription dark mode widget export backup "
             "notification search filter account support update screen lag freeze bug great love hate "
             "please add wish would like feature calendar share offline font theme").split()
    themes = []
    for t in range(50):
        pats = [r"\b%s\w*" % vocab[(t * 3 + k) % len(vocab)] for k in range(3)]
        themes.append({"id": "t%02d" % t, "label": "Theme %d" % t, "kind": "complaint" if t % 3 else "request",
                       "patterns": pats})
    doc = {"themes": themes, "request_patterns": [r"\bplease add\b", r"\bi wish\b", r"\bwould (love|like)\b"]}
    with open(os.path.join(work, "themes.json"), "w") as f:
        json.dump(doc, f)
    with open(os.path.join(work, "r.csv"), "w") as f:
        f.write("source,url,date,rating,text\n")
        for i in range(r):
            words = [rnd.choice(vocab) for _ in range(rnd.randrange(8, 40))]
            text = " ".join(words).capitalize() + ". " + " ".join(rnd.choice(vocab) for _ in range(10)) + "!"
            f.write("store,https://apps.example/r/%d,2024-%02d-%02d,%d,\"%s\"\n" %
                    (i, 1 + i % 12, 1 + i % 28, 1 + i % 5, text))
    return doc


PY_REVIEWS = r"""
import csv, json, re, sys
doc = json.load(open(sys.argv[2]))
themes = [[re.compile(p, re.I) for p in t["patterns"]] for t in doc["themes"]]
reqs = [re.compile(p, re.I) for p in doc["request_patterns"]]
SENT = re.compile(r"(?<=[.!?])\s+|\n+")
def snippet(text, rx):
    for s in SENT.split(text):
        if rx.search(s):
            return s.strip()[:220]
    return text.strip()[:220]
seen = set(); n = 0; quotes = 0
for row in csv.DictReader(open(sys.argv[1], encoding="utf-8")):
    key = re.sub(r"\W+", " ", row["text"].lower()).strip()
    if key in seen: continue
    seen.add(key); n += 1
    for pats in themes:
        for rx in pats:
            if rx.search(row["text"]):
                quotes += len(snippet(row["text"], rx)); break
    for rx in reqs:
        if rx.search(row["text"]):
            quotes += len(snippet(row["text"], rx)); break
print(n, quotes)
"""


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 50000
    r = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    work = tempfile.mkdtemp(prefix="replica_bench")
    try:
        a, b = screenshots(work)
        for mode in ("pixel", "layout"):
            cmd = [BIN, "tool", "replica-diff/imgdiff", a, b, "--mode", mode, "--json"]
            if mode == "pixel":
                cmd += ["--width", "1290"]
            t = best(cmd)
            print("imgdiff %s: %.3f s, peak %.0f MB" % (mode, t, peak_mb(cmd)))
        with open(os.path.join(work, "pil_diff.py"), "w") as f:
            f.write(PIL_DIFF)
        print("python3-pil difference: %.3f s" % best([sys.executable, os.path.join(work, "pil_diff.py"), a, b]))

        names = ["Acme Notes", "acmenotes", "Zebra Pad", "Quill Co", "Nimbus", "Orchard Labs", "Pocket Ink",
                 "Lumen Tasks", "Harbor", "Kite Mail", "Maple Sync", "Echo Board", "Fable", "Glint", "Tandem",
                 "Wren Docs", "Vesper", "Juniper", "Sable", "Cobalt Jot"]
        root = os.path.join(work, "tree")
        tree(root, n, names)
        t_sweep = best([BIN, "tool", "replica-brand/sweep", root, "--avoid", ",".join(names), "--json"])
        pats = "|".join("[[:space:]_-]?".join(re.split(r"[\s_-]+", x)) for x in names)
        t_grep = best(["grep", "-rIiE", pats, root])
        print("sweep of %d files, 20 names: %.3f s; grep -rIiE: %.3f s; ratio %.2fx" %
              (n, t_sweep, t_grep, t_sweep / t_grep))

        reviews(work, r)
        t_rev = best([BIN, "tool", "replica-entrepreneur/reviews", "r.csv", "--themes", "themes.json", "--today",
                      "2024-12-31", "--json"], cwd=work, ok=(0,))
        with open(os.path.join(work, "py_reviews.py"), "w") as f:
            f.write(PY_REVIEWS)
        t_py = best([sys.executable, "py_reviews.py", "r.csv", "themes.json"], cwd=work, ok=(0,))
        print("reviews %d rows x 50 themes: %.3f s; python3 re: %.3f s; %.2fx as fast" % (r, t_rev, t_py, t_py / t_rev))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
