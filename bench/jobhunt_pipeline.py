#!/usr/bin/env python3
"""Schema check and one change on a large job-hunt pipeline.

Generates (deterministically) a pipeline of N roles, N contacts and N threads
with one message each, then times `roduvi-tracker/pipeline validate` and
`add-role` (which checks the whole pipeline before it saves) through the real
binary at N and N/10 (and the summary, whose stale list looks up each
role's threads, and the follow-up tool's due report, which works out every
contact's state), best of 3 runs each. Needs a built ./build/zolva-server.
Usage: python3 bench/jobhunt_pipeline.py [N]   (default 20000)
"""
import json, os, random, shutil, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "zolva-server")
STAGES = ["saved", "applied", "screen", "interview", "onsite", "offer", "rejected", "withdrawn"]


def pipeline(n):
    rnd = random.Random(7)
    roles, contacts, threads = [], [], []
    for i in range(n):
        stage = rnd.choice(STAGES)
        roles.append({"id": "r%d" % i, "company": "Company %d" % i, "title": "Engineer %d" % rnd.randrange(50),
                      "url": "https://jobs.example/%d" % i, "stage": stage,
                      "applied": None if stage == "saved" else "2025-02-%02d" % (1 + rnd.randrange(28)),
                      "next_step": None, "next_date": None, "notes": "2025-01-02: added as %s" % stage})
        contacts.append({"id": "c%d" % i, "name": "Person %d" % i, "role": None, "company": "Company %d" % i,
                         "linkedin": None, "email": "p%d@example.com" % i, "email_confidence": 0.5,
                         "source": None, "notes": ""})
        threads.append({"contact_id": "c%d" % i, "role_id": "r%d" % rnd.randrange(n), "channel": "email",
                        "messages": [{"date": "2025-03-01", "direction": "out", "text": "Hello"}],
                        "status": "sent", "next_followup": "2025-03-0%d" % (1 + rnd.randrange(9))})
    return {"roles": roles, "contacts": contacts, "threads": threads}


def best(args, cwd, reset=None):
    times = []
    for _ in range(3):
        if reset:
            reset()
        t = time.perf_counter()
        tool = "roduvi-followup/followup" if args[0] == "due" else "roduvi-tracker/pipeline"
        r = subprocess.run([BIN, "tool", tool] + args, cwd=cwd, capture_output=True)
        times.append(time.perf_counter() - t)
        if r.returncode != 0:
            sys.exit("failed: %s\n%s%s" % (args, r.stdout.decode(), r.stderr.decode()))
    return min(times)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    for size in (n // 10, n):
        d = tempfile.mkdtemp(prefix="jobhunt-bench-")
        try:
            os.makedirs(os.path.join(d, "roduvi"))
            path = os.path.join(d, "roduvi", "pipeline.json")
            text = json.dumps(pipeline(size), indent=2, ensure_ascii=False) + "\n"

            def reset():
                with open(path, "w") as f:
                    f.write(text)

            reset()
            v = best(["validate"], d)
            a = best(["add-role", "--company", "New Co", "--title", "Staff Engineer", "--today", "2025-03-10"], d, reset)
            reset()
            s = best(["summary", "--today", "2025-03-20"], d)
            f = best(["due", "--today", "2025-03-05"], d)
            print("N=%d (%.1f MB): validate %.3f s, add-role %.3f s, summary %.3f s, followup due %.3f s"
                  % (size, len(text) / 1e6, v, a, s, f))
        finally:
            shutil.rmtree(d)


if __name__ == "__main__":
    main()
