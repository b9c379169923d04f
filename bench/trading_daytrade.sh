#!/usr/bin/env bash
# The day-trading and tax tools on large inputs:
#  - ridovuri-timemachine/timemachine with 10^6 replays of 77 bars against
#    python3's random module making the same draws (two bounded draws a bar)
#    in one run, and against 10^5 replays (linear);
#  - ridovuri-scanner/scan daily over 12,000 symbols of saved spark answers
#    against 1,200 (linear);
#  - trader-tax/lots report and harvest with 10^4 lots and 10^5 recorded sales
#    against a tenth of both (linear);
#  - ridovuri-entry/entry watch --offline over a whole session of 1-minute bars
#    that never triggers (about 360 passes of the simulated clock) against the
#    same session in 5-minute bars.
# Usage: bash bench/trading_daytrade.sh [runs=3]
# Needs: a built ./build/zolva-server; installs hyperfine (Debian) when it is missing.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
runs="${1:-3}"

python3 tests/tools/trading/gen_charts.py "$work/fx" > /dev/null
tm="$bin tool ridovuri-timemachine/timemachine run --symbol tmv --date 2026-10-19 --entry 100.00 --stop 99.00 --target 101.00"
tm="$tm --entry-time 9:35AM --offline $work/fx/tm --now 2026-10-19T14:16Z --json"
echo "timemachine, 77 bars a replay:"
hyperfine -N --warmup 1 --runs "$runs" --style basic "$tm --replays 100000" "$tm --replays 1000000" 2>&1 | grep -E "Time|±" | sed 's/^/  /'
echo "python3 random, the same 2 x 77 x 10^6 bounded draws (one run):"
python3 - <<'PY'
import random, time
r = random.Random(19)
below = r._randbelow
t = time.perf_counter()
for _ in range(1000000):
    for j in range(77):
        below(5)
        below(25)
print("  %.1f s" % (time.perf_counter() - t))
PY

python3 - "$work" <<'PY'
import json, os, random, sys
work = sys.argv[1]
rnd = random.Random(7)
day0 = 1792416600 - 3 * 86400 - 40 * 86400
for n in (1200, 12000):
    d = os.path.join(work, "scan%d" % n)
    os.makedirs(d)
    for b in range(n // 20):
        res = []
        for k in range(20):
            sym = "S%05d" % (b * 20 + k)
            price = 20 + rnd.random() * 80
            closes = []
            for i in range(60):
                price *= 1 + (rnd.random() - 0.5) / 25
                closes.append(round(price, 2))
            res.append({"symbol": sym, "response": [{"meta": {"symbol": sym, "regularMarketPrice": closes[-1],
                        "regularMarketVolume": 2000000}, "timestamp": [day0 + i * 86400 for i in range(60)],
                        "indicators": {"quote": [{"close": closes}]}}]})
        with open(os.path.join(d, "b%04d.json" % b), "w") as f:
            json.dump({"spark": {"result": res, "error": None}}, f)
for n in (1000, 10000):
    d = os.path.join(work, "lots%d" % n, "trader")
    os.makedirs(os.path.join(d, "state"))
    positions = []
    for p in range(n // 10):
        lots = [{"id": "L%d-%d" % (p, i), "date": "2025-%02d-%02d" % (1 + i % 12, 1 + i % 28), "shares": 10,
                 "cost": round(100 + rnd.random() * 400, 2)} for i in range(10)]
        positions.append({"ticker": "T%04d" % p, "lots": lots})
    with open(os.path.join(d, "portfolio.json"), "w") as f:
        json.dump({"cash": 1000, "positions": positions}, f)
    with open(os.path.join(d, "prices.json"), "w") as f:
        json.dump({"prices": {"T%04d" % p: round(10 + rnd.random() * 40, 2) for p in range(n // 10)}}, f)
    realized = [{"date": "2026-%02d-01" % (1 + i % 12), "symbol": "T%04d" % (i % (n // 10)), "shares": 1.0, "gain": -5.0,
                 "short": -5.0, "long": 0.0, "wash_disallowed": 0.0} for i in range(n * 10)]
    with open(os.path.join(d, "state", "tax.json"), "w") as f:
        json.dump({"realized": realized}, f)
PY
echo "scan daily, offline spark answers:"
hyperfine -N --warmup 1 --runs "$runs" --style basic \
  "$bin tool ridovuri-scanner/scan daily --offline $work/scan1200 --now 2026-10-19T12:00Z --no-write --quiet" \
  "$bin tool ridovuri-scanner/scan daily --offline $work/scan12000 --now 2026-10-19T12:00Z --no-write --quiet" 2>&1 |
  grep -E "Time|±" | sed 's/^/  /' || true
echo "lots report and harvest (10^3 lots and 10^4 sales, then 10^4 and 10^5):"
for n in 1000 10000; do
  cd "$work/lots$n"
  hyperfine -N -i --warmup 1 --runs "$runs" --style basic \
    "$bin tool trader-tax/lots report --lots --today 2026-06-30" \
    "$bin tool trader-tax/lots harvest --today 2026-06-30 --min-loss 1" 2>&1 | grep -E "Time|±" | sed 's/^/  /'
  cd - > /dev/null
done

python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
open_t = 1792416600  # 2026-10-19 09:30 New York
for step, name in ((60, "1m"), (300, "5m")):
    n = 23400 // step
    d = os.path.join(work, "entry" + name)
    os.makedirs(d)
    doc = {"chart": {"result": [{"meta": {"symbol": "FLAT", "dataGranularity": name, "regularMarketTime": open_t + 23400},
                                 "timestamp": [open_t + step * k for k in range(n)],
                                 "indicators": {"quote": [{"open": [9.8] * n, "high": [10.0] * n, "low": [9.7] * n,
                                                           "close": [9.9] * n, "volume": [1000] * n}]}}], "error": None}}
    with open(os.path.join(d, "FLAT.json"), "w") as f:
        json.dump(doc, f)
PY
echo "entry watch --offline, a whole session without a trigger (5-minute, then 1-minute bars):"
hyperfine -N -i --warmup 1 --runs "$runs" --style basic \
  "$bin tool ridovuri-entry/entry watch flat --interval 5m --offline $work/entry5m --now '2026-10-19 09:20'" \
  "$bin tool ridovuri-entry/entry watch flat --interval 1m --offline $work/entry1m --now '2026-10-19 09:20'" 2>&1 |
  grep -E "Time|±" | sed 's/^/  /'
