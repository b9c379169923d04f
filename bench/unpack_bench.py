#!/usr/bin/env python3
"""Makes the tool archives of unpack_bench: OUT/tool.zip and OUT/tool.tar.gz,
each holding the same tree of about 200 MB like a toolchain's (programs,
libraries and many small text files), zlib level 6. Deterministic.

    unpack_bench.py OUT [MB]
"""

import io
import os
import random
import sys
import tarfile
import zipfile

out = sys.argv[1]
total = int(sys.argv[2]) if len(sys.argv) > 2 else 200
os.makedirs(out, exist_ok=True)
rng = random.Random(7)
words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 12)))) for _ in range(4000)]


def text(n):
    parts, size = [], 0
    while size < n:
        w = rng.choice(words) + (" " if rng.random() < 0.85 else "\n")
        parts.append(w)
        size += len(w)
    return "".join(parts).encode()[:n]


def binary(n):
    # Machine code is partly compressible: runs of random bytes between
    # repeated patterns.
    chunk = bytearray()
    while len(chunk) < n:
        chunk += rng.randbytes(rng.randint(16, 256))
        chunk += bytes(rng.randint(8, 64))
    return bytes(chunk[:n])


files = []
budget = total << 20
i = 0
while budget > 0:
    if i % 40 == 0:
        n = min(budget, 8 << 20)
        files.append(("tool/bin/prog%d" % i, binary(n), 0o755))
    elif i % 5 == 0:
        n = min(budget, 1 << 20)
        files.append(("tool/lib/lib%d.so" % i, binary(n), 0o644))
    else:
        n = min(budget, rng.randint(2000, 120000))
        files.append(("tool/share/doc/d%d/page%d.txt" % (i % 50, i), text(n), 0o644))
    budget -= n
    i += 1

with zipfile.ZipFile(os.path.join(out, "tool.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for name, data, mode in files:
        info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
        info.external_attr = (0o100000 | mode) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data, compresslevel=6)

with tarfile.open(os.path.join(out, "tool.tar.gz"), "w:gz", compresslevel=6) as t:
    for name, data, mode in files:
        info = tarfile.TarInfo(name)
        info.size = len(data)
        info.mode = mode
        info.mtime = 1704067200
        t.addfile(info, io.BytesIO(data))
print(len(files), "files")
