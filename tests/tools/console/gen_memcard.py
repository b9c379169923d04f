#!/usr/bin/env python3
"""Fixtures of the memory-card tool: 8 MiB raw card images written from the
card format's rules (superblock, indirect FAT, FAT, directories), with and
without ECC spare bytes, damaged variants, an mc0 folder and zips.

usage: gen_memcard.py DIR
"""
import os
import struct
import sys
import zipfile

PAGE, PPC, CLUSTERS = 512, 2, 8192
CS = PAGE * PPC
ALLOC_OFFSET, ALLOC_END, IFC, FAT0 = 41, 8000, 8, 9
MAGIC = b"Sony PS2 Memory Card Format "


def tod(y, mo, d, h, mi, s):
    return struct.pack("<BBBBBBH", 0, s, mi, h, d, mo, y)


T1 = tod(2004, 6, 1, 12, 0, 0)


def dirent(mode, length, cluster, name, created=T1, modified=T1):
    e = struct.pack("<HHI", mode, 0, length) + created + struct.pack("<II", cluster, 0) + modified
    e += struct.pack("<I", 0) + bytes(28) + name[:32].ljust(32, b"\0")
    return e.ljust(512, b"\0")


def icon_sys(line1, line2):
    title = (line1 + line2).ljust(68, b"\0")
    return b"PS2D" + struct.pack("<HH", 0, len(line1)) + bytes(184) + title + bytes(964 - 260)


class Card:
    def __init__(self):
        self.img = bytearray(CS * CLUSTERS)
        self.fat = [0x7FFFFFFF] * ALLOC_END  # bit 31 clear: free
        self.next = 0

    def alloc(self, data):
        n = max(1, -(-len(data) // CS))
        first = self.next
        self.next += n
        for i in range(n):
            c = first + i
            self.fat[c] = 0xFFFFFFFF if i == n - 1 else 0x80000000 | (c + 1)
            chunk = data[i * CS:(i + 1) * CS]
            at = (ALLOC_OFFSET + c) * CS
            self.img[at:at + len(chunk)] = chunk
        return first

    def folder(self, entries, parent_cluster=0):
        """entries: list of 512-byte dirents after . and ..; returns (cluster, count)."""
        n = len(entries) + 2
        first = self.next
        body = dirent(0x8427, n, first, b".") + dirent(0x8427, 0, parent_cluster, b"..") + b"".join(entries)
        assert self.alloc(body) == first
        return first, n

    def finish(self, root_cluster):
        sb = MAGIC + b"1.2.0.0".ljust(12, b"\0") + struct.pack("<HHHH", PAGE, PPC, 16, 0xFF00)
        sb += struct.pack("<IIIIII", CLUSTERS, ALLOC_OFFSET, ALLOC_END, root_cluster, 1023, 1022) + bytes(8)
        ifc = [IFC] + [0] * 31
        sb += struct.pack("<32I", *ifc) + struct.pack("<32I", *([0xFFFFFFFF] * 32)) + bytes([2, 0x52]) + bytes(2)
        self.img[0:len(sb)] = sb
        n_fat = -(-ALLOC_END // (CS // 4))
        ind = struct.pack("<%dI" % n_fat, *range(FAT0, FAT0 + n_fat))
        self.img[IFC * CS:IFC * CS + len(ind)] = ind
        fat = struct.pack("<%dI" % ALLOC_END, *self.fat)
        self.img[FAT0 * CS:FAT0 * CS + len(fat)] = fat
        return bytes(self.img)


def build(variant=None):
    c = Card()
    # The root's entry table comes first so that it sits at cluster 0; it is
    # filled in once the saves are written.
    root_first = c.alloc(bytes(CS * 4))
    saves = []
    icon = icon_sys("ＳＵＰＥＲ　Ｒａｃｅｒ".encode("cp932"), "レース　".encode("cp932"))
    f_icon = c.alloc(icon)
    f_data = c.alloc(bytes(range(256)) * 12)
    s1 = [dirent(0x8497, len(icon), f_icon, b"icon.sys"), dirent(0x8497, 3072, f_data, b"DATA")]
    s1c, s1n = c.folder(s1, root_first)
    saves.append(dirent(0x8427, s1n, s1c, b"BASLUS-20001RACE"))
    fa = c.alloc(b"0123456789")
    s2 = [dirent(0x8497, 10, fa, b"a.bin"), dirent(0x8497, 0, 0, b"b.bin"),
          dirent(0x0497, 5, fa, b"deleted")]
    if variant == "loop":
        fl = c.alloc(bytes(CS * 3))
        c.fat[fl + 1] = 0x80000000 | fl  # the second cluster points back at the first
        s2.append(dirent(0x8497, CS * 3, fl, b"loop.bin"))
    if variant == "past":
        s2.append(dirent(0x8497, 10, 9000, b"past.bin"))
    if variant == "cycle":
        s2.append(dirent(0x8427, 3, 0, b"again"))  # names the root's own table
    if variant == "claims":
        s2.append(dirent(0x8497, 0xFFFFFF00, fa, b"claims.bin"))  # 4 GiB on a one-cluster chain
    if variant == "huge":
        s2.append(dirent(0x8427, 16385, fa, b"huge"))
    s2c, s2n = c.folder(s2, root_first)
    saves.append(dirent(0x8427, s2n, s2c, b"MYSAVE"))
    if variant == "ctl":
        # A save whose folder name, title and file name would drive a terminal.
        t_icon = icon_sys(b"Race\x1b[2J", b"two\x07")
        s4 = [dirent(0x8497, len(t_icon), c.alloc(t_icon), b"icon.sys"), dirent(0x8497, 1, fa, b"d\x1b[2J.bin")]
        s4c, s4n = c.folder(s4, root_first)
        saves.append(dirent(0x8427, s4n, s4c, b"BASLUS-20002\x1b]0;X\x07"))
    inner_c, inner_n = c.folder([dirent(0x8497, 1, c.alloc(b"x"), b"x")])
    s3c, s3n = c.folder([dirent(0x8427, inner_n, inner_c, b"inner")], root_first)
    saves.append(dirent(0x8427, s3n, s3c, b"NESTED"))
    root = dirent(0x8427, len(saves) + 2, root_first, b".") + dirent(0x8427, 0, 0, b"..") + b"".join(saves)
    at = (ALLOC_OFFSET + root_first) * CS
    c.img[at:at + len(root)] = root
    return c.finish(root_first)


def with_ecc(img):
    out = bytearray()
    for p in range(0, len(img), PAGE):
        out += img[p:p + PAGE] + b"\xff" * 16
    return bytes(out)


def main(out):
    os.makedirs(out, exist_ok=True)

    def put(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    plain = build()
    put("card.ps2", plain)
    put("ecc.ps2", with_ecc(plain))
    for v in ("loop", "past", "cycle", "huge", "claims", "ctl"):
        put(v + ".ps2", build(v))
    put("short.ps2", plain[:-1])

    mc0 = os.path.join(out, "game", "mc0")
    os.makedirs(os.path.join(mc0, "SAVE1"), exist_ok=True)
    put("game/mc0/SAVE1/data.bin", b"one")
    put("game/mc0/SAVE1/_pcsx2_index", b"skip me")
    os.makedirs(os.path.join(mc0, "SAVE2"), exist_ok=True)
    put("game/mc0/SAVE2/f.bin", b"two" * 100)

    def zipfile_with(name, members, method=zipfile.ZIP_DEFLATED):
        with zipfile.ZipFile(os.path.join(out, name), "w", method) as z:
            for n, d in members:
                z.writestr(n, d)

    zipfile_with("evil.zip", [("SAVE/ok", b"x"), ("../evil", b"y")])
    zipfile_with("drive.zip", [("C:x", b"y")])
    zipfile_with("slashes.zip", [("SAVE\\DATA", b"z"), ("DIR/", b"")])
    # A member that claims 100 bytes but inflates to 10 MiB.
    zipfile_with("bomb.zip", [("SAVE/bomb", bytes(10 * 1024 * 1024))])
    data = bytearray(open(os.path.join(out, "bomb.zip"), "rb").read())
    cd = data.rfind(b"PK\x01\x02")
    struct.pack_into("<I", data, cd + 24, 100)
    lh = data.find(b"PK\x03\x04")
    struct.pack_into("<I", data, lh + 22, 100)
    put("bomb.zip", bytes(data))
    # A zip that declares more than a card could ever hold.
    zipfile_with("big.zip", [("SAVE/a", b"a")], zipfile.ZIP_STORED)
    data = bytearray(open(os.path.join(out, "big.zip"), "rb").read())
    cd = data.rfind(b"PK\x01\x02")
    struct.pack_into("<I", data, cd + 24, 0xFFFFFFF0)
    put("big.zip", bytes(data))


if __name__ == "__main__":
    main(sys.argv[1])
