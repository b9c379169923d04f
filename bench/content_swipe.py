#!/usr/bin/env python3
"""Post collector and video swipe on large inputs.

Generates (deterministically) N pasted post lines from N/100 creators and a
video list of M videos in M/10 channels, then times
`master-virality/collect` and `master-virality/swipe --json` through the real
binary at full size and at a tenth (best of 3 runs each). Needs a built
./build/zolva-server.
Usage: python3 bench/content_swipe.py [N] [M]   (defaults 200000 and 100000)
"""
import json, os, random, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "zolva-server")
HOOKS = ["Stop buying coffee", "I quit my job to film shorts. Here is why", "You are losing $400 a month on rent",
         "Three pans you need", "Comment GUIDE for the template \U0001F447 This changed everything.",
         "My morning routine, honestly", "Here is my desk setup"]
LIBRARY = {"hooks": [
    {"name": "Money loss", "match": ["\\blos(e|ing|t)\\b", "\\$\\d"]},
    {"name": "Confession", "match": ["\\bi quit\\b", "\\bmy job\\b"]},
    {"name": "Command", "match": ["^stop\\b"]},
    {"name": "List", "match": ["^(three|five|\\d+) "]}]}


def pasted(n):
    rnd = random.Random(7)
    lines = ["creator | views | title | url | duration | date"]
    for i in range(n):
        views = rnd.choice(["%d" % rnd.randrange(100, 900000), "%.1fK views" % (rnd.randrange(10, 9000) / 10),
                            "%d,%03d" % (rnd.randrange(1, 900), rnd.randrange(1000)), "1.2M"])
        lines.append("@creator%d | %s | %s %d | https://www.tiktok.com/@c/video/%d?s=1 | 0:%02d | 2026-01-%02d" % (
            rnd.randrange(max(1, n // 100)), views, rnd.choice(HOOKS), i, i, rnd.randrange(60), 1 + i % 28))
    return "\n".join(lines) + "\n"


def videos(m):
    rnd = random.Random(11)
    out = []
    for i in range(m):
        out.append({"channel": "Channel %d" % rnd.randrange(max(1, m // 10)), "title": "%s %d" % (rnd.choice(HOOKS), i),
                    "views": rnd.randrange(100, 2000000), "url": "https://youtu.be/v%08d" % i,
                    "duration": rnd.randrange(20, 900)})
    return json.dumps(out)


def best(args, cwd, env, runs=3):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        r = subprocess.run([BIN, "tool"] + args, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
        if r.returncode != 0:
            sys.exit("%s exited with %d" % (args[0], r.returncode))
    return min(times)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 200000
    m = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    d = tempfile.mkdtemp(prefix="content-bench-")
    try:
        os.makedirs(os.path.join(d, "skill", "tools"))
        with open(os.path.join(d, "skill", "tools", "hook-formulas.json"), "w") as f:
            json.dump(LIBRARY, f)
        env = dict(os.environ, ZOLVA_SKILL_DIR=os.path.join(d, "skill"))
        rows = []
        for size_n, size_m in ((n // 10, m // 10), (n, m)):
            with open(os.path.join(d, "paste.txt"), "w") as f:
                f.write(pasted(size_n))
            with open(os.path.join(d, "videos.json"), "w") as f:
                f.write(videos(size_m))
            c = best(["master-virality/collect", "paste.txt", "-o", "posts.json", "--quiet"], d, env)
            s = best(["master-virality/swipe", "videos.json", "--json"], d, env)
            rows.append((size_n, c, size_m, s))
        (n1, c1, m1, s1), (n2, c2, m2, s2) = rows
        print("collector: %d lines %.3f s, %d lines %.3f s, ratio %.1f (linear: 10)" % (n1, c1, n2, c2, c2 / c1))
        print("video swipe: %d videos %.3f s, %d videos %.3f s, ratio %.1f (linear: 10)" % (m1, s1, m2, s2, s2 / s1))
    finally:
        shutil.rmtree(d)


if __name__ == "__main__":
    main()
