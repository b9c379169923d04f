#!/usr/bin/env python3
"""Plan build on a large seed folder.

Generates (deterministically) a seed folder with config.json, a hand-written
plan.json whose sections quote figures, a 36-month model.json, a market.json,
a competitors.json of C competitor notes (apps with ratings, themes and
sources) and an investors.csv of N investor rows, then times
`doze-vodu/plan build` (and `check`) through the real binary, best of 3 runs.
Needs a built ./build/zolva-server.
Usage: python3 bench/seed_plan.py [N investors] [C competitor notes]   (default 10000 5000)
"""
import json, os, random, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "zolva-server")


def folder(n, c):
    rnd = random.Random(11)
    d = tempfile.mkdtemp(prefix="seed-bench-")
    s = os.path.join(d, "seed")
    os.makedirs(s)
    cfg = {"startup": {"name": "Whiskerly", "one_liner": "Shoes for cats.", "sector": "pets", "stage": "seed",
                       "geography": "US", "raise": 1500000, "instrument": "post-money SAFE"},
           "founder": {"name": "Ana Lee", "email": "ana@acme.io", "company_address": "1 Cat Lane"},
           "sec_user_agent": "Ana Lee ana@acme.io",
           "outreach": {"daily_cap": 20, "followup_days": [3, 7], "max_touches": 3, "business_days": True}}
    months = []
    cash = 1500000
    for i in range(1, 37):
        orders = 100 * i
        net = 240 * i - 30000
        cash += net
        months.append({"date": "%04d-%02d" % (2027 + (i - 1) // 12, (i - 1) % 12 + 1), "orders": orders,
                       "gmv": orders * 20, "revenue": orders * 3, "gross_profit": 240 * i, "opex": 30000,
                       "net": net, "cash": cash, "customers": 50 * i})
    year = lambda k, y: sum(m[k] for m in months[12 * (y - 1):12 * y])
    model = {"summary": {"currency": "USD", "raise": 1500000,
                         "use_of_funds": {"Hiring": 900000, "Marketing": 450000, "Tools": 150000},
                         "months": 36, "start_month": "2027-01", "end_month": "2029-12",
                         "revenue_y1": year("revenue", 1), "revenue_y2": year("revenue", 2),
                         "revenue_y3": year("revenue", 3), "gmv_y1": year("gmv", 1), "gmv_y2": year("gmv", 2),
                         "gmv_y3": year("gmv", 3), "breakeven_month": None, "breakeven_date": None,
                         "peak_burn": 29760, "peak_burn_month": 1, "runway_months": None, "cash_out_month": None,
                         "cash_low": cash, "cash_low_month": 36, "cash_end": cash, "customers_end": 1800},
             "assumptions": {"price": 20, "take_rate_pct": 15, "cac": 30, "unit": "order",
                             "customers": {"orders_per_customer_month": 2, "churn_monthly_pct": 5},
                             "cost_per_order": [{"label": "payment fee", "pct_of_price": 3}]},
             "months": months}
    market = {"method": "bottom-up", "currency": "USD", "tam": 2000000000, "sam": 120000000, "som": 6000000,
              "inputs": [{"name": "input %d" % i, "value": rnd.randrange(1, 10 ** 6), "unit": "customers",
                          "source": "survey %d" % i} for i in range(200)],
              "notes": ["Sizes are yearly."]}
    themes = ["price", "ads", "sync", "bugs", "support", "login"]
    apps = []
    for i in range(c):
        t = {k: rnd.randrange(0, 60) for k in rnd.sample(themes, 3)}
        apps.append({"name": "App %d" % i, "rating": round(rnd.uniform(1, 5), 1), "ratings": rnd.randrange(10 ** 6),
                     "reviews_read": 120, "low_reviews": rnd.randrange(1, 120), "themes": t,
                     "source": "store page %d" % i})
    comps = {"generated": "2026-11-30", "low_stars": 2, "theme_labels": {t: t.title() for t in themes}, "apps": apps}
    words = " ".join("The plan spends $%dK on item %d, %d%% of it." % (rnd.randrange(1, 999), i, rnd.randrange(1, 99))
                     for i in range(100))
    plan = {"created_by": "doze-vodu", "tagline": "Warm paws.", "brand": {},
            "sections": [{"key": k, "title": "", "text": words, "pitch": "Pitch with $1.5M.",
                          "points": ["Reach 36,600 orders", "Keep 15%"]}
                         for k in ["executive_summary", "problem", "solution", "market", "competition",
                                   "business_model", "go_to_market", "financial_plan", "use_of_funds"]],
            "team": [{"name": "Ana Lee", "role": "CEO", "line": "Ran growth."}],
            "numbers": {}, "flags": [], "notes": [], "built": None}
    for name, v in [("config.json", cfg), ("model.json", model), ("market.json", market),
                    ("competitors.json", comps), ("plan.json", plan)]:
        with open(os.path.join(s, name), "w") as f:
            json.dump(v, f, indent=2)
    with open(os.path.join(s, "investors.csv"), "w") as f:
        f.write("name,firm,email,stage,check_min,check_max,sectors,geography\n")
        for i in range(n):
            f.write("Investor %d,Fund %d,inv%d@fund%d.vc,seed,%d,%d,pets;consumer,US\n"
                    % (i, i % 700, i, i % 700, 25000 * (1 + i % 8), 250000 * (1 + i % 4)))
    return d


def best(cmd, cwd, runs=3):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - t)
        if r.returncode not in (0, 1):
            sys.exit("failed: %s\n%s" % (" ".join(cmd), r.stderr.decode()))
    return min(times)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    c = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    d = folder(n, c)
    try:
        size = sum(os.path.getsize(os.path.join(d, "seed", f)) for f in os.listdir(os.path.join(d, "seed")))
        build = best([BIN, "tool", "doze-vodu/plan", "build", "--today", "2026-12-05"], d)
        check = best([BIN, "tool", "doze-vodu/plan", "check"], d)
        print("seed folder: %d investor rows, %d competitor notes, %.1f MB" % (n, c, size / 1e6))
        print("plan build: %.3f s   plan check: %.3f s   (best of 3)" % (build, check))
    finally:
        shutil.rmtree(d)


if __name__ == "__main__":
    main()
