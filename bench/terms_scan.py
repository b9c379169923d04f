#!/usr/bin/env python3
"""The term sheet reader's scan on a long document.

Generates (deterministically) a term sheet of P pages, each of a dozen
paragraphs that mix the clauses the scanner knows (preferences, dividends,
board seats, no-shop periods in figures and in words, deadlines, vesting) with
plain legal filler, then times `seed-terms/terms scan` through the real binary
at P and P/10 pages, best of 3 runs each; then a priced round that converts
59 SAFEs from a cap table. Needs a built zolva-server (./build,
or the path in ZOLVA_BIN). Usage: python3 bench/terms_scan.py [P]  (default 200)
"""
import os, random, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("ZOLVA_BIN", os.path.join(ROOT, "build", "zolva-server"))

CLAUSES = [
    "Liquidation Preference: {n}x the Original Purchase Price, non-participating.",
    "Dividends: {n}% cumulative dividends, accruing annually.",
    "Board of Directors: two directors designated by the Common and one director designated by the Investors.",
    "No-shop: the Company agrees to an exclusivity period of {w} days from the date of this term sheet.",
    "This term sheet will expire in {n} hours unless signed by the Company.",
    "Founder shares will be subject to a new four-year vesting schedule commencing at the Closing.",
    "Protective Provisions: the Company shall not, without the consent of the holders of a majority of the Preferred, "
    "incur indebtedness in excess of $100,000.",
    "Option pool: {n}% in the pre-money valuation.",
    "Anti-dilution: broad-based weighted average.",
]
WORDS = ["twenty", "thirty", "forty-five", "sixty", "seventy-five", "ninety", "one hundred twenty"]
FILLER = ("The parties acknowledge that this paragraph describes the mechanics of the closing, the delivery of "
          "documents and the obligations of each party in reasonable detail, and that nothing here binds anyone. ")


def document(pages):
    rnd = random.Random(7)
    paras = []
    for p in range(pages):
        paras.append("%d. Section %d" % (p + 1, p + 1))
        for k in range(12):
            if rnd.random() < 0.4:
                paras.append(rnd.choice(CLAUSES).format(n=rnd.randint(1, 90), w=rnd.choice(WORDS)))
            else:
                paras.append((FILLER * rnd.randint(2, 5)).strip())
    return "\n\n".join(paras) + "\n"


def best(path, cwd):
    times = []
    for _ in range(3):
        t0 = time.perf_counter()
        r = subprocess.run([BIN, "tool", "seed-terms/terms", "scan", path], cwd=cwd, capture_output=True)
        times.append(time.perf_counter() - t0)
        if r.returncode not in (0, 3):
            sys.exit(r.stderr.decode())
    return min(times)


def round_59(tmp):
    """A priced round converting 59 SAFEs from a cap table, caps and discounts
    spread so that the SAFEs change mode over several passes."""
    import json
    rnd = random.Random(3)
    safes = []
    for i in range(59):
        safe = {"name": "S%d" % i, "investment": str(rnd.randint(10, 40) * 1000)}
        if i % 3:
            safe["cap"] = str(rnd.randint(8, 60) * 1000000)
        if i % 2:
            safe["discount"] = str(rnd.choice([10, 15, 20, 25]))
        safes.append(safe)
    path = os.path.join(tmp, "cap.json")
    with open(path, "w") as f:
        json.dump({"holders": [{"name": "Ann", "shares": 6000000}, {"name": "Bo", "shares": 4000000}],
                   "pool_unissued": 500000, "safes": safes}, f)
    times = []
    for _ in range(3):
        t0 = time.perf_counter()
        r = subprocess.run([BIN, "tool", "seed-terms/terms", "round", "--pre", "12m", "--raise", "3m", "--pool", "10",
                            "--cap-table", path], cwd=tmp, capture_output=True)
        times.append(time.perf_counter() - t0)
    return min(times), r.returncode, r.stdout.decode().splitlines()[:1] or r.stderr.decode().splitlines()


def main():
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    with tempfile.TemporaryDirectory() as tmp:
        rows = []
        for p in (pages // 10, pages):
            path = os.path.join(tmp, "ts-%d.txt" % p)
            with open(path, "w") as f:
                f.write(document(p))
            rows.append((p, os.path.getsize(path), best(path, tmp)))
        for p, size, t in rows:
            print("%4d pages  %8d bytes  %.3f s" % (p, size, t))
        print("ratio %.1fx for %dx the pages" % (rows[1][2] / rows[0][2], pages // (pages // 10)))
        t, rc, first = round_59(tmp)
        print("round with 59 SAFEs: %.3f s (exit %d: %s)" % (t, rc, first[0] if first else ""))


if __name__ == "__main__":
    main()
