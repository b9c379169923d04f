#!/usr/bin/env python3
"""PNG fixtures for the screenshot diff tests: every colour type and depth,
each filter type, broken and hostile files. Usage: gen_png.py OUTDIR"""
import os
import struct
import sys
import zlib


def chunk(kind, data, crc_ok=True):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    if not crc_ok:
        crc ^= 0xDEADBEEF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def png(width, height, depth, colour, raw, interlace=0, extra=(), crc_ok=True, ihdr=None, idat=None, tail=b""):
    head = ihdr if ihdr is not None else struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    body = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head, crc_ok)
    for kind, data in extra:
        body += chunk(kind, data, crc_ok)
    if idat is None:
        idat = zlib.compress(raw)
    if idat is not False:
        body += chunk(b"IDAT", idat, crc_ok)
    return body + chunk(b"IEND", b"", crc_ok) + tail


def rows(lines, filt=0):
    return b"".join(bytes([filt]) + bytes(line) for line in lines)


def pack_bits(values, depth):
    out, acc, n = [], 0, 0
    for v in values:
        acc = (acc << depth) | v
        n += depth
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return out


def filtered(lines, bpp, filters):
    """Encode each line with its own filter type (0..4), as an encoder would."""
    out, prior = b"", [0] * len(lines[0])
    for line, f in zip(lines, filters):
        enc = []
        for k, x in enumerate(line):
            a = line[k - bpp] if k >= bpp else 0
            b = prior[k]
            c = prior[k - bpp] if k >= bpp else 0
            if f == 0:
                pred = 0
            elif f == 1:
                pred = a
            elif f == 2:
                pred = b
            elif f == 3:
                pred = (a + b) // 2
            else:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            enc.append((x - pred) % 256)
        out += bytes([f]) + bytes(enc)
        prior = line
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {}
    files["grey1.png"] = png(4, 1, 1, 0, rows([pack_bits([0, 1, 1, 0], 1)]))
    files["grey2.png"] = png(4, 1, 2, 0, rows([pack_bits([0, 1, 2, 3], 2)]))
    files["grey4.png"] = png(2, 1, 4, 0, rows([pack_bits([7, 15], 4)]))
    files["grey16.png"] = png(1, 1, 16, 0, rows([[0x80, 0xFF]]))
    files["rgb1.png"] = png(2, 1, 1, 2, rows([pack_bits([1, 0, 1, 0, 1, 0], 1)]))
    files["rgb16.png"] = png(1, 1, 16, 2, rows([[0x12, 0xFF, 0x34, 0x00, 0x56, 0x80]]))
    files["rgba.png"] = png(3, 1, 8, 6, rows([[10, 20, 30, 0, 0, 0, 0, 128, 1, 2, 3, 255]]))
    files["rgba16.png"] = png(1, 1, 16, 6, rows([[0, 1, 0, 1, 0, 1, 0x80, 0]]))
    files["greya.png"] = png(2, 1, 8, 4, rows([[200, 255, 0, 0]]))
    plte = bytes([10, 20, 30, 40, 50, 60, 70, 80, 90])
    files["pal4.png"] = png(5, 1, 4, 3, rows([pack_bits([0, 1, 2, 3, 4], 4)]),
                            extra=[(b"PLTE", plte), (b"tRNS", bytes([255, 0]))])
    files["pal1.png"] = png(2, 1, 1, 3, rows([pack_bits([0, 1], 1)]), extra=[(b"PLTE", plte[:6])])
    files["pal_short.png"] = png(2, 1, 8, 3, rows([[0, 1]]), extra=[(b"PLTE", plte[:5])])
    files["pal_short_ok.png"] = png(1, 1, 8, 3, rows([[0]]), extra=[(b"PLTE", plte[:5])])
    files["pal_none.png"] = png(1, 1, 8, 3, rows([[0]]))
    files["rgb_trns.png"] = png(1, 1, 8, 2, rows([[1, 2, 3]]), extra=[(b"tRNS", bytes([0, 1, 0, 2, 0, 3]))])
    lines = [[(x * 37 + y * 11) % 256 for x in range(12)] for y in range(5)]
    files["filters.png"] = png(4, 5, 8, 2, b"", idat=zlib.compress(filtered(lines, 3, [0, 1, 2, 3, 4])))
    files["filters_plain.png"] = png(4, 5, 8, 2, rows(lines))
    files["badcrc.png"] = png(4, 5, 8, 2, rows(lines), crc_ok=False,
                              extra=[(b"gAMA", b"\0\0\0\1"), (b"tEXt", b"k\0v")],
                              tail=chunk(b"IHDR", b"\0" * 13))
    files["filter5.png"] = png(1, 1, 8, 0, b"\x05\x00")
    files["truncated.png"] = png(2, 2, 8, 0, b"\x00\x01\x02\x00\x03")
    files["surplus.png"] = png(1, 1, 8, 0, b"\x00\x07\x00\x00")
    files["noidat.png"] = png(1, 1, 8, 0, b"", idat=False)
    files["zerowidth.png"] = png(0, 3, 8, 2, b"\x00\x01\x04")
    files["zeroheight.png"] = png(5, 0, 8, 2, b"")
    files["interlaced.png"] = png(1, 1, 3, 9, b"\x00\x00", interlace=1)
    files["colour5.png"] = png(1, 1, 8, 5, b"\x00\x00")
    files["depth3.png"] = png(1, 1, 3, 0, b"\x00\x00")
    files["ihdr12.png"] = png(1, 1, 8, 0, b"\x00\x00", ihdr=b"\0" * 12)
    files["ihdr_cut.png"] = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + b"\0" * 6
    files["sigonly.png"] = b"\x89PNG\r\n\x1a\n"
    files["short.png"] = b"\x89PNG\r\n\x1a"
    files["notpng.png"] = b"GIF89a........"
    # Hostile: sizes that would need gigabytes, and a small stream that
    # inflates far past what its image needs.
    files["huge_tall.png"] = png(1, 2 ** 31, 8, 0, b"", idat=zlib.compress(b"\0" * 100000))
    files["huge_zero_width.png"] = png(0, 2 ** 32 - 1, 8, 0, b"", idat=zlib.compress(b"\0" * 1000))
    files["huge_wide16.png"] = png(2 ** 32 - 1, 2, 16, 6, b"", idat=zlib.compress(b"\0" * 1000))
    files["bomb.png"] = png(16, 16, 8, 0, b"", idat=zlib.compress(b"\0" * (64 << 20), 9))
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
