#!/usr/bin/env python3
"""Writes floatfmt_cases.txt and numparse_cases.txt from this machine's Python 3.

Run from this folder when the tables need to change; the tests only read the files.
Each float line: the double's 16 hex digits, then tab-separated results.
"""
import math
import random
import struct

rnd = random.Random(20240229)


def bits(x):
    return struct.unpack('<Q', struct.pack('<d', x))[0]


def alt_g(x, p):
    # Our alternate form never adds a point that the fixed or exponent text
    # lacks ("100000", "1e+05"); otherwise it equals Python's "#.Ng".
    s = format(x, '#.%dg' % p)
    if '.' in s:
        head, _, tail = s.partition('e')
        if head.endswith('.'):
            head = head[:-1]
        s = head + ('e' + tail if tail else '')
    return s


values = []
for e in range(-1074, 1024, 7):
    values.append(math.ldexp(1.0, e))
for _ in range(600):
    values.append(struct.unpack('<d', struct.pack('<Q', rnd.getrandbits(64)))[0])
for _ in range(400):
    values.append(round(rnd.uniform(-1e6, 1e6), rnd.randint(0, 6)))
for _ in range(300):
    values.append(rnd.randint(-10**7, 10**7) / 8.0)  # exact ties at .5/.125
for _ in range(200):
    values.append(rnd.uniform(-1, 1) * 10 ** rnd.randint(-30, 30))
values += [0.0, -0.0, 0.1, 0.5, 1.5, 2.5, -0.5, 2.675, 0.125, 0.375, 1e16, 1e15, 1e-4, 1e-5,
           9.999, 99999.5, 9.9996, 5e-324, 1.7976931348623157e308, 123456.0, 100000.0,
           1234567.0, 0.00001234, 2.0 ** 53, float('inf'), float('-inf'), float('nan')]
values = [v for v in values if not (isinstance(v, float) and math.isnan(v) and bits(v) != bits(float('nan')))]

with open('floatfmt_cases.txt', 'w') as f:
    f.write('# hex\trepr\t.0f\t.2f\t.3f\t+.2f\t.0e\t.3e\t.1g\t.3g\t.6g\t#.6g\t#.1g\tround2\n')
    for v in values:
        if math.isfinite(v) and abs(v) > 1e30:
            fixed = ['-', '-', '-', '-']  # keep lines short; fixed forms of huge values are tested apart
        else:
            fixed = [format(v, '.0f'), format(v, '.2f'), format(v, '.3f'), format(v, '+.2f')]
        r2 = repr(round(v, 2)) if math.isfinite(v) and abs(v) <= 1e30 else '-'
        row = ['%016x' % bits(v), repr(v)] + fixed + [
            format(v, '.0e'), format(v, '.3e'), format(v, '.1g'), format(v, '.3g'),
            format(v, '.6g'), alt_g(v, 6), alt_g(v, 1), r2]
        f.write('\t'.join(row) + '\n')

# Number texts over a small alphabet; float() and int() judge them.
alphabet = '0123456789._eE+- '
words = ['inf', 'nan', 'infinity', 'INF', 'Infinity', 'NaN', 'x', '0x10', '\u00a0', '1e400', '1e-400']
texts = set()
for _ in range(3000):
    n = rnd.randint(1, 9)
    texts.add(''.join(rnd.choice(alphabet) for _ in range(n)))
for _ in range(300):
    t = rnd.choice(words)
    if rnd.random() < 0.5:
        t = rnd.choice(['', '+', '-', ' ']) + t
    texts.add(t)
for _ in range(300):
    texts.add(str(rnd.randint(-2**64, 2**64)))
texts |= {'9223372036854775807', '9223372036854775808', '-9223372036854775807',
          '-9223372036854775808', '007', '1_000', '1__0', '_1', '1_'}


def esc(s):
    return s.replace('\\', '\\\\').replace('\t', '\\t').replace('\u00a0', '\\xa0')


with open('numparse_cases.txt', 'w') as f:
    f.write('# text\tfloat() repr or !\tint() or !\n')
    for t in sorted(texts):
        try:
            fv = float(t)
            fr = repr(fv)
            if math.isnan(fv):
                fr = 'nan'  # we always give a positive NaN
        except ValueError:
            fr = '!'
        try:
            iv = int(t)
            ir = str(iv) if -2**63 < iv < 2**63 else '!'  # int64 only, -2^63 out
        except ValueError:
            ir = '!'
        f.write('%s\t%s\t%s\n' % (esc(t), fr, ir))
