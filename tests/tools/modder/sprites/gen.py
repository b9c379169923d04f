#!/usr/bin/env python3
"""Fixtures for the qv sprite, sld, iwi and vtf tests, in plain Python
(struct and zlib only).

  gen.py png DIR   small PNG sprites (flat backgrounds, side files, frames)
  gen.py sld DIR   hand-built SLD files, valid and hostile
  gen.py iwi DIR   hand-built IWI v6 files
  gen.py vtf DIR   hand-built VTF 7.1-7.3 files, valid and hostile
"""
import os
import struct
import sys
import zlib


def png(w, h, px):
    """px: flat list of RGBA ints, row-major."""
    raw = b"".join(b"\0" + bytes(px[y * w * 4:(y + 1) * w * 4]) for y in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def image(w, h, f):
    px = []
    for y in range(h):
        for x in range(w):
            px += list(f(x, y))
    return png(w, h, px)


def write(d, name, data):
    with open(os.path.join(d, name), "wb") as fh:
        fh.write(data)


def make_png(d):
    WHITE, RED = (255, 255, 255, 255), (200, 30, 40, 255)

    # A red 10x6 body on white with a white "eye" inside it.
    def body(x, y):
        if x == 8 and y == 5:
            return WHITE
        return RED if 5 <= x < 15 and 3 <= y < 9 else WHITE
    write(d, "sprite.png", image(20, 12, body))
    # Already transparent around a 4x2 block.
    write(d, "alpha.png", image(8, 6, lambda x, y: (9, 9, 9, 255) if 2 <= x < 6 and 2 <= y < 4 else (0, 0, 0, 0)))
    # A 30x30 frame with an opaque 10x10 square, its shadow and player side files.
    sq = lambda x, y: 10 <= x < 20 and 10 <= y < 20
    write(d, "f30.png", image(30, 30, lambda x, y: (120, 60, 30, 255) if sq(x, y) else (0, 0, 0, 0)))
    write(d, "f30_s.png", image(30, 30, lambda x, y: (0, 0, 0, 100) if 12 <= x < 28 and 20 <= y < 26 else (0, 0, 0, 0)))
    write(d, "f30_p.png", image(30, 30, lambda x, y: (0, 0, 0, 255) if sq(x, y) and x < 15 else (0, 0, 0, 0)))
    write(d, "small_s.png", image(4, 4, lambda x, y: (0, 0, 0, 9)))
    write(d, "small.png", image(8, 4, lambda x, y: (10 * x, 20 * y, 200, 255)))
    write(d, "odd.png", image(5, 3, lambda x, y: (40 * x, 60 * y, 99, 255 if x < 3 else 0)))
    write(d, "clear.png", image(3, 3, lambda x, y: (0, 0, 0, 0)))
    write(d, "one.png", image(1, 1, lambda x, y: (255, 255, 255, 255)))
    # A sheet of three 4x4 frames in a row, the middle one empty.
    write(d, "sheet.png", image(12, 4, lambda x, y: (0, 0, 0, 0) if 4 <= x < 8 else (x * 20, y * 50, 7, 255)))


# ---- SLD

def sld_header(n, version=4, h10=0x10, h12=b"\xff\0\0\0"):
    return b"SLDX" + struct.pack("<HHHH", version, n, 0, h10) + h12


def frame_header(w, h, hx, hy, mask, index=0):
    return struct.pack("<HHhhBBH", w, h, hx, hy, mask, 0, index)


def layer(box, flags, cmds, blocks, length=None):
    body = b""
    if box is not None:
        body += struct.pack("<HHHH", *box)
    body += struct.pack("<BBH", flags, 1, len(cmds))
    for s, dr in cmds:
        body += bytes([s, dr])
    body += b"".join(blocks)
    n = 4 + len(body) if length is None else length
    return struct.pack("<I", n) + body + b"\0" * (-len(body) % 4)


RED_BC1 = struct.pack("<HHI", 0xF800, 0xF800, 0)          # four-colour? c0 == c1: three-colour, all index 0: red
MIX_BC1 = struct.pack("<HHI", 0xF800, 0x001F, 0xE4E4E4E4)  # rows 0,1,2,3 indices: (0,1,2,3) repeated
GREY_BC4 = bytes([200, 100]) + b"\0" * 6                   # all index 0: 200


def make_sld(d):
    write(d, "empty.sld", sld_header(0))
    one = frame_header(8, 4, 3, -2, 0x01) + layer((0, 0, 8, 4), 0, [(0, 2)], [RED_BC1, MIX_BC1])
    write(d, "one.sld", sld_header(1) + one)
    write(d, "short.sld", sld_header(2) + one)
    write(d, "player-only.sld", sld_header(1) + frame_header(4, 4, 0, 0, 0x10) + layer(None, 1, [], []))
    write(d, "shadow-player.sld",
          sld_header(1) + frame_header(4, 4, 0, 0, 0x12) + layer((0, 0, 4, 4), 1, [], []) + layer(None, 1, [], []))
    write(d, "len0.sld", sld_header(1) + frame_header(4, 4, 0, 0, 1) + layer((0, 0, 4, 4), 0, [(0, 1)], [RED_BC1], 0))
    write(d, "len0-short.sld",
          sld_header(1) + frame_header(4, 4, 0, 0, 1) + layer((0, 0, 4, 4), 0, [(0, 1)], [], 0))
    write(d, "backwards-ok.sld", sld_header(1) + frame_header(8, 8, 0, 0, 1) + layer((8, 0, 0, 8), 0, [(3, 0)], []))
    write(d, "backwards.sld", sld_header(1) + frame_header(8, 8, 0, 0, 1) + layer((8, 0, 0, 8), 0, [(0, 1)], [RED_BC1]))
    write(d, "outside.sld", sld_header(1) + frame_header(8, 8, 0, 0, 1) + layer((0, 0, 4, 4), 0, [(1, 1)], [RED_BC1]))
    # Reuse: frame 0 draws red at block 0, frame 1 draws nothing without the
    # reuse bit, frame 2 skips the main layer, frame 3 reuses (from frame 1:
    # empty), frame 4 draws block 1 and reuses frame 3's grid, frame 5 has a
    # bigger box and the reuse bit: it starts empty.
    f = [frame_header(8, 4, 0, 0, 1) + layer((0, 0, 8, 4), 0, [(0, 1)], [RED_BC1]),
         frame_header(8, 4, 0, 0, 1) + layer((0, 0, 8, 4), 0, [(2, 0)], []),
         frame_header(8, 4, 0, 0, 0),
         frame_header(8, 4, 0, 0, 1) + layer((0, 0, 8, 4), 0x80, [], []),
         frame_header(8, 4, 0, 0, 1) + layer((0, 0, 8, 4), 0x80, [(1, 1)], [MIX_BC1]),
         frame_header(8, 8, 0, 0, 1) + layer((0, 0, 8, 8), 0x80, [], [])]
    write(d, "reuse.sld", sld_header(len(f)) + b"".join(f))
    # Reuse across a gap: frame 1 lacks the layer, frame 2 reuses frame 0.
    g = [frame_header(8, 4, 0, 0, 1) + layer((0, 0, 8, 4), 0, [(0, 2)], [RED_BC1, MIX_BC1]),
         frame_header(8, 4, 0, 0, 0),
         frame_header(8, 4, 0, 0, 1) + layer((0, 0, 8, 4), 0x80, [], [])]
    write(d, "reuse-gap.sld", sld_header(len(g)) + b"".join(g))
    # Every layer: main, shadow, 0x04, damage, player; a 6-wide box has one column.
    full = (frame_header(6, 4, 1, 1, 0x1F) + layer((0, 0, 6, 4), 0, [(0, 1)], [struct.pack("<HHI", 0x8410, 0x8410, 0)]) +
            layer((0, 0, 4, 4), 1, [(0, 1)], [GREY_BC4]) + layer(None, 5, [], []) +
            layer(None, 1, [(0, 1)], [MIX_BC1]) + layer(None, 1, [(0, 1)], [bytes([255, 0]) + b"\0" * 6]))
    write(d, "full.sld", sld_header(1, version=7, h10=0x0E, h12=b"\xff\x64\x01\0") + full)
    # 17 frames: 16 angles x 1 + 1; five different canvases in another file.
    fr = frame_header(4, 4, 0, 0, 1) + layer((0, 0, 4, 4), 0, [(1, 0)], [])
    write(d, "units.sld", sld_header(17) + fr * 17)
    combos = [(4, 4, 0, 0)] * 1 + [(8, 4, 0, 0)] * 2 + [(4, 8, 0, 0)] * 2 + [(4, 4, 1, 0)] * 3 + [(4, 4, 0, 1)]
    write(d, "combos.sld", sld_header(len(combos)) + b"".join(
        frame_header(w, h, x, y, 1) + layer((0, 0, 4, 4), 0, [(1, 0)], []) for w, h, x, y in combos))
    # A declared length beyond the record: the next layer is read at the
    # rounded length (12 spare bytes here).
    long = layer((0, 0, 4, 4), 0, [(0, 1)], [RED_BC1])
    n = struct.unpack("<I", long[:4])[0]
    long = struct.pack("<I", n + 12) + long[4:] + b"\xAA" * 12
    write(d, "long.sld", sld_header(1) + frame_header(4, 4, 0, 0, 0x11) + long + layer(None, 1, [(0, 1)], [GREY_BC4]))
    # Hostile: a 28-byte frame that asks for a 65535x65535 canvas, and a layer
    # length that wraps a 32-bit sum back to the same record.
    write(d, "huge.sld", sld_header(1) + frame_header(65535, 65535, 0, 0, 1) + layer((0, 0, 4, 4), 0, [], []))
    write(d, "wrap.sld", sld_header(1) + frame_header(4, 4, 0, 0, 0x03) +
          layer((0, 0, 4, 4), 0, [], [], 0xFFFFFFFD) + layer((0, 0, 4, 4), 0, [], []))


# ---- IWI

def iwi(fmt, flags, w, h, levels, sizes=None, version=6):
    total = 28 + sum(len(l) for l in levels)
    fs = sizes or [total] * 4
    return b"IWi" + bytes([version, fmt, flags]) + struct.pack("<HHH", w, h, 1) + struct.pack("<4I", *fs) + b"".join(
        reversed(levels))


def make_iwi(d):
    blk = MIX_BC1
    write(d, "dxt1.iwi", iwi(0x0B, 3, 4, 4, [blk]))
    write(d, "dxt3.iwi", iwi(0x0C, 3, 4, 4, [bytes([0xF0] * 8) + struct.pack("<HHI", 0x001F, 0xF800, 0xE4E4E4E4)]))
    # DXT5, alpha 40/200 (six-value palette), indices 0..7 then 0..7.
    idx = 0
    for i in range(16):
        idx |= (i % 8) << (3 * i)
    a = bytes([40, 200]) + idx.to_bytes(6, "little")
    write(d, "dxt5.iwi", iwi(0x0D, 0, 4, 4, [a + struct.pack("<HHI", 0x001F, 0xF800, 0)]))
    write(d, "bad-magic.iwi", b"IWx" + b"\0" * 40)
    write(d, "short.iwi", b"IWi\x06\x0b")
    write(d, "v5.iwi", iwi(0x0B, 3, 4, 4, [blk], version=5))
    write(d, "cube.iwi", iwi(0x0B, 4, 4, 4, [blk]))
    write(d, "fmt1.iwi", iwi(0x01, 3, 4, 4, [blk]))
    write(d, "cut.iwi", iwi(0x0B, 3, 4, 4, [blk], sizes=[200, 0, 0, 0]))
    write(d, "extra.iwi", iwi(0x0B, 3, 4, 4, [blk]) + b"\x55" * 9)


# ---- VTF

def vtf_header(minor, w, h, fmt, mips=1, frames=1, flags=0, thumb=(-1, 0, 0), depth=1, resources=None):
    hd = b"VTF\0" + struct.pack("<III", 7, minor, 0) + struct.pack("<HHIH", w, h, flags, frames)
    hd += b"\0" * 26
    hd += struct.pack("<iBiBB", fmt, mips, thumb[0], thumb[1], thumb[2])
    if minor >= 2:
        hd += struct.pack("<H", depth) + b"\0" * 3
    else:
        hd += b"\0"
    if minor >= 3:
        hd += struct.pack("<I", len(resources or [])) + b"\0" * 8
        for tag, off in resources or []:
            hd += tag + b"\0" + struct.pack("<I", off)
    # The header size field: where the thumbnail (and then the image) starts.
    return hd[:12] + struct.pack("<I", len(hd)) + hd[16:]


def make_vtf(d):
    # 7.1, no thumbnail: 2x2 RGBA8888 right after the 64-byte header.
    px = bytes([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16])
    write(d, "rgba.vtf", vtf_header(1, 2, 2, 0) + px)
    # 7.1 with a thumbnail format but width 0: no thumbnail either.
    write(d, "thumb0.vtf", vtf_header(1, 2, 2, 0, thumb=(13, 0, 0)) + px)
    # 7.1 with a 4x4 DXT1 thumbnail (8 bytes) before a 1x1 I8 image.
    write(d, "thumb.vtf", vtf_header(1, 1, 1, 5, thumb=(13, 4, 4)) + b"\xEE" * 8 + bytes([77]))
    write(d, "ia88.vtf", vtf_header(2, 1, 1, 6) + bytes([77, 10]))
    write(d, "bgrx.vtf", vtf_header(2, 1, 1, 16) + bytes([1, 2, 3, 4]))
    # 7.3 whose table lists the image tag twice: the later entry wins.
    res = [(b"\x30\0\0", 200), (b"\x01\0\0", 0), (b"\x30\0\0", 104)]
    hd = vtf_header(3, 1, 1, 2, resources=res)
    data = hd + bytes([9, 8, 7])
    write(d, "res.vtf", data)
    write(d, "nores.vtf", vtf_header(3, 1, 1, 2, resources=[]) + b"\0" * 8)
    write(d, "cutres.vtf", vtf_header(3, 1, 1, 2, resources=[(b"\x01\0\0", 0)])[:80] + struct.pack("<I", 0))
    # 8x8 RGBA8888 with 4 mips: the top mip lies 84 bytes into the data.
    write(d, "mips.vtf", vtf_header(1, 8, 8, 0, mips=4) + b"\0" * 84 + bytes(range(256)))
    # 5x3 DXT1 (two blocks), a 1x1 DXT5, DXT3 with alpha byte 0xF0, 4 frames.
    write(d, "dxt1.vtf", vtf_header(1, 5, 3, 13) + MIX_BC1 + struct.pack("<HHI", 0x001F, 0xF800, 0xFFFFFFFF))
    write(d, "dxt5.vtf", vtf_header(1, 1, 1, 15) + bytes([255, 0]) + b"\0" * 6 + struct.pack("<HHI", 0x001F, 0xF800, 3))
    write(d, "dxt3.vtf", vtf_header(1, 2, 1, 14) + bytes([0xF0] * 8) + struct.pack("<HHI", 0x001F, 0xF800, 0xF))
    write(d, "frames.vtf", vtf_header(1, 1, 1, 5, frames=4) + bytes([10, 20, 30, 40]))
    write(d, "cube.vtf", vtf_header(2, 1, 1, 5, flags=0x4000) + bytes(6))
    write(d, "depth.vtf", vtf_header(2, 1, 1, 5, depth=4) + bytes(4))
    write(d, "fmt4.vtf", vtf_header(1, 1, 1, 4) + bytes(4))
    write(d, "short.vtf", vtf_header(1, 4, 4, 0) + bytes(10))
    # Hostile: every header factor at its largest, so the offsets of the
    # smaller mips add up past 2^63.
    write(d, "overflow.vtf", vtf_header(2, 65535, 65535, 0, mips=255, frames=65535, depth=65535, flags=0x4000) + bytes(64))


def main():
    cmd, d = sys.argv[1], sys.argv[2]
    os.makedirs(d, exist_ok=True)
    {"png": make_png, "sld": make_sld, "iwi": make_iwi, "vtf": make_vtf}[cmd](d)


if __name__ == "__main__":
    main()
