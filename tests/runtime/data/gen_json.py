#!/usr/bin/env python3
"""Writes json_dumps_cases.txt and json_loads_cases.txt from this machine's Python 3.

dumps: a document (ensure_ascii JSON), the options, and Python's json.dumps text.
loads: a text (mostly broken on purpose) and either "ok" with Python's
json.dumps of the result, or "err" with msg, pos, lineno and colno.
Python 3.11 reports a trailing comma as a missing name or value at the closing
bracket; our reader names the trailing comma at its own position, as newer
Python does, so those rows are rewritten to that form here.
"""
import json
import random

rnd = random.Random(11)

CHARS = ['a', 'b', 'Z', ' ', '"', '\\', '/', '\n', '\t', '\x01', '\x1f', '\x7f', '\u00e9', '\u20ac',
         '\u4e2d', '\U0001f600', '\u2028', '\ufeff', '\x00', 'x', '1']


def rstr(maxlen=8):
    return ''.join(rnd.choice(CHARS) for _ in range(rnd.randint(0, maxlen)))


def rfloat():
    return rnd.choice([0.1, -0.0, 1e16, 1e-7, 2.5, 123456.789, 1e300, 5e-324, float('nan'),
                       float('inf'), float('-inf'), rnd.uniform(-1e6, 1e6), 3.0])


def rval(depth=0):
    k = rnd.randint(0, 9 if depth < 4 else 6)
    if k == 0:
        return None
    if k == 1:
        return rnd.choice([True, False])
    if k == 2:
        return rnd.choice([0, -1, 42, 2**63 - 1, -2**63, 2**63, -2**63 - 1, 10**30, rnd.randint(-10**6, 10**6)])
    if k == 3:
        return rfloat()
    if k in (4, 5, 6):
        return rstr()
    if k == 7:
        return [rval(depth + 1) for _ in range(rnd.randint(0, 4))]
    d = {}
    for _ in range(rnd.randint(0, 4)):
        d[rnd.choice(['a', 'B', 'b', 'A', '\u00e9', 'z1', '', 'key', '\U0001f600', 'Z'])] = rval(depth + 1)
    return d


def esc(s):
    out = []
    for ch in s:
        if ch == '\\':
            out.append('\\\\')
        elif ch == '\n':
            out.append('\\n')
        elif ch == '\t':
            out.append('\\t')
        elif ch == '\r':
            out.append('\\r')
        elif ord(ch) < 0x20:
            out.append('\\x%02x' % ord(ch))
        else:
            out.append(ch)
    return ''.join(out)


with open('json_dumps_cases.txt', 'w', encoding='utf-8') as f:
    f.write('# document\tindent\tsort_keys\tensure_ascii\tcompact\tpython json.dumps\n')
    for _ in range(400):
        v = rval()
        doc = json.dumps(v)
        for _ in range(3):
            indent = rnd.choice([None, 0, 1, 2, 4])
            sk = rnd.choice([False, True])
            ea = rnd.choice([False, True])
            compact = rnd.choice([False, True])
            kw = dict(indent=indent, sort_keys=sk, ensure_ascii=ea)
            if compact:
                kw['separators'] = (',', ':')
            out = json.dumps(v, **kw)
            f.write('\t'.join([esc(doc), str(-1 if indent is None else indent), str(int(sk)), str(int(ea)),
                               str(int(compact)), esc(out)]) + '\n')


def mutate(doc):
    ops = rnd.randint(1, 2)
    for _ in range(ops):
        i = rnd.randint(0, len(doc))
        op = rnd.randint(0, 2)
        ins = rnd.choice(['"', ',', ':', '{', '}', '[', ']', ' ', '\n', 'x', '1', '-', '.', 'e', '\\', '\u20ac',
                          '\t', '\x01', 'n', 'N', 'I', '\ufeff', '0', '\\u', '\\ud83d', '\\udc00', 'E+'])
        if op == 0:
            doc = doc[:i] + ins + doc[i:]
        elif op == 1:
            doc = doc[:i] + doc[i + 1:]
        else:
            doc = doc[:i] + ins + doc[i + 1:]
    return doc


def trailing_comma_fix(doc, e):
    msg, pos = e.msg, e.pos
    if pos < len(doc) and ((msg == 'Expecting property name enclosed in double quotes' and doc[pos] == '}') or
                           (msg == 'Expecting value' and doc[pos] == ']')):
        j = pos - 1
        while j >= 0 and doc[j] in ' \t\n\r':
            j -= 1
        if j >= 0 and doc[j] == ',':
            what = 'object' if doc[pos] == '}' else 'array'
            lineno = doc.count('\n', 0, j) + 1
            colno = j + 1 if lineno == 1 else j - doc.rindex('\n', 0, j)
            return 'Illegal trailing comma before end of ' + what, j, lineno, colno
    return msg, pos, e.lineno, e.colno


docs = set()
for _ in range(1500):
    v = rval()
    doc = json.dumps(v, ensure_ascii=rnd.choice([True, False]), indent=rnd.choice([None, 1]))
    docs.add(mutate(doc) if rnd.random() < 0.85 else doc)
docs |= {'', '   ', '\ufeff{}', '{} {}', '"\u20ac"x', '"a"\n  x', '[1,]', '{"a":1,}', '[1, ]', '{"a":1 , }',
         'nan', '+1', '-', '-0', '-0.0', '1.', '1.e5', '1e', '01', '"\\ud83d\\ude00"', '"\\ud83dx"',
         '"\\u12"', '"\\uZZZZ"', '"\\ud83d\\uZZZZ"', '"abc', '"ab\\', '[1 2]', '{"a" 1}', '{1:2}',
         '9223372036854775807', '9223372036854775808', '-9223372036854775809', '1e400', '1E5',
         'NaN', 'Infinity', '-Infinity', '-Inf', 'tru', '[', '{', '{"a":', '["a",', '"\\x"', '"\t"',
         '{"a":1,"a":2,"b":3}', '[1,2', '"\u20ac\u20ac" \n\n x'}

with open('json_loads_cases.txt', 'w', encoding='utf-8') as f:
    f.write('# text\tok\tpython json.dumps of the result\n# text\terr\tmsg\tpos\tlineno\tcolno\n')
    for doc in sorted(docs):
        try:
            v = json.loads(doc)
        except json.JSONDecodeError as e:
            msg, pos, ln, col = trailing_comma_fix(doc, e)
            f.write('\t'.join([esc(doc), 'err', msg, str(pos), str(ln), str(col)]) + '\n')
            continue
        except RecursionError:
            continue
        f.write('\t'.join([esc(doc), 'ok', esc(json.dumps(v))]) + '\n')
