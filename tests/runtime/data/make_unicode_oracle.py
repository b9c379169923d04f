#!/usr/bin/env python3
"""Writes unicode_py14.txt: Python's own answers for case mapping, the
character-class tests and the general categories, for unicode_test.cpp.

    python3 tests/runtime/data/make_unicode_oracle.py UCD_15_1_DIR

Needs a Python whose unicodedata is 14.0.0 (CPython 3.11). The runtime carries
Unicode 15.1.0, so the code points whose data changed after 14.0 are compared
here against the 15.1 database and written out as exclusions; every such code
point must be new in 15.x or one of the few known changes listed below, so an
error in the table generator cannot hide as an "exclusion".

Record lines (hex numbers, UTF-8 texts as hex bytes, "-" for the empty text):
  x FIRST LAST                 excluded range
  m CP LOWER UPPER TITLE       mappings of a code point where one differs
  p NAME FIRST LAST            Python's answer is True in this range
  c FIRST CATEGORY             category run (until the next one)
  s TEXT LOWER UPPER TITLE ISUPPER ISLOWER    a generated text
  e CP OTHER...                a row of the re module's extra-cases table
"""

import os
import random
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "runtime", "gen"))
import gen_unicode  # noqa: E402

# Code points assigned before 15.0 whose data changed in 15.0 or 15.1. Each
# was checked against the Unicode release notes when this list was made.
KNOWN_CHANGES = {
    # 15.0 gave these modifier letters Other_Lowercase, so they became
    # Lowercase and Cased.
    0x10FC: "Lowercase", 0xA7F2: "Lowercase", 0xA7F3: "Lowercase", 0xA7F4: "Lowercase",
    0xAB69: "Lowercase",
}

MAX = 0x10FFFF


def py_view(cp):
    c = chr(cp)
    cased = ("%s" % (c + "a").title()).endswith("a")
    sigma_before = ("\u0391\u03a3" + c).lower()[1] == "\u03c3"   # cased and not ignorable
    sigma_after = ("\u0391" + c + "\u03a3").lower()[-1] == "\u03c2"  # ignorable or cased
    ignorable = (sigma_after and not cased) or (cased and not sigma_before)
    # The runtime's NUMERIC leaves out the ideographs whose value comes only
    # from the Unihan database; Python's isnumeric counts them.
    unihan = unicodedata.name(c, "").startswith("CJK UNIFIED IDEOGRAPH")
    props = {
        "alpha": c.isalpha(), "decimal": c.isdecimal(), "digit": c.isdigit(),
        "numeric": c.isnumeric() and not unihan, "upper": c.isupper(), "lower": c.islower(),
        "title": unicodedata.category(c) == "Lt", "cased": cased, "ignorable": ignorable,
    }
    maps = (c.lower(), c.upper(), c.title())
    return maps, props, unicodedata.category(c)


def ucd_view(u, special, cp):
    s = lambda t: "".join(map(chr, t))
    maps = (s(u.full(cp, 0, special)), s(u.full(cp, 1, special)), s(u.full(cp, 2, special)))
    row = u.rows.get(cp)
    cat = u.category(cp)
    props = {
        "alpha": cat in ("Lu", "Ll", "Lt", "Lm", "Lo"), "decimal": cat == "Nd",
        "digit": bool(row and row[7]), "numeric": bool(row and row[8]),
        "upper": cp in u.core["Uppercase"], "lower": cp in u.core["Lowercase"],
        "title": cat == "Lt", "cased": cp in u.core["Cased"],
        "ignorable": cp in u.core["Case_Ignorable"],
    }
    return maps, props, cat


def hx(text):
    return text.encode("utf-8", "surrogatepass").hex() or "-"


def main(argv):
    if unicodedata.unidata_version != "14.0.0":
        raise SystemExit("needs Python with Unicode 14.0.0, this one has " + unicodedata.unidata_version)
    u = gen_unicode.Ucd(argv[1])
    special = u.special_unconditional()
    excluded, changed_old = [], []
    views = {}
    for cp in range(MAX + 1):
        p = py_view(cp)
        if p != ucd_view(u, special, cp):
            excluded.append(cp)
            if p[2] != "Cn":
                changed_old.append(cp)
        views[cp] = p
    unexpected = [cp for cp in changed_old if cp not in KNOWN_CHANGES]
    if unexpected:
        for cp in unexpected:
            p, q = views[cp], ucd_view(u, special, cp)
            diff = [k for k in p[1] if p[1][k] != q[1][k]]
            print("changed: U+%04X %s %s maps %s cat %s/%s" % (cp, unicodedata.name(chr(cp), "?"), diff,
                                                          p[0] == q[0], p[2], q[2]))
        raise SystemExit("%d unexpected changes" % len(unexpected))

    out = []
    for a, b in gen_unicode.ranges_of(excluded):
        out.append("x %X %X" % (a, b))
    skip = set(excluded)
    for cp in range(MAX + 1):
        if cp in skip:
            continue
        maps = views[cp][0]
        if any(m != chr(cp) for m in maps):
            out.append("m %X %s %s %s" % (cp, hx(maps[0]), hx(maps[1]), hx(maps[2])))
    for name in ("alpha", "decimal", "digit", "numeric", "upper", "lower", "title", "cased", "ignorable"):
        members = [cp for cp in range(MAX + 1) if cp not in skip and views[cp][1][name]]
        for a, b in gen_unicode.ranges_of(members):
            out.append("p %s %X %X" % (name, a, b))
    # Whitespace and line breaks are fixed sets in the runtime, not database data.
    for name, test in (("space", str.isspace), ("linebreak", lambda c: c.splitlines() == [""])):
        for a, b in gen_unicode.ranges_of(cp for cp in range(MAX + 1) if test(chr(cp))):
            out.append("p %s %X %X" % (name, a, b))
    import re._casefix
    for cp, others in sorted(re._casefix._EXTRA_CASES.items()):
        out.append("e %X %s" % (cp, " ".join("%X" % o for o in others)))
    last = None
    for cp in range(MAX + 1):
        cat = views[cp][2]
        if cat != last:
            out.append("c %X %s" % (cp, cat))
            last = cat

    # Texts that exercise the context rules: sigma among letters, marks,
    # apostrophes and spaces, title case after digits and apostrophes, and
    # letters with multi-letter mappings.
    pool = [chr(c) for c in (0x3A3, 0x3A3, 0x3A3, 0x391, 0x3B1, 0x3C2, 0x345, 0x301, 0x27, 0x2019,
                             0x20, 0x2E, 0x31, 0x41, 0x61, 0xDF, 0x130, 0x131, 0x149, 0x1C4, 0x1C5,
                             0x1C6, 0x1F80, 0xFB00, 0x10400, 0x10428, 0x5F, 0x2D, 0xAD, 0x1E9E, 0x4E2D)]
    pool = [ch for ch in pool if ord(ch) not in skip]
    rng = random.Random(20260517)
    for _ in range(600):
        t = "".join(rng.choice(pool) for _ in range(rng.randint(1, 8)))
        out.append("s %s %s %s %s %d %d" % (hx(t), hx(t.lower()), hx(t.upper()), hx(t.title()),
                                            t.isupper(), t.islower()))

    path = os.path.join(HERE, "unicode_py14.txt")
    with open(path + ".tmp", "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")
    os.replace(path + ".tmp", path)
    print("%d excluded code points (%d assigned before 15.0), %d lines" %
          (len(excluded), len(changed_old), len(out)))


if __name__ == "__main__":
    main(sys.argv)
