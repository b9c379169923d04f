#!/usr/bin/env python3
"""Reference deal and pairing written against Python's own random module.

Usage: arena_oracle.py STRATEGIES_JSON N SEED [BYES_JSON [ROUND ALIVE_JSON]]
Prints one JSON object: the cards as [reasoning id, workflow id, strategy id]
per competitor in id order, the pairing of the round (round 1 of every
competitor unless ROUND and its ALIVE list are given; matches as [id, a, b],
the bye) and which answer the final shows as X.
"""
import json
import math
import random
import sys


def agent_ids(n):
    width = max(3, len(str(n)))
    return ["a" + str(i).zfill(width) for i in range(1, n + 1)]


def edge_colour(edges, C):
    colour = [-1] * len(edges)
    at = [{}, {}]

    def assign(e, c):
        colour[e] = c
        at[0].setdefault(edges[e][0], {})[c] = e
        at[1].setdefault(edges[e][1], {})[c] = e

    def release(e):
        at[0][edges[e][0]].pop(colour[e], None)
        at[1][edges[e][1]].pop(colour[e], None)

    def walk(side, x, a, b):
        p, want = [], a
        while True:
            e = at[side].get(x, {}).get(want)
            if e is None or e in p:
                return p
            p.append(e)
            x = edges[e][1] if side == 0 else edges[e][0]
            side = 1 - side
            want = b if want == a else a

    def flip(p, a, b):
        new = [b if colour[e] == a else a for e in p]
        for e in p:
            release(e)
        for e, c in zip(p, new):
            assign(e, c)

    for e, (u, v) in enumerate(edges):
        at[0].setdefault(u, {})
        at[1].setdefault(v, {})
        fu = [c for c in range(C) if c not in at[0][u]]
        fv = [c for c in range(C) if c not in at[1][v]]
        common = [c for c in fu if c in fv]
        if common:
            assign(e, common[0])
            continue
        a, b = fu[0], fv[0]
        flip(walk(1, v, a, b), a, b)
        assign(e, a)
    while True:
        count = [colour.count(c) for c in range(C)]
        hi = count.index(max(count))
        lo = count.index(min(count))
        if count[hi] - count[lo] < 2:
            return colour
        done = False
        for side in (0, 1):
            for x in sorted(at[side]):
                m = at[side][x]
                if hi in m and lo not in m:
                    p = walk(side, x, hi, lo)
                    if sum(colour[e] == hi for e in p) > sum(colour[e] == lo for e in p):
                        flip(p, hi, lo)
                        done = True
                        break
            if done:
                break
        if not done:
            raise SystemExit("could not balance")


def deal(n, seed, cat):
    R, W, S = len(cat["reasoning"]), len(cat["workflows"]), len(cat["strategies"])
    rng = random.Random("arena-deal:" + seed)
    rp, wp, sp = list(range(R)), list(range(W)), list(range(S))
    rng.shuffle(rp)
    rng.shuffle(wp)
    rng.shuffle(sp)
    L = R * W // math.gcd(R, W)
    pairs = [(i % R, (i + i // L) % W) for i in range(n)]
    dR = max(sum(1 for p in pairs if p[0] == r) for r in range(R))
    dW = max(sum(1 for p in pairs if p[1] == w) for w in range(W))
    strat = [0] * n
    if S < dR or S < dW:
        dealt, load = set(), [0] * S
        rk, wk = {}, {}
        for i, (r, w) in enumerate(pairs):
            low = min(load)
            k = min((k for k in range(S) if (r, w, k) not in dealt),
                    key=lambda k: (load[k] - low, rk.get((r, k), 0), wk.get((w, k), 0), k))
            dealt.add((r, w, k))
            load[k] += 1
            rk[(r, k)] = rk.get((r, k), 0) + 1
            wk[(w, k)] = wk.get((w, k), 0) + 1
            strat[i] = k
    else:
        order = list(range(n))
        rng.shuffle(order)
        colours = edge_colour([pairs[o] for o in order], S)
        for j, o in enumerate(order):
            strat[o] = colours[j]
    cards = [(rp[r], wp[w], sp[strat[i]]) for i, (r, w) in enumerate(pairs)]
    rng.shuffle(cards)
    return cards


def pair(seed, n, alive, reasoning, byes):
    rng = random.Random("arena-pair:%s:%d" % (seed, n))
    pool = sorted(alive)
    rng.shuffle(pool)
    bye = None
    if len(pool) % 2:
        least = min(byes[a] for a in pool)
        bye = next(a for a in pool if byes[a] == least)
        pool.remove(bye)
    width = max(2, len(str(len(pool) // 2)))
    matches, m = [], 0
    while pool:
        a = pool.pop(0)
        j = next((i for i, b in enumerate(pool) if reasoning[b] != reasoning[a]), 0)
        b = pool.pop(j)
        if rng.random() < 0.5:
            a, b = b, a
        m += 1
        matches.append(["r%d-m%s" % (n, str(m).zfill(width)), a, b])
    return matches, bye


def main():
    cat = json.load(open(sys.argv[1]))
    n, seed = int(sys.argv[2]), sys.argv[3]
    ids = agent_ids(n)
    cards = deal(n, seed, cat)
    out = [[cat["reasoning"][r]["id"], cat["workflows"][w]["id"], cat["strategies"][s]["id"]] for r, w, s in cards]
    reasoning = {ids[i]: cat["reasoning"][cards[i][0]]["id"] for i in range(n)}
    byes = {a: 0 for a in ids}
    if len(sys.argv) > 4:
        byes.update(json.loads(sys.argv[4]))
    rnd = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    alive = json.loads(sys.argv[6]) if len(sys.argv) > 6 else ids
    matches, bye = pair(seed, rnd, alive, reasoning, byes) if len(alive) > 1 else ([], None)
    final_x = "champion" if random.Random("arena-final:" + seed).random() < 0.5 else "baseline"
    print(json.dumps({"cards": out, "matches": matches, "bye": bye, "final_x": final_x}))


main()
