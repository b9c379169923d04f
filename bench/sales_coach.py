#!/usr/bin/env python3
"""Call coach on a long call: `sales-coach/coach review` and `listen`.

Generates (deterministically) a captions file of N lines of twelve words each,
both speakers taking turns, and an objections file of 30 objections with three
phrases each, then times both subcommands through the real binary at N and at
N/10 (best of 3 runs each). Needs a built ./build/zolva-server.
Usage: python3 bench/sales_coach.py [N]   (default 50000)
"""
import json, os, random, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "zolva-server")
WORDS = ("the a we can start price budget too busy next week call send time good sounds maybe how what "
         "site booking evening slow cost").split()


def workdir(n):
    d = tempfile.mkdtemp(prefix="coach_bench_")
    objections = {}
    for i in range(30):
        objections["o%d" % i] = {"hear": ["phrase%d one" % i, "(word%d|other%d) thing" % (i, i), "not %d now" % i],
                                 "label": "Objection %d" % i, "say": "Answer with {price} and {proof}.",
                                 "why": "Because."}
    with open(os.path.join(d, "objections.json"), "w") as f:
        json.dump(objections, f)
    rnd = random.Random(5)
    with open(os.path.join(d, "captions.txt"), "w") as f:
        for k in range(n):
            who = "You" if k % 2 else "Buyer"
            text = " ".join(rnd.choice(WORDS) for _ in range(12))
            f.write("[%02d:%02d] %s: %s%s\n" % (k // 60 % 60, k % 60, who, text, "?" if k % 5 == 0 else ""))
    return d


def best(args, cwd):
    env = dict(os.environ, ZOLVA_SKILL_DIR=cwd)
    times = []
    for _ in range(3):
        t = time.perf_counter()
        subprocess.run([BIN, "tool", "sales-coach/coach", "--file", "none.json"] + args, cwd=cwd, env=env,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 50000
    for size in (n // 10, n):
        d = workdir(size)
        mb = os.path.getsize(os.path.join(d, "captions.txt")) / 1e6
        review = best(["review", "--captions", "captions.txt"], d)
        listen = best(["listen", "--captions", "captions.txt"], d)
        print("N=%-6d lines (%.1f MB): review %.3f s, listen %.3f s" % (size, mb, review, listen))


if __name__ == "__main__":
    main()
