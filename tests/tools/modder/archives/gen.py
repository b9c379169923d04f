#!/usr/bin/env python3
"""Fixtures for the qv upk, vpk and fastfile tests (struct, zlib and Debian's
python3-lzo for real LZO1X-1 blocks).

  gen.py upk DIR        UE3 packages, valid and hostile, with NAME.expected images
  gen.py lzo DIR        LZO1X-1 blocks (N.lzo) and their plain bytes (N.raw)
  gen.py vpk DIR        VPK v1/v2 archives with part files, valid and hostile
  gen.py ff DIR         FastFiles, valid and hostile
  gen.py bigupk DIR MB  one package of about MB MiB for the benchmark
"""
import os
import struct
import sys
import zlib

try:
    import lzo
except ImportError:  # the distribution's interpreter carries the module
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise


def write(d, name, data):
    path = os.path.join(d, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as fh:
        fh.write(data)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def s32(v):
    return struct.pack("<i", v)


def text(n, seed):
    """n bytes of compressible, varied text."""
    words = [b"actor", b"mesh", b"texture", b"package", b"export", b"import", b"name", b"\x00\x01\x02"]
    out = bytearray()
    x = seed
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[(x >> 16) % len(words)] + bytes([x & 0xFF])
    return bytes(out[:n])


# ---------------------------------------------------------------- UE3 packages

TAG = struct.pack("<I", 0x9E2A83C1)


def chunk(data, block_size=0, blocks=None, header_total=None):
    """One compressed chunk: header, block records, LZO blocks. `blocks`
    overrides the (compressed, declared size) list."""
    bs = block_size or 0x20000
    if blocks is None:
        blocks = []
        for k in range(0, len(data), bs):
            piece = data[k:k + bs]
            blocks.append((lzo.compress(piece, 1, False), len(piece)))
    total_c = sum(len(b) for b, _ in blocks)
    total_u = len(data) if header_total is None else header_total
    out = TAG + s32(block_size) + s32(total_c) + s32(total_u)
    for b, u in blocks:
        out += s32(len(b)) + s32(u)
    for b, _ in blocks:
        out += b
    return out


def package(chunks_plain, flags_at=64, flags=2, chunk_kw=None, tag=TAG, version=(868, 0), raw_chunks=None,
            sizes=None):
    """A package whose CompressionFlags field sits at flags_at. Returns the
    file and the expected uncompressed image."""
    n = len(chunks_plain)
    head = tag + struct.pack("<HH", *version)
    head += bytes((i * 7 + 3) & 0x7F | 0x80 for i in range(flags_at - len(head)))  # never a valid table
    table_end = flags_at + 8 + 16 * n
    comp = raw_chunks or [chunk(c, **(chunk_kw or {})) for c in chunks_plain]
    usizes = sizes or [len(c) for c in chunks_plain]
    recs = b""
    uoff, coff = table_end, table_end
    for c, us in zip(comp, usizes):
        recs += u32(uoff) + u32(us) + u32(coff) + u32(len(c))
        uoff += us
        coff += len(c)
    f = head + u32(flags) + u32(n) + recs + b"".join(comp)
    return f, f[:table_end] + b"".join(chunks_plain)


def make_upk(d):
    a, b = text(300000, 1), text(5000, 2)
    f, img = package([a, b])
    write(d, "ok.upk", f)
    write(d, "ok.expected", img)
    for at in (65, 1023):
        f, img = package([b], flags_at=at)
        write(d, "at%d.upk" % at, f)
        write(d, "at%d.expected" % at, img)
    write(d, "at1024.upk", package([b], flags_at=1024)[0])
    write(d, "zlib.upk", package([b], flags=1)[0])
    write(d, "bigtag.upk", package([b], tag=bytes(reversed(TAG)))[0])
    write(d, "seven.upk", TAG + b"\x01\x02\x03")
    # A chunk whose header says block size 0x10000: 5000 bytes in one block,
    # and one with a negative block size.
    f, img = package([b], chunk_kw={"block_size": 0x10000})
    write(d, "bs64k.upk", f)
    write(d, "bs64k.expected", img)
    write(d, "negblock.upk", package([b], chunk_kw={"block_size": -5})[0])
    # A stream that ends its block 2 bytes early, one cut before its end
    # marker, and one with bytes after it.
    short = lzo.compress(b[:-2], 1, False)
    write(d, "earlyend.upk", package([b], raw_chunks=[chunk(b, blocks=[(short, len(b))])])[0])
    full = lzo.compress(b, 1, False)
    write(d, "cut.upk", package([b], raw_chunks=[chunk(b, blocks=[(full[:-3], len(b))])])[0])
    f, img = package([b], raw_chunks=[chunk(b, blocks=[(full + b"\x00\x00", len(b))])])
    write(d, "trailing.upk", f)
    write(d, "trailing.expected", img)
    # A header total of 0 yields no blocks while the table wants 5000 bytes.
    write(d, "nototal.upk", package([b], raw_chunks=[chunk(b"", header_total=0)], sizes=[len(b)])[0])
    # Hostile: a 100-odd byte package asking for a 4 GiB image, and one whose
    # single block claims 2 GiB inside a 16 MiB block.
    write(d, "bomb.upk", package([b""], raw_chunks=[chunk(b"", header_total=0)], sizes=[0xFFFFFF00])[0])
    write(d, "blockbomb.upk",
          package([b""], raw_chunks=[chunk(b"", block_size=16777216, blocks=[(b"\x11\x00\x00", 0x7FFFFFFF)],
                                            header_total=16777216)], sizes=[0x7FFFFFFF])[0])
    write(d, "hugeblock.upk", package([b], chunk_kw={"block_size": 0x7FFFFFFF})[0])
    # The last chunk's compressed size claims 8 (then 9) bytes past the end of the file.
    f, _ = package([b])
    rec_size_at = 64 + 8 + 12
    (cs,) = struct.unpack_from("<I", f, rec_size_at)
    for extra in (8, 9):
        g = bytearray(f)
        struct.pack_into("<I", g, rec_size_at, cs + extra)
        write(d, "past%d.upk" % extra, bytes(g))


def make_lzo(d):
    samples = [b"", b"a", b"abc" * 1000, text(70000, 5), bytes(range(256)) * 40, os.urandom(0) + text(9, 9)]
    for i, s in enumerate(samples):
        write(d, "%d.raw" % i, s)
        write(d, "%d.lzo" % i, lzo.compress(s, 1, False))


def make_bigupk(d, mib):
    """About mib MiB of package data in 128 KiB blocks, and the same blocks
    alone for the python3-lzo comparison."""
    n = mib * 1024 * 1024
    per = 8 * 1024 * 1024
    base = text(per + 4096, 7)
    chunks = [base[k % 4096:k % 4096 + min(per, n - k)] for k in range(0, n, per)]
    f, _ = package(chunks)
    write(d, "big.upk", f)


# ---------------------------------------------------------------- VPK archives

def vpk_dir(records, version=2, tail=b"", tree_size=None):
    """records: (ext, folder, name, preload, index, offset, length)."""
    tree = {}
    for ext, folder, name, preload, index, offset, length in records:
        tree.setdefault(ext, {}).setdefault(folder, []).append((name, preload, index, offset, length))
    t = b""
    for ext, folders in tree.items():
        t += ext.encode() + b"\0"
        for folder, names in folders.items():
            t += folder.encode() + b"\0"
            for name, preload, index, offset, length in names:
                t += name.encode() + b"\0"
                t += u32(0x1234) + struct.pack("<HHII", len(preload), index, offset, length) + b"\xff\xff"
                t += preload
            t += b"\0"
        t += b"\0"
    t += b"\0"
    size = len(t) if tree_size is None else tree_size
    head = u32(0x55AA1234) + u32(version) + u32(size)
    if version != 1:
        head += b"\0" * 16
    return head + t + tail


def make_vpk(d):
    gun = bytes(range(100))
    part0 = b"P0" * 8 + gun + b"scriptdata!"
    part2 = b"0123456789" + b"second part"
    records = [
        ("mdl", "models/weapons", "V_PortalGun", b"PRELOAD-16-BYTES", 0, 16, 100),
        ("vmt", "Materials", "A", b"", 0, 0, 4),
        ("vmt", "materials", "a", b"pre", 2, 10, 6),
        (" ", " ", "readme", b"top level, no extension", 0, 0, 0),
        (" ", "scripts", "manifest", b"", 0, 116, 11),
        ("txt", " ", "indir", b"<", 0x7FFF, 0, 10),
        ("dat", "gone", "zero", b"only preload", 5, 0, 0),
        ("dat", "gone", "missing", b"", 5, 0, 3),
        ("dat", "short", "past", b"", 2, 15, 100),
        ("dat", "big", "huge", b"", 0, 0, 0xFFFFFFFF),
    ]
    tail = b"DIRDATA123tail"
    write(d, "pak01_dir.vpk", vpk_dir(records, 2, tail))
    write(d, "pak01_000.vpk", part0)
    write(d, "pak01_002.vpk", part2)
    write(d, "v1/pak01_dir.vpk", vpk_dir(records, 1, tail))
    write(d, "v1/pak01_000.vpk", part0)
    write(d, "v1/pak01_002.vpk", part2)
    write(d, "v3/pak01_dir.vpk", vpk_dir(records, 3, tail))
    write(d, "v3/pak01_000.vpk", part0)
    write(d, "v3/pak01_002.vpk", part2)
    evil = [
        ("txt", "a/../..", "b", b"up", 0, 0, 0),
        ("txt", "/etc", "x", b"abs", 0, 0, 0),
        ("txt", " ", "c:x", b"drive", 0, 0, 0),
        ("txt", "a\\..\\..", "x", b"backslashes are names", 0, 0, 0),
        ("txt", "ok", "fine", b"fine", 0, 0, 0),
    ]
    write(d, "evil_dir.vpk", vpk_dir(evil))
    full = vpk_dir(records, 2, tail)
    write(d, "trunctree_dir.vpk", full[:40])
    # Cut inside the first entry record, then inside its preload bytes.
    first = full.index(b"V_PortalGun\0") + len(b"V_PortalGun\0")
    write(d, "truncentry_dir.vpk", full[:first + 10])
    write(d, "truncpre_dir.vpk", full[:first + 18 + 5])
    write(d, "eleven_dir.vpk", full[:11])
    write(d, "other_dir.vpk", b"\x34\x12\xaa\x56" + full[4:])
    write(d, "short2_dir.vpk", u32(0x55AA1234) + u32(2) + u32(0) + b"\0" * 8)
    # Names that would drive a terminal (ESC [ 2 J, a bell, line breaks, DEL
    # and the one-character CSI U+009B), beside printable UTF-8; the last
    # member lives in part 000, which the tests make a FIFO.
    ctl = [
        ("txt", " ", "bell\x07tab\tnl\nend", b"pre", 0x7FFF, 0, 0),
        ("txt", " ", "c1\u009b31m", b"pre", 0x7FFF, 0, 0),
        ("txt", " ", "caf\u00e9 \u30bb\u30fc\u30d6", b"pre", 0x7FFF, 0, 0),
        ("txt", " ", "del\x7f", b"pre", 0x7FFF, 0, 0),
        ("txt", "scr\x1b[2J", "a", b"", 0, 0, 4),
    ]
    write(d, "ctl_dir.vpk", vpk_dir(ctl))


# ---------------------------------------------------------------- FastFiles

FF = b"\xff\xff\xff\xff"


def rec(name, content, length=None):
    n = len(content) if length is None else length
    return FF + u32(n) + FF + name + b"\0" + content


def fastfile(zone, version=387, magic=b"IWffu100"):
    return magic + u32(version) + zlib.compress(zone)


def make_ff(d):
    zone = (b"junk\xff\xff" + rec(b"maps/a.gsc", b"hello") + b"\x00" * 3 +
            rec(b"maps\\b.gsc", b"main() {}\n") +
            rec(b"A.cfg", b"seta x 1\n") +
            rec(b"dup.csv", b"one") + rec(b"dup.csv", b"two") +
            rec(b"empty.gsc", b"") +
            rec(b"readme", b"no extension") + rec(b"a.", b"empty ext") + rec(b".cfg", b"dot first") +
            rec(b"a.g-c", b"hyphen ext") +
            rec(b"../evil.cfg", b"up") + rec(b"/abs/x.cfg", b"abs") + rec(b"a\\..\\..\\x.cfg", b"up too") +
            rec(b"menu/main.menu", b"{ menuDef }") +
            rec(b"long.gsc", b"x", length=1000))
    write(d, "patch.ff", fastfile(zone))
    write(d, "cod4.ff", fastfile(rec(b"b.gsc", b"b") + rec(b"A.cfg", b"A"), version=5))
    write(d, "v6.ff", fastfile(rec(b"maps/a.gsc", b"hello"), version=6))
    write(d, "none.ff", fastfile(b"nothing to see here" * 10))
    write(d, "big.ff", fastfile(rec(b"big.csv", b"\0" * 12345678)))
    write(d, "signed.ff", b"IWff0100")
    write(d, "eight.ff", b"IWffu100")
    write(d, "twelve.ff", b"IWffu100" + u32(5))
    write(d, "seven.ff", b"IWffu10")
    write(d, "quote.ff", b"it's\x00\xff\tX")
    write(d, "empty.ff", b"")
    write(d, "badzlib.ff", b"IWffu100" + u32(5) + b"not zlib at all")
    # Nested records, each claiming the rest of the zone: 2000 entries whose
    # contents overlap, 46 MB of content in a 46 KB zone.
    z = b""
    for k in reversed(range(2000)):
        name = b"n%d.gsc" % k
        z = FF + u32(len(z) + 1) + FF + name + b"\0" + b"!" + z
    write(d, "nested.ff", fastfile(z))


def main():
    kind, d = sys.argv[1], sys.argv[2]
    os.makedirs(d, exist_ok=True)
    if kind == "bigupk":
        make_bigupk(d, int(sys.argv[3]))
        return
    {"upk": make_upk, "lzo": make_lzo, "vpk": make_vpk, "ff": make_ff}[kind](d)


if __name__ == "__main__":
    main()
