#!/usr/bin/env python3
"""Writes crafted files that try to crash the binary analyser or make it run
for a long time: truncated headers, huge counts, tables that point at each
other again and again, zip bombs and deeply nested JSON. Usage:
make_hostile.py OUT_DIR; one file per case, named after the case."""
import os
import struct
import sys
import zlib


def elf64(phnum=0, phoff=64, shnum=0, shoff=0, shstrndx=0, entry=0x401000, body=b""):
    ident = b"\x7fELF" + bytes([2, 1, 1, 0]) + b"\0" * 8
    hdr = ident + struct.pack("<HHIQQQIHHHHHH", 2, 62, 1, entry, phoff, shoff, 0, 64, 56, phnum, 64, shnum, shstrndx)
    return hdr + body


def shdr(name, typ, off, size, link=0, entsize=0, flags=0, addr=0):
    return struct.pack("<IIQQQQIIQQ", name, typ, flags, addr, off, size, link, 0, 0, entsize)


def many_symtabs():
    # One symbol table of 400,000 entries, and 60,000 section headers that
    # all name it: read naively that is 2.4e10 symbol reads.
    nsym = 400000
    strtab = b"\0f\0"
    sym = struct.pack("<IBBHQQ", 1, 0x12, 0, 1, 0x1000, 8)
    symtab = b"\0" * 24 + sym * (nsym - 1)
    base = 64
    str_off = base
    sym_off = str_off + len(strtab)
    sh_off = sym_off + len(symtab)
    n = 60000
    headers = shdr(0, 0, 0, 0) + shdr(0, 3, str_off, len(strtab))
    headers += shdr(0, 2, sym_off, len(symtab), link=1, entsize=24) * (n - 2)
    return elf64(shnum=n, shoff=sh_off, shstrndx=1, body=strtab + symtab + headers)


def overlapping_sections():
    # Thousands of executable sections that each cover the whole file: the
    # entropy test would read the file once per section.
    size = 8 << 20
    n = 5000
    body = os.urandom(1 << 16) * (size // (1 << 16))
    sh_off = 64 + len(body)
    headers = shdr(0, 0, 0, 0)
    for i in range(1, n):
        headers += shdr(0, 1, 0, size + 64, flags=0x6, addr=0x1000)
    return elf64(shnum=n, shoff=sh_off, shstrndx=0, body=body + headers)


def truncated_elf():
    return elf64(phnum=4096, phoff=64, shnum=65535, shoff=0xFFFFFFFFFFFFFFF0)[:70]


def wrapping_offsets():
    # Offsets and sizes near 2^64 that wrap around when added.
    ph = struct.pack("<IIQQQQQQ", 2, 6, 0xFFFFFFFFFFFFFFF8, 0, 0, 0xFFFFFFFFFFFFFFF0, 0, 0)
    ph += struct.pack("<IIQQQQQQ", 4, 4, 0xFFFFFFFFFFFFFF00, 0, 0, 0x200, 0, 0)
    sh = shdr(0, 0, 0, 0) + shdr(1, 7, 0xFFFFFFFFFFFFFFF0, 0x100) + shdr(1, 2, 0xFFFFFFFFFFFFFFE8, 0xFFFFFFFFFFFFFFF8, link=0)
    body = ph + sh
    return elf64(phnum=2, phoff=64, shnum=3, shoff=64 + len(ph), body=body)


def needed_bomb():
    # A dynamic segment of four million DT_NEEDED entries that all name one
    # 300-byte string: without a cap, over a gigabyte of library names.
    n = 4000000
    name_off = 0x1000
    strtab = b"\0" + b"L" * 300 + b"\0"
    dyn = struct.pack("<qQ", 5, name_off) + struct.pack("<qQ", 1, 1) * n + struct.pack("<qQ", 0, 0)
    dyn_off = 0x2000
    size = dyn_off + len(dyn)
    load = struct.pack("<IIQQQQQQ", 1, 4, 0, 0, 0, size, size, 0x1000)
    dynamic = struct.pack("<IIQQQQQQ", 2, 6, dyn_off, dyn_off, 0, len(dyn), len(dyn), 8)
    head = elf64(phnum=2, phoff=64, body=load + dynamic)
    img = bytearray(head.ljust(name_off, b"\0"))
    img += strtab.ljust(dyn_off - name_off, b"\0")
    return bytes(img) + dyn


def zip_local(name, data, method):
    comp = data if method == 0 else zlib.compress(data, 9)[2:-4]
    crc = zlib.crc32(data)
    head = struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, method, 0, 0, crc, len(comp), len(data), len(name), 0)
    return head + name + comp, comp, crc


def make_zip(items):
    out = b""
    central = b""
    for name, data, method, declared in items:
        off = len(out)
        local, comp, crc = zip_local(name, data, method)
        out += local
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, method, 0, 0, crc, len(comp),
                               declared if declared is not None else len(data), len(name), 0, 0, 0, 0, 0, off)
        central += name
    eocd = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(items), len(items), len(central), len(out), 0)
    return out + central + eocd


def dex_bomb():
    # 60 DEX entries of 200 MiB of zeros each: 12 GB to inflate naively.
    zeros = b"dex\n035\0" + b"\0" * (200 * 1024 * 1024 - 8)
    comp = zlib.compress(zeros, 9)[2:-4]
    crc = zlib.crc32(zeros)
    out = b""
    central = b""
    n = 60
    for i in range(n):
        name = b"classes%d.dex" % i
        off = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 8, 0, 0, crc, len(comp), len(zeros), len(name), 0)
        out += name + comp
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, 8, 0, 0, crc, len(comp), len(zeros),
                               len(name), 0, 0, 0, 0, 0, off) + name
    eocd = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, n, n, len(central), len(out), 0)
    return out + central + eocd


def zip_lies():
    # The directory declares a tiny size for an entry that inflates to 64 MiB.
    big = b"A" * (64 << 20)
    return make_zip([(b"a.txt", big, 8, 10), (b"classes.dex", big, 8, 200)])


def zip_bad_directory():
    eocd = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFF0, 0)
    return b"PK\x03\x04" + b"\0" * 100 + eocd


def deep_json():
    depth = 1000000
    header = b"[" * depth + b"]" * depth
    # safetensors: 8-byte header length, then JSON holding "dtype".
    text = b'{"a":{"dtype":"F32","x":' + header + b"}}"
    return struct.pack("<Q", len(text)) + text + b"\0" * 16


def wide_json():
    # An 80 MB header of small numbers: parsed whole it would take gigabytes.
    text = b'{"a":{"dtype":"F32","shape":[' + b"0," * (40 << 20) + b'0]}}'
    return struct.pack("<Q", len(text)) + text


def deep_sourcemap():
    depth = 1000000
    return b'{"sources":[], "mappings":"", "x":' + b"[" * depth + b"]" * depth + b"}"


def fat_slices():
    # A universal binary announcing 39 slices that all point past the end.
    out = struct.pack(">II", 0xCAFEBABE, 39)
    for i in range(39):
        out += struct.pack(">IIIII", 0x01000007, 3, 0xFFFFFFF0, 0xFFFFFFF0, 12)
    return out


def macho_sections():
    # 4,000 segment commands of 512 sections each, all past the end: two
    # million sections from a file of under 300 KB.
    seg = struct.pack("<II", 0x19, 72) + b"__X".ljust(16, b"\0") + struct.pack("<QQQQiiII", 0, 0, 0, 0, 7, 7, 512, 0)
    n = 4000
    body = seg * n
    return struct.pack("<IiiIIIII", 0xFEEDFACF, 0x0100000C, 0, 2, n, len(body), 0, 0) + body


def macho_symtabs():
    # One 400,000-entry symbol table named by 4,000 LC_SYMTAB commands.
    nsyms = 400000
    cmd = struct.pack("<IIIIII", 0x2, 24, 0x20000, nsyms, 0x10000, 16)
    n = 4000
    body = cmd * n
    head = struct.pack("<IiiIIIII", 0xFEEDFACF, 0x0100000C, 0, 2, n, len(body), 0, 0) + body
    img = bytearray(head.ljust(0x10000, b"\0"))
    img += b"\0_f\0".ljust(0x10000, b"\0")
    img += struct.pack("<IBBHQ", 1, 0x0F, 1, 0, 0x1000) * nsyms
    return bytes(img)


def axml_bomb():
    # A manifest whose 200,000 pool strings all point at one 30M-unit UTF-16
    # string, and tags whose 500 attributes all name it.
    import io
    import zipfile
    n = 200000
    big = struct.pack("<HH", 0x8000 | 0x01FF, 0xFFFF) + b"A\0" * (30 << 20)
    hsize = 28
    pool = struct.pack("<HHIIIIII", 1, hsize, hsize + 4 * n + len(big), n, 0, 0, hsize + 4 * n, 0)
    pool += b"\0" * (4 * n) + big
    attr = struct.pack("<IIIHBBI", 0xFFFFFFFF, 0, 0, 8, 0, 3, 0)
    body = struct.pack("<IIHHHHHH", 0xFFFFFFFF, 0, 20, 20, 500, 0, 0, 0) + attr * 500
    tag = struct.pack("<HHIII", 0x102, 16, 16 + len(body), 1, 0xFFFFFFFF) + body
    doc = pool + tag * 50
    manifest = struct.pack("<HHI", 3, 8, 8 + len(doc)) + doc
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("AndroidManifest.xml", manifest)
        z.writestr("classes.dex", b"dex\n035\0")
    return buf.getvalue()


def needles():
    # Data that makes a naive substring search quadratic.
    return b"a" * (30 << 20)


CASES = {
    "many_symtabs.elf": many_symtabs,
    "overlapping_sections.elf": overlapping_sections,
    "truncated.elf": truncated_elf,
    "wrapping.elf": wrapping_offsets,
    "dex_bomb.zip": dex_bomb,
    "zip_lies.zip": zip_lies,
    "bad_directory.zip": zip_bad_directory,
    "deep.safetensors": deep_json,
    "deep.map": deep_sourcemap,
    "wide.safetensors": wide_json,
    "fat_slices.bin": fat_slices,
    "needles.bin": needles,
    "needed_bomb.elf": needed_bomb,
    "axml_bomb.apk": axml_bomb,
    "macho_sections.macho": macho_sections,
    "macho_symtabs.macho": macho_symtabs,
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    only = sys.argv[2:] or list(CASES)
    for name in only:
        with open(os.path.join(out, name), "wb") as f:
            f.write(CASES[name]())


if __name__ == "__main__":
    main()
