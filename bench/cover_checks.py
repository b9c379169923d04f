#!/usr/bin/env python3
"""The cover-letter checks on large letters against python3's re.

Writes a 1 MB letter (sentences with numbers, clichés, placeholders, names)
and a letter of "[fill:" followed by 200 KB without "]", then times
`roduvi-cover/cover check` through the real binary (the whole run: reading,
all thirteen checks, the report) against one python3 run that only applies the
letter's patterns with `re` (placeholders, actions, strong results, words,
numbers) to the same text: best of 3 each. Needs a built zolva-server
(./build, or the path in ZOLVA_BIN). Usage: python3 bench/cover_checks.py
"""
import os, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("ZOLVA_BIN", os.path.join(ROOT, "build", "zolva-server"))

PY = r'''
import re, sys
t = open(sys.argv[1], encoding="utf-8").read()
P = r"\[[A-Z][^\]]{0,40}\]|\{\{?[a-z_ ]{1,30}\}?\}|<[A-Z][a-zA-Z ]{1,30}>|\bX{3,}\b|\bTODO\b|\bTBD\b|\[fill:[^\]]*\]"
A = r"\b(built|shipped|led|cut|reduced|increased|grew|saved|improved|delivered|scaled|migrated|automated|up|down)\b"
n = len(re.findall(P, t, re.A)) + len(re.findall(A, t, re.A | re.I)) + len(re.findall(r"\d\s*%|\$\s*\d|\d+x\b", t, re.A))
n += len(re.findall(r"[A-Za-z0-9][A-Za-z0-9'%$.,-]*", t)) + len(re.findall(r"\d+(?:[.,]\d+)*", t))
print(n)
'''


def best(argv):
    times = []
    for _ in range(3):
        t0 = time.perf_counter()
        r = subprocess.run(argv, capture_output=True)
        times.append(time.perf_counter() - t0)
        if r.returncode not in (0, 1):
            sys.exit(r.stderr.decode())
    return min(times)


def main():
    with tempfile.TemporaryDirectory() as d:
        big = os.path.join(d, "big.md")
        para = ("Hi Tobi,\n\nI led the migration of 1,200 pipelines at Acme and cut costs 30%. I am a team player. "
                "[Company Name] shipped {{first_name}} TODO a 3x speed-up for $40k. Would you have time for a chat?\n\n")
        with open(big, "w") as f:
            f.write(para * (1_000_000 // len(para)))
        fill = os.path.join(d, "fill.md")
        with open(fill, "w") as f:
            f.write("Hi Tobi,\n\n[fill:" + "x" * 200_000 + "\n")
        for name, path in (("1 MB letter", big), ("200 KB unclosed [fill:", fill)):
            tool = best([BIN, "tool", "roduvi-cover/cover", "check", path, "--company", "Acme"])
            py = best(["python3", "-c", PY, path])
            print("%-24s cover check %.3f s, python3 re %.3f s, ratio %.2f" % (name, tool, py, tool / py))


if __name__ == "__main__":
    main()
