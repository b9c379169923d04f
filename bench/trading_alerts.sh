#!/usr/bin/env bash
# The alerts check over 10,000 rules and 2,000 tickers with saved (offline)
# quotes, and the start-up of one trading tool run against `python3 -c pass`.
# The check runs twice per round: first against an empty ring state (many
# rings, state and prices written), then again (mostly quiet); each is timed
# as a whole process, best and median of the rounds.
# Usage: bash bench/trading_alerts.sh [rounds=7] [startup runs=500]
# Needs: a built ./build/zolva-server; installs hyperfine (Debian) when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-7}"
runs="${2:-500}"
dpkg-query -W -f='${Status}' hyperfine 2>/dev/null | grep -q "install ok installed" ||
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends hyperfine; }
bin="$PWD/build/zolva-server"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'EOF2'
import json, os, random, sys
work = sys.argv[1]
rnd = random.Random(7)
os.makedirs(f"{work}/off", exist_ok=True)
tickers = []
for i in range(2000):
    t = "T" + "".join(rnd.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(3)) + str(i)
    tickers.append(t)
    price = round(rnd.uniform(5, 500), 2)
    doc = {"chart": {"result": [{"meta": {"currency": "USD", "regularMarketPrice": price,
           "regularMarketTime": 1791898200, "previousClose": round(price * rnd.uniform(0.95, 1.05), 2)},
           "indicators": {"quote": [{"open": [price]}]}}], "error": None}}
    with open(f"{work}/off/yahoo-{t}.json", "w") as f:
        json.dump(doc, f)
rules = []
kinds = ["above", "below", "stop", "target", "pct_move"]
for i in range(10000):
    t = tickers[i % 2000]
    k = kinds[i % 5]
    r = {"id": f"r{i}", "symbol": t, "type": k}
    if k == "pct_move":
        r["pct"] = rnd.choice([1, 2, 3, 5])
    else:
        r["price"] = round(rnd.uniform(5, 500), 2)
    if i % 7 == 0:
        r["rearm"] = True
    rules.append(r)
os.makedirs(f"{work}/trader", exist_ok=True)
with open(f"{work}/trader/alerts.json", "w") as f:
    json.dump({"rules": rules}, f, indent=2)
EOF2

python3 - "$work" "$bin" "$rounds" <<'EOF2'
import os, statistics, subprocess, sys, time
work, binary, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
cmd = [binary, "tool", "trader-alerts/alerts", "check", "--offline", "off", "--now", "2026-10-13 10:15"]
first, second = [], []
for _ in range(rounds):
    for p in ("trader/state/alerts.json", "trader/prices.json"):
        if os.path.exists(f"{work}/{p}"):
            os.remove(f"{work}/{p}")
    for times in (first, second):
        t = time.perf_counter()
        r = subprocess.run(cmd, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - t)
        assert r.returncode in (0, 1), r.stderr
rings = subprocess.run(cmd + ["--no-write", "--json"], cwd=work, stdout=subprocess.PIPE).stdout.count(b'"message"')
with open("/proc/loadavg") as f:
    load = f.read().split()[0]
print(f"check, 10,000 rules / 2,000 tickers offline (load {load}):")
print(f"  empty ring state: best {min(first)*1e3:.0f} ms, median {statistics.median(first)*1e3:.0f} ms")
print(f"  second check:     best {min(second)*1e3:.0f} ms, median {statistics.median(second)*1e3:.0f} ms ({rings} rings left on a third run)")
EOF2

hyperfine -N --warmup 20 --runs "$runs" --export-json "$work/r.json" \
  "$bin tool trader-alerts/alerts clock --now 2026-10-13T10:15" "/usr/bin/python3 -c pass" >/dev/null
python3 - "$work/r.json" <<'EOF2'
import json, sys
tool, py = (r["median"] * 1e3 for r in json.load(open(sys.argv[1]))["results"])
print(f"start-up, median wall: alerts clock {tool:.2f} ms, python3 -c pass {py:.2f} ms, ratio {py / tool:.1f}x")
EOF2
