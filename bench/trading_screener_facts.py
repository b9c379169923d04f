#!/usr/bin/env python3
"""The stock screener and the earnings reader at size, through the real binary.

1. screen: N and N/10 generated metrics rows (JSON), 10 rules and 3 rank
   entries, with a quotes join; the time should grow linearly.
2. metrics merge: `trader-analyst/facts --offline --metrics` of one company
   into an existing metrics file of N and N/10 rows; linear as well.
3. facts offline on a full-size ticker file (12,000 entries) and a company-facts
   document of about 20 MB, against python3's json.load of the same two files
   (the least any reader of them must do), best of 3 each.

Deterministic inputs, no network. Needs a built ./build/zolva-server.
Usage: python3 bench/trading_screener_facts.py [N]   (default 100000)
"""
import json, os, random, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "zolva-server")
SECTORS = ["Technology", "Health Care", "Energy", "Staples", "Financials", "Utilities"]


def best(argv, cwd, ok=(0, 1), reset=None):
    times = []
    for _ in range(3):
        if reset:
            reset()
        t = time.perf_counter()
        r = subprocess.run(argv, cwd=cwd, capture_output=True)
        times.append(time.perf_counter() - t)
        if r.returncode not in ok:
            sys.exit("failed: %s\n%s%s" % (argv, r.stdout.decode()[-2000:], r.stderr.decode()[-2000:]))
    return min(times)


def metrics(n, seed=3):
    rnd = random.Random(seed)
    rows = []
    for i in range(n):
        rows.append({"ticker": "T%06d" % i, "name": "Company %d" % i, "cik": "%010d" % i,
                     "period_end": "2025-06-30", "revenue_ttm": rnd.randrange(10**6, 10**11),
                     "net_income_ttm": rnd.randrange(-10**9, 10**10), "eps_ttm": round(rnd.uniform(-3, 20), 2),
                     "revenue_growth_yoy": round(rnd.uniform(-30, 60), 1),
                     "eps_growth_yoy": round(rnd.uniform(-50, 80), 1),
                     "net_income_growth_yoy": round(rnd.uniform(-50, 80), 1),
                     "gross_margin": round(rnd.uniform(5, 80), 1), "operating_margin": round(rnd.uniform(-10, 50), 1),
                     "net_margin": round(rnd.uniform(-20, 40), 1), "sector": rnd.choice(SECTORS),
                     "source": "SEC XBRL company facts"})
    return rows


RULES = {"name": "bench", "missing": "skip", "rules": [
    {"metric": "revenue_ttm", "op": ">", "value": 10**7},
    {"metric": "gross_margin", "op": ">=", "value": 10},
    {"metric": "operating_margin", "op": ">", "value": -5},
    {"metric": "net_margin", "op": "between", "value": [-15, 45]},
    {"metric": "revenue_growth_yoy", "op": ">", "value": -25},
    {"metric": "eps_growth_yoy", "op": "!=", "value": 0},
    {"metric": "sector", "op": "not in", "value": ["Utilities"]},
    {"metric": "pe", "op": "<", "value": 400},
    {"metric": "earnings_yield", "op": ">", "value": -1000},
    {"metric": "sector", "op": "in", "value": SECTORS}],
    "rank": [{"metric": "revenue_growth_yoy", "weight": 2}, {"metric": "net_margin"},
             {"metric": "pe", "order": "asc"}]}


def bench_screen(n):
    out = []
    for size in (n // 10, n):
        d = tempfile.mkdtemp(prefix="screen-bench-")
        try:
            rows = metrics(size)
            with open(os.path.join(d, "m.json"), "w") as f:
                json.dump({"as_of": "2025-07-01", "companies": rows}, f, indent=2)
            with open(os.path.join(d, "r.json"), "w") as f:
                json.dump(RULES, f)
            rnd = random.Random(5)
            with open(os.path.join(d, "p.json"), "w") as f:
                json.dump({"prices": {r["ticker"]: round(rnd.uniform(1, 500), 2) for r in rows},
                           "as_of": "2025-07-01T20:00:00Z"}, f)
            t = best([BIN, "tool", "trader-screener/screen", "m.json", "--rules", "r.json", "--prices", "p.json",
                      "--top", "20", "--out", "s.json"], d)
            out.append((size, t))
            print("screen N=%d: %.3f s" % (size, t))
        finally:
            shutil.rmtree(d)
    print("screen growth for 10x rows: %.1fx" % (out[1][1] / out[0][1]))


def facts_doc(quarters, pad_facts):
    """A company-facts document: the concepts the reader follows over many
    quarters and years (each reported in three filings), plus unrelated
    concepts as large filers carry them."""
    gaap = {}

    def concept(name, unit, scale):
        facts = []
        for q in range(quarters):
            y, k = 1990 + q // 4, q % 4
            starts = ["%d-01-01", "%d-04-01", "%d-07-01", "%d-10-01"]
            ends = ["%d-03-31", "%d-06-30", "%d-09-30", "%d-12-31"]
            for filing in range(3):
                facts.append({"start": starts[k] % y, "end": ends[k] % y, "val": scale * (q + 1 + filing),
                              "accn": "0000000001-%02d-%06d" % (y % 100, q * 3 + filing), "fy": y,
                              "fp": "Q%d" % (k + 1), "form": "10-Q", "filed": "%d-%02d-15" % (y + 1, filing + 1),
                              "frame": "CY%dQ%d" % (y, k + 1)})
            if k == 3:
                facts.append({"start": "%d-01-01" % y, "end": "%d-12-31" % y, "val": scale * 40,
                              "accn": "0000000001-%02d-9%05d" % (y % 100, q), "fy": y, "fp": "FY", "form": "10-K",
                              "filed": "%d-02-20" % (y + 1), "frame": "CY%d" % y})
        gaap[name] = {"label": name, "description": "x" * 200, "units": {unit: facts}}

    concept("Revenues", "USD", 10**9)
    concept("CostOfRevenue", "USD", 10**8)
    concept("OperatingIncomeLoss", "USD", 10**8)
    concept("NetIncomeLoss", "USD", 10**7)
    concept("EarningsPerShareDiluted", "USD/shares", 0.25)
    for i in range(pad_facts):
        gaap["Other%d" % i] = {"label": "Other", "description": "y" * 100, "units": {"USD": [
            {"end": "2020-12-31", "val": i * j, "accn": "0000000001-20-%06d" % j, "fy": 2020, "fp": "FY",
             "form": "10-K", "filed": "2021-02-01"} for j in range(40)]}}
    return {"cik": 1, "entityName": "BIG CO", "facts": {"us-gaap": gaap}}


def bench_facts(n):
    d = tempfile.mkdtemp(prefix="facts-bench-")
    try:
        off = os.path.join(d, "off")
        os.makedirs(off)
        tickers = {str(i): {"cik_str": i + 1, "ticker": "TK%05d" % i, "title": "Company %d Inc /DE/" % i}
                   for i in range(12000)}
        tickers[str(11999)]["ticker"] = "BIG"
        tickers[str(11999)]["cik_str"] = 1
        with open(os.path.join(off, "company_tickers.json"), "w") as f:
            json.dump(tickers, f)
        with open(os.path.join(off, "companyfacts-CIK0000000001.json"), "w") as f:
            json.dump(facts_doc(120, 3600), f)
        size = os.path.getsize(os.path.join(off, "companyfacts-CIK0000000001.json"))
        t_facts = best([BIN, "tool", "trader-analyst/facts", "BIG", "--offline", "off", "--no-filings"], d, ok=(0,))
        py = ("import json\nfor p in ('off/company_tickers.json', 'off/companyfacts-CIK0000000001.json'):\n"
              "    json.load(open(p))\n")
        t_py = best(["python3", "-c", py], d, ok=(0,))
        print("facts offline, 12,000 tickers + %.1f MB facts: %.3f s; python3 json.load of both: %.3f s (%.2fx)"
              % (size / 1e6, t_facts, t_py, t_py / t_facts))

        merge = []
        for rows in (n // 10, n):
            path = os.path.join(d, "m.json")
            text = json.dumps({"as_of": "2025-07-01", "companies": metrics(rows, 9)}, indent=2) + "\n"

            def reset():
                with open(path, "w") as f:
                    f.write(text)

            t = best([BIN, "tool", "trader-analyst/facts", "--cik", "1", "--offline", "off", "--no-filings",
                      "--json", "--metrics", "m.json"], d, ok=(0,), reset=reset)
            merge.append((rows, t))
            print("metrics merge into %d rows: %.3f s" % (rows, t))
        print("merge growth for 10x rows: %.1fx" % (merge[1][1] / merge[0][1]))
    finally:
        shutil.rmtree(d)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    bench_screen(n)
    bench_facts(n)


if __name__ == "__main__":
    main()
