#!/usr/bin/env python3
"""The deck lint against large companion files.

Writes (deterministically) a seed folder whose plan has ten slides full of
figures (a third of them in no seed file), and whose competitors.json and
market.json hold N known figures between them, then times
`riru-didi/deck lint` through the real binary at N and N/10, and with the plan
alone, best of 3 runs each. Needs a built zolva-server (./build, or the path in
ZOLVA_BIN). Usage: python3 bench/deck_lint.py [N]  (default 100000)
"""
import json, os, random, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("ZOLVA_BIN", os.path.join(ROOT, "build", "zolva-server"))


def plan(rnd):
    def figures(k):
        out = []
        for _ in range(k):
            v = rnd.randint(11, 999)
            out.append(rnd.choice(["$%dK" % v, "%d%%" % (v % 100), "$%d.%dM" % (v % 10, v % 7), "%d,%03d" % (v, v)]))
        return " ".join(out)
    keys = ["problem", "solution", "market", "competition", "business_model", "go_to_market", "financial_plan",
            "use_of_funds", "executive_summary"]
    sections = [{"key": k, "pitch": "We show " + figures(6) + "."} for k in keys]
    sections[1]["points"] = ["Point " + figures(3), "Point " + figures(3)]
    return {"built": "2026-01-05", "startup": {"name": "Bench Co"}, "sections": sections,
            "team": [{"name": "Ann Lee", "role": "CEO", "line": "Did " + figures(2)}],
            "numbers": {"raise": 1000000, "use_of_funds": {"a": 600000, "b": 400000}}}


def companions(rnd, n):
    apps = [{"app_id": i, "name": "App %d" % i, "rating": round(rnd.uniform(1, 5), 1), "ratings": rnd.randint(1, 10**6),
             "counts": {"fees": rnd.randint(0, 500), "bugs": rnd.randint(0, 500)}, "share": rnd.randint(0, 99)}
            for i in range(n // 8)]
    market = {"inputs": [{"value": rnd.randint(1, 10**9), "source": "survey %d" % i} for i in range(n // 20)]}
    return {"apps": apps}, market


def best(cwd):
    times = []
    for _ in range(3):
        t0 = time.perf_counter()
        r = subprocess.run([BIN, "tool", "riru-didi/deck", "lint"], cwd=cwd, capture_output=True)
        times.append(time.perf_counter() - t0)
        if r.returncode not in (0, 1):
            sys.exit(r.stderr.decode())
    return min(times)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    with tempfile.TemporaryDirectory() as tmp:
        rows = []
        for label, size in (("plan only", 0), ("N/10", n // 10), ("N", n)):
            rnd = random.Random(5)
            folder = os.path.join(tmp, label.replace(" ", "_").replace("/", "_"), "seed")
            os.makedirs(folder)
            with open(os.path.join(folder, "plan.json"), "w") as f:
                json.dump(plan(rnd), f)
            if size:
                comp, market = companions(rnd, size)
                with open(os.path.join(folder, "competitors.json"), "w") as f:
                    json.dump(comp, f)
                with open(os.path.join(folder, "market.json"), "w") as f:
                    json.dump(market, f)
            rows.append((label, size, best(os.path.dirname(folder))))
        for label, size, t in rows:
            print("%-10s %7d known figures (about)  %.3f s" % (label, size, t))
        print("ratio N : N/10 = %.1fx" % (rows[2][2] / rows[1][2]))


if __name__ == "__main__":
    main()
