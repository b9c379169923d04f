#!/usr/bin/env python3
"""Investor outreach at size, through the real binary.

1. `reda-dezede/closer draft` over N investors of which 2N/5 are already in the
   pipeline (as drafted rows, which a run without ids drafts again), at N and
   N/10: target under 2 s at N = 5,000, and linear.
2. `ridu-vurevaded/investors import` of an M-row CSV into an M-row book, at M
   and M/10: linear.
3. `reda-dezede/closer inbox --write` of R replies against python3's `re`
   running the classifier's pattern lists over the same replies in one run:
   at least as fast.

Everything is generated deterministically. Needs a built ./build/zolva-server.
Usage: python3 bench/seed_outreach.py [N] [M] [R]   (default 5000 20000 2000)
"""
import csv, io, json, os, random, re, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "zolva-server")
CONFIG = {"startup": {"name": "Acme", "one_liner": "Payroll for vet clinics.", "raise": "1.5M", "stage": "seed",
                      "sector": "fintech", "geography": "US"},
          "founder": {"name": "Ana Lee", "email": "ana@acme.io", "company_address": "1 Main St"}}
TEMPLATE = ("=== intro ===\nSubject: {startup} x {firm}\n\nHi {first_name},\n\n{personal_line}\n\n{optout}\n\n"
            "{signature}\n=== followup 1 ===\nSubject: Re: {intro_subject}\n\n{extra}\n\n{optout}\n\n{signature}\n"
            "=== followup 2 ===\nSubject: Re: {intro_subject}\n\n{ask}\n\n{optout}\n\n{signature}\n")
WORDS = "payroll clinics rails pricing lagos nairobi fintech margins churn seed".split()


def run(tool, args, cwd, ok=(0, 1)):
    t = time.perf_counter()
    r = subprocess.run([BIN, "tool", tool] + args, cwd=cwd, capture_output=True)
    took = time.perf_counter() - t
    if r.returncode not in ok:
        sys.exit("failed: %s %s\n%s%s" % (tool, args, r.stdout.decode()[-2000:], r.stderr.decode()))
    return took


def seed_folder(d, investors, pipeline=None):
    s = os.path.join(d, "seed")
    os.makedirs(s, exist_ok=True)
    json.dump(CONFIG, open(os.path.join(s, "config.json"), "w"))
    open(os.path.join(s, "template.txt"), "w").write(TEMPLATE)
    json.dump({"investors": investors}, open(os.path.join(s, "investors.json"), "w"))
    if pipeline is not None:
        json.dump(pipeline, open(os.path.join(s, "pipeline.json"), "w"))
    return s


def investor(i, rnd):
    a, b = rnd.sample(WORDS, 2)
    return {"id": "inv-%d" % i, "name": "Person %d" % i, "firm": "Fund %d" % i, "email": "p%d@fund%d.vc" % (i, i),
            "fit": rnd.randrange(100), "sources": ["https://fund%d.vc/team" % i], "notes": "led the %s round" % a,
            "personal_line": "Your %s note %d on %s changed how we price our first round." % (a, i, b)}


def bench_draft(n):
    rnd = random.Random(7)
    invs = [investor(i, rnd) for i in range(n)]
    rows = [{"id": v["id"], "email": v["email"], "name": v["name"], "firm": v["firm"], "fit": v["fit"],
             "status": "drafted", "touches": [], "personal_line": v["personal_line"], "history": []}
            for v in invs[: n * 2 // 5]]
    best = None
    for _ in range(3):
        d = tempfile.mkdtemp(prefix="seed-bench-")
        try:
            seed_folder(d, invs, {"investors": rows})
            t = run("reda-dezede/closer", ["draft", "--today", "2026-10-26"], d, ok=(0,))
            best = t if best is None else min(best, t)
        finally:
            shutil.rmtree(d)
    return best


def bench_import(m):
    rnd = random.Random(11)
    book = [{"id": "b%d" % i, "name": "Book %d" % i, "firm": "Firm %d" % i, "email": "b%d@firm.vc" % i,
             "sources": ["https://firm%d.vc" % i]} for i in range(m)]
    out = io.StringIO()
    w = csv.writer(out)
    w.writerow(["name", "firm", "email", "stage", "check", "sectors", "geo", "sources"])
    for i in range(m):
        # Every tenth row updates a book row; the others are new.
        k = rnd.randrange(m) if i % 10 == 0 else m + i
        w.writerow(["Book %d" % k, "Firm %d" % k, "b%d@firm.vc" % k, "seed", "250K-1M", "fintech; payroll", "US",
                    "https://firm%d.vc/about" % k])
    best = None
    for _ in range(3):
        d = tempfile.mkdtemp(prefix="seed-bench-")
        try:
            s = seed_folder(d, [])
            json.dump({"created_by": "ridu-vurevaded", "generated": None, "ask": None, "criteria": {},
                       "investors": book}, open(os.path.join(s, "investors.json"), "w"))
            open(os.path.join(d, "in.csv"), "w").write(out.getvalue())
            t = run("ridu-vurevaded/investors", ["import", "in.csv", "--today", "2026-10-26"], d, ok=(0,))
            best = t if best is None else min(best, t)
        finally:
            shutil.rmtree(d)
    return best


REPLIES = ["Happy to chat next week, send the deck.", "Not a fit for us, thanks.", "Out of office until March 5th.",
           "What is your current MRR?", "Please unsubscribe me.", "No thanks, but keep me posted.",
           "Delivery has failed to these recipients: p%d@fund%d.vc", "Thanks for the note."]


def classifier_patterns():
    """The pattern lists of the tool's classifier, read from its source."""
    src = open(os.path.join(ROOT, "tools", "vevazizov_seed", "outreach", "classify.cpp")).read()
    pats = []
    for name in ("BOUNCE", "OOO", "OPTOUT_PAT", "NO_PAT", "NOT_NOW", "INTERESTED"):
        body = re.search(r"constexpr const char\* %s\[\] = \{(.*?)\};" % name, src, re.S).group(1)
        pats += [bytes(p, "utf-8").decode("unicode_escape") for p in re.findall(r'"((?:[^"\\]|\\.)*)"', body)]
    return pats


def bench_inbox(r):
    # One reply per investor: a thread that a reply closed takes no other.
    n = r
    rnd = random.Random(5)
    rows = [{"id": "inv-%d" % i, "email": "p%d@fund%d.vc" % (i, i), "name": "Person %d" % i, "firm": "F",
             "status": "sent", "touches": [{"from": "us", "kind": "intro", "date": "2026-10-20"}], "history": []}
            for i in range(n)]
    replies = []
    for k in range(r):
        i = k % n
        text = rnd.choice(REPLIES)
        replies.append({"from": "p%d@fund%d.vc" % (i, i), "text": text.replace("%d", str(i))
                        if "%d" in text else text + "\n\nOn Mon, Person wrote:\n> earlier mail"})
    d = tempfile.mkdtemp(prefix="seed-bench-")
    try:
        seed_folder(d, [], {"investors": rows})
        json.dump({"replies": replies}, open(os.path.join(d, "replies.json"), "w"))
        tool = run("reda-dezede/closer", ["inbox", "--file", "replies.json", "--write", "--today", "2026-10-26"], d,
                   ok=(0,))
        pats = classifier_patterns()
        script = ("import json, re, sys\npats = json.loads(sys.argv[1])\n"
                  "reps = json.load(open(sys.argv[2]))['replies']\n"
                  "for rep in reps:\n    t = ' '.join(rep['text'].lower().split())\n"
                  "    for p in pats:\n        re.search(p, t)\n")
        t = time.perf_counter()
        subprocess.run([sys.executable, "-c", script, json.dumps(pats), os.path.join(d, "replies.json")], check=True)
        py = time.perf_counter() - t
    finally:
        shutil.rmtree(d)
    return tool, py


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    m = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    r = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    small, big = bench_draft(n // 10), bench_draft(n)
    print("draft: %d investors %.3f s, %d investors %.3f s (x%.1f for x10)" % (n // 10, small, n, big, big / small))
    small, big = bench_import(m // 10), bench_import(m)
    print("import: %d into %d %.3f s, %d into %d %.3f s (x%.1f for x10)" % (m // 10, m // 10, small, m, m, big,
                                                                            big / small))
    tool, py = bench_inbox(r)
    print("inbox --write: %d replies %.3f s; python3 re over the same patterns %.3f s" % (r, tool, py))


if __name__ == "__main__":
    main()
