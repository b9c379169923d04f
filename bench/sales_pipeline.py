#!/usr/bin/env python3
"""Follow-up due report and lead ranking on a large sales pipeline.

Generates (deterministically) a pipeline of N contacts, N deals and 2N
activities, and a lead list of N rows replayed from saved pages, then times
`follow-up/followup due`, `win-back/winback list` and `prospector/leads rank
--wait 0` through the real binary at N and at N/10 (best of 3 runs each). Needs a built ./build/zolva-server.
Usage: python3 bench/sales_pipeline.py [N]   (default 50000)
"""
import json, os, random, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "zolva-server")
STAGES = ["lead", "contacted", "replied", "call-booked", "proposal", "won", "lost"]


def pipeline(n):
    rnd = random.Random(7)
    contacts, deals, acts = [], [], []
    for i in range(n):
        cid = "c%d" % i
        contacts.append({"id": cid, "name": "Name%d %s" % (rnd.randrange(n), "X"), "company": "Co %d" % i,
                         "email": "p%d@x.io" % i, "notes": "", "do_not_contact": False})
        stage = rnd.choice(STAGES)
        deals.append({"id": "d%d" % i, "contact_id": cid, "title": "T", "stage": stage, "value": 100,
                      "created": "2024-12-01", "next_step": "x",
                      "lost_reason": "price" if stage == "lost" else None})
    for k in range(2 * n):
        cid = "c%d" % rnd.randrange(n)
        day = 1 + rnd.randrange(28)
        kind = rnd.choice(["opening", "followup", "reply", "note"])
        acts.append({"id": "a%d" % (k + 1), "date": "2025-01-%02dT%02d:00" % (day, rnd.randrange(24)),
                     "contact_id": cid, "deal_id": None, "channel": "email", "type": kind,
                     "direction": "in" if kind == "reply" else "out", "subject": None, "text": "hello there",
                     "approval": "yes"})
    return {"version": 1, "me": {"name": "Mo"}, "contacts": contacts, "deals": deals, "activities": acts,
            "suppression": ["gone@x.io"]}


def workdir(n):
    d = tempfile.mkdtemp(prefix="sales_bench_")
    os.makedirs(os.path.join(d, "closer"))
    os.makedirs(os.path.join(d, "pages"))
    with open(os.path.join(d, "closer", "pipeline.json"), "w") as f:
        json.dump(pipeline(n), f, indent=2)
    for h in range(100):
        with open(os.path.join(d, "pages", "site%d.example.html" % h), "w") as f:
            f.write("<html><title>Site %d</title>%s</html>" % (h, "<p>text</p>" * (h * 20)))
    with open(os.path.join(d, "leads.csv"), "w") as f:
        f.write("name,website,type,who\n")
        for i in range(n):
            f.write("Biz %d,site%d.example,%s,Who %d\n" % (i, i % 100, ["Dentist", "Bakery", "Shop"][i % 3], i))
    return d


def best(args, cwd, env):
    times = []
    for _ in range(3):
        t = time.perf_counter()
        subprocess.run([BIN, "tool"] + args, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 50000
    env = dict(os.environ, ZOLVA_TOOL_OFFLINE="1", ZOLVA_TOOL_PAGES="pages")
    for size in (n // 10, n):
        d = workdir(size)
        try:
            due = best(["follow-up/followup", "due", "--today", "2025-01-20"], d, env)
            winback = best(["win-back/winback", "list", "--today", "2025-06-01"], d, env)
            rank = best(["prospector/leads", "rank", "--csv", "leads.csv", "--wait", "0"], d, env)
        finally:
            shutil.rmtree(d, ignore_errors=True)
        print("N=%-6d contacts, %d activities: due %.3f s, win-back list %.3f s, rank %.3f s"
              % (size, 2 * size, due, winback, rank))


if __name__ == "__main__":
    main()
