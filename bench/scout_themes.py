#!/usr/bin/env python3
"""The scout's themes and compare on saved reviews against python3's re.

Writes (deterministically) ten saved reviews files of 500 reviews each, with
review texts that touch the built-in themes now and then, and a rules file
that brings the patterns to 60, then times through the real binary
`radi-dazer/scout themes` on each of the ten files and one
`radi-dazer/scout compare` of all ten, each against one python3 run that
counts the same case-insensitive patterns over the same low reviews with `re`.
Best of 3. Needs a built zolva-server (./build, or the path in ZOLVA_BIN).
Usage: python3 bench/scout_themes.py
"""
import json, os, random, re, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("ZOLVA_BIN", os.path.join(ROOT, "build", "zolva-server"))
WORDS = ("the app was fine until the update then it crashed and support never replied so I asked for a refund "
         "because the fees were too high and the walker did not show up in my area at all").split()
# Ten themes of six patterns each: the seven built-in keys replaced and three
# added, so the tool and python3 search exactly the same 60 patterns.
KEYS = ["fees", "cancellations", "support", "bugs", "trust", "payments", "availability", "extra1", "extra2", "extra3"]
STEMS = ["fee", "pric", "cancel", "show up", "support", "repl", "crash", "update", "scam", "trust", "refund", "charg",
         "area", "walker", "slow", "log ?in", "error", "freez", "money", "afford"]
RULES = {k: {"label": k, "patterns": [r"\b%s" % STEMS[(i * 6 + j) % len(STEMS)] + (r"\w*\b" if j % 2 else "")
                                      for j in range(6)]} for i, k in enumerate(KEYS)}


def reviews(rnd, n):
    out = []
    for i in range(n):
        text = " ".join(rnd.choice(WORDS + ["filler"] * 30) for _ in range(rnd.randint(20, 80)))
        out.append({"id": str(i), "date": "2024-%02d-%02d" % (1 + i % 12, 1 + i % 28), "stars": rnd.randint(1, 5),
                    "title": "review %d" % i, "text": text})
    return out


def main():
    rnd = random.Random(9)
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for a in range(10):
            path = os.path.join(tmp, "app%d.json" % a)
            with open(path, "w") as f:
                json.dump({"app_id": 1000 + a, "name": "App %d" % a, "app_name": "App %d" % a,
                           "reviews": reviews(rnd, 500)}, f)
            files.append(path)
        rules = os.path.join(tmp, "rules.json")
        with open(rules, "w") as f:
            json.dump(RULES, f)
        def tool(args):
            r = subprocess.run([BIN, "tool", "radi-dazer/scout"] + args + ["--rules", rules, "--json"],
                               capture_output=True, cwd=tmp)
            if r.returncode != 0:
                sys.exit(r.stderr.decode())
            return r.stdout

        def best_of(run):
            best = None
            for _ in range(3):
                t0 = time.perf_counter()
                run()
                t = time.perf_counter() - t0
                best = t if best is None else min(best, t)
            return best

        best = best_of(lambda: [tool(["themes", path]) for path in files])
        cbest = best_of(lambda: tool(["compare"] + files))
        table = json.loads(tool(["compare"] + files))
        py = r'''
import json, re, sys, time
rules = [[re.compile(p, re.I) for p in spec["patterns"]] for spec in json.load(open(sys.argv[1])).values()]
for path in sys.argv[2:]:
    doc = json.load(open(path))
    counts = [0] * len(rules)
    for r in doc["reviews"]:
        if r["stars"] <= 2:
            text = str(r.get("title") or "") + " " + str(r.get("text") or "")
            for i, pats in enumerate(rules):
                for p in pats:
                    if p.search(text):
                        counts[i] += 1
                        break
    print(counts)
'''
        pbest = best_of(lambda: subprocess.run([sys.executable, "-c", py, rules] + files, check=True,
                                               capture_output=True))
        counts = subprocess.run([sys.executable, "-c", py, rules] + files, check=True, capture_output=True,
                                text=True).stdout.split("\n")
        for app, line in zip(table["apps"], counts):
            if str(list(app["themes"].values())) != line:
                sys.exit("compare and python3 disagree for %s: %s against %s" % (app["name"], app["themes"], line))
        print("scout themes, 10 apps x 500 reviews x 60 patterns: %.3f s (10 runs)" % best)
        print("scout compare of the same 10 apps, one run:        %.3f s" % cbest)
        print("python3 re, the same counts in one run:            %.3f s" % pbest)
        print("ratio themes %.2f, compare %.2f" % (best / pbest, cbest / pbest))


if __name__ == "__main__":
    main()
