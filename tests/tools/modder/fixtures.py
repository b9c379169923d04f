#!/usr/bin/env python3
"""Fixtures and independent checks for the qv image tests, in plain Python
(zlib and struct only).

  fixtures.py png-set DIR      PNGs of every colour type, depth, Adam7, tRNS,
                               bad CRCs and all row filters, with
                               DIR/expected.json: name -> RGBA bytes in hex
  fixtures.py png-hostile DIR  PNGs that must be refused
  fixtures.py png-read FILE    decode an 8-bit PNG (grey, RGB, RGBA) and print
                               "W H" and the RGBA bytes in hex
  fixtures.py font-hostile F   a TrueType font whose cmap claims 2^32-1 groups
                               and whose glyph 1 is a composite of itself
"""
import json
import os
import struct
import sys
import zlib

SIG = b"\x89PNG\r\n\x1a\n"
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(t, d, good=True):
    crc = zlib.crc32(t + d) & 0xFFFFFFFF if good else 0x12345678
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", crc)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filt(row, prev, t, bpp):
    out = bytearray([t])
    for k in range(len(row)):
        a = row[k - bpp] if k >= bpp else 0
        b = prev[k]
        c = prev[k - bpp] if k >= bpp else 0
        pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][t]
        out.append((row[k] - pred) & 255)
    return bytes(out)


def pack(samples, depth):
    """samples: flat list of ints of one row."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, n = bytearray(), 0, 0
    for s in samples:
        acc = acc << depth | s
        n += depth
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def png(w, h, depth, ctype, px, interlace=0, plte=None, trns=None, good_crc=True, filters=None):
    """px[y][x]: tuple of raw samples."""
    ch = CHANNELS[ctype]
    bpp = max(1, depth * ch // 8)
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    raw = bytearray()
    rowno = 0
    for x0, y0, dx, dy in passes:
        if x0 >= w or y0 >= h:
            continue
        xs = list(range(x0, w, dx))
        prev = None
        for y in range(y0, h, dy):
            row = pack([s for x in xs for s in px[y][x]], depth)
            if prev is None:
                prev = bytes(len(row))
            t = filters[rowno % len(filters)] if filters else 0
            raw += filt(row, prev, t, bpp)
            prev = row
            rowno += 1
    data = SIG + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace), good_crc)
    if plte is not None:
        data += chunk(b"PLTE", plte, good_crc)
    if trns is not None:
        data += chunk(b"tRNS", trns, good_crc)
    z = zlib.compress(bytes(raw))
    data += chunk(b"IDAT", z[: len(z) // 2], good_crc) + chunk(b"IDAT", z[len(z) // 2 :], good_crc)
    data += chunk(b"IEND", b"", good_crc)
    return data


def expect(w, h, depth, ctype, px, palette=None, trns=None):
    conv = {1: lambda v: v * 255, 2: lambda v: v * 85, 4: lambda v: v * 17, 8: lambda v: v, 16: lambda v: v >> 8}[depth]
    out = bytearray()
    for y in range(h):
        for x in range(w):
            s = px[y][x]
            if ctype == 0:
                g = conv(s[0])
                a = 0 if trns is not None and len(trns) >= 2 and s[0] == (trns[0] << 8 | trns[1]) else 255
                out += bytes([g, g, g, a])
            elif ctype == 2:
                key = None
                if trns is not None and len(trns) >= 6:
                    key = tuple(trns[2 * k] << 8 | trns[2 * k + 1] for k in range(3))
                a = 0 if key is not None and tuple(s) == key else 255
                out += bytes([conv(s[0]), conv(s[1]), conv(s[2]), a])
            elif ctype == 3:
                r, g, b = palette[3 * s[0] : 3 * s[0] + 3]
                a = trns[s[0]] if trns is not None and s[0] < len(trns) else 255
                out += bytes([r, g, b, a])
            elif ctype == 4:
                g = conv(s[0])
                out += bytes([g, g, g, conv(s[1])])
            else:
                out += bytes(conv(v) for v in s)
    return out.hex()


def grid(w, h, ch, maxv, seed):
    v = seed
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            t = []
            for k in range(ch):
                v = (v * 1103515245 + 12345) & 0x7FFFFFFF
                t.append(v % (maxv + 1))
            row.append(tuple(t))
        rows.append(row)
    return rows


def png_set(d):
    os.makedirs(d, exist_ok=True)
    exp = {}

    def put(name, w, h, depth, ctype, px, **kw):
        open(os.path.join(d, name), "wb").write(png(w, h, depth, ctype, px, **kw))
        pal = kw.get("plte")
        exp[name] = expect(w, h, depth, ctype, px, pal, kw.get("trns"))

    n = 0
    for ctype, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            n += 1
            px = grid(9, 5, CHANNELS[ctype], (1 << depth) - 1, n)
            put("t%d_d%d.png" % (ctype, depth), 9, 5, depth, ctype, px, filters=[0, 1, 2, 3, 4])
    pal = bytes(range(0, 48))  # 16 entries
    for depth in (1, 2, 4, 8):
        px = grid(11, 3, 1, min(15, (1 << depth) - 1), depth)
        put("pal_d%d.png" % depth, 11, 3, depth, 3, px, plte=pal, trns=bytes([0, 128, 7]))
    px = grid(9, 7, 4, 255, 77)
    put("adam7.png", 9, 7, 8, 6, px, interlace=1, filters=[4, 3, 2, 1, 0])
    put("adam7_1x1.png", 1, 1, 8, 6, [[(1, 2, 3, 4)]], interlace=1)
    put("adam7_grey2.png", 10, 6, 2, 0, grid(10, 6, 1, 3, 5), interlace=1)
    g = [[(128 if (x + y) % 2 else 7,) for x in range(4)] for y in range(2)]
    put("grey_key8.png", 4, 2, 8, 0, g, trns=bytes([0, 128]))
    g16 = [[(0x8000 if x % 2 else 0x80,) for x in range(4)] for y in range(2)]
    put("grey_key16.png", 4, 2, 16, 0, g16, trns=bytes([0, 128]))
    c = [[((1, 2, 3) if x % 2 else (3, 2, 1)) for x in range(3)] for y in range(2)]
    put("rgb_key.png", 3, 2, 8, 2, c, trns=bytes([0, 1, 0, 2, 0, 3]))
    px = grid(5, 4, 4, 255, 9)
    put("bad_crc.png", 5, 4, 8, 6, px, good_crc=False)
    put("width0.png", 0, 3, 8, 6, [[] for _ in range(3)])
    json.dump(exp, open(os.path.join(d, "expected.json"), "w"))


def png_hostile(d):
    os.makedirs(d, exist_ok=True)

    def ihdr(w, h, depth=8, ctype=6):
        return chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, 0))

    # 1x1 whose data inflates to 256 MiB of zeros.
    co = zlib.compressobj(9)
    z = b"".join(co.compress(bytes(1 << 20)) for _ in range(256)) + co.flush()
    open(os.path.join(d, "bomb.png"), "wb").write(SIG + ihdr(1, 1) + chunk(b"IDAT", z) + chunk(b"IEND", b""))
    open(os.path.join(d, "too_large.png"), "wb").write(SIG + ihdr(16385, 16384) + chunk(b"IEND", b""))
    open(os.path.join(d, "huge_sides.png"), "wb").write(SIG + ihdr(0xFFFFFFFF, 0xFFFFFFFF) + chunk(b"IEND", b""))
    open(os.path.join(d, "largest.png"), "wb").write(SIG + ihdr(16384, 16384) + chunk(b"IEND", b""))
    # A chunk length that wraps a 32-bit offset sum.
    open(os.path.join(d, "wrap.png"), "wb").write(
        SIG + ihdr(1, 1) + struct.pack(">I", 0xFFFFFFF0) + b"IDAT" + b"\0" * 20)
    raw = b"\x05" + bytes(4)
    open(os.path.join(d, "filter5.png"), "wb").write(
        SIG + ihdr(1, 1) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    open(os.path.join(d, "short.png"), "wb").write(
        SIG + ihdr(4, 4) + chunk(b"IDAT", zlib.compress(b"\0" * 17)) + chunk(b"IEND", b""))
    open(os.path.join(d, "no_plte.png"), "wb").write(
        SIG + ihdr(1, 1, 8, 3) + chunk(b"IDAT", zlib.compress(b"\0\0")) + chunk(b"IEND", b""))
    open(os.path.join(d, "depth3.png"), "wb").write(SIG + ihdr(1, 1, 3, 0) + chunk(b"IEND", b""))
    open(os.path.join(d, "no_ihdr.png"), "wb").write(SIG + chunk(b"IEND", b""))


def png_read(path):
    data = open(path, "rb").read()
    assert data[:8] == SIG
    pos, idat = 8, b""
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos : pos + 4])
        t = data[pos + 4 : pos + 8]
        body = data[pos + 8 : pos + 8 + n]
        (crc,) = struct.unpack(">I", data[pos + 8 + n : pos + 12 + n])
        assert crc == zlib.crc32(t + body) & 0xFFFFFFFF, "bad crc"
        if t == b"IHDR":
            w, h, depth, ctype, _, _, inter = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and inter == 0
        elif t == b"IDAT":
            idat += body
        elif t == b"IEND":
            break
        pos += 12 + n
    ch = CHANNELS[ctype]
    raw = zlib.decompress(idat)
    stride = w * ch
    prev = bytes(stride)
    out = bytearray()
    for y in range(h):
        t = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for k in range(stride):
            a = row[k - ch] if k >= ch else 0
            b = prev[k]
            c = prev[k - ch] if k >= ch else 0
            row[k] = (row[k] + [0, a, b, (a + b) // 2, paeth(a, b, c)][t]) & 255
        for x in range(w):
            s = row[x * ch : (x + 1) * ch]
            if ch == 1:
                out += bytes([s[0], s[0], s[0], 255])
            elif ch == 3:
                out += bytes(s) + b"\xff"
            else:
                out += bytes(s)
        prev = bytes(row)
    print(w, h)
    print(out.hex())


def font_hostile(path):
    tables = {}
    tables[b"head"] = struct.pack(">18xH30xh2x", 1000, 0)
    tables[b"hhea"] = struct.pack(">4xh28xH", 800, 2)
    tables[b"maxp"] = struct.pack(">4xH", 2)
    # cmap: one format 12 subtable claiming 2^32-1 groups, holding one.
    sub = struct.pack(">HHIII", 12, 0, 28, 0, 0xFFFFFFFF) + struct.pack(">III", 0x41, 0x41, 1)
    tables[b"cmap"] = struct.pack(">HHHHI", 0, 1, 3, 10, 12) + sub
    # glyph 0: a square; glyph 1: eight components, each glyph 1 again.
    g0 = struct.pack(">hhhhhH", 1, 0, 0, 100, 100, 3) + struct.pack(">H", 0) + bytes([1, 1, 1, 1])
    g0 += struct.pack(">hhhh", 0, 100, 0, -100) + struct.pack(">hhhh", 0, 0, 100, 0)
    g1 = struct.pack(">hhhhh", -1, 0, 0, 100, 100)
    for k in range(8):
        flags = 0x0001 | 0x0002 | (0x0020 if k < 7 else 0)
        g1 += struct.pack(">HHhh", flags, 1, k, k)
    if len(g0) % 2:
        g0 += b"\0"
    tables[b"glyf"] = g0 + g1
    tables[b"loca"] = struct.pack(">HHH", 0, len(g0) // 2, (len(g0) + len(g1)) // 2)
    tables[b"hmtx"] = struct.pack(">HhHh", 500, 0, 600, 0)
    tags = sorted(tables)
    off = 12 + 16 * len(tags)
    head = struct.pack(">IHHHH", 0x00010000, len(tags), 0, 0, 0)
    # The cmap goes last: its one real group is the last thing in the file.
    where, body = {}, b""
    for t in [t for t in tags if t != b"cmap"] + [b"cmap"]:
        where[t] = off + len(body)
        body += tables[t] + b"\0" * ((4 - len(tables[t]) % 4) % 4)
    for t in tags:
        head += t + struct.pack(">III", 0, where[t], len(tables[t]))
    open(path, "wb").write(head + body)


def pe(path, machine, magic, managed, size=4096):
    b = bytearray(size)
    b[0:2] = b"MZ"
    struct.pack_into("<I", b, 60, 64)
    b[64:68] = b"PE\0\0"
    struct.pack_into("<H", b, 68, machine)
    struct.pack_into("<H", b, 88, magic)
    base = 88 if magic == 0x10B else 104
    struct.pack_into("<I", b, base + 92, 16)
    if managed:
        struct.pack_into("<I", b, base + 208, 0x2008)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(b)


def touch(path, data=b""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(data)


def games(fx):
    """Fake store libraries and installs in the shapes the scanner reads."""
    g = os.path.join(fx, "games/MyGame")
    pe(g + "/MyGame.exe", 0x8664, 0x20B, False)
    for f in ("UnityPlayer.dll", "MyGame_Data/Managed/Assembly-CSharp.dll", "BepInEx/core/BepInEx.dll",
              "BepInEx/plugins/Hello.dll", "EasyAntiCheat/Settings.json"):
        touch(g + "/" + f)
    touch(g + "/MyGame_Data/globalgamemanagers", b"\0\0" + b"2021.3.16f1" + b"\0")
    touch(g + "/MyGame_Data/app.info", b"Acme\nMy Game")
    os.makedirs(os.path.join(fx, "games/empty"), exist_ok=True)
    touch(os.path.join(fx, "games/Isaac Repentance/isaac-ng.exe"))
    touch(os.path.join(fx, "games/Counter-Strike 2/game/csgo/gameinfo.gi"))
    touch(os.path.join(fx, "games/Counter-Strike 2/game/bin/win64/cs2.exe"))
    sa = os.path.join(fx, "steam/steamapps")
    t = sa + "/common/Terraria"
    os.makedirs(sa + "/workshop/content/105600", exist_ok=True)
    os.makedirs(os.path.join(fx, "home/.local/share/Terraria"), exist_ok=True)
    touch(sa + "/libraryfolders.vdf",
          ('"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"%s"\n\t}\n}\n' % os.path.join(fx, "steam")).encode())
    touch(sa + "/appmanifest_105600.acf",
          b'"AppState"\n{\n\t"appid"\t\t"105600"\n\t"name"\t\t"Terraria"\n\t"installdir"\t\t"Terraria"\n}\n')
    pe(t + "/Terraria.exe", 0x14C, 0x10B, True)
    for f in ("FNA.dll", "ReLogic.Native.dll", "Content/Images/Item_1.xnb", "Content/Sounds.xnb"):
        touch(t + "/" + f)
    # A manifest whose installdir climbs out of the library, and one whose
    # appid climbs out of the workshop folder.
    os.makedirs(os.path.join(fx, "outside/secret-game"), exist_ok=True)
    touch(sa + "/appmanifest_666.acf",
          b'"AppState"\n{\n\t"appid"\t\t"666"\n\t"name"\t\t"Escapee"\n\t"installdir"\t\t"../../../outside/secret-game"\n}\n')
    touch(sa + "/appmanifest_667.acf",
          b'"AppState"\n{\n\t"appid"\t\t"../../../../outside"\n\t"name"\t\t"Sneaky"\n\t"installdir"\t\t"Sneaky"\n}\n')
    os.makedirs(sa + "/common/Sneaky", exist_ok=True)
    m = os.path.join(fx, "epic/Epic/EpicGamesLauncher/Data/Manifests")
    touch(os.path.join(fx, "games/FooGame/foo.bin"))
    touch(m + "/A1.item", json.dumps({"AppName": "Fooapp", "DisplayName": "Foo Game",
                                      "InstallLocation": os.path.join(fx, "games/FooGame")}).encode())
    touch(m + "/B2.item", b"{not json")


if __name__ == "__main__":
    cmd, arg = sys.argv[1], sys.argv[2]
    {"png-set": png_set, "png-hostile": png_hostile, "png-read": png_read, "font-hostile": font_hostile, "games": games}[cmd](arg)
