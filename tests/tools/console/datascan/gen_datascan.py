#!/usr/bin/env python3
"""Fixtures of the data-file scanner tests, written into the folder given:
AFS archives (names after the table or before the data, each name rule, a
table whose entries all overlap), tables of contents without a magic, zlib
streams, ELF heads, Shift-JIS and UTF-16 text, and PS2Recomp runtime logs.
Deterministic: the same bytes on every run."""
import os
import struct
import sys
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def put(name, data):
    path = os.path.join(out, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def afs(blobs, names=None, where="after_toc", rule="size", align=2048, dates=None, pad=b"\0"):
    n = len(blobs)
    table_end = 8 + 8 * n
    head_len = table_end + 8
    pos = (head_len + align - 1) // align * align
    offs = []
    body = bytearray()
    for b in blobs:
        offs.append(pos)
        body += b
        body += pad * ((-len(b)) % align)
        pos += len(b) + (-len(b)) % align
    meta_off = pos
    hdr = bytearray(b"AFS\0" + struct.pack("<I", n))
    for o, b in zip(offs, blobs):
        hdr += struct.pack("<II", o, len(b))
    data = bytearray(hdr)
    data += b"\0" * (offs[0] - len(data))
    data += body
    if names is not None:
        recs = bytearray()
        for i, nm in enumerate(names):
            d = dates[i] if dates else (2004, 5, 6, 7, 8, 9)
            if rule == "size":
                tail = len(blobs[i])
            elif rule == "offset":
                tail = offs[i]
            elif rule == "header_seq":
                tail = struct.unpack_from("<I", hdr, 4 + 4 * i)[0]
            else:
                tail = 0x1000 + i
            recs += nm.ljust(32, b"\0")[:32] + struct.pack("<6H", *d) + struct.pack("<I", tail)
        data += recs
        data += b"\0" * ((-len(data)) % align)
        ptr = struct.pack("<II", meta_off, 48 * n)
        if where == "after_toc":
            data[table_end:table_end + 8] = ptr
        else:
            data[offs[0] - 8:offs[0]] = ptr
    return bytes(data)


blobs = [bytes([65 + i]) * (100 + 37 * i) for i in range(12)]
names = [b"BGM/TITLE.ADX", b"A B.ADX", b"..", b"", b"\xe9t\xe9.bin"] + [b"F%02d.DAT" % i for i in range(5, 12)]
put("afs/named.afs", afs(blobs, names))
put("afs/before.afs", afs(blobs, names, where="before_data", rule="offset"))
put("afs/seq.afs", afs(blobs, names, rule="header_seq"))
put("afs/raw.afs", afs(blobs, names, rule="raw"))
put("afs/plain.afs", afs(blobs))
# An AFS with an extra range between entries and a VAG entry for its extension.
e = afs([b"VAGp" + b"\1" * 60, b"\2" * 10])
e = bytearray(e)
e[2048 + 64 + 100:2048 + 64 + 104] = b"XTRA"
put("afs/extra.afs", bytes(e))
# 65536 empty entries: the largest count accepted.
put("afs/big.afs", b"AFS\0" + struct.pack("<I", 65536) + b"\0" * (8 * 65536 + 8))
put("afs/count0.afs", b"AFS\0" + struct.pack("<I", 0) + b"\0" * 8)
put("afs/trunc.afs", b"AFS\0" + struct.pack("<I", 1))
put("afs/outside.afs", b"AFS\0" + struct.pack("<II", 1, 16) + struct.pack("<I", 100) + b"\0" * 4)
# Every one of 4096 entries points at the same 16 KiB: 64 MiB from a small file.
n = 4096
bomb = bytearray(b"AFS\0" + struct.pack("<I", n))
start = (8 + 8 * n + 8 + 2047) // 2048 * 2048
for i in range(n):
    bomb += struct.pack("<II", start, 16384)
bomb += b"\0" * (start - len(bomb))
bomb += bytes(range(256)) * 64
put("afs/bomb.afs", bytes(bomb))

# Table of contents: count 3, pairs (2048,100) (4096,100) (6144,100), 6244 bytes.
toc = bytearray(6244)
struct.pack_into("<I6I", toc, 0, 3, 2048, 100, 4096, 100, 6144, 100)
for k, o in enumerate((2048, 4096, 6144)):
    toc[o:o + 100] = bytes([0x30 + k]) * 100
put("toc/pairs.bin", bytes(toc))
sec = bytearray(toc)
struct.pack_into("<I6I", sec, 0, 3, 1, 100, 2, 100, 3, 100)
put("toc/sectors.bin", bytes(sec))
# count+offsets with a sentinel, entries of 4 KiB each in 5 slots and a tail extra.
co = bytearray(2048 + 5 * 4096 + 512)
offs = [2048 + 4096 * i for i in range(5)]
struct.pack_into("<I5II", co, 0, 5, *offs, 2048 + 5 * 4096)
for i, o in enumerate(offs):
    co[o:o + 4096] = bytes([0x41 + i]) * 4096
co[2048 + 5 * 4096:] = b"TAIL" * 128
put("toc/offsets.bin", bytes(co))

# zlib samples.
put("zlib/real.z", zlib.compress(bytes(range(256)) * 64))
put("zlib/empty_fixed.z", bytes.fromhex("789c030000000001"))
put("zlib/bad_adler.z", bytes.fromhex("789c030000000002"))
put("zlib/garbage.z", b"\x78\x9c" + b"\xff" * 40)


def elf(etype=2, machine=8, cls=1, sections=None, length=None):
    h = bytearray(52)
    h[0:4] = b"\x7fELF"
    h[4] = cls
    h[5] = 1
    struct.pack_into("<HH", h, 16, etype, machine)
    body = bytearray(h)
    if sections:
        names = b"\0" + b"\0".join(s.encode() for s in sections) + b"\0.shstrtab\0"
        name_off = len(body)
        body += names
        body += b"\0" * ((-len(body)) % 4)
        shoff = len(body)
        offs = []
        p = 1
        for s in sections:
            offs.append(p)
            p += len(s) + 1
        for i, s in enumerate(sections):
            body += struct.pack("<10I", offs[i], 1, 0, 0, 0, 0, 0, 0, 1, 0)
        body += struct.pack("<10I", p, 3, 0, 0, name_off, len(names), 0, 0, 1, 0)
        struct.pack_into("<I", body, 32, shoff)
        struct.pack_into("<HHH", body, 46, 40, len(sections) + 1, len(sections))
    if length:
        body += b"\0" * (length - len(body))
    return bytes(body)


put("elf/ee.elf", elf(2))
put("elf/irx_type.irx", elf(0xFF80))
put("elf/iopmod.irx", elf(1, sections=[".text", ".iopmod"]))
put("elf/iopmodx.elf", elf(1, sections=[".text", ".iopmodx"]))
put("elf/rel.elf", elf(1))
put("elf/type3.elf", elf(3))
put("elf/x86.elf", elf(2, machine=62))
put("elf/class2.elf", elf(2, cls=2))
put("elf/short.elf", elf(2)[:51])
# A crafted head: 4096 section headers of 65535 bytes each in a 256 MiB sparse
# file; only the name fields may be read.
crafted = bytearray(elf(2))
struct.pack_into("<I", crafted, 32, 64)
struct.pack_into("<HHH", crafted, 46, 65535, 4096, 4095)
with open(os.path.join(out, "elf/crafted.elf"), "wb") as f:
    f.write(crafted)
    f.truncate(4096 * 65535 + 64 + 1024)

# Text in three encodings.
put("text/hello.bin", b"HELLO\0")
put("text/utf16.bin", b"\0" * 16 + "ABCD".encode("utf-16-le") + b"\0\0")
put("text/sjis.bin", b"\0" + b"ABCD" + "ひらがな".encode("cp932") + b"\0")
put("text/sjis_bad.bin", b"\0" + "ｱｲｳｴ".encode("cp932") + b"\0" + "漢字漢字ア".encode("cp932") + b"\0")
put("text/many.bin", b"\0".join(b"word%02d" % i for i in range(10)) + b"\0")

# Port logs: found, missing, case variants, CRLF and lone CR, a bad byte.
lines = [
    "boot",
    "[12:00:01] sceCdSearchFile failed: \\DATA\\A.AFS;1 (root: cdrom0)",
    "[12:00:02] [sceCdSearchFile:ok] path=\"\\DATA\\A.AFS;1\" lsn=0x1f4 size=0x400",
    "[sceCdSearchFile:ok] path=\"\\data\\a.afs;1\" lsn=0x200 size=0xfffff",
    "sceCdSearchFile failed: \\MOVIE\\OP.PSS;1 (normalized path is empty, root: cdrom0)",
    "[sceCdSearchFile:ok] path=\"\\SND\\BGM.BD\" lsn=0x10",
    "[sceCdSearchFile:ok] path=\"\\SYSTEM.CNF;1\" lsn=0x18 size=0x3ff",
]
put("logs/run.log", ("\n".join(lines) + "\n").encode())
put("logs/crlf.log", ("\r\n".join(lines)).encode())
put("logs/cr.log", ("\r".join(lines) + "\r").encode())
put("logs/found.log", (lines[6] + "\n").encode())
put("logs/none.log", b"nothing here\n\xff\xfe\n")
