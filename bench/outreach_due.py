#!/usr/bin/env python3
"""The outreach tool's due list on a large pipeline.

Generates (deterministically) a pipeline of N contacts, 3N threads and 12N
messages in every thread state the due list sorts (drafts waiting or approved,
follow-ups due, replies, chats, stop-rule closes, declined and stopped
contacts), then times `roduvi-connector/outreach due` through the real binary
at N and N/10, best of 3 runs each. Needs a built zolva-server (./build, or
the path in ZOLVA_BIN). Usage: python3 bench/outreach_due.py [N]  (default 5000)
"""
import json, os, random, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("ZOLVA_BIN", os.path.join(ROOT, "build", "zolva-server"))


def pipeline(n):
    rnd = random.Random(11)
    contacts, threads = [], []
    for i in range(n):
        contacts.append({"id": "c%d" % i, "name": "Person %d" % i, "role": None, "company": "Company %d" % (i % 300),
                         "linkedin": None, "email": "p%d@example.com" % i, "email_confidence": 0.5, "source": None,
                         "notes": "2026-01-01: Do not contact (asked)" if i % 50 == 0 else "",
                         **({"do_not_contact": True} if i % 97 == 0 else {})})
    for j in range(3 * n):
        c = rnd.randrange(n)
        day = 1 + rnd.randrange(28)
        msgs = []
        for k in range(4):
            msgs.append({"date": "2026-02-%02d" % min(28, day + k), "direction": "in" if rnd.random() < 0.2 else "out",
                         "text": "message %d" % k})
        status = rnd.choice(["sent", "sent", "replied", "booked", "declined", "closed", "drafted"])
        t = {"contact_id": "c%d" % c, "role_id": None, "channel": rnd.choice(["email", "linkedin"]), "messages": msgs,
             "status": status, "next_followup": "2026-03-%02d" % (1 + rnd.randrange(9)) if rnd.random() < 0.5 else None}
        if rnd.random() < 0.2:
            t["draft"] = {"kind": "followup", "subject": None, "text": "x", "created": "2026-03-01", "hash": "h%d" % j}
            if rnd.random() < 0.5:
                t["approval"] = {"reply": "yes", "date": "2026-03-01", "hash": "h%d" % j}
        if status == "booked":
            t["booked"] = {"when": "2026-03-%02d 10:00" % (1 + rnd.randrange(20)), "minutes": 30, "where": "Cafe",
                           "approved": "yes"}
        threads.append(t)
    return {"roles": [], "contacts": contacts, "threads": threads}


def best(args, cwd):
    times = []
    for _ in range(3):
        t0 = time.perf_counter()
        r = subprocess.run([BIN, "tool", "roduvi-connector/outreach"] + args, cwd=cwd, capture_output=True)
        times.append(time.perf_counter() - t0)
        if r.returncode != 0:
            sys.exit(r.stderr.decode())
    return min(times), r.stdout


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    rows = []
    for size in (n // 10, n):
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "roduvi"))
            path = os.path.join(d, "roduvi", "pipeline.json")
            with open(path, "w") as f:
                json.dump(pipeline(size), f)
            secs, out = best(["due", "--today", "2026-03-10"], d)
            rows.append((size, os.path.getsize(path), secs, out.count(b"\n")))
    for size, nbytes, secs, lines in rows:
        print("N=%d contacts, %d threads, %d messages, %.1f MB: due %.3f s (%d lines)" %
              (size, 3 * size, 12 * size, nbytes / 1e6, secs, lines))
    print("ratio N / N/10: %.1fx" % (rows[1][2] / rows[0][2]))


if __name__ == "__main__":
    main()
