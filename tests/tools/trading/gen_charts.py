#!/usr/bin/env python3
"""Saved Yahoo answers with known patterns for the chart scanner's tests.

    gen_charts.py OUTDIR [--future]

Writes, for Monday 2026-10-19 (New York daylight time):
  orb/ORBX.json      a v8 5-minute chart: opening-range highs up to 10.00,
                     bar 8 closing at 10.00 (no break), bar 9 at 10.05
  orb/GAPX.json.gz   the same day with range bar 1 missing (gzip)
  orb/more.json      a bundle of two charts: LOWV (under the price floor)
                     and FLAT (never above its range)
  tm/TMX-60d5m.json  60 days of 5-minute bars for the replay: 25 full
                     sessions whose every bar moves by the same ratios (high
                     1.002, low 0.999, close 1.001 of the bar before), one
                     session with 77 bars, and the plan's day up to 10:15
  tm/TMV-60d5m.json.gz the same days with bars that vary from session to
                     session (for the python3 oracle of the simulation)
  daily/day.json     a v7 spark answer of daily closes: a one-cent 20-day
                     breakout (BRKO), the same close equal to the high (EQL),
                     a bull flag just inside and exactly at the 0.05 edge
                     (FLAG, EDGE), a falling series for RSI (DOWN), a bounce
                     (BNCE), 29 closes (SHRT) and a cheap stock (CHEAP)
  days/DSTA.json, days/DSTB.json  the ORBX day moved to the Mondays after the
                     2026 clock changes (2026-03-09, 2026-11-02)
  days/TMD-60d5m.json the replay's identical sessions before Monday
                     2026-11-09, across the end of daylight time on
                     2026-11-01 (sessions open at 13:30 and 14:30 UTC)
  days/EARLY.json    the 2026-11-27 early close (13:00): 42 bars that close
                     under the range high, then bars after the close that
                     break it
With --future every series also gets bars after the scans' cut: later bars
of the scanned day and bars of the next days. They must change nothing.
"""

import datetime
import gzip
import json
import os
import sys

OPEN = 1792416600  # 2026-10-19 09:30 New York, epoch seconds
DAY = 86400


def chart(symbol, bars, market_time):
    return {"chart": {"result": [{
        "meta": {"symbol": symbol, "dataGranularity": "5m", "regularMarketTime": market_time,
                 "regularMarketPrice": bars[-1][4], "regularMarketVolume": 900000},
        "timestamp": [b[0] for b in bars],
        "indicators": {"quote": [{
            "open": [b[1] for b in bars], "high": [b[2] for b in bars], "low": [b[3] for b in bars],
            "close": [b[4] for b in bars], "volume": [100000 for _ in bars]}]}}], "error": None}}


def orb_bars(future):
    # (t, open, high, low, close): range bars 0-2 with highs up to 10.00.
    bars = [(OPEN, 9.8, 9.9, 9.7, 9.85), (OPEN + 300, 9.85, 10.0, 9.8, 9.9), (OPEN + 600, 9.9, 9.95, 9.75, 9.8)]
    for k in range(3, 8):
        bars.append((OPEN + 300 * k, 9.8, 9.95, 9.7, 9.9))
    bars.append((OPEN + 300 * 8, 9.9, 10.0, 9.85, 10.0))    # closes at the range high: no break
    bars.append((OPEN + 300 * 9, 10.0, 10.1, 9.95, 10.05))  # one bar later, 0.5% over
    bars.append((OPEN + 300 * 10, 10.05, 10.2, 10.0, 10.1))
    if future:
        for k in range(11, 20):
            bars.append((OPEN + 300 * k, 20, 30, 1, 25))
        bars.append((OPEN + DAY, 50, 60, 40, 55))
    return bars


def shifted(bars, start):
    return [(t - OPEN + start, o, h, l, c) for (t, o, h, l, c) in bars]


def early_bars(start, future):
    bars = [(start + 300 * k, 9.8, 10.0, 9.7, 9.9) for k in range(42)]
    bars += [(start + 300 * k, 10.0, 11.0, 9.9, 10.9) for k in range(42, 48)]  # after the close: never a session bar
    if future:
        bars.append((start + 3 * DAY, 50, 60, 40, 55))
    return bars


def ny_open(day):
    # 09:30 New York on a date of 2026: daylight time from March 8 to
    # November 1 (UTC-4), standard time outside it (UTC-5).
    midnight = int(datetime.datetime(day.year, day.month, day.day, tzinfo=datetime.timezone.utc).timestamp())
    daylight = datetime.date(2026, 3, 8) <= day < datetime.date(2026, 11, 1)
    return midnight + 9 * 3600 + 1800 + (4 if daylight else 5) * 3600


def tm_dst_chart(future):
    plan = datetime.date(2026, 11, 9)
    days, d = [], plan - datetime.timedelta(days=1)
    while len(days) < 26:
        if d.weekday() < 5:
            days.append(ny_open(d))
        d -= datetime.timedelta(days=1)
    days.reverse()
    rows = []
    for start in days + [ny_open(plan)]:
        price = 100.0
        for k in range(78 if start != ny_open(plan) else (9 if not future else 40)):
            rows.append((start + 300 * k, price, round(price * 1.002, 6), round(price * 0.999, 6), round(price * 1.001, 6)))
            price = round(price * 1.001, 6)
    if future:
        rows.append((ny_open(plan) + DAY, 1, 2, 0.5, 1.5))
    return {"chart": {"result": [{
        "meta": {"symbol": "TMD", "dataGranularity": "5m", "regularMarketTime": ny_open(plan) + 3 * DAY},
        "timestamp": [r[0] for r in rows],
        "indicators": {"quote": [{"open": [r[1] for r in rows], "high": [r[2] for r in rows], "low": [r[3] for r in rows],
                                  "close": [r[4] for r in rows], "volume": [1000 for _ in rows]}]}}], "error": None}}


def daily(symbol, closes, future, volume=2000000):
    # One bar a day at 09:30 New York, the last on Friday 2026-10-16.
    first = OPEN - 3 * DAY - (len(closes) - 1) * DAY
    ts = [first + i * DAY for i in range(len(closes))]
    cl = list(closes)
    if future:
        ts += [OPEN, OPEN + DAY]  # today (still forming before the close) and tomorrow
        cl += [cl[-1] * 3, cl[-1] * 0.1]
    return {"symbol": symbol, "response": [{
        "meta": {"symbol": symbol, "regularMarketPrice": closes[-1], "regularMarketVolume": volume},
        "timestamp": ts, "indicators": {"quote": [{"close": cl}]}}]}


def tm_chart(symbol, vary, future):
    # Weekdays before the plan's day, oldest first: 26 past sessions.
    days = []
    d = OPEN - DAY
    while len(days) < 26:
        if ((d // DAY) + 3) % 7 < 5:  # Monday to Friday
            days.append(d)
        d -= DAY
    days.reverse()
    rows = []
    for n, start in enumerate(days):
        price = 100.0
        bars = 77 if n == 5 else 78
        for k in range(bars):
            if vary:
                up = 1.0 + ((n * 7 + k * 3) % 11 - 5) / 1000.0
                hi, lo, cl = price * (up + 0.002), price * (min(up, 1.0) - 0.002), price * up
            else:
                hi, lo, cl = price * 1.002, price * 0.999, price * 1.001
            rows.append((start + 300 * k, price, round(hi, 6), round(lo, 6), round(cl, 6)))
            price = round(cl, 6)
    price = 100.0
    for k in range(9 if not future else 40):
        t = OPEN + 300 * k
        hi, lo, cl = price * 1.002, price * 0.999, price * 1.001
        if future and k >= 9:
            hi, lo, cl = price * 5, price * 0.2, price * 3
        rows.append((t, price, round(hi, 6), round(lo, 6), round(cl, 6)))
        price = round(cl, 6)
    if future:
        rows.append((OPEN + DAY, 1, 2, 0.5, 1.5))
    return {"chart": {"result": [{
        "meta": {"symbol": symbol, "dataGranularity": "5m", "regularMarketTime": OPEN + 3 * DAY},
        "timestamp": [r[0] for r in rows],
        "indicators": {"quote": [{"open": [r[1] for r in rows], "high": [r[2] for r in rows], "low": [r[3] for r in rows],
                                  "close": [r[4] for r in rows], "volume": [1000 for _ in rows]}]}}], "error": None}}


def main():
    out = sys.argv[1]
    future = "--future" in sys.argv[2:]
    os.makedirs(os.path.join(out, "orb"), exist_ok=True)
    os.makedirs(os.path.join(out, "daily"), exist_ok=True)
    os.makedirs(os.path.join(out, "tm"), exist_ok=True)
    with open(os.path.join(out, "tm", "TMX-60d5m.json"), "w") as f:
        json.dump(tm_chart("TMX", False, future), f)
    with gzip.open(os.path.join(out, "tm", "TMV-60d5m.json.gz"), "wt") as f:
        json.dump(tm_chart("TMV", True, future), f)
    mt = OPEN + DAY + 300 if future else OPEN + 3300
    with open(os.path.join(out, "orb", "ORBX.json"), "w") as f:
        json.dump(chart("ORBX", orb_bars(future), mt), f)
    gap = [b for i, b in enumerate(orb_bars(future)) if i != 1]
    with gzip.open(os.path.join(out, "orb", "GAPX.json.gz"), "wt") as f:
        json.dump(chart("GAPX", gap, mt), f)
    low = [(t, o / 3, h / 3, l / 3, c / 3) for (t, o, h, l, c) in orb_bars(future)]
    flat = [(t, 9.8, 10.0, 9.7, 9.9 if c < 11 else c) for (t, o, h, l, c) in orb_bars(future)]
    with open(os.path.join(out, "orb", "more.json"), "w") as f:
        json.dump({"lowv": chart("LOWV", low, mt), "flat": chart("FLAT", flat, mt)}, f)

    os.makedirs(os.path.join(out, "days"), exist_ok=True)
    for symbol, start in (("DSTA", 1773063000), ("DSTB", 1793629800)):
        bars = shifted(orb_bars(future), start)
        with open(os.path.join(out, "days", symbol + ".json"), "w") as f:
            json.dump(chart(symbol, bars, mt - OPEN + start), f)
    with open(os.path.join(out, "days", "TMD-60d5m.json"), "w") as f:
        json.dump(tm_dst_chart(future), f)
    early = 1795789800  # 2026-11-27 09:30 New York, standard time
    with open(os.path.join(out, "days", "EARLY.json"), "w") as f:
        json.dump(chart("EARLY", early_bars(early, future), early + 48 * 300 + (DAY if future else 0)), f)

    brko = [50.0] * 29 + [50.01]
    eql = [50.0] * 30
    pole = [100.0] * 15 + [100.0 + i for i in range(1, 11)]
    flag = pole + [96.0, 97.0, 99.0, 98.0, 100.0]   # last five within 4%
    edge = pole + [95.0, 97.0, 99.0, 98.0, 100.0]   # exactly 5%: not a flag
    down = [100.0 - 2 * i for i in range(30)]
    bnce = [100.0 - 2 * i for i in range(29)] + [45.0]
    shrt = [50.0] * 28 + [50.01]
    cheap = [4.0] * 29 + [4.01]
    spark = {"spark": {"result": [daily("BRKO", brko, future), daily("EQL", eql, future), daily("FLAG", flag, future),
                                  daily("EDGE", edge, future), daily("DOWN", down, future, 3000000), daily("BNCE", bnce, future),
                                  daily("SHRT", shrt, future), daily("CHEAP", cheap, future)], "error": None}}
    with open(os.path.join(out, "daily", "day.json"), "w") as f:
        json.dump(spark, f)


if __name__ == "__main__":
    main()
