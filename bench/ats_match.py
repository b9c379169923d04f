#!/usr/bin/env python3
"""roduvi-resume/ats on large postings: a catalogue of 2,000 terms x 3 forms
(one word, two words, a hyphenated form) and a posting of 1 MB against one of
100 KB, the same mix of requirement lines and catalogue mentions. Times
`score --json` through the real binary (reading, the posting reader, every
span search, the score), best of 3, and `terms --json` on the same posting;
the target is linear growth: the 1 MB run within about 10x of the 100 KB run.
A second check puts the hyphenated form "a-b-c-d-e-f-g-h" against 100 KB of
words that match it up to the last letter, where each hyphen doubles the
paths the matcher may try. Needs a built zolva-server (./build, or the path in
ZOLVA_BIN). Usage: python3 bench/ats_match.py
"""
import json, os, random, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("ZOLVA_BIN", os.path.join(ROOT, "build", "zolva-server"))
SYL = ["ka", "lo", "mi", "ne", "su", "ta", "vo", "ri", "be", "du", "go", "pa", "ze", "xu", "qi", "ho"]


def word(rng, n=3):
    return "".join(rng.choice(SYL) for _ in range(n))


def catalogue(rng):
    terms, seen = [], set()
    while len(terms) < 2000:
        a, b = word(rng), word(rng, 2)
        if a in seen:
            continue
        seen.add(a)
        terms.append({"term": a.capitalize(), "forms": [a.capitalize(), a + " " + b, a + "-" + b + "s"]})
    return terms


def posting(rng, terms, size):
    out, n = [], 0
    heads = ["## Requirements", "Nice to have:", "## What you'll do", "About us"]
    while n < size:
        if rng.random() < 0.02:
            line = rng.choice(heads)
        else:
            ws = [word(rng, rng.randint(1, 3)) for _ in range(rng.randint(4, 12))]
            for _ in range(rng.randint(0, 3)):
                t = rng.choice(terms)
                ws.insert(rng.randrange(len(ws) + 1), rng.choice(t["forms"]))
            if rng.random() < 0.3:
                ws.insert(1, "or")
            line = "- " + " ".join(ws) + ("" if rng.random() < 0.7 else ", 3+ years")
        out.append(line)
        n += len(line) + 1
    return "\n".join(out) + "\n"


def best(argv):
    times = []
    for _ in range(3):
        t0 = time.perf_counter()
        r = subprocess.run(argv, capture_output=True)
        times.append(time.perf_counter() - t0)
        if r.returncode != 0:
            sys.exit(r.stderr.decode())
    return min(times)


def main():
    rng = random.Random(7)
    terms = catalogue(rng)
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "terms.json"), "w") as f:
            json.dump({"terms": terms}, f)
        resume = os.path.join(d, "resume.md")
        with open(resume, "w") as f:
            f.write("## Experience\n" + "".join("- Built %s for %d teams\n" % (rng.choice(t["forms"]), i)
                                                  for i, t in enumerate(rng.sample(terms, 200))))
        res = {}
        for label, size in (("100 KB", 100_000), ("1 MB", 1_000_000)):
            jd = os.path.join(d, "jd_%d.md" % size)
            with open(jd, "w") as f:
                f.write(posting(rng, terms, size))
            base = [BIN, "tool", "--skill-dir", d, "roduvi-resume/ats"]
            res[label] = (best(base + ["score", resume, "--jd", jd, "--today", "2025-01-01", "--json"]),
                          best(base + ["terms", "--jd", jd, "--json"]))
            print("%-7s posting: score %.3f s, terms %.3f s" % ((label,) + res[label]))
        print("growth 100 KB -> 1 MB: score %.1fx, terms %.1fx (linear: about 10x)"
              % (res["1 MB"][0] / res["100 KB"][0], res["1 MB"][1] / res["100 KB"][1]))
        hy = os.path.join(d, "hy")
        os.makedirs(hy)
        with open(os.path.join(hy, "terms.json"), "w") as f:
            json.dump({"terms": [{"term": "H", "forms": ["a-b-c-d-e-f-g-h"]}]}, f)
        jd = os.path.join(d, "jd_h.md")
        with open(jd, "w") as f:
            f.write("Requirements\n" + "a b c d e f g x\n" * (100_000 // 16))
        t = best([BIN, "tool", "--skill-dir", hy, "roduvi-resume/ats", "terms", "--jd", jd, "--json"])
        print("hyphenated form against 100 KB of near misses: terms %.3f s" % t)


if __name__ == "__main__":
    main()
