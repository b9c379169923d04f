#!/usr/bin/env python3
"""Archives for the tool installer's extraction tests, hostile ones included.

    make_archives.py OUT_DIR

Small and deterministic: every run writes the same bytes."""

import gzip
import io
import os
import struct
import sys
import tarfile
import zipfile

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
FIXED = (2024, 1, 1, 0, 0, 0)


def zinfo(name, mode=None, system=3):
    info = zipfile.ZipInfo(name, FIXED)
    info.create_system = system
    # Windows tools record only DOS attributes (0x20: archive), no Unix mode.
    info.external_attr = (mode << 16) if mode is not None else 0x20
    return info


def write_zip(name, entries, method=zipfile.ZIP_DEFLATED):
    """entries: (name, data, mode or None, system); a mode of 0o120777 makes a link."""
    with zipfile.ZipFile(os.path.join(OUT, name), "w") as z:
        for entry in entries:
            ename, data, mode, system = entry
            info = zinfo(ename, mode, system)
            link = mode is not None and (mode & 0o170000) == 0o120000
            info.compress_type = zipfile.ZIP_STORED if link else method
            z.writestr(info, data)


def tinfo(name, kind=tarfile.REGTYPE, data=b"", link="", mode=0o644):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    info.linkname = link
    info.mode = mode
    info.mtime = 1704067200
    return info, (io.BytesIO(data) if kind == tarfile.REGTYPE else None)


def write_targz(name, entries, fmt=tarfile.GNU_FORMAT):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=fmt) as t:
        for e in entries:
            info, body = tinfo(*e)
            t.addfile(info, body)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(gzip.compress(raw.getvalue(), mtime=0))
    return raw.getvalue()


LINK = 0o120777
EXE = 0o100755
PLAIN = 0o100644

write_zip("names.zip", [
    ("good.txt", b"good", PLAIN, 3),
    ("../up.txt", b"x", PLAIN, 3),
    ("/abs.txt", b"x", PLAIN, 3),
    ("C:/drive.txt", b"x", PLAIN, 3),
    ("a/../../up2.txt", b"x", PLAIN, 3),
    ("dir\\sub.txt", b"sub", PLAIN, 3),
    ("./lead/x.txt", b"lead", PLAIN, 3),
    ("d//dbl.txt", b"dbl", PLAIN, 3),
    ("emptydir/", b"", None, 3),
])

# The chain: "s" is the folder itself, so "s/s/s/t" sits in the folder and
# "../../.." from there leads three levels above it.
chain = [
    ("good.txt", b"good", PLAIN, 3),
    ("s", b".", LINK, 3),
    ("s/s/s/t", b"../../..", LINK, 3),
    ("t/pwned", b"x", PLAIN, 3),
    ("s/s/s/t/pwned2", b"x", PLAIN, 3),
    ("out", b"../outside", LINK, 3),
    ("out/x", b"x", PLAIN, 3),
    ("abs", b"/etc", LINK, 3),
    ("abs/x", b"x", PLAIN, 3),
    ("ok", b"good.txt", LINK, 3),
    ("d/up", b"..", LINK, 3),
    ("d/up/d/x", b"x", PLAIN, 3),
]
write_zip("chain.zip", chain)

write_targz("chain.tar.gz", [
    ("good.txt", tarfile.REGTYPE, b"good"),
    ("s", tarfile.SYMTYPE, b"", "."),
    ("s/s/s/t", tarfile.SYMTYPE, b"", "../../.."),
    ("t/pwned", tarfile.REGTYPE, b"x"),
    ("s/s/s/t/pwned2", tarfile.REGTYPE, b"x"),
    ("out", tarfile.SYMTYPE, b"", "../outside"),
    ("out/x", tarfile.REGTYPE, b"x"),
    ("../up.txt", tarfile.REGTYPE, b"x"),
    ("/abs.txt", tarfile.REGTYPE, b"x"),
    ("hard", tarfile.LNKTYPE, b"", "good.txt"),
    ("fifo", tarfile.FIFOTYPE),
    ("ok", tarfile.SYMTYPE, b"", "good.txt"),
    ("long/" + "n" * 150 + ".txt", tarfile.REGTYPE, b"long name"),
    ("bin/tool", tarfile.REGTYPE, b"#!/bin/sh\necho tool\n", "", 0o755),
    ("after.txt", tarfile.REGTYPE, b"after"),
])

write_targz("pax.tar.gz", [
    ("p/" + "q" * 120 + "/file.txt", tarfile.REGTYPE, b"pax path"),
    ("plain.txt", tarfile.REGTYPE, b"plain"),
], fmt=tarfile.PAX_FORMAT)

write_zip("bomb.zip", [("zeros", b"\0" * (4 << 20), PLAIN, 3)])
write_targz("bomb.tar.gz", [("zeros", tarfile.REGTYPE, b"\0" * (4 << 20))])

# An entry that decodes to more than its directory declares.
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    info = zinfo("liar", PLAIN)
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, b"A" * 100000)
data = bytearray(buf.getvalue())
cd = data.rfind(b"PK\x01\x02")
struct.pack_into("<I", data, cd + 24, 10)
with open(os.path.join(OUT, "liar.zip"), "wb") as f:
    f.write(bytes(data))

write_zip("modes.zip", [
    ("win/bin/tool", b"x", None, 0),
    ("win/bin/tool.exe", b"x", None, 0),
    ("win/run", b"x", None, 0),
    ("win/readme.txt", b"x", None, 0),
    ("unix/x.sh", b"x", EXE, 3),
    ("unix/y", b"x", PLAIN, 3),
    ("stored.txt", b"stored", PLAIN, 3),
])
with zipfile.ZipFile(os.path.join(OUT, "bzip2.zip"), "w") as z:
    info = zinfo("packed.txt", PLAIN)
    info.compress_type = zipfile.ZIP_BZIP2
    z.writestr(info, b"x" * 100)

raw = write_targz("whole.tar.gz", [("big.bin", tarfile.REGTYPE, bytes(range(256)) * 4096)])
whole = open(os.path.join(OUT, "whole.tar.gz"), "rb").read()
with open(os.path.join(OUT, "cut.tar.gz"), "wb") as f:
    f.write(whole[: len(whole) // 2])

with open(os.path.join(OUT, "two.gz"), "wb") as f:
    f.write(gzip.compress(b"hello ", mtime=0) + gzip.compress(b"world", mtime=0))
with open(os.path.join(OUT, "short.zip"), "wb") as f:
    f.write(b"PK\x05\x06" + b"\0" * 17)


def script(text):
    return ("#!/bin/sh\necho '%s'\n" % text).encode()


# Stand-ins for published tool archives: each holds a program that prints
# its version.
for version in ("1.5.0", "1.5.1"):
    write_zip("jadx-%s.zip" % version, [
        ("bin/jadx", script("jadx " + version), EXE, 3),
        ("lib/jadx.jar", b"jar", PLAIN, 3),
        # A program named like a system command never gets onto the path.
        ("bin/ls", script("not the real ls"), EXE, 3),
    ])
write_targz("lua-language-server-3.9.0-linux-x64.tar.gz", [
    ("bin/lua-language-server", tarfile.REGTYPE, script("lua-language-server 3.9.0"), "", 0o755),
    ("main.lua", tarfile.REGTYPE, b"-- lua"),
])
# A release whose archive also tries every way out of its folder.
write_zip("jadx-hostile.zip", [("bin/jadx", script("jadx hostile"), EXE, 3)] + chain + [
    ("../../escaped.txt", b"x", PLAIN, 3),
])
