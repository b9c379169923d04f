#!/usr/bin/env bash
# The news tool's run over a large seen state: 50,000 seen entries inside the
# 30 days, 100 watched companies (from a copy portfolio, so each name is a
# mention pattern) with 20 saved headlines each, every item tagged, folded,
# selected against the state and remembered, and the state written back;
# against a tenth (5,000 entries, 10 companies) and against the full state
# with a tenth of the companies. Each run is a whole process with saved
# (offline) answers, the state restored before every run; medians of rounds.
# Usage: bash bench/trading_news.sh [rounds=7]
# Needs: a built ./build/zolva-server and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-7}"
bin="$PWD/build/zolva-server"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$bin" "$rounds" <<'EOF2'
import json, os, random, shutil, statistics, subprocess, sys, time
work, binary, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
WORDS = ["Northern", "Pacific", "Acme", "Global", "Digital", "Solar", "Harbor", "Summit", "Granite", "Beacon"]

def make(name, seen_n, companies, items=20):
    d = f"{work}/{name}"
    os.makedirs(f"{d}/off")
    os.makedirs(f"{d}/trader/state")
    rnd = random.Random(5)
    weights = []
    for i in range(companies):
        t = f"T{i:03d}"
        co = f"{WORDS[i % 10]} {WORDS[i // 10 % 10]} Systems {i}"
        weights.append({"ticker": t, "name": co, "weight": 1.0})
        out = ["<rss><channel>"]
        for k in range(items):
            other = f"{WORDS[(i + 1) % 10]} {WORDS[(i + 1) // 10 % 10]} Systems {(i + 1) % companies}"
            out.append(f"<item><title>{co} shares move on earnings guidance; analyst price target raised ({k})"
                       f"</title><description>{other} and {co} in talks, sources say</description>"
                       f"<link>https://news.example/{t}/{k}</link><guid>{t}-{k}</guid>"
                       f"<pubDate>Mon, 13 Jul 2026 {k % 20:02d}:{k * 7 % 60:02d}:00 GMT</pubDate></item>")
        out.append("</channel></rss>")
        with open(f"{d}/off/yahoo-{t}.xml", "w") as f:
            f.write("".join(out))
    seen = {"%016x" % rnd.getrandbits(64): f"2026-07-{1 + i % 12:02d}T10:00:00+00:00" for i in range(seen_n)}
    with open(f"{d}/state.json", "w") as f:
        json.dump({"seen": seen, "ciks": {}, "last_check": "2026-07-12T20:00:00+00:00"}, f, indent=2)
    with open(f"{d}/trader/targets.json", "w") as f:
        json.dump({"weights": weights}, f)
    return d

def timed(d):
    cmd = [binary, "tool", "dazizi-vuzo/news", "--offline", "off", "--no-sec", "--now", "2026-07-13T21:00:00Z",
           "--hours", "24"]
    times = []
    for _ in range(rounds):
        shutil.copy(f"{d}/state.json", f"{d}/trader/state/news.json")
        t = time.perf_counter()
        r = subprocess.run(cmd, cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=dict(os.environ, ZOLVA_TOOL_OFFLINE="1"))
        times.append(time.perf_counter() - t)
        assert r.returncode == 0, r.stderr
    with open(f"{d}/trader/state/news.json") as f:
        kept = len(json.load(f)["seen"])
    return statistics.median(times), min(times), r.stdout.count(b"\n"), kept

cases = [("50,000 seen, 100 companies x 20 items", make("full", 50000, 100)),
         ("5,000 seen, 10 companies x 20 items", make("tenth", 5000, 10)),
         ("50,000 seen, 10 companies x 20 items", make("seen", 50000, 10))]
res = []
with open("/proc/loadavg") as f:
    load = f.read().split()[0]
print(f"news run over a saved state (load {load}, {rounds} rounds):")
for label, d in cases:
    med, best, lines, kept = timed(d)
    res.append(med)
    print(f"  {label}: median {med * 1e3:.0f} ms, best {best * 1e3:.0f} ms ({lines} report lines, {kept:,} entries kept)")
print(f"  full / tenth: {res[0] / res[1]:.1f}x (linear: about 10x); the state alone (third / second): {res[2] / res[1]:.1f}x")
EOF2
