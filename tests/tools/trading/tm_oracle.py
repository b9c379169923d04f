#!/usr/bin/env python3
"""The replay simulation written out with Python's own random module, as the
oracle of the time machine's seeded draws.

    tm_oracle.py CHART.json[.gz] DAY ENTRY STOP TARGET ENTRY_BAR LAST_BAR REPLAYS SEED WINDOW SIDE

Prints one JSON object with the simulation's figures.
"""

import gzip
import math
import json
import random
import sys
from datetime import datetime, timedelta, timezone


def eastern_offset(t):
    # Today's United States rule: daylight time from 07:00 UTC on the second
    # Sunday of March to 06:00 UTC on the first Sunday of November.
    dt = datetime.fromtimestamp(t, timezone.utc)
    y = dt.year
    march = datetime(y, 3, 8, 7, tzinfo=timezone.utc)
    start = march + timedelta(days=(6 - march.weekday()) % 7)
    nov = datetime(y, 11, 1, 6, tzinfo=timezone.utc)
    end = nov + timedelta(days=(6 - nov.weekday()) % 7)
    return -4 if start <= dt < end else -5


def main():
    path, day = sys.argv[1], sys.argv[2]
    entry, stop, target = map(float, sys.argv[3:6])
    entry_bar, last_bar, replays, seed, window = map(int, sys.argv[6:11])
    side = sys.argv[11]
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        res = json.load(f)["chart"]["result"][0]
    q = res["indicators"]["quote"][0]
    sessions = {}
    for k, t in enumerate(res["timestamp"]):
        if t % 300:
            continue
        local = t + eastern_offset(t) * 3600
        d = datetime.fromtimestamp(local, timezone.utc)
        minute = d.hour * 60 + d.minute
        if minute < 570 or minute >= 960:
            continue
        sessions.setdefault(d.strftime("%Y-%m-%d"), {})[(minute - 570) // 5] = (q["open"][k], q["high"][k], q["low"][k], q["close"][k])
    full = [s for dd, s in sorted(sessions.items()) if dd < day and len(s) == 78]
    pool = [[] for _ in range(78)]
    for s in full:
        for j in range(1, 78):
            p = s[j - 1][3]
            pool[j].append((s[j][0] / p, s[j][1] / p, s[j][2] / p, s[j][3] / p))
    is_long = side == "buy"
    risk = entry - stop if is_long else stop - entry
    reward = target - entry if is_long else entry - target
    r_t = round(reward / risk, 4)
    rng = random.Random(seed)

    def draw(r, j):
        src = j
        if window > 0:
            src = min(77, max(1, j + r._randbelow(2 * window + 1) - window))
        lst = pool[src]
        return lst[r._randbelow(len(lst))]

    outs, ends = [], []
    for _ in range(replays):
        price, out = entry, 0
        for j in range(entry_bar + 1, last_bar + 1):
            b = draw(rng, j)
            if out == 0:
                hi, lo = price * b[1], price * b[2]
                if is_long:
                    out = 2 if stop >= lo else (1 if hi >= target else 0)
                else:
                    out = 2 if hi >= stop else (1 if lo <= target else 0)
            price = price * b[3]
        outs.append(out)
        ends.append(price)
    rs = [-1.0 if o == 2 else r_t if o == 1 else ((e - entry) / risk if is_long else (entry - e) / risk) for o, e in zip(outs, ends)]
    green = sum(1 for o, e in zip(outs, ends) if o == 1 or (o == 0 and (e > entry if is_long else e < entry)))
    srt = sorted(ends)

    def qt(v, x):
        return v[min(len(v) - 1, int(x * len(v)))]

    rb = random.Random(seed)
    paths = []
    for _ in range(2000):
        price, pts = entry, [entry]
        for j in range(entry_bar + 1, last_bar + 1):
            price = price * draw(rb, j)[3]
            pts.append(price)
        paths.append(pts)
    bands = [[round(qt(sorted(p[k] for p in paths), x), 2) for x in (0.05, 0.25, 0.5, 0.75, 0.95)] for k in range(last_bar - entry_bar + 1)]
    print(json.dumps({
        "p_target": round(outs.count(1) / replays, 4), "p_stop": round(outs.count(2) / replays, 4),
        "p_neither": round(outs.count(0) / replays, 4), "p_green": round(green / replays, 4),
        "median_close": round(qt(srt, 0.5), 2), "p5_close": round(qt(srt, 0.05), 2), "p95_close": round(qt(srt, 0.95), 2),
        "avg_R": round(math.fsum(rs) / len(rs), 3), "bands": bands}))


if __name__ == "__main__":
    main()
