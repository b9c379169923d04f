#!/usr/bin/env python3
"""Peer figures for runtime_json_bench: Python 3's json and float repr.

  python3 bench/runtime_json_bench.py --write /tmp/zolva_json_bench.json
      writes the ~20 MB JSON document that both sides load and dump;
  python3 bench/runtime_json_bench.py /tmp/zolva_json_bench.json
      times json.loads, json.dumps (default and indent=2) and repr/float of
      1,000,000 doubles, best of 5.
"""
import json
import random
import struct
import sys
import time


def make_doc(target=20 * 1024 * 1024):
    rnd = random.Random(1)
    words = ['alpha', 'beta', 'gamma', 'delta', 'caf\u00e9', '\u4e2d\u6587', 'line\nbreak', 'quote"d',
             'emoji \U0001f600', 'path/to/file', 'x' * 40]
    items = []
    size = 0
    i = 0
    while size < target:
        rec = {
            'id': i,
            'name': rnd.choice(words) + str(i),
            'price': round(rnd.uniform(0, 10000), 2),
            'ratio': rnd.random(),
            'big': rnd.randint(-2**62, 2**62),
            'active': rnd.random() < 0.5,
            'note': None if rnd.random() < 0.3 else ' '.join(rnd.choice(words) for _ in range(6)),
            'tags': [rnd.choice(words) for _ in range(rnd.randint(0, 5))],
            'pos': {'x': rnd.uniform(-180, 180), 'y': rnd.uniform(-90, 90), 'z': rnd.randint(0, 1000)},
        }
        items.append(rec)
        size += len(json.dumps(rec)) + 2
        i += 1
    return {'version': 1, 'items': items}


def doubles(n=1000000):
    rnd = random.Random(2)
    out = []
    while len(out) < n:
        d = struct.unpack('<d', struct.pack('<Q', rnd.getrandbits(64)))[0]
        if d == d and d not in (float('inf'), float('-inf')):
            out.append(d)
    return out


def best(fn, reps=5):
    t = []
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        t.append(time.perf_counter() - t0)
    return min(t)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--write':
        with open(sys.argv[2], 'w', encoding='utf-8') as f:
            f.write(json.dumps(make_doc(), ensure_ascii=False))
        return
    text = open(sys.argv[1], encoding='utf-8').read()
    print('document: %d bytes' % len(text.encode('utf-8')))
    v = json.loads(text)
    print('json.loads          %7.1f ms' % (1000 * best(lambda: json.loads(text))))
    print('json.dumps          %7.1f ms' % (1000 * best(lambda: json.dumps(v))))
    print('json.dumps indent=2 %7.1f ms' % (1000 * best(lambda: json.dumps(v, indent=2))))
    ds = doubles()
    reprs = [repr(d) for d in ds]
    print('repr x 1e6          %7.1f ms' % (1000 * best(lambda: [repr(d) for d in ds])))
    print('float x 1e6         %7.1f ms' % (1000 * best(lambda: [float(s) for s in reprs])))


if __name__ == '__main__':
    main()
